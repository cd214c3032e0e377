// NRRD volumes: the header text the program writes, its files read back, the
// outside files against their teem references, and headers that lie.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "formats/nifti/NrrdVolume.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Hashes the planes of frame 0 in z order, packed end to end, so the digest covers the voxel bytes
// alone and no header text. If a plane comes back as null, the result is an empty string, which
// cannot equal a reference of 64 hex digits, so the comparison fails instead of reading through
// null.
std::string voxelSha(BioImage& im)
{
    // Bytes in one plane. The cast on the first factor makes the whole product 64-bit. The copy
    // below takes the plane as one run, so it relies on rows that follow each other without
    // padding.
    const std::int64_t plane = std::int64_t(im.subRect(0).s.x) * im.subRect(0).s.y * im.bytesPerPixel();
    std::vector<std::uint8_t> all;
    for (std::int64_t z = 0; z < im.planeCount; ++z) {
        const auto* p = static_cast<const std::uint8_t*>(im.frameData(0, 0, 0, z));
        if (!p)
            return {};
        all.insert(all.end(), p, p + plane);
    }
    return kdtest::sha256Hex(all);
}

} // namespace

// Compares the whole text, since field order, the six decimals and the closing empty line are all
// part of the form. The three calls differ in their sizes, which decide how many axes are written.
TEST(NrrdVolume, TheHeaderTextIsExactlyTheProgramsForm)
{
    // The last size of 1 is dropped, so the four sizes give "dimension: 3". The fourth spacing,
    // 0.001, then has no axis to belong to and does not appear in the text.
    const std::int32_t stack[4] = {512, 512, 30, 1};
    const double spacing[3] = {0.5, 0.5, 2};
    EXPECT_EQ(nrrdHeader<float>(stack, "gzip", 0.001, spacing),
              "NRRD0004\ntype: float\ndimension: 3\nsizes: 512 512 30\nspacings: 0.500000 0.500000 2.000000\n"
              "endian: little\nencoding: gzip\n\n");
    // Only trailing sizes of 1 are dropped. 4, 3, 1, 1 becomes a plane of two axes, while 4, 3, 1,
    // 10 keeps its 1 in the middle, because the 10 would otherwise move to the third axis and read
    // as planes.
    const std::int32_t plane[4] = {4, 3, 1, 1}, series[4] = {4, 3, 1, 10};
    EXPECT_EQ(nrrdHeader<std::uint8_t>(plane, "raw", 1, spacing),
              "NRRD0004\ntype: unsigned char\ndimension: 2\nsizes: 4 3\nspacings: 0.500000 0.500000\n"
              "endian: little\nencoding: raw\n\n");
    // With a fourth axis present, the number passed after the encoding becomes its spacing: 0.25
    // is written behind the three spatial spacings.
    EXPECT_EQ(nrrdHeader<std::int8_t>(series, "gzip", 0.25, spacing),
              "NRRD0004\ntype: signed char\ndimension: 4\nsizes: 4 3 1 10\n"
              "spacings: 0.500000 0.500000 2.000000 0.250000\nendian: little\nencoding: gzip\n\n");
}

