// Rayburst: kernel tables, radii of discs, surfaces and volumes of balls,
// centres below the threshold, borders and targets.
#include <gtest/gtest.h>

#include <cmath>

#include "neuron/ns/src/model/nsrayburst.h"

namespace {

// A 48^3 image (1 micrometre voxels) holding a bright ball (or, flat, a
// column of discs) of the radius around (24, 24, 24).
struct Volume {
    NsImage image;
    NsVoxelInfo info;
    Volume(double radius, bool column, nsuint32 inside = 200)
    {
        ns_image_construct(&image);
        EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 48, 48, 48, 1), 0u);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        for (int z = 0; z < 48; ++z)
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) {
                    const double d2 = (x - 24.0) * (x - 24.0) + (y - 24.0) * (y - 24.0) + (column ? 0 : (z - 24.0) * (z - 24.0));
                    va.set(&va, x, y, z, d2 <= radius * radius ? inside : 0);
                }
        ns_voxel_info(&info, 1, 1, 1);
    }
    ~Volume() { ns_image_destruct(&image); }
};

const double kPi = 3.14159265358979323846;

} // namespace

TEST(NsRayburst, KernelTablesAndRefusedKinds)
{
    ASSERT_EQ(ns_rayburst_init_kernels(), 0u);
    struct Case {
        nsint type;
        nssize vectors, triangles;
    } cases[] = {{0, 0, 0}, {2, 64, 0}, {3, 64, 0}, {4, 42, 80}, {5, 162, 320}, {6, 2562, 5120}, {7, 10242, 20480}, {8, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ns_rayburst_kernel_num_vectors(c.type), c.vectors) << c.type;
        EXPECT_EQ(ns_rayburst_kernel_num_triangles(c.type), c.triangles) << c.type;
        if (c.type >= 4 && c.type <= 7) {
            // Unit directions; triangles index them.
            const NsVector4f* d = ns_rayburst_kernel_vectors(c.type);
            ASSERT_NE(d, nullptr);
            for (nssize i = 0; i < c.vectors; ++i) {
                ASSERT_NEAR(d[i].x * d[i].x + d[i].y * d[i].y + d[i].z * d[i].z, 1.0, 1e-5);
            }
            const nsuint16* t = ns_rayburst_kernel_triangles(c.type);
            for (nssize i = 0; i < 3 * c.triangles; ++i)
                ASSERT_LT(t[i], c.vectors);
        }
    }
    EXPECT_STREQ(ns_rayburst_kernel_type_to_string(6), "3D-surface-2562");
    EXPECT_STREQ(ns_rayburst_interp_type_to_string(1), "trilinear");
    EXPECT_EQ(ns_rayburst_kernel_type_to_string(9), nullptr);

    Volume v(5, true);
    NsRayburst rb;
    for (nsint k : {1, 3})
        EXPECT_EQ(ns_error_code(ns_rayburst_construct(&rb, k, k == 1, 0, &v.image, &v.info, nullptr)), NS_ERROR_NOIMP);
    EXPECT_EQ(ns_error_code(ns_rayburst_construct(&rb, 2, 0, 0, &v.image, &v.info, nullptr)), NS_ERROR_NOIMP);
    EXPECT_EQ(ns_error_code(ns_rayburst_construct(&rb, 2, 1, 2, &v.image, &v.info, nullptr)), NS_ERROR_NOIMP);
}

TEST(NsRayburst, DiscRadiusAndCentreBelowThreshold)
{
    Volume v(5, true);
    for (nsint interp : {0, 1}) {
        SCOPED_TRACE(interp);
        NsRayburst rb;
        ASSERT_EQ(ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_2D_RADIUS_64, 1, interp, &v.image, &v.info, nullptr), 0u);
        ns_rayburst_set_threshold(&rb, 100);
        const NsPoint3f c{24, 24, 24};
        ns_rayburst(&rb, &c);
        EXPECT_NEAR(ns_rayburst_radius(&rb), 5.0, 0.6);
        EXPECT_GE(ns_rayburst_radius(&rb), v.info.min_size_half);
        const NsPoint3f outside{5, 5, 24};
        ns_rayburst(&rb, &outside);
        EXPECT_EQ(ns_rayburst_radius(&rb), 0.0f);
        NsPoint3f a, b;
        ns_rayburst_radius_info(&rb, nullptr, &a, &b, nullptr);
        EXPECT_EQ(a.x, 5.0f);
        EXPECT_EQ(b.y, 5.0f);
        ns_rayburst_destruct(&rb);
    }
}

