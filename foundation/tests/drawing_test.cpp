#include "foundation/drawing.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/qt/qtCanvas.h"

using namespace kv;

namespace {

std::vector<LinePlot::PlotUnit> unitsOf(const LinePlot& p)
{
    return std::vector<LinePlot::PlotUnit>(p.units.data(), p.units.data() + p.units.count());
}

std::vector<vec2<double>> polyline(const LinePlot& p)
{
    listT<vec2<double>> out(0, 1000);
    p.reducePolylinePoints(out);
    return out.count() ? std::vector<vec2<double>>(out.data(), out.data() + out.count()) : std::vector<vec2<double>>{};
}

} // namespace

TEST(Drawing, PointsDecimateIntoOneUnitPerPixelColumn)
{
    LinePlot p;
    for (auto [x, y] : {std::pair{0.2, 5.0}, {0.7, 9.0}, {0.9, -1.0}})
        plotPointDecimated(p, x, y);
    EXPECT_EQ(unitsOf(p), (std::vector<LinePlot::PlotUnit>{{0, -1, 9}}));
    plotPointDecimated(p, 1.0, 3);
    EXPECT_EQ(unitsOf(p), (std::vector<LinePlot::PlotUnit>{{0, -1, 9}, {1, 3, 3}}));
    // Non-finite points change nothing; a point left of the last column widens it.
    plotPointDecimated(p, NAN, 100);
    plotPointDecimated(p, 5, INFINITY);
    EXPECT_EQ(p.lastColumn, 1);
    plotPointDecimated(p, 0.5, 20);
    EXPECT_EQ(unitsOf(p), (std::vector<LinePlot::PlotUnit>{{0, -1, 9}, {1, 3, 20}}));
    // Scales apply before the cut toward zero: -0.5 and 0.5 share column 0.
    LinePlot q;
    q.xScale = 2;
    q.yScale = 0.5;
    plotPointDecimated(q, -0.25, 7);
    plotPointDecimated(q, 0.25, -7);
    EXPECT_EQ(unitsOf(q), (std::vector<LinePlot::PlotUnit>{{0, -3, 3}}));
}

TEST(Drawing, PolylinesVisitEachColumnAndCollapseFlatRuns)
{
    struct Case {
        std::vector<LinePlot::PlotUnit> units;
        std::vector<vec2<double>> vertices;
    };
    std::vector<LinePlot::PlotUnit> flat;
    for (int x = 0; x < 10; ++x)
        flat.push_back({x, 4, 4});
    const Case cases[] = {
        {{}, {}},
        {{{3, 2, 2}}, {{3, 2}}},
        {{{0, 2, 9}}, {{0, 2}, {0, 9}}},
        {flat, {{0, 4}, {9, 4}}},
        {{{0, 4, 4}, {1, 4, 4}, {2, 4, 4}, {3, 4, 4}, {4, 4, 10}, {5, 1, 1}}, {{0, 4}, {4, 4}, {4, 10}, {5, 1}}},
    };
    for (const Case& c : cases) {
        LinePlot p;
        for (const auto& u : c.units) {
            p.units.appendCopy(u);
            p.lastColumn = u.column;
        }
        EXPECT_EQ(polyline(p), c.vertices);
        const CanvasPath path = bezierPathFromPoints(p);
        EXPECT_EQ(path.elements().size(), c.vertices.size() >= 2 ? c.vertices.size() : 0u);
    }
}

