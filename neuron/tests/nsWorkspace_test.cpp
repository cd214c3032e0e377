// The workspace of a tracing window: its initial state, palettes and colours,
// the display block, the slice through the display range, and the projection
// worker's passes and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/dispatch.h"

namespace {

class NsWorkspace : public ::testing::Test {
protected:
    _WorkspaceResource ws{};
    void SetUp() override { ASSERT_EQ(workspace_construct(&ws, "cell.tif"), NS_NO_ERROR); }
    void TearDown() override
    {
        workspace_destruct(&ws);
        app_set_projection_type(0);
    }
    // A volume of the type filled by f(x, y, z), its region the whole volume.
    template <class T, class F>
    static void fillInto(_WorkspaceResource& ws, NsPixelType type, nssize w, nssize h, nssize l, F f)
    {
        ASSERT_EQ(ns_image_create(&ws.volume, type, w, h, l, 1), NS_NO_ERROR);
        for (nssize z = 0; z < l; ++z)
            for (nssize y = 0; y < h; ++y)
                for (nssize x = 0; x < w; ++x)
                    static_cast<T*>(ns_image_slice(&ws.volume, z))[y * w + x] = T(f(x, y, z));
        ws.roi.c1 = {0, 0, 0};
        ws.roi.c2 = {nsint16(w - 1), nsint16(h - 1), nsint16(l - 1)};
        ws.applied_roi = ws.roi;
        ASSERT_EQ(workspace_allocate_projections(&ws), NS_NO_ERROR);
    }
    template <class T, class F>
    void fill(NsPixelType type, nssize w, nssize h, nssize l, F f)
    {
        fillInto<T>(ws, type, w, h, l, f);
    }
    void project()
    {
        workspace_start_projections(&ws);
        while (workspace_projections_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workspace_stop_projections(&ws); // joins the ended worker
        kv::dispatch::drainMainQueue();  // the redraw requests
    }
    static nsuint8 at(const NsImage& image, nssize x, nssize y)
    {
        return static_cast<const nsuint8*>(ns_image_pixels(&image))[y * image.row_size + x];
    }
};

TEST_F(NsWorkspace, StartsWithItsDefaults)
{
    EXPECT_EQ(ws.display_flags, 31u);
    EXPECT_EQ(workspace_palette_type(&ws), 0);
    for (nsfloat z : ws.view_zooms)
        EXPECT_EQ(z, 1.0f);
    EXPECT_EQ(ns_image_pixels(&ws.deep_proj_xy), nullptr);
    EXPECT_EQ(ns_image_pixels(&ws.volume), nullptr);
    EXPECT_STREQ(ws.file_name, "cell.tif");
    EXPECT_STREQ(ns_image_get_name(&ws.proj_zy), "proj_zy");
    EXPECT_EQ(workspace_palette(&ws)[200] & 0xFFFFFFu, 0xC8C8C8u);

    workspace_toggle_display_flags(&ws, 31);
    workspace_toggle_display_flags(&ws, 4);
    workspace_toggle_display_flags(&ws, 1 | 4); // bit 4 set: both cleared
    EXPECT_FALSE(workspace_test_display_flags(&ws, 1 | 4));
    workspace_toggle_display_flags(&ws, 1 | 4);
    EXPECT_EQ(ws.display_flags, 5u);
}

TEST_F(NsWorkspace, PalettesAndColours)
{
    struct Case {
        nsint32 type;
        int index;
        nsuint32 rgb;
    } const cases[] = {
        {1, 10, 0xF5F5F5}, {2, 0, 0x000000}, {2, 1, 0x0000A8}, {2, 128, 0x7CCC58}, {2, 255, 0xFCFCFC},
        {3, 128, 0xAAAAAA}, {4, 64, 0x888888},  {5, 0, 0x0000FF},   {5, 255, 0xFF0000}, {5, 101, 0x326500},
        {6, 7, 0x070000},   {7, 7, 0x000700},    {8, 7, 0x000007},   {9, 7, 0x070700},
    };
    for (const Case& c : cases) {
        workspace_set_palette_type(&ws, c.type);
        EXPECT_EQ(workspace_palette(&ws)[c.index] & 0xFFFFFFu, c.rgb) << "type " << c.type << " entry " << c.index;
    }
    EXPECT_EQ(workspace_color(&ws, 1), 0xFF37AFD4u);
    EXPECT_EQ(workspace_spine_color(&ws, 2), 0xFF80FFFFu);
    EXPECT_EQ(workspace_spine_color(&ws, 0), 0xFF000000u);
    EXPECT_EQ(workspace_spine_color(&ws, 5), 0xFF000000u);
}

TEST_F(NsWorkspace, DisplayBlockRoundTripsAndRefusesShortBlocks)
{
    workspace_set_view_position(&ws, 0, 0, 12, 34);
    workspace_set_view_zoom(&ws, 0, 0, 2.0f);
    ws.brightness = 0.1, ws.contrast = -0.2, ws.channel_min = 10, ws.channel_max = 200;
    heapT<unsigned char> block;
    ASSERT_EQ(workspace_save_block(&ws, block), 0);
    ASSERT_EQ(block.count(), 44);
    EXPECT_EQ(block.data()[0], 6);
    EXPECT_EQ(block.data()[4], 36);

    _WorkspaceResource other{};
    ASSERT_EQ(workspace_construct(&other, nullptr), NS_NO_ERROR);
    EXPECT_EQ(workspace_load_block(&other, block), 0);
    nsint64 x = 0, y = 0;
    workspace_view_position(&other, 0, 0, &x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    EXPECT_EQ(workspace_view_zoom(&other, 0, 0), 2.0f);
    EXPECT_NEAR(other.brightness, 0.1, 1e-7);
    EXPECT_NEAR(other.contrast, -0.2, 1e-7);
    EXPECT_EQ(other.channel_max, 200.0f);

    // An empty heap and a cut block are refused; the values stay.
    heapT<unsigned char> empty, cut(20, true);
    EXPECT_EQ(workspace_load_block(&other, empty), 256);
    EXPECT_EQ(workspace_load_block(&other, cut), 256);
    EXPECT_EQ(workspace_view_zoom(&other, 0, 0), 2.0f);
    workspace_destruct(&other);
}

TEST(NsWorkspaceIdTable, AddingAnIdAgainReleasesTheEntryItReplaces)
{
    static std::vector<std::intptr_t> released;
    released.clear();
    auto release = [](nspointer p) { released.push_back(reinterpret_cast<std::intptr_t>(p)); };
    auto at = [](std::intptr_t i) { return reinterpret_cast<nspointer>(i); };
    NsHashTable table;
    ASSERT_EQ(workspace_id_table_construct(&table), NS_NO_ERROR);
    ASSERT_EQ(workspace_id_table_add(&table, 7, at(1), 0, release), NS_NO_ERROR);
    ASSERT_EQ(workspace_id_table_add(&table, 9, at(2), 0, release), NS_NO_ERROR);
    ASSERT_EQ(workspace_id_table_add(&table, 7, at(3), 0, release), NS_NO_ERROR);
    // Replaced without a release: the old entry simply goes.
    ASSERT_EQ(workspace_id_table_add(&table, 9, at(4), 0, nullptr), NS_NO_ERROR);
    ASSERT_EQ(workspace_id_table_add(&table, 9, at(5), 0, release), NS_NO_ERROR);
    EXPECT_EQ(released, (std::vector<std::intptr_t>{1, 2}));
    EXPECT_EQ(workspace_id_table_lookup(&table, 7), at(3));
    EXPECT_EQ(workspace_id_table_lookup(&table, 9), at(5));
    EXPECT_EQ(workspace_id_table_lookup(&table, 8), nullptr);
    EXPECT_EQ(ns_hash_table_size(&table), 2u);
    workspace_id_table_destruct(&table);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::intptr_t>{1, 2, 3, 5}));
}

TEST_F(NsWorkspace, ProjectionPassesGoCoarseToFine)
{
    using P = std::vector<std::vector<nssize>>;
    EXPECT_EQ(workspace_projection_passes(1), (P{{1}}));
    EXPECT_EQ(workspace_projection_passes(10), (P{{8}, {4}, {2, 6, 10}, {1, 3, 5, 7, 9}}));
    EXPECT_EQ(workspace_projection_passes(16),
              (P{{16}, {8}, {4, 12}, {2, 6, 10, 14}, {1, 3, 5, 7, 9, 11, 13, 15}}));
    EXPECT_TRUE(workspace_projection_passes(0).empty());
}

TEST_F(NsWorkspace, SixteenBitVolumesProjectIntoDeepAndEightBitImages)
{
    // Brightest along z at (x, y) = z: each projection's maximum is known.
    fill<nsuint16>(NS_PIXEL_LUM_U16, 8, 6, 5, [](nssize x, nssize y, nssize z) { return x == z && y == 2 ? 1000 : 0; });
    ws.volume.pixel_info.pixel_type = NS_PIXEL_LUM_U16;
    project();
    ASSERT_NE(ns_image_pixels(&ws.deep_proj_xz), nullptr);
    EXPECT_EQ(workspace_display_image(&ws, 2), &ws.deep_proj_xz);
    EXPECT_EQ(ns_image_pixel_type(&ws.deep_proj_xy), NS_PIXEL_LUM_U16);
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_pixels(&ws.deep_proj_xy))[2 * 8 + 3], 1000);
    EXPECT_EQ(ns_image_pixel_type(&ws.proj_xz), NS_PIXEL_LUM_U8);
    EXPECT_EQ(ns_image_width(&ws.proj_zy), 5u);
    EXPECT_EQ(at(ws.proj_xz, 4, 4), 1000 >> 8); // x = 4 at z = 4, its high byte
    EXPECT_EQ(at(ws.proj_xz, 4, 3), 0);
    EXPECT_EQ(ws.num_pixels, 8u * 6 * 5);
    EXPECT_FALSE(workspace_projections_running());
}

