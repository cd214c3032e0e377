/*
 * Checks an image document through its public fields and calls: buffer layout, frame addressing,
 * times, display ranges, header records, unsaved-work questions and access from several threads.
 * Tests set the geometry and then call allocateData, or do both through setupFormat, because
 * frameData answers null until a buffer exists. Frame addresses take frame, channel, sub-image and
 * plane in that order. Status results are plain integers with 0 for success. Some tests change
 * process-wide state, namely the current alert host, the save-back option, the time display
 * settings and the main dispatch queue, so they have to leave it usable for the tests that follow.
 */
#include "image/document/BioImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "image/document/ImageOptions.h"
#include "image/document/deviceWait.h"
#include "image/sequence/SeqImage.h"
#include "platform/testing/kdtest.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace {

// A w x h image of one sub-rectangle (the whole frame) with n frames, allocated and loaded.
void shape(BioImage& im, int w, int h, std::int64_t frames)
{
    // Sets geometry and frame count only. A test that needs pixels calls allocateData afterwards,
    // and one that only asks for counts or offsets can do without it.
    im.sensorRect = rectT<int>(0, 0, w, h);
    im.setSubRect(rectT<int>(0, 0, w, h));
    im.setFrameCount(frames);
}

} // namespace

TEST(BioImage, NewImageHasTheDefaults)
{
    BioImage im(2);
    EXPECT_EQ(im.frameCount(), 1);
    EXPECT_EQ(im.planeCount, 1);
    EXPECT_EQ(im.wavelengthCount, 1);
    EXPECT_EQ(im.binning.x, 1);
    EXPECT_EQ(im.binning.y, 1);
    EXPECT_EQ(im.sensorRect.s.x, 100);
    EXPECT_EQ(im.sensorRect.s.y, 100);
    EXPECT_EQ(im.currentFrame, 0);
    // Minus one means that no background read is in progress, so every frame of the buffer counts
    // as delivered. Values from 0 up are a count of frames delivered so far.
    EXPECT_EQ(im.loadedFrames.load(), -1);
    EXPECT_EQ(im.kindCode(), 6);
    EXPECT_EQ(im.mode, 200);
    EXPECT_EQ(im.displayMode(), 0);
    EXPECT_EQ(im.zStepUm, -1.0f);
    EXPECT_EQ(im.windowFrame.s.x, 250);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(im.channelSwitches[c], 1);
        EXPECT_EQ(im.ratioLevels[c], 10.0f);
    }
    EXPECT_EQ(std::string(im.fileExtension()), "dtf");
    // no buffer until allocateData: no pixels
    EXPECT_EQ(im.frameData(0, 0, 0, 0), nullptr);
    // the display part follows the pixel type; the other records stay 0..255
    EXPECT_EQ(im.displayRange, &im.displayRanges[0]);
    // The constructor argument is the pixel type. Type 2 is 16-bit unsigned and opens at 65535,
    // while type 3 further down is signed and runs from -32768 to 32767.
    EXPECT_EQ(im.displayRanges[0].dispMax, 65535);
    for (int r = 1; r < 10; ++r) {
        EXPECT_EQ(im.displayRanges[r].dispMin, 0);
        EXPECT_EQ(im.displayRanges[r].rangeMax, 255);
        EXPECT_EQ(im.displayRanges[r].lutIndex, 8000);
        EXPECT_FALSE(im.displayRanges[r].inverted);
    }
    BioImage signed16(3);
    EXPECT_EQ(signed16.displayRange->dispMin, -32768);
    EXPECT_EQ(signed16.displayRange->dispMax, 32767);
    EXPECT_EQ(signed16.activeLutIndex, 8000);
}

TEST(BioImage, BufferSizesAndFrameOffsetsFollowThePixelType)
{
    // Pairs each pixel type with its bytes per pixel. Type 9 has none, so its buffer holds only
    // the part in front of the pixels and the address check is skipped for it.
    const struct {
        int type, bytes;
    } types[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 4}, {7, 1}, {8, 4}, {9, 0}};
    for (auto t : types) {
        BioImage im(t.type);
        shape(im, 100, 100, 10);
        ASSERT_EQ(im.allocateData(), 0) << t.type;
        EXPECT_EQ(im.bytesPerPixel(), t.bytes);
        // Four bytes per frame precede the pixels: 10 frames give 40. For type 2 the total is 40 +
        // 100 * 100 * 10 * 2 = 200040 bytes.
        EXPECT_EQ(im.dataByteSize(), std::uint64_t(40 + 100 * 100 * 10 * t.bytes)) << t.type;
        // The offset counts pixels, not bytes, and leaves out the leading 40 bytes: 3 * 100 * 100
        // = 30000 for every type. frameData scales it by the pixel size and adds the 40.
        EXPECT_EQ(im.frameOffset(3, 0, 0, 0), 30000);
        if (t.bytes) {
            auto* base = static_cast<unsigned char*>(im.elopDatabuf.data());
            EXPECT_EQ(static_cast<unsigned char*>(im.frameData(3, 0, 0, 0)), base + 40 + 30000 * t.bytes);
        }
        // The packed form adds 1024 bytes and another 4 to the data block, so type 2 gives 1024 +
        // 200040 + 4 = 201068.
        EXPECT_EQ(im.packedSize(), std::uint64_t(1024 + 40 + 100 * 100 * 10 * t.bytes + 4));
    }
}

