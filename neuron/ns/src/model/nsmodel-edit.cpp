// Selection, hiding and the editing commands of the model.
#define NS_MODULE "ns/src/model/nsmodel"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <new>
#include <vector>

#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/model/nsmodel-walk.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/std/nsprogress.h"

namespace {

// Appends the vertex's auto_iter value packed into the pointer slot, not the vertex handle, so a
// reader of the list must not dereference an entry. The value is read here, which means v must
// still exist at the time of the call.
nserror appendTouched(NsList* touched, nsmodelvertex v)
{
    // A null list means the caller wants no record, and that counts as success.
    if (!touched)
        return NS_NO_ERROR;
    return ns_list_push_back(touched, reinterpret_cast<nspointer>(std::uintptr_t(ns_model_vertex(v)->auto_iter)));
}

// Edits that change origins or connections drop both flags through here, while
// ns_model_set_selected_order clears the order flag on its own.
void clearCenterFlags(NsModel* model)
{
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
}

// The tree of v becomes manually traced, unless v already is.
void markManual(nsmodelvertex v)
{
    // The flag of v stands for its whole tree, so a tree whose v is already manual is not walked
    // again.
    if (!ns_model_vertex_is_manual(v))
        ns_model_vertex_mark_tree_manual(v, NS_TRUE);
}

// Tests the vertex as a sphere with its own radius, so a box that touches the rim but misses the
// centre still counts.
bool sphereMeetsBox(const NsModelVertex* mv, const NsAABBox3d* box)
{
    NsSphered s;
    ns_sphered(&s, mv->position.x, mv->position.y, mv->position.z, mv->radius);
    return ns_sphered_intersects_aabbox(&s, box);
}

// The edges of v take v's function type, a soma's only towards soma neighbours.
void propagateVertex(nsmodelvertex v)
{
    const nsint32 t = ns_model_vertex(v)->func_type;
    for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
        if (t == NS_MODEL_FUNCTION_SOMA) {
            // An edge from a soma to another kind of vertex is left alone here; it takes its type
            // when the vertex at the other end is propagated.
            if (ns_model_vertex(ns_model_edge_dest(e))->func_type == NS_MODEL_FUNCTION_SOMA)
                ns_model_edge_set_func_type(e, NS_MODEL_FUNCTION_SOMA);
        } else
            ns_model_edge_set_func_type(e, t);
    }
}

// The thickest vertex of the tree (the first met on a tie), the radius sum and
// the count.
nsmodelvertex thickest(nsmodelvertex v, double* sum, nssize* count, bool endsOnly)
{
    nsmodelvertex best = nullptr;
    double s = 0;
    nssize c = 0;
    nsmodelwalk::forEachInTree(v, [&](nsmodelvertex w) {
        const float r = ns_model_vertex(w)->radius;
        s += r;
        ++c;
        // The filter comes after the sum and the count, so both still cover the whole tree when
        // just the ends compete. A lone vertex without edges counts as an end.
        if (endsOnly && ns_model_vertex_num_edges(w) >= 2)
            return;
        if (!best || r > ns_model_vertex(best)->radius)
            best = w;
    });
    if (sum)
        *sum = s;
    if (count)
        *count = c;
    // With endsOnly set this is null when no vertex has fewer than two edges, so such a caller
    // must check it.
    return best;
}

// A path from the origin to the target through soma vertices along soma edges;
// the vertices on it get scratch mark 1. False when there is none.
bool markSomaPath(nsmodelvertex origin, nsmodelvertex target)
{
    if (ns_model_vertex(origin)->func_type != NS_MODEL_FUNCTION_SOMA)
        return false;
    // The map serves as visited set and as the way back. The origin maps to null, which ends the
    // marking loop below.
    std::unordered_map<nsmodelvertex, nsmodelvertex> parent{{origin, nullptr}};
    std::vector<nsmodelvertex> stack{origin};
    // When the origin is itself the target the search is skipped and the origin alone gets marked.
    bool found = origin == target;
    while (!stack.empty() && !found) {
        nsmodelvertex v = stack.back();
        stack.pop_back();
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            nsmodelvertex d = ns_model_edge_dest(e);
            // The edge and the vertex behind it must both be soma, so a target of another type is
            // never found unless it is the origin.
            if (parent.count(d) || ns_model_edge(e)->func_type != NS_MODEL_FUNCTION_SOMA ||
                ns_model_vertex(d)->func_type != NS_MODEL_FUNCTION_SOMA)
                continue;
            parent[d] = v;
            if (d == target) {
                found = true;
                break;
            }
            stack.push_back(d);
        }
    }
    if (!found)
        return false;
    // Marks are written after a successful search and add up over several calls. The caller has to
    // zero scratch first and can then skip vertices that are already marked.
    for (nsmodelvertex w = target; w; w = parent[w])
        ns_model_vertex(w)->scratch = 1;
    return true;
}

} // namespace

