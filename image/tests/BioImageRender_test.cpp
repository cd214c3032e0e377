#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilMenus.h"
#include "image/tests/KernelReference.h"
#include "platform/testing/kdtest.h"

namespace {

// A w x h image of a pixel type with its channels filled by f(channel, x, y).
template <class T, class F>
void makeImage(BioImage& im, int type, int w, int h, int channels, F f)
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(type), w, h, channels, 1, 1), 0);
    for (int c = 0; c < channels; ++c) {
        T* p = static_cast<T*>(im.frameData(0, c, 0, 0));
        ASSERT_NE(p, nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[y * w + x] = T(f(c, x, y));
    }
}

// An 8-bit mosaic of two w x h tiles side by side, overlapping by overlapX columns.
void makeTwoTileMosaic(BioImage& im, int w, int h, int overlapX)
{
    ASSERT_EQ(im.setupFormat({1, 1}, 1, w, h, 1, 1, 1), 0);
    im.subRects.clear();
    im.subRects.appendCopy(rectT<int>(0, 0, w, h));
    im.tilesX = 2;
    im.tilesY = 1;
    im.overlapX = overlapX;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
}

} // namespace

TEST(RenderFrame, PanelsAndBufferSizes)
{
    BioImage im(2);
    makeImage<std::uint16_t>(im, 2, 4, 3, 3, [](int c, int x, int) { return c * 100 + x; });
    for (int c = 0; c < 3; ++c)
        im.displayRanges[c].setDisplayRange(0, 255);
    const struct {
        int mode, panels, bytes, hists;
    } cases[] = {{0, 3, 1, 3}, {5, 3, 1, 3}, {1, 1, 1, 1}, {8, 1, 4, 3}, {4, 1, 1, 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(im.setDisplayMode(c.mode, false), 0) << c.mode;
        ASSERT_EQ(im.renderFrame(-1), 0) << c.mode;
        EXPECT_EQ(im.imageRect.s.x, 4);
        EXPECT_EQ(im.imageRect.s.y, 3 * c.panels) << c.mode;
        EXPECT_EQ(im.displayPixels.count(), 4 * c.bytes * (3 * c.panels + 1)) << c.mode;
        EXPECT_EQ(im.channelHists.list.count(), c.hists) << c.mode;
        EXPECT_EQ(im.needsRender.load(), 0);
    }
    // Raw: panel p starts at row p * H / 3 with channel p's values
    im.setDisplayMode(0, false);
    im.renderFrame(-1);
    const unsigned char* b = im.displayPixels.data();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[3 * 4 + 1], 101);
    EXPECT_EQ(b[6 * 4 + 3], 203);
    EXPECT_EQ(im.displayRanges[2].fullMin, 200);
    EXPECT_EQ(im.displayRanges[2].fullMax, 203);
    EXPECT_EQ(im.panelHistograms().at(1)->counts.data()[100], 3);
    EXPECT_EQ(im.panelHistograms().at(1)->maxCount, 3);
    // RGB: one panel of merged words, three histograms
    im.setDisplayMode(8, false);
    im.renderFrame(-1);
    std::uint32_t word;
    std::memcpy(&word, im.displayPixels.data() + 4 * 2, 4);
    EXPECT_EQ(word, 2u | 102u << 8 | 202u << 16);
    EXPECT_EQ(im.panelHistograms().at(2)->counts.data()[202], 3);
    // Mask: every rendered pixel 255
    im.setDisplayMode(4, false);
    im.renderFrame(-1);
    EXPECT_EQ(im.displayPixels.data()[5], 255);
    EXPECT_EQ(im.displayPixels.data()[4 * 3], 0);  // the spare row stays 0
}

