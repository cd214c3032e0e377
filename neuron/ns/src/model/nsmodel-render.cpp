/*
 * Draws a neuron model, its spines and the sampler's output as a list of passes run in the order
 * the render state gives. A pass checks what is running, takes the lock it needs, sets the fill
 * flag and calls drawings, which walk the model, work out colours from the state's schemes and
 * palettes, and hand shapes to the state's callbacks between a group begin and a group end. The
 * state carries the current colour, shape kind and fill flag from one step to the next, so these
 * must be set before a callback runs. The drawings defined here take no lock themselves and rely
 * on the pass that calls them. Wire spheres bypass the sphere callback and go straight to OpenGL
 * as circles, built from tables that a begin call fills for the current view.
 */
#include "neuron/ns/src/model/nsmodel-render.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "neuron/ns/src/image/nssampler-render.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel-walk.h"

namespace {

nsuint32 defaultColor()
{
    return paletteColor(0);
}

// Looks up a colour without ever reading past the palette. With 3 colours, index 7 gives entry 7 %
// 3 = 1 when wrapping and the default colour when not. The empty test comes first, which also
// keeps the modulo from dividing by zero. The index is unsigned, so callers rule out negative
// values before converting.
nsuint32 paletteAt(const NsRenderPalette& p, nssize i, bool wrap)
{
    if (!p.colors || p.count == 0)
        return defaultColor();
    if (i < p.count)
        return p.colors[i];
    return wrap ? p.colors[i % p.count] : defaultColor();
}

bool visible(const NsRenderState* s, nsmodelvertex v)
{
    return s->show_hidden || !(ns_model_vertex(v)->flags & NS_MODEL_VERTEX_FLAG_HIDDEN);
}

// The fourth component is set to 0 and carries no radius; callbacks that need a radius get it as a
// separate argument.
NsVector4f point4(const NsPoint3f& p)
{
    return NsVector4f{p.x, p.y, p.z, 0.0f};
}

// The origin colour: the soma colour with its value raised by a quarter
// (hue and saturation kept, value at most 255).
nsuint32 brightenedSoma(const NsRenderPalette& p)
{
    // Entry 1 is read without wrapping, so a palette with a single colour yields the default
    // colour here.
    const nsuint32 c = paletteAt(p, 1, false);
    const int r = NS_RENDER_COLOR_R(c), g = NS_RENDER_COLOR_G(c), b = NS_RENDER_COLOR_B(c);
    const int v = std::max({r, g, b});
    // Black has no largest channel to scale by, and dividing by it below would fail, so it is
    // returned unchanged.
    if (v == 0)
        return c;
    // One factor scales all three channels, which keeps their ratios. (200, 100, 40) has value
    // 200, raised to 250, so k is 1.25 and the result is (250, 125, 50). (240, 120, 60) would
    // reach 300, is held at 255, and k drops to 1.0625, giving (255, 128, 64).
    const double nv = std::min(255.0, v * 1.25);
    const double k = nv / v;
    auto scaled = [k](int x) { return nsuint8(std::lround(std::min(255.0, x * k))); };
    return ns_render_color(scaled(r), scaled(g), scaled(b), NS_RENDER_COLOR_A(c));
}

// Takes the model's lock as the state asks: blocking (a failure only warns
// and the pass draws anyway) or trying, when a busy lock skips the pass.
bool lockModel(NsRenderState* s)
{
    if (s->wait_for_lock) {
        ns_model_lock(s->model);
        return true;
    }
    return ns_model_try_lock(s->model);
}

bool lockSampler(NsRenderState* s)
{
    if (s->wait_for_lock) {
        ns_sampler_lock(s->sampler);
        return true;
    }
    return ns_sampler_try_lock(s->sampler);
}

// A state without a sampler counts as not busy, so the model passes still run.
bool samplerBusy(const NsRenderState* s)
{
    return s->sampler && ns_sampler_is_running(s->sampler);
}

bool spinesRunning(const NsModel* m)
{
    return m->spines && ns_model_spines_is_running(m);
}

// Must run between beginSpheres and endSpheres, with the flag beginSpheres returned: the wire
// branch depends on the circle tables that call filled. The colour comes from the state in both
// branches, unpacked here for the circle and left for the callback to read otherwise.
void drawSphere(NsRenderState* s, bool wire, const NsPoint3f& p, nsfloat radius)
{
    if (wire) {
        const nsdouble c[3] = {p.x, p.y, p.z};
        const nsuint8 col[4] = {NS_RENDER_COLOR_R(s->color), NS_RENDER_COLOR_G(s->color),
                                NS_RENDER_COLOR_B(s->color), NS_RENDER_COLOR_A(s->color)};
        ns_gl_circle(c, col, radius);
    } else {
        const NsVector4f c = point4(p);
        s->callbacks.spheres.draw(&c, s, radius);
    }
}

// Whether spheres go out as wire circles: in 3-D with the filled flag clear.
bool beginSpheres(NsRenderState* s)
{
    // The kind is set before the group opens, so the group's begin callback already sees which
    // shape is coming.
    s->kind = NS_RENDER_SHAPE_SPHERE;
    ns_render_group_begin(s->callbacks.spheres, s);
    // The choice is made once and handed back to the caller, so that endSpheres undoes exactly
    // what was begun even if the state's flags change in between.
    const bool wire = s->dimension == 3 && !s->filled;
    if (wire)
        ns_gl_circles_begin(s->circle_segments, nsfloat(s->line_width));
    return wire;
}

void endSpheres(NsRenderState* s, bool wire)
{
    // Closes in the reverse order of beginSpheres: the OpenGL line state is restored before the
    // group's end runs.
    if (wire)
        ns_gl_circles_end();
    ns_render_group_end(s->callbacks.spheres, s);
}

// The shapes a walk finds, with their colours, drawn a batch at a time in the
// order found: the walk's scattered reads of the model then overlap one
// another instead of each waiting between two drawings. The draw sees the
// state's colour set for its shape, as when drawn at once.
template <class Item>
struct DrawBatch {
    struct Entry {
        Item item;
        nsuint32 color;
    };
    // A full batch flushes itself, but a partial one stays until the caller flushes it. For 600
    // shapes, add draws at 256 and 512, and the final 88 appear only through the flush after the
    // walk.
    static constexpr nssize kSize = 256;
    Entry entries[kSize];
    nssize count = 0;

