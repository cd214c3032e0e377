// Keeps an ordered list of sphere-like samples along a traced structure and turns that list into a
// selection, a text table or a chain of model vertices. ns_sampler_construct must come first, then
// ns_sampler_init supplies the voxel accesses that threshold conversion reads through a sample's
// owner pointer. Adding and removing go through the sampler's mutex and end by renumbering, so ids
// follow list order. The ns_sample functions work on one list position, take no lock themselves,
// and treat a null sample as nothing to do or as zero.
#define NS_MODULE "ns/src/image/nssampler"
#include "neuron/ns/src/image/nssampler.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// Handed to the list as its element destructor and also called directly by ns_sampler_add when a
// sample never reaches the list. The images and byte arrays own resources of their own, so they
// are torn down before the struct is released with free, which matches the calloc in
// ns_sampler_add.
void destroySample(nspointer p)
{
    auto* s = static_cast<NsSample*>(p);
    for (NsImage& image : s->images)
        ns_image_destruct(&image);
    ns_byte_array_destruct(&s->distances);
    ns_byte_array_destruct(&s->normals);
    std::free(s);
}

// Ids are positions counted from 1, not lasting identities: removing the second of samples 1, 2, 3
// leaves the old 3 with id 2. Call this after a change to the list, while the lock is still held.
void renumber(NsSampler* sampler)
{
    nsint64 id = 1;
    for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples); i = ns_list_iter_next(i))
        ns_sample(i)->id = id++;
}

// A lock that fails (or a mutex never made) is told and gone on without.
bool lockOrWarn(NsSampler* sampler)
{
    return ns_mutex_is_created(&sampler->mutex) && !ns_is_error(ns_mutex_lock(&sampler->mutex));
}

} // namespace

nserror ns_sampler_construct(NsSampler* sampler)
{
    *sampler = NsSampler{};
    // Registering destroySample here makes the list responsible for the samples it holds; code
    // that takes one out must not free it again.
    ns_list_construct(&sampler->samples, destroySample);
    sampler->running = 0;
    ns_mutex_construct(&sampler->mutex);
    // The mutex is set up in two steps, and the result of the second is what the caller gets. The
    // lock functions test for a created mutex, so a failure here shows up there as a warning.
    return ns_mutex_create(&sampler->mutex);
}

void ns_sampler_destruct(NsSampler* sampler)
{
    // No lock is taken, so no other thread may still be using the sampler at this point.
    ns_list_destruct(&sampler->samples);
    ns_mutex_destruct(&sampler->mutex);
}

// Fills in what the samples later need from the image. The volume image is required, while the
// three projections are optional.
void ns_sampler_init(NsSampler* sampler, const NsVoxelInfo* voxel_info, const NsImage* image, const NsImage* proj_xy,
                     const NsImage* proj_zy, const NsImage* proj_xz)
{
    sampler->voxel_info = *voxel_info;
    ns_voxel_access_init(&sampler->image, image);
    const NsImage* projections[3] = {proj_xy, proj_zy, proj_xz};
    NsVoxelAccess* accesses[3] = {&sampler->proj_xy, &sampler->proj_zy, &sampler->proj_xz};
    // A projection that is null or has pixel type 0 is skipped, leaving its access as it was,
    // which after construction is the empty value.
    for (int i = 0; i < 3; ++i)
        if (projections[i] && ns_image_pixel_type(projections[i]) != 0)
            ns_voxel_access_init(accesses[i], projections[i]);
}

void ns_sampler_lock(NsSampler* sampler)
{
    if (!lockOrWarn(sampler))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::ns/src/image/nssampler::__FUNCTION__()::137 __FUNCTION__ failed.");
}

// Returns NS_FALSE both when another holder has the mutex and when the attempt fails; only the
// failure prints a warning. Call ns_sampler_unlock only after NS_TRUE.
nsboolean ns_sampler_try_lock(NsSampler* sampler)
{
    nsboolean locked = NS_FALSE;
    if (!ns_mutex_is_created(&sampler->mutex) || ns_is_error(ns_mutex_try_lock(&sampler->mutex, &locked)))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::ns/src/image/nssampler::__FUNCTION__()::155 __FUNCTION__ failed.");
    return locked;
}

void ns_sampler_unlock(NsSampler* sampler)
{
    if (!ns_mutex_is_created(&sampler->mutex) || ns_is_error(ns_mutex_unlock(&sampler->mutex)))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::ns/src/image/nssampler::__FUNCTION__()::173 __FUNCTION__ failed.");
}

