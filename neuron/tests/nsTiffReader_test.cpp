// The TIFF reader: the outside files against tifffile's digests and codes,
// hand-made files for byte order, texts, LSM blocks and sizes, and lying or
// cut files that must end in their code without reading past the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nsio.h"
#include "platform/testing/kdtest.h"

namespace {

// Little or big endian TIFF fixtures: header, directories, then data.
class TiffBytes {
public:
    // The header takes eight bytes: the order mark, 42, and the offset 8 of the first directory.
    // That directory therefore starts right behind the header, and every offset the tests compute
    // begins with this 8.
    explicit TiffBytes(bool big) : big_(big) { put(big ? "MM" : "II"), u16(42), u32(8); }
    std::string bytes;
    void put(const std::string& s) { bytes += s; }
    // The comma expressions push the bytes in file order: 0x1234 becomes 12 34 in a big-endian
    // file and 34 12 in a little-endian one.
    void u16(std::uint16_t v) { big_ ? (byte(v >> 8), byte(v)) : (byte(v), byte(v >> 8)); }
    void u32(std::uint32_t v)
    {
        if (big_)
            byte(v >> 24), byte(v >> 16), byte(v >> 8), byte(v);
        else
            byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24);
    }
    // The mask keeps the low eight bits, so callers may hand over a shifted word without trimming
    // it first.
    void byte(std::uint32_t v) { bytes.push_back(char(v & 0xFF)); }
    // One field; a SHORT's value word holds it in its first two bytes.
    void field(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
    {
        // An entry is 12 bytes: tag 2, type 2, count 4, value 4. A single SHORT sits at the front
        // of the value word in both byte orders, so a big-endian 8 must read 00 08 00 00. Written
        // with u32 it would be 00 00 00 08, and a reader taking the first two bytes would see 0.
        // When the values do not fit in four bytes, the caller passes the offset of their table as
        // the value.
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1)
            u16(std::uint16_t(value)), u16(0);
        else
            u32(value);
    }

private:
    bool big_;
};

// A file of pages width x height of 8 or 16 bits, each page one strip.
std::string stack(bool big, int bits, std::uint32_t w, std::uint32_t h, int pages, const std::string& data,
                  std::uint32_t nextOfLast = 0)
{
    TiffBytes t(big);
    // Two bytes of entry count, six entries of 12 and four bytes of next offset make 78. All
    // directories stand before the data, so the number of pages shifts every strip: two 8-bit
    // pages of 4 x 2 have their strips at 8 + 156 = 164 and at 172.
    const std::uint32_t dir = 2 + 6 * 12 + 4;
    // Every depth other than 8 takes two bytes a sample, so 12-bit samples are stored one to a
    // 16-bit word and not packed.
    const std::uint32_t page = w * h * (bits == 8 ? 1 : 2);
    for (int i = 0; i < pages; ++i) {
        t.u16(6);
        t.field(256, 4, 1, w);
        t.field(257, 3, 1, h);
        t.field(258, 3, 1, std::uint32_t(bits));
        t.field(259, 3, 1, 1);
        t.field(273, 4, 1, 8 + dir * std::uint32_t(pages) + std::uint32_t(i) * page);
        t.field(279, 4, 1, page);
        // Each directory points to the one behind it. The last takes nextOfLast: 0 ends the chain,
        // while 8 leads back to the first directory and makes a loop.
        t.u32(i + 1 < pages ? 8 + dir * std::uint32_t(i + 1) : nextOfLast);
    }
    // The data goes in as given, with no check of its length or byte order. The caller supplies
    // pages times page bytes, already in the order the header announces.
    t.put(data);
    return t.bytes;
}

