#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/surface/watershed3D.h"

namespace {

// A padded cube of nx x ny x nz with the voxels that inside() names set.
template <class F>
std::vector<std::uint8_t> maskOf(int nx, int ny, int nz, F inside)
{
    std::vector<std::uint8_t> m(std::size_t(nx) * ny * nz, 0);
    for (int z = 1; z < nz - 1; ++z)
        for (int y = 1; y < ny - 1; ++y)
            for (int x = 1; x < nx - 1; ++x)
                m[(std::size_t(z) * ny + y) * nx + x] = inside(x, y, z) ? 1 : 0;
    return m;
}

// Distance, h-maxima, seeds and flood of a mask: the labels and the seed count.
std::vector<std::int32_t> watershed(const std::vector<std::uint8_t>& mask, int nx, int ny, int nz, int h, int& seeds,
                                    std::uint16_t* largest = nullptr)
{
    std::vector<std::uint16_t> d(mask.size()), marker(mask.size());
    distanceTransform3D(mask.data(), nx, ny, nz, d.data());
    if (largest)
        *largest = *std::max_element(d.begin(), d.end());
    hMaximaTransform3D(d.data(), marker.data(), nx, ny, nz, std::uint16_t(h), nullptr);
    std::vector<std::int32_t> labels(mask.size(), 0);
    seeds = regionalMaxima3D(marker.data(), labels.data(), nx, ny, nz, nullptr);
    watershedFlood3D(mask.data(), d, nx, ny, nz, labels.data(), nullptr);
    return labels;
}

// The analysis of channel 1 of a stack with its parameters, unbinned.
StackSurfaceSource sourceOf(SeqImage& seq, const kv::Value& ch)
{
    StackSurfaceSource src;
    src.image = &seq;
    src.param = kv::Value::dictionary();
    src.param.set("bin", kv::Value(1));
    src.param.set("ch1", ch);
    return src;
}

std::map<std::int32_t, int> labelCounts(const std::vector<std::int32_t>& labels)
{
    std::map<std::int32_t, int> n;
    for (std::int32_t l : labels)
        if (l >= 1)
            ++n[l];
    return n;
}

} // namespace

TEST(DistanceWatershed, ASolidCubeIsOneLabelFromItsCentre)
{
    // 5 x 5 x 5 in a padded 9^3 cube: the centre is 9 from the background.
    const auto mask = maskOf(9, 9, 9, [](int x, int y, int z) { return x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6; });
    int seeds = 0;
    std::uint16_t largest = 0;
    const auto labels = watershed(mask, 9, 9, 9, 2, seeds, &largest);
    EXPECT_EQ(largest, 9);
    EXPECT_EQ(seeds, 1);
    EXPECT_EQ(labelCounts(labels), (std::map<std::int32_t, int>{{1, 125}}));
    // A lone voxel is 3 from the background: a seed with h 2, none with h 3.
    const auto one = maskOf(5, 5, 5, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2; });
    watershed(one, 5, 5, 5, 2, seeds);
    EXPECT_EQ(seeds, 1);
    const auto none = watershed(one, 5, 5, 5, 3, seeds);
    EXPECT_EQ(seeds, 0);
    EXPECT_TRUE(labelCounts(none).empty());
}

TEST(DistanceWatershed, TwoTouchingBallsAreTwoParticles)
{
    // Radius 6 at x = 10 and x = 20: they overlap in a neck around x = 15.
    auto ball = [](int x, int y, int z, int cx) { return (x - cx) * (x - cx) + (y - 10) * (y - 10) + (z - 10) * (z - 10) <= 36; };
    const auto mask = maskOf(31, 21, 21, [&](int x, int y, int z) { return ball(x, y, z, 10) || ball(x, y, z, 20); });
    int seeds = 0;
    const auto labels = watershed(mask, 31, 21, 21, 2, seeds);
    EXPECT_EQ(seeds, 2);
    const auto at = [&](int x) { return labels[(std::size_t(10) * 21 + 10) * 31 + x]; };
    EXPECT_NE(at(10), at(20));
    EXPECT_GE(at(10), 1);
    EXPECT_GE(at(20), 1);
    EXPECT_EQ(labelCounts(labels).size(), 2u);
}

