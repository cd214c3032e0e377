// The SWC file of the neuron model: writing, file names, node types, the
// header, the reader's rules, and the four reconstructions of the test data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

using nstest::readText;
using nstest::writeText;

// Ties the model's construct and destruct calls to a scope, so a failed ASSERT that returns early
// still destructs it.
struct Model {
    NsModel m;
    Model() { ns_model_construct(&m); }
    ~Model() { ns_model_destruct(&m); }
    // Places a vertex on the x axis, where its x later identifies it in the written lines. The
    // vertex has no edges and is not an origin until the caller makes it one.
    nsmodelvertex add(float x, float r = 1)
    {
        nsmodelvertex v;
        ns_model_add_vertex(&m, &v);
        ns_model_vertex(v)->position = NsPoint3f{x, 0, 0};
        ns_model_vertex(v)->radius = r;
        return v;
    }
};


// Keeps the lines that describe nodes, in file order, dropping empty lines and those whose first
// character is '#'.
std::vector<std::string> nodeLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

// Two trees: a root with a fork of three children, and a single root.
void twoTrees(Model& t)
{
    // The declarators are evaluated left to right, so the vertices are added in this order. The
    // root r leads to j, which forks to a, b and c, and c gets one more child at x = 5; s stays
    // alone.
    nsmodelvertex r = t.add(0), j = t.add(1), a = t.add(2), b = t.add(3), c = t.add(4), s = t.add(9);
    ns_model_vertex_add_edge(r, j, nullptr, nullptr);
    ns_model_vertex_add_edge(j, a, nullptr, nullptr);
    ns_model_vertex_add_edge(j, b, nullptr, nullptr);
    ns_model_vertex_add_edge(j, c, nullptr, nullptr);
    ns_model_vertex_add_edge(c, t.add(5), nullptr, nullptr);
    // The order of the origins decides the order of the trees in the file: r's tree first, then s.
    ns_model_add_origin(&t.m, r, nullptr);
    ns_model_add_origin(&t.m, s, nullptr);
    // Set after ns_model_add_origin, because making a vertex an origin gives it the soma type.
    ns_model_vertex(r)->func_type = NS_MODEL_FUNCTION_UNKNOWN;  // an unknown-type origin
}

} // namespace

TEST(NsModelSwc, OneFileNumbersOnAcrossTreesWithTypesByDegree)
{
    Model t;
    twoTrees(t);
    const std::string path = kdtest::testPath("cell.swc");
    ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, path.c_str(), 0), 0u);
    const std::string text = readText(path);
    // Without a header the field names are still written, with empty values; the 20 characters end
    // at the '#' of the second line.
    EXPECT_EQ(text.substr(0, 20), "# ORIGINAL_SOURCE \n#");
    EXPECT_NE(text.find("# SHINKAGE_CORRECTION \n"), std::string::npos);
    EXPECT_NE(text.find("# SCALE \n\n1 "), std::string::npos);
    // The second column follows the number of edges: j has four and is written as 5, the tips have
    // one and are written as 6, and c has two and is written as 3. Both origins are written as 1,
    // even the one of unknown type. The last column is the parent's number, so a, b and c all name
    // node 2. The second tree carries on at 7.
    const std::vector<std::string> expected = {
        "1 1 0.000000 0.000000 0.000000 1.000000 -1", "2 5 1.000000 0.000000 0.000000 1.000000 1",
        "3 6 2.000000 0.000000 0.000000 1.000000 2",  "4 6 3.000000 0.000000 0.000000 1.000000 2",
        "5 3 4.000000 0.000000 0.000000 1.000000 2",  "6 6 5.000000 0.000000 0.000000 1.000000 5",
        "7 1 9.000000 0.000000 0.000000 1.000000 -1"};
    EXPECT_EQ(nodeLines(text), expected);

    // With NS_TRUE the numbering restarts in each tree, so the last origin has 1 in its scratch
    // field where running on would give 7.
    ns_model_number_swc_nodes(&t.m, NS_TRUE);
    EXPECT_EQ(ns_model_vertex(ns_model_origin_vertex(ns_list_rev_begin(&t.m.origins)))->scratch, 1);
}

