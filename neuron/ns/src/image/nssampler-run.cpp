// Estimates neurite radii by casting rays from a point and stores accepted measurements as samples
// in the sampler's list. A measurement checks the brightness at its point, derives or takes over a
// threshold, then tries nearby voxel offsets and keeps the widest result. A new sample enters the
// list before it is measured, so a rejected one has to be taken out again, and rejection is
// reported as success with zeroed outputs. The trace tries three directions per step, keeps one
// candidate and goes on from its centre until a stop condition is met.
#define NS_MODULE "ns/src/image/nssampler-run"
// Measuring with the ray sampler: manual and point samples, re-measuring a
// moved sample, and the automatic run along a neurite.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsprofile.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsthreshold.h"

namespace {

const nsfloat kPi = 3.14159265358979323846f;

// What every measurement needs besides the point.
struct MeasureParams {
    const NsImage* image;
    const NsVoxelAccess* va;
    const NsVoxelInfo* voxel_info;
    // A point darker than this counts as background and is not measured.
    nsdouble average_intensity;
    nsfloat aabbox_scalar;
    // Read when use_fixed_threshold is set; it then serves as both threshold and contrast.
    nsfloat threshold_value;
    // Voxels searched to each side of the point, per axis: (1, 1, 0) means up to 9 casts.
    NsPoint3s jitter;
    nsint use_2d_sampling;
    nsint min_window;
    nsint use_fixed_threshold;
};

// The zero defaults mean "nothing measured": a radius of 0 is how a failed measurement is
// recognised.
struct Measured {
    nsfloat radius = 0;
    NsPoint3f center{}, end1{}, end2{};
    nsfloat threshold = 0, contrast = 0;
    // Both corners belong to the sampling box.
    NsPoint3s corner1{}, corner2{};
};

nsint clampIndex(nsint i, nsint size)
{
    // The inner max keeps the upper bound from falling below 0 for an empty axis, which std::clamp
    // does not allow. With size 10, index 12 becomes 9 and -3 becomes 0.
    return std::clamp(i, 0, std::max(size - 1, 0));
}

// The voxel of an image-space point, inside the image.
NsPoint3s voxelOf(const NsVoxelAccess* va, const NsVoxelInfo* vi, const NsPoint3f& p)
{
    return NsPoint3s{nsint16(clampIndex(ns_image_space_to_index_component(vi, 0, p.x), va->width)),
                     nsint16(clampIndex(ns_image_space_to_index_component(vi, 1, p.y), va->height)),
                     nsint16(clampIndex(ns_image_space_to_index_component(vi, 2, p.z), va->length))};
}

nsdouble intensityAt(const NsVoxelAccess* va, const NsVoxelInfo* vi, const NsPoint3f& p)
{
    const NsPoint3s v = voxelOf(va, vi, p);
    // A point outside the image reads the nearest edge voxel, because voxelOf clamps it. An image
    // without a getter reads as 0.
    return va->get ? nsdouble(va->get(va, v.x, v.y, v.z)) : 0.0;
}

NsPoint3s lastVoxel(const NsVoxelAccess* va)
{
    return NsPoint3s{nsint16(std::max(va->width - 1, 0)), nsint16(std::max(va->height - 1, 0)),
                     nsint16(std::max(va->length - 1, 0))};
}

// Casts at every voxel offset of the jitter neighbourhood around P that lies
// inside the image and keeps the result of the largest radius (none below or
// at 0).
void searchNeighbourhood(NsRayburst* rb, const NsPoint3f& P, const MeasureParams& mp, Measured& out)
{
    const NsVoxelAccess* va = mp.va;
    const NsVoxelInfo* vi = mp.voxel_info;
    // The centre index is left unclamped, so offsets that fall outside the image are skipped below
    // and do not repeat an edge voxel. The caller must already have set the threshold and, for a
    // single-ray kernel, the 2D vector.
    const NsPoint3s c{nsint16(ns_image_space_to_index_component(vi, 0, P.x)),
                      nsint16(ns_image_space_to_index_component(vi, 1, P.y)),
                      nsint16(ns_image_space_to_index_component(vi, 2, P.z))};
    nsfloat best = 0;
    for (nsint dz = -mp.jitter.z; dz <= mp.jitter.z; ++dz)
        for (nsint dy = -mp.jitter.y; dy <= mp.jitter.y; ++dy)
            for (nsint dx = -mp.jitter.x; dx <= mp.jitter.x; ++dx) {
                const nsint x = c.x + dx, y = c.y + dy, z = c.z + dz;
                if (x < 0 || y < 0 || z < 0 || x >= va->width || y >= va->height || z >= va->length)
                    continue;
                // Offsets are added to P itself, which keeps its place within the voxel: x 5.3
                // with a voxel size of 0.5 and dx 1 gives 5.8.
                const NsPoint3f at{P.x + nsfloat(dx) * vi->size.x, P.y + nsfloat(dy) * vi->size.y,
                                   P.z + nsfloat(dz) * vi->size.z};
                ns_rayburst_run(rb, &at);
                NsPoint3f center, e1, e2;
                nsfloat r;
                ns_rayburst_results(rb, &center, &e1, &e2, &r);
                // The strict comparison keeps the first of equal radii in z, y, x order. If no
                // cast beats 0, out keeps the values it came with.
                if (r > best) {
                    best = r;
                    out.radius = r;
                    out.center = center;
                    out.end1 = e1;
                    out.end2 = e2;
                }
            }
}

// Measures at P: the local threshold and contrast of the sampling box, then
// the best radius of the neighbourhood. A point on background gives radius 0.
nserror measureAt(NsRayburst* rb, const NsPoint3f& P, const MeasureParams& mp, std::vector<nsfloat>& work,
                  Measured& out)
{
    out = Measured{};
    const nsdouble I = intensityAt(mp.va, mp.voxel_info, P);
    // Background is a normal outcome: the caller sees success and must look at the radius.
    if (mp.average_intensity > I)
        return NS_NO_ERROR;
    nsfloat threshold, contrast = 0;
    if (mp.use_fixed_threshold) {
        threshold = mp.threshold_value;
        contrast = mp.threshold_value;
    } else
        threshold = nsfloat((mp.average_intensity + I) / 2);
    ns_rayburst_set_threshold(rb, threshold);
    ns_rayburst_run(rb, &P);
    const nsfloat first = ns_rayburst_radius(rb);

    const NsPoint3s max_voxel = lastVoxel(mp.va);
    NsPoint3s c1, c2;
    ns_grafting_sampling_box(mp.voxel_info, &P, &max_voxel, mp.use_2d_sampling, mp.min_window, &c1, first,
                             mp.aabbox_scalar, &c2);
    if (!mp.use_fixed_threshold) {
        // Both corners count, so 3 to 7 is 5 voxels. An inverted axis gives 0; the provisional
        // threshold then stands and the contrast stays 0, which ns_sampler_run rejects.
        const nssize count = nssize(std::max(c2.x - c1.x + 1, 0)) * nssize(std::max(c2.y - c1.y + 1, 0)) *
                             nssize(std::max(c2.z - c1.z + 1, 0));
        if (count > 0) {
            try {
                // The buffer grows but does not shrink, so count and not its size tells how many
                // values are valid.
                if (work.size() < count)
                    work.resize(count);
            } catch (const std::bad_alloc&) {
                return ns_error_nomem();
            }
            ns_grafting_box_values(mp.va, work.data(), &c1, &c2);
            nsfloat result[5];
            nserror error = twoClassThreshold(work.data(), count, result, NS_TRUE, mp.va->num_values);
            if (ns_is_error(error))
                return error;
            // The box's own two-class split replaces the provisional threshold, so the final casts
            // adapt to local brightness.
            threshold = result[NS_TWO_CLASS_THRESHOLD];
            contrast = result[NS_TWO_CLASS_HALF_DIFFERENCE];
        }
    }
    out.threshold = threshold;
    out.contrast = contrast;
    out.corner1 = c1;
    out.corner2 = c2;
    // The rays still hold the provisional threshold from the first cast; the search must run with
    // the final one.
    ns_rayburst_set_threshold(rb, threshold);
    searchNeighbourhood(rb, P, mp, out);
    return NS_NO_ERROR;
}

bool radiusKernel(nsint kernel_type)
{
    // The last test takes in each kernel code from the single-ray one upward, so the order of the
    // kernel constants matters here.
    return kernel_type == NS_RAYBURST_KERNEL_3D_RADIUS_64 || kernel_type == NS_RAYBURST_KERNEL_2D_RADIUS_64 ||
           kernel_type >= NS_RAYBURST_KERNEL_2D_SINGLE;
}

void setOutputs(nsfloat* radius, nsfloat* length, nsfloat* contrast, nsint* created, nsfloat r, nsfloat l, nsfloat c,
                nsint made)
{
    // Each output is optional; a null pointer is passed over.
    if (radius)
        *radius = r;
    if (length)
        *length = l;
    if (contrast)
        *contrast = c;
    if (created)
        *created = made;
}

} // namespace

