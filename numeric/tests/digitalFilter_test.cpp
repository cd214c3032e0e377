#include "numeric/digitalFilter.h"
#include "numeric/percentile.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

namespace {

FilterSetting setting(int type, int option, double freq = 0, double width = 0)
{
    FilterSetting f;
    f.type = type;
    f.option = option;
    f.params[1] = freq;
    f.params[2] = width;
    return f;
}

struct WindowCase {
    const char* name;
    FilterSetting f;
    std::vector<float> in, want;
};

TEST(DigitalFilter, WindowKindsAgainstHandComputedValues)
{
    const std::vector<WindowCase> cases = {
        // Mean of the sample and up to two before it.
        {"moving average", setting(1, 3), {3, 6, 9, 0, 3}, {3, 4.5f, 6, 5, 4}},
        // A line through the window: exact on a ramp, the window's own line on a bend.
        {"regression on ramp", setting(2, 3), {1, 3, 5, 7}, {1, 3, 5, 7}},
        {"regression on bend", setting(2, 3), {0, 0, 0, 3}, {0, 0, 0, 2.5f}},
        // The median looks forward from each sample; the last sample is kept.
        {"running median", setting(7, 3), {5, 1, 9, 2, 8}, {5, 2, 8, 8, 8}},
        {"median window 2", setting(7, 2), {4, 1, 3}, {4, 3, 3}},
    };
    for (const WindowCase& c : cases) {
        std::vector<float> out(c.in.size(), -99);
        ASSERT_EQ(applyFilterSetting(c.f, c.in.data(), out.data(), std::int64_t(c.in.size()), 10), 0) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.want[i], 1e-5) << c.name << " sample " << i;
    }
}

TEST(DigitalFilter, InPlaceCopyAndUnsupportedKinds)
{
    std::vector<float> s = {5, 1, 9, 2, 8};
    const std::vector<float> orig = s;
    EXPECT_EQ(applyFilterSetting(setting(0, 5), s.data(), s.data(), 5, 1), 0);
    EXPECT_EQ(s, orig);
    // The median reads its source before writing over it.
    EXPECT_EQ(applyFilterSetting(setting(7, 3), s.data(), s.data(), 5, 1), 0);
    EXPECT_EQ(s, (std::vector<float>{5, 2, 8, 8, 8}));
    // Unknown kinds write nothing.
    std::vector<float> out(5, -1);
    EXPECT_EQ(applyFilterSetting(setting(8, 0), orig.data(), out.data(), 5, 1), 270);
    EXPECT_EQ(out, std::vector<float>(5, -1));
}

TEST(DigitalFilter, FftPassesKeepTheirBinsDoubled)
{
    // A constant plus a cosine at bin 4 of 16 samples (rate 15: bin k = freq).
    const int n = 16;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i)
        in[i] = float(1 + std::cos(2 * M_PI * 4 * i / n));
    // A low-pass below bin 4 keeps only DC, which has no twin to make up for:
    // the output is the mean.
    ASSERT_EQ(applyFilterSetting(setting(4, 0, 2), in.data(), out.data(), n, n - 1), 0);
    for (float v : out)
        EXPECT_NEAR(v, 1.0, 1e-4);
    // A high-pass from bin 2 drops DC and the negative-frequency half, leaving
    // the positive bin 4, doubled for its lost twin: the cosine itself.
    ASSERT_EQ(applyFilterSetting(setting(4, 1, 2), in.data(), out.data(), n, n - 1), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], std::cos(2 * M_PI * 4 * i / n), 1e-4) << i;
    // Band-pass 3..5 (centre 4, width 2): bins 3, 4 kept, bin 12 dropped.
    ASSERT_EQ(applyFilterSetting(setting(4, 2, 4, 2), in.data(), out.data(), n, n - 1), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], std::cos(2 * M_PI * 4 * i / n), 1e-4) << i;
}

