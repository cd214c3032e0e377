// The image object: creating, holding a caller's buffer, and its operations
// forwarded to the pixel procedures by name with its own geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nsimage.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Fixture with two images that share one pixel procedure database, filled with the standard
// procedures, and one input/output database in which nothing gets registered. The tests leave
// images alive at their end, since TearDown destructs both.
class NsImageTest : public ::testing::Test {
protected:
    NsProcDb pixelDb, ioDb;
    NsImage a, b;
    void SetUp() override
    {
        ASSERT_EQ(ns_proc_db_construct(&pixelDb), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&ioDb), NS_NO_ERROR);
        ASSERT_EQ(ns_pixel_proc_db_register_std(&pixelDb), NS_NO_ERROR);
        for (NsImage* image : {&a, &b}) {
            ns_image_construct(image);
            ns_image_set_pixel_proc_db(image, &pixelDb);
            ns_image_set_io_proc_db(image, &ioDb);
        }
        ns_image_set_name(&a, "volume");
        ns_image_set_name(&b, "copy");
    }
    void TearDown() override
    {
        // The images go before the databases they were set to use, the reverse of the order in
        // SetUp.
        ns_image_destruct(&a);
        ns_image_destruct(&b);
        ns_proc_db_destruct(&pixelDb);
        ns_proc_db_destruct(&ioDb);
    }
    // Writes i * 13 modulo 256 over the whole buffer, row padding included. As 13 is odd, 256
    // neighbouring bytes all differ, so a read at a wrong offset shows up; byte 20, for example,
    // holds 260 - 256 = 4. An image of size 0 is left alone.
    void fill(NsImage* image)
    {
        auto* p = static_cast<nsuint8*>(ns_image_pixels(image));
        for (nssize i = 0; i < ns_image_size(image); ++i)
            p[i] = nsuint8(i * 13);
    }
};

TEST_F(NsImageTest, CreatingSetsTheGeometryAndBuffer)
{
    // Rows of 100 bytes already fit the alignment of 4, so there is no padding: 100 * 50 * 3 =
    // 15000, and slice 2 starts 2 * 5000 bytes in.
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 100, 50, 3, 4), NS_NO_ERROR);
    EXPECT_EQ(ns_image_size(&a), 15000u);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_slice(&a, 2)) - static_cast<nsuint8*>(ns_image_pixels(&a)), 10000);
    EXPECT_EQ(ns_image_pixel_format(&a), NS_PIXEL_FORMAT_LUM);
    EXPECT_EQ(ns_image_channel_type(&a, 0), NS_PIXEL_CHANNEL_UINT);
    // Asking for a channel the pixel type lacks is answered with the null channel type.
    EXPECT_EQ(ns_image_channel_type(&a, 3), NS_PIXEL_CHANNEL_NULL);
    // Creating over an existing image replaces it. A width of 0 succeeds with no buffer at all,
    // while the other dimensions are still recorded.
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U16, 0, 10, 10, 1), NS_NO_ERROR);
    EXPECT_EQ(ns_image_size(&a), 0u);
    EXPECT_EQ(ns_image_pixels(&a), nullptr);
    EXPECT_EQ(ns_image_height(&a), 10u);
    ns_image_clear(&a);
    EXPECT_EQ(ns_image_pixel_type(&a), NS_PIXEL_UNSUPPORTED);
    // Clearing drops the pixel type but keeps the name given in SetUp.
    EXPECT_STREQ(ns_image_get_name(&a), "volume");

    // A caller's buffer stays the caller's, whether it is released first or not.
    std::vector<nsuint8> mine(24, 7);
    // 2 * 2 * 2 pixels of 3 bytes with alignment 1 come to exactly the vector's 24 bytes; a larger
    // alignment would claim more than it holds.
    ns_image_buffer(&a, NS_PIXEL_RGB_U8_U8_U8, 2, 2, 2, 1, mine.data());
    EXPECT_EQ(ns_image_size(&a), 24u);
    EXPECT_EQ(ns_image_pixels(&a), mine.data());
    ns_image_release_pixels(&a);
    EXPECT_EQ(ns_image_pixels(&a), nullptr);
    ns_image_buffer(&a, NS_PIXEL_RGB_U8_U8_U8, 2, 2, 2, 1, mine.data());
    ns_image_clear(&a); // not freed: the vector still owns it
    EXPECT_EQ(mine[0], 7);
}

