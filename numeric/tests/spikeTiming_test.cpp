// Spike-timing units and sums: lag collection, correlogram geometry, the peak
// region and synchrony index, the per-bin tests, the jitter-based synchrony
// index, the texts, and the pooling of child units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "numeric/spikeTiming.h"
#include "platform/cancel.h"
#include "platform/memoryInfo.h"
#include "platform/status.h"

namespace {

SpikeTimingParams linear(double range, double bin, int statType = 0)
{
    SpikeTimingParams p;
    p.rangeStart = -range;
    p.rangeEnd = range;
    p.binWidth = bin;
    p.statType = statType;
    return p;
}

// A unit read from an old file: lags only, no duration.
SpikeTimingUnit lagsOnly(std::vector<float> lags)
{
    SpikeTimingUnit u;
    u.lags = std::move(lags);
    u.dirty = true;
    return u;
}

SpikeTimingUnit cross(std::vector<double> a, std::vector<double> b, double duration)
{
    SpikeTimingUnit u;
    u.train1 = std::move(a);
    u.train2 = std::move(b);
    u.duration = duration;
    u.name1 = "a";
    u.name2 = "b";
    u.dirty = true;
    return u;
}

// n spike times drawn uniformly over [0, duration), in the order drawn.
std::vector<double> uniformTimes(std::mt19937& gen, std::size_t n, double duration)
{
    std::uniform_real_distribution<double> t(0, duration);
    std::vector<double> v(n);
    for (double& x : v)
        x = t(gen);
    return v;
}

std::vector<double> histogramAfterPeak(std::vector<double> h)
{
    SpikeTimingUnit::CorrelogramT c;
    c.histogram = std::move(h);
    c.findPeak();
    return {double(c.peakLow), double(c.peakHigh), c.syncIndex.si, c.syncIndex.baseline, c.syncIndex.total};
}

struct Fixture {
    std::vector<double> train1, train2, histogram, ztest;
    int peakLow = 0, peakHigh = 0;
    double si = 0, cv5 = 0, cv1 = 0, poisson = 0, jbsi = 0, z = 0, window = 0;
};

Fixture readFixture()
{
    Fixture f;
    std::ifstream in(KD_TEST_DATA_DIR "/spike_timing.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        std::vector<double> v;
        for (double x; s >> x;)
            v.push_back(x);
        if (key == "train1") f.train1 = v;
        else if (key == "train2") f.train2 = v;
        else if (key == "histogram") f.histogram = v;
        else if (key == "ztest") f.ztest = v;
        else if (key == "peak") { f.peakLow = int(v[0]); f.peakHigh = int(v[1]); }
        else if (key == "si") { f.si = v[0]; f.cv5 = v[1]; f.cv1 = v[2]; }
        else if (key == "poisson") f.poisson = v[0];
        else if (key == "jbsi") { f.jbsi = v[0]; f.z = v[1]; f.window = v[2]; }
    }
    return f;
}

} // namespace

TEST(SpikeTimingUnit, CorrelogramGeometryAndBinsOfLags)
{
    // Linear +-50 ms at 1 ms: 100 bins, lag zero in bin 50; truncation toward
    // zero puts a lag less than a bin below the range into bin 0.
    SpikeTimingUnit u = lagsOnly({0.0004f, -0.0504f, 0.05f, -0.0499f});
    u.calc(linear(0.05, 0.001));
    const auto& c = u.correlogram;
    ASSERT_EQ(c.histogram.size(), 100u);
    EXPECT_EQ(c.zeroIndex, 50);
    EXPECT_EQ(c.histogram[50], 1);
    EXPECT_EQ(c.histogram[0], 2);
    double total = 0;
    for (double h : c.histogram)
        total += h;
    EXPECT_EQ(total, 3);  // +0.05 s lies past the last bin

    // Decade bins: bin 1 ms over -1..+1 s gives logLow -3, logHigh 0, 8 bins.
    SpikeTimingUnit g = lagsOnly({-0.05f, 0.05f, 0.0f, 0.0005f});
    SpikeTimingParams p = linear(1, 0.001);
    p.logScale = 1;
    g.calc(p);
    const auto& d = g.correlogram;
    EXPECT_EQ(d.logLow, -3);
    EXPECT_EQ(d.logHigh, 0);
    ASSERT_EQ(d.histogram.size(), 8u);
    EXPECT_EQ(d.zeroIndex, 4);
    EXPECT_EQ(d.histogram, (std::vector<double>{0, 1, 0, 0, 2, 0, 1, 0}));
    EXPECT_EQ(d.peakLow, -1);
    EXPECT_TRUE(d.pValues.empty());
}

