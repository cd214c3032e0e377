// The spine drawings of the spine pass: surfaces, spheres of three sizes,
// schematics, voxels (points in 2-D, camera-facing squares in 3-D), the
// voxel table, voxel boxes, layer lines, attachments, axes and selection boxes.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "neuron/ns/src/model/nsmodel-render.h"
#include "neuron/ns/src/model/nsmodel-spines.h"

namespace {

// Hidden spines pass only while show_hidden is set. Every per-spine drawing here goes through this
// test by way of forEachVisibleSpine.
bool visible(const NsRenderState* s, const NsSpine* sp)
{
    return s->show_hidden || !sp->is_hidden;
}

// Visits the spines that pass visible(), in the model's own order. The iterator advances after the
// visitor returns, so a visitor must not remove the spine it is given. A model without spines
// yields no visits, yet callers still open and close their groups around the call; m itself must
// not be null.
template <class Visit>
void forEachVisibleSpine(NsModel* m, const NsRenderState* s, Visit&& visit)
{
    if (!m->spines)
        return;
    for (nsspine it = ns_model_spines_begin(m); it != ns_model_spines_end(m); it = ns_spine_next(it)) {
        NsSpine* sp = ns_spine(it);
        if (visible(s, sp))
            visit(sp);
    }
}

// Hands over each stored pointer untyped, so the visitor has to cast it to what that list holds:
// NsVoxel for voxels, NsSpineLayer for layers, NsPoint3f for an axis. The list must stay unchanged
// during the walk.
template <class Visit>
void forEachListed(const NsList& list, Visit&& visit)
{
    for (nslistiter it = ns_list_begin(&list); it != ns_list_end(&list); it = ns_list_iter_next(it))
        visit(ns_list_iter_get_object(it));
}

// Every node of the model's voxel table, bucket by bucket.
template <class Visit>
void forEachTableVoxel(NsModel* m, Visit&& visit)
{
    if (!m->spines)
        return;
    const NsVoxelTable* t = ns_model_spines_voxel_table(m);
    for (nssize b = 0; b < t->num_buckets; ++b)
        for (NsVoxel* v = t->buckets[b]; v; v = v->next)
            visit(v);
}

// The render state's voxel info takes precedence over the one kept with the spines. With neither
// present, voxels count as unit cubes, so grid indices serve directly as coordinates.
NsVector3f voxelSize(const NsModel* m, const NsRenderState* s)
{
    const NsVoxelInfo* vi = s->voxel_info ? s->voxel_info : m->spines ? m->spines->voxel_info : nullptr;
    return vi ? vi->size : NsVector3f{1, 1, 1};
}

// Scales a grid index to model space, axis by axis: index (10, 4, 2) with size (0.5, 0.5, 1) gives
// (5, 2, 2). The box drawings take this as the low corner and add one voxel size to reach the high
// one.
NsVector4f voxelPosition(const NsVoxel* v, const NsVector3f& size)
{
    return NsVector4f{v->position.x * size.x, v->position.y * size.y, v->position.z * size.z, 0.0f};
}

NsVector4f point4(const NsPoint3f& p)
{
    return NsVector4f{p.x, p.y, p.z, 0.0f};
}

const NsSpineVoxel* spineVoxel(const NsVoxel* v)
{
    return static_cast<const NsSpineVoxel*>(v->data);
}

// A voxel without attached data counts as free, just like one whose data names no owner.
bool ownedBySpine(const NsVoxel* v)
{
    const NsSpineVoxel* sv = spineVoxel(v);
    return sv && sv->owner;
}

// Voxels with the same clump id share a colour, and ids wrap around the table: with 10 colours,
// ids 3 and 23 both take entry 3.
nsuint32 clumpColor(const NsVoxel* v)
{
    const nssize n = ns_spines_num_random_colors();
    const nsuint32* colors = ns_spines_random_colors();
    const NsSpineVoxel* sv = spineVoxel(v);
    // The test on n also keeps the modulo below from dividing by zero.
    if (!n || !colors || !sv)
        return paletteColor(0);
    // The unsigned 32-bit step comes before the widening, so that a negative id is not carried
    // over as a negative index.
    return colors[nssize(std::uint32_t(sv->clump_id)) % n];
}

// ---- Spheres ------------------------------------------------------------------------------

template <class Radius>
void renderSpineSpheres(NsModel* m, NsRenderState* s, Radius&& radius)
{
    s->kind = NS_RENDER_SHAPE_SPHERE;
    // The sphere group is opened for the circle variant too, so the circle begin and end calls
    // nest inside it and must be closed in reverse order.
    ns_render_group_begin(s->callbacks.spheres, s);
    const bool wire = s->dimension == 3 && !s->filled;
    if (wire)
        ns_gl_circles_begin(s->circle_segments, nsfloat(s->line_width));
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        s->color = ns_model_render_spine_color(s, sp);
        const nsfloat r = radius(sp);
        if (wire) {
            const nsdouble c[3] = {sp->center.x, sp->center.y, sp->center.z};
            const nsuint8 col[4] = {NS_RENDER_COLOR_R(s->color), NS_RENDER_COLOR_G(s->color),
                                    NS_RENDER_COLOR_B(s->color), NS_RENDER_COLOR_A(s->color)};
            ns_gl_circle(c, col, r);
        } else {
            const NsVector4f c = point4(sp->center);
            s->callbacks.spheres.draw(&c, s, r);
        }
    });
    if (wire)
        ns_gl_circles_end();
    ns_render_group_end(s->callbacks.spheres, s);
    // The points need their own group, which opens only after the sphere group has closed, because
    // kind changes in between. The spines are therefore walked a second time and their colours
    // worked out again.
    if (s->dimension == 2) {
        s->kind = NS_RENDER_SHAPE_POINT;
        ns_render_group_begin(s->callbacks.points, s);
        const nsint8 zero[3] = {0, 0, 0};
        forEachVisibleSpine(m, s, [&](NsSpine* sp) {
            s->color = ns_model_render_spine_color(s, sp);
            const NsVector4f c = point4(sp->center);
            s->callbacks.points.draw(zero, &c, s);
        });
        ns_render_group_end(s->callbacks.points, s);
    }
}

