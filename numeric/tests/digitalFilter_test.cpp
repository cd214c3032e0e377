#include "numeric/digitalFilter.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

FilterSetting setting(int type, int option, double freq = 0, double width = 0)
{
    FilterSetting f;
    f.type = type;
    f.option = option;
    f.params[1] = freq;
    f.params[2] = width;
    return f;
}

struct WindowCase {
    const char* name;
    FilterSetting f;
    std::vector<float> in, want;
};

TEST(DigitalFilter, WindowKindsAgainstHandComputedValues)
{
    const std::vector<WindowCase> cases = {
        // Mean of the sample and up to two before it.
        {"moving average", setting(1, 3), {3, 6, 9, 0, 3}, {3, 4.5f, 6, 5, 4}},
        // A line through the window: exact on a ramp, the window's own line on a bend.
        {"regression on ramp", setting(2, 3), {1, 3, 5, 7}, {1, 3, 5, 7}},
        {"regression on bend", setting(2, 3), {0, 0, 0, 3}, {0, 0, 0, 2.5f}},
        // The median looks forward from each sample; the last sample is kept.
        {"running median", setting(7, 3), {5, 1, 9, 2, 8}, {5, 2, 8, 8, 8}},
        {"median window 2", setting(7, 2), {4, 1, 3}, {4, 3, 3}},
    };
    for (const WindowCase& c : cases) {
        std::vector<float> out(c.in.size(), -99);
        ASSERT_EQ(applyFilterSetting(c.f, c.in.data(), out.data(), std::int64_t(c.in.size()), 10), 0) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.want[i], 1e-5) << c.name << " sample " << i;
    }
}

TEST(DigitalFilter, InPlaceCopyAndUnsupportedKinds)
{
    std::vector<float> s = {5, 1, 9, 2, 8};
    const std::vector<float> orig = s;
    EXPECT_EQ(applyFilterSetting(setting(0, 5), s.data(), s.data(), 5, 1), 0);
    EXPECT_EQ(s, orig);
    // The median reads its source before writing over it.
    EXPECT_EQ(applyFilterSetting(setting(7, 3), s.data(), s.data(), 5, 1), 0);
    EXPECT_EQ(s, (std::vector<float>{5, 2, 8, 8, 8}));
    // Unknown kinds write nothing.
    std::vector<float> out(5, -1);
    EXPECT_EQ(applyFilterSetting(setting(8, 0), orig.data(), out.data(), 5, 1), 270);
    EXPECT_EQ(out, std::vector<float>(5, -1));
}

TEST(DigitalFilter, FftPassesKeepTheirBinsDoubled)
{
    // A constant plus a cosine at bin 4 of 16 samples (rate 15: bin k = freq).
    const int n = 16;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i)
        in[i] = float(1 + std::cos(2 * M_PI * 4 * i / n));
    // A low-pass below bin 4 keeps only DC (and the positive half of nothing
    // else): the output is twice the mean.
    ASSERT_EQ(applyFilterSetting(setting(4, 0, 2), in.data(), out.data(), n, n - 1), 0);
    for (float v : out)
        EXPECT_NEAR(v, 2.0, 1e-4);
    // A high-pass from bin 2 drops DC and the negative-frequency half, leaving
    // the positive bin 4: twice its real part is the cosine itself.
    ASSERT_EQ(applyFilterSetting(setting(4, 1, 2), in.data(), out.data(), n, n - 1), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], std::cos(2 * M_PI * 4 * i / n), 1e-4) << i;
    // Band-pass 3..5 (centre 4, width 2): bins 3, 4 kept, bin 12 dropped.
    ASSERT_EQ(applyFilterSetting(setting(4, 2, 4, 2), in.data(), out.data(), n, n - 1), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[i], std::cos(2 * M_PI * 4 * i / n), 1e-4) << i;
}

TEST(DigitalFilter, PercentileRanks)
{
    const float a[] = {4, 1, 3};
    EXPECT_EQ(percentileOfFloats(a, 3, 50), 3);  // rank trunc(1.5) = 1
    const float b[] = {1, 2};
    EXPECT_EQ(percentileOfFloats(b, 2, 100), 2);  // rank limited to n - 1
    EXPECT_EQ(percentileOfFloats(b, 2, 0), 2);    // rank at least 1
    EXPECT_EQ(percentileOfFloats(a, 1, 50), 4);
}

} // namespace
