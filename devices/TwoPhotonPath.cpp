/*
 * Drives the light path of the two-photon setup: shutter and laser power through the first
 * Labjack, mirrors and epi shutter lines through the DAQ. The calibration steps the laser power
 * with the shutter open and tabulates one averaged reading per step, which drawAOMcalibration
 * plots. Mirror moves read the present position, play a smooth ramp from there and then write the
 * target as a constant output.
 */
#include "devices/TwoPhotonPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/DeviceClock.h"
#include "devices/InterfaceSpeedy.h"
#include "devices/LabjackExodriver.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/deviceRecords.h"
#include "platform/cancel.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {
LabjackExodriver* firstLabjack() { return labjackList.count() > 0 ? labjackList.at(0) : nullptr; }
}  // namespace

void DeviceShutter::closeDevice()
{
    // A disconnect clears the connection first, so this closes only a
    // shutter that is still connected.
    moveToPosition(0, true, 0, 0);
}

// Returns an error only when no Labjack is listed. Without an open handle the move is still timed
// and 0 is returned, and the result of a real write is kept in lastStatus.
kvStatus Shutter::setOpen(bool open, float durationMs)
{
    LabjackExodriver* lj = firstLabjack();
    if (!lj)
        return kStatusError;
    lastMoveTime = deviceClock().now();
    moveDuration = double(durationMs) * 0.001;
    if (!lj->handle)
        return 0;
    std::lock_guard<std::mutex> g(lj->lock);
    lj->lastStatus = lj->handle->eD0(lj->channelConfigured[7] != 1 ? 1 : 0, 7, open ? 1 : 0);
    if (lj->lastStatus == 0)
        lj->channelConfigured[7] = 1;
    return 0;
}

kvStatus LaserPowerAOMLabjack::driveToValue(float value, float durationMs)
{
    LabjackExodriver* lj = firstLabjack();
    if (!lj)
        return kStatusError;
    // The recorded duration is at least 50 ms, even when the caller passes 0 as the calibration
    // does.
    moveDuration = double(std::max(durationMs, 50.0f)) * 0.001;
    lastMoveTime = deviceClock().now();
    return LabjackExodriver::setDac(lj, 0, std::clamp(double(value), 0.0, 1.0));
}

LaserPowerAOMLabjack& laserPowerAom()
{
    // Built on the first call and shared by every caller, so the move times kept in it are common
    // to all of them.
    static LaserPowerAOMLabjack element;
    return element;
}

Shutter& twoPhotonShutter()
{
    static Shutter element;
    return element;
}

kvStatus AOMcalibrationT::run(SpeedyDevice* scanner, const std::function<void(int, int)>& progress)
{
    // Checked before the tables are allocated, so a refused run leaves the previous calibration as
    // it was.
    if (scanner && scanner->flag)  // a scan is running on the DAQ
        return errorf("busy");
    if (commandValues.allocate(10, true) != 0 || measuredValues.allocate(10, true) != 0)
        errorfC("Disk space shortage: secure > %ld Mbytes available in the system HD", 0L);
    Shutter& shutter = twoPhotonShutter();
    shutter.moveToPosition(1, true, 0, 0);
    kvStatus status = 0;
    const int steps = int(std::min<std::int64_t>(commandValues.count(), measuredValues.count()));
    for (int i = 0; i < steps; ++i) {
        // Leaves the loop rather than the function, so that the shutter is closed below after a
        // cancel too.
        if (kv::cancelRequested()) {
            status = kStatusCancelled;
            break;
        }
        // Ten entries give powers from 0 to 0.9 in steps of 0.1.
        const float power = float(i) * 0.1f;
        commandValues[i] = power;
        laserPowerAom().moveTo(power, 0, true);
        // The settling pause, in short steps so a cancel is seen at once.
        for (int waited = 0; waited < settleMs && !kv::cancelRequested(); waited += 10)
            deviceClock().sleepFor(std::min(10, settleMs - waited) * 0.001);
        float readings[5] = {};
        speedySampleAverage(scanner, readings, 5, 100, 2, 1, 100);
        // Of the five averaged channels only the last one enters the table.
        measuredValues[i] = readings[4];
        if (progress)
            progress(i + 1, steps);
    }
    shutter.moveToPosition(0, true, 0, 0);
    return status;
}

