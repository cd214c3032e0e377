/*
 * Produces synthetic sample counts and writes them into the rows of an attached sweep, either in
 * one go inside the start call or block by block on a worker thread paced by a clock. begin()
 * attaches the sweep and zeroes its counters, startNow() delivers, and stop() joins the worker and
 * detaches the sweep, so a sweep takes them in that order. Both ways of delivery go through
 * writeBlock(), which advances the shared counters and applies the overflow and stall faults.
 */
#include "devices/SimulatedAdBoard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/DeviceClock.h"

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits of the hash and scales them by 2^-53, which gives a value from 0 up to but
// not including 1.
double uniform(std::uint64_t x) { return double(mix(x) >> 11) * (1.0 / 9007199254740992.0); }

}  // namespace

std::int16_t AdSignalGenerator::value(std::int64_t index, double intervalSec, std::int32_t sweep) const {
    const double t = double(index) * intervalSec;
    double v = offset + driftPerSweep * sweep;
    switch (kind) {
    case constant:
        break;
    case ramp:
        // The slope is per sample, not per second, so the sampling interval does not change the
        // ramp.
        v += amplitude * double(index);
        break;
    case sine:
        v += amplitude * std::sin(2 * std::numbers::pi * t / periodSec);
        break;
    case noise: {
        // Box-Muller from two hashed uniforms of (seed, sweep, index).
        const std::uint64_t k = mix(seed ^ mix(std::uint64_t(sweep) << 40 ^ std::uint64_t(index)));
        // u1 can be exactly 0, whose logarithm is infinite; the floor keeps the result finite.
        const double u1 = std::max(uniform(k), 1e-300), u2 = uniform(k + 1);
        v += amplitude * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
        break;
    }
    case square:
        // With a period of 0.01 s, t = 0.004 is high, 0.006 low and 0.012 (0.002 into the next
        // period) high again.
        v += std::fmod(t, periodSec) < periodSec / 2 ? amplitude : -amplitude;
        break;
    case events: {
        // Events every period, the first half a period in; the tails of the
        // earlier ones add up.
        const double first = periodSec / 2;
        for (double e = first; e <= t; e += periodSec) {
            const double s = t - e;
            if (s > 10 * decaySec) continue;
            v += amplitude * (1 - std::exp(-s / riseSec)) * std::exp(-s / decaySec);
        }
        break;
    }
    }
    // Saturates instead of wrapping: 40000 becomes 32767.
    return std::int16_t(std::clamp(std::lround(v), -32768l, 32767l));
}

SimulatedAdBoard::SimulatedAdBoard(Delivery delivery, DeviceClock* clock)
    : delivery_(delivery), clock_(clock ? clock : &deviceClock()) {}

SimulatedAdBoard::~SimulatedAdBoard() { stop(); }

int SimulatedAdBoard::begin(AdSweepBuffer& sweep) {
    // Comes before the refusal too, so a refused begin leaves no earlier sweep attached and no
    // worker writing.
    stop();
    if (refuseBegin) return 256;
    ++beginCount;
    sweep.readDataPoints.store(0, std::memory_order_release);
    sweep.adintcount.store(0, std::memory_order_release);
    sweep.overflow.store(false, std::memory_order_release);
    sweep_ = &sweep;
    blocksThisSweep_ = 0;
    ++sweepsBegun;
    return 0;
}

// Gives the index of the next sample to write, or -1 when a fault ends the delivery.
std::int32_t SimulatedAdBoard::writeBlock(std::int32_t from, std::int32_t count) {
    AdSweepBuffer& s = *sweep_;
    const std::int32_t sweepIndex = sweepsBegun.load() - 1;
    for (int c = 0; c < s.channels(); ++c) {
        std::int16_t* row = s.rows[c];
        for (std::int32_t i = from; i < from + count; ++i)
            row[i] = c < int(inputs.size()) ? inputs[c].value(i, s.samplingIntervalSec, sweepIndex) : 0;
    }
    // Counts points over all channels, 100 samples of 4 channels adding 400, and only after the
    // rows are written, so a reader that acquires the counter finds the samples in place.
    s.readDataPoints.fetch_add(count * s.channels(), std::memory_order_release);
    s.adintcount.fetch_add(1, std::memory_order_release);
    ++blocksWritten;
    ++blocksThisSweep_;
    if (overflowAfterBlocks >= 0 && blocksThisSweep_ >= overflowAfterBlocks) {
        s.overflow.store(true, std::memory_order_release);
        return -1;
    }
    if (stallAfterBlocks >= 0 && blocksThisSweep_ >= stallAfterBlocks) return -1;
    return from + count;
}

void SimulatedAdBoard::startNow() {
    if (!sweep_ || withholdStart || worker_.joinable()) return;
    // writeBlock() tests the thresholds only after a block is written, so a threshold of zero has
    // to be handled here.
    if (overflowAfterBlocks == 0) {
        sweep_->overflow.store(true, std::memory_order_release);
        return;
    }
    if (stallAfterBlocks == 0) return;
    if (delivery_ == instant) {
        // The whole sweep as one block.
        if (sweep_->pointsPerChannel > 0) writeBlock(0, sweep_->pointsPerChannel);
        return;
    }
    // The stop() inside begin() left this flag set; the worker would end at once if it stayed so.
    stopping_.store(false);
    worker_ = std::thread([this, t0 = clock_->now()] { run(t0); });
}

void SimulatedAdBoard::run(double startSec) {
    const AdSweepBuffer& s = *sweep_;
    // A block of 0.01 s at 0.0001 s per sample is 100 samples. At least one, or the loop would
    // make no progress.
    const std::int32_t block =
        std::max<std::int32_t>(1, std::int32_t(std::lround(blockSec / s.samplingIntervalSec)));
    std::int32_t done = 0;
    while (!stopping_.load(std::memory_order_acquire) && done >= 0 && done < s.pointsPerChannel) {
        const double due = (clock_->now() - startSec) / s.samplingIntervalSec;
        const std::int32_t next = std::min(done + block, s.pointsPerChannel);
        // A late worker writes the blocks it owes one after another without sleeping. The last
        // block may be shorter: 250 points go out as 100, 100 and 50.
        if (due >= double(next) || (next == s.pointsPerChannel && due >= double(s.pointsPerChannel))) {
            done = writeBlock(done, next - done);
            continue;
        }
        // Sleep until the block is due (at most a block, so stop() is heard soon).
        clock_->sleepFor(std::min(blockSec, (double(next) - due) * s.samplingIntervalSec));
    }
}

void SimulatedAdBoard::stop() {
    stopping_.store(true, std::memory_order_release);
    // Joined before finished() is asked, so the counters are final when the sweep is judged
    // complete or aborted.
    if (worker_.joinable()) worker_.join();
    if (sweep_ && !sweep_->finished()) ++abortCount;
    sweep_ = nullptr;
}

int SimulatedAdBoard::monitor(std::int32_t* values, int channels, int, int, int) {
    if (monitorUnavailable || (sweep_ && !sweep_->finished())) return 1;
    // Uses sweepsBegun without the minus one of writeBlock(), so the drift shown is that of the
    // next sweep.
    for (int c = 0; c < channels; ++c)
        values[c] = c < int(inputs.size()) ? inputs[c].value(0, 1e-4, sweepsBegun.load()) : 0;
    return 0;
}
