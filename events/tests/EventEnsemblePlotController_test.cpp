// The plot panel of the ensemble window on the offscreen host: the grid it
// lays out, the histograms and dot plots it fills from the experiments, and
// what it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <cstdlib>

#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "events/ensemble/EventEnsemblePlotSingleController.h"
#include "events/tests/EnsembleFixture.h"
#include "foundation/Pref.h"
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

TEST_F(EnsemblePlotPanel, DrawsAHistogramPerPeriod)
{
    EventEnsemblePlot& p = *c->ensemble()->plot1;
    p.plotType = "peakVal";
    p.comparedParam->plotType = "noparam";
    p.binN = 10;
    p.isHistoNormalize = false;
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
