// The TIFF writer: the directory of each output format, the value mappings,
// file naming, refusals, and files read back by the program's own reader,
// tifffile and libtiff.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/byteOrder.h"
#include "formats/BioImageTiff.h"
#include "formats/tests/writerTestSupport.h"
#include "formats/tiffWriter.h"
#include "foundation/fileT.h"
#include "platform/cancel.h"
#include "platform/url.h"

namespace {

// Takes the whole image from a page that holds it in a single strip: the entry values are used
// directly as one offset and one length. Both tags must be present, since find answers null for a
// missing one. A pad byte after an odd strip is not part of the result.
std::vector<unsigned char> stripOf(const std::vector<unsigned char>& b, const WrittenPage& p)
{
    const std::uint32_t at = p.find(273)->value, n = p.find(279)->value;
    return std::vector<unsigned char>(b.begin() + at, b.begin() + at + n);
}

// Writes all frames of the image, 0 to frameCount() - 1, and passes on the writer's status, 0
// being success.
int writeOne(BioImage& im, const std::string& path, int format, bool channelData = false)
{
    fileT f(kv::fileUrl(path));
    return writeTiffFile(im, 0, false, f, format, 0, im.frameCount() - 1, 0, kv::fourCharCode("keLv"), channelData, false);
}

} // namespace

