// Event waveforms, mean waveforms, the Monte Carlo comparison and ensembles
// made from a detector.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleSequence.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "events/tests/EventTraceFixture.h"
#include "platform/keyed_archive.h"
#include "platform/memoryInfo.h"

namespace {

// A cell of one channel "ad" (trace = frame index, baseline 0.5) with events
// at the given frames, frames every dt seconds; nFrames frames.
struct Fixture {
    EventEnsemble ensemble;
    EventEnsembleExp* exp = nullptr;
    EventEnsembleDetectSet* set = nullptr;

    // trace: the channel's values when given (else the frame index).
    Fixture(double dt, int nFrames, std::vector<int> peaks, float peakVal = 2.0f, int sets = 1,
            std::vector<float> traceValues = {})
    {
        auto x = std::make_unique<EventEnsembleExp>();
        x->name = "x";
        x->totalDurationSec = dt * nFrames;
        const std::size_t n = static_cast<std::size_t>(nFrames);
        std::vector<float> lapse(n), trace(n), base(n, 0.5f);
        for (int i = 0; i < nFrames; ++i) {
            lapse[std::size_t(i)] = float(i * dt);
            trace[std::size_t(i)] = traceValues.empty() ? float(i) : traceValues[std::size_t(i)];
        }
        x->dict = kv::Value::dictionaryOf({{"lapseArrayF32", dataOfFloats(lapse.data(), lapse.size())}});
        auto cell = std::make_unique<EventEnsembleCell>();
        auto chan = std::make_unique<EventEnsembleChan>();
        chan->dict = kv::Value::dictionaryOf(
            {{"dataTypeID", "ad"}, {"waveformF32", dataOfFloats(trace.data(), trace.size())}});
        for (int s = 0; s < sets; ++s) {
            auto ds = std::make_unique<EventEnsembleDetectSet>();
            ds->dict = kv::Value::dictionaryOf({{"waveformF32_baseline", dataOfFloats(base.data(), base.size())}});
            for (int p : peaks) {
                const double t = p * dt + (s ? dt / 4 : 0);
                ds->events.push_back(std::make_unique<EventEnsembleEvent>(kv::Value::dictionaryOf(
                    {{"lapseFrame", p}, {"lapseSec", t}, {"startFrame", p - 1}, {"endFrame", p + 1},
                     {"peakVal", peakVal}})));
                ds->events.back()->detectSet = ds.get();
            }
            ds->chan = chan.get();
            chan->detectSets.push_back(std::move(ds));
        }
        cell->setChannel("ad", std::move(chan));
        x->cells.push_back(std::move(cell));
        x->adopt();
        exp = x.get();
        ensemble.addExp(std::move(x));
        set = exp->cells[0]->channel("ad")->detectSets[0].get();
    }
};

} // namespace

TEST(EventEnsembleWaveforms, CutTheWindowAroundTheAlignmentSample)
{
    Fixture f(0.125, 40, {16});  // the peak at 2.0 s
    f.ensemble.waveformParams.set("alignMethod", 0);
    f.ensemble.waveformParams.set("isBaselineSubtraction", false);
    auto w = f.set->events[0]->waveformsForPeriodRangeSec(kEnsembleAllTime, {-0.25, 0.375}, kEnsembleAllClusters);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 1u);
    EXPECT_EQ((*w)[0]->times, (std::vector<float>{-0.125f, 0, 0.125f, 0.25f}));
    EXPECT_EQ((*w)[0]->values, (std::vector<float>{15, 16, 17, 18}));
    f.ensemble.waveformParams.set("alignMethod", 3);
    EXPECT_FALSE(f.set->events[0]->waveformsForPeriodRangeSec(kEnsembleAllTime, {-1, 1}, kEnsembleAllClusters));
    f.ensemble.waveformParams.set("alignMethod", 0);
    EXPECT_FALSE(f.set->events[0]->waveformsForPeriodRangeSec({0, 1}, {-1, 1}, kEnsembleAllClusters));
    // A channel to show that the cell lacks ends the list after the event's own.
    f.ensemble.setDataTypeIDsOfWaveformsToShow({"ad", "missing", "ad"});
    w = f.set->events[0]->waveformsForPeriodRangeSec(kEnsembleAllTime, {-0.25, 0.375}, kEnsembleAllClusters);
    EXPECT_EQ(w->size(), 2u);
}

