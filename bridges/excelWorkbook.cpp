#include "bridges/excelWorkbook.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xlsxwriter.h>

#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "foundation/stringf.h"
#include "platform/host.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"
#include "platform/urlOpener.h"

namespace fs = std::filesystem;

namespace excel {

namespace {

// ---- text helpers

std::string trimmed(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

bool startsWith(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

// The text between the first pair of quotation marks after from; none without one.
std::optional<std::string> quotedText(const std::string& s, std::size_t from = 0)
{
    const std::size_t a = s.find('"', from);
    if (a == std::string::npos)
        return std::nullopt;
    const std::size_t b = s.find('"', a + 1);
    if (b == std::string::npos)
        return std::nullopt;
    return s.substr(a + 1, b - a - 1);
}

// "{r, g, b}" as three components; none unless all three read.
std::optional<std::array<std::int32_t, 3>> colorOf(const std::string& s)
{
    std::array<std::int32_t, 3> c{};
    if (std::sscanf(s.c_str(), " {%d ,%d ,%d }", &c[0], &c[1], &c[2]) != 3)
        return std::nullopt;
    for (std::int32_t& k : c)
        k = std::clamp(k, 0, 255);
    return c;
}

std::optional<double> numberOf(const std::string& s)
{
    const std::string t = trimmed(s);
    double v = 0;
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, v, std::chars_format::general);
    if (t.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The entries of a property record "{key:value, key:\"text\"}".
std::map<std::string, std::string> propertiesOf(const std::string& s)
{
    std::map<std::string, std::string> out;
    const std::size_t open = s.find('{'), close = s.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return out;
    const std::string body = s.substr(open + 1, close - open - 1);
    std::vector<std::string> items;
    std::string item;
    bool inText = false;
    for (char c : body) {
        if (c == '"')
            inText = !inText;
        if (c == ',' && !inText) {
            items.push_back(item);
            item.clear();
        } else
            item += c;
    }
    items.push_back(item);
    for (const std::string& i : items) {
        const std::size_t colon = i.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = trimmed(i.substr(colon + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        out[trimmed(i.substr(0, colon))] = value;
    }
    return out;
}

// ---- cell references

// "B12" as (row 11, column 1); none for text that is no cell.
std::optional<std::pair<std::int64_t, std::int64_t>> cellOf(const std::string& ref)
{
    std::size_t i = 0;
    std::int64_t column = 0;
    while (i < ref.size() && ref[i] == '$')
        ++i;
    const std::size_t letters = i;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])) && i - letters < 3)
        column = column * 26 + (std::toupper(static_cast<unsigned char>(ref[i++])) - 'A' + 1);
    if (i == letters)
        return std::nullopt;
    while (i < ref.size() && ref[i] == '$')
        ++i;
    std::int64_t row = 0;
    const std::size_t digits = i;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])) && i - digits < 7)
        row = row * 10 + (ref[i++] - '0');
    if (i == digits || i != ref.size() || row < 1 || row > 1048576 || column > 16384)
        return std::nullopt;
    return std::make_pair(row - 1, column - 1);
}

struct Block {
    std::pair<std::int64_t, std::int64_t> first, last;
};

// "A2:A11", "=A3:A5", "\"B1\"" as a block of cells.
std::optional<Block> blockOf(std::string range)
{
    if (range.size() >= 2 && range.front() == '"' && range.back() == '"')
        range = range.substr(1, range.size() - 2);
    if (!range.empty() && range.front() == '=')
        range.erase(0, 1);
    if (const std::size_t bang = range.rfind('!'); bang != std::string::npos)
        range.erase(0, bang + 1);
    const std::size_t colon = range.find(':');
    const auto a = cellOf(colon == std::string::npos ? range : range.substr(0, colon));
    const auto b = colon == std::string::npos ? a : cellOf(range.substr(colon + 1));
    if (!a || !b)
        return std::nullopt;
    return Block{*a, *b};
}

// The chart formula of a block on a sheet: "='Sheet 1'!$A$2:$A$11".
std::string formulaOf(const std::string& sheet, const Block& b)
{
    std::string quotedSheet;
    for (char c : sheet)
        quotedSheet += c == '\'' ? std::string("''") : std::string(1, c);
    return stringf("='%@'!$%@$%d:$%@$%d", quotedSheet, excelColumnName(b.first.second + 1), int(b.first.first + 1),
                   excelColumnName(b.last.second + 1), int(b.last.first + 1));
}

