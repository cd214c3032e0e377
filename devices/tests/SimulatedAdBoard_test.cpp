// The simulated A/D board: instant and paced delivery, faults and generators.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"

namespace {


// Owns the samples of one sweep as a single block in which row c starts at c * points. The rows
// are raw pointers into that block, so data must not be resized once the sweep is built. Samples
// start at -1, which lets a test see which ones the board never wrote.
struct Sweep {
    Sweep(int channels, int points, double interval) : data(std::size_t(channels) * points, -1) {
        for (int c = 0; c < channels; ++c) buffer.rows.push_back(data.data() + std::size_t(c) * points);
        buffer.pointsPerChannel = points;
        buffer.samplingIntervalSec = interval;
    }
    std::vector<std::int16_t> data;
    AdSweepBuffer buffer;
};

// Waits until the board has delivered the given number of points, counted over all channels
// together. It also stops when the sweep is finished, which an overflow must bring about too: that
// test asks for 1000 points and only 30 come. There is no time limit.
void waitFor(const AdSweepBuffer& b, std::int32_t points) {
    while (b.readDataPoints.load(std::memory_order_acquire) < points && !b.finished())
        std::this_thread::yield();
}

// With an amplitude of 1 the signal rises by one per point, so a sample's value is start plus its
// index and a misplaced sample shows at once.
AdSignalGenerator ramp(double start) {
    AdSignalGenerator g;
    g.kind = AdSignalGenerator::ramp;
    g.offset = start;
    g.amplitude = 1;
    return g;
}

TEST(SimulatedAdBoard, InstantDeliveryWritesTheWholeSweepAtTheStart) {
    SimulatedAdBoard board(SimulatedAdBoard::instant);
    board.inputs = {ramp(0), ramp(1000)};
    Sweep s(2, 500, 1e-4);
    ASSERT_EQ(board.begin(s.buffer), 0);
    EXPECT_EQ(s.buffer.readDataPoints.load(), 0) << "nothing before the start signal";
    board.startNow();
    EXPECT_TRUE(s.buffer.finished());
    // The count covers both channels, 2 x 500, and the whole sweep arrives as one block.
    EXPECT_EQ(s.buffer.readDataPoints.load(), 1000);
    EXPECT_EQ(s.buffer.adintcount.load(), 1);
    EXPECT_EQ(s.buffer.rows[0][499], 499);
    EXPECT_EQ(s.buffer.rows[1][0], 1000);
    board.stop();
    // Stopping a sweep that has already finished is not counted as an abort.
    EXPECT_EQ(board.abortCount.load(), 0);
}

TEST(SimulatedAdBoard, PacedDeliveryFollowsTheClockAndWritesNothingAfterStop) {
    HandDeviceClock clock{100.0};
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    board.inputs = {ramp(0), ramp(5000)};
    Sweep s(2, 100, 1e-3);  // 0.1 s in blocks of 10 points
    ASSERT_EQ(board.begin(s.buffer), 0);
    board.startNow();
    // A block of 10 points is due every 10 ms, so after 25 ms two blocks are due: 2 x 10 points on
    // 2 channels make 40.
    clock.advance(0.025);
    waitFor(s.buffer, 40);
    EXPECT_EQ(s.buffer.readDataPoints.load(), 40) << "two whole blocks are due, the third is not";
    EXPECT_EQ(s.buffer.adintcount.load(), 2);
    EXPECT_FALSE(s.buffer.finished());
    board.stop();
    const std::int64_t blocks = board.blocksWritten.load();
    EXPECT_EQ(board.abortCount.load(), 1);
    // By now the rest of the sweep would be due. The unchanged block count, and the -1 at index 20
    // right after the last written 19, show that no block was written after the stop.
    clock.advance(1.0);
    std::this_thread::yield();
    EXPECT_EQ(board.blocksWritten.load(), blocks);
    EXPECT_EQ(s.buffer.rows[0][19], 19);
    EXPECT_EQ(s.buffer.rows[0][20], -1) << "untouched after stop";
    EXPECT_EQ(s.buffer.rows[1][20], -1);
}

TEST(SimulatedAdBoard, PacedSweepCompletesWhenItsLastPointIsDue) {
    HandDeviceClock clock{100.0};
    SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
    board.inputs = {ramp(0)};
    Sweep s(1, 95, 1e-3);
    ASSERT_EQ(board.begin(s.buffer), 0);
    board.startNow();
    // The 95 points are due after 95 ms, so 0.2 s covers them and the short last block is
    // delivered as well.
    clock.advance(0.2);
    waitFor(s.buffer, 95);
    EXPECT_TRUE(s.buffer.finished());
    EXPECT_EQ(s.buffer.adintcount.load(), 10) << "nine whole blocks and the five points left";
    EXPECT_EQ(s.buffer.rows[0][94], 94);
    board.stop();
    EXPECT_EQ(board.abortCount.load(), 0);
}

TEST(SimulatedAdBoard, InjectedFaults) {
    HandDeviceClock clock{100.0};
    {
        SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
        // Three blocks of 10 points on one channel make 30. The clock then moves 10 s, far past
        // the 1 s sweep, so only the fault can have ended it.
        board.overflowAfterBlocks = 3;
        Sweep s(1, 1000, 1e-3);
        ASSERT_EQ(board.begin(s.buffer), 0);
        board.startNow();
        clock.advance(10);
        waitFor(s.buffer, 1000);
        EXPECT_TRUE(s.buffer.overflow.load());
        EXPECT_EQ(s.buffer.readDataPoints.load(), 30) << "overflow after three blocks";
        board.stop();
    }
    {
        SimulatedAdBoard board(SimulatedAdBoard::instant, &clock);
        // The board accepts the sweep but never sees a start signal. As the sweep had begun,
        // stopping it counts as an abort although no point was delivered.
        board.withholdStart = true;
        Sweep s(1, 10, 1e-3);
        ASSERT_EQ(board.begin(s.buffer), 0);
        board.startNow();
        EXPECT_EQ(s.buffer.readDataPoints.load(), 0);
        EXPECT_FALSE(s.buffer.finished());
        board.stop();
        EXPECT_EQ(board.abortCount.load(), 1);
    }
    {
        SimulatedAdBoard board(SimulatedAdBoard::paced, &clock);
        // A stall ends delivery without setting the overflow flag, so the sweep just stays short
        // at 20 of its 100 points.
        board.stallAfterBlocks = 2;
        Sweep s(1, 100, 1e-3);
        ASSERT_EQ(board.begin(s.buffer), 0);
        board.startNow();
        clock.advance(1);
        waitFor(s.buffer, 20);
        board.stop();  // joins the worker, which ended after two blocks
        EXPECT_EQ(s.buffer.readDataPoints.load(), 20);
        EXPECT_FALSE(s.buffer.overflow.load());
    }
    {
        SimulatedAdBoard board;
        board.refuseBegin = true;
        Sweep s(1, 10, 1e-3);
        EXPECT_EQ(board.begin(s.buffer), 256);
        // A refused sweep is not counted as begun.
        EXPECT_EQ(board.beginCount.load(), 0);
    }
}

TEST(SimulatedAdBoard, GeneratorsAndLevelMonitor) {
    AdSignalGenerator g;
    g.offset = 100;
    g.driftPerSweep = 7;
    EXPECT_EQ(g.value(5, 1e-4, 0), 100);
    // The drift is multiplied by the sweep number: 100 + 3 x 7 = 121.
    EXPECT_EQ(g.value(5, 1e-4, 3), 121) << "drift per sweep";
    g = {};
    g.kind = AdSignalGenerator::square;
    g.amplitude = 50;
    g.periodSec = 0.01;
    // At 0.1 ms per point, point 10 lies at 1 ms, in the positive half of the 10 ms period, and
    // point 60 at 6 ms, in the negative half.
    EXPECT_EQ(g.value(10, 1e-4, 0), 50);
    EXPECT_EQ(g.value(60, 1e-4, 0), -50);
    g.kind = AdSignalGenerator::sine;
    EXPECT_EQ(g.value(25, 1e-4, 0), 50) << "a quarter period";
    g = {};
    g.kind = AdSignalGenerator::events;
    g.amplitude = 1000;
    g.periodSec = 0.1;
    g.riseSec = 0.001;
    g.decaySec = 0.005;
    EXPECT_EQ(g.value(400, 1e-4, 0), 0) << "before the first event at 50 ms";
    // The points lie at 50.5, 52 and 70 ms, with the event starting at 50 ms: on the rise, near
    // the top and well into the decay. Only their order is checked, not exact values.
    const int rising = g.value(505, 1e-4, 0), peakish = g.value(520, 1e-4, 0), tail = g.value(700, 1e-4, 0);
    EXPECT_GT(peakish, rising);
    EXPECT_GT(peakish, tail);
    EXPECT_GT(tail, 0);
    g = {};
    g.kind = AdSignalGenerator::noise;
    g.amplitude = 100;
    g.seed = 42;
    AdSignalGenerator h = g;
    EXPECT_EQ(g.value(123, 1e-4, 2), h.value(123, 1e-4, 2)) << "the same seed gives the same noise";
    int differing = 0;
    // Two sweeps may have the same value at a point by chance, so the test asks for more than 40
    // differences out of 50, not for all.
    for (int i = 0; i < 50; ++i) differing += g.value(i, 1e-4, 0) != g.value(i, 1e-4, 1);
    EXPECT_GT(differing, 40) << "another sweep, other noise";

    SimulatedAdBoard board;
    board.inputs = {ramp(-300), ramp(12)};
    // The levels start at 9 so that a value the board wrote can be told from one it left alone:
    // the third channel has no input and must be set to 0.
    std::int32_t levels[3] = {9, 9, 9};
    EXPECT_EQ(board.monitor(levels, 3), 0);
    EXPECT_EQ(levels[0], -300);
    EXPECT_EQ(levels[1], 12);
    EXPECT_EQ(levels[2], 0);
    board.monitorUnavailable = true;
    EXPECT_NE(board.monitor(levels, 3), 0);
}

}  // namespace
