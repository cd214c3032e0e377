// The XY plot: data ranges, fits, the drawing's job splits and index range, the
// mouse read-out and the scatter statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace {

using graph::Axis;
using graph::Graph;

// A graph host without a window. Tests put the mouse where they need it and then call trackMouse()
// or plotUnderMouse(), which read the position from here.
struct MouseHost : graph::GraphHost {
    kv::CanvasPoint mouse{0, 0};
    graph::Rect bounds() const override { return {0, 0, 100, 100}; }
    kv::CanvasPoint mouseLocation() const override { return mouse; }
    void setNeedsDisplay() override {}
};

// Values are written as doubles whatever T is, and each is converted on its own, so one call form
// serves int, float and double arrays and can hold a NaN for the floating types.
template <class T>
heapT<T> heapOf(std::initializer_list<double> v)
{
    heapT<T> h(std::int64_t(v.size()), false);
    std::int64_t i = 0;
    for (double e : v)
        h.data()[i++] = T(e);
    return h;
}

// Axes mapping [0, xw] and [0, yw] onto 0..100 pixels.
void mapAxes(graph::Plot& p, double xw, double yw)
{
    // One unit is 100 / xw pixels wide, so with xw = 10 the value 3.5 lies at pixel 35. The tests
    // below choose mouse positions by this rule.
    p.xAxis->dispStart = 0, p.xAxis->dispWidth = xw, p.xAxis->pixelPosition = 0, p.xAxis->pixelLength = 100;
    p.yAxis->dispStart = 0, p.yAxis->dispWidth = yw, p.yAxis->pixelPosition = 0, p.yAxis->pixelLength = 100;
}

TEST(PlotXY, DataRange)
{
    Graph g(nullptr);
    // The graph makes its first plot itself, as a PlotY<double>. The cast is unchecked, so it has
    // to name that very type.
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    EXPECT_TRUE(p.isEmpty());
    // An empty plot gives the range 0 to 0, not the start values of a minimum search.
    p.updateDataRange(true);
    EXPECT_EQ(p.xAxis->dataMin, 0);
    EXPECT_EQ(p.xAxis->dataMax, 0);

    // The longest series sets the x range wherever it stands in the order. Its end is the number
    // of points, 10, and not the last index, 9.
    for (int n : {5, 10, 7}) {
        heapT<double> v(n, true);
        p.appendSeries(&v);
    }
    p.updateDataRange(true);
    EXPECT_EQ(p.xAxis->dataMin, 0);
    EXPECT_EQ(p.xAxis->dataMax, 10);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    p.clear();
    heapT<double> inner = heapOf<double>({3, nan, -2, 8});
    // The third argument makes appendSeries() update the data range itself, so no
    // updateDataRange() follows. The NaN inside the series is passed over and the values on both
    // sides of it count.
    p.appendSeries(&inner, nullptr, true);
    EXPECT_EQ(p.yAxis->dataMin, -2);
    EXPECT_EQ(p.yAxis->dataMax, 8);
    // A NaN in the last place does come out as dataMin, so code that reads the range cannot take
    // it to be finite.
    heapT<double> last = heapOf<double>({3, 1, nan});
    p.clear();
    p.appendSeries(&last, nullptr, true);
    EXPECT_TRUE(std::isnan(p.yAxis->dataMin));
}

