// Computed display-mode values of a sequence and the background levels they subtract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBackground.h"
#include "platform/dispatch.h"

namespace {

constexpr int W = 4, H = 3;

// A u16 (or other type) sequence whose pixel (x, y) of frame f, channel c is value(f, c, x, y).
template <class T, class F>
void fill(SeqImage& seq, F value)
{
    for (std::int64_t f = 0; f < seq.frameCount(); ++f)
        for (int c = 0; c < seq.wavelengthCount; ++c) {
            auto* p = static_cast<T*>(seq.frameData(f, c, 0, 0));
            ASSERT_TRUE(p);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    p[y * W + x] = T(value(f, c, x, y));
        }
}

std::vector<float> values(SeqImage& seq, int mode, std::int64_t frame, int channel = 0, int* status = nullptr)
{
    heapT<float> out;
    const int st = seq.getRegionPixels(mode, frame, 0, channel, out, nullptr, nullptr);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, 0);
    return std::vector<float>(out.data(), out.data() + out.count());
}

// One channel: frame 0 is the F0 frame (60), frame 1 the signal (110), fixed background 10.
struct SingleWave {
    SeqImage seq;
    explicit SingleWave(int type = 2)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, std::uint32_t(type), W, H, 1, 3, 1), 0);
        fill<std::uint16_t>(seq, [](std::int64_t f, int, int, int) { return f == 0 ? 60 : 110; });
        seq.fixedBackgroundOn = 1;
        *seq.backgroundValues.at(0) = 10;
        seq.ratioParams.f0mode = 0;
        seq.ratioParams.f0Frame_ = 0;
        seq.ratioParams.f0AverageFrameN_ = 1;
    }
};

} // namespace

TEST(RegionPixels, ConversionModesAgainstABaselineFrame)
{
    const struct {
        int ratioMode, transform;
        bool minus;
        float expected;
    } cases[] = {
        {1, 0, false, 2.0f},     // F / F0 = 100 / 50
        {2, 0, false, 1.0f},     // (F - F0) / F0
        {3, 0, false, 50.0f},    // F - F0, never a quotient
        {1, 2, false, 200.0f},   // percent
        {5, 0, false, 2.0f},     // F0/F gives the plain quotient here too
        {0, 0, false, 100.0f},   // no conversion: the background alone
        {1, 1, false, std::log10(2.0f)},
        {1, 1, true, -2.0f},     // the inverted sign leaves log10 out
    };
    for (const auto& c : cases) {
        SingleWave s;
        s.seq.ratioParams.ratioMode = c.ratioMode;
        s.seq.ratioParams.logOrPercent = c.transform;
        s.seq.ratioParams.minusDisp = c.minus;
        const std::vector<float> v = values(s.seq, 3, 1);
        ASSERT_EQ(v.size(), std::size_t(W * H));
        for (float x : v)
            EXPECT_FLOAT_EQ(x, c.expected) << c.ratioMode << " " << c.transform << " " << c.minus;
    }

    // Mode 2 with F - b equal to F0 - b gives 0; 12-bit data give what 16-bit data give.
    SingleWave same;
    same.seq.ratioParams.ratioMode = 2;
    fill<std::uint16_t>(same.seq, [](std::int64_t, int, int x, int) { return 60 + x; });
    same.seq.ratioParams.f0Frame_ = 1;
    EXPECT_EQ(values(same.seq, 3, 1), std::vector<float>(W * H, 0.0f));
    SingleWave twelve(4);
    twelve.seq.ratioParams.ratioMode = 2;
    SingleWave sixteen(2);
    sixteen.seq.ratioParams.ratioMode = 2;
    EXPECT_EQ(values(twelve.seq, 3, 1), values(sixteen.seq, 3, 1));
}

