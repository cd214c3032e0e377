/*
 * Checks byte-size text, colour brightening and packing, and a threshold sum that is split into
 * chunks. The colour tests go through both the four-byte form and the packed-word form, with one
 * orange example shared so that the two must agree. The threshold tests read the partial sums and
 * counts that the pass leaves per processor and hold them against a serial loop or against totals
 * worked out by hand. Random input comes from a fixed seed, so a failure repeats on the next run.
 */
#include "foundation/neuronToolHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

TEST(NeuronToolHelpers, ByteSizesReadInTheirUnitWithTheExactCount)
{
    struct Case {
        std::uint64_t count;
        const char* text;
    };
    // Units step by 1024: 1000 stays a bare count, while 1536 / 1024 gives 1.5 KB. The last row
    // stays in GB with a thousands separator instead of moving to a larger unit.
    const Case cases[] = {
        {0, "0"},
        {1000, "1,000"},
        {1536, "1.5 KB (1,536)"},
        {1048576, "1.0 MB (1,048,576)"},
        {5ull << 30, "5.0 GB (5,368,709,120)"},
        {1500ull << 30, "1,500.0 GB (1,610,612,736,000)"},
    };
    for (const Case& c : cases) {
        char b[64];
        formatByteSize(c.count, b, sizeof b);
        EXPECT_STREQ(b, c.text) << c.count;
    }
    // Five bytes hold four characters and the terminator, so "1.5 KB (1,536)" is cut after the
    // space and still ends properly.
    char small[5];
    formatByteSize(1536, small, sizeof small);
    EXPECT_STREQ(small, "1.5 ");
}

TEST(NeuronToolHelpers, BrightenRaisesTheHsvValueAndKeepsAlpha)
{
    using C = std::array<std::uint8_t, 4>;
    struct Case {
        C src;
        float percent;
        C expected;
    };
    // The percentage scales the largest channel and the others follow: 200 * 1.25 = 250 and 100 *
    // 1.25 = 125. Results are held to 0..255, so -200 percent, a factor of -1, ends at 0.
    const Case cases[] = {
        {{255, 0, 0, 200}, 25, {255, 0, 0, 200}},      // already at the limit
        {{100, 100, 100, 7}, 25, {125, 125, 125, 7}},  // grey stays grey
        {{0, 0, 0, 99}, 80, {0, 0, 0, 99}},            // black stays black
        // Blue: the hue, kept in 359 steps, comes back a little short of 240 degrees.
        {{0, 0, 100, 255}, 50, {0, 1, 150, 255}},
        {{200, 100, 0, 1}, 25, {250, 125, 0, 1}},      // orange: hue and saturation kept
        {{40, 80, 120, 3}, -50, {20, 40, 60, 3}},      // darkening
        {{100, 100, 100, 7}, -200, {0, 0, 0, 7}},      // below zero is black
    };
    for (const Case& c : cases) {
        C out{};
        brightenRGBA(c.src.data(), out.data(), c.percent);
        EXPECT_EQ(out, c.expected) << int(c.src[0]) << "," << int(c.src[1]) << "," << int(c.src[2]) << " by "
                                   << c.percent;
    }
}

TEST(NeuronToolHelpers, PackRGBAPutsRedInTheLowByte)
{
    std::uint32_t lighter = 0;
    brightenColor(packRGBA(200, 100, 0, 1), &lighter, 25); // the word form of the orange row above
    EXPECT_EQ(lighter, packRGBA(250, 125, 0, 1));
    // From the high byte down the word reads alpha, blue, green, red: 255, 255, 96 (0x60), 0.
    EXPECT_EQ(packRGBA(0, 96, 255, 255), 0xFFFF6000u);
    EXPECT_EQ(packRGBA(255, 127, 0, 255), 0xFF007FFFu);
    EXPECT_EQ(packRGBA(255, 174, 0, 255), 0xFF00AEFFu);
    EXPECT_EQ(packRGBA(0x1FF, -1, 0x100, 0x180), 0x8000FFFFu);  // low bytes only
}

TEST(NeuronToolHelpers, ChunkedThresholdPassGivesTheSerialSums)
{
    struct Case {
        int count, processors;
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0, 1000);
    // The chunk size is count / processors + 1, so {3, 16} gives chunks of one value and leaves
    // thirteen processors with nothing; their slots must still read as zero. {0, 4} does the same
    // for every slot.
    for (Case c : {Case{10, 4}, Case{10007, 8}, Case{3, 16}, Case{0, 4}}) {
        std::vector<float> values(c.count);
        for (float& v : values)
            v = dist(rng);
        // Widening a float to double is exact, so the comparison with the chosen value is a true
        // equality. Empty input has no middle value to index and takes 1.
        const double threshold = c.count ? values[c.count / 2] : 1;  // one value equals it
        heapT<double> aboveSum, belowSum;
        heapT<int> aboveCount, belowCount;
        thresholdSplitJob job{&aboveSum, &aboveCount, &belowSum, &belowCount, values.data(), threshold, 0, c.count};
        ASSERT_EQ(thresholdSplitPass(job, c.processors), 0);
        EXPECT_EQ(job.chunkSize, c.count / c.processors + 1);
        // This must stop the test on failure, because the loop below indexes the results up to
        // c.processors.
        ASSERT_EQ(aboveSum.count(), c.processors);

        double wantAbove = 0, wantBelow = 0, gotAbove = 0, gotBelow = 0;
        int wantNAbove = 0, wantNBelow = 0, gotNAbove = 0, gotNBelow = 0;
        for (float v : values) {
            if (double(v) >= threshold)
                wantAbove += v, ++wantNAbove;
            else
                wantBelow += v, ++wantNBelow;
        }
        for (int k = 0; k < c.processors; ++k) {
            gotAbove += aboveSum[k], gotBelow += belowSum[k];
            gotNAbove += aboveCount[k], gotNBelow += belowCount[k];
        }
        EXPECT_EQ(gotNAbove, wantNAbove) << c.count;
        EXPECT_EQ(gotNBelow, wantNBelow) << c.count;
        // Adding per chunk rounds differently from adding in one run, so the sums are compared
        // with a relative tolerance; the 1 keeps it above zero when the expected sum is 0.
        EXPECT_NEAR(gotAbove, wantAbove, 1e-9 * (1 + wantAbove)) << c.count;
        EXPECT_NEAR(gotBelow, wantBelow, 1e-9 * (1 + wantBelow)) << c.count;
        if (c.count)
            EXPECT_GE(gotNAbove, 1) << "a value equal to the threshold counts as at or above it";
    }
}

TEST(NeuronToolHelpers, TenValuesOnFourProcessorsGoInChunksOfThree)
{
    std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    heapT<double> aboveSum, belowSum;
    heapT<int> aboveCount, belowCount;
    thresholdSplitJob job{&aboveSum, &aboveCount, &belowSum, &belowCount, values.data(), 100, 0, 10};
    ASSERT_EQ(thresholdSplitPass(job, 4), 0);
    EXPECT_EQ(job.chunkSize, 3);
    // 10 / 4 + 1 = 3, so the chunks are 1..3, 4..6, 7..9 and 10 alone. The threshold of 100 puts
    // every value below it.
    const int counts[] = {3, 3, 3, 1};
    const double sums[] = {6, 15, 24, 10};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(belowCount[k], counts[k]) << k;
        EXPECT_DOUBLE_EQ(belowSum[k], sums[k]) << k;
        EXPECT_EQ(aboveCount[k], 0) << k;
    }
    libraryStartHook();
    libraryStopHook();
}

} // namespace
