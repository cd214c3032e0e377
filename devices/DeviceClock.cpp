/*
 * Gives waiting code one of three kinds of time: the machine's steady time, a time that jumps
 * ahead when waited on, and a time moved by hand. Callers fetch a clock with deviceClock() and
 * must build a deadline from the now() of the same clock they then wait on, since the clocks start
 * from unrelated values.
 */
#include "devices/DeviceClock.h"

#include <poll.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <thread>

#include "foundation/timeBase.h"

double SteadyDeviceClock::now()
{
    return currentSeconds();
}

void SteadyDeviceClock::sleepFor(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool SteadyDeviceClock::waitReadable(int fd, double deadline)
{
    for (;;) {
        const double left = deadline - now();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // Round up, so a wait never ends before its deadline and then spins.
        const int ms = int(std::min(std::ceil(left * 1000.0), 60000.0));
        // A result of 0 only ends this slice: the loop measures the rest again, so a 150-second
        // wait takes at least three polls.
        const int n = ::poll(&p, 1, ms < 1 ? 1 : ms);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true; // the read that follows reports the fault
    }
}

double SteppedDeviceClock::now()
{
    std::lock_guard<std::mutex> g(lock_);
    return now_;
}

void SteppedDeviceClock::sleepFor(double seconds)
{
    if (seconds > 0)
        advance(seconds);
}

void SteppedDeviceClock::advance(double seconds)
{
    std::lock_guard<std::mutex> g(lock_);
    now_ += seconds;
}

bool SteppedDeviceClock::waitReadable(int fd, double deadline)
{
    const double left = deadline - now();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) != 0)
        return true;
    // With 0.02 s left and a step of 0.05 the time moves by 0.02 and lands on the deadline. lock_
    // must not be held here, as advance() takes it.
    advance(std::min(left, step_));
    return false;
}

double HandDeviceClock::now()
{
    std::lock_guard<std::mutex> g(lock_);
    return now_;
}

void HandDeviceClock::sleepFor(double) { std::this_thread::yield(); }

bool HandDeviceClock::waitReadable(int, double) { return false; }

void HandDeviceClock::advance(double seconds)
{
    std::lock_guard<std::mutex> g(lock_);
    now_ += seconds;
}

namespace {
SteadyDeviceClock steadyClock;
std::atomic<DeviceClock*> installed{nullptr};
} // namespace

DeviceClock& deviceClock()
{
    DeviceClock* c = installed.load();
    return c ? *c : steadyClock;
}

void setDeviceClock(DeviceClock* clock)
{
    installed.store(clock);
}
