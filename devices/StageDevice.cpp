/*
 * Converts moves given in millimetres into device units, hands them to the two mailboxes, and
 * implements the simulated stage. On an absolute device a step becomes a new absolute target,
 * while on a relative device an absolute target becomes a step. So moveToMM and moveByMM call each
 * other, but each does so for only one kind of device and they cannot loop.
 */
#include "devices/StageDevice.h"

#include "devices/DeviceClock.h"

#include <algorithm>
#include <chrono>
#include <vector>
#include <thread>

vec2<double> StageDevice::positionMM() const
{
    const axisMap2 m = coordinateMap();
    const vec2<double> p = position();
    return {m.x.toMM(p.x), m.y.toMM(p.y)};
}

void StageDevice::waitStopped()
{
    // The mailbox's worker first, then the device itself.
    while (absoluteCue.executing() || relativeCue.executing() || isMoving())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StageDevice::moveToMM(vec2<double> mm, bool wait)
{
    // This path leaves before the clamp below, so the travel range does not limit a relative
    // device here.
    if (prefersRelativeMoves()) {
        const vec2<double> now = positionMM();
        moveByMM({mm.x - now.x, mm.y - now.y}, wait);
        return;
    }
    const axisMap2 m = coordinateMap();
    const rectT<double> r = travelRange();
    // The range's size may be negative, and std::clamp needs its low bound first, so the ends are
    // sorted.
    const double x0 = std::min(r.o.x, r.o.x + r.s.x), x1 = std::max(r.o.x, r.o.x + r.s.x);
    const double y0 = std::min(r.o.y, r.o.y + r.s.y), y1 = std::max(r.o.y, r.o.y + r.s.y);
    const vec2<double> d{std::clamp(m.x.toOther(mm.x), x0, x1), std::clamp(m.y.toOther(mm.y), y0, y1)};
    // The target is kept after clamping. With the simulated map and range, 60 mm becomes 60000
    // units, is cut to 50000 and stored as 50 mm, so a following step of -1 mm aims at 49, not 59.
    targetMM = {m.x.toMM(d.x), m.y.toMM(d.y)};
    targetValid = true;
    absoluteCue.post(d, [this](vec2<double> v) { moveAbsolute(v.x, v.y); });
    if (wait)
        waitStopped();
}

void StageDevice::moveByMM(vec2<double> dmm, bool wait)
{
    if (prefersRelativeMoves()) {
        const axisMap2 m = coordinateMap();
        relativeCue.post({m.x.distanceToOther(dmm.x), m.y.distanceToOther(dmm.y)},
                         [this](vec2<double> v) { moveRelative(v.x, v.y); });
        if (wait)
            waitStopped();
        return;
    }
    if (!targetValid) {
        targetMM = positionMM();
        targetValid = true;
    }
    // During a delivery the position lags behind the target: two quick +1 mm steps from 0 must end
    // at 2.
    const vec2<double> from = absoluteCue.executing() ? targetMM : positionMM();
    moveToMM({from.x + dmm.x, from.y + dmm.y}, wait);
}

void SimulatedStageDevice::moveAbsolute(double x, double y)
{
    std::lock_guard<std::mutex> g(lock_);
    at_ = {x, y};
    ++moves;
}

void SimulatedStageDevice::moveRelative(double dx, double dy)
{
    std::lock_guard<std::mutex> g(lock_);
    at_ = {at_.x + dx, at_.y + dy};
    ++moves;
}

vec2<double> SimulatedStageDevice::position() const
{
    std::lock_guard<std::mutex> g(lock_);
    return at_;
}

void SimulatedStageDevice::setOrigin()
{
    std::lock_guard<std::mutex> g(lock_);
    at_ = {0, 0};
}

axisMap2 SimulatedStageDevice::coordinateMap() const
{
    // 1 mm = 1000 device units on both axes.
    return {{0, 1, 0, 1000}, {0, 1, 0, 1000}};
}

int SimulatedStageDevice::calibrate(const CalibrationProgress& progress)
{
    const vec2<double> start = position();
    const rectT<double> r = travelRange();
    const double x0 = std::min(r.o.x, r.o.x + r.s.x), x1 = std::max(r.o.x, r.o.x + r.s.x);
    const double y0 = std::min(r.o.y, r.o.y + r.s.y), y1 = std::max(r.o.y, r.o.y + r.s.y);
    // The legs: x to its low and high end, back to the start, then y likewise.
    const std::vector<vec2<double>> legs = {{x0, start.y}, {x1, start.y}, start, {start.x, y0}, {start.x, y1}, start};
    // At least one step a leg keeps the division for t defined. Ten steps over six legs give 60
    // progress reports.
    const int steps = std::max(calibrationSteps, 1);
    const double total = double(legs.size()) * steps;
    int done = 0;
    vec2<double> from = start;
    for (const vec2<double>& to : legs) {
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps;
            moveAbsolute(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            if (calibrationStepSeconds > 0)
                deviceClock().sleepFor(calibrationStepSeconds);
            if (progress && !progress(++done / total))
                return 257;
        }
        from = to;
    }
    return 0;
}
