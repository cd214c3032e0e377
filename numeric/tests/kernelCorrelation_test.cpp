// Kernel correlation of a trace (parsing, resampling, the ring of window sums)
// and Burg's all-poles coefficients.
#include "numeric/kernelCorrelation.h"
#include "numeric/burg.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Correlates a whole trace as the plot does: computable rows get coefficients,
// the others stay 0.
std::vector<float> correlate(const std::vector<KernelSample>& k, double dt, const std::vector<float>& x,
                             KernelRange* range = nullptr, int jobs = 1)
{
    // The first sample time is negated to give the span before 0, so a kernel starting at -10 ms
    // yields pre = 10. The kernel must not be empty: front() and back() need an element.
    const double pre = -k.front().timeMs, post = k.back().timeMs;
    const KernelWindow w = resampleKernel(k, pre, post, dt);
    const std::int64_t n = std::int64_t(x.size());
    std::vector<float> out(x.size(), 0.f);
    const std::int64_t a = w.firstPosition(), b = w.lastPosition(n) + 1;
    // The + 1 makes per * jobs exceed b - a, so the remainder of the division is not lost. With 55
    // rows and 7 jobs, per is 8: six jobs take 8 rows and std::min cuts the last to 7.
    const std::int64_t per = (b - a) / jobs + 1;
    KernelRange all;
    for (int j = 0; j < jobs; ++j) {
        KernelRange r;
        const std::int64_t s = a + j * per;
        kernelCorrelationRun(w, s, std::min(b, s + per), [&](std::int64_t f) { return x[std::size_t(f)]; },
                             out.data(), 1, r);
        // Each job fills a range of its own, and only the merged one describes the whole trace.
        all.merge(r);
    }
    if (range)
        *range = all;
    return out;
}

const std::vector<KernelSample> kTriangle = {{-10, 0}, {0, 1}, {10, 0}};

TEST(KernelCorrelation, TriangleKernelOnThreeFrameWindows)
{
    // The steps at -10, 0 and 10 ms read 0, 1, 0. Less their mean of 1/3 they become -1/3, 2/3,
    // -1/3, which is why d[1] is 2/3.
    const KernelWindow w = resampleKernel(kTriangle, 10, 10, 10);
    EXPECT_EQ(w.lo, -1);
    EXPECT_EQ(w.hi, 1);
    ASSERT_EQ(w.size(), 3);
    EXPECT_NEAR(w.d[1], 2.0 / 3, 1e-12);

    struct Case {
        std::vector<float> x;
        float r;
    } cases[] = {{{0, 5, 0}, 1.f}, {{1, 2, 3}, 0.f}, {{-1, 5, -1}, 1.f}, {{5, 0, 5}, -1.f}};
    // Only the middle row has a neighbour on both sides; the outer two keep the fill value 0. For
    // {1, 2, 3} the products -1/3, 4/3 and -1 cancel, hence r = 0.
    for (const Case& c : cases) {
        const std::vector<float> r = correlate(kTriangle, 10, c.x);
        EXPECT_NEAR(r[1], c.r, 1e-6) << c.x[0] << " " << c.x[1] << " " << c.x[2];
        EXPECT_EQ(r[0], 0.f);
        EXPECT_EQ(r[2], 0.f);
    }
    // A flat window divides 0 by 0; an N = 1 window has no spread either.
    EXPECT_TRUE(std::isnan(correlate(kTriangle, 10, {2, 2, 2})[1]));
    // With 1 ms on either side and steps of 10 ms, only the sample at 0 remains, and less its own
    // mean it is 0.
    const KernelWindow one = resampleKernel(kTriangle, 1, 1, 10);
    ASSERT_EQ(one.size(), 1);
    std::vector<float> out(3, 0.f);
    KernelRange r;
    kernelCorrelationRun(one, 0, 3, [](std::int64_t f) { return float(f); }, out.data(), 1, r);
    EXPECT_TRUE(std::isnan(out[1]));
}