// Writes one small volume in both encodings and checks it three ways: the raw bytes of the file,
// the image the reader makes of it, and, where the program is installed, what teem makes of it.
TEST(NrrdVolume, TheWritersFilesReadBackWithTheirPixelsAndSpacing)
{
    kdtest::TempFolder temp;
    const std::int32_t sizes[4] = {5, 4, 3, 1};
    const double spacing[3] = {0.25, 0.25, 1.5};
    // 5 x 4 x 3 = 60 voxels of one byte each. The values start at -128 and rise by 5; from i = 52
    // they pass 127 and wrap, so that i = 59 gives 167, stored as -89. All 60 are different, so a
    // shifted or swapped voxel shows up.
    std::vector<std::int8_t> voxels(60);
    for (int i = 0; i < 60; ++i)
        voxels[std::size_t(i)] = std::int8_t(i * 5 - 128);
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip);
        const std::string path = temp.path(gzip ? "s8.nrrd" : "s8raw.nrrd");
        const std::string header = nrrdHeader<std::int8_t>(sizes, gzip ? "gzip" : "raw", 0, spacing);
        ASSERT_EQ(writeNrrdFile(path, header, voxels.data(), 60, gzip), 0);
        // The header stays plain text ahead of the voxels.
        const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
        // Must be an ASSERT: the next check builds a string from the first header.size() bytes,
        // and the gzip check reads the byte right after them.
        ASSERT_GT(bytes.size(), header.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(header.size())), header);
        if (gzip) {
            // 0x1F is the first byte of a gzip stream, so compression has to start exactly where
            // the header text ends.
            EXPECT_EQ(bytes[header.size()], 0x1F);
        }
        kvStatus st = -1;
        const auto im = openNrrdImage(path, false, &st);
        ASSERT_TRUE(im) << st;
        EXPECT_EQ(im->pixelType_(), kPixelS8);
        EXPECT_EQ(im->planeCount, 3);
        // The header names no unit, and the spacing comes back unchanged: 0.25 is taken as 0.25
        // micrometres.
        EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, 0.25f);
        EXPECT_FLOAT_EQ(im->zStepUm, 1.5f);
        // A volume has no frame time: one time unit, not its 4 lines' worth.
        EXPECT_EQ(im->lineCount(), 1);
        // A plane is 5 x 4 = 20 bytes, so plane z starts at byte 20 * z of the voxels that were
        // written.
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(std::memcmp(im->frameData(0, 0, 0, z), voxels.data() + z * 20, 20), 0);
        // teem reads the file as written: its sizes, spacings and voxels
        if (!std::filesystem::exists("/usr/bin/teem-unu"))
            continue;
        // Both rounds use this same name, so the second round replaces the first one's file. It is
        // saved as raw so that the voxels can be compared byte for byte, whatever encoding went
        // in.
        const std::string raw = temp.path("teem.nrrd");
        ASSERT_EQ(kdtest::runChild({"/usr/bin/teem-unu", "save", "-i", path, "-f", "nrrd", "-e", "raw", "-o", raw})
                      .exitCode,
                  0);
        // teem writes the fields again as it parsed them
        const std::string head = kdtest::runChild({"/usr/bin/teem-unu", "head", raw}).out;
        EXPECT_NE(head.find("type: signed char"), std::string::npos) << head;
        EXPECT_NE(head.find("sizes: 5 4 3"), std::string::npos) << head;
        EXPECT_NE(head.find("spacings: 0.25 0.25 1.5"), std::string::npos) << head;
        const std::vector<std::uint8_t> out = kdtest::readFileBytes(raw);
        // Guards the subtraction below: with fewer than 60 bytes, out.size() - 60 would wrap round
        // and point far outside the buffer.
        ASSERT_GE(out.size(), 60u);
        // The header teem writes has a length of its own, so the voxels are found from the end of
        // the file: they are its last 60 bytes.
        EXPECT_EQ(std::memcmp(out.data() + out.size() - 60, voxels.data(), 60), 0);
    }
}

