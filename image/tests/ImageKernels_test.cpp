#include "image/display/ImageKernels.h"
#include "numeric/otsuThreshold.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/display/DisplayRangeRecord.h"
#include "image/document/BioImage.h"
#include "image/document/PixelFormat.h"
#include "image/lut/ColorLut.h"
#include "image/tests/KernelReference.h"
#include "image/tests/MicroscopeFrames.h"

namespace {

// A w x h destination over its own bytes, the whole rectangle converted.
struct Dest {
    std::vector<unsigned char> bytes;
    KernelGeometry g;
    Dest(int w, int h, int bytesPerPixel = 1) : bytes(std::size_t(w * h * bytesPerPixel) + 64, 0xCC)
    {
        g.dest = bytes.data();
        g.stride = w * bytesPerPixel;
        g.w = w;
        g.h = h;
        g.rowLength = w;
    }
    unsigned at(int x, int y) const { return bytes[std::size_t(y * g.stride + x)]; }
    std::uint32_t word(int x, int y) const
    {
        std::uint32_t v;
        std::memcpy(&v, &bytes[std::size_t(y * g.stride + 4 * x)], 4);
        return v;
    }
};

// Every sample of a long row gets the same index whichever path converts it.
template <class T>
std::vector<unsigned> indicesOfRow(const std::vector<T>& v, float mn, float mx, bool inverted)
{
    std::vector<unsigned> out;
    for (int start = 0; start < 8; ++start) {  // every alignment of the output
        Dest d(int(v.size()) + 8, 1);
        d.g.dest += start;
        d.g.w = int(v.size());
        d.g.rowLength = d.g.w;
        convertValuesToIndices<T>(d.g, v.data(), mn, mx, inverted);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const unsigned x = d.bytes[std::size_t(start) + i];
            if (start == 0)
                out.push_back(x);
            else
                EXPECT_EQ(x, out[i]) << "sample " << i << " alignment " << start;
        }
    }
    return out;
}

} // namespace

TEST(ConvertValuesToIndices, IntegerRulesForEveryType)
{
    // 8-bit identity and its inversion over a 40-sample row (heads, groups, tails)
    std::vector<std::uint8_t> ramp(40);
    for (int i = 0; i < 40; ++i)
        ramp[std::size_t(i)] = std::uint8_t(i * 6);
    auto id = indicesOfRow(ramp, 0, 255, false);
    auto inv = indicesOfRow(ramp, 0, 255, true);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(id[std::size_t(i)], unsigned(i * 6));
        EXPECT_EQ(inv[std::size_t(i)], 255u - unsigned(i * 6));
    }
    // range 0..1: 0 gives 0, everything from 1 up 255, in every column
    std::vector<std::uint16_t> ones(30, 1);
    ones[0] = 0;
    ones[29] = 60000;
    auto binary = indicesOfRow(ones, 0, 1, false);
    EXPECT_EQ(binary[0], 0u);
    for (int i = 1; i < 30; ++i)
        EXPECT_EQ(binary[std::size_t(i)], 255u);

    const struct {
        double mn, mx, v;
        unsigned index;
    } cases[] = {
        {0, 4095, 0, 0},       {0, 4095, 4095, 255},  {0, 4095, 2048, 128}, {0, 4095, 5000, 255},  // 12-bit
        {0, 16383, 16383, 255}, {0, 16383, 8192, 128}, {100, 200, 50, 0},    {100, 200, 100, 0},
        {100, 200, 200, 255},  {-100, 100, -100, 0},  {-100, 100, 0, 127},  {-100, 100, 99, 253},
    };
    for (const auto& c : cases) {
        if (c.v >= 0 && c.v <= 65535) {
            auto u = indicesOfRow(std::vector<std::uint16_t>(20, std::uint16_t(c.v)), float(c.mn), float(c.mx), false);
            for (unsigned x : u)
                EXPECT_EQ(x, c.index) << c.mn << ".." << c.mx << " v " << c.v;
        }
        auto s = indicesOfRow(std::vector<std::int32_t>(20, std::int32_t(c.v)), float(c.mn), float(c.mx), false);
        EXPECT_EQ(s[0], c.index) << "int32 " << c.v;
        EXPECT_EQ(s[12], c.index) << "int32 " << c.v;
        if (c.v >= -32768 && c.v <= 32767) {
            auto h = indicesOfRow(std::vector<std::int16_t>(20, std::int16_t(c.v)), float(c.mn), float(c.mx), false);
            EXPECT_EQ(h[10], c.index) << "int16 " << c.v;
        }
    }
    auto sc = indicesOfRow(std::vector<std::int8_t>{-128, -1, 0, 127, -128, -1, 0, 127, -128, -1, 0, 127},
                           -128, 127, false);
    EXPECT_EQ(sc[0], 0u);
    EXPECT_EQ(sc[2], 128u);
    EXPECT_EQ(sc[3], 255u);
    EXPECT_EQ(sc[11], 255u);
}

