// PCX, IPLab and Laser Science images: outside PCX files against their
// references, and hand-made files for the header rules and the sizes a header
// may not lie about.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/vendor/BioImageIplab.h"
#include "formats/vendor/BioImageLaserScience.h"
#include "formats/vendor/BioImagePCX.h"
#include "image/lut/ColorLut.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands back the path it wrote, so a test can nest the call inside readFile. The name matters as
// well as the bytes: the PCX reader also goes by the extension.
std::string write(const std::string& name, const Bytes& bytes)
{
    const std::string p = kdtest::testPath(name);
    kdtest::writeFileBytes(p, bytes);
    return p;
}

// Builds a PCX file as a 128-byte little-endian header followed by the coded pixels. The corner
// coordinates are inclusive, so xmin 0 and xmax 2 make a picture 3 pixels wide. Nothing is checked
// here, so a test can pass a header that contradicts its data.
Bytes pcxFile(int bits, int xmin, int ymin, int xmax, int ymax, int bytesPerLine, const Bytes& coded)
{
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = std::uint8_t(bits);
    kv::storeLE16(b.data() + 4, std::uint16_t(xmin));
    kv::storeLE16(b.data() + 6, std::uint16_t(ymin));
    kv::storeLE16(b.data() + 8, std::uint16_t(xmax));
    kv::storeLE16(b.data() + 10, std::uint16_t(ymax));
    // One colour plane: at 8 bits a line then takes as many bytes as it has pixels, and the tests
    // pass another bytesPerLine only to have it refused.
    b[65] = 1;
    kv::storeLE16(b.data() + 66, std::uint16_t(bytesPerLine));
    b.insert(b.end(), coded.begin(), coded.end());
    return b;
}

// Copies one frame out as raw bytes, whatever the pixel type. If the image gives no frame data the
// result is empty, so a comparison with expected pixels fails instead of reading through a null
// pointer.
Bytes framePixels(BioImage& image, std::int64_t frame, int channel = 0)
{
    const auto* p = static_cast<const std::uint8_t*>(image.frameData(frame, channel, 0, 0));
    return p ? Bytes(p, p + image.pixelsPerFrame() * image.bytesPerPixel()) : Bytes();
}

} // namespace

TEST(BioImagePCX, OutsideFilesMatchTheirReferences)
{
    KD_REQUIRE_TESTDATA(root);
    BioImagePCX horse;
    ASSERT_EQ(horse.readFile(root + "/pcx/horse.pcx"), 0) << lastErrorMessage();
    EXPECT_EQ(horse.sensorRect.s.x, 200);
    EXPECT_EQ(horse.sensorRect.s.y, 200);
    EXPECT_EQ(horse.pixelType_(), 1);
    EXPECT_EQ(horse.sourceFormat, 8);
    EXPECT_EQ(horse.formatName(), "PCX format");
    // The hash covers all decoded bytes of the 200 x 200 frame, so a single wrong pixel fails the
    // test.
    EXPECT_EQ(kdtest::sha256Hex(framePixels(horse, 0)),
              "bd57e580634fc24c7d907a77d77741b676c05da94207782e27ae49529eb20d97");

    // 1-bit pictures are refused with the message; a line layout that is not
    // the frame's (88 pixels in 12-byte lines) and a damaged header too.
    for (auto [name, status] : {std::pair{"pil184.pcx", 266}, std::pair{"ossfuzz-4836216264589312.pcx", 266},
                                std::pair{"01r_00.pcx", 256}}) {
        SCOPED_TRACE(name);
        BioImagePCX image;
        // The loop variables are copies of the pair's members; status is both the expected result
        // and the switch for the message check below, which applies to the bit depth refusal
        // alone.
        EXPECT_EQ(image.readFile(root + "/pcx/" + name), status);
        if (status == 266)
            EXPECT_EQ(lastErrorMessage(), "PCX format file does not contain 8 bit image!");
    }
}