// Fixed radii by type: thin 0.135, mushroom 0.165, and 0.15 for stubby and every other type.
nsfloat typeSphereRadius(const NsSpine* sp)
{
    return sp->type == NS_SPINE_THIN ? 0.135f : sp->type == NS_SPINE_MUSHROOM ? 0.165f : 0.15f;
}

// ---- Voxels as camera-facing squares (3-D) ---------------------------------------------------

struct VoxelSquares {
    NsVector3f dr, ur;  // h (R + U) and h (-R + U)
    GLfloat quad[4][3];

    explicit VoxelSquares(nsfloat h)
    {
        GLdouble m[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        // OpenGL stores matrices by column, so elements 0, 4, 8 and 1, 5, 9 are the first two
        // rows: the eye's right and up axes expressed in model space. They are not normalised, so
        // a scale in the matrix also scales the squares.
        const NsVector3f R{nsfloat(m[0]), nsfloat(m[4]), nsfloat(m[8])};
        const NsVector3f U{nsfloat(m[1]), nsfloat(m[5]), nsfloat(m[9])};
        // Only two half-diagonals are needed, as the other two corners are their negatives. With
        // an identity matrix and h = 0.5, dr is (0.5, 0.5, 0) and ur is (-0.5, 0.5, 0), which
        // gives a square of side 1 around the voxel position.
        dr = NsVector3f{h * (R.x + U.x), h * (R.y + U.y), h * (R.z + U.z)};
        ur = NsVector3f{h * (-R.x + U.x), h * (-R.y + U.y), h * (-R.z + U.z)};
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, quad);
    }
    ~VoxelSquares() { glDisableClientState(GL_VERTEX_ARRAY); }

