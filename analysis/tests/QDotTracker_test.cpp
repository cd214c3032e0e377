#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <tuple>
#include <random>
#include <string>

#include <QCheckBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QKeyEvent>
#include <vector>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "containers/linkListFirst.h"
#include "image/sequence/SeqImageTracker.h"
#include "image/tests/DialogTesting.h"
#include "platform/status.h"
#include "numeric/VdspFft2D.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

CoordT pt(float x, float y, int frame) { return CoordT{x, y, frame, 0}; }

// A random walk of points from frame 5, one frame a step, three frames on
// after point gapAt and the same frame again after point repeatAt (-1: none).
std::vector<CoordT> randomWalk(int points, int gapAt, int repeatAt, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> step(0, 0.7f);
    std::vector<CoordT> walk;
    float x = 20, y = 20;
    int frame = 5;
    for (int k = 0; k < points; ++k) {
        x += step(gen), y += step(gen);
        walk.push_back(pt(x, y, frame));
        if (k != repeatAt)
            frame += k == gapAt ? 3 : 1;
    }
    return walk;
}

// A movie of Gaussian spots (σ 1.1 px, peak 600 over 100) with Poisson noise.
struct Spot {
    double x0, y0, vx, vy;         // pixel coordinates (centre of pixel c at c + 0.5)
    int first, last;               // frames shown
    std::vector<int> dark;         // blinking frames
};

struct Movie {
    SeqImageTracker seq;
    Movie(int w, int h, int frames, const std::vector<Spot>& spots, unsigned seed = 3)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, w, h, 1, frames, 1), 0);
        std::mt19937 gen(seed);
        for (int f = 0; f < frames; ++f) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double v = 100;
                    for (const Spot& s : spots) {
                        if (f < s.first || f > s.last || std::find(s.dark.begin(), s.dark.end(), f) != s.dark.end())
                            continue;
                        const double dx = x + 0.5 - (s.x0 + s.vx * f), dy = y + 0.5 - (s.y0 + s.vy * f);
                        v += 600 * std::exp(-(dx * dx + dy * dy) / (2 * 1.1 * 1.1));
                    }
                    p[y * w + x] = std::uint16_t(std::poisson_distribution<int>(v)(gen));
                }
        }
    }
};

}  // namespace

TEST(QDotEngine, DefaultsGiveTheTemplateWidthAndSearchRadius)
{
    const QdotTrackerParamT p;
    EXPECT_NEAR(QDotEngineT::templateSigma(p.wavelength, p.numericalAperture, p.pixelWidth), 0.54604, 5e-6);
    EXPECT_NEAR(QDotEngineT::searchRadius(p.initialD, p.frameInterval, p.pixelWidth, 1), 2.48851, 5e-5);
    for (auto [side, padded] : {std::pair{256, 512}, {255, 256}, {3, 8}, {1, 8}, {8, 16}})
        EXPECT_EQ(QDotEngineT::paddedSize(side), padded) << side;
}

TEST(QDotEngine, TheKernelPeaksHalfAPixelOffTheMiddle)
{
    Movie m(16, 16, 2, {});
    QDotTrackerT result(&m.seq);
    QDotEngineT e;
    e.parameters = &result.param;
    ASSERT_EQ(e.setup(m.seq, result), 0);
    EXPECT_EQ(e.fftWidth, 32);
    EXPECT_EQ(e.histogramBins, 80);
    const float* k = e.kernel.data();
    for (int r = 0; r < 5; ++r) {
        EXPECT_FLOAT_EQ(k[r * 5 + 2], k[r * 5 + 3]);
        EXPECT_FLOAT_EQ(k[r * 5 + 1], k[r * 5 + 4]);
        EXPECT_LT(k[r * 5 + 0], k[r * 5 + 1]);
        EXPECT_FLOAT_EQ(k[2 * 5 + r], k[3 * 5 + r]);
    }
}

TEST(QDotEngine, DiffusionFromMsdPairsEachPointWithTheFirstPointOfTheFrameALagOn)
{
    // random walks: frames one after another (the usual window), with a gap,
    // with a frame twice (a linking step gives a track the same frame more
    // than once), shorter and longer than an estimate's points; the MSD
    // entries against pairs found by searching the window frame by frame
    struct Case {
        int points;
        int gapAt, repeatAt;  // -1: none
    };
    for (const Case c : {Case{40, -1, -1}, Case{12, -1, -1}, Case{40, 30, -1}, Case{40, -1, 25}, Case{3, -1, -1}}) {
        const std::vector<CoordT> walk =
            randomWalk(c.points, c.gapAt, c.repeatAt, unsigned(c.points * 7 + c.gapAt + 3 * c.repeatAt));
        QdotTrackerParamT p;
        p.fitPoints = 1;  // the fit then leaves the entries after the first as they were made
        diffusionFromMsd(p, walk.data(), std::int64_t(walk.size()));
        const std::int64_t n = std::min<std::int64_t>(c.points, p.pointsPerEstimate);
        const std::int64_t L = std::min<std::int64_t>(c.points, p.lagLimit);
        const CoordT* w = walk.data() + (c.points - n);
        const float um = p.pixelWidth / 1000.0f;
        std::vector<float> msd;
        std::vector<int> pairs{int(n)};
        for (std::int64_t i = 1; i < L; ++i) {
            double sum = 0;
            int count = 0;
            for (std::int64_t j = 0; j < n; ++j)
                for (std::int64_t m = 0; m < n; ++m)
                    if (w[m].frame == w[j].frame + i) {
                        const float dx = w[m].x - w[j].x, dy = w[m].y - w[j].y;
                        sum += double((dx * dx + dy * dy) * (um * um));
                        ++count;
                        break;
                    }
            if (count > 0) {
                msd.push_back(float(sum / count));
                pairs.push_back(count);
            }
        }
        ASSERT_EQ(p.pairs.count(), std::int64_t(pairs.size())) << c.points << " " << c.gapAt << " " << c.repeatAt;
        for (std::size_t k = 0; k < pairs.size(); ++k)
            EXPECT_EQ(*p.pairs.at(std::int64_t(k)), pairs[k]) << k;
        for (std::size_t k = 0; k < msd.size(); ++k)
            EXPECT_EQ(*p.msd.at(std::int64_t(k) + 1), msd[k]) << k;
    }
}

TEST(QDotEngine, LinkingDiffusionGivesTheDOfTheWholeMsdCurve)
{
    // linking makes only the MSD entries its line is fitted to: the same D
    // bit for bit as the whole curve, over windows of consecutive frames,
    // with a gap or a repeated frame, short and long, and fits, windows and
    // lag limits of several lengths
    struct Case {
        int points, gapAt, repeatAt, fitPoints, pointsPerEstimate, lagLimit;
    };
    const Case cases[] = {{1, -1, -1, 5, 30, 30},  {2, -1, -1, 5, 30, 30},  {3, -1, -1, 5, 30, 30},
                          {6, -1, -1, 5, 30, 30},  {40, -1, -1, 5, 30, 30}, {40, -1, -1, 1, 30, 30},
                          {40, -1, -1, 2, 30, 30}, {40, -1, -1, 7, 30, 30}, {40, -1, -1, 31, 30, 30},
                          {40, -1, -1, 5, 4, 30},  {40, -1, -1, 5, 30, 3},  {40, 34, -1, 5, 30, 30},
                          {40, 37, -1, 6, 30, 30}, {40, -1, 36, 5, 30, 30}, {8, 2, 5, 9, 30, 30},
                          {40, 20, 30, 0, 30, 30}};
    MsdFitEntries work;
    for (const Case& c : cases) {
        const std::vector<CoordT> walk = randomWalk(
            c.points, c.gapAt, c.repeatAt, unsigned(c.points * 31 + c.fitPoints * 7 + c.gapAt + 5 * c.repeatAt));
        QdotTrackerParamT p;
        p.fitPoints = c.fitPoints;
        p.pointsPerEstimate = c.pointsPerEstimate;
        p.lagLimit = c.lagLimit;
        const float whole = diffusionFromMsd(p, walk.data(), std::int64_t(walk.size()));
        const float linking = linkingDiffusion(p, walk.data(), std::int64_t(walk.size()), work);
        EXPECT_EQ(std::memcmp(&whole, &linking, sizeof whole), 0)
            << c.points << " " << c.gapAt << " " << c.repeatAt << " " << c.fitPoints << ": " << whole << " "
            << linking;
    }
}

TEST(QDotEngine, DiffusionFromMsdCases)
{
    QdotTrackerParamT p;
    const float D0 = p.initialD, um = p.pixelWidth / 1000, lag1 = p.frameInterval / 1000;
    // one point: the initial D
    const CoordT one[] = {pt(3, 4, 0)};
    EXPECT_FLOAT_EQ(diffusionFromMsd(p, one, 1), D0);
    // two points one frame apart: (29 D0 + MSD1 / (4 lag1)) / 30
    const CoordT two[] = {pt(3, 4, 0), pt(5, 4, 1)};
    const float msd1 = 4 * um * um;
    EXPECT_NEAR(diffusionFromMsd(p, two, 2), (29 * D0 + msd1 / (4 * lag1)) / 30, 1e-7);
    ASSERT_EQ(p.lags.count(), 2);
    EXPECT_EQ(*p.pairs.at(0), 2);
    EXPECT_EQ(*p.pairs.at(1), 1);
    // frames two apart: no entry for lag 1, the second entry is lag 2
    const CoordT gap[] = {pt(3, 4, 0), pt(5, 4, 2), pt(6, 4, 4)};
    diffusionFromMsd(p, gap, 3);
    ASSERT_EQ(p.lags.count(), 2);
    EXPECT_EQ(*p.pairs.at(1), 2);
    // more points than an estimate takes: only the last ones count
    p.pointsPerEstimate = 2;
    const CoordT three[] = {pt(0, 0, 0), pt(30, 0, 1), pt(31, 0, 2)};
    diffusionFromMsd(p, three, 3);
    EXPECT_EQ(*p.pairs.at(0), 2);
    EXPECT_NEAR(p.msd.count(), 2, 0);
    EXPECT_TRUE(std::isnan(slopeThroughOrigin(nullptr, nullptr, 0)));
    const float zeros[] = {0, 0}, ys[] = {1, 2};
    EXPECT_TRUE(std::isnan(slopeThroughOrigin(zeros, ys, 2)));
}

