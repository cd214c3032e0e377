#include "foundation/timeBase.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

std::atomic<double> secondsPerTick{0.0};

double currentSeconds()
{
    using clock = std::chrono::steady_clock;
    double spt = secondsPerTick.load(std::memory_order_relaxed);
    if (spt == 0.0) {
        // The tick ratio of the steady clock is fixed at compile time, so asking for
        // it cannot fail; every thread that gets here stores the same value.
        spt = static_cast<double>(clock::period::num) / static_cast<double>(clock::period::den);
        secondsPerTick.store(spt, std::memory_order_relaxed);
    }
    return static_cast<double>(static_cast<std::uint64_t>(clock::now().time_since_epoch().count())) * spt;
}

void delayMs(double ms)
{
    const double target = ms * 0.001;
    const double start = currentSeconds();
    const double remaining = target - (currentSeconds() - start);
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(remaining * 1000000.0)));
}

std::string localClockText()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}
