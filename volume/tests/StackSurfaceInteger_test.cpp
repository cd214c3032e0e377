// The integer pixel types of the stack-surface analysis: the threshold in the
// type, exact bin sums and bin means, the adaptive block means, the
// standard-deviation masks, and the whole run, for every integer instance.
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/tests/stackSurfaceSource.h"

namespace {

template <class T>
constexpr int pixelCode()
{
    if constexpr (std::is_same_v<T, unsigned char>)
        return 1;
    else if constexpr (std::is_same_v<T, signed char>)
        return 7;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return 2;
    else if constexpr (std::is_same_v<T, short>)
        return 3;
    else
        return 8;
}

// A stack of T (one channel, 1 µm pixels and slices) whose planes the test fills.
template <class T>
struct Stack {
    SeqImage seq;
    int w, h;
    Stack(int width, int height, int frames, int planes) : w(width), h(height)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, pixelCode<T>(), w, h, 1, frames, planes), 0);
        seq.setLoaded(true);
        seq.scaleBar.pixelSizeUm = 1;
        seq.zStepUm = 1;
        seq.fixedInterval = 100;  // ms a frame
    }
    T* plane(int frame, int z) { return static_cast<T*>(seq.frameData(frame, 0, 0, z)); }
    void fill(T v)
    {
        for (int f = 0; f < seq.frameCount(); ++f)
            for (int z = 0; z < seq.planeCount; ++z)
                std::fill(plane(f, z), plane(f, z) + w * h, v);
    }
};

kv::Value channelParam(double thres)
{
    kv::Value c = kv::Value::dictionary();
    c.set("show", kv::Value(true));
    c.set("thres", kv::Value(thres));
    c.set("adaptiveThres", kv::Value(false));
    c.set("watershed", kv::Value(0));
    c.set("particleNlimitSw", kv::Value(false));
    c.set("particlePixelNthres", kv::Value(1));
    return c;
}

// The shared settings of the process kept as they were.
struct KeptSettings {
    StackSurfaceAnalysisSettings& s = StackSurfaceAnalysisSettings::shared();
    bool report = s.report, regression = s.lineRegression, keep = s.keepValueCube, show = s.showSdStack;
    int mode = s.sdMode, window = s.timeWindow;
    float k = s.sdFactor;
    ~KeptSettings()
    {
        s.report = report, s.lineRegression = regression, s.keepValueCube = keep, s.showSdStack = show;
        s.sdMode = mode, s.timeWindow = window, s.sdFactor = k;
    }
};

// The voxels of every listed particle, as (x, y, z).
template <class T>
std::set<std::tuple<int, int, int>> particleVoxels(const StackSurfaceT<T>& a)
{
    std::set<std::tuple<int, int, int>> out;
    for (std::int64_t i = 0; i < a.labels.particles.count(); ++i) {
        const heapT<vec3<short>>& v = *a.labels.particles.at(i);
        for (std::int64_t j = 0; j < v.count(); ++j)
            out.insert({v.data()[j].x, v.data()[j].y, v.data()[j].z});
    }
    return out;
}

template <class T>
class IntegerStackSurface : public ::testing::Test {};
using IntegerPixels = ::testing::Types<unsigned char, signed char, unsigned short, short, int>;
TYPED_TEST_SUITE(IntegerStackSurface, IntegerPixels);

template <class T>
constexpr int column()
{
    return std::is_same_v<T, unsigned char> ? 0 : std::is_same_v<T, signed char> ? 1 : std::is_same_v<T, unsigned short> ? 2 : std::is_same_v<T, short> ? 3 : 4;
}

} // namespace

