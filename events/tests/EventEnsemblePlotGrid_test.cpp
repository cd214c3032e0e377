// The ensemble plot window's model: columns and cluster selections, the
// bins of histograms that fit their values or follow a scrolled axis, and
// the menus of the parameter panels.
#include "events/ensemble/EventEnsemblePlotGrid.h"

#include <gtest/gtest.h>

#include "events/tests/EnsembleFixture.h"

TEST(EnsemblePlotWindowModel, ColumnsClustersAndBins)
{
    EventEnsemble e;
    EventEnsemblePlot& p = *e.plot1;
    EXPECT_EQ(ensemblePlotGrid::graphColN(p, 5, 3), 1);
    EXPECT_EQ(ensemblePlotGrid::clusterIDsForColumn(p, 0), (vec2<int>{-1, -1}));
    p.isEventParamCluster = true;
    EXPECT_EQ(ensemblePlotGrid::graphColN(p, 5, 3), 4);
    EXPECT_EQ(ensemblePlotGrid::clusterIDsForColumn(p, 2), (vec2<int>{-1, 1}));
    EXPECT_EQ(ensemblePlotGrid::plotIndexInGraph(2, 1, 4), 6);

    // All values 5: W = 5; all 0: W = 0.001.
    p.binN = 10;
    ensemblePlotGrid::optimizeHistogramBins(p, 5, 5);
    EXPECT_DOUBLE_EQ(p.binStart, 4.995);
    EXPECT_DOUBLE_EQ(p.binW, 5.01 / 10);
    ensemblePlotGrid::optimizeHistogramBins(p, 0, 0);
    EXPECT_DOUBLE_EQ(p.binW, (0.001 + 0.000002) / 10);

    // Scrolling right stops at 1000 bins, scrolling left adds whole bins, bounded too.
    p.binStart = 0;
    p.binW = 1;
    p.binN = 1200;
    EXPECT_FALSE(ensemblePlotGrid::histogramAxisChanged(p, 10, 20));
    EXPECT_TRUE(ensemblePlotGrid::histogramAxisChanged(p, 10, 1300));
    EXPECT_EQ(p.binN, 1000);
    EXPECT_TRUE(ensemblePlotGrid::histogramAxisChanged(p, -5.5, 10));
    EXPECT_EQ(p.binStart, -6);
    EXPECT_EQ(p.binN, 1006);
    EXPECT_TRUE(ensemblePlotGrid::histogramAxisChanged(p, -1e12, 10));
    EXPECT_EQ(p.binN, ensemblePlotGrid::kMaxHistogramBins);
}

TEST(EnsemblePlotWindowModel, ParameterPanelMenus)
{
    EventEnsemble e;
    e.setPeriodName("period 1", 0);
    EventEnsemblePlot& p = *e.plot1;
    const auto main = plotTypeMenuItems(e, p, true);
    EXPECT_EQ(main[0].key, "eventFreq");
    EXPECT_EQ(main[0].title, "Frequency");
    const auto compared = plotTypeMenuItems(e, p, false);
    EXPECT_EQ(compared[0].title, "histogram");
    EXPECT_EQ(compared[1].title, "cross correlation");
    auto delta = [](const std::vector<EnsemblePlotTypeItem>& items) {
        for (const auto& i : items)
            if (i.key == "deltaFreq")
                return i.title;
        return std::string();
    };
    EXPECT_EQ(delta(main), "ΔFrequency (event freq subtracted by event freq of baseline(period 1) in each cell)");
    EXPECT_EQ(delta(compared), "ΔFrequency (averages in each ROI are plotted; event freq subtracted by event freq "
                               "of baseline(period 1) in each cell)");
    EXPECT_TRUE(showsSubPlotType("peakVal"));
    EXPECT_FALSE(showsSubPlotType("lapseSec"));
}

TEST(EnsemblePlotWindowModel, HistogramsOfPeriodsAndColumns)
{
    using namespace ensembletesting;
    EventEnsemble e;
    e.addExp(makeExp({1.0, 2.0, 3.0}, 0.1, 4, {}, {2.5}));
    EventEnsemblePlot& p = *e.plot1;
    p.plotType = "peakVal";  // every event's peak is 1
    p.comparedParam->plotType = "noparam";
    p.binN = 10;
    auto h = histogramSeries(p, e.experiments(), 1, true);
    ASSERT_EQ(h.size(), 2u);  // periods 0 and 1
    EXPECT_DOUBLE_EQ(p.binStart, 0.999);
    EXPECT_EQ(h[0].bins.size(), 10u);
    double n0 = 0, n1 = 0;
    for (double b : h[0].bins)
        n0 += b;
    for (double b : h[1].bins)
        n1 += b;
    EXPECT_EQ(n0, 2);
    EXPECT_EQ(n1, 1);

    // A cluster column without values draws the range down to 0.
    p.isEventParamCluster = true;
    h = histogramSeries(p, e.experiments(), 3, true);
    EXPECT_NEAR(p.binStart, -0.001, 1e-12);
    for (const auto& s : h)
        EXPECT_NE(s.column, 2);
    // "deltaFreq" leaves out its baseline period.
    p.isEventParamCluster = false;
    p.plotType = "deltaFreq";
    for (const auto& s : histogramSeries(p, e.experiments(), 1, false))
        EXPECT_NE(s.period, 0);
}