// First a big-endian file that must open, then a table of headers that must be refused with a
// given status and message, and last a gzip stream that ends too early.
TEST(NrrdVolume, BigEndianLiesAndCutFilesEndInTheirStatus)
{
    kdtest::TempFolder temp;
    // Joins header and data as they are and returns the full path, so a call can stand directly as
    // the argument of openNrrdImage. The caller supplies the empty line that ends the header; one
    // case leaves it out on purpose.
    auto write = [&](const std::string& name, const std::string& header, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> b(header.begin(), header.end());
        b.insert(b.end(), data.begin(), data.end());
        EXPECT_TRUE(kdtest::writeFileBytes(temp.path(name), b));
        return temp.path(name);
    };
    // "endian: big" is honoured.
    const std::string big = write("big.nrrd",
                                  "NRRD0004\r\ntype: ushort\r\ndimension: 2\r\nsizes: 2 1\r\nendian: big\r\n"
                                  "encoding: raw\r\n\r\n",
                                  {0x01, 0x02, 0x03, 0x04});
    kvStatus st = -1;
    // The lines of this header end in \r\n, its empty line included, so opening it also shows that
    // such line ends are accepted.
    auto im = openNrrdImage(big, false, &st);
    ASSERT_TRUE(im) << st;
    const auto* v = static_cast<const std::uint16_t*>(im->frameData(0, 0, 0, 0));
    // The bytes 01 02 must give 0x0102, which is 258. Read as little endian they would give
    // 0x0201, which is 513.
    EXPECT_EQ(v[0], 0x0102);
    EXPECT_EQ(v[1], 0x0304);
    // The announced sizes are worked out with the voxel size: 100000 x 100000 x 100000 floats of 4
    // bytes are 4000000000000000 bytes, and 40000 x 40000 x 400 of them are 2560000000000. In the
    // overflow case 2^32 x 2^32 x 8 is 2^67, which in 64 bits would wrap to 0, so the product has
    // to be checked before it is used. The line skip case asks for 5 lines where the data hold a
    // single line end.
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::uint8_t> data;
        kvStatus status;
        const char* cause;  // the start of the stored message
    } cases[] = {
        {"lying.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 100000 100000 100000\nencoding: raw\n\n", {1, 2},
         kStatusMessageStored, "The NRRD data are cut short: the header announces 4000000000000000 bytes"},
        {"lyinggz.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 40000 40000 400\nencoding: gzip\n\n", {1, 2},
         kStatusMessageStored, "The NRRD header announces 2560000000000 bytes of voxels, more than its 2 bytes"},
        {"overflow.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 4294967296 4294967296 8\nencoding: raw\n\n",
         {1}, kStatusMessageStored, "The NRRD sizes (4294967296 4294967296 8) are larger than"},
        {"zero.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 10 0 6\nencoding: raw\n\n", {1},
         kStatusMessageStored, "The NRRD sizes (10 0 6) give no voxels."},
        {"short.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 4 4\nencoding: raw\n\n", {1, 2, 3},
         kStatusMessageStored, "The NRRD data are cut short: the header announces 16 bytes of voxels, but the file "
                               "holds 3 bytes"},
        {"noblank.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n", {},
         kStatusMessageStored, "The NRRD header ends without the empty line"},
        {"ascii.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: ascii\n\n", {'1', ' ', '2'},
         kStatusMessageStored, "The NRRD encoding \"ascii\" is not supported"},
        {"bzip2.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: bzip2\n\n", {'B', 'Z'},
         kStatusMessageStored, "The NRRD encoding \"bzip2\" is not supported"},
        {"skipgz.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: gzip\nbyte skip: -1\n\n",
         {0x1F, 0x8B}, kStatusMessageStored, "The NRRD header's \"byte skip: -1\" is only possible with raw data."},
        {"skipbad.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: raw\nbyte skip: -5\n\n",
         {1, 2}, kStatusMessageStored, "The NRRD header's \"byte skip: -5\" cannot be honoured."},
        {"skiplines.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 1\nencoding: raw\nline skip: 5\n\n",
         {'a', '\n', 1, 2}, kStatusMessageStored, "The NRRD data end within the 5 lines"},
        {"double.nrrd", "NRRD0004\ntype: double\ndimension: 2\nsizes: 1 1\nencoding: raw\n\n", {0, 0, 0, 0, 0, 0, 0, 0},
         kStatusMessageStored, "The NRRD volume holds voxels of type \"double\", which cannot be shown as an image"},
        {"notnrrd.nrrd", "P5\n1 1\n255\n", {0}, kStatusNotSupported, ""},
        {"dim5.nrrd", "NRRD0004\ntype: uchar\ndimension: 5\nsizes: 1 1 1 1 1\nencoding: raw\n\n", {0},
         kStatusMessageStored, "The NRRD volume has 5 dimensions: volumes of 2 to 4 dimensions can be shown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, since st is shared by the whole table and would otherwise still
        // hold the status of the case before.
        st = -1;
        storePendingText("");
        EXPECT_FALSE(openNrrdImage(write(c.name, c.header, c.data), false, &st));
        EXPECT_EQ(st, c.status);
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the cause. The rest of a longer message is left open.
        EXPECT_EQ(lastErrorMessage().rfind(c.cause, 0), 0u) << lastErrorMessage();
    }
    // A cut gzip stream.
    const std::int32_t sizes[4] = {64, 64, 4, 1};
    const double spacing[3] = {1, 1, 1};
    // 64 x 64 x 4 = 16384 equal bytes, which pack into a very small stream.
    std::vector<std::uint8_t> voxels(64 * 64 * 4, 9);
    const std::string whole = temp.path("whole.nrrd");
    ASSERT_EQ(writeNrrdFile(whole, nrrdHeader<std::uint8_t>(sizes, "gzip", 0, spacing), voxels.data(), 64 * 64 * 4,
                            true),
              0);
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(whole);
    // A gzip stream ends in 8 bytes of checksum and length. Cutting 20 bytes therefore takes the
    // end of the compressed data as well, not just the trailer.
    bytes.resize(bytes.size() - 20);
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("cut.nrrd"), bytes));
    st = -1;
    EXPECT_FALSE(openNrrdImage(temp.path("cut.nrrd"), false, &st));
    EXPECT_EQ(st, kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "failed in gzip data");
}