TEST(SpikeTimingUnit, LagsWithinOneSecondAndBurstFilter)
{
    SpikeTimingUnit a;
    a.train1 = {0.1, 0.2, 1.5};
    a.isAuto = true;
    a.duration = 2;
    a.dirty = true;
    a.calc(linear(0.05, 0.001));
    ASSERT_EQ(a.lags.size(), 1u);
    EXPECT_FLOAT_EQ(a.lags[0], 0.1f);

    std::vector<double> t = {1.030, 1.000, 1.012, 1.005};
    EXPECT_EQ(filterBursts(t, 0.01), (std::vector<double>{1.000, 1.030}));
    EXPECT_EQ(t, (std::vector<double>{1.000, 1.005, 1.012, 1.030}));  // the train itself is sorted
}

TEST(SpikeTimingUnit, WindowedLagCollectionGivesEveryPairWithinOneSecond)
{
    // Unsorted trains with spikes exactly one second apart: the window must
    // find what the all-pairs comparison finds.
    std::mt19937 gen(3);
    std::vector<double> A = uniformTimes(gen, 400, 30);
    std::vector<double> B = uniformTimes(gen, 300, 30);
    A.push_back(5.0);
    B.push_back(6.0);
    B.push_back(4.0);
    SpikeTimingUnit u = cross(A, B, 30);
    u.calc(linear(1, 0.01));
    std::vector<float> expected;
    for (double a : A)
        for (double b : B)
            if (std::fabs(float(b - a)) <= 1.0f)
                expected.push_back(float(b - a));
    std::vector<float> got = u.lags;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // A cancel request between rows stops the collection early.
    SpikeTimingUnit::lagRowsBetweenChecks = 1;
    kv::setCancelRequested(true);
    SpikeTimingUnit v = cross(A, B, 30);
    v.calc(linear(1, 0.01));
    kv::setCancelRequested(false);
    SpikeTimingUnit::lagRowsBetweenChecks = 4096;
    EXPECT_LT(v.lags.size(), expected.size());
}

TEST(SpikeTimingUnit, LagsGatheredInSeveralJobsAreThoseOfOneInTheSameOrder)
{
    // Shares of the rows with windows of their own must give the one job's
    // lags and linear histogram exactly, whatever lags the unit held before:
    // on random trains, on trains with repeated spikes exactly one second
    // apart, and on a train with a value that is not a number (left to the one
    // job); also when a cancel request stops the collection after the first row.
    std::mt19937 gen(7);
    std::vector<double> randomA = uniformTimes(gen, 1200, 20), randomB = uniformTimes(gen, 900, 20);
    std::sort(randomA.begin(), randomA.end());
    std::sort(randomB.begin(), randomB.end());
    std::vector<double> gridA, gridB;
    for (int i = 0; i < 1200; ++i) {
        gridA.push_back(0.125 * (i / 2));
        gridB.push_back(0.125 * (i / 2) + 1.0);
    }
    std::vector<double> withNaN = randomB;
    withNaN[300] = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> a, b;
    } cases[] = {{"random", randomA, randomB}, {"grid", gridA, gridB}, {"not a number", randomA, withNaN}};
    // One unit for all: each collection starts from the lags of the one before
    // (longer ones, shorter ones), the one job's coming second.
    SpikeTimingUnit u = cross({}, {}, 80);
    for (const Case& c : cases) {
        for (const bool cancel : {false, true}) {
            SpikeTimingUnit::lagRowsBetweenChecks = cancel ? 1 : 4096;
            kv::setCancelRequested(cancel);
            std::map<int, std::pair<std::vector<float>, std::vector<double>>> got;
            for (const int jobs : {2, 1, 7, 0}) {
                setSpikeTimingJobCount(jobs);
                u.train1 = c.a;
                u.train2 = c.b;
                u.dirty = true;
                u.calc(linear(0.05, 0.001));
                got[jobs] = {u.lags, u.correlogram.histogram};
            }
            EXPECT_GT(got[1].first.size(), 0u) << c.name;
            for (const int jobs : {2, 7, 0}) {
                EXPECT_EQ(got[jobs].first, got[1].first) << c.name << " cancel " << cancel << " jobs " << jobs;
                EXPECT_EQ(got[jobs].second, got[1].second) << c.name << " cancel " << cancel << " jobs " << jobs;
            }
        }
    }
    kv::setCancelRequested(false);
    SpikeTimingUnit::lagRowsBetweenChecks = 4096;
    setSpikeTimingJobCount(0);
}