TEST(NsModelSwc, FileNamesPerTree)
{
    // Flag bit 1 asks for a file per tree, bit 2 makes the file numbers start at 1 instead of 0,
    // and bit 4 pads them to four digits. The number goes before a lower-case ".swc"; ".SWC" is
    // not taken as the extension, so it stays in the name and ".swc" is added behind the number.
    struct Case {
        nsulong flags;
        const char* name;
        std::vector<std::string> files;
    } cases[] = {
        {1, "cell.swc", {"cell0.swc", "cell1.swc"}},
        {3, "cell.swc", {"cell1.swc", "cell2.swc"}},
        {5, "cell.swc", {"cell0000.swc", "cell0001.swc"}},
        {1, "cell.SWC", {"cell.SWC0.swc", "cell.SWC1.swc"}},
    };
    for (const Case& c : cases) {
        Model t;
        twoTrees(t);
        // A directory per case keeps files written by one case from satisfying the checks of
        // another.
        const std::string dir = kdtest::testPath(std::string("f") + std::to_string(c.flags) + c.name) + "/";
        std::system(("mkdir -p '" + dir + "'").c_str());
        ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, (dir + c.name).c_str(), c.flags), 0u);
        for (const std::string& f : c.files)
            EXPECT_FALSE(readText(dir + f).empty()) << f;
        // Each file numbers from 1.
        EXPECT_EQ(nodeLines(readText(dir + c.files[1])).front().substr(0, 4), "1 1 ");
    }
    // With a single tree the name is used as given, without a number, although a file per tree is
    // asked for.
    Model one;
    ns_model_add_origin(&one.m, one.add(0), nullptr);
    const std::string dir = kdtest::testPath("single") + "/";
    std::system(("mkdir -p '" + dir + "'").c_str());
    ASSERT_EQ(ns_model_write_swc(&one.m, nullptr, (dir + "cell.swc").c_str(), 1), 0u);
    EXPECT_FALSE(readText(dir + "cell.swc").empty());

    // A name this long is answered with an error instead of being cut short.
    const std::string longName(1020, 'n');
    EXPECT_EQ(ns_error_code(ns_model_write_swc(&one.m, nullptr, longName.c_str(), 1)), NS_ERROR_NAMETOOLONG);
}

TEST(NsModelSwc, HeaderCommentsFillTheirFields)
{
    const std::string path = kdtest::testPath("h.swc");
    // The text mixes what the reader has to accept: no blank after '#', blanks before it, a field
    // without a value, an unknown comment, a bare '#', an empty line, a carriage return, and a
    // last line without a newline.
    writeText(path, "#CREATURE   rat\n  # TYPE\n# something else\n#\n\n1 1 0 0 0 5 -1\r\n2 3 1 0 0 1 1");
    NsSwcHeader header;
    std::memset(&header, 0, sizeof header);
    // An old value is put in so that a field named without a value is seen to be emptied, not
    // skipped.
    std::strcpy(header.fields[NS_SWC_HEADER_TYPE], "old");
    Model t;
    nsuint64 line = 99;
    ASSERT_EQ(ns_model_read_swc(&t.m, &header, path.c_str(), 0, &line), 0u);
    EXPECT_STREQ(header.fields[NS_SWC_HEADER_CREATURE], "rat");
    EXPECT_STREQ(header.fields[NS_SWC_HEADER_TYPE], "");
    // All lines count, comments and the empty one included: five before the first node, then two
    // nodes. The starting value 99 shows that the count is written on success as well.
    EXPECT_EQ(line, 7u);
    ASSERT_EQ(ns_model_num_vertices(&t.m), 2u);  // the last line has no newline
    EXPECT_EQ(ns_model_num_origins(&t.m), 1u);
    nsmodelvertex child = ns_model_vertex_next(ns_model_begin_vertices(&t.m));
    EXPECT_EQ(ns_model_vertex(child)->func_type, NS_MODEL_FUNCTION_BASAL_DENDRITE);
    // The child's one edge leads to its parent and takes its type from the child's line.
    EXPECT_EQ(ns_model_edge(ns_model_vertex_begin_edges(child))->func_type, NS_MODEL_FUNCTION_BASAL_DENDRITE);

    // Flag 1 reads nothing.
    Model none;
    // The path still names a file with two nodes, so the empty model is the flag's doing.
    ASSERT_EQ(ns_model_read_swc(&none.m, nullptr, path.c_str(), NS_MODEL_SWC_PROPAGATE_ONLY, nullptr), 0u);
    EXPECT_EQ(ns_model_num_vertices(&none.m), 0u);
}

