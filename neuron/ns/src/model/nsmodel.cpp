// Keeps a model as a graph of vertices joined by paired edges, one per direction, plus lists of
// origins and seeds that point at vertices of that graph. A vertex carries flag bits mirroring its
// place in those lists, so list and bit are changed together, and an entry has to leave its list
// before its vertex is freed. Component labelling and removal share the vertex colour as working
// state, with 1 for not yet reached and 2 for done. Bulk operations such as clearing, merging and
// removing by iteration number take the model's mutex themselves, while the small accessors and
// edits leave locking to the caller.
#define NS_MODULE "ns/src/model/nsmodel"
#include "neuron/ns/src/model/nsmodel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "neuron/ns/src/model/nsmodel-walk.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// One counter serves every model in the process, and it is atomic so that two threads adding
// vertices to different models cannot draw the same id. The first id handed out is 101, the next
// 102.
std::atomic<nsuint64> nextVertexId{101};

// Given to the origins list as its finalizer, so erasing or clearing entries also takes the origin
// bit and the soma type off the vertex. It writes to the vertex, which must therefore still be
// allocated when its entry goes.
void originFinalize(nspointer p)
{
    auto v = static_cast<nsmodelvertex>(p);
    NsModelVertex* mv = ns_model_vertex(v);
    mv->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_ORIGIN);
    mv->func_type = NS_MODEL_FUNCTION_UNKNOWN;
}

// Counterpart of originFinalize for the seeds list. A seed has no function type of its own, so the
// flag bit is the one thing to undo.
void seedFinalize(nspointer p)
{
    ns_model_vertex(static_cast<nsmodelvertex>(p))->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_SEED);
}

// Payload copier that ns_model_merge passes to ns_graph_merge. The callback receives no pointer to
// the target model, so the merge first stores that pointer in the scratch field of each source
// vertex and it is picked up here. The remaining fields, the id and the flags included, are taken
// over unchanged.
nserror copyVertex(nspointer* slot, nsconstpointer data)
{
    auto* copy = static_cast<NsModelVertex*>(std::calloc(1, sizeof(NsModelVertex)));
    if (!copy)
        return ns_error_nomem();
    std::memcpy(copy, data, sizeof(NsModelVertex));
    copy->model = reinterpret_cast<NsModel*>(copy->scratch);
    // The copied link points at a vertex of the source's component chain and would tie the new
    // vertex to another model; null leaves it outside any chain until ns_model_create_conn_comps
    // runs.
    copy->next_in_comp = nullptr;
    *slot = copy;
    return NS_NO_ERROR;
}

// Edge payloads hold nothing that needs redirecting to the target model, so a plain byte copy is
// enough. The memory comes from calloc because the graph releases payloads with std::free.
nserror copyEdge(nspointer* slot, nsconstpointer data)
{
    auto* copy = static_cast<NsModelEdge*>(std::calloc(1, sizeof(NsModelEdge)));
    if (!copy)
        return ns_error_nomem();
    std::memcpy(copy, data, sizeof(NsModelEdge));
    *slot = copy;
    return NS_NO_ERROR;
}

void setFlag(nsmodelvertex v, nsuint64 bit, nsboolean on)
{
    if (on)
        ns_model_vertex(v)->flags |= bit;
    else
        ns_model_vertex(v)->flags &= ~bit;
}

nsboolean hasFlag(nsmodelvertex v, nsuint64 bit)
{
    return (ns_model_vertex(v)->flags & bit) != 0;
}

// A construction step that failed is reported with the library's own text of
// the step and its place, and construction goes on.
void verifyStep(nserror error, const nschar* expression, int line)
{
    if (!ns_is_error(error))
        return;
    nschar location[128];
    ns_snprint(location, sizeof location, "ns::" NS_MODULE "::__FUNCTION__()::%d", line);
    ns_verify_handler()(expression, location, nullptr);
}

void removeAllVertices(NsModel* model)
{
    // Dropping the vertices this way frees their payloads, so the origins and seeds lists have to
    // be emptied first, as ns_model_clear does.
    ns_graph_clear(&model->graph);
}

} // namespace


// ---- Lifecycle -------------------------------------------------------------------

