#define NS_MODULE "ns/src/model/nsmodel-stats"
#include "neuron/ns/src/model/nsmodel-stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

void freeFinalize(nspointer p) { std::free(p); }

struct Accumulator {
    NsPoint3f start;
    nsuint64 count;
    nsdouble length;
    nsdouble diameter_sum;
};

nserror addRecord(NsList* list, nsint64 order, nsdouble length, const Accumulator& acc)
{
    auto* b = static_cast<NsModelBranchStats*>(std::malloc(sizeof(NsModelBranchStats)));
    if (!b)
        return ns_error_nomem();
    b->order = order;
    b->length = nsfloat(length);
    // A branch of origins alone has no vertex to give it a diameter.
    b->diameter = acc.count ? nsfloat(acc.diameter_sum / nsdouble(acc.count)) : 0.0f;
    nserror error = ns_list_push_back(list, b);
    if (ns_is_error(error))
        std::free(b);
    return error;
}

nsdouble distance(const NsPoint3f& a, const NsPoint3f& b)
{
    const nsdouble dx = nsdouble(a.x) - b.x, dy = nsdouble(a.y) - b.y, dz = nsdouble(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The branches of one stem's tree; a stack of its own keeps the walk's order
// of the recursion it replaces (children in edge order, each subtree whole).
nserror walk(NsList* list, nsmodelvertex start, nsint64 startOrder, const NsPoint3f& startPoint)
{
    struct Item {
        nsmodelvertex v;
        nsint64 order;
        Accumulator acc;
    };
    std::vector<Item> stack{{start, startOrder, {startPoint, 0, 0, 0}}};
    std::vector<Item> children;
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        nsmodelvertex v = item.v;
        if (ns_model_vertex_color(v) != 1)
            continue;
        ns_model_vertex_set_color(v, 2);
        const NsModelVertex* mv = ns_model_vertex(v);
        Accumulator acc = item.acc;
        acc.length += distance(acc.start, mv->position);
        acc.start = mv->position;
        if (!ns_model_vertex_is_origin(v)) {
            ++acc.count;
            acc.diameter_sum += 2.0 * mv->radius;
        }
        if (ns_model_vertex_num_edges(v) <= 1) {
            nserror error = addRecord(list, item.order, acc.length + mv->radius, acc);
            if (ns_is_error(error))
                return error;
            continue;
        }
        children.clear();
        nssize same = 0;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_vertex_color(ns_model_edge_dest(e)) == 1 && ns_model_edge(e)->order == item.order) {
                children.push_back({ns_model_edge_dest(e), item.order, acc});
                ++same;
            }
        if (same > 1)
            ns_warning(NS_WARNING_LEVEL_RECOVERABLE "ns::" NS_MODULE "::__FUNCTION__()::182 Loop detected.");
        bool ended = same > 0;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_vertex_color(ns_model_edge_dest(e)) == 1 && ns_model_edge(e)->order != item.order) {
                if (!ended) {
                    nserror error = addRecord(list, item.order, acc.length, acc);
                    if (ns_is_error(error))
                        return error;
                    ended = true;
                }
                children.push_back({ns_model_edge_dest(e), nsint64(ns_model_edge(e)->order), {mv->position, 0, 0, 0}});
            }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return NS_NO_ERROR;
}

const NsModelBranchStats* branch(nslistiter it) { return static_cast<const NsModelBranchStats*>(ns_list_iter_get_object(it)); }

} // namespace

nserror ns_model_stats_construct(NsModelStats* stats, NsModel* model)
{
    stats->num_lists = ns_model_num_origins(model);
    stats->lists = static_cast<NsList*>(std::calloc(stats->num_lists ? stats->num_lists : 1, sizeof(NsList)));
    if (!stats->lists) {
        stats->num_lists = 0;
        return ns_error_nomem();
    }
    for (nssize i = 0; i < stats->num_lists; ++i)
        ns_list_construct(&stats->lists[i], freeFinalize);
    nserror error = ns_model_create_stems(model);
    if (!ns_is_error(error)) {
        ns_graph_set_vertex_colors(&model->graph, 1);
        for (nslistiter s = ns_list_begin(&model->stems); s != ns_list_end(&model->stems) && !ns_is_error(error);
             s = ns_list_iter_next(s)) {
            const auto* stem = static_cast<const NsModelStem*>(ns_list_iter_get_object(s));
            // A stem of a component without an origin of its own has no list.
            if (stem->conn_comp >= stats->num_lists)
                continue;
            ns_model_vertex_set_color(stem->soma_side, 2);
            nsmodeledge e = ns_model_vertex_find_edge(stem->soma_side, stem->stem);
            const nsint64 order = e != ns_model_vertex_end_edges(stem->soma_side) ? ns_model_edge(e)->order : 0;
            error = walk(&stats->lists[stem->conn_comp], stem->stem, order, ns_model_vertex(stem->soma_side)->position);
        }
    }
    if (ns_is_error(error))
        ns_model_stats_destruct(stats);
    return error;
}

