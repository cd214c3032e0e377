#define NS_MODULE "ns/src/image/nssampler"
#include "neuron/ns/src/image/nssampler.h"

#include <cstdlib>

#include "neuron/ns/src/std/nsprint.h"

namespace {

void destroySample(nspointer p)
{
    auto* s = static_cast<NsSample*>(p);
    for (NsImage& image : s->images)
        ns_image_destruct(&image);
    ns_byte_array_destruct(&s->distances);
    ns_byte_array_destruct(&s->normals);
    std::free(s);
}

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
    ns_list_construct(&sampler->samples, destroySample);
    sampler->running = 0;
    ns_mutex_construct(&sampler->mutex);
    return ns_mutex_create(&sampler->mutex);
}

void ns_sampler_destruct(NsSampler* sampler)
{
    ns_list_destruct(&sampler->samples);
    ns_mutex_destruct(&sampler->mutex);
}

void ns_sampler_init(NsSampler* sampler, const NsVoxelInfo* voxel_info, const NsImage* image, const NsImage* proj_xy,
                     const NsImage* proj_zy, const NsImage* proj_xz)
{
    sampler->voxel_info = *voxel_info;
    ns_voxel_access_init(&sampler->image, image);
    const NsImage* projections[3] = {proj_xy, proj_zy, proj_xz};
    NsVoxelAccess* accesses[3] = {&sampler->proj_xy, &sampler->proj_zy, &sampler->proj_xz};
    for (int i = 0; i < 3; ++i)
        if (projections[i] && ns_image_pixel_type(projections[i]) != 0)
            ns_voxel_access_init(accesses[i], projections[i]);
}

void ns_sampler_lock(NsSampler* sampler)
{
    if (!lockOrWarn(sampler))
        ns_warning(NS_WARNING_LEVEL_CRITICAL "ns::ns/src/image/nssampler::__FUNCTION__()::137 __FUNCTION__ failed.");
}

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
    return ns_list_is_empty(&sampler->samples) ? ns_list_end(&sampler->samples) : ns_list_rev_begin(&sampler->samples);
}

void ns_sampler_clear(NsSampler* sampler)
{
    ns_sampler_lock(sampler);
    ns_list_clear(&sampler->samples);
    ns_sampler_unlock(sampler);
}

nserror ns_sampler_add(NsSampler* sampler, nssample* out)
{
    auto* s = static_cast<NsSample*>(std::calloc(1, sizeof(NsSample)));
    if (!s)
        return ns_error_nomem();
    for (NsImage& image : s->images)
        ns_image_construct(&image);
    if (ns_is_error(ns_byte_array_construct(&s->distances, 0)) || ns_is_error(ns_byte_array_construct(&s->normals, 0))) {
        destroySample(s);
        return ns_error_nomem();
    }
    s->owner = sampler;
    ns_sampler_lock(sampler);
    const nserror e = ns_list_push_back(&sampler->samples, s);
    if (ns_is_error(e)) {
        ns_sampler_unlock(sampler);
        destroySample(s);
        return ns_error_nomem();
    }
    renumber(sampler);
    if (out)
        *out = ns_list_rev_begin(&sampler->samples);
    ns_sampler_unlock(sampler);
    return NS_NO_ERROR;
}

void ns_sampler_remove(NsSampler* sampler, nssample sample)
{
    if (!sample)
        return;
    ns_sampler_lock(sampler);
    ns_list_erase(&sampler->samples, sample);
    renumber(sampler);
    ns_sampler_unlock(sampler);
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

void ns_sample_set_corners(nssample sample, const NsPoint3s* corner1, const NsPoint3s* corner2)
{
    if (!sample)
        return;
    NsSample* s = ns_sample(sample);
    s->corner1 = *corner1;
    s->corner2 = *corner2;
    s->width = nsint64(corner2->x) - corner1->x + 1;
    s->height = nsint64(corner2->y) - corner1->y + 1;
    s->depth = nsint64(corner2->z) - corner1->z + 1;
}
