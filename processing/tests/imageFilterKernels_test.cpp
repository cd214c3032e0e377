#include "processing/imageFilterKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "image/lut/LutFormulaParser.h"
#include "platform/memoryInfo.h"

namespace {

template <class T>
std::vector<T> randomPlanes(std::int64_t count, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<T> v(static_cast<std::size_t>(count));
    for (auto& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = T(std::uniform_real_distribution<double>(-1000, 1000)(gen));
        else
            x = T(std::uniform_int_distribution<long long>(std::numeric_limits<T>::min(),
                                                           std::numeric_limits<T>::max())(gen));
    }
    return v;
}

// Zero-padded 3x3 convolution of the plane sum, written as a textbook
// correlation: the reference the kernels must match pixel for pixel.
template <class T>
std::vector<T> referenceConvolve(const std::vector<T>& planes, int n, int w, int h, const Kernel3x3& k, int divisor)
{
    std::vector<T> out(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long double s = 0;
            for (int p = 0; p < n; ++p)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const int yy = y + i - 1, xx = x + j - 1;
                        if (yy >= 0 && yy < h && xx >= 0 && xx < w)
                            s += (long double)k.k[i * 3 + j] * (long double)planes[std::size_t((p * h + yy) * w + xx)];
                    }
            const long double d = (long double)divisor * n;
            if constexpr (std::is_floating_point_v<T>) {
                out[std::size_t(y * w + x)] = T(double(s) / double(d));
            } else {
                long double q = std::trunc(s / d);
                q = std::clamp<long double>(q, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
                out[std::size_t(y * w + x)] = T(q);
            }
        }
    return out;
}

const Kernel3x3 kSmooth{{1, 1, 1, 1, 4, 1, 1, 1, 1}};
const Kernel3x3 kSharpen{{-1, -1, -1, -1, 12, -1, -1, -1, -1}};
const Kernel3x3 kShadowWest{{1, 0, -1, 2, 1, -2, 1, 0, -1}};

template <class T>
void checkConvolutionAgainstReference()
{
    // Sums beyond 32 bits (the large weights) and planes one or two pixels wide
    // (borders only) included.
    const struct {
        Kernel3x3 k;
        int divisor;
    } cases[] = {{kSmooth, 12},
                 {kSharpen, 4},
                 {kShadowWest, 1},
                 {{{1, 2, 1, 0, 1, 0, -1, -2, -1}}, 1},
                 {{{40000, -3, 7, 0, 90000, 0, -50000, 1, 2}}, 7},
                 {kSmooth, -5}};
    for (const auto& size : {std::pair{9, 6}, std::pair{1, 4}, std::pair{2, 3}}) {
        const int w = size.first, h = size.second;
        for (int n : {1, 3}) {
            const auto planes = randomPlanes<T>(std::int64_t(n) * w * h, 7u + unsigned(n));
            for (const auto& c : cases) {
                std::vector<T> out(std::size_t(w * h), T(0));
                convolve3x3<T>(planes.data(), n, std::int64_t(w * h * sizeof(T)), out.data(), w, h, w, c.k,
                               c.divisor);
                const auto ref = referenceConvolve(planes, n, w, h, c.k, c.divisor);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if constexpr (std::is_floating_point_v<T>)
                        ASSERT_NEAR(out[i], ref[i], 1e-3 + 1e-6 * std::fabs(ref[i])) << "pixel " << i << " n " << n << " w " << w;
                    else
                        ASSERT_EQ(out[i], ref[i]) << "pixel " << i << " n " << n << " w " << w;
                }
            }
        }
    }
}

}  // namespace

TEST(Convolve3x3, MatchesZeroPaddedReferenceForEveryPixelType)
{
    checkConvolutionAgainstReference<std::uint8_t>();
    checkConvolutionAgainstReference<std::int8_t>();
    checkConvolutionAgainstReference<std::uint16_t>();
    checkConvolutionAgainstReference<std::int16_t>();
    checkConvolutionAgainstReference<std::int32_t>();
    checkConvolutionAgainstReference<float>();
}

