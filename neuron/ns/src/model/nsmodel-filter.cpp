// Cleans up a model in stages: thin radii are raised, weak and short branches pruned, unsuitable
// origins moved, and crowded vertices merged. If the settings ask for it, junctions are then
// realigned and resized as well. ns_model_filter runs the stages, and several of them can also be
// called alone. Pruning works through two shared values, the work number on the edges and the
// vertex colour: after the walks, colour 1 marks what was cut off and 2 what stays. The radius
// floor, the final removal and the choice of junctions spare manual vertices. Stages that take the
// model's lock themselves run after the pruning part has released it.
#define NS_MODULE "ns/src/model/nsmodel-filter"
#include "neuron/ns/src/model/nsmodel-filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "neuron/ns/src/gui/nsline.h"
#include "neuron/ns/src/model/nsmodel-walk.h"
#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

NsModelVertex* V(nsmodelvertex v)
{
    return ns_model_vertex(v);
}

// Left squared, so callers compare it with a squared radius and need no root.
float distanceSq(nsmodelvertex a, nsmodelvertex b)
{
    const NsPoint3f& p = V(a)->position;
    const NsPoint3f& q = V(b)->position;
    return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
}

// Both directions of the edge get the value, because the pruning code reads it from whichever end
// it stands on.
void setWork(nsmodeledge e, float w)
{
    ns_model_edge(e)->work = w;
    ns_model_edge(ns_model_edge_mirror(e))->work = w;
}

void floorRadii(NsModel* model, float tolerance)
{
    ns_println("tolerance = %f", double(tolerance));
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (!ns_model_vertex_is_manual(v) && V(v)->radius < tolerance)
            V(v)->radius = tolerance;
}

// Prune lengths walking away from the root: each edge gets the smaller of its
// sides' greatest extent plus path length, and the kept bit of its far side.
void calcPruneLengths(nsmodelvertex root)
{
    // The last callback runs after the vertices further out, since it reads the work they have
    // stored on their edges.
    nsmodelwalk::recurse(
        root, nullptr, [](nsmodelvertex, nsmodeledge) {}, [](nsmodeledge, nsmodeledge) { return true; },
        [](nsmodelvertex v, nsmodeledge via) {
            // Starting from the extent means a branch counts at least as far as the surface of its
            // vertex.
            float a = V(v)->extent;
            bool kept = ns_model_vertex_num_edges(v) == 1 && ns_model_vertex_is_tip_kept(v);
            nsmodelvertex parent = via ? ns_model_edge_src(via) : nullptr;
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
                // The edge back to the parent is the one being computed, so it must not feed into
                // its own value.
                if (ns_model_edge_dest(e) == parent)
                    continue;
                kept = kept || ns_model_edge_is_kept(e);
                a = std::max(a, ns_model_edge(e)->work);
            }
            if (!via)
                return;
            // A tip of extent 2 on an edge of length 5 gives 7. If the next vertex has extent 4
            // and an edge of length 3, that edge gets max(4, 7) + 3 = 10.
            a += ns_model_edge_length(via);
            // The value can only fall, so after walks from several roots the smallest one remains.
            // A walk from the other side that yields 6 lowers the 10 to 6.
            if (ns_model_edge(via)->work > a)
                setWork(via, a);
            // A later walk from another end does not clear the mark of an
            // edge that leads to a kept tip.
            if (kept)
                ns_model_edge_set_kept(via, NS_TRUE, NS_TRUE);
        });
}

// Returns null for a vertex without edges, which the caller has to handle.
nsmodeledge longestPruneEdge(nsmodelvertex root)
{
    nsmodeledge best = nullptr;
    nsmodelwalk::forEachInTree(root, [&](nsmodelvertex v) {
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            if (!best || ns_model_edge(e)->work > ns_model_edge(best)->work)
                best = e;
    });
    return best;
}

