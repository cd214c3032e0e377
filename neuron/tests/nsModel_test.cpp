// The neuron model: construction, components, origins and seeds, merging,
// selection and editing, orders and sections, and the point helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "neuron/ns/src/gui/nsline.h"
#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsoctree.h"
#include "neuron/ns/src/model/nssettings.h"
#include "nsTestSupport.h"

namespace {

// Scoped owner of a model and the base of YTree. The unnamed namespace keeps it apart from a type
// of the same name in another test source.
struct Model {
    NsModel m;
    Model() { ns_model_construct(&m); }
    ~Model() { ns_model_destruct(&m); }
    // Adds an unconnected vertex and overwrites its position, radius and type. EXPECT_EQ is used
    // because ASSERT_EQ cannot appear in a function that returns a value.
    nsmodelvertex add(float x, float y, float z, float r, nsint32 type = NS_MODEL_FUNCTION_UNKNOWN)
    {
        nsmodelvertex v;
        EXPECT_EQ(ns_model_add_vertex(&m, &v), 0u);
        ns_model_vertex(v)->position = NsPoint3f{x, y, z};
        ns_model_vertex(v)->radius = r;
        ns_model_vertex(v)->func_type = type;
        return v;
    }
    // Adds one edge, which the model stores as two records, one in the edge list of each end.
    void link(nsmodelvertex a, nsmodelvertex b) { EXPECT_EQ(ns_model_vertex_add_edge(a, b, nullptr, nullptr), 0u); }
};

// soma origin O - a - b (stem run) - fork f - tips t1, t2 (t1 first in f's edge list).
struct YTree : Model {
    nsmodelvertex O, a, b, f, t1, t2;
    // Builds the tree that the order and section tests count on. The edge to t1 is added before
    // the one to t2, and the sections are numbered in that order.
    YTree()
    {
        O = add(0, 0, 0, 3);
        a = add(1, 0, 0, 1);
        b = add(2, 0, 0, 1);
        f = add(3, 0, 0, 1);
        t1 = add(4, 1, 0, 1);
        t2 = add(4, -1, 0, 1);
        link(O, a);
        link(a, b);
        link(b, f);
        link(f, t1);
        link(f, t2);
        ns_model_add_origin(&m, O, nullptr);
        // O is left out of the list and keeps the soma type it got as an origin.
        for (nsmodelvertex v : {a, b, f, t1, t2})
            ns_model_vertex(v)->func_type = NS_MODEL_FUNCTION_BASAL_DENDRITE;
        // Comes after the vertex types are set, because the edge types are derived from them.
        ns_model_propagate_func_types(&m);
    }
    // Returns the record that x holds towards y; edge(y, x) is the other record of the same edge.
    const NsModelEdge* edge(nsmodelvertex x, nsmodelvertex y) { return ns_model_edge(ns_model_vertex_find_edge(x, y)); }
};

// Meaningful only after ns_model_label_conn_comps, and out of date once vertices or edges change.
nsuint64 comp(nsmodelvertex v)
{
    return ns_model_vertex(v)->conn_comp;
}

// The list carries numbers cast to pointers, not addresses, so they are cast back and never
// dereferenced.
std::vector<nsuint64> touchedNumbers(const NsList& l)
{
    std::vector<nsuint64> out;
    for (nslistiter i = ns_list_begin(&l); i != ns_list_end(&l); i = ns_list_iter_next(i))
        out.push_back(nsuint64(reinterpret_cast<std::uintptr_t>(ns_list_iter_get_object(i))));
    return out;
}

} // namespace

