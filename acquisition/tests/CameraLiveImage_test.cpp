// The acquisition cycle against the simulated camera, and the full-frame helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "acquisition/CameraLiveImage.h"
#include "acquisition/fullFrameHelpers.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "devices/MicroscopeFrame.h"
#include "foundation/Pref.h"
#include "image/sequence/Roi.h"

namespace {

// Runs the acquisition cycle against a simulated camera and checks the full-frame helpers with
// small literal inputs. Tests that wait for exposures create this guard first: its constructor
// installs a stepped clock as the device clock, so waits are measured in steps rather than real
// time, and its destructor takes it out again. Declared before the camera, it is destroyed after
// it, so the camera lives entirely under one clock. Camera tests follow a fixed order:
// setupFormat, allocateFrameBuffer, a start call, then the run. Tests that point globals at local
// objects set them back to null before those objects go.
struct SteppedTime {
    SteppedDeviceClock clock;
    SteppedTime() { setDeviceClock(&clock); }
    ~SteppedTime() { setDeviceClock(nullptr); }
};

} // namespace

TEST(CameraLiveImage, AFrameIsEveryPlaneExposedAndEveryChannelRead)
{
    SteppedTime time;
    SimulatedCamera cam;
    // The last three arguments matter for the counts below: 2 channels, then 4, then 3 planes. Two
    // frames of 3 planes need 6 exposures, and reading 2 channels after each exposure gives 12
    // reads.
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 16, 8, 2, 4, 3), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    cam.exposureTicks = 5; // 5 ms on this camera's 1 ms unit
    // With this flag at 0 acquireFrames takes no frame at all, as the next test shows, so it has
    // to be set before the run.
    cam.headerBit0Flag = 1;
    std::vector<std::int64_t> backed;
    // The hook collects the frame numbers in call order, so the comparison with {0, 1} catches a
    // frame that is missed, written twice or written out of order.
    cam.backupWriter = [&](std::int64_t f) { backed.push_back(f); };
    ASSERT_EQ(cam.startAcquisition(false, 1.0f), 0);
    // One slot per frame. The times run on from the start of the run: frame 0 ends after 3 x 5 =
    // 15 ms and frame 1 after 6 x 5 = 30 ms.
    std::int32_t times[2] = {};
    EXPECT_EQ(cam.acquireFrames(0, 2, times, nullptr, true, false), 0);
    EXPECT_EQ(cam.exposures, 6);
    EXPECT_EQ(cam.reads, 12);
    EXPECT_EQ(times[0], 15) << "three 5 ms exposures";
    EXPECT_EQ(times[1], 30);
    EXPECT_EQ(backed, (std::vector<std::int64_t>{0, 1}));
    // The test makes no stop call of its own, so the single stop comes from acquireFrames when the
    // run ends.
    EXPECT_EQ(cam.stops, 1);
    EXPECT_TRUE(cam.idle);
    EXPECT_FALSE(cam.running);
    EXPECT_EQ(static_cast<std::uint16_t*>(cam.frameData(1, 1, 0, 2))[0], 1001) << "frame 1, channel 1";
}

TEST(CameraLiveImage, WithoutContinuousRunsNothingIsTakenButTheDeviceStops)
{
    SimulatedCamera cam;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 16, 8, 1, 4, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    // Three frames are requested, yet with the flag at 0 the call still returns 0, because taking
    // nothing is not an error here. The device must be stopped and left idle all the same, since
    // startAcquisition has already started it.
    cam.headerBit0Flag = 0;
    ASSERT_EQ(cam.startAcquisition(false, 1.0f), 0);
    EXPECT_EQ(cam.acquireFrames(0, 3, nullptr, nullptr, true, false), 0);
    EXPECT_EQ(cam.exposures, 0);
    EXPECT_EQ(cam.stops, 1);
    EXPECT_TRUE(cam.idle);
}

