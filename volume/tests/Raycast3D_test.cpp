// The ray-casting viewer's model: the bin factor, pixel values as texels
// through their type range, the volumes of a calculation (region, skipped
// channels), the extents and the model matrix, and the rays of the kernel
// (maximum intensity, absorption and emission, the hidden-particle mask).
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "containers/matrix4x4.h"
#include "image/sequence/BioImageDependant.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"
#include "platform/testing/mainQueue.h"
#include "volume/display/Raycast3D.h"

namespace {

struct Window : Raycast3D {
    explicit Window(SeqImage* im, const kv::Value* archived = nullptr) : Raycast3D(im, archived)
    {
        setViewBounds(rectT<double>(0, 0, 40, 30));
    }
    ~Window() override
    {
        setDisposing(true);
        abortCalcSync();
    }
    // Opens the window and waits for its first calculation.
    bool calculated()
    {
        awakeFromNib();
        return kdtest::drainMainQueueUntil([&] { return haveVolumes && !calcRunning(); });
    }
};

// A dependant of the image that offers a mask of hidden particles.
struct MaskProvider : BioImageDependant {
    MaskProvider(SeqImage* im, std::vector<std::uint8_t> bits, std::array<std::int64_t, 3> dim)
        : BioImageDependant(im, nullptr, "mask", "maskPref"), bits(std::move(bits)), dim(dim)
    {
    }
    std::string className() const override { return "MaskProvider"; }
    const void* pixelMaskBitmap() const override
    {
        ++held;
        return bits.data();
    }
    std::array<std::int64_t, 3> pixelMaskBitmapDim() const override { return dim; }
    void finishPixelMaskBitmap() const override { --held; }
    std::vector<std::uint8_t> bits;
    std::array<std::int64_t, 3> dim;
    mutable int held = 0;
};

RaycastVolumeRef volume(int w, int h, int d, const std::vector<std::uint16_t>& texels)
{
    auto v = std::make_shared<RaycastVolume>();
    v->width = w;
    v->height = h;
    v->depth = d;
    v->texels.allocate(std::int64_t(texels.size()), false);
    std::memcpy(v->texels.data(), texels.data(), texels.size() * 2);
    return v;
}

// Rays along +z through the unit cube: with the identity as inverse transform
// view pixels (2..3, rows 0..1) of a 4 x 4 view meet texel centres x, y of a
// 2 x 2 volume.
RaycastUniforms straightRays(float step, float density, int mode)
{
    RaycastUniforms u{};
    identityMatrix4x4(u.inverseMVP);
    u.stepSize = step;
    u.densityScale = density;
    u.renderMode = mode;
    u.channelCount = 1;
    u.channels[0] = {{1, 0, 0, 1}, {0, 1}, {0, 0}};
    return u;
}

std::array<RaycastVolumeRef, 4> bind(RaycastVolumeRef v)
{
    return {v, raycastPlaceholderVolume(), raycastPlaceholderVolume(), raycastPlaceholderVolume()};
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgba, int x, int y) { return rgba.data() + (y * 4 + x) * 4; }
const std::uint8_t* pixel4(const std::vector<std::uint8_t>& rgba, int width, int x, int y)
{
    return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
}

} // namespace

TEST(RaycastVolume, BinFactorKeepsBothSidesWithin2048)
{
    const struct {
        int bin, w, h, f;
    } cases[] = {{1, 5000, 3000, 3}, {1, 2048, 2048, 1}, {1, 2049, 10, 2}, {0, 100, 100, 1}, {4, 100, 100, 4}, {1, 10, -4097, 2}, {1, 10, 4098, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(raycastBinFactor(c.bin, c.w, c.h), c.f) << c.w << " x " << c.h;
}

TEST(RaycastVolume, ALargeImageGetsTheBinFactorItNeeds)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 5000, 3000, 1, 1, 1), 0);
    seq.setLoaded(true);
    Window w(&seq);
    ASSERT_TRUE(w.calculated());
    EXPECT_EQ(w.param.get("bin").doubleValue(), 3);
    ASSERT_EQ(w.volumeTextures.size(), 1u);
    EXPECT_EQ(w.volumeTextures[0]->width, 1666);
    EXPECT_EQ(w.volumeTextures[0]->height, 1000);
}

