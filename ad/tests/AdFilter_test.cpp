// The channel filter chain of A/D records: the IIR responses against
// scipy.signal on the same input (tests/data/filter_reference.txt, made by
// make_filter_fixture.py beside it), the 16-bit rules of every kind, and the
// cache that channelSamples keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ad/AdConv.h"
#include "ad/AdDialog.h"
#include "numeric/digitalFilter.h"

namespace {

struct ReferenceCase {
    FilterSetting f;
    double rate = 0;
    std::vector<double> out;
};

struct Reference {
    std::vector<double> input;
    std::vector<ReferenceCase> cases;
};

const Reference& reference()
{
    static const Reference r = [] {
        Reference ref;
        std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/filter_reference.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string word;
            ls >> word;
            if (word == "input") {
                double v;
                while (ls >> v)
                    ref.input.push_back(v);
            } else if (word == "case") {
                ReferenceCase c;
                double zero = 0;
                ls >> c.f.type >> c.f.option >> c.f.params[0] >> c.f.params[1] >> c.f.params[2] >> zero >> c.rate;
                c.f.params[3] = zero;
                std::getline(in, line);
                std::istringstream vs(line);
                double v;
                while (vs >> v)
                    c.out.push_back(v);
                ref.cases.push_back(c);
            }
        }
        return ref;
    }();
    return r;
}

std::string describe(const FilterSetting& f)
{
    std::ostringstream o;
    o << (f.type == 3 ? "Butterworth" : "Bessel") << " pass " << f.option << " order " << f.params[0] << " at "
      << f.params[1] << (f.params[3] != 0 ? " zero-phase" : "");
    return o.str();
}

TEST(AdFilter, IirResponsesMatchScipyOnTheSameInput)
{
    const Reference& ref = reference();
    ASSERT_EQ(ref.input.size(), 300u);
    ASSERT_EQ(ref.cases.size(), 16u);
    for (const ReferenceCase& c : ref.cases) {
        ASSERT_EQ(c.out.size(), ref.input.size());
        std::vector<double> y(ref.input.size());
        ASSERT_EQ(iirResponse(c.f, ref.input.data(), y.data(), std::int64_t(y.size()), c.rate, true), 0)
            << describe(c.f);
        double scale = 1;
        for (double v : c.out)
            scale = std::max(scale, std::abs(v));
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], c.out[i], 1e-9 * scale) << describe(c.f) << " sample " << i;
    }
}

TEST(AdFilter, ZeroPhaseBackwardPassGoesOnFromTheForwardState)
{
    // Started from rest instead, the backward pass gives another response
    // near the end of the sweep: the state is carried on.
    const Reference& ref = reference();
    const ReferenceCase* zp = nullptr;
    for (const ReferenceCase& c : ref.cases)
        if (c.f.params[3] != 0 && c.f.type == 3)
            zp = &c;
    ASSERT_TRUE(zp);
    std::vector<double> rest(ref.input.size());
    iirResponse(zp->f, ref.input.data(), rest.data(), std::int64_t(rest.size()), zp->rate, false);
    EXPECT_GT(std::abs(rest.back() - zp->out.back()), 1e-3);
}

std::unique_ptr<AdConv> sweepRecord(const std::vector<double>& samples)
{
    auto rp = std::make_unique<AdConv>(7);
    AdConv& r = *rp;
    r.setChannelCount(2);
    r.setDivider(100);  // 0.1 ms: 10 kHz
    r.setPointCount(std::int32_t(samples.size()));
    EXPECT_EQ(r.allocateData(), 0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        r.rawChannel(0)[i] = r.rawChannel(1)[i] = std::int16_t(samples[i]);
    r.setLoaded(true);
    return rp;
}

DigitalFilter channelSetting(const FilterSetting& f)
{
    DigitalFilter d;
    d.type = f.type;
    d.option = f.option;
    d.params[0] = f.params[0];
    d.params[1] = f.params[1];
    d.params[2] = f.params[2];
    d.params[3] = f.params[3];
    d.params[4] = f.params[4];
    return d;
}

TEST(AdFilter, ChannelSamplesAreTheResponseCutTowardZero)
{
    const Reference& ref = reference();
    for (const ReferenceCase& c : ref.cases) {
        auto rp = sweepRecord(ref.input);
        AdConv& r = *rp;
        r.filters[1] = channelSetting(c.f);
        const std::int16_t* s = r.channelSamples(1);
        ASSERT_NE(s, r.rawChannel(1)) << describe(c.f);
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            // The passes run in single precision: a result within a float's
            // step of a whole count may be cut to either side of it.
            const double want = std::trunc(c.out[i]);
            const double v = s[i];
            if (v != want)
                EXPECT_LT(std::abs(c.out[i] - std::round(c.out[i])), 1e-4) << describe(c.f) << " sample " << i;
        }
        EXPECT_EQ(r.channelSamples(0), r.rawChannel(0));  // the other channel stays raw
    }
}

