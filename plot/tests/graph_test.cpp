// The graph model: axes and their ticks, archives, the layout of axes around the
// plot area, the base plot's fit text and menus, and the belt plot.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

#include "platform/qt/qtCanvas.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace {

using graph::Axis;
using graph::Graph;

// Stands in for a view with a fixed size. The bounds can be changed before a layout pass, which is
// how the tests choose the room available.
struct FixedHost : graph::GraphHost {
    graph::Rect r{0, 0, 400, 300};
    kv::CanvasPoint mouse{0, 0};
    int redisplays = 0;
    graph::Rect bounds() const override { return r; }
    kv::CanvasPoint mouseLocation() const override { return mouse; }
    void setNeedsDisplay() override { ++redisplays; }
};

// A y axis whose bounds are a band of a given width, the ticks and label off.
struct BandAxisY : graph::AxisY {
    BandAxisY(Graph* g, double loc, double width) : AxisY(g, nullptr, loc), w(width)
    {
        tickMarks = false;
        label.visible = false;
    }
    // The band extends outwards from the line: to the left below location 0.5, to the right
    // otherwise. Ticks and label are off, so a margin follows from the given width alone.
    graph::Rect lineBand() const override
    {
        const double x = linePosition();
        return {location < 0.5 ? x - w : x, pixelPosition, w, pixelLength};
    }
    double w;
};

// The horizontal counterpart: the band hangs below the line for locations under 0.5 and stands
// above it otherwise.
struct BandAxisX : graph::AxisX {
    BandAxisX(Graph* g, double loc, double height) : AxisX(g, nullptr, loc), h(height)
    {
        tickMarks = false;
        label.visible = false;
    }
    graph::Rect lineBand() const override
    {
        const double y = linePosition();
        return {pixelPosition, location < 0.5 ? y - h : y, pixelLength, h};
    }
    double h;
};

std::vector<double> tickValues(const Axis& a)
{
    std::vector<double> v;
    for (const Axis::Tick& t : a.ticks())
        v.push_back(t.value);
    return v;
}

TEST(Axis, TicksFollowTheLeadingDigitOfTheSpan)
{
    Graph g(nullptr);
    Axis& a = *g.xaxes.at(0);
    // The step is one digit times a power of ten: 2 for a span of 7, 0.2 for 0.9, 3 for 10. Ticks
    // are whole multiples of it, so -1 to 1 starts at -0.6 and not at -1. A reversed range lists
    // its ticks downwards. The product in the last case underflows to 0, which makes it an empty
    // range too.
    const struct {
        double from, to;
        std::vector<double> ticks;
    } cases[] = {
        {0, 7, {0, 2, 4, 6}},
        {0, 0.9, {0, 0.2, 0.4, 0.6, 0.8}},
        {10, 0, {9, 6, 3, 0}},
        {-1, 1, {-0.6, 0, 0.6}},
        {0, 0, {}},
        {0, 1e-300 * 1e-300, {}},
    };
    for (const auto& c : cases) {
        Axis::setDispRange(&a, c.from, c.to);
        const std::vector<double> got = tickValues(a);
        ASSERT_EQ(got.size(), c.ticks.size()) << c.from << ".." << c.to;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.ticks[i], 1e-12) << c.from << ".." << c.to;
    }
    Axis::setDispRange(&a, -1, 1);
    EXPECT_EQ(a.ticks()[1].value, 0.0); // within 0.01 step of zero: exactly 0
}

TEST(Axis, TickLabelsCarryTheUnitOnTheLastTickOnly)
{
    Graph g(nullptr);
    Axis& x = *g.xaxes.at(0);
    x.unit.text = "ms";
    Axis::setDispRange(&x, 0, 100);
    std::vector<std::string> labels;
    kv::CanvasPath path;
    // Drawing a tick leaves its text in the axis's single tickLabel, so the text has to be
    // collected after each call, before the next tick replaces it.
    for (const Axis::Tick& t : x.ticks()) {
        x.drawTick(path, t.index, true, t.isLast, t.value);
        labels.push_back(x.tickLabel.text);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "30", "60", "90 [ms]"}));

    Axis& y = *g.yaxes.at(0);
    // A large value on the y axis switches to exponent form, while 9999 below is still written out
    // in full.
    y.drawTick(path, 0, true, false, 20000);
    EXPECT_EQ(y.tickLabel.text, "2e+04");
    y.drawTick(path, 0, true, true, 9999);
    EXPECT_EQ(y.tickLabel.text, "9999");
}

