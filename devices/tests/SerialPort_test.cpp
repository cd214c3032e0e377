// The serial line against simulated instruments on pseudo-terminals.
#include <termios.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "devices/SerialPort.h"
#include "devices/SerialSimulators.h"
#include "devices/tests/deviceTestSupport.h"
#include "platform/dispatch.h"

namespace {
using SerialPortTest = DeviceTest;
}

// With 2 ms per byte, three bytes take 6 ms, since the pause also follows the last one; without
// that pause it would be 4 ms. The narrow upper bound shows that nothing else waits.
TEST_F(SerialPortTest, CharacterDelayFollowsEveryByteTheLastIncluded)
{
    SteppedDeviceClock& clock = useSteppedClock();
    SerialSimulator sim("tty.USA19QW1P1.1");
    ASSERT_TRUE(sim.ok());
    for (int delay : {0, 2}) {
        SerialPort port;
        port.charDelayMs = delay;
        ASSERT_EQ(port.open(sim.path()), 0);
        const double t0 = clock.now();
        // The count goes in as the bytes to write and comes back as the bytes written.
        std::int64_t n = 3;
        EXPECT_EQ(port.write(n, "abc"), 0);
        EXPECT_EQ(n, 3);
        EXPECT_GE(clock.now() - t0, delay * 3 * 0.001 - 1e-9) << delay;
        EXPECT_LT(clock.now() - t0, delay * 3 * 0.001 + 1e-6) << delay;
    }
    // The simulator outlives both ports, so it has collected the three bytes of each pass.
    ASSERT_TRUE(sim.waitForBytes(6, 5.0));
    EXPECT_EQ(sim.received(), "abcabc");
}

TEST_F(SerialPortTest, ReadUntilStopsAtTheTerminatorOrEndsAtTheDeadline)
{
    struct Case {
        const char* input;
        const char* terminator;
        kvStatus status;
        const char* reply;
    };
    // The reply loses its terminator only when the terminator was found. On a time-out it keeps
    // everything that arrived, line ends included.
    const Case cases[] = {
        {"OK\r\n", "\r\n", 0, "OK"},
        {"A\r\nB\r\n", "\r\n", 0, "A"},      // the first line only
        {"OK\r\n", "", 268, "OK\r\n"},       // no terminator: runs to the time-out
        {"OK", "\r\n", 268, "OK"},           // what came so far, uncut
        {"", "\r\n", 268, ""},               // a silent peer
    };
    SteppedDeviceClock& clock = useSteppedClock();
    for (const Case& c : cases) {
        // Each row gets its own line, as the second one leaves "B" unread and the next row would
        // otherwise start with it.
        SerialSimulator sim("tty.USA19QW1P1.1");
        SerialPort port;
        ASSERT_EQ(port.open(sim.path()), 0);
        // The text is sent before the read starts; under the stepped clock the 500 ms can pass
        // before a later text arrives.
        sim.send(c.input);
        cstring reply;
        const double t0 = clock.now();
        EXPECT_EQ(port.readUntil(reply, c.terminator, 500), c.status) << c.input;
        EXPECT_STREQ(reply.text(), c.reply) << c.input;
        if (c.status == 268)
            EXPECT_GE(clock.now() - t0, 0.5) << "a wait ends at its deadline, not before";
    }
}

TEST_F(SerialPortTest, SendfCutsItsOutputAt511Characters)
{
    SerialSimulator sim("tty.USA19QW1P1.1");
    SerialPort port;
    ASSERT_EQ(port.open(sim.path()), 0);
    const std::string text(600, 'x');
    // The cut is silent: the call returns 0 although 89 of the 600 characters are dropped.
    EXPECT_EQ(port.sendf("%s", text.c_str()), 0);
    ASSERT_TRUE(sim.waitForBytes(511, 5.0));
    // This wait is meant to fail. It gives a 512th byte 0.2 s to turn up before the text is
    // compared.
    EXPECT_FALSE(sim.waitForBytes(512, 0.2));
    EXPECT_EQ(sim.received(), std::string(511, 'x'));
}

