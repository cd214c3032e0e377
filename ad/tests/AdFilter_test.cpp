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
#include "ad/AdDialogPlus.h"
#include "ad/AdFftBelt.h"
#include "ad/AdFftWindows.h"
#include "ad/AdIgor.h"
#include "ad/tests/recordFixture.h"
#include "bridges/igor.h"
#include "numeric/digitalFilter.h"
#include "numeric/digitalFilterChain.h"
#include "numeric/fftMagnitudes.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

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
        {"FFT high pass of one sample", setting(4, 1, 0, 5000), {-9000}, {0}, 0},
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

// The FFT kind's high pass keeps every bin from its cut-off up to and
// including bin n/2 (the Nyquist bin of an even length once, the highest
// frequency of an odd one doubled with its twin) and always removes bin 0,
// also where the cut-off lies below one bin. The responses are numpy's
// irfft(rfft(x) with bins 0 .. max(bin(f), 1) - 1 cleared), at 1000 Hz.
TEST(AdFilter, FftHighPassKeepsTheTopBinAndRemovesTheBaselineOfShortTraces)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> in;
        double cutoff;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"two samples", {0, 1000}, 100, {-500, 500}},
        {"three samples", {0, 1000, 0}, 100, {-333.333333, 666.666667, -333.333333}},
        {"alternating, even", {1000, -1000, 1000, -1000}, 100, {1000, -1000, 1000, -1000}},
        {"top bin of an odd length", {0, 1000, -1000, 1000, -1000}, 100, {0, 1000, -1000, 1000, -1000}},
        {"alternating on a baseline", {1500, -500, 1500, -500, 1500, -500}, 100, {1000, -1000, 1000, -1000, 1000, -1000}},
        {"cut-off at the top bin", {0, 1000, 0, 1000}, 900, {-500, 500, -500, 500}},
    };
    for (const Case& c : cases) {
        FilterSetting f;
        f.type = 4;
        f.option = 1;
        f.params[1] = c.cutoff;
        std::vector<std::int16_t> out(c.in.size());
        std::vector<float> fin(c.in.begin(), c.in.end()), fout(c.in.size());
        ASSERT_EQ(applyDigitalFilter(f, c.in.data(), out.data(), std::int64_t(c.in.size()), 1000), 0) << c.name;
        ASSERT_EQ(applyFilterSetting(f, fin.data(), fout.data(), std::int64_t(c.in.size()), 1000), 0) << c.name;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            // Cut toward zero: a response a rounding below a whole count may lose it.
            EXPECT_LE(std::abs(out[i] - std::trunc(c.want[i])), 1) << c.name << " sample " << i;
            EXPECT_NEAR(fout[i], c.want[i], 1e-3) << c.name << " sample " << i;
        }
    }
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

// A trace that a filter's field changes: a 10 Hz sine of 3272 counts, a
// 1 kHz ripple of 500 counts and a baseline of 1000 counts, at 10 kHz.
std::vector<std::int16_t> rippledSine(double phase, int points)
{
    std::vector<std::int16_t> x(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        const double t = i * 1e-4;
        x[std::size_t(i)] = std::int16_t(std::lround(1000 + 3272 * std::sin(2 * M_PI * 10 * t + phase) +
                                                     500 * std::sin(2 * M_PI * 1000 * t + 3 * phase)));
    }
    return x;
}

DigitalFilter setting(int type, int option, std::initializer_list<double> p)
{
    DigitalFilter d;
    d.type = type;
    d.option = option;
    std::copy(p.begin(), p.end(), d.params);
    return d;
}