// A tick label at the edge of the view, as the last one with its unit on a plot
// whose data end at the right edge, lies wholly inside the view; others are
// centred on their ticks.
TEST(Axis, TickLabelsAtTheViewsEdgeStayInsideIt)
{
    FixedHost host;
    Graph g(&host);
    Axis& x = *g.xaxes.at(0);
    x.unit.text = "s";
    x.pixelPosition = 40;
    // The axis ends at 40 + 358 = 398 and the view at 400. The tick for 3 is at 398, so its label
    // "3 [s]" would run over the edge if it were centred and has to move left.
    x.pixelLength = 358;  // up to 2 points before the view's right edge
    Axis::setDispRange(&x, 0, 3);
    kv::CanvasPath path;
    for (const Axis::Tick& t : x.ticks()) {
        const graph::Rect r = x.drawTick(path, t.index, true, t.isLast, t.value);
        const double tickX = x.valueToPixel(t.value);
        SCOPED_TRACE(x.tickLabel.text);
        EXPECT_LE(r.maxX(), host.r.maxX());
        if (t.value < 3)
            EXPECT_NEAR(r.minX() + r.width / 2, tickX, 1);
    }
    EXPECT_EQ(x.tickLabel.text, "3 [s]");
}

// Tick labels carry the digits that tell neighbouring ticks apart.
TEST(Axis, TickLabelsTellNeighbouringTicksApart)
{
    Graph g(nullptr);
    // Each range defeats a simple number format: 999.2 to 1001.3 needs decimals, and from 1e6 to
    // 1e6 + 3 six significant digits would print the same text for every tick.
    struct Case {
        bool vertical;
        double from, to;
    } cases[] = {{false, 999.2, 1001.3}, {true, 999.2, 1001.3}, {true, 0, 60000}, {false, 1e6, 1e6 + 3}};
    for (const Case& c : cases) {
        Axis& a = c.vertical ? *g.yaxes.at(0) : *g.xaxes.at(0);
        Axis::setDispRange(&a, c.from, c.to);
        std::vector<std::string> labels;
        kv::CanvasPath path;
        for (const Axis::Tick& t : a.ticks()) {
            a.drawTick(path, t.index, true, false, t.value);
            labels.push_back(a.tickLabel.text);
        }
        // With fewer than two labels, the loop below would compare nothing and the test would pass
        // without checking anything.
        ASSERT_GE(labels.size(), 2u) << c.from;
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_NE(labels[i - 1], labels[i]) << c.from << ".." << c.to;
    }
}

TEST(Axis, IndexTicksStayBoundedAndSkipNonFiniteRanges)
{
    Graph g(nullptr);
    Axis& a = *g.xaxes.at(0);
    a.indexMode = 1;
    Axis::setDispRange(&a, 0, 4);
    // The range 0 to 4 yields one index more than its end value, hence six ticks and not five.
    EXPECT_EQ(a.ticks().size(), 6u); // indices 0 .. 5
    Axis::setDispRange(&a, 0, 1e29);  // zoomed out over 1e29 indices: no ticks, no endless loop
    EXPECT_TRUE(a.ticks().empty());
    // Written straight into the field because setDispRange limits the values it is given, and the
    // ticks themselves have to cope with a width that is not a number.
    a.dispWidth = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(a.ticks().empty());
}