TEST_F(SerialPortTest, PortIndexesPickByFamilyAndSayWhenNoneMatches)
{
    // The list is deliberately out of order: index 0 gives the cu path, which is listed last, so
    // the ports are sorted before they are counted.
    setSerialPortLister([] {
        return std::vector<std::string>{"/dev/tty.USA19C", "/dev/cu.usbmodemB", "/dev/cu.USA19A"};
    });
    struct Case {
        int index;
        kvStatus status;
        const char* path;
    };
    // Indexes from 0 count within the USA family only, so the modem port is skipped and index 2
    // finds nothing. Negative ones name a family: -2 finds the modem port, and -1 has no member in
    // this list. A failed search leaves the path empty.
    const Case cases[] = {
        {0, 0, "/dev/cu.USA19A"}, {1, 0, "/dev/tty.USA19C"}, {-2, 0, "/dev/cu.usbmodemB"}, {2, 266, ""}, {-1, 266, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(findSerialPort(c.index, path), c.status) << c.index;
        EXPECT_EQ(path, c.path) << c.index;
        if (c.status == 266)
            EXPECT_EQ(lastErrorMessage(), "No matching serial port was found. Check if USB-serial is properly installed.");
    }
    // An empty list gives the same status as a list without a match; only the message tells the
    // two apart.
    setSerialPortLister([] { return std::vector<std::string>{}; });
    std::string path;
    EXPECT_EQ(findSerialPort(0, path), 266);
    EXPECT_EQ(lastErrorMessage(),
              "No serial port was found.  Check if device driver for USB-serial is properly installed.");
}

TEST_F(SerialPortTest, LinuxDeviceNamesBelongToTheMacFamilies)
{
    struct Case {
        const char* path;
        int family; // -1, -2, 0 (USA) or 99 for none
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", -1},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", -1},
        {"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", -1},
        {"/dev/ttyACM0", -2},
        {"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563-if00", -2},
        {"/dev/serial/by-id/usb-Keyspan_USA-19HS-if00-port0", 0},
        {"/dev/ttyS0", 99},
    };
    // Each path is tried against all three families, so a match in a wrong family fails as well.
    // The 99 equals none of them, which makes /dev/ttyS0 expect false three times.
    for (const Case& c : cases)
        for (int f : {-1, -2, 0})
            EXPECT_EQ(serialPathMatchesIndexFamily(c.path, f), f == c.family) << c.path << " " << f;
}

TEST_F(SerialPortTest, AnUnopenableUsaPathFallsBackToTheListedOneWithTheSameLastCharacter)
{
    SerialSimulator two("tty.USA19QW32");
    ASSERT_TRUE(two.ok());
    struct Case {
        const char* requested;
        kvStatus status;
    };
    // The listed port ends in 2. The first path has USA in its name and the same last character,
    // so it opens that port; the second ends in 3, and the third ends in 2 but is no USA path.
    const Case cases[] = {
        {"/nonexistent/tty.USA28X2", 0},
        {"/nonexistent/tty.USA28X3", 281},
        {"/nonexistent/tty.other2", 281},
    };
    for (const Case& c : cases) {
        SerialPort port;
        EXPECT_EQ(port.open(c.requested), c.status) << c.requested;
        EXPECT_EQ(port.isOpen(), c.status == 0) << c.requested;
    }
    // The simulator still exists, but it is no longer listed, so the fallback has nothing to
    // choose from and the status changes from 281 to 256.
    setSerialPortLister([] { return std::vector<std::string>{}; });
    SerialPort port;
    EXPECT_EQ(port.open("/nonexistent/tty.USA28X2"), 256); // no serial device at all
}

TEST_F(SerialPortTest, LineSettingsFollowTheFieldsOrTheFastAdaptor)
{
    SerialSimulator fast("tty.usbserial-A1");
    SerialSimulator plain("tty.USA19QW1P1.1");
    {
        SerialPort port;
        // The field asks for 9600, yet the adaptor's path decides and the line runs at 115200.
        port.baudRate = 9600;
        ASSERT_EQ(port.open(fast.path()), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(port.fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
        // Canonical mode has to be off: with it the terminal would hold bytes back until a line
        // end arrives.
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
    }
    {
        SerialPort port;
        port.baudRate = 19200;
        port.parity = 1;
        port.dataBits = 7;
        port.stopBits = 2;
        ASSERT_EQ(port.open(plain.path()), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(port.fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
        // A pseudo-terminal keeps eight data bits without parity whatever it
        // is asked; the speed and the stop bits show the settings arrived.
        EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    }
    SerialPort port;
    // A speed the system does not know makes open fail, and the port must not stay open with other
    // settings.
    port.baudRate = 12345; // no such line speed
    EXPECT_EQ(port.open(plain.path()), 256);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, TheTranscriptIsAppendedOnTheMainThreadOnly)
{
    SerialSimulator sim("tty.USA19QW1P1.1");
    SerialPort port;
    ASSERT_EQ(port.openWithTranscript(sim.path(), true), 0);
    ASSERT_TRUE(port.transcript);
    // The worker is joined before the transcript is read, so the text is empty because the append
    // is still queued, not because the write has yet to happen.
    std::thread worker([&] { EXPECT_EQ(port.sendf("a\nb"), 0); });
    worker.join();
    EXPECT_EQ(port.transcript->text(), "") << "a worker thread does not touch the text view";
    kv::dispatch::drainMainQueue();
    // The append runs when the main queue is drained, and the transcript shows the line feed as a
    // carriage return.
    EXPECT_EQ(port.transcript->text(), "a\rb");

    // On a port that was never opened the count is set to 0, so a caller that looks only at the
    // count still sees that nothing was written.
    SerialPort closed;
    std::int64_t n = 2;
    EXPECT_EQ(closed.write(n, "xy"), 256);
    EXPECT_EQ(n, 0);
}
