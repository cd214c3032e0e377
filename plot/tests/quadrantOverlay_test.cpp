// The quadrant marks of a two-channel scatter plot for every pixel type: which
// pixels are marked against a plain double reference, thresholds beyond the
// type's range, NaN, empty planes and pixel types without a kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plot/graph/quadrantOverlay.h"

namespace {

// The reference: a pixel is marked when each value lies on its chosen side,
// compared in double (truncated thresholds for the integer types).
template <class T>
std::vector<std::uint32_t> reference(const std::vector<T>& x, const std::vector<T>& y, double tx, double ty,
                                     bool bx, bool by)
{
    if constexpr (std::is_integral_v<T>) {
        tx = std::trunc(tx);
        ty = std::trunc(ty);
    }
    std::vector<std::uint32_t> out(x.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const bool xa = double(x[i]) >= tx, ya = double(y[i]) >= ty;
        if (xa != bx && ya != by)
            out[i] = graph::kQuadrantMarkRed;
    }
    return out;
}

// A plane of n values spread over the type's whole range (and some NaN for float).
template <class T>
std::vector<T> plane(std::size_t n, std::uint32_t seed)
{
    std::vector<T> v(n);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        if constexpr (std::is_floating_point_v<T>)
            v[i] = (s % 97 == 0) ? std::numeric_limits<T>::quiet_NaN() : T(double(s % 2001) - 1000.0);
        else
            v[i] = sizeof(T) == 4 ? T(s) : T(s >> 7);
    }
    return v;
}

template <class T>
void checkType(int code, double tx, double ty)
{
    // Not multiples of the job count; the larger one in runs of whole vectors.
    for (const std::size_t n : {std::size_t(1237), std::size_t(100003)}) {
        const std::vector<T> x = plane<T>(n, 1), y = plane<T>(n, 2);
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const bool bx = quadrant & 1, by = quadrant & 2;
            std::vector<std::uint32_t> marks(n, 0);
            ASSERT_TRUE(graph::paintQuadrant(code, x.data(), y.data(), std::int64_t(n), tx, ty, bx, by, marks.data()));
            const std::vector<std::uint32_t> want = reference(x, y, tx, ty, bx, by);
            EXPECT_EQ(marks, want) << "type " << code << " quadrant " << quadrant << " n " << n;
            // Unmarked words keep what they held; with clearOthers they become 0.
            std::vector<std::uint32_t> kept(n, 7), cleared(n, 7);
            graph::paintQuadrant(code, x.data(), y.data(), std::int64_t(n), tx, ty, bx, by, kept.data());
            graph::paintQuadrant(code, x.data(), y.data(), std::int64_t(n), tx, ty, bx, by, cleared.data(),
                                 graph::kQuadrantMarkRed, true);
            std::vector<std::uint32_t> wantKept = want;
            for (std::uint32_t& w : wantKept)
                w = w ? w : 7;
            EXPECT_EQ(kept, wantKept) << "type " << code << " quadrant " << quadrant << " n " << n;
            EXPECT_EQ(cleared, want) << "type " << code << " quadrant " << quadrant << " n " << n;
        }
    }
}

} // namespace

TEST(QuadrantOverlay, EveryPixelTypeMarksThePixelsOfTheChosenQuadrant)
{
    checkType<unsigned char>(1, 100, 200);
    checkType<unsigned short>(2, 30000.7, 12000);
    checkType<unsigned short>(4, 1000, 3000);
    checkType<unsigned short>(5, 9000, 100);
    checkType<short>(3, -100.9, 250);
    checkType<float>(6, 12.5, -3.25);
    checkType<signed char>(7, -10, 5);
    checkType<int>(8, -5.5e8, 3e8);
    // thresholds beyond the type's range on one axis or both
    checkType<unsigned char>(1, 300, -1);
    checkType<unsigned char>(1, 255, 0);
    checkType<signed char>(7, -200, 127);
    checkType<unsigned short>(2, 70000, 5);
    checkType<short>(3, -40000, 40000);
    checkType<int>(8, 3e9, -3e9);
}