nserror ns_model_construct(NsModel* model)
{
    // Expects raw memory: the memset wipes whatever was there without releasing it, so a model
    // already in use must be destructed first. A failing step is passed to verifyStep and the
    // remaining members are still constructed, which is why the result is NS_NO_ERROR even then.
    nserror error;
    std::memset(static_cast<void*>(model), 0, sizeof(NsModel));
    error = ns_string_construct_init(&model->name, "");
    verifyStep(error, "( 0 == ( ((error) = ns_string_construct_init( &model->name, \"\" )) & 65535 ) )", 277);
    ns_list_construct(&model->origins, originFinalize);
    ns_list_construct(&model->seeds, seedFinalize);
    // Vertex and edge payloads are both released with std::free, so whatever is put into the graph
    // must come from malloc or calloc and must not need a destructor.
    ns_graph_construct(&model->graph, NS_FALSE, std::free, std::free);
    error = ns_byte_array_construct(&model->buffer, 0);
    verifyStep(error, "( 0 == ( ((error) = ns_byte_array_construct( &model->buffer, 0 )) & 65535 ) )", 298);
    ns_list_construct(&model->conn_comps, std::free);
    // The component records are freed with the list, but the vertices they point at belong to the
    // graph and are untouched by that.
    ns_list_construct(&model->stems, std::free);
    ns_byte_array_construct(&model->section_lengths, 0);
    ns_octree_construct(&model->edge_octree);
    ns_octree_construct(&model->vertex_octree);
    ns_value_construct(&model->octree_value);
    error = ns_model_new_grafter(model);
    verifyStep(error, "( 0 == ( ((error) = ns_model_new_grafter( model )) & 65535 ) )", 308);
    error = ns_model_new_spines(model);
    verifyStep(error, "( 0 == ( ((error) = ns_model_new_spines( model )) & 65535 ) )", 309);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    ns_mutex_construct(&model->mutex);
    ns_mutex_create(&model->mutex);
    return NS_NO_ERROR;
}

// Origins and seeds go before the graph because their finalizers still write to the vertices. The
// mutex is destroyed last and is not taken here, so no other thread may be using the model any
// more.
void ns_model_destruct(NsModel* model)
{
    ns_string_destruct(&model->name);
    ns_list_destruct(&model->origins);
    ns_list_destruct(&model->seeds);
    ns_graph_destruct(&model->graph);
    ns_byte_array_destruct(&model->buffer);
    ns_list_destruct(&model->conn_comps);
    ns_list_destruct(&model->stems);
    ns_byte_array_destruct(&model->section_lengths);
    ns_octree_destruct(&model->edge_octree);
    ns_octree_destruct(&model->vertex_octree);
    ns_value_destruct(&model->octree_value);
    ns_model_delete_grafter(model);
    ns_model_delete_spines(model);
    ns_mutex_destruct(&model->mutex);
}

// The created test comes first so that a mutex whose creation failed during construction leads to
// a warning instead of a call on it. There is no return value, so the warning is the sole sign of
// a failure.
void ns_model_lock(NsModel* model)
{
    if (!ns_mutex_is_created(&model->mutex) || ns_is_error(ns_mutex_lock(&model->mutex)))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::" NS_MODULE "::__FUNCTION__()::358 __FUNCTION__ failed.");
}

// NS_FALSE stands both for a mutex held elsewhere and for a failed call; the critical warning
// tells the two apart. After NS_FALSE the caller must not unlock.
nsboolean ns_model_try_lock(NsModel* model)
{
    nsboolean locked = NS_FALSE;
    if (!ns_mutex_is_created(&model->mutex) || ns_is_error(ns_mutex_try_lock(&model->mutex, &locked))) {
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::" NS_MODULE "::__FUNCTION__()::371 __FUNCTION__ failed.");
        return NS_FALSE;
    }
    return locked;
}

void ns_model_unlock(NsModel* model)
{
    if (!ns_mutex_is_created(&model->mutex) || ns_is_error(ns_mutex_unlock(&model->mutex)))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::" NS_MODULE "::__FUNCTION__()::385 __FUNCTION__ failed.");
}

void ns_model_clear(NsModel* model)
{
    // The lists are emptied while the vertices exist, then the graph, then the data derived from
    // it. Component records and similar data hold vertex pointers that would dangle if they
    // outlived removeAllVertices.
    ns_model_lock(model);
    ns_list_clear(&model->origins);
    ns_list_clear(&model->seeds);
    removeAllVertices(model);
    ns_byte_array_resize(&model->buffer, 0);
    ns_list_clear(&model->conn_comps);
    ns_list_clear(&model->stems);
    ns_octree_clear(&model->edge_octree);
    ns_octree_clear(&model->vertex_octree);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    ns_model_unlock(model);
}

// Strips the model down to its manual vertices. Origins and seeds on other vertices are erased
// first, since their finalizers need the vertex; entries on manual vertices keep their place and
// their flags.
void ns_model_clear_non_manual(NsModel* model)
{
    ns_model_lock(model);
    // Erasing yields the following entry, so the iterator advances by exactly one entry whichever
    // branch is taken.
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins);)
        o = ns_model_vertex_is_manual(ns_model_origin_vertex(o)) ? ns_list_iter_next(o) : ns_list_erase(&model->origins, o);
    for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds);)
        s = ns_model_vertex_is_manual(ns_model_seed_vertex(s)) ? ns_list_iter_next(s) : ns_list_erase(&model->seeds, s);
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model);) {
        // The successor is read before the removal, because the vertex and its links are gone
        // afterwards.
        nsmodelvertex next = ns_model_vertex_next(v);
        if (!ns_model_vertex_is_manual(v))
            ns_model_remove_vertex(model, v);
        v = next;
    }
    ns_byte_array_resize(&model->buffer, 0);
    ns_list_clear(&model->conn_comps);
    ns_octree_clear(&model->edge_octree);
    ns_octree_clear(&model->vertex_octree);
    ns_model_unlock(model);
}