    void draw(const NsVector4f& p, const nsint8* normal, nsuint32 color)
    {
        // Without a normal the call is skipped, and the square is drawn with whichever normal
        // OpenGL last received.
        if (normal)
            glNormal3b(normal[0], normal[1], normal[2]);
        // Alpha is fixed at 1, so the squares ignore any transparency held in the colour.
        glColor4f(NS_RENDER_COLOR_R(color) / 255.0f, NS_RENDER_COLOR_G(color) / 255.0f,
                  NS_RENDER_COLOR_B(color) / 255.0f, 1.0f);
        // p + h(R + U), p + h(-R + U), p + h(R - U), p - h(R + U).
        set(0, p.x + dr.x, p.y + dr.y, p.z + dr.z);
        set(1, p.x + ur.x, p.y + ur.y, p.z + ur.z);
        set(2, p.x - ur.x, p.y - ur.y, p.z - ur.z);
        set(3, p.x - dr.x, p.y - dr.y, p.z - dr.z);
        // The corners come in the order upper right, upper left, lower right, lower left, the
        // zigzag a triangle strip needs to cover the square with two triangles. Reordering the
        // set() calls would leave a gap.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

private:
    void set(int i, float x, float y, float z)
    {
        quad[i][0] = x;
        quad[i][1] = y;
        quad[i][2] = z;
    }
};

// Sized by the longest side, so thin voxels still give a full square: size (0.1, 0.1, 0.3) gives h
// = 0.15 and a square of side 0.3.
nsfloat halfLargestSide(const NsVector3f& size)
{
    return std::max({size.x, size.y, size.z}) / 2.0f;
}

const nsint8* voxelNormal(const NsVoxel* v)
{
    const NsSpineVoxel* sv = spineVoxel(v);
    return sv ? sv->normal : nullptr;
}

// Compares the voxel's grid index, not its scaled position, with the chosen slice. When the slice
// viewer is off, every voxel passes.
bool onShownSlice(const NsRenderState* s, const NsVoxel* v)
{
    return !s->xy_slice_viewer || v->position.z == s->xy_slice;
}

// ---- Voxel boxes --------------------------------------------------------------------------------

// The voxel boxes of one voxel list: the boxes in the colour, then their
// black outlines grown by a hundredth of the voxel; the filled flag ends set.
void renderVoxelBoxes(NsModel* m, NsRenderState* s, const NsList& voxels, nsuint32 color)
{
    // A cutoff layer of zero or more suppresses voxel boxes altogether;
    // ns_model_render_spine_voxel_outlines then draws a layer's box instead when the cutoff is at
    // least 1.
    if (!m->spines || m->spines->cutoff_layer >= 0)
        return;
    const NsVector3f size = voxelSize(m, s);
    auto& g = s->callbacks.voxel_squares;
    auto pass = [&](nsuint32 c, nsfloat grow) {
        s->kind = NS_RENDER_SHAPE_VOXEL_SQUARE;
        ns_render_group_begin(g, s);
        forEachListed(voxels, [&](nspointer p) {
            const NsVoxel* v = static_cast<const NsVoxel*>(p);
            const NsVector4f a = voxelPosition(v, size);
            // Growth is applied on both sides of each axis. For index 10, size 0.5 and grow 0.01
            // the outline runs from 4.995 to 5.505 around a box from 5 to 5.5, so its edges do not
            // coincide with the faces.
            const NsVector4f lo{a.x - grow * size.x, a.y - grow * size.y, a.z - grow * size.z, 0.0f};
            const NsVector4f hi{a.x + size.x + grow * size.x, a.y + size.y + grow * size.y,
                                a.z + size.z + grow * size.z, 0.0f};
            s->color = c;
            g.draw(&lo, &hi, s);
        });
        ns_render_group_end(g, s);
    };
    pass(color, 0.0f);
    // Cleared between the passes, so the callbacks receive the second one as unfilled.
    s->filled = 0;
    pass(paletteColor(0), 0.01f);
    s->filled = 1;
}

// The layer colours, in the order red, orange, yellow, green, blue, indigo,
// violet, white, dark grey.
const nsuint32* layerColors()
{
    // Filled once, on the first call, and static, so the returned pointer stays valid for callers.
    static const nsuint32 kColors[9] = {paletteColor(2), paletteColor(6), paletteColor(7),
                                        paletteColor(3), paletteColor(4), paletteColor(8),
                                        paletteColor(9), paletteColor(1), paletteColor(5)};
    return kColors;
}

// The colour of a voxel of no spine in the layer drawings; false to skip it.
bool freeVoxelColor(const NsRenderState* s, const NsVoxel* v, nsuint32 maximum, nsuint32* color)
{
    *color = paletteColor(0);
    // With the first extra layer off, every free voxel is drawn in black. With it on, maxima take
    // the caller's colour, and the rest stay black but appear only if the second extra layer is on
    // too.
    if (s->spine_extra_layer_1) {
        if (v->flags & NS_SPINE_VOXEL_MAXIMUM) {
            *color = maximum;
            return true;
        }
        return s->spine_extra_layer_2 != 0;
    }
    return true;
}

} // namespace