nsboolean ns_sampler_is_running(const NsSampler* sampler)
{
    return sampler->running != 0;
}

nssize ns_sampler_size(const NsSampler* sampler)
{
    return ns_list_size(&sampler->samples);
}

nssample ns_sampler_last(const NsSampler* sampler)
{
    // An empty list has no last element, so the end position is returned and callers must compare
    // against it before reading a sample.
    return ns_list_is_empty(&sampler->samples) ? ns_list_end(&sampler->samples) : ns_list_rev_begin(&sampler->samples);
}

void ns_sampler_clear(NsSampler* sampler)
{
    ns_sampler_lock(sampler);
    ns_list_clear(&sampler->samples);
    ns_sampler_unlock(sampler);
}

// Builds the sample completely before taking the lock, so the list is held only for the append and
// the renumbering. On success the list owns the sample; on an error nothing has been added and out
// is left untouched.
nserror ns_sampler_add(NsSampler* sampler, nssample* out)
{
    // Zeroed memory means that fields not set below, such as selected, radius and num_steps, start
    // at 0.
    auto* s = static_cast<NsSample*>(std::calloc(1, sizeof(NsSample)));
    if (!s)
        return ns_error_nomem();
    for (NsImage& image : s->images)
        ns_image_construct(&image);
    if (ns_is_error(ns_byte_array_construct(&s->distances, 0)) || ns_is_error(ns_byte_array_construct(&s->normals, 0))) {
        destroySample(s);
        return ns_error_nomem();
    }
    // ns_sample_set_threshold follows this pointer to reach the image access, so the sampler must
    // stay at the same address while it has samples.
    s->owner = sampler;
    ns_sampler_lock(sampler);
    const nserror e = ns_list_push_back(&sampler->samples, s);
    // The sample did not enter the list, so the list will not destroy it and it has to be released
    // here.
    if (ns_is_error(e)) {
        ns_sampler_unlock(sampler);
        destroySample(s);
        return ns_error_nomem();
    }
    renumber(sampler);
    // Read before unlocking, while the last element is certain to be the one just appended.
    if (out)
        *out = ns_list_rev_begin(&sampler->samples);
    ns_sampler_unlock(sampler);
    return NS_NO_ERROR;
}

// For callers that already hold the sampler's lock; ns_sampler_remove is the version that takes
// it. The position passed in must not be used afterwards.
void _ns_sampler_remove_locked(NsSampler* sampler, nssample sample)
{
    if (!sample)
        return;
    ns_list_erase(&sampler->samples, sample);
    renumber(sampler);
}

void ns_sampler_remove(NsSampler* sampler, nssample sample)
{
    if (!sample)
        return;
    ns_sampler_lock(sampler);
    _ns_sampler_remove_locked(sampler, sample);
    ns_sampler_unlock(sampler);
}

void ns_sampler_remove_selected(NsSampler* sampler)
{
    ns_sampler_lock(sampler);
    // The loop header has no step because erasing invalidates the current position: the body
    // continues either from what ns_list_erase returns or from the next element.
    for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples);)
        i = ns_sample(i)->selected ? ns_list_erase(&sampler->samples, i) : ns_list_iter_next(i);
    renumber(sampler);
    ns_sampler_unlock(sampler);
}

void ns_sampler_select_all(NsSampler* sampler, nsboolean selected)
{
    for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples); i = ns_list_iter_next(i))
        ns_sample(i)->selected = selected;
}

namespace {

// Toggles the group of samples that meet: all off when any was on, else all on.
template <typename Meets>
nserror toggleGroup(NsSampler* sampler, Meets meets)
{
    std::vector<NsSample*> group;
    bool anySelected = false;
    try {
        for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples);
             i = ns_list_iter_next(i)) {
            NsSample* s = ns_sample(i);
            if (meets(*s)) {
                group.push_back(s);
                anySelected = anySelected || s->selected;
            }
        }
    } catch (const std::bad_alloc&) {
        // Flags are written only after the collecting pass, so running out of memory here leaves
        // the selection unchanged.
        return ns_error_nomem();
    }
    for (NsSample* s : group)
        s->selected = anySelected ? NS_FALSE : NS_TRUE;
    return NS_NO_ERROR;
}

NsAABBox3d sphereBox(const NsSample& s)
{
    const double r = s.radius;
    NsAABBox3d box;
    // The box is given by its corner of smallest x but largest y and z, followed by its three
    // sizes. Centre (10, 20, 30) with radius 2 gives corner (8, 22, 32) and sides of 4.
    ns_aabbox3d(&box, double(s.center.x) - r, double(s.center.y) + r, double(s.center.z) + r, 2 * r, 2 * r, 2 * r);
    return box;
}

} // namespace

