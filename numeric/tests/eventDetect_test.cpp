// The event detector over a plain trace: its parameter record in both byte
// orders, the binary image of a detection, the scan of the detection sets,
// the baselines and picking an event with the mouse.
#include "numeric/eventDetect.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <unistd.h>

#include "platform/byteOrder.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// A trace of one sample per millisecond, shown over 0..10 in values.
struct TraceDetect : EventDetect {
    std::vector<float> v;
    bool loaded = true;
    std::int64_t samplesForTime(double ms) const override { return std::int64_t(ms); }
    double timeForSample(std::int64_t i) const override { return double(i); }
    float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
    float displayMaxValue() const override { return 10; }
    float displayMinValue() const override { return 0; }
    std::int64_t pointCount() const override { return std::int64_t(v.size()); }
    bool isLoaded() const override { return loaded; }
    vec2<double> visibleTimeRange() const override { return {0, double(v.size() - 1) / 1000}; }
};

// Fixed baseline 0, set 0 only, absolute threshold.
TraceDetect fixedDetector(std::vector<float> v, float threshold, float minWidthMs = 0, float gapMs = 0)
{
    TraceDetect d;
    d.v = std::move(v);
    d.baseline.method = 3;
    d.baseline.fixedValue = 0;
    d.sets[0].threshold = threshold;
    d.sets[0].minWidthMs = minWidthMs;
    d.sets[0].endLevel = gapMs;
    return d;
}

std::vector<std::pair<int, int>> spans(const EventDetect::Set& s)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& e : s.events)
        out.emplace_back(e.startIndex, e.endIndex);
    return out;
}

int detect(EventDetect& d, bool finalize = false)
{
    d.resetScanAll();
    return d.detectRange(0, d.sampleCount() - 1, false, finalize);
}

} // namespace

TEST(EventDetectParams, RecordInBothByteOrdersAndTheDefaults)
{
    TraceDetect d;
    // A new detector has the program's defaults: option bits 3 force the fixed baseline.
    EXPECT_EQ(d.baseline.method, 3);
    EXPECT_TRUE(d.originAtTraceStart);
    EXPECT_TRUE(d.sets[0].enabled);
    EXPECT_FALSE(d.sets[1].enabled);
    EXPECT_EQ(d.sets[2].colour[0], 0xF000);
    EXPECT_FLOAT_EQ(float(d.baseline.weight), 0.9999f);
    EXPECT_EQ(d.displayFlags, 3);

    d.channel = 2;
    d.trace = 5;
    d.baseline.method = 4;
    d.baseline.windowMs = 250;
    d.baseline.twoPass = true;
    d.baseline.smoothFactor = 3.5;
    d.rateBinMs = 20;
    d.sets[1].enabled = true;
    d.sets[1].threshold = -2.5f;
    d.sets[1].hysteresis = true;
    d.sets[2].relative = true;
    d.sets[3].colour[2] = 0x1234;
    d.originAtTraceStart = false;
    for (bool native : {true, false}) {
        EventDetect::ParamRecord rec{};
        d.paramsToRecord(rec.data(), native);
        EXPECT_EQ(kv::load16(rec.data(), true), native ? 4 : 1024);
        EXPECT_EQ(rec[202] | rec[203], 0);  // bit 1 is never written
        TraceDetect back;
        back.paramsFromRecord(rec.data(), native);
        EXPECT_EQ(back.channel, 2);
        EXPECT_EQ(back.trace, 5);
        EXPECT_EQ(back.baseline.method, 4);
        EXPECT_EQ(back.baseline.windowMs, 250);
        EXPECT_TRUE(back.baseline.twoPass);
        EXPECT_EQ(back.baseline.smoothFactor, 3.5);
        EXPECT_EQ(back.rateBinMs, 20);
        EXPECT_TRUE(back.sets[1].enabled && back.sets[1].hysteresis && !back.sets[1].relative);
        EXPECT_EQ(back.sets[1].threshold, -2.5f);
        EXPECT_TRUE(back.sets[2].relative);
        EXPECT_EQ(back.sets[3].colour[2], 0x1234);
        EXPECT_FALSE(back.originAtTraceStart);
        // Reading the record the other way round gives the swapped block count.
        EventDetect::ParamRecord again{};
        back.paramsToRecord(again.data(), native);
        EXPECT_EQ(again, rec);
    }
    // Option bit 1 forces method 3; a smooth factor of 0 reads as 1; mode 3 is absolute.
    EventDetect::ParamRecord rec{};
    d.paramsToRecord(rec.data(), true);
    kv::store16(rec.data() + 202, 2, true);
    std::memset(rec.data() + 236, 0, 4);
    kv::store16(rec.data() + 8 + 48 + 36, 3, true);
    TraceDetect odd;
    odd.paramsFromRecord(rec.data(), true);
    EXPECT_EQ(odd.baseline.method, 3);
    EXPECT_EQ(odd.baseline.smoothFactor, 1.0);
    EXPECT_FALSE(odd.sets[1].hysteresis || odd.sets[1].relative);
}

