// A sequence's time courses in Excel: the worksheet of a plot (time column,
// ROI columns, mean and standard deviation) with its scatter chart, and the
// sequence's report sheet with a chart per plot, written by the program's
// Excel and read back from the .xlsx file; a recording xdg-open stands for the
// desktop's spreadsheet program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bridges/excel.h"
#include "bridges/excelWorkbook.h"
#include "foundation/messageT.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/spreadsheetTesting.h"
#include "seqplot/SeqPlotExcel.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/tests/excludedFrames.h"

namespace fs = std::filesystem;

namespace {

// Ten frames 0.5 s apart (the fourth left out), two ROIs: ROI 1 rises by 1.5
// a frame, ROI 2 falls; ROI 1 red, ROI 2 blue.
struct ExcelPlot {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    explicit ExcelPlot(int frames = 11)
    {
        installSeqPlots();
        installSeqPlotExcel();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, frames, 1), 0);
        seq->fixedInterval = 500;
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        seq->rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 2, 2)));
        seq->roiColors.clear();
        seq->roiColors.appendCopy(RGBColor{65535, 0, 0});
        seq->roiColors.appendCopy(RGBColor{0, 0, 65535});
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_EQ(plot->allocateValues(false), 0);
        for (int f = 0; f < frames; ++f) {
            plot->setStoredValue(0, f, 0, float(f) * 1.5f);
            plot->setStoredValue(1, f, 0, float(100 - f));
        }
        plot->valuesReady = true;
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 5;
        plot->setDisplayedYRange(-10, 110);
    }
    // Marks a frame 'No Show' in the image's own record.
    void exclude(std::int64_t f) { excludeFrame(*seq, f, 11); }
};

struct WorkbookScope {
    excel::WorkbookChannel channel;
    WorkbookScope()
    {
        kv::qt::testing::host();  // the pasteboard the exports fill
        excel::setChannel(&channel);
    }
    ~WorkbookScope() { excel::setChannel(nullptr); }
};

} // namespace

// Ten usable frames and two ROIs: the times in A1:A11, the ROIs in B1:C11 as
// numbers, and a chart of two series over A2:A11 in the ROIs' colours; with
// the mean and standard deviation shown, their columns follow (a series for
// the mean only). The plot's own "Export to Excel" opens the workbook.
TEST(SeqPlotExcel, APlotIsATimeColumnRoiColumnsAndAChartOfOneSeriesEach)
{
    if (!kdtest::workbookReaderPresent())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    kdtest::FakeDesktop desktop(true);
    WorkbookScope scope;
    ExcelPlot p;
    p.exclude(3);
    p.seq->plotDisplay.showMean = p.seq->plotDisplay.showStdev = true;
    EXPECT_EQ(exportSeqPlotToExcel(*p.plot, true, 0, 11, "cells", "cells_lapse", 1.5f, "F1", true, 300, 200), 0);
    ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
    const std::vector<std::string> opened = desktop.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened.front().find("cells.xlsx"), std::string::npos) << opened.front();

    const std::vector<std::string> facts = kdtest::workbookFacts(scope.channel.writtenFiles.front());
    const std::string all = kdtest::joinedFacts(facts);
    EXPECT_EQ(kdtest::factsStartingWith(facts, "sheet "), std::vector<std::string>{"sheet cells"}) << all;
    for (const char* cell : {"cell cells!A1 s cells_lapse", "cell cells!A2 n 0", "cell cells!A4 n 1", "cell cells!A5 n 2",
                             "cell cells!A11 n 5", "cell cells!B1 s roi 1", "cell cells!C1 s roi 2",
                             "cell cells!B11 n 15", "cell cells!C11 n 90", "cell cells!D1 s cells mean",
                             "cell cells!D11 n 52.5", "cell cells!E1 s cells std", "cell cells!E11 n 37.5"})
        EXPECT_TRUE(kdtest::hasFact(facts, cell)) << cell << "\n" << all;
    EXPECT_TRUE(kdtest::factsStartingWith(facts, "cell cells!A12").empty()) << all;  // the left-out frame is not a row
    EXPECT_TRUE(kdtest::factsStartingWith(facts, "cell cells!F").empty()) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "chart cells lineMarker series=3 name=cells title= x=sec y=F1 cell=2,6 at=100,100 "
                           "size=300x200 xrange=0..5 yrange=-10..110 legend=r"))
        << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "series 0 name=1 x='cells'!$A$2:$A$11 y='cells'!$B$2:$B$11 marker=none weight=1.5 "
                           "color=FF0000"))
        << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "series 1 name=2 x='cells'!$A$2:$A$11 y='cells'!$C$2:$C$11 marker=none weight=1.5 "
                           "color=0000FF"))
        << all;
    // The mean's line keeps the last ROI's colour; its markers are black.
    EXPECT_TRUE(kdtest::hasFact(facts, "series 2 name=cells mean x='cells'!$A$2:$A$11 y='cells'!$D$2:$D$11 marker=none "
                           "weight=1.5 color=0000FF"))
        << all;

    // The plot's command: every frame, the plot's name, the time column after it, line weight 1.
    p.seq->plotDisplay.showMean = p.seq->plotDisplay.showStdev = false;
    ASSERT_TRUE(TriPlotTemplate::excelExport);
    EXPECT_EQ(TriPlotTemplate::excelExport(*p.plot), 0);
    ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
    const std::vector<std::string> again = kdtest::workbookFacts(scope.channel.writtenFiles.front());
    const std::string name = p.plot->name;
    EXPECT_TRUE(kdtest::hasFact(again, "sheet " + name)) << kdtest::joinedFacts(again);
    EXPECT_TRUE(kdtest::hasFact(again, "cell " + name + "!A1 s " + name + "_lapse")) << kdtest::joinedFacts(again);
    EXPECT_TRUE(kdtest::hasFact(again, "cell " + name + "!A11 n 5")) << kdtest::joinedFacts(again);
    const std::vector<std::string> series = kdtest::factsStartingWith(again, "series ");
    ASSERT_EQ(series.size(), 2u) << kdtest::joinedFacts(again);
    EXPECT_NE(series[0].find("marker=none weight=1 color=FF0000"), std::string::npos) << series[0];
    EXPECT_NE(kdtest::factsStartingWith(again, "chart ").front().find("size=400x300"), std::string::npos) << kdtest::joinedFacts(again);
}