nserror ns_sampler_select_by_aabbox(NsSampler* sampler, const NsAABBox3d* box)
{
    return toggleGroup(sampler, [box](const NsSample& s) {
        const NsAABBox3d own = sphereBox(s);
        return ns_aabbox3d_intersects_aabbox(&own, box);
    });
}

nserror ns_sampler_select_by_drag_rect(NsSampler* sampler, const NsDragRect* r, const NsProjection* projection)
{
    // A drag may run in any direction, so the corners are sorted first: from (50, 80) to (20, 10)
    // becomes (20, 10) to (50, 80).
    return toggleGroup(sampler, [r, projection](const NsSample& s) {
        return ns_sphere_intersects_drag_rect(s.center.x, s.center.y, s.center.z, s.radius,
                                              std::min(r->start_x, r->end_x), std::min(r->start_y, r->end_y),
                                              std::max(r->start_x, r->end_x), std::max(r->start_y, r->end_y),
                                              projection) != 0;
    });
}

// Writes a tab-separated table through a replacement file that is committed only once every row
// has been printed. An error on the way abandons it and is returned.
nserror ns_sampler_write(const NsSampler* sampler, const nschar* file_name)
{
    NsFileReplace replace;
    nserror error = ns_file_replace_begin(&replace, file_name);
    if (ns_is_error(error))
        return error;
    error = ns_file_print(&replace.file, "%*s\t%*s\t%*s\t%*s\t%*s\t%*s\n", 6, "ID", 10, "WIDTH", 10, "X", 10, "Y",
                          10, "Z", 10, "LENGTH");
    // The error test in the condition stops at the first failed print, including a failed header.
    for (nslistiter i = ns_list_begin(&sampler->samples); !ns_is_error(error) && i != ns_list_end(&sampler->samples);
         i = ns_list_iter_next(i)) {
        const NsSample* s = ns_sample(i);
        // Columns are padded to the header's widths of 6 and 10, with six decimals. WIDTH is the
        // diameter, so radius 2.5 is written as 5.000000.
        error = ns_file_print(&replace.file, "%*lld\t%*.*f\t%*.*f\t%*.*f\t%*.*f\t%*.*f\n", 6, (long long)s->id, 10, 6,
                              double(2 * s->radius), 10, 6, double(s->center.x), 10, 6, double(s->center.y), 10, 6,
                              double(s->center.z), 10, 6, double(s->length));
    }
    if (ns_is_error(error)) {
        ns_file_replace_abandon(&replace);
        return error;
    }
    return ns_file_replace_commit(&replace, file_name);
}

// Replaces the model's content with one vertex per sample, joined in list order into an unbranched
// chain.
nserror ns_sampler_to_model(NsSampler* sampler, NsModel* model)
{
    ns_model_clear(model);
    // The sampler is locked before the model; other code that needs both must keep this order or
    // the two can deadlock.
    ns_sampler_lock(sampler);
    ns_model_lock(model);
    nserror error = NS_NO_ERROR;
    nsmodelvertex previous = nullptr;
    for (nslistiter i = ns_list_begin(&sampler->samples); i != ns_list_end(&sampler->samples); i = ns_list_iter_next(i)) {
        const NsSample* s = ns_sample(i);
        nsmodelvertex v;
        if (ns_is_error(error = ns_model_add_vertex(model, &v)))
            break;
        NsModelVertex* mv = ns_model_vertex(v);
        mv->position = s->center;
        mv->radius = s->radius;
        mv->threshold = s->threshold;
        mv->contrast = s->contrast;
        ns_model_vertex_set_manual(v, NS_TRUE);
        // Samples A, B, C give the edges B-A and C-B. The first vertex has no predecessor and gets
        // no edge.
        if (previous && ns_is_error(error = ns_model_vertex_add_edge(v, previous, nullptr, nullptr)))
            break;
        previous = v;
    }
    // Both the normal end and the breaks arrive here, so the locks are released on either path.
    // After an error the model keeps the vertices added so far.
    ns_sampler_unlock(sampler);
    ns_model_unlock(model);
    if (ns_is_error(error))
        return error;
    return ns_model_create_origins(model, nullptr);
}

nsfloat ns_sample_get_threshold(nssample sample)
{
    return sample ? ns_sample(sample)->threshold : 0;
}

void ns_sample_set_threshold(nssample sample, nsfloat threshold)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    s->threshold = threshold;
    // The 8-bit form is derived from the owner's image access, so ns_sampler_init must have run.
    // Change the threshold through this function, or the two values drift apart.
    s->threshold_u8 = ns_voxel_value_to_u8(&s->owner->image, nsuint32(threshold));
}

