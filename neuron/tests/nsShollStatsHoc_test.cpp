// Sholl analysis of a model, the model statistics file and the HOC export
// (read back by NEURON where it is installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "neuron/ns/src/model/nsmodel-io-hoc.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-stats.h"
#include "neuron/ns/src/model/nsshollanalysis.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

struct Model {
    NsModel m;
    Model() { ns_model_construct(&m); }
    ~Model() { ns_model_destruct(&m); }
    nsmodelvertex add(float x, float y, float z, float r, nsint32 type = NS_MODEL_FUNCTION_BASAL_DENDRITE)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(&m, &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{x, y, z};
        ns_model_vertex(v)->radius = r;
        ns_model_vertex(v)->func_type = type;
        return v;
    }
    nsmodeledge link(nsmodelvertex a, nsmodelvertex b, nsuint16 order = 1)
    {
        nsmodeledge e;
        EXPECT_EQ(ns_model_vertex_add_edge(a, b, &e, nullptr), 0u);
        ns_model_edge_set_order(e, order);
        return e;
    }
    nsmodelvertex origin(float x, float y, float z, float r)
    {
        nsmodelvertex o = add(x, y, z, r, NS_MODEL_FUNCTION_SOMA);
        ns_model_add_origin(&m, o, nullptr);
        ns_model_vertex(o)->func_type = NS_MODEL_FUNCTION_SOMA;
        return o;
    }
    void spine(float x, float y, float z, nsint32 type)
    {
        nsspine it;
        ns_model_new_spine(&m, &it);
        ns_spine(it)->center = NsPoint3f{x, y, z};
        ns_spine(it)->type = type;
    }
};

struct Sholl {
    NsShollAnalysis sa;
    Sholl() { ns_sholl_analysis_construct(&sa); }
    ~Sholl() { ns_sholl_analysis_destruct(&sa); }
    std::vector<const NsShollAnnulus*> annuli()
    {
        std::vector<const NsShollAnnulus*> out;
        for (nsshollannulus it = ns_sholl_analysis_begin(&sa); it != ns_sholl_analysis_end(&sa); it = ns_sholl_annulus_next(it))
            out.push_back(ns_sholl_annulus(it));
        return out;
    }
};

// The origin at 0 and a straight dendrite along x to 30.
struct Straight : Model {
    nsmodelvertex O, a, b, c;
    Straight()
    {
        O = origin(0, 0, 0, 2);
        a = add(10, 0, 0, 1.5f);
        b = add(20, 0, 0, 1);
        c = add(30, 0, 0, 0.5f);
        link(O, a);
        link(a, b);
        link(b, c);
    }
};

TEST(Sholl, AnnuliFollowTheRadiiAndTheModel)
{
    struct Case {
        float lo, hi, step;
        std::vector<std::pair<float, float>> annuli;
    };
    const Case cases[] = {
        {0, 100, 10, {{0, 10}, {10, 20}, {20, 30}, {30, 30.5f}}},  // the maximum is lowered to the model
        {10, 5, 2, {{5, 7}, {7, 9}, {9, 10}}},                      // min and max swapped
        {0, 25, 100, {{0, 25}}},                                    // one step wider than the span
        {0, 25, 10, {{0, 10}, {10, 20}, {20, 25}}},                 // 2.5 steps: three annuli
        {5, 5, 1, {{5, 5}}},                                        // no span: one annulus
        {0, 20, 0, {{0, 20}}},                                      // no step: one annulus
        {0, 20, -3, {{0, 20}}},
    };
    for (const Case& c : cases) {
        Straight md;
        Sholl s;
        ASSERT_EQ(ns_model_sholl_analysis(&s.sa, &md.m, nullptr, c.lo, c.hi, c.step), 0u);
        std::vector<std::pair<float, float>> got;
        for (const NsShollAnnulus* an : s.annuli())
            got.emplace_back(an->inner_radius, an->outer_radius);
        EXPECT_EQ(got, c.annuli) << c.lo << " " << c.hi << " " << c.step;
        EXPECT_EQ(ns_sholl_analysis_num_annuli(&s.sa), c.annuli.size());
    }
    Model empty;
    Sholl s;
    EXPECT_EQ(ns_model_sholl_analysis(&s.sa, &empty.m, nullptr, 0, 10, 1), 0u);
    EXPECT_EQ(ns_sholl_analysis_num_annuli(&s.sa), 0u);
}

