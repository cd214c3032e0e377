// The trace of a channel: one lowest-highest stroke per pixel column, marked
// segments held flat, and nothing stroked when the shown range holds no sample step.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "ad/AdConv.h"
#include "ad/AdDialog.h"
#include "ad/AdTracePolyline.h"
#include "ad/tests/recordFixture.h"
#include "platform/qt/qtCanvas.h"

namespace {

using Seg = std::vector<std::pair<std::int64_t, std::int64_t>>;
using Pts = std::vector<std::pair<double, double>>;

// The path as (op, x, y) with op 'M' or 'L'.
std::string describe(const kv::CanvasPath& p)
{
    std::string s;
    for (const auto& e : p.elements()) {
        s += e.op == kv::CanvasPath::Op::Move ? 'M' : 'L';
        s += std::to_string(int(e.p[0].x)) + "," + std::to_string(int(e.p[0].y)) + " ";
    }
    return s;
}

// y(c) = -c: level 0 .. 10 onto 0 .. -10.
const AdTraceLevels kMinusCount{0, -10, 0, 10};

TEST(AdTracePolyline, HandComputedWalks)
{
    struct Case {
        const char* what;
        std::vector<std::int16_t> s;
        AdTraceColumns cols;
        Seg segs;
        const char* path;
    } cases[] = {
        {"fewer samples than pixels: a plain polyline", {0, 1, 2, 3, 4}, {0, 4, 0, 8}, {},
         "M2,0 L2,0 L4,-1 L6,-2 L8,-3 L10,-4 L10,-4 "},
        {"three samples per column: lowest then highest", {5, 1, 7, 3, 9, 4}, {0, 6, 0, 2}, {},
         "M0,-5 L0,-1 L0,-5 L1,-3 L1,-9 L2,-4 L2,-4 "},
        {"a marked segment holds the last sample", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 9, 0, 9}, {{4, 6}},
         "M1,-1 L1,-1 L2,-2 L3,-3 L4,-3 L5,-3 L6,-3 L7,-7 L8,-8 L9,-9 L10,-10 L10,-10 "},
        {"either order of a segment's ends", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 9, 0, 9}, {{6, 4}},
         "M1,-1 L1,-1 L2,-2 L3,-3 L4,-3 L5,-3 L6,-3 L7,-7 L8,-8 L9,-9 L10,-10 L10,-10 "},
        {"a segment at the start leaves the trace empty until its end", {1, 2, 3, 4, 5, 6}, {0, 5, 0, 5}, {{0, 3}},
         "M4,-4 L4,-4 L5,-5 L6,-6 L6,-6 "},
        {"a segment over the whole range draws nothing", {1, 2, 3, 4}, {0, 3, 0, 3}, {{0, 9}}, ""},
    };
    for (const Case& c : cases) {
        kv::CanvasPath p;
        const std::size_t n =
            adTracePolyline(c.s.data(), 0, std::int64_t(c.s.size()), c.cols, kMinusCount, &c.segs, p);
        EXPECT_EQ(describe(p), c.path) << c.what;
        EXPECT_EQ(n, p.elements().size()) << c.what;
    }
}