TEST(QDotDiffusion, MsdErrorsFollowQianSheetzElson)
{
    EXPECT_NEAR(msdRelativeVariance(1, 29), 0.03448, 5e-6);
    EXPECT_NEAR(msdRelativeVariance(5, 2), 0.82, 1e-9);
    EXPECT_EQ(msdRelativeVariance(3, 0), 0);
    // thousands of pairs (where 32-bit products would overflow) stay finite
    EXPECT_GT(msdRelativeVariance(4, 5000), 0);
    EXPECT_LT(msdRelativeVariance(4, 5000), 0.01);
}

TEST(QDotDiffusion, MethodsOnAStraightRandomWalk)
{
    // A walk whose MSD numpy gives; D by each method from the same points.
    std::mt19937 gen(11);
    std::normal_distribution<float> step(0, 1.2f);
    std::vector<CoordT> walk;
    float x = 50, y = 50;
    for (int f = 0; f < 60; ++f) {
        walk.push_back(pt(x, y, f));
        x += step(gen);
        y += step(gen);
    }
    QDotTrackerT t(nullptr);
    QdotTrackerParamT& p = t.param;
    p.computeMsd(walk.data(), 60, 5, true);
    ASSERT_EQ(p.msd.count(), 5);
    EXPECT_EQ(*p.pairs.at(1), 59);
    EXPECT_EQ(*p.pairs.at(4), 56);
    // the MSD of lag 1 from its definition
    double s = 0;
    for (int i = 0; i + 1 < 60; ++i)
        s += std::pow(walk[i + 1].x - walk[i].x, 2) + std::pow(walk[i + 1].y - walk[i].y, 2);
    EXPECT_NEAR(*p.msd.at(1), s / 59 * std::pow(p.pixelWidth / 1000, 2), 1e-6);
    EXPECT_FLOAT_EQ(*p.msdErrors.at(0), *p.msdErrors.at(1));
    // free diffusion: every method near MSD1 / (4 lag1)
    const float expect = *p.msd.at(1) / (4 * *p.lags.at(1));
    for (std::int64_t method : {100, 200, 1000, 1001}) {
        p.dMethod = method;
        float c = -1;
        const float D = QDotTrackerT::diffusionOf(t, walk.data(), 60, &c);
        EXPECT_NEAR(D, expect, 0.5 * expect) << method;
        if (method == 100 || method == 1001)
            EXPECT_EQ(c, 0) << method;
    }
    p.dMethod = 5;
    EXPECT_EQ(QDotTrackerT::diffusionOf(t, walk.data(), 60, nullptr), 0);
    // fewer than two points: NaN, except the running estimate
    for (std::int64_t method : {200, 1000, 1001}) {
        p.dMethod = method;
        EXPECT_TRUE(std::isnan(QDotTrackerT::diffusionOf(t, walk.data(), 1, nullptr))) << method;
    }
    p.dMethod = 100;
    EXPECT_FLOAT_EQ(QDotTrackerT::diffusionOf(t, walk.data(), 1, nullptr), p.initialD);
    // a frame gap: the missing lag has no pairs and NaN MSD
    const CoordT gap[] = {pt(1, 1, 0), pt(2, 1, 1), pt(2, 2, 3), pt(3, 2, 4)};
    p.computeMsd(gap, 4, 5, false);
    EXPECT_EQ(*p.pairs.at(2), 1);
    EXPECT_EQ(*p.pairs.at(1), 2);
    const CoordT sparse[] = {pt(1, 1, 0), pt(2, 1, 3)};
    p.computeMsd(sparse, 2, 3, false);
    EXPECT_EQ(*p.pairs.at(1), 0);
    EXPECT_TRUE(std::isnan(*p.msd.at(1)));
}

TEST(QDotDiffusion, ConfinedWalkIsFoundAndFreeWalkIsNot)
{
    std::mt19937 gen(5);
    std::normal_distribution<float> step(0, 1.0f);
    auto walk = [&](bool confined) {
        std::vector<CoordT> w;
        float x = 50, y = 50;
        for (int f = 0; f < 200; ++f) {
            w.push_back(pt(x, y, f));
            x += step(gen);
            y += step(gen);
            if (confined) {  // reflecting walls 3 px apart
                x = std::clamp(x, 48.5f, 51.5f);
                y = std::clamp(y, 48.5f, 51.5f);
            }
        }
        return w;
    };
    QdotTrackerParamT p;
    p.dMethod = 200;
    ConfinedFit fit;
    heapT<float> curve;
    const auto free = walk(false);
    p.fitConfinedDiffusion(fit, curve, free.data(), 200);
    EXPECT_EQ(fit.ratio, 0);
    const auto boxed = walk(true);
    p.fitConfinedDiffusion(fit, curve, boxed.data(), 200);
    EXPECT_GT(fit.ratio, 0);
    EXPECT_EQ(fit.count, 50);
    EXPECT_NEAR(fit.L, 3 * p.pixelWidth / 1000, 0.25);
    // a stretch too short for the test lag, and an unknown method: not confined
    ConfinedFit shortFit;
    p.fitConfinedDiffusion(shortFit, curve, boxed.data(), 12);
    EXPECT_EQ(shortFit.ratio, 0);
    p.dMethod = 7;
    p.fitConfinedDiffusion(shortFit, curve, boxed.data(), 200);
    EXPECT_EQ(shortFit.ratio, 0);
}

TEST(QDotEngine, ThresholdFromTheDecayOfTheCounts)
{
    // counts falling by e per 10 threshold units give 0.7 x 10
    float counts[250];
    for (int k = 0; k < 250; ++k)
        counts[k] = 5000 * std::exp(-(float(k) * 48 / 249 + 2) / 10);
    EXPECT_NEAR(qdotThresholdFromCounts(counts), 7, 1e-3);
    // nothing passes: undefined
    std::fill(counts, counts + 250, 0.0f);
    EXPECT_TRUE(std::isnan(qdotThresholdFromCounts(counts)));
    counts[3] = 2;  // one count: undefined as well
    EXPECT_TRUE(std::isnan(qdotThresholdFromCounts(counts)));

    QDotEngineT e;
    EXPECT_EQ(e.thresholdSampleFrames(3, 5), (std::vector<std::int64_t>{0, 1, 2}));
    for (int run = 0; run < 20; ++run) {
        const auto f = e.thresholdSampleFrames(6, 5);
        ASSERT_EQ(f.size(), 5u);
        for (std::size_t i = 0; i < f.size(); ++i) {
            EXPECT_GE(f[i], 0);
            EXPECT_LE(f[i], 5);
            if (i)
                EXPECT_LT(f[i - 1], f[i]);
        }
    }
}

TEST(QDotEngine, HistogramModeOfNoisyValues)
{
    std::mt19937 gen(2);
    std::normal_distribution<float> d(40, 3);
    std::vector<float> v(200000);
    for (auto& x : v)
        x = d(gen);
    EXPECT_NEAR(histogramMode(v.data(), std::int64_t(v.size()), 300), 40, 0.5);
    // a constant set: every value in the first bin, the window kept inside
    std::vector<float> flat(100, 7.0f);
    EXPECT_TRUE(std::isfinite(histogramMode(flat.data(), 100, 50)));
    // a peak in the last bins keeps the fit inside the histogram
    std::vector<float> high(1000, 9.0f);
    high[0] = 0;
    EXPECT_TRUE(std::isfinite(histogramMode(high.data(), 1000, 20)));
}

TEST(QDotEngine, LocalMaximaRules)
{
    // 6 x 6 with a few features; edges wrap
    auto run = [](const std::vector<float>& values, int code) {
        matTb<float> m(6, 6, false), out, scratch;
        std::copy(values.begin(), values.end(), m.data());
        localMaxima(m, code, out, scratch);
        std::vector<int> at;
        for (int i = 0; i < 36; ++i)
            if (out.data()[i] == 1)
                at.push_back(i);
        return at;
    };
    std::vector<float> v(36, 0);
    v[7] = 5;                 // (1, 1)
    v[3 * 6 + 3] = 4;         // (3, 3) and (4, 4) diagonal equals
    v[4 * 6 + 4] = 4;
    EXPECT_EQ(run(v, 4), (std::vector<int>{7, 21, 28}));
    EXPECT_EQ(run(v, 8), (std::vector<int>{7}));
    // (4, 4) keeps its maximum beside its diagonal equal; (3, 3) has the
    // higher (1, 1) inside its 5 x 5 window
    EXPECT_EQ(run(v, 24), (std::vector<int>{7, 28}));
    // two equal values side by side: neither
    std::vector<float> pairRow(36, 0);
    pairRow[8] = pairRow[9] = 3;
    EXPECT_TRUE(run(pairRow, 24).empty());
    EXPECT_TRUE(run(pairRow, 4).empty());
    // periodic edges: a value at the corner is compared with the opposite corner
    std::vector<float> corner(36, 0);
    corner[0] = 2;
    corner[35] = 3;
    EXPECT_EQ(run(corner, 8), (std::vector<int>{35}));
    // an undefined value is never a maximum, and spoils its window
    std::vector<float> nan(36, 0);
    nan[14] = 6;
    nan[15] = std::nanf("");
    EXPECT_TRUE(run(nan, 24).empty());
    EXPECT_TRUE(run(v, 3).empty());
}

