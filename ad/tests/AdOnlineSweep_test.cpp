// The on-line sweep cycle on the simulated board.
#include "ad/AdOnlineSweep.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "ad/AdConv.h"
#include "devices/DeviceClock.h"
#include "ad/tests/logCapture.h"
#include "platform/alertHost.h"

namespace {

using adtest::LogCapture;


// Two channels of 100 points at 1 ms (board 7: 1 us per divider step).
void shape(AdConv& r) {
    r.boardType = 7;
    r.divider = 1000;
    r.setChannelCount(2);
    r.setPointCount(100);
    r.duration = 0.1;
}

// A signal that starts at the given value and rises by 1 per point, so a sample tells its own
// index: ramp(300) gives 399 at point 99.
AdSignalGenerator ramp(double start) {
    AdSignalGenerator g;
    g.kind = AdSignalGenerator::ramp;
    g.offset = start;
    g.amplitude = 1;
    return g;
}

// Waits for the board to deliver. The count covers both channels together, so 200 is a whole sweep
// of 100 points each. A buffer that finishes early also ends the wait, which would otherwise spin
// on a count that is never reached.
void waitFor(const AdSweepBuffer& b, std::int32_t points) {
    while (b.readDataPoints.load(std::memory_order_acquire) < points && !b.finished()) std::this_thread::yield();
}

TEST(AdOnlineSweep, ImmediateSingleSweepIsFinishedByTheNextTick) {
    AdConv record;
    shape(record);
    SimulatedAdBoard board(SimulatedAdBoard::instant);
    board.inputs = {ramp(0), ramp(300)};
    AdOnlineSweep sweep(record, board);
    ASSERT_EQ(sweep.startSweep(true), 0);
    // Even on an instant board the first sweep counts as running until idle() has finished it, so
    // this request is refused and the board is not begun again.
    EXPECT_EQ(sweep.startSweep(true), 256) << "a second request while the first runs";
    EXPECT_EQ(board.beginCount.load(), 1);
    EXPECT_TRUE(sweep.idle());
    EXPECT_FALSE(sweep.acquiring);
    EXPECT_EQ(record.rawChannel(0)[99], 99);
    EXPECT_EQ(record.rawChannel(1)[0], 300);
}

TEST(AdOnlineSweep, APacedSweepRunsUntilItsLastPointHasArrived) {
    HandDeviceClock clock{50.0};
    AdConv record;
    shape(record);
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    board.inputs = {ramp(0), ramp(300)};
    AdOnlineSweep sweep(record, board, &clock);
    int drawn = 0;
    sweep.drawNewPoints = [&] { ++drawn; };
    ASSERT_EQ(sweep.startSweep(true), 0);
    clock.advance(0.025);
    // 40 values over two channels are the 20 points per channel expected below; the clock alone
    // does not show that they have arrived.
    waitFor(sweep.buffer, 40);
    // This one idle() call is also what draws the new points, hence a single drawing for all 20.
    EXPECT_FALSE(sweep.idle()) << "started, but 80 points are still to come";
    EXPECT_TRUE(sweep.acquiring);
    EXPECT_EQ(sweep.pointsAcquired(), 20);
    EXPECT_EQ(drawn, 1);
    clock.advance(1);
    waitFor(sweep.buffer, 200);
    EXPECT_TRUE(sweep.idle());
    EXPECT_EQ(record.rawChannel(0)[99], 99);
    EXPECT_EQ(record.rawChannel(1)[99], 399);
    // A sweep that runs to its end is finished without aborting the board.
    EXPECT_EQ(board.abortCount.load(), 0);
}

TEST(AdOnlineSweep, OverflowEndsTheSweepWithItsAlert) {
    HandDeviceClock clock{50.0};
    AdConv record;
    shape(record);
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    board.overflowAfterBlocks = 2;
    AdOnlineSweep sweep(record, board, &clock);
    auto& alerts = kv::HeadlessAlertHost::shared();
    // The alert host is shared by the whole process, so it is emptied before and after to keep the
    // count of one meaningful.
    alerts.clear();
    ASSERT_EQ(sweep.startSweep(true), 0);
    clock.advance(1);
    waitFor(sweep.buffer, 200);
    ASSERT_TRUE(sweep.sweepArrived());
    // The sweep counts as arrived although it overflowed; the error and its alert come only from
    // finishing it.
    EXPECT_EQ(sweep.finishSweep(), 256);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "Buffer overflow!");
    alerts.clear();
}

TEST(AdOnlineSweep, AWithheldStartIsReportedOnceAfterTheDurationAndTwoSeconds) {
    HandDeviceClock clock{50.0};
    AdConv record;
    shape(record);
    SimulatedAdBoard board(SimulatedAdBoard::instant, &clock);
    board.withholdStart = true;
    AdOnlineSweep sweep(record, board, &clock);
    ASSERT_EQ(sweep.startSweep(false), 0);
    LogCapture log;
    // The limit is the 0.1 s duration plus 2 s. At 2.05 s nothing may be logged yet; the next step
    // reaches 2.15 s and passes it.
    clock.advance(2.05);
    sweep.idle();
    EXPECT_EQ(log.text, "");
    clock.advance(0.1);
    sweep.idle();
    EXPECT_NE(log.text.find("BUG report! Report the following information to"), std::string::npos);
    EXPECT_NE(log.text.find(" readDataPoints = 0, total data points = 200\n"), std::string::npos);
    const std::string once = log.text;
    clock.advance(5);
    // Further ticks past the limit must not repeat the report.
    sweep.idle();
    EXPECT_EQ(log.text, once);
}

TEST(AdOnlineSweep, ReleasingTheSamplesStopsTheBoardFirst) {
    HandDeviceClock clock{50.0};
    AdConv record;
    shape(record);
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    AdOnlineSweep sweep(record, board, &clock);
    ASSERT_EQ(sweep.startSweep(true), 0);
    clock.advance(0.015);
    waitFor(sweep.buffer, 20);
    // The board has to stop before the samples go, or it would keep writing into released memory.
    // Only the first 20 of 200 values have been waited for, so the sweep is still under way.
    sweep.releaseSamples();
    // Read after the release, when the count should no longer change.
    const std::int64_t blocks = board.blocksWritten.load();
    EXPECT_EQ(board.abortCount.load(), 1);
    EXPECT_TRUE(record.hasNoData());
    // One more second would make the rest of the 0.1 s sweep due, so a board still running would
    // have blocks to write.
    clock.advance(1);
    std::this_thread::yield();
    EXPECT_EQ(board.blocksWritten.load(), blocks) << "nothing written after stop";
}

}  // namespace
