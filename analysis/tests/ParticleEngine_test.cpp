#include "analysis/ParticleEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/Pref.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"

namespace {

// A private preference store with the analysis settings of one test.
struct Settings {
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    explicit Settings(std::vector<std::pair<const char*, kv::Value>> values)
    {
        PrefStore::setCurrent(&store);
        kv::Value d = kv::Value::dictionary();
        for (auto& [k, v] : values)
            d.set(k, v);
        Pref(kv::Value("SeqImageParticleAnalysis")).setValue(d);
    }
    ~Settings() { PrefStore::setCurrent(shared); }
};

kv::Value num(double v) { return kv::Value(v); }

struct Result {
    std::int32_t count = -1;
    heapT<int> areas;
    heapT<float> sums;
    heapT<vec2<double>> centroids;
    matTb<unsigned char> mask;
};

std::int64_t analyze(SeqImage& seq, Result& r, int roi = -1, int jobs = 0, BioImage* stack = nullptr)
{
    seq.particleAnalysis.jobLimit = jobs;
    return seq.particleAnalysis.analyzeFrame(0, roi, 0, &r.count, &r.areas, &r.sums, &r.centroids, &r.mask, stack,
                                             nullptr);
}

// 200 squares of 1 to 4 pixels a side (values 150 + side) on a dark frame.
void paintParticles(SeqImageOffline& seq, int w, int h)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, w, h, 1, 1, 1), 0);
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    std::memset(px, 10, std::size_t(w * h));
    for (int k = 0; k < 200; ++k) {
        const int side = 1 + (k * 7) % 4, x0 = (k % 20) * 7 + 1, y0 = (k / 20) * 7 + 1;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                px[y * w + x] = std::uint8_t(150 + side);
    }
}

TEST(ParticleEngine, ParallelMeasuresEqualTheSerialRun)
{
    Settings settings({{"thresMethod", num(1)}, {"thresFixVal", num(100)}, {"minPixN", num(1)},
                       {"particleNlimit", num(200)}});
    SeqImageOffline seq(false);
    paintParticles(seq, 142, 72);
    Result serial, parallel;
    ASSERT_EQ(analyze(seq, serial, -1, 1), 0);
    ASSERT_EQ(analyze(seq, parallel, -1, 0), 0);
    ASSERT_EQ(serial.count, 200);
    ASSERT_EQ(parallel.count, 200);
    std::int64_t pixels = 0;
    for (int i = 0; i < 200; ++i) {
        // both runs order the same labelled list by size: the same particle at i
        EXPECT_EQ(serial.areas.data()[i], parallel.areas.data()[i]);
        EXPECT_EQ(serial.sums.data()[i], parallel.sums.data()[i]);
        EXPECT_EQ(serial.centroids.data()[i], parallel.centroids.data()[i]);
        const int side = int(std::lround(std::sqrt(serial.areas.data()[i])));
        EXPECT_EQ(serial.sums.data()[i], float(serial.areas.data()[i] * (150 + side))) << i;
        if (i > 0)
            EXPECT_LE(serial.areas.data()[i], serial.areas.data()[i - 1]);
        pixels += serial.areas.data()[i];
    }
    ASSERT_EQ(serial.mask.w_, 142);
    EXPECT_EQ(std::memcmp(serial.mask.data(), parallel.mask.data(), 142 * 72), 0);
    std::int64_t masked = 0;
    for (std::int64_t i = 0; i < 142 * 72; ++i)
        masked += serial.mask.data()[i];
    EXPECT_EQ(masked, pixels);
}

TEST(ParticleEngine, CountLimitsTable)
{
    struct Case {
        const char* name;
        double limit, minPixN;
        std::int32_t count;
    };
    const std::vector<Case> cases = {
        {"every particle", 200, 1, 200},
        {"no particle kept", 0, 1, 0},
        {"negative limit keeps none", -3, 1, 0},
        {"least size above the largest", 200, 17, 0},
        {"least size 0 counts all kept", 50, 0, 50},
        {"the 4-pixel squares and up", 200, 4, 150},
    };
    SeqImageOffline seq(false);
    paintParticles(seq, 142, 72);
    for (const Case& c : cases) {
        Settings settings({{"thresMethod", num(1)}, {"thresFixVal", num(100)}, {"minPixN", num(c.minPixN)},
                           {"particleNlimit", num(c.limit)}});
        Result r;
        ASSERT_EQ(analyze(seq, r), 0) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.areas.count(), c.count) << c.name;
        EXPECT_EQ(r.centroids.count(), c.count) << c.name;
    }
}

