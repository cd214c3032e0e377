/*
 * Runs a camera through start, expose, poll, read and stop, and reports the outcome as a status
 * where 0 means go on and any other value ends the run. acquireFrames drives the cycle through
 * virtual device calls, so a driver changes the steps but not their order, and cameraStopCheck is
 * its way out while an exposure is pending. startAcquisition sets running and clears idle;
 * stopAcquisition or the end of a run takes them back. SimulatedCamera answers the same calls from
 * the device clock. The rest records conditions, copies frames to the stage map and edits dialog
 * settings.
 */
#include "acquisition/CameraLiveImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "acquisition/StageWindow.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "devices/MicroscopeFrame.h"
#include "foundation/Pref.h"
#include "foundation/windowT.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"

std::atomic<bool> cameraStopRequest{false};

int cameraStopCheck()
{
    // Reads and clears the flag in one step, so one request ends one run and a request arriving at
    // the same moment is not wiped. A request made while nothing polls stays set until the next
    // check.
    if (cameraStopRequest.exchange(false))
        return 257;
    if (kv::cancelRequested())
        return 257;
    return 0;
}

int CameraLiveImage::startAcquisition(bool continueRun, float exposureFactor)
{
    if (pixelsPerFrame() <= 0)
        return 256;
    if (continueRun) {
        // A continued run keeps frameCounter and startTime: with 12 frames counted, resumeMark
        // becomes 12 and numbering goes on from there.
        lineCounter = 0;
        resumeMark = frameCounter;
    } else {
        frameCounter = lineCounter = resumeMark = 0;
        startTime = deviceClock().now();
    }
    // When the device refuses, running and idle keep their old values, but the counters above have
    // already changed.
    if (int st = deviceStart(continueRun ? 1 : 0, exposureFactor))
        return st;
    running = true;
    idle = false;
    return 0;
}

int CameraLiveImage::stopAcquisition()
{
    int st = 0;
    // Without a run the device is left alone and the answer is 0. running is cleared before
    // finishAcquisition, so an override that stops again does not stop the device twice.
    if (running) {
        st = deviceStop();
        running = false;
        finishAcquisition();
    }
    idle = true;
    return st;
}

int CameraLiveImage::acquireFrames(std::int64_t first, std::int64_t count, std::int32_t* frameTimes,
                                   const double* reference, bool toBackup, bool filterHome)
{
    DeviceClock& clock = deviceClock();
    const double t0 = clock.now();
    // Whole milliseconds from the caller's reference to this call: 1.25 s before t0 gives 1250.
    const std::int64_t offset = reference ? std::int64_t((t0 - *reference) * 1000.0) : 0;
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    burstHook(1, count > 1);
    int status = 0;
    // Advances by one entry per frame, so the caller needs room for count entries. A frame that
    // fails gets its time written too.
    std::int32_t* times = frameTimes;
    // A cleared headerBit0Flag ends the run between frames with status 0, so success does not
    // prove that count frames were taken.
    for (std::int64_t f = first; f < first + count && status == 0 && headerBit0Flag; ++f) {
        planeCounter = 0;
        // An image with no plane count still gets one exposure. planeCounter follows z because the
        // simulated read uses it to pick the target plane.
        for (std::int32_t z = 0; z < std::max(planeCount, 1) && status == 0; ++z, ++planeCounter) {
            lineCounter = 0;
            if ((status = deviceExpose(f, 0)) != 0)
                break;
            // The exposure's own length and a readout limit: past them the run ends with 268.
            const double limit = clock.now() + double(exposureTicks) * unitMs * 0.001 + readoutLimitSeconds();
            for (;;) {
                bool busy = false;
                if ((status = devicePoll(busy)) != 0)
                    break;
                // The stop check comes before the busy test, so a request wins even over an
                // exposure that has just finished, and that frame is not read.
                if ((status = cameraStopCheck()) != 0 || !busy)
                    break;
                // The limit is set anew for each exposure: 20 ticks of 5 ms with a 10 s readout
                // limit allow 10.1 s.
                if (clock.now() >= limit) {
                    status = 268;
                    break;
                }
                clock.sleepFor(0.0005); // the device is still busy: give the time away
            }
            for (int c = 0; c < std::max(wavelengthCount, 1) && status == 0; ++c)
                status = deviceReadFrame(f, c);
        }
        if (times)
            // (a millionth of a unit of slack, so a whole unit measured as 14.999999 counts)
            *times++ = std::int32_t(std::floor((clock.now() - t0) * 1000.0 / unitMs + 1e-6)) + std::int32_t(offset);
        // Sends the drive home as soon as the last frame is read, before the backup writer runs;
        // the move after the loop also covers runs that ended early.
        if (filterHome && f == first + count - 1 && deviceGlobals::filterDrive)
            deviceGlobals::filterDrive->moveToPosition(0, false, 0, 0);
        if (status == 0 && toBackup) {
            // The writer gets the running frameCounter, not f, so a run starting at first = 5 with
            // a zero counter hands over 0. The counter advances even without a writer, but not
            // when toBackup is false.
            if (backupWriter)
                backupWriter(frameCounter);
            ++frameCounter;
        }
    }
    burstHook(0, count > 1);
    if (status == 0) {
        if (running) {
            deviceStop();
            running = false;
            finishAcquisition();
        }
        // Set on success only. After a failure the device is aborted and finishAcquisition is
        // skipped; a later stopAcquisition then just sets idle, as running is already false.
        idle = true;
    } else if (running) {
        deviceAbort();
        running = false;
    }
    if (filterHome && deviceGlobals::filterDrive)
        deviceGlobals::filterDrive->moveToPosition(0, false, 0, 0);
    return status;
}

