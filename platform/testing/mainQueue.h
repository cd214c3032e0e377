#pragma once
// Tests of model code that reaches the main thread through kv::dispatch:
// running what waits for it until a condition holds.
#include <chrono>
#include <thread>

#include "platform/dispatch.h"

namespace kdtest {

// Runs the jobs queued for the main thread until done() holds, for at most ms
// milliseconds; whether it holds.
template <class F>
bool drainMainQueueUntil(F done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        kv::dispatch::drainMainQueue();
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace kdtest
