// The plot panel of the ensemble window on the offscreen host: the grid it
// lays out, the histograms and dot plots it fills from the experiments, and
// what it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "events/ensemble/EventEnsembleClusterAnalysis.h"
#include "events/ensemble/EventEnsembleClusterController.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsembleCrossCorrelationController.h"
#include "events/ensemble/EventEnsembleStatistics.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "events/ensemble/EventEnsemblePlotSingleController.h"
#include "bridges/Rscript.h"
#include "events/tests/EnsembleFixture.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/alertHost.h"
#include "platform/defaults.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/plotXY.h"

namespace {

struct EnsemblePlotPanel : ::testing::Test {
    EventEnsembleController* c = nullptr;
    PrefStore prefs;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
        // The cluster sheets keep their settings here, apart from other tests.
        kv::Defaults::setStandard(std::make_shared<kv::MemoryDefaults>());
        EventEnsembleController::closeAsker() = [](EventEnsembleController&) { return 2; };
        setColor(0, {1, 0, 0});
        setColor(1, {0, 0, 1});
        c = new EventEnsembleController;
        // Events at 1, 2 and 3 s; a second period from 2.5 s.
        c->addExp(ensembletesting::makeExp({1.0, 2.0, 3.0}, 0.1, 4, {}, {2.5}));
        c->finishAdd();
        c->window()->resize(900, 500);
        QApplication::processEvents();
    }
    void TearDown() override
    {
        delete c;
        PrefStore::setCurrent(previous);
    }
    static void setColor(int i, std::vector<double> rgb)
    {
        kv::Value v = kv::Value::array();
        for (double x : rgb)
            v.append(x);
        v.append(1.0);
        Pref(kv::Value(stringf("EventsEnsembleHistPeriod%dColor", i + 1))).setValue(v);
    }
    // Pixels of the graph as the screen shows it that are near the colour.
    int pixelsNear(QColor want, int tolerance = 30)
    {
        const QImage im = c->plotController()->graphView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QColor p = im.pixelColor(x, y);
                n += std::abs(p.red() - want.red()) <= tolerance && std::abs(p.green() - want.green()) <= tolerance &&
                     std::abs(p.blue() - want.blue()) <= tolerance;
            }
        return n;
    }
    // A dot plot of peak values against peak times with the waveforms around them.
    EventEnsemblePlot& showWaveforms()
    {
        EventEnsemblePlot& p = *c->ensemble()->plot1;
        p.plotType = "lapseSec";
        p.comparedParam->plotType = "peakVal";
        p.showsWaveform = true;
        c->ensemble()->setWaveformDispRangeSec(-0.3, 0.3);
        return p;
    }
    EventEnsembleEvent* event(std::size_t i) const
    {
        return c->ensemble()->exps[0]->cells[0]->detectSet(0)->events[i].get();
    }
    // The mouse over the point of the first series of the first dot plot; false without a dot plot.
    bool putMouseOnPoint(std::int32_t point)
    {
        graph::Graph* g = c->plotController()->graphView()->graph();
        auto* d = g->plots.count() == 0 ? nullptr : dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(0));
        if (!d)
            return false;
        g->mouseHitPlotIndex = 0;
        d->mouseHit.hit = true;
        d->mouseHit.hitSeries = 0;
        d->mouseHit.hitPoint = point;
        return true;
    }
    // Pixels of the rendered graph that are mostly red and mostly blue.
    std::pair<int, int> redAndBlue()
    {
        const QImage im = c->plotController()->graphView()->renderImage().convertToFormat(QImage::Format_RGB32);
        int red = 0, blue = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QColor p = im.pixelColor(x, y);
                red += p.red() > 180 && p.green() < 90 && p.blue() < 90;
                blue += p.blue() > 180 && p.green() < 90 && p.red() < 90;
            }
        return {red, blue};
    }
};

double sum(const heapT<double>* h)
{
    double s = 0;
    for (std::int64_t i = 0; i < h->count(); ++i)
        s += h->data()[i];
    return s;
}

} // namespace

// The default plot, the histogram of event frequencies: 50 events in a 1 s
// record make one value of 50 Hz, and the fitted bins show its bar there.
TEST_F(EnsemblePlotPanel, TheFrequencyHistogramShowsFiftyEventsInASecondAtFiftyHertz)
{
    delete c;
    c = new EventEnsembleController;
    std::vector<double> times;
    for (int k = 0; k < 50; ++k)
        times.push_back(0.01 + 0.02 * k);
    c->addExp(ensembletesting::makeExp(times, 0.001, 1));
    c->finishAdd();
    c->window()->resize(900, 500);
    QApplication::processEvents();
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    ASSERT_EQ(p.plotType, "eventFreq");
    ASSERT_TRUE(p.isHistogram());
    p.isHistoNormalize = false;
    for (bool fitted : {false, true}) {
        SCOPED_TRACE(fitted);
        if (fitted)
            c->plotController()->optimizeHistogram();
        else
            c->updatePlots();
        graph::Graph* g = c->plotController()->graphView()->graph();
        ASSERT_GE(g->plots.count(), 1);
        auto* h = dynamic_cast<graph::PlotY<double>*>(g->plots.at(0));
        ASSERT_TRUE(h);
        ASSERT_GE(h->seriesCount(), 1);
        const auto& bins = *h->seriesValues.at(0);
        std::int64_t bar = -1;
        for (std::int64_t i = 0; i < bins.count(); ++i)
            if (bins.data()[i] > 0)
                bar = i;
        // Bins that would hold none of the values (the first showing) are fitted at once.
        ASSERT_GE(bar, 0);
        EXPECT_EQ(sum(h->seriesValues.at(0)), 1);
        const double from = h->xAxis->indexToValue(double(bar)), to = h->xAxis->indexToValue(double(bar) + 1);
        EXPECT_LE(std::min(from, to), 50.0);
        EXPECT_GE(std::max(from, to), 50.0);
        // The axis shows the bar: 50 Hz lies in its displayed range.
        EXPECT_LE(std::min(h->xAxis->dispStart, h->xAxis->dispEnd()), 50.0);
        EXPECT_GE(std::max(h->xAxis->dispStart, h->xAxis->dispEnd()), 50.0);
        const auto [red, blue] = redAndBlue();
        EXPECT_GT(red, 20);
        // The bin fields show the bins drawn.
        EventEnsemblePlotController* pc = c->plotController();
        EXPECT_EQ(pc->teBinStart()->text().toStdString(), stringf("%.2g", p.binStart));
        EXPECT_EQ(pc->teBinW()->text().toStdString(), stringf("%.2g", p.binW));
    }
}