TEST(EventDetectBinary, EventsOfEverySetComeBackAndShortImagesFail)
{
    TraceDetect d;
    EventDetect::Unit u;
    u.detected = 1;
    u.peakIndex = 7;
    u.startIndex = 5;
    u.endIndex = 9;
    u.amplitude = 2.5f;
    u.area = 4.25f;
    d.sets[3].events = {u, u};
    d.sets[3].events[1].peakIndexAdjusted = 12;
    std::vector<std::uint8_t> bytes;
    d.toBinary(bytes);
    ASSERT_EQ(bytes.size(), 298u + 2 * 68);
    TraceDetect back;
    ASSERT_EQ(back.fromBinary(bytes.data(), bytes.size()), 0);  // ends exactly at the last event
    EXPECT_TRUE(back.hasResult);
    EXPECT_EQ(back.sets[3].events, d.sets[3].events);
    std::vector<std::uint8_t> again;
    back.toBinary(again);
    EXPECT_EQ(again, bytes);

    // Truncated: the parameters stay, the events go.
    back.sets[0].threshold = 9;
    EXPECT_EQ(back.fromBinary(bytes.data(), bytes.size() - 1), 256);
    EXPECT_TRUE(back.sets[3].events.empty());
    EXPECT_FALSE(back.hasResult);
    EXPECT_EQ(back.sets[0].threshold, d.sets[0].threshold);
    EXPECT_EQ(back.fromBinary(bytes.data(), 282), 256);  // set 0's count is missing
    // Shorter than the record: nothing changes.
    ASSERT_EQ(back.fromBinary(bytes.data(), bytes.size()), 0);
    back.sets[0].threshold = 9;
    EXPECT_EQ(back.fromBinary(bytes.data(), 281), 256);
    EXPECT_EQ(back.sets[0].threshold, 9);
    EXPECT_EQ(back.sets[3].events.size(), 2u);
    EXPECT_TRUE(back.hasResult);

    // The block count decides how many sets follow; a count of -1 is an empty set.
    std::vector<std::uint8_t> two = bytes;
    kv::store16(two.data(), 2, true);
    ASSERT_EQ(back.fromBinary(two.data(), 282 + 8), 0);
    EXPECT_TRUE(back.sets[3].events.empty());
    std::vector<std::uint8_t> none(bytes.begin(), bytes.begin() + 282);
    kv::store16(none.data(), 0, true);
    ASSERT_EQ(back.fromBinary(none.data(), none.size()), 0);
    EXPECT_TRUE(back.hasResult);
    std::vector<std::uint8_t> minus = bytes;
    kv::store32(minus.data() + 282, 0xFFFFFFFFu, true);
    ASSERT_EQ(back.fromBinary(minus.data(), minus.size()), 0);
    EXPECT_EQ(back.sets[3].events.size(), 2u);
}

