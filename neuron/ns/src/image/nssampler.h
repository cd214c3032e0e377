#pragma once
// The ray sampler: an ordered list of samples taken across neurites of an
// image stack, each with its local threshold and contrast and the voxel box it
// was measured in. The automatic tracer keeps the samples of its threshold
// windows in one while it runs; the tracing windows keep the samples the user
// measures by hand, select, move and turn them, write them as a table and turn
// them into a model.
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nslist.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsthread.h"

struct NsSampler;
struct NsModel;
struct NsDragRect;
struct NsProjection;
struct NsProgress;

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
void ns_sampler_remove_selected(NsSampler* sampler);
// Unlinks and destroys a sample while the caller holds the sampler's lock.
void _ns_sampler_remove_locked(NsSampler* sampler, nssample sample);

void ns_sampler_select_all(NsSampler* sampler, nsboolean selected);
// The samples whose sphere meets the box (or, projected, the drag rectangle)
// are toggled as one group: all deselected when one of them was selected,
// else all selected. The rest keep their state.
nserror ns_sampler_select_by_aabbox(NsSampler* sampler, const NsAABBox3d* box);
nserror ns_sampler_select_by_drag_rect(NsSampler* sampler, const NsDragRect* drag_rect, const NsProjection* projection);

// The samples table: a header and one tab-separated line per sample (id in
// width 6; width, centre x, y, z and length in width 10 with 6 decimals). The
// table is written beside the file and renamed over it, so a failed write
// leaves the old file (or none), never a cut table.
nserror ns_sampler_write(const NsSampler* sampler, const nschar* file_name);
// Replaces the model's contents by one manual vertex per sample, chained in
// list order, then makes its origins.
nserror ns_sampler_to_model(NsSampler* sampler, NsModel* model);

inline NsSample* ns_sample(nssample s) { return static_cast<NsSample*>(ns_list_iter_get_object(s)); }
// A null sample reads 0 and takes no value.
nsfloat ns_sample_get_threshold(nssample sample);
void ns_sample_set_threshold(nssample sample, nsfloat threshold);
nsfloat ns_sample_get_contrast(nssample sample);
void ns_sample_set_contrast(nssample sample, nsfloat contrast);
void ns_sample_set_corners(nssample sample, const NsPoint3s* corner1, const NsPoint3s* corner2);
void ns_sample_get_position(nssample sample, NsPoint3f* position);
void ns_sample_get_center(nssample sample, NsPoint3f* center);
nsfloat ns_sample_get_radius(nssample sample);
nsfloat ns_sample_get_length(nssample sample);
nsint64 ns_sample_get_num_steps(nssample sample);
nsdouble ns_sample_get_volume(nssample sample);
nsdouble ns_sample_get_surface_area(nssample sample);
// The radius becomes the larger of minimum and percent of it; the end points
// move along their rays from the centre to the new radius.
void ns_sample_scale_radius(nssample sample, nsfloat percent, nsfloat minimum);
// Turns a manual sample by 5 degrees (within 0 to 360) or moves it one step
// along its segment; the caller then measures it again.
void ns_sample_angle_decrease(nssample sample);
void ns_sample_angle_increase(nssample sample);
void ns_sample_step_forward(nssample sample);
void ns_sample_step_back(nssample sample);

// ---- Measuring ------------------------------------------------------------------
// Takes one sample: a manual one on the segment V1 to V2 (micrometres) with
// num_steps steps, measured at the middle step across the segment, or, with 0
// steps, a point sample at V1. With radius_flag off the sampler's own
// rayburst measures ("2D-single" across a segment, "2D-radius-64" at a point,
// trilinear); with it on, a rayburst of the caller's kernel and interpolation
// type. The local threshold and contrast come from the two-class threshold of
// the sampling box (or are the fixed threshold value), and the best radius of
// the jitter neighbourhood is kept. A background end point or a radius of at
// most 1e-5 prints "Invalid sample." and leaves no sample: created, radius,
// length and contrast are then 0. A taken sample's contrast is never 0 (a
// box without contrast holds no neurite), so created is 0 exactly when the
// contrast is 0. Error values of the list or the rayburst are returned.
nserror ns_sampler_run(NsSampler* sampler, const NsImage* image, const NsPoint3f* V1, const NsPoint3f* V2,
                       nsint64 num_steps, nsint radius_flag, nsdouble average_intensity, nsfloat aabbox_scalar,
                       nsfloat threshold_value, nsint kernel_type, nsint interp_type, const NsVoxelInfo* voxel_info,
                       const NsPoint3s* jitter, nsint use_2d_sampling, nsint min_window, nsint use_fixed_threshold,
                       nsfloat* radius, nsfloat* length, nsfloat* contrast, nsint* created);
// The same for a segment drawn in the slice at z, with 2-D sampling and no
// jitter along z.
nserror ns_sampler_run_2d(NsSampler* sampler, const NsImage* image, nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2,
                          nsint64 num_steps, nsfloat z, nsdouble average_intensity, nsfloat aabbox_scalar,
                          nsfloat threshold_value, const NsVoxelInfo* voxel_info, nsint jitter_x, nsint jitter_y,
                          nsint min_window, nsint use_fixed_threshold, nsfloat* radius, nsfloat* length,
                          nsfloat* contrast, nsint* created);
// Measures a manual sample again at its (moved or turned) position with its
// own threshold; the new radius, or 0 when none was found.
nserror ns_sample_remeasure(nssample sample, const NsImage* image, const NsVoxelInfo* voxel_info,
                            const NsPoint3s* jitter, nsfloat* radius, nsdouble average_intensity);
// The XY direction of the segment (x1, y1) to (x2, y2) turned by the angle
// in degrees.
NsVector3f ns_sampler_rotated_direction(nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2, nsfloat angle);

typedef void (*NsSamplerRenderFunc)(nspointer user_data);
// The automatic run: from the previous sample along V1 to V2 (their XY
// direction), one point sample per step, choosing among the straight, +45 and
// -45 degree steps the one whose diameter lies most across the way; it stops
// when it leaves the image or region (roi: two voxel corners), reaches the
// model, closes a loop (a tight loop's samples are erased), jumps, or is
// cancelled. do_3d_radii, kernel_type, interp_type and num_created_samples
// are only logged. The render function is called after each accepted step.
nserror ns_sampler_trace(NsSampler* sampler, nssample previous, const NsPoint3f* V1, const NsPoint3f* V2,
                         const NsModel* model, const NsImage* image, const NsPoint3s* roi, nsint do_3d_radii,
                         nsint kernel_type, nsint interp_type, const NsVoxelInfo* voxel_info,
                         nsdouble average_intensity, const NsPoint3s* jitter, nsint use_2d_sampling,
                         nsfloat aabbox_scalar, nsint min_window, nsint use_fixed_threshold, nsfloat threshold_value,
                         nsint64* num_created_samples, NsSamplerRenderFunc render_func, nspointer user_data,
                         NsProgress* progress);