// The settings as the filter panel makes them, one field changed from the row
// before: kind, pass, cut-off, band width, order, zero phase, window, wavelet
// family, member and pass.
const std::vector<std::pair<const char*, DigitalFilter>>& settingsOneFieldAtATime()
{
    static const std::vector<std::pair<const char*, DigitalFilter>> rows = {
        {"FFT high pass 2", setting(4, 1, {2, 2, 2, 2, 2})},
        {"FFT low pass 2", setting(4, 0, {2, 2, 2, 2, 2})},
        {"FFT low pass 50", setting(4, 0, {2, 50, 2, 2, 2})},
        {"FFT band pass 50", setting(4, 2, {2, 50, 2, 2, 2})},
        {"FFT band pass 50, width 80", setting(4, 2, {2, 50, 80, 2, 2})},
        {"Butterworth band pass", setting(3, 2, {2, 50, 80, 0, 2})},
        {"Butterworth order 4", setting(3, 2, {4, 50, 80, 0, 2})},
        {"Butterworth zero phase", setting(3, 2, {4, 50, 80, 1, 2})},
        {"Butterworth low pass", setting(3, 0, {4, 50, 80, 1, 2})},
        {"Bessel low pass", setting(5, 0, {4, 50, 80, 1, 2})},
        {"Bessel forward only", setting(5, 0, {4, 50, 80, 0, 2})},
        {"Bessel cut-off 300", setting(5, 0, {4, 300, 80, 0, 2})},
        {"Median 5", setting(7, 5, {4, 300, 80, 0, 2})},
        {"Median 25", setting(7, 25, {4, 300, 80, 0, 2})},
        {"Moving average 25", setting(1, 25, {4, 300, 80, 0, 2})},
        {"Wavelet daubechies low pass 300", setting(6, 0, {4, 300, 80, 0, 2})},
        {"Wavelet haar", setting(6, 0, {4, 300, 80, 2, 2})},
        {"Wavelet bspline", setting(6, 0, {4, 300, 80, 4, 2})},
        {"Wavelet bspline member 9", setting(6, 0, {4, 300, 80, 4, 9})},
        {"Wavelet high pass", setting(6, 1, {4, 300, 80, 4, 9})},
        {"Wavelet cut-off 40", setting(6, 1, {4, 40, 80, 4, 9})},
        {"none", setting(0, 1, {4, 40, 80, 4, 9})},
        {"FFT high pass 40", setting(4, 1, {4, 40, 80, 4, 9})},
    };
    return rows;
}

std::vector<std::int16_t> filtered(const DigitalFilter& f, const std::vector<std::int16_t>& raw, double rate)
{
    std::vector<std::int16_t> out(raw);
    const int st = applyDigitalFilter(filterSettingOf(f), raw.data(), out.data(), std::int64_t(raw.size()), rate);
    return st == 0 ? out : raw;
}

struct IgorCatcher : igor::RecordingChannel {
    IgorCatcher() { igor::setChannel(this); }
    ~IgorCatcher() override { igor::setChannel(nullptr); }
};

// The mean of channel 0 over 20..80 ms, measured on the window.
double measuredMean(AdDialog& w)
{
    AdPeak::Peak& p = w.peak(0);
    p.channel = 0;
    p.type = AdPeak::mean;
    p.measureWindow.start = 20;
    p.measureWindow.width = 60;
    p.baseWindow.width = 0;
    EXPECT_EQ(p.measure(), 0);
    return p.value();
}