// The walk index by index, with its countdown of samples per column, as the
// drawing is specified; the builder must give the same path.
std::string literalWalk(const std::vector<std::int16_t>& s, std::int64_t i0, std::int64_t i1, const AdTraceColumns& c,
                        const AdTraceLevels& lv, const Seg& segs)
{
    kv::CanvasPath p;
    const std::int64_t J = c.D / c.P;
    const std::int64_t start = J > 1 ? J - 1 : J;
    std::int64_t countdown = start;
    bool pen = false;
    std::int64_t colX = 0;
    int mn = 0, mx = 0, v = 0;
    std::size_t cur = 0;
    for (std::int64_t i = i0; i < i1; ++i) {
        bool masked = false;
        if (cur < segs.size()) {
            auto lo = std::min(segs[cur].first, segs[cur].second), hi = std::max(segs[cur].first, segs[cur].second);
            if (hi <= i) {
                ++cur;
                if (cur < segs.size())
                    lo = std::min(segs[cur].first, segs[cur].second), hi = std::max(segs[cur].first, segs[cur].second);
            }
            masked = cur < segs.size() && lo <= i + 1 && i < hi;
        }
        if (!masked)
            v = s[std::size_t(i)];
        if (!pen) {
            if (!masked) {
                p.moveTo(double(c.column(i)), lv.y(v));
                mn = mx = v;
                colX = c.column(i);
                pen = true;
            }
        } else if (countdown > 0) {
            mn = std::min(mn, v), mx = std::max(mx, v);
        } else if (c.column(i) == colX) {
            mn = std::min(mn, v), mx = std::max(mx, v);
        } else {
            p.lineTo(double(colX), lv.y(mn));
            if (lv.y(mx) != lv.y(mn))
                p.lineTo(double(colX), lv.y(mx));
            mn = mx = v;
            colX = c.column(i);
            countdown = start;
        }
        --countdown;
    }
    if (pen) {
        p.lineTo(double(colX), lv.y(mn));
        p.lineTo(double(colX), lv.y(mx));
    }
    return describe(p);
}

TEST(AdTracePolyline, LongRunsGiveThePathOfTheSampleBySampleWalk)
{
    std::vector<std::int16_t> s(300001);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t((std::int64_t(i) * 7919 + std::int64_t(i / 5000) * 3001) % 20001 - 10000);
    const AdTraceLevels lv{300, -300, -10000, 10000};
    struct Case {
        AdTraceColumns cols;
        Seg segs;
    } cases[] = {
        {{1, 300000, 0, 997}, {}},
        {{1, 300000, 5, 333}, {{100000, 100500}, {280000, 250000}}},
        {{1, 300000, 0, 300000}, {}},
    };
    for (const Case& c : cases) {
        kv::CanvasPath p;
        adTracePolyline(s.data(), 0, std::int64_t(s.size()), c.cols, lv, &c.segs, p);
        EXPECT_EQ(describe(p), literalWalk(s, 0, std::int64_t(s.size()), c.cols, lv, c.segs)) << c.cols.P;
        EXPECT_LE(p.elements().size(), std::size_t(2 * c.cols.P + 5));
    }
}

// A recording canvas over an image.
struct Recorder : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void strokePath(const kv::CanvasPath& p) override
    {
        strokes.push_back(p.elements().size());
        QtImageCanvas::strokePath(p);
    }
    void saveState() override
    {
        ++depth;
        QtImageCanvas::saveState();
    }
    void restoreState() override
    {
        --depth;
        QtImageCanvas::restoreState();
    }
    std::vector<std::size_t> strokes;
    int depth = 0;
};

// One channel at 0.1 ms per sample (board 7: 1 us clock steps).
struct Record : AdConv {
    explicit Record(std::int32_t n) : AdConv(7)
    {
        divider = 100;
        EXPECT_EQ(setPointCount(n), 0);
        EXPECT_EQ(allocateData(), 0);
        for (std::int32_t i = 0; i < n; ++i)
            rawChannel(0)[i] = std::int16_t((i * 7919) % 2001 - 1000);
        setLoaded(true);
        channels[0].displayBottom = -1000;
        channels[0].displaySpan = 2001;
    }
};

TEST(AdTraceDrawing, TenThousandSamplesOverFiveHundredPixelsCostTwoPointsPerColumn)
{
    Record r(10000);
    ASSERT_EQ(r.setTimeRange(0, 1), 0);
    QImage img(500, 200, QImage::Format_ARGB32_Premultiplied);
    Recorder canvas(img);
    kv::CurrentCanvasScope scope(canvas);
    kv::CanvasPath path;
    r.drawTraces(0, {0, 0, 500, 200}, kv::Color::black(), &path);
    ASSERT_EQ(canvas.strokes.size(), 1u);
    EXPECT_LE(path.elements().size(), 2u * 500 + 2);
    EXPECT_GE(path.elements().size(), 2u * 490);
    const kv::CanvasRect b = path.bounds();
    EXPECT_GE(b.minX(), 0);
    EXPECT_LE(b.maxX(), 500);
    EXPECT_GE(b.minY(), 0);
    EXPECT_LE(b.maxY(), 200);
    EXPECT_EQ(canvas.depth, 0);
}

