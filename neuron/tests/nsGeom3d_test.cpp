/*
 * Checks rays, boxes, spheres, frustums, voxel offset tables, palette colours and window picking
 * against answers worked out by hand. Most tests build a shape in place, call one function and
 * compare the result, and the table-driven ones print a case label on failure. Boxes keep a corner
 * that is least in x but greatest in y and z, so their extents run down from the origin on two
 * axes. Touching counts as contact when a box is involved, but not between two spheres or between
 * a sphere and a frustum.
 */
#include "neuron/nsGeom3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

NsRay3d ray(double ox, double oy, double oz, double dx, double dy, double dz) {
    return {{ox, oy, oz}, {dx, dy, dz}};
}

// Shared by the box and sphere tests. The point is compared only when hit is 1, so misses leave it
// empty.
struct BoxCase {
    const char* what;
    NsRay3d ray;
    int hit;
    NsPoint3d point;
};

TEST(NsRayIntersectsAabbox, AnswersTheEntryPointOrNoHit) {
    NsAABBox3d box;
    // The corner is the least x and the greatest y and z: 0..10, 0..20, 0..30.
    ns_aabbox3d(&box, 0, 20, 30, 10, 20, 30);
    // In the oblique case the ray meets x = 0 at t = 10 and y = 0 at t = 2; it is inside both
    // slabs from t = 10, at (0, 8, 5). In the last case it leaves the x slab at t = 15 but would
    // reach y = 0 at t = 50, so it misses.
    const BoxCase cases[] = {
        {"starts inside: its own origin", ray(5, 5, 5, 1, 0, 0), 1, {5, 5, 5}},
        {"enters through the low x face", ray(-5, 10, 15, 1, 0, 0), 1, {0, 10, 15}},
        {"enters through the high z face", ray(5, 5, 40, 0, 0, -1), 1, {5, 5, 30}},
        {"oblique: the later entry plane wins", ray(-10, -2, 5, 1, 1, 0), 1, {0, 8, 5}},
        {"points away", ray(-5, 10, 15, -1, 0, 0), 0, {}},
        {"parallel to the face it is outside of", ray(-5, 10, 15, 0, 1, 0), 0, {}},
        {"passes beside the box", ray(-5, 25, 15, 1, 0, 0), 0, {}},
        {"outside on two axes, misses the corner", ray(-5, -5, 15, 1, 0.1, 0), 0, {}},
    };
    for (const BoxCase& c : cases) {
        // A value no case expects, so a hit that fails to write the point is caught.
        NsPoint3d p{-99, -99, -99};
        EXPECT_EQ(ns_ray_intersects_aabbox(c.ray, box, &p), c.hit) << c.what;
        if (c.hit) {
            EXPECT_DOUBLE_EQ(p.x, c.point.x) << c.what;
            EXPECT_DOUBLE_EQ(p.y, c.point.y) << c.what;
            EXPECT_DOUBLE_EQ(p.z, c.point.z) << c.what;
        }
    }
}

TEST(NsRayIntersectsSphere, AnswersTheNearestPointInFront) {
    NsSphered s;
    ns_sphered(&s, 10, 0, 0, 2);
    // The sphere spans x from 8 to 12. The ray at y = 2 is tangent and still counts as a hit,
    // while the one at y = 3 passes outside.
    const BoxCase cases[] = {
        {"from outside: the near side", ray(0, 0, 0, 1, 0, 0), 1, {8, 0, 0}},
        {"from inside: the exit point", ray(10, 0, 0, 0, 1, 0), 1, {10, 2, 0}},
        {"points away", ray(0, 0, 0, -1, 0, 0), 0, {}},
        {"misses", ray(0, 3, 0, 1, 0, 0), 0, {}},
        {"grazes", ray(0, 2, 0, 1, 0, 0), 1, {10, 2, 0}},
    };
    for (const BoxCase& c : cases) {
        NsPoint3d p{-99, -99, -99};
        EXPECT_EQ(ns_ray_intersects_sphere(c.ray, s, &p), c.hit) << c.what;
        if (c.hit) {
            // An absolute tolerance, because a relative one allows almost no error where the
            // expected coordinate is 0.
            EXPECT_NEAR(p.x, c.point.x, 1e-12) << c.what;
            EXPECT_NEAR(p.y, c.point.y, 1e-12) << c.what;
            EXPECT_NEAR(p.z, c.point.z, 1e-12) << c.what;
        }
    }
}