// "thres" is cut toward zero and held inside the type; a value equal to it is foreground.
TYPED_TEST(IntegerStackSurface, FixedThresholdInTheType)
{
    using T = TypeParam;
    const struct {
        double thres;
        long long expected[5];  // unsigned char, signed char, unsigned short, short, int
    } cases[] = {
        {100.7, {100, 100, 100, 100, 100}},
        {2.9, {2, 2, 2, 2, 2}},
        {-3.5, {0, -3, 0, -3, -3}},
        {200, {200, 127, 200, 200, 200}},
        {300, {255, 127, 300, 300, 300}},
        {70000, {255, 127, 65535, 32767, 70000}},
        {-1e12, {0, -128, 0, -32768, -2147483648LL}},
        {1e12, {255, 127, 65535, 32767, 2147483647}},
    };
    Stack<T> s(4, 1, 1, 2);
    for (const auto& c : cases) {
        StackSurfaceT<T> a(sourceOf(s.seq, channelParam(c.thres)), rectT<int>(0, 0, 4, 1), 0, 0, 2, false, true,
                           nullptr, {});
        const T tT = a.fixedThreshold();
        EXPECT_EQ((long long)tT, c.expected[column<T>()]) << c.thres;
        // One below, at, one above, the top of the type.
        const T row[4] = {tT > std::numeric_limits<T>::lowest() ? T(tT - 1) : tT, tT,
                          tT < std::numeric_limits<T>::max() ? T(tT + 1) : tT, std::numeric_limits<T>::max()};
        unsigned char out[4] = {9, 9, 9, 9};
        a.thresholdRow(row, out, 4, 4, tT, 0, 0);
        EXPECT_EQ(out[0], row[0] == tT ? 1 : 0) << c.thres;
        EXPECT_EQ(out[1], 1);
        EXPECT_EQ(out[2], 1);
        EXPECT_EQ(out[3], 1);
    }
}

// Bins of 2 x 2: sums exact in 64 bits against tT x 4; the value cube keeps
// the single-precision bin mean (saturating), the row reader the exact one.
TYPED_TEST(IntegerStackSurface, BinSumsAndBinMeans)
{
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
    struct Case {
        T block[4];
        double thres;
        unsigned char voxel;
        T kept, read;  // value cube, row reader
    };
    std::vector<Case> cases = {
        {{1, 2, 2, 2}, 2, 0, 1, 1},  // 7 < 8
        {{1, 2, 2, 2}, 1, 1, 1, 1},
        {{hi, hi, hi, hi}, double(hi), 1, hi, hi},
        {{lo, lo, lo, lo}, double(lo), 1, lo, lo},
    };
    if constexpr (std::is_signed_v<T>)
        cases.push_back({{T(-1), T(-2), T(-2), T(-2)}, -2, 1, T(-1), T(-1)});  // means cut toward zero
    if constexpr (std::is_same_v<T, unsigned short>)
        cases.push_back({{60000, 60000, 60000, 60000}, 60000, 1, 60000, 60000});
    if constexpr (std::is_same_v<T, short>)
        cases.push_back({{30000, 30000, 30000, 30000}, 30000, 1, 30000, 30000});
    if constexpr (std::is_same_v<T, int>) {
        cases.push_back({{16777217, 16777217, 16777217, 16777217}, 16777217, 1, 16777216, 16777217});
        cases.push_back({{16777216, 16777216, 16777216, 16777216}, 16777217, 0, 16777216, 16777216});
    }
    for (const Case& c : cases) {
        Stack<T> s(4, 2, 1, 2);
        for (int z = 0; z < 2; ++z) {
            T* p = s.plane(0, z);
            // The block in columns 0-1; columns 2-3 hold the lowest value.
            p[0] = c.block[0], p[1] = c.block[1], p[4] = c.block[2], p[5] = c.block[3];
            p[2] = p[3] = p[6] = p[7] = lo;
        }
        StackSurfaceT<T> a(sourceOf(s.seq, channelParam(c.thres), 2), rectT<int>(0, 0, 4, 2), 0, 0, 2, false, true,
                           nullptr, {});
        ASSERT_EQ(a.result.bindim.x, 2);
        T read[2] = {};
        a.sliceRow(0, 1, 0, read, 2);
        EXPECT_EQ(read[0], c.read) << c.thres;
        EXPECT_EQ(read[1], lo);
        unsigned char out[2] = {7, 7};
        T kept[2] = {};
        a.thresholdCopyRow(s.plane(0, 0), out, kept, 4, 2, true, a.fixedThreshold(), 0, 0);
        EXPECT_EQ(out[0], c.voxel) << c.thres;
        EXPECT_EQ(kept[0], c.kept) << c.thres;
        // Without thresholding only the values are written.
        out[0] = 7;
        a.thresholdCopyRow(s.plane(0, 0), out, kept, 4, 2, false, a.fixedThreshold(), 0, 0);
        EXPECT_EQ(out[0], 7);
    }
}

