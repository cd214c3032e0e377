// The graph view: data loading through the delegate, parameters, the axis range
// dialog's handling, the pasteboard types, off-screen backgrounds, and the look of
// a full graph against a golden image.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>

#include "foundation/Pref.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/plotXY.h"

namespace {

// Counts the requests and returns a chosen answer without adding a series, so a plot that was
// empty before a load is still empty after it.
struct CountingDelegate : GraphViewDelegate {
    int loads = 0;
    bool answer = true;
    bool graphViewLoadData(GraphViewNS*) override
    {
        ++loads;
        return answer;
    }
};

// The default font of graph elements pinned for the test's life.
struct PinnedFont {
    // The store has to be current before the preference is written, so that the font goes into it.
    // Declare this before the view whose fonts it should pin, as the golden image test does.
    PinnedFont()
    {
        PrefStore::setCurrent(&store);
        Pref("GraphViewNS_defaultFont").setValue(graph::fontValue(kv::Font{"DejaVu Sans", 10, false, false}));
    }
    ~PinnedFont() { PrefStore::setCurrent(nullptr); }
    PrefStore store;
};

TEST(GraphView, LoadsDataWhenAPlotIsEmptyOrThereIsNone)
{
    kv::qt::testing::app();
    GraphViewNS view;
    CountingDelegate d;
    view.delegate = &d;
    graph::Graph& g = *view.graph();
    // The graph now has an empty default plot and a filled second one, so the first request shows
    // that a single empty plot is enough to ask the delegate.
    auto* filled = g.addPlot(new graph::PlotY<double>(&g));
    heapT<double> v(3, true);
    filled->appendSeries(&v);
    EXPECT_TRUE(view.tryLoadData()); // the default plot is empty
    EXPECT_EQ(d.loads, 1);
    // With both plots filled, tryLoadData succeeds without asking, and the count stays at 1.
    static_cast<graph::PlotY<double>*>(g.plots.at(0))->appendSeries(&v);
    EXPECT_TRUE(view.tryLoadData());
    EXPECT_EQ(d.loads, 1);
    // A graph without plots asks again, and this time the delegate's refusal becomes the result.
    g.plots.clear();
    d.answer = false;
    EXPECT_FALSE(view.tryLoadData());
    EXPECT_EQ(d.loads, 2);
}

TEST(GraphView, ParametersTravelUnderOneKey)
{
    kv::qt::testing::app();
    GraphViewNS a, b;
    graph::Axis::setDispRange(a.graph()->yaxes.at(0), 3, 9);
    const kv::Value p = a.paramForStore();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_TRUE(p.contains("graph"));
    b.setParam(p);
    EXPECT_EQ(b.graph()->yaxes.at(0)->dispStart, 3);
    // A null value is accepted and leaves the range restored above in place: 3 to 9, a width of 6.
    b.setParam(kv::Value()); // nothing to restore: unchanged
    EXPECT_EQ(b.graph()->yaxes.at(0)->dispWidth, 6);
}

TEST(GraphView, AxisRangeDialogAppliesEachEditAndSwaps)
{
    kv::qt::testing::app();
    GraphViewNS view;
    graph::Axis* a = view.graph()->xaxes.at(0);
    // Both strings are passed by reference: the swap action exchanges the texts themselves as well
    // as the ends of the range.
    std::string s = "1", e = "4";
    view.axisRangeDialogAction(3, s, e); // no menu axis: nothing changes
    EXPECT_EQ(a->dispWidth, 0);
    view.axisForContextualMenu = a;
    EXPECT_FALSE(view.axisRangeDialogAction(3, s, e));
    EXPECT_EQ(a->dispStart, 1);
    EXPECT_EQ(a->dispWidth, 3);
    EXPECT_TRUE(view.scaleChangedFlag);
    // After the swap the texts are "4" and "1", so the start is 4 and the width 1 - 4 = -3. A
    // negative width is a valid, reversed axis.
    EXPECT_FALSE(view.axisRangeDialogAction(5, s, e));
    EXPECT_EQ(s, "4");
    EXPECT_EQ(a->dispStart, 4);
    EXPECT_EQ(a->dispWidth, -3);
    // Of the three actions tried on a menu axis, this one alone returns true. It does not roll
    // back the range applied before.
    EXPECT_TRUE(view.axisRangeDialogAction(2, s, e));
    EXPECT_EQ(a->dispStart, 4); // what was applied stays
}

TEST(GraphView, OptimizeAllAxesAnnouncesSharedAxesOncePerPlot)
{
    kv::qt::testing::app();
    struct AxisCounter : GraphViewDelegate {
        std::vector<graph::Axis*> changed;
        void graphViewAxisChanged(GraphViewNS*, graph::Axis* a) override { changed.push_back(a); }
    } d;
    GraphViewNS view;
    view.delegate = &d;
    graph::Graph& g = *view.graph();
    g.addPlot(new graph::PlotY<double>(&g));
    graph::Axis* x = g.xaxes.at(0);
    // No series has been added, so the data limits are set by hand; optimizing then gives start 1
    // and width 4 - 1 = 3.
    x->dataMin = 1, x->dataMax = 4;
    view.optimizeAllAxes();
    // Both plots use the same two axes, and duplicates are not filtered out: each plot announces
    // its x axis and then its y axis, which makes four calls.
    EXPECT_EQ(d.changed, (std::vector<graph::Axis*>{x, g.yaxes.at(0), x, g.yaxes.at(0)}));
    EXPECT_EQ(x->dispStart, 1);
    EXPECT_EQ(x->dispWidth, 3);
    EXPECT_TRUE(view.scaleChangedFlag);
}

TEST(GraphView, NothingIsDrawnDuringALiveResize)
{
    kv::qt::testing::app();
    GraphViewNS view;
    view.resize(60, 40);
    // Both flags are set by hand to imitate a resize in progress. Ending it through
    // viewDidEndLiveResize is enough to bring drawing back.
    view.noDrawInLiveResize = true;
    view.inLiveResize = true;
    EXPECT_EQ(view.renderImage().pixelColor(30, 20).alpha(), 0); // not even the background
    view.viewDidEndLiveResize();
    EXPECT_EQ(view.renderImage().pixelColor(30, 20), QColor(Qt::white));
}

TEST(GraphView, PasteboardOffersPdfThenText)
{
    kv::qt::testing::app();
    GraphViewNS view;
    view.resize(120, 80);
    EXPECT_EQ(GraphViewNS::writableTypesForPasteboard(), (std::vector<std::string>{"application/pdf", "text/plain"}));
    const auto pdf = view.pasteboardPropertyListForType("application/pdf");
    ASSERT_TRUE(pdf);
    // The size is checked first because the next line reads four bytes through iterators.
    ASSERT_GT(pdf->size(), 4u);
    EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 4), "%PDF");
    EXPECT_FALSE(view.pasteboardPropertyListForType("image/png"));
}