TEST(EventDetectScan, ThresholdsGapsWidthsAndHysteresis)
{
    // Mode 0: a positive set takes a deviation equal to its threshold, a
    // negative set does not.
    TraceDetect up = fixedDetector({0, 2, 0, 1.5f, 2, 0}, 2);
    ASSERT_EQ(detect(up), 0);
    EXPECT_EQ(spans(up.sets[0]), (std::vector<std::pair<int, int>>{{1, 1}, {4, 4}}));
    EXPECT_EQ(up.sets[0].events[0].area, 0);  // a one-sample event has no area
    TraceDetect down = fixedDetector({0, -2, -3, 0}, -2);
    ASSERT_EQ(detect(down), 0);
    EXPECT_EQ(spans(down.sets[0]), (std::vector<std::pair<int, int>>{{2, 2}}));

    // A gap of 2 samples joins excursions up to 2 samples apart; the event
    // ends at its last sample beyond the threshold; peak and area follow.
    TraceDetect gap = fixedDetector({0, 3, 0, 0, 5, 0, 0, 0, 3, 0}, 2, 0, 2);
    ASSERT_EQ(detect(gap), 0);
    EXPECT_EQ(spans(gap.sets[0]), (std::vector<std::pair<int, int>>{{1, 4}, {8, 8}}));
    EXPECT_EQ(gap.sets[0].events[0].peakIndex, 4);
    EXPECT_EQ(gap.sets[0].events[0].amplitude, 5);
    EXPECT_EQ(gap.sets[0].events[0].area, float((3 + 5) * 3 / 2.0));

    // Minimum width 3: a short event goes once the gap after it has passed,
    // or by the final pruning.
    TraceDetect narrow = fixedDetector({0, 3, 3, 0, 0, 3, 3, 3, 3, 0, 0, 0, 3, 3}, 2, 3);
    ASSERT_EQ(detect(narrow), 0);
    EXPECT_EQ(spans(narrow.sets[0]), (std::vector<std::pair<int, int>>{{5, 8}, {12, 13}}));
    ASSERT_EQ(detect(narrow, true), 0);
    EXPECT_EQ(spans(narrow.sets[0]), (std::vector<std::pair<int, int>>{{5, 8}}));

    // Hysteresis against the noise: start above 1 x noise, end at the first
    // sample at or below 0.5 x noise, which is the event's end.
    TraceDetect hyst = fixedDetector({0, 3, 2, 1, 0.4f, 0, 3, 0}, 1);
    hyst.sets[0].hysteresis = true;
    hyst.sets[0].endLevel = 0.5;
    hyst.resetScanAll();
    hyst.baseline.noiseSD = 1;
    for (std::int64_t i = 0; i < hyst.pointCount(); ++i)
        hyst.stepSet(hyst.sets[0], i, hyst.v[std::size_t(i)], 0, 1);
    EXPECT_EQ(spans(hyst.sets[0]), (std::vector<std::pair<int, int>>{{1, 4}, {6, 7}}));

    // Nothing is detected from a source that is not loaded; an empty range changes nothing.
    up.loaded = false;
    EXPECT_EQ(up.detectRange(0, 5, false, false), 256);
    up.loaded = true;
    EXPECT_EQ(up.detectRange(4, 3, false, false), 0);
    EXPECT_EQ(up.sets[0].events.size(), 2u);
}

TEST(EventDetectBaseline, WindowsPeakClippingAndTwoPasses)
{
    // A sliding mean over 5 samples of a constant trace is that constant.
    TraceDetect mean;
    mean.v.assign(20, 4);
    mean.baseline.method = 1;
    mean.baseline.windowMs = 5;
    mean.resetBaseline();
    ASSERT_EQ(mean.estimateBaseline(0, 19), 0);
    for (float b : mean.baseline.values)
        EXPECT_EQ(b, 4);
    // The sliding line on a ramp: the samples while it fills, then one ahead.
    TraceDetect ramp;
    for (int i = 0; i < 20; ++i)
        ramp.v.push_back(float(2 * i));
    ramp.baseline.method = 0;
    ramp.baseline.windowMs = 5;
    ramp.resetBaseline();
    ASSERT_EQ(ramp.estimateBaseline(0, 19), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ramp.baseline.values[std::size_t(i)], float(2 * i)) << i;
    for (int i = 4; i < 20; ++i)
        EXPECT_NEAR(ramp.baseline.values[std::size_t(i)], 2 * (i + 1), 1e-3) << i;
    // Peak clipping takes a lone peak out.
    TraceDetect clip;
    clip.v = {0, 0, 10, 0, 0};
    clip.baseline.method = 2;
    clip.baseline.iterations = 1;
    clip.resetBaseline();
    ASSERT_EQ(clip.estimateBaseline(0, 4), 0);
    for (float b : clip.baseline.values)
        EXPECT_EQ(b, 0);
    // The penalised least squares follow a straight line exactly (its second differences are 0).
    for (int method : {4, 5}) {
        TraceDetect pls;
        for (int i = 0; i < 30; ++i)
            pls.v.push_back(1 + 0.5f * i + (i == 15 ? 8.0f : 0.0f));
        pls.baseline.method = method;
        pls.baseline.smoothFactor = 1e6;
        pls.baseline.weight = 0.01;
        pls.baseline.iterations = 20;
        pls.resetBaseline();
        ASSERT_EQ(pls.estimateBaseline(0, 29), 0);
        EXPECT_NEAR(pls.baseline.values[15], 1 + 0.5 * 15, 0.5) << method;
    }
    // Two passes against a fixed value find what one pass finds.
    TraceDetect one = fixedDetector({0, 3, 4, 0, 0, 5, 0}, 2), two = one;
    two.baseline.twoPass = true;
    ASSERT_EQ(detect(one), 0);
    ASSERT_EQ(detect(two), 0);
    EXPECT_EQ(spans(two.sets[0]), spans(one.sets[0]));
}

