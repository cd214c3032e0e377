#pragma once
// A bounded wait for an instrument to become idle.
#include <mutex>

// What the wait needs of an instrument: its lock and its busy query.
class BusyDevice {
public:
    virtual ~BusyDevice() = default;
    virtual std::recursive_mutex& deviceLock() = 0;
    // Reports through busy whether the device is still busy; a status.
    virtual int busyQuery(bool& busy) = 0;
};

// Polls the device's busy query under its lock until it is idle (0), the query
// fails (its status) or more than seconds have passed (268). Polls at least once.
int tryLockWithTimeout(BusyDevice& device, double seconds);
