#pragma once
// The geometry of a tracing display's 2-D views without the window: the 35
// zoom levels and the steps between them, zooming about a client point,
// fitting and centring the view image, the conversions between client
// pixels and image coordinates, the size of the tiles the image is drawn in,
// the mapping of deep pixels to 8-bit grey, and the status texts of the
// mouse, seed, ROI, zoom and slice.
#include <cstddef>

#include "neuron/ns/src/image/nsvoxelinfo.h"

enum { DISPLAY_VIEW_XY = 0, DISPLAY_VIEW_ZY = 1, DISPLAY_VIEW_XZ = 2 };

constexpr nssize DISPLAY_NUM_ZOOM_LEVELS = 35;
constexpr nsfloat DISPLAY_MIN_ZOOM = 0.00078f, DISPLAY_MAX_ZOOM = 256.0f;
// Client pixels per voxel, ascending.
extern const nsfloat display_zoom_levels[DISPLAY_NUM_ZOOM_LEVELS];

// The first level strictly above (in) or below (out) the zoom; false at
// 256 or more (in) and 0.00078 or less (out), leaving *out alone.
nsboolean display_window_zoom_in_level(nsfloat* out, nsfloat zoom);
nsboolean display_window_zoom_out_level(nsfloat* out, nsfloat zoom);

// A rectangle of client pixels or image coordinates: left, top, right, bottom.
struct DisplayRect {
    nsint64 left, top, right, bottom;
};

// What one view shows: the zoom, the image coordinate at the client origin
// (x and y of the view's two axes), the client rectangle and the size of the
// view image on those axes.
struct DisplayView {
    nsfloat zoom;
    nsint64 corner_x, corner_y;
    DisplayRect client;
    nsint64 image_width, image_height;
};

// image = corner + truncate(client / zoom); client = truncate((image - corner) * zoom).
void display_view_client_to_image(const DisplayView* v, nsint64 cx, nsint64 cy, nsint64* ix, nsint64* iy);
void display_view_image_to_client(const DisplayView* v, nsint64 ix, nsint64 iy, nsint64* cx, nsint64* cy);

struct DisplayViewRects {
    DisplayRect image_in_client;  // the view image in client pixels
    DisplayRect image;            // (0, 0, width, height)
    DisplayRect client;
    DisplayRect client_in_image;  // the client rectangle in image coordinates
};
void display_view_get_rects(const DisplayView* v, DisplayViewRects* rects);

// Centres the zoomed image in the client rectangle along one axis.
void display_view_center_axis(DisplayView* v, nsboolean horizontal);
// With center_and_limit on: an image larger than the client along an axis
// is shifted so that no empty band shows at either side, a smaller one is
// centred. Off: nothing.
void display_view_center_and_limit(DisplayView* v, nsboolean center_and_limit);
// The zoom at which the whole image fits the client (0.00078 to 256), then
// centred and limited.
void display_view_fit(DisplayView* v, nsboolean center_and_limit);
// One zoom level in or out about the client point, keeping the image point
// under it; false (and nothing changed) at the end of the levels.
nsboolean display_view_zoom_about(DisplayView* v, nsint64 cx, nsint64 cy, nsboolean in, nsboolean center_and_limit);
// Zoom 1 about the client centre, then centred and limited.
void display_view_actual_pixels(DisplayView* v);

// Zooms so that the image rectangle (inclusive corners) fills the client
// along its tighter axis (0.00078 to 256) and lies wholly inside the view,
// centred along the axis with room to spare.
void display_view_zoom_to_rect(DisplayView* v, const DisplayRect* image_rect);
// A pan step of the drag from client point last to current.
void display_view_pan(DisplayView* v, nsint64 last_x, nsint64 last_y, nsint64 x, nsint64 y);

