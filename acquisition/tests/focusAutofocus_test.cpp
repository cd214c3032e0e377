// The focus control's z stack and exposure adjustment, the software autofocus
// on a simulated focus drive and camera, and the filter drive's wait limit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <chrono>
#include <atomic>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/DeviceClock.h"
#include "devices/FocusDrive.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/dispatch.h"

namespace {

// A sensor whose picture is sharpest with the focus drive at 3 um: a
// checkerboard whose contrast falls off with the distance from that plane.
class FocusSensor : public SimulatedCameraSensor {
public:
    int reads = 0;
    int read(void* pixels, int type, int w, int h, std::int64_t, int) override
    {
        ++reads;
        const double z = focusDrive() ? focusDrive()->currentValue : 0;
        const double a = 1000.0 / (1.0 + (z - 3.0) * (z - 3.0));
        auto* p = static_cast<std::uint16_t*>(pixels);
        if (type != 2)
            return 256;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[y * w + x] = std::uint16_t(200 + (((x + y) & 1) ? a : 0));
        return 0;
    }
};

// The simulated drive, counting its refreshes; it may be told to be readable
// during the live view.
struct CountingDrive final : FocusDrive {
    void refreshState() override { ++refreshes; }
    bool readableDuringLiveView() const override { return readableLive; }
    int refreshes = 0;
    bool readableLive = false;
};

struct Focus : ::testing::Test {
    OwnPrefs prefs;
    SteppedDeviceClock clock;
    CountingDrive drive;
    void SetUp() override
    {
        setDeviceClock(&clock);
        makeCameraDialogs();
        deviceGlobals::focusDevice = &drive;
        drive.connect();
    }
    void TearDown() override
    {
        deviceGlobals::focusDevice = nullptr;
        deleteCameraDialogs();
        setDeviceClock(nullptr);
    }
    BioImageDialog& d0() { return *cameraDialog(0); }
    static void set(const char* key, double v) { Pref(kv::Value(key)).setValue(kv::Value(v)); }
    static double get(const char* key) { return Pref(kv::Value(key)).value().doubleValue(); }
};

} // namespace

// The idle tick reads the drive's position off the main thread and publishes
// it; not while the camera acquires, nor while another holds the drive's lock.
TEST_F(Focus, TheIdleTickPublishesTheDrivesPositionFromAGlobalQueue)
{
    BioImageDialog::FocusControl& fc = d0().focusControl;
    UserDefault published(kv::Value("microscopeControl_focusPos"));
    auto tick = [&] {
        published.setValue(kv::Value("none"));
        fc.idle();
        for (int i = 0; i < 5000 && fc.readingPosition; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kv::dispatch::drainMainQueue();
        const kv::Value v = published.value();
        const std::string* text = v.asString();
        return text ? *text : std::to_string(v.doubleValue());
    };
    drive.offset = 2;
    drive.currentValue = 12.5f;
    drive.lastMoveTime = clock.now();  // its last move (made before this clock) is over
    EXPECT_EQ(tick(), std::to_string(10.5)) << "the displayed position";
    d0().setStateBits(camState::recording);
    EXPECT_EQ(tick(), "none");
    d0().clearStateBits(camState::recordingBits);
    EXPECT_EQ(drive.refreshes, 2) << "a connected drive refreshes at every tick";
    // The continuous live view: only a drive that may be read meanwhile is read.
    d0().setStateBits(camState::busy | camState::focusing | camState::liveLoop);
    EXPECT_EQ(tick(), "none");
    drive.readableLive = true;
    EXPECT_EQ(tick(), std::to_string(10.5));
    d0().clearStateBits(camState::liveBits);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> g(drive.lockObject());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(tick(), "none") << "a locked drive is not waited for";
    release = true;
    holder.join();
}

TEST_F(Focus, ZStackPlanesAndStepFromTheFields)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    w.loaded = true;
    w.recordingTakesStack = true;
    w.zStart = 0;
    w.zEnd = 10;
    w.zStep = 3;
    ASSERT_TRUE(w.doCommand(7));
    EXPECT_EQ(w.planeCountField, 4);
    w.prepareZStack(d0().liveSequence);
    EXPECT_EQ(d0().liveSequence.planeCount, 4);
    EXPECT_FLOAT_EQ(d0().liveSequence.zStepUm, 3.0f);
    // Six planes set the step to 2.
    w.planeCountField = 6;
    ASSERT_TRUE(w.doCommand(9));
    EXPECT_DOUBLE_EQ(w.zStep, 2.0);
    // A step of 0 becomes 0.1.
    w.zStep = 0;
    ASSERT_TRUE(w.doCommand(11));
    EXPECT_DOUBLE_EQ(w.zStep, 0.1);
    // The full-frame image without its switch takes one plane.
    w.prepareZStack(d0().fullImage);
    EXPECT_EQ(d0().fullImage.planeCount, 1);
    EXPECT_FLOAT_EQ(d0().fullImage.zStepUm, 0.0f);
    // Nothing changes while a recording runs.
    d0().setStateBits(camState::recording);
    w.zStep = 0;
    EXPECT_TRUE(w.doCommand(11));
    EXPECT_DOUBLE_EQ(w.zStep, 0.0);
    d0().clearStateBits(camState::recordingBits);
}

