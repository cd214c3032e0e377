#pragma once
// Drawing a neuron model, its spines and the ray sampler through the render
// state: the five passes (sampler, grafter, vertices, edges, spines) in the
// state's order and under the model's lock, the colour schemes, the model's
// shape drawings, the spine drawings of every spine mode, and the
// camera-facing wire circles of the 3-D view (OpenGL, with the view's context
// current).
#include "neuron/ns/src/image/nsrender.h"
#include "neuron/ns/src/model/nsmodel.h"

struct NsSpine;

// Draws the passes (nothing when render off is set).
void ns_model_render(NsRenderState* state);

// Colours as 32-bit words (red in the low byte); the default is palette 0.
nsuint32 ns_model_render_vertex_color(const NsRenderState* state, nsmodelvertex vertex);
nsuint32 ns_model_render_edge_color(const NsRenderState* state, nsmodeledge edge);
nsuint32 ns_model_render_edge_color_as(const NsRenderState* state, nsint32 scheme, nsmodeledge edge);
nsuint32 ns_model_render_spine_color(const NsRenderState* state, const NsSpine* spine);
// The fixed colours of the spine types while a classifier is current.
const nsuint32* ns_model_render_classifier_colors();  // 15 entries

// The model's drawings (each sets the kind, begins, draws, ends).
void ns_model_render_spheres(NsRenderState* state);
void ns_model_render_points(NsRenderState* state);
void ns_model_render_iteration(NsRenderState* state);
void ns_model_render_grafter_chain(NsRenderState* state);
void ns_model_render_selection_boxes(NsRenderState* state);
void ns_model_render_lines(NsRenderState* state);
void ns_model_render_frusta(NsRenderState* state);
// The grafter's samples as the sampler draws its regions.
void ns_model_grafter_sampler_render(NsModel* model, NsRenderState* state);

// The spine drawings; the model lock is held by the caller.
void ns_model_render_spine_surfaces(NsModel* model, NsRenderState* state);
void ns_model_render_spine_volume_spheres(NsModel* model, NsRenderState* state);
void ns_model_render_spine_type_spheres(NsModel* model, NsRenderState* state);
void ns_model_render_spine_head_spheres(NsModel* model, NsRenderState* state);
void ns_model_render_spine_schematics(NsModel* model, NsRenderState* state);
void ns_model_render_spine_voxels(NsModel* model, NsRenderState* state);
void ns_model_render_voxel_table(NsModel* model, NsRenderState* state);
void ns_model_render_voxel_table_points(NsModel* model, NsRenderState* state);
void ns_model_render_spine_voxel_boxes(NsModel* model, NsRenderState* state);
void ns_model_render_spine_voxel_outlines(NsModel* model, NsRenderState* state);
void ns_model_render_layer_lines(NsModel* model, NsRenderState* state);
void ns_model_render_free_voxel_boxes(NsModel* model, NsRenderState* state);
void ns_model_render_spine_attachments(NsModel* model, NsRenderState* state);
void ns_model_render_spine_axes(NsModel* model, NsRenderState* state);
void ns_model_render_selected_spine_boxes(NsModel* model, NsRenderState* state);

// 1 when |angle| <= 45 degrees, 2 when |angle| <= 90, else 0.
nsint ns_spine_angle_class(nsdouble angle);

// Camera-facing wire circles (3-D): begin turns lighting off, sets the line
// width and fills the offset table from the modelview matrix for n segments
// per quarter circle (at most 16; none for n <= 0); each circle is drawn as
// lines; end restores lighting and the line width; reset frees the tables.
void ns_gl_circles_begin(nsint n, nsfloat line_width);
void ns_gl_circle(const nsdouble centre[3], const nsuint8 color[4], nsdouble radius);
void ns_gl_circles_end();
void ns_gl_circles_reset();
// The number of table vertices the last begin made (two per segment).
nssize ns_gl_circles_count();
