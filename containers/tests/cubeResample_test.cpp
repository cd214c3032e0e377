#include "containers/cubeResample.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Source voxel values of a 5 x 4 x 3 cube: a linear field, exact in float.
float field(std::int64_t x, std::int64_t y, std::int64_t z)
{
    return float(10 * x + 20 * y + 40 * z);
}

cubeTb<float> makeSource(std::int64_t w = 5, std::int64_t h = 4, std::int64_t d = 3)
{
    cubeTb<float> c(w, h, d, false);
    for (std::int64_t z = 0; z < d; ++z)
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                c[(z * h + y) * w + x] = field(x, y, z) / 8;  // up to 38.75: fits every pixel type
    return c;
}

ReshapeTransform identity(bool interpolate)
{
    ReshapeTransform t;
    t.interpolate = interpolate ? 1 : 0;
    return t;
}

// A destination of w x h x d voxels inside a padded buffer (row stride w + 2,
// plane stride h + 1 rows) whose gaps hold a guard value.
template <class T>
struct Padded {
    std::int64_t w, h, d;
    std::vector<T> mem;
    cubeT<T> cube;
    Padded(std::int64_t w_, std::int64_t h_, std::int64_t d_, T start)
        : w(w_), h(h_), d(d_), mem(std::size_t((w + 2) * (h + 1) * d), guard()),
          cube(mem.data(), w, h, d, w + 2, h + 1)
    {
        cube.fill(start);
    }
    static T guard() { return T(33); }
    T& at(std::int64_t x, std::int64_t y, std::int64_t z) { return mem[std::size_t(x + (y + z * (h + 1)) * (w + 2))]; }
    bool gapsIntact() const
    {
        for (std::int64_t z = 0; z < d; ++z)
            for (std::int64_t y = 0; y <= h; ++y)
                for (std::int64_t x = 0; x < w + 2; ++x)
                    if ((x >= w || y >= h) && mem[std::size_t(x + (y + z * (h + 1)) * (w + 2))] != guard())
                        return false;
        return true;
    }
};

template <class T>
class Resample : public ::testing::Test {};
using PixelTypes = ::testing::Types<float, unsigned short, short, unsigned char, signed char, int>;
TYPED_TEST_SUITE(Resample, PixelTypes);

TYPED_TEST(Resample, IdentityByWholeVoxelsCopiesAndAdds)
{
    using T = TypeParam;
    cubeTb<float> src = makeSource();
    Padded<T> dst(5, 4, 3, T(0));
    rotateCubeSet(identity(false), src, dst.cube);
    rotateCubeAdd(identity(false), src, dst.cube);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const float v = field(x, y, z) / 8;
                if constexpr (std::is_same_v<T, float>)
                    ASSERT_EQ(dst.at(x, y, z), v + v);
                else  // the copy truncated; the add truncates the float sum once
                    ASSERT_EQ(dst.at(x, y, z), T(std::int32_t(float(T(std::int32_t(v))) + v))) << x << y << z;
            }
    EXPECT_TRUE(dst.gapsIntact());
}

TYPED_TEST(Resample, IdentityByInterpolationLeavesTheFarFaces)
{
    using T = TypeParam;
    cubeTb<float> src = makeSource();
    Padded<T> copied(5, 4, 3, T(9));
    Padded<T> added(5, 4, 3, T(9));
    rotateCubeSet(identity(true), src, copied.cube);
    rotateCubeAdd(identity(true), src, added.cube);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inner = x < 4 && y < 3 && z < 2;
                const float v = field(x, y, z) / 8;
                ASSERT_EQ(copied.at(x, y, z), inner ? kv::resample::toVoxel<T>(v) : T(0)) << x << y << z;
                ASSERT_EQ(added.at(x, y, z), inner ? kv::resample::addTruncated(T(9), v) : T(9)) << x << y << z;
            }
    EXPECT_TRUE(copied.gapsIntact());
    EXPECT_TRUE(added.gapsIntact());
}