// A z-stack of two boxes: plain labelling lists each with its voxel count, a
// limit of one keeps the larger; binned 2 x 2 the counts shrink by four.
TYPED_TEST(IntegerStackSurface, ZStackRunListsParticlesWithTheirVoxelCounts)
{
    using T = TypeParam;
    KeptSettings kept;
    Stack<T> s(16, 12, 1, 6);
    const T bg = std::is_signed_v<T> ? T(-20) : T(3), fg = T(90);
    s.fill(bg);
    for (int z = 1; z < 5; ++z)
        for (int y = 2; y < 10; ++y)
            for (int x = 0; x < 16; ++x)
                if ((x >= 2 && x < 6) || (x >= 8 && x < 14))
                    s.plane(0, z)[y * 16 + x] = fg;
    for (const int bin : {1, 2}) {
        kv::Value ch = channelParam(50);
        StackSurfaceT<T> a(sourceOf(s.seq, ch, bin), rectT<int>(0, 0, 16, 12), 0, 0, 6, false, true, nullptr, {});
        ASSERT_EQ(a.resultDic->particles.size(), 2u) << bin;
        EXPECT_EQ(a.resultDic->particles[0]->totalPix, 6 * 8 * 4 / (bin * bin));
        EXPECT_EQ(a.resultDic->particles[1]->totalPix, 4 * 8 * 4 / (bin * bin));
        EXPECT_TRUE(a.resultDic->vertexBuffer) << "surfaces are built";
        ch.set("particleNlimitSw", kv::Value(true));
        ch.set("particleNlimit", kv::Value(1));
        StackSurfaceT<T> one(sourceOf(s.seq, ch, bin), rectT<int>(0, 0, 16, 12), 0, 0, 6, false, true, nullptr, {});
        ASSERT_EQ(one.resultDic->particles.size(), 1u);
        EXPECT_EQ(one.resultDic->particles[0]->totalPix, 6 * 8 * 4 / (bin * bin));
    }
    // Read through a copy of the stack, the same particles.
    StackSurfaceAnalysisSettings::shared().keepValueCube = true;
    StackSurfaceT<T> c(sourceOf(s.seq, channelParam(50)), rectT<int>(0, 0, 16, 12), 0, 0, 6, false, true, nullptr, {});
    ASSERT_TRUE(c.viaCopy);
    EXPECT_EQ(c.resultDic->particles.size(), 2u);
}

// A z-stack of more planes than any machine has chunks of work (a prime count,
// so no chunk size divides it): every plane is thresholded, the last ones too.
TEST(IntegerStackSurfaceChunks, EveryPlaneOfADeepStackIsThresholded)
{
    KeptSettings kept;
    constexpr int planes = 2003;
    Stack<unsigned char> s(3, 3, 1, planes);
    s.fill(3);
    for (int z = 0; z < planes; ++z)
        s.plane(0, z)[4] = 200;  // the centre column runs through the whole stack
    StackSurfaceT<unsigned char> a(sourceOf(s.seq, channelParam(50)), rectT<int>(0, 0, 3, 3), 0, 0, planes, false,
                                   true, nullptr, {});
    ASSERT_EQ(a.resultDic->particles.size(), 1u);
    EXPECT_EQ(a.resultDic->particles[0]->totalPix, planes);
}