TEST(Sholl, CountsSpinesBranchPointsAndDendritePieces)
{
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 1);
    nsmodelvertex f = md.add(20, 0, 0, 1);  // a branch point at distance 20
    nsmodelvertex t1 = md.add(25, 5, 0, 0.5f), t2 = md.add(25, -5, 0, 0.5f);
    md.link(O, f);
    md.link(f, t1);
    md.link(f, t2);
    // A chord on y = 5 that crosses the inner sphere of the 10..20 shell.
    nsmodelvertex A = md.add(-30, 5, 0, 1), B = md.add(30, 5, 0, 0.5f);
    md.link(O, A);
    md.link(A, B);
    md.spine(10, 0, 0, NS_SPINE_THIN);  // exactly at the outer radius of 0..10
    md.spine(15, 0, 0, NS_SPINE_MUSHROOM);
    md.spine(0, 15, 0, NS_SPINE_STUBBY);
    Sholl s;
    ASSERT_EQ(ns_model_sholl_analysis(&s.sa, &md.m, nullptr, 0, 40, 10), 0u);
    auto an = s.annuli();
    ASSERT_EQ(an.size(), 4u);
    EXPECT_EQ(an[0]->spine_count, 0);
    EXPECT_EQ(an[1]->spine_count, 3);
    EXPECT_EQ(an[1]->type_counts[NS_SPINE_THIN], 1);
    EXPECT_EQ(an[1]->type_counts[NS_SPINE_MUSHROOM], 1);
    EXPECT_EQ(an[1]->type_counts[NS_SPINE_STUBBY], 1);
    EXPECT_EQ(an[1]->branch_points, 0);
    EXPECT_EQ(an[2]->branch_points, 1);

    if (!nstest::pythonHas("numpy"))
        GTEST_SKIP() << "numpy is not available";
    std::vector<std::string> args{"0", "0", "0", "0", "10", "20", "30", "40", "--"};
    auto segment = [&](nsmodelvertex a, nsmodelvertex b) {
        for (nsmodelvertex v : {a, b}) {
            const NsModelVertex* mv = ns_model_vertex(v);
            for (float x : {mv->position.x, mv->position.y, mv->position.z, mv->radius})
                args.push_back(std::to_string(x));
        }
    };
    segment(O, f), segment(f, t1), segment(f, t2), segment(O, A), segment(A, B);
    const nstest::PythonRun run = nstest::runPython("sholl_shells.py", args);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::istringstream in(run.out);
    for (const NsShollAnnulus* a : an) {
        double length, volume, area;
        in >> length >> volume >> area;
        EXPECT_NEAR(a->length, length, 2e-3 * (1 + length)) << a->index;
        EXPECT_NEAR(a->volume, volume, 2e-3 * (1 + volume)) << a->index;
        EXPECT_NEAR(a->surface, area, 2e-3 * (1 + area)) << a->index;
    }
    // The chord's two pieces in the 10..20 shell: where y = 5 meets both spheres.
    EXPECT_GT(an[1]->length, 2 * (std::sqrt(375.0) - std::sqrt(75.0)));
}

TEST(Sholl, PrintsTheTableByTypeOrByClass)
{
    Straight md;
    md.spine(5, 0, 0, NS_SPINE_THIN);
    nstest::PrintedText printed;
    Sholl s;
    ASSERT_EQ(ns_model_sholl_analysis(&s.sa, &md.m, nullptr, 0, 20, 10), 0u);
    printed.take();
    ASSERT_EQ(ns_sholl_analysis_print(&s.sa), 0u);
    const std::string byType = printed.take();
    EXPECT_EQ(byType.substr(0, byType.find('\r') + 1),
              "START-RADIUS\tEND-RADIUS\tDEND-LENGTH\tDEND-VOLUME\tDEND-SA\tBRANCH-POINTS\tSPINE-COUNT\tSTUBBY-COUNT\t"
              "THIN-COUNT\tMUSHROOM-COUNT\tOTHER-COUNT\r");
    EXPECT_NE(byType.find("0.0000\t10.0000\t10.0000\t"), std::string::npos) << byType;
    EXPECT_NE(byType.find("\t0\t1\t0\t1\t0\t0\n"), std::string::npos) << byType;

    NsSpinesClassifier* sc = nullptr;
    ASSERT_EQ(ns_spines_classifier_new_with_classes(&sc, "c", "big head, small"), 0u);
    ns_spines_classifier_set_current(sc);
    ns_spine(ns_model_spines_begin(&md.m))->type = 2;
    ASSERT_EQ(ns_model_sholl_analysis(&s.sa, &md.m, nullptr, 0, 20, 10), 0u);
    printed.take();
    ASSERT_EQ(ns_sholl_analysis_print(&s.sa), 0u);
    const std::string byClass = printed.take();
    EXPECT_NE(byClass.find("SPINE-COUNT\tBIG-HEAD-COUNT\tSMALL-COUNT\r"), std::string::npos) << byClass;
    EXPECT_NE(byClass.find("\t0\t1\t0\t1\n"), std::string::npos) << byClass;
    ns_spines_classifier_delete_current();
}