// ---- writing

std::uint8_t chartTypeOf(const std::string& type)
{
    if (type == "xy scatter")
        return LXW_CHART_SCATTER;
    if (type == "xy scatter lines no markers")
        return LXW_CHART_SCATTER_STRAIGHT;
    if (type == "xy scatter smooth")
        return LXW_CHART_SCATTER_SMOOTH_WITH_MARKERS;
    if (type == "xy scatter smooth no markers")
        return LXW_CHART_SCATTER_SMOOTH;
    return LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS;  // "xy scatter lines" and any other
}

std::uint8_t markerOf(std::int32_t style)
{
    static const std::uint8_t kinds[12] = {LXW_CHART_MARKER_AUTOMATIC, LXW_CHART_MARKER_CIRCLE,
                                           LXW_CHART_MARKER_SHORT_DASH, LXW_CHART_MARKER_DIAMOND,
                                           LXW_CHART_MARKER_CIRCLE,    LXW_CHART_MARKER_NONE,
                                           LXW_CHART_MARKER_AUTOMATIC, LXW_CHART_MARKER_PLUS,
                                           LXW_CHART_MARKER_SQUARE,    LXW_CHART_MARKER_STAR,
                                           LXW_CHART_MARKER_TRIANGLE,  LXW_CHART_MARKER_X};
    return style >= 0 && style < 12 ? kinds[style] : LXW_CHART_MARKER_AUTOMATIC;
}

lxw_color_t rgbOf(const std::array<std::int32_t, 3>& c)
{
    return lxw_color_t((c[0] << 16) | (c[1] << 8) | c[2]);
}

bool isSet(const std::array<std::int32_t, 3>& c)
{
    return c[0] >= 0 && c[1] >= 0 && c[2] >= 0;
}

// Keeps a font's strings alive while the chart copies them.
struct Font {
    std::string name;
    lxw_chart_font font{};
    Font(const std::string& n, std::int32_t size, bool bold) : name(n)
    {
        font.name = name.empty() ? nullptr : name.data();
        font.size = size > 0 ? size : 0;
        font.bold = bold ? LXW_TRUE : LXW_FALSE;
    }
};

void applyAxis(lxw_chart_axis* axis, const ExcelAxisSpec& a)
{
    if (a.axisType.empty())
        return;
    if (!a.title.caption.empty()) {
        chart_axis_set_name(axis, a.title.caption.c_str());
        Font f(a.title.fontName, a.title.fontSize, a.title.bold);
        chart_axis_set_name_font(axis, &f.font);
    }
    if (std::isfinite(a.minimumScale))
        chart_axis_set_min(axis, a.minimumScale);
    if (std::isfinite(a.maximumScale))
        chart_axis_set_max(axis, a.maximumScale);
}

// Sheet names as the file holds them: at most 31 characters, each once.
std::vector<std::string> fileSheetNames(const Workbook& book)
{
    std::vector<std::string> names;
    for (const auto& s : book.sheets) {
        std::string base;
        sanitizeSheetName(base, s->name.empty() ? std::string("Sheet") : s->name);
        base = utf8Prefix(base, 31);
        std::string name = base;
        for (int k = 2;; ++k) {
            bool taken = false;
            for (const std::string& n : names)
                taken = taken || strcasecmp(n.c_str(), name.c_str()) == 0;
            if (!taken)
                break;
            const std::string suffix = stringf(" (%d)", k);
            name = utf8Prefix(base, 31 - suffix.size()) + suffix;
        }
        names.push_back(name);
    }
    return names;
}