// Owns one reader state for the whole test. The TiffFile is handed to the library together with
// data, whose pointer leads to the NsFile, so all three have to live equally long.
class NsTiffReader : public kdtest::TempFolderTest {
protected:
    NsFile file;
    TiffIoData data{nullptr, &file};
    TiffFile tiff;
    void SetUp() override
    {
        ns_io_install_tiff_adapters();
        ns_file_construct(&file);
        tiff_file_construct(&tiff);
    }
    void TearDown() override
    {
        // The TIFF goes first because its destruct is still given data, which points to the NsFile
        // destructed on the next line.
        tiff_file_destruct(&tiff, &data);
        ns_file_destruct(&file);
    }
    // Writes the bytes to a file and reads them back into the shared tiff. It can be called many
    // times in a test, but each call drops the former result, so pixels wanted later must be
    // copied out before the next call.
    int read(const std::string& bytes, bool lsm = false)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the reader opens the path.
        std::ofstream(path("t.tif"), std::ios::binary) << bytes;
        tiff_file_destruct(&tiff, &data);
        lsm ? tiff_file_construct_lsm(&tiff) : tiff_file_construct(&tiff);
        return tiff_file_read(&tiff, path("t.tif").c_str(), nullptr, nullptr, &data);
    }
};

TEST_F(NsTiffReader, ByteOrdersGiveTheSameSamples)
{
    // The explicit length 8 keeps the zero bytes, which would otherwise end the string early. Both
    // texts spell the samples 0x1234, 0xFFFF, 0x0001 and 0x8000.
    const std::string le("\x34\x12\xff\xff\x01\x00\x00\x80", 8), be("\x12\x34\xff\xff\x00\x01\x80\x00", 8);
    ASSERT_EQ(read(stack(false, 16, 2, 2, 1, le)), TIFF_NO_ERROR);
    // A copy, since the next read releases tiff.pixels.
    const std::string a(static_cast<char*>(tiff.pixels), 8);
    EXPECT_EQ(tiff.max_value, 65535u);
    ASSERT_EQ(read(stack(true, 16, 2, 2, 1, be)), TIFF_NO_ERROR);
    EXPECT_EQ(std::string(static_cast<char*>(tiff.pixels), 8), a);
    EXPECT_EQ(tiff.pixel_info.pixel_type, TIFF_PIXEL_LUM_U16);
    // Two pages of 2 x 1 in 16-bit words: 0x0FFF, 1, 2 and 3. For 12-bit samples max_value stays 0
    // although 0x0FFF is present, so 0 does not mean an all-black image here.
    ASSERT_EQ(read(stack(true, 12, 2, 1, 2, std::string("\x0f\xff\x00\x01\x00\x02\x00\x03", 8))), TIFF_NO_ERROR);
    EXPECT_EQ(tiff.pixel_info.pixel_type, TIFF_PIXEL_LUM_U12);
    EXPECT_EQ(tiff.pixel_info.significant_bits, 12u);
    EXPECT_EQ(tiff.max_value, 0u);
    EXPECT_EQ(tiff.length, 2u);
    EXPECT_EQ(static_cast<std::uint16_t*>(tiff.pixels)[0], 0x0FFF);
    ASSERT_EQ(read(stack(true, 8, 40000, 1, 1, std::string(40000, 'x'))), TIFF_NO_ERROR); // SHORT height, LONG width
    EXPECT_EQ(tiff.width, 40000u);
}