// Controls 34 and 40 hand their values to the drive's two settings (the
// second with index 0); not while a recording runs.
TEST_F(Focus, TwoControlsHandTheirValuesToTheDrivesSettings)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    w.driveSettingValue = 2.5;
    w.indexedSettingValue = 7;
    ASSERT_TRUE(w.doCommand(34));
    ASSERT_TRUE(w.doCommand(40));
    EXPECT_DOUBLE_EQ(drive.setting, 2.5);
    EXPECT_EQ(drive.indexedSettings, (std::map<int, double>{{0, 7.0}}));
    d0().setStateBits(camState::recording);
    w.driveSettingValue = 9;
    EXPECT_TRUE(w.doCommand(34));
    EXPECT_DOUBLE_EQ(drive.setting, 2.5);
    d0().clearStateBits(camState::recordingBits);
}

TEST_F(Focus, ExposureAdjustmentLambdaAndItsRefusals)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    set("FocusControlExposeAdjustFrom", 20);
    set("FocusControlExposeAdjustTo", 80);
    set("FocusControlExposeAdjustAlpha", 0);
    w.zStart = 0;
    w.zEnd = 100;
    ASSERT_TRUE(w.doCommand(51));
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustLambda"), 100.0 / std::log(4.0));
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustBeta"), 20.0);
    EXPECT_NEAR(BioImageDialog::FocusControl::exposureAt(100), 80.0, 1e-9);
    // F = T, F = alpha and start = end have no curve: the old values stay.
    const double lambda = get("FocusControlExposeAdjustLambda"), beta = get("FocusControlExposeAdjustBeta");
    struct Case {
        double from, to, alpha, z1, z2;
    };
    for (const Case& c : {Case{50, 50, 0, 0, 100}, Case{5, 80, 5, 0, 100}, Case{20, 80, 0, 7, 7}}) {
        set("FocusControlExposeAdjustFrom", c.from);
        set("FocusControlExposeAdjustTo", c.to);
        set("FocusControlExposeAdjustAlpha", c.alpha);
        w.zStart = c.z1;
        w.zEnd = c.z2;
        EXPECT_EQ(w.fitLambda(), 256);
        EXPECT_EQ(get("FocusControlExposeAdjustLambda"), lambda);
        EXPECT_EQ(get("FocusControlExposeAdjustBeta"), beta);
        if (c.from == c.to || c.z1 == c.z2) {
            EXPECT_EQ(w.recomputeBeta(), 256);
            EXPECT_EQ(get("FocusControlExposeAdjustBeta"), beta);
        }
    }
}

// A laser power re-anchors the curve at the target depth: beta through the
// power there, then From and To at the stack's ends; without lambda nothing changes.
TEST_F(Focus, ALaserPowerReanchorsTheExposureCurveAtTheTargetDepth)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    set("FocusControlExposeAdjustAlpha", 10);
    set("FocusControlExposeAdjustLambda", 100);
    set("FocusControlExposeAdjustBeta", 1);
    w.target = 50;
    w.zStart = 0;
    w.zEnd = 100;
    w.reanchorExposure(40);
    const double beta = 30 / std::exp(0.5);
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustBeta"), beta);
    EXPECT_NEAR(BioImageDialog::FocusControl::exposureAt(50), 40, 1e-9) << "the curve passes through the power";
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustFrom"), beta + 10);
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustTo"), beta * std::exp(1.0) + 10);

    set("FocusControlExposeAdjustLambda", 0);
    w.reanchorExposure(70);
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustBeta"), beta);
    EXPECT_DOUBLE_EQ(get("FocusControlExposeAdjustFrom"), beta + 10);
}