// The sign is ignored and the upper bounds are inclusive: -45 gives 1, 90 gives 2 and 120 gives 0.
// NaN fails both comparisons and also gives 0.
nsint ns_spine_angle_class(nsdouble angle)
{
    const nsdouble a = std::fabs(angle);
    return a <= 45.0 ? 1 : a <= 90.0 ? 2 : 0;
}

// Rebuilds each spine's surface from a star-shaped description: every vertex lies at its own
// radius along its own direction from mesh_center. Nothing is drawn, and no group opened, outside
// 3-D.
void ns_model_render_spine_surfaces(NsModel* m, NsRenderState* s)
{
    if (s->dimension != 3)
        return;
    auto& g = s->callbacks.triangles;
    s->kind = NS_RENDER_SHAPE_TRIANGLE;
    ns_render_group_begin(g, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        // A spine without a complete surface is skipped. Normals are not among the required
        // arrays, since the directions can stand in for them.
        if (!sp->surface_radii || !sp->surface_attached || !sp->surface_triangles || !sp->surface_directions ||
            sp->surface_triangle_count == 0)
            return;
        const nsuint32 own = ns_model_render_spine_color(s, sp);
        // A z scale of zero means unscaled here and avoids a division by zero below. With a scale
        // of 2, radius 1 and d.z = 0.5, the vertex lies 0.25 above the centre in z.
        const nsfloat zs = sp->z_scale != 0.0f ? sp->z_scale : 1.0f;
        const nssize n = sp->surface_direction_count;
        for (nssize t = 0; t < sp->surface_triangle_count; ++t) {
            NsVector4f p[3];
            NsVector3f nv[3];
            int attached = 0;
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                const nsuint16 i = sp->surface_triangles[t * 3 + k];
                // One index out of range drops the whole triangle, before any per-vertex array is
                // read with it.
                if (i >= n) {
                    ok = false;
                    break;
                }
                const NsVector4f& d = sp->surface_directions[i];
                const nsfloat r = sp->surface_radii[i];
                p[k] = NsVector4f{sp->mesh_center.x + r * d.x, sp->mesh_center.y + r * d.y,
                                  sp->mesh_center.z + r * (d.z / zs), 0.0f};
                nv[k] = sp->surface_normals ? sp->surface_normals[i] : NsVector3f{d.x, d.y, d.z};
                attached += sp->surface_attached[i] ? 1 : 0;
            }
            if (!ok)
                continue;
            // Colour depends on how many corners are attached: all three give black, one or two
            // give dark grey as a rim, none gives the spine's own colour.
            s->color = attached == 3 ? paletteColor(0) : attached > 0 ? paletteColor(5) : own;
            g.draw(&nv[0], &p[0], &nv[1], &p[1], &nv[2], &p[2], s);
        }
    });
    ns_render_group_end(g, s);
}

void ns_model_render_spine_volume_spheres(NsModel* m, NsRenderState* s)
{
    renderSpineSpheres(m, s, [](const NsSpine* sp) {
        // Radius of the sphere with the same volume, from V = 4/3 pi r^3. A volume of 0.5236 gives
        // the cube root of 0.125, so r = 0.5.
        return nsfloat(std::cbrt(0.75 * sp->rayburst_volume / M_PI));
    });
}

void ns_model_render_spine_type_spheres(NsModel* m, NsRenderState* s)
{
    renderSpineSpheres(m, s, typeSphereRadius);
}

