// The shining-dot viewer's model: its parameters and extents, the splat of
// one plane (bins, background, distance weighting, footprints and clipping),
// whole passes (stereo, merged panels, the camera's screen mapping), the band
// filter and the byte images of the drawing.
#include <cmath>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "containers/matAllocate.h"
#include "containers/matrix4x4.h"
#include "image/sequence/SeqImage.h"
#include "platform/keyed_archive.h"
#include "platform/testing/mainQueue.h"
#include "volume/display/ShiningDot3D.h"

namespace {

struct Window : ShiningDot3D {
    Window(SeqImage* im, const kv::Value* archived = nullptr, double w = 60, double h = 40) : ShiningDot3D(im, archived)
    {
        setViewBounds(rectT<double>(0, 0, w, h));
    }
    ~Window() override
    {
        setDisposing(true);
        abortCalcSync();
    }
    // Opens the window and waits for its first pass.
    bool passed()
    {
        awakeFromNib();
        return kdtest::drainMainQueueUntil([&] { return !calcRunning() && !screenBuf[0].empty(); });
    }
};

ShiningDotEye identityEye()
{
    ShiningDotEye e;
    identityMatrix4x4(e.mvp);
    identityMatrix4x4(e.mv);
    return e;
}

matTb<float> zeros(int w, int h)
{
    matTb<float> m;
    allocateMatrix(m, w, h, true);
    return m;
}

double sum(const matT<float>& m) { return std::accumulate(m.data(), m.data() + m.count(), 0.0); }

int nonzero(const matT<float>& m)
{
    return int(std::count_if(m.data(), m.data() + m.count(), [](float v) { return v != 0; }));
}

// A 16-bit stack of w x h x planes with value v everywhere and a brighter voxel.
void fill(SeqImage& seq, int w, int h, int planes, std::uint16_t v)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, w, h, 1, 1, planes), 0);
    for (int z = 0; z < planes; ++z) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
        std::fill(p, p + w * h, v);
    }
    seq.setLoaded(true);
}

} // namespace

TEST(ShiningDotWindow, ChannelRangesComeFromTheImageAndStayOutOfThePreferences)
{
    SeqImage seq;
    fill(seq, 8, 8, 2, 0);
    seq.displayRangeRecord(0)->setDisplayRange(100, 4000);
    Window w(&seq);
    EXPECT_EQ(w.param.get("dispRangeBottom1").doubleValue(), 100);
    EXPECT_EQ(w.param.get("dynamicRange1").doubleValue(), 4000);
    EXPECT_TRUE(w.param.get("autoContrast").boolValue());
    EXPECT_EQ(w.param.get("fftRatio").doubleValue(), 10);
    // A restored window keeps its archived values.
    kv::Value saved = kv::Value::dictionary();
    saved.set("dynamicRange1", kv::Value(77));
    kv::Bytes bytes;
    ASSERT_EQ(kv::archive::encode(saved, bytes), 0);
    const kv::Value archived(std::move(bytes));
    Window restored(&seq, &archived);
    EXPECT_EQ(restored.param.get("dynamicRange1").doubleValue(), 77);
    EXPECT_EQ(restored.param.get("dispRangeBottom1").doubleValue(), 100);
    // A moved centre and the ranges do not reach the next window's defaults.
    w.setUIcenter({5, 6, 7});
    const kv::Value pref = w.preferenceParams();
    for (const char* k : {"centerX", "centerY", "centerZ", "zstackFrom", "zstackTo", "dynamicRange1", "dispRangeBottom4"})
        EXPECT_FALSE(pref.contains(k)) << k;
    EXPECT_TRUE(pref.contains("fftThick"));
    EXPECT_EQ(w.param.get("centerX").doubleValue(), 5) << "the window's own parameters stay";
}

TEST(ShiningDotWindow, WorldToUIRatioIsTheLargestPhysicalExtent)
{
    SeqImage seq;
    fill(seq, 512, 512, 50, 0);
    seq.scaleBar.pixelSizeUm = 0.2f;
    seq.zStepUm = 1;
    Window w(&seq);
    w.prepareCalc();
    EXPECT_FLOAT_EQ(w.worldToUIRatio(), 102.4f);
    SeqImage flat;
    fill(flat, 4, 4, 1, 0);
    flat.zStepUm = 7;
    Window one(&flat);
    EXPECT_FLOAT_EQ(one.pixelUm()[2], 1) << "one slice: 1 um whatever its step";
}

