// The automatic spine analysis: the driver and its stages. Bright voxels near
// the traced dendrite are collected with their distance to the model surface
// (DTS); local DTS maxima, sorted by a weight that corrects the z elongation,
// start spine events that peel layers of falling DTS off towards the
// dendrite inside the declumped clumps; the layer profile decides by its head
// and neck whether a spine results; the spines are then measured: centre and
// base, surface by rayburst, box, axis, attachment and angle.
#define NS_MODULE "ns/src/model/nsmodel-spines-analyze"
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsthreshold.h"
#include "neuron/ns/src/std/nsutil.h"
#include "platform/dispatch.h"

namespace {

// Marks "nothing found yet" in the minimum searches below. Its negative in a layer's min_dts means
// that the layer's floor is not set yet, and as a width it marks a last layer that grew past the
// allowed spread.
constexpr nsfloat kFloatMax = std::numeric_limits<nsfloat>::max();
// Layer ids come from this 16-bit counter and wrap to 0 after 65535, so an id tells nearby layers
// apart but is not unique for the life of the process. The position of a layer in its event is
// kept separately in index.
std::atomic<nsuint16> layerCounter{0};
// Multiplied by the longest voxel edge, this is the DTS tolerance of the attachment test in
// surfaceOf. The parallel workers read it without a lock, so it may be written only outside the
// parallel run, as ns_spines_create_surfaces does.
nsfloat attachScalar = 2.0f;

void verifyText(const nschar* expression, int line) { ns_verify_failed_at(NS_MODULE, expression, line); }

NsVector3f sub(const NsPoint3f& a, const NsPoint3f& b) { return NsVector3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
nsfloat dot(const NsVector3f& a, const NsVector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
nsfloat norm(const NsVector3f& a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back as zero instead of being divided by its length, so two coinciding
// points give no direction rather than NaN. For example (3, 0, 4) has length 5 and becomes (0.6,
// 0, 0.8).
NsVector3f unit(const NsVector3f& a)
{
    const nsfloat n = norm(a);
    return n > 0 ? NsVector3f{a.x / n, a.y / n, a.z / n} : NsVector3f{0, 0, 0};
}

// Turns a voxel index into a physical position, with the centre of voxel 0 at coordinate 0. The
// way back used in this module is therefore the coordinate times one_over_size, plus 0.5, rounded
// down.
NsPoint3f pointOf(const NsSpines* s, const NsVoxel* v)
{
    const NsVector3f& size = s->voxel_info->size;
    return NsPoint3f{v->position.x * size.x, v->position.y * size.y, v->position.z * size.z};
}

bool insideImage(const NsSpines* s, nsint x, nsint y, nsint z)
{
    return x >= 0 && y >= 0 && z >= 0 && x < s->width && y < s->height && z < s->length;
}

// Does no range check of its own, so callers test the coordinates first, by clamping as in
// measureLeaf or with insideImage as in surfaceOf. An image without an accessor for its voxels
// reads as 0 everywhere.
nsuint32 intensity(const NsSpines* s, nsint x, nsint y, nsint z)
{
    return s->voxel_access.get ? s->voxel_access.get(&s->voxel_access, x, y, z) : 0;
}

// Lowers the threshold by a share of the contrast. With threshold 100, contrast 30 and multiplier
// 0.5 the result is 100 - 0.5 * 30 = 85; a multiplier of 1 leaves the threshold as it is and one
// above 1 raises it. The result can be negative, which is why it goes through asUnsigned before it
// is compared with voxel values.
nsfloat localThreshold(const NsSpines* s, nsfloat threshold, nsfloat contrast)
{
    return threshold - (1.0f - s->settings->threshold.multiplier) * contrast;
}

// A local threshold below 0 admits every voxel.
nsuint32 asUnsigned(nsfloat threshold) { return threshold > 0 ? nsuint32(std::min<nsdouble>(threshold, 4294967295.0)) : 0; }

// Set at the end of ns_model_analyze_spines. The measuring stages skip such spines, so a later run
// over another region leaves the results of earlier runs alone.
bool spineAnalyzed(const NsSpine* s) { return s->analyzed != 0; }

template <class F>
void forEachSpine(NsSpines* s, F&& f)
{
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
        f(ns_spine(it));
}

// The nearest edge of the edge octree's leaves that contain a point.
struct Nearest {
    // Stays false when no leaf contains the point or its leaves hold no edge. The other fields
    // then keep their initial values, so they must not be read before this one is tested.
    bool found = false;
    nsfloat distance = kFloatMax;
    NsVector4f point{};
    nsfloat threshold = 0, contrast = 0;
    nsmodelvertex vertex = nullptr;
    nsmodeledge edge = nullptr;
};

// Asks the edge octree for the leaves around p and measures the edges listed in them. The distance
// is signed and negative inside the model, so the smallest value means the deepest inside, not the
// nearest in absolute terms. The node list is local, which lets ns_spines_sort_maxima call this
// from several workers at once. After a failed octree query the loop does not run and out keeps
// its initial state.
nserror nearestEdge(NsSpines* s, const NsPoint3f& p, Nearest* out, bool* anyLeaf = nullptr)
{
    NsVector nodes;
    if (ns_is_error(ns_vector_construct(&nodes, 0, nullptr)))
        verifyText("( 0 == ( ((error) = ns_vector_construct( &nodes, 0, __null )) & 65535 ) )", 812);
    nserror error = ns_model_octree_intersections(s->model, NS_MODEL_EDGE_OCTREE, &p, _ns_spines_octree_point_test, &nodes);
    // Set before the edges are looked at, so it answers a different question from found: whether
    // the point lies in the octree at all. ns_model_spines_compute_missing_angles needs that
    // difference.
    if (anyLeaf)
        *anyLeaf = ns_vector_size(&nodes) > 0;
    for (nssize i = 0; !ns_is_error(error) && i < ns_vector_size(&nodes); ++i) {
        const auto* leaf = static_cast<const NsOctreeNode*>(ns_vector_at(&nodes, i));
        for (nssize j = 0; j < ns_vector_size(&leaf->objects); ++j) {
            auto e = static_cast<nsmodeledge>(ns_vector_at(&leaf->objects, j));
            NsVector4f point;
            nsfloat t, c;
            nsmodelvertex v;
            const nsfloat d = ns_spines_distance_to_edge_surface(s, &p, e, &point, &t, &c, &v, nullptr);
            // An edge may be listed in more than one leaf. With a strict comparison the repeat
            // changes nothing, and of several edges at equal distance the first one met is kept.
            if (d < out->distance) {
                out->found = true;
                out->distance = d;
                out->point = point;
                out->threshold = t;
                out->contrast = c;
                out->vertex = v;
                out->edge = e;
            }
        }
    }
    ns_vector_destruct(&nodes);
    return error;
}

// The spread of a layer's box: its diagonal with one voxel added, z divided
// by the stretch factor or dropped with the 2-D spreads.
nsdouble spread(const NsSpines* s, const NsSpineLayer* L)
{
    // The layer must hold at least one voxel. An empty one still has its inverted starting box and
    // would give an enormous spread.
    const NsVector3f& v = s->voxel_info->size;
    // The box joins voxel centres, so one voxel is added to cover their full size. A single voxel
    // of 0.1 x 0.1 x 0.3 with stretch factor 3 gives sqrt(0.01 + 0.01 + 0.01), about 0.17. The
    // result is thus above 0, which ns_spines_create_events relies on when it divides by it.
    const nsdouble dx = L->greatest.x - L->least.x + v.x, dy = L->greatest.y - L->least.y + v.y;
    nsdouble dz = (L->greatest.z - L->least.z + v.z) / s->stretch_factor;
    if (s->use_2d_bbox)
        dz = 0;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// newLayer starts the box inverted, least at the largest float and greatest at its negative, so
// the first point sets both corners without a special case.
void widen(NsSpineLayer* L, const NsPoint3f& p)
{
    L->least = NsPoint3f{std::min(L->least.x, p.x), std::min(L->least.y, p.y), std::min(L->least.z, p.z)};
    L->greatest = NsPoint3f{std::max(L->greatest.x, p.x), std::max(L->greatest.y, p.y), std::max(L->greatest.z, p.z)};
}

// The layer belongs to the list after a successful push. If the push fails it is deleted here and
// *out becomes null, so the caller has nothing to free.
nserror newLayer(NsList* layers, NsSpineLayer** out)
{
    auto* L = new (std::nothrow) NsSpineLayer();
    *out = L;
    if (!L)
        return ns_error_nomem();
    L->index = nsint32(ns_list_size(layers));
    L->id = layerCounter.fetch_add(1);
    // As long as the floor is at its lowest value each neighbour's DTS passes the test against it
    // in ns_spines_create_events. The first round of growth then sets the real floor.
    L->min_dts = -kFloatMax;
    L->least = NsPoint3f{kFloatMax, kFloatMax, kFloatMax};
    L->greatest = NsPoint3f{-kFloatMax, -kFloatMax, -kFloatMax};
    ns_list_construct(&L->voxels, _ns_voxel_clear_in_layer);
    ns_list_construct(&L->second, nullptr);
    nserror error = ns_list_push_back(layers, L);
    if (ns_is_error(error)) {
        ns_spine_layer_delete(L);
        *out = nullptr;
    }
    return error;
}

// Averages the voxel centres with the brightness to the power 1.5 as weight. Voxels of value 1 at
// x = 0 and of value 4 at x = 1 weigh 1 and 8, so the mean lies at x = 8/9. With no voxel kept, or
// none brighter than 0, the result is the origin, which a caller cannot tell from a real centroid
// there.
NsPoint3f weightedCentroid(const NsSpines* s, const NsList* voxels, bool (*keep)(const NsVoxel*, nsfloat), nsfloat f)
{
    nsdouble wx = 0, wy = 0, wz = 0, w = 0;
    for (nslistiter it = ns_list_begin(voxels); it != ns_list_end(voxels); it = ns_list_iter_next(it)) {
        const auto* v = static_cast<const NsVoxel*>(ns_list_iter_get_object(it));
        if (keep && !keep(v, f))
            continue;
        const nsdouble weight = std::pow(nsdouble(v->value), 1.5);
        const NsPoint3f p = pointOf(s, v);
        wx += weight * p.x, wy += weight * p.y, wz += weight * p.z, w += weight;
    }
    return w > 0 ? NsPoint3f{nsfloat(wx / w), nsfloat(wy / w), nsfloat(wz / w)} : NsPoint3f{};
}

NsSpineLayer* layerAt(nslistiter it) { return static_cast<NsSpineLayer*>(ns_list_iter_get_object(it)); }
NsVoxel* voxelAt(nslistiter it) { return static_cast<NsVoxel*>(ns_list_iter_get_object(it)); }

// The five layer-profile files, written beside the configuration file.
struct ProfileFiles {
    // A file whose opening failed keeps open at false; printing and closing consult that flag
    // before they touch the file.
    NsFileReplace file[5];
    std::string path[5];
    bool open[5] = {false, false, false, false, false};
};
// The index is the shape type number under which ns_spines_create_events picks a file, so the
// order of the names is tied to the numbering of the types.
const nschar* const kProfileNames[5] = {"ns-profiles-invalid.txt", "ns-profiles-stubby.txt", "ns-profiles-thin.txt",
                                        "ns-profiles-mushroom.txt", "ns-profiles-other.txt"};

} // namespace

// ---- Point queries -------------------------------------------------------------------

void ns_spines_threshold_at(NsSpines* s, const NsPoint3f* point, nsfloat* threshold_out, nsfloat* contrast_out)
{
    Nearest n;
    // A failed search ends like one that found no edge: both outputs become 0.
    // ns_spines_create_events then finds no positive local threshold and leaves out the layer's
    // burst.
    nearestEdge(s, *point, &n);
    *threshold_out = n.found ? n.threshold : 0;
    *contrast_out = n.found ? n.contrast : 0;
}

// The outputs are written only when the result is true. The distance is the signed one to the
// model surface from nearestEdge, not the length of the line to the returned point; the neck
// estimate in ns_spines_create_events builds on that.
nsboolean ns_spines_nearest_axis_point(NsSpines* s, const NsPoint3f* point, NsPoint3f* axis_point_out, nsfloat* distance_out)
{
    Nearest n;
    nearestEdge(s, *point, &n);
    if (!n.found)
        return NS_FALSE;
    *axis_point_out = NsPoint3f{n.point.x, n.point.y, n.point.z};
    *distance_out = n.distance;
    return NS_TRUE;
}

// The surface burst calls this for a voxel on a ray, with the spine that surfaceOf set as user
// data. Voxels the spine does not own are refused, so a ray cannot run on into a touching spine or
// into bright tissue next to it. The intensity is written only when the voxel is accepted.
nsboolean _ns_spines_rayburst_voxel_test(nspointer user, nsint x, nsint y, nsint z, nsfloat* intensity_out)
{
    auto* spine = static_cast<NsSpine*>(user);
    // surfaceOf has to set spine->spines before it starts the burst. Without it each voxel would
    // be refused here and the surface would shrink to nothing.
    if (!spine || !spine->spines)
        return NS_FALSE;
    const NsPoint3s p{nsint16(x), nsint16(y), nsint16(z)};
    const NsVoxel* v = ns_voxel_table_find(&spine->spines->voxel_table, &p);
    if (!v || ns_spine_voxel(v)->owner != spine)
        return NS_FALSE;
    *intensity_out = v->value;
    return NS_TRUE;
}

// ---- Voxels and maxima ------------------------------------------------------------------

namespace {

// A voxel of one leaf that passed the leaf's tests.
struct LeafVoxel {
    NsPoint3s position;
    nsuint16 flags;
    nsuint32 value;
    // The smallest signed distance to the edges of the leaf, below 0 inside the model.
    nsfloat dts;
};

// The voxels of one leaf's box near enough to one of its edges and bright
// enough for the local threshold, in the order z, y, x. Reads the image and
// the model only, so leaves are measured side by side.
std::vector<LeafVoxel> measureLeaf(const NsSpines* s, const NsOctreeNode* node)
{
    std::vector<LeafVoxel> out;
    const NsVoxelInfo* info = s->voxel_info;
    // The physical position of the last voxel centre on each axis. The leaf's box is cut to the
    // range from 0 to here, which keeps the indices computed below inside the image.
    const nsdouble D[3] = {(s->width - 1) * nsdouble(info->size.x), (s->height - 1) * nsdouble(info->size.y),
                           (s->length - 1) * nsdouble(info->size.z)};
    const nsfloat limit = s->settings->spine.max_voxel_distance;
    const NsAABBox3d& b = node->box;
    // A box's origin is its corner of least x but greatest y and z, so it extends to the right in
    // x and downwards in y and z. Swapping the ends would leave l above h and drop the leaf.
    nsdouble lo[3] = {b.origin.x, b.origin.y - b.height, b.origin.z - b.length};
    nsdouble hi[3] = {b.origin.x + b.width, b.origin.y, b.origin.z};
    nsint l[3], h[3];
    for (int k = 0; k < 3; ++k) {
        if ((lo[k] < 0 && hi[k] < 0) || (lo[k] > D[k] && hi[k] > D[k]))
            return out;
        lo[k] = std::max(lo[k], 0.0);
        hi[k] = std::min(hi[k], D[k]);
        const nsdouble inv = k == 0 ? info->one_over_size.x : k == 1 ? info->one_over_size.y : info->one_over_size.z;
        // After the clamping the values are not negative, so adding 0.5 and cutting off rounds to
        // the nearest voxel. With a voxel size of 0.5 the range 1.3 to 2.2 becomes the indices 3
        // (from 3.1) to 4 (from 4.9). Neighbouring leaves can both round to the voxel on their
        // common border; ns_spines_find_voxels keeps the first.
        l[k] = nsint(lo[k] * inv + 0.5);
        h[k] = nsint(hi[k] * inv + 0.5);
        if (l[k] > h[k])
            return out;
    }
    // A cheap first test that spares dark voxels the distance to each edge. It uses the value that
    // ns_model_octree_leaf_thresholds left in the leaf; a leaf without a float value gets 0 and
    // lets all its voxels through to the exact test below.
    const nsuint32 leafThreshold =
        asUnsigned(ns_value_is(&node->value1, "nsfloat") ? ns_value_get_float(&node->value1) : 0.0f);
    for (nsint z = l[2]; z <= h[2]; ++z)
        for (nsint y = l[1]; y <= h[1]; ++y)
            for (nsint x = l[0]; x <= h[0]; ++x) {
                // Both corners of the region belong to it.
                if (s->roi && (x < s->roi[0].x || x > s->roi[1].x || y < s->roi[0].y || y > s->roi[1].y ||
                               z < s->roi[0].z || z > s->roi[1].z))
                    continue;
                const nsuint32 value = intensity(s, x, y, z);
                if (value < leafThreshold)
                    continue;
                const NsPoint3f p{x * info->size.x, y * info->size.y, z * info->size.z};
                bool near = false;
                nsfloat best = kFloatMax, bestT = 0, bestC = 0;
                nsmodelvertex bestV = nullptr;
                bool haveBest = false;
                for (nssize j = 0; j < ns_vector_size(&node->objects); ++j) {
                    auto e = static_cast<nsmodeledge>(ns_vector_at(&node->objects, j));
                    nsfloat t, c;
                    nsmodelvertex v;
                    const nsfloat d = ns_spines_distance_to_edge_surface(s, &p, e, nullptr, &t, &c, &v, nullptr);
                    if (d <= limit)
                        near = true;
                    // The first edge is taken whatever its distance, so threshold, contrast and
                    // vertex come from an actual edge as soon as the leaf has one. Later edges
                    // must be strictly nearer.
                    if (!haveBest || d < best) {
                        haveBest = true;
                        best = d, bestT = t, bestC = c, bestV = v;
                    }
                }
                // The final test uses the threshold of the nearest edge, not that of the leaf.
                // With threshold 100, contrast 30 and multiplier 0.5 a value of 85 stays and 84 is
                // dropped.
                if (!near || value < asUnsigned(localThreshold(s, bestT, bestC)))
                    continue;
                nsuint16 flags = 0;
                if (best < 0)
                    flags |= NS_SPINE_VOXEL_INSIDE;
                // A vertex with at most one edge is an end of the tracing. Bright voxels beyond it
                // can belong to the dendrite itself, and ns_spines_find_maxima starts no spine
                // from a voxel marked here.
                if (bestV && ns_model_vertex_num_edges(bestV) <= 1)
                    flags |= NS_SPINE_VOXEL_NEAR_TIP;
                out.push_back({NsPoint3s{nsint16(x), nsint16(y), nsint16(z)}, flags, value, best});
            }
    return out;
}

} // namespace

nserror ns_spines_find_voxels(NsSpines* s)
{
    NsModel* model = s->model;
    // Must come before the leaves are measured, since measureLeaf reads the value this call leaves
    // in each of them.
    ns_model_octree_leaf_thresholds(model, s->settings, NS_MODEL_EDGE_OCTREE, s->do_edge_thresholds);
    const NsOctree* tree = &model->edge_octree;
    // The walk, depth first: the leaves holding edges, and one progress step
    // after each inner node's children.
    struct Step {
        const NsOctreeNode* leaf;  // null: a progress step
    };
    std::vector<Step> walk;
    nssize inner = 0;
    try {
        struct Item {
            const NsOctreeNode* node;
            bool after;  // the step after an inner node's children
        };
        std::vector<Item> stack;
        if (tree->root)
            stack.push_back({tree->root, false});
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            if (item.after) {
                walk.push_back({nullptr});
                continue;
            }
            const NsOctreeNode* node = item.node;
            if (!ns_octree_node_is_leaf(node)) {
                // Counts the inner nodes, each of which puts one null step into the walk, so the
                // number of progress steps announced below matches the number taken.
                ++inner;
                // The stack gives back the last entry first. The marker pushed before the children
                // therefore comes out after all of them, and pushing the children from 7 down to 0
                // makes child 0 the first to be visited.
                stack.push_back({node, true});
                for (int c = 7; c >= 0; --c)
                    stack.push_back({node->children[c], false});
            } else if (ns_vector_size(&node->objects) > 0)
                walk.push_back({node});
        }
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    ns_progress_set_title(s->progress, "Finding spine voxels...");
    ns_progress_num_iters(s->progress, inner);
    ns_progress_begin(s->progress);
    // The leaves are measured side by side, all in one parallel run (the
    // workers would spin between runs); their voxels then enter the table in
    // the walk's order, each voxel for the first leaf that found it, as one
    // leaf after the other would have them.
    std::vector<std::vector<LeafVoxel>> found;
    try {
        // Each step of the walk has its own slot, so the workers write to separate vectors and
        // need no lock.
        found.resize(walk.size());
        if (!ns_progress_cancelled(s->progress))
            kv::dispatch::parallelFor(walk.size(), [&](nssize w) {
                if (walk[w].leaf)
                    found[w] = measureLeaf(s, walk[w].leaf);
            });
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    nserror error = NS_NO_ERROR;
    for (nssize w = 0; w < walk.size() && !ns_is_error(error); ++w) {
        std::vector<LeafVoxel> voxels;
        // Taking the leaf's voxels out of the slot frees them at the end of this round. Memory
        // falls step by step while the same voxels move into the table.
        voxels.swap(found[w]);
        if (!walk[w].leaf) {
            ns_progress_next_iter(s->progress);
            continue;
        }
        // After a cancel the remaining leaves are passed over without entering their voxels, and
        // the function still returns without an error. The driver notices the cancel through goOn
        // and runs no further stage.
        if (ns_progress_cancelled(s->progress))
            continue;
        for (const LeafVoxel& f : voxels) {
            // A voxel another leaf took is not measured again.
            if (ns_voxel_table_find(&s->voxel_table, &f.position))
                continue;
            // calloc matters here: owner, clump, clump_id and path_cost have to start at zero.
            // ns_spines_create_events reads a null owner as free, and the first base wave in
            // findAxis reads a path cost of 0 as not reached.
            auto* sv = static_cast<NsSpineVoxel*>(std::calloc(1, sizeof(NsSpineVoxel)));
            if (!sv) {
                error = ns_error_nomem();
                break;
            }
            sv->intensity = f.value;
            sv->dts = f.dts;
            // Negative means not measured yet. findAxis tells by the sign which voxels its waves
            // have reached, and the first base wave starts from those whose base_distance is at
            // least 0.
            sv->base_distance = -1;
            sv->surface_distance = -1;
            NsVoxel* added;
            if (ns_is_error(error = ns_voxel_table_add(&s->voxel_table, &f.position, sv, &added, nsfloat(f.value)))) {
                // The table has not taken the record when the add fails, so it is still owned
                // here.
                std::free(sv);
                break;
            }
            added->flags |= f.flags;
        }
    }
    if (ns_is_error(error))
        return error;
    ns_progress_end(s->progress);
    ns_println("\n# of voxels in spines->voxel_table = %llu", static_cast<unsigned long long>(ns_voxel_table_size(&s->voxel_table)));
    return NS_NO_ERROR;
}

void ns_spines_find_maxima(NsSpines* s)
{
    ns_println("%s", "");
    ns_progress_set_title(s->progress, "Finding maxima...");
    ns_progress_begin(s->progress);
    // Each voxel decides its own flags from its neighbours' distances:
    // buckets side by side.
    const NsVoxelTable* table = &s->voxel_table;
    // Each worker counts its own range and adds the sum once, so the shared counter is touched
    // once per range and not once per voxel.
    std::atomic<nssize> count{0};
    kv::dispatch::parallelFor(table->num_buckets, [&](std::size_t begin, std::size_t end) {
        nssize found = 0;
        for (nssize b = begin; b < end; ++b)
            for (NsVoxel* v = table->buckets[b]; v; v = v->next) {
                // Voxels inside the model cannot start a spine. In a stack neither can those of
                // the first and last slice, where the neighbours on one side do not exist; an
                // image of a single slice is exempt, or it would have no maxima at all.
                if (!(v->flags & NS_SPINE_VOXEL_INSIDE) &&
                    !(s->length > 1 && (v->position.z == 0 || v->position.z == s->length - 1))) {
                    v->flags |= NS_SPINE_VOXEL_MAXIMUM;
                    const nsfloat dts = ns_spine_voxel(v)->dts;
                    NsVoxel* near[26];
                    ns_voxel_table_neighbours(table, v, s->neighbours26, 26, near);
                    for (nssize k = 0; k < 26; ++k) {
                        const NsVoxel* n = near[k];
                        // Only a strictly greater neighbour rules a voxel out, so a plateau of
                        // equal distances yields several maxima. The extra ones do little harm:
                        // once the first has become a spine, ns_spines_create_events passes over
                        // those that the spine owns.
                        if (n && ns_spine_voxel(n)->dts > dts) {
                            v->flags &= ~nsuint16(NS_SPINE_VOXEL_MAXIMUM | NS_SPINE_VOXEL_INSIDE);
                            break;
                        }
                    }
                }
                // Then no maximum near a tip.
                if ((v->flags & NS_SPINE_VOXEL_MAXIMUM) && (v->flags & NS_SPINE_VOXEL_NEAR_TIP))
                    v->flags &= ~nsuint16(NS_SPINE_VOXEL_MAXIMUM);
                if (v->flags & NS_SPINE_VOXEL_MAXIMUM)
                    ++found;
            }
        count += found;
    });
    // ns_spines_create_events announces this number as its count of progress steps.
    s->num_maxima = count.load();
    ns_println("# of maxima = %llu", static_cast<unsigned long long>(s->num_maxima));
    ns_println("%s", "");
    ns_progress_end(s->progress);
}

nserror ns_spines_sort_maxima(NsSpines* s)
{
    ns_progress_set_title(s->progress, "Sorting maxima...");
    const NsVoxelTable* table = &s->voxel_table;
    const nsdouble st = s->stretch_factor;
    // The maxima in the table's order, their weights measured side by side.
    std::vector<NsSpineMaximum> maxima;
    try {
        for (nssize b = 0; b < table->num_buckets; ++b)
            for (NsVoxel* v = table->buckets[b]; v; v = v->next)
                if (v->flags & NS_SPINE_VOXEL_MAXIMUM)
                    maxima.push_back({v, 0});
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    // Any worker may report here. If several fail, one of their errors survives, which is enough
    // because the whole stage is given up.
    std::atomic<nserror> failed{NS_NO_ERROR};
    kv::dispatch::parallelFor(maxima.size(), [&](nssize i) {
        NsSpineMaximum& m = maxima[i];
        const NsPoint3f P = pointOf(s, m.voxel);
        Nearest n;
        if (nserror error = nearestEdge(s, P, &n); ns_is_error(error)) {
            failed = error;
            return;
        }
        nsdouble theta = 0;
        if (n.found) {
            const NsVector3f d = sub(P, NsPoint3f{n.point.x, n.point.y, n.point.z});
            // The z axis is the reference because the stretch factor describes the image's
            // elongation along it. Theta is the angle between this axis and the line from the
            // nearest model point to the maximum.
            const NsVector3f z{0, 0, 1};
            theta = std::clamp<nsdouble>(ns_vector3f_angle(&d, &z), 0.0, M_PI);
            // Clamping does not remove a NaN, which can arise when the maximum coincides with the
            // nearest model point, so it is replaced separately. Without that the weight would be
            // NaN and the order of the sort undefined.
            if (std::isnan(theta))
                theta = 0;
        }
        // The weight runs from the stretch factor for a line along z to 1 for a line in the image
        // plane. With stretch factor 3 that is 3 at 0 degrees, sqrt(4.5 + 0.5), about 2.24, at 45
        // degrees, and 1 at 90 degrees.
        m.weight = std::sqrt(st * st * std::cos(theta) * std::cos(theta) + std::sin(theta) * std::sin(theta));
    });
    if (ns_is_error(failed.load()))
        return failed.load();
    // The list holds its entries by pointer, so each maximum gets a heap copy that outlives the
    // vector. A copy that cannot be pushed is still owned here and freed.
    for (const NsSpineMaximum& m : maxima) {
        auto* copy = static_cast<NsSpineMaximum*>(std::malloc(sizeof(NsSpineMaximum)));
        if (!copy)
            return ns_error_nomem();
        *copy = m;
        if (nserror error = ns_list_push_back(&s->maxima, copy); ns_is_error(error)) {
            std::free(copy);
            return error;
        }
    }
    // Greatest weighted distance first. ns_spines_create_events gives a voxel to the first spine
    // that reaches it, so this order lets the maximum farthest out claim its voxels before the
    // lower ones on the same spine are tried.
    ns_list_sort(&s->maxima, [](nsconstpointer a, nsconstpointer b) -> nsboolean {
        const auto* x = static_cast<const NsSpineMaximum*>(a);
        const auto* y = static_cast<const NsSpineMaximum*>(b);
        return ns_spine_voxel(x->voxel)->dts * x->weight > ns_spine_voxel(y->voxel)->dts * y->weight;
    });
    ns_println("# of maxima = %llu", static_cast<unsigned long long>(ns_list_size(&s->maxima)));
    return NS_NO_ERROR;
}

// ---- Events and layers ----------------------------------------------------------------------

void ns_spines_detach_clump_voxels(NsList* clumps)
{
    // The voxels stay in the table after the clumps are gone, so their back pointers have to be
    // cleared while the clump lists still exist. The driver empties the clump list right after
    // this call.
    for (nslistiter c = ns_list_begin(clumps); c != ns_list_end(clumps); c = ns_list_iter_next(c)) {
        auto* clump = static_cast<NsSpineClump*>(ns_list_iter_get_object(c));
        for (nslistiter v = ns_list_begin(&clump->voxels); v != ns_list_end(&clump->voxels); v = ns_list_iter_next(v))
            ns_spine_voxel(voxelAt(v))->clump = nullptr;
    }
}

nserror ns_spines_open_profile_files(NsSpines* s)
{
    // Commits and frees a set left open earlier; assigning a new one over it would lose it.
    ns_spines_close_profile_files(s);
    auto* files = new (std::nothrow) ProfileFiles();
    if (!files)
        return ns_error_nomem();
    // Beside the configuration file, never in the process's working directory.
    std::string folder = s->config_file ? s->config_file : "";
    const nssize slash = folder.rfind('/');
    // "/data/ns.cfg" gives the folder "/data", a bare "ns.cfg" gives ".", and "/ns.cfg" gives an
    // empty folder, which still works because the slash is added again below.
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    nserror error = NS_NO_ERROR;
    for (int i = 0; i < 5; ++i) {
        files->path[i] = folder + "/" + kProfileNames[i];
        error = ns_file_replace_begin(&files->file[i], files->path[i].c_str());
        // Each file's own outcome is kept, so one that cannot be opened is skipped in the printing
        // while the others are still written.
        files->open[i] = !ns_is_error(error);
    }
    s->profile_files = files;
    return error;
}

// With no files open this does nothing, so it can be called again without harm. The pointer is
// cleared at the end for that reason.
void ns_spines_close_profile_files(NsSpines* s)
{
    auto* files = static_cast<ProfileFiles*>(s->profile_files);
    if (!files)
        return;
    for (int i = 0; i < 5; ++i)
        if (files->open[i])
            ns_file_replace_commit(&files->file[i], files->path[i].c_str());
    delete files;
    s->profile_files = nullptr;
}

// Handles the maxima one after the other, from the sorted list. For each it grows layers of
// falling DTS, measures them, turns them into a profile and lets the profile decide; only then is
// a spine made. The voxels a spine takes are closed to later maxima, so the result depends on the
// order of the list and the loop cannot simply be run in parallel.
nserror ns_spines_create_events(NsSpines* s)
{
    ns_progress_set_title(s->progress, "Creating spine events...");
    ns_progress_num_iters(s->progress, s->num_maxima);
    ns_progress_begin(s->progress);
    const NsSettings* settings = s->settings;
    const NsVoxelInfo* info = s->voxel_info;
    const NsSpinesRatios& ratios = *ns_spines_ratios();
    const nsfloat minSize = std::min({info->size.x, info->size.y, info->size.z});
    const nsfloat maxSize = std::max({info->size.x, info->size.y, info->size.z});
    NsList layers, current, next;
    ns_list_construct(&layers, ns_spine_layer_delete);
    ns_list_construct(&current, _ns_voxel_clear_queued);
    ns_list_construct(&next, _ns_voxel_clear_queued);
    // The returns from here on go through this, so the three lists are emptied on the error paths
    // as well and the working marks of their voxels do not depend on which exit was taken.
    auto finish = [&](nserror e) {
        ns_list_destruct(&layers);
        ns_list_destruct(&current);
        ns_list_destruct(&next);
        return e;
    };
    auto push = [](NsList* list, NsVoxel* v) { return ns_list_push_back(list, v); };
    for (nslistiter mi = ns_list_begin(&s->maxima); mi != ns_list_end(&s->maxima); mi = ns_list_iter_next(mi)) {
        const auto* M = static_cast<const NsSpineMaximum*>(ns_list_iter_get_object(mi));
        NsVoxel* mv = M->voxel;
        NsSpineVoxel* msv = ns_spine_voxel(mv);
        const nsdouble w = M->weight;
        // Compares the weighted distance, so a maximum above the dendrite is cut off sooner than
        // one beside it. With a limit of 3 and a DTS of 1.2 the weight 3 gives 3.6 and the maximum
        // is skipped, while the weight 1 keeps it. Written with a negation, the test also skips a
        // weight that is NaN.
        if (!(nsdouble(settings->spine.max_voxel_distance) >= nsdouble(msv->dts) * w)) {
            ns_progress_next_iter(s->progress);
            continue;
        }
        if (ns_progress_cancelled(s->progress))
            return finish(NS_NO_ERROR);
        // A voxel that already belongs to a spine starts no second one, and neither does a voxel
        // of clump 0.
        if (msv->owner || msv->clump_id == 0) {
            ns_progress_next_iter(s->progress);
            continue;
        }
        // The DTS of the starting voxel is the zero level of the event: the height of a layer is
        // how far its lowest DTS lies below this.
        const nsfloat D = msv->dts;
        // compact stays true while the layers so far are not too tall for their spread. touched
        // records that a neighbour of clump 0 has been met. border records that the front has
        // reached the edge of the image in x or y.
        bool compact = true, touched = false, border = false;
        NsSpineLayer* L;
        if (ns_is_error(newLayer(&layers, &L)))
            return finish(ns_error_nomem());
        // Two marks with different jobs: QUEUED keeps a voxel from entering the fronts twice,
        // IN_LAYER keeps it from being taken by a second layer of the same event. The starting
        // voxel needs both, as it is the first front and the first member.
        mv->flags |= NS_SPINE_VOXEL_QUEUED;
        if (ns_is_error(push(&current, mv)))
            return finish(ns_error_nomem());
        mv->flags |= NS_SPINE_VOXEL_IN_LAYER;
        if (ns_is_error(push(&L->voxels, mv)))
            return finish(ns_error_nomem());
        widen(L, pointOf(s, mv));
        // Each round collects the admitted neighbours of the front in next. If there are some,
        // they join the layer and the front goes on from them. If there are none, the layer is
        // complete, and a new one starts with the finished layer's voxels as its front. The growth
        // ends when a layer spreads too far or touches the border, or when a new layer finds
        // nothing.
        for (bool growing = true; growing;) {
            for (nslistiter ui = ns_list_begin(&current); ui != ns_list_end(&current); ui = ns_list_iter_next(ui)) {
                const NsVoxel* u = voxelAt(ui);
                const NsSpineVoxel* usv = ns_spine_voxel(u);
                NsVoxel* near[26];
                ns_voxel_table_neighbours(&s->voxel_table, u, s->neighbours26, 26, near);
                for (nssize k = 0; k < 26; ++k) {
                    const NsVoxelOffset& o = s->neighbours26[k];
                    const nsint nx = u->position.x + o.dx, ny = u->position.y + o.dy;
                    // Only x and y count as a border here; the first and last slice do not end the
                    // growth.
                    if (nx < 0 || ny < 0 || nx >= s->width || ny >= s->height)
                        border = true;
                    NsVoxel* n = near[k];
                    if (!n)
                        continue;
                    NsSpineVoxel* nsv = ns_spine_voxel(n);
                    // The state from before this neighbour is used in the test below, so a voxel
                    // of clump 0 opens the way to foreign clumps for the neighbours after it and
                    // not for itself.
                    const bool touchedBefore = touched;
                    if (nsv->clump_id == 0)
                        touched = true;
                    // Passes over voxels already taken or waiting, those below the floor of this
                    // layer, which are left for a later one, and those owned by an earlier spine.
                    if (n->flags & (NS_SPINE_VOXEL_IN_LAYER | NS_SPINE_VOXEL_QUEUED) || !(nsv->dts >= L->min_dts) || nsv->owner)
                        continue;
                    // Growth may enter clump 0 and stay in its own clump. Another clump is entered
                    // while the spine is still compact and has touched clump 0, or when that clump
                    // lists the current one among its mergers. Without these limits the layers
                    // would run over into a neighbouring spine.
                    bool take = nsv->clump_id == 0 || nsv->clump_id == usv->clump_id || (compact && touchedBefore);
                    if (!take && nsv->clump && usv->clump)
                        for (nslistiter c = ns_list_begin(&nsv->clump->mergers); c != ns_list_end(&nsv->clump->mergers);
                             c = ns_list_iter_next(c))
                            if (ns_list_iter_get_object(c) == usv->clump) {
                                take = true;
                                break;
                            }
                    if (!take)
                        continue;
                    n->flags |= NS_SPINE_VOXEL_QUEUED;
                    if (ns_is_error(push(&next, n)))
                        return finish(ns_error_nomem());
                }
            }
            ns_list_clear(&current);
            if (ns_list_is_empty(&next)) {
                // A new layer that found no voxel stays in the list, empty. It is the sign that
                // the growth ran out before it reached the dendrite, and the measures and the
                // choice of the base below expect to find it there.
                if (ns_list_is_empty(&L->voxels))
                    break;
                // Compares the depth fallen so far with the spread of the finished layer. With a
                // start at 2.0, a floor of 1.0 and a spread of 0.5 the quotient is 2, within the
                // limit of 3 for an invalid_ratio of 1.5. Once false it is not computed again, so
                // a long thin shape does not become compact later.
                if (compact)
                    compact = (D - L->min_dts) / spread(s, L) <= 2 * ratios.invalid_ratio;
                NsSpineLayer* previous = L;
                if (ns_is_error(newLayer(&layers, &L)))
                    return finish(ns_error_nomem());
                // The finished layer's voxels form the new front, but they keep IN_LAYER and so
                // are not added a second time. What they reach is what lay below the old floor.
                for (nslistiter it = ns_list_begin(&previous->voxels); it != ns_list_end(&previous->voxels); it = ns_list_iter_next(it)) {
                    voxelAt(it)->flags |= NS_SPINE_VOXEL_QUEUED;
                    if (ns_is_error(push(&current, voxelAt(it))))
                        return finish(ns_error_nomem());
                }
                continue;
            }
            // The first round fixes the floor of the layer: the lowest DTS found, less a twentieth
            // of the smallest voxel edge. With an edge of 0.1 and a lowest value of 1.500 the
            // floor is 1.495, so voxels at nearly the same distance still count as the same layer
            // in the following rounds.
            if (L->min_dts == -kFloatMax) {
                nsfloat least = kFloatMax;
                for (nslistiter it = ns_list_begin(&next); it != ns_list_end(&next); it = ns_list_iter_next(it))
                    least = std::min(least, ns_spine_voxel(voxelAt(it))->dts);
                L->min_dts = least - minSize / 20;
            }
            for (nslistiter it = ns_list_begin(&next); it != ns_list_end(&next); it = ns_list_iter_next(it)) {
                NsVoxel* v = voxelAt(it);
                v->flags |= NS_SPINE_VOXEL_IN_LAYER;
                if (ns_is_error(push(&L->voxels, v)))
                    return finish(ns_error_nomem());
                widen(L, pointOf(s, v));
            }
            ns_list_append_list(&current, &next);
            // A layer wider than the limit has spread out along the dendrite, so the growth stops
            // there. The border flag ends it as well, because a shape cut by the image edge cannot
            // be measured further.
            if (spread(s, L) > settings->spine.max_layer_spread || border) {
                ns_list_clear(&current);
                growing = false;
            } else
                border = false;
        }

        // Measures of the layers.
        const nssize n = ns_list_size(&layers);
        std::vector<NsSpineLayer*> ls;
        for (nslistiter it = ns_list_begin(&layers); it != ns_list_end(&layers); it = ns_list_iter_next(it))
            ls.push_back(layerAt(it));
        for (NsSpineLayer* l : ls) {
            if (!ns_list_is_empty(&l->voxels)) {
                nsfloat least = kFloatMax;
                for (nslistiter it = ns_list_begin(&l->voxels); it != ns_list_end(&l->voxels); it = ns_list_iter_next(it))
                    least = std::min(least, ns_spine_voxel(voxelAt(it))->dts);
                // Replaces the floor used for growing, which included the slack, by the lowest DTS
                // the layer really holds. From here on min_dts and height describe its voxels.
                l->min_dts = least;
                l->height = D - least;
                l->width = spread(s, l);
                l->valid = 1;
            } else {
                // An empty layer gets a tenth of a voxel as width and diameter, small but above 0
                // for the ratios computed later, and a height that puts it at the model surface,
                // where the DTS is 0.
                l->width = l->diameter = info->size.x / 10;
                l->height = D;
                l->valid = 0;
            }
        }
        // The last layer was cut off while growing, so its measured width means nothing. The
        // largest float takes its place and makes it stand out in the profile; its diameter
        // becomes the same just below, because the layer is no longer valid.
        if (n > 0 && (ls.back()->width >= settings->spine.max_layer_spread || border)) {
            ls.back()->width = kFloatMax;
            ls.back()->valid = 0;
        }
        for (NsSpineLayer* l : ls) {
            if (!l->valid) {
                l->diameter = nsfloat(l->width);
                continue;
            }
            l->centroid = weightedCentroid(s, &l->voxels, nullptr, 0);
            nsfloat T, C;
            ns_spines_threshold_at(s, &l->centroid, &T, &C);
            const nsfloat local = localThreshold(s, T, C);
            nsfloat r = 0;
            // Without a positive local threshold a burst has no brightness to stop at, so it is
            // left out and the radius stays 0.
            if (local > 0) {
                ns_rayburst_set_threshold(&s->rayburst_layer, local);
                ns_rayburst(&s->rayburst_layer, &l->centroid);
                r = ns_rayburst_radius(&s->rayburst_layer);
                if (s->save_layers) {
                    nsfloat radius;
                    ns_rayburst_radius_info(&s->rayburst_layer, &l->radius_mid, &l->radius_a, &l->radius_b, &radius);
                    l->radius_a.z -= info->size.z / 10;
                    l->radius_b.z -= info->size.z / 10;
                    l->radius_mid.z -= info->size.z / 10;
                }
            }
            // Keeps the diameter at a tenth of a voxel or more, so a failed or omitted burst still
            // leaves a value above 0 to divide by.
            l->diameter = std::max(2 * r, info->size.x / 10);
        }
        nsdouble cumCount = 0, cumWidth = 0;
        for (NsSpineLayer* l : ls) {
            const nsdouble count = nsdouble(ns_list_size(&l->voxels));
            cumCount += count;
            cumWidth += l->width;
            // The layer's count relative to the mean count up to and including it. Counts of 2, 4
            // and 12 give for the third layer 3 * 12 / 18 = 2, twice the mean so far. The width
            // below is treated the same way, and a jump in either shows where the spine opens into
            // the dendrite.
            l->count_fraction = cumCount > 0 ? (l->index + 1) * count / cumCount : 0;
            l->width_fraction = cumWidth > 0 ? (l->index + 1) * l->width / cumWidth : 0;
        }

        // The profile, the head and neck, the type.
        std::vector<NsSpineProfileEntry> profile;
        for (nslistiter it = ns_list_begin(&layers); it != ns_list_end(&layers); it = ns_list_iter_next(it)) {
            const NsSpineLayer* l = layerAt(it);
            // The height enters the profile multiplied by the weight of the maximum, which
            // corrects it for the elongation along z. The last field is the layer's place in the
            // list, so it is valid only until the layers are removed.
            profile.push_back({nsdouble(l->height) * w, l->width, nsdouble(l->diameter), l->count_fraction,
                               l->width_fraction, ns_list_size(&l->voxels), it});
        }
        NsSpineShape shape;
        ns_spine_calc_head_neck(profile.data(), profile.size(), &shape);
        // Type 0 means that the profile shows no spine; the rest of the event is then skipped and
        // its voxels stay free for later maxima.
        bool makeSpine = shape.shape_type != 0;
        NsPoint3f headCenter{}, neckCenter{};
        bool hasHead = false, hasNeckCenter = false;
        NsSpineLayer* B = nullptr;
        if (makeSpine) {
            // Without a classifier the ratios decide the type, and they may also change has_neck.
            // With one current, the type from the profile is provisional, as the driver classifies
            // the spines after all stages.
            if (!ns_spines_classifier_get_current())
                shape.shape_type = ns_spines_type_by_ratios(shape.head_diameter, shape.neck_diameter, shape.length_ratio,
                                                            &shape.has_neck);
            if (s->do_file && s->profile_files) {
                auto* files = static_cast<ProfileFiles*>(s->profile_files);
                // Type numbers without a file of their own are written to the file for other
                // shapes.
                const nsint t = shape.shape_type >= 0 && shape.shape_type < 5 ? shape.shape_type : NS_SPINE_OTHER;
                if (files->open[t]) {
                    // One line per spine with the diameters from the outermost layer towards the
                    // dendrite. A diameter at the largest float is printed as 100 voxel edges, so
                    // 30 for an edge of 0.3.
                    for (const NsSpineLayer* l : ls)
                        ns_file_print(&files->file[t].file, "%f ",
                                      l->diameter >= kFloatMax ? 100.0 * maxSize : double(l->diameter));
                    ns_file_print(&files->file[t].file, "\n");
                }
            }
            // The count serves as the index of the last layer that belongs to the shape, so k + 1
            // layers remain when the rest is removed. Head and neck are used only if they lie
            // within that range.
            const nssize k = nssize(shape.shape_layer_count);
            if (nssize(shape.head_layer) <= k && !ns_list_is_empty(&ls[shape.head_layer]->voxels)) {
                headCenter = ls[shape.head_layer]->centroid;
                hasHead = true;
            }
            if (shape.has_neck && nssize(shape.neck_layer) <= k) {
                const NsSpineLayer* neck = ls[shape.neck_layer];
                if (!ns_list_is_empty(&neck->voxels)) {
                    neckCenter = neck->centroid;
                    hasNeckCenter = true;
                } else if (shape.neck_layer > 0 && !ns_list_is_empty(&ls[shape.neck_layer - 1]->voxels)) {
                    // The neck layer is empty, so its centre is estimated from the layer before it
                    // by moving from that centroid towards the dendrite. With a surface distance
                    // of 1.0 and a lowest DTS of 0.8 the step is 1.0 - 0.4 = 0.6, which ends about
                    // 0.4 above the surface, half of that layer's lowest DTS.
                    const NsSpineLayer* prev = ls[shape.neck_layer - 1];
                    NsPoint3f A;
                    nsfloat sd;
                    if (ns_spines_nearest_axis_point(s, &prev->centroid, &A, &sd)) {
                        const NsVector3f u = unit(sub(A, prev->centroid));
                        const nsfloat f = sd - prev->min_dts / 2;
                        neckCenter = NsPoint3f{prev->centroid.x + u.x * f, prev->centroid.y + u.y * f, prev->centroid.z + u.z * f};
                        hasNeckCenter = true;
                    }
                }
            }
            // Removing layers from the list destroys them, so ls is cut to the same length before
            // its last entry is read. Left longer, it would hold pointers to freed layers.
            if (k + 1 != n && s->remove_base_layers) {
                while (ns_list_size(&layers) > k + 1)
                    ns_list_pop_back(&layers);
                ls.resize(k + 1);
            }
            // B is the layer nearest the dendrite and Q the one above it. With a single layer both
            // are the same.
            B = ls.back();
            NsSpineLayer* Q = ls.size() > 1 ? ls[ls.size() - 2] : B;
            NsPoint3f A;
            nsfloat sd;
            if (ns_spines_nearest_axis_point(s, &Q->centroid, &A, &sd)) {
                const NsVector3f toQ = sub(Q->centroid, A);
                // Cuts the base to a cone of 45 degrees that opens from the dendrite point A
                // towards the centroid of Q. With Q straight above A, a voxel at (0.5, 0, 1) is 27
                // degrees off and stays, one at (1, 0, 0.5) is 63 degrees off and goes. This drops
                // voxels that spread sideways along the dendrite. Erasing returns the next place
                // in the list, so the iterator advances in just one of the two branches.
                for (nslistiter it = ns_list_begin(&B->voxels); it != ns_list_end(&B->voxels);) {
                    NsVoxel* v = voxelAt(it);
                    const NsVector3f toV = sub(pointOf(s, v), A);
                    if (ns_vector3f_angle(&toV, &toQ) * 57.29577951308232 > 45.0) {
                        v->flags |= NS_SPINE_VOXEL_OUTSIDE_CONE;
                        it = ns_list_erase(&B->voxels, it);
                    } else
                        it = ns_list_iter_next(it);
                }
            }
            nssize count = 0;
            for (const NsSpineLayer* l : ls)
                count += ns_list_size(&l->voxels);
            // An empty base layer means that the spine does not reach the dendrite, and a detached
            // spine has its own minimum size. The base is judged after the cone cut, so a spine
            // can become detached through it.
            const nssize needed = ns_list_is_empty(&B->voxels) ? settings->spines.min_detached_voxels
                                                                 : settings->spines.min_attached_voxels;
            makeSpine = count >= needed;
        }
        if (makeSpine) {
            NsModel* model = s->model;
            NsSpine* spine;
            if (ns_is_error(ns_spine_new(&spine)))
                return finish(ns_error_nomem());
            // From the push until the unlock the spine is in the list but incomplete. Drawing
            // happens under the same lock, so it cannot see the spine half filled.
            ns_model_lock(model);
            if (ns_is_error(ns_list_push_back(&s->list, spine))) {
                ns_model_unlock(model);
                // The list did not take the spine, so it is deleted here, after the lock has been
                // released.
                ns_spine_delete(spine);
                return finish(ns_error_nomem());
            }
            // The spine remembers its own place in the list. That is the last entry as long as the
            // lock is held and nothing else is pushed.
            spine->node = ns_list_rev_begin(&s->list);
            spine->type = shape.shape_type;
            spine->max_voxel = mv;
            spine->dts_scale = w;
            spine->is_auto = 1;
            spine->id = s->next_id++;
            nserror error = NS_NO_ERROR;
            for (const NsSpineLayer* l : ls)
                for (nslistiter it = ns_list_begin(&l->voxels); it != ns_list_end(&l->voxels); it = ns_list_iter_next(it)) {
                    NsVoxel* v = voxelAt(it);
                    NsSpineVoxel* sv = ns_spine_voxel(v);
                    // A voxel goes to its first owner. After a failed push the loops run on
                    // without effect, so the lock is released in one place further down and the
                    // error is returned from there.
                    if (sv->owner || ns_is_error(error))
                        continue;
                    if (ns_is_error(error = ns_list_push_back(&spine->voxels, v)))
                        continue;
                    // Set after the push succeeded, so an owned voxel is always in its spine's
                    // list. The voxel test of the surface burst and the waves in findAxis look at
                    // the owner alone.
                    sv->owner = spine;
                    const NsPoint3f p = pointOf(s, v);
                    spine->extent_min = NsPoint3f{std::min(spine->extent_min.x, p.x), std::min(spine->extent_min.y, p.y),
                                                  std::min(spine->extent_min.z, p.z)};
                    spine->extent_max = NsPoint3f{std::max(spine->extent_max.x, p.x), std::max(spine->extent_max.y, p.y),
                                                  std::max(spine->extent_max.z, p.z)};
                }
            spine->is_attached = !ns_list_is_empty(&B->voxels);
            spine->base_dts = B->min_dts;
            // If the last layer is empty the one above it serves as the base. The base voxels get
            // distance 0 and the BASE mark: the first wave in findAxis starts from the distance,
            // the second resets the distances and starts from the mark.
            const NsSpineLayer* base = !ns_list_is_empty(&B->voxels) || ls.size() < 2 ? B : ls[ls.size() - 2];
            for (nslistiter it = ns_list_begin(&base->voxels); it != ns_list_end(&base->voxels); it = ns_list_iter_next(it)) {
                ns_spine_voxel(voxelAt(it))->base_distance = 0;
                voxelAt(it)->flags |= NS_SPINE_VOXEL_BASE;
            }
            spine->shape_type = shape.shape_type;
            spine->shape_layer_count = shape.shape_layer_count;
            spine->has_neck = shape.has_neck;
            spine->head_diameter = shape.head_diameter;
            spine->head_layer = shape.head_layer;
            spine->neck_diameter = shape.neck_diameter;
            spine->neck_layer = shape.neck_layer;
            spine->length_ratio = shape.length_ratio;
            spine->length = shape.length;
            spine->width = shape.width;
            spine->head_center = headCenter;
            spine->has_head_center = hasHead;
            spine->neck_center = neckCenter;
            spine->has_neck_center = hasNeckCenter;
            // Centre and volume are first estimates, there for drawing during the analysis.
            // ns_spines_analyze_shapes replaces the centre with a weighted centroid, and surfaceOf
            // replaces the volume with that of the burst.
            spine->center = pointOf(s, mv);
            spine->rayburst_volume = nsdouble(ns_list_size(&spine->voxels)) * info->volume;
            if (s->save_layers && !ns_is_error(error))
                for (const NsSpineLayer* l : ls) {
                    auto* copy = new (std::nothrow) NsSpineLayer(*l);
                    if (!copy) {
                        error = ns_error_nomem();
                        break;
                    }
                    // The plain copy shares its list heads and its values pointer with the
                    // original, which is destroyed when the layers are cleared. Both lists are
                    // therefore made new, and empty, and the values get their own memory, so
                    // neither layer frees what the other holds.
                    ns_list_construct(&copy->voxels, nullptr);
                    ns_list_construct(&copy->second, nullptr);
                    copy->values = nullptr;
                    if (l->num_values) {
                        copy->values = static_cast<nsfloat*>(std::malloc(l->num_values * sizeof(nsfloat)));
                        // If there is no memory for the values the copy is kept without them; the
                        // count is set to 0 so that nobody reads through the null pointer.
                        if (copy->values)
                            std::memcpy(copy->values, l->values, l->num_values * sizeof(nsfloat));
                        else
                            copy->num_values = 0;
                    }
                    // The corners are voxel centres, so the box is widened by one voxel. As its
                    // origin holds the greatest y and z, the origin moves up along with the size
                    // in these two directions, while in x the width alone grows. One voxel of size
                    // 0.1 at 1.0 covers 1.0 to 1.1 on each of the axes.
                    const NsPoint3d least{l->least.x, l->least.y, l->least.z}, greatest{l->greatest.x, l->greatest.y, l->greatest.z};
                    ns_model_aabbox_from_corners(&least, &greatest, &copy->box);
                    copy->box.width += info->size.x;
                    copy->box.origin.y += info->size.y;
                    copy->box.height += info->size.y;
                    copy->box.origin.z += info->size.z;
                    copy->box.length += info->size.z;
                    if (ns_is_error(ns_list_push_back(&spine->layers, copy))) {
                        ns_spine_layer_delete(copy);
                        error = ns_error_nomem();
                        break;
                    }
                }
            // Released before the render callback is called, because drawing takes the model's
            // lock itself.
            ns_model_unlock(model);
            if (ns_is_error(error))
                return finish(error);
            if (s->active_render && s->render_func)
                s->render_func();
        }
        // The lists are used again for the next maximum. Clearing them also destroys this event's
        // layers, so the spine may keep nothing but voxels and its own layer copies.
        ns_list_clear(&layers);
        ns_list_clear(&current);
        ns_list_clear(&next);
        ns_progress_next_iter(s->progress);
    }
    ns_progress_end(s->progress);
    return finish(NS_NO_ERROR);
}

// ---- Shapes, surfaces, axes, attachments --------------------------------------------------------

void ns_spines_analyze_shapes(NsSpines* s)
{
    ns_progress_set_title(s->progress, "Analyzing spine shapes...");
    ns_progress_begin(s->progress);
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
        if (ns_progress_cancelled(s->progress))
            return;
        NsSpine* spine = ns_spine(it);
        if (spineAnalyzed(spine) || ns_list_is_empty(&spine->voxels))
            continue;
        // Of several voxels with the same distance the first in the list is kept.
        NsVoxel* lo = nullptr;
        NsVoxel* hi = nullptr;
        for (nslistiter v = ns_list_begin(&spine->voxels); v != ns_list_end(&spine->voxels); v = ns_list_iter_next(v)) {
            NsVoxel* x = voxelAt(v);
            if (!lo || ns_spine_voxel(x)->dts < ns_spine_voxel(lo)->dts)
                lo = x;
            if (!hi || ns_spine_voxel(x)->dts > ns_spine_voxel(hi)->dts)
                hi = x;
        }
        spine->min_dts = ns_spine_voxel(lo)->dts;
        spine->min_dts_voxel = lo;
        spine->max_dts_voxel = hi;
        // Kept apart from max_dts and from the point and voxel above. findAxis later moves those
        // two to the tip of the axis, while this value stays the greatest distance to the surface.
        spine->max_dts_raw = ns_spine_voxel(hi)->dts;
        spine->max_dts_point = pointOf(s, hi);
        spine->min_dts_point = pointOf(s, lo);
        // The level one fifth of the way up the spine's range of distances. With distances from
        // 0.2 to 1.2 it is 0.4: the voxels at or above it give the centre, those at or below it
        // the base, and a voxel exactly on it counts for both. A spine of one voxel therefore gets
        // the same point for both.
        const nsfloat f = spine->min_dts + 0.2f * (spine->max_dts_raw - spine->min_dts);
        spine->center = weightedCentroid(s, &spine->voxels, [](const NsVoxel* v, nsfloat f) { return ns_spine_voxel(v)->dts >= f; }, f);
        spine->base = weightedCentroid(s, &spine->voxels, [](const NsVoxel* v, nsfloat f) { return ns_spine_voxel(v)->dts <= f; }, f);
        spine->mesh_center = spine->center;
        // The range is scaled by the weight of the maximum, and its upper half is then divided by
        // the stretch factor. With weight 1, distances 0.2 to 1.2 and stretch 2 this gives 0.2 +
        // 0.5 + 0.25 = 0.95; with stretch 1 it is simply the scaled maximum.
        const nsdouble w = spine->dts_scale, u0 = w * spine->min_dts, u1 = w * spine->max_dts_raw, v = (u1 - u0) / 2;
        spine->max_dts = nsfloat(u0 + v + v / s->stretch_factor);
    }
    ns_progress_end(s->progress);
}

namespace {

// One spine's surface: a burst of rays from its centre, its volume and area,
// and the part of the surface attached to the dendrite. rb is the caller's
// own copy of the surface burst and ends room for its rays' ends: spines are
// measured side by side.
nserror surfaceOf(NsSpines* s, NsSpine* spine, NsRayburst* rb, std::vector<NsPoint3f>& ends)
{
    const nsint kernel = rb->kernel_type;
    const nssize n = rb->num_rays;
    const NsVoxelInfo* info = s->voxel_info;
    const nsfloat maxSize = std::max({info->size.x, info->size.y, info->size.z});
    spine->rayburst_volume = spine->surface_area = 0;
    spine->z_scale = s->stretch_factor;
    // This and the user data must be in place before the burst runs, since
    // _ns_spines_rayburst_voxel_test reaches the voxel table and the owner through them.
    spine->spines = s;
    ns_rayburst_set_user_data(rb, spine);
    nsfloat T, C;
    ns_spines_threshold_at(s, &spine->center, &T, &C);
    const nsfloat threshold = localThreshold(s, T, C);
    ns_rayburst_set_threshold(rb, threshold);
    // Kept as a whole number for the comparison with the voxel values in the attachment test
    // below.
    spine->threshold = asUnsigned(threshold);
    ns_rayburst(rb, &spine->mesh_center);
    ns_rayburst_volume_and_surface(rb, s->stretch_factor);
    // Directions and triangles are the kernel's own tables, shared between spines and not freed
    // here. Radii and attachment bits belong to the spine, which is why an earlier set is freed
    // first.
    spine->surface_directions = ns_rayburst_kernel_vectors(kernel);
    spine->surface_direction_count = ns_rayburst_kernel_num_vectors(kernel);
    spine->surface_triangles = ns_rayburst_kernel_triangles(kernel);
    spine->surface_triangle_count = ns_rayburst_kernel_num_triangles(kernel);
    std::free(spine->surface_radii);
    std::free(spine->surface_attached);
    // At least one element is requested, because an allocation of size 0 may return null and would
    // look like a lack of memory.
    spine->surface_radii = static_cast<nsfloat*>(std::malloc((n ? n : 1) * sizeof(nsfloat)));
    // One bit per ray, all clear at the start. Ray i uses bit i % 8 of byte i / 8, so ray 13 is
    // bit 5 of byte 1.
    spine->surface_attached = static_cast<nsuint8*>(std::calloc((n + 7) / 8 + 1, 1));
    if (!spine->surface_radii || !spine->surface_attached)
        return ns_error_nomem();
    ns_rayburst_get_lengths(rb, 0, spine->surface_radii);
    spine->rayburst_volume = ns_rayburst_volume(rb);
    spine->surface_area = ns_rayburst_surface_area(rb);
    spine->attach_sa = 0;
    ns_rayburst_get_end_points(rb, NS_TRUE, ends.data());
    for (nssize i = 0; i < n; ++i) {
        const NsPoint3f& e = ends[i];
        // Ends at or below 0 on some axis are skipped. This also keeps the rounding below correct,
        // as it relies on positive values.
        if (!(e.x > 0 && e.y > 0 && e.z > 0))
            continue;
        const nsint x = nsint(e.x * info->one_over_size.x + 0.5f), y = nsint(e.y * info->one_over_size.y + 0.5f),
                    z = nsint(e.z * info->one_over_size.z + 0.5f);
        // Looks at the six face neighbours of the ray's end. If all lie in the image and are
        // bright enough, the ray did not stop at dark background but where the spine's own voxels
        // end, which is the first sign of a contact with the dendrite.
        bool faces = true;
        for (nssize k = 0; k < 6 && faces; ++k) {
            const NsVoxelOffset& o = s->neighbours6[k];
            faces = insideImage(s, x + o.dx, y + o.dy, z + o.dz) &&
                    intensity(s, x + o.dx, y + o.dy, z + o.dz) >= spine->threshold;
        }
        if (!faces)
            continue;
        const NsPoint3s p{nsint16(x), nsint16(y), nsint16(z)};
        const NsVoxel* v = ns_voxel_table_find(&s->voxel_table, &p);
        // The second sign: the end must lie near the bottom of the spine, not where it touches
        // another structure higher up. With a longest voxel edge of 0.3 the DTS may differ from
        // the spine's lowest by up to 0.6.
        if (v && std::fabs(spine->min_dts - ns_spine_voxel(v)->dts) <= attachScalar * maxSize)
            spine->surface_attached[i / 8] |= nsuint8(1u << (i % 8));
    }
    const NsVector4f* dirs = spine->surface_directions;
    const nsuint16* tri = spine->surface_triangles;
    nsdouble A1 = 0, A2 = 0;
    for (nssize t = 0; dirs && tri && t < spine->surface_triangle_count; ++t) {
        NsPoint3f p[3];
        int attached = 0;
        for (int k = 0; k < 3; ++k) {
            const nsuint16 i = tri[3 * t + k];
            const nsfloat len = spine->surface_radii[i];
            p[k] = NsPoint3f{spine->mesh_center.x + len * dirs[i].x, spine->mesh_center.y + len * dirs[i].y,
                             spine->mesh_center.z + len * dirs[i].z / spine->z_scale};
            attached += (spine->surface_attached[i / 8] >> (i % 8)) & 1;
        }
        const nsfloat area = ns_triangle3f_area(&p[0], &p[1], &p[2]);
        // The true border of the contact runs through triangles that are attached at some corners
        // and not at others. A1 counts them in full and A2 leaves them out, so the mean counts
        // them by half: a triangle of area 2 adds 1 with one or two attached corners and 2 with
        // all three.
        if (attached > 0)
            A1 += area;
        if (attached == 3)
            A2 += area;
    }
    spine->attach_sa = (A1 + A2) / 2;
    spine->non_attach_sa = spine->surface_area - spine->attach_sa;
    spine->voxel_volume = nsdouble(ns_list_size(&spine->voxels)) * info->volume;
    return NS_NO_ERROR;
}

} // namespace

nserror ns_spines_create_surfaces(NsSpines* s)
{
    attachScalar = 2.0f;
    ns_print("\n\nattachment surface area scalar = %f\n", double(attachScalar));
    ns_progress_set_title(s->progress, "Creating spine surfaces...");
    ns_progress_num_iters(s->progress, ns_list_size(&s->list));
    ns_progress_begin(s->progress);
    std::vector<NsSpine*> spines;
    try {
        for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
            spines.push_back(ns_spine(it));
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    // The spines side by side, in one parallel run (the workers would spin
    // between runs), each range with its own copy of the burst; their
    // progress steps after it.
    if (ns_progress_cancelled(s->progress))
        return NS_NO_ERROR;
    // Each spine has its own slot, so the workers write errors without a lock and the loop after
    // the run can read them in list order.
    std::vector<nserror> errors(spines.size(), NS_NO_ERROR);
    kv::dispatch::parallelFor(spines.size(), [&](std::size_t begin, std::size_t end) {
        try {
            // surfaceOf sets the threshold, the user data and the results in the burst itself.
            // With a shared one, a worker would test voxels against another worker's spine.
            NsRayburst rb = s->rayburst_surface;
            std::vector<NsPoint3f> ends(rb.num_rays ? rb.num_rays : 1);
            for (std::size_t i = begin; i < end; ++i)
                if (!spineAnalyzed(spines[i]))
                    errors[i] = surfaceOf(s, spines[i], &rb, ends);
        } catch (const std::bad_alloc&) {
            // Memory ran out somewhere in this range, so the whole range is marked as failed,
            // including spines already measured in it. The stage returns an error in this case, so
            // the difference does not matter.
            for (std::size_t i = begin; i < end; ++i)
                errors[i] = ns_error_nomem();
        }
    });
    for (nssize i = 0; i < spines.size(); ++i) {
        if (ns_is_error(errors[i]))
            return errors[i];
        ns_progress_next_iter(s->progress);
    }
    ns_progress_end(s->progress);
    return NS_NO_ERROR;
}

void ns_spines_calc_bounding_boxes(NsList* list)
{
    for (nsspine it = ns_list_begin(list); it != ns_list_end(list); it = ns_list_iter_next(it)) {
        NsSpine* spine = ns_spine(it);
        if (spineAnalyzed(spine))
            continue;
        const NsPoint3d c{spine->center.x, spine->center.y, spine->center.z};
        // The box depends on the centre alone, not on the size of the spine. It has to follow
        // ns_spines_analyze_shapes, which sets the final centre.
        ns_model_aabbox_around_point(&c, 0.15, &spine->bounds);
    }
}

namespace {

// The axis of one spine: the distances of its voxels to its outside, then
// two waves from its base, the second preferring voxels far from the
// outside; the axis runs from the voxel farthest from the base back along
// the second wave. Writes only the spine and its own voxels, so spines are
// measured side by side.
nserror findAxis(NsSpines* s, NsSpine* spine, std::vector<NsVoxel*>& wave, std::vector<NsVoxel*>& nextWave)
{
    const NsVoxelInfo* info = s->voxel_info;
    const nsfloat smear = ns_settings_residual_smear_value(s->residual_smear_type);
    // The length of a step between two voxels in physical units. With voxels of 0.1 x 0.1 x 0.3
    // and a smear of 3, a step of one voxel in x and one in z is 0.32 long unscaled and 0.14
    // scaled. The scaled form keeps the base waves from avoiding z just because the image is
    // stretched there.
    auto stepOf = [&](const NsVoxel* a, const NsVoxel* b, bool scaled) {
        const nsfloat dx = (b->position.x - a->position.x) * info->size.x, dy = (b->position.y - a->position.y) * info->size.y;
        nsfloat dz = (b->position.z - a->position.z) * info->size.z;
        if (scaled)
            dz /= smear;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };

    // The neighbours of v that are voxels of the spine, null for the others.
    auto ownNeighbours = [&](const NsVoxel* v, NsVoxel** near) {
        ns_voxel_table_neighbours(&s->voxel_table, v, s->neighbours26, 26, near);
        // Keeps the waves inside the spine. It also means that voxels of other spines are looked
        // at for their owner only, which no worker changes during the run, so neighbouring spines
        // can be handled at the same time.
        for (nssize k = 0; k < 26; ++k)
            if (near[k] && ns_spine_voxel(near[k])->owner != spine)
                near[k] = nullptr;
    };
    NsVoxel* near[26];
    auto forVoxels = [&](auto&& f) {
        for (nslistiter vi = ns_list_begin(&spine->voxels); vi != ns_list_end(&spine->voxels); vi = ns_list_iter_next(vi))
            f(voxelAt(vi));
    };
    // 1-2: distances to the spine's outside.
    wave.clear();
    // The marks may be left from an earlier wave, so they are cleared before the first voxel is
    // tested.
    forVoxels([&](NsVoxel* v) { v->flags &= ~nsuint16(NS_SPINE_VOXEL_SETTLED | NS_SPINE_VOXEL_IN_WAVE); });
    forVoxels([&](NsVoxel* v) {
        NsSpineVoxel* sv = ns_spine_voxel(v);
        ns_voxel_table_neighbours(&s->voxel_table, v, s->neighbours26, 26, near);
        for (nssize k = 0; k < 26; ++k) {
            const NsVoxelOffset& o = s->neighbours26[k];
            // A neighbour beyond the image does not count as outside. A spine cut by the image
            // edge thus gets no false surface there.
            if (!insideImage(s, v->position.x + o.dx, v->position.y + o.dy, v->position.z + o.dz))
                continue;
            const NsVoxel* n = near[k];
            // Clump 0 and the voxel's own clump do not count as outside either. What remains is a
            // missing voxel, meaning dark or too far away, or one of another clump; the voxel then
            // lies on the surface, and the shortest such step is its distance.
            if (n && (ns_spine_voxel(n)->clump_id == 0 || ns_spine_voxel(n)->clump_id == sv->clump_id))
                continue;
            const nsfloat d = std::sqrt(nsfloat(o.dx * info->size.x) * (o.dx * info->size.x) +
                                        nsfloat(o.dy * info->size.y) * (o.dy * info->size.y) +
                                        nsfloat(o.dz * info->size.z) * (o.dz * info->size.z));
            if (sv->surface_distance < 0 || d < sv->surface_distance)
                sv->surface_distance = d;
            if (!(v->flags & NS_SPINE_VOXEL_IN_WAVE)) {
                v->flags |= NS_SPINE_VOXEL_IN_WAVE;
                wave.push_back(v);
            }
        }
        if (v->flags & NS_SPINE_VOXEL_IN_WAVE)
            v->flags |= NS_SPINE_VOXEL_SETTLED;
    });
    for (;;) {
        nextWave.clear();
        for (NsVoxel* p : wave) {
            ownNeighbours(p, near);
            for (nssize k = 0; k < 26; ++k) {
                NsVoxel* n = near[k];
                if (!n || (n->flags & NS_SPINE_VOXEL_SETTLED))
                    continue;
                const nsfloat d = ns_spine_voxel(p)->surface_distance + stepOf(p, n, false);
                NsSpineVoxel* nsv = ns_spine_voxel(n);
                if (nsv->surface_distance < 0 || d < nsv->surface_distance)
                    nsv->surface_distance = d;
                if (!(n->flags & NS_SPINE_VOXEL_IN_WAVE)) {
                    n->flags |= NS_SPINE_VOXEL_IN_WAVE;
                    nextWave.push_back(n);
                }
            }
        }
        if (nextWave.empty())
            break;
        // Settled only after the whole round, so each voxel of the old front can still lower the
        // distance of a new one. Marking them earlier would freeze the value of whichever came
        // first.
        for (NsVoxel* n : nextWave)
            n->flags |= NS_SPINE_VOXEL_SETTLED;
        wave.swap(nextWave);
    }
    // 3 and 5: waves from the base with a cost; the medial cost also
    // prefers voxels far from the outside.
    auto baseWaves = [&](bool medial) {
        // Runs twice over the same voxels. The first run uses the base distances left by
        // ns_spines_create_events and the path costs that are still 0; the second has to reset
        // costs, predecessors and distances because the first one filled them.
        wave.clear();
        forVoxels([&](NsVoxel* v) {
            v->flags &= ~nsuint16(NS_SPINE_VOXEL_SETTLED | NS_SPINE_VOXEL_IN_WAVE);
            NsSpineVoxel* sv = ns_spine_voxel(v);
            if (medial) {
                sv->path_cost = 0;
                sv->predecessor = nullptr;
                sv->base_distance = (v->flags & NS_SPINE_VOXEL_BASE) ? 0.0f : -1.0f;
            }
            if (medial ? (v->flags & NS_SPINE_VOXEL_BASE) != 0 : sv->base_distance >= 0) {
                v->flags |= NS_SPINE_VOXEL_SETTLED | NS_SPINE_VOXEL_IN_WAVE;
                wave.push_back(v);
            }
        });
        // Offers a voxel the way through another one and keeps it if it is cheaper. A cost of 0 or
        // less stands for not reached; the starting voxels also have cost 0, but they are settled
        // from the beginning and are not offered a way. The base distance adds up plain lengths,
        // so it stays a length even when the cost has the medial part.
        auto relax = [&](NsVoxel* from, NsVoxel* to) {
            NsSpineVoxel* f = ns_spine_voxel(from);
            NsSpineVoxel* t = ns_spine_voxel(to);
            const nsfloat step = stepOf(from, to, true);
            nsfloat c = f->path_cost + step;
            // Adds a charge for running close to the outside. A step of 0.1 between voxels that
            // are each 0.1 deep costs 0.1 + 0.1 / 0.2 = 0.6, and between voxels each 0.4 deep 0.1
            // + 0.1 / 0.8 = 0.225, so the cheapest way follows the middle of the spine.
            if (medial)
                c += step / (t->surface_distance + f->surface_distance);
            if (t->path_cost <= 0 || t->path_cost > c) {
                t->path_cost = c;
                t->base_distance = f->base_distance + step;
                t->predecessor = from;
            }
        };
        for (;;) {
            nextWave.clear();
            for (NsVoxel* p : wave) {
                ownNeighbours(p, near);
                for (nssize k = 0; k < 26; ++k) {
                    NsVoxel* n = near[k];
                    if (!n || (n->flags & NS_SPINE_VOXEL_SETTLED))
                        continue;
                    relax(p, n);
                    if (!(n->flags & NS_SPINE_VOXEL_IN_WAVE)) {
                        n->flags |= NS_SPINE_VOXEL_IN_WAVE;
                        nextWave.push_back(n);
                    }
                }
            }
            if (nextWave.empty())
                break;
            for (NsVoxel* n : nextWave)
                n->flags |= NS_SPINE_VOXEL_SETTLED;
            // A second pass over the round just settled. A way through a voxel of the same round
            // can be cheaper than the direct step from the old front, and it is seen only now that
            // its neighbours are settled too.
            for (NsVoxel* n : nextWave) {
                ownNeighbours(n, near);
                for (nssize k = 0; k < 26; ++k) {
                    NsVoxel* m = near[k];
                    if (m && (m->flags & NS_SPINE_VOXEL_SETTLED) && m != n)
                        relax(m, n);
                }
            }
            wave.swap(nextWave);
        }
    };
    // The tip is taken from the plain wave, so that it is the voxel farthest from the base by
    // length. It has to be picked before the second run, which resets the distances. The list is
    // not empty here, because ns_spines_find_axes stops at a spine without voxels.
    baseWaves(false);
    NsVoxel* tip = nullptr;
    forVoxels([&](NsVoxel* v) {
        if (!tip || ns_spine_voxel(v)->base_distance > ns_spine_voxel(tip)->base_distance)
            tip = v;
    });
    baseWaves(true);
    // Replaces the point and voxel of greatest DTS from ns_spines_analyze_shapes by the tip of the
    // axis. ns_spines_calc_attachments uses the point in this new sense.
    spine->max_dts_point = pointOf(s, tip);
    spine->max_dts_voxel = tip;
    ns_list_clear(&spine->axis);
    // Limits the walk to about the number of voxels in the spine, so a loop among the predecessors
    // could not run forever. The axis is stored from the tip to the base, and its last point is
    // the one nearest the dendrite.
    nssize guard = 0;
    for (NsVoxel* v = tip; v && guard++ <= ns_list_size(&spine->voxels); v = ns_spine_voxel(v)->predecessor) {
        auto* p = static_cast<NsPoint3f*>(std::malloc(sizeof(NsPoint3f)));
        if (!p)
            return ns_error_nomem();
        *p = pointOf(s, v);
        if (ns_is_error(ns_list_push_back(&spine->axis, p))) {
            std::free(p);
            return ns_error_nomem();
        }
    }
    // Each inner point moves to the mean of itself, counted twice, and its two neighbours; heights
    // of 0, 4 and 0 give 2 in the middle. The ends stay where they are, so tip and base are not
    // pulled inwards. The points are changed in place, so the left neighbour has already been
    // smoothed in the same pass.
    for (nsint pass = 0; pass < s->axis_smoothing && ns_list_size(&spine->axis) > 2; ++pass)
        for (nslistiter a = ns_list_iter_next(ns_list_begin(&spine->axis)); ns_list_iter_next(a) != ns_list_end(&spine->axis);
             a = ns_list_iter_next(a)) {
            auto* p = static_cast<NsPoint3f*>(ns_list_iter_get_object(a));
            const auto* q = static_cast<const NsPoint3f*>(ns_list_iter_get_object(ns_list_iter_prev(a)));
            const auto* r = static_cast<const NsPoint3f*>(ns_list_iter_get_object(ns_list_iter_next(a)));
            *p = NsPoint3f{(2 * p->x + q->x + r->x) / 4, (2 * p->y + q->y + r->y) / 4, (2 * p->z + q->z + r->z) / 4};
        }
    return NS_NO_ERROR;
}

} // namespace

nserror ns_spines_find_axes(NsSpines* s)
{
    ns_progress_set_title(s->progress, "Finding spine axes...");
    ns_progress_num_iters(s->progress, ns_list_size(&s->list));
    ns_progress_begin(s->progress);
    std::vector<NsSpine*> spines;
    try {
        for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
            spines.push_back(ns_spine(it));
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    // A spine without voxels ends the analysis with an error, after the
    // spines before it.
    nssize stop = spines.size();
    // Finds the first new spine without voxels. The run below covers the spines before it, and
    // findAxis can therefore count on at least one voxel.
    for (nssize i = 0; i < spines.size() && stop == spines.size(); ++i)
        if (!spineAnalyzed(spines[i]) && ns_list_is_empty(&spines[i]->voxels))
            stop = i;
    // The spines side by side, in one parallel run (the workers would spin
    // between runs); their progress steps after it.
    if (ns_progress_cancelled(s->progress))
        return NS_NO_ERROR;
    std::vector<nserror> errors(stop, NS_NO_ERROR);
    kv::dispatch::parallelFor(stop, [&](std::size_t begin, std::size_t end) {
        std::vector<NsVoxel*> wave, nextWave;
        for (std::size_t i = begin; i < end; ++i) {
            if (spineAnalyzed(spines[i]))
                continue;
            // An exception must not leave the worker, so a lack of memory becomes the error of
            // this one spine and the others in the range go on.
            try {
                errors[i] = findAxis(s, spines[i], wave, nextWave);
            } catch (const std::bad_alloc&) {
                errors[i] = ns_error_nomem();
            }
        }
    });
    for (nssize i = 0; i < stop; ++i) {
        if (ns_is_error(errors[i]))
            return errors[i];
        ns_progress_next_iter(s->progress);
    }
    if (stop < spines.size())
        return 256;
    ns_progress_end(s->progress);
    return NS_NO_ERROR;
}

nserror ns_spines_calc_attachments(NsSpines* s)
{
    ns_progress_set_title(s->progress, "Calculating spine attachments...");
    ns_progress_begin(s->progress);
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
        if (ns_progress_cancelled(s->progress))
            return NS_NO_ERROR;
        NsSpine* spine = ns_spine(it);
        if (spineAnalyzed(spine))
            continue;
        // The last axis point is the base end, as findAxis stores the axis from the tip down.
        // Without an axis the centre has to serve.
        const NsPoint3f query = ns_list_is_empty(&spine->axis)
                                    ? spine->center
                                    : *static_cast<const NsPoint3f*>(ns_list_iter_get_object(ns_list_rev_begin(&spine->axis)));
        Nearest n;
        nserror error = nearestEdge(s, query, &n);
        if (ns_is_error(error))
            return error;
        if (n.found) {
            spine->attach = NsPoint3f{n.point.x, n.point.y, n.point.z};
            spine->section = ns_model_edge(n.edge)->section;
            spine->branch_order = ns_model_edge(n.edge)->order;
            spine->section_length = ns_model_section_length(s->model, spine->section);
        }
        // Goes from the tip towards the attachment by the greatest distance to the surface. With
        // the attachment 3 away and a distance of 2 the surface point lies 2 along the way, 1
        // short of it. The direction then points from the tip to the dendrite; if tip and
        // attachment coincide it is zero.
        const NsVector3f u = unit(sub(spine->attach, spine->max_dts_point));
        spine->surface_point = NsPoint3f{spine->max_dts_point.x + u.x * spine->max_dts_raw,
                                         spine->max_dts_point.y + u.y * spine->max_dts_raw,
                                         spine->max_dts_point.z + u.z * spine->max_dts_raw};
        spine->direction = unit(sub(spine->surface_point, spine->max_dts_point));
    }
    ns_progress_end(s->progress);
    return NS_NO_ERROR;
}

// The angle to the z axis less 90 degrees, so between -90 and 90: a spine in the image plane has
// 0, one towards greater z has -90 and one towards smaller z has 90. It needs center and attach,
// so it runs after ns_spines_calc_attachments.
nsdouble ns_spine_calc_angle(nsspine iter)
{
    NsSpine* spine = ns_spine(iter);
    const NsVector3f d = sub(spine->center, spine->attach);
    const NsVector3f z{0, 0, 1};
    spine->xyplane_angle = nsdouble(ns_vector3f_angle(&d, &z)) * 57.29577951308232 - 90.0;
    return spine->xyplane_angle;
}

void ns_model_spines_calc_angles(NsModel* model)
{
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it))
        if (!spineAnalyzed(ns_spine(it)))
            ns_spine_calc_angle(it);
}

// A computed angle lies between -90 and 90, so a value beyond that range can serve as the mark for
// one that is missing.
nsboolean ns_model_spines_have_missing_angles(const NsModel* model)
{
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it))
        if (std::fabs(ns_spine(it)->xyplane_angle) > 90)
            return NS_TRUE;
    return NS_FALSE;
}

// Works without a full analysis: it fills in the few fields that building the octree and
// nearestEdge depend on, and touches only spines whose angle is out of range. There are no new
// thresholds or voxels, so the other measures of the spines stay.
nserror ns_model_spines_compute_missing_angles(NsModel* model, NsSettings* settings, NsProgress* progress)
{
    NsSpines* s = model->spines;
    s->settings = settings;
    s->voxel_info = &settings->voxel_info;
    s->progress = progress;
    s->max_octree_recursion = 5;
    nserror error = ns_spines_build_octree(s);
    for (nsspine it = ns_list_begin(&s->list); !ns_is_error(error) && it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
        NsSpine* spine = ns_spine(it);
        if (!(std::fabs(spine->xyplane_angle) > 90))
            continue;
        Nearest n;
        bool anyLeaf = false;
        if (ns_is_error(error = nearestEdge(s, spine->center, &n, &anyLeaf)))
            break;
        if (n.found)
            spine->attach = NsPoint3f{n.point.x, n.point.y, n.point.z};
        // Depends on the leaf and not on the edge. If a leaf contains the centre but gives no
        // nearest edge, the angle is computed from the attachment point the spine already has;
        // outside the octree the angle stays missing.
        if (anyLeaf)
            ns_spine_calc_angle(it);
    }
    // Reached after an error too, since the loop ends with a break and not with a return.
    ns_octree_clear(&model->edge_octree);
    return error;
}

// ---- The driver -----------------------------------------------------------------------------------

namespace {

// The constants of the group "spines", each of the kind it is stored as.
enum class Kind { flag, int32, uint64, float32, float64 };
struct Constant {
    const nschar* key;
    Kind kind;
    // Without a required key no analysis takes place. An absent optional key takes the default
    // given where ns_model_analyze_spines reads it.
    bool required;
};
// This table is used for checking only. The values are read by name in ns_model_analyze_spines, so
// a new constant needs an entry here as well as a read there, and the two should agree on its
// kind.
const Constant kConstants[] = {
    {"invalid_ratio", Kind::float64, true},        {"remove_base_layers", Kind::flag, true},
    {"enable_merging", Kind::flag, true},          {"max_octree_recursion", Kind::uint64, true},
    {"save_layers", Kind::flag, true},             {"render_layer", Kind::int32, true},
    {"cutoff_layer", Kind::int32, true},           {"max_count_ratio", Kind::float64, true},
    {"max_spread_ratio", Kind::float64, true},     {"clump_dts_merge", Kind::float32, true},
    {"merge_value", Kind::float32, true},          {"merge_power", Kind::float32, true},
    {"thresh_is_2d", Kind::flag, true},            {"thresh_aabbox_scalar", Kind::float32, true},
    {"thresh_min_window", Kind::int32, true},      {"clump_intensity_merge", Kind::float32, true},
    {"max_declumping_spread", Kind::float32, true}, {"axis_smoothing", Kind::int32, true},
    {"clump_merge_by_intensity", Kind::flag, true}, {"clump_merge_by_dts", Kind::flag, true},
    {"min_clump_connectivity", Kind::float64, true}, {"max_clump_pinch", Kind::float64, true},
    {"max_clump_dts_range", Kind::float64, true},  {"max_clump_intensity_range", Kind::float64, true},
    {"do_file", Kind::flag, false},                {"active_render", Kind::flag, false},
    {"do_additional_graphics", Kind::flag, false}, {"optimize_isodata", Kind::flag, false},
    {"flatten_isodata", Kind::flag, false},        {"do_edge_thresholds", Kind::flag, false}};

// The number a value's text states, the whole text (blanks after it aside):
// false for text that is no number, for "nan" and "inf", and for a number too
// large for a double.
bool statedNumber(const nschar* text, nsdouble* out)
{
    std::string t(text);
    while (!t.empty() && ns_ascii_isspace(static_cast<nsuchar>(t.back())))
        t.pop_back();
    // Accepts d and D as exponent marks beside e, so "1.5d3" is read as 1500.
    for (char& c : t)
        if (c == 'D' || c == 'd')
            c = 'e';
    const char* first = t.c_str();
    // std::from_chars takes a minus sign but no plus sign, so the plus is stepped over.
    if (*first == '+')
        ++first;
    const char* last = t.c_str() + t.size();
    const auto result = std::from_chars(first, last, *out);
    // The whole text must have been used up, so "12px" is refused, as is an empty text. from_chars
    // also reads "inf" and "nan", and these are dropped by the last test.
    return result.ec == std::errc() && result.ptr == last && first != last && std::isfinite(*out);
}

// The whole number from 0 to 2^64 - 1 a value's text states in decimal
// digits (an optional plus sign, blanks after it aside), exactly: a double
// cannot hold every one of them.
bool statedUnsigned(const nschar* text, nsuint64* out)
{
    std::string t(text);
    while (!t.empty() && ns_ascii_isspace(static_cast<nsuchar>(t.back())))
        t.pop_back();
    // As above for the plus sign. A minus sign or an exponent is not accepted for an unsigned
    // number, so "1e3" gives false here and the callers fall back to the reading as a double.
    const char* first = t.c_str() + (!t.empty() && t[0] == '+');
    const char* last = t.c_str() + t.size();
    std::uint64_t u = 0;
    const auto result = std::from_chars(first, last, u);
    if (result.ec != std::errc() || result.ptr != last || first == last)
        return false;
    *out = nsuint64(u);
    return true;
}

// Why the value of a constant is refused, or nothing: a value must be a
// number (true or false for a flag) that its kind holds, never cast from one
// it does not.
std::string refusal(const NsConfigDb* db, const Constant& c, const nschar* config_file)
{
    nssize line = 0;
    // The text from the file comes first, since the number the database holds may not be the one
    // that was written. The type still matters: a truth value counts as no number whatever its
    // text.
    const nschar* written = ns_config_db_get_written(db, "spines", c.key, &line);
    const nsint type = ns_config_db_get_type(db, "spines", c.key);
    nsdouble v = 0;
    bool number;
    if (type == NS_CONFIG_DB_BOOLEAN)
        number = false;
    else if (written)
        number = statedNumber(written, &v);
    else if (type == NS_CONFIG_DB_INT)
        number = true, v = ns_config_db_get_int(db, "spines", c.key);
    else if (type == NS_CONFIG_DB_DOUBLE)
        v = ns_config_db_get_double(db, "spines", c.key), number = std::isfinite(v);
    else
        number = false;
    const char* must = nullptr;
    switch (c.kind) {
    case Kind::flag:
        // true or false, or the number 1 or 0.
        if (type != NS_CONFIG_DB_BOOLEAN && !(number && (v == 0 || v == 1)))
            must = "true or false";
        break;
    case Kind::int32:
        // Allows any notation for a whole number, so "1e3" passes as 1000 while "2.5" is refused.
        // The bounds keep the later cast to a 32-bit integer defined.
        if (!number || v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
            must = "a whole number from -2147483648 to 2147483647";
        break;
    case Kind::uint64:
        // Digits are judged exactly before the double is looked at. 18446744073709551615 becomes
        // 2^64 as a double and would fail the bound below, although it fits.
        if (nsuint64 u = 0; written && statedUnsigned(written, &u))
            break;
        if (!number || v != std::floor(v) || v < 0 || v >= 18446744073709551616.0)
            must = "a whole number from 0 to 18446744073709551615";
        break;
    case Kind::float32:
        if (!number || std::fabs(v) > std::numeric_limits<nsfloat>::max())
            must = "a number from -3.4e38 to 3.4e38";
        break;
    case Kind::float64:
        if (!number)
            must = "a finite number";
        break;
    }
    if (!must)
        return {};
    std::string shown = written ? written : type == NS_CONFIG_DB_BOOLEAN ? (ns_config_db_get_boolean(db, "spines", c.key) ? "true" : "false")
                                                                         : type == NS_CONFIG_DB_STRING ? ns_config_db_get_string(db, "spines", c.key)
                                                                                                       : std::to_string(v);
    std::string where = line ? " on line " + std::to_string(line) : std::string();
    where += std::string(" of ") + (config_file ? config_file : "the configuration file");
    return "The spine constant \"" + std::string(c.key) + "\"" + where + " is " + shown + ": it must be " + must + ".";
}

// Reads config_file into db: what keeps its constants from being taken (the
// group "spines" or a required key missing, a value that is not of its key's
// kind), or nothing when they can be.
std::string readConstants(NsConfigDb* db, const nschar* config_file)
{
    bool complete = config_file && !ns_is_error(ns_config_db_read(db, config_file, nullptr)) &&
                    ns_config_db_has_group(db, "spines");
    // The keys are checked for presence before any value is judged, so an incomplete file gets the
    // general message and not a complaint about a single constant.
    for (const Constant& c : kConstants)
        complete = complete && (!c.required || ns_config_db_has_key(db, "spines", c.key));
    if (!complete)
        return NS_SPINES_MISSING_CONSTANTS;
    for (const Constant& c : kConstants)
        if (ns_config_db_has_key(db, "spines", c.key)) {
            std::string why = refusal(db, c, config_file);
            if (!why.empty())
                return why;
        }
    return {};
}

// Values of the group "spines", read whatever kind of number or truth value
// the file gives, each number as its text states it (a 64-bit unsigned one
// exactly); absent keys take the default.
struct Config {
    // The owner of this struct constructs and destructs the database; there is no destructor to do
    // it. In ns_model_analyze_spines the values must be read before it is destructed.
    NsConfigDb db;
    nsdouble number(const nschar* key, nsdouble fallback) const
    {
        if (!ns_config_db_has_key(&db, "spines", key))
            return fallback;
        // The number the file states, not one an integer of the database
        // holds in its place.
        nsdouble stated = 0;
        // Takes the same text as refusal judged, so the value used is the value that was checked.
        // Truth values go on to the switch, where they become 1 or 0.
        if (const nschar* written = ns_config_db_get_written(&db, "spines", key, nullptr);
            written && ns_config_db_get_type(&db, "spines", key) != NS_CONFIG_DB_BOOLEAN && statedNumber(written, &stated))
            return stated;
        switch (ns_config_db_get_type(&db, "spines", key)) {
        case NS_CONFIG_DB_INT: return ns_config_db_get_int(&db, "spines", key);
        case NS_CONFIG_DB_DOUBLE: return ns_config_db_get_double(&db, "spines", key);
        case NS_CONFIG_DB_BOOLEAN: return ns_config_db_get_boolean(&db, "spines", key) ? 1 : 0;
        default: return fallback;
        }
    }
    nsboolean flag(const nschar* key, nsboolean fallback) const { return number(key, fallback ? 1 : 0) != 0; }
    // A 64-bit unsigned constant: the whole number its text states, exactly.
    nsuint64 whole(const nschar* key, nsuint64 fallback) const
    {
        nsuint64 u = 0;
        if (const nschar* written = ns_config_db_get_written(&db, "spines", key, nullptr); written && statedUnsigned(written, &u))
            return u;
        // Text such as "1e3" is not plain digits and comes through the double, here as 1000.
        // Values outside the range become 0 instead of going through an undefined cast.
        const nsdouble v = number(key, nsdouble(fallback));
        return v > 0 && v < 18446744073709551616.0 ? nsuint64(v) : 0;
    }
};

const nschar* truth(nsboolean b) { return b ? "true" : "false"; }

nserror edgeThresholds(NsSpines* s, NsModel* model, const NsSettings* settings)
{
    // A negative threshold marks an edge that has not been measured. An edge is stored once for
    // each direction and both copies receive the same result, so the mark also keeps the second
    // copy from being measured again.
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e))
            ns_model_edge(e)->threshold = ns_model_edge(e)->contrast = -1;
    ns_progress_set_title(s->progress, "Establishing edge thresholds and contrasts...");
    ns_progress_num_iters(s->progress, ns_model_num_edges(model) / 2);
    ns_progress_begin(s->progress);
    const NsVoxelInfo* info = s->voxel_info;
    const NsPoint3s maxVoxel{nsint16(s->max_voxel_x), nsint16(s->max_voxel_y), nsint16(s->max_voxel_z)};
    std::vector<nsfloat> values;
    try {
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
                NsModelEdge* E = ns_model_edge(e);
                if (!(E->threshold < 0))
                    continue;
                NsModelEdge* M = ns_model_edge(ns_model_edge_mirror(e));
                ns_progress_next_iter(s->progress);
                if (settings->threshold.use_fixed) {
                    E->threshold = M->threshold = E->contrast = M->contrast = settings->threshold.fixed_value;
                    continue;
                }
                const NsModelVertex* a = ns_model_vertex(ns_model_edge_src(e));
                const NsModelVertex* b = ns_model_vertex(ns_model_edge_dest(e));
                const NsPoint3f mid{(a->position.x + b->position.x) / 2, (a->position.y + b->position.y) / 2,
                                    (a->position.z + b->position.z) / 2};
                // Rounded down explicitly, because the midpoint can be negative. A scaled value of
                // -0.7 gives floor(-0.2) = -1, which is outside the image; a plain cast would give
                // 0 and pass for the first voxel.
                const nsint x = nsint(std::floor(mid.x * info->one_over_size.x + 0.5f)),
                            y = nsint(std::floor(mid.y * info->one_over_size.y + 0.5f)),
                            z = nsint(std::floor(mid.z * info->one_over_size.z + 0.5f));
                // No voxels can be measured around such an edge, so it gets the largest threshold
                // and no contrast.
                if (!insideImage(s, x, y, z)) {
                    E->threshold = M->threshold = kFloatMax;
                    E->contrast = M->contrast = 0;
                    continue;
                }
                NsPoint3s lo, hi;
                ns_grafting_aabbox_from_radius(info, &mid, &maxVoxel, s->thresh_is_2d, s->thresh_min_window, &lo, &hi,
                                               (a->radius + b->radius) / 2, s->thresh_aabbox_scalar);
                if (s->roi) {
                    NsAABBox3d window;
                    ns_model_aabbox_from_voxel_corners(&lo, &hi, info, &window);
                    if (!ns_aabbox3d_intersects_aabbox(&window, &s->roi_box))
                        continue;
                }
                const nssize count = nssize(hi.x - lo.x + 1) * nssize(hi.y - lo.y + 1) * nssize(hi.z - lo.z + 1);
                if (hi.x < lo.x || hi.y < lo.y || hi.z < lo.z || count == 0)
                    continue;
                // The buffer is kept between edges and only grows, so it may be longer than the
                // current box; the calls below are given count for that reason.
                if (values.size() < count)
                    values.resize(count);
                ns_grafting_box_values(&s->voxel_access, values.data(), &lo, &hi);
                nsfloat out[5];
                if (ns_is_error(twoClassThreshold(values.data(), count, out, NS_TRUE, s->voxel_access.num_values)))
                    return ns_error_nomem();
                E->threshold = M->threshold = out[NS_TWO_CLASS_THRESHOLD];
                E->contrast = M->contrast = out[NS_TWO_CLASS_HALF_DIFFERENCE];
            }
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    ns_progress_end(s->progress);
    // Smooths in two steps. This loop collects the sums from the unsmoothed values in separate
    // fields, and the next one writes the means. In a single loop an edge would already see
    // smoothed values of its vertices, and the result would depend on the order.
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsModelVertex* mv = ns_model_vertex(v);
        mv->threshold_sum = mv->threshold;
        mv->contrast_sum = mv->contrast;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            NsModelEdge* E = ns_model_edge(e);
            const NsModelVertex* a = ns_model_vertex(ns_model_edge_src(e));
            const NsModelVertex* b = ns_model_vertex(ns_model_edge_dest(e));
            E->work = a->threshold + E->threshold + b->threshold;
            E->contrast_sum = a->contrast + E->contrast + b->contrast;
            mv->threshold_sum += E->threshold;
            mv->contrast_sum += E->contrast;
        }
    }
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsModelVertex* mv = ns_model_vertex(v);
        // A vertex counts itself and its edges: a threshold of 60 with edges of 90 and 120 becomes
        // 270 / 3 = 90. An edge is the mean of itself and its two ends.
        const nsfloat n = nsfloat(ns_model_vertex_num_edges(v) + 1);
        mv->threshold = mv->threshold_sum / n;
        mv->contrast = mv->contrast_sum / n;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            ns_model_edge(e)->threshold = ns_model_edge(e)->work / 3;
            ns_model_edge(e)->contrast = ns_model_edge(e)->contrast_sum / 3;
        }
    }
    return NS_NO_ERROR;
}

} // namespace

