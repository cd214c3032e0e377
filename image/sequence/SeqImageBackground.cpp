/*
 * Turns the background settings of an image into flags, a live mask preview and background levels.
 * A mode is translated to and from three separate settings on the image, and those settings later
 * decide how a BackgroundValues record fills its slots: with a number, or with a pointer to a
 * background plane to be used pixel by pixel. The preview works on the image's own mask planes, so
 * each marking starts from the saved planes and has to end with a restore. Unmixing takes its
 * backgrounds from the same record, but supplies its own plane reader.
 */
#include "image/sequence/SeqImageBackground.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"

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

// The settings are separate fields, so entering a mode has to switch off the others as well. With
// bgNone neither branch runs and the three plain assignments leave everything off.
void applyBackgroundMode(BioImage& image, int mode)
{
    if (mode == bgFrame) {
        image.fixedBackgroundOn = 0;
        // The qualified call runs the base class version directly, not the BioImage one used
        // further down.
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
        // A plane holds one bit per pixel. The division rounds down and the 4 extra bytes cover
        // the remainder: 5 x 3 pixels give 15 / 8 + 4 = 5 bytes, and the last bit, 14, lies in
        // byte 1. Sizes can be negative, hence the absolute values.
        heapT<unsigned char> plane(std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y) / 8 + 4, true);
        im.pixelMasks.appendCopy(plane);
    }
}

BackgroundMaskPreview::BackgroundMaskPreview(BioImage& image) : image_(image)
{
    saved_ = image.pixelMasks;
}

// Restoring here ends a preview even when no release was seen, so the image must outlive this
// object.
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
    // Starting again from the saved planes lets pixels lose their mark when the slider moves down;
    // without it the marks of successive calls would pile up.
    im.pixelMasks = saved_;
    ensureMaskPlanes(im);
    const std::int64_t last = std::min(lastFrame, im.frameCount() - 1);
    for (std::int64_t s = 0; s < im.subImageCount(); ++s) {
        const rectT<int> r = im.subRect(s);
        const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
        unsigned char* bits = im.pixelMasks.at(s)->data();
        // Marks add up over the frames: one frame below the limit is enough to mark a pixel.
        // Nothing is marked when the current frame lies after the last one.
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
    // The position in the tag list is the channel: tag 21 gives 2. An unknown tag gives 4, which
    // the next test rejects.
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

bool BackgroundValues::valid(const SeqImage& seq, const Slot& s) const
{
    return s.channel >= 0 && s.channel < seq.wavelengthCount;
}

BackgroundValues::BackgroundValues(SeqImage& seq, std::int64_t f, std::int64_t z, std::int64_t r, int channelA,
                                   const void* pixelsA, int typeA, int channelB, const void* pixelsB, int typeB,
                                   int channelC, const void* pixelsC, int typeC, const FrameReader* readFrame)
    : frame(f), plane(z), region(r)
{
    a.channel = channelA, a.pixels = pixelsA, a.pixelType = typeA;
    b.channel = channelB, b.pixels = pixelsB, b.pixelType = typeB;
    c.channel = channelC, c.pixels = pixelsC, c.pixelType = typeC;
    Slot* slots[3] = {&a, &b, &c};

    // The mean of the last ROI at this frame, on each slot's own pixels.
    if ((seq.expFlags & Fura2Exp::expLastRoiBackground) && seq.rois().count() > 0) {
        const int last = int(seq.rois().count() - 1);
        for (Slot* s : slots)
            if (valid(seq, *s)) {
                const float m = seq.calcRoiMean(frame, last, s->channel, false, false, s->pixels, s->pixelType);
                // A NaN mean becomes 0, so that nothing is subtracted instead of NaN spreading
                // through the computation.
                s->value = std::isnan(m) ? 0.0 : double(m);
            }
        return;
    }
    // The fixed value of each slot's channel; a missing denominator takes the
    // second channel's value on a ratio experiment, else the numerator's.
    if (seq.fixedBackgroundOn) {
        for (Slot* s : slots)
            if (valid(seq, *s))
                s->value = seq.backgroundValue(s->channel);
        if (!valid(seq, b)) {
            const int mode = seq.ratioParams.ratioMode;
            const bool ratioExperiment = isTwoWavelength(seq);
            // With a two-wavelength experiment, numerator channel 0 and no denominator channel
            // (-1), ratio mode 0 takes the value of channel 1, while modes 1 to 3 take that of
            // channel 0.
            if (ratioExperiment && a.channel == 0 && !(mode >= 1 && mode <= 3 && b.channel < 0))
                b.value = seq.backgroundValue(1);
            else
                b.value = seq.backgroundValue(a.channel);
        }
        return;
    }
    if (!seq.frameBackgroundOn)
        return;

    // Background frames, used pixel by pixel. The image's settings are read,
    // never changed: no background is subtracted when a frame is read (the
    // unmixing of joint channels finds a background frame's own planes as
    // its background, so it gives them back as they are).
    const std::int64_t firstUsable = seq.auxFrameCount();
    const std::int64_t lastUsable = seq.frameCount() - 1 - seq.trailingFrameCount();
    // This local hides the enumerator of the same name; here it is a frame index, 0 for a dark
    // frame and otherwise the first frame after the auxiliary ones.
    const std::int64_t bgFrame = (seq.expFlags & Fura2Exp::expDark) ? 0 : firstUsable;
    const bool outside = bgFrame < firstUsable || bgFrame > lastUsable;
    for (Slot* s : slots)
        if (valid(seq, *s)) {
            // A background frame outside the usable range is read as channel 0 for every slot.
            // With 2 auxiliary frames a dark background is frame 0, below the first usable frame
            // 2, so the slots share that one plane.
            const int channel = outside ? 0 : s->channel;
            if (readFrame) {
                s->image = (*readFrame)(bgFrame, channel);
                continue;
            }
            // Each slot gets its own holder, which keeps the plane behind the image pointer alive
            // as long as the record.
            s->holder = std::make_unique<BioImage::DeformCorrectT::ImgBufT>();
            s->image = seq.correctedFramePixels(bgFrame, channel, region, plane, 0, false, s->holder.get());
        }
    // Missing slots borrow the numerator's plane, which is null if that read failed.
    if (valid(seq, a)) {
        if (!valid(seq, b))
            b.image = a.image;
        if (!valid(seq, c))
            c.image = a.image;
    }
}

void SeqImage::findUnmixingBackgrounds(UnmixingBackgrounds& found)
{
    const int type = pixelType_();
    // Channel -1 marks the third slot as missing when fewer than three channels are unmixed. The
    // planes come from the caller's reader and not from slot holders, so the pointers copied out
    // below do not depend on this local record.
    const BackgroundValues bg(*this, found.frame, found.z, found.region, 0, found.sources[0], type, 1,
                              found.sources[1], type, found.channels >= 3 ? 2 : -1, found.sources[2], type,
                              &found.readPlane);
    const BackgroundValues::Slot* slots[3] = {&bg.a, &bg.b, &bg.c};
    for (int k = 0; k < 3; ++k) {
        found.plane[k] = slots[k]->image;
        found.constant[k] = slots[k]->value;
    }
}