TEST(NsAABBox3d, TheCornerIsTheLeastXAndTheGreatestYAndZ)
{
    NsAABBox3d box;
    // Extents follow from the corner and the sizes: x runs 1 to 1 + 10 = 11, y runs 2 - 20 = -18
    // to 2, z runs 3 - 30 = -27 to 3.
    ns_aabbox3d(&box, 1, 2, 3, 10, 20, 30);
    NsPoint3d lo, hi, c[8];
    ns_aabbox3d_min(&box, &lo);
    ns_aabbox3d_max(&box, &hi);
    EXPECT_EQ(lo.x, 1);
    EXPECT_EQ(lo.y, -18);
    EXPECT_EQ(lo.z, -27);
    EXPECT_EQ(hi.x, 11);
    EXPECT_EQ(hi.y, 2);
    EXPECT_EQ(hi.z, 3);
    // The corner index works as three bits: bit 0 adds the width in x, bit 1 subtracts the height
    // in y, bit 2 subtracts the length in z.
    ns_aabbox3d_corners(&box, c);
    const double expected[8][3] = {{1, 2, 3},    {11, 2, 3},    {1, -18, 3},   {11, -18, 3},
                                   {1, 2, -27},  {11, 2, -27},  {1, -18, -27}, {11, -18, -27}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c[i].x, expected[i][0]) << i;
        EXPECT_EQ(c[i].y, expected[i][1]) << i;
        EXPECT_EQ(c[i].z, expected[i][2]) << i;
    }
    // Growing by 1 moves the origin outwards, down in x but up in y and z, and adds 2 to each
    // size.
    ns_aabbox3d_expand(&box, 1);
    EXPECT_EQ(box.origin.x, 0);
    EXPECT_EQ(box.origin.y, 3);
    EXPECT_EQ(box.origin.z, 4);
    EXPECT_EQ(box.width, 12);
    EXPECT_EQ(box.height, 22);
    EXPECT_EQ(box.length, 32);
}

TEST(NsAABBox3d, BoxesOverlapWithClosedBounds)
{
    NsAABBox3d a, b;
    ns_aabbox3d(&a, 0, 10, 10, 10, 10, 10); // 0..10 on every axis
    // Each y and z here is the top of a box of side 10, so y = 0 covers -10..0 and touches a at 0,
    // and z = 20 covers 10..20. The last box overlaps partly, with 5..15 on each axis.
    const struct {
        const char* what;
        double x, y, z;
        bool overlap;
    } cases[] = {
        {"shares the x = 10 face", 10, 10, 10, true},
        {"shares the y = 0 face", 0, 0, 10, true},
        {"shares the z = 20 face", 0, 10, 20, true},
        {"just past x", 10.001, 10, 10, false},
        {"just below y", 0, -0.001, 10, false},
        {"inside", 5, 15, 15, true},
    };
    for (const auto& c : cases) {
        ns_aabbox3d(&b, c.x, c.y, c.z, 10, 10, 10);
        // Asked both ways round, since the answer must not depend on argument order.
        EXPECT_EQ(ns_aabbox3d_intersects_aabbox(&a, &b), c.overlap) << c.what;
        EXPECT_EQ(ns_aabbox3d_intersects_aabbox(&b, &a), c.overlap) << c.what;
    }
}

TEST(NsSphered, SpheresAndBoxesAndFrustums)
{
    NsSphered a, b;
    ns_sphered(&a, 0, 0, 0, 1);
    // Centres 2 apart with radii 1 + 1 just touch, which is not an intersection. The calls nest
    // because ns_sphered returns the sphere it fills.
    EXPECT_FALSE(ns_sphered_intersects_sphere(&a, ns_sphered(&b, 2, 0, 0, 1)));
    EXPECT_TRUE(ns_sphered_intersects_sphere(&a, ns_sphered(&b, 1.999, 0, 0, 1)));

    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 10, 10, 10, 10, 10);
    EXPECT_TRUE(ns_sphered_intersects_aabbox(ns_sphered(&b, -2, 5, 5, 2), &box)); // touches x = 0
    EXPECT_FALSE(ns_sphered_intersects_aabbox(ns_sphered(&b, -2.001, 5, 5, 2), &box));
    EXPECT_TRUE(ns_sphered_intersects_aabbox(ns_sphered(&b, 5, 5, 12, 2), &box)); // touches z = 10
    EXPECT_TRUE(ns_sphered_intersects_aabbox(ns_sphered(&b, 5, 5, 5, 0.1), &box));

    // A frustum of no length is a sphere at the end with the larger radius;
    // equal radii take the second end.
    NsConicalFrustumd f{{0, 0, 0}, {0.000001, 0, 0}, 2, 1};
    // The larger end has radius 2, so the reach is 2 + 1 = 3: a distance of 2.9 hits and exactly 3
    // does not.
    EXPECT_TRUE(ns_sphered_intersects_frustum(ns_sphered(&b, -2.9, 0, 0, 1), &f));
    EXPECT_FALSE(ns_sphered_intersects_frustum(ns_sphered(&b, -3, 0, 0, 1), &f));
    f.r1 = 1; // a tie: the sphere reaches the first end but not the second
    // The first end is 1.9999995 away, within the reach of 2, but the second is 2.0000005 away, so
    // the answer shows which end was taken.
    EXPECT_FALSE(ns_sphered_intersects_frustum(ns_sphered(&b, -1.9999995, 0, 0, 1), &f));
    f = {{0, 0, 0}, {10, 0, 0}, 1, 1};
    // With radius 1 along the axis and 1 for the sphere, 1.5 off the axis hits, while 4 off it or
    // 3 past the end is too far.
    EXPECT_TRUE(ns_sphered_intersects_frustum(ns_sphered(&b, 5, 1.5, 0, 1), &f));
    EXPECT_FALSE(ns_sphered_intersects_frustum(ns_sphered(&b, 5, 4, 0, 1), &f));
    EXPECT_FALSE(ns_sphered_intersects_frustum(ns_sphered(&b, 13, 0, 0, 1), &f));
}