TEST(BioImage, FrameAddressingRefusesWhatIsOutsideTheBuffer)
{
    BioImage im(2);
    shape(im, 10, 10, 4);
    ASSERT_EQ(im.allocateData(), 0);
    EXPECT_NE(im.frameData(3, 0, 0, 0), nullptr);
    // out of range: offset 0, and no pixels rather than frame 0's
    EXPECT_EQ(im.frameOffset(1, 1, 0, 0), 0);  // channel 1 of a one-channel image
    EXPECT_EQ(im.frameOffset(4, 0, 0, 0), 0);
    EXPECT_EQ(im.frameData(1, 1, 0, 0), nullptr);
    EXPECT_EQ(im.frameData(-1, 0, 0, 0), nullptr);
    EXPECT_EQ(im.frameData(0, 0, 1, 0), nullptr);
    EXPECT_EQ(im.frameData(0, 0, 0, 1), nullptr);
    // raising the frame count without reallocating leaves the new frames without pixels
    im.setFrameCount(8);
    EXPECT_EQ(im.frameData(5, 0, 0, 0), nullptr);
    EXPECT_NE(im.frameData(3, 0, 0, 0), nullptr);
    ASSERT_EQ(im.allocateData(), 0);
    EXPECT_NE(im.frameData(7, 0, 0, 0), nullptr);
    // pixel values
    static_cast<std::uint16_t*>(im.frameData(2, 0, 0, 0))[5] = 4321;
    double v = 0;
    // The value comes back through the first argument and the result is a status. Column 100 of a
    // 10-pixel-wide image and frame 8 of 8 both answer 256.
    EXPECT_EQ(im.pixelValueAt(v, 5, 0, 2, 0, 0), 0);
    EXPECT_EQ(v, 4321);
    EXPECT_EQ(im.pixelValueAt(v, 100, 0, 2, 0, 0), 256);
    EXPECT_EQ(im.pixelValueAt(v, 5, 0, 8, 0, 0), 256);
    // Column 10 is just past the last column and gives -1. Column 3 of row 2 gives 2 * 10 + 3 =
    // 23, a row-by-row index.
    EXPECT_EQ(im.nearestMarkIndex(10, 0, 0), -1);
    EXPECT_EQ(im.nearestMarkIndex(3, 2, 0), 23);
}

TEST(BioImage, AuxiliaryFramesHoldTheirComponents)
{
    // dark frame with two wavelengths: frame 0 holds both
    BioImage dark(1);
    shape(dark, 10, 10, 5);
    dark.wavelengthCount = 2;
    dark.setDarkFrame(true);
    EXPECT_EQ(dark.frameComponents(0), 2);
    EXPECT_EQ(dark.frameComponents(1), 2);
    // Frame 0 holds two components of 10 * 10 pixels, so frame 1 starts at 200 rather than 100.
    // Offsets come from the components of the frames before, not from the frame number times a
    // fixed size.
    EXPECT_EQ(dark.frameOffset(1, 0, 0, 0), 200);
    EXPECT_EQ(dark.componentKind(0), 0);
    // an extra frame holds one component: its second channel is not there
    dark.expFlags |= Fura2Exp::expExtra1;
    // The flag changes how many components frame 1 holds, and so the layout. The buffer is
    // therefore allocated after the flag is set.
    ASSERT_EQ(dark.allocateData(), 0);
    EXPECT_NE(dark.frameData(1, 0, 0, 0), nullptr);
    EXPECT_EQ(dark.frameData(1, 1, 0, 0), nullptr);
    EXPECT_NE(dark.frameData(0, 1, 0, 0), nullptr);

    // leading and trailing F2 frames of a single-wavelength series
    BioImage f2(1);
    shape(f2, 10, 10, 12);
    f2.firstF2 = 1;
    f2.lastF2 = 1;
    // Only the leading frame counts here. The trailing one shows up in the data range instead,
    // which is half open: 1 to 11 means frames 1 to 10 of the 12.
    EXPECT_EQ(f2.auxFrameCount(), 1);
    EXPECT_EQ(f2.dataFrameRange(), (std::pair<std::int64_t, std::int64_t>{1, 11}));
    EXPECT_EQ(f2.frameComponents(0), 1);
    EXPECT_EQ(f2.frameComponents(10), 1);
    EXPECT_EQ(f2.frameComponents(11), 1);
    // The argument counts data frames without the F2 frames at either end, so the total stays 1 +
    // 10 + 1 = 12.
    EXPECT_EQ(f2.setDataFrameCount(10), 10);
    EXPECT_EQ(f2.frameCount(), 12);

    // extra frames take their kinds in bit order
    BioImage extra(1);
    extra.expFlags = Fura2Exp::expExtra1 | Fura2Exp::expExtra3;
    EXPECT_EQ(extra.auxFrameCount(), 2);
    // The kind belongs to the flag and not to the frame's position: two adjacent frames get kinds
    // 4 and 6, not 4 and 5.
    EXPECT_EQ(extra.componentKind(0), 4);
    EXPECT_EQ(extra.componentKind(1), 6);
}

