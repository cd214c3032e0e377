// The layout dialog of the Igor Pro export of a sequence: the frames of the
// page cell in the preview (mapping, moving, resizing, choosing the cell), the
// rules of its controls, and the dialog run on the offscreen host (defaults,
// Cancel, OK with its ranges, the preview hidden without a layout).
#include <gtest/gtest.h>

#include <QLineEdit>

#include <cstdlib>

#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "seqplot/SeqPlotToIgorDialog.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotsToIgor.h"
#include "image/sequence/SeqImageIgor.h"

namespace {

using View = DialogSeqPlotToIgorLayoutView;

View preview(SeqPlotIgorOptions& o, bool ratioF2 = true)
{
    View v;
    v.bounds = rectT<double>(0, 0, 200, 280);
    v.setupInitialParam(true, true, true, true, ratioF2, true, &o);
    return v;
}

} // namespace

TEST(IgorLayoutPreview, FramesMapIntoTheChosenCellAndStayInsideItWhenMoved)
{
    SeqPlotIgorOptions o;
    o.gridColumns = o.gridRows = 2;
    o.gridColumn = o.gridRow = 1;
    View v = preview(o);
    roiT<double> r;
    v.setupTrackingR(r, o.frames[0]);  // raw1 (0.3125, 0.36, 0.625, 0.14)
    EXPECT_DOUBLE_EQ(r.o.x, 100 + 0.3125 * 100);
    EXPECT_DOUBLE_EQ(r.o.y, 140 + 0.36 * 140);
    EXPECT_DOUBLE_EQ(r.s.x, 62.5);
    EXPECT_DOUBLE_EQ(r.s.y, 0.14 * 140);

    // grabbed in its middle and dragged far right and down: moved, kept in the cell
    const vec2<double> mid{r.o.x + 20, r.o.y + 10};
    ASSERT_TRUE(v.mouseDown(mid));
    EXPECT_FALSE(v.isTrackMarquee);
    v.mouseDragged({mid.x + 500, mid.y + 500});
    EXPECT_NEAR(o.frames[0].x, 1 - 0.625, 1e-9);
    EXPECT_NEAR(o.frames[0].y, 1 - 0.14, 1e-9);
    EXPECT_NEAR(o.frames[0].width, 0.625, 1e-9);
    v.mouseDragged({mid.x - 30, mid.y});
    EXPECT_NEAR(o.frames[0].x, 0.3125 - 0.3, 1e-9);
    // released over the cell (0, 0): that cell becomes the page cell
    v.mouseUp({10, 10});
    EXPECT_EQ(o.gridColumn, 0);
    EXPECT_EQ(o.gridRow, 0);
    EXPECT_FALSE(v.isTracking);
    // a click beside every frame takes nothing and changes nothing
    const SeqPlotIgorOptions before = o;
    EXPECT_FALSE(v.mouseDown({199, 279}));
    v.mouseUp({150, 200});
    EXPECT_EQ(o.gridColumn, before.gridColumn);
    EXPECT_EQ(o.gridRow, before.gridRow);
}

TEST(IgorLayoutPreview, PlotFramesResizeAtTheirCornersAndTheOthersOnlyMove)
{
    SeqPlotIgorOptions o;
    View v = preview(o);
    roiT<double> r;
    v.setupTrackingR(r, o.frames[0]);
    const vec2<double> corner{r.o.x + r.s.x, r.o.y + r.s.y};
    EXPECT_EQ(v.mouseMoved(corner), View::Cursor::batsu);
    ASSERT_TRUE(v.mouseDown(corner));
    EXPECT_TRUE(v.isTrackMarquee);
    v.mouseDragged({corner.x + 10, corner.y + 14});
    EXPECT_NEAR(o.frames[0].x, 0.3125, 1e-9);
    EXPECT_NEAR(o.frames[0].width, 0.625 + 0.05, 1e-9);
    EXPECT_NEAR(o.frames[0].height, 0.14 + 0.05, 1e-9);
    // the cell's edge stops it
    v.mouseDragged({corner.x + 100, corner.y + 14});
    EXPECT_NEAR(o.frames[0].width, 1 - 0.3125, 1e-9);
    v.mouseUp(corner);
    // the title's corner: moved, not resized
    v.setupTrackingR(r, o.frames[6]);
    EXPECT_EQ(v.mouseMoved({r.o.x + r.s.x, r.o.y + r.s.y}), View::Cursor::openHand);
    EXPECT_EQ(v.mouseMoved({5, 270}), View::Cursor::arrow);
    EXPECT_EQ(v.mouseMoved({5, 270}, {rectT<double>(0, 260, 20, 20)}), View::Cursor::upDown);
}