TEST(KernelCorrelation, MatchesDirectDefinitionAcrossJobs)
{
    std::ifstream in(KD_TEST_DATA_DIR "/kernel_reference.txt");
    ASSERT_TRUE(in);
    std::string kernelLine, traceLine;
    std::getline(in, kernelLine);
    std::getline(in, traceLine);
    const std::vector<KernelSample> k = parseKernelText(kernelLine);
    ASSERT_EQ(k.size(), 6u);
    std::vector<float> x;
    std::istringstream ts(traceLine);
    for (float v; ts >> v;)
        x.push_back(v);
    ASSERT_EQ(x.size(), 60u);
    for (int jobs : {1, 4, 7}) {
        KernelRange range;
        const std::vector<float> r = correlate(k, 2, x, &range, jobs);
        // Reopened for each job count, as the loop below reads to the end. The kernel and trace
        // lines are skipped to reach the pairs of frame and coefficient.
        std::ifstream ref(KD_TEST_DATA_DIR "/kernel_reference.txt");
        std::string skip;
        std::getline(ref, skip);
        std::getline(ref, skip);
        int rows = 0;
        // Starting from 0, these end as the extremes of the reference provided it has values of
        // both signs; replacement data must keep that.
        float lo = 0, hi = 0;
        for (int h; ref >> h;) {
            double want;
            ref >> want;
            EXPECT_NEAR(r[std::size_t(h)], want, 2e-5) << "frame " << h << " jobs " << jobs;
            lo = std::min(lo, float(want));
            hi = std::max(hi, float(want));
            ++rows;
        }
        // Without this count, a truncated reference would end the loop early and pass.
        EXPECT_EQ(rows, 55);
        EXPECT_EQ(r[0], 0.f);
        EXPECT_EQ(r[1], 0.f);
        EXPECT_EQ(r[57], 0.f);
        EXPECT_NEAR(range.min, lo, 2e-5);
        EXPECT_NEAR(range.max, hi, 2e-5);
    }
}

TEST(KernelCorrelation, ResamplingInterpolatesAndExtrapolates)
{
    // Samples at 0, 3 and 4 ms resampled at 2 ms from -2 to 6: before the first
    // and after the last sample the end segments continue.
    const std::vector<KernelSample> k = {{0, 0}, {3, 3}, {4, 5}};
    // The steps fall at -2, 0, 2, 4 and 6 ms. The first segment has slope 1, giving -2, 0, 2; the
    // sample at 4 is hit exactly; the last segment has slope 2, so 6 ms gives 5 + 2 * 2 = 9. The
    // mean of 2.8 is then taken off.
    const KernelWindow w = resampleKernel(k, 2, 6, 2);
    ASSERT_EQ(w.size(), 5);
    const double want[] = {-2, 0, 2, 5, 9};
    double mean = 0;
    for (double v : want)
        mean += v / 5;
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(w.d[std::size_t(i)], want[i] - mean, 1e-9) << i;
}

TEST(KernelCorrelation, KernelTextSeparatorsAndEnd)
{
    struct Case {
        const char* text;
        std::vector<KernelSample> want;
    } cases[] = {
        {"-10\t0\n0,1\r\n10 0", {{-10, 0}, {0, 1}, {10, 0}}},
        {"1 2 3", {{1, 2}}},                         // an unpaired last number is dropped
        {"1 2 3 4 x 5 6", {{1, 2}, {3, 4}}},         // scanning stops at text
        {"msec\tvalue\n1 2 3 4 5 6", {}},            // a header line yields nothing
        {"1.5e1,-2.25,,nan 3", {{15, -2.25f}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseKernelText(c.text), c.want) << c.text;
}

TEST(Burg, OrderOneAndTwo)
{
    BurgResult r;
    // For order 1 the coefficient is twice the sum of neighbour products over the sum of their
    // squares: 2 * (2 + 6) / (1 + 4 + 4 + 9) = 16 / 18.
    ASSERT_EQ(burgCoefficients({1, 2, 3}, 1, r), 0);
    ASSERT_EQ(r.d.size(), 1u);
    EXPECT_NEAR(r.d[0], 0.888889, 1e-6);
    EXPECT_NEAR(r.xms, 14.0 / 3 * (1 - r.d[0] * r.d[0]), 1e-12);
    ASSERT_EQ(burgCoefficients({1, -1, 1, -1}, 1, r), 0);
    EXPECT_DOUBLE_EQ(r.d[0], -1);
    // A sampled sine obeys x[t] = 2 cos(w) x[t-1] - x[t-2].
    std::vector<double> s(2000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::sin(0.3 * double(i));
    ASSERT_EQ(burgCoefficients(s, 2, r), 0);
    EXPECT_NEAR(r.d[0], 2 * std::cos(0.3), 1e-3);
    EXPECT_NEAR(r.d[1], -1, 1e-3);
}

TEST(Burg, ZeroTraceAndShortTraceAreRefused)
{
    BurgResult r;
    // A marker value: both refused calls below must leave the earlier coefficients untouched.
    r.d = {42};
    EXPECT_EQ(burgCoefficients({0, 0, 0, 0}, 1, r), 256);
    EXPECT_EQ(burgCoefficients({1, 2}, 2, r), 256);
    EXPECT_EQ(r.d, std::vector<double>{42});
}

} // namespace
