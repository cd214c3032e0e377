// The intensity scatter plots of a sequence's channel pairs: the series of the
// ROIs, of the pixels outside them and of the whole plane against the planes'
// own pixel pairs, their names and colours, the plot class of each pixel type;
// the windows of the pairs, their places, titles and messages; and the
// feedback on the image (the circle of the pointed pixel, the quadrant paint).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageMask.h"
#include "image/document/BioImageNS.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/plotXY.h"
#include "seqplot/SeqImageIntensityScatter.h"
#include "seqplot/SeqImageIntensityScatteredPlotController.h"

namespace {

constexpr int W = 64, H = 80;

// Channel c of pixel i holds a value of its own that differs between the channels.
std::uint16_t value(int c, int i)
{
    return std::uint16_t(c == 0 ? (i * 7) % 1000 : (i * 13 + 5) % 777 + 10 * c);
}

void fill(SeqImage& seq, int channels, int type = kPixelU16)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, std::uint32_t(type), W, H, channels, 1, 1), 0);
    for (int c = 0; c < channels; ++c) {
        void* p = seq.frameData(0, c, 0, 0);
        for (int i = 0; i < W * H; ++i) {
            const std::uint16_t v = value(c, i);
            switch (type) {
            case kPixelU8: static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v); break;
            case kPixelS8: static_cast<std::int8_t*>(p)[i] = std::int8_t(v); break;
            case kPixelS16: static_cast<std::int16_t*>(p)[i] = std::int16_t(v) - 300; break;
            case kPixelFloat: static_cast<float*>(p)[i] = float(v) / 4; break;
            case kPixelS32: static_cast<std::int32_t*>(p)[i] = std::int32_t(v) * -1000; break;
            default: static_cast<std::uint16_t*>(p)[i] = v; break;
            }
        }
    }
}

using U16Plot = graph::PlotXY<unsigned short, unsigned short>;

// The (vertical, horizontal) pairs of a series and the pixels they came from.
std::vector<std::pair<int, int>> pairs(const U16Plot& p, std::int64_t s)
{
    std::vector<std::pair<int, int>> out;
    const heapT<unsigned short>& y = *p.seriesValues.at(s);
    const heapT<unsigned short>& x = *p.xValues.at(s);
    EXPECT_EQ(y.count(), x.count());
    for (std::int64_t k = 0; k < y.count(); ++k)
        out.emplace_back(y.data()[k], x.data()[k]);
    return out;
}
std::vector<std::pair<int, int>> pairsOf(const std::vector<int>& pixels)
{
    std::vector<std::pair<int, int>> out;
    for (int i : pixels)
        out.emplace_back(value(0, i), value(1, i));
    return out;
}
std::vector<int> rectPixels(int x, int y, int w, int h)
{
    std::vector<int> out;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            out.push_back(r * W + c);
    return out;
}

} // namespace