// Three float channels show merged as the other pixel types do: each channel
// through its own display range by the float rule, and each record learns its
// channel's range (what Auto then takes).
TEST(RenderFrame, ThreeFloatChannelsMergeAsEveryOtherType)
{
    const int w = 13, h = 5;
    BioImage im(6);
    const auto value = [](int c, int x, int y) { return c == 0 ? 1.5f * x : c == 1 ? 2.0f * y - 3 : 0.25f * (x + y); };
    makeImage<float>(im, 6, w, h, 3, value);
    const float windows[3][2] = {{0, 18}, {-3, 5}, {0, 4}};
    for (int c = 0; c < 3; ++c)
        im.displayRanges[c].setDisplayRange(windows[c][0], windows[c][1]);
    ASSERT_EQ(im.setDisplayMode(8, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    ASSERT_EQ(im.displayPixels.count(), std::int64_t(w) * 4 * (h + 1));
    const auto index = [&](int c, float v) {
        const float t = (v - windows[c][0]) * 256.0f / (windows[c][1] - windows[c][0]);
        return t >= 255.0f ? 255u : t > 0.0f ? unsigned(int(t)) : 0u;
    };
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t word;
            std::memcpy(&word, im.displayPixels.data() + 4 * (y * w + x), 4);
            const std::uint32_t want =
                index(0, value(0, x, y)) | index(1, value(1, x, y)) << 8 | index(2, value(2, x, y)) << 16;
            if (word != want && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << word << " not " << want;
        }
    EXPECT_EQ(im.displayRanges[0].fullMin, 0);
    EXPECT_EQ(im.displayRanges[0].fullMax, 18);
    EXPECT_EQ(im.displayRanges[1].fullMin, -3);
    EXPECT_EQ(im.displayRanges[1].fullMax, 5);
    EXPECT_EQ(im.displayRanges[2].fullMax, 4);
}

namespace {

// Random frames of one pixel type in one to three channels, rendered as panels:
// every display byte and every histogram bin of every channel as the rules give
// them one sample at a time, counted during the rendering while the panel shows
// them (shown) or when they are read.
template <class T>
void checkRenderedPanels(int type, int channels, std::int64_t mask, bool shown)
{
    const int w = 301, h = 67;
    kdtest::KeptValue keepShown(BioImage::histogramsShown);
    BioImage::histogramsShown = [shown](const BioImage&) { return shown; };
    BioImage im(type);
    std::vector<std::vector<T>> samples;
    for (int c = 0; c < channels; ++c) {
        samples.push_back(kernelref::randomSamples<T>(std::size_t(w) * h, unsigned(type * 10 + c)));
        for (T& v : samples.back())
            v = T(std::int64_t(v) & mask);
    }
    makeImage<T>(im, type, w, h, channels, [&](int c, int x, int y) { return samples[std::size_t(c)][std::size_t(y * w + x)]; });
    const float windows[3][2] = {{3, 200}, {-20.5f, 3000.25f}, {100, 60000}};
    for (int c = 0; c < channels; ++c)
        im.displayRanges[c].setDisplayRange(windows[c][0], windows[c][1]);
    ASSERT_EQ(im.setDisplayMode(0, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    ASSERT_EQ(im.displayPixels.count(), std::int64_t(w) * (h * channels + 1));
    EXPECT_EQ(im.channelHists.stale, !shown);
    for (int c = 0; c < channels; ++c) {
        const DisplayRangeRecord& r = im.displayRanges[c];
        const kernelref::IndexRule rule(float(r.dispMin), float(r.dispMax));
        std::vector<unsigned char> row(static_cast<std::size_t>(w));
        int wrong = 0;
        for (int y = 0; y < h && wrong < 5; ++y) {
            const unsigned char* got = im.displayPixels.data() + std::int64_t(c * h + y) * w;
            kernelref::convertRow(rule, samples[std::size_t(c)].data() + std::size_t(y) * w, row.data(), w, r.inverted,
                                  got);
            for (int x = 0; x < w && wrong < 5; ++x)
                if (got[x] != row[std::size_t(x)]) {
                    ++wrong;
                    ADD_FAILURE() << "type " << type << " channel " << c << " at " << x << "," << y << ": "
                                  << unsigned(got[x]) << " not " << unsigned(row[std::size_t(x)]);
                }
        }
        std::vector<int> expected(256, 0);
        kernelref::countValues(expected, samples[std::size_t(c)].data(), samples[std::size_t(c)].size(), r.rangeMin,
                               r.rangeMax);
        const BioImage::SimpleHisto* hist = im.panelHistograms().at(c);
        ASSERT_NE(hist, nullptr);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hist->counts.data())) << "type " << type << " channel " << c;
        EXPECT_EQ(hist->maxCount, *std::max_element(expected.begin(), expected.end())) << "type " << type;
        EXPECT_EQ(r.fullMin, double(*std::min_element(samples[std::size_t(c)].begin(), samples[std::size_t(c)].end())));
        EXPECT_EQ(r.fullMax, double(*std::max_element(samples[std::size_t(c)].begin(), samples[std::size_t(c)].end())));
    }
}

} // namespace

TEST(RenderFrame, RandomFramesOfEveryIntegerTypeAndChannelCount)
{
    for (bool shown : {true, false})
        for (int channels : {1, 3}) {
            SCOPED_TRACE(shown ? "counted while rendering" : "counted when read");
            checkRenderedPanels<std::uint8_t>(1, channels, 0xFF, shown);
            checkRenderedPanels<std::uint16_t>(2, channels, 0xFFFF, shown);
            checkRenderedPanels<std::int16_t>(3, channels, -1, shown);
            checkRenderedPanels<std::uint16_t>(4, channels, 0x0FFF, shown);
            checkRenderedPanels<std::uint16_t>(5, channels, 0x3FFF, shown);
            checkRenderedPanels<std::int8_t>(7, channels, -1, shown);
            checkRenderedPanels<std::int32_t>(8, channels, -1, shown);
        }
}

TEST(RenderFrame, PanelHistogramsAreCountedOnlyForTheirReader)
{
    kdtest::KeptValue keepShown(BioImage::histogramsShown);
    bool shown = false;
    BioImage::histogramsShown = [&shown](const BioImage&) { return shown; };
    const int w = 40, h = 8;
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, w, h, 1, 2, 1), 0);
    auto pixels = [&](std::int64_t f) { return static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0)); };
    for (std::int64_t f = 0; f < 2; ++f)
        for (int i = 0; i < w * h; ++i)
            pixels(f)[i] = std::uint16_t(f == 0 ? i % 256 : 3 * i % 256);
    im.displayRanges[0].setDisplayRange(0, 256);
    const DisplayRangeRecord& r = im.displayRanges[0];
    auto expected = [&](std::int64_t f) {
        std::vector<int> bins(256, 0);
        kernelref::countValues(bins, pixels(f), std::size_t(w * h), r.rangeMin, r.rangeMax);
        return bins;
    };
    auto bins = [&](BioImage::SimpleHisto* hist) { return std::vector<int>(hist->counts.data(), hist->counts.data() + 256); };
    const int sentinel = 1000000;
    auto mark = [&] { im.channelHists.list.at(0)->counts.data()[7] = sentinel; };

    // The panel closed: a frame step counts nothing; a read counts the frame shown.
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(bins(im.panelHistograms().at(0)), expected(0));
    mark();
    im.setCurrentFrame(1, false);
    im.needsRender = 1;
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.channelHists.list.at(0)->counts.data()[7], sentinel);
    EXPECT_EQ(bins(im.panelHistograms().at(0)), expected(1));
    const std::vector<int> second = expected(1);
    EXPECT_EQ(im.panelHistograms().at(0)->maxCount, *std::max_element(second.begin(), second.end()));

    // The panel open: the frame step counts while rendering; a change of the
    // display range alone renders anew without counting.
    shown = true;
    im.setCurrentFrame(0, false);
    im.needsRender = 1;
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_FALSE(im.channelHists.stale);
    EXPECT_EQ(bins(im.channelHists.list.at(0)), expected(0));
    mark();
    im.displayRanges[0].dispMax = 128;
    im.needsRender.redraw();
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.displayPixels.data()[200], 255);  // 200 lies above 0..128
    EXPECT_EQ(im.panelHistograms().at(0)->counts.data()[7], sentinel);
    // A new histogram range counts again.
    im.displayRanges[0].rangeMax = 512;
    im.needsRender.redraw();
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(bins(im.channelHists.list.at(0)), expected(0));

    // A pixel edit after the rendering: the next read counts the new pixels,
    // whether the edit asked for a rendering or only said so.
    shown = false;
    pixels(0)[0] = 511;
    im.needsRender = 1;
    EXPECT_EQ(bins(im.panelHistograms().at(0)), expected(0));
    EXPECT_EQ(im.panelHistograms().at(0)->counts.data()[255], expected(0)[255]);
    pixels(0)[1] = 509;
    im.needsRender.pixelsChanged();
    EXPECT_EQ(bins(im.panelHistograms().at(0)), expected(0));
    // A rendering after that read keeps the counts it made.
    mark();
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.panelHistograms().at(0)->counts.data()[7], sentinel);
}

