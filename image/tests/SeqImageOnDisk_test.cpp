#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "platform/status.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/memoryInfo.h"

namespace {

// The value of pixel i of frame f: frames differ, so a pixel shows which frame it came from.
std::uint16_t pixelOf(std::int64_t f, std::int64_t i) { return std::uint16_t(f * 131 + i % 1009); }

class OnDisk : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ImageOptions::framesMayStayOnDisk = true;
        ImageOptions::saveBackParameters = false;
    }
    void TearDown() override
    {
        ImageOptions::framesMayStayOnDisk = false;
        kv::MemoryInfo::setCurrent(nullptr);
        TempFolder::TearDown();
    }
    // A 16-bit own data file of one channel; lastF2 adds a trailing auxiliary frame.
    std::string write(int width, int height, std::int64_t frames, bool trailing = false)
    {
        BioImage out(2);
        out.lastF2 = trailing ? 1 : 0;
        EXPECT_EQ(out.setupFormat({1, 1}, 2, width, height, 1, frames, 1), 0);
        for (std::int64_t f = 0; f < out.frameCount_; ++f) {
            auto* p = static_cast<std::uint16_t*>(out.frameData(f, 0, 0, 0));
            for (std::int64_t i = 0; i < std::int64_t(width) * height; ++i)
                p[i] = pixelOf(f, i);
            *out.frameTimeEntry(f) = std::int32_t(10 * f);
        }
        const std::string p = path("s.dts");
        std::filesystem::remove(p);
        touch(p);
        out.setFilePath(p);
        EXPECT_EQ(out.saveToDataFile(2), 0);
        return p;
    }
    static int open(SeqImageOffline& seq, const std::string& p)
    {
        seq.setFilePath(p);
        return seq.loadRecord(0, 0, false);
    }
    static std::uint16_t firstPixel(SeqImageOffline& seq, std::int64_t f)
    {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
        return p ? p[0] : 0xFFFF;
    }
    // Overwrites the first pixel of frame f in the file (plain 16-bit block, one channel).
    static void patchFile(const SeqImageOffline& seq, std::int64_t f, std::uint16_t v)
    {
        const std::int64_t at = seq.fpos + seq.headersize + 4 * seq.frameCount_ + seq.pixelsForFrames(f) * 2;
        std::fstream io(seq.datafile.path(), std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(at);
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        io.write(b, 2);
    }
};

} // namespace

TEST_F(OnDisk, HundredFramesKeepTwoResidentAndReadAnotherOnlyOnce)
{
    const std::string p = write(512, 512, 100);
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, p), 0);
    ASSERT_TRUE(seq.framesOnDisk);
    const std::uint64_t full = 4 * 100 + 100ull * 512 * 512 * 2;
    EXPECT_EQ(seq.inMemorySize(), full - 98ull * 524288);
    EXPECT_EQ(std::uint64_t(seq.elopDatabuf.count()), seq.inMemorySize());
    EXPECT_EQ(seq.cachedFrameIndex, 1);
    EXPECT_EQ(*seq.frameTimeEntry(99), 990);

    // Frame 1 is served from the slot; frame 5 is read once, then served from it.
    EXPECT_EQ(firstPixel(seq, 1), pixelOf(1, 0));
    EXPECT_EQ(firstPixel(seq, 5), pixelOf(5, 0));
    auto* five = static_cast<std::uint16_t*>(seq.frameData(5, 0, 0, 0));
    EXPECT_EQ(five[512 * 512 - 1], pixelOf(5, 512 * 512 - 1));
    patchFile(seq, 5, 4242);
    EXPECT_EQ(firstPixel(seq, 5), pixelOf(5, 0));  // no second read
    EXPECT_EQ(firstPixel(seq, 6), pixelOf(6, 0));
    EXPECT_EQ(firstPixel(seq, 5), 4242);            // another frame came between: read again
    EXPECT_EQ(firstPixel(seq, 0), pixelOf(0, 0));   // resident frames never leave
}

