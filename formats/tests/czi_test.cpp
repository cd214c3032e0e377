// The CZI container, the image, its kernels and plane cache, and compressed copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "formats/SeqImageBackground.h"
#include "formats/czi/BioImageZeissCZI.h"
#include "formats/czi/CZICompress.h"
#include "formats/czi/CziContainer.h"
#include "formats/czi/CziCopy.h"
#include "formats/czi/jpegxr/JpegXrCodec.h"
#include "formats/openFileDispatcher.h"
#include "formats/vendor/vendorReaders.h"
#include "element/ElOpFile.h"
#include "foundation/log.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/allocationBudget.h"
#include "platform/testing/kdtest.h"

namespace {

using czi::PixelType;

// Builds a directory entry whose stored size equals its logical size, so it describes a
// full-resolution block. Tests that need a pyramid tile, a compression or a lying entry change the
// returned copy. The coordinate is a std::map, so the dimensions are pushed in key order (C, T, Z)
// whatever order the caller writes them in.
czi::SubBlockInfo blockInfo(PixelType type, int w, int h, std::map<char, int> coordinate, int x = 0, int y = 0)
{
    czi::SubBlockInfo i;
    i.pixelType = type;
    i.logicalRect = {x, y, w, h};
    i.physicalWidth = w;
    i.physicalHeight = h;
    for (const auto& [d, v] : coordinate)
        i.dimensions.push_back({d, v, 1, 1, 0});
    return i;
}

// Samples count up from v in row order and are stored low byte first: gray16(2, 2, 1) gives the
// bytes 1 0 2 0 3 0 4 0. A sample out of place therefore shows in its value.
std::vector<std::uint8_t> gray16(int w, int h, std::uint16_t v)
{
    std::vector<std::uint8_t> d;
    for (int k = 0; k < w * h; ++k) {
        // The sum is made as an int and the cast keeps its low 16 bits, so a count past 65535
        // wraps to 0.
        const std::uint16_t s = std::uint16_t(v + k);
        d.push_back(std::uint8_t(s));
        d.push_back(std::uint8_t(s >> 8));
    }
    return d;
}

// The first sample of a plane tells which plane it is: t adds at most 12, less than one z step of
// 50, and z adds at most 450, less than one c step of 1000. C 2, Z 9, T 4 gives 2462.
std::uint16_t valueOf(int c, int z, int t) { return std::uint16_t(1000 * c + 50 * z + t * 3); }

// The distances are in metres: 2.5e-7 is read back as 0.25 micrometres and 1e-6 as 1. Colours are
// written alpha first, so #FFFF8000 is red 255, green 128, blue 0. The second channel is switched
// off and carries no black or white point, which lets the tests tell a channel's number from its
// place among the tints.
const char* const kMetadata =
    "<ImageDocument><Metadata><Scaling><Items><Distance Id=\"X\"><Value>2.5e-7</Value></Distance>"
    "<Distance Id=\"Z\"><Value>1e-6</Value></Distance></Items></Scaling>"
    "<DisplaySetting><Channels><Channel><BlackPoint>0.1</BlackPoint><WhitePoint>0.5</WhitePoint>"
    "<Color>#FFFF8000</Color></Channel><Channel><IsSelected>false</IsSelected><Color>#FF00FF00</Color></Channel>"
    "<Channel><BlackPoint>0</BlackPoint><WhitePoint>1</WhitePoint><Color>#FF0000FF</Color></Channel>"
    "</Channels></DisplaySetting></Metadata></ImageDocument>";

// C 0..2, Z 0..9, T 0..4 of 4 x 3 Gray16 planes, each in two tiles (x 0-1 and 2-3).
void writeStack(const std::string& path, bool withMetadata = true)
{
    // An ASSERT in a void helper returns from the helper alone: the failure is recorded, and the
    // calling test goes on with whatever file there is.
    czi::Writer w;
    ASSERT_EQ(w.create(path), 0);
    // The nesting fixes the file order: sub-block i is 60 * t + 6 * z + 2 * c + half, 300 in all.
    // The copy test relies on this when it takes i / 60 as T, so a change of the loops' order has
    // to be carried over there.
    for (int t = 0; t < 5; ++t)
        for (int z = 0; z < 10; ++z)
            for (int c = 0; c < 3; ++c)
                for (int half = 0; half < 2; ++half) {
                    std::vector<std::uint8_t> all = gray16(4, 3, valueOf(c, z, t)), part;
                    // Cuts this half's two columns out of the full plane row by row, in bytes. For
                    // the right half and y 2 that is bytes 20 to 23, the samples 10 and 11 of the
                    // plane.
                    for (int y = 0; y < 3; ++y)
                        part.insert(part.end(), all.begin() + (y * 4 + half * 2) * 2,
                                    all.begin() + (y * 4 + half * 2 + 2) * 2);
                    // The tiles lie at x 10 and x 12, y 20, not at the origin. Reading sample 0
                    // back as the plane's first value works if the image counts pixels from its
                    // own top-left corner instead of from the logical zero.
                    ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray16, 2, 3, {{'C', c}, {'Z', z}, {'T', t}},
                                                      10 + 2 * half, 20),
                                            part),
                              0);
                }
    if (withMetadata)
        ASSERT_EQ(w.writeMetadata(kMetadata), 0);
    ASSERT_EQ(w.close(), 0);
}

// Pseudo-random bytes, the same on every run.
std::vector<std::uint8_t> noise(std::size_t n)
{
    std::vector<std::uint8_t> d(n);
    // The seed is a constant and unsigned arithmetic wraps modulo 2^32, so the sequence does not
    // depend on the machine's random source.
    unsigned v = 12345;
    for (std::uint8_t& b : d) {
        v = v * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps. The first state is 3554416254; shifted it is 54236, whose low eight bits give the
        // byte 220.
        b = std::uint8_t(v >> 16);
    }
    return d;
}

// One sub-block (C 0) of the given compression in a file of its own.
std::string writeOneBlock(const std::string& name, const czi::SubBlockInfo& info, const std::vector<std::uint8_t>& data,
                          std::int32_t rawCompression)
{
    const std::string path = kdtest::testPath(name);
    czi::Writer w;
    // Works on a copy, so the caller's entry keeps its own compression value.
    czi::SubBlockInfo i = info;
    // The data goes in as it is given, with nothing compressed here. That lets tests store cut,
    // foreign or mislabelled bytes under a compression value they do not match.
    i.rawCompression = rawCompression;
    // EXPECT is used here since gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(w.create(path), 0);
    EXPECT_EQ(w.addSubBlock(i, data), 0);
    EXPECT_EQ(w.close(), 0);
    return path;
}

// The data must already be encoded; 4 is the raw value that marks it as JPEG XR in the directory
// entry.
std::string writeJpegXr(const std::string& name, const czi::SubBlockInfo& info, const std::vector<std::uint8_t>& data)
{
    return writeOneBlock(name, info, data, 4);
}

// The pixels of a file's first sub-block.
kvStatus decodeFirst(const std::string& path, czi::Bitmap& out)
{
    // The first step with a non-zero status ends the function and hands that status on. A file
    // that does not open and a sub-block that does not decode can thus look alike by status, which
    // is why the tests also check the stored message.
    czi::Reader r;
    czi::SubBlock block;
    if (kvStatus st = r.open(path))
        return st;
    if (kvStatus st = r.readSubBlock(0, block))
        return st;
    // Decoding takes what it needs from the block read before, so tests can also call it on a
    // block made in memory without a file.
    return czi::Reader::decode(block, out);
}

} // namespace

