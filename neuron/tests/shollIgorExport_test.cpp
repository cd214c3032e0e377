// The Sholl and branch statistics of folder groups sent to Igor Pro: the
// commands and waves recorded in order, the waves' values against numpy on the
// test-data cells, and the windows' failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "neuron/app/shollIgorExport.h"
#include "neuron/app/swcFolderAnalysis.h"
#include "nsTestSupport.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

// The yen sign in UTF-8. In the expected legends it stands where Igor's escape codes have a
// backslash: doubled before s(trace), which draws the trace's symbol, and single before r, the
// line break between entries.
const std::string kYen = "\xC2\xA5";

// The file of a text wave's load command (its colon path made a path again).
std::string textWavePath(const std::string& command)
{
    // The path is the text between the first and the last quote of the command. Every colon
    // becomes a slash behind a leading one, so "tmp:w.txt" gives /tmp/w.txt.
    const std::size_t q = command.find('"');
    std::string path = "/";
    for (char ch : command.substr(q + 1, command.rfind('"') - q - 1))
        path += ch == ':' ? '/' : ch;
    return path;
}

// Igor Pro as a recording: commands and waves in order, the text of each
// text wave file as Igor would load it, and wave loads refused by name.
struct Igor : igor::RecordingChannel {
    // One entry per text wave load, in the order sent, so a test can index them by position.
    std::vector<std::string> textFiles;
    // Waves whose names start with this are refused. While it is empty, no wave is.
    std::string refusePrefix;
    // Constructing an Igor makes it the current channel, so it must exist before the export is
    // called. The destructor sets the channel to none rather than to an earlier one, so two of
    // these must not overlap in a test.
    Igor() { igor::setChannel(this); }
    ~Igor() override { igor::setChannel(nullptr); }
    int doScript(const std::string& c) override
    {
        // The file has to be read while its command is passing through: the export removes it
        // afterwards, which CommandsOfFourGroups checks. rfind(..., 0) == 0 is a test for a
        // prefix, so other commands that merely contain the words are left alone.
        if (c.rfind("LoadWave/A/J", 0) == 0)
            textFiles.push_back(nstest::readText(textWavePath(c)));
        return RecordingChannel::doScript(c);
    }
    int loadWave(const igor::Wave& w, bool overwrite) override
    {
        // The check for empty is needed because every name starts with the empty string. A refused
        // wave never reaches the base class, so it is not recorded there, and the caller gets the
        // status of a stored message instead.
        if (!refusePrefix.empty() && w.name.rfind(refusePrefix, 0) == 0)
            return int(storePendingText("refused"));
        return RecordingChannel::loadWave(w, overwrite);
    }
    // Finds a wave by its exact name, unlike count and find below, which match pieces. The first
    // of several equal names wins. The pointer refers to the recorded wave itself, not to a copy,
    // and is null when there is none, so tests assert it before use.
    const igor::Wave* wave(const std::string& name) const
    {
        for (const igor::Wave& w : waves)
            if (w.name == name)
                return &w;
        return nullptr;
    }
    // Counts occurrences, not commands: one entry of traffic can hold several commands joined by
    // semicolons, and each hit in it counts. A piece also matches longer names, so "sholl_total_2"
    // finds sholl_total_2_sem too.
    std::size_t count(const std::string& piece) const
    {
        std::size_t n = 0;
        for (const std::string& t : traffic)
            for (std::size_t at = t.find(piece); at != std::string::npos; at = t.find(piece, at + 1))
                ++n;
        return n;
    }
    // The first command holding the piece ("" when none does).
    std::string find(const std::string& piece) const
    {
        // Returns the whole entry rather than the piece, so a test can find a command by a short
        // part and then compare all of it.
        for (const std::string& t : traffic)
            if (t.find(piece) != std::string::npos)
                return t;
        return {};
    }
};

// Puts a scripted host in place of the current panel host for the life of a test. The order of the
// members matters: old is initialised with the address of host. The destructor puts the former
// host back before host itself is destroyed.
struct Panels {
    kv::ScriptedPanelHost host;
    kv::PanelHost* old = kv::PanelHost::setCurrent(&host);
    ~Panels() { kv::PanelHost::setCurrent(old); }
};