// ---- Selection ------------------------------------------------------------------------

nsboolean ns_model_vertex_is_selected(nsmodelvertex v)
{
    return (ns_model_vertex(v)->flags & NS_MODEL_VERTEX_FLAG_SELECTED) != 0;
}

void ns_model_vertex_set_selected(nsmodelvertex v, nsboolean on)
{
    // The clearing mask is widened to nsuint64 before it is inverted, so that flags in the upper
    // bits survive. The hidden flag below is cleared the same way.
    if (on)
        ns_model_vertex(v)->flags |= NS_MODEL_VERTEX_FLAG_SELECTED;
    else
        ns_model_vertex(v)->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_SELECTED);
}

nsboolean ns_model_vertex_is_hidden(nsmodelvertex v)
{
    return (ns_model_vertex(v)->flags & NS_MODEL_VERTEX_FLAG_HIDDEN) != 0;
}

void ns_model_vertex_set_hidden(nsmodelvertex v, nsboolean on)
{
    if (on)
        ns_model_vertex(v)->flags |= NS_MODEL_VERTEX_FLAG_HIDDEN;
    else
        ns_model_vertex(v)->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_HIDDEN);
}

void ns_model_select_all(NsModel* model, nsboolean on)
{
    // Hidden vertices keep whatever selection state they have, for both values of the switch.
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (!ns_model_vertex_is_hidden(v))
            ns_model_vertex_set_selected(v, on);
}

namespace {

// The visible vertices that meet a region toggle as one group: all
// unselected when one of them was selected, else all selected.
template <typename Meets> void toggleGroup(NsModel* model, Meets meets, nssize* count)
{
    // The group is gathered in full before a flag changes, because the new state depends on
    // whether one of its members was selected. With three vertices met and one of them selected,
    // the first call unselects all three and a second call selects all three.
    std::vector<nsmodelvertex> group;
    bool anySelected = false;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (!ns_model_vertex_is_hidden(v) && meets(ns_model_vertex(v))) {
            group.push_back(v);
            anySelected = anySelected || ns_model_vertex_is_selected(v);
        }
    for (nsmodelvertex v : group)
        ns_model_vertex_set_selected(v, !anySelected);
    // The count is the size of the group, whether it ended up selected or unselected.
    if (count)
        *count = group.size();
}

} // namespace