// Goes through the dispatcher as a user's open does, then checks the pixels, the scale and the
// display settings against writeStack and kMetadata. A second object that has read the structure
// alone shows the display ranges before the loaded frame replaces them.
TEST(CziImage, StackOpensWithItsCountsCalibrationRangesAndTints)
{
    // Registers the vendor readers, which must happen before the dispatcher is asked for a CZI
    // file.
    installVendorFormatReaders();
    // Puts the shared host back when the test ends, also when an ASSERT leaves it early, so the
    // changes below do not reach other tests.
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    // With no fallback, a file that the CZI reader turns down cannot be opened by another path and
    // hide the failure.
    dispatcherHost().fallbackOpen = nullptr;
    const std::string path = kdtest::testPath("stack.czi");
    writeStack(path);
    std::unique_ptr<BioImage> image;
    PacketLocation at(path);
    ASSERT_EQ(openFileDispatcher(at, &image, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->formatName(), "Zeiss CZI");
    EXPECT_EQ(image->wavelengthCount, 3);
    EXPECT_EQ(image->planeCount, 10);
    EXPECT_EQ(image->frameCount(), 5);
    EXPECT_EQ(image->pixelType_(), kPixelU16);
    for (int t = 0; t < 5; ++t)
        for (int z = 0; z < 10; ++z)
            for (int c = 0; c < 3; ++c) {
                // The frame comes first, then the channel, and the z plane last.
                const auto* p = static_cast<const std::uint16_t*>(image->frameData(t, c, 0, z));
                ASSERT_NE(p, nullptr);
                // Samples 0 to 3 are the top row and cross the seam between the two tiles at 1 and
                // 2; 11 is the last sample of the 4 x 3 plane.
                for (int k : {0, 1, 2, 3, 11})
                    ASSERT_EQ(p[k], valueOf(c, z, t) + k) << t << z << c;
            }
    EXPECT_FLOAT_EQ(image->scaleBar.pixelSizeUm, 0.25f);
    EXPECT_FLOAT_EQ(image->zStepUm, 1.0f);
    // black 0.1 and white 0.5 of 0..65535 as the file gives them (the low end
    // stays 0 for unsigned types); the loaded frame's range takes over after
    // the load when no parameter file is applied
    BioImageZeissCZI structure;
    // Reads the file's structure without the opening steps that follow it in open(), so the ranges
    // seen here are those from the metadata.
    ASSERT_EQ(structure.initWithURL(path), 0);
    EXPECT_DOUBLE_EQ(structure.displayRanges[0].dispMin, 0);
    // The white point is a fraction of the full 16-bit range: 0.5 * 65535 = 32767.5.
    EXPECT_DOUBLE_EQ(structure.displayRanges[0].dispMax, 32767.5);
    EXPECT_DOUBLE_EQ(image->displayRanges[0].dispMin, 0);
    // The plane C 0, Z 0, T 0 holds 0 to 11, so 11 is the largest sample of the loaded frame.
    EXPECT_DOUBLE_EQ(image->displayRanges[0].dispMax, 11);
    // the tints: the first channel's table carries 1 and index -10; a channel switched off gets none
    ASSERT_EQ(image->ownLuts.size(), 2u);
    // Table names count channels from 1. The switched-off second channel makes no table, so
    // ownLuts[1] belongs to the third channel and is named czi[3].
    EXPECT_EQ(image->ownLuts[0]->name, "czi[1]");
    EXPECT_EQ(image->ownLuts[0]->index, -10);
    // An entry is the tint times its position: position 1 gives 255, 128, 0 and position 255 gives
    // 255 * 255 = 65025 and 128 * 255 = 32640.
    EXPECT_EQ(image->ownLuts[0]->rgbU16(1), (ColorLut::Entry{255, 128, 0}));
    EXPECT_EQ(image->ownLuts[0]->rgbU16(255), (ColorLut::Entry{65025, 32640, 0}));
    EXPECT_EQ(image->ownLuts[1]->name, "czi[3]");
    EXPECT_EQ(image->displayRanges[0].lutIndex, -10);
    // The index follows the channel's number and not its place in ownLuts: the first channel has
    // -10 and the third -8, with the step for the second left out.
    EXPECT_EQ(image->displayRanges[2].lutIndex, -8);
}

// One Bgr24 sub-block has to appear as three 8-bit channels in the order red, green, blue,
// although the file stores blue first.
TEST(CziImage, ColourPlanesAndSingleBlocks)
{
    const std::string path = kdtest::testPath("rgb.czi");
    {
        czi::Writer w;
        ASSERT_EQ(w.create(path), 0);
        // blue 1, green 2, red 3 at the top-left
        std::vector<std::uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Bgr24, 2, 2, {{'C', 0}, {'Z', 0}, {'T', 0}}), bgr), 0);
        ASSERT_EQ(w.close(), 0);
    }
    BioImageZeissCZI image;
    // Set beyond the single plane on purpose: opening must bring the current plane back into the
    // file's range, which is 0 here.
    image.currentZ = 7;
    ASSERT_EQ(image.open(path, nullptr), 0) << lastErrorMessage();
    EXPECT_EQ(image.wavelengthCount, 3);
    EXPECT_EQ(image.frameCount(), 1);
    EXPECT_EQ(image.planeCount, 1);
    EXPECT_EQ(image.currentZ, 0);
    const auto* r = static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 0));
    const auto* g = static_cast<const std::uint8_t*>(image.frameData(0, 1, 0, 0));
    const auto* b = static_cast<const std::uint8_t*>(image.frameData(0, 2, 0, 0));
    ASSERT_TRUE(r && g && b);
    // The first pixel's bytes are 1, 2, 3 for blue, green, red, so the red channel starts with the
    // third byte.
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(g[0], 2);
    EXPECT_EQ(b[0], 1);
    // The red byte of pixel 3 is at 3 * 3 + 2 = 11, the last byte of the block, with the value 12.
    EXPECT_EQ(r[3], 12);

    // Bgra32 is refused before anything is set
    const std::string bgra = kdtest::testPath("bgra.czi");
    {
        czi::Writer w;
        ASSERT_EQ(w.create(bgra), 0);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Bgra32, 1, 1, {{'C', 0}}), {1, 2, 3, 4}), 0);
        ASSERT_EQ(w.close(), 0);
    }
    BioImageZeissCZI refused;
    EXPECT_EQ(refused.initWithURL(bgra), kStatusNotSupported);
}

// Builds files whose headers or directory claim something their bytes do not back up, then opens
// them one after another under a small memory budget. The message must give the reason, and the
// refusal must come before memory of the claimed size is asked for.
TEST(CziImage, CutOrLyingFilesGiveTheirMessage)
{
    const std::string good = kdtest::testPath("good.czi");
    // Leaves the metadata out, so what is cut off below belongs to the sub-blocks and the
    // directory.
    writeStack(good, false);
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(good);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"not a CZI file", std::vector<std::uint8_t>(600, 3), "is not a CZI file"});
    // Keeps the first 4000 bytes, enough to be recognised as a CZI file, while the directory lies
    // beyond the cut.
    cases.push_back({"cut before its directory", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4000),
                     "sub-block directory"});
    {
        // one sub-block at T 999999: a million frames from 300 sub-blocks
        const std::string p = kdtest::testPath("far.czi");
        czi::Writer w;
        ASSERT_EQ(w.create(p), 0);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray16, 2, 2, {{'C', 0}, {'T', 999999}}), gray16(2, 2, 1)), 0);
        ASSERT_EQ(w.close(), 0);
        cases.push_back({"absurd frame index", kdtest::readFileBytes(p), "describes more image than"});
    }
    {
        // a 2 x 2 sub-block claiming a 100000 x 100000 place
        const std::string p = kdtest::testPath("wide.czi");
        czi::Writer w;
        ASSERT_EQ(w.create(p), 0);
        czi::SubBlockInfo i = blockInfo(PixelType::Gray16, 2, 2, {{'C', 0}});
        ASSERT_EQ(w.addSubBlock(i, gray16(2, 2, 1)), 0);
        // The same block is added again far away. Together the two entries span 100002 x 100002
        // pixels, while the file holds 16 bytes of samples.
        i.logicalRect = {100000, 100000, 2, 2};
        ASSERT_EQ(w.addSubBlock(i, gray16(2, 2, 1)), 0);
        ASSERT_EQ(w.close(), 0);
        cases.push_back({"absurd extent", kdtest::readFileBytes(p), "describes more image than"});
    }
    {
        // a raw sub-block declaring 20000 x 20000 samples that stores 8 bytes
        const std::string p = kdtest::testPath("big.czi");
        czi::Writer w;
        ASSERT_EQ(w.create(p), 0);
        // The entry asks for 20000 * 20000 * 2 = 800 million bytes and the block stores 8.
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray16, 20000, 20000, {{'C', 0}}), gray16(2, 2, 1)), 0);
        ASSERT_EQ(w.close(), 0);
        cases.push_back({"a plane larger than its data", kdtest::readFileBytes(p), "describes more image than"});
    }
    {
        // a sub-block of an unknown pixel type that places the image's edge
        // far away, beside a small colour one: no plane of the image's type
        // can come from them
        const std::string p = kdtest::testPath("unknown.czi");
        czi::Writer w;
        ASSERT_EQ(w.create(p), 0);
        // The entry has no logical width but a stored one of 20, set on the next line. Its place
        // alone pushes the right edge to 335544320, while the colour block beside it is 20 x 12.
        czi::SubBlockInfo unknown = blockInfo(PixelType(512), 0, 12, {{'C', 0}}, 335544320, 0);
        unknown.physicalWidth = 20;
        // 240 bytes are 20 * 12 at one byte a pixel, and the colour block's 720 are 20 * 12 * 3,
        // so its data does match its own entry.
        ASSERT_EQ(w.addSubBlock(unknown, std::vector<std::uint8_t>(240, 1)), 0);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Bgr24, 20, 12, {{'C', 1}}), std::vector<std::uint8_t>(720, 1)), 0);
        ASSERT_EQ(w.close(), 0);
        cases.push_back({"a sub-block of an unknown pixel type far away", kdtest::readFileBytes(p),
                         "describes more image than"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = kdtest::testPath("bad.czi");
        ASSERT_TRUE(kdtest::writeFileBytes(p, c.bytes));
        BioImageZeissCZI image;
        // Refused from the sizes alone: nothing near what the file claims is asked for.
        kvtest::AllocationBudget budget(std::size_t(64) << 20);
        // This status says that the reason is in lastErrorMessage(), which the next checks read
        // before another call can replace it.
        EXPECT_EQ(image.open(p, nullptr), kStatusMessageStored);
        EXPECT_NE(lastErrorMessage().find(c.message), std::string::npos) << lastErrorMessage();
        // The opener puts the file's name before the reason: the reason names none.
        EXPECT_EQ(lastErrorMessage().find("bad.czi"), std::string::npos) << lastErrorMessage();
    }
}

TEST(CziJpegXr, LosslessSubBlocksReadPixelForPixel)
{
    // 37 x 19: neither side a whole number of the codec's 16-pixel blocks
    for (PixelType type : {PixelType::Gray8, PixelType::Gray16, PixelType::Bgr24, PixelType::Bgr48}) {
        SCOPED_TRACE(int(type));
        // The noise hardly compresses and has no smooth areas, so a lossy step or a swapped byte
        // would show in the comparison.
        const std::vector<std::uint8_t> pixels = noise(std::size_t(37 * 19 * czi::bytesPerPixel(type)));
        const std::vector<std::uint8_t> jxr = jpegxr::encode(pixels.data(), int(type), 37, 19);
        ASSERT_FALSE(jxr.empty());
        czi::Bitmap bitmap;
        ASSERT_EQ(decodeFirst(writeJpegXr("jxr.czi", blockInfo(type, 37, 19, {{'C', 0}}), jxr), bitmap), 0)
            << lastErrorMessage();
        EXPECT_EQ(bitmap.width, 37);
        // Rows are packed without padding, 37 samples each. The comparison of the whole buffer
        // with the source below depends on it.
        EXPECT_EQ(bitmap.stride, 37 * czi::bytesPerPixel(type));
        EXPECT_EQ(bitmap.data, pixels);
    }
    // Gray32Float: the encoder keeps floats to about 1/100 here, the decoder gives them as they are stored
    {
        // The 703 values run from -3 to about 256.74, so negative, fractional and larger values
        // are covered.
        std::vector<float> values(37 * 19);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = float(k) * 0.37f - 3;
        const std::string path = writeJpegXr(
            "jxrfloat.czi", blockInfo(PixelType::Gray32Float, 37, 19, {{'C', 0}}),
            jpegxr::encode(reinterpret_cast<const std::uint8_t*>(values.data()), int(PixelType::Gray32Float), 37, 19));
        czi::Bitmap bitmap;
        ASSERT_EQ(decodeFirst(path, bitmap), 0) << lastErrorMessage();
        // Checked before the bytes are read as floats, since the indexes below reach up to the
        // last value.
        ASSERT_EQ(bitmap.data.size(), values.size() * 4);
        const auto* got = reinterpret_cast<const float*>(bitmap.data.data());
        for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(500), values.size() - 1})
            EXPECT_NEAR(got[k], values[k], 0.02) << k;
    }
    // the image: a Gray16 plane, and the red, green and blue planes of a Bgr24 one
    for (PixelType type : {PixelType::Gray16, PixelType::Bgr24}) {
        SCOPED_TRACE(int(type));
        const std::vector<std::uint8_t> pixels = noise(std::size_t(37 * 19 * czi::bytesPerPixel(type)));
        const std::string path = writeJpegXr("jxrimage.czi", blockInfo(type, 37, 19, {{'C', 0}}),
                                             jpegxr::encode(pixels.data(), int(type), 37, 19));
        BioImageZeissCZI image;
        ASSERT_EQ(image.open(path, nullptr), 0) << lastErrorMessage();
        ASSERT_TRUE(image.loaderSemaphore);
        // Waiting returns once the background loader has given the semaphore up, and signalling at
        // once gives it back, so a later wait on the same image does not block. Without this pair
        // the frame could be compared while it is still being filled.
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
        // Runs what the loader posted to the main queue; no event loop does this in a test.
        kv::dispatch::drainMainQueue();
        if (type == PixelType::Gray16) {
            const auto* p = static_cast<const std::uint8_t*>(image.frameData(0, 0, 0, 0));
            ASSERT_TRUE(p);
            // Compares bytes, two to a sample, and so covers the whole plane.
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), p));
        } else {
            for (int c = 0; c < 3; ++c) {
                const auto* p = static_cast<const std::uint8_t*>(image.frameData(0, c, 0, 0));
                ASSERT_TRUE(p);
                // Picks the first two pixels, the end of the first row and the last pixel. The
                // index 3 * k + 2 - c turns the red, green, blue channel number into the stored
                // blue, green, red order: red of pixel 1 is byte 5.
                for (int k : {0, 1, 36, 37 * 19 - 1})
                    EXPECT_EQ(p[k], pixels[std::size_t(3 * k + 2 - c)]) << c << " " << k;
            }
        }
    }
}