// The edges of v towards unvisited neighbours other than the parent.
std::vector<nsmodeledge> candidates(nsmodelvertex v, nsmodelvertex parent)
{
    std::vector<nsmodeledge> out;
    for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
        if (ns_model_edge_dest(e) != parent && ns_model_vertex_color(ns_model_edge_dest(e)) == 1)
            out.push_back(e);
    return out;
}

// A kept edge wins over any work value; without one the largest work decides. The result is null
// when nothing but the excepted edge is left.
nsmodeledge mainEdge(const std::vector<nsmodeledge>& edges, nsmodeledge except)
{
    for (nsmodeledge e : edges)
        if (e != except && ns_model_edge_is_kept(e))
            return e;
    nsmodeledge best = nullptr;
    for (nsmodeledge e : edges)
        if (e != except && (!best || ns_model_edge(e)->work > ns_model_edge(best)->work))
            best = e;
    return best;
}

// Visits the tree from root: at each vertex `cut` removes edges and answers
// the neighbours to go on into.
template <class Cut>
void pruneWalk(nsmodelvertex root, Cut&& cut)
{
    // Expects the tree in colour 1. Vertices reached turn 2, and those behind a removed edge stay
    // 1, which is how ns_model_filter later finds what to delete.
    struct Item {
        nsmodelvertex v, parent;
    };
    std::vector<Item> stack{{root, nullptr}};
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        // In a loop a vertex can be put on the stack twice; the second time it is skipped.
        if (ns_model_vertex_color(it.v) != 1)
            continue;
        ns_model_vertex_set_color(it.v, 2);
        // The edges are copied before cutting, so removing one does not disturb an iteration over
        // the vertex's own list.
        std::vector<nsmodeledge> edges = candidates(it.v, it.parent);
        std::vector<nsmodeledge> keep = cut(it.v, edges);
        // Pushed in reverse, so that the first edge kept is followed first.
        for (auto r = keep.rbegin(); r != keep.rend(); ++r)
            stack.push_back({ns_model_edge_dest(*r), it.v});
    }
}

void pruneByRatio(nsmodelvertex root, float q)
{
    pruneWalk(root, [q](nsmodelvertex v, std::vector<nsmodeledge>& edges) {
        // A branch must reach beyond the extent times the ratio. With extent 6 and ratio 1.5 the
        // limit is 9: work of 9 is cut and 9.5 stays, unless the edge is marked as kept.
        const float x = V(v)->extent * q;
        std::vector<nsmodeledge> keep;
        for (nsmodeledge e : edges)
            if (ns_model_edge(e)->work <= x && !ns_model_edge_is_kept(e))
                ns_model_vertex_remove_edge(v, e);
            else
                keep.push_back(e);
        return keep;
    });
}

void pruneByLength(nsmodelvertex root, float length)
{
    pruneWalk(root, [root, length](nsmodelvertex v, std::vector<nsmodeledge>& edges) {
        // The strongest edge is exempt from the length test, so a path is not shortened at its end
        // however short the last piece is.
        const nsmodeledge main = mainEdge(edges, nullptr);
        // The root keeps two edges, since the main path may run through it in both directions.
        const nsmodeledge second = v == root ? mainEdge(edges, main) : nullptr;
        std::vector<nsmodeledge> keep;
        for (nsmodeledge e : edges)
            if (e != main && e != second && !ns_model_edge_is_kept(e) && length > ns_model_edge(e)->work - V(v)->extent)
                ns_model_vertex_remove_edge(v, e);
            else
                keep.push_back(e);
        return keep;
    });
}

// Follows the chain stored in the vertices instead of the edges, so ns_model_filter can still list
// a whole component after pruning has cut edges in it.
std::vector<nsmodelvertex> componentVertices(const NsModelConnComp* comp)
{
    std::vector<nsmodelvertex> out;
    for (nsmodelvertex v = comp->first; v; v = V(v)->next_in_comp)
        out.push_back(v);
    return out;
}