TEST(Convolve3x3, BordersClampsAndFrames)
{
    // constant 120: interior 120, corner trunc(7*120/12) = 70, edge trunc(9*120/12) = 90
    std::vector<std::uint8_t> flat(5 * 4, 120), out(5 * 4, 0);
    convolve3x3<std::uint8_t>(flat.data(), 1, 20, out.data(), 5, 4, 5, kSmooth, 12);
    EXPECT_EQ(out[1 * 5 + 2], 120);
    EXPECT_EQ(out[0], 70);
    EXPECT_EQ(out[2], 90);
    // two identical planes give the one-plane result
    std::vector<std::uint8_t> two(2 * 20, 120), out2(20, 0);
    convolve3x3<std::uint8_t>(two.data(), 2, 20, out2.data(), 5, 4, 5, kSmooth, 12);
    EXPECT_EQ(out2, out);
    // sharpen of a bright pixel in a dark plane: 255 and 0 stored
    std::vector<std::uint8_t> spot(9, 0), s(9, 7);
    spot[4] = 200;
    convolve3x3<std::uint8_t>(spot.data(), 1, 9, s.data(), 3, 3, 3, kSharpen, 4);
    EXPECT_EQ(s[4], 255);
    EXPECT_EQ(s[0], 0);
    // signed 16-bit below its range stores -32768
    std::vector<std::int16_t> neg(9, 0), ns(9, 0);
    neg[4] = 32767;
    const Kernel3x3 invert{{0, 0, 0, 0, -2, 0, 0, 0, 0}};
    convolve3x3<std::int16_t>(neg.data(), 1, 18, ns.data(), 3, 3, 3, invert, 1);
    EXPECT_EQ(ns[4], -32768);
    // 12-bit data in 16-bit words clamp at 65535, not 4095
    std::vector<std::uint16_t> twelve(9, 4095), ts(9, 0);
    const Kernel3x3 times20{{0, 0, 0, 0, 20, 0, 0, 0, 0}};
    convolve3x3<std::uint16_t>(twelve.data(), 1, 18, ts.data(), 3, 3, 3, times20, 1);
    EXPECT_EQ(ts[4], 65535);
    // a one-row plane uses only the same-row weights; a float shadow keeps negatives
    std::vector<float> line{0, 10, 0}, ls(3, 0);
    convolve3x3<float>(line.data(), 1, 12, ls.data(), 3, 1, 3, kShadowWest, 1);
    EXPECT_FLOAT_EQ(ls[0], -20);  // 1*0 - 2*10
    EXPECT_FLOAT_EQ(ls[1], 10);
    EXPECT_FLOAT_EQ(ls[2], 20);
    // nothing written for an empty plane or no frames
    std::vector<std::uint8_t> keep(4, 9);
    convolve3x3<std::uint8_t>(flat.data(), 0, 20, keep.data(), 2, 2, 2, kSmooth, 12);
    convolve3x3<std::uint8_t>(flat.data(), 1, 20, keep.data(), 0, 2, 2, kSmooth, 12);
    EXPECT_EQ(keep, std::vector<std::uint8_t>(4, 9));
}

TEST(BinPixels, BlockSumsOfTheFrameAverage)
{
    std::vector<std::uint8_t> u(4 * 4, 200), uo(4, 0);
    binPixels<std::uint8_t>(u.data(), 1, 16, uo.data(), 2, 2, 2, 2, 4, 2);
    EXPECT_EQ(uo, std::vector<std::uint8_t>(4, 255));  // 800 clamped
    std::vector<float> f(4 * 4, 200), fo(4, 0);
    binPixels<float>(f.data(), 1, 64, fo.data(), 2, 2, 2, 2, 4, 2);
    EXPECT_EQ(fo, std::vector<float>(4, 800));
    // three frames of 10, 20, 30: block sum of the average 20
    std::vector<std::int16_t> three(3 * 16);
    for (int p = 0; p < 3; ++p)
        std::fill_n(three.begin() + p * 16, 16, std::int16_t(10 * (p + 1)));
    std::vector<std::int16_t> to(4, 0);
    binPixels<std::int16_t>(three.data(), 3, 32, to.data(), 2, 2, 2, 2, 4, 2);
    EXPECT_EQ(to, std::vector<std::int16_t>(4, 80));
    // 1 x 1 copies; blocks start at x * bx, rows beyond the last whole block unused
    std::vector<std::int32_t> r{1, 2, 3, 4, 5, 6, 7, 8, 9}, ro(4, 0), copy(9, 0);
    binPixels<std::int32_t>(r.data(), 1, 36, copy.data(), 1, 1, 3, 3, 3, 3);
    EXPECT_EQ(copy, r);
    binPixels<std::int32_t>(r.data(), 1, 36, ro.data(), 2, 2, 1, 1, 3, 1);
    EXPECT_EQ(ro[0], 1 + 2 + 4 + 5);
    // a zero factor leaves the output, a negative one writes zeros
    std::vector<std::uint8_t> k(4, 9);
    binPixels<std::uint8_t>(u.data(), 1, 16, k.data(), 0, 2, 2, 2, 4, 2);
    EXPECT_EQ(k, std::vector<std::uint8_t>(4, 9));
    binPixels<std::uint8_t>(u.data(), 1, 16, k.data(), -2, 2, 2, 2, 4, 2);
    EXPECT_EQ(k, std::vector<std::uint8_t>(4, 0));
}