TEST_F(EnsemblePlotPanel, DrawsAHistogramPerPeriod)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "peakVal";
    p.comparedParam->plotType = "noparam";
    p.binN = 10;
    p.isHistoNormalize = false;
    // As a new plot type does: the axes take the fitted bins' range.
    c->plotController()->resetDisprangeOfAllAxes();
    c->plotController()->optimizeHistogram();
    graph::Graph* g = c->plotController()->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 1);
    EXPECT_EQ(g->xaxes.count(), 1);
    EXPECT_EQ(g->yaxes.count(), 1);
    auto* h = dynamic_cast<graph::PlotY<double>*>(g->plots.at(0));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->drawMode, 2);
    ASSERT_EQ(h->seriesCount(), 2);  // periods 1 and 2
    EXPECT_EQ(sum(h->seriesValues.at(0)), 2);
    EXPECT_EQ(sum(h->seriesValues.at(1)), 1);
    ASSERT_EQ(h->seriesColors.size(), 2u);
    EXPECT_EQ(h->seriesColors[0]->red, 1);
    // Bin 0 starts at the fitted start; the x axis spans the bins.
    EXPECT_DOUBLE_EQ(p.binStart, 0.999);
    EXPECT_NEAR(h->xAxis->indexToValue(0), 0.999, 1e-6);
    EXPECT_GT(h->xAxis->dispWidth, 0);
    EXPECT_GT(h->yAxis->dispWidth, 0);
    const auto [red, blue] = redAndBlue();
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 20);

    // A normalised cumulative histogram is a line of proportions.
    p.isHistoNormalize = true;
    p.isHistoCumulative = true;
    c->updatePlots();
    h = dynamic_cast<graph::PlotY<double>*>(g->plots.at(0));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->drawMode, 0);
    EXPECT_EQ(g->yaxes.at(0)->label.text, "Proportions");
    EXPECT_NEAR(h->seriesValues.at(0)->data()[9], 1, 1e-6);

    if (const char* out = std::getenv("KD_ENSEMBLE_SCREENSHOT"))
        c->window()->grab().save(QString::fromUtf8(out));
}

TEST_F(EnsemblePlotPanel, DrawsADotPlotAgainstTheComparedParameter)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    graph::Graph* g = pc->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 1);
    auto* d = dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(0));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->drawMode, 1);
    ASSERT_EQ(d->seriesCount(), 2);
    EXPECT_EQ(d->pointCount(0, 0), 2);
    EXPECT_EQ(d->pointCount(1, 1), 1);
    EXPECT_DOUBLE_EQ(d->xValues.at(1)->data()[0], 3.0);
    EXPECT_EQ(g->yaxes.at(0)->label.text, p.comparedParam->titleWithUnit());
    EXPECT_EQ(g->xaxes.at(0)->label.text, p.titleWithUnit());
    // One identity list per series, one object per point.
    ASSERT_EQ(pc->plotDataIdentities().size(), 1u);
    ASSERT_EQ(pc->plotDataIdentities()[0].size(), 2u);
    EXPECT_EQ(pc->plotDataIdentities()[0][0].size(), 2u);
    EXPECT_TRUE(pc->plotDataIdentities()[0][0][0]);
    EXPECT_DOUBLE_EQ(g->xaxes.at(0)->dataMin, 1.0);
    EXPECT_DOUBLE_EQ(g->xaxes.at(0)->dataMax, 3.0);
    const auto [red, blue] = redAndBlue();
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);

    // Waveform rows: a row below the dot plots with its own x axis per column.
    p.showsWaveform = true;
    c->updatePlots();
    EXPECT_EQ(g->plots.count(), 2);
    EXPECT_EQ(g->xaxes.count(), 2);
    ASSERT_EQ(g->yaxes.count(), 2);
    EXPECT_GT(g->yaxes.at(0)->span.x, g->yaxes.at(1)->span.y);  // row 0 on top
}

TEST_F(EnsemblePlotPanel, ParameterPanelsChooseThePlotType)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    QComboBox* main = pc->mainParamController()->popupPlotType();
    QComboBox* compared = pc->comparedParamController()->popupPlotType();
    EXPECT_EQ(main->itemData(0).toString().toStdString(), "eventFreq");
    EXPECT_EQ(compared->itemData(0).toString().toStdString(), "noparam");
    EXPECT_EQ(compared->itemData(1).toString().toStdString(), "crosscorr");
    EXPECT_EQ(main->currentData().toString().toStdString(), "lapseSec");
    EXPECT_EQ(compared->currentData().toString().toStdString(), "peakVal");
    // One event set: its popup is off; an amplitude shows its refinement.
    EXPECT_FALSE(pc->comparedParamController()->popupEventDetectSet()->isEnabled());
    EXPECT_FALSE(pc->comparedParamController()->popupSubPlotType()->isHidden());
    EXPECT_TRUE(pc->mainParamController()->popupSubPlotType()->isHidden());

    // "histogram" in the compared panel: a histogram of the main parameter
    // with its bins fitted to the event times 1 .. 3 s.
    p.binN = 10;
    pc->comparedParamController()->plotTypeMenuAction(0);
    EXPECT_TRUE(p.isHistogram());
    EXPECT_FALSE(p.comparedParam->subPlotType);
    EXPECT_NEAR(p.binStart, 0.998, 1e-9);
    graph::Graph* g = pc->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 1);
    auto* h = dynamic_cast<graph::PlotY<double>*>(g->plots.at(0));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->seriesCount(), 2);
    EXPECT_TRUE(pc->comparedParamController()->popupSubPlotType()->isHidden());

    // The same type again keeps the bins.
    p.binStart = 0.5;
    pc->comparedParamController()->plotTypeMenuAction(0);
    EXPECT_EQ(p.binStart, 0.5);
}