// Every setting of the table, chosen with the channel's filter button on a
// record window and on a multi-sweep window showing the mean of a group of two
// sweeps: the trace shown, the wave exported and the measured mean are those
// of the setting applied to the raw samples, whatever was chosen before.
TEST(AdFilterSettings, EachFieldChangedIsWhatIsShownExportedAndMeasured)
{
    const int n = 2000;
    const std::vector<std::int16_t> a = rippledSine(0, n), b = rippledSine(0.7, n);
    auto record = adtest::record(1, {a});
    AdDialogMultiSweep multi;
    auto first = adtest::record(2, {a});
    auto second = adtest::record(3, {b});
    ASSERT_EQ(multi.addSweep(*first, false), 0);
    ASSERT_EQ(multi.addSweepToGroup(*second, 0), 0);
    multi.currentGroup = 0;
    multi.groups[0]->currentMember = -1;  // the group's mean
    const double rate = 1 / record->samplingInterval();
    ASSERT_NEAR(rate, 10000, 1e-6);

    kdtest::KeptValue keep(AdDialog::digitalFilterEditor());
    const DigitalFilter* chosen = nullptr;
    AdDialog::digitalFilterEditor() = [&](DigitalFilter& f, windowT&, const std::function<void()>& change) {
        f = *chosen;
        if (change)
            change();
        return 0;
    };
    IgorCatcher igorPro;
    std::vector<std::int16_t> before;
    for (const auto& [name, f] : settingsOneFieldAtATime()) {
        chosen = &f;
        const std::vector<std::int16_t> one = filtered(f, a, rate), two = filtered(f, b, rate);
        std::vector<std::int16_t> mean(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            mean[std::size_t(i)] = std::int16_t((int(one[std::size_t(i)]) + int(two[std::size_t(i)])) / 2);
        EXPECT_NE(one, before) << name << ": the row changes the trace";
        before = one;
        struct Window {
            AdDialog& w;
            const std::vector<std::int16_t>& want;
            const char* what;
        };
        for (const Window& win : {Window{*record, one, "record"}, Window{multi, mean, "mean"}}) {
            win.w.dispChannel1 = 0;
            ASSERT_TRUE(win.w.doCommand(1010));
            EXPECT_EQ(digitalFilterTitle(win.w.filters[0], false), digitalFilterTitle(f, false)) << name;
            EXPECT_EQ(adtest::samplesOf(win.w, 0), win.want) << name << ", " << win.what << ": shown";
            AdChannelWave how;
            ASSERT_EQ(sendChannelToIgor(win.w, 0, 0, n - 1, how), 0) << name;
            const std::vector<double> sent = igorPro.waves.back().values();
            const AdConv::Channel& ch = win.w.channels[0];
            std::vector<double> wanted;
            for (std::int16_t v : win.want)
                wanted.push_back(float(ch.scale * (v - ch.offset)));
            EXPECT_EQ(sent, wanted) << name << ", " << win.what << ": exported";
            // Measured as a record that holds the samples unfiltered measures them.
            auto plain = adtest::record(99, {win.want});
            EXPECT_EQ(measuredMean(win.w), measuredMean(*plain)) << name << ", " << win.what << ": measured";
        }
    }
}

std::vector<float> valuesOf(const heapT<float>& h)
{
    return h.data() ? std::vector<float>(h.data(), h.data() + h.count()) : std::vector<float>();
}

// The spectra of a channel are those of the trace as filtered now: every
// setting chosen with the channel's filter button, after the spectra were
// made with the one before, gives the FFT belt's segments, the FFT window and
// the frequency chart the spectra of that setting applied to the raw samples.
TEST(AdFilterSettings, TheSpectraAreThoseOfTheFilterInForce)
{
    const int n = 2000;
    const std::vector<std::int16_t> raw = rippledSine(0, n);
    auto record = adtest::record(1, {raw});
    record->dispChannel1 = 0;
    record->fft.span = 0.1;  // segments of 1024 points at 10 kHz
    record->shownFrom = 0;
    record->shownTo = record->duration;
    const double rate = 1 / record->samplingInterval();
    ASSERT_TRUE(AdDialog::bitmapCanvas());
    std::vector<std::uint8_t> pixels(200 * 50 * 4, 255);
    auto canvas = AdDialog::bitmapCanvas()(pixels.data(), 200, 50);

    record->fftWindow = new AdFFTWindowController(*record);
    ASSERT_TRUE(record->fftWindow->calcFFT());
    record->frequencyChart = new AdFrequencyChart(*record);
    record->frequencyChart->settings.timeWidthSec = 0.05;
    record->frequencyChart->reload();
    record->frequencyChart->loadIfNeeded();

    kdtest::KeptValue keep(AdDialog::digitalFilterEditor());
    const DigitalFilter* chosen = nullptr;
    AdDialog::digitalFilterEditor() = [&](DigitalFilter& f, windowT&, const std::function<void()>& change) {
        f = *chosen;
        change();
        return 0;
    };
    for (const auto& [name, f] : settingsOneFieldAtATime()) {
        chosen = &f;
        ASSERT_TRUE(record->doCommand(1010));
        drawFFTBelt(*record, 0, *canvas, {0, 0, 200, 50}, 1.0, {});
        const std::vector<std::int16_t> want = filtered(f, raw, rate);

        heapT<float> whole;
        ASSERT_EQ(magnitudeSpectrum(want.data(), n, whole), 0);
        ASSERT_EQ(record->fftWindow->magnitude.size(), 1u);
        EXPECT_EQ(valuesOf(record->fftWindow->magnitude[0]), valuesOf(whole)) << name << ": FFT window";
        auto plain = adtest::record(99, {want});
        AdFrequencyChart same(*plain);
        same.settings.timeWidthSec = 0.05;
        same.reload();
        same.loadIfNeeded();
        record->frequencyChart->loadIfNeeded();
        ASSERT_EQ(same.plot().segmentCount, 3) << name;
        const auto& shownSpectra = record->frequencyChart->plot().spectra;
        ASSERT_EQ(shownSpectra.size(), same.plot().spectra.size()) << name;
        for (std::size_t k = 0; k < shownSpectra.size(); ++k)
            EXPECT_EQ(valuesOf(shownSpectra[k]), valuesOf(same.plot().spectra[k])) << name << ": frequency chart " << k;
        for (const std::int64_t from : {0, 1024}) {
            heapT<float> expected;
            ASSERT_EQ(magnitudeSpectrum(want.data() + from, std::min<std::int64_t>(1024, n - from), expected), 0);
            const heapT<float>& shown = fftSegmentSpectrum(*record, 0, from);
            ASSERT_EQ(shown.count(), expected.count()) << name;
            for (std::int64_t k = 0; k < expected.count(); ++k)
                ASSERT_EQ(shown.data()[k], expected.data()[k]) << name << ", segment from " << from << ", bin " << k;
        }
    }
}

// The channel's lowest and highest samples (its read-out and what "fit" fits
// the display to) are those of the filter in force when the panel ends: the
// setting chosen by OK, the earlier one after a Cancel that followed previews.
TEST(AdFilterSettings, TheLowestAndHighestSamplesAreThoseOfTheFilterInForceWhenThePanelEnds)
{
    const int n = 2000;
    const std::vector<std::int16_t> raw = rippledSine(0, n);
    auto record = adtest::record(1, {raw});
    record->dispChannel1 = 0;
    const double rate = 1 / record->samplingInterval();
    const DigitalFilter average = setting(1, 25, {}), butterworth = setting(3, 1, {2, 50, 0, 1, 0});
    kdtest::KeptValue keep(AdDialog::digitalFilterEditor());
    bool cancel = false;
    AdDialog::digitalFilterEditor() = [&](DigitalFilter& f, windowT&, const std::function<void()>& change) {
        const DigitalFilter kept = f;
        for (const DigitalFilter* preview : {&butterworth, &average}) {
            f = *preview;
            change();
        }
        if (!cancel)
            return 0;
        f = kept;
        return int(kStatusCancelled);
    };
    struct Case {
        const char* name;
        DigitalFilter before;
        bool cancel;
        DigitalFilter inForce;
    };
    const Case cases[] = {
        {"OK after two previews", setting(0, 0, {}), false, average},
        {"Cancel from a moving average of 5", setting(1, 5, {}), true, setting(1, 5, {})},
        {"Cancel from no filter", setting(0, 0, {}), true, setting(0, 0, {})},
        {"OK again", setting(0, 0, {}), false, average},
    };
    for (const Case& c : cases) {
        record->filters[0] = c.before;
        cancel = c.cancel;
        ASSERT_TRUE(record->doCommand(1010)) << c.name;
        EXPECT_EQ(digitalFilterTitle(record->filters[0], false), digitalFilterTitle(c.inForce, false)) << c.name;
        const std::vector<std::int16_t> want = filtered(c.inForce, raw, rate);
        const auto mm = std::minmax_element(want.begin(), want.end());
        EXPECT_EQ(record->channels[0].minCount, *mm.first) << c.name;
        EXPECT_EQ(record->channels[0].maxCount, *mm.second) << c.name;
    }
}

// Two settings filter alike only when every field their kind reads is equal;
// the fields a kind does not read do not count.
TEST(AdFilterSettings, SettingsAreTheSameOnlyWhenEveryFieldTheKindReadsIs)
{
    const std::vector<std::pair<const char*, DigitalFilter>>& rows = settingsOneFieldAtATime();
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_FALSE(sameFilterSetting(rows[i - 1].second, rows[i].second)) << rows[i].first;
    struct Case {
        const char* name;
        DigitalFilter a, b;
    };
    const Case alike[] = {
        {"FFT order and fifth value", setting(4, 1, {2, 40, 10, 0, 0}), setting(4, 1, {6, 40, 10, 1, 3})},
        {"Butterworth zero phase 1 and 2", setting(3, 0, {2, 40, 10, 1, 0}), setting(3, 0, {2, 40, 10, 2, 5})},
        {"median parameters", setting(7, 5, {2, 40, 10, 1, 0}), setting(7, 5, {})},
        {"none", setting(0, 5, {2}), setting(0, 1, {})},
    };
    for (const Case& c : alike)
        EXPECT_TRUE(sameFilterSetting(c.a, c.b)) << c.name;
}

// An Igor float wave at -60 mV (-60 + 10 sin 2 pi 5 t + 2 sin 2 pi 400 t, 0.1 ms
// steps) is stored with an offset of 16384 counts, an int16 wave without one:
// every pass that removes the baseline leaves the trace at 0 in its units,
// and the FFT high and band passes give the 400 Hz sine of 2 mV (or 200
// counts) as it is.
TEST(AdFilter, PassesThatRemoveTheBaselineLeaveTheTraceAtZeroInItsUnits)
{
    const int n = 2000;  // 0.2 s: whole periods of both sines
    std::vector<float> mv(static_cast<std::size_t>(n));
    std::vector<std::int16_t> counts(static_cast<std::size_t>(n));
    std::vector<double> fast(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i * 1e-4;
        fast[std::size_t(i)] = std::sin(2 * M_PI * 400 * t);
        mv[std::size_t(i)] = float(-60 + 10 * std::sin(2 * M_PI * 5 * t) + 2 * fast[std::size_t(i)]);
        counts[std::size_t(i)] = std::int16_t(std::lround(-6000 + 1000 * std::sin(2 * M_PI * 5 * t) + 200 * fast[std::size_t(i)]));
    }
    struct Trace {
        const char* name;
        igor::Wave wave;
        double amplitude, step;  // of the 400 Hz sine in units; a count in units
    };
    std::vector<Trace> traces(2);
    traces[0].name = "float";
    ASSERT_EQ(igor::makeWave(traces[0].wave, "vm", mv.data(), n, "mV", "ms", false, 0.1, 0, 0, 1), 0);
    traces[0].amplitude = 2;
    traces[1].name = "int16";
    ASSERT_EQ(igor::makeWave(traces[1].wave, "im", counts.data(), n, "pA", "ms", false, 0.1, 0, 0, 1), 0);
    traces[1].amplitude = 200;
    struct Pass {
        const char* name;
        DigitalFilter f;
        bool sine;  // the response is the 400 Hz sine itself
    };
    const Pass passes[] = {
        {"FFT high pass 100", setting(4, 1, {0, 100, 0}), true},
        {"FFT band pass 400 +- 50", setting(4, 2, {0, 400, 100}), true},
        {"Butterworth high pass 100", setting(3, 1, {2, 100, 0, 0}), false},
        {"Butterworth zero-phase high pass 100", setting(3, 1, {2, 100, 0, 1}), false},
        {"Bessel band pass 400 +- 50", setting(5, 2, {2, 400, 100, 0}), false},
    };
    for (Trace& trace : traces) {
        AdConv r(7);
        ASSERT_EQ(importWavesAsChannels(r, std::vector<igor::Wave>{trace.wave}), 0) << trace.name;
        ASSERT_EQ(r.pointsPerChannel(), n);
        const AdConv::Channel& ch = r.channels[0];
        trace.step = ch.scale;
        if (trace.name == std::string("float"))
            EXPECT_EQ(ch.offset, 16384);
        for (const Pass& pass : passes) {
            r.filters[0] = pass.f;
            r.dropFilterCache(0);
            const std::int16_t* s = r.channelSamples(0);
            ASSERT_NE(s, r.rawChannel(0)) << pass.name;
            // The middle half, away from the IIR filters' start and end.
            double sum = 0, worst = 0;
            for (int i = n / 4; i < 3 * n / 4; ++i) {
                const double v = ch.physical(s[i]);
                sum += v;
                if (pass.sine)
                    worst = std::max(worst, std::abs(v - trace.amplitude * fast[std::size_t(i)]));
            }
            EXPECT_NEAR(sum / (n / 2), 0, trace.amplitude * 0.02) << trace.name << ", " << pass.name;
            // The cut toward zero and the float import's counts: two counts at most.
            if (pass.sine)
                EXPECT_LE(worst, 2.5 * trace.step) << trace.name << ", " << pass.name;
        }
        // A low pass keeps the baseline where it is.
        r.filters[0] = setting(4, 0, {0, 100, 0});
        r.dropFilterCache(0);
        const std::int16_t* s = r.channelSamples(0);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += ch.physical(s[i]);
        EXPECT_NEAR(sum / n, -60 * trace.amplitude / 2, trace.amplitude * 0.02) << trace.name;
    }
}

} // namespace