TEST(AdTraceDrawing, NothingIsStrokedWithoutASampleStepOrAChannel)
{
    Record r(1000);
    QImage img(100, 50, QImage::Format_ARGB32_Premultiplied);
    Recorder canvas(img);
    kv::CurrentCanvasScope scope(canvas);
    kv::CanvasPath given;
    given.moveTo(1, 1);
    given.lineTo(2, 2);

    // Both ends on the same sample index: not even a given path is stroked.
    r.setTimeRange(0.00001, 0.00009);
    r.drawTraces(0, {0, 0, 100, 50}, kv::Color::black(), &given);
    EXPECT_TRUE(canvas.strokes.empty());

    // A channel number equal to the channel count adds nothing; a given path is stroked as it is.
    r.setTimeRange(0, 0.1);
    r.drawTraces(1, {0, 0, 100, 50}, kv::Color::black(), &given);
    EXPECT_EQ(canvas.strokes, std::vector<std::size_t>{2});
    r.drawTraces(1, {0, 0, 100, 50}, kv::Color::black());
    EXPECT_EQ(canvas.strokes.size(), 1u);

    // The whole shown range marked: nothing added.
    r.excludedIntervals = {{0, 999}};
    kv::CanvasPath empty;
    r.drawTraces(0, {0, 0, 100, 50}, kv::Color::black(), &empty);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(canvas.depth, 0);

    // Samples not loaded: nothing at all.
    r.excludedIntervals.clear();
    r.setLoaded(false);
    r.drawTraces(0, {0, 0, 100, 50}, kv::Color::black(), &empty);
    EXPECT_TRUE(empty.isEmpty());
}

// The pixels a path puts into a w x h buffer (white, opaque), as "x,y" of
// every pixel no longer white.
std::set<std::string> strokedPixels(const kv::CanvasPath& p, int w, int h, const kv::CanvasRect& clip,
                                    std::vector<std::uint8_t>* out = nullptr, kv::Color colour = kv::Color::black())
{
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0xFF);
    EXPECT_TRUE(adStrokePolylinePixels(p, {px.data(), w, h}, clip, colour));
    std::set<std::string> set;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[(std::size_t(y) * w + x) * 4] != 0xFF)
                set.insert(std::to_string(x) + "," + std::to_string(y));
    if (out)
        *out = std::move(px);
    return set;
}

TEST(AdTracePixels, RunsClipsAndBlendsLikeAOnePixelStroke)
{
    struct Case {
        Pts points;  // first a move, then lines
        kv::CanvasRect clip;
        std::set<std::string> pixels;
    };
    const kv::CanvasRect all{0, 0, 6, 6};
    const Case cases[] = {
        {{{2, 1}, {2, 4.4}}, all, {"2,1", "2,2", "2,3", "2,4"}},  // a column, down
        {{{2, 4}, {2, 1}}, all, {"2,1", "2,2", "2,3", "2,4"}},    // and up
        {{{0, 0}, {1, 3}}, all, {"0,0", "0,1", "1,2", "1,3"}},    // the step to the next column
        {{{0, 2}, {5, 2}}, all, {"0,2", "1,2", "2,2", "3,2", "4,2", "5,2"}},
        {{{1, -3}, {1, 9}}, {0, 2, 6, 2}, {"1,2", "1,3"}},        // clipped to rows 2 and 3
        {{{-4, 1}, {9, 1}}, all, {"0,1", "1,1", "2,1", "3,1", "4,1", "5,1"}},  // the buffer's edges
        {{{3, 3}}, all, {"3,3"}},                                 // a lone move is one pixel
    };
    for (const Case& c : cases) {
        kv::CanvasPath p;
        p.moveTo(c.points[0].first, c.points[0].second);
        for (std::size_t k = 1; k < c.points.size(); ++k)
            p.lineTo(c.points[k].first, c.points[k].second);
        EXPECT_EQ(strokedPixels(p, 6, 6, c.clip), c.pixels) << describe(p);
    }

    // A shared end pixel is laid over once: half-transparent black over white stays half grey there.
    kv::CanvasPath corner;
    corner.moveTo(1, 1);
    corner.lineTo(1, 3);
    corner.lineTo(3, 3);
    std::vector<std::uint8_t> px;
    strokedPixels(corner, 6, 6, all, &px, kv::Color{0, 0, 0, 0.5});
    EXPECT_EQ(px[(3 * 6 + 1) * 4], 127);
    EXPECT_EQ(px[(3 * 6 + 1) * 4 + 3], 255);

    // Curves are the canvas's to stroke: nothing is drawn.
    kv::CanvasPath curve;
    curve.moveTo(0, 0);
    curve.quadTo(3, 3, 5, 0);
    std::vector<std::uint8_t> white(6 * 6 * 4, 0xFF), keep = white;
    EXPECT_FALSE(adStrokePolylinePixels(curve, {white.data(), 6, 6}, all, kv::Color::black()));
    EXPECT_EQ(white, keep);
}

