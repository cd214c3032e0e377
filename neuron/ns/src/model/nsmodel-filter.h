#pragma once
// The filter that turns the raw model of automatic tracing into a clean one:
// radii floored, short branches pruned from every seed, origins moved to the
// cell body, vertices inside the soma and inside junction and line vertices
// absorbed, and junction vertices moved onto their branches and resized.
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nssettings.h"

struct NsProgress;

struct NsModelFilterParams {
    const NsImage* volume;
    const NsImage* proj_xy;
    const NsImage* proj_zy;
    const NsImage* proj_xz;
    nsdouble average_intensity;
    nsboolean use_2d_sampling;
    nsfloat aabbox_scalar;
    nsint min_window;
    nsuint64 num_iterations;  // junction positioning; the application passes 50
    nsint interp_type;
};

nserror ns_model_filter(NsModel* model, const NsSettings* settings, const NsModelFilterParams* params,
                        NsProgress* progress);
nserror ns_model_filter_absorb(NsModel* model, const NsSettings* settings, NsProgress* progress);
nserror ns_model_discretize_junctions(NsModel* model, NsProgress* progress, nsfloat scalar);
// Thins the line vertices of every tree whose origin is not manual: a line
// vertex absorbs a line neighbour nearer than its radius allows (squared
// radius times the vertex radius scalar of the settings).
nserror ns_model_discretize_lines(NsModel* model, const NsSettings* settings);
nserror ns_model_position_junctions(NsModel* model, const NsSettings* settings, const NsModelFilterParams* params,
                                    NsProgress* progress);
// The radius of each junction from one transverse point sample of the ray
// sampler at its position (the fixed threshold when the settings use one).
nserror ns_model_resize_junctions(NsModel* model, const NsSettings* settings, const NsModelFilterParams* params,
                                  NsProgress* progress);