TEST(NsModelSwc, ReaderRefusesBadNodeLines)
{
    struct Case {
        const char* text;
        nsuint64 line;
        nssize kept;
    } cases[] = {
        {"2 1 0 0 0 1 -1\n", 1, 0},                              // numbering must start at 1
        {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 1\n3 3 0 0 0 1 3\n", 3, 2},  // own parent
        {"1 1 0 0 0 1 -1\n2 3 0 0 0 1 0\n", 2, 1},               // parent 0
        {"1 1 0 0 0 1 -1\n2 3 0 0 0 1\n", 2, 1},                 // six values
        {"# only\n1 1 0 0 0 1 -2\n", 2, 0},
        {"1 1 0 0 0 1 -1\nabc\n", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = kdtest::testPath("bad.swc");
        writeText(path, c.text);
        Model t;
        nsuint64 line = 0;
        const nserror e = ns_model_read_swc(&t.m, nullptr, path.c_str(), 0, &line);
        EXPECT_EQ(ns_error_code(e), NS_ERROR_INVAL);
        EXPECT_EQ(ns_error_level(e), NS_ERROR_LEVEL_RECOVERABLE);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(ns_model_num_vertices(&t.m), c.kept);
    }
    // A file that cannot be found gives its own error code, and the line pointer may be null.
    Model t;
    EXPECT_EQ(ns_error_code(ns_model_read_swc(&t.m, nullptr, kdtest::testPath("absent.swc").c_str(), 0, nullptr)),
              NS_ERROR_NOENT);
}

TEST(NsModelSwc, NodeLinesOfEveryNumberFormReadAsScanfReadsThem)
{
    // The second node's line in forms the plain decimal reading takes and in
    // those it leaves to sscanf: signs, hexadecimal, out of range, trailing words.
    const float inf = std::numeric_limits<float>::infinity();
    // Expected values by form: 0x1p3 is 8 and -2e1 is -20; 1e50 is beyond the range of float and
    // becomes infinity, while 1e-50 is too small and becomes 0. Section columns that are missing
    // or not numeric read as 0. "7x" gives 7 and ends the reading, so the 9 behind it is lost. The
    // first column holds a full 64-bit number; the second keeps 16 bits, so 65541 - 65536 = 5.
    struct Case {
        const char* line;
        float x, y, z, r;
        const char* sectionColumns;  // the end of its line written back with them
    } cases[] = {
        {"2 3 1.5 8 -20 0.25 1 4 2", 1.5f, 8, -20, 0.25f, " 1 4 2"},
        {"2\t3  1.5\t8 -20 .25 1\r", 1.5f, 8, -20, 0.25f, " 1 0 0"},
        {"2 +3 +1.5 0x1p3 -2e1 0.25 +1 +4", 1.5f, 8, -20, 0.25f, " 1 4 0"},
        {"2 3 1e50 -1e50 1e-50 0.1 1", inf, -inf, 0, 0.1f, " 1 0 0"},
        {"2 3 1 2 3 4 1 trailing words", 1, 2, 3, 4, " 1 0 0"},
        {"2 3 1 2 3 4 1 7x 9", 1, 2, 3, 4, " 1 7 0"},
        {"2 3 1 2 3 4 1 18446744073709551615 65541", 1, 2, 3, 4, " 1 18446744073709551615 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = kdtest::testPath("forms.swc");
        // The line under test is node 2 with parent 1, so a plain node 1 has to come before it.
        writeText(path, std::string("1 1 0 0 0 1 -1\n") + c.line + "\n");
        Model t;
        ASSERT_EQ(ns_model_read_swc(&t.m, nullptr, path.c_str(), 0, nullptr), 0u);
        nsmodelvertex v = ns_model_vertex_next(ns_model_begin_vertices(&t.m));
        const NsModelVertex* mv = ns_model_vertex(v);
        // The comparison is exact: whichever way a number is read, it must round to the same float
        // as the literal.
        EXPECT_EQ(mv->position.x, c.x);
        EXPECT_EQ(mv->position.y, c.y);
        EXPECT_EQ(mv->position.z, c.z);
        EXPECT_EQ(mv->radius, c.r);
        const std::string out = kdtest::testPath("forms2.swc");
        // The section columns are checked through the writer, by the end of the line it produces
        // for node 2.
        ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, out.c_str(), NS_MODEL_SWC_SECTION_COLUMNS), 0u);
        const std::vector<std::string> lines = nodeLines(readText(out));
        ASSERT_EQ(lines.size(), 2u);
        const std::string end = c.sectionColumns;
        // std::min keeps the start of the substring at 0 or above; the sizes are unsigned, so a
        // line shorter than the expected end would otherwise wrap around and make substr throw.
        EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), end.size())), end) << lines[1];
    }
}

