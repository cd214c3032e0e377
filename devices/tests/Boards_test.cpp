// The LabJack link and the DAQ's entry points against simulated boards.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/InterfaceSpeedy.h"
#include "devices/LabjackExodriver.h"
#include "foundation/deviceRecords.h"

// Runs the LabJack record and the DAQ entry points against simulated boards that count calls and
// fail on request. The LabJack record owns its board through handle and remembers its calibration
// and which lines it has configured; the DAQ functions work on a plain pointer to a board and
// check it first. The tests compare status codes together with the boards' counters, because a
// right code alone would not show a repeated or skipped step.
TEST(LabjackExodriver, AnalogOutputReadsTheCalibrationOnceAndConfiguresTheLineOnce)
{
    LabjackExodriver r;
    EXPECT_EQ(LabjackExodriver::setDac(&r, 0, 1.0), 256) << "no device";
    auto* board = new SimulatedLabjackU3;
    r.handle.reset(board);
    board->failCalibration = true;
    EXPECT_EQ(LabjackExodriver::setDac(&r, 0, 1.0), 256);
    EXPECT_FALSE(r.calibration) << "a failed read is tried again next time";
    board->failCalibration = false;
    EXPECT_EQ(LabjackExodriver::setDac(&r, 0, 0.5), 0);
    EXPECT_EQ(LabjackExodriver::setDac(&r, 0, 0.25), 0);
    EXPECT_EQ(board->dac[0], 0.25);
    EXPECT_EQ(LabjackExodriver::setDac(&r, 2, 1.0), -1) << "the library refuses channel 2";
    EXPECT_EQ(r.lastStatus, -1);
    // A refused channel is not marked as configured, so a later call would still ask for its
    // configuration.
    EXPECT_EQ(r.channelConfigured[2], 0);
    EXPECT_EQ(LabjackExodriver::setDigital(&r, 7, true), 0);
    EXPECT_EQ(LabjackExodriver::setDigital(&r, 7, false), 0);
    EXPECT_EQ(board->configureFlags, (std::vector<long>{1, 0, 1, 0})) << "each line is configured once";
    EXPECT_EQ(board->digital[7], 0);
}

TEST(LabjackExodriver, TheListReleasesItsRecordsClosingTheirDevices)
{
    SimulatedLabjackU3* board = nullptr;
    {
        refsT<LabjackExodriver> list{0, 100};
        LabjackExodriver* r = list.addNew();
        ASSERT_TRUE(r);
        board = new SimulatedLabjackU3;
        r->handle.reset(board);
        bool closed = false;
        struct Watch : SimulatedLabjackU3 {
            bool* flag;
            void labjackClose() override { *flag = true; }
        };
        auto* w = new Watch;
        w->flag = &closed;
        // Replaces the first board, which the record gives up here; from now on closing is seen
        // through the flag.
        r->handle.reset(w);
        list.removeAt(0);
        // Checked while the list still exists, so the closing must come from removeAt and not from
        // the list's own end.
        EXPECT_TRUE(closed);
    }
}

TEST(SpeedyInterface, EveryEntryPointChecksTheHandle)
{
    SpeedyDevice scanner; // no handle stored
    SpeedyRequest r;
    std::int32_t out = 0;
    EXPECT_EQ(speedyConfigure(nullptr, r), -8);
    EXPECT_EQ(speedyRelease(nullptr), -8);
    EXPECT_EQ(speedyRun(nullptr), -8);
    EXPECT_EQ(speedyStatus(nullptr, out), -8);
    EXPECT_EQ(speedySetLineDirection(nullptr, 1, 1), -8);
    EXPECT_EQ(speedyWriteLine(nullptr, 1, 1), -8);
    EXPECT_EQ(speedyReadLine(nullptr, 1, out), -8);
    EXPECT_EQ(speedyRunRequest(&scanner, &r), -8) << "the status query itself fails with -8, not 271";
    SimulatedSpeedy forged;
    forged.code = 0x12345678;
    EXPECT_EQ(speedyWriteLine(&forged, 1, 1), -8) << "a pointer without the code is not a handle";
    float avg[4];
    EXPECT_EQ(speedySampleAverage(&scanner, avg, 4, 10, 0, 1, 100), -8);
}

TEST(SpeedyInterface, RequestsRetryOnceRunReleaseAndAverage)
{
    SimulatedSpeedy board;
    SpeedyDevice scanner;
    scanner.device = &board;
    SpeedyRequest r;
    r.points = 3;
    // One refusal is made good by the second configure: two configures, one run. With two refusals
    // the retry is used up and the board's code, -6004, comes back.
    board.tryAgainCount = 1;
    EXPECT_EQ(speedyRunRequest(&scanner, &r), 0);
    EXPECT_EQ(board.configures, 2);
    EXPECT_EQ(board.runs, 1);
    board.tryAgainCount = 2;
    EXPECT_EQ(speedyRunRequest(&scanner, &r), -6004);
    // The board's counters are not reset between the requests, so this is the total over both.
    EXPECT_EQ(board.releases, 2) << "released after a configure that failed twice";
    board.absent = true;
    EXPECT_EQ(speedyRunRequest(&scanner, &r), 271);
    board.absent = false;

    // The -1 marks an average that was not written. Expected for i = 2: 100 * 49.5 + 2 = 4952.
    float avg[4] = {-1, -1, -1, -1};
    ASSERT_EQ(speedySampleAverage(&scanner, avg, 4, 100, 2, 5, 1000), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(avg[i], 4950.0f + float(i)) << i; // mean of k * 100 + i over k < 100
    EXPECT_EQ(board.last.mode, 1);
    EXPECT_EQ(board.last.firstChannel, 2);
    EXPECT_EQ(board.last.secondChannel, 5);
}

TEST(SpeedyInterface, TheRequestRecordHasItsFieldsAtTheirOffsets)
{
    SpeedyRequest r;
    r.points = 100;
    r.rate = 1000.0;
    r.mode = 1;
    r.digitalUsed = 1;
    r.digitalMinusOne = -1;
    r.digitalCount = 100;
    r.analogUsed = 1;
    r.analogChannels = 2;
    r.analogPoints = 100;
    const auto b = r.bytes();
    ASSERT_EQ(b.size(), 308u);
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    double rate;
    // The rate starts at byte 4, which is not a multiple of 8, so it is copied out instead of read
    // through a double pointer.
    std::memcpy(&rate, b.data() + 4, 8);
    std::int16_t analog;
    std::memcpy(&analog, b.data() + 108, 2);
    EXPECT_EQ(i32(0), 100);
    EXPECT_EQ(rate, 1000.0);
    EXPECT_EQ(i32(12), 1);
    EXPECT_EQ(b[56], 1);
    EXPECT_EQ(i32(60), -1);
    EXPECT_EQ(i32(64), 100);
    EXPECT_EQ(analog, 1);
    EXPECT_EQ(i32(112), 2);
    EXPECT_EQ(i32(120), 100);
    // None of the fields set above reaches past byte 131, so the rest of the 308 bytes must be
    // zero and not left undefined.
    for (std::size_t k = 132; k < 308; ++k)
        ASSERT_EQ(b[k], 0) << k;
}
