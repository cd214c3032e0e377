// Damaged, lying and unsupported TIFF files end in the program's status and
// message, never in a crash, a hang or an allocation the file cannot back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "formats/tests/tiffTestSupport.h"

using kv_tiff::Tiff;
using TB = TiffBuilder;

namespace {

// A w x h 8-bit grey page with its pixels in one strip; extra tags replace or add.
std::vector<unsigned char> greyFile(std::uint32_t w, std::uint32_t h, std::vector<TB::Tag> extra = {},
                                    bool withStrip = true)
{
    TB f;
    std::vector<unsigned char> px(std::size_t(w) * h);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>(i * 7);
    std::uint32_t at = withStrip ? f.addData(px) : 0;
    std::vector<TB::Tag> tags = {TB::shortTag(256, w), TB::shortTag(257, h), TB::shortTag(258, 8),
                                 TB::shortTag(259, 1), TB::longTag(273, at),
                                 TB::longTag(279, std::uint32_t(px.size()))};
    for (const TB::Tag& e : extra) {
        bool replaced = false;
        for (TB::Tag& t : tags)
            if (t.tag == e.tag) {
                t = e;
                replaced = true;
            }
        if (!replaced)
            tags.push_back(e);
    }
    f.addDirectory(tags, 4);
    return f.bytes;
}

// Opens bytes as a file and reads every page; answers the first failure.
kvStatus openAndReadAll(const std::vector<unsigned char>& bytes, const std::string& name, std::string* message = nullptr,
                        std::int64_t* pages = nullptr)
{
    const std::string path = kdtest::testPath(name);
    kdtest::writeFileBytes(path, bytes);
    storePendingText("");
    Tiff t;
    kvStatus s = t.open(path);
    for (std::int64_t p = 0; s == 0 && p < t.countPages(); ++p) {
        if (t.makeCurrent(p) != 0)
            break;
        const std::size_t n = std::size_t(t.pages[p].width * t.pages[p].height * t.bytesPerPixel());
        if (n > (std::size_t(64) << 20))
            continue;  // a scrambled size the test does not spend memory on
        std::vector<unsigned char> a(n), b(n), c(n);
        s = t.readStrips(p, a.data(), b.data(), c.data());
    }
    if (message)
        *message = lastErrorMessage();
    if (pages)
        *pages = t.pages.count();
    return s;
}

} // namespace

TEST(TiffDamaged, LoopingDirectoryChainsEndWithAnError)
{
    KD_REQUIRE_TESTDATA(root);
    for (const char* name : {"tiff/checkit_minimal_IFD_with_endless_loop.tif", "tiff/test_ifd_loop_to_self.tif",
                             "tiff/multipage_single_frame_loop.tiff"}) {
        SCOPED_TRACE(name);
        Tiff t;
        ASSERT_EQ(t.open(root + "/" + name), 0);
        EXPECT_EQ(t.readIFD(1, 0), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "File can not be opened.");
        EXPECT_EQ(t.countPages(), 1);
    }
    // a chain of two pages that points back to the first
    TB f;
    std::uint32_t next = f.addDirectory(
        {TB::shortTag(256, 1), TB::shortTag(257, 1), TB::longTag(273, 0), TB::longTag(279, 0)}, 4);
    std::uint32_t second = f.addDirectory(
        {TB::shortTag(256, 2), TB::shortTag(257, 1), TB::longTag(273, 0), TB::longTag(279, 0)}, next);
    f.put(second, 8);
    const std::string path = kdtest::testPath("loop2.tif");
    kdtest::writeFileBytes(path, f.bytes);
    Tiff t;
    ASSERT_EQ(t.open(path), 0);
    EXPECT_EQ(t.countPages(), 2);
}

TEST(TiffDamaged, OutsideFilesTheReaderRefuses)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* name;
        kvStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"tiff/checkit_minimal_without_IFD.tif", 266, "File can not be opened."},
        {"tiff/hopper_jpg.tif", 266, "Unsupported TIFF format: unknown compression (7)"},
        {"tiff/hopper_g4.tif", 266, "Unsupported TIFF format: compresstion (CCITT Group 4 fax encoding)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(openAndReadAll(kdtest::readFileBytes(root + "/" + c.name), "refused.tif", &message), c.status);
        if (c.message)
            EXPECT_EQ(message, c.message);
    }
}