TEST(EventDetectBaseline, AutomaticExclusionOfALongPlateau)
{
    // A plateau of 30 samples at 10 over a flat trace: after the 10-sample
    // moving average, its 21 samples at the top are one excluded range.
    TraceDetect d;
    d.v.assign(200, 0);
    for (int i = 100; i < 130; ++i)
        d.v[std::size_t(i)] = 10;
    d.baseline.method = 1;
    d.baseline.windowMs = 5;
    d.baseline.autoExclude = true;
    d.findExcludedRanges(0, 199);
    ASSERT_EQ(d.baseline.excludedRanges.size(), 1u);
    EXPECT_EQ(d.baseline.excludedRanges[0], (std::pair<std::int64_t, std::int64_t>{109, 129}));
    // A run shorter than 11 samples is kept unless it reaches the last sample.
    for (int i = 100; i < 130; ++i)
        d.v[std::size_t(i)] = i < 118 ? 10 : 0;
    d.findExcludedRanges(0, 199);
    EXPECT_TRUE(d.baseline.excludedRanges.empty());
    // With the level set by the plateau, 7 samples at the end are excluded too.
    for (int i = 100; i < 130; ++i)
        d.v[std::size_t(i)] = 10;
    for (int i = 185; i < 200; ++i)
        d.v[std::size_t(i)] = 12;
    d.findExcludedRanges(0, 199);
    EXPECT_EQ(d.baseline.excludedRanges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{109, 129}, {193, 199}}));
    // The baseline runs flat through the range at the value before it.
    d.v.assign(200, 0);
    for (int i = 100; i < 130; ++i)
        d.v[std::size_t(i)] = 10;
    d.resetScanAll();
    ASSERT_EQ(d.detectRange(0, 199, false, false), 0);
    EXPECT_EQ(d.baseline.values[120], d.baseline.values[108]);
}

TEST(EventDetectMouse, PeakUnderTheMouseIsPicked)
{
    // 11 samples over a 100-point view, values 0..10 over 100 points.
    TraceDetect d = fixedDetector({0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 0}, 2);
    ASSERT_EQ(detect(d), 0);
    const rectT<double> view(0, 0, 100, 100);
    EXPECT_EQ(d.eventAtMouse({30, 40}, view), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(d.eventAtMouse({83, 28}, view), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(d.eventAtMouse({30, 55}, view), (std::pair<int, int>{-1, -1}));  // 15 points below
    EXPECT_EQ(d.eventAtMouse({35, 40}, view), (std::pair<int, int>{-1, -1}));  // 5 points across
    EXPECT_TRUE(d.pickEventAt({80, 20}, view));
    EXPECT_EQ(d.currentEvent, 1);
    EXPECT_FALSE(d.pickEventAt({50, 50}, view));
    EXPECT_EQ(d.currentEvent, 1);
}

TEST(EventDetectEvents, SteppingAndEventsAddedByHand)
{
    // Events at samples 3 and 8 over an 11-sample view of 100 points.
    TraceDetect d = fixedDetector({0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 0}, 2);
    ASSERT_EQ(detect(d), 0);
    d.unsaved = false;
    EXPECT_EQ(d.eventCountText(), " / 2");
    d.currentEvent = 1;
    d.nextEvent();
    EXPECT_EQ(d.currentEvent, 0);  // past the last event back to the first
    d.previousEvent();
    EXPECT_EQ(d.currentEvent, 1);  // before the first to the last
    // A hand-added event goes between the two by its sample; its value is
    // measured from the baseline at the mouse.
    const rectT<double> view(0, 0, 100, 100);
    ASSERT_TRUE(d.addEventAtMouse({50, 70}, view));
    ASSERT_EQ(d.sets[0].events.size(), 3u);
    const EventDetect::Unit& u = d.sets[0].events[1];
    EXPECT_EQ(u.manual, 1);
    EXPECT_EQ(u.detected, 0);
    EXPECT_EQ(u.peak(), 5);
    EXPECT_EQ(u.start(), 5);
    EXPECT_FLOAT_EQ(u.manualAmplitude, 3);  // 30 of 100 points over 0..10
    EXPECT_EQ(d.currentEvent, 1);
    EXPECT_TRUE(d.unsaved);
    // After every event it is appended at the end.
    ASSERT_TRUE(d.addEventAtMouse({100, 50}, view));
    EXPECT_EQ(d.sets[0].events.back().peak(), 10);
    EXPECT_EQ(d.currentEvent, 3);
    EXPECT_EQ(d.dropLastEvent(d.sets[1]), 256);
    // Nothing is added without a result.
    d.hasResult = false;
    EXPECT_FALSE(d.addEventAtMouse({50, 50}, view));
}

TEST(EventDetectBinary, ExportAndImportThroughTheirPanels)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    TraceDetect d = fixedDetector({0, 3, 4, 0, 0, 5, 0, 6, 0}, 2);
    ASSERT_EQ(detect(d), 0);
    d.sets[2].enabled = true;
    d.sets[2].events = {d.sets[0].events[1]};
    ASSERT_TRUE(d.unsaved);
    const std::string path = kdtest::testPath("detection");
    // An old, longer file under the name, with a second name: no tail of it
    // is left, and the second name sees the new bytes too.
    ASSERT_TRUE(kdtest::writeFileBytes(path, std::vector<std::uint8_t>(1000, 7)));
    const std::string other = kdtest::testPath("old name");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    panels.choose(path);
    ASSERT_EQ(d.exportBinary(), 0);
    EXPECT_FALSE(d.unsaved);
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
    EXPECT_EQ(bytes.size(), 298u + 68 * (3 + 1));
    EXPECT_EQ(kdtest::readFileBytes(other), bytes);
    // Exporting again without a change gives the same file.
    panels.choose(other);
    ASSERT_EQ(d.exportBinary(), 0);
    EXPECT_EQ(kdtest::readFileBytes(other), bytes);
    panels.cancel();
    EXPECT_EQ(d.exportBinary(), 257);

    // The detection comes back in a new detector.
    TraceDetect back;
    back.v = d.v;
    panels.choose(path);
    ASSERT_EQ(back.importBinary(), 0);
    EXPECT_TRUE(back.hasResult);
    EXPECT_EQ(back.sets[0].events, d.sets[0].events);
    EXPECT_EQ(back.sets[2].events, d.sets[2].events);
    EXPECT_EQ(back.sets[0].threshold, 2);
    const std::size_t n = panels.seen().size();
    EXPECT_EQ(panels.seen()[0].defaultName, " event detect");
    EXPECT_EQ(panels.seen()[0].title, "Export to a binary file");
    EXPECT_EQ(panels.seen()[n - 1].message, "Choose Event Detect data file.");

    // An empty file stores its sentence; a file of the record alone with
    // four blocks lacks the first count.
    const std::string empty = kdtest::testPath("empty.bin");
    ASSERT_TRUE(kdtest::writeFileBytes(empty, {}));
    panels.choose(empty);
    EXPECT_EQ(back.importBinary(), 266);
    EXPECT_EQ(lastErrorMessage(), "File (empty.bin) is empty!");
    EXPECT_TRUE(back.hasResult);
    const std::string record = kdtest::testPath("record.bin");
    ASSERT_TRUE(kdtest::writeFileBytes(record, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 282)));
    panels.choose(record);
    EXPECT_EQ(back.importBinary(), 256);
    EXPECT_FALSE(back.hasResult);
    EXPECT_TRUE(back.sets[0].events.empty());
}

