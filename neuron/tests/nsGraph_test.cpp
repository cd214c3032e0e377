// Graphs: edge pairs and their mirrors, vertex removal, merging, colouring.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsgraph.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

// Builds small graphs through the NsGraph C interface and checks edge counts, mirrors, finalizer
// calls, merging and colouring. Vertex and edge data are plain integers cast to pointers, so the
// finalizers own no memory: they log the number they were given in vertexFreed and edgeFreed,
// which the tests then compare. The fixture constructs an empty graph before a test and destructs
// it afterwards, and make() replaces it with the shape the test wants, emptying both logs. Graphs
// that a test declares itself are destructed in that test. The last test compares colouring with
// the reachable sets that a Python script prints.
std::vector<intptr_t> vertexFreed, edgeFreed;
void freeVertex(nspointer p) { vertexFreed.push_back(reinterpret_cast<intptr_t>(p)); }
void freeEdge(nspointer p) { edgeFreed.push_back(reinterpret_cast<intptr_t>(p)); }

// The number is carried in the pointer value itself and read back with reinterpret_cast, so it
// must not be dereferenced. tag(0) is a null pointer.
nspointer tag(intptr_t n) { return reinterpret_cast<nspointer>(n); }

class NsGraphTest : public ::testing::Test {
protected:
    NsGraph graph;
    std::vector<nsgraphvertex> v;
    // Constructs the graph in place without destructing what it held, so a graph with vertices has
    // to be destructed first. Vertex v[i] carries the data i + 1, hence v[0] is logged as 1 when
    // it is freed.
    void make(bool directed, int vertices)
    {
        vertexFreed.clear();
        edgeFreed.clear();
        ns_graph_construct(&graph, directed, freeVertex, freeEdge);
        // The handles are written through &v[i], so the elements must exist before the loop runs.
        v.resize(vertices);
        for (int i = 0; i < vertices; ++i)
            ASSERT_EQ(ns_graph_add_vertex(&graph, tag(i + 1), &v[i]), NS_NO_ERROR);
    }
    // TearDown destructs the graph unconditionally, so there has to be a constructed one even
    // before a test calls make().
    void SetUp() override { make(false, 0); }
    void TearDown() override { ns_graph_destruct(&graph); }
};