    template <class Draw>
    void add(NsRenderState* s, const Entry& e, Draw&& draw)
    {
        entries[count++] = e;
        if (count == kSize)
            flush(s, draw);
    }
    template <class Draw>
    void flush(NsRenderState* s, Draw&& draw)
    {
        // The draw function must not add to the same batch, since the count is reset only after
        // the loop has gone through the entries.
        for (nssize i = 0; i < count; ++i) {
            s->color = entries[i].color;
            draw(entries[i].item);
        }
        count = 0;
    }
};

// An edge's two ends as the walk read them: positions and radii.
struct EdgeEnds {
    NsVector4f p1, p2;
    nsfloat r1, r2;
};

bool byParentEdge(const NsRenderState* s)
{
    return s->vertex_scheme == s->vertex_schemes.parent_order || s->vertex_scheme == s->vertex_schemes.parent_section;
}

// Visits every vertex to draw with its colour: by parent edge, each tree from
// its origin (the origin in the default colour, every other vertex in the
// colour of the edge to its parent); otherwise every vertex in its own colour.
template <class Visit>
void visitColoredVertices(NsRenderState* s, Visit&& visit)
{
    // The parent schemes are vertex schemes that borrow an edge scheme, so the matching edge code
    // is chosen once before the walk and passed explicitly, leaving the state's own edge scheme
    // untouched.
    NsModel* m = s->model;
    if (byParentEdge(s)) {
        const nsint32 scheme = s->vertex_scheme == s->vertex_schemes.parent_order ? s->edge_schemes.order
                                                                                   : s->edge_schemes.section;
        for (nsmodelorigin o = ns_model_begin_origins(m); o != ns_model_end_origins(m); o = ns_list_iter_next(o)) {
            // The walk gives no edge for the origin, hence the test on via. True is returned for
            // hidden vertices as well as drawn ones, so hiding a vertex drops its shape without
            // changing how the walk goes on to its descendants.
            nsmodelwalk::preorder(ns_model_origin_vertex(o), [&](nsmodelvertex v, nsmodelvertex, nsmodeledge via) {
                if (visible(s, v))
                    visit(v, via ? ns_model_render_edge_color_as(s, scheme, via) : defaultColor());
                return true;
            });
        }
        return;
    }
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
        if (visible(s, v))
            visit(v, ns_model_render_vertex_color(s, v));
}

// Draws every vertex visitColoredVertices visits, the state's colour set to its own.
template <class Draw>
void forEachColoredVertex(NsRenderState* s, Draw&& draw)
{
    // The draw function is used for several flushes, so it is passed on by reference and not
    // forwarded as an rvalue.
    DrawBatch<nsmodelvertex> batch;
    visitColoredVertices(s, [&](nsmodelvertex v, nsuint32 color) { batch.add(s, {v, color}, draw); });
    batch.flush(s, draw);
}

void drawVertexPoint(NsRenderState* s, nsmodelvertex v)
{
    // Model vertices carry no normal; the 3-D points draw without one.
    const NsVector4f p = point4(ns_model_vertex(v)->position);
    s->callbacks.points.draw(nullptr, &p, s);
}

template <class Visit>
void forEachIterationVertex(NsModel* m, Visit&& visit)
{
    // Selects the vertices whose iteration number equals the model's current one. The hidden flag
    // plays no part here, unlike in the coloured walks.
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
        if (ns_model_vertex(v)->auto_iter == m->auto_iter)
            visit(v);
}

// Each undirected edge once between two visible ends, in its colour; the
// draw gets the ends' positions and radii.
template <class Draw>
void forEachEdge(NsRenderState* s, Draw&& draw)
{
    NsModel* m = s->model;
    // An undirected edge is stored as two directed records, one at each end. Marking both with
    // this walk's stamp makes the second one be skipped when the walk reaches the other end. The
    // walk therefore writes to the model even though it only draws, which is one more reason for
    // the lock to be held.
    const nsuint16 stamp = ns_model_next_visit_stamp(m);
    DrawBatch<EdgeEnds> batch;
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
        if (!visible(s, v))
            continue;
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v);
             e = ns_model_edge_next(e)) {
            NsModelEdge* rec = ns_model_edge(e);
            if (rec->stamp == stamp)
                continue;
            nsmodelvertex d = ns_model_edge_dest(e);
            // An edge with a hidden end is left unstamped. It is not drawn from the other side
            // either, because the outer loop passes over hidden vertices.
            if (!visible(s, d))
                continue;
            rec->stamp = stamp;
            ns_model_edge(ns_model_edge_mirror(e))->stamp = stamp;
            const NsModelVertex* a = ns_model_vertex(v);
            const NsModelVertex* b = ns_model_vertex(d);
            // Positions and radii are copied into the batch, so the later draw needs no further
            // read of the vertex records.
            const EdgeEnds ends{point4(a->position), point4(b->position), a->radius, b->radius};
            batch.add(s, {ends, ns_model_render_edge_color(s, e)}, draw);
        }
    }
    batch.flush(s, draw);
}