TEST(EventDetectBinary, CountsBeyondTheFileAreRefusedBeforeAnythingIsKept)
{
    // A count of two billion events in a file of one: refused as truncated,
    // without reserving room for them.
    TraceDetect d;
    EventDetect::Unit u;
    u.peakIndex = 4;
    d.sets[0].events = {u};
    std::vector<std::uint8_t> bytes;
    d.toBinary(bytes);
    kv::store32(bytes.data() + 282, 0x7FFFFFFFu, true);
    TraceDetect back;
    EXPECT_EQ(back.fromBinary(bytes.data(), bytes.size()), 256);
    EXPECT_TRUE(back.sets[0].events.empty());
    EXPECT_EQ(back.sets[0].events.capacity(), 0u);
    EXPECT_FALSE(back.hasResult);
}

TEST(EventDetectBaseline, LeastSquaresBaselinesSolveThePenalisedSystem)
{
    // The asymmetric least squares against the same system solved here from
    // D and its product: (W + lambda D'D) z = W y, reweighted three times.
    const int n = 60;
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i)
        y[std::size_t(i)] = std::sin(i * 0.2) + (i % 17 == 5 ? 3.0 : 0.0) + 0.1 * std::cos(i * 2.3);
    const double lambda = 50, p = 0.05;
    Eigen::SparseMatrix<double> D(n - 2, n);
    std::vector<Eigen::Triplet<double>> t;
    for (int j = 0; j < n - 2; ++j) {
        t.emplace_back(j, j, 1);
        t.emplace_back(j, j + 1, -2);
        t.emplace_back(j, j + 2, 1);
    }
    D.setFromTriplets(t.begin(), t.end());
    const Eigen::SparseMatrix<double> H = lambda * Eigen::SparseMatrix<double>(D.transpose() * D);
    Eigen::VectorXd Y = Eigen::Map<const Eigen::VectorXd>(y.data(), n), w = Eigen::VectorXd::Ones(n), z;
    for (int it = 0; it < 3; ++it) {
        Eigen::SparseMatrix<double> A = H;
        for (int j = 0; j < n; ++j)
            A.coeffRef(j, j) += w[j];
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
        z = solver.solve(w.cwiseProduct(Y));
        for (int j = 0; j < n; ++j)
            w[j] = Y[j] > z[j] ? p : 1 - p;
    }
    TraceDetect d;
    for (double v : y)
        d.v.push_back(float(v));
    d.baseline.method = 4;
    d.baseline.iterations = 3;
    d.baseline.smoothFactor = lambda;
    d.baseline.weight = p;
    d.resetBaseline();
    ASSERT_EQ(d.estimateBaseline(0, n - 1), 0);
    // The detector solves for the samples as floats.
    for (int j = 0; j < n; ++j)
        EXPECT_NEAR(d.baseline.values[std::size_t(j)], z[j], 2e-6) << j;
}