TEST(IntensityScatter, SeriesAreTheRoisThePixelsOutsideThemOrTheWholePlane)
{
    SeqImage seq;
    fill(seq, 2);
    graph::Graph g(nullptr);
    auto* p = dynamic_cast<U16Plot*>(scatter::setupScatterPlot(seq, {0, 1}, g));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount(), 1);
    EXPECT_EQ(p->seriesNames, std::vector<std::string>{"entire image"});
    EXPECT_EQ(p->seriesColor(0), kv::Color::rgb(0, 0, 0));
    std::vector<int> all(W * H);
    for (int i = 0; i < W * H; ++i)
        all[std::size_t(i)] = i;
    EXPECT_EQ(pairs(*p, 0), pairsOf(all));
    EXPECT_EQ(p->drawMode, 1);
    EXPECT_EQ(p->yAxis->label.text, "ch 1");
    EXPECT_EQ(p->xAxis->label.text, "ch 2");
    EXPECT_EQ(p->properties.get("markerSize").intValue(), 2);
    EXPECT_EQ(p->properties.get("styles").at(0).get("markerType"), kv::Value("circle"));

    // a rectangle ROI at (10, 20) of 30 x 40, then an overlapping one without a colour
    seq.rois().appendCopy(Roi(rectT<double>(10, 20, 30, 40)));
    seq.roiColors.clear();
    seq.roiColors.appendCopy(RGBColor{0, 65535, 0});
    p->properties.entryRef("styles").itemRef(0).set("pattern", kv::Value("open"));  // the user's style stays
    ASSERT_EQ(scatter::setupScatterPlot(seq, {0, 1}, g), p);  // the plot is reused
    ASSERT_EQ(p->seriesCount(), 2);
    EXPECT_EQ(p->seriesNames, (std::vector<std::string>{"roi1 (10,20,40,60)", "area outside ROIs"}));
    EXPECT_EQ(pairs(*p, 0), pairsOf(rectPixels(10, 20, 30, 40)));
    EXPECT_EQ(p->seriesColor(0), kv::Color::rgb(0, 1, 0));
    EXPECT_EQ(p->seriesColor(1), kv::Color::rgb(0, 0, 0));
    EXPECT_EQ(p->properties.get("styles").at(0).get("pattern"), kv::Value("open"));
    EXPECT_EQ(p->properties.get("styles").size(), 2u);

    seq.rois().appendCopy(Roi(rectT<double>(30, 50, 20, 20)));
    scatter::setupScatterPlot(seq, {0, 1}, g);
    ASSERT_EQ(p->seriesCount(), 3);
    EXPECT_EQ(p->seriesNames[1], "roi2 (30,50,50,70)");
    EXPECT_EQ(p->seriesColor(1), kv::Color::rgb(61440 / 65535.0, 0, 0));
    EXPECT_EQ(pairs(*p, 1), pairsOf(rectPixels(30, 50, 20, 20)));  // the shared pixels in both
    std::set<int> inRois;
    for (int i : rectPixels(10, 20, 30, 40))
        inRois.insert(i);
    for (int i : rectPixels(30, 50, 20, 20))
        inRois.insert(i);
    std::vector<int> outside;
    for (int i = 0; i < W * H; ++i)
        if (!inRois.count(i))
            outside.push_back(i);
    EXPECT_EQ(pairs(*p, 2), pairsOf(outside));

    // a deleted ROI leaves no stale series
    seq.rois().removeAt(0);
    scatter::setupScatterPlot(seq, {0, 1}, g);
    EXPECT_EQ(p->seriesCount(), 2);
    EXPECT_EQ(p->xValues.count(), 2);
    EXPECT_EQ(p->seriesNames, (std::vector<std::string>{"roi1 (30,50,50,70)", "area outside ROIs"}));
}

