// The z-spread divisor: a rayburst along z at every vertex against the vertex radius.
#include <gtest/gtest.h>

#include "neuron/ns/src/model/nsmodel-graft.h"
#include "nsTestSupport.h"

TEST(NsZSpread, LoneVertexInABallStretchedAlongZ)
{
    // A ball of radius 4 voxels in x and y and 8 in z; the vertex radius is 4.
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 32, 32, 40, 1), 0u);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &image);
    for (int z = 0; z < 40; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double d = (x - 16.0) * (x - 16.0) / 16 + (y - 16.0) * (y - 16.0) / 16 + (z - 20.0) * (z - 20.0) / 64;
                va.set(&va, x, y, z, d <= 1 ? 200 : 0);
            }
    NsSettings s;
    ns_settings_init(&s);
    ns_voxel_info(&s.voxel_info, 1, 1, 1);
    s.threshold.use_fixed = 1;
    s.threshold.fixed_value = 100;
    NsModel m;
    ns_model_construct(&m);
    nsmodelvertex v;
    ns_model_add_vertex(&m, &v);
    ns_model_vertex(v)->position = NsPoint3f{16, 16, 20};
    ns_model_vertex(v)->radius = 4;
    nstest::PrintedText printed;
    nsfloat divisor = 0;
    ASSERT_EQ(ns_model_compute_z_spread(&m, &s, &image, nullptr, NS_FALSE, 7, 3, &divisor, nullptr), 0u);
    EXPECT_NEAR(ns_model_vertex(v)->z_spread, 2.0, 0.2);
    EXPECT_NEAR(divisor, 2.0, 0.2);
    EXPECT_EQ(m.threshold_passes, 1);
    const std::string text = printed.take();
    EXPECT_NE(text.find("The average z-spread-divisor is "), std::string::npos);
    EXPECT_NE(text.find("(count=1)"), std::string::npos);
    ns_model_destruct(&m);
    ns_image_destruct(&image);
}
