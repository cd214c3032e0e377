/*
 * Sizes and fills the per-pixel index arrays of a FLIM store. Both functions take the array length
 * from pixelsForFrames over the image's whole frame count, so the arrays run parallel to the
 * stored pixels, and a negative or missing pixel count gives no entries.
 */
#include "image/datafile/FlimImage.h"

#include "image/document/BioImage.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

void FlimImage::reset(const BioImage& image)
{
    startIndicesDerivable = true;
    blocks.clear();
    const std::size_t n = std::size_t(std::max<std::int64_t>(image.pixelsForFrames(image.frameCount_), 0));
    startIndices.assign(n, 0);
    blockNumbers.assign(n, 0);
}

int FlimImage::rebuildStartIndices(const BioImage& image)
{
    const std::int64_t n = image.pixelsForFrames(image.frameCount_);
    const std::uint8_t* p = image.pixelBase();
    if (!p || n <= 0)
        return 0;
    startIndices.assign(std::size_t(n), 0);
    // Signed values are added as they are; a float value is added to the sum and
    // the sum truncated toward zero.
    std::int64_t sum = 0;
    bool fits = true;
    visitPixels(image.pixelType_(), p, [&](auto* v) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
        for (std::int64_t i = 0; i < n; ++i) {
            // Tested before the store, so the sum may pass 32 bits after the last pixel: only an
            // index that is kept has to fit. Pixels 3, 0, 2 give 0, 3, 3.
            if (sum > std::int64_t(UINT32_MAX)) {
                fits = false;
                return;
            }
            startIndices[std::size_t(i)] = std::uint32_t(sum);
            if constexpr (std::is_floating_point_v<T>)
                sum = std::int64_t(std::trunc(double(sum) + double(v[i])));
            else
                sum += std::int64_t(v[i]);
        }
    });
    if (!fits) {
        startIndices.clear();
        return kStatusNotSupported;
    }
    return 0;
}
