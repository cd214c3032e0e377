/*
 * Converts between client coordinates and image coordinates, and builds zooming, panning,
 * region-of-interest editing, pixel conversion and status text around that. The shared state is
 * DisplayView: the corner is the image coordinate shown at client position 0, and zoom is client
 * pixels per image pixel. The zoom functions change both together, so that a chosen point or
 * rectangle stays in view. Limiting derives its rectangles from the current corner and zoom, so it
 * has to run after they are set. The functions keep no state between calls.
 */
#include "neuron/ns/src/gui/display_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Must stay in ascending order: both searches below stop at the first level that passes their
// test.
const nsfloat display_zoom_levels[DISPLAY_NUM_ZOOM_LEVELS] = {
    0.00078f, 0.001f, 0.002f, 0.003f, 0.004f,      0.005f, 0.007f,     0.01f, 0.015f, 0.02f, 0.03f, 0.04f,
    0.05f,    0.0625f, 1.0f / 12, 0.125f, 1.0f / 6, 0.25f,  1.0f / 3,   0.5f,  2.0f / 3, 1,    2,     3,
    4,        5,      6,         7,      8,        12,     16,         32,    64,     128,   256};

// The comparison is strict, so a zoom already on a level moves on: 1 gives 2, and 0.9 gives 1.
// When NS_FALSE is returned, *out has not been written.
nsboolean display_window_zoom_in_level(nsfloat* out, nsfloat zoom)
{
    if (zoom >= DISPLAY_MAX_ZOOM)
        return NS_FALSE;
    for (nsfloat level : display_zoom_levels)
        if (level > zoom) {
            *out = level;
            return NS_TRUE;
        }
    return NS_FALSE;
}

// Walks the table from the top down, so the first smaller level is also the nearest: 0.9 gives
// 2/3.
nsboolean display_window_zoom_out_level(nsfloat* out, nsfloat zoom)
{
    if (zoom <= DISPLAY_MIN_ZOOM)
        return NS_FALSE;
    for (nssize i = DISPLAY_NUM_ZOOM_LEVELS; i-- > 0;)
        if (display_zoom_levels[i] < zoom) {
            *out = display_zoom_levels[i];
            return NS_TRUE;
        }
    return NS_FALSE;
}

namespace {

// The cast drops the fraction toward zero. With corner 10 and zoom 2, client 25 gives 10 + 12 =
// 22.
nsint64 toImage(nsint64 corner, nsint64 client, nsfloat zoom)
{
    return corner + nsint64(nsfloat(client) / zoom);
}

// Inverse of toImage only up to rounding: with corner 10 and zoom 2, image 22 comes back as client
// 24, not 25.
nsint64 toClient(nsint64 corner, nsint64 image, nsfloat zoom)
{
    return nsint64(nsfloat(image - corner) * zoom);
}

} // namespace

void display_view_client_to_image(const DisplayView* v, nsint64 cx, nsint64 cy, nsint64* ix, nsint64* iy)
{
    *ix = toImage(v->corner_x, cx, v->zoom);
    *iy = toImage(v->corner_y, cy, v->zoom);
}

void display_view_image_to_client(const DisplayView* v, nsint64 ix, nsint64 iy, nsint64* cx, nsint64* cy)
{
    *cx = toClient(v->corner_x, ix, v->zoom);
    *cy = toClient(v->corner_y, iy, v->zoom);
}

// image_in_client is the whole image in client coordinates and may reach beyond the client area;
// client_in_image is the visible part in image coordinates and may reach beyond the image.
void display_view_get_rects(const DisplayView* v, DisplayViewRects* r)
{
    r->image_in_client = DisplayRect{toClient(v->corner_x, 0, v->zoom), toClient(v->corner_y, 0, v->zoom),
                                     toClient(v->corner_x, v->image_width, v->zoom),
                                     toClient(v->corner_y, v->image_height, v->zoom)};
    r->image = DisplayRect{0, 0, v->image_width, v->image_height};
    r->client = v->client;
    r->client_in_image = DisplayRect{toImage(v->corner_x, v->client.left, v->zoom), toImage(v->corner_y, v->client.top, v->zoom),
                                     toImage(v->corner_x, v->client.right, v->zoom),
                                     toImage(v->corner_y, v->client.bottom, v->zoom)};
}