TEST_F(NsImageTest, ConvertCopiesOrConvertsAndCopyTakesTheRegionsSize)
{
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 5, 4, 3, 1), NS_NO_ERROR);
    fill(&a);
    ASSERT_EQ(ns_image_convert(&a, NS_PIXEL_LUM_U8, 1, &b, nullptr), NS_NO_ERROR);
    // Comparing whole buffers works because type and alignment are equal, so both images have the
    // same layout.
    EXPECT_EQ(std::memcmp(ns_image_pixels(&a), ns_image_pixels(&b), ns_image_size(&a)), 0);
    ASSERT_EQ(ns_image_convert(&a, NS_PIXEL_LUM_U8, 4, &b, nullptr), NS_NO_ERROR); // another alignment
    EXPECT_EQ(ns_image_row_align(&b), 4u);
    // Rows of 5 pixels aligned to 4 take 8 bytes, so row 1 starts at byte 8 in b but at byte 5 in
    // a.
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&b))[8], static_cast<nsuint8*>(ns_image_pixels(&a))[5]);
    ASSERT_EQ(ns_image_convert(&a, NS_PIXEL_LUM_U16, 1, &b, nullptr), NS_NO_ERROR);
    // Widening moves the 8-bit value into the high byte: pixel 1 is 13, which becomes 13 * 256 =
    // 3328.
    EXPECT_EQ(static_cast<nsuint16*>(ns_image_pixels(&b))[1], nsuint16(13 << 8));

    const NsPixelRegion region{1, 1, 1, 3, 2, 2};
    // b still holds the 16-bit image here; the copy gives it the region's size and the source's
    // 8-bit pixels.
    ASSERT_EQ(ns_image_copy(&b, &a, &region, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_image_width(&b), 3u);
    EXPECT_EQ(ns_image_height(&b), 2u);
    EXPECT_EQ(ns_image_length(&b), 2u);
    // The region starts at (1, 1, 1), which is one slice of 20, one row of 5 and one pixel into a:
    // byte 26, holding 338 - 256 = 82.
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&b))[0], nsuint8((20 + 5 + 1) * 13));
}

TEST_F(NsImageTest, BlurInPlaceOrIntoAnotherImageAndRecordsTheCall)
{
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 3, 3, 1, 1), NS_NO_ERROR);
    std::memset(ns_image_pixels(&a), 0, 9);
    // A single 90 in the centre of nine pixels has the mean 90 / 9 = 10, the value expected after
    // the blur.
    static_cast<nsuint8*>(ns_image_pixels(&a))[4] = 90;
    NsClosureRecord record;
    ns_closure_record_construct(&record, "Blur", 0);
    ASSERT_EQ(ns_image_blur(&a, nullptr, &b, nullptr, &record), NS_NO_ERROR);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&b))[4], 10);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&a))[4], 90);
    // The record receives the call's arguments under their names, so they can be looked up
    // afterwards.
    ASSERT_NE(ns_closure_record_lookup(&record, "width"), nullptr);
    EXPECT_EQ(ns_value_get_size(ns_closure_record_lookup(&record, "width")), 3u);
    ns_closure_record_destruct(&record);
    // With source and destination the same, the result must still come from the old pixels. Pixels
    // 0 to 3 also have the 90 as a neighbour, so averaging their new values into the centre would
    // not give 10.
    ASSERT_EQ(ns_image_blur(&a, nullptr, &a, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&a))[4], 10);
}

TEST_F(NsImageTest, IntensityFlipsResizeAndSubsample)
{
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 101, 100, 7, 1), NS_NO_ERROR);
    fill(&a);
    ASSERT_EQ(ns_image_subsample(&a, &b, 1, nullptr, nullptr, 50, 50, 100), NS_NO_ERROR);
    // Half of 101 is 50.5 and becomes 51, so the odd last column is not lost; 100 percent keeps
    // all 7 slices.
    EXPECT_EQ(ns_image_width(&b), 51u);
    EXPECT_EQ(ns_image_height(&b), 50u);
    EXPECT_EQ(ns_image_length(&b), 7u);
    ASSERT_EQ(ns_image_resize(&a, 0, 10, 10, 2, 4, &b, nullptr, nullptr), NS_NO_ERROR);
    // Rows of 10 pixels are padded to 12 bytes by the alignment of 4, giving 10 * 12 * 2 = 240.
    EXPECT_EQ(ns_image_size(&b), 10u * 12 * 2);

    const nsuint8 first = static_cast<nsuint8*>(ns_image_pixels(&a))[0];
    ASSERT_EQ(ns_image_flip_optical_axis(&a, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_slice(&a, 6))[0], first);
    // A gamma of 1 and a brightness and contrast of 0 change nothing, so the sample that the flip
    // moved to slice 6 must survive both calls.
    ASSERT_EQ(ns_image_gamma_correct(&a, nullptr, 1.0, nullptr, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_image_brightness_contrast(&a, nullptr, 0, 0, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_slice(&a, 6))[0], first);
    ASSERT_EQ(ns_image_mp_filter(&a, nullptr, NS_PIXEL_PROC_MP_FILTER_INVERT, 4, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_slice(&a, 6))[0], 255 - first);
    double snr = 0;
    ASSERT_EQ(ns_image_noise(&a, nullptr, 0, 4, 100, &snr, nullptr, nullptr), NS_NO_ERROR);
    ASSERT_EQ(ns_image_dynamic_range(&a, nullptr, 0, 255, nullptr, nullptr), NS_NO_ERROR);
}

