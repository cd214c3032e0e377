// The procedures that move pixels: copy, conversion, flip and resize, run by
// name as the image object runs them.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Checks copy, conversion, flip and resize on tiny images whose pixel values encode their own
// position, so a misplaced pixel names where it came from. The fixture registers the procedures in
// a fresh database and the tests run them by name. Progress is observed through this shared
// vector: recorder() empties it and returns an NsProgress whose callback appends each percentage.
// A test must therefore call recorder() again before each run whose steps it wants to compare.
std::vector<float> steps;
// The callback captures nothing, so it can be passed as a plain function pointer; that is why
// steps lives at namespace scope. The record is returned by value, and the caller must keep it
// alive during the run, which gets its address.
NsProgress recorder()
{
    steps.clear();
    NsProgress p{};
    ns_progress_init(&p, nullptr, [](nspointer, nsfloat percent) { steps.push_back(percent); }, nullptr, nullptr,
                     nullptr);
    return p;
}

class NsPixelProcs : public ::testing::Test {
protected:
    NsProcDb db;
    void SetUp() override
    {
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        for (NsProc* p : {ns_pixel_proc_copy(), ns_pixel_proc_convert(), ns_pixel_proc_convert_for_intensity_mask_palette(),
                          ns_pixel_proc_flip(), ns_pixel_proc_resize()})
            ASSERT_EQ(ns_proc_db_register(&db, p), NS_NO_ERROR);
    }
    void TearDown() override { ns_proc_db_destruct(&db); }

    // Flips in place. The argument how is a plain int so that a test can also pass a value that is
    // no known flip type. Pixels are handed over as bytes whatever the type, so the vector must
    // cover h x l padded rows.
    nserror flip(NsPixelType type, std::vector<nsuint8>& pixels, nssize w, nssize h, nssize l, nssize align, int how,
                 NsProgress* progress = nullptr)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_flip", nullptr, nullptr, type, (void*)pixels.data(), w, h, l, align,
                              how, progress);
    }
    // Resizes a one-row image in which each pixel holds its own column number, so the returned
    // values are the source columns chosen. The numbers are stored in 8 bits, which limits from to
    // 256 before they repeat.
    std::vector<nssize> resizedColumns(nssize from, nssize to)
    {
        std::vector<nsuint8> src(from), dest(to, 0);
        std::iota(src.begin(), src.end(), 0);
        // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_resize", nullptr, nullptr, NS_PIXEL_LUM_U8,
                                 (const void*)src.data(), from, nssize(1), nssize(1), nssize(1), nsenum(0),
                                 (void*)dest.data(), to, nssize(1), nssize(1), nssize(1), (NsProgress*)nullptr),
                  NS_NO_ERROR);
        return std::vector<nssize>(dest.begin(), dest.end());
    }
};

TEST_F(NsPixelProcs, CopyWholeOrARegion)
{
    // 4 x 3 x 2 of 8 bits, row_align 1: value = 100 z + 10 y + x.
    std::vector<nsuint8> src(24), dest(24, 0);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                src[z * 12 + y * 4 + x] = nsuint8(100 * z + 10 * y + x);
    NsProgress progress = recorder();
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_copy", nullptr, nullptr, NS_PIXEL_LUM_U8, (const void*)src.data(),
                             nssize(4), nssize(3), nssize(2), nssize(1), (void*)dest.data(), (NsPixelRegion*)nullptr,
                             &progress),
              NS_NO_ERROR);
    EXPECT_EQ(dest, src);
    // Two slices report 0 and 50 percent, between an opening 0 and a closing 100.
    EXPECT_EQ(steps, (std::vector<float>{0, 0, 50, 100}));

    // Starts at x, y, z = 1, 1, 1 and spans 2 x 2 x 1. The destination is laid out for the region,
    // not for the source image, so four bytes are enough.
    NsPixelRegion region{1, 1, 1, 2, 2, 1};
    std::vector<nsuint8> part(4, 0);
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_copy", nullptr, nullptr, NS_PIXEL_LUM_U8, (const void*)src.data(),
                             nssize(4), nssize(3), nssize(2), nssize(1), (void*)part.data(), &region,
                             (NsProgress*)nullptr),
              NS_NO_ERROR);
    EXPECT_EQ(part, (std::vector<nsuint8>{111, 112, 121, 122}));

    // One-bit pixels go pixel by pixel.
    std::vector<nsuint8> bits = {0b10110110, 0b01101101}, out(1, 0);
    // Pixels 3 to 7 of the row start in the middle of a byte, so they must be shifted down to bit
    // 0 of the output.
    NsPixelRegion row{3, 0, 0, 5, 1, 1};
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_copy", nullptr, nullptr, NS_PIXEL_LUM_U1, (const void*)bits.data(),
                             nssize(16), nssize(1), nssize(1), nssize(1), (void*)out.data(), &row,
                             (NsProgress*)nullptr),
              NS_NO_ERROR);
    // Pixel 0 is the lowest bit: 10110110 shifted right by 3 is 10110. The mask leaves out the
    // three bits beyond the five copied pixels.
    EXPECT_EQ(out[0] & 0x1F, (0b10110110 >> 3) & 0x1F);
}

