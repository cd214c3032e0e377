/*
 * Runs acquisitions and output programs on a DAQ board through a handle checked at each entry
 * point, and simulates such a board in memory. Both request runners follow one sequence: probe,
 * configure with a single retry, run, release, where the release also follows a failed configure.
 * Numbered handles take another path: a locked table maps them to shared devices, and a line write
 * looks its device up there before using the same checked entry point.
 */
#include "devices/InterfaceSpeedy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/deviceRecords.h"

namespace {

// Copies bytewise because some fields sit at offsets their type is not aligned to, such as the
// double at 4.
template <class T>
void put(std::array<std::uint8_t, SpeedyRequest::kSize>& b, std::size_t at, T v)
{
    std::memcpy(b.data() + at, &v, sizeof v); // one field, in the host's byte order
}

void putAddress(std::array<std::uint8_t, SpeedyRequest::kSize>& b, std::size_t at, const void* p)
{
    put<std::uint64_t>(b, at, std::uint64_t(reinterpret_cast<std::uintptr_t>(p)));
}

} // namespace

std::array<std::uint8_t, SpeedyRequest::kSize> SpeedyRequest::bytes() const
{
    // Starts all zero, so the stretches no field covers, 16 to 55 and 132 to 307 among them, go
    // out as zeros.
    std::array<std::uint8_t, kSize> b{};
    put<std::int32_t>(b, 0, points);
    put<double>(b, 4, rate);
    put<std::int32_t>(b, 12, mode);
    put<std::uint8_t>(b, 56, digitalUsed);
    put<std::int32_t>(b, 60, digitalMinusOne);
    put<std::int32_t>(b, 64, digitalCount);
    putAddress(b, 68, digitalWords);
    put<std::uint8_t>(b, 76, inputUsed);
    put<std::int32_t>(b, 80, pointsPerRepetition);
    put<std::uint64_t>(b, 84, 0);
    put<std::int32_t>(b, 92, secondChannel);
    put<std::int32_t>(b, 96, firstChannel);
    putAddress(b, 100, inputBuffer);
    put<std::int16_t>(b, 108, analogUsed);
    put<std::int32_t>(b, 112, analogChannels);
    put<std::int32_t>(b, 116, rangeFlag);
    put<std::int32_t>(b, 120, analogPoints);
    putAddress(b, 124, analogValues);
    return b;
}
static_assert(SpeedyRequest::kSize == 308);

// ---- entry points

bool isSpeedyHandle(const SpeedyHandle* h)
{
    return h && h->code == SpeedyHandle::kCode;
}

int speedyConfigure(SpeedyHandle* h, const SpeedyRequest& r)
{
    return isSpeedyHandle(h) ? h->configure(r) : kSpeedyBadHandle;
}
int speedyRelease(SpeedyHandle* h)
{
    return isSpeedyHandle(h) ? h->release() : kSpeedyBadHandle;
}
int speedyRun(SpeedyHandle* h)
{
    return isSpeedyHandle(h) ? h->run() : kSpeedyBadHandle;
}
int speedyStatus(SpeedyHandle* h, std::int32_t& out)
{
    return isSpeedyHandle(h) ? h->status(out) : kSpeedyBadHandle;
}
int speedySetLineDirection(SpeedyHandle* h, int line, int direction)
{
    return isSpeedyHandle(h) ? h->setLineDirection(line, direction) : kSpeedyBadHandle;
}
int speedyWriteLine(SpeedyHandle* h, int line, int value)
{
    return isSpeedyHandle(h) ? h->writeLine(line, value) : kSpeedyBadHandle;
}
int speedyReadLine(SpeedyHandle* h, int line, std::int32_t& out)
{
    return isSpeedyHandle(h) ? h->readLine(line, out) : kSpeedyBadHandle;
}

// ---- support routines

int speedyConfigureRetry(SpeedyDevice* s, const SpeedyRequest& r)
{
    SpeedyHandle* h = s ? s->device : nullptr;
    int st = speedyConfigure(h, r);
    // One retry only: with tryAgainCount at 1 the simulated board accepts the second call, with 2
    // the caller gets -6004 back.
    if (st == kSpeedyTryAgain)
        st = speedyConfigure(h, r);
    return st;
}

int speedyProbe(SpeedyDevice* s)
{
    std::int32_t out = 0;
    return speedyStatus(s ? s->device : nullptr, out);
}

int speedyRunRequest(SpeedyDevice* s, const SpeedyRequest* r)
{
    SpeedyHandle* h = s ? s->device : nullptr;
    const int probe = speedyProbe(s);
    // Only -7 ends here. A missing handle probes as -8 and goes on, so that answer comes back from
    // the configure or the run.
    if (probe == kSpeedyNoDevice)
        return 271;
    if (r) {
        if (int st = speedyConfigureRetry(s, *r)) {
            speedyRelease(h);
            return st;
        }
    }
    const int st = speedyRun(h);
    speedyRelease(h);
    return st;
}