TEST(BioImage, TiledFramesAndBinning)
{
    BioImage im(1);
    // Only one rectangle is stored. The other tiles are derived from it by tilesX and tilesY,
    // which is why the image reports 6 sub-images and a frame of 2 * 512 by 3 * 512 pixels.
    im.subRects.appendCopy(rectT<int>(0, 0, 512, 512));
    im.tilesX = 2;
    im.tilesY = 3;
    const rectT<int> f = im.frameRect();
    EXPECT_EQ(f.s.x, 1024);
    EXPECT_EQ(f.s.y, 1536);
    // Tiles are numbered row by row. With two per row, tile 4 is column 0 of row 2, so its origin
    // is (0, 2 * 512).
    const rectT<int> t4 = im.subRect(4);
    EXPECT_EQ(t4.o.x, 0);
    EXPECT_EQ(t4.o.y, 1024);
    EXPECT_EQ(im.subImageCount(), 6);
    EXPECT_EQ(im.pixelsPerFrame(), 6 * 512 * 512);
    EXPECT_EQ(im.frameOffset(0, 0, 2, 0), 2 * 512 * 512);

    // set-up with binning: sensor pixels and one sub-image in binned pixels
    BioImage b(2);
    // Width and height are given in binned pixels, and the sensor size is their product with the
    // binning: 256 * 2 = 512 and 128 * 2 = 256. The last argument asks for 0 planes, which is
    // raised to 1.
    ASSERT_EQ(b.setupFormat({2, 2}, 2, 256, 128, 1, 3, 0), 0);
    EXPECT_EQ(b.sensorRect.s.x, 512);
    EXPECT_EQ(b.sensorRect.s.y, 256);
    EXPECT_EQ(b.subRects.count(), 1);
    EXPECT_EQ(b.subRect(0).s.x, 256);
    EXPECT_EQ(b.subRect(0).s.y, 128);
    EXPECT_EQ(b.planeCount, 1);
    EXPECT_TRUE(b.databuf_valid);
    // Three frames put 3 * 4 = 12 bytes in front of the pixels.
    EXPECT_EQ(b.dataByteSize(), std::uint64_t(12 + 256 * 128 * 2 * 3));
    b.setBinning({4, 4});
    // The sensor rectangle is the fixed quantity when binning changes, so the sub-image shrinks:
    // 512 / 4 = 128.
    EXPECT_EQ(b.subRect(0).s.x, 128);
}

