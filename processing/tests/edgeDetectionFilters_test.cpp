/*
 * Runs edgeDetectionFilter on small synthetic planes and compares single output pixels with
 * derivatives worked out by hand. The planes helper turns a formula into two consecutive planes of
 * a given pixel type, so the same ramp can be fed in each representation. Kinds 15, 16 and 17
 * select Sobel, Laplacian and Canny, with settings that start from
 * BioImageFilterParams::defaultParam. Output buffers are mostly filled beforehand with a value the
 * filter would not give, which shows pixels left unwritten.
 */
#include "processing/edgeDetectionFilters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "processing/BioImageFilterParams.h"

namespace {

// Unequal sides, so that swapping width and height changes the result.
constexpr int W = 9, H = 7;

// Two planes of every representation, one after the other.
template <class T>
std::vector<T> planes(double (*value)(int x, int y, int k))
{
    std::vector<T> v(2 * W * H);
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                v[std::size_t(k * W * H + y * W + x)] = T(value(x, y, k));
    return v;
}

template <class T>
void sobelOnRamps(std::int32_t type)
{
    // slopes 2 and 4 average to 3: the 3 x 3 Sobel x derivative is 8 x 3 = 24 everywhere
    // inside, and 0 in the reflected first and last columns
    const auto src = planes<T>([](int x, int, int k) { return double(x * (k ? 4 : 2)); });
    // 77 is neither of the expected values 24 and 0.
    std::vector<std::uint8_t> out(W * H, 77);
    const kv::Value p = BioImageFilterParams::defaultParam();
    // The distance between the two planes is given in bytes, hence the sizeof(T).
    ASSERT_TRUE(edgeDetectionFilter(15, p, src.data(), 2, W * H * std::int64_t(sizeof(T)), type, out.data(), 1, W, H))
        << type;
    EXPECT_EQ(out[3 * W + 4], 24) << type;
    EXPECT_EQ(out[3 * W + 0], 0) << type;
}

}  // namespace

TEST(EdgeDetection, SobelOfRampsInEveryPixelType)
{
    sobelOnRamps<std::uint8_t>(1);
    sobelOnRamps<std::uint16_t>(2);
    // Types 2 and 4 are both held in 16-bit unsigned words.
    sobelOnRamps<std::uint16_t>(4);
    sobelOnRamps<std::int16_t>(3);
    sobelOnRamps<float>(6);
    sobelOnRamps<std::int8_t>(7);
    sobelOnRamps<std::int32_t>(8);
}

TEST(EdgeDetection, LaplacianOfAParabolaAndSaturation)
{
    const auto src = planes<float>([](int x, int, int) { return double(x * x); });
    std::vector<std::uint8_t> out(W * H);
    kv::Value p = BioImageFilterParams::defaultParam();  // aperture 1: the 4-neighbour Laplacian
    ASSERT_TRUE(edgeDetectionFilter(16, p, src.data(), 1, W * H * 4, 6, out.data(), 1, W, H));
    // At x = 4 the horizontal neighbours give 9 + 25 - 2 * 16 = 2, and the vertical ones equal the
    // centre and add 0.
    EXPECT_EQ(out[3 * W + 4], 2);
    // a steep Sobel derivative saturates at 255, a falling one at 0
    const auto steep = planes<std::uint16_t>([](int x, int, int) { return double(1000 * x); });
    // W - x keeps the falling ramp positive, 9000 down to 1000, so it fits the unsigned type.
    const auto falling = planes<std::uint16_t>([](int x, int, int) { return double(1000 * (W - x)); });
    ASSERT_TRUE(edgeDetectionFilter(15, p, steep.data(), 1, W * H * 2, 2, out.data(), 1, W, H));
    EXPECT_EQ(out[3 * W + 4], 255);
    ASSERT_TRUE(edgeDetectionFilter(15, p, falling.data(), 1, W * H * 2, 2, out.data(), 1, W, H));
    EXPECT_EQ(out[3 * W + 4], 0);
}

TEST(EdgeDetection, CannyMarksTheStepInTheSourceType)
{
    // a step between columns 3 and 4 (derivative 4 x the step): small, and so large that the
    // derivatives pass 16 bits
    for (double high : {300.0, 60000.0}) {
        std::vector<std::uint16_t> src(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                src[std::size_t(y * W + x)] = std::uint16_t(x >= 4 ? high : 0);
        std::vector<std::uint16_t> out(W * H, 7);
        kv::Value p = BioImageFilterParams::defaultParam();  // thresholds 100 and 1000
        // The small step gives a derivative of 4 * 300 = 1200, just above the upper threshold of
        // 1000; the large one gives 240000.
        ASSERT_TRUE(edgeDetectionFilter(17, p, src.data(), 1, W * H * 2, 2, out.data(), 2, W, H));
        int edges = 0;
        for (int y = 0; y < H; ++y) {
            EXPECT_EQ(out[std::size_t(y * W + 0)], 0) << high;
            EXPECT_EQ(out[std::size_t(y * W + 8)], 0) << high;
            // The derivative is equally large in columns 3 and 4, so the edge may fall in either.
            // A row adds at most 1, so a sum of H means that each row has its edge.
            edges += out[std::size_t(y * W + 3)] == 255 || out[std::size_t(y * W + 4)] == 255;
        }
        EXPECT_EQ(edges, H) << high;
    }
}

TEST(EdgeDetection, SettingsOpenCvRefusesLeaveTheOutput)
{
    const auto src = planes<std::uint8_t>([](int x, int, int) { return double(x); });
    std::vector<std::uint8_t> out(W * H, 9);
    kv::Value p = BioImageFilterParams::defaultParam();
    // OpenCV takes odd Sobel apertures, so 4 is refused.
    p.set("sobelKsize", 4);
    EXPECT_FALSE(edgeDetectionFilter(15, p, src.data(), 1, W * H, 1, out.data(), 1, W, H));
    p = BioImageFilterParams::defaultParam();
    p.set("sobelDx", 0);  // no derivative at all
    EXPECT_FALSE(edgeDetectionFilter(15, p, src.data(), 1, W * H, 1, out.data(), 1, W, H));
    EXPECT_FALSE(edgeDetectionFilter(14, p, src.data(), 1, W * H, 1, out.data(), 1, W, H));
    // The first and last pixel still hold the 9 after all three refused calls.
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[W * H - 1], 9);
}