// The FFT kind's low, high and band passes of traces on a baseline against
// numpy's spectrum of the real signal with the same bins cleared
// (tests/data/fft_reference.txt, made by make_fft_fixture.py beside it): a low
// pass keeps the baseline as it is, a high or band pass removes it, and a
// response past the 16-bit range is held at its end.
TEST(AdFilter, FftPassesMatchNumpyOnTracesWithABaseline)
{
    struct Input {
        double rate = 0;
        std::vector<double> x;
        std::vector<std::pair<FilterSetting, std::vector<double>>> cases;
    };
    std::vector<Input> inputs;
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/fft_reference.txt");
    auto numbers = [&in] {
        std::string line;
        std::getline(in, line);
        std::istringstream vs(line);
        std::vector<double> v;
        for (double x; vs >> x;)
            v.push_back(x);
        return v;
    };
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "input") {
            inputs.emplace_back();
            ls >> inputs.back().rate;
            inputs.back().x = numbers();
        } else if (word == "case") {
            FilterSetting f;
            f.type = 4;
            ls >> f.option >> f.params[1] >> f.params[2];
            inputs.back().cases.emplace_back(f, numbers());
        }
    }
    ASSERT_EQ(inputs.size(), 4u);
    int held = 0;
    for (const Input& input : inputs)
        for (const auto& [f, want] : input.cases) {
            const std::string what = "pass " + std::to_string(f.option) + " at " + std::to_string(f.params[1]) +
                                     " of " + std::to_string(input.x.size()) + " samples";
            ASSERT_EQ(want.size(), input.x.size()) << what;
            std::vector<std::int16_t> x(input.x.begin(), input.x.end()), out(x.size());
            ASSERT_EQ(applyDigitalFilter(f, x.data(), out.data(), std::int64_t(x.size()), input.rate), 0) << what;
            std::size_t off = 0;
            for (std::size_t i = 0; i < want.size(); ++i) {
                // Cut toward zero and held at the range's ends; a response within
                // a rounding of a whole count may be cut to either side of it.
                const double cut = std::clamp(std::trunc(want[i]), -32768.0, 32767.0);
                held += cut == 32767 && want[i] > 32767;
                if (out[i] != cut && std::abs(want[i] - std::round(want[i])) > 1e-6)
                    ++off;
            }
            EXPECT_EQ(off, 0u) << what;
        }
    EXPECT_GT(held, 0);  // the last trace reaches past the range
}