void samplerPass(NsRenderState* s)
{
    NsModel* m = s->model;
    // A missing model does not stop this pass: the sampler can be drawn alone. With a model, spine
    // analysis or grafting in progress holds it back.
    if (!s->sampler || (m && (spinesRunning(m) || ns_model_is_grafting(m))))
        return;
    if (!lockSampler(s))
        return;
    NsSampler* sp = s->sampler;
    s->filled = 1;
    if (s->draw_sample_regions)
        ns_sampler_render_regions(sp, s);
    ns_sampler_render_lines(sp, s);
    if (s->draw_sample_surfaces)
        ns_sampler_render_surfaces(sp, s);
    // The last sample is filled only while the sampler is running and hollow once it has stopped.
    // The flag is set back to 1 straight after, so the selected samples are not affected.
    s->filled = ns_sampler_is_running(sp);
    ns_sampler_render_last(sp, s);
    s->filled = 1;
    ns_sampler_render_selected(sp, s);
    if (s->draw_sample_labels)
        ns_sampler_render_ids(sp, s);
    ns_sampler_unlock(sp);
}

void grafterPass(NsRenderState* s)
{
    // The lock is the last test in the chain, so the earlier returns leave with nothing to
    // release, and a failed try does too.
    if (!s->model || !s->draw_grafter || !lockModel(s))
        return;
    ns_model_grafter_sampler_render(s->model, s);
    ns_model_unlock(s->model);
}

void drawSpheresOrIteration(NsRenderState* s)
{
    // While grafting or filtering, only the vertices of the current iteration are drawn, at a
    // fixed size and in one colour, in place of the whole coloured model.
    if (ns_model_is_grafting(s->model) || (s->model->flags & NS_MODEL_FLAG_FILTERING))
        ns_model_render_iteration(s);
    else
        ns_model_render_spheres(s);
}

