/*
 * Turns the group statistics of a ShollBonfireResult into Igor Pro waves and command strings. Each
 * window exporter opens a host window, sends per group a wave of means and a matching "_sem" wave,
 * and names them in graph commands, so a wave has to reach Igor before the command that plots it.
 * The Sholl graphs share "ring_dist" and the branch windows share a wave of category names, which
 * is why scheme 1 has to be exported before schemes 2 and 3. A non-zero status makes the later
 * group loops skip their work. runShollBonfireSummary is the outermost call: it collects the
 * record, sends it and releases it.
 */
#include "neuron/app/shollIgorExport.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "neuron/app/swcFolderAnalysis.h"

namespace {

using Pair = ShollBonfireResult::Pair;

// Igor's escape character in legend texts, written as the YEN SIGN.
const std::string kYen = "\xC2\xA5";
// The quote opened here stays open while entries are added; Legend::send appends the closing one.
const std::string kLegendStart = "Legend/C/N=text0/F=0/A=RT \"";

// A wave of 64-bit floats without units, x step 1 and offset 0, sent into
// the current data folder.
int sendDoubles(const std::string& name, const std::vector<double>& values)
{
    // A wave that cannot be built returns its status here, before anything goes to Igor.
    igor::Wave w;
    if (const int st = igor::makeWave<double>(w, name, values.data(), std::int64_t(values.size()), "", "", false, 1,
                                              0, 0, 0);
        st != 0)
        return st;
    return igor::sendToIgor(w, false);
}

// The group's name as it stands inside the legend's string: quotes and
// backslashes of a folder name cannot end the text or the command.
std::string groupName(const ShollBonfireResult& record, std::size_t g)
{
    // The group's place and its name's place can differ: with groupNameIndex {2, 0}, group 0 is
    // called groupNames[2]. A group beyond the index keeps its own number, and a number outside
    // groupNames gives an empty name instead of a read past the end.
    std::size_t at = g;
    if (g < record.groupNameIndex.size())
        at = std::size_t(record.groupNameIndex[g]);
    return at < record.groupNames.size() ? igor::quoted(record.groupNames[at]) : std::string();
}

// The legend of a window: an entry per group, sent after its last one.
class Legend {
public:
    // The first entry brings the legend's head, each later one a line break. Waves a and b named A
    // and B give the head followed by ¥¥s(a) A¥r¥¥s(b) B, where the doubled escape leaves Igor a
    // single one in front of s(a), its code for the trace's symbol.
    void add(const std::string& wave, const std::string& name)
    {
        text_ += stringf("%@%@%@s(%@) %@", text_.empty() ? kLegendStart : kYen + "r", kYen, kYen, wave, name);
    }
    bool empty() const { return text_.empty(); }
    // 0 when there is no entry (nothing is sent).
    int send() const { return empty() ? 0 : igor::send(text_ + "\""); }

private:
    // Empty until the first add, which add itself uses to tell whether the head is still to be
    // written.
    std::string text_;
};

// The wave names of a subgraph as commands that never split: one Display
// with the first wave and the rest of the head, then an AppendToGraph per
// further wave, each gathered whole into the command line.
void appendSubgraph(igor::CommandBuffer& line, const std::string& head, const std::vector<std::string>& waves,
                    const std::string& tail, const std::string& xWave, bool separated)
{
    // For waves a and b, tail " vs x;" and separated false, the line receives head + "a vs x;" and
    // then "AppendToGraph b vs x;". With separated true the texts carry no closing semicolon of
    // their own, so a caller's tail must match the flag.
    line.append(head + (waves.empty() ? std::string() : waves.front()) + tail, separated);
    for (std::size_t i = 1; i < waves.size(); ++i)
        line.append(stringf("AppendToGraph %@ vs %@%s", waves[i], xWave, separated ? "" : ";"), separated);
}

const char* const kShollByOrderTitles[3] = {
    "Sholl Analysis Broken Down By Order - Centrifugal (Inside-Out) Labeling Scheme",
    "Sholl Analysis Broken Down By Order - Root, Intermediate, Terminal (RIT) Labeling Scheme",
    "Sholl Analysis Broken Down By Order - Centripetal (Tips-In) Labeling Scheme"};

const char* const kBranchInfoTitles[3] = {
    "Average Process Number/Cell by Order - Centrifugal (Inside-Out) Labeling Scheme",
    "Average Process Number/Cell and Process Length by Order - Root, Intermediate, Terminal (RIT) Labeling Scheme",
    "Average Process Number/Cell and Process Length by Order - Centripetal (Tips-In) Labeling Scheme"};

} // namespace