// Folders g1 ... gN of two forked cells each.
std::vector<std::string> forkedGroups(const std::string& base, int groups)
{
    std::vector<std::string> folders;
    // Group g holds the cells forkedCell(g) and forkedCell(g + 1), so g1 has 1 and 2, and g2 has 2
    // and 3. Neighbouring groups share a cell but no two groups have the same pair. The folder
    // names g1, g2 ... are what the legends must show.
    for (int g = 1; g <= groups; ++g) {
        const std::string f = base + "/g" + std::to_string(g);
        fs::create_directories(f);
        nstest::writeText(f + "/a.swc", nstest::forkedCell(g));
        nstest::writeText(f + "/b.swc", nstest::forkedCell(g + 1));
        folders.push_back(f);
    }
    return folders;
}

// A record of n groups whose statistics are all (mean, error).
ShollBonfireResult handMade(std::size_t n, ShollBonfireResult::Pair p, std::size_t rings = 3)
{
    // Indexes used by the tests: the Sholl values go by scheme, group, ring and order class, and
    // the segment counts and lengths by scheme, group and class. With n = 0 the record still has
    // its ring distances, and its group lists stay empty.
    ShollBonfireResult r;
    r.distances.assign(rings, 1.0);
    for (std::size_t g = 0; g < n; ++g) {
        r.groupNames.push_back("group " + std::to_string(g));
        r.groupShollTotals.push_back(std::vector<ShollBonfireResult::Pair>(rings, p));
        for (std::size_t s = 0; s < 3; ++s) {
            r.groupShollByClass[s].push_back(std::vector<std::array<ShollBonfireResult::Pair, 3>>(rings, {p, p, p}));
            r.groupClassSegmentCounts[s].push_back({p, p, p});
            r.groupClassSegmentLengths[s].push_back({p, p, p});
        }
        r.groupSegmentMeasures.push_back({p, p, p});
        r.groupBranchTerminal.push_back({p, p});
    }
    return r;
}

} // namespace