void ns_model_render_spine_head_spheres(NsModel* m, NsRenderState* s)
{
    renderSpineSpheres(m, s, [](const NsSpine* sp) { return nsfloat(sp->head_diameter / 2.0); });
}

// Draws each spine as a head sphere near max_dts_point and, for the three known types, a neck of
// constant radius to the surface point. Other types get only a sphere of radius 0.15. Groups are
// opened per spine because kind alternates between frustum and sphere.
void ns_model_render_spine_schematics(NsModel* m, NsRenderState* s)
{
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        s->color = ns_model_render_spine_color(s, sp);
        nsfloat head = 0.15f, neck = 0.0f;
        switch (sp->type) {
        case NS_SPINE_STUBBY: head = 0.1875f; neck = 0.1875f; break;
        case NS_SPINE_THIN: head = 0.1275f; neck = 0.0375f; break;
        case NS_SPINE_MUSHROOM: head = 0.2475f; neck = 0.075f; break;
        default: break;
        }
        const NsVector3f& d = sp->direction;
        const NsPoint3f& tip = sp->max_dts_point;
        // The range test relies on the stubby, thin and mushroom values being consecutive.
        if (sp->type >= NS_SPINE_STUBBY && sp->type <= NS_SPINE_MUSHROOM) {
            // The neck's start, measured from the tip along direction. Given a unit direction, the
            // head sphere ends at 1.9 head, so starting at 2 head keeps an unfilled neck clear of
            // it: for a thin spine 0.255 against 0.242. When filled, the neck may start at the
            // tip, inside the head. A stubby neck is as wide as its head and starts at 0.1875,
            // close to the sphere's centre.
            nsfloat k = sp->type == NS_SPINE_STUBBY ? head : 2 * head;
            if (s->filled && sp->type != NS_SPINE_STUBBY)
                k = 0.0f;
            const NsVector4f start{tip.x + k * d.x, tip.y + k * d.y, tip.z + k * d.z, 0.0f};
            const NsVector4f end = point4(sp->surface_point);
            s->kind = NS_RENDER_SHAPE_FRUSTUM;
            ns_render_group_begin(s->callbacks.frusta, s);
            s->callbacks.frusta.draw(&start, &end, s, neck, neck);
            ns_render_group_end(s->callbacks.frusta, s);
        }
        s->kind = NS_RENDER_SHAPE_SPHERE;
        const nsfloat off = 0.9f * head;
        const NsVector4f c{tip.x + off * d.x, tip.y + off * d.y, tip.z + off * d.z, 0.0f};
        // Stubby heads are drawn without an outline. The saved value is put back after the sphere
        // so that the next spine and later drawings still see the caller's setting.
        const nsint32 outline = s->outline;
        if (sp->type == NS_SPINE_STUBBY)
            s->outline = 0;
        ns_render_group_begin(s->callbacks.spheres, s);
        s->callbacks.spheres.draw(&c, s, head);
        ns_render_group_end(s->callbacks.spheres, s);
        s->outline = outline;
    });
}

void ns_model_render_spine_voxels(NsModel* m, NsRenderState* s)
{
    const NsVector3f size = voxelSize(m, s);
    if (s->dimension == 2) {
        s->kind = NS_RENDER_SHAPE_POINT;
        ns_render_group_begin(s->callbacks.points, s);
        forEachVisibleSpine(m, s, [&](NsSpine* sp) {
            s->color = ns_model_render_spine_color(s, sp);
            forEachListed(sp->voxels, [&](nspointer p) {
                const NsVoxel* v = static_cast<const NsVoxel*>(p);
                const NsVector4f at = voxelPosition(v, size);
                s->callbacks.points.draw(voxelNormal(v), &at, s);
            });
        });
        ns_render_group_end(s->callbacks.points, s);
        return;
    }
    // Created after the 2-D return, so the array state is touched only in 3-D; its destructor
    // disables the array when the function ends.
    VoxelSquares squares(halfLargestSide(size));
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        const nsuint32 color = ns_model_render_spine_color(s, sp);
        forEachListed(sp->voxels, [&](nspointer p) {
            const NsVoxel* v = static_cast<const NsVoxel*>(p);
            squares.draw(voxelPosition(v, size), voxelNormal(v), color);
        });
    });
}

