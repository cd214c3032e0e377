#include "seqplot/SeqPlotExcel.h"

#include <cmath>
#include <vector>

#include "bridges/excel.h"
#include "element/timeUnitTable.h"
#include "foundation/cstring.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "platform/host.h"
#include "platform/status.h"
#include "image/document/ImageCommands.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlots.h"

namespace {

// The colour of ROI r as the chart takes it: the high bytes of its 16-bit
// components; (240, 0, 0) for a ROI the sequence has no colour for.
std::array<std::int32_t, 3> roiChartColor(const SeqImage& seq, std::int64_t r)
{
    if (r >= 0 && r < seq.roiColors.count()) {
        const RGBColor& c = *seq.roiColors.at(r);
        return {std::int32_t(c.red >> 8), std::int32_t(c.green >> 8), std::int32_t(c.blue >> 8)};
    }
    return {240, 0, 0};
}

}  // namespace

int exportSeqPlotToExcel(SeqPlotBase& plot, bool newWorkbook, std::int64_t firstFrame, std::int64_t endFrame,
                         const std::string& name, const std::string& xColumnName, float lineWeight,
                         const std::string& yAxisTitle, bool includeLastRoi, std::int32_t chartWidth,
                         std::int32_t chartHeight, bool copyChart)
{
    SeqImage& seq = plot.sequence();
    if (seq.timeCoursesPending && !seq.hasNoData())
        seq.calcRoiTimeCourses();
    std::vector<std::int64_t> frames;
    for (std::int64_t f = std::max<std::int64_t>(firstFrame, 0); f < endFrame && f < seq.frameCount(); ++f)
        if (!plot.isNoShow(f))
            frames.push_back(f);
    if (frames.empty() || !plot.hasValues() || !plot.valuesReady)
        return kStatusError;
    const std::int64_t count = std::int64_t(frames.size());

    excel::ExcelControl control;
    control.setSheetName(name);
    int st = control.run(excel::newSheetScript(newWorkbook, control.sheetName));

    excel::ExcelChartSpec chart;
    excel::ExcelSeriesSpec series;
    excel::initExcelChartSpec(chart);
    excel::initExcelSeriesSpec(series);
    bool charted = false;
    if (st == 0 && !xColumnName.empty()) {
        const timeUnitTable::Unit* unit = timeUnitTable::at(seq.plotTimeUnit);
        const double perSecond = unit ? unit->perSecond : 1.0;
        chart.name = name;
        chart.chartType = "xy scatter lines no markers";
        chart.xAxis.title.caption = unit ? unit->names[1] : "";
        const vec2<double> t = plot.timeRange();
        chart.xAxis.minimumScale = t.x * perSecond;
        chart.xAxis.maximumScale = t.y * perSecond;
        chart.yAxis.title.caption = yAxisTitle;
        const vec2<double> v = plot.displayedYRange();
        chart.yAxis.minimumScale = v.x;
        chart.yAxis.maximumScale = v.y;
        if (chartWidth > 0)
            chart.width = chartWidth;
        if (chartHeight > 0)
            chart.height = chartHeight;
        series.xValues = excel::quotedRange(1, 2, 1, count + 1);
        series.chartType = "xy scatter lines no markers";
        series.lineWeight = lineWeight;
        series.markerStyle = 5;  // "none"
        std::vector<double> times;
        for (std::int64_t f : frames)
            times.push_back(seq.timeOfFrame(f) * 0.001 * perSecond);
        st = excel::pasteColumnToExcel(control, times, xColumnName, 1, 1, true);
        if (st == 0)
            st = control.run(excel::tellBlock(control.sheetReference(), excel::excelChartObjectScript(chart)));
        charted = st == 0;
    }

    std::int64_t column = charted ? 2 : 1;
    const SeqImage::PlotDisplay& shown = plot.display();
    if (st == 0 && !shown.hideEachPlot) {
        const std::int64_t rois = std::max<std::int64_t>(0, plot.roiCount() - (includeLastRoi ? 0 : 1));
        std::string table;
        for (std::int64_t r = 0; r < rois; ++r)
            table += stringf("roi %d\t", int(r + 1));
        table += "\n";
        for (std::int64_t f : frames) {
            for (std::int64_t r = 0; r < rois; ++r)
                table += stringf("%f\t", double(plot.calcPlotValues(r, f, 0)));
            table += "\n";
        }
        st = excel::putTextOnPasteboard(table);
        if (st == 0)
            st = control.paste(excel::quotedRange(column, 1, column + std::max<std::int64_t>(rois, 1) - 1, count + 1));
        if (st == 0 && rois > 0 && !xColumnName.empty())
            for (std::int64_t r = 0; r < rois && st == 0; ++r) {
                series.name = stringf("%d", int(r + 1));
                series.values = excel::quotedRange(column + r, 2, column + r, count + 1);
                const auto c = roiChartColor(seq, r);
                series.markerForeground = series.markerBackground = series.lineColor = c;
                st = excel::addExcelSeries(control, series, chart);
            }
        column += rois;
    }
    if (st == 0 && shown.showMean) {
        std::vector<double> means, deviations;
        for (std::int64_t f : frames) {
            const auto [m, sd] = plot.roiMeanAndDeviation(f, 0);
            means.push_back(m);
            deviations.push_back(sd);
        }
        st = excel::pasteColumnToExcel(control, means, name + " mean", column, 1, true);
        if (st == 0 && !xColumnName.empty()) {
            series.name = name + " mean";
            series.values = excel::quotedRange(column, 2, column, count + 1);
            series.markerForeground = series.markerBackground = {0, 0, 0};
            st = excel::addExcelSeries(control, series, chart);
        }
        ++column;
        if (st == 0 && shown.showStdev)
            st = excel::pasteColumnToExcel(control, deviations, name + " std", column, 1, true);
    }
    if (st == 0 && copyChart) {
        control.run(excel::tellBlock(control.sheetReference(), stringf("copy object chart object \"%@\"\n", chart.name)));
        st = 0;
    }
    return st;
}