TEST(IgorLayoutPreview, TheElementsShownFollowTheOptionsAndWhatTheSequenceOffers)
{
    SeqPlotIgorOptions o;
    auto labels = [&](bool ratioF2) {
        std::vector<std::string> out;
        for (const View::Element& e : preview(o, ratioF2).elements())
            out.push_back(e.label);
        return out;
    };
    EXPECT_EQ(labels(true), (std::vector<std::string>{"raw1", "raw2", "ratio", "ratio2", "seq image", "full image",
                                                      "title", "note"}));
    EXPECT_EQ(labels(false), (std::vector<std::string>{"raw1", "raw2", "ratio", "seq image", "full image", "title",
                                                       "note"}));
    o.raw2Plot = o.seqImage = o.note = false;
    EXPECT_EQ(labels(false), (std::vector<std::string>{"raw1", "ratio", "full image", "title"}));
}

TEST(IgorLayoutPreview, ControlsFollowTheirRules)
{
    SeqPlotIgorOptions o;
    SeqPlotIgorAvailability a;
    a.raw1 = true;
    EXPECT_TRUE(seqPlotIgorControlEnabled(5, o, a));
    EXPECT_FALSE(seqPlotIgorControlEnabled(6, o, a));   // no raw2 plot
    EXPECT_FALSE(seqPlotIgorControlEnabled(21, o, a));  // no reference image
    EXPECT_FALSE(seqPlotIgorControlEnabled(9, o, a));   // no A/D record
    EXPECT_TRUE(seqPlotIgorControlHidden(36, a));
    EXPECT_TRUE(seqPlotIgorControlHidden(23, a));
    EXPECT_TRUE(seqPlotIgorControlEnabled(14, o, a));   // picture mode
    EXPECT_FALSE(seqPlotIgorControlEnabled(59, o, a));
    ASSERT_TRUE(seqPlotIgorToggle(33, o));              // image graphs
    EXPECT_EQ(seqPlotIgorControlState(33, o), true);
    EXPECT_EQ(seqPlotIgorControlState(32, o), false);
    EXPECT_TRUE(seqPlotIgorControlEnabled(59, o, a));
    EXPECT_FALSE(seqPlotIgorControlEnabled(63, o, a));  // needs 59 on
    EXPECT_FALSE(seqPlotIgorControlEnabled(100, o, a)); // one channel
    a.multiChannel = true;
    EXPECT_TRUE(seqPlotIgorControlEnabled(100, o, a));
    EXPECT_EQ(seqPlotIgorControlState(22, o), !o.newLayoutPage);  // shown negated
    ASSERT_TRUE(seqPlotIgorToggle(8, o));
    EXPECT_FALSE(seqPlotIgorControlEnabled(12, o, a));
    EXPECT_FALSE(seqPlotIgorToggle(1, o));
}

namespace {

struct LayoutDialog : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        installSeqPlots();
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 8, 2, 3, 1), 0);
        seq.currentFrame = 2;
    }
    void TearDown() override
    {
        kv::qt::testing::pumpEvents(10);
        PrefStore::setCurrent(nullptr);
    }
    PrefStore store;
    SeqImage seq;
    static QLineEdit* field(const char* name) { return dialogtesting::child<QLineEdit>("DialogSeqPlotToIgor", name); }
    static void click(const char* name) { dialogtesting::child<QAbstractButton>("DialogSeqPlotToIgor", name)->click(); }
};

} // namespace