TEST(ConvertValuesToIndices, ObservedRangeAndOneWideRectangles)
{
    // 1 x 5 column and 5 x 1 row, with a clipped offset into a wider source
    std::vector<std::uint16_t> src = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    Dest col(1, 5);
    col.g.rowLength = 2;
    col.g.ox = 1;
    ObservedRange r = convertValuesToIndices<std::uint16_t>(col.g, src.data(), 0, 255, false);
    EXPECT_EQ(r.minimum, 20);
    EXPECT_EQ(r.maximum, 100);
    EXPECT_EQ(col.at(0, 4), 100u);
    Dest row(5, 1);
    r = convertValuesToIndices<std::uint16_t>(row.g, src.data(), 0, 255, false);
    EXPECT_EQ(r.maximum, 50);
    EXPECT_EQ(row.at(4, 0), 50u);
    EXPECT_EQ(row.bytes[5], 0xCC);  // nothing past the rectangle
}

namespace {

// A frame of random samples (every 8- and 16-bit value among them) converted with
// its histogram counted, against the rules applied one sample at a time: every
// index, every bin, the observed range. Rows start at every alignment.
template <class T>
void checkSamplesAgainstReference(const std::vector<T>& samples, int w, float mn, float mx, bool inverted,
                                  int binCount, double low, double high, std::int32_t* framesOneByOne = nullptr)
{
    const int h = int(samples.size()) / w, stride = w + 5;
    Dest d(stride, h);
    d.g.dest += 3;
    d.g.w = w;
    d.g.rowLength = w;
    std::vector<int> bins(std::size_t(binCount), 1);  // counts are added to what the bins hold
    HistogramCount count;
    count.bins = bins.data();
    count.binCount = binCount;
    count.pixelCount = std::int64_t(samples.size());
    count.low = low;
    count.high = high;
    if (framesOneByOne)
        count.framesOneByOne = *framesOneByOne;
    const ObservedRange seen = convertValuesToIndices<T>(d.g, samples.data(), mn, mx, inverted, &count);
    if (framesOneByOne)
        *framesOneByOne = count.framesOneByOne;

    const std::string label = std::to_string(sizeof(T)) + (std::is_signed_v<T> ? "s " : "u ") + std::to_string(mn) +
                              ".." + std::to_string(mx) + " bins " + std::to_string(binCount) + " over " +
                              std::to_string(low) + ".." + std::to_string(high);
    const kernelref::IndexRule rule(mn, mx);
    std::vector<unsigned char> row(static_cast<std::size_t>(w));
    int wrong = 0;
    for (int y = 0; y < h && wrong < 5; ++y) {
        const unsigned char* got = d.g.dest + std::ptrdiff_t(y) * stride;
        kernelref::convertRow(rule, samples.data() + std::size_t(y) * w, row.data(), w, inverted, got);
        for (int x = 0; x < w && wrong < 5; ++x)
            if (got[x] != row[std::size_t(x)]) {
                ++wrong;
                ADD_FAILURE() << label << ": index at " << x << "," << y << " of "
                              << double(samples[std::size_t(y) * w + x]) << " is " << unsigned(got[x]) << ", not "
                              << unsigned(row[std::size_t(x)]);
            }
    }
    std::vector<int> expected(std::size_t(binCount), 1);
    kernelref::countValues(expected, samples.data(), samples.size(), low, high);
    ASSERT_TRUE(count.counted) << label;
    for (int b = 0; b < binCount && wrong < 10; ++b)
        if (bins[std::size_t(b)] != expected[std::size_t(b)]) {
            ++wrong;
            ADD_FAILURE() << label << ": bin " << b << " holds " << bins[std::size_t(b)] << ", not "
                          << expected[std::size_t(b)];
        }
    EXPECT_EQ(count.largest, *std::max_element(expected.begin(), expected.end())) << label;
    EXPECT_EQ(seen.minimum, double(*std::min_element(samples.begin(), samples.end()))) << label;
    EXPECT_EQ(seen.maximum, double(*std::max_element(samples.begin(), samples.end()))) << label;
}

// Rows enough that a frame of w-sample rows is counted by pairs of
// neighbours into a table of 257 * 257 counters as well as into bins: at
// least four samples a counter.
int rowsForPairs(int w)
{
    return (4 * 257 * 257 + w - 1) / w;
}

template <class T>
void checkAgainstReference(float mn, float mx, bool inverted, int binCount, double low, double high)
{
    // A small frame is counted sample by sample, a large one (an odd number
    // of samples) by pairs as far as 256 bins go.
    const int w = 1003;
    for (const int h : {70, rowsForPairs(w) | 1})
        checkSamplesAgainstReference(kernelref::randomSamples<T>(std::size_t(w) * h, unsigned(binCount + w)), w, mn,
                                     mx, inverted, binCount, low, high);
}

} // namespace

