/*
 * Keeps open devices in a table under one mutex and forwards each line write to the device its
 * handle names.
 */
#include "acquisition/InterfaceSpeedy.h"

#include <map>
#include <mutex>

namespace {

struct DeviceTable {
    std::mutex lock;
    std::map<DaqHandle, std::shared_ptr<InterfaceSpeedy>> devices;
    DaqHandle next = 1;
};

DeviceTable& table()
{
    static DeviceTable t;
    return t;
}

} // namespace

int SimulatedInterfaceSpeedy::setDigitalLine(int line, int level)
{
    if (line < 0 || line >= lineCount)
        return kDaqNoDevice;
    // Any non-zero level counts as 1, so 5 is stored and logged as 1; a refused line leaves no
    // record.
    levels_[line] = level ? 1 : 0;
    writes.emplace_back(line, levels_[line]);
    return 0;
}

int SimulatedInterfaceSpeedy::level(int line) const
{
    return line >= 0 && line < lineCount ? levels_[line] : 0;
}

DaqHandle daqOpenDevice(std::shared_ptr<InterfaceSpeedy> device)
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Handles count up from 1 and are not reused, so a closed handle cannot reach a newer device.
    const DaqHandle h = t.next++;
    t.devices[h] = std::move(device);
    return h;
}

void daqCloseDevice(DaqHandle handle)
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.devices.erase(handle);
}

int daqSetDigitalLine(DaqHandle handle, int line, int level)
{
    std::shared_ptr<InterfaceSpeedy> device;
    {
        DeviceTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.devices.find(handle);
        if (it == t.devices.end() || !it->second)
            return kDaqNoDevice;
        // The copied pointer keeps the device alive if another thread closes the handle, and the
        // write runs without holding the lock.
        device = it->second;
    }
    return device->setDigitalLine(line, level);
}
