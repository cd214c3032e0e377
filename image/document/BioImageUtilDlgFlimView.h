#pragma once
// The FLIM histogram view of the image utility panel, core side: the fit range
// of the subject image as the view's drag and the preferences keep it.
#include <cstdint>
#include <utility>

class BioImage;

namespace flimview {

// Store a limit of the image's fit range, set its fit-range-set flag and keep
// the limit in the preference "FlimFitRangeMin" or "FlimFitRangeMax"; answer the bin.
std::int32_t setFitRangeMin(BioImage& image, std::int32_t bin);
std::int32_t setFitRangeMax(BioImage& image, std::int32_t bin);

// The fit range after a drag by (dx, dy) points from the range (start, end)
// in a view w points wide: the centre follows dx, dy narrows the range
// (4095 bins to the view's width); a zero-wide view keeps only the range's
// integer centre and half-width. The start stays in 0-4094, the end in start-4095.
std::pair<std::int32_t, std::int32_t> draggedFitRange(std::int32_t start, std::int32_t end, double dx, double dy,
                                                      double w);

} // namespace flimview