// Peak normalisation leaves an event whose peak is 0 as it is (no division by zero).
TEST(EventEnsembleWaveforms, PeakNormalisationSkipsAZeroPeak)
{
    for (float peak : {2.0f, 0.0f}) {
        Fixture f(0.125, 40, {16}, peak);
        f.ensemble.waveformParams.set("isBaselineSubtraction", true);
        f.ensemble.waveformParams.set("isNormalizePeak", true);
        auto w = f.set->events[0]->waveformsForPeriodRangeSec(kEnsembleAllTime, {-0.2, 0.2}, kEnsembleAllClusters);
        ASSERT_TRUE(w);
        const float expected = peak != 0 ? 14.5f / peak : 14.5f;
        EXPECT_EQ((*w)[0]->values.front(), expected) << peak;
    }
}

TEST(EventEnsembleWaveforms, SetsCollectOneRecordPerPassingEvent)
{
    Fixture f(0.1, 100, {10, 30, 50, 95});
    EventEnsembleWaveformLists lists;
    f.set->addWaveformsTo(lists, {0, 6}, {-0.3, 0.3}, kEnsembleAllClusters);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 3u);
    EXPECT_EQ(lists[0][2]->event, f.set->events[2].get());
    EXPECT_DOUBLE_EQ(f.set->events[3]->lapseSec(), 9.5);
}

// An event exactly at a period's end belongs to the period, as one exactly at
// its start does: events at 1, 2 and 3 s, the period 1 .. 2 s holds two.
TEST(EventEnsembleWaveforms, APeriodHoldsTheEventsAtBothItsEnds)
{
    Fixture f(0.125, 40, {8, 16, 24});
    EventEnsembleWaveformLists lists;
    f.set->addWaveformsTo(lists, {1, 2}, {-0.25, 0.25}, kEnsembleAllClusters);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0]->event, f.set->events[0].get());
    EXPECT_EQ(lists[0][1]->event, f.set->events[1].get());
}

// The start's slope crossing of the baseline: the steepest slope from the
// start frame forward to the end and back to the first frame on the other
// side of the baseline (not beyond it), drawn back from the start to where
// it crosses 0. Above the baseline: 10 at the start (frame 10), 11 and 12
// after it; below it: -1 at frame 9 (slope 11), then -30 at frame 8, whose
// steeper slope 20 lies beyond the first frame across and is not taken. The
// slope 11 crosses at frame 9 (1.125 s); 20 would leave it at the start.
TEST(EventEnsembleWaveforms, TheSlopeCrossingLooksBackToTheFirstFrameAcrossTheBaseline)
{
    std::vector<float> trace(40, -100.0f);
    const float above[] = {10, 11, 12};
    for (int i = 0; i < 3; ++i)
        trace[std::size_t(10 + i)] = above[i];
    trace[9] = -1, trace[8] = -30;
    for (float& v : trace)
        v += 0.5f;  // over the fixture's baseline of 0.5
    Fixture f(0.125, 40, {11}, 2.0f, 1, trace);
    const kv::Value cross = f.set->events[0]->valueForKey("startSlopeCrossBaseSec");
    ASSERT_FALSE(cross.isNull());
    EXPECT_DOUBLE_EQ(cross.doubleValue(), 1.125);
}

TEST(EventEnsembleWaveforms, MeanWaveformsOnACommonGrid)
{
    auto wave = [](float t0, float v) {
        auto w = std::make_unique<EventEnsembleWaveformT>();
        for (int i = 0; i < 11; ++i) {
            w->times.push_back(t0 + 0.1f * float(i));
            w->values.push_back(v);
        }
        return w;
    };
    EventEnsembleWaveformLists in(3), out;
    in[0].push_back(wave(0, 1));
    in[0].push_back(wave(0.5f, 3));
    in[1].push_back(std::make_unique<EventEnsembleWaveformT>());
    in[1].back()->times = {0};
    in[1].back()->values = {1};
    in[2].push_back(wave(0, 5));
    averageWaveforms(out, in, 1, &in);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_EQ(out[0].size(), 1u);
    EXPECT_TRUE(out[1].empty());  // a single-point waveform yields no mean
    ASSERT_EQ(out[2].size(), 1u);
    const EventEnsembleWaveformT& m = *out[0][0];
    ASSERT_EQ(m.times.size(), 55u);
    EXPECT_EQ(m.owner, &in);
    EXPECT_LT(m.times.back(), 1.5f);
    EXPECT_EQ(m.values[2], 1);          // below 0.5 s only the first
    EXPECT_EQ(m.errors[2], 0);          // one waveform: no spread
    EXPECT_EQ(m.values[54], 3);         // above 1 s only the second
    EXPECT_EQ(m.values[22], 2);         // both
    EXPECT_NEAR(m.errors[22], 1, 1e-6);  // standard deviation with divisor n
}

