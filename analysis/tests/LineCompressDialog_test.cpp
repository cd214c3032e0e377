// The line-compression options dialog on the offscreen host: what it shows of
// the stored options and of the sequence, the enabled state that follows the
// algorithm choice, the numbers it stores and Cancel.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <string>

#include "analysis/frap/LineCompress.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "platform/status.h"

namespace {

constexpr const char* kDialog = "DialogCreateLineCompressImage";

struct LineCompressDialog : ::testing::Test {
    void SetUp() override
    {
        dialogtesting::installDialogHosts();
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 32, 16, 1, 6, 1), 0);
    }
    void TearDown() override { sequenceSettings.lineCompress = kept; }
    static LineCompressOptions stored() { return LineCompressOptions::fromSettings(sequenceSettings.lineCompress); }
    static void store(const LineCompressOptions& o) { o.toSettings(sequenceSettings.lineCompress); }
    template <class W>
    static W* child(const char* name)
    {
        W* w = dialogtesting::child<W>(kDialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static bool enabled(const char* name) { return child<QWidget>(name) && child<QWidget>(name)->isEnabled(); }
    // Three ROIs; the second moves (a second key frame).
    void addRois(bool moving)
    {
        for (int i = 0; i < 3; ++i)
            seq.rois().plist.appendCopy(new Roi(rectT<double>(2 + 8 * i, 2, 6, 6)));
        if (moving)
            seq.rois().at(1)->setElementAtFrame(new Roi::Element(seq.rois().at(1), 3, rectT<double>(12, 4, 6, 6)),
                                                false, seq.frameCount());
    }
    LineCompressSettings kept = sequenceSettings.lineCompress;
    SeqImage seq;
};

} // namespace

// Without an active ROI the whole frame is chosen and the active ROI cannot be;
// without a moving ROI "follow" is disabled and the ROI number hidden. The two
// controls of the under-range rule are enabled only while "average" is chosen,
// as soon as the loop has the click on another algorithm.
TEST_F(LineCompressDialog, ShowsTheOptionsAndFollowsTheAlgorithm)
{
    LineCompressOptions o;
    o.useActiveRoi = true;
    o.vertical = true;
    o.highest = false;
    o.lowest = false;
    o.average = true;
    o.ignoreUnderRange = true;
    o.topCount = 0;
    store(o);
    addRois(false);  // none active
    bool wholeFrame = false, activeOff = false, vertical = false, followOff = false, numberHidden = false;
    bool averageOn = false, rangeOn = false, noteOn = false, rangeOffAfter = true, noteOffAfter = true;
    std::string top;
    dialogtesting::soonSteps(kDialog, {
        [&] {
            wholeFrame = child<QRadioButton>("wholeFrame")->isChecked();
            activeOff = !enabled("activeRoi");
            vertical = child<QRadioButton>("vertical")->isChecked();
            followOff = !enabled("followRoi");
            numberHidden = child<QWidget>("roiIndex")->isHidden() && child<QWidget>("roiLabel")->isHidden();
            averageOn = child<QRadioButton>("average")->isChecked();
            rangeOn = enabled("ignoreUnderRange");
            noteOn = enabled("underRangeNote");
            top = child<QLineEdit>("topCount")->text().toStdString();
            dialogtesting::click(kDialog, "lowest");
        },
        [&] {
            rangeOffAfter = !enabled("ignoreUnderRange");
            noteOffAfter = !enabled("underRangeNote");
            dialogtesting::click(kDialog, "ok");
        },
    });
    EXPECT_EQ(lineCompressDialog(seq), 0);
    EXPECT_TRUE(wholeFrame);
    EXPECT_TRUE(activeOff);
    EXPECT_TRUE(vertical);
    EXPECT_TRUE(followOff);
    EXPECT_TRUE(numberHidden);
    EXPECT_TRUE(averageOn);
    EXPECT_TRUE(rangeOn);
    EXPECT_TRUE(noteOn);
    EXPECT_EQ(top, "1");  // a count below 2 shows 1
    EXPECT_TRUE(rangeOffAfter);
    EXPECT_TRUE(noteOffAfter);
    const LineCompressOptions s = stored();
    EXPECT_FALSE(s.useActiveRoi);
    EXPECT_TRUE(s.vertical);
    EXPECT_TRUE(s.lowest);
    EXPECT_FALSE(s.highest);
    EXPECT_FALSE(s.average);
    EXPECT_TRUE(s.ignoreUnderRange);
}

// The ROI number is stored as an index clamped to the ROIs (0 or less: 0, or
// -1 on a sequence without any; above the count: the last), the count of
// pixels as at least 1.
TEST_F(LineCompressDialog, StoresTheRoiIndexAndCountClamped)
{
    const struct {
        int rois;  // 0 or 3 (one of them moving)
        const char *number, *count;
        std::int32_t index, top;
    } cases[] = {
        {3, "0", "0", 0, 1}, {3, "-4", "1", 0, 1}, {3, "2", "2", 1, 2},
        {3, "3", "7", 2, 7}, {3, "9", "3", 2, 3},  {0, "0", "5", -1, 5}, {0, "2", "1", 0, 1},
    };
    for (const auto& c : cases) {
        SeqImage s;
        ASSERT_EQ(s.setupFormat({1, 1}, kPixelU16, 32, 16, 1, 6, 1), 0);
        if (c.rois) {
            for (int i = 0; i < 3; ++i)
                s.rois().plist.appendCopy(new Roi(rectT<double>(2 + 8 * i, 2, 6, 6)));
            s.rois().at(1)->setElementAtFrame(new Roi::Element(s.rois().at(1), 3, rectT<double>(12, 4, 6, 6)), false,
                                              s.frameCount());
            s.roiSet.activeRoi = 0;
        }
        store(LineCompressOptions{});
        bool shown = false, activeOn = false;
        dialogtesting::soonSteps(kDialog, {[&] {
            shown = !child<QWidget>("roiIndex")->isHidden() && enabled("followRoi");
            activeOn = enabled("activeRoi");
            child<QLineEdit>("roiIndex")->setText(c.number);
            child<QLineEdit>("topCount")->setText(c.count);
            dialogtesting::click(kDialog, "ok");
        }});
        ASSERT_EQ(lineCompressDialog(s), 0);
        EXPECT_EQ(shown, c.rois > 0) << c.number;
        EXPECT_EQ(activeOn, c.rois > 0) << c.number;
        EXPECT_EQ(stored().roiIndex, c.index) << c.number;
        EXPECT_EQ(sequenceSettings.lineCompress.value2, c.top) << c.count;  // as stored, before any reading
    }
}

// Cancel keeps every option as it was, whatever was changed in the dialog.
TEST_F(LineCompressDialog, CancelKeepsTheOptions)
{
    LineCompressOptions o;
    o.roiIndex = 1;
    o.topCount = 4;
    o.ignoreMasked = true;
    store(o);
    addRois(true);
    dialogtesting::soonSteps(kDialog, {
        [&] { dialogtesting::click(kDialog, "average"); },
        [&] {
            child<QLineEdit>("topCount")->setText("9");
            dialogtesting::click(kDialog, "vertical");
        },
        [&] { dialogtesting::click(kDialog, "cancel"); },
    });
    EXPECT_EQ(lineCompressDialog(seq), kStatusCancelled);
    const LineCompressOptions s = stored();
    EXPECT_TRUE(s.highest);
    EXPECT_FALSE(s.average);
    EXPECT_FALSE(s.vertical);
    EXPECT_TRUE(s.ignoreMasked);
    EXPECT_EQ(s.topCount, 4);
    EXPECT_EQ(s.roiIndex, 1);
}
