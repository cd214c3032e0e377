// Painting the display: the visible part of the view image tile by tile, a
// shade outside the applied region, the model and spines through the 2-D
// renderer, and the overlays of the tools and view options (Sholl circles,
// slice marker, seed marks, ROI frame, gesture line, rubber band, move and
// rotate indicators, labels, axes), with the zoom and slice status texts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/nsrender2d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nsimagetiles.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "platform/canvas.h"

namespace {

using kv::Canvas;
using kv::CanvasPath;
using kv::CanvasRect;
using kv::Color;

nsint16 axisOf(const NsPoint3s& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

nsfloat axisOf(const NsPoint3f& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// Multiplying a model coordinate by this gives image pixels: with a voxel size of 0.5 the factor
// is 2, so coordinate 10 lies at pixel 20.
nsfloat reciprocal(const NsVoxelInfo* vi, nsint axis)
{
    return axis == 0 ? vi->one_over_size.x : axis == 1 ? vi->one_over_size.y : vi->one_over_size.z;
}

// Accepts the two corners in any order, so callers need not sort them. Corners (10, 5) and (4, 9)
// give origin (4, 5), width 6 and height 4.
CanvasRect normalised(double x1, double y1, double x2, double y2)
{
    return CanvasRect{std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

// An 8-bit buffer drawn upright into the client rectangle (the view's y runs
// down): grey, or through the 256 colours of the image's colour table.
void drawGrey(Canvas& canvas, const CanvasRect& r, const nsuint8* pixels, int w, int h, std::ptrdiff_t rowBytes,
              const std::vector<std::uint32_t>& colours)
{
    kv::CanvasStateScope keep(canvas);
    // The translation and the negative scale together mirror y about the middle of the rectangle:
    // y becomes 2 * r.y + height - y. With r.y 100 and height 50, 100 goes to 150 and 150 to 100,
    // so the rectangle stays in place and only its content turns over. The state scope undoes this
    // for later drawing.
    canvas.translate(0, 2 * r.y + r.height);
    canvas.scale(1, -1);
    // Keeps magnified pixels as sharp squares instead of blending neighbours.
    canvas.setInterpolation(kv::Interpolation::None);
    kv::CanvasImage image;
    image.data = pixels;
    image.width = w;
    image.height = h;
    image.bytesPerRow = rowBytes;
    image.format = kv::PixelFormat::Grey8;
    // Only a table of exactly 256 entries is used, one for each 8-bit value; any other size, empty
    // included, falls back to grey. The image borrows the table, so the vector must live until the
    // drawing call.
    if (colours.size() == 256) {
        image.format = kv::PixelFormat::Indexed8;
        image.colorTable = colours.data();
        image.colorCount = 256;
    }
    canvas.drawImage(r, image);
}

// What drawTile needs, passed through the untyped user pointer of the tile walk. It lives on
// drawImage's stack and borrows the canvas and view. The integer range serves 16-bit pixels and
// the float range serves float pixels.
struct TileJob {
    Canvas* canvas;
    const DisplayView* view;
    nsint64 disp_min, disp_max;
    nsfloat float_min, float_max;
    std::vector<std::uint32_t> colours;  // the image's colour table, or none for grey
};

// Called for each tile of the walk in drawImage. Pixels of up to 8 bits are drawn straight from
// the image buffer; 16-bit and float pixels are first reduced to 8 bits in a temporary buffer.
void drawTile(const NsImage* image, NsImageTile* tile, nspointer user_data)
{
    auto* job = static_cast<TileJob*>(user_data);
    const nsint64 x = nsint64(tile->x), y = nsint64(tile->y);
    const nssize w = ns_image_width(&tile->image), h = ns_image_height(&tile->image);
    if (w == 0 || h == 0)
        return;
    const DisplayView& v = *job->view;
    nsint64 x1, y1, x2, y2;
    display_view_image_to_client(&v, x, y, &x1, &y1);
    // Maps the position just past the last pixel, not the last pixel itself, so that neighbouring
    // tiles share an edge and leave no gap. A tile at 0 with width 256 ends at 256, where the next
    // begins.
    display_view_image_to_client(&v, x + nsint64(w), y + nsint64(h), &x2, &y2);
    const CanvasRect r = normalised(double(x1), double(y1), double(x2), double(y2));
    const NsPixelType type = ns_image_pixel_type(image);
    const nssize bits = ns_pixel_bits(type);
    // The row size comes from the whole image, not the tile, because the tile's rows are read
    // inside the image's own buffer and lie one full image row apart.
    const nssize rowBytes = ns_pixel_buffer_row_size(type, ns_image_width(image), ns_image_row_align(image));
    const auto* base = static_cast<const nsuint8*>(ns_image_pixels(image));
    if (!base)
        return;
    if (bits <= 8) {
        // With 1024 bytes to a row, the tile at x 256, y 2 starts at byte 2 * 1024 + 256 = 2304.
        // Eight-bit values go out as they are; the display range is not applied.
        drawGrey(*job->canvas, r, base + nssize(y) * rowBytes + nssize(x), int(w), int(h), std::ptrdiff_t(rowBytes),
                 job->colours);
        return;
    }
    // A tile whose 8-bit buffer cannot be had is skipped.
    std::unique_ptr<nsuint8[]> grey(new (std::nothrow) nsuint8[w * h]);
    if (!grey)
        return;
    // Float pixels are told apart by type before the bit count is looked at. The column offset is
    // scaled by the pixel size, 4 bytes for float and 2 for 16-bit. Other wide formats are not
    // drawn.
    if (type == NS_PIXEL_LUM_F32)
        display_tile_f32_to_u8(base + nssize(y) * rowBytes + 4 * nssize(x), rowBytes, w, h, job->float_min,
                               job->float_max, grey.get());
    else if (bits == 16)
        display_tile_u16_to_u8(base + nssize(y) * rowBytes + 2 * nssize(x), rowBytes, w, h, job->disp_min,
                               job->disp_max, grey.get());
    else
        return;
    // The reduced buffer is packed without padding, so its row size is the tile width, not the
    // image's row size.
    drawGrey(*job->canvas, r, grey.get(), int(w), int(h), std::ptrdiff_t(w), job->colours);
}

void drawImage(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    _WorkspaceResource* ws = r->workspace;
    // The traced image's colour table for its channel, as its own window shows it.
    std::vector<std::uint32_t> colours;
    if (ws->host_image)
        colours = ws->host_image->displayColours(ws->host_channel);
    // Held until the last tile is drawn, because the tiles read the image's pixels directly and
    // the buffer must not change beneath them.
    std::lock_guard<std::mutex> hold(workspace_image_lock(ws));
    // The single slice replaces the view's usual image only in the XY view and only in slice mode.
    // The other two views keep their own image in slice mode and show the slice as a marker.
    const NsImage* image = r->view == DISPLAY_VIEW_XY && app_slice_view() ? workspace_slice(ws)
                                                                          : workspace_display_image(ws, r->view);
    if (!image || !ns_image_pixels(image))
        return;
    DisplayViewRects rects;
    display_view_get_rects(&v, &rects);
    const nsint64 tile = display_tile_size(nsint64(ns_image_width(image)), nsint64(ns_image_height(image)), v.zoom);
    TileJob job{&canvas, &v, 0, 0, 0, 0, std::move(colours)};
    // Without a window control the range stays at 0 to 0, the values set when the job was built.
    if (NeuronTracerWindowControl* c = gui_window_control(r->window)) {
        job.disp_min = c->dispMin();
        job.disp_max = c->dispMax();
    }
    if (ns_image_pixel_type(image) == NS_PIXEL_LUM_F32)
        display_float_range(image, &job.float_min, &job.float_max);
    NsImageTile t{};
    // Limits the walk to the part of the image seen through the client area, so a large image
    // costs only its visible tiles.
    ns_image_for_each_tile(&t, image, nsint(tile), nsint(tile), nsint(rects.client_in_image.left),
                           nsint(rects.client_in_image.top), nsint(rects.client_in_image.right),
                           nsint(rects.client_in_image.bottom), drawTile, &job);
}

// Paints four solid bars that do not overlap: left and right over the full image height, top and
// bottom only between them. For an image of 100 by 80 and a region from (20, 10) to (60, 50), the
// top bar covers x 20 to 60 and y 0 to 10. A region equal to the image leaves nothing to shade.
void shadeOutside(Canvas& canvas, const DisplayRect& image, const DisplayRect& region)
{
    kv::CanvasStateScope keep(canvas);
    canvas.setFillColor(Color::black());
    canvas.fillRect(normalised(double(image.left), double(image.top), double(region.left), double(image.bottom)));
    canvas.fillRect(normalised(double(region.right), double(image.top), double(image.right), double(image.bottom)));
    canvas.fillRect(normalised(double(region.left), double(image.top), double(region.right), double(region.top)));
    canvas.fillRect(normalised(double(region.left), double(region.bottom), double(region.right), double(image.bottom)));
}

// One renderer, built on first use and shared by every display. Its state survives between paints,
// so renderModel must set it again each time.
NsRenderer2D& renderer()
{
    static NsRenderer2D r;
    return r;
}

void renderModel(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    _WorkspaceResource* ws = r->workspace;
    DisplayViewRects rects;
    display_view_get_rects(&v, &rects);
    // The visible part of the image is kept in the record as left, top, right and bottom, in image
    // pixels.
    r->visible_region[0] = nsint32(rects.client_in_image.left);
    r->visible_region[1] = nsint32(rects.client_in_image.top);
    r->visible_region[2] = nsint32(rects.client_in_image.right);
    r->visible_region[3] = nsint32(rects.client_in_image.bottom);
    NsRenderer2D& renderer2d = renderer();
    NsRenderState& s = renderer2d.state();
    // Fills the modes, colours and slice from the options and workspace. The line width and point
    // size are not part of that setup, so they are set just below.
    display_render_state_setup(&s, ws);
    s.wait_for_lock = 1;
    // A width below 1 is raised to 1, and points are twice as wide as lines: 3 gives points of 6,
    // and 0 gives a line of 1 with points of 2.
    s.line_width = nsuint64(std::max(r->line_width, 1));
    s.point_size = 2 * s.line_width;
    // Shapes take their fill and pen colours from the workspace's id tables (white without them).
    ns_render_2d_use_id_tables(&s, workspace_id_table_a(ws), workspace_id_table_b(ws));
    renderer2d.paint(canvas, workspace_displayed_model(ws), workspace_sampler(ws), workspace_voxel_info(ws), r->view,
                     nsint(v.corner_x), nsint(v.corner_y), v.zoom);
}

// White lines on a dark outline, so that they show over bright pixels as over dark ones.
void strokeWhite(Canvas& canvas, const CanvasPath& path, bool dashed, double dash = 1)
{
    kv::CanvasStateScope keep(canvas);
    canvas.setStrokeColor(Color::black());
    // The black pass is three wide and the white pass one, which leaves a dark edge of one unit on
    // each side.
    canvas.setLineWidth(3);
    canvas.strokePath(path);
    canvas.setStrokeColor(Color::white());
    canvas.setLineWidth(1);
    // The dash is set only after the black pass, so the outline stays solid and the gaps between
    // white dashes show black.
    if (dashed)
        canvas.setLineDash(0, {dash, dash});
    canvas.strokePath(path);
}

// The small overlay pictures, drawn in white with exclusion so that they stay
// visible over bright and dark pixels.
void overlay(Canvas& canvas, const CanvasPath& fill, const CanvasPath& stroke)
{
    kv::CanvasStateScope keep(canvas);
    // Exclusion with white inverts what lies beneath: a brightness of 0.2 becomes 0.8. The state
    // scope keeps the mode from reaching later drawing.
    canvas.setBlendMode(kv::BlendMode::Exclusion);
    canvas.setFillColor(Color::white());
    canvas.setStrokeColor(Color::white());
    canvas.setLineWidth(1);
    // Either path may be empty: the arrows pass only a fill, the corner marks and target only a
    // stroke.
    if (!fill.isEmpty())
        canvas.fillPath(fill);
    if (!stroke.isEmpty())
        canvas.strokePath(stroke);
}

// The tip lies at (x + 15, y + 7), so a caller pointing at a row passes that row less 7.
void rightArrow(Canvas& canvas, double x, double y)
{
    CanvasPath p;
    p.moveTo(x, y + 4), p.lineTo(x + 8, y + 4), p.lineTo(x + 8, y), p.lineTo(x + 15, y + 7), p.lineTo(x + 8, y + 14),
        p.lineTo(x + 8, y + 10), p.lineTo(x, y + 10), p.closeSubpath();
    overlay(canvas, p, {});
}

// The tip lies at (x + 7, y + 15), so a caller pointing at a column passes that column less 7.
void downArrow(Canvas& canvas, double x, double y)
{
    CanvasPath p;
    p.moveTo(x + 4, y), p.lineTo(x + 4, y + 8), p.lineTo(x, y + 8), p.lineTo(x + 7, y + 15), p.lineTo(x + 14, y + 8),
        p.lineTo(x + 10, y + 8), p.lineTo(x + 10, y), p.closeSubpath();
    overlay(canvas, p, {});
}

void cornerMark(Canvas& canvas, double x, double y)
{
    CanvasPath p;
    p.addRect(CanvasRect{x, y, 7, 7});
    overlay(canvas, {}, p);
}

// A circle of radius 5 with a cross through it, both centred on (x + 7, y + 7); callers subtract 7
// from the point to be marked.
void target(Canvas& canvas, double x, double y)
{
    CanvasPath p;
    p.addEllipse(CanvasRect{x + 2, y + 2, 10, 10});
    p.moveTo(x + 7, y), p.lineTo(x + 7, y + 14);
    p.moveTo(x, y + 7), p.lineTo(x + 14, y + 7);
    overlay(canvas, {}, p);
}

void axesPicture(Canvas& canvas, double x, double y)
{
    CanvasPath p;
    p.moveTo(x, y), p.lineTo(x + 30, y), p.moveTo(x, y), p.lineTo(x, y + 24);
    CanvasPath heads;
    // The filled heads start before the shafts end, at x + 28 against x + 30 and y + 22 against y
    // + 24, so no gap shows between them.
    heads.moveTo(x + 34, y), heads.lineTo(x + 28, y - 3), heads.lineTo(x + 28, y + 3), heads.closeSubpath();
    heads.moveTo(x, y + 28), heads.lineTo(x - 3, y + 22), heads.lineTo(x + 3, y + 22), heads.closeSubpath();
    overlay(canvas, heads, p);
}

// Projects the region being edited, which may differ from the applied region that the shade and
// the slice marker use.
DisplayRect roiRect(tagDisplayWindow* r, const DisplayView& v, bool inclusive)
{
    const NsCubei* roi = workspace_roi(r->workspace);
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    return display_roi_client_rect(&v, r->view, corners, inclusive ? NS_TRUE : NS_FALSE);
}

void drawSeed(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    const NsPoint3s seed = workspace_seed(r->workspace);
    nsint h, w;
    // Gives the volume axes that run across and down in this view. The same pair picks the
    // coordinates and voxel sizes in the other overlays.
    display_view_axes(r->view, &h, &w, nullptr);
    nsint64 cx, cy;
    display_view_image_to_client(&v, axisOf(seed, h), axisOf(seed, w), &cx, &cy);
    // Moves from the corner of the magnified seed pixel to its middle: at zoom 8 the shift is 4.
    // At zoom 1 or below the division gives 0.
    const nsint64 half = nsint64(v.zoom) / 2;
    const double sx = double(cx + half), sy = double(cy + half);
    // The arrows sit at the left and top edges of the client area, moved back by 7 so that their
    // tips line up with the seed's row and column.
    rightArrow(canvas, 0, sy - 7);
    downArrow(canvas, sx - 7, 0);
    const DisplayRect roi = roiRect(r, v, true);
    CanvasPath p;
    // The cross lines run from edge to edge of the region, not of the window.
    p.moveTo(double(roi.left), sy), p.lineTo(double(roi.right), sy);
    p.moveTo(sx, double(roi.top)), p.lineTo(sx, double(roi.bottom));
    strokeWhite(canvas, p, true);
}

void drawRoi(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    const DisplayRect roi = display_roi_widen_rect(&v, roiRect(r, v, true));
    CanvasPath p;
    p.addRect(normalised(double(roi.left), double(roi.top), double(roi.right), double(roi.bottom)));
    strokeWhite(canvas, p, true);
    // The marks are 7 wide, so moving them back by 3 puts the middle of each on its corner.
    cornerMark(canvas, double(roi.left - 3), double(roi.top - 3));
    cornerMark(canvas, double(roi.right - 3), double(roi.top - 3));
    cornerMark(canvas, double(roi.right - 3), double(roi.bottom - 3));
    cornerMark(canvas, double(roi.left - 3), double(roi.bottom - 3));
    // Both edge pixels count, hence the added one: left 10 and right 29 give a width of 20. The
    // target then starts at 10 + 10 - 7 = 13, which puts its middle at 20.
    const double width = double(roi.right - roi.left + 1), height = double(roi.bottom - roi.top + 1);
    target(canvas, double(roi.left) + width / 2 - 7, double(roi.top) + height / 2 - 7);
}

void drawTracer(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    auto client = [&](const NsVector4f& p, nsint axis, nsint64 corner) {
        const nsfloat c = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        // Converts to image pixels, takes the pixel's middle, subtracts the scroll corner and
        // applies the zoom. Coordinate 10 with factor 2, corner 5 and zoom 4 gives (20 + 0.5 - 5)
        // * 4 = 62. The cast drops any fraction.
        return double(nsint64((c * reciprocal(vi, axis) + 0.5f - nsfloat(corner)) * v.zoom));
    };
    kv::CanvasStateScope keep(canvas);
    canvas.setStrokeColor(Color::rgb(0, 0, 1));
    canvas.setLineWidth(double(std::max(r->line_width, 1)));
    CanvasPath p;
    p.moveTo(client(r->p1_um, h, v.corner_x), client(r->p1_um, w, v.corner_y));
    p.lineTo(client(r->p2_um, h, v.corner_x), client(r->p2_um, w, v.corner_y));
    canvas.strokePath(p);
}

void drawIndicator(tagDisplayWindow* r, Canvas& canvas)
{
    const double cx = r->indicator_center[0], cy = r->indicator_center[1], rad = r->indicator_radius;
    CanvasPath p;
    // Rotating shows a circle and moving shows a square, both reaching one radius from the centre.
    if (r->rotating)
        p.addEllipse(CanvasRect{cx - rad, cy - rad, 2 * rad, 2 * rad});
    else {
        p.moveTo(cx - rad, cy - rad);
        p.lineTo(cx + rad, cy - rad), p.lineTo(cx + rad, cy + rad), p.lineTo(cx - rad, cy + rad);
        p.lineTo(cx - rad, cy - rad);
    }
    // The arms of the centre cross are an eighth of the radius: a radius of 40 gives arms of 5.
    const double s = double(r->indicator_radius / 8);
    p.moveTo(cx - s, cy), p.lineTo(cx + s, cy);
    p.moveTo(cx, cy - s), p.lineTo(cx, cy + s);
    kv::CanvasStateScope keep(canvas);
    canvas.setStrokeColor(r->rotating ? Color::rgb(256.0 / 257, 256.0 / 257, 0) : Color::rgb(1, 1, 0));
    canvas.strokePath(p);
}

void drawSholl(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    NsShollAnalysis* sa = workspace_sholl(r->workspace);
    const nsuint64 n = ns_sholl_analysis_num_annuli(sa);
    // With no annuli there is nothing to draw, and the return also keeps the unsigned n - 1 below
    // from wrapping round.
    if (n == 0)
        return;
    const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    const NsPoint3f* c = ns_sholl_analysis_center(sa);
    const double cx = double(nsint64(v.zoom * (axisOf(*c, h) * reciprocal(vi, h) + 0.5f - nsfloat(v.corner_x))));
    const double cy = double(nsint64(v.zoom * (axisOf(*c, w) * reciprocal(vi, w) + 0.5f - nsfloat(v.corner_y))));
    CanvasPath p;
    // Each direction uses its own voxel size, so unequal voxels turn the circle into an ellipse.
    // Radius 10 with factors 2 and 1 at zoom 3 gives half-axes of 60 and 30.
    auto circle = [&](nsfloat radius) {
        const double rx = double(nsint64(radius * reciprocal(vi, h) * v.zoom));
        const double ry = double(nsint64(radius * reciprocal(vi, w) * v.zoom));
        p.addEllipse(CanvasRect{cx - rx, cy - ry, 2 * rx, 2 * ry});
    };
    for (nsshollannulus a = ns_sholl_analysis_begin(sa); a != ns_sholl_analysis_end(sa); a = ns_sholl_annulus_next(a)) {
        circle(ns_sholl_annulus_inner_radius(a));
        // Each annulus adds its inner circle and only the last adds its outer one, so shared
        // borders are not drawn twice. Three annuli give four circles.
        if (ns_sholl_annulus_index(a) == n - 1)
            circle(ns_sholl_annulus_outer_radius(a));
    }
    strokeWhite(canvas, p, false);
}

void drawSliceMarker(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    // The XY view lies in the plane of the slice, so there is no line to mark there.
    if (r->view == DISPLAY_VIEW_XY)
        return;
    const NsCubei* roi = workspace_applied_roi(r->workspace);
    const nsint64 slice = nsint64(app_current_slice());
    nsint64 a1, b1, a2, b2;
    if (r->view == DISPLAY_VIEW_XZ) {
        display_view_image_to_client(&v, roi->c1.x, slice, &a1, &b1);
        // One is added to the region's last column and to the slice, as the far edge lies just
        // past the last pixel.
        display_view_image_to_client(&v, roi->c2.x + 1, slice + 1, &a2, &b2);
        // When zoomed far out both edges of the slice can fall on the same client position. The
        // marker is then made one unit thick so that it does not vanish.
        if (b2 == b1)
            b2 = b1 + 1;
    } else {
        // In the remaining view the slice axis runs across, so the marker is a vertical strip over
        // the region's height.
        display_view_image_to_client(&v, slice, roi->c1.y, &a1, &b1);
        display_view_image_to_client(&v, slice + 1, roi->c2.y + 1, &a2, &b2);
        if (a2 == a1)
            a2 = a1 + 1;
    }
    kv::CanvasStateScope keep(canvas);
    canvas.setBlendMode(kv::BlendMode::Exclusion);
    canvas.setFillColor(Color::white());
    canvas.fillRect(normalised(double(a1), double(b1), double(a2), double(b2)));
}

// Context for numberLabel, which receives it as the user pointer. It borrows the canvas, view and
// voxel sizes; h and w are the volume axes across and down.
struct LabelJob {
    Canvas* canvas;
    const DisplayView* view;
    const NsVoxelInfo* voxel_info;
    nsint h, w;
};

void drawLabel(Canvas& canvas, double x, double y, const char* text, bool centred)
{
    if (!*text)
        return;
    kv::CanvasStateScope keep(canvas);
    canvas.setFont(kv::Font{"Helvetica", 12});
    const kv::TextMetrics m = canvas.measureText(text);
    const double height = m.ascent + m.descent;
    // Centred text starts half its width to the left: a width of 20 at x 100 starts at 90.
    // Otherwise x is the left edge.
    const double left = centred ? x - m.width / 2 : x, top = centred ? y + height / 2 : y;
    // White letters on a dark outline, legible over bright pixels as over dark ones.
    canvas.setFillColor(Color::black());
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy)
                canvas.drawText(kv::CanvasPoint{left + dx, top + m.ascent + dy}, text);
    // The white copy must come last, or the eight shifted black copies would cover parts of the
    // letters.
    canvas.setFillColor(Color::white());
    canvas.drawText(kv::CanvasPoint{left, top + m.ascent}, text);
}

// Called back for the order centres and the section centres alike. It projects the midpoint with
// the axes from the job and puts the label's left edge there. The vertex is not used.
void numberLabel(const NsPoint3f* midpoint, nsuint64 value, nspointer user_data, nsmodelvertex)
{
    auto* job = static_cast<LabelJob*>(user_data);
    char text[256];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    const double x = job->view->zoom * (axisOf(*midpoint, job->h) * reciprocal(job->voxel_info, job->h) -
                                        double(job->view->corner_x));
    const double y = job->view->zoom * (axisOf(*midpoint, job->w) * reciprocal(job->voxel_info, job->w) -
                                        double(job->view->corner_y));
    drawLabel(*job->canvas, x, y, text, false);
}

void drawSpineLabels(tagDisplayWindow* r, Canvas& canvas, const DisplayView& v)
{
    NsModel* model = workspace_displayed_model(r->workspace);
    const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    // A model without a spine list has nothing to label, and the walk below must not start on it.
    if (!model->spines)
        return;
    for (nsspine s = ns_model_spines_begin(model); s != ns_model_spines_end(model); s = ns_spine_next(s)) {
        const NsSpine* spine = ns_spine(s);
        char text[32];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(spine->id));
        // The added half puts the label at the middle of the pixel holding the spine's centre. The
        // result is cut to whole units when the label is drawn.
        const double x = v.zoom * (axisOf(spine->center, h) * reciprocal(vi, h) + 0.5 - double(v.corner_x));
        const double y = v.zoom * (axisOf(spine->center, w) * reciprocal(vi, w) + 0.5 - double(v.corner_y));
        drawLabel(canvas, double(nsint64(x)), double(nsint64(y)), text, true);
    }
}

void drawAxes(tagDisplayWindow* r, Canvas& canvas)
{
    axesPicture(canvas, 16, 14);
    static const char* const letters[3][2] = {{"x", "y"}, {"z", "y"}, {"x", "z"}};
    // Keeps an unexpected view number inside the three rows of the letter table.
    const nsint view = std::clamp(r->view, 0, 2);
    kv::CanvasStateScope keep(canvas);
    // drawLabel does not set a blend mode, so it inherits this one. Black changes nothing under
    // exclusion, so its dark outline disappears and the letters show as inverted pixels, like the
    // arrows beside them.
    canvas.setBlendMode(kv::BlendMode::Exclusion);
    drawLabel(canvas, 51, 14, letters[view][0], false);
    drawLabel(canvas, 24, 41, letters[view][1], false);
}

void drawRubberBand(tagDisplayWindow* r, Canvas& canvas)
{
    CanvasPath p;
    // The drag may run in any direction, so the end can lie above or to the left of the start.
    p.addRect(normalised(r->drag_rect.start_x, r->drag_rect.start_y, r->drag_rect.end_x, r->drag_rect.end_y));
    strokeWhite(canvas, p, true, 2);
}

} // namespace

// Copies the options and the workspace's colours into the render state, so a change to either
// shows at the next paint. Line width and point size are left to the caller.
void display_render_state_setup(NsRenderState* state, _WorkspaceResource* ws)
{
    NsRenderState& s = *state;
    s.vertex_modes = {40161, 40059, 40241};
    s.edge_modes = {40180, 40060, 40055};
    s.spine_modes.off = 40110;
    s.spine_modes.voxels = 40105;
    s.spine_modes.voxel_boxes[0] = 40269, s.spine_modes.voxel_boxes[1] = 40270;
    s.spine_modes.volume_spheres[0] = 40150, s.spine_modes.volume_spheres[1] = 40332;
    s.spine_modes.surfaces[0] = 40149, s.spine_modes.surfaces[1] = 40339;
    s.spine_modes.type_spheres[0] = 40298, s.spine_modes.type_spheres[1] = 40317;
    s.spine_modes.schematics[0] = 40330, s.spine_modes.schematics[1] = 40331;
    s.spine_modes.head_spheres[0] = 40349, s.spine_modes.head_spheres[1] = 40350;
    s.spine_modes.voxel_table = 40387;
    s.vertex_schemes = {40186, 40308, 40183, 40185, 40283, 40259, 40344, 40345};
    s.edge_schemes = {40187, 40309, 40279, 40184, 40188};
    s.spine_schemes = {40229, 40230, 40231, 40307, 40328};
    const AppOptions& o = app_options();
    s.classifier = ns_spines_classifier_get_current();
    s.render_off = o.flash_model ? 1 : 0;
    s.show_hidden = o.flash_hidden ? 1 : 0;
    s.vertex_mode = o.vertex_mode;
    s.edge_mode = o.edge_mode;
    s.spine_mode = o.spine_mode;
    s.vertex_scheme = o.vertex_scheme;
    s.edge_scheme = o.edge_scheme;
    s.spine_scheme = o.spine_scheme;
    s.xy_slice_viewer = app_slice_view() ? 1 : 0;
    s.xy_slice = nsint32(app_current_slice());
    // Single colours and palettes from the workspace's colours (the tables
    // outlive the state's use of them; main thread only).
    static nsuint32 kinds[4], functions[5], spineTypes[5];
    // The arrays are static and the palettes refer to them, so each call, even for another
    // workspace, also changes the colours seen through states set up earlier.
    for (int i = 0; i < 4; ++i)
        kinds[i] = workspace_color(ws, nssize(7 + i));
    // Entry 0 comes from the spine colours, while entries 1 to 4 come from the general colours of
    // the same index.
    functions[0] = workspace_spine_color(ws, 0);
    for (int i = 1; i < 5; ++i)
        functions[i] = workspace_color(ws, nssize(i));
    for (int t = 0; t < 5; ++t)
        spineTypes[t] = workspace_spine_color(ws, t);
    s.vertex_color = workspace_color(ws, 5);
    s.edge_color = workspace_color(ws, 6);
    s.spine_color = workspace_color(ws, 16);
    // Colour 10 is also the last entry of the kind palette (7 + 3), so changing it affects both.
    s.marking_color = workspace_color(ws, 10);
    s.kind_palette = {kinds, 4};
    s.function_palette = {functions, 5};
    s.spine_type_palette = {spineTypes, 5};
    s.spine_id_palette = {ns_spines_random_colors(), ns_spines_num_random_colors()};
}

// Paints from back to front: image, shade, model, then the overlays, each covering what came
// before. Changing the order changes what stays visible.
void display_window_paint(tagDisplayWindow* r, Canvas& canvas)
{
    if (!r)
        return;
    _WorkspaceResource* ws = r->workspace;
    const AppOptions& o = app_options();
    if (!ws) {
        display_window_status(3, "");
        // Clears the redraw request on this path too, as the normal end of the function does, so
        // that a display with no workspace does not keep one pending.
        display_window_clear_redraw();
        return;
    }
    // The geometry is worked out once and used for every layer, so they all line up. The zoom and
    // corner are also written back to the record.
    const DisplayView v = display_window_view_geometry(r);
    r->zoom = v.zoom;
    r->corner[0] = v.corner_x;
    r->corner[1] = v.corner_y;
    nschar text[DISPLAY_TEXT_SIZE];
    display_zoom_text(text, v.zoom);
    display_window_status(3, text);
    // The flag hides only the image; the shade, model and overlays are still drawn.
    if (workspace_test_display_flags(ws, 1))
        drawImage(r, canvas, v);
    DisplayViewRects rects;
    display_view_get_rects(&v, &rects);
    {
        const NsCubei* applied = workspace_applied_roi(ws);
        const NsPoint3s corners[2] = {applied->c1, applied->c2};
        // Uses the applied region. It comes after the image, which it covers, and before the
        // model, so model parts outside the region stay visible.
        shadeOutside(canvas, rects.image_in_client, display_roi_client_rect(&v, r->view, corners, NS_TRUE));
    }
    renderModel(r, canvas, v);
    if (o.sholl_spheres)
        drawSholl(r, canvas, v);
    if (app_slice_view()) {
        drawSliceMarker(r, canvas, v);
        display_slice_text(text, nsint64(app_current_slice()));
        display_window_status(2, text);
    }
    NsModel* model = workspace_displayed_model(ws);
    // The seed and region frame are held back while the model is being grafted, while spines are
    // being worked on, or while the model is flashed off.
    const bool quiet = !ns_model_is_grafting(model) && !ns_model_spines_is_running(model) && !o.flash_model;
    const nsint mode = display_window_mouse_mode();
    if ((mode == eDISPLAY_WINDOW_MOUSE_MODE_SEED || o.seed_always_visible) && quiet)
        drawSeed(r, canvas, v);
    if ((mode == eDISPLAY_WINDOW_MOUSE_MODE_ROI || o.roi_always_visible) && quiet)
        drawRoi(r, canvas, v);
    // The gesture line shows only while the button is held in one of these three modes, with no
    // rubber band open and no other kind of drag going on.
    if ((mode == eDISPLAY_WINDOW_MOUSE_MODE_RAY || mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE ||
         mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE) &&
        r->mouse_down && !display_window_rubber_band_open() && r->drag_kind == 0)
        drawTracer(r, canvas, v);
    if (display_window_rubber_band_open() && r->mouse_down)
        drawRubberBand(r, canvas);
    if (r->rotating || r->translating)
        drawIndicator(r, canvas);
    // While the model is flashed off, a white frame round the client area is drawn, and the labels
    // and axes below are left out.
    if (o.flash_model) {
        kv::CanvasStateScope keep(canvas);
        canvas.setStrokeColor(Color::white());
        canvas.strokeRect(normalised(double(rects.client.left), double(rects.client.top), double(rects.client.right),
                                     double(rects.client.bottom)));
    }
    if (!o.flash_model && o.spine_ids)
        drawSpineLabels(r, canvas, v);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    LabelJob labels{&canvas, &v, workspace_voxel_info(ws), h, w};
    if (!o.flash_model && !ns_model_is_grafting(model) && o.edge_order_numbers) {
        // The centres are computed only when the model's flag says they are missing, so most
        // paints reuse them. Code that changes the edges must see that the flag is cleared, or old
        // positions are shown.
        if (!(model->flags & NS_MODEL_FLAG_ORDER_CENTERS))
            ns_model_calc_edge_order_centers(model);
        ns_model_for_each_order_center(model, numberLabel, &labels);
    }
    if (!o.flash_model && !ns_model_is_grafting(model) && o.edge_section_numbers) {
        if (!(model->flags & NS_MODEL_FLAG_SECTION_CENTERS))
            ns_model_calc_edge_section_centers(model);
        ns_model_for_each_section_center(model, numberLabel, &labels);
    }
    if (!o.flash_model) {
        if (o.projection_axes)
            drawAxes(r, canvas);
        if (NeuronTracerWindowControl* c = gui_window_control(r->window))
            c->setupSliceSlider();
    }
    display_window_clear_redraw();
}