TEST(ShiningDotSplat, BinnedPixelsAboveTheBackgroundAddTheirSums)
{
    // With the identity as transform a splat's tent covers exactly its own output pixel.
    const ShiningDotEye eye = identityEye();
    std::uint16_t plane[2 * 5];
    std::fill(plane, plane + 10, std::uint16_t(10));
    ShiningDotSplat s;
    s.binXY = 2;
    matTb<float> out = zeros(6, 3);
    splatPlane(plane, 2, 5, 2, 0, s, eye, out);
    EXPECT_FLOAT_EQ(out.data()[0], 40);
    EXPECT_FLOAT_EQ(out.data()[2], 40);
    EXPECT_EQ(nonzero(out), 2) << "the fifth column is not used";
    // A pixel equal to the display minimum adds nothing.
    s.binXY = 1;
    s.background = 10;
    matTb<float> none = zeros(6, 3);
    splatPlane(plane, 2, 5, 2, 0, s, eye, none);
    EXPECT_EQ(nonzero(none), 0);
}

TEST(ShiningDotSplat, FootprintsDistanceAndClipping)
{
    const float one[1] = {8};
    ShiningDotSplat s;
    // Neighbours projected within one pixel: half widths 1, at most 2 x 2 pixels.
    ShiningDotEye small = identityEye();
    small.mvp[0] = small.mvp[5] = 0.5f;
    small.mvp[12] = 3.3f;
    small.mvp[13] = 2.6f;
    matTb<float> a = zeros(8, 8);
    splatPlane(one, 6, 1, 1, 0, s, small, a);
    EXPECT_GT(nonzero(a), 0);
    EXPECT_LE(nonzero(a), 4);

    // Distance weighting: at the reference distance the value stays, at twice it a quarter.
    ShiningDotEye far = identityEye();
    far.refDistance2 = 25;
    s.distanceAware = true;
    const struct {
        float x, y, kept;
    } points[] = {{3, 4, 8}, {6, 8, 2}};
    for (const auto& p : points) {
        far.mvp[12] = 0;
        far.mv[12] = p.x;
        far.mv[13] = p.y;
        matTb<float> m = zeros(4, 4);
        splatPlane(one, 6, 1, 1, 0, s, far, m);
        EXPECT_NEAR(sum(m), p.kept, 1e-4) << p.x;
    }
    s.distanceAware = false;

    // Partly outside the output: clipped; wholly outside: nothing.
    ShiningDotEye edge = identityEye();
    edge.mvp[12] = -0.5f;
    matTb<float> part = zeros(4, 4);
    splatPlane(one, 6, 1, 1, 0, s, edge, part);
    EXPECT_GT(sum(part), 0);
    EXPECT_LT(sum(part), 8);
    edge.mvp[12] = -10;
    matTb<float> out = zeros(4, 4);
    splatPlane(one, 6, 1, 1, 0, s, edge, out);
    EXPECT_EQ(nonzero(out), 0);

    // Seen from the side, the box spans the point and its neighbour along z,
    // also when that neighbour lies further along x than along y.
    ShiningDotEye side = identityEye();
    side.zView = false;
    side.mvp[8] = 3;  // z moves 3 pixels along x and 1 along y
    side.mvp[9] = 1;
    side.mvp[12] = 1;
    side.mvp[13] = 1;
    matTb<float> box = zeros(8, 8);
    splatPlane(one, 6, 1, 1, 0, s, side, box);
    ASSERT_GT(sum(box), 0);
    double cx = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            cx += (x + 0.5) * box.data()[y * 8 + x];
    EXPECT_NEAR(cx / sum(box), 1 + 1.5, 0.3) << "centred between the point and its z neighbour";
}