// Copies the source's graph into the model and leaves the source's vertices in place, apart from
// their scratch field, which is overwritten. Merging a model with itself is refused, as it would
// lock one mutex twice and grow the list being copied.
nserror ns_model_merge(NsModel* model, NsModel* source)
{
    if (model == source)
        return ns_error_inval();
    ns_model_lock(model);
    ns_model_lock(source);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    // The old vertex count marks where the copies begin. With 10 vertices in the model and 4 in
    // the source, the copies sit at offsets 10 to 13, and the copy at offset 10 belongs to the
    // source's first vertex. This pairing relies on the graph merge appending copies in source
    // order.
    const nssize n = ns_model_num_vertices(model);
    for (nsmodelvertex v = ns_model_begin_vertices(source); v != ns_model_end_vertices(source); v = ns_model_vertex_next(v))
        ns_model_vertex(v)->scratch = reinterpret_cast<nsint64>(model);
    nserror error = ns_graph_merge(&model->graph, &source->graph, copyVertex, copyEdge);
    if (!ns_is_error(error) && ns_model_num_vertices(model) > n) {
        nsmodelvertex copy = ns_list_iter_offset(ns_model_begin_vertices(model), nslong(n));
        for (nsmodelvertex v = ns_model_begin_vertices(source);
             v != ns_model_end_vertices(source) && copy != ns_model_end_vertices(model);
             v = ns_model_vertex_next(v), copy = ns_model_vertex_next(copy)) {
            NsModelVertex* c = ns_model_vertex(copy);
            if (hasFlag(v, NS_MODEL_VERTEX_FLAG_ORIGIN)) {
                // The origin bit arrived with the byte copy although the copy is in no list yet.
                // It is cleared before the push and set again after success, so that a failed push
                // does not leave this vertex flagged as an origin without an entry.
                c->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_ORIGIN);
                c->func_type = NS_MODEL_FUNCTION_UNKNOWN;
                if (ns_is_error(error = ns_list_push_back(&model->origins, copy)))
                    break;
                c->flags |= NS_MODEL_VERTEX_FLAG_ORIGIN;
                c->func_type = NS_MODEL_FUNCTION_SOMA;
            }
            if (hasFlag(v, NS_MODEL_VERTEX_FLAG_SEED)) {
                c->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_SEED);
                if (ns_is_error(error = ns_list_push_back(&model->seeds, copy)))
                    break;
                c->flags |= NS_MODEL_VERTEX_FLAG_SEED;
            }
        }
    }
    // Errors from the loop leave by break rather than return so that both mutexes are released
    // here. Copies made up to that point stay in the model.
    ns_model_unlock(model);
    ns_model_unlock(source);
    return error;
}

// Hands the source's own vertices over instead of copying them, so their ids, flags and edges
// carry on. Passing the same model twice does nothing, which also avoids locking its mutex a
// second time.
void ns_model_move_into(NsModel* model, NsModel* source)
{
    if (model == source)
        return;
    ns_model_lock(model);
    ns_model_lock(source);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    // Each vertex names its graph and its model, and appending lists does not change that, so both
    // are redirected here. It has to happen before the append, while this list still holds just
    // the source's vertices.
    for (nsmodelvertex v = ns_model_begin_vertices(source); v != ns_model_end_vertices(source); v = ns_model_vertex_next(v)) {
        ns_graph_vertex(v)->graph = &model->graph;
        NsModelVertex* m = ns_model_vertex(v);
        m->model = model;
        m->next_in_comp = nullptr;
        if (hasFlag(v, NS_MODEL_VERTEX_FLAG_ORIGIN))
            m->func_type = NS_MODEL_FUNCTION_SOMA;
    }
    ns_list_append_list(&model->graph.vertices, &source->graph.vertices);
    ns_list_append_list(&model->origins, &source->origins);
    ns_list_append_list(&model->seeds, &source->seeds);
    // What the source derived from its vertices goes with them.
    ns_list_clear(&source->conn_comps);
    // Like the component records, these could go on referring to vertices that now belong to the
    // other model, so the source is left without them.
    ns_list_clear(&source->stems);
    ns_octree_clear(&source->edge_octree);
    ns_octree_clear(&source->vertex_octree);
    ns_model_unlock(model);
    ns_model_unlock(source);
}

// Gives a walk a fresh number to mark edges with, so that old marks need no clearing in between.
// Results run from 1 to 0x7fff, and 0, the value in a new edge, means not visited by any walk.
// After 0x7fff the next call resets the stamps of all edges and returns 1; without the reset,
// marks from an earlier round would pass for current ones.
nsuint16 ns_model_next_visit_stamp(NsModel* model)
{
    if (model->visit_stamp >= 0x7fff) {
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                ns_model_edge(e)->stamp = 0;
        model->visit_stamp = 0;
    }
    return ++model->visit_stamp;
}