// Finds where the image's near edge must lie in the client, then turns it into a corner. For a
// client of 0 to 800 and a 200-pixel image at zoom 2, left is 400 - 200 = 200 and the corner
// becomes -100, which puts image 0 at client 200.
void display_view_center_axis(DisplayView* v, nsboolean horizontal)
{
    DisplayViewRects r;
    display_view_get_rects(v, &r);
    if (horizontal) {
        const nsint64 left = r.client.left + (r.client.right - r.client.left) / 2 -
                             (r.image_in_client.right - r.image_in_client.left) / 2;
        v->corner_x = -nsint64(nsfloat(left) / v->zoom);
    } else {
        const nsint64 top = r.client.top + (r.client.bottom - r.client.top) / 2 -
                            (r.image_in_client.bottom - r.image_in_client.top) / 2;
        v->corner_y = -nsint64(nsfloat(top) / v->zoom);
    }
}

// Handles each axis by itself: an image larger than the client is pushed back so no empty border
// shows, and one that fits is centered. One view can therefore be limited across and centered
// down.
void display_view_center_and_limit(DisplayView* v, nsboolean center_and_limit)
{
    if (!center_and_limit)
        return;
    for (int axis = 0; axis < 2; ++axis) {
        DisplayViewRects r;
        display_view_get_rects(v, &r);
        const bool x = axis == 0;
        const nsint64 zoomed = x ? r.image_in_client.right - r.image_in_client.left
                                 : r.image_in_client.bottom - r.image_in_client.top;
        const nsint64 clientSize = x ? r.client.right - r.client.left : r.client.bottom - r.client.top;
        if (zoomed > clientSize) {
            const nsint64 first = x ? r.client_in_image.left : r.client_in_image.top;
            const nsint64 last = x ? r.client_in_image.right : r.client_in_image.bottom;
            const nsint64 size = x ? v->image_width : v->image_height;
            nsint64& corner = x ? v->corner_x : v->corner_y;
            // With a 1000-pixel image, a 400-pixel client at zoom 1 and corner 700, last is 1100,
            // so the corner moves back by 100 to 600. A negative first is added back in the same
            // way.
            if (first < 0)
                corner -= first;
            else if (last > size)
                corner -= last - size;
        } else
            display_view_center_axis(v, x ? NS_TRUE : NS_FALSE);
    }
}

// The smaller of the two ratios makes both dimensions fit: an 800 by 600 client and a 400 by 400
// image give min(2, 1.5) = 1.5. Without center_and_limit the corner keeps its old value.
void display_view_fit(DisplayView* v, nsboolean center_and_limit)
{
    const nsfloat w = nsfloat(v->client.right - v->client.left), h = nsfloat(v->client.bottom - v->client.top);
    // An image with no width or height would divide by zero, so it gets zoom 1.
    nsfloat zoom = v->image_width > 0 && v->image_height > 0
                       ? std::min(w / nsfloat(v->image_width), h / nsfloat(v->image_height))
                       : 1.0f;
    v->zoom = std::clamp(zoom, DISPLAY_MIN_ZOOM, DISPLAY_MAX_ZOOM);
    display_view_center_and_limit(v, center_and_limit);
}

// Steps one level in or out. At the end of the range it returns NS_FALSE and leaves the view
// unchanged.
nsboolean display_view_zoom_about(DisplayView* v, nsint64 cx, nsint64 cy, nsboolean in, nsboolean center_and_limit)
{
    nsfloat next;
    if (!(in ? display_window_zoom_in_level(&next, v->zoom) : display_window_zoom_out_level(&next, v->zoom)))
        return NS_FALSE;
    // The image point under the client point stays there (within a voxel).
    const nsint64 ax = toImage(v->corner_x, cx, v->zoom), ay = toImage(v->corner_y, cy, v->zoom);
    // Both positions use the old corner, so their difference is the shift needed. From corner 0
    // and zoom 1 to 2 at client 100, ax is 100 and bx is 50; the corner becomes 50, and 50 + 100 /
    // 2 is 100 again.
    const nsint64 bx = toImage(v->corner_x, cx, next), by = toImage(v->corner_y, cy, next);
    v->corner_x += ax - bx;
    v->corner_y += ay - by;
    v->zoom = next;
    // Limiting comes last and may move the anchored point when the image would otherwise leave a
    // border.
    display_view_center_and_limit(v, center_and_limit);
    return NS_TRUE;
}

