#include "bridges/excel.h"

#include <cmath>

#include "foundation/cstring.h"
#include "foundation/stringf.h"
#include "platform/host.h"
#include "platform/status.h"

namespace excel {

namespace {

Channel*& current()
{
    static Channel* c = nullptr;
    return c;
}

// The controls alive now: the export has ended when the last one goes.
int& livingControls()
{
    static int n = 0;
    return n;
}

kv::host::Pasteboard* generalPasteboard()
{
    kv::host::Host* h = kv::host::host();
    return h ? h->generalPasteboard() : nullptr;
}

// A range without its quotation marks.
std::string bareRange(const std::string& range)
{
    if (range.size() >= 2 && range.front() == '"' && range.back() == '"')
        return range.substr(1, range.size() - 2);
    return range;
}

std::string colorText(const std::array<std::int32_t, 3>& c)
{
    return stringf("{%d,%d,%d}", int(c[0]), int(c[1]), int(c[2]));
}

bool colorSet(const std::array<std::int32_t, 3>& c)
{
    return c[0] >= 0 && c[1] >= 0 && c[2] >= 0;
}

std::string fontLines(const std::string& name, std::int32_t size, bool bold)
{
    std::string lines;
    if (!name.empty())
        lines += stringf("set name to \"%@\"\n", name);
    if (size > 0)
        lines += stringf("set font size to %d\n", int(size));
    lines += stringf("set bold to %s\n", bold ? "true" : "false");
    return lines;
}

}  // namespace

Channel* channel()
{
    return current();
}

void setChannel(Channel* c)
{
    current() = c;
}

int RecordingChannel::runScript(const std::string& script)
{
    scripts.push_back(script);
    return 0;
}

int RecordingChannel::paste(const std::string& application, const std::string& sheetName, const std::string& range)
{
    kv::host::Pasteboard* pb = generalPasteboard();
    std::string record = application + "|" + sheetName + "|" + (pb ? pb->text() : std::string());
    if (!range.empty())
        record += "|" + range;
    pastes.push_back(record);
    return 0;
}

std::string tellApplication(const std::string& application, const std::string& script)
{
    return stringf("tell application \"%@\"\n%@\rend tell", application, script);
}

std::string tellBlock(const std::string& target, const std::string& inner)
{
    return inner.empty() ? std::string() : stringf("tell %@\n%@\nend tell\n", target, inner);
}

ExcelControl::ExcelControl(std::string application) : applicationName(std::move(application))
{
    ++livingControls();
}

ExcelControl::~ExcelControl()
{
    if (--livingControls() == 0)
        if (Channel* c = channel())
            c->exportEnded();
}

int ExcelControl::run(const std::string& script) const
{
    Channel* c = channel();
    return c ? c->runScript(tellApplication(applicationName, script)) : kStatusNotSupported;
}

int ExcelControl::paste(const std::string& range, bool /*transpose*/) const
{
    // The paste goes straight to the workbook: the script forms by which each
    // Excel version pastes (and so the version query) belong to that Excel.
    Channel* c = channel();
    return c ? c->paste(applicationName, sheetName, bareRange(range)) : kStatusNotSupported;
}

void ExcelControl::setSheetName(const std::string& name)
{
    sanitizeSheetName(sheetName, name);
}

std::string ExcelControl::sheetReference() const
{
    return sheetName.empty() ? std::string("active sheet") : stringf("sheet \"%@\"", sheetName);
}

int putTextOnPasteboard(const std::string& text)
{
    kv::host::Pasteboard* pb = generalPasteboard();
    if (!pb)
        return kStatusNotSupported;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
    return 0;
}

int pasteToNewExcelWorkbook(const std::string& text)
{
    if (!text.empty())
        putTextOnPasteboard(text);
    const ExcelControl control;
    const int st = control.run(newSheetScript(true, std::string()));
    return st != 0 ? st : control.paste();
}

std::string newSheetScript(bool newWorkbook, const std::string& sheetName)
{
    const std::string named =
        sheetName.empty() ? std::string() : stringf("set name of active sheet to \"%@\"\n", sheetName);
    const char* normalView = "set view of active window to normal view\n";
    return newWorkbook ? stringf("make new workbook\n%@%s", named, normalView)
                       : stringf("make new worksheet at %sactive workbook\n%@%s", "end of ", named, normalView);
}

std::string excelColumnName(std::int64_t n)
{
    if (n < 2)
        return "A";
    std::string letters;
    std::int64_t previous = 0;
    do {
        previous = n - 1;
        letters.insert(letters.begin(), char('A' + previous % 26));
        n = previous / 26;
    } while (previous > 25);
    return letters;
}

std::string quotedRange(std::int64_t firstColumn, std::int64_t firstRow, std::int64_t lastColumn, std::int64_t lastRow)
{
    std::string r = stringf("%s%s%d", "\"", excelColumnName(firstColumn).c_str(), int(firstRow));
    if (lastColumn != firstColumn || lastRow != firstRow)
        r += stringf(":%@%d", excelColumnName(lastColumn), int(lastRow));
    return r + "\"";
}

int pasteColumnToExcel(const ExcelControl& control, const std::vector<double>& values, const std::string& header,
                       std::int64_t firstColumn, std::int64_t firstRow, bool vertical)
{
    const std::string separator = vertical ? "\n" : "\t";
    std::string text;
    if (!header.empty())
        text += header + separator;
    for (double v : values)
        text += std::isfinite(v) ? stringf("%f%@", v, separator) : separator;
    if (const int st = putTextOnPasteboard(text); st != 0)
        return st;
    const std::int64_t span = std::int64_t(values.size()) + (header.empty() ? 0 : 1);
    const std::int64_t last = std::max<std::int64_t>(span, 1) - 1;
    const std::string range = vertical ? quotedRange(firstColumn, firstRow, firstColumn, firstRow + last)
                                       : quotedRange(firstColumn, firstRow, firstColumn + last, firstRow);
    return control.paste(range, false);
}

const char* const excelMarkerStyleNames[12] = {"automatic", "circle", "dash", "diamond", "dot",      "none",
                                               "picture",   "plus",   "square", "star",  "triangle", "x"};

void initExcelTitleSpec(ExcelTitleSpec& t, const char* fontName, std::int32_t fontSize)
{
    t = ExcelTitleSpec{};
    t.fontName = fontName;
    t.fontSize = fontSize;
}

void initExcelAxisSpec(ExcelAxisSpec& a, const char* axisType)
{
    a = ExcelAxisSpec{};
    a.axisType = axisType;
    initExcelTitleSpec(a.title, "Helvetica", 0);
    a.minimumScale = a.maximumScale = std::nan("");
}

void initExcelChartSpec(ExcelChartSpec& c)
{
    c = ExcelChartSpec{};
    c.name = "a chart";
    c.chartType = "xy scatter lines";
    initExcelTitleSpec(c.title, "Helvetica", 12);
    initExcelAxisSpec(c.xAxis, "category");
    initExcelAxisSpec(c.yAxis, "value");
    c.legendFontName = "Helvetica";
    c.legendFontSize = 10;
    c.left = c.top = 100;
    c.width = 400;
    c.height = 300;
}

void initExcelSeriesSpec(ExcelSeriesSpec& s)
{
    s = ExcelSeriesSpec{};
}

std::string excelTitleScript(const ExcelTitleSpec& t, const char* word)
{
    if (t.caption.empty())
        return std::string();
    const std::string font = tellBlock("font object", fontLines(t.fontName, t.fontSize, t.bold));
    const std::string title =
        tellBlock(stringf("its %s title", word), stringf("set caption to \"%@\"\n%@", t.caption, font));
    return "set has title to true\n" + title;
}

std::string excelAxisScript(const ExcelAxisSpec& a)
{
    if (a.axisType.empty())
        return std::string();
    std::string lines = excelTitleScript(a.title, "axis");
    if (std::isfinite(a.minimumScale))
        lines += stringf("set minimum scale to %f\n", a.minimumScale);
    if (std::isfinite(a.maximumScale))
        lines += stringf("set maximum scale to %f\n", a.maximumScale);
    return tellBlock(stringf("get axis axis type %s axis which axis primary axis", a.axisType.c_str()), lines);
}

std::string excelChartSettingsScript(const ExcelChartSpec& c)
{
    std::string s = stringf("set chart type to %@\n", c.chartType);
    s += excelTitleScript(c.title, "chart");
    s += excelAxisScript(c.xAxis);
    s += excelAxisScript(c.yAxis);
    const std::string border = tellBlock("its border", "set color to {0, 0, 255}");
    const std::string fill = tellBlock("its chart fill format object", "set visible to true");
    s += tellBlock("plot area object", border + fill);
    if (c.hasLegend)
        s += tellBlock("legend object",
                       stringf("set its position to legend position right\n%@%@%@", border, fill,
                               tellBlock("font object", fontLines(c.legendFontName, c.legendFontSize, c.legendBold))));
    else
        s += "set has legend to false\n";
    return s;
}

std::string excelChartObjectScript(const ExcelChartSpec& c)
{
    const std::string name = c.name.empty() ? std::string() : stringf(",name:\"%@\"", c.name);
    std::string s = stringf(
        "set chartObj to make new chart object at end with properties {left position:%d,top:%d,width:%d,height:%d%@}\n",
        int(c.left), int(c.top), int(c.width), int(c.height), name);
    return s + tellBlock("chart of chartObj", excelChartSettingsScript(c));
}

std::string excelSeriesScript(const ExcelSeriesSpec& s)
{
    std::string lines;
    if (!s.xValues.empty())
        lines += stringf("set xvalues to %@\n", s.xValues);
    if (!s.name.empty())
        lines += stringf("set name to \"%@\"\n", s.name);
    if (!s.chartType.empty())
        lines += stringf("set chart type to %s\n", s.chartType.c_str());
    if (colorSet(s.markerForeground))
        lines += stringf("set marker foreground color to %@\n", colorText(s.markerForeground));
    if (colorSet(s.markerBackground))
        lines += stringf("set marker background color to %@\n", colorText(s.markerBackground));
    if (s.markerStyle >= 0 && s.markerStyle < 12)
        lines += stringf("set marker style to marker style %s\n", excelMarkerStyleNames[s.markerStyle]);
    std::string line;
    if (s.lineWeight > 0)
        line += stringf("set weight to %.1f\n", s.lineWeight);
    if (colorSet(s.lineColor))
        line += stringf("set fore color to %@\n", colorText(s.lineColor));
    lines += tellBlock("its chart format", tellBlock("its line format", line));
    return lines;
}

int addExcelSeries(const ExcelControl& control, const ExcelSeriesSpec& series, const ExcelChartSpec& chart)
{
    std::string lines;
    if (!series.values.empty())
        lines = stringf("set seriesObj to make new series at end with properties {series values: %@}\n%@",
                        series.values, tellBlock("seriesObj", excelSeriesScript(series)));
    const std::string reference =
        chart.name.empty() ? std::string("active chart") : stringf("chart object \"%@\"", chart.name);
    return control.run(tellBlock(control.sheetReference(), tellBlock("chart of " + reference, lines)));
}

}  // namespace excel