// Rows of R > 1 share the height 1 + 0.05 / R in equal parts, row 0 on top,
// each leaving the lowest twentieth of its part free: with two rows the lower
// one spans 0.025625 to 0.5125, with three the lower two span 0.35583 to
// 0.67778 and 0.016944 to 0.33889.
TEST_F(EnsemblePlotPanel, RowsShareTheHeightEachWithAGapBelowIt)
{
    showWaveforms();
    const struct {
        std::vector<std::string> moreTypes;
        std::vector<vec2<double>> spans;  // rows 1 ... R - 1
    } cases[] = {
        {{}, {{0.025625, 0.5125}}},
        {{"other"}, {{0.35583333333333, 0.67777777777778}, {0.01694444444444, 0.33888888888889}}},
    };
    for (const auto& k : cases) {
        c->ensemble()->setDataTypeIDsOfWaveformsToShow(k.moreTypes);
        c->updatePlots();
        graph::Graph* g = c->plotController()->graphView()->graph();
        ASSERT_EQ(g->yaxes.count(), std::int64_t(k.spans.size() + 1));
        for (std::size_t r = 0; r < k.spans.size(); ++r) {
            EXPECT_NEAR(g->yaxes.at(std::int64_t(r + 1))->span.x, k.spans[r].x, 1e-12) << k.spans.size() + 1 << " rows, row " << r + 1;
            EXPECT_NEAR(g->yaxes.at(std::int64_t(r + 1))->span.y, k.spans[r].y, 1e-12) << k.spans.size() + 1 << " rows, row " << r + 1;
        }
        // Row 0 reaches the top of the shared height.
        EXPECT_NEAR(g->yaxes.at(0)->span.y, 1 + 0.05 / double(k.spans.size() + 1), 1e-12);
    }
}

TEST_F(EnsemblePlotPanel, WaveformRowsWithTheirAlignmentLineAndPeriodSwitches)
{
    EventEnsemble& e = *c->ensemble();
    EventEnsemblePlot& p = showWaveforms();
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    graph::Graph* g = pc->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 2);
    auto* w = dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(1));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->drawMode, 0);
    // One waveform per event: two in period 1, one in period 2, each the
    // trace (the frame index) around its event, in its period's colour.
    ASSERT_EQ(w->seriesCount(), 3);
    EXPECT_EQ(w->seriesColors[0]->red, 1);
    EXPECT_EQ(w->seriesColors[2]->blue, 1);
    const heapT<double>* t = w->xValues.at(0);
    ASSERT_TRUE(t && t->count() > 2);
    EXPECT_GE(t->data()[0], -0.3 - 1e-6);
    EXPECT_LE(t->data()[0], -0.15);
    EXPECT_NEAR(w->seriesValues.at(0)->data()[0] - w->seriesValues.at(0)->data()[1], -1, 1e-6);
    EXPECT_EQ(w->seriesNames[0], g->yaxes.at(1)->label.text + "_" + p.name(0) + "_0");
    EXPECT_EQ(w->seriesNames[1], g->yaxes.at(1)->label.text + "_" + p.name(0) + "_1");
    ASSERT_EQ(pc->plotDataIdentities()[1].size(), 1u);
    EXPECT_EQ(pc->plotDataIdentities()[1][0], (std::vector<const void*>{event(0), event(1), event(2)}));
    // The waveform x axis spans a tenth of the experiment either side.
    EXPECT_DOUBLE_EQ(g->xaxes.at(1)->dataMin, -0.4);
    EXPECT_DOUBLE_EQ(g->xaxes.at(1)->dataMax, 0.4);
    // The alignment line at 0 s, light grey.
    const int grey = pixelsNear(QColor(170, 170, 170), 4);
    EXPECT_GT(grey, 20);

    // A switch per period in use; switching period 2 off removes its waveform.
    const std::vector<QCheckBox*>& show = pc->waveformBoxShowHideCheckboxes();
    ASSERT_EQ(show.size(), 2u);
    EXPECT_EQ(show[1]->text().toStdString(), "show " + e.periodName(1));
    EXPECT_TRUE(show[1]->isChecked());
    show[1]->setChecked(false);
    EXPECT_EQ(e.clusterAnalysisWaveform->waveformsHiddenList, (std::vector<bool>{false, true}));
    EXPECT_EQ(w->seriesCount(), 2);
    show[0]->setChecked(false);
    EXPECT_EQ(w->seriesCount(), 0);
    // An empty waveform row says so.
    EXPECT_GT(pixelsNear(QColor(212, 212, 212), 4), 30);
    show[0]->setChecked(true);
    show[1]->setChecked(true);
    EXPECT_EQ(w->seriesCount(), 3);

    // The waveform settings become the preferences new ensembles start with.
    e.waveformParams.set("alignMethod", 1);
    e.waveformParams.set("isBaselineSubtraction", false);
    c->updatePlots();
    EXPECT_EQ(Pref("EventEnsembleWaveformAlignMethod").value().intValue(), 1);
    EXPECT_FALSE(Pref("EventEnsembleWaveformIsBaselineSubtraction").value().boolValue());

    // Scrolling the waveform axis within the loaded range loads nothing; beyond it the waveforms are cut again.
    graph::Axis* wx = g->xaxes.at(1);
    graph::Axis::setDispRange(wx, -0.2, 0.2);
    pc->graphView()->axisChanged(wx);
    EXPECT_EQ(e.waveformDispRangeSec(), (vec2<double>{-0.2, 0.2}));
    const double first = w->xValues.at(0)->data()[0];
    EXPECT_LT(first, -0.15);
    graph::Axis::setDispRange(wx, -0.6, 0.6);
    pc->graphView()->axisChanged(wx);
    EXPECT_LT(w->xValues.at(0)->data()[0], first - 0.2);
}

TEST_F(EnsemblePlotPanel, OtherDataTypesGetRowsOfTheirOwn)
{
    EventEnsemble& e = *c->ensemble();
    // A second channel of the cell recorded the same events.
    auto other = ensembletesting::makeCell({1.0, 2.0, 3.0}, 0.1, std::vector<float>(41, 2.0f));
    std::unique_ptr<EventEnsembleChan> ca = std::move(other->channels[0].second);
    ca->dict.set("dataTypeID", "ca");
    e.exps[0]->cells[0]->setChannel("ca", std::move(ca));
    e.exps[0]->adopt();
    showWaveforms();
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    const std::vector<QCheckBox*>& types = pc->waveformBoxAdditionalCheckboxes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]->text().toStdString(), "ca");
    EXPECT_FALSE(types[0]->isChecked());
    graph::Graph* g = pc->graphView()->graph();
    EXPECT_EQ(g->plots.count(), 2);
    // The box rebuilds the row of boxes from its own signal and lives until that returns.
    const QPointer<QCheckBox> toggled = types[0];
    types[0]->setChecked(true);
    EXPECT_TRUE(toggled);
    EXPECT_EQ(e.dataTypeIDsOfWaveformsToShow(), (std::vector<std::string>{"ca"}));
    ASSERT_EQ(g->plots.count(), 3);
    ASSERT_EQ(g->yaxes.count(), 3);
    EXPECT_EQ(g->yaxes.at(2)->label.text, "ca");
    // The other channel's waveforms of the same events.
    auto* row2 = dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(2));
    ASSERT_TRUE(row2);
    ASSERT_EQ(row2->seriesCount(), 3);
    EXPECT_EQ(row2->seriesValues.at(0)->data()[0], 2.0);
    EXPECT_EQ(pc->waveformBoxAdditionalCheckboxes().size(), 1u);
    EXPECT_TRUE(pc->waveformBoxAdditionalCheckboxes()[0]->isChecked());
}