TEST_F(NsTiffReader, LyingAndCutFilesEndInTheirCode)
{
    // This file is 8 + 2 * 78 + 16 = 180 bytes. With three bytes cut off, the second page's strip,
    // bytes 172 to 180, runs past the end at 177.
    const std::string good = stack(false, 8, 4, 2, 2, std::string(16, 'a'));
    ASSERT_EQ(read(good), TIFF_NO_ERROR);
    // The empty file fails as a read error, since there is no header to judge. The others can be
    // read at least in part and are refused for what they contain.
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"not TIFF", "PK\x03\x04", TIFF_ERROR_NOT_TIFF},
        {"empty", "", TIFF_ERROR_FILE_READ},
        {"cut inside the pixels", good.substr(0, good.size() - 3), TIFF_ERROR_NOT_TIFF},
        {"a loop back to the first directory", stack(false, 8, 4, 2, 2, std::string(16, 'a'), 8), TIFF_ERROR_NOT_TIFF},
        {"a directory beyond the file", stack(false, 8, 4, 2, 1, std::string(8, 'a'), 1u << 30), TIFF_ERROR_NOT_TIFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.bytes), c.code) << c.what;
    // Every cut of a good file ends in a code, reading nothing past its end.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_NE(read(good.substr(0, n)), TIFF_NO_ERROR) << n;
    // Strips holding fewer bytes than the image: 8 bytes for 4 x 2 16-bit pixels.
    TiffBytes shortStrip(false);
    // The strip at 8 + 2 + 60 + 4 = 74 ends exactly with the file at 82, so it passes any check
    // against the file size. Only the comparison with the image, 4 * 2 * 2 = 16 bytes, shows it to
    // be too short.
    shortStrip.u16(5);
    shortStrip.field(256, 4, 1, 4), shortStrip.field(257, 4, 1, 2), shortStrip.field(258, 3, 1, 16);
    shortStrip.field(273, 4, 1, 8 + 2 + 5 * 12 + 4), shortStrip.field(279, 4, 1, 8);
    shortStrip.u32(0);
    shortStrip.put(std::string(8, 'a'));
    EXPECT_EQ(read(shortStrip.bytes), TIFF_ERROR_NOT_TIFF);
    // A strip table that claims more values than the file holds.
    TiffBytes t(false);
    t.u16(6);
    t.field(256, 4, 1, 1), t.field(257, 4, 1, 1), t.field(258, 3, 1, 8), t.field(259, 3, 1, 5);
    // 0x40000000 offsets of four bytes are 2^32 bytes, a product that wraps to 0 in 32 bits and
    // would then seem to fit in the file.
    t.field(273, 4, 0x40000000, 8), t.field(279, 4, 1, 1);
    t.u32(0);
    EXPECT_EQ(read(t.bytes), TIFF_ERROR_COMPRESSED); // compression 5 comes first
    TiffBytes u(false);
    // The same claim without a compression field, so that the table itself decides the result.
    u.u16(5);
    u.field(256, 4, 1, 1), u.field(257, 4, 1, 1), u.field(258, 3, 1, 8);
    u.field(273, 4, 0x40000000, 8), u.field(279, 4, 1, 1);
    u.u32(0);
    EXPECT_EQ(read(u.bytes), TIFF_ERROR_NOT_TIFF);
    // A failed read leaves no pixel block behind.
    EXPECT_EQ(tiff.pixels, nullptr);
}

TEST_F(NsTiffReader, TextsSizesAndCancel)
{
    TiffBytes t(false);
    t.u16(8);
    // Eight fields put the data at 8 + 2 + 96 + 4 = 110.
    t.field(256, 4, 1, 2), t.field(257, 4, 1, 1), t.field(258, 3, 1, 8), t.field(273, 4, 1, 8 + 2 + 8 * 12 + 4);
    t.field(279, 4, 1, 2);
    // Four characters fit in the value word itself, and none of them is a terminator. The reader
    // ends the text within its count, so the last character gives way and "abc" remains.
    t.u16(305), t.u16(2), t.u32(4), t.put("abcd");
    t.u16(284), t.u16(3), t.u32(1), t.u16(2), t.u16(0);
    t.u16(262), t.u16(3), t.u32(1), t.u16(1), t.u16(0);
    t.u32(0);
    t.put("xy");
    EXPECT_EQ(read(t.bytes), TIFF_ERROR_UNSUPPORTED); // planar configuration 2 outside LSM
    ASSERT_EQ(read(t.bytes, true), TIFF_NO_ERROR);
    EXPECT_STREQ(tiff.software, "abc");

    const std::string good = stack(false, 8, 4, 2, 2, std::string(16, 'a'));
    std::ofstream(path("g.tif"), std::ios::binary) << good;
    // Exactly 4 * 2 * 2 bytes. The samples land in the caller's buffer and tiff.pixels stays null;
    // the last byte being 'a' shows that the second page arrived too.
    std::vector<std::uint8_t> buffer(16);
    tiff_file_destruct(&tiff, &data);
    EXPECT_EQ(tiff_file_read_into(&tiff, path("g.tif").c_str(), buffer.data(), 16, nullptr, nullptr, &data),
              TIFF_NO_ERROR);
    EXPECT_EQ(tiff.pixels, nullptr);
    EXPECT_EQ(buffer[15], 'a');
    // A destructed TiffFile goes straight into the next read, with no construct between them.
    tiff_file_destruct(&tiff, &data);
    // One byte less than the 16 needed.
    EXPECT_EQ(tiff_file_read_into(&tiff, path("g.tif").c_str(), buffer.data(), 15, nullptr, nullptr, &data),
              TIFF_ERROR_BUFFER_TOO_SMALL);
    tiff_file_destruct(&tiff, &data);
    // A cancelled read returns TIFF_NO_ERROR as well, so the caller has to look at pixels to tell
    // it from a finished one.
    EXPECT_EQ(tiff_file_read(&tiff, path("g.tif").c_str(), [](void*) { return 1; }, nullptr, &data), TIFF_NO_ERROR);
    EXPECT_EQ(tiff.pixels, nullptr);
    EXPECT_EQ(tiff.width, 0u); // no dimensions without pixels
}