// Memory is needed just for gathering the group, so an out-of-memory error leaves the selection as
// it was and does not write the count.
nserror ns_model_select_by_aabbox_ex(NsModel* model, const NsAABBox3d* box, nssize* count)
{
    try {
        toggleGroup(model, [box](const NsModelVertex* v) { return sphereMeetsBox(v, box); }, count);
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

nserror ns_model_select_by_aabbox(NsModel* model, const NsAABBox3d* box)
{
    return ns_model_select_by_aabbox_ex(model, box, nullptr);
}

nserror ns_model_select_by_drag_rect(NsModel* model, const NsDragRect* r, const NsProjection* projection)
{
    // A drag may run in any direction, so the corners are sorted first. From (90, 40) to (10, 70)
    // gives left 10, right 90, top 40 and bottom 70.
    const nsint left = std::min(r->start_x, r->end_x), right = std::max(r->start_x, r->end_x);
    const nsint top = std::min(r->start_y, r->end_y), bottom = std::max(r->start_y, r->end_y);
    try {
        toggleGroup(
            model,
            [&](const NsModelVertex* v) {
                return ns_sphere_intersects_drag_rect(v->position.x, v->position.y, v->position.z, v->radius, left,
                                                      top, right, bottom, projection) != 0;
            },
            nullptr);
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

// Being an origin wins over the number of edges, so an origin with three edges is not reported as
// a junction. Otherwise 0 or 1 edges give external, 2 give line, and 3 or more give junction.
NsModelVertexKind ns_model_vertex_kind(nsmodelvertex v)
{
    if (ns_model_vertex_is_origin(v))
        return NS_MODEL_VERTEX_ORIGIN;
    const nssize d = ns_model_vertex_num_edges(v);
    return d < 2 ? NS_MODEL_VERTEX_EXTERNAL : d == 2 ? NS_MODEL_VERTEX_LINE : NS_MODEL_VERTEX_JUNCTION;
}

// Replaces the selection among visible vertices instead of adding to it: those of another kind
// become unselected. Selecting by function type works the same way.
void ns_model_select_by_kind(NsModel* model, NsModelVertexKind kind)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (!ns_model_vertex_is_hidden(v))
            ns_model_vertex_set_selected(v, ns_model_vertex_kind(v) == kind);
}

void ns_model_select_by_func_type(NsModel* model, nsint32 type)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (!ns_model_vertex_is_hidden(v))
            ns_model_vertex_set_selected(v, ns_model_vertex(v)->func_type == type);
}

// Answers whether exactly n vertices are selected, and stores the first n in model order. The
// array needs room for n, and it may be partly filled when the answer is false, so its contents
// count only on true.
nsboolean ns_model_get_selected(const NsModel* model, nsmodelvertex* array, nssize n)
{
    nssize found = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (!ns_model_vertex_is_selected(v))
            continue;
        if (found < n)
            array[found] = v;
        // One vertex too many settles the answer. With n = 2 and three selected, the third raises
        // found to 3, the loop stops, and 3 == 2 is false.
        if (++found > n)
            break;
    }
    return found == n;
}

// Appends the vertex handles themselves, unlike the touched lists, and includes selected vertices
// that are hidden. On failure the entries added so far stay in the list.
nserror ns_model_list_selected(const NsModel* model, NsList* list)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_selected(v)) {
            nserror error = ns_list_push_back(list, v);
            if (ns_is_error(error))
                return error;
        }
    return NS_NO_ERROR;
}

// Run at the end of the commands that grow a selection along the tree, since those walks pass
// through hidden vertices and select them too.
void ns_model_unselect_hidden(NsModel* model)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_hidden(v))
            ns_model_vertex_set_selected(v, NS_FALSE);
}

void ns_model_set_all_hidden(NsModel* model, nsboolean on)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        ns_model_vertex_set_hidden(v, on);
}

void ns_model_hide_selected(NsModel* model, nsboolean on)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_selected(v)) {
            // The selection goes for both values of the switch, so a vertex hidden here does not
            // stay selected, and one made visible ends up unselected.
            ns_model_vertex_set_selected(v, NS_FALSE);
            ns_model_vertex_set_hidden(v, on);
        }
}

nserror ns_model_select_trees(NsModel* model)
{
    // The starting vertices are copied first because the walks below add to the selection while
    // they run.
    std::vector<nsmodelvertex> selected;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_selected(v))
            selected.push_back(v);
    // Vertices already reached are remembered, so ten selected vertices in one tree cost one walk
    // and not ten.
    std::unordered_set<nsmodelvertex> done;
    for (nsmodelvertex s : selected) {
        if (done.count(s))
            continue;
        nsmodelwalk::forEachInTree(s, [&](nsmodelvertex w) {
            done.insert(w);
            ns_model_vertex_set_selected(w, NS_TRUE);
        });
    }
    ns_model_unselect_hidden(model);
    return NS_NO_ERROR;
}

// Spreads from each selected vertex that is not soma over the connected vertices that are not soma
// either. Selected soma vertices stay selected but start no walk.
nserror ns_model_select_branches(NsModel* model)
{
    std::vector<nsmodelvertex> selected;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_selected(v) && ns_model_vertex(v)->func_type != NS_MODEL_FUNCTION_SOMA)
            selected.push_back(v);
    for (nsmodelvertex s : selected)
        nsmodelwalk::preorder(s, [&](nsmodelvertex w, nsmodelvertex, nsmodeledge) {
            // Answering false keeps the walk from passing through the soma into the other branches
            // attached to it.
            if (ns_model_vertex(w)->func_type == NS_MODEL_FUNCTION_SOMA)
                return false;
            ns_model_vertex_set_selected(w, NS_TRUE);
            return true;
        });
    ns_model_unselect_hidden(model);
    return NS_NO_ERROR;
}