// The spread is summed in double and a variance below 0 counts as 0: a
// thousand equal waveforms show next to none (float sums leave a negative
// variance, a NaN, or a false spread of a large fraction of a unit).
TEST(EventEnsembleWaveforms, MeanWaveformSpreadOfEqualWaveformsIsZero)
{
    EventEnsembleWaveformLists in(1), out;
    for (int k = 0; k < 1000; ++k) {
        auto w = std::make_unique<EventEnsembleWaveformT>();
        w->times = {0, 1, 2};
        w->values = {1234.567f, 1234.567f, 1234.567f};
        in[0].push_back(std::move(w));
    }
    for (int type : {1, 2}) {
        out.clear();
        averageWaveforms(out, in, type, nullptr);
        for (float e : out[0][0]->errors)
            EXPECT_TRUE(e >= 0 && e < 1e-3) << type << " " << e;
        EXPECT_EQ(out[0][0]->values[7], 1234.567f);
    }
    const MeanAndError m = meanAndError(std::vector<double>(1000, 1234.567), 2);
    EXPECT_TRUE(m.error >= 0 && m.error < 1e-6) << m.error;
}

TEST(EventEnsembleMonteCarlo, ReproducibleRunsAndRefusedWhenMemoryIsShort)
{
    // Set 2 holds the comparison events; the jitter of set 1 against them.
    Fixture f(0.1, 200, {20, 60, 100, 140, 180}, 2.0f, 2);
    EventEnsemblePlot& plot = *f.ensemble.plot1;
    plot.plotType = "smallestJitter";
    plot.jitter2->detectSetIndex = 1;
    ASSERT_EQ(f.ensemble.detectSetN(), 2);
    EventEnsembleValueList real;
    plot.addValuesToList(real, f.ensemble.experiments(), -1, false, kEnsembleAllClusters, nullptr);
    ASSERT_EQ(real.size(), 5u);
    EXPECT_NEAR(real[0].value, -0.025, 1e-6);
    std::vector<float> rv;
    for (const auto& v : real)
        rv.push_back(float(v.value));
    auto collect = [&](std::uint64_t* state, EventEnsembleValueList& out) {
        plot.addValuesToList(out, f.ensemble.experiments(), -1, false, kEnsembleAllClusters, state);
    };
    MonteCarloResult a, b;
    ASSERT_EQ(monteCarloComparison(rv, -1, 0.1f, 1, 200, 7, collect, a), 0);
    ASSERT_EQ(monteCarloComparison(rv, -1, 0.1f, 1, 200, 7, collect, b), 0);
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.histogram.counts, b.histogram.counts);
    EXPECT_EQ(a.histogram.total, 1000);
    EXPECT_EQ(a.surrogate.size(), 1000u);
    EXPECT_EQ(a.info.rfind("Montecarlo s1 ", 0), 0u) << a.info;
    EXPECT_NE(a.info.find(" \x10" "F-test f="), std::string::npos) << a.info;
    // The comparison events themselves are untouched.
    EXPECT_DOUBLE_EQ(f.exp->cells[0]->channel("ad")->detectSets[1]->events[0]->lapseSec(), 2.025);

    // 100k values x 10000 runs would need 4 GB: refused before anything is reserved.
    kv::FixedMemoryInfo small(std::uint64_t(1) << 30);
    kv::MemoryInfo::setCurrent(&small);
    MonteCarloResult c;
    std::vector<float> many(100000, 0.5f);
    bool ran = false;
    EXPECT_EQ(monteCarloComparison(many, 0, 0.1f, 1, kMonteCarloRuns, 1,
                                   [&](std::uint64_t*, EventEnsembleValueList&) { ran = true; }, c),
              256);
    kv::MemoryInfo::setCurrent(nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(c.surrogate.capacity(), 0u);
    EXPECT_NE(c.info.find("Mbytes"), std::string::npos) << c.info;
}

