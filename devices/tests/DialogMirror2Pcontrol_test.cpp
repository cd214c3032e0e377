// The two-photon control window's actions on simulated devices.
#include <gtest/gtest.h>

#include <chrono>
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
        for (int i = 0; i < 2000 && w.pollsFinished.load() == 0; ++i)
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