TEST(PlotXY, FloatSeriesBecomeDoublesWithTheirIndicesAndErrors)
{
    Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    // An empty array and a null pointer are both accepted and add no series.
    heapT<float> none;
    graph::addFloatSeries(&p, &none);
    graph::addFloatSeries(&p, nullptr);
    EXPECT_TRUE(p.isEmpty());
    // 0.1f is kept as the float's own value, not rounded anew.
    heapT<float> values = heapOf<float>({0.1, -3, 7.5});
    heapT<int> x = heapOf<int>({10, 20, 30});
    heapT<double> errors = heapOf<double>({1, 1, 1});
    // The x values come as int and the errors as double beside float values. The true asks for the
    // data range at once, which the checks on both axes rely on.
    graph::addFloatSeries(&p, &values, &x, true, &errors);
    ASSERT_EQ(p.seriesCount(), 1);
    EXPECT_EQ(p.seriesValues.at(0)->data()[0], double(0.1f));
    EXPECT_EQ(p.pointCount(0, 0), 3);
    EXPECT_EQ(p.xAxis->dataMin, 10);
    EXPECT_EQ(p.xAxis->dataMax, 30);
    EXPECT_EQ(p.yAxis->dataMin, -3);
    EXPECT_EQ(p.yAxis->dataMax, 7.5);
    EXPECT_EQ(p.yErrors.count(), 1);
    // An empty index array adds no x values.
    heapT<int> noX;
    graph::addFloatSeries(&p, &values, &noX);
    // The series itself is still added; it is just the empty x array that is left out, so the
    // count of x arrays stays at 1.
    EXPECT_EQ(p.seriesCount(), 2);
    EXPECT_EQ(p.xValues.count(), 1);
}

TEST(PlotXY, SeriesShareTheFirstXArray)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    heapT<double> x = heapOf<double>({1, 2, 3}), a = heapOf<double>({4, 5, 6}), b = heapOf<double>({7, 8});
    p->appendSeries(&a, &x);
    // Appended without an x array, b falls back on the one that came with the first series, so
    // xIndexOf(1) is 0.
    p->appendSeries(&b);
    EXPECT_EQ(p->xIndexOf(1), 0);
    // b has two values and the shared array three, and the shorter one decides: a point needs both
    // an x and a y.
    EXPECT_EQ(p->pointCount(1, 0), 2);
    p->updateDataRange(true);
    EXPECT_EQ(p->xAxis->dataMin, 1);
    EXPECT_EQ(p->xAxis->dataMax, 3);
}

TEST(PlotXY, ExponentialFitHoldsForTheUnshiftedX)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    heapT<double> x(21, false), y(21, false);
    for (int i = 0; i < 21; ++i) {
        // The x values start at 10, far from zero, to show up a fit that shifts x to its start and
        // does not convert the amplitude back.
        x.data()[i] = 10 + i;
        y.data()[i] = 2 + 3 * std::exp(-(10.0 + i) / 4);
    }
    p->appendSeries(&y, &x, true);
    // No fit range has been set, so recalc() takes the displayed one. It has to be in place before
    // the fit, as does fitType.
    Axis::setDispRange(p->xAxis, 10, 30);
    p->fitType = 1;
    p->recalc();
    ASSERT_TRUE(p->hasFit(0));
    // The fitting core stops once chi-square improves by less than 0.1, which on
    // these small residuals is early; what matters here is that the amplitude holds
    // for the unshifted x (3, not 3 e^-2.5 = 0.25).
    const double* c = p->fits.at(0)->c;
    EXPECT_NEAR(c[0], 2, 0.1);
    EXPECT_NEAR(c[1], 3, 0.2);
    EXPECT_NEAR(c[2], -0.25, 0.03);
    EXPECT_EQ(p->fitRange[0], 10); // (0, 0) became the displayed range and stays
    EXPECT_EQ(p->fitRange[1], 30);

    std::vector<double> xs{12, 20};
    refsT<heapT<double>> curves(0, 100);
    ASSERT_EQ(p->evaluateFit(0, xs, curves), 0);
    // Curve 0 is the whole model, c0 + c1 * exp(c2 * x). Curve 1 is the exponential term without
    // the offset, each evaluated at the given xs.
    ASSERT_EQ(curves.count(), 2);
    EXPECT_DOUBLE_EQ(curves.at(0)->data()[0], c[0] + c[1] * std::exp(c[2] * 12));
    EXPECT_DOUBLE_EQ(curves.at(1)->data()[1], c[1] * std::exp(c[2] * 20));
}