// Searches the list by vertex and not by component label, so it does not depend on the labels
// being current. Null when v is no origin.
nsmodelorigin originEntryOf(NsModel* model, nsmodelvertex v)
{
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o))
        if (ns_model_origin_vertex(o) == v)
            return o;
    return nullptr;
}

// Absorbs neighbours of v while one that `fits` lies within the squared distance.
nserror absorbWhile(NsModel* model, nsmodelvertex v, float limitSq, bool (*fits)(nsmodelvertex))
{
    // The edge scan starts over after each absorption, because the edge list of v has changed. The
    // limit was passed by value and stays fixed, even if the radius of v should change. Each round
    // uses up one vertex, so the loop ends.
    for (;;) {
        nsmodelvertex hit = nullptr;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            nsmodelvertex n = ns_model_edge_dest(e);
            if (fits(n) && distanceSq(v, n) < limitSq) {
                hit = n;
                break;
            }
        }
        if (!hit)
            return NS_NO_ERROR;
        nserror error = ns_model_vertex_absorb(model, v, hit);
        if (ns_is_error(error))
            return error;
    }
}

// An origin with two edges does not count, which protects origins from being absorbed as line
// vertices.
bool lineVertex(nsmodelvertex n)
{
    return !ns_model_vertex_is_origin(n) && ns_model_vertex_num_edges(n) == 2;
}

bool anyVertex(nsmodelvertex)
{
    return true;
}

// The line of one branch as it was before the junction moved: the position of neighbour n and a
// unit vector pointing from there towards the junction.
struct BranchLine {
    NsPoint3f start;
    NsVector3f dir;
    nsmodelvertex n;
};

// Moves J onto the lines of its branches; answers whether it absorbed a
// junction neighbour and should be positioned again.
bool positionJunction(NsModel* model, nsmodelvertex J, nsuint64 iterations)
{
    std::vector<BranchLine> lines;
    const NsPoint3f pJ = V(J)->position;
    for (nsmodeledge e = ns_model_vertex_begin_edges(J); e != ns_model_vertex_end_edges(J); e = ns_model_edge_next(e)) {
        nsmodelvertex N = ns_model_edge_dest(e);
        const NsPoint3f pN = V(N)->position;
        NsVector3f d;
        // A tip, a junction or an origin gives no further course to follow, so the line runs
        // straight from the neighbour to J.
        if (ns_model_vertex_is_origin(N) || ns_model_vertex_num_edges(N) != 2)
            d = {pJ.x - pN.x, pJ.y - pN.y, pJ.z - pN.z};
        else {
            // A neighbour with two edges lends the direction of the branch itself, from the vertex
            // behind it through N. The test picks the edge that does not lead back to J.
            nsmodeledge f = ns_model_vertex_begin_edges(N);
            if (ns_model_edge_dest(f) == J)
                f = ns_model_edge_next(f);
            const NsPoint3f pM = V(ns_model_edge_dest(f))->position;
            d = {pN.x - pM.x, pN.y - pM.y, pN.z - pM.z};
        }
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Two points at the same place have no direction, and dividing by the length would fail.
        if (len == 0)
            continue;
        lines.push_back({pN, {d.x / len, d.y / len, d.z / len}, N});
    }
    // Each round moves J to the mean of its projections onto the branch lines, which brings it
    // towards the point where the branches meet.
    for (nsuint64 i = 0; i < iterations; ++i) {
        const NsPoint3f c = V(J)->position;
        double sx = 0, sy = 0, sz = 0;
        int k = 0;
        for (const BranchLine& b : lines) {
            // Neighbours with more than two edges do not pull on J, though they still count in the
            // search for the nearest branch below.
            if (ns_model_vertex_num_edges(b.n) > 2)
                continue;
            NsLine3f seg;
            const NsPoint3f end{b.start.x + b.dir.x, b.start.y + b.dir.y, b.start.z + b.dir.z};
            ns_line3f(&seg, &b.start, &end);
            NsPoint3f foot;
            if (!ns_line3f_project_point(&c, &seg, &foot))
                continue;
            sx += foot.x, sy += foot.y, sz += foot.z;
            ++k;
        }
        // With no line to use, J stays where it is.
        if (k == 0)
            break;
        const NsPoint3f next{float(sx / k), float(sy / k), float(sz / k)};
        V(J)->position = next;
        const float moved = std::sqrt((c.x - next.x) * (c.x - next.x) + (c.y - next.y) * (c.y - next.y) +
                                      (c.z - next.z) * (c.z - next.z));
        // Stops once a step is below half a percent of the radius, for example under 0.01 at
        // radius 2.
        if (moved < 0.005f * V(J)->radius)
            break;
    }
    const BranchLine* nearest = nullptr;
    float best = 0;
    for (const BranchLine& b : lines) {
        const float d = distanceSq(J, b.n);
        if (!nearest || d < best) {
            nearest = &b;
            best = d;
        }
    }
    if (!nearest)
        return false;
    const NsPoint3f p = V(J)->position;
    // The signed distance of J along the nearest line, measured from the neighbour. The direction
    // points towards J, so zero or less means that J has moved onto the neighbour or past it.
    const float t = (p.x - nearest->start.x) * nearest->dir.x + (p.y - nearest->start.y) * nearest->dir.y +
                    (p.z - nearest->start.z) * nearest->dir.z;
    nsmodelvertex N = nearest->n;
    if (t <= 0) {
        // Counted before the absorption, since N cannot be asked afterwards.
        const bool junction = ns_model_vertex_num_edges(N) >= 3;
        V(J)->position = V(N)->position;
        if (ns_model_vertex_is_origin(N))
            return false;  // an origin is never absorbed
        ns_model_vertex_absorb(model, J, N);
        // A former junction brings new branches with it, so J has to be placed again; a line
        // vertex or a tip does not call for that.
        return junction;
    }
    // Puts J exactly onto the nearest line, as the mean need not lie on any of them. If the
    // neighbour is a junction, J keeps the mean.
    if (ns_model_vertex_num_edges(N) <= 2)
        V(J)->position = NsPoint3f{nearest->start.x + t * nearest->dir.x, nearest->start.y + t * nearest->dir.y,
                                   nearest->start.z + t * nearest->dir.z};
    return false;
}