TEST(IntensityScatter, ALargePlaneGivesTheSameSeriesAndDataRangesAsThePlotsOwnScan)
{
    // Over a million pixels (shared out in parts), odd sizes, the extremes far inside.
    constexpr int w = 1100, h = 1001;
    for (const int type : {kPixelU16, kPixelS16}) {
        SeqImage seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, std::uint32_t(type), w, h, 2, 1, 1), 0);
        for (int c = 0; c < 2; ++c) {
            auto* px = static_cast<std::uint16_t*>(seq.frameData(0, c, 0, 0));
            for (int i = 0; i < w * h; ++i)
                px[i] = std::uint16_t(20000 + (std::uint32_t(i) * (c ? 2654435761u : 40503u) >> 20) % 9000);
            px[987654 - c] = 65000;  // as a signed value -536: the signed plane's lowest
            px[765432 + c] = 3;
        }
        graph::Graph g(nullptr);
        for (int rois = 0; rois < 2; ++rois) {
            if (rois) {
                seq.rois().appendCopy(Roi(rectT<double>(100, 200, 700, 750)));
                seq.rois().appendCopy(Roi(rectT<double>(650, 900, 600, 300)));  // past the plane's corner
            }
            graph::Plot* plot = scatter::setupScatterPlot(seq, {0, 1}, g);
            ASSERT_NE(plot, nullptr);
            const double ranges[4] = {plot->xAxis->dataMin, plot->xAxis->dataMax, plot->yAxis->dataMin,
                                      plot->yAxis->dataMax};
            plot->updateDataRange(true);
            EXPECT_EQ(ranges[0], plot->xAxis->dataMin) << type << " " << rois;
            EXPECT_EQ(ranges[1], plot->xAxis->dataMax) << type << " " << rois;
            EXPECT_EQ(ranges[2], plot->yAxis->dataMin) << type << " " << rois;
            EXPECT_EQ(ranges[3], plot->yAxis->dataMax) << type << " " << rois;
            EXPECT_EQ(ranges[0], type == kPixelU16 ? 3 : -536) << type;
            EXPECT_EQ(ranges[1], type == kPixelU16 ? 65000 : 24095) << type;
            if (type == kPixelU16) {
                auto* p = dynamic_cast<U16Plot*>(plot);
                ASSERT_NE(p, nullptr);
                const auto* a = static_cast<const std::uint16_t*>(seq.frameData(0, 0, 0, 0));
                const auto* b = static_cast<const std::uint16_t*>(seq.frameData(0, 1, 0, 0));
                // Series k: the pixels of its rectangle (cut at the plane) or those outside both.
                auto inRect = [](int i, int x0, int y0, int rw, int rh) {
                    const int x = i % w, y = i / w;
                    return x >= x0 && x < x0 + rw && y >= y0 && y < y0 + rh;
                };
                std::vector<std::vector<std::pair<int, int>>> want(rois ? 3 : 1);
                for (int i = 0; i < w * h; ++i) {
                    const std::pair<int, int> v{a[i], b[i]};
                    const bool r0 = rois && inRect(i, 100, 200, 700, 750), r1 = rois && inRect(i, 650, 900, 600, 300);
                    if (r0)
                        want[0].push_back(v);
                    if (r1)
                        want[1].push_back(v);
                    if (!r0 && !r1)
                        want.back().push_back(v);
                }
                ASSERT_EQ(p->seriesCount(), std::int64_t(want.size()));
                for (std::size_t k = 0; k < want.size(); ++k)
                    EXPECT_EQ(pairs(*p, std::int64_t(k)), want[k]) << k;
            }
        }
    }
}

TEST(IntensityScatter, PolygonsOvalsAndMasksGoThroughTheRoiPixelList)
{
    SeqImage seq;
    fill(seq, 2);
    listT<vec2<double>> triangle(0, 10);
    for (vec2<double> v : {vec2<double>{0, 0}, {8, 0}, {0, 8}})
        triangle.appendCopy(v);
    seq.rois().appendCopy(Roi(triangle, 0));
    seq.rois().appendCopy(Roi(rectT<double>(20, 10, -6, 4)));  // negative width
    graph::Graph g(nullptr);
    auto* p = dynamic_cast<U16Plot*>(scatter::setupScatterPlot(seq, {0, 1}, g));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount(), 3);
    EXPECT_EQ(p->seriesNames, (std::vector<std::string>{"roi1 (0,0,8,8)", "roi2 (14,10,20,14)", "area outside ROIs"}));
    std::vector<int> tri;
    for (std::int32_t i : *seq.roiPixelIndices(0, 0, 0, nullptr))
        tri.push_back(i);
    EXPECT_GT(tri.size(), 20u);
    EXPECT_LT(tri.size(), 64u);
    EXPECT_EQ(pairs(*p, 0), pairsOf(tri));
    EXPECT_EQ(pairs(*p, 1), pairsOf(rectPixels(14, 10, 6, 4)));
    EXPECT_EQ(p->seriesValues.at(2)->count(), W * H - std::int64_t(tri.size()) - 24);
    // every point of a ROI series is found again at its pixel
    for (std::int64_t k = 0; k < p->seriesValues.at(0)->count(); ++k)
        ASSERT_EQ(scatter::scatterPointPixel(seq, 0, k), tri[std::size_t(k)]);
    EXPECT_EQ(scatter::scatterPointPixel(seq, 1, 7), 11 * W + 15);
    EXPECT_EQ(scatter::scatterPointPixel(seq, 2, 0), -1);  // the outside series
    EXPECT_EQ(scatter::scatterPointPixel(seq, 1, 24), -1);  // beyond the list

    // ovals: the rectangle's inscribed ellipse
    seq.roiIsOval = 1;
    scatter::setupScatterPlot(seq, {0, 1}, g);
    EXPECT_LT(p->seriesValues.at(1)->count(), 24);
    seq.roiIsOval = 0;

    // a masked pixel is in no series
    ASSERT_EQ(BioImage::Mask(seq).ensure(), 0);
    const int masked = 11 * W + 15;
    seq.pixelMasks.at(0)->data()[masked / 8] |= std::uint8_t(1 << (masked % 8));
    scatter::setupScatterPlot(seq, {0, 1}, g);
    EXPECT_EQ(p->seriesValues.at(1)->count(), 23);
    // the outside series takes every pixel no ROI covered, the masked one too
    EXPECT_EQ(p->seriesValues.at(2)->count(), W * H - std::int64_t(tri.size()) - 23);
    seq.rois().clear();
    scatter::setupScatterPlot(seq, {0, 1}, g);
    EXPECT_EQ(p->seriesValues.at(0)->count(), W * H - 1);
    EXPECT_EQ(scatter::scatterPointPixel(seq, 0, masked), masked + 1);
}

