// The two-photon control window's actions on simulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "devices/DialogMirror2Pcontrol.h"
#include "devices/InterfaceSpeedy.h"
#include "devices/MaitaiLink.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/Pref.h"
#include "foundation/deviceRecords.h"
#include "platform/dispatch.h"

TEST(DialogMirror2Pcontrol, ActionsReachTheLaserMirrorsAndLines)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    SimulatedMaitai laser;
    ASSERT_EQ(laser.start(), 0);
    laser.motorMinReply = "0.05";
    MaitaiLink link;
    ASSERT_EQ(link.connect("127.0.0.1", laser.listeningPort()), 0);
    SimulatedSpeedy daq;
    SpeedyDevice scanner;
    scanner.device = &daq;
    {
        DialogMirror2Pcontrol w(&link, &scanner);

        // The poll runs on a worker; the motor field's range follows on the main queue.
        EXPECT_TRUE(w.pollLaser(1000));
        EXPECT_FALSE(w.pollLaser(1001));
        for (int i = 0; i < 2000 && link.pollsFinished() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kv::dispatch::drainMainQueue();
        EXPECT_EQ(w.motorFieldMin, 0.05);

        w.lightPath(3);  // both epi lines low, state 2
        EXPECT_EQ(daq.level(10), 0);
        EXPECT_EQ(daq.level(11), 0);
        w.lightPath(2);
        EXPECT_EQ(daq.level(10), 1);

        w.mirrorOffsets(12, -1);  // limited to the mirror range
        EXPECT_FLOAT_EQ(float(w.offsetX), kMirrorLimit);
        EXPECT_EQ(daq.last.points, 3);  // ends with the steady output
        // The offset fields move the mirrors only while the camera dialogs are idle.
        w.offsetX = 1;
        bool idle = false;
        DialogMirror2Pcontrol::camerasIdle() = [&idle] { return idle; };
        const int runsBefore = daq.runs;
        EXPECT_TRUE(w.doCommand(DialogMirror2Pcontrol::tagOffsetX));
        EXPECT_EQ(daq.runs, runsBefore) << "a camera runs";
        idle = true;
        EXPECT_TRUE(w.doCommand(DialogMirror2Pcontrol::tagOffsetY));
        EXPECT_GT(daq.runs, runsBefore);
        EXPECT_FLOAT_EQ(scanner.values1[998], 1.0f);
        DialogMirror2Pcontrol::camerasIdle() = nullptr;

        w.centre(true);
        EXPECT_FLOAT_EQ(scanner.values1[998], 0.0f);
        w.centre(false);
        EXPECT_FLOAT_EQ(scanner.values1[999], -1.0f);

        EXPECT_TRUE(w.wavelength("1,050"));
        EXPECT_FALSE(w.wavelength("abc"));
        for (int i = 0; i < 2000 && laser.lines().size() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(laser.lines().back(), "WAV 1020");

        daq.absent = true;  // the DAQ reports no device: the line check stops
        w.idle();
        EXPECT_TRUE(w.daqAbsent);
    }
    laser.stop();
    PrefStore::setCurrent(nullptr);
}

// A control window closed while its laser poll is still waiting for the laser:
// the poll ends without reaching the gone window (its storage stays as it was
// left), and the window still there takes the laser's motor range.
TEST(DialogMirror2Pcontrol, AWindowGoneDuringAPollIsNotReached)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    SimulatedMaitai laser;
    ASSERT_EQ(laser.start(), 0);
    laser.motorMaxReply = "70.25";
    MaitaiLink link;
    ASSERT_EQ(link.connect("127.0.0.1", laser.listeningPort()), 0);
    {
        DialogMirror2Pcontrol stays(&link, nullptr, "two-photon control 2");
        alignas(DialogMirror2Pcontrol) unsigned char storage[sizeof(DialogMirror2Pcontrol)];
        auto* goes = new (storage) DialogMirror2Pcontrol(&link, nullptr);

        laser.holdReplies = true;  // the poll waits for the laser's first answer
        ASSERT_TRUE(goes->pollLaser(1000));
        goes->~DialogMirror2Pcontrol();
        std::memset(storage, 0xA5, sizeof storage);
        laser.holdReplies = false;

        for (int i = 0; i < 5000 && link.pollsFinished() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(link.pollsFinished(), 1);
        kv::dispatch::drainMainQueue();
        EXPECT_TRUE(std::all_of(storage, storage + sizeof storage, [](unsigned char b) { return b == 0xA5; }))
            << "the poll wrote into the gone window";
        EXPECT_EQ(stays.motorFieldMax, 70.25);
    }
    laser.stop();
    PrefStore::setCurrent(nullptr);
}
