#include "numeric/boxMeanFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>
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

TEST(BoxMeanFilter, RowSumsMirrorAtTheStartAndStepBackAtTheEnd)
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
        {{1, 2, 4, 8}, 99, {29, 22, 20, 22}},  // beyond 2n - 1 it acts as 2n - 1 = 7; the last sum is the mirrored one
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

// How often each sample of a line of n enters the integer window sum at each
// position: the mirrored window while its far edge stays in the line, then
// one step at a time taking in the sample before the centre.
std::vector<std::vector<std::int64_t>> windowWeights(std::int64_t n, std::int64_t w)
{
    const std::int64_t h = boxHalfWidth(n, w);
    auto mirror = [n](std::int64_t j) { return j < 0 ? -j : j > n - 1 ? 2 * (n - 1) - j : j; };
    std::vector<std::vector<std::int64_t>> weights(std::size_t(n), std::vector<std::int64_t>(std::size_t(n), 0));
    for (std::int64_t i = 0; i < n; ++i) {
        if (i == 0 || i + h <= n - 1) {
            for (std::int64_t j = i - h; j <= i + h; ++j)
                ++weights[std::size_t(i)][std::size_t(mirror(j))];
        } else {
            weights[std::size_t(i)] = weights[std::size_t(i - 1)];
            ++weights[std::size_t(i)][std::size_t(i - 1)];
            --weights[std::size_t(i)][std::size_t(mirror(i - h - 1))];
        }
    }
    return weights;
}

// The separable sums equal the direct window sums, for any window.
TEST(BoxMeanFilter, SeparableSumsMatchDirectSums)
{
    const std::int64_t w = 11, h = 7;
    std::vector<short> px(std::size_t(w * h));
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = short((i * 7919) % 201 - 100);
    for (auto [kx, ky] : {std::pair<std::int64_t, std::int64_t>{3, 3}, {5, 1}, {1, 5}, {7, 13}, {21, 3}}) {
        matTb<std::int64_t> sums(w, h, true);
        boxSum2D<short, std::int64_t>(matT<short>(px.data(), w, h), sums, kx, ky);
        const auto wx = windowWeights(w, kx), wy = windowWeights(h, ky);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                std::int64_t want = 0;
                for (std::int64_t j = 0; j < h; ++j)
                    for (std::int64_t i = 0; i < w; ++i)
                        want += wy[std::size_t(y)][std::size_t(j)] * wx[std::size_t(x)][std::size_t(i)] *
                                px[std::size_t(j * w + i)];
                ASSERT_EQ(sums.data()[y * w + x], want) << kx << " x " << ky << " at " << x << ", " << y;
            }
    }
}

// The window sums of every integer sample type on 1, 2, 4, ... 64 (negated
// for the signed types), with and without bins, along a row and down a
// one-column matrix alike.
template <class S>
class BoxWindowSums : public ::testing::Test {};
using IntegerSamples = ::testing::Types<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::int32_t>;
TYPED_TEST_SUITE(BoxWindowSums, IntegerSamples);