// Object by object in parallel, the watershed gives the labels and seed
// numbers of the steps run over the whole cube: balls that overlap, touch
// only by an edge or a corner (one object), stand apart, and single voxels.
TEST(DistanceWatershed, ObjectByObjectEqualsTheWholeCube)
{
    struct Ball {
        int x, y, z, r;
    };
    struct Case {
        const char* name;
        std::vector<Ball> balls;
        int h;
    };
    const Case cases[] = {
        {"overlapping", {{12, 12, 12, 6}, {20, 13, 12, 5}, {40, 30, 20, 7}}, 2},
        {"corner contact", {{10, 10, 10, 3}, {17, 17, 17, 3}, {30, 10, 25, 1}}, 1},
        {"apart and single", {{8, 8, 8, 4}, {30, 30, 8, 0}, {44, 12, 28, 5}, {44, 24, 28, 5}}, 3},
    };
    for (const Case& c : cases) {
        const int nx = 52, ny = 40, nz = 34;
        auto inside = [&](int x, int y, int z) {
            for (const Ball& b : c.balls)
                if ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z) <= b.r * b.r)
                    return true;
            return false;
        };
        const auto mask = maskOf(nx, ny, nz, inside);
        int seeds = 0;
        const auto whole = watershed(mask, nx, ny, nz, c.h, seeds);
        std::vector<std::int32_t> parts(mask.size(), 0);
        EXPECT_EQ(hMaximaWatershed3D(mask.data(), nx, ny, nz, std::uint16_t(c.h), parts.data(), nullptr), seeds)
            << c.name;
        EXPECT_TRUE(parts == whole) << c.name;
    }
    // Random grains: many objects, ties everywhere.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> grains(std::size_t(40) * 40 * 40, 0);
    for (int z = 1; z < 39; ++z)
        for (int y = 1; y < 39; ++y)
            for (int x = 1; x < 39; ++x)
                grains[(std::size_t(z) * 40 + y) * 40 + x] = rng() % 3 == 0;
    int seeds = 0;
    const auto whole = watershed(grains, 40, 40, 40, 1, seeds);
    std::vector<std::int32_t> parts(grains.size(), 0);
    EXPECT_EQ(hMaximaWatershed3D(grains.data(), 40, 40, 40, 1, parts.data(), nullptr), seeds);
    EXPECT_TRUE(parts == whole);
}

// Seed labels beyond 16 bits, and a mask voxel with no distance, flood as
// the small labels of a distance map of the mask do.
TEST(DistanceWatershed, LargeLabelsAndLooseDistanceMapsFloodAlike)
{
    const int n = 36;
    const auto mask = maskOf(n, n, n, [](int x, int y, int z) {
        const int a = (x - 12) * (x - 12) + (y - 14) * (y - 14) + (z - 15) * (z - 15);
        const int b = (x - 22) * (x - 22) + (y - 18) * (y - 18) + (z - 17) * (z - 17);
        return a <= 64 || b <= 49;
    });
    std::vector<std::uint16_t> d(mask.size()), marker(mask.size());
    distanceTransform3D(mask.data(), n, n, n, d.data());
    hMaximaTransform3D(d.data(), marker.data(), n, n, n, 2, nullptr);
    std::vector<std::int32_t> seeds(mask.size(), 0);
    ASSERT_EQ(regionalMaxima3D(marker.data(), seeds.data(), n, n, n, nullptr), 2);
    std::vector<std::int32_t> small = seeds;
    watershedFlood3D(mask.data(), d, n, n, n, small.data(), nullptr);

    std::vector<std::int32_t> large = seeds;
    for (std::int32_t& l : large)
        if (l > 0)
            l += 70000;
    watershedFlood3D(mask.data(), d, n, n, n, large.data(), nullptr);
    for (std::size_t i = 0; i < small.size(); ++i)
        ASSERT_EQ(large[i], small[i] > 0 ? small[i] + 70000 : small[i]) << "voxel " << i;

    // A mask voxel of no distance on the ball's rim is still flooded, last.
    const std::size_t rim = (std::size_t(15) * n + 14) * n + 4;
    ASSERT_TRUE(mask[rim] && seeds[rim] == 0 && small[rim] == 1);
    std::vector<std::uint16_t> d0 = d;
    d0[rim] = 0;
    std::vector<std::int32_t> flooded = seeds;
    watershedFlood3D(mask.data(), d0, n, n, n, flooded.data(), nullptr);
    EXPECT_EQ(flooded[rim], 1);
}

