// The FLIM data of an image: records decoded from their packed blocks into
// arrival histograms, the run checks and the counts each pixel type gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/FlimImage.h"
#include "image/tests/FlimTestSupport.h"

namespace {

// A one-frame image of n pixels of a type, its values set from doubles.
void makeImage(BioImage& im, int type, const std::vector<double>& values)
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(type), int(values.size()), 1, 1, 1, 1), 0);
    im.setLoaded(true);
    void* p = im.frameData(0, 0, 0, 0);
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        switch (type) {
        case 1: static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v); break;
        case 2: static_cast<std::uint16_t*>(p)[i] = std::uint16_t(v); break;
        case 3: static_cast<std::int16_t*>(p)[i] = std::int16_t(v); break;
        case 6: static_cast<float*>(p)[i] = float(v); break;
        case 7: static_cast<std::int8_t*>(p)[i] = std::int8_t(v); break;
        case 8: static_cast<std::int32_t*>(p)[i] = std::int32_t(v); break;
        }
    }
}

std::vector<std::uint32_t> bins()
{
    return std::vector<std::uint32_t>(4096, 0);
}

} // namespace

TEST(FlimImageRecords, PackedCodesLandInReversedBins)
{
    // Records 0-7 hold the codes 10, 11, ..., 17 except record 6, code 0, and
    // record 7, code 4095 (dropped); record 5 is code 4094.
    std::vector<int> codes = {10, 11, 12, 13, 14, 4094, 0, 4095};
    std::vector<int> times;
    for (int c : codes)
        times.push_back(4095 - c);
    FlimImage f;
    f.blocks.push_back(flimtesting::packTimes(times));
    // Check the packing itself: record 5 (odd) is bits 4-15 of the word at byte 7,
    // record 6 (even) bits 0-11 of the word at byte 9, record 7 bits 4-15 at byte 10.
    const std::vector<std::uint8_t>& b = f.blocks[0];
    EXPECT_EQ((unsigned(b[7]) | unsigned(b[8]) << 8) >> 4, 4094u);
    EXPECT_EQ((unsigned(b[9]) | unsigned(b[10]) << 8) & 0xFFF, 0u);
    EXPECT_EQ((unsigned(b[10]) | unsigned(b[11]) << 8) >> 4, 4095u);
    f.startIndices = {0, 5};
    BioImage im(1);
    makeImage(im, 1, {5, 3});
    std::vector<std::uint32_t> h = bins();
    ASSERT_EQ(f.accumulateHistogram(im, 1, 1, 1, h.data()), 0);  // pixel 1: records 5, 6, 7
    EXPECT_EQ(h[1], 1u);     // code 4094
    EXPECT_EQ(h[4095], 1u);  // code 0
    EXPECT_EQ(h[0], 0u);     // code 4095 is never counted
    ASSERT_EQ(f.accumulateHistogram(im, 0, 2, 1, h.data()), 0);
    for (int c = 10; c <= 14; ++c)
        EXPECT_EQ(h[std::size_t(4095 - c)], 1u) << c;
    EXPECT_EQ(h[1], 2u);
}

TEST(FlimImageRecords, EachPixelTypeGivesItsPhotonCount)
{
    const struct {
        int type;
        double value;
        std::uint32_t counted;
    } cases[] = {{1, 250, 250}, {2, 300, 300}, {3, -3, 0}, {3, 7, 7}, {6, 2.9, 2}, {6, -2.9, 0},
                 {7, -100, 0},  {7, 9, 9},     {8, 400, 400}};
    std::vector<int> times(400, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        FlimImage f;
        f.blocks.push_back(flimtesting::packTimes(times));
        f.startIndices = {0};
        BioImage im(1);
        makeImage(im, c.type, {c.value});
        std::vector<std::uint32_t> h = bins();
        ASSERT_EQ(f.accumulateHistogram(im, 0, 1, 1, h.data()), 0);
        EXPECT_EQ(h[100], c.counted);
    }
}

