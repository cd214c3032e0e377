// The measures of detected events against numpy's on a synthetic trace, the
// effective positions and values they use, the events table, the peak-time
// histograms and the text export of the tables.
#include "numeric/eventMeasures.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// A trace sampled every dt ms over a fixed baseline, in mV.
struct Trace : EventDetect {
    std::vector<float> v;
    double dt = 1;
    std::string name = "run";
    std::int64_t samplesForTime(double ms) const override { return std::int64_t(ms / dt); }
    double timeForSample(std::int64_t i) const override { return double(i) * dt; }
    float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
    float displayMaxValue() const override { return 10; }
    float displayMinValue() const override { return 0; }
    std::int64_t pointCount() const override { return std::int64_t(v.size()); }
    bool isLoaded() const override { return true; }
    vec2<double> visibleTimeRange() const override { return {0, double(v.size()) * dt / 1000}; }
    std::string unitText() const override { return "mV"; }
    std::string sourceName() const override { return name; }
};

EventDetect::Unit unitAt(std::int32_t s, std::int32_t p, std::int32_t e, float amplitude)
{
    EventDetect::Unit u;
    u.detected = 1;
    u.startIndex = s;
    u.peakIndex = p;
    u.endIndex = e;
    u.amplitude = amplitude;
    return u;
}

Trace fixedBaseline(std::vector<float> v, double base = 0)
{
    Trace d;
    d.v = std::move(v);
    d.baseline.method = 3;
    d.baseline.fixedValue = base;
    d.sets[0].enabled = true;
    return d;
}

}  // namespace

TEST(EventMeasures, AgreeWithNumpyOnASyntheticTrace)
{
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/event_measures.txt");
    std::size_t n = 0;
    double dt = 0, base = 0;
    int K = 0;
    in >> n >> dt >> base >> K;
    std::vector<float> v(n);
    for (float& x : v)
        in >> x;
    std::size_t count = 0;
    in >> count;
    ASSERT_EQ(count, 4u) << "tests/data/event_measures.txt missing or short";
    Trace d = fixedBaseline(v, base);
    d.dt = dt;
    EventDetect::Set& s = d.sets[0];
    s.slopeSamples = K;
    s.slopeWindowMs = float(K * dt);
    struct Want {
        double p, lapse, start, end, slope, hw, area;
    };
    std::vector<Want> want(count);
    for (Want& w : want) {
        std::int32_t S, P, E;
        in >> S >> P >> E >> w.p >> w.lapse >> w.start >> w.end >> w.slope >> w.hw >> w.area;
        s.events.push_back(unitAt(S, P, E, float(w.p)));
    }
    double binW = 0;
    std::size_t bins = 0;
    in >> binW >> bins;
    std::vector<int> hist(bins);
    for (int& c : hist)
        in >> c;
    ASSERT_TRUE(in) << "tests/data/event_measures.txt is short";

    const std::vector<EventMeasures> m = measureEvents(d, s);
    ASSERT_EQ(m.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(m[k].lapseSec, want[k].lapse);
        EXPECT_DOUBLE_EQ(m[k].startSec, want[k].start);
        EXPECT_DOUBLE_EQ(m[k].endSec, want[k].end);
        EXPECT_FLOAT_EQ(m[k].peakVal, float(want[k].p));
        EXPECT_FLOAT_EQ(m[k].baseVal, float(base));
        ASSERT_TRUE(m[k].slopePerMs);
        EXPECT_FLOAT_EQ(*m[k].slopePerMs, float(want[k].slope));
        EXPECT_DOUBLE_EQ(m[k].halfWidthSec, want[k].hw);
        EXPECT_NEAR(m[k].areaUnderCurve, want[k].area, 1e-15);
        EXPECT_GT(m[k].areaUnderCurve, 0);
        EXPECT_EQ(m[k].lapseFrame, s.events[k].peakIndex);
    }
    std::vector<int> counts;
    EXPECT_EQ(eventTimesText(d, s, nullptr, &counts, nullptr, float(binW)), 0);
    EXPECT_EQ(counts, hist);
    int most = 0;
    for (int c : hist)
        most = std::max(most, c);
    EXPECT_EQ(maxEventsPerBin(d, s, float(binW)), most);
}