NsVector3f ns_sampler_rotated_direction(nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2, nsfloat angle)
{
    // The two points must differ in x or y, since their distance is the divisor.
    const nsfloat dx = x2 - x1, dy = y2 - y1;
    // Rounding can push the quotient slightly past 1, where acos gives NaN; the clamp prevents
    // that.
    const nsfloat theta = std::acos(std::clamp(dx / std::sqrt(dx * dx + dy * dy), -1.0f, 1.0f));
    const nsfloat a = theta + angle * kPi / 180.0f;
    // acos gives 0 to 180 degrees whatever the sign of dy, so for a downward line y is mirrored
    // and the turn runs the other way. At 90 degrees both senses lie across the line: (0,0) to
    // (1,0) gives (0,1), (0,0) to (0,-1) gives (-1,0).
    return dy >= 0 ? NsVector3f{std::cos(a), std::sin(a), 0} : NsVector3f{std::cos(a), -std::sin(a), 0};
}

nserror ns_sampler_run(NsSampler* sampler, const NsImage* image, const NsPoint3f* V1, const NsPoint3f* V2,
                       nsint64 num_steps, nsint radius_flag, nsdouble average_intensity, nsfloat aabbox_scalar,
                       nsfloat threshold_value, nsint kernel_type, nsint interp_type, const NsVoxelInfo* voxel_info,
                       const NsPoint3s* jitter, nsint use_2d_sampling, nsint min_window, nsint use_fixed_threshold,
                       nsfloat* radius, nsfloat* length, nsfloat* contrast, nsint* created)
{
    // Clearing the outputs first gives the early returns defined values.
    setOutputs(radius, length, contrast, created, 0, 0, 0, 0);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    // Both ends must be at least as bright as the average. This is tested before a sample is
    // added, so there is nothing to undo. The return is a success, so callers tell a rejection by
    // created being 0.
    if (intensityAt(&va, voxel_info, *V1) < average_intensity || intensityAt(&va, voxel_info, *V2) < average_intensity) {
        ns_println("Invalid sample.");
        return NS_NO_ERROR;
    }
    NsRayburst rb;
    nserror error;
    // The caller's kernel and interpolation apply when radius_flag is set. Otherwise the step
    // count decides: a single ray across the segment when there are steps, a planar radius kernel
    // for a point sample.
    if (radius_flag)
        error = ns_rayburst_construct(&rb, kernel_type, radiusKernel(kernel_type) ? 1 : 0, interp_type, image, voxel_info,
                                      nullptr);
    else
        error = ns_rayburst_construct(&rb, num_steps > 0 ? NS_RAYBURST_KERNEL_2D_SINGLE : NS_RAYBURST_KERNEL_2D_RADIUS_64,
                                      1, NS_RAYBURST_INTERP_TRILINEAR, image, voxel_info, nullptr);
    if (ns_is_error(error))
        return error;
    nssample sample;
    // From here on the sample is in the list, and each exit that does not accept it has to remove
    // it.
    if (ns_is_error(error = ns_sampler_add(sampler, &sample))) {
        ns_rayburst_destruct(&rb);
        return error;
    }
    NsSample* s = ns_sample(sample);
    s->V1 = *V1;
    s->V2 = *V2;
    const NsVector3f d{V2->x - V1->x, V2->y - V1->y, V2->z - V1->z};
    s->length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Coinciding ends have no direction; the division is skipped and the field keeps what
    // ns_sampler_add gave it.
    if (s->length > 0)
        s->direction = NsVector3f{d.x / s->length, d.y / s->length, d.z / s->length};
    if (length)
        *length = s->length;
    NsPoint3f P = *V1;
    if (num_steps > 0) {
        s->num_steps = num_steps;
        // Measuring starts at the middle step, rounded down: length 10 in 5 steps gives step 2 and
        // a distance of 4 from V1. A single step measures at V1 itself.
        s->curr_step = num_steps / 2;
        const nsfloat t = s->length / nsfloat(num_steps) * nsfloat(s->curr_step);
        P = NsPoint3f{V1->x + s->direction.x * t, V1->y + s->direction.y * t, V1->z + s->direction.z * t};
        // Kept in the sample because re-measuring rebuilds the ray direction from it.
        s->angle = 90;
        // The ray is turned within the XY plane, so a segment that runs along z alone has no
        // direction to turn and is rejected.
        if (std::fabs(V1->x - V2->x) <= 1e-5f && std::fabs(V1->y - V2->y) <= 1e-5f) {
            setOutputs(radius, length, contrast, created, 0, 0, 0, 0);
            ns_println("Invalid sample.");
            ns_sampler_remove(sampler, sample);
            ns_println("Zero vector in X,Y. Can not rotate vector around z. Aborting");
            ns_rayburst_destruct(&rb);
            return NS_NO_ERROR;
        }
        const NsVector3f across = ns_sampler_rotated_direction(V1->x, V1->y, V2->x, V2->y, 90);
        ns_rayburst_set_2d_vector(&rb, across.x, across.y);
    }
    s->position = P;

    const MeasureParams mp{image,           &va,        voxel_info,          average_intensity, aabbox_scalar,
                           threshold_value, *jitter,    use_2d_sampling,     min_window,        use_fixed_threshold};
    std::vector<nsfloat> work;
    Measured m;
    error = measureAt(&rb, P, mp, work, m);
    // No casts follow, so releasing the rays here covers the error, accepted and rejected exits
    // alike.
    ns_rayburst_destruct(&rb);
    if (ns_is_error(error)) {
        ns_sampler_remove(sampler, sample);
        setOutputs(radius, length, contrast, created, 0, 0, 0, 0);
        return error;
    }
    if (m.radius > 0) {
        s->radius = m.radius;
        s->center = m.center;
        s->end1 = m.end1;
        s->end2 = m.end2;
        ns_sample_set_threshold(sample, m.threshold);
        ns_sample_set_contrast(sample, m.contrast);
        ns_sample_set_corners(sample, &m.corner1, &m.corner2);
        s->position = P;
        if (radius)
            *radius = m.radius;
        // A box without contrast holds no neurite to measure: such a sample
        // is not taken, so that a nonzero contrast always means a sample.
        if (m.radius > 1e-5f && m.contrast != 0) {
            if (contrast)
                *contrast = m.contrast;
            if (created)
                *created = 1;
            return NS_NO_ERROR;
        }
    }
    // Reached for a zero or tiny radius and for zero contrast. The radius and length outputs may
    // have been filled by now, so they are cleared again.
    setOutputs(radius, length, contrast, created, 0, 0, 0, 0);
    ns_println("Invalid sample.");
    ns_sampler_remove(sampler, sample);
    return NS_NO_ERROR;
}

