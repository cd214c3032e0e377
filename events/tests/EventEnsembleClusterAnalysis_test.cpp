// The ensemble's cluster analyses: the data matrix, the fit's numbering and
// colours, the info text, waveform resampling, archives and preferences.
#include "events/ensemble/EventEnsembleClusterAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "events/tests/EnsembleFixture.h"
#include "platform/defaults.h"
#include "platform/keyed_archive.h"

using namespace ensembletesting;

namespace {

// Five events whose peaks and slopes form two groups; the third has no slope.
std::unique_ptr<EventEnsemble> fiveEvents()
{
    auto e = std::make_unique<EventEnsemble>();
    e->addExp(makeExp({1, 2, 3, 4, 5}, 0.1, 10));
    const float peaks[] = {1.0f, 1.1f, 3.0f, 5.0f, 5.2f};
    const double slopes[] = {0.1, 0.12, NAN, 0.9, 0.95};
    auto& set = *e->exps[0]->cells[0]->detectSet(0);
    for (std::size_t i = 0; i < 5; ++i) {
        kv::Value d = eventAt(double(i + 1), 0.1, peaks[i]);
        d.set("slopePerMs", slopes[i]);
        set.events[i] = std::make_unique<EventEnsembleEvent>(d);
        set.events[i]->detectSet = &set;
    }
    return e;
}

void addParameter(EventEnsembleClusterAnalysis& a, const char* type)
{
    a.clusterParameters.push_back(std::make_unique<EventEnsemblePlotSingle>(a.ensemble));
    a.clusterParameters.back()->plotType = type;
}

std::unique_ptr<GmmClusters> fitOf(std::vector<unsigned char> labels, std::vector<unsigned> counts)
{
    auto p = std::make_unique<GmmClusters>();
    GmmClusters& g = *p;
    g.valid = true;
    g.clusterN = std::int32_t(counts.size());
    g.labels = heapT<unsigned char>(std::int64_t(labels.size()), false);
    std::copy(labels.begin(), labels.end(), g.labels.data());
    g.counts = heapT<unsigned int>(std::int64_t(counts.size()), false);
    std::copy(counts.begin(), counts.end(), g.counts.data());
    return p;
}

} // namespace