TEST(ShiningDotPass, EachEyeAddsItsSplatsOnceAndMergedPanelsTakeTheFullHeight)
{
    SeqImage seq;
    fill(seq, 8, 8, 4, 10);
    seq.displayRangeRecord(0)->setDisplayRange(0, 100);
    Window w(&seq, nullptr, 120, 60);
    w.param.set("binocularSw", kv::Value(true));
    w.param.set("distanceAware", kv::Value(false));
    w.setUIeye({0, 0, 40});  // close enough for the stack to lie inside the output
    ASSERT_TRUE(w.passed());
    ASSERT_EQ(w.screenBuf[0].size(), 1u);
    ASSERT_EQ(w.screenBuf[1].size(), 1u);
    EXPECT_EQ(w.screenBuf[0][0].w_, 60) << "two eyes share the width";
    EXPECT_EQ(w.screenBuf[0][0].h_, 60);
    w.setupMatrices();
    const auto eyes = w.passEyes(2, 60, 60);
    for (int e = 0; e < 2; ++e)
        EXPECT_NEAR(sum(w.screenBuf[std::size_t(e)][0]), 8 * 8 * 4 * 10 * eyes[std::size_t(e)].pixelArea,
                    8 * 8 * 4 * 10 * eyes[std::size_t(e)].pixelArea * 0.02)
            << "eye " << e;

    // Two channels: side by side they split the height, merged each takes all of it.
    SeqImage two;
    ASSERT_EQ(two.setupFormat({1, 1}, 2, 8, 8, 2, 1, 2), 0);
    two.setLoaded(true);
    ASSERT_EQ(two.setDisplayMode(5, false), 0);
    Window merged(&two, nullptr, 80, 60);
    ASSERT_TRUE(merged.passed());
    EXPECT_EQ(merged.screenBuf[0].size(), 2u);
    EXPECT_EQ(merged.screenBuf[0][0].h_, 60);
}

TEST(ShiningDotPass, EqualNearAndFarPlacesCameraSpaceAtTheScreenScale)
{
    SeqImage seq;
    fill(seq, 8, 8, 2, 0);
    Window w(&seq);
    w.prepareCalc();
    w.perspectiveZrange[0] = w.perspectiveZrange[1] = 1;
    w.setupMatrices();
    const ShiningDotEye e = w.passEyes(1, 60, 40)[0];
    const float x = 3, y = 5, z = 1;
    auto apply = [](const float* m, float a, float b, float c, int i) {
        return m[i] * a + m[4 + i] * b + m[8 + i] * c + m[12 + i];
    };
    const float w1 = apply(e.mv, x, y, z, 3), w2 = apply(e.mvp, x, y, z, 3);
    EXPECT_NEAR(apply(e.mvp, x, y, z, 0) / w2, 40 * (apply(e.mv, x, y, z, 0) / w1 + 0.5f), 1e-3);
    EXPECT_NEAR(apply(e.mvp, x, y, z, 1) / w2, 40 * (apply(e.mv, x, y, z, 1) / w1 + 0.5f), 1e-3);
}

TEST(ShiningDotBandFilter, PadsAndClearsOneSideOfTheBand)
{
    const ShiningDotBand b = shiningDotBand(500, 300, 0.1f, 0.1f);
    EXPECT_EQ(b.Pw, 512);
    EXPECT_EQ(b.Ph, 512);
    EXPECT_EQ(b.offX, 6);
    EXPECT_EQ(b.offY, 106);
    EXPECT_EQ(b.from, 256);
    EXPECT_EQ(b.to, 460);
    // Cosines along x: frequency 100 lies in the band and loses its one side
    // (half its amplitude stays in the real part), frequency 20 is kept.
    matTb<float> m = zeros(512, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 512; ++x)
            m.data()[y * 512 + x] = float(std::cos(2 * M_PI * 100 * x / 512) + std::cos(2 * M_PI * 20 * x / 512));
    ASSERT_EQ(shiningDotBandFilter(m, 0.1f, 0.1f), 0);
    double worst = 0;
    for (int x = 0; x < 512; ++x)
        worst = std::max(worst, std::abs(m.data()[2 * 512 + x] - (0.5 * std::cos(2 * M_PI * 100 * x / 512) +
                                                                  std::cos(2 * M_PI * 20 * x / 512))));
    EXPECT_LT(worst, 1e-3);
}

TEST(ShiningDotDrawing, BytesFollowTheRange)
{
    matTb<float> m = zeros(4, 1);
    const float v[4] = {150, -5, 50, 100};
    std::memcpy(m.data(), v, sizeof v);
    heapT<std::uint8_t> b;
    ASSERT_EQ(shiningDotBytes(m, 0, 100, b), 0);
    EXPECT_EQ(b.data()[0], 255);
    EXPECT_EQ(b.data()[1], 0);
    EXPECT_EQ(b.data()[2], 127);
    EXPECT_EQ(b.data()[3], 255);
    ASSERT_EQ(shiningDotBytes(m, 7, 7, b), 0);
    EXPECT_EQ(b.data()[0] + b.data()[1] + b.data()[2] + b.data()[3], 0) << "an empty range draws black";
}