// Goes to zoom 1 around client.right / 2 and client.bottom / 2, the middle of a client area that
// starts at 0.
void display_view_actual_pixels(DisplayView* v)
{
    const nsint64 cx = v->client.right / 2, cy = v->client.bottom / 2;
    const nsint64 ax = toImage(v->corner_x, cx, v->zoom), ay = toImage(v->corner_y, cy, v->zoom);
    // At zoom 1 the point under cx is corner + cx, so this sets the corner to ax - cx. It must use
    // ax from the old zoom, taken before zoom is overwritten.
    v->corner_x += ax - (v->corner_x + cx);
    v->corner_y += ay - (v->corner_y + cy);
    v->zoom = 1;
    display_view_center_and_limit(v, NS_TRUE);
}

// Accepts the rectangle's corners in either order and treats both as included. The result is not
// passed through display_view_center_and_limit, so the view may reach past the image.
void display_view_zoom_to_rect(DisplayView* v, const DisplayRect* r)
{
    // The + 1 counts both end pixels: 10 to 19 is 10 wide.
    const nsint64 rw = std::max<nsint64>(std::llabs(r->right - r->left) + 1, 1);
    const nsint64 rh = std::max<nsint64>(std::llabs(r->bottom - r->top) + 1, 1);
    const nsfloat cw = nsfloat(v->client.right - v->client.left), ch = nsfloat(v->client.bottom - v->client.top);
    const nsfloat rx = cw / nsfloat(rw), ry = ch / nsfloat(rh);
    v->zoom = std::clamp(std::min(rx, ry), DISPLAY_MIN_ZOOM, DISPLAY_MAX_ZOOM);
    // The spare room along each axis (image coordinates), split on both sides,
    // so that the whole rectangle stays in view.
    const nsint64 spareX = std::max<nsint64>(nsint64(cw / v->zoom) - rw, 0);
    const nsint64 spareY = std::max<nsint64>(nsint64(ch / v->zoom) - rh, 0);
    // For 10 to 19 on both axes in a 400 by 200 client, zoom is min(40, 20) = 20. The client then
    // shows 20 pixels across, 10 of them spare, so corner_x is 10 - 5 = 5.
    v->corner_x = std::min(r->left, r->right) - spareX / 2;
    v->corner_y = std::min(r->top, r->bottom) - spareY / 2;
}

// Each position is converted before subtracting, so small steps are not lost. At zoom 4, moves
// from 0 to 3 and from 3 to 6 shift the corner by 0 and then -1, where converting each difference
// of 3 would give 0 both times. The corner is not limited here.
void display_view_pan(DisplayView* v, nsint64 last_x, nsint64 last_y, nsint64 x, nsint64 y)
{
    v->corner_x += nsint64(nsfloat(last_x) / v->zoom) - nsint64(nsfloat(x) / v->zoom);
    v->corner_y += nsint64(nsfloat(last_y) / v->zoom) - nsint64(nsfloat(y) / v->zoom);
}

