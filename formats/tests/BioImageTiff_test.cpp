// TIFF images: pixel type, channels, description text, colour table,
// calibration and page stepping, on outside files and small fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/BioImageTiff.h"
#include "formats/openFileDispatcher.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/log.h"
#include "image/document/ImageOptions.h"
#include "image/lut/ColorLut.h"

using TB = TiffBuilder;

namespace {

// Returns the SHA-256 text of one frame of one channel, hashing pixelsPerFrame() * bytesPerPixel()
// bytes from the pointer frameData gives. A null pointer yields an empty string, which cannot
// match an expected digest.
std::string planeDigest(BioImage& image, std::int64_t frame, int channel)
{
    const void* p = image.frameData(frame, channel, 0, 0);
    return p ? kdtest::sha256Hex(p, std::size_t(image.pixelsPerFrame() * image.bytesPerPixel())) : std::string();
}

} // namespace

TEST(BioImageTiff, OutsideFilesOpenWithTheirPixelTypeAndPixels)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* path;
        // In the rows below, going by the file names, pixel type 1 goes with 8-bit samples, 2 with
        // 16-bit and 6 with 32-bit float.
        int pixelType, channels, width, height;
        const char* sha256;  // of channel 0 (the whole image for one channel); empty: not compared
    };
    // Rows that share a digest must decode to identical bytes although their names give different
    // compression, predictor, byte order or strip and tile layout. So the big-endian and the
    // little-endian 16-bit file have to end up in the same order in memory.
    const Case cases[] = {
        {"tiff/10ct_32bit_128.tiff", 6, 1, 128, 128, "404b0cc5f8819ab96fd152ca61d22687170a4d8acae75b11bdb1ab1ba9b8e725"},
        {"tiff/f32_lzw_pred3.tif", 6, 1, 128, 128, "404b0cc5f8819ab96fd152ca61d22687170a4d8acae75b11bdb1ab1ba9b8e725"},
        {"tiff/g16_lzw_pred2_le.tif", 2, 1, 157, 151, "a7ee6cd5cd637b0e3935aae5625ad195aaf316acda61b9443c1070abc8e8ad0f"},
        {"tiff/g16_packbits_be.tif", 2, 1, 157, 151, "a7ee6cd5cd637b0e3935aae5625ad195aaf316acda61b9443c1070abc8e8ad0f"},
        {"tiff/g8_packbits_tiled16.tif", 1, 1, 157, 151, "6f2d6e8e78698950bfced4d1049ff79e13b54d751db08364c43de4a721b72d16"},
        {"tiff/bigtiff_g8_deflate_strips.tif", 1, 1, 157, 151, "6f2d6e8e78698950bfced4d1049ff79e13b54d751db08364c43de4a721b72d16"},
        {"tiff/uint16_1_4660.tif", 2, 1, 10, 10, "1ddf98a7bef1403525636f44e8336b54673f7f13b879aad23ce1372785de7ef0"},
        {"tiff/hopper.tif", 1, 3, 128, 128, ""},
        {"tiff/tiff_16bit_RGBa.tiff", 2, 4, 100, 40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BioImageTiff image;
        // ASSERT leaves the whole test, so a file that does not open also ends the rows after it;
        // the EXPECTs below let the remaining checks of a row go on.
        ASSERT_EQ(image.readFile(root + "/" + c.path), 0) << lastErrorMessage();
        EXPECT_EQ(image.pixelType_(), c.pixelType);
        EXPECT_EQ(image.wavelengthCount, c.channels);
        EXPECT_EQ(image.sensorRect.s.x, c.width);
        EXPECT_EQ(image.sensorRect.s.y, c.height);
        EXPECT_EQ(image.sourceFormat, 2);
        // rfind with position 0 is a prefix test: maker and software may follow in brackets, and
        // they differ from file to file.
        EXPECT_EQ(image.formatName().rfind("TIFF format", 0), 0u);
        if (*c.sha256)
            EXPECT_EQ(planeDigest(image, 0, 0), c.sha256);
    }
}