int writeChart(lxw_workbook* wb, lxw_worksheet* ws, const Chart& c, const std::map<std::string, std::string>& names)
{
    lxw_chart* chart = workbook_add_chart(wb, chartTypeOf(c.spec.chartType));
    if (!chart)
        return kStatusError;
    const auto sheet = names.find(c.dataSheet);
    const std::string dataSheet = sheet != names.end() ? sheet->second : c.dataSheet;
    for (const ExcelSeriesSpec& s : c.series) {
        const auto values = blockOf(s.values);
        if (!values)
            continue;
        const auto x = blockOf(s.xValues);
        const std::string xf = x ? formulaOf(dataSheet, *x) : std::string();
        const std::string vf = formulaOf(dataSheet, *values);
        lxw_chart_series* series = chart_add_series(chart, x ? xf.c_str() : nullptr, vf.c_str());
        if (!series)
            return kStatusError;
        if (!s.name.empty())
            chart_series_set_name(series, s.name.c_str());
        const std::string type = s.chartType.empty() ? c.spec.chartType : s.chartType;
        if (s.markerStyle >= 0)
            chart_series_set_marker_type(series, markerOf(s.markerStyle));
        else if (type.find("no markers") != std::string::npos)
            chart_series_set_marker_type(series, LXW_CHART_MARKER_NONE);
        if (isSet(s.markerForeground)) {
            lxw_chart_line line{};
            line.color = rgbOf(s.markerForeground);
            chart_series_set_marker_line(series, &line);
        }
        if (isSet(s.markerBackground)) {
            lxw_chart_fill fill{};
            fill.color = rgbOf(s.markerBackground);
            chart_series_set_marker_fill(series, &fill);
        }
        if (s.lineWeight > 0 || isSet(s.lineColor)) {
            lxw_chart_line line{};
            if (isSet(s.lineColor))
                line.color = rgbOf(s.lineColor);
            // A quarter point is the thinnest line a workbook keeps (0.1 would be dropped).
            line.width = s.lineWeight > 0 ? float(std::max(0.25, s.lineWeight)) : 0.75f;
            chart_series_set_line(series, &line);
        }
    }
    if (!c.spec.title.caption.empty()) {
        chart_title_set_name(chart, c.spec.title.caption.c_str());
        Font f(c.spec.title.fontName, c.spec.title.fontSize, c.spec.title.bold);
        chart_title_set_name_font(chart, &f.font);
    }
    applyAxis(chart->x_axis, c.spec.xAxis);
    applyAxis(chart->y_axis, c.spec.yAxis);
    if (isSet(c.plotAreaBorder)) {
        lxw_chart_line line{};
        line.color = rgbOf(c.plotAreaBorder);
        chart_plotarea_set_line(chart, &line);
    }
    if (c.spec.hasLegend) {
        chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
        Font f(c.spec.legendFontName, c.spec.legendFontSize, c.spec.legendBold);
        chart_legend_set_font(chart, &f.font);
    } else
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);

    // Excel places a chart object in points; the file in pixels of 0.75 point
    // from a cell, the chart's default size being 480 x 288 pixels.
    lxw_chart_options o{};
    std::int64_t row = 0, column = 0;
    if (c.anchor) {
        row = c.anchor->first;
        column = c.anchor->second;
    } else {
        o.x_offset = std::int32_t(std::lround(std::max(0, c.spec.left) * 4.0 / 3.0));
        o.y_offset = std::int32_t(std::lround(std::max(0, c.spec.top) * 4.0 / 3.0));
    }
    o.x_scale = c.spec.width > 0 ? c.spec.width * 4.0 / 3.0 / 480.0 : 1.0;
    o.y_scale = c.spec.height > 0 ? c.spec.height * 4.0 / 3.0 / 288.0 : 1.0;
    std::string description = c.spec.name;
    o.description = description.empty() ? nullptr : description.data();
    return worksheet_insert_chart_opt(ws, lxw_row_t(row), lxw_col_t(column), chart, &o) == LXW_NO_ERROR
               ? 0
               : int(kStatusError);
}

// A file name from a sheet name: no "/", no leading dot, not empty.
std::string fileNameOf(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += c == '/' || c == '\0' ? '_' : c;
    while (!out.empty() && out.front() == '.')
        out.erase(0, 1);
    out = utf8Prefix(out, 100);
    return out.empty() ? std::string("Workbook") : out;
}

}  // namespace

Cell cellOfText(const std::string& text)
{
    Cell c;
    if (const auto v = numberOf(text)) {
        c.isNumber = true;
        c.number = *v;
    } else
        c.text = text;
    return c;
}

