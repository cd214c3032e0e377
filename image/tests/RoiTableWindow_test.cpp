// The ROI table window on the offscreen host: typed cells, the colour swatch,
// the buttons, Cancel and the "edit ROI..." command.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "DialogTesting.h"
#include "image/document/BioImageScale.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "foundation/alert.h"
#include "platform/alertHost.h"
#include "image/tests/KeptState.h"

namespace {

constexpr const char* kDialog = "DialogSeqImageEditTmroi";

// Looked up afresh on each call, since every run of the dialog has its own table. With no such
// window open the result is null, which the last test relies on.
QTableWidget* table() { return dialogtesting::child<QTableWidget>(kDialog, "table"); }

// Two ROIs with one colour each, the second ROI current. The kept state is the first member, so it
// is set up before the constructor body installs the hosts and is destroyed last, after the image.
struct TableWindow {
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    SeqImage seq;
    TableWindow()
    {
        dialogtesting::installDialogHosts();
        installSeqImageDialogs();
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 64, 64, 1, 2, 1), 0);
        seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 2, 3, 4)));
        // A negative width: the ROI runs from x = 10 back to x = 5. The table shows it as left 5,
        // right 10, width 5.
        seq.rois().plist.appendCopy(new Roi(rectT<double>(10, 20, -5, 8)));
        // Emptied first so that the two colours below land at indexes 0 and 1, matching their
        // ROIs.
        seq.roiColors.resize(0, false);
        seq.roiColors.appendCopy(RGBColor{100, 200, 300});
        seq.roiColors.appendCopy(RGBColor{400, 500, 600});
        seq.roiSet.activeRoi = 1;
    }
    rectT<int> at(int roi) { return roiBoundsAtFrame(seq.roiSet, roi, 0); }
};

void expectRect(const rectT<int>& r, int x, int y, int w, int h)
{
    EXPECT_EQ(r.o.x, x);
    EXPECT_EQ(r.o.y, y);
    EXPECT_EQ(r.s.x, w);
    EXPECT_EQ(r.s.y, h);
}

} // namespace

TEST(RoiTableWindow, EditsRectanglesAndColoursAndCancelRestoresThem)
{
    TableWindow t;
    const auto picker = pickOverlayColor;
    pickOverlayColor = [](const std::array<std::uint16_t, 3>&) {
        return std::optional<std::array<std::uint16_t, 3>>({{0, 65535, 0}});
    };
    // Starting at -1 makes the checks below fail if the scripted steps never run.
    int rows = -1, selected = -1;
    std::string cells;
    // The steps are queued before the dialog is opened, because they act while it is up and the
    // call returns only after one of them has closed it.
    dialogtesting::soonSteps(kDialog, {[&] {
                                           rows = table()->rowCount();
                                           selected = table()->selectionModel()->selectedRows().value(0).row();
                                           for (int c = 1; c < 8; ++c)
                                               cells += table()->item(1, c)->text().toStdString() + " ";
                                           table()->item(0, 6)->setText("30");  // width of ROI 1
                                       },
                                       [&] { Q_EMIT table()->cellDoubleClicked(1, 0); },
                                       [&] { dialogtesting::click(kDialog, "add"); },
                                       [&] {
                                           rows = table()->rowCount();
                                           // Edits reach the image while the window is still open.
                                           // Checking that here, before Cancel, shows that there
                                           // really was something to restore.
                                           expectRect(t.at(0), 1, 2, 30, 4);
                                           EXPECT_EQ(*t.seq.roiColors.at(1), (RGBColor{0, 65535, 0}));
                                           dialogtesting::click(kDialog, "cancel");
                                       }});
    // The result is 0 for Cancel as well as for OK, so only the image tells the two apart.
    EXPECT_EQ(t.seq.editTmroiByKeyDialog(), 0);
    EXPECT_EQ(cells, "2 5 20 10 28 5 8 ");
    EXPECT_EQ(selected, 1);  // the current ROI is selected when the window opens
    EXPECT_EQ(rows, 3);      // after the add
    ASSERT_EQ(t.seq.rois().count(), 2);
    expectRect(t.at(0), 1, 2, 3, 4);
    // The negative width comes back as it was, not in the turned-round form the cells showed.
    expectRect(t.at(1), 10, 20, -5, 8);
    EXPECT_EQ(*t.seq.roiColors.at(1), (RGBColor{400, 500, 600}));

    // OK keeps a typed right edge; the selected row becomes the current ROI.
    dialogtesting::soonSteps(kDialog, {[&] {
                                           // The left edge stays at 1, so a right edge of 9 gives
                                           // a width of 9 - 1 = 8.
                                           table()->item(0, 4)->setText("9");  // right edge of ROI 1
                                           table()->selectRow(0);
                                       },
                                       [&] { dialogtesting::click(kDialog, "ok"); }});
    EXPECT_EQ(t.seq.editTmroiByKeyDialog(), 0);
    expectRect(t.at(0), 1, 2, 8, 4);
    EXPECT_EQ(t.seq.roiSet.activeRoi, 0);

    // A cell typed and OK at once (Return commits the edit and presses OK): the
    // table's refill after the edit does not outlive the dialog.
    dialogtesting::soonSteps(kDialog, {[&] {
        table()->item(0, 4)->setText("11");
        dialogtesting::click(kDialog, "ok");
    }});
    EXPECT_EQ(t.seq.editTmroiByKeyDialog(), 0);
    // Lets events still queued run now that the dialog is gone, so a late refill would show up
    // here.
    kv::qt::testing::pumpEvents(20);
    expectRect(t.at(0), 1, 2, 10, 4);
    pickOverlayColor = picker;
}

TEST(RoiTableWindow, TheCommandRefusesRoisThatChangeOverTheFrames)
{
    TableWindow t;
    kv::AlertHost* before = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    // The host is shared, so records left by earlier tests would upset the count of one below.
    kv::HeadlessAlertHost::shared().clear();
    auto* later = new Roi::Element;
    // A second shape starting at frame 1 makes this ROI differ between frames, which is the case
    // the command turns down.
    later->keyFrame = 1;
    later->rect = rectT<double>(5, 5, 2, 2);
    t.seq.rois().at(0)->elements.plist.appendCopy(later);
    messageT m;
    m.code = 31170;
    // The refusal is reported by the alert alone; the command itself still returns 0.
    EXPECT_EQ(imageCommandTable()[31170].perform(t.seq, m), 0);
    const auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message,
              "Because frames hold different ROI sets, ROIs can not be edited with this function.");
    EXPECT_EQ(records[0].request.style, kAlertStyleCritical);
    EXPECT_EQ(table(), nullptr);
    kv::AlertHost::setCurrent(before);
}