TEST(Axis, DisplayedRangeIsClampedWhetherSetOrRestored)
{
    Graph g(nullptr);
    Axis& a = *g.yaxes.at(0);
    // The end is limited to -1e30 and the width is then taken from the limited end, which gives
    // -1e30 - 5.
    Axis::setDispRange(&a, 5, -2e30);
    EXPECT_EQ(a.dispStart, 5);
    EXPECT_EQ(a.dispWidth, -1e30 - 5);
    // A start that is not a number becomes the lower limit, so it never reaches the later
    // arithmetic.
    Axis::setDispRange(&a, std::nan(""), 1);
    EXPECT_EQ(a.dispStart, -1e30);

    const double before = a.dispWidth;
    // A dictionary without a stored range leaves the current one alone.
    a.restore(kv::Value::dictionary());
    EXPECT_EQ(a.dispWidth, before);

    kv::Value d = kv::Value::dictionary();
    // The stored pair is start and end, not start and width, so {1, 3} gives a width of 2.
    d.set("dispRange", "{1, 3}");
    a.restore(d);
    EXPECT_EQ(a.dispStart, 1);
    EXPECT_EQ(a.dispWidth, 2);

    // A stored range beyond the limits (a damaged or foreign file) is clamped as well.
    d.set("dispRange", "{-1e300, inf}");
    a.restore(d);
    EXPECT_EQ(a.dispStart, -1e30);
    EXPECT_EQ(a.dispWidth, 2e30);
}

TEST(Axis, ArchiveRestoresIntoAnotherAxis)
{
    Graph g(nullptr);
    Axis& a = *g.xaxes.at(0);
    Axis::setDispRange(&a, 2, 8);
    a.useScalebar = true;
    a.scalebar.length = 5;
    a.label.setFontSize(9);
    Graph h(nullptr);
    Axis& b = *h.xaxes.at(0);
    // The receiving axis belongs to another graph and still has its defaults, so whatever matches
    // afterwards must have come through the archive.
    b.restore(a.archive());
    EXPECT_EQ(b.dispStart, 2);
    EXPECT_EQ(b.dispWidth, 6);
    EXPECT_TRUE(b.useScalebar);
    EXPECT_EQ(b.scalebar.length, 5);
    EXPECT_EQ(b.label.attributes().font->size, 9);
    EXPECT_TRUE(b.hasProperties());
}

TEST(Axis, ScalebarLengthIsTheLeadingDigitOfAFifth)
{
    Graph g(nullptr);
    Axis& a = *g.xaxes.at(0);
    // A fifth of 370 is 74, and keeping its leading digit gives 70. For 0.04 the fifth is 0.008,
    // which has one digit already.
    Axis::setDispRange(&a, 0, 370);
    EXPECT_EQ(a.scalebar.effectiveLength(), 70);
    Axis::setDispRange(&a, 0, 0.04);
    EXPECT_NEAR(a.scalebar.effectiveLength(), 0.008, 1e-15);
    // With the scale bar switched on, draw(true) reports an empty rectangle for the axis.
    a.useScalebar = true;
    EXPECT_TRUE(a.draw(true).isEmpty());
}

TEST(GraphLayout, MarginsGrowByTheAxesOfEachSide)
{
    // Declared before the graph, which keeps a pointer to it, so that the host outlives the graph.
    FixedHost host;
    Graph g(&host);
    // The default axes and plot are removed so that the two bands alone decide the margins: 2 + 40
    // on the left, 2 + 25 at the bottom, and the bare 2 on the other sides.
    g.xaxes.clear();
    g.yaxes.clear();
    g.plots.clear();
    g.xaxes.plist.appendCopy(new BandAxisX(&g, 0, 25));
    g.yaxes.plist.appendCopy(new BandAxisY(&g, 0, 40));
    g.adjustAxesLocation();
    EXPECT_EQ(g.margins[Graph::Left], 42);
    EXPECT_EQ(g.margins[Graph::Top], 2);
    EXPECT_EQ(g.margins[Graph::Right], 2);
    EXPECT_EQ(g.margins[Graph::Bottom], 27);
    EXPECT_EQ(g.xaxes.at(0)->location, 0);
    EXPECT_EQ(g.yaxes.at(0)->location, 0);
    EXPECT_EQ(g.yaxes.at(0)->pixelPosition, 27);
    EXPECT_EQ(g.yaxes.at(0)->pixelLength, 300 - 27 - 2);
}

