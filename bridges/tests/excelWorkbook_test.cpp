// The program's Excel: the script texts of charts and series, the workbook
// the scripts build, written as .xlsx and read back by openpyxl, and its hand
// over to the desktop's spreadsheet program (a recording xdg-open on PATH).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "bridges/excel.h"
#include "bridges/excelWorkbook.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/spreadsheetTesting.h"

namespace fs = std::filesystem;

namespace {

struct ChannelScope {
    excel::WorkbookChannel channel;
    ChannelScope() { excel::setChannel(&channel); }
    ~ChannelScope() { excel::setChannel(nullptr); }
};

} // namespace

TEST(ExcelScripts, ColumnNamesRangesAndNumbers)
{
    const std::pair<std::int64_t, const char*> columns[] = {{1, "A"},  {26, "Z"},   {27, "AA"},
                                                            {28, "AB"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [n, letters] : columns)
        EXPECT_EQ(excel::excelColumnName(n), letters) << n;
    EXPECT_EQ(excel::quotedRange(1, 2, 1, 11), "\"A2:A11\"");
    EXPECT_EQ(excel::quotedRange(3, 8, 3, 8), "\"C8\"");

    const std::pair<const char*, bool> cells[] = {{"1.5", true},   {"-2e3", true}, {"12", true},  {"0x10", false},
                                                  {"nan", false},  {"inf", false}, {"12abc", false}, {"roi 1", false},
                                                  {"1,5", false}};
    for (const auto& [text, number] : cells)
        EXPECT_EQ(excel::cellOfText(text).isNumber, number) << text;
    EXPECT_EQ(excel::cellOfText("-2e3").number, -2000);
}

TEST(ExcelScripts, ChartAndSeriesTextsSayOnlyWhatIsSet)
{
    excel::ExcelSeriesSpec s;
    excel::initExcelSeriesSpec(s);
    EXPECT_EQ(excel::excelSeriesScript(s), "");
    s.xValues = "\"A2:A11\"";
    s.name = "1";
    s.markerStyle = 5;
    s.lineWeight = 0.1;
    s.lineColor = {240, 0, 0};
    EXPECT_EQ(excel::excelSeriesScript(s),
              "set xvalues to \"A2:A11\"\nset name to \"1\"\nset marker style to marker style none\n"
              "tell its chart format\ntell its line format\nset weight to 0.1\nset fore color to {240,0,0}\n\nend "
              "tell\n\nend tell\n");
    excel::ExcelAxisSpec a;
    excel::initExcelAxisSpec(a, "value");
    EXPECT_EQ(excel::excelAxisScript(a), "");
    a.title.caption = "F1";
    a.minimumScale = 0;
    EXPECT_EQ(excel::excelAxisScript(a),
              "tell get axis axis type value axis which axis primary axis\nset has title to true\ntell its axis "
              "title\nset caption to \"F1\"\ntell font object\nset name to \"Helvetica\"\nset bold to false\n\nend "
              "tell\n\nend tell\nset minimum scale to 0.000000\n\nend tell\n");
}

// A worksheet with a time column and two ROI columns, its chart made and its
// series added by the scripts the plot export sends: the file holds the
// cells as numbers, one scatter series per column with its colour and
// weight, the titles, the axis ranges and the chart's place and size.
TEST(ExcelWorkbook, ScriptsMakeTheSheetsChartsAndSeriesOfTheFile)
{
    if (!kdtest::workbookReaderPresent())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    kdtest::FakeDesktop desktop(true);
    ChannelScope scope;
    {
        excel::ExcelControl control;
        control.setSheetName("cells: [1]");
        EXPECT_EQ(control.sheetName, "cells_ _1_");
        ASSERT_EQ(control.run(excel::newSheetScript(true, control.sheetName)), 0);
        excel::Sheet& sheet = *scope.channel.books.back()->sheets.front();
        sheet.cells[{0, 0}] = excel::cellOfText("t_lapse");
        sheet.cells[{0, 1}] = excel::cellOfText("roi 1");
        sheet.cells[{0, 2}] = excel::cellOfText("roi 2");
        for (int r = 1; r <= 10; ++r) {
            sheet.cells[{r, 0}] = excel::cellOfText(std::to_string(r * 0.5));
            sheet.cells[{r, 1}] = excel::cellOfText(std::to_string(r));
            sheet.cells[{r, 2}] = excel::cellOfText(std::to_string(100 - r));
        }
        excel::ExcelChartSpec chart;
        excel::initExcelChartSpec(chart);
        chart.name = "cells plot";
        chart.chartType = "xy scatter lines no markers";
        chart.xAxis.title.caption = "sec";
        chart.xAxis.minimumScale = 0;
        chart.xAxis.maximumScale = 5;
        chart.yAxis.title.caption = "F1";
        chart.width = 300;
        chart.height = 200;
        ASSERT_EQ(control.run(excel::tellBlock(control.sheetReference(), excel::excelChartObjectScript(chart))), 0);
        excel::ExcelSeriesSpec s;
        excel::initExcelSeriesSpec(s);
        s.xValues = excel::quotedRange(1, 2, 1, 11);
        s.chartType = "xy scatter lines no markers";
        s.lineWeight = 1.5;
        s.markerStyle = 5;
        const std::array<std::int32_t, 3> colors[] = {{240, 0, 0}, {0, 0, 255}};
        for (int k = 0; k < 2; ++k) {
            s.name = std::to_string(k + 1);
            s.values = excel::quotedRange(2 + k, 2, 2 + k, 11);
            s.lineColor = s.markerForeground = s.markerBackground = colors[k];
            ASSERT_EQ(excel::addExcelSeries(control, s, chart), 0);
        }
        // A second sheet of the same workbook gets a copy of the chart at C8.
        ASSERT_EQ(control.run(excel::tellBlock(control.sheetReference(), "copy object chart object \"cells plot\"\n")), 0);
        ASSERT_EQ(control.run(excel::newSheetScript(false, "report")), 0);
        ASSERT_EQ(control.run(excel::tellBlock("sheet \"report\"", "paste worksheet destination range \"C8\"")), 0);
        // What this Excel cannot carry out is refused, not passed over.
        EXPECT_NE(control.run("make new pivot table"), 0);
    }
    ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
    const std::string file = scope.channel.writtenFiles.front();
    EXPECT_EQ(fs::path(file).filename(), "cells_ _1_.xlsx");
    const std::vector<std::string> opened = desktop.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().rfind("file://", 0), 0u);
    EXPECT_NE(opened.front().find("cells_%20_1_.xlsx"), std::string::npos) << opened.front();

    const std::vector<std::string> facts = kdtest::workbookFacts(file);
    const std::string all = kdtest::joinedFacts(facts);
    EXPECT_TRUE(kdtest::hasFact(facts, "sheet cells_ _1_")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "sheet report")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell cells_ _1_!A1 s t_lapse")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell cells_ _1_!A3 n 1")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell cells_ _1_!A2 n 0.5")) << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "cell cells_ _1_!C11 n 90")) << all;
    // Left and top 100 points from A1; 300 x 200 points; no markers.
    EXPECT_TRUE(kdtest::hasFact(facts, "chart cells_ _1_ lineMarker series=2 name=cells plot title= x=sec y=F1 cell=2,6 "
                           "at=100,100 size=300x200 xrange=0..5 yrange=.. legend=r"))
        << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "series 0 name=1 x='cells_ _1_'!$A$2:$A$11 y='cells_ _1_'!$B$2:$B$11 marker=none "
                           "weight=1.5 color=F00000"))
        << all;
    EXPECT_TRUE(kdtest::hasFact(facts, "series 1 name=2 x='cells_ _1_'!$A$2:$A$11 y='cells_ _1_'!$C$2:$C$11 marker=none "
                           "weight=1.5 color=0000FF"))
        << all;
    // The copy on the report sheet still shows the data sheet's columns.
    bool copy = false;
    for (const std::string& f : facts)
        copy = copy || (f.rfind("chart report lineMarker series=2 name=cells plot", 0) == 0 &&
                        f.find("cell=2,7 at=96,105 size=300x200") != std::string::npos);
    EXPECT_TRUE(copy) << all;
}

// Without a program for .xlsx files the workbook is written all the same,
// under a name of its own beside an earlier one, and nothing is opened.
TEST(ExcelWorkbook, WithoutASpreadsheetProgramTheWorkbookIsOnlyWritten)
{
    if (!kdtest::workbookReaderPresent())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    kdtest::FakeDesktop desktop(false);
    ChannelScope scope;
    std::vector<std::string> files;
    for (int k = 0; k < 2; ++k) {
        {
            excel::ExcelControl control;
            ASSERT_EQ(control.run(excel::newSheetScript(true, "same")), 0);
        }
        ASSERT_EQ(scope.channel.writtenFiles.size(), 1u);
        files.push_back(scope.channel.writtenFiles.front());
    }
    EXPECT_EQ(fs::path(files[0]).filename(), "same.xlsx");
    EXPECT_EQ(fs::path(files[1]).filename(), "same 2.xlsx");
    EXPECT_EQ(fs::path(files[0]).parent_path(), excel::workbookFolder());
    for (const std::string& f : files)
        EXPECT_TRUE(kdtest::hasFact(kdtest::workbookFacts(f), "sheet same")) << f;
    ::usleep(100000);
    EXPECT_FALSE(fs::exists(desktop.record));
}