// One decoder program serves the sub-blocks one after another: a decode that
// left its memory damaged (a coding context ended twice) would end it some
// decodes later, and a good sub-block would be reported damaged.
TEST(CziJpegXr, ManySubBlocksOfEveryTypeDecodeOneAfterAnother)
{
    for (int round = 0; round < 8; ++round)
        for (PixelType type : {PixelType::Gray8, PixelType::Gray16, PixelType::Bgr24, PixelType::Bgr48}) {
            SCOPED_TRACE(testing::Message() << round << " " << int(type));
            // The size grows from 37 x 19 to 149 x 75, and neither side becomes a multiple of 16
            // in any round: the width leaves 5 and the height 3 or 11. The decoder thus gets a new
            // buffer size and partial blocks in each of the 8 rounds.
            const int w = 37 + 16 * round, h = 19 + 8 * round;
            const std::vector<std::uint8_t> pixels = noise(std::size_t(w * h * czi::bytesPerPixel(type)));
            // The block is made in memory, with the entry and the data set by hand, so the 32
            // decodes do not depend on the container.
            czi::SubBlock block;
            block.info = blockInfo(type, w, h, {{'C', 0}});
            block.info.rawCompression = 4;
            block.data = jpegxr::encode(pixels.data(), int(type), w, h);
            czi::Bitmap bitmap;
            ASSERT_EQ(czi::Reader::decode(block, bitmap), 0) << lastErrorMessage();
            ASSERT_EQ(bitmap.data, pixels);
        }
}

// One good 37 x 19 Gray16 image is stored under entries that disagree with it, next to data that
// is cut, foreign, empty or makes the decoder fault. The message tells the kinds apart:
// undecodable data, another size, another pixel type, or a type that is not supported.
TEST(CziJpegXr, DamagedOrMismatchedSubBlocksGiveTheirMessage)
{
    const std::vector<std::uint8_t> gray = noise(37 * 19 * 2);
    const std::vector<std::uint8_t> good = jpegxr::encode(gray.data(), int(PixelType::Gray16), 37, 19);
    // two bytes changed in a Bgr24 image make libjxr read far outside its
    // tables: it faults, and only the decoder program ends
    std::vector<std::uint8_t> faulting = jpegxr::encode(noise(37 * 19 * 3).data(), int(PixelType::Bgr24), 37, 19);
    // The two changed bytes are at fixed places, so the encoded image must reach past index 4692
    // before they are written.
    ASSERT_GT(faulting.size(), 4692u);
    faulting[543] = 0x54;
    faulting[4692] = 0x27;
    struct Case {
        const char* what;
        czi::SubBlockInfo info;
        std::vector<std::uint8_t> data;
        const char* message;
    };
    // In the mismatch cases the data is sound and the entry lies: 36 instead of 37 pixels across
    // is enough for a size error. Gray64Float is turned down by its type, and 13 in the message is
    // that type's number.
    const Case cases[] = {
        {"cut", blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}}),
         std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), "cannot be decoded"},
        {"not JPEG XR", blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}}), std::vector<std::uint8_t>(300, 7),
         "cannot be decoded"},
        {"no data", blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}}), {}, "cannot be decoded"},
        {"a decoder fault", blockInfo(PixelType::Bgr24, 37, 19, {{'C', 0}}), faulting, "cannot be decoded"},
        {"narrower entry", blockInfo(PixelType::Gray16, 36, 19, {{'C', 0}}), good, "does not decode to its size"},
        // refused before any pixel memory of that size is taken
        {"huge entry", blockInfo(PixelType::Gray16, 20000, 20000, {{'C', 0}}), good, "does not decode to its size"},
        {"other pixel type", blockInfo(PixelType::Gray8, 37, 19, {{'C', 0}}), good, "does not hold its pixel type"},
        {"a type JPEG XR lacks", blockInfo(PixelType::Gray64Float, 37, 19, {{'C', 0}}), good,
         "of pixel type 13 cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        czi::Bitmap bitmap;
        EXPECT_EQ(decodeFirst(writeJpegXr("badjxr.czi", c.info, c.data), bitmap), kStatusMessageStored);
        EXPECT_NE(lastErrorMessage().find(c.message), std::string::npos) << lastErrorMessage();
        // A failed decode must leave no pixels behind, so a caller cannot take a partly filled
        // bitmap for a result.
        EXPECT_TRUE(bitmap.data.empty());
        // and the next good sub-block decodes, after a fault too
        czi::SubBlock block;
        block.info = blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}});
        block.info.rawCompression = 4;
        block.data = good;
        // Uses the same bitmap that the failed decode was given, which shows that it can be filled
        // afterwards.
        ASSERT_EQ(czi::Reader::decode(block, bitmap), 0) << lastErrorMessage();
        EXPECT_EQ(bitmap.data, gray);
    }
}

// The JPEG planes and Pillow's decode of the same bytes (tests/data/czi_jpeg_reference.py).
TEST(CziJpeg, SubBlocksDecodeAsPillowDecodesTheSameBytes)
{
    for (const char* name : {"gray", "bgr"}) {
        SCOPED_TRACE(name);
        // The file name decides the pixel type, and with it the three bytes a pixel that the size
        // check and the channel count below use.
        const PixelType type = std::string(name) == "gray" ? PixelType::Gray8 : PixelType::Bgr24;
        const std::string base = std::string(KD_TEST_DATA_DIR) + "/czi_jpeg_" + name;
        const std::vector<std::uint8_t> jpeg = kdtest::readFileBytes(base + ".jpg");
        const std::vector<std::uint8_t> pillow = kdtest::readFileBytes(base + ".raw");
        // The reference has to be packed rows of exactly this size, because it is compared with
        // the bitmap as a whole.
        ASSERT_EQ(pillow.size(), std::size_t(37 * 19 * czi::bytesPerPixel(type)));
        // 1 is the raw value for JPEG; the bytes of the .jpg file are stored unchanged as the
        // sub-block's data.
        const std::string path = writeOneBlock("jpeg.czi", blockInfo(type, 37, 19, {{'C', 0}}), jpeg, 1);
        czi::Bitmap bitmap;
        ASSERT_EQ(decodeFirst(path, bitmap), 0) << lastErrorMessage();
        EXPECT_EQ(bitmap.width, 37);
        EXPECT_EQ(bitmap.height, 19);
        EXPECT_EQ(bitmap.data, pillow);
        // and in the opened image, a colour plane a channel each
        BioImageZeissCZI image;
        ASSERT_EQ(image.open(path, nullptr), 0) << lastErrorMessage();
        ASSERT_TRUE(image.loaderSemaphore);
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
        kv::dispatch::drainMainQueue();
        // A grey block gives one channel and a Bgr24 block three, red first, hence the same 2 - c
        // index as for JPEG XR.
        const int channels = type == PixelType::Gray8 ? 1 : 3;
        for (int c = 0; c < channels; ++c) {
            const auto* p = static_cast<const std::uint8_t*>(image.frameData(0, c, 0, 0));
            ASSERT_TRUE(p);
            for (int k = 0; k < 37 * 19; ++k)
                ASSERT_EQ(p[k], channels == 1 ? pillow[std::size_t(k)] : pillow[std::size_t(3 * k + 2 - c)])
                    << c << " " << k;
        }
    }
}