// One plot is used for five and then for six points, to find the count at which a fit is first
// tried. The status checks after the loop use the fit left by the second pass.
TEST(PlotXY, FitNeedsSixPointsAndEvaluateFitAnswersItsStatus)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    for (int n : {5, 6}) {
        p->clear();
        heapT<double> x(n, false), y(n, false);
        for (int i = 0; i < n; ++i) {
            x.data()[i] = i;
            y.data()[i] = 1 + 2 * std::exp(-i / 2.0);
        }
        p->appendSeries(&y, &x);
        Axis::setDispRange(p->xAxis, 0, n - 1);
        // Setting 0, 0 makes the range follow the display again. Otherwise a range of 0 to 4 left
        // from the first pass could stay, and it would hold just five of the six points.
        p->setFitRange(0, 0);
        p->fitType = 1;
        p->recalc();
        EXPECT_EQ(p->hasFit(0), n == 6) << n;
    }
    std::vector<double> xs{0, 1};
    refsT<heapT<double>> curves(0, 100);
    // 0 means success and 256 that the series has no valid fit, here because series 3 does not
    // exist. 270 is answered for a type without a function, below the known types (0) as well as
    // above them (7), even though series 0 still has its valid fit.
    EXPECT_EQ(p->evaluateFit(0, xs, curves), 0);
    EXPECT_EQ(p->evaluateFit(3, xs, curves), 256);
    p->fitType = 0;
    EXPECT_EQ(p->evaluateFit(0, xs, curves), 270);
    p->fitType = 7;
    EXPECT_EQ(p->evaluateFit(0, xs, curves), 270);
}

TEST(PlotXY, DoubleGaussianCurveIsTheSumOfItsTerms)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    // One point is enough, because no fit is run: appending the series creates the fit record that
    // is filled by hand below.
    heapT<double> y(1, false);
    p->appendSeries(&y);
    p->fitType = 6;
    // Setting valid and the coefficients directly keeps the check exact, free of any fitting
    // error.
    graph::Plot::Fit& f = *p->fits.at(0);
    f.valid = true;
    const double c[6] = {2, 1, 0, 1, 3, 5};
    std::copy(c, c + 6, f.c);
    std::vector<double> xs{-1, 0, 2, 5};
    refsT<heapT<double>> curves(0, 100);
    ASSERT_EQ(p->evaluateFit(0, xs, curves), 0);
    // The sum comes first and its two terms follow. Their coefficients differ, so a term used
    // twice would not add up.
    ASSERT_EQ(curves.count(), 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(curves.at(0)->data()[i], curves.at(1)->data()[i] + curves.at(2)->data()[i]);
}

TEST(PlotXY, DoubleExponentialKeepsTheFasterTermFirst)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    heapT<double> x(40, false), y(40, false);
    for (int i = 0; i < 40; ++i) {
        x.data()[i] = i;
        // The slow term, with a rate of -1/20, is written first and the fast one, with -1/2,
        // second. A fit could return them in either order, so the result has to be sorted by rate:
        // c[0] and c[1] are then 4 and -0.5.
        y.data()[i] = 5 * std::exp(-i / 20.0) + 4 * std::exp(-i / 2.0);
    }
    p->appendSeries(&y, &x);
    Axis::setDispRange(p->xAxis, 0, 39);
    p->fitType = 4;
    p->recalc();
    ASSERT_TRUE(p->hasFit(0));
    const double* c = p->fits.at(0)->c;
    EXPECT_GT(std::fabs(c[1]), std::fabs(c[3]));
    EXPECT_NEAR(c[1], -0.5, 1e-4);
    EXPECT_NEAR(c[0], 4, 1e-3);
}

