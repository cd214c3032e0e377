// The dialogs the sequence window's commands open, on the offscreen host: the
// ROI ID size, click placement, the grid of "divide this ROI..", and the
// background and picture options reached from the option menu.
#include <gtest/gtest.h>

#include "DialogTesting.h"
#include "SeqTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/messageT.h"
#include "element/KELVFileOpenPanel.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/testing/kdtest.h"
#include "image/tests/KeptState.h"

namespace {

// Runs the sequence window's commands through their real dialogs. A test first queues the dialog's
// steps with soonSteps, then sends the command code as a messageT. The steps have to be queued
// first, because the checks after each send expect the dialog to be answered already. Results are
// then read from the shared settings, the ROI list, the preferences or the sequence itself. The
// first three tests share this fixture, while the last two build the same surroundings around a
// SeqImageOffline.
struct DialogSequence {
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    OwnPrefs prefs;
    // Declared last, so it is destroyed first: the sequence goes while the preferences and the
    // user interface hosts are still in place.
    SeqImage seq;
    DialogSequence()
    {
        dialogtesting::installDialogHosts();
        installSeqImageDialogs();
        // A gtest ASSERT cannot be used in a constructor, so a failed setup is recorded and the
        // test still runs on. The format is 40 x 30 pixels, one channel, three frames.
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 40, 30, 1, 3, 1), 0);
    }
    int send(std::int64_t code)
    {
        messageT m;
        m.code = code;
        return seq.message(&m);
    }
};

} // namespace

TEST(SequenceCommandDialogs, RoiIdSizeAndClickPlacementComeFromTheirDialogs)
{
    DialogSequence d;
    kdtest::KeptValue keptSettings(sequenceSettings);
    kdtest::KeptValue keptFlag(RoiMouseSettings::clickPlaceRoi);
    // The command is a toggle: with the numbers already on it would switch them off without a
    // dialog, and the queued steps would find nothing to answer.
    sequenceSettings.showRoiNumbers = 0;
    dialogtesting::soonSteps("DialogSeqImageRoiID", {[] {
                                 dialogtesting::typeInto("DialogSeqImageRoiID", "field1", "3");
                                 dialogtesting::click("DialogSeqImageRoiID", "ok");
                             }});
    EXPECT_EQ(d.send(31161), 0);
    // The typed 3 is below the smallest font size and is raised to 5.
    EXPECT_EQ(sequenceSettings.roiNumberFontSize, 5);
    EXPECT_EQ(sequenceSettings.showRoiNumbers, 1);

    // Also a toggle, so it has to start off for the size to be asked.
    RoiMouseSettings::clickPlaceRoi = false;
    dialogtesting::soonSteps("DialogClickPlaceRoi", {[] {
                                 dialogtesting::typeInto("DialogClickPlaceRoi", "field1", "7");
                                 dialogtesting::typeInto("DialogClickPlaceRoi", "field2", "-2");
                                 dialogtesting::click("DialogClickPlaceRoi", "ok");
                             }});
    EXPECT_EQ(d.send(31163), 0);
    EXPECT_TRUE(RoiMouseSettings::clickPlaceRoi);
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.x, 7);
    // The typed -2 is raised to the minimum of one pixel; the 7 passes unchanged.
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.y, 1);
}

TEST(SequenceCommandDialogs, DivideTakesTheGridOfItsDialogAndCancelKeepsTheRoi)
{
    DialogSequence d;
    d.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 10, 7)));
    dialogtesting::soonSteps("DialogDivideROI", {[] { dialogtesting::click("DialogDivideROI", "cancel"); }});
    // Cancelling this command returns 0, not kStatusCancelled, so only the ROI count shows that
    // nothing was divided.
    EXPECT_EQ(d.send(31188), 0);
    EXPECT_EQ(d.seq.rois().count(), 1);
    dialogtesting::soonSteps("DialogDivideROI", {[] {
                                 dialogtesting::typeInto("DialogDivideROI", "field1", "3");
                                 dialogtesting::typeInto("DialogDivideROI", "field2", "2");
                                 dialogtesting::click("DialogDivideROI", "ok");
                             }});
    EXPECT_EQ(d.send(31188), 0);
    // The 3 x 2 cells replace the divided ROI, giving 6 and not 7. Whole-pixel division makes each
    // cell 3 x 3 (10 / 3 and 7 / 2), so the remainder at the right and bottom is not covered.
    EXPECT_EQ(d.seq.rois().count(), 6);
    // The grid travels from the dialog to the command through these two preferences.
    EXPECT_EQ(Pref("divideROI_x").doubleForKey(0), 3);
    EXPECT_EQ(Pref("divideROI_y").doubleForKey(0), 2);
}

