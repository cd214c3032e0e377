// The SWC tools: prefix matching, the Sholl record, the folder analyses with
// their Excel scripts and group statistics, and the NeuronJ import.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridges/excel.h"
#include "neuron/app/neuronJImport.h"
#include "neuron/app/prefixMatch.h"
#include "neuron/app/swcFolderAnalysis.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

using nstest::readText;
using nstest::forkedCell;
using nstest::writeText;


kv::Value strings(std::vector<kv::Value> items)
{
    return kv::Value(kv::Array(std::move(items)));
}

struct Panels {
    kv::ScriptedPanelHost host;
    kv::PanelHost* old = kv::PanelHost::setCurrent(&host);
    ~Panels() { kv::PanelHost::setCurrent(old); }
};

} // namespace

TEST(PrefixMatch, FirstMatchingEntryWins)
{
    const std::string abc = "abc", line = "// Tracing N1";
    const kv::Value tracing(std::string("// Tracing"));
    EXPECT_EQ(prefixMatchIndex(&line, &tracing), 1);
    EXPECT_EQ(prefixMatchIndex(std::string("// Segment 1"), tracing), 0);
    EXPECT_EQ(prefixMatchIndex(&abc, nullptr), 0);
    EXPECT_EQ(prefixMatchIndex(nullptr, &tracing), 0);
    EXPECT_EQ(prefixMatchIndex(abc, strings({})), 0);
    EXPECT_EQ(prefixMatchIndex(abc, strings({std::string("x"), std::string("ab"), std::string("a")})), 2);
    EXPECT_EQ(prefixMatchIndex(abc, strings({std::string("x"), strings({std::string("y"), std::string("a")})})), 2);
    EXPECT_EQ(prefixMatchIndex(abc, kv::Value(std::string())), 0);
}

TEST(ShollRecord, ReadCheckAndCountCircles)
{
    ShollBonfireResult r;
    EXPECT_EQ(readSwcFile(r, "# a\n#b\n", 7), kStatusError);
    EXPECT_EQ(r.nodes().count(), 0);
    EXPECT_EQ(readSwcFile(r, nullptr, 0), kStatusError);

    r.circleCount = 2;
    const std::string text = "1 1 0 0 0 5 -1\n 2 3 10 0 0 1 1\r\nbad line\n";
    ASSERT_EQ(readSwcFile(r, text.data(), std::int64_t(text.size())), 0);
    ASSERT_EQ(r.nodes().count(), 2);
    ASSERT_EQ(checkShollNodes(r), 0);
    EXPECT_EQ(r.nodes()[1].type, bonfire::kSwcTip);
    EXPECT_EQ(r.nodes()[0].type, bonfire::kSwcSoma);
    computeSholl(r);
    EXPECT_EQ(r.distances, (std::vector<double>{0, 13.5}));
    for (const auto& table : r.intersections) {
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0], (std::vector<int>{1, 0}));
        EXPECT_EQ(table[1], (std::vector<int>{1, 0}));
    }

    r.coordinateScale = 2;
    const std::string scaled = "1 1 3 0 0 5 -1\n";
    ASSERT_EQ(readSwcFile(r, scaled.data(), std::int64_t(scaled.size())), 0);
    EXPECT_EQ(r.nodes()[0].x, 6);
    EXPECT_EQ(r.nodes()[0].radius, 5);

    // A second soma fails the check at its position.
    r.coordinateScale = 1;
    const std::string two = "1 1 0 0 0 5 -1\n2 1 4 5 0 1 1\n";
    ASSERT_EQ(readSwcFile(r, two.data(), std::int64_t(two.size())), 0);
    EXPECT_EQ(checkShollNodes(r), kStatusError);
    ASSERT_EQ(r.errorPoints().count(), 1);
    EXPECT_EQ(r.errorPoints()[0].x, 4);
}