TEST(BioImagePCX, ThePaletteAtTheEndColoursTheIndices)
{
    // 3 x 1 pixels 0, 1, 2 and a palette of red, green and a dark blue: the
    // indices show through it over 0-255, not as grey levels fitted to 0-2.
    Bytes coded{0, 1, 2, 12};
    // 256 entries of red, green and blue. Byte 3 * i + c holds colour c of entry i, so bytes 0, 4
    // and 8 are the red of entry 0, the green of entry 1 and the blue of entry 2.
    Bytes palette(768, 0);
    palette[0] = 255;
    palette[4] = 255;
    palette[8] = 64;
    // The palette must follow directly on the marker 12 that ends the coded bytes, which makes
    // marker and palette the last 769 bytes of the file.
    coded.insert(coded.end(), palette.begin(), palette.end());
    BioImagePCX image;
    ASSERT_EQ(image.readFile(write("palette.pcx", pcxFile(8, 0, 0, 2, 0, 3, coded))), 0) << lastErrorMessage();
    EXPECT_EQ(framePixels(image, 0), (Bytes{0, 1, 2}));
    ASSERT_EQ(image.ownLuts.size(), 1u);
    EXPECT_EQ(image.activeLutIndex, image.ownLuts[0]->idx());
    EXPECT_EQ(image.ownLuts[0]->rgbU16(0).x, 65535);
    EXPECT_EQ(image.ownLuts[0]->rgbU16(1).y, 65535);
    // An 8-bit colour is widened to 16 bits by the factor 257, which takes 255 to exactly 65535
    // and 64 to 16448.
    EXPECT_EQ(image.ownLuts[0]->rgbU16(2).z, 64 * 257);
    EXPECT_EQ(image.displayRanges[0].dispMin, 0);
    EXPECT_EQ(image.displayRanges[0].dispMax, 255);

    // Without the palette's marker the pixels are grey levels fitted to their range.
    BioImagePCX grey;
    // This file is only 131 bytes long, header and three pixels, so it has no room for a palette
    // either.
    ASSERT_EQ(grey.readFile(write("grey.pcx", pcxFile(8, 0, 0, 2, 0, 3, {0, 1, 2}))), 0);
    EXPECT_TRUE(grey.ownLuts.empty());
    EXPECT_EQ(grey.displayRanges[0].dispMax, 2);
}

TEST(BioImagePCX, RunsFillPixelsAndNeverPassTheFrame)
{
    // 3 x 2: a run of three 127s, a run of none (192: no copy of its byte),
    // two single pixels, a run of 2 cut to the last pixel.
    BioImagePCX image;
    ASSERT_EQ(image.readFile(
                  write("runs.pcx", pcxFile(8, 0, 0, 2, 1, 3, {0xC3, 0x7F, 0xC0, 0x33, 5, 6, 0xC2, 9, 0xC5, 1}))),
              0);
    // 0xC3 carries the count 3 in its low six bits and gives 127 three times, 0xC0 gives nothing,
    // then 5 and 6 make five pixels. 0xC2 asks for two 9s but only one fits, and the pair 0xC5, 1
    // after it is left unused.
    EXPECT_EQ(framePixels(image, 0), (Bytes{127, 127, 127, 5, 6, 9}));
    EXPECT_EQ(image.dataId(), "runs");

    struct Case {
        const char* name;
        Bytes file;
        int status;
    };
    // Each file breaks one rule. "ends" fills 4 of the 6 pixels and "runend" 5; "padded" holds
    // both of its 4-byte lines in full, so only the line length can refuse it; "short" is smaller
    // than the 128-byte header and gets its own status.
    const Case refused[] = {
        {"ends.pcx", pcxFile(8, 0, 0, 2, 1, 3, {0xC3, 0x7F, 5}), 256},       // data end before the frame is full
        {"runend.pcx", pcxFile(8, 0, 0, 2, 1, 3, {0xC3, 0x7F, 5, 6, 0xC2}), 256},  // a run byte without its value
        {"padded.pcx", pcxFile(8, 0, 0, 2, 1, 4, Bytes(8, 1)), 256},          // lines longer than the frame
        {"four.pcx", pcxFile(4, 0, 0, 2, 1, 3, Bytes(6, 1)), 266},
        {"short.pcx", Bytes(100, 0), 260},
        {"runs.bmp", pcxFile(8, 0, 0, 2, 1, 3, Bytes(6, 1)), 256},            // not named .pcx
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        BioImagePCX bad;
        EXPECT_EQ(bad.readFile(write(c.name, c.file)), c.status);
    }
    BioImagePCX missing;
    EXPECT_EQ(missing.readFile(kdtest::testPath("none.pcx")), 256);
}