void ns_model_stats_destruct(NsModelStats* stats)
{
    for (nssize i = 0; i < stats->num_lists; ++i)
        ns_list_destruct(&stats->lists[i]);
    std::free(stats->lists);
    stats->lists = nullptr;
    stats->num_lists = 0;
}

nserror ns_model_stats_write(const NsModelStats* stats, const nschar* file_name)
{
    // Written beside the file and renamed over it when complete, so a failed
    // write never leaves a cut table.
    NsFileReplace replace;
    nserror error = ns_file_replace_begin(&replace, file_name);
    if (ns_is_error(error))
        return error;
    NsFile& file = replace.file;
    auto finish = [&](nserror e) {
        if (ns_is_error(e)) {
            ns_file_replace_abandon(&replace);
            return e;
        }
        return ns_file_replace_commit(&replace, file_name);
    };
    if (ns_is_error(error = ns_file_print(&file, "%*s\t%*s\t%*s\t%*s\t%*s\t%*s\t%*s\n", 6, "CONCOM", 6, "ORDER", 6, "COUNT",
                                          10, "AVGLEN", 10, "STDDEVLEN", 10, "AVGDIAM", 10, "STDDEVDIAM")))
        return finish(error);
    for (nssize i = 0; i < stats->num_lists; ++i) {
        const NsList* list = &stats->lists[i];
        if (ns_list_is_empty(list))
            continue;
        nsint64 lo = branch(ns_list_begin(list))->order, hi = lo;
        for (nslistiter it = ns_list_begin(list); it != ns_list_end(list); it = ns_list_iter_next(it)) {
            lo = std::min(lo, branch(it)->order);
            hi = std::max(hi, branch(it)->order);
        }
        for (nsint64 j = lo; j <= hi; ++j) {
            nsuint64 n = 0;
            nsdouble sl = 0, sd = 0;
            for (nslistiter it = ns_list_begin(list); it != ns_list_end(list); it = ns_list_iter_next(it))
                if (branch(it)->order == j) {
                    ++n;
                    sl += branch(it)->length;
                    sd += branch(it)->diameter;
                }
            const nsdouble ml = n ? sl / nsdouble(n) : 0, md = n ? sd / nsdouble(n) : 0;
            nsdouble vl = 0, vd = 0;
            for (nslistiter it = ns_list_begin(list); it != ns_list_end(list); it = ns_list_iter_next(it))
                if (branch(it)->order == j) {
                    vl += (branch(it)->length - ml) * (branch(it)->length - ml);
                    vd += (branch(it)->diameter - md) * (branch(it)->diameter - md);
                }
            const nsdouble dl = n ? std::sqrt(vl / nsdouble(n)) : 0, dd = n ? std::sqrt(vd / nsdouble(n)) : 0;
            if (ns_is_error(error = ns_file_print(&file, "%*llu\t%*lld\t%*llu\t%*.*f\t%*.*f\t%*.*f\t%*.*f\n", 6,
                                                  static_cast<unsigned long long>(i), 6, static_cast<long long>(j), 6,
                                                  static_cast<unsigned long long>(n), 10, 2, ml, 10, 2, dl, 10, 2, md,
                                                  10, 2, dd)))
                return finish(error);
        }
    }
    if (ns_is_error(error = ns_file_print(&file, "\n%*s\t%*s\t%*s\t%*s\n", 6, "CONCOM", 6, "ORDER", 10, "LENGTH", 10,
                                          "AVGDIAM")))
        return finish(error);
    for (nssize i = 0; i < stats->num_lists; ++i)
        for (nslistiter it = ns_list_begin(&stats->lists[i]); it != ns_list_end(&stats->lists[i]); it = ns_list_iter_next(it))
            if (ns_is_error(error = ns_file_print(&file, "%*llu\t%*lld\t%*.*f\t%*.*f\n", 6, static_cast<unsigned long long>(i), 6,
                                                  static_cast<long long>(branch(it)->order), 10, 2,
                                                  double(branch(it)->length), 10, 2, double(branch(it)->diameter))))
                return finish(error);
    return finish(NS_NO_ERROR);
}