TEST(ShollRecord, OnlyScnn1aFailsTheCheck)
{
    KD_REQUIRE_TESTDATA(data);
    for (const char* f : {"Nr5a1_471087815_m.swc", "Pvalb_469628681_m.swc", "Rorb_325404214_m.swc", "Scnn1a_473845048_m.swc"}) {
        SCOPED_TRACE(f);
        ShollBonfireResult r;
        const std::string text = readText(data + "/swc/" + f);
        ASSERT_EQ(readSwcFile(r, text.data(), std::int64_t(text.size())), 0);
        const bool scnn1a = std::string(f).rfind("Scnn1a", 0) == 0;
        EXPECT_EQ(checkShollNodes(r), scnn1a ? kStatusError : 0);
        if (scnn1a) {
            ASSERT_EQ(r.errorPoints().count(), 1);
            EXPECT_DOUBLE_EQ(r.errorPoints()[0].x, 297.0465);
            EXPECT_DOUBLE_EQ(r.errorPoints()[0].y, 361.6756);
            EXPECT_DOUBLE_EQ(r.nodes()[15].x, 297.0465);  // node 16
            continue;
        }
        computeSholl(r);
        // Every segment has an order under each scheme: the three totals agree.
        ASSERT_EQ(r.intersections[0][0].size(), 89u);
        EXPECT_EQ(r.intersections[0][0], r.intersections[1][0]);
        EXPECT_EQ(r.intersections[0][0], r.intersections[2][0]);
        EXPECT_GT(r.intersections[0][0][0], 0);
    }
}

TEST(SwcFolderAnalysis, ClassesAndMeanAndError)
{
    const vec2<std::int32_t> limits{2, 3};
    EXPECT_EQ(orderClass(0, limits), 1);
    EXPECT_EQ(orderClass(1, limits), 1);
    EXPECT_EQ(orderClass(2, limits), 2);
    EXPECT_EQ(orderClass(4, limits), 3);
    const ShollBonfireResult::Pair p = meanAndError({2, 4});
    EXPECT_DOUBLE_EQ(p.x, 3);
    EXPECT_DOUBLE_EQ(p.y, std::sqrt(2.0) / 2);
    EXPECT_EQ(meanAndError({}), (ShollBonfireResult::Pair{0, 0}));
    std::vector<std::array<int, 3>> out;
    sumShollIntersectionsByOrderClass({{3, 1}, {1, 0}, {1, 1}, {1, 0}}, limits, out);
    EXPECT_EQ(out, (std::vector<std::array<int, 3>>{{1, 1, 1}, {0, 1, 0}}));
}