TYPED_TEST(Resample, TrilinearSamplesBetweenVoxels)
{
    using T = TypeParam;
    cubeTb<float> src = makeSource();
    // Source (x, y, z) goes to (x - 0.5, y - 0.25, z): destination voxel X samples source X + 0.5.
    ReshapeTransform t = identity(true);
    t.m[12] = -0.5f;
    t.m[13] = -0.25f;
    cubeTb<T> dst(5, 4, 3, true);
    rotateCubeSet(t, src, dst);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = x < 4 && y < 3 && z < 2;
                const float v = (10 * (x + 0.5f) + 20 * (y + 0.25f) + 40 * z) / 8;
                ASSERT_EQ(dst[(z * 4 + y) * 5 + x], inside ? kv::resample::toVoxel<T>(v) : T(0)) << x << y << z;
            }
}

TYPED_TEST(Resample, WholeVoxelFlipMirrorsEveryRow)
{
    using T = TypeParam;
    cubeTb<float> src = makeSource();
    ReshapeTransform t = identity(false);
    t.m[0] = -1;
    t.m[12] = 4;  // width - 1
    cubeTb<T> dst(5, 4, 3, true);
    rotateCubeSet(t, src, dst);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(dst[(z * 4 + y) * 5 + x], kv::resample::toVoxel<T>(field(4 - x, y, z) / 8));
}

TEST(Resample, QuarterTurnWithInexactCosinesMovesVoxelsExactly)
{
    cubeTb<float> src = makeSource();
    const float c = std::cos(std::numbers::pi_v<float> / 2), s = std::sin(std::numbers::pi_v<float> / 2);
    ASSERT_NE(c, 0.0f);
    // (x, y) -> (-y + 3, x): a 4 x 5 x 3 destination.
    ReshapeTransform t = identity(false);
    t.m[0] = c;
    t.m[1] = s;
    t.m[4] = -s;
    t.m[5] = c;
    t.m[12] = 3;
    cubeTb<float> dst(4, 5, 3, true);
    rotateCubeSet(t, src, dst);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(dst[(z * 5 + x) * 4 + (3 - y)], field(x, y, z) / 8);
}

// A turn whose matrix was computed in float (a turn about the cube's centre
// gives entries just below or above whole numbers, and translations of a
// half): every entry goes to its nearest integer, halves away from zero.
TEST(Resample, EntriesJustOffWholeNumbersMoveVoxelsByTheNearestWhole)
{
    cubeTb<float> src = makeSource();
    struct Case {
        float c, s, tx, ty;
        std::int64_t dx, dy;
    } const cases[] = {
        {-4.3711388e-8f, 0.99999994f, 2.9999998f, 0.0f, 3, 0},
        {4.3711388e-8f, 0.99999994f, 3.0000002f, -0.49999997f, 3, 0},
        {-4.3711388e-8f, 1.0000001f, 2.5f, 0.5f, 3, 1},
        {0.0f, 0.99999994f, 3.4999998f, -1.5f, 3, -2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "translation " << k.tx << ", " << k.ty);
        // (x, y) -> (-y + dx, x + dy) in a 4 x 6 x 3 destination.
        ReshapeTransform t = identity(false);
        t.m[0] = k.c;
        t.m[1] = k.s;
        t.m[4] = -k.s;
        t.m[5] = k.c;
        t.m[12] = k.tx;
        t.m[13] = k.ty;
        cubeTb<float> dst(4, 6, 3, true);
        rotateCubeSet(t, src, dst);
        for (std::int64_t z = 0; z < 3; ++z)
            for (std::int64_t y = 0; y < 6; ++y)
                for (std::int64_t x = 0; x < 4; ++x) {
                    const std::int64_t sx = y - k.dy, sy = k.dx - x;
                    const float want = sx >= 0 && sx < 5 && sy >= 0 && sy < 4 ? field(sx, sy, z) / 8 : 0.0f;
                    ASSERT_EQ(dst[(z * 6 + y) * 4 + x], want) << x << " " << y << " " << z;
                }
    }
}

TEST(Resample, TransformsThatMissTheSourceOrAreSingular)
{
    cubeTb<float> src = makeSource();
    ReshapeTransform away = identity(true);
    away.m[12] = 100;
    cubeTb<int> dst(5, 4, 3, false);
    dst.fill(5);
    rotateCubeAdd(away, src, dst);
    EXPECT_EQ(dst[0], 5);
    EXPECT_EQ(dst[59], 5);
    rotateCubeSet(away, src, dst);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(dst[i], 0);

    ReshapeTransform singular = identity(true);
    singular.m[0] = 0;  // determinant exactly 0: sampled as through the identity
    rotateCubeSet(singular, src, dst);
    EXPECT_EQ(dst[(1 * 4 + 2) * 5 + 3], int(field(3, 2, 1) / 8));
}