TEST(EventEnsembleFromDetector, OneCellOfTheDetectorsSetsAndTrace)
{
    eventtesting::Trace d;
    d.name = "A1";
    d.unit = "mV";
    for (int i = 0; i < 1000; ++i)
        d.v[std::size_t(i)] = float(i % 50 == 25 ? 5 : 0);
    d.sets[0].enabled = d.sets[2].enabled = false;
    d.sets[1].enabled = d.sets[3].enabled = true;
    d.sets[1].threshold = d.sets[3].threshold = 2;
    d.baseline.method = 3;
    ASSERT_EQ(d.detectRange(100, 199, false, true), 0);
    d.rangeFirst = 100;
    d.rangeLast = 199;
    EventEnsemble e;
    e.addExp(std::make_unique<EventEnsembleExp>(d));
    const EventEnsembleExp& x = *e.exps[0];
    EXPECT_EQ(x.name, "A1");
    EXPECT_EQ(x.dict.get("eventDetectCondition").size(), 282u);
    ASSERT_EQ(x.allLapSec().size(), 200u);
    EXPECT_EQ(x.allLapSec()[99], 0);
    EXPECT_FLOAT_EQ(x.allLapSec()[150], 0.015f);
    const EventEnsembleChan* ch = x.cells[0]->channel("ad");
    ASSERT_TRUE(ch);
    ASSERT_EQ(ch->fullLengthWaveform().size(), 200u);
    EXPECT_EQ(ch->fullLengthWaveform()[25], 0);  // before the range
    EXPECT_EQ(ch->fullLengthWaveform()[125], 5);
    ASSERT_EQ(ch->detectSets.size(), 2u);
    EXPECT_EQ(ch->detectSets[0]->name, "event detect set[2]");
    EXPECT_EQ(ch->detectSets[1]->name, "event detect set[4]");
    EXPECT_EQ(ch->detectSets[0]->yunitTitle, "mV");
    EXPECT_EQ(e.detectSetN(), 2);
    EXPECT_EQ(e.eventSetName(1), "ad[2]");
    kv::Bytes b;
    ASSERT_EQ(x.archive(b), 0);
    std::string err;
    auto copy = EventEnsembleExp::unarchive(b, err);
    ASSERT_TRUE(copy) << err;
    EXPECT_EQ(copy->cells[0]->channel("ad")->detectSets[0]->events.size(), ch->detectSets[0]->events.size());
}

// A range from the trace's first point holds that point's value too.
TEST(EventEnsembleFromDetector, ATraceFromPointZeroHoldsEveryPointOfTheRange)
{
    eventtesting::Trace d;
    for (int i = 0; i < 1000; ++i)
        d.v[std::size_t(i)] = float(i + 1);
    for (auto [first, last] : {std::pair{0, 9}, std::pair{3, 9}}) {
        d.rangeFirst = first;
        d.rangeLast = last;
        const EventEnsembleChan ch(d, "ad");
        const auto trace = ch.fullLengthWaveform();
        ASSERT_EQ(trace.size(), 10u);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(trace[std::size_t(i)], i < first ? 0 : i + 1) << "range from " << first << ", point " << i;
    }
}

// A value that is not a number (an event without the measure) is counted
// above the range instead of indexing a bin it has not.
TEST(EventEnsembleHistogram, NotANumberCountsAboveTheRange)
{
    const float v[] = {0.05f, std::numeric_limits<float>::quiet_NaN(), 0.15f};
    std::vector<double> out;
    HistogramOutside o;
    histogramOfValues(v, 3, out, false, false, &o, 0.1f, 0, 0.2f);
    EXPECT_EQ(out, (std::vector<double>{1, 1}));
    EXPECT_EQ(o.above, 1);
    EXPECT_EQ(o.below, 0);
}