TEST(ConvertValuesToIndices, RandomFramesMatchTheRulesWithTheirHistograms)
{
    const struct {
        float mn, mx;
        bool inverted;
    } windows[] = {{100, 60000, false}, {0, 65535, true}, {-100.5f, 200.25f, false},
                   {11.2f, 11.7f, false}, {-32768, 32767, false}, {0, 255, true},
                   {-0.5f, 10, false}, {-1e9f, -999999936.0f, true}, {0.2f, 0.7f, false}};
    // Nominal ranges of the pixel types, ranges of any span, fractional, falling,
    // wider than the type, one step wide, and bin counts other than 256 (up to
    // more than half the 16-bit values); windows of a few steps from just below
    // zero, and of one float step far below every sample (whose t overflows),
    // and one below 1 (every unsigned index 255, the lowest value at or below too).
    const struct {
        int bins;
        double low, high;
    } histograms[] = {{256, 0, 65535},  {256, 0, 4095},     {256, 0, 255},         {256, -128, 127},
                      {256, -32768, 32767}, {256, 0, 65536}, {256, 100, 3000},     {256, 0.5, 1000.25},
                      {100, 17, 60017}, {1000, 0, 65535},   {256, 500, 20},        {65536, 0, 65536},
                      {256, -1e9, 1e9}, {256, 40000, 40001}, {3, -1, 2},  {40000, 0, 65535}};
    int i = 0;
    for (const auto& hc : histograms) {
        const auto& wc = windows[std::size_t(i++) % std::size(windows)];
        checkAgainstReference<std::uint8_t>(wc.mn, wc.mx, wc.inverted, hc.bins, hc.low, hc.high);
        checkAgainstReference<std::int8_t>(wc.mn, wc.mx, wc.inverted, hc.bins, hc.low, hc.high);
        checkAgainstReference<std::uint16_t>(wc.mn, wc.mx, wc.inverted, hc.bins, hc.low, hc.high);
        checkAgainstReference<std::int16_t>(wc.mn, wc.mx, wc.inverted, hc.bins, hc.low, hc.high);
        checkAgainstReference<std::int32_t>(wc.mn, wc.mx, wc.inverted, hc.bins, hc.low, hc.high);
    }
    // Windows trillions of steps wide, where the samples converted on their own
    // take the plain division.
    for (const float mx : {2e12f, 4e12f}) {
        checkAgainstReference<std::uint8_t>(-3e12f, mx, false, 256, 0, 255);
        checkAgainstReference<std::int8_t>(-3e12f, mx, true, 256, -128, 127);
        checkAgainstReference<std::uint16_t>(-3e12f, mx, false, 256, 0, 65535);
        checkAgainstReference<std::int16_t>(-3e12f, mx, true, 256, -32768, 32767);
    }
}

// Frames of one value counted while converting: every sample of a frame falls
// into one bin (the same counter again and again) or outside the range; the
// values are the types' extremes and the edges of bins.
TEST(ConvertValuesToIndices, FramesOfOneValueCountIntoOneBin)
{
    const struct {
        double value;
        int bins;
        double low, high;
    } cases[] = {{0, 256, 0, 65535},     {65535, 256, 0, 65535}, {65534, 256, 0, 65535},  {255, 256, 0, 65535},
                 {256, 256, 0, 65535},   {4095, 256, 0, 4095},   {4096, 256, 0, 4095},    {-32768, 256, -32768, 32767},
                 {32767, 256, -32768, 32767}, {0, 256, 0, 255},  {255, 256, 0, 255},      {-128, 256, -128, 127},
                 {127, 256, -128, 127},  {99, 256, 100, 3000},   {1000, 256, 100, 3000},  {7, 3, -1, 2}};
    // Frames of 40 rows are counted sample by sample, the taller ones by pairs;
    // rows of 33 samples hold one step of 32 and one left over.
    for (const auto& c : cases)
        for (const auto& [w, h] : {std::pair{1003, 40}, {64, 40}, {1003, rowsForPairs(1003)}, {33, rowsForPairs(33)}}) {
            const std::size_t n = std::size_t(w) * std::size_t(h);
            if (c.value >= 0 && c.value <= 255)
                checkSamplesAgainstReference(std::vector<std::uint8_t>(n, std::uint8_t(c.value)), w, 10, 200, false,
                                             c.bins, c.low, c.high);
            if (c.value >= -128 && c.value <= 127)
                checkSamplesAgainstReference(std::vector<std::int8_t>(n, std::int8_t(c.value)), w, -100, 100, true,
                                             c.bins, c.low, c.high);
            if (c.value >= 0 && c.value <= 65535)
                checkSamplesAgainstReference(std::vector<std::uint16_t>(n, std::uint16_t(c.value)), w, 100, 60000,
                                             false, c.bins, c.low, c.high);
            if (c.value >= -32768 && c.value <= 32767)
                checkSamplesAgainstReference(std::vector<std::int16_t>(n, std::int16_t(c.value)), w, -32768, 32767,
                                             false, c.bins, c.low, c.high);
        }
}