TYPED_TEST(BoxWindowSums, WorkedLineInEveryType)
{
    using S = TypeParam;
    const std::int64_t sign = std::is_signed_v<S> ? -1 : 1;
    std::vector<S> line;
    for (int v : {1, 2, 4, 8, 16, 32, 64})
        line.push_back(S(sign * v));
    struct Case {
        std::int64_t w, bin, running;
        std::vector<std::int64_t> sums;
    };
    const std::vector<Case> cases = {
        {5, 1, 0, {13, 17, 31, 62, 124, 136, 160}},  // the sixth sum takes 16 in, not the mirrored 32
        {4, 1, 0, {5, 7, 14, 28, 56, 112, 128}},
        {2, 1, 0, {1, 2, 4, 8, 16, 32, 64}},
        {7, 1, 0, {29, 37, 65, 127, 134, 148, 176}},
        {14, 1, 0, {253, 190, 160, 148, 148, 160, 190}},  // 2n clamps to 2n - 1 = 13
        {5, 2, 0, {30, 93, 260}},
        {6, 3, 0, {61, 322}},
        {5, 1, 1000, {1013, 1017, 1031, 1062, 1124, 1136, 1160}},
        {4, 2, 1000, {2012, 2042, 2168}},  // a bin carries the entry value once a window sum
        {5, 9, 0, {543}},                  // a bin longer than the line: one output of all the sums
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> row(c.sums.size() + 1, -77);
        std::int64_t running = sign * c.running;
        boxMeanFilterRow<S, std::int64_t>(line.data(), row.data(), 7, c.w, running, c.bin);
        std::vector<std::int64_t> want;
        for (std::int64_t v : c.sums)
            want.push_back(sign * v);
        EXPECT_EQ(std::vector<std::int64_t>(row.begin(), row.end() - 1), want) << "w " << c.w << " bin " << c.bin;
        EXPECT_EQ(row.back(), -77) << "written past the outputs, w " << c.w;
        if (c.running != 0)
            continue;
        // Down a column: the widened line as a 7 x 1 matrix of 64-bit rows.
        std::vector<std::int64_t> column(line.begin(), line.end()), down(c.sums.size(), -77), work(1, 0);
        const matT<std::int64_t> rows(column.data(), 1, 7, 1);
        matT<std::int64_t> out(down.data(), 1, std::int64_t(down.size()), 1);
        boxMeanFilter2D<std::int64_t>(rows, out, 7, c.w, work.data(), c.bin);
        EXPECT_EQ(down, want) << "column, w " << c.w << " bin " << c.bin;
    }
    // One sample: the entry value plus the sample, for any window.
    for (std::int64_t w : {-3, 0, 1, 2, 5}) {
        std::int64_t one = 0, running = 10;
        boxMeanFilterRow<S, std::int64_t>(line.data(), &one, 1, w, running, 1);
        EXPECT_EQ(one, 10 + sign) << w;
    }
}

TYPED_TEST(BoxWindowSums, PlaneSumsWithBins)
{
    using S = TypeParam;
    const S v = std::is_signed_v<S> ? S(-1) : S(1);
    std::vector<S> ones(25, v);
    matTb<std::int64_t> sums(5, 5, false), binned(2, 2, false), copy(5, 5, false);
    boxSum2D<S, std::int64_t>(matT<S>(ones.data(), 5, 5), sums, 3, 3);
    boxSum2D<S, std::int64_t>(matT<S>(ones.data(), 5, 5), binned, 3, 3, 2, 2);
    boxSum2D<S, std::int64_t>(matT<S>(ones.data(), 5, 5), copy, 1, 1);
    for (std::int64_t i = 0; i < 25; ++i) {
        EXPECT_EQ(sums.data()[i], 9 * std::int64_t(v));
        EXPECT_EQ(copy.data()[i], std::int64_t(v));
    }
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(binned.data()[i], 36 * std::int64_t(v));  // the fifth row and column form no bin
    // Unsigned samples widen without sign.
    if constexpr (std::is_unsigned_v<S>) {
        std::vector<S> top(1, std::numeric_limits<S>::max());
        std::int64_t one = 0, running = 0;
        boxMeanFilterRow<S, std::int64_t>(top.data(), &one, 1, 3, running, 1);
        EXPECT_EQ(one, std::int64_t(std::numeric_limits<S>::max()));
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
        boxMeanFilter<S, S>(src, dst, kx, ky);
        // The means mirror at both ends: the direct mirrored sums.
        const std::int64_t hx = boxHalfWidth(w, kx), hy = boxHalfWidth(h, ky);
        auto mirror = [](std::int64_t j, std::int64_t n) { return j < 0 ? -j : j > n - 1 ? 2 * (n - 1) - j : j; };
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                std::int64_t s = 0;
                for (std::int64_t j = y - hy; j <= y + hy; ++j)
                    for (std::int64_t i = x - hx; i <= x + hx; ++i)
                        s += std::int64_t(px[std::size_t(mirror(j, h) * w + mirror(i, w))]);
                sums[std::size_t(y * w + x)] = s;
            }
        const std::int64_t c = (2 * hx + 1) * (2 * hy + 1);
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