TEST(DigitalFilter, PercentileRanks)
{
    const float a[] = {4, 1, 3};
    EXPECT_EQ(percentileOfFloats(a, 3, 50), 3);  // rank trunc(1.5) = 1
    const float b[] = {1, 2};
    EXPECT_EQ(percentileOfFloats(b, 2, 100), 2);  // rank limited to n - 1
    EXPECT_EQ(percentileOfFloats(b, 2, 0), 2);    // rank at least 1
    EXPECT_EQ(percentileOfFloats(a, 1, 50), 4);
}

} // namespace

namespace {

FilterSetting iirSetting(int type, int pass, double order, double freq, double width = 0, bool zeroPhase = false)
{
    FilterSetting f = setting(type, pass, freq, width);
    f.params[0] = order;
    f.params[3] = zeroPhase ? 1 : 0;
    return f;
}

// The magnitude of a filter's frequency response at f, from its impulse
// response over enough samples for it to have died away.
double responseAt(const FilterSetting& s, double fs, double f)
{
    const int n = 8192;
    std::vector<float> x(n, 0), y(n);
    x[0] = 1;
    EXPECT_EQ(applyFilterSetting(s, x.data(), y.data(), n, fs), 0);
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
        re += y[i] * std::cos(2 * M_PI * f * i / fs);
        im -= y[i] * std::sin(2 * M_PI * f * i / fs);
    }
    return std::hypot(re, im);
}

} // namespace

TEST(DigitalFilter, ButterworthMatchesItsBilinearMagnitude)
{
    // |H|^2 = 1 / (1 + W^2N) with W the prewarped frequency over the prewarped
    // cut-off (low-pass), its inverse (high-pass), or the band-pass mapping
    // (W^2 - W1 W2) / (W (W2 - W1)) of the band's edges.
    const double fs = 1000;
    auto t = [&](double f) { return std::tan(M_PI * f / fs); };
    for (int pass = 0; pass < 3; ++pass)
        for (int order = 1; order <= 6; ++order)
            for (double f : {10.0, 45.0, 50.0, 80.0, 100.0, 130.0, 300.0}) {
                double w = 0;
                if (pass == 0)
                    w = t(f) / t(50);
                else if (pass == 1)
                    w = t(50) / t(f);
                else
                    w = (t(f) * t(f) - t(80) * t(120)) / (t(f) * (t(120) - t(80)));
                const double want = 1 / std::sqrt(1 + std::pow(w, 2 * order));
                const FilterSetting s = iirSetting(3, pass, order, pass == 2 ? 100 : 50, 40);
                EXPECT_NEAR(responseAt(s, fs, f), want, 2e-4) << "pass " << pass << " order " << order << " f " << f;
            }
}

TEST(DigitalFilter, BesselHasHalfPowerAtItsCutOff)
{
    const double fs = 1000, fc = 50;
    // Order 2: H(s) = 3 / (s^2 + 3 s + 3), scaled so that |H| = 1/sqrt(2) at
    // w0 = sqrt((sqrt(45) - 3) / 2), the frequency prewarped.
    const double w0 = std::sqrt((std::sqrt(45.0) - 3) / 2);
    for (double f : {5.0, 30.0, 50.0, 90.0, 200.0}) {
        const std::complex<double> s(0, w0 * std::tan(M_PI * f / fs) / std::tan(M_PI * fc / fs));
        const double want = std::abs(3.0 / (s * s + 3.0 * s + 3.0));
        EXPECT_NEAR(responseAt(iirSetting(5, 0, 2, fc), fs, f), want, 2e-4) << f;
    }
    for (int order = 1; order <= 6; ++order) {
        EXPECT_NEAR(responseAt(iirSetting(5, 0, order, fc), fs, 0), 1, 1e-4) << order;
        EXPECT_NEAR(responseAt(iirSetting(5, 0, order, fc), fs, fc), std::sqrt(0.5), 2e-4) << order;
        EXPECT_NEAR(responseAt(iirSetting(5, 1, order, fc), fs, fc), std::sqrt(0.5), 2e-4) << order;
        EXPECT_NEAR(responseAt(iirSetting(5, 1, order, fc), fs, fs / 2), 1, 1e-3) << order;
    }
    // Order 1 is the Butterworth of order 1; order 7 runs as order 6.
    EXPECT_NEAR(responseAt(iirSetting(5, 0, 1, fc), fs, 120), responseAt(iirSetting(3, 0, 1, fc), fs, 120), 1e-6);
    EXPECT_EQ(responseAt(iirSetting(5, 0, 7, fc), fs, 120), responseAt(iirSetting(5, 0, 6, fc), fs, 120));
}