// Without a time-column name no chart is made and the ROI table starts in
// column A; a plot without values, or a range without a usable frame, gives
// 256 before anything is written.
TEST(SeqPlotExcel, NoTimeColumnNoChartAndNothingToExportIsAnError)
{
    if (!kdtest::workbookReaderPresent())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    kdtest::FakeDesktop desktop(true);
    WorkbookScope scope;
    ExcelPlot p;
    EXPECT_EQ(exportSeqPlotToExcel(*p.plot, true, 2, 4, "two", "", 1.0f, ""), 0);
    ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
    const std::vector<std::string> facts = kdtest::workbookFacts(scope.channel.writtenFiles.front());
    const std::string all = kdtest::joinedFacts(facts);
    EXPECT_TRUE(kdtest::hasFact(facts, "cell two!A1 s roi 1")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell two!A2 n 3")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell two!B3 n 97")) << all;
    EXPECT_TRUE(kdtest::factsStartingWith(facts, "cell two!A4").empty()) << all;
    EXPECT_TRUE(kdtest::factsStartingWith(facts, "chart ").empty()) << all;

    scope.channel.writtenFiles.clear();
    EXPECT_EQ(exportSeqPlotToExcel(*p.plot, true, 20, 30, "none", "t", 1.0f, ""), kStatusError);
    p.plot->valuesReady = false;
    EXPECT_EQ(exportSeqPlotToExcel(*p.plot, true, 0, 11, "none", "t", 1.0f, ""), kStatusError);
    EXPECT_TRUE(scope.channel.writtenFiles.empty());
}

// The sequence's "Export to Excel" (also a raw plot's, handed to it): a report
// sheet named after the sequence with its name in A1 and its comment in B3, and
// each plot holding values as a worksheet of its own whose chart is pasted
// into the report from C8 on; every sheet in one workbook.
TEST(SeqPlotExcel, TheSequenceReportHasAChartPerPlotFromC8On)
{
    if (!kdtest::workbookReaderPresent())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    kdtest::FakeDesktop desktop(true);
    WorkbookScope scope;
    ExcelPlot p;
    p.seq->dataIdString("exp7", false);
    p.seq->setComment("bath 2 mM Ca");
    auto* second = dynamic_cast<RawPlotCommon*>(p.seq->raw2Plot.get());
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->allocateValues(false), 0);
    for (int f = 0; f < 11; ++f) {
        second->setStoredValue(0, f, 0, 7);
        second->setStoredValue(1, f, 0, 8);
    }
    second->valuesReady = true;
    messageT m;
    m.code = msgExportToExcel;
    EXPECT_EQ(p.plot->message(&m), 0);
    ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
    const std::vector<std::string> facts = kdtest::workbookFacts(scope.channel.writtenFiles.front());
    const std::string all = kdtest::joinedFacts(facts);
    const std::string one = "exp7 " + p.plot->name, two = "exp7 " + second->name;
    EXPECT_EQ(kdtest::factsStartingWith(facts, "sheet "), (std::vector<std::string>{"sheet exp7", "sheet " + one, "sheet " + two}))
        << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell exp7!A1 s exp7")) << all;
    bool comment = false;
    for (const std::string& f : kdtest::factsStartingWith(facts, "cell exp7!"))
        comment = comment || f.find("bath 2 mM Ca") != std::string::npos;
    EXPECT_TRUE(comment) << all;
    // A window-less sequence has no picture: nothing is pasted at A5.
    EXPECT_TRUE(kdtest::factsStartingWith(facts, "cell exp7!A5").empty()) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell " + one + "!A1 s " + one + "_lapse")) << all;
    const std::vector<std::string> charts = kdtest::factsStartingWith(facts, "chart exp7 lineMarker ");
    ASSERT_EQ(charts.size(), 2u) << all;
    EXPECT_NE(charts[0].find("name=" + one + " title= x=sec y=F1 cell=2,7 at=96,105 size=300x200"), std::string::npos)
        << all;
    EXPECT_NE(charts[1].find("name=" + two + " title= x=sec y=F2 cell=2,19 at=96,285 size=300x200"), std::string::npos)
        << all;
    EXPECT_EQ(kdtest::factsStartingWith(facts, "chart " + one + " ").size(), 1u) << all;
}