TEST(EventDetectParams, FieldsLieAtTheirOffsetsInBothOrders)
{
    TraceDetect d;
    d.channel = 3;
    d.baseline.windowMs = 12.5;
    d.sets[1].enabled = true;
    d.sets[1].threshold = -2.5f;
    d.sets[1].minWidthMs = 4;
    d.sets[1].slopeWindowMs = 1.5f;
    d.sets[1].endLevel = 0.25f;
    d.sets[1].colour[0] = 0x1234;
    d.sets[1].colour[1] = 0x5678;
    d.sets[1].colour[2] = 0x9ABC;
    d.sets[1].peakAvgBeforeMs = 0.5f;
    d.sets[1].peakAvgAfterMs = 0.75f;
    d.sets[1].spareMs = 3;
    d.sets[1].relative = true;
    d.displayFlags = 5;
    d.originAtTraceStart = true;
    d.baseline.fixedValue = -1.5;
    d.rateBinMs = 250;
    d.rateDivisor = 2;
    d.trace = 7;
    d.baseline.method = 5;
    d.baseline.noiseSD = 0.125f;
    d.baseline.iterations = 9;
    d.baseline.twoPass = true;
    d.baseline.smoothFactor = 1e4;
    d.baseline.weight = 0.5;
    d.baseline.autoExclude = true;
    d.baseline.excludeFraction = 0.75;
    struct Field {
        std::size_t at;
        int bytes;     // 2 or 4
        bool isFloat;  // a float32 when 4 bytes
        double want;
    };
    const std::vector<Field> fields = {
        {0, 2, false, 4},        {2, 2, false, 3},         {4, 4, true, 12.5},      {56, 2, false, 1},
        {58, 4, true, -2.5},     {62, 4, true, 4},         {66, 4, true, 1.5},      {70, 4, true, 0.25},
        {74, 2, false, 0x1234},  {76, 2, false, 0x5678},   {78, 2, false, 0x9ABC},  {80, 4, true, 0.5},
        {84, 4, true, 0.75},     {88, 4, true, 3},         {92, 2, false, 2},       {200, 2, false, 5},
        {202, 2, false, 1},      {206, 4, true, -1.5},     {210, 4, false, 250},    {214, 4, true, 2},
        {220, 2, false, 7},      {222, 2, false, 5},       {224, 4, true, 0.125},   {228, 4, false, 9},
        {232, 2, false, 1},      {236, 4, true, 1e4},      {240, 4, true, 0.5},     {244, 2, false, 1},
        {248, 4, true, 0.75},
    };
    for (bool native : {true, false}) {
        EventDetect::ParamRecord rec{};
        d.paramsToRecord(rec.data(), native);
        for (const Field& f : fields) {
            double got;
            if (f.bytes == 2) {
                got = double(kv::load16(rec.data() + f.at, native));
            } else {
                const std::uint32_t bits = kv::load32(rec.data() + f.at, native);
                float v;
                std::memcpy(&v, &bits, 4);
                got = f.isFloat ? double(v) : double(std::int32_t(bits));
            }
            EXPECT_FLOAT_EQ(float(got), float(f.want)) << "offset " << f.at << (native ? " native" : " swapped");
        }
        for (std::size_t at = 252; at < 282; ++at)
            EXPECT_EQ(rec[at], 0) << at;
        // The block count tells the order: 4, or 1024 read the other way round.
        EXPECT_EQ(EventDetect::recordIsNative(rec.data()), std::optional<bool>(native));
    }
    EventDetect::ParamRecord junk{};
    kv::store16(junk.data(), 7, true);
    EXPECT_EQ(EventDetect::recordIsNative(junk.data()), std::nullopt);
    // A negative smooth factor reads as 1 as well.
    EventDetect::ParamRecord rec{};
    d.paramsToRecord(rec.data(), true);
    const float minus = -3;
    std::uint32_t bits;
    std::memcpy(&bits, &minus, 4);
    kv::store32(rec.data() + 236, bits, true);
    TraceDetect back;
    back.paramsFromRecord(rec.data(), true);
    EXPECT_EQ(back.baseline.smoothFactor, 1.0);

    // The event unit: 68 bytes, its fields at their offsets, the rest 0.
    EventDetect::Unit u;
    u.detected = 1;
    u.manual = 1;
    u.valueOverride = -7;
    u.manualValueOverride = 8;
    u.peakIndex = 100;
    u.startIndex = 90;
    u.endIndex = 120;
    u.peakIndexAdjusted = 101;
    u.startIndexAdjusted = -1;
    u.endIndexAdjusted = 121;
    u.amplitude = 2.5f;
    u.manualAmplitude = -1.25f;
    u.area = 10;
    u.thresholdScale = 0.5f;
    std::uint8_t raw[EventDetect::kUnitSize + 1];
    std::memset(raw, 0xEE, sizeof raw);
    u.write(raw);
    EXPECT_EQ(raw[EventDetect::kUnitSize], 0xEE);  // nothing past 68 bytes
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 1);
    const std::pair<std::size_t, std::int32_t> ints[] = {{4, -7},   {8, 8},   {12, 100}, {16, 90},
                                                         {20, 120}, {24, 101}, {28, -1}, {32, 121}};
    for (const auto& [at, want] : ints)
        EXPECT_EQ(std::int32_t(kv::load32(raw + at, true)), want) << at;
    const std::pair<std::size_t, float> floats[] = {{40, 2.5f}, {44, -1.25f}, {52, 10}, {56, 0.5f}};
    for (const auto& [at, want] : floats) {
        const std::uint32_t b = kv::load32(raw + at, true);
        float v;
        std::memcpy(&v, &b, 4);
        EXPECT_EQ(v, want) << at;
    }
    for (std::size_t at : {2, 3, 36, 37, 38, 39, 48, 49, 50, 51, 60, 61, 62, 63, 64, 65, 66, 67})
        EXPECT_EQ(raw[at], 0) << at;
    EXPECT_EQ(EventDetect::Unit::read(raw), u);
}

