// Intensity profile peaks and maxima along an image axis.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "neuron/ns/src/model/nsprofile.h"

TEST(NsProfile, PeaksOfSmoothedProfiles)
{
    std::vector<nsfloat> one(30, 0.0f);
    one[12] = 100;
    EXPECT_EQ(ns_profile_peak(one.data(), one.size(), 5), 12);
    std::vector<nsfloat> flat(30, 0.0f);
    for (int i = 10; i <= 13; ++i)
        flat[std::size_t(i)] = 50;
    EXPECT_EQ(ns_profile_peak(flat.data(), flat.size(), 0), 11);
    EXPECT_EQ(ns_profile_peak(one.data(), 0, 5), 0);
}

TEST(NsProfile, MaximaAlongAnAxisOfTheImage)
{
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 4, 4, 40, 1), 0u);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &image);
    struct Case {
        nsuint32 second;
        nssize expected;
    } cases[] = {{50, 1}, {70, 2}};
    for (const Case& c : cases) {
        for (int z = 0; z < 40; ++z)
            va.set(&va, 1, 2, z, 0);
        va.set(&va, 1, 2, 8, 100);
        va.set(&va, 1, 2, 30, c.second);
        NsCubei cube{{0, 0, 0}, {3, 3, 39}};
        nsuint16* idx = nullptr;
        nssize n = 0;
        ASSERT_EQ(ns_image_profile_maxima(&image, &cube, 1, 2, 2, &idx, &n, nullptr), 0u);
        EXPECT_EQ(n, c.expected);
        EXPECT_EQ(idx[0], 8);
        std::free(idx);
    }
    // Outside the cube counts as 0: the peak is the second bump.
    NsCubei part{{0, 0, 20}, {3, 3, 39}};
    nsint16 peak = -1;
    ASSERT_EQ(ns_image_profile_peak(&image, &part, 1, 2, 2, &peak, nullptr), 0u);
    EXPECT_EQ(peak, 30);
    ns_image_destruct(&image);
}