// ---- Statistics ----

std::string stats(NsModel* m)
{
    kdtest::TempFolder dir;
    NsModelStats st;
    EXPECT_EQ(ns_model_stats_construct(&st, m), 0u);
    EXPECT_EQ(ns_model_stats_write(&st, dir.path("s.txt").c_str()), 0u);
    ns_model_stats_destruct(&st);
    return nstest::readText(dir.path("s.txt"));
}

const char* kHeader1 = "CONCOM\t ORDER\t COUNT\t    AVGLEN\t STDDEVLEN\t   AVGDIAM\tSTDDEVDIAM\n";
const char* kHeader2 = "\nCONCOM\t ORDER\t    LENGTH\t   AVGDIAM\n";

TEST(ModelStats, BranchesByOrder)
{
    Model none;
    EXPECT_EQ(stats(&none.m), std::string(kHeader1) + kHeader2);

    Straight line;
    EXPECT_EQ(stats(&line.m), std::string(kHeader1) +
                                  "     0\t     1\t     1\t     30.50\t      0.00\t      2.00\t      0.00\n" + kHeader2 +
                                  "     0\t     1\t     30.50\t      2.00\n");

    // Orders 1, 2, 3 along one path, order 2 twice: counts and spreads per order.
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 2);
    nsmodelvertex a = md.add(10, 0, 0, 1), b = md.add(20, 0, 0, 1), c = md.add(20, 10, 0, 0.5f), d = md.add(30, 0, 0, 1),
                  e = md.add(40, 0, 0, 1);
    md.link(O, a, 1);
    md.link(a, b, 2);
    md.link(b, c, 2);
    md.link(a, d, 2);
    md.link(d, e, 3);
    const std::string text = stats(&md.m);
    EXPECT_NE(text.find("     0\t     1\t     1\t     10.00\t      0.00\t      2.00\t      0.00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("     0\t     2\t     2\t"), std::string::npos) << text;
    EXPECT_NE(text.find("     0\t     3\t     1\t     11.00\t"), std::string::npos) << text;
}

TEST(ModelStats, TwoBranchesOfTheSameOrderAtOneVertexWarn)
{
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 1), a = md.add(1, 0, 0, 1), t1 = md.add(2, 1, 0, 1), t2 = md.add(2, -1, 0, 1);
    md.link(O, a);
    md.link(a, t1);
    md.link(a, t2);
    nstest::PrintedText printed;
    const std::string text = stats(&md.m);
    EXPECT_NE(printed.take().find("**warning(level::recoverable)** ns::ns/src/model/nsmodel-stats::__FUNCTION__()::182 Loop detected."),
              std::string::npos);
    // Both branches are followed.
    EXPECT_NE(text.find("     0\t     1\t     2\t"), std::string::npos) << text;
}

// ---- HOC ----

