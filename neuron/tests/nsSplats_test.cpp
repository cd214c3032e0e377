// Splat sets: which voxels become splats, their order three ways, the
// threshold with its contrast, the array a view matrix walks, picking, and a
// build that leaves the previous set in place until it swaps the new one in.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/ns/src/image/nssplats.h"
#include "nsTestSupport.h"

namespace {

// A cube of n x n x n voxels in one channel, zeroed so that a test sets just the voxels it needs.
// It owns its image, and a copy would destruct the same image twice, so pass it by reference.
// set() writes single bytes, which fits the default 8-bit type.
struct Volume {
    NsImage image;
    explicit Volume(nsint n, NsPixelType type = NS_PIXEL_LUM_U8)
    {
        ns_image_construct(&image);
        EXPECT_EQ(ns_image_create(&image, type, nssize(n), nssize(n), nssize(n), 1), 0u);
        std::fill_n(static_cast<nsuint8*>(ns_image_pixels(&image)), ns_image_size(&image), 0);
    }
    ~Volume() { ns_image_destruct(&image); }
    void set(nsint x, nsint y, nsint z, nsuint8 v)
    {
        // Rows are reached through row_size, so they may be longer than n. Nothing checks the
        // range here: x, y and z must lie in 0 to n - 1.
        static_cast<nsuint8*>(ns_image_slice(&image, nssize(z)))[nssize(y) * image.row_size + nssize(x)] = v;
    }
};

// Ties construct and destruct of a set to a scope, so that the set is destructed even when a
// failed ASSERT returns from the test early.
struct Splats {
    NsSplats s;
    Splats() { ns_splats_construct(&s); }
    ~Splats() { ns_splats_destruct(&s); }
};

} // namespace

// A voxel at or above the threshold of 100 passes, and becomes a splat unless its neighbours
// enclose it, so a solid block gives just its shell.
TEST(NsSplats, SurfaceVoxelsBecomeSplats)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, int>> bright;
        nssize splats;
        nsuint8 value = 200;
        nsuint8 corners = 0;  // the value of the block's eight corners, when set
    };
    std::vector<std::tuple<int, int, int>> block;
    for (int z = 3; z < 6; ++z)
        for (int y = 3; y < 6; ++y)
            for (int x = 3; x < 6; ++x)
                block.emplace_back(x, y, z);
    // The block has 27 voxels and loses the enclosed (4, 4, 4), which leaves 26. With corners of
    // exactly 100 the count stays 26; if those failed the threshold, eight would drop out and at
    // most 19 could remain.
    const Case cases[] = {
        {"one bright voxel", {{4, 4, 4}}, 1},
        {"a block whose corners lie exactly at the threshold: its centre is still interior", block, 26, 200, 100},
        {"a 3 x 3 x 3 block: its centre is interior", block, 26},
        {"a voxel on the border", {{0, 4, 4}}, 1},
        {"nothing bright", {}, 0},
        {"a voxel exactly at the threshold passes", {{4, 4, 4}}, 1, 100},
        {"one step below it does not", {{4, 4, 4}}, 0, 99},
    };
    for (const Case& c : cases) {
        Volume v(9);
        for (auto [x, y, z] : c.bright)
            v.set(x, y, z, c.value);
        // Runs after the fill so that it overwrites the block's value. Bits 0, 1 and 2 of corner
        // choose x, y and z: corner 5 is binary 101 and gives (5, 3, 5).
        if (c.corners)
            for (int corner = 0; corner < 8; ++corner)
                v.set(corner & 1 ? 5 : 3, corner & 2 ? 5 : 3, corner & 4 ? 5 : 3, c.corners);
        Splats sp;
        EXPECT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE,
                                                0, nullptr),
                  0u);
        EXPECT_EQ(sp.s.count, c.splats) << c.name;
    }
}