const nschar* const NS_SPINES_MISSING_CONSTANTS = "MUST SPECIFY SPINE CONSTANTS IN CONFIGURATION FILE!!!";

nsboolean ns_spines_config_has_constants(const nschar* config_file, std::string* problem)
{
    NsConfigDb db;
    // Stands as the reason until the file has been read, so a database that cannot be constructed
    // is reported like a file without constants. An empty text means that the constants can be
    // used.
    std::string why = NS_SPINES_MISSING_CONSTANTS;
    if (!ns_is_error(ns_config_db_construct(&db))) {
        why = readConstants(&db, config_file);
        ns_config_db_destruct(&db);
    }
    if (problem)
        *problem = why;
    return why.empty() ? NS_TRUE : NS_FALSE;
}

// Sets up the shared state, runs the stages in order and tidies up. Results pass between the
// stages through model->spines, so each depends on the ones before it. From the first stage on
// there is no early return: after an error or a cancel the later stages are skipped, and the end
// of the function still restores the section numbering and releases the bursts.
nserror ns_model_analyze_spines(NsModel* model, NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                NsProcDb* pixel_proc_db, nsint interp_type, nsint use_2d_bbox,
                                nsdouble average_intensity, nsint kernel_type, NsProgress* progress,
                                NsSpinesRenderFunc render_func, nsint keep_voxels, const nschar* config_file,
                                nsint residual_smear_type)
{
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/model/nsmodel-spines::__FUNCTION__( model=\"%s\", settings=%p, image=%p, roi=%p, "
                 "pixel_proc_db=%p, interp_type=\"%s\", use_2d_bbox=%d, average_intensity=%f, kernel_type=\"%s\", "
                 "progress=%p, render_func=%p, keep_voxels=%d, config_file=\"%s\", residual_smear_type=\"%s\" )",
                 ns_string_get(&model->name) ? ns_string_get(&model->name) : "", static_cast<void*>(settings),
                 static_cast<const void*>(image), static_cast<const void*>(roi), static_cast<void*>(pixel_proc_db),
                 ns_rayburst_interp_type_to_string(interp_type), use_2d_bbox, average_intensity,
                 ns_rayburst_kernel_type_to_string(kernel_type), static_cast<void*>(progress),
                 reinterpret_cast<void*>(render_func), keep_voxels, config_file ? config_file : "",
                 ns_settings_residual_smear_type_to_string(residual_smear_type));
    NsSpines* s = model->spines;
    // Comes before the constants are read, so a run that is then refused has already removed the
    // old spines of the region.
    ns_model_clear_spines_in_roi(model, &settings->voxel_info, roi);
    s->settings = settings;

    const nschar* missing = NS_SPINES_MISSING_CONSTANTS;
    Config config;
    if (ns_is_error(ns_config_db_construct(&config.db))) {
        ns_println("%s", missing);
        return NS_NO_ERROR;
    }
    const std::string refused = readConstants(&config.db, config_file);
    // A refused configuration is printed but not returned as an error. A caller that has to know
    // beforehand can ask ns_spines_config_has_constants, which applies the same checks.
    if (!refused.empty()) {
        ns_config_db_destruct(&config.db);
        ns_println("%s", refused.c_str());
        return NS_NO_ERROR;
    }
    // The ratios are one shared record, not part of this model's state, so a run replaces them for
    // all users. They come partly from the settings and partly from the configuration file.
    NsSpinesRatios& r = *ns_spines_ratios();
    s->thresh_is_2d = config.flag("thresh_is_2d", NS_FALSE);
    s->thresh_aabbox_scalar = nsfloat(config.number("thresh_aabbox_scalar", 0));
    s->thresh_min_window = nsint(config.number("thresh_min_window", 0));
    s->do_file = config.flag("do_file", NS_FALSE);
    r.thin_ratio = settings->classify.thin_ratio;
    r.invalid_ratio = config.number("invalid_ratio", 0);
    r.neck_ratio = settings->classify.neck_ratio;
    r.mushroom_size = settings->classify.mushroom_size;
    s->remove_base_layers = config.flag("remove_base_layers", NS_FALSE);
    s->enable_merging = config.flag("enable_merging", NS_FALSE);
    s->max_octree_recursion = config.whole("max_octree_recursion", 0);
    s->save_layers = config.flag("save_layers", NS_FALSE);
    s->render_layer = nsint(config.number("render_layer", 0));
    s->cutoff_layer = nsint(config.number("cutoff_layer", 0));
    r.max_count_ratio = config.number("max_count_ratio", 0);
    r.max_spread_ratio = config.number("max_spread_ratio", 0);
    r.elim_height = settings->spine.elim_height;
    s->clump_dts_merge = nsfloat(config.number("clump_dts_merge", 0));
    s->merge_value = nsfloat(config.number("merge_value", 0));
    s->merge_power = nsfloat(config.number("merge_power", 0));
    s->clump_intensity_merge = nsfloat(config.number("clump_intensity_merge", 0));
    s->max_declumping_spread = nsfloat(config.number("max_declumping_spread", 0));
    s->active_render = config.flag("active_render", NS_TRUE);
    s->do_additional_graphics = config.flag("do_additional_graphics", NS_FALSE);
    s->optimize_isodata = config.flag("optimize_isodata", NS_TRUE);
    s->flatten_isodata = config.flag("flatten_isodata", NS_TRUE);
    s->axis_smoothing = nsint(config.number("axis_smoothing", 0));
    s->do_edge_thresholds = config.flag("do_edge_thresholds", NS_FALSE);
    s->clump_merge_by_intensity = config.flag("clump_merge_by_intensity", NS_TRUE);
    s->clump_merge_by_dts = config.flag("clump_merge_by_dts", NS_FALSE);
    s->min_clump_connectivity = config.number("min_clump_connectivity", 1.0);
    s->max_clump_pinch = config.number("max_clump_pinch", 0);
    s->max_clump_dts_range = config.number("max_clump_dts_range", 0);
    s->max_clump_intensity_range = config.number("max_clump_intensity_range", 0);
    ns_config_db_destruct(&config.db);

    ns_println("thin_ratio                = %f", r.thin_ratio);
    ns_println("invalid_ratio             = %f", r.invalid_ratio);
    ns_println("neck_ratio                = %f", r.neck_ratio);
    ns_println("mushroom_size             = %f", r.mushroom_size);
    ns_println("remove_base_layers        = %d", s->remove_base_layers);
    ns_println("enable_merging            = %d", s->enable_merging);
    ns_println("max_octree_recursion      = %llu", static_cast<unsigned long long>(s->max_octree_recursion));
    ns_println("save_layers               = %d", s->save_layers);
    ns_println("render_layer              = %d", s->render_layer);
    ns_println("cutoff_layer              = %d", s->cutoff_layer);
    ns_println("max_count_ratio           = %f", r.max_count_ratio);
    ns_println("max_spread_ratio          = %f", r.max_spread_ratio);
    ns_println("merge_value               = %f", double(s->merge_value));
    ns_println("merge_power               = %f", double(s->merge_power));
    ns_println("active_render             = %d", s->active_render);
    ns_println("do_additional_graphics    = %d", s->do_additional_graphics);
    ns_println("use_2d_sampling           = %s", truth(s->thresh_is_2d));
    ns_println("aabbox_scalar             = %f", double(s->thresh_aabbox_scalar));
    ns_println("min_window                = %d", s->thresh_min_window);
    ns_println("optimize_isodata          = %s", truth(s->optimize_isodata));
    ns_println("flatten_isodata           = %s", truth(s->flatten_isodata));
    ns_println("clump_intensity_merge     = %f", double(s->clump_intensity_merge));
    ns_println("clump_dts_merge           = %f", double(s->clump_dts_merge));
    ns_println("max_declumping_spread     = %f", double(s->max_declumping_spread));
    ns_println("axis_smoothing            = %d", s->axis_smoothing);
    ns_println("do_edge_thresholds        = %s", truth(s->do_edge_thresholds));
    ns_println("clump_merge_by_intensity  = %d", s->clump_merge_by_intensity);
    ns_println("clump_merge_by_dts        = %d", s->clump_merge_by_dts);
    ns_println("min_clump_connectivity    = %f", s->min_clump_connectivity);
    ns_println("max_clump_pinch           = %f", s->max_clump_pinch);
    ns_println("max_clump_dts_range       = %f", s->max_clump_dts_range);
    ns_println("max_clump_intensity_range = %f", s->max_clump_intensity_range);
    s->interp_type = interp_type;
    s->voxel_info = &settings->voxel_info;
    ns_println("interp type       = %d", interp_type);
    ns_println("use_2d_bbox       = %d", use_2d_bbox);
    ns_println("average_intensity = %f", average_intensity);
    ns_println("multiplier        = %f", double(settings->threshold.multiplier));

    // Bursts still held are released first, since the constructors below would overwrite them.
    if (s->raybursts_made) {
        ns_rayburst_destruct(&s->rayburst_surface);
        ns_rayburst_destruct(&s->rayburst_layer);
        s->raybursts_made = NS_FALSE;
    }
    nserror error = ns_rayburst_construct(&s->rayburst_surface, kernel_type, 0, interp_type, image, s->voxel_info,
                                          _ns_spines_rayburst_voxel_test);
    if (ns_is_error(error))
        return error;
    // The layer burst has no voxel test and so sees the whole image, while the surface burst is
    // limited to the voxels of its spine. If this one cannot be made the first is released again,
    // and raybursts_made stays false, so it is not destructed a second time by the next run.
    if (ns_is_error(error = ns_rayburst_construct(&s->rayburst_layer, NS_RAYBURST_KERNEL_2D_RADIUS_64, 1, 0, image,
                                                  s->voxel_info, nullptr))) {
        ns_rayburst_destruct(&s->rayburst_surface);
        return error;
    }
    s->raybursts_made = NS_TRUE;
    s->image = image;
    s->roi = roi;
    s->pixel_proc_db = pixel_proc_db;
    s->use_2d_bbox = use_2d_bbox;
    s->average_intensity = average_intensity;
    s->progress = progress;
    s->render_func = render_func;
    s->config_file = config_file;
    s->keep_voxels = keep_voxels;
    s->residual_smear_type = residual_smear_type;
    s->voxel_scale_x = 1.0f;
    s->voxel_scale_y = 1.0f;
    s->voxel_scale_z = 1.0f / ns_settings_residual_smear_value(residual_smear_type);
    s->width = nsint(ns_image_width(image));
    s->height = nsint(ns_image_height(image));
    s->length = nsint(ns_image_length(image));
    s->max_voxel_x = s->width - 1;
    s->max_voxel_y = s->height - 1;
    s->max_voxel_z = s->length - 1;
    ns_voxel_access_init(&s->voxel_access, image);
    ns_voxel_table_set_dimensions(&s->voxel_table, s->width, s->height, s->length);
    ns_list_clear(&s->maxima);
    ns_list_clear(&s->work);
    s->has_roi_box = roi != nullptr;
    if (roi)
        ns_model_aabbox_from_voxel_corners(&roi[0], &roi[1], s->voxel_info, &s->roi_box);
    if (ns_is_error(ns_byte_array_resize(&s->samples, 0)))
        verifyText("( 0 == ( ((error) = ns_byte_array_construct( &spines->samples, 0 )) & 65535 ) )", 1950);
    ns_list_clear(&s->work1);
    ns_list_clear(&s->work2);
    ns_list_clear(&s->work3);
    s->running = 1;
    if (render_func)
        render_func();
    s->start_time = ns_timer_microseconds();
    // The analysis numbers the sections depth first. The earlier kind is remembered here and
    // restored at the end.
    const nsint32 sectionType = model->section_type;
    model->threshold_passes = 0;
    if (settings->spines.z_spread_automated) {
        nsfloat divisor = settings->spines.z_spread_divisor;
        ns_model_compute_z_spread(model, settings, image, roi, s->thresh_is_2d, s->thresh_min_window,
                                  s->thresh_aabbox_scalar, &divisor, progress);
        // The computed divisor is written back to the caller's settings, so it is still there
        // after the run.
        settings->spines.z_spread_divisor = divisor;
        s->stretch_factor = divisor;
    } else
        s->stretch_factor = settings->spines.z_spread_divisor;
    // The stretch factor is used as a divisor in spread and in ns_spines_analyze_shapes. The
    // negated test catches NaN as well as 0 and negative values.
    if (!(s->stretch_factor > 0))
        s->stretch_factor = 1.0f;
    ns_println("spines->stretch_factor = %f", double(s->stretch_factor));

    // Asked before each stage. Cancelling is not an error: the result stays NS_NO_ERROR, and the
    // spines made so far remain, whereas after an error the region is cleared.
    auto goOn = [&]() { return !ns_is_error(error) && !ns_progress_cancelled(progress); };
    error = ns_model_establish_thresholds(settings, image, roi, s->thresh_is_2d, s->thresh_min_window, model,
                                          s->thresh_aabbox_scalar, progress);
    if (goOn() && s->do_edge_thresholds)
        error = edgeThresholds(s, model, settings);
    // ns_spines_calc_attachments copies section, order and section length from the nearest edge,
    // so these have to be current before the spines are measured.
    if (goOn() && !ns_is_error(error = ns_model_section_edges(model, NS_MODEL_SECTION_DEPTH_FIRST)))
        error = ns_model_calc_section_lengths(model);
    // The following stages search the edges through this octree, from the leaf walk in
    // ns_spines_find_voxels to nearestEdge for the attachments.
    if (goOn())
        error = ns_spines_build_octree(s);
    if (goOn())
        error = ns_spines_find_voxels(s);
    if (goOn()) {
        ns_spines_find_maxima(s);
        if (!ns_progress_cancelled(progress))
            error = ns_spines_sort_maxima(s);
    }
    if (goOn()) {
        ns_spines_make_random_colors();
        ns_spines_reset_clumps(s, NS_TRUE);
        error = ns_spines_declump_by_dts(s);
    }
    if (goOn()) {
        ns_spines_reset_clumps(s, NS_FALSE);
        error = ns_spines_declump_by_intensity(s);
    }
    if (goOn()) {
        if (s->do_file)
            ns_spines_open_profile_files(s);
        error = ns_spines_create_events(s);
        // The files are closed before the error is looked at, so the profiles written up to a
        // failure are committed too.
        if (s->do_file)
            ns_spines_close_profile_files(s);
        if (!ns_is_error(error)) {
            // Clumps are needed until the events are done. The pointers from voxels to clumps are
            // cleared before the clumps themselves go.
            ns_spines_detach_clump_voxels(&s->clumps);
            ns_list_clear(&s->clumps);
            ns_spines_analyze_shapes(s);
        }
    }
    if (goOn()) {
        ns_println("** spine analysis BEFORE rayburst's took %f seconds.",
                   ns_timer_elapsed_seconds(ns_timer_microseconds(), s->start_time));
        if (!ns_is_error(error = ns_spines_create_surfaces(s)))
            ns_println("** spine analysis AFTER rayburst's took %f seconds.",
                       ns_timer_elapsed_seconds(ns_timer_microseconds(), s->start_time));
    }
    if (goOn()) {
        ns_spines_calc_bounding_boxes(&s->list);
        if (!ns_is_error(error = ns_spines_find_axes(s)) && !ns_is_error(error = ns_spines_calc_attachments(s)))
            ns_model_spines_calc_angles(model);
    }
    if (goOn())
        if (NsSpinesClassifier* classifier = ns_spines_classifier_get_current())
            error = ns_model_classify_spines(model, classifier, progress);

    // Finish.
    if (ns_is_error(error))
        ns_model_clear_spines_in_roi(model, s->voxel_info, roi);
    if (sectionType != NS_MODEL_SECTION_DEPTH_FIRST) {
        // The first stage error is the analysis' result; the restoration's
        // only when there was none.
        const nserror restored = ns_model_section_edges(model, sectionType);
        if (!ns_is_error(error))
            error = restored;
    }
    // Normals are computed and voxels deleted under the lock, since a drawing in between would
    // read lists that are changing.
    ns_model_lock(model);
    if (keep_voxels)
        ns_spines_calc_voxel_normals(s);
    else {
        ns_println("Deleting voxels...");
        // Layers, voxel lists and the three voxel pointers of the spines refer to entries of the
        // voxel table. They are dropped before the table is cleared, so that no spine points to a
        // freed voxel.
        for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
            ns_list_clear(&ns_spine(it)->layers);
            ns_list_clear(&ns_spine(it)->voxels);
            ns_spine(it)->max_voxel = ns_spine(it)->max_dts_voxel = ns_spine(it)->min_dts_voxel = nullptr;
        }
        ns_list_clear(&s->clumps);
        ns_voxel_table_clear(&s->voxel_table);
    }
    // Applies to all spines in the list, so the next run measures only what it adds itself.
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
        ns_spine(it)->analyzed = 1;
    ns_model_unlock(model);
    ns_println("THRESH_COUNT = %u", unsigned(model->threshold_passes));
    model->threshold_passes = 0;
    s->end_time = ns_timer_microseconds();
    ns_list_clear(&s->maxima);
    ns_list_clear(&s->work);
    ns_rayburst_destruct(&s->rayburst_surface);
    ns_rayburst_destruct(&s->rayburst_layer);
    // Tells the next run that there is nothing left to destruct.
    s->raybursts_made = NS_FALSE;
    ns_byte_array_resize(&s->samples, 0);
    s->running = 0;
    ns_println("** spine analysis took %f seconds.", ns_timer_elapsed_seconds(s->end_time, s->start_time));
    return error;
}