TEST(QDotTracking, SyntheticMovieGivesItsTracks)
{
    // three spots on straight lines; the second blinks for two frames; a
    // fourth shows in one frame only (pruned)
    const std::vector<Spot> spots = {
        {12.5, 14.0, 0.3, 0.1, 0, 11, {}},
        {40.0, 20.0, -0.2, 0.3, 0, 11, {5, 6}},
        {20.0, 45.0, 0.25, -0.2, 0, 11, {}},
        {50.0, 50.0, 0, 0, 4, 4, {}},
    };
    Movie m(64, 64, 12, spots);
    QDotTrackerT result(&m.seq);
    QDotEngineT e;
    ASSERT_EQ(e.track(m.seq, result), 0);
    EXPECT_FLOAT_EQ(result.param.thresholdUsed, 8.0f);
    ASSERT_EQ(result.spots.count(), 3);
    int matched = 0;
    for (auto* n = result.spots.head; n; n = n->next) {
        const spotT& s = n->value;
        const CoordT& first = *s.chunks.head->value.points.at(0);
        for (std::size_t k = 0; k < 3; ++k) {
            const Spot& truth = spots[k];
            // The engine reports a spot at the pixel index of its centre
            // (the template's peak lies half a pixel off its middle pixel):
            // half a pixel below the movie's coordinates.
            if (std::hypot(first.x - (truth.x0 - 0.5), first.y - (truth.y0 - 0.5)) > 1)
                continue;
            ++matched;
            EXPECT_EQ(s.chunks.count(), k == 1 ? 2 : 1);
            std::int64_t points = 0;
            for (auto* c = s.chunks.head; c; c = c->next)
                for (std::int64_t i = 0; i < c->value.points.count(); ++i) {
                    const CoordT& q = *c->value.points.at(i);
                    EXPECT_NEAR(q.x, truth.x0 - 0.5 + truth.vx * q.frame, 0.25) << k << " frame " << q.frame;
                    EXPECT_NEAR(q.y, truth.y0 - 0.5 + truth.vy * q.frame, 0.25) << k << " frame " << q.frame;
                    EXPECT_EQ(q.locationClass, 0);
                    ++points;
                }
            EXPECT_EQ(points, k == 1 ? 10 : 12);
            if (k == 1) {
                EXPECT_EQ(s.chunks.head->value.points.last()->frame, 4);
                EXPECT_EQ(s.chunks.last()->points.at(0)->frame, 7);
            }
        }
        EXPECT_EQ(s.D, 0);
        EXPECT_FALSE(s.verified);
    }
    EXPECT_EQ(matched, 3);

    // a gap of one frame allowed: the blinking spot becomes two tracks
    result.param.maxFrameGap = 1;
    ASSERT_EQ(e.track(m.seq, result), 0);
    EXPECT_EQ(result.spots.count(), 4);
}

TEST(QDotTracking, OneFrameAndAutomaticThreshold)
{
    // a single frame: all one-point tracks, all pruned
    Movie one(32, 32, 1, {{10, 10, 0, 0, 0, 0, {}}, {20, 20, 0, 0, 0, 0, {}}});
    QDotTrackerT r1(&one.seq);
    QDotEngineT e;
    ASSERT_EQ(e.track(one.seq, r1), 0);
    EXPECT_EQ(r1.spots.count(), 0);

    // the automatic threshold of a movie, the same in every run (its frame
    // draws come from the engine's own seeded generator)
    Movie m(48, 48, 8, {{12, 12, 0.2f, 0, 0, 7, {}}, {30, 30, 0, 0.2f, 0, 7, {}}});
    QDotTrackerT r(&m.seq), again(&m.seq);
    r.param.autoThreshold = again.param.autoThreshold = true;
    QDotEngineT e2, e2b;
    ASSERT_EQ(e2.track(m.seq, r), 0);
    ASSERT_EQ(e2b.track(m.seq, again), 0);
    EXPECT_TRUE(std::isfinite(r.param.thresholdUsed));
    EXPECT_GT(r.param.thresholdUsed, 2);
    EXPECT_EQ(r.param.thresholdUsed, again.param.thresholdUsed);

    // a flat movie: no sampled pixel passes, the run stops with a message
    Movie flat(32, 32, 3, {});
    for (int f = 0; f < 3; ++f)
        std::fill_n(static_cast<std::uint16_t*>(flat.seq.frameData(f, 0, 0, 0)), 32 * 32, std::uint16_t(0));
    QDotTrackerT rf(&flat.seq);
    rf.param.autoThreshold = true;
    QDotEngineT e3;
    EXPECT_EQ(e3.track(flat.seq, rf), 266);
}

namespace {

// The tracks of a result as (x, y, frame) per chunk, in the result's order.
using TrackPoints = std::vector<std::vector<std::tuple<float, float, int>>>;
TrackPoints tracksOf(const QDotTrackerT& r)
{
    TrackPoints out;
    for (auto* n = r.spots.head; n; n = n->next)
        for (auto* c = n->value.chunks.head; c; c = c->next) {
            out.emplace_back();
            for (std::int64_t i = 0; i < c->value.points.count(); ++i) {
                const CoordT& q = *c->value.points.at(i);
                out.back().emplace_back(q.x, q.y, q.frame);
            }
        }
    return out;
}

// The run as it was made one frame after another: each frame detected and
// tested pixel by pixel in frame order, then linked.
TrackPoints tracksFrameByFrame(SeqImageTracker& seq, QDotTrackerT& r)
{
    QDotEngineT e;
    e.parameters = &r.param;
    EXPECT_EQ(e.setup(seq, r), 0);
    std::vector<std::unique_ptr<PlanT>> plans;
    std::vector<PlanT*> at;
    for (std::int64_t f = 0; f < seq.frameCount(); ++f) {
        EXPECT_EQ(readFrameAsFloat(seq, e.frame, f, 0, 0, 0), 0);
        QDotCandidatesT unused;
        e.findCandidates(f, unused);
        plans.push_back(std::make_unique<PlanT>());
        e.spotsOfWholeFrame(r.param.threshold, e.meanNoiseThrough(f), *plans.back());
        at.push_back(plans.back().get());
    }
    EXPECT_EQ(qdotLinkTracks(at, e.width, e.height, r), 0);
    return tracksOf(r);
}

}  // namespace

TEST(QDotTracking, ParallelRunGivesTheTracksOfTheFrameByFrameRun)
{
    // random movies of many diffusing spots; the last with a negative
    // threshold and dim frames, where pixels that are no maxima pass the test
    struct Case {
        int w, h, frames, spots;
        unsigned seed;
        float threshold;
        int offset;  // added to every pixel (a dark offset below zero)
    };
    for (const Case& c : {Case{64, 48, 24, 40, 11, 8.0f, 0}, Case{100, 70, 30, 120, 12, 5.0f, 0},
                          Case{33, 33, 17, 10, 13, 12.0f, 0}, Case{16, 12, 9, 2, 14, -20.0f, -100}}) {
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<double> where(2, std::min(c.w, c.h) - 2), speed(-0.4, 0.4);
        std::uniform_int_distribution<int> first(0, c.frames / 2);
        std::vector<Spot> spots;
        for (int k = 0; k < c.spots; ++k) {
            const int f0 = first(gen);
            spots.push_back({where(gen), where(gen), speed(gen), speed(gen), f0, f0 + c.frames / 2, {f0 + 2}});
        }
        Movie m(c.w, c.h, c.frames, spots, c.seed);
        if (c.offset != 0) {
            ASSERT_EQ(m.seq.setupFormat({1, 1}, kPixelS16, c.w, c.h, 1, c.frames, 1), 0);
            std::poisson_distribution<int> noise(20);
            for (int f = 0; f < c.frames; ++f) {
                auto* p = static_cast<std::int16_t*>(m.seq.frameData(f, 0, 0, 0));
                for (int i = 0; i < c.w * c.h; ++i)
                    p[i] = std::int16_t(noise(gen) + c.offset);
            }
        }
        QDotTrackerT before(&m.seq), now(&m.seq);
        before.param.threshold = now.param.threshold = c.threshold;
        const TrackPoints expected = tracksFrameByFrame(m.seq, before);
        QDotEngineT e;
        ASSERT_EQ(e.track(m.seq, now), 0);
        EXPECT_FALSE(expected.empty()) << c.seed;
        EXPECT_EQ(tracksOf(now), expected) << c.seed;
    }
}