TEST(DistanceWatershed, BasinsWithCloseMeansMergeStrictlyBelowTheThreshold)
{
    // Three slabs in a row along x, labels 1, 2, 3, in a padded 11 x 5 x 5 cube.
    const int nx = 11, ny = 5, nz = 5;
    auto cube = [&](const double means[3]) {
        std::vector<std::int32_t> labels(std::size_t(nx) * ny * nz, 0);
        for (int z = 1; z < nz - 1; ++z)
            for (int y = 1; y < ny - 1; ++y)
                for (int x = 1; x < nx - 1; ++x)
                    labels[(std::size_t(z) * ny + y) * nx + x] = 1 + (x - 1) / 3;
        auto intensities = [&, means](int, float* v) {
            for (int y = 1; y < ny - 1; ++y)
                for (int x = 1; x < nx - 1; ++x)
                    v[(y - 1) * (nx - 2) + (x - 1)] = float(means[std::min(2, (x - 1) / 3)]);
        };
        EXPECT_TRUE(mergeBasins3D(labels.data(), nx, ny, nz, 3, 200, intensities, nullptr));
        return labelCounts(labels).size();
    };
    const double merge[3] = {1000, 1150, 1150}, apart[3] = {1000, 1200, 1400}, chain[3] = {1000, 1150, 1300};
    EXPECT_EQ(cube(merge), 1u);
    EXPECT_EQ(cube(apart), 3u) << "a difference of exactly 200 keeps them apart";
    EXPECT_EQ(cube(chain), 1u) << "A-B and B-C join A-C";
}

TEST(DistanceWatershed, TheAnalysisSplitsTouchingBallsAndACancelKeepsNothing)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 6, 32, 20, 1, 1, 20), 0);
    seq.setLoaded(true);
    for (int z = 0; z < 20; ++z) {
        auto* p = static_cast<float*>(seq.frameData(0, 0, 0, z));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 32; ++x) {
                auto in = [&](int cx) { return (x - cx) * (x - cx) + (y - 10) * (y - 10) + (z - 10) * (z - 10) <= 36; };
                p[y * 32 + x] = in(10) || in(20) ? 100.0f : 0.0f;
            }
    }
    kv::Value ch = kv::Value::dictionary();
    ch.set("show", kv::Value(true));
    ch.set("thres", kv::Value(50));
    ch.set("adaptiveThres", kv::Value(false));
    ch.set("watershed", kv::Value(1));
    ch.set("watershed_h_maxima", kv::Value(2));
    ch.set("particleNlimitSw", kv::Value(true));
    ch.set("particleNlimit", kv::Value(100));
    ch.set("particlePixelNthres", kv::Value(20));
    const StackSurfaceSource src = sourceOf(seq, ch);
    std::atomic<bool> go{false};
    StackSurfaceT<float> a(src, seq.subRect(0), 0, 0, 20, false, true, &go, {});
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.resultDic->particles.size(), 2u);
    EXPECT_NEAR(double(a.resultDic->particles[0]->totalPix), double(a.resultDic->particles[1]->totalPix), 40);
    std::atomic<bool> stop{true};
    StackSurfaceT<float> b(src, seq.subRect(0), 0, 0, 20, false, true, &stop, {});
    EXPECT_EQ(b.status, 257);
    EXPECT_TRUE(b.resultDic->particles.empty());
}

namespace {

// A float stack: a box x 4..27, y 5..14, z 5..14 above the threshold, with the
// given extra brightness on top (none: a plateau).
struct BoxStack {
    SeqImage seq;
    explicit BoxStack(const std::function<float(int, int, int)>& extra)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 6, 32, 20, 1, 1, 20), 0);
        seq.setLoaded(true);
        for (int z = 0; z < 20; ++z) {
            auto* p = static_cast<float*>(seq.frameData(0, 0, 0, z));
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 32; ++x) {
                    const bool in = x >= 4 && x <= 27 && y >= 5 && y <= 14 && z >= 5 && z <= 14;
                    p[y * 32 + x] = in ? 100.0f + extra(x, y, z) : 0.0f;
                }
        }
    }
    std::size_t particles(int method)
    {
        kv::Value ch = kv::Value::dictionary();
        ch.set("show", kv::Value(true));
        ch.set("thres", kv::Value(50));
        ch.set("adaptiveThres", kv::Value(false));
        ch.set("watershed", kv::Value(method));
        ch.set("particleNlimitSw", kv::Value(false));
        ch.set("particlePixelNthres", kv::Value(20));
        const StackSurfaceSource src = sourceOf(seq, ch);
        StackSurfaceT<float> a(src, seq.subRect(0), 0, 0, 20, false, true, nullptr, {});
        return a.resultDic->particles.size();
    }
};

} // namespace