TEST(BioImage, FrameTimesAndTimeFormats)
{
    BioImage im(1);
    shape(im, 4, 4, 10);
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    for (int f = 0; f < 10; ++f)
        *im.frameTimeEntry(f) = 100 * f;
    im.timeOffset = 5;
    // The table entry plus the offset: 300 + 5 = 305.
    EXPECT_DOUBLE_EQ(im.timeOfFrame(3), 305);
    EXPECT_DOUBLE_EQ(im.timeOfFrame(12), 900);  // past the end: the last entry, no offset
    // A fixed interval takes precedence over both the table and the offset. Frame 5 becomes 5 *
    // 33.3 = 166.5, where the table would have given 505.
    im.fixedInterval = 33.3f;
    EXPECT_DOUBLE_EQ(im.timeOfFrame(5), double(5.0f * 33.3f));
    EXPECT_NEAR(im.timeOfFrame(5), 166.5, 1e-4);

    // The number of decimals depends on source and exposure together: source 22 shows three
    // decimals at 50 ticks and none at 20000.
    const struct {
        int source;
        std::int64_t exposure;
        const char* format;
    } formats[] = {{0, 1, "%.0f"}, {22, 50, "%.3f"}, {16, 1, "%.2f"}, {18, 1, "%.1f"}, {22, 20000, "%.0f"}};
    for (auto c : formats) {
        im.sourceType = c.source;
        im.exposureTicks = c.exposure;
        EXPECT_STREQ(im.timeFormat(), c.format) << c.source << " " << c.exposure;
    }

    TimeFormatRecord seconds2;
    seconds2.digits = 2;
    // The input is in milliseconds and the record chooses the layout. Two digits turn 1234 into
    // 1.23 seconds.
    EXPECT_EQ(formatTimeText(seconds2, 1234), "1.23\"");
    EXPECT_EQ(formatTimeText(seconds2, -1050), "-1.05\"");
    TimeFormatRecord minSec;
    minSec.minutes = 1;
    minSec.digits = 1;
    // 75500 ms is one minute and 15.5 seconds, and the minutes are split off only because the
    // record asks for them.
    EXPECT_EQ(formatTimeText(minSec, 75500), "1'15.5\"");
    TimeFormatRecord secMs;
    secMs.milliseconds = 1;
    // The millisecond part is padded to three digits. Without the zeros 3005 would read like 3
    // seconds and 5 tenths.
    EXPECT_EQ(formatTimeText(secMs, 3005), "3\"005");

    // The inputs 10 and 11 sit on either side of a jump: the length is 0 at 10 and about 40.2 at
    // 11.
    EXPECT_EQ(BioImage::sliderLength(10), 0);
    EXPECT_NEAR(BioImage::sliderLength(11), 40.2, 0.01);
    EXPECT_EQ(BioImage::sliderLength(300), 100);
}

TEST(BioImage, CurrentFrameAndPlaneStayInRange)
{
    BioImage im(1);
    shape(im, 4, 4, 5);
    // Cleared first so that the check below can only pass if setCurrentFrame itself sets the flag.
    im.saveBackHeaderNeeded_ = false;
    EXPECT_EQ(im.setCurrentFrame(9, false), 4);
    EXPECT_TRUE(im.saveBackHeaderNeeded_);
    // Shrinking the image pulls the current frame along: it was 4 and becomes 2, the last of
    // three. A count of 0 is raised to 1, so there is always a frame 0 to stand on.
    EXPECT_EQ(im.setFrameCount(3), 3);
    EXPECT_EQ(im.currentFrame, 2);
    EXPECT_EQ(im.setFrameCount(0), 1);
    EXPECT_EQ(im.currentFrame, 0);
    im.planeCount = 3;
    EXPECT_EQ(im.setCurrentZ(-4, true), 0);
    EXPECT_EQ(im.setCurrentZ(7, true), 2);
}

TEST(BioImage, CopyFramePixelsAveragesTheRunThatExists)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 2, 1, 3, 1), 0);
    for (int f = 0; f < 3; ++f)
        std::memset(im.frameData(f, 0, 0, 0), 10 * (f + 1), 4);
    // Starts empty and is sized by the call to one frame, 2 * 2 = 4 values. The values are floats
    // because a mean of byte pixels need not be whole.
    heapT<float> out;
    ASSERT_EQ(im.copyFramePixels(0, 2, 3, out, 0), 0);  // cut at the last frame: frame 2 alone
    ASSERT_EQ(out.count(), 4);
    EXPECT_FLOAT_EQ(*out.at(0), 30);
    // Frames 0 and 1 hold 10 and 20 in every pixel, so their mean is 15.
    ASSERT_EQ(im.copyFramePixels(0, 0, 2, out, 0), 0);
    EXPECT_FLOAT_EQ(*out.at(3), 15);
    // Channel 1 does not exist in a one-channel image, so the call answers a status instead of
    // pixels.
    EXPECT_EQ(im.copyFramePixels(1, 0, 2, out, 0), 256);
}

TEST(BioImage, FrameMasksMustFitTheSubImages)
{
    BioImage im(1);
    im.sensorRect = rectT<int>(0, 0, 20, 10);
    im.subRects.appendCopy(rectT<int>(0, 0, 10, 10));
    im.subRects.appendCopy(rectT<int>(10, 0, 10, 10));
    // One mask for each of the two rectangles. The count has to match for the masks to be kept.
    im.pixelMasks.addNew()->allocate(16, true);
    im.pixelMasks.addNew()->allocate(16, true);
    EXPECT_TRUE(validateFrameMasks(im));
    EXPECT_EQ(im.pixelMasks.count(), 2);
    im.pixelMasks.removeLast();
    EXPECT_FALSE(validateFrameMasks(im));
    // The check also changes the image: on a mismatch it drops the masks that are left, here the
    // one remaining, rather than keep a partial set.
    EXPECT_EQ(im.pixelMasks.count(), 0);
}