TEST(SpikeTimingUnit, PeakRegionAndSynchronyIndex)
{
    struct Case {
        std::vector<double> h;
        int lo, hi;
        double si;
    } cases[] = {
        {{0, 0, 5, 9, 1, 0}, 1, 3, 13.0 / 15},   // 0.867
        {{0, 5, 9, 1}, 0, 2, 11.0 / 15},         // 0.733
        {{9, 1, 1, 1}, -1, -1, (9 - 1.0) / 12},  // only falls: bin 0 alone
    };
    for (const Case& c : cases) {
        const std::vector<double> r = histogramAfterPeak(c.h);
        EXPECT_EQ(r[0], c.lo);
        EXPECT_EQ(r[1], c.hi);
        EXPECT_NEAR(r[2], c.si, 1e-12);
    }
    EXPECT_NEAR(histogramAfterPeak({0, 0, 5, 9, 1, 0})[2], 0.867, 5e-4);
    EXPECT_NEAR(histogramAfterPeak({0, 5, 9, 1})[2], 0.733, 5e-4);
}

TEST(SpikeTimingUnit, PlantedSynchronyMatchesTheReference)
{
    const Fixture f = readFixture();
    ASSERT_FALSE(f.train1.empty());
    SpikeTimingUnit u = cross(f.train1, f.train2, 20);
    u.calc(linear(0.05, 0.005, 1));
    const auto& c = u.correlogram;
    EXPECT_EQ(c.histogram, f.histogram);
    EXPECT_EQ(c.zeroIndex, 10);
    EXPECT_EQ(c.peakLow, f.peakLow);
    EXPECT_EQ(c.peakHigh, f.peakHigh);
    EXPECT_NEAR(c.syncIndex.si, f.si, 1e-12);
    EXPECT_NEAR(c.syncIndex.threshold(0.05), f.cv5, 1e-10);
    EXPECT_NEAR(c.syncIndex.threshold(0.01), f.cv1, 1e-10);
    ASSERT_EQ(c.pValues.size(), f.ztest.size());
    for (std::size_t k = 0; k < f.ztest.size(); ++k)
        EXPECT_NEAR(c.pValues[k], f.ztest[k], 1e-6 + 1e-5 * f.ztest[k]) << k;
    EXPECT_NEAR(c.bins1.poissonP, f.poisson, 1e-6);
    double z = 0, j = 0, w = 0;
    ASSERT_EQ(u.jitterSynchrony(z, j, w), 0);
    EXPECT_NEAR(j, f.jbsi, 1e-9);
    EXPECT_NEAR(z, f.z, 1e-7);
    EXPECT_EQ(w, f.window);

    // The SI column colours the index red: it lies above the 1 % threshold.
    const kv::AttributedString t = u.columnText(103, linear(0.05, 0.005, 1), 0.5);
    ASSERT_FALSE(t.runs().empty());
    EXPECT_EQ(t.runs()[0].text, "0.062 ");
    EXPECT_EQ(t.runs()[0].attributes.color, spikeTimingPalette().red);
}

