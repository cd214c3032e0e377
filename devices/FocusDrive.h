#pragma once
// The focus (z) drive of the microscope: a continuous value in micrometres
// with an offset and an axis direction. The position the user sees is the
// drive's value minus its offset, negated when the axis is inverted. Without
// hardware the drive is simulated: a move arrives at once (or after its
// duration on the instruments' clock). A drive may also run a z stack by itself.
#include <map>
#include <string>

#include "devices/DeviceElement.h"

class FocusDrive : public DeviceElement {
public:
    explicit FocusDrive(bool registerInList = false) : DeviceElement(registerInList) {}

    std::string name() const override { return "focus drive"; }
    std::string unit() const override { return "um"; }
    float minValue() const override { return rangeMin; }
    float maxValue() const override { return rangeMax; }
    // The simulated drive: the value is reached (after moveSeconds on the clock).
    kvStatus driveToValue(float value, float durationMs) override;

    // Displayed (user) units from drive units and back.
    double userFromDevice(double value) const { return inverted ? -(value - offset) : value - offset; }
    float deviceFromUser(double user) const { return float((inverted ? -user : user) + offset); }

    float rangeMin = -10000.0f, rangeMax = 10000.0f;
    float offset = 0;
    bool inverted = false;
    double moveSeconds = 0;  // the time a simulated move takes
    int moves = 0;           // moves commanded (simulated drive)
    // The z stack: whether the drive can run one by itself, its range and step
    // (displayed units), the switch and the drive's command text.
    bool canRunStack = false;
    double stackStart = 0, stackEnd = 0, stackStep = 0;
    bool runsStack = false;
    std::string command;
    bool zStackMode = false;

    // Brings the drive's own state up to date; the focus control window's idle
    // tick asks for it (the simulated drive has nothing to fetch).
    virtual void refreshState() {}
    // Whether the position may be read while the camera streams its live view
    // (a drive on a line of its own); the simulated drive answers no.
    virtual bool readableDuringLiveView() const { return false; }
    // The drive's two settings, which the focus control window's controls 34
    // and 40 hand their values to: the first takes a value, the second an
    // index and a value. The simulated drive keeps them.
    virtual void applySetting(double value) { setting = value; }
    virtual void applyIndexedSetting(int index, double value) { indexedSettings[index] = value; }
    double setting = 0;
    std::map<int, double> indexedSettings;
};

// The program's focus drive when it is one (none otherwise).
FocusDrive* focusDrive();