TEST_F(OnDisk, SmallSequencesAndTheTrailingFrameStayInMemory)
{
    {
        SeqImageOffline seq;
        ASSERT_EQ(open(seq, write(8, 4, 2)), 0);
        EXPECT_TRUE(seq.framesOnDisk);
        EXPECT_EQ(seq.inMemorySize(), 4 * 2 + 2 * 8 * 4 * 2u);
        EXPECT_EQ(firstPixel(seq, 1), pixelOf(1, 0));
    }
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, write(8, 4, 10, true)), 0);
    ASSERT_EQ(seq.trailingFrameCount(), 1);
    const auto* block = seq.elopDatabuf.data();
    auto* last = static_cast<std::uint8_t*>(seq.frameData(9, 0, 0, 0));
    EXPECT_EQ(last, block + seq.elopDatabuf.count() - 8 * 4 * 2);
    EXPECT_EQ(firstPixel(seq, 9), pixelOf(9, 0));
    EXPECT_EQ(firstPixel(seq, 4), pixelOf(4, 0));
    EXPECT_EQ(firstPixel(seq, 9), pixelOf(9, 0));  // never through the cache slot
}

TEST_F(OnDisk, ReducedBlockAboveEightyPercentOfPhysicalMemoryIsTooLarge)
{
    const std::string p = write(64, 64, 20);
    SeqImageOffline probe;
    ASSERT_EQ(open(probe, p), 0);
    const std::uint64_t reduced = probe.inMemorySize();
    // 80 % of the physical memory, truncated, is the limit.
    kv::FixedMemoryInfo small(std::nullopt, std::uint64_t(double(reduced) / 0.8) - 2);
    kv::MemoryInfo::setCurrent(&small);
    SeqImageOffline seq;
    EXPECT_EQ(open(seq, p), 266);
    EXPECT_EQ(lastErrorMessage(), "Size too large.");
    EXPECT_FALSE(seq.framesOnDisk);
    EXPECT_EQ(seq.cachedFrameIndex, -1);

    kv::FixedMemoryInfo eight(std::nullopt, 8ull << 30);
    EXPECT_EQ(std::uint64_t(double(8ull << 30) * 0.8), 6871947673ull);
    kv::MemoryInfo::setCurrent(&eight);
    EXPECT_EQ(open(seq, p), 0);
}

TEST_F(OnDisk, CompressedFrameRecordsAreReadOneByOne)
{
    BioImage::globalCompressOnSave = true;
    const std::string p = write(64, 32, 12);
    BioImage::globalCompressOnSave = false;
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, p), 0);
    ASSERT_TRUE(seq.framesOnDisk);
    ASSERT_NE(seq.storedCompression & 0xFF, 0u);
    for (std::int64_t f : {7, 3, 11, 1, 0}) {
        auto* px = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
        ASSERT_NE(px, nullptr) << f;
        EXPECT_EQ(px[0], pixelOf(f, 0)) << f;
        EXPECT_EQ(px[64 * 32 - 1], pixelOf(f, 64 * 32 - 1)) << f;
    }
}

TEST_F(OnDisk, WithTheOptionOffTheWholeBlockIsAllocated)
{
    ImageOptions::framesMayStayOnDisk = false;
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, write(16, 8, 12)), 0);
    EXPECT_FALSE(seq.framesOnDisk);
    EXPECT_EQ(std::uint64_t(seq.elopDatabuf.count()), 4 * 12 + 12 * 16 * 8 * 2u);
    EXPECT_EQ(firstPixel(seq, 11), pixelOf(11, 0));

    // An image built in memory keeps every frame, whatever the option says.
    ImageOptions::framesMayStayOnDisk = true;
    SeqImageOffline built;
    ASSERT_EQ(built.setupFormat({1, 1}, 2, 16, 8, 1, 12, 1), 0);
    EXPECT_FALSE(built.framesOnDisk);
    EXPECT_NE(built.frameData(11, 0, 0, 0), nullptr);
}

TEST_F(OnDisk, IndicesOutsideTheImageAndFailedReadsGiveNoPixels)
{
    const std::string p = write(16, 8, 12);
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, p), 0);
    struct Case {
        std::int64_t frame;
        int channel;
        std::int64_t sub, plane;
    };
    for (const Case& c : {Case{12, 0, 0, 0}, Case{400, 0, 0, 0}, Case{5, 1, 0, 0}, Case{5, -1, 0, 0},
                          Case{5, 0, 1, 0}, Case{5, 0, -3, 0}, Case{5, 0, 0, 1}})
        EXPECT_EQ(seq.frameData(c.frame, c.channel, c.sub, c.plane), nullptr)
            << c.frame << " " << c.channel << " " << c.sub << " " << c.plane;

    // Cut the file: frame 9 can no longer be read. No pixels, no cache index naming
    // it, and a later request does not take the slot for valid.
    std::filesystem::resize_file(p, std::uint64_t(seq.fpos + seq.headersize + 4 * 12 + 5 * 16 * 8 * 2));
    EXPECT_EQ(seq.frameData(9, 0, 0, 0), nullptr);
    EXPECT_EQ(seq.cachedFrameIndex, -1);
    EXPECT_EQ(seq.frameData(9, 0, 0, 0), nullptr);
    EXPECT_EQ(firstPixel(seq, 3), pixelOf(3, 0));  // a frame still in the file reads again
}

