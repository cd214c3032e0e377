#include "neuron/app/swcFolderAnalysis.h"

#include <cmath>
#include <deque>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "bridges/excel.h"
#include "foundation/cstring.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/panels.h"

namespace fs = std::filesystem;

namespace {

const char* const kSchemeNames[3] = {"Center-Out", "RIT", "Tips-In"};
const int kSchemeCodes[3] = {ShollBonfireResult::kSchemeCentrifugal, ShollBonfireResult::kSchemeRIT,
                             ShollBonfireResult::kSchemeCentripetal};

// A cell's text is read whole; a larger file is no cell.
constexpr std::int64_t kLargestSwcFile = std::int64_t(1) << 31;

bool isSwc(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".swc";
}

// A directory that is not reached through a link.
bool isRealDirectory(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    return !ec && fs::is_directory(s);
}

std::vector<fs::path> listing(const fs::path& dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

std::optional<std::vector<std::string>> chooseFolders(const char* title)
{
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.allowsMultipleSelection = true;
    o.canChooseDirectories = true;
    o.title = title;
    o.message = title;
    return kv::PanelHost::current().runPanel(o);
}

std::string classTitle(int cls, const vec2<std::int32_t>& l)
{
    switch (cls) {
    case 0:
        return stringf("Order < %d", l.x);
    case 1:
        return stringf("%d =< Order < %d", l.x, l.y);
    default:
        return stringf("Order >= %d", l.y);
    }
}

// The columns of per-cell value lists, row by row, until a row has no value.
std::string columnsText(const std::vector<SwcCellMeasures>& cells, const std::vector<std::vector<double>>& values)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i)
        text += (i ? "\t" : "") + cells[i].name;
    text += "\n";
    for (std::size_t r = 0;; ++r) {
        bool any = false;
        std::string row;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i)
                row += "\t";
            if (r < values[i].size()) {
                row += stringf("%f", values[i][r]);
                any = true;
            }
        }
        if (!any)
            break;
        text += row + "\n";
    }
    return text;
}

std::string shollText(const ShollBonfireResult& record, const std::vector<SwcCellMeasures>& cells,
                      const std::vector<const std::vector<int>*>& counts)
{
    std::string text = "Distance From Soma";
    for (const SwcCellMeasures& c : cells)
        text += "\t" + c.name;
    for (std::size_t i = 0; i < record.distances.size(); ++i) {
        text += stringf("\n%f", record.distances[i]);
        for (const std::vector<int>* v : counts)
            text += stringf("\t%d", i < v->size() ? (*v)[i] : 0);
    }
    return text;
}

class SheetWriter {
public:
    int sheet(bool newWorkbook, const std::string& name, const std::string& text)
    {
        excel_.setSheetName(name);
        if (int st = excel_.run(excel::newSheetScript(newWorkbook, excel_.sheetName)); st != 0)
            return st;
        excel::putTextOnPasteboard(text);
        return excel_.paste();
    }

    // A failed save does not stop the export; it is told in the log window.
    void save(const fs::path& file)
    {
        const int st = excel_.run(stringf("set hfsPath to %@ as POSIX file as string\ntell %@ to save workbook as filename hfsPath "
                           "file format Excel XML file format %s",
                           "\"" + file.string() + "\"", std::string("active workbook"), "overwrite yes"));
        if (st != 0)
            kv::log::printFormat(true, "The workbook %@ could not be saved (%d).\n", file.string(), st);
    }

private:
    excel::ExcelControl excel_;
};

