#pragma once
// Microsoft Excel as the program drives it: scripts tell the application to
// make workbooks, sheets, charts and series, and the general pasteboard is
// pasted into a sheet at a range or the selection. Where the scripts and the
// pastes go is a channel: the program installs the workbook writer
// (excelWorkbook.h), which carries them out as an Office Open XML workbook
// handed to the desktop's spreadsheet program; without a channel every script
// and paste answers 270 ("This feature is not supported!").
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace excel {

// Where Excel scripts and pastes go.
class Channel {
public:
    virtual ~Channel() = default;
    // Runs a script text addressed to the application; 0 or a status.
    virtual int runScript(const std::string& script) = 0;
    // Pastes the general pasteboard into the sheet of that name (the active
    // one when empty) at the cell range ("A1:B3", or one cell: the block
    // starts there; the selection when empty); 0 or a status.
    virtual int paste(const std::string& application, const std::string& sheetName, const std::string& range) = 0;
    // Every control of an export has ended: what the scripts made is shown.
    virtual void exportEnded() {}
};

// A channel that reaches no Excel but keeps what would have gone to it: the
// scripts, and for every paste "<application>|<sheet>|<pasteboard text>",
// followed by "|<range>" for a paste at a range.
class RecordingChannel : public Channel {
public:
    int runScript(const std::string& script) override;
    int paste(const std::string& application, const std::string& sheetName, const std::string& range) override;
    std::vector<std::string> scripts, pastes;
};

// The channel in use; none (the default) answers 270 to everything.
Channel* channel();
void setChannel(Channel* c);

// "tell application \"<application>\"\n<script>\rend tell".
std::string tellApplication(const std::string& application, const std::string& script);
// "tell <target>\n<inner>\nend tell\n"; nothing for an empty inner text.
std::string tellBlock(const std::string& target, const std::string& inner);

// An application reached through the channel, with the sheet its pastes go to.
// A control lives for one export; when the last control alive ends, the
// channel is told the export has ended.
class ExcelControl {
public:
    explicit ExcelControl(std::string application = "Microsoft Excel");
    ~ExcelControl();
    ExcelControl(const ExcelControl&) = delete;
    ExcelControl& operator=(const ExcelControl&) = delete;
    // Runs the script inside the application's tell block.
    int run(const std::string& script) const;
    // Pastes the pasteboard into the control's sheet (the active one when it
    // has none) at the quoted or bare range, or at the selection.
    int paste(const std::string& range = std::string(), bool transpose = false) const;
    // The sheet name, made safe for a sheet first (sanitizeSheetName).
    void setSheetName(const std::string& name);
    // "sheet \"<name>\"" or "active sheet".
    std::string sheetReference() const;

    std::string applicationName;
    std::string sheetName;
};

// Places a non-empty text on the general pasteboard, then has Excel make a new
// workbook in normal view and paste it there; the script's status, or the
// paste's when the script ran.
int pasteToNewExcelWorkbook(const std::string& text);

// "make new workbook\n..." (newWorkbook) or "make new worksheet at end of
// active workbook\n...", naming the active sheet when sheetName is not empty,
// then the normal view.
std::string newSheetScript(bool newWorkbook, const std::string& sheetName);

// The column letters of a column number from 1: 1 A, 26 Z, 27 AA, 703 AAA.
std::string excelColumnName(std::int64_t column);
// A cell range between quotation marks: "\"A2\"" for one cell, "\"A2:A11\"" for a block.
std::string quotedRange(std::int64_t firstColumn, std::int64_t firstRow, std::int64_t lastColumn,
                        std::int64_t lastRow);

// Puts the values (six decimals each; NaN and infinite values left empty),
// after a non-empty header, on the pasteboard as one column (vertical) or row
// and pastes them at the first cell; the paste's status.
int pasteColumnToExcel(const ExcelControl& control, const std::vector<double>& values, const std::string& header,
                       std::int64_t firstColumn, std::int64_t firstRow, bool vertical);
// Puts the text on the general pasteboard (cleared first): 0, or 270 when
// there is no pasteboard to take it.
int putTextOnPasteboard(const std::string& text);

struct ExcelTitleSpec {
    std::string caption;  // empty: no title
    std::string fontName;
    std::int32_t fontSize = 0;  // not positive: not set
    bool bold = false;
};

struct ExcelAxisSpec {
    std::string axisType;  // "category" or "value"; empty: the axis is not touched
    ExcelTitleSpec title;
    double minimumScale = 0, maximumScale = 0;  // NaN: not set
};

struct ExcelChartSpec {
    std::string name;
    std::string chartType;
    ExcelTitleSpec title;
    ExcelAxisSpec xAxis, yAxis;
    std::string legendFontName;
    std::int32_t legendFontSize = 0;
    bool legendBold = false;
    std::int32_t left = 0, top = 0, width = 0, height = 0;  // points
    bool hasLegend = true;
};

struct ExcelSeriesSpec {
    std::string name;
    std::string values, xValues;  // quoted cell ranges
    std::array<std::int32_t, 3> markerForeground{-1, -1, -1}, markerBackground{-1, -1, -1};
    std::string chartType;
    std::int32_t markerStyle = -1;  // index into excelMarkerStyleNames
    double lineWeight = -1;
    std::array<std::int32_t, 3> lineColor{-1, -1, -1};
};

// "automatic", "circle", "dash", "diamond", "dot", "none", "picture", "plus",
// "square", "star", "triangle", "x".
extern const char* const excelMarkerStyleNames[12];

void initExcelTitleSpec(ExcelTitleSpec& t, const char* fontName, std::int32_t fontSize);
void initExcelAxisSpec(ExcelAxisSpec& a, const char* axisType);
void initExcelChartSpec(ExcelChartSpec& c);
void initExcelSeriesSpec(ExcelSeriesSpec& s);

// The script texts of charts and series: each line only for what is set.
std::string excelTitleScript(const ExcelTitleSpec& t, const char* word);
std::string excelAxisScript(const ExcelAxisSpec& a);
std::string excelChartSettingsScript(const ExcelChartSpec& c);
std::string excelChartObjectScript(const ExcelChartSpec& c);
std::string excelSeriesScript(const ExcelSeriesSpec& s);
// Adds the series to the chart that the chart settings name (the active chart for an
// empty name) on the control's sheet; the script's status.
int addExcelSeries(const ExcelControl& control, const ExcelSeriesSpec& series, const ExcelChartSpec& chart);

}  // namespace excel