namespace {

// Builds an IPLab file: a header with the data type in byte 5, the sizes and the frame count, a
// colour table, then the raw pixels. The pixel count is not compared with the sizes, which lets a
// test write a header that promises more than the file holds.
Bytes iplabFile(int dataType, std::int32_t width, std::int32_t height, std::int16_t frames, const Bytes& pixels)
{
    Bytes b(BioImageIplab::headerBytes, 0);
    b[5] = std::uint8_t(dataType);
    kv::storeLE32(b.data() + 6, std::uint32_t(width));
    kv::storeLE32(b.data() + 10, std::uint32_t(height));
    kv::storeLE16(b.data() + 20, std::uint16_t(frames));
    // Entries are 8 bytes each from byte 72, so the table ends at byte 2120 and headerBytes may
    // not be less. The red and blue ramps stay within 16 bits: entry 255 has red 65280 and blue
    // 255.
    for (int i = 0; i < 256; ++i) {  // index, red, green, blue
        kv::storeLE16(b.data() + 72 + 8 * i, std::uint16_t(i));
        kv::storeLE16(b.data() + 74 + 8 * i, std::uint16_t(i * 256));
        kv::storeLE16(b.data() + 76 + 8 * i, 0);
        kv::storeLE16(b.data() + 78 + 8 * i, std::uint16_t(65535 - i * 256));
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

} // namespace

// The frame-interval dialog answers as a user typing 250 would.
class IplabDialog : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The hook is a static member, so this one assignment serves all IPLab images read in the
        // program, and no test waits for a user.
        BioImageIplab::askFrameInterval = []() -> std::optional<int> { return 250; };
    }
};
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; it must not be deleted here.
const auto* const iplabDialog = ::testing::AddGlobalTestEnvironment(new IplabDialog);

TEST(BioImageIplab, DataTypesGiveTheirPixelTypesAndFramesAreRead)
{
    // Pairs of the data type in the file and the pixel type expected from it; a pixel type of 0
    // marks a data type that must be refused.
    const std::pair<int, int> types[] = {{0, 1}, {1, 3}, {3, 6}, {6, 2}, {2, 0}, {4, 0}, {5, 0}};
    for (auto [dataType, pixelType] : types) {
        SCOPED_TRACE(dataType);
        // A refused type has no pixel size to ask for, so its file simply gets one byte per pixel.
        const int bpp = pixelType ? bytesPerPixelOfType(pixelType) : 1;
        Bytes pixels(std::size_t(3 * 2 * 2 * bpp));
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(i + 1);
        BioImageIplab image;
        const int status = image.readFile(write("t.ipl", iplabFile(dataType, 3, 2, 2, pixels)));
        if (pixelType == 0) {
            EXPECT_EQ(status, 256);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(image.pixelType_(), pixelType);
        EXPECT_EQ(image.frameCount(), 2);
        EXPECT_EQ(image.sourceFormat, 3);
        EXPECT_EQ(image.formatName(), "IPLab format");
        const std::size_t frameBytes = std::size_t(6 * bpp);
        // Frame 1 is the second half of the pixel bytes. The bytes count upwards, so a frame read
        // from a wrong offset would not match.
        EXPECT_EQ(framePixels(image, 1), Bytes(pixels.begin() + frameBytes, pixels.end()));
        EXPECT_EQ(*image.frameTimeEntry(1), 250);  // the interval the dialog gave
    }
}

TEST(BioImageIplab, ColourTableComesFromTheHeader)
{
    BioImageIplab image;
    ASSERT_EQ(image.readFile(write("lut.ipl", iplabFile(0, 4, 2, 1, Bytes(8, 7)))), 0);
    ASSERT_EQ(image.ownLuts.size(), 1u);
    EXPECT_EQ(image.ownLuts[0]->name, "iplab");
    EXPECT_EQ(image.ownLuts[0]->index, -1);
    // Entry 10 was written with red 10 * 256 = 2560 and blue 65535 - 2560 = 62975. Unlike the
    // 8-bit PCX palette, these values are taken over unscaled.
    const ColorLut::Entry e = image.ownLuts[0]->rgbU16(10);
    EXPECT_EQ(e.x, 2560);
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.z, 65535 - 2560);
}