int writeWorkbook(const Workbook& book, const std::string& path)
{
    const std::string partial = path + ".part";
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(partial.c_str(), &options);
    if (!wb)
        return int(errorf("The workbook %@ could not be made.", path));
    const std::vector<std::string> names = fileSheetNames(book);
    std::map<std::string, std::string> nameOf;
    for (std::size_t i = 0; i < book.sheets.size(); ++i)
        nameOf.emplace(book.sheets[i]->name, names[i]);
    int st = 0;
    std::vector<lxw_worksheet*> sheets;
    for (std::size_t i = 0; i < book.sheets.size() && st == 0; ++i) {
        const Sheet& s = *book.sheets[i];
        lxw_worksheet* ws = workbook_add_worksheet(wb, names[i].c_str());
        if (!ws) {
            st = kStatusError;
            break;
        }
        sheets.push_back(ws);
        for (const auto& [at, cell] : s.cells) {
            if (at.first >= 1048576 || at.second >= 16384)
                continue;
            if (cell.isNumber)
                worksheet_write_number(ws, lxw_row_t(at.first), lxw_col_t(at.second), cell.number, nullptr);
            else
                worksheet_write_string(ws, lxw_row_t(at.first), lxw_col_t(at.second), cell.text.c_str(), nullptr);
        }
        for (const Picture& p : s.pictures)
            if (!p.png.empty())
                worksheet_insert_image_buffer(ws, lxw_row_t(p.row), lxw_col_t(p.column), p.png.data(), p.png.size());
        for (const auto& c : s.charts)
            if (st == 0 && !c->series.empty())
                st = writeChart(wb, ws, *c, nameOf);
    }
    if (book.active < sheets.size())
        worksheet_activate(sheets[book.active]);
    const lxw_error closed = workbook_close(wb);
    if (st == 0 && closed != LXW_NO_ERROR)
        st = kStatusError;
    if (st == 0 && std::rename(partial.c_str(), path.c_str()) != 0)
        st = kStatusError;
    if (st != 0) {
        std::remove(partial.c_str());
        return int(errorf("The workbook %@ could not be written.", path));
    }
    return 0;
}

std::string workbookFolder()
{
    return kv::userDataFolder("Workbooks");
}

