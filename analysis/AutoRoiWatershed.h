#pragma once
// Automatic ROI placement by watershed: the plane of one channel in the
// current frame is split into segments; every segment large enough whose
// brightest pixel lies above a threshold (and outside the mask) gets a
// rectangle ROI of one size centred on that pixel.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/matT.h"

class SeqImage;

// The size (binned pixels) the ROIs placed by a click or by the watershed get; each side at least 1.
extern vec2<int> clickPlacementRoiSize;

struct AutoRoiWatershedSettings {
    int width = 1, height = 1;  // ROI size in binned pixels (below 1 taken as 1)
    double threshold = 0;       // a segment's maximum must lie above it
    std::int64_t minPixN = 1;   // least segment size in pixels
};

// Replaces the sequence's ROIs by one per segment of plane (the pixels of
// the current frame, its origin origin in the frame, in binned pixels), in the
// order of the segments (largest first): a w x h rectangle in sensor pixels
// centred on the first pixel holding the segment's maximum. Segments smaller
// than minPixN, whose maximum is not above the threshold, or whose peak pixel
// is masked (bit y x frame width + x of mask) are skipped. The size is
// remembered as the click-placement size. Answers the number of ROIs.
template <class T>
std::int64_t placeRoisByWatershed(SeqImage& seq, matT<T> plane, vec2<int> origin, const unsigned char* mask,
                                  std::int64_t frameWidth, const AutoRoiWatershedSettings& settings);
