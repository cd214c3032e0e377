// Grows a tree of vertices from one seed voxel through an image, layer by layer, and attaches it
// to nothing: growth ends where it meets the filtered model. ns_model_graft sets up the model's
// NsGrafter, then calls Run::grow for each cluster of the current layer; the clusters that survive
// become the parents of the next layer. The voxel table is shared by the whole run, so a voxel is
// considered once and belongs to whichever cluster reached it first. ns_model_new_grafter must
// have succeeded before a run. The other functions supply the threshold windows, the parameters
// read from a file, and a separate pass that gives thresholds to vertices already in a model.
#define NS_MODULE "ns/src/model/nsmodel-graft"
#include "neuron/ns/src/model/nsmodel-graft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsthreshold.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/ns/src/std/nsutil.h"
#include "neuron/ns/src/std/nsvoxeltable.h"

namespace {

// The 26 neighbours in the order that decides cluster ids and ties: corners,
// edges, faces.
const nsint16 kNeighbours[26][3] = {
    {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {-1, -1, 0},
    {1, -1, 0},   {-1, 1, 0},  {1, 1, 0},   {-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1},  {0, -1, -1}, {0, 1, -1},
    {0, -1, 1},   {0, 1, 1},   {-1, 0, 0},  {1, 0, 0},   {0, -1, 0}, {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};

// kNew marks the voxels of the layer being clustered and is cleared before the clusters are
// measured. kClaimed is stored together with a colour from 0 to 6 in the low bits, so neither flag
// may overlap those bits.
constexpr nsuint16 kNew = 0x4000, kClaimed = 0x8000;

// A connected group of voxels that becomes at most one vertex. The voxels belong to the voxel
// table; the cluster only points at them, and each joined voxel points back through its data
// field. That back pointer needs a stable address, which is why lists hold clusters by unique_ptr:
// moving an entry between layers leaves the cluster where it is.
struct Cluster {
    nsint32 id = 0;
    std::vector<NsVoxel*> voxels;
    nsmodelvertex vertex = nullptr;
    NsPoint3f centroid{}, position{};
    // The largest distance is measured from position, not from centroid, with z scaled by the
    // smear value; radius is its square root. extent_length is the unscaled diagonal of the
    // voxels' bounding box.
    float max_distance_sq = 0, radius = 0, extent_length = 0;
    // threshold decides which voxels join the next layer. raw_threshold is the same blend without
    // the lowering used for membrane labeling, and is what the rayburst radius uses. weight is the
    // sample weight carried down the branch.
    float threshold = 0, weight = 0, raw_threshold = 0, contrast = 0;
    nsuint64 sample_count = 0;
    nssample sample = nullptr;  // its threshold window's sample (make_images)
    // A low-confidence cluster is dropped before it gets a vertex. A stopped one may keep its
    // vertex but is not handed on to the next layer.
    bool low_confidence = false, stopped = false;
    NsPoint3s window_lower{}, window_upper{};
    NsPoint3f extent{};
    float size_ratio = 1.0f;
    nsuint16 colour = 0;
};

using ClusterList = std::vector<std::unique_ptr<Cluster>>;

// The cached parameters of the last successful read.
struct Params {
    nsboolean is_2d = NS_FALSE;
    nsfloat aabbox_scalar = 3.0f;
    nsint min_window = 7;
    nsdouble size_ratio = 0.4;
    nsboolean do_filter = NS_TRUE;
    // A negative time means that nothing usable is cached, so the next read goes to the file.
    nsint64 mtime = -1;
    std::string path;
};
Params params;
std::mutex paramsLock;  // the cache is shared by every tracing window

} // namespace

// The working state of a run, kept with the model between runs. The voxel table and the sampler
// are constructed once with the grafter, while the rayburst is constructed and destructed by each
// run. The image, roi and settings pointers are borrowed from the caller of ns_model_graft and
// must outlive the run.
struct NsGrafter {
    NsModel* raw_model;
    NsModel* filtered_model;
    const NsImage* image;
    // Two corners, lower then upper, both inclusive.
    const NsPoint3s* roi;
    const NsSettings* settings;
    NsVoxelInfo voxel_info;
    NsProgress* progress;
    nsfloat first_threshold, first_contrast;
    nsint32 next_cluster_id;
    nsint interp_type;
    nsdouble average_intensity;
    nsfloat min_confidence, update_rate;
    nsboolean make_images, use_2d_sampling;
    nsfloat aabbox_scalar;
    nsint min_window;
    NsVoxelAccess va;
    NsPoint3s seed, max_voxel;
    NsVoxelTable voxel_table;
    ClusterList previous, current, next;
    // False until a finished layer leaves two or more clusters, then true for the rest of the run.
    // While it is false, clusters inherit the seed's threshold instead of measuring their own.
    nsboolean branched;
    NsRayburst rayburst;
    std::atomic<nsboolean> running;
    nsdouble elapsed_time[2];
    nsint labeling_type, residual_smear_type;
    NsVector3f distance_scale;
    nsuint16 colour_counter;
    // The threshold windows of the layer being grown, when make_images is set.
    NsSampler sampler;
};

// On failure the parts already built are undone and model->grafter is null again, so functions
// that test the pointer treat the model as having no grafter. The model should have none on entry,
// since the pointer is overwritten.
nserror ns_model_new_grafter(NsModel* model)
{
    model->grafter = new (std::nothrow) NsGrafter{};
    if (!model->grafter)
        return ns_error_nomem();
    nserror error = ns_voxel_table_construct(&model->grafter->voxel_table, nullptr);
    if (ns_is_error(error)) {
        delete model->grafter;
        model->grafter = nullptr;
        return error;
    }
    if (ns_is_error(error = ns_sampler_construct(&model->grafter->sampler))) {
        ns_sampler_destruct(&model->grafter->sampler);
        ns_voxel_table_destruct(&model->grafter->voxel_table);
        delete model->grafter;
        model->grafter = nullptr;
    }
    return error;
}

// Resetting the pointer makes a second call do nothing.
void ns_model_delete_grafter(NsModel* model)
{
    if (!model->grafter)
        return;
    ns_voxel_table_destruct(&model->grafter->voxel_table);
    ns_sampler_destruct(&model->grafter->sampler);
    delete model->grafter;
    model->grafter = nullptr;
}

const NsSampler* ns_model_grafter_sampler(const NsModel* model)
{
    return model->grafter ? &model->grafter->sampler : nullptr;
}

// The running flag is atomic, so it can be polled without taking the model lock that a run holds
// while it grows a layer.
nsboolean ns_model_is_grafting(const NsModel* model)
{
    return model->grafter && model->grafter->running.load();
}

void ns_model_grafter_clear_voxels(NsModel* model)
{
    if (model->grafter)
        ns_voxel_table_clear(&model->grafter->voxel_table);
}

// Answers from the cache without touching the file: true until a successful
// ns_grafting_read_params has found a do_filter key that says otherwise.
nsboolean ns_grafting_do_filter()
{
    std::lock_guard<std::mutex> hold(paramsLock);
    return params.do_filter;
}

// Fills the outputs from the cache, reading the file again only when its path or modification time
// differs. On an error the outputs and the cache both keep their former values. The lock is held
// throughout, so two windows cannot mix their reads.
nserror ns_grafting_read_params(const nschar* file_name, nsboolean* use_2d_sampling, nsfloat* aabbox_scalar,
                                nsint* min_window)
{
    std::lock_guard<std::mutex> hold(paramsLock);
    NsStat st;
    const bool stated = !ns_is_error(ns_stat(file_name, &st));
    // The cache holds for the same file unchanged since its last read.
    if (!(stated && params.mtime >= 0 && nsint64(st.mtime) == params.mtime && params.path == file_name)) {
        NsConfigDb db;
        nserror error = ns_config_db_construct(&db);
        if (ns_is_error(error))
            return error;
        error = ns_config_db_read(&db, file_name, nullptr);
        if (ns_is_error(error)) {
            ns_config_db_destruct(&db);
            return error;
        }
        const nschar* g = "thresholding";
        // The three required keys are checked before any value is stored, so a file that lacks one
        // cannot leave the cache half updated.
        if (!ns_config_db_has_group(&db, g) || !ns_config_db_has_key(&db, g, "is_2d") ||
            !ns_config_db_has_key(&db, g, "aabbox_scalar") || !ns_config_db_has_key(&db, g, "min_window")) {
            ns_config_db_destruct(&db);
            return ns_error_make(NS_ERROR_NOIMP, NS_ERROR_LEVEL_RECOVERABLE);
        }
        params.is_2d = ns_config_db_get_boolean(&db, g, "is_2d");
        params.aabbox_scalar = nsfloat(ns_config_db_get_double(&db, g, "aabbox_scalar"));
        params.min_window = ns_config_db_get_int(&db, g, "min_window");
        // The last two keys are optional. When one is absent the cached value stays, which may
        // come from a file read earlier and not from the initial default.
        if (ns_config_db_has_key(&db, g, "size_ratio"))
            params.size_ratio = ns_config_db_get_double(&db, g, "size_ratio");
        if (ns_config_db_has_key(&db, g, "do_filter"))
            params.do_filter = ns_config_db_get_boolean(&db, g, "do_filter");
        ns_config_db_destruct(&db);
        // If the file could not be examined there is no time to compare with later, so -1 forces a
        // new read next time.
        params.mtime = stated ? nsint64(st.mtime) : -1;
        params.path = file_name;
    }
    *use_2d_sampling = params.is_2d;
    *aabbox_scalar = params.aabbox_scalar;
    *min_window = params.min_window;
    ns_println("grafting::use_2d_sampling = %s", params.is_2d ? "true" : "false");
    ns_println("grafting::aabbox_scalar   = %f", double(params.aabbox_scalar));
    ns_println("grafting::min_window      = %d", params.min_window);
    ns_println("grafting::size_ratio      = %f", params.size_ratio);
    ns_println("grafting::do_filter       = %d", params.do_filter);
    return NS_NO_ERROR;
}

// Turns two corners in micrometres into an inclusive voxel window that is symmetric about the
// centre, at least min_window wide, and cut to the image. The corners are changed in place. With
// unit voxels, centre 2 and corners -1 and 5, the lower corner becomes 0, the longer arm of 3
// restores it to -1, and the final clamp gives 0 to 5.
void ns_grafting_aabbox_from_corners(const NsVoxelInfo* vi, const NsPoint3f* center, const NsPoint3s* max_voxel,
                                     nsboolean use_2d, nsint min_window, NsPoint3f* c1, NsPoint3f* c2,
                                     NsPoint3s* lower, NsPoint3s* upper)
{
    for (NsPoint3f* c : {c1, c2}) {
        c->x = std::max(c->x, 0.0f);
        c->y = std::max(c->y, 0.0f);
        c->z = std::max(c->z, 0.0f);
    }
    // Voxel i is centred at i times the voxel size, so adding a half before the floor picks the
    // nearest voxel: 2.4 gives 2 and 2.5 gives 3.
    auto vox = [vi](const NsPoint3f& p, int axis) {
        const float v = axis == 0 ? p.x * vi->one_over_size.x : axis == 1 ? p.y * vi->one_over_size.y : p.z * vi->one_over_size.z;
        return nsint(std::floor(v + 0.5f));
    };
    nsint lo[3], hi[3], ce[3];
    const nsint mx[3] = {max_voxel->x, max_voxel->y, max_voxel->z};
    for (int a = 0; a < 3; ++a) {
        ce[a] = vox(*center, a);
        lo[a] = vox(*c1, a);
        hi[a] = vox(*c2, a);
        // The shorter arm is stretched to the longer one, so the centre voxel is in the middle
        // before clamping.
        const nsint da = std::abs(ce[a] - lo[a]), db = std::abs(ce[a] - hi[a]);
        if (da < db)
            lo[a] = ce[a] - db;
        else if (db < da)
            hi[a] = ce[a] + da;
        // In 2D sampling z is exempt, otherwise a single slice would be widened to min_window
        // slices. The halves are whole numbers: a minimum of 7 gives 3 voxels on each side, 7 in
        // all, while 8 gives 4 on each side, 9 in all.
        if ((a < 2 || !use_2d) && hi[a] - lo[a] + 1 < min_window) {
            lo[a] = ce[a] - min_window / 2;
            hi[a] = ce[a] + min_window / 2;
        }
        // Clamping comes last, so near the border the window may be smaller than min_window and no
        // longer centred. This also keeps the indices valid for ns_grafting_box_values.
        lo[a] = std::clamp(lo[a], 0, mx[a]);
        hi[a] = std::clamp(hi[a], 0, mx[a]);
    }
    *lower = NsPoint3s{nsint16(lo[0]), nsint16(lo[1]), nsint16(lo[2])};
    *upper = NsPoint3s{nsint16(hi[0]), nsint16(hi[1]), nsint16(hi[2])};
}

// The half side is radius times scalar, with no depth in 2D. Radius 2 and scalar 3 on unit voxels
// around 20 give 14 to 26, which is 13 voxels a side: 2197 values in 3D, but 169 in 2D.
void ns_grafting_aabbox_from_radius(const NsVoxelInfo* vi, const NsPoint3f* center, const NsPoint3s* max_voxel,
                                    nsboolean use_2d, nsint min_window, NsPoint3s* lower, NsPoint3s* upper,
                                    nsfloat radius, nsfloat scalar)
{
    const float h = radius * scalar, hz = use_2d ? 0.0f : h;
    NsPoint3f c1{center->x - h, center->y - h, center->z - hz}, c2{center->x + h, center->y + h, center->z + hz};
    ns_grafting_aabbox_from_corners(vi, center, max_voxel, use_2d, min_window, &c1, &c2, lower, upper);
}

// Writes the values with x running fastest, then y, then z. The caller must provide room for the
// whole inclusive box, the number boxCount returns; a box with a lower corner beyond its upper one
// writes nothing.
void ns_grafting_box_values(const NsVoxelAccess* va, nsfloat* values, const NsPoint3s* lower, const NsPoint3s* upper)
{
    if (lower->x > upper->x || lower->y > upper->y || lower->z > upper->z)
        return;
    for (nsint z = lower->z; z <= upper->z; ++z)
        for (nsint y = lower->y; y <= upper->y; ++y)
            for (nsint x = lower->x; x <= upper->x; ++x)
                *values++ = nsfloat(va->get(va, x, y, z));
}

namespace {

// Both corners are included, so equal corners count as one voxel; an inverted box counts as zero.
nssize boxCount(const NsPoint3s& lo, const NsPoint3s& hi)
{
    if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
        return 0;
    return nssize(hi.x - lo.x + 1) * nssize(hi.y - lo.y + 1) * nssize(hi.z - lo.z + 1);
}

} // namespace

// Gives each vertex a threshold and contrast from the two-class split of the voxel values in a
// window around it, or the fixed value when the settings ask for one. A vertex inside the image
// whose window misses the roi keeps the values it had.
nserror ns_model_establish_thresholds(const NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                      nsboolean use_2d_sampling, nsint min_window, NsModel* model, nsfloat aabbox_scalar,
                                      NsProgress* progress)
{
    // A finished pass is counted on the model, so later calls return at once. A pass that fails is
    // not counted, and the next call starts again from the first vertex.
    if (model->threshold_passes != 0)
        return NS_NO_ERROR;
    ns_progress_set_title(progress, "Establishing vertex thresholds and contrasts...");
    ns_progress_num_iters(progress, ns_model_num_vertices(model));
    ns_progress_begin(progress);
    const NsVoxelInfo* vi = &settings->voxel_info;
    NsAABBox3d roiBox{};
    if (roi) {
        const NsPoint3s& lo = roi[0];
        const NsPoint3s& hi = roi[1];
        // The box is described by its lower x, its upper y and its upper z, followed by the three
        // side lengths. The window box below must use the same convention for the intersection
        // test to hold.
        ns_aabbox3d(&roiBox, lo.x * vi->size.x, hi.y * vi->size.y, hi.z * vi->size.z, (hi.x - lo.x) * vi->size.x,
                    (hi.y - lo.y) * vi->size.y, (hi.z - lo.z) * vi->size.z);
    }
    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    const NsPoint3s maxVoxel{nsint16(va.width - 1), nsint16(va.height - 1), nsint16(va.length - 1)};
    std::vector<nsfloat> values;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsModelVertex* mv = ns_model_vertex(v);
        if (settings->threshold.use_fixed) {
            mv->threshold = mv->contrast = settings->threshold.fixed_value;
        } else {
            const nsint x = nsint(std::floor(mv->position.x * vi->one_over_size.x + 0.5f));
            const nsint y = nsint(std::floor(mv->position.y * vi->one_over_size.y + 0.5f));
            const nsint z = nsint(std::floor(mv->position.z * vi->one_over_size.z + 0.5f));
            // There are no voxels to sample outside the image, or without an accessor. The largest
            // float then serves as a threshold that ordinary voxel values do not reach.
            if (x < 0 || y < 0 || z < 0 || x >= va.width || y >= va.height || z >= va.length || !va.get) {
                mv->threshold = std::numeric_limits<float>::max();
                mv->contrast = 0;
            } else {
                NsPoint3s lo, hi;
                ns_grafting_aabbox_from_radius(vi, &mv->position, &maxVoxel, use_2d_sampling, min_window, &lo, &hi,
                                               mv->radius, aabbox_scalar);
                bool inRoi = true;
                if (roi) {
                    NsAABBox3d w;
                    ns_aabbox3d(&w, lo.x * vi->size.x, hi.y * vi->size.y, hi.z * vi->size.z, (hi.x - lo.x) * vi->size.x,
                                (hi.y - lo.y) * vi->size.y, (hi.z - lo.z) * vi->size.z);
                    inRoi = ns_aabbox3d_intersects_aabbox(&w, &roiBox);
                }
                const nssize n = boxCount(lo, hi);
                if (inRoi && n > 0) {
                    try {
                        // The buffer is reused from vertex to vertex. An allocation failure is
                        // turned into an error code here so that the progress is ended first and
                        // no exception leaves the function.
                        values.resize(n);
                    } catch (...) {
                        ns_progress_end(progress);
                        return ns_error_nomem();
                    }
                    ns_grafting_box_values(&va, values.data(), &lo, &hi);
                    nsfloat out[5];
                    if (ns_is_error(twoClassThreshold(values.data(), n, out, NS_TRUE, va.num_values))) {
                        ns_progress_end(progress);
                        return ns_error_nomem();
                    }
                    mv->threshold = out[NS_TWO_CLASS_THRESHOLD];
                    mv->contrast = out[NS_TWO_CLASS_HALF_DIFFERENCE];
                }
            }
        }
        ns_progress_next_iter(progress);
    }
    ns_progress_end(progress);
    ++model->threshold_passes;
    return NS_NO_ERROR;
}

namespace {

// The filter for the vertex octree. Vertices with edges are left out because the frustums in the
// edge octree already cover them.
nsboolean hasNoEdges(nsconstpointer vertex)
{
    return ns_model_vertex_num_edges(static_cast<nsmodelvertex>(const_cast<void*>(vertex))) == 0;
}

nsboolean sphereMeetsNode(nsconstpointer sphere, const NsAABBox3d* box, nssize)
{
    return ns_sphered_intersects_aabbox(static_cast<const NsSphered*>(sphere), box);
}

// The vertex's sphere meets an edge or a lone vertex of the filtered model.
bool touches(NsModel* filtered, const NsPoint3f& p, float r)
{
    // Tests edges first, then lone vertices, each through its octree: the octree narrows the
    // search to leaves whose box meets the sphere, and the exact test runs on their contents. A
    // failure to allocate or to search counts as a hit, so growth ends rather than running on
    // through the model unchecked.
    NsSphered s;
    ns_sphered(&s, p.x, p.y, p.z, r);
    NsVector leaves;
    if (ns_is_error(ns_vector_construct(&leaves, 0, nullptr)))
        return true;
    bool hit = false;
    ns_model_lock(filtered);
    if (ns_is_error(ns_model_octree_intersections(filtered, NS_MODEL_EDGE_OCTREE, &s, sphereMeetsNode, &leaves)))
        hit = true;
    for (nssize i = 0; !hit && i < ns_vector_size(&leaves); ++i) {
        const auto* leaf = static_cast<const NsOctreeNode*>(ns_vector_at(&leaves, i));
        for (nssize k = 0; !hit && k < ns_vector_size(&leaf->objects); ++k) {
            NsConicalFrustumd f;
            ns_model_edge_frustum(static_cast<nsmodeledge>(ns_vector_at(&leaf->objects, k)), &f);
            hit = ns_sphered_intersects_frustum(&s, &f);
        }
    }
    ns_model_unlock(filtered);
    // The list must not carry edge leaves into the second pass, because the loop there treats the
    // leaf contents as vertices.
    ns_vector_resize(&leaves, 0);
    ns_model_lock(filtered);
    if (!hit && ns_is_error(ns_model_octree_intersections(filtered, NS_MODEL_VERTEX_OCTREE, &s, sphereMeetsNode, &leaves)))
        hit = true;
    for (nssize i = 0; !hit && i < ns_vector_size(&leaves); ++i) {
        const auto* leaf = static_cast<const NsOctreeNode*>(ns_vector_at(&leaves, i));
        for (nssize k = 0; !hit && k < ns_vector_size(&leaf->objects); ++k) {
            const NsModelVertex* mv = ns_model_vertex(static_cast<nsmodelvertex>(ns_vector_at(&leaf->objects, k)));
            const double dx = mv->position.x - p.x, dy = mv->position.y - p.y, dz = mv->position.z - p.z;
            const double rr = double(r) + mv->radius;
            // Squared distances avoid a root. The comparison is strict, so spheres that merely
            // touch do not count: radii 2 and 1 with centres 3 apart compare 9 with 9 and give no
            // hit.
            hit = rr * rr > dx * dx + dy * dy + dz * dz;
        }
    }
    ns_model_unlock(filtered);
    ns_vector_destruct(&leaves);
    return hit;
}

// The growing steps of one run, working on the grafter's state. It adds only a reusable value
// buffer and cancelled_, which tells the main loop about a cancel because grow then returns no
// error. The caller holds the raw model's lock around grow.
class Run {
public:
    explicit Run(NsGrafter* g) : g_(g) {}

