// ROI pixel lists, ROI regions and the ROI time courses of a sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image/sequence/CalcMeanRec.h"
#include "image/sequence/SeqImage.h"

namespace {

std::vector<std::int32_t> indicesOf(Roi::Element& e, bool oval, vec2<std::int32_t> bin, rectT<int> frame,
                                    const std::uint8_t* mask = nullptr)
{
    return *pixelIndicesInRect(e, oval, bin, frame, mask);
}

TEST(RoiPixelList, RectangleOvalPolygonAndMask)
{
    Roi rect(rectT<double>(2, 1, 4, 3));
    Roi::Element& e = *rect.elements.at(0);
    EXPECT_EQ(indicesOf(e, false, {1, 1}, {0, 0, 10, 10}),
              (std::vector<std::int32_t>{12, 13, 14, 15, 22, 23, 24, 25, 32, 33, 34, 35}));

    // The same request is served from the cache; another y binning rebuilds the list.
    const auto first = pixelIndicesInRect(e, false, {1, 1}, {0, 0, 10, 10}, nullptr);
    EXPECT_EQ(pixelIndicesInRect(e, false, {1, 1}, {0, 0, 10, 10}, nullptr), first);
    const auto rebuilt = pixelIndicesInRect(e, false, {1, 2}, {0, 0, 10, 10}, nullptr);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(*first, (std::vector<std::int32_t>{12, 13, 14, 15, 22, 23, 24, 25, 32, 33, 34, 35}));  // snapshot kept
    EXPECT_EQ(*rebuilt, (std::vector<std::int32_t>{2, 3, 4, 5}));  // rows 0.5 .. 2 in binned pixels

    // The inscribed oval of 5 x 5, row by row: 2; 0-3; 0-4; 0-3; 2.
    Roi oval(rectT<double>(0, 0, 5, 5));
    EXPECT_EQ(indicesOf(*oval.elements.at(0), true, {1, 1}, {0, 0, 10, 10}),
              (std::vector<std::int32_t>{2, 10, 11, 12, 13, 20, 21, 22, 23, 24, 30, 31, 32, 33, 42}));

    // A triangle with a vertex exactly at a pixel row: the half-open edges count it once.
    Roi poly(rectT<double>(0, 0, 1, 1));
    poly.kind = Roi::kindPolygon;
    Roi::Element& pe = *poly.elements.at(0);
    pe.points.resize(0, false);
    for (vec2<double> p : {vec2<double>{0.5, -0.5}, vec2<double>{4.5, 2}, vec2<double>{0.5, 4.5}})
        pe.points.appendCopy(p);
    pe.changed = 1;
    pe.clearCaches();
    EXPECT_EQ(indicesOf(pe, false, {1, 1}, {0, 0, 10, 10}),
              (std::vector<std::int32_t>{1, 11, 12, 21, 22, 23, 31, 32}));

    // A mask over the whole ROI leaves nothing; a changed mask rebuilds.
    std::vector<std::uint8_t> mask(100 / 8 + 4, 0xff);
    EXPECT_TRUE(indicesOf(e, false, {1, 1}, {0, 0, 10, 10}, mask.data()).empty());
    mask.assign(mask.size(), 0);
    mask[1] = 1 << 4;  // bit 12: pixel (2, 1)
    EXPECT_EQ(indicesOf(e, false, {1, 1}, {0, 0, 10, 10}, mask.data()).size(), 11u);

    // A frame of 3 x 3 pixels: its last bit lies alone in the second mask byte,
    // and a change of that bit alone rebuilds the list.
    Roi whole(rectT<double>(0, 0, 3, 3));
    Roi::Element& we = *whole.elements.at(0);
    std::uint8_t small[2] = {0, 0};
    EXPECT_EQ(indicesOf(we, false, {1, 1}, {0, 0, 3, 3}, small).size(), 9u);
    small[1] = 1;  // bit 8: pixel (2, 2)
    EXPECT_EQ(indicesOf(we, false, {1, 1}, {0, 0, 3, 3}, small),
              (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Row spans cover the index list's pixels in its order, and their means are
// those of the index list to the bit: every shape, mask, binning, pixel type
// and cutoff, on random planes.
TEST(RoiSpanMean, EqualsTheIndexListMeanOfEveryShapeAndType)
{
    const rectT<int> frame(3, 2, 37, 23);
    const std::size_t pixels = 37 * 23;
    std::vector<std::uint8_t> mask(pixels / 8 + 1);
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::uint8_t& b : mask)
        b = std::uint8_t(next() >> 24 & next() >> 24);  // about a quarter of the bits set
    std::vector<std::uint8_t> wide(pixels / 8 + 1, 0);
    wide[10] = 0xff;  // a run of eight masked pixels
    std::vector<std::uint8_t> u8(pixels), s8(pixels);
    std::vector<std::uint16_t> u16(pixels);
    std::vector<std::int16_t> s16(pixels);
    std::vector<std::int32_t> s32(pixels);
    std::vector<float> f32(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        u8[i] = std::uint8_t(next() >> 24);
        s8[i] = std::uint8_t(next() >> 24);
        u16[i] = std::uint16_t(next() >> 16);
        s16[i] = std::int16_t(next() >> 16);
        s32[i] = std::int32_t(next());
        f32[i] = i % 97 == 5 ? std::numeric_limits<float>::quiet_NaN() : float(std::int32_t(next())) / 977.0f;
    }
    const struct {
        int type;
        const void* plane;
    } planes[] = {{1, u8.data()}, {7, s8.data()}, {2, u16.data()}, {3, s16.data()}, {8, s32.data()}, {6, f32.data()}};

    Roi rect(rectT<double>(5.5, 3.2, 20.7, 11.1));
    Roi clipped(rectT<double>(-4, 15, 60, 40));  // past the frame on three sides
    Roi oval(rectT<double>(8, 4, 23, 17));
    Roi poly(rectT<double>(0, 0, 1, 1));
    poly.kind = Roi::kindPolygon;
    Roi::Element& pe = *poly.elements.at(0);
    pe.points.resize(0, false);
    for (vec2<double> p : {vec2<double>{4.2, 20.5}, vec2<double>{28.7, 3.1}, vec2<double>{38.9, 22.4},
                           vec2<double>{20, 12}})
        pe.points.appendCopy(p);
    pe.changed = 1;
    const struct {
        Roi* roi;
        bool oval;
        vec2<std::int32_t> bin;
    } shapes[] = {{&rect, false, {1, 1}}, {&clipped, false, {1, 1}}, {&oval, true, {1, 1}},
                  {&poly, false, {1, 1}}, {&rect, false, {2, 1}},    {&oval, true, {1, 2}}};
    for (const auto& shape : shapes)
        for (const std::uint8_t* m : std::vector<const std::uint8_t*>{nullptr, mask.data(), wide.data()}) {
            Roi::Element& e = *shape.roi->elements.at(0);
            const std::vector<std::int32_t> list = *pixelIndicesInRect(e, shape.oval, shape.bin, frame, m);
            const auto spans = pixelSpansInRect(e, shape.oval, shape.bin, frame, m);
            ASSERT_TRUE(spans);
            std::vector<std::int32_t> expanded;
            for (const RoiRowSpan& r : *spans) {
                EXPECT_GT(r.length, 0);
                for (std::int32_t i = 0; i < r.length; ++i)
                    expanded.push_back(r.first + i);
            }
            ASSERT_EQ(expanded, list);
            ASSERT_GT(list.size(), 10u);
            for (const auto& plane : planes)
                for (bool cutoff : {false, true})
                    for (float level : {-20.5f, 0.0f, 100.9f, 30000.0f}) {
                        SCOPED_TRACE(testing::Message() << "type " << plane.type << " cutoff " << cutoff << " level "
                                                        << level << " pixels " << list.size());
                        const float a = roiListMean(list.data(), list.size(), plane.plane, plane.type, cutoff, level,
                                                    false);
                        const float b = roiSpanMean(spans->data(), spans->size(), plane.plane, plane.type, cutoff,
                                                    level);
                        if (std::isnan(a))
                            EXPECT_TRUE(std::isnan(b));
                        else
                            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
                    }
        }
    // No span, and a plane or type that is not there.
    EXPECT_EQ(roiSpanMean(nullptr, 0, u16.data(), 2, false, 0), 0.0f);
    const RoiRowSpan one{0, 4};
    EXPECT_TRUE(std::isnan(roiSpanMean(&one, 1, nullptr, 2, false, 0)));
    EXPECT_TRUE(std::isnan(roiSpanMean(&one, 1, u16.data(), 9, false, 0)));
}

TEST(RoiListMean, CutoffLevelFollowsThePixelType)
{
    const std::uint16_t u16[] = {99, 100, 101, 0};
    const std::int16_t s16[] = {-4, -3, 5, -10};
    const float f32[] = {1, std::numeric_limits<float>::quiet_NaN(), 3, -1};
    const std::int32_t idx[] = {0, 1, 2, 3};
    struct Case {
        const void* plane;
        int type;
        bool cutoff;
        float level;
        bool sparse;
        float expected;
    } cases[] = {
        {u16, 2, true, 100.7f, false, 100.5f},  // level 100: 99 and 0 are left out
        {u16, 4, true, -5.0f, false, 75.0f},    // a negative level counts every pixel of an unsigned type
        {u16, 2, false, 1000.0f, false, 75.0f},
        {s16, 3, true, -3.5f, false, 1.0f},     // level -3: -3 and 5
        {u16, 2, true, 200.0f, false, 0.0f},    // nothing above the level
        {f32, 6, true, 0.0f, false, 2.0f},      // a shape leaves NaN out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " level " << c.level);
        EXPECT_FLOAT_EQ(roiListMean(idx, 4, c.plane, c.type, c.cutoff, c.level, c.sparse), c.expected);
    }
    EXPECT_TRUE(std::isnan(roiListMean(idx, 4, f32, 6, true, 0.0f, true)));  // a sparse list counts NaN
    EXPECT_TRUE(std::isnan(roiListMean(idx, 4, u16, 9, false, 0.0f, false)));
    EXPECT_EQ(roiListMean(idx, 0, u16, 2, false, 0.0f, false), 0.0f);
}

// A sequence of u16 frames whose pixel (x, y) of frame f, channel c is given by a function.
template <class F>
void fillFrames(SeqImage& seq, F value)
{
    const rectT<int> r = seq.subRect(0);
    for (std::int64_t f = 0; f < seq.frameCount(); ++f)
        for (int c = 0; c < seq.wavelengthCount; ++c) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, c, 0, 0));
            for (int y = 0; y < r.s.y; ++y)
                for (int x = 0; x < r.s.x; ++x)
                    p[y * r.s.x + x] = std::uint16_t(value(f, c, x, y));
        }
}