TEST(Resample, WholeVoxelsLandingOutsideTheDestinationAreDropped)
{
    cubeTb<float> src = makeSource();
    ReshapeTransform t = identity(false);
    t.m[12] = 2;   // columns 3 and 4 would land beyond the row
    t.m[14] = -1;  // plane 0 would land before the first plane
    Padded<float> dst(5, 4, 3, -1.0f);
    rotateCubeSet(t, src, dst.cube);
    EXPECT_TRUE(dst.gapsIntact());
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool hit = x >= 2 && z < 2;
                ASSERT_EQ(dst.at(x, y, z), hit ? field(x - 2, y, z + 1) / 8 : -1.0f) << x << y << z;
            }
    // A translation beyond any size and one that is not a number write nothing.
    t.m[12] = 3e30f;
    rotateCubeAdd(t, src, dst.cube);
    t.m[12] = std::numeric_limits<float>::quiet_NaN();
    t.m[14] = 0;
    cubeTb<float> nanDst(5, 4, 3, true);
    rotateCubeSet(t, src, nanDst);  // NaN rounds to 0: the identity
    EXPECT_EQ(nanDst[59], field(4, 3, 2) / 8);
    EXPECT_TRUE(dst.gapsIntact());
}

// Integer matrices with steps of both signs and partly outside translations,
// against a voxel-by-voxel reference that tests every destination position.
TEST(Resample, WholeVoxelsMatchAVoxelByVoxelReference)
{
    cubeTb<float> src = makeSource(4, 3, 2);
    unsigned seed = 7;
    auto next = [&seed](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + int((seed >> 16) % unsigned(hi - lo + 1));
    };
    for (int round = 0; round < 200; ++round) {
        ReshapeTransform t = identity(false);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                t.m[4 * c + r] = float(next(-2, 2));
        for (int r = 0; r < 3; ++r)
            t.m[12 + r] = float(next(-3, 6));
        Padded<float> dst(5, 4, 3, -1.0f);
        std::vector<float> want(dst.mem);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int X = int(t.m[0] * x + t.m[4] * y + t.m[8] * z + t.m[12]);
                    const int Y = int(t.m[1] * x + t.m[5] * y + t.m[9] * z + t.m[13]);
                    const int Z = int(t.m[2] * x + t.m[6] * y + t.m[10] * z + t.m[14]);
                    if (X >= 0 && X < 5 && Y >= 0 && Y < 4 && Z >= 0 && Z < 3)
                        want[std::size_t(X + (Y + Z * 5) * 7)] = src[(z * 3 + y) * 4 + x];
                }
        rotateCubeSet(t, src, dst.cube);
        ASSERT_EQ(dst.mem, want) << "round " << round;
    }
}