TEST(EventDetectScan, APassFindsWhatSteppingEverySampleFinds)
{
    // Events on both sides of the runs the scan may pass over, in every mode
    // and direction, against stepping each sample through the sets by hand.
    std::vector<float> v(1000, 0);
    for (int at : {62, 63, 64, 127, 128, 300, 301, 302, 700, 999})
        v[std::size_t(at)] = at % 2 ? 3.0f : -3.0f;
    for (int i = 500; i < 520; ++i)
        v[std::size_t(i)] = i < 510 ? 2.5f : -2.5f;
    for (int mode = 0; mode < 3; ++mode)
        for (float threshold : {2.0f, -2.0f}) {
            TraceDetect d = fixedDetector(v, threshold, 2, 3);
            d.sets[0].hysteresis = mode == 1;
            d.sets[0].relative = mode == 2;
            d.sets[0].endLevel = mode == 1 ? 0.5f : 3;
            TraceDetect hand = d;
            ASSERT_EQ(detect(d), 0);
            hand.resetScanAll();
            const double noise = d.baseline.noiseSD;
            for (std::int64_t i = 0; i < hand.pointCount(); ++i)
                hand.stepSet(hand.sets[0], i, v[std::size_t(i)], 0, noise);
            EXPECT_EQ(d.sets[0].events, hand.sets[0].events) << "mode " << mode << " threshold " << threshold;
            EXPECT_FALSE(d.sets[0].events.empty());
        }
}

namespace {

// The same trace read as its whole array, or block by block through the
// per-sample path, which a source that reports skipped samples takes.
struct ArrayTrace : TraceDetect {
    const float* sampleArray() const override { return v.data(); }
};
struct FlaggedTrace : TraceDetect {
    bool sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const override
    {
        EventDetect::sampleBlock(first, n, values, excluded);
        return true;  // nothing is skipped, but every sample is looked at alone
    }
};

} // namespace

TEST(EventDetectBaseline, NoiseAndBaselinesAreTheSameToTheBitWhicheverWayTheSamplesAreRead)
{
    // Noise with events, an odd length (a block's last samples go singly),
    // more than one block of samples.
    std::vector<float> v(9003);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Noise of many magnitudes, so that no order of the sums is exact.
        const float u = float(seed >> 8) / float(1 << 24) * 2 - 1;
        v[i] = i % 700 < 15 ? 6.0f + u : std::ldexp(u, -int(seed % 40));
    }
    for (int method : {0, 1, 3}) {
        ArrayTrace a;
        FlaggedTrace f;
        for (TraceDetect* d : {static_cast<TraceDetect*>(&a), static_cast<TraceDetect*>(&f)}) {
            d->v = v;
            d->baseline.method = method;
            d->baseline.windowMs = 50;
            d->baseline.fixedValue = 0.125;
            d->sets[0].threshold = 4;
            d->sets[0].relative = method != 3;
            ASSERT_EQ(detect(*d, true), 0);
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.baseline.noiseSD), std::bit_cast<std::uint32_t>(f.baseline.noiseSD))
            << "method " << method;
        EXPECT_GT(a.baseline.noiseSD, 0) << "method " << method;
        ASSERT_EQ(a.baseline.values.size(), f.baseline.values.size());
        EXPECT_EQ(std::memcmp(a.baseline.values.data(), f.baseline.values.data(), a.baseline.values.size() * 4), 0)
            << "method " << method;
        EXPECT_EQ(a.sets[0].events, f.sets[0].events) << "method " << method;
        EXPECT_FALSE(a.sets[0].events.empty()) << "method " << method;
        // The means in double, which any other order of the sums would change,
        // of raw values and of deviations, with and without a clip.
        for (bool raw : {true, false})
            for (double clip : {0.0, 0.5}) {
                double ma = 0, mf = 0;
                const double* c = clip > 0 ? &clip : nullptr;
                a.noiseLevel(raw, 0, std::int64_t(v.size()) - 1, c, nullptr, &ma);
                f.noiseLevel(raw, 0, std::int64_t(v.size()) - 1, c, nullptr, &mf);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(ma), std::bit_cast<std::uint64_t>(mf))
                    << "method " << method << " raw " << raw << " clip " << clip;
            }
    }
}