// A big-endian stack of many pages of many strips (the last one shorter):
// the samples, the largest and the progress come as one page after another
// gives them, and a cancel part-way hands over nothing.
TEST_F(NsTiffReader, ManyPagesOfManyStripsReadAsInFileOrder)
{
    const std::uint32_t w = 600, h = 1050, rows = 100, pages = 33;
    // (1050 + 99) / 100 gives 11 strips, ten of 100 rows and a last one of 50. A page is 600 *
    // 1050 * 2 = 1,260,000 bytes.
    const std::uint32_t strips = (h + rows - 1) / rows, page = w * h * 2;
    const std::uint32_t dir = 2 + 6 * 12 + 4, tables = 8 * strips;
    // The file runs directories, tables, samples: 8 + 78 * 33 + 88 * 33 = 5486 is where the
    // samples begin. The writing loops below must keep this order, or the stored offsets point to
    // the wrong bytes.
    const std::uint32_t dataAt = 8 + dir * pages + tables * pages;
    TiffBytes t(true);
    for (std::uint32_t i = 0; i < pages; ++i) {
        const std::uint32_t table = 8 + dir * pages + tables * i;
        t.u16(6);
        t.field(256, 4, 1, w), t.field(257, 4, 1, h), t.field(258, 3, 1, 16), t.field(259, 3, 1, 1);
        // Eleven LONGs do not fit in the value word, so it holds the table's offset: 44 bytes of
        // strip offsets, then 44 bytes of strip sizes. No field gives the rows per strip; the
        // sizes alone tell that the last strip is shorter.
        t.field(273, 4, strips, table), t.field(279, 4, strips, table + 4 * strips);
        t.u32(i + 1 < pages ? 8 + dir * (i + 1) : 0);
    }
    for (std::uint32_t i = 0; i < pages; ++i) {
        for (std::uint32_t s = 0; s < strips; ++s)
            t.u32(dataAt + i * page + s * rows * w * 2);
        // Full strips are 100 * 600 * 2 = 120000 bytes; the last has 50 rows left and 60000 bytes.
        for (std::uint32_t s = 0; s < strips; ++s)
            t.u32(std::min(rows, h - s * rows) * w * 2);
    }
    std::vector<std::uint16_t> want(std::size_t(w) * h * pages);
    // The remainder keeps every sample below 40000, so the 65000 planted next is the one largest
    // value.
    for (std::size_t k = 0; k < want.size(); ++k)
        want[k] = std::uint16_t((k * 2654435761u >> 12) % 40000);
    // Row 1040 lies in strip 10, which starts at row 1000. A reader that skipped short strips or
    // later pages would report a smaller maximum.
    want[(20 * std::size_t(h) + 1040) * w + 5] = 65000; // in the short strip of page 20
    for (std::uint16_t v : want)
        t.u16(v);
    std::ofstream(path("m.tif"), std::ios::binary) << t.bytes;

    // Static, so that the lambdas can reach them without a capture and still convert to plain
    // function pointers. They outlive the test body, hence the clearing.
    static std::vector<float> told;
    static int asked;
    told.clear();
    asked = 0;
    auto update = [](void*, float percent) { told.push_back(percent); };
    // Counts the polls and lets the read go on.
    ASSERT_EQ(tiff_file_read(&tiff, path("m.tif").c_str(), [](void*) { return ++asked, 0; }, update, &data),
              TIFF_NO_ERROR);
    ASSERT_EQ(tiff.length, pages);
    EXPECT_EQ(std::memcmp(tiff.pixels, want.data(), want.size() * 2), 0);
    EXPECT_EQ(tiff.max_value, 65000u);
    std::vector<float> steps;
    // Progress is told before each page, from 0 up to 32 / 33, about 96.97, and never reaches 100.
    // The exact comparison of floats holds only while this expression is evaluated as the reader
    // does it.
    for (std::uint32_t i = 0; i < pages; ++i)
        steps.push_back(float(i) / float(pages) * 100.0f);
    EXPECT_EQ(told, steps);

    tiff_file_destruct(&tiff, &data);
    asked = 0;
    // The first poll lets the read start and the second stops it, so the cancel falls after work
    // has begun.
    EXPECT_EQ(tiff_file_read(&tiff, path("m.tif").c_str(), [](void*) { return ++asked > 1 ? 1 : 0; }, nullptr, &data),
              TIFF_NO_ERROR);
    EXPECT_EQ(tiff.pixels, nullptr);
    EXPECT_EQ(tiff.length, 0u);
}