TEST(BioImageTiff, UnsupportedDepthsAreRefusedWithTheirBitCount)
{
    KD_REQUIRE_TESTDATA(root);
    // The full message is compared, so its exact spelling counts. The number in it is the bits per
    // sample (12, 1 and 64), which tells the three refusals apart although they return the same
    // status.
    for (auto [path, text] : {std::pair{"tiff/12bit.cropped.tif", "Unsupported TIFF format: 12 byts pixel data"},
                              std::pair{"tiff/bw-packbits.tiff", "Unsupported TIFF format: 1 byts pixel data"},
                              std::pair{"tiff/test_float64_predictor2_le_lzw.tif",
                                        "Unsupported TIFF format: 64 byts pixel data"}}) {
        SCOPED_TRACE(path);
        BioImageTiff image;
        EXPECT_EQ(image.readFile(root + "/" + path), 266);
        EXPECT_EQ(lastErrorMessage(), text);
        // A refused file must not leave the image marked as loaded.
        EXPECT_FALSE(image.isLoaded());
    }
}

TEST(BioImageTiff, PagesAreSteppedThrough)
{
    KD_REQUIRE_TESTDATA(root);
    BioImageTiff image;
    ASSERT_EQ(image.readFile(root + "/imagej-tiff/_blobs_3d_fiji_skeleton.tif"), 0);
    // Thirty pages are numbered 0 to 29; the page calls below use these zero-based numbers.
    EXPECT_EQ(image.elementCount(), 30);
    EXPECT_EQ(image.currentPage(), 0);
    const std::string first = planeDigest(image, 0, 0);
    EXPECT_EQ(image.stepPage(0, false), 256);  // there is no page -1
    // The refused step must leave page 0 and its pixels as they were.
    EXPECT_EQ(planeDigest(image, 0, 0), first);
    ASSERT_EQ(image.stepPage(1, false), 0);
    EXPECT_EQ(image.currentElementIndex(), 1);
    ASSERT_EQ(image.gotoElement(15), 0);
    // Jumping to a page must not change the count, which covers the whole file and not the pages
    // left.
    EXPECT_EQ(image.elementCount(), 30);
    EXPECT_EQ(image.currentPage(), 15);
    EXPECT_NE(planeDigest(image, 0, 0), first);
    // Page 29 is the last valid index and 30 the first one past it. Reading past the end gives
    // 261, while stepping before the start gave 256.
    ASSERT_EQ(image.readPage(29, false), 0);
    EXPECT_EQ(image.readPage(30, false), 261);
    // Going back to page 0 after the failed read shows that the image can still be used and that
    // the same pixels come back.
    ASSERT_EQ(image.readPage(0, false), 0);
    EXPECT_EQ(planeDigest(image, 0, 0), first);
}

TEST(BioImageTiff, ColourMapBecomesTheTiffLut)
{
    KD_REQUIRE_TESTDATA(root);
    BioImageTiff image;
    ASSERT_EQ(image.readFile(root + "/tiff/palette-1c-8b.tiff"), 0);
    ASSERT_EQ(image.ownLuts.size(), 1u);
    ColorLut& lut = *image.ownLuts[0];
    EXPECT_EQ(lut.idx(), -1);
    // A plain pointer into the image's own colour map, usable while the image lives and the map is
    // not changed.
    const unsigned short* map = image.tiff.colorMap.data();
    ASSERT_NE(map, nullptr);
    // A TIFF colour map stores all reds, then all greens, then all blues. With 256 entries per
    // colour, index 100 takes its red from map[100], green from map[356] and blue from map[612].
    for (int i : {0, 1, 100, 255}) {
        ColorLut::Entry e = lut.rgbU16(i);
        EXPECT_EQ(e.x, map[i]);
        EXPECT_EQ(e.y, map[256 + i]);
        EXPECT_EQ(e.z, map[512 + i]);
    }
    // The counterpart: a grey image without a palette must not get a colour table of its own.
    BioImageTiff grey;
    ASSERT_EQ(grey.readFile(root + "/tiff/minisblack-1c-8b.tiff"), 0);
    EXPECT_TRUE(grey.ownLuts.empty());
}