TEST_F(NsWorkspace, EightBitVolumesProjectStraightIntoTheShownImages)
{
    fill<nsuint8>(NS_PIXEL_LUM_U8, 4, 4, 3, [](nssize x, nssize y, nssize z) { return 10 * z + x + y; });
    EXPECT_EQ(workspace_display_image(&ws, 2), &ws.proj_xz);
    project();
    EXPECT_EQ(ns_image_pixels(&ws.deep_proj_xz), nullptr);
    EXPECT_EQ(workspace_display_image(&ws, 0), &ws.proj_xy);
    EXPECT_EQ(at(ws.proj_xy, 1, 2), 23); // z = 2 is the brightest
    EXPECT_EQ(at(ws.proj_zy, 0, 3), 6);  // ZY: row y, column z: the brightest x of z = 0
    app_set_projection_type(WORKSPACE_PROJECTION_MIN);
    project();
    EXPECT_EQ(at(ws.proj_xy, 1, 2), 3);
    app_set_projection_type(WORKSPACE_PROJECTION_SUM);
    project();
    // Sums stretched to 0-255: the largest sum is 255, the smallest 0.
    EXPECT_EQ(at(ws.proj_xy, 3, 3), 255);
    EXPECT_EQ(at(ws.proj_xy, 0, 0), 0);
    ASSERT_NE(ns_image_pixels(&ws.deep_proj_xy), nullptr);
    EXPECT_EQ(ns_image_pixel_type(&ws.deep_proj_xy), NS_PIXEL_LUM_F32);
}