TEST(PlotXY, LineJobsSplitLongSeries)
{
    // 25000 points in chunks of 10000 make three jobs, the last with 5000. For a million points
    // the chunk grows to 83333, a twelfth rounded down, so the number of jobs does not rise with
    // the length. A single point still gets a job.
    EXPECT_EQ(graph::lineJobSplit(25000, 8).chunk, 10000);
    EXPECT_EQ(graph::lineJobSplit(25000, 8).jobs, 3);
    EXPECT_EQ(graph::lineJobSplit(1000000, 8).chunk, 83333);
    EXPECT_EQ(graph::lineJobSplit(1, 8).jobs, 1);
    EXPECT_EQ(graph::markerJobSplit(50000, 8).jobs, 32);
    EXPECT_EQ(graph::markerJobSplit(150, 8).jobs, 2);

    // All 25000 points of a rising line reach it: its path spans every column.
    Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> v(25000, false);
    for (int i = 0; i < 25000; ++i)
        v.data()[i] = i;
    p.appendSeries(&v);
    // One pixel a point puts index i at pixel i, so the path must run from 0 to 24999. If the
    // first or the last job were lost, the bounds would come out narrower.
    p.xAxis->dispStart = 0, p.xAxis->dispWidth = 25000, p.xAxis->pixelPosition = 0, p.xAxis->pixelLength = 25000;
    p.yAxis->dispStart = 0, p.yAxis->dispWidth = 25000, p.yAxis->pixelPosition = 0, p.yAxis->pixelLength = 25000;
    const std::optional<graph::Drawing> d = p.deferredDraw(0, 0, std::nullopt, -1);
    ASSERT_TRUE(d);
    const kv::CanvasRect b = d->front().stroke.bounds();
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.width, 24999);
}

// A line that enters or leaves the view needs its neighbour outside the edge, or the stretch up to
// the edge would be missing. The range is also kept within the indices of the series, so it can be
// used without a further check.
TEST(PlotXY, DrawnIndexRangeReachesOnePointBeyondEachEdge)
{
    Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    std::int64_t first = -1, last = -1;
    Axis::setDispRange(p.xAxis, 1000, 1999);
    p.drawnIndexRange(5000, first, last);
    // The display covers indices 1000 to 1999, and one more on each side gives 999 and 2000.
    EXPECT_EQ(first, 999);
    EXPECT_EQ(last, 2000);
    Axis::setDispRange(p.xAxis, 6000, 7000); // right of the data: nothing in view
    p.drawnIndexRange(5000, first, last);
    // The display starts beyond the last of the 5000 points, so the first index is held at 4999
    // and stays inside the array.
    EXPECT_EQ(first, 4999);
    // An infinite width allows no useful index to be computed; the answer is then the whole
    // series, 0 to 4999.
    p.xAxis->dispWidth = std::numeric_limits<double>::infinity();
    p.drawnIndexRange(5000, first, last); // never a NaN or infinite index
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 4999);
}

TEST(PlotXY, NonFiniteValuesAndZeroStepsDrawNothingOutOfBounds)
{
    Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The values that cannot be drawn stand between two good ones, so the drawing has to go on
    // after them and not just stop early.
    heapT<double> v = heapOf<double>({1, nan, inf, -inf, 2});
    p.appendSeries(&v);
    mapAxes(p, 5, 5);
    for (int mode : {0, 1, 2, 3}) {
        p.drawMode = mode;
        const std::optional<graph::Drawing> d = p.deferredDraw(0, 0, std::nullopt, -1);
        ASSERT_TRUE(d);
        for (const graph::DrawingItem& item : *d) {
            // Both paths are searched because the drawing modes differ in what they use, lines the
            // stroke and bars the fill. One coordinate that is not finite fails the test.
            for (const kv::CanvasPath* path : {&item.stroke, &item.fill})
                for (const kv::CanvasPath::Element& e : path->elements())
                    EXPECT_TRUE(std::isfinite(e.p[0].x) && std::isfinite(e.p[0].y)) << mode;
        }
    }
    p.drawMode = 2;
    p.xAxis->step = 0; // every index maps to one x: bars of no width are left out
    EXPECT_TRUE(p.deferredDraw(0, 0, std::nullopt, -1)->front().fill.isEmpty());
}