TEST(NsSplats, TheThreeArraysAreSortedAndCarryIntensityAndNormal)
{
    // The voxels have a different order along each axis: by z their values run 120, 90, 250, by y
    // 250, 120, 90 and by x 90, 120, 250. An array sorted for one axis would therefore fail the
    // check for another.
    Volume v(8);
    v.set(1, 6, 2, 90);
    v.set(5, 0, 7, 250);
    v.set(3, 3, 0, 120);
    Splats sp;
    ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 50, 0, NS_FALSE, 0,
                                            nullptr),
              0u);
    // Stops on a wrong count, since the lines below read up to index 2.
    ASSERT_EQ(sp.s.count, 3u);
    for (nssize i = 1; i < 3; ++i) {
        EXPECT_LE(sp.s.by_z[i - 1].z, sp.s.by_z[i].z);
        EXPECT_LE(sp.s.by_y[i - 1].y, sp.s.by_y[i].y);
        EXPECT_LE(sp.s.by_x[i - 1].x, sp.s.by_x[i].x);
    }
    const NsSplat& top = sp.s.by_z[2];
    EXPECT_EQ(top.z, 7);
    EXPECT_EQ(top.intensity, 250);
    EXPECT_EQ(top.color, -1);
    // A lone voxel has no gradient from its corners: the normal faces -z.
    EXPECT_EQ(std::tuple(top.nx, top.ny, top.nz), std::tuple(nsint8(0), nsint8(0), nsint8(-127)));
}

// With the three projections given, a splat's intensity combines what they
// show at its place: their mean, largest or smallest; without, its own value.
TEST(NsSplats, TheProjectionsCombineIntoTheIntensity)
{
    // One slice of a single value, so the result does not depend on which pixel of the projection
    // a splat looks up.
    struct Plane {
        NsImage image;
        Plane(nssize w, nssize h, nsuint8 v)
        {
            ns_image_construct(&image);
            EXPECT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, w, h, 1, 1), 0u);
            std::fill_n(static_cast<nsuint8*>(ns_image_pixels(&image)), ns_image_size(&image), v);
        }
        ~Plane() { ns_image_destruct(&image); }
    };
    Volume v(4);
    v.set(1, 2, 3, 200);
    Plane xy(4, 4, 30), zy(4, 4, 60), xz(4, 4, 91);
    // The mean is (30 + 60 + 91) / 3 = 60.33, kept as 60. Three of these results lie under the
    // threshold of 100 and still belong to a splat: the voxel's own 200 is what gets tested, not
    // the combined intensity.
    for (auto [combine, intensity] : {std::pair{NS_SPLATS_COMBINE_AVERAGE, 60}, std::pair{NS_SPLATS_COMBINE_MAX, 91},
                                      std::pair{NS_SPLATS_COMBINE_MIN, 30}, std::pair{NS_SPLATS_COMBINE_NONE, 200}}) {
        SCOPED_TRACE(combine);
        Splats sp;
        ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, &xy.image, &zy.image, &xz.image, 100,
                                                combine, NS_FALSE, 0, nullptr),
                  0u);
        ASSERT_EQ(sp.s.count, 1u);
        EXPECT_EQ(sp.s.by_z[0].intensity, intensity);
    }
}

TEST(NsSplats, TheContrastRaisesTheThresholdInEightBitSteps)
{
    // Has to exist before the build, as it collects what is printed during its lifetime.
    nstest::PrintedText printed;
    Volume v(4);
    v.set(1, 1, 1, 254);
    v.set(2, 2, 2, 255);
    Splats sp;
    ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 250, 0, NS_FALSE, 10,
                                            nullptr),
              0u);
    // At the 250 passed in, both voxels would have become splats; at the raised threshold 254
    // drops out and 255 stays.
    EXPECT_EQ(sp.s.count, 1u);
    EXPECT_EQ(sp.s.threshold, 255);
    // take() empties the collected text, so both searches work on this one copy.
    const std::string text = printed.take();
    EXPECT_NE(text.find("splats: passed threshold (8-bit) = 250"), std::string::npos) << text;
    EXPECT_NE(text.find("splats: actual threshold (8-bit) = 255"), std::string::npos) << text;
}

TEST(NsSplats, BuildFromVoxelsUsesTheTableAsTheStructure)
{
    // The image stays zero throughout: the splats and their intensities come from the table. Its
    // 27 entries lose the enclosed (2, 2, 2), which leaves 26.
    Volume v(6);
    NsVoxelTable table;
    ASSERT_EQ(ns_voxel_table_construct(&table, nullptr), 0u);
    ns_voxel_table_set_dimensions(&table, 6, 6, 6);
    for (int z = 1; z < 4; ++z)
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x) {
                const NsPoint3s p{nsint16(x), nsint16(y), nsint16(z)};
                ASSERT_EQ(ns_voxel_table_add(&table, &p, nullptr, nullptr, 7.9f), 0u);
            }
    Splats sp;
    ASSERT_EQ(ns_splats_create_by_voxels(&sp.s, &v.image, nullptr, &table, nullptr, nullptr, nullptr, 0, NS_FALSE,
                                         nullptr),
              0u);
    EXPECT_EQ(sp.s.count, 26u);
    EXPECT_EQ(sp.s.by_z[0].intensity, 7);  // the stored value rounded down
    ns_voxel_table_destruct(&table);
}

