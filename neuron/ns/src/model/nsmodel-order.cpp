// Stems, branch orders, sections, section lengths, soma distances, the centre
// edges of order runs and sections, and the mean distance between two models.
#define NS_MODULE "ns/src/model/nsmodel"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "neuron/ns/src/gui/nsline.h"
#include "neuron/ns/src/model/nsmodel-walk.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

bool isSoma(nsmodelvertex v)
{
    return ns_model_vertex(v)->func_type == NS_MODEL_FUNCTION_SOMA;
}

// Every vertex and edge record of the subtree of `stem`, entered from `from`,
// has the type.
bool subtreeHasType(nsmodelvertex from, nsmodelvertex stem, nsint32 type)
{
    bool ok = true;
    nsmodelwalk::preorder(stem, [&](nsmodelvertex v, nsmodelvertex parent, nsmodeledge) {
        if (!ok || v == from)
            return false;
        if (ns_model_vertex(v)->func_type != type) {
            ok = false;
            return false;
        }
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            nsmodelvertex d = ns_model_edge_dest(e);
            if (v == stem && d == from)
                continue;
            if (ns_model_edge(e)->func_type != type || ns_model_edge(ns_model_edge_mirror(e))->func_type != type) {
                ok = false;
                return false;
            }
        }
        (void)parent;
        return true;
    });
    return ok;
}

// The stem walk: the soma cluster is crossed; the first non-soma vertex
// behind each edge starts a stem.
nserror collectStems(NsModel* model, nsmodelvertex origin, nsmodeledge first, std::vector<NsModelStem*>& out)
{
    struct Item {
        nsmodelvertex from, to;
    };
    std::vector<Item> stack{{origin, ns_model_edge_dest(first)}};
    std::vector<nsmodelvertex> seen{origin};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (isSoma(it.to)) {
            bool again = false;
            for (nsmodelvertex s : seen)
                if (s == it.to)
                    again = true;
            if (again)
                continue;
            seen.push_back(it.to);
            std::vector<Item> next;
            for (nsmodeledge e = ns_model_vertex_begin_edges(it.to); e != ns_model_vertex_end_edges(it.to);
                 e = ns_model_edge_next(e))
                if (ns_model_edge_dest(e) != it.from)
                    next.push_back({it.to, ns_model_edge_dest(e)});
            for (auto r = next.rbegin(); r != next.rend(); ++r)
                stack.push_back(*r);
            continue;
        }
        auto* stem = static_cast<NsModelStem*>(std::calloc(1, sizeof(NsModelStem)));
        if (!stem)
            return ns_error_nomem();
        stem->soma_side = it.from;
        stem->stem = it.to;
        if (ns_is_error(ns_list_push_back(&model->stems, stem))) {
            std::free(stem);
            return ns_error_nomem();
        }
        out.push_back(stem);
    }
    return NS_NO_ERROR;
}

template <class F>
void forEachStem(NsModel* model, F&& f)
{
    for (nslistiter s = ns_list_begin(&model->stems); s != ns_list_end(&model->stems); s = ns_list_iter_next(s))
        f(static_cast<NsModelStem*>(ns_list_iter_get_object(s)));
}

// Walks each stem's subtree away from the soma, the vertices coloured 2 as they
// are reached (every vertex starts at 1, the stem's soma side at 2): down(e,
// via) for each edge as the walk goes down it (via null for the stem's first
// edge), up(v, via) for each vertex as the walk leaves it.
template <class Down, class Up>
void walkStemsFromSoma(NsModel* model, Down&& down, Up&& up)
{
    ns_graph_set_vertex_colors(&model->graph, 1);
    forEachStem(model, [&](NsModelStem* stem) {
        ns_model_vertex_set_color(stem->soma_side, 2);
        nsmodeledge first = ns_model_vertex_find_edge(stem->soma_side, stem->stem);
        if (first == ns_model_vertex_end_edges(stem->soma_side))
            return;
        down(first, nsmodeledge(nullptr));
        nsmodelwalk::recurse(
            stem->stem, first, [](nsmodelvertex v, nsmodeledge) { ns_model_vertex_set_color(v, 2); },
            [&](nsmodeledge e, nsmodeledge via) {
                if (ns_model_vertex_color(ns_model_edge_dest(e)) != 1)
                    return false;
                down(e, via);
                return true;
            },
            up);
    });
}

bool branchesAtSource(nsmodeledge e)
{
    return ns_model_vertex_num_edges(ns_model_edge_src(e)) > 2;
}

} // namespace