TEST(PlotXY, MarkersOfDenseSeriesKeepOnePerCell)
{
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    p->drawMode = 1;
    // 10000 points is the most that is drawn marker by marker. One point more switches to
    // thinning, so the two lengths test both sides of the limit.
    for (int n : {10000, 10001}) {
        p->clear();
        heapT<double> x(n, false), y(n, false);
        // i % 100 repeats the same 100 positions, from 0 to 0.099 on the diagonal. The points can
        // thus fall on 100 cells at most, whatever the size of a cell.
        for (int i = 0; i < n; ++i)
            x.data()[i] = y.data()[i] = (i % 100) * 0.001; // many points on few cells
        p->appendSeries(&y, &x);
        Axis::setDispRange(p->xAxis, 0, 1);
        Axis::setDispRange(p->yAxis, 0, 1);
        const std::optional<graph::Drawing> d = p->deferredDraw(0, 0, std::nullopt, -1);
        ASSERT_TRUE(d);
        // Up to the limit points on the same spot are not merged: 10000 points give 10000
        // rectangles. Above it, cells already taken are skipped.
        if (n == 10000)
            EXPECT_EQ(d->front().rects.size(), 10000u);
        else
            EXPECT_LE(d->front().rects.size(), 100u);
    }
}

TEST(MouseHit, WidthModeMeasuresThePeakAtTheMouseLevel)
{
    MouseHost host;
    Graph g(&host);
    // This flag switches the mouse from looking for the nearest point to measuring a width.
    g.modeFlag = true;
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    // A peak with straight flanks: it rises from (1, 0) to (3, 2), is flat up to 5 and falls to
    // (7, 0). Level 1 is half-way up, so it cuts the flanks at x = 2 and x = 6, between the data
    // points.
    heapT<double> x = heapOf<double>({1, 3, 5, 7}), y = heapOf<double>({0, 2, 2, 0});
    p->appendSeries(&y, &x);
    mapAxes(*p, 10, 4);
    // hitX is the crossing nearer to the mouse and secondX the other one: 3.5 is closer to 2, and
    // 5 is closer to 6. Left of the peak, at 1, it is still found; at 7, on its right, it is not.
    const struct {
        double mouseX;
        bool hit;
        double hitX, secondX;
    } cases[] = {{3.5, true, 2, 6}, {5, true, 6, 2}, {1, true, 2, 6}, {7, false, 0, 0}};
    for (const auto& c : cases) {
        // The y axis shows 4 units on 100 pixels, so pixel 25 is level 1.
        host.mouse = {c.mouseX * 10, 25}; // level 1
        const double d = p->trackMouse();
        EXPECT_EQ(d > 0, c.hit) << c.mouseX;
        if (!c.hit) {
            EXPECT_FALSE(p->mouseHitText());
            continue;
        }
        EXPECT_DOUBLE_EQ(p->mouseHit.hitX, c.hitX) << c.mouseX;
        EXPECT_DOUBLE_EQ(p->mouseHit.secondX, c.secondX) << c.mouseX;
    }
    // The last case was a miss and left no text, so the mouse goes back to a position that hits.
    host.mouse = {35, 25};
    p->trackMouse();
    // The fields are the near crossing, the far crossing, the width 6 - 2 = 4 and the level.
    EXPECT_EQ(*p->mouseHitText(), "2, 6, 4, 1");
    EXPECT_EQ(*p->mouseHitLabelText(), "2-6(4), 1");
    // Pixel 99 is level 99 / 25 = 3.96, and the series reaches no higher than 2.
    host.mouse = {35, 99}; // level above the series: no level point
    EXPECT_EQ(p->trackMouse(), -1);
}