TEST(NsSplats, TheViewMatrixChoosesTheArrayAndItsDirection)
{
    struct Case {
        double m2, m6, m10;
        char axis;
        nsboolean backward;
    };
    // Of m2 (x), m6 (y) and m10 (z), the entry of largest magnitude names the axis, and a negative
    // sign means walking its array backward. In the fourth case -0.9 outweighs 0.1 and 0.2, so y
    // is walked backward. Three equal entries fall to z.
    for (const Case& c : {Case{0, 0, -1, 'z', NS_TRUE}, Case{0, 0, 1, 'z', NS_FALSE}, Case{0.9, 0.1, 0.2, 'x', NS_FALSE},
                          Case{0.1, -0.9, 0.2, 'y', NS_TRUE}, Case{0.5, 0.5, 0.5, 'z', NS_FALSE}}) {
        nsdouble m[16] = {};
        m[2] = c.m2, m[6] = c.m6, m[10] = c.m10;
        nsboolean backward;
        EXPECT_EQ(ns_splats_order(m, &backward), c.axis) << c.m2 << " " << c.m6 << " " << c.m10;
        EXPECT_EQ(backward, c.backward);
    }
}

TEST(NsSplats, PickingFindsTheNearestSplatOrNothing)
{
    NsVoxelInfo vi;
    // With 1 on each axis, ray and voxel coordinates coincide: a hit on the voxel at z = 2 gives
    // at.z = 2.
    ns_voxel_info(&vi, 1, 1, 1);
    NsRay3d ray{{4, 4, -10}, {0, 0, 1}};
    NsPoint3f at;
    Splats empty;
    EXPECT_FALSE(ns_splats_find_by_ray(&empty.s, &vi, &ray, &at, nullptr));

    Volume v(9);
    v.set(4, 4, 2, 200);
    v.set(4, 4, 6, 200);
    Splats sp;
    ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE, 0,
                                            nullptr),
              0u);
    // From z = -10 the splat at z = 2 is 12 away and the one at z = 6 is 16 away.
    ASSERT_TRUE(ns_splats_find_by_ray(&sp.s, &vi, &ray, &at, nullptr));
    EXPECT_EQ(at.z, 2);
    // From the other side z = 6 is 14 away and z = 2 is 18, so the answer follows the ray's
    // direction and not the order of the array.
    ray.origin = NsPoint3d{4, 4, 20};
    ray.direction = NsVector3d{0, 0, -1};
    ASSERT_TRUE(ns_splats_find_by_ray(&sp.s, &vi, &ray, &at, nullptr));
    EXPECT_EQ(at.z, 6);
    ray.origin = NsPoint3d{0, 0, -10};
    ray.direction = NsVector3d{0, 0, 1};  // passes more than 1.5 voxels away
    EXPECT_FALSE(ns_splats_find_by_ray(&sp.s, &vi, &ray, &at, nullptr));
    // A ray between two splats at the same depth hits both at one distance:
    // the first in depth order is taken, whichever the search meets first.
    {
        // Both splats lie one voxel to the side of the ray at x = 4, within its reach of 1.5.
        Volume pair(9);
        pair.set(3, 4, 5, 200);
        pair.set(5, 4, 5, 200);
        Splats two;
        ASSERT_EQ(ns_splats_create_by_threshold(&two.s, &pair.image, nullptr, nullptr, nullptr, nullptr, 100, 0,
                                                NS_FALSE, 0, nullptr),
                  0u);
        ASSERT_EQ(two.s.count, 2u);
        // Read from the set instead of written as 3 or 5, because sorting by z alone does not
        // settle which of two equal depths comes first.
        const float first = float(two.s.by_z[0].x);
        for (const NsRay3d& between : {NsRay3d{{4, 4, -10}, {0, 0, 1}}, NsRay3d{{4, 4, 20}, {0, 0, -1}}}) {
            NsPoint3f hit;
            ASSERT_TRUE(ns_splats_find_by_ray(&two.s, &vi, &between, &hit, nullptr));
            EXPECT_EQ(hit.x, first) << between.direction.z;
        }
    }
    const NsCubei region{{0, 0, 0}, {8, 8, 8}};
    NsPoint3s voxel{};
    // Starts as NS_TRUE so that the check below proves the call cleared it. The ray is still the
    // one that missed, and a miss is no error: the call returns 0 and reports it through found.
    nsboolean found = NS_TRUE;
    EXPECT_EQ(ns_splats_pick_point(&vi, &v.image, &region, &sp.s, &ray, &voxel, &found, nullptr), 0u);
    EXPECT_FALSE(found);
}

