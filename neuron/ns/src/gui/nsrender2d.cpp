#include "neuron/ns/src/gui/nsrender2d.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "foundation/pixelBuffer.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-render.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"

namespace {

using kv::Canvas;
using kv::CanvasPath;
using kv::CanvasRect;

kv::Canvas& canvasOf(const NsRenderState* s)
{
    // The callbacks run only while a view paints: the state names its canvas,
    // or the one current for the paint.
    return s->canvas ? *s->canvas : *kv::currentCGContext();
}

kv::Color colorOf24(nsuint32 packed)
{
    return kv::Color::rgb(NS_RENDER_COLOR_R(packed) / 255.0, NS_RENDER_COLOR_G(packed) / 255.0,
                          NS_RENDER_COLOR_B(packed) / 255.0);
}

// Black under a light colour, white under a dark one.
kv::Color contrastOf(const kv::Color& c)
{
    const double luma = 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue;
    return luma >= 0.5 ? kv::Color::black() : kv::Color::white();
}

void emptyRelease(nspointer) {}

// The path of the shape being drawn: one per thread, emptied for each shape
// and keeping its memory, since a paint builds a path for every shape.
CanvasPath& newPath()
{
    thread_local CanvasPath path;
    path.clear();
    return path;
}

// Looks the id up in the table, adding it when absent; the marker is what the
// lookup found (the entries carry no data, so it stays null in practice).
nspointer markerOf(const NsRenderIdTable& t, nsuint32 id)
{
    nspointer marker = t.lookup ? t.lookup(t.table, id) : nullptr;
    if (!marker && t.add)
        t.add(t.table, id, nullptr, emptyRelease);
    return marker;
}

void setFill(NsRenderState* s)
{
    Canvas& c = canvasOf(s);
    if (!s->fill_table.table) {
        c.setFillColor(kv::Color::white());
        return;
    }
    const nsuint32 packed = s->color & 0x00FFFFFFu;
    if (s->fill_set && s->fill_color == packed)
        return;
    s->fill_color = packed;
    s->fill_set = markerOf(s->fill_table, packed);
    s->last_color = packed;
    c.setFillColor(colorOf24(packed));
}

nsuint32 penKey(const NsRenderState* s)
{
    const nsint32 k = s->kind;
    nsuint32 width = nsuint32(s->line_width);
    if (s->filled && !(k >= 5 && k <= 7))
        width = 1;
    const nsuint32 color = (s->filled && s->outline && k >= 10 && k <= 15) ? 0u : (s->color & 0x00FFFFFFu);
    return (width & 0xFFu) << 24 | color;
}

// Sets the stroke colour and answers the pen's width.
nsuint32 setStroke(NsRenderState* s)
{
    Canvas& c = canvasOf(s);
    const nsuint32 key = penKey(s);
    if (!s->pen_table.table) {
        c.setStrokeColor(kv::Color::white());
        return key >> 24;
    }
    if (!(s->pen_set && s->pen_key == key)) {
        s->pen_key = key;
        s->pen_set = markerOf(s->pen_table, key);
        s->last_pen_key = key;
        c.setStrokeColor(colorOf24(key & 0x00FFFFFFu));
    }
    return key >> 24;
}

void clearFill(NsRenderState* s) { s->fill_set = nullptr; }
void clearPen(NsRenderState* s) { s->pen_set = nullptr; }

void restoreFill(NsRenderState* s)
{
    if (s->fill_set)
        canvasOf(s).setFillColor(colorOf24(s->fill_color));
    s->fill_set = nullptr;
}

void restorePen(NsRenderState* s)
{
    if (s->pen_set)
        canvasOf(s).setStrokeColor(colorOf24(s->pen_key & 0x00FFFFFFu));
    s->pen_set = nullptr;
}

void stroke(NsRenderState* s, const CanvasPath& path, nsuint32 width)
{
    if (path.isEmpty())
        return;
    Canvas& c = canvasOf(s);
    c.setLineWidth(double(width));
    c.strokePath(path);
}

// ---- Begin and end ----------------------------------------------------------------------

void beginFill(NsRenderState* s) { clearFill(s); }
void endFill(NsRenderState* s) { restoreFill(s); }
void beginPen(NsRenderState* s) { clearPen(s); }
void endPen(NsRenderState* s) { restorePen(s); }
void beginBoth(NsRenderState* s)
{
    clearFill(s);
    clearPen(s);
}
void endBoth(NsRenderState* s)
{
    restoreFill(s);
    restorePen(s);
}
void beginImages(NsRenderState* s) { s->image_buffer = nullptr; }
void endImages(NsRenderState* s)
{
    std::free(s->image_buffer);
    s->image_buffer = nullptr;
}

// ---- Mapping ---------------------------------------------------------------------------------

constexpr nsint kAxes[3][2] = {{0, 1}, {2, 1}, {0, 2}};

nsfloat axisOf(const NsVector3f& v, nsint a)
{
    return a == 0 ? v.x : a == 1 ? v.y : v.z;
}

// The corner of the view's vertical axis for that axis, else the horizontal one.
nsint cornerOf(const NsRenderState* s, nsint axis)
{
    const nsint view = s->view < 0 || s->view > 2 ? 0 : s->view;
    return s->corner[kAxes[view][1] == axis ? 1 : 0];
}

// The mappings of the header's functions, here where the callbacks inline them.
inline nsdouble mapPoint(const NsRenderState* s, nsint axis, nsfloat p)
{
    const nsfloat inv = s->voxel_info ? axisOf(s->voxel_info->one_over_size, axis) : 1.0f;
    return nsdouble(s->zoom) * (nsdouble(p) * inv + 0.5 - cornerOf(s, axis));
}

inline nsdouble mapVoxel(const NsRenderState* s, nsint axis, nsint c)
{
    return nsdouble(s->zoom) * (nsdouble(c) - cornerOf(s, axis));
}

inline nsdouble mapRadius(const NsRenderState* s, nsint axis, nsfloat r)
{
    const nsfloat inv = s->voxel_info ? axisOf(s->voxel_info->one_over_size, axis) : 1.0f;
    return nsdouble(s->zoom) * nsdouble(r) * inv;
}

template <int V>
struct View {
    static constexpr nsint U = kAxes[V][0];
    static constexpr nsint W = kAxes[V][1];

