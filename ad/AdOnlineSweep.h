#pragma once
// The sweep cycle of the on-line window: a sweep is requested (the record's
// sample rows go to the board), started by the start signal, filled by the
// board and finished by the timer tick. The tick finishes a sweep once all its
// points have arrived or the board reported an overflow; a board that paces
// its samples is thus never cut short and no unwritten sample counts as read.
// Before the record's samples are released or reallocated the board is
// stopped, which blocks until it writes nothing more.
#include <cstdint>
#include <functional>

#include "devices/SimulatedAdBoard.h"

class AdConv;
class DeviceClock;

class AdOnlineSweep {
public:
    // `clock` (the device clock when null) times the start diagnostic.
    AdOnlineSweep(AdConv& record, AdSampleSource& source, DeviceClock* clock = nullptr);
    ~AdOnlineSweep();

    // 0; 256 while a sweep waits or runs, without samples or when the board
    // refuses; -108 when the samples cannot be allocated.
    int startSweep(bool startNow);
    // The start signal (only while a requested sweep waits for it); 0.
    int startNow();
    // Finishes the sweep: the board is stopped and the whole sweep counts as
    // read. 256 with the alert "Buffer overflow!" after an overflow, else 0.
    int finishSweep();
    // All points of the started sweep are in, or the board overflowed.
    bool sweepArrived() const;
    // The timer tick for a single sweep: writes the start diagnostic once when
    // the start is more than duration + 2 s late, and finishes the sweep when it
    // has arrived (answering true then); `drawNewPoints` runs meanwhile.
    bool idle();
    // Stops the board, then releases the record's samples.
    void releaseSamples();

    std::int32_t pointsAcquired() const;

    bool waitingForStart = false;
    bool acquiring = false;
    bool externalTrigger = false;
    bool diagnosticArmed = false;
    double requestSec = 0;
    double adStartSec = 0;
    std::function<void()> drawNewPoints;
    AdSweepBuffer buffer;

private:
    AdConv& record_;
    AdSampleSource& source_;
    DeviceClock* clock_;
    bool everStarted_ = false;
};