void addRoi(SeqImage& seq, double x, double y, double w, double h)
{
    seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h)));
}

TEST(RoiRegion, BinningAndTiles)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({2, 2}, 2, 32, 32, 1, 2, 1), 0);
    addRoi(seq, 10, 10, 5, 5);
    int panel = -1, stride = 0;
    std::int64_t offset = 0;
    rectT<int> r;
    ASSERT_EQ(seq.roiPixelRegion(0, 0, panel, offset, r, stride), 0);
    EXPECT_EQ(panel, 0);
    EXPECT_EQ(r.o.x, 5);
    EXPECT_EQ(r.o.y, 5);
    EXPECT_EQ(r.s.x, 2);
    EXPECT_EQ(r.s.y, 2);
    EXPECT_EQ(stride, 32);
    EXPECT_EQ(offset, 5 * 32 + 5);

    // 2 x 2 tiles of 100 x 100: a ROI across the right edge of tile 1 is clipped to it.
    SeqImage tiled;
    ASSERT_EQ(tiled.setupFormat({1, 1}, 2, 100, 100, 1, 2, 1), 0);
    tiled.tilesX = tiled.tilesY = 2;
    addRoi(tiled, 150, 80, 100, 10);
    addRoi(tiled, 500, 500, 5, 5);  // meets no tile
    ASSERT_EQ(tiled.roiPixelRegion(0, 0, panel, offset, r, stride), 0);
    EXPECT_EQ(panel, 1);
    EXPECT_EQ(r.o.x, 150);
    EXPECT_EQ(r.s.x, 50);
    EXPECT_EQ(offset, 80 * 100 + 50);
    CalcMeanRec::RoiT rec;
    rec.locate(tiled, 0, 0);
    EXPECT_TRUE(rec.valid);
    EXPECT_EQ(rec.offset, 10000 + 80 * 100 + 50);  // plus the pixels of tile 0
    EXPECT_EQ(tiled.roiPixelRegion(1, 0, panel, offset, r, stride), kStatusError);

    // A caller-supplied plane of the whole frame is advanced to tile 3: 30000 pixels.
    std::vector<std::uint16_t> plane(40000, 1);
    std::fill(plane.begin() + 30000, plane.end(), 7);
    addRoi(tiled, 120, 120, 10, 10);
    EXPECT_FLOAT_EQ(tiled.calcRoiMean(0, 2, 0, false, false, plane.data(), 2), 7.0f);
}