TEST(RaycastVolume, PixelValuesBecomeTexelsThroughTheirTypeRange)
{
    // The display range in texel units, as the drawing hands it to the kernel.
    EXPECT_EQ(raycastDisplayRange(0, 255, 1), (std::pair<float, float>(0, 1)));
    const auto f = raycastDisplayRange(0, 1, 6);
    EXPECT_FLOAT_EQ(f.first, 0.5f);
    EXPECT_FLOAT_EQ(f.second, 0.55f);
    EXPECT_EQ(raycastDisplayRange(0, 100, 99), (std::pair<float, float>(0, 0)));

    // One 2 x 2 block (or one pixel) of each type.
    const std::uint16_t u16[4] = {40000, 40000, 40000, 40000};
    const std::int16_t s16lo[1] = {-32768}, s16hi[1] = {32767}, s16pair[2] = {-3, -2};
    const std::uint8_t u8[1] = {255};
    const std::int8_t s8[1] = {-128};
    const float fl[4] = {0, 0, 10, 10};
    const std::int32_t s32[1] = {0};
    const std::uint16_t u12[1] = {4095};
    const struct {
        const char* name;
        const void* src;
        int type, w, h;
        std::uint16_t texel;
    } cases[] = {
        {"a 2 x 2 bin of 40000", u16, 2, 2, 2, 40000},
        {"signed 16-bit minimum", s16lo, 3, 1, 1, 0},
        {"signed 16-bit maximum", s16hi, 3, 1, 1, 65535},
        {"signed mean toward zero (-5 / 2 = -2)", s16pair, 3, 2, 1, 32766},
        {"8-bit 255", u8, 1, 1, 1, 65535},
        {"signed 8-bit minimum", s8, 7, 1, 1, 0},
        {"float mean 5 of -10..10", fl, 6, 2, 2, 49151},
        {"signed 32-bit 0", s32, 8, 1, 1, 32768},
        {"12-bit maximum", u12, 4, 1, 1, 65535},
    };
    for (const auto& c : cases) {
        std::uint16_t out = 1;
        binSliceTo16(c.src, c.type, c.w, c.h, c.w, &out, 1, 1);
        EXPECT_EQ(out, c.texel) << c.name;
    }
}

TEST(RaycastVolume, BinsReadOnlyTheRegionRowByRow)
{
    // A 5 x 2 region of rows 8 pixels apart, binned 2 x 2: the fifth column is
    // left, and nothing beyond a row's region is read.
    std::uint16_t src[2 * 8];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            src[y * 8 + x] = std::uint16_t(x < 5 ? 100 * y + x : 60000);
    std::uint16_t out[2] = {1, 1};
    binSliceTo16(src, 2, 5, 2, 8, out, 2, 1);
    EXPECT_EQ(out[0], (0 + 1 + 100 + 101) / 4);
    EXPECT_EQ(out[1], (2 + 3 + 102 + 103) / 4);
    std::uint16_t wide[3] = {7, 7, 7};
    binSliceTo16(src, 2, 2, 1, 8, wide, 3, 1);
    EXPECT_EQ(wide[0] + wide[1] + wide[2], 0) << "a source narrower than the volume gives zeros";
}

