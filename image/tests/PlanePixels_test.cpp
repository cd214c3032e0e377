// One plane of an image as a matrix view in its pixel type, clipped to a
// rectangle in sensor pixels; the pixels of a ROI visited with their values.
#include <gtest/gtest.h>

#include <vector>

#include "image/document/BioImage.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

TEST(PlanePixels, APlaneViewIsClippedAndKeepsThePlanesRowLength)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({2, 2}, kPixelU16, 20, 10, 1, 1, 3), 0);  // 20 x 10 binned pixels, 3 z slices
    for (int z = 0; z < 3; ++z) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
        for (int i = 0; i < 200; ++i)
            p[i] = std::uint16_t(1000 * z + i);
    }
    const matT<unsigned short> whole = seq.planeMat<unsigned short>(0, 0, nullptr, 0, false);
    EXPECT_EQ(whole.w_, 20);
    EXPECT_EQ(whole.h_, 10);
    EXPECT_TRUE(whole.isContiguous());
    // (5, 7, 9, 3) in sensor pixels is (2, 3, 4, 1) binned
    const rectT<int> clip(5, 7, 9, 3);
    const matT<unsigned short> part = seq.planeMat<unsigned short>(0, 0, &clip, 0, false);
    EXPECT_EQ(part.w_, 4);
    EXPECT_EQ(part.h_, 1);
    EXPECT_EQ(part.strideX_, 20);
    EXPECT_EQ(part.data()[0], 3 * 20 + 2);
    // a clip reaching past the plane is cut; one beside it gives an empty view
    const rectT<int> edge(30, 14, 40, 40), beside(100, 0, 4, 4);
    const matT<unsigned short> cut = seq.planeMat<unsigned short>(0, 0, &edge, 0, false);
    EXPECT_EQ(cut.w_, 5);
    EXPECT_EQ(cut.h_, 3);
    EXPECT_EQ(cut.data()[cut.strideX_], 8 * 20 + 15);
    const matT<unsigned short> none = seq.planeMat<unsigned short>(0, 0, &beside, 0, false);
    EXPECT_EQ(none.w_, 0);
    EXPECT_EQ(none.h_, 0);
    // a negative z is the current slice
    seq.currentZ = 2;
    EXPECT_EQ(seq.planeMat<unsigned short>(0, 0, nullptr, -1, true).data()[0], 2000);
    seq.currentZ = 9;
    EXPECT_EQ(seq.planeMat<unsigned short>(0, 0, nullptr, -1, false).data()[0], 2000);
}

TEST(PlanePixels, ARoisPixelsAreVisitedInListOrderWithTheirSignedValues)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelS8, 4, 3, 1, 1, 1), 0);
    auto* p = static_cast<std::int8_t*>(seq.frameData(0, 0, 0, 0));
    for (int i = 0; i < 12; ++i)
        p[i] = std::int8_t(i == 5 ? -1 : i);
    auto visit = [&](std::int32_t roi, const std::uint8_t* mask = nullptr) {
        std::vector<std::pair<std::int64_t, double>> out;
        seq.forEachRoiPixel<signed char>(0, 0, roi, reinterpret_cast<const signed char*>(p), mask,
                                         [&](std::int64_t i, double v) { out.emplace_back(i, v); });
        return out;
    };
    // no ROI, a ROI index past the list: every pixel once, row by row
    for (std::int32_t roi : {-1, 0, 3}) {
        const auto all = visit(roi);
        ASSERT_EQ(all.size(), 12u) << roi;
        for (std::int64_t i = 0; i < 12; ++i)
            EXPECT_EQ(all[std::size_t(i)].first, i);
        EXPECT_EQ(all[5].second, -1.0);
    }
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 2, 2)));
    EXPECT_EQ(visit(0), (std::vector<std::pair<std::int64_t, double>>{{5, -1}, {6, 6}, {9, 9}, {10, 10}}));
    // a masked pixel is left out; ovals stay for real ROIs only
    const std::uint8_t mask[4] = {1 << 6, 0, 0, 0};
    EXPECT_EQ(visit(0, mask).size(), 3u);
    seq.roiIsOval = 1;
    EXPECT_EQ(visit(-1).size(), 12u);
}