// Redraws that leave the pixels as they are keep the panel's counts: the
// zoom, the LUT, the mirroring, a display range typed in or set automatically.
TEST(RenderFrame, RedrawsWithoutPixelChangesKeepTheCounts)
{
    kdtest::KeptValue keepShown(BioImage::histogramsShown);
    BioImage::histogramsShown = [](const BioImage&) { return true; };
    const int w = 16, h = 4;
    BioImage im(2);
    makeImage<std::uint16_t>(im, 2, w, h, 1, [](int, int x, int y) { return 10 * x + y; });
    im.displayRanges[0].setDisplayRange(0, 256);
    const struct {
        const char* what;
        std::function<void()> act;
        bool recounted;
    } cases[] = {
        {"zoom", [&] { im.setZoomPercent(im.zoomPercent == 200 ? 100 : 200, false); }, false},
        {"LUT", [&] { popupLutAction(im, 8005); }, false},
        {"mirror",
         [&] {
             messageT m{};
             m.code = 31105;
             im.handleMessage(&m);
         },
         false},
        {"typed display range", [&] { applyDispMinMaxEntry(im, 5, 90, im.displayRanges[0].rangeMin, im.displayRanges[0].rangeMax); }, false},
        {"typed histogram range", [&] { applyDispMinMaxEntry(im, 5, 90, 0, 300); }, true},
        {"a pixel change", [&] { im.needsRender = 1; }, true},
    };
    ASSERT_EQ(im.renderFrame(-1), 0);
    for (const auto& c : cases) {
        im.channelHists.list.at(0)->counts.data()[7] = 1000000;
        c.act();
        ASSERT_NE(im.needsRender.load(), 0) << c.what;
        ASSERT_EQ(im.renderFrame(-1), 0) << c.what;
        EXPECT_EQ(im.channelHists.list.at(0)->counts.data()[7] == 1000000, !c.recounted) << c.what;
    }
}