// Each other data type and each period adds a check box to the waveform box; however
// many there are, the window keeps the size it has on the screen.
TEST_F(EnsemblePlotPanel, ManyWaveformCheckBoxesLeaveTheWindowsSizeAsItWas)
{
    EventEnsemble& e = *c->ensemble();
    for (int k = 0; k < 16; ++k) {
        auto other = ensembletesting::makeCell({1.0, 2.0, 3.0}, 0.1, std::vector<float>(41, 2.0f));
        std::unique_ptr<EventEnsembleChan> ch = std::move(other->channels[0].second);
        const std::string id = "channel " + std::to_string(k + 2);
        ch->dict.set("dataTypeID", id);
        e.exps[0]->cells[0]->setChannel(id, std::move(ch));
    }
    e.exps[0]->adopt();
    c->window()->show();
    QApplication::processEvents();
    const QSize before = c->window()->size();
    showWaveforms();
    c->updatePlots();
    kv::qt::testing::pumpEvents(50);
    ASSERT_EQ(c->plotController()->waveformBoxAdditionalCheckboxes().size(), 16u);
    EXPECT_EQ(c->window()->size(), before);
    // Nor is the box squeezed below the height its controls need: it scrolls instead.
    const QWidget* side = c->window()->findChild<QWidget*>("ensemblePlotSideBox");
    ASSERT_NE(side, nullptr);
    EXPECT_GE(side->height(), side->minimumSizeHint().height());
}

TEST_F(EnsemblePlotPanel, ClusterColumnsLabelsAndTheSinglePeriodView)
{
    EventEnsemble& e = *c->ensemble();
    EventEnsemblePlot& p = *e.plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    e.clusterAnalysis->clusterN = 2;
    // No measures chosen: the analysis keeps the clusters given here.
    event(0)->eventParamClusterID = 0;
    event(1)->eventParamClusterID = 1;
    event(2)->eventParamClusterID = 0;
    EventEnsemblePlotController* pc = c->plotController();
    p.isEventParamCluster = true;
    c->updatePlots();
    EXPECT_TRUE(pc->clusterAnalysisByEventParamCheckbox()->isChecked());
    graph::Graph* g = pc->graphView()->graph();
    ASSERT_EQ(pc->graphColN(), 3);
    ASSERT_EQ(g->plots.count(), 3);
    EXPECT_EQ(pc->clusterIDsForColumn(2), (vec2<int>{-1, 1}));
    EXPECT_EQ(pc->clusterLabel(0), "total (2, 1)");
    EXPECT_EQ(pc->clusterLabel(1), "cluster 1 (1, 1)");
    EXPECT_EQ(pc->clusterLabel(2), "cluster 2 (1, 0)");
    // The labels stand above the plots, inside the view.
    {
        const QImage im = pc->graphView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const graph::Axis* y0 = g->yaxes.at(0);
        const int top = im.height() - int(y0->pixelPosition + y0->pixelLength);
        int dark = 0;
        for (int y = 0; y < top; ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QColor q = im.pixelColor(x, y);
                dark += q.red() < 100 && q.green() < 100 && q.blue() < 100;
            }
        EXPECT_GT(dark, 30);
    }
    auto dots = [g](int i) { return dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(i)); };
    EXPECT_EQ(dots(0)->seriesCount(), 2);
    EXPECT_EQ(dots(1)->seriesCount(), 2);
    EXPECT_EQ(dots(2)->seriesCount(), 1);
    EXPECT_FALSE(pc->isSinglePeriodClusterView());

    // One visible period: column 0 shows every cluster's pairs in the cluster's colour.
    e.clusterAnalysisWaveform->waveformsHiddenList = {false, true};
    c->updatePlots();
    EXPECT_TRUE(pc->isSinglePeriodClusterView());
    ASSERT_EQ(dots(0)->seriesCount(), 3);
    const kv::Color red = e.clusterAnalysis->clusterColor(0), green = e.clusterAnalysis->clusterColor(1);
    EXPECT_EQ(*dots(0)->seriesColors[0], red);
    EXPECT_EQ(*dots(0)->seriesColors[1], green);
    EXPECT_EQ(*dots(0)->seriesColors[2], red);
    EXPECT_EQ(pc->plotDataIdentities()[0][1], (std::vector<const void*>{event(1)}));

    // The waveforms too: column 0 draws every cluster's waveforms in the cluster's colour.
    p.showsWaveform = true;
    e.setWaveformDispRangeSec(-0.3, 0.3);
    c->updatePlots();
    ASSERT_EQ(g->plots.count(), 6);
    auto* w0 = dots(3);
    ASSERT_TRUE(w0);
    ASSERT_EQ(w0->seriesCount(), 2);  // period 1: event 0 of cluster 0, event 1 of cluster 1
    EXPECT_EQ(*w0->seriesColors[0], red);
    EXPECT_EQ(*w0->seriesColors[1], green);
    EXPECT_EQ(pc->plotDataIdentities()[3][0], (std::vector<const void*>{event(0), event(1)}));
    EXPECT_EQ(dots(4)->seriesCount(), 1);
    EXPECT_EQ(dots(5)->seriesCount(), 1);
    p.showsWaveform = false;

    // Off again: one column.
    pc->clusterAnalysisByEventParamCheckbox()->setChecked(false);
    EXPECT_EQ(g->plots.count(), 1);
}