TEST(ShollIgorExport, GroupMeansAgreeWithNumpy)
{
    KD_REQUIRE_TESTDATA(data);
    if (!nstest::pythonHas("numpy"))
        GTEST_SKIP() << "numpy is not installed";
    // Three folders that differ in what counts as a cell. solo holds a single cell and must yield
    // no group. alpha holds two. beta holds three files, one of which fails the check and one of
    // which lies in a subfolder with its extension in capitals, so its two cells are only reached
    // if the search descends and ignores case.
    const std::string base = kdtest::testPath("sholl-groups");
    const std::string swc = data + "/swc/";
    fs::create_directories(base + "/solo");
    fs::create_directories(base + "/alpha");
    fs::create_directories(base + "/beta/sub");
    fs::copy_file(swc + "Rorb_325404214_m.swc", base + "/solo/Rorb.swc");
    fs::copy_file(swc + "Nr5a1_471087815_m.swc", base + "/alpha/Nr5a1.swc");
    fs::copy_file(swc + "Pvalb_469628681_m.swc", base + "/alpha/Pvalb.swc");
    fs::copy_file(swc + "Rorb_325404214_m.swc", base + "/beta/Rorb.swc");
    fs::copy_file(swc + "Scnn1a_473845048_m.swc", base + "/beta/Scnn1a.swc");  // fails the check
    fs::copy_file(swc + "Pvalb_469628681_m.swc", base + "/beta/sub/Pvalb.SWC");
    const std::vector<std::string> folders{base + "/solo", base + "/alpha", base + "/beta"};

    // The reference gets the same folders in the same order as the panel, so that its groups and
    // the export's numbered waves pair up. 89 is also the number of points each totals wave must
    // have below.
    const nstest::PythonRun ref = nstest::runPython("sholl_groups.py", {"89", "13.5", folders[0], folders[1], folders[2]});
    ASSERT_EQ(ref.exitCode, 0) << ref.out;
    Panels panels;
    panels.host.choose(folders);
    Igor igorPro;
    ShollBonfireResult r;
    ASSERT_EQ(exportBonfireSummaryToIgor(r), 0) << lastErrorMessage();

    std::istringstream lines(ref.out);
    std::string key, name;
    int groups = 0;
    // The output is read as words parted by white space: group, name, cell count, then total and
    // totalsem with 89 numbers each, then branch with four numbers. Each read takes up where the
    // last one stopped, so the order of the calls below has to follow the order of the output.
    while (lines >> key) {
        ASSERT_EQ(key, "group");
        int cells = 0;
        lines >> name >> cells;
        EXPECT_EQ(cells, 2);
        ++groups;
        // The legend names the group by its own folder (the lone cell's folder names none).
        EXPECT_NE(igorPro.find(kYen + "s(sholl_total_1)").find(stringf("s(sholl_total_%d) %@", groups, name)),
                  std::string::npos);
        // Checks one wave against the next run of numbers in the output. An ASSERT inside the
        // lambda leaves the lambda only, not the test. The stream then stands in the middle of a
        // run, and the next tag comparison fails as well.
        auto expect = [&](const std::string& wave, const std::string& tag, std::size_t count) {
            std::string got;
            lines >> got;
            ASSERT_EQ(got, tag);
            const igor::Wave* w = igorPro.wave(wave);
            ASSERT_TRUE(w) << wave;
            const std::vector<double> v = w->values();
            // The size comes first because the loop below indexes the values up to count.
            ASSERT_EQ(v.size(), count) << wave;
            for (std::size_t i = 0; i < count; ++i) {
                double x = 0;
                lines >> x;
                EXPECT_NEAR(v[i], x, 1e-9) << wave << " point " << i;
            }
        };
        expect(stringf("sholl_total_%d", groups), "total", 89);
        expect(stringf("sholl_total_%d_sem", groups), "totalsem", 89);
        std::string tag;
        lines >> tag;
        ASSERT_EQ(tag, "branch");
        double bm = 0, be = 0, tm = 0, te = 0;
        lines >> bm >> be >> tm >> te;
        const igor::Wave* bt = igorPro.wave(stringf("T_B_total_%d", groups));
        const igor::Wave* sem = igorPro.wave(stringf("T_B_total_%d_sem", groups));
        ASSERT_TRUE(bt && sem);
        // A mean of whole counts over two cells is a whole or a half number, which a double holds
        // exactly, so the means are compared for equality. The errors come from a root and get a
        // tolerance.
        EXPECT_EQ(bt->values(), (std::vector<double>{bm, tm}));
        EXPECT_NEAR(sem->values()[0], be, 1e-12);
        EXPECT_NEAR(sem->values()[1], te, 1e-12);
    }
    // Two groups from three folders, since solo gives none. This also catches an empty output,
    // with which the loop above would have checked nothing.
    EXPECT_EQ(groups, 2);
}