// Decides which vertices the junction stages may change: at least three edges, neither manual nor
// an origin.
bool isJunction(nsmodelvertex v)
{
    return !ns_model_vertex_is_manual(v) && !ns_model_vertex_is_origin(v) && ns_model_vertex_num_edges(v) > 2;
}

} // namespace

nserror ns_model_discretize_junctions(NsModel* model, NsProgress*, nsfloat scalar)
{
    ns_println("Discretizing junction vertices...");
    std::vector<nsmodelvertex> junctions;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (isJunction(v))
            junctions.push_back(v);
    // Only line vertices are absorbed, so the junctions listed stay.
    for (nsmodelvertex j : junctions) {
        // The scalar acts on the squared radius. Radius 2 with scalar 0.25 gives a limit of 1, so
        // line vertices closer than 1 are absorbed.
        nserror error = absorbWhile(model, j, V(j)->radius * V(j)->radius * scalar, lineVertex);
        if (ns_is_error(error))
            return error;
    }
    return NS_NO_ERROR;
}

namespace {

// Line vertices closer to a neighbour line vertex than the vertex radius
// scalar allows absorb it, walking each tree from its origin; trees whose
// origin is manual are left as they are. The caller holds the model's lock.
nserror discretizeLines(NsModel* model, const NsSettings* settings)
{
    nserror error = NS_NO_ERROR;
    ns_println("Discretizing line vertices...");
    // Colour 1 stands for vertices still to visit and 2 for those done.
    ns_graph_set_vertex_colors(&model->graph, 1);
    const float s = settings->neurite.vertex_radius_scalar;
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins) && !ns_is_error(error);
         o = ns_list_iter_next(o)) {
        nsmodelvertex root = ns_model_origin_vertex(o);
        if (ns_model_vertex_is_manual(root))
            continue;
        std::vector<nsmodelvertex> stack{root};
        while (!stack.empty() && !ns_is_error(error)) {
            nsmodelvertex v = stack.back();
            stack.pop_back();
            if (ns_model_vertex_color(v) == 2)
                continue;
            ns_model_vertex_set_color(v, 2);
            if (lineVertex(v)) {
                for (;;) {
                    nsmodelvertex hit = nullptr;
                    for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v);
                         e = ns_model_edge_next(e)) {
                        nsmodelvertex n = ns_model_edge_dest(e);
                        // Colour 1 restricts this to neighbours not yet visited, so merging goes
                        // outwards and does not take back a vertex already passed. The radius is
                        // read again in each round, unlike in absorbWhile.
                        if (ns_model_vertex_color(n) == 1 && lineVertex(n) &&
                            distanceSq(v, n) < V(v)->radius * V(v)->radius * s) {
                            hit = n;
                            break;
                        }
                    }
                    if (!hit)
                        break;
                    if (ns_is_error(error = ns_model_vertex_absorb(model, v, hit)))
                        break;
                }
            }
            // Neighbours go on the stack after the merging, so in a tree the stack does not hold a
            // vertex that v has just absorbed.
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                if (ns_model_vertex_color(ns_model_edge_dest(e)) == 1)
                    stack.push_back(ns_model_edge_dest(e));
        }
    }
    return error;
}

} // namespace

