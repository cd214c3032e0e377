#pragma once
// Full-resolution access of images held at a reduced resolution: an image that
// can deliver its frames at full resolution (it answers hasHiResData) also
// implements this interface, and calculations at full resolution read their
// planes through it. For every other image the helpers below answer the
// image's own frame: sub-image 0 and frameData.
#include <cstdint>

#include "containers/geometry.h"
#include "image/document/BioImage.h"

class BioImageHiRes {
public:
    virtual ~BioImageHiRes() = default;
    // The frame rectangle of the full-resolution version.
    virtual rectT<int> hiResFrameRect() const = 0;
    // One plane at full resolution, rows of the rectangle's width (also the
    // corrected fetch of a calculation at full resolution); none when it cannot be read.
    virtual const void* hiResFramePixels(std::int64_t frame, int channel, std::int64_t sub, std::int64_t z) = 0;
};

inline rectT<int> hiResFrameRect(BioImage& image)
{
    auto* h = image.hasHiResData() ? dynamic_cast<BioImageHiRes*>(&image) : nullptr;
    return h ? h->hiResFrameRect() : image.subRect(0);
}

inline const void* hiResFramePixels(BioImage& image, std::int64_t frame, int channel, std::int64_t sub, std::int64_t z)
{
    auto* h = image.hasHiResData() ? dynamic_cast<BioImageHiRes*>(&image) : nullptr;
    return h ? h->hiResFramePixels(frame, channel, sub, z) : image.frameData(frame, channel, sub, z);
}
