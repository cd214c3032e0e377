#pragma once
// The FLIM services the image window and its utility panel use: a photon
// arrival-time histogram (4096 time bins) with its lifetime fit, the FLIM
// state an image keeps (its fit range), and the image's own histogram drawn
// with its texts or handed on as a lifetime table.
#include <cstdint>
#include <string>
#include <vector>

#include "image/document/BioImage.h"

namespace kv {
class Canvas;
struct CanvasRect;
}

// A photon-arrival histogram and the results of its last fit. The fit models
// the counts from the fit start bin on as a1 exp(-t / tau1) + a2 exp(-t / tau2)
// + offset, t being ns since the fit start (bins x bin width); a2 = 0 for a
// single exponential.
struct FlimHist {
    static constexpr int binCount = 4096;
    std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(binCount, 0);
    bool fitOk = false;
    double offset = 0, a1 = 0, tau1 = 0, a2 = 0, tau2 = 0;
    std::int32_t fitStart = 0;
    double binWidth = 0.01220703125;  // ns per bin

    FlimHist() = default;
    explicit FlimHist(const std::vector<std::uint32_t>& bins);

    std::uint64_t photonCount() const;
    std::uint32_t peakCount() const;
    std::int32_t peakBin() const;
    // Fits the counts of bins start..end (with the range not set: from the peak
    // to the last bin); two exponentials when asked. Answers fitOk.
    bool fit(std::int32_t start, std::int32_t end, bool rangeSet, bool twoExponentials = false);
    // The fit's value at a bin (0 before the fit start or without a fit).
    double fitValue(std::int32_t bin) const;
    // Draws the histogram into rect (y growing downward) in the current stroke
    // colour, marks the fit range and draws the fit curve; fits first.
    void plotWithFit(kv::Canvas& c, const kv::CanvasRect& rect, std::int32_t start, std::int32_t end, bool rangeSet,
                     int flags);
};

// The FLIM state of an image: its fit range (bins 0-4095) and whether it was set.
struct FlimImageState : BioImage::OwnedPart {
    std::int32_t fitRangeStart = 0, fitRangeEnd = 4095;
    std::uint8_t fitRangeSet = 0;
};

namespace flim {

// Whether the image has FLIM data (photon arrival times).
bool hasFlimData(const BioImage& image);
// The image's FLIM state, made on first use from the preferences
// "FlimFitRangeMin" and "FlimFitRangeMax" when they are stored.
FlimImageState& state(BioImage& image);
// The state when the image has one already (none made here: safe on worker threads).
const FlimImageState* stateIfAny(const BioImage& image);
// Fits a histogram with the image's fit range and the fit method of the preferences.
bool fitWithImageSettings(const BioImage& image, FlimHist& h);
// ns per bin: 0.01220703125 for every source here (the photon-counting sources
// that store their own time range are not read by this program).
double flimBinWidth(const BioImage& image);
// The histogram of every photon of the current time point in the selected channel.
FlimHist imageHistogram(BioImage& image);
// The lifetimes shown in the lifetime display mode: for every pixel of a
// region (row order; only the one at point when given) the first lifetime
// (ns) of the fit of its photons over the time point that holds the frame,
// with the image's fit settings; 0 for a pixel without photons or whose fit
// fails. 256 without photon data, or for a frame, region or channel out of range.
int regionLifetimes(BioImage& image, std::int64_t frame, std::int64_t region, int channel, heapT<float>& out,
                    const vec2<int>* point);

// The three texts of a fitted histogram: the lifetime ("fit error" when the
// fit failed), the photon count and the peak count.
struct HistTexts {
    std::string lifetime, photons, peak;
};
HistTexts textsOf(const FlimHist& h);
// The lifetime table of a fitted histogram: a header line and one line of values, tab separated.
std::string lifetimeTable(const FlimHist& h);

// The image's FLIM histogram: mode 0 draws it into rect (with a canvas) and
// fills the texts, or, with table given, leaves the lifetime table there;
// mode 1 hands it to Igor Pro, which this program cannot reach (an error).
int flimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, HistTexts* texts,
                  std::string* table, int mode);

} // namespace flim

// "0", "999", "1,000", "-1,234,567": groups of three digits.
std::string formatWithThousands(std::int32_t value);
// "%s photons" with the sum of the bins; "%s " with the highest bin.
std::string flimPhotonCountText(const FlimHist& h);
std::string flimPeakCountText(const FlimHist& h);