TEST(RegionPixels, FuraCalibrationOfTwoChannels)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 2, 2, 1), 0);
    fill<std::uint16_t>(seq, [](std::int64_t, int c, int x, int) { return c == 0 ? 2 * (20 + x) : 20 + x; });
    seq.ratioParams.ratioMode = 4;
    seq.ratioParams.calcium = 1;
    seq.ratioParams.fura.Kd = 224;
    seq.ratioParams.fura.Rmin = 0.5;
    seq.ratioParams.fura.Rmax = 10;
    seq.ratioParams.fura.beta = 1;
    seq.ratioParams.fura.visc = 1;
    ASSERT_TRUE(seq.ratioParams.isCalciumDisplay());
    for (float v : values(seq, 3, 1))
        EXPECT_FLOAT_EQ(v, 42.0f);  // (2 - 0.5) x 224 / (10 - 2)
    // Without the calibration the ratio itself; a zero denominator gives 0 and
    // leaves the next pixel alone.
    seq.ratioParams.calcium = 0;
    static_cast<std::uint16_t*>(seq.frameData(1, 1, 0, 0))[1] = 0;
    const std::vector<float> v = values(seq, 3, 1);
    EXPECT_FLOAT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    // The plain image's own version: the same ratio, no background or conversion.
    seq.fixedBackgroundOn = 1;
    *seq.backgroundValues.at(0) = 5;
    heapT<float> plain;
    ASSERT_EQ(seq.BioImage::getRegionPixels(3, 1, 0, 0, plain, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(plain[0], 2.0f);
    EXPECT_EQ(plain[1], 0.0f);
    EXPECT_FLOAT_EQ(plain[2], 2.0f);
}

TEST(RegionPixels, RefusedRegionsFramesAndThresholdedPoints)
{
    SingleWave s;
    s.seq.ratioParams.ratioMode = 1;
    heapT<float> out;
    out.allocate(3, true);
    EXPECT_EQ(s.seq.getRegionPixels(3, 1, 1, 0, out, nullptr, nullptr), kStatusError);  // one region only
    EXPECT_EQ(out.count(), 3);  // left as it was

    // The dim pixel is replaced: one value 0, the replacement 0 and 9999.
    s.seq.ratioParams.cutoffDimmPixel = true;
    s.seq.displayRanges[0].dispMin = 200;
    float replacement = 1;
    const vec2<int> at{2, 1};
    EXPECT_EQ(s.seq.getRegionPixels(3, 1, 0, 0, out, &at, &replacement), 9999);
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(replacement, 0.0f);
    s.seq.displayRanges[0].dispMin = 0;
    EXPECT_EQ(s.seq.getRegionPixels(3, 1, 0, 0, out, &at, &replacement), 0);
    EXPECT_TRUE(std::isnan(replacement));
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    const vec2<int> outside{W, 0};
    EXPECT_EQ(s.seq.getRegionPixels(3, 1, 0, 0, out, &outside, nullptr), kStatusError);

    // An extra first F2 frame is refused among several frames, not as the only one.
    SeqImage f2;
    ASSERT_EQ(f2.setupFormat({1, 1}, 2, W, H, 1, 3, 1), 0);
    f2.firstF2 = 1;
    int st = 0;
    values(f2, 3, 0, 0, &st);
    EXPECT_EQ(st, kStatusError);
    SeqImage only;
    ASSERT_EQ(only.setupFormat({1, 1}, 2, W, H, 1, 1, 1), 0);
    only.firstF2 = 1;
    values(only, 3, 0, 0, &st);
    EXPECT_NE(st, kStatusError);
}

// Both threshold rules take a value lying exactly on their limit: a numerator
// equal to the raw lower display limit is dim, a denominator equal to the
// ratio threshold is masked. F - b = 100 and F0 - b = 50 in every pixel.
TEST(RegionPixels, ThresholdRulesTakeAValueOnTheirLimit)
{
    const struct {
        const char* what;
        bool cutoff, autoMask;
        double rawLow;
        float threshold;
        int pointResult;
        float value;
    } cases[] = {
        {"numerator on the raw lower limit", true, false, 110, 0, 9999, 0.0f},
        {"numerator above the raw lower limit", true, false, 109, 0, 0, 2.0f},
        {"denominator on the threshold", false, true, 0, 50, 9999, 0.25f},
        {"denominator above the threshold", false, true, 0, 49.5f, 0, 2.0f},
    };
    for (const auto& c : cases) {
        SingleWave s;
        s.seq.ratioParams.ratioMode = 1;
        s.seq.ratioParams.cutoffDimmPixel = c.cutoff;
        s.seq.ratioParams.autoMask = c.autoMask;
        s.seq.displayRanges[0].dispMin = c.rawLow;
        s.seq.ratioLevels[0] = c.threshold;
        DisplayRangeRecord* shown = s.seq.displayRangeRecord(0, 3);
        ASSERT_NE(shown, nullptr);
        if (c.autoMask)
            shown->dispMin = 0.25;  // what a masked pixel shows
        heapT<float> out;
        float replacement = 1;
        const vec2<int> at{1, 2};
        EXPECT_EQ(s.seq.getRegionPixels(3, 1, 0, 0, out, &at, &replacement), c.pointResult) << c.what;
        ASSERT_EQ(out.count(), 1) << c.what;
        EXPECT_FLOAT_EQ(out[0], c.value) << c.what;
        if (c.pointResult == 9999)
            EXPECT_FLOAT_EQ(replacement, c.value) << c.what;
        else
            EXPECT_TRUE(std::isnan(replacement)) << c.what;
        // The whole region follows the same rule.
        EXPECT_EQ(values(s.seq, 3, 1), std::vector<float>(W * H, c.value)) << c.what;
    }
}

TEST(RegionPixels, ExtraF2DenominatorIsInterpolatedInTime)
{
    // One channel, F2 frames first (value 10) and last (value 21), at 0 and 100 ms.
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 1, 5, 1), 0);
    seq.firstF2 = seq.lastF2 = 1;
    fill<std::uint16_t>(seq, [](std::int64_t f, int, int, int) { return f == 0 ? 10 : f == 4 ? 21 : 62; });
    for (std::int64_t f = 0; f < 5; ++f)
        *seq.frameTimeEntry(f) = std::int32_t(f * 25);
    seq.ratioParams.ratioMode = 4;
    // Halfway (50 ms): 10 + 11 x 50 / 100 = 15 (truncated toward zero); 62 / 15.
    EXPECT_FLOAT_EQ(values(seq, 3, 2)[0], 62.0f / 15.0f);
    // Only the first F2 frame: the denominator is that frame.
    seq.lastF2 = 0;
    EXPECT_FLOAT_EQ(values(seq, 3, 2)[0], 62.0f / 10.0f);
    // No time between the F2 frames: refused.
    seq.lastF2 = 1;
    *seq.frameTimeEntry(4) = 0;
    int st = 0;
    values(seq, 3, 2, 0, &st);
    EXPECT_EQ(st, kStatusError);
}