nserror ns_sampler_run_2d(NsSampler* sampler, const NsImage* image, nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2,
                          nsint64 num_steps, nsfloat z, nsdouble average_intensity, nsfloat aabbox_scalar,
                          nsfloat threshold_value, const NsVoxelInfo* voxel_info, nsint jitter_x, nsint jitter_y,
                          nsint min_window, nsint use_fixed_threshold, nsfloat* radius, nsfloat* length,
                          nsfloat* contrast, nsint* created)
{
    const NsPoint3f V1{x1, y1, z}, V2{x2, y2, z};
    // Both ends share one z and the z jitter is 0, so the search stays in a single slice. With the
    // radius flag at 0, the step count picks the kernel and the kernel passed below is not used.
    const NsPoint3s jitter{nsint16(jitter_x), nsint16(jitter_y), 0};
    return ns_sampler_run(sampler, image, &V1, &V2, num_steps, 0, average_intensity, aabbox_scalar, threshold_value,
                          NS_RAYBURST_KERNEL_2D_SINGLE, NS_RAYBURST_INTERP_TRILINEAR, voxel_info, &jitter, 1, min_window,
                          use_fixed_threshold, radius, length, contrast, created);
}

nserror ns_sample_remeasure(nssample sample, const NsImage* image, const NsVoxelInfo* voxel_info,
                            const NsPoint3s* jitter, nsfloat* radius, nsdouble average_intensity)
{
    *radius = 0;
    // The sample supplies position, ends, angle and threshold. Its threshold is reused as it
    // stands, so no sampling box is computed and the stored contrast and corners stay as they
    // were.
    NsSample* s = ns_sample(sample);
    NsRayburst rb;
    nserror error = ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_2D_SINGLE, 1, NS_RAYBURST_INTERP_TRILINEAR, image,
                                          voxel_info, nullptr);
    if (ns_is_error(error))
        return error;
    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    const NsPoint3f P = s->position;
    // On background the call succeeds with radius 0 and the sample keeps its earlier measurement.
    if (average_intensity > intensityAt(&va, voxel_info, P)) {
        ns_rayburst_destruct(&rb);
        return NS_NO_ERROR;
    }
    const NsVector3f across = ns_sampler_rotated_direction(s->V1.x, s->V1.y, s->V2.x, s->V2.y, s->angle);
    ns_rayburst_set_2d_vector(&rb, across.x, across.y);
    ns_rayburst_set_threshold(&rb, s->threshold);
    // The search reads these three fields alone; the others stay zero.
    MeasureParams mp{};
    mp.va = &va;
    mp.voxel_info = voxel_info;
    mp.jitter = *jitter;
    Measured m;
    searchNeighbourhood(&rb, P, mp, m);
    ns_rayburst_destruct(&rb);
    // When no cast finds a radius, the previous values remain in the sample while the caller gets
    // 0.
    if (m.radius > 0) {
        s->radius = m.radius;
        s->center = m.center;
        s->end1 = m.end1;
        s->end2 = m.end2;
        *radius = m.radius;
    }
    if (m.radius <= 1e-5f) {
        ns_println("Invalid sample.");
        *radius = 0;
    }
    return NS_NO_ERROR;
}