// Adds the lock around discretizeLines, which ns_model_filter_absorb calls directly because it
// already holds it.
nserror ns_model_discretize_lines(NsModel* model, const NsSettings* settings)
{
    ns_model_lock(model);
    const nserror error = discretizeLines(model, settings);
    ns_model_unlock(model);
    return error;
}

// Works from the origins to the junctions and then the lines, so the more important vertices take
// in their surroundings before line vertices merge with each other.
nserror ns_model_filter_absorb(NsModel* model, const NsSettings* settings, NsProgress* progress)
{
    nserror error = NS_NO_ERROR;
    ns_model_lock(model);
    for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins) && !ns_is_error(error);
         o = ns_list_iter_next(o)) {
        nsmodelvertex v = ns_model_origin_vertex(o);
        // Origins have their own scalar and may absorb any kind of neighbour, junctions included,
        // as long as it is close enough.
        if (!ns_model_vertex_is_manual(v))
            error = absorbWhile(model, v, V(v)->radius * V(v)->radius * settings->neurite.origin_radius_scalar, anyVertex);
    }
    if (!ns_is_error(error))
        error = ns_model_discretize_junctions(model, progress, settings->neurite.vertex_radius_scalar);
    if (!ns_is_error(error))
        error = discretizeLines(model, settings);
    ns_model_unlock(model);
    return error;
}

nserror ns_model_position_junctions(NsModel* model, const NsSettings*, const NsModelFilterParams* params, NsProgress*)
{
    ns_println("Positioning junction vertices...");
    ns_model_lock(model);
    std::vector<nsmodelvertex> junctions;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (isJunction(v))
            junctions.push_back(v);
    // The list above was made before anything moved, so it can hold junctions that were absorbed
    // since. Their handles are collected here and skipped.
    std::unordered_set<nsmodelvertex> gone;
    for (nsmodelvertex j : junctions) {
        if (gone.count(j))
            continue;
        // Absorbing a junction neighbour positions again; the model shrinks
        // each time, so this ends.
        for (nssize round = 0; round <= ns_model_num_vertices(model); ++round) {
            // The neighbours are noted beforehand, because afterwards the edges no longer show who
            // was absorbed.
            std::vector<nsmodelvertex> before;
            for (nsmodeledge e = ns_model_vertex_begin_edges(j); e != ns_model_vertex_end_edges(j); e = ns_model_edge_next(e))
                before.push_back(ns_model_edge_dest(e));
            // Without parameters the number of iterations is 50.
            const bool again = positionJunction(model, j, params ? params->num_iterations : 50);
            for (nsmodelvertex n : before) {
                bool still = false;
                for (nsmodeledge e = ns_model_vertex_begin_edges(j); e != ns_model_vertex_end_edges(j); e = ns_model_edge_next(e))
                    still = still || ns_model_edge_dest(e) == n;
                if (!still && ns_model_vertex_find_edge(j, n) == ns_model_vertex_end_edges(j)) {
                    // n may have been absorbed: it is gone when no vertex holds it.
                    bool exists = false;
                    // Compares handles only and does not look into n, which may no longer exist.
                    for (nsmodelvertex w = ns_model_begin_vertices(model); w != ns_model_end_vertices(model) && !exists;
                         w = ns_model_vertex_next(w))
                        exists = w == n;
                    if (!exists)
                        gone.insert(n);
                }
            }
            if (!again)
                break;
        }
    }
    ns_model_unlock(model);
    return NS_NO_ERROR;
}