int writeSchemeWorkbook(SheetWriter& w, const ShollBonfireResult& record, const fs::path& folder,
                        const std::vector<SwcCellMeasures>& cells, int s)
{
    const vec2<std::int32_t>& l = record.orderLimits[std::size_t(s)];
    std::string text = "Cell Name";
    for (const SwcCellMeasures& c : cells)
        text += "\t" + c.name;
    for (int k = 0; k < 3; ++k) {
        text += "\nNumber of Segs.; " + classTitle(k, l);
        for (const SwcCellMeasures& c : cells)
            text += stringf("\t%ld", long(c.lengthsByClass[std::size_t(s)][std::size_t(k)].size()));
    }
    text += "\n\nNumber of Segs.; Total";
    for (const SwcCellMeasures& c : cells)
        text += stringf("\t%ld", long(c.segments));
    if (int st = w.sheet(true, "Seg. Lengths Summary", text); st != 0)
        return st;

    std::vector<std::vector<double>> all;
    for (const SwcCellMeasures& c : cells) {
        std::vector<double> v;
        for (const auto& list : c.lengthsByClass[std::size_t(s)])
            v.insert(v.end(), list.begin(), list.end());
        all.push_back(std::move(v));
    }
    if (int st = w.sheet(false, "Seg. Lengths Total", columnsText(cells, all)); st != 0)
        return st;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::vector<double>> one;
        for (const SwcCellMeasures& c : cells)
            one.push_back(c.lengthsByClass[std::size_t(s)][std::size_t(k)]);
        if (int st = w.sheet(false, "Seg.Lengths; " + classTitle(k, l), columnsText(cells, one)); st != 0)
            return st;
    }
    std::vector<const std::vector<int>*> totals;
    for (const SwcCellMeasures& c : cells)
        totals.push_back(&c.shollTotal);
    if (int st = w.sheet(false, "Sholl Ints.; Total", shollText(record, cells, totals)); st != 0)
        return st;
    for (int k = 0; k < 3; ++k) {
        std::vector<std::vector<int>> byClass;
        for (const SwcCellMeasures& c : cells) {
            std::vector<int> v;
            for (const auto& triple : c.shollByClass[std::size_t(s)])
                v.push_back(triple[std::size_t(k)]);
            byClass.push_back(std::move(v));
        }
        std::vector<const std::vector<int>*> ptrs;
        for (const auto& v : byClass)
            ptrs.push_back(&v);
        if (int st = w.sheet(false, "Sholl Ints.; " + classTitle(k, l), shollText(record, cells, ptrs)); st != 0)
            return st;
    }
    w.save(folder / stringf("%@_%s", folder.filename().string(), kSchemeNames[s]).append(".xlsx"));
    return 0;
}

} // namespace

int orderClass(int order, const vec2<std::int32_t>& limits)
{
    return order < limits.x ? 1 : order < limits.y ? 2 : 3;
}

void sumShollIntersectionsByOrderClass(const ShollBonfireResult::Table& table, const vec2<std::int32_t>& limits,
                                       std::vector<std::array<int, 3>>& out)
{
    out.assign(table.empty() ? 0 : table[0].size(), {0, 0, 0});
    for (std::size_t k = 1; k < table.size(); ++k) {
        const int cls = orderClass(int(k), limits) - 1;
        for (std::size_t c = 0; c < out.size() && c < table[k].size(); ++c)
            out[c][std::size_t(cls)] += table[k][c];
    }
}

void collectSegmentLengthsByOrderClass(const listT<bonfire::PSWCunit>& segments, int scheme,
                                       const vec2<std::int32_t>& limits, std::array<std::vector<double>, 3>& lists)
{
    for (auto& l : lists)
        l.clear();
    for (std::int64_t i = 0; i < segments.count(); ++i)
        lists[std::size_t(orderClass(segmentOrder(segments[i], scheme), limits) - 1)].push_back(segments[i].length);
}

ShollBonfireResult::Pair meanAndError(const std::vector<double>& values)
{
    if (values.empty())
        return {0, 0};
    double sum = 0, squares = 0;
    for (double x : values) {
        sum += x;
        squares += x * x;
    }
    const double n = double(values.size());
    const double spread = squares - sum * sum / n;
    return {sum / n, std::sqrt(spread > 0 ? spread : 0) / n};
}