TEST(CameraLiveImage, RunsEndWith257OnAStopAnd268WhenAnExposureNeverEnds)
{
    SteppedTime time;
    // One row per way a run can be cut short: a stop request pending before the run, or an
    // exposure that does not finish. The status is what tells the caller which of the two
    // happened.
    struct Case {
        bool stop;
        bool never;
        int status;
    };
    // Each row gets a new camera, but both share one stepped clock and one global stop flag.
    for (const Case c : {Case{true, false, 257}, Case{false, true, 268}}) {
        SimulatedCamera cam;
        ASSERT_EQ(cam.setupFormat({1, 1}, 2, 16, 8, 1, 4, 1), 0);
        ASSERT_EQ(cam.allocateFrameBuffer(), 0);
        cam.headerBit0Flag = 1;
        cam.exposureTicks = 100;
        cam.neverFinishes = c.never;
        ASSERT_EQ(cam.startAcquisition(false, 1.0f), 0);
        // The request is raised before acquireFrames, so it is already waiting when the first
        // exposure begins. That exposure is still started, hence 1 exposure, but its frame is not
        // counted.
        if (c.stop)
            EXPECT_EQ(cam.handleCameraMessage(31004, 0), 270) << "the stop request passes on";
        // The clock has moved on in the earlier case, so the wait is measured from here and not
        // from zero.
        const double t0 = time.clock.now();
        EXPECT_EQ(cam.acquireFrames(0, 3, nullptr, nullptr, true, false), c.status);
        EXPECT_EQ(cam.exposures, 1) << "the run ends at the first failing frame";
        EXPECT_EQ(cam.frameCounter, 0);
        EXPECT_FALSE(cam.running);
        // 100 ticks of 1 ms are 0.1 s. The camera has to be given its whole exposure plus the
        // readout limit before the run gives up with 268; a shorter wait would break off long
        // exposures that are still in progress.
        if (c.never)
            EXPECT_GE(time.clock.now() - t0, 0.1 + cam.readoutLimitSeconds());
    }
    // The flag is global and outlives the camera that raised it, so one left set could end a later
    // camera's run.
    EXPECT_FALSE(cameraStopRequest.load()) << "a stop request is cleared when it is read";
}

TEST(CameraLiveImage, TimingTextAndMessages)
{
    SimulatedCamera cam;
    struct Case {
        std::int32_t actual;
        double overhead;
        std::uint8_t continuous;
        const char* text;
        bool red;
    };
    // The rows show which text wins. A known actual duration comes before everything else and is
    // the only red one; then the flag picks between the "minimum" and "overhead" wording; a
    // negative overhead gives no text. Microseconds become milliseconds, so 1500 reads as 1.5. An
    // overhead of 0 with the flag set gives the "too short" text.
    const Case cases[] = {
        {40, 1500, 1, "actual duration: 40 ms", true}, {0, 0, 1, "too short (< 20 msec)", false},
        {0, 1500, 1, "minimum: 1.5 [msec]", false},    {0, 1500, 0, "overhead: 1.5 [msec]", false},
        {0, -1, 0, "", false},
    };
    for (const Case& c : cases) {
        // One camera serves all rows, so all three inputs are set each time and nothing carries
        // over from the row before.
        cam.actualDurationMs = c.actual;
        cam.overheadUs = c.overhead;
        cam.headerBit0Flag = c.continuous;
        bool red = false;
        EXPECT_EQ(cam.timingText(red), c.text);
        EXPECT_EQ(red, c.red);
    }
    EXPECT_EQ(cam.handleCameraMessage(30003, 30009), 256);
    // 270 is the same answer the stop request gets: the message is passed on to others. 31294
    // answers 0 because this camera does not take several channels in one exposure.
    EXPECT_EQ(cam.handleCameraMessage(30009, 0), 270);
    EXPECT_EQ(cam.handleCameraMessage(31294, 0), 0);
}