// The scheme must be 1, 2 or 3, because scheme - 1 indexes the record and the titles without a
// check. A value is addressed as groups[group][ring][class], with the mean in x and the error in
// y.
int exportShollByOrderToIgor(const ShollBonfireResult& record, int scheme, const IgorFrame& frame)
{
    const auto& groups = record.groupShollByClass[std::size_t(scheme - 1)];
    const std::size_t n = groups.size();
    const vec2<std::int32_t>& bounds = record.orderLimits[std::size_t(scheme - 1)];
    const std::string host = stringf("sholl_summary%d", scheme);
    const auto [left, top, width, height] = frame;
    // Igor's /W takes the right and bottom edges, not a size, so the frame {180, 150, 750, 500} is
    // sent as 180, 150, 930, 650.
    int st = igor::send(stringf("Display/N=%@ /W=(%f,%f,%f,%f) as \"%s\"", host, left, top, left + width,
                                top + height, kShollByOrderTitles[scheme - 1]));
    // The later windows plot against the ring distances the first one sent.
    if (scheme == 1)
        st = sendDoubles("ring_dist", record.distances);

    // Fractions of the host window's height, counted from its top: class 1 lies in the upper
    // third, class 3 in the lowest.
    const float tops[3] = {0.0f, 0.333f, 0.66f}, bottoms[3] = {0.33f, 0.65f, 1.0f};
    // Limits of 2 and 5 give the labels "Order < 2", "2 =< Order < 5" and "Order >= 5", so an
    // order equal to a limit belongs to the higher class.
    const std::string labels[3] = {stringf("Int.# Order < %d", bounds.x),
                                   stringf("Int.#: %d =< Order < %d", bounds.x, bounds.y),
                                   stringf("Int.# Order >= %d", bounds.y)};
    // A failure in one class keeps the following classes from opening, and a record without groups
    // opens no subgraph at all.
    for (int k = 1; st == 0 && n >= 1 && k <= 3; ++k) {
        const std::string sub = stringf("%@_order%d", host, k);
        Legend legend;
        for (std::size_t g = 0; g < n; ++g) {
            const std::size_t rings = groups[g].size();
            std::vector<double> means(rings), errors(rings);
            for (std::size_t i = 0; i < rings; ++i) {
                means[i] = groups[g][i][std::size_t(k - 1)].x;
                errors[i] = groups[g][i][std::size_t(k - 1)].y;
            }
            // The name carries scheme + 1, not scheme: scheme 1, class 1 and the first group give
            // "sholl_detail_2_1_1".
            const std::string wave = stringf("sholl_detail_%d_%d_%d", scheme + 1, k, int(g + 1));
            if ((st = sendDoubles(wave, means)) != 0)
                break;
            // Only the first group can open the subgraph, since Display needs a trace to show; the
            // others join the graph it made active.
            st = g > 0 ? igor::send(stringf("AppendToGraph %@ vs ring_dist", wave))
                       : igor::send(stringf("Display/N=%@ /W=(0,%f,1,%f) /HOST=%@ %@ vs ring_dist; Label left \"%@\"",
                                            sub, tops[k - 1], bottoms[k - 1], host, wave, labels[k - 1]));
            // Greys from black to 70 %, each on its own trace (a colour without
            // the trace's name would repaint every trace of the graph).
            const int grey = int(double(g) * 45874.5 / double(n));
            // 45874.5 is 70 % of Igor's full channel value 65535. Three groups get the greys 0,
            // 15291 and 30583, so the 70 % itself is never reached.
            igor::send(stringf("ModifyGraph rgb(%@)=(%d,%d,%d)", wave, grey, grey, grey));
            if (st == 0) {
                const std::string sem = wave + "_sem";
                if ((st = sendDoubles(sem, errors)) != 0)
                    break;
                // The same wave stands for the upward and the downward bar, which makes the bars
                // symmetric.
                st = igor::send(stringf("ErrorBars %@ Y,wave=(%@,%@)", wave, sem, sem));
            }
            // One legend serves all three subgraphs, because a group's grey depends only on g and
            // n.
            if (k == 1)
                legend.add(wave, groupName(record, g));
        }
        // Sent inside the loop, before the next class makes its own subgraph the active one and
        // the legend would land there.
        if (k == 1)
            legend.send();
    }
    igor::send("Label bottom \"Ring Distance (\xC2\xB5m)\"");
    return st;
}

