// The TIFF reader's byte source: a block of memory or a file's data fork, and
// the header read that starts every decode from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "formats/kv_tiff.h"
#include "formats/tests/tiffTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

using TB = TiffBuilder;

// A 4 x 2 8-bit page whose one strip is PackBits data, and the pixels it gives.
std::vector<unsigned char> packBitsPage()
{
    TB f;
    // a literal run of 4, then 4 copies of 9
    const std::uint32_t at = f.addData({3, 1, 2, 3, 4, 0xFD, 9});
    f.addDirectory({TB::shortTag(256, 4), TB::shortTag(257, 2), TB::shortTag(258, 8), TB::shortTag(259, 32773),
                    TB::longTag(273, at), TB::shortTag(277, 1), TB::shortTag(278, 2), TB::longTag(279, 7)},
                   4);
    return f.bytes;
}

} // namespace

TEST(TiffByteSource, CompressedPagesInMemoryDecodeWithoutAFile)
{
    const std::vector<unsigned char> bytes = packBitsPage();
    kv_tiff::Tiff t;
    ASSERT_EQ(t.openMemory(bytes.data(), std::int64_t(bytes.size())), 0);
    unsigned char got[8] = {};
    ASSERT_EQ(t.readStrips(0, got, nullptr, nullptr), 0);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 8), (std::vector<unsigned char>{1, 2, 3, 4, 9, 9, 9, 9}));
}

TEST(TiffByteSource, HeaderReadsAndRefusals)
{
    // "MM", version 43: a 4-byte word, then the 64-bit offset of the first directory.
    std::vector<unsigned char> big = {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    // ImageWidth (256), SHORT, count 1, value 2, left-justified in its 8 bytes
    const std::vector<unsigned char> entry = {1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0};
    big.insert(big.end(), {0, 0, 0, 0, 0, 0, 0, 1});  // one entry
    big.insert(big.end(), entry.begin(), entry.end());
    big.resize(big.size() + 8, 0);  // no next directory
    kv_tiff::Tiff t;
    ASSERT_EQ(t.openMemory(big.data(), std::int64_t(big.size())), 0);
    EXPECT_TRUE(t.bigTiff);
    EXPECT_EQ(t.pages[0].ifdOffset, 16);
    EXPECT_EQ(t.pages[0].width, 2);

    struct Case {
        std::vector<unsigned char> bytes;
        kvStatus status;
    };
    const Case cases[] = {
        {{'B', 'M', 42, 0, 8, 0, 0, 0}, kStatusError},  // neither "II" nor "MM"
        {{'I', 'I', 42}, kStatusFileIO},                // ends inside the version
        {{'I', 'I', 42, 0, 8, 0}, kStatusFileIO},       // ends inside the offset
    };
    for (const Case& c : cases) {
        kv_tiff::Tiff r;
        EXPECT_EQ(r.openMemory(c.bytes.data(), std::int64_t(c.bytes.size())), c.status);
        // the source is closed and the block forgotten
        EXPECT_EQ(r.isOpen, 0);
        EXPECT_EQ(r.size(), -1);
        EXPECT_EQ(r.pages.count(), 0);
    }
}

TEST(TiffByteSource, MemoryReadsStopAtTheBlockEnd)
{
    const unsigned char block[6] = {1, 2, 3, 4, 5, 6};
    kv_tiff::TiffByteSource s;
    s.useMemory(block, 6);
    unsigned char out[6] = {};
    EXPECT_EQ(s.read(4, out), 0);
    EXPECT_EQ(s.position(), 4);
    out[0] = 77;
    EXPECT_EQ(s.read(3, out), kStatusFileIO);  // passes the end: nothing copied, cursor kept
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(s.position(), 4);
    EXPECT_EQ(s.read(2, out), 0);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(s.read(0, out), 0);
    s.close();
    EXPECT_FALSE(s.inMemory);
    EXPECT_EQ(s.read(1, out), kMacOpenErr);  // a closed fork
}

TEST(TiffByteSource, LongForkReadsGoInPiecesOfSixteenMegabytes)
{
    constexpr std::int64_t MiB = 1 << 20;
    constexpr std::int64_t length = 40 * MiB;
    // A sparse file: zeros except a marked byte on each side of every piece boundary.
    const std::string path = kdtest::testPath("long.tif");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    const std::int64_t marks[] = {16 * MiB - 1, 16 * MiB, 32 * MiB - 1, 32 * MiB, length - 1};
    for (std::size_t i = 0; i < std::size(marks); ++i) {
        const unsigned char b = static_cast<unsigned char>(i + 1);
        ASSERT_EQ(::pwrite(fd, &b, 1, marks[i]), 1);
    }
    ::close(fd);

    kv_tiff::TiffByteSource s;
    ASSERT_EQ(s.fork.open(path), 0);
    std::vector<std::int64_t> deliveredAfterEachPiece;
    s.fork.afterPieceContext = &deliveredAfterEachPiece;
    s.fork.afterPiece = [](std::int64_t, std::int64_t bytesSoFar, void* c) {
        static_cast<std::vector<std::int64_t>*>(c)->push_back(bytesSoFar);
    };
    std::vector<unsigned char> out(std::size_t(length), 0xEE);
    ASSERT_EQ(s.read(length, out.data()), 0);
    EXPECT_EQ(deliveredAfterEachPiece, (std::vector<std::int64_t>{16 * MiB, 32 * MiB, 40 * MiB}));
    EXPECT_EQ(s.position(), length);
    for (std::size_t i = 0; i < std::size(marks); ++i)
        EXPECT_EQ(out[std::size_t(marks[i])], i + 1) << "byte " << marks[i];
    EXPECT_EQ(out[std::size_t(8 * MiB)], 0);
}
