#pragma once
// The command "PSF (point spread function) fitting...": for every ROI a 3-D
// Gaussian fitted to the pixels of its bounding rectangle over a range of z
// slices, aligned with the image axes and then tilted, both written to the log.
#include <cstdint>

#include "numeric/psfGaussianFit.h"

class SeqImage;

// The fit data of ROI roi over the 0-based slices first ... last of the
// current frame; false when the ROI's region cannot be had or is empty.
bool psfFitData(SeqImage& image, int roi, std::int64_t first, std::int64_t last, PsfFitData& data);

// The fits of every ROI over the slices first ... last (0-based), written to
// the log: two lines per ROI ("fit error" for a fit that does not converge).
void fitPointSpreadFunctions(SeqImage& image, std::int64_t first, std::int64_t last);

// The command with its dialog "DialogPSF": 0 when the fits ran, 257 after
// Cancel, 266 with "no ROI selected" or "z range invalid.".
int fitPointSpreadFunction(SeqImage& image);
