/*
 * Checks the volume filter through the static functions of FFT3DdialogT, without opening a dialog.
 * Settings travel in a Param: axisExtent() turns an axis length into transform sizes,
 * cutoffComment() writes the bands as text, removeBands() zeroes cells of a spectrum, and
 * filterVolume() runs the whole filter on a cube in place. Because the cubes are changed in place,
 * the tests build a new one for each question or keep a copy to compare with.
 */
#include "processing/FFT3Ddialog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

fft3dT<float> cubeOf(std::int64_t w, std::int64_t h, std::int64_t d, float value)
{
    fft3dT<float> c(w, h, d, false);
    c.fill({value, 0});
    return c;
}

FFT3DdialogT::Band band(double low, double high) { return {1, low, high}; }

}  // namespace

TEST(FFT3Dfilter, Extents)
{
    struct Case {
        std::int64_t n;
        bool pow2, pad;
        std::int64_t f, o, u;
    };
    // Without padding the power of two lies below n: 256 gives 128 and 300 gives 256. With padding
    // 300 grows to 512 and is centred, o = (512 - 300) / 2 = 106. Zero gives length 1, and -5
    // counts as 5.
    for (Case c : {Case{256, true, false, 128, 0, 128}, Case{256, true, true, 256, 0, 256},
                   Case{300, true, false, 256, 0, 256}, Case{300, true, true, 512, 106, 300},
                   Case{300, false, true, 300, 0, 300}, Case{1, true, true, 1, 0, 1}, Case{0, true, false, 1, 0, 1},
                   Case{-5, false, false, 5, 0, 5}}) {
        const auto e = FFT3DdialogT::axisExtent(c.n, c.pow2, c.pad);
        EXPECT_EQ(e.f, c.f) << c.n;
        EXPECT_EQ(e.o, c.o) << c.n;
        EXPECT_EQ(e.u, c.u) << c.n;
    }
}

TEST(FFT3Dfilter, StartUpSettingsAndComment)
{
    FFT3DdialogT::Param p;
    EXPECT_EQ(p.useRoi, 1);
    EXPECT_EQ(p.powerOfTwo, 1);
    EXPECT_EQ(p.yBandSameAsX[0] + p.yBandSameAsX[1], 2);
    EXPECT_EQ(FFT3DdialogT::cutoffComment(p), "FFT cutoff: (-)(-)(-)(-)(-)(-)");
    // The text lists both bands of x, then of y, then of z, in percent with two decimals, so band
    // 1 of x is the second bracket and band 0 of y the third.
    p.axis[0].band[1] = band(0.05, 0.5);
    p.axis[1].band[0] = band(0, 1);  // shown though y follows x
    EXPECT_EQ(FFT3DdialogT::cutoffComment(p), "FFT cutoff: (-)(5.00-50.00)(0.00-100.00)(-)(-)(-)");
}

TEST(FFT3Dfilter, BandsRemoveTheCellsBetweenTheirEllipsoids)
{
    // Every cell 1: what a band removes shows as zeros.
    const std::int64_t W = 16, H = 8, D = 4;
    auto removed = [&](const FFT3DdialogT::Param& p, std::int64_t i, std::int64_t j, std::int64_t k) {
        // A new cube of ones for each cell asked about, since removeBands() overwrites it.
        fft3dT<float> c = cubeOf(W, H, D, 1);
        FFT3DdialogT::removeBands(c, p);
        return c.data()[(k * H + j) * W + i].re == 0;
    };
    FFT3DdialogT::Param all;
    all.yBandSameAsX[0] = 0;
    for (int a = 0; a < 3; ++a)
        all.axis[a].band[0] = band(0, 1);
    // low 0, high 100 % on all axes: the mean stays, the inside goes, the
    // corners outside the inscribed ellipsoid stay.
    EXPECT_FALSE(removed(all, 0, 0, 0));
    EXPECT_TRUE(removed(all, 1, 0, 0));
    EXPECT_TRUE(removed(all, 15, 7, 3));  // wrapped: frequency (-1, -1, -1)
    // Frequencies are measured against half the axis length: (3/8)² + (2/4)² + (1/2)² = 0.64 lies
    // inside the ellipsoid, while cell (8, 4, 2) gives 3 and lies outside.
    EXPECT_TRUE(removed(all, 3, 2, 1));
    EXPECT_FALSE(removed(all, 8, 4, 2));

    // x only: a slab of x frequencies 2 ... 4 at every y and z frequency
    FFT3DdialogT::Param x;
    // Band 1 of y is cut loose from x, otherwise it would follow the x band set here.
    x.yBandSameAsX[1] = 0;
    x.axis[0].band[1] = band(0.25, 0.6);  // L = 2, H = 4.8
    for (std::int64_t i = 0; i < W; ++i) {
        const std::int64_t f = i < W / 2 ? i : W - i;
        // Both limits are strict: frequency 2 stays, while 3 and 4 go, which are cells 3, 4, 12
        // and 13.
        EXPECT_EQ(removed(x, i, 5, 3), f > 2 && f < 4.8) << i;
    }
    // y follows x: with x disabled the y band is off whatever it holds
    FFT3DdialogT::Param y;
    y.axis[1].band[0] = band(0, 1);
    for (std::int64_t j = 0; j < H; ++j)
        EXPECT_FALSE(removed(y, 0, j, 0));
    y.yBandSameAsX[0] = 0;
    EXPECT_TRUE(removed(y, 0, 1, 0));
}

TEST(FFT3Dfilter, NoBandGivesTheInputAndSpectrumCentresTheMean)
{
    fft3dT<float> c(16, 8, 4, true);
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> u(0, 100);
    for (std::int64_t i = 0; i < c.count(); ++i)
        c.data()[i].re = u(gen);
    // filterVolume() overwrites its cube, so the input is copied first.
    fft3dT<float> original(c);
    FFT3DdialogT::Param p;
    EXPECT_TRUE(FFT3DdialogT::filterVolume(c, p));
    double sum = 0;
    for (std::int64_t i = 0; i < c.count(); ++i) {
        EXPECT_NEAR(c.data()[i].re, original.data()[i].re, 1e-3);
        sum += original.data()[i].re;
    }
    p.spectrum = 1;
    EXPECT_TRUE(FFT3DdialogT::filterVolume(c, p));
    // With spectrum on, frequency 0 moves to the middle cell (8, 4, 2) and holds the sum of all
    // voxels, not their mean.
    EXPECT_NEAR(c.data()[(2 * 8 + 4) * 16 + 8].re, sum, 1e-5 * sum);
}
