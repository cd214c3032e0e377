#pragma once
// The ray sampler: an ordered list of samples taken across neurites of an
// image stack, each with its local threshold and contrast and the voxel box it
// was measured in. The automatic tracer keeps the samples of its threshold
// windows in one while it runs.
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nslist.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsthread.h"

struct NsSampler;

struct NsSample {
    NsSampler* owner;
    nsint64 id;  // the 1-based place in the list
    nsboolean selected;
    nsuint64 threshold_u8;  // the threshold as an 8-bit intensity of the sampled image
    nsfloat threshold, contrast;
    NsPoint3f position, center;
    NsVector3f direction;
    NsPoint3f end1, end2, V1, V2;
    nsfloat radius, length, angle;
    nsdouble volume, surface_area;
    nsint64 num_steps, curr_step;
    nsint64 width, height, depth;  // of the sampling box: corner 2 - corner 1 + 1
    NsImage images[3];
    NsByteArray distances, normals;
    nsuint64 num_values;
    nsint kernel_type;
    NsPoint3s corner1, corner2;
};

struct NsSampler {
    NsList samples;
    NsVoxelAccess image, proj_xy, proj_zy, proj_xz;
    NsVoxelInfo voxel_info;
    nsint running;
    NsMutex mutex;
};

typedef nslistiter nssample;

nserror ns_sampler_construct(NsSampler* sampler);
void ns_sampler_destruct(NsSampler* sampler);
// Binds the sampler to an image and those of its projections that exist.
void ns_sampler_init(NsSampler* sampler, const NsVoxelInfo* voxel_info, const NsImage* image, const NsImage* proj_xy,
                     const NsImage* proj_zy, const NsImage* proj_xz);
void ns_sampler_lock(NsSampler* sampler);
nsboolean ns_sampler_try_lock(NsSampler* sampler);
void ns_sampler_unlock(NsSampler* sampler);
nsboolean ns_sampler_is_running(const NsSampler* sampler);

nssize ns_sampler_size(const NsSampler* sampler);
// The last sample (the list's end when there is none).
nssample ns_sampler_last(const NsSampler* sampler);
void ns_sampler_clear(NsSampler* sampler);
// A new zeroed sample at the end; every sample is numbered anew from 1.
nserror ns_sampler_add(NsSampler* sampler, nssample* out);
// A null sample is passed over.
void ns_sampler_remove(NsSampler* sampler, nssample sample);

inline NsSample* ns_sample(nssample s) { return static_cast<NsSample*>(ns_list_iter_get_object(s)); }
// A null sample reads 0 and takes no value.
nsfloat ns_sample_get_threshold(nssample sample);
void ns_sample_set_threshold(nssample sample, nsfloat threshold);
nsfloat ns_sample_get_contrast(nssample sample);
void ns_sample_set_contrast(nssample sample, nsfloat contrast);
void ns_sample_set_corners(nssample sample, const NsPoint3s* corner1, const NsPoint3s* corner2);
