#include "numeric/boxMeanFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

std::vector<std::int64_t> rowSums(std::vector<int> x, std::int64_t w)
{
    std::vector<std::int64_t> out(x.size());
    std::int64_t running = 0;
    boxMeanFilterRow<int, std::int64_t>(x.data(), out.data(), std::int64_t(x.size()), w, running, 1);
    return out;
}

TEST(BoxMeanFilter, RowSumsMirrorAtBothEnds)
{
    struct Case {
        std::vector<int> row;
        std::int64_t window;
        std::vector<std::int64_t> sums;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 5, {2, 2, 1, 1, 0, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
        {{1, 2, 4, 8}, 3, {5, 7, 14, 16}},
        {{1, 2, 4, 8}, 4, {5, 7, 14, 16}},     // an even window acts as one less
        {{1, 2, 4, 8}, 0, {1, 2, 4, 8}},       // 0 or less sums as 1
        {{1, 2, 4, 8}, 99, {29, 25, 23, 22}},  // beyond 2n - 1 it acts as 2n - 1 = 7
        {{5}, 9, {5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rowSums(c.row, c.window), c.sums) << "window " << c.window;
}

TEST(BoxMeanFilter, MeansTruncateAndFloatsUseTheReciprocal)
{
    std::vector<int> row = {1, 1, 2, -1, -1, -2};
    std::vector<int> out(6);
    matT<int> src(row.data(), 3, 2), dst(out.data(), 3, 2);
    boxMeanFilter<int, int>(src, dst, 3, 1);
    EXPECT_EQ(out[1], 1);   // 4 / 3
    EXPECT_EQ(out[4], -1);  // -4 / 3 toward zero
    // 1 x 1 copies, converted
    std::vector<unsigned short> px = {3, 60000, 7, 9};
    std::vector<float> f(4);
    matT<unsigned short> s16(px.data(), 2, 2);
    matT<float> f32(f.data(), 2, 2);
    boxMeanFilter<unsigned short, float>(s16, f32, 1, 1);
    EXPECT_EQ(f, (std::vector<float>{3, 60000, 7, 9}));
    // 3 x 3 float mean of a constant region
    std::vector<float> flat(25, 2.5f), mean(25);
    matT<float> a(flat.data(), 5, 5), b(mean.data(), 5, 5);
    boxMeanFilter<float, float>(a, b, 3, 3);
    for (float v : mean)
        EXPECT_FLOAT_EQ(v, float(22.5 * (1.0 / 9)));
}

// The separable sums equal the direct mirrored window sums, for any window.
TEST(BoxMeanFilter, SeparableSumsMatchDirectSums)
{
    const std::int64_t w = 11, h = 7;
    std::vector<short> px(std::size_t(w * h));
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = short((i * 7919) % 201 - 100);
    auto mirror = [](std::int64_t j, std::int64_t n) { return j < 0 ? -j : j > n - 1 ? 2 * (n - 1) - j : j; };
    for (auto [kx, ky] : {std::pair<std::int64_t, std::int64_t>{3, 3}, {5, 1}, {1, 5}, {7, 13}, {21, 3}}) {
        matTb<std::int64_t> sums(w, h, true);
        boxSum2D<short, std::int64_t>(matT<short>(px.data(), w, h), sums, kx, ky);
        const std::int64_t hx = boxHalfWidth(w, kx), hy = boxHalfWidth(h, ky);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                std::int64_t want = 0;
                for (std::int64_t j = y - hy; j <= y + hy; ++j)
                    for (std::int64_t i = x - hx; i <= x + hx; ++i)
                        want += px[std::size_t(mirror(j, h) * w + mirror(i, w))];
                ASSERT_EQ(sums.data()[y * w + x], want) << kx << " x " << ky << " at " << x << ", " << y;
            }
    }
}

} // namespace

// Means of integer samples are the window sums divided with truncation toward
// zero, for small and large windows and for the extremes of each sample type.
TEST(BoxMeanFilter, IntegerMeansAreTheTruncatedQuotients)
{
    auto check = [](auto sample, std::int64_t kx, std::int64_t ky) {
        using S = decltype(sample);
        const std::int64_t w = 23, h = 17;
        std::vector<S> px(std::size_t(w * h));
        std::uint32_t r = 12345;
        for (S& v : px) {
            r = r * 1664525u + 1013904223u;
            const int pick = int(r >> 28);
            v = pick == 0 ? std::numeric_limits<S>::min() : pick == 1 ? std::numeric_limits<S>::max() : S(r >> 9);
        }
        std::vector<S> out(px.size());
        std::vector<std::int64_t> sums(px.size());
        matT<S> src(px.data(), w, h), dst(out.data(), w, h);
        matT<std::int64_t> sm(sums.data(), w, h);
        boxMeanFilter<S, S>(src, dst, kx, ky);
        boxSum2D<S, std::int64_t>(src, sm, kx, ky);
        const std::int64_t c = (2 * boxHalfWidth(w, kx) + 1) * (2 * boxHalfWidth(h, ky) + 1);
        for (std::size_t i = 0; i < px.size(); ++i)
            ASSERT_EQ(std::int64_t(out[i]), sums[i] / c) << i << " window " << kx << "x" << ky;
    };
    for (const auto& win : {std::pair<std::int64_t, std::int64_t>{3, 3}, {7, 1}, {31, 25}, {45, 33}}) {
        check(std::uint8_t(0), win.first, win.second);
        check(std::int8_t(0), win.first, win.second);
        check(std::uint16_t(0), win.first, win.second);
        check(std::int16_t(0), win.first, win.second);
        check(std::int32_t(0), win.first, win.second);
    }
}