TEST(SmoothNxN, WindowMeansOfOneOrSeveralFrames)
{
    auto one = randomPlanes<std::uint16_t>(6 * 5, 3);
    std::vector<std::uint16_t> o(30, 0);
    smoothNxN<std::uint16_t>(one.data(), 1, 60, o.data(), 6, 5, 6, 1, 1);
    EXPECT_EQ(o, one);
    std::vector<std::uint8_t> two(2 * 25);
    std::fill_n(two.begin(), 25, 40);
    std::fill_n(two.begin() + 25, 25, 60);
    std::vector<std::uint8_t> t(25, 0);
    smoothNxN<std::uint8_t>(two.data(), 2, 25, t.data(), 5, 5, 5, 3, 3);
    EXPECT_EQ(t[2 * 5 + 2], 50);
    EXPECT_EQ(t[0], 50);  // mirrored borders: a constant stays constant
    // a 3 x 1 window on a ramp: (1 + 2 + 3) / 3 in the middle, mirrored at the ends
    std::vector<float> ramp{1, 2, 3, 4}, ro(4, 0);
    smoothNxN<float>(ramp.data(), 1, 16, ro.data(), 4, 1, 4, 3, 1);
    EXPECT_FLOAT_EQ(ro[1], 2);
    EXPECT_FLOAT_EQ(ro[0], (2 + 1 + 2) / 3.0f);
}

TEST(RankFilter3x3, ClippedWindowsAndFrameAverages)
{
    // a 2 x 2 plane: every pixel is a corner with the four values 1..4
    std::vector<std::uint8_t> c{1, 2, 3, 4}, co(4, 0);
    rankFilter3x3<std::uint8_t>(c.data(), 1, 4, co.data(), 2, 2, 2, true, false);
    EXPECT_EQ(co, std::vector<std::uint8_t>(4, 3));
    // a 3 x 2 plane: the middle column's pixels see six values, median index 3 -> 4
    std::vector<std::int16_t> e{1, 2, 3, 4, 5, 6}, eo(6, 0);
    rankFilter3x3<std::int16_t>(e.data(), 1, 12, eo.data(), 3, 2, 3, true, false);
    EXPECT_EQ(eo[1], 4);
    rankFilter3x3<std::int16_t>(e.data(), 1, 12, eo.data(), 3, 2, 3, false, true);
    EXPECT_EQ(eo[1], 1);
    EXPECT_EQ(eo[5], 2);
    rankFilter3x3<std::int16_t>(e.data(), 1, 12, eo.data(), 3, 2, 3, false, false);
    EXPECT_EQ(eo[0], 5);
    // 1 x 1: the pixel itself
    float one = -3.5f, oo = 0;
    rankFilter3x3<float>(&one, 1, 4, &oo, 1, 1, 1, false, true);
    EXPECT_EQ(oo, -3.5f);
    // two frames whose medians are 10 and 13 store 11
    std::vector<std::uint8_t> f2(18);
    std::fill_n(f2.begin(), 9, 10);
    std::fill_n(f2.begin() + 9, 9, 13);
    std::vector<std::uint8_t> f2o(9, 0);
    rankFilter3x3<std::uint8_t>(f2.data(), 2, 9, f2o.data(), 3, 3, 3, true, false);
    EXPECT_EQ(f2o[4], 11);
    // random 32-bit data against a sorted copy of each window
    const int w = 7, h = 5;
    auto r = randomPlanes<std::int32_t>(w * h, 11);
    std::vector<std::int32_t> ro(std::size_t(w * h), 0);
    rankFilter3x3<std::int32_t>(r.data(), 1, 4 * w * h, ro.data(), w, h, w, true, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::vector<std::int32_t> win;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    if (y + i >= 0 && y + i < h && x + j >= 0 && x + j < w)
                        win.push_back(r[std::size_t((y + i) * w + x + j)]);
            std::sort(win.begin(), win.end());
            ASSERT_EQ(ro[std::size_t(y * w + x)], win[win.size() / 2]) << x << "," << y;
        }
    // 16-bit rows wider than a chunk of sorted columns, packed and with gaps between rows
    for (int row : {600, 613}) {
        const int W = 600, H = 4;
        auto u = randomPlanes<std::uint16_t>(row * H, 12);
        std::vector<std::uint16_t> uo(std::size_t(row * H), 0);
        rankFilter3x3<std::uint16_t>(u.data(), 1, 2 * row * H, uo.data(), W, H, row, true, false);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::vector<std::uint16_t> win;
                for (int i = -1; i <= 1; ++i)
                    for (int j = -1; j <= 1; ++j)
                        if (y + i >= 0 && y + i < H && x + j >= 0 && x + j < W)
                            win.push_back(u[std::size_t((y + i) * row + x + j)]);
                std::sort(win.begin(), win.end());
                ASSERT_EQ(uo[std::size_t(y * row + x)], win[win.size() / 2]) << row << ": " << x << "," << y;
            }
    }
}