void vertexPass(NsRenderState* s)
{
    NsModel* m = s->model;
    // As in the other passes, taking the lock comes last because of short-circuit evaluation;
    // moving it forward would leave the model locked on the early returns.
    if (!m || samplerBusy(s) || (spinesRunning(m) && !s->draw_during_spine_analysis) || !lockModel(s))
        return;
    // Read once under the lock, so the choice of points and the choice of selection boxes below
    // rest on the same answer.
    const bool grafting = ns_model_is_grafting(m);
    s->filled = 1;
    if (s->vertex_mode == s->vertex_modes.hollow_spheres) {
        s->filled = 0;
        drawSpheresOrIteration(s);
    } else if (s->vertex_mode == s->vertex_modes.spheres) {
        drawSpheresOrIteration(s);
    } else if (s->vertex_mode == s->vertex_modes.points) {
        // While grafting, points mode shows the grafter's chain unless the state's override asks
        // for the ordinary points.
        if (grafting && !s->iteration_override)
            ns_model_render_grafter_chain(s);
        else
            ns_model_render_points(s);
    }
    if (!grafting)
        ns_model_render_selection_boxes(s);
    ns_model_unlock(m);
}

void edgePass(NsRenderState* s)
{
    NsModel* m = s->model;
    if (!m || samplerBusy(s) || (spinesRunning(m) && !s->draw_during_spine_analysis) || ns_model_is_grafting(m) ||
        !lockModel(s))
        return;
    // Reset at the start of the pass because an earlier pass may have left the flag at 0 for
    // hollow shapes.
    s->filled = 1;
    if (s->edge_mode == s->edge_modes.hollow_frusta) {
        s->filled = 0;
        ns_model_render_frusta(s);
    } else if (s->edge_mode == s->edge_modes.frusta) {
        ns_model_render_frusta(s);
    } else if (s->edge_mode == s->edge_modes.lines) {
        ns_model_render_lines(s);
    }
    ns_model_unlock(m);
}

// The drawing of the selected spine mode (nothing for a code of no mode).
void spineModeDrawing(NsModel* m, NsRenderState* s)
{
    const auto& c = s->spine_modes;
    const nsint32 mode = s->spine_mode;
    // These modes come as two codes, the first filled and the second hollow. The test has a side
    // effect: a match on the second code clears the fill flag before the drawing is called, and a
    // mismatch leaves the flag alone, so the chain can go on testing.
    auto pair = [&](const nsint32 codes[2]) {
        if (mode == codes[1])
            s->filled = 0;
        return mode == codes[0] || mode == codes[1];
    };
    const bool layers = s->spine_extra_layer_1 || s->spine_extra_layer_2;
    if (mode == c.voxels) {
        if (s->spine_voxel_table)
            ns_model_render_voxel_table_points(m, s);
        else
            ns_model_render_spine_voxels(m, s);
        if (layers)
            ns_model_render_layer_lines(m, s);
    } else if (pair(c.voxel_boxes)) {
        if (s->spine_voxel_table)
            ns_model_render_spine_voxel_outlines(m, s);
        else
            ns_model_render_spine_voxel_boxes(m, s);
        if (layers)
            ns_model_render_free_voxel_boxes(m, s);
    } else if (pair(c.volume_spheres)) {
        ns_model_render_spine_volume_spheres(m, s);
    } else if (pair(c.surfaces)) {
        // Surfaces exist only as a 3-D drawing; in 2-D the mode falls back to the type spheres,
        // still filled or hollow as the pair decided.
        if (s->dimension == 3)
            ns_model_render_spine_surfaces(m, s);
        else
            ns_model_render_spine_type_spheres(m, s);
    } else if (pair(c.type_spheres)) {
        ns_model_render_spine_type_spheres(m, s);
    } else if (pair(c.schematics)) {
        ns_model_render_spine_schematics(m, s);
    } else if (pair(c.head_spheres)) {
        ns_model_render_spine_head_spheres(m, s);
    } else if (mode == c.voxel_table) {
        ns_model_render_voxel_table(m, s);
    }
}