TEST(ShollIgorExport, CommandsOfFourGroups)
{
    Panels panels;
    panels.host.choose(forkedGroups(kdtest::testPath("four"), 4));
    Igor igorPro;
    ShollBonfireResult r;
    ASSERT_EQ(exportBonfireSummaryToIgor(r), 0) << lastErrorMessage();
    const auto& t = igorPro.traffic;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].rfind("NewDataFolder /O root:f", 0), 0u) << t[0];
    // /W gives left, top, right and bottom, so this window is 750 wide and 500 high.
    EXPECT_EQ(t[1], "Display/N=sholl_summary1 /W=(180.000000,150.000000,930.000000,650.000000) as \"Sholl Analysis "
                    "Broken Down By Order - Centrifugal (Inside-Out) Labeling Scheme\"");
    EXPECT_EQ(t[2], "LoadWave ring_dist");
    // All Sholl graphs are drawn against this one wave, which is sent once, right after the first
    // window is opened.
    EXPECT_EQ(igorPro.count("LoadWave ring_dist"), 1u);
    EXPECT_EQ(igorPro.wave("ring_dist")->values()[2], 27.0);

    // The Sholl by order: subgraph fractions, labels of the default bounds, greys.
    EXPECT_EQ(igorPro.find("Display/N=sholl_summary1_order1 "),
              "Display/N=sholl_summary1_order1 /W=(0,0.000000,1,0.330000) /HOST=sholl_summary1 sholl_detail_2_1_1 vs "
              "ring_dist; Label left \"Int.# Order < 2\"");
    // The first number in sholl_detail_2_2_1 is one more than the window's, the second is the
    // order class and the third the group, counted from 1. Subgraph positions are fractions of the
    // host window, and the three classes lie below each other. The bounds here are 2 and 3, hence
    // the labels below 2, from 2 to below 3, and 3 or more.
    EXPECT_NE(igorPro.find("/W=(0,0.333000,1,0.650000) /HOST=sholl_summary1 sholl_detail_2_2_1 vs ring_dist; Label "
                           "left \"Int.#: 2 =< Order < 3\""),
              "");
    EXPECT_NE(igorPro.find("/W=(0,0.660000,1,1.000000) /HOST=sholl_summary1 sholl_detail_2_3_1 vs ring_dist; Label "
                           "left \"Int.# Order >= 3\""),
              "");
    EXPECT_NE(igorPro.find("Display/N=sholl_summary2_order3 /W=(0,0.660000,1,1.000000) /HOST=sholl_summary2 "
                           "sholl_detail_3_3_1 vs ring_dist"),
              "");
    EXPECT_NE(igorPro.find("AppendToGraph sholl_detail_3_3_3 vs ring_dist"), "");
    EXPECT_NE(igorPro.find("ErrorBars sholl_detail_3_3_3 Y,wave=(sholl_detail_3_3_3_sem,sholl_detail_3_3_3_sem)"), "");
    // The fractions 0, 0.175, 0.35 and 0.525 of 65535, cut to whole numbers: 0.175 * 65535 is
    // 11468.6 and becomes 11468.
    const int shollGreys[4] = {0, 11468, 22937, 34405};
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(igorPro.count(stringf("ModifyGraph rgb(sholl_detail_4_2_%d)=(%d,%d,%d)", g + 1, shollGreys[g],
                                        shollGreys[g], shollGreys[g])),
                  1u)
            << g;
    // One bottom label for each of the three windows, not one for each of their subgraphs.
    EXPECT_EQ(igorPro.count("Label bottom \"Ring Distance (\xC2\xB5m)\""), 3u);

    // The totals graph: frame, greys 0, 0.175, 0.35 and 0.525, a legend of four entries.
    EXPECT_EQ(igorPro.find("Display /W=(240"),
              "Display /W=(240.000000,90.000000,990.000000,590.000000) sholl_total_1 vs ring_dist as \"Sholl "
              "Analysis\"; ModifyGraph rgb=(0,0,0,65535)");
    EXPECT_EQ(igorPro.find("AppendToGraph sholl_total_4"),
              "AppendToGraph sholl_total_4 vs ring_dist; ModifyGraph rgb(sholl_total_4)=(34405,34405,34405,65535)");
    EXPECT_NE(igorPro.find("sholl_total_2)=(11468,11468,11468,65535)"), "");
    EXPECT_NE(igorPro.find("sholl_total_3)=(22937,22937,22937,65535)"), "");
    EXPECT_EQ(igorPro.find("ErrorBars sholl_total_2 "), "ErrorBars sholl_total_2 Y,wave=(sholl_total_2_sem,sholl_total_2_sem)");
    EXPECT_EQ(igorPro.find("s(sholl_total_1)"), "Legend/C/N=text0/F=0/A=RT \"" + kYen + kYen + "s(sholl_total_1) g1" +
                                                    kYen + "r" + kYen + kYen + "s(sholl_total_2) g2" + kYen + "r" +
                                                    kYen + kYen + "s(sholl_total_3) g3" + kYen + "r" + kYen + kYen +
                                                    "s(sholl_total_4) g4\"");

    // The process windows: names, fractions, one category wave for all three.
    EXPECT_NE(igorPro.find("Display /N=branch_info_2 /W=(30.000000,180.000000,780.000000,680.000000) as \"Average "
                           "Process Number/Cell and Process Length by Order - Root, Intermediate, Terminal (RIT) "
                           "Labeling Scheme\""),
              "");
    // In these names the first number is the window, the second tells counts (1) from lengths (2),
    // and the last is the group. Counts fill the upper part of the window to 0.475, and lengths
    // the lower part from 0.525.
    for (const char* w : {"num_proc_total_2_1_3", "num_proc_total_2_1_3_sem", "lengths_total_2_2_3",
                          "lengths_total_2_2_3_sem"})
        EXPECT_TRUE(igorPro.wave(w)) << w;
    EXPECT_NE(igorPro.find("Display /W=(0,0.000000,1,0.475000) /HOST=branch_info_1 num_proc_total_1_1_1 vs "
                           "num_proc_total_xname; Label left \"# of Processes/Cell\""),
              "");
    EXPECT_NE(igorPro.find("Display /W=(0,0.525000,1,1.000000) /HOST=branch_info_3 lengths_total_3_2_1 vs "
                           "num_proc_total_xname; Label left \"Average Length \\rof Processes (um)\""),
              "");
    // The second wave of the error bars is left empty, so bars get an upward error only, where the
    // Sholl traces name the same wave for both directions. The fourth of four groups is white
    // here, while in the branch summary below it is the grey 49149.
    EXPECT_NE(igorPro.find("ModifyGraph rgb(num_proc_total_1_1_4)=(65535,65535,65535); ErrorBars num_proc_total_1_1_4 "
                           "Y,wave=(num_proc_total_1_1_4_sem,); SetAxis left 0,"),
              "");
    EXPECT_EQ(igorPro.count("Legend/C/N=text0/F=0/A=RT \"" + kYen + kYen + "s(num_proc_total_"), 3u);
    // One category wave serves all three process windows. The others belong to the branch summary,
    // one for its upper chart and one for each of its three lower charts.
    EXPECT_EQ(igorPro.count("LoadWave/A/J/K=2/P=Igor/W/Q \""), 5u);
    ASSERT_EQ(igorPro.textFiles.size(), 5u);
    // The first line of the file names the wave, and each further line is one category.
    EXPECT_EQ(igorPro.textFiles[0], "num_proc_total_xname\n[Order < 2]\n[2 =< Order < 3]\n[3 =< Order]\n");

    // The branch summary.
    EXPECT_NE(igorPro.find("Display/N= T_B_total_window /W=(90.000000,80.000000,840.000000,580.000000) as "
                           "\"Average Number of Branch Points and Terminal Points Per Cell\""),
              "");
    EXPECT_EQ(igorPro.textFiles[1], "T_B_total_xname\nBranch Points\nTerminal Points\n");
    EXPECT_EQ(igorPro.textFiles[4], "branch_summary_cable_len_xname\naverage total cable length\n");
    EXPECT_NE(igorPro.find("Display/N=T_B_total /W=(0,0,1,0.5) /HOST=T_B_total_window T_B_total_1 vs "
                           "T_B_total_xname;AppendToGraph T_B_total_2 vs T_B_total_xname;"),
              "");
    // The step is 65535 / 4 cut to 16383, and the fourth group has three steps: 3 * 16383 = 49149.
    EXPECT_NE(igorPro.find("ModifyGraph rgb(T_B_total_4)=(49149,49149,49149);ErrorBars T_B_total_4 "
                           "Y,wave=(T_B_total_4_sem,);"),
              "");
    EXPECT_NE(igorPro.find("SetAxis left 0, "), "");
    EXPECT_NE(igorPro.find("Display/N=branch_summary_seg_len /W=(0.330000,0.5,0.660000,1) /HOST=T_B_total_window "
                           "branch_summary_seg_len_0 vs branch_summary_seg_len_xname; TextBox/C/N=text0/F=0/A=MT/E "
                           "\"Average Length of Processes\";"),
              "");
    EXPECT_NE(igorPro.find("TextBox/C/N=text0/F=0/A=MT/E \"Average Length of Processes\";AppendToGraph "
                           "branch_summary_cable_len_1"),
              "");
    // The waves of the lower charts count groups from 0, so the fourth group is 3, whereas
    // T_B_total counts from 1.
    EXPECT_TRUE(igorPro.wave("branch_summary_seg_num_0") && igorPro.wave("branch_summary_cable_len_3_sem"));
    EXPECT_EQ(t.back().rfind("SetAxis left 0,", 0), 0u) << t.back();
    // Nothing is left in the temporary folder.
    for (const std::string& c : t) {
        if (c.rfind("LoadWave/A/J", 0) == 0) {
            EXPECT_FALSE(fs::exists(textWavePath(c))) << c;
        }
    }
}

