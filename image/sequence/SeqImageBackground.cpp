#include "image/sequence/SeqImageBackground.h"

#include <algorithm>
#include <cstdlib>

#include "image/document/BioImage.h"

int backgroundMode(const BioImage& image)
{
    if (image.fixedBackgroundOn == 1)
        return bgFixedValues;
    if (image.expFlags & Fura2Exp::expLastRoiBackground)
        return bgLastRoi;
    if (image.frameBackgroundOn == 1)
        return bgFrame;
    return bgNone;
}

void applyBackgroundMode(BioImage& image, int mode)
{
    if (mode == bgFrame) {
        image.fixedBackgroundOn = 0;
        image.Fura2Exp::setLastRoiBackground(false);
    }
    image.frameBackgroundOn = mode == bgFrame;
    // Turning the last-ROI background on clears the other two.
    image.setLastRoiBackground(mode == bgLastRoi);
    if (mode == bgFixedValues) {
        image.frameBackgroundOn = 0;
        image.Fura2Exp::setLastRoiBackground(false);
    }
    image.fixedBackgroundOn = mode == bgFixedValues;
}

void ensureMaskPlanes(BioImage& im)
{
    if (validateFrameMasks(im))
        return;
    // No usable mask yet: one empty plane per sub-image.
    for (std::int64_t s = 0; s < im.subImageCount(); ++s) {
        const rectT<int> r = im.subRect(s);
        heapT<unsigned char> plane(std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y) / 8 + 4, true);
        im.pixelMasks.appendCopy(plane);
    }
}

BackgroundMaskPreview::BackgroundMaskPreview(BioImage& image) : image_(image)
{
    saved_ = image.pixelMasks;
}

BackgroundMaskPreview::~BackgroundMaskPreview()
{
    restore();
}

void BackgroundMaskPreview::restore()
{
    image_.pixelMasks = saved_;
}

void BackgroundMaskPreview::show(int channel, double below, std::int64_t lastFrame)
{
    BioImage& im = image_;
    im.pixelMasks = saved_;
    ensureMaskPlanes(im);
    const std::int64_t last = std::min(lastFrame, im.frameCount() - 1);
    for (std::int64_t s = 0; s < im.subImageCount(); ++s) {
        const rectT<int> r = im.subRect(s);
        const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
        unsigned char* bits = im.pixelMasks.at(s)->data();
        for (std::int64_t f = im.currentFrame; f <= last; ++f) {
            const void* p = im.correctedFramePixels(f, channel, s, im.currentZ);
            if (!p)
                continue;
            visitPixels(im.pixelType_(), p, [&](const auto* v) {
                for (std::int64_t i = 0; i < n; ++i)
                    if (double(v[i]) < below)
                        bits[i >> 3] |= std::uint8_t(1u << (i & 7));
            });
        }
    }
}

bool backgroundSliderCommand(BackgroundMaskPreview& preview, BioImage& image, int tag, double value, bool mouseHeld,
                             std::int64_t lastFrame)
{
    const int tags[4] = {16, 20, 21, 22};
    const int channel = int(std::find(tags, tags + 4, tag) - tags);
    if (channel >= 4)
        return false;
    if (mouseHeld)
        preview.show(channel, value + image.displayRanges[channel].dispMin, lastFrame);
    else
        preview.restore();
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
    return true;
}
