// The running average of a live image: the mean of the last N frames, exact
// for every integer type and keeping the fractions of float pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/live/BioImageOnline.h"
#include "platform/status.h"

namespace {

class AveragedLive : public BioImageOnline {
public:
    explicit AveragedLive(int type) : BioImage(type) {}
    std::int32_t n = 1;
    std::int32_t averageNumber() const override { return n; }
    template <class T>
    T* pixels() { return static_cast<T*>(frameData(0, 0, 0, 0)); }
};

// Feeds frames of constant values and answers the first pixel shown after each.
template <class T>
std::vector<double> shown(int type, int n, const std::vector<double>& frames)
{
    AveragedLive live(type);
    EXPECT_EQ(live.setupFormat({1, 1}, std::uint32_t(type), 4, 3, 1, 1, 1), 0);
    EXPECT_EQ(live.allocateFrameBuffer(), 0);
    live.n = n;
    EXPECT_EQ(live.prepareAverage(), 0);
    std::vector<double> out;
    for (double v : frames) {
        T* p = live.pixels<T>();
        for (int i = 0; i < 12; ++i)
            p[i] = T(v);
        EXPECT_EQ(live.averageFrame(), 0);
        out.push_back(double(p[0]));
        EXPECT_EQ(double(p[11]), double(p[0]));
    }
    return out;
}

} // namespace

TEST(RunningAverage, MeanOfTheLastFramesByPixelType)
{
    // N = 3: 10, 15, 20, then the last three (20, 30, 40) give 30.
    EXPECT_EQ(shown<std::uint8_t>(1, 3, {10, 20, 30, 40}), (std::vector<double>{10, 15, 20, 30}));
    EXPECT_EQ(shown<std::uint16_t>(2, 3, {10, 20, 30, 40, 50}), (std::vector<double>{10, 15, 20, 30, 40}));
    // Signed values truncate toward zero: -3 and -4 give -3.
    EXPECT_EQ(shown<std::int16_t>(3, 2, {-3, -4}), (std::vector<double>{-3, -3}));
    EXPECT_EQ(shown<std::int8_t>(7, 2, {-3, -4}), (std::vector<double>{-3, -3}));
    // Large 32-bit values: the sums do not overflow.
    EXPECT_EQ(shown<std::int32_t>(8, 2, {2000000000, 2000000000, 2000000000}),
              (std::vector<double>{2e9, 2e9, 2e9}));
    // Float pixels keep their fractions and their range: 1.7 then 2.9 give 2.3.
    const std::vector<double> f = shown<float>(6, 2, {1.7, 2.9, 100.5});
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FLOAT_EQ(float(f[0]), 1.7f);
    EXPECT_FLOAT_EQ(float(f[1]), 2.3f);
    EXPECT_FLOAT_EQ(float(f[2]), float((2.9f + 100.5f) / 2));
    // Averaging off: frames stay as they are.
    EXPECT_EQ(shown<std::uint8_t>(1, 1, {10, 20}), (std::vector<double>{10, 20}));
}

TEST(RunningAverage, ANewFormatNeedsANewPreparation)
{
    AveragedLive live(2);
    ASSERT_EQ(live.setupFormat({1, 1}, 2, 4, 3, 1, 1, 1), 0);
    ASSERT_EQ(live.allocateFrameBuffer(), 0);
    live.n = 3;
    ASSERT_EQ(live.prepareAverage(), 0);
    live.pixels<std::uint16_t>()[0] = 7;
    ASSERT_EQ(live.averageFrame(), 0);
    live.n = 4;  // N changed without a new preparation: refused, the frame untouched
    live.pixels<std::uint16_t>()[0] = 99;
    EXPECT_EQ(live.averageFrame(), 256);
    EXPECT_EQ(live.pixels<std::uint16_t>()[0], 99);
    ASSERT_EQ(live.setupFormat({1, 1}, 2, 8, 3, 1, 1, 1), 0);
    ASSERT_EQ(live.allocateFrameBuffer(), 0);
    EXPECT_EQ(live.averageFrame(), 256) << "a new frame size";
    ASSERT_EQ(live.prepareAverage(), 0);
    EXPECT_EQ(live.averageFrame(), 0);
}

TEST(RunningAverage, SteadyMeansEqualExactIntegerDivision)
{
    for (int n : {3, 7, 8, 1000}) {
        AveragedLive live(2);
        ASSERT_EQ(live.setupFormat({1, 1}, 2, 64, 64, 1, 1, 1), 0);
        ASSERT_EQ(live.allocateFrameBuffer(), 0);
        live.n = n;
        ASSERT_EQ(live.prepareAverage(), 0);
        const int values = 64 * 64;
        std::vector<std::vector<std::uint16_t>> frames;
        std::uint32_t seed = 12345u + std::uint32_t(n);
        for (int f = 0; f < n + 5; ++f) {
            std::vector<std::uint16_t> v(static_cast<std::size_t>(values));
            for (auto& x : v) {
                seed = seed * 1664525u + 1013904223u;
                x = std::uint16_t(f % 2 ? 65535 - (seed >> 20) % 7 : seed >> 16);
            }
            frames.push_back(v);
            std::copy(v.begin(), v.end(), live.pixels<std::uint16_t>());
            ASSERT_EQ(live.averageFrame(), 0);
            const int from = std::max(0, f - n + 1);
            for (int i = 0; i < values; i += 97) {
                std::uint64_t sum = 0;
                for (int g = from; g <= f; ++g)
                    sum += frames[std::size_t(g)][std::size_t(i)];
                ASSERT_EQ(live.pixels<std::uint16_t>()[i], sum / std::uint64_t(f - from + 1)) << n << " " << f;
            }
        }
    }
}
