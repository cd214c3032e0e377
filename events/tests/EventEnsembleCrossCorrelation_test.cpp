// The ensemble's cross-correlation: cell pairs per experiment and segment,
// pairs tied across experiments, the table's settings, rows, text and Igor export.
#include "events/ensemble/EventEnsembleCrossCorrelation.h"

#include <gtest/gtest.h>

#include "bridges/igor.h"
#include "events/tests/EnsembleFixture.h"

using namespace ensembletesting;

namespace {

// Makes a plot whose main measure is the event time. It is built on a pointer to the ensemble, so
// the ensemble must outlive it.
EventEnsemblePlotSingle lapsePlot(EventEnsemble& e)
{
    EventEnsemblePlotSingle p(&e);
    p.plotType = "lapseSec";
    return p;
}

} // namespace

TEST(EnsembleCrossCorrelation, PairsOfCellsInCellOrder)
{
    EventEnsemble e;
    // Three cells give 3 * 2 / 2 = 3 pairs, each taken once with the earlier cell first. A cell
    // with a single event is paired like the others.
    e.addExp(makeExp({}, 0.1, 60, {}, {}, {{"c1", {1.0, 2.0}}, {"c2", {1.01, 2.02}}, {"c3", {5.0}}}));
    SpikeTimingUnits out;
    pairLaps(out, *e.exps[0], lapsePlot(e), 0, false);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::string> names;
    for (const auto& s : out)
        names.push_back(s->pairName);
    EXPECT_EQ(names, (std::vector<std::string>{"c1-c2", "c1-c3", "c2-c3"}));
    EXPECT_TRUE(out[0]->children.empty());  // no gaps: one segment
    EXPECT_DOUBLE_EQ(out[0]->duration, 60);
    EXPECT_EQ(out[0]->train1, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(out[0]->expName, "rec1");

    EventEnsemble one;
    // An experiment with one cell has nothing to pair with, so the list stays empty and no cell is
    // paired with itself.
    one.addExp(makeExp({1.0}, 0.1, 60));
    SpikeTimingUnits none;
    pairLaps(none, *one.exps[0], lapsePlot(one), 0, false);
    EXPECT_TRUE(none.empty());
}

// The pairs compare event times. A main measure that is a time gives those times; any
// other (the window's first measure is the frequency) stands for the peak times.
TEST(EnsembleCrossCorrelation, PairsCompareEventTimesWhateverTheMainMeasure)
{
    EventEnsemble e;
    e.addExp(makeExp({}, 0.1, 60, {}, {}, {{"c1", {1.0, 2.0, 4.0}}, {"c2", {1.1, 2.1, 4.1}}}));
    for (const char* measure : {"lapseSec", "eventFreq", "peakVal", "interval", "durationSec"}) {
        SCOPED_TRACE(measure);
        EventEnsemblePlotSingle p(&e);
        p.plotType = measure;
        SpikeTimingUnits out;
        pairLaps(out, *e.exps[0], p, 0, false);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->train1.size(), 3u);
        ASSERT_EQ(out[0]->train2.size(), 3u);
        EXPECT_NEAR(out[0]->train1[2], 4.0, 1e-6);
        EXPECT_NEAR(out[0]->train2[0], 1.1, 1e-6);
    }
}

TEST(EnsembleCrossCorrelation, GapsCutThePeriodIntoSegments)
{
    // Frames every 0.1 s over 60 s; gaps 10-12 s and 30-31 s, and a short one at 40 s.
    EventEnsemble e;
    // Gap records are frame numbers with both ends included, so 100 to 119 covers 10.0 to 12.0 s
    // and 300 to 309 covers 30.0 to 31.0 s. The single frame 400 lasts 0.1 s and does not cut.
    e.addExp(makeExp({}, 0.1, 60, gapRecords({{100, 119}, {300, 309}, {400, 400}}), {},
                     {{"c1", {5.0, 10.0, 12.0, 31.0, 59.0}}, {"c2", {5.1, 20.0}}}));
    SpikeTimingUnits out;
    pairLaps(out, *e.exps[0], lapsePlot(e), 0, false);
    ASSERT_EQ(out.size(), 1u);
    const SpikeTimingSum& s = *out[0];
    ASSERT_EQ(s.children.size(), 3u);
    // What remains is 0 to 10, 12 to 30 and 31 to 60 s. The last segment is kept although c2 has
    // no event in it.
    const double durations[] = {10, 18, 29};
    const std::vector<double> trains[] = {{5.0, 10.0}, {12.0}, {31.0, 59.0}};  // boundaries belong to the segment
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(s.children[k].duration, durations[k], 1e-5) << k;
        ASSERT_EQ(s.children[k].train1.size(), trains[k].size()) << k;
        for (std::size_t i = 0; i < trains[k].size(); ++i)
            EXPECT_NEAR(s.children[k].train1[i], trains[k][i], 1e-5);
    }
    EXPECT_EQ(s.children[0].pairName, "c1-c2");

    // A gap that ended before a later period starts does not cut that period.
    EventEnsemble later;
    // The boundary at 20 s makes period 1 run from 20 to 60 s, hence a duration of 40. The gap
    // ends at 12 s and the event at 15 s belongs to period 0, so only the one at 25 s is left.
    later.addExp(makeExp({}, 0.1, 60, gapRecords({{100, 119}}), {20}, {{"c1", {15.0, 25.0}}, {"c2", {25.1}}}));
    SpikeTimingUnits second;
    pairLaps(second, *later.exps[0], lapsePlot(later), 1, false);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0]->children.empty());
    EXPECT_DOUBLE_EQ(second[0]->duration, 40);
    EXPECT_EQ(second[0]->train1.size(), 1u);
}