TEST(FlimImageRecords, BadRunsFailAndKeepWhatWasAdded)
{
    BioImage im(1);
    makeImage(im, 2, {2, 2, 2});
    FlimImage f;
    f.blocks.push_back(flimtesting::packTimes({50, 51, 52, 53}));  // room for pixels 0 and 1
    f.startIndices = {0, 2, 4};
    std::vector<std::uint32_t> h = bins();
    // The last pixel of the run at the index length, a negative start, no block.
    EXPECT_EQ(f.accumulateHistogram(im, 1, 2, 2, h.data()), 256);
    EXPECT_EQ(f.accumulateHistogram(im, -1, 1, 1, h.data()), 256);
    EXPECT_EQ(h, bins());
    // Pixel 2's records lie past the block: pixels 0 and 1 stay counted.
    EXPECT_EQ(f.accumulateHistogram(im, 0, 3, 1, h.data()), 256);
    EXPECT_EQ(h[50] + h[51] + h[52] + h[53], 4u);
    // A block number naming no block.
    f.blockNumbers = {3, 0, 0};
    EXPECT_EQ(f.accumulateHistogram(im, 0, 1, 1, h.data()), 256);
    FlimImage none;
    none.startIndices = {0};
    EXPECT_EQ(none.accumulateHistogram(im, 0, 1, 1, h.data()), 256);
}

TEST(FlimImageRecords, AStartPastTwoBillionRecordsIsAddressedIn64Bits)
{
    // Record 0xAAAAAAAB starts at byte 0x100000000: 32-bit arithmetic would wrap
    // to byte 0 and read this block's records as the pixel's.
    BioImage im(1);
    makeImage(im, 2, {2});
    FlimImage f;
    f.blocks.push_back(flimtesting::packTimes({60, 61, 62, 63}));
    f.startIndices = {0xAAAAAAABu};
    std::vector<std::uint32_t> h = bins();
    EXPECT_EQ(f.accumulateHistogram(im, 0, 1, 1, h.data()), 256);
    EXPECT_EQ(f.addPixelPhotons(0, 2, h.data()), 256);
    EXPECT_EQ(h, bins());
    EXPECT_EQ(countGatedPhotons(f, 0, 2, 0, 4095), 0);
    // Below 2^31 the same block is read as it should be.
    f.startIndices = {2};
    EXPECT_EQ(f.accumulateHistogram(im, 0, 1, 1, h.data()), 0);
    EXPECT_EQ(h[62] + h[63], 2u);
}

TEST(FlimImageRecords, ResetSizesBothTablesAndEmptiesTheBlocks)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 4, 3, 2, 5, 1), 0);
    FlimImage f;
    f.blocks.push_back({1, 2, 3});
    f.fresh = false;
    f.reset(im);
    EXPECT_TRUE(f.fresh);
    EXPECT_TRUE(f.blocks.empty());
    EXPECT_EQ(f.startIndices, std::vector<std::uint32_t>(4 * 3 * 2 * 5, 0));
    EXPECT_EQ(f.blockNumbers, std::vector<std::uint16_t>(4 * 3 * 2 * 5, 0));

    // Tables too large to have: a status, and the photon index as it was.
    BioImage huge(1);
    ASSERT_EQ(huge.setupFormat({1, 1}, 2, 1, 1, 1, 1, 1), 0);
    huge.frameCount_ = std::int64_t(1) << 62;
    f.startIndices = {7, 8};
    EXPECT_EQ(f.reset(huge), -108);
    EXPECT_EQ(f.startIndices, (std::vector<std::uint32_t>{7, 8}));
}

TEST(FlimImageRecords, ASparsePixelIsPooledOverItsTemporalBin)
{
    // 3 points, 10 frames; point 1 of frame f holds one photon at bin 100 + f.
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 3, 1, 1, 10, 1), 0);
    im.fixedPixelCount = 3;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    std::vector<std::vector<int>> perPixel;
    for (int f = 0; f < 10; ++f)
        for (int k = 0; k < 3; ++k) {
            perPixel.push_back(k == 1 ? std::vector<int>{100 + f} : std::vector<int>{});
            static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0))[k] = k == 1 ? 1 : 0;
        }
    im.flimStore = flimtesting::storeOf(perPixel);
    const struct {
        std::int64_t pixel;
        int binning;
        std::vector<int> frames;
    } cases[] = {{9 * 3 + 1, 4, {8, 9}}, {6 * 3 + 1, 4, {4, 5, 6, 7}}, {5 * 3 + 1, 1, {5}}, {1, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> h = bins(), want = bins();
        ASSERT_EQ(im.flimStore->accumulatePixelOverFrames(im, c.pixel, h.data(), c.binning), 0) << c.pixel;
        for (int f : c.frames)
            ++want[std::size_t(100 + f)];
        EXPECT_EQ(h, want) << c.pixel << " binning " << c.binning;
    }
    std::vector<std::uint32_t> h = bins();
    EXPECT_EQ(im.flimStore->accumulatePixelOverFrames(im, -1, h.data(), 4), 256);
    EXPECT_EQ(im.flimStore->accumulatePixelOverFrames(im, 30, h.data(), 4), 256);  // past the last frame
}