TEST(DigitalFilter, ZeroPhaseRunsBothWaysOverPaddedSamples)
{
    // A bump in the middle stays centred and symmetric, and its pass-band
    // gain is |H|^2: a slow cosine at the cut-off comes out at half amplitude.
    const int n = 401;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i)
        in[i] = float(std::exp(-0.5 * std::pow((i - 200) / 10.0, 2)));
    ASSERT_EQ(applyFilterSetting(iirSetting(3, 0, 4, 20, 0, true), in.data(), out.data(), n, 1000), 0);
    EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 200);
    for (int k = 1; k < 100; ++k)
        EXPECT_NEAR(out[200 - k], out[200 + k], 1e-5) << k;
    const int m = 4000;
    std::vector<float> c(m), d(m);
    for (int i = 0; i < m; ++i)
        c[i] = float(std::cos(2 * M_PI * 20 * i / 1000.0));
    ASSERT_EQ(applyFilterSetting(iirSetting(3, 0, 2, 20, 0, true), c.data(), d.data(), m, 1000), 0);
    for (int i = 1500; i < 2500; ++i)
        EXPECT_NEAR(d[i], 0.5 * c[i], 1e-3) << i;
    // Order 2 pads 6 samples at each end: it needs 7.
    std::vector<float> six = {1, 2, 3, 4, 5, 6}, seven = {1, 2, 3, 4, 5, 6, 7}, o6(6, -1), o7(7, -1);
    EXPECT_EQ(applyFilterSetting(iirSetting(3, 0, 2, 20, 0, true), six.data(), o6.data(), 6, 1000), 256);
    EXPECT_EQ(o6, six);
    EXPECT_EQ(applyFilterSetting(iirSetting(5, 0, 2, 20, 0, true), seven.data(), o7.data(), 7, 1000), 0);
}

TEST(DigitalFilter, InvalidIirSettingsCopyTheSamples)
{
    struct Case {
        const char* name;
        FilterSetting f;
        double rate;
    };
    const std::vector<Case> cases = {
        {"order 0.5", iirSetting(3, 0, 0.5, 50), 1000},
        {"no cut-off", iirSetting(5, 0, 2, 0), 1000},
        {"band without width", iirSetting(3, 2, 2, 100, 0), 1000},
        {"no rate", iirSetting(3, 0, 2, 50), 0},
        {"pass kind 3", iirSetting(3, 3, 2, 50), 1000},
        {"above half the rate", iirSetting(3, 1, 2, 600), 1000},
        {"band past half the rate", iirSetting(5, 2, 2, 480, 100), 1000},
    };
    const std::vector<float> in = {3, 1, 4, 1, 5, 9, 2, 6};
    for (const Case& c : cases) {
        std::vector<float> out(in.size(), -1);
        EXPECT_EQ(applyFilterSetting(c.f, in.data(), out.data(), std::int64_t(in.size()), c.rate), 256) << c.name;
        EXPECT_EQ(out, in) << c.name;
    }
}