TEST(IntensityScatter, EachPixelTypeHasItsPlotClassAndOthersNone)
{
    struct Case {
        int type;
        bool (*isClass)(graph::Plot*);
    };
    const Case cases[] = {
        {kPixelU8, [](graph::Plot* p) { return dynamic_cast<graph::PlotXY<unsigned char, unsigned char>*>(p) != nullptr; }},
        {kPixelU16, [](graph::Plot* p) { return dynamic_cast<U16Plot*>(p) != nullptr; }},
        {kPixelS16, [](graph::Plot* p) { return dynamic_cast<graph::PlotXY<short, short>*>(p) != nullptr; }},
        {kPixel12Bit, [](graph::Plot* p) { return dynamic_cast<U16Plot*>(p) != nullptr; }},
        {kPixel14Bit, [](graph::Plot* p) { return dynamic_cast<U16Plot*>(p) != nullptr; }},
        {kPixelFloat, [](graph::Plot* p) { return dynamic_cast<graph::PlotXY<float, float>*>(p) != nullptr; }},
        {kPixelS8, [](graph::Plot* p) { return dynamic_cast<graph::PlotXY<signed char, signed char>*>(p) != nullptr; }},
        {kPixelS32, [](graph::Plot* p) { return dynamic_cast<graph::PlotXY<int, int>*>(p) != nullptr; }},
    };
    for (const Case& c : cases) {
        SeqImage seq;
        fill(seq, 2, c.type);
        graph::Graph g(nullptr);
        g.addPlot(new graph::PlotXY<double, double>(&g));  // a plot of another class goes
        graph::Plot* p = scatter::setupScatterPlot(seq, {0, 1}, g);
        ASSERT_TRUE(c.isClass(p)) << c.type;
        EXPECT_EQ(g.plots.count(), 1);
        EXPECT_EQ(g.plots.at(0), p);
        // the hit of the plot's own class is reported
        seq.currentFrame = 0;
        EXPECT_FALSE(scatter::scatterHitResult(seq, g).hit);
    }
}

TEST(IntensityScatter, TheQuadrantPaintMarksExactlyThePixelsOfTheQuadrant)
{
    SeqImage seq;
    fill(seq, 2);
    // threshold (100, 200): x on the horizontal channel (ch 2), y on the vertical one (ch 1)
    const scatter::QuadrantMarks m = scatter::quadrantPaint(seq, {0, 1}, 100, 200, true, true);
    ASSERT_EQ(m.size(), std::size_t(W * H));
    int marked = 0;
    for (int i = 0; i < W * H; ++i) {
        const bool want = value(1, i) < 100 && value(0, i) < 200;
        ASSERT_EQ(m[std::size_t(i)], want ? 0xff0000ffu : 0u) << i;
        marked += want;
    }
    EXPECT_GT(marked, 0);
    // a pixel equal to a threshold counts as at or above: pixel 0 holds (0, 5)
    const scatter::QuadrantMarks at = scatter::quadrantPaint(seq, {0, 1}, 5, 0, false, false);
    EXPECT_EQ(at[0], 0xff0000ffu);
    const scatter::QuadrantMarks below = scatter::quadrantPaint(seq, {0, 1}, 5, 0, true, false);
    EXPECT_EQ(below[0], 0u);
}

