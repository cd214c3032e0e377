// The pixel stages of plane production, against values worked out by hand.
#include "image/pixels/planeCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t smooth[9] = {1, 1, 1, 1, 4, 1, 1, 1, 1};
constexpr std::int32_t mean3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr std::int32_t sharpen[9] = {-1, -1, -1, -1, 12, -1, -1, -1, -1};

template <class T>
std::vector<T> flat(int w, int h, T v)
{
    return std::vector<T>(std::size_t(w * h), v);
}

} // namespace

TEST(PlaneFilters, WeightedKernelsDivideEdgesByTheWeightsPresent)
{
    // uniform planes stay uniform under every kernel, edges included
    for (int kind = 1; kind <= 5; ++kind) {
        auto src = flat<std::uint16_t>(5, 4, 1);
        std::vector<std::uint16_t> out(20, 9);
        ASSERT_TRUE(filterSubImage(kind, 16, 2, src.data(), out.data(), 5, 4));
        for (std::uint16_t v : out)
            EXPECT_EQ(v, 1) << kind;
    }
    // kind 3: 200 among 100 gives 400 -> 255; 50 among 100 gives 0
    auto src = flat<std::uint8_t>(3, 3, 100);
    std::vector<std::uint8_t> out(9);
    src[4] = 200;
    planeConvolve3x3<std::uint8_t>(src.data(), out.data(), 3, 3, sharpen);
    EXPECT_EQ(out[4], 255);
    src[4] = 50;
    planeConvolve3x3<std::uint8_t>(src.data(), out.data(), 3, 3, sharpen);
    EXPECT_EQ(out[4], 0);
    // the corner of the smoothing kernel: (4 p00 + p01 + p10 + p11) / 7
    const std::vector<std::int16_t> ramp = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    std::vector<std::int16_t> o16(9);
    planeConvolve3x3<std::int16_t>(ramp.data(), o16.data(), 3, 3, smooth);
    EXPECT_EQ(o16[0], (4 * 10 + 20 + 40 + 50) / 7);
    // signed 16-bit clamps at the edges too; float keeps negative results
    std::vector<std::int16_t> big = {30000, 30000, 30000, 30000, -30000, 30000};
    planeConvolve3x3<std::int16_t>(big.data(), o16.data(), 3, 2, sharpen);
    EXPECT_EQ(o16[4], -32768);
    std::vector<float> f = {0, 0, 0, 0, 1, 0, 0, 0, 0}, of(9);
    f[4] = -1;
    planeConvolve3x3<float>(f.data(), of.data(), 3, 3, sharpen);
    EXPECT_FLOAT_EQ(of[4], -3.0f);
    // one row under the mean: itself and its neighbours (two at the ends)
    const std::vector<std::uint8_t> row = {10, 20, 40, 80};
    std::vector<std::uint8_t> orow(4);
    planeConvolve3x3<std::uint8_t>(row.data(), orow.data(), 4, 1, mean3);
    EXPECT_EQ(orow[0], 15);
    EXPECT_EQ(orow[1], 23);
    EXPECT_EQ(orow[3], 60);
    // kind 7, kind 11 and pixel type 0 write nothing
    std::vector<std::uint8_t> untouched(9, 7);
    EXPECT_FALSE(filterSubImage(7, 16, 1, src.data(), untouched.data(), 3, 3));
    EXPECT_FALSE(filterSubImage(11, 16, 1, src.data(), untouched.data(), 3, 3));
    EXPECT_FALSE(filterSubImage(1, 16, 0, src.data(), untouched.data(), 3, 3));
    EXPECT_EQ(untouched[4], 7);
}

