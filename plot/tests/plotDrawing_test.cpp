// What the XY plot's drawing holds: the line's entry into the plot area, bar and
// marker outlines, the fit curves of each fit type, and the painting order of series.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/plotXY.h"

namespace {

using graph::Axis;

struct AreaHost : graph::GraphHost {
    graph::Rect bounds() const override { return {0, 0, 104, 104}; } // plot area 2 .. 102
    kv::CanvasPoint mouseLocation() const override { return {}; }
    void setNeedsDisplay() override {}
};

// Replaces the whole styles array with one entry holding one key, so a style set earlier is gone.
void setStyle(graph::Plot& p, const char* key, const char* value)
{
    kv::Value s = kv::Value::dictionary();
    s.set(key, value);
    kv::Value a = kv::Value::array();
    a.append(s);
    p.properties.set("styles", a);
}

TEST(PlotDrawing, LineEntersThePlotAreaFromThePointBeforeIt)
{
    AreaHost host;
    graph::Graph g(&host);
    // Places the axes from the host's bounds; valueToPixel() below depends on it.
    g.adjustAxesLocation();
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    heapT<double> x(30, false), y(30, false);
    // x is i - 9.5, so point 9 lies at -0.5 and point 10, at 0.5, is the first one inside the
    // range 0..50.
    for (int i = 0; i < 30; ++i)
        x.data()[i] = i - 9.5, y.data()[i] = 1; // points 0 .. 9 left of the area
    p->appendSeries(&y, &x);
    Axis::setDispRange(p->xAxis, 0, 50);
    Axis::setDispRange(p->yAxis, 0, 2);
    const graph::Drawing d = *p->deferredDraw(0, 0, std::nullopt, -1);
    const kv::CanvasPath::Element& first = d.front().stroke.elements().front();
    // The stroke must start at point 9, so that the segment to point 10 crosses the edge. Starting
    // at point 10 would leave a gap between the edge and 0.5. The pixel is cut to a whole number,
    // as the drawing does.
    EXPECT_EQ(first.p[0].x, std::trunc(p->xAxis->valueToPixel(-0.5))); // point 9
}

TEST(PlotDrawing, OpenPatternsOutlineBarsAndMarkers)
{
    graph::Graph g(nullptr);
    // A new graph already holds one plot, a PlotY<double>, which the cast relies on.
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> v(4, true);
    p.appendSeries(&v);
    Axis::setDispRange(p.xAxis, 0, 4);
    Axis::setDispRange(p.yAxis, -1, 1);
    p.lineWidth = 2;
    p.drawMode = 2;
    EXPECT_FALSE(p.deferredDraw(0, 0, std::nullopt, -1)->front().fill.isEmpty());
    setStyle(p, "pattern", "open");
    // The last argument sets the stroke width: 3 wins over the lineWidth of 2.
    graph::Drawing bars = *p.deferredDraw(0, 0, std::nullopt, 3);
    EXPECT_TRUE(bars.front().fill.isEmpty());
    EXPECT_EQ(bars.front().strokeWidth, 3);
    p.drawMode = 1;
    graph::Drawing markers = *p.deferredDraw(0, 0, std::nullopt, -1);
    EXPECT_EQ(markers.front().pattern, "open");
    // One square for each of the four points.
    EXPECT_EQ(markers.front().rects.size(), 4u);
    EXPECT_EQ(markers.front().rects[0].width, 2); // no marker size: the line width
    // The marker size is stored as text, and once present it replaces the line width as the side
    // of the square.
    p.properties.set("markerSize", "5");
    EXPECT_EQ(p.deferredDraw(0, 0, std::nullopt, -1)->front().rects[0].width, 5);
}

TEST(PlotDrawing, FitCurvesOfEachType)
{
    graph::Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> v(4, true);
    p.appendSeries(&v);
    Axis::setDispRange(p.xAxis, 0, 4);
    Axis::setDispRange(p.yAxis, -1, 10);
    graph::Plot::Fit& f = *p.fits.at(0);
    // The fit is filled in by hand and marked valid, so the curves are drawn from these
    // coefficients without a fit being run on the all-zero data.
    f.valid = true;
    const double c[6] = {1, 2, -0.5, 1, -2, 1};
    std::copy(c, c + 6, f.c);
    const struct {
        int type;
        // A negative entry stands for the grey offset line, which is checked by its red level of
        // 2/3 instead of by its alpha.
        std::vector<double> alphas; // the items after the line, in order; 0.667 grey offset
    } cases[] = {{3, {0.3, 0.5}}, {4, {0.3, 0.4, 0.5}}, {1, {-1, 0.3, 0.5}}, {5, {0.5}}};
    for (const auto& k : cases) {
        p.fitType = k.type;
        const graph::Drawing d = *p.deferredDraw(0, 0, std::nullopt, -1);
        // Item 0 is the series itself, so type 4 with three curves gives four items. This has to
        // be an ASSERT because the loop indexes d by the expected count.
        ASSERT_EQ(d.size(), 1 + k.alphas.size()) << k.type;
        for (std::size_t i = 0; i < k.alphas.size(); ++i) {
            if (k.alphas[i] < 0)
                EXPECT_NEAR(d[1 + i].color.red, 2.0 / 3, 1e-12) << k.type; // the offset level
            else
                EXPECT_EQ(d[1 + i].color.alpha, k.alphas[i]) << k.type;
        }
    }
}

TEST(PlotDrawing, SeriesZeroIsPaintedOnTop)
{
    // Qt needs its application object before a widget is built, so this comes before the view.
    kv::qt::testing::app();
    GraphViewNS view;
    view.resize(120, 100);
    auto& p = *static_cast<graph::PlotY<double>*>(view.graph()->plots.at(0));
    heapT<double> v(3, false);
    v.data()[0] = v.data()[1] = v.data()[2] = 5;
    p.appendSeries(&v);
    p.appendSeries(&v);
    p.drawMode = 2;
    p.barSpacing = -1; // no offset between the series: both bars sit on the index
    p.seriesColors = {kv::Color::rgb(1, 0, 0), kv::Color::rgb(0, 0, 1)};
    Axis::setDispRange(p.xAxis, 0, 2);
    Axis::setDispRange(p.yAxis, 0, 10);
    const QImage image = view.renderImage();
    const graph::Axis& x = *p.xAxis;
    const graph::Axis& y = *p.yAxis;
    // Axis pixels count up from the bottom and image rows down from the top, hence height - 1 - y.
    // The sample lies 4 pixels right of index 1 at value 2, well under the bars' top at 5, where
    // both series cover the pixel and the one painted last shows.
    const int px = int(x.valueToPixel(1)) + 4, py = view.height() - 1 - int(y.valueToPixel(2));
    EXPECT_EQ(image.pixelColor(px, py), QColor(Qt::red));
}

} // namespace