TEST_F(LayoutDialog, CancelLeavesEverythingAndOkTakesTheEditedOptionsWithinTheirRanges)
{
    ASSERT_TRUE(runSeqPlotIgorDialog);
    SeqPlotIgorOptions o;
    o.frames[0] = IgorFrame{};  // nothing stored: the defaults are shown
    std::string wave = "w", note = "n";
    int wide = 0, narrow = 0;
    dialogtesting::soonSteps("DialogSeqPlotToIgor", {[&] {
                                 EXPECT_EQ(field("imageWave")->text().toStdString(), seq.dataId().substr(0, 10) + "_2_img");
                                 QWidget* d = dialogtesting::openDialog("DialogSeqPlotToIgor");
                                 wide = d->width();
                                 if (const char* out = std::getenv("KD_SCATTER_SHOTS"))
                                     d->grab().save(QString(out) + "/igor_layout_dialog.png");
                                 click("onLayout");
                             },
                             [&] {
                                 narrow = dialogtesting::openDialog("DialogSeqPlotToIgor")->width();
                                 click("cancel");
                             }});
    EXPECT_EQ(runSeqPlotIgorDialog(seq, o, wave, note), 257);
    EXPECT_LT(narrow, wide);
    EXPECT_EQ(o.frames[0].width, 0);
    EXPECT_TRUE(o.onLayout);
    EXPECT_EQ(wave, "w");

    dialogtesting::soonSteps("DialogSeqPlotToIgor", {[&] {
                                 field("lineSize")->setText("50");
                                 field("fontSize")->setText("0");
                                 click("frontLayout");
                             },
                             [&] { click("ok"); }});
    ASSERT_EQ(runSeqPlotIgorDialog(seq, o, wave, note), 0);
    EXPECT_FLOAT_EQ(o.lineSize, 10);
    EXPECT_EQ(o.fontSize, 1);
    EXPECT_FALSE(o.newLayoutPage);  // the box shows its negation
    EXPECT_DOUBLE_EQ(o.frames[0].x, 0.3125);  // the defaults came back
    EXPECT_EQ(note, "n");
    EXPECT_EQ(wave, seq.dataId().substr(0, 10) + "_2_img");
}

// The reference image's window goes to the page as a picture named after the
// data id and the window's title, half the window's size, at its frame's place.
TEST_F(LayoutDialog, TheReferenceImageGoesToThePageAsAPicture)
{
    SeqImageOffline stack(false);
    ASSERT_EQ(stack.setupFormat({1, 1}, kPixelU16, 8, 8, 1, 3, 1), 0);
    BioImage& reference = *stack.referenceImage();
    ASSERT_EQ(reference.setupFormat({1, 1}, kPixelU16, 40, 20, 1, 1, 1), 0);
    const std::string title = "ref view";
    ASSERT_EQ(reference.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    const auto keptDialog = runSeqPlotIgorDialog;
    const SeqPlotIgorOptions keptOptions = SeqPlotIgorOptions::current;
    runSeqPlotIgorDialog = [](SeqImage&, SeqPlotIgorOptions&, std::string&, std::string&) { return 0; };
    Pref(kv::Value(std::string("DialogSeqPlotToIgor_createFolder"))).setValue(kv::Value(false));
    SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
    o = SeqPlotIgorOptions();
    o.seqImage = o.note = false;
    const int st = exportPlotsToIgor(stack);
    const SeqPlotIgorOptions used = o;
    o = keptOptions;
    runSeqPlotIgorDialog = keptDialog;
    igor::setChannel(nullptr);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    const std::string name = igor::legalName("ref" + stack.dataId().substr(0, 10) + "_" + reference.window()->title());
    bool loaded = false, placed = false;
    const windowRect doc = reference.documentRect();
    const std::string box = stringf("(%ld,%ld,%ld,%ld)", long(0.1 * 504), long(0.205 * 648),
                                    long(0.1 * 504 + std::abs(doc.s.x) / 2), long(0.205 * 648 + std::abs(doc.s.y) / 2));
    for (const std::string& c : igorPro.traffic) {
        loaded = loaded || (c.rfind("LoadPICT /Q/O ", 0) == 0 && c.find(", " + name) != std::string::npos);
        placed = placed || c == "AppendToLayout " + name + box + "/O=8/F=0";
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(placed);
    EXPECT_TRUE(used.fullImage);
    reference.close();
}

// The sequence's picture-mode export sends the picture of its window.
TEST_F(LayoutDialog, APictureModeExportSendsTheWindowsPicture)
{
    const std::string title = "picture view";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    const int st = exportGraphsToIgorLayout(seq, true, nullptr, true, false, false, false, "pict_a", std::nullopt);
    igor::setChannel(nullptr);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    bool loaded = false;
    for (const std::string& c : igorPro.traffic)
        loaded = loaded || (c.rfind("LoadPICT /Q/O ", 0) == 0 && c.find(", pict_a") != std::string::npos);
    EXPECT_TRUE(loaded);
    seq.close();
}
