// The TIFF writer: its file layout, conversions, regions, refusals and
// cancellation, and tifffile's reading of what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/tests/nsTestSupport.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Reads four bytes in the machine's order, which matches the writer's "II" files on a
// little-endian machine. memcpy is used because offsets such as 98 are not aligned for a 32-bit
// load; at + 4 must not pass the end of s.
std::uint32_t u32(const std::string& s, size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Gives each test an image tied to a procedure database that holds only the TIFF writer. The image
// keeps using that database through ns_image_set_io_proc_db, so both live for the whole test.
class NsTiffWriter : public kdtest::TempFolderTest {
protected:
    NsProcDb ioDb;
    NsImage image;
    void SetUp() override
    {
        ns_io_install_tiff_adapters();
        // The value types are registered before the writer procedure. A fatal failure in SetUp
        // skips the test body, but TearDown still runs.
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&ioDb), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&ioDb, ns_io_proc_write_tiff()), NS_NO_ERROR);
        ns_image_construct(&image);
        ns_image_set_io_proc_db(&image, &ioDb);
    }
    void TearDown() override
    {
        // The image goes before the database it was pointed at.
        ns_image_destruct(&image);
        ns_proc_db_destruct(&ioDb);
    }
    // A file that cannot be opened gives "", so a missing output shows up as a wrong size or
    // content.
    std::string bytes(const std::string& name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Counts every regular file directly in the test's folder, so a leftover temporary file is
    // noticed as well as an unwanted output.
    size_t files()
    {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    }
    // Recreates the image in place, so a test may call it several times. The bytes run 3, 10, 17
    // and so on modulo 256 over the whole allocation, any row padding included. Pointers from
    // ns_image_pixels must be fetched again after each call.
    void make(NsPixelType type, nssize w, nssize h, nssize l, nssize align = 1)
    {
        ASSERT_EQ(ns_image_create(&image, type, w, h, l, align), NS_NO_ERROR);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        for (nssize i = 0; i < ns_image_size(&image); ++i)
            p[i] = nsuint8(i * 7 + 3);
    }
};

