#pragma once
// What the utility panel's FLIM box asks of the FLIM side: the global binning,
// whether an image has lifetime data, its fit range in bins and the bin width.
// The operations default to the image's FLIM state; the panel's FLIM view
// shows and hides itself through showFlimView.
#include <cstdint>
#include <functional>

#include "containers/geometry.h"

class BioImage;

struct UtilPanelFlim {
    static std::int32_t binning;  // pixels a side of the block one histogram sums (1-20)
    static bool hasFlimData(const BioImage& image);
    // The fit range (start, end bins), setting its ends, and whether it was set explicitly.
    static std::function<vec2<std::int32_t>(BioImage&)> fitRange;
    static std::function<void(BioImage&, std::int32_t)> setFitRangeMin;
    static std::function<void(BioImage&, std::int32_t)> setFitRangeMax;
    static std::function<bool(BioImage&)> fitRangeSet;
    // Nanoseconds per arrival-time bin.
    static std::function<double(BioImage&)> binWidth;
    // Redraws the panel's FLIM view and shows or hides its external plot view.
    static std::function<void(bool shown)> showFlimView;
};
