#include "app/memoryPressure.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"

void memoryPressureEvent(unsigned long level)
{
    if (level < memoryPressureWarning)
        return;
    std::int64_t code = level < memoryPressureCritical ? msgMemoryWarning : msgMemoryCritical;
    if (applicationTerminating)
        return;
    messageT m;
    m.code = code;
    deliverToEveryWindow(&m); // synchronously on the main thread from any other
}

namespace {
std::optional<double> meminfoKilobytes(std::string_view text, std::string_view key)
{
    std::size_t p = 0;
    while ((p = text.find(key, p)) != std::string_view::npos) {
        if ((p == 0 || text[p - 1] == '\n') && p + key.size() < text.size() && text[p + key.size()] == ':')
            return std::strtod(std::string(text.substr(p + key.size() + 1, 32)).c_str(), nullptr);
        p += key.size();
    }
    return std::nullopt;
}
} // namespace

std::optional<unsigned long> memoryPressureLevel(std::string_view meminfo, double warningPercent,
                                                 double criticalPercent)
{
    std::optional<double> total = meminfoKilobytes(meminfo, "MemTotal");
    std::optional<double> available = meminfoKilobytes(meminfo, "MemAvailable");
    if (!total || !available || *total <= 0)
        return std::nullopt;
    double percent = *available * 100.0 / *total;
    if (percent < criticalPercent)
        return memoryPressureCritical;
    if (percent < warningPercent)
        return memoryPressureWarning;
    return memoryPressureNormal;
}

MemoryPressureMonitor::MemoryPressureMonitor() = default;
MemoryPressureMonitor::~MemoryPressureMonitor() = default;

void MemoryPressureMonitor::start(double interval)
{
    timer_ = std::make_unique<kv::dispatch::Timer>();
    timer_->start(interval, true, [this] { poll(); });
}

void MemoryPressureMonitor::poll()
{
    std::ifstream f("/proc/meminfo");
    std::stringstream s;
    s << f.rdbuf();
    double warning = UserDefault("MemoryPressureWarningPercent").doubleForKey(10.0);
    double critical = UserDefault("MemoryPressureCriticalPercent").doubleForKey(5.0);
    std::optional<unsigned long> level = memoryPressureLevel(s.str(), warning, critical);
    if (!level)
        return;
    unsigned long before = level_;
    level_ = *level;
    if (*level > before)
        memoryPressureEvent(*level);
}