// Opens files made by other programs and compares their voxels by hash with a reference table, so
// the expected pixels do not come from this reader.
TEST(NrrdVolume, TheOutsideFilesOpenWithTheirReferenceVoxels)
{
    KD_REQUIRE_TESTDATA(root);
    // Maps a file name to the SHA-256 of its voxels, filled from the table below.
    std::map<std::string, std::string> sha;
    std::ifstream in(root + "/REF_nrrd.tsv");
    std::string line;
    std::smatch m;
    // Takes the first column as the name and the 64 lower-case hex digits at the end of the line
    // as the hash, with a tab after the one and before the other. Lines of another form, such as
    // column titles, are passed over. The trailing \s* also lets a carriage return through.
    while (std::getline(in, line))
        if (std::regex_search(line, m, std::regex(R"(^(\S+)\t.*\t([0-9a-f]{64})\s*$)")))
            sha[m[1]] = m[2];
    // The type and the two spacings count only where the status is 0. A pixel of 0 means that the
    // spacing of that file is not checked.
    struct Case {
        const char* name;
        kvStatus status;
        int type;
        float pixel, zStep;
    } cases[] = {
        {"brain3_uchar_raw.nrrd", 0, kPixelU8, 0, 0},
        {"brain3_ushort_gzip_spacings.nrrd", 0, kPixelU16, 0.5f, 2.0f},
        {"brain3_float_gzip.nrrd", 0, kPixelFloat, 0, 0},
        {"example1.nrrd", 0, kPixelU8, 0, 0},
        {"BrainProtonDensitySliceBorder20.nhdr", 0, kPixelU8, 0, 0},
        {"example2.nrrd", kStatusMessageStored, 0, 0, 0},  // "encoding: text"
        {"example4.nrrd", kStatusMessageStored, 0, 0, 0},  // "encoding: ascii"
        {"fmob-c4h.nrrd", kStatusMessageStored, 0, 0, 0},  // "type: double"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvStatus st = -1;
        const auto im = openNrrdImage(root + "/nrrd/" + c.name, false, &st);
        EXPECT_EQ(st, c.status);
        // The status has been checked above already. This leaves the refused files, and also keeps
        // a null image from being used when a file that should open does not.
        if (c.status != 0 || !im)
            continue;
        EXPECT_EQ(im->pixelType_(), c.type);
        // at() throws if the table has no line for this file, so a missing reference fails the
        // test instead of passing unnoticed.
        EXPECT_EQ(voxelSha(*im), sha.at(c.name));
        if (c.pixel > 0) {
            EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, c.pixel);
            EXPECT_FLOAT_EQ(im->zStepUm, c.zStep);
        }
    }
}