TEST_F(NsPixelProcs, ConversionWritesTheDestinationsRows)
{
    // Two RGB pixels in rows aligned to 4 become two 16-bit pixels in packed rows.
    std::vector<nsuint8> rgb = {255, 255, 255, 0, 0, 1, 0, 0};
    std::vector<nsuint16> lum(2, 7);
    NsProgress progress = recorder();
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_convert", nullptr, nullptr, NS_PIXEL_RGB_U8_U8_U8,
                             (const void*)rgb.data(), nssize(2), nssize(1), nssize(1), nssize(4), NS_PIXEL_LUM_U16,
                             (void*)lum.data(), nssize(1), &progress),
              NS_NO_ERROR);
    // White has luminance 255, widened to 255 x 256 = 65280. The second pixel's single unit of
    // blue is too little to reach 1. The two padding bytes of the source row must not turn into a
    // pixel.
    EXPECT_EQ(lum, (std::vector<nsuint16>{65280, 0}));
    EXPECT_EQ(steps, (std::vector<float>{0, 0, 100}));

    std::vector<nsuint16> u12 = {4080, 15, 0, 4095};
    std::vector<nsuint8> bytes(4, 9);
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_convert_for_intensity_mask_palette", nullptr, nullptr,
                             NS_PIXEL_LUM_U12, (const void*)u12.data(), nssize(4), nssize(1), nssize(1), nssize(1),
                             NS_PIXEL_LUM_U8, (void*)bytes.data(), nssize(1), (NsProgress*)nullptr),
              NS_NO_ERROR);
    // Here 0 and 255 stand for the exact ends of the range. Dropping four bits would turn 4080
    // into 255 and 15 into 0, but they become 254 and 1, so they stay distinct from full and
    // empty.
    EXPECT_EQ(bytes, (std::vector<nsuint8>{254, 1, 0, 255}));

    nstest::PrintedText printed;
    // An unsupported source type is reported as an error, and the message shows it as 'null', its
    // type string.
    EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_convert", nullptr, nullptr, NS_PIXEL_UNSUPPORTED,
                             (const void*)u12.data(), nssize(4), nssize(1), nssize(1), nssize(1), NS_PIXEL_LUM_U8,
                             (void*)bytes.data(), nssize(1), (NsProgress*)nullptr),
              ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("ns::ns/src/image/nspixels-convert::__FUNCTION__()::160 Pixel conversion from "
                                  "format 'null' to '8-bit luminance NS_PIXEL_LUM_U8' not supported for procedure "
                                  "'_ns_pixel_proc_convert'."),
              std::string::npos);
}

TEST_F(NsPixelProcs, FlipsAlongEachAxis)
{
    // 3 x 3 x 1 of 8 bits in rows of 4.
    std::vector<nsuint8> image = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    const auto original = image;
    ASSERT_EQ(flip(NS_PIXEL_LUM_U8, image, 3, 3, 1, 4, NS_PIXEL_PROC_FLIP_VERTICAL), NS_NO_ERROR);
    EXPECT_EQ(image, (std::vector<nsuint8>{7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0})); // the middle row stays
    ASSERT_EQ(flip(NS_PIXEL_LUM_U8, image, 3, 3, 1, 4, NS_PIXEL_PROC_FLIP_VERTICAL), NS_NO_ERROR);
    EXPECT_EQ(image, original);
    ASSERT_EQ(flip(NS_PIXEL_LUM_U8, image, 3, 3, 1, 4, NS_PIXEL_PROC_FLIP_HORIZONTAL), NS_NO_ERROR);
    // Only the three pixels of each row are mirrored; the padding byte stays at the end.
    EXPECT_EQ(image, (std::vector<nsuint8>{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}));

    std::vector<nsuint8> stack = {0, 1, 2, 3, 4};
    NsProgress progress = recorder();
    ASSERT_EQ(flip(NS_PIXEL_LUM_U8, stack, 1, 1, 5, 1, NS_PIXEL_PROC_FLIP_OPTICAL_AXIS, &progress), NS_NO_ERROR);
    EXPECT_EQ(stack, (std::vector<nsuint8>{4, 3, 2, 1, 0}));
    // Five slices need two swaps, since the middle one stays. The second is reported at 2 / 5 = 40
    // percent.
    EXPECT_EQ(steps, (std::vector<float>{0, 0, 40, 100}));
    std::vector<nsuint8> one = {9};
    progress = recorder();
    ASSERT_EQ(flip(NS_PIXEL_LUM_U8, one, 1, 1, 1, 1, NS_PIXEL_PROC_FLIP_OPTICAL_AXIS, &progress), NS_NO_ERROR);
    // A single slice has nothing to swap, so only the start and the end are reported.
    EXPECT_EQ(steps, (std::vector<float>{0, 100}));

    std::vector<nsuint8> bits = {0b00000110};
    ASSERT_EQ(flip(NS_PIXEL_LUM_U1, bits, 4, 1, 1, 1, NS_PIXEL_PROC_FLIP_HORIZONTAL), NS_NO_ERROR);
    EXPECT_EQ(bits[0], 0b00000110); // 0110 reversed is 0110
    bits = {0b00000011};
    ASSERT_EQ(flip(NS_PIXEL_LUM_U1, bits, 4, 1, 1, 1, NS_PIXEL_PROC_FLIP_HORIZONTAL), NS_NO_ERROR);
    // Pixels 0 and 1 are set and move to 3 and 2. Mirroring happens within the width of 4;
    // reversing the whole byte would give 11000000 instead.
    EXPECT_EQ(bits[0], 0b00001100);
}