TEST(RaycastVolume, CalculationFillsTheRegionOfEachShownChannel)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 6, 4, 2, 1, 3), 0);
    for (int c = 0; c < 2; ++c)
        for (int z = 0; z < 3; ++z) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(0, c, 0, z));
            ASSERT_NE(p, nullptr);
            for (int i = 0; i < 24; ++i)
                p[i] = std::uint16_t(1000 * c + 100 * z + i);
        }
    seq.setLoaded(true);
    ASSERT_EQ(seq.setDisplayMode(5, false), 0);
    seq.channelSwitches[0] = 0;  // channel 1 switched off in the merged display
    seq.channelSwitches[1] = 1;
    Window w(&seq);
    EXPECT_TRUE(w.skipChan(0));
    EXPECT_FALSE(w.skipChan(1));
    ASSERT_TRUE(w.calculated());
    ASSERT_EQ(w.volumeTextures.size(), 2u);
    EXPECT_EQ(w.volumeTextures[0], raycastPlaceholderVolume()) << "the skipped channel keeps its panel index";
    const RaycastVolume& v = *w.volumeTextures[1];
    ASSERT_EQ(v.width, 6);
    ASSERT_EQ(v.height, 4);
    ASSERT_EQ(v.depth, 3);
    EXPECT_EQ(v.slice(2)[0], 1200);  // the last slice too
    EXPECT_EQ(v.slice(2)[23], 1223);
    std::vector<std::uint8_t> rgba;
    float mvp[16];
    ASSERT_TRUE(w.renderFrame(40, 30, rgba, mvp));
    EXPECT_EQ(w.lastUniforms.channelCount, 1) << "only the second channel is drawn";
    // Over the stack's range of that channel: 1000 to 1223.
    EXPECT_EQ(w.lastUniforms.channels[0].range[0], float(1000.0 / 65535));
    EXPECT_EQ(w.lastUniforms.channels[0].range[1], float(1223.0 / 65535));
}

TEST(RaycastVolume, ExtentsFollowTheCalibrationAndShapeTheModelMatrix)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 100, 100, 1, 1, 50), 0);
    seq.setLoaded(true);
    seq.scaleBar.pixelSizeUm = 0.5f;
    seq.zStepUm = 2;
    Window w(&seq);
    ASSERT_TRUE(w.calculated());
    const auto e = w.volumeExtents();
    EXPECT_DOUBLE_EQ(e[0], 50);
    EXPECT_DOUBLE_EQ(e[1], 50);
    EXPECT_DOUBLE_EQ(e[2], 100);
    float I[16], M[16];
    identityMatrix4x4(I);
    raycastModelMatrix(I, e[0], e[1], e[2], M);
    // S = diag(0.5, 0.5, -1) about the cube's centre.
    const float expected[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -1, 0, 0.25f, 0.25f, 1, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(M[i], expected[i]) << i;
}

TEST(RaycastKernel, RaysComposeTheirSamples)
{
    std::vector<std::uint8_t> rgba;
    // Maximum intensity: the column (x 0, y 1) rises to 40000 at its third slice.
    std::vector<std::uint16_t> t(2 * 2 * 4, 0);
    const std::uint16_t column[4] = {0, 20000, 40000, 10000};
    for (int z = 0; z < 4; ++z)
        t[std::size_t(z * 4 + 2)] = column[z];
    volumeRaycastKernel(straightRays(0.001f, 1, 1), bind(volume(2, 2, 4, t)), nullptr, 4, 4, rgba);
    EXPECT_NEAR(pixel(rgba, 2, 0)[0], 40000.0 * 255 / 65535, 1.0);
    EXPECT_EQ(pixel(rgba, 3, 0)[0], 0);
    EXPECT_EQ(pixel(rgba, 0, 0)[3], 0) << "a ray that misses the volume leaves the pixel transparent";

    // Absorption and emission through a full volume of length 1: 1 - exp(-density).
    const std::vector<std::uint16_t> full(4, 65535);
    volumeRaycastKernel(straightRays(0.01f, 2, 0), bind(volume(2, 2, 1, full)), nullptr, 4, 4, rgba);
    const double expected = (1 - std::exp(-2.0)) * 255;
    EXPECT_NEAR(pixel(rgba, 2, 1)[3], expected, 1.5);
    EXPECT_NEAR(pixel(rgba, 2, 1)[0], expected, 1.5);
    EXPECT_EQ(pixel(rgba, 2, 1)[1], 0);

    // A ray through less than one step of the volume still samples it once.
    RaycastUniforms thin = straightRays(0.01f, 1, 1);
    thin.inverseMVP[10] = 1e-4f;  // the rays cross only z 0 .. 1e-4
    volumeRaycastKernel(thin, bind(volume(2, 2, 1, full)), nullptr, 4, 4, rgba);
    EXPECT_EQ(pixel(rgba, 2, 0)[3], 255);

    // A hidden voxel (0, 1, 0) of a 2 x 2 x 1 mask adds nothing.
    RaycastUniforms u = straightRays(0.01f, 2, 0);
    u.hasMask = 1;
    u.maskDim[0] = u.maskDim[1] = 2;
    u.maskDim[2] = 1;
    const std::uint8_t mask[1] = {1 << 2};
    volumeRaycastKernel(u, bind(volume(2, 2, 1, full)), mask, 4, 4, rgba);
    EXPECT_EQ(pixel(rgba, 2, 0)[3], 0);
    EXPECT_NEAR(pixel(rgba, 3, 0)[3], expected, 1.5);
}