// The first part places the same 480 voxels behind different kinds of leading junk and expects the
// same image each time. The second part checks how a fourth axis is divided into frames.
TEST(NrrdVolume, SkipsAreHonouredAsTeemDoesAndAFourthAxisHoldsTheFrames)
{
    kdtest::TempFolder temp;
    // 10 x 8 x 6 = 480 voxels. Since 37 is odd, the values repeat only after 256 voxels, so data
    // read a few bytes too early or too late differ.
    std::vector<std::uint8_t> voxels(480);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t(i * 37 + 11);
    // Ends in the middle of the encoding line: the fields passed to write begin with the name of
    // the encoding and bring their own line ends.
    const std::string head = "NRRD0004\ntype: unsigned char\ndimension: 3\nsizes: 10 8 6\nencoding: ";
    // The added line end makes the empty line that closes the header, so the text in before is the
    // first thing in the data section, ahead of the voxels.
    auto write = [&](const std::string& name, const std::string& fields, const std::string& before,
                     const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> b;
        const std::string text = head + fields + "\n" + before;
        b.assign(text.begin(), text.end());
        b.insert(b.end(), data.begin(), data.end());
        kdtest::writeFileBytes(temp.path(name), b);
        return temp.path(name);
    };
    // Here the 7 junk bytes are compressed together with the voxels, so with gzip the byte skip
    // has to count unpacked bytes. Skipping 7 bytes of the file itself would damage the stream.
    std::vector<std::uint8_t> packed;
    {
        const std::string gz = temp.path("packed.gz");
        gzFile f = gzopen(gz.c_str(), "wb");
        const std::string junk(7, 'j');
        gzwrite(f, junk.data(), unsigned(junk.size()));
        gzwrite(f, voxels.data(), unsigned(voxels.size()));
        // Closing writes out what zlib still holds and the end of the stream, so the file may be
        // read back only after this.
        gzclose(f);
        packed = kdtest::readFileBytes(gz);
    }
    // The files are written while this table is built, so packed has to be filled before it. A
    // byte skip of -1 takes the last 480 bytes of the file, whatever stands before them. In "both"
    // the lines go first: after "a line" the 3 bytes are "abc". In the other order the bytes would
    // take "a l", the line skip the rest of that line, and "abc" would be read as voxels.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"no skip", write("base.nrrd", "raw\n", "", voxels)},
        {"byte skip 100", write("skip100.nrrd", "raw\nbyte skip: 100\n", std::string(100, 'x'), voxels)},
        {"byte skip -1", write("skipend.nrrd", "raw\nbyte skip: -1\n", std::string(33, 'x'), voxels)},
        {"line skip 2", write("lines.nrrd", "raw\nline skip: 2\n", "junk line one\njunk line two\n", voxels)},
        {"both", write("both.nrrd", "raw\nline skip: 1\nbyte skip: 3\n", "a line\nabc", voxels)},
        {"gzip byte skip", write("gzskip.nrrd", "gzip\nbyte skip: 7\n", "", packed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvStatus st = -1;
        const auto im = openNrrdImage(c.path, false, &st);
        ASSERT_TRUE(im) << lastErrorMessage();
        // A plane has 10 x 8 = 80 bytes, so plane z starts at byte 80 * z.
        for (int z = 0; z < 6; ++z)
            EXPECT_EQ(std::memcmp(im->frameData(0, 0, 0, z), voxels.data() + 80 * z, 80), 0) << z;
    }
    // A series as the reshape writes it (the fourth size counts the frames),
    // and a 4-D volume of 6 planes and 3 frames.
    const std::int32_t series[4] = {4, 3, 1, 10};
    const double spacing[3] = {1, 1, 1};
    // 4 x 3 x 1 x 10 = 120 voxels, each holding its own index. All stay below 256, so no two are
    // alike, and frame f has to start with the value 12 * f.
    std::vector<std::uint8_t> frames(120);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = std::uint8_t(i);
    ASSERT_EQ(writeNrrdFile(temp.path("series.nrrd"), nrrdHeader<std::uint8_t>(series, "gzip", 0.5, spacing),
                            frames.data(), 120, true),
              0);
    kvStatus st = -1;
    auto im = openNrrdImage(temp.path("series.nrrd"), false, &st);
    ASSERT_TRUE(im) << lastErrorMessage();
    // The fourth size gives 10 frames, and the third size of 1 stays a single plane. Mixing up the
    // two axes would give 10 planes in one frame.
    EXPECT_EQ(im->frameCount(), 10);
    EXPECT_EQ(im->planeCount, 1);
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(std::memcmp(im->frameData(f, 0, 0, 0), frames.data() + 12 * f, 12), 0) << f;
    // 10 x 8 x 6 x 3 = 1440 voxels of one byte.
    std::vector<std::uint8_t> four(1440);
    for (std::size_t i = 0; i < four.size(); ++i)
        four[i] = std::uint8_t(i / 80);  // the plane's number over all frames
    const std::string path4 = temp.path("dim4.nrrd");
    {
        const std::string h = "NRRD0004\ntype: unsigned char\ndimension: 4\nsizes: 10 8 6 3\nencoding: raw\n\n";
        std::vector<std::uint8_t> b(h.begin(), h.end());
        b.insert(b.end(), four.begin(), four.end());
        kdtest::writeFileBytes(path4, b);
    }
    im = openNrrdImage(path4, false, &st);
    ASSERT_TRUE(im) << lastErrorMessage();
    EXPECT_EQ(im->frameCount(), 3);
    EXPECT_EQ(im->planeCount, 6);
    // Planes run faster than frames: plane 3 of frame 2 is number 2 * 6 + 3 = 15. Index 79 is the
    // last byte of a plane, so one that started late would already show the next number.
    for (int f = 0; f < 3; ++f)
        for (int z = 0; z < 6; ++z)
            EXPECT_EQ(static_cast<const std::uint8_t*>(im->frameData(f, 0, 0, z))[79], f * 6 + z);
}

// Opening a pipe for reading normally waits until someone opens it for writing, so the reader has
// to find out what kind of file it has before it opens it. This holds for the volume itself and
// for a data file named in a detached header.
TEST(NrrdVolume, APipeIsRefusedAsTheVolumeOrItsDataFile)
{
    kdtest::TempFolder temp;
    // Readers that waited for a writer would be let go after a while, and read nothing.
    kdtest::NamedPipe volume(temp.path("f.nrrd")), data(temp.path("fifo.raw"));
    ASSERT_TRUE(volume.made() && data.made());
    {
        // The stream is a temporary, so the header is flushed and closed at the end of this
        // statement, before anything opens it. The data file is named without a folder and has to
        // be found beside the header.
        std::ofstream(temp.path("det.nhdr")) << "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n"
                                                "data file: fifo.raw\n";
    }
    kvStatus st = -1;
    EXPECT_FALSE(openNrrdImage(temp.path("f.nrrd"), false, &st));
    EXPECT_EQ(st, kStatusMessageStored);
    // The message gives the bare file name without its folder, so it can be compared as a whole
    // although the temporary folder differs.
    EXPECT_EQ(lastErrorMessage(), "\"f.nrrd\" cannot be opened: it is a pipe, not a file.");
    EXPECT_FALSE(openNrrdImage(temp.path("det.nhdr"), false, &st));
    EXPECT_EQ(lastErrorMessage(),
              "The file \"fifo.raw\" that \"det.nhdr\" names cannot be read: it is a pipe, not a file.");
}

// Spacings of 0.5 and 2 become 500 and 2000 micrometres in millimetres, and stay as they are in
// micrometres. The other cases put a unit of 200000 characters in various places, where it must
// not disturb the units that can be read.
TEST(NrrdVolume, SpaceUnitsOfAnyLengthAreRead)
{
    kdtest::TempFolder temp;
    // Long unit texts once overflowed the stack of the reader.
    const std::string longUnit(200000, 'u');
    // There are three axes, so the fourth unit is one too many and has no effect, even when its
    // quote is left open. A first unit that is not known leaves the numbers unscaled: 0.5 and 2
    // stay 0.5 and 2.
    const struct {
        const char* name;
        std::string units;
        float pixelSizeUm, zStepUm;
    } cases[] = {
        {"millimetres", "\"mm\" \"mm\" \"mm\"", 500, 2000},
        {"micrometres", "\"um\" \"um\" \"um\"", 0.5f, 2},
        {"a long fourth unit", "\"mm\" \"um\" \"mm\" \"" + longUnit + "\"", 500, 2000},
        {"a long unit left open", "\"mm\" \"um\" \"mm\" \"" + longUnit, 500, 2000},
        {"a long first unit", "\"" + longUnit + "\" \"um\" \"um\"", 0.5f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string h = "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 2\nspacings: 0.5 0.5 2\nspace units: " +
                              c.units + "\nencoding: raw\n\n";
        std::vector<std::uint8_t> b(h.begin(), h.end());
        // Appends the 2 x 2 x 2 = 8 voxels, all of value 7. This test looks at the spacings only.
        b.resize(b.size() + 8, 7);
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("units.nrrd"), b));
        kvStatus st = -1;
        const auto im = openNrrdImage(temp.path("units.nrrd"), false, &st);
        ASSERT_TRUE(im) << lastErrorMessage();
        EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, c.pixelSizeUm);
        EXPECT_FLOAT_EQ(im->zStepUm, c.zStepUm);
    }
}