namespace {

// The detection's filters of the frame in the engine's frame matrix, made the
// plain way: the padded frame, box and template, whole 2-D transforms (of the
// box and the template too), the spectra multiplied,
// inverted, scaled, re-centred and cropped in separate steps.
struct Filtered {
    std::vector<float> mean, deviation, correlation;
    float background = 0, noise = 0;
};

Filtered filteredThePlainWay(const QDotEngineT& e)
{
    const std::int64_t W = e.width, H = e.height, w = e.fftWidth, h = e.fftHeight, N = w * h;
    const std::int64_t px = (w - W + 1) / 2, py = (h - H + 1) / 2;
    auto mirror = [](std::int64_t i, std::int64_t pad, std::int64_t n) {
        const std::int64_t s = i < pad ? pad - 1 - i : (i < pad + n ? i - pad : 2 * n + pad - 1 - i);
        return std::clamp<std::int64_t>(s, 0, n - 1);
    };
    matTb<float> padded(w, h, false);
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c)
            padded.data()[r * w + c] = e.frame.data()[mirror(r, py, H) * e.frame.strideX_ + mirror(c, px, W)];
    auto cropped = [&](const float* m) {
        std::vector<float> out;
        for (std::int64_t y = 0; y < H; ++y)
            out.insert(out.end(), m + (py + y) * w + px, m + (py + y) * w + px + W);
        return out;
    };
    // the box and the zero-mean template padded as the frame, their 2-D
    // transforms and the template's conjugate spectrum
    const std::int64_t ox = (w - 5 + 1) / 2, oy = (h - 5 + 1) / 2;
    matTb<float> boxed(w, h, true), templated(w, h, true);
    for (std::int64_t r = 0; r < 5; ++r)
        for (std::int64_t c = 0; c < 5; ++c) {
            boxed.data()[(oy + r) * w + ox + c] = 1.0f;
            templated.data()[(oy + r) * w + ox + c] = e.kernel.data()[r * 5 + c];
        }
    double kernelSum = 0, kernelSquares = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        kernelSum += templated.data()[i];
        kernelSquares += double(templated.data()[i]) * templated.data()[i];
    }
    const float kernelMean = float(kernelSum / double(N));
    for (std::int64_t i = 0; i < N; ++i)
        templated.data()[i] -= kernelMean;
    VdspFft2D box, kernel, conjugate;
    EXPECT_EQ(box.loadReal(boxed), 0);
    EXPECT_EQ(box.transform(true), 0);
    EXPECT_EQ(kernel.loadReal(templated), 0);
    EXPECT_EQ(kernel.transform(true), 0);
    EXPECT_EQ(conjugate.loadReal(kernel.currentReal()), 0);
    for (std::int64_t i = 0; i < N; ++i)
        conjugate.currentImag().data()[i] = -kernel.currentImag().data()[i];
    const double kernelDeviation = double(
        float(std::sqrt((kernelSquares - kernelSum * kernelSum / double(N)) / double(N))));
    Filtered f;
    VdspFft2D spectrum, scratch, deviation;
    EXPECT_EQ(spectrum.loadReal(padded), 0);
    EXPECT_EQ(spectrum.transform(true), 0);
    EXPECT_EQ(multiplySpectra(spectrum, box, &scratch), 0);
    EXPECT_EQ(scratch.inverseNormalized(true, true), 0);
    matTb<float> M(w, h, false), d(w, h, false);
    for (std::int64_t i = 0; i < N; ++i) {
        M.data()[i] = float(double(scratch.currentReal().data()[i]) * (1.0 / double(e.kernelArea)));
        const float v = padded.data()[i] - M.data()[i];
        d.data()[i] = v * v;
    }
    f.mean = cropped(M.data());
    EXPECT_EQ(deviation.loadReal(d), 0);
    EXPECT_EQ(deviation.transform(true), 0);
    EXPECT_EQ(multiplySpectra(deviation, box, &scratch), 0);
    EXPECT_EQ(scratch.inverseNormalized(true, true), 0);
    for (std::int64_t i = 0; i < N; ++i)
        scratch.currentReal().data()[i] = std::sqrt(scratch.currentReal().data()[i] * (1.0f / e.kernelDegrees));
    f.deviation = cropped(scratch.currentReal().data());
    double sum = 0;
    for (std::int64_t i = 0; i < N; ++i)
        sum += padded.data()[i];
    const float mean = float(sum / double(N));
    spectrum.currentReal().data()[0] -= float(double(mean) * double(N));
    EXPECT_EQ(multiplySpectra(spectrum, conjugate, nullptr), 0);
    EXPECT_EQ(spectrum.inverseNormalized(true, true), 0);
    f.correlation = cropped(spectrum.currentReal().data());
    const float factor = float(1.0 / (16.0 * 16.0 * kernelDeviation));
    for (std::size_t i = 0; i < f.correlation.size(); ++i)
        f.correlation[i] = f.correlation[i] * factor / f.deviation[i];
    f.background = histogramMode(f.mean.data(), W * H, e.histogramBins);
    f.noise = histogramMode(f.deviation.data(), W * H, e.histogramBins);
    return f;
}

bool sameBits(const std::vector<float>& a, const matT<float>& m)
{
    return m.data() && std::int64_t(a.size()) == m.count() &&
           std::memcmp(a.data(), m.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(QDotEngine, FramesGiveTheFiltersOfThePlainTransformsBitForBit)
{
    // Frame sizes whose padded sides run their transforms as row and column
    // passes, with the filters fused into them, and sizes that do not; pixels
    // of whole numbers (summed in any order) and of fractions (summed in the
    // order of the pixels); frames padded evenly and by an odd margin.
    struct Case {
        int w, h;
        bool fractions;
    };
    int fused = 0;
    for (const Case c : {Case{520, 520, false}, Case{700, 1000, true}, Case{400, 300, true}, Case{300, 200, false}, Case{300, 200, true}, Case{64, 48, false},
                         Case{33, 33, true}, Case{100, 70, false}, Case{13, 7, true}, Case{3, 2, false}}) {
        std::mt19937 gen(unsigned(c.w * 7 + c.h));
        SeqImageTracker seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, c.w, c.h, 1, 2, 1), 0);
        std::uniform_real_distribution<float> value(0, 4000);
        for (int f = 0; f < 2; ++f) {
            auto* p = static_cast<float*>(seq.frameData(f, 0, 0, 0));
            for (int i = 0; i < c.w * c.h; ++i)
                p[i] = c.fractions ? value(gen) : std::floor(value(gen));
        }
        QDotTrackerT result(&seq);
        QDotEngineT e;
        e.parameters = &result.param;
        ASSERT_EQ(e.setup(seq, result), 0);
        fused += VdspFft2D::transformsInPasses(e.fftWidth, e.fftHeight) ? 1 : 0;
        // the second frame in the work matrices of the first; the first frame's
        // passes on this thread alone, the second's spread over the workers
        for (int f = 0; f < 2; ++f) {
            e.spreadPasses = f == 1;
            ASSERT_EQ(readFrameAsFloat(seq, e.frame, f, 0, 0, 0), 0);
            const Filtered expected = filteredThePlainWay(e);
            QDotCandidatesT found;
            e.findCandidates(f, found);
            ASSERT_TRUE(found.found) << c.w << " x " << c.h;
            EXPECT_TRUE(sameBits(expected.mean, e.localMean)) << c.w << " x " << c.h << " frame " << f;
            EXPECT_TRUE(sameBits(expected.deviation, e.localDeviation)) << c.w << " x " << c.h << " frame " << f;
            EXPECT_TRUE(sameBits(expected.correlation, e.correlation)) << c.w << " x " << c.h << " frame " << f;
            EXPECT_EQ(std::memcmp(&found.background, &expected.background, sizeof(float)), 0) << c.w << " x " << c.h;
            EXPECT_EQ(std::memcmp(&found.noise, &expected.noise, sizeof(float)), 0) << c.w << " x " << c.h;
        }
    }
    EXPECT_GE(fused, 3);  // 1024 x 1024 and 512 x 512 at least
    RecordProperty("sizes_fused", fused);
}

namespace {

// A result with two tracks: the garbage one (verified, no chunks) and one of two chunks.
void fillResult(QDotTrackerT& t)
{
    spotT* g = QDotTrackerT::appendSpot(t.spots);
    g->verified = true;
    t.garbageSpot = g;
    spotT* s = QDotTrackerT::appendSpot(t.spots);
    segmentT* c1 = QDotTrackerT::appendSegment(s->chunks);
    c1->points.appendCopy(pt(1.5f, 2.25f, 0));
    c1->points.appendCopy(pt(1.75f, 2.5f, 1));
    segmentT* c2 = QDotTrackerT::appendSegment(s->chunks);
    c2->points.appendCopy(pt(2.0f, 3.0f, 4));
}

struct BlockFile {
    std::vector<std::uint8_t> bytes;
};

}  // namespace

TEST(QDotTrackerRecord, NewResultHasTheDefaults)
{
    QDotTrackerT t(nullptr);
    EXPECT_EQ(t.spots.count(), 0);
    EXPECT_EQ(t.garbageSpot, nullptr);
    EXPECT_EQ(t.lasso.count(), 0);
    EXPECT_FALSE(t.previewing);
    const QdotTrackerParamT& p = t.param;
    EXPECT_EQ(p.fitPoints, 5);
    EXPECT_EQ(p.pointsPerEstimate, 30);
    EXPECT_FLOAT_EQ(p.initialD, 0.004f);
    EXPECT_EQ(p.dMethod, 1000);
    EXPECT_EQ(p.maxFrameGap, 5);
    EXPECT_EQ(p.synCol.lutIndex, 8025);
    using C = std::array<std::uint16_t, 3>;
    EXPECT_EQ(p.synCol.colors[0], (C{0, 65535, 0}));
    EXPECT_EQ(p.synCol.colors[1], (C{0, 0, 65535}));
    EXPECT_EQ(p.synCol.colors[2], (C{65535, 0, 0}));
    EXPECT_EQ(p.synCol.colors[3], (C{65535, 0, 0}));
    // the palette: track i on byte 1 + (i mod 99), entries 1 to 22 in turn
    const QDotTrackColors& tc = t.view3D->colors;
    EXPECT_EQ(tc.choices[0], 0);
    EXPECT_EQ(tc.choices[1], 1);
    EXPECT_EQ(tc.choices[23], 1);
    EXPECT_EQ(tc.colorOf(0), tc.colorOf(99));
    EXPECT_EQ(tc.colorOf(-1), (C{26214, 26214, 26214}));  // entry 0: its specular 0.4
    EXPECT_EQ(QDotTrackColors::palette().size(), 23u);
}