std::string hoc(NsModel* m, const std::string& path, nsulong flags = NS_MODEL_HOC_ACCESS)
{
    NsVoxelInfo info;
    ns_voxel_info(&info, 0.5f, 0.5f, 1.0f);
    ns_model_propagate_func_types(m);
    EXPECT_EQ(ns_model_write_hoc(m, &info, path.c_str(), flags, "soma", "dend", "invalid", "unknown_tree",
                                 "soma_not_used!!!", "basal_tree", "apical_tree", "axon_tree"),
              0u);
    return nstest::readText(path);
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(HocExport, OneSomaTwoBasalStems)
{
    kdtest::TempFolder dir;
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 2);
    nsmodelvertex a = md.add(10, 0, 0, 1), b = md.add(-10, 0, 0, 1), a2 = md.add(20, 0, 0, 1);
    md.link(O, a);
    md.link(a, a2);
    md.link(O, b);
    const std::string text = hoc(&md.m, dir.path("m.hoc"));
    EXPECT_EQ(text.rfind("/*\nGenerated by NeuronTracer 0.9.92 on ", 0), 0u);
    for (const char* piece :
         {"create soma\n", "create dend[2]\n", "access soma\n", "connect dend[0](0), soma(0.5)\n",
          "connect dend[1](0), soma(0.5)\n",
          "\nsoma {\n\tpt3dclear()\n\tpt3dadd(-2.000000,0.000000,0.000000,4.000000)\n"
          "\tpt3dadd(0.000000,0.000000,0.000000,4.000000)\n\tpt3dadd(2.000000,0.000000,0.000000,4.000000)\n\t}\n",
          "\ndend[0] {\n\tpt3dclear()\n"
          "\tpt3dadd(10.000000,0.000000,0.000000,2.000000)\n\tpt3dadd(20.000000,0.000000,0.000000,2.000000)\n\t}\n",
          "\ndend[1] {\n\tpt3dclear()\n"
          "\tpt3dadd(0.000000,0.000000,0.000000,2.000000)\n\tpt3dadd(-10.000000,0.000000,0.000000,2.000000)\n\t}\n",
          "objref basal_tree[2]\n", "\nproc section_lists() { local i\n",
          "\n\tfor i = 0, 1 basal_tree[i] = new SectionList()\n\n", "\tdend[0] basal_tree[0].append()\n",
          "\tdend[1] basal_tree[1].append()\n", "\t}\n\nsection_lists()\n"})
        EXPECT_TRUE(has(text, piece)) << piece << "\n---\n" << text;
}

TEST(HocExport, TwoSomasGetIndexedNamesAndListsOfTheirOwn)
{
    kdtest::TempFolder dir;
    Model md;
    nsmodelvertex O1 = md.origin(0, 0, 0, 2), O2 = md.origin(100, 0, 0, 2);
    md.link(O1, md.add(10, 0, 0, 1));
    nsmodelvertex s = md.add(110, 0, 0, 1);
    ns_model_vertex(s)->func_type = NS_MODEL_FUNCTION_AXON;
    md.link(O2, s);
    const std::string text = hoc(&md.m, dir.path("m.hoc"));
    // The axon's section is an axon's, numbered in its own array.
    for (const char* piece : {"create soma[2]\n", "create dend[1]\ncreate axon[1]\n", "access soma[0]\naccess soma[1]\n",
                              "connect axon[0](0), soma[1](0.5)\n", "\naxon[0] {\n\tpt3dclear()\n",
                              "objref basal_tree0\n", "objref axon_tree1\n", "proc section_lists0() { local i\n",
                              "\n\tbasal_tree0 = new SectionList()\n\n", "\tdend[0] basal_tree0.append()\n",
                              "\taxon[0] axon_tree1.append()\n", "section_lists1()\n"})
        EXPECT_TRUE(has(text, piece)) << piece << "\n---\n" << text;
    // Without the access flag no access line is written.
    EXPECT_FALSE(has(hoc(&md.m, dir.path("n.hoc"), 0), "access"));
}

TEST(HocExport, MixedStemsAreListedInCommentsAndLongSectionsSplitIntoBlocks)
{
    kdtest::TempFolder dir;
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 2);
    nsmodelvertex prev = O;
    for (int i = 1; i <= 1000; ++i) {
        nsmodelvertex v = md.add(float(i), 0, 0, 0.5f, i < 500 ? NS_MODEL_FUNCTION_BASAL_DENDRITE : NS_MODEL_FUNCTION_APICAL_DENDRITE);
        md.link(prev, v);
        prev = v;
    }
    ns_model_section_edges(&md.m, NS_MODEL_SECTION_BREADTH_FIRST);
    const std::string text = hoc(&md.m, dir.path("m.hoc"));
    EXPECT_TRUE(has(text, "/* objref invalid*/\n")) << text.substr(0, 400);
    EXPECT_TRUE(has(text, "\t/* dend[0] invalid.append() */\n"));
    EXPECT_TRUE(has(text, "\t}\n\ndend[0] {\n\tpt3dadd("));
    size_t blocks = 0;
    for (size_t at = text.find("\ndend[0] {\n"); at != std::string::npos; at = text.find("\ndend[0] {\n", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 3u);  // 1001 points: 400, 400 and the rest
    EXPECT_EQ(md.m.section_type, NS_MODEL_SECTION_BREADTH_FIRST);
}

