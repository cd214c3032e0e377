// The event graph's curves: the current event aligned on its peak, every
// event behind it, their average over pre + post + 1 samples, and the
// average as text.
#include "events/EventGraph.h"

#include "bridges/igor.h"
#include "events/tests/EventTraceFixture.h"

#include <gtest/gtest.h>

namespace {

using eventtesting::Trace;

EventDetect::Unit peakAt(std::int32_t p)
{
    EventDetect::Unit u;
    u.peakIndex = u.startIndex = u.endIndex = p;
    return u;
}

}  // namespace

TEST(EventGraph, EventsAverageOverTheShownWindowAroundTheirPeaks)
{
    // Events at 1 (its window reaches before the trace), 5 and 9 (past its end).
    Trace d;
    d.v = {0, 4, 0, 0, 2, 6, 2, 0, 0, 8};
    d.baseline.method = 3;
    d.baseline.fixedValue = 1;
    d.sets[0].events = {peakAt(1), peakAt(5), peakAt(9)};
    d.currentEvent = 1;
    EventGraphRequest r;
    r.x0 = -0.2;  // 2 samples before the peak, 1 after
    r.x1 = 0.1;
    r.average = true;
    EventGraphResult out;
    ASSERT_EQ(eventGraphOutput(d, r, out), 0);
    EXPECT_EQ(out.pre, 2);
    EXPECT_EQ(out.post, 1);
    // Events feed the average only: the average and the current event.
    ASSERT_EQ(out.series.size(), 2u);
    EXPECT_EQ(out.series[0].kind, EventGraphSeries::Average);
    EXPECT_EQ(out.series[1].kind, EventGraphSeries::Current);
    // Position 0: samples 3 and 7 (event 1 has none); 1: 0, 4, 8; 2: 1, 5, 9; 3: 2, 6 (9 has none).
    EXPECT_EQ(out.series[0].y, (std::vector<double>{0, double(2.0f / 3), 6, 1}));
    EXPECT_EQ(out.series[1].y, (std::vector<double>{0, 2, 6, 2}));
    ASSERT_EQ(out.series[1].x.size(), 4u);
    EXPECT_NEAR(out.series[1].x[0], -0.2, 1e-12);
    EXPECT_NEAR(out.series[1].x[3], 0.1, 1e-12);
    EXPECT_EQ(out.averageText.substr(0, 22), "-0.200000\t 0.000000\t-0");
    EXPECT_EQ(out.averageText.substr(out.averageText.size() - 19), "0.100000\t 1.000000\t");

    // All events with baseline correction: each event its own curve, the last
    // first, cut at the trace's ends.
    r.all = true;
    r.baselineCorrection = true;
    ASSERT_EQ(eventGraphOutput(d, r, out), 0);
    ASSERT_EQ(out.series.size(), 5u);
    EXPECT_EQ(out.series[0].eventNumber, 3);
    EXPECT_EQ(out.series[0].y, (std::vector<double>{-1, -1, 7}));
    EXPECT_EQ(out.series[1].y, (std::vector<double>{-1, 1, 5, 1}));
    EXPECT_EQ(out.series[2].y, (std::vector<double>{-1, 3, -1}));
    EXPECT_EQ(out.series[3].kind, EventGraphSeries::Average);
    EXPECT_EQ(out.series[3].y, (std::vector<double>{-1, double(-1.0f / 3), 5, 0}));
    EXPECT_EQ(out.series[4].y, (std::vector<double>{-1, 1, 5, 1}));

    // A position no event reaches averages to 0.
    r.all = false;
    r.baselineCorrection = false;
    r.x0 = -1.0;
    ASSERT_EQ(eventGraphOutput(d, r, out), 0);
    EXPECT_EQ(out.series[0].y.front(), 0);
    EXPECT_EQ(out.series[0].y.size(), 12u);

    d.currentEvent = 3;
    EXPECT_EQ(eventGraphOutput(d, r, out), 256);
    d.currentSet = 1;
    d.currentEvent = 0;
    EXPECT_EQ(eventGraphOutput(d, r, out), 256);
}