// The job holds plain pointers to this object and to the scanner, so both must outlive it. The
// callbacks are posted through kv::dispatch::async instead of being called on the worker.
void AOMcalibrationT::runInBackground(SpeedyDevice* scanner, std::function<void(int, int)> progress,
                                      std::function<void(kvStatus)> done)
{
    kv::dispatch::globalAsync([this, scanner, progress = std::move(progress), done = std::move(done)] {
        const kvStatus st = run(scanner, [&progress](int step, int steps) {
            // The block takes its own copy of progress, because it may run after the worker's
            // lambda is gone.
            if (progress)
                kv::dispatch::async([progress, step, steps] { progress(step, steps); });
        });
        if (done)
            kv::dispatch::async([done, st] { done(st); });
    });
}

void drawAOMcalibration(kv::Canvas& c, const kv::CanvasRect& bounds, const AOMcalibrationT* table)
{
    const kv::CanvasRect frame{bounds.minX() + 1, bounds.minY() + 1, bounds.maxX() - bounds.minX() - 2,
                               bounds.maxY() - bounds.minY() - 2};
    c.strokeRect(frame);
    if (!table || table->commandValues.count() == 0)
        return;
    // 2 points in from the left and bottom, 4 shorter in width and height; a
    // view too small for that gives a rectangle turned inside out, taken the
    // right way round.
    kv::CanvasRect plot{frame.x + 2, frame.y + 2, frame.width - 4, frame.height - 4};
    plot = {plot.minX(), plot.minY(), plot.maxX() - plot.minX(), plot.maxY() - plot.minY()};
    const double left = plot.x, bottom = plot.y + plot.height;
    const std::int64_t n = std::min(table->commandValues.count(), table->measuredValues.count());
    if (n <= 0)
        return;
    const float* x = &table->commandValues[0];
    const float* y = &table->measuredValues[0];
    const auto [x0, x1] = std::minmax_element(x, x + n);
    const auto [y0, y1] = std::minmax_element(y, y + n);
    const double xr = double(*x1) - double(*x0), yr = double(*y1) - double(*y0);
    // The points in table order through the trace drawer, which keeps one
    // column per pixel (a point left of the last one widens that column).
    LinePlot line;
    // Each axis is scaled to its own smallest and largest value, and y is subtracted from the
    // bottom edge so that larger readings lie higher. In a plot 90 wide, commands from 0 to 0.9
    // put 0.3 at left + 30. When all values on an axis are equal the range is 0, and the points
    // stay on the left or bottom edge instead of dividing by it.
    for (std::int64_t i = 0; i < n; ++i)
        plotPointDecimated(line, left + (xr != 0 ? (double(x[i]) - double(*x0)) * plot.width / xr : 0),
                           bottom - (yr != 0 ? (double(y[i]) - double(*y0)) * plot.height / yr : 0));
    kv::CanvasPath path;
    bezierPathFromPoints(line, path);
    if (!path.isEmpty())
        c.strokePath(path);
}

void setEpiShutter(SpeedyHandle* daq, int state, bool store)
{
    const int line10 = state == 1 ? 1 : 0;
    const int line11 = state == 0 ? 1 : 0;
    speedySetLineDirection(daq, 10, 1);
    speedyWriteLine(daq, 10, line10);
    speedySetLineDirection(daq, 11, 1);
    speedyWriteLine(daq, 11, line11);
    if (store)
        Global("mirror2p_EpiShutter").setValue(kv::Value(state + 1));
}

void setTransmittedLight(int value) { Global("mirror2PtransmitLight").setValue(kv::Value(value)); }