// A two-channel sequence with three ROIs whose means are known in closed form.
struct Fixture {
    SeqImage seq;
    static constexpr int W = 16, H = 16;
    explicit Fixture(std::int64_t frames, int channels = 2)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, W, H, channels, frames, 1), 0);
        // value = 10 + 3 f + 100 c + x: the mean of a ROI is 10 + 3 f + 100 c + its centre column
        fillFrames(seq, [](std::int64_t f, int c, int x, int) { return 10 + 3 * f + 100 * c + x; });
        addRoi(seq, 0, 0, 4, 4);   // mean x 1.5
        addRoi(seq, 8, 2, 2, 6);   // mean x 8.5
        addRoi(seq, 12, 0, 4, 16); // mean x 13.5
    }
    float mean(std::int64_t f, int c, int roi) const
    {
        const double cx[] = {1.5, 8.5, 13.5};
        return float(10 + 3 * f + 100 * c + cx[roi]);
    }
    SeqPlot& plot(int k) { return *seq.timeCoursePlot(k); }
    int run()
    {
        EXPECT_EQ(seq.updateTimeCoursePlots(), 0);
        return seq.calcRoiTimeCourses();
    }
};

TEST(RoiTimeCourses, RawMeansBackgroundsAndRanges)
{
    Fixture fx(40);
    ASSERT_EQ(fx.run(), 0);
    for (std::int64_t f : {0, 17, 39})
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 3; ++r)
                EXPECT_FLOAT_EQ(fx.plot(c).storedValue(r, f, 0), fx.mean(f, c, r)) << f << c << r;
    // The range spans every stored value of the pass, whatever the order of the frames.
    EXPECT_TRUE(fx.plot(0).yDataRangeValid);
    EXPECT_DOUBLE_EQ(fx.plot(0).yDataRange[0], fx.mean(0, 0, 0));
    EXPECT_DOUBLE_EQ(fx.plot(0).yDataRange[1], fx.mean(39, 0, 2));
    // Outside the table: 0.
    EXPECT_EQ(fx.plot(0).storedValue(3, 0, 0), 0.0f);
    EXPECT_EQ(fx.plot(0).storedValue(0, 40, 0), 0.0f);
    EXPECT_EQ(fx.plot(0).storedValue(-1, 0, 1), 0.0f);

    // "lastROI": ROI 0's background is ROI 2's mean, ROI 2's its own.
    fx.seq.expFlags |= Fura2Exp::expLastRoiBackground;
    ASSERT_EQ(fx.run(), 0);
    EXPECT_FLOAT_EQ(fx.plot(1).storedValue(0, 5, 1), fx.mean(5, 1, 2));
    EXPECT_FLOAT_EQ(fx.plot(1).storedValue(2, 5, 1), fx.mean(5, 1, 2));

    // "firstFrame": every frame's background is the ROI's frame-0 mean of this pass.
    fx.seq.expFlags &= ~Fura2Exp::expLastRoiBackground;
    fx.seq.frameBackgroundOn = 1;
    fillFrames(fx.seq, [](std::int64_t f, int c, int x, int) { return 50 + 2 * f + 100 * c + x; });
    ASSERT_EQ(fx.run(), 0);
    for (std::int64_t f = 0; f < 40; ++f)
        ASSERT_FLOAT_EQ(fx.plot(0).storedValue(1, f, 1), 58.5f) << f;

    // Fixed values, single channel with a last F2 frame, ratio mode 0: the last frame takes the second value.
    Fixture one(6, 1);
    one.seq.lastF2 = 1;
    one.seq.fixedBackgroundOn = 1;
    *one.seq.backgroundValues.at(0) = 4;
    *one.seq.backgroundValues.at(1) = 9;
    ASSERT_EQ(one.run(), 0);
    EXPECT_FLOAT_EQ(one.plot(0).storedValue(0, 2, 1), 4.0f);
    EXPECT_FLOAT_EQ(one.plot(0).storedValue(0, 5, 1), 9.0f);
}