// Unlike the per-spine drawing, this covers owned and free voxels alike, ignores hidden spines and
// colours by clump.
void ns_model_render_voxel_table(NsModel* m, NsRenderState* s)
{
    if (s->dimension == 2) {
        ns_model_render_voxel_table_points(m, s);
        return;
    }
    const NsVector3f size = voxelSize(m, s);
    VoxelSquares squares(halfLargestSide(size));
    forEachTableVoxel(m, [&](const NsVoxel* v) {
        if (onShownSlice(s, v))
            squares.draw(voxelPosition(v, size), voxelNormal(v), clumpColor(v));
    });
}

void ns_model_render_voxel_table_points(NsModel* m, NsRenderState* s)
{
    const NsVector3f size = voxelSize(m, s);
    s->kind = NS_RENDER_SHAPE_POINT;
    ns_render_group_begin(s->callbacks.points, s);
    forEachTableVoxel(m, [&](const NsVoxel* v) {
        if (!onShownSlice(s, v))
            return;
        s->color = clumpColor(v);
        const NsVector4f at = voxelPosition(v, size);
        s->callbacks.points.draw(voxelNormal(v), &at, s);
    });
    ns_render_group_end(s->callbacks.points, s);
}

void ns_model_render_spine_voxel_boxes(NsModel* m, NsRenderState* s)
{
    forEachVisibleSpine(m, s,
                        [&](NsSpine* sp) { renderVoxelBoxes(m, s, sp->voxels, ns_model_render_spine_color(s, sp)); });
}

// The voxel outlines and the layer box exclude each other: the first need a negative cutoff, the
// second a cutoff of at least 1. A cutoff of 0 draws neither.
void ns_model_render_spine_voxel_outlines(NsModel* m, NsRenderState* s)
{
    forEachVisibleSpine(m, s, [&](NsSpine* sp) { renderVoxelBoxes(m, s, sp->voxels, paletteColor(0)); });
    const nsint cutoff = m->spines ? m->spines->cutoff_layer : -1;
    if (cutoff < 1)
        return;
    s->kind = NS_RENDER_SHAPE_AABBOX;
    s->color = paletteColor(1);
    ns_render_group_begin(s->callbacks.aaboxes, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        for (nslistiter it = ns_list_begin(&sp->layers); it != ns_list_end(&sp->layers); it = ns_list_iter_next(it)) {
            const NsSpineLayer* layer = static_cast<const NsSpineLayer*>(ns_list_iter_get_object(it));
            // The cutoff counts from one above the layer index, so a cutoff of 3 selects the layer
            // with index 2. The first match ends the search for that spine.
            if (layer->index + 1 == cutoff) {
                s->callbacks.aaboxes.draw(&layer->box, s);
                break;
            }
        }
    });
    ns_render_group_end(s->callbacks.aaboxes, s);
}

void ns_model_render_layer_lines(NsModel* m, NsRenderState* s)
{
    if (!m->spines)
        return;
    const nsuint32* colors = layerColors();
    const nsint wanted = m->spines->render_layer;
    s->kind = NS_RENDER_SHAPE_LINE;
    ns_render_group_begin(s->callbacks.lines, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        forEachListed(sp->layers, [&](nspointer p) {
            const NsSpineLayer* layer = static_cast<const NsSpineLayer*>(p);
            // A render_layer of -1 shows all layers; any other value shows only the layer with
            // that index.
            if (wanted != -1 && layer->index != wanted)
                return;
            // Only the seven rainbow entries take part in the cycle: index 6 is violet and index 7
            // is red again.
            s->color = colors[nssize(std::uint32_t(layer->index)) % 7];
            const NsVector4f a = point4(layer->line_start), b = point4(layer->line_end);
            s->callbacks.lines.draw(&a, &b, s);
        });
    });
    ns_render_group_end(s->callbacks.lines, s);

    const NsVector3f size = voxelSize(m, s);
    s->kind = NS_RENDER_SHAPE_POINT;
    ns_render_group_begin(s->callbacks.points, s);
    forEachTableVoxel(m, [&](const NsVoxel* v) {
        nsuint32 color;
        // The owner test comes first; color is read only after freeVoxelColor has filled it in.
        if (ownedBySpine(v) || !freeVoxelColor(s, v, paletteColor(1), &color))
            return;
        s->color = color;
        const NsVector4f at = voxelPosition(v, size);
        s->callbacks.points.draw(voxelNormal(v), &at, s);
    });
    ns_render_group_end(s->callbacks.points, s);
}