// Each row writes two frames of 5 x 3 pixels and expects one page per frame, so a strip is 15 *
// bytesPerPixel: 90 bytes for 16-bit colour at 6 bytes a pixel.
TEST(TiffWriter, DirectoryOfEachFormatHasItsTagsInOrderWithTheirTypes)
{
    const std::string dir = outputFolder("formats");
    struct Case {
        int pixelType, format;
        std::vector<std::uint16_t> tags;
        // A sampleFormat of 0 means that tag 339 is not expected; the comparison of the whole tag
        // list then proves it absent.
        std::uint32_t bits, samples, photometric, sampleFormat, bytesPerPixel;
    };
    const std::vector<std::uint16_t> grey = {256, 257, 258, 259, 262, 273, 277, 279, 306, 36867, 37521};
    // Despite the name this list also serves the signed integer types: 339 is 3 for floats and 2
    // for signed samples, while unsigned pages go without it.
    const std::vector<std::uint16_t> greyFloat = {256, 257, 258, 259, 262, 273, 277, 279, 306, 339, 36867, 37521};
    const std::vector<std::uint16_t> palette = {256, 257, 258, 259, 262, 273, 277, 279, 306, 320, 36867, 37521};
    const Case cases[] = {
        {2, 0, grey, 16, 1, 1, 0, 2},        {1, 1, grey, 8, 1, 1, 0, 1},   {2, 2, palette, 8, 1, 3, 0, 1},
        {2, 3, grey, 16, 1, 1, 0, 2},        {1, 4, grey, 8, 3, 2, 0, 3},   {2, 5, grey, 16, 3, 2, 0, 6},
        {6, 6, greyFloat, 32, 1, 1, 3, 4},   {6, 0, greyFloat, 32, 1, 1, 3, 4},
        {8, 0, greyFloat, 32, 1, 1, 2, 4},   {3, 0, greyFloat, 16, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel type " << c.pixelType << " format " << c.format);
        BioImage im(c.pixelType);
        fillImage(im, c.pixelType, 5, 3, 3, 2, 1, [](int f, int, int ch, int k) { return 10 * f + ch + k; });
        const std::string path = dir + "/f.tif";
        ASSERT_EQ(writeOne(im, path, c.format, true), 0);
        const std::vector<unsigned char> b = kdtest::readFileBytes(path);
        const std::vector<WrittenPage> pages = writtenPages(b);
        ASSERT_EQ(pages.size(), 2u);
        for (const WrittenPage& p : pages) {
            EXPECT_EQ(p.tags(), c.tags);
            for (const WrittenEntry& e : p.entries) {
                // Strip offset and length are LONG (4), the three date tags ASCII (2) and all
                // others SHORT (3). The resolution tags, which would be RATIONAL, are in none of
                // the lists.
                const std::uint16_t want = e.tag == 273 || e.tag == 279 ? 4 : (e.tag == 306 || e.tag > 36000 ? 2 : 3);
                EXPECT_EQ(e.type, want) << "tag " << e.tag;
            }
            EXPECT_EQ(p.find(256)->value, 5u);
            EXPECT_EQ(p.find(257)->value, 3u);
            EXPECT_EQ(p.find(277)->value, c.samples);
            EXPECT_EQ(p.find(262)->value, c.photometric);
            EXPECT_EQ(p.find(279)->value, 15 * c.bytesPerPixel);
            if (c.samples == 3) {
                // Three SHORTs take 6 bytes and do not fit in the entry, so its value is an offset
                // to them; + 4 reaches the third. A single SHORT is held in the entry itself.
                EXPECT_EQ(p.find(258)->count, 3u);
                EXPECT_EQ(le16(b, p.find(258)->value), c.bits);
                EXPECT_EQ(le16(b, p.find(258)->value + 4), c.bits);
            } else {
                EXPECT_EQ(p.find(258)->value, c.bits);
            }
            if (c.sampleFormat)
                EXPECT_EQ(p.find(339)->value, c.sampleFormat);
            // "YYYY:MM:DD HH:MM:SS" is 19 characters, and the NUL at index 19 makes 20.
            EXPECT_EQ(p.find(306)->count, 20u);
            EXPECT_EQ(b[p.find(306)->value + 19], 0);
            EXPECT_EQ(p.find(37521)->count, 4u);
            // the pixels and the dates lie before the directory
            EXPECT_LT(p.find(273)->value, p.ifdOffset);
        }
    }
}

// A 3 x 3 8-bit image gives a strip of 9 bytes, the odd length that needs padding. The second pass
// has a pixel size of 0, meaning no calibration, and expects the resolution tags to be left out
// rather than written with a made-up value.
TEST(TiffWriter, OddStripIsPaddedAndResolutionIsARationalPerCentimetre)
{
    const std::string dir = outputFolder("pad");
    for (float pixelSize : {0.5f, 0.0f}) {
        BioImage im(1);
        fillImage(im, 1, 3, 3, 1, 1, 1, [](int, int, int, int k) { return k; });
        im.scaleBar.pixelSizeUm = pixelSize;
        im.displayRangeRecord(0)->setDisplayRange(0, 255);
        const std::string path = dir + "/a.tif";
        ASSERT_EQ(writeOne(im, path, 1), 0);
        const std::vector<unsigned char> b = kdtest::readFileBytes(path);
        const WrittenPage p = writtenPages(b).at(0);
        // The length entry counts the pixels alone, so the pad byte lies just past it, at index 9.
        EXPECT_EQ(p.find(279)->value, 9u);
        EXPECT_EQ(b[p.find(273)->value + 9], 0);  // the pad byte
        if (pixelSize > 0) {
            ASSERT_NE(p.find(282), nullptr);
            for (std::uint16_t tag : {282, 283}) {
                const WrittenEntry* e = p.find(tag);
                EXPECT_EQ(e->type, 5);
                // A centimetre is 10000 µm, so 0.5 µm pixels give 20000 per centimetre. Only the
                // quotient is compared, which leaves the writer free to choose numerator and
                // denominator.
                EXPECT_DOUBLE_EQ(double(le32(b, e->value)) / le32(b, e->value + 4), 20000.0);
            }
            EXPECT_EQ(p.find(296)->value, 3u);
            // the program's reader takes the calibration back
            BioImageTiff back;
            ASSERT_EQ(back.readFile(path), 0);
            EXPECT_FLOAT_EQ(back.scaleBar.pixelSizeUm, 0.5f);
        } else {
            EXPECT_EQ(p.find(282), nullptr);
            EXPECT_EQ(p.find(296), nullptr);
        }
    }
}

TEST(TiffWriter, ValuesMapThroughTheDisplayRange)
{
    const std::string dir = outputFolder("values");
    struct Case {
        int pixelType, format;
        double lo, hi;
        bool inverted;
        std::vector<double> in;
        std::vector<unsigned> out;
    };
    // Inversion and truncation come in a different order in the two formats. In gray 8 of integers
    // 150 gives 127.5, is cut to 127 and then inverted to 128. In gray 16 of floats 0.5 gives
    // 32767.5, is inverted to 65535 - 32767.5 and cut only then, so it stays 32767. An empty range
    // counts as 0 before inversion, which is why the last row is 65535 throughout.
    const Case cases[] = {
        // gray 8 of integers: (v - lo) * 255 / (hi - lo) truncated, clamped
        {2, 1, 100, 200, false, {50, 100, 150, 200, 300, 199}, {0, 0, 127, 255, 255, 252}},
        {2, 1, 100, 200, true, {100, 150, 200, 50, 300, 199}, {255, 128, 0, 255, 0, 3}},
        // gray 8 of floats; an empty range gives 0
        {6, 1, 0, 1, false, {0, 0.5, 1, -1, 2, 0.25}, {0, 127, 255, 0, 255, 63}},
        {6, 1, 3, 3, false, {0, 3, 5, 7, 9, 11}, {0, 0, 0, 0, 0, 0}},
        // gray 16: 8-bit types as they are, signed 8-bit + 128, floats scaled
        {1, 3, 0, 255, false, {0, 1, 7, 200, 255, 3}, {0, 1, 7, 200, 255, 3}},
        {7, 3, 0, 255, false, {-128, -1, 0, 1, 127, 5}, {0, 127, 128, 129, 255, 133}},
        {6, 3, 0, 1, false, {0, 0.5, 1, 2, -1, 0.25}, {0, 32767, 65535, 65535, 0, 16383}},
        {6, 3, 0, 1, true, {0, 0.5, 1, 2, -1, 0.25}, {65535, 32767, 0, 0, 65535, 49151}},
        {6, 3, 2, 2, true, {0, 1, 2, 3, 4, 5}, {65535, 65535, 65535, 65535, 65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.pixelType << " format " << c.format << " range " << c.lo
                                        << ".." << c.hi << (c.inverted ? " inverted" : ""));
        BioImage im(c.pixelType);
        fillImage(im, c.pixelType, 3, 2, 1, 1, 1, [&](int, int, int, int k) { return c.in[std::size_t(k)]; });
        DisplayRangeRecord* r = im.displayRangeRecord(0);
        r->dispMin = c.lo;
        r->dispMax = c.hi;
        r->inverted = c.inverted;
        const std::string path = dir + "/v.tif";
        ASSERT_EQ(writeOne(im, path, c.format), 0);
        const std::vector<unsigned char> b = kdtest::readFileBytes(path);
        const std::vector<unsigned char> s = stripOf(b, writtenPages(b).at(0));
        // Gray 8 has one byte per pixel; gray 16 has two, low byte first, so FF 7F reads as 32767.
        std::vector<unsigned> got;
        for (std::size_t k = 0; k < 6; ++k)
            got.push_back(c.format == 1 ? s[k] : unsigned(s[2 * k] | s[2 * k + 1] << 8));
        EXPECT_EQ(got, c.out);
    }
}

TEST(TiffWriter, FloatAndSignedStacksReadBackWithTheirType)
{
    const std::string dir = outputFolder("roundtrip");
    // Float written natively and as float (format 6); signed 16- and 8-bit
    // natively, their negative values kept (not read as large unsigned ones).
    const struct {
        int type, format;
    } cases[] = {{6, 0}, {6, 6}, {3, 0}, {7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format);
        BioImage im(c.type);
        // The values run from -123.75 to 3, so they fit even the signed 8-bit type, and as
        // multiples of 0.25 they are exact in a float. Nearly all are negative, which makes a lost
        // sign show.
        fillImage(im, c.type, 4, 4, 1, 3, 1, [](int f, int, int, int k) { return f * 1.5 - k * 8.25; });
        const std::string path = dir + "/typed.tif";
        ASSERT_EQ(writeOne(im, path, c.format), 0);
        BioImageTiff back;
        ASSERT_EQ(back.readFile(path), 0) << lastErrorMessage();
        EXPECT_EQ(back.pixelType_(), c.type);
        ASSERT_EQ(back.pageCount(), 3);
        ASSERT_EQ(back.readPage(2, false), 0);
        // After readPage(2) the reader is expected to hold that page as its frame 0, so it is
        // compared with frame 2 of the source. All 16 pixels must match byte for byte, not just
        // within a tolerance.
        EXPECT_EQ(std::memcmp(back.frameData(0, 0, 0, 0), im.frameData(2, 0, 0, 0), 16 * std::size_t(im.bytesPerPixel())), 0);
    }
}

// Grey formats split the channels over files, the first keeping the given name and the others
// gaining _F2, _F3; colour puts three channels into one file. The names that the export reports
// and the files found on disk are checked separately.
TEST(TiffWriter, FurtherChannelsGoToTheirOwnFilesAndColourToOne)
{
    struct Case {
        int channels, format;
        std::vector<std::string> files, names;
    };
    const Case cases[] = {
        {2, 1, {"a.tif", "a_F2.tif"}, {"a.tif", "a_F2.tif"}},
        {3, 3, {"a.tif", "a_F2.tif", "a_F3.tif"}, {"a.tif", "a_F2.tif", "a_F3.tif"}},
        {3, 4, {"a.tif"}, {"a.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, format " << c.format);
        // All rows use the same folder, and the colour row expects a.tif alone where the row
        // before it wrote three files, so this call must hand back an emptied folder.
        const std::string dir = outputFolder("channels");
        BioImage im(1);
        fillImage(im, 1, 4, 4, c.channels, 2, 1, [](int, int, int ch, int k) { return 50 * ch + k; });
        fileT target(kv::fileUrl(dir + "/a.tif"));
        EXPECT_EQ(exportTiff(im, target, c.format, 0, 1, 0, kv::fourCharCode("keLv"), true, false), c.names);
        EXPECT_EQ(dataFilesIn(dir), c.files);
        // the second channel's file holds the second channel
        if (c.files.size() > 1 && c.format == 3) {
            const std::vector<unsigned char> b = kdtest::readFileBytes(dir + "/a_F2.tif");
            const std::vector<unsigned char> s = stripOf(b, writtenPages(b).at(0));
            // Format 3 stores 16-bit samples, so byte 2 is the low byte of pixel 1: 50 * 1 + 1 =
            // 51. The first channel would give 1 here.
            EXPECT_EQ(s[2], 51);
        }
        // colour from channel data: R, G, B interleaved
        if (c.format == 4) {
            const std::vector<unsigned char> b = kdtest::readFileBytes(dir + "/a.tif");
            const std::vector<unsigned char> s = stripOf(b, writtenPages(b).at(0));
            // Bytes 3 to 5 are the second pixel, k = 1, with 50 * ch + 1 for channels 0, 1 and 2.
            EXPECT_EQ(std::vector<unsigned char>(s.begin() + 3, s.begin() + 6), (std::vector<unsigned char>{1, 51, 101}));
        }
    }
}

// An existing file must survive each way of failing: an unknown format, a width one past 32767,
// and a cancel request. The old content is written anew for every row, so one row's damage cannot
// hide in the next.
TEST(TiffWriter, RefusalsAndFailuresLeaveTheOldFileWhole)
{
    const std::string dir = outputFolder("refuse");
    const std::string path = dir + "/old.tif";
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        int width, format;
        bool cancel;
        int status;
    };
    const Case cases[] = {
        {"format code 7", 4, 7, false, 270},
        {"wider than the reader takes", 32768, 1, false, 266},
        {"cancelled", 4, 1, true, 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kdtest::writeFileBytes(path, old);
        BioImage im(1);
        // The mask keeps the values of the 32768-pixel row within 8 bits.
        fillImage(im, 1, c.width, 1, 1, 2, 1, [](int, int, int, int k) { return k & 255; });
        kv::setCancelRequested(c.cancel);
        // This has to stay an EXPECT: the cancel request is shared state outside the image, and an
        // ASSERT that failed here would return before the reset below and leave later writes
        // cancelled.
        EXPECT_EQ(writeOne(im, path, c.format), c.status);
        kv::setCancelRequested(false);
        if (c.status == 266)
            EXPECT_EQ(lastErrorMessage(), "image size is too large.");
        EXPECT_EQ(kdtest::readFileBytes(path), old);
        // The folder must hold nothing but the old file, so a partly written temporary file would
        // fail the test too.
        EXPECT_EQ(dataFilesIn(dir), std::vector<std::string>{"old.tif"});
    }
}

// Each reader checks the files if it is installed; the test is skipped only when both are missing.
TEST(TiffWriter, OtherReadersTakeTheFiles)
{
    const bool tifffile = haveTifffile();
    if (!tifffile && !haveTool("tiffinfo -h"))
        GTEST_SKIP() << "neither python3-tifffile nor tiffinfo is installed";
    const std::string dir = outputFolder("outside");
    struct Case {
        int pixelType, format;
        const char* dtype;
        // The order is pages, height, width and, for colour, samples. Width 5 and height 6 differ
        // so that swapped dimensions would be noticed.
        const char* shape;
    };
    const Case cases[] = {
        {2, 0, "uint16", "(2, 6, 5)"}, {1, 2, "uint8", "(2, 6, 5)"},   {6, 6, "float32", "(2, 6, 5)"},
        {1, 4, "uint8", "(2, 6, 5, 3)"}, {2, 5, "uint16", "(2, 6, 5, 3)"}, {3, 0, "int16", "(2, 6, 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.pixelType << " format " << c.format);
        BioImage im(c.pixelType);
        fillImage(im, c.pixelType, 5, 6, 3, 2, 1, [](int f, int, int ch, int k) { return f * 7 + ch * 3 + k; });
        im.scaleBar.pixelSizeUm = 0.25f;
        im.displayRangeRecord(0)->setDisplayRange(0, 255);
        const std::string path = dir + "/o.tif";
        ASSERT_EQ(writeOne(im, path, c.format, true), 0);
        std::string out;
        if (haveTool("tiffinfo -h")) {
            EXPECT_EQ(runCommand("tiffinfo '" + path + "'", out), 0) << out;
            // Leaving out the first letter matches both "Error" and "error"; tiffinfo may print
            // such a line and still exit with 0.
            EXPECT_EQ(out.find("rror"), std::string::npos) << out;
        }
        if (tifffile) {
            const std::string script =
                "import tifffile,sys\n"
                "t=tifffile.TiffFile(sys.argv[1]); a=t.asarray(); p=t.pages[0]\n"
                "print(a.dtype, a.shape, int(a.flat[7]), p.tags['XResolution'].value, p.tags['ResolutionUnit'].value)\n";
            // The script is passed to the shell within double quotes, so its own strings must use
            // single quotes.
            ASSERT_EQ(runCommand(kPython + " -c \"" + script + "\" '" + path + "'", out), 0) << out;
            const std::string expectFirst = std::string(c.dtype) + " " + c.shape + " ";
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix.
            EXPECT_EQ(out.rfind(expectFirst, 0), 0u) << out;
            // 10000 / 0.25 = 40000 pixels per centimetre, here expected as exactly 40000 over 1,
            // and 3 is the centimetre unit.
            EXPECT_NE(out.find("(40000, 1) 3"), std::string::npos) << out;
        }
    }
}