TEST(RenderFrame, RefusalsAndUnloadedImages)
{
    BioImage two(1);
    makeImage<std::uint8_t>(two, 1, 2, 2, 2, [](int, int x, int) { return x; });
    ASSERT_EQ(two.setDisplayMode(5, false), 0);
    two.displayMode_ = 8;  // RGB on two channels
    EXPECT_EQ(two.renderFrame(-1), 256);
    EXPECT_EQ(two.needsRender.load(), 0);  // cleared after a failure too

    BioImage empty(1);
    empty.setChannelCount(2);
    empty.channelHists.list.resize(5);
    empty.channelHists.list.at(0)->counts.data()[3] = 9;
    empty.needsRender = 1;
    EXPECT_EQ(empty.renderFrame(-1), 0);
    EXPECT_EQ(empty.channelHists.list.count(), 2);
    EXPECT_EQ(empty.panelHistograms().at(0)->counts.data()[3], 0);
    EXPECT_EQ(empty.displayPixels.count(), 0);
    EXPECT_EQ(empty.needsRender.load(), 1);
    EXPECT_EQ(empty.imageRect.s.y, 200);  // the display size follows the panels
}

TEST(RenderFrame, EqualLimitsWidenAndTargetsKeepTheImageState)
{
    BioImage im(1);
    makeImage<std::uint8_t>(im, 1, 3, 1, 1, [](int, int x, int) { return 10 + x; });
    im.displayRanges[0].dispMin = 11;
    im.displayRanges[0].dispMax = 11;
    im.displayRanges[0].rangeMin = 20;
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.displayRanges[0].dispMax, 12);
    EXPECT_EQ(im.displayRanges[0].rangeMin, 11);
    EXPECT_EQ(im.displayPixels.data()[0], 0);
    EXPECT_EQ(im.displayPixels.data()[2], 255);

    heapT<unsigned char> target;
    im.needsRender = 1;
    im.panelHistograms().at(0)->counts.data()[0] = 42;
    ASSERT_EQ(im.renderFrame(-1, &target), 0);
    EXPECT_EQ(target.count(), 3 * 2);
    EXPECT_EQ(target.data()[2], 255);
    EXPECT_EQ(im.needsRender.load(), 1);
    EXPECT_EQ(im.channelHists.list.at(0)->counts.data()[0], 42);
}

