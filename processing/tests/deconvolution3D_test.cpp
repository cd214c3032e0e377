/*
 * Checks the Gaussian-PSF deconvolution on plain arrays: the kernel, the conversion of sigmas and
 * pixel types, the storing of results and one whole stack. The first tests compare single helpers
 * with values worked out by hand; the last feeds a kernel from gaussianKernel into
 * deconvolveStack. The tests share no state, each builds its own arrays.
 */
#include "processing/deconvolution3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/pixels/pixelType.h"

using namespace deconvolution3D;

TEST(Deconvolution3D, GaussianKernelIsNormalisedAndCutAtTheCube)
{
    heapT<float> k;
    ASSERT_EQ(gaussianKernel(8, 8, k), 0);
    ASSERT_EQ(k.count(), 32768);
    double sum = 0;
    for (std::int64_t i = 0; i < k.count(); ++i)
        sum += k.data()[i];
    EXPECT_NEAR(sum, 1, 1e-5);
    auto at = [&](int x, int y, int z) { return k.data()[(z * 32 + y) * 32 + x]; };
    // With sigma 8, a voxel 16 away holds exp(-16 * 16 / (2 * 8 * 8)) = exp(-2) of the centre's
    // value.
    EXPECT_NEAR(at(0, 16, 16) / at(16, 16, 16), std::exp(-2.0), 1e-6);  // 16 before the centre
    EXPECT_FLOAT_EQ(at(31, 16, 16), at(1, 16, 16));                     // 15 after it
    // NaN needs its own case because a plain "sigma <= 0" is false for it.
    for (auto [s, sz] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{-1.0, 1.0}, std::pair{double(NAN), 1.0}})
        EXPECT_EQ(gaussianKernel(s, sz, k), 256);
}

TEST(Deconvolution3D, SigmasAndResultTypes)
{
    // The expected value takes the same way through float, as 0.2 is rounded differently in float
    // and double and the comparison is near exact.
    EXPECT_DOUBLE_EQ(sigmaInPixels(0.4, 0.2, 2), 0.4 / double(float(2) * float(0.2)));
    EXPECT_NEAR(sigmaInPixels(0.4, 0.2, 2), 1.0, 1e-6);
    // Without a pixel size the sigma already counts pixels and comes back unchanged.
    EXPECT_EQ(sigmaInPixels(3, 0, 2), 3);
    EXPECT_EQ(sigmaInPlanes(1.0, 0.5, 10), 2.0);
    // With one plane the z step is ignored; dividing would give 2.
    EXPECT_EQ(sigmaInPlanes(1.0, 0.5, 1), 1.0);
    EXPECT_EQ(resultPixelType(kPixelU8, false), kPixelU8);
    EXPECT_EQ(resultPixelType(kPixel12Bit, false), kPixelU16);
    EXPECT_EQ(resultPixelType(kPixelS16, false), kPixelU16);
    EXPECT_EQ(resultPixelType(kPixelS32, false), kPixelS32);
    EXPECT_EQ(resultPixelType(kPixelU8, true), kPixelFloat);
}

TEST(Deconvolution3D, StoredValuesTruncateAndClamp)
{
    struct Case {
        float v;
        std::int32_t type;
        double want;
    };
    // Fractions are cut towards zero, so -7.8 gives -7 and not -8, and values beyond the type stop
    // at its limits.
    for (Case c : {Case{12.9f, kPixelU8, 12}, Case{300, kPixelU8, 255}, Case{-3, kPixelU8, 0},
                   Case{-7.8f, kPixelS16, -7}, Case{70000, kPixelU16, 65535}, Case{NAN, kPixelU16, 0},
                   Case{-200, kPixelS8, -128}, Case{1.5f, kPixelFloat, 1.5}}) {
        unsigned char buf[8] = {};
        storeValue(c.v, c.type, buf);
        double got = 0;
        switch (c.type) {
        case kPixelU8: got = buf[0]; break;
        case kPixelS8: got = std::int8_t(buf[0]); break;
        case kPixelS16: { std::int16_t s; std::memcpy(&s, buf, 2); got = s; break; }
        case kPixelU16: { std::uint16_t s; std::memcpy(&s, buf, 2); got = s; break; }
        case kPixelFloat: { float f; std::memcpy(&f, buf, 4); got = f; break; }
        }
        EXPECT_EQ(got, c.want) << c.v << " type " << c.type;
    }
}

TEST(Deconvolution3D, ASinglePlaneStackSharpensAPointAndKeepsItsTotal)
{
    // A one-plane stack: the axial kernel is still 32 planes deep.
    const std::int64_t w = 24, h = 20;
    heapT<float> k, stack(w * h, true), out;
    ASSERT_EQ(gaussianKernel(1.5, 1.0, k), 0);
    // A blob of sigma 2 cut at 4 pixels: it covers x 8..16 and y 6..14, clear of the borders.
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            stack.data()[(10 + dy) * w + 12 + dx] = 100 * std::exp(-0.5f * float(dx * dx + dy * dy) / 4.0f);
    ASSERT_EQ(deconvolveStack(stack, w, h, 1, k, 5, out), 0);
    ASSERT_EQ(out.count(), w * h);
    double in = 0, res = 0;
    for (std::int64_t i = 0; i < w * h; ++i) {
        in += stack.data()[i];
        res += out.data()[i];
        ASSERT_TRUE(std::isfinite(out.data()[i]));
    }
    EXPECT_GT(out.data()[10 * w + 12], stack.data()[10 * w + 12]);
    EXPECT_NEAR(res, in, 0.02 * in);
    heapT<float> zero;
    ASSERT_EQ(deconvolveStack(stack, w, h, 1, k, 0, zero), 0);
    for (std::int64_t i = 0; i < w * h; ++i)
        ASSERT_EQ(zero.data()[i], 0.0f);
}
