/*
 * Runs whole filter jobs on small synthetic sequences and checks the frames, formats, names and
 * pixels that come out. The helpers build a loaded sequence and a parameter dictionary, which most
 * tests pass straight to runFilter. One test repeats the work plane by plane through filterPlane
 * to compare the two routes. The fixture swaps in a separate preference store, so the parameters
 * kept there cannot leak between tests.
 */
#include "processing/BioImageFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "foundation/Pref.h"
#include "foundation/cstring.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "processing/BioImageFilterParams.h"
#include "processing/filterPlane.h"

namespace {

struct FilterRunTest : ::testing::Test {
    PrefStore prefs;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
    }
    void TearDown() override { PrefStore::setCurrent(previous); }
};

std::unique_ptr<SeqImage> makeSequence(std::uint32_t type, int w, int h, int channels, int frames)
{
    auto im = std::make_unique<SeqImage>();
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, channels, frames, 1), 0);
    EXPECT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    std::memcpy(im->data_id, "A1B2C3D4E5", 10);
    return im;
}

kv::Value params(std::int32_t kind, std::int32_t sw, std::int32_t n, std::int32_t average)
{
    kv::Value p = BioImageFilterParams::defaultParam();
    p.set("kind", kind);
    p.set("multiFrameSw", sw);
    p.set("multiFrameN", n);
    p.set("averageFrameN", average);
    return p;
}

// T has to match the sequence's pixel type; in these tests type 1 is read as 8-bit, 2 as 16-bit
// and 6 as float. Rows follow each other without padding, so a pixel is found at row * width +
// column.
template <class T>
T* plane(BioImage& im, std::int64_t f, int c)
{
    return static_cast<T*>(im.frameData(f, c, 0, -1));
}

}  // namespace

TEST_F(FilterRunTest, FrameCountFollowsTheFrameRange)
{
    auto src = makeSequence(2, 4, 4, 1, 20);
    src->currentFrame = 15;
    // With 20 frames and frame 15 current, frames 15 to 19 remain: a count of 8 is cut to 5, and a
    // count of 0 is raised to 1. Switch 0 gives one frame and switch 2 gives all 20, both ignoring
    // the count.
    const struct {
        std::int32_t sw, n;
        std::int64_t frames;
    } cases[] = {{0, 8, 1}, {1, 8, 5}, {1, 0, 1}, {1, 3, 3}, {2, 0, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(filterFrameCount(*src, params(0, c.sw, c.n, 1)), c.frames) << c.sw << " " << c.n;
    src->currentFrame = 19;  // the last frame: one frame whatever the count
    EXPECT_EQ(filterFrameCount(*src, params(0, 1, 8, 1)), 1);
}

TEST_F(FilterRunTest, ParallelRunOverFramesAndChannelsEqualsSerialPlanes)
{
    auto src = makeSequence(2, 9, 7, 2, 6);
    // The fixed seed gives the same pixels in every run, so a mismatch can be reproduced. Random
    // data in all 63 pixels of each 9 x 7 plane would reveal swapped frames or channels.
    std::mt19937 rng(7);
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 63; ++k)
                plane<std::uint16_t>(*src, f, c)[k] = std::uint16_t(rng() % 60000);
    src->currentFrame = 2;
    // The shared dictionary says something else: the run reads only its own copy.
    BioImageFilterParams::setSharedParam(params(0, 0, 1, 1));

    SeqImage result;
    // Kind 3, all frames, each averaged over 2.
    const kv::Value p = params(3, 2, 0, 2);
    ASSERT_EQ(runFilter(*src, p, &result, nullptr), 0);
    EXPECT_EQ(src->currentFrame, 2);  // back where it was
    ASSERT_EQ(result.frameCount(), 6);
    ASSERT_EQ(result.wavelengthCount, 2);
    EXPECT_STREQ(result.comment, "sharpen filtered; temporal average 2 frames");
    EXPECT_EQ(std::string(result.data_id).substr(0, 10), "A1B2C3D4E5");

    // The same planes one after the other.
    SeqImage serial;
    ASSERT_EQ(serial.setupFormat({1, 1}, 2, 9, 7, 2, 6, 1), 0);
    ASSERT_EQ(serial.allocateData(), 0);
    std::string title;
    cstring description;
    std::atomic<std::int64_t> parseStatus{0};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 2; ++c) {
            // The job repeats by hand what the run derives from p; framesToCombine has to equal
            // averageFrameN. Frame 5 has no successor to average with, so the comparison also
            // covers how both routes treat the end of the sequence.
            FilterPlaneJob job;
            job.title = &title;
            job.description = &description;
            job.parseStatus = &parseStatus;
            job.source = src.get();
            job.result = &serial;
            job.parameters = p;
            job.outputFrame = f;
            job.sourceFrame = f;
            job.framesToCombine = 2;
            job.kind = 3;
            job.pixelType = 2;
            job.width = 9;
            job.height = 7;
            filterPlane(job, c);
            EXPECT_EQ(std::memcmp(plane<std::uint16_t>(serial, f, c), plane<std::uint16_t>(result, f, c), 63 * 2), 0)
                << f << " " << c;
        }
}