TEST(SpikeTimingUnit, SurrogatesSplitOverTheJobsAndANeverExceededBinHasItsFloor)
{
    // Identical trains: no resampling reaches the observed product at lag zero.
    std::vector<double> t;
    for (int i = 0; i < 60; ++i)
        t.push_back(0.0123 + i * 0.157);
    SpikeTimingUnit u = cross(t, t, 10);
    setSpikeTimingJobCount(3);
    u.calc(linear(0.05, 0.005, 2));
    const auto& c = u.correlogram;
    ASSERT_EQ(c.pValues.size(), 20u);
    ASSERT_LE(c.peakLow, c.zeroIndex);
    ASSERT_GE(c.peakHigh, c.zeroIndex);
    EXPECT_FLOAT_EQ(c.pValues[std::size_t(c.zeroIndex)], float(1.0 / 1999));  // 1998 surrogates
    for (std::size_t k = 0; k < c.pValues.size(); ++k)
        if (int(k) < c.peakLow || int(k) > c.peakHigh)
            EXPECT_EQ(c.pValues[k], -1.0f);

    // Several jobs draw from generators of their own: the run is the same
    // whatever order the jobs run in, for the same shared state.
    spikeTimingGenerator() = Xorshift128{};
    SpikeTimingUnit v = cross(t, std::vector<double>(t.begin() + 5, t.end()), 10);
    v.calc(linear(0.05, 0.005, 3));
    const std::vector<float> first = v.correlogram.pValues;
    spikeTimingGenerator() = Xorshift128{};
    v.dirty = true;
    v.calc(linear(0.05, 0.005, 3));
    EXPECT_EQ(v.correlogram.pValues, first);
    setSpikeTimingJobCount(0);

    // One job draws the shared sequence itself.
    Xorshift128 g;
    EXPECT_EQ(g.next(), 252977563114u);
    EXPECT_EQ(g.next(), 646616338854u);
    EXPECT_EQ(g.next(), 476657867818u);
}

TEST(SpikeTimingUnit, SurrogatesOnSeveralJobsCountWhatTheirStreamsDrawnInTurnCount)
{
    // 80 and 80 spikes over 10 s, a quarter of the second train 2 ms after
    // the first. The counts of surrogates above the observed product at the
    // five lags of the peak, per test and job count, as each stream drawing
    // its surrogates one after another gives them.
    std::vector<double> a, b;
    std::uint32_t seed = 5;
    auto uniform = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    for (int i = 0; i < 80; ++i)
        a.push_back(uniform() * 10);
    std::sort(a.begin(), a.end());
    for (int i = 0; i < 60; ++i)
        b.push_back(uniform() * 10);
    for (int i = 0; i < 80; i += 4)
        b.push_back(a[std::size_t(i)] + 0.002);
    std::sort(b.begin(), b.end());
    struct Case {
        int mode, jobs;
        std::vector<int> above;
    };
    const Case cases[] = {
        {2, 2, {1630, 0, 3, 92, 11}},  {2, 3, {1652, 0, 3, 94, 10}},  {2, 5, {1649, 0, 2, 94, 11}},
        {3, 2, {1633, 0, 16, 107, 21}}, {3, 3, {1655, 0, 0, 88, 5}},   {3, 5, {1648, 0, 0, 115, 5}},
        {4, 2, {1571, 0, 0, 67, 43}},  {4, 3, {1548, 0, 0, 52, 39}},  {4, 5, {1428, 0, 0, 48, 44}},
    };
    for (const Case& c : cases) {
        setSpikeTimingJobCount(c.jobs);
        spikeTimingGenerator() = Xorshift128{};
        SpikeTimingUnit u = cross(a, b, 10);
        u.calc(linear(0.05, 0.005, c.mode));
        const auto& r = u.correlogram;
        ASSERT_EQ(r.peakLow, 9);
        ASSERT_EQ(r.peakHigh, 13);
        const int T = 2000 - 2000 % c.jobs;
        std::vector<int> above;
        for (int k = r.peakLow; k <= r.peakHigh; ++k)
            above.push_back(int(std::lround(double(r.pValues[std::size_t(k)]) * (T + 1) - 1)));
        EXPECT_EQ(above, c.above) << "test " << c.mode << " jobs " << c.jobs;
    }
    setSpikeTimingJobCount(0);
}

TEST(SpikeTimingUnit, SurrogatesOfACrowdedBinCountItWhole)
{
    // 40,000 spikes of the first train in one bin, more than 16 bits hold,
    // far from the second train; the rest like the pair of the test above. The
    // counts of surrogates above the observed product at the peak's lags.
    std::vector<double> a(40000, 0.5001), b;
    std::uint32_t seed = 5;
    auto uniform = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    for (int i = 0; i < 80; ++i)
        a.push_back(3 + uniform() * 7);
    std::sort(a.begin(), a.end());
    for (int i = 0; i < 60; ++i)
        b.push_back(3 + uniform() * 7);
    for (int i = 40000; i < 40080; i += 4)
        b.push_back(a[std::size_t(i)] + 0.002);
    std::sort(b.begin(), b.end());
    setSpikeTimingJobCount(3);
    spikeTimingGenerator() = Xorshift128{};
    SpikeTimingUnit u = cross(a, b, 10);
    u.calc(linear(0.05, 0.005, 3));
    const auto& r = u.correlogram;
    EXPECT_EQ(r.bins1.maxCount, 40000);
    std::vector<int> above;
    for (int k = r.peakLow; k >= 0 && k <= r.peakHigh; ++k)
        above.push_back(int(std::lround(double(r.pValues[std::size_t(k)]) * 1999 - 1)));
    EXPECT_EQ(above, std::vector<int>({1860, 96}));
    setSpikeTimingJobCount(0);
}