// Here the scheme counts from 0, unlike in exportShollByOrderToIgor. The first pass puts the
// counts into the upper half of the window, the second the lengths into the lower half.
int exportBranchInfoToIgor(const ShollBonfireResult& record, int schemeIndex, const IgorFrame& frame)
{
    const int scheme = schemeIndex + 1;
    const std::string host = stringf("branch_info_%d", scheme);
    const auto [left, top, width, height] = frame;
    int st = igor::send(stringf("Display /N=%@ /W=(%f,%f,%f,%f) as \"%s\"", host, left, top, left + width,
                                top + height, kBranchInfoTitles[schemeIndex]));
    const vec2<std::int32_t>& bounds = record.orderLimits[0];
    // This wave of category names is sent once, by scheme 1 in its first pass; the other windows
    // only refer to it and rely on that call.
    const std::string xWave = "num_proc_total_xname";
    Legend legend;
    for (int pass = 1; pass <= 2; ++pass) {
        const auto& groups = pass == 1 ? record.groupClassSegmentCounts[std::size_t(schemeIndex)]
                                       : record.groupClassSegmentLengths[std::size_t(schemeIndex)];
        const std::size_t n = groups.size();
        double axisTop = 0;
        std::vector<std::string> values, errors;
        for (std::size_t g = 0; st == 0 && g < n; ++g) {
            std::vector<double> means(3), sems(3);
            for (std::size_t c = 0; c < 3; ++c) {
                means[c] = groups[g][c].x;
                sems[c] = groups[g][c].y;
                // The axis must hold the tallest bar with its error: means 4 and 6 with errors 1.5
                // and 0.5 reach 5.5 and 6.5, so the axis ends at 6.5. A NaN sum is passed over, as
                // comparing with it is false.
                axisTop = std::max(axisTop, means[c] + sems[c]);
            }
            const std::string wave =
                stringf(pass == 1 ? "num_proc_total_%d_%d_%d" : "lengths_total_%d_%d_%d", scheme, pass, int(g + 1));
            if ((st = sendDoubles(wave, means)) != 0)
                break;
            // A name is added only after its wave was sent, and its error name follows at once, so
            // values[i] and errors[i] belong together.
            values.push_back(wave);
            errors.push_back(wave + "_sem");
            st = sendDoubles(errors.back(), sems);
        }
        if (st == 0 && scheme == 1 && pass == 1)
            st = igor::sendTextWaveToIgor(xWave,
                                          {stringf("[Order < %d]", bounds.x),
                                           stringf("[%d =< Order < %d]", bounds.x, bounds.y),
                                           stringf("[%d =< Order]", bounds.y)},
                                          false);
        igor::CommandBuffer line;
        appendSubgraph(line,
                       stringf("Display /W=(0,%f,1,%f) /HOST=%@ ", pass == 1 ? 0.0 : 0.525, pass == 1 ? 0.475 : 1.0,
                               host),
                       values,
                       stringf(" vs %@; Label left \"%s\"", xWave,
                               pass == 1 ? "# of Processes/Cell" : "Average Length \\rof Processes (um)"),
                       xWave, true);
        // The traces must exist before the ModifyGraph and ErrorBars commands below name them, and
        // those bypass this buffer.
        line.flush();
        if (st == 0)
            for (std::size_t g = 0; g < values.size(); ++g) {
                // Greys 0, 21845, 43690 and 65535 for up to four groups; more
                // groups share the range so that none passes white.
                const int grey = n <= 4 ? int(g) * 21845 : int(g) * (65535 / int(n));
                // The empty second place in wave=(...,) leaves out the downward bar, so only the
                // upper half is drawn.
                igor::send(stringf("ModifyGraph rgb(%@)=(%d,%d,%d); ErrorBars %@ Y,wave=(%@,); SetAxis left 0,%f",
                                   values[g], grey, grey, grey, values[g], errors[g], axisTop));
                if (pass == 1)
                    legend.add(values[g], groupName(record, g));
            }
        if (pass == 1)
            legend.send();
    }
    return 0;
}

