/*
 * Checks the watershed segmentation of images by the regions it returns and the boundary it draws.
 * One test compares region areas with stored reference results and runs the same image through
 * three pixel types. The others use small images whose answer can be worked out by hand, for
 * refused sizes, the rules for merging neighbours, and the variant that keeps pixels by threshold
 * and reports statistics for each particle.
 */
#include "analysis/watershed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

template <class T>
std::vector<std::int64_t> sortedAreas(const ParticleAnalysis& pa)
{
    // Sorting by area makes two results comparable without matching their regions by position.
    std::vector<std::int64_t> a;
    for (std::int64_t i = 0; i < pa.particles.count(); ++i)
        a.push_back(pa.particles.at(i)->count());
    std::sort(a.begin(), a.end());
    return a;
}

std::int64_t boundaryCount(const ParticleAnalysis& pa)
{
    // Adds up the bytes of the plane, which is the number of boundary pixels as long as a marked
    // pixel holds 1.
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < pa.volume.count(); ++i)
        n += pa.volume.data()[i];
    return n;
}

struct Reference {
    int w = 0, h = 0;
    std::vector<int> pixels;
    std::size_t regions = 0;
    std::int64_t lines = 0;
    std::vector<std::int64_t> areas;
};

Reference readReference()
{
    Reference r;
    // The text holds width and height, then the pixels, then the number of regions and of line
    // pixels, and last one area for each region. The vectors can be sized only after their counts
    // are read.
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/watershed_reference.txt");
    in >> r.w >> r.h;
    r.pixels.resize(std::size_t(r.w * r.h));
    for (int& v : r.pixels)
        in >> v;
    in >> r.regions >> r.lines;
    r.areas.resize(r.regions);
    for (std::int64_t& a : r.areas)
        in >> a;
    return r;
}

template <class T>
std::vector<std::int64_t> segmentReference(const Reference& r, ParticleAnalysis& pa)
{
    // The reference values are converted to T, so each instance floods the same image. The pixels
    // live only for this call, while the result stays in pa for the caller.
    std::vector<T> px(r.pixels.begin(), r.pixels.end());
    // Merging is off, so the regions compared are those of the flood itself.
    EXPECT_EQ(watershedParticleAnalysis(matT<T>(px.data(), r.w, r.h), &pa, false, 0, 0.95, 4), 0);
    return sortedAreas<T>(pa);
}

// scikit-image floods the same image from the same maxima; ties on the lines
// are broken otherwise, so regions agree in number and in area up to the line
// pixels between them.
TEST(Watershed, AgreesWithScikitImageAndAcrossPixelTypes)
{
    const Reference r = readReference();
    ASSERT_EQ(r.areas.size(), r.regions) << "tests/data/watershed_reference.txt missing or short";
    ParticleAnalysis pa;
    const std::vector<std::int64_t> areas = segmentReference<unsigned short>(r, pa);
    ASSERT_EQ(areas.size(), r.regions);
    std::int64_t ours = 0, theirs = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        // Line pixels may fall to either side, so the tolerance grows with their number: with 40
        // of them one area may differ by 10, and the sum checked below by 20.
        EXPECT_NEAR(double(areas[i]), double(r.areas[i]), double(r.lines) / 4) << "region " << i;
        ours += areas[i];
        theirs += r.areas[i];
    }
    EXPECT_NEAR(double(ours), double(theirs), double(r.lines) / 2);
    EXPECT_EQ(ours + boundaryCount(pa), std::int64_t(r.w) * r.h);  // every line pixel here is a boundary

    // The other instances flood the same values in the same order.
    for (auto other : {segmentReference<int>, segmentReference<float>}) {
        ParticleAnalysis again;
        EXPECT_EQ(other(r, again), areas);
        EXPECT_EQ(boundaryCount(again), boundaryCount(pa));
    }
}

TEST(Watershed, EdgeCasesTable)
{
    ParticleAnalysis pa;
    std::vector<unsigned char> px(8, 5);
    // no width or no height: 256, the record untouched
    pa.particles.addNew()->allocate(3, true);
    EXPECT_EQ(watershedParticleAnalysis(matT<unsigned char>(px.data(), 0, 4), &pa, true, 0, 0.95, 4), 256);
    EXPECT_EQ(watershedParticleAnalysis(matT<unsigned char>(px.data(), 4, 0), &pa, true, 0, 0.95, 4), 256);
    // The particle added before the two calls is still there, so a refused call returns before it
    // clears anything.
    EXPECT_EQ(pa.particles.count(), 1);
    // constant: one particle, no boundary
    for (bool merge : {false, true}) {
        ASSERT_EQ(watershedParticleAnalysis(matT<unsigned char>(px.data(), 4, 2), &pa, merge, 0, 0.95, 4), 0);
        // Each run replaces the previous particles. The record already holds one when a pass
        // begins, so a run that appended would give two.
        ASSERT_EQ(pa.particles.count(), 1);
        EXPECT_EQ(pa.particles.at(0)->count(), 8);
        EXPECT_EQ(boundaryCount(pa), 0);
    }
    // one pixel
    ASSERT_EQ(watershedParticleAnalysis(matT<unsigned char>(px.data(), 1, 1), &pa, false, 0, 0.95, 4), 0);
    ASSERT_EQ(pa.particles.count(), 1);
    EXPECT_EQ(pa.particles.at(0)->data()[0], (vec3<short>{0, 0, 0}));
    // wider or taller than 16-bit coordinates: refused at once
    std::vector<unsigned char> wide(32768, 1);
    // Particle coordinates are of type short, whose largest value is 32767.
    EXPECT_EQ(watershedParticleAnalysis(matT<unsigned char>(wide.data(), 32768, 1), &pa, false, 0, 0.95, 4), 256);
    EXPECT_EQ(watershedParticleAnalysis(matT<unsigned char>(wide.data(), 1, 32768), &pa, false, 0, 0.95, 4), 256);
}

