/*
 * Turns memory shortage into messages for every window, from one of two sources that start()
 * chooses between. Either kernel triggers fire socket notifiers, or a repeating timer polls the
 * memory figures. Both end in memoryPressureEvent, but only polling remembers the last level and
 * reports rises; a trigger reports each time its notifier fires.
 */
#include "app/memoryPressure.h"

#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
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
// The key counts only at the start of a line and directly before a colon, so a longer name that
// contains it is passed over and the search goes on behind it. The number is read from at most 32
// characters after the colon; strtod skips the padding and stops at the unit.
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
    // Critical is tested first because such a share is normally below the warning threshold too.
    // With thresholds 10 and 5, 1200000 of 16000000 kB is 7.5 percent, a warning; exactly 5 is
    // still a warning and exactly 10 is normal.
    if (percent < criticalPercent)
        return memoryPressureCritical;
    if (percent < warningPercent)
        return memoryPressureWarning;
    return memoryPressureNormal;
}

std::string pressureTriggerText(double stallMs, double windowMs)
{
    char b[64];
    // The kernel takes microseconds: 150 and 2000 ms give "some 150000 2000000".
    std::snprintf(b, sizeof b, "some %lld %lld", (long long)(stallMs * 1000.0), (long long)(windowMs * 1000.0));
    return b;
}

MemoryPressureMonitor::MemoryPressureMonitor() = default;

MemoryPressureMonitor::~MemoryPressureMonitor()
{
    // The notifiers go first, since they still watch the descriptors closed below.
    notifiers_.clear();
    for (int fd : triggers_)
        ::close(fd);
}

bool MemoryPressureMonitor::startTriggers()
{
    const double stall[2] = {UserDefault("MemoryPressureWarningStallMs").doubleForKey(150.0),
                             UserDefault("MemoryPressureCriticalStallMs").doubleForKey(500.0)};
    const unsigned long level[2] = {memoryPressureWarning, memoryPressureCritical};
    for (int i = 0; i < 2; ++i) {
        // Each trigger needs a descriptor of its own and lasts as long as that stays open.
        int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        std::string text = pressureTriggerText(stall[i], 2000.0);
        if (fd < 0 || ::write(fd, text.c_str(), text.size() + 1) < 0) {
            if (fd >= 0)
                ::close(fd);
            // It is both triggers or none: if the second fails, the first is undone too, so that
            // polling does not run beside a live trigger.
            notifiers_.clear();
            for (int t : triggers_)
                ::close(t);
            triggers_.clear();
            return false;
        }
        triggers_.push_back(fd);
        // The kernel signals a trigger as a priority event, which Qt reports as Exception, not
        // Read.
        auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception);
        QObject::connect(n.get(), &QSocketNotifier::activated, [l = level[i]] { memoryPressureEvent(l); });
        notifiers_.push_back(std::move(n));
    }
    return true;
}

bool MemoryPressureMonitor::start(double interval)
{
    if (startTriggers())
        return true;
    timer_ = std::make_unique<kv::dispatch::Timer>();
    timer_->start(interval, true, [this] { poll(); });
    return false;
}

void MemoryPressureMonitor::poll()
{
    std::ifstream f("/proc/meminfo");
    std::stringstream s;
    s << f.rdbuf();
    double warning = UserDefault("MemoryPressureWarningPercent").doubleForKey(10.0);
    double critical = UserDefault("MemoryPressureCriticalPercent").doubleForKey(5.0);
    std::optional<unsigned long> level = memoryPressureLevel(s.str(), warning, critical);
    // Without usable figures the remembered level stays as it was.
    if (!level)
        return;
    unsigned long before = level_;
    // A fall is stored silently, so a later rise is reported again: 2, 4, 2, 4 sends three events.
    level_ = *level;
    if (*level > before)
        memoryPressureEvent(*level);
}