TEST_F(NsTiffReader, AnLsmBlockGivesTheVoxelSize)
{
    std::string block;
    // Copies the number in the machine's own byte order, which fits the "II" fixture on a
    // little-endian machine.
    auto put32 = [&](std::uint32_t v) { block.append(reinterpret_cast<const char*>(&v), 4); };
    put32(0x0400494C);
    // Nine numbers 1 to 9 fill bytes 4 to 39 of the block, so the three doubles start at byte 40.
    // The depth expected below is 4, the fourth of them.
    for (int i = 0; i < 9; ++i)
        put32(std::uint32_t(i + 1));
    // The sizes are stored in metres and come back multiplied by a million: 2.5e-7 becomes 0.25.
    for (double d : {2.5e-7, 5e-7, 1e-6})
        block.append(reinterpret_cast<const char*>(&d), 8);
    TiffBytes t(false);
    const std::uint32_t dir = 2 + 7 * 12 + 4;
    t.u16(7);
    t.field(256, 4, 1, 1), t.field(257, 4, 1, 1), t.field(258, 3, 1, 8), t.field(273, 4, 1, 8 + dir);
    // The pixel is at 98 and the block at 99, an odd offset. The field's count is 1 although the
    // block has 64 bytes, so the count cannot serve as the block's length.
    t.field(279, 4, 1, 1), t.field(262, 3, 1, 1), t.field(34412, 1, 1, 8 + dir + 1);
    t.u32(0);
    t.put("z");
    t.put(block);
    ASSERT_EQ(read(t.bytes, true), TIFF_NO_ERROR);
    ASSERT_NE(tiff.lsm_info, nullptr);
    EXPECT_DOUBLE_EQ(tiff.lsm_info->voxel_size_x, 0.25);
    EXPECT_EQ(tiff.lsm_info->dimension_z, 4u);
    ASSERT_EQ(read(t.bytes), TIFF_NO_ERROR); // a plain TIFF ignores the block
    EXPECT_EQ(tiff.lsm_info, nullptr);
    // Changes the first byte of the block's leading number; in LSM mode that refuses the whole
    // file.
    t.bytes[8 + dir + 1] = 0;
    EXPECT_EQ(read(t.bytes, true), TIFF_ERROR_NOT_LSM);
}