TEST_F(NsWorkspace, StoppingTheWorkerEndsItAndKeepsTheImagesWhole)
{
    fill<nsuint16>(NS_PIXEL_LUM_U16, 256, 256, 64, [](nssize x, nssize, nssize z) { return x + z; });
    for (int i = 0; i < 5; ++i) {
        workspace_start_projections(&ws); // stops the one before
        std::lock_guard<std::mutex> hold(workspace_image_lock(&ws));
        EXPECT_EQ(ns_image_width(&ws.proj_xy), 256u); // never a half-swapped image
    }
    workspace_stop_projections(&ws);
    EXPECT_FALSE(workspace_projections_running());
    kv::dispatch::drainMainQueue();
}

TEST_F(NsWorkspace, AWorkspaceInterruptedByAnotherGetsItsProjectionsAfterIt)
{
    _WorkspaceResource other{};
    ASSERT_EQ(workspace_construct(&other, nullptr), NS_NO_ERROR);
    fill<nsuint16>(NS_PIXEL_LUM_U16, 128, 128, 64, [](nssize x, nssize, nssize) { return 7 + x; });
    fillInto<nsuint16>(other, NS_PIXEL_LUM_U16, 64, 32, 8, [](nssize, nssize y, nssize) { return 9 + y; });
    workspace_start_projections(&ws);
    workspace_start_projections(&other); // the worker leaves ws for other, then comes back
    while (workspace_projections_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(ns_image_pixels(&ws.deep_proj_xy), nullptr);
    ASSERT_NE(ns_image_pixels(&other.deep_proj_xy), nullptr);
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_pixels(&ws.deep_proj_xy))[127], 7 + 127);
    EXPECT_EQ(static_cast<const nsuint16*>(ns_image_pixels(&other.deep_proj_xz))[0], 9 + 31);
    // A workspace that goes away leaves the waiting list.
    workspace_start_projections(&ws);
    workspace_start_projections(&other);
    workspace_destruct(&ws);
    workspace_stop_projections(&other);
    EXPECT_FALSE(workspace_projections_running());
    workspace_destruct(&other);
    ASSERT_EQ(workspace_construct(&ws, nullptr), NS_NO_ERROR);
    kv::dispatch::drainMainQueue();
}

TEST_F(NsWorkspace, SlicesOfTwelveAndSixteenBitsFollowTheDisplayRange)
{
    fill<nsuint16>(NS_PIXEL_LUM_U16, 3, 1, 2, [](nssize x, nssize, nssize) { return x == 0 ? 4095 : x == 1 ? 5000 : 100; });
    ASSERT_EQ(workspace_make_slice_with_range(&ws, 1, 0, 4095), NS_NO_ERROR);
    EXPECT_EQ(at(ws.slice_xy, 0, 0), 255);
    EXPECT_EQ(at(ws.slice_xy, 1, 0), 255);
    EXPECT_EQ(at(ws.slice_xy, 2, 0), 6);
    ASSERT_EQ(workspace_make_slice_with_range(&ws, 0, 100, 100), NS_NO_ERROR);
    for (nssize x = 0; x < 3; ++x)
        EXPECT_EQ(at(ws.slice_xy, x, 0), 0);
    EXPECT_NE(workspace_make_slice_with_range(&ws, 2, 0, 1), NS_NO_ERROR); // no slice 2
}

} // namespace