TEST(EventGraph, TheValueRangeFollowsTheShownValuesOrThePeaks)
{
    // Events of 4, 6 and 8 over a baseline of 1; the window shows 0..6 around the second.
    Trace d;
    d.v = {0, 4, 0, 0, 2, 6, 2, 0, 0, 8};
    d.baseline.method = 3;
    d.baseline.fixedValue = 1;
    d.sets[0].events = {peakAt(1), peakAt(5), peakAt(9)};
    for (auto [k, a] : {std::pair{0, 4.0f}, {1, 6.0f}, {2, 8.0f}})
        d.sets[0].events[std::size_t(k)].amplitude = a;
    d.currentEvent = 1;
    EventGraphRequest r;
    r.x0 = -0.1;
    r.x1 = 0.1;
    struct Case {
        bool baseline, all, average;
        float threshold;
        int scaleY;
        vec2<double> range;
    } cases[] = {
        {false, false, false, 1, 0, {2, 6}},   // samples 4..6 hold 2, 6, 2
        {false, false, false, 1, 1, {3, 5}},   // half as high
        {true, false, false, 1, 0, {0, 6}},    // the current event's peak
        {true, true, false, 1, 0, {0, 8}},     // the tallest of all
        {true, false, true, 1, 0, {0, 6}},     // the mean 6, or the current event
        {true, false, false, -1, 0, {0, 0}},   // downward: none of the peaks goes down
    };
    for (const Case& c : cases) {
        r.baselineCorrection = c.baseline;
        r.all = c.all;
        r.average = c.average;
        d.sets[0].threshold = c.threshold;
        const std::optional<vec2<double>> y = eventGraphYRange(d, r, c.scaleY);
        ASSERT_TRUE(y.has_value());
        EXPECT_EQ(*y, c.range) << c.baseline << c.all << c.average << " " << c.threshold << " " << c.scaleY;
    }
    // Downward events with baseline correction and z = 1 show -m .. 0.
    for (auto& e : d.sets[0].events)
        e.amplitude = -e.amplitude;
    r.all = true;
    r.average = false;
    d.sets[0].threshold = -1;
    EXPECT_EQ(*eventGraphYRange(d, r, 0), (vec2<double>{-8, 0}));
    d.currentEvent = 7;
    EXPECT_FALSE(eventGraphYRange(d, r, 0).has_value());
}

TEST(EventGraph, EveryShownCurveGoesToOneIgorGraph)
{
    Trace d;
    d.name = "a long data id of the trace";
    d.v = {0, 4, 0, 0, 2, 6, 2, 0, 0, 8};
    d.baseline.method = 3;
    d.sets[0].events = {peakAt(1), peakAt(5)};
    d.currentEvent = 1;
    EventGraphRequest r;
    r.x0 = -0.1;
    r.x1 = 0.1;
    r.all = r.average = true;
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    const int st = sendEventGraphToIgor(d, r);
    igor::setChannel(nullptr);
    ASSERT_EQ(st, 0);
    std::vector<std::string> names;
    for (const igor::Wave& w : igorPro.waves)
        names.push_back(w.name);
    // The events from the last, the mean, the current event; 20 bytes of the id.
    EXPECT_EQ(names, (std::vector<std::string>{"a_long_data_id_of_th_2", "a_long_data_id_of_th_1", "a_long_data_id_of_th_mean",
                                               "a_long_data_id_of_th_smooth"}));
    ASSERT_EQ(igorPro.waves.size(), 4u);
    EXPECT_DOUBLE_EQ(igorPro.waves[0].xStep, 0.1);
    int displays = 0, appends = 0;
    for (const std::string& c : igorPro.traffic) {
        displays += c.rfind("Display", 0) == 0;
        appends += c.rfind("AppendToGraph", 0) == 0;
    }
    EXPECT_EQ(displays, 1);
    EXPECT_EQ(appends, 3);
}
