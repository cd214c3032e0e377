/*
 * Exercises cubes of voxels that lie in one flat array, where voxel (x, y, z) sits at (z *
 * strideY_ + y) * strideX_ + x, so rows and planes may have gaps between them. The tests lay small
 * cubes over larger buffers, run one operation and walk the buffer, gaps included. Buffers
 * numbered with iota let a copied value tell which element it came from. An assignment shares or
 * copies depending on whether the target already has data.
 */
#include "containers/cubeT.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Cubes, FillWritesOnlyTheVoxelsOfAPaddedCube)
{
    cubeTb<short> dense(4, 3, 2, false);
    dense.fill(7);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(dense[i], 7);

    // 4 x 3 x 2 voxels, row stride 6, plane stride 4 rows.
    std::vector<short> mem(6 * 4 * 2, -1);
    cubeT<short> padded(mem.data(), 4, 3, 2, 6, 4);
    EXPECT_FALSE(padded.isContiguous());
    padded.fill(7);
    int written = 0;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // Each row ends in 2 gap elements and each plane in 1 gap row; these must keep
                // their -1, so 24 of the 48 elements change.
                bool voxel = x < 4 && y < 3;
                ASSERT_EQ(mem[std::size_t((z * 4 + y) * 6 + x)], voxel ? 7 : -1) << x << y << z;
                written += voxel;
            }
    EXPECT_EQ(written, 24);
}

TEST(Cubes, CopyVoxelsOfDifferentShapesCopiesTheCommonBlockPlaneByPlane)
{
    cubeTb<int> source(5, 5, 5, false);
    // Voxel (2, 3, 4) gets (4 * 5 + 3) * 5 + 2 = 117 and must land at index (4 * 4 + 3) * 3 + 2 =
    // 59 of the target.
    std::iota(source.data(), source.data() + 125, 0);
    cubeTb<int> target(3, 4, 6, false);
    target.fill(-1);
    target.copyVoxels(source);
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x) {
                int want = z < 5 ? (z * 5 + y) * 5 + x : -1;  // the last plane is untouched
                ASSERT_EQ(target[(z * 4 + y) * 3 + x], want);
            }
}

TEST(Cubes, AssignmentViewsOrCopiesAndOwningCopiesAreDense)
{
    std::vector<float> mem(6 * 4 * 2);
    std::iota(mem.begin(), mem.end(), 0.f);
    cubeT<float> padded(mem.data(), 4, 3, 2, 6, 4, 3, 0);
    padded.bitPad_ = -1;

    cubeT<float> view;
    // view has no data yet, so it takes over the pointer and strides, and the negative bitPad_
    // arrives as 0.
    view = padded;
    EXPECT_EQ(view.data(), mem.data());
    EXPECT_EQ(view.strideX_, 6);
    EXPECT_EQ(view.strideY_, 4);
    EXPECT_EQ(view.bitPad_, 0);

    cubeTb<float> owned(padded);
    EXPECT_NE(owned.data(), mem.data());
    EXPECT_TRUE(owned.isContiguous());
    EXPECT_EQ(owned.count(), 24);
    EXPECT_EQ(owned.bitW_, 3);
    // The copy drops the gaps: voxel (1, 2, 1) moves from element 37 of mem to index 21.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(owned[(z * 3 + y) * 4 + x], float((z * 4 + y) * 6 + x));

    // A cube with data receives copies and keeps its own memory.
    cubeTb<float> other(4, 3, 2, true);
    cubeT<float> holder(other);
    EXPECT_EQ(holder.data(), other.data());
    holder = owned;
    EXPECT_EQ(holder.data(), other.data());
    EXPECT_EQ(other[23], owned[23]);

    // Equal dense cubes: all voxels, bitW taken, a negative bitPad leaves the target's.
    cubeTb<float> same(4, 3, 2, true);
    same.bitPad_ = 5;
    owned.bitW_ = 8;
    owned.bitPad_ = -1;
    same.copyVoxels(owned);
    EXPECT_EQ(same.bitW_, 8);
    EXPECT_EQ(same.bitPad_, 5);
    EXPECT_EQ(same[17], owned[17]);

    // A source with extents but no memory passes on its extents, and the 24 old voxels are given
    // up.
    owned.copyFrom(cubeT<float>(nullptr, 2, 2, 2));
    EXPECT_EQ(owned.data(), nullptr);
    EXPECT_EQ(owned.w_, 2);
    EXPECT_EQ(owned.buf.count(), 0);
}

