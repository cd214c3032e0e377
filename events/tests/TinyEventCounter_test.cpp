// The event counter: scripted edges counted on a virtual clock, the sliding
// rate of its pulses, and its recording saved and opened again.
#include "events/TinyEventCounter.h"

#include <cmath>

#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "platform/byteOrder.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

struct VirtualClock {
    double now = 100;  // the monotonic clock does not start at 0
    std::function<double()> fn() { return [this] { return now; }; }
};

std::unique_ptr<TinyEventCounter> liveCounter(VirtualClock& clock, std::vector<double> edges)
{
    for (double& e : edges)
        e += clock.now;
    return std::make_unique<TinyEventCounter>(
        std::make_unique<SimulatedEventCounterDevice>(std::move(edges), clock.fn()), clock.fn());
}

// Polls every 10 ms for sec seconds.
void runFor(TinyEventCounter& c, VirtualClock& clock, double sec)
{
    const int polls = int(std::lround(sec / 0.01));
    for (int k = 0; k < polls; ++k) {
        clock.now += 0.01;
        c.timerProc();
    }
}

}  // namespace

TEST(TinyEventCounter, CountsScriptedEdgesOnTheVirtualClock)
{
    OwnPrefs prefs;
    VirtualClock clock;
    // The wall clock is shared; later tests get the real one back.
    kdtest::KeptValue<std::function<double()>> keptWallClock{TinyEventCounter::wallClock()};
    TinyEventCounter::wallClock() = [] { return 1700000000.5; };
    auto c = liveCounter(clock, {0.105, 0.195, 0.505, 0.553, 0.995, 1.295});
    EXPECT_TRUE(c->isOnline());
    EXPECT_EQ(c->speedWindowSec, 3);
    EXPECT_EQ(Pref(kv::Value(std::string("TinyEventCounterSpeedWindowSec"))).doubleForKey(0), 3);
    c->startStop();
    EXPECT_TRUE(c->running);
    runFor(*c, clock, 2);
    c->startStop();
    EXPECT_FALSE(c->running);
    // Each edge is seen at the first poll after it.
    const std::vector<double> want = {0.11, 0.2, 0.51, 0.56, 1.0, 1.3};
    ASSERT_EQ(c->eventsSec.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(c->eventsSec[k], want[k], 1e-9) << k;
    EXPECT_DOUBLE_EQ(c->expTimeSec(), 1700000000 + 32767 / 65535.0);
    // Three pulses in the first 3 s: the last entered at 1.0 s with 3 / 1.0 Hz.
    EXPECT_NEAR(c->shownRate, 3.0, 1e-9);
    EXPECT_NEAR(c->speedHzMax, 1 / 0.11, 1e-6);
    // The x axis follows the present once it passes the window.
    EXPECT_NEAR(c->xAxis.y, 3, 1e-9);

    // A run that starts inside a pulse records its rising edge at 0.
    auto high = liveCounter(clock, {-1, 0.255});
    high->startStop();
    runFor(*high, clock, 0.5);
    EXPECT_EQ(high->eventsSec, (std::vector<double>{0.0, high->eventsSec.at(1)}));
    EXPECT_NEAR(high->eventsSec[1], 0.26, 1e-9);
}

TEST(TinyEventCounter, RatesOverTheSlidingWindow)
{
    OwnPrefs prefs;
    TinyEventCounter c;
    c.speedWindowSec = 3;
    // Pulses at 0.5, 1.5 and 4.0 s, and an unfinished one that does not count.
    c.eventsSec = {0.5, 0.6, 1.5, 1.6, 4.0, 4.1, 5.0};
    EXPECT_DOUBLE_EQ(c.catchup(), 2.0 / 3);
    EXPECT_EQ(c.speedsSec, (std::vector<double>{0.5, 1.5, 3.5, 4.0}));
    EXPECT_EQ(c.speedsHz, (std::vector<double>{1 / 0.5, 2 / 1.5, 1.0 / 3, 2.0 / 3}));
    EXPECT_EQ(c.speedIdx.x, 3);
    EXPECT_EQ(c.speedN, 2);
    // Nothing new: no pulse counted.
    EXPECT_EQ(c.catchup(), -1);
    std::vector<double> sec;
    std::vector<std::uint8_t> level;
    c.levelSteps(sec, level);
    EXPECT_EQ(level, (std::vector<std::uint8_t>{1, 0, 1, 0, 1, 0, 1}));
    // A new window recomputes the curve from the first pulse.
    c.speedWindowChanged(10);
    EXPECT_EQ(c.speedsHz, (std::vector<double>{1 / 0.5, 2 / 1.5, 3 / 4.0}));
    EXPECT_EQ(Pref(kv::Value(std::string("TinyEventCounterSpeedWindowSec"))).doubleForKey(0), 10);
}

TEST(TinyEventCounter, TheRecordingIsSavedWholeAndOpensAgain)
{
    OwnPrefs prefs;
    TinyEventCounter c;
    c.speedWindowSec = 2.5;
    c.startSec1970 = 1700000000;
    c.startFraction = 1234;
    c.xAxis = {1, 3.5};
    c.eventsSec = {0.5, 0.75, 1.25, 2};
    const std::string path = kdtest::testPath("run.counter");
    // An old, longer recording under the name: the new one leaves no tail of
    // it, and a second name of it sees the new recording too.
    const std::vector<std::uint8_t> old(400, 9);
    ASSERT_TRUE(kdtest::writeFileBytes(path, old));
    ASSERT_EQ(::link(path.c_str(), kdtest::testPath("old.counter").c_str()), 0);
    ASSERT_EQ(c.save(path), 0);
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
    ASSERT_EQ(bytes.size(), 30u + 8 * 4);
    EXPECT_EQ(kdtest::readFileBytes(kdtest::testPath("old.counter")), bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0x80, 0x3F}));
    EXPECT_EQ(bytes[22], 4);
    // Its type and creator codes, read back through the program's file layer.
    {
        FSRefT ref;
        std::uint8_t finder[16] = {};
        ASSERT_EQ(makeFSRef(path, ref), 0);
        ASSERT_EQ(getFinderInfo(ref, finder, nullptr, nullptr), 0);
        EXPECT_EQ(kv::loadBE32(finder), kv::fourCharCode("????"));
        EXPECT_EQ(kv::loadBE32(finder + 4), kv::fourCharCode("????"));
    }

    TinyEventCounter back;
    ASSERT_EQ(back.read(path), 0);
    EXPECT_FALSE(back.isOnline());
    EXPECT_EQ(back.eventsSec, c.eventsSec);
    EXPECT_EQ(back.speedWindowSec, 2.5);
    EXPECT_EQ(back.disprangeSec.x, 1);
    EXPECT_EQ(back.disprangeSec.y, 3.5);
    EXPECT_EQ(back.startSec1970, 1700000000);
    EXPECT_EQ(back.startFraction, 1234);
    EXPECT_EQ(back.speedsHz.size(), 2u);  // the curve of the recording

    // A count beyond the times the file holds, or a header cut short, is 260
    // and changes nothing.
    struct Case {
        std::size_t keep;
        std::uint8_t count;
    };
    for (const Case& k : {Case{30 + 8 * 4, 5}, Case{30 + 8 * 3, 4}, Case{20, 4}, Case{30 + 8 * 4, 0xFF}}) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(k.keep));
        if (cut.size() > 29)
            cut[29] = k.count == 0xFF ? 0x80 : 0;  // a negative count
        if (cut.size() > 22)
            cut[22] = k.count;
        const std::string bad = kdtest::testPath("bad.counter");
        ASSERT_TRUE(kdtest::writeFileBytes(bad, cut));
        EXPECT_EQ(back.read(bad), 260) << k.keep << " " << int(k.count);
        EXPECT_EQ(back.eventsSec, c.eventsSec);
    }

    // A file that cannot be written: 256 and "save failed".
    EXPECT_EQ(c.save(kdtest::testPath("no such folder") + "/run.counter"), 256);
    EXPECT_EQ(lastErrorMessage(), "save failed");
}