// The adaptive threshold is strict against the block mean plus "thres": a
// constant 100 under 3 x 3 x 3 windows (2700 / 27 = 100 exactly) is all
// background, a constant 1 under 7 x 7 x 15 (735 times the reciprocal of 735
// falls just below 1) all foreground.
TYPED_TEST(IntegerStackSurface, AdaptiveThresholdIsStrictAgainstTheBlockMean)
{
    using T = TypeParam;
    {
        Stack<T> s(12, 12, 1, 8);
        s.fill(T(100));
        kv::Value ch = channelParam(0);
        ch.set("adaptiveThres", kv::Value(true));
        ch.set("adaptiveThresBlockSize", kv::Value(3));
        StackSurfaceT<T> a(sourceOf(s.seq, ch), rectT<int>(0, 0, 12, 12), 0, 0, 8, false, true, nullptr, {});
        EXPECT_TRUE(a.resultDic->particles.empty());
    }
    {
        Stack<T> s(20, 20, 1, 20);
        s.seq.zStepUm = 0.45f;  // 7 µm over 0.45 µm slices: 15 slices
        s.fill(T(1));
        kv::Value ch = channelParam(0);
        ch.set("adaptiveThres", kv::Value(true));
        ch.set("adaptiveThresBlockSize", kv::Value(7));
        StackSurfaceT<T> a(sourceOf(s.seq, ch), rectT<int>(0, 0, 20, 20), 0, 0, 20, false, true, nullptr, {});
        ASSERT_EQ(a.resultDic->particles.size(), 1u);
        EXPECT_EQ(a.resultDic->particles[0]->totalPix, 20 * 20 * 20);
    }
}

// The masks by k standard deviations, on a 4 x 4 time series of T.
TYPED_TEST(IntegerStackSurface, StandardDeviationMasks)
{
    using T = TypeParam;
    KeptSettings kept;
    auto& settings = StackSurfaceAnalysisSettings::shared();
    settings.report = false;
    auto run = [](const std::vector<std::vector<T>>& frames, std::unique_ptr<BioImage>* shown = nullptr) {
        Stack<T> s(4, 4, int(frames.size()), 1);
        for (std::size_t f = 0; f < frames.size(); ++f)
            for (int i = 0; i < 16; ++i)
                s.plane(int(f), 0)[i] = frames[f][std::size_t(i % frames[f].size())];
        StackSurfaceSource src = sourceOf(s.seq, channelParam(0));
        src.showResultImage = [shown](std::unique_ptr<BioImage> image, const std::string&) {
            if (shown)
                *shown = std::move(image);
        };
        StackSurfaceT<T> a(src, rectT<int>(0, 0, 4, 4), 0, 0, 1, false, true, nullptr, {});
        std::vector<int> onInFrame(frames.size(), 0);
        for (const auto& [x, y, z] : particleVoxels(a))
            ++onInFrame[std::size_t(z)];
        return onInFrame;
    };
    // In each frame over its non-zero values: 10 and 20 have mean 15 and sd 5,
    // so with k = 1 only the 20s; a frame of zeros is empty.
    settings.sdMode = 2;
    settings.sdFactor = 1;
    EXPECT_EQ(run({{0, 10, 20, 0}, {0}}), (std::vector<int>{4, 0}));
    if constexpr (std::is_signed_v<T>) {
        settings.sdFactor = 0;  // -5 and 5: mean 0, sd 5
        EXPECT_EQ(run({{-5, 5}, {5}}), (std::vector<int>{8, 16}));
    }
    // Along time over all frames: 10, 10, 10, 30 (mean 15, sd 8.66) the last
    // frame only; a pixel that is 0 in one frame never.
    settings.sdMode = 1;
    settings.sdFactor = 1;
    settings.lineRegression = false;
    EXPECT_EQ(run({{10}, {10}, {10}, {30}}), (std::vector<int>{0, 0, 0, 16}));
    EXPECT_EQ(run({{10}, {10, 0}, {10}, {30}}), (std::vector<int>{0, 0, 0, 8}));
    EXPECT_EQ(run({{7}, {7}, {7}, {7}}), (std::vector<int>{16, 16, 16, 16}));  // sd 0: the value itself
    // Against a trend in a window of 5 frames: 10, 10, 10, 10, 110 leaves the
    // 110 out of the second line, which stays flat at 10: frame 4 stands out
    // with residual 100, shown in the sd stack.
    settings.lineRegression = true;
    settings.timeWindow = 5;
    settings.showSdStack = true;
    std::unique_ptr<BioImage> sd;
    EXPECT_EQ(run({{10}, {10}, {10}, {10}, {110}}, &sd), (std::vector<int>{0, 0, 0, 0, 16}));
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->imagePixelType_, 6);
    EXPECT_NEAR(static_cast<const float*>(sd->frameData(4, 0, 0, 0))[5], 100.0f, 1e-3);
    EXPECT_NEAR(static_cast<const float*>(sd->frameData(2, 0, 0, 0))[5], 0.0f, 1e-3);
    settings.showSdStack = false;
    // Two frames: nothing.
    EXPECT_EQ(run({{10}, {110}}), (std::vector<int>{0, 0}));
}