nserror ns_model_resize_junctions(NsModel* model, const NsSettings* settings, const NsModelFilterParams* params,
                                  NsProgress*)
{
    // Without a volume there is nothing to measure, so the radii stay and the call succeeds.
    if (!params || !params->volume)
        return NS_NO_ERROR;
    NsSampler sampler;
    nserror error = ns_sampler_construct(&sampler);
    if (ns_is_error(error)) {
        // The sampler is destructed even when its construction failed.
        ns_sampler_destruct(&sampler);
        return error;
    }
    ns_sampler_init(&sampler, &settings->voxel_info, params->volume, params->proj_xy, params->proj_zy,
                    params->proj_xz);
    ns_println("Resizing junction vertices...");
    const NsPoint3s jitter{0, 0, 0};
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        if (!isJunction(v))
            continue;
        // One transverse point sample at the junction, with the sampler's own
        // rayburst and threshold.
        const NsPoint3f at = V(v)->position;
        // Reset for each junction, so a sample that sets nothing cannot pass on the radius of the
        // one before.
        nsfloat radius = 0;
        nsint created = 0;
        // The same point is given as start and end, which makes this a single sample and not a
        // line of them.
        error = ns_sampler_run(&sampler, params->volume, &at, &at, 0, 0, params->average_intensity,
                               params->aabbox_scalar, settings->threshold.fixed_value, 0, 0, &settings->voxel_info,
                               &jitter, params->use_2d_sampling, params->min_window, settings->threshold.use_fixed,
                               &radius, nullptr, nullptr, &created);
        // Leaves the loop instead of returning, so that the sampler is still destructed.
        if (ns_is_error(error))
            break;
        // A junction on background keeps its radius rather than shrinking to
        // nothing.
        if (created && radius > 0)
            V(v)->radius = radius;
    }
    ns_sampler_destruct(&sampler);
    return error;
}