// Selects the vertices between selected ones. In a chain A-B-C-D with A and D selected, the search
// from A goes through B and C, finds D, and the way back selects C and B.
nserror ns_model_select_paths(NsModel* model)
{
    std::vector<nsmodelvertex> selected;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (ns_model_vertex_is_selected(v))
            selected.push_back(v);
    // Each edge of s gets a search of its own, so s can be linked to a selected vertex in several
    // directions.
    for (nsmodelvertex s : selected)
        for (nsmodeledge e = ns_model_vertex_begin_edges(s); e != ns_model_vertex_end_edges(s); e = ns_model_edge_next(e)) {
            // Depth first away from s; the first selected vertex found ends the
            // search, and the way back to s is selected.
            std::unordered_map<nsmodelvertex, nsmodelvertex> parent{{s, nullptr}};
            nsmodelvertex found = nullptr;
            nsmodelwalk::preorder(ns_model_edge_dest(e), [&](nsmodelvertex w, nsmodelvertex p, nsmodeledge) {
                if (found)
                    return false;
                // Meeting s again must end that way: entering it would lead into the other
                // branches, and giving it a parent would remove the null that stops the loop back.
                if (w == s)
                    return false;
                // The walk starts one step away from s and reports no parent for its first vertex,
                // so s is filled in there.
                parent[w] = p ? p : s;
                // This reads the current flags, so a vertex selected by an earlier path ends the
                // search just as an originally selected one does.
                if (ns_model_vertex_is_selected(w)) {
                    found = w;
                    return false;
                }
                return true;
            });
            if (!found)
                continue;
            for (nsmodelvertex w = found; w; w = parent[w])
                ns_model_vertex_set_selected(w, NS_TRUE);
        }
    ns_model_unselect_hidden(model);
    return NS_NO_ERROR;
}

// ---- Editing -------------------------------------------------------------------------------

nserror ns_model_scale_selected_radii(NsModel* model, NsList* touched, nsfloat percent, nsfloat minimum)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (!ns_model_vertex_is_selected(v))
            continue;
        // The mark goes to the whole tree, although just the selected radii change.
        markManual(v);
        NsModelVertex* mv = ns_model_vertex(v);
        // A percent of 150 turns radius 2 into 3. With percent 10 and minimum 0.5, radius 2
        // becomes 0.2 and is lifted to 0.5.
        const float r = mv->radius * percent / 100.0f;
        mv->radius = r > minimum ? r : minimum;
        // An error here returns at once; radii scaled before it, that of v included, keep their
        // new values.
        nserror error = appendTouched(touched, v);
        if (ns_is_error(error))
            return error;
    }
    return NS_NO_ERROR;
}

// Makes the one selected vertex the origin of its component. With none or several selected, or
// with an origin selected, it succeeds without touching the origins.
nserror ns_model_set_selected_origin(NsModel* model, NsList* touched)
{
    nserror error = NS_NO_ERROR;
    ns_model_lock(model);
    clearCenterFlags(model);
    nsmodelvertex v;
    if (ns_model_get_selected(model, &v, 1) && !ns_model_vertex_is_origin(v)) {
        markManual(v);
        // The origin is looked up by component label, so the labels must be current before the
        // search.
        ns_model_label_conn_comps(model);
        nsmodelorigin entry = ns_model_find_origin_by_conn_comp(model, ns_model_vertex(v)->conn_comp);
        // An origin outside the soma resets the function types of its tree to unknown.
        if (ns_model_vertex(v)->func_type != NS_MODEL_FUNCTION_SOMA)
            ns_model_vertex_set_tree_func_type(v, NS_MODEL_FUNCTION_UNKNOWN);
        // A component without an origin entry gets one at the vertex.
        if (entry)
            ns_model_replace_origin(model, entry, v);
        else
            error = ns_model_add_origin(model, v, nullptr);
        // The vertex is recorded only if the origin change went through.
        if (!ns_is_error(error))
            error = appendTouched(touched, v);
    }
    ns_model_unlock(model);
    return error;
}

// Takes the highest order among edges whose two ends are both selected, and gives 0 when there is
// no such edge.
nserror ns_model_selected_max_order(const NsModel* model, nsuint16* order)
{
    nsuint16 m = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (!ns_model_vertex_is_selected(v))
            continue;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_vertex_is_selected(ns_model_edge_dest(e)) && ns_model_edge(e)->order > m)
                m = ns_model_edge(e)->order;
    }
    *order = m;
    return NS_NO_ERROR;
}

