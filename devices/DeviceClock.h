#pragma once
// The clock every instrument wait runs on. Waits never spin: they sleep, or
// block on a descriptor with a deadline, and a wait that reaches its deadline
// ends with 268. Tests install a stepped clock, so a 20-second time-out takes
// no real 20 seconds.
#include <atomic>
#include <mutex>

class DeviceClock {
public:
    virtual ~DeviceClock() = default;
    // Seconds of a monotonic clock.
    virtual double now() = 0;
    // Returns after the given seconds (at once for 0 or less).
    virtual void sleepFor(double seconds) = 0;
    // Blocks until fd has bytes to read or now() reaches deadline; true when
    // there is something to read (or the descriptor reports an error, which
    // the next read then shows).
    virtual bool waitReadable(int fd, double deadline) = 0;

    void sleepUntil(double deadline)
    {
        const double d = deadline - now();
        if (d > 0)
            sleepFor(d);
    }
};

// One poll of a simulated exposure ending at `end` on the clock: sleeps at
// most 5 ms toward the end, so a stop is seen in time, and answers whether the
// exposure still runs (always, for one that never finishes).
inline bool exposureStillRunning(DeviceClock& clock, double end, bool neverFinishes)
{
    if (neverFinishes) {
        clock.sleepFor(0.005);
        return true;
    }
    const double left = end - clock.now();
    if (left > 0)
        clock.sleepFor(left < 0.005 ? left : 0.005);
    return clock.now() < end;
}

// The steady clock; descriptors are waited on with poll().
class SteadyDeviceClock final : public DeviceClock {
public:
    double now() override;
    void sleepFor(double seconds) override;
    bool waitReadable(int fd, double deadline) override;
};

// A clock that moves only when someone waits on it: sleeping advances it by
// the time asked for at once, and a wait on a descriptor looks for bytes for
// at most a real millisecond before it advances the time by `step`.
// Peers that answer at once are heard; time-outs of many seconds pass in a
// moment.
class SteppedDeviceClock final : public DeviceClock {
public:
    explicit SteppedDeviceClock(double start = 1000.0, double step = 0.05) : now_(start), step_(step) {}
    double now() override;
    void sleepFor(double seconds) override;
    bool waitReadable(int fd, double deadline) override;
    void advance(double seconds);

private:
    std::mutex lock_;
    double now_;
    double step_;
};

// A clock that moves only when advanced: sleeping on it only yields the
// thread, so a paced source waits until the test moves the time on.
class HandDeviceClock final : public DeviceClock {
public:
    explicit HandDeviceClock(double start = 100.0) : now_(start) {}
    double now() override;
    void sleepFor(double seconds) override;
    bool waitReadable(int fd, double deadline) override;
    void advance(double seconds);

private:
    std::mutex lock_;
    double now_;
};

// The clock of the instruments: the steady clock unless another is installed.
DeviceClock& deviceClock();
// Installs a clock (null: back to the steady clock). The clock must outlive
// every wait on it.
void setDeviceClock(DeviceClock* clock);