std::string CameraLiveImage::timingText(bool& red) const
{
    char text[128];
    // A measured duration takes precedence over the overhead texts. red is written only here, so
    // the caller must set it to false beforehand.
    if (actualDurationMs > 0) {
        red = true;
        std::snprintf(text, sizeof text, "actual duration: %d ms", int(actualDurationMs));
        return text;
    }
    if (overheadUs == 0)
        return "too short (< 20 msec)";
    // Microseconds shown as milliseconds: 2500 gives 2.5. A negative value, such as the initial
    // -1, gives an empty text.
    if (overheadUs > 0) {
        std::snprintf(text, sizeof text, "%s: %.1f [msec]", headerBit0Flag ? "minimum" : "overhead", overheadUs / 1000.0);
        return text;
    }
    return "";
}

int CameraLiveImage::handleCameraMessage(std::int64_t code, std::int64_t item)
{
    switch (code) {
    case 30003:
        return item == 30009 || item == 31028 ? 256 : 270;
    case 30009:
        return 270;
    case 31004:
        cameraStopRequest = true;
        return 270;
    case 31294:
        if (multiChannelExposure())
            resetDeviceState();
        return 0;
    default:
        return 270;
    }
}

void CameraLiveImage::collectConditions()
{
    // Starts from an empty dictionary, so an "obj" entry from describeObjective survives only if
    // that is called afterwards.
    conditions = kv::Value::dictionary();
    const kv::Value objective = Pref(kv::Value("currentObjective")).value();
    if (const std::string* s = objective.asString(); s && !s->empty())
        setCondition("objective", objective);
    if (filterDriveInUse && filterDriveInUse->isConnected())
        setCondition("filter device", kv::Value(filterDriveInUse->name()));
}

void CameraLiveImage::setCondition(const std::string& key, const kv::Value& value)
{
    // A null value leaves an earlier entry under the same key in place.
    if (value.isNull())
        return;
    conditions.set(key, value);
}

void CameraLiveImage::describeObjective()
{
    MicroscopeController* m = deviceGlobals::microscope;
    DeviceElement* objective = m ? m->objectiveElement() : nullptr;
    if (objective)
        setCondition("obj", kv::Value(objective->positionName(objective->currentPosition)));
}

void CameraLiveImage::resetDeviceState()
{
    sourceType = cameraTypeCode();
    if (!keepsSparsePixels()) {
        fixedPixelCount = 0;
        pixelsPerFramePlane = 0;
    }
    if (!keepsScanMode())
        clearScanMode();
    // (releaseFrameBuffers waits for a frame transfer in progress first)
    releaseFrameBuffers();
    releaseAverageSums();
    // running and idle are not touched here; ending a run is left to stopAcquisition and
    // acquireFrames.
    frameCounter = evaluatedFrames = resumeMark = planeCounter = lineCounter = 0;
    conditions = kv::Value::dictionary();
}