TEST(EnsembleClusterAnalysis, DefaultsColoursAndInfoText)
{
    kv::Defaults::setStandard(std::make_shared<kv::MemoryDefaults>());
    EventEnsemble e;
    auto a = EventEnsembleClusterAnalysis::initWithEnsemble(&e);
    EXPECT_EQ(a->clusterN, 3);
    EXPECT_EQ(a->kmIter, 3);
    EXPECT_EQ(a->emIter, 3);
    EXPECT_TRUE(a->clusterParameters.empty());
    EXPECT_EQ(EventEnsembleClusterAnalysisWaveform::initWithEnsemble(&e)->waveformDataPointN, 100);
    EXPECT_EQ(a->clusterColor(-1), kv::Color::black());
    EXPECT_EQ(a->clusterColor(0), kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(a->clusterColor(9), kv::Color::rgb(0.5, 0.5, 0.5));

    // Three clusters of 40, 25 and 10 events (numbered by size) and one left out.
    a->clusterIndexList = {0, 0, -1};
    ASSERT_TRUE(a->finishCalcWithGmm(*fitOf({0, 2}, {40, 25, 10})));
    EXPECT_EQ(a->clusterIndexList, (std::vector<int>{0, 2, -1}));
    EXPECT_EQ(a->clusterHistogram, (std::vector<int>{1, 40, 25, 10}));
    const kv::AttributedString t = a->infoText();
    EXPECT_EQ(t.string(), "1 40, 2 25, 3 10, not included: 1");
    EXPECT_EQ(t.runs()[0].attributes.color, kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(t.runs()[2].text, "2");
    EXPECT_EQ(t.runs()[2].attributes.color, kv::Color::rgb(0, 1, 0));
    EXPECT_TRUE(EventEnsembleClusterAnalysis::isCapablePlotType("areaUnderCurve"));
    EXPECT_FALSE(EventEnsembleClusterAnalysis::isCapablePlotType("lapseSec"));
}

TEST(EnsembleClusterAnalysis, MeasuresOfEventsWithAValueForEach)
{
    auto e = fiveEvents();
    EventEnsembleClusterAnalysis a;
    a.setEnsemble(e.get());
    a.clusterN = 2;
    addParameter(a, "peakVal");
    addParameter(a, "slopePerMs");
    a.calc(e->experiments());
    ASSERT_EQ(a.events.size(), 2u);
    ASSERT_EQ(a.events[0].size(), 5u);
    ASSERT_TRUE(a.valid);
    const auto& ev = e->exps[0]->cells[0]->detectSet(0)->events;
    EXPECT_EQ(ev[2]->eventParamClusterID, -1);
    EXPECT_EQ(a.clusterHistogram[0], 1);
    EXPECT_EQ(ev[0]->eventParamClusterID, ev[1]->eventParamClusterID);
    EXPECT_EQ(ev[3]->eventParamClusterID, ev[4]->eventParamClusterID);
    EXPECT_NE(ev[0]->eventParamClusterID, ev[3]->eventParamClusterID);

    // One cluster: nothing runs and the identifiers stay.
    a.clusterN = 1;
    ev[0]->eventParamClusterID = 7;
    a.calc(e->experiments());
    EXPECT_EQ(ev[0]->eventParamClusterID, 7);
    // A seed mode past the last: no fit, every event left out.
    a.clusterN = 2;
    a.sheedModeIndex = 5;
    a.calc(e->experiments());
    EXPECT_FALSE(a.valid);
    EXPECT_TRUE(a.clusterHistogram.empty());
    EXPECT_EQ(ev[0]->eventParamClusterID, -1);
}

TEST(EnsembleClusterAnalysis, ClusterCountsFromFilesAreClampedToWhatTheFitTellsApart)
{
    auto e = fiveEvents();
    kv::Value o = kv::archive::keyedObject(EventEnsembleClusterAnalysis::kClassName);
    o.set("clusterN", 100000);
    o.set("kmIter", 0);
    auto a = EventEnsembleClusterAnalysis::fromValue(o, e.get());
    EXPECT_EQ(a->kmIter, 1);
    a->clusterIndexList = {0, 0};
    ASSERT_TRUE(a->finishCalcWithGmm(*fitOf({255, 0}, std::vector<unsigned>(256, 1))));
    EXPECT_EQ(a->clusterHistogram.size(), 257u);
    EXPECT_EQ(a->clusterIndexList[0], 255);
}

TEST(EnsembleClusterAnalysis, PreferencesDecodeOnlyTheAnalysisAndPlotParameters)
{
    auto defaults = std::make_shared<kv::MemoryDefaults>();
    kv::Defaults::setStandard(defaults);
    EventEnsemble e;
    {
        EventEnsembleClusterAnalysis a;
        a.setEnsemble(&e);
        a.clusterN = 4;
        a.varFloor = 0.5f;
        addParameter(a, "peakVal");
        a.storeInPreferences();
    }
    auto back = EventEnsembleClusterAnalysis::initWithEnsemble(&e);
    EXPECT_EQ(back->clusterN, 4);
    EXPECT_EQ(back->varFloor, 0.5f);
    ASSERT_EQ(back->clusterParameters.size(), 1u);
    EXPECT_EQ(back->clusterParameters[0]->plotType, "peakVal");

    // An archive of another class under the key, and a parameter of another class.
    kv::Value other = kv::archive::keyedObject("EventEnsembleExp");
    other.set("clusterN", 9);
    kv::Bytes bytes;
    ASSERT_EQ(kv::archive::encode(other, bytes), 0);
    defaults->setValue(EventEnsembleClusterAnalysis::kPrefsKey, kv::Value::data(bytes.data(), bytes.size()));
    EXPECT_EQ(EventEnsembleClusterAnalysis::initWithEnsemble(&e)->clusterN, 3);
    kv::Value mixed = back->encode();
    kv::Value params = kv::Value::array();
    params.append(kv::archive::keyedObject("EventEnsembleCell"));
    params.append(back->clusterParameters[0]->encode());
    mixed.set("clusterParameters", params);
    EXPECT_EQ(EventEnsembleClusterAnalysis::fromValue(mixed, &e)->clusterParameters.size(), 1u);
    defaults->setValue(EventEnsembleClusterAnalysis::kPrefsKey, kv::Value::data("junk", 4));
    EXPECT_EQ(EventEnsembleClusterAnalysis::initWithEnsemble(&e)->clusterN, 3);

    EventEnsembleClusterAnalysisWaveform w;
    w.waveformDataPointN = 40;
    w.waveformsHiddenList = {true, false};
    w.storeInPreferences();
    auto wb = EventEnsembleClusterAnalysisWaveform::initWithEnsemble(&e);
    EXPECT_EQ(wb->waveformDataPointN, 40);
    EXPECT_EQ(wb->waveformsHiddenList, (std::vector<bool>{true, false}));
    kv::Defaults::setStandard(nullptr);
}

TEST(EnsembleClusterAnalysis, WaveformsResampledWithTheirEndsFilled)
{
    EventEnsembleWaveformT w;
    w.times = {0.3f, 0.4f, 0.5f, 0.6f};
    w.values = {2, 4, 6, 8};
    const std::vector<float> grid = {0.0f, 0.1f, 0.2f, 0.3f, 0.35f, 0.6f, 0.7f};
    const std::vector<double> v = EventEnsembleClusterAnalysisWaveform::resample(w, grid);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 2);
    EXPECT_NEAR(v[4], 3, 1e-5);
    EXPECT_EQ(v[6], 8);
    w.times = {0.3f};
    EXPECT_TRUE(EventEnsembleClusterAnalysisWaveform::resample(w, grid).empty());
}