TEST(RenderFrame, TilesRenderAtTheirPitchAfterBlending)
{
    BioImage im(1);
    // two tiles of 4 x 2 overlapping by 2 columns: a 6 x 2 mosaic
    makeTwoTileMosaic(im, 4, 2, 2);
    auto* t0 = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    auto* t1 = static_cast<std::uint8_t*>(im.frameData(0, 0, 1, 0));
    ASSERT_TRUE(t0 && t1);
    std::memset(t0, 0, 8);
    std::memset(t1, 200, 8);
    im.displayRanges[0].setDisplayRange(0, 255);
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.imageRect.s.x, im.frameRect().s.x);
    const unsigned char* b = im.displayPixels.data();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 200);  // tile 1 drawn over tile 0's overlap at x = 2
    EXPECT_EQ(t0[3], 0);  // the stored pixels are untouched
}

// A mosaic with a filled and an empty tile: the automatic range covers both
// tiles whichever of them is converted last, so the filled tile keeps its grey
// levels (50 -> index 63 of 0..200) and the empty one stays black.
TEST(RangeStatistics, AutomaticRangeOfAMosaicCoversEveryTile)
{
    struct Case {
        int filledTile;
    } cases[] = {{0}, {1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filledTile);
        BioImage im(1);
        makeTwoTileMosaic(im, 2, 1, 0);
        auto* filled = static_cast<std::uint8_t*>(im.frameData(0, 0, c.filledTile, 0));
        auto* empty = static_cast<std::uint8_t*>(im.frameData(0, 0, 1 - c.filledTile, 0));
        ASSERT_TRUE(filled && empty);
        filled[0] = 50;
        filled[1] = 200;
        empty[0] = empty[1] = 0;
        ASSERT_EQ(im.renderFrame(-1), 0);
        EXPECT_EQ(im.displayRanges[0].fullMin, 0);
        EXPECT_EQ(im.displayRanges[0].fullMax, 200);
        im.autoDisplayRange(false);
        EXPECT_EQ(im.displayRanges[0].dispMin, 0);
        EXPECT_EQ(im.displayRanges[0].dispMax, 200);
        ASSERT_EQ(im.renderFrame(-1), 0);
        const unsigned char* b = im.displayPixels.data();
        const int f = 2 * c.filledTile, e = 2 - f;
        EXPECT_EQ(b[f], 63);
        EXPECT_EQ(b[f + 1], 255);
        EXPECT_EQ(b[e], 0);
        EXPECT_EQ(b[e + 1], 0);
    }
}