TEST(EventMeasures, EffectivePositionsValuesAndEdges)
{
    // A lone upward peak of 4 at sample 3 over baseline 1.
    Trace d = fixedBaseline({1, 1, 1, 5, 1, 1, 1, 1, 1, 1}, 1);
    EventDetect::Set& s = d.sets[0];
    s.slopeSamples = 2;
    s.slopeWindowMs = 2;
    EventDetect::Unit adjusted = unitAt(0, 9, 9, 4);
    adjusted.peakIndexAdjusted = 5;
    adjusted.startIndexAdjusted = 2;
    EventDetect::Unit manual = unitAt(1, 3, 5, 4);
    manual.manual = 1;
    manual.manualAmplitude = 2.5f;
    EventDetect::Unit typed = manual;
    typed.manualValueOverride = -3;
    EventDetect::Unit overridden = unitAt(1, 3, 5, 4);
    overridden.valueOverride = 7;
    EventDetect::Unit atOne = unitAt(0, 1, 0, 4);  // end before start: no area
    EventDetect::Unit late = unitAt(9, 3, 20, 4);  // slope window past the end; end past the trace
    s.events = {adjusted, manual, typed, overridden, atOne, late};
    const std::vector<EventMeasures> m = measureEvents(d, s);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].lapseFrame, 5);
    EXPECT_EQ(m[0].startFrame, 2);
    EXPECT_EQ(m[0].endFrame, 9);
    EXPECT_DOUBLE_EQ(m[0].lapseSec, 0.005);
    EXPECT_FLOAT_EQ(m[1].peakVal, 2.5f);
    EXPECT_FLOAT_EQ(m[2].peakVal, -3.0f);
    EXPECT_FLOAT_EQ(m[3].peakVal, 7.0f);
    EXPECT_FLOAT_EQ(m[3].baseVal, 1.0f);
    // From sample 1 to 3: (5 - 1) / 2 ms.
    ASSERT_TRUE(m[3].slopePerMs);
    EXPECT_FLOAT_EQ(*m[3].slopePerMs, 2.0f);
    EXPECT_FALSE(m[5].slopePerMs);
    // A lone peak spans two samples; a peak at index 1 takes 0 as its left edge untested.
    EXPECT_DOUBLE_EQ(m[1].halfWidthSec, 0.002);
    EXPECT_DOUBLE_EQ(m[4].halfWidthSec, 0.002);
    // The trapezoids from 1 to 5 over baseline 1: 4 x 1 ms; stopped at the last point.
    EXPECT_DOUBLE_EQ(m[1].areaUnderCurve, 0.004);
    EXPECT_DOUBLE_EQ(m[4].areaUnderCurve, 0);
    EXPECT_DOUBLE_EQ(m[5].areaUnderCurve, 0);

    // A downward event has a positive half width and area.
    Trace down = fixedBaseline({0, 0, -2, -4, -3, -1, 0, 0});
    down.sets[0].events = {unitAt(1, 3, 6, -4)};
    const EventMeasures dm = measureEvents(down, down.sets[0]).at(0);
    EXPECT_DOUBLE_EQ(dm.halfWidthSec, 0.004);  // samples 2..4 lie within -4..-2: edges 1 and 5
    EXPECT_DOUBLE_EQ(dm.areaUnderCurve, 0.01);
}

TEST(EventMeasures, ValuesAreWrittenInFullAsTheirShortestExactText)
{
    struct Case {
        const char* key;
        double value;
        const char* text;
    } cases[] = {
        {"baseVal", -60, "-60"},
        {"baseVal", -60.25, "-60.25"},
        {"peakVal", 120, "120"},
        {"peakVal", 2.5, "2.5"},
        {"peakVal", 0.1, "0.1"},
        {"baseVal", 999.5, "999.5"},
        {"baseVal", 16384, "16384"},
        {"lapseSec", 0.0005, "0.0005"},
        {"lapseSec", 1e-05, "1e-05"},
        {"lapseSec", 1500, "1500"},
        {"endSec", 123.456, "123.456"},
        {"areaUnderCurve", 1e20, "1e+20"},
        {"slopePerMs", -30, "-30"},
    };
    for (const Case& c : cases) {
        EventMeasures m;
        const std::string key = c.key;
        if (key == "baseVal")
            m.baseVal = float(c.value);
        else if (key == "peakVal")
            m.peakVal = float(c.value);
        else if (key == "lapseSec")
            m.lapseSec = c.value;
        else if (key == "endSec")
            m.endSec = c.value;
        else if (key == "areaUnderCurve")
            m.areaUnderCurve = c.value;
        else
            m.slopePerMs = float(c.value);
        EXPECT_EQ(m.text(key), c.text) << key << " " << c.value;
    }
}