void spinePass(NsRenderState* s)
{
    NsModel* m = s->model;
    if (!m || !m->spines || samplerBusy(s) || ns_model_is_grafting(m) || !lockModel(s))
        return;
    s->filled = 1;
    // During analysis the chosen mode is replaced by type spheres, and the boxes, axes and
    // attachments are left out. With the mode off, the other branch runs even during analysis.
    if (spinesRunning(m) && s->spine_mode != s->spine_modes.off) {
        ns_model_render_spine_type_spheres(m, s);
    } else {
        spineModeDrawing(m, s);
        ns_model_render_selected_spine_boxes(m, s);
        if (s->spine_axes)
            ns_model_render_spine_axes(m, s);
        if (s->spine_attachments)
            ns_model_render_spine_attachments(m, s);
    }
    ns_model_unlock(m);
}

} // namespace

// ---- Passes -------------------------------------------------------------------------

void ns_model_render(NsRenderState* state)
{
    if (state->render_off)
        return;
    // The origin colour is derived again on each render, so a changed palette takes effect at
    // once. With an empty function palette the value already in the state is kept.
    if (state->function_palette.colors && state->function_palette.count > 0)
        state->origin_color = brightenedSoma(state->function_palette);
    // The array's order is the drawing order. A code that appears twice runs its pass twice, and
    // an unknown code is passed over.
    for (nsint i = 0; i < NS_RENDER_NUM_PASSES; ++i) {
        switch (state->pass_order[i]) {
        case NS_RENDER_PASS_SAMPLER: samplerPass(state); break;
        case NS_RENDER_PASS_GRAFTER: grafterPass(state); break;
        case NS_RENDER_PASS_VERTICES: vertexPass(state); break;
        case NS_RENDER_PASS_EDGES: edgePass(state); break;
        case NS_RENDER_PASS_SPINES: spinePass(state); break;
        default: break;
        }
    }
}

// ---- Colours ------------------------------------------------------------------------

nsuint32 ns_model_render_vertex_color(const NsRenderState* s, nsmodelvertex v)
{
    const NsModelVertex* rec = ns_model_vertex(v);
    const nsint32 scheme = s->vertex_scheme;
    // Scheme codes are values held in the state and not compile-time constants, so they are
    // compared one by one where a switch could not be used. The two parent-edge schemes match
    // nothing here and would give the default colour; visitColoredVertices handles them before
    // this function is reached.
    const auto& c = s->vertex_schemes;
    if (scheme == c.single)
        return s->vertex_color;
    if (scheme == c.kind)
        return paletteAt(s->kind_palette, nssize(ns_model_vertex_kind(v)), false);
    // The origin test goes before the type lookup, so an origin shows the brightened colour
    // whatever its function type. Type 0 is a valid index, while negative types mean no entry.
    if (scheme == c.function) {
        if (ns_model_vertex_is_origin(v))
            return s->origin_color;
        return rec->func_type >= 0 ? paletteAt(s->function_palette, nssize(rec->func_type), false) : defaultColor();
    }
    if (scheme == c.component)
        return paletteAt(s->component_palette, rec->conn_comp, true);
    // File numbers count from 1, so file 1 takes entry 0, and zero or less has no colour of its
    // own. The test also protects the subtraction from going negative before the conversion.
    if (scheme == c.file_number)
        return rec->file_number <= 0 ? defaultColor()
                                     : paletteAt(s->component_palette, nssize(rec->file_number - 1), true);
    if (scheme == c.manual)
        return ns_model_vertex_is_manual(v) ? s->marking_color : defaultColor();
    return defaultColor();
}

nsuint32 ns_model_render_edge_color_as(const NsRenderState* s, nsint32 scheme, nsmodeledge e)
{
    const NsModelEdge* rec = ns_model_edge(e);
    const auto& c = s->edge_schemes;
    if (scheme == c.single)
        return s->edge_color;
    if (scheme == c.function)
        return rec->func_type >= 0 ? paletteAt(s->function_palette, nssize(rec->func_type), false) : defaultColor();
    // An edge has no component number of its own, so it takes that of its source vertex.
    if (scheme == c.component)
        return paletteAt(s->component_palette, ns_model_vertex(ns_model_edge_src(e))->conn_comp, true);
    // Orders and sections count from 1, with 0 meaning unset. In a palette of 4 colours, order 5
    // becomes index 4 and wraps to entry 0, the same colour as order 1.
    if (scheme == c.order)
        return rec->order == 0 ? defaultColor() : paletteAt(s->order_palette, nssize(rec->order - 1), true);
    if (scheme == c.section)
        return rec->section == 0 ? defaultColor() : paletteAt(s->section_palette, rec->section - 1, true);
    return defaultColor();
}

