#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "image/sequence/SeqImage.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/tests/stackSurfaceSource.h"

namespace {

// A float stack (one channel) whose planes the test fills.
struct Stack {
    SeqImage seq;
    Stack(int w, int h, int frames, int planes)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 6, w, h, 1, frames, planes), 0);
        seq.setLoaded(true);
    }
    float* plane(int frame, int z) { return static_cast<float*>(seq.frameData(frame, 0, 0, z)); }
    int w() const { return std::abs(seq.subRect(0).s.x); }
};

kv::Value channelParam(double thres, bool adaptive = false)
{
    kv::Value c = kv::Value::dictionary();
    c.set("show", kv::Value(true));
    c.set("thres", kv::Value(thres));
    c.set("adaptiveThres", kv::Value(adaptive));
    c.set("adaptiveThresBlockSize", kv::Value(11));
    c.set("watershed", kv::Value(0));
    c.set("particleNlimitSw", kv::Value(true));
    c.set("particleNlimit", kv::Value(100));
    c.set("particlePixelNthres", kv::Value(1));
    return c;
}

// Keeps the shared settings of the test's process as they were.
struct KeptSettings {
    bool report = StackSurfaceAnalysisSettings::shared().report;
    bool keep = StackSurfaceAnalysisSettings::shared().keepValueCube;
    ~KeptSettings()
    {
        StackSurfaceAnalysisSettings::shared().report = report;
        StackSurfaceAnalysisSettings::shared().keepValueCube = keep;
    }
};

} // namespace

TEST(StackSurfaceT, RegionBinningAndThresholdRecord)
{
    Stack s(120, 70, 1, 3);
    const StackSurfaceSource src = sourceOf(s.seq, channelParam(12.9), 2);
    // A region reaching past the frame is clipped to it.
    StackSurfaceT<float> a(src, rectT<int>(19, 10, 101, 60), 0, 0, 3, false, true, nullptr, {});
    EXPECT_EQ(a.thres, 12);
    EXPECT_EQ(a.result.rawdim.x, 101);
    EXPECT_EQ(a.result.bindim.x, 50);
    EXPECT_EQ(a.result.bindim.y, 30);
    EXPECT_EQ(a.result.bindim.z, 3);
    EXPECT_EQ(a.result.xrange.y, 120);
    EXPECT_EQ(a.result.zaxisRange.y - a.result.zaxisRange.x, 3);
    EXPECT_EQ(a.resultDic->chanParam.get("thres").doubleValue(), 12.9);
    // Beyond the frame: nothing to analyse, no crash.
    StackSurfaceT<float> b(src, rectT<int>(500, 500, 10, 10), 0, 0, 3, false, true, nullptr, {});
    EXPECT_EQ(b.result.rawdim.x, 0);
    EXPECT_TRUE(b.resultDic->particles.empty());
    // One slice: the third axis is time.
    StackSurfaceT<float> c(src, rectT<int>(0, 0, 120, 70), 0, 1, 2, false, true, nullptr, {});
    EXPECT_EQ(c.result.zaxisRange.x, 0);
    EXPECT_EQ(c.result.zaxisRange.y, 1);
    // A copy of a record has its own parameters, equal to the first.
    StacuSurfaceResultRec r1 = a.result, r2 = a.result;
    r1.param.set("bin", kv::Value(7));
    EXPECT_EQ(r2.param.get("bin").intValue(), 2);
    EXPECT_EQ(r2.param, a.result.param);
    const StacuSurfaceResultRec none, copy = none;
    EXPECT_TRUE(copy.param.isNull());
    EXPECT_EQ(copy.dimUm.x, 1);
}

