#include "foundation/fastExp.h"
#include "foundation/timeBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FastExp, FloatWithinItsBoundsAndClamped)
{
    EXPECT_EQ(fastExpFloat(0.0f), 1.0f);
    EXPECT_NEAR(fastExpFloat(1.0f) / std::exp(1.0) - 1.0, 0.0, 1e-5);
    EXPECT_EQ(fastExpFloat(200.0f), fastExpFloat(88.0f));
    EXPECT_NEAR(fastExpFloat(88.0f) / 1.6516e38, 1.0, 1e-4);
    EXPECT_EQ(fastExpFloat(-200.0f), fastExpFloat(-88.0f));
    EXPECT_TRUE(std::isnan(fastExpFloat(std::numeric_limits<float>::quiet_NaN())));
    double worst = 0;
    for (float x = -87.0f; x <= 88.0f; x += 0.0137f) {
        double rel = std::fabs(fastExpFloat(x) / std::exp(double(x)) - 1.0);
        worst = std::max(worst, rel);
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(FastExp, DoubleWithinItsBoundsAndLimits)
{
    EXPECT_EQ(fastExpDouble(0.0), 1.0);
    EXPECT_NEAR(fastExpDouble(1.0) / std::exp(1.0) - 1.0, 0.0, 1e-12);
    EXPECT_EQ(fastExpDouble(-708.4), 0.0);
    EXPECT_EQ(fastExpDouble(-800.0), 0.0);
    EXPECT_EQ(fastExpDouble(710.0), INFINITY);
    EXPECT_TRUE(std::isnan(fastExpDouble(std::nan(""))));
    double worst = 0;
    for (double x = -708.0; x < 709.7; x += 0.01731) {
        double rel = std::fabs(fastExpDouble(x) / std::exp(x) - 1.0);
        worst = std::max(worst, rel);
    }
    EXPECT_LT(worst, 1e-12);

    auto [lo, zero] = fastExpDoublePair(-800.0, 0.0);
    EXPECT_NEAR(lo / 2.2251e-308, 1.0, 1e-4);
    EXPECT_EQ(zero, 1.0);
    auto [a, b] = fastExpDoublePair(1.5, -3.25);
    EXPECT_EQ(a, fastExpDouble(1.5));
    EXPECT_EQ(b, fastExpDouble(-3.25));
}

TEST(TimeBase, SecondsPerTickIsSetOnFirstUseAndKept)
{
    double t0 = currentSeconds();
    EXPECT_EQ(secondsPerTick.load(), 1e-9);
    delayMs(0);
    delayMs(-5);
    delayMs(2);
    EXPECT_GE(currentSeconds(), t0);
    EXPECT_EQ(secondsPerTick.load(), 1e-9);
}

} // namespace