TEST(EnsembleCrossCorrelation, PairsOfEquallyNamedCellsAreTied)
{
    EventEnsemble e;
    for (const char* name : {"A", "B"}) {
        auto x = makeExp({}, 0.1, 20, {}, {}, {{"c1", {1.0}}, {"c2", {1.004}}});
        x->name = name;
        e.addExp(std::move(x));
    }
    EventEnsembleCrossCorrelation cc(&e);
    cc.renew(lapsePlot(e), e.experiments());
    ASSERT_EQ(cc.sums.size(), 1u);
    // This refers into the table's own rows. The next renew() builds them anew, so it must not be
    // used after that.
    SpikeTimingSum& s = *cc.sums[0];
    ASSERT_EQ(s.children.size(), 2u);
    EXPECT_EQ(s.children[0].expName, "A");
    EXPECT_EQ(s.children[1].expName, "B");
    // The tied row carries the pair name, and the rows under it name the experiment, since the
    // pair is the same for both.
    EXPECT_EQ(cc.rowValue(s, 101).string(), "c1-c2");
    EXPECT_EQ(cc.rowValue(s.children[1], 101).string(), "B");

    cc.dict().set("tieSameName", false);
    cc.renew(lapsePlot(e), e.experiments());
    ASSERT_EQ(cc.sums.size(), 2u);
    EXPECT_EQ(cc.rowValue(*cc.sums[1], 101).string(), "B");  // a single-segment pair shows its experiment
}

TEST(EnsembleCrossCorrelation, SettingsAreKeptInTheEnsemble)
{
    EventEnsemble e;
    {
        EventEnsembleCrossCorrelation cc(&e);
        // Settings that were not touched must not add an entry to the document; the defaults come
        // from the table itself.
        cc.updateEnsembleParams();  // never used: nothing written
        EXPECT_FALSE(e.params.contains("crossCorrelation"));
        EXPECT_DOUBLE_EQ(cc.params().binWidth, 0.005);
        EXPECT_DOUBLE_EQ(cc.params().rangeEnd, 0.1);
        EXPECT_TRUE(cc.dict().get("tieSameName").boolValue());
        // The setting is in milliseconds and the parameter in seconds, so 2.5 is read back below
        // as 0.0025.
        cc.dict().set("histBinMs", 2.5);
        cc.dict().set("statType", 3);
        // The settings reach the ensemble only through this call. It has to come before encode(),
        // or the saved document would lack them.
        cc.updateEnsembleParams();
    }
    kv::Bytes bytes;
    ASSERT_EQ(e.encode(bytes), 0);
    std::string error;
    auto back = EventEnsemble::decode(bytes, error);
    ASSERT_TRUE(back) << error;
    EventEnsembleCrossCorrelation cc(back.get());
    EXPECT_DOUBLE_EQ(cc.params().binWidth, 0.0025);
    EXPECT_EQ(cc.params().statType, 3);
    EXPECT_DOUBLE_EQ(cc.asymmetryThreshold(), 0.5);
}

TEST(EnsembleCrossCorrelation, TextAndIgorExport)
{
    EventEnsemble e;
    e.addExp(makeExp({}, 0.1, 20, {}, {}, {{"c1", {1.0, 2.0, 3.0}}, {"c2", {1.004, 2.003, 3.002}}}));
    EventEnsembleCrossCorrelation cc(&e);
    cc.dict().set("statType", 1);
    cc.renew(lapsePlot(e), e.experiments());
    ASSERT_EQ(cc.sums.size(), 1u);
    // The empty list selects no particular row, and the pair is still written. Only the start of
    // the text is compared, so the computed figures may change without failing the test.
    const std::string t = cc.copyAsText({});
    EXPECT_EQ(t.rfind("spike pair\tSI\tCV5\tCV1\trange\tT\tb\tN\tJ\nc1-c2\t", 0), 0u) << t;

    igor::RecordingChannel rec;
    igor::setChannel(&rec);
    EXPECT_EQ(cc.toIgor({}, "doc"), 0);
    ASSERT_EQ(rec.waves.size(), 3u);
    // The name joins the document, the pair with its hyphen turned into an underscore, the 5 ms
    // bin and the 100 ms range. Forty points of 5 ms make 200 ms, twice that range.
    EXPECT_EQ(rec.waves[0].name, "doc_c1_c2_5_100");
    EXPECT_EQ(rec.waves[0].points, 40);
    EXPECT_EQ(rec.waves[0].xUnit, "mse");  // Igor's units are three characters
    EXPECT_DOUBLE_EQ(rec.waves[0].xStep, 5);
    EXPECT_EQ(rec.waves[1].name, "doc_c1_c2_5_100R");
    EXPECT_EQ(rec.waves[2].name, "doc_c1_c2_5_100P");
    EXPECT_EQ(rec.traffic.back(), "ModifyGraph mode=5, hbFill=2, lsize=0");

    // Without a test there is only the histogram.
    rec.waves.clear();
    cc.dict().set("statType", 0);
    EXPECT_EQ(cc.toIgor({}, "doc"), 0);
    EXPECT_EQ(rec.waves.size(), 1u);
    // An error from the channel must come back unchanged as the result of the export.
    rec.failWith = 266;
    EXPECT_EQ(cc.toIgor({}, "doc"), 266);
    // The channel is a local object, so it is taken out of use before the test ends and leaves a
    // dangling pointer behind.
    igor::setChannel(nullptr);
    EXPECT_EQ(EventEnsembleCrossCorrelation::menuItems().size(), 7u);
}
