// The display's view geometry: zoom levels and their steps, zooming about a
// point, fitting, centring and limiting, tile sizes, deep pixels to grey and
// the status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "neuron/ns/src/gui/display_view.h"

TEST(DisplayView, ZoomLevelsAndSteps)
{
    ASSERT_EQ(DISPLAY_NUM_ZOOM_LEVELS, 35u);
    // The levels must rise strictly, as a repeated one would make a zoom step that changes
    // nothing.
    for (nssize i = 1; i < DISPLAY_NUM_ZOOM_LEVELS; ++i)
        EXPECT_LT(display_zoom_levels[i - 1], display_zoom_levels[i]) << i;
    EXPECT_EQ(display_zoom_levels[0], DISPLAY_MIN_ZOOM);
    EXPECT_EQ(display_zoom_levels[21], 1.0f);
    EXPECT_EQ(display_zoom_levels[34], DISPLAY_MAX_ZOOM);
    // The starting zoom need not be a level: 0.3 steps in to 1/3, and 300, above the top, steps
    // out to 256. At or beyond an end, a step further outwards fails.
    struct Step {
        nsfloat from;
        bool in;
        bool ok;
        nsfloat to;
    } steps[] = {
        {0.3f, true, true, 1.0f / 3},      {1.0f / 3, true, true, 0.5f}, {1.5f, false, true, 1.0f},
        {256, true, false, 0},             {300, true, false, 0},        {0.00078f, false, false, 0},
        {0.0001f, false, false, 0},        {0.0001f, true, true, 0.00078f}, {300, false, true, 256},
        {1.0f / 12, false, true, 0.0625f}, {2.0f / 3, true, true, 1.0f}, {12, true, true, 16},
    };
    for (const Step& s : steps) {
        // The -1 shows whether a refused step leaves the output alone.
        nsfloat out = -1;
        const nsboolean ok = s.in ? display_window_zoom_in_level(&out, s.from) : display_window_zoom_out_level(&out, s.from);
        EXPECT_EQ(bool(ok), s.ok) << s.from << (s.in ? " in" : " out");
        EXPECT_EQ(out, s.ok ? s.to : -1.0f) << s.from << (s.in ? " in" : " out");
    }
}

TEST(DisplayView, FitCentreLimitAndZoomAboutAPoint)
{
    // 1000 x 250 voxels in a 500 x 500 client: zoom 0.5, centred vertically.
    DisplayView v{1, 0, 0, {0, 0, 500, 500}, 1000, 250};
    display_view_fit(&v, NS_TRUE);
    EXPECT_EQ(v.zoom, 0.5f);
    DisplayViewRects r;
    display_view_get_rects(&v, &r);
    EXPECT_EQ(r.image_in_client.left, 0);
    EXPECT_EQ(r.image_in_client.right, 500);
    // At zoom 0.5 the image is 125 high, which leaves 375 free; half of that, 187.5, is rounded to
    // 188, and 188 + 125 = 313.
    EXPECT_EQ(r.image_in_client.top, 188);
    EXPECT_EQ(r.image_in_client.bottom, 313);
    // Fitting keeps within the levels' ends.
    DisplayView tiny{1, 0, 0, {0, 0, 500, 500}, 1, 1};
    display_view_fit(&tiny, NS_FALSE);
    // One voxel would fill the client at zoom 500, so the top level caps it.
    EXPECT_EQ(tiny.zoom, 256.0f);

    // A 400 x 300 image at zoom 2 in a 500 x 500 client: panned anywhere, no
    // empty band shows along x; along y (600 > 500) neither.
    for (nsint64 corner : {-80, -3, 0, 17, 300}) {
        // The corner is in image pixels and the client shows 250 of them each way, so it must end
        // within 0 to 150 along x and 0 to 50 along y. The values below, between and above these
        // limits try both ends.
        DisplayView p{2, corner, corner, {0, 0, 500, 500}, 400, 300};
        display_view_center_and_limit(&p, NS_TRUE);
        display_view_get_rects(&p, &r);
        EXPECT_LE(r.image_in_client.left, 0) << corner;
        EXPECT_GE(r.image_in_client.right, 500) << corner;
        EXPECT_LE(r.image_in_client.top, 0) << corner;
        EXPECT_GE(r.image_in_client.bottom, 500) << corner;
    }
    // A smaller image stays centred; without the option nothing moves.
    DisplayView small{1, 40, -90, {0, 0, 500, 500}, 100, 50};
    display_view_center_and_limit(&small, NS_FALSE);
    EXPECT_EQ(small.corner_x, 40);
    display_view_center_and_limit(&small, NS_TRUE);
    display_view_get_rects(&small, &r);
    // The free space is halved: (500 - 100) / 2 = 200 and (500 - 50) / 2 = 225, whatever the
    // corner was before.
    EXPECT_EQ(r.image_in_client.left, 200);
    EXPECT_EQ(r.image_in_client.top, 225);

    // Zooming keeps the image point under the client point.
    DisplayView z{1, 10, 20, {0, 0, 500, 500}, 4000, 4000};
    nsint64 ix, iy;
    display_view_client_to_image(&z, 100, 60, &ix, &iy);
    // At zoom 1 the image point is the client point plus the corner: 100 + 10 and 60 + 20.
    EXPECT_EQ(ix, 110);
    EXPECT_EQ(iy, 80);
    // At zoom 2 the client point is 50 and 30 image pixels from the corner, so the corner has to
    // move from (10, 20) to (60, 50) to keep (110, 80) in place.
    ASSERT_TRUE(display_view_zoom_about(&z, 100, 60, NS_TRUE, NS_FALSE));
    EXPECT_EQ(z.zoom, 2.0f);
    nsint64 jx, jy;
    display_view_client_to_image(&z, 100, 60, &jx, &jy);
    EXPECT_EQ(jx, ix);
    EXPECT_EQ(jy, iy);
    z.zoom = 256;
    const DisplayView before = z;
    // No level lies above 256, so the call fails and must not shift the corner either.
    EXPECT_FALSE(display_view_zoom_about(&z, 100, 60, NS_TRUE, NS_TRUE));
    EXPECT_EQ(z.corner_x, before.corner_x);
    EXPECT_EQ(z.corner_y, before.corner_y);

    // Actual pixels: zoom 1 about the client centre.
    DisplayView a{4, 1000, 1000, {0, 0, 400, 400}, 4000, 4000};
    display_view_client_to_image(&a, 200, 200, &ix, &iy);
    // The centre shows 1000 + 200 / 4 = 1050; at zoom 1 that takes a corner of 850.
    display_view_actual_pixels(&a);
    EXPECT_EQ(a.zoom, 1.0f);
    display_view_client_to_image(&a, 200, 200, &jx, &jy);
    EXPECT_EQ(jx, ix);
    EXPECT_EQ(jy, iy);
}

