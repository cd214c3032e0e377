// Fits of frame values against frame time, of a sub-image's mean or per pixel.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "platform/cancel.h"

namespace {

// frames of w x h pixels of a type, frame f pixel k = value(f, k); frames 100 ms apart
template <class T, class F>
void ramp(BioImage& im, int type, int w, int h, int frames, F value)
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(type), w, h, 1, frames, 1), 0);
    im.fixedInterval = 100;
    for (int f = 0; f < frames; ++f) {
        T* p = static_cast<T*>(im.frameData(f, 0, 0, 0));
        for (int k = 0; k < w * h; ++k)
            p[k] = T(value(f, k));
    }
}

} // namespace

TEST(FrameValueFit, SlopeImageOfASyntheticRamp)
{
    BioImage im(2);
    ramp<std::uint16_t>(im, 2, 4, 2, 5, [](int f, int k) { return 10 + k * f; });
    heapT<unsigned char> ok;
    heapT<float> p0, p1;
    heapT<float>* params[] = {&p0, &p1};
    ASSERT_EQ(im.collectFrameValues(0, 0, 0, 4, 1, 2, true, ok, params, false, true), 0);
    ASSERT_EQ(p1.count(), 8);
    ASSERT_EQ(ok.count(), 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(ok[k], 1) << k;
        EXPECT_NEAR(p1[k], k / 100.0, 1e-6) << k;  // value units per ms
        EXPECT_NEAR(p0[k], 10, 1e-4) << k;
    }
    // the mean of the sub-image: one fit
    ASSERT_EQ(im.collectFrameValues(0, 0, 0, 4, 1, 2, true, ok, params, false, false), 0);
    ASSERT_EQ(p1.count(), 1);
    EXPECT_NEAR(p1[0], 3.5 / 100.0, 1e-6);
}

TEST(FrameValueFit, NonFinitePixelsAreSkippedAndArgumentsChecked)
{
    BioImage im(6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ramp<float>(im, 6, 3, 1, 4, [&](int f, int k) { return k == 1 && f == 2 ? nan : 2.0 * f + k; });
    heapT<unsigned char> ok;
    heapT<float> p0, p1;
    heapT<float>* params[] = {&p0, &p1};
    ASSERT_EQ(im.collectFrameValues(0, 0, 0, 3, 1, 2, true, ok, params, false, true), 0);
    EXPECT_EQ(ok[0], 1);
    EXPECT_EQ(ok[1], 0);  // not fitted, its parameters stay 0
    EXPECT_EQ(p1[1], 0.0f);
    EXPECT_EQ(ok[2], 1);
    EXPECT_NEAR(p1[2], 0.02, 1e-6);

    // one frame: the line's denominator is 0 and both values are NaN
    ASSERT_EQ(im.collectFrameValues(0, 0, 3, 1, 1, 2, true, ok, params, false, true), 0);  // last raised to first
    EXPECT_TRUE(std::isnan(p1[0]));
    EXPECT_TRUE(std::isnan(p0[0]));

    heapT<float> wrong(2, true);
    heapT<float>* wrongParams[] = {&wrong, &p1};
    EXPECT_EQ(im.collectFrameValues(0, 0, 0, 3, 1, 2, false, ok, wrongParams, false, true), 256);
    EXPECT_EQ(im.collectFrameValues(1, 0, 0, 3, 1, 2, true, ok, params, false, true), 256);  // no sub-image 1
    EXPECT_EQ(im.collectFrameValues(0, 1, 0, 3, 1, 2, true, ok, params, false, true), 256);  // no channel 1
    kv::setCancelRequested(true);
    EXPECT_EQ(im.collectFrameValues(0, 0, 0, 3, 1, 2, true, ok, params, true, true), 257);
    kv::setCancelRequested(false);
}

TEST(FrameValueFit, QuadraticAndExponentialThroughTheFittingCore)
{
    BioImage im(6);
    ramp<float>(im, 6, 2, 1, 8, [](int f, int) { const double t = 100.0 * f; return 1 + 0.5 * t + 0.002 * t * t; });
    heapT<unsigned char> ok;
    heapT<float> p0, p1, p2;
    heapT<float>* params[] = {&p0, &p1, &p2};
    ASSERT_EQ(im.collectFrameValues(0, 0, 0, 7, 2, 3, true, ok, params, false, false), 0);
    ASSERT_EQ(ok[0], 1);
    EXPECT_NEAR(p0[0], 1, 1e-2);
    EXPECT_NEAR(p1[0], 0.5, 1e-3);
    EXPECT_NEAR(p2[0], 0.002, 1e-6);

    unsigned char success = 9;
    float a = 1, b = 2, c = 3;
    const double x[2] = {0, 1}, y[2] = {0, 1};
    BioImage::fitFrameValues(y, x, 2, 7, true, success, a, b, c);  // unknown type: nothing
    EXPECT_EQ(success, 9);
    EXPECT_EQ(a, 1);
}
