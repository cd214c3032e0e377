// The deflector's control word on the lines of a simulated interface device.
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/deviceRecords.h"

#include <memory>
#include <utility>
#include <vector>

#include "devices/AODcontrollerLines.h"

namespace {

using Writes = std::vector<std::pair<int, int>>;

// Checks what the deflector code sends to two simulated boards: the control word and its clearing
// on the digital lines, the frequency range and tuning words, and the point test on its worker.
// The output functions take no handle but read the global aodInterfaceHandle, so a test sets it
// before any output and puts it back to 0 at its end. The boards record what reaches them, line
// writes as (line, level) pairs in order, and the tests compare those records.
struct SimulatedDevice {
    std::shared_ptr<SimulatedSpeedy> device = std::make_shared<SimulatedSpeedy>();
    SimulatedDevice() { aodInterfaceHandle = daqOpenDevice(device); }
    ~SimulatedDevice()
    {
        daqCloseDevice(aodInterfaceHandle);
        aodInterfaceHandle = 0;
    }
};

} // namespace

TEST(AODcontrollerLines, WordBitsGoToTheirLinesBetweenTheFramingLines)
{
    struct Case {
        unsigned word;
        int d15, d14, d13, d12, d11, d10, d9, d5, d7;
    };
    // 0x155 has bits 0, 2, 4, 6 and 8 set, so neighbouring data lines in the write order get
    // opposite levels.
    const Case cases[] = {
        {0x155, 1, 0, 1, 0, 1, 0, 1, 0, 1},
        {0x1FF, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {0x000, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x200, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit 9 is not a data bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        SimulatedDevice sim;
        aodOutputControlWord(c.word);
        const Writes expected = {{1, 1},      {15, c.d15}, {14, c.d14}, {13, c.d13}, {12, c.d12}, {11, c.d11},
                                 {10, c.d10}, {9, c.d9},   {5, c.d5},   {7, c.d7},   {4, 1}};
        EXPECT_EQ(sim.device->writes, expected);
    }
}

TEST(AODcontrollerLines, ClearingSetsEveryWrittenLineToZeroLineFourLast)
{
    SimulatedDevice sim;
    aodOutputControlWord(0x1FF);
    // The word has just set the lines high; dropping that record leaves just the clearing's own
    // writes to compare.
    sim.device->writes.clear();
    aodClearControlLines();
    const Writes expected = {{1, 0},  {5, 0},  {9, 0},  {10, 0}, {11, 0}, {12, 0},
                             {13, 0}, {14, 0}, {15, 0}, {7, 0},  {4, 0}};
    EXPECT_EQ(sim.device->writes, expected);
    for (int line : {1, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(sim.device->level(line), 0) << line;
}

TEST(AODcontrollerLines, WithoutAnOpenDeviceNothingIsWritten)
{
    auto device = std::make_shared<SimulatedSpeedy>();
    // Opening and closing gives a handle value that was valid once. The test keeps its own
    // reference to the device, so the write list can still be read after the close.
    const DaqHandle h = daqOpenDevice(device);
    daqCloseDevice(h);
    aodInterfaceHandle = h;
    EXPECT_EQ(daqSetDigitalLine(h, 1, 1), kDaqNoDevice);
    aodOutputControlWord(0x1FF);
    aodClearControlLines();
    EXPECT_TRUE(device->writes.empty());
    aodInterfaceHandle = 0;
}

TEST(AODcontrollerLines, TheFrequencySettingGivesTheRangeAndTuningWords)
{
    struct Case {
        double slider, centre, low, high;
    };
    // The centre falls by 1 for each 10 of the slider: 850 gives 96, 1000 gives 81, 400 gives 141.
    // At 400 both ends of the range meet at 117, below the centre.
    for (const Case& c : {Case{850, 96, 75, 117}, Case{1000, 81, 70, 92}, Case{400, 141, 117, 117}}) {
        EXPECT_DOUBLE_EQ(aodCentreFrequency(c.slider), c.centre) << c.slider;
        EXPECT_DOUBLE_EQ(aodRangeLow(c.slider), c.low) << c.slider;
        EXPECT_DOUBLE_EQ(aodRangeHigh(c.slider), c.high) << c.slider;
    }
    // The product is cut to an integer before an integer division: 96 * 32768 = 3145728, and
    // 3145728 / 500 gives 6291.
    EXPECT_EQ(aodTuningWord(96, 850), int(96 * 32768.0) / 500);
    EXPECT_EQ(aodTuningWord(10, 850), int(75 * 32768.0) / 500);  // below the range: its low end
    EXPECT_EQ(aodTuningWord(500, 850), int(117 * 32768.0) / 500);
}

TEST(AODcontrollerLines, ThePointTestRunsOnAWorkerUntilItsTimeOrAStop)
{
    // Two boards take part: this one receives the digital lines, while daq below receives the
    // scanner program.
    auto device = std::make_shared<SimulatedSpeedy>();
    aodInterfaceHandle = daqOpenDevice(device);
    SimulatedSpeedy daq;
    SpeedyDevice scanner;
    scanner.device = &daq;
    AodPointTest test;
    std::atomic<int> outputs{0};
    test.onOutput = [&](const AodPointSettings&) { ++outputs; };

    AodPointSettings s;
    s.word = 0x101;
    s.durationMs[0] = 30;
    s.xMHz[0] = 80;
    s.yMHz[0] = 100;
    ASSERT_EQ(test.start(&scanner, s), 0);
    EXPECT_EQ(test.start(&scanner, s), 256);  // one test at a time
    for (int i = 0; i < 2000 && test.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(test.isRunning());
    ASSERT_EQ(test.lastWords.size(), 100u);
    // x fills the low 16 bits and y the high ones: 80 gives 5242, 100 gives 6553, so the word is
    // 6553 * 65536 + 5242 = 429462650.
    EXPECT_EQ(test.lastWords[0], std::uint32_t(aodTuningWord(80, 850) + 65536 * aodTuningWord(100, 850)));
    EXPECT_EQ(daq.runs, 1);
    EXPECT_EQ(device->level(4), 0);  // the lines cleared at the end
    // The deflector program as the driver takes it: head 100, 1000.0, 1;
    // digital -1 and 100 words; analog 2 channels of 100 points.
    const auto bytes = daq.last.bytes();
    auto int32At = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    double rate;
    std::memcpy(&rate, bytes.data() + 4, 8);
    EXPECT_EQ(int32At(0), 100);
    EXPECT_EQ(rate, 1000.0);
    EXPECT_EQ(int32At(12), 1);
    EXPECT_EQ(bytes[56], 1);
    EXPECT_EQ(int32At(60), -1);
    EXPECT_EQ(int32At(64), 100);
    EXPECT_EQ(int32At(112), 2);
    EXPECT_EQ(int32At(116), 0);
    EXPECT_EQ(int32At(120), 100);

    // Untimed: held until stopped; new settings set the output up again.
    s.durationMs[0] = 0;
    ASSERT_EQ(test.start(&scanner, s), 0);
    // The timed run counted one output, so a count of 2 means the untimed run has set up its own;
    // changing the settings earlier could merge the two.
    for (int i = 0; i < 2000 && outputs.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(test.isRunning());
    s.column = 1;
    test.change(s);
    for (int i = 0; i < 2000 && outputs.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(outputs.load(), 3);
    test.stop();
    for (int i = 0; i < 2000 && test.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(test.isRunning());
    // The handle is closed after the worker has ended, because the worker still clears the lines
    // as it finishes.
    daqCloseDevice(aodInterfaceHandle);
    aodInterfaceHandle = 0;
}
