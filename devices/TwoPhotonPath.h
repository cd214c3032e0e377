#pragma once
// The two-photon light path: its shutter and the acousto-optic modulator that
// sets the laser power (both on the first LabJack), the modulator's
// calibration curve, the epi-illumination shutter on two DAQ lines, the
// transmitted-light setting and the smooth ramp that moves the scan mirrors.
#include <cstdint>
#include <functional>

#include "containers/heapT.h"
#include "devices/DeviceElement.h"

class SpeedyDevice;
namespace kv {
class Canvas;
struct CanvasRect;
}  // namespace kv
class SpeedyHandle;

inline constexpr float kMirrorLimit = 9.6657f;  // volts either way

// A device with two positions.
class DeviceTwoState : public virtual DeviceElement {
public:
    DeviceTwoState() : DeviceElement(false) {}
    virtual long firstQuery() const { return 0; }
    virtual std::string kindName() const { return ""; }
    virtual kvStatus closeAndWait() { return 0; }
};

class DeviceShutter : public DeviceTwoState {
public:
    DeviceShutter() : DeviceElement(false) {}
    // Disconnects while still a shutter, before the base's own steps.
    ~DeviceShutter() override { disconnect(); }
    std::string name() const override { return "shutter"; }
    std::int32_t lastPosition() const override { return 1; }
    long firstQuery() const override { return 1; }
    std::string kindName() const override { return "shutter"; }
    kvStatus closeAndWait() override { return moveToPosition(0, true, 0, 0); }
    void closeDevice() override;
};

class Shutter : public DeviceShutter {
public:
    Shutter() : DeviceElement(false) {}
    ~Shutter() override { disconnect(); }
    // Switches channel 7 of the first LabJack; 256 without one.
    kvStatus setOpen(bool open, float durationMs);
    kvStatus driveToPosition(std::int32_t position, std::int32_t option, float durationMs) override
    {
        (void)option;
        return setOpen(position != 0, durationMs);
    }
};

class LaserPower0 : public virtual DeviceElement {
public:
    LaserPower0() : DeviceElement(false) {}
};

// The laser power as a fraction 0 .. 1 on analog output 0 of the first LabJack.
class LaserPowerAOMLabjack : public LaserPower0 {
public:
    LaserPowerAOMLabjack() : DeviceElement(false) {}
    float minValue() const override { return 0; }
    float maxValue() const override { return 1; }
    kvStatus driveToValue(float value, float durationMs) override;
};

// The path's two elements, unregistered and unconnected until used.
LaserPowerAOMLabjack& laserPowerAom();
Shutter& twoPhotonShutter();

// The modulator's calibration: laser power measured for ten command values.
class AOMcalibrationT {
public:
    heapT<float> commandValues;
    heapT<float> measuredValues;
    // Milliseconds the power settles before each reading.
    int settleMs = 3000;
    // Opens the shutter, steps the power 0, 0.1 .. 0.9 reading the
    // photodiode (the fifth analog channel) after each, and closes the
    // shutter. progress(step, 10) after each step; the cancel token ends it
    // with 257 after closing the shutter. 266 "busy" while a scan runs.
    kvStatus run(SpeedyDevice* scanner, const std::function<void(int, int)>& progress = {});
    // The same on a worker of the shared pool, so the window stays live for
    // its half minute: progress and done are called on the main queue.
    void runInBackground(SpeedyDevice* scanner, std::function<void(int, int)> progress,
                         std::function<void(kvStatus)> done);
};

// The calibration graph in bounds of a canvas whose y grows downward: the
// bounds inset by 1 stroked, and one line through the table's points in table
// order, the command values across and the measured values up, each scaled
// from its own minimum to its maximum (a table of one value keeps it at the
// left or bottom edge). Nothing more without a table or with an empty one.
void drawAOMcalibration(kv::Canvas& c, const kv::CanvasRect& bounds, const AOMcalibrationT* table);

// The epi-illumination shutter on DAQ lines 10 and 11: state 1 line 10 high,
// 0 line 11 high, any other both low; with store, state + 1 is kept as
// "mirror2p_EpiShutter".
void setEpiShutter(SpeedyHandle* daq, int state, bool store);
void setTransmittedLight(int value);

// Writes n points of a smooth move from (sx, sy) to (ex, ey) at the cursor:
// two floats per point (clamped to the mirror limits) and the digital word
// after them when one is given; the cursor moves past them.
void buildMirrorRamp(int n, const float* shape, std::uint8_t*& cursor, const std::uint32_t* digitalWord, float sx,
                     float sy, float ex, float ey);

// The mirrors' steady output: the values three times over, the range flag
// set when every value lies within -5 .. +5 volts.
int setMirrorDC(SpeedyDevice* scanner, const float* values, int count);
// Moves the mirrors along a 500-point eased path from where the DAQ reads
// them ((0, 0) when it cannot) to (x, y), then holds them there. The DAQ's
// answers are not reported.
void moveMirrorsTo(SpeedyDevice* scanner, float x, float y);
