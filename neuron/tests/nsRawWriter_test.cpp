// The raw writer: slices of a region written whole (through a temporary file),
// with 8-, 12- and 16-bit conversions, row alignment honoured, and its
// failures and cancellation leaving no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

class NsRawWriter : public kdtest::TempFolderTest {
protected:
    NsProcDb pixelDb, ioDb;
    NsImage image;
    void SetUp() override
    {
        ns_io_install_raw_adapters();
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&pixelDb), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&ioDb), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&ioDb, ns_io_proc_write_raw()), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&ioDb, ns_io_proc_write_jpeg()), NS_NO_ERROR);
        ns_image_construct(&image);
        ns_image_set_pixel_proc_db(&image, &pixelDb);
        ns_image_set_io_proc_db(&image, &ioDb);
        // 4 x 3 x 2 of 16 bits: sample = 0x100 * (12 z + 4 y + x) + 1.
        ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U16, 4, 3, 2, 1), NS_NO_ERROR);
        auto* p = static_cast<nsuint16*>(ns_image_pixels(&image));
        for (int i = 0; i < 24; ++i)
            p[i] = nsuint16(0x100 * i + 1);
    }
    void TearDown() override
    {
        ns_image_destruct(&image);
        ns_proc_db_destruct(&pixelDb);
        ns_proc_db_destruct(&ioDb);
    }
    std::string bytes(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t files()
    {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    }
};

TEST_F(NsRawWriter, WholeImagesRegionsAndConversions)
{
    ASSERT_EQ(ns_image_write_raw(&image, nullptr, path("a.raw").c_str(), NS_PIXEL_UNSUPPORTED, nullptr), NS_NO_ERROR);
    const std::string whole = bytes("a.raw");
    ASSERT_EQ(whole.size(), 48u);
    EXPECT_EQ(std::string(whole.data() + 46, 2), std::string("\x01\x17", 2)); // sample 23, native order
    ASSERT_EQ(ns_image_write_raw(&image, nullptr, path("b.raw").c_str(), NS_PIXEL_LUM_U8, nullptr), NS_NO_ERROR);
    const std::string high = bytes("b.raw");
    ASSERT_EQ(high.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(nsuint8(high[i]), i) << i; // the high bytes
    const NsPixelRegion region{1, 1, 1, 2, 2, 1};
    ASSERT_EQ(ns_image_write_raw(&image, &region, path("c.raw").c_str(), NS_PIXEL_LUM_U8, nullptr), NS_NO_ERROR);
    EXPECT_EQ(bytes("c.raw"), std::string("\x11\x12\x15\x16", 4));
    ASSERT_EQ(ns_image_write_raw(&image, &region, path("d.raw").c_str(), NS_PIXEL_LUM_U12, nullptr), NS_NO_ERROR);
    EXPECT_EQ(bytes("d.raw").size(), 8u);
    EXPECT_EQ(files(), 4u); // no temporary file left beside them
}

TEST_F(NsRawWriter, RowAlignmentIsHonoured)
{
    NsImage aligned;
    ns_image_construct(&aligned);
    ns_image_set_io_proc_db(&aligned, &ioDb);
    ASSERT_EQ(ns_image_create(&aligned, NS_PIXEL_LUM_U8, 3, 2, 1, 4), NS_NO_ERROR); // rows of 4 bytes
    const nsuint8 rows[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    std::memcpy(ns_image_pixels(&aligned), rows, 8);
    ASSERT_EQ(ns_image_write_raw(&aligned, nullptr, path("a.raw").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              NS_NO_ERROR);
    EXPECT_EQ(bytes("a.raw"), std::string("\x01\x02\x03\x04\x05\x06", 6));
    ns_image_destruct(&aligned);
}

TEST_F(NsRawWriter, FailuresAndCancellationLeaveNoFile)
{
    // A conversion to its own type is refused: code 28, no file.
    EXPECT_EQ(ns_image_write_raw(&image, nullptr, path("same.raw").c_str(), NS_PIXEL_LUM_U16, nullptr),
              ns_error_make(28, 2));
    EXPECT_EQ(ns_image_write_raw(&image, nullptr, path("no/such/dir.raw").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              ns_error_make(45, 2));
    NsProgress progress{};
    ns_progress_init(&progress, [](nspointer) -> nsboolean { return NS_TRUE; }, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ns_image_write_raw(&image, nullptr, path("cancelled.raw").c_str(), NS_PIXEL_UNSUPPORTED, &progress),
              ns_error_make(11, 1));
    EXPECT_EQ(files(), 0u);
    // An earlier file of that name is kept when the new write fails.
    std::ofstream(path("kept.raw")) << "old";
    EXPECT_TRUE(ns_is_error(
        ns_image_write_raw(&image, nullptr, path("kept.raw").c_str(), NS_PIXEL_LUM_U16, nullptr)));
    EXPECT_EQ(bytes("kept.raw"), "old");
}

TEST_F(NsRawWriter, OnlyLuminanceIsWrittenAndJpegWritesNothing)
{
    nstest::PrintedText printed;
    NsImage rgb;
    ns_image_construct(&rgb);
    ns_image_set_io_proc_db(&rgb, &ioDb);
    ASSERT_EQ(ns_image_create(&rgb, NS_PIXEL_RGB_U8_U8_U8, 2, 2, 1, 1), NS_NO_ERROR);
    EXPECT_EQ(ns_image_write_raw(&rgb, nullptr, path("rgb.raw").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("Pixel format '24-bit RGB NS_PIXEL_RGB_U8_U8_U8' not supported for procedure "
                                  "'_ns_io_proc_write_raw'."),
              std::string::npos);
    EXPECT_EQ(ns_proc_db_run(&ioDb, "_ns_io_proc_write_jpeg", nullptr, nullptr, path("a.jpg").c_str(),
                             NS_PIXEL_RGB_U8_U8_U8, ns_image_pixels(&rgb), nssize(2), nssize(2), nssize(1), nssize(1),
                             90, (NsProgress*)nullptr),
              ns_error_make(81, 1));
    EXPECT_EQ(ns_proc_db_run(&ioDb, "_ns_io_proc_write_jpeg", nullptr, nullptr, path("a.jpg").c_str(),
                             NS_PIXEL_LUM_U8, ns_image_pixels(&rgb), nssize(2), nssize(2), nssize(1), nssize(1), 90,
                             (NsProgress*)nullptr),
              ns_error_make(81, 1));
    EXPECT_EQ(files(), 0u);
    EXPECT_EQ(ns_raw_pixel_format(NS_PIXEL_LUM_U12), 6);
    EXPECT_EQ(ns_raw_pixel_format(NS_PIXEL_RGB_U8_U8_U8), NS_PIXEL_RGB_U8_U8_U8);
    ns_image_destruct(&rgb);
}

} // namespace