TEST(RoiTimeCourses, NoRoisStillTellsThePlotsAndMoreThanFiveChannelsAreReported)
{
    struct Counting : SeqPlot {
        using SeqPlot::SeqPlot;
        std::vector<std::int64_t>* codes = nullptr;
        int message(messageT& m) override
        {
            if (codes)
                codes->push_back(m.code);
            return 0;
        }
    };
    std::vector<std::int64_t> codes;
    SeqPlot::maker = [&](SeqImage& im, SeqPlot::Kind k, std::int32_t id, const char* name, double x, double y) {
        auto p = std::make_unique<Counting>(&im, k, id, name, x, y);
        if (id == 1001)
            p->codes = &codes;
        return p;
    };
    {
        SeqImage seq;
        SeqPlot::maker = nullptr;
        ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
        EXPECT_EQ(seq.calcRoiTimeCourses(), 0);
        EXPECT_EQ(codes, (std::vector<std::int64_t>{31014, 31051}));
    }
    SeqImage six;
    ASSERT_EQ(six.setupFormat({1, 1}, 2, 8, 8, 6, 3, 1), 0);
    addRoi(six, 0, 0, 2, 2);
    six.updateTimeCoursePlots();
    EXPECT_EQ(six.calcRoiTimeCourses(), kStatusMessageStored);

    SeqImage empty;
    EXPECT_EQ(empty.calcRoiTimeCourses(), kStatusError);  // no data loaded
}

