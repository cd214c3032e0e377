// Correlation sets: the lag grid, the streaming estimators, the set-up of
// points and colours, segments and their average, the FCS model and its fit,
// the stored records and the bleach correction.
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fastExp.h"
#include "foundation/fcsSettings.h"
#include "foundation/log.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

#include "platform/qt/qtCanvas.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/correlation/correlation.h"
#include "plot/correlation/correlationDraw.h"

using kv::corr::FitSettings;
using kv::corr::FcsIntervalRec;
using kv::corr::FcsUnit;

TEST(CorrelationSet, LagGrid)
{
    EXPECT_EQ(kv::Correlation::lagGrid(1, 1.5), (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(kv::Correlation::lagGrid(1, 1).empty());
    const std::vector<std::int32_t> L = kv::Correlation::lagGrid(0.01, 1000);
    ASSERT_EQ(L.size(), 379u);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(L[std::size_t(i)], i + 1);
    EXPECT_EQ(L[48], 50);
    EXPECT_EQ(L[49], 51);
    EXPECT_EQ(L[377], 97723);
    EXPECT_EQ(L[378], 99999);
}

namespace {
double autoG(const std::vector<double>& x, int mode, int lag, const std::vector<std::size_t>& cuts = {})
{
    FcsIntervalRec r;
    r.mode = mode;
    r.lag = lag;
    double g = 0;
    std::size_t at = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(x.size());
    for (std::size_t e : ends) {
        g = r.accumulateAuto(x.data() + at, std::int64_t(e - at), 1, g);
        at = e;
    }
    return g;
}
double crossG(const std::vector<double>& x, const std::vector<double>& y, int mode, int lag)
{
    FcsIntervalRec r;
    r.mode = mode;
    r.lag = lag;
    return r.accumulateCross(x.data(), y.data(), std::int64_t(x.size()), 1, 0.0);
}
} // namespace

TEST(CorrelationSet, EstimatorsByHand)
{
    const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> four = {1, 2, 3, 4};
    // Direct: products 1x2 + 2x3 + 3x4 = 20 over sums 6 and 9.
    EXPECT_DOUBLE_EQ(autoG(four, 0, 1), 3.0 * 20 / 54 - 1);
    EXPECT_DOUBLE_EQ(autoG(four, 0, 1, {2}), 3.0 * 20 / 54 - 1);
    // Bins of 2 on 1..6: 3, 7, 11: products 7x3 + 11x7 = 98 over 18 x 10.
    EXPECT_DOUBLE_EQ(autoG({1, 2, 3, 4, 5, 6}, 1, 2), 2.0 * 98 / 180 - 1);
    EXPECT_DOUBLE_EQ(autoG({1, 2, 3, 4}, 1, 2), 0);        // two bins
    EXPECT_DOUBLE_EQ(autoG({1, 2, 3}, 1, 2), 0);           // one bin: G unchanged
    // Boxes of 2 at lag 4: S = 11, 13, 15 and D = 3, 5, 7: products 203 over 39 x 15, 3 terms.
    EXPECT_DOUBLE_EQ(autoG(x, 2, 4), 3.0 * 203 / (39 * 15) - 1);
    EXPECT_DOUBLE_EQ(autoG(x, 2, 4, {3, 6}), 3.0 * 203 / (39 * 15) - 1);
    // A lag below the box divisor is the direct estimator.
    EXPECT_DOUBLE_EQ(autoG(x, 3, 2), autoG(x, 0, 2));
    for (int mode : {0, 1, 2, 4}) {
        EXPECT_DOUBLE_EQ(autoG({5, 5, 5, 5, 5, 5, 5, 5, 5}, mode, 2), 0) << mode;
        EXPECT_DOUBLE_EQ(autoG({1, -1, 1, -1, 1, -1, 1, -1}, mode, 2), 0) << mode;  // zero mean
        EXPECT_DOUBLE_EQ(crossG(x, x, mode, 2), autoG(x, mode, 2)) << mode;
    }
    // Fewer samples than the lag only count.
    FcsIntervalRec r;
    r.lag = 5;
    EXPECT_EQ(r.accumulateAuto(x.data(), 3, 1, 0.25), 0.25);
    EXPECT_EQ(r.processed, 3);
}

TEST(CorrelationSet, PointsColoursAndPairs)
{
    kv::Correlation c;
    const std::vector<kv::corr::Rgb16> colours = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    c.compute(1, 2, nullptr, 0, &colours, 1, 10, false);
    ASSERT_EQ(c.points().size(), 1u);
    const kv::corr::Point& p = *c.points()[0];
    EXPECT_EQ(p.units[0]->colour, kv::corr::kChannel1Colour);
    EXPECT_EQ(p.units[1]->colour, kv::corr::kChannel2Colour);
    EXPECT_TRUE(p.cross.present());
    EXPECT_EQ(p.cross.colour, kv::corr::kCrossColour);
    EXPECT_EQ(p.units[0]->tau.front(), 1);
    c.compute(3, 1, nullptr, 0, &colours, 1, 10, true);
    EXPECT_FALSE(c.points()[0]->cross.present());
    EXPECT_EQ(c.points()[2]->units[0]->colour, colours[2]);
    ASSERT_EQ(c.pairUnits().size(), 6u);  // (0,1), (0,2), (1,2), both ways
    EXPECT_EQ(c.pairUnits()[0]->colour, colours[0]);  // (P + 0) mod 3
    EXPECT_EQ(c.pairUnits()[1]->colour, colours[1]);
    EXPECT_EQ(c.pairUnits()[2]->colour, colours[2]);  // (P + 2) mod 3
    // With a list longer than the points the pairs' colours start after the
    // points' own: entries (P + 2t) and (P + 2t + 1), wrapping round the list.
    const std::vector<kv::corr::Rgb16> five = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    c.compute(3, 1, nullptr, 0, &five, 1, 10, true);
    ASSERT_EQ(c.pairUnits().size(), 6u);
    for (std::size_t u = 0; u < 6; ++u)
        EXPECT_EQ(c.pairUnits()[u]->colour, five[(3 + u) % 5]) << u;
    // A tau list gives curves without accumulators.
    const std::vector<double> taus = {0.5, 1, 2};
    c.compute(1, 1, &taus, 0, nullptr, 0, 0, false);
    EXPECT_EQ(c.points()[0]->units[0]->tau, taus);
    EXPECT_TRUE(c.points()[0]->units[0]->records.empty());
    // Feeding two points at once: point 1 is the reversed ramp of point 0.
    kv::Correlation f;
    f.compute(2, 1, nullptr, 0, nullptr, 1, 3, true);
    const std::vector<double> block = {1, 2, 3, 4, 4, 3, 2, 1};
    f.accumulate(block.data(), 4, 1, 0, 4);
    EXPECT_DOUBLE_EQ(f.points()[0]->units[0]->G[0], 3.0 * 20 / 54 - 1);
    EXPECT_DOUBLE_EQ(f.points()[1]->units[0]->G[0], 3.0 * 20 / 54 - 1);
    // Pair (0 to 1): x = 1, 2, 3 delayed against y = 3, 2, 1: products 3 + 4 + 3 over 6 x 6.
    EXPECT_DOUBLE_EQ(f.pairUnits()[0]->G[0], 3.0 * 10 / 36 - 1);
    EXPECT_EQ(f.points()[0]->units[0]->liveSampleCount, 4);
}

TEST(CorrelationSet, SegmentsAndTheirAverage)
{
    kv::CorrelationDivMean s;
    s.compute(1, 1, nullptr, 0, nullptr, 1, 5, false);
    s.mean.compute(1, 1, nullptr, 0, nullptr, 1, 5, false);
    s.segmentDuration = 10;  // 10,000 samples at 1 ms
    std::vector<double> x(30000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 10 + double((i * 7919) % 13);
    s.addSamplesSegmented(x.data(), 12000, 1, 0, 0);
    s.addSamplesSegmented(x.data() + 12000, 13000, 1, 0, 0);
    ASSERT_EQ(s.members.size(), 3u);
    EXPECT_EQ(s.ownPoints[0]->units[0]->processedCount(), 10000);
    EXPECT_EQ(s.segments[0]->ownPoints[0]->units[0]->processedCount(), 10000);
    EXPECT_EQ(s.segments[1]->ownPoints[0]->units[0]->processedCount(), 5000);
    // The last segment holds 50 % of the first: the mean is that of the first two.
    const double g0 = s.ownPoints[0]->units[0]->G[0], g1 = s.segments[0]->ownPoints[0]->units[0]->G[0];
    EXPECT_DOUBLE_EQ(s.points()[0]->units[0]->G[0], (g0 + g1) / 2);

    // 79 % and 80 % of the first segment's samples.
    for (int last : {7900, 8000}) {
        kv::CorrelationDivMean m;
        m.compute(1, 1, nullptr, 0, nullptr, 1, 5, false);
        m.mean.compute(1, 1, nullptr, 0, nullptr, 1, 5, false);
        m.segmentDuration = 10;
        m.addSamplesSegmented(x.data(), 20000 + last, 1, 0, 0);
        ASSERT_EQ(m.members.size(), 3u);
        const double a = m.ownPoints[0]->units[0]->G[0], b = m.segments[0]->ownPoints[0]->units[0]->G[0],
                     c = m.segments[1]->ownPoints[0]->units[0]->G[0];
        EXPECT_DOUBLE_EQ(m.points()[0]->units[0]->G[0], last == 7900 ? (a + b) / 2 : (a + b + c) / 3) << last;
    }

    // A dead time of 1 s at 0.01 ms is skipped across blocks.
    kv::CorrelationDivMean k;
    k.compute(1, 1, nullptr, 0, nullptr, 0.01, 0.05, false);
    k.skipTime = 1;
    std::vector<double> y(150000, 3.0);
    k.addSamplesSegmented(y.data(), 60000, 1, 0, 0);
    EXPECT_EQ(k.ownPoints[0]->units[0]->processedCount(), 0);
    k.addSamplesSegmented(y.data() + 60000, 90000, 1, 0, 0);
    EXPECT_EQ(k.ownPoints[0]->units[0]->processedCount(), 50000);
}

TEST(FcsModel, ParameterVectorAndStartGrid)
{
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    EXPECT_EQ(kv::corr::fitParameterOrder(s), (std::vector<int>{kv::corr::pGinf, kv::corr::pG0, kv::corr::pTauD1}));
    s.isTauDFixed = true;
    s.isFitGinf = false;
    EXPECT_EQ(kv::corr::fitParameterOrder(s), (std::vector<int>{kv::corr::pG0}));
    const double g0 = 0.5;
    s.S = 5;
    // tauD1 held at the low start value 0.1: G = G0 / (1 + tau/0.1) / sqrt(1 + tau/(0.1 S^2)).
    EXPECT_DOUBLE_EQ(kv::corr::fcsModelValue(&g0, nullptr, s, 0.1), 0.5 / 2 / std::sqrt(1 + 1.0 / 25));
    const kv::corr::FcsStartRange down{3.0, 1.0, 3}, zero{0, 5, 3}, one{0, 5, 1};
    EXPECT_EQ(kv::corr::fitStartGridValue(down, 0), 3.0);
    EXPECT_EQ(kv::corr::fitStartGridValue(down, 1), 2.0);
    EXPECT_EQ(kv::corr::fitStartGridValue(down, 2), 1.0);
    EXPECT_EQ(kv::corr::fitStartGridValue(down, 7), 1.0);
    EXPECT_EQ(kv::corr::fitStartGridValue(zero, 1), 0);
    EXPECT_EQ(kv::corr::fitStartGridValue(one, 0), 0);
    // Dendrite with Y = sqrt(pi): sqrt(pi) / sqrt(1 + tau/tauD).
    FitSettings d;
    kv::corr::copyDefaultFitSettings(d);
    d.diffusionModel = 2;
    d.isFitGinf = false;
    d.diffusionModelDendrite_Y = std::sqrt(3.14159265358979323846);
    const double p[2] = {1, 2};
    EXPECT_NEAR(kv::corr::fcsModelValue(p, nullptr, d, 6), std::sqrt(3.14159265358979323846) / 2, 1e-12);
}

TEST(FcsModel, GradientMatchesDifferencesAndPartsAddUp)
{
    struct Case {
        int model, n;
        bool triplet, tripletFixed, other, transport, fitS, etaC, ginf, fitY, tauFixed;
    };
    const Case cases[] = {
        {1, 1, false, false, false, false, false, false, true, false, false},
        {1, 2, true, false, false, false, true, false, true, false, false},
        {1, 3, true, true, true, true, true, false, true, false, true},
        {0, 2, false, false, true, true, true, false, false, false, false},
        {0, 1, true, false, true, false, true, false, true, false, false},
        {2, 2, false, false, false, true, false, false, true, true, false},
        {1, 2, true, false, false, false, true, true, true, false, false},
        {0, 3, false, false, true, true, false, true, true, false, false},
        {2, 3, true, false, false, false, false, true, false, true, false},
    };
    for (const Case& c : cases) {
        FitSettings s;
        kv::corr::copyDefaultFitSettings(s);
        s.diffusionModel = c.model;
        s.componentN = c.n;
        s.isTriplet = c.triplet;
        s.isTripletTauFixed = c.tripletFixed;
        s.isOtherDimComponent = c.other;
        s.isTransport = c.transport;
        s.isFitS = c.fitS;
        s.isEtaCmode = c.etaC;
        s.isFitGinf = c.ginf;
        s.isDiffusionModelDendrite_fitY = c.fitY;
        s.isTauDFixed = c.tauFixed;
        s.S = 5;
        const std::vector<int> order = kv::corr::fitParameterOrder(s);
        // Plausible values for every quantity, in table order.
        const double table[kv::corr::pCount] = {0.002, 0.3, 0.4, 2.0, 0.3, 1.7, 4.0, 0.8, 0.25, 0.6,
                                                  20.0, 0.5, 4.5, 0.05, 0.2, 0.1, 30.0, 0.15, 0.004, 2.5};
        std::vector<double> p(order.size());
        kv::corr::packFitParameters(s, table, p.data());
        for (double tau : {0.001, 0.05, 0.7, 12.0}) {
            std::vector<double> g(p.size());
            const double v = kv::corr::fcsModelValue(p.data(), g.data(), s, tau);
            for (std::size_t k = 0; k < p.size(); ++k) {
                std::vector<double> a = p, b = p;
                const double h = 1e-6 * std::max(1.0, std::abs(p[k]));
                a[k] += h;
                b[k] -= h;
                const double fd = (kv::corr::fcsModelValue(a.data(), nullptr, s, tau) -
                                   kv::corr::fcsModelValue(b.data(), nullptr, s, tau)) /
                                  (2 * h);
                EXPECT_NEAR(g[k], fd, 1e-6 * std::max(1.0, std::abs(fd)))
                    << "model " << c.model << " n " << c.n << " parameter " << order[k] << " tau " << tau;
            }
            double parts = 0;
            for (int mode = 1; mode <= 5; ++mode) {
                FitSettings e = s;
                e.evalMode = mode;
                parts += kv::corr::fcsModelValue(p.data(), nullptr, e, tau);
            }
            const double ginf = c.ginf ? p[0] : 0;
            EXPECT_NEAR(parts + ginf, v, 1e-12 * std::max(1.0, std::abs(v))) << c.model << " " << c.n;
        }
    }
}

namespace {
// A unit holding the curve of the settings' model with the given parameters on a lag grid.
void synthesize(FcsUnit& u, const FitSettings& truth, const std::vector<double>& p)
{
    u.setUp(nullptr, nullptr, 0, 0);
    const std::vector<std::int32_t> L = kv::Correlation::lagGrid(0.001, 1000);
    for (std::int32_t l : L) {
        u.tau.push_back(l * 0.001);
        u.G.push_back(kv::corr::fcsModelValue(p.data(), nullptr, truth, l * 0.001));
    }
}
} // namespace

TEST(FcsFit, RecoversAModelCurveAndOrdersComponents)
{
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.S = s.Rz / s.Rxy;
    FcsUnit u;
    synthesize(u, s, {0.002, 0.05, 0.3});  // Ginf, G0, tauD1
    s.fitTauMin = 0;
    s.fitTauMax = 1e9;
    u.applyFitSettings(s);
    ASSERT_EQ(u.refit(), 0);
    EXPECT_TRUE(u.isFitted);
    EXPECT_NEAR(u.fitGinf, 0.002, 1e-6);
    EXPECT_NEAR(u.fitG0, 0.05, 1e-5);
    EXPECT_NEAR(u.fitTauD[0], 0.3, 1e-4);
    EXPECT_EQ(u.fitFrac[0], 1);
    EXPECT_EQ(u.fitEta[0], 1);
    EXPECT_EQ(u.fitS, 20);
    const std::vector<double> truth = {0.002, 0.05, 0.3};
    EXPECT_NEAR(u.fittedValue(0.3), kv::corr::fcsModelValue(truth.data(), nullptr, s, 0.3), 1e-6);

    // Two components with the slow one fitted first: stored fast first, fractions with them.
    FitSettings two = s;
    two.componentN = 2;
    two.isFitGinf = false;
    two.isWeighted = false;
    FcsUnit v;
    synthesize(v, two, {0.08, 5.0, 0.5, 0.3});  // G0, tauD1, tauD2, f1 (of the 5 ms component)
    two.tauD1Start = {3, 3, 1};
    two.tauD2Start = {1, 1, 1};
    two.frac1Start = {0.5, 0.5, 1};
    v.applyFitSettings(two);
    ASSERT_EQ(v.refit(), 0);
    EXPECT_NEAR(v.fitTauD[0], 0.5, 1e-3);
    EXPECT_NEAR(v.fitTauD[1], 5.0, 1e-2);
    EXPECT_NEAR(v.fitFrac[0], 0.7, 1e-3);
    EXPECT_NEAR(v.fitFrac[1], 0.3, 1e-3);
}

// An exact curve (G0 0.2, tauD 1 ms) whose first points are not above 0, as
// after-pulsing and shot noise leave them, fits weighted as the curve without
// those points: weighed most of all, they drew G0 down a hundredfold. The
// window says they were left out. Further on, a point not above 0 weighs no
// more than its neighbours.
TEST(FcsFit, PointsNotAboveZeroDoNotOutweighTheCurve)
{
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    ASSERT_TRUE(s.isWeighted);
    s.S = s.Rz / s.Rxy;
    s.fitTauMin = 0;
    s.fitTauMax = 1e9;
    FcsUnit exact;
    synthesize(exact, s, {0.0, 0.2, 1.0});  // Ginf, G0, tauD1
    struct TextCanvas : kv::QtImageCanvas {
        using kv::QtImageCanvas::QtImageCanvas;
        std::vector<std::string> texts;
        void drawText(kv::CanvasPoint at, std::string_view utf8) override
        {
            texts.emplace_back(utf8);
            kv::QtImageCanvas::drawText(at, utf8);
        }
    };
    const struct {
        const char* name;
        std::vector<double> first;  // the first G values, replaced
        const char* said;
    } cases[] = {
        {"one point below 0", {-2e-4}, "The point at the shortest lag is not above 0: left out of the weighted fit."},
        {"one point at 0", {0}, "The point at the shortest lag is not above 0: left out of the weighted fit."},
        {"two points below 0", {-2e-4, -1e-3},
         "The 2 points at the shortest lags are not above 0: left out of the weighted fit."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FcsUnit with, without;
        with.tau = without.tau = exact.tau;
        with.G = without.G = exact.G;
        std::copy(c.first.begin(), c.first.end(), with.G.begin());
        without.tau.erase(without.tau.begin(), without.tau.begin() + std::ptrdiff_t(c.first.size()));
        without.G.erase(without.G.begin(), without.G.begin() + std::ptrdiff_t(c.first.size()));
        for (FcsUnit* u : {&with, &without}) {
            u->applyFitSettings(s);
            ASSERT_EQ(u->refit(), 0);
        }
        EXPECT_NEAR(with.fitG0, without.fitG0, 0.01 * without.fitG0);
        EXPECT_NEAR(with.fitTauD[0], without.fitTauD[0], 0.01 * without.fitTauD[0]);
        EXPECT_NEAR(without.fitG0, 0.2, 1e-4);
        // The rms is the residual of the points fitted, as if the others were not there.
        EXPECT_LT(without.rms, 1e-6);
        EXPECT_NEAR(with.rms, without.rms, 1e-6);
        EXPECT_EQ(with.fitLeftOutCount, std::int64_t(c.first.size()));
        EXPECT_EQ(FcsUnit(with).fitLeftOutCount, with.fitLeftOutCount);  // a copy says it too
        EXPECT_EQ(without.fitLeftOutCount, 0);
        for (FcsUnit* u : {&with, &without}) {
            QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
            TextCanvas canvas(image, true);
            const kv::corr::AxisTransform x{-3, 6, 0, 300}, y{0, 0.25, 200, -200};
            kv::corr::drawUnit(*u, canvas, {0, 0, 300, 200}, false, true, x, y, 0,
                               std::numeric_limits<double>::infinity());
            EXPECT_EQ(canvas.texts, u == &with ? std::vector<std::string>{c.said} : std::vector<std::string>{});
        }
    }
    // In the tail, where the curve has decayed, a point below 0 takes the
    // smaller weight of its neighbours, not the largest of the curve.
    FcsUnit tail;
    tail.tau = exact.tau;
    tail.G = exact.G;
    const std::size_t k = tail.G.size() - 3;
    tail.G[k] = -1e-3;
    tail.applyFitSettings(s);
    tail.computeFitWeights(0, std::int64_t(tail.G.size()) - 1);
    EXPECT_EQ(tail.fitLeftOutCount, 0);
    for (std::size_t i = k; i < tail.G.size(); ++i)
        EXPECT_LE(tail.fitWeights[i], std::min(tail.fitWeights[k - 1], tail.fitWeights.back())) << i;
    EXPECT_GT(tail.fitWeights[k], 0);
}

TEST(FcsFit, RangeAndStartRules)
{
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.S = 20;
    s.fitTauMin = s.fitTauMax = 0;
    FcsUnit u;
    synthesize(u, s, {0.0, 0.05, 0.3});
    u.applyFitSettings(s);  // the range 0 .. 0 holds no lag
    EXPECT_EQ(u.refit(), 256);
    EXPECT_FALSE(u.isFitted);
    // Lags 0.001 .. 0.006 ms are the first six of the grid, 0.005 the first five.
    for (const auto& [maxTau, want] : std::vector<std::pair<double, int>>{{0.006, 0}, {0.005, 256}}) {
        s.fitTauMax = maxTau;
        u.applyFitSettings(s);
        EXPECT_EQ(u.refit(), want) << maxTau;
    }
    s.fitTauMax = 1e9;
    s.sStart.count = 0;
    u.applyFitSettings(s);
    EXPECT_EQ(u.refit(), 256);
    FcsUnit empty;
    EXPECT_EQ(empty.refit(), 256);
}

TEST(CorrelationStore, SetsRoundTripAndLyingRecordsFail)
{
    kv::CorrelationDivMean s;
    s.storedName = "cell 3";
    s.compute(2, 2, nullptr, 0, nullptr, 1, 20, false);
    s.mean.compute(2, 2, nullptr, 0, nullptr, 1, 20, false);
    s.segmentDuration = 0.05;  // 50 samples a segment
    std::vector<double> x(4 * 120);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 5 + double((i * 37) % 11);
    s.addSamplesSegmented(x.data(), 120, 4, 1, 2);
    ASSERT_EQ(s.segments.size(), 2u);
    FcsUnit& u = *s.ownPoints[1]->units[0];
    u.isFitted = true;
    u.fitTauD[0] = 0.25;
    u.fitG0 = 0.125;
    u.bleachRecord = {true, 1, 2, 3, 4, 5, 6, 7};
    FitSettings fs = u.settings;
    fs.componentN = 2;
    fs.Rxy = 0.3;
    u.settings = fs;

    kv::corr::ByteWriter w;
    s.writeSegmented(w);
    kv::CorrelationDivMean back;
    kv::corr::ByteReader r{w.bytes.data(), w.bytes.size(), 0, true};
    ASSERT_EQ(back.readSegmented(r), 0);
    EXPECT_EQ(r.at, w.bytes.size());
    EXPECT_EQ(back.storedName, "cell 3");
    EXPECT_DOUBLE_EQ(back.segmentDuration, 0.05);
    ASSERT_EQ(back.segments.size(), 2u);
    ASSERT_EQ(back.ownPoints.size(), 2u);
    EXPECT_TRUE(back.ownPoints[0]->cross.present());
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(back.ownPoints[p]->units[k]->G, s.ownPoints[p]->units[k]->G);
            EXPECT_EQ(back.ownPoints[p]->units[k]->tau, s.ownPoints[p]->units[k]->tau);
            EXPECT_EQ(back.ownPoints[p]->units[k]->colour, s.ownPoints[p]->units[k]->colour);
            EXPECT_EQ(back.ownPoints[p]->units[k]->processedCount(), 50);
            EXPECT_EQ(back.points()[p]->units[k]->G, s.points()[p]->units[k]->G);  // the mean is rebuilt
        }
    const FcsUnit& b = *back.ownPoints[1]->units[0];
    EXPECT_TRUE(b.isFitted);
    EXPECT_EQ(b.fitTauD[0], 0.25);
    EXPECT_EQ(b.fitG0, 0.125);
    EXPECT_EQ(b.settings.componentN, 2);
    EXPECT_EQ(b.settings.Rxy, 0.3);
    EXPECT_TRUE(b.bleachRecord.fitted);
    EXPECT_EQ(b.bleachRecord.tau2, 7);
    EXPECT_EQ(b.totalCount(), s.ownPoints[1]->units[0]->totalCount());

    // Every cut of the record and a lying length fail cleanly.
    for (std::size_t n = 0; n < w.bytes.size(); n += 7) {
        kv::CorrelationDivMean t;
        kv::corr::ByteReader c{w.bytes.data(), n, 0, true};
        EXPECT_NE(t.readSegmented(c), 0) << n;
        EXPECT_TRUE(t.ownPoints.empty()) << n;
    }
    std::vector<std::uint8_t> lie = w.bytes;
    lie[4] = 0xff, lie[5] = 0xff, lie[6] = 0xff, lie[7] = 0x7f;
    kv::CorrelationDivMean t;
    kv::corr::ByteReader c{lie.data(), lie.size(), 0, true};
    EXPECT_EQ(t.readSegmented(c), 256);
    // A newer correlation version: 266.
    kv::corr::ByteWriter nw;
    nw.i32(3);
    nw.f64(1.2);
    kv::corr::ByteReader nr{nw.bytes.data(), nw.bytes.size(), 0, true};
    EXPECT_EQ(t.readSegmented(nr), 266);
}

TEST(CorrelationStore, OlderCurveAndSettingsVersions)
{
    // A version 1.0 curve: colour and G only.
    kv::corr::ByteWriter w;
    w.i32(1);
    w.f64(1.0);
    w.u16(1), w.u16(2), w.u16(3);
    w.doubles({0.5, 0.25});
    FcsUnit u;
    u.tau = {1, 2};
    u.isFitted = true;
    kv::corr::ByteReader r{w.bytes.data(), w.bytes.size(), 0, true};
    ASSERT_EQ(kv::corr::readCurveRecord(u, r), 0);
    EXPECT_EQ(u.G, (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(u.tau, (std::vector<double>{1, 2}));
    EXPECT_EQ(u.maxG, 0.5);
    EXPECT_EQ(u.storedSampleCount, 0);
    EXPECT_TRUE(u.isFitted);

    // A settings record of version 2.0 ends after the eta-C switch; later fields keep their values.
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.isEtaCmode = true;
    s.tauD2Ratio = 9;
    kv::corr::ByteWriter full;
    kv::corr::writeFitSettingsRecord(s, full);
    std::vector<std::uint8_t> b = full.bytes;
    // Version 2.0, cut after item 25.
    const std::size_t v2 = 8 + 4 + 140 + 7 * 4 + 8 + 4 * 4 + 32 + 4 + 8 + 3 * 4 + 8 + 4 + 16 + 4;
    b.resize(v2);
    const float two = 2.0f;
    std::memcpy(&b[8], &two, 4);
    const std::uint32_t len = std::uint32_t(v2 - 8);
    std::memcpy(&b[4], &len, 4);
    FitSettings t;
    kv::corr::copyDefaultFitSettings(t);
    t.tauD2Ratio = 4;
    kv::corr::ByteReader sr{b.data(), b.size(), 0, true};
    ASSERT_EQ(kv::corr::readFitSettingsRecord(t, sr), 0);
    EXPECT_TRUE(t.isEtaCmode);
    EXPECT_EQ(t.tauD2Ratio, 4);
    EXPECT_EQ(sr.at, b.size());
    // Another tag: 256 and the position stays.
    kv::corr::ByteReader other{w.bytes.data(), w.bytes.size(), 0, true};
    EXPECT_EQ(kv::corr::readFitSettingsRecord(t, other), 256);
    EXPECT_EQ(other.at, 0u);
}

// Each record reads the fields its version has, at the versions where fields
// were added: a curve's counts from 1.1, a fit result's eta and C above 1.5 and
// its fitted y above 2.5, the settings' item 29 above 3.5.
TEST(CorrelationStore, FieldsAreReadFromTheVersionThatAddedThem)
{
    FcsUnit u;
    u.G = {0.5, 0.25};
    u.tau = {1, 2};
    u.storedSampleCount = 77;
    u.fitEta[0] = 3;
    u.fitY = 4;
    kv::corr::ByteWriter w;
    kv::corr::writeCurveRecord(u, w);
    const std::vector<std::uint8_t> curve = w.bytes;
    // The fit result is the packed record of tag 9; its version is the first float of it.
    std::size_t fit = 0;
    for (std::size_t i = 0; i + 12 <= curve.size() && !fit; ++i)
        if (kv::loadLE32(&curve[i]) == 9 && kv::loadLE32(&curve[i + 8]) == 0x40400000u)
            fit = i + 8;
    ASSERT_NE(fit, 0u);
    struct Case {
        double curveVersion;
        float fitVersion;
        std::int64_t count;
        double eta, y;
    };
    const Case cases[] = {
        {1.05, 3.0f, 0, 0, 0}, {1.1, 3.0f, 77, 0, 0},  // below 2.0 no fit result is read
        {2.0, 1.5f, 77, 0, 0}, {2.0, 2.0f, 77, 3, 0}, {2.0, 2.5f, 77, 3, 0}, {2.0, 2.6f, 77, 3, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = curve;
        std::memcpy(&b[4], &c.curveVersion, 8);
        std::memcpy(&b[fit], &c.fitVersion, 4);
        FcsUnit t;
        kv::corr::ByteReader r{b.data(), b.size(), 0, true};
        ASSERT_EQ(kv::corr::readCurveRecord(t, r), 0) << c.curveVersion << " " << c.fitVersion;
        EXPECT_EQ(t.storedSampleCount, c.count) << c.curveVersion;
        EXPECT_EQ(t.fitEta[0], c.eta) << c.curveVersion << " " << c.fitVersion;
        EXPECT_EQ(t.fitY, c.y) << c.curveVersion << " " << c.fitVersion;
    }

    fcsSettings s;
    s.m34 = true;
    kv::Bytes record;
    ASSERT_EQ(writeFcsSettingsRecord(s, record), 0);
    for (auto [version, read] : {std::pair{3.5f, false}, std::pair{4.0f, true}}) {
        kv::Bytes b = record;
        std::memcpy(&b[8], &version, 4);
        fcsSettings t;
        const std::uint8_t* cursor = b.data();
        ASSERT_EQ(readFcsSettingsRecord(t, cursor, b.data() + b.size()), 0) << version;
        EXPECT_EQ(t.m34, read) << version;
    }
}

TEST(CorrelationWindowModel, BleachCorrectionFlattensADecay)
{
    kv::CorrelationUI w;
    w.bleachOn = true;
    const std::int64_t n = 20000;
    std::vector<std::int16_t> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        x[std::size_t(i)] = std::int16_t(std::lround(100 + 400 * std::exp(-double(i) / 4000) + 300 * std::exp(-double(i) / 40000) +
                                                     ((i * 7) % 5)));
    w.setUpRun(1, 1, nullptr, 0, nullptr, 0.1, 10, false);
    w.computeScanningFCS(x.data(), n, 1, n, n, false);
    const FcsUnit& u = *w.ownPoints[0]->units[0];
    ASSERT_TRUE(u.bleachRecord.fitted);
    EXPECT_NEAR(u.bleachRecord.offset + u.bleachRecord.amp1 + u.bleachRecord.amp2, 802, 10);
    // Without correction the slow decay makes G large at every lag; corrected it stays near 0.
    EXPECT_LT(std::abs(u.G[0]), 0.01);
    kv::CorrelationUI raw;
    raw.setUpRun(1, 1, nullptr, 0, nullptr, 0.1, 10, false);
    raw.computeScanningFCS(x.data(), n, 1, n, n, false);
    EXPECT_GT(raw.ownPoints[0]->units[0]->G[0], 0.05);
    // A sample interval of 10 ms leaves no smoothing room: the block is dropped.
    kv::CorrelationUI slow;
    slow.bleachOn = true;
    slow.setUpRun(1, 1, nullptr, 0, nullptr, 10, 1000, false);
    slow.computeScanningFCS(x.data(), n, 1, n, n, false);
    EXPECT_EQ(slow.ownPoints[0]->units[0]->processedCount(), 0);
}

TEST(CorrelationWindowModel, CorrectedBlocksReachBackIntoTheEarlierCorrectedBlock)
{
    // Two blocks of a decaying trace, each bleach corrected on its own: the
    // estimators of the second block read their delayed samples from the
    // corrected end of the first.
    kv::CorrelationBleachCorrection b;
    b.compute(1, 1, nullptr, 0, nullptr, 0.01, 0.2, false);  // lags 1 .. 19 samples
    const std::int64_t n = 20000;
    std::vector<float> raw;
    std::vector<double> corrected;
    for (int block = 0; block < 2; ++block) {
        std::vector<std::int16_t> x(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const double t = double(block * n + i);
            x[std::size_t(i)] = std::int16_t(std::lround(200 + 600 * std::exp(-t / 30000) + ((i * 13) % 7) * 5));
        }
        b.addSamples(x.data(), n, 1, n, n, true);
        const kv::corr::BleachRecord& r = b.ownPoints[0]->units[0]->bleachRecord;
        ASSERT_TRUE(r.fitted) << block;
        // The same single-precision correction, sample by sample.
        const float F0 = float(r.offset + r.amp1 + r.amp2);
        for (std::int64_t i = 0; i < n; ++i) {
            const float F = float(r.offset) + float(r.amp1) * fastExpFloat(float(r.rate1) * float(i)) +
                            float(r.amp2) * fastExpFloat(float(r.rate2) * float(i));
            corrected.push_back(double(float(x[std::size_t(i)]) * F0 / F));
        }
    }
    const FcsUnit& u = *b.ownPoints[0]->units[0];
    ASSERT_FALSE(u.records.empty());
    for (std::size_t j = 0; j < u.records.size(); ++j) {
        const std::size_t lag = std::size_t(u.records[j].lag);
        double products = 0, delayed = 0, current = 0;
        for (std::size_t t = lag; t < corrected.size(); ++t) {
            products += corrected[t - lag] * corrected[t];
            delayed += corrected[t - lag];
            current += corrected[t];
        }
        const double g = double(corrected.size() - lag) * products / (delayed * current) - 1;
        EXPECT_NEAR(u.G[j], g, 1e-9) << lag;
    }

    // A block too short for its moving mean is dropped, and the log says so once.
    struct Collector : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } collector;
    kv::log::Sink* before = kv::log::setSink(&collector);
    kv::CorrelationBleachCorrection slow;
    slow.compute(1, 1, nullptr, 0, nullptr, 10, 1000, false);
    std::vector<std::int16_t> x(500, 7);
    slow.addSamples(x.data(), 500, 1, 500, 500, true);
    slow.addSamples(x.data(), 500, 1, 500, 500, true);
    kv::log::setSink(before);
    EXPECT_EQ(slow.ownPoints[0]->units[0]->processedCount(), 0);
    std::size_t notes = 0;
    for (std::size_t at = collector.text.find("too short"); at != std::string::npos;
         at = collector.text.find("too short", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1u) << collector.text;
}

TEST(FcsFit, ACallerThatWaitedGetsTheRunningFitsStatus)
{
    // A fit that fails, held open until the second caller has asked.
    struct Held : FcsUnit {
        std::atomic<bool> asked{false};
        std::atomic<int> fits{0};
        int fit(std::int64_t, std::int64_t) override
        {
            ++fits;
            while (!asked)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 256;
        }
    } u;
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.fitTauMax = 1e9;
    u.G.assign(20, 0.1);
    u.tau.clear();
    for (int i = 0; i < 20; ++i)
        u.tau.push_back(0.01 * (i + 1));
    u.applyFitSettings(s);
    int first = -1;
    std::thread running([&] { first = u.refit(); });
    while (u.fits == 0)
        std::this_thread::yield();
    u.asked = true;
    const int second = u.refit();
    running.join();
    EXPECT_EQ(first, 256);
    EXPECT_EQ(second, 256);
}

TEST(CorrelationWindowModel, ABrownianTraceGivesItsDiffusionTime)
{
    // Particles diffusing (D 10 um^2/s) through a two-photon focus of Rxy
    // 0.2 um and Rz 4 um, sampled every 0.01 ms: tauD = Rxy^2 / (8 D) = 0.5 ms.
    // Each step moves a particle by sqrt(2 D dt) forwards or backwards along
    // every axis, a random walk that is Brownian motion at the scale of the
    // focus. The periodic box is wide (20 Rxy) so that particles coming round
    // it again add no long-lived correlation, which the trace's mean would
    // turn into a negative offset; about one particle is in the focus.
    const double D = 10, dt = 1e-5, w = 0.2, wz = 4, box = 4, boxZ = 12;
    const int particles = 600;
    const std::int64_t n = 1000000;
    // Twelve groups of particles walk on their own (each with its own random
    // numbers), their intensities summed in order.
    constexpr int groups = 12;
    std::vector<std::vector<double>> part(groups, std::vector<double>(static_cast<std::size_t>(n)));
    kv::dispatch::parallelFor(groups, [&](std::size_t b, std::size_t e) {
        for (std::size_t g = b; g < e; ++g) {
            std::uint64_t state = 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull * (g + 1);
            // SplitMix64: every bit of its output is as good as the others.
            auto next = [&state] {
                std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
                z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
                z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
                return z ^ (z >> 31);
            };
            auto uniform = [&] { return (double(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); };
            std::vector<std::array<double, 3>> at(particles / groups);
            for (auto& p : at)
                p = {box * (uniform() - 0.5), box * (uniform() - 0.5), boxZ * (uniform() - 0.5)};
            const double step = std::sqrt(2 * D * dt);
            auto wrap = [](double& v, double L) {
                if (v > L / 2)
                    v -= L;
                else if (v < -L / 2)
                    v += L;
            };
            for (std::int64_t i = 0; i < n; ++i) {
                double I = 0;
                std::uint64_t bits = 0;
                int left = 0;
                for (auto& p : at) {
                    if (left < 3)
                        bits = next(), left = 64;
                    for (int a = 0; a < 3; ++a, bits >>= 1, --left)
                        p[std::size_t(a)] += (bits & 1) ? step : -step;
                    wrap(p[0], box), wrap(p[1], box), wrap(p[2], boxZ);
                    const double e2 = 4 * (p[0] * p[0] + p[1] * p[1]) / (w * w) + 4 * p[2] * p[2] / (wz * wz);
                    if (e2 < 40)
                        I += std::exp(-e2);
                }
                part[g][std::size_t(i)] = I;
            }
        }
    });
    std::vector<float> trace(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < trace.size(); ++i) {
        double I = 0;
        for (const auto& g : part)
            I += g[i];
        trace[i] = float(I);
    }
    kv::CorrelationUI c;
    c.setUpRun(1, 1, nullptr, 0, nullptr, 0.01, 100, false);
    c.computeScanningFCS(trace.data(), n, 1, n, n, true);
    FcsUnit& u = *c.ownPoints[0]->units[0];
    FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.fitTauMin = 0.01;
    s.fitTauMax = 10;
    s.isWeighted = false;
    s.Rxy = w;
    s.Rz = wz;
    u.applyFitSettings(s);
    ASSERT_EQ(u.refit(), 0);
    // Ten seconds of trace hold 20,000 diffusion times: the fit is good to 2 %.
    EXPECT_NEAR(u.fitTauD[0], 0.5, 0.01) << u.fitTauD[0];
    EXPECT_NEAR(kv::corr::diffusionFromTauD(s, u.fitTauD[0]), D, 0.2);
}

TEST(CorrelationWindowModel, ScanningModeCorrelatesTheCountsOfEachLine)
{
    struct Source : kv::CorrelationUI {
        std::int64_t total = 10000;
        std::int64_t sourcePointCount() const override { return total; }
    };
    // Sample number n (from 1) holds n mod 1000.
    std::vector<std::int32_t> x(10005);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::int32_t((i + 1) % 1000);
    struct Case {
        std::int64_t total;
        double secondMs;
        std::vector<std::int64_t> cuts;
        std::int32_t line0, line2;
    } cases[] = {
        // 1000 samples a line, 10 ms lines; the first starts at sample 50 (0.5 ms);
        // the counting window is positions 499 .. 501: numbers 549 .. 551.
        {10000, 0, {}, 549 + 550 + 551, 549 + 550 + 551},
        {10000, 0, {3333, 3334, 7000}, 1650, 1650},
        // A second window 0.2 ms (20 samples) later adds 569 .. 571.
        {10000, 0.2, {}, 1650 + 569 + 570 + 571, 1650 + 1710},
        // Lines of 1000.5 samples: line 2 starts at sample 2051 and counts 2550 .. 2552.
        {10005, 0, {}, 1650, 550 + 551 + 552},
    };
    for (const Case& c : cases) {
        Source s;
        s.total = c.total;
        s.scanning = {true, 10, 0.5, c.secondMs, 3};
        s.setUpRun(1, 1, nullptr, 0, nullptr, 0.01, 50, false);
        ASSERT_DOUBLE_EQ(s.firstUnit()->tau.front(), 10.0 * double(c.total) / 10000) << "the line period is the lag unit";
        std::int64_t at = 0;
        std::vector<std::int64_t> ends = c.cuts;
        ends.push_back(c.total);
        for (std::int64_t e : ends) {
            s.computeScanningFCS(x.data() + at, e - at, 1, 0, 0, true);
            at = e;
        }
        EXPECT_EQ(s.receivedSampleCount(), c.total);
        ASSERT_EQ(s.scanLines, 9) << "the tenth line would end past the record";
        EXPECT_EQ(s.lineCount<std::int32_t>(0, 0, 0), c.line0);
        EXPECT_EQ(s.lineCount<std::int32_t>(2, 0, 0), c.line2);
        EXPECT_EQ(s.firstUnit()->processedCount(), 9);
        double sum = 0;
        for (int l = 0; l < 9; ++l)
            sum += s.lineCount<std::int32_t>(l, 0, 0);
        EXPECT_EQ(s.meanIntensity(0, 0), sum);
    }
    // A new window: off, 1000 lines, 0.5 ms to the first, 3 samples counted, no second window.
    Source off;
    EXPECT_FALSE(off.scanning.on);
    EXPECT_EQ(off.scanning.lineN, 1000);
    EXPECT_EQ(off.scanning.lineOffset, 0.5);
    EXPECT_EQ(off.scanning.frameNForCount, 3);
    EXPECT_EQ(off.scanning.secondWindowOfsMs, 0);
    // Off, the samples are correlated as they come.
    off.setUpRun(1, 1, nullptr, 0, nullptr, 0.01, 0.05, false);
    off.computeScanningFCS(x.data(), 10000, 1, 0, 0, true);
    EXPECT_EQ(off.firstUnit()->processedCount(), 10000);
    EXPECT_EQ(off.meanIntensity(0, 0), -1);
}