TEST(PlaneFilters, MediansOfTheWindowInterior)
{
    const std::vector<int> window = {1, 2, 6, 3, 4, 7, 5, 8, 9};
    std::vector<int> out(9, -1);
    median3x3<int>(window.data(), out.data(), 3, 3);
    EXPECT_EQ(out[4], 5);
    EXPECT_EQ(out[0], -1);  // the border is not written
    // 5 x 5 over 1 .. 25 shuffled gives 13
    std::vector<std::int16_t> v(25), o(25, 0);
    for (int i = 0; i < 25; ++i)
        v[std::size_t(i)] = std::int16_t(i + 1);
    std::shuffle(v.begin(), v.end(), std::mt19937(3));
    median5x5<std::int16_t>(v.data(), o.data(), 5, 5);
    EXPECT_EQ(o[12], 13);
    // signed 8-bit compares signed values; a bright outlier goes
    std::vector<std::int8_t> s = {-1, -1, -1, 1, 1, 1, 1, 1, 127}, os(9);
    median3x3<std::int8_t>(s.data(), os.data(), 3, 3);
    EXPECT_EQ(os[4], 1);
    // too small for the window: nothing written
    std::vector<std::uint8_t> small(16, 5), osmall(16, 0);
    median5x5<std::uint8_t>(small.data(), osmall.data(), 4, 4);
    EXPECT_EQ(osmall[5], 0);
}

TEST(PlaneFilters, WindowMeanAndMaximumOverSlices)
{
    const std::uint8_t a = 10, b = 20, c = 40;
    const std::uint8_t* planes[3] = {&a, &b, &c};
    std::uint8_t out = 0;
    frameMeanKernel<std::uint8_t>(planes, &out, 1, 3, nullptr, nullptr, 0);
    EXPECT_EQ(out, 23);
    frameMaxKernel<std::uint8_t>(planes, &out, 1, 3, nullptr, nullptr, 0);
    EXPECT_EQ(out, 40);
    // offsets (0, 1): plane 1 read one pixel on; pixel 3 has plane 0 alone
    const std::vector<float> x0 = {1, 2, 3, 4}, x1 = {10, 20, 30, 40};
    const float* fp[2] = {x0.data(), x1.data()};
    const std::int32_t offsets[2] = {0, 1};
    std::vector<float> fo(4);
    frameMeanKernel<float>(fp, fo.data(), 4, 2, nullptr, offsets, 0);
    EXPECT_EQ(fo, (std::vector<float>{10.5f, 16, 21.5f, 4}));
    const std::int32_t away[2] = {10, -10};
    frameMaxKernel<float>(fp, fo.data(), 4, 2, nullptr, away, 0);
    EXPECT_EQ(fo[0], 0);
    // weights (1, 2) about 100
    const std::uint16_t v150 = 150;
    const std::uint16_t* wp[2] = {&v150, &v150};
    const float weights[2] = {1, 2};
    std::uint16_t wo = 0;
    frameMeanKernel<std::uint16_t>(wp, &wo, 1, 2, weights, nullptr, 100);
    EXPECT_EQ(wo, 175);
    frameMaxKernel<std::uint16_t>(wp, &wo, 1, 2, weights, nullptr, 100);
    EXPECT_EQ(wo, 200);
    // NaN never wins the maximum
    const float nan = std::numeric_limits<float>::quiet_NaN(), three = 3, one = 1;
    const float* np[4] = {&nan, &three, &nan, &one};
    float no = 0;
    frameMaxKernel<float>(np, &no, 1, 4, nullptr, nullptr, 0);
    EXPECT_EQ(no, 3);
    // chunks in parallel and the rest on the calling thread agree with pixel by pixel
    const std::uint64_t P = 8192 * 2 + 5;
    std::vector<std::int32_t> p0(P), p1(P), po(P);
    for (std::uint64_t i = 0; i < P; ++i) {
        p0[i] = std::int32_t(i % 1000);
        p1[i] = std::int32_t((i * 7) % 1000);
    }
    const std::int32_t* ip[2] = {p0.data(), p1.data()};
    frameMeanKernel<std::int32_t>(ip, po.data(), P, 2, nullptr, nullptr, 0);
    for (std::uint64_t i : {std::uint64_t(0), std::uint64_t(8191), P - 1})
        EXPECT_EQ(po[i], std::int32_t((float(p0[i]) + float(p1[i])) * 0.5f)) << i;
}