nserror ns_model_create_stems(NsModel* model)
{
    ns_model_label_conn_comps(model);
    ns_list_clear(&model->stems);
    nsuint64 n = 0;
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o)) {
        nsmodelvertex origin = ns_model_origin_vertex(o);
        if (ns_model_vertex_num_edges(origin) == 0)
            continue;
        nsuint64 c = 0;
        nsuint64 typeCounters[6] = {0, 0, 0, 0, 0, 0};
        for (nsmodeledge e = ns_model_vertex_begin_edges(origin); e != ns_model_vertex_end_edges(origin);
             e = ns_model_edge_next(e)) {
            std::vector<NsModelStem*> added;
            nserror error = collectStems(model, origin, e, added);
            if (ns_is_error(error))
                return error;
            forEachStem(model, [&](NsModelStem* stem) {
                if (stem->done)
                    return;
                nsmodeledge se = ns_model_vertex_find_edge(stem->soma_side, stem->stem);
                nsint32 type = se != ns_model_vertex_end_edges(stem->soma_side) ? ns_model_edge(se)->func_type
                                                                                 : NS_MODEL_FUNCTION_UNKNOWN;
                if (type == NS_MODEL_FUNCTION_SOMA || type < 0 || type > NS_MODEL_FUNCTION_AXON ||
                    !subtreeHasType(stem->soma_side, stem->stem, type))
                    type = NS_MODEL_FUNCTION_MIXED;
                stem->func_type = type;
                stem->type_number = typeCounters[type]++;
                stem->conn_comp = ns_model_vertex(origin)->conn_comp;
                stem->number = n++;
                stem->comp_number = c++;
                stem->done = 1;
            });
        }
    }
    return NS_NO_ERROR;
}

nserror ns_model_order_edges(NsModel* model, nsint32 type)
{
    model->order_type = type;
    ns_model_set_edge_orders(model, 0);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS);
    if (type == NS_MODEL_ORDER_NONE)
        return NS_NO_ERROR;
    nserror error = ns_model_create_stems(model);
    if (ns_is_error(error))
        return error;
    if (type == NS_MODEL_ORDER_CENTRIFUGAL) {
        // Order 1 at the soma, one more behind every branch point.
        walkStemsFromSoma(
            model,
            [](nsmodeledge e, nsmodeledge via) {
                const nsuint16 a = via ? ns_model_edge(via)->order : 0;
                ns_model_edge_set_order(e, !via || branchesAtSource(e) ? nsuint16(a + 1) : a);
            },
            [](nsmodelvertex, nsmodeledge) {});
        return NS_NO_ERROR;
    }
    // Each edge is numbered after the edges below it.
    walkStemsFromSoma(
        model, [](nsmodeledge, nsmodeledge) {},
        [](nsmodelvertex v, nsmodeledge via) {
            if (ns_model_vertex_num_edges(v) <= 1) {
                ns_model_edge_set_order(via, 1);
                return;
            }
            nsuint16 b = 0;
            nssize k = 0;
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v);
                 e = ns_model_edge_next(e)) {
                const nsuint16 o = ns_model_edge(e)->order;
                if (o > b) {
                    b = o;
                    k = 1;
                } else if (o == b)
                    ++k;
            }
            ns_model_edge_set_order(via, k >= 2 ? nsuint16(b + 1) : b);
        });
    return NS_NO_ERROR;
}

const nschar* ns_model_order_type_name(nsint32 type)
{
    switch (type) {
    case NS_MODEL_ORDER_CENTRIFUGAL:
        return "Centrifugal Order";
    case NS_MODEL_ORDER_CENTRIPETAL:
        return "Centripetal Order";
    default:
        return "No Order";
    }
}

const nschar* ns_model_section_type_name(nsint32 type)
{
    switch (type) {
    case NS_MODEL_SECTION_DEPTH_FIRST:
        return "depth-first";
    case NS_MODEL_SECTION_BREADTH_FIRST:
        return "breadth-first";
    default:
        return "none";
    }
}

