// The blur procedure: the 3 x 3 average of a single slice and the seven-point
// average of luminance stacks, into another buffer or in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Runs the blur procedure by name through a procedure database and compares the output with
// averages worked out by hand. gtest builds a new fixture for each test, so no database is shared
// between them. The blur helper hands over the vectors' own storage, so passing one vector as both
// source and destination blurs in place, and a destination must be as large as the image
// described.
class NsPixelBlur : public ::testing::Test {
protected:
    NsProcDb db;
    void SetUp() override
    {
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_blur()), NS_NO_ERROR);
    }
    void TearDown() override { ns_proc_db_destruct(&db); }
    template <class S, class D>
    nserror blur(NsPixelType type, const std::vector<S>& src, std::vector<D>& dest, nssize w, nssize h, nssize l,
                 nssize align = 1)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_blur", nullptr, nullptr, type, (const void*)src.data(), w, h, l,
                              align, (void*)dest.data(), (NsPixelRegion*)nullptr, (NsProgress*)nullptr);
    }
};

TEST_F(NsPixelBlur, ASliceAveragesItsInteriorOnly)
{
    std::vector<nsuint8> src = {5, 5, 5, 5, 90, 5, 5, 5, 5};
    // Filled with 1, which no average here yields, so a border pixel that was written would show
    // up.
    std::vector<nsuint8> dest(9, 1);
    ASSERT_EQ(blur(NS_PIXEL_LUM_U8, src, dest, 3, 3, 1), NS_NO_ERROR);
    EXPECT_EQ(dest, (std::vector<nsuint8>{1, 1, 1, 1, 14, 1, 1, 1, 1})); // (8 x 5 + 90) / 9 in single precision
    std::vector<nsuint8> alone = {0, 0, 0, 0, 90, 0, 0, 0, 0};
    ASSERT_EQ(blur(NS_PIXEL_LUM_U8, alone, alone, 3, 3, 1), NS_NO_ERROR);
    EXPECT_EQ(alone[4], 10);
    EXPECT_EQ(alone[0], 0);

    // RGBA: the colour channels are blurred, the destination's alpha is not written.
    std::vector<nsuint8> rgba(36, 0), out(36, 7);
    for (int i = 0; i < 9; ++i)
        rgba[i * 4 + 3] = 200;
    // Byte 16 starts the centre pixel, 4 x 4 channels in. With zeros around it the averages are 90
    // / 9, 45 / 9 and 9 / 9.
    rgba[16] = 90, rgba[17] = 45, rgba[18] = 9;
    ASSERT_EQ(blur(NS_PIXEL_RGBA_U8_U8_U8_U8, rgba, out, 3, 3, 1), NS_NO_ERROR);
    EXPECT_EQ(std::vector<nsuint8>(out.begin() + 16, out.begin() + 20), (std::vector<nsuint8>{10, 5, 1, 7}));
    std::vector<float> f = {0, 0, 0, 0, 9, 0, 0, 0, 0};
    ASSERT_EQ(blur(NS_PIXEL_LUM_F32, f, f, 3, 3, 1), NS_NO_ERROR); // a float slice is accepted
    EXPECT_FLOAT_EQ(f[4], 1.0f);
}

TEST_F(NsPixelBlur, StacksAverageTheSevenPointNeighbourhood)
{
    std::vector<nsuint16> src(125, 0), dest(125, 0);
    src[62] = 7000; // the centre of 5 x 5 x 5
    ASSERT_EQ(blur(NS_PIXEL_LUM_U16, src, dest, 5, 5, 5), NS_NO_ERROR);
    // 62 is 2 x 25 + 2 x 5 + 2. Its neighbours lie 1, 5 and 25 away along x, y and z, and each
    // sees the 7000 once: 7000 / 7 = 1000.
    for (int at : {62, 61, 63, 57, 67, 37, 87})
        EXPECT_EQ(dest[at], 1000) << at;
    EXPECT_EQ(dest[0], 0);

    std::vector<nsuint16> inPlace = src;
    ASSERT_EQ(blur(NS_PIXEL_LUM_U16, inPlace, inPlace, 5, 5, 5), NS_NO_ERROR);
    EXPECT_EQ(inPlace[62], 1429); // three of its neighbours were already 1000
    // These come after the centre in the scan and read its new value. Pixel 63 sums 1429 and two
    // neighbours already blurred to 143 (1000 / 7), so 1715 / 7 = 245.
    for (int at : {63, 67, 87})
        EXPECT_EQ(inPlace[at], 245) << at;

    std::vector<nsuint8> uniform(4 * 4 * 4, 33), blurred(64, 0);
    ASSERT_EQ(blur(NS_PIXEL_LUM_U8, uniform, blurred, 4, 4, 4), NS_NO_ERROR);
    EXPECT_EQ(blurred[1 * 16 + 1 * 4 + 1], 33);
    EXPECT_EQ(blurred[2 * 16 + 2 * 4 + 2], 33);

    std::vector<nsuint8> two(18, 50), copy = two;
    two[4] = 200;
    // Taken again after the centre changes; the first copy still holds 50 there.
    copy = two;
    ASSERT_EQ(blur(NS_PIXEL_LUM_U8, two, two, 3, 3, 2), NS_NO_ERROR);
    EXPECT_EQ(two, copy); // two slices: nothing changes
}

TEST_F(NsPixelBlur, OnlyLuminanceStacksOfIntegersBlurInDepth)
{
    nstest::PrintedText printed;
    // Three slices ask for the stack average, so the float type accepted for a single slice is
    // refused here.
    std::vector<float> f(27, 1.0f);
    EXPECT_EQ(blur(NS_PIXEL_LUM_F32, f, f, 3, 3, 3), ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("ns::ns/src/image/nspixels-blur::__FUNCTION__()::344 Pixel format"),
              std::string::npos);
    std::vector<nsuint8> rgb(81, 1);
    EXPECT_EQ(blur(NS_PIXEL_RGB_U8_U8_U8, rgb, rgb, 3, 3, 3), ns_error_make(81, 1));
}

} // namespace