TEST(BioImageTiff, DescriptionTextAndCalibration)
{
    struct Case {
        std::vector<TB::Tag> tags;
        const char* text;
        float pixelSize;
    };
    // Tag 271 is the make, 305 the software, 282 the horizontal resolution as a fraction and 296
    // its unit. 72 per inch gives 25400 / 72 = 352.78 micrometres per pixel, and 100 per
    // centimetre gives 10000 / 100 = 100. Unit 1 means no absolute unit, so the size stays 0
    // despite the resolution.
    const Case cases[] = {
        {{TB::asciiTag(271, "Maker")}, "TIFF format (Maker)", 0},
        {{TB::asciiTag(271, "Maker"), TB::asciiTag(305, "Soft")}, "TIFF format (Maker;Soft)", 0},
        {{{282, 5, 1, TB::u32({72, 1})}, TB::shortTag(296, 2)}, "TIFF format", 25400.0f / 72},
        {{{282, 5, 1, TB::u32({100, 1})}, TB::shortTag(296, 3)}, "TIFF format", 100.0f},
        {{{282, 5, 1, TB::u32({100, 1})}, TB::shortTag(296, 1)}, "TIFF format", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TB f;
        std::uint32_t at = f.addData(std::vector<unsigned char>(4, 9));
        // The smallest page used here: width 2, height 2, the strip's offset and its length of 4
        // bytes. The tags of the case are added to these.
        std::vector<TB::Tag> tags = {TB::shortTag(256, 2), TB::shortTag(257, 2), TB::longTag(273, at),
                                     TB::longTag(279, 4)};
        tags.insert(tags.end(), c.tags.begin(), c.tags.end());
        // The second argument is the position in the file where this directory's offset is
        // written. In a classic TIFF header, the offset of the first directory is at byte 4.
        f.addDirectory(tags, 4);
        const std::string path = kdtest::testPath("described.tif");
        kdtest::writeFileBytes(path, f.bytes);
        BioImageTiff image;
        ASSERT_EQ(image.readFile(path), 0);
        EXPECT_EQ(image.formatName(), c.text);
        EXPECT_NEAR(image.scaleBar.pixelSizeUm, c.pixelSize, 0.01);
        // Byte 3 is the last pixel of the 2 x 2 page, so this also shows that one byte per pixel
        // was read.
        EXPECT_EQ(static_cast<const unsigned char*>(image.frameData(0, 0, 0, 0))[3], 9);
    }
}

TEST(BioImageExternalFormat, FrameTimesFollowTheFrameInterval)
{
    BioImageExternalFormat image(1);
    EXPECT_EQ(image.formatName(), "");
    EXPECT_EQ(image.acquisitionSettingsText(), "");
    // Size, sub-rectangle and frame count are set before allocateData, which lays out the frames
    // and their time entries from them.
    image.sensorRect = rectT<int>(0, 0, 4, 4);
    image.setSubRect(rectT<int>(0, 0, 4, 4));
    image.setFrameCount(10);
    ASSERT_EQ(image.allocateData(), 0);
    EXPECT_EQ(*image.frameTimeEntry(9), 0);
    // The new interval is followed by another allocateData before the times are read; frame 9 then
    // stands at 50 * 9 = 450 ticks.
    image.setFrameIntervalTicks(50);
    ASSERT_EQ(image.allocateData(), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(*image.frameTimeEntry(i), 50 * i);
    EXPECT_FALSE(image.isElopFormatFile_);  // never written back into its source file
}

TEST(BioImageExternalFormat, AForeignImageIsASequenceWhoseFramesStayInMemory)
{
    // Even with frames on disk allowed, a foreign image allocates all of its frames.
    ImageOptions::framesMayStayOnDisk = true;
    BioImageExternalFormat image(1);
    image.sourceFormat = BioImageExternalFormat::formatTiff;
    image.sensorRect = rectT<int>(0, 0, 4, 4);
    image.setSubRect(rectT<int>(0, 0, 4, 4));
    image.setFrameCount(10);
    ASSERT_EQ(image.allocateData(), 0);
    // The option is shared by the whole process, so it is switched off again before other tests
    // can see it.
    ImageOptions::framesMayStayOnDisk = false;
    EXPECT_FALSE(image.framesOnDisk);
    // Ten frames of 4 x 4 pixels make 160, and four more for each frame make 40, 200 together. A
    // buffer holding fewer frames would be smaller.
    EXPECT_EQ(image.elopDatabuf.count(), 4 * 10 + 10 * 16);
    EXPECT_TRUE(image.isSequence());
    // The ten frames are one element: frames of a sequence are not counted as pages.
    EXPECT_EQ(image.elementCount(), 1);
    EXPECT_EQ(image.roiColors.count(), 20);
    EXPECT_EQ(image.referenceImage(), &image.reference);

    // An append to an own data file is written; the write flag is off again afterwards.
    const std::string path = kdtest::testPath("appended.dts");
    // The data file has to exist before the append, which adds to it under the path set on the
    // image.
    ElOpFile(path).create();
    image.setFilePath(path);
    image.setLoaded(true);
    EXPECT_EQ(image.appendToDataFile(), 0) << lastErrorMessage();
    EXPECT_FALSE(image.isElopFormatFile_);
    EXPECT_GT(ElOpFile(path).fileSize(), 1024);
}

TEST(BioImageTiff, ColourMapSizesAndTheMakeModelSoftwareJoin)
{
    // A 16-bit palette image's 65,536-entry map is sampled at every 256th
    // entry; an 8-bit image whose map is too short gets no colour table.
    struct Case {
        int bits;
        std::uint32_t mapEntries;
        bool lut;
    };
    for (const Case c : {Case{16, 65536, true}, Case{8, 256, true}, Case{8, 16, false}}) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit, " << c.mapEntries << " map entries");
        TB f;
        // Four pixels of 2 x 2: 8 bytes at 16 bits, 4 bytes at 8 bits.
        const std::uint32_t at = f.addData(std::vector<unsigned char>(std::size_t(4 * c.bits / 8), 7));
        std::vector<unsigned char> map;
        // Appends a 16-bit value with its low byte first.
        auto push = [&](std::uint32_t v) { map.push_back(v & 0xff), map.push_back((v >> 8) & 0xff); };
        // The three colours follow one another as whole runs: red rises, green falls and blue is a
        // bit pattern of the index. Mixed-up runs or a wrong sampling step therefore give values
        // that differ from those expected.
        for (std::uint32_t k = 0; k < c.mapEntries; ++k)
            push(k);
        for (std::uint32_t k = 0; k < c.mapEntries; ++k)
            push(65535 - k);
        for (std::uint32_t k = 0; k < c.mapEntries; ++k)
            push(k ^ 0x5555);
        // Tag 262 with value 3 declares a palette image. Tag 320 counts the 16-bit values of all
        // three colours, so 65,536 entries give 196,608 values.
        f.addDirectory({TB::shortTag(256, 2), TB::shortTag(257, 2), TB::shortTag(258, std::uint32_t(c.bits)),
                        TB::shortTag(262, 3), TB::longTag(273, at), TB::longTag(279, std::uint32_t(4 * c.bits / 8)),
                        {320, 3, 3 * c.mapEntries, map}, TB::asciiTag(272, "Model"), TB::asciiTag(305, "Soft")},
                       4);
        const std::string path = kdtest::testPath("palette.tif");
        kdtest::writeFileBytes(path, f.bytes);
        BioImageTiff image;
        ASSERT_EQ(image.readFile(path), 0) << lastErrorMessage();
        EXPECT_EQ(image.formatName(), "TIFF format (Model;Soft)");
        // A map that is too short costs the image its colour table but does not keep the file from
        // opening.
        ASSERT_EQ(image.ownLuts.size(), c.lut ? 1u : 0u);
        if (!c.lut)
            continue;
        ColorLut& lut = *image.ownLuts[0];
        // The step is 65536 / 256 = 256 for the long map and 1 for the short one. Index 128 of the
        // 16-bit case thus reads map entry 32768: red 32768, green 32767.
        const std::uint32_t step = c.mapEntries / 256;
        for (std::uint32_t i : {0u, 1u, 128u, 255u}) {
            ColorLut::Entry e = lut.rgbU16(int(i));
            EXPECT_EQ(e.x, i * step);
            EXPECT_EQ(e.y, 65535 - i * step);
            EXPECT_EQ(e.z, (i * step) ^ 0x5555);
        }
    }
}

TEST(BioImageTiff, EveryChannelStartsAtTheNominalRangeOfItsPixels)
{
    // An RGB picture is not fitted: its three channels show 0-255 of 8-bit
    // samples (a red channel left at the 16-bit range drew the picture cyan);
    // a float picture starts at its nominal -10..10; rereading a page of the
    // same type keeps a range the user set.
    struct Case {
        const char* name;
        std::uint32_t samples, bits, format;
        double lo, hi;
    };
    for (const Case c : {Case{"rgb 8-bit", 3, 8, 1, 0, 255}, Case{"rgb 16-bit", 3, 16, 1, 0, 65535},
                         Case{"float", 1, 32, 3, -10, 10}}) {
        SCOPED_TRACE(c.name);
        TB f;
        // Bytes for four pixels: 12 for 8-bit RGB, 24 for 16-bit RGB and 16 for float.
        const std::uint32_t bytes = 4 * c.samples * c.bits / 8;
        const std::uint32_t at = f.addData(std::vector<unsigned char>(bytes, 0));
        std::vector<unsigned char> bits;
        for (std::uint32_t k = 0; k < c.samples; ++k)
            kv::appendLE16(bits, std::uint16_t(c.bits));
        // Tag 262 is 2 for RGB and 1 for grey with black at zero; tag 339 is 1 for unsigned
        // integers and 3 for floating point.
        std::vector<TB::Tag> tags = {TB::shortTag(256, 2), TB::shortTag(257, 2), TB::shortTag(262, c.samples == 3 ? 2 : 1),
                                     TB::longTag(273, at), TB::shortTag(277, c.samples), TB::longTag(279, bytes),
                                     TB::shortTag(339, c.format)};
        // Tag 258 holds one bit depth per sample: a single value for the float picture, a list of
        // three for RGB.
        tags.push_back(c.samples == 1 ? TB::shortTag(258, c.bits) : TB::Tag{258, 3, c.samples, bits});
        // The inner call runs first: it links page 0 from the header and returns the position of
        // that directory's own link, where the outer call attaches page 1. Both pages share one
        // strip, so they have the same pixel type.
        f.addDirectory(tags, f.addDirectory(tags, 4));
        const std::string path = kdtest::testPath("nominal.tif");
        kdtest::writeFileBytes(path, f.bytes);
        BioImageTiff image;
        ASSERT_EQ(image.readFile(path), 0) << lastErrorMessage();
        for (std::uint32_t ch = 0; ch < c.samples; ++ch) {
            EXPECT_EQ(image.displayRanges[ch].dispMin, c.lo) << "channel " << ch;
            EXPECT_EQ(image.displayRanges[ch].dispMax, c.hi) << "channel " << ch;
        }
        if (c.samples == 3) {
            // A range unlike the nominal one is set, then the second page is read: 20 must stay
            // instead of going back to 255 or 65535.
            image.displayRanges[0].setDisplayRange(10, 20);
            ASSERT_EQ(image.readOneFrame(1, false, true, false), 0);
            EXPECT_EQ(image.displayRanges[0].dispMax, 20);
        }
    }
}

TEST(BioImageTiff, MakeTextThatIsNotUtf8CountsAsEmpty)
{
    TB f;
    const std::uint32_t at = f.addData(std::vector<unsigned char>(4, 9));
    // The bytes FF and FE cannot occur in UTF-8. The whole make is dropped, its valid M included,
    // and no separator is left in front of the software name.
    f.addDirectory({TB::shortTag(256, 2), TB::shortTag(257, 2), TB::longTag(273, at), TB::longTag(279, 4),
                    TB::asciiTag(271, "M\xff\xfe"), TB::asciiTag(305, "Soft")},
                   4);
    const std::string path = kdtest::testPath("latin.tif");
    kdtest::writeFileBytes(path, f.bytes);
    BioImageTiff image;
    ASSERT_EQ(image.readFile(path), 0) << lastErrorMessage();
    EXPECT_EQ(image.formatName(), "TIFF format (Soft)");
}

// A page whose pixels lie beyond the end of the file (a file cut short in its
// last page) says that the file is cut, naming the page; the pages before it read.
TEST(BioImageTiff, APageCutShortIsNamedAsCut)
{
    TB f;
    // The position where the next directory's offset goes: first the header's field, then the link
    // at the end of the directory just written.
    std::uint32_t next = 4;
    for (int page = 0; page < 3; ++page) {
        // The third page's strip is placed 4000 bytes past the present end. The four-entry
        // directory added afterwards is far shorter than that, so the offset stays outside the
        // finished file.
        const std::uint32_t at = page < 2 ? f.addData({1, 2, 3, 4}) : std::uint32_t(f.bytes.size() + 4000);
        next = f.addDirectory({TB::shortTag(256, 2), TB::shortTag(257, 2), TB::longTag(273, at), TB::longTag(279, 4)},
                              next);
    }
    const std::string path = kdtest::testPath("cut-page.tif");
    kdtest::writeFileBytes(path, f.bytes);
    BioImageTiff image;
    // Opening succeeds because page 0 is whole; the damage shows when its own page is asked for.
    ASSERT_EQ(image.readFile(path), 0) << lastErrorMessage();
    ASSERT_EQ(image.elementCount(), 3);
    EXPECT_EQ(image.gotoElement(1), 0) << lastErrorMessage();
    // Element 2 counts from zero, while the message counts pages from one and calls it page 3.
    EXPECT_EQ(image.gotoElement(2), 266);
    EXPECT_EQ(lastErrorMessage(), "\"cut-page.tif\" is cut short: the pixels of its page 3 lie beyond the end of the "
                                  "file.");
}

// A file of one page cut short says so as a later page does, whether its
// strip lies wholly beyond the end, the file ends inside it, or the file ends
// before the page's directory (written after the pixels, as libtiff does), on
// File > Open too (naming the file once).
TEST(BioImageTiff, AnOnlyPageCutShortIsNamedAsCut)
{
    const struct {
        const char* what;
        int side;           // of the 8-bit page
        std::uint32_t at;   // its strip's offset: 0 for its bytes in the file
        int before, kept;   // bytes before its strip, and of its pixels in the file
        bool noDirectory;   // the file ends before the directory
    } cases[] = {{"a strip beyond the end", 2, 100000, 0, 0, false},
                 {"the file ends in the strip", 100, 0, 12000, 5000, false},
                 {"the file ends before the directory", 100, 0, 0, 10000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TB f;
        const std::uint32_t pageBytes = std::uint32_t(c.side * c.side);
        f.addData(std::vector<unsigned char>(std::size_t(c.before), 0));
        // A fixed offset is used as given; otherwise the strip goes behind the filler. In the
        // second case it claims 10000 bytes but 5000 are written, and the short directory behind
        // them cannot make up the rest.
        const std::uint32_t at = c.at != 0 ? c.at : f.addData(std::vector<unsigned char>(std::size_t(c.kept), 7));
        f.addDirectory({TB::shortTag(256, std::uint16_t(c.side)), TB::shortTag(257, std::uint16_t(c.side)),
                        TB::longTag(273, at), TB::longTag(279, pageBytes)},
                       4);
        // Cutting right after the pixels removes the directory, which was added behind them. The
        // header still points to where it was, now the end of the file.
        if (c.noDirectory)
            f.bytes.resize(std::size_t(at + pageBytes));
        const std::string path = kdtest::testPath("cut-one.tif");
        kdtest::writeFileBytes(path, f.bytes);
        const std::string said = "\"cut-one.tif\" is cut short: the pixels of its page 1 lie beyond the end of the "
                                 "file.";
        BioImageTiff image;
        EXPECT_EQ(image.readFile(path), 266);
        EXPECT_EQ(lastErrorMessage(), said);
        // The same file through the dispatcher must give the same status and the identical text,
        // without a second mention of the file name.
        PacketLocation l(path);
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), 266);
        EXPECT_EQ(lastErrorMessage(), said);
    }
}