TEST(NsModel, FirstVertexOfARunGetsId101)
{
    // The threadsafe style runs the test binary anew for the child process. A plain fork would
    // inherit the ids already taken by earlier tests, and the first would no longer be 101. The
    // child reports through its exit code: 0 if the vertex got 101 and the next id is 102.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing has taken an id yet.
    EXPECT_EXIT(
        {
            NsModel m;
            ns_model_construct(&m);
            nsmodelvertex v;
            ns_model_add_vertex(&m, &v);
            std::exit(ns_model_vertex(v)->id == 101 && ns_model_vertex_new_id() == 102 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NsModel, NewModelAndComponentsInAdditionOrder)
{
    Model t;
    EXPECT_STREQ(ns_string_get(&t.m.name), "");
    EXPECT_EQ(ns_model_num_vertices(&t.m), 0u);
    EXPECT_EQ(ns_model_num_origins(&t.m), 0u);
    EXPECT_EQ(t.m.flags & 3, 0);
    // Labelling an empty model is allowed and finds no components.
    EXPECT_EQ(ns_model_label_conn_comps(&t.m), 0u);

    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(5, 0, 0, 1), c = t.add(1, 0, 0, 1), d = t.add(9, 0, 0, 1);
    // Joins the first and third vertex, so component numbers cannot simply follow the vertices: c
    // gets 0 with a, although b, numbered 1, was added before it.
    t.link(a, c);
    EXPECT_EQ(ns_model_vertex(a)->flags, nsuint64(NS_MODEL_VERTEX_FLAG_MAY_STAY));
    EXPECT_EQ(ns_model_label_conn_comps(&t.m), 3u);
    EXPECT_EQ(comp(a), 0u);
    EXPECT_EQ(comp(c), 0u);
    EXPECT_EQ(comp(b), 1u);
    EXPECT_EQ(comp(d), 2u);

    ASSERT_EQ(ns_model_create_conn_comps(&t.m), 0u);
    EXPECT_EQ(ns_list_size(&t.m.conn_comps), 3u);

    // Two vertices at one place: the one added last is found.
    nsmodelvertex twin = t.add(5, 0, 0.000005f, 2);
    // b matches this point exactly and the twin is 0.000005 off in z, so the search allows a small
    // tolerance and prefers the later vertex even to an exact match.
    const NsPoint3f p{5, 0, 0};
    EXPECT_EQ(ns_model_find_vertex_by_position(&t.m, &p), twin);

    // Removing a vertex takes both records of its edges.
    ns_model_remove_vertex(&t.m, c);
    // a must not keep a record that points to the removed vertex.
    EXPECT_EQ(ns_model_vertex_num_edges(a), 0u);
    EXPECT_EQ(ns_model_num_edges(&t.m), 0u);
}

TEST(NsModel, VisitStampWrapsAndResetsEdgeStamps)
{
    Model t;
    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(1, 0, 0, 1);
    t.link(a, b);
    // Starts one below the largest stamp, 0x7fff, so that the second call has to wrap.
    t.m.visit_stamp = 0x7ffe;
    EXPECT_EQ(ns_model_next_visit_stamp(&t.m), 0x7fff);
    nsmodeledge e = ns_model_vertex_begin_edges(a);
    ns_model_edge(e)->stamp = 0x7fff;
    // The wrap starts again at 1, and no edge keeps a stamp that could match.
    EXPECT_EQ(ns_model_next_visit_stamp(&t.m), 1);
    // Walks tell visited edges by comparing stamps. Since numbering starts over, a stamp left from
    // before the wrap could equal a new one and make a walk pass over an edge it has not seen.
    EXPECT_EQ(ns_model_edge(e)->stamp, 0);
}

TEST(NsModel, OriginsSeedsAndComponentsRemovedByIteration)
{
    Model t;
    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(1, 0, 0, 1), c = t.add(8, 0, 0, 1);
    t.link(a, b);
    // Both trees get the same iteration number, so the removal has two origins to choose from.
    ns_model_vertex(a)->auto_iter = 7;
    ns_model_vertex(b)->auto_iter = 7;
    ns_model_vertex(c)->auto_iter = 7;
    ns_model_add_origin(&t.m, a, nullptr);
    ns_model_add_origin(&t.m, c, nullptr);
    ns_model_add_seed(&t.m, b, nullptr);
    // Becoming an origin turns the vertex into a soma; becoming a seed just marks it.
    EXPECT_EQ(ns_model_vertex(a)->func_type, NS_MODEL_FUNCTION_SOMA);
    EXPECT_TRUE(ns_model_vertex_is_seed(b));

    ns_model_remove_origin(&t.m, b);  // not an origin: nothing happens
    EXPECT_EQ(ns_model_num_origins(&t.m), 2u);

    // Capturing starts before the removal so that its messages end up in the text.
    nstest::PrintedText printed;
    NsList numbers;
    ns_list_construct(&numbers, nullptr);
    // 0 and 9 belong to no origin here, and 7 is listed twice. The repeated 7 must not take c's
    // tree as well.
    for (std::uintptr_t n : {0, 7, 7, 9})
        ns_list_push_back(&numbers, reinterpret_cast<nspointer>(n));
    ns_model_label_conn_comps(&t.m);
    ns_graph_set_vertex_colors(&t.m.graph, 1);
    EXPECT_EQ(ns_model_remove_conn_comps_by_iter(&t.m, &numbers), 0u);
    ns_list_destruct(&numbers);
    // Only the first origin numbered 7 went, with its tree and seed.
    EXPECT_EQ(ns_model_num_vertices(&t.m), 1u);
    // c remains, being the origin added second.
    EXPECT_EQ(ns_model_begin_vertices(&t.m), c);
    EXPECT_EQ(ns_model_num_origins(&t.m), 1u);
    EXPECT_EQ(ns_model_num_seeds(&t.m), 0u);
    const std::string text = printed.take();
    // The first and last occurrence are at the same place, so exactly one seed message was
    // printed; the next check rules out that both searches found nothing.
    EXPECT_EQ(text.find("Removed seed from model \"\" with automatic iteration number 7."), text.rfind("Removed seed"));
    EXPECT_NE(text.find("Removed seed"), std::string::npos);
}

TEST(NsModel, MergeCopiesOriginsAndSeedsAndLeavesTheSource)
{
    Model dst, src;
    // The destination starts with a vertex of its own, so the merge is seen to add to a model and
    // not to replace it.
    dst.add(50, 0, 0, 1);
    nsmodelvertex o = src.add(0, 0, 0, 2), s = src.add(1, 0, 0, 1);
    src.link(o, s);
    ns_model_add_origin(&src.m, o, nullptr);
    ns_model_add_seed(&src.m, s, nullptr);
    ASSERT_EQ(ns_model_merge(&dst.m, &src.m), 0u);
    EXPECT_EQ(ns_model_num_vertices(&src.m), 2u);
    EXPECT_EQ(ns_model_num_vertices(&dst.m), 3u);
    EXPECT_EQ(ns_model_num_edges(&dst.m), 1u);
    ASSERT_EQ(ns_model_num_origins(&dst.m), 1u);
    nsmodelvertex co = ns_model_origin_vertex(ns_model_begin_origins(&dst.m));
    EXPECT_EQ(ns_model_vertex(co)->func_type, NS_MODEL_FUNCTION_SOMA);
    EXPECT_EQ(ns_model_vertex(co)->model, &dst.m);
    // The origin in dst is a new vertex that points to dst as its model; the source keeps its own.
    EXPECT_NE(co, o);
    ASSERT_EQ(ns_model_num_seeds(&dst.m), 1u);
    EXPECT_TRUE(ns_model_vertex_is_seed(ns_model_seed_vertex(ns_model_begin_seeds(&dst.m))));

    // A model whose vertices are all manually traced keeps them all.
    ns_model_set_all_manual(&dst.m, NS_TRUE);
    ns_model_clear_non_manual(&dst.m);
    EXPECT_EQ(ns_model_num_vertices(&dst.m), 3u);
    ns_model_clear(&dst.m);
    EXPECT_EQ(ns_model_num_vertices(&dst.m), 0u);
    EXPECT_EQ(ns_model_num_origins(&dst.m), 0u);
}

TEST(NsModel, MoveIntoTakesTheVerticesThemselvesAndEmptiesTheSource)
{
    Model dst, src;
    dst.add(50, 0, 0, 1);
    nsmodelvertex o = src.add(0, 0, 0, 2, NS_MODEL_FUNCTION_BASAL_DENDRITE), s = src.add(1, 0, 0, 1);
    src.link(o, s);
    ns_model_add_origin(&src.m, o, nullptr);
    // ns_model_add_origin has just made o a soma. The type is set back so that the soma found
    // after the move is the move's own doing.
    ns_model_vertex(o)->func_type = NS_MODEL_FUNCTION_BASAL_DENDRITE;
    ns_model_add_seed(&src.m, s, nullptr);
    // Sectioning fills the source's list of stems, which refer to vertices about to leave; the
    // move has to empty that list too.
    ASSERT_EQ(ns_model_section_edges(&src.m, NS_MODEL_SECTION_DEPTH_FIRST), 0u);
    ns_model_move_into(&dst.m, &src.m);
    EXPECT_EQ(ns_model_num_vertices(&src.m), 0u);
    EXPECT_EQ(ns_model_num_origins(&src.m), 0u);
    EXPECT_EQ(ns_model_num_seeds(&src.m), 0u);
    EXPECT_EQ(ns_list_size(&src.m.stems), 0u);
    EXPECT_EQ(ns_model_num_vertices(&dst.m), 3u);
    EXPECT_EQ(ns_model_num_edges(&dst.m), 1u);
    // The same vertex, now the destination's, a soma as a merged origin is.
    ASSERT_EQ(ns_model_num_origins(&dst.m), 1u);
    // In contrast to a merge, the handle itself stays valid and now belongs to dst.
    EXPECT_EQ(ns_model_origin_vertex(ns_model_begin_origins(&dst.m)), o);
    EXPECT_EQ(ns_model_vertex(o)->model, &dst.m);
    // A vertex refers to its owner twice, through the model and through the graph, and both have
    // to be changed.
    EXPECT_EQ(ns_graph_vertex(o)->graph, &dst.m.graph);
    EXPECT_EQ(ns_model_vertex(o)->func_type, NS_MODEL_FUNCTION_SOMA);
    EXPECT_EQ(ns_model_seed_vertex(ns_model_begin_seeds(&dst.m)), s);
    // The vertex dst had before and the moved pair, which is still joined.
    EXPECT_EQ(ns_model_label_conn_comps(&dst.m), 2u);
}

TEST(NsModel, ShrinkageOfOneHundredPercentIsRefused)
{
    Model t;
    nsmodelvertex v = t.add(10, 10, 10, 1);
    // The correction divides by 1 - percent / 100, which is 0 at 100 percent. The call is refused
    // before any position changes.
    EXPECT_EQ(ns_error_code(ns_model_apply_shrinkage(&t.m, 100, 0, 0)), NS_ERROR_INVAL);
    EXPECT_EQ(ns_model_vertex(v)->position.x, 10);
    // 50 percent divides x by 0.5, from 10 to 20, and 20 percent divides y by 0.8, from 10 to
    // 12.5. The radius is scaled by the mean of the x and y factors: (2 + 1.25) / 2 = 1.625.
    ASSERT_EQ(ns_model_apply_shrinkage(&t.m, 50, 20, 0), 0u);
    EXPECT_FLOAT_EQ(ns_model_vertex(v)->position.x, 20);
    EXPECT_FLOAT_EQ(ns_model_vertex(v)->position.y, 12.5f);
    EXPECT_FLOAT_EQ(ns_model_vertex(v)->radius, (2.0f + 1.25f) / 2);
}

TEST(NsModel, YTreeOrdersAndSections)
{
    YTree y;
    // Expected numbers for the run O-a-b-f and the two fork edges. Centrifugal orders count
    // outwards from the origin, so the stem is 1 and the tips are 2; centripetal orders count from
    // the tips, so it is the other way round. Sections give each unbranched run its own number,
    // hence 2 and 3 behind the fork.
    struct Case {
        const char* what;
        bool order;
        nsint32 type;
        unsigned stem, run2, fork1, fork2;
    } cases[] = {
        {"centrifugal", true, NS_MODEL_ORDER_CENTRIFUGAL, 1, 1, 2, 2},
        {"centripetal", true, NS_MODEL_ORDER_CENTRIPETAL, 2, 2, 1, 1},
        {"depth-first", false, NS_MODEL_SECTION_DEPTH_FIRST, 1, 1, 2, 3},
        {"breadth-first", false, NS_MODEL_SECTION_BREADTH_FIRST, 1, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.order)
            ASSERT_EQ(ns_model_order_edges(&y.m, c.type), 0u);
        else
            ASSERT_EQ(ns_model_section_edges(&y.m, c.type), 0u);
        // Reads the order or the section of one record, depending on the case. Some calls name the
        // far end first, to check that both records of an edge agree.
        auto value = [&](nsmodelvertex p, nsmodelvertex q) {
            return c.order ? unsigned(y.edge(p, q)->order) : unsigned(y.edge(p, q)->section);
        };
        EXPECT_EQ(value(y.O, y.a), c.stem);
        EXPECT_EQ(value(y.b, y.a), c.stem);  // both records
        EXPECT_EQ(value(y.b, y.f), c.run2);
        EXPECT_EQ(value(y.f, y.t1), c.fork1);
        EXPECT_EQ(value(y.t2, y.f), c.fork2);
    }
    // Four passes have run over the same model and there is still one stem, so the list is rebuilt
    // by each pass and does not pile up.
    EXPECT_EQ(ns_list_size(&y.m.stems), 1u);
    const auto* stem = static_cast<NsModelStem*>(ns_list_iter_get_object(ns_list_begin(&y.m.stems)));
    EXPECT_EQ(stem->func_type, NS_MODEL_FUNCTION_BASAL_DENDRITE);
    // A stem is named by the first vertex after the origin.
    EXPECT_EQ(stem->stem, y.a);

    // Uses the section numbers left by the last case of the loop. Section 1 is the run of three
    // unit edges; section 2 goes from (3, 0) to (4, 1) and measures the root of 2. Section 4 does
    // not exist and has the length 0.
    ASSERT_EQ(ns_model_calc_section_lengths(&y.m), 0u);
    EXPECT_FLOAT_EQ(ns_model_section_length(&y.m, 1), 3.0f);
    EXPECT_NEAR(ns_model_section_length(&y.m, 2), std::sqrt(2.0), 1e-6);
    EXPECT_EQ(ns_model_section_length(&y.m, 4), 0.0f);

    nstest::PrintedText printed;
    ns_model_set_soma_distances(&y.m);
    EXPECT_FLOAT_EQ(ns_model_vertex(y.f)->soma_distance, 3.0f);
    EXPECT_EQ(printed.take(), "Setting soma distances... done\n");

    // Origins without edges have no stems: nothing is numbered.
    Model lone;
    ns_model_add_origin(&lone.m, lone.add(0, 0, 0, 1), nullptr);
    ASSERT_EQ(ns_model_order_edges(&lone.m, NS_MODEL_ORDER_CENTRIFUGAL), 0u);
    EXPECT_EQ(ns_list_size(&lone.m.stems), 0u);
}

TEST(NsModel, CentreOfARunIsWhereHalfItsLengthIsReached)
{
    Model t;
    // The run is 4 long and half of it is 2. Counted from the origin, the edge p-q takes the
    // length from 1 to 2 and so reaches the half; the centre reported is the middle of that edge,
    // 1.5, and not x = 2 itself.
    nsmodelvertex o = t.add(0, 0, 0, 1), p = t.add(1, 0, 0, 1), q = t.add(2, 0, 0, 1), r = t.add(4, 0, 0, 1);
    t.link(o, p);
    t.link(p, q);
    t.link(q, r);
    ns_model_add_origin(&t.m, o, nullptr);
    ASSERT_EQ(ns_model_calc_edge_section_centers(&t.m), 0u);
    EXPECT_TRUE(t.m.flags & NS_MODEL_FLAG_SECTION_CENTERS);
    std::vector<float> centres;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
    // through the user pointer.
    ns_model_for_each_section_center(
        &t.m, [](const NsPoint3f* mid, nsuint64, nspointer u, nsmodelvertex) { static_cast<std::vector<float>*>(u)->push_back(mid->x); },
        &centres);
    EXPECT_EQ(centres, std::vector<float>{1.5f});
}

TEST(NsModel, SelectionToggleHiddenAndCount)
{
    Model t;
    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(1, 0, 0, 1), c = t.add(2, 0, 0, 1), h = t.add(1, 1, 0, 1);
    ns_model_vertex_set_hidden(h, NS_TRUE);
    ns_model_vertex_set_selected(a, NS_TRUE);
    NsAABBox3d box;
    // The box is given by its lowest x but its highest y and z, followed by its extents: x from -1
    // to 3, y from -1 to 2, z from -1 to 1. h lies inside, so only being hidden keeps it out.
    ns_aabbox3d(&box, -1, 2, 1, 4, 3, 2);
    nssize count = 0;
    // The toggle treats the vertices in the box as a group: a was already selected, so all three
    // end up unselected, b and c included. With none selected, the next call selects them all. The
    // count is the number of vertices in the box, not of those that changed.
    ASSERT_EQ(ns_model_select_by_aabbox_ex(&t.m, &box, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b) || ns_model_vertex_is_selected(c));
    ns_model_select_by_aabbox(&t.m, &box);
    EXPECT_TRUE(ns_model_vertex_is_selected(a) && ns_model_vertex_is_selected(b) && ns_model_vertex_is_selected(c));
    EXPECT_FALSE(ns_model_vertex_is_selected(h));
    // Three vertices are selected and there is room for two, so the call answers false.
    nsmodelvertex two[2];
    EXPECT_FALSE(ns_model_get_selected(&t.m, two, 2));
}

TEST(NsModel, DragRectangleTogglesTheProjectedVertices)
{
    // An orthographic view mapping x and y in [-10, 10] onto a 200 x 200
    // viewport (10 pixels per micrometre, rows from the top): (0, 0) lands on
    // pixel (100, 99), (5, 0) on (150, 99).
    const double mv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double pr[16] = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1};
    const NsProjection view{10.0, {0, 0, 200, 200}, mv, pr};
    Model t;
    // behind has z = 20, which the projection scales to 2, past the limit of 1. hidden would fall
    // inside the rectangle if it were visible.
    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(1, 0, 0, 0.5f), far = t.add(5, 0, 0, 1),
                  behind = t.add(0, 0, 20, 1), hidden = t.add(0.5f, 0, 0, 1);
    ns_model_vertex_set_hidden(hidden, NS_TRUE);
    // One selected vertex makes the first call unselect the whole group, so a second, identical
    // call is needed to see a and b selected.
    ns_model_vertex_set_selected(a, NS_TRUE);
    // Corners given end first: the rectangle is the same.
    NsDragRect r{};
    // Spans columns 95 to 125 and rows 90 to 110. a is centred on column 100 and b on 110, while
    // the circle of far begins at 145.
    ns_drag_rect_start(&r, 125, 110);
    ns_drag_rect_end(&r, 95, 90);
    ASSERT_EQ(ns_model_select_by_drag_rect(&t.m, &r, &view), 0u);
    EXPECT_FALSE(ns_model_vertex_is_selected(a) || ns_model_vertex_is_selected(b));
    ASSERT_EQ(ns_model_select_by_drag_rect(&t.m, &r, &view), 0u);
    EXPECT_TRUE(ns_model_vertex_is_selected(a) && ns_model_vertex_is_selected(b));
    // Outside the rectangle, beyond the depth range, or hidden: untouched.
    EXPECT_FALSE(ns_model_vertex_is_selected(far) || ns_model_vertex_is_selected(behind) ||
                 ns_model_vertex_is_selected(hidden));
    // A sphere whose circle only reaches into the rectangle counts: (5, 0)
    // with radius 1 spans pixels 145..155.
    ns_drag_rect_start(&r, 130, 95);
    ns_drag_rect_end(&r, 146, 105);
    ASSERT_EQ(ns_model_select_by_drag_rect(&t.m, &r, &view), 0u);
    EXPECT_TRUE(ns_model_vertex_is_selected(far));
}

TEST(NsModel, EditingCommands)
{
    {
        SCOPED_TRACE("deleting the origin at the end of a chain");
        Model t;
        nsmodelvertex o = t.add(0, 0, 0, 1), p = t.add(1, 0, 0, 1), q = t.add(2, 0, 0, 1);
        t.link(o, p);
        t.link(p, q);
        ns_model_add_origin(&t.m, o, nullptr);
        ns_model_vertex_set_selected(o, NS_TRUE);
        // Taking away the origin leaves p-q without one, so a remaining vertex is promoted. The
        // edit also marks the remaining vertices as manual, even q, which was not next to the
        // deleted one.
        ASSERT_EQ(ns_model_delete_selected(&t.m, nullptr), 0u);
        ASSERT_EQ(ns_model_num_origins(&t.m), 1u);
        EXPECT_EQ(ns_model_origin_vertex(ns_model_begin_origins(&t.m)), p);  // equal radii: the one added first
        EXPECT_TRUE(ns_model_vertex_is_manual(q));
    }
    {
        SCOPED_TRACE("connecting and cutting");
        Model t;
        nsmodelvertex a = t.add(0, 0, 0, 2), b = t.add(5, 0, 0, 1);
        ns_model_vertex(b)->auto_iter = 4;
        // Gives an origin to a component that has none; here that is both of the single vertices.
        ns_model_create_origins(&t.m, nullptr);
        ASSERT_EQ(ns_model_num_origins(&t.m), 2u);
        ns_model_vertex_set_selected(a, NS_TRUE);
        ns_model_vertex_set_selected(b, NS_TRUE);
        NsList touched;
        ns_list_construct(&touched, nullptr);
        ASSERT_EQ(ns_model_connect_selected(&t.m, &touched), 0u);
        EXPECT_EQ(ns_model_num_origins(&t.m), 1u);
        EXPECT_EQ(ns_model_origin_vertex(ns_model_begin_origins(&t.m)), a);
        EXPECT_EQ(ns_model_label_conn_comps(&t.m), 1u);
        // The list receives the iteration numbers of the two trees joined, 0 for a and 4 for b, so
        // the caller knows which ones the edit touched.
        EXPECT_EQ(touchedNumbers(touched), (std::vector<nsuint64>{0, 4}));
        ASSERT_EQ(ns_model_connect_selected(&t.m, &touched), 0u);  // adjacent now: cut
        EXPECT_EQ(ns_model_num_edges(&t.m), 0u);
        // After the cut b is a tree of its own again and must get an origin back.
        EXPECT_EQ(ns_model_num_origins(&t.m), 2u);
        ns_list_destruct(&touched);
    }
    {
        SCOPED_TRACE("function types");
        Model t;
        nsmodelvertex o = t.add(0, 0, 0, 3, NS_MODEL_FUNCTION_SOMA), s1 = t.add(1, 0, 0, 1, NS_MODEL_FUNCTION_SOMA),
                      s2 = t.add(2, 0, 0, 1, NS_MODEL_FUNCTION_SOMA);
        t.link(o, s1);
        t.link(s1, s2);
        ns_model_add_origin(&t.m, o, nullptr);
        ns_model_propagate_func_types(&t.m);
        ns_model_vertex_set_selected(s1, NS_TRUE);
        // Starts at -1 so that the call is seen to write it. The function returns 0 even when it
        // changes nothing, so callers have to look at this result.
        nsint result = -1;
        ASSERT_EQ(ns_model_set_selected_func_type(&t.m, NS_MODEL_FUNCTION_BASAL_DENDRITE, &result), 0u);
        // s1 lies between two other soma vertices. The change is turned down with 2, and both
        // vertex and edge stay soma.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(ns_model_vertex(s1)->func_type, NS_MODEL_FUNCTION_SOMA);
        EXPECT_EQ(ns_model_edge(ns_model_vertex_find_edge(s1, s2))->func_type, NS_MODEL_FUNCTION_SOMA);

        // Soma on vertices of two trees is refused and changes nothing.
        nsmodelvertex other = t.add(9, 0, 0, 1, NS_MODEL_FUNCTION_AXON), x = t.add(10, 0, 0, 1, NS_MODEL_FUNCTION_AXON);
        t.link(other, x);
        ns_model_add_origin(&t.m, other, nullptr);
        // Adding the origin made it a soma, so the axon type is restored before it is passed on to
        // the edges.
        ns_model_vertex(other)->func_type = NS_MODEL_FUNCTION_AXON;
        ns_model_propagate_func_types(&t.m);
        // s1 is still selected from the step above and would otherwise take part in the next
        // change.
        ns_model_select_all(&t.m, NS_FALSE);
        ns_model_vertex_set_selected(s2, NS_TRUE);
        ns_model_vertex_set_selected(x, NS_TRUE);
        ASSERT_EQ(ns_model_set_selected_func_type(&t.m, NS_MODEL_FUNCTION_SOMA, &result), 0u);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ns_model_vertex(x)->func_type, NS_MODEL_FUNCTION_AXON);
        EXPECT_EQ(ns_model_edge(ns_model_vertex_find_edge(x, other))->func_type, NS_MODEL_FUNCTION_AXON);
    }
    {
        SCOPED_TRACE("radii");
        Model t;
        nsmodelvertex v = t.add(0, 0, 0, 0.8f);
        ns_model_vertex_set_selected(v, NS_TRUE);
        // 50 percent of 0.8 is 0.4, below the smallest radius passed as the last argument, so the
        // result is held at 0.5.
        ns_model_scale_selected_radii(&t.m, nullptr, 50, 0.5f);
        EXPECT_FLOAT_EQ(ns_model_vertex(v)->radius, 0.5f);
    }
}

// A walk that called itself once per vertex would go a million calls deep and exhaust the stack,
// so the walks behind these calls have to keep their pending vertices elsewhere.
TEST(NsModel, MillionVertexChainWalksWithoutRecursion)
{
    Model t;
    nsmodelvertex prev = t.add(0, 0, 0, 2);
    ns_model_add_origin(&t.m, prev, nullptr);
    for (int i = 1; i < 1000000; ++i) {
        nsmodelvertex v = t.add(float(i), 0, 0, 1, NS_MODEL_FUNCTION_AXON);
        t.link(prev, v);
        prev = v;
    }
    EXPECT_EQ(ns_model_label_conn_comps(&t.m), 1u);
    // Centripetal orders depend on the tip, so the walk has to go to the far end and back before
    // the first edge gets its number. Without a fork the whole chain has order 1.
    ASSERT_EQ(ns_model_order_edges(&t.m, NS_MODEL_ORDER_CENTRIPETAL), 0u);
    EXPECT_EQ(ns_model_edge(ns_model_vertex_begin_edges(ns_model_origin_vertex(ns_model_begin_origins(&t.m))))->order, 1);
    // Starts at the last vertex, and the check looks at the first, so the mark must have travelled
    // the whole chain.
    ns_model_vertex_mark_tree_manual(prev, NS_TRUE);
    EXPECT_TRUE(ns_model_vertex_is_manual(ns_model_begin_vertices(&t.m)));
}

TEST(NsModel, CycleEndsAWalk)
{
    Model t;
    nsmodelvertex a = t.add(0, 0, 0, 1), b = t.add(1, 0, 0, 1), c = t.add(0, 1, 0, 1);
    t.link(a, b);
    t.link(b, c);
    // Closes the triangle. Walks have to recognise what they have already visited, or they would
    // go round for ever.
    t.link(c, a);
    EXPECT_EQ(ns_model_label_conn_comps(&t.m), 1u);
    ns_model_vertex_set_tree_func_type(a, NS_MODEL_FUNCTION_AXON);
    // Holds only if the closing edge got a type too, although it leads back to a visited vertex.
    EXPECT_TRUE(ns_model_func_types_complete(&t.m));
}

TEST(NsPointSegment, ProjectionsAndDistances)
{
    const NsPoint3f P1{0, 0, 0}, P2{5, 0, 0};
    NsLine3f line;
    ns_line3f(&line, &P1, &P2);
    // Both end points count as within, and 0.001 past either end does not. The point (2, 7, 0)
    // shows that the distance from the line plays no part.
    struct Case {
        NsPoint3f p;
        bool within;
    } cases[] = {{P1, true}, {P2, true}, {{5.001f, 0, 0}, false}, {{-0.001f, 0, 0}, false}, {{2, 7, 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(ns_line3f_projects_within(&c.p, &line), c.within) << c.p.x;
    const NsPoint3f q{0, 3, 0};
    EXPECT_FLOAT_EQ(ns_line3f_point_distance(&q, &line), 3);
    NsPoint3f foot;
    const NsPoint3f r{2, 7, 0};
    ASSERT_TRUE(ns_line3f_project_point(&r, &line, &foot));
    EXPECT_FLOAT_EQ(foot.x, 2);
    EXPECT_FLOAT_EQ(foot.y, 0);
    // A segment of length 0 projects nothing and divides by nothing.
    NsLine3f dot;
    ns_line3f(&dot, &P1, &P1);
    EXPECT_FALSE(ns_line3f_projects_within(&P1, &dot));
    EXPECT_FALSE(ns_line3f_project_point(&r, &dot, &foot));
    // With no direction to project on, the distance is that to the point itself.
    EXPECT_FLOAT_EQ(ns_line3f_point_distance(&q, &dot), 3);
}

namespace {

// Hit test that places an object in any box, so that the shape of the tree depends on the counts
// and limits alone.
nsboolean everywhere(nsconstpointer, const NsAABBox3d*, nssize)
{
    return NS_TRUE;
}

// Hit test that places an object in no box, for an insert that finds no room.
nsboolean nowhere(nsconstpointer, const NsAABBox3d*, nssize)
{
    return NS_FALSE;
}

} // namespace

TEST(NsOctree, SplitsAboveMaxObjectsAndStopsAtMaxDepth)
{
    NsOctree tree;
    ns_octree_construct(&tree);
    NsAABBox3d box;
    // Covers 0 to 8 on each axis; the origin holds the lowest x and the highest y and z.
    ns_aabbox3d(&box, 0, 8, 8, 8, 8, 8);
    ns_octree_set_box(&tree, &box);
    ns_octree_set_max_objects(&tree, 1);
    ns_octree_set_max_depth(&tree, 1);
    ns_octree_set_node_capacity(&tree, 4);
    // Has to be set before the first insert, which uses it to decide where an object belongs.
    ns_octree_set_func(&tree, everywhere);
    int a = 0, b = 0, c = 0;
    nsboolean added = NS_FALSE;
    ASSERT_EQ(ns_octree_insert(&tree, &a, &added), 0u);
    // The second object exceeds the limit of one, so the root splits and hands its object down to
    // the children.
    ASSERT_EQ(ns_octree_insert(&tree, &b, &added), 0u);
    ASSERT_EQ(ns_octree_insert(&tree, &c, &added), 0u);  // leaves at max depth grow
    // Counts objects and not entries: the three objects are entered in all eight leaves, 24
    // entries in all.
    EXPECT_EQ(tree.num_objects, 3u);
    ASSERT_FALSE(ns_octree_node_is_leaf(tree.root));
    for (NsOctreeNode* child : tree.root->children) {
        EXPECT_TRUE(ns_octree_node_is_leaf(child));
        EXPECT_EQ(ns_vector_size(&child->objects), 3u);
        EXPECT_DOUBLE_EQ(child->box.width, 4);
    }
    // Child 7 takes the upper half in x, from 4 to 8. As origins hold the highest y and z, the 4
    // there means the lower halves, from 0 to 4.
    EXPECT_DOUBLE_EQ(tree.root->children[7]->box.origin.x, 4);
    EXPECT_DOUBLE_EQ(tree.root->children[7]->box.origin.y, 4);
    EXPECT_DOUBLE_EQ(tree.root->children[7]->box.origin.z, 4);
    NsVector leaves;
    ns_vector_construct(&leaves, 0, nullptr);
    ASSERT_EQ(ns_octree_intersections(&tree, &box, &leaves), 0u);
    EXPECT_EQ(ns_vector_size(&leaves), 8u);
    ns_octree_set_func(&tree, nowhere);
    // An object that fits nowhere is no error: the call returns 0, added is false and the count
    // stays as it was. Callers have to check the flag.
    ASSERT_EQ(ns_octree_insert(&tree, &a, &added), 0u);
    EXPECT_FALSE(added);
    EXPECT_EQ(tree.num_objects, 3u);
    ns_octree_destruct(&tree);
    // A destructed tree can still be asked and answers without an error.
    ASSERT_EQ(ns_octree_intersections(&tree, &box, &leaves), 0u);
    ns_vector_destruct(&leaves);
}

TEST(NsModelOctree, EdgesAndVerticesAreFoundByTheirSpheres)
{
    Model t;
    nsmodelvertex a = t.add(1, 1, 1, 0.5f), b = t.add(9, 1, 1, 0.5f), lone = t.add(5, 8, 5, 1);
    nsmodelvertex z1 = t.add(5, 5, 5, 0.2f), z2 = t.add(5, 5, 5, 2);  // a zero-length edge
    t.link(a, b);
    t.link(z1, z2);
    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 10, 10, 10, 10, 10);
    ASSERT_EQ(ns_model_build_edge_octree_in_box(&t.m, &box, 1, 3, 4, nullptr, nullptr), 0u);
    ASSERT_EQ(ns_model_build_vertex_octree_in_box(&t.m, &box, 1, 3, 4, nullptr, nullptr), 0u);
    // An edge is entered once, although it has a record at each end.
    EXPECT_EQ(t.m.edge_octree.num_objects, 2u);
    EXPECT_EQ(t.m.vertex_octree.num_objects, 5u);
    // The middle of the a-b edge, and 1.5 from the zero-length edge's centre (inside the thicker end).
    NsAABBox3d mid, near;
    // Lies around (5, 1, 1), far from both ends of a-b, so only the thickness along the edge can
    // touch it.
    ns_aabbox3d(&mid, 4.9, 1.1, 1.1, 0.2, 0.2, 0.2);
    // Starts 1.5 from the shared centre, outside the radius 0.2 of z1 but inside the radius 2 of
    // z2. An edge of length 0 has to be tested with its thicker end.
    ns_aabbox3d(&near, 6.5, 5.1, 5.1, 0.2, 0.2, 0.2);
    EXPECT_TRUE(ns_model_edge_octree_test(ns_model_vertex_begin_edges(a), &mid, 0));
    EXPECT_TRUE(ns_model_edge_octree_test(ns_model_vertex_begin_edges(z1), &near, 0));
    EXPECT_FALSE(ns_model_vertex_octree_test(lone, &mid, 0));
    NsVector leaves;
    ns_vector_construct(&leaves, 0, nullptr);
    // The function passed here replaces the tree's own test for this one query, with the query box
    // taking the place of the object.
    ASSERT_EQ(ns_model_octree_intersections(&t.m, NS_MODEL_EDGE_OCTREE, &mid,
                                            [](nsconstpointer q, const NsAABBox3d* b, nssize) -> nsboolean {
                                                return ns_aabbox3d_intersects_aabbox(static_cast<const NsAABBox3d*>(q), b);
                                            },
                                            &leaves),
              0u);
    EXPECT_GE(ns_vector_size(&leaves), 1u);
    // The tree's own test must be back afterwards, or later inserts would treat edges as boxes.
    EXPECT_EQ(ns_octree_func(&t.m.edge_octree), ns_model_edge_octree_test);
    ns_vector_destruct(&leaves);

    NsAABBox3d cube;
    // The cube takes the longest side of the bounds with the radii included: x spans 9, while y
    // spans 8.5, from 0.5 to 9.
    ns_model_bounding_cube(&t.m, &cube);
    EXPECT_DOUBLE_EQ(cube.width, cube.height);
    EXPECT_DOUBLE_EQ(cube.width, 9.0);  // x from 0.5 to 9.5
}

TEST(NsModelOctree, DragRectAndTriangle)
{
    NsDragRect r{};
    ns_drag_rect_set_min_size(&r, 3);
    ns_drag_rect_set_bounds(&r, 100, 100, 0, 0);
    ns_drag_rect_start(&r, 10, 10);
    ns_drag_rect_end(&r, 12, 20);
    // The corners are 10 apart in y but only 2 in x; one side that is too short makes the
    // rectangle invalid.
    EXPECT_FALSE(ns_drag_rect_is_valid(&r));
    ns_drag_rect_end(&r, -5, 20);
    // Dragging to the left is as good as to the right, since the size is taken without its sign.
    // The corner may lie outside the bounds until it is clamped.
    EXPECT_TRUE(ns_drag_rect_is_valid(&r));
    ns_drag_rect_clamp(&r);
    EXPECT_EQ(r.end_x, 0);
    // Swaps the corners so that the start is the smaller: x now runs from 0 to 10.
    ns_drag_rect_normalize(&r);
    EXPECT_EQ(r.start_x, 0);
    // Both end pixels belong to the rectangle: 10 - 0 + 1 = 11.
    EXPECT_EQ(ns_drag_rect_width(&r), 11);
    const NsPoint3f o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
    EXPECT_FLOAT_EQ(ns_triangle3f_area(&o, &x, &y), 0.5f);
}

TEST(NsModelOctree, LinesAndViewBoxes)
{
    NsLine3d a{{0, 0, 0}, {1, 0, 0}}, b{{0, 1, 1}, {0, 2, 1}}, r;
    // The lines are taken as endless: the nearest point on b is at y = 0, although b was given
    // from y = 1 to 2. P1 of the result lies on the first line and P2 on the second.
    ASSERT_TRUE(ns_line3d_closest_points(&a, &b, &r));
    EXPECT_DOUBLE_EQ(r.P1.x, 0);
    EXPECT_DOUBLE_EQ(r.P2.y, 0);
    EXPECT_DOUBLE_EQ(r.P2.z, 1);
    NsLine3d parallel{{0, 1, 0}, {1, 1, 0}};
    // Parallel lines have no single closest pair, so the answer is false.
    EXPECT_FALSE(ns_line3d_closest_points(&a, &parallel, &r));
    NsLine2f v;
    // A vertical line has no slope to calculate with; evaluating it gives its x, 2.
    ns_line2f_init(&v, 2, 0, 2, 5);
    EXPECT_FLOAT_EQ(ns_line2f_eval(&v, 7), 2);
    NsVoxelInfo info;
    ns_voxel_info(&info, 1, 1, 1);
    const NsPoint2i p{0, 0}, q{10, 20}, corner{0, 0};
    NsAABBox3d box;
    ns_model_aabbox_from_view_rect(&p, &q, &info, 0, &corner, 1, &box);
    // A rectangle in the view says nothing about depth, so the box is practically endless along
    // the viewing axis and 10 wide as drawn.
    EXPECT_GT(box.length, 1e38);
    EXPECT_DOUBLE_EQ(box.width, 10);
}

TEST(NsModelOctree, LeafThresholdsTakeTheLeastOfTheirEdges)
{
    Model t;
    nsmodelvertex a = t.add(1, 1, 1, 0.5f), b = t.add(2, 1, 1, 0.5f);
    t.link(a, b);
    ns_model_vertex(a)->threshold = 50;
    ns_model_vertex(a)->contrast = 10;
    ns_model_vertex(b)->threshold = 40;
    ns_model_vertex(b)->contrast = 30;
    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 4, 4, 4, 4, 4);
    ASSERT_EQ(ns_model_build_edge_octree_in_box(&t.m, &box, 8, 2, 4, nullptr, nullptr), 0u);
    NsSettings s;
    ns_settings_init(&s);
    // The part of the multiplier above 1 is applied to the contrast, so half of it is added to the
    // threshold.
    s.threshold.multiplier = 1.5f;
    ns_model_octree_leaf_thresholds(&t.m, &s, NS_MODEL_EDGE_OCTREE, NS_FALSE);
    // The single edge leaves the root unsplit, so the root is the leaf that holds the value.
    EXPECT_FLOAT_EQ(ns_value_get_float(&t.m.edge_octree.root->value1), 55.0f);  // min(50 + 5, 40 + 15)
    int red = 0;
    ns_model_octree_render(
        &t.m, NS_MODEL_EDGE_OCTREE, [](const NsOctreeNode*, nspointer) {},
        [](nspointer u, nsfloat r, nsfloat, nsfloat) { *static_cast<int*>(u) += r == 1; }, &red);
    EXPECT_EQ(red, 1);
}