TEST(CziJpeg, DamagedOrMismatchedSubBlocksGiveTheirMessage)
{
    const std::vector<std::uint8_t> gray = kdtest::readFileBytes(std::string(KD_TEST_DATA_DIR) + "/czi_jpeg_gray.jpg");
    const std::vector<std::uint8_t> bgr = kdtest::readFileBytes(std::string(KD_TEST_DATA_DIR) + "/czi_jpeg_bgr.jpg");
    // Two thirds of the file keep its beginning, so it still starts like a JPEG image and fails in
    // the course of decoding.
    std::vector<std::uint8_t> cut(gray.begin(), gray.begin() + std::ptrdiff_t(gray.size() * 2 / 3));
    std::vector<std::uint8_t> spoilt = gray;
    // 0xff introduces a marker in JPEG data, so a run of 40 of them in the middle breaks the
    // compressed stream.
    for (std::size_t k = spoilt.size() / 2; k < spoilt.size() / 2 + 40; ++k)
        spoilt[k] = 0xff;
    // The messages are compared in full, so a change of wording in the decoder has to be made here
    // too. In the size and type cases the image is intact and its entry disagrees with it.
    struct Case {
        const char* what;
        czi::SubBlockInfo info;
        std::vector<std::uint8_t> data;
        const char* message;
    } cases[] = {
        {"cut short", blockInfo(PixelType::Gray8, 37, 19, {{'C', 0}}), cut,
         "The CZI file is damaged: a JPEG sub-block cannot be decoded."},
        {"markers in the data", blockInfo(PixelType::Gray8, 37, 19, {{'C', 0}}), spoilt,
         "The CZI file is damaged: a JPEG sub-block cannot be decoded."},
        {"not a JPEG image", blockInfo(PixelType::Gray8, 37, 19, {{'C', 0}}), noise(500),
         "The CZI file is damaged: a JPEG sub-block cannot be decoded."},
        {"another size", blockInfo(PixelType::Gray8, 38, 19, {{'C', 0}}), gray,
         "The CZI file is damaged: a JPEG sub-block does not decode to its size."},
        {"grey for colour", blockInfo(PixelType::Bgr24, 37, 19, {{'C', 0}}), gray,
         "The CZI file is damaged: a JPEG sub-block does not hold its pixel type."},
        {"colour for grey", blockInfo(PixelType::Gray8, 37, 19, {{'C', 0}}), bgr,
         "The CZI file is damaged: a JPEG sub-block does not hold its pixel type."},
        {"16-bit pixels", blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}}), gray,
         "JPEG sub-blocks of pixel type 1 cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        czi::Bitmap bitmap;
        EXPECT_EQ(decodeFirst(writeOneBlock("badjpeg.czi", c.info, c.data, 1), bitmap), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
}

// Copies one file three ways and reads each result back. The JPEG XR block must come out with the
// same pixels, whether it was recompressed, left alone or stored raw, and the JPEG block must keep
// its compression in all three.
TEST(CziCopy, JpegXrSubBlocksAreDecodedForTheCompressorAndForTheRawCopy)
{
    const std::vector<std::uint8_t> pixels = noise(37 * 19 * 2);
    const std::string source = kdtest::testPath("jxrcopy.czi");
    {
        czi::Writer w;
        ASSERT_EQ(w.create(source), 0);
        czi::SubBlockInfo jxr = blockInfo(PixelType::Gray16, 37, 19, {{'C', 0}});
        jxr.rawCompression = 4;
        ASSERT_EQ(w.addSubBlock(jxr, jpegxr::encode(pixels.data(), int(PixelType::Gray16), 37, 19)), 0);
        czi::SubBlockInfo jpeg = blockInfo(PixelType::Gray16, 2, 2, {{'C', 1}});
        jpeg.rawCompression = 1;
        // Three bytes are no JPEG image. The copy succeeds all the same, which shows that JPEG
        // blocks are passed on without being decoded.
        ASSERT_EQ(w.addSubBlock(jpeg, {1, 2, 3}), 0);
        ASSERT_EQ(w.close(), 0);
    }
    // Command 1 compresses and command 2 writes raw pixels. Of the two strategies used, 1 also
    // recompresses JPEG XR blocks while 3 leaves them as they are.
    struct Case {
        std::int32_t command, strategy;
        czi::CompressionMode first;
    };
    for (const Case& c : {Case{1, 1, czi::CompressionMode::Zstd1}, Case{1, 3, czi::CompressionMode::JpgXr},
                          Case{2, 0, czi::CompressionMode::UnCompressed}}) {
        SCOPED_TRACE(c.command * 10 + c.strategy);
        auto reader = std::make_shared<czi::Reader>();
        ASSERT_EQ(reader->open(source), 0);
        auto writer = std::make_shared<czi::Writer>();
        const std::string out = kdtest::testPath("jxrcopy_out.czi");
        ASSERT_EQ(writer->create(out), 0);
        Operation op;
        // The last value is the compression to write. It shows in the first case alone: the other
        // two keep JPEG XR or store the pixels raw.
        op.setParameters({reader, writer, c.command, c.strategy, czi::CompressionMode::Zstd1});
        ASSERT_EQ(op.DoOperation(nullptr), 0) << lastErrorMessage();
        // The operation leaves the writer open; the caller has to close it before the copy can be
        // opened as a file.
        ASSERT_EQ(writer->close(), 0);
        czi::Reader result;
        ASSERT_EQ(result.open(out), 0);
        EXPECT_EQ(result.subBlocks()[0].compression(), c.first);
        EXPECT_EQ(result.subBlocks()[1].compression(), czi::CompressionMode::Jpg);
        czi::SubBlock block;
        czi::Bitmap bitmap;
        ASSERT_EQ(result.readSubBlock(0, block), 0);
        // Decodes whatever compression the case produced, so one comparison with the source pixels
        // serves for all three.
        ASSERT_EQ(czi::Reader::decode(block, bitmap), 0) << lastErrorMessage();
        EXPECT_EQ(bitmap.data, pixels);
    }
}