TEST(GradientWatershed, TwoBrightSpotsInOneRegionAreTwoParticlesAPlateauNone)
{
    auto spots = [](int x, int y, int z) {
        auto g = [&](int cx) {
            const double r2 = (x - cx) * (x - cx) + (y - 10) * (y - 10) + (z - 10) * (z - 10);
            return 30.0 * std::exp(-r2 / 30.0);
        };
        return float(g(10) + g(21));
    };
    BoxStack two(spots);
    EXPECT_EQ(two.particles(0), 1u) << "one connected region when labelled plainly";
    EXPECT_EQ(two.particles(2), 2u);
    BoxStack flat([](int, int, int) { return 0.0f; });
    EXPECT_EQ(flat.particles(2), 0u) << "a flat plateau has no strict maximum";
}

namespace {

// The shared settings of the process kept as they were.
struct KeptSdSettings {
    StackSurfaceAnalysisSettings& s = StackSurfaceAnalysisSettings::shared();
    int mode = s.sdMode;
    bool regression = s.lineRegression, report = s.report;
    float k = s.sdFactor;
    int window = s.timeWindow;
    ~KeptSdSettings()
    {
        s.sdMode = mode, s.lineRegression = regression, s.report = report, s.sdFactor = k, s.timeWindow = window;
    }
};

// The voxels of plane k (all pixels alike) after an analysis of a 4 x 4 time
// series whose frames hold the values given.
std::vector<int> sdVoxels(const std::vector<float>& frames, int zeroPixel = -1)
{
    SeqImage seq;
    EXPECT_EQ(seq.setupFormat({1, 1}, 6, 4, 4, 1, std::int64_t(frames.size()), 1), 0);
    seq.setLoaded(true);
    seq.fixedInterval = 100;  // frames 100 ms apart
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto* p = static_cast<float*>(seq.frameData(std::int64_t(f), 0, 0, 0));
        for (int i = 0; i < 16; ++i)
            p[i] = i == zeroPixel && f == 1 ? 0.0f : frames[f];
    }
    kv::Value ch = kv::Value::dictionary();
    ch.set("show", kv::Value(true));
    ch.set("thres", kv::Value(0));
    ch.set("watershed", kv::Value(0));
    ch.set("particlePixelNthres", kv::Value(1));
    const StackSurfaceSource src = sourceOf(seq, ch);
    StackSurfaceT<float> a(src, seq.subRect(0), 0, 0, 1, false, true, nullptr, {});
    std::vector<int> planes;
    for (std::int64_t z = 0; z < a.result.bindim.z; ++z) {
        int on = 0;
        for (int i = 0; i < 16; ++i)
            on += (a.voxels.data()[z * 16 + i] & 127) != 0;  // the content, not the surface claims
        planes.push_back(on);
    }
    return planes;
}

} // namespace

TEST(SdMasking, PerPixelAlongTimeWithinEachFrameAndAgainstATrend)
{
    KeptSdSettings kept;
    auto& s = StackSurfaceAnalysisSettings::shared();
    s.report = false;
    s.sdFactor = 1;
    s.sdMode = 1;
    s.lineRegression = false;
    // 10, 10, 10, 30: mean 15, sd 8.66, threshold 23.66: the last plane only.
    EXPECT_EQ(sdVoxels({10, 10, 10, 30}), (std::vector<int>{0, 0, 0, 16}));
    // A pixel that is 0 in a frame is never foreground.
    EXPECT_EQ(sdVoxels({10, 10, 10, 30}, 5), (std::vector<int>{0, 0, 0, 15}));
    // Within each frame: equal values stand out of nothing (sd 0, all >= mean); a frame of zeros is empty.
    s.sdMode = 2;
    EXPECT_EQ(sdVoxels({10, 0, 30}), (std::vector<int>{16, 0, 16}));
    // Against a trend: two planes leave the cube empty; a jump above a flat line is foreground.
    s.sdMode = 1;
    s.lineRegression = true;
    s.timeWindow = 1;  // acts as 3
    EXPECT_EQ(sdVoxels({10, 30}), (std::vector<int>{0, 0}));
    // Over the whole stack the second line leaves the jump out: only the jump stands above it.
    s.timeWindow = 6;
    const std::vector<int> trend = sdVoxels({10, 10, 10, 10, 10, 40});
    EXPECT_EQ(trend.back(), 16);
    EXPECT_EQ(trend[2], 0);
}
