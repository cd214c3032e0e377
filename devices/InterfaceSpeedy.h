#pragma once
// The Speedy DAQ of the two-photon path: scan mirrors, shutter lines and
// photodiode sampling. A device is reached through its handle, an object that
// carries the code 'spdD' right after its operation table; every entry point
// checks the handle first and answers -8 for anything else. The request record
// describes an acquisition or an output program; the support routines retry,
// run, probe and average. Without the board's driver the program finds no
// device and runs on; the simulated board below stands in for one.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

inline constexpr int kSpeedyBadHandle = -8;
inline constexpr int kSpeedyNoDevice = -7;
inline constexpr int kSpeedyTryAgain = -6004;
// The answer of an operation on a handle without a device (the deflector lines use it).
inline constexpr int kDaqNoDevice = kSpeedyBadHandle;

// What a request asks of the device; the fields a caller does not set stay 0.
struct SpeedyRequest {
    static constexpr std::size_t kSize = 308;
    std::int32_t points = 0;        // output: points of the program; input: repetitions
    double rate = 0;
    std::int32_t mode = 0;          // output: as the caller gives it; input: the clamped product
    // digital output
    std::uint8_t digitalUsed = 0;
    std::int32_t digitalMinusOne = 0;
    std::int32_t digitalCount = 0;
    const std::uint32_t* digitalWords = nullptr;
    // input
    std::uint8_t inputUsed = 0;
    std::int32_t pointsPerRepetition = 0;
    std::int32_t secondChannel = 0;
    std::int32_t firstChannel = 0;
    float* inputBuffer = nullptr;
    // analog output
    std::int16_t analogUsed = 0;
    std::int32_t analogChannels = 0;
    std::int32_t rangeFlag = 0;
    std::int32_t analogPoints = 0;
    const float* analogValues = nullptr; // points x channels, the values of one point together

    // The record as the driver takes it: 308 bytes in the host's byte order.
    std::array<std::uint8_t, kSize> bytes() const;
};

// A device handle: the board's seven operations.
class SpeedyHandle {
public:
    static constexpr std::uint32_t kCode = 0x73706444; // 'spdD'
    virtual ~SpeedyHandle() = default;
    virtual int configure(const SpeedyRequest& request) = 0;
    virtual int release() = 0;
    virtual int run() = 0;
    virtual int status(std::int32_t& out) = 0;
    virtual int setLineDirection(int line, int direction) = 0;
    virtual int writeLine(int line, int value) = 0;
    virtual int readLine(int line, std::int32_t& out) = 0;
    std::uint32_t code = kCode;
};

// Entry points: -8 for a null pointer or one without the code.
bool isSpeedyHandle(const SpeedyHandle* handle);
int speedyConfigure(SpeedyHandle* handle, const SpeedyRequest& request);
int speedyRelease(SpeedyHandle* handle);
int speedyRun(SpeedyHandle* handle);
int speedyStatus(SpeedyHandle* handle, std::int32_t& out);
int speedySetLineDirection(SpeedyHandle* handle, int line, int direction);
int speedyWriteLine(SpeedyHandle* handle, int line, int value);
int speedyReadLine(SpeedyHandle* handle, int line, std::int32_t& out);

// The support routines, on the scanner record's handle.
class SpeedyDevice;
int speedyConfigureRetry(SpeedyDevice* scanner, const SpeedyRequest& request);
int speedyProbe(SpeedyDevice* scanner);
// 271 when no device is present; configures (retrying once), runs, releases.
int speedyRunRequest(SpeedyDevice* scanner, const SpeedyRequest* request);
// out[0 .. points-1]: the mean over the repetitions of each point.
int speedySampleAverage(SpeedyDevice* scanner, float* out, int points, int repetitions, int firstChannel,
                        int secondChannel, double rate);

// The start-up search for the board's driver services. On this system there
// is no such driver: the search finds none, no handle is opened and the
// program starts normally (the instrument calls answer -8 at use).
class InterfaceSpeedy {
public:
    InterfaceSpeedy();
    virtual ~InterfaceSpeedy() = default;
    int serviceCount() const { return serviceCount_; }
    static InterfaceSpeedy& shared();

private:
    int serviceCount_ = 0;
};

// A board without hardware. It keeps every line's direction and level and
// every write in order, runs input requests by filling the buffer with
// repetition r, point i = r * 100 + i (or a sample function), and can be told
// to answer -6004 to a number of configures or -7 to the status query.
class SimulatedSpeedy : public SpeedyHandle {
public:
    static constexpr int lineCount = 32;
    int configure(const SpeedyRequest& request) override;
    int release() override;
    int run() override;
    int status(std::int32_t& out) override;
    int setLineDirection(int line, int direction) override;
    int writeLine(int line, int value) override;
    int readLine(int line, std::int32_t& out) override;

    int level(int line) const { return line >= 0 && line < lineCount ? levels[line] : 0; }
    std::vector<std::pair<int, int>> writes; // (line, level) in order
    int levels[lineCount] = {};
    int directions[lineCount] = {};
    int tryAgainCount = 0;   // configures still to answer -6004
    bool absent = false;     // the status query answers -7
    int configures = 0, releases = 0, runs = 0;
    bool configured = false;
    SpeedyRequest last;
};

// The deflector controller's interface handle table: a handle of 0 names no device.
using DaqHandle = std::int64_t;
DaqHandle daqOpenDevice(std::shared_ptr<SpeedyHandle> device);
void daqCloseDevice(DaqHandle handle);
// The device's answer to writing a line, or -8 when the handle names no open device.
int daqSetDigitalLine(DaqHandle handle, int line, int level);
