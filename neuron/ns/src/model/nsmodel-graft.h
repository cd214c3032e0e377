#pragma once
// Automatic neurite tracing by grafting: from a seed voxel, the voxels above
// a local intensity threshold are flooded layer by layer, each layer split
// into connected clusters, and every cluster becomes a vertex joined to the
// vertex of the cluster it grew from. Also the grafting parameters file, the
// threshold windows and the per-vertex thresholds and contrasts.
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nssettings.h"
#include "neuron/ns/src/image/nssampler.h"

struct NsProgress;

nsboolean ns_model_is_grafting(const NsModel* model);
// The samples of the threshold windows of the layer a run with make_images
// is growing (empty between runs), for the views to draw; null without a grafter.
const NsSampler* ns_model_grafter_sampler(const NsModel* model);
void ns_model_grafter_clear_voxels(NsModel* model);
// The cached "do_filter" parameter.
nsboolean ns_grafting_do_filter();
// The group "thresholding" of a parameters file; 81 when the group or one of
// is_2d, aabbox_scalar and min_window is missing.
nserror ns_grafting_read_params(const nschar* file_name, nsboolean* use_2d_sampling, nsfloat* aabbox_scalar,
                                nsint* min_window);

// The threshold window around a centre (micrometres) between two corners
// (made non-negative in place), at least min_window voxels wide, inside 0..max_voxel.
void ns_grafting_aabbox_from_corners(const NsVoxelInfo* voxel_info, const NsPoint3f* center, const NsPoint3s* max_voxel,
                                     nsboolean use_2d, nsint min_window, NsPoint3f* corner1, NsPoint3f* corner2,
                                     NsPoint3s* lower, NsPoint3s* upper);
void ns_grafting_aabbox_from_radius(const NsVoxelInfo* voxel_info, const NsPoint3f* center, const NsPoint3s* max_voxel,
                                    nsboolean use_2d, nsint min_window, NsPoint3s* lower, NsPoint3s* upper,
                                    nsfloat radius, nsfloat scalar);
inline void ns_grafting_sampling_box(const NsVoxelInfo* voxel_info, const NsPoint3f* center, const NsPoint3s* max_voxel,
                                     nsboolean use_2d, nsint min_window, NsPoint3s* lower, nsfloat radius,
                                     nsfloat scalar, NsPoint3s* upper)
{
    ns_grafting_aabbox_from_radius(voxel_info, center, max_voxel, use_2d, min_window, lower, upper, radius, scalar);
}
// The voxels of the box, z outermost, x innermost; nothing for an empty box.
void ns_grafting_box_values(const NsVoxelAccess* va, nsfloat* values, const NsPoint3s* lower, const NsPoint3s* upper);

nserror ns_model_establish_thresholds(const NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                      nsboolean use_2d_sampling, nsint min_window, NsModel* model, nsfloat aabbox_scalar,
                                      NsProgress* progress);

// The z-spread divisor: every vertex's z_spread from a rayburst along z at its
// threshold, and the mean of those between half the average and the average.
nserror ns_model_compute_z_spread(NsModel* model, const NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                  nsboolean use_2d_sampling, nsint min_window, nsfloat aabbox_scalar, nsfloat* divisor,
                                  NsProgress* progress);

typedef void (*NsGraftRenderFunc)();

// roi: two voxel corners (lower, upper), both included.
nserror ns_model_graft(NsModel* raw_model, NsModel* filtered_model, const NsSettings* settings, const NsImage* image,
                       const NsPoint3s* roi, nsboolean use_proj_xy_as_image, const NsImage* proj_xy,
                       const NsImage* proj_zy, const NsImage* proj_xz, nsfloat first_threshold, nsfloat first_contrast,
                       nsint interp_type, nsdouble average_intensity, nsfloat min_confidence, nsfloat update_rate,
                       nsboolean make_images, nsboolean use_2d_sampling, nsfloat aabbox_scalar, nsint min_window,
                       NsProgress* progress, NsGraftRenderFunc render_func, nsint labeling_type,
                       nsint residual_smear_type, nsboolean* did_run);