namespace {

// Borrows the set under construction and records its count at each poll, so the set must outlive
// the build.
struct Watch {
    NsSplats* set;
    std::vector<nssize> seen;
};

// The cancel callback. It receives the Watch through the last argument of ns_progress_init, and by
// returning NS_FALSE it lets the build go on.
nsboolean watchCancelled(nspointer user)
{
    auto* w = static_cast<Watch*>(user);
    w->seen.push_back(w->set->count);
    return NS_FALSE;
}

} // namespace

TEST(NsSplats, ABuildFillsArraysOfItsOwnAndSwapsThemInAtItsEnd)
{
    Volume v(40);
    v.set(10, 10, 10, 200);
    Splats sp;
    ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE, 0,
                                            nullptr),
              0u);
    // The old set must hold something, or the zeros recorded during the second build would prove
    // nothing.
    ASSERT_EQ(sp.s.count, 1u);
    v.set(20, 20, 20, 200);
    v.set(30, 30, 30, 200);
    Watch w{&sp.s, {}};
    NsProgress progress;
    ns_progress_init(&progress, watchCancelled, nullptr, nullptr, nullptr, &w);
    ASSERT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE, 0,
                                            &progress),
              0u);
    EXPECT_EQ(sp.s.count, 3u);
    // Without this check the loop below would also pass if the callback had never been called.
    ASSERT_FALSE(w.seen.empty());
    // While it ran, the set a view draws held an empty set: the build started
    // afresh, and only the swap at its end put the three splats in.
    for (nssize n : w.seen)
        EXPECT_EQ(n, 0u);
}

TEST(NsSplats, ACancelledBuildLeavesAnEmptySet)
{
    Volume v(8);
    v.set(3, 3, 3, 200);
    Splats sp;
    NsProgress progress;
    ns_progress_init(
        &progress, [](nspointer) { return nsboolean(NS_TRUE); }, nullptr, nullptr, nullptr, nullptr);
    // The callback says yes from its first call on. Cancelling still returns 0, so the return
    // value alone does not tell a cancelled build from a finished one.
    EXPECT_EQ(ns_splats_create_by_threshold(&sp.s, &v.image, nullptr, nullptr, nullptr, nullptr, 100, 0, NS_FALSE, 0,
                                            &progress),
              0u);
    EXPECT_EQ(sp.s.count, 0u);
    EXPECT_EQ(sp.s.by_z, nullptr);
}

TEST(NsRender3d, DisplayListGeometry)
{
    // Complexity 2: 8 strips of 2 + 2 x 3 vertices from pole to pole, each of unit length.
    const auto strips = ns_render_3d_unit_sphere_strips(2);
    ASSERT_EQ(strips.size(), 8u);
    for (const auto& s : strips) {
        ASSERT_EQ(s.size(), 8u);
        EXPECT_EQ(s.front().y, 1);
        EXPECT_EQ(s.back().y, -1);
        for (const NsVector3f& p : s)
            EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0, 1e-6);
    }
    EXPECT_TRUE(ns_render_3d_unit_sphere_strips(0).empty());
    // The cylinder: n rings of 4n + 1 (point, normal) pairs of two heights.
    const auto cyl = ns_render_3d_unit_cylinder_strip(2);
    // Two rings of 4 x 2 + 1 = 9 steps, each with point, normal, point, normal, make 2 x 9 x 4 =
    // 72 vectors. Points sit at even indices and normals at odd ones, so cyl[0] and cyl[2] are the
    // upper and lower edge of the first ring, at 1 and 0.5.
    ASSERT_EQ(cyl.size(), 2u * 9u * 4u);
    EXPECT_EQ(cyl[0].y, 1);
    EXPECT_EQ(cyl[2].y, 0.5f);
    EXPECT_EQ(cyl.back().y, 0);  // the last normal
    EXPECT_EQ(cyl[cyl.size() - 2].y, 0);
    EXPECT_TRUE(ns_render_3d_unit_cylinder_strip(0).empty());
}