TEST(HocExport, DeepTreesWalkWithTheirOwnStack)
{
    kdtest::TempFolder dir;
    Model md;
    nsmodelvertex prev = md.origin(0, 0, 0, 2);
    // A comb: every vertex of the spine has a tip, so every vertex ends a section.
    for (int i = 1; i <= 200000; ++i) {
        nsmodelvertex v = md.add(float(i), 0, 0, 0.5f);
        md.link(prev, v);
        md.link(v, md.add(float(i), 1, 0, 0.25f));
        prev = v;
    }
    const std::string text = hoc(&md.m, dir.path("deep.hoc"));
    size_t connects = 0;
    for (size_t at = text.find("connect "); at != std::string::npos; at = text.find("connect ", at + 1))
        ++connects;
    // Every spine vertex but the last ends a section, and every tip does.
    EXPECT_EQ(connects, 399999u);
    Sholl s;
    EXPECT_EQ(ns_model_sholl_analysis(&s.sa, &md.m, nullptr, 0, 200000, 100000), 0u);
    NsModelStats st;
    EXPECT_EQ(ns_model_stats_construct(&st, &md.m), 0u);
    ns_model_stats_destruct(&st);
}

TEST(HocExport, NeuronLoadsTheFiles)
{
    if (!nstest::pythonHas("neuron"))
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    kdtest::TempFolder dir;
    Model md;
    nsmodelvertex O = md.origin(0, 0, 0, 3);
    nsmodelvertex a = md.add(0, 10, 0, 1), f = md.add(0, 20, 0, 1), t1 = md.add(5, 30, 0, 0.5f), t2 = md.add(-5, 30, 0, 0.5f);
    nsmodelvertex x = md.add(0, -15, 0, 1, NS_MODEL_FUNCTION_APICAL_DENDRITE);
    // an axon of three sections: a fork 12 to the right
    nsmodelvertex y = md.add(12, 0, 0, 0.5f, NS_MODEL_FUNCTION_AXON), y1 = md.add(20, 4, 0, 0.5f, NS_MODEL_FUNCTION_AXON),
                  y2 = md.add(20, -4, 0, 0.5f, NS_MODEL_FUNCTION_AXON);
    md.link(O, a);
    md.link(a, f);
    md.link(f, t1);
    md.link(f, t2);
    md.link(O, x);
    md.link(O, y);
    md.link(y, y1);
    md.link(y, y2);
    const std::string path = dir.path("n.hoc");
    hoc(&md.m, path);
    ns_model_section_edges(&md.m, NS_MODEL_SECTION_DEPTH_FIRST);
    ns_model_calc_section_lengths(&md.m);
    double total = 0;
    for (nsuint64 s = 1; s <= ns_model_max_section(&md.m); ++s)
        total += ns_model_section_length(&md.m, s);
    // The basal stem begins at its own first vertex, 10 from the soma's
    // centre; the apical and the axon's stems, of one vertex each, at the centre.
    const double shift = -10;
    const nstest::PythonRun run =
        nstest::runPython("hoc_load.py", {path, "dend,apic,axon", "basal_tree", "apical_tree", "axon_tree"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::istringstream in(run.out);
    std::string word, names;
    long sections = 0, basal = 0, apical = 0, axon = 0;
    double length = 0;
    in >> word >> sections >> word >> names >> word >> length >> word >> basal >> word >> apical >> word >> axon;
    // The sections keep the types of their trees: the basal fork's three
    // dendrites, the apical one, the axon's three.
    EXPECT_EQ(sections, 1 + 3 + 1 + 3);
    EXPECT_EQ(names, "soma,dend[0],dend[1],dend[2],apic[0],axon[0],axon[1],axon[2]") << run.out;
    EXPECT_NEAR(length, total + shift, 1e-3) << run.out;
    EXPECT_EQ(basal, 3);
    EXPECT_EQ(apical, 1);
    EXPECT_EQ(axon, 3);
}

// The sections of a HOC text with their length and membrane from their 3-D
// points, each piece between two points a frustum (as NEURON measures a
// section of one segment), in the order of the file.
std::vector<nstest::NeuronSection> membranes(const std::string& hocText)
{
    std::vector<nstest::NeuronSection> out;
    std::istringstream in(hocText);
    std::string line, name;
    std::vector<std::array<double, 4>> points;
    auto close = [&] {
        if (name.empty())
            return;
        nstest::NeuronSection m{name.substr(0, name.find('[')), int(points.size())};
        for (size_t k = 1; k < points.size(); ++k) {
            const auto &a = points[k - 1], &b = points[k];
            const double l = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]), r1 = a[3] / 2, r2 = b[3] / 2;
            m.length += l;
            m.area += M_PI * (r1 + r2) * std::hypot(l, r1 - r2);
        }
        out.push_back(m);
    };
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            const std::string next = line.substr(0, line.size() - 2);
            if (next != name) {  // a long section goes on in a block of its own
                close();
                name = next;
                points.clear();
            }
        } else if (std::array<double, 4> p; std::sscanf(line.c_str(), "\tpt3dadd(%lf,%lf,%lf,%lf)", &p[0], &p[1], &p[2], &p[3]) == 4)
            points.push_back(p);
    }
    close();
    return out;
}