// The times of an event are a sample's index times the interval, and its half
// width a number of samples times the interval: written at the interval's
// decimals, without the binary rounding of the product (sample 9 at 33.6 ms is
// 0.3024 s, not 0.3024000000000001; 98 samples at 0.1 ms are 0.0098 s, not
// 0.009800000000000001); an interval of no short decimal (1/3 ms) keeps the
// product as it is.
TEST(EventMeasures, TimesAreWrittenAtTheIntervalsDecimals)
{
    const struct {
        double dt;
        std::int32_t start, peak, end, halfSamples;
        const char *startText, *peakText, *endText, *halfText;
    } cases[] = {
        {33.6, 3, 9, 12345, 2, "0.1008", "0.3024", "414.792", "0.0672"},
        {0.1, 3, 7, 100001, 2, "0.0003", "0.0007", "10.0001", "0.0002"},
        {0.1, 3, 60, 100001, 98, "0.0003", "0.006", "10.0001", "0.0098"},
        {0.05, 3, 7, 12345, 2, "0.00015", "0.00035", "0.61725", "0.0001"},
        {0.05, 3, 60, 12345, 98, "0.00015", "0.003", "0.61725", "0.0049"},
        {0.3, 3, 7, 100001, 2, "0.0009", "0.0021", "30.0003", "0.0006"},
        {1 / 3.0, 3, 7, 100001, 2, "0.001", "0.002333333333333333", "33.33366666666667", "0.0006666666666666666"},
    };
    for (const auto& c : cases) {
        std::vector<float> v(std::size_t(c.end) + 5, -60.0f);
        // Inside the half-width band from the left edge + 1 to the right edge - 1.
        const std::int32_t left = c.peak - c.halfSamples / 2;
        for (std::int32_t i = left + 1; i < left + c.halfSamples; ++i)
            v[std::size_t(i)] = -45.0f;
        Trace d = fixedBaseline(std::move(v), -60);
        d.dt = c.dt;
        d.sets[0].events = {unitAt(c.start, c.peak, c.end, 20)};
        const EventMeasures m = measureEvents(d, d.sets[0]).at(0);
        EXPECT_EQ(m.text("startSec"), c.startText) << c.dt;
        EXPECT_EQ(m.text("lapseSec"), c.peakText) << c.dt;
        EXPECT_EQ(m.text("endSec"), c.endText) << c.dt;
        EXPECT_EQ(m.text("halfWidthSec"), c.halfText) << c.dt << " " << c.halfSamples;
    }
}

// A pulse of whole millivolts on a baseline of -60 mV, its area the sum of its
// samples times the interval: written as that decimal wherever the pulse lies
// in the trace and whatever the interval, though the trapezoids' widths come
// from sample times whose rounding grows with the time.
TEST(EventMeasures, AreasAreWrittenAsTheirDecimal)
{
    const std::vector<float> pulse = {0, 3, 9, 14, 18, 20, 17, 12, 8, 5, 3, 1, 0};  // sum 110
    const struct {
        double dt;
        const char* area;
    } intervals[] = {{0.1, "0.011"}, {0.05, "0.0055"}, {0.02, "0.0022"}, {0.3, "0.033"}};
    for (const auto& c : intervals)
        for (const std::int32_t at : {0, 3, 1000, 12345, 100000}) {
            std::vector<float> v(std::size_t(at) + pulse.size() + 5, -60.0f);
            for (std::size_t k = 0; k < pulse.size(); ++k)
                v[std::size_t(at) + k] += pulse[k];
            Trace d = fixedBaseline(v, -60);
            d.dt = c.dt;
            d.sets[0].events = {unitAt(at, at + 5, at + std::int32_t(pulse.size()) - 1, 20)};
            const EventMeasures m = measureEvents(d, d.sets[0]).at(0);
            EXPECT_NEAR(m.areaUnderCurve, 110 * c.dt / 1000, 1e-12) << c.dt << " at " << at;
            EXPECT_EQ(m.text("areaUnderCurve"), c.area) << c.dt << " at " << at << ": " << m.areaUnderCurve;
        }
    // Past the range of 32-bit values an area keeps its double.
    EventMeasures big;
    big.areaUnderCurve = 1e300;
    EXPECT_EQ(big.text("areaUnderCurve"), "1e+300");
    big.areaUnderCurve = 1.5e-300;
    EXPECT_EQ(big.text("areaUnderCurve"), "1.5e-300");
}