namespace {

// Arguments that stay fixed during one trace. The pointers are borrowed and must last until it
// ends.
struct TraceParams {
    NsSampler* sampler;
    const NsImage* image;
    const NsVoxelAccess* va;
    const NsVoxelInfo* voxel_info;
    // Two voxel corners, least then greatest, both inside the region.
    const NsPoint3s* roi;
    nsdouble average_intensity;
    const NsPoint3s* jitter;
    nsint use_2d_sampling;
    nsfloat aabbox_scalar;
    nsint min_window;
    nsint use_fixed_threshold;
    nsfloat threshold_value;
    NsProgress* progress;
};

// One step of the run from C in the unit direction D: a point sample at the
// intensity peak of the z column nearest the previous centre's depth.
nserror traceStep(const TraceParams& t, const NsSample& previous, const NsPoint3f& C, const NsVector3f& D,
                  nssample* made)
{
    *made = nullptr;
    const NsVoxelInfo* vi = t.voxel_info;
    // Half the radius, but at least 1.1 voxels, so that thin neurites still advance. With a voxel
    // size of 0.5, radius 4 steps 2 and radius 0.6 steps 0.55, not 0.3.
    const nsfloat step = std::max(0.5f * previous.radius, 1.1f * std::max(vi->size.x, vi->size.y));
    const nsfloat x = C.x + D.x * step, y = C.y + D.y * step;
    // Walking off the image is no error: no sample is made in this direction.
    if (x < 0 || y < 0 || x >= nsfloat(t.va->width) * vi->size.x || y >= nsfloat(t.va->height) * vi->size.y)
        return NS_NO_ERROR;
    const nsint vx = clampIndex(ns_image_space_to_index_component(vi, 0, x), t.va->width);
    const nsint vy = clampIndex(ns_image_space_to_index_component(vi, 1, y), t.va->height);
    const nsint previousZ = ns_image_space_to_index_component(vi, 2, C.z);
    const NsCubei cube{t.roi[0], t.roi[1]};
    nsuint16* peaks = nullptr;
    nssize num = 0;
    nserror error = ns_image_profile_maxima(t.image, &cube, vx, vy, 2, &peaks, &num, t.progress);
    if (ns_is_error(error))
        return error;
    // Without peaks the run stays at the previous depth.
    nsint z = previousZ;
    // The first peak is taken unconditionally, because the starting z is at distance 0 and no peak
    // could beat it. With previous depth 10, peaks 4, 9 and 13 give 9; of equally near peaks the
    // earlier wins.
    for (nssize i = 0; i < num; ++i)
        if (i == 0 || std::abs(nsint(peaks[i]) - previousZ) < std::abs(z - previousZ))
            z = peaks[i];
    std::free(peaks);
    // The target is moved onto voxel positions, so the actual step can differ slightly from the
    // computed one.
    const NsPoint3f V{ns_index_to_image_space_component(vx, vi, 0), ns_index_to_image_space_component(vy, vi, 1),
                      ns_index_to_image_space_component(clampIndex(z, t.va->length), vi, 2)};
    nsint created = 0;
    // Passing the same point twice with 0 steps makes a point sample.
    error = ns_sampler_run(t.sampler, t.image, &V, &V, 0, 0, t.average_intensity, t.aabbox_scalar, t.threshold_value,
                           NS_RAYBURST_KERNEL_2D_RADIUS_64, NS_RAYBURST_INTERP_TRILINEAR, vi, t.jitter,
                           t.use_2d_sampling, t.min_window, t.use_fixed_threshold, nullptr, nullptr, nullptr, &created);
    // The flag has to be tested first: after a rejection the last sample in the list is an older
    // one.
    if (!ns_is_error(error) && created)
        *made = ns_sampler_last(t.sampler);
    return error;
}

bool insideSphere(const NsPoint3f& p, const NsPoint3f& c, nsfloat r)
{
    // Comparing squares avoids a root; a point on the surface counts as inside.
    const nsfloat dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    return dx * dx + dy * dy + dz * dz <= r * r;
}

bool insideModel(const NsModel* model, const NsPoint3f& p)
{
    if (!model)
        return false;
    // Only the vertex spheres are tested, not the edges between them. The scan is linear in the
    // number of vertices.
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        if (insideSphere(p, ns_model_vertex(v)->position, ns_model_vertex(v)->radius))
            return true;
    return false;
}

// How far the sample's diameter is from lying across the way it was reached:
// 0 when at right angles.
nsfloat acrossMeasure(const NsSample& s, const NsVector3f& way)
{
    // Depth is dropped because the ways lie in the XY plane. Angles of 80 and 100 degrees both
    // measure 10, so the order of the two ends does not matter.
    const NsVector3f diameter{s.end2.x - s.end1.x, s.end2.y - s.end1.y, 0};
    return std::fabs(90.0f - ns_vector3f_angle(&diameter, &way) * 180.0f / kPi);
}

NsVector3f turned(const NsVector3f& d, nsfloat degrees)
{
    NsMatrix44f m;
    ns_matrix44f_rotation_z(&m, degrees * kPi / 180.0f);
    NsVector3f r;
    ns_matrix44f_transform(&r, &m, &d);
    // Renormalising keeps rounding from changing the step length; a zero vector is returned as it
    // is.
    const nsfloat n = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    return n > 0 ? NsVector3f{r.x / n, r.y / n, r.z / n} : r;
}

// None lets the trace go on; the other two end it. After Erased the checked sample no longer
// exists.
enum class LoopCheck { None, TooBig, Erased };

// Whether B closes a loop onto an earlier sample (the sixth-last or before):
// a loop within four radii of that sample is erased back to it, a wider one
// is kept. Runs under the sampler's lock.
LoopCheck checkLoop(NsSampler* sampler, nssample B)
{
    NsList* list = &sampler->samples;
    // Six samples are needed for a sixth-last one to exist; this also keeps the five steps back
    // below within the list.
    if (ns_list_size(list) <= 5)
        return LoopCheck::None;
    const NsPoint3f b = ns_sample(B)->center;
    nslistiter S = ns_list_rev_begin(list);
    // The newest samples are passed over because steps of about half a radius make neighbours
    // overlap without any loop. B must be the last sample for this count to hold.
    for (int i = 1; i < 6; ++i)
        S = ns_list_iter_prev(S);
    for (;; S = ns_list_iter_prev(S)) {
        const NsSample* s = ns_sample(S);
        if (insideSphere(b, s->center, s->radius))
            break;
        // The start of the list is tested after its sample has been examined, so the first sample
        // can close a loop too.
        if (S == ns_list_begin(list))
            return LoopCheck::None;
    }
    ns_println("FOUND LOOP");
    const NsSample* s = ns_sample(S);
    // Distance is measured in XY: with radius 2, one later centre more than 8 away makes the loop
    // too big.
    const nsfloat limit = 4 * s->radius;
    for (nslistiter i = ns_list_iter_next(S); i != ns_list_end(list); i = ns_list_iter_next(i)) {
        const nsfloat dx = ns_sample(i)->center.x - s->center.x, dy = ns_sample(i)->center.y - s->center.y;
        if (std::sqrt(dx * dx + dy * dy) > limit) {
            ns_println("LOOP TOO BIG");
            return LoopCheck::TooBig;
        }
    }
    ns_println("ERASING LOOP");
    // Samples are removed from the end until S is last, which includes B. The locked variant is
    // used because the caller already holds the lock.
    while (ns_list_rev_begin(list) != S)
        _ns_sampler_remove_locked(sampler, ns_list_rev_begin(list));
    return LoopCheck::Erased;
}

bool outsideRoi(const NsVoxelInfo* vi, const NsPoint3s* roi, const NsPoint3f& p)
{
    const nsint x = ns_image_space_to_index_component(vi, 0, p.x), y = ns_image_space_to_index_component(vi, 1, p.y),
                z = ns_image_space_to_index_component(vi, 2, p.z);
    // Points on either corner still count as inside.
    return x < roi[0].x || y < roi[0].y || z < roi[0].z || x > roi[1].x || y > roi[1].y || z > roi[1].z;
}

} // namespace

