#pragma once
// The 2-D renderer of the tracing window's slice views: the render state's
// shape callbacks drawing on a Canvas in view pixels. The views are XY
// (right x, down y), ZY (right z, down y) and XZ (right x, down z).
//
// A micrometre point p maps per view axis a to zoom (p_a / voxel size_a +
// 0.5 - corner_a), the centre of its voxel; a voxel coordinate c to
// zoom (c_a - corner_a); a radius r to zoom r / voxel size_a, so circles
// become ellipses where voxels are not cubic. Positions are truncated toward
// zero before a path is built unless said otherwise.
#include "neuron/ns/src/image/nsrender.h"

enum : nsint { NS_RENDER_VIEW_XY = 0, NS_RENDER_VIEW_ZY = 1, NS_RENDER_VIEW_XZ = 2 };

// The begin and end callbacks, the same for the three views.
void ns_render_2d_install(NsRenderState* state);
// The draw callbacks of one view (0 XY, 1 ZY, 2 XZ), and the state's view.
void ns_render_2d_set_view(NsRenderState* state, nsint view);

// The workspace's two id tables as the state's fill-colour and pen tables
// (looked up and added to through the workspace's id-table functions).
struct NsHashTable;
void ns_render_2d_use_id_tables(NsRenderState* state, NsHashTable* fills, NsHashTable* pens);

// The mappings of an image axis (0 x, 1 y, 2 z) of the state's view, for the
// callbacks and the views' own overlays.
nsdouble ns_render_2d_map_point(const NsRenderState* state, nsint axis, nsfloat micrometres);
nsdouble ns_render_2d_map_voxel(const NsRenderState* state, nsint axis, nsint voxel);
nsdouble ns_render_2d_map_radius(const NsRenderState* state, nsint axis, nsfloat micrometres);
// The image axes (0 x, 1 y, 2 z) shown horizontally and vertically by a view.
void ns_render_2d_view_axes(nsint view, nsint* horizontal, nsint* vertical);

// The renderer object of one display: a render state with the 2-D callbacks,
// pass order 0..4 and dimension 2. The window fills the state's modes,
// schemes, colours and flags (state()), then paints a view.
class NsRenderer2D {
public:
    NsRenderer2D();
    NsRenderer2D(const NsRenderer2D&) = delete;
    NsRenderer2D& operator=(const NsRenderer2D&) = delete;

    NsRenderState& state() { return state_; }

    // Draws the model (its spines with it) and the sampler, either may be
    // null, through the passes on the canvas, for the view whose top-left
    // voxel is corner at zoom view pixels per voxel.
    void paint(kv::Canvas& canvas, NsModel* model, NsSampler* sampler, const NsVoxelInfo* voxel_info, nsint view,
               nsint corner_h, nsint corner_v, nsfloat zoom);

private:
    NsRenderState state_;
};
