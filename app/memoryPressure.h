#pragma once
// The memory-pressure watch: when the machine runs short of memory every open
// window hears it, as message 30006 (warning) or 30007 (critical), on the main
// thread. Linux reports no pressure events to programs that are not privileged,
// so the watch polls /proc/meminfo on the main queue every two seconds and
// compares MemAvailable with MemTotal against two thresholds, settings in
// percent of the total: "MemoryPressureWarningPercent" (default 10) and
// "MemoryPressureCriticalPercent" (default 5). An event goes out when the level
// rises.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kv::dispatch {
class Timer;
}

// The level of an event: 1 normal, 2 warning, 4 critical.
enum : unsigned long { memoryPressureNormal = 1, memoryPressureWarning = 2, memoryPressureCritical = 4 };

// Delivers the message of one event to every window: below 2 nothing, 2 and 3 the
// warning, 4 and more the critical message; nothing while the application terminates.
void memoryPressureEvent(unsigned long level);

// The level for the figures of a /proc/meminfo text; none when they are missing.
std::optional<unsigned long> memoryPressureLevel(std::string_view meminfo, double warningPercent,
                                                 double criticalPercent);

class MemoryPressureMonitor {
public:
    MemoryPressureMonitor();
    ~MemoryPressureMonitor();
    // Starts polling on the main queue; never stopped before the process ends.
    void start(double intervalSeconds = 2.0);
    // One poll: reads the figures and delivers an event when the level rose.
    void poll();

private:
    std::unique_ptr<kv::dispatch::Timer> timer_;
    unsigned long level_ = memoryPressureNormal;
};