// The 2-D rays keep to the slice the centre is in, the nearest one: voxel k
// lies at k times the voxel size, and a centre given as a hair less (the float
// product of a slice's position and the reciprocal size often is) is still in
// slice k, not in the one below.
TEST(NsRayburst, TwoDimensionalRaysKeepToTheSliceNearestTheCentre)
{
    Volume v(5, true);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &v.image);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)  // slice 23: a disc of radius 2
            va.set(&va, x, y, 23, (x - 24.0) * (x - 24.0) + (y - 24.0) * (y - 24.0) <= 4 ? 200 : 0);
    for (nsint interp : {0, 1}) {
        NsRayburst rb;
        ASSERT_EQ(ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_2D_RADIUS_64, 1, interp, &v.image, &v.info, nullptr), 0u);
        ns_rayburst_set_threshold(&rb, 100);
        const struct {
            float z, radius;
        } cases[] = {{23.98f, 5}, {24.0f, 5}, {24.45f, 5}, {23.55f, 5}, {23.45f, 2}, {23.0f, 2}, {22.6f, 2}};
        for (const auto& c : cases) {
            const NsPoint3f centre{24, 24, c.z};
            ns_rayburst(&rb, &centre);
            EXPECT_NEAR(ns_rayburst_radius(&rb), c.radius, 0.6) << "interpolation " << interp << ", z " << c.z;
        }
        ns_rayburst_destruct(&rb);
    }
}

TEST(NsRayburst, BallSurfaceAndVolume)
{
    const double r = 10;
    Volume v(r, false);
    NsRayburst rb;
    ASSERT_EQ(ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_3D_SURFACE_2562, 0, 1, &v.image, &v.info, nullptr), 0u);
    ns_rayburst_set_threshold(&rb, 100);
    const NsPoint3f c{24, 24, 24};
    ns_rayburst(&rb, &c);
    EXPECT_NEAR(ns_rayburst_surface_area(&rb), 4 * kPi * r * r, 0.06 * 4 * kPi * r * r);
    EXPECT_NEAR(ns_rayburst_volume(&rb), 4.0 / 3 * kPi * r * r * r, 0.08 * 4.0 / 3 * kPi * r * r * r);
    // Stretching z by 2 halves the volume.
    const double full = ns_rayburst_volume(&rb);
    ns_rayburst_volume_and_surface(&rb, 2);
    EXPECT_NEAR(ns_rayburst_volume(&rb), full / 2, full * 1e-3);
    ns_rayburst_destruct(&rb);
}

TEST(NsRayburst, SingleDirectionStopsAtTheBorderAndTargetsAreReached)
{
    Volume v(100, false);  // bright everywhere
    NsRayburst rb;
    ASSERT_EQ(ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_3D_TARGET, 1, 1, &v.image, &v.info, nullptr), 0u);
    ns_rayburst_set_threshold(&rb, 100);
    ns_rayburst_set_direction(&rb, 0, 0, 1);
    const NsPoint3f c{24, 24, 24};
    ns_rayburst(&rb, &c);
    // Both halves end at the last cell along z: 0 .. 46.
    EXPECT_NEAR(ns_rayburst_radius(&rb), 23.5, 0.6);
    ns_rayburst_destruct(&rb);

    ASSERT_EQ(ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_TO_POINT, 1, 1, &v.image, &v.info, nullptr), 0u);
    ns_rayburst_set_threshold(&rb, 100);
    ns_rayburst_set_target(&rb, &c);
    ns_rayburst(&rb, &c);
    EXPECT_TRUE(rb.reached);
    const NsPoint3f far{30, 24, 24};
    ns_rayburst_set_target(&rb, &far);
    ns_rayburst(&rb, &c);
    EXPECT_TRUE(rb.reached);
    ns_rayburst_destruct(&rb);
}

TEST(NsRayburst, RotationsTurnEachAxisTowardsTheNext)
{
    // A quarter turn about x takes y to z, about y takes z to x, about z takes x to y.
    struct Case {
        NsMatrix44f* (*rotate)(NsMatrix44f*, nsfloat);
        NsVector3f from, to;
    };
    const Case cases[] = {{ns_matrix44f_rotation_x, {0, 1, 0}, {0, 0, 1}},
                          {ns_matrix44f_rotation_y, {0, 0, 1}, {1, 0, 0}},
                          {ns_matrix44f_rotation_z, {1, 0, 0}, {0, 1, 0}}};
    for (const Case& c : cases) {
        NsMatrix44f m;
        c.rotate(&m, float(M_PI / 2));
        NsVector3f out;
        ns_matrix44f_transform(&out, &m, &c.from);
        EXPECT_NEAR(out.x, c.to.x, 1e-6);
        EXPECT_NEAR(out.y, c.to.y, 1e-6);
        EXPECT_NEAR(out.z, c.to.z, 1e-6);
        EXPECT_EQ(m.m[3][3], 1);
    }
}