// ---- Vertices and edges ------------------------------------------------------------

nsuint64 ns_model_vertex_new_id()
{
    return nextVertexId.fetch_add(1);
}

// The payload belongs to the graph once ns_graph_add_vertex succeeds; on failure it is still owned
// here and is freed. New vertices start with the may-stay bit set, every other field zero, and a
// fresh id. Passing null for it is allowed when the caller does not need the vertex.
nserror ns_model_add_vertex(NsModel* model, nsmodelvertex* it)
{
    auto* v = static_cast<NsModelVertex*>(std::calloc(1, sizeof(NsModelVertex)));
    if (!v)
        return ns_error_nomem();
    nsmodelvertex added;
    nserror error = ns_graph_add_vertex(&model->graph, v, &added);
    if (ns_is_error(error)) {
        std::free(v);
        return error;
    }
    v->model = model;
    v->flags = NS_MODEL_VERTEX_FLAG_MAY_STAY;
    v->id = ns_model_vertex_new_id();
    if (it)
        *it = added;
    return NS_NO_ERROR;
}

// Does not look at the origins or seeds lists, so a vertex that may be listed there has to be
// taken out of them first.
void ns_model_remove_vertex(NsModel* model, nsmodelvertex it)
{
    ns_graph_remove_vertex(&model->graph, it, NS_TRUE);
}

// An edge is two payloads, one per direction, each zeroed so that order, section and type start at
// 0. Both are allocated before the graph is touched; if either allocation or the pairing fails,
// both are freed, and freeing a null one is harmless.
nserror ns_model_vertex_add_edge(nsmodelvertex a, nsmodelvertex b, nsmodeledge* ab, nsmodeledge* ba)
{
    auto* e1 = static_cast<NsModelEdge*>(std::calloc(1, sizeof(NsModelEdge)));
    auto* e2 = static_cast<NsModelEdge*>(std::calloc(1, sizeof(NsModelEdge)));
    if (!e1 || !e2) {
        std::free(e1);
        std::free(e2);
        return ns_error_nomem();
    }
    nserror error = ns_graph_add_edge_pair(a, b, e1, e2, ab, ba);
    if (ns_is_error(error)) {
        std::free(e1);
        std::free(e2);
    }
    return error;
}

void ns_model_vertex_remove_edge(nsmodelvertex a, nsmodeledge e)
{
    ns_graph_remove_edge(a, e);
}

// A missing edge is reported as the end of a's edge list, not as null, so compare the result with
// ns_model_vertex_end_edges(a). The cost grows with the number of edges at a.
nsmodeledge ns_model_vertex_find_edge(nsmodelvertex a, nsmodelvertex b)
{
    nsmodeledge e = ns_model_vertex_begin_edges(a);
    for (; e != ns_model_vertex_end_edges(a); e = ns_model_edge_next(e))
        if (ns_model_edge_dest(e) == b)
            break;
    return e;
}

// Merges gone into keep by linking keep to the neighbours of gone and then removing gone. If gone
// touches keep, A and B, and keep is already linked to A, just the edge to B is added. The new
// edges are blank and do not inherit order, section or type. An error returns before the removal,
// leaving gone in place along with any edges added so far.
nserror ns_model_vertex_absorb(NsModel* model, nsmodelvertex keep, nsmodelvertex gone)
{
    for (nsmodeledge e = ns_model_vertex_begin_edges(gone); e != ns_model_vertex_end_edges(gone); e = ns_model_edge_next(e)) {
        nsmodelvertex n = ns_model_edge_dest(e);
        if (n == keep || ns_model_vertex_find_edge(keep, n) != ns_model_vertex_end_edges(keep))
            continue;
        nserror error = ns_model_vertex_add_edge(keep, n, nullptr, nullptr);
        if (ns_is_error(error))
            return error;
    }
    ns_model_remove_vertex(model, gone);
    return NS_NO_ERROR;
}

