// The live-image interface, driven by a simulated camera.
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "image/live/BioImageOnline.h"

namespace {

// A camera that fills the next frame of the image with a known pattern.
class SimulatedCamera : public BioImageOnline {
public:
    // The most derived class constructs a virtual base, so a class derived from this one has to
    // name BioImage in its own constructor.
    SimulatedCamera() : BioImage(2) {}  // the image is a virtual base
    int polls = 0;
    int armStatus = 0;
    int deviceArm() override { return armStatus; }
    int pollFrame(bool& busy) override
    {
        // polls is not reset between frames, so calls 3, 6, 9 and so on report ready and the ones
        // between report busy.
        busy = ++polls % 3 != 0;  // ready on every third poll
        return 0;
    }
    int readFrame() override
    {
        // The count of acquired frames is also the index of the next one. A null pointer from
        // frameData ends in 256 with the count unchanged.
        const std::int64_t f = acquiredFrames.load();
        auto* p = static_cast<std::uint16_t*>(frameData(f, 0, 0, 0));
        if (!p)
            return 256;
        for (std::int64_t k = 0; k < pixelsPerFrame(); ++k)
            p[k] = std::uint16_t(f * 100 + k);
        // Raised only after the pixels are in place, so code that goes by the count does not take
        // a half-filled frame.
        acquiredFrames.store(f + 1);
        return 0;
    }
    bool hasGain() const override { return true; }
    double gain() const override { return const_cast<SimulatedCamera*>(this)->deviceParams().gain; }
    bool hasOffset() const override { return true; }
    double offset() const override { return const_cast<SimulatedCamera*>(this)->deviceParams().offset; }
};

} // namespace

TEST(LiveImage, ASimulatedCameraFeedsFrames)
{
    SimulatedCamera cam;
    EXPECT_EQ(cam.cameraName(), "dummy camera");
    EXPECT_EQ(cam.cameraTypeName(0), "dummy camera");
    EXPECT_EQ(cam.cameraTypeName(12), "DCAM");
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 8, 4, 1, 5, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    // Pixel 31 of frame 4 is the last of 8 x 4 pixels in the last of 5 frames, so the zeroing has
    // to reach the buffer's end.
    EXPECT_EQ(static_cast<std::uint16_t*>(cam.frameData(4, 0, 0, 0))[31], 0);  // zeroed
    ASSERT_EQ(cam.startSnap(), 0);
    for (int f = 0; f < 5; ++f)
        ASSERT_EQ(cam.grabFrame(), 0) << f;
    EXPECT_EQ(cam.acquiredFrameCount(), 5);
    EXPECT_EQ(cam.loadedFrameCount(), 5);
    EXPECT_EQ(static_cast<std::uint16_t*>(cam.frameData(3, 0, 0, 0))[7], 307);
    cam.armStatus = 268;
    const int polls = cam.polls;
    EXPECT_EQ(cam.grabFrame(), 268);  // a failing arm neither polls nor reads
    EXPECT_EQ(cam.polls, polls);
    cam.releaseFrameBuffers();
    EXPECT_EQ(cam.acquiredFrameCount(), 0);
    EXPECT_EQ(cam.elopDatabuf.data(), nullptr);
}