TEST(AdFilter, SixteenBitRulesOfEachKind)
{
    struct Case {
        const char* name;
        FilterSetting f;
        std::vector<std::int16_t> in, want;
        int status;
    };
    auto setting = [](int type, int option, double order = 0, double freq = 0, double width = 0, double p3 = 0) {
        FilterSetting f;
        f.type = type;
        f.option = option;
        f.params[0] = order;
        f.params[1] = freq;
        f.params[2] = width;
        f.params[3] = p3;
        return f;
    };
    const std::vector<Case> cases = {
        // The median window looks forward and shrinks; the last sample is kept.
        {"median 3", setting(7, 3), {1, 5, 2, 8, 3}, {2, 5, 3, 8, 3}, 0},
        // Means cut toward zero: (-3 + -4) / 2 = -3.5 -> -3.
        {"moving average", setting(1, 2), {-3, -4, 10, 11}, {-3, -3, 3, 10}, 0},
        // A constant passes the FFT kind's low pass as it is, even one of a
        // single sample; a high pass takes it away.
        {"FFT constant", setting(4, 0, 0, 20000), {7, 7, 7, 7}, {7, 7, 7, 7}, 0},
        {"FFT high baseline", setting(4, 0, 0, 20000), {20000, 20000}, {20000, 20000}, 0},
        {"FFT one sample", setting(4, 0, 0, 20000), {-30000}, {-30000}, 0},
        {"FFT high pass of a constant", setting(4, 1, 0, 5000), {-9000, -9000, -9000, -9000}, {0, 0, 0, 0}, 0},
        // Windows of less than a sample are refused and nothing is written.
        {"median 0", setting(7, 0), {1, 2, 3}, {-9, -9, -9}, 256},
        {"moving average -1", setting(1, -1), {1, 2, 3}, {-9, -9, -9}, 256},
        {"regression 0", setting(2, 0), {1, 2, 3}, {-9, -9, -9}, 256},
        // A wavelet needs two samples.
        {"wavelet of one sample", setting(6, 0, 0, 10, 0, 2), {5}, {-9}, 256},
        // An invalid IIR setting copies the samples; a kind above 7 writes nothing.
        {"Butterworth order 0.5", setting(3, 0, 0.5, 50), {1, 2, 3}, {1, 2, 3}, 256},
        {"zero-phase Bessel on 6 points", setting(5, 0, 2, 50, 0, 1), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 256},
        {"kind 8", setting(8, 0), {1, 2, 3}, {-9, -9, -9}, 270},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> out(c.in.size(), -9);
        EXPECT_EQ(applyDigitalFilter(c.f, c.in.data(), out.data(), std::int64_t(c.in.size()), 10000), c.status)
            << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
    // A zero-phase Bessel of order 2 runs on 7 points.
    const std::vector<std::int16_t> seven = {0, 100, 200, 300, 200, 100, 0};
    std::vector<std::int16_t> out(7);
    EXPECT_EQ(applyDigitalFilter(setting(5, 0, 2, 1000, 0, 1), seven.data(), out.data(), 7, 10000), 0);
    // The median reads its source before it writes over it.
    std::vector<std::int16_t> same = {1, 5, 2, 8, 3};
    EXPECT_EQ(applyDigitalFilter(setting(7, 3), same.data(), same.data(), 5, 1), 0);
    EXPECT_EQ(same, (std::vector<std::int16_t>{2, 5, 3, 8, 3}));
    // Percentiles of samples.
    const std::int16_t a[] = {4, 1, 3}, b[] = {1, 2};
    EXPECT_EQ(percentileOfSamples(a, 3, 50), 3);
    EXPECT_EQ(percentileOfSamples(a, 1, 50), 4);
    EXPECT_EQ(percentileOfSamples(b, 2, 100), 2);
    EXPECT_EQ(a[0], 4);
}

TEST(AdFilter, FailedFiltersShowTheRawSamplesAndAreTriedAgain)
{
    auto rp = sweepRecord({1, 2, 3, 4, 5, 6, 7, 8});
    AdConv& r = *rp;
    struct Case {
        const char* name;
        DigitalFilter f;
    };
    DigitalFilter lowOrder;
    lowOrder.type = 3;
    lowOrder.option = 0;
    lowOrder.params[0] = 0.5;
    lowOrder.params[1] = 100;
    DigitalFilter windowZero;
    windowZero.type = 7;
    windowZero.option = 0;
    DigitalFilter kind9;
    kind9.type = 9;
    for (const Case& c : {Case{"order 0.5", lowOrder}, Case{"median of 0", windowZero}, Case{"kind 9", kind9}}) {
        r.filters[0] = c.f;
        r.dropFilterCache(0);
        EXPECT_EQ(r.channelSamples(0), r.rawChannel(0)) << c.name;
        EXPECT_FALSE(r.filteredSamples[0].data()) << c.name;
    }
    // A one-point channel cannot be wavelet-filtered: the raw sample is shown.
    auto one = sweepRecord({42});
    one->filters[0].type = 6;
    one->filters[0].params[1] = 100;
    EXPECT_EQ(one->channelSamples(0), one->rawChannel(0));
    // A good setting fills the cache once; releasing the samples drops it.
    r.filters[0].type = 7;
    r.filters[0].option = 3;
    r.dropFilterCache(0);
    const std::int16_t* f = r.channelSamples(0);
    ASSERT_NE(f, r.rawChannel(0));
    EXPECT_EQ(f[0], 2);
    r.rawChannel(0)[0] = 100;  // not seen until the cache is dropped
    EXPECT_EQ(r.channelSamples(0), f);
    EXPECT_EQ(r.channelSamples(0)[0], 2);
    r.releaseData();
    EXPECT_FALSE(r.filteredSamples[0].data());
}

// The record window names each channel's filter the way the filters read their
// values: order, cut-off, band width, then the zero-phase switch or the wavelet
// family in the fourth value and the wavelet member in the fifth.
TEST(AdFilterTitle, NamesTheFilterFromTheValuesTheFilterRuns)
{
    auto f = [](int type, int option, std::initializer_list<double> p) {
        DigitalFilter d;
        d.type = type;
        d.option = option;
        std::copy(p.begin(), p.end(), d.params);
        return d;
    };
    const struct {
        DigitalFilter filter;
        const char* title;
    } cases[] = {
        {f(0, 0, {}), "filter:none"},
        {f(3, 0, {4, 100, 0, 0, 0}), "Butterworth (lowpass 4 100)"},
        {f(3, 1, {2, 50, 0, 1, 0}), "Butterworth (highpass 2 50 zero-phase distort)"},
        {f(5, 2, {4, 100, 20, 0, 3}), "Bessel (bandpass 4 100)"},
        {f(6, 0, {0, 12, 0, 2, 0}), "Wavelet haar (lowpass 12)"},
        {f(6, 1, {0, 12, 0, 4, 1}), "Wavelet bspline (highpass 12)"},
        {f(6, 0, {0, 12, 0, 0, 4}), "Wavelet daubechies (lowpass 12)"},
        {f(1, 7, {}), "Moving average (7)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digitalFilterTitle(c.filter, false), c.title);
    EXPECT_EQ(digitalFilterTitle(f(0, 0, {}), true), "");
}

} // namespace