nsfloat ns_model_vertex_distance(nsmodelvertex a, nsmodelvertex b)
{
    const NsPoint3f& p = ns_model_vertex(a)->position;
    const NsPoint3f& q = ns_model_vertex(b)->position;
    // Coordinates are widened before subtracting, so the squares cannot overflow as they could in
    // single precision; the result is rounded once at the end.
    const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, dz = double(q.z) - p.z;
    return nsfloat(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Searches from the last vertex back, so of several vertices at one place the one latest in the
// list is returned. The tolerance of 1e-5 applies to each axis separately, and null means nothing
// matched.
nsmodelvertex ns_model_find_vertex_by_position(const NsModel* model, const NsPoint3f* point)
{
    for (nsmodelvertex v = ns_list_rev_begin(&model->graph.vertices); v != ns_model_end_vertices(model);
         v = ns_list_iter_prev(v)) {
        const NsPoint3f& p = ns_model_vertex(v)->position;
        if (std::fabs(p.x - point->x) <= 1e-5f && std::fabs(p.y - point->y) <= 1e-5f && std::fabs(p.z - point->z) <= 1e-5f)
            return v;
    }
    return nullptr;
}

// Mean position weighted by radius: radii 1 and 3 at x = 0 and x = 4 give 12 / 4 = 3. Sums are
// kept in double so that large models lose little precision.
NsPoint3f* ns_model_weighted_center(const NsModel* model, NsPoint3f* center)
{
    double sx = 0, sy = 0, sz = 0, sr = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        const NsModelVertex* mv = ns_model_vertex(v);
        sx += double(mv->radius) * mv->position.x;
        sy += double(mv->radius) * mv->position.y;
        sz += double(mv->radius) * mv->position.z;
        sr += mv->radius;
    }
    // Covers an empty model as well as one whose radii are all zero, where the division would have
    // no meaning; the centre is then the coordinate origin.
    if (sr == 0)
        *center = NsPoint3f{};
    else
        *center = NsPoint3f{float(sx / sr), float(sy / sr), float(sz / sr)};
    return center;
}

void ns_model_translate(NsModel* model, const NsVector3f* d)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsPoint3f& p = ns_model_vertex(v)->position;
        p.x += d->x;
        p.y += d->y;
        p.z += d->z;
    }
}

// Undoes shrinkage given in percent per axis. A value of 20 gives the factor 100 / 80 = 1.25, and
// 0 leaves the axis as it is. Nothing is changed when an argument is rejected.
nserror ns_model_apply_shrinkage(NsModel* model, nsfloat sx, nsfloat sy, nsfloat sz)
{
    // Written as a negated comparison so that NaN is refused too. At 100 the factor below would
    // divide by zero, and beyond it the coordinates would change sign.
    if (!(sx < 100.0f) || !(sy < 100.0f) || !(sz < 100.0f))
        return ns_error_inval();
    const float fx = 100.0f / (100.0f - sx), fy = 100.0f / (100.0f - sy), fz = 100.0f / (100.0f - sz);
    // One radius has to serve all directions, and the mean of the x and y factors is used; z has
    // no influence. With sx = 20 and sy = 0 the radius grows by (1.25 + 1) / 2 = 1.125.
    const float fr = (fx + fy) / 2.0f;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsModelVertex* mv = ns_model_vertex(v);
        mv->position.x *= fx;
        mv->position.y *= fy;
        mv->position.z *= fz;
        mv->radius *= fr;
    }
    return NS_NO_ERROR;
}

// The origin and seed bits have a getter but no setter in this group: they stand for membership in
// the model's lists and are changed by the functions that edit those lists. The other bits are
// free-standing and can be set directly.
nsboolean ns_model_vertex_is_origin(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_ORIGIN); }
nsboolean ns_model_vertex_may_stay(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_MAY_STAY); }
void ns_model_vertex_set_may_stay(nsmodelvertex it, nsboolean on) { setFlag(it, NS_MODEL_VERTEX_FLAG_MAY_STAY, on); }
nsboolean ns_model_vertex_is_manual(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_MANUAL); }
void ns_model_vertex_set_manual(nsmodelvertex it, nsboolean on) { setFlag(it, NS_MODEL_VERTEX_FLAG_MANUAL, on); }
nsboolean ns_model_vertex_is_join_marked(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_JOIN); }
void ns_model_vertex_set_join_mark(nsmodelvertex it, nsboolean on) { setFlag(it, NS_MODEL_VERTEX_FLAG_JOIN, on); }
nsboolean ns_model_vertex_is_tip_kept(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_TIP_KEPT); }
void ns_model_vertex_set_tip_kept(nsmodelvertex it, nsboolean on) { setFlag(it, NS_MODEL_VERTEX_FLAG_TIP_KEPT, on); }
nsboolean ns_model_vertex_is_seed(nsmodelvertex it) { return hasFlag(it, NS_MODEL_VERTEX_FLAG_SEED); }

void ns_model_set_all_manual(NsModel* model, nsboolean on)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        ns_model_vertex_set_manual(v, on);
}

// Reaches everything connected to the vertex, not just what lies on one side of it, because edges
// exist in both directions.
void ns_model_vertex_mark_tree_manual(nsmodelvertex it, nsboolean on)
{
    nsmodelwalk::forEachInTree(it, [&](nsmodelvertex v) { ns_model_vertex_set_manual(v, on); });
}

void ns_model_set_all_join_marks(NsModel* model, nsboolean on)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        ns_model_vertex_set_join_mark(v, on);
}

nsint32 ns_model_vertex_file_number(nsmodelvertex it)
{
    return ns_model_vertex(it)->file_number;
}

void ns_model_set_file_numbers(NsModel* model, nsint32 n)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        ns_model_vertex(v)->file_number = n;
}

// The starting vertex is included, so calling this on an origin replaces the soma type it got from
// ns_model_add_origin, while its origin bit and list entry stay.
void ns_model_vertex_set_tree_func_type(nsmodelvertex it, nsint32 type)
{
    nsmodelwalk::forEachInTree(it, [&](nsmodelvertex v) {
        ns_model_vertex(v)->func_type = type;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            ns_model_edge_set_func_type(e, type);
    });
}