TEST(NsGeom3d, AnglesCubesOffsetsAndPalette)
{
    // The lengths differ on purpose: the angle must not depend on them.
    const NsVector3d x{1, 0, 0}, y{0, 2, 0};
    EXPECT_DOUBLE_EQ(ns_vector3d_angle(&x, &y), M_PI / 2);
    const NsVector3f xf{1, 0, 0}, d{1, 1, 0};
    EXPECT_NEAR(ns_vector3f_angle(&xf, &d), float(M_PI / 4), 1e-6);

    // The corners are inclusive and may come in either order: from 5 down to 2 is 4 voxels, and
    // equal coordinates give 1.
    NsCubei cube{{5, 0, 7}, {2, 0, 7}};
    EXPECT_EQ(ns_cubei_width(&cube), 4u);
    EXPECT_EQ(ns_cubei_height(&cube), 1u);
    // The full 16-bit range gives a width that no longer fits in 16 bits.
    cube = {{-32768, 0, 0}, {32767, 0, 0}};
    EXPECT_EQ(ns_cubei_width(&cube), 65536u);

    for (int i = 0; i < 8; ++i) {
        // The bits of the index pick the signs of x, y and z, so entry 5 is (1, -1, 1).
        EXPECT_EQ(ns_voxel_offsets8[i].dx, i & 1 ? 1 : -1) << i;
        EXPECT_EQ(ns_voxel_offsets8[i].dy, i & 2 ? 1 : -1) << i;
        EXPECT_EQ(ns_voxel_offsets8[i].dz, i & 4 ? 1 : -1) << i;
    }
    for (int i = 0; i < 6; ++i) {
        // The last six of the 26 offsets must follow the order of the six-neighbour table, whose
        // entries each step by one along a single axis.
        EXPECT_EQ(ns_voxel_offsets26[20 + i].dx, ns_voxel_offsets6[i].dx);
        EXPECT_EQ(std::abs(ns_voxel_offsets6[i].dx) + std::abs(ns_voxel_offsets6[i].dy) +
                      std::abs(ns_voxel_offsets6[i].dz),
                  1);
    }
    EXPECT_EQ(paletteColor(0), 0xFF000000u);
    EXPECT_EQ(paletteColor(6), 0xFF00A5FFu); // orange: red 255 in the low byte, green 165
    EXPECT_EQ(paletteColor(13), 0xFFFFFF00u);
}

TEST(NsAABBox3d, CornerLinesPointIntoTheBox)
{
    NsAABBox3d box;
    ns_aabbox3d(&box, 0, 8, 8, 8, 8, 8);
    std::vector<std::pair<NsPoint3d, NsPoint3d>> lines;
    // The lambda captures nothing so that it can convert to a plain function pointer; the vector
    // travels through the user pointer instead.
    ns_aabbox3d_corner_lines(&box, [](void* u, const NsPoint3d* a, const NsPoint3d* b) {
        static_cast<std::vector<std::pair<NsPoint3d, NsPoint3d>>*>(u)->push_back({*a, *b});
    }, &lines);
    // Three lines, one per axis, leave each of the 8 corners.
    ASSERT_EQ(lines.size(), 24u);
    for (const auto& [a, b] : lines) {
        const double len = std::fabs(b.x - a.x) + std::fabs(b.y - a.y) + std::fabs(b.z - a.z);
        EXPECT_EQ(len, 2);
        for (double v : {b.x, b.y, b.z})
            EXPECT_TRUE(v >= 0 && v <= 8);
    }
    EXPECT_EQ(lines[0].second.x, 2); // from (0, 8, 8) along x
    EXPECT_EQ(lines[1].second.y, 6); // along y, downwards into the box
}

TEST(NsRay3d, WindowRowsCountFromTheTop)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int viewport[4] = {0, 0, 800, 600};
    NsRay3d ray;
    NsLine3d line;
    // Identity matrices leave the result in normalised coordinates, where column 400 of 800 maps
    // to x = 0.
    ASSERT_TRUE(ns_ray3d_and_line_from_window(400, 0, identity, identity, viewport, &ray, &line));
    // Row 0 of the window is viewport row 599: the top edge.
    EXPECT_NEAR(line.P1.y, 599.0 / 600 * 2 - 1, 1e-12);
    EXPECT_NEAR(line.P1.x, 0, 1e-12);
    EXPECT_NEAR(line.P1.z, -1, 1e-12);
    EXPECT_NEAR(line.P2.z, 1, 1e-12);
    // The end points are 2 apart in z, yet the direction has length 1.
    EXPECT_NEAR(ray.direction.z, 1, 1e-12);
    // An all-zero projection has no inverse, so the call must report failure.
    const double singular[16] = {};
    EXPECT_FALSE(ns_ray3d_from_window(0, 0, identity, singular, viewport, &ray));
}

}  // namespace