TEST(BioImageTiff, AStackCutShortOpensItsPagesAndLogsWhatIsMissing)
{
    // Collects all log text in one string, so that comparing it whole also catches extra or
    // repeated lines.
    struct Collect : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    // Announces 30 images, while the files built below hold two pages.
    const std::string ij = "ImageJ=1.53t\nimages=30\nslices=30\n";
    struct Case {
        const char* what;
        std::string description;  // of page 0
        bool cut;                 // the third directory lies past the end
        const char* logged;       // the line's end after the path; null: no line
        bool atOpen;              // logged when the file opens, not first when its pages are counted
    };
    // With an announced count the shortfall is known on opening, even where the page chain ends
    // properly. Without one, a broken chain is noticed when the pages are counted, so the line
    // comes later and names no expected number.
    const Case cases[] = {
        {"announced stack cut", ij, true, " ends early: 2 pages read, 30 expected.\n", true},
        {"announced stack, chain ends", ij, false, " ends early: 2 pages read, 30 expected.\n", true},
        {"plain file cut", "", true, " ends early: 2 pages read.\n", false},
        {"whole stack", "ImageJ=1.53t\nimages=2\n", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TB f;
        std::uint32_t next = 4;
        for (int page = 0; page < 2; ++page) {
            const std::uint32_t at = f.addData({1, 2, 3, 4});
            std::vector<TB::Tag> tags = {TB::shortTag(256, 2), TB::shortTag(257, 2), TB::longTag(273, at),
                                         TB::longTag(279, 4)};
            if (page == 0 && !c.description.empty())
                tags.push_back(TB::asciiTag(270, c.description));
            next = f.addDirectory(tags, next);
        }
        // After the loop, next is the link of the second directory. Pointing it 4096 bytes past
        // the end makes the chain lead to a directory that is not there.
        if (c.cut)
            f.put(next, std::uint32_t(f.bytes.size() + 4096));
        const std::string path = kdtest::testPath("cut-stack.tif");
        kdtest::writeFileBytes(path, f.bytes);
        sink.text.clear();
        // The sink is a local object, so the old one must be put back before the test returns. No
        // ASSERT stands between here and that call, since it could leave early with the log still
        // pointing at the local.
        kv::log::Sink* old = kv::log::setSink(&sink);
        BioImageTiff image;
        const int status = image.readFile(path);
        // Copied before the pages are counted, to separate what opening logged from what counting
        // added.
        const std::string atOpen = sink.text;
        const std::int64_t pages = image.elementCount();
        image.elementCount();  // told once
        kv::log::setSink(old);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pages, 2);
        // Counting the pages must not move the image away from page 0.
        EXPECT_EQ(image.currentPage(), 0);
        // A null ending means that no line is expected at all, so the text collected must be
        // empty.
        const std::string line = c.logged ? "The file " + path + c.logged : std::string();
        EXPECT_EQ(sink.text, line);
        EXPECT_EQ(atOpen, c.atOpen ? line : std::string());
    }
}
