#pragma once
// The time-course plots of a sequence in Excel: a plot as a worksheet (the
// time column, a column per ROI or the mean and standard deviation) with an XY
// scatter chart of one series per column, and a whole sequence as a report
// sheet (its name, a picture of it, its comment and a chart per plot).
#include <cstdint>
#include <string>

class SeqImage;
class SeqPlotBase;

// The plot's frames first .. endFrame - 1 (those within the sequence and not
// left out) to a new workbook or a new worksheet of the active one, named
// name; with an x-column name the time column and a chart of the given size
// (points; 0 or less keeps 400 x 300) come first. With copyChart the chart is
// copied for pasting elsewhere. 256 without values or usable frames, else the
// status of the last step taken.
int exportSeqPlotToExcel(SeqPlotBase& plot, bool newWorkbook, std::int64_t firstFrame, std::int64_t endFrame,
                         const std::string& name, const std::string& xColumnName, float lineWeight,
                         const std::string& yAxisTitle, bool includeLastRoi = true, std::int32_t chartWidth = 0,
                         std::int32_t chartHeight = 0, bool copyChart = false);
// The sequence's report sheet with a chart for each plot that holds values;
// the status of the last plot exported (or of the first pastes).
int exportSeqImageToExcel(SeqImage& seq);
// Makes both the exports of "Export to Excel": a plot's (its frames, its name,
// the time column after it, line weight 1) and a sequence's (its report).
void installSeqPlotExcel();