TEST(EdgePreservingSmooth, BordersRegionsAndFrames)
{
    // under 5 pixels: nothing written
    std::vector<std::uint8_t> small(4 * 6, 50), so(24, 0);
    edgePreservingSmooth<std::uint8_t>(small.data(), 1, 24, so.data(), 4, 6, 4);
    EXPECT_EQ(so, std::vector<std::uint8_t>(24, 0));
    // a constant plane stays constant
    std::vector<std::uint16_t> flat(6 * 6, 1234), fo(36, 0);
    edgePreservingSmooth<std::uint16_t>(flat.data(), 1, 72, fo.data(), 6, 6, 6);
    EXPECT_EQ(fo, flat);
    // a 5 x 5 plane: only (2, 2) is filtered; a step edge keeps its side
    std::vector<std::uint8_t> step(25), st(25, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            step[std::size_t(y * 5 + x)] = x < 2 ? 10 : 200;
    step[12] = 190;
    edgePreservingSmooth<std::uint8_t>(step.data(), 1, 25, st.data(), 5, 5, 5);
    for (int i = 0; i < 25; ++i)
        if (i != 12) {
            EXPECT_EQ(st[std::size_t(i)], step[std::size_t(i)]) << i;
        }
    // east region: six 200s and the 190 -> mean 1390 * c7 truncated = 198
    EXPECT_EQ(st[12], 198);
    // three frames: the region mean of the sums divided by 3; borders are frame 0's
    std::vector<std::int16_t> f3(3 * 25);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 25; ++i)
            f3[std::size_t(p * 25 + i)] = std::int16_t(100 * (p + 1) + (i == 12 ? 7 : 0));
    std::vector<std::int16_t> f3o(25, 0);
    edgePreservingSmooth<std::int16_t>(f3.data(), 3, 50, f3o.data(), 5, 5, 5);
    EXPECT_EQ(f3o[0], 100);
    // sums: 600 around, 621 in the centre. North-west region: mean 4221 * c7 -> 603, spread 378;
    // centre block: mean 5421 * c9 -> 602, spread 393; 378 > 393 * 7/9, so 602 / 3 = 200
    EXPECT_EQ(f3o[12], 200);
    // a float plane: the same choice in double, the centre block when it varies clearly less
    std::vector<float> noisy(25, 100.0f), no(25, 0);
    for (int i = 0; i < 25; ++i)
        noisy[std::size_t(i)] += (i % 2 ? 30.0f : -30.0f) * ((i / 5 == 0 || i / 5 == 4 || i % 5 == 0 || i % 5 == 4) ? 1 : 0);
    edgePreservingSmooth<float>(noisy.data(), 1, 100, no.data(), 5, 5, 5);
    EXPECT_FLOAT_EQ(no[12], 100.0f);  // the centre 3 x 3 block is flat
}

