/*
 * Checks how BonfireAnalysis cuts a trace into segments, first on small hand-made trees with known
 * answers, then on SWC files read from disk. traceOf turns node rows into an analysis object,
 * checkSwcTree judges and marks the tree, and buildSegments fills the segment list and the segment
 * number of the nodes. The file-based test stores no expected results: it compares totals over the
 * segments with counts that countTree takes from the parent links alone.
 */
#include "foundation/BonfireAnalysis.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bonfire::PSWCunit;
using bonfire::SWCunitBonfire;

namespace {

// One trace row in the order the brace lists use. The type comes last with a default of 3, so a
// hand-written row names it only for a soma, which has type 1.
struct N {
    int id, parent;
    double x, y, z;
    int type = 3;
};

// Appends the rows exactly as listed, without sorting or checking them, so a test can also hand
// over badly numbered trees.
BonfireAnalysis traceOf(const std::vector<N>& list, double calibration = 1.0)
{
    BonfireAnalysis a;
    a.calibration = calibration;
    for (const N& n : list) {
        SWCunitBonfire u;
        u.id = n.id;
        u.type = n.type;
        u.x = n.x;
        u.y = n.y;
        u.z = n.z;
        u.parent = n.parent;
        a.nodes.appendCopy(u);
    }
    return a;
}

TEST(BonfireSegments, PrimaryBifurcatingIntoTwoTipsGivesThreeSegments)
{
    // soma (0,0) -> 2 (3,4) -> 3 (3,8) forks into 4 (6,8) and 5 (3,10) -> 6 (3,13)
    BonfireAnalysis a = traceOf({{1, -1, 0, 0, 0, 1}, {2, 1, 3, 4, 0}, {3, 2, 3, 8, 5}, {4, 3, 6, 8, 0},
                                 {5, 3, 3, 10, 0}, {6, 5, 3, 13, 9}},
                                2.0);
    ASSERT_EQ(a.checkSwcTree(), 0);
    ASSERT_EQ(a.buildSegments(), 0);
    ASSERT_EQ(a.segments.count(), 3);
    struct Row {
        int id, terminal, parent, order, kind, strahler;
        double length, tips, pathLength;
    };
    // With calibration 2, segment 1 runs 5 + 4 units in the xy plane and gets length 18; the z
    // values of nodes 3 and 6 do not count. A child's length starts at the fork node, so segment 2
    // measures (3,8) to (6,8), and pathLength adds the parent's 18 to its own 6. Two tips of
    // Strahler order 1 meet at the fork and give segment 1 order 2.
    const Row expected[] = {
        {1, 0, 0, 1, 1, 2, 2 * (5 + 4), 2, 18},
        {2, 1, 1, 2, 3, 1, 2 * 3, 1, 18 + 6},
        {3, 1, 1, 2, 3, 1, 2 * (2 + 3), 1, 18 + 10},
    };
    for (int k = 0; k < 3; ++k) {
        const PSWCunit& s = a.segments[k];
        const Row& e = expected[k];
        EXPECT_EQ(s.id, e.id) << k;
        EXPECT_EQ(s.terminal, e.terminal) << k;
        EXPECT_EQ(s.parent, e.parent) << k;
        EXPECT_EQ(s.order, e.order) << k;
        EXPECT_EQ(s.kind, e.kind) << k;
        EXPECT_EQ(s.strahler, e.strahler) << k;
        EXPECT_EQ(s.reserved, 0) << k;
        EXPECT_DOUBLE_EQ(s.length, e.length) << k;
        EXPECT_DOUBLE_EQ(s.tips, e.tips) << k;
        EXPECT_DOUBLE_EQ(s.pathLength, e.pathLength) << k;
    }
    // The soma keeps 0. The fork, node 3, belongs to the segment that ends there, and its children
    // open segments 2 and 3.
    const int segmentOfNode[] = {0, 1, 1, 2, 3, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a.nodes[i].segment, segmentOfNode[i]) << "node " << i + 1;
    // The check marked the fork and the tips.
    EXPECT_EQ(a.nodes[2].type, bonfire::kSwcBranchPoint);
    EXPECT_EQ(a.nodes[3].type, bonfire::kSwcTip);
    EXPECT_EQ(a.nodes[5].type, bonfire::kSwcTip);

    // A second run gives the same list.
    std::vector<PSWCunit> first(a.segments.data(), a.segments.data() + 3);
    // The first list was copied beforehand because this call rebuilds a.segments in place; the
    // count must stay 3 instead of growing to 6.
    ASSERT_EQ(a.buildSegments(), 0);
    ASSERT_EQ(a.segments.count(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(&first[k], &a.segments[k], sizeof(PSWCunit)), 0) << k;
}

TEST(BonfireSegments, SmallTracesAtTheEdges)
{
    // A soma without children: no segments, no node assigned.
    BonfireAnalysis bare = traceOf({{1, -1, 0, 0, 0, 1}});
    EXPECT_EQ(bare.buildSegments(), 0);
    EXPECT_EQ(bare.segments.count(), 0);
    EXPECT_EQ(bare.nodes[0].segment, 0);

    // A primary of one node: two polyline points, terminal yet of kind 1.
    BonfireAnalysis one = traceOf({{1, 0, 1, 1, 0, 1}, {2, 1, 4, 5, 7}}, 0.5);
    // The root is accepted with parent 0 here as well as with -1. The distance from (1,1) to (4,5)
    // is 5, which calibration 0.5 turns into 2.5.
    ASSERT_EQ(one.buildSegments(), 0);
    ASSERT_EQ(one.segments.count(), 1);
    EXPECT_DOUBLE_EQ(one.segments[0].length, 2.5);
    EXPECT_EQ(one.segments[0].terminal, 1);
    EXPECT_EQ(one.segments[0].kind, 1);
    EXPECT_EQ(one.segments[0].strahler, 1);
    EXPECT_DOUBLE_EQ(one.segments[0].tips, 1);

    // A step along z alone adds nothing to a length.
    BonfireAnalysis vertical = traceOf({{1, -1, 0, 0, 0, 1}, {2, 1, 0, 0, 10}, {3, 2, 0, 0, 20}});
    ASSERT_EQ(vertical.buildSegments(), 0);
    ASSERT_EQ(vertical.segments.count(), 1);
    EXPECT_DOUBLE_EQ(vertical.segments[0].length, 0);
}

// A full binary tree of twelve levels: every segment's Strahler order is the
// number of levels at and below it, and a caterpillar (each fork a tip and a
// continuing branch) of a thousand forks keeps order 2 all the way up.
TEST(BonfireSegments, StrahlerOrdersOfDeepTrees)
{
    std::vector<N> full = {{1, -1, 0, 0, 0, 1}, {2, 1, 0, 1, 0}};
    std::vector<int> level = {2};  // the nodes of the deepest level
    for (int depth = 1; depth < 12; ++depth) {
        std::vector<int> next;
        for (int parent : level)
            for (int side : {-1, 1}) {
                // The id is the row's position plus one, taken before the push. Parents therefore
                // always precede their children, the numbering buildSegments insists on.
                const int id = int(full.size()) + 1;
                full.push_back({id, parent, double(side * id), double(depth + 1), 0});
                next.push_back(id);
            }
        level = next;
    }
    BonfireAnalysis a = traceOf(full);
    ASSERT_EQ(a.checkSwcTree(), 0);
    ASSERT_EQ(a.buildSegments(), 0);
    // Below the soma every node is either a fork or a tip, so each forms a segment of its own: 1 +
    // 2 + 4 + ... + 2048 = 4095.
    ASSERT_EQ(a.segments.count(), (1 << 12) - 1);
    // Order counts down from the soma and Strahler order up from the tips: the primary has order 1
    // and Strahler order 12, a tip order 12 and Strahler order 1.
    for (std::int64_t k = 0; k < a.segments.count(); ++k)
        ASSERT_EQ(a.segments[k].strahler, 13 - a.segments[k].order) << k;

    std::vector<N> caterpillar = {{1, -1, 0, 0, 0, 1}, {2, 1, 0, 1, 0}};
    for (int fork = 0; fork < 1000; ++fork) {
        // The last row is always the branch that goes on, so its id, equal to the row count, is
        // the next fork. The first pass forks node 2 into 3 and 4, the second forks node 4 into 5
        // and 6.
        const int at = int(caterpillar.size());  // the fork node's id
        caterpillar.push_back({at + 1, at, 1, double(fork + 2), 0});  // a tip
        caterpillar.push_back({at + 2, at, 0, double(fork + 2), 0});  // the branch going on
    }
    BonfireAnalysis c = traceOf(caterpillar);
    ASSERT_EQ(c.checkSwcTree(), 0);
    ASSERT_EQ(c.buildSegments(), 0);
    // One primary plus two new segments for each of the 1000 forks. The last fork joins two tips
    // and reaches order 2; each fork above it joins a 1 and a 2, which leaves the order at 2.
    ASSERT_EQ(c.segments.count(), 2001);
    for (std::int64_t k = 0; k < c.segments.count(); ++k)
        ASSERT_EQ(c.segments[k].strahler, c.segments[k].terminal ? 1 : 2) << k;
}

TEST(BonfireSegments, StrahlerOrderRisesOnlyWhenSiblingsAreEqual)
{
    // Root segment 1 forks into A and B. A forks into two tips (order 2); B is a tip
    // (order 1) or forks into two tips as well (order 2).
    auto build = [](bool bForks) {
        std::vector<N> t = {{1, -1, 0, 0, 0, 1}, {2, 1, 0, 1, 0}, {3, 2, -1, 2, 0}, {4, 2, 1, 2, 0},
                            {5, 3, -2, 3, 0},    {6, 3, 0, 3, 0}};
        if (bForks) {
            t.push_back({7, 4, 1, 3, 0});
            t.push_back({8, 4, 2, 3, 0});
        }
        BonfireAnalysis a = traceOf(t);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot
        // stand in a lambda that returns the analysis.
        EXPECT_EQ(a.buildSegments(), 0);
        return a;
    };
    BonfireAnalysis uneven = build(false);
    ASSERT_EQ(uneven.segments.count(), 5);
    EXPECT_EQ(uneven.segments[1].strahler, 2);  // A
    EXPECT_EQ(uneven.segments[2].strahler, 1);  // B
    // A has order 2 and B order 1, so the larger one carries over unchanged. In the even tree
    // below both have 2, and the parent rises to 3.
    EXPECT_EQ(uneven.segments[0].strahler, 2);
    // A is neither primary nor terminal, which is kind 2; the primary has kind 1 and a terminal
    // branch with a parent segment has kind 3.
    EXPECT_EQ(uneven.segments[1].kind, 2);
    EXPECT_DOUBLE_EQ(uneven.segments[0].tips, 3);

    BonfireAnalysis even = build(true);
    ASSERT_EQ(even.segments.count(), 7);
    EXPECT_EQ(even.segments[0].strahler, 3);
    EXPECT_EQ(even.segments[6].order, 3);
    EXPECT_DOUBLE_EQ(even.segments[0].tips, 4);
}

TEST(BonfireSegments, BrokenNumberingIsRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::vector<N> trace;
    };
    // Each trace breaks the rule that a node's id matches its position and its parent comes
    // earlier in the list. checkSwcTree is not called first, so buildSegments has to detect all of
    // these itself.
    const std::vector<Case> cases = {
        {"parent points forward", {{1, -1, 0, 0, 0, 1}, {2, 3, 1, 0, 0}, {3, 1, 2, 0, 0}}},
        {"parent is itself", {{1, -1, 0, 0, 0, 1}, {2, 2, 1, 0, 0}}},
        {"parent beyond the file", {{1, -1, 0, 0, 0, 1}, {2, 1, 1, 0, 0}, {3, 99, 2, 0, 0}}},
        {"parent below -1", {{1, -1, 0, 0, 0, 1}, {2, -7, 1, 0, 0}}},
        {"cycle", {{1, -1, 0, 0, 0, 1}, {2, 1, 1, 0, 0}, {3, 4, 2, 0, 0}, {4, 3, 3, 0, 0}}},
        {"root has a parent (a cycle through the soma)", {{1, 2, 0, 0, 0, 1}, {2, 1, 1, 0, 0}}},
        {"numbers out of order", {{1, -1, 0, 0, 0, 1}, {3, 1, 1, 0, 0}, {2, 3, 2, 0, 0}}},
    };
    for (const Case& c : cases) {
        BonfireAnalysis a = traceOf(c.trace);
        // Without this entry the list would be empty anyway, and the count of 0 below would not
        // show that a refused trace clears old segments.
        a.segments.appendCopy(PSWCunit{});  // left from an earlier run
        EXPECT_EQ(a.buildSegments(), kStatusMessageStored) << c.what;
        EXPECT_EQ(a.segments.count(), 0) << c.what;
        EXPECT_NE(lastErrorMessage().find("trace"), std::string::npos) << c.what << ": " << lastErrorMessage();
    }
}

TEST(BonfireSegments, TraceCheckRefusesTrifurcationsAndSecondSomas)
{
    BonfireAnalysis three = traceOf({{1, -1, 0, 0, 0, 1}, {2, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {4, 2, 3, 0, 0},
                                     {5, 2, 4, 0, 0}});
    EXPECT_EQ(three.checkSwcTree(), kStatusError);
    ASSERT_EQ(three.problemPositions.count(), 1);
    // The reported position is that of the fork, node 2, not of its surplus child. The extra
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(three.problemPositions[0], (vec2<double>{1, 0}));
    BonfireAnalysis twoSomas = traceOf({{1, -1, 0, 0, 0, 1}, {2, 1, 5, 6, 0, 1}, {3, 1, 1, 0, 0},
                                        {4, 1, 2, 0, 0}, {5, 1, 3, 0, 0}});
    EXPECT_EQ(twoSomas.checkSwcTree(), kStatusError);  // the soma's own three children are fine
    ASSERT_EQ(twoSomas.problemPositions.count(), 1);
    EXPECT_EQ(twoSomas.problemPositions[0], (vec2<double>{5, 6}));
}

// ---- real reconstructions ----

std::vector<N> readSwc(const fs::path& path)
{
    std::vector<N> nodes;
    // A file that cannot be opened yields no lines and so an empty list, which the caller's
    // minimum node count catches.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        N n{};
        double radius = 0;
        // SWC columns are id, type, x, y, z, radius, parent. The radius is read only to reach the
        // parent behind it, and a line that lacks any of the seven numbers is dropped.
        if (s >> n.id >> n.type >> n.x >> n.y >> n.z >> radius >> n.parent)
            nodes.push_back(n);
    }
    return nodes;
}

// Counts taken straight from the node tree, without segments: a segment starts
// at every child of the soma and of every fork.
struct TreeCounts {
    int segments = 0, tips = 0, trifurcations = 0;
    std::map<int, int> perOrder, perStrahler;
    double lengthXY = 0;
};

TreeCounts countTree(const std::vector<N>& nodes, double calibration)
{
    // Indexed by node id, which starts at 1, so slot 0 stays empty. A root, whose parent is 0 or
    // -1, is entered as nobody's child.
    std::vector<std::vector<int>> kids(nodes.size() + 1);
    for (const N& n : nodes)
        if (n.parent > 0)
            kids[n.parent].push_back(n.id);
    TreeCounts c;
    std::function<int(int)> strahler = [&](int id) -> int {
        const auto& k = kids[id];
        if (k.empty())
            return 1;
        if (k.size() == 1)
            return strahler(k[0]);
        // Only two children are compared, since a tree with a fork of three is refused before
        // these figures are used. Equal orders raise the result by one: 2 and 2 give 3, while 2
        // and 1 give 2.
        int a = strahler(k[0]), b = strahler(k[1]);
        return std::max(a, b) + (a == b);
    };
    std::function<void(int, int)> walk = [&](int id, int order) {
        const N& n = nodes[id - 1];
        const N& p = nodes[n.parent - 1];
        // Adds the step from the parent to this node. For the first node of a segment that is the
        // step from the fork, so fork steps count towards the child just as in buildSegments.
        c.lengthXY += std::hypot(n.x - p.x, n.y - p.y) * calibration;
        const auto& k = kids[id];
        if (k.empty())
            ++c.tips;
        if (k.size() >= 3)
            ++c.trifurcations;
        for (int child : k) {
            // A single child continues the current segment and keeps its order. At a fork of order
            // 1, each child opens a segment of order 2.
            if (k.size() >= 2) {
                ++c.segments;
                ++c.perOrder[order + 1];
                ++c.perStrahler[strahler(child)];
            }
            walk(child, k.size() >= 2 ? order + 1 : order);
        }
    };
    // Every child of the soma starts a primary segment, however many there are. The soma itself is
    // never walked, so three or more children there do not count as a trifurcation.
    for (int child : kids[1]) {
        ++c.segments;
        ++c.perOrder[1];
        ++c.perStrahler[strahler(child)];
        walk(child, 1);
    }
    return c;
}

TEST(BonfireSegments, ReconstructionsMatchCountsTakenFromTheNodeTree)
{
    KD_REQUIRE_TESTDATA(root);
    const fs::path dir = fs::path(root) / "swc";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no SWC reconstructions at " << dir;
    int analysed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".swc")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<N> nodes = readSwc(entry.path());
        ASSERT_GT(nodes.size(), 100u);
        const double calibration = 0.75;
        const TreeCounts want = countTree(nodes, calibration);
        BonfireAnalysis a = traceOf(nodes, calibration);
        if (want.trifurcations > 0) {
            // A fork of three cannot be cut into segments: the check refuses the trace.
            EXPECT_EQ(a.checkSwcTree(), kStatusError);
            // One position is reported per offending fork. Such traces are left out of the
            // analysed count.
            EXPECT_EQ(a.problemPositions.count(), want.trifurcations);
            continue;
        }
        ASSERT_EQ(a.checkSwcTree(), 0);
        ASSERT_EQ(a.buildSegments(), 0);
        ++analysed;
        EXPECT_EQ(a.segments.count(), want.segments);
        int tips = 0;
        double length = 0;
        std::map<int, int> perOrder, perStrahler;
        for (std::int64_t k = 0; k < a.segments.count(); ++k) {
            const PSWCunit& s = a.segments[k];
            tips += s.terminal;
            length += s.length;
            ++perOrder[s.order];
            ++perStrahler[s.strahler];
        }
        EXPECT_EQ(tips, want.tips);
        EXPECT_EQ(perOrder, want.perOrder);
        EXPECT_EQ(perStrahler, want.perStrahler);
        // The two sums add the same steps in a different order and round differently, so the
        // tolerance is relative to the total.
        EXPECT_NEAR(length, want.lengthXY, 1e-9 * want.lengthXY);
        // A segment's tips value includes all tips beyond it, so only the primaries, whose parent
        // is 0, are added; summing every segment would count a tip once per segment on its path.
        double primaryTips = 0;
        for (std::int64_t k = 0; k < a.segments.count(); ++k)
            if (a.segments[k].parent == 0)
                primaryTips += a.segments[k].tips;
        EXPECT_DOUBLE_EQ(primaryTips, want.tips);
        // Every node but the soma belongs to a segment.
        for (std::int64_t i = 1; i < a.nodes.count(); ++i)
            ASSERT_GT(a.nodes[i].segment, 0) << "node " << i + 1;
    }
    // Fails when the directory holds no usable file or every trace was refused, so the test cannot
    // pass without having compared at least one reconstruction.
    EXPECT_GE(analysed, 1);
}

} // namespace