TEST(HocExport, TheSomaAndItsStemsHaveTheMembraneOfTheirShapes)
{
    kdtest::TempFolder dir;
    Model md;
    // A soma of radius 5; a basal stem of two vertices of radius 1 (18 long
    // from its first vertex), an apical stem of one vertex 12 from the centre,
    // and an axon forking at its first vertex, 10 from the centre.
    nsmodelvertex O = md.origin(50, 50, 20, 5);
    nsmodelvertex b1 = md.add(56, 50, 20, 1), b2 = md.add(74, 50, 20, 1);
    nsmodelvertex a = md.add(50, 62, 20, 0.5f, NS_MODEL_FUNCTION_APICAL_DENDRITE);
    nsmodelvertex x = md.add(50, 40, 20, 0.5f, NS_MODEL_FUNCTION_AXON), x1 = md.add(45, 30, 20, 0.25f, NS_MODEL_FUNCTION_AXON),
                  x2 = md.add(55, 30, 20, 0.25f, NS_MODEL_FUNCTION_AXON);
    md.link(O, b1);
    md.link(b1, b2);
    md.link(O, a);
    md.link(O, x);
    md.link(x, x1);
    md.link(x, x2);
    const std::string path = dir.path("cell.hoc");
    const std::vector<nstest::NeuronSection> written = membranes(hoc(&md.m, path));
    // The sphere's 4 pi r^2 as a cylinder as long as it is wide; a stem of one
    // vertex from the centre with its own diameter; the axon's branches from
    // their fork with the fork's diameter.
    const double fork = std::hypot(5.0, 10.0);
    const struct {
        const char* kind;
        int points;
        double length, area;
    } truth[] = {
        {"soma", 3, 10, 4 * M_PI * 25},
        {"dend", 2, 18, M_PI * 2 * 18},
        {"apic", 2, 12, M_PI * 1 * 12},
        {"axon", 2, 10, M_PI * 1 * 10},
        {"axon", 2, fork, M_PI * 0.75 * std::hypot(fork, 0.25)},
        {"axon", 2, fork, M_PI * 0.75 * std::hypot(fork, 0.25)},
    };
    ASSERT_EQ(written.size(), std::size(truth));
    for (size_t k = 0; k < written.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(written[k].kind, truth[k].kind);
        EXPECT_EQ(written[k].points, truth[k].points);
        EXPECT_NEAR(written[k].length, truth[k].length, 1e-4);
        EXPECT_NEAR(written[k].area, truth[k].area, 1e-3);
    }
    if (!nstest::pythonHas("neuron"))
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    // NEURON measures the file so, and gives the soma and the stems that do
    // not fork at their first vertex the membrane it gives the same cell read
    // from an SWC file by its own import (which folds a stem that forks at
    // its first vertex into its branches).
    const std::string swc = dir.path("cell.swc");
    ASSERT_EQ(ns_model_write_swc(&md.m, nullptr, swc.c_str(), 0), 0u);
    std::vector<nstest::NeuronSection> expected = written;
    std::sort(expected.begin(), expected.end(), [](const nstest::NeuronSection& l, const nstest::NeuronSection& r) {
        return std::tie(l.kind, l.length) < std::tie(r.kind, r.length);
    });
    const std::vector<nstest::NeuronSection> loaded = nstest::neuronSections(path), imported = nstest::neuronSections(swc);
    ASSERT_EQ(loaded.size(), expected.size());
    for (size_t k = 0; k < loaded.size(); ++k) {
        SCOPED_TRACE(loaded[k].kind);
        EXPECT_EQ(loaded[k].kind, expected[k].kind);
        EXPECT_NEAR(loaded[k].length, expected[k].length, 2e-3);
        EXPECT_NEAR(loaded[k].area, expected[k].area, 2e-3);
        if (loaded[k].kind == "axon")
            continue;
        const auto same = std::find_if(imported.begin(), imported.end(), [&](const nstest::NeuronSection& m) { return m.kind == loaded[k].kind; });
        ASSERT_NE(same, imported.end());
        EXPECT_NEAR(loaded[k].length, same->length, 2e-3);
        EXPECT_NEAR(loaded[k].area, same->area, 2e-3);
    }
}

} // namespace