TEST(EventDetectBaseline, ALongTraceReadOnEveryProcessorGivesTheOneThreadResultToTheBit)
{
    // Long enough to be cut into chunks on a machine with several
    // processors: noise, upward and downward events every 997 samples, and
    // plateaus far beyond the outlier limit across the places where 2 to 9
    // chunks (but 7) meet. A moving-mean window started on a plateau never
    // meets the one carried from the start, which keeps the mean below it,
    // and a plateau is one long event across two chunks: those chunks are
    // run again.
    std::vector<float> v(600'000);
    std::uint32_t seed = 11;
    const std::pair<std::size_t, std::size_t> plateaus[] = {
        {185'000, 215'000}, {285'000, 315'000}, {440'000, 460'000}, {475'000, 485'000}};
    for (std::size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float u = float(seed >> 8) / float(1 << 24) * 2 - 1;
        const std::size_t k = i % 997;
        v[i] = u + (k < 6 ? 8.0f - float(k) : 0.0f) + (k >= 9 && k < 13 ? -7.0f : 0.0f);
        for (const auto& [a, b] : plateaus)
            if (i >= a && i < b)
                v[i] += 60;
    }
    struct Case {
        int method;
        bool twoPass;
    };
    for (const Case c : {Case{1, false}, Case{1, true}, Case{0, false}, Case{3, false}}) {
        ArrayTrace a;
        FlaggedTrace f;
        for (TraceDetect* d : {static_cast<TraceDetect*>(&a), static_cast<TraceDetect*>(&f)}) {
            d->v = v;
            d->baseline.method = c.method;
            d->baseline.windowMs = 50;
            d->baseline.twoPass = c.twoPass;
            d->sets[0].threshold = 4;
            d->sets[0].minWidthMs = 2;
            d->sets[0].endLevel = 3;  // a gap of 3 samples
            d->sets[1].enabled = true;
            d->sets[1].hysteresis = true;
            d->sets[1].threshold = 3;
            d->sets[1].endLevel = 1;
            d->sets[2].enabled = true;
            d->sets[2].threshold = -4;
            ASSERT_EQ(detect(*d, true), 0);
        }
        const std::string what = "method " + std::to_string(c.method) + (c.twoPass ? " two passes" : "");
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.baseline.noiseSD), std::bit_cast<std::uint32_t>(f.baseline.noiseSD)) << what;
        ASSERT_EQ(a.baseline.values.size(), f.baseline.values.size()) << what;
        EXPECT_EQ(std::memcmp(a.baseline.values.data(), f.baseline.values.data(), a.baseline.values.size() * 4), 0) << what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a.sets[k].events, f.sets[k].events) << what << " set " << k;
            EXPECT_GT(a.sets[k].events.size(), 100u) << what << " set " << k;
            ASSERT_EQ(a.sets[k].ownBaseline.size(), f.sets[k].ownBaseline.size()) << what;
            EXPECT_EQ(std::memcmp(a.sets[k].ownBaseline.data(), f.sets[k].ownBaseline.data(), a.sets[k].ownBaseline.size() * 4), 0)
                << what << " set " << k;
        }
    }
}

// The time a count of samples spans comes from the first ten samples' spacing;
// a trace of fewer than three samples has no spacing to measure.
TEST(EventDetectScan, TheTimeOfASampleCountNeedsThreeSamples)
{
    const std::pair<std::size_t, double> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 5}, {4, 5}, {12, 5}};
    for (const auto& [samples, want] : cases) {
        TraceDetect d;
        d.v.assign(samples, 1.0f);
        EXPECT_EQ(d.timeForSampleCount(5), want) << samples << " samples";
    }
}