TEST(ParticleEngine, RoiRegionAndThresholdConversion)
{
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 512, 20, 1, 1, 1), 0);
    auto* px = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
    std::memset(px, 0, 512 * 20 * 2);
    px[5 * 512 + 10] = 100;  // region (0, 0) of the ROI at column 10, row 5
    px[5 * 512 + 11] = 99;
    seq.roiSet.rois.appendCopy(Roi(rectT<double>(10, 5, 4, 3)));
    Settings settings({{"thresMethod", num(1)}, {"thresFixVal", num(100.7)}, {"minPixN", num(1)}});
    Result r;
    ASSERT_EQ(analyze(seq, r, 0), 0);
    ASSERT_EQ(r.count, 1);  // 100.7 becomes 100; 100 is foreground, 99 is not
    EXPECT_EQ(r.centroids.data()[0], (vec2<double>{0, 0}));
    EXPECT_EQ(r.mask.w_, 4);
    EXPECT_EQ(r.mask.data()[0], 1);
    // the whole frame: centroids from the frame's corner
    ASSERT_EQ(analyze(seq, r, 1), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.centroids.data()[0], (vec2<double>{10, 5}));
    // a negative fixed value on unsigned data: everything is foreground
    Settings all({{"thresMethod", num(1)}, {"thresFixVal", num(-5)}, {"minPixN", num(1)}});
    ASSERT_EQ(analyze(seq, r, -1), 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.areas.data()[0], 512 * 20);
}

TEST(ParticleEngine, AbortAndRefusals)
{
    Settings settings({{"thresMethod", num(1)}, {"thresFixVal", num(100)}, {"minPixN", num(1)}});
    SeqImageOffline seq(false);
    paintParticles(seq, 142, 72);
    AbortFlag stop{1};
    Result r;
    EXPECT_EQ(seq.particleAnalysis.analyzeFrame(0, -1, 0, &r.count, &r.areas, nullptr, nullptr, nullptr, nullptr,
                                                &stop),
              0);
    EXPECT_EQ(r.count, -1);  // stopped before counting: nothing written
    EXPECT_EQ(seq.particleAnalysis.analyzeFrame(-1, -1, 0, &r.count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr),
              266);
    // a plane wider than 16-bit coordinates reach ends in 256 at once
    SeqImageOffline wide(false);
    ASSERT_EQ(wide.setupFormat({1, 1}, kPixelU8, 32768, 1, 1, 1, 1), 0);
    std::memset(wide.frameData(0, 0, 0, 0), 200, 32768);
    EXPECT_EQ(analyze(wide, r), 256);
}

template <class T>
std::vector<unsigned char> binarize(SeqImage& seq, std::vector<T> px, int w, int h, T threshold,
                                    std::vector<T>* values = nullptr)
{
    std::vector<unsigned char> map(std::size_t(w * h), 7);
    if (values)
        values->assign(px.size(), T(0));
    binarizeRegion<T>(seq.particleAnalysis, w, w, h, px.data(), 0, map.data(), threshold, 0,
                      values ? values->data() : nullptr, nullptr);
    return map;
}

