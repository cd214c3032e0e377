// The dialogs the sequence window's commands open, on the offscreen host: the
// ROI ID size, click placement, the grid of "divide this ROI..", and the
// background and picture options reached from the option menu.
#include <gtest/gtest.h>

#include "DialogTesting.h"
#include "SeqTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/testing/kdtest.h"

namespace {

struct DialogSequence {
    PrefStore store;
    SeqImage seq;
    DialogSequence()
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        installSeqImageDialogs();
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 40, 30, 1, 3, 1), 0);
    }
    ~DialogSequence() { PrefStore::setCurrent(nullptr); }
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
    kdtest::KeptValue keptDraw(SeqImage::drawSettings);
    kdtest::KeptValue keptFlag(RoiMouseSettings::clickPlaceRoi);
    sequenceSettings.showRoiNumbers = 0;
    dialogtesting::soonSteps("DialogSeqImageRoiID", {[] {
                                 dialogtesting::typeInto("DialogSeqImageRoiID", "field1", "3");
                                 dialogtesting::click("DialogSeqImageRoiID", "ok");
                             }});
    EXPECT_EQ(d.send(31161), 0);
    EXPECT_EQ(sequenceSettings.roiNumberFontSize, 5);
    EXPECT_EQ(sequenceSettings.showRoiNumbers, 1);

    RoiMouseSettings::clickPlaceRoi = false;
    dialogtesting::soonSteps("DialogClickPlaceRoi", {[] {
                                 dialogtesting::typeInto("DialogClickPlaceRoi", "field1", "7");
                                 dialogtesting::typeInto("DialogClickPlaceRoi", "field2", "-2");
                                 dialogtesting::click("DialogClickPlaceRoi", "ok");
                             }});
    EXPECT_EQ(d.send(31163), 0);
    EXPECT_TRUE(RoiMouseSettings::clickPlaceRoi);
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.x, 7);
    EXPECT_EQ(sequenceSettings.clickPlaceRoiSize.y, 1);
}

TEST(SequenceCommandDialogs, DivideTakesTheGridOfItsDialogAndCancelKeepsTheRoi)
{
    DialogSequence d;
    d.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 10, 7)));
    dialogtesting::soonSteps("DialogDivideROI", {[] { dialogtesting::click("DialogDivideROI", "cancel"); }});
    EXPECT_EQ(d.send(31188), 0);
    EXPECT_EQ(d.seq.rois().count(), 1);
    dialogtesting::soonSteps("DialogDivideROI", {[] {
                                 dialogtesting::typeInto("DialogDivideROI", "field1", "3");
                                 dialogtesting::typeInto("DialogDivideROI", "field2", "2");
                                 dialogtesting::click("DialogDivideROI", "ok");
                             }});
    EXPECT_EQ(d.send(31188), 0);
    EXPECT_EQ(d.seq.rois().count(), 6);
    EXPECT_EQ(Pref("divideROI_x").doubleForKey(0), 3);
    EXPECT_EQ(Pref("divideROI_y").doubleForKey(0), 2);
}

TEST(SequenceCommandDialogs, BackgroundAndPictureOptionsOpenFromTheMenuCommands)
{
    DialogSequence d;
    for (const auto& [code, dialog] : {std::pair<std::int64_t, const char*>{31109, "DialogBioImageBackgroundPref"},
                                       {30046, "DialogSeqImagePictPref"}}) {
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = code;
        EXPECT_EQ(d.seq.message(&q), 0) << code;
        bool shown = false;
        dialogtesting::soonSteps(dialog, {[&, dialog = dialog] {
                                     shown = true;
                                     dialogtesting::click(dialog, "cancel");
                                 }});
        EXPECT_EQ(d.send(code), kStatusCancelled) << code;
        EXPECT_TRUE(shown) << dialog;
    }
}
