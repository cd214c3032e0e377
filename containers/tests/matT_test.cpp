#include "containers/matT.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 4 x 3 elements with a row stride of 6: two gap elements after each row.
struct Strided : ::testing::Test {
    std::vector<int> mem = std::vector<int>(18, -1);
    matT<int> m{mem.data(), 4, 3, 6};
};

TEST_F(Strided, FlatAccessIgnoresRowsAndFillSkipsTheGaps)
{
    EXPECT_EQ(m.count(), 12);
    EXPECT_FALSE(m.isContiguous());
    EXPECT_TRUE(matT<int>(mem.data(), 4, 3, 4).isContiguous());
    EXPECT_EQ(m.at(4), mem.data() + 4);  // a gap element, not (0, 1)
    EXPECT_EQ(m.last(), mem.data() + 11);
    EXPECT_EQ(m.atChecked(12), nullptr);
    EXPECT_EQ(m.row(2).data(), mem.data() + 12);

    m.fill(7);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(mem[std::size_t(i)], (i % 6) < 4 ? 7 : -1) << i;
}

TEST_F(Strided, DenseCopyDropsTheGaps)
{
    std::iota(mem.begin(), mem.end(), 0);
    m.bitW_ = 3;
    matTb<int> dense(m);
    EXPECT_TRUE(dense.isContiguous());
    EXPECT_EQ(dense.strideX_, 4);
    EXPECT_EQ(dense.w_, 4);
    EXPECT_EQ(dense.h_, 3);
    EXPECT_EQ(dense.bitW_, 0);  // a padded source copies row by row and keeps no attributes
    EXPECT_NE(dense.data(), mem.data());
    std::vector<int> got(dense.data(), dense.data() + 12);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15}));
}

TEST(Matrices, AssignToEmptyMakesAViewAssignToDataCopies)
{
    std::vector<int> big(25);
    std::iota(big.begin(), big.end(), 100);
    matT<int> source(big.data(), 5, 5, 5, 9, -1);
    source.bitPad_ = -1;

    matT<int> view;
    view.bitPad_ = 4;
    view = source;
    EXPECT_EQ(view.data(), big.data());
    EXPECT_EQ(view.w_, 5);
    EXPECT_EQ(view.h_, 5);
    EXPECT_EQ(view.strideX_, 5);
    EXPECT_EQ(view.bitW_, 9);
    EXPECT_EQ(view.bitPad_, 4);  // a negative bitPad is no value: the target keeps its own

    std::vector<int> small(12, 0);
    matT<int> target(small.data(), 3, 4);
    target.bitPad_ = 4;
    target = source;
    EXPECT_EQ(target.data(), small.data());
    EXPECT_EQ(target.w_, 3);
    EXPECT_EQ(target.h_, 4);
    EXPECT_EQ(target.strideX_, 3);
    EXPECT_EQ(target.bitW_, 9);
    EXPECT_EQ(target.bitPad_, 0);  // through the temporary view the missing value became 0
    EXPECT_EQ(small, (std::vector<int>{100, 101, 102, 105, 106, 107, 110, 111, 112, 115, 116, 117}));
}

TEST(Matrices, CopyPixelsCommonBlockAndAttributes)
{
    std::vector<int> a(80), b(64, 0);
    std::iota(a.begin(), a.end(), 0);
    matT<int> padded(a.data(), 8, 8, 10);
    matT<int> dense(b.data(), 8, 8);
    dense.copyPixels(padded);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(b[std::size_t(y * 8 + x)], y * 10 + x);

    matT<int> empty;
    padded.bitW_ = 5;
    padded.bitPad_ = 2;
    empty.copyPixels(padded);  // nothing to copy into, the attributes still move
    EXPECT_EQ(empty.bitW_, 5);
    EXPECT_EQ(empty.bitPad_, 2);
}

TEST(OwningMatrices, ConstructionCopyAndEmptySources)
{
    matTb<double> zeroed(3, 2, true);
    EXPECT_EQ(zeroed.count(), 6);
    EXPECT_EQ(zeroed.strideX_, 3);
    EXPECT_EQ(zeroed.bitW_, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(zeroed[i], 0.0);

    matTb<double> negative(-1, 2, false);
    EXPECT_EQ(negative.w_, 0);
    EXPECT_EQ(negative.strideX_, 0);

    std::vector<double> mem(6, 1.5);
    matT<double> contiguous(mem.data(), 3, 2, 3, 7, 0);
    contiguous.bitPad_ = -1;
    matTb<double> copy(contiguous);
    EXPECT_EQ(copy.bitW_, 7);
    EXPECT_EQ(copy.bitPad_, 0);

    // Deep copies are independent; a matT made from an owning matrix is a view of it.
    matTb<double> twin(copy);
    twin[0] = 9;
    EXPECT_EQ(copy[0], 1.5);
    matT<double> view(copy);
    EXPECT_EQ(view.data(), copy.data());

    copy.copyFrom(matT<double>());
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_EQ(copy.strideX_, 0);
    EXPECT_EQ(copy.w_, 3);
    EXPECT_EQ(copy.h_, 2);
    EXPECT_EQ(copy.buf.count(), 0);
}

}  // namespace