TEST_F(EnsemblePlotPanel, TheClusterSheetChoosesTheMeasuresOrCancelsTheDisplay)
{
    EventEnsemble& e = *c->ensemble();
    EventEnsemblePlot& p = *e.plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    pc->clusterAnalysisByEventParamCheckbox()->setChecked(true);
    EventEnsembleClusterController* sheet = EventEnsembleClusterController::of(c);
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isWaveform());
    EXPECT_TRUE(sheet->sheet()->isVisible());
    ASSERT_EQ(sheet->checkboxes().size(), 6u);
    EXPECT_EQ(sheet->checkboxes()[0]->text().toStdString(), "Peak value (peak - base)");
    EXPECT_EQ(sheet->checkboxes()[2]->text().toStdString(), "Slope");
    // OK only with a measure chosen.
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(sheet->selectParamAlert()->isHidden());
    sheet->checkboxes()[0]->setChecked(true);
    sheet->checkboxes()[5]->setChecked(true);
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    EXPECT_TRUE(sheet->selectParamAlert()->isHidden());
    sheet->clusterNField()->setValue(2);
    sheet->okButton()->click();
    EXPECT_FALSE(EventEnsembleClusterController::of(c));
    ASSERT_EQ(e.clusterAnalysis->clusterParameters.size(), 2u);
    EXPECT_EQ(e.clusterAnalysis->clusterParameters[0]->plotType, "peakVal");
    EXPECT_EQ(e.clusterAnalysis->clusterParameters[1]->plotType, "areaUnderCurve");
    EXPECT_EQ(e.clusterAnalysis->clusterN, 2);
    EXPECT_TRUE(p.isEventParamCluster);
    EXPECT_EQ(pc->graphColN(), 3);
    EXPECT_EQ(pc->graphView()->graph()->plots.count(), 3);
    // New analyses start from the confirmed settings.
    EXPECT_EQ(EventEnsembleClusterAnalysis::initWithEnsemble(&e)->clusterParameters.size(), 2u);

    // Cancelling the waveform sheet switches the waveforms off.
    p.showsWaveform = true;
    c->updatePlots();
    pc->clusterAnalysisByWaveformCheckbox()->setChecked(true);
    sheet = EventEnsembleClusterController::of(c);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isWaveform());
    EXPECT_EQ(sheet->waveformDataPointNTE()->text().toStdString(), "100");
    EXPECT_TRUE(sheet->checkboxes()[0]->isHidden());
    EXPECT_FALSE(p.isEventParamCluster);
    sheet->endSheet(2);
    EXPECT_FALSE(EventEnsembleClusterController::of(c));
    EXPECT_FALSE(p.showsWaveform);
    EXPECT_EQ(pc->graphColN(), 1);
    // A window closed with its sheet open takes the sheet with it.
    pc->clusterAnalysisByEventParamCheckbox()->setChecked(false);
    pc->clusterAnalysisByEventParamCheckbox()->setChecked(true);
    EXPECT_TRUE(EventEnsembleClusterController::of(c));
}

TEST_F(EnsemblePlotPanel, ARedrawWithAnEmptyRowKeepsTheClusters)
{
    EventEnsemble& e = *c->ensemble();
    EventEnsemblePlot& p = showWaveforms();
    p.isEventParamCluster = true;
    e.clusterAnalysis->clusterN = 2;
    e.clusterAnalysis->clusterParameters.push_back(std::make_unique<EventEnsemblePlotSingle>(&e));
    e.clusterAnalysis->clusterParameters.back()->plotType = "peakVal";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    graph::Graph* g = pc->graphView()->graph();
    bool empty = false;
    for (std::int64_t i = 0; i < g->plots.count(); ++i)
        empty = empty || g->plots.at(i)->isEmpty();
    ASSERT_TRUE(empty);
    for (std::size_t i = 0; i < 3; ++i)
        event(i)->eventParamClusterID = 1;
    // The drawing asks for data because a plot is empty; nothing is clustered again.
    EXPECT_TRUE(pc->graphView()->tryLoadData());
    pc->graphView()->renderImage();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(event(i)->eventParamClusterID, 1);
}

TEST_F(EnsemblePlotPanel, MonteCarloComparisonOfTheJitterHistogram)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "smallestJitter";
    p.comparedParam->plotType = "noparam";
    p.binN = 10;
    EventEnsemblePlotController* pc = c->plotController();
    pc->optimizeHistogram();
    graph::Graph* g = pc->graphView()->graph();
    auto* h = dynamic_cast<graph::PlotY<double>*>(g->plots.at(0));
    ASSERT_TRUE(h);
    const std::int64_t real = h->seriesCount();
    ASSERT_GT(real, 0);
    ASSERT_TRUE(pc->calcMontecarloSw()->isEnabled());
    pc->calcMontecarloSw()->click();
    // A surrogate histogram per real one, in half-transparent orange, and the tests' text.
    EXPECT_EQ(h->seriesCount(), 2 * real);
    ASSERT_TRUE(h->seriesColors[1]);
    EXPECT_EQ(h->seriesColors[1]->alpha, 0.5);
    EXPECT_EQ(pc->graphView()->infotextAttributed.rfind("Montecarlo s1 ", 0), 0u);
    EXPECT_NE(pc->graphView()->infotextAttributed.find("Kolmogorov-Smirnov test"), std::string::npos);
    // Only while asked: the next update draws the real histograms alone.
    c->updatePlots();
    EXPECT_EQ(h->seriesCount(), real);
}

TEST_F(EnsemblePlotPanel, HighlightsTheEventsOfTheSelectedRows)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    p.binN = 10;
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    // The inverted red of period 1.
    const QColor cyan(0, 255, 255);
    EXPECT_EQ(pixelsNear(cyan), 0);
    QTreeView* outline = c->outlineView();
    outline->expandAll();
    const QModelIndex cell = outline->model()->index(0, 0, outline->model()->index(0, 0));
    outline->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(pc->objectsToHighlight(), (std::vector<const void*>{event(0), event(1), event(2)}));
    EXPECT_GE(pixelsNear(cyan), 30);
    // An event under the mouse alone is highlighted, and its row is selected after the drawing.
    graph::Graph* g = pc->graphView()->graph();
    ASSERT_TRUE(putMouseOnPoint(1));
    EXPECT_GE(pixelsNear(cyan), 10);
    QApplication::processEvents();
    ASSERT_EQ(c->selectedItems().size(), 1u);
    EXPECT_EQ(c->selectedItems()[0], event(1));
    g->mouseHitPlotIndex = -1;
    outline->clearSelection();
    EXPECT_TRUE(c->selectRowShowing(event(1)));
    const std::vector<EventEnsembleBase*> rows = c->selectedItems();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], event(1));
    EXPECT_FALSE(c->selectRowShowing(&p));
}