TEST(Resample, ConversionWrapsAndIsDefinedForEveryFloat)
{
    // Integer sum in float, truncated once (whole voxels) and truncated sample
    // added as integers (interpolation): both give 260 -> 4 in a byte.
    for (bool interpolate : {false, true}) {
        cubeTb<float> src(2, 2, 2, false);
        src.fill(10.7f);
        cubeTb<unsigned char> dst(2, 2, 2, false);
        dst.fill(250);
        rotateCubeAdd(identity(interpolate), src, dst);
        EXPECT_EQ(dst[0], 4) << interpolate;
    }
    // A negative fractional sample tells the two apart: a short 5 plus -0.5 is
    // 4 by whole voxels (4.5 truncated once) and 5 by interpolation (5 plus the
    // sample truncated to 0).
    for (bool interpolate : {false, true}) {
        cubeTb<float> src(2, 2, 2, false);
        src.fill(-0.5f);
        cubeTb<short> dst(2, 2, 2, false);
        dst.fill(5);
        rotateCubeAdd(identity(interpolate), src, dst);
        EXPECT_EQ(dst[0], interpolate ? 5 : 4) << interpolate;
    }
    struct Case {
        float in;
        unsigned short u16;
        int i32;
        signed char i8;
    } cases[] = {
        {-1.5f, 65535, -1, -1},
        {70000.9f, 4464, 70000, 112},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
        {1e20f, 65535, std::numeric_limits<int>::max(), -1},
        {-1e20f, 0, std::numeric_limits<int>::min(), 0},
        {std::numeric_limits<float>::infinity(), 65535, std::numeric_limits<int>::max(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        cubeTb<float> src(1, 1, 1, false);
        src[0] = c.in;
        cubeTb<unsigned short> u16(1, 1, 1, true);
        cubeTb<int> i32(1, 1, 1, true);
        cubeTb<signed char> i8(1, 1, 1, true);
        rotateCubeSet(identity(false), src, u16);
        rotateCubeSet(identity(false), src, i32);
        rotateCubeSet(identity(false), src, i8);
        EXPECT_EQ(u16[0], c.u16);
        EXPECT_EQ(i32[0], c.i32);
        EXPECT_EQ(i8[0], c.i8);
    }
}

TEST(Resample, EmptyCubesReceiveNoWrite)
{
    cubeTb<float> src = makeSource();
    std::vector<float> mem(8, 3.0f);
    cubeT<float> flat(mem.data(), 2, 2, 0);
    rotateCubeSet(identity(true), src, flat);
    cubeT<float> noWidth(nullptr, 0, 4, 3);
    cubeTb<float> dst(2, 2, 2, false);
    dst.fill(3.0f);
    rotateCubeSet(identity(false), noWidth, dst);
    EXPECT_EQ(mem, std::vector<float>(8, 3.0f));
    EXPECT_EQ(dst[7], 3.0f);
}

TEST(InvertMatrix4x4, CofactorInverseAndSingularIdentity)
{
    // Column by column: a scale, a shear and a translation.
    const float m[16] = {2, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0.5f, 0, 3, -2, 1, 1};
    float inv[16];
    invertMatrix4x4(inv, m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * k + r] * inv[4 * c + k];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f) << r << c;
        }
    float same[16];
    std::copy(m, m + 16, same);
    invertMatrix4x4(same, same);
    EXPECT_TRUE(std::equal(same, same + 16, inv));

    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    invertMatrix4x4(inv, singular);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inv[i], i % 5 == 0 ? 1.0f : 0.0f);
}

}  // namespace

TEST(Resample, SetTruncatesTowardZeroAndQuarterMatricesExchangeAxes)
{
    cubeTb<float> one(1, 1, 1, false);
    one[0] = 3.9f;
    cubeTb<unsigned char> u8(1, 1, 1, true);
    rotateCubeSet(identity(false), one, u8);
    EXPECT_EQ(u8[0], 3);
    one[0] = -0.5f;
    cubeTb<short> s16(1, 1, 1, false);
    s16.fill(7);
    rotateCubeSet(identity(false), one, s16);
    EXPECT_EQ(s16[0], 0);

    // x and y exchanged: a 2 x 1 x 1 row [1, 2] becomes a 1 x 2 column.
    ReshapeTransform swap = identity(false);
    swap.m[0] = 0, swap.m[1] = 1, swap.m[4] = 1, swap.m[5] = 0;
    cubeTb<float> row(2, 1, 1, false);
    row[0] = 1, row[1] = 2;
    cubeTb<int> column(1, 2, 1, true);
    rotateCubeSet(swap, row, column);
    EXPECT_EQ(column[0], 1);
    EXPECT_EQ(column[1], 2);
}

TEST(Resample, PlaneKernelsSampleOneDestinationPlane)
{
    cubeTb<float> src = makeSource();
    ReshapeTransform t = identity(true);
    t.m[12] = -0.5f;  // destination column X samples source column X + 0.5
    const kv::resample::TrilinearSteps steps = kv::resample::trilinearSteps(t);
    cubeTb<float> dst(5, 4, 3, false);
    dst.fill(1.0f);
    rotatePlaneTrilinearSet(steps, src, dst, 1);
    rotatePlaneTrilinearAdd(steps, src, dst, 1);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const float at = dst[(z * 4 + y) * 5 + x];
                if (z != 1)
                    ASSERT_EQ(at, 1.0f);  // other planes untouched
                else if (x < 4 && y < 3)
                    ASSERT_FLOAT_EQ(at, 2 * (10 * (x + 0.5f) + 20 * y + 40) / 8);
                else
                    ASSERT_EQ(at, 0.0f);  // outside: Set wrote 0, Add left it
            }
}
