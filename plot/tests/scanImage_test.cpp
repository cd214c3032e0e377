// The scan-line image of a line-scan record and its line-phase search.
#include <gtest/gtest.h>

#include <cmath>

#include "plot/correlation/scanImage.h"

TEST(ScanLineImage, GeometryColumnsOfLineGroupsAndTheLastIncompleteLine)
{
    // 1000 lines in 1,000,000 samples at 0.25 ms: two lines a column, 500 columns of 1000 rows.
    std::vector<std::int16_t> x(1'000'000);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = std::int16_t(k / 1000 % 7 + (k % 1000 == 3 ? 100 : 0));
    kv::corr::ScanImageSettings s;
    s.lineOffset = 0;
    kv::corr::ScanLineImage img;
    ASSERT_EQ(kv::corr::buildScanLineImage(s, x.data(), std::int64_t(x.size()), 1, 0.25, false, img), 0);
    EXPECT_EQ(s.sampleInterval, 0.25);
    EXPECT_EQ(img.linesPerColumn, 2);
    EXPECT_EQ(img.width, 500);
    EXPECT_EQ(img.height, 1000);
    // Column 3 sums lines 6 and 7.
    EXPECT_EQ(img.at(3, 0), 6 % 7 + 7 % 7);
    EXPECT_EQ(img.at(3, 3), 6 % 7 + 7 % 7 + 200);
    // The counting windows: 3 samples wide, rows 499 .. 501.
    EXPECT_EQ(img.firstWindowTop, 499);
    EXPECT_EQ(img.windowHeight, 2);
    EXPECT_LT(img.secondWindowTop, 0);

    // 250,000 lines: 500 lines a column, 4 rows.
    s.lineN = 250'000;
    ASSERT_EQ(kv::corr::buildScanLineImage(s, x.data(), std::int64_t(x.size()), 1, 0.25, false, img), 0);
    EXPECT_EQ(img.linesPerColumn, 500);
    EXPECT_EQ(img.width, 500);
    EXPECT_EQ(img.height, 4);

    // A line offset pushes the last line past the record: its missing samples count 0.
    std::vector<std::int16_t> ones(600 * 10, 1);
    kv::corr::ScanImageSettings t;
    t.lineN = 600;
    t.lineOffset = 5;  // five samples of 1 ms
    ASSERT_EQ(kv::corr::buildScanLineImage(t, ones.data(), std::int64_t(ones.size()), 1, 1, false, img), 0);
    ASSERT_EQ(img.width, 600);
    EXPECT_EQ(img.at(599, 4), 1);
    EXPECT_EQ(img.at(599, 5), 0);
    EXPECT_EQ(img.at(598, 9), 1);

    // Fewer than 500 lines give no column.
    t.lineN = 499;
    EXPECT_EQ(kv::corr::buildScanLineImage(t, ones.data(), std::int64_t(ones.size()), 1, 1, false, img), 256);
    EXPECT_EQ(img.width, 0);
}

TEST(ScanLineImage, PhaseSearchCentresTheBrightestPositionAndFindsTheSecondPeak)
{
    // 1000 lines of 1000 samples at 0.25 ms (P = 250 ms); every line peaks at
    // position 100 and has a rising shoulder to a second peak at 300.
    std::vector<std::int16_t> x(1'000'000, 0);
    for (std::size_t L = 0; L < 1000; ++L) {
        std::int16_t* line = x.data() + L * 1000;
        line[100] = 50;
        for (int j = 0; j < 10; ++j)
            line[291 + j] = std::int16_t(2 + j);
    }
    kv::corr::ScanImageSettings s;
    s.lineOffset = 0;
    s.secondWindowOfsMs = 1;  // any positive offset asks for the second peak
    kv::corr::ScanLineImage img;
    ASSERT_EQ(kv::corr::buildScanLineImage(s, x.data(), std::int64_t(x.size()), 1, 0.25, true, img), 0);
    EXPECT_EQ(s.lineOffset, 150.0);  // fmod(25 - 125, 250) brought into 0 .. 250
    EXPECT_EQ(s.secondWindowOfsMs, 50.0);  // 200 samples after the peak
    // The image is filled with the new phase: the peak lies in the middle row.
    EXPECT_EQ(img.at(10, 500), 100);
    EXPECT_EQ(img.secondWindowTop, img.firstWindowTop + 200);

    // Falling on both sides: no candidate, the offset is kept; offset 0: no search.
    std::vector<std::int16_t> y(1'000'000, 0);
    for (std::size_t L = 0; L < 1000; ++L)
        for (int j = 0; j < 1000; ++j)
            y[L * 1000 + std::size_t(j)] = std::int16_t(std::max(0, 30 - std::abs(j - 100)));
    kv::corr::ScanImageSettings f;
    f.lineOffset = 0;
    f.secondWindowOfsMs = 0.7;
    ASSERT_EQ(kv::corr::buildScanLineImage(f, y.data(), std::int64_t(y.size()), 1, 0.25, true, img), 0);
    EXPECT_EQ(f.secondWindowOfsMs, 0.7);
    f.secondWindowOfsMs = 0;
    ASSERT_EQ(kv::corr::buildScanLineImage(f, x.data(), std::int64_t(x.size()), 1, 0.25, true, img), 0);
    EXPECT_EQ(f.secondWindowOfsMs, 0);
    EXPECT_LT(img.secondWindowTop, 0);
}
