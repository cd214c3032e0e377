/*
 * Draws different aspects of the stored samples through the callback groups of the render state.
 * Each function picks a group, sets the shape kind, runs the group's begin, draws per sample and
 * runs its end. Where one colour serves the whole group it is set before begin; the line drawing
 * changes it between draws. The draw callbacks are called without a null check, so a group must
 * have one before samples are drawn with it.
 */
#include "neuron/ns/src/image/nssampler-render.h"

#include <cstdio>

#include "neuron/ns/src/model/nsrayburst.h"

namespace {

NsVector4f point4(const NsPoint3f& p)
{
    return NsVector4f{p.x, p.y, p.z, 0.0f};
}

template <class Visit>
void forEachSample(const NsSampler* sampler, Visit&& visit)
{
    for (nslistiter it = ns_list_begin(&sampler->samples); it != ns_list_end(&sampler->samples);
         it = ns_list_iter_next(it))
        visit(*ns_sample(it));
}

} // namespace

void ns_sampler_render_regions(const NsSampler* sampler, NsRenderState* state)
{
    auto& g = state->callbacks.voxel_boxes;
    state->kind = NS_RENDER_SHAPE_VOXEL_BOX;
    state->color = paletteColor(1);
    ns_render_group_begin(g, state);
    // The corners are voxel indexes, not micrometres; the callback has to scale them.
    forEachSample(sampler, [&](const NsSample& s) { g.draw(&s.corner1, &s.corner2, state); });
    ns_render_group_end(g, state);
}

void ns_sampler_render_lines(const NsSampler* sampler, NsRenderState* state)
{
    auto& g = state->callbacks.lines;
    state->kind = NS_RENDER_SHAPE_LINE;
    ns_render_group_begin(g, state);
    forEachSample(sampler, [&](const NsSample& s) {
        // The draw callback takes four-float points, so the three-float sample points are widened
        // into locals that live for the two draws.
        const NsVector4f e1 = point4(s.end1), e2 = point4(s.end2), v1 = point4(s.V1), v2 = point4(s.V2);
        state->color = ns_render_color(0, 96, 255, 255);
        g.draw(&e1, &e2, state);
        state->color = ns_render_color(255, 127, 0, 255);
        g.draw(&v1, &v2, state);
    });
    ns_render_group_end(g, state);
}

void ns_sampler_render_surfaces(const NsSampler* sampler, NsRenderState* state)
{
    auto& g = state->callbacks.triangles;
    state->kind = NS_RENDER_SHAPE_TRIANGLE;
    state->color = ns_render_color(255, 174, 0, 255);
    ns_render_group_begin(g, state);
    forEachSample(sampler, [&](const NsSample& s) {
        const nssize n = s.num_values;
        const NsVector4f* dirs = ns_rayburst_kernel_vectors(s.kernel_type);
        const nsuint16* tris = ns_rayburst_kernel_triangles(s.kernel_type);
        // A surface holds one distance per ray of its kernel; anything less
        // (or a kernel without directions) is no surface.
        if (n == 0 || !dirs || !tris || n != ns_rayburst_kernel_num_vectors(s.kernel_type) ||
            s.distances.size < n * sizeof(nsfloat))
            return;
        const nsfloat* dist = reinterpret_cast<const nsfloat*>(s.distances.data);
        // Normals are optional. When the buffer is too short for one per ray, the ray directions
        // stand in for them.
        const NsVector3f* normals =
            s.normals.size >= n * sizeof(NsVector3f) ? reinterpret_cast<const NsVector3f*>(s.normals.data) : nullptr;
        const nssize nt = ns_rayburst_kernel_num_triangles(s.kernel_type);
        for (nssize t = 0; t < nt; ++t) {
            NsVector4f p[3];
            NsVector3f nv[3];
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                const nsuint16 i = tris[t * 3 + k];
                // An index beyond the rays would read outside the distances, so the whole triangle
                // is dropped and the next one is tried.
                if (i >= n) {
                    ok = false;
                    break;
                }
                // A corner is the end of its ray: centre x 10, direction x 0.5 and distance 4 give
                // 12.
                p[k] = NsVector4f{s.center.x + dirs[i].x * dist[i], s.center.y + dirs[i].y * dist[i],
                                  s.center.z + dirs[i].z * dist[i], 0.0f};
                nv[k] = normals ? normals[i] : NsVector3f{dirs[i].x, dirs[i].y, dirs[i].z};
            }
            if (ok)
                g.draw(&nv[0], &p[0], &nv[1], &p[1], &nv[2], &p[2], state);
        }
    });
    ns_render_group_end(g, state);
}

void ns_sampler_render_ids(const NsSampler* sampler, NsRenderState* state)
{
    auto& g = state->callbacks.texts;
    state->kind = NS_RENDER_SHAPE_TEXT;
    state->color = paletteColor(1);
    ns_render_group_begin(g, state);
    forEachSample(sampler, [&](const NsSample& s) {
        // The longest 64-bit number has 20 digits, so 32 characters leave room for it and the
        // terminator.
        nschar text[32];
        std::snprintf(text, sizeof text, "%llu", (unsigned long long)s.id);
        const NsVoxelInfo& vi = sampler->voxel_info;
        // The corner is a voxel index and text is placed in micrometres: index 10 with a voxel
        // size of 0.5 gives 5.
        const NsVector4f at{s.corner1.x * vi.size.x, s.corner1.y * vi.size.y, s.corner1.z * vi.size.z, 0.0f};
        g.draw(&at, text, state);
    });
    ns_render_group_end(g, state);
}

void ns_sampler_render_selected(const NsSampler* sampler, NsRenderState* state)
{
    auto& g = state->callbacks.aaboxes;
    state->kind = NS_RENDER_SHAPE_AABBOX;
    state->color = paletteColor(1);
    ns_render_group_begin(g, state);
    forEachSample(sampler, [&](const NsSample& s) {
        if (!s.selected)
            return;
        const double r = s.radius;
        NsAABBox3d box;
        // The corner passed has the least x but the greatest y and z. A centre of (10, 10, 10)
        // with radius 2 gives (8, 12, 12) and sides of 4.
        ns_aabbox3d(&box, s.center.x - r, s.center.y + r, s.center.z + r, 2 * r, 2 * r, 2 * r);
        g.draw(&box, state);
    });
    ns_render_group_end(g, state);
}

void ns_sampler_render_last(const NsSampler* sampler, NsRenderState* state)
{
    // Leaving here keeps the state's kind and colour untouched and runs neither begin nor end.
    if (ns_list_is_empty(&sampler->samples))
        return;
    // The reverse start of the list is its last sample; it exists because the empty case has
    // returned.
    const NsSample& s = *ns_sample(ns_list_rev_begin(&sampler->samples));
    auto& g = state->callbacks.spheres;
    state->kind = NS_RENDER_SHAPE_SPHERE;
    state->color = paletteColor(4);
    ns_render_group_begin(g, state);
    const NsVector4f c = point4(s.center);
    g.draw(&c, state, s.radius);
    ns_render_group_end(g, state);
}
