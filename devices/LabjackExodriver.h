#pragma once
// The LabJack U3 of the two-photon light path: analog output 0 sets the
// modulator's power, digital line 7 switches the shutter. The program keeps
// one record per device in labjackList and talks to it through the maker's
// driver calls (calibration read, analog output, digital output, closing),
// which are behind LabjackDriver here: the maker's USB driver library is not
// part of this system, so a board is reached through an implementation a
// driver module installs, or through the simulated board below.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/refsT.h"
#include "platform/status.h"

struct LabjackCalibration {
    static constexpr int kSize = 184;
    unsigned char bytes[kSize] = {};
    bool valid = false;
};

// The maker's calls on an open device; failures answer -1.
class LabjackDriver {
public:
    virtual ~LabjackDriver() = default;
    virtual long getCalibrationInfo(LabjackCalibration& calibration) = 0;
    virtual long eDAC(const LabjackCalibration& calibration, long configure, long channel, double volts, long binary,
                      long reserved1, long reserved2) = 0;
    virtual long eD0(long configure, long channel, long state) = 0;
    virtual void labjackClose() = 0;
};

class LabjackExodriver {
public:
    LabjackExodriver() = default;
    // Under the lock: closes an open device and frees the calibration.
    ~LabjackExodriver();
    LabjackExodriver(const LabjackExodriver&) = delete;
    LabjackExodriver& operator=(const LabjackExodriver&) = delete;

    // Writes volts to an analog output, reading the calibration first when it
    // is missing: 256 without a device or when the calibration cannot be read,
    // else the driver's answer (kept in lastStatus).
    static kvStatus setDac(LabjackExodriver* record, int channel, double volts);
    // Sets a digital line; the driver's answer (kept in lastStatus), 256 without a device.
    static kvStatus setDigital(LabjackExodriver* record, int channel, bool high);

    std::mutex lock;
    std::unique_ptr<LabjackDriver> handle; // none: not open
    std::unique_ptr<LabjackCalibration> calibration;
    std::uint8_t channelConfigured[32] = {}; // 3 analog output, 1 digital output
    long lastStatus = 0;
};

// The LabJack devices; the first is the light path's.
extern refsT<LabjackExodriver> labjackList;

// A U3 without hardware: it keeps the levels written and refuses what the
// maker's library refuses (analog channels other than 0 and 1, digital lines
// from 20 on, an analog write without valid calibration).
class SimulatedLabjackU3 : public LabjackDriver {
public:
    long getCalibrationInfo(LabjackCalibration& calibration) override;
    long eDAC(const LabjackCalibration& calibration, long configure, long channel, double volts, long binary,
              long reserved1, long reserved2) override;
    long eD0(long configure, long channel, long state) override;
    void labjackClose() override { closed = true; }

    bool failCalibration = false;
    bool closed = false;
    double dac[2] = {0, 0};
    int digital[20] = {};
    std::vector<long> configureFlags; // the configure flag of every write, in order
};