// Two peaks of 100 and 80 on one row with the saddle between them.
TEST(Watershed, MergeRulesTable)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> row;
        bool merge;
        std::vector<std::int64_t> sizes;  // largest first
        std::int64_t boundary;
    };
    // The saddle is measured against the lower peak: 0.95 * 80 = 76, so 77 and 76 merge and 70
    // does not. In nine pixels the saddle leaves four on each side, which is enough to stand
    // alone. With the last pixel gone the right side has three and is merged for its size.
    const std::vector<Case> cases = {
        {"weak saddle keeps them apart", {100, 95, 92, 90, 70, 80, 79, 78, 78}, true, {4, 4}, 1},
        {"saddle above 95 % merges", {100, 95, 92, 90, 77, 80, 79, 78, 78}, true, {9}, 0},
        {"saddle at exactly 95 % merges", {100, 95, 92, 90, 76, 80, 79, 78, 78}, true, {9}, 0},
        {"a region under 4 pixels merges", {100, 95, 92, 90, 70, 80, 79, 78}, true, {8}, 0},
        {"no merging: the edge line is a boundary", {100, 95, 92, 90, 77, 80, 79, 78, 78}, false, {4, 4}, 1},
    };
    for (const Case& c : cases) {
        ParticleAnalysis pa;
        // The table is const, so the run gets a copy of the row.
        std::vector<unsigned char> px = c.row;
        ASSERT_EQ(watershedParticleAnalysis(matT<unsigned char>(px.data(), std::int64_t(px.size()), 1), &pa,
                                            c.merge, 0.0, 0.95, 4),
                  0)
            << c.name;
        ASSERT_EQ(pa.particles.count(), std::int64_t(c.sizes.size())) << c.name;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(pa.particles.at(std::int64_t(i))->count(), c.sizes[i]) << c.name;
        EXPECT_EQ(boundaryCount(pa), c.boundary) << c.name;
    }
    // A region whose peak is 0 or below never merges by the saddle ratio.
    ParticleAnalysis pa;
    // The size limit is 0 and the threshold lies below all values, so only the ratio could merge.
    // As a plain quotient the saddle -30 over the peak -20 is 1.5, above the ratio 0, yet two
    // particles must remain.
    std::vector<signed char> neg = {-10, -12, -13, -14, -30, -20, -21, -22, -23};
    ASSERT_EQ(watershedParticleAnalysis(matT<signed char>(neg.data(), 9, 1), &pa, true, -100.0, 0.0, 0), 0);
    EXPECT_EQ(pa.particles.count(), 2);
}

TEST(Watershed, RunForARoiKeepsPixelsAtTheThreshold)
{
    // Two blobs apart on a zero background.
    std::vector<unsigned short> px(12 * 6, 0);
    // Pixels are stored row by row, 12 to a row.
    auto put = [&](int x, int y, unsigned short v) { px[std::size_t(y * 12 + x)] = v; };
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x)
            put(x, y, 50);
    put(2, 2, 60);
    for (int x = 8; x < 11; ++x)
        put(x, 3, 30);
    WatershedSegmentationResultRoi result;
    WatershedParam param;
    // result is only pointed to, so it must outlive the runs. The same one is used for all three.
    param.resultRoi = &result;
    param.mergeNeighbor = false;
    param.inensityThres = 40;
    param.minPixN = 2;
    runWatershedSegmentation(&param, matT<unsigned short>(px.data(), 12, 6));
    ASSERT_EQ(result.particles.count(), 1);  // the second blob is under the threshold
    const auto& p = *result.particles.at(0);
    // The 3 by 3 blob without the zero background around it: eight pixels of 50 and one of 60,
    // hence a mean of 460 / 9.
    EXPECT_EQ(p.pixels.count(), 9);
    EXPECT_EQ(p.self, &p);
    EXPECT_EQ(p.xMin, 1);
    EXPECT_EQ(p.xMax, 3);
    EXPECT_EQ(p.yMin, 1);
    EXPECT_EQ(p.yMax, 3);
    EXPECT_DOUBLE_EQ(p.min, 50);
    EXPECT_DOUBLE_EQ(p.max, 60);
    EXPECT_DOUBLE_EQ(p.mean, (8 * 50 + 60) / 9.0);
    for (std::int64_t i = 1; i < p.pixels.count(); ++i) {
        const auto& a = *p.pixels.at(i - 1);
        const auto& b = *p.pixels.at(i);
        // Pixels come row by row and from left to right within a row, with no duplicates.
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x));
    }
    EXPECT_EQ(result.boundary.w_, 12);
    EXPECT_EQ(result.boundary.h_, 6);
    // A threshold above everything: no particles, the boundary still drawn.
    param.inensityThres = 1000;
    runWatershedSegmentation(&param, matT<unsigned short>(px.data(), 12, 6));
    // The particle of the earlier run is gone, although result was not reset here.
    EXPECT_EQ(result.particles.count(), 0);
    std::int64_t lines = 0;
    for (std::int64_t i = 0; i < 12 * 6; ++i)
        lines += result.boundary.data()[i];
    // The line between the two blobs comes from the flood, which the threshold does not take part
    // in.
    EXPECT_GT(lines, 0);
    // minPixN 0 still drops a particle with no pixel at the threshold.
    param.minPixN = 0;
    runWatershedSegmentation(&param, matT<unsigned short>(px.data(), 12, 6));
    EXPECT_EQ(result.particles.count(), 0);
}

} // namespace
