#pragma once
// FLIM over the ROIs of a sequence: the photon arrival histogram of a ROI in
// one frame and its lifetime, the value the "ratio" trace shows for ratio mode 6.
#include <cstdint>

class SeqImage;
struct FlimHist;

// Adds the arrival times of the photons of every pixel of ROI roi in the frame
// and channel (pixels whose mask bit is set left out with useMask) to the
// histogram. 0; 256 when the ROI meets no panel or the image has no photon data.
int roiFlimHistogram(SeqImage& image, std::int64_t frame, int roi, int channel, bool useMask, FlimHist& histogram);

// The lifetime (ns) the fit of ROI roi's histogram in channel 0 gives with the
// image's fit range; 0 when the fit fails.
float roiFlimLifetime(SeqImage& image, std::int64_t frame, int roi);
