// "to Excel" of a time-course plot: a workbook of 10,000 frames of eight ROIs
// (a time column and one column per ROI) with an XY scatter chart of one
// series per ROI, written by the program's workbook writer, against the same
// cells and chart written straight through libxlsxwriter.
#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "bench/benchMain.h"
#include "bridges/excel.h"
#include "bridges/excelWorkbook.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 10000, kRois = 8;

double value(int frame, int roi)
{
    return 100 + 20 * std::sin(frame * 0.01 + roi) + roi;
}

excel::Workbook timeCourseBook()
{
    excel::Workbook book;
    auto sheet = std::make_unique<excel::Sheet>();
    sheet->name = "time course";
    sheet->cells[{0, 0}] = excel::cellOfText("t_lapse");
    for (int k = 0; k < kRois; ++k)
        sheet->cells[{0, k + 1}] = excel::cellOfText("roi " + std::to_string(k + 1));
    for (int f = 0; f < kFrames; ++f) {
        sheet->cells[{f + 1, 0}] = {true, f * 0.5, {}};
        for (int k = 0; k < kRois; ++k)
            sheet->cells[{f + 1, k + 1}] = {true, value(f, k), {}};
    }
    auto chart = std::make_unique<excel::Chart>();
    excel::initExcelChartSpec(chart->spec);
    chart->spec.name = "time course plot";
    chart->spec.chartType = "xy scatter lines no markers";
    chart->spec.width = 400;
    chart->spec.height = 300;
    chart->dataSheet = sheet->name;
    for (int k = 0; k < kRois; ++k) {
        excel::ExcelSeriesSpec s;
        excel::initExcelSeriesSpec(s);
        s.name = std::to_string(k + 1);
        s.chartType = chart->spec.chartType;
        s.xValues = excel::quotedRange(1, 2, 1, kFrames + 1);
        s.values = excel::quotedRange(k + 2, 2, k + 2, kFrames + 1);
        chart->series.push_back(s);
    }
    sheet->charts.push_back(std::move(chart));
    book.sheets.push_back(std::move(sheet));
    return book;
}

void BM_WriteTimeCourseWorkbook(benchmark::State& state)
{
    const excel::Workbook book = timeCourseBook();
    const std::string path = benchTempFile("time_course.xlsx");
    for (auto _ : state) {
        if (excel::writeWorkbook(book, path) != 0)
            state.SkipWithError("the workbook was not written");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteTimeCourseWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same cells and chart through libxlsxwriter alone.
void BM_BareLibxlsxwriter(benchmark::State& state)
{
    const std::string path = benchTempFile("bare.xlsx");
    for (auto _ : state) {
        lxw_workbook* wb = workbook_new(path.c_str());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "time course");
        worksheet_write_string(ws, 0, 0, "t_lapse", nullptr);
        for (int k = 0; k < kRois; ++k)
            worksheet_write_string(ws, 0, lxw_col_t(k + 1), ("roi " + std::to_string(k + 1)).c_str(), nullptr);
        for (int f = 0; f < kFrames; ++f) {
            worksheet_write_number(ws, lxw_row_t(f + 1), 0, f * 0.5, nullptr);
            for (int k = 0; k < kRois; ++k)
                worksheet_write_number(ws, lxw_row_t(f + 1), lxw_col_t(k + 1), value(f, k), nullptr);
        }
        lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_SCATTER_STRAIGHT);
        for (int k = 0; k < kRois; ++k) {
            lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_categories(s, "time course", 1, 0, kFrames, 0);
            chart_series_set_values(s, "time course", 1, lxw_col_t(k + 1), kFrames, lxw_col_t(k + 1));
        }
        worksheet_insert_chart(ws, 1, 10, chart);
        if (workbook_close(wb) != LXW_NO_ERROR)
            state.SkipWithError("the workbook was not written");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareLibxlsxwriter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_WriteTimeCourseWorkbook vs BM_BareLibxlsxwriter (10,000 frames x 8 ROIs and a chart "
                         "of 8 series; a reference of scale, no target)");
}