// Frames of many more row jobs than run at once, counted into the bins of
// slots that the jobs take in turn, some of them by pairs in tables that the
// next frame takes up again: every count matches the plain count, the second
// of two frames as the first, smooth frames (neighbours a fixed step apart,
// few rows of pairs) as noisy ones, 8-bit frames as 16-bit ones.
TEST(ConvertValuesToIndices, LargeFramesCountInTurnsIntoSharedTables)
{
    const int w = 2048, h = 1024;  // 32 row jobs, pair tables for some of them
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint16_t> smooth(n);
    for (std::size_t i = 0; i < n; ++i)
        smooth[i] = std::uint16_t((i * 2654435761u + 1) >> 16);
    const struct {
        double low, high;
    } ranges[] = {{0, 65535}, {100, 60000}, {17, 60017}};
    for (const auto& r : ranges)
        for (int frame = 0; frame < 2; ++frame) {
            checkSamplesAgainstReference(kernelref::randomSamples<std::uint16_t>(n, unsigned(frame + 7)), w, 100,
                                         60000, false, 256, r.low, r.high);
            checkSamplesAgainstReference(smooth, w, 100, 60000, frame == 1, 256, r.low, r.high);
        }
    checkSamplesAgainstReference(kernelref::randomSamples<std::uint8_t>(n, 3), w, 10, 200, false, 256, 0, 255);
    checkSamplesAgainstReference(kernelref::randomSamples<std::int16_t>(n, 4), w, -1000, 1000, false, 256, -32768,
                                 32767);
}

// Frames of the kinds a microscope gives, where neighbours mostly share a bin
// or lie one bin apart, in long runs: counted by pairs they match the plain
// count over the nominal range (the saturated top value outside), over a
// range fitted to the pixels (dark samples below it) and over a narrow range
// about the dark level (neighbours several bins apart, many outside), in rows
// of an odd width and in rows of one step of 32 and one sample left over.
TEST(ConvertValuesToIndices, MicroscopeFramesCountAsThePlainCount)
{
    using microscopeframes::FrameMaker;
    using microscopeframes::Kind;
    const microscopeframes::Picture picture{157, 151, FrameMaker(Kind::camera, 157, 151, 5).frame()};
    const struct {
        int bins;
        double low, high;
    } ranges[] = {{256, 0, 65535}, {256, 100, 60000}, {256, 90, 130}};
    for (const Kind kind : microscopeframes::kAllKinds)
        for (const int w : {1003, 33}) {
            const int h = rowsForPairs(w) | 1;
            const std::vector<std::uint16_t> frame = FrameMaker(kind, w, h, 1, &picture).frame();
            for (const auto& r : ranges) {
                SCOPED_TRACE(std::string(microscopeframes::kindName(kind)) + ", rows of " + std::to_string(w));
                checkSamplesAgainstReference(frame, w, 100, 60000, false, r.bins, r.low, r.high);
            }
        }
}

// Frames of one histogram after a frame of noise, whose pairs of neighbours
// spread over the whole table, are counted one sample at a time for a while,
// then by pairs again; smooth and camera frames keep pairs. Every count is the
// plain count.
TEST(ConvertValuesToIndices, AfterAFrameWhosePairsSpreadTheNextAreCountedOneByOne)
{
    using microscopeframes::FrameMaker;
    using microscopeframes::Kind;
    const int w = 1003, h = rowsForPairs(w) | 1;
    const auto frameOf = [&](Kind kind, unsigned seed) { return FrameMaker(kind, w, h, seed).frame(); };
    const std::vector<std::uint16_t> noise = frameOf(Kind::noise, 1), smooth = frameOf(Kind::smooth, 1);
    std::int32_t hint = 0;
    for (const Kind kind : {Kind::smooth, Kind::camera, Kind::darkFlat, Kind::steps}) {
        SCOPED_TRACE(microscopeframes::kindName(kind));
        checkSamplesAgainstReference(frameOf(kind, 2), w, 100, 60000, false, 256, 0, 65535, &hint);
        EXPECT_EQ(hint, 0);
    }
    checkSamplesAgainstReference(noise, w, 100, 60000, false, 256, 0, 65535, &hint);
    // Without AVX2 the conversion counts nothing by pairs.
    const std::int32_t after = hint;
    EXPECT_EQ(after > 0, __builtin_cpu_supports("avx2") != 0);
    // The frames one at a time, smooth or not, then one by pairs, which finds
    // a smooth frame no longer spread.
    for (std::int32_t k = 1; k <= after; ++k) {
        checkSamplesAgainstReference(k % 2 ? smooth : noise, w, 100, 60000, false, 256, 100, 60000, &hint);
        EXPECT_EQ(hint, after - k);
    }
    checkSamplesAgainstReference(smooth, w, 100, 60000, false, 256, 100, 60000, &hint);
    EXPECT_EQ(hint, 0);
    // With 64 bins the table of pairs fits the first-level cache: pairs are
    // kept even for noise.
    checkSamplesAgainstReference(noise, w, 100, 60000, false, 64, 0, 65535, &hint);
    EXPECT_EQ(hint, 0);
}

