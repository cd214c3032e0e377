#include "neuron/ns/src/gui/display_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const nsfloat display_zoom_levels[DISPLAY_NUM_ZOOM_LEVELS] = {
    0.00078f, 0.001f, 0.002f, 0.003f, 0.004f,      0.005f, 0.007f,     0.01f, 0.015f, 0.02f, 0.03f, 0.04f,
    0.05f,    0.0625f, 1.0f / 12, 0.125f, 1.0f / 6, 0.25f,  1.0f / 3,   0.5f,  2.0f / 3, 1,    2,     3,
    4,        5,      6,         7,      8,        12,     16,         32,    64,     128,   256};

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

nsint64 toImage(nsint64 corner, nsint64 client, nsfloat zoom)
{
    return corner + nsint64(nsfloat(client) / zoom);
}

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
            if (first < 0)
                corner -= first;
            else if (last > size)
                corner -= last - size;
        } else
            display_view_center_axis(v, x ? NS_TRUE : NS_FALSE);
    }
}

void display_view_fit(DisplayView* v, nsboolean center_and_limit)
{
    const nsfloat w = nsfloat(v->client.right - v->client.left), h = nsfloat(v->client.bottom - v->client.top);
    nsfloat zoom = v->image_width > 0 && v->image_height > 0
                       ? std::min(w / nsfloat(v->image_width), h / nsfloat(v->image_height))
                       : 1.0f;
    v->zoom = std::clamp(zoom, DISPLAY_MIN_ZOOM, DISPLAY_MAX_ZOOM);
    display_view_center_and_limit(v, center_and_limit);
}

nsboolean display_view_zoom_about(DisplayView* v, nsint64 cx, nsint64 cy, nsboolean in, nsboolean center_and_limit)
{
    nsfloat next;
    if (!(in ? display_window_zoom_in_level(&next, v->zoom) : display_window_zoom_out_level(&next, v->zoom)))
        return NS_FALSE;
    // The image point under the client point stays there (within a voxel).
    const nsint64 ax = toImage(v->corner_x, cx, v->zoom), ay = toImage(v->corner_y, cy, v->zoom);
    const nsint64 bx = toImage(v->corner_x, cx, next), by = toImage(v->corner_y, cy, next);
    v->corner_x += ax - bx;
    v->corner_y += ay - by;
    v->zoom = next;
    display_view_center_and_limit(v, center_and_limit);
    return NS_TRUE;
}

void display_view_actual_pixels(DisplayView* v)
{
    const nsint64 cx = v->client.right / 2, cy = v->client.bottom / 2;
    const nsint64 ax = toImage(v->corner_x, cx, v->zoom), ay = toImage(v->corner_y, cy, v->zoom);
    v->corner_x += ax - (v->corner_x + cx);
    v->corner_y += ay - (v->corner_y + cy);
    v->zoom = 1;
    display_view_center_and_limit(v, NS_TRUE);
}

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

void display_tile_u16_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsint64 low,
                            nsint64 high, nsuint8* dest)
{
    const nsint64 range = high - low;
    for (nssize y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const nsuint8*>(src) + y * src_row_bytes;
        nsuint8* out = dest + y * width;
        if (range == 0) {
            std::memset(out, 0, width);
            continue;
        }
        for (nssize x = 0; x < width; ++x) {
            nsuint16 p;
            std::memcpy(&p, row + 2 * x, 2);
            const nsint64 v = (nsint64(p) - low) * 255 / range;
            out[x] = nsuint8(v < 1 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void display_tile_f32_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsfloat minimum,
                            nsfloat maximum, nsuint8* dest)
{
    const nsdouble range = nsdouble(maximum) - nsdouble(minimum);
    const bool usable = std::isfinite(range) && range > 0;
    for (nssize y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const nsuint8*>(src) + y * src_row_bytes;
        nsuint8* out = dest + y * width;
        for (nssize x = 0; x < width; ++x) {
            nsfloat f;
            std::memcpy(&f, row + 4 * x, 4);
            const nsdouble v = usable && std::isfinite(f) ? (nsdouble(f) - minimum) * 255.0 / range : 0.0;
            out[x] = nsuint8(v < 1 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void display_float_range(const NsImage* image, nsfloat* minimum, nsfloat* maximum)
{
    *minimum = *maximum = 0;
    const nssize w = ns_image_width(image), h = ns_image_height(image), l = ns_image_length(image);
    const nssize rowBytes = ns_pixel_buffer_row_size(ns_image_pixel_type(image), w, ns_image_row_align(image));
    bool any = false;
    for (nssize z = 0; z < l; ++z) {
        const auto* slice = static_cast<const nsuint8*>(ns_image_slice(image, z));
        for (nssize y = 0; slice && y < h; ++y)
            for (nssize x = 0; x < w; ++x) {
                nsfloat f;
                std::memcpy(&f, slice + y * rowBytes + 4 * x, 4);
                if (!std::isfinite(f))
                    continue;
                if (!any || f < *minimum)
                    *minimum = f;
                if (!any || f > *maximum)
                    *maximum = f;
                any = true;
            }
    }
}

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

void display_slice_text(nschar* text, nsint64 slice)
{
    std::snprintf(text, DISPLAY_TEXT_SIZE, "XY Slice = %llu", static_cast<unsigned long long>(slice + 1));
}

nsint64 display_clamp_slice_to_roi(nsint64 slice, const NsPoint3s roi[2])
{
    if (slice < roi[0].z)
        slice = roi[0].z;
    if (slice > roi[1].z)
        slice = roi[1].z;
    return slice;
}

void display_clamp_seed_to_roi(NsPoint3s* seed, const NsPoint3s roi[2])
{
    auto clampAxis = [](nsint16 v, nsint16 a, nsint16 b) {
        return std::clamp(v, std::min(a, b), std::max(a, b));
    };
    seed->x = clampAxis(seed->x, roi[0].x, roi[1].x);
    seed->y = clampAxis(seed->y, roi[0].y, roi[1].y);
    seed->z = clampAxis(seed->z, roi[0].z, roi[1].z);
}