TEST(IntensityScatter, PixelsAndPaintLandWhereTheImageDrewThem)
{
    // a 2 x 2 binned view: source (0, 0, 64, 80) unbinned drawn 3x into (10, 20, 96, 120)
    const vec2<double> at = scatter::scatterPixelInView(5 + 3 * 32, 32, {0, 0, 64, 80}, {10, 20, 96, 120}, {2, 2});
    EXPECT_DOUBLE_EQ(at.x, 10 + 5 * 3.0);
    EXPECT_DOUBLE_EQ(at.y, 20 + 3 * 3.0);
    // a negative width counts from the other corner; an empty source maps to the destination's corner
    const vec2<double> flipped = scatter::scatterPixelInView(0, 10, {10, 0, -10, 10}, {0, 0, 20, 20}, {1, 1});
    EXPECT_DOUBLE_EQ(flipped.x, 0);
    const vec2<double> none = scatter::scatterPixelInView(4, 10, {0, 0, 0, 0}, {7, 8, 20, 20}, {1, 1});
    EXPECT_DOUBLE_EQ(none.x, 7);
    EXPECT_DOUBLE_EQ(none.y, 8);

    const rectT<int> r = scatter::quadrantPaintRect({16, 8, 32, 40}, {0, 0, 64, 80}, {0, 0, 64, 80});
    EXPECT_EQ(r.o.x, -32);
    EXPECT_EQ(r.o.y, -16);
    EXPECT_EQ(r.s.x, 128);
    EXPECT_EQ(r.s.y, 160);
    const rectT<int> empty = scatter::quadrantPaintRect({0, 0, 0, 0}, {5, 6, 10, 10}, {0, 0, 64, 80});
    EXPECT_EQ(empty.o.x, 5);
    EXPECT_EQ(empty.s.x, 0);
}

namespace {

struct ScatterWindows : ::testing::Test {
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        ColorLut::reloadAppProper();
        BioImageNS::install();
    }
    void TearDown() override
    {
        kv::qt::testing::pumpEvents(10);
        PrefStore::setCurrent(nullptr);
    }
    PrefStore store;
};

messageT imageMessage(std::int64_t code, BioImage& image)
{
    messageT m{};
    m.code = code;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&image));
    return m;
}

SeqImageIntensityScatteredPlotController* pair(SeqImage& seq, int x, int y)
{
    for (auto* c : SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq))
        if (c->chans().x == x && c->chans().y == y)
            return c;
    return nullptr;
}

} // namespace

