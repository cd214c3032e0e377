// Processed planes through the one pixel entry: untouched without settings,
// cached per request, and each stage's effect in its place in the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "image/document/BioImage.h"

namespace {

using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

std::unique_ptr<BioImage> makeImage(std::uint32_t type, int w, int h, int frames)
{
    auto im = std::make_unique<BioImage>(std::int32_t(type));
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, 1, frames, 1), 0);
    EXPECT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    return im;
}

template <class T>
T* stored(BioImage& im, std::int64_t f)
{
    return static_cast<T*>(im.frameData(f, 0, 0, 0));
}

template <class T>
const T* seen(BioImage& im, std::int64_t f)
{
    return static_cast<const T*>(im.correctedFramePixels(f, 0, 0, 0));
}

} // namespace

TEST(ProcessedFrame, WithoutSettingsTheStoredPlaneItselfAndWithThemACachedCopy)
{
    auto im = makeImage(2, 4, 2, 1);
    for (int k = 0; k < 8; ++k)
        stored<std::uint16_t>(*im, 0)[k] = std::uint16_t(k + 1);
    EXPECT_EQ(seen<std::uint16_t>(*im, 0), stored<std::uint16_t>(*im, 0));

    im->mirror = 1;
    const std::uint16_t* first = seen<std::uint16_t>(*im, 0);
    ASSERT_NE(first, stored<std::uint16_t>(*im, 0));
    EXPECT_EQ(first[0], 4);
    EXPECT_EQ(first[4], 8);
    EXPECT_EQ(stored<std::uint16_t>(*im, 0)[0], 1);  // the stored pixels are never written
    EXPECT_EQ(seen<std::uint16_t>(*im, 0), first);    // the same request: the same buffer

    // the shift is part of the request: a new one recomputes
    im->bufferSet.fixed = ShiftRotate{1, 0, 0};
    const std::uint16_t* shifted = seen<std::uint16_t>(*im, 0);
    EXPECT_EQ(shifted[0], 3);  // mirrored (4 3 2 1), then one column on
    EXPECT_EQ(shifted[3], 0);
}

TEST(ProcessedFrame, KnownShiftsPerFrameAreTakenBack)
{
    // frame k holds the ramp moved right by k columns; the table shifts it back
    const int W = 8, H = 3, F = 3;
    auto im = makeImage(2, W, H, F);
    for (int k = 0; k < F; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                stored<std::uint16_t>(*im, k)[y * W + x] = std::uint16_t(std::max(x - k, 0) * 10 + y * 100 + 1);
    im->bufferSet.perFrame = matTb<ShiftRotate>(F, 1, true);
    for (int k = 0; k < F; ++k)
        im->bufferSet.perFrame.data()[k] = ShiftRotate{double(k), 0, 0};
    for (int k = 0; k < F; ++k) {
        const std::uint16_t* p = seen<std::uint16_t>(*im, k);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x + k < W; ++x)
                EXPECT_EQ(p[y * W + x], stored<std::uint16_t>(*im, 0)[y * W + x]) << k << " " << x << " " << y;
    }
}

TEST(ProcessedFrame, ARotationIsTakenBackWithinTheResamplingsError)
{
    // a linear image seen turned by 0.1 rad about the corner, turned back
    const int W = 40;
    const double theta = 0.1;
    auto im = makeImage(6, W, W, 1);
    auto original = [](double x, double y) { return 0.05 * x + 0.1 * y; };
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = x * std::cos(theta) + y * std::sin(theta), v = -x * std::sin(theta) + y * std::cos(theta);
            stored<float>(*im, 0)[y * W + x] = float(original(u, v));
        }
    im->bufferSet.fixed = ShiftRotate{0, 0, theta};
    const float* p = seen<float>(*im, 0);
    for (int y = 5; y < 30; y += 6)
        for (int x = 5; x < 30; x += 6)
            EXPECT_NEAR(p[y * W + x], original(x, y), 1e-4) << x << " " << y;
}

TEST(ProcessedFrame, FilterOutliersAndRowWindowRunInTheirPlaces)
{
    auto im = makeImage(1, 7, 7, 1);
    std::memset(stored<std::uint8_t>(*im, 0), 100, 49);
    stored<std::uint8_t>(*im, 0)[3 * 7 + 3] = 200;
    im->outlierFilters[0] = BioImage::OutlierFilter{1, 5.0f};
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[3 * 7 + 3], 100);
    im->outlierFilters[0] = BioImage::OutlierFilter{};

    im->displayFilter = 6;  // median 3 x 3: the outer ring stays 0 in the processed plane
    const std::uint8_t* median = static_cast<const std::uint8_t*>(im->correctedFramePixels(0, 0, 0, 0, 0, false, nullptr));
    EXPECT_EQ(median[3 * 7 + 3], 100);
    EXPECT_EQ(median[0], 0);
    // the caller may ask for the plane without the filter
    const std::uint8_t* unfiltered = static_cast<const std::uint8_t*>(im->correctedFramePixels(0, 0, 0, 0, 1, true, nullptr));
    EXPECT_EQ(unfiltered, stored<std::uint8_t>(*im, 0));
    im->displayFilter = 0;

    // a line scan with an average of 2: each row with the one below
    for (int y = 0; y < 7; ++y)
        std::memset(stored<std::uint8_t>(*im, 0) + y * 7, 10 * y, 7);
    im->ratioParams.f0mode = 2;
    im->averageCount = 2;
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[0], 5);
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[6 * 7], 60);
}