// Checks readPlane against a plain model: tiles are painted in file order, later ones over earlier
// ones, a damaged tile is left out, and places without a tile stay zero. Each layout is read
// twice, into the reader's own bitmap and into memory the caller provides, since both must give
// the same picture.
TEST(CziContainer, PlanesComposeTheirSubBlocksInFileOrderOverAnyRegion)
{
    // How a tile is stored: plain samples, Zstd, Zstd over separated low and high bytes, or Zstd
    // cut to half its length.
    enum Kind { Raw, Zstd, SplitZstd, DamagedZstd };
    struct Tile {
        czi::IntRect rect;
        Kind kind;
    };
    struct Case {
        const char* what;
        std::vector<Tile> tiles;
        czi::IntRect region;
        int widerRows = 0;  // bytes a destination row has beyond the region's
    } cases[] = {
        {"two Zstd halves, the whole plane", {{{0, 0, 4, 6}, Zstd}, {{4, 0, 4, 6}, Zstd}}, {0, 0, 8, 6}},
        {"two Zstd halves, a region inside both", {{{0, 0, 4, 6}, Zstd}, {{4, 0, 4, 6}, Zstd}}, {1, 2, 5, 3}},
        {"one Zstd tile, the whole plane", {{{0, 0, 8, 6}, Zstd}}, {0, 0, 8, 6}},
        {"one Zstd tile, its lower rows", {{{0, 0, 8, 6}, Zstd}}, {0, 3, 8, 3}},
        {"one Zstd tile into wider rows", {{{0, 0, 8, 6}, Zstd}}, {0, 0, 8, 6}, 6},
        {"Zstd strips one below the other",
         {{{0, 0, 8, 2}, Zstd}, {{0, 2, 8, 2}, Zstd}, {{0, 4, 8, 2}, Zstd}},
         {0, 0, 8, 6}},
        {"a Zstd tile over a raw one, a Zstd half over both",
         {{{2, 1, 3, 3}, Raw}, {{0, 0, 8, 6}, Zstd}, {{4, 2, 4, 4}, Zstd}},
         {0, 0, 8, 6}},
        {"a raw tile over a Zstd half", {{{0, 0, 4, 6}, Zstd}, {{2, 1, 4, 3}, Raw}}, {0, 0, 8, 6}},
        {"Zstd with its low and high bytes apart", {{{0, 0, 8, 6}, SplitZstd}}, {0, 0, 8, 6}},
        {"a damaged Zstd tile over a raw one", {{{0, 0, 8, 6}, Raw}, {{0, 0, 8, 6}, DamagedZstd}}, {0, 0, 8, 6}},
        {"a damaged Zstd tile alone", {{{0, 0, 8, 6}, DamagedZstd}}, {0, 0, 8, 6}},
        {"a damaged Zstd strip between good ones",
         {{{0, 0, 8, 2}, Zstd}, {{0, 2, 8, 2}, DamagedZstd}, {{0, 4, 8, 2}, Zstd}},
         {0, 0, 8, 6}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = kdtest::testPath("compose.czi");
        // what the region shows: each good tile painted over the ones before it
        std::vector<std::uint16_t> expected(std::size_t(k.region.w * k.region.h), 0);
        // These two are independent: a good tile makes readPlane return true, and a damaged one
        // makes it report a failure, so a layout can give both.
        bool anyGood = false, anyDamaged = false;
        {
            czi::Writer w;
            ASSERT_EQ(w.create(path), 0);
            std::uint16_t base = 100;
            for (const Tile& t : k.tiles) {
                // Tiles start 1000 apart (1100, 2100, 3100) and hold at most 48 samples, so a
                // value tells which tile it came from and no value is 0.
                base = std::uint16_t(base + 1000);
                const std::vector<std::uint8_t> pixels = gray16(t.rect.w, t.rect.h, base);
                czi::SubBlockInfo info = blockInfo(PixelType::Gray16, t.rect.w, t.rect.h, {{'C', 0}}, t.rect.x, t.rect.y);
                std::vector<std::uint8_t> data = pixels;
                if (t.kind != Raw) {
                    // compressZstd takes a bitmap with its stride; the rows are packed at two
                    // bytes a sample.
                    const czi::Bitmap bm{PixelType::Gray16, t.rect.w, t.rect.h, std::int64_t(t.rect.w) * 2, pixels};
                    const auto mode = t.kind == SplitZstd ? czi::CompressionMode::Zstd1 : czi::CompressionMode::Zstd0;
                    ASSERT_EQ(czi::compressZstd(mode, bm, data, t.kind == SplitZstd), 0);
                    // The mode's number is also the raw value of the directory entry, and without
                    // it the compressed bytes would be read as plain samples.
                    info.rawCompression = std::int32_t(mode);
                }
                if (t.kind == DamagedZstd) {
                    data.resize(data.size() / 2);
                    anyDamaged = true;
                    ASSERT_EQ(w.addSubBlock(info, data), 0);
                    // A damaged tile is stored but not painted into the expected picture, so what
                    // lies under it, or zero, must show.
                    continue;
                }
                ASSERT_EQ(w.addSubBlock(info, data), 0);
                anyGood = true;
                // Paints the part of the tile that lies in the region. For the region at (1, 2)
                // and the second half tile at x 4, base 2100, the logical pixel (4, 2) goes to
                // index 3 with the value 2100 + 2 * 4 = 2108.
                for (int y = std::max(t.rect.y, k.region.y); y < std::min(t.rect.y + t.rect.h, k.region.y + k.region.h); ++y)
                    for (int x = std::max(t.rect.x, k.region.x); x < std::min(t.rect.x + t.rect.w, k.region.x + k.region.w);
                         ++x)
                        expected[std::size_t((y - k.region.y) * k.region.w + x - k.region.x)] =
                            std::uint16_t(base + (y - t.rect.y) * t.rect.w + x - t.rect.x);
            }
            ASSERT_EQ(w.close(), 0);
        }
        czi::Reader r;
        ASSERT_EQ(r.open(path), 0) << lastErrorMessage();
        for (const bool intoDestination : {false, true}) {
            SCOPED_TRACE(intoDestination ? "into a destination" : "into the bitmap");
            // The destination's rows may be longer than the region's. With 6 extra bytes an
            // 8-pixel row takes 22 instead of 16, so a tile that fills the region still cannot be
            // written as one run.
            const std::int64_t stride = std::int64_t(k.region.w) * 2 + k.widerRows;
            // Starts as zeros, since places that no tile covers are compared with the zeros of the
            // expected picture.
            std::vector<std::uint8_t> rows(std::size_t(stride * k.region.h), 0);
            // Left empty, it makes readPlane fill its own bitmap; the lambda below gives it the
            // rows of the test instead.
            czi::Reader::PlaneDestination destination;
            if (intoDestination)
                destination = [&](PixelType, std::int64_t& s) {
                    // The callback tells the stride through its reference and returns where the
                    // first row begins. The memory belongs to the test and must outlive the call.
                    s = stride;
                    return rows.data();
                };
            czi::Bitmap bm;
            kvStatus failure = 0;
            // True means that at least one tile was painted, not that the plane is complete; the
            // status in failure says whether something is missing.
            EXPECT_EQ(r.readPlane(k.region, {{'C', 0}}, bm, &failure, destination), anyGood);
            EXPECT_EQ(failure != 0, anyDamaged);
            // With no good tile the bitmap has no promised content, so it is not looked at. The
            // caller's memory still is: it must have stayed zero.
            if (!anyGood && !intoDestination)
                continue;
            const std::uint8_t* at = intoDestination ? rows.data() : bm.data.data();
            const std::int64_t step = intoDestination ? stride : bm.stride;
            std::vector<std::uint16_t> got(expected.size());
            // Copies row by row because the source rows may be wider than the region, while the
            // expected picture is packed.
            for (int y = 0; y < k.region.h; ++y)
                std::memcpy(&got[std::size_t(y * k.region.w)], at + y * step, std::size_t(k.region.w) * 2);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(CziKernels, BinningMeansTruncateTowardZero)
{
    const rectT<int> d(0, 0, 1, 1), s(0, 0, 2, 2);
    // The sum is 11 and the mean 2.75, which an integer plane stores as 2.
    const std::uint8_t u8[4] = {1, 2, 3, 5};
    std::uint8_t o8 = 0;
    binPlaneU8(&o8, u8, d, s, 2, 2);
    EXPECT_EQ(o8, 2);
    // The mean is -2.75. Truncating toward zero gives -2, where rounding down would give -3.
    const std::int8_t s8[4] = {-1, -2, -3, -5};
    std::int8_t os8 = 0;
    binPlaneS8(&os8, s8, d, s, 2, 2);
    EXPECT_EQ(os8, -2);
    const float f[4] = {1, 2, 3, 5};
    float of = 0;
    // A float plane keeps the fraction, so the same four values give 2.75.
    binPlaneFloat(&of, f, d, s, 2, 2);
    EXPECT_FLOAT_EQ(of, 2.75f);

    // 8 x 8 of a 64 x 64 plane: the truncated means of each block
    std::vector<std::uint16_t> plane(64 * 64), binned(64, 0);
    // A sample is x + 3 * y, which makes the mean of block (i, j) exactly 8 * i + 24 * j + 14.
    // Swapped rows and columns would show, because the two steps differ.
    for (int i = 0; i < 64 * 64; ++i)
        plane[std::size_t(i)] = std::uint16_t((i % 64) + 3 * (i / 64));
    binPlaneU16(binned.data(), plane.data(), rectT<int>(0, 0, 8, 8), rectT<int>(0, 0, 64, 64), 8, 8);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += plane[std::size_t((j * 8 + y) * 64 + i * 8 + x)];
            // For the first block the sum is 896, and 896 / 64 = 14.
            EXPECT_EQ(binned[std::size_t(j * 8 + i)], std::uint16_t(sum / 64)) << i << "," << j;
        }
    // 4 x 4, a width that is not a multiple of the factor
    std::vector<std::int16_t> s16(8 * 4, -7), o16(2, 0);
    binPlaneS16(o16.data(), s16.data(), rectT<int>(0, 0, 2, 1), rectT<int>(0, 0, 8, 4), 4, 4);
    // This is the second destination pixel, from columns 4 to 7: sixteen times -7 is -112, divided
    // by 16 again -7.
    EXPECT_EQ(o16[1], -7);
}

// First fills the cache past its limit to see what is dropped, then lets two threads ask for one
// missing plane at the same time and checks that it is read once.
TEST(CziPlaneCache, EvictsPromotesAndReadsAMissingPlaneOnce)
{
    CziPlaneCache cache;
    // Makes a reader that fills a four-byte plane with v, so the value found later tells which
    // read produced it.
    auto fill = [](std::uint8_t v) { return [v](std::vector<std::uint8_t>& p) { p.assign(4, v); }; };
    // 201 different planes, one more than the cache holds: all are read, and the size stops at
    // 200.
    for (int i = 0; i < 201; ++i)
        cache.plane({i, 0, 0}, fill(std::uint8_t(i)));
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_EQ(cache.reads(), 201);
    cache.plane({0, 0, 0}, fill(99));  // the first went out at the back: read again
    EXPECT_EQ(cache.reads(), 202);
    // A second read would have given 0. The value 150 shows that the plane from the first loop was
    // still there.
    EXPECT_EQ(*cache.plane({150, 0, 0}, fill(0)), 150);  // found: no read
    EXPECT_EQ(cache.reads(), 202);

    // two threads asking for the same missing plane: one read
    CziPlaneCache shared;
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    int readCalls = 0;
    // Called when a thread has to wait for a plane that another is reading. It releases the slow
    // read below, so that read cannot finish before the second thread has joined in.
    shared.onWait = [&] {
        std::lock_guard<std::mutex> g(m);
        waiting = true;
        cv.notify_all();
    };
    auto slowRead = [&](std::vector<std::uint8_t>& p) {
        std::unique_lock<std::mutex> g(m);
        ++readCalls;
        cv.notify_all();
        // The slow read goes on when the other thread waits or when a second read has begun. The
        // second condition is there for the failing case: both reads then end and the count is
        // wrong, instead of the test hanging.
        cv.wait(g, [&] { return waiting || readCalls == 2; });
        p.assign(4, 7);
    };
    // Each pointer is written by one thread and read after both joins, so the two need no lock.
    const std::uint8_t* a = nullptr;
    const std::uint8_t* b = nullptr;
    std::thread first([&] { a = shared.plane({1, 2, 3}, slowRead); });
    {
        std::unique_lock<std::mutex> g(m);
        // Holds the second thread back until the first is inside its read. The predicate also
        // covers a notification sent before this wait began.
        cv.wait(g, [&] { return readCalls >= 1; });
    }
    std::thread second([&] { b = shared.plane({1, 2, 3}, slowRead); });
    first.join();
    second.join();
    EXPECT_EQ(shared.reads(), 1);
    // Both callers get the same address: the waiting thread is given the cached plane and not a
    // copy.
    EXPECT_EQ(a, b);
}

// Compresses the 300-block stack, compares each block with its source after decoding, then
// decompresses the copy and compares stored bytes. A loss in either direction would show.
TEST(CziCopy, CompressesAndDecompressesBitForBit)
{
    const std::string source = kdtest::testPath("run1.czi");
    writeStack(source);
    const std::string dest = compressedCziPath(source);
    EXPECT_EQ(std::filesystem::path(dest).filename(), "run1_compress.czi");
    std::vector<ProgressInfo> seen;
    // Returning true lets the copy go on; the reports are kept so that the first and the last can
    // be checked.
    ASSERT_EQ(compressCziFile(source, dest, nullptr, [&](const ProgressInfo& p) {
                  seen.push_back(p);
                  return true;
              }),
              0)
        << lastErrorMessage();
    EXPECT_EQ(seen.front().phase, 1);
    // The total in phase 1 is the number of sub-blocks, 5 * 10 * 3 * 2.
    EXPECT_EQ(seen.front().total, 300);
    EXPECT_EQ(seen.back().phase, 3);

    czi::Reader original, packed;
    ASSERT_EQ(original.open(source), 0);
    ASSERT_EQ(packed.open(dest), 0);
    ASSERT_EQ(packed.subBlocks().size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(packed.subBlocks()[i].compression(), czi::CompressionMode::Zstd0);
        czi::SubBlock a, b;
        czi::Bitmap x, y;
        ASSERT_EQ(original.readSubBlock(i, a), 0);
        ASSERT_EQ(packed.readSubBlock(i, b), 0);
        ASSERT_EQ(czi::Reader::decode(a, x), 0);
        ASSERT_EQ(czi::Reader::decode(b, y), 0);
        // Compares decoded pixels, as the stored bytes of the two files differ by design.
        ASSERT_EQ(x.data, y.data);
        EXPECT_EQ(b.info.logicalRect.x, a.info.logicalRect.x);
        // Starts at a value no block has, so an index that is not set cannot pass for T 0.
        std::int32_t t = -1;
        EXPECT_TRUE(b.info.index('T', t));
        // The copy keeps the file order: 60 blocks belong to each time point, so block 125 must
        // have T 2.
        EXPECT_EQ(std::int32_t(i / 60), t);
    }
    std::string xml;
    ASSERT_EQ(packed.readMetadata(xml), 0);
    EXPECT_NE(xml.find("<CurrentCompressionParameters>Lossless: True</CurrentCompressionParameters>"),
              std::string::npos);

    // and back: decompressed sub-blocks hold the same bytes
    const std::string back = kdtest::testPath("back.czi");
    {
        auto reader = std::make_shared<czi::Reader>();
        ASSERT_EQ(reader->open(dest), 0);
        auto writer = std::make_shared<czi::Writer>();
        ASSERT_EQ(writer->create(back), 0);
        Operation op;
        // Command 2 writes raw pixels; the strategy and the compression passed with it do not show
        // in the result.
        op.setParameters({reader, writer, 2, 0, czi::CompressionMode::Zstd0});
        // Starts false, so the later check proves that the operation set it.
        bool completed = false;
        ASSERT_EQ(op.DoOperation(nullptr, &completed), 0);
        EXPECT_TRUE(completed);
        ASSERT_EQ(writer->close(), 0);
    }
    czi::Reader again;
    ASSERT_EQ(again.open(back), 0);
    // A step of 37 picks 9 blocks, from 0 to 296, across time points, planes, channels and both
    // halves.
    for (std::size_t i = 0; i < 300; i += 37) {
        czi::SubBlock a, b;
        ASSERT_EQ(original.readSubBlock(i, a), 0);
        ASSERT_EQ(again.readSubBlock(i, b), 0);
        EXPECT_EQ(b.info.compression(), czi::CompressionMode::UnCompressed);
        // Both blocks are uncompressed here, so their stored bytes can be compared without
        // decoding.
        EXPECT_EQ(a.data, b.data);
    }
}

// Strategy 2 leaves JPEG blocks alone. The two rounds lie on either side of the point where the
// copy still gets the lossless note in its metadata, and the last part shows how an unknown
// strategy is reported.
TEST(CziCopy, StrategiesCountsAndTheMetadataNote)
{
    // 10 uncompressed and 10 (or 11) JPEG sub-blocks: JPEG ones are copied unchanged
    for (int jpeg : {10, 11}) {
        SCOPED_TRACE(jpeg);
        const std::string source = kdtest::testPath("mixed.czi");
        {
            czi::Writer w;
            ASSERT_EQ(w.create(source), 0);
            for (int i = 0; i < 10 + jpeg; ++i) {
                czi::SubBlockInfo info = blockInfo(PixelType::Gray16, 2, 2, {{'C', 0}, {'T', i}});
                // The first round has 20 blocks, 10 uncompressed and 10 JPEG. The second has 21,
                // of which the first 9 are uncompressed and the other 12 JPEG.
                info.rawCompression = i < (jpeg == 10 ? 10 : 9) ? 0 : 1;
                // The blocks marked JPEG hold plain samples too. This does no harm because they
                // are copied without being decoded.
                ASSERT_EQ(w.addSubBlock(info, gray16(2, 2, std::uint16_t(i))), 0);
            }
            ASSERT_EQ(w.writeMetadata("<ImageDocument/>"), 0);
            ASSERT_EQ(w.close(), 0);
        }
        auto reader = std::make_shared<czi::Reader>();
        ASSERT_EQ(reader->open(source), 0);
        auto writer = std::make_shared<czi::Writer>();
        const std::string out = kdtest::testPath("mixed_out.czi");
        ASSERT_EQ(writer->create(out), 0);
        CopyCziAndCompress copy(reader, writer, nullptr, 2, czi::CompressionMode::Zstd1);
        bool completed = false;
        ASSERT_EQ(copy.Run(completed), 0) << lastErrorMessage();
        ASSERT_EQ(writer->close(), 0);
        // The expected counts are 10 compressed and 10 unchanged, then 9 compressed and 12
        // unchanged.
        const std::int64_t uncompressed = jpeg == 10 ? 10 : 9;
        EXPECT_EQ(copy.compressed, uncompressed);
        EXPECT_EQ(copy.unchanged, 10 + jpeg - uncompressed);
        czi::Reader result;
        ASSERT_EQ(result.open(out), 0);
        std::string xml;
        ASSERT_EQ(result.readMetadata(xml), 0);
        // An even split, 10 of 20, still gets the note; 9 of 21 does not.
        EXPECT_EQ(xml.find("Lossless: True") != std::string::npos, jpeg == 10);
        EXPECT_EQ(result.subBlocks()[0].compression(), czi::CompressionMode::Zstd1);
        // Block 19 is a JPEG one in both rounds, the last of 20 or the last but one of 21.
        EXPECT_EQ(result.subBlocks()[19].compression(), czi::CompressionMode::Jpg);
    }
    // an unknown strategy
    const std::string source = kdtest::testPath("one.czi");
    {
        czi::Writer w;
        ASSERT_EQ(w.create(source), 0);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray8, 1, 1, {{'C', 0}}), {5}), 0);
        ASSERT_EQ(w.close(), 0);
    }
    auto reader = std::make_shared<czi::Reader>();
    ASSERT_EQ(reader->open(source), 0);
    auto writer = std::make_shared<czi::Writer>();
    ASSERT_EQ(writer->create(kdtest::testPath("x.czi")), 0);
    // The constructor takes any number for the strategy; 9 is turned down by Run, with a stored
    // message.
    CopyCziAndCompress copy(reader, writer, nullptr, 9, czi::CompressionMode::Zstd0);
    bool completed = false;
    EXPECT_EQ(copy.Run(completed), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "Unknown strategy");
}

