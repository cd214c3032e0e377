#pragma once
// The memory-pressure watch: when the machine runs short of memory every open
// window hears it, as message 30006 (warning) or 30007 (critical), on the main
// thread. The watch asks the kernel's pressure stall information for two
// triggers on /proc/pressure/memory: a warning when tasks stall on memory for
// "MemoryPressureWarningStallMs" (default 150) and a critical event for
// "MemoryPressureCriticalStallMs" (default 500) of every two seconds. Where the
// kernel refuses triggers, it polls /proc/meminfo on the main queue every two
// seconds and compares MemAvailable with MemTotal against two thresholds in
// percent of the total: "MemoryPressureWarningPercent" (default 10) and
// "MemoryPressureCriticalPercent" (default 5); an event goes out when the level
// rises.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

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

// The text that sets a trigger: "some <stall us> <window us>".
std::string pressureTriggerText(double stallMs, double windowMs);

class MemoryPressureMonitor {
public:
    MemoryPressureMonitor();
    ~MemoryPressureMonitor();
    // Starts the triggers, else polling on the main queue; never stopped before the
    // process ends. True when the kernel's triggers are used.
    bool start(double intervalSeconds = 2.0);
    // One poll: reads the figures and delivers an event when the level rose.
    void poll();

private:
    bool startTriggers();
    std::unique_ptr<kv::dispatch::Timer> timer_;
    std::vector<int> triggers_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    unsigned long level_ = memoryPressureNormal;
};