TEST(DerivedTraces, RatioAndF0Rules)
{
    // Two channels, ratio mode 4: convertRatioValue of F1 against F2.
    Fixture two(12);
    two.seq.ratioParams.ratioMode = 4;
    ASSERT_EQ(two.run(), 0);
    EXPECT_FLOAT_EQ(two.plot(4).storedValue(1, 3, 0), two.mean(3, 0, 1) / two.mean(3, 1, 1));

    // Ratio mode 1, F0 window frames 5-9: F/F0 of channel 1, not channel 1 over 2.
    two.seq.ratioParams.ratioMode = 1;
    two.seq.ratioParams.f0Frame_ = 5;
    two.seq.ratioParams.f0AverageFrameN_ = 5;
    ASSERT_EQ(two.run(), 0);
    for (int r = 0; r < 3; ++r) {
        float sum = 0;
        for (int i = 5; i <= 9; ++i)
            sum += two.mean(i, 0, r);
        const float f0 = sum / 5;
        for (std::int64_t f = 0; f < 12; ++f)
            EXPECT_NEAR(two.plot(4).storedValue(r, f, 0), two.mean(f, 0, r) / f0, 1e-6) << r << " " << f;
        // ratioF2: channel 2 against its own F0
        float sum2 = 0;
        for (int i = 5; i <= 9; ++i)
            sum2 += two.mean(i, 1, r);
        EXPECT_NEAR(two.plot(5).storedValue(r, 2, 0), two.mean(2, 1, r) / (sum2 / 5), 1e-6);
    }

    // Ratio mode 0 converts nothing: "ratio" is channel 1 and "ratioF2" channel 2
    // in every frame, those of the F0 window too.
    Fixture plain(12);
    plain.seq.ratioParams.f0Frame_ = 0;
    plain.seq.ratioParams.f0AverageFrameN_ = 3;
    ASSERT_EQ(plain.run(), 0);
    for (std::int64_t f : {0, 2, 3, 11})
        for (int r = 0; r < 3; ++r) {
            EXPECT_FLOAT_EQ(plain.plot(4).storedValue(r, f, 0), plain.mean(f, 0, r)) << f << " " << r;
            EXPECT_FLOAT_EQ(plain.plot(5).storedValue(r, f, 0), plain.mean(f, 1, r)) << f << " " << r;
        }
    EXPECT_DOUBLE_EQ(plain.plot(5).yDataRange[0], plain.mean(0, 1, 0));

    // A window that reaches the last frame is never filled: those frames stay 0.
    Fixture shortRun(8);
    shortRun.seq.ratioParams.ratioMode = 1;
    shortRun.seq.ratioParams.f0Frame_ = 5;
    shortRun.seq.ratioParams.f0AverageFrameN_ = 10;
    ASSERT_EQ(shortRun.run(), 0);
    EXPECT_EQ(shortRun.plot(4).storedValue(0, 6, 0), 0.0f);

    // Previous-frame mode: exactly 1 at the first valid frame (after a dark frame), then F(t)/F(t-1).
    Fixture prev(6);
    prev.seq.expFlags |= Fura2Exp::expDark;
    prev.seq.ratioParams.ratioMode = 1;
    prev.seq.ratioParams.f0mode = 1;
    ASSERT_EQ(prev.run(), 0);
    EXPECT_EQ(prev.plot(4).storedValue(0, 0, 0), 0.0f);  // the dark frame
    EXPECT_EQ(prev.plot(4).storedValue(0, 1, 0), 1.0f);
    EXPECT_NEAR(prev.plot(4).storedValue(0, 3, 0), prev.mean(3, 0, 0) / prev.mean(2, 0, 0), 1e-6);

    // One channel with first and last F2 frames at 0 and 100 ms: at 25 ms the
    // denominator is F(L) + 0.25 (F(T) - F(L)).
    Fixture f2(5, 1);
    f2.seq.firstF2 = f2.seq.lastF2 = 1;
    for (std::int64_t f = 0; f < 5; ++f)
        *f2.seq.frameTimeEntry(f) = std::int32_t(f * 25);
    ASSERT_EQ(f2.run(), 0);
    const float L = f2.mean(0, 0, 0), T = f2.mean(4, 0, 0);
    EXPECT_NEAR(f2.plot(4).storedValue(0, 1, 0), f2.mean(1, 0, 0), 1e-4);  // ratio mode 0: no division
    f2.seq.ratioParams.ratioMode = 4;
    ASSERT_EQ(f2.run(), 0);
    EXPECT_NEAR(f2.plot(4).storedValue(0, 1, 0), f2.mean(1, 0, 0) / (L + 0.25f * (T - L)), 1e-6);
    EXPECT_EQ(f2.plot(4).storedValue(0, 0, 0), 0.0f);  // the F2 frames are special frames
    EXPECT_EQ(f2.plot(4).storedValue(0, 4, 0), 0.0f);
}

TEST(DerivedTraces, BackgroundRoiAndMarkedFramesDoNotWidenTheRange)
{
    Fixture fx(10);
    fx.seq.expFlags |= Fura2Exp::expLastRoiBackground;
    ASSERT_EQ(fx.run(), 0);
    // ratio = F1 / F2 with F = mean - last ROI mean; ROI 2 is the background ROI (0 / 0 = 0)
    const SeqPlot& ratio = fx.plot(4);
    double lo = 1e30, hi = -1e30;
    for (std::int64_t f = 0; f < 10; ++f)
        for (int r = 0; r < 2; ++r) {
            lo = std::min<double>(lo, ratio.storedValue(r, f, 0));
            hi = std::max<double>(hi, ratio.storedValue(r, f, 0));
        }
    EXPECT_DOUBLE_EQ(ratio.yDataRange[0], lo);
    EXPECT_DOUBLE_EQ(ratio.yDataRange[1], hi);
}

TEST(RoiMeanOfOneFrame, ChannelMeansAndSingleChannel)
{
    Fixture fx(4);
    float a, b, ba, bb;
    int i, j;
    ASSERT_EQ(fx.seq.roiChannelMeansAtFrame(2, 1, a, b, ba, bb, i, j), 0);
    EXPECT_FLOAT_EQ(a, fx.mean(2, 0, 1));
    EXPECT_FLOAT_EQ(b, fx.mean(2, 1, 1));
    EXPECT_FLOAT_EQ(fx.seq.calcRoiMean(3, 2, 1, false, false), fx.mean(3, 1, 2));
    EXPECT_EQ(fx.seq.calcRoiMean(3, 7, 1, false, false), 0.0f);  // no such ROI

    Fixture one(3, 1);
    b = bb = 5;
    ASSERT_EQ(one.seq.roiChannelMeansAtFrame(1, 0, a, b, ba, bb, i, j), 0);
    EXPECT_FLOAT_EQ(a, one.mean(1, 0, 0));
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(bb, 0.0f);
}

