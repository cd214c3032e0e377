// The two-photon light path: shutter and power on a simulated LabJack, the
// epi shutter on a simulated DAQ, the mirror ramp and the modulator calibration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/DeviceClock.h"
#include "devices/InterfaceSpeedy.h"
#include "devices/LabjackExodriver.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/Pref.h"
#include "foundation/deviceRecords.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"

namespace {

struct OneLabjack {
    SimulatedLabjackU3* board = new SimulatedLabjackU3;
    OneLabjack()
    {
        labjackList.addNew()->handle.reset(board);
        twoPhotonShutter().connected = true;
        laserPowerAom().connected = true;
    }
    ~OneLabjack()
    {
        while (labjackList.count() > 0)
            labjackList.removeAt(0);
        twoPhotonShutter().connected = false;
        twoPhotonShutter().currentPosition = -1;
        laserPowerAom().connected = false;
        laserPowerAom().currentValue = 0;
    }
};

std::vector<float> ramp(int n, float sx, float sy, float ex, float ey, const std::uint32_t* word = nullptr)
{
    std::vector<std::uint8_t> bytes(std::size_t(n) * 12 + 16, 0xee);
    std::uint8_t* cursor = bytes.data();
    buildMirrorRamp(n, nullptr, cursor, word, sx, sy, ex, ey);
    std::vector<float> out(std::size_t(cursor - bytes.data()) / 4);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

}  // namespace

TEST(TwoPhotonPath, ShutterAndPowerGoThroughTheFirstLabjack)
{
    EXPECT_EQ(twoPhotonShutter().setOpen(true, 0), 256);  // no LabJack
    EXPECT_EQ(laserPowerAom().driveToValue(0.5f, 0), 256);
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    {
        OneLabjack lj;
        EXPECT_EQ(twoPhotonShutter().moveToPosition(1, false, 0, 0), 0);
        EXPECT_EQ(lj.board->digital[7], 1);
        EXPECT_EQ(twoPhotonShutter().closeAndWait(), 0);
        EXPECT_EQ(lj.board->digital[7], 0);
        EXPECT_EQ(lj.board->configureFlags, (std::vector<long>{1, 0}));  // the line configured once

        // Values are clamped by the element and again before the DAC; the
        // power stays busy at least 50 ms.
        EXPECT_EQ(laserPowerAom().moveTo(1.7f, 0, false), 0);
        EXPECT_EQ(lj.board->dac[0], 1.0);
        EXPECT_EQ(laserPowerAom().driveToValue(-2.0f, 0), 0);
        EXPECT_EQ(lj.board->dac[0], 0.0);
        EXPECT_DOUBLE_EQ(laserPowerAom().moveDuration, 0.05);
        laserPowerAom().driveToValue(0.5f, 200);
        EXPECT_DOUBLE_EQ(laserPowerAom().moveDuration, 0.2);
    }
    setDeviceClock(nullptr);
}

// A shutter going away disconnects as a shutter: what hangs on it is
// disconnected too, and nothing moves (the connection is already cleared).
TEST(TwoPhotonPath, AShutterDisconnectsWhenItGoes)
{
    OneLabjack lj;
    struct Child : DeviceElement {
        Child() : DeviceElement(false) {}
    } child;
    child.connected = true;
    {
        Shutter shutter;
        shutter.connected = true;
        shutter.currentPosition = 1;
        shutter.children.appendCopy(&child);
    }
    EXPECT_FALSE(child.connected);
    EXPECT_TRUE(lj.board->configureFlags.empty()) << "no move on the way out";
}

TEST(TwoPhotonPath, EpiShutterLinesAndTransmittedLight)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    SimulatedSpeedy daq;
    struct Case {
        int state, line10, line11;
    };
    for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 1}, Case{2, 0, 0}}) {
        setEpiShutter(&daq, c.state, true);
        EXPECT_EQ(daq.level(10), c.line10) << c.state;
        EXPECT_EQ(daq.level(11), c.line11) << c.state;
        EXPECT_EQ(Global("mirror2p_EpiShutter").intValue(-1), c.state + 1);
    }
    EXPECT_EQ(daq.directions[10], 1);
    setEpiShutter(&daq, 1, false);
    EXPECT_EQ(Global("mirror2p_EpiShutter").intValue(-1), 3);  // not stored
    setTransmittedLight(4);
    EXPECT_EQ(Global("mirror2PtransmitLight").intValue(-1), 4);
    PrefStore::setCurrent(nullptr);
}

