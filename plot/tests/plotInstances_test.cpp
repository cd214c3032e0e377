// The intensity profile plot's dendrite-shape fit record and texts, and the FLIM fit
// plot's shared fit range.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/plotInstances.h"

namespace {

// The record is filled in by hand and recalc() is not called, so the texts are tested apart from
// the fitting. A missing result still gives a text, while fit type 0 gives none.
TEST(IntensityPlot, DendriteShapeFitRecordAndText)
{
    graph::Graph g(nullptr);
    auto* p = g.addPlot(new graph::IntensityPlot(&g));
    p->fitType = graph::IntensityPlot::kDendriteShape;
    EXPECT_EQ(*p->fitResultText(std::nullopt), "fit error");
    EXPECT_FALSE(p->hasFit(0));
    p->fitValid = true;
    p->theta = 12.3456, p->R = 1.5, p->y0 = 4.25;
    EXPECT_TRUE(p->hasFit(7)); // whatever the series, beyond the fit list too
    // Without a separator the text is rounded for reading, theta to one decimal and R and y0 to
    // two. With a separator, names and values become fields of their own and keep more digits.
    EXPECT_EQ(*p->fitResultText(std::nullopt), "\u03b8: 12.3, R: 1.50, y0: 4.25");
    EXPECT_EQ(*p->fitResultText("\t"), "\u03b8\t12.3456\tR\t1.500000\ty0\t4.250000");
    p->fitType = 0;
    EXPECT_FALSE(p->fitResultText("\t"));
}

TEST(IntensityPlot, FitsAProfileAndRefusesAnUndefinedModel)
{
    graph::Graph g(nullptr);
    auto* p = g.addPlot(new graph::IntensityPlot(&g));
    p->Rxy = 0.5, p->S = 3, p->back = 1;
    const DendriteShapeSettings s{p->Rxy, p->S, p->back};
    const double truth[3] = {0.02, 1.2, 10};
    heapT<double> y(41, false);
    for (int i = 0; i < 41; ++i)
        y.data()[i] = dendriteShapeModel(truth, 5 + i * 0.25, s);
    // The axis must map index i to the x the model was given, 5 + i * 0.25, or the fit would see a
    // shifted or stretched profile. The last index, 40, lands on 15, the end of the displayed
    // range.
    p->xAxis->valueOrigin = 5, p->xAxis->step = 0.25;
    p->appendSeries(&y);
    graph::Axis::setDispRange(p->xAxis, 5, 15);
    p->fitType = graph::IntensityPlot::kDendriteShape;
    p->recalc();
    ASSERT_TRUE(p->fitValid);
    EXPECT_NEAR(p->y0, 10, 1e-3);
    std::vector<double> xs{10};
    refsT<heapT<double>> curves(0, 100);
    ASSERT_EQ(p->evaluateFit(0, xs, curves), 0);
    // x = 10 is sample (10 - 5) / 0.25 = 20, so the fitted curve is held against y[20], within a
    // thousandth of its value.
    EXPECT_NEAR(curves.at(0)->data()[0], y.data()[20], 1e-3 * y.data()[20]);

    p->Rxy = 0; // a point-spread function of no width: "fit error", no curve
    p->recalc();
    EXPECT_FALSE(p->fitValid);
    EXPECT_TRUE(p->fitFailed);
    EXPECT_EQ(p->evaluateFit(0, xs, curves), 256);
}

TEST(IntensityPlot, ShortFitRangeKeepsTheResultAndALibraryFitClearsIt)
{
    kv::qt::testing::host();
    graph::Graph g(nullptr);
    auto* p = g.addPlot(new graph::IntensityPlot(&g));
    heapT<double> y(10, true);
    p->appendSeries(&y);
    p->fitType = graph::IntensityPlot::kDendriteShape;
    // A made-up result, which recalc() must leave as it is and the menu action must clear.
    p->fitValid = true, p->theta = 2, p->R = 1, p->y0 = 3;
    graph::Axis::setDispRange(p->xAxis, 0, 10);
    p->setFitRange(2, 3.5); // two points in the range: no fit is tried
    p->recalc();
    EXPECT_TRUE(p->fitValid);
    EXPECT_EQ(p->y0, 3);

    auto menu = kv::host::host()->createMenu("");
    auto fit = kv::host::host()->createMenu("fit");
    p->buildContextMenu(menu.get(), fit.get());
    ASSERT_GE(fit->itemCount(), 2);
    EXPECT_EQ(fit->item(1)->tag(), graph::IntensityPlot::kDendriteShape);
    EXPECT_TRUE(fit->item(1)->isChecked());
    // The test calls no recalc() after this: choosing the item must be enough to drop the old
    // result.
    p->contextMenuAction(fit->item(0)); // "none", a library fit
    EXPECT_FALSE(p->fitValid);
}

TEST(FitPlot, SharedFitRangeMovesEveryPlot)
{
    graph::Graph g(nullptr);
    // A new graph comes with a plot of its own; clearing the list leaves just the two made here.
    g.plots.clear();
    auto* a = g.addPlot(new graph::FitPlot(&g));
    auto* b = g.addPlot(new graph::FitPlot(&g));
    a->fitRangeShared = b->fitRangeShared = true;
    a->setFitRange(2, 5);
    EXPECT_EQ(b->fitRange[0], 2);
    EXPECT_EQ(b->fitRange[1], 5);
    // Once b is unshared its range is its own: 7 to 8 stays in b, and a keeps the 2 of the shared
    // change.
    b->fitRangeShared = false;
    b->setFitRange(7, 8);
    EXPECT_EQ(a->fitRange[0], 2);
}

} // namespace