// A first tracking starts from the frame interval the file carries (0.1 s
// here); a sequence without one, or a single frame, keeps the given value.
TEST(QDotTrackerRecord, AFirstTrackingTakesTheFramesIntervalOfTheFile)
{
    struct Case {
        std::int64_t frames, intervalTicks;
        float expected;
    };
    const Case cases[] = {{20, 100, 100}, {20, 0, 75}, {1, 100, 75}};
    for (const Case& c : cases) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, std::int32_t(c.frames), 1), 0);
        if (c.intervalTicks > 0)
            im.setFrameIntervalTicks(std::int64_t(c.intervalTicks / im.timeUnitMs()));
        EXPECT_FLOAT_EQ(qdotStartingFrameInterval(im, 75), c.expected) << c.frames << " " << c.intervalTicks;
    }
}

TEST(QDotTrackerRecord, OffsetsInBothByteOrders)
{
    QDotTrackerT t(nullptr);
    t.param.threshold = 6.5f;
    t.param.maxFrameGap = 3;
    t.param.autoThreshold = true;
    t.param.thresholdUsed = 4.25f;
    t.param.wavelength = 655;
    t.param.dMethod = 1001;
    t.param.synCol.colors[0] = {1, 2, 3};
    t.view3D->colors.gamma = 2;
    QDotTrackerT::Record r;
    t.packParamRecord(r.data());
    EXPECT_EQ(kv::loadLE32(r.data() + 0), 5u);
    EXPECT_EQ(kv::loadLE32(r.data() + 28), 1u);
    EXPECT_EQ(kv::loadLE32(r.data() + 36), 3u);
    EXPECT_EQ(kv::loadLE16(r.data() + 64), 8025);
    EXPECT_EQ(kv::loadLE16(r.data() + 92), 1001);
    EXPECT_EQ(kv::loadLE16(r.data() + 326), 1);
    EXPECT_EQ(r[351], 1);
    float g;
    std::memcpy(&g, r.data() + 468, 4);
    EXPECT_EQ(g, 2.0f);
    for (std::size_t i = 472; i < r.size(); ++i)
        ASSERT_EQ(r[i], 0) << i;

    // the same record in the other byte order reads back the same
    QDotTrackerT::Record swapped = r;
    for (std::size_t at = 0; at < 64; at += 4)
        std::reverse(swapped.begin() + long(at), swapped.begin() + long(at) + 4);
    for (std::size_t at : {64, 66, 68, 70, 72, 74, 76, 92})
        std::swap(swapped[at], swapped[at + 1]);
    for (std::size_t at = 326; at < 350; at += 2)
        std::swap(swapped[at], swapped[at + 1]);
    for (bool native : {true, false}) {
        QDotTrackerT back(nullptr);
        back.param.fitPoints = 9;  // not restored from a record
        back.applyParamRecord(native ? r.data() : swapped.data(), native);
        EXPECT_EQ(back.param.fitPoints, 9);
        EXPECT_FLOAT_EQ(back.param.threshold, 6.5f) << native;
        EXPECT_EQ(back.param.maxFrameGap, 3);
        EXPECT_TRUE(back.param.autoThreshold);
        EXPECT_FLOAT_EQ(back.param.thresholdUsed, 4.25f);
        EXPECT_FLOAT_EQ(back.param.wavelength, 655);
        EXPECT_EQ(back.param.dMethod, 1001);
        EXPECT_EQ(back.param.synCol.colors[0], (std::array<std::uint16_t, 3>{1, 2, 3}));
        EXPECT_EQ(back.view3D->colors.gamma, 2.0);
    }
    // dMethod 0 reads as 200; colour words all zero give the default colours;
    // a zero int16 at 64 keeps the settings
    kv::storeLE16(r.data() + 92, 0);
    std::fill(r.begin() + 326, r.begin() + 350, 0);
    kv::storeLE16(r.data() + 64, 0);
    kv::storeLE16(r.data() + 66, 77);
    QDotTrackerT back(nullptr);
    back.param.synCol.colors[0] = {9, 9, 9};
    back.applyParamRecord(r.data(), true);
    EXPECT_EQ(back.param.dMethod, 200);
    EXPECT_EQ(back.param.synCol.colors[0], (std::array<std::uint16_t, 3>{0, 65535, 0}));
    EXPECT_EQ(back.param.synCol.unknownValue, 0);
}

// The stored track colour choices are taken only when the record's byte 351
// is set; a record whose byte 350 alone is set keeps the window's choices.
TEST(QDotTrackerRecord, TrackColourChoicesComeOnlyFromARecordWithByte351Set)
{
    struct Case {
        std::uint8_t at350, at351;
        bool taken;
    } const cases[] = {{0, 1, true}, {1, 0, false}, {0, 0, false}, {2, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.at350) << " " << int(c.at351));
        QDotTrackerT::Record r{};
        QDotTrackerT source(nullptr);
        source.packParamRecord(r.data());
        for (std::size_t i = 352; i < 450; ++i)
            r[i] = std::uint8_t(i);
        r[350] = c.at350;
        r[351] = c.at351;
        QDotTrackerT back(nullptr);
        back.view3D->colors.choices.fill(7);
        back.applyParamRecord(r.data(), true);
        const auto& got = back.view3D->colors.choices;
        EXPECT_EQ(got[0], c.taken ? c.at350 : 7);
        EXPECT_EQ(got[1], c.taken ? c.at351 : 7);
        EXPECT_EQ(got[50], c.taken ? std::uint8_t(400) : 7);
    }
}

TEST(QDotTrackerRecord, DefaultRecordFromThePreferenceFile)
{
    std::vector<std::uint8_t> wrong(100, 1);
    qdotDefaultParams().fill(0);
    EXPECT_FALSE(qdotDefaultParamsValid());
    qdotDefaultParamsFromResource(wrong.data(), wrong.size());
    EXPECT_FALSE(qdotDefaultParamsValid());
    QDotTrackerT t(nullptr);
    std::vector<std::uint8_t> good(968, 0);
    t.packParamRecord(good.data());
    qdotDefaultParamsFromResource(good.data(), good.size());
    EXPECT_TRUE(qdotDefaultParamsValid());
    EXPECT_EQ(qdotDefaultParamsToResource(), good);
    qdotDefaultParams().fill(0);
}

TEST(QDotTrackerBlock, VersionTwoRoundTripsInBothOrders)
{
    SeqImageTracker seq;
    QDotTrackerT t(&seq);
    t.param.threshold = 5.5f;
    fillResult(t);
    const std::vector<std::uint8_t> b = t.blockBytes();
    ASSERT_EQ(kv::loadLE32(b.data()), b.size() - 8);
    EXPECT_EQ(kv::loadLE32(b.data() + 4), 13u);
    // the garbage spot without chunks: 3, 4, -1, 7, 5, 0
    const std::size_t spots = 8 + 4 * 3 + 968;
    EXPECT_EQ(kv::loadLE32(b.data() + spots), 2u);
    EXPECT_EQ(kv::loadLE32(b.data() + spots + 4), 2u);
    const std::uint32_t garbage[] = {3, 4, 0xFFFFFFFFu, 7, 5, 0, 3, 5, 2, 6, 2};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(kv::loadLE32(b.data() + spots + 8 + 4 * i), garbage[i]) << i;

    std::vector<std::uint8_t> swapped(b.begin() + 8, b.end());
    // every word swapped, the record's words by their own widths
    for (std::size_t at = 0; at + 4 <= swapped.size(); at += 4)
        if (at < 12 || at >= 12 + 968)
            std::reverse(swapped.begin() + long(at), swapped.begin() + long(at) + 4);
    for (std::size_t at = 12; at < 12 + 64; at += 4)
        std::reverse(swapped.begin() + long(at), swapped.begin() + long(at) + 4);
    for (std::size_t at : {64, 66, 68, 70, 72, 74, 76, 92})
        std::swap(swapped[12 + at], swapped[12 + at + 1]);
    for (std::size_t at = 326; at < 350; at += 2)
        std::swap(swapped[12 + at], swapped[12 + at + 1]);
    for (bool native : {true, false}) {
        SeqImageTracker back;
        const std::uint8_t* payload = native ? b.data() + 8 : swapped.data();
        ASSERT_EQ(readQdotTrackerBlock(back, payload, b.size() - 8, native), 0);
        auto* r = dynamic_cast<QDotTrackerT*>(back.trackerResult.get());
        ASSERT_NE(r, nullptr);
        EXPECT_FLOAT_EQ(r->param.threshold, 5.5f);
        ASSERT_EQ(r->spots.count(), 2);
        EXPECT_EQ(r->garbageSpot, r->spots.at(0));
        EXPECT_TRUE(r->spots.at(0)->verified);
        EXPECT_EQ(r->spots.at(0)->chunks.count(), 0);
        const spotT& s = *r->spots.at(1);
        EXPECT_FALSE(s.verified);
        ASSERT_EQ(s.chunks.count(), 2);
        EXPECT_EQ(s.chunks.at(0)->points.count(), 2);
        EXPECT_FLOAT_EQ(s.chunks.at(0)->points.at(1)->y, 2.5f);
        EXPECT_EQ(s.chunks.at(1)->points.at(0)->frame, 4);
        // the image's result writes the same block again
        EXPECT_EQ(r->blockBytes(), b);
    }
}

