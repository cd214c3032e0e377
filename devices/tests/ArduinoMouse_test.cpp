// The Arduino watcher's decoding against a simulated board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/ArduinoMouse.h"
#include "devices/SerialSimulators.h"
#include "devices/tests/deviceTestSupport.h"

namespace {

using ArduinoMouseTest = DeviceTest;

// Sends raw bytes through a simulated serial port and checks the events that the watcher decodes
// from them. Board joins simulator, watcher and Collector, and its poll() calls periodic() by
// hand, so a test decides exactly which bytes belong to which poll. The last test leaves the
// polling to the watcher itself: there the atomic count tells when an event is stored, and the
// vector is read after polling has stopped.
struct Collector : ArduinoMouseReceiver {
    std::vector<ArduinoMouseEvent> events;
    std::atomic<int> count{0};
    void arduinoMouseEvent(const ArduinoMouseEvent* e) override
    {
        events.push_back(*e);
        ++count;
    }
};

// A board on a pseudo-terminal and a watcher on it, polled by hand.
struct Board {
    SerialSimulator sim{"tty.usbmodem1411"};
    ArduinoMouse mouse;
    Collector events;
    Board()
    {
        EXPECT_EQ(mouse.openPath(sim.path()), 0);
        mouse.addReceiver(&events);
    }
    // Waits up to five seconds for the bytes to become readable, so that the poll does not run
    // ahead of them. An empty string skips both steps and gives a poll without new data.
    void poll(const std::string& bytes)
    {
        if (!bytes.empty()) {
            sim.send(bytes);
            SteadyDeviceClock c;
            c.waitReadable(mouse.port.fd, c.now() + 5.0);
        }
        mouse.periodic();
    }
};

std::string message(unsigned char buttons, signed char x, signed char y, signed char wheel)
{
    // The brace list keeps zero bytes, at which a string literal passed as a C string would end.
    return std::string{'\x40', char(buttons), char(x), char(y), char(wheel)};
}

} // namespace

TEST_F(ArduinoMouseTest, MessagesDecodeIntoButtonChangesMotionAndWheel)
{
    Board b;
    // Buttons 1 | 8 set elements 0 and 3 of buttonsPressed. Bit 3 shows there alone: neither its
    // press nor its release appears in buttonsDownUp.
    b.poll("junk" + message(1, -1, 1, char(0x80)) + message(1 | 8, 0, 0, 0) + message(0, 0, 0, 0));
    ASSERT_EQ(b.events.events.size(), 3u);
    const ArduinoMouseEvent& first = b.events.events[0];
    EXPECT_EQ(first.motion, (vec2<int>{-1, 1}));
    EXPECT_EQ(first.wheel, -128);
    EXPECT_EQ(first.buttonsDownUp, (vec4<int>{1, 0, 0, 0}));
    EXPECT_EQ(first.buttonsPressed, (vec4<int>{1, 0, 0, 0}));
    EXPECT_EQ(b.events.events[1].buttonsDownUp, (vec4<int>{0, 0, 0, 0})) << "held: no change";
    EXPECT_EQ(b.events.events[1].buttonsPressed, (vec4<int>{1, 0, 0, 1}));
    EXPECT_EQ(b.events.events[2].buttonsDownUp, (vec4<int>{-1, 0, 0, 0})) << "released";
}

TEST_F(ArduinoMouseTest, AFragmentWaitsOnePollAndIsDroppedAfterTheSecond)
{
    Board b;
    const std::string m = message(2, 3, 4, 5);
    b.poll(m.substr(0, 3));
    EXPECT_TRUE(b.events.events.empty());
    b.poll(m.substr(3));
    ASSERT_EQ(b.events.events.size(), 1u) << "the remainder completes it";
    EXPECT_EQ(b.events.events[0].motion, (vec2<int>{3, 4}));

    b.poll(m.substr(0, 2));
    b.poll("");
    EXPECT_EQ(b.mouse.rxBytes.count(), 0) << "still short after two polls: dropped";
    // The tail is the bytes 3, 4, 5 without the leading 0x40, so decoding resumes at the full
    // message behind it.
    b.poll(m.substr(2) + m);
    EXPECT_EQ(b.events.events.size(), 2u) << "the stale tail is skipped, the next message decodes";
}

TEST_F(ArduinoMouseTest, ARemovedReceiverGetsNothingMore)
{
    Board b;
    struct SelfRemoving : ArduinoMouseReceiver {
        ArduinoMouse* mouse = nullptr;
        int seen = 0;
        void arduinoMouseEvent(const ArduinoMouseEvent*) override
        {
            ++seen;
            mouse->removeReceiver(this);
        }
    } r;
    r.mouse = &b.mouse;
    b.mouse.addReceiver(&r);
    // Both messages arrive in one poll, so the receiver removes itself in the middle of delivery;
    // the second message must pass it by and still reach the Collector.
    b.poll(message(0, 1, 0, 0) + message(0, 2, 0, 0));
    EXPECT_EQ(r.seen, 1);
    EXPECT_EQ(b.events.events.size(), 2u);
}

TEST_F(ArduinoMouseTest, TheWatcherFindsTheBoardByItsFamily)
{
    SerialSimulator sim("tty.usbmodem1411");
    ArduinoMouse mouse;
    ASSERT_TRUE(mouse.init());
    Collector events;
    mouse.addReceiver(&events);
    sim.send(message(4, 0, 0, 1));
    for (int i = 0; i < 100 && events.count == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Polling ends before the vector is read, since the vector itself has no lock.
    mouse.stopPolling();
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].buttonsPressed, (vec4<int>{0, 0, 1, 0}));
}