TEST(PlaneFilters, RigidShiftAndRotation)
{
    const int W = 6, H = 3;
    std::vector<std::uint16_t> src(W * H), out(W * H, 9);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            src[std::size_t(y * W + x)] = std::uint16_t(100 * y + x + 1);
    const rectT<int> r(0, 0, W, H);
    // whole pixels, the shift rounded to the nearest: +2.7 reads three columns
    // on, the last three are 0; -2.7 and -1.99998 the first three and two are
    // 0; +2.3 two columns on; in rows alike, on a sub-image away from the origin
    const struct {
        double sx, sy;
        int dx, dy;
    } shifts[] = {{2.7, 0, 3, 0}, {-2.7, 0, -3, 0}, {-1.99998, 0, -2, 0}, {2.3, 0, 2, 0},
                  {0, 0.9, 0, 1}, {1.5, -1.5, 2, -2}, {-0.4, -0.6, 0, -1}};
    for (const rectT<int>& at : {r, rectT<int>(-3, 5, W, H)})
        for (const auto& c : shifts) {
            ASSERT_TRUE(shiftRotateSubImage(2, src.data(), out.data(), at, c.sx, c.sy, 0));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int fx = x + c.dx, fy = y + c.dy;
                    const bool inside = fx >= 0 && fx < W && fy >= 0 && fy < H;
                    EXPECT_EQ(out[std::size_t(y * W + x)], inside ? src[std::size_t(fy * W + fx)] : 0)
                        << c.sx << ", " << c.sy << " at " << x << ", " << y << " of a sub-image at " << at.o.x;
                }
        }
    ASSERT_TRUE(shiftRotateSubImage(2, src.data(), out.data(), r, 0, 0, 0));
    EXPECT_EQ(out, src);
    // a constant reproduces itself wherever the position is inside; NaN angle gives zeros
    std::vector<std::uint16_t> full(W * H, 65535);
    ASSERT_TRUE(shiftRotateSubImage(2, full.data(), out.data(), r, 0, 0, 0.01));
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[W - 1], 0);  // position on the last column: outside
    ASSERT_TRUE(shiftRotateSubImage(2, full.data(), out.data(), r, 0, 0, std::nan("")));
    for (std::uint16_t v : out)
        EXPECT_EQ(v, 0);
    // float: halfway between samples 0 and 1 of a row (a tiny angle keeps the rotated road)
    std::vector<float> f(W * H, 0), fo(W * H);
    f[1] = 1;
    f[W + 1] = 1;
    shiftRotateRows<float>(f.data(), fo.data(), r, 0, 0, 0, 0, 0.5, 0, 1e-12);
    EXPECT_NEAR(fo[0], 0.5f, 1e-6);
    // a rotation about the corner and back: within the interpolation's error
    std::vector<float> smoothImage(40 * 40), rotated(40 * 40), back(40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            smoothImage[std::size_t(y * 40 + x)] = float(x + 2 * y);
    const rectT<int> big(0, 0, 40, 40);
    shiftRotateRows<float>(smoothImage.data(), rotated.data(), big, 0, 39, 0, 0, 1.5, 0.5, 0.05);
    // a linear image is resampled exactly: the value is the source's plane at the mapped position
    const double X = (10 + 1.5) * std::cos(0.05) - (10 + 0.5) * std::sin(0.05);
    const double Y = (10 + 1.5) * std::sin(0.05) + (10 + 0.5) * std::cos(0.05);
    EXPECT_NEAR(rotated[10 * 40 + 10], X + 2 * Y, 1e-3);
}

TEST(PlaneFilters, OutliersGiveWayToTheLocalMedian)
{
    const int W = 7, H = 7;
    auto src = flat<std::uint16_t>(W, H, 100);
    src[3 * W + 3] = 106;
    src[1 * W + 5] = 104;
    src[5 * W + 1] = 94;
    src[5 * W + 5] = 96;
    std::vector<std::uint16_t> out(W * H);
    const rectT<int> r(0, 0, W, H);
    removeOutliers<std::uint16_t>(src.data(), out.data(), r, 1, 5);
    EXPECT_EQ(out[3 * W + 3], 100);
    EXPECT_EQ(out[1 * W + 5], 104);
    EXPECT_EQ(out[5 * W + 1], 94);  // dark pixels stay with a positive threshold
    removeOutliers<std::uint16_t>(src.data(), out.data(), r, 1, -5);
    EXPECT_EQ(out[5 * W + 1], 100);
    EXPECT_EQ(out[5 * W + 5], 96);
    EXPECT_EQ(out[3 * W + 3], 106);
    // corner window of radius 1: 4 samples, the third smallest
    std::vector<std::int32_t> c = {1, 5, 0, 9, 7, 0, 0, 0, 0}, co(9);
    removeOutliers<std::int32_t>(c.data(), co.data(), rectT<int>(0, 0, 3, 3), 1, 0);  // below the median: replaced
    EXPECT_EQ(co[0], 7);
    // too small for the window: copied exactly
    std::vector<float> tiny = {1, 50, 3, 4}, to(4);
    removeOutliers<float>(tiny.data(), to.data(), rectT<int>(0, 0, 2, 2), 1, 1);
    EXPECT_EQ(to, tiny);
    Rank<std::int16_t> rank;
    for (std::int16_t v : {5, 1, 5, 3})
        rank.add(v);
    EXPECT_EQ(rank.median(), 5);
    rank.remove(5);
    EXPECT_EQ(rank.count(), 3u);
    EXPECT_EQ(rank.median(), 3);
}