nserror ns_model_set_selected_order(NsModel* model, nsuint16 order)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (!ns_model_vertex_is_selected(v))
            continue;
        // Both ends must be selected, so an edge leading out of the selection keeps its order.
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_vertex_is_selected(ns_model_edge_dest(e)))
                ns_model_edge_set_order(e, order);
    }
    // Only the order flag is dropped; the section flag is left as it was.
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS);
    return NS_NO_ERROR;
}

// Walks from the origins, so a tree without an origin entry is not changed. The origin keeps its
// edge order.
void ns_model_reverse_selected_edges(NsModel* model)
{
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o)) {
        nsmodelvertex origin = ns_model_origin_vertex(o);
        nsmodelwalk::forEachInTree(origin, [&](nsmodelvertex v) {
            // The list is reversed whole, the edge back towards the origin included. With fewer
            // than two edges there is nothing to reverse.
            if (v != origin && ns_model_vertex_is_selected(v) && ns_model_vertex_num_edges(v) >= 2)
                ns_list_reverse(&ns_graph_vertex(v)->edges);
        });
    }
}

// Call this with the labels from before the join: they are what tells the two former components
// and their origins apart. It then labels anew and returns the result of that labelling.
nssize ns_model_join_origins(NsModel* model, nsmodelvertex a, nsmodelvertex b)
{
    nsmodelorigin oa = ns_model_find_origin_by_conn_comp(model, ns_model_vertex(a)->conn_comp);
    nsmodelorigin ob = ns_model_find_origin_by_conn_comp(model, ns_model_vertex(b)->conn_comp);
    // With an origin on one side only, that origin stays.
    if (oa && ob && oa != ob) {
        // The thicker origin survives. On a tie the origin of b stays, since the comparison is
        // strict.
        if (ns_model_vertex(ns_model_origin_vertex(oa))->radius > ns_model_vertex(ns_model_origin_vertex(ob))->radius)
            ns_list_erase(&model->origins, ob);
        else
            ns_list_erase(&model->origins, oa);
    }
    return ns_model_label_conn_comps(model);
}

// Toggles the link between exactly two selected vertices. Two separate components get joined, and
// two neighbours get cut apart. Two vertices of one component that are not neighbours are left
// alone, as a new edge would close a loop.
nserror ns_model_connect_selected(NsModel* model, NsList* touched)
{
    nserror error = NS_NO_ERROR;
    ns_model_lock(model);
    clearCenterFlags(model);
    nsmodelvertex ab[2];
    if (ns_model_get_selected(model, ab, 2)) {
        nsmodelvertex a = ab[0], b = ab[1];
        ns_model_label_conn_comps(model);
        const bool same = ns_model_vertex(a)->conn_comp == ns_model_vertex(b)->conn_comp;
        const nsmodeledge e = ns_model_vertex_find_edge(a, b);
        const bool adjacent = e != ns_model_vertex_end_edges(a);
        if (!same && !adjacent) {
            // The trees are still separate here, so each needs its own mark.
            markManual(a);
            markManual(b);
            error = ns_model_vertex_add_edge(a, b, nullptr, nullptr);
            if (!ns_is_error(error)) {
                ns_model_join_origins(model, a, b);
                if (!ns_is_error(error = appendTouched(touched, a)))
                    error = appendTouched(touched, b);
            }
        } else if (same && adjacent) {
            // Both ends belong to one tree at this point, so marking from a covers b as well;
            // after the cut it would reach one side.
            markManual(a);
            ns_model_vertex_remove_edge(a, e);
            // New labels are needed before the origins are checked: the side that kept the origin
            // is then recognised and skipped, and the other side gets a new one.
            ns_model_label_conn_comps(model);
            if (!ns_is_error(error = ns_model_create_origin_for(model, a)) &&
                !ns_is_error(error = ns_model_create_origin_for(model, b)) &&
                !ns_is_error(error = appendTouched(touched, a)))
                error = appendTouched(touched, b);
        }
    }
    ns_model_unlock(model);
    return error;
}