TEST(GraphLayout, StackedAxesSitSideBySide)
{
    FixedHost host;
    for (bool stack : {true, false}) {
        Graph g(&host);
        g.yaxes.clear();
        g.xaxes.at(0)->visible = false;
        g.yaxes.plist.appendCopy(new BandAxisY(&g, 0, 40));
        g.yaxes.plist.appendCopy(new BandAxisY(&g, 0, 30));
        g.stackAxes = stack;
        g.adjustAxesLocation();
        const double width = g.plotAreaRect().width;
        // Stacked, the outer axis keeps 6 points clear of the inner one.
        EXPECT_EQ(g.margins[Graph::Left], stack ? 2 + 40 + 6 + 30 : 42);
        EXPECT_EQ(g.yaxes.at(0)->location, 0);
        // Locations are fractions of the plot area's width. Stacked, that width is 400 - 78 - 2 =
        // 320, so the outer axis sits at -46 / 320 = -0.14375. Unstacked, both axes share location
        // 0 and the wider one sets the margin.
        EXPECT_DOUBLE_EQ(g.yaxes.at(1)->location, stack ? -(40 + 6) / width : 0);
        // The invisible axis takes no room but follows the plot area.
        EXPECT_EQ(g.margins[Graph::Bottom], 2);
        EXPECT_EQ(g.xaxes.at(0)->pixelLength, width);
    }
}

TEST(GraphLayout, HighSideAndInnerAxes)
{
    FixedHost host;
    // The width is made up so that the plot area comes out at 400: a margin of 2 on the left and 2
    // + 50 + 6 + 20 = 78 on the right, out of 480.
    host.r = {0, 0, 404 + 50 + 6 + 20, 300};
    Graph g(&host);
    g.yaxes.clear();
    g.xaxes.at(0)->visible = false;
    g.yaxes.plist.appendCopy(new BandAxisY(&g, 1, 50));
    g.yaxes.plist.appendCopy(new BandAxisY(&g, 1, 20));
    g.yaxes.plist.appendCopy(new BandAxisY(&g, 0.5, 0));
    g.adjustAxesLocation();
    const graph::Rect a = g.plotAreaRect();
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(g.yaxes.at(0)->location, 1);
    // The second axis clears the first one's 50 points and the gap of 6, which gives 1 + 56 / 400
    // = 1.14. The axis at 0.5 lies inside the area, so it takes no margin and keeps its place.
    EXPECT_DOUBLE_EQ(g.yaxes.at(1)->location, 1 + (50.0 + 6) / 400);
    EXPECT_EQ(g.yaxes.at(2)->location, 0.5);
}