TEST(RaycastVolume, FramesLeaveOutTheVoxelsAnotherWindowHides)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 1, 4), 0);
    for (int z = 0; z < 4; ++z)
        std::memset(seq.frameData(0, 0, 0, z), 200, 64);
    seq.setLoaded(true);
    seq.displayRangeRecord(0)->setDisplayRange(0, 255);
    Window w(&seq);
    ASSERT_TRUE(w.calculated());
    w.setUIeye({0, 0, 30});  // close enough for the volume to fill the middle
    std::vector<std::uint8_t> open, hidden;
    float mvp[16];
    ASSERT_TRUE(w.renderFrame(40, 30, open, mvp));
    const std::uint8_t* mid = open.data() + (15 * 40 + 20) * 4;
    EXPECT_GT(mid[3], 100);
    MaskProvider all(&seq, std::vector<std::uint8_t>(32, 0xFF), {8, 8, 4});
    seq.dependants["MaskProvider"] = &all;
    ASSERT_TRUE(w.renderFrame(40, 30, hidden, mvp));
    seq.dependants.erase("MaskProvider");
    EXPECT_EQ(hidden[(15 * 40 + 20) * 4 + 3], 0);
    EXPECT_EQ(all.held, 0) << "the mask is handed back after the frame";
    EXPECT_EQ(w.lastUniforms.maskDim[2], 4);
}

// A new window looks at the volume from 2.5 of its largest extents (in µm):
// the stack fills much of the view rather than being a speck 5000 µm away; a
// camera the window was given stays where it is.
TEST(RaycastVolume, ANewWindowFramesTheVolumeAndAGivenCameraStays)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 24, 24, 1, 1, 12), 0);
    for (int z = 0; z < 12; ++z) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
        ASSERT_NE(p, nullptr);
        std::fill(p, p + 24 * 24, std::uint16_t(1000));
    }
    seq.setLoaded(true);
    seq.scaleBar.pixelSizeUm = 4;  // 96 x 96 x 48 µm
    seq.zStepUm = 4;
    seq.displayRangeRecord(0)->setDisplayRange(0, 1000);
    {
        kv::Value mode = kv::Value::dictionary();
        mode.set("renderMode", kv::Value(1));
        kv::Bytes bytes;
        ASSERT_EQ(kv::archive::encode(mode, bytes), 0);
        const kv::Value archived(std::move(bytes));
        Window w(&seq, &archived);
        ASSERT_TRUE(w.calculated());
        EXPECT_EQ(w.UIeye(), (Display3DstructSkelton::Vec3{0, 0, 240}));
        EXPECT_EQ(w.UIcenter(), (Display3DstructSkelton::Vec3{0, 0, 0}));
        std::vector<std::uint8_t> rgba;
        float mvp[16];
        ASSERT_TRUE(w.renderFrame(40, 30, rgba, mvp));
        int lit = 0;
        for (int x = 0; x < 40; ++x)
            lit += pixel4(rgba, 40, x, 15)[0] > 0 ? 1 : 0;
        EXPECT_GT(lit, 10) << "the volume spans a good part of the view's middle row";
    }
    kv::Value given = kv::Value::dictionary();
    given.set("eyeX", kv::Value(0));
    given.set("eyeY", kv::Value(0));
    given.set("eyeZ", kv::Value(700));
    given.set("eyeD", kv::Value(700));
    kv::Bytes bytes;
    ASSERT_EQ(kv::archive::encode(given, bytes), 0);
    const kv::Value archived(std::move(bytes));
    Window g(&seq, &archived);
    ASSERT_TRUE(g.calculated());
    EXPECT_EQ(g.UIeye(), (Display3DstructSkelton::Vec3{0, 0, 700}));
}