TEST(QuadrantOverlay, AValueOnAThresholdIsAtOrAboveAndNaNIsBelow)
{
    const std::vector<unsigned short> x{99, 100, 101, 99}, y{200, 199, 200, 150};
    std::vector<std::uint32_t> m(4, 0);
    ASSERT_TRUE(graph::paintQuadrant(2, x.data(), y.data(), 4, 100, 200, true, true, m.data()));
    EXPECT_EQ(m, (std::vector<std::uint32_t>{0, 0, 0, 0xff0000ffu}));
    m.assign(4, 0);
    ASSERT_TRUE(graph::paintQuadrant(2, x.data(), y.data(), 4, 100, 200, false, false, m.data()));
    EXPECT_EQ(m, (std::vector<std::uint32_t>{0, 0, 0xff0000ffu, 0}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> fx{nan, nan, 1}, fy{0, nan, nan};
    std::vector<std::uint32_t> f(3, 7);  // unmarked pixels keep their word
    ASSERT_TRUE(graph::paintQuadrant(6, fx.data(), fy.data(), 3, 0, 0, true, false, f.data()));
    EXPECT_EQ(f, (std::vector<std::uint32_t>{0xff0000ffu, 7, 7}));
    ASSERT_TRUE(graph::paintQuadrant(6, fx.data(), fy.data(), 3, 0, 0, true, true, f.data()));
    EXPECT_EQ(f, (std::vector<std::uint32_t>{0xff0000ffu, 0xff0000ffu, 7}));
}

TEST(QuadrantOverlay, ThresholdsBeyondThePixelTypeStayBeyondEveryValue)
{
    const std::vector<unsigned char> v{0, 1, 44, 128, 255};
    auto marked = [&](int code, double t, bool below) {
        std::vector<std::uint32_t> m(v.size(), 0);
        EXPECT_TRUE(graph::paintQuadrant(code, v.data(), v.data(), std::int64_t(v.size()), t, -1e9, below, false,
                                         m.data()));
        int k = 0;
        for (std::uint32_t w : m)
            k += w != 0;
        return k;
    };
    // 300 on an 8-bit plane: nothing at or above (wrapping would give 44), all below
    EXPECT_EQ(marked(1, 300, false), 0);
    EXPECT_EQ(marked(1, 300, true), 5);
    // -1: everything at or above (wrapping would give 255)
    EXPECT_EQ(marked(1, -1, false), 5);
    EXPECT_EQ(marked(1, -1, true), 0);
    // signed 8-bit: 0xFF is -1, below 0 and at or above -128
    EXPECT_EQ(marked(7, 0, true), 2);       // 128 and 255 read as -128 and -1
    EXPECT_EQ(marked(7, -200, false), 5);
    EXPECT_EQ(marked(7, 200, false), 0);
}

TEST(QuadrantOverlay, EmptyPlanesAndPixelTypesWithoutAKernelMarkNothing)
{
    const std::vector<std::uint8_t> v(8, 200);
    std::vector<std::uint32_t> m(8, 0);
    for (int code : {0, 9, 10, -1})
        EXPECT_FALSE(graph::paintQuadrant(code, v.data(), v.data(), 2, 0, 0, false, false, m.data())) << code;
    EXPECT_EQ(m, std::vector<std::uint32_t>(8, 0));
    // no pixel: no loop (and no division by a job count of zero)
    EXPECT_FALSE(graph::paintQuadrant(1, v.data(), v.data(), 0, 0, 0, false, false, m.data()));
}

TEST(QuadrantOverlay, JobsCoverTheirOwnChunksAndTrailingJobsDoNothing)
{
    // five pixels in four jobs of two: jobs 0-2 cover 0-1, 2-3 and 4; job 3 nothing
    const std::vector<short> v{1, 1, 1, 1, 1};
    std::vector<std::uint32_t> m(6, 0);
    graph::QuadrantOverlayJob<short> job;
    job.chunk = 2;
    job.marks = m.data();
    job.xPlane = job.yPlane = v.data();
    job.pixelCount = 5;
    job.xThreshold = job.yThreshold = graph::quadrantThreshold<short>(0.9);
    job.markValue = 1;
    graph::quadrantOverlayKernel(job, 3);
    EXPECT_EQ(m, std::vector<std::uint32_t>(6, 0));
    graph::quadrantOverlayKernel(job, 2);
    EXPECT_EQ(m, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 0}));
    for (int j = 0; j < 2; ++j)
        graph::quadrantOverlayKernel(job, j);
    EXPECT_EQ(m, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 0}));
}