// Writes n points from (sx, sy) to (ex, ey) at cursor and leaves cursor just past them. A point
// takes 8 bytes, or 12 with a digital word, so the caller must provide n times that. A given shape
// holds n values running from 0 to n - 1, as it is divided by n - 1 below.
void buildMirrorRamp(int n, const float* shape, std::uint8_t*& cursor, const std::uint32_t* digitalWord, float sx,
                     float sy, float ex, float ey)
{
    if (n < 1)
        return;
    std::vector<float> own;
    if (!shape) {
        own.resize(std::size_t(n));
        // Half a sine wave, slow at both ends: for n = 5 the values are 0, 0.59, 2, 3.41 and 4. A
        // single point has no span to divide by and stays at the start.
        for (int i = 0; i < n; ++i)
            own[std::size_t(i)] =
                n == 1 ? 0.0f
                       : float((std::sin((double(i) / (n - 1) - 0.5) * M_PI) + 1) * 0.5 * (n - 1));
        shape = own.data();
    }
    for (int i = 0; i < n; ++i) {
        float x = sx, y = sy;
        if (n > 1) {
            x = sx + (ex - sx) * shape[i] / float(n - 1);
            y = sy + (ey - sy) * shape[i] / float(n - 1);
        }
        x = std::clamp(x, -kMirrorLimit, kMirrorLimit);
        y = std::clamp(y, -kMirrorLimit, kMirrorLimit);
        // Copied bytewise, since the buffer is addressed as raw bytes and mixes floats with the
        // integer word.
        std::memcpy(cursor, &x, 4);
        std::memcpy(cursor + 4, &y, 4);
        cursor += 8;
        if (digitalWord) {
            std::memcpy(cursor, digitalWord, 4);
            cursor += 4;
        }
    }
}

// ---------------------------------------------------------------- mirror moves

int setMirrorDC(SpeedyDevice* scanner, const float* values, int count)
{
    std::vector<float> buffer(std::size_t(std::max(count, 0)) * 3);
    bool withinFive = true;
    for (int i = 0; i < count; ++i) {
        withinFive = withinFive && values[i] >= -5.0f && values[i] <= 5.0f;
        // The values are interleaved by point: two channels a and b give a b a b a b. All three
        // points are equal, so the output is constant.
        for (int k = 0; k < 3; ++k)
            buffer[std::size_t(k * count + i)] = values[i];
    }
    SpeedyRequest r;
    r.points = 3;
    r.rate = 100.0;
    r.mode = 0;
    r.analogUsed = 1;
    r.analogChannels = count;
    // One value outside -5 to 5 clears the flag for all channels.
    r.rangeFlag = withinFive ? 1 : 0;
    r.analogPoints = 3;
    r.analogValues = buffer.data();
    return speedyRunRequest(scanner, &r);
}

void moveMirrorsTo(SpeedyDevice* scanner, float x, float y)
{
    float current[4] = {};
    float cx = 0, cy = 0;
    // Channels 2 and 3 give the starting point of the ramp. If the reading fails, the ramp starts
    // from 0, 0.
    if (speedySampleAverage(scanner, current, 4, 100, 1, 1, 100) == 0) {
        cx = current[2];
        cy = current[3];
    }
    if (!scanner)
        return;
    // 4000 bytes are 500 points of two 4-byte floats, exactly what the ramp below writes without a
    // digital word. Changing the point count means changing this size and both counts in the
    // request.
    if (scanner->values1.allocate(4000 / sizeof(float), true) != 0) {
        errorfC("Disk space shortage: secure > %ld Mbytes available in the system HD", 0L);
        return;
    }
    std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(scanner->values1.data());
    buildMirrorRamp(500, nullptr, cursor, nullptr, cx, cy, x, y);
    // The path just written goes out as two analog channels of 500 points.
    SpeedyRequest path;
    path.points = 500;
    path.rate = 8.0;
    path.mode = 0;
    path.analogUsed = 1;
    path.analogChannels = 2;
    path.rangeFlag = 0;
    path.analogPoints = 500;
    path.analogValues = scanner->values1.data();
    speedyRunRequest(scanner, &path);
    const float target[2] = {x, y};
    setMirrorDC(scanner, target, 2);
}
