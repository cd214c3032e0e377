#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include <QImage>

#include "image/document/MemoOptions.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePicture.h"
#include "image/tests/SeqTestSupport.h"
#include "platform/qt/qtCanvas.h"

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

    // 17 is the file plot's command, handled whatever it answers.
    int runs = 0;
    SeqImage::filePlotCommand = [&](SeqImage& s) { return ++runs, &s == &seq ? 256 : 0; };
    EXPECT_EQ(seq.doUtilDialogEvent(17), 1);
    EXPECT_EQ(runs, 1);
    SeqImage::filePlotCommand = nullptr;
    EXPECT_EQ(seq.doUtilDialogEvent(17), 1);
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

    // Every separator kind, with the means alone.
    seq.roiMeasureOff = 0;
    o.sequence16 = false;
    const std::pair<int, const char*> separators[] = {{0, ", "}, {1, " "}, {2, "\t"}, {3, "\n"}, {4, "."}, {-1, "."}};
    for (const auto& [kind, sep] : separators) {
        o.memoSeparator = kind;
        const std::string own = seq.BioImage::infoText(&o);
        EXPECT_EQ(seq.infoText(&o), own + (own.empty() ? "" : sep) + "ROI" + sep + "10.0") << kind;
    }
}

TEST(SequencePicture, BoundsCoverTheImagePartAndTheIncludedWindows)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 6, 2, 1, 1), 0);
    PictureOptions o = defaultPictureOptions();
    const rectT<double> visible(1, 1, 4, 4);
    // The defaults: both panels of a two-channel sequence, nothing else.
    expectRect(pictureBounds(seq, o, visible, {}, false), 0, 0, 8, 12);
    // A plot window beside the image widens the picture.
    const PictureWindows plot{{rectT<double>(20, 2, 10, 5)}};
    expectRect(pictureBounds(seq, o, visible, plot, false), 0, 0, 30, 12);
    // Active ROI only: the ROI's box joined with the window.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(2, 1, 3, 2)));
    seq.roiSet.activeRoi = 0;
    o.activeRoiOnly = 1;
    const rectT<double> roiPart = pictureImageRect(seq, false, o);
    const rectT<double> joined = pictureBounds(seq, o, visible, plot, false);
    EXPECT_DOUBLE_EQ(joined.left(), roiPart.left());
    EXPECT_DOUBLE_EQ(joined.top(), 2.0);
    EXPECT_DOUBLE_EQ(joined.right(), 30.0);
    EXPECT_DOUBLE_EQ(joined.bottom(), roiPart.bottom());
    // Without the image the first window takes its place; with no window the image rectangle stays.
    o.omitImage = 1;
    expectRect(pictureBounds(seq, o, visible, plot, false), 20, 2, 10, 5);
    expectRect(pictureBounds(seq, o, visible, {}, false), roiPart.o.x, roiPart.o.y, roiPart.s.x, roiPart.s.y);
    // As in the window: the visible area alone.
    expectRect(pictureBounds(seq, o, visible, plot, true), 1, 1, 4, 4);
}

TEST(SequencePicture, ChosenPanelsAreDrawnOneAfterTheOtherFromTheFirstChosen)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 6, 4, 1, 1), 0);
    ASSERT_EQ(pictureChannelPanels(seq), 4);
    seq.zoomPercent = 200;
    PictureOptions o = defaultPictureOptions();
    o.channel1 = o.channel4 = 0;  // panels 2 and 3 of four
    const auto pieces = picturePieces(seq, o, -10, -20);
    ASSERT_EQ(pieces.size(), 2u);
    // Panel 2 is element 1 of the stacked frame, panel 3 element 2, each one panel lower in the picture.
    EXPECT_EQ(pieces[0].element, 1);
    expectRect(pieces[0].source, 0, 6, 8, 6);
    expectRect(pieces[0].target, -10, -20 + 12, 16, 12);
    EXPECT_EQ(pieces[1].element, 2);
    expectRect(pieces[1].source, 0, 12, 8, 6);
    expectRect(pieces[1].target, -10, -20 + 24, 16, 12);

    // A visible area wider than the image stops at the image's right edge.
    o = defaultPictureOptions();
    o.visibleAreaOnly = 1;
    const auto wide = picturePieces(seq, o, 0, 0, rectT<double>(4, 0, 40, 6));
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide[0].source.o.x + wide[0].source.s.x, 8);
}