// Both directions of an edge are examined, since each holds its own type. A model without vertices
// counts as complete.
nsboolean ns_model_func_types_complete(const NsModel* model)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (ns_model_vertex(v)->func_type == NS_MODEL_FUNCTION_UNKNOWN)
            return NS_FALSE;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_edge(e)->func_type == NS_MODEL_FUNCTION_UNKNOWN)
                return NS_FALSE;
    }
    return NS_TRUE;
}

// The colour is also working state of ns_model_label_conn_comps, ns_model_create_conn_comps and
// ns_model_remove_conn_comp, so a value set here does not survive those calls.
void ns_model_vertex_set_tree_color(nsmodelvertex it, nsuint64 color)
{
    nsmodelwalk::forEachInTree(it, [&](nsmodelvertex v) { ns_model_vertex_set_color(v, color); });
}

nsboolean ns_model_edge_is_kept(nsmodeledge e)
{
    return (ns_model_edge(e)->flags & NS_MODEL_EDGE_FLAG_KEPT) != 0;
}

// The bit is held per direction. With both unset the two directions may differ, and
// ns_model_edge_is_kept answers for just the one it is given.
void ns_model_edge_set_kept(nsmodeledge e, nsboolean on, nsboolean both)
{
    auto set = [on](nsmodeledge x) {
        if (on)
            ns_model_edge(x)->flags |= NS_MODEL_EDGE_FLAG_KEPT;
        else
            ns_model_edge(x)->flags &= ~nsuint64(NS_MODEL_EDGE_FLAG_KEPT);
    };
    set(e);
    if (both)
        set(ns_model_edge_mirror(e));
}

// End 1 is the source vertex and end 2 the destination, so the mirror edge gives the same solid
// with its ends swapped. The caller's struct is filled and returned.
NsConicalFrustumd* ns_model_edge_frustum(nsmodeledge e, NsConicalFrustumd* f)
{
    const NsModelVertex* a = ns_model_vertex(ns_model_edge_src(e));
    const NsModelVertex* b = ns_model_vertex(ns_model_edge_dest(e));
    f->P1 = NsPoint3d{a->position.x, a->position.y, a->position.z};
    f->P2 = NsPoint3d{b->position.x, b->position.y, b->position.z};
    f->r1 = a->radius;
    f->r2 = b->radius;
    return f;
}

nsfloat ns_model_edge_length(nsmodeledge e)
{
    return ns_model_vertex_distance(ns_model_edge_src(e), ns_model_edge_dest(e));
}

// The two directions are separate records, so a value describing the edge as a whole is written to
// both; a walk then reads the same order from whichever side it comes. The section and type
// setters below follow the same rule.
void ns_model_edge_set_order(nsmodeledge e, nsuint16 order)
{
    ns_model_edge(e)->order = order;
    ns_model_edge(ns_model_edge_mirror(e))->order = order;
}

void ns_model_edge_set_section(nsmodeledge e, nsuint64 section)
{
    ns_model_edge(e)->section = section;
    ns_model_edge(ns_model_edge_mirror(e))->section = section;
}

void ns_model_edge_set_func_type(nsmodeledge e, nsint32 type)
{
    ns_model_edge(e)->func_type = type;
    ns_model_edge(ns_model_edge_mirror(e))->func_type = type;
}

// No mirror is written here, because going through the edge lists of all vertices meets both
// directions anyway.
void ns_model_set_edge_orders(NsModel* model, nsuint16 order)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            ns_model_edge(e)->order = order;
}

void ns_model_set_edge_sections(NsModel* model, nsuint64 section)
{
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            ns_model_edge(e)->section = section;
}

// Returns 0 for a model without edges, the same result as when every section is 0.
nsuint64 ns_model_max_section(const NsModel* model)
{
    nsuint64 m = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (ns_model_edge(e)->section > m)
                m = ns_model_edge(e)->section;
    return m;
}

// ---- Origins and seeds -------------------------------------------------------------

nserror ns_model_add_origin(NsModel* model, nsmodelvertex it, nsmodelorigin* entry)
{
    nserror error = ns_list_push_back(&model->origins, it);
    if (ns_is_error(error))
        return error;
    ns_model_vertex(it)->flags |= NS_MODEL_VERTEX_FLAG_ORIGIN;
    ns_model_vertex(it)->func_type = NS_MODEL_FUNCTION_SOMA;
    // The push appends, so the new entry is the last one in the list.
    if (entry)
        *entry = ns_list_rev_begin(&model->origins);
    return NS_NO_ERROR;
}

// The flag and type are not reset here; the list's finalizer does that on erase. A vertex that is
// not listed is ignored.
void ns_model_remove_origin(NsModel* model, nsmodelvertex it)
{
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        if (ns_model_origin_vertex(o) == it) {
            ns_list_erase(&model->origins, o);
            return;
        }
}

