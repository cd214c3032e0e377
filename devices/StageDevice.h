#pragma once
// The motorised XY stage behind the stage window: positions in millimetres in
// the window, in the device's own units at the device. Moves go through two
// latest-value mailboxes (absolute and relative), so rapid moves never queue
// up: only the newest target follows the running move. A simulated stage
// stands in where the workstation has none.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "containers/geometry.h"
#include "foundation/LastValueCue.h"

// One axis of a map between millimetres and another unit (device units or view points).
struct axisMap {
    double mmOrigin = 0, mmSize = 1, otherOrigin = 0, otherSize = 1;
    // A divisor of 0 leaves only the origin.
    double toOther(double mm) const { return otherOrigin + (mmSize == 0 ? 0 : (mm - mmOrigin) * otherSize / mmSize); }
    double toMM(double u) const { return mmOrigin + (otherSize == 0 ? 0 : (u - otherOrigin) * mmSize / otherSize); }
    // A distance (no origin).
    double distanceToOther(double mm) const { return mmSize == 0 ? 0 : mm * otherSize / mmSize; }
    double distanceToMM(double u) const { return otherSize == 0 ? 0 : u * mmSize / otherSize; }
};
struct axisMap2 {
    axisMap x, y;
};

// A mailbox of moves (it can say whether a move is being delivered).
using StageMoveCue = LastValueCue<vec2<double>>;

class StageDevice {
public:
    virtual ~StageDevice() = default;
    virtual bool prefersRelativeMoves() const = 0;
    virtual void moveAbsolute(double x, double y) = 0;
    virtual void moveRelative(double dx, double dy) = 0;
    virtual std::string name() const = 0;
    virtual int open() = 0;
    virtual axisMap2 coordinateMap() const = 0;
    // Byte 0: x limit 1, byte 1: x limit 2, byte 2: y limit 1, byte 3: y limit 2.
    virtual int limitSwitches() const = 0;
    virtual rectT<double> travelRange() const = 0;
    virtual vec2<double> position() const = 0;
    virtual bool isMoving() const = 0;
    virtual bool canCalibrate() const = 0;
    // A calibration runs over the whole travel and takes long: the caller runs
    // it off the main thread. progress gets the fraction done (0 to 1) after
    // each step and answers false to stop the run there. 0 when done, 257 when
    // stopped, or the device's failure.
    using CalibrationProgress = std::function<bool(double fraction)>;
    virtual int calibrate(const CalibrationProgress& progress) = 0;
    virtual bool canSetOrigin() const = 0;
    virtual void setOrigin() = 0;
    virtual void release() = 0;

    // ---- moves in millimetres
    // Absolute (clamped into the travel range) or, for a relative device, the
    // difference from the current position; with wait until the stage stopped.
    void moveToMM(vec2<double> mm, bool wait);
    // By a distance: on an absolute device repeated steps while a move runs add
    // up on the last target.
    void moveByMM(vec2<double> d, bool wait);
    vec2<double> positionMM() const;
    // Waits until the stage has stopped (the delivery included).
    void waitStopped();

    StageMoveCue absoluteCue, relativeCue;
    vec2<double> targetMM{0, 0};
    bool targetValid = false;
};

// A stage without hardware: moves arrive at once; device units are micrometres.
class SimulatedStageDevice : public StageDevice {
public:
    bool prefersRelativeMoves() const override { return relative; }
    void moveAbsolute(double x, double y) override;
    void moveRelative(double dx, double dy) override;
    std::string name() const override { return "simulated stage"; }
    int open() override { return 0; }
    axisMap2 coordinateMap() const override;
    int limitSwitches() const override { return 0; }
    rectT<double> travelRange() const override { return range; }
    vec2<double> position() const override;
    bool isMoving() const override { return false; }
    bool canCalibrate() const override { return true; }
    // Drives each axis to both ends of the travel range in calibrationSteps
    // steps a leg, each step taking calibrationStepSeconds on the device clock,
    // then back to where it started; a stop leaves the stage where it is.
    int calibrate(const CalibrationProgress& progress) override;
    int calibrationSteps = 10;
    double calibrationStepSeconds = 0.05;
    bool canSetOrigin() const override { return true; }
    void setOrigin() override;
    void release() override {}

    bool relative = false;
    rectT<double> range{-50000, -50000, 100000, 100000};  // device units (um)
    std::atomic<int> moves{0};

private:
    mutable std::mutex lock_;
    vec2<double> at_{0, 0};
};