TEST_F(OnDisk, AFailedLoadLeavesNoFrameForkOpen)
{
    const std::string p = write(16, 8, 12);
    SeqImageOffline probe;
    ASSERT_EQ(open(probe, p), 0);
    const std::int64_t headerEnd = probe.fpos + probe.headersize;
    probe.releaseData();
    // Damage the record so that the frames cannot be read after the fork opened:
    // the record size word stays, the pixel bytes behind frame 0 are gone.
    std::filesystem::resize_file(p, std::uint64_t(headerEnd + 4 * 12 + 100));
    SeqImageOffline seq;
    EXPECT_NE(open(seq, p), 0);
    EXPECT_FALSE(seq.frameFile.isOpen());
    EXPECT_EQ(seq.cachedFrameIndex, -1);
    EXPECT_EQ(seq.frameData(5, 0, 0, 0), nullptr);
}

TEST_F(OnDisk, TheUtilityPanelRecomputesStaleTimeCoursesOnce)
{
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, write(16, 8, 12)), 0);
    EXPECT_TRUE(seq.onDiskTimeCoursesStale);
    EXPECT_FALSE(seq.showsTimeCourseControl());  // no ROIs yet
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    EXPECT_TRUE(seq.showsTimeCourseControl());
    EXPECT_TRUE(seq.doUtilDialogEvent(17));  // passed on to the sequence: the file-plot command, handled
    BioImage& image = seq;  // the panel reaches it through the image
    EXPECT_TRUE(image.doUtilDialogEvent(18));
    EXPECT_EQ(seq.timeCoursesPending, 1);
    EXPECT_FALSE(seq.showsTimeCourseControl());
}

TEST_F(OnDisk, HeaderWriteBackReopensTheFrameFork)
{
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, write(16, 8, 12)), 0);
    ASSERT_TRUE(seq.frameFile.isOpen());
    EXPECT_EQ(seq.saveBackHeader(false), 0);
    EXPECT_TRUE(seq.frameFile.isOpen());
    EXPECT_EQ(firstPixel(seq, 7), pixelOf(7, 0));
}

TEST_F(OnDisk, ParallelReadersEachSeeTheFrameTheyAskedFor)
{
    SeqImageOffline seq;
    ASSERT_EQ(open(seq, write(64, 64, 40)), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                const std::int64_t f = 2 + (k * 7 + t * 3) % 38;
                auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
                if (!p || p[0] != pixelOf(f, 0) || p[4095] != pixelOf(f, 4095))
                    ++wrong;
            }
        });
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(OnDisk, FrameRecordsOfOneValueClaimingThousandsOfPlanesAreRefused)
{
    // Frames of one value code to records of a single leaf; a header that
    // gives them 32768 planes is damaged, also when frames stay on disk.
    BioImage::globalCompressOnSave = true;
    BioImage out(2);
    ASSERT_EQ(out.setupFormat({1, 1}, 2, 64, 32, 1, 12, 1), 0);
    const std::string p = path("s.dts");
    touch(p);
    out.setFilePath(p);
    ASSERT_EQ(out.saveToDataFile(2), 0);
    BioImage::globalCompressOnSave = false;
    ASSERT_EQ(out.storedCompression & 0xFF, 1u);
    {
        SeqImageOffline seq;
        ASSERT_EQ(open(seq, p), 0);
        ASSERT_TRUE(seq.framesOnDisk);
        EXPECT_EQ(seq.planeCount, 1);
    }
    std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(156 + 6);  // the plane field: 2 x (planes - 1)
    const char field[2] = {char(0xFE), char(0xFF)};
    io.write(field, 2);
    io.close();
    SeqImageOffline seq;
    storePendingText("");
    EXPECT_EQ(open(seq, p), 266);
    EXPECT_EQ(lastErrorMessage(), "File is corrupted!");
}