// The kind of outlier at its limit: with a positive threshold a pixel at
// exactly median + threshold is bright and replaced, one below stays; with a
// negative one a pixel at exactly median + threshold stays, one below goes.
TEST(PlaneFilters, OutlierLimitsBelongToTheirSide)
{
    const struct {
        std::uint16_t pixel;
        double threshold;
        std::uint16_t out;
    } cases[] = {{105, 5, 100}, {104, 5, 104}, {95, -5, 95}, {94, -5, 100}, {99, 0, 100}, {101, 0, 101}};
    for (const auto& c : cases) {
        auto src = flat<std::uint16_t>(5, 5, 100);
        src[2 * 5 + 2] = c.pixel;
        std::vector<std::uint16_t> out(25);
        removeOutliers<std::uint16_t>(src.data(), out.data(), rectT<int>(0, 0, 5, 5), 1, c.threshold);
        EXPECT_EQ(out[2 * 5 + 2], c.out) << c.pixel << " against " << c.threshold;
    }
}

// Every pixel's window is the square of side 2 radius + 1 around it, clipped
// at the sub-image's edges, and its median the sample at index count / 2: the
// filter of random images against that window taken afresh at each pixel.
TEST(PlaneFilters, OutlierWindowsAreTheClippedSquareAroundEachPixel)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 255);
    const struct {
        int w, h, radius;
        double threshold;
    } cases[] = {{9, 7, 1, 20}, {9, 7, 1, -20}, {12, 11, 2, 10}, {16, 9, 3, -1}, {11, 13, 2, 0}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> src(std::size_t(c.w * c.h)), out(src.size());
        for (std::uint8_t& v : src)
            v = std::uint8_t(value(random));
        removeOutliers<std::uint8_t>(src.data(), out.data(), rectT<int>(0, 0, c.w, c.h), c.radius, c.threshold);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                std::vector<std::uint8_t> window;
                for (int r = std::max(y - c.radius, 0); r <= std::min(y + c.radius, c.h - 1); ++r)
                    for (int q = std::max(x - c.radius, 0); q <= std::min(x + c.radius, c.w - 1); ++q)
                        window.push_back(src[std::size_t(r * c.w + q)]);
                std::sort(window.begin(), window.end());
                const std::uint8_t m = window[window.size() / 2], p = src[std::size_t(y * c.w + x)];
                const bool outlier = c.threshold > 0 ? p >= m + c.threshold : p < m + c.threshold;
                ASSERT_EQ(out[std::size_t(y * c.w + x)], outlier ? m : p)
                    << c.w << " x " << c.h << " radius " << c.radius << " at (" << x << ", " << y << ")";
            }
    }
}

TEST(PlaneFilters, RowWindowRunningMean)
{
    const std::vector<std::uint8_t> col = {0, 10, 20, 30};
    std::vector<std::uint8_t> out(4);
    rowWindowMean<std::uint8_t>(col.data(), out.data(), rectT<int>(0, 0, 1, 4), 2);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{5, 15, 25, 30}));
    rowWindowMean<std::uint8_t>(col.data(), out.data(), rectT<int>(0, 0, 1, 4), 9);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{15, 20, 25, 30}));
    const std::vector<std::int16_t> neg = {-1, -2};
    std::vector<std::int16_t> nout(2);
    rowWindowMean<std::int16_t>(neg.data(), nout.data(), rectT<int>(0, 0, 1, 2), 2);
    EXPECT_EQ(nout[0], -1);
}

