// The ROI table of a sequence, driven through a scripted dialog.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "SeqTestSupport.h"
#include "image/sequence/SeqImage.h"

namespace {

// A dialog that acts one scripted step per control.
struct ScriptedTable : SeqImage::RoiTableDialogHost {
    std::vector<std::function<long()>> steps;
    std::size_t next = 0;
    std::vector<int> selection;
    int reloads = 0;
    bool closed = false;
    void reload() override { ++reloads; }
    long runUntilControl() override { return next < steps.size() ? steps[next++]() : 102; }
    std::vector<int> selectedRows() override { return selection; }
    void close() override { closed = true; }
};

struct Table {
    SeqImage seq;
    ScriptedTable* dialog = nullptr;
    explicit Table(int rois)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 64, 64, 1, 4, 1), 0);
        for (int i = 0; i < rois; ++i)
            seq.rois().plist.appendCopy(new Roi(rectT<double>(i, 2 * i, 3, 4)));
        SeqImage::makeRoiTableDialog = [this](SeqImage&) {
            auto d = std::make_unique<ScriptedTable>();
            dialog = d.get();
            d->steps = std::move(steps);
            return d;
        };
    }
    ~Table() { SeqImage::makeRoiTableDialog = nullptr; }
    std::vector<std::function<long()>> steps;
    rectT<int> at(int roi) { return roiBoundsAtFrame(seq.roiSet, roi, 0); }
};

} // namespace

TEST(RoiTable, CellsShowTheIntegerRectangle)
{
    Table t(1);
    t.seq.rois().plist.appendCopy(new Roi(rectT<double>(10, 20, -5, 8)));
    const char* expected[] = {"", "2", "5", "20", "10", "28", "5", "8"};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(t.seq.roiTableText(1, 1000 + c), expected[c]) << c;
    EXPECT_EQ(t.seq.roiTableText(2, 1002), "");
}

TEST(RoiTable, TypedValuesMoveEdgesAndMakePlainRectangles)
{
    const struct {
        int column, value;
        rectT<int> expected;
    } cases[] = {
        {1002, 25, {10, 10, 15, 5}},  // left beyond the right edge: the right edge moves
        {1002, 8, {8, 10, 12, 5}},    // left inside: the left edge moves
        {1003, 12, {10, 12, 10, 3}},
        {1004, 5, {5, 10, 15, 5}},    // right before the left edge
        {1004, 30, {10, 10, 20, 5}},
        {1005, 11, {10, 10, 10, 1}},
        {1006, 7, {10, 10, 7, 5}},
        {1007, -3, {10, 10, 10, -3}},
        {1001, 99, {10, 10, 10, 5}},  // the number column changes nothing
    };
    for (const auto& c : cases) {
        Table t(0);
        t.seq.rois().plist.appendCopy(new Roi(rectT<double>(10, 10, 10, 5)));
        Roi* roi = t.seq.rois().at(0);
        roi->setElementAtFrame(new Roi::Element(roi, 2, rectT<double>(0, 0, 1, 1)), false, 4);
        t.seq.setRoiTableValue(0, c.column, c.value);
        expectRect(t.at(0), c.expected.o.x, c.expected.o.y, c.expected.s.x, c.expected.s.y);
        if (c.column != 1001)
            EXPECT_EQ(t.seq.rois().at(0)->elements.count(), 1) << c.column;  // one shape for all frames
    }
}

TEST(RoiTable, CancelRestoresRoisAndColoursOkKeepsThem)
{
    Table t(3);
    const RGBColor before = *t.seq.roiColors.at(1);
    t.steps = {[&] { return 4L; }, [&] { return 4L; },
               [&] {
                   t.seq.setRoiTableValue(2, 1006, 30);
                   t.seq.setRoiTableColor(1, RGBColor{1, 2, 3});
                   return 102L;
               }};
    ASSERT_EQ(t.seq.editTmroiByKeyDialog(), 0);
    ASSERT_EQ(t.seq.rois().count(), 3);
    expectRect(t.at(2), 2, 4, 3, 4);
    EXPECT_EQ(*t.seq.roiColors.at(1), before);
    EXPECT_TRUE(t.dialog->closed);

    // Adding to an empty list makes ROI 1 at (10, 10), 40 x 40, the current one.
    Table empty(0);
    empty.steps = {[&] { return 4L; }, [&] { return 101L; }};
    ASSERT_EQ(empty.seq.editTmroiByKeyDialog(), 0);
    ASSERT_EQ(empty.seq.rois().count(), 1);
    expectRect(empty.at(0), 10, 10, 40, 40);
    EXPECT_EQ(empty.seq.activeRoiIndex(), 0);
}

// Cancel (or the close box) leaves the image as the dialog found it, and an
// image the user had not changed is still not changed: closing it asks
// nothing. OK after a change marks it changed.
TEST(RoiTable, ACancelledTableLeavesAnUnchangedImageUnchanged)
{
    const struct {
        const char* name;
        int rois;
        std::vector<long> controls;
        bool changedBefore, changedAfter;
        std::int64_t roisAfter;
    } cases[] = {
        {"no ROI, Cancel", 0, {102}, false, false, 0},
        {"no ROI, a ROI added, the close box", 0, {4, 0}, false, false, 0},
        {"two ROIs, one deleted, Cancel", 2, {5, 102}, false, false, 2},
        {"changed before, Cancel", 2, {102}, true, true, 2},
        {"no ROI, a ROI added, OK", 0, {4, 101}, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t(c.rois);
        t.seq.saveNeededFlag = c.changedBefore;
        t.seq.setModified(c.changedBefore);
        for (long control : c.controls)
            t.steps.push_back([&t, control] {
                t.dialog->selection = {0};  // the row deleted by 5
                return control;
            });
        ASSERT_EQ(t.seq.editTmroiByKeyDialog(), 0);
        EXPECT_EQ(t.seq.rois().count(), c.roisAfter);
        EXPECT_EQ(t.seq.saveNeededFlag, c.changedAfter);
        EXPECT_EQ(t.seq.isModified(), c.changedAfter);
    }
}

TEST(RoiTable, DeletingRowsAndTheCurrentRoi)
{
    Table t(5);
    t.seq.roiSet.activeRoi = 4;
    t.steps = {[&] {
                   t.dialog->selection = {1, 3};
                   return 5L;
               },
               [&] { return 101L; }};
    ASSERT_EQ(t.seq.editTmroiByKeyDialog(), 0);
    ASSERT_EQ(t.seq.rois().count(), 3);  // ROIs 1, 3 and 5 are left
    expectRect(t.at(0), 0, 0, 3, 4);
    expectRect(t.at(1), 2, 4, 3, 4);
    expectRect(t.at(2), 4, 8, 3, 4);
    EXPECT_EQ(t.seq.activeRoiIndex(), 2);  // limited to the last ROI

    // Selecting a row makes it current, clearing the selection none.
    Table one(1);
    one.seq.setRoiTableSelection(0);
    EXPECT_EQ(one.seq.activeRoiIndex(), 0);
    one.seq.setRoiTableSelection(-1);
    EXPECT_EQ(one.seq.activeRoiIndex(), -1);
}