nserror ns_model_filter(NsModel* model, const NsSettings* settings, const NsModelFilterParams* params,
                        NsProgress* progress)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL, NS_MODULE "::__FUNCTION__( model=\"%s\", settings=%p, progress=%p )",
                 ns_string_get(&model->name), static_cast<const void*>(settings), static_cast<void*>(progress));
    nserror error = NS_NO_ERROR;
    ns_model_lock(model);
    model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    const float tolerance = settings->voxel_info.min_size_half;
    // Raised before pruning, so that what follows starts from usable radii.
    floorRadii(model, tolerance);
    ns_println("Creating Connected Components...");
    error = ns_model_create_conn_comps(model);
    std::vector<NsModelConnComp*> comps;
    // These pointers belong to the model's list, which is cleared further down; comps must not be
    // used after that.
    for (nslistiter c = ns_list_begin(&model->conn_comps); c != ns_list_end(&model->conn_comps); c = ns_list_iter_next(c))
        comps.push_back(static_cast<NsModelConnComp*>(ns_list_iter_get_object(c)));
    for (NsModelConnComp* c : comps) {
        if (!c->origin || ns_model_vertex_is_manual(c->origin))
            continue;
        double sum = 0;
        nssize n = 0;
        for (nsmodelvertex v : componentVertices(c))
            if (!ns_model_vertex_is_origin(v))
                sum += V(v)->radius, ++n;
        // An origin must be at least four times as thick as the mean of the rest. With a mean of 1
        // and a radius of 3 it loses the right to stay, and it is moved once pruning is done.
        if (n > 0 && 4.0 * sum / double(n) > V(c->origin)->radius)
            ns_model_vertex_set_may_stay(c->origin, NS_FALSE);
    }
    if (!ns_is_error(error)) {
        ns_println("Pruning Model...");
        // Used for the message at the end and as a bound on the walk below.
        const nssize before = ns_model_num_vertices(model);
        // Vertices of trees without a seed are never cut off.
        ns_graph_set_vertex_colors(&model->graph, 2);
        // The walks can only lower a value, so the edges start at the largest float.
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
                ns_model_edge(e)->work = std::numeric_limits<float>::max();
        // Runs for all seeds before any cutting, so that the first cut already sees the values
        // from every seed.
        for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds); s = ns_list_iter_next(s))
            calcPruneLengths(ns_model_seed_vertex(s));
        ns_println("# of SEEDS = %llu", (unsigned long long)ns_model_num_seeds(model));
        for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds); s = ns_list_iter_next(s)) {
            // Walks from the seed to a far end of its tree, along kept edges where there are some
            // and otherwise along the largest work.
            nsmodelvertex T = ns_model_seed_vertex(s), from = nullptr;
            // The bound ends the walk even if the edges form a loop.
            for (nssize steps = 0; steps <= before; ++steps) {
                nsmodeledge next = nullptr;
                for (nsmodeledge e = ns_model_vertex_begin_edges(T); e != ns_model_vertex_end_edges(T); e = ns_model_edge_next(e))
                    if (ns_model_edge_dest(e) != from && ns_model_edge_is_kept(e)) {
                        next = e;
                        break;
                    }
                if (!next)
                    for (nsmodeledge e = ns_model_vertex_begin_edges(T); e != ns_model_vertex_end_edges(T); e = ns_model_edge_next(e))
                        if (ns_model_edge_dest(e) != from && (!next || ns_model_edge(e)->work > ns_model_edge(next)->work))
                            next = e;
                if (!next)
                    break;
                from = T;
                T = ns_model_edge_dest(next);
            }
            // A second walk from the far end sees the edges from the other side, so each keeps the
            // smaller of the two values.
            calcPruneLengths(T);
            nsmodeledge longest = longestPruneEdge(T);
            nsmodelvertex R = T;
            if (longest) {
                nsmodelvertex a = ns_model_edge_src(longest), b = ns_model_edge_dest(longest);
                // Pruning starts at the thicker end of the longest edge. A tree without edges
                // starts at the vertex itself.
                R = V(a)->extent > V(b)->extent ? a : b;
            }
            // Everything in the tree counts as cut until the walk reaches it.
            ns_model_vertex_set_tree_color(R, 1);
            pruneByRatio(R, settings->neurite.attachment_ratio);
            // Vertices still attached go back to 1 for the second walk, while those cut by the
            // ratio are at 1 already. Only what survives both walks ends at 2.
            ns_model_vertex_set_tree_color(R, 1);
            pruneByLength(R, settings->neurite.min_length);
        }
        for (NsModelConnComp* c : comps) {
            // Colour 1 on an origin means that it was cut off, so its component needs another
            // among the vertices that remain.
            if (!c->origin || ns_model_vertex_is_manual(c->origin) || ns_model_vertex_color(c->origin) != 1)
                continue;
            ns_println("Pruned off origin for connected component %llu", (unsigned long long)c->index);
            nsmodelvertex H = nullptr;
            double sum = 0;
            nssize n = 0;
            for (nsmodelvertex v : componentVertices(c)) {
                if (ns_model_vertex_color(v) != 2)
                    continue;
                sum += V(v)->extent, ++n;
                if (!H || V(v)->extent > V(H)->extent)
                    H = v;
            }
            // Nothing of the component survived; the entry is erased together with the vertex
            // further down.
            if (!H)
                continue;
            // This mean includes H itself, unlike the one before pruning. Extents 6, 1 and 1 give
            // 4 * 8 / 3, about 10.7, which is above 6, so H may not stay either and is replaced by
            // an end later.
            if (4.0 * sum / double(n) > V(H)->extent)
                ns_model_vertex_set_may_stay(H, NS_FALSE);
            if (nsmodelorigin entry = originEntryOf(model, c->origin))
                ns_model_replace_origin(model, entry, H);
        }
        // Seeds on cut vertices go first, while the colour of their vertices can still be read.
        for (nslistiter s = ns_list_begin(&model->seeds); s != ns_list_end(&model->seeds);) {
            nslistiter next = ns_list_iter_next(s);
            if (ns_model_vertex_color(ns_model_seed_vertex(s)) == 1)
                ns_model_remove_seed(model, s);
            s = next;
        }
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model);) {
            nsmodelvertex next = ns_model_vertex_next(v);
            // A manual vertex stays in the model even if pruning has cut its edges.
            if (!ns_model_vertex_is_manual(v) && ns_model_vertex_color(v) == 1) {
                // An origin entry must not outlive its vertex, so it is erased first.
                if (nsmodelorigin entry = originEntryOf(model, v))
                    ns_list_erase(&model->origins, entry);
                ns_model_remove_vertex(model, v);
            }
            v = next;
        }
        ns_println("Pruned off %llu vertices.", (unsigned long long)(before - ns_model_num_vertices(model)));
        ns_println("%s", "");
        // The component records point at vertices that may just have been removed, so they are
        // dropped and new labels are given.
        ns_list_clear(&model->conn_comps);
        ns_model_label_conn_comps(model);
        for (nslistiter o = ns_list_begin(&model->origins); o != ns_list_end(&model->origins); o = ns_list_iter_next(o)) {
            nsmodelvertex origin = ns_model_origin_vertex(o);
            if (ns_model_vertex_is_manual(origin) || ns_model_vertex_may_stay(origin))
                continue;
            nsmodelvertex best = nullptr;
            nsmodelwalk::forEachInTree(origin, [&](nsmodelvertex w) {
                // The new origin is the thickest end with a radius above zero; if there is none,
                // the old origin stays.
                if (ns_model_vertex_num_edges(w) < 2 && V(w)->radius > 0 && (!best || V(w)->radius > V(best)->radius))
                    best = w;
            });
            if (!best)
                continue;
            // The vertex loses its role as origin, so the flag is set back to its normal state.
            ns_model_vertex_set_may_stay(origin, NS_TRUE);
            ns_model_replace_origin(model, o, best);
        }
    }
    // Released here because the stages below take the lock themselves.
    ns_model_unlock(model);
    // The seeds are removed even when an error is about to be returned.
    ns_model_remove_seeds(model);
    if (ns_is_error(error))
        return error;
    if (ns_is_error(error = ns_model_filter_absorb(model, settings, nullptr)))
        return error;
    if (settings->neurite.realign_junctions) {
        // Placing comes before resizing, because the radius is sampled at the new position. The
        // junctions then absorb line vertices again, since the limit depends on the new radius.
        if (ns_is_error(error = ns_model_position_junctions(model, settings, params, progress)) ||
            ns_is_error(error = ns_model_resize_junctions(model, settings, params, progress)) ||
            ns_is_error(error = ns_model_discretize_junctions(model, progress, settings->neurite.vertex_radius_scalar)))
            return error;
    }
    // Repeated because a sampled radius can be below the tolerance.
    floorRadii(model, tolerance);
    return NS_NO_ERROR;
}