TEST(SpikeTimingUnit, AnAdvancedGeneratorIsWhereThatManyDrawsLeaveIt)
{
    const Xorshift128 start{0x1234567, 99, 0xdeadbeef12345, 777};
    for (std::uint64_t n : {0u, 1u, 252u, 253u, 254u, 10000u, 123457u}) {
        Xorshift128 stepped = start;
        for (std::uint64_t k = 0; k < n; ++k)
            stepped.next();
        const Xorshift128 jumped = advancedGenerator(start, n);
        EXPECT_EQ(std::vector<std::uint64_t>({jumped.x, jumped.y, jumped.z, jumped.w}),
                  std::vector<std::uint64_t>({stepped.x, stepped.y, stepped.z, stepped.w}))
            << n << " draws";
    }
}

TEST(SpikeTimingUnit, CalculatesOnceUntilSomethingChanges)
{
    SpikeTimingUnit u = cross({1.0, 2.0, 3.0}, {1.002, 2.002, 3.1}, 5);
    u.calc(linear(0.05, 0.005));
    EXPECT_FALSE(u.dirty);
    u.correlogram.histogram[0] = 99;  // left alone while nothing changes
    u.calc(linear(0.05, 0.005));
    EXPECT_EQ(u.correlogram.histogram[0], 99);
    u.calc(linear(0.05, 0.005, 1));  // only the statistic changes: everything again
    EXPECT_EQ(u.correlogram.histogram[0], 0);
    EXPECT_EQ(u.correlogram.statType, 1);
    // A bin width of zero stops early and leaves the unit to retry.
    u.calc(linear(0.05, 0));
    EXPECT_TRUE(u.correlogram.histogram.empty());
}

TEST(SpikeTimingUnit, SizesFromFilesAreBoundedAndFlatSeriesCorrelateToZero)
{
    // A duration from a file that would make 10^8 bins gives no binned train.
    SpikeTimingUnit u = cross({1.0, 2.0}, {1.5}, 1e5);
    u.calc(linear(0.05, 0.001));
    EXPECT_TRUE(u.correlogram.bins1.empty());
    EXPECT_EQ(u.correlogram.histogram.size(), 100u);
    // Nor does one that would not fit into the memory there is.
    const kv::FixedMemoryInfo little(std::uint64_t(1) << 20);
    kv::MemoryInfo::setCurrent(&little);
    SpikeTimingUnit m = cross({1.0, 2.0}, {1.5}, 1000);
    m.calc(linear(0.05, 0.001));
    kv::MemoryInfo::setCurrent(nullptr);
    EXPECT_TRUE(m.correlogram.bins1.empty());
    EXPECT_EQ(m.correlogram.histogram.size(), 100u);
    // A range that would make 10^18 histogram bins gives no histogram.
    u.calc(linear(1e9, 1e-9));
    EXPECT_TRUE(u.correlogram.histogram.empty());

    // Rate series with a flat first trace: every bin is 0, not a division by zero.
    SpikeTimingUnit r;
    r.binnedMode = true;
    r.baseBin = 0.01;
    r.rate1.assign(200, 3.0f);
    r.rate2.resize(200);
    for (int i = 0; i < 200; ++i)
        r.rate2[std::size_t(i)] = float(i % 7);
    r.mean1 = 3;
    r.sd1 = 0;
    r.mean2 = 3;
    r.sd2 = 2;
    r.duration = 2;
    r.dirty = true;
    r.calc(linear(0.1, 0.01));
    ASSERT_EQ(r.correlogram.histogram.size(), 20u);
    for (double h : r.correlogram.histogram)
        EXPECT_EQ(h, 0);
}