// Compares the labels stored in the vertices, so these must be current, for instance from
// ns_model_label_conn_comps or ns_model_create_conn_comps. The first matching origin wins, and
// null means the component has none.
nsmodelorigin ns_model_find_origin_by_conn_comp(const NsModel* model, nsuint64 comp)
{
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        if (ns_model_vertex(ns_model_origin_vertex(o))->conn_comp == comp)
            return o;
    return nullptr;
}

void ns_model_remove_origin_by_conn_comp(NsModel* model, nsuint64 comp)
{
    if (nsmodelorigin o = ns_model_find_origin_by_conn_comp(model, comp))
        ns_list_erase(&model->origins, o);
}

// Moves an entry to another vertex while keeping its position in the list, so the entry pointer
// stays usable. The old vertex is cleared before the new one is marked; in the other order,
// passing the same vertex would end with an origin lacking its flag.
void ns_model_replace_origin(NsModel*, nsmodelorigin entry, nsmodelvertex it)
{
    nsmodelvertex old = ns_model_origin_vertex(entry);
    ns_model_vertex(old)->flags &= ~nsuint64(NS_MODEL_VERTEX_FLAG_ORIGIN);
    ns_model_vertex(old)->func_type = NS_MODEL_FUNCTION_UNKNOWN;
    ns_model_vertex(it)->flags |= NS_MODEL_VERTEX_FLAG_ORIGIN;
    ns_model_vertex(it)->func_type = NS_MODEL_FUNCTION_SOMA;
    ns_list_iter_set_object(entry, it);
}

nserror ns_model_add_seed(NsModel* model, nsmodelvertex it, nsmodelseed* entry)
{
    nserror error = ns_list_push_back(&model->seeds, it);
    if (ns_is_error(error))
        return error;
    ns_model_vertex(it)->flags |= NS_MODEL_VERTEX_FLAG_SEED;
    if (entry)
        *entry = ns_list_rev_begin(&model->seeds);
    return NS_NO_ERROR;
}

// The message reads the vertex through the entry, so it must be printed before the erase. No lock
// is taken: ns_model_remove_conn_comps_by_iter calls this while holding the model's mutex.
void ns_model_remove_seed(NsModel* model, nsmodelseed entry)
{
    ns_println("Removed seed from model \"%s\" with automatic iteration number %llu.", ns_string_get(&model->name),
               (unsigned long long)ns_model_vertex(ns_model_seed_vertex(entry))->auto_iter);
    ns_list_erase(&model->seeds, entry);
}

// The vertices stay in the model; they just lose their seed bit through the list's finalizer.
void ns_model_remove_seeds(NsModel* model)
{
    ns_model_lock(model);
    ns_list_clear(&model->seeds);
    ns_model_unlock(model);
}

// ---- Components --------------------------------------------------------------------

nssize ns_model_label_conn_comps(NsModel* model)
{
    // The colours mark what is labelled (1 not yet, 2 done), so the walk
    // needs no set of its own; a vertex is marked when it is stacked.
    ns_graph_set_vertex_colors(&model->graph, 1);
    // Labels count up from 0 in the order in which the vertex list first meets a component, and
    // the return value is their number. Vertices a-b, c-d and e alone give a and b 0, c and d 1, e
    // 2, and the result 3.
    nssize i = 0;
    std::vector<nsmodelvertex> stack;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (ns_model_vertex_color(v) != 1)
            continue;
        ns_model_vertex_set_color(v, 2);
        stack.push_back(v);
        while (!stack.empty()) {
            nsmodelvertex w = stack.back();
            stack.pop_back();
            ns_model_vertex(w)->conn_comp = i;
            for (nsmodeledge e = ns_model_vertex_begin_edges(w); e != ns_model_vertex_end_edges(w); e = ns_model_edge_next(e)) {
                nsmodelvertex d = ns_model_edge_dest(e);
                if (ns_model_vertex_color(d) == 1) {
                    ns_model_vertex_set_color(d, 2);
                    stack.push_back(d);
                }
            }
        }
        ++i;
    }
    return i;
}

void ns_model_vertex_set_conn_comp(nsmodelvertex it, nsuint64 comp)
{
    nsmodelwalk::forEachInTree(it, [&](nsmodelvertex v) { ns_model_vertex(v)->conn_comp = comp; });
}