TEST(QDotTrackerBlock, VersionsAndShortOrLyingBlocks)
{
    SeqImageTracker seq;
    QDotTrackerT t(&seq);
    fillResult(t);
    const std::vector<std::uint8_t> b = t.blockBytes();
    std::vector<std::uint8_t> payload(b.begin() + 8, b.end());
    auto keeps = [&](std::vector<std::uint8_t> bytes, int status) {
        SeqImageTracker image;
        auto old = std::make_unique<QDotTrackerT>(&image);
        QDotTrackerT* before = old.get();
        image.trackerResult = std::move(old);
        EXPECT_EQ(readQdotTrackerBlock(image, bytes.data(), bytes.size(), true), status);
        return image.trackerResult.get() == before;
    };
    // versions 0 and 1 leave the result, 3 answers 256
    for (std::uint32_t version : {0u, 1u, 3u}) {
        std::vector<std::uint8_t> v = payload;
        kv::storeLE32(v.data(), version);
        EXPECT_TRUE(keeps(v, version == 3 ? 256 : 0)) << version;
    }
    // a version and nothing else: a new, empty result
    {
        SeqImageTracker image;
        const std::vector<std::uint8_t> v(payload.begin(), payload.begin() + 4);
        ASSERT_EQ(readQdotTrackerBlock(image, v.data(), v.size(), true), 0);
        ASSERT_NE(image.trackerResult, nullptr);
        EXPECT_EQ(static_cast<QDotTrackerT*>(image.trackerResult.get())->spots.count(), 0);
    }
    // counts beyond the bytes left, and blocks cut anywhere: 256, the result unchanged
    const std::size_t spotsAt = 4 * 3 + 968;
    const std::size_t chunkCountAt = spotsAt + 8 + 4 * 8;  // the second spot's M
    const std::size_t pointCountAt = chunkCountAt + 8;     // its first chunk's P
    for (std::size_t at : {spotsAt + 4, chunkCountAt, pointCountAt}) {
        std::vector<std::uint8_t> v = payload;
        kv::storeLE32(v.data() + at, 0x7FFFFFFFu);
        EXPECT_TRUE(keeps(v, 256)) << at;
    }
    for (std::size_t cut : {std::size_t(12), std::size_t(500), pointCountAt + 6, payload.size() - 2}) {
        std::vector<std::uint8_t> v(payload.begin(), payload.begin() + long(cut));
        EXPECT_TRUE(keeps(v, 256)) << cut;
    }
    // a chunk entry that does not start with 6
    std::vector<std::uint8_t> v = payload;
    kv::storeLE32(v.data() + chunkCountAt + 4, 9);
    EXPECT_TRUE(keeps(v, 256));
}

TEST(QDotRecords, PlansAddedFirstAndFreshRecords)
{
    struct Counted : linkListT<PlanT> {
        int changes = 0;
        void changed() override { ++changes; }
    } plans;
    PlanT* second = addFirst(plans);
    ASSERT_NE(second, nullptr);
    second->appendCopy(Objet{1, 2, 0, 0});
    PlanT* first = addFirst(plans);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plans.count(), 2);
    EXPECT_EQ(plans.changes, 2);
    EXPECT_EQ(plans.at(0), first);
    EXPECT_EQ(plans.at(1), second);
    EXPECT_EQ(plans.last(), second);
    // a plan: growth step 300 and 300 zeroed places from the start
    EXPECT_EQ(first->increaseNumForExpansion, 300);
    EXPECT_EQ(first->listH.count(), 300);
    EXPECT_EQ(first->count(), 0);
    for (std::int64_t i = 0; i < 300; ++i)
        ASSERT_EQ(first->listH.data()[i].x, 0.0f);
    // fresh tracks and segments: empty lists, zero scalars
    linkListT<spotT> spots;
    spotT* s = QDotTrackerT::appendSpot(spots);
    EXPECT_EQ(spots.head, spots.tail);
    EXPECT_EQ(s->D, 0);
    EXPECT_FALSE(s->verified || s->expanded || s->multiplePerFrame);
    EXPECT_EQ(s->chunks.count() + s->stretches.count() + s->points.count(), 0);
    EXPECT_EQ(s->points.increaseNumForExpansion, 1000);
    segmentT* g = QDotTrackerT::appendSegment(s->chunks);
    EXPECT_EQ(g->fit.ratio, 0);
    EXPECT_EQ(g->curves[0].count(), 0);
    QDotTrackerT::appendSpot(spots);
    EXPECT_EQ(spots.head->next, spots.tail);
}

TEST(QDotAnalysis, StretchRule)
{
    struct Case {
        std::int32_t T;
        std::vector<std::int32_t> classes;
        std::vector<std::pair<std::int32_t, std::int64_t>> stretches;  // class, points
    };
    const Case cases[] = {
        {3, {4, 4, 4, 1, 1, 4, 4}, {{4, 7}}},
        {3, {4, 4, 1, 1, 1, 1, 4}, {{4, 2}, {1, 4}}},  // the last point stays pending
        {0, {4, 4, 1, 4}, {{4, 2}, {1, 1}, {4, 1}}},
        {2, {}, {}},
    };
    for (const Case& c : cases) {
        spotT s;
        for (std::size_t i = 0; i < c.classes.size(); ++i)
            s.points.appendCopy(CoordT{0, 0, std::int32_t(i), c.classes[i]});
        int closed = 0;
        qdotBuildStretches(s, c.T, [&](segmentT&) { ++closed; });
        ASSERT_EQ(s.stretches.count(), std::int64_t(c.stretches.size())) << c.T;
        EXPECT_EQ(closed, int(c.stretches.size()));
        for (std::size_t k = 0; k < c.stretches.size(); ++k) {
            EXPECT_EQ(s.stretches.at(std::int64_t(k))->locationClass, c.stretches[k].first);
            EXPECT_EQ(s.stretches.at(std::int64_t(k))->points.count(), c.stretches[k].second);
        }
    }
}

TEST(QDotAnalysis, ClassesDAndRows)
{
    SeqImageTracker seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 16, 16, 1, 10, 1), 0);
    QDotTrackerT t(&seq);
    spotT* a = QDotTrackerT::appendSpot(t.spots);
    a->verified = true;
    segmentT* c1 = QDotTrackerT::appendSegment(a->chunks);
    segmentT* c2 = QDotTrackerT::appendSegment(a->chunks);
    // chunk order is not frame order: the spot's list is sorted
    for (int f : {5, 6, 7})
        c1->points.appendCopy(CoordT{float(f), 2.5f, f, 0});
    for (int f : {1, 2})
        c2->points.appendCopy(CoordT{1.5f, 1.5f, f, 0});
    c2->points.appendCopy(CoordT{1.5f, 1.5f, 12, 0});  // beyond the frames: not counted
    spotT* b = QDotTrackerT::appendSpot(t.spots);
    segmentT* c3 = QDotTrackerT::appendSegment(b->chunks);
    c3->points.appendCopy(CoordT{3, 3, 0, 0});
    c3->points.appendCopy(CoordT{3, 3, 0, 0});  // two points in one frame

    // without a map: classes 0, no stretches, the verified spot alone in the segment rows
    ASSERT_EQ(t.analyse(), 0);
    EXPECT_EQ(a->points.count(), 5);
    EXPECT_EQ(a->points.at(0)->frame, 1);
    EXPECT_EQ(a->firstFrame, 1);
    EXPECT_EQ(a->lastFrame, 7);
    EXPECT_EQ(a->stretches.count(), 0);
    EXPECT_TRUE(b->multiplePerFrame);
    EXPECT_FALSE(a->multiplePerFrame);
    EXPECT_EQ(t.view3D->browser.items.count(), 1 + 1 + 3 + 1 + 3 + 1 + 1 + 2);
    EXPECT_EQ(t.drawer.browser.items.count(), 1);
    EXPECT_EQ(t.view3D->browser.items.at(0)->points, 6);
    EXPECT_EQ(t.view3D->browser.items.at(2)->point, c1->points.at(0));
    EXPECT_TRUE(std::isfinite(c1->D) || std::isnan(c1->D));

    // a map: synaptic value at x < 4, extrasynaptic at x >= 8, a band between (mode 0: synaptic)
    ASSERT_EQ(allocateMatrix(t.synapseMap, 16, 16, false), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            t.synapseMap.data()[y * 16 + x] =
                std::uint8_t(x < 4 ? t.param.synCol.synapticValue : x >= 8 ? t.param.synCol.extrasynapticValue : 50);
    ASSERT_EQ(t.analyse(), 0);
    EXPECT_EQ(c2->points.at(0)->locationClass, 4);
    EXPECT_EQ(c1->points.at(0)->locationClass, 4);  // x 5: band, synaptic in mode 0
    EXPECT_EQ(c2->points.at(2)->locationClass, 0);                // its frame is outside: kept
    t.param.synapseMode = 2;
    t.param.permissibleFraction = 1;
    ASSERT_EQ(t.analyse(), 0);
    EXPECT_EQ(c1->points.at(0)->locationClass, 2);
    EXPECT_EQ(a->synapticCount, 2);
    // stretches of the verified spot: class 4 (frames 1, 2) then class 2 (5 to 7)
    ASSERT_EQ(a->stretches.count(), 2);
    EXPECT_EQ(a->stretches.at(0)->points.count(), 2);
    EXPECT_EQ(a->stretches.at(1)->locationClass, 2);
    EXPECT_EQ(t.drawer.browser.items.count(), 1 + (1 + 2) + (1 + 3));
    EXPECT_EQ(b->stretches.count(), 0);  // unverified
}