nserror ns_model_section_edges(NsModel* model, nsint32 type)
{
    model->section_type = type;
    ns_model_set_edge_sections(model, 0);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_SECTION_CENTERS);
    if (type == NS_MODEL_SECTION_NONE)
        return NS_NO_ERROR;
    nserror error = ns_model_create_stems(model);
    if (ns_is_error(error))
        return error;
    nsuint64 s = 0;
    if (type == NS_MODEL_SECTION_DEPTH_FIRST) {
        // A new section at each stem and behind every branch point.
        walkStemsFromSoma(
            model,
            [&](nsmodeledge e, nsmodeledge via) {
                if (!via || branchesAtSource(e))
                    ++s;
                ns_model_edge_set_section(e, s);
            },
            [](nsmodelvertex, nsmodeledge) {});
        return NS_NO_ERROR;
    }
    // Breadth first: runs of unbranched edges, the ends of runs queued.
    ns_graph_set_edge_colors(&model->graph, 1);
    std::deque<nsmodelvertex> queue;
    auto color = [](nsmodeledge e, nsuint64 c) {
        ns_graph_edge(e)->color = c;
        ns_graph_edge(ns_model_edge_mirror(e))->color = c;
    };
    auto run = [&](nsmodeledge e) {
        ++s;
        ns_model_edge_set_section(e, s);
        color(e, 2);
        nsmodelvertex from = ns_model_edge_src(e), v = ns_model_edge_dest(e);
        nssize guard = 0;
        while (ns_model_vertex_num_edges(v) == 2 && guard++ <= ns_model_num_vertices(model)) {
            nsmodeledge next = ns_model_vertex_begin_edges(v);
            if (ns_model_edge_dest(next) == from)
                next = ns_model_edge_next(next);
            if (ns_graph_edge_get_color(next) != 1)
                break;
            color(next, 2);
            ns_model_edge_set_section(next, s);
            from = v;
            v = ns_model_edge_dest(next);
        }
        queue.push_back(v);
    };
    forEachStem(model, [&](NsModelStem* stem) {
        nsmodeledge first = ns_model_vertex_find_edge(stem->soma_side, stem->stem);
        if (first == ns_model_vertex_end_edges(stem->soma_side))
            return;
        run(first);
        while (!queue.empty()) {
            nsmodelvertex v = queue.front();
            queue.pop_front();
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                if (ns_graph_edge_get_color(e) == 1)
                    run(e);
        }
    });
    return NS_NO_ERROR;
}

nserror ns_model_calc_section_lengths(NsModel* model)
{
    const nsuint64 m = ns_model_max_section(model);
    nserror error = ns_byte_array_resize(&model->section_lengths, (m + 1) * sizeof(nsfloat));
    if (ns_is_error(error))
        return error;
    auto* table = reinterpret_cast<nsfloat*>(model->section_lengths.data);
    std::memset(table, 0, (m + 1) * sizeof(nsfloat));
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            table[ns_model_edge(e)->section] += ns_model_edge_length(e);
    for (nsuint64 i = 0; i <= m; ++i)
        table[i] /= 2.0f;
    return NS_NO_ERROR;
}

nsfloat ns_model_section_length(const NsModel* model, nsuint64 section)
{
    const nssize count = model->section_lengths.size / sizeof(nsfloat);
    if (section >= count)
        return 0.0f;
    return reinterpret_cast<const nsfloat*>(model->section_lengths.data)[section];
}

void ns_model_set_soma_distances(NsModel* model)
{
    ns_print("Setting soma distances...");
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        nsmodelwalk::preorder(ns_model_origin_vertex(o), [](nsmodelvertex v, nsmodelvertex parent, nsmodeledge) {
            float d = 0;
            if (parent) {
                d = ns_model_vertex(parent)->soma_distance;
                if (!isSoma(v))
                    d += ns_model_vertex_distance(parent, v);
            }
            ns_model_vertex(v)->soma_distance = d;
            return true;
        });
    ns_println(" done");
}

namespace {

// Marks the centre edge of each run: a run is a stretch of edges through
// vertices of exactly two edges (and, for orders, of one order).
void calcCenters(NsModel* model, nsuint64 bit, bool byOrder)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            ns_model_edge(e)->flags &= ~bit;
    ns_graph_set_vertex_colors(&model->graph, 1);
    std::vector<nsmodeledge> runEdges;
    std::vector<double> runLengths;
    double length = 0;
    auto mark = [&](nsmodeledge e) {
        ns_model_edge(e)->flags |= bit;
        ns_model_edge(ns_model_edge_mirror(e))->flags |= bit;
    };
    auto endRun = [&]() {
        if (runEdges.size() == 1)
            mark(runEdges.front());
        else if (!runEdges.empty()) {
            double running = 0;
            for (size_t i = 0; i < runEdges.size(); ++i) {
                running += runLengths[i];
                if (running >= length / 2) {
                    mark(runEdges[i]);
                    break;
                }
            }
        }
        runEdges.clear();
        runLengths.clear();
        length = 0;
    };
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o)) {
        nsmodelvertex origin = ns_model_origin_vertex(o);
        ns_model_vertex_set_color(origin, 2);
        for (nsmodeledge first = ns_model_vertex_begin_edges(origin); first != ns_model_vertex_end_edges(origin);
             first = ns_model_edge_next(first)) {
            if (ns_model_vertex_color(ns_model_edge_dest(first)) != 1)
                continue;
            runEdges.clear();
            runLengths.clear();
            length = 0;
            auto visit = [&](nsmodeledge e) {
                nsmodelvertex v = ns_model_edge_dest(e);
                if (byOrder && !runEdges.empty() && ns_model_edge(runEdges.back())->order != ns_model_edge(e)->order)
                    endRun();
                ns_model_vertex_set_color(v, 2);
                const double l = ns_model_edge_length(e);
                runEdges.push_back(e);
                runLengths.push_back(l);
                length += l;
                if (ns_model_vertex_num_edges(v) != 2)
                    endRun();
            };
            visit(first);
            nsmodelwalk::recurse(
                ns_model_edge_dest(first), first, [](nsmodelvertex, nsmodeledge) {},
                [&](nsmodeledge e, nsmodeledge) {
                    if (ns_model_vertex_color(ns_model_edge_dest(e)) != 1)
                        return false;
                    visit(e);
                    return true;
                },
                [](nsmodelvertex, nsmodeledge) {});
            endRun();
        }
    }
}