TEST(NsModelSwc, CoordinatesAreWrittenAsPrintfWritesThem)
{
    // Halfway cases at the sixth decimal (0.0078125 = 1/128 rounds to even),
    // negatives that round to zero, -0, large and non-finite values.
    const float values[] = {0.0078125f, 0.0234375f, -0.0078125f, -1e-9f, -0.0f, 1.0000005f, 123456.7f, -98765.4321f,
                            3.4e38f, 1e-40f, std::numeric_limits<float>::infinity()};
    // The second tie goes the other way: 0.0234375 lies between 0.023437 and 0.023438 and rounds
    // up to the even digit, so neither cutting off nor always rounding down passes both.
    for (const float v : values) {
        Model t;
        nsmodelvertex r = t.add(v, v);
        // y gets the negated value, so each number is written with both signs, and the radius goes
        // through the same formatting.
        ns_model_vertex(r)->position = NsPoint3f{v, -v, v};
        ns_model_add_origin(&t.m, r, nullptr);
        const std::string out = kdtest::testPath("values.swc");
        ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, out.c_str(), 0), 0u);
        const std::vector<std::string> lines = nodeLines(readText(out));
        ASSERT_EQ(lines.size(), 1u);
        char expected[2048];
        // The C library makes the expected line, and the type column is asked from the model, so
        // the test is about the digits alone. Even 3.4e38 takes only 39 digits before the point,
        // well within the buffer.
        std::snprintf(expected, sizeof expected, "1 %d %f %f %f %f -1", ns_model_vertex_swc_type(r), double(v),
                      double(-v), double(v), double(v));
        EXPECT_EQ(lines[0], expected);
    }
}

TEST(NsModelSwc, SectionColumnsRoundTrip)
{
    const std::string path = kdtest::testPath("s.swc");
    // Nodes 2 and 3 carry section columns; nodes 1 and 4 have none and must come back with 0 0.
    writeText(path, "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1 4 2\n3 3 2 0 0 1 2 5 3\n4 3 3 0 0 1 3\n");
    Model t;
    ASSERT_EQ(ns_model_read_swc(&t.m, nullptr, path.c_str(), 0, nullptr), 0u);
    const std::string out = kdtest::testPath("s2.swc");
    ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, out.c_str(), NS_MODEL_SWC_SECTION_COLUMNS), 0u);
    const std::vector<std::string> lines = nodeLines(readText(out));
    ASSERT_EQ(lines.size(), 4u);
    // Each compared ending begins with the parent number, which pins the two columns directly
    // behind it.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), " -1 0 0");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 6), " 1 4 2");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " 2 5 3");
    EXPECT_EQ(lines[3].substr(lines[3].size() - 6), " 3 0 0");
}

