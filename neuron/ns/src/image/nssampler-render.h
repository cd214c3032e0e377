#pragma once
// Drawing of the ray sampler's samples through the render state. None takes
// the sampler's lock: the caller holds it while drawing.
#include "neuron/ns/src/image/nsrender.h"
#include "neuron/ns/src/image/nssampler.h"

// Every sample's sampling box as its two voxel corners (voxel boxes, white).
void ns_sampler_render_regions(const NsSampler* sampler, NsRenderState* state);
// Every sample's diameter (end 1 to end 2) in (0, 96, 255), then its segment
// V1 to V2 in (255, 127, 0) (lines).
void ns_sampler_render_lines(const NsSampler* sampler, NsRenderState* state);
// The ray surfaces of the samples that have one, in (255, 174, 0) (triangles).
void ns_sampler_render_surfaces(const NsSampler* sampler, NsRenderState* state);
// Every sample's number at its first box corner in micrometres (texts, white).
void ns_sampler_render_ids(const NsSampler* sampler, NsRenderState* state);
// The box of every selected sample's sphere (bounding boxes, white).
void ns_sampler_render_selected(const NsSampler* sampler, NsRenderState* state);
// The last sample's sphere in blue; nothing at all for an empty sampler.
void ns_sampler_render_last(const NsSampler* sampler, NsRenderState* state);