TEST_F(NsTiffReader, OutsideFilesMatchTifffileOrGiveTheirCode)
{
    const std::filesystem::path folder = std::filesystem::path(KD_TESTDATA) / "tiff";
    std::ifstream ref(std::filesystem::path(KD_TESTDATA) / "REF_tiff_family.tsv");
    if (!std::filesystem::exists(folder) || !ref)
        GTEST_SKIP() << "the outside TIFF files are not here";
    int compared = 0;
    for (std::string line; std::getline(ref, line);) {
        const std::string name = line.substr(0, line.find('\t'));
        // A listed file that is absent is passed over, so a partial set still runs; the count at
        // the end keeps an almost empty one from passing.
        if (!std::filesystem::exists(folder / name))
            continue;
        tiff_file_destruct(&tiff, &data);
        const int code = tiff_file_read(&tiff, (folder / name).c_str(), nullptr, nullptr, &data);
        // Uncompressed one-sample 8- or 16-bit strips whose pages all belong
        // to the one series tifffile gives.
        const std::size_t pagesAt = line.find("pages="), seriesAt = line.find("series0 ");
        // The number follows the six characters of "pages=", and atoi stops at the first character
        // that is no digit. Without the mark the count is 0, which fits neither kind of stack
        // below.
        const int pages = pagesAt == std::string::npos ? 0 : std::atoi(line.c_str() + pagesAt + 6);
        const std::string series = seriesAt == std::string::npos ? "" : line.substr(seriesAt + 8);
        const bool onePage = pages == 1 && series.rfind("YX (", 0) == 0;
        // One axis letter stands before "YX (", and the first number in the brackets must equal
        // the page count: "ZYX (5, 64, 64)" goes with pages=5.
        const bool stackOfPages = pages > 1 && series.find("YX (") == 1 &&
                                  std::atoi(series.c_str() + series.find('(') + 1) == pages;
        const bool plain = line.find("\tNONE pred=1 rps=") != std::string::npos &&
                           (line.find(" uint8\t") != std::string::npos || line.find(" uint16\t") != std::string::npos) &&
                           (onePage || stackOfPages);
        if (plain) {
            ASSERT_EQ(code, TIFF_NO_ERROR) << name;
            const std::string sha = line.substr(line.find("sha256=") + 7, 64);
            // The digest covers the samples packed without row padding, at two bytes for
            // everything but 8-bit.
            const std::size_t bytes =
                tiff.width * tiff.height * tiff.length * (tiff.pixel_info.pixel_type == TIFF_PIXEL_LUM_U8 ? 1 : 2);
            EXPECT_EQ(kdtest::sha256Hex(tiff.pixels, bytes), sha) << name;
            ++compared;
        } else {
            EXPECT_NE(code, TIFF_NO_ERROR) << name;
            const bool compressed = line.find("LZW") != std::string::npos || line.find("DEFLATE") != std::string::npos ||
                                    line.find("PACKBITS") != std::string::npos;
            // BigTIFF and tiled files are left out of this check, though like the others they must
            // fail with some code.
            if (compressed && line.find("BigTIFF") == std::string::npos && line.find("tiles") == std::string::npos) {
                EXPECT_TRUE(code == TIFF_ERROR_COMPRESSED || code == TIFF_ERROR_UNSUPPORTED) << name << " " << code;
            }
        }
        if (name == "test_ifd_loop_to_self.tif" || name == "checkit_minimal_IFD_with_endless_loop.tif" ||
            name == "multipage_single_frame_loop.tiff") {
            EXPECT_EQ(code, TIFF_ERROR_NOT_TIFF) << name;
        }
        if (name == "12bit.cropped.tif") {
            EXPECT_EQ(code, TIFF_ERROR_NOT_TIFF) << name; // packed 12-bit: refused, not misread
        }
    }
    // At least four files must really have been compared by digest.
    EXPECT_GT(compared, 3);
}

} // namespace
