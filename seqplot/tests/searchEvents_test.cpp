// The scan plan of the event search over ROI sizes.
#include "seqplot/SeqPlotSearchEvents.h"

#include <gtest/gtest.h>

namespace {

using seqsearch::SizeStep;

TEST(SearchEventsPlan, DefaultSidesAndSteps)
{
    const std::vector<SizeStep> want = {{8, 1},   {9, 1},   {10, 2},  {12, 2},  {14, 2},  {16, 3},
                                        {19, 3},  {22, 4},  {26, 5},  {31, 6},  {37, 7},  {44, 8},
                                        {52, 10}, {62, 12}, {74, 14}, {88, 17}};
    EXPECT_EQ(seqsearch::sizePlan({}), want);
}

TEST(SearchEventsPlan, SettingsAtTheirEdges)
{
    struct Case {
        seqsearch::Settings s;
        std::vector<SizeStep> want;
    } cases[] = {
        {{9, 8, 5, 5}, {}},                                        // min above max: nothing
        {{8, 64, 0, 5}, {{8, 1}, {16, 3}, {32, 6}, {64, 12}}},     // inc 0 doubles
        {{8, 64, 1, 5}, {{8, 1}, {16, 3}, {32, 6}, {64, 12}}},     // inc 1 too
        {{3, 5, 5, 0}, {{3, 1}, {4, 1}, {5, 1}}},                  // a shift of 0 steps by 1
        {{3, 4, 5, -2}, {{3, 1}, {4, 1}}},
        {{2147483646, 2147483647, 5, 5}, {{2147483646, 429496729}}},  // no wrap past the largest side
    };
    for (const Case& c : cases)
        EXPECT_EQ(seqsearch::sizePlan(c.s), c.want) << c.s.sizeMin << ".." << c.s.sizeMax;
}

TEST(SearchEventsPlan, RowsAndColumnsOnA64By64Frame)
{
    // Side 52 has rows at 0 and 10 with one column; 62 one row and no column; 74 and 88 nothing.
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {52, 10}), (std::vector<std::int32_t>{0, 10}));
    EXPECT_EQ(seqsearch::columnCount(64, {52, 10}), 1);
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {62, 12}), std::vector<std::int32_t>{0});
    EXPECT_EQ(seqsearch::columnCount(64, {62, 12}), 0);
    EXPECT_TRUE(seqsearch::rowOrigins(0, 64, {74, 14}).empty());
    EXPECT_TRUE(seqsearch::rowOrigins(0, 64, {88, 17}).empty());
    EXPECT_EQ(seqsearch::columnCount(64, {88, 17}), 0);
    EXPECT_EQ(seqsearch::rowOrigins(0, 64, {8, 1}).size(), 56u);
    EXPECT_EQ(seqsearch::columnCount(64, {8, 1}), 56);
    // A region given with a negative extent runs from its far edge.
    EXPECT_EQ(seqsearch::rowOrigins(20, -20, {8, 4}).front(), 0);
    EXPECT_EQ(seqsearch::columnCount(-20, {8, 4}), 3);
}

TEST(SearchEventsPlan, NodeTitle)
{
    EXPECT_EQ(seqsearch::nodeTitle(8, 0, 0, 3), "8x8(0,0) 3 events");
    EXPECT_EQ(seqsearch::nodeTitle(52, 10, 0, 1), "52x52(10,0) 1 events");
}

} // namespace