int speedySampleAverage(SpeedyDevice* s, float* out, int points, int repetitions, int firstChannel,
                        int secondChannel, double rate)
{
    // Multiplied in 64 bits so that two large ints cannot wrap past the limit of 2^28 samples.
    if (!out || points < 1 || repetitions < 1 || std::int64_t(points) * repetitions > (std::int64_t(1) << 28))
        return 256;
    SpeedyHandle* h = s ? s->device : nullptr;
    std::vector<float> buffer(std::size_t(points) * std::size_t(repetitions), 0.0f);
    SpeedyRequest r;
    r.points = repetitions;
    r.rate = rate;
    // 10 repetitions at a rate of 25000 give 2.5, cut to 2. A product that is not finite becomes 0
    // before the clamp, which would let a NaN through to an undefined int conversion.
    const double product = std::trunc(double(repetitions) * rate / 100000.0);
    r.mode = int(std::clamp(std::isfinite(product) ? product : 0.0, 0.0, 100.0));
    r.inputUsed = 1;
    r.pointsPerRepetition = points;
    r.firstChannel = firstChannel;
    r.secondChannel = secondChannel;
    // The request carries just the address, so the buffer has to live until the run and release
    // below are done.
    r.inputBuffer = buffer.data();
    const int probe = speedyProbe(s);
    if (probe == kSpeedyNoDevice)
        return 271;
    int st = speedyConfigureRetry(s, r);
    if (st == 0)
        st = speedyRun(h);
    speedyRelease(h);
    if (st != 0)
        return st;
    for (int i = 0; i < points; ++i) {
        double sum = 0;
        // Samples lie repetition after repetition. On the simulated board 3 points and 2
        // repetitions fill 0, 1, 2, 100, 101, 102, and the means come out as 50, 51, 52.
        for (int k = 0; k < repetitions; ++k)
            sum += buffer[std::size_t(k) * std::size_t(points) + std::size_t(i)];
        out[i] = float(sum / repetitions);
    }
    return 0;
}

// ---- the driver search

InterfaceSpeedy::InterfaceSpeedy() = default;

InterfaceSpeedy& InterfaceSpeedy::shared()
{
    static InterfaceSpeedy s;
    return s;
}

// ---- the simulated board

int SimulatedSpeedy::configure(const SpeedyRequest& r)
{
    ++configures;
    if (tryAgainCount > 0) {
        --tryAgainCount;
        return kSpeedyTryAgain;
    }
    last = r;
    configured = true;
    return 0;
}

int SimulatedSpeedy::release()
{
    ++releases;
    // Stops later runs from writing through the buffer address still kept in last.
    configured = false;
    return 0;
}

int SimulatedSpeedy::run()
{
    ++runs;
    if (!configured)
        return 0;
    if (last.inputUsed && last.inputBuffer)
        for (int k = 0; k < last.points; ++k)
            for (int i = 0; i < last.pointsPerRepetition; ++i)
                last.inputBuffer[std::size_t(k) * std::size_t(last.pointsPerRepetition) + std::size_t(i)] =
                    float(k * 100 + i);
    return 0;
}

int SimulatedSpeedy::status(std::int32_t& out)
{
    out = absent ? 0 : 1;
    return absent ? kSpeedyNoDevice : 0;
}

int SimulatedSpeedy::setLineDirection(int line, int direction)
{
    if (line < 0 || line >= lineCount)
        return kSpeedyBadHandle;
    directions[line] = direction;
    return 0;
}

int SimulatedSpeedy::writeLine(int line, int value)
{
    if (line < 0 || line >= lineCount)
        return kSpeedyBadHandle;
    levels[line] = value ? 1 : 0;
    writes.emplace_back(line, levels[line]);
    return 0;
}

int SimulatedSpeedy::readLine(int line, std::int32_t& out)
{
    if (line < 0 || line >= lineCount)
        return kSpeedyBadHandle;
    out = levels[line];
    return 0;
}

// ---- handle table of the deflector lines

namespace {

// next starts at 1, so 0 never names a device; closed numbers are not handed out again, so an old
// handle finds nothing rather than another device.
struct DeviceTable {
    std::mutex lock;
    std::map<DaqHandle, std::shared_ptr<SpeedyHandle>> devices;
    DaqHandle next = 1;
};

DeviceTable& table()
{
    static DeviceTable t;
    return t;
}

} // namespace

DaqHandle daqOpenDevice(std::shared_ptr<SpeedyHandle> device)
{
    DeviceTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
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
    // The shared pointer is copied under the lock and the write runs outside it: closing the
    // handle on another thread cannot destroy the device mid-write, and a slow write does not hold
    // up the table.
    std::shared_ptr<SpeedyHandle> device;
    {
        DeviceTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.devices.find(handle);
        if (it == t.devices.end())
            return kDaqNoDevice;
        device = it->second;
    }
    return speedyWriteLine(device.get(), line, level);
}