bool analyseSwcCell(ShollBonfireResult& record, const std::string& path, SwcCellMeasures& cell)
{
    // Only a regular file is read: a named pipe would keep the walk waiting for a writer.
    std::vector<std::uint8_t> bytes;
    if (kv::readWholeFile(path, bytes, kLargestSwcFile) != 0)
        return false;
    if (readSwcFile(record, reinterpret_cast<const char*>(bytes.data()), std::int64_t(bytes.size())) != 0 ||
        checkShollNodes(record) != 0)
        return false;
    computeSholl(record);
    cell = SwcCellMeasures{};
    cell.name = fs::path(path).filename().string();
    cell.shollTotal = record.intersections[1].empty() ? std::vector<int>() : record.intersections[1][0];
    for (int s = 0; s < 3; ++s) {
        sumShollIntersectionsByOrderClass(record.intersections[std::size_t(s)], record.orderLimits[std::size_t(s)],
                                          cell.shollByClass[std::size_t(s)]);
        collectSegmentLengthsByOrderClass(record.analysis.segments, kSchemeCodes[s], record.orderLimits[std::size_t(s)],
                                          cell.lengthsByClass[std::size_t(s)]);
    }
    for (std::int64_t i = 0; i < record.nodes().count(); ++i) {
        cell.branches += record.nodes()[i].type == bonfire::kSwcBranchPoint;
        cell.terminals += record.nodes()[i].type == bonfire::kSwcTip;
    }
    cell.segments = std::size_t(record.analysis.segments.count());
    for (std::int64_t i = 0; i < record.analysis.segments.count(); ++i)
        cell.totalLength += record.analysis.segments[i].length;
    return true;
}

void collectSwcFolderCells(ShollBonfireResult& record, const std::string& location, bool breadthFirst,
                           std::vector<SwcCellMeasures>& cells)
{
    auto candidate = [&](const fs::path& p) {
        SwcCellMeasures cell;
        if (isSwc(p) && analyseSwcCell(record, p.string(), cell))
            cells.push_back(std::move(cell));
    };
    if (breadthFirst) {
        std::deque<fs::path> queue{fs::path(location)};
        while (!queue.empty()) {
            const fs::path p = queue.front();
            queue.pop_front();
            if (isRealDirectory(p)) {
                for (fs::path& q : listing(p))
                    queue.push_back(std::move(q));
            } else
                candidate(p);
        }
        return;
    }
    std::vector<fs::path> stack{fs::path(location)};
    while (!stack.empty()) {
        const fs::path p = stack.back();
        stack.pop_back();
        if (isRealDirectory(p)) {
            std::vector<fs::path> items = listing(p);
            for (auto r = items.rbegin(); r != items.rend(); ++r)
                stack.push_back(*r);
        } else
            candidate(p);
    }
}

int exportSwcFolderAnalysisToExcel(ShollBonfireResult& record)
{
    // The counts only go to Excel: without one the user is told at once, not
    // after choosing folders whose analysis would go nowhere.
    if (!excel::channel())
        return kStatusNotSupported;
    const auto chosen = chooseFolders("Pick folders you want included in the results display.");
    if (!chosen)
        return kStatusCancelled;
    const std::vector<std::string>& folders = *chosen;
    int failed = 0;
    for (const std::string& f : folders) {
        const fs::path folder(f);
        if (!isRealDirectory(folder))
            continue;
        std::vector<SwcCellMeasures> cells;
        collectSwcFolderCells(record, f, false, cells);
        if (cells.empty() || failed)
            continue;
        SheetWriter w;
        for (int s = 0; s < 3 && !failed; ++s)
            failed = writeSchemeWorkbook(w, record, folder, cells, s);
        if (failed)
            continue;
        std::string text = "Cell Name";
        for (const SwcCellMeasures& c : cells)
            text += "\t" + c.name;
        text += "\nNumber of Branch Points";
        for (const SwcCellMeasures& c : cells)
            text += stringf("\t%d", c.branches);
        text += "\nNumber of Terminal Points";
        for (const SwcCellMeasures& c : cells)
            text += stringf("\t%d", c.terminals);
        if ((failed = w.sheet(true, "Terminal & Branch Point Count", text)) == 0)
            w.save(folder / stringf("%@_Scheme_Independent", folder.filename().string()).append(".xlsx"));
    }
    return failed;
}