TEST(RangeStatistics, MinMaxAndAutomaticRange)
{
    BioImage flat(1);
    makeImage<std::uint8_t>(flat, 1, 4, 4, 1, [](int, int, int) { return 7; });
    auto mm = flat.minMaxOfFrame(-1, 0, 0, false, nullptr);
    EXPECT_EQ(mm.first, 7);
    EXPECT_EQ(mm.second, 7);
    ASSERT_EQ(flat.renderFrame(-1), 0);
    flat.autoDisplayRange(true);
    EXPECT_EQ(flat.displayRanges[0].dispMin, 0);
    EXPECT_EQ(flat.displayRanges[0].dispMax, 7);
    EXPECT_EQ(flat.needsRender.load(), 1);

    // ten hot pixels in a 10-wide sub-image do not raise the maximum: the 11th largest
    BioImage hot(2);
    makeImage<std::uint16_t>(hot, 2, 10, 5, 1, [](int, int x, int y) { return y == 0 ? 60000 : 100 + x + 10 * y; });
    mm = hot.minMaxOfFrame(0, 0, 0, true, nullptr);
    EXPECT_EQ(mm.first, 110);
    EXPECT_EQ(mm.second, 149);
    mm = hot.minMaxOfFrame(0, 0, 0, false, nullptr);
    EXPECT_EQ(mm.second, 60000);
    EXPECT_EQ(hot.minMaxOfFrame(1, 0, 0, false, nullptr), (std::pair<double, double>(0, 0)));  // no such frame
    EXPECT_EQ(hot.minMaxOfFrame(0, 1, 0, false, nullptr), (std::pair<double, double>(0, 0)));  // no such channel

    // 300 wide: the 101st largest
    BioImage wide(2);
    makeImage<std::uint16_t>(wide, 2, 300, 1, 1, [](int, int x, int) { return x; });
    EXPECT_EQ(wide.minMaxOfFrame(0, 0, 0, true, nullptr).second, 199);

    BioImage full(2);
    makeImage<std::uint16_t>(full, 2, 2, 2, 1, [](int, int x, int) { return x; });
    full.displayRanges[0].resetToPixelType(2);
    full.autoDisplayRange(false);
    EXPECT_EQ(full.displayRanges[0].dispMin, 0);
    EXPECT_EQ(full.displayRanges[0].dispMax, 65535);
}