// The F0 image computed the slow way: every box mean summed pixel by pixel over
// the box clipped to the frame, then the window mean or the mean of the lowest n.
std::vector<float> directF0(SeqImage& seq, int c, int nx, int ny, int lowestN, std::int64_t first, std::int64_t last)
{
    const rectT<int> r = seq.subRect(0);
    const int w = r.s.x, h = r.s.y;
    std::vector<float> out(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::vector<double> perFrame;
            for (std::int64_t f = first; f <= last; ++f) {
                const auto* p = static_cast<const std::uint16_t*>(seq.frameData(f, c, 0, 0));
                double sum = 0;
                int n = 0;
                for (int yy = y - (ny - 1) / 2; yy <= y + ny / 2; ++yy)
                    for (int xx = x - (nx - 1) / 2; xx <= x + nx / 2; ++xx)
                        if (xx >= 0 && xx < w && yy >= 0 && yy < h) {
                            sum += p[yy * w + xx];
                            ++n;
                        }
                perFrame.push_back(sum / n);
            }
            std::sort(perFrame.begin(), perFrame.end());
            const std::size_t n = lowestN > 0 ? std::min<std::size_t>(std::size_t(lowestN), perFrame.size())
                                              : perFrame.size();
            double sum = 0;
            for (std::size_t k = 0; k < n; ++k)
                sum += perFrame[k];
            out[std::size_t(y * w + x)] = float(sum / double(n));
        }
    return out;
}

// The mean of a rectangle of a w-wide float image.
float rectMean(const std::vector<float>& image, int w, int x0, int y0, int rw, int rh)
{
    double sum = 0;
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x)
            sum += image[std::size_t(y * w + x)];
    return float(sum / (rw * rh));
}