TEST(EventMeasures, TheEventsTableAndTheTextOfEverySet)
{
    Trace d = fixedBaseline({0, 0, 1, 3, 1, 0, 0, 0}, 0.5);
    d.dt = 0.5;
    d.sets[0].slopeSamples = 20;
    d.sets[0].slopeWindowMs = 10;
    d.sets[0].events = {unitAt(1, 3, 5, 2.5f)};
    const std::string heading =
        "peak time [s]\tpeak value [mV]\tbase line [mV]\tstart time [s]\tend time [s]\tslope [mV/ms]\t"
        "half width [s]\tarea under curve [mVxs]\tpeak frame\tstart frame\tend frame\t\n";
    EXPECT_EQ(eventsTableText(d, d.sets[0]),
              heading + "0.0015\t2.5\t0.5\t0.0005\t0.0025\t(null)\t0.001\t0.0015\t3\t1\t5\t\n");
    EXPECT_EQ(eventsTableText(d, d.sets[1]), heading);
    // Sets without events have no text.
    EXPECT_EQ(d.eventsText(0), eventsTableText(d, d.sets[0]));
    EXPECT_EQ(d.eventsText(1), "");
    EXPECT_EQ(d.allSetsText(), "run event detect set[1] " + eventsTableText(d, d.sets[0]) + "\n");
    std::vector<std::string> order = {"stale"};
    const auto labels = measureLabels(d, order);
    ASSERT_EQ(order.size(), 11u);
    EXPECT_EQ(order.front(), "lapseSec");
    EXPECT_EQ(labels.at("areaUnderCurve"), "area under curve [mVxs]");
}