TEST(QDotEngine, MaximaAndModeAgreeWithScipyAndNumpy)
{
    if (std::system("/usr/bin/python3 -c 'import scipy.ndimage' 2>/dev/null") != 0)
        GTEST_SKIP() << "scipy is not installed";
    kdtest::TempFolder temp;
    const int w = 40, h = 32, bins = 60;
    std::mt19937 gen(9);
    std::normal_distribution<float> d(100, 15);
    matTb<float> m(w, h, false);
    for (int i = 0; i < w * h; ++i)
        m.data()[i] = std::round(d(gen) * 4) / 4;  // ties occur, as in real frames
    const std::string data = temp.path("m.f32"), script = temp.path("ref.py"), out = temp.path("ref.txt");
    {
        std::ofstream f(data, std::ios::binary);
        f.write(reinterpret_cast<const char*>(m.data()), std::streamsize(sizeof(float) * w * h));
    }
    std::ofstream(script) << R"(
import sys, numpy as np
from scipy import ndimage
m = np.fromfile(sys.argv[1], dtype=np.float32).reshape(32, 40)
def over(fp, strict):
    fp = np.array(fp, bool)
    c = fp.shape[0] // 2
    fp[c, c] = False
    mx = ndimage.maximum_filter(m, footprint=fp, mode='wrap')
    return m > mx if strict else m >= mx
ax = np.zeros((5, 5)); ax[2, :] = 1; ax[:, 2] = 1
other = np.ones((5, 5)) - ax
other[2, 2] = 1
m8 = over(np.ones((3, 3)), True)
m24 = over(ax, True) & over(other, False)
# the mode: 7-point smoothed histogram, quadratic through 4 points from one below the peak
v = m.ravel(); lo, hi = v.min(), v.max(); n = 60
b = np.clip(np.trunc((v - lo) * np.float32(n) / (hi - lo)).astype(int), 0, n - 1)
c = np.bincount(b, minlength=n).astype(float)
hs = c.copy()
k = np.array([1, 2, 3, 4, 3, 2, 1]) * 0.0625
for i in range(n - 6): hs[i + 3] = (c[i:i + 7] * k).sum()
p = min(max(int(np.argmax(hs)) - 1, 0), n - 4)
e = np.arange(n) * (hi - lo) / n + lo
c2, c1, c0 = np.polyfit(e[p:p + 4], hs[p:p + 4], 2)
with open(sys.argv[2], 'w') as f:
    f.write(' '.join(map(str, np.flatnonzero(m8))) + '\n')
    f.write(' '.join(map(str, np.flatnonzero(m24))) + '\n')
    f.write('%.9g\n' % (-c1 / (2 * c2)))
)";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + data + " " + out).c_str()), 0);
    std::ifstream in(out);
    std::string line8, line24;
    double mode = 0;
    std::getline(in, line8);
    std::getline(in, line24);
    in >> mode;
    auto ours = [&](int code) {
        matTb<float> o, scratch;
        localMaxima(m, code, o, scratch);
        std::string s;
        for (int i = 0; i < w * h; ++i)
            if (o.data()[i] == 1)
                s += (s.empty() ? "" : " ") + std::to_string(i);
        return s;
    };
    EXPECT_EQ(ours(8), line8);
    EXPECT_EQ(ours(24), line24);
    EXPECT_NEAR(histogramMode(m.data(), w * h, bins), mode, 1e-3 * std::fabs(mode));
}

TEST(QDotMouse, PickAndLassoOnTheTracks)
{
    SeqImageTracker seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 64, 64, 1, 10, 1), 0);
    QDotTrackerT t(&seq);
    // three tracks: two unverified with chunks near (10, 10) and (30, 10), one verified at (10, 40)
    auto track = [&](float x, float y, bool verified, int chunks) {
        spotT* s = QDotTrackerT::appendSpot(t.spots);
        s->verified = verified;
        for (int c = 0; c < chunks; ++c) {
            segmentT* g = QDotTrackerT::appendSegment(s->chunks);
            for (int f = 0; f < 3; ++f)
                g->points.appendCopy(CoordT{x + float(f) + 20 * float(c), y, 3 * c + f, 0});
        }
        return s;
    };
    spotT* a = track(10, 10, false, 1);
    spotT* b = track(30, 10, false, 2);  // chunks at x 30.. and 50..
    spotT* v = track(10, 40, true, 1);
    t.analyse();
    EXPECT_EQ(t.trackNear({11.5, 12}), a);
    EXPECT_EQ(t.trackNear({51, 13}), b);
    EXPECT_EQ(t.trackNear({20, 30}), nullptr);
    // a lasso round (5..40, 5..45): a's chunk and b's first chunk, never the verified track
    const std::vector<vec2<double>> poly = {{5, 5}, {40, 5}, {40, 45}, {5, 45}};
    spotT* cut = t.captureInLasso(poly);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->verified);
    EXPECT_EQ(cut->chunks.count(), 2);
    EXPECT_EQ(t.view3D->browser.activeSpot, cut);
    EXPECT_EQ(t.spots.count(), 3);  // a lost its only chunk and went; b kept one; v stays
    EXPECT_EQ(b->chunks.count(), 1);
    EXPECT_EQ(v->chunks.count(), 1);
    EXPECT_EQ(t.spots.last(), cut);
    // a lasso round nothing unverified makes no track
    EXPECT_EQ(t.captureInLasso({{0, 60}, {4, 60}, {4, 63}}), nullptr);
    EXPECT_EQ(t.spots.count(), 3);
}

// With manual tracking on, an arrow key over the picture adds a track point at
// the pixel under the pointer in the current frame; on a one-frame image there
// is nothing to track and no point is added.
TEST(QDotMouse, AnArrowKeyAddsATrackPointOnlyWhereThereAreFramesToTrack)
{
    dialogtesting::installDialogHosts();
    for (const std::int64_t frames : {std::int64_t(1), std::int64_t(2)}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        SeqImageTracker seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 32, 32, 1, frames, 1), 0);
        seq.setLoaded(true);
        const std::string title = "tracked";
        ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        seq.trackerResult = std::make_unique<QDotTrackerT>(&seq);
        auto* t = static_cast<QDotTrackerT*>(seq.trackerResult.get());
        const bool added = QDotTrackerT::manualTrackingKey(seq, 0xF703, {5, 7}, true);
        std::int64_t points = 0;
        for (auto* n = t->spots.head; n; n = n->next)
            for (auto* c = n->value.chunks.head; c; c = c->next)
                points += c->value.points.count();
        EXPECT_EQ(added, frames >= 2);
        EXPECT_EQ(points, frames >= 2 ? 1 : 0);
        seq.trackerResult.reset();
        seq.close();
    }
}

namespace {

// Spots placed by hand, frame after frame, linked without detection.
struct Frames {
    std::vector<std::unique_ptr<PlanT>> plans;
    std::vector<PlanT*> at;
    void add(std::initializer_list<std::pair<float, float>> spots)
    {
        plans.push_back(std::make_unique<PlanT>());
        for (auto [x, y] : spots)
            plans.back()->appendCopy(Objet{x, y, -1, 0});
        at.push_back(plans.back().get());
    }
};

// The points of every kept track, as (x, frame) per point, in track order.
std::vector<std::vector<std::pair<float, int>>> trackXs(QDotTrackerT& r)
{
    std::vector<std::vector<std::pair<float, int>>> out;
    for (auto* n = r.spots.head; n; n = n->next) {
        out.emplace_back();
        for (auto* c = n->value.chunks.head; c; c = c->next)
            for (std::int64_t i = 0; i < c->value.points.count(); ++i)
                out.back().push_back({c->value.points.at(i)->x, c->value.points.at(i)->frame});
    }
    return out;
}

}  // namespace

// The search radius of a track seen in the frame before: sqrt(D x 100000 x
// interval x 1) x 2.35482 / pixel width, here 2.35482 px; a spot exactly on it
// is linked, one a little beyond starts a track of its own (and, alone, is pruned).
TEST(QDotLinking, TheSearchRadiusIsInclusive)
{
    const float D = 0.1f, interval = 100, width = 1000;
    const float radius = std::sqrt(D * 100000.0f * interval * 1.0f) * 2.35482f / width;
    ASSERT_NEAR(radius, 2.35482f, 1e-5f);
    const struct {
        float dx;
        std::size_t tracks;
    } cases[] = {
        {radius, 1},
        {std::nextafter(radius, 100.0f), 0},
        {radius - 0.01f, 1},
        {radius + 0.01f, 0},
    };
    for (const auto& c : cases) {
        Frames f;
        f.add({{0, 20}});
        f.add({{c.dx, 20}});
        QDotTrackerT r(nullptr);
        r.param.initialD = D;
        r.param.frameInterval = interval;
        r.param.pixelWidth = width;
        r.param.maxFrameGap = 5;
        ASSERT_EQ(qdotLinkTracks(f.at, 64, 64, r), 0);
        EXPECT_EQ(std::size_t(r.spots.count()), c.tracks) << c.dx - radius;
    }
    // Two frames apart the radius grows by sqrt(2): 3.33 px reaches across a frame without the spot.
    Frames gap;
    gap.add({{0, 20}});
    gap.add({});
    gap.add({{3.3f, 20}});
    QDotTrackerT r(nullptr);
    r.param.initialD = D;
    r.param.frameInterval = interval;
    r.param.pixelWidth = width;
    ASSERT_EQ(qdotLinkTracks(gap.at, 64, 64, r), 0);
    EXPECT_EQ(r.spots.count(), 1);
}