TEST(SpikeTimingUnit, OutsizedBinsAndBaseBinsStayWithinTheIntegers)
{
    auto binned = [](double baseBin) {
        SpikeTimingUnit r;
        r.binnedMode = true;
        r.baseBin = baseBin;
        for (int i = 0; i < 200; ++i) {
            r.rate1.push_back(float(i % 5));
            r.rate2.push_back(float(i % 7));
        }
        r.mean1 = 2;
        r.sd1 = 1.4;
        r.mean2 = 3;
        r.sd2 = 2;
        r.duration = 2;
        r.dirty = true;
        return r;
    };
    // A base bin far below the bin: a bin holds more base bins than the series,
    // so there is nothing to correlate (not a count that overflows).
    SpikeTimingUnit tiny = binned(1e-300);
    tiny.calc(linear(0.1, 0.01));
    ASSERT_EQ(tiny.correlogram.histogram.size(), 20u);
    for (double h : tiny.correlogram.histogram)
        EXPECT_EQ(h, 0);

    // Bins beyond the int range: the left and right counts stop at its end and
    // their total is not an overflowed sum; a bin that is not a number counts nothing.
    SpikeTimingUnit big = binned(0.01);
    const SpikeTimingParams p = linear(0.1, 0.01);
    big.calc(p);
    ASSERT_EQ(big.correlogram.zeroIndex, 10);
    for (std::size_t k = 0; k < 20; ++k)
        big.correlogram.histogram[k] = k < 10 ? 1e300 : 3e9;
    big.correlogram.histogram[15] = std::nan("");
    const std::string t = big.columnText(104, p, 0.1).string();
    EXPECT_EQ(t.rfind("50.0% (3e+09-1e+300)(2147483647/2147483647)(0/0)", 0), 0u) << t;
}

TEST(SpikeTimingUnit, JitterSynchronyNeedsSixSpikes)
{
    SpikeTimingUnit u = cross({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7}, 10);
    double z = 0, j = 0, w = 0;
    EXPECT_EQ(u.jitterSynchrony(z, j, w), kStatusMessageStored);
    EXPECT_EQ(z, -10);
    EXPECT_EQ(j, -10);
    EXPECT_EQ(lastErrorMessage(), "JBSI: Number of spikes too small (< 6).");
    EXPECT_EQ(u.columnText(200, linear(0.05, 0.005), 0.5).string(), "-");
}

TEST(SpikeTimingUnit, Texts)
{
    SpikeTimingUnit u = cross({1.0, 2.0, 3.0, 4.0}, {1.002, 2.002, 3.003, 4.3}, 5);
    u.pairName = "[2]1-3";
    u.expName = "exp1";
    EXPECT_EQ(u.label(), "exp1[a-b]");
    u.calc(linear(0.05, 0.005, 1));
    // Lags 2, 2 and 3 ms, all in the significant bin: mean 2.3, sd 0.5 ms.
    EXPECT_EQ(u.text(0), "[2]1-3\t\tm 2.3, s 0.5\t(m 2.3, s 0.5)" + u.siText()) << u.text(0);
    EXPECT_EQ(u.text(2), u.siSummary());
    const std::string tau = u.text(3);
    EXPECT_EQ(tau.rfind("[2]1-3\texp1[a-b]\tz-test\tbin: 5.0msec, range: [-50-50]\t", 0), 0u) << tau;
    EXPECT_NE(tau.find("\n[0.0 - 5.0]\t3\t"), std::string::npos) << tau;

    SpikeTimingUnit none;
    none.name1 = "a";
    none.name2 = "b";
    EXPECT_EQ(none.text(0), "\t-");  // no SI part without bins

    SpikeTimingUnit a;
    a.isAuto = true;
    a.pairName = "1";
    a.train1 = {0.1, 0.1001, 0.5};
    a.duration = 1;
    a.dirty = true;
    a.calc(linear(0.05, 0.005));
    EXPECT_EQ(a.text(0), "1\t");
    EXPECT_EQ(a.columnText(103, linear(0.05, 0.005), 0.5).string(), "Bernoulli:no, Poisson:no(p=0.00)");
}