void forEachCenter(NsModel* model, nsuint64 bit, bool order, NsModelCenterFunc func, nspointer user_data)
{
    const nsuint16 stamp = ns_model_next_visit_stamp(model);
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            NsModelEdge* me = ns_model_edge(e);
            if (me->stamp == stamp)
                continue;
            me->stamp = stamp;
            ns_model_edge(ns_model_edge_mirror(e))->stamp = stamp;
            if (!(me->flags & bit))
                continue;
            const NsPoint3f& a = ns_model_vertex(v)->position;
            const NsPoint3f& b = ns_model_vertex(ns_model_edge_dest(e))->position;
            const NsPoint3f mid{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
            func(&mid, order ? me->order : me->section, user_data, ns_model_edge_dest(e));
        }
}

double meanDistance(const NsModel* model, const NsModel* other, bool flat)
{
    if (ns_model_num_vertices(other) == 0 || ns_model_num_vertices(model) == 0)
        return 0.0;
    auto pos = [flat](nsmodelvertex v) {
        NsPoint3f p = ns_model_vertex(v)->position;
        if (flat)
            p.z = 0;
        return p;
    };
    // A vertex whose section the other model lacks has no distance: it is left
    // out of the mean rather than counted as the largest float.
    double sum = 0;
    std::uint64_t unmatched = 0;
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        nsmodelwalk::preorder(ns_model_origin_vertex(o), [&](nsmodelvertex v, nsmodelvertex parent, nsmodeledge via) {
            if (!parent)
                return true;
            const nsuint64 s = ns_model_edge(via)->section;
            const NsPoint3f p = pos(v);
            float best = std::numeric_limits<float>::max();
            for (nsmodelvertex w = ns_model_begin_vertices(other); w != ns_model_end_vertices(other); w = ns_model_vertex_next(w))
                for (nsmodeledge e = ns_model_vertex_begin_edges(w); e != ns_model_vertex_end_edges(w); e = ns_model_edge_next(e)) {
                    if (ns_model_edge(e)->section != s)
                        continue;
                    NsLine3f line;
                    const NsPoint3f a = pos(w), b = pos(ns_model_edge_dest(e));
                    ns_line3f(&line, &a, &b);
                    float d;
                    if (ns_line3f_projects_within(&p, &line))
                        d = ns_line3f_point_distance(&p, &line);
                    else {
                        const float da = ns_point3f_distance(&p, &a), db = ns_point3f_distance(&p, &b);
                        d = da < db ? da : db;
                    }
                    if (d < best)
                        best = d;
                }
            if (best < std::numeric_limits<float>::max())
                sum += best;
            else
                ++unmatched;
            return true;
        });
    const double counted = double(ns_model_num_vertices(model)) - double(unmatched);
    return counted > 0 ? sum / counted : 0.0;
}

} // namespace

nserror ns_model_calc_edge_order_centers(NsModel* model)
{
    ns_print("Calculating edge order centers...");
    calcCenters(model, NS_MODEL_EDGE_FLAG_ORDER_CENTER, true);
    model->flags |= NS_MODEL_FLAG_ORDER_CENTERS;
    ns_println(" done");
    return NS_NO_ERROR;
}

nserror ns_model_calc_edge_section_centers(NsModel* model)
{
    ns_print("Calculating edge section centers...");
    calcCenters(model, NS_MODEL_EDGE_FLAG_SECTION_CENTER, false);
    model->flags |= NS_MODEL_FLAG_SECTION_CENTERS;
    ns_println(" done");
    return NS_NO_ERROR;
}

void ns_model_for_each_order_center(NsModel* model, NsModelCenterFunc func, nspointer user_data)
{
    forEachCenter(model, NS_MODEL_EDGE_FLAG_ORDER_CENTER, true, func, user_data);
}

void ns_model_for_each_section_center(NsModel* model, NsModelCenterFunc func, nspointer user_data)
{
    forEachCenter(model, NS_MODEL_EDGE_FLAG_SECTION_CENTER, false, func, user_data);
}

nsdouble ns_model_mean_distance_2d(const NsModel* model, const NsModel* other)
{
    return meanDistance(model, other, true);
}

nsdouble ns_model_mean_distance_3d(const NsModel* model, const NsModel* other)
{
    return meanDistance(model, other, false);
}