// Without an Igor Pro the summary says so at once, before any folder panel.
TEST(ShollIgorExport, NoIgorProIsToldBeforeTheFoldersAreAskedFor)
{
    // No Igor is constructed here, so there is no channel: any earlier test's Igor cleared it when
    // it was destroyed. Folders are still offered to the panel, so an untouched panel shows that
    // the check came first and not that there was nothing to choose.
    Panels panels;
    panels.host.choose(forkedGroups(kdtest::testPath("noigor"), 2));
    ShollBonfireResult r;
    // Empties the stored message, so that the text compared below must come from this call.
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(exportBonfireSummaryToIgor(r), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    EXPECT_TRUE(panels.host.seen().empty());
    EXPECT_TRUE(r.groupNames.empty());
}

TEST(ShollIgorExport, CancelledPanelAndOneGroup)
{
    Panels panels;
    Igor igorPro;
    ShollBonfireResult r;
    panels.host.cancel();
    EXPECT_EQ(exportBonfireSummaryToIgor(r), kStatusCancelled);
    // Nothing may reach Igor, not even the new data folder, until the folders have been chosen.
    EXPECT_TRUE(igorPro.traffic.empty());

    panels.host.choose(forkedGroups(kdtest::testPath("one"), 1));
    ASSERT_EQ(exportBonfireSummaryToIgor(r), 0);
    EXPECT_EQ(igorPro.count("sholl_total_2"), 0u);
    EXPECT_NE(igorPro.find("sholl_total_1 vs ring_dist as \"Sholl Analysis\"; ModifyGraph rgb=(0,0,0,65535)"), "");
    EXPECT_EQ(igorPro.find("s(sholl_total_1)"), "Legend/C/N=text0/F=0/A=RT \"" + kYen + kYen + "s(sholl_total_1) g1\"");
    // The line break stands between legend entries only, so a single entry has none.
    EXPECT_EQ(igorPro.count(kYen + "r"), 0u);

    // No group at all: windows without traces, no legend.
    igorPro.traffic.clear();
    ASSERT_EQ(sendBonfireSummaryToIgor(handMade(0, {1, 1})), 0);
    EXPECT_EQ(igorPro.count("Legend"), 0u);
    EXPECT_EQ(igorPro.count("sholl_detail"), 0u);
    EXPECT_EQ(igorPro.find("/HOST=branch_info_1"),
              "Display /W=(0,0.000000,1,0.475000) /HOST=branch_info_1  vs num_proc_total_xname; Label left \"# of "
              "Processes/Cell\"");

    // Without an Igor Pro the folder analysis ends with its message.
    igor::setChannel(nullptr);
    panels.host.choose(forkedGroups(kdtest::testPath("one"), 1));
    EXPECT_EQ(runShollBonfireSummary(), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

TEST(ShollIgorExport, WindowsOfHandMadeStatistics)
{
    Igor igorPro;
    // Means 1, 2, 3 with errors 0.5, 0.5, 4: the axis reaches 7.
    ShollBonfireResult r = handMade(1, {0, 0});
    // Scheme 0, group 0, with one (mean, error) pair per order class. The call below draws scheme
    // 0 as branch_info_1, whose waves begin with num_proc_total_1.
    r.groupClassSegmentCounts[0][0] = {{{1, 0.5}, {2, 0.5}, {3, 4}}};
    EXPECT_EQ(exportBranchInfoToIgor(r, 0, {10, 160, 750, 500}), 0);
    EXPECT_NE(igorPro.find("ErrorBars num_proc_total_1_1_1 Y,wave=(num_proc_total_1_1_1_sem,); SetAxis left "
                           "0,7.000000"),
              "");
    // The two charts of a process window share one legend.
    EXPECT_EQ(igorPro.count("Legend"), 1u);

    // Three groups in the branch summary: greys 0, 21845, 43690.
    igorPro.traffic.clear();
    // Every statistic is 2 with an error of 1, so every axis has to reach 3.
    r = handMade(3, {2, 1});
    EXPECT_EQ(exportBranchSummaryToIgor(r, {90, 80, 750, 500}), 0);
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(igorPro.count(stringf("ModifyGraph rgb(T_B_total_%d)=(%d,%d,%d);", g + 1, g * 21845, g * 21845,
                                        g * 21845)),
                  1u);
    EXPECT_NE(igorPro.find("ModifyGraph rgb(branch_summary_seg_num_2)=(43690,43690,43690);"), "");
    // The upper chart's command has a space after the comma and those of the three lower charts
    // have none, which lets the two counts tell them apart.
    EXPECT_EQ(igorPro.count("SetAxis left 0, 3.000000"), 1u);
    EXPECT_EQ(igorPro.count("SetAxis left 0,3.000000"), 3u);

    // A scheme's own order bounds label its subgraphs.
    igorPro.traffic.clear();
    // The call below draws window 2, which takes its bounds from index 1 and its waves from
    // sholl_detail_3. It loads no ring_dist, because that wave is sent with the first window only.
    r.orderLimits[1] = {3, 5};
    EXPECT_EQ(exportShollByOrderToIgor(r, 2, {200, 170, 750, 500}), 0);
    EXPECT_EQ(igorPro.count("LoadWave ring_dist"), 0u);
    EXPECT_NE(igorPro.find("Label left \"Int.#: 3 =< Order < 5\""), "");
    // The grey step of the Sholl traces depends on the number of groups. A step of 0.7 / groups
    // fits both tests: 0.175 for four groups, and for the third of three groups 2 * 0.7 / 3 *
    // 65535 = 30583.
    EXPECT_NE(igorPro.find("ModifyGraph rgb(sholl_detail_3_1_3)=(30583,30583,30583)"), "");
}

// Each lower chart of the branch summary shows its own statistic of every
// group, and its axis reaches its own largest mean + error.
TEST(ShollIgorExport, TheBranchSummaryChartsShowTheirOwnStatistics)
{
    Igor igorPro;
    ShollBonfireResult r = handMade(2, {1, 1});
    // The three pairs are the number of processes, their length and the cable length, in that
    // order. The values are far enough apart that a chart fed from the wrong pair would show at
    // once.
    r.groupSegmentMeasures[0] = {{{4, 0.5}, {30, 2}, {700, 10}}};
    r.groupSegmentMeasures[1] = {{{6, 1}, {20, 3}, {900, 50}}};
    ASSERT_EQ(exportBranchSummaryToIgor(r, {90, 80, 750, 500}), 0);
    struct Chart {
        const char* name;
        double means[2], errors[2];
        const char* axis;
    };
    // The axis ends come from mean + error over both groups: 4.5 and 7 give 7, 32 and 23 give 32,
    // 710 and 950 give 950. In the length chart the first group is the higher one, so taking the
    // last group would not do.
    const Chart charts[] = {{"branch_summary_seg_num", {4, 6}, {0.5, 1}, "SetAxis left 0,7.000000"},
                            {"branch_summary_seg_len", {30, 20}, {2, 3}, "SetAxis left 0,32.000000"},
                            {"branch_summary_cable_len", {700, 900}, {10, 50}, "SetAxis left 0,950.000000"}};
    for (const Chart& c : charts) {
        SCOPED_TRACE(c.name);
        for (int g = 0; g < 2; ++g) {
            const igor::Wave* value = igorPro.wave(stringf("%s_%d", c.name, g));
            const igor::Wave* error = igorPro.wave(stringf("%s_%d_sem", c.name, g));
            ASSERT_TRUE(value && error) << g;
            // Each group has a wave of its own with a single point, which is why the whole vector
            // is compared.
            EXPECT_EQ(value->values(), std::vector<double>{c.means[g]}) << g;
            EXPECT_EQ(error->values(), std::vector<double>{c.errors[g]}) << g;
        }
        EXPECT_EQ(igorPro.count(c.axis), 1u);
    }
}

TEST(ShollIgorExport, FailuresEndTheirWindows)
{
    Igor igorPro;
    // A failing process window leaves the export's status alone.
    igorPro.refusePrefix = "num_proc_total_";
    ShollBonfireResult r = handMade(2, {1, 0.5});
    EXPECT_EQ(sendBonfireSummaryToIgor(r), 0);
    // The refused count waves come before the lengths, so none of the three process windows gets
    // as far as colouring either chart. The branch summary is still drawn.
    EXPECT_EQ(igorPro.count("ModifyGraph rgb(num_proc"), 0u);
    EXPECT_EQ(igorPro.count("ModifyGraph rgb(lengths_total"), 0u);
    EXPECT_NE(igorPro.find("rgb(T_B_total_2)"), "");

    // A failing Sholl wave ends the export after its class; the bottom label is still sent.
    igorPro.traffic.clear();
    // The second group's wave in the first class of the first window. Its class is the last one
    // started, so no wave of class 2 may appear.
    igorPro.refusePrefix = "sholl_detail_2_1_2";
    EXPECT_EQ(sendBonfireSummaryToIgor(r), 266);
    EXPECT_EQ(igorPro.traffic.back(), "Label bottom \"Ring Distance (\xC2\xB5m)\"");
    EXPECT_EQ(igorPro.count("sholl_detail_2_2_"), 0u);
    EXPECT_EQ(igorPro.count("Legend"), 1u);

    // Too many rings for an Igor wave: one message, nothing after the first window.
    igorPro.traffic.clear();
    // Without this the refusal from above could end the export instead of the limit on points.
    igorPro.refusePrefix.clear();
    // Exactly the limit, the smallest size that must be refused, since the message asks for less.
    // Only the distances grow; the groups keep their three rings, so the failure has to come from
    // the ring wave.
    r.distances.assign(20000000, 0.0);
    EXPECT_EQ(sendBonfireSummaryToIgor(r), 266);
    EXPECT_EQ(lastErrorMessage(), "Data points must be less than 20000000 for Igor");
    EXPECT_EQ(igorPro.count("LoadWave"), 0u);
    EXPECT_EQ(igorPro.count("sholl_summary2"), 0u);
    r.distances.clear();
    // clear alone keeps the capacity, about 160 MB of doubles. This asks for it to be given back
    // before the next export.
    r.distances.shrink_to_fit();

    // Thirty groups: no command is ever cut by the line limit.
    igorPro.traffic.clear();
    r = handMade(30, {1, 0.5});
    EXPECT_EQ(sendBonfireSummaryToIgor(r), 0);
    std::size_t appended = 0;
    for (const std::string& line : igorPro.traffic) {
        // Legends are exempt from the length check because a legend is one command that grows with
        // each group.
        if (line.rfind("Legend", 0) != 0) {
            EXPECT_LE(line.size(), 398u) << line;
        }
        // Splits the entry at its semicolons and looks at the first word of each command. A
        // command cut in the middle would leave a rest that does not begin with one of the known
        // operations.
        std::size_t from = 0;
        while (from < line.size()) {
            std::size_t end = line.find(';', from);
            if (end == std::string::npos)
                end = line.size();
            std::string cmd = line.substr(from, end - from);
            // Commands may have a space after the semicolon. For a piece of nothing but spaces
            // find_first_not_of gives npos, the whole piece is erased, and op is empty, which is
            // allowed.
            cmd.erase(0, cmd.find_first_not_of(' '));
            // A space or a slash ends the word, so "Display/N=x" and "Display /W=..." both give
            // Display.
            const std::string op = cmd.substr(0, cmd.find_first_of(" /"));
            EXPECT_TRUE(op == "Display" || op == "AppendToGraph" || op == "ModifyGraph" || op == "ErrorBars" ||
                        op == "TextBox" || op == "Label" || op == "SetAxis" || op == "Legend" || op == "LoadWave" ||
                        op == "NewDataFolder" || op == "SetDataFolder" || op.empty())
                << op << " in " << line;
            appended += op == "AppendToGraph";
            from = end + 1;
        }
    }
    // Each subgraph of a bar chart names its first wave and appends the other 29.
    EXPECT_GE(appended, 29u * (2 * 3 + 4));
    // Every grey of every window stays a colour component.
    std::size_t colours = 0;
    for (const std::string& line : igorPro.traffic)
        for (std::size_t at = line.find(")=("); at != std::string::npos; at = line.find(")=(", at + 1)) {
            // ")=(" follows a trace name in rgb(name)=(...), and the first number after it is
            // read. The form rgb=(...) has no such bracket before the equals sign and is not
            // counted.
            std::istringstream in(line.substr(at + 3));
            long grey = -1;
            in >> grey;
            EXPECT_TRUE(grey >= 0 && grey <= 65535) << line;
            ++colours;
        }
    // Per group: nine Sholl-by-order traces, six process bars, four summary bars
    // and its totals trace (the first one's colour is the Display's own).
    EXPECT_EQ(colours, 30u * (3 * 3 + 3 * 2 + 4 + 1) - 1);
}