// An M index is kept on a full-resolution tile and dropped from a pyramid tile, and an
// attachment's long name must survive the copy.
TEST(CziCopy, PyramidTilesLoseTheirMIndexAndAttachmentsKeepTheirWholeName)
{
    const std::string source = kdtest::testPath("pyramid.czi");
    const std::string name(80, 'n');
    {
        czi::Writer w;
        ASSERT_EQ(w.create(source), 0);
        czi::SubBlockInfo full = blockInfo(PixelType::Gray8, 2, 2, {{'C', 0}});
        full.hasM = true;
        full.mIndex = 4;
        czi::SubBlockInfo pyramid = blockInfo(PixelType::Gray8, 4, 4, {{'C', 0}});
        // Four logical pixels across but two stored make this a pyramid tile at half resolution,
        // which is how the copy tells it from the block before.
        pyramid.physicalWidth = pyramid.physicalHeight = 2;
        pyramid.hasM = true;
        pyramid.mIndex = 5;
        // Four bytes match both entries, since the data size follows the stored 2 x 2 pixels and
        // not the logical 4 x 4 of the pyramid tile.
        ASSERT_EQ(w.addSubBlock(full, {1, 2, 3, 4}), 0);
        ASSERT_EQ(w.addSubBlock(pyramid, {5, 6, 7, 8}), 0);
        czi::AttachmentInfo a;
        a.contentFileType = "JPG";
        a.name = name;
        ASSERT_EQ(w.addAttachment(a, {9, 9}), 0);
        ASSERT_EQ(w.close(), 0);
    }
    auto reader = std::make_shared<czi::Reader>();
    ASSERT_EQ(reader->open(source), 0);
    auto writer = std::make_shared<czi::Writer>();
    const std::string out = kdtest::testPath("pyramid_out.czi");
    ASSERT_EQ(writer->create(out), 0);
    CopyCziAndCompress copy(reader, writer, nullptr, 1, czi::CompressionMode::Zstd0);
    bool completed = false;
    ASSERT_EQ(copy.Run(completed), 0) << lastErrorMessage();
    ASSERT_EQ(writer->close(), 0);
    czi::Reader result;
    ASSERT_EQ(result.open(out), 0);
    ASSERT_EQ(result.subBlocks().size(), 2u);
    // Index 4 passes through on the first block, so the missing index of the second is not a
    // general loss.
    EXPECT_TRUE(result.subBlocks()[0].hasM);
    EXPECT_EQ(result.subBlocks()[0].mIndex, 4);
    EXPECT_FALSE(result.subBlocks()[1].hasM);
    ASSERT_EQ(result.attachments().size(), 1u);
    EXPECT_EQ(result.attachments()[0].name, name);
}

// Stops one copy by the abort flag and lets another fail on its data, then counts the files in the
// folder. Neither may leave a partial or temporary file, and a destination that was there before
// must keep its bytes.
TEST(CziCopy, AbortOrFailureLeavesNoFileBehind)
{
    // The file "x" is not made; its path serves to find the test's own folder, which has to hold
    // nothing else for the count at the end.
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    const std::string source = folder + "/a.czi";
    writeStack(source);
    const std::string dest = compressedCziPath(source);
    // Atomic because it is handed over by pointer and read by the copy while the callback sets it.
    std::atomic<bool> abort{false};
    int items = 0;
    EXPECT_EQ(compressCziFile(source, dest, &abort, [&](const ProgressInfo&) {
                  if (++items == 3)
                      abort = true;  // the abort button during the sub-blocks
                  // Goes on returning true, so the cancelled status can come from the flag alone.
                  return true;
              }),
              kStatusCancelled);
    // a destination that exists stays as it was
    ASSERT_TRUE(kdtest::writeFileBytes(dest, {1, 2, 3}));
    const std::string broken = folder + "/broken.czi";
    {
        // the second sub-block holds fewer pixels than its size: the copy fails there
        czi::Writer w;
        ASSERT_EQ(w.create(broken), 0);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray16, 2, 2, {{'C', 0}}), gray16(2, 2, 1)), 0);
        // 4 x 4 Gray16 pixels need 32 bytes and the block stores 2. The first block is good, so
        // the failure comes after output has begun.
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray16, 4, 4, {{'C', 0}, {'T', 1}}), gray16(1, 1, 1)), 0);
        ASSERT_EQ(w.close(), 0);
    }
    // Both the abort flag and the progress callback may be null.
    EXPECT_NE(compressCziFile(broken, dest, nullptr, nullptr), 0);
    EXPECT_EQ(kdtest::readFileBytes(dest), (std::vector<std::uint8_t>{1, 2, 3}));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 3u);  // a.czi, broken.czi and the untouched destination: no temporary file
}

// Tests the window's text and numbers through static functions, without opening a window.
TEST(CziCompressWindow, TitlePlacementAndProgressSteps)
{
    EXPECT_EQ(CZICompress::titleText("/data/run1_compress.czi"), "Compressing and creating \"run1_compress.czi\"");
    // The next place is shared by all windows of the class; the old value comes back when the test
    // ends.
    kdtest::KeptValue<vec2<double>> kept(CZICompress::nextPlace);
    // Negative coordinates stand for "no window placed yet", so the first place is worked out from
    // the height given.
    CZICompress::nextPlace = vec2<double>{-1, -1};
    // The two calls run in this order and each moves the shared place. The first window is 50 from
    // the left and at 900 - 50 = 850, the next 10 further right and 10 lower in value.
    const vec2<double> first = CZICompress::placeWindow(900), second = CZICompress::placeWindow(900);
    EXPECT_EQ(first.x, 50);
    EXPECT_EQ(first.y, 850);
    EXPECT_EQ(second.x, 60);
    EXPECT_EQ(second.y, 840);
    EXPECT_EQ(CZICompress::progressStep(120), 2);
    // The step does not fall below 1, whether the total is small or negative.
    EXPECT_EQ(CZICompress::progressStep(30), 1);
    EXPECT_EQ(CZICompress::progressStep(-1), 1);
}