TEST(ThresholdKernels, PlainClusterAndAdaptiveMethods)
{
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 1), 0);
    {
        Settings s({{"thresMethod", num(1)}});
        std::vector<unsigned char> values;
        EXPECT_EQ(binarize<unsigned char>(seq, {9, 10, 11}, 3, 1, 10, &values),
                  (std::vector<unsigned char>{0, 1, 1}));
        EXPECT_EQ(values, (std::vector<unsigned char>{0, 0, 1}));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(binarize<float>(seq, {nan, 5.f}, 2, 1, 1.f), (std::vector<unsigned char>{0, 1}));
    }
    {
        // small clusters: a lone bright pixel no, a 2 x 2 block yes, a 3 x 3 block no
        Settings s({{"thresMethod", num(5)}, {"clusterDiff", num(10)}, {"clusterAreaLimit", num(4)}});
        std::vector<unsigned char> px(12 * 5, 0);
        px[1 * 12 + 1] = 50;
        for (int y = 1; y < 3; ++y)
            for (int x = 3; x < 5; ++x)
                px[std::size_t(y * 12 + x)] = 50;
        for (int y = 1; y < 4; ++y)
            for (int x = 7; x < 10; ++x)
                px[std::size_t(y * 12 + x)] = 50;
        std::vector<unsigned char> values;
        const auto map = binarize<unsigned char>(seq, px, 12, 5, 0, &values);
        EXPECT_EQ(map[1 * 12 + 1], 0);
        EXPECT_EQ(map[1 * 12 + 3], 1);
        EXPECT_EQ(map[2 * 12 + 4], 1);
        EXPECT_EQ(values[1 * 12 + 3], 50);  // above the mean of its border, 0
        EXPECT_EQ(map[2 * 12 + 8], 0);
        Settings none({{"thresMethod", num(5)}, {"clusterDiff", num(10)}, {"clusterAreaLimit", num(0)}});
        for (unsigned char v : binarize<unsigned char>(seq, px, 12, 5, 0))
            EXPECT_EQ(v, 0);
        // at the limit's edge: limit + 1 pixels are a cluster, limit + 2 are not
        std::vector<unsigned char> lines(10 * 5, 0);
        for (int x = 1; x <= 5; ++x)
            lines[std::size_t(1 * 10 + x)] = 50;
        for (int x = 1; x <= 6; ++x)
            lines[std::size_t(3 * 10 + x)] = 50;
        Settings four({{"thresMethod", num(5)}, {"clusterDiff", num(10)}, {"clusterAreaLimit", num(4)}});
        const auto edge = binarize<unsigned char>(seq, lines, 10, 5, 0);
        for (int x = 1; x <= 5; ++x)
            EXPECT_EQ(edge[std::size_t(1 * 10 + x)], 1) << "five pixels, x " << x;
        for (int x = 1; x <= 6; ++x)
            EXPECT_EQ(edge[std::size_t(3 * 10 + x)], 0) << "six pixels, x " << x;
    }
    {
        // adaptive: a flat region is background at offset 0 and foreground at -1,
        // also when it has fewer rows than the box (the box shrinks to fit)
        for (int rows : {12, 3}) {
            std::vector<unsigned short> flat(std::size_t(12 * rows), 100);
            Settings s0({{"thresMethod", num(6)}, {"adaptiveThres_blocksize", num(5)}, {"adaptiveThres_thres", num(0)}});
            for (unsigned char v : binarize<unsigned short>(seq, flat, 12, rows, 0))
                EXPECT_EQ(v, 0) << rows;
            Settings s1({{"thresMethod", num(6)}, {"adaptiveThres_blocksize", num(101)}, {"adaptiveThres_thres", num(-1)}});
            for (unsigned char v : binarize<unsigned short>(seq, flat, 12, rows, 0))
                EXPECT_EQ(v, 1) << rows;
        }
    }
}

TEST(ThresholdKernels, OvalRegionsAndExcludedPixels)
{
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 5, 5, 1, 1, 1), 0);
    Settings s({{"thresMethod", num(1)}});
    std::vector<unsigned char> bright(25, 200);
    seq.roiIsOval = 1;
    auto map = binarize<unsigned char>(seq, bright, 5, 5, 10);
    EXPECT_EQ(std::vector<unsigned char>(map.begin(), map.begin() + 5), (std::vector<unsigned char>{0, 0, 1, 0, 0}));
    EXPECT_EQ(std::vector<unsigned char>(map.begin() + 10, map.begin() + 15),
              (std::vector<unsigned char>{1, 1, 1, 1, 1}));
    seq.roiIsOval = 0;
    seq.ignoreMaskedPixels = 1;
    seq.pixelMasks.addNew()->allocate(7, true);
    seq.pixelMasks.at(0)->data()[1] = 2;  // frame pixel 9
    map = binarize<unsigned char>(seq, bright, 5, 5, 10);
    EXPECT_EQ(map[9], 0);
    EXPECT_EQ(map[8], 1);
}

TEST(ParticleEngine, ParticleStackReceivesValuesAboveTheThreshold)
{
    Settings settings({{"thresMethod", num(1)}, {"thresFixVal", num(100)}, {"minPixN", num(2)}});
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 4, 1, 1, 1), 0);
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    std::memset(px, 0, 32);
    px[9] = 130;
    px[10] = 140;
    px[30] = 200;  // a particle of one pixel: under the least size, not written
    SeqImageOffline stack(false);
    ASSERT_EQ(stack.setupFormat({1, 1}, kPixelU8, 8, 4, 1, 1, 1), 0);
    std::memset(stack.frameData(0, 0, 0, 0), 0, 32);
    Result r;
    ASSERT_EQ(analyze(seq, r, -1, 0, &stack), 0);
    ASSERT_EQ(r.count, 1);
    const auto* out = static_cast<const std::uint8_t*>(stack.frameData(0, 0, 0, 0));
    EXPECT_EQ(out[9], 30);
    EXPECT_EQ(out[10], 40);
    EXPECT_EQ(out[30], 0);
    EXPECT_EQ(r.sums.data()[0], 270.0f);
    EXPECT_EQ(r.centroids.data()[0], (vec2<double>{1.5, 1}));
}

} // namespace