TEST_F(NsGraphTest, PairsCountOnceSelfLoopsToo)
{
    make(false, 2);
    nsgraphedge ab, ba;
    ASSERT_EQ(ns_graph_add_edge_pair(v[0], v[1], tag(10), tag(11), &ab, &ba), NS_NO_ERROR);
    // The pair is stored as two records, but an undirected graph counts it as one edge.
    EXPECT_EQ(ns_graph_num_edges(&graph), 1u);
    EXPECT_EQ(ns_graph_edge_get_mirror(ab), ba);
    EXPECT_EQ(ns_graph_edge_get_mirror(ba), ab);
    EXPECT_EQ(ns_graph_edge_get_dest_vertex(ab), v[1]);
    EXPECT_EQ(ns_graph_edge_get_src_vertex(ba), v[1]);
    ASSERT_EQ(ns_graph_add_edge_pair(v[0], v[0], tag(20), tag(21), nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_graph_num_edges(&graph), 2u);
    // The vertex counts records, not pairs: one for ab and two for the self-loop, whose two
    // records both start at v[0].
    EXPECT_EQ(ns_graph_vertex_num_edges(v[0]), 3u);

    // A record is removed through the vertex it starts from, and ba starts at v[1].
    ns_graph_remove_edge(v[1], ba); // the mirror goes with it
    EXPECT_EQ(ns_graph_vertex_num_edges(v[0]), 2u);
    // Compared as a multiset because the order in which the two records are finalized is not part
    // of the check.
    EXPECT_EQ(std::multiset<intptr_t>(edgeFreed.begin(), edgeFreed.end()), (std::multiset<intptr_t>{10, 11}));

    // make() constructs over the same storage, so the undirected graph and its remaining self-loop
    // are released first.
    ns_graph_destruct(&graph);
    make(true, 2);
    ASSERT_EQ(ns_graph_add_edge_pair(v[0], v[1], tag(1), tag(2), nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_graph_num_edges(&graph), 2u); // a -> b and b -> a
}

TEST_F(NsGraphTest, DirectedEdgesCountEach)
{
    make(true, 2);
    nsgraphedge ab, ba;
    ASSERT_EQ(ns_graph_add_edge_pair(v[0], v[1], tag(1), tag(2), &ab, &ba), NS_NO_ERROR);
    // In a directed graph the two records still name each other; destroying
    // one through its list takes the other with it.
    EXPECT_EQ(ns_graph_vertex_num_edges(v[0]) + ns_graph_vertex_num_edges(v[1]), 2u);
}

TEST_F(NsGraphTest, RemovingAVertexTakesItsPairsAndSelfLoops)
{
    make(false, 3);
    ns_graph_add_edge_pair(v[0], v[1], tag(10), tag(11), nullptr, nullptr);
    ns_graph_add_edge_pair(v[2], v[0], tag(20), tag(21), nullptr, nullptr);
    ns_graph_add_edge_pair(v[0], v[0], tag(30), tag(31), nullptr, nullptr);
    ns_graph_add_edge_pair(v[1], v[2], tag(40), tag(41), nullptr, nullptr);
    // NS_FALSE is enough here: records 11 and 20, which point at v[0] from other lists, are
    // reached as mirrors of records in v[0]'s own list.
    ns_graph_remove_vertex(&graph, v[0], NS_FALSE);
    EXPECT_EQ(vertexFreed, std::vector<intptr_t>{1});
    EXPECT_EQ(std::multiset<intptr_t>(edgeFreed.begin(), edgeFreed.end()),
              (std::multiset<intptr_t>{10, 11, 20, 21, 30, 31}));
    EXPECT_EQ(ns_graph_num_vertices(&graph), 2u);
    // v[1] held records 11 and 40 and loses 11; v[2] held 20 and 41 and loses 20. Only the 40/41
    // pair is left.
    EXPECT_EQ(ns_graph_vertex_num_edges(v[1]), 1u);
    EXPECT_EQ(ns_graph_vertex_num_edges(v[2]), 1u);
    EXPECT_EQ(ns_graph_num_edges(&graph), 1u);
    ns_graph_clear(&graph);
    // The logs run on from the removal: six records plus 40 and 41 make 8, and one vertex plus the
    // remaining two makes 3.
    EXPECT_EQ(edgeFreed.size(), 8u);
    EXPECT_EQ(vertexFreed.size(), 3u);
}

TEST_F(NsGraphTest, RemovingADirectedVertexCanTakeItsIncomingEdges)
{
    // A directed merge copies each record of a pair as an edge of its own:
    // x -> y and y -> x.
    make(true, 0);
    NsGraph src;
    // Without finalizers, destructing src logs nothing, so the numbers in edgeFreed come from dest
    // alone.
    ns_graph_construct(&src, NS_TRUE, nullptr, nullptr);
    nsgraphvertex x, y;
    ns_graph_add_vertex(&src, tag(1), &x);
    ns_graph_add_vertex(&src, tag(2), &y);
    ns_graph_add_edge_pair(x, y, tag(5), tag(6), nullptr, nullptr);
    NsGraph dest;
    ns_graph_construct(&dest, NS_TRUE, nullptr, freeEdge);
    // With no copy callbacks the data values are taken over as they are, which is why 5 and 6 turn
    // up again below.
    ASSERT_EQ(ns_graph_merge(&dest, &src, nullptr, nullptr), NS_NO_ERROR);
    // src goes before dest is examined, so the checks below also show that dest does not lean on
    // src's records.
    ns_graph_destruct(&src);
    EXPECT_EQ(ns_graph_num_edges(&dest), 2u);
    // The copies keep the source order, so the second vertex is the copy of y.
    nsgraphvertex copiedY = ns_list_iter_next(ns_graph_begin_vertices(&dest));
    EXPECT_EQ(ns_graph_edge_get_mirror(ns_graph_vertex_begin_edges(copiedY)), nullptr);
    edgeFreed.clear();
    // The edge y -> x sits in y's list and has no mirror, so nothing in x's list leads to it.
    // NS_TRUE asks for such incoming edges to be removed too; otherwise one would be left pointing
    // at a removed vertex.
    ns_graph_remove_vertex(&dest, ns_graph_begin_vertices(&dest), NS_TRUE);
    EXPECT_EQ(ns_graph_num_edges(&dest), 0u); // its own edge and the one pointing at it
    EXPECT_EQ(std::multiset<intptr_t>(edgeFreed.begin(), edgeFreed.end()), (std::multiset<intptr_t>{5, 6}));
    ns_graph_destruct(&dest);
}

// A copy callback: the data's number plus 1000, counting its calls.
int copies = 0;
// Stands in for a vertex or edge copy: the result goes into the slot and the return value reports
// success. The offset tells copied data from source data, so 10 becomes 1010.
nserror copyTag(nspointer* slot, nsconstpointer data)
{
    ++copies;
    *slot = tag(reinterpret_cast<intptr_t>(data) + 1000);
    return NS_NO_ERROR;
}

TEST_F(NsGraphTest, MergingCopiesEveryVertexAndPairOnce)
{
    make(false, 3);
    ns_graph_add_edge_pair(v[0], v[1], tag(10), tag(11), nullptr, nullptr);
    ns_graph_add_edge_pair(v[1], v[2], tag(20), tag(21), nullptr, nullptr);
    ns_graph_add_edge_pair(v[2], v[2], tag(30), tag(31), nullptr, nullptr);
    NsGraph dest;
    ns_graph_construct(&dest, NS_FALSE, freeVertex, freeEdge);
    copies = 0;
    ASSERT_EQ(ns_graph_merge(&dest, &graph, copyTag, copyTag), NS_NO_ERROR);
    // Three vertices and two records for each of the three pairs, the self-loop included. A pair
    // copied from both of its ends would push the count above 9.
    EXPECT_EQ(copies, 3 + 6);
    EXPECT_EQ(ns_graph_num_vertices(&dest), 3u);
    // In an undirected merge the copies are paired up again, so the six records count as three
    // edges.
    EXPECT_EQ(ns_graph_num_edges(&dest), 3u);
    std::vector<intptr_t> order;
    std::multiset<intptr_t> edgeData;
    for (nsgraphvertex i = ns_graph_begin_vertices(&dest); i != ns_graph_end_vertices(&dest); i = i->next) {
        order.push_back(reinterpret_cast<intptr_t>(ns_graph_vertex_get_data(i)));
        for (nsgraphedge e = ns_graph_vertex_begin_edges(i); e != ns_graph_vertex_end_edges(i); e = e->next)
            edgeData.insert(reinterpret_cast<intptr_t>(ns_graph_edge_get_data(e)));
    }
    EXPECT_EQ(order, (std::vector<intptr_t>{1001, 1002, 1003}));
    // Vertex order is checked exactly, but edge data only as a multiset, so the order within an
    // edge list is left open.
    EXPECT_EQ(edgeData, (std::multiset<intptr_t>{1010, 1011, 1020, 1021, 1030, 1031}));
    // the source is unchanged
    EXPECT_EQ(ns_graph_num_edges(&graph), 3u);
    ns_graph_destruct(&dest);
}

TEST_F(NsGraphTest, MergingAcrossFinalizersWarnsAndGoesOn)
{
    // Must exist before the merge, since it collects what is printed from here on.
    nstest::PrintedText printed;
    make(false, 1);
    NsGraph dest;
    // The warnings come from the mismatch: graph has finalizers, dest has none, and the merge
    // below gets no copy callbacks. The same data would then be held under two different release
    // rules.
    ns_graph_construct(&dest, NS_FALSE, nullptr, nullptr);
    ASSERT_EQ(ns_graph_merge(&dest, &graph, nullptr, nullptr), NS_NO_ERROR);
    const std::string text = printed.take();
    EXPECT_NE(text.find("The destination graphs vertex finalize function may not be valid for the source graphs vertices."),
              std::string::npos);
    EXPECT_NE(text.find("The destination graphs edge finalize function may not be valid for the source graphs edges."),
              std::string::npos);
    EXPECT_EQ(ns_graph_num_vertices(&dest), 1u);
    ns_graph_destruct(&dest);
}

TEST_F(NsGraphTest, ColouringStopsAtItsComponentAndAtColouredVertices)
{
    // Two components: 0 - 1 - 2 and 3 - 4.
    make(false, 5);
    ns_graph_add_edge_pair(v[0], v[1], nullptr, nullptr, nullptr, nullptr);
    ns_graph_add_edge_pair(v[1], v[2], nullptr, nullptr, nullptr, nullptr);
    ns_graph_add_edge_pair(v[3], v[4], nullptr, nullptr, nullptr, nullptr);
    ns_graph_set_vertex_colors(&graph, 0);
    // Starting in the middle of the chain makes the colour spread both ways, to v[0] and to v[2].
    ASSERT_EQ(ns_graph_color_reachable(v[1], 7), NS_NO_ERROR);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ns_graph_vertex_get_color(v[i]), i < 3 ? 7u : 0u) << i;
    // The start already has the colour asked for, so it counts as visited and the walk ends there.
    // v[4] keeps 0 although it is a neighbour. Callers therefore have to reset colours before
    // reusing one.
    ns_graph_vertex_set_color(v[3], 9);
    ns_graph_color_reachable(v[3], 9);
    EXPECT_EQ(ns_graph_vertex_get_color(v[4]), 0u);
    ns_graph_set_edge_colors(&graph, 4);
    // v[4] holds only the second record of the 3 - 4 pair, so this shows that mirror records are
    // coloured as well.
    EXPECT_EQ(ns_graph_edge_get_color(ns_graph_vertex_begin_edges(v[4])), 4u);
}

TEST_F(NsGraphTest, AMillionVertexChainIsColouredWithoutDeepRecursion)
{
    // With one nested call per vertex, a chain of this length would need about a million stack
    // frames; the walk has to keep its pending vertices elsewhere.
    const int n = 1000000;
    make(false, n);
    for (int i = 0; i + 1 < n; ++i)
        ASSERT_EQ(ns_graph_add_edge_pair(v[i], v[i + 1], nullptr, nullptr, nullptr, nullptr), NS_NO_ERROR);
    ns_graph_set_vertex_colors(&graph, 0);
    ASSERT_EQ(ns_graph_color_reachable(v[0], 1), NS_NO_ERROR);
    EXPECT_EQ(ns_graph_vertex_get_color(v[n - 1]), 1u);
    EXPECT_EQ(ns_graph_vertex_get_color(v[n / 2]), 1u);
}

class NsGraphReference : public kdtest::TempFolderTest {};

TEST_F(NsGraphReference, ReachableSetsAgreeWithNetworkx)
{
    if (!nstest::pythonHas("networkx"))
        GTEST_SKIP() << "python3-networkx is needed for the reference reachable sets";
    // A fixed seed gives the same graphs on every run. The directed pass continues the sequence
    // where the undirected one stopped.
    std::mt19937 random(11);
    for (bool directed : {false, true}) {
        const int n = 300;
        NsGraph pairs, single;
        ns_graph_construct(&pairs, NS_FALSE, nullptr, nullptr);
        ns_graph_construct(&single, NS_TRUE, nullptr, nullptr);
        std::vector<nsgraphvertex> vs(n);
        for (int i = 0; i < n; ++i)
            ns_graph_add_vertex(&pairs, tag(i), &vs[i]);
        const std::string file = path(directed ? "directed" : "undirected");
        std::ofstream out(file);
        out << (directed ? "directed " : "undirected ") << n << "\n";
        // With 280 edges on 300 vertices the undirected graph has at least 20 components, so
        // reachable sets cannot cover everything. Self-loops and repeated edges may occur, since a
        // and b are drawn independently.
        for (int e = 0; e < (directed ? 500 : 280); ++e) {
            const int a = int(random() % n), b = int(random() % n);
            // The data marks the direction: 1 for a -> b, 2 for its mirror b -> a. The directed
            // pass uses it to tell them apart.
            ns_graph_add_edge_pair(vs[a], vs[b], tag(1), tag(2), nullptr, nullptr);
            out << a << " " << b << "\n";
        }
        // Closing flushes the file before the script reads it.
        out.close();
        NsGraph* g = &pairs;
        if (directed) {
            // Single directed edges a -> b: a directed merge copies each record
            // of the pairs alone, and the copies of the b -> a records go.
            pairs.is_directed = NS_TRUE;
            ASSERT_EQ(ns_graph_merge(&single, &pairs, nullptr, nullptr), NS_NO_ERROR);
            // The flag is changed only for the merge; pairs was built as undirected and is
            // destructed as such.
            pairs.is_directed = NS_FALSE;
            // The handles must now name the vertices of single. Merging keeps vertex order, so
            // vs[i] is still vertex i of the file.
            vs.clear();
            for (nsgraphvertex i = ns_graph_begin_vertices(&single); i != ns_graph_end_vertices(&single); i = i->next) {
                vs.push_back(i);
                NsList* edges = &ns_graph_vertex(i)->edges;
                // The loop has no step of its own: erasing returns the following record, and a
                // kept record is passed through next.
                for (nsgraphedge e = ns_list_begin(edges); e != ns_list_end(edges);)
                    e = ns_graph_edge_get_data(e) == tag(2) ? ns_list_erase(edges, e) : e->next;
            }
            g = &single;
        }
        std::vector<std::string> starts;
        for (int s = 0; s < n; s += 7)
            starts.push_back(std::to_string(s));
        std::vector<std::string> args{file};
        args.insert(args.end(), starts.begin(), starts.end());
        // The script gets the graph file and then the start vertices, and its output is read as
        // one line per start in the same order.
        const nstest::PythonRun run = nstest::runPython("reachable.py", args);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::istringstream lines(run.out);
        for (const std::string& s : starts) {
            std::string expected;
            std::getline(lines, expected);
            // Colouring stops at vertices that already have the colour, so the marks of the
            // previous start have to go first.
            ns_graph_set_vertex_colors(g, 0);
            ASSERT_EQ(ns_graph_color_reachable(vs[std::stoi(s)], 1), NS_NO_ERROR);
            std::string got;
            // Rising indices joined by single spaces, the start itself included, must match the
            // script's line exactly.
            for (int i = 0; i < n; ++i)
                if (ns_graph_vertex_get_color(vs[i]) == 1)
                    got += (got.empty() ? "" : " ") + std::to_string(i);
            EXPECT_EQ(got, expected) << (directed ? "directed from " : "undirected from ") << s;
        }
        ns_graph_destruct(&single);
        ns_graph_destruct(&pairs);
    }
}

} // namespace
