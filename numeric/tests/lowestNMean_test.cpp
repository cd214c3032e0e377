#include "numeric/lowestNMean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

TEST(LowestNMean, MinimumMeanAndWindowShape)
{
    const int w = 7, h = 6;
    std::mt19937 gen(3);
    std::vector<std::uint16_t> in(std::size_t(w * h));
    for (auto& v : in)
        v = std::uint16_t(gen() % 1000);
    auto at = [&](int x, int y) { return in[std::size_t(y * w + x)]; };
    // N = 1 and a 3 x 3 window: the clipped 3 x 3 minimum
    std::vector<float> mins(in.size(), -1), means(in.size(), -1);
    lowestNMean<std::uint16_t>(in.data(), 1, 0, mins.data(), w, h, w, 3, 3, 1);
    // N = 9: the 3 x 3 mean (fewer values at the borders), integer division
    lowestNMean<std::uint16_t>(in.data(), 1, 0, means.data(), w, h, w, 3, 3, 9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int lo = 1 << 30;
            std::int64_t sum = 0, count = 0;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    lo = std::min<int>(lo, at(xx, yy));
                    sum += at(xx, yy);
                    ++count;
                }
            ASSERT_EQ(mins[std::size_t(y * w + x)], float(lo)) << x << "," << y;
            ASSERT_EQ(means[std::size_t(y * w + x)], float(sum / count)) << x << "," << y;
        }
    // N = 3 over a random window: the mean of the three smallest
    std::vector<float> three(in.size(), -1);
    lowestNMean<std::uint16_t>(in.data(), 1, 0, three.data(), w, h, w, 5, 3, 3);
    std::vector<int> win;
    for (int yy = 1; yy <= 3; ++yy)
        for (int xx = 1; xx <= 5; ++xx)
            win.push_back(at(xx, yy));
    std::sort(win.begin(), win.end());
    EXPECT_EQ(three[std::size_t(2 * w + 3)], float((win[0] + win[1] + win[2]) / 3));

    // an even window reaches one further left and up: 4 x 4 at (5, 5) covers 3 .. 6
    std::vector<std::int32_t> grid(100, 1000);
    grid[3 * 10 + 3] = 1;  // inside
    grid[7 * 10 + 7] = 0;  // outside
    std::vector<float> go(100, -1);
    lowestNMean<std::int32_t>(grid.data(), 1, 0, go.data(), 10, 10, 10, 4, 4, 1);
    EXPECT_EQ(go[5 * 10 + 5], 1.0f);
}

TEST(LowestNMean, IntegerAndFloatDivisionAndGuards)
{
    std::vector<std::uint8_t> u{1, 2};
    std::vector<float> o(2, -1);
    lowestNMean<std::uint8_t>(u.data(), 1, 0, o.data(), 2, 1, 2, 3, 1, 2);
    EXPECT_EQ(o[0], 1.0f);  // 3 / 2 in integers
    std::vector<float> f{1, 2}, fo(2, -1);
    lowestNMean<float>(f.data(), 1, 0, fo.data(), 2, 1, 2, 3, 1, 2);
    EXPECT_EQ(fo[0], 1.5f);
    // two planes: the lowest values of both
    std::vector<std::int16_t> two{5, -4};
    std::vector<float> to(1, -1);
    lowestNMean<std::int16_t>(two.data(), 2, 2, to.data(), 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(to[0], -4.0f);
    // nothing written without planes, N or size
    std::vector<float> keep(2, 7);
    lowestNMean<std::uint8_t>(u.data(), 0, 0, keep.data(), 2, 1, 2, 3, 1, 2);
    lowestNMean<std::uint8_t>(u.data(), 1, 0, keep.data(), 2, 1, 2, 3, 1, 0);
    lowestNMean<std::uint8_t>(u.data(), 1, 0, keep.data(), 0, 1, 2, 3, 1, 2);
    EXPECT_EQ(keep, std::vector<float>(2, 7));
}