TEST(ConvertValuesToIndices, HistogramOnlyForTheWholeRectangle)
{
    // A clipped rectangle converts only part of the samples: the bins are left alone.
    std::vector<std::uint16_t> src(40 * 3, 7);
    Dest d(39, 3);
    d.g.ox = 1;
    d.g.rowLength = 40;
    std::vector<int> bins(256, 0);
    HistogramCount count;
    count.bins = bins.data();
    count.binCount = 256;
    count.pixelCount = std::int64_t(src.size());
    count.low = 0;
    count.high = 255;
    convertValuesToIndices<std::uint16_t>(d.g, src.data(), 0, 255, false, &count);
    EXPECT_FALSE(count.counted);
    EXPECT_EQ(bins[7], 0);
    EXPECT_EQ(d.at(38, 2), 7u);
}

TEST(ConvertValuesToIndices, FloatSamplesNanInfinityAndBlanks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.5f, nan, inf, -inf, 0.0f, 1.0f, 0.25f};
    for (bool inverted : {false, true}) {
        Dest d(7, 1);
        ObservedRange r = convertValuesToIndices(d.g, v.data(), 0, 1, inverted, 0, 0);
        const unsigned f = inverted ? 255 : 0;
        EXPECT_EQ(d.at(0, 0), 128u ^ f);
        EXPECT_EQ(d.at(1, 0), 0u ^ f);   // NaN
        EXPECT_EQ(d.at(2, 0), 255u ^ f); // +inf
        EXPECT_EQ(d.at(3, 0), 0u ^ f);   // -inf
        EXPECT_EQ(d.at(5, 0), 255u ^ f); // at the maximum
        EXPECT_EQ(d.at(6, 0), 64u ^ f);  // the last samples of a narrow row too
        EXPECT_EQ(r.minimum, -inf);
        EXPECT_EQ(r.maximum, inf);
    }
    // two blank rows and one blank column; the range starts at row 2, column 1
    std::vector<float> grid(4 * 4);
    for (int i = 0; i < 16; ++i)
        grid[std::size_t(i)] = float(i) / 16.0f;
    grid[0] = -5;  // blank: not in the range
    Dest b(4, 4);
    ObservedRange r = convertValuesToIndices(b.g, grid.data(), 0, 1, true, 2, 1);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(b.at(x, 0), 255u);
    EXPECT_EQ(b.at(0, 3), 255u);
    EXPECT_EQ(b.at(1, 2), 255u - 144u);  // 9/16
    EXPECT_FLOAT_EQ(float(r.minimum), 9.0f / 16);
    EXPECT_FLOAT_EQ(float(r.maximum), 15.0f / 16);
}

TEST(ConvertSparsePoints, PointsInsideOnlyAndFloatLowBits)
{
    const vec3<unsigned short> pts[3] = {{1, 1, 0}, {5, 0, 0}, {0, 1, 0}};
    std::vector<std::uint8_t> s = {200, 7, 100};
    Dest d(2, 2);
    ObservedRange r = convertSparsePoints<std::uint8_t>(d.g, s.data(), pts, 3, 0, 255, true);
    EXPECT_EQ(d.at(1, 1), 55u);
    EXPECT_EQ(d.at(0, 1), 155u);
    EXPECT_EQ(d.at(0, 0), 0u);  // no point: 0 even inverted
    EXPECT_EQ(r.minimum, 100);
    EXPECT_EQ(r.maximum, 200);
    std::vector<float> f = {300.0f, 1, 2};
    Dest e(2, 2);
    convertSparsePoints<float>(e.g, f.data(), pts, 3, 0, 1, false);
    EXPECT_EQ(e.at(1, 1), 44u);
    Dest none(1, 1);
    r = convertSparsePoints<std::uint8_t>(none.g, s.data(), pts + 1, 1, 0, 255, false);
    EXPECT_EQ(r.minimum, 0);
    EXPECT_EQ(r.maximum, 0);
}

TEST(MergeThreeChannels, WordsAndPerChannelRanges)
{
    for (int w : {1, 5, 9, 20}) {
        std::vector<std::uint16_t> a(std::size_t(w) * 2), b(a.size()), c(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = std::uint16_t(i);
            b[i] = std::uint16_t(1000 + i);
            c[i] = std::uint16_t(4095);
        }
        DisplayRangeRecord r0, r1, r2;
        r0.dispMin = 0, r0.dispMax = 255;
        r1.dispMin = 1000, r1.dispMax = 1255;
        r2.dispMin = 0, r2.dispMax = 4095;
        r0.inverted = true;  // not used by the merge
        DisplayRangeRecord* recs[3] = {&r0, &r1, &r2};
        Dest d(w, 2, 4);
        mergeThreeChannels<std::uint16_t>(d.g, a.data(), b.data(), c.data(), recs);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned i = unsigned(y * w + x);
                EXPECT_EQ(d.word(x, y), i | i << 8 | 255u << 16) << w;
            }
        EXPECT_EQ(r0.fullMin, 0);
        EXPECT_EQ(r0.fullMax, 2 * w - 1);
        EXPECT_EQ(r1.fullMin, 1000);
        EXPECT_EQ(r2.fullMin, 4095);
        EXPECT_EQ(r2.fullMax, 4095);
    }
}