TEST(Drawing, PathScopesStrokeAndFillIntoTheCurrentCanvasEvenWhenUnwinding)
{
    QImage im(20, 10, QImage::Format_ARGB32);
    im.fill(Qt::white);
    {
        QtImageCanvas canvas(im);
        CurrentCanvasScope current(canvas);
        canvas.setShouldAntialias(false);
        canvas.setFillColor(Color::rgb(1, 0, 0));
        canvas.setStrokeColor(Color::rgb(0, 0, 1));
        canvas.setLineWidth(2);
        try {
            StrokePathScope s;
            s.path.moveTo(0, 5);
            s.path.lineTo(10, 5);
            throw std::runtime_error("drawing failed");
        } catch (const std::runtime_error&) {
        }
        {
            FillPathScope f;
            f.path.addRect({12, 0, 8, 10});
            fillAndReleasePath(f); // explicit end: the scope's own end fills nothing more
            EXPECT_TRUE(f.path.isEmpty());
        }
        FillPathScope empty; // an empty path is released without filling
    }
    EXPECT_EQ(im.pixel(5, 5), qRgb(0, 0, 255));
    EXPECT_EQ(im.pixel(15, 5), qRgb(255, 0, 0));
    EXPECT_EQ(im.pixel(11, 1), qRgb(255, 255, 255));
}