TEST(BioImage, ConfirmDiscardHonoursCancel)
{
    kv::HeadlessAlertHost host;
    // setCurrent returns the host it replaces, and the destructor puts that one back even when a
    // failing ASSERT leaves the test early. The guard is declared after the host, so it is
    // destroyed first and the host is never current after its own lifetime.
    struct CurrentAlerts {
        kv::AlertHost* previous;
        ~CurrentAlerts() { kv::AlertHost::setCurrent(previous); }
    } current{kv::AlertHost::setCurrent(&host)};
    BioImage im(1);
    im.title = "cells";
    EXPECT_EQ(im.confirmDiscard(), 0);  // nothing to discard: no question
    EXPECT_TRUE(host.records().empty());
    im.saveNeededFlag = true;
    // The second button means cancel. confirmDiscard then answers 257 and leaves the unsaved flag
    // set, so the work is still protected the next time someone asks.
    host.pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_EQ(im.confirmDiscard(), 257);
    ASSERT_FALSE(host.records().empty());
    EXPECT_EQ(host.records().back().request.message, "Discard cells?");
    EXPECT_TRUE(im.saveNeededFlag);
    host.pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_TRUE(im.refuseQuitApplication());
    // The first button agrees to discard: quitting is no longer refused and the unsaved flag is
    // cleared.
    host.pushResponse(kv::kAlertFirstButtonReturn);
    EXPECT_FALSE(im.refuseQuitApplication());
    EXPECT_FALSE(im.saveNeededFlag);
}

// What counts as work to lose at quit: new ROIs do, a new display range does not
// (it is a parameter, written back with the others); ROIs written back to the
// image's own data file as it goes are not lost either.
TEST(BioImage, QuitAsksForNewRoisButNotForAnAutomaticDisplayRange)
{
    kv::HeadlessAlertHost host;
    struct CurrentAlerts {
        kv::AlertHost* previous;
        ~CurrentAlerts() { kv::AlertHost::setCurrent(previous); }
    } current{kv::AlertHost::setCurrent(&host)};
    kdtest::KeptValue<bool> keptSaveBack(ImageOptions::saveBackParameters);
    // One situation at quit and whether it should raise a question. In the table only an ROI that
    // is not written back does.
    struct Case {
        const char* what;
        bool roi;
        bool savedBack;
        bool asks;
    };
    for (const Case& c : {Case{"Auto only", false, false, false}, Case{"a new ROI", true, false, true},
                          Case{"a new ROI written back", true, true, false}}) {
        SCOPED_TRACE(c.what);
        host.clear();
        ImageOptions::saveBackParameters = c.savedBack;
        SeqImage seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, 2, 16, 16, 1, 4, 1), 0);
        seq.title = "export1.tif";
        if (c.savedBack)
            seq.fpos = 0;  // a record of its own data file
        seq.autoDisplayRange(false);
        // The image counts as modified after the range change alone, so quitting cannot rest its
        // question on this state by itself.
        EXPECT_TRUE(seq.isModified());
        if (c.roi) {
            ASSERT_EQ(seq.addRectRoi(rectT<double>(2, 2, 4, 4)), 0);
            seq.refreshAfterDataChange();
        }
        // An answer is queued even where no question is expected. The result is false in every
        // case, so only the number of recorded alerts tells whether the user was asked.
        host.pushResponse(kv::kAlertFirstButtonReturn);
        EXPECT_FALSE(seq.refuseQuitApplication());
        ASSERT_EQ(host.records().size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(host.records().back().request.message, "Discard export1.tif?");
            EXPECT_EQ(host.records().back().request.style, 2);
        }
        seq.saveNeededFlag = false;
    }
}