TEST(F0Image, BoxMeansOverTheWindowOrTheLowestFrames)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 7, 5, 2, 6, 1), 0);
    // Values that rise and fall from frame to frame, so the lowest frames differ per pixel.
    fillFrames(seq, [](std::int64_t f, int c, int x, int y) { return (f * 37 + c * 11 + x * 13 + y * 7 + x * y * 5) % 97; });
    seq.ratioParams.f0Frame_ = 2;
    seq.ratioParams.f0AverageFrameN_ = 3;
    struct Case {
        int channel, box, lowestN;
        std::int64_t first, last;
    } cases[] = {
        {0, 1, 0, 2, 4}, {1, 3, 0, 2, 4}, {0, 1, 2, 0, 5}, {1, 3, 2, 0, 5}, {0, 3, 10, 0, 5},  // 10 > frames: all
    };
    for (const Case& k : cases) {
        heapT<float> out;
        ASSERT_EQ(seq.f0Image(3, k.channel, out, k.box, k.box, k.lowestN), 0);
        const std::vector<float> want = directF0(seq, k.channel, k.box, k.box, k.lowestN, k.first, k.last);
        ASSERT_EQ(out.count(), std::int64_t(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(out.data()[i], want[i], 1e-4) << k.channel << " " << k.box << " " << k.lowestN << " @" << i;
    }

    // Cached until the pixels change: a write without notice still reads the old image.
    heapT<float> before, cached, after, out;
    ASSERT_EQ(seq.f0Image(0, 0, before, 3, 3, 0), 0);
    fillFrames(seq, [](std::int64_t, int, int, int) { return 500; });
    ASSERT_EQ(seq.f0Image(5, 0, cached, 3, 3, 0), 0);
    EXPECT_EQ(cached.data()[0], before.data()[0]);
    seq.bufferSet.setChangedFlags();
    ASSERT_EQ(seq.f0Image(5, 0, after, 3, 3, 0), 0);
    EXPECT_FLOAT_EQ(after.data()[0], 500.0f);

    // A bad frame or channel, or an image without pixels: 256.
    for (auto [frame, channel] : {std::pair<std::int64_t, int>{-1, 0}, {6, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(seq.f0Image(frame, channel, out, 1, 1, 0), kStatusError) << frame << " " << channel;
    SeqImage empty;
    EXPECT_EQ(empty.f0Image(0, 0, out, 1, 1, 0), kStatusError);
}

// The F0 image is made of the frames as they are seen: the display smoothing,
// the outlier removal and the bleaching correction chosen are in it, and a
// change of any of them is what the next F0 image is made of.
TEST(F0Image, FollowsTheCorrectionSettingsOfTheFramesItReads)
{
    auto pixel = [](std::int64_t f, int c, int x, int y) { return 100 + (f * 37 + c * 11 + x * 13 + y * 7 + x * y * 5) % 97; };
    struct Setting {
        const char* name;
        std::int32_t filter, filterSize, outlierRadius;
        float outlierThreshold, bleachTau;
    };
    const Setting settings[] = {
        {"none", 0, 0, 0, 0, 0},          {"mean 3x3", 2, 0, 0, 0, 0},
        {"median 3x3", 6, 0, 0, 0, 0},    {"mean 7x7", 8, 7, 0, 0, 0},
        {"mean 5x5", 8, 5, 0, 0, 0},      {"outlier", 0, 0, 2, 5, 0},
        {"bleaching", 0, 0, 0, 0, 3},     {"none again", 0, 0, 0, 0, 0},
        {"mean 3x3 again", 2, 0, 0, 0, 0},
    };
    auto apply = [](SeqImage& seq, const Setting& s) {
        seq.displayFilter = s.filter;
        seq.displayFilterSize = s.filterSize;
        seq.outlierFilters[0].radius = s.outlierRadius;
        seq.outlierFilters[0].threshold = s.outlierThreshold;
        seq.bleachCorrection.tau = s.bleachTau;
    };
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 9, 8, 1, 6, 1), 0);
    fillFrames(seq, pixel);
    for (const std::int32_t lowestN : {0, 2})
        for (const Setting& s : settings) {
            apply(seq, s);
            heapT<float> got, want;
            ASSERT_EQ(seq.f0Image(3, 0, got, 3, 3, lowestN), 0);
            SeqImage fresh;
            ASSERT_EQ(fresh.setupFormat({1, 1}, 2, 9, 8, 1, 6, 1), 0);
            fillFrames(fresh, pixel);
            apply(fresh, s);
            ASSERT_EQ(fresh.f0Image(3, 0, want, 3, 3, lowestN), 0);
            ASSERT_EQ(got.count(), want.count());
            for (std::int64_t i = 0; i < want.count(); ++i)
                ASSERT_FLOAT_EQ(got.data()[i], want.data()[i]) << s.name << ", lowest " << lowestN << " @" << i;
        }
}

TEST(DerivedTraces, SmoothedF0ImageModes)
{
    // Single-wavelength F/F0 against the smoothed F0 image of channel 0 over each ROI.
    struct Case {
        int f0mode, box, lowestN;
        bool lastRoi;
    } cases[] = {{4, 3, 2, false}, {5, 3, 2, false}, {4, 1, 0, true}, {5, 3, 4, true}};
    for (const Case& k : cases) {
        Fixture fx(8);
        fx.seq.ratioParams.ratioMode = 1;
        fx.seq.ratioParams.f0mode = k.f0mode;
        fx.seq.ratioParams.f0Smooth.nxn = k.box;
        fx.seq.ratioParams.f0Smooth.lowestN = k.lowestN;
        fx.seq.ratioParams.f0Frame_ = 2;
        fx.seq.ratioParams.f0AverageFrameN_ = 3;
        if (k.lastRoi)
            fx.seq.expFlags |= Fura2Exp::expLastRoiBackground;
        ASSERT_EQ(fx.run(), 0);
        const int lowest = k.f0mode == 5 ? k.lowestN : 0;
        const std::vector<float> f0 = directF0(fx.seq, 0, k.box, k.box, lowest, lowest ? 0 : 2, lowest ? 7 : 4);
        const int rx[] = {0, 8, 12}, ry[] = {0, 2, 0}, rw[] = {4, 2, 4}, rh[] = {4, 6, 16};
        auto roiF0 = [&](int r) { return rectMean(f0, Fixture::W, rx[r], ry[r], rw[r], rh[r]); };
        for (int r = 0; r < (k.lastRoi ? 2 : 3); ++r)
            for (std::int64_t f : {0, 3, 7}) {
                const float F = k.lastRoi ? fx.mean(f, 0, r) - fx.mean(f, 0, 2) : fx.mean(f, 0, r);
                const float F0 = k.lastRoi ? roiF0(r) - roiF0(2) : roiF0(r);
                EXPECT_NEAR(fx.plot(4).storedValue(r, f, 0), F / F0, 1e-5)
                    << k.f0mode << " " << k.box << " " << k.lowestN << " roi " << r << " frame " << f;
            }
    }

    // An F0 image that cannot be computed ends the frame's pass with its status:
    // the derived rows of the frame keep what they held.
    Fixture fx(6);
    fx.seq.ratioParams.ratioMode = 1;
    fx.seq.ratioParams.f0mode = 4;
    ASSERT_EQ(fx.run(), 0);
    const float held = fx.plot(4).storedValue(1, 3, 0), heldF2 = fx.plot(5).storedValue(1, 3, 0);
    ASSERT_NE(held, 0.0f);
    fx.seq.releaseData();
    EXPECT_EQ(fx.seq.calcRoiTimeCoursesAtFrame(3, false), kStatusError);
    EXPECT_EQ(fx.plot(4).storedValue(1, 3, 0), held);
    EXPECT_EQ(fx.plot(5).storedValue(1, 3, 0), heldF2);

    // The whole pass reports a failing F0 image too (a point list has none).
    Fixture points(6);
    points.seq.ratioParams.ratioMode = 1;
    points.seq.ratioParams.f0mode = 4;
    ASSERT_EQ(points.seq.updateTimeCoursePlots(), 0);
    points.seq.fixedPixelCount = Fixture::W;
    EXPECT_EQ(points.seq.calcRoiTimeCourses(), kStatusNotSupported);
}

// The full pass measures the ROIs in one walk over each frame's rows; its means
// and backgrounds are those of the ROI-after-ROI path to the bit, for every
// shape (edges crossed, one pixel, ovals overlapping, polygons, a tile of its
// own, shapes moved between frames, a ROI off the frame) and pixel type.
TEST(RoiFramePass, GivesTheMeansOfTheRoiAfterRoiPath)
{
    struct Shape {
        double x, y, w, h;
    };
    const Shape shapes[] = {
        {30, 20, 20, 20},  // across the right and bottom edges of tile 0 (into tile 1)
        {-5, -3, 10, 8},   // across the top left corner
        {20, 10, -6, 5},   // a negative width
        {7, 9, 1, 1},      // one pixel
        {50, 5, 12, 12},   // inside tile 1
        {4, 4, 16, 14},    // overlapping the next one
        {10, 8, 18, 12},
        {500, 500, 3, 3},  // on no tile: 0
    };
    for (int type : {2, 6, 1}) {
        for (bool oval : {false, true}) {
            SeqImage seq;
            ASSERT_EQ(seq.setupFormat({1, 1}, std::uint32_t(type), 40, 30, 2, 12, 1), 0);
            seq.tilesX = 2;
            seq.tilesY = 1;
            ASSERT_EQ(seq.allocateData(), 0);
            ASSERT_EQ(seq.subImageCount(), 2);
            std::mt19937 rng(std::uint32_t(type * 2 + oval));
            for (std::int64_t f = 0; f < seq.frameCount(); ++f)
                for (int c = 0; c < 2; ++c)
                    for (std::int64_t t = 0; t < 2; ++t) {
                        void* plane = seq.frameData(f, c, t, 0);
                        for (int i = 0; i < 40 * 30; ++i) {
                            if (type == 6)
                                static_cast<float*>(plane)[i] = float(rng() % 100000) / 7.0f;
                            else if (type == 1)
                                static_cast<std::uint8_t*>(plane)[i] = std::uint8_t(rng());
                            else
                                static_cast<std::uint16_t*>(plane)[i] = std::uint16_t(rng());
                        }
                    }
            seq.roiIsOval = oval;
            for (const Shape& s : shapes)
                addRoi(seq, s.x, s.y, s.w, s.h);
            // Polygons: a triangle in tile 0 and a quadrilateral in tile 1.
            for (const auto& pts : {std::vector<vec2<double>>{{2.5, 3}, {25, 12.5}, {6, 27}},
                                    std::vector<vec2<double>>{{45, 2}, {70, 6}, {66, 25}, {48, 20}}}) {
                listT<vec2<double>> l{0, 10};
                for (vec2<double> p : pts)
                    l.appendCopy(p);
                seq.rois().plist.appendCopy(new Roi(l, 0));
            }
            // ROI 3 moves for frame 4 alone and again from frame 9; ROI 4 grows from frame 7.
            auto key = [&](int r, std::int64_t f, rectT<double> rect, bool keep) {
                Roi* roi = seq.rois().at(r);
                roi->setElementAtFrame(new Roi::Element(roi, f, rect), keep, seq.frameCount());
            };
            key(3, 4, rectT<double>(33, 11, 3, 2), true);
            key(3, 9, rectT<double>(60, 20, 9, 9), false);
            key(4, 7, rectT<double>(45, 0, 30, 30), false);
            ASSERT_EQ(seq.rois().at(3)->elements.count(), 4);
            seq.fixedBackgroundOn = 0;
            seq.expFlags |= Fura2Exp::expLastRoiBackground;
            ASSERT_EQ(seq.updateTimeCoursePlots(), 0);
            ASSERT_TRUE(RoiFramePlan::applies(seq));

            auto stored = [&] {
                std::vector<float> v;
                for (int k = 0; k < 2; ++k)
                    for (int r = 0; r < int(seq.rois().count()); ++r)
                        for (std::int64_t f = 0; f < seq.frameCount(); ++f)
                            for (int set = 0; set < 2; ++set)
                                v.push_back(seq.timeCoursePlot(k)->storedValue(r, f, set));
                return v;
            };
            seq.roiFramePass = 0;
            ASSERT_EQ(seq.calcRoiTimeCourses(), 0);
            const std::vector<float> perRoi = stored();
            seq.roiFramePass = 1;
            ASSERT_EQ(seq.calcRoiTimeCourses(), 0);
            const std::vector<float> framePass = stored();
            ASSERT_EQ(perRoi.size(), framePass.size());
            EXPECT_EQ(std::memcmp(perRoi.data(), framePass.data(), perRoi.size() * sizeof(float)), 0)
                << "type " << type << (oval ? " oval" : "");

            // The plan itself, frame by frame, against the mean of each ROI alone.
            RoiFramePlan plan;
            for (std::int64_t f = 0; f < seq.frameCount(); ++f) {
                if (!plan.holds(f))
                    plan.make(seq, f);
                CalcMeanRec rec(seq, f);
                for (int c = 0; c < 2; ++c) {
                    std::vector<float> means(std::size_t(seq.rois().count()));
                    plan.measure(rec.channelSource(c), means.data());
                    for (int r = 0; r < int(means.size()); ++r) {
                        float alone = seq.calcRoiMean(f, r, c, false, false, nullptr, 0);
                        if (std::isnan(alone))
                            alone = 0;
                        ASSERT_EQ(std::memcmp(&means[std::size_t(r)], &alone, sizeof(float)), 0)
                            << "type " << type << " frame " << f << " channel " << c << " ROI " << r;
                    }
                }
            }
            // The plans change only where a shape does.
            RoiFramePlan at;
            at.make(seq, 5);
            EXPECT_EQ(at.fromFrame, 5);
            EXPECT_EQ(at.toFrame, 7);
        }
    }
}

} // namespace