TEST(MouseHit, PointModeLooksTenPointsAside)
{
    MouseHost host;
    Graph g(&host);
    auto* p = g.addPlot(new graph::PlotXY<double, double>(&g));
    heapT<double> x = heapOf<double>({3.9, 4}), y = heapOf<double>({5, 9});
    // At 10 pixels a unit the points lie at pixels 39 and 40. The mouse is at 50, so the second
    // one is exactly 10 away, which still counts.
    p->appendSeries(&y, &x);
    p->appendSeries(&y, &x);
    mapAxes(*p, 10, 10);
    host.mouse = {50, 50}; // x 3.9 is 11 points left: never a candidate
    // The answer is the squared distance in pixels: (50 - 40)² = 100 across, and y = 9 at pixel 90
    // gives (90 - 50)² = 1600. The limit of ten holds for x alone, since this hit is 40 pixels
    // away in y.
    EXPECT_EQ(p->trackMouse(), 100 + 1600);
    EXPECT_EQ(p->mouseHit.hitPoint, 1);
    EXPECT_EQ(p->mouseHit.hitSeries, 0); // the earlier of two equal series
    EXPECT_EQ(*p->mouseHitText(), "4, 9");
    // The hit is at pixel 40, and taking off half of 30 centres the label on it. With 80 as the
    // second argument the answer is 80 - 30 = 50.
    EXPECT_EQ(p->mouseHitLabelLeft(30, 100), 40 - 15);
    EXPECT_EQ(p->mouseHitLabelLeft(30, 80), 50);
}

// Between plots the later one wins a tie, while between the series of one plot the earlier one
// does. A change to the comparison in either search must keep this difference.
TEST(Graph, PlotUnderMouseKeepsTheLaterOfEqualHits)
{
    MouseHost host;
    Graph g(&host);
    // Removes the plot the graph made itself, so that the two below are the only candidates.
    g.plots.clear();
    heapT<double> x = heapOf<double>({5}), y = heapOf<double>({5});
    auto* a = g.addPlot(new graph::PlotXY<double, double>(&g));
    auto* b = g.addPlot(new graph::PlotXY<double, double>(&g));
    a->appendSeries(&y, &x);
    b->appendSeries(&y, &x);
    // Only a's axes are mapped. That b is found too counts on both plots using the same axes.
    mapAxes(*a, 10, 10);
    host.mouse = {51, 50};
    EXPECT_EQ(g.plotUnderMouse(), b);
    // The point is at pixel 50 and the mouse 40 pixels away in x, so neither plot has a hit and
    // the answer is null.
    host.mouse = {90, 90};
    EXPECT_EQ(g.plotUnderMouse(), nullptr);
}