TEST_F(NsImageTest, ProjectionsAreCreatedInitialisedAndFilled)
{
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 2, 2, 2, 1), NS_NO_ERROR);
    for (int i = 0; i < 8; ++i)
        static_cast<nsuint8*>(ns_image_pixels(&a))[i] = nsuint8(i);
    NsImage xy, zy, xz;
    for (NsImage* p : {&xy, &zy, &xz})
        ns_image_construct(p);
    ASSERT_EQ(ns_image_ortho_project_create(&a, nullptr, 4, &xy, 4, &zy, 4, &xz, NS_PIXEL_PROC_ORTHO_PROJECT_SUM, 0),
              NS_NO_ERROR);
    EXPECT_EQ(ns_image_pixel_type(&xy), NS_PIXEL_LUM_F32);
    // Creating again over the same images replaces the float pixels of the sum with the source's
    // 8-bit type, which the byte reads below depend on.
    ASSERT_EQ(ns_image_ortho_project_create(&a, nullptr, 4, &xy, 4, &zy, 4, &xz, NS_PIXEL_PROC_ORTHO_PROJECT_MIN, 0),
              NS_NO_ERROR);
    ns_image_ortho_project_init(&xy, &zy, &xz, NS_PIXEL_PROC_ORTHO_PROJECT_MIN);
    // A minimum starts from the largest value so that any pixel can lower it. Byte 5 is row 1,
    // column 1 in rows of 4 bytes.
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&zy))[5], 255);
    // Without this second initialisation the 255s left by the minimum would beat all the pixels in
    // a maximum.
    ns_image_ortho_project_init(&xy, &zy, &xz, NS_PIXEL_PROC_ORTHO_PROJECT_MAX);
    double mean = 0;
    nssize count = 0;
    ASSERT_EQ(ns_image_ortho_project(&a, nullptr, nullptr, 0, 4, &xy, 4, &zy, 4, &xz, NS_PIXEL_PROC_ORTHO_PROJECT_MAX,
                                     &mean, &count, NS_FALSE, nullptr),
              NS_NO_ERROR);
    // Column 0 of row 1 sees the values 2 and 6 along the optical axis, and the maximum is 6. The
    // mean covers the source pixels: 28 / 8 = 3.5.
    EXPECT_EQ(static_cast<nsuint8*>(ns_image_pixels(&xy))[4], 6); // row 1 of rows aligned to 4
    EXPECT_EQ(mean, 3.5);
    for (NsImage* p : {&xy, &zy, &xz})
        ns_image_destruct(p);
}

TEST_F(NsImageTest, WritersRunTheInputOutputDatabase)
{
    ASSERT_EQ(ns_image_create(&a, NS_PIXEL_LUM_U8, 2, 2, 1, 1), NS_NO_ERROR);
    // No writer is registered in this database: the run answers code 81.
    EXPECT_EQ(ns_image_write_raw(&a, nullptr, "x.raw", NS_PIXEL_LUM_U8, nullptr), ns_error_make(81, 1));
    NsList texts;
    // The list frees its elements with std::free, so the string has to go in as a heap copy;
    // freeing the literal itself would be undefined.
    ns_list_construct(&texts, std::free);
    ASSERT_EQ(ns_list_push_back_copy(&texts, "proj_xy"), NS_NO_ERROR);
    EXPECT_STREQ(static_cast<const char*>(ns_list_begin(&texts)->data), "proj_xy");
    ns_list_destruct(&texts);
}

} // namespace