int exportSeqImageToExcel(SeqImage& seq)
{
    excel::ExcelControl control;
    std::string report = utf8Prefix(seq.dataId(), 11);
    if (report.empty())
        report = seq.title;
    control.setSheetName(report);

    // The plots in the report's order: raw 1 and 2, ratio, ratio of 2, raw 3,
    // ratio of 3, raw 4, ratio of 4, ratio of 3 and 4 (index among the
    // sequence's plots, channel number, whether a ratio, the ratio label).
    struct Entry {
        int plot, number;
        bool ratio;
        const char* label;
    };
    static const Entry entries[] = {{0, 1, false, nullptr}, {1, 2, false, nullptr}, {4, -1, true, nullptr},
                                    {5, 2, true, nullptr},  {2, 3, false, nullptr}, {6, 3, true, "[F/Fbase]"},
                                    {3, 4, false, nullptr}, {7, 4, true, "[F/Fbase]"}, {8, -1, true, "F3/F4"}};
    auto plotOf = [&](const Entry& e) {
        auto* p = dynamic_cast<SeqPlotBase*>(seq.timeCoursePlot(e.plot));
        return p && p->hasValues() && p->valuesReady ? p : nullptr;
    };
    const bool anyPlot = plotOf(entries[0]) || plotOf(entries[1]) || plotOf(entries[2]);

    control.run(excel::newSheetScript(true, control.sheetName));
    int st = excel::putTextOnPasteboard(report);
    if (st == 0)
        st = control.paste("\"A1\"");
    if (st == 0) {
        // The picture alone: what the copy does not replace is not pasted again.
        if (kv::host::Host* h = kv::host::host())
            if (kv::host::Pasteboard* pb = h->generalPasteboard())
                pb->clear();
        messageT copy;
        copy.code = msgCopy;
        seq.message(&copy);
        st = control.paste("\"A5\"");
    }
    const std::string comment = seq.commentText();
    if (st == 0 && !comment.empty()) {
        st = excel::putTextOnPasteboard(comment);
        if (st == 0)
            st = control.paste("\"B3\"");
    }
    if (st == 0 && anyPlot) {
        std::int64_t row = 8;
        for (const Entry& e : entries) {
            SeqPlotBase* plot = plotOf(e);
            if (!plot)
                continue;
            const std::string name = stringf("%@ %@", report, plot->name);
            std::string yTitle;
            if (!e.ratio) {
                yTitle = stringf("F%d", e.number);
            } else {
                const bool calcium =
                    BioImage::isCalciumDisplay ? BioImage::isCalciumDisplay(seq) : seq.ratioParams.isCalciumDisplay();
                const std::string ratioName = e.label   ? e.label
                                              : calcium ? "ratio:[Ca]"
                                                        : BioImage::RatioBase::ratioModeName(seq.ratioParams.ratioMode);
                const std::string sign = !e.label && seq.ratioParams.minusDisp ? "-" : "";
                const std::string unitText = plot->yUnitText().nsString();
                yTitle = stringf("ratio F%d [%@%@%@]", e.number, sign, ratioName,
                                 unitText.empty() ? std::string() : "[" + unitText + "]");
            }
            std::int64_t first = 0, end = 0;
            if (!e.ratio) {
                end = plot->frameIndexRange().second + 1;
            } else {
                first = seq.auxFrameCount();
                end = seq.frameCount() - seq.trailingFrameCount();
            }
            const bool includeLast = !(e.ratio && seq.lastRoiIsBackground());
            st = exportSeqPlotToExcel(*plot, false, first, end, name, name + "_lapse", 0.1f, yTitle, includeLast, 300,
                                      200, true);
            if (st == 0)
                st = control.run(excel::tellBlock(control.sheetReference(),
                                                  "paste worksheet destination range " +
                                                      excel::quotedRange(3, row, 3, row)));
            row += 12;
        }
    }
    control.run(stringf("select %@", control.sheetReference()));
    return st;
}

void installSeqPlotExcel()
{
    TriPlotTemplate::excelExport = [](TriPlotTemplate& plot) {
        const auto [first, last] = plot.frameIndexRange();
        return exportSeqPlotToExcel(plot, true, first, last + 1, plot.name, plot.name + "_lapse", 1.0f, std::string());
    };
    setImageCommandAction(msgExportToExcel, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? exportSeqImageToExcel(*seq) : int(kStatusNotSupported);
    });
}