TEST(NsModelSwc, ReconstructionsReadAndWriteBackNodeForNode)
{
    KD_REQUIRE_TESTDATA(data);
    // Reference figures per reconstruction. The type counts add up to the node count, as in 1 + 21
    // + 934 + 575 = 1531 for the first.
    struct Ref {
        const char* file;
        nssize nodes, tips, branches;
        std::map<int, int> types;
        double length;
    } refs[] = {
        {"Nr5a1_471087815_m.swc", 1531, 21, 17, {{1, 1}, {2, 21}, {3, 934}, {4, 575}}, 1918.803},
        {"Pvalb_469628681_m.swc", 1247, 23, 19, {{1, 1}, {2, 6}, {3, 1240}}, 1528.377},
        {"Rorb_325404214_m.swc", 2191, 34, 30, {{1, 1}, {2, 17}, {3, 1029}, {4, 1144}}, 2637.774},
        {"Scnn1a_473845048_m.swc", 3783, 66, 57, {{1, 1}, {2, 103}, {3, 2477}, {4, 1202}}, 4772.476},
    };
    const bool withNetworkx = nstest::pythonHas("networkx");
    for (const Ref& r : refs) {
        SCOPED_TRACE(r.file);
        const std::string path = data + "/swc/" + r.file;
        Model t;
        ASSERT_EQ(ns_model_read_swc(&t.m, nullptr, path.c_str(), 0, nullptr), 0u);
        EXPECT_EQ(ns_model_num_vertices(&t.m), r.nodes);
        EXPECT_EQ(ns_model_num_origins(&t.m), 1u);
        nssize tips = 0, branches = 0;
        double length = 0;
        std::map<int, int> types;
        for (nsmodelvertex v = ns_model_begin_vertices(&t.m); v != ns_model_end_vertices(&t.m); v = ns_model_vertex_next(v)) {
            const nssize d = ns_model_vertex_num_edges(v);
            // A tip has one edge and is not the origin, since an origin at the end of a tree also
            // has just one. The comparisons add 0 or 1.
            tips += d == 1 && !ns_model_vertex_is_origin(v);
            branches += d > 2;
            ++types[ns_model_vertex_swc_type(v)];
            // An edge has a record at both of its ends and the loop meets both, so each adds half
            // the length.
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                length += ns_model_edge_length(e) / 2;
        }
        EXPECT_EQ(tips, r.tips);
        EXPECT_EQ(branches, r.branches);
        EXPECT_EQ(types, r.types);
        EXPECT_NEAR(length, r.length, 0.01);

        // Written back, node for node: the same numbers, types, parents and values.
        const std::string out = kdtest::testPath(std::string("out_") + r.file);
        ASSERT_EQ(ns_model_write_swc(&t.m, nullptr, out.c_str(), 0), 0u);
        const std::vector<std::string> in = nodeLines(readText(path)), back = nodeLines(readText(out));
        ASSERT_EQ(in.size(), back.size());
        // Lines are compared by position, so the writer must also keep the node order of the data
        // files.
        for (size_t i = 0; i < in.size(); ++i) {
            std::istringstream a(in[i]), b(back[i]);
            long long na, ta, pa, nb, tb, pb;
            double xa, ya, za, ra, xb, yb, zb, rb;
            a >> na >> ta >> xa >> ya >> za >> ra >> pa;
            b >> nb >> tb >> xb >> yb >> zb >> rb >> pb;
            // Number, type and parent must match exactly; the decimals only closely, because they
            // passed through float and were written with six places.
            ASSERT_EQ(std::vector<long long>({na, ta, pa}), std::vector<long long>({nb, tb, pb})) << in[i];
            ASSERT_NEAR(xa, xb, 1e-4);
            ASSERT_NEAR(ya, yb, 1e-4);
            ASSERT_NEAR(za, zb, 1e-4);
            ASSERT_NEAR(ra, rb, 1e-4);
        }
        // The networkx comparison is an extra: the checks above it run whether or not the package
        // is there.
        if (!withNetworkx)
            continue;
        // networkx sees the written tree as the model does.
        ASSERT_EQ(ns_model_order_edges(&t.m, NS_MODEL_ORDER_CENTRIFUGAL), 0u);
        std::map<int, int> histogram;
        // Counts edges per order. Both ends list the edge, and the test v < dest accepts it from
        // one end only.
        for (nsmodelvertex v = ns_model_begin_vertices(&t.m); v != ns_model_end_vertices(&t.m); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                if (v < ns_model_edge_dest(e))
                    ++histogram[ns_model_edge(e)->order];
        // std::map iterates by rising key, so the text has a fixed order that can be compared with
        // the script's output as a string.
        std::string orders;
        for (auto [k, n] : histogram)
            orders += (orders.empty() ? "" : " ") + std::to_string(k) + ":" + std::to_string(n);
        // The script is given the file just written, not the original, so it judges the writer's
        // output.
        const nstest::PythonRun py = nstest::runPython("swc_tree.py", {out});
        ASSERT_EQ(py.exitCode, 0) << py.out;
        EXPECT_EQ(py.out, "tips " + std::to_string(r.tips) + "\nbranch_points " + std::to_string(r.branches) +
                              "\norders " + orders + "\n");
    }
}