TEST(LiveImage, BinningTimingAndStoredSettings)
{
    SimulatedCamera cam;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 64, 64, 1, 10, 1), 0);
    *cam.subRects.at(0) = rectT<int>(8, 8, 16, 16);
    // Origin and size are divided per axis: x gives 8 / 2 = 4 and 16 / 2 = 8, y gives 8 / 4 = 2
    // and 16 / 4 = 4.
    const vec2<std::int32_t> b = cam.setBinning({2, 4});
    EXPECT_EQ(b.x, 2);
    EXPECT_EQ(b.y, 4);
    const rectT<int> r = *cam.subRects.at(0);
    EXPECT_EQ(r.o.x, 4);
    EXPECT_EQ(r.o.y, 2);
    EXPECT_EQ(r.s.x, 8);
    EXPECT_EQ(r.s.y, 4);
    // The rectangle is rescaled from the old binning to the new one, so its height of 4 becomes 4
    // * 4 / 3, cut to 5.
    EXPECT_EQ(cam.setBinningY(3), 3);
    EXPECT_EQ(cam.binning.x, 2);
    cam.setBinning({2, 3});
    EXPECT_EQ(cam.subRects.at(0)->s.y, 5);  // unchanged: 4 x 4 / 3

    // exposure-driven timing: the interval follows the exposures of a frame
    cam.setHeaderBit0Flag(true);
    // Zero is raised to 1 tick.
    cam.setExposureTicks(0);
    EXPECT_EQ(cam.exposureTicks, 1);
    cam.setExposureTicks(30);
    EXPECT_EQ(cam.frameIntervalTicks(), 30);
    cam.setHeaderBit0Flag(false);
    cam.setFrameIntervalTicks(250);
    EXPECT_EQ(cam.frameIntervalTicks(), 250);
    EXPECT_EQ(cam.frameIntervalOrExposure(), 250);

    // averaging never reaches past the frames acquired
    cam.averageCount = 4;
    // The result is 6 minus the index, limited to 1 ... 4: index 0 gives 4, index 4 gives 2, and
    // index 9, past the end, gives 1.
    cam.acquiredFrames.store(6);
    EXPECT_EQ(cam.averageCountAt(0), 4);
    EXPECT_EQ(cam.averageCountAt(4), 2);
    EXPECT_EQ(cam.averageCountAt(9), 1);

    // the frame-time measurement needs a snap no class provides
    EXPECT_EQ(cam.measureFrameTime(), 270);
    EXPECT_EQ(cam.frameTimeUs, -1);
    EXPECT_EQ(cam.moveToPlane(1), 270);  // no z drive

    cam.deviceParams().gain = 2.5;
    cam.deviceParams().offset = -7;
    cam.setGainAutomatic(true);
    cam.offsetAuto = false;
    cam.headerSwitch5 = true;
    ASSERT_EQ(cam.storeGainOffset(), 0);
    SimulatedCamera other;
    // The settings travel only in acqParams, so storeGainOffset has to run before the copy and
    // restoreGainOffset after it.
    std::memcpy(other.acqParams, cam.acqParams, sizeof cam.acqParams);
    // Set to the opposite of the stored value, so the check below fails if restoring leaves it
    // out.
    other.offsetAuto = true;
    ASSERT_EQ(other.restoreGainOffset(), 0);
    EXPECT_EQ(other.deviceParams().gain, 2.5);
    EXPECT_EQ(other.deviceParams().offset, -7);
    EXPECT_TRUE(other.gainAutomatic());
    EXPECT_FALSE(other.offsetAutomatic());
    EXPECT_TRUE(other.headerSwitch5);
    EXPECT_FALSE(other.headerSwitch4);
    other.sourceType = 100;
    // The gain of 2.5 is shown as 2, and only the gain carries the automatic mark.
    EXPECT_EQ(other.acquisitionSettingsText(false, ","), "gain: 2(auto),offset: -7");
}

TEST(LiveImage, ZDrivePositions)
{
    SimulatedCamera cam;
    float moved = -1;
    cam.zDrive = BioImageOnline::ZDrive{10, 20, 5, true, 1, [&](float p) {
                                            moved = p;
                                            return 0;
                                        }};
    EXPECT_EQ(cam.moveToPlane(1), 0);
    EXPECT_FLOAT_EQ(moved, -15 + 1);  // 3 planes: 10, 15, 20; negated, then offset
    cam.zDrive->end = std::numeric_limits<double>::infinity();
    // Reset so that a call to the drive would show: a target that is not finite has to be refused
    // before the drive moves.
    moved = -1;
    EXPECT_EQ(cam.moveToPlane(1), 256);
    EXPECT_EQ(moved, -1);
}
