// The automatic exposure search, the single exposure through a filter position
// and one time point of every channel with the filter changes between them.
#include <algorithm>
#include <cmath>

#include "acquisition/CameraLiveImage.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"

namespace {

struct Range {
    double lo, hi;
};

// Types 2, 4 and 5 differ in their upper end, so the 15 % level sought by autoExposure differs
// too: 614.25 for type 4 but 9830.25 for type 2.
Range pixelRange(int type)
{
    switch (type) {
    case 1: return {0, 255};
    case 2: return {0, 65535};
    case 3: return {-32768, 32767};
    case 4: return {0, 4095};
    case 5: return {0, 16383};
    case 6: return {-10, 10};
    case 7: return {-128, 127};
    case 8: return {-2147483648.0, 2147483647.0};
    default: return {0, 0};
    }
}

// Polls until the device reports the frame in (no stop check).
int pollDone(CameraLiveImage& cam)
{
    for (;;) {
        // Reset on each pass, so an earlier busy answer cannot keep the loop going.
        bool busy = false;
        if (int st = cam.devicePoll(busy))
            return st;
        if (!busy)
            return 0;
    }
}

// A disconnected drive is reported as null, so callers need to test only the pointer.
FilterDrive* connectedDrive()
{
    FilterDrive* d = deviceGlobals::filterDrive;
    return d && d->isConnected() ? d : nullptr;
}

// Waits until the drive is idle (a lock that cannot be taken counts as busy):
// 0, or 268 when the drive is still moving after timeoutSeconds.
int waitDriveIdle(FilterDrive* d, double timeoutSeconds)
{
    if (!d)
        return 0;
    return d->waitUntilIdle(timeoutSeconds);
}

// A filter change takes at most this long before the exposure gives up.
constexpr double filterWaitSeconds = 10.0;

int moveDrive(FilterDrive* d, int position, bool wait)
{
    if (!d)
        return 0;
    return d->selectFilter(nullptr, position, wait);
}

} // namespace

// Returns 0 when there is no frame or it has no pixels, which autoExposure cannot tell from a dark
// image.
double CameraLiveImage::firstFrameMean()
{
    const void* p = frameData(0, 0, 0, 0);
    const std::int64_t n = pixelsPerFrame();
    if (!p || n <= 0)
        return 0;
    double sum = 0;
    visitPixels(pixelType_(), p, [&](const auto* px) {
        for (std::int64_t i = 0; i < n; ++i)
            sum += double(px[i]);
    });
    return sum / double(n);
}

// Takes test frames with four times the exposure each time until the mean passes the target, then
// sets the exposure at which a straight line through the last two measurements meets the target.
// update runs after each change of exposure. An error from the device or from stopping ends the
// search with its code.
int CameraLiveImage::autoExposure(const std::function<void()>& update)
{
    const double u = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    double s = std::max(1.0, u), sp = 0, mp = 0;
    const Range range = pixelRange(pixelType_());
    const double target = range.lo + 0.15 * (range.hi - range.lo);
    for (;;) {
        // The limit is 30 s or 134217727 ticks, whichever is shorter. With 1 ms ticks the last
        // trial is 16384 ms; a scene still too dark then ends the search with 0 and leaves that
        // exposure set.
        const double x = std::min(30000.0, u * 134217727.0);
        if (!(s >= u && s <= x))
            return 0;
        setExposureTicks(std::max<std::int64_t>(1, std::int64_t(s / u)));
        if (update)
            update();
        if (int st = startAcquisition(false, 1.0f))
            return st;
        lineCounter = 0;
        int st = deviceExpose(0, 0);
        if (st == 0)
            st = pollDone(*this);
        if (st == 0)
            st = deviceReadFrame(0, 0);
        if (st) {
            if (running) {
                deviceAbort();
                running = false;
            }
            return st;
        }
        if (int stop = stopAcquisition())
            return stop;
        const double m = firstFrameMean();
        if (m > target) {
            // k is the exposure time per count. For a target of 38.25, with 4 ms giving a mean of
            // 20 and 16 ms giving 60, k = 0.3 and e = 11.475 - 2 = 9.475 ms. Nearly equal means
            // give no usable slope, and the exposure falls to one tick.
            double k = std::fabs(m - mp) <= 1e-37 ? 1e37 : (s - sp) / (m - mp);
            if (std::fabs(k) >= 1e37) {
                setExposureTicks(1);
            } else {
                const double e = k * target + (sp - k * mp);
                setExposureTicks(std::max<std::int64_t>(1, std::int64_t(e / u)));
            }
            if (update)
                update();
            return 0;
        }
        sp = s;
        mp = m;
        s = 4 * s;
    }
}

// Returns 0 when confirmed and 257 when cancelled. A panel that cannot be loaded counts as
// confirmed, so the acquisition goes on.
int CameraLiveImage::manualFilterChangeDialog(int code)
{
    windowT panel;
    if (panel.loadNibWindow("DialogWaitManualFilterChange") != 0 || !panel.hasController())
        return 0;
    panel.setItemString(3, channelName(code));
    const bool confirmed = runUntilOkOrCancel(panel);
    panel.close();
    return confirmed ? 0 : 257;
}

int CameraLiveImage::waitManualFilterChange(int code)
{
    int answer = 0;
    // The call returns only after the block has run, so capturing the local answer by reference is
    // valid.
    kv::dispatch::sync([&] { answer = manualFilterPanel ? manualFilterPanel(code) : manualFilterChangeDialog(code); });
    return answer == 0 ? 0 : 257;
}