int exportBranchSummaryToIgor(const ShollBonfireResult& record, const IgorFrame& frame)
{
    const std::string host = "T_B_total_window";
    const auto [left, top, width, height] = frame;
    int st = igor::send(stringf("Display/N= %@ /W=(%f,%f,%f,%f) as \"Average Number of Branch Points and Terminal "
                                "Points Per Cell\"",
                                host, left, top, left + width, top + height));
    // Whole-number steps: three groups give 0, 21845 and 43690. The division needs n above 0,
    // which holds because colours calls this only for waves that were sent.
    auto greyOf = [](std::size_t g, std::size_t n) { return int(g) * (65535 / int(n)); };
    // These commands join the buffer that already holds the Display, so they run after the traces
    // appear without a flush between.
    auto colours = [&](igor::CommandBuffer& line, const std::vector<std::string>& values,
                       const std::vector<std::string>& errors, std::size_t n) {
        for (std::size_t g = 0; g < values.size(); ++g) {
            const int grey = greyOf(g, n);
            line.append(stringf("ModifyGraph rgb(%@)=(%d,%d,%d);ErrorBars %@ Y,wave=(%@,);", values[g], grey, grey,
                                grey, values[g], errors[g]),
                        false);
        }
    };

    // Branch and terminal points per cell.
    {
        const auto& groups = record.groupBranchTerminal;
        const std::size_t n = groups.size();
        double axisTop = 0;
        std::vector<std::string> values, errors;
        for (std::size_t g = 0; st == 0 && g < n; ++g) {
            const std::string wave = stringf("T_B_total_%d", int(g + 1));
            // Two points per wave, in the order of the two names in the text wave sent below;
            // swapping one side alone would mislabel the bars.
            if ((st = sendDoubles(wave, {groups[g][0].x, groups[g][1].x})) != 0)
                break;
            values.push_back(wave);
            errors.push_back(wave + "_sem");
            sendDoubles(errors.back(), {groups[g][0].y, groups[g][1].y});
            axisTop = std::max({axisTop, groups[g][0].x + groups[g][0].y, groups[g][1].x + groups[g][1].y});
        }
        const std::string xWave = "T_B_total_xname";
        if (st == 0)
            st = igor::sendTextWaveToIgor(xWave, {"Branch Points", "Terminal Points"}, false);
        igor::CommandBuffer line;
        appendSubgraph(line, stringf("Display/N=T_B_total /W=(0,0,1,0.5) /HOST=%@ ", host), values,
                       stringf(" vs %@;", xWave), xWave, false);
        Legend legend;
        if (st == 0) {
            colours(line, values, errors, n);
            for (std::size_t g = 0; g < values.size(); ++g)
                legend.add(values[g], groupName(record, g));
        }
        // SetAxis goes out directly, so the buffered Display has to be flushed first for the axis
        // to exist.
        line.flush();
        igor::send(stringf("SetAxis left 0, %f", axisTop));
        legend.send();
    }

    // Processes per cell, process length and total cable length.
    const char* const subgraphs[3] = {"branch_summary_seg_num", "branch_summary_seg_len", "branch_summary_cable_len"};
    const char* const categories[3] = {"average num", "average length", "average total cable length"};
    const char* const titles[3] = {"Number of Processes", "Average Length of Processes",
                                   "Average Length of Processes"};
    // The three graphs stand side by side in the lower half, each a third of the width.
    const double lefts[3] = {0, 0.33, 0.66}, rights[3] = {0.33, 0.66, 1};
    const auto& groups = record.groupSegmentMeasures;
    const std::size_t n = groups.size();
    for (std::size_t k = 0; k < 3; ++k) {
        double axisTop = 0;
        std::vector<std::string> values, errors;
        for (std::size_t g = 0; st == 0 && g < n; ++g) {
            // Group numbers start at 0 here, so the first wave is "branch_summary_seg_num_0",
            // while the other exporters start at 1.
            const std::string wave = stringf("%s_%d", subgraphs[k], int(g));
            if ((st = sendDoubles(wave, {groups[g][k].x})) != 0)
                break;
            values.push_back(wave);
            errors.push_back(wave + "_sem");
            sendDoubles(errors.back(), {groups[g][k].y});
            axisTop = std::max(axisTop, groups[g][k].x + groups[g][k].y);
        }
        const std::string xWave = stringf("%s_xname", subgraphs[k]);
        if (st == 0)
            st = igor::sendTextWaveToIgor(xWave, {categories[k]}, false);
        igor::CommandBuffer line;
        appendSubgraph(line,
                       stringf("Display/N=%s /W=(%f,0.5,%f,1) /HOST=%@ ", subgraphs[k], lefts[k], rights[k], host),
                       values, stringf(" vs %@; TextBox/C/N=text0/F=0/A=MT/E \"%s\";", xWave, titles[k]), xWave,
                       false);
        if (st == 0)
            colours(line, values, errors, n);
        line.flush();
        igor::send(stringf("SetAxis left 0,%f", axisTop));
    }
    return st;
}