TEST(FullFrameHelpers, ReferenceSubtractionClampsToThePixelType)
{
    // The pixel is held as an int so that the failure text prints a number; a std::uint8_t would
    // be streamed as a character.
    struct U8 { int pixel; std::int64_t ref, offset; int expected; };
    // Worked through: 10 + 5 - 30 = -15 becomes 0, 10 + 50 - 30 = 30 is kept, and 250 + 10 - 0 =
    // 260 becomes 255.
    for (const U8& c : {U8{10, 30, 5, 0}, U8{10, 30, 50, 30}, U8{250, 0, 10, 255}}) {
        std::uint8_t p = std::uint8_t(c.pixel);
        subtractReference(&p, &c.ref, 1, c.offset);
        EXPECT_EQ(p, c.expected) << c.pixel << " " << c.ref << " " << c.offset;
    }
    std::uint16_t twelve = 4000;
    const std::int64_t none = 0;
    // 4000 + 500 = 4500 would fit the 16-bit storage, so only the pixel type code 4 brings it down
    // to 4095. In the same way 16000 + 500 = 16500 is cut to 16383 by code 5.
    subtractReference(&twelve, &none, 1, 500, 4);
    EXPECT_EQ(twelve, 4095) << "12-bit pixels stay in 0..4095";
    std::uint16_t fourteen = 16000;
    subtractReference(&fourteen, &none, 1, 500, 5);
    EXPECT_EQ(fourteen, 16383);
    std::int8_t s8 = -100;
    const std::int64_t hundred = 100;
    // -100 - 100 = -200 lies below the signed 8-bit range and ends at its lower limit.
    subtractReference(&s8, &hundred, 1, 0);
    EXPECT_EQ(s8, -128);
    float fl[3] = {3.7f, 25.2f, std::nanf("")};
    const std::int64_t zeros[3] = {0, 0, 0};
    // 3.7 is cut to 3, and 25.2 is cut to 25 and then limited to 10.
    subtractReference(fl, zeros, 3, 0);
    EXPECT_EQ(fl[0], 3.0f);
    EXPECT_EQ(fl[1], 10.0f);
    EXPECT_EQ(fl[2], 0.0f) << "a pixel that is not a number counts as 0";
    // Extreme offsets and references saturate instead of wrapping around.
    std::int32_t s32[2] = {5, -5};
    const std::int64_t refs[2] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    // For the first pixel, 5 plus the largest offset is already beyond 64 bits, and subtracting
    // the smallest reference pushes it further up, so the result is the top of the 32-bit range.
    // For the second, -5 plus the largest offset still fits, and taking the largest reference away
    // gives back exactly -5.
    subtractReference(s32, refs, 2, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(s32[0], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s32[1], -5) << "the largest offset less the largest reference";
}

TEST(FullFrameHelpers, LinesAreClippedToTheRectangle)
{
    struct Case {
        rectT<int> r;
        lineT<vec2<int>> line;
        bool meets;
        double ends[4];
    };
    // The line has no ends of its own: the vertical case starts at y = 100, outside the rectangle,
    // and still meets it. The diagonal touches two sides at each corner, so four side hits must
    // come down to two points. In the last row y = x + 20 runs from 20 to 30 across the rectangle,
    // above its height of 10.
    const Case cases[] = {
        {{0, 0, 10, 20}, {{4, 100}, {0, 1}}, true, {4, 0, 4, 20}},     // vertical
        {{0, 0, 10, 20}, {{40, 5}, {1, 0}}, true, {0, 5, 10, 5}},      // horizontal
        {{0, 0, 10, 10}, {{0, 0}, {1, 1}}, true, {0, 0, 10, 10}},      // the diagonal, corners once each
        {{10, 0, -10, 10}, {{5, 0}, {0, 1}}, true, {5, 0, 5, 10}},     // negative width: origin on the right
        {{0, 0, 10, 10}, {{20, 0}, {0, 1}}, false, {}},
        {{0, 0, 10, 10}, {{0, 20}, {1, 1}}, false, {}},
    };
    for (const Case& c : cases) {
        // No expected coordinate is -1, so an entry that was not written shows up as a mismatch.
        double e[4] = {-1, -1, -1, -1};
        EXPECT_EQ(clipLineToRect(c.r, c.line, e), c.meets);
        // The answer must be the same when the caller does not ask for the end points.
        EXPECT_EQ(clipLineToRect(c.r, c.line), c.meets);
        if (c.meets)
            for (int k = 0; k < 4; ++k)
                EXPECT_DOUBLE_EQ(e[k], c.ends[k]) << k;
    }
}

TEST(FullFrameHelpers, ReplacingARoiOutsideTheListChangesNothing)
{
    refsT<Roi> rois{0, 100};
    rois.appendCopy(Roi(rectT<double>(0, 0, 5, 5)));
    rois.appendCopy(Roi(rectT<double>(1, 1, 5, 5)));
    // The valid indexes are 0 and 1. Both the count and the second ROI are checked, since a bad
    // index might otherwise append an element or overwrite one.
    replaceRectRoi(rois, 3, rectT<double>(9, 9, 9, 9));
    ASSERT_EQ(rois.count(), 2);
    EXPECT_EQ(rois.at(1)->elements.at(0)->rect.o.x, 1);
    // Four different numbers make a mixed-up field visible: 9 and 8 are the origin, 7 and 6 the
    // size. The count stays at 2 because the old ROI gives way to the new one.
    replaceRectRoi(rois, 1, rectT<double>(9, 8, 7, 6));
    ASSERT_EQ(rois.count(), 2);
    EXPECT_EQ(rois.at(1)->elements.at(0)->rect.o.x, 9);
    EXPECT_EQ(rois.at(1)->elements.at(0)->rect.s.y, 6);
}

TEST(CameraLiveImage, ASingleGrabEndsWith268WhenTheFrameNeverComes)
{
    SimulatedCamera cam;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 16, 8, 1, 2, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    ASSERT_EQ(cam.startSnap(), 0);
    EXPECT_EQ(cam.grabFrame(), 0);
    EXPECT_EQ(cam.acquiredFrameCount(), 1);
    cam.neverFinishes = true;
    // No stepped clock is installed in this test, so the limit is lowered to keep the wait for the
    // missing frame short.
    cam.readoutLimit = 0.05;
    EXPECT_EQ(cam.grabFrame(), 268);
    // The failed grab leaves the count at the one frame that did arrive.
    EXPECT_EQ(cam.acquiredFrameCount(), 1);
}

namespace {
// A driver that keeps its settings in the camera block's parameter bytes.
class ParamCamera : public SimulatedCamera {
public:
    // BioImage is a virtual base, so the most derived class has to construct it; the initialiser
    // in SimulatedCamera is ignored for a ParamCamera.
    ParamCamera() : BioImage(2) {}
    // Four different bytes make the byte order of the stored code visible.
    std::int32_t cameraTypeCode() const override { return 0x01020304; }
    int cameraParamsFromHeader(const std::uint8_t* block) override
    {
        applied = block[4];
        return 0;
    }
    void cameraParamsToHeader(std::uint8_t* block) override { block[4] = setting; }
    // What is written and what is read back are kept apart, so a camera that reads a block shows
    // what it received and not its own setting.
    std::uint8_t setting = 0, applied = 0;
};
} // namespace

TEST(CameraLiveImage, TheCameraBlockOfTheHeaderCarriesTheTypeCodeAndTheDriversBytes)
{
    for (bool hostOrder : {false, true}) {
        ParamCamera cam;
        cam.exposureTicks = 77;
        cam.setting = 9;
        // The 0xEE filling proves that packHeader itself writes the zeros expected after the
        // driver's byte.
        std::vector<std::uint8_t> header(868, 0xEE);
        cam.packHeader(header.data(), hostOrder);
        // The block starts at byte 644 with the 4-byte type code, so the driver's block[4] is
        // header byte 648. The expected host order is that of a little-endian machine.
        const std::vector<std::uint8_t> code(header.begin() + 644, header.begin() + 648);
        EXPECT_EQ(code, hostOrder ? (std::vector<std::uint8_t>{4, 3, 2, 1}) : (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(header[648], 9) << "the driver fills its bytes";
        for (int i = 649; i < 756; ++i)
            ASSERT_EQ(header[i], 0) << i;

        ParamCamera back;
        ASSERT_EQ(back.unpackHeader(header.data(), false, hostOrder, nullptr), 0);
        EXPECT_EQ(back.exposureTicks, 77);
        EXPECT_EQ(back.applied, hostOrder ? 9 : 0) << "only a host-order record gives the driver its bytes";

        // Another camera's record leaves the image as it is.
        SimulatedCamera other;
        other.exposureTicks = 5;
        // The type code does not match, so the record is refused with 256 before any setting is
        // taken over.
        EXPECT_EQ(other.unpackHeader(header.data(), false, hostOrder, nullptr), 256);
        EXPECT_EQ(other.exposureTicks, 5);
    }
}

TEST(CameraLiveImage, ConditionsNameTheObjectiveAndAConnectedFilterDrive)
{
    PrefStore store;
    // The store and the filter drive are reached through globals. The store has to be current, and
    // hold a dictionary, before the Pref calls below write to it.
    PrefStore::setCurrent(&store);
    store.setPref(kv::Value::dictionary());
    FilterDrive drive;
    CameraLiveImage::filterDriveInUse = &drive;
    SimulatedCamera cam;
    // An entry from earlier must not survive: collectConditions starts afresh, which the size of 0
    // below proves.
    cam.setCondition("stale", kv::Value(1));
    cam.setCondition("nothing", kv::Value());
    EXPECT_FALSE(cam.conditions.contains("nothing"));
    Pref(kv::Value("currentObjective")).setValue(kv::Value(""));
    cam.collectConditions();
    EXPECT_EQ(cam.conditions.size(), 0u) << "an empty objective and a drive not connected give nothing";

    Pref(kv::Value("currentObjective")).setValue(kv::Value("x40 water"));
    drive.connected = true;
    cam.collectConditions();
    EXPECT_EQ(cam.conditions.size(), 2u);
    EXPECT_EQ(*cam.conditions.get("objective").asString(), "x40 water");
    EXPECT_EQ(*cam.conditions.get("filter device").asString(), "filter drive");
    // Both globals point at locals of this test and are reset while those still exist; otherwise a
    // later test would follow a dangling pointer.
    CameraLiveImage::filterDriveInUse = nullptr;
    PrefStore::setCurrent(nullptr);
}

namespace {

// A frame with a turret for its objectives.
class FrameWithObjectives : public MicroscopeController {
public:
    MicroscopePartElement turret{"objective", 6};
    DeviceElement* objectiveElement() override { return &turret; }
};

// A camera whose device takes several channels from one exposure.
class MultiChannelCamera : public SimulatedCamera {
public:
    MultiChannelCamera() : BioImage(2) {}
    // This answer is what makes message 31294 carry out the reset.
    bool multiChannelExposure() const override { return true; }
    std::int32_t cameraTypeCode() const override { return 22; }
};

} // namespace

TEST(CameraLiveImage, TheObjectiveConditionNamesTheMicroscopesCurrentObjective)
{
    SimulatedCamera cam;
    deviceGlobals::microscope = nullptr;
    cam.describeObjective();
    EXPECT_FALSE(cam.conditions.contains("obj")) << "no microscope, nothing stored";

    MicroscopeController plain;  // a frame without an objective turret
    deviceGlobals::microscope = &plain;
    cam.describeObjective();
    EXPECT_FALSE(cam.conditions.contains("obj"));

    FrameWithObjectives frame;
    frame.turret.posNameController.posNames = {"x10 air", "x40 water"};
    // Positions count from 0, so 1 selects the second name.
    frame.turret.currentPosition = 1;
    deviceGlobals::microscope = &frame;
    cam.describeObjective();
    ASSERT_TRUE(cam.conditions.contains("obj"));
    EXPECT_EQ(*cam.conditions.get("obj").asString(), "x40 water");
    deviceGlobals::microscope = nullptr;
}

TEST(CameraLiveImage, AResetOfTheDeviceStateReleasesTheFramesAndClearsTheCounters)
{
    // Message 31294 resets only a camera that takes several channels in one exposure.
    SimulatedCamera single;
    ASSERT_EQ(single.setupFormat({1, 1}, 2, 16, 8, 1, 2, 1), 0);
    ASSERT_EQ(single.allocateFrameBuffer(), 0);
    single.frameCounter = 4;
    EXPECT_EQ(single.handleCameraMessage(31294, 0), 0);
    EXPECT_EQ(single.frameCounter, 4);
    EXPECT_NE(single.frameData(0, 0, 0, 0), nullptr);

    MultiChannelCamera cam;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 16, 8, 2, 2, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    // While this is set it replaces the frame's own pixel count. The reset has to clear it, after
    // which pixelsPerFrame is 16 x 8 = 128 again. The counters below get non-zero values for the
    // same reason: a zero afterwards can only come from the reset.
    cam.fixedPixelCount = 12;  // a sparse-pixel selection
    cam.frameCounter = 7;
    cam.evaluatedFrames = 5;
    cam.resumeMark = 3;
    cam.setCondition("stale", kv::Value(1));
    cam.sourceType = 100;
    EXPECT_EQ(cam.handleCameraMessage(31294, 0), 0);
    EXPECT_EQ(cam.sourceType, 22) << "the image names this camera";
    EXPECT_EQ(cam.fixedPixelCount, 0);
    EXPECT_EQ(cam.pixelsPerFrame(), 16 * 8) << "the frame's own pixels count again";
    EXPECT_EQ(cam.frameCounter, 0);
    EXPECT_EQ(cam.evaluatedFrames, 0);
    EXPECT_EQ(cam.resumeMark, 0);
    EXPECT_EQ(cam.conditions.size(), 0u);
    EXPECT_EQ(cam.acquiredFrameCount(), 0);
    EXPECT_FALSE(cam.databuf_valid) << "the frames are released";
}