namespace {

// Every soma form an SWC file gives (one point, the three-point soma, a row
// of soma points of differing radii on either side of the origin): NEURON
// loads the written soma with the length, membrane and mean diameter that
// its own import of the same cell as SWC gives its soma.
TEST(HocExport, EverySomaFormLoadsAsNeuronImportsItFromSwc)
{
    if (!nstest::pythonHas("neuron"))
        GTEST_SKIP() << "NEURON (python3-neuron) is not installed";
    struct Point {
        float y, r;
    };
    const struct {
        const char* name;
        std::vector<Point> before, after;  // soma points on either side of the origin (y 100, r 5)
        double length, area;               // NEURON's own measure of the soma
    } forms[] = {
        {"one point", {}, {}, 10, 4 * M_PI * 25},
        {"three points", {{95, 5}}, {{105, 5}}, 10, 4 * M_PI * 25},
        {"two points", {}, {{106, 4}}, 6, M_PI * 9 * std::hypot(6.0, 1.0)},
        {"a row", {{96, 4}}, {{104, 4}, {108, 3}}, 12, M_PI * (9 * std::hypot(4.0, 1.0) * 2 + 7 * std::hypot(4.0, 1.0))},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        kdtest::TempFolder dir;
        Model md;
        nsmodelvertex O = md.origin(50, 100, 20, 5);
        nsmodelvertex last = O;
        for (const Point& p : form.before) {
            nsmodelvertex v = md.add(50, p.y, 20, p.r, NS_MODEL_FUNCTION_SOMA);
            md.link(last, v);
            last = v;
        }
        last = O;
        for (const Point& p : form.after) {
            nsmodelvertex v = md.add(50, p.y, 20, p.r, NS_MODEL_FUNCTION_SOMA);
            md.link(last, v);
            last = v;
        }
        // An apical dendrite from the far end of the soma.
        const float top = form.after.empty() ? 105 : form.after.back().y;
        nsmodelvertex a1 = md.add(50, top + 4, 20, 1, NS_MODEL_FUNCTION_APICAL_DENDRITE), a2 = md.add(50, top + 22, 20, 1, NS_MODEL_FUNCTION_APICAL_DENDRITE);
        md.link(last, a1);
        md.link(a1, a2);
        const std::string path = dir.path("cell.hoc"), swc = dir.path("cell.swc");
        hoc(&md.m, path);
        ASSERT_EQ(ns_model_write_swc(&md.m, nullptr, swc.c_str(), 0), 0u);
        auto soma = [](const std::vector<nstest::NeuronSection>& sections) {
            double length = 0, area = 0;
            for (const nstest::NeuronSection& s : sections)
                if (s.kind == "soma")
                    length += s.length, area += s.area;
            return std::pair{length, area};
        };
        const auto [loadedL, loadedA] = soma(nstest::neuronSections(path));
        const auto [importedL, importedA] = soma(nstest::neuronSections(swc));
        EXPECT_NEAR(importedL, form.length, 2e-3);
        EXPECT_NEAR(importedA, form.area, 2e-2);
        EXPECT_NEAR(loadedL, importedL, 2e-3);
        EXPECT_NEAR(loadedA, importedA, 2e-2);
        EXPECT_NEAR(loadedA / (M_PI * loadedL), importedA / (M_PI * importedL), 1e-3);
    }
}

} // namespace