// Sends the menu command's message to an open image and waits for the copy to appear under the
// source's name with _compress added.
TEST(CziCompressWindow, TheImageCommandWritesTheCopyBesideTheFile)
{
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    const std::string source = folder + "/run1.czi";
    writeStack(source);
    BioImageZeissCZI image;
    ASSERT_EQ(image.open(source, nullptr), 0);
    wincNS::installAsDefaultController();
    // The destructor takes the window factory away again, also when an ASSERT returns early, so
    // later tests start without one.
    struct Reset {
        ~Reset() { setWindowControllerFactory(nullptr); }
    } reset;
    messageT m;
    m.code = BioImageZeissCZI::msgCompress;
    // 0 means that the command was taken and its work started, not that the file is there.
    EXPECT_EQ(image.handleMessage(&m), 0);
    // the work ends on its thread, then the window goes on the main queue
    const std::string dest = folder + "/run1_compress.czi";
    // The loop has an upper limit, so a copy that does not come ends in the ASSERT below and not
    // in a hang.
    for (int i = 0; i < 100000000 && !std::filesystem::exists(dest); ++i)
        std::this_thread::yield();
    kv::dispatch::drainMainQueue();
    ASSERT_TRUE(std::filesystem::exists(dest));
    czi::Reader r;
    ASSERT_EQ(r.open(dest), 0);
    // The file is read as soon as its name exists, so the copy has to be complete by the time it
    // gets that name.
    EXPECT_EQ(r.subBlocks().size(), 300u);
}

TEST(CziImage, ContextMenuStartsWithTheCompressCommandAndASeparator)
{
    const std::string path = kdtest::testPath("menu.czi");
    writeStack(path);
    BioImageZeissCZI image;
    ASSERT_EQ(image.open(path, nullptr), 0);
    // Sets up the Qt side for tests, which has to be there before a menu is made.
    kv::qt::testing::host();
    menuT menu;
    ASSERT_NE(menu.createMenu("context"), nullptr);
    image.addExportMenu(false, &menu);
    // Three items are needed for the lookups below; the third belongs to the general menu after
    // the separator.
    ASSERT_GE(menu.nsMenu->itemCount(), 3);
    EXPECT_EQ(menu.nsMenu->item(0)->title(), "compress this .czi file");
    // The tag is the message code that handleMessage takes, which ties the menu item to the
    // command.
    EXPECT_EQ(menu.nsMenu->item(0)->tag(), BioImageZeissCZI::msgCompress);
    EXPECT_TRUE(menu.nsMenu->item(1)->isSeparator());
    EXPECT_FALSE(menu.nsMenu->item(2)->isSeparator());
}

// Saves one setting in a parameter file, looks at the block's first bytes, then opens the image
// again in a new object, which can know the setting from that file alone.
TEST(CziImage, SettingsGoToTheParameterFileAndComeBack)
{
    const std::string path = kdtest::testPath("settings.czi");
    writeStack(path);
    {
        BioImageZeissCZI image;
        ASSERT_EQ(image.open(path, nullptr), 0);
        EXPECT_EQ(image.cziSettings.size(), 0u);
        image.cziSettings.set("scene", kv::Value(std::int64_t(2)));
        // A single setting is enough for the image to say that it has something to save.
        EXPECT_TRUE(image.hasExtraParams());
        ElOpFile params;
        ASSERT_EQ(image.paramFileLocation(params, true), 0);
        // The order matters: the location is found first, the file is created there, and it is
        // closed before it is read back.
        ASSERT_EQ(params.createForWriting(), 0);
        ASSERT_EQ(image.saveParamFile(params), 0);
        params.close();
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(params.readAll(bytes), 0);
        // Makes sure that the eight leading bytes exist. The identifier is put together low byte
        // first: 5210 is stored as 90, 20, 0, 0.
        ASSERT_GE(bytes.size(), 8u);
        // the settings block leads: length, then its identifier
        EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 5210);
    }
    // The first image is gone by now, so nothing is carried over in memory.
    BioImageZeissCZI reopened;
    ASSERT_EQ(reopened.open(path, nullptr), 0);
    ASSERT_TRUE(reopened.cziSettings.contains("scene"));
    EXPECT_EQ(reopened.cziSettings.get("scene").asInteger(), std::optional<std::int64_t>(2));
    // an empty block gives empty settings, not the old ones
    ElOp::ExtraParams::Param empty;
    empty.tag = BioImageZeissCZI::blockSettings;
    // A block replaces the settings and does not merge with them: "scene" was present just before
    // and is gone after.
    EXPECT_EQ(reopened.applyParamBlock(empty, false), 0);
    EXPECT_EQ(reopened.cziSettings.size(), 0u);
}

TEST(CziCompressWindow, OpeningWithControlOrOptionHeldWritesTheCompressedCopy)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    wincNS::installAsDefaultController();
    struct Reset {
        ~Reset() { setWindowControllerFactory(nullptr); }
    } reset;
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    for (const char* key : {"control", "option"}) {
        const std::string source = folder + "/" + key + ".czi", dest = folder + "/" + key + "_compress.czi";
        writeStack(source);
        const bool control = std::string(key) == "control";
        // One of the two keys is reported as held in each round. The value is captured by copy,
        // because the host keeps the function after this local variable has ended.
        dispatcherHost().controlKeyHeld = [control] { return control; };
        dispatcherHost().optionKeyHeld = [control] { return !control; };
        std::unique_ptr<BioImage> image;
        PacketLocation at(source);
        // The open counts as a success although no image is returned: the held key turns it into a
        // compress command.
        ASSERT_EQ(openFileDispatcher(at, &image, true, nullptr, true), 0) << key;
        EXPECT_FALSE(image) << key;  // no image is opened
        for (int i = 0; i < 100000000 && !std::filesystem::exists(dest); ++i)
            std::this_thread::yield();
        kv::dispatch::drainMainQueue();
        ASSERT_TRUE(std::filesystem::exists(dest)) << key;
    }
}

namespace {

// An image whose memory holds frames of at most maxWidth pixels across.
struct SmallMemoryCzi : BioImageZeissCZI {
    // BioImage is a virtual base, so the most derived class has to construct it. The pixel type
    // given here is a starting value; files of 16-bit pixels are opened through this class as
    // well.
    SmallMemoryCzi() : BioImage(kPixelU8) {}
    using BioImage::waitForLoader;
    // 0 refuses any frame, so a test has to set a width before it opens a file.
    int maxWidth = 0;
    int allocateData() override
    {
        // Answers as a failed allocation would when the frame at the present binning is too wide.
        // The opener takes this as a reason to try a coarser binning, so the limit chooses the
        // binning without real memory being used up.
        return subRect(0).s.x > maxWidth ? -108 : BioImageZeissCZI::allocateData();
    }
};

// One channel, two frames of 64 x 64 Gray8 pixels, value (x + y + 7t) mod 256.
void writeLargePlanes(const std::string& path)
{
    czi::Writer w;
    ASSERT_EQ(w.create(path), 0);
    // The frames differ by 7 in every pixel, so a test can tell which of the two it was given. The
    // largest value is 63 + 63 + 7 = 133, which fits in a byte.
    for (int t = 0; t < 2; ++t) {
        std::vector<std::uint8_t> d(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                d[std::size_t(y * 64 + x)] = std::uint8_t(x + y + 7 * t);
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray8, 64, 64, {{'C', 0}, {'T', t}}), d), 0);
    }
    ASSERT_EQ(w.close(), 0);
}

} // namespace