TEST(MergeThreeChannels, RandomFramesMatchTheRules)
{
    // Each channel through its own window: groups of eight up to the last
    // sample of a row, which is converted on its own.
    auto check = [](auto zero, float mn0, float mx0) {
        using T = decltype(zero);
        const int w = 1003, h = 9;
        std::vector<T> c[3];
        DisplayRangeRecord r[3];
        const float windows[3][2] = {{mn0, mx0}, {-50.5f, 300.75f}, {0, 65535}};
        for (int k = 0; k < 3; ++k) {
            c[k] = kernelref::randomSamples<T>(std::size_t(w) * h, unsigned(k + 11));
            r[k].dispMin = windows[k][0];
            r[k].dispMax = windows[k][1];
        }
        DisplayRangeRecord* recs[3] = {&r[0], &r[1], &r[2]};
        Dest d(w, h, 4);
        mergeThreeChannels<T>(d.g, c[0].data(), c[1].data(), c[2].data(), recs);
        const int grouped = (w - 1) / 8 * 8;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w && wrong < 5; ++x) {
                std::uint32_t word = 0;
                for (int k = 0; k < 3; ++k) {
                    const kernelref::IndexRule rule(windows[k][0], windows[k][1]);
                    const T v = c[k][std::size_t(y * w + x)];
                    word |= (x < grouped ? rule.group(v) : rule.single(v)) << (8 * k);
                }
                if (d.word(x, y) != word) {
                    ++wrong;
                    ADD_FAILURE() << sizeof(T) << " bytes at " << x << "," << y << ": " << d.word(x, y) << " not "
                                  << word;
                }
            }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r[k].fullMin, double(*std::min_element(c[k].begin(), c[k].end())));
            EXPECT_EQ(r[k].fullMax, double(*std::max_element(c[k].begin(), c[k].end())));
        }
    };
    check(std::uint16_t(0), 100, 60000);
    check(std::int16_t(0), -1000, 1000);
    check(std::uint8_t(0), 3, 250);
    check(std::int8_t(0), -100, 100);
}

TEST(ColourRatioByIntensity, DimmedTableColours)
{
    ColorLut lut("test", 1);
    std::vector<ColorLut::Entry> entries(256);
    for (int i = 0; i < 256; ++i)
        entries[std::size_t(i)] = {std::uint16_t(i * 256), 0, std::uint16_t(65535 - i * 256)};
    lut.setRgbs(entries);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> ratio = {1.0f, 1.0f, nan, 0.5f};
    std::vector<std::uint16_t> in = {100, 200, 200, 150};
    Dest d(4, 1, 4);
    ObservedRange r = colourRatioByIntensity<std::uint16_t>(d.g, ratio.data(), 0, 1, false, in.data(), 100, 200, lut,
                                                            0, 0);
    EXPECT_EQ(d.word(0, 0), 0u);                       // intensity at its minimum: black
    EXPECT_EQ(d.word(1, 0), 255u);                     // full colour of entry 255
    EXPECT_EQ(d.word(2, 0), 255u << 16);               // NaN: entry 0
    EXPECT_EQ(d.word(3, 0), (64u) | (63u << 16));      // half intensity of entry 128
    EXPECT_EQ(r.minimum, 0.5);
    EXPECT_EQ(r.maximum, 1.0);
    ColorLut empty;
    Dest k(4, 1, 4);
    colourRatioByIntensity<std::uint16_t>(k.g, ratio.data(), 0, 1, true, in.data(), 100, 200, empty, 0, 0);
    EXPECT_EQ(k.word(1, 0), 0u);
}

TEST(BlendOverlapStrips, WeightsAcrossStrips)
{
    // 4 x 1 tiles, overlap 2: the last column is the mean of the two
    std::vector<std::uint8_t> own = {0, 0, 0, 0}, right = {255, 255, 9, 9};
    blendOverlapStrips<std::uint8_t>(own.data(), right.data(), nullptr, nullptr, 4, 1, 2, 0);
    EXPECT_EQ(own[2], 0);
    EXPECT_EQ(own[3], 127);  // truncated
    std::vector<std::uint8_t> one = {5, 5, 5}, other = {200, 200, 200};
    blendOverlapStrips<std::uint8_t>(one.data(), other.data(), nullptr, nullptr, 3, 1, 1, 0);
    EXPECT_EQ(one[2], 5);  // overlap 1 keeps its own value
    // bottom strip and corner over 2 x 2 tiles, overlap 1 x 2
    std::vector<float> a = {0, 0, 0, 0}, r = {4, 4, 4, 4}, b = {8, 8, 8, 8}, dg = {16, 16, 16, 16};
    blendOverlapStrips<float>(a.data(), r.data(), b.data(), dg.data(), 2, 2, 1, 2);
    EXPECT_FLOAT_EQ(a[2], 4.0f);  // row 1, column 0: halfway to below
    EXPECT_FLOAT_EQ(a[3], 4.0f);  // corner, a = 1: own and below
    std::vector<std::int16_t> same = {-7, -7}, same2 = {-7, -7};
    blendOverlapStrips<std::int16_t>(same.data(), same2.data(), nullptr, nullptr, 2, 1, 2, 0);
    EXPECT_EQ(same[1], -7);
}