TEST(FunctionFilter, ClampsFailuresAndCoordinates)
{
    auto run = [](const char* formula, auto value, int x0 = 0) {
        using T = decltype(value);
        LutFormulaParser p("vxy");
        EXPECT_EQ(p.parseExpression(formula), 0) << formula;
        std::vector<T> in(4, value), out(4, T(1));
        functionFilter<T>(in.data(), 1, 4 * sizeof(T), out.data(), 2, 2, 2, x0, 0, p);
        return out;
    };
    EXPECT_EQ(run("v*2", std::uint8_t(200))[0], 255);
    EXPECT_EQ(run("v*2", std::int8_t(-100))[0], -128);
    EXPECT_EQ(run("v/0", std::int16_t(5))[0], 0);
    EXPECT_EQ(run("v/0", 5.0f)[0], 0.0f);
    EXPECT_EQ(run("sqrt(0-v)", std::uint16_t(5))[0], 0);
    EXPECT_EQ(run("sqrt(0-v)", std::int16_t(5))[0], -32768);
    EXPECT_TRUE(std::isnan(run("sqrt(0-v)", 5.0f)[0]));
    const auto xs = run("x", std::int32_t(0), 64);
    EXPECT_EQ(xs[0], 64);
    EXPECT_EQ(xs[1], 65);
    EXPECT_EQ(run("v", std::uint16_t(4000))[0], 4000);
    EXPECT_EQ(run("v*100", std::uint16_t(4000))[0], 65535);
    EXPECT_EQ(run("v*0.5", std::int32_t(-7))[0], -3);  // truncated toward zero
    // two frames: the average of the values
    LutFormulaParser p("vxy");
    ASSERT_EQ(p.parseExpression("v+y"), 0);
    std::vector<std::int16_t> two{10, 10, 30, 30}, o(2, 0);
    functionFilter<std::int16_t>(two.data(), 2, 4, o.data(), 1, 2, 1, 0, 5, p);
    EXPECT_EQ(o[0], 25);  // (10 + 5 + 30 + 5) / 2
    EXPECT_EQ(o[1], 26);  // the row below: y = 6
}

TEST(WaveletFilter, ChoicesAndSides)
{
    EXPECT_STREQ(waveletChoice(0, 0).typeName, "daubechies");
    EXPECT_EQ(waveletChoice(0, 0).member, 4);
    EXPECT_EQ(waveletChoice(1, 20).member, 20);
    EXPECT_EQ(waveletChoice(2, 7).member, 2);
    EXPECT_STREQ(waveletChoice(3, 0).typeName, "haar-centered");
    EXPECT_EQ(waveletChoice(4, 2).member, 202);
    EXPECT_EQ(waveletChoice(5, -1).member, 309);  // a negative index is the last member
    EXPECT_STREQ(waveletChoice(9, 0).typeName, "daubechies");
    EXPECT_EQ(waveletSide(64, 64), 64);
    EXPECT_EQ(waveletSide(65, 64), 128);
    EXPECT_EQ(waveletSide(1025, 10), 2048);
}

TEST(WaveletFilter, BandsFramesAndClamping)
{
    const int w = 16, h = 12;
    auto plane = randomPlanes<std::int16_t>(w * h, 5);
    for (auto& v : plane)
        v = std::int16_t(v / 64);
    // low pass with cutoff 0 keeps everything: equal up to the transforms' rounding
    std::vector<std::int16_t> out(std::size_t(w * h), 0);
    WaveletParams keep{0, 2, 0, 0, 0};
    waveletFilter<std::int16_t>(plane.data(), 1, 2 * w * h, out.data(), w, h, w, keep);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i] - plane[i]), 1) << i;
    // four identical planes give the result of one
    std::vector<std::int16_t> four;
    for (int k = 0; k < 4; ++k)
        four.insert(four.end(), plane.begin(), plane.end());
    std::vector<std::int16_t> out4(std::size_t(w * h), 0);
    waveletFilter<std::int16_t>(four.data(), 4, 2 * w * h, out4.data(), w, h, w, keep);
    EXPECT_EQ(out4, out);
    // Haar high pass with cutoff 1 clears every detail: the mean of the padded 16 x 16 square
    std::vector<float> f(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[std::size_t(y * w + x)] = float(x + 3 * y);
    double sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sum += f[std::size_t(std::min(y, h - 1) * w + x)];
    std::vector<float> fo(f.size(), 0);
    WaveletParams haarHigh{2, 0, 1, 1, 0};
    waveletFilter<float>(f.data(), 1, 4 * w * h, fo.data(), w, h, w, haarHigh);
    for (float v : fo)
        ASSERT_NEAR(v, sum / 256.0, 1e-3);
    // an 8-bit high-pass result is clamped into 0..255, never wrapped
    std::vector<std::uint8_t> spot(64, 0), so(64, 77);
    spot[27] = 255;
    WaveletParams high{2, 0, 1, 4, 0};
    waveletFilter<std::uint8_t>(spot.data(), 1, 64, so.data(), 8, 8, 8, high);
    std::vector<float> spotF(spot.begin(), spot.end()), sf(64, 0);
    waveletFilter<float>(spotF.data(), 1, 256, sf.data(), 8, 8, 8, high);
    bool sawNegative = false;
    for (int i = 0; i < 64; ++i) {
        sawNegative |= sf[std::size_t(i)] < -1;
        const double expect = std::clamp(std::trunc(double(sf[std::size_t(i)])), 0.0, 255.0);
        ASSERT_NEAR(so[std::size_t(i)], expect, 1) << i;
    }
    EXPECT_TRUE(sawNegative);
    // under 5 pixels: untouched
    std::vector<std::uint8_t> tiny(16, 1), to(16, 9);
    waveletFilter<std::uint8_t>(tiny.data(), 1, 16, to.data(), 4, 4, 4, keep);
    EXPECT_EQ(to, std::vector<std::uint8_t>(16, 9));
}