nserror ns_model_delete_selected(NsModel* model, NsList* touched)
{
    nserror error = NS_NO_ERROR;
    clearCenterFlags(model);
    ns_model_lock(model);
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model);) {
        // The successor is fetched first because v may be removed in this round.
        nsmodelvertex next = ns_model_vertex_next(v);
        if (ns_model_vertex_is_selected(v)) {
            // Recorded while v still exists, since the entry is read from the vertex.
            if (ns_is_error(error = appendTouched(touched, v)))
                break;
            // Marked before the removal, so that the pieces left of the tree are manual too.
            markManual(v);
            if (ns_model_vertex_is_origin(v))
                ns_model_remove_origin(model, v);
            // Seeds hold vertices, so those at v must go before v does; a vertex may have several.
            for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds);)
                s = ns_model_seed_vertex(s) == v ? ns_list_erase(&model->seeds, s) : ns_list_iter_next(s);
            ns_model_remove_vertex(model, v);
        }
        v = next;
    }
    // Colour 1 means not reached yet and 2 reached. One walk per component renumbers the labels
    // from 0 and keeps one vertex of it as its head.
    ns_graph_set_vertex_colors(&model->graph, 1);
    std::vector<nsmodelvertex> heads;
    nsuint64 comp = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (ns_model_vertex_color(v) != 1)
            continue;
        nsmodelwalk::forEachInTree(v, [&](nsmodelvertex w) {
            ns_model_vertex_set_color(w, 2);
            ns_model_vertex(w)->conn_comp = comp;
        });
        ++comp;
        heads.push_back(v);
    }
    // Origins are looked up by label, so this waits until the renumbering is complete. A piece
    // that still has its origin is left as it is.
    for (nsmodelvertex h : heads)
        if (!ns_is_error(error))
            error = ns_model_create_origin_for(model, h);
    ns_model_unlock(model);
    return error;
}

void ns_model_propagate_func_types(NsModel* model)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        propagateVertex(v);
}

// The result is 0 when the change stands, 1 when a change to soma was refused and 2 when a change
// away from soma was refused. A refusal is not an error in the return value, so the caller has to
// look at the result.
nserror ns_model_set_selected_func_type(NsModel* model, nsint32 type, nsint* result)
{
    *result = 0;
    std::vector<nsmodelvertex> selected;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        // Cleared on the whole model and not just the selection, because markSomaPath sets marks
        // on any vertex along its path.
        ns_model_vertex(v)->scratch = 0;
        if (ns_model_vertex_is_selected(v))
            selected.push_back(v);
    }
    ns_model_label_conn_comps(model);
    for (nsmodelvertex v : selected) {
        NsModelVertex* mv = ns_model_vertex(v);
        // The old type is needed twice: to find the vertices that stop being soma, and to undo the
        // change. The origin saves its type too but is not changed.
        mv->saved_type = mv->func_type;
        if (!ns_model_vertex_is_origin(v))
            mv->func_type = type;
    }
    for (nsmodelvertex v : selected)
        propagateVertex(v);

    // Null when the component has no origin entry, and the checks below then refuse.
    auto originOf = [&](nsmodelvertex v) -> nsmodelvertex {
        nsmodelorigin o = ns_model_find_origin_by_conn_comp(model, ns_model_vertex(v)->conn_comp);
        return o ? ns_model_origin_vertex(o) : nullptr;
    };
    bool ok = true;
    if (type != NS_MODEL_FUNCTION_SOMA) {
        for (nsmodelvertex v : selected) {
            if (!ok)
                break;
            // Only a vertex that was soma can break the soma apart, so the others need no check.
            if (ns_model_vertex(v)->saved_type != NS_MODEL_FUNCTION_SOMA)
                continue;
            nsmodelvertex origin = originOf(v);
            const nsuint64 comp = ns_model_vertex(v)->conn_comp;
            for (nsmodelvertex w = ns_model_begin_vertices(model); ok && w != ns_model_end_vertices(model);
                 w = ns_model_vertex_next(w)) {
                const NsModelVertex* mw = ns_model_vertex(w);
                // A marked vertex lies on a path already found from the origin, so it needs no
                // search of its own.
                if (mw->conn_comp != comp || mw->func_type != NS_MODEL_FUNCTION_SOMA || mw->scratch)
                    continue;
                // The remaining soma must hang together. With origin A and soma chain A-B-C,
                // changing B to a dendrite leaves C without a soma path, so the result is 2 and B
                // becomes soma again.
                ok = origin && markSomaPath(origin, w);
            }
        }
        if (!ok)
            *result = 2;
    } else if (!selected.empty()) {
        // New soma vertices must share one component, and each must reach its origin through soma
        // vertices.
        const nsuint64 comp = ns_model_vertex(selected.front())->conn_comp;
        for (nsmodelvertex v : selected)
            if (ns_model_vertex(v)->conn_comp != comp)
                ok = false;
        nsmodelvertex origin = originOf(selected.front());
        for (nsmodelvertex v : selected) {
            if (!ok)
                break;
            if (!ns_model_vertex(v)->scratch)
                ok = origin && markSomaPath(origin, v);
        }
        if (!ok)
            *result = 1;
    }
    if (!ok) {
        for (nsmodelvertex v : selected)
            if (!ns_model_vertex_is_origin(v))
                ns_model_vertex(v)->func_type = nsint32(ns_model_vertex(v)->saved_type);
        // Edge types were not saved; they are derived again from the restored vertex types.
        for (nsmodelvertex v : selected)
            propagateVertex(v);
    }
    return NS_NO_ERROR;
}