    NsPoint3f micrometres(const NsPoint3s& v) const
    {
        return {v.x * g_->voxel_info.size.x, v.y * g_->voxel_info.size.y, v.z * g_->voxel_info.size.z};
    }

    bool inRoi(nsint x, nsint y, nsint z) const
    {
        const NsPoint3s* r = g_->roi;
        return x >= r[0].x && x <= r[1].x && y >= r[0].y && y <= r[1].y && z >= r[0].z && z <= r[1].z;
    }

    // Squared distance in micrometres with z divided by the smear value, which lets a sphere reach
    // further in depth. With a smear value of 2, two points 4 apart in z count as 2 apart, giving
    // 4.
    float scaledDistanceSq(const NsPoint3f& a, const NsPoint3f& b) const
    {
        const float dx = (a.x - b.x) * g_->distance_scale.x, dy = (a.y - b.y) * g_->distance_scale.y,
                    dz = (a.z - b.z) * g_->distance_scale.z;
        return dx * dx + dy * dy + dz * dz;
    }

    float valueAt(nsint x, nsint y, nsint z) const { return float(g_->va.get(&g_->va, x, y, z)); }

    // A voxel not looked at before this run, read once and kept in the table;
    // *added stays null for one already there.
    nserror lookAt(const NsPoint3s& q, NsVoxel** added)
    {
        *added = nullptr;
        if (ns_voxel_table_find(&g_->voxel_table, &q))
            return NS_NO_ERROR;
        // The voxel is recorded even if its value turns out to be below the threshold. No later
        // parent of this run will then see it as new, even one with a lower threshold.
        return ns_voxel_table_add(&g_->voxel_table, &q, nullptr, added, valueAt(q.x, q.y, q.z));
    }