TEST_F(ScatterWindows, ThreeChannelsOpenThreePairWindowsBesideTheImageAndFollowIt)
{
    // a window manager's frame: a title bar of 22 and borders of 1
    kv::qt::QtWindow::setFrameMarginsSource([](const QWidget*) { return std::optional<QMargins>(QMargins(1, 22, 1, 1)); });
    SeqImage seq;
    fill(seq, 3);
    const std::string title = "cells.tif";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    const std::string shown = seq.window()->title();
    messageT open = imageMessage(31022, seq);
    ASSERT_EQ(seq.message(&open), 0);
    ASSERT_EQ(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).size(), 3u);
    // Beside the image, right of it, one under the other: none over the image
    // or over another pair window.
    const struct {
        int x, y;
        const char* title;
    } want[] = {{0, 1, "scattered ch1 vs ch2; "}, {0, 2, "scattered ch1 vs ch3; "}, {1, 2, "scattered ch2 vs ch3; "}};
    const kv::host::Rect image = seq.window()->frame();
    std::vector<kv::host::Rect> placed;
    auto overlap = [](const kv::host::Rect& a, const kv::host::Rect& b) {
        return std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX()) > 0.5 &&
               std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY()) > 0.5;
    };
    for (const auto& w : want) {
        SeqImageIntensityScatteredPlotController* c = pair(seq, w.x, w.y);
        ASSERT_NE(c, nullptr) << w.x << w.y;
        const kv::host::Rect f = c->window()->frame();
        EXPECT_GE(f.minX(), image.maxX()) << w.title;
        EXPECT_FALSE(overlap(f, image)) << w.title;
        for (const kv::host::Rect& other : placed)
            EXPECT_FALSE(overlap(f, other)) << w.title;
        placed.push_back(f);
        EXPECT_EQ(c->window()->title(), w.title + shown);
        auto* p = dynamic_cast<U16Plot*>(c->graphView()->graph()->plots.at(0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->seriesValues.at(0)->count(), W * H);
    }
    kv::qt::testing::pumpEvents(5);
    // again: nothing new; the (1, 3) window closed and asked for again comes back at its place
    ASSERT_EQ(seq.message(&open), 0);
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).size(), 3u);
    pair(seq, 0, 2)->requestClose();
    kv::qt::testing::pumpEvents(5);
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).size(), 2u);
    ASSERT_EQ(seq.message(&open), 0);
    ASSERT_NE(pair(seq, 0, 2), nullptr);
    // (placed as the program put them: beside the image again)
    EXPECT_FALSE(overlap(pair(seq, 0, 2)->window()->frame(), image));

    // a new ROI after a data change: every window rebuilds
    seq.rois().appendCopy(Roi(rectT<double>(10, 20, 30, 40)));
    messageT changed = imageMessage(31185, seq);
    for (auto* c : SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq))
        c->message(&changed);
    EXPECT_EQ(pair(seq, 1, 2)->graphView()->graph()->plots.at(0)->seriesNames[0], "roi1 (10,20,40,60)");

    // the marker size follows from one window to the others of the image
    graph::Plot* first = pair(seq, 0, 1)->graphView()->graph()->plots.at(0);
    first->properties.set("markerSize", kv::Value(5));
    first->lineWidth = 3;
    pair(seq, 0, 1)->graphViewDrawPropertyChanged(pair(seq, 0, 1)->graphView(), first);
    for (auto [x, y] : {std::pair{0, 2}, std::pair{1, 2}}) {
        graph::Plot* other = pair(seq, x, y)->graphView()->graph()->plots.at(0);
        EXPECT_EQ(other->properties.get("markerSize").intValue(), 5);
        EXPECT_EQ(other->lineWidth, 3);
    }

    // the Window menu's entry
    messageT entry{};
    entry.code = msgWindowMenuEntry;
    ASSERT_EQ(pair(seq, 1, 2)->message(&entry), 0);
    EXPECT_EQ(entry.object.get("title"), kv::Value("scattered plot ch2 vs ch3"));

    // two channels left: the windows of channel 3 close when the plots are listed
    seq.wavelengthCount = 2;
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).size(), 1u);
    seq.wavelengthCount = 3;
    kv::qt::testing::pumpEvents(5);
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).size(), 1u);

    // the image going away closes its windows
    messageT gone = imageMessage(31053, seq);
    pair(seq, 0, 1)->message(&gone);
    kv::qt::testing::pumpEvents(5);
    EXPECT_TRUE(SeqImageIntensityScatteredPlotController::plotsForSeqImage(&seq).empty());
    seq.close();
}