TEST(PlaneFilters, ScalingAboutABaselineClampsToTheTypeRange)
{
    const std::vector<std::uint16_t> v = {100, 4000, 50};
    std::vector<std::uint16_t> out(3);
    ASSERT_TRUE(scaleAboutBaseline(4, v.data(), out.data(), 3, 2.0, 100));  // 12-bit: at most 4095
    EXPECT_EQ(out, (std::vector<std::uint16_t>{100, 4095, 0}));
    const std::vector<float> f = {5, std::nanf("")};
    std::vector<float> fo(2);
    ASSERT_TRUE(scaleAboutBaseline(6, f.data(), fo.data(), 2, 3.0, 0));  // float: -10 .. 10
    EXPECT_EQ(fo[0], 10.0f);
    EXPECT_EQ(fo[1], -10.0f);
}

TEST(PlaneFilters, UnmixingTwoAndThreeChannels)
{
    const ChannelBackground none[3] = {};
    const double shear[9] = {1, 0.2, 0, 0, 1, 0, 0, 0, 1};
    std::uint16_t s0 = 100, s1 = 50, o0 = 0, o1 = 0;
    const std::uint16_t* src[3] = {&s0, &s1, nullptr};
    std::uint16_t* dst[3] = {&o0, &o1, nullptr};
    ASSERT_EQ(unmixChannels<std::uint16_t>(src, dst, 0, none, 1, shear, false), 0);
    EXPECT_EQ(o0, 90);
    EXPECT_EQ(o1, 50);
    const ChannelBackground ten[3] = {{nullptr, 10}, {nullptr, 10}, {}};
    ASSERT_EQ(unmixChannels<std::uint16_t>(src, dst, 0, ten, 1, shear, false), 0);
    EXPECT_EQ(o0, 92);
    // a negative result: 0 for unsigned data, kept for signed and float data
    const double strong[9] = {1, 3, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(unmixChannels<std::uint16_t>(src, dst, 0, none, 1, strong, false), 0);
    EXPECT_EQ(o0, 0);
    std::int16_t t0 = 100, t1 = 35, q0 = 0, q1 = 0;
    const std::int16_t* ts[3] = {&t0, &t1, nullptr};
    std::int16_t* td[3] = {&q0, &q1, nullptr};
    ASSERT_EQ(unmixChannels<std::int16_t>(ts, td, 0, none, 1, strong, true), 0);
    EXPECT_EQ(q0, -5);
    // three channels against the solution worked out by hand
    const double m3[9] = {2, 0, 0, 0, 1, 1, 0, 0, 1};
    float a = 4, b = 5, c = 2, x = 0, y = 0, z = 0;
    const float* fs[3] = {&a, &b, &c};
    float* fd[3] = {&x, &y, &z};
    ASSERT_EQ(unmixChannels<float>(fs, fd, 0, none, 1, m3, true), 0);
    EXPECT_FLOAT_EQ(x, 2);
    EXPECT_FLOAT_EQ(y, 3);
    EXPECT_FLOAT_EQ(z, 2);
    // a singular matrix answers 256 and leaves the channels as they were
    const double singular2[9] = {1, 2, 0, 2, 4, 0, 0, 0, 0};
    o0 = o1 = 7;
    EXPECT_EQ(unmixChannels<std::uint16_t>(src, dst, 0, none, 1, singular2, false), 256);
    EXPECT_EQ(o0, 100);
    EXPECT_EQ(o1, 50);
    const double singular3[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    EXPECT_EQ(unmixChannels<float>(fs, fd, 0, none, 1, singular3, true), 256);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(z, 2);
    // gaussj: a permutation is its own inverse; a zero size changes nothing
    double p[4] = {0, 1, 1, 0};
    ASSERT_EQ(gaussj(p, 2, nullptr, 0), 0);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(gaussj(p, 0, nullptr, 0), 0);
    double sing[4] = {1, 2, 2, 4};
    EXPECT_EQ(gaussj(sing, 2, nullptr, 0), 256);  // answered, not thrown
}

TEST(PlaneFilters, NetworkMedianEqualsTheSortedMiddle)
{
    std::mt19937 rng(9);
    for (int trial = 0; trial < 2000; ++trial) {
        std::int16_t v[9], sorted[9];
        float f[9], fs[9];
        for (int i = 0; i < 9; ++i) {
            v[i] = std::int16_t(int(rng() % 7) - 3);  // many ties, negatives
            f[i] = float(rng() % 1000) / 7.0f;
            sorted[i] = v[i];
            fs[i] = f[i];
        }
        std::sort(sorted, sorted + 9);
        std::sort(fs, fs + 9);
        EXPECT_EQ(medianOf9(v), sorted[4]);
        EXPECT_EQ(medianOf9(f), fs[4]);
    }
}

namespace {

// 64 zero-one inputs at once: the smaller of two is their AND, the larger their OR.
struct ZeroOneLanes {
    std::uint64_t bits = 0;
};
ZeroOneLanes laneMin(ZeroOneLanes a, ZeroOneLanes b)
{
    return {a.bits & b.bits};
}
ZeroOneLanes laneMax(ZeroOneLanes a, ZeroOneLanes b)
{
    return {a.bits | b.bits};
}

// Whether the network gives the (N + 1) / 2-th smallest on every input of
// zeros and ones, which makes it a median for every input.
template <int N, class Network>
bool selectsTheMedianOnEveryZeroOneInput(Network network)
{
    const std::uint64_t total = std::uint64_t(1) << N;
    for (std::uint64_t base = 0; base < total; base += 64) {
        ZeroOneLanes v[N];
        std::uint64_t expected = 0;
        // input number base + l has bit k in lane l
        static constexpr std::uint64_t low[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                                 0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
        for (int k = 0; k < N; ++k)
            v[k].bits = k < 6 ? low[k] : ((base >> k) & 1 ? ~std::uint64_t(0) : 0);
        for (int l = 0; l < 64 && base + std::uint64_t(l) < total; ++l)
            if (__builtin_popcountll(base + std::uint64_t(l)) >= (N + 1) / 2)
                expected |= std::uint64_t(1) << l;
        const std::uint64_t used = total - base >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << (total - base)) - 1;
        if ((network(v).bits & used) != expected)
            return false;
    }
    return true;
}

template <class T>
void checkMediansAgainstSorting(std::mt19937& rng, int w, int h)
{
    std::vector<T> src(std::size_t(w * h));
    for (auto& v : src) {
        if constexpr (std::is_floating_point_v<T>)
            v = T(int(rng() % 2001) - 1000) / T(8);
        else
            v = T(rng() % 13 + std::numeric_limits<T>::min());  // many ties, the type's lowest values
    }
    for (int R : {1, 2}) {
        const T sentinel = T(7);
        std::vector<T> out(src.size(), sentinel);
        if (R == 1)
            median3x3<T>(src.data(), out.data(), w, h);
        else
            median5x5<T>(src.data(), out.data(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = y >= R && y < h - R && x >= R && x < w - R;
                T expected = sentinel;
                if (inside) {
                    std::vector<T> win;
                    for (int r = -R; r <= R; ++r)
                        for (int c = -R; c <= R; ++c)
                            win.push_back(src[std::size_t((y + r) * w + x + c)]);
                    std::nth_element(win.begin(), win.begin() + std::ptrdiff_t(win.size() / 2), win.end());
                    expected = win[win.size() / 2];
                }
                ASSERT_EQ(out[std::size_t(y * w + x)], expected) << R << " " << x << " " << y << " " << w;
            }
    }
}

} // namespace

TEST(PlaneFilters, MedianNetworksSelectTheMiddleOfEveryInput)
{
    EXPECT_TRUE(selectsTheMedianOnEveryZeroOneInput<9>([](ZeroOneLanes(&v)[9]) { return medianOf9(v); }));
    EXPECT_TRUE(selectsTheMedianOnEveryZeroOneInput<25>([](ZeroOneLanes(&v)[25]) { return medianOf25(v); }));
}

TEST(PlaneFilters, MediansInVectorStepsAndSinglePixelsAgreeWithSorting)
{
    // widths with whole steps of every lane count and remainders, rows past the chunk of sorted columns
    std::mt19937 rng(11);
    for (int w : {5, 19, 37, 70, 1100}) {
        checkMediansAgainstSorting<std::uint8_t>(rng, w, 7);
        checkMediansAgainstSorting<std::int8_t>(rng, w, 6);
        checkMediansAgainstSorting<std::uint16_t>(rng, w, 7);
        checkMediansAgainstSorting<std::int16_t>(rng, w, 5);
        checkMediansAgainstSorting<std::int32_t>(rng, w, 6);
        checkMediansAgainstSorting<float>(rng, w, 7);
    }
}

TEST(PlaneFilters, GaussianKByKSmoothsWithMirroredBorders)
{
    // k = 3: sigma 3 / (2 sqrt 2), so the taps are exp(-4/9), 1, exp(-4/9) over their sum
    const double e = std::exp(-4.0 / 9.0), s = 1 + 2 * e;
    const double t0 = e / s, t1 = 1 / s;
    const int W = 5, H = 4;
    std::vector<float> src(W * H, 0.0f), out(W * H, -1.0f);
    src[1 * W + 1] = 900;  // an impulse next to the left and top edges
    ASSERT_TRUE(filterSubImage(10, 3, 6, src.data(), out.data(), W, H));
    EXPECT_NEAR(out[1 * W + 1], 900 * t1 * t1, 1e-3);
    EXPECT_NEAR(out[1 * W + 2], 900 * t0 * t1, 1e-3);
    EXPECT_NEAR(out[2 * W + 2], 900 * t0 * t0, 1e-3);
    EXPECT_NEAR(out[1 * W + 3], 0, 1e-6);
    // column 0 reads column 1 twice (the mirror of column -1 is column 1, not column 0)
    EXPECT_NEAR(out[1 * W + 0], 900 * (2 * t0) * t1, 1e-3);
    EXPECT_NEAR(out[0 * W + 0], 900 * (2 * t0) * (2 * t0), 1e-3);
    // integer planes: single-precision sums truncated toward zero
    std::vector<std::uint16_t> u(W * H, 0), uo(W * H, 1);
    u[1 * W + 1] = 900;
    ASSERT_TRUE(filterSubImage(10, 3, 2, u.data(), uo.data(), W, H));
    EXPECT_EQ(uo[1 * W + 2], std::uint16_t(std::trunc(900 * t0 * t1)));
    EXPECT_EQ(uo[0 * W + 4], 0);
    // one tap copies
    std::vector<std::int16_t> c = {-3, 4, 5, 6}, co(4, 0);
    ASSERT_TRUE(filterSubImage(10, 1, 3, c.data(), co.data(), 2, 2));
    EXPECT_EQ(co, c);
}

TEST(PlaneFilters, RankKeepsItsStorageAndInsertsBelowEqualSamples)
{
    Rank<float> rank;
    for (float v : {2.0f, 1.0f, 2.0f, -0.0f})
        EXPECT_EQ(rank.add(v), 0);
    EXPECT_EQ(rank.count(), 4);
    EXPECT_EQ(*rank.at(0), 0.0f);
    EXPECT_EQ(rank.median(), 2.0f);  // the upper middle of an even count
    rank.remove(7.0f);               // none equal: unchanged
    EXPECT_EQ(rank.count(), 4);
    rank.remove(2.0f);
    EXPECT_EQ(rank.count(), 3);
    EXPECT_EQ(rank.median(), 1.0f);
    rank.clear();
    EXPECT_EQ(rank.count(), 0);
    EXPECT_GE(rank.listH.count(), 1000);  // the storage stays for the next row
}

TEST(PlaneFilters, UnmixedValuesBeyondTheTypeAreHeldAtItsLimits)
{
    // M^-1 doubles channel 0: 200 -> 400 does not fit 8 bits and must not wrap to 144
    const ChannelBackground none[3] = {};
    const double half[9] = {0.5, 0, 0, 0, 1, 0, 0, 0, 1};
    std::uint8_t s0 = 200, s1 = 10, o0 = 0, o1 = 0;
    const std::uint8_t* src[3] = {&s0, &s1, nullptr};
    std::uint8_t* dst[3] = {&o0, &o1, nullptr};
    ASSERT_EQ(unmixChannels<std::uint8_t>(src, dst, 0, none, 1, half, false), 0);
    EXPECT_EQ(o0, 255);
    std::int16_t t0 = -20000, t1 = 0, q0 = 0, q1 = 0;
    const std::int16_t* ts[3] = {&t0, &t1, nullptr};
    std::int16_t* td[3] = {&q0, &q1, nullptr};
    ASSERT_EQ(unmixChannels<std::int16_t>(ts, td, 0, none, 1, half, true), 0);
    EXPECT_EQ(q0, -32768);
}