TEST(TiffDamaged, LyingSizesAndOffsetsAreCheckedAgainstTheFileLength)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        kvStatus status;
        const char* message;
    };
    const Case cases[] = {
        // an entry whose data would be 4 GB
        {"huge entry count", greyFile(4, 4, {{270, 2, 0xfffffff0u, TB::u32({8})}}), kStatusFileIO, nullptr},
        // entry data beyond the end of the file
        {"entry data offset", greyFile(4, 4, {{270, 2, 100, TB::u32({0x7ffffff0u})}}), kStatusFileIO, nullptr},
        {"strip offset", greyFile(4, 4, {TB::longTag(273, 0x7ffffff0u)}), kStatusFileIO, nullptr},
        {"strip byte count", greyFile(4, 4, {TB::longTag(279, 0x7ffffff0u)}), 0, nullptr},
        {"pixels the file cannot hold", greyFile(32767, 32767, {TB::shortTag(258, 16)}, false), 266,
         "File can not be opened."},
        {"compressed pixels the file cannot hold",
         greyFile(32767, 32767, {TB::shortTag(258, 16), TB::shortTag(259, 32773)}, false), 266,
         "File can not be opened."},
        {"width 32768", greyFile(32768, 1), 266, "image size is too large."},
        // 65535 samples a pixel where the sample sizes list three, or where one
        // size for all makes pixels the file cannot hold
        {"samples beyond their sizes",
         greyFile(4, 4, {{258, 3, 3, TB::u16({8, 8, 8})}, TB::shortTag(277, 65535), TB::shortTag(284, 2)}), 266,
         "File can not be opened."},
        {"samples the file cannot hold", greyFile(4, 4, {TB::shortTag(277, 65535)}), 266, "File can not be opened."},
        {"strip lists of different lengths", greyFile(4, 4, {{279, 4, 2, TB::u32({8, 8})}}), kStatusError, nullptr},
        {"undefined samples", greyFile(4, 4, {TB::shortTag(339, 4)}), 266, "sample format 4 is not supported."},
        {"JPEG", greyFile(4, 4, {TB::shortTag(259, 6)}), 266, "Unsupported TIFF format: compresstion (JPEG)"},
        {"tiles missing", greyFile(40, 40, {TB::longTag(322, 16), TB::longTag(323, 16), TB::longTag(324, 8),
                                            TB::longTag(325, 16)}), 266, "File can not be opened."},
        {"tile beyond the file", greyFile(16, 16, {TB::longTag(322, 16), TB::longTag(323, 16),
                                                   TB::longTag(324, 0x7ffffff0u), TB::longTag(325, 256)}),
         kStatusFileIO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(openAndReadAll(c.bytes, "lying.tif", &message), c.status);
        if (c.message)
            EXPECT_EQ(message, c.message);
    }
}

TEST(TiffDamaged, TruncatedAndScrambledCopiesFailCleanly)
{
    KD_REQUIRE_TESTDATA(root);
    std::mt19937 rng(14);
    for (const char* name : {"tiff/g16_lzw_pred2_le.tif", "tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif",
                             "tiff/g8_packbits_tiled16.tif", "tiff/tiff_adobe_deflate.tif",
                             "tiff/tiff_tiled_planar_lzw.tiff", "imagej-tiff/imagej_zstack4_float32.tif"}) {
        SCOPED_TRACE(name);
        const std::vector<unsigned char> whole = kdtest::readFileBytes(root + "/" + name);
        ASSERT_FALSE(whole.empty());
        std::int64_t allPages = 0, pages = 0;
        EXPECT_EQ(openAndReadAll(whole, "whole.tif", nullptr, &allPages), 0);
        for (int k = 1; k < 16; ++k) {
            // a cut copy fails, or ends its directory chain before the cut
            std::vector<unsigned char> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * k / 16));
            const kvStatus s = openAndReadAll(cut, "cut.tif", nullptr, &pages);
            EXPECT_TRUE(s != 0 || pages < allPages) << "cut at " << cut.size();
        }
        for (int k = 0; k < 150; ++k) {
            std::vector<unsigned char> bad = whole;
            for (int j = 0; j < 8; ++j)
                bad[std::size_t(rng() % bad.size())] = static_cast<unsigned char>(rng());
            openAndReadAll(bad, "scrambled.tif");  // any status, but it returns
        }
    }
}

