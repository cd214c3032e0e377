// Block means of integer pixels and the Otsu threshold of 32-bit integers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/binnedBlockMean.h"
#include "numeric/otsuThreshold.h"

TEST(BinnedBlockMean, BlockSumsAndTruncatedMeans)
{
    // 4 rows x 6 columns, pixel (r, c) = 1000 (r + 1) + c, into 2 x 3.
    std::vector<std::uint16_t> px(24);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            px[std::size_t(r * 6 + c)] = std::uint16_t(1000 * (r + 1) + c);
    const matT<std::uint16_t> source(px.data(), 6, 4, 6);
    std::vector<std::uint16_t> out(6);
    matT<std::uint16_t> destination(out.data(), 3, 2, 3);
    binnedBlockMean<std::uint16_t>(source, destination, 4);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{1500, 1502, 1504, 3500, 3502, 3504}));
    std::vector<std::int32_t> wide(px.begin(), px.end()), sums(6);
    matT<std::int32_t> s32(sums.data(), 3, 2, 3);
    binnedBlockMean<std::int32_t>(matT<std::int32_t>(wide.data(), 6, 4, 6), s32, 1);
    EXPECT_EQ(sums, (std::vector<std::int32_t>{6002, 6010, 6018, 14002, 14010, 14018}));

    // Truncation toward zero; a block of the type's largest values stays in range.
    const struct {
        std::vector<int> block;
        int mean;
    } cases[] = {{{1, 2, 2, 2}, 1}, {{-1, -2, -2, -2}, -1}, {{-3, -3, -3, -4}, -3}};
    for (const auto& c : cases) {
        std::vector<std::int8_t> b(c.block.begin(), c.block.end());
        std::int8_t m = 99;
        matT<std::int8_t> one(&m, 1, 1, 1);
        binnedBlockMean<std::int8_t>(matT<std::int8_t>(b.data(), 2, 2, 2), one, 4);
        if (c.block[0] >= 0) {
            std::vector<std::uint8_t> u(c.block.begin(), c.block.end());
            std::uint8_t um = 99;
            matT<std::uint8_t> uone(&um, 1, 1, 1);
            binnedBlockMean<std::uint8_t>(matT<std::uint8_t>(u.data(), 2, 2, 2), uone, 4);
            EXPECT_EQ(um, c.mean);
        }
        EXPECT_EQ(m, c.mean);
    }
    std::vector<std::int32_t> top(4, std::numeric_limits<std::int32_t>::max());
    std::int32_t mean = 0;
    matT<std::int32_t> one(&mean, 1, 1, 1);
    binnedBlockMean<std::int32_t>(matT<std::int32_t>(top.data(), 2, 2, 2), one, 4);
    EXPECT_EQ(mean, std::numeric_limits<std::int32_t>::max());

    // A source narrower than the destination gives zeros; rows past the last block are not read.
    std::vector<std::int16_t> narrow = {5, 6}, row(3, 7);
    binRow<std::int16_t>(narrow.data(), 2, row.data(), 3, 1);
    EXPECT_EQ(row, (std::vector<std::int16_t>{0, 0, 0}));
    std::vector<std::int16_t> line = {1, 2, 3, 4, 5, 6, 7}, pairs(3);
    binRow<std::int16_t>(line.data(), 7, pairs.data(), 3, 1);
    EXPECT_EQ(pairs, (std::vector<std::int16_t>{3, 7, 11}));
    binRow<std::int16_t>(line.data(), 7, pairs.data(), 3, 2);
    EXPECT_EQ(pairs, (std::vector<std::int16_t>{1, 3, 5}));
}

TEST(OtsuThresholdInt, ThresholdAndScore)
{
    const struct {
        std::vector<std::int32_t> values;
        std::int32_t threshold;
        double score;
    } cases[] = {
        {{}, 0, 0.0},
        {{5}, 5, 0.0},
        {{7, 7, 7}, 7, 0.0},
        {{0, 0, 0, 100, 100}, 0, 390150.0},  // the same score at later bins does not replace it
        {{10, 20}, 10, 65025.0},
        {{0, 255}, 0, 65025.0},
        {{1, 2, 3, 4, 100, 101, 102, 103}, 3, 4.0 * 4.0 * (3.5 - 251) * (3.5 - 251)},
        {{-50, -40, 60, 70}, -41, 2.0 * 2.0 * (10.5 - 244) * (10.5 - 244)},  // below the lower class
        // The whole 32-bit range: bins 0 and 255 without overflow.
        {{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
         std::numeric_limits<std::int32_t>::min(), 65025.0},
    };
    for (const auto& c : cases) {
        const auto [t, score] = otsuThresholdInt(c.values.data(), std::int64_t(c.values.size()));
        EXPECT_EQ(t, c.threshold) << c.values.size();
        EXPECT_DOUBLE_EQ(score, c.score) << c.values.size();
    }
}