TEST(GraphView, OffScreenBackgroundIsWhiteOrTheExportColour)
{
    kv::qt::testing::app();
    GraphViewNS view;
    view.resize(60, 40);
    EXPECT_EQ(view.renderImage().pixelColor(30, 20), QColor(Qt::white));
    // This colour is a variable shared by all graph views, so it has to be reset before the test
    // ends or it would change images rendered by later tests.
    graph::exportBackgroundColor = kv::Color::black();
    EXPECT_EQ(view.renderImage().pixelColor(30, 20), QColor(Qt::black));
    graph::exportBackgroundColor.reset();
    // With no export colour set, the off-screen image takes the view's own background.
    view.backgroundColor = kv::Color::rgb(0, 0, 1);
    EXPECT_EQ(view.renderImage().pixelColor(30, 20), QColor(Qt::blue));
}

// Two stacked y axes, bars on the first, markers with a fitted exponential on the second.
void buildGoldenGraph(GraphViewNS& view)
{
    graph::Graph& g = *view.graph();
    auto& bars = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> b(8, false);
    // The heights look irregular but are fixed: 1, 5, 9, 2 and so on. The remainder is at most 10,
    // so no bar exceeds 11 and all fit the range 0 to 12.
    for (int i = 0; i < 8; ++i)
        b.data()[i] = 1 + (i * 37 % 11);
    bars.appendSeries(&b, nullptr, true);
    bars.drawMode = 2;
    bars.seriesColors = {kv::Color::rgb(0.2, 0.5, 0.9)};
    g.yaxes.at(0)->label.text = "count";
    graph::Axis::setDispRange(g.xaxes.at(0), 0, 8);
    graph::Axis::setDispRange(g.yaxes.at(0), 0, 12);

    // Despite the variable's name, location 0 puts this axis on the left, where it is stacked
    // outside the first one.
    graph::AxisY* right = g.addAxisY(0);
    right->label.text = "signal";
    right->unit.text = "mV";
    auto* decay = g.addPlot(new graph::PlotXY<double, double>(&g, right));
    heapT<double> x(24, false), y(24, false);
    // The points follow 10 + 80 * exp(-x / 2) with a fixed disturbance of -2 to 2, so the fit has
    // something to approximate and each run gives the same picture. The first point is 10 + 80 - 2
    // = 88.
    for (int i = 0; i < 24; ++i) {
        x.data()[i] = i / 3.0;
        y.data()[i] = 10 + 80 * std::exp(-x.data()[i] / 2) + ((i * 7) % 5 - 2);
    }
    decay->appendSeries(&y, &x);
    decay->drawMode = 1;
    decay->properties.set("markerSize", 5.0);
    kv::Value style = kv::Value::dictionary();
    style.set("markerType", "circle");
    style.set("pattern", "open");
    kv::Value styles = kv::Value::array();
    styles.append(style);
    decay->properties.set("styles", styles);
    decay->seriesColors = {kv::Color::rgb(0.85, 0.1, 0.1)};
    decay->fitType = 1;
    graph::Axis::setDispRange(right, 0, 100);
    g.title.text = "decay";
}