nsfloat ns_sample_get_contrast(nssample sample)
{
    return sample ? ns_sample(sample)->contrast : 0;
}

void ns_sample_set_contrast(nssample sample, nsfloat contrast)
{
    if (sample)
        ns_sample(sample)->contrast = contrast;
}

void ns_sample_get_position(nssample sample, NsPoint3f* position)
{
    if (sample)
        *position = ns_sample(sample)->position;
}

void ns_sample_get_center(nssample sample, NsPoint3f* center)
{
    if (sample)
        *center = ns_sample(sample)->center;
}

nsfloat ns_sample_get_radius(nssample sample) { return sample ? ns_sample(sample)->radius : 0; }
nsfloat ns_sample_get_length(nssample sample) { return sample ? ns_sample(sample)->length : 0; }
nsint64 ns_sample_get_num_steps(nssample sample) { return sample ? ns_sample(sample)->num_steps : 0; }
nsdouble ns_sample_get_volume(nssample sample) { return sample ? ns_sample(sample)->volume : 0; }
nsdouble ns_sample_get_surface_area(nssample sample) { return sample ? ns_sample(sample)->surface_area : 0; }

namespace {

// Slides end along its ray from c until it lies at distance radius. With c at the origin, end (3,
// 4, 0) and radius 10, the length n is 5 and end becomes (6, 8, 0).
void moveEnd(const NsPoint3f& c, NsPoint3f& end, nsfloat radius)
{
    const double dx = end.x - c.x, dy = end.y - c.y, dz = end.z - c.z;
    const double n = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (n == 0)
        return;  // no ray to move along
    end = NsPoint3f{nsfloat(c.x + dx / n * radius), nsfloat(c.y + dy / n * radius), nsfloat(c.z + dz / n * radius)};
}

// Recomputes position from the current step, measured from V1 along direction. Length 10 in 5
// steps at step 2 gives t = 4; step 0 is V1 itself.
void placeAtStep(NsSample* s)
{
    // Without steps there is no step length, and the division below would be by zero, so position
    // stays as it was.
    if (s->num_steps == 0)
        return;
    const nsfloat t = s->length / nsfloat(s->num_steps) * nsfloat(s->curr_step);
    s->position = NsPoint3f{s->V1.x + s->direction.x * t, s->V1.y + s->direction.y * t, s->V1.z + s->direction.z * t};
}

} // namespace

void ns_sample_scale_radius(nssample sample, nsfloat percent, nsfloat minimum)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    // The minimum wins over the percentage: radius 4 at 50 percent would be 2, but with a minimum
    // of 3 it becomes 3. Both ends are then moved to the new radius so they stay on the circle
    // around center.
    const nsfloat r = std::max(minimum, percent / 100.0f * s->radius);
    moveEnd(s->center, s->end1, r);
    moveEnd(s->center, s->end2, r);
    s->radius = r;
}

void ns_sample_angle_decrease(nssample sample)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    s->angle -= 5;
    // One correction is enough for a step of 5 and keeps the angle from 0 up to but not including
    // 360: 3 becomes -2, then 358.
    if (s->angle < 0)
        s->angle += 360;
    placeAtStep(s);
}

void ns_sample_angle_increase(nssample sample)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    s->angle += 5;
    // 355 plus 5 reaches 360 and wraps to 0, so 360 itself is not stored.
    if (s->angle >= 360)
        s->angle -= 360;
    placeAtStep(s);
}

void ns_sample_step_forward(nssample sample)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    // curr_step may equal num_steps, which is the far end of the length; further calls stay there.
    if (s->curr_step < s->num_steps)
        ++s->curr_step;
    placeAtStep(s);
}

void ns_sample_step_back(nssample sample)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    if (s->curr_step > 0)
        --s->curr_step;
    placeAtStep(s);
}

void ns_sample_set_corners(nssample sample, const NsPoint3s* corner1, const NsPoint3s* corner2)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    s->corner1 = *corner1;
    s->corner2 = *corner2;
    // Both corners belong to the box, hence the plus 1: x from 4 to 9 is a width of 6. corner1
    // must hold the smaller coordinates for the sizes to be positive. The cast makes the
    // subtraction run in 64 bits.
    s->width = nsint64(corner2->x) - corner1->x + 1;
    s->height = nsint64(corner2->y) - corner1->y + 1;
    s->depth = nsint64(corner2->z) - corner1->z + 1;
}