TEST(BioImage, LoadersAndFittedRangesFollowTheMeasuredValues)
{
    BioImage im(2);
    // Runs inside setupFormat once the buffer exists, since it writes through frameData. It fills
    // channel 0 of frame 0 with 100, 110 and so on up to 100 + 10 * 15 = 250, the limits expected
    // below, and returns 0 for success.
    auto fill = [](BioImage& image) {
        auto* p = static_cast<std::uint16_t*>(image.frameData(0, 0, 0, 0));
        for (int i = 0; i < 16; ++i)
            p[i] = std::uint16_t(100 + 10 * i);
        return 0;
    };
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 4, 4, 2, 2, 1, fill), 0);
    EXPECT_EQ(im.displayRange->rangeMin, 100);
    EXPECT_EQ(im.displayRange->rangeMax, 250);
    EXPECT_EQ(im.displayRange->dispMin, 100);
    EXPECT_EQ(im.displayRange->dispMax, 250);
    // a failing loader's status comes back
    BioImage failing(1);
    EXPECT_EQ(failing.setupFormat({1, 1}, 1, 4, 4, 1, 1, 1, [](BioImage&) { return 260; }), 260);

    // channel 1 holds one value everywhere: an empty window widened by one
    std::fill_n(static_cast<std::uint16_t*>(im.frameData(0, 1, 0, 0)), 16, std::uint16_t(7));
    im.fitDisplayRange(true, 0, -1, false);
    EXPECT_EQ(im.displayRanges[0].dispMin, 100);
    EXPECT_EQ(im.displayRanges[0].dispMax, 250);
    // The measured range stays 7 to 7, while the display window is widened to 7 to 8 so that it
    // never has zero width.
    EXPECT_EQ(im.displayRanges[1].dispMin, 7);
    EXPECT_EQ(im.displayRanges[1].dispMax, 8);
    EXPECT_EQ(im.displayRanges[1].rangeMin, 7);
    EXPECT_EQ(im.displayRanges[1].rangeMax, 7);
    // a first sub-image beyond the last measures nothing: the records stay
    im.displayRanges[0].dispMax = 999;
    im.fitDisplayRange(true, 0, 5, false);
    // No pixel exceeds 250, so a new fit could not produce 999. Finding it again shows that the
    // record was left alone.
    EXPECT_EQ(im.displayRanges[0].dispMax, 999);
}

TEST(BioImage, SphereMeanAveragesTheVoxelsInside)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 20, 20, 1, 1, 5), 0);
    for (int z = 0; z < 5; ++z)
        std::memset(im.frameData(0, 0, 0, z), 40, 400);
    // Every voxel holds 40, so the mean is 40 whatever the weighting. The weight is what shows
    // that more than a few voxels were counted.
    auto [mean, weight] = im.sphereMean(0, {10, 10, 2}, 3);
    EXPECT_DOUBLE_EQ(mean, 40);
    EXPECT_GT(weight, 10);
    // a tiny sphere still answers the value around its centre
    auto [small, smallWeight] = im.sphereMean(0, {10, 10, 2}, 0.1);
    EXPECT_DOUBLE_EQ(small, 40);
    EXPECT_GE(smallWeight, 0);
}

TEST(BioImage, FrameReadersWaitForABackgroundReader)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 1, 4, 1), 0);
    // Pretends that a reader has delivered frames 0 and 1 of 4. Frame 1 is available at once,
    // while frame 3 has to wait.
    im.loadedFrames = 2;
    EXPECT_NE(im.frameData(1, 0, 0, 0), nullptr);  // already delivered
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Storing -1 marks the read as finished. Release order makes whatever the reader wrote
        // before it visible to a thread that loads the value with acquire order.
        im.loadedFrames.store(-1, std::memory_order_release);
    });
    EXPECT_NE(im.frameData(3, 0, 0, 0), nullptr);  // waited until the reader finished
    reader.join();
    EXPECT_EQ(im.loadedFrameCount(), 4);

    // a window that closes ends the wait with no pixels
    im.loadedFrames = 1;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        im.closing = true;
    });
    // Frame 2 is not delivered and never will be. Without the closing flag as a second way out,
    // this call would wait for a reader that does not exist.
    EXPECT_EQ(im.frameData(2, 0, 0, 0), nullptr);
    closer.join();
    EXPECT_EQ(im.loadedFrameCount(), 1);
    // Returns the image to its resting state before it is destroyed, with no read pending and not
    // closing.
    im.loadedFrames = -1;
    im.closing = false;
}

namespace {

struct TestDevice : BusyDevice {
    std::recursive_mutex lock;
    int busyAnswers = 0;  // answers "busy" this many times
    int queries = 0;
    int status = 0;
    std::recursive_mutex& deviceLock() override { return lock; }
    int busyQuery(bool& busy) override
    {
        ++queries;
        // The counter is raised before the comparison, so busyAnswers = 3 gives busy on queries 1
        // to 3 and free on query 4.
        busy = queries <= busyAnswers;
        return status;
    }
};

} // namespace

TEST(BioImage, WaitingForABusyDevice)
{
    TestDevice idle;
    // A timeout of 0 still asks the device once, so an idle device is obtained without any
    // waiting.
    EXPECT_EQ(tryLockWithTimeout(idle, 0), 0);
    EXPECT_EQ(idle.queries, 1);
    TestDevice slow;
    slow.busyAnswers = 3;
    EXPECT_EQ(tryLockWithTimeout(slow, 5), 0);
    EXPECT_EQ(slow.queries, 4);
    TestDevice stuck;
    // More busy answers than can be used up in 0.01 s, so the wait can only end by its timeout,
    // which is reported as 268.
    stuck.busyAnswers = 1 << 30;
    EXPECT_EQ(tryLockWithTimeout(stuck, 0.01), 268);
    TestDevice broken;
    // A failing query ends the wait with the device's own status, which stays distinct from the
    // timeout result.
    broken.status = 256;
    EXPECT_EQ(tryLockWithTimeout(broken, 1), 256);
}