// Which sizes a pass keeps, on stripes 4 pixels wide (an 8-pixel level of the
// Haar transform) over a 32 x 32 plane: a low pass keeps its cut-off's size
// itself and removes the finer ones; a band pass keeps from the cut-off less
// half its width to the cut-off plus half its width. Removed, the stripes
// leave their mean, 50.
TEST(WaveletFilter, EachPassKeepsTheSizesFromItsEdges)
{
    std::vector<float> stripes(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            stripes[std::size_t(y * 32 + x)] = x % 8 < 4 ? 100.0f : 0.0f;
    struct Case {
        const char* pass;
        WaveletParams params;
        bool kept;
    };
    const Case cases[] = {
        {"low pass 8", {2, 0, 0, 8, 0}, true},      {"low pass 9", {2, 0, 0, 9, 0}, false},
        {"low pass 16", {2, 0, 0, 16, 0}, false},   {"high pass 8", {2, 0, 1, 8, 0}, true},
        {"high pass 4", {2, 0, 1, 4, 0}, false},    {"band pass 16/8", {2, 0, 2, 16, 8}, false},
        {"band pass 12/8", {2, 0, 2, 12, 8}, true}, {"band pass 8/8", {2, 0, 2, 8, 8}, true},
        {"band pass 4/8", {2, 0, 2, 4, 8}, true},   {"band pass 4/6", {2, 0, 2, 4, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        std::vector<float> out(stripes.size(), -1);
        waveletFilter<float>(stripes.data(), 1, 4 * 32 * 32, out.data(), 32, 32, 32, c.params);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], c.kept ? stripes[i] : 50.0f, 1e-3) << i;
    }
}

TEST(WaveletFilter, MemoryGateAdmitsWhatFits)
{
    kv::FixedMemoryInfo mem(std::uint64_t(4) << 20);  // half of it, 2 MiB, is the budget
    kv::MemoryInfo::setCurrent(&mem);
    WaveletMemoryGate gate;
    EXPECT_TRUE(gate.tryAcquire(std::uint64_t(64) << 20));  // the first call always runs
    EXPECT_FALSE(gate.tryAcquire(1));
    gate.release(std::uint64_t(64) << 20);
    EXPECT_TRUE(gate.tryAcquire(1 << 20));
    EXPECT_TRUE(gate.tryAcquire(1 << 20));
    EXPECT_FALSE(gate.tryAcquire(1 << 20));
    // a waiting call runs once another releases
    std::thread t([&] { gate.acquire(1 << 20); gate.release(1 << 20); });
    gate.release(1 << 20);
    t.join();
    gate.release(1 << 20);
    // wavelet calls from many threads under a tight budget all finish
    std::vector<std::thread> jobs;
    std::vector<std::vector<std::uint8_t>> outs(6, std::vector<std::uint8_t>(32 * 32, 0));
    std::vector<std::uint8_t> in(32 * 32, 100);
    for (auto& o : outs)
        jobs.emplace_back([&] { waveletFilter<std::uint8_t>(in.data(), 1, 1024, o.data(), 32, 32, 32, {}); });
    for (auto& j : jobs)
        j.join();
    for (auto& o : outs)
        EXPECT_EQ(o[100], 100);
    kv::MemoryInfo::setCurrent(nullptr);
}