int collectSwcFolderGroupStatistics(ShollBonfireResult& record)
{
    record.groupCellCounts.clear();
    record.groupNames.clear();
    record.groupNameIndex.clear();
    record.groupShollTotals.clear();
    record.groupSegmentMeasures.clear();
    record.groupBranchTerminal.clear();
    for (int s = 0; s < 3; ++s) {
        record.groupShollByClass[std::size_t(s)].clear();
        record.groupClassSegmentCounts[std::size_t(s)].clear();
        record.groupClassSegmentLengths[std::size_t(s)].clear();
    }
    const auto chosen = chooseFolders("Pick folders you want include in the result display.");
    if (!chosen)
        return kStatusCancelled;
    const std::vector<std::string>& folders = *chosen;
    for (const std::string& f : folders) {
        const fs::path folder(f);
        if (!isRealDirectory(folder))
            continue;
        record.groupNames.push_back(folder.filename().empty() ? folder.parent_path().filename().string()
                                                              : folder.filename().string());
        std::vector<SwcCellMeasures> cells;
        collectSwcFolderCells(record, f, true, cells);
        if (cells.size() < 2)
            continue;
        auto over = [&](auto get) {
            std::vector<double> v;
            for (const SwcCellMeasures& c : cells)
                v.push_back(double(get(c)));
            return meanAndError(v);
        };
        record.groupCellCounts.push_back(std::int32_t(cells.size()));
        record.groupNameIndex.push_back(std::int32_t(record.groupNames.size() - 1));
        const std::size_t circles = cells.front().shollTotal.size();
        std::vector<ShollBonfireResult::Pair> totals;
        for (std::size_t i = 0; i < circles; ++i)
            totals.push_back(over([&](const SwcCellMeasures& c) { return i < c.shollTotal.size() ? c.shollTotal[i] : 0; }));
        record.groupShollTotals.push_back(std::move(totals));
        for (std::size_t s = 0; s < 3; ++s) {
            std::vector<std::array<ShollBonfireResult::Pair, 3>> perCircle;
            for (std::size_t i = 0; i < circles; ++i) {
                std::array<ShollBonfireResult::Pair, 3> t;
                for (std::size_t k = 0; k < 3; ++k)
                    t[k] = over([&](const SwcCellMeasures& c) {
                        return i < c.shollByClass[s].size() ? c.shollByClass[s][i][k] : 0;
                    });
                perCircle.push_back(t);
            }
            record.groupShollByClass[s].push_back(std::move(perCircle));
        }
        // A cell without segments has a mean segment length of 0.
        record.groupSegmentMeasures.push_back(
            {over([](const SwcCellMeasures& c) { return c.segments; }),
             over([](const SwcCellMeasures& c) { return c.segments ? c.totalLength / double(c.segments) : 0.0; }),
             over([](const SwcCellMeasures& c) { return c.totalLength; })});
        for (std::size_t s = 0; s < 3; ++s) {
            std::array<ShollBonfireResult::Pair, 3> counts, lengths;
            for (std::size_t k = 0; k < 3; ++k) {
                counts[k] = over([&](const SwcCellMeasures& c) { return c.lengthsByClass[s][k].size(); });
                std::vector<double> pooled;
                for (const SwcCellMeasures& c : cells)
                    pooled.insert(pooled.end(), c.lengthsByClass[s][k].begin(), c.lengthsByClass[s][k].end());
                lengths[k] = meanAndError(pooled);
            }
            record.groupClassSegmentCounts[s].push_back(counts);
            record.groupClassSegmentLengths[s].push_back(lengths);
        }
        record.groupBranchTerminal.push_back({over([](const SwcCellMeasures& c) { return c.branches; }),
                                              over([](const SwcCellMeasures& c) { return c.terminals; })});
    }
    return 0;
}

int runShollBonfireExport()
{
    ShollBonfireResult record;
    const int st = exportSwcFolderAnalysisToExcel(record);
    destroyBonfireAnalysis(&record);
    return st;
}