nsuint32 ns_model_render_edge_color(const NsRenderState* s, nsmodeledge e)
{
    return ns_model_render_edge_color_as(s, s->edge_scheme, e);
}

const nsuint32* ns_model_render_classifier_colors()
{
    static const nsuint32 kColors[15] = {0xFFFF00, 0x008000, 0x800000, 0x008080, 0x808000,
                                         0xFF0000, 0x00FF00, 0x800080, 0xFFFFFF, 0xFF00FF,
                                         0x000080, 0x0000FF, 0x00FFFF, 0xC0C0C0, 0x808080};
    return kColors;
}

nsuint32 ns_model_render_spine_color(const NsRenderState* s, const NsSpine* spine)
{
    const nsint32 scheme = s->spine_scheme;
    const auto& c = s->spine_schemes;
    if (scheme == c.single)
        return s->spine_color;
    if (scheme == c.type) {
        // Classifier types use the fixed table of 15 colours in place of the palette: type 1 takes
        // the first entry, type 15 the last, and type 16 starts again at (16 - 1) % 15 = 0.
        if (s->classifier)
            return spine->type <= 0 ? defaultColor() : ns_model_render_classifier_colors()[(spine->type - 1) % 15];
        return spine->type >= 0 ? paletteAt(s->spine_type_palette, nssize(spine->type), false) : defaultColor();
    }
    if (scheme == c.id)
        return spine->id >= 0 ? paletteAt(s->spine_id_palette, nssize(spine->id), true) : defaultColor();
    if (scheme == c.automatic)
        return spine->is_auto ? defaultColor() : s->marking_color;
    if (scheme == c.angle) {
        const nsint k = ns_spine_angle_class(spine->xyplane_angle);
        // Class numbers and palette numbers do not line up: class 2 uses colour 2, but class 1
        // uses colour 3.
        return k == 2 ? paletteColor(2) : k == 1 ? paletteColor(3) : defaultColor();
    }
    return defaultColor();
}

// ---- Model drawings -------------------------------------------------------------------