    // The rayburst radius at the position, limited by the cluster's size.
    float radiusAt(const Cluster& c, const NsPoint3f& p)
    {
        ns_rayburst_set_threshold(&g_->rayburst, c.raw_threshold);
        ns_rayburst(&g_->rayburst, &p);
        float r = ns_rayburst_radius(&g_->rayburst);
        // A radius above three quarters of the cluster's diagonal is replaced by half the
        // diagonal: with a diagonal of 4, a measured 3.5 becomes 2, while 3 is kept. Testing for a
        // zero diagonal first avoids the division and gives radius 0, which is the case of the
        // seed cluster.
        if (c.extent_length <= 0 || r / c.extent_length > 0.75f)
            r = c.extent_length * 0.5f;
        return r;
    }

    std::unique_ptr<Cluster> newCluster()
    {
        auto c = std::make_unique<Cluster>();
        c->id = g_->next_cluster_id++;
        return c;
    }

    // Measures the cluster's own threshold in a window around its position and blends it with the
    // parent's. With too little separation between the classes it only sets low_confidence, and
    // grow then discards the cluster. A fixed threshold skips the measurement.
    void thresholdUpdate(Cluster& c, const Cluster& p)
    {
        ns_grafting_aabbox_from_radius(&g_->voxel_info, &c.position, &g_->max_voxel, g_->use_2d_sampling,
                                       g_->min_window, &c.window_lower, &c.window_upper, c.radius, g_->aabbox_scalar);
        if (g_->make_images && !ns_is_error(ns_sampler_add(&g_->sampler, &c.sample))) {
            // The sample records the parent's threshold and contrast, the ones under which this
            // cluster's voxels were collected; its own are not known yet.
            ns_sample_set_threshold(c.sample, p.threshold);
            ns_sample_set_contrast(c.sample, p.contrast);
            ns_sample_set_corners(c.sample, &c.window_lower, &c.window_upper);
        }
        const NsSettings* s = g_->settings;
        if (s->threshold.use_fixed) {
            c.threshold = c.raw_threshold = c.contrast = s->threshold.fixed_value;
            return;
        }
        const nssize n = boxCount(c.window_lower, c.window_upper);
        // Random sampling takes effect from 2000 voxels on; below that the step is 1 and the whole
        // window is used. For example, 2999 voxels give a step of 2 and 1499 groups, of which
        // about two thirds are kept.
        nssize w = s->neurite.use_random_sampling ? std::max<nssize>(1, n / 1000) : 1;
        values_.clear();
        const NsPoint3s& lo = c.window_lower;
        const NsPoint3s& hi = c.window_upper;
        if (w == 1) {
            values_.resize(n);
            ns_grafting_box_values(&g_->va, values_.data(), &lo, &hi);
        } else {
            // About 1000 of the n / w candidates are kept (a whole-number
            // quotient would be 0 here and keep none).
            const float keep = 1000.0f / float(n / w);
            nssize i = 0, k = 0;
            for (nsint z = lo.z; z <= hi.z && values_.size() < 2000; ++z)
                for (nsint y = lo.y; y <= hi.y && values_.size() < 2000; ++y)
                    for (nsint x = lo.x; x <= hi.x && values_.size() < 2000; ++x, ++i) {
                        // At the start of each run of w voxels one offset k is drawn, so at most
                        // one voxel per run is a candidate and the candidates are spread over the
                        // window. The limit of 2000 in the loops bounds the sample whatever the
                        // random draws are.
                        if (i % w == 0) {
                            k = nssize(ns_rand());
                            if (k >= w)
                                k %= w;
                        }
                        if (i % w == k && ns_randf() <= keep)
                            values_.push_back(valueAt(x, y, z));
                    }
        }
        c.sample_count = values_.size();
        if (values_.empty()) {
            c.low_confidence = true;
            return;
        }
        nsfloat out[5];
        twoClassThreshold(values_.data(), values_.size(), out, NS_TRUE, g_->va.num_values);
        // The threshold, the contrast (half the difference of the class means)
        // and the confidence of the separation.
        const float T = out[NS_TWO_CLASS_THRESHOLD], K = out[NS_TWO_CLASS_HALF_DIFFERENCE];
        const float confidence = out[NS_TWO_CLASS_CONTRAST];
        // For membranes the threshold is lowered by half the contrast and kept from going below
        // zero: a threshold of 50 with contrast 20 becomes 40. The unlowered value goes into
        // raw_threshold below.
        const float Tm = g_->labeling_type == NS_LABELING_MEMBRANE ? std::max(0.0f, T - 0.5f * K) : T;
        if (g_->min_confidence > confidence) {
            c.low_confidence = true;
            return;
        }
        c.contrast = K;
        // A running average in which the sample count is the weight. With u 0.2, a parent weight
        // of 1000 at threshold 40 and 500 samples at 60, the weight is 800 + 100 = 900 and the
        // threshold (32000 + 6000) / 900, about 42.2. A parent weight of 0 lets the new
        // measurement count alone.
        const float u = g_->update_rate, N = float(c.sample_count);
        c.weight = p.weight * (1 - u) + u * N;
        c.threshold = ((1 - u) * p.weight * p.threshold + u * N * Tm) / c.weight;
        c.raw_threshold = g_->labeling_type == NS_LABELING_MEMBRANE
                              ? ((1 - u) * p.weight * p.raw_threshold + u * N * T) / c.weight
                              : c.threshold;
    }

