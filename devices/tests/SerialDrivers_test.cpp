// The stage, modulator and microscope-frame drivers against their simulators.
#include <gtest/gtest.h>

#include <string>

#include "devices/MicroscopeFrame.h"
#include "devices/SerialDrivers.h"
#include "devices/SerialSimulators.h"
#include "devices/tests/deviceTestSupport.h"
#include "foundation/Pref.h"

namespace {
using SerialDriversTest = DeviceTest;
}

// The moves are relative, so the simulator's position has to end at the sum of the steps: -5, then
// 55, then still 55 after the step of 0.
TEST_F(SerialDriversTest, StageMovesByRelativeStepsAndWaitsForReady)
{
    SigmaStageSimulator sim;
    SigmaStageController stage;
    ASSERT_EQ(stage.open(sim.path()), 0);
    struct Case {
        int steps;
        const char* sent;
    };
    // The sign goes before the P and the number follows without one, so -5 becomes "-P5". Zero
    // counts as positive, and its move is still sent.
    const Case cases[] = {{-5, "M:1-P5\r\nG\r\n"}, {60, "M:1+P60\r\nG\r\n"}, {0, "M:1+P0\r\nG\r\n"}};
    long expected = 0;
    for (const Case& c : cases) {
        // Emptying the record before each move leaves one command in it, so the comparison is
        // exact. The bytes arrive some time after moveRelative returns, hence the wait before
        // reading them.
        sim.clearReceived();
        EXPECT_EQ(stage.moveRelative(c.steps), 0);
        ASSERT_TRUE(sim.waitForBytes(std::string(c.sent).size(), 5.0));
        EXPECT_EQ(sim.received(), c.sent);
        expected += c.steps;
    }
    // The callback is set after the last move and the flag is read right after waitReady, so
    // onReady has to run before that call returns.
    bool shown = false;
    stage.onReady = [&] { shown = true; };
    EXPECT_EQ(stage.waitReady(), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(sim.position.load(), expected);
}

TEST_F(SerialDriversTest, StageWaitsEndWith268After20SecondsAnd256WhenClosed)
{
    SteppedDeviceClock& clock = useSteppedClock();
    SigmaStageSimulator sim;
    // The simulated move takes 25 s, longer than the 20 s limit, so the wait can end only by its
    // time-out. The stepped clock lets those seconds pass without a real delay.
    sim.moveSeconds = 25.0;
    SigmaStageController stage;
    ASSERT_EQ(stage.open(sim.path()), 0);
    ASSERT_EQ(stage.moveRelative(10), 0);
    // The 12 bytes are "M:1+P10" with its line end (9) and "G" with its line end (3). Once they
    // are there, the long move has been ordered before t0 is taken.
    ASSERT_TRUE(sim.waitForBytes(12, 5.0));
    const double t0 = clock.now();
    EXPECT_EQ(stage.waitReady(), 268);
    // The upper bound leaves up to a second for the last polling step to overshoot; an early end
    // would fail the lower one.
    EXPECT_GE(clock.now() - t0, 20.0);
    EXPECT_LT(clock.now() - t0, 21.0);

    // This stage was never opened, so the wait reports 256 at once instead of running into the
    // time-out.
    SigmaStageController closed;
    EXPECT_EQ(closed.waitReady(), 256);
}

TEST_F(SerialDriversTest, ModulatorCommandsCarryClampedValues)
{
    useSteppedClock(); // the 100 ms pauses pass at once
    AOMSimulator sim;
    AOMdriver aom;
    // The qualified call takes the base class's open with a given path. The driver's own open()
    // looks for a port itself and sends start commands, which would mix with the bytes compared
    // below.
    ASSERT_EQ(aom.SerialPort::open(sim.path()), 0);
    struct Case {
        bool frequency;
        double value;
        const char* sent;
    };
    // Frequencies are held to 120..167 and powers to 1..63, so 200 is sent as 167.000 and 0 as p1.
    // The order of the rows matters: the last frequency (100, sent as 120) and the last power (20)
    // are what the status has to report at the end.
    const Case cases[] = {
        {true, 130, "f130.000\r\r"}, {true, 200, "f167.000\r\r"}, {true, 100, "f120.000\r\r"},
        {false, 0, "p1\r\r"},        {false, 99, "p63\r\r"},      {false, 20, "p20\r\r"},
    };
    for (const Case& c : cases) {
        sim.clearReceived();
        EXPECT_EQ(c.frequency ? aom.setFrequency(c.value) : aom.setPower(int(c.value)), 0);
        ASSERT_TRUE(sim.waitForBytes(std::string(c.sent).size(), 5.0));
        EXPECT_EQ(sim.received(), c.sent);
    }
    double f = 0, p = 0;
    // The status reply comes from the simulator's thread: a stepped clock would let
    // the silence that ends the reply pass before a loaded machine has sent it.
    setDeviceClock(nullptr);
    // The simulator remembers the clamped values it was sent, so the status gives 120 for the
    // requested 100.
    ASSERT_EQ(aom.readStatus(f, p), 0);
    EXPECT_DOUBLE_EQ(f, 120.0);
    EXPECT_DOUBLE_EQ(p, 20.0);
}

// With two USA ports listed, the driver passes over the first and opens the second; the first may
// belong to another instrument and must receive nothing.
TEST_F(SerialDriversTest, ModulatorOpensTheSecondUsaPortAndStartsIt)
{
    useSteppedClock();
    {
        SigmaStageSimulator first("tty.USA19QW11P1.1");
        AOMSimulator second("tty.USA19QW12P1.1");
        AOMdriver aom;
        ASSERT_EQ(aom.open(), 0);
        // Three commands of three bytes each, "i0", "x1" and "o1" with their carriage returns,
        // make the nine bytes.
        ASSERT_TRUE(second.waitForBytes(9, 5.0));
        EXPECT_EQ(second.received(), "i0\rx1\ro1\r");
        EXPECT_TRUE(first.received().empty());
    }
    // The two simulators above ended with their block, so a single USA port is left. A second one
    // cannot be found, and the message speaks of no matching port rather than of no port.
    SigmaStageSimulator only("tty.USA19QW11P1.1");
    AOMdriver none;
    EXPECT_EQ(none.open(), 266);
    EXPECT_EQ(lastErrorMessage(), "No matching serial port was found. Check if USB-serial is properly installed.");
}

namespace {

// A frame simulator with a connected controller on it.
struct Frame {
    // The simulator is declared before the controller, so it exists when the constructor asks for
    // its path and is destroyed after the controller that is connected to it.
    MicroscopeFrameSimulator sim;
    MicroscopeController scope;
    // An interval of 0 removes the pause kept between requests, so the tests need not wait for it.
    explicit Frame(int interval = 0)
    {
        scope.portPath = sim.path();
        scope.commandInterval = interval;
        EXPECT_EQ(scope.connect(), 0);
    }
    // The frame notifies; one idle pass runs once the notification is there.
    void press(unsigned status)
    {
        sim.pressHandSwitch(status);
        // This wait uses a real clock of its own, because the notification comes in real time.
        // Without it the single idle pass could find nothing to read and the press would go
        // unhandled.
        SteadyDeviceClock c;
        c.waitReadable(scope.port.fd, c.now() + 5.0);
        scope.idle();
    }
};

} // namespace

TEST_F(SerialDriversTest, MicroscopeQueriesAndCommandsFollowTheLineProtocol)
{
    Frame f;
    f.sim.setValue("1SHUT1", "IN");
    cstring reply;
    ASSERT_EQ(f.scope.query("SHUT1", reply, 1), 0);
    EXPECT_STREQ(reply.text(), "IN");
    EXPECT_EQ(f.scope.command("SHUT1", "OUT", 1, nullptr), 0);
    EXPECT_EQ(f.sim.value("1SHUT1"), "OUT");
    // The frame's own error number comes back as the result of the command: 5 in, 5 out.
    f.sim.failWith("2MOV", 5);
    EXPECT_EQ(f.scope.command("MOV", "N,10", 2, nullptr), 5);
    const std::vector<std::string> lines = f.sim.lines();
    // Exactly three lines also shows that the refused command was not sent a second time.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1SHUT1?");
    EXPECT_EQ(lines[1], "1SHUT1 OUT");
    EXPECT_EQ(lines[2], "2MOV N,10");
}

TEST_F(SerialDriversTest, HandSwitchStatusSwitchesTogglesAndSteps)
{
    struct Case {
        unsigned status;
        int switchPos, lampPos;
        float lampValue;
        int turretA, turretB;
        const char* shutter; // SHUT1 after the pass
    };
    // Every row starts from lamp value 100, both positions 0 and SHUT1 "IN"; -1 means that the
    // turret was not moved. A turret position is the bit's distance from the start of its group:
    // 0x30000 sets bits 16 and 17, the lowest wins and gives 0, while 0xC000000 sets bits 26 and
    // 27, the highest wins and gives 1.
    const Case cases[] = {
        {0x3, 1, 1, 100, -1, -1, "IN"},      // switch, then lamp
        {0x10, 0, 0, 94, -1, -1, "IN"},      // lamp value down by 6
        {0x8, 0, 0, 106, -1, -1, "IN"},      // up by 6
        {0x30000, 0, 0, 100, -1, 0, "IN"},   // the lowest of bits 16-21 decides
        {0xC000000, 0, 0, 100, 1, -1, "IN"}, // the highest of bits 26-31 decides
        {0x800000, 0, 0, 100, -1, -1, "OUT"}, // SHUT1 was IN
    };
    for (const Case& c : cases) {
        // A new frame for each row keeps one row's toggles and steps out of the next.
        Frame f;
        f.sim.setValue("1SHUT1", "IN");
        f.scope.lampElement.currentValue = 100;
        f.scope.switchElement.currentPosition = 0;
        f.scope.lampElement.currentPosition = 0;
        f.press(c.status);
        EXPECT_EQ(f.scope.switchElement.currentPosition, c.switchPos) << std::hex << c.status;
        EXPECT_EQ(f.scope.lampElement.currentPosition, c.lampPos) << std::hex << c.status;
        EXPECT_FLOAT_EQ(f.scope.lampElement.currentValue, c.lampValue) << std::hex << c.status;
        EXPECT_EQ(f.scope.turretA.currentPosition, c.turretA) << std::hex << c.status;
        EXPECT_EQ(f.scope.turretB.currentPosition, c.turretB) << std::hex << c.status;
        EXPECT_EQ(f.sim.value("1SHUT1"), c.shutter) << std::hex << c.status;
    }
}

TEST_F(SerialDriversTest, FocusJogStopsWhenTheKeyIsReleased)
{
    Frame f;
    // The switch already reads "0", released, before the press arrives, so the jog ends at its
    // first look at the key. The value must be set first, because press() runs the whole jog
    // inside its idle pass.
    f.sim.setValue("1SW", "0");
    f.press(0x100);
    const std::vector<std::string> lines = f.sim.lines();
    // The number of lines is only bounded from below; what counts is the order: a far target
    // first, then the question about the key, and the stop as the last line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "2MOV N,3000000");
    EXPECT_EQ(lines[1], "1SW?");
    EXPECT_EQ(lines.back(), "2STOP ");
}

TEST_F(SerialDriversTest, MicroscopeRequestsEndWith268WhenTheFrameIsSilent)
{
    SteppedDeviceClock& clock = useSteppedClock();
    // This plain simulator never answers, so both requests run to their limits: half a second for
    // a query, five seconds for a command.
    SerialSimulator silent("tty.silent");
    MicroscopeController scope;
    scope.portPath = silent.path();
    ASSERT_EQ(scope.connect(), 0);
    cstring reply;
    double t0 = clock.now();
    EXPECT_EQ(scope.query("SHUT1", reply, 1), 268);
    EXPECT_GE(clock.now() - t0, 0.5);
    t0 = clock.now();
    EXPECT_EQ(scope.command("SHUT1", "IN", 1, nullptr), 268);
    EXPECT_GE(clock.now() - t0, 5.0);
    // Requests keep their distance: the next waits out the interval.
    scope.commandInterval = 300;
    t0 = clock.now();
    // Setting the last request to this moment leaves the full 300 ms to wait. With the query's own
    // 500 ms the call takes at least 0.8 s; the 1e-9 absorbs rounding.
    scope.lastMoveTime = t0;
    scope.query("SHUT1", reply, 1);
    EXPECT_GE(clock.now() - t0, 0.3 + 0.5 - 1e-9);
}
