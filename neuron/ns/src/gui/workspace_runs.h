#pragma once
// The tracing window's operations on its workspace: the pixel operations on
// the volume (brightness and contrast, resize, noise, flips, subsample,
// gamma, dynamic range, multi-processor filters, blur) and the tracing runs
// on the filtered model (automatic tracing from the seed, the neurite tracer
// between two points, spine analysis, Sholl analysis and the smaller spine
// runs). Each runs its job through the window's progress runner and answers
// the job's status, or 0 when the user cancelled.
#include "neuron/ns/src/gui/workspace.h"

namespace kv::host {
class Window;
}

nsint workspace_run_brightness_contrast(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_resize(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_noise(kv::host::Window* window, HWorkspace ws);
// Flip type 0 vertical, 1 horizontal, 2 along the optical axis.
nsint workspace_run_flip(kv::host::Window* window, HWorkspace ws, nsint type);
nsint workspace_run_subsample(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_gamma(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_dynamic_range(kv::host::Window* window, HWorkspace ws);
// Filter types 1-6 ("Blur - MP" ... "12 to 16 - MP").
nsint workspace_run_mp_filter(kv::host::Window* window, HWorkspace ws, nsint type, nsint num_cpu);
nsint workspace_run_blur(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_blur_more(kv::host::Window* window, HWorkspace ws);

nsint workspace_run_graft(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_neurite_tracer(kv::host::Window* window, HWorkspace ws, const NsVector4f* p1, const NsVector4f* p2);
nsint workspace_run_spine_analysis(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_sholl(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_z_spread(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_recompute_manual_spines(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_recompute_attachments(kv::host::Window* window, HWorkspace ws);
nsint workspace_run_select_spines(kv::host::Window* window, HWorkspace ws);
// The SWC node and offset every spine attaches to (and, when asked, each
// spine's soma distance), as the spines table's SWC columns need them.
nsint workspace_run_attach_spines_to_swc(kv::host::Window* window, HWorkspace ws, nsboolean with_soma_distance);

// The grafting parameters use_2d_sampling, aabbox_scalar and min_window from
// the tracing logic's settings file (kept as they are when it has none).
void workspace_read_grafting_params(HWorkspace ws);

// After a resize or subsample: the voxel size divided by the scale factors,
// the ROI corners, the seed and the current slice mapped onto the new grid.
void workspace_rescale_geometry(HWorkspace ws);

// Notifications that do nothing.
inline void workspace_slice_changed(HWorkspace) {}
inline void workspace_palette_changed(HWorkspace) {}

// The configuration values the runs read, with their defaults when the file or key cannot be read.
struct WorkspaceRunConfig {
    nsint resize_width, resize_height, resize_length, resize_interp_type;
    nsdouble noise_level;
    nsint noise_iterations;
    nsdouble gamma;
    nsdouble sholl_min_radius, sholl_max_radius, sholl_radius_delta;
    nsboolean has_sholl;
};
WorkspaceRunConfig workspace_run_config(HWorkspace ws, const nschar* file);