TEST(EventMeasures, PeakTimeHistogramsAndTexts)
{
    struct Case {
        std::vector<std::int32_t> peaks;
        float w;
        std::string before, after;
        int most;
    };
    const Case cases[] = {
        {{3, 12, 18}, 10, "old", "1,2", 2},
        {{3, 12, 20}, 10, "", "1,1", 1},  // the latest time falls beyond the last bin
        {{3, 12}, 0, "x", "x3,12,", 0},
        {{}, 10, "kept", "kept", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Trace d = fixedBaseline(std::vector<float>(30, 0));
        for (std::int32_t p : c.peaks)
            d.sets[0].events.push_back(unitAt(p, p, p, 1));
        std::string text = c.before;
        std::vector<double> times;
        EXPECT_EQ(eventTimesText(d, d.sets[0], &text, nullptr, &times, c.w), 0);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(times.size(), c.w > 0 ? 0u : c.peaks.size());
        EXPECT_EQ(maxEventsPerBin(d, d.sets[0], c.w), c.most);
    }
    Trace half = fixedBaseline(std::vector<float>(30, 0));
    half.dt = 0.5;
    half.sets[0].events = {unitAt(25, 25, 25, 1)};
    std::string t;
    eventTimesText(half, half.sets[0], &t, nullptr, nullptr, 0);
    EXPECT_EQ(t, "12.5,");

    std::vector<int> counts = {9};
    const double values[] = {0, 0.5, 1, 2.9, 3, -1};
    histogramOfValues(6, values, counts, 0, 0, 3);
    EXPECT_EQ(counts, std::vector<int>{9});
    histogramOfValues(6, values, counts, 1, 0, 3);
    EXPECT_EQ(counts, (std::vector<int>{2, 1, 1}));
    std::string s = "old";
    setCountsText(0, nullptr, s);
    EXPECT_EQ(s, "");
    const int three[] = {3, 0, 5};
    setCountsText(3, three, s);
    EXPECT_EQ(s, "3,0,5");
}

TEST(EventMeasures, TextExportWritesEachFilledSetThroughAFreshFile)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    Trace d = fixedBaseline({0, 0, 1, 3, 1, 0, 0, 0});
    d.sets[2].events = {unitAt(1, 3, 5, 3)};
    const std::string base = kdtest::testPath("run");
    // An old, longer file under the name leaves no tail, and a second name
    // of it sees the new bytes too.
    ASSERT_TRUE(kdtest::writeFileBytes(base + ".3.txt", std::vector<std::uint8_t>(5000, 'x')));
    ASSERT_EQ(::link((base + ".3.txt").c_str(), (base + ".old").c_str()), 0);
    panels.choose(base);
    ASSERT_EQ(d.exportTextFiles(), 0);
    const std::vector<std::uint8_t> got = kdtest::readFileBytes(base + ".3.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), d.eventsText(2));
    EXPECT_EQ(kdtest::readFileBytes(base + ".old"), got);
    for (const char* none : {".1.txt", ".2.txt", ".4.txt"})
        EXPECT_NE(::access((base + none).c_str(), F_OK), 0) << none;
    EXPECT_EQ(panels.seen().at(0).defaultName, "run event detect");
    EXPECT_EQ(panels.seen().at(0).title, "Export to text files");
    EXPECT_EQ(panels.seen().at(0).message, "Export detected events as text file(s).  '.txt' is added.");
    panels.cancel();
    EXPECT_EQ(d.exportTextFiles(), 257);

    // A file that cannot be written ends the export with 256 and its
    // sentence; the files before it stay, nothing after it is written.
    d.sets[0].events = d.sets[2].events;
    d.sets[3].events = d.sets[2].events;
    const std::string other = kdtest::testPath("blocked");
    ASSERT_EQ(::mkdir((other + ".3.txt").c_str(), 0755), 0);
    ASSERT_TRUE(kdtest::writeFileBytes(other + ".3.txt/inside", {1}));
    panels.choose(other);
    EXPECT_EQ(d.exportTextFiles(), 256);
    EXPECT_EQ(lastErrorMessage(), "Could not write the file (blocked.3.txt).");
    EXPECT_FALSE(kdtest::readFileBytes(other + ".1.txt").empty());
    EXPECT_EQ(kdtest::readFileBytes(other + ".3.txt/inside"), std::vector<std::uint8_t>{1});
    EXPECT_NE(::access((other + ".4.txt").c_str(), F_OK), 0);

    // A write that fails part way (files limited to 64 bytes here) leaves the
    // old file as it was: it is not removed or cut before the new one is whole.
    const std::string keep = kdtest::testPath("keep");
    ASSERT_TRUE(kdtest::writeFileBytes(keep + ".1.txt", std::vector<std::uint8_t>(40, 'k')));
    panels.choose(keep);
    {
        struct rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = was;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int st = d.exportTextFiles();
        ::setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(st, 256);
    }
    EXPECT_EQ(lastErrorMessage(), "Could not write the file (keep.1.txt).");
    EXPECT_EQ(kdtest::readFileBytes(keep + ".1.txt"), std::vector<std::uint8_t>(40, 'k'));
}

// A typed name that ends in ".txt" keeps that extension once, after the set
// number; and a peak time made of its sample and the interval (sample 132 at
// 0.1 ms) reads as the decimal it is, as read back from the file.
TEST(EventMeasures, TheTextFileKeepsATypedExtensionOnceAndSampleTimesReadAsDecimals)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    Trace d = fixedBaseline(std::vector<float>(200, 0));
    d.dt = 0.1;
    d.v[132] = 3;
    d.sets[0].events = {unitAt(130, 132, 135, 3)};
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"ev1.txt", "ev1.1.txt"},
        {"ev2.TXT", "ev2.1.txt"},
        {"ev3", "ev3.1.txt"},
        {"ev4.dat", "ev4.dat.1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        kdtest::TempFolder folder;
        panels.choose((folder.dir() / c.typed).string());
        ASSERT_EQ(d.exportTextFiles(), 0);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.dir()))
            names.push_back(e.path().filename().string());
        ASSERT_EQ(names, std::vector<std::string>{c.written});
        std::ifstream in(folder.dir() / c.written);
        std::string heading, row;
        ASSERT_TRUE(std::getline(in, heading) && std::getline(in, row));
        std::vector<std::string> cells;
        std::stringstream cut(row);
        for (std::string cell; std::getline(cut, cell, '\t');)
            cells.push_back(cell);
        ASSERT_GE(cells.size(), 5u) << row;
        EXPECT_EQ(cells[0], "0.0132");  // peak time [s]
        EXPECT_EQ(cells[3], "0.013");   // start time [s]
        EXPECT_EQ(cells[4], "0.0135");  // end time [s]
    }
}