TEST(TiffDecoders, PackBitsDeflateAndLzwStayInsideTheirBuffers)
{
    unsigned char out[4];
    // a literal run of 6 bytes into 4: the space is filled, the rest discarded
    const unsigned char literal[] = {5, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Tiff::packBitsDecode(literal, sizeof literal, out, 4), 266);
    EXPECT_EQ(lastErrorMessage(), "Discarding 2 bytes to avoid buffer overrun");
    EXPECT_EQ(out[3], 4);
    const unsigned char repeat[] = {0xfd, 9};  // 4 times 9
    EXPECT_EQ(Tiff::packBitsDecode(repeat, sizeof repeat, out, 4), 0);
    EXPECT_EQ(out[0], 9);
    const unsigned char shortRun[] = {0xfe, 9};  // 3 of 4
    EXPECT_EQ(Tiff::packBitsDecode(shortRun, sizeof shortRun, out, 4), 266);
    EXPECT_EQ(lastErrorMessage(), "Not enough data for scanline");
    const unsigned char lacking[] = {3, 1};
    EXPECT_EQ(Tiff::packBitsDecode(lacking, sizeof lacking, out, 4), 266);
    EXPECT_EQ(lastErrorMessage(), "Terminating PackBitsDecode due to lack of data.");

    // raw deflate (no zlib header) decodes through the second attempt
    const unsigned char rawDeflate[] = {0x63, 0x64, 0x62, 0x66, 0x01, 0x00};  // bytes 1 2 3 4
    unsigned char four[4] = {};
    EXPECT_EQ(Tiff::deflateDecode(rawDeflate, sizeof rawDeflate, four, 4), 0);
    EXPECT_EQ(four[0], 1);
    EXPECT_EQ(four[3], 4);
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_LT(Tiff::deflateDecode(garbage, sizeof garbage, four, 4), 0);

    // LZW: a code beyond the table, a stream that is cut, an output that is full
    LzwStringTable table;
    const unsigned char badCode[] = {0x80, 0x1f, 0xff, 0xf0};  // Clear, then code 511 with next free 258
    unsigned char big[64];
    EXPECT_EQ(Tiff::lzwDecode(badCode, sizeof badCode, big, sizeof big, table), 266);
    const unsigned char abc[] = {0x80, 0x10, 0x88, 0x08, 0x60, 0x20};  // Clear 'A' 'B' 'A'... cut
    EXPECT_EQ(Tiff::lzwDecode(abc, sizeof abc, big, 2, table), 0);
    EXPECT_EQ(table.produced, 2);
}

TEST(TiffReader, DirectoryValuesAndDates)
{
    // two pages: the first with Make and a date, the second without either
    TB f;
    std::vector<unsigned char> px(4, 3);
    std::uint32_t at = f.addData(px);
    // (LZW, so that the small file could hold its width)
    std::uint32_t next = f.addDirectory({TB::shortTag(256, 32767), TB::shortTag(257, 1), TB::shortTag(259, 5),
                                         TB::longTag(273, at),
                                         TB::longTag(279, 4), TB::asciiTag(271, "Maker"),
                                         TB::asciiTag(306, "2024:03:05 10:20:30.25"),
                                         {282, 5, 1, TB::u32({72, 1})}, TB::shortTag(296, 2)},
                                        4);
    f.addDirectory({TB::shortTag(256, 2), TB::shortTag(257, 2), TB::longTag(273, at), TB::longTag(279, 4)}, next);
    f.bytes[2] = 0;  // a version other than 42 is still read as classic TIFF
    const std::string path = kdtest::testPath("values.tif");
    kdtest::writeFileBytes(path, f.bytes);
    Tiff t;
    ASSERT_EQ(t.open(path), 0);
    EXPECT_EQ(t.pages[0].width, 32767);
    EXPECT_STREQ(t.make.text(), "Maker");
    EXPECT_DOUBLE_EQ(t.xResolution, 72);
    EXPECT_EQ(t.resolutionUnit, 2);
    std::int32_t ms = 0;
    std::tm tm{};
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30, tm.tm_isdst = -1;
    EXPECT_EQ(t.dateTime(&ms), std::int64_t(std::mktime(&tm)));
    EXPECT_EQ(ms, 250);
    ASSERT_EQ(t.readIFD(1, 0), 0);
    EXPECT_STREQ(t.make.text(), "");
    EXPECT_STREQ(t.dateTimeText.text(), "2024:03:05 10:20:30.25");
    EXPECT_EQ(t.readIFD(2, 0), kStatusBeep);
    EXPECT_EQ(t.countPages(), 2);

    // the same bytes read from memory give the same pixels
    Tiff m;
    const std::vector<unsigned char> bytes = kdtest::readFileBytes(path);
    ASSERT_EQ(m.openMemory(bytes.data(), std::int64_t(bytes.size())), 0);
    unsigned char got[4] = {};
    ASSERT_EQ(m.readStrips(1, got, nullptr, nullptr), 0);
    EXPECT_EQ(got[3], 3);
    EXPECT_EQ(m.readHeader(), 0);
    Tiff empty;
    EXPECT_EQ(empty.openMemory(bytes.data(), 7), kStatusFileIO);
}