TEST(Cubes, SubCubesPlanesAndEmptyCubes)
{
    cubeTb<unsigned char> parent(4, 4, 4, true);
    // Extents are cut to what is left of the parent: from 1, only 3 of the 10 requested fit in 4.
    cubeT<unsigned char> sub = parent.subCube(1, 1, 1, 10, 10, 10);
    EXPECT_EQ(sub.w_, 3);
    EXPECT_EQ(sub.h_, 3);
    EXPECT_EQ(sub.d_, 3);
    EXPECT_EQ(sub.data(), parent.data() + 1 + (1 + 4) * 4);
    EXPECT_EQ(parent.subCube(5, 0, 0, 2, 2, 2).w_, 0);
    sub.fill(9);
    EXPECT_EQ(parent[1 + (1 + 4) * 4], 9);
    EXPECT_EQ(parent[0], 0);

    // Plane 2 starts at 2 * 4 * 4 = 32; the height 9 is cut to 4, and the row stride stays the
    // parent's.
    matT<unsigned char> plane = parent.planeView(2, 2, 9);
    EXPECT_EQ(plane.data(), parent.data() + 32);
    EXPECT_EQ(plane.w_, 2);
    EXPECT_EQ(plane.h_, 4);
    EXPECT_EQ(plane.strideX_, 4);

    // Strides below the extents become the extents; a sub-cube takes a negative bitPad as 0.
    std::vector<short> few(24);
    cubeT<short> narrow(few.data(), 4, 3, 2, 2, 1);
    EXPECT_EQ(narrow.strideX_, 4);
    EXPECT_EQ(narrow.strideY_, 3);
    EXPECT_TRUE(narrow.isContiguous());
    parent.bitPad_ = -2;
    EXPECT_EQ(parent.subCube(0, 0, 0, 2, 2, 2).bitPad_, 0);

    cubeTb<unsigned char> negative(-3, 2, 2, false);
    EXPECT_EQ(negative.w_, 0);
    EXPECT_EQ(negative.strideX_, 0);
    cubeTb<int> flat(3, 0, 2, true);
    EXPECT_EQ(flat.count(), 0);
    EXPECT_EQ(flat.atChecked(0), nullptr);
    EXPECT_EQ(cubeT<int>().at(0), nullptr);
}

TEST(Cubes, ScaleByInverseWidensToDoubleAndSkipsTheGaps)
{
    cubeTb<complexT<float>> c(2, 2, 2, false);
    c.fill({8, -4});
    c.scaleByInverse(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], (complexT<float>{1, -0.5f}));

    // 4 x 3 x 2 voxels with gaps; n = 3 shows the double product, not a float division.
    std::vector<complexT<float>> mem(6 * 4 * 2, complexT<float>{7, 7});
    cubeT<complexT<float>> padded(mem.data(), 4, 3, 2, 6, 4);
    padded.fill({0.7f, -1.3f});
    padded.scaleByInverse(3);
    // Widen, multiply by the reciprocal, then round to float once; the comparison is exact, so
    // these steps must match the method's.
    const complexT<float> want{float(double(0.7f) * (1.0 / 3.0)), float(double(-1.3f) * (1.0 / 3.0))};
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(mem[std::size_t((z * 4 + y) * 6 + x)], (x < 4 && y < 3) ? want : (complexT<float>{7, 7}));

    // With depth 0 there is nothing to scale, although the pointer is valid; a stray write would
    // halve mem[0].
    cubeT<complexT<float>> none(mem.data(), 4, 3, 0);
    none.scaleByInverse(2);
    EXPECT_EQ(mem[0], want);
}

}  // namespace