void ns_model_remove_origins(NsModel* model)
{
    ns_model_lock(model);
    ns_list_clear(&model->origins);
    ns_model_unlock(model);
}

nserror ns_model_create_origins(NsModel* model, NsProgress* progress)
{
    if (progress)
        ns_progress_set_title(progress, "Creating Origins...");
    // Called before the lock is taken, as it locks the model itself.
    ns_model_remove_origins(model);
    nserror error = NS_NO_ERROR;
    ns_model_lock(model);
    ns_graph_set_vertex_colors(&model->graph, 1);
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (ns_model_vertex_color(v) != 1)
            continue;
        // The thickest vertex of each component becomes its origin, the first one met on a tie.
        // The walk visits at least v, so best is not null afterwards.
        nsmodelvertex best = nullptr;
        nsmodelwalk::forEachInTree(v, [&](nsmodelvertex w) {
            ns_model_vertex_set_color(w, 2);
            if (!best || ns_model_vertex(w)->radius > ns_model_vertex(best)->radius)
                best = w;
        });
        if (ns_is_error(error = ns_model_add_origin(model, best, nullptr)))
            break;
    }
    ns_model_unlock(model);
    return error;
}

// Gives the component of v an origin unless it has one. The component labels must be current,
// because that test goes by label.
nserror ns_model_create_origin_for(NsModel* model, nsmodelvertex v)
{
    if (ns_model_find_origin_by_conn_comp(model, ns_model_vertex(v)->conn_comp))
        return NS_NO_ERROR;
    double sum = 0;
    nssize count = 0;
    nsmodelvertex m = thickest(v, &sum, &count, false);
    nsmodelorigin entry;
    nserror error = ns_model_add_origin(model, m, &entry);
    if (ns_is_error(error))
        return error;
    const double rm = ns_model_vertex(m)->radius;
    // The thickest vertex stays origin if it is at least four times as thick as the mean of the
    // others. Radii 8, 1, 1, 1 give a mean of 1, and 8 stays; with 3, 1, 1 the 3 is below 4, and
    // the origin moves to the thickest end. The count test avoids dividing by zero.
    if (count > 1 && rm < 4.0 * (sum - rm) / double(count - 1)) {
        nsmodelvertex end = thickest(v, nullptr, nullptr, true);
        if (end)
            ns_model_replace_origin(model, entry, end);
    }
    return NS_NO_ERROR;
}

