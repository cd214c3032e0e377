/*
 * Runs one acquisition sweep at a time over a buffer shared with the board, whose atomic counters
 * report progress. startSweep fills the buffer description and sets waitingForStart and acquiring
 * together; startNow clears the first, and finishSweep clears both. idle has to be called
 * repeatedly, since it is what notices a complete sweep and finishes it.
 */
#include "ad/AdOnlineSweep.h"

#include "ad/AdConv.h"
#include "devices/DeviceClock.h"
#include "foundation/alert.h"
#include "foundation/log.h"

AdOnlineSweep::AdOnlineSweep(AdConv& record, AdSampleSource& source, DeviceClock* clock)
    : record_(record), source_(source), clock_(clock ? clock : &deviceClock()) {}

AdOnlineSweep::~AdOnlineSweep() { source_.stop(); }

int AdOnlineSweep::startSweep(bool now) {
    if (waitingForStart || acquiring) return 256;
    requestSec = clock_->now();
    diagnosticArmed = true;
    // The board may still hold the rows of the last sweep: stop it before they move.
    source_.stop();
    if (record_.hasNoData() && record_.allocateData() != 0) return -108;
    // Catches an allocation that reported success but left no samples.
    if (record_.hasNoData()) return 256;
    buffer.rows.clear();
    for (int c = 0; c < record_.channelCount; ++c) buffer.rows.push_back(record_.rawChannel(c));
    buffer.pointsPerChannel = record_.pointsPerChannel();
    buffer.samplingIntervalSec = record_.samplingInterval();
    if (source_.begin(buffer) != 0) return 256;
    // Set after the board has accepted the buffer, so a refusal leaves no sweep pending.
    waitingForStart = true;
    acquiring = true;
    if (now) startNow();
    return 0;
}

int AdOnlineSweep::startNow() {
    if (!waitingForStart || !acquiring) return 0;
    adStartSec = clock_->now();
    everStarted_ = true;
    waitingForStart = false;
    source_.startNow();
    return 0;
}

bool AdOnlineSweep::sweepArrived() const {
    // An overflow ends the sweep even while it waits; a full buffer counts only after the start
    // signal.
    return buffer.overflow.load(std::memory_order_acquire) || (!waitingForStart && buffer.finished());
}

std::int32_t AdOnlineSweep::pointsAcquired() const {
    const int n = buffer.channels();
    // The counter covers all channels together: 3000 points over 4 channels is 750 each.
    return n > 0 ? buffer.readDataPoints.load(std::memory_order_acquire) / n : 0;
}

int AdOnlineSweep::finishSweep() {
    const bool overflow = buffer.overflow.load(std::memory_order_acquire);
    source_.stop();
    waitingForStart = false;
    acquiring = false;
    buffer.overflow.store(false, std::memory_order_release);
    if (everStarted_) buffer.readDataPoints.store(buffer.totalDataPoints(), std::memory_order_release);
    if (overflow) {
        showAlert(kAlertStyleWarning, "Buffer overflow!");
        return 256;
    }
    return 0;
}

bool AdOnlineSweep::idle() {
    const double now = clock_->now();
    // With a duration of 1 s the message comes once more than 3 s have passed since the request.
    // Externally triggered sweeps are left out, as they may wait for any length of time.
    if (waitingForStart && !externalTrigger && diagnosticArmed && now - requestSec > record_.duration + 2.0) {
        kv::log::printText(false, "BUG report! Report the following information to");
        kv::log::printf(false, "adtmdebug = %.0f, adStartTm = %.0f, overflow = %d\n", (now - requestSec) * 1000,
                        (now - adStartSec) * 1000, int(buffer.overflow.load()));
        kv::log::printf(false, " readDataPoints = %d, total data points = %d\n", int(buffer.readDataPoints.load()),
                        int(buffer.totalDataPoints()));
        kv::log::printf(true, " adintcount = %d\n", int(buffer.adintcount.load()));
        diagnosticArmed = false;
    }
    if (!acquiring) return false;
    if (sweepArrived()) {
        // The result is dropped: idle answers true after an overflow as well, and finishSweep has
        // already shown the alert.
        finishSweep();
        return true;
    }
    if (drawNewPoints) drawNewPoints();
    return false;
}

void AdOnlineSweep::releaseSamples() {
    source_.stop();
    buffer.rows.clear();
    record_.releaseData();
}
