#include "image/datafile/FlimImage.h"

#include "image/document/BioImage.h"

void FlimImage::reset(const BioImage& image)
{
    startIndicesDerivable = true;
    blocks.clear();
    const std::size_t n = std::size_t(std::max<std::int64_t>(image.pixelsForFrames(image.frameCount_), 0));
    startIndices.assign(n, 0);
    blockNumbers.assign(n, 0);
}

void FlimImage::rebuildStartIndices(const BioImage& image)
{
    const std::int64_t n = image.pixelsForFrames(image.frameCount_);
    const std::uint8_t* p = image.pixelBase();
    if (!p || n <= 0)
        return;
    startIndices.assign(std::size_t(n), 0);
    std::uint32_t sum = 0;
    visitPixels(image.pixelType_(), p, [&](auto* v) {
        for (std::int64_t i = 0; i < n; ++i) {
            startIndices[std::size_t(i)] = sum;
            sum += std::uint32_t(v[i]);
        }
    });
}
