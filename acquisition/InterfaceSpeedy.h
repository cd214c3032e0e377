#pragma once
// InterfaceSpeedy: the USB interface (DAQ) device the instruments drive their
// digital output lines through. Devices are reached by handle: a controller
// keeps the handle of its device, and an operation on a handle that names no
// open device answers kDaqNoDevice and changes nothing. Behind the interface
// sits either a real board's driver or the simulated device below, which keeps
// the level of every line and the order in which they were written.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A device handle; 0 names no device.
using DaqHandle = std::int64_t;

// The answer of an operation on a handle without an open device.
inline constexpr int kDaqNoDevice = -8;

class InterfaceSpeedy {
public:
    virtual ~InterfaceSpeedy() = default;
    // Sets digital output line `line` to level 0 or 1; 0 or the device's error.
    virtual int setDigitalLine(int line, int level) = 0;
};

// A device without hardware: it remembers each line's level and every write.
class SimulatedInterfaceSpeedy : public InterfaceSpeedy {
public:
    static constexpr int lineCount = 32;
    int setDigitalLine(int line, int level) override;
    // The level of a line (0 for a line never written or out of range).
    int level(int line) const;
    // Every write in order: (line, level).
    std::vector<std::pair<int, int>> writes;

private:
    int levels_[lineCount] = {};
};

// Makes a device reachable; answers its new handle (never 0).
DaqHandle daqOpenDevice(std::shared_ptr<InterfaceSpeedy> device);
// Closes the handle; later operations on it answer kDaqNoDevice.
void daqCloseDevice(DaqHandle handle);
// The device's answer, or kDaqNoDevice when the handle names no open device.
int daqSetDigitalLine(DaqHandle handle, int line, int level);