TEST_F(Focus, SoftwareAutofocusNarrowsInThreePassesOfSixFrames)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    auto sensor = std::make_shared<FocusSensor>();
    f.sensor = sensor;
    f.quietAlerts = true;
    f.exposureMs[0] = 1;
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 16, 16, 1, 1, 1), 0);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    BioImageDialog::AutofocusT& af = d0().autofocus;
    // The first run measures the offset: search, then back to where it started.
    EXPECT_EQ(af.run(false, true), 0);
    EXPECT_EQ(af.method, 2);
    EXPECT_EQ(af.framesMeasured.load(), 18) << "half ranges 10, 2.5 and 0.625";
    EXPECT_EQ(sensor->reads, 19) << "and one frame at the found plane";
    EXPECT_NEAR(af.offsetUm, -2.875, 1e-6);
    EXPECT_NEAR(drive.currentValue, 0.0, 1e-6);
    EXPECT_FALSE(af.needsOffset);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(af.statusText, "Autofocused");
    // A start range not above the minimum takes no samples, one frame only.
    af.startRangeUm = 0.4;
    sensor->reads = 0;
    EXPECT_EQ(af.run(true, true), 0);
    EXPECT_EQ(af.framesMeasured.load(), 0);
    EXPECT_EQ(sensor->reads, 1);
    // Without a focus drive every run ends with 270, and the panel says what is missing.
    deviceGlobals::focusDevice = nullptr;
    BioImageDialog::AutofocusT fresh(&d0());
    EXPECT_EQ(fresh.run(false, true), 270);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(fresh.statusText, "The autofocus needs a focus drive, and none is connected.");
    EXPECT_TRUE(fresh.statusRed);
    EXPECT_TRUE(fresh.needsOffset);
}

// "measure offset" with a focus drive that is not connected (the program's
// drive before any is set up) says so rather than a bare status code.
TEST_F(Focus, MeasuringTheOffsetWithADriveNotConnectedSaysSo)
{
    BioImageDialog::AutofocusT& af = d0().autofocus;
    drive.disconnect();
    EXPECT_EQ(af.run(true, true), 256);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(af.statusText, "The autofocus needs a focus drive, and none is connected.");
    EXPECT_TRUE(af.statusRed);
}

TEST_F(Focus, FocusMeasuresOfAFlatAndAStripedBlock)
{
    BioImageDialog::AutofocusT& af = d0().autofocus;
    const std::uint16_t flat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    af.method = 2;
    EXPECT_TRUE(std::isnan(af.focusMeasure(flat, 3, 3))) << "mean 0";
    // Autocorrelation: sum p(x)p(x+1) - sum p(x)p(x+2) over each row.
    const std::uint16_t rows[8] = {1, 2, 3, 4, 1, 2, 3, 4};
    af.method = 3;
    EXPECT_DOUBLE_EQ(af.focusMeasure(rows, 4, 2), 2 * ((1 * 2 + 2 * 3) - (1 * 3 + 2 * 4)));
    EXPECT_DOUBLE_EQ(af.focusMeasure(rows, 2, 4), 0.0) << "narrower than 3";
}

namespace {

class StuckDrive : public FilterDrive {
public:
    kvStatus isBusy(bool& busy) override
    {
        busy = true;
        return 0;
    }
};

} // namespace

TEST_F(Focus, AFilterDriveThatNeverArrivesEndsTheChannelSetWith268)
{
    StuckDrive stuck;
    stuck.motorized = true;
    stuck.connect();
    FilterDrive* before = deviceGlobals::filterDrive;
    deviceGlobals::filterDrive = &stuck;
    BioImageDialog::FullImageT& f = d0().fullImage;
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    const double t0 = clock.now();
    EXPECT_EQ(f.acquireChannelSet(false, false), 268);
    // Ten seconds for the change, at most ten more for the way back to dark.
    EXPECT_GE(clock.now() - t0, 10.0);
    EXPECT_LE(clock.now() - t0, 20.5);
    deviceGlobals::filterDrive = before;
}