TEST(EventEnsembleFromSequence, OneCellPerRoiWithAChannelPerPlot)
{
    eventtesting::Trace d;
    d.sets[0].enabled = true;
    d.rangeFirst = 0;
    d.rangeLast = 9;
    EnsembleSequenceSource s;
    s.dataIdentifier = std::string("seq-0001-long-name");
    for (int f = 0; f < 10; ++f)
        s.frameTimesMs.push_back(100.0 * f);
    s.currentFrameCount = 10;
    s.segmentMarked = [](std::int64_t f) { return f >= 5 && f <= 7; };
    s.eventMarksSec = {0.6, 0.3};
    s.roiRectsPix = {{10, 20, 5, -4}, {1, 2, 3, 4}};
    s.pixelSizeUm = 0.5;
    EnsembleSequencePlot detected, plain;
    detected.dataTypeID = "F1";
    detected.titleWithFilters = "F1 plot";
    detected.detectors = {&d};  // ROI 0 only
    plain.dataTypeID = "ratio";
    plain.titleWithFilters = "ratio [Median (3)]";
    plain.frameCount = 10;
    plain.value = [](std::int64_t roi, std::int64_t f) { return float(roi * 100 + f); };
    plain.analysisResults = {kv::Value(), kv::Value::dictionaryOf({{"lapseSec", 0.4}, {"peakVal", 2.0f}})};
    plain.unitTitle = "ratio";
    s.plots = {detected, plain};
    auto x = experimentFromSequence(s);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->name, "seq-0001-lo");
    EXPECT_DOUBLE_EQ(x->totalDurationSec, 0.9);
    EXPECT_EQ(x->periods, (std::vector<double>{0.3, 0.6}));
    EXPECT_EQ(x->gapPeriodsSec().size(), 1u);
    EXPECT_EQ(x->dict.get("eventDetectConditionSeqImage").get("F1").get("eventDetectCondition").size(), 282u);
    ASSERT_EQ(x->cells.size(), 2u);
    EXPECT_EQ(x->cells[0]->channel("F1")->detectSets.size(), 1u);
    EXPECT_EQ(x->cells[1]->channel("F1")->fullLengthWaveform().size(), 0u);
    EXPECT_EQ(x->cells[1]->channel("ratio")->name(), "ratio [Median (3)]-2");
    EXPECT_EQ(x->cells[1]->channel("ratio")->fullLengthWaveform()[3], 103);
    ASSERT_EQ(x->cells[1]->channel("ratio")->detectSets.size(), 1u);
    EXPECT_EQ(x->cells[1]->channel("ratio")->detectSets[0]->name, "SeqPlotAnalyze");
    EXPECT_EQ(*x->cells[0]->outlineViewString("title"), "roi1 1(10,16/5,4)");
    EXPECT_EQ(x->cells[0]->textPrefixWithDelimiter("\t", false),
              "0\t10\t16\t5\t4\t5.000000\t8.000000\t2.500000\t2.000000\t");
}

// Without ROIs the cells are the spikes of the correlation plots: one per spike
// of the first list, then of the second; a spike's channel is the second list's
// detector where both hold one, its rectangle the spike's pixel.
TEST(EventEnsembleFromSequence, WithoutRoisACellPerSpikeOfEachList)
{
    eventtesting::Trace a, b, c;
    for (eventtesting::Trace* d : {&a, &b, &c}) {
        d->sets[0].enabled = true;
        d->rangeFirst = 0;
        d->rangeLast = 9;
    }
    a.name = "A";
    b.name = "B";
    c.name = "C";
    EnsembleSequenceSource s;
    s.dataIdentifier = "sparse";
    for (int f = 0; f < 10; ++f)
        s.frameTimesMs.push_back(10.0 * f);
    s.currentFrameCount = 10;
    EnsembleSequencePlot plain;
    plain.dataTypeID = "sparse";
    plain.detectors = {&a};
    s.plots = {plain};
    EXPECT_EQ(experimentFromSequence(s), nullptr);  // no spike plot: no experiment
    EnsembleSpikePlot spikes;
    spikes.dataTypeID = "sparse";
    spikes.lists = {std::vector<const EventDetect*>{&a, &b}, std::vector<const EventDetect*>{&c}};
    spikes.positions = {{3, 4}, {7, 1}};
    s.spikePlots = {spikes};
    auto x = experimentFromSequence(s);
    ASSERT_TRUE(x);
    ASSERT_EQ(x->cells.size(), 3u);
    const char* channelOf[] = {"C", "B", "C"};
    const long long roiID[] = {0, 1, 0};
    const vec2<double> at[] = {{3, 4}, {7, 1}, {3, 4}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const EventEnsembleCell& cell = *x->cells[k];
        ASSERT_NE(cell.channel("sparse"), nullptr);
        EXPECT_EQ(cell.channel("sparse")->name(), channelOf[k]);
        EXPECT_EQ(cell.roiInfo.get("roiID").longLongValue(), roiID[k]);
        const rectT<double> r = cell.roiPix();
        EXPECT_EQ((std::vector<double>{r.o.x, r.o.y, r.s.x, r.s.y}), (std::vector<double>{at[k].x, at[k].y, 0, 0}));
        EXPECT_EQ(cell.exp, x.get());
    }
    EXPECT_EQ(x->dict.get("eventDetectConditionSeqImage").size(), 0u);
}