// Uses a different spacing for each axis, so the result tells which one was taken.
TEST(NrrdVolume, APlaneTakesItsSecondSpacingAndMillimetresFromTheFirstUnit)
{
    kdtest::TempFolder temp;
    // With spacings of 0.5 and 0.25 the pixel size is 0.25. Millimetres as the first unit make it
    // 0.25 x 1000 = 250, while millimetres as the second unit change nothing. Space directions win
    // over spacings, even when the spacings come later in the header, and then the first vector
    // counts: 0.3, not 0.4.
    const struct {
        const char* fields;
        float pixelSizeUm;
    } cases[] = {
        {"spacings: 0.5 0.25\n", 0.25f},
        {"spacings: 0.5 0.25\nspace units: \"mm\" \"um\"\n", 250},
        {"spacings: 0.5 0.25\nspace units: \"um\" \"mm\"\n", 0.25f},
        {"space directions: (0.3,0) (0,0.4) (0,0)\nspacings: 0.5 0.25\n", 0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string h = std::string("NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\n") + c.fields +
                              "encoding: raw\n\n";
        std::vector<std::uint8_t> b(h.begin(), h.end());
        b.resize(b.size() + 4, 7);
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("plane.nrrd"), b));
        kvStatus st = -1;
        const auto im = openNrrdImage(temp.path("plane.nrrd"), false, &st);
        ASSERT_TRUE(im) << lastErrorMessage();
        EXPECT_FLOAT_EQ(im->scaleBar.pixelSizeUm, c.pixelSizeUm);
    }
}