TEST(SpikeTimingSum, PoolsChildrenAndCalculatesOnce)
{
    SpikeTimingSum plain;
    plain.assign(cross({1.0, 2.0}, {1.001, 2.004}, 3));
    SpikeTimingUnit same = cross({1.0, 2.0}, {1.001, 2.004}, 3);
    plain.calc(linear(0.05, 0.005));
    same.calc(linear(0.05, 0.005));
    EXPECT_EQ(plain.correlogram.histogram, same.correlogram.histogram);
    EXPECT_EQ(plain.label(), same.label());
    EXPECT_EQ(plain.lagCount(), same.lagCount());

    SpikeTimingSum s;
    s.children.append(cross({1.0, 2.0}, {1.001, 2.004}, 3));   // 40 bins at 2.5 ms
    s.children.append(cross({0.5}, {0.52}, 4));
    s.children[0].expName = "A";
    s.children[1].expName = "B";
    s.children.append(cross({0.5}, {0.49}, 2));
    s.children[2].expName = "C";
    EXPECT_EQ(s.label(), "A[a-b], B[a-b], C[a-b]");
    EXPECT_TRUE(s.dirty);
    s.calc(linear(0.05, 0.0025));
    ASSERT_EQ(s.correlogram.histogram.size(), 40u);
    EXPECT_DOUBLE_EQ(s.duration, 9);
    EXPECT_EQ(s.correlogram.bins1.size(), std::size_t(3 / 0.0025) + std::size_t(4 / 0.0025) + std::size_t(2 / 0.0025));
    EXPECT_TRUE(s.train1.empty());
    EXPECT_EQ(s.lagCount(), 5);  // -0.999 s is collected, outside the range
    double total = 0;
    for (double h : s.correlogram.histogram)
        total += h;
    EXPECT_EQ(total, 4);
    EXPECT_FALSE(s.needsCalc(linear(0.05, 0.0025)));
    s.children.replace(1, std::make_unique<SpikeTimingUnit>(s.children[1]));  // same data, new address
    EXPECT_TRUE(s.needsCalc(linear(0.05, 0.0025)));
    // A child put in its place without a change notice is told by its address alone.
    s.calc(linear(0.05, 0.0025));
    ASSERT_FALSE(s.needsCalc(linear(0.05, 0.0025)));
    s.children.node(2).unit = std::make_unique<SpikeTimingUnit>(s.children[2]);
    EXPECT_TRUE(s.needsCalc(linear(0.05, 0.0025)));

    // A copy starts from its source's snapshot; editing it leaves the source alone.
    SpikeTimingSum copy(s);
    s.calc(linear(0.05, 0.0025));
    EXPECT_TRUE(copy.needsCalc(linear(0.05, 0.0025)));
    copy.calc(linear(0.05, 0.0025));
    copy.children.node(0).mark = 1;
    copy.tidy();
    EXPECT_TRUE(copy.dirty);
    EXPECT_EQ(copy.children.size(), 2u);
    EXPECT_EQ(s.children.size(), 3u);
    EXPECT_FALSE(s.dirty);
}

TEST(SpikeTimingSum, TidyLeavesAPlainPairOfTheLastChild)
{
    SpikeTimingSum s;
    for (const char* n : {"A", "B", "C"}) {
        SpikeTimingUnit u = cross({1.0}, {1.001}, 2);
        u.expName = n;
        s.children.append(u);
    }
    s.children.node(0).mark = 1;
    s.children.node(2).mark = 1;
    s.tidy();
    EXPECT_TRUE(s.children.empty());
    EXPECT_EQ(s.expName, "B");
    EXPECT_EQ(s.train1, (std::vector<double>{1.0}));
    EXPECT_TRUE(s.calculatedChildren.empty());
}

TEST(SpikeTimingSum, PooledHistogramAddsBinByBin)
{
    // One lag per bin in the first child; in the second, one in each of the
    // bins [from, to): the first 30, or the last 30 up to the highest bin.
    for (auto [from, to] : {std::pair{0, 30}, std::pair{10, 40}}) {
        SpikeTimingSum s;
        SpikeTimingUnit first = lagsOnly({});
        SpikeTimingUnit second = lagsOnly({});
        for (int k = 0; k < 40; ++k)
            first.lags.push_back(float(-0.05 + 0.0025 * (k + 0.5)));
        for (int k = from; k < to; ++k)
            second.lags.push_back(float(-0.05 + 0.0025 * (k + 0.5)));
        s.children.append(first);
        s.children.append(second);
        SpikeTimingParams p = linear(0.05, 0.0025);
        s.calc(p);
        ASSERT_EQ(s.correlogram.histogram.size(), 40u);
        for (int k = 0; k < 40; ++k)
            EXPECT_EQ(s.correlogram.histogram[std::size_t(k)], k >= from && k < to ? 2 : 1) << from << ": bin " << k;
    }
}
