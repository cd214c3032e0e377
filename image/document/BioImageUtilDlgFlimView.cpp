/*
 * Turns a mouse drag over the FLIM histogram into a clamped fit range, and stores each limit in
 * both the image and the preferences.
 */
#include "image/document/BioImageUtilDlgFlimView.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"

namespace flimview {

namespace {

std::int32_t setFitRangeLimit(BioImage& image, std::int32_t FlimImage::*limit, const char* key, std::int32_t bin)
{
    if (FlimImage* f = image.flimStore.get()) {
        f->*limit = bin;
        f->fitRangeEdited = true;
    }
    // Written even when the image has no FLIM store, so the preference follows every call.
    Pref(kv::Value(key)).setValue(kv::Value(int(bin)));
    return bin;
}

} // namespace

std::int32_t setFitRangeMin(BioImage& image, std::int32_t bin)
{
    return setFitRangeLimit(image, &FlimImage::fitRangeMin, "FlimFitRangeMin", bin);
}

std::int32_t setFitRangeMax(BioImage& image, std::int32_t bin)
{
    return setFitRangeLimit(image, &FlimImage::fitRangeMax, "FlimFitRangeMax", bin);
}

std::pair<std::int32_t, std::int32_t> draggedFitRange(std::int32_t start, std::int32_t end, double dx, double dy,
                                                      double w)
{
    std::int64_t c = (std::int64_t(start) + end) / 2, t = 0;
    if (w != 0) {
        c += std::int64_t(std::trunc(dx * 4095 / w));
        t = std::int64_t(std::trunc(dy * 4095 / w));
    }
    // From 1000-3000 in a view 400 wide, dx 40 and dy 20 give c 2409, t 204 and m 898, so
    // 1511-3307.
    const std::int64_t m = (std::int64_t(end) - start - t) / 2;
    const std::int64_t newStart = std::clamp<std::int64_t>(c - m, 0, 4094);
    // A large dy makes m negative; newStart as the lower bound then keeps the end from falling
    // below the start.
    const std::int64_t newEnd = std::clamp<std::int64_t>(c + m, newStart, 4095);
    return {std::int32_t(newStart), std::int32_t(newEnd)};
}

} // namespace flimview