TEST(SwcFolderAnalysis, ExcelExportScriptsAndSheets)
{
    const std::string dir = kdtest::testPath("cells");
    fs::create_directories(dir + "/sub");
    writeText(dir + "/a.swc", forkedCell(1));
    writeText(dir + "/sub/b.SWC", forkedCell(2));
    writeText(dir + "/notes.txt", forkedCell(1));
    writeText(dir + "/bad.swc", "1 1 0 0 0 1 -1\n2 1 1 1 0 1 1\n");  // two somas: not a cell
    fs::create_directory_symlink(dir, dir + "/sub/loop");

    Panels panels;
    ShollBonfireResult r;
    // No Excel here: told at once, before any folder panel.
    EXPECT_EQ(exportSwcFolderAnalysisToExcel(r), kStatusNotSupported);
    EXPECT_TRUE(panels.host.seen().empty());

    kv::qt::testing::host();  // the general pasteboard
    excel::RecordingChannel app;
    excel::setChannel(&app);
    panels.host.cancel();
    EXPECT_EQ(exportSwcFolderAnalysisToExcel(r), kStatusCancelled);
    ASSERT_EQ(panels.host.seen().size(), 1u);
    EXPECT_EQ(panels.host.seen()[0].title, "Pick folders you want included in the results display.");
    EXPECT_TRUE(panels.host.seen()[0].canChooseDirectories && panels.host.seen()[0].allowsMultipleSelection);
    EXPECT_TRUE(app.scripts.empty());

    panels.host.choose(std::vector<std::string>{dir, dir + "/missing"});
    EXPECT_EQ(exportSwcFolderAnalysisToExcel(r), 0);
    excel::setChannel(nullptr);
    // Per scheme 9 sheets and a save; then one sheet and a save.
    ASSERT_EQ(app.scripts.size(), 3u * 10 + 2);
    const std::string tell = "tell application \"Microsoft Excel\"\n", normal = "set view of active window to normal view\n";
    EXPECT_EQ(app.scripts[0],
              tell + "make new workbook\nset name of active sheet to \"Seg. Lengths Summary\"\n" + normal + "\rend tell");
    EXPECT_EQ(app.scripts[1], tell + "make new worksheet at end of active workbook\nset name of active sheet to "
                                     "\"Seg. Lengths Total\"\n" + normal + "\rend tell");
    EXPECT_NE(app.scripts[9].find("save workbook as filename hfsPath file format Excel XML file format overwrite yes"),
              std::string::npos);
    EXPECT_NE(app.scripts[9].find("cells_Center-Out.xlsx"), std::string::npos);
    EXPECT_NE(app.scripts.back().find("cells_Scheme_Independent.xlsx"), std::string::npos);
    ASSERT_EQ(app.pastes.size(), 28u);
    // Cells in walk order: a.swc, then sub/b.SWC (the link is not followed).
    EXPECT_EQ(app.pastes[0], "Microsoft Excel|Seg. Lengths Summary|Cell Name\ta.swc\tb.SWC"
                             "\nNumber of Segs.; Order < 2\t1\t2\nNumber of Segs.; 2 =< Order < 3\t2\t4"
                             "\nNumber of Segs.; Order >= 3\t0\t0\n\nNumber of Segs.; Total\t3\t6");
    EXPECT_EQ(app.pastes.back(), "Microsoft Excel|Terminal & Branch Point Count|Cell Name\ta.swc\tb.SWC"
                                 "\nNumber of Branch Points\t1\t2\nNumber of Terminal Points\t2\t4");
    const std::string total = app.pastes[1];
    EXPECT_EQ(total.substr(0, total.find('\n', total.find('\n') + 1)),
              "Microsoft Excel|Seg. Lengths Total|a.swc\tb.SWC\n10.000000\t10.000000");
    // Rows beyond a's three lengths have an empty first column.
    EXPECT_NE(total.find("\n\t20.000000\n"), std::string::npos);
}

// A named pipe called b.swc in a folder is no cell: the walk goes on without
// opening it to read (a pipe with no writer kept the walk waiting for ever).
TEST(SwcFolderAnalysis, APipeNamedAsACellIsNotRead)
{
    const std::string dir = kdtest::testPath("piped");
    fs::create_directories(dir);
    writeText(dir + "/a.swc", forkedCell(1));
    // A walk that waited in the pipe would read a cell from it.
    kdtest::NamedPipe pipe(dir + "/b.swc", 5, forkedCell(1));
    ASSERT_TRUE(pipe.made());
    for (bool breadthFirst : {false, true}) {
        ShollBonfireResult r;
        std::vector<SwcCellMeasures> cells;
        collectSwcFolderCells(r, dir, breadthFirst, cells);
        ASSERT_EQ(cells.size(), 1u) << breadthFirst;
        EXPECT_EQ(cells[0].name, "a.swc");
    }
}