TEST(RegionPixels, LineScanRowsAgainstTheirBaselineRows)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 1, 1, 1), 0);
    fill<std::uint16_t>(seq, [](std::int64_t, int, int x, int y) { return (x + 1) * (y + 1); });
    seq.ratioParams.f0mode = 2;
    seq.ratioParams.f0Line.from = 99;  // past the last row: the last row is the baseline
    seq.ratioParams.f0Line.averageN = 5;
    const std::vector<float> v = values(seq, 3, 0);
    for (int x = 0; x < W; ++x) {
        EXPECT_FLOAT_EQ(v[std::size_t(2 * W + x)], 1.0f);
        EXPECT_FLOAT_EQ(v[std::size_t(x)], 1.0f / 3.0f);
    }
    // A point asks for the converted value of that pixel alone.
    heapT<float> one;
    const vec2<int> at{1, 0};
    ASSERT_EQ(seq.getRegionPixels(3, 0, 0, 0, one, &at, nullptr), 0);
    ASSERT_EQ(one.count(), 1);
    EXPECT_FLOAT_EQ(one[0], 1.0f / 3.0f);
}

TEST(BackgroundValues, RulesInOrder)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 2, 3, 1), 0);
    fill<std::uint16_t>(seq, [](std::int64_t f, int c, int x, int) { return 100 * (f + 1) + 10 * c + x; });
    *seq.backgroundValues.at(0) = 3;
    *seq.backgroundValues.at(1) = 7;

    // Last ROI without a ROI: the fixed values decide.
    seq.expFlags |= Fura2Exp::expLastRoiBackground;
    seq.fixedBackgroundOn = 1;
    {
        BackgroundValues bv(seq, 1, 0, 0, 0, nullptr, 2, -1, nullptr, 2, -1, nullptr, 0);
        EXPECT_EQ(bv.a.value, 3);
        EXPECT_EQ(bv.b.value, 7);  // a ratio experiment, mode 0: channel 1's value
        EXPECT_EQ(bv.c.value, 0);
    }
    seq.ratioParams.ratioMode = 1;
    {
        BackgroundValues bv(seq, 1, 0, 0, 0, nullptr, 2, -1, nullptr, 2, -1, nullptr, 0);
        EXPECT_EQ(bv.b.value, 3);  // a normalising mode: slot A's channel
    }
    // With a ROI, its mean on each slot's channel.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 1)));
    {
        BackgroundValues bv(seq, 1, 0, 0, 0, nullptr, 2, 1, nullptr, 2, -1, nullptr, 0);
        EXPECT_FLOAT_EQ(float(bv.a.value), 200.5f);
        EXPECT_FLOAT_EQ(float(bv.b.value), 210.5f);
    }
    // Nothing valid: zeros and no images.
    seq.expFlags &= ~Fura2Exp::expLastRoiBackground;
    seq.fixedBackgroundOn = 0;
    seq.frameBackgroundOn = 1;
    {
        BackgroundValues bv(seq, 1, 0, 0, -1, nullptr, 2, 9, nullptr, 2, -1, nullptr, 0);
        EXPECT_EQ(bv.a.value, 0);
        EXPECT_FALSE(bv.a.image || bv.b.image || bv.c.image);
    }
    // Background frames: frame 0 pixel by pixel; slots B and C share A's image;
    // the image's settings are as before afterwards.
    {
        BackgroundValues bv(seq, 2, 0, 0, 1, nullptr, 2, -1, nullptr, 2, -1, nullptr, 0);
        ASSERT_TRUE(bv.a.image);
        EXPECT_EQ(static_cast<const std::uint16_t*>(bv.a.image)[3], 113);
        EXPECT_EQ(bv.b.image, bv.a.image);
        EXPECT_EQ(bv.c.image, bv.a.image);
    }
    EXPECT_EQ(seq.frameBackgroundOn, 1);
    EXPECT_EQ(seq.fixedBackgroundOn, 0);
    EXPECT_EQ(seq.expFlags & Fura2Exp::expLastRoiBackground, 0);
    EXPECT_EQ(*seq.backgroundValues.at(0), 3);
    EXPECT_EQ(*seq.backgroundValues.at(1), 7);
}