// Opens one file under three memory limits. The frames shrink with the binning, while the full
// plane read on demand has to stay the same.
TEST(CziImage, FramesTooLargeForTheMemoryAreBinnedAndFullPlanesComeFromTheFile)
{
    const std::string path = kdtest::testPath("large.czi");
    writeLargePlanes(path);
    struct Case {
        int maxWidth, bin;
    } cases[] = {{64, 1}, {32, 2}, {10, 8}};
    // The binning doubles until the frame fits: for a limit of 10 the widths 64, 32 and 16 are too
    // large, and 64 / 8 = 8 fits.
    for (const Case& k : cases) {
        SmallMemoryCzi image;
        image.maxWidth = k.maxWidth;
        ASSERT_EQ(image.open(path, nullptr), 0) << k.maxWidth;
        image.waitForLoader();
        // Without binning the frame already holds the file's pixels, so nothing is read on demand.
        EXPECT_EQ(image.fullResolutionOnDemand, k.bin > 1) << k.maxWidth;
        EXPECT_EQ(image.hasFullResolutionFor(1), k.bin > 1);
        EXPECT_EQ(image.binning.x, k.bin);
        EXPECT_EQ(image.subRect(0).s.x, 64 / k.bin);
        EXPECT_EQ(image.fullResolutionFrameRect().s.x, 64);
        // binned frame pixel (1, 2) is the truncated mean of its block
        const auto* f = static_cast<const std::uint8_t*>(image.frameData(1, 0, 0, 0));
        ASSERT_NE(f, nullptr);
        double sum = 0;
        // Pixel (1, 2) covers the columns from bin to 2 * bin - 1 and the rows from 2 * bin to 3 *
        // bin - 1. With binning 2 the mean is 2.5 + 4.5 + 7 = 14, with binning 8 it is 11.5 + 19.5
        // + 7 = 38.
        for (int y = 2 * k.bin; y < 3 * k.bin; ++y)
            for (int x = k.bin; x < 2 * k.bin; ++x)
                sum += (x + y + 7) % 256;
        EXPECT_EQ(f[2 * (64 / k.bin) + 1], std::uint8_t(sum / (k.bin * k.bin))) << k.maxWidth;
        // the full-resolution plane is the file's whatever the binning
        const auto* p = static_cast<const std::uint8_t*>(image.fullResolutionPlane(1, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[5 * 64 + 9], 5 + 9 + 7);
        // The last pixel of the plane, 133, shows that it was read to its end.
        EXPECT_EQ(p[63 * 64 + 63], std::uint8_t(63 + 63 + 7));
    }
    SmallMemoryCzi none;
    none.maxWidth = 2;  // not even 16 times binned fits
    // At 16 times the frame is still 4 pixels wide, more than 2, and the allocation's own status
    // reaches the caller.
    EXPECT_EQ(none.open(path, nullptr), -108);
}

namespace {

// A binned image whose view shows 64 x 64 points from the top left.
struct ViewedCzi : SmallMemoryCzi {
    // The virtual base is constructed here again, as this is now the most derived class; the
    // initialiser in SmallMemoryCzi does not take effect.
    ViewedCzi() : BioImage(kPixelU8) {}
    windowRect visibleRect() override { return windowRect(0, 0, 64, 64); }
};

} // namespace

// Draws the same view from the binned frame and from the file's pixels. The checkerboard makes the
// two easy to tell apart: uniform grey against pure black and white.
TEST(CziImage, TheHighResolutionDrawingShowsTheFilesPixelsOfABinnedImage)
{
    // A checkerboard of 0 and 255: every 8 x 8 binned pixel is its grey mean.
    const std::string path = kdtest::testPath("checker.czi");
    {
        czi::Writer w;
        ASSERT_EQ(w.create(path), 0);
        std::vector<std::uint8_t> d(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                d[std::size_t(y * 64 + x)] = (x + y) % 2 ? 255 : 0;
        ASSERT_EQ(w.addSubBlock(blockInfo(PixelType::Gray8, 64, 64, {{'C', 0}, {'T', 0}}), d), 0);
        ASSERT_EQ(w.close(), 0);
    }
    kv::qt::testing::app();
    ViewedCzi image;
    // A limit of 8 pixels for a 64-pixel plane forces binning by 8.
    image.maxWidth = 8;
    ASSERT_EQ(image.open(path, nullptr), 0);
    image.waitForLoader();
    ASSERT_EQ(image.binning.x, 8);
    EXPECT_TRUE(image.hasHiResData());
    // The display counts as unbinned although the frame is not, because the full-resolution pixels
    // can be drawn.
    EXPECT_EQ(image.displayBinning(), (vec2<std::int32_t>{1, 1}));
    EXPECT_EQ(image.title, "checker.czi (binning 8 x 8)");
    // Without binning the title is the file's name alone.
    EXPECT_EQ(BioImageZeissCZI::windowTitle("a.czi", {1, 1}), "a.czi");
    // Maps the values 0 to 255 straight to grey, so a drawn point can be compared with the pixel's
    // value.
    image.displayRanges[0].dispMin = 0;
    image.displayRanges[0].dispMax = 255;
    // 800 percent of a frame binned by 8 puts one pixel of the file on one point of the view.
    image.zoomPercent = 800;
    image.totalR = windowRect(0, 0, 64, 64);
    auto draw = [&](bool hiRes) {
        QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
        // Red has a grey value of 87, which is neither 0, 127 nor 255, so a point left undrawn
        // fails the checks.
        out.fill(Qt::red);
        kv::QtImageCanvas c(out);
        // Makes the image the current canvas until the lambda ends. It is declared after the
        // canvas and so goes before it.
        kv::CurrentCanvasScope scope(c);
        rectT<double> dirty(0, 0, 64, 64);
        // Set before each drawing, so the picture is rendered anew instead of being taken from the
        // call before.
        image.needsRender = 1;
        if (hiRes)
            image.drawHiResRect(&dirty);
        else
            image.drawViewRect(&dirty);
        return out;
    };
    const QImage binned = draw(false), full = draw(true);
    // The sums of the coordinates are 30, 31 and 81, one even and two odd, so both colours are
    // met. The binned value is the mean 127.5 truncated.
    for (const QPoint p : {QPoint(10, 20), QPoint(11, 20), QPoint(40, 41)}) {
        EXPECT_EQ(qGray(binned.pixel(p)), 127) << p.x() << "," << p.y();
        EXPECT_EQ(qGray(full.pixel(p)), (p.x() + p.y()) % 2 ? 255 : 0) << p.x() << "," << p.y();
    }
    // The binned drawing is untouched by the full-resolution one.
    EXPECT_EQ(draw(false), binned);
}

// Replaces the window's progress bar by one that records its calls, loads the stack and compares
// the calls with the number of planes.
TEST(CziImage, TheWindowsProgressBarFollowsThePlaneLoadAndGoesWhenItEnds)
{
    struct RecordingBar : MovieProgressBar {
        double minimum = -1, maximum = -1;
        std::vector<double> values;
        std::vector<bool> shown;
        void setRange(double lo, double hi) override { minimum = lo, maximum = hi; }
        void setValue(double v) override { values.push_back(v); }
        void setShown(bool s) override { shown.push_back(s); }
    };
    auto bar = std::make_shared<RecordingBar>();
    // Saves the function that makes the bar and puts it back at the end, since it is shared by all
    // images.
    kdtest::KeptValue<SeqImageBackground::ProgressBarMaker> kept{SeqImageBackground::progressIndicatorBar()};
    // The same bar is handed out and also held by the test, so the record outlives the load.
    SeqImageBackground::progressIndicatorBar() = [bar](BioImage&) { return bar; };

    const std::string path = kdtest::testPath("stack.czi");
    writeStack(path);  // 5 frames of 10 z-planes: the bar moves every 50 / 20 = 2 planes
    SmallMemoryCzi image;
    // Far wider than the 4-pixel frames, so no binning takes place.
    image.maxWidth = 1000;
    ASSERT_EQ(image.open(path, nullptr), 0);
    // the load's end, without asking it to stop
    ASSERT_TRUE(image.loaderSemaphore);
    image.loaderSemaphore->wait();
    image.loaderSemaphore->signal();
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(bar->minimum, 0);
    EXPECT_EQ(bar->maximum, 50);
    std::vector<double> steps = bar->values;
    std::sort(steps.begin(), steps.end());  // posted from several loader threads
    // The start value 0 and then 2, 4 up to 50: 26 calls. Sorting hides their order, but a missing
    // or doubled step still differs.
    std::vector<double> expected{0};
    for (int k = 2; k <= 50; k += 2)
        expected.push_back(k);
    EXPECT_EQ(steps, expected);
    // Shown once and hidden once, in that order.
    EXPECT_EQ(bar->shown, (std::vector<bool>{true, false}));
}

// Damages the middle one of three frames in different ways. The opening still succeeds, the good
// frames keep their pixels, and the image and the log name how many planes are affected and the
// first reason.
TEST(CziImage, SubBlocksThatCannotBeDecodedAreReportedAfterOpeningAndTheRestIsKept)
{
    // Takes the log's text in place of the real output and notes whether the log was asked to come
    // to the front.
    struct Collector : kv::log::Sink {
        std::string text;
        bool broughtForward = false;
        void write(std::string_view t) override { text += t; }
        void bringForward() override { broughtForward = true; }
    };
    // three frames of one 2 x 2 Gray16 sub-block each; frame 1's may be damaged
    struct Case {
        const char* what;
        std::int32_t compression;  // of frame 1
        bool damaged;
        const char* reason;  // none: nothing to report
    } cases[] = {
        {"clean Zstd", 5, false, nullptr},
        {"damaged Zstd", 5, true, "The CZI file is damaged: a Zstd sub-block does not decode to its size."},
        {"JPEG of 16-bit pixels", 1, false, "JPEG sub-blocks of pixel type 1 cannot be read."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = kdtest::testPath("unread.czi");
        {
            czi::Writer w;
            ASSERT_EQ(w.create(path), 0);
            for (int t = 0; t < 3; ++t) {
                czi::Bitmap plane{PixelType::Gray16, 2, 2, 4, gray16(2, 2, std::uint16_t(100 * (t + 1)))};
                std::vector<std::uint8_t> data;
                ASSERT_EQ(czi::compressZstd(czi::CompressionMode::Zstd0, plane, data), 0);
                czi::SubBlockInfo info = blockInfo(PixelType::Gray16, 2, 2, {{'C', 0}, {'T', t}});
                // Frames 0 and 2 are stored as Zstd in each case. In the JPEG case frame 1 still
                // holds Zstd bytes, but the reader turns it down for its pixel type.
                info.rawCompression = t == 1 ? k.compression : 5;
                // Half of the compressed bytes are dropped while the entry still promises 2 x 2
                // pixels.
                if (t == 1 && k.damaged)
                    data.resize(data.size() / 2);
                ASSERT_EQ(w.addSubBlock(info, data), 0);
            }
            ASSERT_EQ(w.close(), 0);
        }
        Collector log;
        // setSink returns the sink it replaces, and the destructor puts that one back. It is
        // declared after the collector and so runs first, before the collector goes away.
        struct Restore {
            kv::log::Sink* previous;
            ~Restore() { kv::log::setSink(previous); }
        } restore{kv::log::setSink(&log)};
        SmallMemoryCzi image;
        image.maxWidth = 1000;
        // 0 even when a plane cannot be read, because such a problem is found by the loader and
        // reported afterwards.
        ASSERT_EQ(image.open(path, nullptr), 0) << lastErrorMessage();
        // the load's end, without asking it to stop, and the report after it
        ASSERT_TRUE(image.loaderSemaphore);
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
        // The report is posted to the main queue, so the checks of the text below depend on this
        // call.
        kv::dispatch::drainMainQueue();
        EXPECT_EQ(image.frameCount(), 3);
        for (int t = 0; t < 3; ++t) {
            const auto* p = static_cast<const std::uint16_t*>(image.frameData(t, 0, 0, 0));
            ASSERT_NE(p, nullptr);
            const bool unread = t == 1 && k.reason;
            // The last pixel of frame t is 100 * (t + 1) + 3, so 103 and 303 for the good frames;
            // the unread frame stays at zero.
            EXPECT_EQ(p[3], unread ? 0 : 100 * (t + 1) + 3) << t;
        }
        if (!k.reason) {
            EXPECT_TRUE(image.loadProblems.empty());
            // A clean file must write nothing to the log, not even an empty line.
            EXPECT_EQ(log.text, "");
            continue;
        }
        const std::string line = std::string("1 of 3 planes could not be read in full; what is missing stays zero. "
                                             "The first reason: ") + k.reason;
        // One line for the whole load, whatever the number of planes; the log puts the file's path
        // before it.
        EXPECT_EQ(image.loadProblems, std::vector<std::string>{line});
        EXPECT_EQ(log.text, path + ": " + line + "\n");
        EXPECT_TRUE(log.broughtForward);
    }
}