TEST(TwoPhotonPath, TheMirrorRampIsSmoothAndLimited)
{
    const std::vector<float> r = ramp(500, 0, 0, 20, -20);
    ASSERT_EQ(r.size(), 1000u);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[998], kMirrorLimit);
    EXPECT_FLOAT_EQ(r[999], -kMirrorLimit);
    for (std::size_t i = 2; i < r.size(); i += 2)
        ASSERT_GE(r[i], r[i - 2]);  // rising without a step back
    EXPECT_LT(r[2] - r[0], r[202] - r[200]);  // slow at the start, faster towards the middle

    EXPECT_EQ(ramp(1, 1, 2, 5, 5), (std::vector<float>{1, 2}));
    EXPECT_TRUE(ramp(0, 1, 2, 5, 5).empty());
    const std::uint32_t word = 0x1ff;
    const std::vector<float> withWord = ramp(2, 0, 0, 1, 1, &word);
    ASSERT_EQ(withWord.size(), 6u);
    std::uint32_t stored;
    std::memcpy(&stored, &withWord[2], 4);
    EXPECT_EQ(stored, word);
    EXPECT_EQ(withWord[3], 1.0f);
}

TEST(TwoPhotonPath, TheCalibrationRunsOffTheMainThreadAndCanBeCancelled)
{
    OneLabjack lj;
    SimulatedSpeedy daq;
    SpeedyDevice scanner;
    scanner.device = &daq;
    AOMcalibrationT cal;
    cal.settleMs = 0;
    std::vector<int> steps;
    ASSERT_EQ(cal.run(&scanner, [&](int step, int of) {
        steps.push_back(step);
        EXPECT_EQ(of, 10);
    }),
              0);
    EXPECT_EQ(steps.size(), 10u);
    EXPECT_FLOAT_EQ(cal.commandValues[9], 0.9f);
    EXPECT_EQ(lj.board->digital[7], 0);  // the shutter closed again

    scanner.flag = true;  // a scan is running
    EXPECT_EQ(cal.run(&scanner), 266);
    scanner.flag = false;

    // In the background: the caller goes on, progress and the end arrive
    // on the main queue, and the cancel token stops it early.
    AOMcalibrationT slow;
    slow.settleMs = 100000;
    std::atomic<int> done{-1};
    slow.runInBackground(&scanner, {}, [&](kvStatus st) { done = int(st); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), -1);
    kv::setCancelRequested(true);
    for (int i = 0; i < 2000 && done.load() < 0; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kv::setCancelRequested(false);
    EXPECT_EQ(done.load(), 257);
    EXPECT_EQ(lj.board->digital[7], 0);
}

TEST(TwoPhotonPath, MirrorMovesEndWithTheSteadyOutput)
{
    SimulatedSpeedy daq;
    SpeedyDevice scanner;
    scanner.device = &daq;
    moveMirrorsTo(&scanner, 3.0f, -20.0f);
    ASSERT_EQ(scanner.values1.count(), 1000);
    EXPECT_FLOAT_EQ(scanner.values1[998], 3.0f);
    EXPECT_FLOAT_EQ(scanner.values1[999], -kMirrorLimit);
    EXPECT_EQ(daq.last.points, 3);  // the steady output came last
    EXPECT_EQ(daq.last.analogChannels, 2);
    EXPECT_EQ(daq.last.rangeFlag, 0);  // -20 is outside +-5
    const float dc[2] = {1.0f, -5.0f};
    setMirrorDC(&scanner, dc, 2);
    EXPECT_EQ(daq.last.rangeFlag, 1);
    EXPECT_DOUBLE_EQ(daq.last.rate, 100.0);

    // Without a reading of where the mirrors are, the path starts at (0, 0).
    SpeedyDevice broken;  // every DAQ call fails: no device handle
    moveMirrorsTo(&broken, 1.0f, 1.0f);
    ASSERT_EQ(broken.values1.count(), 1000);
    EXPECT_EQ(broken.values1[0], 0.0f);
    EXPECT_EQ(broken.values1[1], 0.0f);
    EXPECT_FLOAT_EQ(broken.values1[998], 1.0f);
}