TEST(BioImage, PartialHeaderReads)
{
    BioImage source(1);
    source.setChannelCount(3);
    source.fixedBackgroundOn = 1;
    *source.backgroundValues.at(1) = 42;
    source.frameBackgroundOn = 1;
    ASSERT_EQ(source.setDisplayMode(7, false), 0);
    source.channelSwitches[2] = 0;
    std::uint8_t record[BioImage::imageHeaderSize];
    source.packImageHeader(record, false);

    BioImage target(1);
    target.setChannelCount(3);
    // Takes only the background settings out of the full record. The display mode packed beside
    // them stays 0 in the target until its own reader is called.
    target.unpackFixedBackground(record, false);
    EXPECT_EQ(target.fixedBackgroundOn, 1);
    EXPECT_EQ(target.backgroundValue(1), 42);
    EXPECT_EQ(target.frameBackgroundOn, 1);
    EXPECT_EQ(target.displayMode(), 0);
    target.unpackDisplayModeFlags(record, false);
    EXPECT_EQ(target.displayMode(), 7);
    EXPECT_EQ(target.channelSwitches[2], 0);
    // displayRange points into the image's own array, so reading the flags has to leave it at one
    // of the target's records, here record 2, and not at one of the source's.
    EXPECT_EQ(target.displayRange, &target.displayRanges[2]);
}

TEST(BioImage, CurrentTimeTextNeedsFramesAndTheSwitch)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 2, 1, 3, 1), 0);
    // Frame 2 at 1500 ms per frame is 3000 ms, shown as 3.0 seconds with one digit.
    im.fixedInterval = 1500;
    im.setCurrentFrame(2, false);
    // The switch and the format are static and shared by all images. The test sets both itself
    // instead of relying on what ran earlier, and turns the switch off again at the end.
    BioImage::timeDisplayOn = false;
    EXPECT_FALSE(im.currentTimeText().has_value());
    BioImage::timeDisplayOn = true;
    BioImage::timeFormatSettings = TimeFormatRecord{};
    BioImage::timeFormatSettings.digits = 1;
    EXPECT_EQ(im.currentTimeText().value_or(""), "3.0\"");
    BioImage single(1);
    ASSERT_EQ(single.setupFormat({1, 1}, 1, 2, 2, 1, 1, 1), 0);
    // With a single frame there is no text even though the switch is still on.
    EXPECT_FALSE(single.currentTimeText().has_value());
    BioImage::timeDisplayOn = false;
}

TEST(BioImage, CorrectionRequestListsMakeEmptyRequests)
{
    using Param = BioImage::DeformCorrectT::Param;
    // Two elements come from the constructor and the third from addNew, so both ways of making a
    // request are held to the same empty state.
    refsT<Param> list(2, 100);
    ASSERT_NE(list.addNew(), nullptr);
    ASSERT_EQ(list.count(), 3);
    for (std::int64_t i = 0; i < list.count(); ++i) {
        const Param& p = list[i];
        EXPECT_EQ(p.image, nullptr);
        // Frame and channel start at -1 because 0 would name a real frame or channel.
        EXPECT_EQ(p.frame, -1);
        EXPECT_EQ(p.channel, -1);
        EXPECT_EQ(p.shift.x, 0);
        EXPECT_EQ(p.shift.y, 0);
        EXPECT_EQ(p.shift.angle, 0);
        const std::int64_t words[] = {p.filterMode, p.filterParam,  p.flag,       p.planeWindowA, p.planeWindowB,
                                      p.frameBytes, p.lineAveraging, p.gate[0],   p.gate[1],      p.channelInt,
                                      p.flag2};
        EXPECT_TRUE(std::all_of(std::begin(words), std::end(words), [](std::int64_t v) { return v == 0; })) << i;
        const float floats[] = {p.timeSeries[0], p.timeSeries[1], p.depth[0], p.depth[1], p.channelFloat};
        EXPECT_TRUE(std::all_of(std::begin(floats), std::end(floats), [](float v) { return v == 0; })) << i;
        ASSERT_EQ(p.params.count(), 12);
        ASSERT_NE(p.params.memoryModule_, nullptr);
        EXPECT_EQ(p.params.memoryModule_->kind(), 1) << "plain memory";
        EXPECT_TRUE(std::all_of(p.params.data(), p.params.data() + 12, [](double v) { return v == 0; })) << i;
    }
}