TEST(SwcFolderAnalysis, GroupStatisticsPerFolderOfTwoOrMoreCells)
{
    const std::string base = kdtest::testPath("groups");
    fs::create_directories(base + "/two/deeper");
    fs::create_directories(base + "/one");
    writeText(base + "/two/x.swc", forkedCell(2));
    writeText(base + "/two/deeper/y.swc", forkedCell(4));
    writeText(base + "/one/z.swc", forkedCell(1));
    Panels panels;
    panels.host.choose(std::vector<std::string>{base + "/two", base + "/one"});
    ShollBonfireResult r;
    r.groupCellCounts.push_back(99);
    ASSERT_EQ(collectSwcFolderGroupStatistics(r), 0);
    EXPECT_EQ(panels.host.seen()[0].title, "Pick folders you want include in the result display.");
    EXPECT_EQ(r.groupNames, (std::vector<std::string>{"two", "one"}));
    ASSERT_EQ(r.groupCellCounts, std::vector<std::int32_t>{2});
    ASSERT_EQ(r.groupBranchTerminal.size(), 1u);
    EXPECT_DOUBLE_EQ(r.groupBranchTerminal[0][0].x, 3);
    EXPECT_DOUBLE_EQ(r.groupBranchTerminal[0][0].y, std::sqrt(2.0) / 2);
    EXPECT_DOUBLE_EQ(r.groupBranchTerminal[0][1].x, 6);
    EXPECT_DOUBLE_EQ(r.groupSegmentMeasures[0][0].x, 9);
    ASSERT_EQ(r.groupShollTotals[0].size(), 89u);
    EXPECT_EQ(r.groupShollByClass[0][0].size(), 89u);

    panels.host.cancel();
    EXPECT_EQ(collectSwcFolderGroupStatistics(r), kStatusCancelled);
    EXPECT_TRUE(r.groupCellCounts.empty() && r.groupNames.empty());
}

TEST(NeuronJImport, TracingsBecomeSwcNodes)
{
    const std::string dir = kdtest::testPath("nj") + "/";
    fs::create_directories(dir);
    auto tracing = [](int type, std::vector<std::vector<std::pair<int, int>>> segments) {
        std::string t = "// Tracing N1\n1\n" + std::to_string(type) + "\n0\n0\n";
        for (const auto& seg : segments) {
            t += "// Segment 1 of Tracing N1\n";
            for (auto [x, y] : seg)
                t += std::to_string(x) + "\n" + std::to_string(y) + "\n";
        }
        return t;
    };
    struct Case {
        const char* what;
        std::string ndf;
        float scale;
        int status;
        std::string pending;
        std::vector<std::string> lines;
    } cases[] = {
        {"only processes", "// NeuronJ Data File\n" + tracing(0, {{{1, 1}, {5, 5}}}) + "// End\n", 1, 266,
         "No cell body found.", {}},
        {"only a cell body", tracing(6, {{{0, 0}, {4, 4}}}), 1, 266, "No process found.", {}},
        {"a process from the soma, a joint written twice, a far process",
         tracing(6, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}) + tracing(2, {{{3, 2}, {10, 2}}, {{10, 2}, {20, 2}}}) +
             tracing(2, {{{50, 50}, {60, 50}}}),
         1,
         0,
         "",
         {"1\t1\t2.000000\t2.000000\t0.000000\t4.000000\t-1", "2\t3\t3.000000\t2.000000\t0.000000\t2.000000\t1",
          "3\t3\t10.000000\t2.000000\t0.000000\t2.000000\t2", "4\t6\t20.000000\t2.000000\t0.000000\t2.000000\t3",
          "5\t1\t50.000000\t50.000000\t0.000000\t2.000000\t-1", "6\t6\t60.000000\t50.000000\t0.000000\t2.000000\t5"}},
        {"scale 0.5", tracing(6, {{{0, 0}, {2, 2}}}) + tracing(2, {{{3, 1}, {5, 1}}}), 0.5f, 0, "",
         {"1\t1\t2.000000\t2.000000\t0.000000\t4.000000\t-1", "2\t3\t6.000000\t2.000000\t0.000000\t4.000000\t1",
          "3\t6\t10.000000\t2.000000\t0.000000\t4.000000\t2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(dir + "img.ndf", c.ndf);
        fs::remove(dir + "out.swc");
        const int st = neuronJTracingToSwc(dir + "img.tif", dir + "out.swc", c.scale);
        ASSERT_EQ(st, c.status);
        if (st != 0) {
            EXPECT_EQ(lastErrorMessage(), c.pending);
            EXPECT_FALSE(fs::exists(dir + "out.swc"));
            continue;
        }
        std::vector<std::string> lines;
        std::istringstream in(readText(dir + "out.swc"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
    }
    writeText(dir + "img.ndf", cases[2].ndf);
    EXPECT_EQ(neuronJTracingToSwc(dir + "img.tif", dir + "no/such/folder/out.swc", 1), 266);
}