// Each pixel type is compared in its own type: unsigned values above the signed
// range stay large, signed values below zero stay small.
TEST(RangeStatistics, MinMaxOfEveryPixelType)
{
    struct Case {
        int type;
        double values[4];
        double min, max;
    };
    const Case cases[] = {
        {1, {200, 3, 255, 128}, 3, 255},
        {2, {40000, 7, 65535, 32768}, 7, 65535},
        {3, {-30000, 5, 32767, -1}, -30000, 32767},
        {4, {4095, 12, 2048, 100}, 12, 4095},
        {5, {16383, 9, 8192, 40000}, 9, 40000},
        {6, {-1.5, 2.25, 3.5e6, -0.125}, -1.5, 3.5e6},
        {7, {-100, 5, 127, -128}, -128, 127},
        {8, {-2000000000, 7, 2000000000, -1}, -2000000000, 2000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BioImage im(2);
        auto value = [&](int, int x, int y) { return c.values[y * 2 + x]; };
        switch (c.type) {
        case 1: makeImage<std::uint8_t>(im, 1, 2, 2, 1, value); break;
        case 2:
        case 4:
        case 5: makeImage<std::uint16_t>(im, c.type, 2, 2, 1, value); break;
        case 3: makeImage<std::int16_t>(im, 3, 2, 2, 1, value); break;
        case 6: makeImage<float>(im, 6, 2, 2, 1, value); break;
        case 7: makeImage<std::int8_t>(im, 7, 2, 2, 1, value); break;
        case 8: makeImage<std::int32_t>(im, 8, 2, 2, 1, value); break;
        }
        auto mm = im.minMaxOfFrame(0, 0, 0, false, nullptr);
        EXPECT_DOUBLE_EQ(mm.first, c.min);
        EXPECT_DOUBLE_EQ(mm.second, c.max);
        // Given pixels are measured in place of the image's own.
        std::vector<unsigned char> given(std::size_t(4 * im.bytesPerPixel()));
        std::memcpy(given.data(), im.frameData(0, 0, 0, 0), given.size());
        mm = im.minMaxOfFrame(0, 0, 0, false, given.data());
        EXPECT_DOUBLE_EQ(mm.first, c.min);
        EXPECT_DOUBLE_EQ(mm.second, c.max);
    }
}

namespace {

// An image whose computed (ratio) images are a constant per panel, as the ROI
// measurement module would give them.
class ComputedImage : public BioImage {
public:
    ComputedImage() : BioImage(1) {}
    int getRegionPixels(int, std::int64_t, std::int64_t sub, int panel, heapT<float>& out, const vec2<int>*,
                     float* exclusion) override
    {
        if (exclusion)
            *exclusion = std::nanf("");
        const rectT<int> r = subRect(sub);
        const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
        if (out.allocate(n, false) != 0)
            return 256;
        for (std::int64_t i = 0; i < n; ++i)
            out.data()[i] = 0.25f * float(panel + 1);
        return 0;
    }
};

} // namespace

// Every display mode of a five-channel 4 x 3 image renders its panels stacked in
// a buffer of 4 x bytes-per-pixel x (3 x panels + 1) bytes.
TEST(RenderFrame, EveryDisplayModeRendersItsPanels)
{
    ComputedImage im;
    makeImage<std::uint8_t>(im, 1, 4, 3, 5, [](int c, int x, int) { return 10 * c + x; });
    im.ratioParams.calcF3F4 = 1;  // the F3/F4 modes have a panel
    for (int r = 0; r < 10; ++r)
        im.displayRanges[r].setDisplayRange(0, r < 5 ? 255 : 1);
    const struct {
        int mode, panels, bytes, hists;
    } cases[] = {
        {0, 5, 1, 5},  {1, 1, 1, 1},  {2, 1, 1, 1},  {3, 2, 1, 2},  {4, 1, 1, 1},  {5, 5, 1, 5},  {6, 1, 1, 1},
        {7, 1, 1, 1},  {8, 1, 4, 3},  {9, 1, 1, 1},  {10, 1, 1, 1}, {11, 1, 1, 1}, {12, 1, 1, 1}, {13, 1, 4, 1},
        {14, 1, 4, 1}, {15, 1, 4, 1}, {16, 1, 4, 1}, {17, 1, 4, 1}, {18, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(im.setDisplayMode(c.mode, false), 0);
        im.needsRender = 1;
        ASSERT_EQ(im.renderFrame(-1), 0);
        EXPECT_EQ(im.needsRender.load(), 0);
        EXPECT_EQ(im.imageRect.s.x, 4);
        EXPECT_EQ(im.imageRect.s.y, 3 * c.panels);
        EXPECT_EQ(im.displayPixels.count(), 4 * c.bytes * (3 * c.panels + 1));
        EXPECT_EQ(im.channelHists.list.count(), c.hists);
    }
    // A stored single-channel mode shows its own channel: F5 is channel 4.
    ASSERT_EQ(im.setDisplayMode(18, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.displayPixels.data()[1], 41);
    // A ratio image is mapped through its ratio record: 0.25 of 0..1.
    ASSERT_EQ(im.setDisplayMode(6, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_NEAR(im.displayPixels.data()[0], 64, 1);
    // Ratio shows its second panel below the first, from panel 1's image.
    ASSERT_EQ(im.setDisplayMode(3, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_NEAR(im.displayPixels.data()[3 * 4], 128, 1);
    // Showing a float ratio image leaves the frames' own pixel type alone, so
    // the stored channels render as before.
    EXPECT_EQ(im.displayPixelType(), 6u);
    EXPECT_EQ(im.pixelType_(), 1);
    ASSERT_EQ(im.setDisplayMode(0, false), 0);
    ASSERT_EQ(im.renderFrame(-1), 0);
    EXPECT_EQ(im.displayPixels.data()[3 * 4 + 2], 12);
    EXPECT_EQ(im.displayPixelType(), 1u);
}