// The image axes a view shows (XY: x, y; ZY: z, y; XZ: x, z) and its depth axis.
void display_view_axes(nsint view, nsint* horizontal, nsint* vertical, nsint* depth);
// A client point as a voxel of the volume (each image coordinate clamped to
// the view image with clamp; the depth coordinate 0) and in micrometres.
void display_view_client_to_voxel(const DisplayView* v, nsint view, nsint64 x, nsint64 y, const NsVoxelInfo* voxel_info,
                                  nsboolean clamp, NsPoint3s* voxel, NsPoint3f* um);

// The ROI on the view's two axes in client pixels, the second corner plus one
// voxel when inclusive.
DisplayRect display_roi_client_rect(const DisplayView* v, nsint view, const NsPoint3s roi[2], nsboolean inclusive);
// The rectangle with its right and bottom extended by one voxel's client size
// less one pixel, where that stays beyond its left and top.
DisplayRect display_roi_widen_rect(const DisplayView* v, DisplayRect r);
// The ROI handle under the client point: 0 top-left, 1 bottom-right, 2
// top-right, 3 bottom-left, 4 left, 5 right, 6 top, 7 bottom, 8 inside, 9
// none, 10 a new region (while Option is held). Within 5 pixels of a side.
nsint display_roi_hit_test(const DisplayRect* r, nsint64 x, nsint64 y, nsboolean option_down);
enum { DISPLAY_ROI_LEFT = 1, DISPLAY_ROI_TOP = 2, DISPLAY_ROI_RIGHT = 4, DISPLAY_ROI_BOTTOM = 8 };
// Moves the flagged sides of the ROI to those of the client rectangle, each
// inside the view image and never past the opposite side.
void display_roi_resize(const DisplayView* v, nsint view, NsPoint3s roi[2], const DisplayRect* r, nsint sides);
// Shifts the ROI's two in-plane ranges by the image offset, pushed back inside
// the view image with their sizes kept.
void display_roi_move(const DisplayView* v, nsint view, NsPoint3s roi[2], nsint64 dx, nsint64 dy);

// The side of the square tiles an image of the size is drawn in at the zoom:
// the power of two that covers the image (at most 16384), halved until a
// tile is at most 2048 client pixels wide.
nsint64 display_tile_size(nsint64 width, nsint64 height, nsfloat zoom);

// Maps a tile of 16-bit pixels (rows of src_row_bytes) to 8-bit grey through
// the display range: (p - low) * 255 / (high - low), cut to 0..255; all black
// when low equals high.
void display_tile_u16_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsint64 low,
                            nsint64 high, nsuint8* dest);
// Maps a tile of 32-bit float pixels through their own value range
// (minimum black, maximum white; all black when the range is empty or not finite).
void display_tile_f32_to_u8(const void* src, nssize src_row_bytes, nssize width, nssize height, nsfloat minimum,
                            nsfloat maximum, nsuint8* dest);
// The smallest and largest finite values of a float image; 0 and 0 for none.
void display_float_range(const NsImage* image, nsfloat* minimum, nsfloat* maximum);

// Status texts (at most 127 characters and a terminator).
constexpr nssize DISPLAY_TEXT_SIZE = 128;
// "mouse{(x,y) = %d,%d : %.4f,%.4f}" with the view's axis labels, the image
// coordinates and those times the voxel size of their axes.
void display_mouse_text(nschar* text, nsint view, nsint64 ix, nsint64 iy, const NsVoxelInfo* voxel_info);
void display_seed_text(nschar* text, const NsPoint3s* seed, const NsVoxelInfo* voxel_info);
// The ROI's first corner and its width, height and length (|second - first| + 1).
void display_roi_text(nschar* text, const NsPoint3s roi[2]);
void display_zoom_text(nschar* text, nsfloat zoom);
void display_slice_text(nschar* text, nsint64 slice);

// The slice clamped into the z range of the ROI (lower bound first, then upper).
nsint64 display_clamp_slice_to_roi(nsint64 slice, const NsPoint3s roi[2]);
// Each seed coordinate clamped into the ROI's range on its axis.
void display_clamp_seed_to_roi(NsPoint3s* seed, const NsPoint3s roi[2]);