TEST(DigitalFilter, WaveletClearsWholeDetailLevels)
{
    // Haar over 5 samples works on 8, the last three the mean of samples 3
    // and 4. At rate 8 a detail block of size s stands for frequency s.
    const std::vector<float> in = {1, 5, 2, 8, 4};
    const double ext = (8 + 4) / 2.0;
    const double x[8] = {1, 5, 2, 8, 4, ext, ext, ext};
    FilterSetting haar = setting(6, 0, 2.5);
    haar.params[3] = 2;
    std::vector<float> out(6, -1);
    // Clearing the finest level (size 4) leaves the mean of each pair.
    ASSERT_EQ(applyFilterSetting(haar, in.data(), out.data(), 5, 8), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out[i], (x[i & ~1] + x[i | 1]) / 2, 1e-5) << i;
    EXPECT_EQ(out[5], -1);  // only n samples are written
    // Clearing every level leaves the mean of all eight.
    haar.params[1] = 0.5;
    ASSERT_EQ(applyFilterSetting(haar, in.data(), out.data(), 5, 8), 0);
    double mean = 0;
    for (double v : x)
        mean += v / 8;
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out[i], mean, 1e-5) << i;
    // Daubechies 20 (member index past the table) with nothing cleared gives
    // back the samples; 1000 samples run on 1024.
    std::vector<float> big(1000), back(1001, -7);
    for (int i = 0; i < 1000; ++i)
        big[i] = float(std::sin(i * 0.05) + 0.01 * i);
    FilterSetting db = setting(6, 0, 2000);
    db.params[4] = 12;
    ASSERT_EQ(applyFilterSetting(db, big.data(), back.data(), 1000, 1000), 0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_NEAR(back[i], big[i], 1e-4) << i;
    EXPECT_EQ(back[1000], -7);
    // One sample gives no extension value.
    EXPECT_EQ(applyFilterSetting(haar, in.data(), out.data(), 1, 8), 256);
}

TEST(DigitalFilter, PercentileOfPixelValueListsLeavesThemAsTheyWere)
{
    struct Case {
        std::vector<int> values;
        double percent;
        int want;
    };
    const std::vector<Case> cases = {
        {{5, 1, 3}, 50, 3},       // position 1
        {{4, 1, 3, 2}, 50, 3},    // position 2, the upper middle value
        {{7, 2}, 50, 7},
        {{9}, 50, 9},             // the position would lie past the only value
        {{4, 8, 6}, 100, 8},      // so would it at 100 %
        {{4, 8, 6}, 250, 8},
        {{}, 50, 0},
    };
    for (const Case& c : cases) {
        listT<int> ints;
        listT<unsigned short> shorts;
        for (int v : c.values) {
            ints.appendCopy(v);
            shorts.appendCopy(static_cast<unsigned short>(v));
        }
        EXPECT_EQ(percentileOfPixelValues(ints, c.percent), c.want);
        EXPECT_EQ(percentileOfPixelValues(shorts, c.percent), c.want);
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(*ints.at(std::int64_t(i)), c.values[i]);
        listT<unsigned char> bytes;
        for (int v : c.values)
            bytes.appendCopy(static_cast<unsigned char>(v));
        unsigned char out = 0;
        EXPECT_EQ(selectPixelValue(percentilePosition(std::int64_t(c.values.size()), c.percent), bytes, out), 0);
        EXPECT_EQ(out, c.want);
    }
}

TEST(DigitalFilter, MeaninglessSettingsLeaveTheSamples)
{
    // A window below one sample, and a transform of a single sample.
    struct Case {
        const char* name;
        FilterSetting f;
        std::int64_t n;
    };
    FilterSetting wavelet = setting(6, 0, 1);
    const std::vector<Case> cases = {
        {"moving average of 0", setting(1, 0), 4},   {"regression of -3", setting(2, -3), 4},
        {"median of 0", setting(7, 0), 4},           {"FFT of one sample", setting(4, 0, 1), 1},
        {"wavelet of one sample", wavelet, 1},
    };
    for (const Case& c : cases) {
        const std::vector<float> in = {3, 1, 4, 1};
        std::vector<float> out(4, -9), same = in;
        EXPECT_EQ(applyFilterSetting(c.f, in.data(), out.data(), c.n, 10), 256) << c.name;
        EXPECT_EQ(out, std::vector<float>(4, -9)) << c.name;
        EXPECT_EQ(applyFilterSetting(c.f, same.data(), same.data(), c.n, 10), 256) << c.name;
        EXPECT_EQ(same, in) << c.name;
    }
}