namespace {

struct VertexShape {
    NsVector4f position;
    nsfloat radius;
    nsuint32 color;
};

// The 2-D spheres and then the points on them, from one walk over the
// vertices; false when there was no memory for the walk's shapes.
bool drawSpheresAndPoints(NsRenderState* s)
{
    std::vector<VertexShape> shapes;
    try {
        // All the memory is gathered before any group is opened. A failure can then return false
        // with nothing drawn, and the caller can start over with the batch drawing without
        // doubling shapes.
        shapes.reserve(ns_model_num_vertices(s->model));
        visitColoredVertices(s, [&](nsmodelvertex v, nsuint32 color) {
            const NsModelVertex* rec = ns_model_vertex(v);
            shapes.push_back({point4(rec->position), rec->radius, color});
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool wire = beginSpheres(s);
    for (const VertexShape& v : shapes) {
        s->color = v.color;
        // The callback is called directly, without drawSphere, because beginSpheres never picks
        // wire circles outside 3-D.
        s->callbacks.spheres.draw(&v.position, s, v.radius);
    }
    endSpheres(s, wire);
    s->kind = NS_RENDER_SHAPE_POINT;
    ns_render_group_begin(s->callbacks.points, s);
    for (const VertexShape& v : shapes) {
        s->color = v.color;
        s->callbacks.points.draw(nullptr, &v.position, s);
    }
    ns_render_group_end(s->callbacks.points, s);
    return true;
}

} // namespace

void ns_model_render_spheres(NsRenderState* s)
{
    // In 2-D the stored shapes serve both spheres and points. If memory ran out, the code below
    // walks the model once for the spheres and again for the points, which needs no storage that
    // grows with the model.
    if (s->dimension == 2 && drawSpheresAndPoints(s))
        return;
    const bool wire = beginSpheres(s);
    forEachColoredVertex(s, [&](nsmodelvertex v) {
        const NsModelVertex* rec = ns_model_vertex(v);
        drawSphere(s, wire, rec->position, rec->radius);
    });
    endSpheres(s, wire);
    if (s->dimension == 2)
        ns_model_render_points(s);
}

void ns_model_render_points(NsRenderState* s)
{
    s->kind = NS_RENDER_SHAPE_POINT;
    ns_render_group_begin(s->callbacks.points, s);
    forEachColoredVertex(s, [&](nsmodelvertex v) { drawVertexPoint(s, v); });
    ns_render_group_end(s->callbacks.points, s);
}

void ns_model_render_iteration(NsRenderState* s)
{
    NsModel* m = s->model;
    // One colour serves the whole drawing, so it is set once here and the vertices go out
    // directly, without a batch.
    s->color = s->vertex_color;
    const bool wire = beginSpheres(s);
    forEachIterationVertex(m, [&](nsmodelvertex v) { drawSphere(s, wire, ns_model_vertex(v)->position, 0.15f); });
    endSpheres(s, wire);
    // The points follow the spheres in a group of their own, so in 2-D they are drawn on top of
    // them in call order.
    if (s->dimension == 2) {
        s->kind = NS_RENDER_SHAPE_POINT;
        ns_render_group_begin(s->callbacks.points, s);
        forEachIterationVertex(m, [&](nsmodelvertex v) { drawVertexPoint(s, v); });
        ns_render_group_end(s->callbacks.points, s);
    }
}

void ns_model_render_grafter_chain(NsRenderState* s)
{
    // The grafter keeps no chain of vertices while it runs (its list stays
    // empty), so the group is opened and closed with nothing in it.
    s->kind = NS_RENDER_SHAPE_POINT;
    s->color = s->vertex_color;
    ns_render_group_begin(s->callbacks.points, s);
    ns_render_group_end(s->callbacks.points, s);
}

void ns_model_render_selection_boxes(NsRenderState* s)
{
    NsModel* m = s->model;
    s->color = paletteColor(1);
    s->kind = NS_RENDER_SHAPE_AABBOX;
    ns_render_group_begin(s->callbacks.aaboxes, s);
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
        if (!ns_model_vertex_is_selected(v))
            continue;
        const NsModelVertex* rec = ns_model_vertex(v);
        const double r = rec->radius;
        NsAABBox3d box;
        // The box is given by one corner and its three side lengths. The corner has the lowest x
        // but the highest y and z: a vertex at the origin with radius 2 gives the corner (-2, 2,
        // 2) and sides of 4.
        ns_aabbox3d(&box, rec->position.x - r, rec->position.y + r, rec->position.z + r, 2 * r, 2 * r, 2 * r);
        s->callbacks.aaboxes.draw(&box, s);
    }
    ns_render_group_end(s->callbacks.aaboxes, s);
}

void ns_model_render_lines(NsRenderState* s)
{
    s->kind = NS_RENDER_SHAPE_LINE;
    ns_render_group_begin(s->callbacks.lines, s);
    forEachEdge(s, [&](const EdgeEnds& ends) {
        s->callbacks.lines.draw(&ends.p1, &ends.p2, s);
    });
    ns_render_group_end(s->callbacks.lines, s);
}

void ns_model_render_frusta(NsRenderState* s)
{
    s->kind = NS_RENDER_SHAPE_FRUSTUM;
    ns_render_group_begin(s->callbacks.frusta, s);
    forEachEdge(s, [&](const EdgeEnds& ends) {
        // The radii follow the same order as the ends, r1 belonging to p1, so a tapering edge
        // keeps its wide end in the right place.
        s->callbacks.frusta.draw(&ends.p1, &ends.p2, s, ends.r1, ends.r2);
    });
    ns_render_group_end(s->callbacks.frusta, s);
}

void ns_model_grafter_sampler_render(NsModel* model, NsRenderState* state)
{
    // Without a grafter sampler nothing is drawn. Otherwise only its regions are, not its lines or
    // surfaces.
    if (const NsSampler* sampler = ns_model_grafter_sampler(model))
        ns_sampler_render_regions(sampler, state);
}

// ---- Wire circles ----------------------------------------------------------------------

namespace {

// The two constants belong together: 16 segments per quarter make 64 segments, and with two end
// points each that is 128 entries, exactly the table size. Raising the segment limit alone would
// overrun the tables.
constexpr nssize kCircleTableSize = 128;
constexpr nsint kMaxCircleSegments = 16;

struct CircleTables {
    NsVector3d* cos_part = nullptr;
    NsVector3d* sin_part = nullptr;
    nssize count = 0;
    GLboolean lighting = GL_FALSE;
    GLfloat line_width = 1.0f;
};

// A single shared instance holds both the tables and the saved OpenGL state, so begin and end
// pairs cannot be nested: an inner begin would overwrite the state saved by the outer one.
CircleTables& circles()
{
    static CircleTables t;
    return t;
}

} // namespace

void ns_gl_circles_begin(nsint n, nsfloat line_width)
{
    CircleTables& t = circles();
    // Lighting and line width are saved and changed before anything that can fail, so the end call
    // is needed even when no table could be made.
    t.lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    glGetFloatv(GL_LINE_WIDTH, &t.line_width);
    glLineWidth(line_width);
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    // OpenGL stores matrices by column, so these picks are the first two rows of the modelview
    // rotation: the screen's right and up directions in model space. Circles built from them face
    // the viewer, and the tables must be filled again once the view changes.
    const NsVector3d R{m[0], m[4], m[8]}, U{m[1], m[5], m[9]};
    // The tables are kept from one begin to the next and allocated only when missing. If either
    // allocation fails both are dropped, so a later test of one pointer speaks for both.
    if (!t.cos_part || !t.sin_part) {
        std::free(t.cos_part);
        std::free(t.sin_part);
        t.cos_part = static_cast<NsVector3d*>(std::malloc(kCircleTableSize * sizeof(NsVector3d)));
        t.sin_part = static_cast<NsVector3d*>(std::malloc(kCircleTableSize * sizeof(NsVector3d)));
        if (!t.cos_part || !t.sin_part) {
            std::free(t.cos_part);
            std::free(t.sin_part);
            t.cos_part = t.sin_part = nullptr;
        }
    }
    // Cleared before the early return, so a failed allocation or a segment count of zero or less
    // makes ns_gl_circle draw nothing instead of reusing an older view's circle.
    t.count = 0;
    if (!t.cos_part || n <= 0)
        return;
    n = std::min(n, kMaxCircleSegments);
    // The count n is per quarter turn. With n = 4 the step is 22.5 degrees, giving 16 segments and
    // 32 entries.
    const double step = (M_PI / 2) / n;
    auto put = [&](double a) {
        t.cos_part[t.count] = NsVector3d{std::cos(a) * R.x, std::cos(a) * R.y, std::cos(a) * R.z};
        t.sin_part[t.count] = NsVector3d{std::sin(a) * U.x, std::sin(a) * U.y, std::sin(a) * U.z};
        ++t.count;
    };
    // Each segment stores both its ends, since GL_LINES takes vertices in separate pairs; inner
    // points therefore appear twice.
    for (nsint i = 0; i < 4 * n; ++i) {
        const double a = i * step;
        put(a);
        put(a + step);
    }
}

void ns_gl_circle(const nsdouble c[3], const nsuint8 color[4], nsdouble r)
{
    const CircleTables& t = circles();
    if (!t.cos_part || t.count == 0)
        return;
    // Only red, green and blue are passed on; the fourth byte is not used.
    glColor3ub(color[0], color[1], color[2]);
    glBegin(GL_LINES);
    // Each vertex is the centre plus r times (cos a · right + sin a · up). The tables hold a unit
    // circle, so one filling serves circles of different centres and radii.
    for (nssize i = 0; i < t.count; ++i)
        glVertex3d(c[0] + r * (t.cos_part[i].x + t.sin_part[i].x), c[1] + r * (t.cos_part[i].y + t.sin_part[i].y),
                   c[2] + r * (t.cos_part[i].z + t.sin_part[i].z));
    glEnd();
}

void ns_gl_circles_end()
{
    const CircleTables& t = circles();
    // Begin always turns lighting off, so it is turned back on only if it was on before.
    if (t.lighting)
        glEnable(GL_LIGHTING);
    glLineWidth(t.line_width);
}

void ns_gl_circles_reset()
{
    CircleTables& t = circles();
    std::free(t.cos_part);
    std::free(t.sin_part);
    // Clearing the pointers and the count together lets the next begin allocate afresh, and until
    // then makes ns_gl_circle return early instead of reading freed memory.
    t.cos_part = t.sin_part = nullptr;
    t.count = 0;
}

nssize ns_gl_circles_count()
{
    // Counts table entries and not segments: two per segment, so 8 for each segment of a quarter
    // turn.
    return circles().count;
}