TEST(SequencePicture, ActualPixelSizeDrawsAtFullSizeAndPutsTheZoomBack)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 6, 1, 1, 1), 0);
    seq.zoomPercent = 200;
    PictureOptions o = defaultPictureOptions();
    o.actualPixelSize = 1;
    o.omitImage = 1;
    int zoomWhileDrawing = -1;
    // Without the image neither the zoom nor the image is touched.
    EXPECT_EQ(drawSequencePicture(seq, o, 0, 0, [&](double, double) { zoomWhileDrawing = seq.zoomPercent; }), 0);
    EXPECT_EQ(zoomWhileDrawing, 200);
    o.omitImage = 0;
    std::vector<PicturePiece> seen;
    const auto windows = [&](double, double) {
        zoomWhileDrawing = seq.zoomPercent;
        seen = picturePieces(seq, o, 0, 0);
    };
    // With nowhere to draw the image part fails: no windows, the zoom put back.
    zoomWhileDrawing = -1;
    EXPECT_EQ(drawSequencePicture(seq, o, 0, 0, windows), 256);
    EXPECT_EQ(zoomWhileDrawing, -1);
    EXPECT_EQ(seq.zoomPercent, 200);

    QImage target(8, 6, QImage::Format_ARGB32_Premultiplied);
    {
        kv::QtImageCanvas canvas(target);
        kv::CurrentCanvasScope scope(canvas);
        EXPECT_EQ(drawSequencePicture(seq, o, 0, 0, windows), 0);
    }
    EXPECT_EQ(seq.zoomPercent, 200);
    EXPECT_EQ(seq.aspectPercent, 100);
    EXPECT_EQ(zoomWhileDrawing, 100);
    ASSERT_EQ(seen.size(), 1u);
    expectRect(seen[0].target, 0, 0, 8, 6);
}

TEST(SequencePicture, TheIgorTimeLineIsInThePlotsTimeUnit)
{
    EXPECT_DOUBLE_EQ(90 * plotTimeUnitFactor(1), 1.5);
    EXPECT_DOUBLE_EQ(plotTimeUnitFactor(-4), 1e12);
    EXPECT_DOUBLE_EQ(plotTimeUnitFactor(3), 1.0 / 86400);
    EXPECT_DOUBLE_EQ(plotTimeUnitFactor(7), 1.0);
    EXPECT_EQ(igorCurrentTimeLineCommand("A1_raw1", 1.5),
              "SetDrawLayer /K/W=A1_raw1 ProgBack; SetDrawEnv /W=A1_raw1 xcoord=bottom,ycoord=prel,dash=2; "
              "DrawLine /W=A1_raw1 1.5,1,1.5,0; SetDrawLayer /W=A1_raw1 UserFront; DoUpdate");
    EXPECT_EQ(igorSavePictureCommand("w", "Macintosh HD:tmp:a\"b"),
              "SavePICT /E=-8/b=288/WIN=w as \"Macintosh HD:tmp:a\\\"b\"");
}

TEST(SequenceInfoText, BoxesAreNormalisedAndTheIgnoredPixelsNamed)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 16, 16, 1, 1, 1), 0);
    // A box drawn leftwards: from x = 10 with width -4.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(10, 2, -4, 3)));
    const auto b = seq.roiBounds(0, 0);
    ASSERT_TRUE(b);
    MemoOutOptions o;
    o.sequence17 = false;  // positions only
    const std::string text = seq.infoText(&o);
    const std::string tail = text.substr(seq.BioImage::infoText(&o).size());
    EXPECT_EQ(tail.substr(0, 10), ", ROI, 1:(");
    int l = -1, t = -1, r = -1, btm = -1;
    ASSERT_EQ(std::sscanf(tail.c_str() + 9, "(%d %d %d %d)", &l, &t, &r, &btm), 4) << tail;
    EXPECT_LT(l, r);
    EXPECT_LT(t, btm);
    EXPECT_EQ(l, std::min(b->o.x, b->o.x + b->s.x));
    EXPECT_EQ(r, std::max(b->o.x, b->o.x + b->s.x));
    EXPECT_LE(l, 6);
    EXPECT_GE(r, 10);

    struct Case {
        std::uint8_t all, first, masked;
        const char* note;
    } cases[] = {
        {0, 0, 0, ", ROI,"},
        {1, 0, 0, ", ROI(ignored pixels under thres),"},
        {0, 1, 1, ", ROI(ignored pixels under thres(f1)/masked),"},
        {1, 1, 1, ", ROI(ignored pixels under thres/under thres(f1)/masked),"},
    };
    for (const Case& c : cases) {
        seq.ignoreUnderThreshold = c.all;
        seq.ignoreUnderThresholdF1 = c.first;
        seq.ignoreMaskedPixels = c.masked;
        EXPECT_EQ(seq.infoText(&o).substr(seq.BioImage::infoText(&o).size(), std::strlen(c.note)), c.note);
    }

    // Numbers take the table's colours, then red; one colour colours ROI 1 only.
    seq.roiColors.clear();
    seq.roiColors.appendCopy(RGBColor{1, 2, 3});
    EXPECT_EQ(seq.infoTextRoiNumberColor(0), (RGBColor{1, 2, 3}));
    EXPECT_EQ(seq.infoTextRoiNumberColor(1), (RGBColor{0xF000, 0, 0}));
}