TEST_F(NsTiffWriter, TheSmallestFileAndTheDirectoryChain)
{
    make(NS_PIXEL_LUM_U8, 3, 2, 1);
    // NS_PIXEL_UNSUPPORTED as the conversion means the samples keep the image's own type.
    ASSERT_EQ(ns_image_write_tiff(&image, nullptr, path("a.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr), NS_NO_ERROR);
    const std::string a = bytes("a.tif");
    // Header 8, one directory of 2 + 7 * 12 + 4 = 90, and 3 * 2 samples: 104 bytes.
    ASSERT_EQ(a.size(), 104u);
    EXPECT_EQ(a.substr(0, 4), std::string("II\x2a\x00", 4));
    EXPECT_EQ(u32(a, 4), 8u);
    // Entry 5 starts at 8 + 2 + 60 = 70 and its value word eight bytes later. The strip follows
    // the directory directly, at 8 + 90 = 98.
    EXPECT_EQ(u32(a, 8 + 2 + 5 * 12 + 8), 98u); // strip offset
    EXPECT_EQ(u32(a, 8 + 2 + 6 * 12 + 8), 6u);  // strip byte count
    EXPECT_EQ(u32(a, 8 + 2 + 7 * 12), 0u);       // no next directory
    EXPECT_EQ(a.substr(98), std::string(static_cast<const char*>(ns_image_pixels(&image)), 6));

    make(NS_PIXEL_LUM_U8, 3, 2, 2);
    ASSERT_EQ(ns_image_write_tiff(&image, nullptr, path("b.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr), NS_NO_ERROR);
    const std::string b = bytes("b.tif");
    // With two slices the second directory takes the place the samples had before. Both strips
    // move behind it, to 8 + 2 * 90 = 188 and, six bytes on, to 194.
    EXPECT_EQ(u32(b, 8 + 2 + 7 * 12), 98u);
    EXPECT_EQ(u32(b, 98 + 2 + 7 * 12), 0u);
    EXPECT_EQ(u32(b, 8 + 2 + 5 * 12 + 8), 188u);
    EXPECT_EQ(u32(b, 98 + 2 + 5 * 12 + 8), 194u);
    // Just the two outputs; the writer leaves no temporary file beside them.
    EXPECT_EQ(files(), 2u);
}

TEST_F(NsTiffWriter, ConversionsRegionsAndRowAlignment)
{
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U16, 4, 3, 1, 1), NS_NO_ERROR);
    auto* w = static_cast<nsuint16*>(ns_image_pixels(&image));
    for (int i = 0; i < 12; ++i)
        w[i] = nsuint16(0x1234 + i * 0x100);
    // The origin comes first, then the extent. Column 1 of row 1 in a four-wide image is sample 5,
    // 0x1234 + 0x500 = 0x1734, and its neighbour is 0x1834.
    const NsPixelRegion region{1, 1, 0, 2, 1, 1};
    ASSERT_EQ(ns_image_write_tiff(&image, &region, path("r8.tif").c_str(), NS_PIXEL_LUM_U8, nullptr), NS_NO_ERROR);
    EXPECT_EQ(bytes("r8.tif").substr(98), std::string("\x17\x18", 2)); // high bytes of 0x1734, 0x1834
    ASSERT_EQ(ns_image_write_tiff(&image, &region, path("r16.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              NS_NO_ERROR);
    // Without a conversion the same two samples appear low byte first.
    EXPECT_EQ(bytes("r16.tif").substr(98), std::string("\x34\x17\x34\x18", 4));

    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U8, 3, 2, 1, 4), NS_NO_ERROR); // rows of 4 bytes
    // The two 99s are row padding and must not reach the file. Six samples at two bytes give 98 +
    // 12; with the padding written too, it would be 98 + 16.
    const nsuint8 rows[8] = {0xAB, 2, 3, 99, 4, 5, 6, 99};
    std::memcpy(ns_image_pixels(&image), rows, 8);
    ASSERT_EQ(ns_image_write_tiff(&image, nullptr, path("aligned.tif").c_str(), NS_PIXEL_LUM_U16, nullptr),
              NS_NO_ERROR);
    EXPECT_EQ(bytes("aligned.tif").substr(98, 4), std::string("\x00\xAB\x00\x02", 4)); // 0xAB becomes 0xAB00
    EXPECT_EQ(bytes("aligned.tif").size(), 98u + 12);
}

TEST_F(NsTiffWriter, RefusalsAndCancelsLeaveNoFile)
{
    make(NS_PIXEL_LUM_U8, 4, 3, 1);
    // Starts at column 3 and is two wide, so it ends at 5 in an image of four.
    const NsPixelRegion past{3, 0, 0, 2, 1, 1};
    EXPECT_EQ(ns_image_write_tiff(&image, &past, path("past.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              ns_error_make(28, 2));
    // The folder "none" does not exist, so the output cannot be opened.
    EXPECT_EQ(ns_image_write_tiff(&image, nullptr, path("none/x.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              ns_error_make(45, 2));
    NsProgress progress{};
    // Cancels at the first poll; the remaining callbacks are null and the writer has to do without
    // them.
    ns_progress_init(&progress, [](nspointer) -> nsboolean { return NS_TRUE; }, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ns_image_write_tiff(&image, nullptr, path("c.tif").c_str(), NS_PIXEL_UNSUPPORTED, &progress),
              ns_error_make(11, 1));
    // Counted after the bad region, the bad folder and the cancel, so it covers all three.
    EXPECT_EQ(files(), 0u);
    nstest::PrintedText printed;
    make(NS_PIXEL_LUM_F32, 2, 2, 1);
    EXPECT_EQ(ns_image_write_tiff(&image, nullptr, path("f.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
              ns_error_make(81, 1));
    // The searched text includes the printed position with its 220, so a change to that part of
    // the message fails here even if the refusal itself still works.
    EXPECT_NE(printed.take().find("ns::ns/src/image/nsio-writetiff::__FUNCTION__()::220 Pixel format"),
              std::string::npos);

    // The layer's own checks: a conversion to the source's type, two channels.
    TiffFile f;
    tiff_file_construct(&f);
    // A single pixel on the stack serves as the whole image, which reaches the layer below without
    // an NsImage in between.
    f.width = f.height = f.length = 1;
    nsuint8 pixel = 0;
    f.pixels = &pixel;
    tiff_pixel_info(&f.pixel_info, TIFF_PIXEL_LUM_U8);
    tiff_pixel_info(&f.convert_pixel_info, TIFF_PIXEL_LUM_U8);
    NsFile file;
    ns_file_construct(&file);
    TiffIoData data{nullptr, &file};
    const TiffRegion all{0, 0, 0, 1, 1, 1};
    EXPECT_EQ(tiff_file_write_ex(&f, &all, path("l.tif").c_str(), nullptr, nullptr, &data), TIFF_ERROR_INVALID);
    // TIFF_PIXEL_NONE stands for no conversion. The first complaint has to be removed before the
    // channel count can be the reason for the refusal.
    f.convert_pixel_info.pixel_type = TIFF_PIXEL_NONE;
    f.pixel_info.num_channels = 2;
    EXPECT_EQ(tiff_file_write_ex(&f, &all, path("l.tif").c_str(), nullptr, nullptr, &data), TIFF_ERROR_UNSUPPORTED);
    EXPECT_EQ(files(), 0u);
    // The pixel belongs to this function and not to f, so it is detached before f is destructed.
    f.pixels = nullptr;
    tiff_file_destruct(&f, &data);
    ns_file_destruct(&file);
}

TEST_F(NsTiffWriter, TifffileReadsTheWrittenStacks)
{
    if (!nstest::pythonHas("tifffile"))
        GTEST_SKIP() << "python3-tifffile is needed to read the files back";
    // The last case widens 8 bits to 16, so the type tifffile reports differs from the image's
    // own.
    const struct {
        NsPixelType type, conv;
        const char* dtype;
        int bits;
    } cases[] = {{NS_PIXEL_LUM_U8, NS_PIXEL_UNSUPPORTED, "uint8", 8},
                 {NS_PIXEL_LUM_U16, NS_PIXEL_UNSUPPORTED, "uint16", 16},
                 {NS_PIXEL_LUM_U8, NS_PIXEL_LUM_U16, "uint16", 16}};
    for (const auto& c : cases) {
        // 5 * 3 * 2 = 30 samples. Each case writes over the same s.tif, so replacing an existing
        // file is exercised too.
        make(c.type, 5, 3, 2);
        ASSERT_EQ(ns_image_write_tiff(&image, nullptr, path("s.tif").c_str(), c.conv, nullptr), NS_NO_ERROR);
        const nstest::PythonRun run = nstest::runPython("read_tiff.py", {path("s.tif")});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The script prints pages, height, width, bits and type, then the samples in file order;
        // reading them here depends on that order.
        std::istringstream in(run.out);
        int pages, h, w, bits;
        std::string dtype;
        in >> pages >> h >> w >> bits >> dtype;
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(h, 3);
        EXPECT_EQ(w, 5);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(dtype, c.dtype);
        // Fetched after the write, so the comparison is with the source samples, which the
        // conversion must have left alone.
        const auto* b = static_cast<const nsuint8*>(ns_image_pixels(&image));
        for (int i = 0; i < 30; ++i) {
            long v = 0;
            ASSERT_TRUE(in >> v);
            // The shift binds before the or, which joins low and high byte: the first 16-bit
            // sample comes from bytes 3 and 10 and is 3 + 10 * 256 = 2563.
            long expected = c.type == NS_PIXEL_LUM_U8 ? b[i] : (b[2 * i] | b[2 * i + 1] << 8);
            // Widening puts the 8-bit value in the high byte, so 3 is read back as 768.
            if (c.conv == NS_PIXEL_LUM_U16)
                expected <<= 8;
            EXPECT_EQ(v, expected) << i;
        }
    }
}

TEST_F(NsTiffWriter, LibtiffToolsReadTheWrittenLayout)
{
    if (!std::filesystem::exists("/usr/bin/tiffdump") || !std::filesystem::exists("/usr/bin/tiffinfo"))
        GTEST_SKIP() << "libtiff-tools is needed to read the files back";
    // 8, 12 and 16 bits, one and three slices: every directory with its seven
    // fields, the strips one after another behind the directories.
    const struct {
        NsPixelType type;
        int bits, bytes;
        nssize slices;
    } cases[] = {{NS_PIXEL_LUM_U8, 8, 1, 1},  {NS_PIXEL_LUM_U8, 8, 1, 3},   {NS_PIXEL_LUM_U12, 12, 2, 1},
                 {NS_PIXEL_LUM_U12, 12, 2, 3}, {NS_PIXEL_LUM_U16, 16, 2, 1}, {NS_PIXEL_LUM_U16, 16, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.slices << " slices");
        make(c.type, 5, 3, c.slices);
        ASSERT_EQ(ns_image_write_tiff(&image, nullptr, path("t.tif").c_str(), NS_PIXEL_UNSUPPORTED, nullptr),
                  NS_NO_ERROR);
        const kdtest::ChildRun dump = kdtest::runChild({"/usr/bin/tiffdump", path("t.tif")});
        ASSERT_EQ(dump.exitCode, 0) << dump.out;
        EXPECT_NE(dump.out.find("Magic: 0x4949 <little-endian> Version: 0x2a"), std::string::npos) << dump.out;
        // 15 bytes a slice at 8 bits, 30 at 12 or 16, because a 12-bit sample fills a 16-bit word
        // while the directory still says 12.
        const unsigned n = unsigned(c.slices), strip = 5u * 3u * unsigned(c.bytes);
        std::string expected;
        for (unsigned i = 0; i < n; ++i) {
            // Directories stand 90 bytes apart, at 8, 98 and 188, and the last points to 0.
            const unsigned at = 8 + 90 * i, next = i + 1 < n ? at + 90 : 0;
            char head[128];
            // The # flag adds 0x to numbers other than zero, so the last directory ends in "next 0
            // (0)".
            std::snprintf(head, sizeof head, "Directory %u: offset %u (%#x) next %u (%#x)\n", i, at, at, next, next);
            // The strips start behind all directories: three 16-bit slices lie at 8 + 270 = 278,
            // 308 and 338.
            expected += std::string(head) +
                        "ImageWidth (256) LONG (4) 1<5>\nImageLength (257) LONG (4) 1<3>\n"
                        "BitsPerSample (258) SHORT (3) 1<" + std::to_string(c.bits) +
                        ">\nCompression (259) SHORT (3) 1<1>\nPhotometric (262) SHORT (3) 1<1>\n"
                        "StripOffsets (273) LONG (4) 1<" + std::to_string(8 + 90 * n + i * strip) +
                        ">\nStripByteCounts (279) LONG (4) 1<" + std::to_string(strip) + ">\n";
        }
        // Drops the header line checked above. If the dump held no "Directory 0", substr would
        // throw and the test would fail there.
        std::string got = dump.out.substr(dump.out.find("Directory 0"));
        // Line breaks are taken out of both texts, so only the wording and the order of the fields
        // are compared.
        got.erase(std::remove(got.begin(), got.end(), '\n'), got.end());
        std::string want = expected;
        want.erase(std::remove(want.begin(), want.end(), '\n'), want.end());
        EXPECT_EQ(got, want) << dump.out;
        const kdtest::ChildRun info = kdtest::runChild({"/usr/bin/tiffinfo", "-D", path("t.tif")});
        ASSERT_EQ(info.exitCode, 0) << info.out;
        EXPECT_NE(info.out.find("Image Width: 5 Image Length: 3"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info.out;
        std::size_t pages = 0;
        // Searching on from at + 1 steps past the hit just counted; otherwise the loop would find
        // it again forever.
        for (std::size_t at = info.out.find("TIFF Directory"); at != std::string::npos;
             at = info.out.find("TIFF Directory", at + 1))
            ++pages;
        EXPECT_EQ(pages, c.slices);
    }
}

TEST(NsIoProcDb, TheStandardRegistrationHoldsTheThreeWriters)
{
    NsProcDb db;
    ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
    ASSERT_EQ(ns_io_proc_db_register_std(&db), NS_NO_ERROR);
    // Registering a second time succeeds and adds nothing: the table holds three entries, not six.
    ASSERT_EQ(ns_io_proc_db_register_std(&db), NS_NO_ERROR);
    EXPECT_EQ(ns_hash_table_size(&db.procs), 3u);
    for (const char* name : {"_ns_io_proc_write_raw", "_ns_io_proc_write_tiff", "_ns_io_proc_write_jpeg"})
        EXPECT_TRUE(ns_proc_db_is_registered(&db, name)) << name;
    ns_proc_db_destruct(&db);
}

} // namespace