// Lines to the next column, left or right, up or down, of every height up to
// a dozen rows: the pixels of Bresenham's walk, the start pixel left out.
TEST(AdTracePixels, StepsToTheNextColumnAreBresenhamsPixels)
{
    for (const int sx : {1, -1})
        for (int dy = -12; dy <= 12; ++dy) {
            const int x0 = 5, y0 = 15, x1 = x0 + sx, y1 = y0 + dy;
            std::set<std::string> walk{std::to_string(x0) + "," + std::to_string(y0)};
            const int ax = 1, ay = -std::abs(dy), sy = dy > 0 ? 1 : -1;
            for (int x = x0, y = y0, err = ax + ay; x != x1 || y != y1;) {
                const int e2 = 2 * err;
                if (e2 >= ay)
                    err += ay, x += sx;
                if (e2 <= ax)
                    err += ax, y += sy;
                walk.insert(std::to_string(x) + "," + std::to_string(y));
            }
            kv::CanvasPath p;
            p.moveTo(x0, y0);
            p.lineTo(x1, y1);
            EXPECT_EQ(strokedPixels(p, 12, 30, {0, 0, 12, 30}), walk) << describe(p);
        }
}

// The direct pixels of a long trace against the canvas stroking the same path
// one pixel wide: every column is drawn and spans about the same rows.
TEST(AdTracePixels, ALongTraceCoversTheRowsTheCanvasStrokes)
{
    constexpr int w = 400, h = 150;
    std::vector<std::int16_t> s(100000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(6000 * std::sin(double(i) * 2e-4) + std::int64_t(i * 7919 % 1201) - 600);
    kv::CanvasPath path;
    adTracePolyline(s.data(), 0, std::int64_t(s.size()), AdTraceColumns{1, std::int64_t(s.size()) - 1, 0, w - 1},
                    AdTraceLevels{h, -h, -8000, 8000}, nullptr, path);
    QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
    img.fill(Qt::white);
    {
        kv::QtImageCanvas canvas(img);
        canvas.setShouldAntialias(false);
        canvas.setLineWidth(1);
        canvas.setStrokeColor(kv::Color::black());
        canvas.strokePath(path);
    }
    std::vector<std::uint8_t> px;
    strokedPixels(path, w, h, {0, 0, w, h}, &px);
    int columnsDrawn = 0;
    for (int x = 0; x < w; ++x) {
        int qtTop = h, qtBottom = -1, top = h, bottom = -1;
        for (int y = 0; y < h; ++y) {
            if (qGray(img.pixel(x, y)) < 128)
                qtTop = std::min(qtTop, y), qtBottom = std::max(qtBottom, y);
            if (px[(std::size_t(y) * w + x) * 4] < 128)
                top = std::min(top, y), bottom = std::max(bottom, y);
        }
        if (x < w - 1)
            ASSERT_EQ(qtBottom < 0, bottom < 0) << "column " << x;
        if (bottom < 0 || qtBottom < 0)
            continue;
        ++columnsDrawn;
        // The tops agree; a line between two columns may give the rows of its
        // jump to either column a little differently.
        EXPECT_NEAR(top, qtTop, 1) << "column " << x;
        EXPECT_NEAR(bottom, qtBottom, 3) << "column " << x;
    }
    EXPECT_GE(columnsDrawn, w - 1);
}

// The rows each column's entry records are exactly the rows drawn there, and
// whitening them leaves the buffer white all over.
TEST(AdTracePixels, InkedRowsHoldEveryPixelDrawnAndWhitenBack)
{
    constexpr int w = 40, h = 30;
    std::vector<std::int16_t> s(4000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(900 * std::sin(double(i) * 3e-3) + std::int64_t(i * 7919 % 301) - 150);
    kv::CanvasPath trace;
    adTracePolyline(s.data(), 0, std::int64_t(s.size()), AdTraceColumns{1, std::int64_t(s.size()) - 1, 0, w - 1},
                    AdTraceLevels{h, -h, -1000, 1000}, nullptr, trace);
    kv::CanvasPath steep;
    steep.moveTo(2, 1);
    steep.lineTo(3, 28);
    steep.lineTo(30, 2);
    steep.lineTo(30, 40);
    const struct Case {
        const char* what;
        const kv::CanvasPath& path;
        kv::CanvasRect clip;
        kv::Color colour;
    } cases[] = {
        {"a trace", trace, {0, 0, w, h}, kv::Color::black()},
        {"a trace clipped to a band", trace, {5, 10, 20, 8}, kv::Color::black()},
        {"steep lines past the bottom, half transparent", steep, {0, 0, w, h}, kv::Color{0, 0, 0, 0.5}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0xFF);
        std::vector<AdInkedRows> inked(w);
        AdTracePixels pixels{px.data(), w, h, &inked};
        ASSERT_TRUE(adStrokePolylinePixels(c.path, pixels, c.clip, c.colour));
        int inkedColumns = 0;
        for (int x = 0; x < w; ++x) {
            int top = h, bottom = -1;
            for (int y = 0; y < h; ++y)
                if (px[(std::size_t(y) * w + x) * 4] != 0xFF)
                    top = std::min(top, y), bottom = std::max(bottom, y);
            const AdInkedRows r = inked[std::size_t(x)];
            if (bottom < 0) {
                EXPECT_GT(r.top, r.bottom) << c.what << ", column " << x;
                continue;
            }
            ++inkedColumns;
            EXPECT_EQ(r.top, top) << c.what << ", column " << x;
            EXPECT_EQ(r.bottom, bottom) << c.what << ", column " << x;
        }
        EXPECT_GT(inkedColumns, 1) << c.what;
        // The next redraw whitens them as the last redraw's rows.
        pixels.stale = &inked;
        adWhitenStaleRows(pixels);
        EXPECT_EQ(px, std::vector<std::uint8_t>(px.size(), 0xFF)) << c.what;
        for (const AdInkedRows& r : inked)
            EXPECT_GT(r.top, r.bottom) << c.what;
    }
}

// A redraw at the same size whitens only what the last one drew: after every
// change it gives the pixels of a redraw that starts from a white bitmap.
TEST(AdTraceDrawing, ARedrawWhiteningOnlyTheLastTraceEqualsOneFromWhite)
{
    std::vector<std::int16_t> a(20000), b(20000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::int16_t(20000 * std::sin(double(i) * 4e-4) + std::int64_t(i * 7919 % 2001) - 1000);
        b[i] = std::int16_t(std::int64_t(i % 5000) * 12 - 30000);
    }
    AdDialog w;
    adtest::fill(w, 1, {a, b});
    ASSERT_EQ(w.setTimeRange(0, w.duration), 0);
    w.renderSweepBitmap(300, 120, false);
    const struct Step {
        const char* what;
        std::function<void(AdDialog&)> change;
        bool skipDrawing;
    } steps[] = {
        {"zoomed in", [](AdDialog& r) { r.setTimeRange(0.4, 0.6); }, false},
        {"a marked segment shaded", [](AdDialog& r) { r.excludedIntervals = {{5000, 5600}}; }, false},
        {"the shading gone", [](AdDialog& r) { r.excludedIntervals.clear(); }, false},
        {"a channel off", [](AdDialog& r) { r.channels[1].enabled = false; }, false},
        {"the whole record", [](AdDialog& r) { r.setTimeRange(0, r.duration); }, false},
        {"nothing drawn", [](AdDialog&) {}, true},
        {"both channels again", [](AdDialog& r) { r.channels[1].enabled = true; }, false},
    };
    for (const Step& s : steps) {
        s.change(w);
        w.renderSweepBitmap(300, 120, s.skipDrawing);
        const std::vector<std::uint8_t> redrawn = w.sweepBitmap.rgba;
        w.sweepBitmap.inkKnown = false;
        w.renderSweepBitmap(300, 120, s.skipDrawing);
        EXPECT_EQ(redrawn, w.sweepBitmap.rgba) << s.what;
        const bool white = std::all_of(redrawn.begin(), redrawn.end(), [](std::uint8_t v) { return v == 0xFF; });
        EXPECT_EQ(white, s.skipDrawing) << s.what;
    }
}

// Traces long enough to be folded in shares of columns in parallel, where the
// first opaque trace whitens and strokes its shares' columns in the workers:
// steep lines from column to column (a square wave of full height) cross the
// shares' edges. Every redraw equals one that starts from a white bitmap.
TEST(AdTraceDrawing, ALongTraceWhitenedAndStrokedInSharesEqualsOneFromWhite)
{
    std::vector<std::int16_t> a(600000), b(600000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::int16_t((i / 2900) % 2 ? 30000 : -30000) + std::int16_t(i * 7919 % 601) - 300;
        b[i] = std::int16_t(std::int64_t(i % 7000) * 8 - 28000);
    }
    AdDialog w;
    adtest::fill(w, 1, {a, b});
    ASSERT_EQ(w.setTimeRange(0, w.duration), 0);
    w.renderSweepBitmap(300, 120, false);
    const double d = w.duration;
    const struct Step {
        const char* what;
        std::function<void(AdDialog&)> change;
    } steps[] = {
        {"the same again", [](AdDialog&) {}},
        {"zoomed in", [d](AdDialog& r) { r.setTimeRange(0.2 * d, 0.8 * d); }},
        {"the first channel off", [](AdDialog& r) { r.channels[0].enabled = false; }},
        {"both channels, the whole record", [d](AdDialog& r) {
             r.channels[0].enabled = true;
             r.setTimeRange(0, d);
         }},
        {"a marked segment shaded", [](AdDialog& r) { r.excludedIntervals = {{100000, 140000}}; }},
        {"the shading gone", [](AdDialog& r) { r.excludedIntervals.clear(); }},
        {"shifted by part of a column", [d](AdDialog& r) { r.setTimeRange(0.001 * d, 0.9 * d); }},
    };
    auto sameInk = [](const std::vector<AdInkedRows>& a, const std::vector<AdInkedRows>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
                   return p.top == q.top && p.bottom == q.bottom;
               });
    };
    for (const Step& s : steps) {
        s.change(w);
        w.renderSweepBitmap(300, 120, false);
        const std::vector<std::uint8_t> redrawn = w.sweepBitmap.rgba;
        const std::vector<AdInkedRows> inked = w.sweepBitmap.inked;
        // Once more unchanged: this redraw's rows go into the entries the one
        // before emptied as it whitened.
        w.renderSweepBitmap(300, 120, false);
        EXPECT_EQ(redrawn, w.sweepBitmap.rgba) << s.what << ", again";
        EXPECT_TRUE(sameInk(inked, w.sweepBitmap.inked)) << s.what << ", again";
        w.sweepBitmap.inkKnown = false;
        w.renderSweepBitmap(300, 120, false);
        EXPECT_EQ(redrawn, w.sweepBitmap.rgba) << s.what;
        ASSERT_EQ(inked.size(), w.sweepBitmap.inked.size()) << s.what;
        for (std::size_t x = 0; x < inked.size(); ++x) {
            EXPECT_EQ(inked[x].top, w.sweepBitmap.inked[x].top) << s.what << ", column " << x;
            EXPECT_EQ(inked[x].bottom, w.sweepBitmap.inked[x].bottom) << s.what << ", column " << x;
        }
    }
}

}  // namespace
