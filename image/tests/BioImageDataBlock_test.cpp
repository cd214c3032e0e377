/*
 * Saves images to data files, loads them back and compares pixels, frame times and header bytes,
 * then loads files with bytes damaged on purpose. The DataBlock fixture carries the path:
 * makeImage fills an image from a seed, save writes it, overwrite replaces the file's bytes, and
 * load reads it and waits for the background loader. Big-endian and JPEG records are put together
 * byte by byte by helpers and tests. The compression switch is shared by all images, so it has to
 * be set before saving and is reset after each fixture test. Damaged files must end in a status or
 * a raised failure flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/Huffman16.h"
#include "platform/status.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/tests/FlimTestSupport.h"
#include "image/datafile/Huffman8.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/memoryInfo.h"
#include "platform/testing/largestHeapRequest.h"

#include <jpeglib.h>

namespace {

// The brace lists in the tests follow this member order: {4, 24, 20, 3, 4, 1} is pixel type 4, 24
// x 20 pixels, 3 channels, 4 frames and one plane.
struct Shape {
    int type, width, height, channels;
    std::int64_t frames;
    int planes;
};

// The result depends on nothing but the seed and the image's sizes, so two images of one shape and
// seed are equal byte for byte. ParallelCodingGivesTheBytesOfOneCoder relies on this.
void fillPixels(BioImage& im, std::uint32_t seed)
{
    std::uint8_t* p = im.pixelBase();
    // The buffer also holds four bytes of frame time per allocated frame; they are left out of the
    // pixel count here and set by the loop below.
    const std::int64_t n = im.elopDatabuf.count() - 4 * im.allocatedFrames;
    std::uint32_t x = seed;
    for (std::int64_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // smooth values with noise, as microscope data are
        p[i] = std::uint8_t((i % 7 == 0) ? (x >> 16) : (i / 64));
    }
    // Frame times rise from 3 in steps of 100, so frame 5 gets 503. Point scans saved as one
    // stream need a different spacing and set their own times.
    for (std::int64_t f = 0; f < im.frameCount_; ++f)
        *im.frameTimeEntry(f) = std::int32_t(100 * f + 3);
}

// A failed ASSERT_EQ leaves only this helper, not the test that called it. The fixed time, name
// and exposure keep the headers of equal images comparable.
void makeImage(BioImage& im, const Shape& s, std::uint32_t seed)
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(s.type), s.width, s.height, s.channels, s.frames, s.planes), 0);
    im.exp_time = 1700000000;
    im.dataIdString("IMG___0001", false);
    // The point scan tests depend on this value: the loader rebuilds their frame times from the
    // exposure, 10 apart.
    im.exposureTicks = 10;
    im.lineScanLines = std::uint32_t(s.height); // what a reader fills in for 0
    fillPixels(im, seed);
}

// Copies the whole buffer, so comparing two results covers the frame times as well as the pixels.
std::vector<std::uint8_t> bytesOf(const BioImage& im)
{
    return std::vector<std::uint8_t>(im.elopDatabuf.data(), im.elopDatabuf.data() + im.elopDatabuf.count());
}

// Waits for a background load to end (the loader signals its semaphore).
void waitLoaded(BioImage& im)
{
    // Polls with sleeps of at least a millisecond, for at most 20000 rounds. It stops early once
    // the loaded count is negative or has reached the frame count, or when the load has failed.
    // Running out of rounds is not reported here, so the caller's own checks have to notice it.
    for (int i = 0; i < 20000 && im.loadedFrames.load() >= 0 && im.loadedFrames.load() < im.frameCount_ &&
                    !im.loadFailed.load();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class DataBlock : public TempFolder {
protected:
    // The switch is static and would otherwise carry over into the next test's saves. A background
    // load leaves work on the main queue, such as the return to the saved frame, and that work is
    // run before the base class tears down.
    void TearDown() override
    {
        BioImage::globalCompressOnSave = false;
        kv::dispatch::drainMainQueue();
        TempFolder::TearDown();
    }
    // Any earlier file of that name is removed first, so several cases of one test can reuse a
    // name. EXPECT is used because ASSERT needs a function that returns void; a failed save
    // therefore still returns the path.
    std::string save(BioImage& im, const std::string& name)
    {
        const std::string p = path(name);
        std::filesystem::remove(p);
        touch(p);
        im.setFilePath(p);
        EXPECT_EQ(im.saveToDataFile(2), 0);
        return p;
    }
    // Replaces the file's bytes.
    static void overwrite(const std::string& p, const std::vector<std::uint8_t>& bytes)
    {
        ElOpFile f(p);
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(f.write(bytes.size(), bytes.data()), 0);
        f.close();
    }
    // Returns what loadRecord answers and waits only when that is 0. A record that goes bad in the
    // background can still give 0 here, so tests of such files must also look at loadFailed and
    // loaderStatus.
    int load(BioImage& im, const std::string& p)
    {
        im.setFilePath(p);
        const int st = im.loadRecord(0, 0, false);
        if (st == 0)
            waitLoaded(im);
        return st;
    }
};

} // namespace

// Each shape is saved with compression off and on. The expected kind follows from the frame size
// and the planes, not from the channels: type 4 with 3 channels and one plane still gives kind 1.
TEST_F(DataBlock, EveryPixelTypeAndShapeRoundTripsPlainAndCompressed)
{
    const Shape shapes[] = {
        {1, 32, 20, 1, 1, 1}, {2, 24, 20, 1, 1, 1}, {3, 24, 20, 1, 5, 1}, {4, 24, 20, 3, 4, 1},
        {5, 24, 20, 1, 3, 2}, {6, 24, 20, 2, 3, 1}, {7, 32, 20, 1, 4, 1}, {8, 24, 20, 2, 2, 3},
        {2, 10, 10, 1, 1, 1}, // 200 bytes a frame: plain even when compressing
    };
    for (bool compress : {false, true})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << "type " << s.type << " frames " << s.frames << " channels "
                                            << s.channels << " planes " << s.planes << " compress " << compress);
            BioImage::globalCompressOnSave = compress;
            BioImage out(1);
            makeImage(out, s, std::uint32_t(s.type * 31 + s.frames));
            const std::uint32_t kind = out.chooseCompression();
            // Frames below 500 bytes stay plain even with the switch on. A 24 x 20 frame of type 2
            // has 960 bytes and becomes kind 1, or kind 4 with two or more planes, while the 10 x
            // 10 frame has 200 bytes and stays kind 0.
            if (!compress || out.frameBytes(0) < 500)
                EXPECT_EQ(kind, 0u);
            else
                EXPECT_EQ(kind, s.planes >= 2 ? 4u : 1u);
            const std::string p = save(out, "t.dtf");
            // Only the low byte is the kind. Higher bits carry other facts: the FLIM test finds
            // 0x10000 there, and the JPEG test a coding number in the second byte.
            EXPECT_EQ(out.storedCompression & 0xFF, kind);

            BioImage in(1);
            ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
            EXPECT_EQ(in.storedCompression, out.storedCompression);
            EXPECT_EQ(in.pixelType_(), s.type);
            EXPECT_EQ(in.frameCount(), s.frames);
            EXPECT_EQ(in.wavelengthCount, s.channels);
            EXPECT_EQ(in.planeCount, s.planes);
            EXPECT_EQ(bytesOf(in), bytesOf(out));
            // Packs both headers afresh from the images in memory and compares them byte by byte,
            // so a header field that gets lost in saving or loading shows up with its offset.
            std::uint8_t a[868], b[868];
            out.packImageHeader(a, true);
            in.packImageHeader(b, true);
            for (int i = 0; i < 868; ++i)
                EXPECT_EQ(a[i], b[i]) << "header byte " << i;

            // One frame at a time, as sequences on disk read them.
            ElOpFile f(p);
            ASSERT_EQ(f.openRead(), 0);
            const std::int64_t last = s.frames - 1;
            std::vector<std::uint8_t> frame(std::size_t(in.frameBytes(last)));
            ASSERT_EQ(in.readFrameFromDataFile(f, last, frame.data()), 0);
            // The frame's place in memory is found from the pixels of the frames before it: for a
            // shape of 5 frames, last is 4 and the comparison starts after four frames' worth of
            // pixels.
            EXPECT_EQ(std::memcmp(frame.data(), in.pixelBase() + in.pixelsForFrames(last) * in.bytesPerPixel(),
                                  frame.size()),
                      0);
        }
}

// The three parts build on each other with the same image: a reload of equal size must keep the
// buffer's address, a file of another size must load correctly, and a failed load must leave no
// buffer.
TEST_F(DataBlock, LoadingAgainKeepsABufferOfTheRecordsSize)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        BioImage::globalCompressOnSave = compress;
        BioImage out(1), other(1);
        makeImage(out, {2, 64, 48, 1, 6, 1}, 5);
        makeImage(other, {2, 64, 40, 1, 6, 1}, 6);
        const std::string p = save(out, "same.dts"), q = save(other, "other.dts");
        BioImage in(1);
        ASSERT_EQ(load(in, p), 0);
        // Only the address is kept, to compare after the reload. The pointer must not be read
        // through once another size has been loaded.
        const std::uint8_t* buffer = in.elopDatabuf.data();
        // Whatever the buffer holds before (here: edits) the load gives the file's bytes.
        std::memset(in.elopDatabuf.data(), 0xAB, std::size_t(in.elopDatabuf.count()));
        ASSERT_EQ(load(in, p), 0);
        EXPECT_EQ(in.elopDatabuf.data(), buffer);
        EXPECT_TRUE(in.databuf_valid);
        EXPECT_EQ(bytesOf(in), bytesOf(out));
        // Another size gets a buffer of its own.
        ASSERT_EQ(load(in, q), 0);
        EXPECT_EQ(bytesOf(in), bytesOf(other));
        // A load that fails gives the buffer back: nothing of the last image stays.
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ElOpFile(p).readAll(bytes), 0);
        // Half the file still has its full headers, since the block of either form is far longer
        // than the 1024 header bytes. The load therefore fails on the missing data, not on a
        // broken header.
        bytes.resize(bytes.size() / 2);
        overwrite(p, bytes);
        EXPECT_NE(load(in, p), 0);
        EXPECT_EQ(in.elopDatabuf.data(), nullptr);
        EXPECT_FALSE(in.databuf_valid);
    }
}

// Both images have the same shape and seed, so the coded frames must agree too. If the order in
// which frames finish coding influenced the output, the two blocks could differ.
TEST_F(DataBlock, ParallelCodingGivesTheBytesOfOneCoder)
{
    BioImage::globalCompressOnSave = true;
    BioImage a(1), b(1);
    makeImage(a, {2, 64, 48, 1, 40, 1}, 7);
    makeImage(b, {2, 64, 48, 1, 40, 1}, 7);
    std::vector<std::uint8_t> fa, fb;
    ElOpFile(save(a, "a.dtf")).readAll(fa);
    ElOpFile(save(b, "b.dtf")).readAll(fb);
    // Must hold before the comparison below, which moves both iterators 1024 bytes past the start.
    ASSERT_GT(fa.size(), 1024u);
    // the data blocks agree byte for byte (the headers carry the file's own fields)
    EXPECT_TRUE(std::equal(fa.begin() + 1024, fa.end(), fb.begin() + 1024, fb.end()));
}

// The saved frame number, 7, is restored by work on the main queue, not by the load itself. The
// order of the checks matters: frame 0 is current until the queue is drained, and frame 7
// afterwards.
TEST_F(DataBlock, BackgroundLoadReturnsToTheFrameShownBefore)
{
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    makeImage(out, {2, 64, 64, 1, 12, 1}, 3);
    out.currentFrame = 7;
    const std::string p = save(out, "t.dts");
    BioImage in(1);
    ASSERT_EQ(load(in, p), 0);
    EXPECT_EQ(in.currentFrame, 0);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(in.currentFrame, 7);
    EXPECT_EQ(in.loadedFrames.load(), 12);
    EXPECT_EQ(bytesOf(in), bytesOf(out));
}

// The offsets in the cases follow from a one-frame record of kind 1. The block starts at 1024 with
// a 10-byte tag and a 4-byte kind; one 4-byte frame time follows at +14, then two 4-byte offsets
// at +18 and +22, and the coded frame at +26. Other frame counts would move everything after the
// time.
TEST_F(DataBlock, DamagedBlocksEndInTheProgramsStatus)
{
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    makeImage(out, {2, 32, 32, 1, 1, 1}, 5);
    const std::string p = save(out, "t.dtf");
    std::vector<std::uint8_t> good;
    ElOpFile(p).readAll(good);
    auto rewrite = [&](const std::vector<std::uint8_t>& bytes) {
        ElOpFile f(p);
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(f.write(bytes.size(), bytes.data()), 0);
        f.close();
    };
    const std::size_t block = 1024;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        int status;
    };
    // Each damage works on a fresh copy of the good file. The frame count lies at 156 + 198, and
    // 0x7F in its top byte turns 1 into 0x7F000001. Byte block + 25 is the top byte of the second
    // offset, the end of the frame. The bad tree overwrites the coded frame but spares the 4-byte
    // end word.
    const Case cases[] = {
        {"kind 3", [&](auto& b) { b[block + 10] = 3; }, 270},
        {"frame count far beyond the record", [&](auto& b) { b[156 + 198 + 3] = 0x7F; }, 260},
        {"offset past the record", [&](auto& b) { b[block + 14 + 4 + 4 + 3] = 0x40; }, 266},
        {"a bad tree", [&](auto& b) { std::memset(b.data() + block + 14 + 4 + 8, 0xFF, good.size() - block - 26 - 4); }, 266},
        {"truncated", [&](auto& b) { b.resize(b.size() - 40); }, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        c.damage(bad);
        rewrite(bad);
        BioImage in(1);
        const int st = load(in, p);
        EXPECT_NE(st, 0);
        // The exact status is compared for 266 and 270; rows listed with 260 are held only to a
        // nonzero result.
        if (c.status == 266) {
            EXPECT_EQ(st, 266);
            EXPECT_EQ(lastErrorMessage(), "File is corrupted!");
        } else if (c.status == 270) {
            EXPECT_EQ(st, 270);
        }
    }
}

// One State serves all the calls in turn, so each call must also work with what the previous one
// left in it.
TEST(Huffman8, StatedStreamsAndRoundTrips)
{
    Huffman8::State s;
    Huffman8::init(s);
    auto code = [&](const std::vector<std::uint8_t>& in) {
        listT<unsigned char> out(0, 1000);
        EXPECT_EQ(Huffman8::encode(s, in.data(), std::int64_t(in.size()), nullptr, &out), 0);
        return std::vector<std::uint8_t>(out.data(), out.data() + out.count());
    };
    EXPECT_EQ(code({}), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(code({0, 0, 1}), (std::vector<std::uint8_t>{128, 64, 24}));
    // A run of a single value codes to the same two bytes whatever its length, because the stream
    // holds no count. Fifty nines are coded here, and below the same two bytes are decoded to a
    // hundred nines. The caller must therefore know how much to expect.
    EXPECT_EQ(code(std::vector<std::uint8_t>(50, 9)), (std::vector<std::uint8_t>{4, 128}));
    // The filling of 0xEE differs from the expected 9, so a value the decoder leaves out cannot
    // pass unnoticed.
    std::vector<std::uint8_t> out(100, 0xEE);
    EXPECT_EQ(Huffman8::decode(s, std::vector<std::uint8_t>{4, 128}.data(), 2, 100, out.data()), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(100, 9));

    std::vector<std::uint32_t> values(5000);
    // The product is cut to 32 bits, which spreads the values over the whole range; unsigned
    // arithmetic makes the wrap well defined.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::uint32_t(i * i * 2654435761u);
    heapT<std::uint32_t> v(std::int64_t(values.size()), false);
    std::memcpy(v.data(), values.data(), values.size() * 4);
    // The coded bytes stay in s.output, and the decode calls below read them from there, so
    // nothing may encode with this state in between.
    ASSERT_EQ(Huffman8::encodeVector(s, v), 0);
    std::vector<std::uint32_t> back(values.size());
    ASSERT_EQ(Huffman8::decode(s, s.output.data(), s.output.count(), std::int64_t(back.size() * 4), back.data()), 0);
    EXPECT_EQ(back, values);
    // Half the stream cannot give the 20000 bytes asked for, and the decoder answers 270 instead
    // of reading past the input.
    EXPECT_EQ(Huffman8::decode(s, s.output.data(), s.output.count() / 2, std::int64_t(back.size() * 4), back.data()),
              270);
    // With both trailing pointers null the encoder answers 256.
    EXPECT_EQ(Huffman8::encode(s, values.data(), 4, nullptr, nullptr), 256);
}

namespace {

// A record written by a big-endian machine: the header in its order, the block
// as form 0 (plain) or 1 (frame records of 16-bit samples as that machine holds them).
// A record as a big-endian machine writes it: the image's headers in big-endian
// order (the header size word excepted), the given data block and the end word.
std::vector<std::uint8_t> bigEndianRecordAround(BioImage& im, const std::vector<std::uint8_t>& block)
{
    std::vector<std::uint8_t> rec(1024);
    // The flag makes packHeader write in big-endian order. It is put back straight afterwards
    // because the tests go on to use this image as the reference in memory.
    im.isIntel = false;
    // The size in the header counts the 1024 header bytes, the block and the 4-byte end word, so a
    // block of 100 bytes gives 1128. The end word written below holds the same total.
    im.packetSizeInFile_ = 1024 + block.size() + 4;
    im.packHeader(rec.data());
    im.isIntel = true;
    rec[4] = 0x00, rec[5] = 0x04; // header size 1024, always little-endian
    rec.insert(rec.end(), block.begin(), block.end());
    const std::uint32_t size = std::uint32_t(rec.size() + 4);
    for (int k = 0; k < 4; ++k)
        rec.push_back(std::uint8_t(size >> (8 * k)));
    return rec;
}

// Gives the plain form or the one with coded frames. Both hold the frame times first; the coded
// form puts a tag and the kind before them and an offset table after them.
std::vector<std::uint8_t> bigEndianRecord(BioImage& im, bool compressed)
{
    const std::int64_t F = im.frameCount_, B = im.bytesPerPixel();
    std::vector<std::uint8_t> block;
    if (compressed) {
        block.insert(block.end(), {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0});
        kv::appendBE(block, 1, 4);
    }
    for (std::int64_t f = 0; f < F; ++f)
        kv::appendBE(block, std::uint32_t(*im.frameTimeEntry(f)), 4);
    auto valueBytesBE = [&](std::int64_t f) {
        // the frame's pixels in big-endian memory
        std::vector<std::uint8_t> be;
        const std::uint8_t* p = im.pixelBase() + im.pixelsForFrames(f) * B;
        // Reverses the bytes within each pixel and keeps the order of the pixels. On a
        // little-endian machine a 16-bit 0x1234 lies as 34 12 and is pushed as 12 34; pixels of
        // one byte pass unchanged.
        for (std::int64_t i = 0; i < im.frameBytes(f); i += B)
            for (std::int64_t k = B - 1; k >= 0; --k)
                be.push_back(p[i + k]);
        return be;
    };
    if (!compressed) {
        for (std::int64_t f = 0; f < F; ++f) {
            auto be = valueBytesBE(f);
            block.insert(block.end(), be.begin(), be.end());
        }
    } else {
        const std::size_t table = block.size();
        // Reserves the table before the coded frames, since their offsets are known only as they
        // are appended. There is one entry more than there are frames: two frames take three
        // entries, 12 bytes, and the last entry marks the end of the second frame.
        block.resize(block.size() + 4 * std::size_t(F + 1));
        std::vector<std::uint32_t> offsets;
        for (std::int64_t f = 0; f < F; ++f) {
            // Offsets count from the start of the record, hence the 1024 header bytes on top of
            // the position in the block.
            offsets.push_back(std::uint32_t(1024 + block.size()));
            auto be = valueBytesBE(f);
            std::vector<std::uint16_t> samples(be.size() / 2);
            // Reads the bytes in pairs with the first as the high byte. A 32-bit 0x11223344
            // becomes 0x1122 and then 0x3344, and two neighbouring one-byte pixels 5 and 6 become
            // 0x0506.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = std::uint16_t(be[2 * i] << 8 | be[2 * i + 1]);
            Huffman16::State s;
            listT<unsigned short> words(0, 1000);
            EXPECT_EQ(Huffman16::encode(s, samples.data(), std::int64_t(samples.size() * 2), &words), 0);
            for (std::int64_t i = 0; i < words.count(); ++i)
                kv::appendBE(block, *words.at(i), 2);
        }
        offsets.push_back(std::uint32_t(1024 + block.size()));
        for (std::size_t i = 0; i < offsets.size(); ++i)
            for (int k = 0; k < 4; ++k)
                block[table + 4 * i + std::size_t(k)] = std::uint8_t(offsets[i] >> (8 * (3 - k)));
    }
    return bigEndianRecordAround(im, block);
}

} // namespace

// Covers pixels of different widths, because each width is swapped differently and one-byte pixels
// must not be swapped at all except within their 16-bit coded samples.
TEST_F(DataBlock, BigEndianBlocksReadWithTheirValuesSwapped)
{
    const Shape shapes[] = {{2, 24, 20, 1, 2, 1}, {8, 24, 20, 1, 1, 1}, {1, 32, 20, 1, 1, 1}, {6, 24, 20, 1, 1, 1}};
    for (bool compressed : {false, true})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << "type " << s.type << " compressed " << compressed);
            BioImage out(1);
            makeImage(out, s, 11);
            const std::vector<std::uint8_t> rec = bigEndianRecord(out, compressed);
            const std::string p = path("be.dtf");
            ElOpFile f(p);
            ASSERT_EQ(f.createForWriting(), 0);
            ASSERT_EQ(f.write(rec.size(), rec.data()), 0);
            f.close();
            BioImage in(1);
            ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
            // The image keeps the byte order of its file in this flag, although its pixels and
            // frame times are in the machine's own order after the load.
            EXPECT_FALSE(in.isIntel);
            EXPECT_EQ(bytesOf(in), bytesOf(out));
        }
}

// The sizes are chosen to need more than one piece. The first shape has 1024 x 1000 x 2 x 7 =
// 14336000 bytes, two pieces of 6 MiB and a smaller one. The last has exactly 15 MiB, so its third
// piece is half full.
TEST_F(DataBlock, PlainBlocksOfManyReadPiecesLoadTheirPixelsFreshAndAgain)
{
    // random plain blocks of several read jobs (6 MiB each) and a part one, in
    // both byte orders, into a new image and again into the same one
    const Shape shapes[] = {{2, 1024, 1000, 1, 7, 1}, {6, 700, 900, 1, 5, 1}, {1, 2048, 1536, 1, 5, 1}};
    for (bool bigEndian : {false, true})
        for (const Shape& s : shapes) {
            SCOPED_TRACE(testing::Message() << "type " << s.type << (bigEndian ? " big-endian" : " little-endian"));
            BioImage out(1);
            makeImage(out, s, 17 + std::uint32_t(s.type));
            std::string p;
            if (bigEndian) {
                p = path("be.dtf");
                overwrite(p, bigEndianRecord(out, false));
            } else {
                p = save(out, "plain.dts");
            }
            BioImage in(1);
            ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
            EXPECT_EQ(bytesOf(in), bytesOf(out));
            // Spoils the pixels only, so that a piece the reload skipped would show as 0x5A. The
            // frame times keep their values.
            std::memset(in.pixelBase(), 0x5A, std::size_t(in.elopDatabuf.count() - 4 * in.allocatedFrames));
            ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
            EXPECT_EQ(bytesOf(in), bytesOf(out));
        }
}

// The pages of a new image are made before its pixels are read in; a reload
// into the buffer the image has written already reads straight into it (asking
// the system to make its pages again would only cost), with the file's pixels.
TEST_F(DataBlock, AReloadReadsIntoTheWrittenBufferWithoutMakingItsPagesAgain)
{
    // The steps share one image and must run in this order: whether pages are made depends on the
    // buffer the step before has left. Each Step refers to the paths and images above rather than
    // copying them, so those must outlive the table.
    BioImage out(1), other(1);
    makeImage(out, {2, 1024, 1000, 1, 7, 1}, 41);
    makeImage(other, {2, 1024, 900, 1, 7, 1}, 42);
    const std::string p = save(out, "reload.dts"), q = save(other, "other.dts");
    BioImage in(1);
    struct Step {
        const char* what;
        const std::string& file;
        const BioImage& pixels;
        bool pagesMade;
    };
    const Step steps[] = {
        {"first load, new buffer", p, out, true},
        {"first reload", p, out, false},
        {"second reload", p, out, false},
        {"another size, new buffer", q, other, true},
        {"reload of that", q, other, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Before the first load there is no buffer to fill. Later the writing both spoils the old
        // pixels and makes sure the pages have been touched.
        if (in.elopDatabuf.data())
            std::memset(in.pixelBase(), 0x5A, std::size_t(in.elopDatabuf.count() - 4 * in.allocatedFrames));
        // The counter keeps adding up, so the amount for one load is the difference between two
        // readings. Since load waits for the background loader, the loader's share is included.
        const std::uint64_t before = kv::bytesPreparedForWriting();
        ASSERT_EQ(load(in, s.file), 0) << lastErrorMessage();
        const std::uint64_t made = kv::bytesPreparedForWriting() - before;
        if (s.pagesMade)
            EXPECT_GT(made, std::uint64_t(s.pixels.pixelDataBytes()) / 2);
        else
            EXPECT_EQ(made, 0u);
        EXPECT_EQ(bytesOf(in), bytesOf(s.pixels));
    }
}

// Runs once with one block of photon data and once with two, because block numbers are expected
// back only when there is more than one block.
TEST_F(DataBlock, FlimDataSurviveEvenWithCompressionOff)
{
    for (int blocks : {1, 2}) {
        SCOPED_TRACE(blocks);
        BioImage::globalCompressOnSave = false;
        BioImage out(1);
        makeImage(out, {2, 8, 8, 1, 1, 1}, 2); // 128 bytes a frame: plain without FLIM data
        auto* px = reinterpret_cast<std::uint16_t*>(out.pixelBase());
        for (int i = 0; i < 64; ++i)
            px[i] = std::uint16_t(i % 5);
        out.flimStore = std::make_shared<FlimImage>();
        // The pixels must be set before this point, since the photon index is built from their
        // counts. Setting them later would leave start indices that no longer fit.
        out.flimStore->reset(out);
        out.flimStore->buildPhotonIndex(out);
        for (int b = 0; b < blocks; ++b)
            out.flimStore->blocks.push_back(std::vector<std::uint8_t>(300, std::uint8_t(b + 1)));
        if (blocks > 1)
            for (std::size_t i = 0; i < out.flimStore->blockNumbers.size(); ++i)
                out.flimStore->blockNumbers[i] = std::uint16_t(i % 3);
        const std::string p = save(out, "flim.dtf");
        // This bit is set beside the kind when the record carries FLIM data, although the 128-byte
        // frame alone would be plain.
        EXPECT_EQ(out.storedCompression & 0x10000u, 0x10000u);
        BioImage in(1);
        ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
        ASSERT_TRUE(in.flimStore);
        EXPECT_EQ(in.flimStore->blocks, out.flimStore->blocks);
        EXPECT_EQ(in.flimStore->startIndices, out.flimStore->startIndices);
        if (blocks > 1)
            EXPECT_EQ(in.flimStore->blockNumbers, out.flimStore->blockNumbers);
        else
            EXPECT_TRUE(in.flimStore->blockNumbers.empty());
        EXPECT_EQ(bytesOf(in), bytesOf(out));
    }
}

// The image has 256 x 257 = 65792 pixels, enough to place 65538 full ones. Both limits are tested
// twice: when the index is built in memory and when the loader builds it again from the saved
// pixels.
TEST_F(DataBlock, ThePhotonIndexRunsPast2To31AndRefusesWhatItCannotHold)
{
    // 65535 photons in each of the first `full` pixels: the start of pixel 65537 is
    // 2^32 - 1, the last the stored index holds; one more full pixel needs more.
    const struct {
        std::int64_t full;
        int status;
    } cases[] = {{65537, 0}, {65538, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        BioImage::globalCompressOnSave = false;
        BioImage out(1);
        makeImage(out, {2, 256, 257, 1, 1, 1}, 3);
        auto* px = reinterpret_cast<std::uint16_t*>(out.pixelBase());
        for (std::int64_t i = 0; i < 256 * 257; ++i)
            px[i] = i < c.full ? 65535 : 0;
        out.flimStore = std::make_shared<FlimImage>();
        out.flimStore->reset(out);
        EXPECT_EQ(out.flimStore->buildPhotonIndex(out), c.status);
        if (c.status == 0) {
            // The product is 2147516415, just above 2^31 = 2147483648, so an index handled as a
            // signed 32-bit number would go wrong here.
            EXPECT_EQ(out.flimStore->startIndices[32769], 32769u * 65535u); // past 2^31
            // Pixels after the last full one hold no photons, so their starts all stay at the
            // total, 65537 x 65535 = 0xFFFFFFFF.
            EXPECT_EQ(out.flimStore->startIndices.back(), 0xFFFFFFFFu);
        }
        // Marks the index as one the reader can work out from the pixels. That is why the second
        // case saves without error and gives its 270 only when it is loaded.
        out.flimStore->startIndicesDerivable = true;
        out.flimStore->blocks.push_back(std::vector<std::uint8_t>(30, 7));
        const std::string p = save(out, "many.dtf");
        BioImage in(1);
        EXPECT_EQ(load(in, p), c.status);
        if (c.status == 0) {
            ASSERT_TRUE(in.flimStore);
            EXPECT_EQ(in.flimStore->startIndices.back(), 0xFFFFFFFFu);
        }
    }
}

TEST_F(DataBlock, ALoadedFlimFileGivesItsHistogramAndLifetimes)
{
    // 16 x 16 photon counts in coded frames (read in the background), the
    // photons of frame 0 decaying with 1.5 ns and of frame 1 with 3 ns; the
    // further frames' photons are not kept, but their counts make the reader
    // take a while. The index is left to the reader to build from the pixels,
    // which it can do only once every frame is in.
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    makeImage(out, {2, 16, 16, 1, 1500, 1}, 5);
    // The width of one time step in ns; 4096 steps cover 50 ns.
    const double width = 0.01220703125;
    std::vector<int> decays[2];
    // Builds an exact decay without random numbers: step 100 + t gets round(12 x exp(-t x width /
    // lifetime)) photons. For 1.5 ns that is 12 photons at step 100 and the last single one at
    // step 490, where the rounded value is still 1.
    for (int f = 0; f < 2; ++f)
        for (int t = 0; t + 100 < 4096; ++t)
            for (int k = int(std::lround(12 * std::exp(-t * width / (f ? 3.0 : 1.5)))); k > 0; --k)
                decays[f].push_back(100 + t);
    std::vector<std::vector<int>> perPixel;
    auto* px = reinterpret_cast<std::uint16_t*>(out.pixelBase());
    // Covers frames 0 and 1 of 256 pixels each, so i / 256 picks the decay. Pixel 16 is the first
    // of row 1 in frame 0, and 256 + 17 the second of row 1 in frame 1; these are the emptied ones
    // checked at the end.
    for (int i = 0; i < 512; ++i) {
        // the first two columns carry photons, and one pixel of them none
        perPixel.push_back(i % 16 >= 2 || i == 16 || i == 256 + 17 ? std::vector<int>{} : decays[i / 256]);
        px[i] = std::uint16_t(perPixel.back().size());
    }
    out.flimStore = flimtesting::storeOf(perPixel);
    std::uint32_t x = 7;
    // Continues the index where the store of the first 512 pixels stops: each pixel starts at the
    // sum of the counts before it. The shift leaves 10 bits, at most 1023 photons a pixel, so the
    // further pixels add at most 383488 x 1023 = 392308224 and the sum stays within 32 bits.
    for (std::int64_t i = 512, sum = out.flimStore->startIndices.back() + px[511]; i < 1500 * 256; ++i) {
        x = x * 1103515245u + 12345u;
        px[i] = std::uint16_t(x >> 22);
        out.flimStore->startIndices.push_back(std::uint32_t(sum));
        sum += px[i];
    }
    // A frame has 16 x 16 x 2 = 512 bytes, just over the limit of 500 for coding. A smaller frame
    // would be plain and would not test the coded path.
    ASSERT_EQ(out.chooseCompression(), 1u);
    const std::string p = save(out, "flim2.dtf");

    flimtesting::FitWindowPreferences prefs;
    BioImage in(1);
    // Calls loadRecord directly instead of the fixture's load, so that the index is compared
    // before anything here has waited. It must already be complete when loadRecord returns.
    in.setFilePath(p);
    ASSERT_EQ(in.loadRecord(0, 0, false), 0) << lastErrorMessage();
    ASSERT_TRUE(in.flimStore);
    EXPECT_EQ(in.flimStore->startIndices, out.flimStore->startIndices);
    waitLoaded(in);
    // The histogram of the current frame holds every photon of frame 0.
    const FlimHist h = flim::imageHistogram(in);
    std::vector<std::uint32_t> expected(4096, 0);
    for (int i = 0; i < 256; ++i)
        for (int t : perPixel[std::size_t(i)])
            ++expected[std::size_t(t)];
    EXPECT_EQ(h.counts, expected);
    // Each pixel's lifetime, as the lifetime display shows it.
    for (int f = 0; f < 2; ++f) {
        heapT<float> taus;
        ASSERT_EQ(flim::regionLifetimes(in, f, 0, 0, taus, nullptr), 0);
        ASSERT_EQ(taus.count(), 256);
        EXPECT_NEAR(taus.data()[1], f ? 3.0 : 1.5, 0.1) << f;
        // Index 16 in frame 0 and 17 in frame 1 are the pixels emptied on purpose, and index 5
        // lies outside the two filled columns. Without photons the lifetime is exactly 0.
        EXPECT_EQ(taus.data()[f ? 17 : 16], 0.0f);
        EXPECT_EQ(taus.data()[5], 0.0f);
    }
}

// A copy may be refused, may fail in the background or may load with wrong pixels; each of these
// is allowed. The generator starts from a fixed number, so every run makes the same copies.
TEST_F(DataBlock, ScrambledCopiesNeverCrashOrHang)
{
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    makeImage(out, {2, 32, 16, 2, 4, 2}, 9); // plane records, loaded in the background
    const std::string p = save(out, "s.dts");
    std::vector<std::uint8_t> good;
    ElOpFile(p).readAll(good);
    std::uint32_t x = 99;
    int loaded = 0, refused = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<std::uint8_t> bad = good;
        for (int k = 0; k < 1 + round % 4; ++k) {
            x = x * 1103515245u + 12345u;
            // The position runs from 1024 to the fifth byte from the end, so neither the headers
            // nor the 4-byte end word is touched. One to four bytes change in each round.
            const std::size_t at = 1024 + (x >> 8) % (good.size() - 1028);
            bad[at] = std::uint8_t(x >> 3);
        }
        // Every tenth copy is also cut short, to a length between 1024 and one byte less than the
        // file.
        if (round % 10 == 9)
            bad.resize(1024 + (x >> 4) % (good.size() - 1024));
        overwrite(p, bad);
        BioImage in(1);
        const int st = load(in, p);
        if (st != 0) {
            ++refused;
            continue;
        }
        ++loaded;
        // The scrambled bytes lie behind the headers: the image keeps its shape.
        EXPECT_EQ(in.frameCount(), out.frameCount()) << round;
        EXPECT_EQ(in.wavelengthCount, out.wavelengthCount) << round;
        if (!in.loadFailed.load()) {
            // whatever decoded is there, and every frame answers without waiting forever
            for (std::int64_t fr = 0; fr < in.frameCount(); ++fr)
                EXPECT_NE(in.frameData(fr, 0, 0, 0), nullptr) << round << " frame " << fr;
        }
    }
    // If every copy were refused, the checks on loaded images above would never have run.
    EXPECT_GT(loaded, 0) << refused << " copies were refused";
    // By now the loaded copies are destroyed, so work they left on the queue must cope with that.
    kv::dispatch::drainMainQueue();
}

// The cases overwrite the pixel type at the start of the image header or the four bytes at +32,
// and leave the coded data as it was. The refusal must come from loadRecord itself, before any
// background loading.
TEST_F(DataBlock, HeadersOfFramesWithoutPixelsAreDamaged)
{
    // Frames of 0 bytes would leave the background loader nothing to mark loaded.
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    makeImage(out, {2, 32, 16, 1, 4, 2}, 3); // plane records, loaded in the background
    const std::string p = save(out, "empty.dts");
    std::vector<std::uint8_t> good;
    ElOpFile(p).readAll(good);
    const std::size_t image = 156; // the image header follows the element header
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"pixel type 0", image + 0, {0, 0}},
        {"pixel type 99", image + 0, {99, 0}},
        {"no sub-rectangle", image + 32, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + std::ptrdiff_t(c.at));
        overwrite(p, bad);
        BioImage in(1);
        // Replaces whatever text an earlier case has left, so that the message compared below has
        // to come from this load.
        storePendingText("");
        EXPECT_EQ(load(in, p), 266);
        EXPECT_EQ(lastErrorMessage(), "File is corrupted!");
    }
}

// The good record of each case is saved first and only its claims are changed, so the counts
// disagree with data that are otherwise in order.
TEST_F(DataBlock, HeadersThatClaimMoreThanTheBlockHoldsAreRefused)
{
    // Counts the coded data cannot give end in an error before the pixels get
    // memory: no block of the claimed size is asked of the heap.
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    const std::size_t image = 156, block = 1024;
    struct Case {
        const char* what;
        Shape shape;
        int points;
        std::uint32_t kind;
        std::function<void(std::vector<std::uint8_t>&)> lie;
        int status;
    };
    // The lies are written at fixed header offsets. The field at +6 holds twice the planes less
    // one, so 0xFFFE claims 32768. In the third case kind 3 alone would give 270; the answer 260
    // shows that the frame count is refused first. In the last, 8192 x 8192 x 2 bytes x 2 planes x
    // 3 frames make 805306368 bytes.
    const Case cases[] = {
        // frame records of 32 x 32 frames claiming 32768 planes each
        {"planes", {2, 32, 32, 1, 3, 1}, 0, 1,
         [](auto& b) { b[image + 6] = 0xFE, b[image + 7] = 0xFF; }, 266},
        // one stream of 40 points claiming half a billion frames
        {"frames of a stream", {2, 40, 1, 1, 3, 1}, 40, 2, [&](auto& b) { put32(b, image + 198, 0x20000001u); },
         260},
        // a block of a form the program cannot read claiming half a billion frames
        {"frames of an unknown form", {2, 32, 32, 1, 3, 1}, 0, 1,
         [&](auto& b) {
             put32(b, image + 198, 0x20000001u);
             put32(b, block + 10, 3);
         },
         260},
        // plane records of 32 x 32 planes whose sensor and sub-image claim
        // 8192 x 8192 pixels each (0.8 GB in all)
        {"pixels of plane records", {2, 32, 32, 1, 3, 2}, 0, 4,
         [](auto& b) {
             for (std::size_t at : {image + 24, image + 26, image + 40, image + 42})
                 b[at] = 0x00, b[at + 1] = 0x20;
         },
         266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BioImage::globalCompressOnSave = true;
        BioImage out(1);
        makeImage(out, c.shape, 6);
        for (int i = 0; i < c.points; ++i)
            out.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(i), 1, 1});
        const std::string p = save(out, "lying.dts");
        // Makes sure the record has the layout the lie is meant for; a change in how kinds are
        // chosen would otherwise leave the case testing something else.
        ASSERT_EQ(out.storedCompression & 0xFF, c.kind);
        std::vector<std::uint8_t> bytes;
        ElOpFile(p).readAll(bytes);
        c.lie(bytes);
        overwrite(p, bytes);
        BioImage in(1);
        storePendingText("");
        {
            // Lives in a block of its own so that it watches just the load, not the saving before
            // it. The bound of 1 MiB is checked only where the measurement is available.
            kvtest::LargestHeapRequest heap;
            EXPECT_EQ(load(in, p), c.status);
            if (kvtest::LargestHeapRequest::available())
                EXPECT_LT(heap.bytes(), std::size_t(1) << 20);
        }
        if (c.status == 266)
            EXPECT_EQ(lastErrorMessage(), "File is corrupted!");
    }
}

// A point takes three 16-bit values, 6 bytes, so 2^25 points would need 201326592 bytes.
TEST_F(DataBlock, APointCountBeyondTheFileGetsNoMemory)
{
    // A header of a small file claiming 2^25 points (200 MB of coordinates) is
    // refused before the list is sized, whether or not its record size lies too.
    BioImage out(1);
    makeImage(out, {2, 8, 1, 1, 2, 1}, 3);
    for (int i = 0; i < 8; ++i)
        out.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(i), 1, 1});
    const std::string p = save(out, "points.dtf");
    std::vector<std::uint8_t> bytes;
    ElOpFile(p).readAll(bytes);
    const std::size_t image = 156;
    for (bool sizeLies : {false, true}) {
        SCOPED_TRACE(sizeLies);
        std::vector<std::uint8_t> lying = bytes;
        kv::storeLE32(lying.data() + image + 100, 1u << 25);
        // The record size at the start of the file is raised to almost 2 GiB, so a check of the
        // point count against that size alone would let the count through.
        if (sizeLies)
            kv::storeLE32(lying.data(), 0x7FFFFFF0u);
        overwrite(p, lying);
        BioImage in(1);
        EXPECT_NE(load(in, p), 0);
        EXPECT_EQ(in.pointList.count(), 0);
    }
}

// The 101 points take 202 bytes a frame and fall under the plain limit of 500, whereas the 100
// points are coded although their frame is just as small.
TEST_F(DataBlock, PointScansOfUpTo100PointsAreOneStream)
{
    // Up to 100 points: one coded stream, the frame times rebuilt from frame 0
    // and the exposure; 101 points of 16-bit samples are below 500 bytes: plain.
    for (int points : {100, 101}) {
        SCOPED_TRACE(points);
        BioImage::globalCompressOnSave = true;
        BioImage out(1);
        makeImage(out, {2, points, 1, 1, 6, 1}, 4);
        for (int i = 0; i < points; ++i)
            out.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(i), std::uint16_t(2 * i), 1});
        // A single stream stores no frame times, so these must follow the rule by which they are
        // rebuilt: frame 0 at 3 and each next one an exposure of 10 later. The steps of 100 from
        // fillPixels would not come back.
        for (std::int64_t f = 0; f < out.frameCount_; ++f)
            *out.frameTimeEntry(f) = std::int32_t(3 + 10 * f);
        const std::uint32_t kind = points <= 100 ? 2u : 0u;
        EXPECT_EQ(out.chooseCompression(), kind);
        const std::string p = save(out, "points.dtf");
        EXPECT_EQ(out.storedCompression & 0xFF, kind);
        BioImage in(1);
        ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
        EXPECT_EQ(in.storedCompression & 0xFF, kind);
        ASSERT_EQ(in.pointList.count(), points);
        EXPECT_EQ(in.pointList.at(points - 1)->y, 2 * (points - 1));
        EXPECT_EQ(bytesOf(in), bytesOf(out));
        ElOpFile f(p);
        ASSERT_EQ(f.openRead(), 0);
        std::vector<std::uint8_t> frame(std::size_t(in.frameBytes(0)));
        // A frame cannot be read alone out of a single stream, so the answer is 270; the plain
        // form of the 101 points allows it.
        EXPECT_EQ(in.readFrameFromDataFile(f, 0, frame.data()), kind == 2 ? 270 : 0);
    }
}

// Frame 3 of 6 is spoiled while the offset table stays correct. The load starts well and returns
// 0, and the error appears only in the loader's own status.
TEST_F(DataBlock, ABadRecordInTheBackgroundEndsTheLoadWithTheProgramsStatus)
{
    // Readers of the frames from the bad record on stop waiting.
    BioImage::globalCompressOnSave = true;
    BioImage out(1);
    const std::int64_t F = 6;
    makeImage(out, {2, 32, 32, 1, F, 1}, 8);
    const std::string p = save(out, "bad.dts");
    ASSERT_EQ(out.storedCompression & 0xFF, 1u);
    std::vector<std::uint8_t> bytes;
    ElOpFile(p).readAll(bytes);
    // The offset table follows the headers, the 14 bytes of tag and kind and the frame times: 1024
    // + 14 + 4 x 6 = 1062.
    const std::size_t table = 1024 + 14 + 4 * F;
    auto entry = [&](int i) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + table + 4 * i, 4);
        return std::size_t(v);
    };
    // Two neighbouring offsets bound a record, so this fills exactly frame 3.
    std::memset(bytes.data() + entry(3), 0xFF, entry(4) - entry(3));
    ElOpFile f(p);
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(f.write(bytes.size(), bytes.data()), 0);
    f.close();

    BioImage in(1);
    ASSERT_EQ(load(in, p), 0);
    EXPECT_TRUE(in.loadFailed.load());
    EXPECT_EQ(in.loaderStatus.load(), 266);
    // At most frames 0 to 2 can count as loaded. Frame 5 has a good record but lies after the bad
    // one, so it is answered with null as well.
    EXPECT_LE(in.loadedFrames.load(), 3);
    EXPECT_EQ(in.frameData(3, 0, 0, 0), nullptr);
    EXPECT_EQ(in.frameData(5, 0, 0, 0), nullptr);
}

namespace {

// A JPEG file image of one grey frame, as older files hold their records.
std::vector<std::uint8_t> jpegOf(const std::uint8_t* pixels, int width, int height)
{
    // The error handler must be set before the compressor is created, and the colour space before
    // jpeg_set_defaults, which derives its settings from it.
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels + std::size_t(info.next_scanline) * std::size_t(width));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The library updates mem and size when compression finishes, so the copy must not be made
    // earlier. The buffer comes from malloc and belongs to the caller, hence the free below.
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&info);
    std::free(mem);
    return out;
}

} // namespace

TEST_F(DataBlock, OldJpegFrameRecordsDecode)
{
    // Flat frames survive JPEG at full quality exactly; a record that is not a
    // JPEG image, or whose coding is neither Huffman nor JPEG, is reported, not
    // shown as an empty frame.
    enum Variant { intact, damagedJpeg, unknownCoding };
    for (Variant variant : {intact, damagedJpeg, unknownCoding}) {
        SCOPED_TRACE(int(variant));
        const bool damaged = variant != intact;
        BioImage im(1);
        const std::int64_t F = 2;
        makeImage(im, {1, 16, 16, 1, F, 1}, 1);
        for (std::int64_t f = 0; f < F; ++f)
            std::memset(im.pixelBase() + f * 256, int(40 + 100 * f), 256);
        std::vector<std::uint8_t> block = {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0};
        // The shift binds before the or: the low byte is kind 1 and the second byte the coding,
        // giving 0x201 for JPEG and 0x301 for the unknown one.
        kv::appendLE32(block, 1 | (variant == unknownCoding ? 3 : 2) << 8);
        for (std::int64_t f = 0; f < F; ++f)
            kv::appendLE32(block, std::uint32_t(*im.frameTimeEntry(f)));
        std::vector<std::vector<std::uint8_t>> records;
        for (std::int64_t f = 0; f < F; ++f)
            records.push_back(jpegOf(im.pixelBase() + f * 256, 16, 16));
        // The record keeps its length, so the offsets written below stay right and only the
        // decoding can fail.
        if (variant == damagedJpeg)
            std::memset(records[0].data(), 0x55, records[0].size());
        // The first record starts behind the headers, the block so far and the table of F + 1
        // offsets: 1024 + 22 + 12 = 1058 for two frames.
        std::uint32_t at = std::uint32_t(1024 + block.size() + 4 * (F + 1));
        for (const auto& r : records) {
            kv::appendLE32(block, at);
            at += std::uint32_t(r.size());
        }
        kv::appendLE32(block, at);
        for (const auto& r : records)
            block.insert(block.end(), r.begin(), r.end());
        std::vector<std::uint8_t> rec(1024);
        im.packetSizeInFile_ = 1024 + block.size() + 4;
        im.packHeader(rec.data());
        rec[4] = 0x00, rec[5] = 0x04; // header size 1024
        rec.insert(rec.end(), block.begin(), block.end());
        kv::appendLE32(rec, std::uint32_t(rec.size() + 4));
        const std::string p = path("jpeg.dts");
        ElOpFile f(p);
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(f.write(rec.size(), rec.data()), 0);
        f.close();

        BioImage in(1);
        const int st = load(in, p);
        if (damaged) {
            // The damage may be found during loadRecord or later by the loader, and either report
            // is accepted.
            EXPECT_TRUE(st != 0 || in.loadFailed.load());
            continue;
        }
        ASSERT_EQ(st, 0) << lastErrorMessage();
        EXPECT_EQ(in.storedCompression, 0x201u);
        EXPECT_EQ(bytesOf(in), bytesOf(im));
    }
}

TEST_F(DataBlock, BigEndianPointScanStreamsReadBack)
{
    // A big-endian machine codes its memory as 16-bit samples: a 32-bit value
    // comes back with its halves exchanged, and is put right on reading.
    for (int type : {2, 8}) {
        SCOPED_TRACE(type);
        BioImage out(1);
        const int points = 50;
        const std::int64_t F = 3;
        makeImage(out, {type, points, 1, 1, F, 1}, 6);
        for (int i = 0; i < points; ++i)
            out.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(i), std::uint16_t(300 + i), 2});
        // These times are not written to the block; the loader must arrive at them from frame 0
        // and the exposure.
        for (std::int64_t f = 0; f < F; ++f)
            *out.frameTimeEntry(f) = std::int32_t(3 + 10 * f);
        const std::int64_t B = out.bytesPerPixel();
        std::vector<std::uint16_t> samples; // the pixels as 16-bit samples of big-endian memory
        const std::uint8_t* px = out.pixelBase();
        for (std::int64_t i = 0; i < out.frameBytes(0) * F; i += B)
            for (std::int64_t h = 0; h < B; h += 2) {
                // Takes each pixel's 16-bit halves from the top down. With B = 4 the first sample
                // comes from bytes 3 and 2 and the second from bytes 1 and 0, so 0x11223344 gives
                // 0x1122, 0x3344. With B = 2 the sample is the pixel's own value.
                const std::int64_t hi = i + B - 1 - h, lo = hi - 1;
                samples.push_back(std::uint16_t(px[hi] << 8 | px[lo]));
            }
        Huffman16::State s;
        listT<unsigned short> words(0, 1000);
        ASSERT_EQ(Huffman16::encode(s, samples.data(), std::int64_t(samples.size() * 2), &words), 0);
        std::vector<std::uint8_t> block = {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0};
        // The block of kind 2 holds, after the tag, the kind, the frame count, three 16-bit values
        // for each point, the length of the stream in bytes and the stream itself.
        kv::appendBE(block, 2, 4);
        kv::appendBE(block, 3, 4);
        for (int i = 0; i < points; ++i) {
            kv::appendBE(block, std::uint64_t(i), 2);
            kv::appendBE(block, std::uint64_t(300 + i), 2);
            kv::appendBE(block, 2, 2);
        }
        kv::appendBE(block, std::uint64_t(words.count() * 2), 4);
        for (std::int64_t i = 0; i < words.count(); ++i)
            kv::appendBE(block, *words.at(i), 2);
        const std::vector<std::uint8_t> rec = bigEndianRecordAround(out, block);
        const std::string p = path("bepoints.dtf");
        ElOpFile f(p);
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(f.write(rec.size(), rec.data()), 0);
        f.close();
        BioImage in(1);
        ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
        EXPECT_EQ(in.storedCompression & 0xFF, 2u);
        ASSERT_EQ(in.pointList.count(), points);
        EXPECT_EQ(in.pointList.at(7)->y, 307);
        EXPECT_EQ(bytesOf(in), bytesOf(out));
    }
}

TEST_F(DataBlock, BigEndianPlaneRecordsReadBack)
{
    for (int type : {2, 8}) {
        SCOPED_TRACE(type);
        BioImage out(1);
        const std::int64_t F = 2, Z = 3;
        makeImage(out, {type, 24, 20, 1, F, int(Z)}, 12);
        const std::int64_t B = out.bytesPerPixel(), planeBytes = out.frameBytes(0) / Z;
        std::vector<std::uint8_t> block = {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0};
        kv::appendBE(block, 4, 4);
        for (std::int64_t f = 0; f < F; ++f)
            kv::appendBE(block, std::uint32_t(*out.frameTimeEntry(f)), 4);
        const std::size_t table = block.size();
        // Plane records use 8-byte offsets, one for each plane of each frame and one for the end:
        // 2 x 3 + 1 = 7 entries, 56 bytes. They run through all planes of a frame before the next
        // frame.
        block.resize(block.size() + 8 * std::size_t(F * Z + 1));
        std::vector<std::uint64_t> offsets;
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t z = 0; z < Z; ++z) {
                offsets.push_back(1024 + block.size());
                const auto* px = static_cast<const std::uint8_t*>(out.frameData(f, 0, 0, z));
                std::vector<std::uint16_t> samples; // 16-bit samples of big-endian memory
                for (std::int64_t i = 0; i < planeBytes; i += B)
                    for (std::int64_t h = 0; h < B; h += 2) {
                        const std::int64_t hi = i + B - 1 - h;
                        samples.push_back(std::uint16_t(px[hi] << 8 | px[hi - 1]));
                    }
                // Each plane is coded on its own with a new state, because each record must decode
                // without the others.
                Huffman16::State s;
                listT<unsigned short> words(0, 1000);
                ASSERT_EQ(Huffman16::encode(s, samples.data(), std::int64_t(samples.size() * 2), &words), 0);
                for (std::int64_t i = 0; i < words.count(); ++i)
                    kv::appendBE(block, *words.at(i), 2);
            }
        offsets.push_back(1024 + block.size());
        for (std::size_t i = 0; i < offsets.size(); ++i)
            for (int k = 0; k < 8; ++k)
                block[table + 8 * i + std::size_t(k)] = std::uint8_t(offsets[i] >> (8 * (7 - k)));
        const std::vector<std::uint8_t> rec = bigEndianRecordAround(out, block);
        const std::string p = path("beplanes.dts");
        ElOpFile f(p);
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(f.write(rec.size(), rec.data()), 0);
        f.close();
        BioImage in(1);
        ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
        EXPECT_FALSE(in.loadFailed.load());
        EXPECT_EQ(in.storedCompression & 0xFF, 4u);
        EXPECT_EQ(bytesOf(in), bytesOf(out));
    }
}

TEST_F(DataBlock, PlaneCountsTheRecordsCannotHoldAreRefused)
{
    // Frames of one value code to records of a single leaf, which decode to any
    // number of values: a header that gives such frames thousands of planes
    // must not turn a kilobyte file into thousands of copies of one plane.
    const std::size_t image = 156;
    struct Case {
        const char* what;
        Shape shape;
        bool oneValue;
        std::uint16_t planesField; // 2 x (planes - 1) + the first-F2 bit
        std::int64_t frames;       // the frame count written over the header's, or -1
        std::uint32_t kind;
        int status;
    };
    // The field gives field / 2 + 1 planes, the lowest bit aside: 0xFFFE is 32768, 0x8000 is 16385
    // and 0x0002 is 2. The rows with 0x7FFE and 0x8000 lie on either side of the sign change of a
    // 16-bit number.
    const Case cases[] = {
        {"32768 planes", {2, 32, 32, 1, 2, 1}, true, 0xFFFE, -1, 1, 266},
        {"32768 planes and the first-F2 bit", {2, 32, 32, 1, 2, 1}, true, 0xFFFF, -1, 1, 266},
        {"32767 planes of two frames", {2, 32, 32, 1, 2, 1}, true, 0xFFFC, -1, 1, 266},
        {"16384 planes, a positive 16-bit field", {2, 32, 32, 1, 2, 1}, true, 0x7FFE, -1, 1, 266},
        {"16385 planes, a negative 16-bit field", {2, 32, 32, 1, 2, 1}, true, 0x8000, -1, 1, 266},
        {"two planes", {2, 32, 32, 1, 2, 1}, true, 0x0002, -1, 1, 266},
        {"32768 planes of one frame", {2, 32, 32, 1, 1, 1}, true, 0xFFFE, -1, 1, 266},
        {"32768 planes of varied pixels", {2, 32, 32, 1, 2, 1}, false, 0xFFFE, -1, 1, 266},
        {"32768 planes and 65536 frames", {2, 32, 32, 1, 2, 1}, true, 0xFFFE, 65536, 1, 260},
        {"planes times frames beyond 32 bits", {2, 32, 32, 1, 2, 1}, true, 0xFFFE, 0x7FFFFFFF, 1, 260},
        {"32768 planes in plane records", {2, 32, 32, 1, 2, 2}, true, 0xFFFE, -1, 4, 260},
        {"32768 planes of a plain 8 x 8 block", {2, 8, 8, 1, 2, 2}, true, 0xFFFE, -1, 0, 260},
        {"65535 as the field of a plain block", {2, 8, 8, 1, 2, 2}, true, 0xFFFF, -1, 0, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BioImage::globalCompressOnSave = true;
        BioImage out(1);
        makeImage(out, c.shape, 8);
        // Pixels of one value make the records as small as they can be, and such records can
        // supply as many values as are asked for. The decoder alone would not notice the false
        // plane count.
        if (c.oneValue)
            std::memset(out.pixelBase(), 0, std::size_t(out.elopDatabuf.count() - 4 * out.allocatedFrames));
        const std::string p = save(out, "planes.dts");
        ASSERT_EQ(out.storedCompression & 0xFF, c.kind);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ElOpFile(p).readAll(bytes), 0);
        ASSERT_LT(bytes.size(), 5000u);
        {
            // the file as written opens with its own planes
            BioImage in(1);
            // Loads the file before it is changed, so a refusal below is due to the changed header
            // fields and nothing else.
            ASSERT_EQ(load(in, p), 0) << lastErrorMessage();
            EXPECT_EQ(in.planeCount, c.shape.planes);
            EXPECT_EQ(bytesOf(in), bytesOf(out));
        }
        bytes[image + 6] = std::uint8_t(c.planesField);
        bytes[image + 7] = std::uint8_t(c.planesField >> 8);
        if (c.frames >= 0)
            for (int i = 0; i < 4; ++i)
                bytes[image + 198 + std::size_t(i)] = std::uint8_t(c.frames >> (8 * i));
        overwrite(p, bytes);
        BioImage in(1);
        storePendingText("");
        EXPECT_EQ(load(in, p), c.status);
        if (c.status == 266)
            EXPECT_EQ(lastErrorMessage(), "File is corrupted!");
        // A refused file must leave neither a buffer nor the mark of a valid one.
        EXPECT_EQ(in.elopDatabuf.data(), nullptr);
        EXPECT_FALSE(in.databuf_valid);
    }
}