    // One parent's layer: its new clusters, measured and given vertices.
    nserror grow(Cluster& P)
    {
        // Works in stages: collect the unseen neighbours of the parent that reach its threshold,
        // split them into connected clusters, measure each and fill its sphere, settle the
        // thresholds, then add the vertices. Parents are handled in list order, so an earlier
        // parent takes voxels that a later one could also have reached.
        NsVoxelTable* table = &g_->voxel_table;
        std::vector<NsVoxel*> fresh;
        for (NsVoxel* v : P.voxels)
            for (const auto& o : kNeighbours) {
                const nsint x = v->position.x + o[0], y = v->position.y + o[1], z = v->position.z + o[2];
                if (!inRoi(x, y, z))
                    continue;
                NsVoxel* added;
                if (nserror e = lookAt(NsPoint3s{nsint16(x), nsint16(y), nsint16(z)}, &added); ns_is_error(e))
                    return e;
                if (added && added->value >= P.threshold) {
                    added->flags |= kNew;
                    fresh.push_back(added);
                }
            }
        ClusterList clusters;
        // A voxel's data field names its cluster and is null while it has none. It is read here
        // only for voxels marked kNew, since older voxels may still point to clusters of past
        // layers.
        auto owner = [](NsVoxel* v) { return static_cast<Cluster*>(v->data); };
        auto join = [](Cluster* c, NsVoxel* v) {
            v->data = c;
            c->voxels.push_back(v);
        };
        // Connected labeling over the 26 neighbours: a voxel founds a cluster, joins its
        // neighbour's, draws the neighbour into its own, or makes two clusters merge.
        for (NsVoxel* V : fresh) {
            nssize count = 0;
            for (const auto& o : kNeighbours) {
                const NsPoint3s q{nsint16(V->position.x + o[0]), nsint16(V->position.y + o[1]), nsint16(V->position.z + o[2])};
                NsVoxel* N = ns_voxel_table_find(table, &q);
                if (!N || !(N->flags & kNew))
                    continue;
                ++count;
                Cluster *cv = owner(V), *cn = owner(N);
                if (!cv && !cn) {
                    clusters.push_back(newCluster());
                    join(clusters.back().get(), V);
                    join(clusters.back().get(), N);
                } else if (!cv)
                    join(cn, V);
                else if (!cn)
                    join(cv, N);
                else if (cv != cn) {
                    // The smaller cluster moves into the larger, which keeps relabeling low; on
                    // equal sizes the cluster of V stays. The emptied one remains in the list
                    // until the pass is over and is then erased, so ids may have gaps.
                    Cluster* big = cv->voxels.size() >= cn->voxels.size() ? cv : cn;
                    Cluster* small = big == cv ? cn : cv;
                    for (NsVoxel* m : small->voxels)
                        join(big, m);
                    small->voxels.clear();
                }
            }
            // No fresh neighbour means an isolated voxel, which still becomes a cluster of its
            // own.
            if (count == 0) {
                clusters.push_back(newCluster());
                join(clusters.back().get(), V);
            }
        }
        clusters.erase(std::remove_if(clusters.begin(), clusters.end(), [](const auto& c) { return c->voxels.empty(); }),
                       clusters.end());
        // The marks must go before the next parent is grown, or its labeling would take these
        // voxels for its own and merge across parents.
        for (NsVoxel* V : fresh)
            V->flags &= nsuint16(~kNew);

        const NsVector3f& vs = g_->voxel_info.size;
        for (auto& cp : clusters) {
            // A cancel at this point leaves no vertex from this parent's layer, because vertices
            // are added only after all its clusters are measured.
            if (ns_progress_cancelled(g_->progress))
                return cancelled_ = true, NS_NO_ERROR;
            Cluster& C = *cp;
            double sx = 0, sy = 0, sz = 0, sv = 0;
            NsPoint3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
            for (NsVoxel* v : C.voxels) {
                const NsPoint3f p = micrometres(v->position);
                sx += double(v->value) * p.x;
                sy += double(v->value) * p.y;
                sz += double(v->value) * p.z;
                sv += v->value;
                lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
            // The centroid is weighted by voxel value. If all values are zero the weights cannot
            // be divided by, so the plain mean of the positions is used.
            if (sv > 0)
                C.centroid = {float(sx / sv), float(sy / sv), float(sz / sv)};
            else {
                double mx = 0, my = 0, mz = 0;
                for (NsVoxel* v : C.voxels) {
                    const NsPoint3f p = micrometres(v->position);
                    mx += p.x, my += p.y, mz += p.z;
                }
                const double n = double(C.voxels.size());
                C.centroid = {float(mx / n), float(my / n), float(mz / n)};
            }
            // The bounds run between voxel centres, so one voxel size is added on each axis. A
            // single unit voxel thus measures 1 by 1 by 1, with a diagonal of about 1.73 rather
            // than 0.
            C.extent = {hi.x - lo.x + vs.x, hi.y - lo.y + vs.y, hi.z - lo.z + vs.z};
            C.extent_length = std::sqrt(C.extent.x * C.extent.x + C.extent.y * C.extent.y + C.extent.z * C.extent.z);
            const float a = std::min(C.extent_length, P.extent_length), b = std::max(C.extent_length, P.extent_length);
            const float r = b > 0 ? a / b : 1.0f;
            // The vertex is placed between the parent and the centroid according to how alike
            // their sizes are. Equal diagonals give f = 0.5, the midpoint; diagonals 2 and 8 give
            // r = 0.25 and f of about 0.84. Below the seed, whose diagonal is 0, f is 1 and the
            // vertex sits on the centroid.
            const float f = std::pow(0.5f, r);
            C.position = {P.position.x + f * (C.centroid.x - P.position.x), P.position.y + f * (C.centroid.y - P.position.y),
                          P.position.z + f * (C.centroid.z - P.position.z)};
            C.size_ratio = P.extent_length > 0 ? C.extent_length / P.extent_length : 1.0f;
            C.max_distance_sq = 0;
            for (NsVoxel* v : C.voxels)
                C.max_distance_sq = std::max(C.max_distance_sq, scaledDistanceSq(micrometres(v->position), C.position));
            C.radius = std::sqrt(C.max_distance_sq);
            // The colour must differ from the parent's modulo 7. With the counter at 9 and a
            // parent colour of 3, the next value 10 also leaves 3, so 11 is taken.
            nsuint16 colour = nsuint16(g_->colour_counter + 1);
            if (colour % 7 == P.colour % 7)
                colour = nsuint16(g_->colour_counter + 2);
            g_->colour_counter = colour;
            C.colour = colour;
            // Sphere growth: voxels above the threshold within the cluster's sphere join it.
            const nsuint16 mark = nsuint16((colour % 7) | kClaimed);
            // The fill starts from the cluster's own voxels and spreads outward in waves. Only
            // unseen voxels enter the next wave and the sphere bounds the distance, so the loop
            // must end.
            std::vector<NsVoxel*> front(C.voxels), nextFront;
            for (NsVoxel* v : front)
                v->flags |= mark;
            while (!front.empty()) {
                nextFront.clear();
                for (NsVoxel* v : front)
                    for (const auto& o : kNeighbours) {
                        const nsint x = v->position.x + o[0], y = v->position.y + o[1], z = v->position.z + o[2];
                        const NsPoint3s q{nsint16(x), nsint16(y), nsint16(z)};
                        // The distance is tested before the roi, so only places inside the sphere
                        // can stop the cluster.
                        const float d2 = scaledDistanceSq(micrometres(q), C.position);
                        if (d2 > C.max_distance_sq)
                            continue;
                        if (!inRoi(x, y, z)) {
                            const NsPoint3s* r = g_->roi;
                            // Reaching past the roi sideways, in x or y, ends the branch after
                            // this layer. Past its top or bottom the voxel is merely skipped and
                            // growth may go on.
                            if (x < r[0].x || x > r[1].x || y < r[0].y || y > r[1].y)
                                C.stopped = true;
                            continue;
                        }
                        NsVoxel* added;
                        if (nserror e = lookAt(q, &added); ns_is_error(e))
                            return e;
                        if (added && added->value >= P.threshold) {
                            // Added voxels widen the front from which the next layer starts, but
                            // position, extent and radius stay as measured from the first shell.
                            join(&C, added);
                            added->flags |= mark;
                            nextFront.push_back(added);
                        }
                    }
                front.swap(nextFront);
            }
        }
        // Thresholds are settled only after every cluster has filled its sphere, because the fill
        // uses the parent's threshold.
        for (auto it = clusters.begin(); it != clusters.end();) {
            Cluster& C = **it;
            if (g_->branched)
                thresholdUpdate(C, P);
            else {
                C.threshold = P.threshold;
                C.raw_threshold = P.raw_threshold;
                C.contrast = P.contrast;
                // With no weight handed down, the first measured threshold after a branching
                // replaces the inherited one entirely.
                C.weight = 0;
            }
            if (C.low_confidence) {
                if (g_->make_images)
                    ns_sampler_remove(&g_->sampler, C.sample);
                // The cluster is about to be freed, so its voxels must stop pointing at it. They
                // stay in the table and are not collected again in this run.
                for (NsVoxel* v : C.voxels)
                    v->data = nullptr;
                it = clusters.erase(it);
            } else
                ++it;
        }
        NsModel* raw = g_->raw_model;
        for (auto& cp : clusters) {
            Cluster& C = *cp;
            nsmodelvertex v;
            if (nserror e = ns_model_add_vertex(raw, &v); ns_is_error(e))
                return e;
            // The edge to the parent is made before anything is measured. If it fails, the new
            // vertex is removed so that no loose vertex stays in the raw model.
            if (nserror e = ns_model_vertex_add_edge(v, P.vertex, nullptr, nullptr); ns_is_error(e)) {
                ns_model_remove_vertex(raw, v);
                return e;
            }
            NsModelVertex* mv = ns_model_vertex(v);
            mv->position = C.position;
            mv->threshold = C.threshold;
            mv->contrast = C.contrast;
            mv->auto_iter = raw->auto_iter;
            mv->extent = C.radius;
            mv->radius = radiusAt(C, C.position);
            C.vertex = v;
            // On meeting the filtered model the new vertex is taken out again and the branch ends
            // at the parent, which receives this cluster's radius as its extent. A cluster stopped
            // at the side of the roi keeps its vertex instead, marked as a tip to keep.
            if (touches(g_->filtered_model, mv->position, mv->radius)) {
                ns_model_remove_vertex(raw, v);
                C.vertex = nullptr;
                C.stopped = true;
                ns_model_vertex(P.vertex)->extent = C.radius;
            } else if (C.stopped) {
                mv->extent = C.radius;
                ns_model_vertex_set_tip_kept(v, NS_TRUE);
            }
        }
        // Survivors pass to the next layer by pointer. Stopped clusters are freed when this
        // function returns, so the back pointers of their voxels are cleared first.
        for (auto& cp : clusters)
            if (!cp->stopped)
                g_->next.push_back(std::move(cp));
            else
                for (NsVoxel* v : cp->voxels)
                    v->data = nullptr;
        return NS_NO_ERROR;
    }

    bool cancelled_ = false;

private:
    NsGrafter* g_;
    std::vector<nsfloat> values_;
};

// Drops the clusters of all layers together with the voxels they point to, so neither is left
// referring to the other. It runs before a run, to remove what remains, and again after it.
void emptyGrafter(NsGrafter* g)
{
    ns_println("GRAFTER # of voxels remaining in table = %llu", (unsigned long long)ns_voxel_table_size(&g->voxel_table));
    g->previous.clear();
    g->current.clear();
    g->next.clear();
    ns_sampler_clear(&g->sampler);
    ns_voxel_table_clear(&g->voxel_table);
}

} // namespace

// A seed outside the roi, or one that already lies in the filtered model, is no error: did_run is
// false and the raw model gains no tree. A cancel is no error either; did_run stays true and the
// vertices grown so far remain. An error during growth likewise leaves the earlier vertices in
// place.
nserror ns_model_graft(NsModel* raw_model, NsModel* filtered_model, const NsSettings* settings, const NsImage* image,
                       const NsPoint3s* roi, nsboolean use_proj_xy_as_image, const NsImage* proj_xy,
                       const NsImage* proj_zy, const NsImage* proj_xz, nsfloat first_threshold, nsfloat first_contrast,
                       nsint interp_type, nsdouble average_intensity, nsfloat min_confidence, nsfloat update_rate,
                       nsboolean make_images, nsboolean use_2d_sampling, nsfloat aabbox_scalar, nsint min_window,
                       NsProgress* progress, NsGraftRenderFunc render_func, nsint labeling_type,
                       nsint residual_smear_type, nsboolean* did_run)
{
    const NsPoint3s& seed = settings->neurite.seed;
    if (seed.x < roi[0].x || seed.y < roi[0].y || seed.z < roi[0].z || seed.x > roi[1].x || seed.y > roi[1].y ||
        seed.z > roi[1].z) {
        *did_run = NS_FALSE;
        return NS_NO_ERROR;
    }
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( raw_model=\"%s\", filtered_model=\"%s\", settings=%p, image=%p, roi=%p, "
                           "use_proj_xy_as_image=%d, proj_xy=%p, proj_zy=%p, proj_xz=%p, first_threshold=%f, "
                           "first_contrast=%f, interp_type=\"%s\", average_intensity=%f, min_confidence=%f, "
                           "update_rate=%f, make_images=%d, use_2d_sampling=%d, progress=%p, render_func=%p, "
                           "labeling_type=\"%s\", residual_smear_type=\"%s\", did_run=%p )",
                 ns_string_get(&raw_model->name), ns_string_get(&filtered_model->name),
                 static_cast<const void*>(settings), static_cast<const void*>(image), static_cast<const void*>(roi),
                 use_proj_xy_as_image, static_cast<const void*>(proj_xy), static_cast<const void*>(proj_zy),
                 static_cast<const void*>(proj_xz), double(first_threshold), double(first_contrast),
                 ns_rayburst_interp_type_to_string(interp_type), average_intensity, double(min_confidence),
                 double(update_rate), make_images, use_2d_sampling, static_cast<void*>(progress),
                 reinterpret_cast<void*>(render_func), ns_settings_volume_labeling_type_to_string(labeling_type),
                 ns_settings_residual_smear_type_to_string(residual_smear_type), static_cast<void*>(did_run));
    NsGrafter* g = raw_model->grafter;
    if (!g)
        return ns_error_nomem();
    ns_model_lock(raw_model);
    // Clusters and voxels from an earlier run would count as already seen, so they must go before
    // the seed is placed.
    emptyGrafter(g);
    g->interp_type = interp_type;
    ns_println("interp type = %d\n", interp_type);
    const NsImage* traced = use_proj_xy_as_image ? proj_xy : image;
    g->voxel_info = settings->voxel_info;
    // The 3-D radius kernel has no direction table: 3-D radii use the 2-D kernel.
    nserror error = ns_rayburst_construct(&g->rayburst, NS_RAYBURST_KERNEL_2D_RADIUS_64, 1, interp_type, traced,
                                          &g->voxel_info, nullptr);
    if (ns_is_error(error)) {
        ns_model_unlock(raw_model);
        return error;
    }
    if (labeling_type == NS_LABELING_MEMBRANE)
        ns_rayburst_set_membrane(&g->rayburst, NS_TRUE);
    g->raw_model = raw_model;
    g->filtered_model = filtered_model;
    g->image = traced;
    g->roi = roi;
    g->settings = settings;
    g->progress = progress;
    g->first_threshold = first_threshold;
    g->first_contrast = first_contrast;
    g->next_cluster_id = 0;
    g->average_intensity = average_intensity;
    g->min_confidence = min_confidence;
    g->update_rate = update_rate;
    g->make_images = make_images;
    g->use_2d_sampling = use_2d_sampling;
    g->aabbox_scalar = aabbox_scalar;
    g->min_window = min_window;
    g->labeling_type = labeling_type;
    g->residual_smear_type = residual_smear_type;
    g->elapsed_time[0] = g->elapsed_time[1] = 0;
    g->colour_counter = 0;
    g->distance_scale = {1, 1, 1.0f / ns_settings_residual_smear_value(residual_smear_type)};
    ns_voxel_access_init(&g->va, traced);
    // A single slice has no meaningful depth step, so the smaller of the x and y voxel sizes
    // stands in for it. Sizes 0.2 and 0.3 give a depth of 0.2.
    if (traced->length == 1) {
        const float m = std::min(g->voxel_info.size.x, g->voxel_info.size.y);
        ns_voxel_info(&g->voxel_info, g->voxel_info.size.x, g->voxel_info.size.y, m);
    }
    ns_println("dynamic_range = %f", g->va.num_values);
    ns_sampler_init(&g->sampler, &settings->voxel_info, traced, proj_xy, proj_zy, proj_xz);
    g->seed = seed;
    // The seed's depth refers to the volume; in the projection the seed is looked up in slice 0.
    if (use_proj_xy_as_image)
        g->seed.z = 0;
    g->max_voxel = {nsint16(g->va.width - 1), nsint16(g->va.height - 1), nsint16(g->va.length - 1)};
    g->branched = NS_FALSE;
    g->running = NS_TRUE;
    // The raw model is unlocked around render_func, here and after each layer, so that drawing can
    // take the lock itself.
    ns_model_unlock(raw_model);
    if (render_func)
        render_func();
    ns_model_lock(raw_model);

    // The raw model is locked before the filtered one. touches keeps the same order, since it
    // takes the filtered lock while the raw one is held; reversing it anywhere could deadlock.
    ns_model_lock(filtered_model);
    // Both octrees are rebuilt for this run over a box spanning the whole image, because touches
    // searches them for every new vertex and would miss edges that an old octree lacks.
    ns_octree_clear(&filtered_model->edge_octree);
    ns_octree_clear(&filtered_model->vertex_octree);
    NsAABBox3d box;
    const NsVector3f& vs = settings->voxel_info.size;
    ns_aabbox3d(&box, 0, g->va.height * vs.y, g->va.length * vs.z, g->va.width * vs.x, g->va.height * vs.y,
                g->va.length * vs.z);
    error = ns_model_build_edge_octree_in_box(filtered_model, &box, 16, 5, 32, nullptr, progress);
    if (!ns_is_error(error))
        error = ns_model_build_vertex_octree_in_box(filtered_model, &box, 16, 5, 32, hasNoEdges, progress);
    // The locks, the running flag and the rayburst are all undone here, since this path leaves
    // before the common clean-up at the end.
    if (ns_is_error(error)) {
        ns_model_unlock(filtered_model);
        g->running = NS_FALSE;
        ns_rayburst_destruct(&g->rayburst);
        ns_model_unlock(raw_model);
        return error;
    }
    ns_println("\nEDGE OCTREE size = %llu VERTEX OCTREE size = %llu", (unsigned long long)filtered_model->edge_octree.num_objects,
               (unsigned long long)filtered_model->vertex_octree.num_objects);
    ns_println("\nGRAFTING! Please wait...");
    ns_model_unlock(filtered_model);
    ns_model_unlock(raw_model);

    filtered_model->flags &= ~nsuint8(NS_MODEL_FLAG_ORDER_CENTERS | NS_MODEL_FLAG_SECTION_CENTERS);
    // Raised once per run, so all vertices of this run carry the same number and differ from those
    // of the run before.
    ++raw_model->auto_iter;
    const nsint64 start = ns_timer_microseconds();
    ns_progress_set_title(progress, "Grafting...");
    ns_model_lock(raw_model);
    ns_voxel_table_set_dimensions(&g->voxel_table, g->va.width, g->va.height, g->va.length);
    *did_run = NS_FALSE;

    Run run(g);
    // The seed cluster and its vertex.
    {
        // The seed voxel is accepted whatever its value. Its cluster has no extent, so radiusAt
        // returns 0 and the test against the filtered model is made for a point.
        auto c = run.newCluster();
        NsVoxel* v;
        error = ns_voxel_table_add(&g->voxel_table, &g->seed, c.get(), &v, run.valueAt(g->seed.x, g->seed.y, g->seed.z));
        if (!ns_is_error(error)) {
            c->voxels.push_back(v);
            nsmodelvertex sv;
            error = ns_model_add_vertex(raw_model, &sv);
            if (!ns_is_error(error)) {
                NsModelVertex* mv = ns_model_vertex(sv);
                mv->position = run.micrometres(g->seed);
                c->centroid = c->position = mv->position;
                mv->threshold = first_threshold;
                mv->contrast = first_contrast;
                mv->auto_iter = raw_model->auto_iter;
                mv->extent = 0;
                c->threshold = c->raw_threshold = first_threshold;
                c->contrast = first_contrast;
                c->sample_count = 1;
                c->vertex = sv;
                mv->radius = run.radiusAt(*c, mv->position);
                if (touches(filtered_model, mv->position, mv->radius)) {
                    ns_println("TERMINATING GRAFTING: SEED INSIDE MODEL!");
                    ns_model_remove_vertex(raw_model, sv);
                } else if (ns_is_error(error = ns_model_add_seed(raw_model, sv, nullptr)))
                    ns_model_remove_vertex(raw_model, sv);
                else {
                    *did_run = NS_TRUE;
                    // Only here does a first layer exist. On every other path the list stays empty
                    // and the loop below does not run.
                    g->current.push_back(std::move(c));
                }
            }
        }
    }
    if (!ns_is_error(error))
        ns_println("Done initializing grafting.");
    ns_model_unlock(raw_model);

    // Each pass grows one whole layer under the raw model's lock, then releases it for drawing.
    // The run ends when a layer leaves no survivors, on an error, or on a cancel.
    while (!ns_is_error(error) && !g->current.empty()) {
        if (ns_progress_cancelled(progress))
            break;
        ns_model_lock(raw_model);
        if (g->make_images)
            ns_sampler_clear(&g->sampler);
        for (auto& P : g->current) {
            if (ns_progress_cancelled(progress)) {
                run.cancelled_ = true;
                break;
            }
            error = run.grow(*P);
            if (ns_is_error(error) || run.cancelled_)
                break;
        }
        // The layers move along by swaps. The layer just grown is kept in previous until the next
        // pass, and next ends up empty for the coming layer. The branching test has to come before
        // the swap, while next still holds the survivors of all parents.
        g->previous.clear();
        if (g->next.size() >= 2)
            g->branched = NS_TRUE;
        g->previous.swap(g->current);
        g->current.swap(g->next);
        g->next.clear();
        ns_model_unlock(raw_model);
        if (render_func)
            render_func();
        if (run.cancelled_)
            break;
    }
    g->elapsed_time[0] += ns_timer_elapsed_seconds(ns_timer_microseconds(), start);
    ns_println("grafter->elapsed_time[0] = %f", g->elapsed_time[0]);
    ns_println("grafter->elapsed_time[1] = %f", g->elapsed_time[1]);
    ns_println("No. of voxels processed per second = %f",
               g->elapsed_time[0] > 0 ? double(ns_voxel_table_size(&g->voxel_table)) / g->elapsed_time[0] : 0.0);
    ns_model_lock(raw_model);
    emptyGrafter(g);
    ns_rayburst_destruct(&g->rayburst);
    // The flag falls last and under the lock, after the working data is gone, so once polling
    // reports the end the run no longer uses the grafter's clusters or rayburst.
    g->running = NS_FALSE;
    ns_model_unlock(raw_model);
    return error;
}