TEST(BioImageIplab, HeadersThatLieAreRefusedBeforeAnyAllocation)
{
    Bytes byte4 = iplabFile(0, 2, 2, 1, Bytes(4));
    // The 2 x 2 file is otherwise well formed, so byte 4 alone must cause the refusal.
    byte4[4] = 1;
    struct Case {
        const char* name;
        Bytes file;
        int status;
    };
    // "overflow" asks for nearly 2^78 bytes, so a size computed in 64 bits would wrap round and
    // could look small. "cut" needs 100 * 100 * 10 * 2 = 200000 bytes and has 100. "short" ends
    // inside the header, which has a status of its own.
    const Case cases[] = {
        {"byte4", byte4, 256},
        {"height1", iplabFile(0, 4, 1, 1, Bytes(4)), 256},
        {"noframes", iplabFile(0, 2, 2, 0, Bytes(4)), 256},
        {"overflow", iplabFile(6, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFF, Bytes(16)), 256},
        {"cut", iplabFile(6, 100, 100, 10, Bytes(100)), 256},  // pixels the file does not hold
        {"short", Bytes(2000, 0), 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BioImageIplab image;
        EXPECT_EQ(image.readFile(write(c.name, c.file)), c.status);
        EXPECT_FALSE(image.isLoaded());
    }
}

TEST(BioImageIplab, FilesAreRecognisedByTypeCodeOrHeader)
{
    // The extension says nothing about the format here, so the header alone must identify the
    // file.
    const std::string byHeader = write("plain.dat", iplabFile(0, 2, 2, 1, Bytes(4)));
    EXPECT_TRUE(BioImageIplab::isIplabFile(byHeader));
    EXPECT_FALSE(BioImageIplab::isIplabFile(write("other.dat", Bytes(3000, 0xFF))));
    // Ten bytes of 0xFF cannot pass as a header, so only the Finder type code written below can
    // make this file count as IPLab.
    const std::string coded = write("coded.dat", Bytes(10, 0xFF));
    kv::forks::FinderInfo info;
    info.setType(kv::fourCharCode("IPLI"));
    ASSERT_EQ(kv::forks::writeFinderInfo(coded, info), 0);
    EXPECT_TRUE(BioImageIplab::isIplabFile(coded));
}

namespace {

// A recording B.tim, B.log and frame files B.2, B.3 ... of w x h pixels with value k + 1.
std::string laserScienceSet(const std::string& timText, const char* logText, int frameFiles, int w, int h)
{
    // Each set uses the same base name, so a later set overwrites the files it writes, while extra
    // frame files of a larger earlier set can stay behind.
    const std::string base = kdtest::testPath("rec");
    std::ofstream(base + ".tim") << timText;
    // A null logText writes no log at all. Otherwise the text starts at byte 100, behind filler.
    if (logText)
        std::ofstream(base + ".log") << std::string(100, '#') << logText;
    for (int k = 0; k < frameFiles; ++k) {
        // Six filler bytes stand before the pixels. A reader that failed to skip them would return
        // 0xEEEE as the first pixel instead of k + 1.
        Bytes b(6, 0xEE);
        for (int i = 0; i < w * h; ++i)
            kv::appendLE16(b, std::uint16_t(k + 1));
        kdtest::writeFileBytes(BioImageLaserScience::frameFileName(base, k), b);
    }
    return base + ".tim";
}

} // namespace

TEST(BioImageLaserScience, BinnedSetOpensWithItsFramesAndTimes)
{
    // The head gives a count, the width and the height, and the count is one more than the frames:
    // 3 means two frames. The 0.7 line repeats number 1 with the letter B and must not replace the
    // time 0.5 of frame 0.
    const std::string tim = laserScienceSet("3 4 2\n0.5 1 A\n0.7 1 B\n1.2509 2 A\n", " text Binned 2x2 more", 2, 4, 2);
    BioImageLaserScience image;
    ASSERT_EQ(image.readFile(tim), 0);
    EXPECT_EQ(image.frameCount(), 2);
    EXPECT_EQ(image.pixelType_(), 4);
    EXPECT_EQ(image.binning.x, 2);
    EXPECT_EQ(image.sensorRect.s.x, 8);  // twice the width in the .tim file
    EXPECT_EQ(image.sensorRect.s.y, 4);
    // The sub-rectangle is in binned pixels and keeps the width 4 of the .tim file, while the
    // sensor rectangle is in unbinned ones.
    EXPECT_EQ(image.subRect(0).s.x, 4);
    EXPECT_EQ(*image.frameTimeEntry(0), 500);
    // 1.2509 seconds become 1250 milliseconds: the fraction is cut off, not rounded up to 1251.
    EXPECT_EQ(*image.frameTimeEntry(1), 1250);
    EXPECT_EQ(kv::loadLE16(image.frameData(1, 0, 0, 0)), 2);  // frame 1 from rec.3
    EXPECT_EQ(image.title, "rec");
    EXPECT_EQ(image.formatName(), "LSR format");
    // The extension is the frame index plus 2 in lower-case hexadecimal: 15 + 2 = 17 is 11, and 8
    // + 2 = 10 is a.
    EXPECT_EQ(BioImageLaserScience::frameFileName("B", 15), "B.11");
    EXPECT_EQ(BioImageLaserScience::frameFileName("B", 8), "B.a");
}

TEST(BioImageLaserScience, MissingPiecesAndEmptyCounts)
{
    {  // no log: unbinned; times missing become 0
        BioImageLaserScience image;
        // A count of 4 means three frames, but only one time line follows, so frames 1 and 2 have
        // no time of their own.
        ASSERT_EQ(image.readFile(laserScienceSet("4 3 3\n0.25 1 A\n", nullptr, 3, 3, 3)), 0);
        EXPECT_EQ(image.binning.x, 1);
        EXPECT_EQ(image.frameCount(), 3);
        EXPECT_EQ(*image.frameTimeEntry(1), 0);
        EXPECT_EQ(kv::loadLE16(image.frameData(2, 0, 0, 0)), 3);
    }
    // In turn: a count of zero, a count of 1 that leaves no frames, a width of zero, a head that
    // is no number, and sizes that come to about 600 TB.
    for (const char* head : {"0 4 2\n", "1 4 2\n", "3 0 2\n", "x\n", "30000 100000 100000\n"}) {
        SCOPED_TRACE(head);
        BioImageLaserScience image;
        const int status = image.readFile(laserScienceSet(head, "Binned 1x1", 0, 1, 1));
        if (std::string(head) == "30000 100000 100000\n")
            EXPECT_NE(status, 0);  // too large for the memory
        else
            EXPECT_EQ(status, 256);
        EXPECT_FALSE(image.isLoaded());
    }
    BioImageLaserScience wrongName;
    EXPECT_EQ(wrongName.readFile(kdtest::testPath("rec.txt")), 256);
}

TEST(BioImageLaserScience, HeadsNamingFramesWithoutTheirFilesAreRefusedBeforeAllocating)
{
    struct Case {
        const char* head;
        int frameFiles, w, h;  // the frame files there are, and their size
        const char* missing;   // the frame file named in the message
    };
    // A cut head naming 60 GB; a smaller lying one with 24 bytes of frame
    // files; a frame file in the middle gone; frame files shorter than a frame.
    for (const Case c : {Case{"30000 100000 10", 0, 1, 1, "rec.2"}, Case{"3000 10000 10", 3, 1, 1, "rec.2"},
                         Case{"4 3 3\n", 1, 3, 3, "rec.3"}, Case{"3 4 2\n", 2, 4, 1, "rec.2"}}) {
        SCOPED_TRACE(c.head);
        // Removes rec.2 to rec.5 left by the case before; a file that is not there is no error.
        // Without this the third case would find an old, short rec.3 instead of none.
        for (int k = 0; k < 4; ++k)
            std::filesystem::remove(BioImageLaserScience::frameFileName(kdtest::testPath("rec"), k));
        BioImageLaserScience image;
        // The last case has both files, but each holds 6 + 4 * 2 = 14 bytes where a 4 x 2 frame
        // needs 6 + 16 = 22, so the first one is named.
        EXPECT_EQ(image.readFile(laserScienceSet(c.head, "Binned 1x1", c.frameFiles, c.w, c.h)), 266);
        EXPECT_EQ(lastErrorMessage(), std::string("The frame file ") + c.missing + " is missing or shorter than a frame.");
        EXPECT_FALSE(image.isLoaded());
        EXPECT_EQ(image.pixelBase(), nullptr);  // refused before anything was allocated
    }
}


TEST(SmallVendorFormats, EveryCutCopyIsRefused)
{
    Bytes pixels(4 * 3 * 3 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i);
    const Bytes iplab = iplabFile(6, 4, 3, 3, pixels);
    // The codes fill the 4 x 3 frame exactly: four 1s, then 2, 3, 4, 5, three 6s and a 7 make 12
    // pixels. The last byte is needed, so even a copy one byte short must fail.
    const Bytes pcx = pcxFile(8, 0, 0, 3, 2, 4, {0xC4, 1, 2, 3, 4, 5, 0xC3, 6, 7});
    // Samples the lengths in steps of 97, from the empty file on; the PCX loop below tries each
    // length.
    for (std::size_t n = 0; n < iplab.size(); n += 97) {
        BioImageIplab image;
        EXPECT_NE(image.readFile(write("cut.ipl", Bytes(iplab.begin(), iplab.begin() + std::ptrdiff_t(n)))), 0) << n;
    }
    for (std::size_t n = 0; n < pcx.size(); ++n) {
        BioImagePCX image;
        EXPECT_NE(image.readFile(write("cut.pcx", Bytes(pcx.begin(), pcx.begin() + std::ptrdiff_t(n)))), 0) << n;
    }
    // The uncut file must open, which shows that the refusals above come from the cutting and not
    // from a fault in the file.
    BioImagePCX whole;
    EXPECT_EQ(whole.readFile(write("whole.pcx", pcx)), 0);
}