// The comparisons are strict, so rectangles that merely touch at an edge do not count as
// overlapping.
bool overlaps(const graph::Rect& a, const graph::Rect& b)
{
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// What an axis puts on the page: its tick labels with their marks and its label
// (the texts), and the stroke of its line.
struct AxisPicture {
    std::vector<graph::Rect> texts;
    graph::Rect line;
};

AxisPicture pictureOf(Axis& a)
{
    AxisPicture p;
    kv::CanvasPath path;
    graph::Rect ticks;
    // The ticks come first because the label is placed from the rectangle that encloses all of
    // them.
    for (const Axis::Tick& t : a.ticks()) {
        p.texts.push_back(a.drawTick(path, t.index, true, t.isLast, t.value));
        ticks = graph::unionRect(ticks, p.texts.back());
    }
    // A vertical axis shows its unit with the axis label, so a unit alone is enough to draw one. A
    // horizontal axis has its unit in the last tick label and needs label text of its own.
    if (a.label.visible && (!a.label.text.empty() || (!a.isHorizontal() && !a.unit.text.empty())))
        p.texts.push_back(a.drawLabel(ticks, true));
    // The stroke is centred on the line position, with half the line width on either side.
    const double at = a.linePosition(), w = a.lineWidth;
    p.line = a.isHorizontal() ? graph::Rect{a.pixelPosition, at - w / 2, a.pixelLength, w}
                              : graph::Rect{at - w / 2, a.pixelPosition, w, a.pixelLength};
    return p;
}

// Axes stacked on one side, with tick labels and axis labels measured on a canvas
// (three value axes on the left, two on the right, two time axes at the bottom):
// no axis's texts reach another axis's line or texts, and every axis stays
// outside the plot area.
TEST(GraphLayout, StackedAxesKeepTheirLabelsClearOfTheirNeighbours)
{
    FixedHost host;
    host.r = {0, 0, 520, 340};
    QImage image(520, 340, QImage::Format_ARGB32_Premultiplied);
    kv::QtImageCanvas canvas(image, true);
    kv::CurrentCanvasScope current(canvas);
    Graph g(&host);
    // Together with the default axis, indices 0 to 2 are on the left and 3 and 4 on the right. The
    // ranges below follow this order.
    g.addAxisY(0);
    g.addAxisY(0);
    g.addAxisY(1);
    g.addAxisY(1);
    g.addAxisX(0);
    const double yRanges[] = {9.5e6, 4.6e6, 3.3e6, 120, 7.5};
    for (int i = 0; i < 5; ++i)
        Axis::setDispRange(g.yaxes.at(i), 0, yRanges[i]);
    g.yaxes.at(0)->unit.text = "mV";
    g.yaxes.at(1)->label.text = "power";
    g.yaxes.at(3)->unit.text = "V";
    Axis::setDispRange(g.xaxes.at(0), 0, 2000);
    Axis::setDispRange(g.xaxes.at(1), 0, 0.5);
    g.xaxes.at(0)->unit.text = "Hz";
    g.xaxes.at(1)->label.text = "time";
    g.adjustAxesLocation();
    const graph::Rect area = g.plotAreaRect();

    // Axes are compared within one direction only, so x axes are not checked against y axes.
    for (refsT<Axis>* list : {&g.xaxes, &g.yaxes}) {
        std::vector<AxisPicture> pictures;
        for (std::int64_t i = 0; i < list->count(); ++i)
            pictures.push_back(pictureOf(*list->at(i)));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            Axis& a = *list->at(std::int64_t(i));
            SCOPED_TRACE((a.isHorizontal() ? "x axis " : "y axis ") + std::to_string(i));
            for (const graph::Rect& t : pictures[i].texts) {
                // Texts of an x axis must stay below the plot area. For a y axis, outerSide
                // decides whether they belong left or right of it.
                if (a.isHorizontal())
                    EXPECT_LE(t.maxY(), area.minY());
                else
                    EXPECT_TRUE(a.outerSide ? t.maxX() <= area.minX() : t.minX() >= area.maxX());
                for (std::size_t j = 0; j < pictures.size(); ++j) {
                    if (j == i)
                        continue;
                    EXPECT_FALSE(overlaps(t, pictures[j].line)) << "over the line of axis " << j;
                    for (const graph::Rect& u : pictures[j].texts)
                        EXPECT_FALSE(overlaps(t, u)) << "over the texts of axis " << j;
                }
            }
        }
    }
}

TEST(Graph, NewGraphAndPlotsShareTheDefaultAxes)
{
    Graph g(nullptr);
    ASSERT_EQ(g.xaxes.count(), 1);
    ASSERT_EQ(g.yaxes.count(), 1);
    ASSERT_EQ(g.plots.count(), 1);
    auto* second = g.addPlot(new graph::PlotY<double>(&g));
    EXPECT_EQ(second->xAxis, g.xaxes.at(0));
    EXPECT_EQ(second->yAxis, g.yaxes.at(0));
    for (double m : g.margins)
        EXPECT_EQ(m, 2);
    EXPECT_EQ(g.title.attributes().font->size, 10);
}

TEST(Graph, ArchiveRestoresOnlyExistingElements)
{
    Graph g(nullptr);
    g.addPlot(new graph::PlotY<double>(&g));
    g.addPlot(new graph::PlotY<double>(&g));
    // The sizes 4, 5 and 6 tell the plots apart. The receiving graph has one plot, so it takes the
    // 4 of the first, and the other two entries create no new plots.
    for (std::int64_t i = 0; i < 3; ++i)
        g.plots.at(i)->properties.set("markerSize", double(i + 4));
    Graph h(nullptr);
    h.restore(g.archive());
    EXPECT_EQ(h.plots.count(), 1);
    EXPECT_EQ(h.plots.at(0)->markerSizeProperty(), 4);
    EXPECT_TRUE(h.hasProperties());
}

TEST(Plot, ResetAxisRangeKeepsAReversedAxisReversed)
{
    Graph g(nullptr);
    graph::Plot& p = *g.plots.at(0);
    Axis& y = *p.yAxis;
    // The range runs from 10 down to 0. Fitting it to data from 2 to 5 keeps that direction: start
    // 5, width -3.
    Axis::setDispRange(&y, 10, 0);
    y.dataMin = 2;
    y.dataMax = 5;
    p.resetAxisRange(&y);
    EXPECT_EQ(y.dispStart, 5);
    EXPECT_EQ(y.dispWidth, -3);
    Graph other(nullptr);
    p.resetAxisRange(other.yaxes.at(0)); // not its axis: nothing
    EXPECT_EQ(other.yaxes.at(0)->dispWidth, 0);
}