// A range typed in the window's fields is the range the rays draw that channel
// with, from the next frame on; the image keeps its own display range.
TEST(RaycastVolume, ARangeTypedInTheWindowIsTheRangeTheRaysUse)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 6, 4, 2, 1, 3), 0);
    seq.setLoaded(true);
    ASSERT_EQ(seq.displayRangeRecord(1)->setDisplayRange(0, 4000), 0);
    const double otherTop = seq.displayRangeRecord(0)->dispMax;
    Window w(&seq);
    ASSERT_TRUE(w.calculated());
    struct Case {
        const char* key;
        double value, low, high;
    } cases[] = {
        {"dispRangeBottom2", 300, 300, 4000},
        {"dynamicRange2", 1100, 300, 1100},
        {"dispRangeBottom2", 2000, 300, 1100},  // above the top: waits for the top
        {"dynamicRange2", 3000, 2000, 3000},
    };
    w.action("dispRangeBottom2", 0);
    w.action("dynamicRange2", 4000);
    for (const Case& c : cases) {
        w.action(c.key, c.value);
        EXPECT_DOUBLE_EQ(w.channelRange(1).first, c.low) << c.key << " " << c.value;
        EXPECT_DOUBLE_EQ(w.channelRange(1).second, c.high) << c.key << " " << c.value;
    }
    EXPECT_DOUBLE_EQ(seq.displayRangeRecord(1)->dispMin, 0) << "the image keeps its range";
    EXPECT_DOUBLE_EQ(seq.displayRangeRecord(1)->dispMax, 4000);
    EXPECT_DOUBLE_EQ(seq.displayRangeRecord(0)->dispMax, otherTop) << "the other channel keeps its range";
    std::vector<std::uint8_t> rgba;
    float mvp[16];
    ASSERT_TRUE(w.renderFrame(40, 30, rgba, mvp));
    ASSERT_EQ(w.lastUniforms.channelCount, 2);
    EXPECT_FLOAT_EQ(w.lastUniforms.channels[1].range[0], float(2000.0 / 65535));
    EXPECT_FLOAT_EQ(w.lastUniforms.channels[1].range[1], float(3000.0 / 65535));
}

// A stack of bright balls whose first plane holds only background noise: the
// image takes its display range from that plane (80 to 119), the new ray-cast
// window the stack's whole range, so the balls show as bright spots on a dim
// background instead of a uniformly saturated cube.
TEST(RaycastVolume, ANewWindowDrawsOverTheStacksRangeWhateverTheFirstPlaneHolds)
{
    SeqImage seq;
    const int N = 24, Z = 8;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, N, N, 1, 1, Z), 0);
    for (int z = 0; z < Z; ++z) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
        ASSERT_NE(p, nullptr);
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const bool ball = z >= 3 && z <= 5 && (x - 12) * (x - 12) + (y - 12) * (y - 12) <= 16;
                p[y * N + x] = std::uint16_t(ball ? 1000 : 80 + (x * 7 + y * 13 + z * 5) % 40);
            }
    }
    seq.setLoaded(true);
    ASSERT_EQ(seq.displayRangeRecord(0)->setDisplayRange(80, 119), 0);
    Window w(&seq);
    ASSERT_TRUE(w.calculated());
    EXPECT_DOUBLE_EQ(w.channelRange(0).first, 80);
    EXPECT_DOUBLE_EQ(w.channelRange(0).second, 1000);
    EXPECT_DOUBLE_EQ(seq.displayRangeRecord(0)->dispMax, 119) << "the image keeps its range";
    std::vector<std::uint8_t> rgba;
    float mvp[16];
    const int W = 60, H = 60;
    ASSERT_TRUE(w.renderFrame(W, H, rgba, mvp));
    // Down the middle row: the ball's rays are brighter than those beside it.
    int lo = 255, hi = 0;
    for (int x = 0; x < W; ++x) {
        const int v = pixel4(rgba, W, x, H / 2)[3];
        if (v > 0) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    EXPECT_GT(hi - lo, 40) << "lo " << lo << " hi " << hi;
}