TEST_F(EnsemblePlotPanel, AWindowClosedRightAfterADrawingWithAnEventUnderTheMouseIsNotReachedAfterwards)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    c->updatePlots();
    ASSERT_TRUE(putMouseOnPoint(1));
    // The drawing leaves the selection of the event's row for later; the
    // window goes first, and its leftovers run in the next turn of the loop.
    EXPECT_GE(pixelsNear(QColor(0, 255, 255)), 10);
    delete c;
    c = nullptr;
    // Whatever the freed controller's memory holds now must not be reached.
    std::vector<std::unique_ptr<std::uint8_t[]>> reuse;
    for (int i = 0; i < 64; ++i) {
        reuse.push_back(std::make_unique<std::uint8_t[]>(sizeof(EventEnsembleController)));
        std::memset(reuse.back().get(), 0x5a, sizeof(EventEnsembleController));
    }
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SUCCEED();
}

TEST_F(EnsemblePlotPanel, BinFieldsErrorBarsAndMonteCarloFollowThePlot)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "noparam";
    p.binN = 10;
    p.binW = 0.5;
    p.binStart = 0;
    EventEnsemblePlotController* pc = c->plotController();
    pc->resetDisprangeOfAllAxes();
    c->updatePlots();
    EXPECT_EQ(pc->teBinN()->text().toStdString(), "10");
    EXPECT_EQ(pc->teBinW()->text().toStdString(), "0.5");
    EXPECT_TRUE(pc->histogramBox()->isEnabled());
    EXPECT_FALSE(pc->errorBarSDbutton()->isEnabled());
    EXPECT_FALSE(pc->calcMontecarloSw()->isEnabled());
    graph::Graph* g = pc->graphView()->graph();
    auto bins = [g] { return dynamic_cast<graph::PlotY<double>*>(g->plots.at(0))->seriesValues.at(0)->count(); };
    EXPECT_EQ(bins(), 10);
    // Typed bin settings; text that is none shows the setting again.
    const struct {
        SlideTextEditNS* field;
        const char* text;
        std::int64_t binN;
        double binW;
        const char* shown;
    } cases[] = {{pc->teBinN(), "15", 15, 0.5, "15"},
                 {pc->teBinW(), "0.25", 15, 0.25, "0.25"},
                 {pc->teBinW(), "-1", 15, 0.25, "0.25"},
                 {pc->teBinN(), "many", 15, 0.25, "15"},
                 {pc->teBinN(), "70000", 65535, 0.25, "65535"}};
    for (const auto& k : cases) {
        k.field->setText(QString::fromUtf8(k.text));
        k.field->setModified(true);
        k.field->emitAction();
        EXPECT_EQ(p.binN, k.binN) << k.text;
        EXPECT_EQ(p.binW, k.binW) << k.text;
        EXPECT_EQ(k.field->text().toStdString(), k.shown) << k.text;
    }
    pc->teBinN()->setText(QStringLiteral("12"));
    pc->teBinN()->setModified(true);
    pc->teBinN()->emitAction();
    EXPECT_EQ(bins(), 12);
    // New plots start with the last binning.
    EXPECT_EQ(Pref("EventEnsembleHistoBinN").value().longLongValue(), 12);
    EXPECT_EQ(Pref("EventEnsembleHistoBinW").value().doubleValue(), 0.25);
    // Scrolling the histogram's axis past its last bin adds bins.
    graph::Axis::setDispRange(g->xaxes.at(0), 0, 5);
    pc->graphView()->axisChanged(g->xaxes.at(0));
    EXPECT_EQ(p.binN, 20);

    // A dot plot of averages takes error bars.
    p.comparedParam->plotType = "peakVal";
    p.averageInEachCell = true;
    c->updatePlots();
    EXPECT_FALSE(pc->histogramBox()->isEnabled());
    ASSERT_TRUE(pc->errorBarSDbutton()->isEnabled());
    pc->errorBarSDbutton()->setChecked(true);
    EXPECT_EQ(p.errorBarType, 1);
    pc->errorBarSEMbutton()->setChecked(true);
    EXPECT_EQ(p.errorBarType, 2);
    EXPECT_FALSE(pc->errorBarSDbutton()->isChecked());
    pc->errorBarSEMbutton()->setChecked(false);
    EXPECT_EQ(p.errorBarType, 0);
    // The jitter histogram can be compared with surrogates.
    p.averageInEachCell = false;
    p.plotType = "smallestJitter";
    p.comparedParam->plotType = "noparam";
    c->updatePlots();
    EXPECT_TRUE(pc->calcMontecarloSw()->isEnabled());
}

TEST_F(EnsemblePlotPanel, JitterPopupsChooseTheTwoTimings)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    EventEnsemblePlotController* pc = c->plotController();
    EventEnsemblePlotSingleController* main = pc->mainParamController();
    EventEnsemblePlotSingleController* compared = pc->comparedParamController();
    p.plotType = "peakVal";
    p.comparedParam->plotType = "noparam";
    c->updatePlots();
    EXPECT_TRUE(main->popupJitterTiming1()->isHidden());
    EXPECT_TRUE(main->minusSign()->isHidden());
    p.plotType = "smallestJitter";
    c->updatePlots();
    for (QWidget* w : std::initializer_list<QWidget*>{main->popupJitterTiming1(), main->minusSign(),
                                                      main->popupJitterDetectSet2(), main->popupJitterTiming2()})
        EXPECT_FALSE(w->isHidden());
    // The compared panel shows the own events' timing too, not the rest.
    EXPECT_FALSE(compared->popupJitterTiming1()->isHidden());
    EXPECT_TRUE(compared->minusSign()->isHidden());
    QComboBox* t1 = main->popupJitterTiming1();
    QComboBox* t2 = main->popupJitterTiming2();
    ASSERT_EQ(t1->count(), 3);
    EXPECT_EQ(t1->itemData(0).toString().toStdString(), "startSlopeCrossBaseSec");
    EXPECT_EQ(t1->itemText(2).toStdString(), "Peak time");
    EXPECT_EQ(t1->currentData().toString().toStdString(), "lapseSec");
    t2->setCurrentIndex(1);
    Q_EMIT t2->activated(1);
    EXPECT_EQ(p.jitter2->plotType, "startSec");
    t1->setCurrentIndex(0);
    Q_EMIT t1->activated(0);
    EXPECT_EQ(p.jitter1->plotType, "startSlopeCrossBaseSec");
    EXPECT_EQ(main->popupJitterDetectSet2()->count(), 1);
}