TEST(StackSurfaceT, AdaptiveWindowsInVoxels)
{
    const struct {
        double size, voxel;
        int w;
    } cases[] = {{11, 0.5, 21}, {11, 2, 5}, {11, 4, 3}, {0, 1, 3}, {12, 1, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(adaptiveWindow(c.size, c.voxel), c.w) << c.size << " " << c.voxel;
}

TEST(StackSurfaceT, BinnedBlockIsComparedByItsSum)
{
    KeptSettings kept;
    // A block summing to exactly "thres" x 4 is foreground, in place and in a copy pass.
    for (const bool copy : {false, true}) {
        StackSurfaceAnalysisSettings::shared().keepValueCube = copy;
        for (const double t : {2.0, 3.0}) {
            Stack s(2, 2, 1, 2);
            for (int z = 0; z < 2; ++z) {
                float* p = s.plane(0, z);
                p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 2;  // 8: equal to 2 x 4, below 3 x 4
            }
            StackSurfaceT<float> a(sourceOf(s.seq, channelParam(t), 2), rectT<int>(0, 0, 2, 2), 0, 0, 2, false, true,
                                   nullptr, {});
            ASSERT_EQ(a.viaCopy, copy);
            EXPECT_EQ(a.resultDic->particles.size(), t == 2 ? 1u : 0u) << t << " copy " << copy;
        }
    }
    StackSurfaceAnalysisSettings::shared().keepValueCube = true;  // a copy pass keeps the values
    for (const double t : {2.0, 3.0}) {
        Stack s(2, 2, 1, 2);
        for (int z = 0; z < 2; ++z) {
            float* p = s.plane(0, z);
            p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
        }
        StackSurfaceT<float> a(sourceOf(s.seq, channelParam(t), 2), rectT<int>(0, 0, 2, 2), 0, 0, 2, false, true,
                               nullptr, {});
        ASSERT_TRUE(a.viaCopy);
        ASSERT_EQ(a.values.count(), 2);
        EXPECT_FLOAT_EQ(a.values.data()[0], 2.5f);
        EXPECT_EQ(a.resultDic->particles.size(), t == 2 ? 1u : 0u) << t;  // 10 >= 8, 10 < 12
    }
}

// The adaptive threshold is strict: a voxel equal to its block mean plus "thres"
// is background. Zeros have the exact mean 0: "thres" 0 leaves them all out, -1
// takes them all ("thres" is cut to a whole number); one voxel of 27 among zeros (mean 1 at
// it) stands out by more than 25 and its neighbours do not.
TEST(StackSurfaceT, AdaptiveThresholdIsStrict)
{
    struct Case {
        double thres;
        bool bright;
        int voxels;
    };
    for (const Case c : {Case{0, false, 0}, Case{-1, false, 5 * 5 * 3}, Case{25, true, 1}}) {
        Stack s(5, 5, 1, 3);
        s.seq.scaleBar.pixelSizeUm = 1;
        s.seq.zStepUm = 1;
        for (int z = 0; z < 3; ++z)
            std::fill(s.plane(0, z), s.plane(0, z) + 25, 0.0f);
        if (c.bright)
            s.plane(0, 1)[12] = 27;
        kv::Value ch = channelParam(c.thres, true);
        ch.set("adaptiveThresBlockSize", kv::Value(3));
        StackSurfaceT<float> a(sourceOf(s.seq, ch), rectT<int>(0, 0, 5, 5), 0, 0, 3, false, true, nullptr, {});
        ASSERT_EQ(a.status, 0);
        int on = 0;
        for (const auto& p : a.resultDic->particles)
            on += int(p->totalPix);
        EXPECT_EQ(on, c.voxels) << c.thres;
    }
}

// "adaptiveThres" decides only for z-stacks: an x-y-t stack of the same
// constant voxels takes the fixed rule, whether its pixels are copied for the
// report or not, so a constant 100 with "thres" 50 is all background as a
// z-stack under the adaptive rule (no voxel exceeds its block mean by 50) and
// all foreground as an x-y-t stack.
TEST(StackSurfaceT, TheAdaptiveThresholdIsForZStacksOnly)
{
    KeptSettings kept;
    auto& settings = StackSurfaceAnalysisSettings::shared();
    const int sdMode = settings.sdMode;
    settings.sdMode = 0;
    settings.keepValueCube = false;
    const struct {
        int frames, planes;
        bool adaptive, report;
        int voxels;
    } cases[] = {{1, 3, true, false, 0}, {1, 3, false, false, 75}, {3, 1, true, false, 75}, {3, 1, true, true, 75}};
    for (const auto& c : cases) {
        settings.report = c.report;
        Stack s(5, 5, c.frames, c.planes);
        s.seq.scaleBar.pixelSizeUm = 1;
        s.seq.zStepUm = 1;
        for (int f = 0; f < c.frames; ++f)
            for (int z = 0; z < c.planes; ++z)
                std::fill(s.plane(f, z), s.plane(f, z) + 25, 100.0f);
        kv::Value ch = channelParam(50, c.adaptive);
        ch.set("adaptiveThresBlockSize", kv::Value(3));
        StackSurfaceT<float> a(sourceOf(s.seq, ch), rectT<int>(0, 0, 5, 5), 0, 0, c.planes, false, true, nullptr, {});
        ASSERT_EQ(a.status, 0);
        int on = 0;
        for (const auto& p : a.resultDic->particles)
            on += int(p->totalPix);
        EXPECT_EQ(on, c.voxels) << c.frames << " frames, " << c.planes << " planes, adaptive " << c.adaptive
                                << ", report " << c.report;
    }
    settings.sdMode = sdMode;
}

TEST(StackSurfaceT, BallsBecomeParticlesWithSurfaces)
{
    Stack s(40, 30, 1, 16);
    // Two balls of radius 5 and 3, value 100 on 10.
    auto ball = [&](int cx, int cy, int cz, int r) {
        int n = 0;
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r) {
                        s.plane(0, z)[y * s.w() + x] = 100;
                        ++n;
                    }
        return n;
    };
    for (int z = 0; z < 16; ++z)
        std::fill(s.plane(0, z), s.plane(0, z) + 40 * 30, 10.0f);
    const int big = ball(12, 14, 8, 5), small = ball(30, 12, 7, 3);
    for (const bool adaptive : {false, true}) {
        const kv::Value ch = channelParam(adaptive ? 20 : 50, adaptive);
        StackSurfaceSource src = sourceOf(s.seq, ch);
        StackSurfaceT<float> a(src, rectT<int>(0, 0, 40, 30), 0, 0, 16, false, true, nullptr, {});
        ASSERT_EQ(a.status, 0);
        const auto& parts = a.resultDic->particles;
        ASSERT_EQ(parts.size(), 2u) << adaptive;
        EXPECT_EQ(parts[0]->totalPix, big);  // largest first
        EXPECT_EQ(parts[1]->totalPix, small);
        ASSERT_TRUE(a.resultDic->vertexBuffer);
        std::int64_t corners = 0;
        for (const auto& p : parts) {
            EXPECT_GT(p->trivertN, 0);
            EXPECT_EQ(p->vertexListOfs % 3, 0);
            corners += p->trivertN;
            std::int64_t runVoxels = 0;
            for (std::uint64_t c : p->particleChunks)
                runVoxels += std::int64_t(c >> 48);
            EXPECT_EQ(runVoxels, p->totalPix);
        }
        EXPECT_EQ(std::int64_t(a.resultDic->vertexBuffer->size()) * 3, corners);
        EXPECT_EQ(a.resultDic->normBuffer->size(), a.resultDic->vertexBuffer->size() * 7);
    }
    // The size floor and the count limit.
    kv::Value ch = channelParam(50);
    ch.set("particlePixelNthres", kv::Value(small + 1));
    StackSurfaceT<float> floor(sourceOf(s.seq, ch), rectT<int>(0, 0, 40, 30), 0, 0, 16, false, true, nullptr, {});
    EXPECT_EQ(floor.resultDic->particles.size(), 1u);
    ch = channelParam(50);
    ch.set("particleNlimit", kv::Value(1));
    StackSurfaceT<float> limit(sourceOf(s.seq, ch), rectT<int>(0, 0, 40, 30), 0, 0, 16, false, true, nullptr, {});
    ASSERT_EQ(limit.resultDic->particles.size(), 1u);
    EXPECT_EQ(limit.resultDic->particles[0]->totalPix, big);
    // Without illumination the normal buffer is a 16-byte placeholder.
    StackSurfaceSource plain = sourceOf(s.seq, channelParam(50));
    plain.param.set("illuminate", kv::Value(false));
    StackSurfaceT<float> p(plain, rectT<int>(0, 0, 40, 30), 0, 0, 16, false, true, nullptr, {});
    EXPECT_EQ(p.resultDic->normBuffer->size(), 16u);
    // A cancelled analysis answers 257 and publishes no surface.
    std::atomic<bool> stop{true};
    StackSurfaceT<float> c(sourceOf(s.seq, channelParam(50)), rectT<int>(0, 0, 40, 30), 0, 0, 16, false, true, &stop,
                           {});
    EXPECT_EQ(c.status, 257);
    EXPECT_FALSE(c.resultDic->vertexBuffer);
}

TEST(StackSurfaceT, ReportPeaksAndHalfMaxima)
{
    KeptSettings kept;
    StackSurfaceAnalysisSettings::shared().report = true;
    Stack s(8, 8, 8, 1);
    s.seq.fixedInterval = 100;  // ms a frame
    StackSurfaceT<float> a(sourceOf(s.seq, channelParam(1e9)), rectT<int>(0, 0, 8, 8), 0, 0, 1, false, true,
                           nullptr, {});
    ASSERT_TRUE(a.report);
    // Planes 3 to 6 with 2, 6, 6, 1 voxels.
    std::vector<vec3<short>> list;
    const int counts[] = {2, 6, 6, 1};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < counts[k]; ++i)
            list.push_back(vec3<short>{short(i), short(1), short(3 + k)});
    heapT<vec3<short>> voxels(std::int64_t(list.size()), false);
    std::copy(list.begin(), list.end(), voxels.data());
    StackSurfaceParticleInfo info;
    a.analyzeSimple(voxels, 0, info);
    EXPECT_NEAR(a.planeTime(3), 0.3, 1e-9);  // seconds
    EXPECT_NEAR(info.startTime, a.planeTime(3), 1e-12);
    EXPECT_NEAR(info.duration, a.planeTime(6) - a.planeTime(3), 1e-12);
    EXPECT_EQ(info.pix.totalSignalAtPeak, 6);  // the peak is plane 5, the later of the equal maxima
    EXPECT_NEAR(info.pix.timeToPeak, a.planeTime(5) - a.planeTime(3), 1e-12);
    EXPECT_NEAR(info.pix.halfMaxTimeAfterPeak, 0, 1e-12);                           // u = 5
    EXPECT_NEAR(info.pix.halfMaxTimeBeforePeak, a.planeTime(5) - a.planeTime(3), 1e-12);  // v = 3
    EXPECT_EQ(info.pix.totalSignal, 15);
    EXPECT_NEAR(info.pix.centerTime0.x, 0.5, 1e-6);  // voxels x 0 and 1
}