// Boxes for the same free voxels that the layer lines show as points, with maxima in red instead
// of white. The cutoff layer has no influence here, and no outline pass follows.
void ns_model_render_free_voxel_boxes(NsModel* m, NsRenderState* s)
{
    const NsVector3f size = voxelSize(m, s);
    auto& g = s->callbacks.voxel_squares;
    s->kind = NS_RENDER_SHAPE_VOXEL_SQUARE;
    ns_render_group_begin(g, s);
    forEachTableVoxel(m, [&](const NsVoxel* v) {
        nsuint32 color;
        if (ownedBySpine(v) || !freeVoxelColor(s, v, paletteColor(2), &color))
            return;
        s->color = color;
        const NsVector4f lo = voxelPosition(v, size);
        const NsVector4f hi{lo.x + size.x, lo.y + size.y, lo.z + size.z, 0.0f};
        g.draw(&lo, &hi, s);
    });
    ns_render_group_end(g, s);
}

void ns_model_render_spine_attachments(NsModel* m, NsRenderState* s)
{
    s->color = paletteColor(3);
    s->kind = NS_RENDER_SHAPE_LINE;
    ns_render_group_begin(s->callbacks.lines, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        // The line starts at the last axis point, or at the spine's centre when no axis has been
        // stored.
        const NsPoint3f* from = ns_list_is_empty(&sp->axis)
                                    ? &sp->center
                                    : static_cast<const NsPoint3f*>(ns_list_iter_get_object(ns_list_rev_begin(&sp->axis)));
        const NsVector4f a = point4(*from), b = point4(sp->attach);
        s->callbacks.lines.draw(&a, &b, s);
    });
    ns_render_group_end(s->callbacks.lines, s);
}

void ns_model_render_spine_axes(NsModel* m, NsRenderState* s)
{
    s->kind = NS_RENDER_SHAPE_LINE;
    s->color = paletteColor(1);
    ns_render_group_begin(s->callbacks.lines, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        // Declared per spine, so no segment joins one spine's axis to the next. An axis of n
        // points gives n - 1 segments, and a single point gives none.
        const NsPoint3f* previous = nullptr;
        forEachListed(sp->axis, [&](nspointer p) {
            const NsPoint3f* q = static_cast<const NsPoint3f*>(p);
            if (previous) {
                const NsVector4f a = point4(*previous), b = point4(*q);
                s->callbacks.lines.draw(&a, &b, s);
            }
            previous = q;
        });
    });
    ns_render_group_end(s->callbacks.lines, s);
}

void ns_model_render_selected_spine_boxes(NsModel* m, NsRenderState* s)
{
    s->color = paletteColor(1);
    s->kind = NS_RENDER_SHAPE_AABBOX;
    ns_render_group_begin(s->callbacks.aaboxes, s);
    forEachVisibleSpine(m, s, [&](NsSpine* sp) {
        if (!sp->is_selected)
            return;
        const double h = 0.3f;
        NsAABBox3d box;
        // The corner passed has the low x but the high y and z, with all sides 0.6: a centre of
        // (1, 2, 3) passes (0.7, 2.3, 3.3). The size is fixed and does not follow the spine's
        // extent.
        ns_aabbox3d(&box, sp->center.x - h, sp->center.y + h, sp->center.z + h, 2 * h, 2 * h, 2 * h);
        s->callbacks.aaboxes.draw(&box, s);
    });
    ns_render_group_end(s->callbacks.aaboxes, s);
}