// Merges source into the model and then ties the new vertices to components they overlap, one link
// per pair of vertices found.
nserror ns_model_merge_and_join(NsModel* model, NsModel* source, NsList* touched)
{
    // The marks are set before the merge, as they are the means of telling the new vertices from
    // the old ones afterwards.
    ns_model_set_all_join_marks(source, NS_TRUE);
    nserror error = ns_model_merge(model, source);
    if (ns_is_error(error))
        return error;
    ns_model_lock(model);
    // The labels serve as indexes into nearest and gaps, which have n entries.
    const nssize n = ns_model_label_conn_comps(model);
    struct Pair {
        nsmodelvertex s, w;
        double gap;
    };
    std::vector<Pair> pairs;
    std::vector<nsmodelvertex> nearest;
    std::vector<double> gaps;
    try {
        nearest.assign(n, nullptr);
        gaps.assign(n, 0.0);
    } catch (...) {
        ns_model_unlock(model);
        return ns_error_nomem();
    }
    for (nsmodelvertex s = ns_model_begin_vertices(model); s != ns_model_end_vertices(model); s = ns_model_vertex_next(s)) {
        if (!ns_model_vertex_is_join_marked(s))
            continue;
        ns_model_vertex_set_join_mark(s, NS_FALSE);
        // Just nearest is reset for each s, since a gap is read only where nearest is set.
        std::fill(nearest.begin(), nearest.end(), nullptr);
        const NsModelVertex* ms = ns_model_vertex(s);
        for (nsmodelvertex w = ns_model_begin_vertices(model); w != ns_model_end_vertices(model); w = ns_model_vertex_next(w)) {
            const NsModelVertex* mw = ns_model_vertex(w);
            if (mw->conn_comp == ms->conn_comp)
                continue;
            const double dx = double(mw->position.x) - ms->position.x, dy = double(mw->position.y) - ms->position.y,
                         dz = double(mw->position.z) - ms->position.z;
            const double d2 = dx * dx + dy * dy + dz * dz, rs = double(ms->radius) + mw->radius;
            // Two spheres overlap when the sum of their radii exceeds the distance. Radii 2 and
            // 1.5 at distance 3 give 12.25 > 9, with a gap of -0.5 below; deeper overlap gives a
            // smaller gap.
            if (!(rs * rs > d2))
                continue;
            const double gap = std::sqrt(d2) - ms->radius - mw->radius;
            const nsuint64 c = mw->conn_comp;
            if (c < n && (!nearest[c] || gap < gaps[c])) {
                nearest[c] = w;
                gaps[c] = gap;
            }
        }
        for (nssize c = 0; c < n; ++c) {
            if (!nearest[c])
                continue;
            bool found = false;
            // A vertex w gets one partner at most: a later s with a smaller gap takes the place of
            // the earlier one.
            for (Pair& p : pairs)
                if (p.w == nearest[c]) {
                    found = true;
                    if (gaps[c] < p.gap) {
                        p.s = s;
                        p.gap = gaps[c];
                    }
                    break;
                }
            if (!found)
                pairs.push_back({s, nearest[c], gaps[c]});
        }
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        nsmodelvertex s = pairs[i].s, w = pairs[i].w;
        // A null means the vertex was absorbed by an earlier pair. Equal labels mean an earlier
        // pair has already joined the two, and another edge would close a loop.
        if (!s || !w || ns_model_vertex(s)->conn_comp == ns_model_vertex(w)->conn_comp)
            continue;
        // Read now, because s may be gone by the time the flag is needed.
        const bool manual = ns_model_vertex_is_manual(s);
        // The side of s gives up its origin, so that the joined tree keeps the one on the side of
        // w.
        ns_model_remove_origin_by_conn_comp(model, ns_model_vertex(s)->conn_comp);
        const NsModelVertex* ms = ns_model_vertex(s);
        const NsModelVertex* mw = ns_model_vertex(w);
        const double dx = double(mw->position.x) - ms->position.x, dy = double(mw->position.y) - ms->position.y,
                     dz = double(mw->position.z) - ms->position.z;
        // If the centre of s lies within the sphere of w, s is absorbed; otherwise an edge joins
        // them. With radius 2, a distance of 1.5 gives 4 >= 2.25 and absorbs, while 3 gives 4 < 9
        // and adds the edge.
        if (double(mw->radius) * mw->radius >= dx * dx + dy * dy + dz * dz) {
            for (nslistiter q = ns_list_begin(&model->seeds); q != ns_list_end(&model->seeds);)
                q = ns_model_seed_vertex(q) == s ? ns_list_erase(&model->seeds, q) : ns_list_iter_next(q);
            error = ns_model_vertex_absorb(model, w, s);
            if (ns_is_error(error))
                continue;
            // Later pairs may still name s, whose handle is no longer valid after the absorption.
            for (size_t j = i + 1; j < pairs.size(); ++j) {
                if (pairs[j].s == s)
                    pairs[j].s = nullptr;
                if (pairs[j].w == s)
                    pairs[j].w = nullptr;
            }
        } else if (ns_is_error(error = ns_model_vertex_add_edge(s, w, nullptr, nullptr)))
            continue;
        // Carries the label of w over to the joined part, which the comparison of labels for later
        // pairs depends on.
        ns_model_vertex_set_conn_comp(w, ns_model_vertex(w)->conn_comp);
        if (manual)
            ns_model_vertex_mark_tree_manual(w, NS_TRUE);
        nserror t = appendTouched(touched, w);
        if (ns_is_error(t))
            error = t;
    }
    ns_model_unlock(model);
    return error;
}