TEST(Drawing, ImagesDrawWithFillColourFlipAndNearestInTheirOwnState)
{
    const unsigned char grey[2] = {0, 255}; // one column, two rows
    const CanvasImage img{grey, 1, 2, 1, PixelFormat::Grey8};
    QImage im(4, 4, QImage::Format_ARGB32);
    im.fill(Qt::white);
    QtImageCanvas canvas(im);
    CurrentCanvasScope current(canvas);
    drawCGImageInRect(nullptr, {0, 0, 4, 4}, 0, false, nullptr, std::nullopt, true); // no image: nothing
    CanvasTransform seen;
    drawCGImageInRect(&img, {0, 0, 4, 4}, 0, true,
                      [&](Canvas& c) {
                          seen = c.transform();
                          c.clipToRect({0, 0, 2, 4});
                      },
                      Color::rgb(0, 1, 0), true);
    EXPECT_EQ(seen, CanvasTransform{});
    EXPECT_EQ(canvas.fillColor(), Color::black()); // state restored
    EXPECT_EQ(canvas.interpolation(), Interpolation::Default);
    // Flipped in a y-down image: the first row (black) on top, clipped to the left half.
    EXPECT_EQ(im.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(im.pixel(1, 3), qRgb(255, 255, 255));
    EXPECT_EQ(im.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(im.pixel(3, 0), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.clipBoundingBox(), (CanvasRect{0, 0, 4, 4}));
}

TEST(Drawing, DistancesToSegments)
{
    struct Case {
        double x, y, x0, y0, x1, y1, want;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 2, 0, 1},            // above the middle
        {3, 0, 0, 0, 2, 0, 1},            // beyond the end: the nearer end
        {0, 5, 0, 0, 0, 2, 3},            // vertical segment
        {0, 1, 0, 0, 0, 2, 0},            // on a vertical segment
        {3, 4, 0, 0, 0, 0, 5},            // a segment of zero length
        {103.2851499706556, 647.3649057766025, 0, 0, 135.22987986828883, 847.5863032002954, 0}, // on the line: not NaN
        {1, 0, 2, 2, 0, 0, std::sqrt(0.5)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(distanceToSegment(c.x, c.y, c.x0, c.y0, c.x1, c.y1), c.want, 1e-9)
            << c.x << "," << c.y << " to " << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
}

TEST(Drawing, SixteenBitColourComponents)
{
    const RGBColorAlpha none = rgb16FromColor(nullptr);
    EXPECT_EQ(none.rgb, (RGBColor{0, 0, 0}));
    EXPECT_EQ(none.alpha, 1.0);
    const Color c = Color::rgb(1, 0.5, 0.25, 0.75);
    const RGBColorAlpha r = rgb16FromColor(&c);
    EXPECT_EQ(r.rgb, (RGBColor{65535, 32767, 16383}));
    EXPECT_EQ(r.alpha, 0.75);
}

TEST(Drawing, AttributedTextTakesItsAttributesFromTheArguments)
{
    const Font helvetica{"Helvetica", 12, false, false};
    const Color red = Color::rgb(1, 0, 0), blue = Color::rgb(0, 0, 1);
    const AttributedString s = attributedStringWith("abc", red, TextAttributes{std::nullopt, blue});
    ASSERT_EQ(s.runs().size(), 1u);
    EXPECT_EQ(s.string(), "abc");
    EXPECT_EQ(s.runs()[0].attributes, (TextAttributes{helvetica, red}));
    // A dictionary with a font keeps it; the colour argument still wins.
    const Font bold{"DejaVu Sans", 9, true, false};
    EXPECT_EQ(attributedStringWith("x", TextAttributes{bold, blue}, red).runs()[0].attributes,
              (TextAttributes{bold, red}));
    // The first text argument wins over a later one.
    EXPECT_EQ(attributedStringWith("first", "second").string(), "first");

    EXPECT_EQ(textAttributes(std::nullopt, std::nullopt), (TextAttributes{helvetica, std::nullopt}));
    EXPECT_EQ(fontAttributes("Times", red, 0), (TextAttributes{std::nullopt, red}));
    EXPECT_EQ(fontAttributes("", std::nullopt, 10), TextAttributes{});
    EXPECT_EQ(fontAttributes("Times", std::nullopt, 10).font, (Font{"Times", 10, false, false}));
    const TextAttributes a{bold, red}, b{std::nullopt, blue};
    EXPECT_EQ(mergeAttributeDictionaries(nullptr, &a, nullptr, &b), (TextAttributes{bold, blue}));
    EXPECT_EQ(mergeAttributeDictionaries(nullptr), TextAttributes{});
}

TEST(Drawing, AppendingTakesTheAttributesOfTheLastCharacter)
{
    const Font helvetica{"Helvetica", 12, false, false};
    AttributedString t;
    appendToAttributedString(t, "abc");
    ASSERT_EQ(t.runs().size(), 1u);
    EXPECT_EQ(t.runs()[0].attributes, (TextAttributes{helvetica, std::nullopt}));

    const Font bold{"Helvetica", 12, true, false};
    AttributedString u("x", {bold, Color::rgb(1, 0, 0)});
    appendToAttributedString(u, std::vector<AttributedPiece>{"y", AttributedPiece(), AttributedString("z", {})});
    ASSERT_EQ(u.runs().size(), 2u);
    EXPECT_EQ(u.runs()[0].text, "xy");
    EXPECT_EQ(u.runs()[1].text, "z");
    appendFormatToAttributedString(u, "%d-%@", 7, "a");
    EXPECT_EQ(u.string(), "xyz7-a");

    EXPECT_EQ(mutableAttributedStringFrom(std::vector<AttributedPiece>{}, "x").string(), "x");
    EXPECT_TRUE(mutableAttributedStringFrom(std::vector<AttributedPiece>{}).empty());
    EXPECT_EQ(mutableAttributedStringFrom(std::vector<AttributedPiece>{"a", "b"}, "c").runs().size(), 1u);
    EXPECT_EQ(mutableAttributedStringFrom(std::vector<AttributedPiece>{"a", "b"}, "c").string(), "abc");
}

TEST(Drawing, APolylineHasAtMostTwoPointsPerColumnAndTwoMore)
{
    // Noise, steps, a flat stretch and a saw tooth over 1000 columns: the path
    // stays within 2 x width + 2 points however many samples fall into a column.
    const int width = 1000;
    for (int pattern = 0; pattern < 4; ++pattern)
        for (int perColumn : {1, 3, 100}) {
            LinePlot p;
            std::uint32_t x = 1u + std::uint32_t(pattern);
            const int n = width * perColumn;
            for (int i = 0; i < n; ++i) {
                x = x * 1664525u + 1013904223u;
                const double y = pattern == 0   ? double(x >> 24)
                                 : pattern == 1 ? double((i / (perColumn * 7)) % 2 * 50)
                                 : pattern == 2 ? (i < n / 2 ? 10.0 : double(x >> 28))
                                                : double(i % (perColumn + 1));
                plotPointDecimated(p, double(i) * width / n, y);
            }
            EXPECT_LE(polyline(p).size(), std::size_t(2 * width + 2)) << pattern << " " << perColumn;
        }
}