TEST(TiffDamaged, ResolutionEntriesWithoutValuesCountAsAbsent)
{
    // count 0 leaves only the 4-byte inline field, too short for a rational or a double
    for (std::uint16_t type : {kv_tiff::kTypeRational, kv_tiff::kTypeSRational, kv_tiff::kTypeDouble}) {
        SCOPED_TRACE(type);
        const std::string path = kdtest::testPath("no-resolution.tif");
        kdtest::writeFileBytes(path, greyFile(4, 4, {{282, type, 0, TB::u32({0x40000000u})},
                                             {283, type, 0, TB::u32({0x40000000u})},
                                             TB::shortTag(296, 2)}));
        Tiff t;
        ASSERT_EQ(t.open(path), 0);
        EXPECT_EQ(t.xResolution, 0);
        EXPECT_EQ(t.yResolution, 0);
    }
    // a whole rational still reads
    const std::string path = kdtest::testPath("resolution.tif");
    kdtest::writeFileBytes(path, greyFile(4, 4, {{282, kv_tiff::kTypeRational, 1, TB::u32({300, 4})}}));
    Tiff t;
    ASSERT_EQ(t.open(path), 0);
    EXPECT_EQ(t.xResolution, 75);
}

TEST(TiffDamaged, PlanarTilesWithEveryPossibleSampleAreCheckedBeforeTheirBuffer)
{
    // 65535 planar samples of a 1024 x 1024 Deflate tile: room for all of them
    // would be 68 GB; only the first three planes have destinations, and the
    // tile list for those is missing.
    std::vector<unsigned char> bytes =
        greyFile(1024, 1024, {TB::shortTag(259, 8), TB::shortTag(277, 65535), TB::shortTag(284, 2),
                              TB::longTag(322, 1024), TB::longTag(323, 1024), TB::longTag(324, 8),
                              TB::longTag(325, 16)},
                 false);
    bytes.resize(8192, 0);
    std::string message;
    EXPECT_EQ(openAndReadAll(bytes, "planar-65535.tif", &message), kStatusMessageStored);
    EXPECT_EQ(message, "File can not be opened.");
}

TEST(TiffDamaged, ACutChainKeepsItsWholePagesAndSaysSo)
{
    TB f;
    std::uint32_t next = 4;
    for (std::uint32_t w = 1; w <= 2; ++w)
        next = f.addDirectory({TB::shortTag(256, w), TB::shortTag(257, 1), TB::longTag(273, 0),
                               TB::longTag(279, 0)}, next);
    const std::string path = kdtest::testPath("cut-chain.tif");
    kdtest::writeFileBytes(path, f.bytes);
    {
        Tiff t;
        ASSERT_EQ(t.open(path), 0);
        EXPECT_EQ(t.countPages(), 2);
        EXPECT_FALSE(t.cut);
    }
    f.put(next, std::uint32_t(f.bytes.size() + 100));  // the third directory was cut off
    kdtest::writeFileBytes(path, f.bytes);
    Tiff t;
    ASSERT_EQ(t.open(path), 0);
    EXPECT_EQ(t.countPages(), 2);
    EXPECT_TRUE(t.cut);
}