TEST(Plot, FitResultText)
{
    Graph g(nullptr);
    graph::Plot& p = *g.plots.at(0);
    EXPECT_FALSE(p.fitResultText("\t").has_value());
    p.fitType = 1;
    // appendCopy returns an index. The fit is fetched only if that index is 0; otherwise the
    // pointer stays null and the next line stops the test.
    graph::Plot::Fit* f = p.fits.plist.appendCopy(new graph::Plot::Fit) == 0 ? p.fits.at(0) : nullptr;
    ASSERT_NE(f, nullptr);
    f->valid = true;
    // The third coefficient is stored as a rate but printed as a decay constant: -1 / -0.5 = 2,
    // which appears as the c column and in exp(-x / 2).
    f->c[0] = 1, f->c[1] = 2, f->c[2] = -0.5, f->rms = 0.1;
    p.setFitRange(0, 3);
    // With a separator the result is a table with a heading row and the fit range. Without one it
    // is a sentence with the numbers put into the formula.
    EXPECT_EQ(*p.fitResultText("\t"), "y = a + b * exp(-x / c)\ta\tb\tc\trms\tfit range from\tto\n\t1\t2\t2\t0.1\t0\t3\n");
    EXPECT_EQ(*p.fitResultText(std::nullopt), "y = 1 + 2 * exp(-x / 2), rms: 0.1\n");

    // The second fit is never marked valid, so it is reported as an error, and with two fits each
    // line gets its number.
    p.fits.plist.appendCopy(new graph::Plot::Fit);
    p.fitType = 2;
    const std::string two = *p.fitResultText(std::nullopt);
    EXPECT_EQ(two.substr(0, 9), "fit [1]: ");
    EXPECT_NE(two.find("\nfit [2]: fit error (dexp)\n"), std::string::npos);
    // Equal positions mean that the very first line break is followed by "1,", so the first row
    // after the heading starts with the number of the fit. With a single fit that cell is empty.
    EXPECT_EQ(p.fitResultText(",")->find("\n1,"), p.fitResultText(",")->find('\n'));
}

// A canvas over an image that records the rectangles filled.
struct RecordingCanvas : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    // Passes the call on after recording it, so the image is still painted as usual.
    void fillRect(const kv::CanvasRect& r) override
    {
        rects.push_back(r);
        QtImageCanvas::fillRect(r);
    }
    std::vector<kv::CanvasRect> rects;
};

TEST(PlotBelt, SegmentsAreProportionalToTheValues)
{
    Graph g(nullptr);
    auto* belt = g.addPlot(new graph::PlotBelt(&g));
    // The axes are placed by hand because no layout pass runs, which makes the expected pixels
    // exact.
    belt->xAxis->pixelPosition = 10;
    belt->xAxis->pixelLength = 200;
    belt->yAxis->pixelPosition = 0;
    belt->yAxis->pixelLength = 20;
    belt->values.allocate(3, false);
    // The values add up to 4 and share 200 pixels: 1/4 is 50 and 2/4 is 100. Each segment starts
    // where the one before ends, at 10, 60 and 110.
    belt->values.data()[0] = 1, belt->values.data()[1] = 1, belt->values.data()[2] = 2;
    QImage image(300, 40, QImage::Format_ARGB32_Premultiplied);
    RecordingCanvas canvas(image, true);
    kv::CurrentCanvasScope current(canvas);
    belt->draw();
    // Exactly one fill per value is allowed, so any extra rectangle, such as a filled background,
    // would fail here. The check also protects the indexing below.
    ASSERT_EQ(canvas.rects.size(), 3u);
    EXPECT_EQ(canvas.rects[0].x, 10);
    EXPECT_EQ(canvas.rects[0].width, 50);
    EXPECT_EQ(canvas.rects[1].x, 60);
    EXPECT_EQ(canvas.rects[2].x, 110);
    EXPECT_EQ(canvas.rects[2].width, 100);
}

} // namespace
