#include <gtest/gtest.h>

#include <vector>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImageBackground.h"

TEST(BackgroundPrefs, TheModeFollowsTheFlagsInOrderOfPrecedence)
{
    struct Case {
        std::uint8_t fixed, frame;
        bool lastRoi;
        int mode;
    } cases[] = {
        {1, 1, true, 6}, {0, 1, true, 5}, {0, 1, false, 4}, {0, 0, false, 8}, {2, 0, false, 8},
    };
    for (const Case& c : cases) {
        BioImage im(1);
        im.Fura2Exp::setLastRoiBackground(c.lastRoi);
        im.fixedBackgroundOn = c.fixed;
        im.frameBackgroundOn = c.frame;
        EXPECT_EQ(backgroundMode(im), c.mode) << int(c.fixed) << int(c.frame) << c.lastRoi;
    }
    // Each mode set from any other comes back as itself, its flags alone.
    for (int from : {4, 5, 6, 8})
        for (int to : {4, 5, 6, 8}) {
            BioImage im(1);
            applyBackgroundMode(im, from);
            applyBackgroundMode(im, to);
            EXPECT_EQ(backgroundMode(im), to) << from << "->" << to;
            EXPECT_EQ(int(im.fixedBackgroundOn) + int(im.frameBackgroundOn) + int((im.expFlags & Fura2Exp::expLastRoiBackground) != 0),
                      to == 8 ? 0 : 1);
        }
}

TEST(BackgroundPrefs, TheSliderPreviewMarksLowPixelsAndRestoresTheMaskExactly)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, kPixelU8, 8, 2, 2, 3, 1), 0);
    for (std::int64_t f = 0; f < 3; ++f)
        for (int c = 0; c < 2; ++c) {
            auto* p = static_cast<std::uint8_t*>(im.frameData(f, c, 0, 0));
            for (int i = 0; i < 16; ++i)
                p[i] = std::uint8_t(c == 1 ? 10 * i + f : 200);
        }
    heapT<unsigned char> plane(16 / 8 + 4, true);
    plane[1] = 0x80;  // a pixel the user masked
    im.pixelMasks.appendCopy(plane);
    const std::vector<unsigned char> before(im.pixelMasks.at(0)->data(), im.pixelMasks.at(0)->data() + 6);

    im.currentFrame = 1;
    {
        BackgroundMaskPreview preview(im);
        // Channel 2, frames 1..2: values 10 i + 1 and 10 i + 2 below 32 are i = 0..3.
        preview.show(1, 32, 99);
        const unsigned char* bits = im.pixelMasks.at(0)->data();
        EXPECT_EQ(bits[0], 0x0F);
        EXPECT_EQ(bits[1], 0x80);
        // A lower value replaces the marks instead of adding to them; frame 0
        // (value 10 at pixel 1) lies before the current frame.
        preview.show(1, 11, 99);
        EXPECT_EQ(im.pixelMasks.at(0)->data()[0], 0x01);
        preview.restore();
        EXPECT_EQ(std::vector<unsigned char>(im.pixelMasks.at(0)->data(), im.pixelMasks.at(0)->data() + 6), before);
        preview.show(1, 50, 99);
    }
    ASSERT_EQ(im.pixelMasks.count(), 1);
    EXPECT_EQ(std::vector<unsigned char>(im.pixelMasks.at(0)->data(), im.pixelMasks.at(0)->data() + 6), before);
}

TEST(BackgroundPrefs, OnlyTheThresholdSlidersPreviewAndReleaseRestores)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, kPixelU8, 8, 2, 2, 1, 1), 0);
    auto* p = static_cast<std::uint8_t*>(im.frameData(0, 1, 0, 0));
    for (int i = 0; i < 16; ++i)
        p[i] = std::uint8_t(10 * i);
    im.displayRanges[1].dispMin = 20;
    BackgroundMaskPreview preview(im);
    // Channel 2's slider at 5 over a display minimum of 20: values below 25 are shown.
    EXPECT_TRUE(backgroundSliderCommand(preview, im, 20, 5, true, 0));
    ASSERT_EQ(im.pixelMasks.count(), 1);
    EXPECT_EQ(im.pixelMasks.at(0)->data()[0], 0x07);
    EXPECT_FALSE(backgroundSliderCommand(preview, im, 10, 5, true, 0));
    EXPECT_TRUE(backgroundSliderCommand(preview, im, 20, 5, false, 0));
    EXPECT_EQ(im.pixelMasks.count(), 0);
}