TEST(GraphView, GraphWithStackedAxesMarkersBarsAndFitMatchesGoldenImage)
{
    kv::qt::testing::app();
    PinnedFont font;
    GraphViewNS view;
    view.resize(360, 240);
    buildGoldenGraph(view);
    const QImage image = view.renderImage().convertToFormat(QImage::Format_ARGB32);
    // Makes sure the fit exists, so that a failed fit is reported as such and not as a vague
    // difference between pixels.
    ASSERT_TRUE(view.graph()->plots.at(1)->hasFit(0));
    EXPECT_EQ(view.graph()->yaxes.at(1)->location < 0, true); // stacked left of the first

    const std::string path = std::string(KD_TEST_DATA_DIR) + "/graph_golden.png";
    // With this variable set, the run rewrites the reference image and counts as skipped, not
    // passed, since nothing was compared.
    if (std::getenv("KD_UPDATE_GOLDEN")) {
        image.save(QString::fromStdString(path));
        GTEST_SKIP() << "golden image written to " << path;
    }
    QImage golden(QString::fromStdString(path));
    ASSERT_FALSE(golden.isNull()) << path;
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    // The loop below uses the rendered image's size to index both images, so a difference in size
    // has to stop the test here.
    ASSERT_EQ(golden.size(), image.size());
    // Text rasterisation may differ by a few edge pixels between font builds.
    int differing = 0;
    for (int yy = 0; yy < image.height(); ++yy)
        for (int xx = 0; xx < image.width(); ++xx) {
            const QColor a = image.pixelColor(xx, yy), b = golden.pixelColor(xx, yy);
            if (std::abs(a.red() - b.red()) > 40 || std::abs(a.green() - b.green()) > 40 ||
                std::abs(a.blue() - b.blue()) > 40)
                ++differing;
        }
    // The division is between integers: 360 * 240 / 500 gives 172, so at most 171 pixels may
    // differ by more than 40 in some channel.
    EXPECT_LT(differing, image.width() * image.height() / 500);
}

} // namespace