// Pairs are taken by the globally smallest distance: track B (at 13) takes the
// spot at 12 (1 px) before track A (at 10, 2 px from it) can, so A goes on to
// the spot at 7 (3 px). Taking the tracks in turn would give A the spot at 12.
TEST(QDotLinking, TheSmallestDistanceIsTakenFirst)
{
    Frames f;
    f.add({{10, 20}, {13, 20}});
    f.add({{12, 20}, {7, 20}});
    QDotTrackerT r(nullptr);
    r.param.initialD = 0.1f;
    r.param.frameInterval = 100;
    r.param.pixelWidth = 200;  // 11.77 px: every pair is inside the radius
    ASSERT_EQ(qdotLinkTracks(f.at, 64, 64, r), 0);
    using Track = std::vector<std::pair<float, int>>;
    EXPECT_EQ(trackXs(r), (std::vector<Track>{{{10, 0}, {7, 1}}, {{13, 0}, {12, 1}}}));
}

// The tracker dialog proposes each file's own frame interval, also after a run on
// a file of another interval in the same session (whose other settings it keeps).
TEST(QDotTrackerDialog, ProposesTheFrameIntervalOfTheFileTracked)
{
    dialogtesting::installDialogHosts();
    const SeqImageQdotTracker::QdotHooks& hooks = SeqImageQdotTracker::qdotHooks();
    ASSERT_TRUE(hooks.runTrackerDialog) << "the tracker installs its dialog at start";
    // The record of an earlier run, on a file of 100 ms frames, threshold 6.5.
    QDotTrackerT earlier(nullptr);
    earlier.param.frameInterval = 100;
    earlier.param.threshold = 6.5f;
    earlier.packParamRecord(qdotDefaultParams().data());
    ASSERT_TRUE(qdotDefaultParamsValid());
    const char* D = "DialogQdotTracker";
    struct Case {
        std::int64_t intervalMs;
        const char* proposed;
    };
    for (const Case& c : {Case{50, "50.0"}, Case{0, "100.0"}}) {
        SeqImageTracker seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, 1, 16, 16, 1, 20, 1), 0);
        seq.setLoaded(true);
        if (c.intervalMs > 0)
            seq.setFrameIntervalTicks(std::int64_t(double(c.intervalMs) / seq.timeUnitMs()));
        std::string interval, threshold;
        dialogtesting::soonSteps(D, {[&] {
                                         interval = dialogtesting::child<QLineEdit>(D, "frameInterval")->text().toStdString();
                                         threshold = dialogtesting::child<QLineEdit>(D, "threshold")->text().toStdString();
                                         dialogtesting::click(D, "cancel");
                                     }});
        EXPECT_EQ(hooks.runTrackerDialog(seq), kStatusCancelled);
        EXPECT_EQ(std::strtod(interval.c_str(), nullptr), std::strtod(c.proposed, nullptr)) << interval;
        EXPECT_EQ(std::strtod(threshold.c_str(), nullptr), 6.5) << threshold;
    }
    qdotDefaultParams().fill(0);
}

// The tracker dialog previews the spots of the current frame: the fields that
// feed the detection (threshold, wavelength, aperture) show their effect when
// their editing ends; the others (frame gap, D, pixel width, frame interval)
// change no preview, so a threshold typed but not yet ended waits for its own
// field.
TEST(QDotTrackerDialog, OnlyTheDetectionsFieldsRefreshThePreview)
{
    dialogtesting::installDialogHosts();
    const SeqImageQdotTracker::QdotHooks& hooks = SeqImageQdotTracker::qdotHooks();
    ASSERT_TRUE(hooks.runTrackerDialog);
    qdotDefaultParams().fill(0);
    Movie m(40, 40, 1, {{12.5, 14.0, 0, 0, 0, 0, {}}, {28.0, 26.0, 0, 0, 0, 0, {}}});
    m.seq.setLoaded(true);
    const char* D = "DialogQdotTracker";
    auto previewed = [&] {
        auto* r = dynamic_cast<QDotTrackerT*>(m.seq.trackerResult.get());
        return r ? r->previewObjets.count() : -1;
    };
    // Typed key by key and ended with Return, as the user does.
    auto typeAndReturn = [&](const char* field, const char* keys) {
        dialogtesting::typeAsUser(D, field, keys);
        auto* e = dialogtesting::child<QLineEdit>(D, field);
        ASSERT_NE(e, nullptr) << field;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier), up(QEvent::KeyRelease, Qt::Key_Return,
                                                                             Qt::NoModifier);
        QCoreApplication::sendEvent(e, &down);
        QCoreApplication::sendEvent(e, &up);
    };
    // A value standing in a field that its user has not ended (set without a
    // key, so the field sends nothing): read only with the next field read.
    auto standing = [&](const char* field, const char* text) {
        dialogtesting::child<QLineEdit>(D, field)->setText(text);
    };
    std::int64_t first = -1, afterInterval = -1, afterThreshold = -1, afterWavelength = -1;
    dialogtesting::soonSteps(D, {[&] {
                                     first = previewed();
                                     standing("threshold", "100000");
                                     typeAndReturn("frameInterval", "80");
                                 },
                                 [&] {
                                     afterInterval = previewed();
                                     typeAndReturn("threshold", "100000");
                                 },
                                 [&] {
                                     afterThreshold = previewed();
                                     standing("threshold", "5");
                                     typeAndReturn("wavelength", "600");
                                 },
                                 [&] {
                                     afterWavelength = previewed();
                                     dialogtesting::click(D, "cancel");
                                 }});
    EXPECT_EQ(hooks.runTrackerDialog(m.seq), kStatusCancelled);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(afterInterval, 2) << "the frame interval changes no preview";
    EXPECT_EQ(afterThreshold, 0);
    EXPECT_EQ(afterWavelength, 2) << "the wavelength's field previews with every field read";
    qdotDefaultParams().fill(0);
}

// The options dialog changes the image's track display with OK only.
TEST(QDotTrackerDialog, TheOptionsDialogChangesNothingWhenCancelled)
{
    dialogtesting::installDialogHosts();
    const SeqImageQdotTracker::QdotHooks& hooks = SeqImageQdotTracker::qdotHooks();
    ASSERT_TRUE(hooks.runOptionsDialog);
    const char* D = "DialogQdotTrackerOptions";
    SeqImageTracker seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 16, 16, 1, 20, 1), 0);
    seq.setLoaded(true);
    seq.showRecentOnly = false;
    seq.recentFrames = 5;
    for (const char* button : {"cancel", "ok"}) {
        SCOPED_TRACE(button);
        dialogtesting::soonSteps(D, {[&] {
                                         dialogtesting::child<QCheckBox>(D, "showRecentOnly")->setChecked(true);
                                         dialogtesting::child<QLineEdit>(D, "recentFrames")->setText("12");
                                         dialogtesting::click(D, button);
                                     }});
        hooks.runOptionsDialog(seq);
        const bool ok = std::string(button) == "ok";
        EXPECT_EQ(seq.showRecentOnly, ok);
        EXPECT_EQ(seq.recentFrames, ok ? 12 : 5);
    }
}

// Cancelling the tracker dialog on an image that has tracks gives the image its
// earlier tracks back (a slip of the hand loses no run), while the earlier
// parameters have become the defaults the dialog showed.
TEST(QDotTrackerDialog, CancelGivesTheEarlierTracksBack)
{
    dialogtesting::installDialogHosts();
    const SeqImageQdotTracker::QdotHooks& hooks = SeqImageQdotTracker::qdotHooks();
    ASSERT_TRUE(hooks.runTrackerDialog);
    qdotDefaultParams().fill(0);
    Movie m(24, 24, 3, {{12, 12, 0, 0, 0, 2, {}}});
    m.seq.setLoaded(true);
    auto tracked = std::make_unique<QDotTrackerT>(&m.seq);
    fillResult(*tracked);
    tracked->param.threshold = 7.25f;
    const QDotTrackerT* before = tracked.get();
    m.seq.trackerResult = std::move(tracked);
    const char* D = "DialogQdotTracker";
    bool freshWhileOpen = false;
    std::string threshold;
    dialogtesting::soonSteps(D, {[&] {
                                     freshWhileOpen = m.seq.trackerResult && m.seq.trackerResult.get() != before;
                                     threshold = dialogtesting::child<QLineEdit>(D, "threshold")->text().toStdString();
                                     dialogtesting::click(D, "cancel");
                                 }});
    EXPECT_EQ(hooks.runTrackerDialog(m.seq), kStatusCancelled);
    EXPECT_TRUE(freshWhileOpen) << "the dialog previews into a result of its own";
    EXPECT_EQ(std::strtod(threshold.c_str(), nullptr), 7.25) << threshold;
    ASSERT_EQ(m.seq.trackerResult.get(), before);
    const auto* back = static_cast<const QDotTrackerT*>(m.seq.trackerResult.get());
    ASSERT_EQ(back->spots.count(), 2);
    EXPECT_EQ(back->spots.at(1)->chunks.count(), 2);
    EXPECT_FALSE(back->previewing);
    QDotTrackerT defaults(nullptr);
    ASSERT_TRUE(qdotDefaultParamsValid());
    defaults.applyParamRecord(qdotDefaultParams().data(), true);
    EXPECT_FLOAT_EQ(defaults.param.threshold, 7.25f);
    qdotDefaultParams().fill(0);
}
