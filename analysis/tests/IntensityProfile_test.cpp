// The intensity profile: weights over the line width, bilinear sampling against an
// independent sampling, sample spacing, the x axis in micrometres or pixels, the
// curves per channel panel and the linked marker between graph and image.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/IntensityProfile.h"

namespace {

using profile::Point;

TEST(IntensityProfile, WeightsCoverTheLineWidth)
{
    struct Case {
        double width;
        std::vector<double> weights;
    } cases[] = {
        {1, {1}},
        {2, {0.25, 0.5, 0.25}},
        {3, {0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0}},
        {4, {0.125, 0.25, 0.25, 0.25, 0.125}},
    };
    for (const Case& c : cases) {
        const profile::LineWeights w = profile::lineWeights(c.width);
        ASSERT_EQ(w.weights.size(), c.weights.size()) << c.width;
        const int m = int(c.weights.size() / 2);
        for (std::size_t i = 0; i < c.weights.size(); ++i) {
            EXPECT_EQ(w.offsets[i], int(i) - m);
            EXPECT_NEAR(w.weights[i], c.weights[i], 1e-15) << c.width << " offset " << w.offsets[i];
        }
    }
}

TEST(IntensityProfile, BilinearBetweenPixelsAndHalvesAtTheBorder)
{
    // One row 10, 20, 30 (W = 3, H = 1): the row below lies outside and counts 0.
    const profile::PixelValue row = [](std::int64_t x, std::int64_t) { return 10.0 * double(x + 1); };
    EXPECT_DOUBLE_EQ(profile::bilinearValue(row, 0.5, 0, 3, 1), 15);
    EXPECT_DOUBLE_EQ(profile::bilinearValue(row, 2.5, 0, 3, 1), 15);  // W - 0.5: half the last column
    EXPECT_DOUBLE_EQ(profile::bilinearValue(row, -0.5, 0, 3, 1), 5);  // half the first column
    EXPECT_DOUBLE_EQ(profile::bilinearValue(row, 1, 0.5, 3, 1), 10);  // half a row below the frame
    EXPECT_EQ(profile::bilinearValue(row, 7, 0, 3, 1), 0);
}

TEST(IntensityProfile, SamplesAlongTheLine)
{
    const profile::PixelValue ramp = [](std::int64_t x, std::int64_t) { return double(x); };
    const std::vector<double> h = profile::sampleLine({2, 3}, {12.7, 3}, 1, ramp, 100, 100);
    ASSERT_EQ(h.size(), 10u);
    for (std::size_t i = 0; i < h.size(); ++i)
        EXPECT_NEAR(h[i], 2 + 1.07 * double(i), 1e-12);
    const profile::PixelValue sum = [](std::int64_t x, std::int64_t y) { return double(x + y); };
    const std::vector<double> d = profile::sampleLine({0, 0}, {10, 10}, 1, sum, 100, 100);
    ASSERT_EQ(d.size(), 10u);
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_NEAR(d[i], 2.0 * double(i), 1e-12); // one pixel in x and y: 1.414 apart
    EXPECT_TRUE(profile::sampleLine({4, 4}, {4.6, 4.9}, 3, sum, 100, 100).empty());
}

// Bilinear sampling written out independently: the four neighbours with their
// area weights, each only inside the frame.
double referenceSample(const std::vector<double>& plane, int W, int H, double x, double y)
{
    double total = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
            const double wx = dx ? x - std::floor(x) : 1 - (x - std::floor(x));
            const double wy = dy ? y - std::floor(y) : 1 - (y - std::floor(y));
            if (px >= 0 && px < W && py >= 0 && py < H)
                total += wx * wy * plane[std::size_t(py * W + px)];
        }
    return total;
}

TEST(IntensityProfile, WideSlantedLineMatchesAnIndependentSampling)
{
    const int W = 17, H = 13;
    std::mt19937 rng(3);
    std::vector<double> plane(W * H);
    for (double& v : plane)
        v = double(rng() % 4096);
    const profile::PixelValue v = [&](std::int64_t x, std::int64_t y) { return plane[std::size_t(y * W + x)]; };
    const Point a{1.3, 11.6}, b{15.2, 2.1}; // crosses the frame edge with its outer lines
    for (double width : {1.0, 2.0, 3.0, 4.0}) {
        const std::vector<double> got = profile::sampleLine(a, b, width, v, W, H);
        const int n = int(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)));
        ASSERT_EQ(int(got.size()), n);
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const double nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
        for (int i = 0; i < n; ++i) {
            double expected = 0, covered = 0;
            const int m = width <= 1 ? 0 : int(std::ceil(width / 2));
            for (int j = -m; j <= m; ++j) {
                // the part of the band [j - 0.5, j + 0.5] inside [-width/2, width/2]
                const double part = width <= 1 ? 1 : std::max(0.0, std::min(j + 0.5, width / 2) -
                                                                       std::max(j - 0.5, -width / 2));
                covered += part;
                expected += part * referenceSample(plane, W, H, a.x + j * nx + i * (b.x - a.x) / n,
                                                   a.y + j * ny + i * (b.y - a.y) / n);
            }
            EXPECT_NEAR(got[std::size_t(i)], expected / covered, 1e-9) << "width " << width << " sample " << i;
        }
    }
}