// The image takes the axes as x, y, z and time: a header whose sizes are not
// one per dimension, or whose kinds give an axis of a voxel's components (the
// colour axis first, as colour files have it), is refused with its cause and
// never opened as a volume of another shape. Axes of space and time, and
// component axes of one value, open.
TEST(NrrdVolume, AxesThatAreNoSpaceOrTimeAreRefusedWithTheirCause)
{
    kdtest::TempFolder temp;
    // 3 x 10 x 8 x 6 = 1440 bytes, enough for the largest shape in the table, so no case can be
    // refused for want of data. The cases of 480 voxels open although more bytes follow.
    const std::vector<std::uint8_t> voxels(1440, 7);
    // The messages count axes from 1, so colour in front is axis 1 and a vector at the end is axis
    // 4. Too many sizes are refused just like too few: they are neither cut off nor filled up with
    // 1.
    struct Case {
        const char* fields;
        const char* refusal;  // none: opens as 10 x 8 x 6
    } cases[] = {
        {"dimension: 3\nsizes: 3 10 8\nkinds: RGB-color domain domain\n",
         "The NRRD volume's axis 1 holds components of kind \"RGB-color\" (kinds: RGB-color domain domain), which "
         "cannot be shown as an image: only axes of space and time can."},
        {"dimension: 4\nsizes: 3 10 8 6\nkinds: RGB-color domain domain domain\n",
         "The NRRD volume's axis 1 holds components of kind \"RGB-color\" (kinds: RGB-color domain domain domain), "
         "which cannot be shown as an image: only axes of space and time can."},
        {"dimension: 4\nsizes: 10 8 6 3\nkinds: domain domain domain 3-vector\n",
         "The NRRD volume's axis 4 holds components of kind \"3-vector\" (kinds: domain domain domain 3-vector), "
         "which cannot be shown as an image: only axes of space and time can."},
        {"dimension: 4\nsizes: 10 8 6\n", "The NRRD header gives 3 sizes (10 8 6) for its 4 dimensions."},
        {"dimension: 2\nsizes: 10 8 6\n", "The NRRD header gives 3 sizes (10 8 6) for its 2 dimensions."},
        {"dimension: 3\nsizes: 10\n", "The NRRD header gives 1 sizes (10) for its 3 dimensions."},
        {"dimension: 3\nsizes: 10 8 6\nkinds: space space space\n", nullptr},
        {"dimension: 3\nsizes: 10 8 6\nkinds: domain domain time\n", nullptr},
        {"dimension: 4\nsizes: 10 8 6 1\nkinds: domain domain domain scalar\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string h = std::string("NRRD0004\ntype: uint8\n") + c.fields + "encoding: raw\n\n";
        std::vector<std::uint8_t> b(h.begin(), h.end());
        b.insert(b.end(), voxels.begin(), voxels.end());
        kdtest::writeFileBytes(temp.path("v.nrrd"), b);
        kvStatus st = -1;
        const auto im = openNrrdImage(temp.path("v.nrrd"), false, &st);
        if (c.refusal) {
            EXPECT_FALSE(im);
            EXPECT_EQ(st, kStatusMessageStored);
            // Compared as a whole, so the kind, the full list of kinds and the number of sizes in
            // the message all have to be right.
            EXPECT_EQ(lastErrorMessage(), c.refusal);
            continue;
        }
        ASSERT_TRUE(im) << lastErrorMessage();
        // The last accepted case has a fourth axis of size 1, and it too must come out as 10 x 8
        // with 6 planes.
        EXPECT_EQ(im->subRect(0).s.x, 10);
        EXPECT_EQ(im->subRect(0).s.y, 8);
        EXPECT_EQ(im->planeCount, 6);
    }
}
