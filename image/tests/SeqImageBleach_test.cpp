#include <gtest/gtest.h>

#include <cmath>

#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBleach.h"

namespace {

// A float sequence of w x h pixels whose frame f (or line f of frame 0) holds
// offset + scale * exp(-t / tauMs), t = 100 ms per frame (or 1 ms per line).
void makeDecay(SeqImage& seq, int w, int h, std::int64_t frames, double tauMs, double offset, bool byLine)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, w, h, 1, frames, 1), 0);
    seq.setFrameIntervalTicks(1);
    for (std::int64_t f = 0; f < frames; ++f) {
        *seq.frameTimeEntry(f) = std::int32_t(100 * f);
        auto* p = static_cast<float*>(seq.frameData(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double t = byLine ? double(y) : 100.0 * double(f);
                p[y * w + x] = float(offset + 1000.0 * std::exp(-t / tauMs));
            }
    }
}

// chi-square can never fall: the reported slope points away from the data.
double liarModel(const double* p, double* g, void*, double)
{
    if (g)
        g[0] = -1.0;
    return p[0];
}

} // namespace

TEST(BleachFit, FrameSumsAndLineSumsGiveTheDecayConstantInSeconds)
{
    SeqImage frames;
    makeDecay(frames, 4, 4, 12, 400.0, 50.0, false);
    double tau = -1;
    ASSERT_EQ(bleachRateOfFrames(frames, tau, 0, 12, 0, -1), 0);
    EXPECT_NEAR(tau, 0.4, 0.004);

    SeqImage scan;
    makeDecay(scan, 3, 32, 1, 10.0, 0.0, true);
    tau = -1;
    ASSERT_EQ(bleachRateOfLineScan(scan, tau, 0, 0, 31, 0, -1), 0);
    EXPECT_NEAR(tau, 0.01, 1e-5);
    // A later start line only shifts the time origin.
    tau = -1;
    ASSERT_EQ(bleachRateOfLineScan(scan, tau, 0, 5, 20, 0, -1), 0);
    EXPECT_NEAR(tau, 0.01, 1e-5);
}

// A fade the frames show is bleaching, also a slow one of 1 % with noise; a level
// course with noise, or a rise, is not, whatever rate the fitted decay takes.
TEST(BleachFit, OnlyAFallBeyondTheFramesNoiseIsBleaching)
{
    struct Case {
        double tauMs, scale;  // of the fade over 12 frames 100 ms apart; scale < 0 rises
        double noise;         // alternating, in parts of the level
        bool shown;
    };
    const Case cases[] = {
        {600, 1000, 1e-3, true},      // 14 % a frame at first
        {110000, 1000, 2e-4, true},   // 1 % over the frames
        {400, 0, 1e-4, false},        // level
        {400, -1000, 1e-4, false},    // brighter with time
        {110000, 1000, 2e-3, false},  // 1 % within noise of 0.2 %
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tauMs + c.noise);
        SeqImage seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, 4, 4, 1, 12, 1), 0);
        for (std::int64_t f = 0; f < 12; ++f) {
            *seq.frameTimeEntry(f) = std::int32_t(100 * f);
            const double level = 2000 + c.scale * std::exp(-100.0 * double(f) / c.tauMs);
            std::fill_n(static_cast<float*>(seq.frameData(f, 0, 0, 0)), 16,
                        float(level * (1 + (f % 2 ? c.noise : -c.noise))));
        }
        double tau = 0;
        BleachFit fit;
        if (bleachRateOfFrames(seq, tau, 0, 12, 0, -1, &fit) != 0) {
            EXPECT_FALSE(c.shown);  // no decay fits level frames
            continue;
        }
        EXPECT_EQ(bleachingShown(fit), c.shown) << fit.fade << " " << fit.noise;
    }
}

TEST(BleachFit, BadRangesAndChannelsAreRefusedWithoutTouchingTau)
{
    SeqImage seq;
    makeDecay(seq, 4, 8, 5, 400.0, 0.0, false);
    struct Case {
        std::int64_t first, end;
        int channel;
    };
    for (const Case& c : {Case{2, 2, 0}, Case{3, 2, 0}, Case{0, 6, 0}, Case{-1, 3, 0}, Case{0, 5, 1}, Case{0, 5, -1}}) {
        double tau = 7;
        EXPECT_EQ(bleachRateOfFrames(seq, tau, c.first, c.end, c.channel, -1), kStatusError) << c.first << c.end;
        EXPECT_EQ(tau, 7);
    }
    for (const Case& c : {Case{3, 3, 0}, Case{4, 3, 0}, Case{0, 8, 0}, Case{-1, 3, 0}, Case{0, 7, 1}}) {
        double tau = 7;
        EXPECT_EQ(bleachRateOfLineScan(seq, tau, 0, c.first, c.end, c.channel, -1), kStatusError) << c.first << c.end;
        EXPECT_EQ(tau, 7);
    }
}

TEST(BleachFit, TheDriverGivesUpWhenLambdaOutgrowsItsBound)
{
    const double x[3] = {0, 1, 2}, y[3] = {1, 2, 3};
    double p[1] = {0.5};
    EXPECT_EQ(fitByLevenbergMarquardt(x, y, 3, p, liarModel, 1, nullptr), kStatusError);
    EXPECT_EQ(p[0], 0.5);  // no step was ever accepted

    // A good model converges and reports its rms.
    double q[2] = {2.0, -0.3}, rms = -1;
    double yy[3];
    for (int i = 0; i < 3; ++i)
        yy[i] = 3.0 * std::exp(-0.5 * x[i]);
    ASSERT_EQ(fitByLevenbergMarquardt(x, yy, 3, q, expModel, 2, &rms), 0);
    EXPECT_NEAR(q[0], 3.0, 1e-4);
    EXPECT_NEAR(q[1], -0.5, 1e-4);
    EXPECT_NEAR(rms, 0.0, 1e-4);
}
