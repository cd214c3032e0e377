// Particles of a ROI: the watershed run the ROI statistics hand their pixels
// to, the particles' centres and their order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/RoiStatistics.h"
#include "analysis/watershed.h"
#include "image/sequence/SeqImage.h"

namespace {

// A one-channel u16 frame of w x h with its pixels set by f(x, y).
template <class F>
void fill(SeqImage& seq, int w, int h, F f)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, w, h, 1, 1, 1), 0);
    auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] = std::uint16_t(f(x, y));
}

} // namespace

TEST(RoiParticles, TheStatisticsHandTheRoiPixelsToTheWatershed)
{
    // Two 3 x 3 blobs of 50 (peaks 60 and 90) on 0, a bright column of 200 at x = 12.
    SeqImage seq;
    fill(seq, 16, 8, [](int x, int y) {
        if (x == 12)
            return 200;
        if (x >= 2 && x <= 4 && y >= 2 && y <= 4)
            return x == 3 && y == 3 ? 60 : 50;
        if (x >= 7 && x <= 9 && y >= 2 && y <= 4)
            return x == 8 && y == 3 ? 90 : 50;
        return 0;
    });
    seq.displayRangeRecord(0, 1)->dispMin = 0;
    seq.displayRangeRecord(0, 1)->dispMax = 80;
    // The ROI covers both blobs and the bright column; its bounds start at (1, 1).
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 12, 5)));
    WatershedSegmentationResultRoi result;
    WatershedRoiSettings settings;
    settings.resultRoi = &result;
    settings.minPixN = 5;
    settings.inensityThres = 40;
    settings.mergeNeighbor = true;
    settings.mergeSaddleRatioThres = 0.95;
    settings.mergeRegionArea = 4;
    settings.cutAboveDisplayRange = true;
    SeqImageAnalyzeRoiParam rec;
    rec.watershed = &settings;
    ASSERT_EQ(calcRoiStatistics(seq, 1, 0, 0, rec), 0);
    EXPECT_EQ(rec.n, 60);
    EXPECT_DOUBLE_EQ(rec.max, 200);  // the statistics see the stored value
    EXPECT_EQ(result.boundary.w_, 12);
    EXPECT_EQ(result.boundary.h_, 5);
    // Listed by their first pixel in matrix coordinates: the column (from row 0), then the blobs.
    ASSERT_EQ(result.particles.count(), 3);
    const auto& c = *result.particles.at(0);
    const auto& a = *result.particles.at(1);
    const auto& b = *result.particles.at(2);
    EXPECT_EQ(a.pixels.count(), 9);
    EXPECT_EQ(a.xMin, 1);
    EXPECT_EQ(a.yMin, 1);
    EXPECT_DOUBLE_EQ(a.max, 60);
    EXPECT_EQ(b.pixels.count(), 9);
    EXPECT_EQ(b.xMin, 6);
    EXPECT_DOUBLE_EQ(b.max, 80);  // cut at the display range's top
    // The column: 200 cut to 80, five pixels.
    EXPECT_EQ(c.pixels.count(), 5);
    EXPECT_EQ(c.xMin, 11);
    EXPECT_EQ(c.xMax, 11);
    EXPECT_DOUBLE_EQ(c.mean, 80);
    EXPECT_TRUE(std::isnan(c.centerX));  // pixels on one line enclose no area

    // Without the cut the column keeps 200; a threshold above the blobs' rims drops them.
    settings.cutAboveDisplayRange = false;
    settings.inensityThres = 55;
    settings.minPixN = 1;
    ASSERT_EQ(calcRoiStatistics(seq, 1, 0, 0, rec), 0);
    ASSERT_EQ(result.particles.count(), 3);
    EXPECT_DOUBLE_EQ(result.particles.at(0)->mean, 200);
    EXPECT_EQ(result.particles.at(1)->pixels.count(), 1);
    EXPECT_DOUBLE_EQ(result.particles.at(2)->max, 90);

    // No settings: nothing is segmented and the holder keeps what it had.
    rec.watershed = nullptr;
    ASSERT_EQ(calcRoiStatistics(seq, 1, 0, 0, rec), 0);
    EXPECT_EQ(result.particles.count(), 3);
}

TEST(RoiParticles, PixelsOutsideAnOvalRoiEnterAsZero)
{
    SeqImage seq;
    fill(seq, 9, 9, [](int, int) { return 100; });
    seq.roiIsOval = 1;
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 9, 9)));
    WatershedSegmentationResultRoi result;
    WatershedRoiSettings settings;
    settings.resultRoi = &result;
    settings.inensityThres = 1;
    settings.minPixN = 1;
    SeqImageAnalyzeRoiParam rec;
    rec.watershed = &settings;
    ASSERT_EQ(calcRoiStatistics(seq, 1, 0, 0, rec), 0);
    ASSERT_EQ(result.particles.count(), 1);
    // the corners are 0 and stay out of the particle; the disc is all of it
    EXPECT_EQ(result.particles.at(0)->pixels.count(), rec.n);
    EXPECT_LT(rec.n, 81);
}

TEST(RoiParticles, CentresOfPixelPolygons)
{
    using Px = WatershedSegmentationResultRoi::Pixel;
    struct Case {
        std::vector<Px> pixels;
        double x, y;
    };
    const Case cases[] = {
        {{{0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1}}, 2, 1},           // a rectangle, either winding
        {{{0, 0, 1}, {0, 2, 1}, {4, 2, 1}, {4, 0, 1}}, 2, 1},
        {{{0, 0, 1}, {3, 0, 1}, {0, 3, 1}}, 1, 1},                      // a triangle
        {{{5, 5, 1}}, NAN, NAN},                                        // one pixel
        {{{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}, NAN, NAN},                  // a line
    };
    for (const Case& c : cases) {
        listT<Px> list(0, 1000);
        for (const Px& p : c.pixels)
            list.appendCopy(p);
        const vec2<double> centre = watershedParticleCentre(list);
        if (std::isnan(c.x)) {
            EXPECT_TRUE(std::isnan(centre.x) && std::isnan(centre.y));
        } else {
            EXPECT_NEAR(centre.x, c.x, 1e-12);
            EXPECT_NEAR(centre.y, c.y, 1e-12);
        }
    }
}

// Regions come largest first and their jobs finish in any order; the
// particles still stand in raster order of their first pixels.
TEST(RoiParticles, ParticlesAreListedByTheirFirstPixel)
{
    // 40 squares on a dark ground, growing in size along the rows, so that
    // raster order is the reverse of size order.
    const int W = 400, H = 40;
    std::vector<unsigned short> px(std::size_t(W * H), 0);
    for (int k = 0; k < 40; ++k) {
        const int side = 2 + k % 8, x0 = (k % 20) * 20, y0 = (k / 20) * 20;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                px[std::size_t((y0 + y + 1) * W + x0 + x + 1)] = std::uint16_t(100 + k);
    }
    WatershedSegmentationResultRoi result;
    WatershedParam param;
    param.resultRoi = &result;
    param.inensityThres = 50;
    param.minPixN = 1;
    for (int run = 0; run < 5; ++run) {
        runWatershedSegmentation(&param, matT<unsigned short>(px.data(), W, H));
        ASSERT_EQ(result.particles.count(), 40);
        for (std::int64_t i = 1; i < 40; ++i) {
            const auto& a = *result.particles.at(i - 1)->pixels.at(0);
            const auto& b = *result.particles.at(i)->pixels.at(0);
            ASSERT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << "run " << run << ", particle " << i;
        }
    }
}
