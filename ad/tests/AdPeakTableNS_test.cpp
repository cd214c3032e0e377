// The peak panel's table of the multi-sweep window: a row per shown sweep with
// each member's own peak values, and the copied text that measures the
// window's peak settings on every group's displayed sweep.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTableWidget>

#include "ad/AdDialogPlus.h"
#include "ad/AdPeakDialogNS.h"
#include "platform/qt/testing/qtTesting.h"
#include "recordFixture.h"

namespace {

using adtest::record;

// A record whose peak setting 1 is a positive peak over all of its samples.
std::unique_ptr<AdDialog> peaked(long number, std::vector<std::int16_t> s)
{
    auto r = record(number, {s});
    r->channels[0].scale = 1;
    AdPeak::Peak& p = r->peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.manual = false;
    p.preWidth.width = p.postWidth.width = 0;
    p.baseWindow = {r.get(), 0, 0.1};
    p.measureWindow = {r.get(), 0, double(s.size()) * 0.1};
    return r;
}

TEST(PeakTable, CopiedLinesMeasureEveryGroupsDisplayedSweep)
{
    AdDialogMultiSweep multi;
    auto a = peaked(1, {0, 10, 0, 0});
    auto b = peaked(2, {0, 30, 0, 0});
    auto c = peaked(3, {0, 50, 0, 0});
    auto d = peaked(4, {0, 70, 0, 0});
    ASSERT_EQ(a->peak(0).measure(), 0);
    ASSERT_EQ(multi.addSweep(*a, false), 0);
    ASSERT_EQ(multi.addSweepToGroup(*b, 0), 0);
    ASSERT_EQ(multi.addSweep(*c, false), 0);
    ASSERT_EQ(multi.addSweep(*d, false), 0);
    const std::string text = multi.peakTableText();
    // Group 1 shows the mean of 10 and 30.
    EXPECT_EQ(text, "REC0000001\t20\t0\nREC0000003\t50\t0\nREC0000004\t70\t0\n") << text;
    // The cells of a sweep give its record's own settings.
    b->peak(0).measure();
    multi.groups[0]->members[1]->peak(0).measure();
    EXPECT_EQ(multi.peakTableCell({0, 1}, 1000), "REC0000002");
    EXPECT_EQ(multi.peakTableCell({0, 1}, 1001), "30.0000");
    EXPECT_EQ(multi.peakTableCell({0, 1}, 1002), "0.0000");
    multi.peak(0).type = AdPeak::fit;
    multi.peak(0).fitKind = 0;
    multi.groups[0]->members[1]->peak(0).type = AdPeak::fit;
    EXPECT_EQ(multi.peakTableCell({0, 1}, 1002), "");
    EXPECT_EQ(multi.peakTableCell({0, 1}, 999), "");
}

TEST(PeakTable, ThePanelShowsTheTableAndCopiesItsText)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    ASSERT_TRUE(d.showTable);
    AdPeakDialog::PeakTable t;
    t.columns = {{1000, "data id"}, {1001, "peak1"}};
    t.rowCount = [] { return 2; };
    t.cell = [](int row, int column) { return std::to_string(row) + ":" + std::to_string(column); };
    t.text = [] { return std::string("copied\n"); };
    d.showTable(&t);
    auto* w = dynamic_cast<QWidget*>(d.controls);
    auto* table = w->findChild<QTableWidget*>(QStringLiteral("peakTable"));
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->isHidden());
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "peak1");
    EXPECT_EQ(table->item(1, 1)->text(), "1:1001");
    for (QAction* a : table->actions())
        a->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "copied\n");
    d.showTable(nullptr);
    EXPECT_TRUE(table->isHidden());
}

}  // namespace