// Axis numbers are 0 for x, 1 for y and 2 for z. A view outside 0 to 2 is treated as view 0, and
// null outputs are skipped.
void display_view_axes(nsint view, nsint* horizontal, nsint* vertical, nsint* depth)
{
    static const nsint axes[3][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
    const nsint v = view >= 0 && view <= 2 ? view : 0;
    if (horizontal)
        *horizontal = axes[v][0];
    if (vertical)
        *vertical = axes[v][1];
    if (depth)
        *depth = axes[v][2];
}

namespace {

// Returns a reference so that callers can assign to the chosen coordinate; the const overload
// returns a copy.
nsint16& axisOf(NsPoint3s& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

nsint16 axisOf(const NsPoint3s& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

} // namespace

// Only the view's two in-plane coordinates are filled in; the depth coordinate stays 0 in both
// voxel and um. vi is read only when um is given.
void display_view_client_to_voxel(const DisplayView* v, nsint view, nsint64 x, nsint64 y, const NsVoxelInfo* vi,
                                  nsboolean clamp, NsPoint3s* voxel, NsPoint3f* um)
{
    nsint64 ix, iy;
    display_view_client_to_image(v, x, y, &ix, &iy);
    if (clamp) {
        // The inner max keeps the upper bound at 0 or more for an empty image, since std::clamp
        // needs its bounds in order.
        ix = std::clamp<nsint64>(ix, 0, std::max<nsint64>(v->image_width - 1, 0));
        iy = std::clamp<nsint64>(iy, 0, std::max<nsint64>(v->image_height - 1, 0));
    }
    nsint h, w;
    display_view_axes(view, &h, &w, nullptr);
    *voxel = NsPoint3s{0, 0, 0};
    axisOf(*voxel, h) = nsint16(ix);
    axisOf(*voxel, w) = nsint16(iy);
    if (um)
        *um = NsPoint3f{nsfloat(voxel->x) * vi->size.x, nsfloat(voxel->y) * vi->size.y, nsfloat(voxel->z) * vi->size.z};
}

// With inclusive, the far edges fall behind the last voxel instead of at its start. At corner 0
// and zoom 10, voxels 2 to 4 span 20 to 50 rather than 20 to 40.
DisplayRect display_roi_client_rect(const DisplayView* v, nsint view, const NsPoint3s roi[2], nsboolean inclusive)
{
    nsint h, w;
    display_view_axes(view, &h, &w, nullptr);
    const nsint64 extra = inclusive ? 1 : 0;
    return DisplayRect{toClient(v->corner_x, axisOf(roi[0], h), v->zoom), toClient(v->corner_y, axisOf(roi[0], w), v->zoom),
                       toClient(v->corner_x, axisOf(roi[1], h) + extra, v->zoom),
                       toClient(v->corner_y, axisOf(roi[1], w) + extra, v->zoom)};
}

// Extends the far edges to the last pixel of their voxel: at zoom 10, a right edge of 40 becomes
// 49. Below zoom 1 the amount is -1, and the checks stop that from closing up a thin rectangle.
DisplayRect display_roi_widen_rect(const DisplayView* v, DisplayRect r)
{
    const nsint64 voxel = nsint64(v->zoom) - 1;
    if (r.right + voxel > r.left)
        r.right += voxel;
    if (r.bottom + voxel > r.top)
        r.bottom += voxel;
    return r;
}

// Codes: 0 top left, 1 bottom right, 2 top right, 3 bottom left, 4 left, 5 right, 6 top, 7 bottom,
// 8 inside, 9 outside, 10 option held, wherever the point is. Edges reach 5 pixels to either side.
// Left is tested before right and top before bottom, which decides the result when a small
// rectangle's edges overlap.
nsint display_roi_hit_test(const DisplayRect* r, nsint64 x, nsint64 y, nsboolean option_down)
{
    if (option_down)
        return 10;
    auto near = [](nsint64 a, nsint64 b) { return std::llabs(a - b) <= 5; };
    const bool withinY = r->top <= y && y <= r->bottom, withinX = r->left <= x && x <= r->right;
    if (near(x, r->left))
        return near(y, r->top) ? 0 : near(y, r->bottom) ? 3 : withinY ? 4 : 9;
    if (near(x, r->right))
        return near(y, r->top) ? 2 : near(y, r->bottom) ? 1 : withinY ? 5 : 9;
    if (near(y, r->top))
        return withinX ? 6 : 9;
    if (near(y, r->bottom))
        return withinX ? 7 : 9;
    return withinX && withinY ? 8 : 9;
}

// Moves only the sides set in the mask and leaves the depth axis alone. With x from 10 to 20, a
// left side dragged to 25 stops at 20, leaving a region one voxel wide.
void display_roi_resize(const DisplayView* v, nsint view, NsPoint3s roi[2], const DisplayRect* r, nsint sides)
{
    nsint h, w;
    display_view_axes(view, &h, &w, nullptr);
    auto image = [&](nsint64 client, bool horizontal) {
        const nsint64 corner = horizontal ? v->corner_x : v->corner_y;
        const nsint64 size = horizontal ? v->image_width : v->image_height;
        return nsint16(std::clamp<nsint64>(toImage(corner, client, v->zoom), 0, std::max<nsint64>(size - 1, 0)));
    };
    // Each side is held back by the opposite side as it was before.
    const NsPoint3s old[2] = {roi[0], roi[1]};
    if (sides & DISPLAY_ROI_LEFT)
        axisOf(roi[0], h) = std::min(image(r->left, true), axisOf(old[1], h));
    if (sides & DISPLAY_ROI_TOP)
        axisOf(roi[0], w) = std::min(image(r->top, false), axisOf(old[1], w));
    if (sides & DISPLAY_ROI_RIGHT)
        axisOf(roi[1], h) = std::max(image(r->right, true), axisOf(old[0], h));
    if (sides & DISPLAY_ROI_BOTTOM)
        axisOf(roi[1], w) = std::max(image(r->bottom, false), axisOf(old[0], w));
}

// dx and dy are in image pixels. Expects roi[0] not to exceed roi[1] on the moved axes.
void display_roi_move(const DisplayView* v, nsint view, NsPoint3s roi[2], nsint64 dx, nsint64 dy)
{
    nsint h, w;
    display_view_axes(view, &h, &w, nullptr);
    auto shift = [&](nsint axis, nsint64 d, nsint64 size) {
        nsint64 first = axisOf(roi[0], axis) + d, second = axisOf(roi[1], axis) + d;
        // The extent is taken before clamping so the region keeps its size at the border. With
        // size 100, moving 90 to 95 by 10 gives 100 to 105, which is set back to 94 to 99.
        const nsint64 extent = second - first + 1;
        if (first < 0) {
            first = 0;
            second = extent - 1;
        } else if (second > size - 1) {
            first = size - extent;
            second = size - 1;
        }
        axisOf(roi[0], axis) = nsint16(first);
        axisOf(roi[1], axis) = nsint16(second);
    };
    shift(h, dx, v->image_width);
    shift(w, dy, v->image_height);
}

// Starts from the smallest power of two that covers the longer side, capped at 16384, then halves
// it until a zoomed tile covers at most 4194304 pixels, or 2048 squared. A 5000 by 3000 image
// starts at 8192 and gets 2048 at zoom 1 and 512 at zoom 4.
nsint64 display_tile_size(nsint64 width, nsint64 height, nsfloat zoom)
{
    nsint64 a = 1;
    while (a < std::max(width, height))
        a *= 2;
    nsint64 b = std::min<nsint64>(a, 16384);
    while (b > 1 && nsdouble(b) * zoom * nsdouble(b) * zoom > 4194304.0)
        b /= 2;
    return b;
}

// Maps low to 0 and high to 255 linearly. Source rows are src_row_bytes apart, while dest is
// packed with width bytes per row.
void display_tile_u16_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsint64 low,
                            nsint64 high, nsuint8* dest)
{
    const nsint64 range = high - low;
    for (nssize y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const nsuint8*>(src) + y * src_row_bytes;
        nsuint8* out = dest + y * width;
        // A zero range would divide by zero below, so the row is filled with 0.
        if (range == 0) {
            std::memset(out, 0, width);
            continue;
        }
        for (nssize x = 0; x < width; ++x) {
            nsuint16 p;
            // Copying the bytes avoids an unaligned read, as src_row_bytes need not be even.
            std::memcpy(&p, row + 2 * x, 2);
            // With low 100 and high 300, a pixel of 200 gives 100 * 255 / 200 = 127, and 50 gives
            // -63, which becomes 0. If high is below low, the ramp is inverted.
            const nsint64 v = (nsint64(p) - low) * 255 / range;
            out[x] = nsuint8(v < 1 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void display_tile_f32_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsfloat minimum,
                            nsfloat maximum, nsuint8* dest)
{
    const nsdouble range = nsdouble(maximum) - nsdouble(minimum);
    // Also false when either bound is NaN or infinite; every pixel then becomes 0.
    const bool usable = std::isfinite(range) && range > 0;
    for (nssize y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const nsuint8*>(src) + y * src_row_bytes;
        nsuint8* out = dest + y * width;
        for (nssize x = 0; x < width; ++x) {
            nsfloat f;
            std::memcpy(&f, row + 4 * x, 4);
            // A NaN would pass both comparisons below and reach the integer cast, which is
            // undefined for it, so non-finite pixels become 0 here.
            const nsdouble v = usable && std::isfinite(f) ? (nsdouble(f) - minimum) * 255.0 / range : 0.0;
            out[x] = nsuint8(v < 1 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// Scans every slice for the smallest and largest finite value. Pixels are read as 4-byte floats
// without checking the image's type. If there is no finite value, both results are 0, a range that
// display_tile_f32_to_u8 draws as all 0.
void display_float_range(const NsImage* image, nsfloat* minimum, nsfloat* maximum)
{
    *minimum = *maximum = 0;
    const nssize w = ns_image_width(image), h = ns_image_height(image), l = ns_image_length(image);
    const nssize rowBytes = ns_pixel_buffer_row_size(ns_image_pixel_type(image), w, ns_image_row_align(image));
    bool any = false;
    for (nssize z = 0; z < l; ++z) {
        const auto* slice = static_cast<const nsuint8*>(ns_image_slice(image, z));
        // A null slice is skipped and adds nothing to the range.
        for (nssize y = 0; slice && y < h; ++y)
            for (nssize x = 0; x < w; ++x) {
                nsfloat f;
                std::memcpy(&f, slice + y * rowBytes + 4 * x, 4);
                if (!std::isfinite(f))
                    continue;
                // The flag lets the first finite value replace the initial 0; otherwise values
                // from 3 to 7 would report a minimum of 0.
                if (!any || f < *minimum)
                    *minimum = f;
                if (!any || f > *maximum)
                    *maximum = f;
                any = true;
            }
    }
}

// text must hold DISPLAY_TEXT_SIZE characters, as in the other text functions; longer output is
// cut off. The order of labels and sizes has to match display_view_axes.
void display_mouse_text(nschar* text, nsint view, nsint64 ix, nsint64 iy, const NsVoxelInfo* vi)
{
    static const char* const labels[3] = {"(x,y)", "(z,y)", "(x,z)"};
    const nsint v = view >= 0 && view <= 2 ? view : 0;
    // The view's two axes: x y, z y, x z.
    const nsfloat sizes[3][2] = {{vi->size.x, vi->size.y}, {vi->size.z, vi->size.y}, {vi->size.x, vi->size.z}};
    std::snprintf(text, DISPLAY_TEXT_SIZE, "mouse{%s = %d,%d : %.4f,%.4f}", labels[v], nsint(ix), nsint(iy),
                  double(nsfloat(ix) * sizes[v][0]), double(nsfloat(iy) * sizes[v][1]));
}

void display_seed_text(nschar* text, const NsPoint3s* seed, const NsVoxelInfo* vi)
{
    std::snprintf(text, DISPLAY_TEXT_SIZE, "seed{(x,y,z) = %d,%d,%d : %.4f,%.4f,%.4f}", seed->x, seed->y, seed->z,
                  double(nsfloat(seed->x) * vi->size.x), double(nsfloat(seed->y) * vi->size.y),
                  double(nsfloat(seed->z) * vi->size.z));
}

// Both corners count, so 10 to 19 prints a size of 10. The size ignores corner order, but the
// position printed is that of roi[0].
void display_roi_text(nschar* text, const NsPoint3s roi[2])
{
    std::snprintf(text, DISPLAY_TEXT_SIZE, "roi{(x,y,z) = %d,%d,%d (w,h,l) = %d,%d,%d}", roi[0].x, roi[0].y, roi[0].z,
                  std::abs(roi[1].x - roi[0].x) + 1, std::abs(roi[1].y - roi[0].y) + 1,
                  std::abs(roi[1].z - roi[0].z) + 1);
}

void display_zoom_text(nschar* text, nsfloat zoom)
{
    std::snprintf(text, DISPLAY_TEXT_SIZE, "%.2f%%", double(zoom * 100));
}

// Slices count from 0 internally and from 1 on display.
void display_slice_text(nschar* text, nsint64 slice)
{
    std::snprintf(text, DISPLAY_TEXT_SIZE, "XY Slice = %llu", static_cast<unsigned long long>(slice + 1));
}

// Needs roi[0].z not to exceed roi[1].z; with reversed corners the result is roi[1].z for any
// slice.
nsint64 display_clamp_slice_to_roi(nsint64 slice, const NsPoint3s roi[2])
{
    if (slice < roi[0].z)
        slice = roi[0].z;
    if (slice > roi[1].z)
        slice = roi[1].z;
    return slice;
}

// Sorts the bounds on each axis first, so the corners may come in either order.
void display_clamp_seed_to_roi(NsPoint3s* seed, const NsPoint3s roi[2])
{
    auto clampAxis = [](nsint16 v, nsint16 a, nsint16 b) {
        return std::clamp(v, std::min(a, b), std::max(a, b));
    };
    seed->x = clampAxis(seed->x, roi[0].x, roi[1].x);
    seed->y = clampAxis(seed->y, roi[0].y, roi[1].y);
    seed->z = clampAxis(seed->z, roi[0].z, roi[1].z);
}