TEST(BioImage, PanelHistogramListsMakeZeroedBinsAndRemoveOnlyValidIndices)
{
    refsT<BioImage::SimpleHisto> list(0, 100);
    for (int k = 0; k < 3; ++k) {
        BioImage::SimpleHisto* h = list.addNew();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->counts.count() * std::int64_t(sizeof(int)), 1024);
        ASSERT_NE(h->counts.memoryModule_, nullptr);
        EXPECT_EQ(h->counts.memoryModule_->kind(), 1) << "plain memory";
        const int* bins = h->counts.data();
        EXPECT_TRUE(std::all_of(bins, bins + h->counts.count(), [](int v) { return v == 0; }));
        // Tags each histogram with its original position, so the checks after the removal can tell
        // which ones are left.
        h->maxCount = k;
    }
    BioImage::SimpleHisto* third = list.at(2);
    // The two indices just outside the valid range 0 to 2. Removing at either must leave the list
    // as it was.
    for (std::int64_t bad : {std::int64_t(-1), list.count()}) {
        list.removeAt(bad);
        ASSERT_EQ(list.count(), 3) << bad;
    }
    list.removeAt(1);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list[0].maxCount, 0);
    EXPECT_EQ(list.at(1), third) << "the later element moves down and keeps its address";
    EXPECT_EQ(list[1].maxCount, 2);
}

// An image let go in a job of a parallel loop that the main thread waits in
// tells the windows once the loop is done, instead of waiting for the main
// thread there (which would never end).
TEST(BioImage, AnImageLetGoInAJobOfTheMainThreadsLoopTellsTheWindowsAfterTheLoop)
{
    // The scenario depends on it: the loop below has to be one that the main thread itself waits
    // in.
    ASSERT_TRUE(kv::dispatch::isMainThread());
    std::vector<std::unique_ptr<BioImage>> images;
    for (int i = 0; i < 2; ++i) {
        images.push_back(std::make_unique<BioImage>(1));
        ASSERT_EQ(images.back()->setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    }
    std::atomic<bool> letGo{false};
    kv::dispatch::parallelFor(images.size(), [&](std::size_t i) {
        // The main thread holds its own job until a worker has released an image, for 10 seconds
        // at most, so that it does not run through both jobs alone. It returns without a reset,
        // and its image outlives the loop.
        if (kv::dispatch::isMainThread()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!letGo.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        // Each job touches only its own slot of the vector, so the slots need no lock. The
        // destructor runs here on a worker while the main thread is busy in the loop.
        images[i].reset();
        letGo = true;
    });
    // If the main thread ended up with every job, nothing was released on a worker and there is
    // nothing to check.
    if (!letGo.load())
        GTEST_SKIP() << "no worker thread took a job of the loop";
    EXPECT_TRUE(images[0] || images[1]);
    // The message waits for the main thread's next turn (on the queue of its
    // own without a window system).
    const int ran = kv::dispatch::drainMainQueue();
    // The count is checked only without a window system, where the message is on the queue just
    // drained.
    if (!kv::host::host())
        EXPECT_GE(ran, 1);
}

// The first plane of a stack of objects is often background alone: fitted to
// that plane, the range would show one grey value (100-101). A plane of one
// value takes the range of all planes; a plane with contrast keeps its own.
TEST(BioImage, AFlatPlaneFitsTheDisplayRangeOfTheWholeStack)
{
    struct Case {
        std::uint16_t firstPlaneLow, firstPlaneHigh;
        double lo, hi;
    };
    const Case cases[] = {
        {100, 100, 100, 1000},  // flat background: the stack's range
        {100, 300, 100, 300},   // contrast of its own: that plane's range
    };
    for (const Case& c : cases) {
        BioImage im(2);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1, 3), 0);
        // All planes are 100 except for one pixel in the first plane and one of 1000 in the last.
        // With 100 in the first plane it is flat and the fit gives 100 to 1000. With 300 it keeps
        // 100 to 300, although 1000 exists elsewhere in the stack.
        for (int z = 0; z < 3; ++z) {
            auto* p = static_cast<std::uint16_t*>(im.frameData(0, 0, 0, z));
            ASSERT_NE(p, nullptr);
            std::fill(p, p + 64, std::uint16_t(z == 0 ? c.firstPlaneLow : 100));
            if (z == 0)
                p[5] = c.firstPlaneHigh;
            if (z == 2)
                p[20] = 1000;
        }
        im.setLoaded(true);
        im.fitDisplayRange(true, 0, -1, false);
        EXPECT_DOUBLE_EQ(im.displayRanges[0].dispMin, c.lo) << c.firstPlaneHigh;
        EXPECT_DOUBLE_EQ(im.displayRanges[0].dispMax, c.hi) << c.firstPlaneHigh;
    }
}