TEST(IntensityProfile, AxisInMicrometresOrUnbinnedPixels)
{
    const profile::AxisScale um = profile::axisScale({0, 0}, {3, 4}, {2, 2}, 0.5);
    EXPECT_EQ(um.unit, "\u00b5m");
    EXPECT_DOUBLE_EQ(um.length, 5);
    const profile::AxisScale pix = profile::axisScale({0, 0}, {3, 4}, {2, 1}, 0);
    EXPECT_EQ(pix.unit, "pix");
    EXPECT_DOUBLE_EQ(pix.length, std::hypot(6, 4));
}

// An image of a few channels, value = 100 c + x, display range per channel.
struct FakeImage : profile::ProfileImage {
    std::vector<int> channels{1, 3};
    std::vector<int> profileChannels() const override { return channels; }
    rectT<double> profileFrame() const override { return {0, 0, 64, 32}; }
    double profileValue(int c, std::int64_t x, std::int64_t) const override { return 100.0 * c + double(x); }
    std::pair<double, double> profileDisplayRange(int c) const override { return {0, 1000.0 * c}; }
    std::optional<kv::Color> profileColor(int c) const override
    {
        return c == 1 ? std::optional(kv::Color::rgb(1, 0, 0)) : std::nullopt;
    }
    vec2<double> profileBinning() const override { return {1, 1}; }
    double profileMicronsPerPixel() const override { return 0.25; }
};

TEST(IntensityProfile, OneCurvePerShownChannel)
{
    graph::Graph g(nullptr);
    profile::IntensityProfile p;
    EXPECT_FALSE(p.loadData(g, nullptr));
    p.placeLine({0, 0, 64, 32});
    EXPECT_EQ(p.binnedPos[0].x, 12.8);
    EXPECT_EQ(p.binnedPos[1].y, 16);
    FakeImage image;
    ASSERT_TRUE(p.loadData(g, &image));
    ASSERT_EQ(g.plots.count(), 2); // the graph's first, empty plot is replaced
    ASSERT_EQ(g.yaxes.count(), 2);
    EXPECT_EQ(g.yaxes.at(1)->location, 1.0);
    auto* first = dynamic_cast<graph::IntensityPlot*>(g.plots.at(0));
    auto* second = dynamic_cast<graph::IntensityPlot*>(g.plots.at(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->yAxis, g.yaxes.at(1));
    EXPECT_EQ(first->seriesValues.at(0)->data()[0], 100 + 12.8);
    EXPECT_EQ(second->seriesValues.at(0)->data()[0], 300 + 12.8);
    EXPECT_EQ(second->yAxis->dispWidth, 3000); // the channel's display range
    EXPECT_EQ(first->seriesColors.size(), 1u);
    EXPECT_TRUE(second->seriesColors.empty());
    EXPECT_EQ(g.xaxes.at(0)->unit.text, "\u00b5m");
    EXPECT_NEAR(g.xaxes.at(0)->indexToValue(double(first->seriesValues.at(0)->count() - 1)), 38.4 * 0.25, 1e-9);

    image.channels = {2};
    ASSERT_TRUE(p.loadData(g, &image));
    EXPECT_EQ(g.plots.count(), 1);
}

struct RecordingHost : profile::ProfileMarkerHost {
    std::vector<rectT<double>> image, graphRects;
    void invalidateImageRect(const rectT<double>& r) override { image.push_back(r); }
    void invalidateGraphRect(const rectT<double>& r) override { graphRects.push_back(r); }
    double zoomFactor() const override { return 2; }
};

TEST(IntensityProfile, LinkedMarkerFollowsThePointerEitherWay)
{
    for (bool reversed : {false, true}) {
        graph::Graph g(nullptr);
        g.xaxes.at(0)->pixelPosition = 40, g.xaxes.at(0)->pixelLength = 200;
        profile::IntensityProfile p;
        p.width = 3;
        const Point s{10, 20}, e{30, 20}; // binned; the view shows them twice as large
        p.binnedPos[0] = reversed ? e : s, p.binnedPos[1] = reversed ? s : e;
        p.scrPos[0] = {p.binnedPos[0].x * 2, 40}, p.scrPos[1] = {p.binnedPos[1].x * 2, 40};
        RecordingHost host;
        p.mouseMovedLocal(true, {15, 22}, g, &host); // a quarter from the left end
        ASSERT_TRUE(p.showMousePosFlag) << reversed;
        EXPECT_EQ(p.curPosInBar.x, 30);
        EXPECT_EQ(p.curPosInBar.y, 40);
        EXPECT_DOUBLE_EQ(p.xInGraph, reversed ? 40 + 0.75 * 200 : 40 + 0.25 * 200);
        EXPECT_EQ(p.invalRectInImage.s.x, 3 * 2 + 8);
        EXPECT_EQ(host.image.size(), 2u);

        p.mouseMovedLocal(true, {35, 20}, g, &host); // beyond the end: the marker goes
        EXPECT_FALSE(p.showMousePosFlag);
        EXPECT_EQ(host.image.size(), 3u);

        // From the graph: half way along the x axis's frame is half way along the line.
        g.yaxes.at(0)->pixelPosition = 10, g.yaxes.at(0)->pixelLength = 100;
        p.graphMouseMoved(140, 50, g, &host);
        ASSERT_TRUE(p.showMousePosFlag);
        EXPECT_EQ(p.curPosInBar.x, 40);
        p.graphMouseMoved(140, 200, g, &host); // above the y axis's frame
        EXPECT_FALSE(p.showMousePosFlag);
    }
}

} // namespace
