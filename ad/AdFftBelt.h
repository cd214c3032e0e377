#pragma once
// The FFT belt of a record window's display panel: a strip above the sweep
// view showing the spectrum of the panel's channel over the shown time range,
// one column band per time segment, one row band per frequency range. The
// segment spectra are kept in the record (AdConv::fft) and computed once: a
// redraw reuses them, and a segment is computed again only when it has grown
// since (a sweep still arriving).
#include <cstdint>
#include <functional>

#include "ad/AdConv.h"
#include "platform/canvas.h"

class AdDialog;

// The segment length for a belt width of W seconds at dt seconds per sample:
// the smallest power of two of at least 4 and not below W / dt.
std::int64_t fftSegmentLength(double widthSec, double dt);

// The spectrum of the segment of channel c that holds sample s (computed
// when missing, too short, or when the segment has grown since).
const heapT<float>& fftSegmentSpectrum(AdConv& record, int c, std::int64_t s);
// How many segment spectra were computed in this process (for tests and benchmarks).
std::int64_t fftSegmentComputations();

// Draws the belt of panel 0 or 1 into B (y upward: the lowest frequency at
// the bottom); lut gives the colour of an index 0..255, gain the contrast
// (10 to the field's value).
void drawFFTBelt(AdDialog& ad, int panel, kv::Canvas& c, const kv::CanvasRect& B, double gain,
                 const std::function<kv::Color(int)>& lut);