TEST_F(EnsemblePlotPanel, TheGraphsMenuHasTheStatisticsAndTheExportToExcel)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "peakVal";
    p.comparedParam->plotType = "noparam";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    std::unique_ptr<kv::host::Menu> menu = kv::qt::testing::host()->createMenu("");
    pc->graphViewAddMenuItem(pc->graphView(), menu.get());
    ASSERT_EQ(menu->itemCount(), 2);
    EXPECT_EQ(menu->item(0)->title(), "statistics");
    EXPECT_EQ(menu->item(1)->title(), "export to Excel");
    kv::host::Menu* stat = menu->item(0)->submenu();
    ASSERT_TRUE(stat);
    const std::vector<EnsembleStatMenuItem> items = statisticsMenuItems(*c->ensemble(), p);
    ASSERT_EQ(stat->itemCount(), int(items.size()));
    kv::host::MenuItem* values = nullptr;
    for (int i = 0; i < stat->itemCount(); ++i) {
        EXPECT_EQ(stat->item(i)->title(), items[std::size_t(i)].title);
        if (stat->item(i)->tag() == kStatValuesToClipboard)
            values = stat->item(i);
    }
    // No other ensemble window: the comparison is not available.
    kv::host::Menu* others = stat->item(stat->itemCount() - 1)->submenu();
    ASSERT_TRUE(others);
    ASSERT_EQ(others->itemCount(), 1);
    EXPECT_EQ(others->item(0)->title(), "not available");
    EXPECT_FALSE(others->item(0)->isEnabled());
    // The plot values go to the clipboard; Excel takes the value table as text.
    ASSERT_TRUE(values);
    QApplication::clipboard()->clear();
    EXPECT_TRUE(pc->graphViewMenuItemChosen(pc->graphView(), values));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              statisticsText(kStatValuesToClipboard, *c->ensemble(), p, c->ensemble()->experiments(), 1,
                             [](int) { return kEnsembleAllClusters; }));
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(pc->graphViewMenuItemChosen(pc->graphView(), menu->item(1)));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), pc->textWithDelimiter("\t"));
    // Another ensemble window, never saved: named as such (its window shows the same).
    auto* fresh = new EventEnsembleController();
    EXPECT_EQ(fresh->window()->windowTitle().toStdString(), "untitled(unsaved)");
    std::unique_ptr<kv::host::Menu> again = kv::qt::testing::host()->createMenu("");
    pc->graphViewAddMenuItem(pc->graphView(), again.get());
    kv::host::Menu* withFresh = again->item(0)->submenu();
    ASSERT_TRUE(withFresh);
    others = withFresh->item(withFresh->itemCount() - 1)->submenu();
    ASSERT_TRUE(others);
    ASSERT_EQ(others->itemCount(), 1);
    EXPECT_EQ(others->item(0)->title(), "untitled(unsaved)");
    delete fresh;
}

TEST_F(EnsemblePlotPanel, TheFileMenusExportSubmenuHoldsThePlotsItemsThenTheRowsItems)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "peakVal";
    p.comparedParam->plotType = "noparam";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    // The program's menus reach the window through its owner.
    auto* owner = dynamic_cast<windowControllerT*>(kv::qt::QtWindow::of(c->window())->owner());
    ASSERT_TRUE(owner);
    std::unique_ptr<kv::host::Menu> menu = kv::qt::testing::host()->createMenu("export");
    menu->addItem("left from before", "", "", 0, 0);
    auto fill = [&] {
        messageT m;
        m.code = msgAddExportItems;
        m.objectRef = menu.get();
        EXPECT_EQ(deliverMessage(owner, &m), statusOK);
        std::vector<std::string> titles;
        for (int i = 0; i < menu->itemCount(); ++i)
            titles.push_back(menu->item(i)->title());
        return titles;
    };
    QTreeView* outline = c->outlineView();
    QAbstractItemModel* rows = outline->model();
    const QModelIndex expRow = rows->index(0, 0), cellRow = rows->index(0, 0, expRow);
    outline->collapseAll();
    outline->clearSelection();
    EventEnsembleBase* exp = c->ensemble()->exps[0].get();
    outline->selectionModel()->select(cellRow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(c->selectedItems().size(), 1u);
    EventEnsembleBase* cell = c->selectedItems()[0];
    outline->clearSelection();
    auto itemsOf = [](EventEnsembleBase* n) {
        std::vector<std::string> t;
        for (const EventEnsembleBase::ExportItem& i : n->exportMenuItems())
            t.push_back(i.title);
        return t;
    };
    const std::vector<std::string> plotItems{"statistics", "export to Excel", "export to Igor", "export to R"};
    auto joined = [&](std::vector<EventEnsembleBase*> nodes) {
        std::vector<std::string> t = plotItems;
        for (EventEnsembleBase* n : nodes)
            for (const std::string& s : itemsOf(n))
                t.push_back(s);
        return t;
    };
    // No row selected: every shown row (the collapsed experiment alone).
    EXPECT_EQ(fill(), joined({exp}));
    // Selected rows in row order, whatever order they were selected in.
    outline->selectionModel()->select(cellRow, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    outline->selectionModel()->select(expRow, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::vector<std::string> titles = fill();
    ASSERT_EQ(titles, joined({exp, cell}));
    // The plot's Excel item copies its table; a row's clipboard item copies the row's text.
    QApplication::clipboard()->clear();
    owner->performMenuItem(menu->item(1));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), pc->textWithDelimiter("\t"));
    ASSERT_FALSE(cell->textOut().empty());
    owner->performMenuItem(menu->item(int(plotItems.size()) + 3));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), cell->textOut());
    ASSERT_FALSE(exp->textOut().empty());
    owner->performMenuItem(menu->item(int(plotItems.size())));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), exp->textOut());
}