TEST(Histogram, BinsExclusionAndTheHighValue)
{
    std::vector<int> bins(4, 0);
    std::vector<std::uint16_t> v = {0, 1, 2, 3, 4, 0};
    EXPECT_EQ(accumulateHistogram<std::uint16_t>(bins.data(), 4, v.data(), 6, 0, 4, 0), 2);
    EXPECT_EQ(bins, (std::vector<int>{2, 1, 1, 1}));  // 4 == high is not counted
    std::vector<float> f = {0, 0, 1, std::nanf(""), -0.5f};
    std::vector<int> fb(2, 0);
    accumulateHistogram<float>(fb.data(), 2, f.data(), 5, 0, 2, 0);
    EXPECT_EQ(fb, (std::vector<int>{1, 1}));  // zeros excluded; -0.5 is within a bin of low
    std::vector<int> nb(2, 0);
    accumulateHistogram<float>(nb.data(), 2, f.data(), 5, 0, 2, std::nan(""));
    EXPECT_EQ(nb, (std::vector<int>{3, 1}));
    // many values: the job split does not change the counts
    std::vector<std::uint8_t> big(100000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i % 256);
    std::vector<int> bb(256, 0);
    accumulateHistogram<std::uint8_t>(bb.data(), 256, big.data(), std::int64_t(big.size()), 0, 256, 0);
    EXPECT_EQ(bb[0], 391);
    EXPECT_EQ(bb[255], 390);
}