TEST(ScatterStatistics, RegionAndQuadrants)
{
    Graph g(nullptr);
    auto& p = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<int> x = heapOf<int>({1, 2, 3});
    heapT<double> y = heapOf<double>({1.5, 2.5, 3.5});
    p.appendSeries(&y, &x);
    // Statistics belong to the scatter drawing, mode 1; before it is set there is no text at all.
    EXPECT_FALSE(p.quadrantStatistics(std::nullopt, 2, 2));
    p.drawMode = 1;
    p.xAxis->label.text = "t";
    p.yAxis->label.text = "v";
    // The rectangle is given by corner and size, so 1, 1, 2, 2 covers 1 to 3 both ways, edges
    // included. Of the points (1, 1.5), (2, 2.5) and (3, 3.5) the last lies too high, so n = 2.
    // The deviation divides by n: x values 1 and 2 give 0.5, where dividing by n - 1 would give
    // 0.707.
    const std::string region = " 1.0 \u2266 x \u2266 3.0, 1.0 \u2266 y \u2266 3.0; n = 2;, t: mean = 1.500, std = 0.500"
                               ", v: mean = 2.000, std = 0.500";
    EXPECT_EQ(*p.statisticsInRect(rectT<double>(1, 1, 2, 2)), region);
    // Negative sizes, as from a drag up and to the left, describe the same region and must give
    // the same text.
    EXPECT_EQ(*p.statisticsInRect(rectT<double>(3, 3, -2, -2)), region);
    // With no point inside, the text ends after n = 0, as a mean would divide by zero.
    EXPECT_EQ(*p.statisticsInRect(rectT<double>(5, 5, 1, 1)), " 5.0 \u2266 x \u2266 6.0, 5.0 \u2266 y \u2266 6.0; n = 0;");

    // The lines at x = 2 and y = 2 belong to the upper and right side, so (2, 2.5) and (3, 3.5)
    // fall in the first quadrant, with x sum 5 and y sum 6. The point (1, 1.5) is alone in the
    // last one and has deviation 0. Empty quadrants keep their place but show no means.
    EXPECT_EQ(*p.quadrantStatistics(std::nullopt, 2, 2),
              "2 \u2266 x, 2.0 \u2266 y; n = 2; x(t): sum: 5, mean: 2.5, std: 0.5; y(v): sum: 6.0, mean: 3.0, std: 0.5; , "
              "x < 2, 2.0 \u2266 y; n = 0; , "
              "2 \u2266 x, y < 2.0; n = 0; , "
              "x < 2, y < 2.0; n = 1; x(t): sum: 1, mean: 1.0, std: 0.0; y(v): sum: 1.5, mean: 1.5, std: 0.0; , \n");
    const std::string table = *p.quadrantStatistics("\t", 2, 2);
    const std::string header = table.substr(0, table.find('\n'));
    // With a separator the result is a heading line and then a row of values. The tabs are counted
    // to keep the number of columns steady.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 40);
    const std::string row = table.substr(table.find('\n') + 1);
    // The row starts with a tab. The search skips it and the next one and cuts at the third, which
    // leaves the condition of the first quadrant and its count, 2.
    EXPECT_EQ(row.substr(0, row.find("\t", 1 + row.find("\t", 1))), "\t2 \u2266 x, 2.0 \u2266 y\t2");
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 41);

    // Two series: the compact text starts with the series number.
    heapT<int> x2 = heapOf<int>({1, 3});
    p.appendSeries(&y, &x2);
    EXPECT_EQ(p.quadrantStatistics(std::nullopt, 2, 2)->substr(0, 7), "dat:1, ");
    // Two blanks follow the comma because the region text starts with a blank of its own.
    EXPECT_EQ(p.statisticsInRect(rectT<double>(1, 1, 2, 2))->substr(0, 8), "dat:1,  ");
}

} // namespace