TEST_F(ScatterWindows, ThePointedPixelIsCircledAndTheQuadrantPaintedOnTheImage)
{
    SeqImage seq;
    fill(seq, 2);
    seq.rois().appendCopy(Roi(rectT<double>(10, 20, 30, 40)));
    const std::string title = "pair";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    SeqImageIntensityScatteredPlotController::createPlotsWithSeqImage(&seq);
    SeqImageIntensityScatteredPlotController* c = pair(seq, 0, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(SeqImageIntensityScatteredPlotController::frontMostInstance(&seq), c);
    graph::Graph& g = *c->graphView()->graph();
    auto* p = dynamic_cast<U16Plot*>(g.plots.at(0));
    ASSERT_NE(p, nullptr);

    // the mouse on point 35 of ROI 1: pixel (10 + 5, 20 + 1), drawn 4x from (0, 0)
    p->mouseHit.hit = true;
    p->mouseHit.hitSeries = 0;
    p->mouseHit.hitPoint = 35;
    g.mouseHitPlotIndex = 0;
    kv::Value info = kv::Value::dictionary();
    info.set("sorcRectNobin", kv::Value(stringFromRect(rectT<double>(0, 0, W, H))));
    info.set("destRect", kv::Value(stringFromRect(rectT<double>(0, 0, 4 * W, 4 * H))));
    auto draw = [&](const kv::Value& dictionary) {
        QImage image(4 * W, 4 * H, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 0));
        {
            QPainter painter(&image);
            kv::QtCanvas canvas(painter);
            kv::CurrentCanvasScope current(canvas);
            messageT drawn = imageMessage(31093, seq);
            drawn.object = dictionary;
            c->message(&drawn);
        }
        return image;
    };
    QImage circled = draw(info);
    const int cx = 15 * 4, cy = 21 * 4;
    EXPECT_GT(qGray(circled.pixel(cx + 7, cy)), 200);
    EXPECT_GT(qGray(circled.pixel(cx, cy - 7)), 200);
    EXPECT_EQ(qGray(circled.pixel(cx, cy)), 0);  // a ring, not a disc
    // the outside series has no circle
    p->mouseHit.hitSeries = 1;
    QImage outside = draw(info);
    EXPECT_EQ(qGray(outside.pixel(cx + 7, cy)), 0);
    EXPECT_EQ(qGray(outside.pixel(cx, cy - 7)), 0);
    p->mouseHit.hit = false;

    // quadrant mode with the threshold (100, 200), the quadrant below both
    GraphViewNS::ScatteredAnalysis& sa = *c->graphView()->scatteredAnalyze();
    sa.valid = true;
    sa.divideQuadrantThres = {100, 200};
    Pref("graphViewPlotAnalysis").setValue(kv::Value("divide to quadrants"));
    ASSERT_TRUE(c->quadrantModeShown());
    EXPECT_FALSE(c->below().x);  // before the mouse moved: at or above both
    // before the mouse moved: the quadrant at or above both is painted, on the image's own pixels
    QImage painted = draw(info);
    for (int i = 0; i < W * H; i += 7) {
        const bool red = value(1, i) >= 100 && value(0, i) >= 200;
        const QRgb px = painted.pixel(4 * (i % W) + 2, 4 * (i / W) + 2);
        ASSERT_EQ(px, red ? qRgb(255, 0, 0) : qRgb(0, 0, 0)) << i;
    }
    // the mouse over the quadrant below both selects it
    graph::Axis& X = *g.xaxes.at(0);
    graph::Axis& Y = *g.yaxes.at(0);
    X.dispStart = 0, X.dispWidth = 1000, X.pixelPosition = 40, X.pixelLength = 200;
    Y.dispStart = 0, Y.dispWidth = 1000, Y.pixelPosition = 30, Y.pixelLength = 180;
    QCursor::setPos(c->graphView()->mapToGlobal(QPoint(45, c->graphView()->height() - 35)));
    c->graphViewMouseMoved(c->graphView());
    EXPECT_TRUE(c->below().x);
    EXPECT_TRUE(c->below().y);
    painted = draw(info);
    for (int i = 0; i < W * H; i += 7) {
        const bool red = value(1, i) < 100 && value(0, i) < 200;
        const QRgb px = painted.pixel(4 * (i % W) + 2, 4 * (i / W) + 2);
        ASSERT_EQ(px, red ? qRgb(255, 0, 0) : qRgb(0, 0, 0)) << i;
    }
    seq.close();
}