    static nsfloat at(const NsVector4f& p, nsint a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
    static nsint at(const NsPoint3s& p, nsint a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
    static nsfloat at(const NsVector3f& p, nsint a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

    static double u(const NsRenderState* s, const NsVector4f& p) { return mapPoint(s, U, at(p, U)); }
    static double v(const NsRenderState* s, const NsVector4f& p) { return mapPoint(s, W, at(p, W)); }

    // 1. Voxel boxes: the outline from the first voxel's corner to past the second voxel.
    static void voxelBox(const NsPoint3s* c1, const NsPoint3s* c2, NsRenderState* s)
    {
        const double x1 = std::trunc(mapVoxel(s, U, at(*c1, U)));
        const double y1 = std::trunc(mapVoxel(s, W, at(*c1, W)));
        const double x2 = std::trunc(mapVoxel(s, U, at(*c2, U) + 1));
        const double y2 = std::trunc(mapVoxel(s, W, at(*c2, W) + 1));
        setStroke(s);
        CanvasPath& path = newPath();
        path.addRect(CanvasRect{std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)});
        stroke(s, path, 1);
    }

    // 2. Points: a filled square of the point size around the position.
    static void point(const nsint8*, const NsVector4f* p, NsRenderState* s)
    {
        const nsint64 half = nsint64(s->point_size) / 2;
        const double x = std::trunc(u(s, *p)) - double(half), y = std::trunc(v(s, *p)) - double(half);
        setFill(s);
        canvasOf(s).fillRect(CanvasRect{x, y, double(s->point_size), double(s->point_size)});
    }

    // 3. Lines.
    static void line(const NsVector4f* p1, const NsVector4f* p2, NsRenderState* s)
    {
        const nsuint32 width = setStroke(s);
        CanvasPath& path = newPath();
        path.moveTo(std::trunc(u(s, *p1)), std::trunc(v(s, *p1)));
        path.lineTo(std::trunc(u(s, *p2)), std::trunc(v(s, *p2)));
        stroke(s, path, width);
    }

    // 4. Images: the view's image of a sample, from its position on.
    static void image(const NsPoint3s* position, const NsImage* xy, const NsImage* zy, const NsImage* xz,
                      NsRenderState* s)
    {
        const NsImage* im = V == 0 ? xy : V == 1 ? zy : xz;
        if (!im || !ns_image_pixels(im) || ns_image_width(im) == 0 || ns_image_height(im) == 0)
            return;
        const nsint pu = at(*position, U), pv = at(*position, W);
        const double x1 = mapVoxel(s, U, pu), y1 = mapVoxel(s, W, pv);
        const double x2 = mapVoxel(s, U, pu + nsint(ns_image_width(im)));
        const double y2 = mapVoxel(s, W, pv + nsint(ns_image_height(im)));
        const rectT<double> dest{{std::trunc(x1), std::trunc(y1)}, {std::trunc(x2 - x1), std::trunc(y2 - y1)}};
        const PixelColorSpace rgb{PixelColorSpace::DeviceRGB};
        kv::CurrentCanvasScope current(canvasOf(s));
        drawPixelBuffer(dest, {int(ns_image_width(im)), int(ns_image_height(im))}, 8, 32,
                        ns_image_width(im) * 4, ns_image_pixels(im), &rgb, kBitmapAlphaNoneSkipLast, 0, false,
                        nullptr);
    }

    // 5. Texts in Helvetica 12, at the unrounded position.
    static void text(const NsVector4f* p, const nschar* utf8, NsRenderState* s)
    {
        if (!utf8 || !*utf8)
            return;
        kv::AttributedString str;
        kv::TextAttributes attributes;
        attributes.font = kv::Font{"Helvetica", 12};
        str.append(utf8, attributes);
        canvasOf(s).drawAttributedString(str, CanvasRect{u(s, *p), v(s, *p), 0, 0});
    }

    // 6. Triangles, filled.
    static void triangle(const NsVector3f*, const NsVector4f* p1, const NsVector3f*, const NsVector4f* p2,
                         const NsVector3f*, const NsVector4f* p3, NsRenderState* s)
    {
        setFill(s);
        setStroke(s);
        CanvasPath& path = newPath();
        path.moveTo(std::trunc(u(s, *p1)), std::trunc(v(s, *p1)));
        path.lineTo(std::trunc(u(s, *p2)), std::trunc(v(s, *p2)));
        path.lineTo(std::trunc(u(s, *p3)), std::trunc(v(s, *p3)));
        path.closeSubpath();
        canvasOf(s).fillPath(path);
    }

    static void oval(NsRenderState* s, const NsVector4f& c, nsfloat ru, nsfloat rv)
    {
        setFill(s);
        const nsuint32 width = setStroke(s);
        const double cu = std::trunc(u(s, c)), cv = std::trunc(v(s, c));
        const double au = std::trunc(mapRadius(s, U, ru));
        const double av = std::trunc(mapRadius(s, W, rv));
        Canvas& canvas = canvasOf(s);
        canvas.setLineWidth(double(width));
        canvas.drawEllipse(CanvasRect{cu - au, cv - av, 2 * au, 2 * av}, s->filled != 0, true);
    }

    // 7. Spheres: an ellipse of the scaled radius.
    static void sphere(const NsVector4f* c, NsRenderState* s, nsfloat radius)
    {
        const nsfloat r = radius * s->radius_scale;
        oval(s, *c, r, r);
    }

    // 8. Ellipses of three radii.
    static void ellipse(const NsVector4f* c, const NsVector3f* radii, NsRenderState* s)
    {
        oval(s, *c, at(*radii, U), at(*radii, W));
    }

    // 9. Bounding boxes: eight corner ticks on a rectangle of at least 6 x 6.
    static void aabbox(const NsAABBox3d* box, NsRenderState* s)
    {
        const NsVector4f lo{nsfloat(box->origin.x), nsfloat(box->origin.y - box->height),
                            nsfloat(box->origin.z - box->length), 0};
        const NsVector4f hi{nsfloat(box->origin.x + box->width), nsfloat(box->origin.y), nsfloat(box->origin.z), 0};
        const double pu = u(s, lo), pv = v(s, lo), qu = u(s, hi), qv = v(s, hi);
        nsint x = nsint(std::trunc(pu)), y = nsint(std::trunc(pv));
        nsint W_ = nsint(std::trunc(qu - pu + 0.5)), H = nsint(std::trunc(qv - pv + 0.5));
        auto widen = [](nsint& origin, nsint& size) {
            if (size <= 5) {
                origin -= nsint(std::floor((6 - size) / 2.0));
                size = 6;
            }
        };
        widen(x, W_);
        widen(y, H);
        const nsint tx = W_ / 4 + 1, ty = H / 4 + 1;
        const nsint X = x + W_ - 1, Y = y + H - 1;
        CanvasPath& path = newPath();
        auto tick = [&](nsint ax, nsint ay, nsint dx, nsint dy) {
            path.moveTo(ax, ay);
            path.lineTo(ax + dx, ay + dy);
        };
        tick(x, y, tx, 0);
        tick(x, y, 0, ty);
        tick(X - W_ / 4, y, tx, 0);
        tick(X, y, 0, ty);
        tick(x, Y - H / 4, 0, ty);
        tick(x, Y, tx, 0);
        tick(X, Y - H / 4, 0, ty);
        tick(X - W_ / 4, Y, tx, 0);
        const nsuint32 width = setStroke(s);
        // The marks of a selection are one colour (white by default), which
        // vanishes over pixels as bright: a band of the opposite brightness
        // under them, a pixel wider on every side, shows them on any picture.
        Canvas& c = canvasOf(s);
        const kv::Color mark = c.strokeColor();
        c.saveState();
        c.setStrokeColor(contrastOf(mark));
        c.setLineCap(kv::LineCap::Square);
        stroke(s, path, width + 2);
        c.restoreState();
        c.setStrokeColor(mark);
        stroke(s, path, width);
    }

    // 10. Frusta: the quadrilateral of the two end circles' offsets across the axis.
    static void frustum(const NsVector4f* p1, const NsVector4f* p2, NsRenderState* s, nsfloat r1, nsfloat r2)
    {
        const double P1u = u(s, *p1), P1v = v(s, *p1), P2u = u(s, *p2), P2v = v(s, *p2);
        const double du = P2u - P1u, dv = P2v - P1v;
        const double len = std::hypot(du, dv);
        // The unit vector across the axis in the view plane. Ends on one spot
        // have no axis, and nothing is drawn for them.
        if (!(len > 0))
            return;
        const double nu = -dv / len, nv = du / len;
        const double R1u = mapRadius(s, U, r1 * s->radius_scale);
        const double R1v = mapRadius(s, W, r1 * s->radius_scale);
        const double R2u = mapRadius(s, U, r2 * s->radius_scale);
        const double R2v = mapRadius(s, W, r2 * s->radius_scale);
        const double o1u = nu * R1u, o1v = nv * R1v, o2u = nu * R2u, o2v = nv * R2v;
        setFill(s);
        const nsuint32 width = setStroke(s);
        CanvasPath& path = newPath();
        path.moveTo(std::trunc(P1u + o1u), std::trunc(P1v + o1v));
        path.lineTo(std::trunc(P1u - o1u), std::trunc(P1v - o1v));
        path.lineTo(std::trunc(P2u - o2u), std::trunc(P2v - o2v));
        path.lineTo(std::trunc(P2u + o2u), std::trunc(P2v + o2v));
        path.closeSubpath();
        if (s->filled)
            canvasOf(s).fillPath(path);
        else
            stroke(s, path, width);
    }

    // 11. Voxel squares: at least 3 x 3, one pixel larger on every side
    // without the outline flag.
    static void voxelSquare(const NsVector4f* least, const NsVector4f* greatest, NsRenderState* s)
    {
        const double pu = u(s, *least), pv = v(s, *least), qu = u(s, *greatest), qv = v(s, *greatest);
        double w = std::max(3.0, std::trunc(qu - pu)), h = std::max(3.0, std::trunc(qv - pv));
        double x = std::trunc(pu), y = std::trunc(pv);
        if (!s->outline) {
            x -= 1;
            y -= 1;
            w += 2;
            h += 2;
        }
        setFill(s);
        setStroke(s);
        canvasOf(s).fillRect(CanvasRect{x, y, w, h});
    }

    static void install(NsRenderState* s)
    {
        NsRenderCallbacks& c = s->callbacks;
        c.voxel_boxes.draw = voxelBox;
        c.points.draw = point;
        c.lines.draw = line;
        c.images.draw = image;
        c.texts.draw = text;
        c.triangles.draw = triangle;
        c.spheres.draw = sphere;
        c.ellipses.draw = ellipse;
        c.aaboxes.draw = aabbox;
        c.frusta.draw = frustum;
        c.voxel_squares.draw = voxelSquare;
    }
};

} // namespace

nsdouble ns_render_2d_map_point(const NsRenderState* s, nsint axis, nsfloat p) { return mapPoint(s, axis, p); }
nsdouble ns_render_2d_map_voxel(const NsRenderState* s, nsint axis, nsint c) { return mapVoxel(s, axis, c); }
nsdouble ns_render_2d_map_radius(const NsRenderState* s, nsint axis, nsfloat r) { return mapRadius(s, axis, r); }

void ns_render_2d_view_axes(nsint view, nsint* horizontal, nsint* vertical)
{
    const nsint v = view < 0 || view > 2 ? 0 : view;
    *horizontal = kAxes[v][0];
    *vertical = kAxes[v][1];
}

namespace {

nspointer workspaceLookup(nspointer table, nsuint32 id)
{
    return workspace_id_table_lookup(static_cast<const NsHashTable*>(table), id);
}

void workspaceAdd(nspointer table, nsuint32 id, nspointer data, NsFinalizeFunc release)
{
    workspace_id_table_add(static_cast<NsHashTable*>(table), id, data, 0, release);
}

} // namespace

void ns_render_2d_use_id_tables(NsRenderState* state, NsHashTable* fills, NsHashTable* pens)
{
    state->fill_table = {fills, fills ? workspaceLookup : nullptr, fills ? workspaceAdd : nullptr};
    state->pen_table = {pens, pens ? workspaceLookup : nullptr, pens ? workspaceAdd : nullptr};
}

void ns_render_2d_install(NsRenderState* state)
{
    NsRenderCallbacks& c = state->callbacks;
    c.voxel_boxes.begin = beginFill;
    c.voxel_boxes.end = endFill;
    c.points.begin = beginFill;
    c.points.end = endFill;
    c.lines.begin = beginPen;
    c.lines.end = endPen;
    c.images.begin = beginImages;
    c.images.end = endImages;
    c.texts.begin = nullptr;
    c.texts.end = nullptr;
    c.triangles.begin = beginBoth;
    c.triangles.end = endBoth;
    c.spheres.begin = beginBoth;
    c.spheres.end = endBoth;
    c.ellipses.begin = beginBoth;
    c.ellipses.end = endBoth;
    c.aaboxes.begin = beginPen;
    c.aaboxes.end = endPen;
    c.frusta.begin = beginBoth;
    c.frusta.end = endBoth;
    c.voxel_squares.begin = beginBoth;
    c.voxel_squares.end = endBoth;
}

void ns_render_2d_set_view(NsRenderState* state, nsint view)
{
    switch (view) {
    case NS_RENDER_VIEW_ZY: View<1>::install(state); break;
    case NS_RENDER_VIEW_XZ: View<2>::install(state); break;
    default: View<0>::install(state); view = NS_RENDER_VIEW_XY; break;
    }
    state->view = view;
}

NsRenderer2D::NsRenderer2D()
{
    ns_render_state_init(&state_);
    ns_render_2d_install(&state_);
    ns_render_2d_set_view(&state_, NS_RENDER_VIEW_XY);
    ns_render_state_set_default_order(&state_);
    state_.dimension = 2;
}

void NsRenderer2D::paint(kv::Canvas& canvas, NsModel* model, NsSampler* sampler, const NsVoxelInfo* voxel_info,
                         nsint view, nsint corner_h, nsint corner_v, nsfloat zoom)
{
    ns_render_2d_set_view(&state_, view);
    state_.canvas = &canvas;
    state_.model = model;
    state_.sampler = sampler;
    state_.voxel_info = voxel_info;
    state_.corner[0] = corner_h;
    state_.corner[1] = corner_v;
    state_.zoom = zoom;
    {
        kv::CanvasStateScope keep(canvas);
        ns_model_render(&state_);
    }
    state_.canvas = nullptr;
}