TEST_F(FilterRunTest, BinningHalvesTheFrameAndDoublesTheZoom)
{
    auto src = makeSequence(1, 8, 8, 1, 1);
    // The ramp keeps every 2 x 2 sum within 8 bits: the largest, from the last block, is 54 + 55 +
    // 62 + 63 = 234, so no clamping hides an error.
    for (int k = 0; k < 64; ++k)
        plane<std::uint8_t>(*src, 0, 0)[k] = std::uint8_t(k);
    src->zoomPercent = 100;
    kv::Value p = params(1, 0, 1, 1);
    p.set("binx", 2);
    p.set("biny", 2);
    SeqImage result;
    ASSERT_EQ(runFilter(*src, p, &result, nullptr), 0);
    EXPECT_EQ(result.binning.x, 2);
    EXPECT_EQ(result.binning.y, 2);
    EXPECT_EQ(result.subRect(0).s.x, 4);
    EXPECT_EQ(result.subRect(0).s.y, 4);
    // Half the pixels at twice the zoom keep the size on the screen: 8 at 100 percent equals 4 at
    // 200 percent.
    EXPECT_EQ(result.zoomPercent, 200);
    EXPECT_EQ(plane<std::uint8_t>(result, 0, 0)[0], 0 + 1 + 8 + 9);  // block sums
    EXPECT_STREQ(result.comment, "binning filter [2 x 2]");
}

TEST_F(FilterRunTest, RatioDisplayGivesOneFloatChannelInModeZero)
{
    auto src = makeSequence(2, 6, 6, 2, 10);
    for (int f = 0; f < 10; ++f) {
        // Frame f has the ratio (200 + 20 * f) / 100 = 2 + 0.2 * f. Every frame is flat, so the
        // spatial filter leaves the inner pixels alone and only the averaging over 4 frames
        // changes them.
        std::fill_n(plane<std::uint16_t>(*src, f, 0), 36, std::uint16_t(200 + 20 * f));
        std::fill_n(plane<std::uint16_t>(*src, f, 1), 36, std::uint16_t(100));
    }
    src->ratioParams.ratioMode = 4;  // F1/F2
    src->setDisplayMode(3, false);
    // Makes sure the display mode really is a computed one; otherwise the run would filter the two
    // stored channels and the checks below would test something else.
    ASSERT_TRUE(BioImage::isComputedDisplayMode(src->displayMode(), true));
    SeqImage result;
    ASSERT_EQ(runFilter(*src, params(2, 1, 3, 4), &result, nullptr), 0);
    EXPECT_EQ(result.pixelType_(), 6);
    EXPECT_EQ(result.wavelengthCount, 1);
    EXPECT_EQ(result.frameCount(), 3);
    EXPECT_EQ(result.displayMode(), 0);
    // output frame 1 averages the ratios of frames 1 .. 4: (2.2 + 2.4 + 2.6 + 2.8) / 4
    EXPECT_NEAR(plane<float>(result, 1, 0)[2 * 6 + 2], 2.5, 1e-5);
}

TEST_F(FilterRunTest, FailedRunKeepsAGivenResultAndDropsANewOne)
{
    auto src = makeSequence(2, 4, 4, 1, 2);
    kv::Value p = params(11, 0, 1, 1);
    // The formula ends after its operator and cannot be compiled, which makes the run fail.
    p.set("functionFilterCmd", "v+");
    SeqImage given;
    EXPECT_NE(runFilter(*src, p, &given, nullptr), 0);
    EXPECT_EQ(given.frameCount(), 1);  // still there, zeroed
    // With no result given, the run creates one and would hand it over through the slot; after a
    // failure the slot must stay empty, whereas the caller's own image above is kept.
    std::unique_ptr<BioImage> slot;
    EXPECT_NE(runFilter(*src, p, nullptr, &slot), 0);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(FilterRunTest, EdgeDetectorsGiveTheirResultTypes)
{
    auto src = makeSequence(2, 9, 7, 1, 1);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            plane<std::uint16_t>(*src, 0, 0)[y * 9 + x] = std::uint16_t(10 * x);
    // The ramp rises by 10 per column and is constant down each column. At an inner pixel the
    // neighbours on the right and left differ by 20, and the 3 x 3 Sobel weights 1, 2, 1 make that
    // 4 * 20 = 80, with no vertical part.
    SeqImage sobel, canny;
    ASSERT_EQ(runFilter(*src, params(15, 0, 1, 1), &sobel, nullptr), 0);
    EXPECT_EQ(sobel.pixelType_(), 1);
    EXPECT_EQ(plane<std::uint8_t>(sobel, 0, 0)[3 * 9 + 4], 80);
    // Kind 17 keeps the 16-bit type of the source, while kind 15 above turns it into 8-bit.
    ASSERT_EQ(runFilter(*src, params(17, 0, 1, 1), &canny, nullptr), 0);
    EXPECT_EQ(canny.pixelType_(), 2);
}