TEST(SequenceCommandDialogs, BackgroundAndPictureOptionsOpenFromTheMenuCommands)
{
    DialogSequence d;
    for (const auto& [code, dialog] : {std::pair<std::int64_t, const char*>{31109, "DialogBioImageBackgroundPref"},
                                       {30046, "DialogSeqImagePictPref"},
                                       {31108, "DialogSeqImagePictPref"}}) {  // "Export Image Format..."
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = code;
        // A menu query answers 0 for an enabled item.
        EXPECT_EQ(d.seq.message(&q), 0) << code;
        bool shown = false;
        // The init capture gives the lambda its own copy of the pointer, as C++17 does not let a
        // lambda capture a structured binding directly.
        dialogtesting::soonSteps(dialog, {[&, dialog = dialog] {
                                     shown = true;
                                     dialogtesting::click(dialog, "cancel");
                                 }});
        EXPECT_EQ(d.send(code), kStatusCancelled) << code;
        // The status alone would not tell which dialog was cancelled; the flag is set only by the
        // step queued under this name.
        EXPECT_TRUE(shown) << dialog;
    }
}

TEST(SequenceCommandDialogs, TheFrameIntervalDialogSetsOrClearsTheFixedInterval)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    OwnPrefs prefs;
    dialogtesting::installDialogHosts();
    installSeqImageDialogs();
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 6, 1, 4, 1), 0);
    seq.fixedInterval = 50;
    messageT m;
    m.code = 31106;
    // the dialog shows the fixed interval; Cancel keeps it
    std::string shown;
    dialogtesting::soonSteps("DialogChangeFrameInterval", {[&] {
                                 // If the field is not found, shown stays empty and the comparison
                                 // with "50" fails instead of a null pointer being read.
                                 if (auto* e = dialogtesting::child<QLineEdit>("DialogChangeFrameInterval", "field10"))
                                     shown = e->text().toStdString();
                                 dialogtesting::click("DialogChangeFrameInterval", "cancel");
                             }});
    EXPECT_EQ(seq.message(&m), 0);
    EXPECT_EQ(shown, "50");
    EXPECT_EQ(seq.fixedInterval, 50);
    // a new fixed interval
    seq.setModified(false);
    dialogtesting::soonSteps("DialogChangeFrameInterval", {[] {
                                 dialogtesting::typeInto("DialogChangeFrameInterval", "field10", "20");
                                 dialogtesting::click("DialogChangeFrameInterval", "ok");
                             }});
    EXPECT_EQ(seq.message(&m), 0);
    EXPECT_EQ(seq.fixedInterval, 20);
    // back to the frame times
    dialogtesting::soonSteps("DialogChangeFrameInterval", {[] {
                                 dialogtesting::click("DialogChangeFrameInterval", "cell1");
                                 dialogtesting::click("DialogChangeFrameInterval", "ok");
                             }});
    EXPECT_EQ(seq.message(&m), 0);
    // An interval of 0 means that none is fixed and the frame times count.
    EXPECT_EQ(seq.fixedInterval, 0);
}

TEST(SequenceCommandDialogs, TheRatioDialogTakesAnExternalF0ImageFromTheFileChooser)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    OwnPrefs prefs;
    dialogtesting::installDialogHosts();
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 6, 1, 4, 1), 0);
    seq.ratioParams.ratioMode = 1;  // F/F0
    kdtest::KeptValue keptOpen(SeqImageOffline::openF0Element);
    // Stands in for reading a file: the path is ignored, so /data/f0.dts need not exist. The image
    // has the sequence's 8 x 6 size but a single frame, and its ownership passes to the caller
    // through out.
    SeqImageOffline::openF0Element = [](const std::string&, std::int64_t, std::unique_ptr<BioImage>& out) {
        auto image = std::make_unique<SeqImage>();
        const int st = image->setupFormat({1, 1}, 2, 8, 6, 1, 1, 1);
        out = std::move(image);
        return st;
    };
    std::string asked;
    // The runner holds a reference to the local asked, so it must be removed before the test ends.
    // The checks from here on are EXPECTs, which do not return early and so cannot skip that.
    setFileOpenPanelRunner([&](KELVFileOpenPanel&, const FileOpenPanelRequest& request)
                               -> std::optional<FileOpenPanelChoice> {
        asked = request.message;
        FileOpenPanelChoice c;
        c.paths = {"/data/f0.dts"};
        return c;
    });
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = 31134;
    EXPECT_EQ(seq.message(&q), 0);

    // Cancel puts the parameters back.
    dialogtesting::soonSteps("DialogCalciumConc", {[] { dialogtesting::click("DialogCalciumConc", "modeDeltaF"); },
                                                   [] { dialogtesting::click("DialogCalciumConc", "cancel"); }});
    messageT m;
    m.code = 31134;
    EXPECT_EQ(seq.message(&m), kStatusCancelled);
    // The dialog had already been switched to another mode, so finding 1 again shows that Cancel
    // restored it.
    EXPECT_EQ(seq.ratioParams.ratioMode, 1);

    // Cleared after the cancelled run, so that the modified flag checked below can come only from
    // the accepted one.
    seq.setModified(false);
    dialogtesting::soonSteps("DialogCalciumConc", {[] { dialogtesting::click("DialogCalciumConc", "f0Image"); },
                                                   [] { dialogtesting::click("DialogCalciumConc", "ok"); }});
    EXPECT_EQ(seq.message(&m), 0);
    EXPECT_EQ(asked, "Choose an F0 image");
    EXPECT_NE(seq.externalF0Image(), nullptr);
    EXPECT_EQ(seq.ratioParams.f0mode, 3);
    EXPECT_TRUE(seq.isModified());
    setFileOpenPanelRunner(nullptr);
}