bool spreadsheetProgramInstalled()
{
    // The desktop's choice for the type, else a spreadsheet program of the system.
    std::string answer;
    const std::string out = fs::temp_directory_path() / ("kd-xdg-mime-" + std::to_string(::getpid()));
    int exitStatus = -1;
    std::string error;
    if (kv::findProgram("xdg-mime") &&
        kv::runProgram("xdg-mime", {"query", "default", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                       out, &exitStatus, &error) == 0 &&
        exitStatus == 0) {
        std::ifstream in(out);
        std::getline(in, answer);
    }
    std::remove(out.c_str());
    if (!trimmed(answer).empty())
        return true;
    for (const char* p : {"localc", "libreoffice", "soffice", "gnumeric"})
        if (kv::findProgram(p))
            return true;
    return false;
}

// ---- the channel


Workbook* WorkbookChannel::book()
{
    for (auto it = books.rbegin(); it != books.rend(); ++it)
        if (!(*it)->written)
            return it->get();
    return nullptr;
}

Sheet* WorkbookChannel::activeSheet()
{
    Workbook* b = book();
    return b && b->active < b->sheets.size() ? b->sheets[b->active].get() : nullptr;
}

Sheet* WorkbookChannel::sheetNamed(const std::string& name)
{
    if (Workbook* b = book())
        for (auto& s : b->sheets)
            if (s->name == name)
                return s.get();
    return nullptr;
}

Chart* WorkbookChannel::chartNamed(Sheet* sheet, const std::string& name)
{
    if (sheet)
        for (auto it = sheet->charts.rbegin(); it != sheet->charts.rend(); ++it)
            if ((*it)->spec.name == name)
                return it->get();
    return nullptr;
}

int WorkbookChannel::runScript(const std::string& script)
{
    std::string body = script;
    if (startsWith(body, "tell application \"")) {
        const std::size_t line = body.find('\n');
        body = line == std::string::npos ? std::string() : body.substr(line + 1);
        const std::string end = "\rend tell";
        if (body.size() >= end.size() && body.compare(body.size() - end.size(), end.size(), end) == 0)
            body.resize(body.size() - end.size());
    }
    frames_.clear();
    std::string line;
    int st = 0;
    for (std::size_t i = 0; i <= body.size() && st == 0; ++i) {
        if (i == body.size() || body[i] == '\n' || body[i] == '\r') {
            const std::string t = trimmed(line);
            line.clear();
            if (!t.empty())
                st = statement(t);
        } else
            line += body[i];
    }
    frames_.clear();
    return st;
}

int WorkbookChannel::statement(const std::string& s)
{
    Frame* f = frames_.empty() ? nullptr : &frames_.back();
    auto contextSheet = [&]() -> Sheet* {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
            if (it->sheetP)
                return it->sheetP;
        return activeSheet();
    };
    auto contextChart = [&]() -> Chart* {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
            if (it->chartP)
                return it->chartP;
        return nullptr;
    };
    auto refused = [&]() { return int(errorf("Excel could not carry out \"%@\".", s)); };

    if (s == "end tell") {
        if (frames_.empty())
            return refused();
        frames_.pop_back();
        return 0;
    }
    // "tell X to STATEMENT" on one line.
    if (startsWith(s, "tell ") && s.find(" to save workbook as filename ") != std::string::npos) {
        const std::size_t at = s.find(" to save workbook as filename ");
        std::string where = trimmed(s.substr(at + 30));
        where = where.substr(0, where.find(' '));
        const auto var = textVars_.find(where);
        const std::string path = var != textVars_.end() ? var->second : quotedText(where).value_or(where);
        Workbook* b = book();
        if (!b || path.empty() || path.front() != '/')
            return refused();
        const int st = writeWorkbook(*b, path);
        if (st == 0)
            b->written = true;
        return st;
    }
    if (startsWith(s, "tell ")) {
        const std::string target = s.substr(5);
        Frame n;
        n.inPlotArea = f && f->inPlotArea;
        if (target == "active sheet") {
            n.kind = Frame::sheet;
            n.sheetP = activeSheet();
        } else if (startsWith(target, "sheet \"")) {
            n.kind = Frame::sheet;
            n.sheetP = sheetNamed(quotedText(target).value_or(""));
        } else if (startsWith(target, "chart of ")) {
            const std::string ref = target.substr(9);
            n.kind = Frame::chart;
            if (startsWith(ref, "chart object \""))
                n.chartP = chartNamed(contextSheet(), quotedText(ref).value_or(""));
            else if (ref == "active chart") {
                Sheet* sh = contextSheet();
                n.chartP = sh && !sh->charts.empty() ? sh->charts.back().get() : nullptr;
            } else if (auto v = chartVars_.find(ref); v != chartVars_.end())
                n.chartP = v->second;
            if (!n.chartP)
                return refused();
        } else if (target == "its chart title" && f && f->chartP) {
            n.kind = Frame::chartTitle;
            n.titleP = &f->chartP->spec.title;
        } else if (startsWith(target, "get axis axis type ") && f && f->chartP) {
            n.kind = Frame::axis;
            n.axisP = target.find("category axis") != std::string::npos ? &f->chartP->spec.xAxis : &f->chartP->spec.yAxis;
        } else if (target == "its axis title" && f && f->axisP) {
            n.kind = Frame::axisTitle;
            n.titleP = &f->axisP->title;
        } else if (target == "font object" && f) {
            n.kind = Frame::font;
            n.titleP = f->titleP;
        } else if (target == "plot area object") {
            n.kind = Frame::plotArea;
            n.inPlotArea = true;
        } else if (target == "its border") {
            n.kind = Frame::border;
        } else if (target == "legend object") {
            n.kind = Frame::legend;
            n.inPlotArea = false;
        } else if (auto v = seriesVars_.find(target); v != seriesVars_.end()) {
            n.kind = Frame::series;
            n.chartP = v->second.first;
            n.seriesIndex = v->second.second;
        } else if ((target == "its chart format" || target == "its line format") && f && f->kind == Frame::series) {
            n.kind = Frame::series;
            n.chartP = f->chartP;
            n.seriesIndex = f->seriesIndex;
            if (target == "its line format")
                n.kind = Frame::lineFormat;
        } else if (target == "its chart format" || target == "its line format" ||
                   target == "its chart fill format object") {
            n.kind = f && f->kind == Frame::series ? Frame::series : Frame::other;
        } else
            return refused();
        if (n.kind == Frame::sheet && !n.sheetP)
            return refused();
        if (!n.chartP && f && (n.kind == Frame::chartTitle || n.kind == Frame::axis || n.kind == Frame::axisTitle ||
                               n.kind == Frame::font || n.kind == Frame::plotArea || n.kind == Frame::border ||
                               n.kind == Frame::legend || n.kind == Frame::other))
            n.chartP = f->chartP;
        if (!n.axisP && f && n.kind == Frame::axisTitle)
            n.axisP = f->axisP;
        frames_.push_back(n);
        return 0;
    }

    // ---- workbooks and sheets
    if (s == "make new workbook") {
        auto b = std::make_unique<Workbook>();
        auto sh = std::make_unique<Sheet>();
        sh->name = "Sheet1";
        b->sheets.push_back(std::move(sh));
        books.push_back(std::move(b));
        return 0;
    }
    if (startsWith(s, "make new worksheet")) {
        Workbook* b = book();
        if (!b) {
            books.push_back(std::make_unique<Workbook>());
            b = books.back().get();
        }
        auto sh = std::make_unique<Sheet>();
        sh->name = stringf("Sheet%d", int(b->sheets.size() + 1));
        b->sheets.push_back(std::move(sh));
        b->active = b->sheets.size() - 1;
        return 0;
    }
    if (startsWith(s, "set name of active sheet to ")) {
        Sheet* sh = activeSheet();
        if (!sh)
            return refused();
        sh->name = quotedText(s).value_or("");
        return 0;
    }
    if (startsWith(s, "set view of active window") || s == "properties" || s == "set has title to true" ||
        startsWith(s, "set has title of ") || s == "set visible to true" || startsWith(s, "set its position to "))
        return 0;
    if (startsWith(s, "select ")) {
        const std::string target = s.substr(7);
        Workbook* b = book();
        if (!b)
            return refused();
        if (target == "active sheet")
            return 0;
        const std::string name = quotedText(target).value_or("");
        for (std::size_t i = 0; i < b->sheets.size(); ++i)
            if (b->sheets[i]->name == name) {
                b->active = i;
                return 0;
            }
        return refused();
    }
    if (startsWith(s, "set ") && s.find(" as POSIX file as string") != std::string::npos) {
        const std::string var = s.substr(4, s.find(" to ") - 4);
        textVars_[var] = quotedText(s).value_or("");
        return 0;
    }

    // ---- charts
    if (startsWith(s, "set ") && s.find(" to make new chart object") != std::string::npos) {
        Sheet* sh = contextSheet();
        if (!sh)
            return refused();
        auto c = std::make_unique<Chart>();
        initExcelChartSpec(c->spec);
        c->spec.title = ExcelTitleSpec{};
        c->dataSheet = sh->name;
        const auto p = propertiesOf(s);
        auto integer = [&](const char* key, std::int32_t& out) {
            if (auto it = p.find(key); it != p.end())
                if (auto v = numberOf(it->second))
                    out = std::int32_t(std::clamp(*v, -1e6, 1e6));
        };
        integer("left position", c->spec.left);
        integer("top", c->spec.top);
        integer("width", c->spec.width);
        integer("height", c->spec.height);
        c->spec.name = p.count("name") ? p.at("name") : std::string();
        chartVars_[s.substr(4, s.find(" to ") - 4)] = c.get();
        sh->charts.push_back(std::move(c));
        return 0;
    }
    if (startsWith(s, "set ") && s.find(" to make new series at end") != std::string::npos) {
        Chart* c = contextChart();
        const std::size_t of = s.find(" of chart of chart object \"");
        if (of != std::string::npos)
            c = chartNamed(contextSheet(), quotedText(s, of).value_or(""));
        if (!c)
            return refused();
        ExcelSeriesSpec series;
        const auto p = propertiesOf(s);
        auto take = [&](const char* key, std::string& out) {
            if (auto it = p.find(key); it != p.end())
                out = it->second;
        };
        take("series values", series.values);
        take("xvalues", series.xValues);
        take("name", series.name);
        take("chart type", series.chartType);
        if (!blockOf(series.values))
            return refused();
        c->series.push_back(series);
        seriesVars_[s.substr(4, s.find(" to ") - 4)] = {c, c->series.size() - 1};
        return 0;
    }
    if (startsWith(s, "set chart type of chart of ")) {
        const std::string var = s.substr(27, s.find(" to ") - 27);
        const auto v = chartVars_.find(var);
        if (v == chartVars_.end())
            return refused();
        v->second->spec.chartType = trimmed(s.substr(s.find(" to ") + 4));
        return 0;
    }
    if (startsWith(s, "set caption of axis title of (get axis chart of ")) {
        const std::string rest = s.substr(48);
        const auto v = chartVars_.find(rest.substr(0, rest.find(' ')));
        if (v == chartVars_.end())
            return refused();
        ExcelAxisSpec& a = rest.find("category axis") != std::string::npos ? v->second->spec.xAxis : v->second->spec.yAxis;
        a.title.caption = quotedText(rest).value_or("");
        return 0;
    }
    if (startsWith(s, "copy object chart object ")) {
        Chart* c = chartNamed(contextSheet(), quotedText(s).value_or(""));
        if (!c)
            return refused();
        copiedChart_ = std::make_unique<Chart>(*c);
        return 0;
    }
    if (startsWith(s, "paste worksheet destination range ")) {
        Sheet* sh = contextSheet();
        const auto b = blockOf(trimmed(s.substr(34)));
        if (!sh || !b || !copiedChart_)
            return refused();
        auto c = std::make_unique<Chart>(*copiedChart_);
        c->anchor = b->first;
        sh->charts.push_back(std::move(c));
        return 0;
    }
    if (startsWith(s, "set has legend to ")) {
        if (Chart* c = contextChart())
            c->spec.hasLegend = s.find("true") != std::string::npos;
        return 0;
    }

    // ---- properties of the object told
    if (!f)
        return refused();
    ExcelSeriesSpec* series = (f->kind == Frame::series || f->kind == Frame::lineFormat) && f->chartP &&
                                      f->seriesIndex < f->chartP->series.size()
                                  ? &f->chartP->series[f->seriesIndex]
                                  : nullptr;
    const std::string value = s.find(" to ") != std::string::npos ? trimmed(s.substr(s.find(" to ") + 4)) : "";
    if (startsWith(s, "set chart type to ")) {
        if (series)
            series->chartType = value;
        else if (f->chartP)
            f->chartP->spec.chartType = value;
        return 0;
    }
    if (startsWith(s, "set caption to ") && f->titleP) {
        f->titleP->caption = quotedText(value).value_or(value);
        return 0;
    }
    if (startsWith(s, "set name to ")) {
        if (f->kind == Frame::font) {
            if (f->titleP)
                f->titleP->fontName = quotedText(value).value_or(value);
            else if (f->chartP)
                f->chartP->spec.legendFontName = quotedText(value).value_or(value);
        } else if (series)
            series->name = quotedText(value).value_or(value);
        return 0;
    }
    if ((startsWith(s, "set font size to ") || startsWith(s, "set bold to ")) && f->kind == Frame::font) {
        const bool bold = value == "true";
        const std::int32_t size = std::int32_t(numberOf(value).value_or(0));
        const bool isSize = startsWith(s, "set font size");
        if (f->titleP)
            (isSize ? void(f->titleP->fontSize = size) : void(f->titleP->bold = bold));
        else if (f->chartP)
            (isSize ? void(f->chartP->spec.legendFontSize = size) : void(f->chartP->spec.legendBold = bold));
        return 0;
    }
    if ((startsWith(s, "set minimum scale to ") || startsWith(s, "set maximum scale to ")) && f->axisP) {
        const double v = numberOf(value).value_or(std::nan(""));
        (startsWith(s, "set minimum") ? f->axisP->minimumScale : f->axisP->maximumScale) = v;
        return 0;
    }
    if (startsWith(s, "set color to ")) {
        if (f->kind == Frame::border && f->inPlotArea && f->chartP)
            if (auto c = colorOf(value))
                f->chartP->plotAreaBorder = *c;
        return 0;
    }
    if (series) {
        if (startsWith(s, "set xvalues to ")) {
            series->xValues = value;
            return 0;
        }
        if (startsWith(s, "set marker foreground color to ") || startsWith(s, "set marker background color to ")) {
            const auto c = colorOf(value);
            if (!c)
                return refused();
            (startsWith(s, "set marker foreground") ? series->markerForeground : series->markerBackground) = *c;
            return 0;
        }
        if (startsWith(s, "set marker style to marker style ")) {
            const std::string name = trimmed(s.substr(33));
            for (int k = 0; k < 12; ++k)
                if (name == excelMarkerStyleNames[k])
                    series->markerStyle = k;
            return 0;
        }
        if (startsWith(s, "set weight to ")) {
            series->lineWeight = numberOf(value).value_or(-1);
            return 0;
        }
        if (startsWith(s, "set fore color to ")) {
            const auto c = colorOf(value);
            if (!c)
                return refused();
            series->lineColor = *c;
            return 0;
        }
    }
    return refused();
}

int WorkbookChannel::paste(const std::string& /*application*/, const std::string& sheetName, const std::string& range)
{
    Sheet* sh = sheetName.empty() ? activeSheet() : sheetNamed(sheetName);
    if (!sh && sheetName.empty()) {
        // Excel pastes into the workbook it has open: a fresh one when none is.
        statement("make new workbook");
        sh = activeSheet();
    }
    if (!sh)
        return int(errorf("Excel has no sheet \"%@\" to paste into.", sheetName));
    std::pair<std::int64_t, std::int64_t> at{0, 0};
    if (!range.empty()) {
        const auto b = blockOf(range);
        if (!b)
            return int(errorf("Excel could not paste at \"%@\".", range));
        at = b->first;
    }
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return kStatusNotSupported;
    if (pb->hasText()) {
        const std::string text = pb->text();
        std::int64_t row = at.first, column = at.second;
        std::string cell;
        auto put = [&] {
            if (cell.empty())
                sh->cells.erase({row, column});
            else
                sh->cells[{row, column}] = cellOfText(cell);
            cell.clear();
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\t') {
                put();
                ++column;
            } else if (c == '\n' || c == '\r') {
                put();
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                ++row;
                column = at.second;
            } else
                cell += c;
        }
        if (!cell.empty())
            put();
        return 0;
    }
    if (pb->hasImage()) {
        Picture p;
        p.png = pb->data("image/png");
        p.row = at.first;
        p.column = at.second;
        if (p.png.empty())
            return int(errorf("Excel could not paste the picture."));
        sh->pictures.push_back(std::move(p));
        return 0;
    }
    return 0;
}