TEST(EnsemblePlotCrossCorrelation, ATableOfCellPairsInPlaceOfTheGraph)
{
    PrefStore prefs;
    PrefStore* previous = PrefStore::current();
    PrefStore::setCurrent(&prefs);
    EventEnsembleController::closeAsker() = [](EventEnsembleController&) { return 2; };
    auto* c = new EventEnsembleController;
    c->addExp(ensembletesting::makeExp({}, 0.01, 4, {}, {},
                                       {{"c1", {0.5, 1.0, 1.5, 2.0}}, {"c2", {0.51, 1.01, 1.52}}, {"c3", {3.0}}}));
    c->finishAdd();
    c->window()->resize(1000, 500);
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "crosscorr";
    c->updatePlots();
    EventEnsemblePlotController* pc = c->plotController();
    EventEnsembleCrossCorrelationController* x = pc->crossCorrelation();
    ASSERT_TRUE(x);
    EXPECT_FALSE(x->box()->isHidden());
    EXPECT_TRUE(pc->graphView()->isHidden());
    // The table's row of settings leaves the ensemble tree wide enough for its names.
    c->window()->show();
    kv::qt::testing::pumpEvents(50);
    EXPECT_GE(c->outlineView()->width(), 160);
    QAbstractItemModel* rows = x->outlineView()->model();
    // The pairs (1,2), (1,3), (2,3), one segment each: the experiment's name.
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->data(rows->index(0, 0)).toString().toStdString(), "rec1");
    EXPECT_EQ(rows->headerData(2, Qt::Horizontal).toString().toStdString(), "gaussian");
    EXPECT_FALSE(rows->data(rows->index(0, 4)).toString().isEmpty());
    x->menuAction("copy as text");
    const std::string text = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(text.rfind("spike pair\tSI\tCV5\tCV1\trange\tT\tb\tN\tJ\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    // "correlation tau to clipboard": the significant-bin line of every shown
    // pair, the last first; with a selection, the selected pairs only.
    QItemSelectionModel* selection = x->outlineView()->selectionModel();
    selection->clearSelection();
    QApplication::clipboard()->clear();
    x->menuAction("correlation tau to clipboard");
    std::string tau;
    for (int r : {2, 1, 0})
        tau += x->model().sums[std::size_t(r)]->text(3) + "\n";
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), tau);
    EXPECT_NE(tau.find("c2-c3"), std::string::npos) << tau;
    selection->select(rows->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    x->menuAction("correlation tau to clipboard");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), x->model().sums[1]->text(3) + "\n");

    // "spike data pair to R": the chosen pair's two trains as raw.a and raw.b;
    // without R, the sentence that says so.
    struct RecordingR : rbridge::Channel {
        std::vector<std::string> commands;
        int run(const std::string& command) override
        {
            commands.push_back(command);
            return 0;
        }
    } r;
    rbridge::setChannel(&r);
    x->menuAction("spike data pair to R");
    rbridge::setChannel(nullptr);
    std::string sent;
    for (const std::string& c : r.commands)
        sent += c + "\n";
    EXPECT_NE(sent.find("raw.a"), std::string::npos) << sent;
    EXPECT_NE(sent.find("raw.b"), std::string::npos) << sent;
    kv::AlertHost* alertsBefore = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kv::HeadlessAlertHost::shared().clear();
    rbridge::RProcess noR(std::string("/nonexistent/R"));
    rbridge::setChannel(&noR);
    x->menuAction("spike data pair to R");
    rbridge::setChannel(nullptr);
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message, "R is not found in this computer.");
    kv::AlertHost::setCurrent(alertsBefore);
    selection->clearSelection();
    // A typed setting recalculates; one that is no width keeps the old.
    x->field("histBinMs")->setText(QStringLiteral("2"));
    x->updateGraphs();
    EXPECT_EQ(x->model().dict().get("histBinMs").doubleValue(), 2);
    x->field("histBinMs")->setText(QStringLiteral("-3"));
    x->updateGraphs();
    EXPECT_EQ(x->field("histBinMs")->text().toStdString(), "2");
    // The settings go into the document with the ensemble's parameters.
    kv::Bytes bytes;
    ASSERT_EQ(c->ensemble()->encode(bytes), 0);
    EXPECT_EQ(c->ensemble()->params.get("crossCorrelation").get("histBinMs").doubleValue(), 2);
    // Back to a histogram: the graph again.
    p.comparedParam->plotType = "noparam";
    c->updatePlots();
    EXPECT_TRUE(x->box()->isHidden());
    EXPECT_FALSE(pc->graphView()->isHidden());
    delete c;
    PrefStore::setCurrent(previous);
}

TEST(EnsembleWindowClosing, AFieldLosingTheFocusAfterTheWindowWentReachesNothing)
{
    auto* c = new EventEnsembleController;
    QWidget* w = c->window();
    w->activateWindow();
    auto* field = w->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setFocus();
    QApplication::processEvents();
    delete c;
    // The other window takes the focus while the first is still being taken down.
    QWidget other;
    other.show();
    other.activateWindow();
    other.setFocus();
    QApplication::processEvents();
    QApplication::processEvents();
    SUCCEED();
}

// An ensemble shown with waveforms for the first time has no range of its own:
// the waveform axis spans the waveforms loaded, not the default seconds.
TEST_F(EnsemblePlotPanel, FirstShownWaveformsSpanTheirOwnTimes)
{
    EventEnsemble& e = *c->ensemble();
    EventEnsemblePlot& p = *e.plot1;
    p.plotType = "lapseSec";
    p.comparedParam->plotType = "peakVal";
    p.showsWaveform = true;
    e.waveformParams.remove("waveformDispRangeSec");
    Pref("EventEnsembleWaveformDispRangeSec").setValue(kv::Value("{-10, 10}"));
    c->updatePlots();
    graph::Graph* g = c->plotController()->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 2);
    auto* w = dynamic_cast<graph::PlotXY<double, double>*>(g->plots.at(1));
    ASSERT_TRUE(w && w->seriesCount() > 0);
    double lo = 1e9, hi = -1e9;
    for (std::int64_t i = 0; i < w->xValues.count(); ++i) {
        const heapT<double>* t = w->xValues.at(i);
        ASSERT_TRUE(t && t->count() > 0);
        lo = std::min(lo, t->data()[0]);
        hi = std::max(hi, t->data()[t->count() - 1]);
    }
    ASSERT_GT(lo, -10);
    ASSERT_LT(hi, 10);
    const graph::Axis* x = g->xaxes.at(1);
    EXPECT_DOUBLE_EQ(x->dispStart, lo);
    EXPECT_DOUBLE_EQ(x->dispEnd(), hi);
    EXPECT_EQ(e.waveformDispRangeSec(), (vec2<double>{lo, hi}));
    // A range of the ensemble's own (the user's zoom) is kept.
    graph::Axis::setDispRange(g->xaxes.at(1), -0.2, 0.2);
    c->plotController()->graphView()->axisChanged(g->xaxes.at(1));
    c->updatePlots();
    EXPECT_EQ(e.waveformDispRangeSec(), (vec2<double>{-0.2, 0.2}));
}
