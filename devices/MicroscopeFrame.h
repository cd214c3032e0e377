#pragma once
// (The class keeps the instrument's own name; the file is named for the frame, since
// files ending in "Controller" are the toolkit-facing ones.)
// The motorised inverted microscope frame on its serial line: turrets, lamp,
// shutters, the bottom port and the focus. Requests are lines of the frame's
// protocol ("1SHUT1?\r\n", "1SHUT1 IN\r\n"); replies repeat the unit and the
// name and, for a command, carry "+" or "!,E" and an error number. An idle
// pass reads the hand switch's status notifications ("1SW <hex>") and does
// what was pressed.
#include <cstdint>
#include <string>

#include "devices/DeviceElement.h"
#include "devices/SerialPort.h"
#include "foundation/cstring.h"

// A part of the frame: a turret, the lamp or a switch, with positions and,
// for the lamp, a value.
class MicroscopePartElement : public DeviceElement {
public:
    MicroscopePartElement(std::string name, std::int32_t positions, float minV = 0, float maxV = 0)
        : DeviceElement(false), name_(std::move(name)), positions_(positions), min_(minV), max_(maxV)
    {
    }
    std::string name() const override { return name_; }
    std::int32_t lastPosition() const override { return positions_ - 1; }
    float minValue() const override { return min_; }
    float maxValue() const override { return max_; }
    kvStatus driveToValue(float, float) override { return max_ > min_ ? 0 : 270; }

private:
    std::string name_;
    std::int32_t positions_;
    float min_, max_;
};

class MicroscopeController : public DeviceElement {
public:
    MicroscopeController();
    ~MicroscopeController() override;

    std::string name() const override { return "microscope controller"; }
    // Opens portPath (the frame's line: 19200 baud, 8 data bits, even parity, one stop bit).
    kvStatus openDevice() override;
    void closeDevice() override;

    // The frame's parts; none of these is known to this frame model.
    virtual DeviceElement* cubeElement() { return nullptr; }
    virtual DeviceElement* condenserElement() { return nullptr; }
    virtual DeviceElement* filterWheelElement() { return nullptr; }
    virtual DeviceElement* dsuElement() { return nullptr; }
    virtual DeviceElement* objectiveElement() { return nullptr; }
    virtual DeviceElement* lampBrightnessElement() { return nullptr; }
    virtual DeviceElement* prismElement() { return nullptr; }
    virtual DeviceElement* focusScaleElement() { return nullptr; }
    virtual long controllerQuery() const { return 0; }
    virtual bool isAvailable() const { return port.isOpen(); }
    // The shortest time between two requests, milliseconds.
    virtual int commandIntervalMs() const { return commandInterval; }
    virtual kvStatus unitStatus(int unit) { return unit == 1 || unit == 2 ? 0 : 256; }

    // Asks for a setting: 0 with the value in reply, 268, or the write's status.
    kvStatus query(const char* name, cstring& reply, int unit);
    // Sends a setting: 0 acknowledged, the frame's error number, 1 another answer, 268, or the write's status.
    kvStatus command(const char* name, const char* argument, int unit, cstring* replyLine);
    // One pass of the hand-switch handling; skipped while another thread holds the element.
    void idle();

    SerialPort port;
    std::string portPath;
    cstring rxBuffer; // bytes that answered no request (kept to kRxLimit)
    static constexpr std::int64_t kRxLimit = 4096;
    std::int32_t zdcNearLimit = 0;
    std::int32_t zdcFarLimit = 0;
    MicroscopePartElement turretA{"turret A", 6};
    MicroscopePartElement turretB{"turret B", 6};
    MicroscopePartElement lampElement{"lamp", 2, 0, 255};
    MicroscopePartElement switchElement{"switch", 2};
    MicroscopePartElement focusModeElement{"focus mode", 2};
    bool zdcPresent = false;
    int commandInterval = 50;

private:
    void pace();
    void keepInRx(const std::string& bytes);
    void drainToRx();
    static void toggle(DeviceElement& e);
};