void WorkbookChannel::exportEnded()
{
    writtenFiles.clear();
    chartVars_.clear();
    seriesVars_.clear();
    textVars_.clear();
    copiedChart_.reset();
    std::vector<std::unique_ptr<Workbook>> pending;
    for (auto& b : books)
        if (!b->written)
            pending.push_back(std::move(b));
    books.clear();
    if (pending.empty())
        return;
    const std::string folder = workbookFolder();
    if (folder.empty()) {
        alertForError(errorf("The workbook could not be written: there is no folder for it."));
        return;
    }
    const bool opens = spreadsheetProgramInstalled();
    for (auto& b : pending) {
        const std::string base = fileNameOf(b->sheets.empty() ? std::string() : b->sheets.front()->name);
        // A name of its own: the first that no file holds, kept by an empty file until the workbook replaces it.
        std::string path;
        for (int k = 1; k < 10000 && path.empty(); ++k) {
            const std::string candidate = folder + "/" + base + (k == 1 ? std::string() : stringf(" %d", k)) + ".xlsx";
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                path = candidate;
            }
        }
        if (path.empty()) {
            alertForError(errorf("The workbook could not be written in %@.", folder));
            continue;
        }
        if (const int st = writeWorkbook(*b, path); st != 0) {
            std::remove(path.c_str());
            alertForError(st);
            continue;
        }
        writtenFiles.push_back(path);
        std::string reason;
        if (!opens || kv::UrlOpener::current().openUrl("file://" + kv::percentEncodePath(path), &reason) != 0)
            alertf(nullptr, false, "No program here opens Excel workbooks (.xlsx). The workbook was written to %@.", path);
    }
}

void installWorkbookExcel()
{
    static WorkbookChannel* channel = new WorkbookChannel;
    setChannel(channel);
}

}  // namespace excel