int sendBonfireSummaryToIgor(const ShollBonfireResult& record)
{
    std::string folder;
    if (const int st = igor::newDataFolder("", folder); st != 0)
        return st;
    // Scheme 1 comes first because it sends "ring_dist", which the totals graph below uses as
    // well. Each window is shifted by 20 in both directions so that the earlier ones stay visible.
    for (int s = 1; s <= 3; ++s)
        if (const int st = exportShollByOrderToIgor(record, s, {180.0 + 20 * (s - 1), 150.0 + 20 * (s - 1), 750, 500});
            st != 0)
            return st;

    // The Sholl totals: a trace per group against the ring distances, in
    // greys from black to 70 %.
    const auto& groups = record.groupShollTotals;
    const std::size_t n = groups.size();
    const std::string xWave = "ring_dist";
    Legend legend;
    for (std::size_t g = 0; g < n; ++g) {
        // TraceColor takes fractions here, not 0 to 65535: three groups give 0, 0.233 and 0.467.
        const double level = 0.7 * double(g) / double(n);
        const igor::TraceColor colour{level, level, level, 1};
        std::vector<double> means, errors;
        for (const Pair& p : groups[g]) {
            means.push_back(p.x);
            errors.push_back(p.y);
        }
        const std::string wave = stringf("sholl_total_%d", int(g + 1));
        if (const int st = sendDoubles(wave, means); st != 0)
            return st;
        int st = 0;
        if (g == 0) {
            igor::GraphWindow window;
            window.rect = std::array<double, 4>{240, 90, 750, 500};
            window.title = "Sholl Analysis";
            igor::send(igor::displayCommand(wave, &xWave, colour, -1, "", "", true, "", true, window));
            // This legend has the name text0, which legend.send() uses too; its /C changes this
            // one instead of adding a second.
            igor::send("Label left \"Number of Intersections\"; Label bottom \"Distance from Soma (\xC2\xB5m)\"; "
                       "Legend/C/N=text0/F=0/A=MC");
        } else
            st = igor::send(igor::appendToGraphCommand(wave, &xWave, true, "", colour, -1, "", true, ""));
        if (st == 0) {
            const std::string sem = wave + "_sem";
            st = sendDoubles(sem, errors);
            if (st == 0)
                st = igor::send(stringf("ErrorBars %@ Y,wave=(%@,%@)", wave, sem, sem));
        }
        legend.add(wave, groupName(record, g));
        if (st != 0)
            return st;
    }
    // Without groups the legend is empty and send returns 0, so the branch windows still follow.
    if (const int st = legend.send(); st != 0)
        return st;

    // The process windows do not stop the export.
    for (int s = 1; s <= 3; ++s)
        exportBranchInfoToIgor(record, s - 1, {10.0 + 20 * (s - 1), 160.0 + 20 * (s - 1), 750, 500});
    return exportBranchSummaryToIgor(record, {90, 80, 750, 500});
}

int exportBonfireSummaryToIgor(ShollBonfireResult& record)
{
    // The summary only goes to Igor Pro: without one, the user is told so
    // before choosing folders whose analysis would go nowhere.
    if (!igor::channel().available())
        return igor::notFound();
    // A cancelled folder panel ends here too, before a data folder is made in Igor.
    if (const int st = collectSwcFolderGroupStatistics(record); st != 0)
        return st;
    return sendBonfireSummaryToIgor(record);
}

int runShollBonfireSummary()
{
    ShollBonfireResult record;
    const int st = exportBonfireSummaryToIgor(record);
    // Runs after success and failure alike, as st already holds the result and the record is no
    // longer read.
    destroyBonfireAnalysis(&record);
    return st;
}