TEST_F(NsPixelProcs, FlipRefusesUnknownTypesAndFloatImages)
{
    nstest::PrintedText printed;
    std::vector<nsuint8> image(16, 1);
    // 3 is none of the flip types. The error and its message are those of an unsupported pixel
    // format, although 8-bit luminance itself can be flipped.
    EXPECT_EQ(flip(NS_PIXEL_LUM_U8, image, 4, 4, 1, 1, 3), ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("ns::ns/src/image/nspixels-flip::__FUNCTION__()::311 Pixel format '8-bit luminance "
                                  "NS_PIXEL_LUM_U8' not supported for procedure '_ns_pixel_proc_flip'."),
              std::string::npos);
    // The same 16 bytes serve as a 2 x 2 float image, 4 bytes a pixel.
    EXPECT_EQ(flip(NS_PIXEL_LUM_F32, image, 2, 2, 1, 1, NS_PIXEL_PROC_FLIP_VERTICAL), ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("'32-bit luminance NS_PIXEL_LUM_F32'"), std::string::npos);
    // Both refusals must come before any pixel is moved.
    EXPECT_EQ(image, std::vector<nsuint8>(16, 1));
}

TEST_F(NsPixelProcs, ResizeTakesTheNearestSourcePixels)
{
    // Column x is taken from x x from / to, rounded down: 10 / 4 = 2.5 gives 0, 2.5, 5 and 7.5, so
    // 0, 2, 5 and 7.
    EXPECT_EQ(resizedColumns(10, 4), (std::vector<nssize>{0, 2, 5, 7}));
    // Enlarging uses the same rule with a step of 0.4, so source columns repeat two or three
    // times.
    EXPECT_EQ(resizedColumns(4, 10), (std::vector<nssize>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3}));
    EXPECT_EQ(resizedColumns(3, 3), (std::vector<nssize>{0, 1, 2}));

    nstest::PrintedText printed;
    std::vector<nsuint8> src(4), dest(4);
    // Interpolation type 1 is refused even though the sizes are equal and no pixel would need
    // interpolating.
    EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_resize", nullptr, nullptr, NS_PIXEL_LUM_U8, (const void*)src.data(),
                             nssize(4), nssize(1), nssize(1), nssize(1), nsenum(1), (void*)dest.data(), nssize(4),
                             nssize(1), nssize(1), nssize(1), (NsProgress*)nullptr),
              ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("nspixels-resize::__FUNCTION__()::173"), std::string::npos);
    EXPECT_STREQ(ns_pixel_proc_resize_interp_type_to_string(0), "Nearest Neighbor");
}

TEST_F(NsPixelProcs, ResizeScalesRowsAndSlicesOfRgb)
{
    // 2 x 2 x 2 RGB, rows aligned to 4 (8 bytes), doubled to 4 x 4 x 4.
    std::vector<nsuint8> src(ns_pixel_buffer_size(NS_PIXEL_RGB_U8_U8_U8, 2, 2, 2, 4), 0);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                src[z * 16 + y * 8 + x * 3] = nsuint8(100 * z + 10 * y + x);
    std::vector<nsuint8> dest(ns_pixel_buffer_size(NS_PIXEL_RGB_U8_U8_U8, 4, 4, 4, 1), 0);
    ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_resize", nullptr, nullptr, NS_PIXEL_RGB_U8_U8_U8,
                             (const void*)src.data(), nssize(2), nssize(2), nssize(2), nssize(4), nsenum(0),
                             (void*)dest.data(), nssize(4), nssize(4), nssize(4), nssize(1), (NsProgress*)nullptr),
              NS_NO_ERROR);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(dest[z * 48 + y * 12 + x * 3], 100 * (z / 2) + 10 * (y / 2) + x / 2) << x << y << z;
}

} // namespace