// An x-y-t run gives each particle its time course.
TYPED_TEST(IntegerStackSurface, TimeSeriesRunGivesTimeCourses)
{
    using T = TypeParam;
    KeptSettings kept;
    auto& settings = StackSurfaceAnalysisSettings::shared();
    settings.report = true;
    settings.sdMode = 0;
    Stack<T> s(10, 10, 6, 1);
    s.fill(T(0));
    // A spot in frames 1 to 4 that grows to 3 x 3 in frame 3.
    for (int f = 1; f <= 4; ++f) {
        const int r = f == 3 ? 1 : 0;
        for (int y = 5 - r; y <= 5 + r; ++y)
            for (int x = 5 - r; x <= 5 + r; ++x)
                s.plane(f, 0)[y * 10 + x] = T(60);
    }
    StackSurfaceT<T> a(sourceOf(s.seq, channelParam(20)), rectT<int>(0, 0, 10, 10), 0, 0, 1, false, true, nullptr, {});
    ASSERT_EQ(a.resultDic->particles.size(), 1u);
    const StackSurfaceParticleInfo& p = *a.resultDic->particles[0];
    EXPECT_EQ(p.totalPix, 12);
    EXPECT_NEAR(p.startTime, 0.1, 1e-9);  // seconds
    EXPECT_NEAR(p.duration, 0.3, 1e-9);
    EXPECT_EQ(p.pix.totalSignalAtPeak, 9);
    EXPECT_NEAR(p.pix.timeToPeak, 0.2, 1e-9);
    EXPECT_NEAR(p.signal.totalSignal, 12 * 40.0, 1e-6);  // each voxel 60 - 20
    EXPECT_NEAR(p.pix.centerAtPeak.x, 5, 1e-6);
}

// Runs that cannot go on: a voxel cube with a side the 16-bit particle
// coordinates cannot reach, and a first frame that never arrives.
TEST(IntegerStackSurfaceRefusals, LongSideAndMissingFrame)
{
    Stack<unsigned char> wide(32768, 2, 1, 2);
    StackSurfaceT<unsigned char> a(sourceOf(wide.seq, channelParam(1)), rectT<int>(0, 0, 32768, 2), 0, 0, 2, false,
                                   true, nullptr, {});
    EXPECT_EQ(a.status, 256);
    EXPECT_FALSE(a.voxels.data());
    EXPECT_TRUE(a.resultDic->particles.empty());

    Stack<unsigned short> empty(8, 8, 1, 2);
    empty.seq.elopDatabuf.allocate(0, false);
    const auto wait = StackSurfaceT<unsigned short>::frameWaitTimeout;
    StackSurfaceT<unsigned short>::frameWaitTimeout = std::chrono::milliseconds(30);
    StackSurfaceT<unsigned short> b(sourceOf(empty.seq, channelParam(1)), rectT<int>(0, 0, 8, 8), 0, 0, 2, false,
                                    true, nullptr, {});
    StackSurfaceT<unsigned short>::frameWaitTimeout = wait;
    EXPECT_EQ(b.status, 268);
    EXPECT_TRUE(b.resultDic->particles.empty());
}
