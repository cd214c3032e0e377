#include <gtest/gtest.h>

#include "image/document/MemoOptions.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePicture.h"
#include "image/tests/SeqTestSupport.h"

namespace {

PictureOptions defaults()
{
    PictureOptions o;
    o.fullFrame = o.includeRois = 1;
    o.channel1 = o.channel2 = o.channel3 = o.channel4 = 1;
    return o;
}

} // namespace

TEST(PictureOptions, TheImagePartCoversTheIncludedPanelsAtTheChosenScale)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 6, 2, 1, 1), 0);
    seq.zoomPercent = 200;
    PictureOptions o = defaults();
    expectRect(pictureImageRect(seq, false, o), 0, 0, 16, 24);  // both panels, window zoom
    expectRect(pictureImageRect(seq, true, o), 0, 0, 8, 12);    // binned pixels
    o.actualPixelSize = 1;
    expectRect(pictureImageRect(seq, false, o), 0, 0, 8, 12);  // one picture pixel per image pixel
    o.actualPixelSize = 0;

    // The second panel alone starts one panel lower.
    o.channel1 = o.channel3 = o.channel4 = 0;
    expectRect(pictureImageRect(seq, true, o), 0, 6, 8, 6);
    o.channel1 = o.channel3 = o.channel4 = 1;

    // The active ROI only: without an active ROI the whole frame.
    o.fullFrame = 0;
    o.activeRoiOnly = 1;
    expectRect(pictureImageRect(seq, true, o), 0, 0, 8, 12);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(2, 1, 3, 2)));
    seq.roiSet.activeRoi = 0;
    const auto box = seq.roiBounds(0, 0);
    ASSERT_TRUE(box);
    expectRect(pictureImageRect(seq, false, o), 2.0 * (box->o.x + 1), 2.0 * (box->o.y + 1), 2.0 * (box->s.x + 1),
               2.0 * 2 * (box->s.y + 1));

    // The visible area wins.
    o.visibleAreaOnly = 1;
    expectRect(pictureImageRect(seq, false, o, rectT<double>(1, 2, 3, 4)), 1, 2, 3, 4);
}

TEST(PictureOptions, TheDialogClosesChannelGapsAndKeepsOneChannel)
{
    struct Case {
        int panels;
        std::uint8_t c1, c2, c3, c4;
        std::uint8_t want2, want3;
    } cases[] = {
        {3, 1, 0, 1, 0, 1, 0},  // 1 and 3: 2 joins
        {4, 0, 1, 0, 1, 1, 1},  // 2 and 4: 3 joins
        {2, 1, 0, 1, 0, 0, 1},  // no third panel: channel 3 does not count
        {3, 0, 1, 0, 1, 1, 0},  // no fourth panel
    };
    for (const Case& c : cases) {
        PictureOptions o;
        o.channel1 = c.c1, o.channel2 = c.c2, o.channel3 = c.c3, o.channel4 = c.c4;
        fixPictureOptions(o, c.panels);
        EXPECT_EQ(o.channel2, c.want2) << c.panels;
        EXPECT_EQ(o.channel3, c.want3 || c.c3) << c.panels;
    }
    PictureOptions o;
    o.actualPixelSize = o.visibleAreaOnly = o.activeRoiOnly = o.fullFrame = 1;
    fixPictureOptions(o, 1);
    EXPECT_EQ(o.visibleAreaOnly, 0);
    EXPECT_EQ(o.fullFrame, 0);
    EXPECT_EQ(o.activeRoiOnly, 1);

    PictureOptions one;
    one.channel3 = 1;
    togglePictureChannel(one, 2);
    EXPECT_EQ(one.channel3, 1);  // the last one stays on
    togglePictureChannel(one, 0);
    togglePictureChannel(one, 2);
    EXPECT_EQ(one.channel3, 0);
    EXPECT_EQ(one.channel1, 1);
}

TEST(PictureOptions, SubRectanglesMapIntoAPanel)
{
    expectRect(scaleSubRectToPanel({10, 20, 30, 40}, {0, 0, 100, 100}, {5, 5, 50, 200}), 10, 45, 15, 80);
    expectRect(scaleSubRectToPanel({30, 40, -20, -10}, {10, 10, 100, 100}, {0, 0, 100, 100}), 0, 20, 20, 10);
    expectRect(scaleSubRectToPanel({1, 1, 1, 1}, {0, 0, 0, 0}, {3, 4, 9, 9}), 3, 4, 0, 0);
}

TEST(UtilityPanel, EventThirtyOneLeavesEveryRoiOneShape)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 3, 1), 0);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 2, 2)));
    Roi& roi = seq.rois()[0];
    roi.elements.appendCopy(Roi::Element(&roi, 2, rectT<double>(4, 4, 2, 2)));
    ASSERT_TRUE(seq.hasFrameDependentRois());
    EXPECT_EQ(seq.doUtilDialogEvent(31), 1);
    EXPECT_FALSE(seq.hasFrameDependentRois());
    ASSERT_EQ(roi.elements.count(), 1);
    EXPECT_EQ(roi.elements[0].keyFrame, 0);
    // Other events are the image's: 4 steps to the next frame, 5 is not one of its commands.
    EXPECT_EQ(seq.doUtilDialogEvent(4), 1);
    EXPECT_EQ(seq.currentFrame, 1);
    EXPECT_EQ(seq.doUtilDialogEvent(5), 0);
}

TEST(SequenceInfoText, RoiLinesFollowTheOptions)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 2, 1, 1), 0);
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<std::uint8_t*>(seq.frameData(0, c, 0, 0));
        for (int i = 0; i < 64; ++i)
            p[i] = std::uint8_t(c == 0 ? 10 : 20);
    }
    const std::string base = seq.BioImage::infoText(nullptr);
    EXPECT_EQ(seq.infoText(nullptr), base);  // no ROIs: nothing added
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 2, 3, 3)));
    const auto b = seq.roiBounds(0, 0);
    ASSERT_TRUE(b);
    const std::string box = "(" + std::to_string(b->o.x) + " " + std::to_string(b->o.y) + " " +
                            std::to_string(b->o.x + b->s.x) + " " + std::to_string(b->o.y + b->s.y) + ")";
    EXPECT_EQ(seq.infoText(nullptr), base + ", ROI, 1:" + box + ", 10.0, 20.0");

    MemoOutOptions o;
    o.memoSeparator = 2;
    o.sequence26 = false;  // no numbers: the box takes the separator
    o.sequence27 = false;  // first channel only
    EXPECT_EQ(seq.infoText(&o), seq.BioImage::infoText(&o) + "\tROI\t" + box + "\t10.0");
    seq.roiMeasureOff = 1;
    EXPECT_EQ(seq.infoText(&o), seq.BioImage::infoText(&o) + "\tROI");
}