// Labels vertices like ns_model_label_conn_comps but also builds a record per component, with its
// vertices chained through next_in_comp. On a failed allocation it returns at once; the records
// built so far stay in the list, and the remaining vertices keep their earlier labels.
nserror ns_model_create_conn_comps(NsModel* model)
{
    ns_list_clear(&model->conn_comps);
    ns_graph_set_vertex_colors(&model->graph, 1);
    nsuint64 count = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (ns_model_vertex_color(v) != 1)
            continue;
        auto* comp = static_cast<NsModelConnComp*>(std::malloc(sizeof(NsModelConnComp)));
        if (!comp)
            return ns_error_nomem();
        *comp = NsModelConnComp{count, nullptr, nullptr};
        // Until the push succeeds the record has no owner but this function, hence the explicit
        // free.
        if (ns_is_error(ns_list_push_back(&model->conn_comps, comp))) {
            std::free(comp);
            return ns_error_nomem();
        }
        nsmodelwalk::preorder(v, [&](nsmodelvertex w, nsmodelvertex, nsmodeledge) {
            if (ns_model_vertex_color(w) != 1)
                return false;
            ns_model_vertex_set_color(w, 2);
            NsModelVertex* mw = ns_model_vertex(w);
            mw->conn_comp = comp->index;
            // Vertices are put in front, so the chain runs opposite to the visiting order:
            // visiting a, b, c leaves first at c, then b, then a, whose link is null because first
            // started out null.
            mw->next_in_comp = comp->first;
            comp->first = w;
            // If several vertices of a component are flagged, the one visited last is recorded;
            // with none, the origin stays null.
            if (mw->flags & NS_MODEL_VERTEX_FLAG_ORIGIN)
                comp->origin = w;
            return true;
        });
        ++count;
    }
    return NS_NO_ERROR;
}

// The vertices of the component must have colour 1 beforehand. If the starting vertex has another
// colour nothing is removed, and a differently coloured vertex further on blocks the way to what
// lies behind it. Origin and seed entries for these vertices must already be erased.
void ns_model_remove_conn_comp(NsModel* model, nsmodelvertex it)
{
    // Colour each vertex 2 on the way down, descending only into vertices
    // still coloured 1, and remove each vertex after its subtree.
    std::vector<nsmodelvertex> order;
    nsmodelwalk::preorder(it, [&](nsmodelvertex v, nsmodelvertex, nsmodeledge) {
        if (ns_model_vertex_color(v) != 1)
            return false;
        ns_model_vertex_set_color(v, 2);
        order.push_back(v);
        return true;
    });
    // Removal waits until the walk has finished, since the walk reads edges that removal destroys.
    for (auto r = order.rbegin(); r != order.rend(); ++r)
        ns_model_remove_vertex(model, *r);
}

// Removes the trees whose origin carries one of the given automatic iteration numbers, along with
// their origin and seed entries. Numbers that match no origin are passed over silently, and the
// result is NS_NO_ERROR either way.
nserror ns_model_remove_conn_comps_by_iter(NsModel* model, const NsList* numbers)
{
    std::unordered_set<nsuint64> seen;
    ns_model_lock(model);
    for (nslistiter n = ns_list_begin(numbers); n != ns_list_end(numbers); n = ns_list_iter_next(n)) {
        // The list stores the number itself in the object pointer, not the address of one. Zero is
        // skipped, as is a number already handled, so a list of 5, 0, 5 leads to one removal at
        // most.
        const nsuint64 number = nsuint64(reinterpret_cast<std::uintptr_t>(ns_list_iter_get_object(n)));
        if (number == 0 || !seen.insert(number).second)
            continue;
        nslistiter origin = nullptr;
        for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
            if (ns_model_vertex(ns_model_origin_vertex(o))->auto_iter == number) {
                origin = o;
                break;
            }
        if (!origin)
            continue;
        nslistiter seed = nullptr;
        for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds); s = ns_list_iter_next(s))
            if (ns_model_vertex(ns_model_seed_vertex(s))->auto_iter == number) {
                seed = s;
                break;
            }
        // The root is fetched before its entry is erased, as the entry is the way to reach it.
        nsmodelvertex root = ns_model_origin_vertex(origin);
        ns_list_erase(&model->origins, origin);
        if (seed)
            ns_model_remove_seed(model, seed);
        // A seed elsewhere in the tree must leave the list before its vertex goes.
        std::unordered_set<nsmodelvertex> tree;
        // Membership is collected once as a set of vertex pointers, so each remaining seed and
        // origin is tested with one lookup instead of another walk of the tree.
        nsmodelwalk::forEachInTree(root, [&](nsmodelvertex v) { tree.insert(v); });
        for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds);)
            s = tree.count(ns_model_seed_vertex(s)) ? ns_list_erase(&model->seeds, s) : ns_list_iter_next(s);
        for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins);)
            o = tree.count(ns_model_origin_vertex(o)) ? ns_list_erase(&model->origins, o) : ns_list_iter_next(o);
        // Earlier labelling may have left these vertices at colour 2, in which case
        // ns_model_remove_conn_comp would stop at the root without removing anything.
        ns_model_vertex_set_tree_color(root, 1);
        ns_model_remove_conn_comp(model, root);
        ns_log_set_echo(NS_TRUE);
        // The tree is gone by now, so the message uses the local number rather than the root's
        // field.
        ns_log_entry(NS_LOG_ENTRY_NOTE,
                     NS_MODULE "::__FUNCTION__:: Removed connected component from model \"%s\" with automatic iteration number %llu.",
                     ns_string_get(&model->name), (unsigned long long)number);
        ns_log_set_echo(NS_FALSE);
    }
    ns_model_unlock(model);
    return NS_NO_ERROR;
}