// Sets the filter, exposes one frame and reads it out. Without a connected drive no filter change
// is made or asked for.
int CameraLiveImage::snapWithFilter(std::int64_t frame, int component, int code, double* midpointMs)
{
    DeviceClock& clock = deviceClock();
    const double t0 = clock.now();
    planeCounter = 0;
    int st = startAcquisition(true, 1.0f);
    if (st)
        return st;
    FilterDrive* d = connectedDrive();
    bool motorMoved = false;
    if (d && !d->motorized) {
        st = waitManualFilterChange(code);
    } else if (d && d->motorServesPosition(code)) {
        st = moveDrive(d, code, true);
        // Set even when the move failed, so the drive is sent back to position 0 in that case as
        // well.
        motorMoved = true;
    } else if (d) {
        st = waitManualFilterChange(code);
        if (st == 0)
            st = moveDrive(d, 1, true);
    }
    const double tf = (clock.now() - t0) * 1000.0;
    if (st == 0) {
        lineCounter = 0;
        st = deviceExpose(frame, component);
        if (st == 0)
            st = pollDone(*this);
    }
    // The middle of the exposure, counted from the start of the call: filter ready at 300 ms and
    // frame in at 500 ms gives 400 ms.
    if (midpointMs)
        *midpointMs = (tf + (clock.now() - t0) * 1000.0) / 2.0;
    // The return move is only started here, so it runs during the readout; the wait for it comes
    // at the end and does not affect the result.
    if (motorMoved)
        moveDrive(d, 0, false);
    if (st == 0)
        st = deviceReadFrame(frame, component);
    if (st) {
        if (running) {
            deviceAbort();
            running = false;
        }
    } else {
        st = stopAcquisition();
    }
    if (motorMoved)
        waitDriveIdle(d, 10.0);
    return st;
}

// Acquires all planes of all channels for one time point. driveDriven records whether the motor
// makes the filter changes or the operator is asked; each later change depends on it.
int CameraLiveImage::acquireChannelSet(bool single, bool noCount)
{
    const int channels = std::max(wavelengthCount, 1);
    const int planes = std::max(planeCount, 1);
    FilterDrive* d = connectedDrive();
    int st = 0;
    bool driveDriven = false;
    if (single || (d && (channels == 1 || d->motorServesPosition(2)))) {
        if (d) {
            moveDrive(d, 1, false);
            st = waitDriveIdle(d, filterWaitSeconds);
        }
        driveDriven = d != nullptr;
    } else if (channels >= 2) {
        st = waitManualFilterChange(1);
        if (st == 0 && d)
            st = moveDrive(d, 1, true);
    }
    if (int stop = cameraStopCheck())
        return stop;
    const double u = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    // Stamps the middle of the first exposure in time units: 2000 ms elapsed, 100 ticks and a unit
    // of 0.5 ms give (2000 + 25) / 0.5 = 4050.
    if (std::int32_t* t = frameTimeEntry(frameCounter))
        *t = std::int32_t(((deviceClock().now() - startTime) * 1000.0 + u * double(exposureTicks) * 0.5) / u);
    const bool burst = channels > 1;
    burstHook(1, burst);
    static const int nextCode[4] = {2, 4, 5, 6};
    for (int c = 0; c < channels && st == 0; ++c) {
        const bool last = c == channels - 1;
        planeCounter = 0;
        for (int z = 0; z < planes && st == 0; ++z) {
            lineCounter = 0;
            st = deviceExpose(frameCounter, c);
            if (st == 0)
                st = pollDone(*this);
            // After a channel's last plane the filter changes between exposure and readout, so a
            // motor can move while the frame is read.
            if (st == 0 && z == planes - 1) {
                if (last && !driveDriven) {
                    if (d)
                        moveDrive(d, 0, true);
                    else if (!(channels < 2) && (returnDark || u * double(frameIntervalCounts) < 2000))
                        waitManualFilterChange(0);
                } else if (last) {
                    moveDrive(d, returnDark ? 0 : 1, true);
                } else {
                    const int code = nextCode[std::min(c, 3)];
                    if (!driveDriven) {
                        if (d) {
                            // The drive goes to 0 while the operator changes the filter and
                            // returns to 1 only after confirmation.
                            moveDrive(d, 0, true);
                            st = waitManualFilterChange(code);
                            if (st == 0)
                                moveDrive(d, 1, true);
                        } else {
                            st = waitManualFilterChange(code);
                        }
                    } else {
                        moveDrive(d, code, false);
                    }
                }
            }
            if (st == 0)
                st = deviceReadFrame(frameCounter, c);
            ++planeCounter;
            // The move begun before the readout must have ended before the next channel is
            // exposed.
            if (st == 0 && z == planes - 1 && driveDriven)
                st = waitDriveIdle(d, filterWaitSeconds);
            if (st == 0)
                st = cameraStopCheck();
        }
    }
    burstHook(0, burst);
    // A failed time point leaves frameCounter unchanged, so the next call uses the same frame
    // index.
    if (st) {
        if (d)
            moveDrive(d, 0, true);
        return st;
    }
    if (!noCount) {
        // The writer gets the index of the frame just finished, so it must run before the counter
        // advances.
        if (backupWriter)
            backupWriter(frameCounter);
        ++frameCounter;
    }
    // A stop noticed here still returns 257, although the completed frame has already been
    // counted.
    if (cameraStopCheck()) {
        if (d)
            moveDrive(d, 0, true);
        return 257;
    }
    return 0;
}
