#pragma once
// The 3-D renderer of the tracing window: the render state's shape callbacks
// drawing in micrometre space with the fixed-function OpenGL pipeline, the
// camera-facing textured squares the splat volume rendering draws, and the
// projection record of the rubber-band selection. Everything here runs on the
// main thread with the 3-D view's OpenGL context current; each end callback
// leaves the OpenGL state as its begin found it.
#include <vector>

#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/image/nsrender.h"

// Installs the twelve groups' callbacks (images and texts draw nothing).
void ns_render_3d_install(NsRenderState* state);

// The geometry of the unit sphere's display list for complexity n: max(4n, 1)
// triangle strips from pole (0, 1, 0) to pole (0, -1, 0), each point its own
// normal; none for n <= 0.
std::vector<std::vector<NsVector3f>> ns_render_3d_unit_sphere_strips(nsint n);
// The unit cylinder's one triangle strip (point, normal pairs interleaved:
// point, normal, point, normal ...) for complexity n: n rings of 4n + 1 pairs
// from height 1 down to 0; empty for n <= 0.
std::vector<NsVector3f> ns_render_3d_unit_cylinder_strip(nsint n);

// Splats: set the side (half of it is kept and returned), begin (depth writes
// off, texturing and blending on, the texture made once, camera-facing
// offsets from the modelview matrix), one draw per splat (position of four
// floats, colour red, green, blue, alpha as floats), end.
nsfloat splats_set_size(nsfloat side);
void splats_begin();
void splats_draw(const nsfloat position[4], const nsfloat color[4]);
// n splats at once between begin and end, the same squares as n draws:
// positions of three floats, colours of four, normals of three signed bytes
// (none: the current normal).
void splats_draw_batch(nssize n, const nsfloat* positions, const nsfloat* colors, const nsint8* normals);
void splats_end();
// The splat texture's name (0 before the first begin or without memory for it).
nsuint32 splats_texture();
// The context the texture was made in has gone (its 3-D window closed): the
// next begin makes the texture again in the context current then.
void splats_forget_texture();

// Reads the current viewport into the record and stores the matrices; the
// scale is view pixels per micrometre at the near plane (the far distance is
// not needed).
// With viewport given (x, y, width, height) it is taken instead of the context's.
void ns_projection_init(NsProjection* projection, const nsdouble* modelview, const nsdouble* projection_matrix,
                        nsint height, nsdouble near_distance, nsdouble far_distance, nsdouble field_of_view,
                        const nsint* viewport = nullptr);

// The renderer object of one 3-D window: a render state with the 3-D
// callbacks, pass order 0..4 and dimension 3. The window fills the state's
// modes, schemes, colours and flags (state()), then paints a frame with its
// OpenGL context current and its matrices set.
class NsRenderer3D {
public:
    NsRenderer3D();
    NsRenderer3D(const NsRenderer3D&) = delete;
    NsRenderer3D& operator=(const NsRenderer3D&) = delete;

    NsRenderState& state() { return state_; }
    void paint(NsModel* model, NsSampler* sampler, const NsVoxelInfo* voxel_info);

private:
    NsRenderState state_;
};