// Records made on many threads at once on one image in background-frame mode
// never see another record's neutralised settings: every image stays per pixel,
// and the settings come back as they were.
TEST(BackgroundValues, ConcurrentBackgroundFrameRecordsDoNotInterleave)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 1, 3, 1), 0);
    fill<std::uint16_t>(seq, [](std::int64_t f, int, int x, int) { return 10 * (f + 1) + x; });
    seq.frameBackgroundOn = 1;
    *seq.backgroundValues.at(0) = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                BackgroundValues bv(seq, 1, 0, 0, 0, nullptr, 2, -1, nullptr, 2, -1, nullptr, 0);
                if (!bv.a.image || bv.a.value != 0)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(seq.frameBackgroundOn, 1);
    EXPECT_EQ(seq.fixedBackgroundOn, 0);
    EXPECT_EQ(*seq.backgroundValues.at(0), 4);
}

// Unmixed joint channels over a background frame: the ratio is that of the
// unmixed signals, (72, 40) over frame 0, the background frame being shown
// (and subtracted) as it was recorded.
TEST(RegionPixels, RatioOfJointChannelsUnmixedOverTheBackgroundFrame)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, W, H, 2, 3, 1), 0);
    fill<std::uint16_t>(seq, [](std::int64_t f, int c, int x, int) {
        return c == 0 ? (f == 0 ? 20 : 100) + x : (f == 0 ? 10 : 50);
    });
    seq.headerFlag2 = 1;
    const double shear[12] = {1, 0.2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        *seq.bleedThroughParams.at(i) = shear[i];
    seq.frameBackgroundOn = 1;
    seq.ratioParams.ratioMode = 4;
    const std::vector<float> v = values(seq, 3, 1);
    ASSERT_EQ(v.size(), std::size_t(W * H));
    for (float r : v)
        EXPECT_FLOAT_EQ(r, 1.8f);
}

// The plain quotient of float channels: a zero denominator gives 0 whatever
// the numerator (not a number included), a denominator that is not a number
// gives not a number, the others their quotient.
TEST(RegionPixels, FloatQuotientsOfZeroAndNotANumber)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 6, W, H, 2, 1, 1), 0);
    const float nan = std::nanf("");
    const float num[W * H] = {6, nan, 6, -0.0f, 1, 2, 3, 4, 5, 6, 7, nan};
    const float den[W * H] = {3, 0, -0.0f, 2, nan, 4, 4, 4, 4, 4, 4, 2};
    std::memcpy(seq.frameData(0, 0, 0, 0), num, sizeof num);
    std::memcpy(seq.frameData(0, 1, 0, 0), den, sizeof den);
    seq.ratioParams.ratioMode = 4;
    const std::vector<float> v = values(seq, 3, 0);
    ASSERT_EQ(v.size(), std::size_t(W * H));
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], -0.0f);
    EXPECT_TRUE(std::isnan(v[4]));
    for (int i = 5; i < 11; ++i)
        EXPECT_EQ(v[std::size_t(i)], float(i - 3) / 4.0f) << i;
    EXPECT_TRUE(std::isnan(v[11]));
}