TEST(DisplayView, TileSizes)
{
    // The expected sizes are powers of two that cover the longer side, as 513 gives 1024, unless a
    // limit is lower. One limit is 2048 screen pixels a tile: at zoom 8 that leaves 256, at zoom
    // 256 only 8. The other is 16384, reached by the very wide image at a tiny zoom.
    struct Case {
        nsint64 w, h;
        nsfloat zoom;
        nsint64 tile;
    } cases[] = {{512, 512, 256, 8},   {512, 512, 1, 512},   {512, 512, 4, 512},   {512, 512, 8, 256},
                 {513, 100, 1, 1024},  {1, 1, 1, 1},         {100000, 10, 0.001f, 16384},
                 {4096, 4096, 1, 2048}, {4096, 4096, 0.5f, 4096}, {3, 5, 256, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(display_tile_size(c.w, c.h, c.zoom), c.tile) << c.w << "x" << c.h << " at " << c.zoom;
}

TEST(DisplayView, DeepPixelsToGrey)
{
    // Two rows of three 16-bit pixels in rows of 8 bytes.
    nsuint8 src[16] = {};
    const nsuint16 values[6] = {100, 1100, 600, 0, 5000, 101};
    // Three pixels fill 6 of the 8 bytes in a row, so the second row starts at byte 8 and a
    // converter that ignored the row size would read padding.
    for (int i = 0; i < 6; ++i)
        std::memcpy(src + (i / 3) * 8 + (i % 3) * 2, &values[i], 2);
    nsuint8 out[6];
    display_tile_u16_to_u8(src, 8, 3, 2, 100, 1100, out);
    // The range 100 to 1100 maps to 0 to 255 and is cut, not rounded: 600 gives 127.5 and so 127,
    // and 101 gives 0. Values outside the range stop at its ends, as 0 and 5000 do.
    const nsuint8 expected[6] = {0, 255, 127, 0, 255, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // The buffer is filled with 7 first, so zeros prove that the converter wrote them. A range
    // with equal ends has no width to divide by and gives black.
    std::memset(out, 7, sizeof out);
    display_tile_u16_to_u8(src, 8, 3, 2, 500, 500, out);
    for (nsuint8 b : out)
        EXPECT_EQ(b, 0);

    // Float sums far beyond 16 bits keep their order and spread.
    NsImage sum;
    ns_image_construct(&sum);
    ASSERT_EQ(ns_image_create(&sum, NS_PIXEL_LUM_F32, 3, 1, 1, 1), 0u);
    const nsfloat f[3] = {2.5e5f, 1.0e6f, 6.25e5f};
    std::memcpy(ns_image_pixels(&sum), f, sizeof f);
    nsfloat lo, hi;
    display_float_range(&sum, &lo, &hi);
    EXPECT_EQ(lo, 2.5e5f);
    EXPECT_EQ(hi, 1.0e6f);
    nsuint8 grey[3];
    // A row is 12 bytes, three floats of 4. The last value lies halfway between the ends, so it
    // becomes 127 as in the 16-bit case.
    display_tile_f32_to_u8(ns_image_pixels(&sum), 12, 3, 1, lo, hi, grey);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[1], 255);
    EXPECT_EQ(grey[2], 127);
    ns_image_destruct(&sum);
}

TEST(DisplayView, StatusTexts)
{
    NsVoxelInfo vi;
    ns_voxel_info(&vi, 0.5f, 0.25f, 2);
    nschar text[DISPLAY_TEXT_SIZE];
    // View ZY at client (10, 20), zoom 2, corner (5, 7): image (10, 17).
    DisplayView v{2, 5, 7, {0, 0, 100, 100}, 30, 40};
    nsint64 ix, iy;
    display_view_client_to_image(&v, 10, 20, &ix, &iy);
    display_mouse_text(text, DISPLAY_VIEW_ZY, ix, iy, &vi);
    // The voxel size along each shown axis scales its coordinate: z is 10 * 2 = 20 and y is 17 *
    // 0.25 = 4.25.
    EXPECT_STREQ(text, "mouse{(z,y) = 10,17 : 20.0000,4.2500}");
    display_mouse_text(text, DISPLAY_VIEW_XZ, 3, 4, &vi);
    EXPECT_STREQ(text, "mouse{(x,z) = 3,4 : 1.5000,8.0000}");
    const NsPoint3s seed{4, 8, 1};
    display_seed_text(text, &seed, &vi);
    EXPECT_STREQ(text, "seed{(x,y,z) = 4,8,1 : 2.0000,2.0000,2.0000}");
    // The corners may come in either order and both belong to the box, so the width is 10 - 2 + 1
    // = 9 and a single slice has length 1. The position printed is the first corner as given.
    const NsPoint3s roi[2] = {{10, 20, 5}, {2, 29, 5}};
    display_roi_text(text, roi);
    EXPECT_STREQ(text, "roi{(x,y,z) = 10,20,5 (w,h,l) = 9,10,1}");
    display_zoom_text(text, 1.0f / 3);
    EXPECT_STREQ(text, "33.33%");
    display_slice_text(text, 0);
    // Slices count from 0 inside and from 1 in the text.
    EXPECT_STREQ(text, "XY Slice = 1");

    const NsPoint3s box[2] = {{0, 0, 2}, {9, 9, 6}};
    EXPECT_EQ(display_clamp_slice_to_roi(0, box), 2);
    EXPECT_EQ(display_clamp_slice_to_roi(9, box), 6);
    EXPECT_EQ(display_clamp_slice_to_roi(4, box), 4);
    NsPoint3s s{-3, 12, 4};
    // The larger corner comes first here, so the clamp has to sort each axis before it limits the
    // seed.
    const NsPoint3s reversed[2] = {{9, 9, 6}, {0, 0, 2}};
    display_clamp_seed_to_roi(&s, reversed);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 9);
    EXPECT_EQ(s.z, 4);
}

TEST(DisplayView, ZoomToARectangleKeepsItInView)
{
    // The tighter side decides: 100 x 50 pixels in a client of 500 x 500 allow 5 and 10, so the
    // zoom is 5. The last rectangle is a single pixel, which would need 500 and is held at 256.
    struct Case {
        DisplayRect rect;
        nsfloat zoom;
    } cases[] = {{{100, 100, 199, 149}, 5}, {{10, 300, 59, 499}, 2.5f}, {{0, 0, 999, 999}, 0.5f}, {{7, 9, 7, 9}, 256}};
    for (const Case& c : cases) {
        DisplayView v{1, 0, 0, {0, 0, 500, 500}, 4000, 4000};
        display_view_zoom_to_rect(&v, &c.rect);
        EXPECT_EQ(v.zoom, c.zoom);
        nsint64 l, t, r, b;
        display_view_image_to_client(&v, c.rect.left, c.rect.top, &l, &t);
        // The right and bottom pixels belong to the rectangle, so its far edge on screen is where
        // the next pixel starts.
        display_view_image_to_client(&v, c.rect.right + 1, c.rect.bottom + 1, &r, &b);
        EXPECT_GE(l, 0);
        EXPECT_GE(t, 0);
        EXPECT_LE(r, 500);
        EXPECT_LE(b, 500);
    }
    // A pan moves the corner against the drag.
    DisplayView p{2, 50, 50, {0, 0, 500, 500}, 4000, 4000};
    display_view_pan(&p, 100, 100, 140, 60);
    // The drag of (40, -40) is 20 image pixels at zoom 2, so the corner goes from 50 to 30 along x
    // and to 70 along y.
    EXPECT_EQ(p.corner_x, 30);
    EXPECT_EQ(p.corner_y, 70);
}

TEST(DisplayView, RoiHandlesResizeAndMove)
{
    const DisplayRect r{100, 100, 200, 150};
    // Handles 0 to 3 are corners, 4 to 7 sides, 8 the inside and 9 a miss. A point may be up to 5
    // pixels off: x = 95 still takes the left side and 94 does not. Corners win over sides, as
    // (104, 96) shows, and a side ends with the rectangle, so (95, 170) misses.
    struct Hit {
        nsint64 x, y;
        nsint handle;
    } hits[] = {{100, 100, 0}, {104, 96, 0},  {200, 150, 1}, {200, 100, 2}, {100, 150, 3}, {95, 120, 4},
                {94, 120, 9},  {205, 120, 5}, {150, 96, 6},  {150, 155, 7}, {150, 120, 8}, {300, 300, 9},
                {95, 170, 9},  {150, 90, 9}};
    for (const Hit& h : hits)
        EXPECT_EQ(display_roi_hit_test(&r, h.x, h.y, NS_FALSE), h.handle) << h.x << "," << h.y;
    EXPECT_EQ(display_roi_hit_test(&r, 150, 120, NS_TRUE), 10);

    // View ZY of a 40 x 30 x 20 volume (image 20 wide along z, 30 high along y), zoom 4.
    DisplayView v{4, 0, 0, {0, 0, 400, 400}, 20, 30};
    NsPoint3s roi[2] = {{5, 5, 5}, {30, 20, 15}};
    const DisplayRect cr = display_roi_client_rect(&v, DISPLAY_VIEW_ZY, roi, NS_TRUE);
    // z runs across and y down. The last voxel is included, so the right edge is (15 + 1) * 4 = 64
    // and the bottom (20 + 1) * 4 = 84.
    EXPECT_EQ(cr.left, 20);
    EXPECT_EQ(cr.top, 20);
    EXPECT_EQ(cr.right, 64);
    EXPECT_EQ(cr.bottom, 84);
    // The left side (z) dragged past the right stops at it; x is untouched.
    DisplayRect moved = cr;
    moved.left = 300;
    display_roi_resize(&v, DISPLAY_VIEW_ZY, roi, &moved, DISPLAY_ROI_LEFT);
    EXPECT_EQ(roi[0].z, 15);
    EXPECT_EQ(roi[0].x, 5);
    // The bottom (y) beyond the image is clamped to its last voxel.
    moved.bottom = 1000;
    display_roi_resize(&v, DISPLAY_VIEW_ZY, roi, &moved, DISPLAY_ROI_BOTTOM);
    EXPECT_EQ(roi[1].y, 29);
    // Moving against the border keeps the size.
    NsPoint3s box[2] = {{5, 5, 2}, {30, 20, 9}};
    // 50 client pixels are about 12 voxels, but z can rise only by 10 before its end reaches 19,
    // and y can fall only by 5. Both ends shift by the same limited amount.
    display_roi_move(&v, DISPLAY_VIEW_ZY, box, 50, -50);
    EXPECT_EQ(box[0].z, 12);
    EXPECT_EQ(box[1].z, 19);
    EXPECT_EQ(box[0].y, 0);
    EXPECT_EQ(box[1].y, 15);
    EXPECT_EQ(box[0].x, 5);

    NsVoxelInfo vi;
    ns_voxel_info(&vi, 0.5f, 1, 2);
    NsPoint3s voxel;
    NsPoint3f um;
    display_view_client_to_voxel(&v, DISPLAY_VIEW_ZY, 41, 9000, &vi, NS_TRUE, &voxel, &um);
    // 41 / 4 falls in voxel 10, and 9000 lies far below the image, so y stops at 29. The view has
    // no x axis, and x is set to 0.
    EXPECT_EQ(voxel.z, 10);
    EXPECT_EQ(voxel.y, 29);
    EXPECT_EQ(voxel.x, 0);
    // The position is the voxel times its size: 10 * 2 = 20 and 29 * 1 = 29, taken after the
    // clamp.
    EXPECT_EQ(um.z, 20.0f);
    EXPECT_EQ(um.y, 29.0f);
}