nserror ns_sampler_trace(NsSampler* sampler, nssample previous, const NsPoint3f* V1, const NsPoint3f* V2,
                         const NsModel* model, const NsImage* image, const NsPoint3s* roi, nsint do_3d_radii,
                         nsint kernel_type, nsint interp_type, const NsVoxelInfo* voxel_info,
                         nsdouble average_intensity, const NsPoint3s* jitter, nsint use_2d_sampling,
                         nsfloat aabbox_scalar, nsint min_window, nsint use_fixed_threshold, nsfloat threshold_value,
                         nsint64* num_created_samples, NsSamplerRenderFunc render_func, nspointer user_data,
                         NsProgress* progress)
{
    const nschar* kernelName = ns_rayburst_kernel_type_to_string(kernel_type);
    const nschar* interpName = ns_rayburst_interp_type_to_string(interp_type);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 NS_MODULE "::__FUNCTION__( sampler=%p, previous=%p, V1={x:%f,y:%f,z:%f}, V2={x:%f,y:%f,z:%f}, "
                           "model=\"%s\", image=%p, roi=%p, do_3d_radii=%d, kernel_type=\"%s\", interp_type=\"%s\", "
                           "voxel_info=%p, average_intensity=%f, jitter={x:%d,y:%d,z:%d}, use_2d_sampling=%d, "
                           "aabbox_scalar=%f, min_window=%d, use_fixed_threshold=%d, threshold_value=%f, "
                           "num_created_samples=%p, render_func=%p, user_data=%p, progress=%p )",
                 static_cast<void*>(sampler), static_cast<void*>(previous), double(V1->x), double(V1->y),
                 double(V1->z), double(V2->x), double(V2->y), double(V2->z),
                 model ? ns_string_get(&model->name) : "", static_cast<const void*>(image),
                 static_cast<const void*>(roi), do_3d_radii, kernelName ? kernelName : "",
                 interpName ? interpName : "", static_cast<const void*>(voxel_info), average_intensity, jitter->x,
                 jitter->y, jitter->z, use_2d_sampling, double(aabbox_scalar), min_window, use_fixed_threshold,
                 double(threshold_value), static_cast<void*>(num_created_samples),
                 reinterpret_cast<void*>(render_func), user_data, static_cast<void*>(progress));
    NsVector3f D{V2->x - V1->x, V2->y - V1->y, 0};
    nsfloat n = std::sqrt(D.x * D.x + D.y * D.y);
    // Without extent in XY there is no heading, and the trace ends successfully with nothing
    // added.
    if (n <= 1e-5f)
        return NS_NO_ERROR;
    D = NsVector3f{D.x / n, D.y / n, 0};
    // A start already covered by the model would trace a neurite that exists there.
    if (insideModel(model, ns_sample(previous)->center))
        return NS_NO_ERROR;

    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    const TraceParams t{sampler,        image,           &va,           voxel_info,          roi,
                        average_intensity, jitter,       use_2d_sampling, aabbox_scalar,    min_window,
                        use_fixed_threshold, threshold_value, progress};
    nserror error = NS_NO_ERROR;
    // Set after the early returns, so that each way out of the loop passes the reset at the end.
    sampler->running = 1;
    while (!progress || !ns_progress_cancelled(progress)) {
        const NsSample& A = *ns_sample(previous);
        // The step is taken from the measured centre, not from the position where casting began,
        // so the path follows the middle of the neurite.
        const NsPoint3f C = A.center;
        // Straight ahead, turned +45 degrees and turned -45 degrees.
        const NsVector3f ways[3] = {D, turned(D, 45), turned(D, -45)};
        nssample made[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < 3 && !ns_is_error(error); ++i)
            error = traceStep(t, A, C, ways[i], &made[i]);
        if (ns_is_error(error))
            break;
        nsfloat measure[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            if (made[i])
                measure[i] = acrossMeasure(*ns_sample(made[i]), ways[i]);
        // The smallest measure wins. The -45 way is the starting choice, and the others replace it
        // only when strictly smaller. Measures of 12 ahead, 5 at +45 and 8 at -45 choose +45.
        int chosen = made[2] ? 2 : -1;
        if (made[0] && (chosen < 0 || measure[0] < measure[chosen]))
            chosen = 0;
        if (made[1] && (chosen < 0 || measure[1] < measure[chosen]))
            chosen = 1;
        // The losers must go before the loop check, which expects the chosen sample at the end of
        // the list.
        for (int i = 0; i < 3; ++i)
            if (i != chosen && made[i])
                ns_sampler_remove(sampler, made[i]);
        // No direction gave a valid sample: the neurite ends here or leaves the image.
        if (chosen < 0)
            break;
        const nssample B = made[chosen];
        const NsSample& b = *ns_sample(B);
        // The sample that reaches the model stays in the list.
        if (insideModel(model, b.center))
            break;
        ns_sampler_lock(sampler);
        const LoopCheck loop = checkLoop(sampler, B);
        ns_sampler_unlock(sampler);
        // This must come before b is read again, since erasing a loop has freed the sample it
        // refers to.
        if (loop != LoopCheck::None)
            break;
        if (outsideRoi(voxel_info, roi, b.center)) {
            ns_sampler_remove(sampler, B);
            break;
        }
        // The new heading joins the two measured centres, so the run can bend by angles other than
        // 45 degrees.
        NsVector3f next{b.center.x - C.x, b.center.y - C.y, 0};
        n = std::sqrt(next.x * next.x + next.y * next.y);
        if (n <= 1e-5f)
            break;
        // A jump needs both a distance above three radii of A and a new sphere too small to reach
        // back to C. With A's radius 1 and distance 3.5, a new radius of 2 is a jump and one of 4
        // is not.
        if (n > 3 * A.radius && n > b.radius) {
            ns_println("Sampler run hit a jump. Aborting.");
            ns_sampler_remove(sampler, B);
            break;
        }
        D = NsVector3f{next.x / n, next.y / n, 0};
        previous = B;
        // Called once per accepted sample, after the sampler's lock has been released.
        if (render_func)
            render_func(user_data);
    }
    sampler->running = 0;
    return error;
}