int CameraLiveImage::addToStageMap()
{
    StageController* sc = stageMap;
    if (!sc || !sc->avail() || !sc->stageDevice)
        return 256;
    // The copy is made now, on the caller's thread: the frame that was shown
    // when the user asked is the one placed, whatever the camera takes next.
    auto picture = std::make_shared<BioImage>(std::int32_t(imagePixelType_));
    if (picture->copyDataFrom(*this) != 0)
        return 256;
    if (picture->displayMode() != 5 && picture->wavelengthCount >= 2)
        picture->setDisplayMode(5, false);
    const rectT<int> f = frameRect();
    double um = scaleBar.pixelSizeUm;
    // Written as a negation so that NaN falls back to 1 as well as zero and negative sizes.
    if (!(um > 0))
        um = 1;
    // Micrometres to millimetres: 512 pixels of 0.5 um make 0.256 mm.
    const vec2<double> size{std::fabs(double(f.s.x)) * um * 0.001, std::fabs(double(f.s.y)) * um * 0.001};
    std::weak_ptr<const void> alive = sc->liveness();
    kv::dispatch::async([sc, alive, picture, size] {
        // The controller may be gone by the time this runs, so the weak pointer is tested before
        // sc is dereferenced.
        if (alive.expired() || !sc->stageDevice)
            return;
        // The position is read when the queued work runs. The corner lies half a size from it:
        // centre 10 and width 0.256 give 9.872.
        const vec2<double> centre = sc->stageDevice->positionMM();
        sc->addImage(picture, rectT<double>(centre.x - size.x / 2, centre.y - size.y / 2, size.x, size.y));
    });
    return 0;
}

bool CameraLiveImage::runUntilOkOrCancel(windowT& dialog)
{
    long tag = 0;
    do
        tag = dialog.modalLoop(false);
    while (tag != 0 && tag != 1 && tag != 2);
    return tag == 1;
}

int CameraLiveImage::wviewOptionDialog(BioImageOnline::DeviceCommonParams& params)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageOnlineWviewOption") != 0 || !dialog.hasController())
        return 256;
    dialog.setItemInteger(10, params.secondViewRight ? 1 : 0);
    dialog.setItemInteger(6, params.secondViewX);
    dialog.setItemInteger(8, params.secondViewY);
    if (!runUntilOkOrCancel(dialog)) {
        dialog.close();
        return 257;
    }
    // The clamp keeps the conversion within 32 bits: a typed 5e9 is stored as 1000000000. The
    // fields are read before the dialog closes.
    params.secondViewX = std::int32_t(std::clamp(dialog.itemDoubleValue(6), -1e9, 1e9));
    params.secondViewY = std::int32_t(std::clamp(dialog.itemDoubleValue(8), -1e9, 1e9));
    params.secondViewRight = dialog.isItemChecked(10) ? 1 : 0;
    dialog.close();
    return 0;
}

// ---- the simulated camera

int SimulatedCamera::deviceStart(int, double)
{
    ++starts;
    return 0;
}

int SimulatedCamera::deviceExpose(std::int64_t, int)
{
    ++exposures;
    // The end is fixed at arming. With exposureSeconds at 12 and readoutLimit at 10, acquireFrames
    // gives up with 268 before the exposure ends.
    exposureEnd_ = deviceClock().now() + double(exposureTicks) * timeUnitMs() * 0.001 + exposureSeconds + readoutSeconds;
    return 0;
}

int SimulatedCamera::devicePoll(bool& busy)
{
    ++polls;
    busy = exposureStillRunning(deviceClock(), exposureEnd_, neverFinishes);
    return 0;
}

int SimulatedCamera::deviceReadFrame(std::int64_t frame, int component)
{
    ++reads;
    // A frame past the end lands in the last one: frame 12 of a 10-frame image is written to index
    // 9, while its mark still says 12000.
    const std::int64_t f = frame < frameCount() ? frame : frameCount() - 1;
    unsigned char* dst = static_cast<unsigned char*>(frameData(f, component, 0, planeCounter));
    if (!dst)
        return 256;
    const std::size_t bytes = std::size_t(pixelsPerFrame()) * std::size_t(bytesPerPixelOfType(imagePixelType_));
    // The pattern is rebuilt only when the frame size changes. Type 2 gets a ramp that wraps to 0
    // at pixel 65536; other types get zeros.
    if (frame_.size() != bytes) {
        frame_.assign(bytes, 0);
        if (imagePixelType_ == 2)
            for (std::size_t k = 0; k < bytes / 2; ++k) {
                const std::uint16_t v = std::uint16_t(k);
                std::memcpy(frame_.data() + 2 * k, &v, 2);
            }
    }
    std::memcpy(dst, frame_.data(), bytes);
    if (imagePixelType_ == 2 && bytes >= 2) {
        // Frame 3, component 1 gives 3001; the 16-bit mark wraps, so frame 70 gives 4464.
        const std::uint16_t mark = std::uint16_t(frame * 1000 + component);
        std::memcpy(dst, &mark, 2); // the first pixel tells which frame and channel this is
    }
    return 0;
}

int SimulatedCamera::readFrame()
{
    const std::int64_t f = acquiredFrames.load();
    if (int st = deviceReadFrame(f, 0))
        return st;
    // Advances only after a good read, so a failed one is tried again at the same index.
    acquiredFrames.store(f + 1);
    return 0;
}

int SimulatedCamera::deviceStop()
{
    ++stops;
    return 0;
}
