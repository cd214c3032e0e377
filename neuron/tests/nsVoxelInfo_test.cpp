// Voxel access of luminance images and the voxel size's conversions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Reads and writes voxels through functions bound to an image's pixel type, and turns a voxel size
// into lengths, areas and coordinates. The access is bound again once its image is re-created,
// because the functions and the value range follow the pixel type; a float image leaves the
// functions null. The box visit hands its state on through an untyped pointer and asks the
// progress object whether to stop.
TEST(NsVoxelAccess, BindsToTheImagesTypeAndReadsAndWritesVoxels)
{
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U12, 5, 4, 3, 4), NS_NO_ERROR);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &image);
    EXPECT_EQ(va.max_value, 4095);
    EXPECT_EQ(va.num_values, 4096.0);
    va.set(&va, 4, 3, 2, 1234);
    EXPECT_EQ(va.get(&va, 4, 3, 2), 1234u);
    EXPECT_EQ(static_cast<nsuint16*>(ns_image_slice(&image, 2))[3 * 6 + 4], 1234); // rows of 12 bytes
    // Twelve bits to eight divides by 4096 / 256 = 16 and drops the fraction. 4095 gives 255, but
    // 255 comes back as 255 * 16 = 4080, so the round trip loses the low four bits.
    EXPECT_EQ(ns_voxel_value_to_u8(&va, 4095), 255);
    EXPECT_EQ(ns_voxel_u8_to_value(&va, 255), 4080u);

    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_F32, 2, 2, 2, 1), NS_NO_ERROR);
    ns_voxel_access_init(&va, &image);
    EXPECT_EQ(va.get, nullptr);
    EXPECT_EQ(va.for_each, nullptr);
    EXPECT_EQ(va.max_value, 0);
    ns_image_destruct(&image);
}

struct Visits {
    std::vector<std::array<int, 4>> seen;
};
std::vector<float> progressSteps;

TEST(NsVoxelAccess, VisitsABoxInOrderWithProgress)
{
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 6, 6, 6, 1), NS_NO_ERROR);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &image);
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                va.set(&va, x, y, z, nsuint32(x + 10 * y + 100 * z) & 0xFF);
    Visits visits;
    NsProgress progress{};
    ns_progress_init(&progress, nullptr, [](nspointer, nsfloat p) { progressSteps.push_back(p); }, nullptr, nullptr,
                     nullptr);
    progressSteps.clear();
    // Both corners belong to the box: x 2 to 3, y 3 and z 4 to 5 make four voxels, visited with x
    // fastest. The first was set from 2 + 30 + 400 = 432, which the byte mask cuts to 176.
    const NsCubei box{{2, 3, 4}, {3, 3, 5}};
    va.for_each(&va, &box, [](const NsPoint3s* p, nsuint32 v, nspointer u) {
        static_cast<Visits*>(u)->seen.push_back({p->x, p->y, p->z, int(v)});
    }, &visits, &progress);
    const std::vector<std::array<int, 4>> expected = {
        {2, 3, 4, (432) & 0xFF}, {3, 3, 4, 433 & 0xFF}, {2, 3, 5, 532 & 0xFF}, {3, 3, 5, 533 & 0xFF}};
    EXPECT_EQ(visits.seen, expected);
    EXPECT_EQ(progressSteps, (std::vector<float>{0, 0, 50, 100}));

    // The cancel is already set when the visit starts: a single step of 0 is reported and no voxel
    // is visited.
    progress.cancelled = [](nspointer) -> nsboolean { return NS_TRUE; };
    progressSteps.clear();
    visits.seen.clear();
    va.for_each(&va, nullptr, [](const NsPoint3s*, nsuint32, nspointer u) { static_cast<Visits*>(u)->seen.push_back({}); },
                &visits, &progress);
    EXPECT_TRUE(visits.seen.empty());
    EXPECT_EQ(progressSteps, std::vector<float>{0});
    ns_image_destruct(&image);
}

TEST(NsVoxelInfo, DerivedSizesAndConversions)
{
    NsVoxelInfo info;
    ns_voxel_info(&info, 0.5f, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(info.volume, 0.5f);
    EXPECT_FLOAT_EQ(info.surface_area, 4.5f);
    EXPECT_FLOAT_EQ(info.min_size, 0.5f);
    EXPECT_FLOAT_EQ(info.max_size, 2.0f);
    EXPECT_FLOAT_EQ(info.max_size_half, 1.0f);
    EXPECT_FLOAT_EQ(info.diagonal, 2.1213203f);
    EXPECT_FLOAT_EQ(info.max_size_xy, 0.5f);
    // Rounds to the nearest index, also below zero: 0.74 / 0.5 = 1.48 gives 1, 1.5 gives 2, and
    // -0.6 gives -1 where truncation would give 0. Axis 3 does not exist and gives 0.
    EXPECT_EQ(ns_image_space_to_index_component(&info, 0, 0.74f), 1);
    EXPECT_EQ(ns_image_space_to_index_component(&info, 0, 0.75f), 2);
    EXPECT_EQ(ns_image_space_to_index_component(&info, 0, -0.3f), -1);
    EXPECT_EQ(ns_image_space_to_index_component(&info, 3, 5.0f), 0);
    EXPECT_FLOAT_EQ(ns_index_to_image_space_component(3, &info, 2), 6.0f);
    EXPECT_FLOAT_EQ(ns_to_image_space_component(&info, 1, 3.0f), 1.5f);

    NsPoint3f p{2, 4, 1}, q, r;
    ns_to_image_space(&p, &q, &info);
    EXPECT_FLOAT_EQ(q.z, 2.0f);
    ns_to_voxel_space(&q, &r, &info);
    EXPECT_FLOAT_EQ(r.y, 4.0f);

    const NsPoint2i window{10, 4}, corner{3, 1};
    // Divides by the zoom, adds the corner and takes off half a voxel before scaling by the voxel
    // size: y = 2.5 * 0.5 = 1.25 and z = 7.5 * 2 = 15.
    ns_client_to_image_space(&window, &q, &info, 1, &corner, 2.0f); // ZY: horizontal is z
    EXPECT_FLOAT_EQ(q.x, 0.0f);
    EXPECT_FLOAT_EQ(q.y, (4 / 2.0f + 1 - 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(q.z, (10 / 2.0f + 3 - 0.5f) * 2.0f);

    // Scales by the ratio of the value ranges without rounding: 65535 / 256 = 255.99609375 and 3 *
    // 16 = 48. From a float type the value passes unchanged.
    EXPECT_EQ(ns_voxel_scale_value(NS_PIXEL_LUM_U16, NS_PIXEL_LUM_U8, 65535.0f), 255.99609375f);
    EXPECT_EQ(ns_voxel_scale_value(NS_PIXEL_LUM_U8, NS_PIXEL_LUM_U12, 3.0f), 48.0f);
    EXPECT_EQ(ns_voxel_scale_value(NS_PIXEL_LUM_F32, NS_PIXEL_LUM_U8, 3.5f), 3.5f);
}

} // namespace