// Uses short, float and the double-to-T form of appendSeries() to show that the type of the stored
// values does not limit the positions used by a fit.
TEST(PlotXY, PixelTypePlotsFitOnTheirTrueXPositions)
{
    // Integer values on an axis that steps by 0.5 from 40000: beyond a 16-bit
    // value and between whole numbers. The fits see the positions as they are.
    Graph g(nullptr);
    auto* p = g.addPlot(new graph::PlotXY<short, short>(&g));
    // Index k lies at 40000 + k * 1 / 2, so 41 points end at 40020. A short ends at 32767 and
    // holds no halves, so positions passed through the plot's own type would be ruined.
    p->xAxis->valueOrigin = 40000;
    p->xAxis->step = 1;
    p->xAxis->divisor = 2;
    std::vector<double> gauss, decay;
    for (int k = 0; k < 41; ++k) {
        const double x = 0.5 * k;
        // A Gaussian of height 1000, centre 10 and width 2, as 4 is the width squared. The values
        // are rounded because the plot stores whole numbers; the height keeps that error small
        // against the signal.
        gauss.push_back(std::round(1000 * std::exp(-0.5 * (x - 10) * (x - 10) / 4)));
        decay.push_back(std::round(100 + 1000 * std::exp(-x / 2)));
    }
    p->appendSeries(gauss);
    Axis::setDispRange(p->xAxis, 40000, 40020);
    p->fitType = 5;
    p->recalc();
    ASSERT_TRUE(p->hasFit(0));
    EXPECT_NEAR(p->fits.at(0)->c[2], 40010, 0.05);  // the centre
    // The sign is dropped because the width enters a Gaussian squared, so -2 fits as well as 2.
    EXPECT_NEAR(std::fabs(p->fits.at(0)->c[1]), 2, 0.05);

    // Removes the first series, so that the decay becomes series 0 and fits.at(0) is its record.
    p->clear();
    p->appendSeries(decay);
    p->fitType = 1;  // a rate of -0.5 a unit only on the true positions
    p->recalc();
    ASSERT_TRUE(p->hasFit(0));
    EXPECT_NEAR(p->fits.at(0)->c[2], -0.5, 0.02);

    // a float plot fits Gaussians too
    auto* f = g.addPlot(new graph::PlotXY<float, float>(&g));
    heapT<float> x(41, false), y(41, false);
    for (int k = 0; k < 41; ++k) {
        x.data()[k] = float(0.5 * k);
        y.data()[k] = float(gauss[std::size_t(k)]);
    }
    // This series brings its own x array, from 0 to 20, so the same values have their centre at 10
    // and not at 40010.
    f->appendSeries(&y, &x);
    f->fitType = 5;
    Axis::setDispRange(f->xAxis, 0, 20);
    f->recalc();
    ASSERT_TRUE(f->hasFit(0));
    EXPECT_NEAR(f->fits.at(0)->c[2], 10, 0.05);
}

// The extremes of each integer type are put in many places of series of many lengths, so that a
// scan that treats blocks and the remaining values apart is tested in both parts.
TEST(PlotXY, IntegerDataRangesCoverEveryValueOfTheType)
{
    // The range of one series of a plot of T, on a graph of its own.
    auto range = [](auto tag, const std::vector<double>& v) {
        using T = decltype(tag);
        Graph g(nullptr);
        auto* p = g.addPlot(new graph::PlotXY<T, T>(&g));
        // The tag passes just a type. The doubles are converted to T on the way in, and the true
        // brings the axis ranges up to date, which are then read back.
        p->appendSeries(v, nullptr, true);
        return std::pair{p->yAxis->dataMin, p->yAxis->dataMax};
    };
    // lengths around the scan's vector width, extremes anywhere in the series
    for (int n : {1, 15, 16, 17, 33, 100}) {
        // First, middle and last place: the last value is the one easily missed when a length such
        // as 17 leaves one over.
        for (int at : {0, n / 2, n - 1}) {
            SCOPED_TRACE(testing::Message() << n << " " << at);
            // The unsigned filler, 40000, is above 32767, so a comparison that took the values as
            // signed would see them as negative and pick the wrong extremes.
            std::vector<double> u(std::size_t(n), 40000), s(std::size_t(n), -5), b(std::size_t(n), 100);
            // The neighbour wraps round at the end, so the other extreme is inside the array even
            // for the last place. With n = 1 it is the same element.
            const std::size_t other = std::size_t((at + 1) % n);
            u[other] = 1;
            // Written after the neighbour on purpose: with one element this value replaces the 1,
            // so 65535 is both minimum and maximum. The same order holds for s.
            u[std::size_t(at)] = 65535;
            s[other] = 32767;
            s[std::size_t(at)] = -32768;
            b[std::size_t(at)] = 255;
            const bool one = n == 1;
            EXPECT_EQ(range((unsigned short)0, u), (std::pair<double, double>{one ? 65535 : 1, 65535}));
            EXPECT_EQ(range(short(0), s), (std::pair<double, double>{-32768, one ? -32768 : 32767}));
            // Bytes get a planted maximum only, so the minimum is the filler, 100, unless the
            // single element is the 255 itself.
            EXPECT_EQ(range((unsigned char)0, b), (std::pair<double, double>{one ? 255 : 100, 255}));
        }
    }
}