TEST(Otsu, ThresholdsPerType)
{
    std::vector<std::uint8_t> flat(50, 7);
    EXPECT_EQ(otsuThresholdUChar(flat.data(), 50), 0);
    std::vector<std::uint8_t> two = {10, 10, 10, 200, 200, 200};
    const int t = otsuThresholdUChar(two.data(), 6);
    EXPECT_GE(t, 10);
    EXPECT_LT(t, 200);
    EXPECT_EQ(t, 10);  // the first bin of the largest variance
    std::vector<std::int8_t> s = {-100, -100, 50, 50};
    EXPECT_EQ(otsuThresholdSChar(s.data(), 4), -100);
    std::vector<std::uint16_t> u = {1000, 1000, 3000, 3000};
    EXPECT_EQ(otsuThresholdUShort(u.data(), 4), 1000);
    std::vector<std::uint16_t> same(9, 500);
    EXPECT_EQ(otsuThresholdUShort(same.data(), 9), 500);
    std::vector<float> fv = {0.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(otsuThresholdFloat(fv.data(), 4), 0.0f);
    std::vector<std::int32_t> iv = {-1000, -1000, 5000};
    EXPECT_EQ(otsuThresholdInt(iv.data(), 3).first, -1000);
}

namespace {

// Writes or reads pixel i of a raw tile buffer as the element type of a pixel type
// (1-byte elements for codes outside 1-8).
void putPixel(int type, unsigned char* b, int i, double v)
{
    switch (type) {
    case 2: case 4: case 5: reinterpret_cast<std::uint16_t*>(b)[i] = std::uint16_t(v); break;
    case 3: reinterpret_cast<std::int16_t*>(b)[i] = std::int16_t(v); break;
    case 6: reinterpret_cast<float*>(b)[i] = float(v); break;
    case 7: reinterpret_cast<std::int8_t*>(b)[i] = std::int8_t(v); break;
    case 8: reinterpret_cast<std::int32_t*>(b)[i] = std::int32_t(v); break;
    default: b[i] = std::uint8_t(v); break;
    }
}

double getPixel(int type, const unsigned char* b, int i)
{
    switch (type) {
    case 2: case 4: case 5: return reinterpret_cast<const std::uint16_t*>(b)[i];
    case 3: return reinterpret_cast<const std::int16_t*>(b)[i];
    case 6: return reinterpret_cast<const float*>(b)[i];
    case 7: return reinterpret_cast<const std::int8_t*>(b)[i];
    case 8: return reinterpret_cast<const std::int32_t*>(b)[i];
    default: return b[i];
    }
}

} // namespace

// The grid decides which neighbours a tile blends with: four 4 x 4 tiles, each
// filled with one value, and the pixels of tile k's right strip (3, 0), bottom
// strip (0, 3) and corner (3, 3) after blending.
TEST(BlendSubImageOverlaps, NeighboursFollowTheGrid)
{
    struct Case {
        const char* what;
        int tilesX, tilesY, overlapX, overlapY, binning, type, k;
        double tile[4];
        double right, bottom, corner;
    };
    const Case cases[] = {
        {"2 x 2 grid, first tile", 2, 2, 2, 2, 1, 1, 0, {0, 100, 200, 50}, 50, 100, 87},
        {"not a grid", 0, 0, 2, 2, 1, 1, 0, {0, 100, 200, 50}, 0, 0, 0},
        {"x overlap below the binning", 2, 2, 1, 4, 2, 1, 0, {0, 100, 200, 50}, 0, 100, 100},
        {"last column: no right strip", 2, 2, 2, 2, 1, 1, 1, {0, 100, 200, 50}, 100, 75, 75},
        {"last row: no bottom strip", 2, 2, 2, 2, 1, 1, 2, {0, 100, 200, 50}, 125, 200, 125},
        {"single row: right strips only", 2, 1, 2, 2, 1, 1, 0, {0, 100, 200, 50}, 50, 0, 50},
        {"unknown pixel type", 2, 2, 2, 2, 1, 9, 0, {0, 100, 200, 50}, 0, 0, 0},
        {"12-bit family as unsigned 16-bit", 2, 2, 2, 2, 1, 4, 0, {0, 1000, 2000, 500}, 500, 1000, 875},
        {"signed 8-bit truncates toward zero", 2, 2, 2, 2, 1, 7, 0, {0, -100, 100, -50}, -50, 50, -12},
        {"signed 32-bit", 2, 2, 2, 2, 1, 8, 0, {0, -1000, 1000, -500}, -500, 500, -125},
        {"float", 2, 2, 2, 2, 1, 6, 0, {0, 1, 2, 0.5}, 0.5, 1, 0.875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelFormat f;
        f.subRects.clear();
        f.subRects.appendCopy(rectT<int>(0, 0, 4, 4));
        f.tilesX = c.tilesX;
        f.tilesY = c.tilesY;
        f.overlapX = c.overlapX;
        f.overlapY = c.overlapY;
        f.binning = {c.binning, c.binning};
        const int bpp = std::max(bytesPerPixelOfType(c.type), 1);
        refsT<heapT<unsigned char>> raw;
        for (int t = 0; t < 4; ++t) {
            heapT<unsigned char>* b = raw.addNew();
            ASSERT_TRUE(b);
            b->allocate(16 * bpp, true);
            for (int i = 0; i < 16; ++i)
                putPixel(c.type, b->data(), i, c.tile[t]);
        }
        f.blendSubImageOverlaps(c.type, c.k, raw);
        const unsigned char* own = raw.at(c.k)->data();
        EXPECT_DOUBLE_EQ(getPixel(c.type, own, 3), c.right);
        EXPECT_DOUBLE_EQ(getPixel(c.type, own, 12), c.bottom);
        EXPECT_DOUBLE_EQ(getPixel(c.type, own, 15), c.corner);
        EXPECT_DOUBLE_EQ(getPixel(c.type, own, 0), c.tile[c.k]);  // outside the strips
        // The float buffers of a computed mode blend the same way.
        if (c.type == 6) {
            refsT<heapT<float>> floats;
            for (int t = 0; t < 4; ++t) {
                heapT<float>* b = floats.addNew();
                b->allocate(16, true);
                for (int i = 0; i < 16; ++i)
                    b->data()[i] = float(c.tile[t]);
            }
            f.blendSubImageOverlaps(6, c.k, floats);
            EXPECT_FLOAT_EQ(floats.at(c.k)->data()[15], float(c.corner));
        }
    }
}

// The vectorised scan of every type against a plain fold, its extremes at
// either end; float samples that are not numbers change nothing.
TEST(LowestAndHighest, EveryTypeAgainstAPlainFold)
{
    auto check = [](auto zero) {
        using T = decltype(zero);
        std::vector<T> v(1003);
        std::uint32_t x = 5;
        for (auto& s : v) {
            x = x * 1103515245u + 12345u;
            s = T(std::int64_t(x >> 8) - (std::int64_t(1) << 22));
        }
        for (int place : {0, 1002, 517}) {
            std::vector<T> w = v;
            w[std::size_t(place)] = std::numeric_limits<T>::lowest();
            w[std::size_t(1002 - place)] = std::numeric_limits<T>::max();
            T lo = w[0], hi = w[0];
            lowestAndHighest(w.data() + 1, std::int64_t(w.size()) - 1, lo, hi);
            const auto [a, b] = std::minmax_element(w.begin(), w.end());
            EXPECT_EQ(lo, *a) << sizeof(T) << " " << place;
            EXPECT_EQ(hi, *b) << sizeof(T) << " " << place;
        }
    };
    check(std::uint8_t(0));
    check(std::int8_t(0));
    check(std::uint16_t(0));
    check(std::int16_t(0));
    check(std::int32_t(0));
    check(0.0f);
    std::vector<float> f = {2.0f, std::nanf(""), -3.0f, std::nanf(""), 7.5f};
    float lo = f[0], hi = f[0];
    lowestAndHighest(f.data() + 1, std::int64_t(f.size()) - 1, lo, hi);
    EXPECT_EQ(lo, -3.0f);
    EXPECT_EQ(hi, 7.5f);
}
