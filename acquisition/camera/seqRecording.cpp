// The time-lapse recording of a camera dialog's live sequence: the start on the
// main thread (checks, the interleave turn of a segmented recording linked to
// the on-line A/D window, the special frames, the hand-over), the recording
// worker on a global queue (the frame interval on the instruments' clock,
// pause, stop, autofocus and the live view between frames), and the finish
// back on the main thread (status word, saving, the segment count, alerts).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <time.h>
#include <thread>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdOnline.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/timeBase.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/FlimImage.h"
#include "platform/cancel.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

FilterDrive* drive()
{
    return deviceGlobals::filterDrive;
}

void selectFilter(int position, bool wait)
{
    if (FilterDrive* d = drive())
        d->selectFilter(nullptr, position, wait);
}

bool steadyClock()
{
    return dynamic_cast<SteadyDeviceClock*>(&deviceClock()) != nullptr;
}

bool linkFlag(const kv::Value& settings, const char* key)
{
    const kv::Value* v = settings.find(key);
    return v && v->boolValue();
}

void onMain(const std::function<void()>& job)
{
    kv::dispatch::sync(job);
}

} // namespace

// ---------------------------------------------------------------- the class

BioImageDialog::SeqImageT::SeqImageT(BioImageDialog* o) : BioImage(2), BioImageDialogCamera(o)
{
    // The sequence records from the same camera as the full frame: without a
    // frame of its own it would have no pixels to record.
    takeSensorFrame();
    lastAutofocusTime = deviceClock().now();
    segmentTimerStart = lastAutofocusTime;
    backupWriter = [this](std::int64_t k) { backup.backupFrame(k); };
}

BioImageDialog::SeqImageT::~SeqImageT()
{
    closing = true;
    pauseRequested = false;
    if (workerRunning)
        cameraStopRequest = true;
    signalPauseCondition();
    // The loops hand their last turn to the main thread: keep serving it while waiting.
    for (int i = 0; i < 500 && (workerRunning || loopsRunning > 0 || adSweepPending); ++i) {
        if (kv::dispatch::isMainThread())
            kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waitForBackup();
}

void BioImageDialog::SeqImageT::waitForBackup()
{
    while (backup.isBusy()) {
        if (kv::dispatch::isMainThread())
            kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    backup.waitUntilDone();
}

void BioImageDialog::SeqImageT::stopRecording()
{
    adSweepStop = true;
    // A segmented recording starts no further segment.
    if (segmentedRecording) {
        segmentedRecording = false;
        if (!waiting && dialog)
            dialog->setRecordingLock(false);
    }
    const bool wasAcquiring = acquisitionFlag.exchange(false);
    signalPauseCondition();
    wakeBufferWaiters();
    // Past the semaphore no frame is being written, and the cleared flag lets none begin.
    grabSemaphore.wait();
    grabSemaphore.signal();
    // The refresh loops end at their next turn; the finish runs on the main thread.
    ++recordingGeneration;
    while (recordingsActive > 0 || loopsRunning > 0) {
        if (kv::dispatch::isMainThread())
            kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (wasAcquiring)
        acquisitionFlag = true;
}

void BioImageDialog::SeqImageT::releaseBuffers()
{
    stopRecording();
    // The backup reads the frames it was handed from the buffers about to go.
    waitForBackup();
    BioImageDialogCamera::releaseBuffers();
    hasRecordedData = false;
    unsavedData = false;
    wakeBufferWaiters();
}

bool BioImageDialog::SeqImageT::isSparsePixelMode() const
{
    return dialog && dialog->seqMode == 2;
}

std::string BioImageDialog::SeqImageT::preferenceKeyPrefix() const
{
    char b[48];
    std::snprintf(b, sizeof b, "BioImageDialog_%d_seq", dialog ? int(dialog->unit) : 0);
    return b;
}

std::int64_t BioImageDialog::SeqImageT::specialFrameCount() const
{
    return auxFrameCount();
}

std::int64_t BioImageDialog::SeqImageT::timePointLimit() const
{
    const std::int64_t t = frameCount();
    return endF2Reserved() ? t - 1 : t;
}

std::int64_t BioImageDialog::SeqImageT::setTimePointCount(std::int64_t n)
{
    const std::int64_t points = std::max<std::int64_t>(n, 0);
    requestedFrameCount = points == 0 ? 0 : points + auxFrameCount() + trailingFrameCount();
    setFrameCount(std::max<std::int64_t>(requestedFrameCount, 1));
    return points;
}

int BioImageDialog::SeqImageT::frameKindAt(const BioImage& im, std::int64_t n)
{
    const std::int64_t s = im.auxBitCount();
    if (n < s)
        return im.componentKind(n);
    if (im.wavelengthCount >= 2)
        return 1;
    if (n == s && im.firstF2)
        return 2;
    if (n == im.frameCount() - 1 && im.lastF2)
        return 2;
    return 1;
}

bool BioImageDialog::SeqImageT::segmentDue() const
{
    if (!segmentedRecording)
        return false;
    return (deviceClock().now() - segmentTimerStart) * 1000.0 >= segmentInterval - 200.0;
}

kv::Value& BioImageDialog::SeqImageT::linkSettings()
{
    return dialog->devlink;
}

double BioImageDialog::SeqImageT::linkNumber(const char* key) const
{
    const kv::Value* v = dialog ? dialog->devlink.find(key) : nullptr;
    return v ? v->doubleValue() : 0.0;
}

bool BioImageDialog::SeqImageT::isLinkedToOnlineAD() const
{
    if (!dialog || !dialog->linkPanelVisible || !linkFlag(dialog->devlink, "isLinkAD"))
        return false;
    AdOnline* ad = AdOnline::shared();
    return ad && onlineWindowShown() && onlineWindowShown()(*ad);
}

int BioImageDialog::SeqImageT::handleMessage(messageT* m)
{
    switch (m->code) {
    case 30065: return kStatusNotSupported;
    case 31057:
    case 31058:
    case 31062:
        if (AdOnline* ad = AdOnline::shared();
            ad && m->objectRef == static_cast<windowT*>(ad) && isLinkedToOnlineAD()) {
            messageT redraw;
            redraw.code = 31260;
            broadcastToDependants(redraw);
            return 0;
        }
        break;
    case 31109:
        if (dialog)
            dialog->updateControls();
        break;
    case 31154:
        if (dialog)
            dialog->fullImage.invalidate(nullptr);
        break;
    default: break;
    }
    const int st = SeqImage::handleMessage(m);
    return st == kStatusNotSupported ? handleCameraMessage(m->code, m->param1) : st;
}

std::function<bool(AdOnline&)>& BioImageDialog::SeqImageT::onlineWindowShown()
{
    static std::function<bool(AdOnline&)> shown = [](AdOnline& ad) {
        kv::host::Window* w = ad.hasLiveController() ? ad.window() : nullptr;
        return w && w->isVisible();
    };
    return shown;
}

int BioImageDialog::SeqImageT::allocateSequenceBuffers()
{
    waiting = true;
    return allocateFrameBuffer();
}

int BioImageDialog::SeqImageT::saveDataBuffer()
{
    const int st = appendToDataFile();
    if (st == 0)
        unsavedData = false;
    return st;
}

void BioImageDialog::SeqImageT::signalPauseCondition()
{
    {
        std::lock_guard<std::mutex> g(pauseLock_);
        ++pauseSignals_;
    }
    pauseCondition_.notify_all();
}

int BioImageDialog::SeqImageT::preExpose(double intervalMs)
{
    if (!sensor || !sensor->wantsPreExposure())
        return 0;
    DeviceClock& clock = deviceClock();
    const double t0 = clock.now();
    int st = running ? 0 : startAcquisition(true, 1.0f);
    if (st == 0)
        st = acquireChannelSet(true, true);
    if (st == 0) {
        ++preExposures;
        sleepOnPauseCondition(intervalMs * 0.001 - (clock.now() - t0));
        stopAcquisition();
    } else if (running) {
        if (st != 257) {
            deviceAbort();
            running = false;
        } else {
            stopAcquisition();
        }
    }
    return st;
}

void BioImageDialog::SeqImageT::sleepOnPauseCondition(double seconds)
{
    if (seconds <= 0)
        return;
    if (!steadyClock()) {
        // A test's clock: its sleep moves its time on.
        deviceClock().sleepFor(seconds);
        return;
    }
    std::unique_lock<std::mutex> l(pauseLock_);
    const std::uint64_t seen = pauseSignals_;
    sleepingBetweenFrames = true;
    // A pause, stop or cancel key pressed while the frame was taken signalled
    // before this sleep began: its flag still ends the sleep at once.
    pauseCondition_.wait_for(l, std::chrono::duration<double>(seconds), [&] {
        return pauseSignals_ != seen || pauseRequested || cameraStopRequest || cancelPressed_ || !acquisitionFlag ||
               kv::cancelRequested();
    });
    sleepingBetweenFrames = false;
}

// ---------------------------------------------------------------- controls

bool BioImageDialog::SeqImageT::doControl(long tag, double value)
{
    BioImageDialog& d = *dialog;
    const bool on = value != 0;
    switch (tag) {
    case 21: {
        pauseRequested = !pauseRequested;
        signalPauseCondition();
        const bool paused = pauseRequested;
        d.setItemString(21, paused ? "resume" : "pause");
        d.setItemString(40, paused ? "pausing" : "stop");
        if (kv::host::View* c = d.hasController() ? d.contentView() : nullptr)
            if (kv::host::View* v = c->viewWithTag(40))
                v->setEnabled(!paused);
        return true;
    }
    case 40:
        cameraStopRequest = true;
        pauseRequested = false;
        signalPauseCondition();
        return true;
    case 45: livePlotUpdate = on; return true;
    case 47: liveBetweenFrames = on; return true;
    case 49: saveEachSegment = !saveEachSegment; d.updateControls(); return true;
    case 69: useFixedInterval = on; return true;
    case 70: continueAfterFullImage = !continueAfterFullImage; d.updateControls(); return true;
    case 73: lapsePlotOn = !lapsePlotOn; d.updateControls(); return true;
    case 77: lapsePlotAutoscale = on; return true;
    case 1102: flimControlOn = on; return true;
    case 82: segmentLimit = std::int32_t(value); return true;
    case 83: segmentLimited = false; d.updateControls(); return true;
    case 99: segmentLimited = true; d.updateControls(); return true;
    case 127: fixedIntervalMs = std::int32_t(value); return true;
    case 39: {
        if (segmentedRecording) {
            segmentedRecording = false;
            // Between two segments (after an A/D-only one, or while the next is
            // due) no finish comes to release the controls: the switch does.
            if (!(d.state & camState::recording) && !waiting) {
                d.setRecordingLock(false);
                waiting = true;
            }
        } else {
            if (continueAfterFullImage && !saveEachSegment) {
                kv::host::beep();
                const long answer = confirmAutoSavePanel ? confirmAutoSavePanel(d) : 1;
                if (answer == 2)
                    return true;
                if (answer == 3)
                    saveEachSegment = true;
            }
            segmentedRecording = true;
            segmentsSinceSave = 0;
            waiting = true;
            segmentCount = 0;
            if (linkFlag(d.devlink, "adIsInterleaveExpose")) {
                d.devlink.set("adInterleaveCounter", kv::Value(0));
                cameraTurnMs = 0;
            }
        }
        d.setIdleInterval(segmentedRecording ? 10 : 50);
        d.updateControls();
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- the exposure loop

int BioImageDialog::SeqImageT::exposureLoop()
{
    if (hasNoData())
        if (int st = allocateFrameBuffer())
            return st;
    const double start = deviceClock().now();
    const double limitMs = timeUnitMs() * double(exposureTicks) + readoutAllowanceMs() + 1000.0;
    for (int c = 0; c < std::max(wavelengthCount, 1); ++c) {
        const double exposureStart = deviceClock().now();
        if (int st = deviceExpose(0, c))
            return st;
        for (bool busy = true;;) {
            if (int st = devicePoll(busy))
                return st;
            if (!busy)
                break;
            if (kv::cancelRequested())
                return 257;
            if ((deviceClock().now() - exposureStart) * 1000.0 > limitMs)
                return 268;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (int st = deviceReadFrame(0, c))
            return st;
    }
    actualDurationMs = std::max<std::int32_t>(1, std::int32_t(std::lround((deviceClock().now() - start) * 1000.0)));
    setNeedsDisplayInRect(nullptr);
    return 0;
}

// ---------------------------------------------------------------- sparse pixels

void BioImageDialog::SeqImageT::setSparsePixels(const std::vector<std::pair<int, int>>& pixels)
{
    sparseTiming.clear();
    sparsePixels.resize(0, false);
    for (const auto& [x, y] : pixels)
        sparsePixels.appendCopy((std::uint32_t(std::uint16_t(y)) << 16) | std::uint16_t(x));
    if (isSparsePixelMode())
        fixedPixelCount = sparsePixels.count();
}

std::vector<std::pair<int, int>> BioImageDialog::SeqImageT::sparsePixelPoints() const
{
    std::vector<std::pair<int, int>> out;
    out.reserve(std::size_t(sparsePixels.count()));
    for (std::int64_t i = 0; i < sparsePixels.count(); ++i) {
        const std::uint32_t e = *sparsePixels.at(i);
        out.emplace_back(int(e & 0xFFFF), int(e >> 16));
    }
    return out;
}

bool BioImageDialog::SeqImageT::fitRoisToSubArrays()
{
    auto normal = [](const rectT<double>& r) {
        return rectT<double>(std::min(r.o.x, r.o.x + r.s.x), std::min(r.o.y, r.o.y + r.s.y), std::abs(r.s.x),
                             std::abs(r.s.y));
    };
    bool changed = false;
    for (std::int64_t i = rois().count() - 1; i >= 0; --i) {
        Roi* roi = rois().at(i);
        if (!roi)
            continue;
        bool outside = false;
        for (std::int64_t k = 0; k < roi->elements.count() && !outside; ++k) {
            Roi::Element* e = roi->elements.at(k);
            if (!e)
                continue;
            const rectT<double> r = normal(e->rect);
            outside = true;
            for (std::int64_t s = 0; s < subArrayCount(); ++s) {
                const rectT<int> a = subArrayRect(s);
                const double l = std::max<double>(r.o.x, a.o.x), t = std::max<double>(r.o.y, a.o.y);
                const double rr = std::min<double>(r.o.x + r.s.x, a.o.x + a.s.x);
                const double b = std::min<double>(r.o.y + r.s.y, a.o.y + a.s.y);
                if (rr <= l || b <= t)
                    continue;
                outside = false;
                const rectT<double> clipped(l, t, rr - l, b - t);
                if (clipped.o != r.o || clipped.s != r.s) {
                    e->setRect(clipped);
                    changed = true;
                }
                break;
            }
        }
        if (outside) {
            rois().removeAt(i);
            changed = true;
        }
    }
    if (changed) {
        roiSet.activeRoi = -1;
        updateTimeCoursePlots();
        refreshAfterDataChange();
        setNeedsDisplayInRect(nullptr);
    }
    return changed;
}

void BioImageDialog::SeqImageT::refreshAfterSequenceDataChange()
{
    messageT reset;
    reset.code = 31258;
    broadcastToDependants(reset);
    onMain([this] { broadcastActiveRoiChanged(); });
    messageT changed;
    changed.code = 31259;
    const std::uint8_t kept = notifyAfterTimeCourses;
    notifyAfterTimeCourses = 0;
    broadcastToDependants(changed);
    notifyAfterTimeCourses = kept;
    refreshAfterDataChange();
}

// ---------------------------------------------------------------- the start

int BioImageDialog::SeqImageT::abortStart(int status)
{
    dialog->clearStateBits(camState::recordingBits);
    dialog->setRecordingLock(false);
    selectFilter(0, true);
    return status;
}

int BioImageDialog::SeqImageT::interleaveTurn(bool linked, bool& adOnly)
{
    adOnly = false;
    kv::Value& link = dialog->devlink;
    if (!(linked && linkFlag(link, "adIsInterleaveExpose")))
        return 0;
    const kv::Value* had = link.find("adInterleaveCounter");
    const long counter = had ? long(had->doubleValue()) + 1 : 1;
    link.set("adInterleaveCounter", kv::Value(std::int64_t(counter)));
    if (interleaveRefresh)
        interleaveRefresh(*dialog);
    const long c = long(linkNumber("adInterleaveCounter"));
    const long on = long(linkNumber("adInterleaveExposeOn"));
    if (c <= on)
        return 0;
    const long off = long(linkNumber("adInterleaveExposeOff"));
    if (c >= on + off)
        link.set("adInterleaveCounter", kv::Value(0));
    // The A/D sweep starts as late after the segment start as in a camera
    // segment; the wait runs off the main thread, the start comes back to it.
    // A stop of the recording, the stop request or the cancel key ends the
    // wait, and then no sweep starts.
    AdOnline* ad = AdOnline::shared();
    const bool autoSave = linkFlag(link, "adAutoSave");
    const double waitSeconds = cameraTurnMs * 0.001;
    adSweepPending = true;
    adSweepStop = false;
    kv::dispatch::globalAsync([this, ad, autoSave, waitSeconds] {
        auto stopped = [this] { return adSweepStop || closing || cameraStopRequest || kv::cancelRequested(); };
        DeviceClock& clock = deviceClock();
        const double end = clock.now() + waitSeconds;
        for (double left = waitSeconds; left > 0 && !stopped(); left = end - clock.now())
            clock.sleepFor(std::min(left, 0.01));
        kv::dispatch::async([this, ad, autoSave, stopped] {
            if (AdOnline::shared() == ad && segmentedRecording && !stopped()) {
                ad->autoSave = autoSave;
                ad->startSweepWithCamera(nullptr, true, -1);
            }
            adSweepPending = false;
        });
    });
    ++adOnlySegments;
    adOnly = true;
    return 0;
}

int BioImageDialog::SeqImageT::startLinkedSweep()
{
    AdOnline* ad = AdOnline::shared();
    if (cameraTurnTiming_) {
        cameraTurnMs = (deviceClock().now() - cameraTurnStart_) * 1000.0;
        cameraTurnTiming_ = false;
    }
    std::int64_t offsetUs = 0;
    const int st = ad->startSweepWithCamera(&offsetUs, true, segmentCount - 1);
    if (st != 0)
        return st;  // the camera records without the link
    startTime += double(offsetUs) * 1e-6;
    if (linkFlag(dialog->devlink, "adAutoSave"))
        ad->autoSave = true;
    linkedSweepStarted = true;
    return 0;
}

namespace {

struct SpecialFrame {
    std::int32_t flag;   // experiment flag bit, 0 for the leading F2
    int code;
    const char* key;
    int position;
};

const SpecialFrame specialFrames[] = {
    {Fura2Exp::expDark, 0, "dark", 0},
    {Fura2Exp::expExtra1, 4, "extra 1 (F3)", 3},
    {Fura2Exp::expExtra2, 5, "extra 2", 4},
    {Fura2Exp::expExtra3, 6, "extra 3", 5},
    {0, 2, "F2", 2},
};

} // namespace

int BioImageDialog::SeqImageT::takeSpecialFrames()
{
    for (const SpecialFrame& f : specialFrames) {
        const bool wanted = f.flag ? (expFlags & f.flag) != 0 : (firstF2 && wavelengthCount == 1);
        if (!wanted || frameCounter >= frameCount())
            continue;
        const std::int64_t k = frameCounter;
        ++frameCounter;
        // A stored dark image stands for the exposure: no channel code and no
        // condition are noted for it.
        const bool stored = f.flag == Fura2Exp::expDark && dialog && dialog->useStoredDark &&
                            dialog->storedDarkFrame(*this, k) >= 0;
        if (!stored)
            if (int st = snapWithFilter(k, 0, f.code, nullptr))
                return st;
        if (std::int32_t* t = frameTimeEntry(k))
            *t = 0;
        if (!stored) {
            channels.appendCopy(f.code);
            FilterDrive* d = drive();
            setCondition(f.key, d ? d->positionInfo(f.position) : kv::Value());
        }
        // The dark frame stands for every channel of frame 0.
        if (f.flag == Fura2Exp::expDark && wavelengthCount >= 2) {
            const std::int64_t bytes = pixelsPerFrame() * bytesPerPixel();
            const void* src = frameData(0, 0, 0, 0);
            for (int c = 1; c < wavelengthCount && src; ++c)
                if (void* dst = frameData(0, c, 0, 0))
                    std::memcpy(dst, src, std::size_t(bytes));
        }
        // The backup reads the frame when its turn comes: only a frame
        // already exposed (and copied into its channels) is handed to it.
        if (backupWriter)
            backupWriter(k);
    }
    return 0;
}

int BioImageDialog::storedDarkFrame(SeqImageT& s, std::int64_t frame)
{
    void* dst = s.frameData(frame, 0, 0, 0);
    if (!dst)
        return -1;
    for (int i = 0; i < int(storedReferenceImages.size()); ++i) {
        BioImage* r = storedReferenceImages[std::size_t(i)].get();
        // Only a frame of the same size can stand for the sequence's frame.
        if (!r || r->hasNoData() || r->pixelType_() != s.pixelType_() || r->binning != s.binning ||
            r->pixelsPerFrame() != s.pixelsPerFrame())
            continue;
        if (const void* src = r->frameData(0, 0, 0, 0)) {
            std::memcpy(dst, src, std::size_t(s.pixelsPerFrame() * s.bytesPerPixel()));
            return i;
        }
    }
    return -1;
}

int BioImageDialog::SeqImageT::startSequence(bool keepWindow, bool saveWhenDone)
{
    if (isSparsePixelMode()) {
        if (fixedPixelCount < 1)
            return errorf("Pixels are not selected in Sparse Pixel Mode.");
    } else {
        fixedPixelCount = 0;
    }
    const bool linked = isLinkedToOnlineAD();
    AdOnline* ad = linked ? AdOnline::shared() : nullptr;
    if (segmentedRecording) {
        if (ad && linkFlag(dialog->devlink, "adIsInterleaveExpose") && (ad->acquiring() || adSweepPending))
            return 0;  // the A/D still records its last sweep: the segment is skipped
        const std::int32_t before = segmentCount++;
        if (segmentLimited && before >= segmentLimit) {
            segmentedRecording = false;
            if (!waiting) {
                dialog->setRecordingLock(false);
                waiting = true;
            }
            dialog->updateControls();
            return 0;
        }
        bool adOnly = false;
        interleaveTurn(linked, adOnly);
        if (adOnly)
            return 0;
    }
    const std::uint16_t busyBits = camState::busy | camState::recording;
    const BioImageDialog* other = dialog->otherDialog();
    if ((dialog->state & busyBits) || (other && other != dialog && (other->state & busyBits)))
        return 256;
    if (requestedFrameCount < 1)
        return errorf("Number of frame is '0'!");
    setFrameCount(requestedFrameCount);
    linkedSweepStarted = false;
    cameraTurnTiming_ = false;
    if (ad && !ad->acquiring()) {
        if (linkFlag(dialog->devlink, "adIsPreceding"))
            return abortStart(errorf("Preceding Vavedez Parameter is not valid!"));
        if (linkFlag(dialog->devlink, "adIsInterleaveExpose") && segmentedRecording) {
            cameraTurnTiming_ = true;
            cameraTurnStart_ = deviceClock().now();
            cameraTurnMs = 0;
        }
    }
    if (linkedCopiesNotice)
        linkedCopiesNotice(*dialog, "startRecord");
    dialog->setStateWord(camState::recording);
    setCurrentFrame(0, false);
    // The event marks of the last recording do not belong to this one, nor
    // do the marks in the comment.
    eventMarks.deleteAll();
    removeCommentMarks();
    pauseRequested = false;
    dialog->setItemString(21, "pause");
    timeWindowStart = 0;
    timeWindowEnd = 10.0;
    if (!keepWindow) {
        dialog->focusControl.prepareZStack(*this);
        if (int st = allocateSequenceBuffers())
            return abortStart(st);
        BioImageUtilDlg& panel = BioImageUtilDlg::shared();
        panel.setUtilPanelImage(this, false);
        panel.setVisible(true);
        dialog->setRecordingLock(true);
    }
    restoreViewPending = false;
    flimStore.reset();
    if (sensor && sensor->flimCapable() && flimControlOn) {
        // A FLIM image of its own, its tables sized to the frames being recorded.
        auto flim = std::make_shared<FlimImage>();
        if (int st = flim->reset(*this))
            return abortStart(st);
        flimStore = std::move(flim);
    }
    evaluatedFrames = 0;
    frameCounter = 0;
    acquiredFrames = 0;  // the new recording's frames replace the last one's
    lineCounter = 0;
    planeCounter = 0;
    channels.resize(0, false);
    conditions = kv::Value::dictionary();
    collectConditions();
    stampStartDate();
    startTime = deviceClock().now();
    DeviceElement* focus = deviceGlobals::focusDevice;
    if (focus && focus->isConnected() && planeCount >= 2)
        startFocusPosition = AutofocusT::readFocusPosition();
    kv::log::printf(true, "\n[%s seq start]", localClockText().c_str());
    if (int st = takeSpecialFrames())
        return abortStart(st);
    // The end F2 frame's place holds the leading F2 frame until the real one is taken.
    if (endF2Reserved() && frameCount() >= 1) {
        const std::int64_t last = frameCount() - 1;
        const std::int64_t bytes = pixelsPerFrame() * bytesPerPixel();
        if (void* dst = frameData(last, 0, 0, 0)) {
            const void* f2 = firstF2 ? frameData(auxBitCount(), 0, 0, 0) : nullptr;
            if (f2 && last != auxBitCount())
                std::memcpy(dst, f2, std::size_t(bytes));
            else if (!f2)
                std::memset(dst, 0, std::size_t(bytes));
        }
    }
    if (frameCounter < timePointLimit()) {
        updateTimeCoursePlots();
        if ((firstF2 || lastF2) && wavelengthCount == 1) {
            FilterDrive* d = drive();
            if (!(d && d->motorized && d->motorServesPosition(2)))
                if (int st = waitManualFilterChange(1))
                    return abortStart(st);
        }
        startTime = deviceClock().now();
        if (ad && !ad->acquiring())
            startLinkedSweep();
        channels.resize(0, false);
        static const int codes[5] = {1, 2, 4, 5, 6};
        for (int c = 0; c < std::min(std::max(wavelengthCount, 1), 5); ++c)
            channels.appendCopy(codes[c]);
        if (FilterDrive* d = drive()) {
            kv::Value table = kv::Value::dictionary();
            for (std::int64_t i = 0; i < channels.count(); ++i)
                table.set(channelName(*channels.at(i)), kv::Value(d->positionName(*channels.at(i) == 1 ? 1 : 2)));
            table.set("model", kv::Value(d->name()));
            setCondition("filt", table);
        }
        {
            // The correlation window's fit tab starts over with the new data.
            const OnlineCorrelation& corr = onlineCorrelation();
            if (corr.prepare && corr.fitTabShown && corr.fitTabShown(*this))
                corr.prepare(*this);
        }
        setHoldsNewData(true);
        if (continuousRunFlag && continuousRunOption && scanMode != 2) {
            dialog->setStateWord(camState::recording | camState::continuousRun);
            frameTimeTarget = &startTime;
        } else {
            if (!keepWindow) {
                // A camera window shows its recording in an image window: no
                // window, no recording.
                if (dialog->hasController() && !hasController())
                    if (int st = openSequenceWindow())
                        return abortStart(st);
                BioImageUtilDlg::shared().setUtilPanelImage(this, false);
            }
            const bool lineOrFlag = continuousRunFlag || scanMode == 2;
            dialog->setStateWord(camState::recording | (lineOrFlag ? camState::lineScanRun : camState::softwareTimed));
            frameTimeTarget = nullptr;
        }
        framesShown = 0;
        subFrameShown = 0;
        workerRunning = true;  // the refresh loops run until the worker has ended
        ++recordingGeneration;
        kv::dispatch::globalAsync([this] { plotRefreshLoop(); });
        kv::dispatch::globalAsync([this] { displayRefreshLoop(); });
        const OnlineCorrelation& corr = onlineCorrelation();
        if (isSparsePixelMode() && fixedPixelCount <= onlineCorrelationMaxPixels && corr.fitTabShown &&
            corr.fitTabShown(*this)) {
            framesCorrelated = 0;
            kv::dispatch::globalAsync([this] { onlineCorrelationLoop(); });
        }
    }
    workerRunning = true;
    ++recordingsActive;  // until its finish has run
    kv::dispatch::globalAsync([this, linked, saveWhenDone] { recordingWorker(linked, saveWhenDone); });
    return 0;
}

// ---------------------------------------------------------------- the worker

void BioImageDialog::SeqImageT::recordingWorker(bool linked, bool saveWhenDone)
{
    BioImageDialog& d = *dialog;
    DeviceClock& clock = deviceClock();
    workerStatus = 0;
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    const std::int64_t limit = timePointLimit();
    auto stopCamera = [this] {
        if (running)
            stopAcquisition();
    };
    if (scanMode == 2) {
        // The camera's line-scan run succeeds by default; its read-out is not supported.
        stampStartDate();
        frameCounter = 1;
        workerStatus = 270;
        onMain([this] { recomputeRoiValues(); });
    } else if (continuousRunFlag && continuousRunOption) {
        const bool moved = exposuresPerFrame() <= 1 && drive();
        if (moved)
            selectFilter(1, false);
        int st = resumeAcquisition();
        if (moved)
            drive()->waitUntilIdle(10.0);
        const std::int64_t s = specialFrameCount();
        if (st == 0)
            st = acquireFrames(s, std::max<std::int64_t>(limit - s, 0), frameTimeEntry(s), frameTimeTarget, true,
                               true);
        selectFilter(0, false);
        workerStatus = st;
    } else {
        // The cancel key wakes the sleep between frames and the pause at once.
        cancelPressed_ = false;
        kv::CancelObserverScope cancelWatch([this] {
            cancelPressed_ = true;
            signalPauseCondition();
        });
        timespec cpu0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const auto wall0 = std::chrono::steady_clock::now();
        frameStartTimes.clear();
        frameStartTimes.reserve(std::size_t(std::max<std::int64_t>(limit, 0)));
        const double intervalMs = unitMs * double(std::max<std::int64_t>(frameIntervalOrExposure(), 1));
        int st = preExpose(intervalMs);
        double tf = clock.now();
        if (!linked)
            startTime = tf;
        stampStartDate();
        bool first = true;
        while (st == 0) {
            if (frameCounter >= limit)
                break;
            if (!acquisitionFlag) {
                st = 257;  // the buffers are being released
                break;
            }
            if (cameraStopRequest.exchange(false) || kv::cancelRequested() || cancelPressed_.exchange(false))
                break;  // a stop at the top of a turn ends the recording as complete
            if (pauseRequested) {
                stopCamera();
                d.setStateBits(camState::waiting);
                kv::dispatch::async([&d] { d.enableLiveViewControls(true); });
                {
                    // Resume, stop and the cancel key end the pause.
                    std::unique_lock<std::mutex> l(pauseLock_);
                    while (pauseRequested && acquisitionFlag && !kv::cancelRequested() && !cancelPressed_ &&
                           !cameraStopRequest)
                        pauseCondition_.wait_for(l, std::chrono::milliseconds(50));
                }
                d.clearStateBits(camState::waiting);
                // A stop or the cancel key during the pause cancels the recording.
                if (!acquisitionFlag || cameraStopRequest.exchange(false) || kv::cancelRequested() ||
                    cancelPressed_.exchange(false)) {
                    st = 257;
                    break;
                }
                // The full-frame live view the user may have run must end first.
                {
                    std::unique_lock<std::mutex> l(d.stateLock);
                    while ((d.state & camState::busy) && acquisitionFlag && !kv::cancelRequested())
                        d.stateChanged.wait_for(l, std::chrono::milliseconds(50));
                }
                if (kv::cancelRequested() || !acquisitionFlag) {
                    st = 257;
                    break;
                }
                // Recording again: the live view is the recording's until the next pause.
                kv::dispatch::async([&d] { d.enableLiveViewControls(false); });
                ++pauses;
                if ((st = preExpose(unitMs * double(std::max<std::int64_t>(frameIntervalOrExposure(), 1)))) != 0)
                    break;
            }
            const double D = useFixedInterval ? double(fixedIntervalMs)
                                              : unitMs * double(std::max<std::int64_t>(frameIntervalOrExposure(), 1));
            if (continuousRunFlag && !continuousRunOption) {
                stopCamera();
                const bool moved = exposuresPerFrame() <= 1 && drive();
                if (moved)
                    selectFilter(1, false);
                st = resumeAcquisition();
                if (moved)
                    drive()->waitUntilIdle(10.0);
                if (st == 0)
                    st = acquireFrames(frameCounter, limit - frameCounter, frameTimeEntry(frameCounter), &startTime,
                                       true, true);
                selectFilter(0, false);
                continue;
            }
            bool snapshotWaiting = false;
            // A microsecond's slack: a clock reading a hair short of the interval counts as due.
            if (first || (clock.now() - tf) * 1000.0 >= D - 1e-3) {
                first = false;
                tf = clock.now();
                if (frameStartTimes.size() < frameStartTimes.capacity())
                    frameStartTimes.push_back(tf);
                DeviceElement* focus = deviceGlobals::focusDevice;
                if (periodicAutofocus && focus && focus->isConnected() &&
                    clock.now() - lastAutofocusTime > double(autofocusIntervalSec)) {
                    stopCamera();
                    d.autofocus.run(false, true);
                    lastAutofocusTime = clock.now();
                }
                if ((st = d.waitStateClear(camState::busy, &acquisitionFlag)) != 0)
                    break;
                if (!running) {
                    if ((st = startAcquisition(true, 1.0f)) != 0)
                        break;
                    d.clearStateBits(camState::waiting);
                }
                if ((st = acquireChannelSet(false, false)) != 0)
                    break;
                const PeriodicSnapshot& p = d.snapshot;
                if (p.enabled && !(segmentedRecording && d.fullImageMode) && (p.unlimited || p.count < p.maximumCount)) {
                    stopCamera();
                    d.setStateBits(camState::waiting);
                    snapshotWaiting = true;
                }
            }
            if (liveBetweenFrames && !snapshotWaiting) {
                const double remainingMs = D - (clock.now() - tf) * 1000.0;
                if (remainingMs > 0) {
                    stopCamera();
                    d.setStateBits(camState::busy | camState::focusing | camState::liveLoop);
                    const std::pair<double, double> window{clock.now(), remainingMs * 0.001};
                    d.fullImage.liveLoop(&window);
                    d.clearStateBits(camState::liveBits);
                }
            }
            // Sleeps until the next frame is due; the pause and stop buttons wake it.
            const double waitMs = D - (clock.now() - tf) * 1000.0;
            if (waitMs > 1e-3 && frameCounter < limit)
                sleepOnPauseCondition(waitMs * 0.001);
        }
        if (running) {
            if (st != 0 && st != 257) {
                deviceAbort();
                running = false;
            } else {
                stopAcquisition();
            }
        }
        workerStatus = st;
        timespec cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        workerCpuSeconds = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        workerWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    int st = int(workerStatus);
    if ((st == 0 || st == 257) && endF2Reserved() && frameCounter < frameCount()) {
        const std::int64_t k = frameCounter;
        ++frameCounter;
        const double t = clock.now();
        double mid = 0;
        st = snapWithFilter(k, 0, 2, &mid);
        workerStatus = st;
        if (std::int32_t* e = frameTimeEntry(k))
            *e = std::int32_t(((t - startTime) * 1000.0 + mid) / unitMs);
        if (st == 0 && backupWriter)
            backupWriter(k);
        if (rois().count() > 0)
            onMain([this, k] { calcRoiTimeCoursesAtFrame(k, false); });
    }
    running = false;
    workerRunning = false;
    kv::dispatch::async([this, saveWhenDone] { finishSequence(saveWhenDone); });
}

int BioImageDialog::SeqImageT::openSequenceWindow()
{
    const std::string title = dialog && dialog->unit != 0 ? "sequence 2" : "sequence";
    return openImageWindow(true, &title, nullptr, true, aspectPercent, false);
}

// ---------------------------------------------------------------- the finish

void BioImageDialog::SeqImageT::finishSequence(bool saveWhenDone)
{
    BioImageDialog& d = *dialog;
    if (linkedCopiesNotice)
        linkedCopiesNotice(d, "finishRecord");
    // A run on the camera's own timing opened no window at its start: its
    // frames come on screen now.
    if (workerStatus == 0 && continuousRunFlag && continuousRunOption && scanMode != 2) {
        setHoldsNewData(true);
        setLoaded(frameCounter > 0);
        if (d.hasController() && !hasController())
            openSequenceWindow();
        BioImageUtilDlg::shared().setUtilPanelImage(this, false);
    }
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    if (FilterDrive* f = drive()) {
        const bool askDark = !f->motorized && ((wavelengthCount == 1 && lastF2) ||
                                                (wavelengthCount >= 2 && !returnDark &&
                                                 unitMs * double(frameIntervalOrExposure()) >= 2000.0));
        if (askDark)
            waitManualFilterChange(0);
        else
            f->selectFilter(nullptr, 0, true);
    }
    evaluatedFrames = scanMode == 2 ? lineCounter : frameCounter;
    {
        // Every window learns that the sequence holds new frames (its plots drop their filtered values).
        messageT m;
        m.code = 31261;
        m.objectRef = static_cast<SeqImage*>(this);
        broadcastMessageRecord(&m);
    }
    if (frameCounter > 0)
        timeWindowEnd = timeOfFrame(frameCounter - 1) * 0.001;
    if (livePlotUpdate)
        plotsFullRefreshPending = true;
    {
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
    }
    roiValuesStale = true;
    DeviceElement* focus = deviceGlobals::focusDevice;
    if (focus && focus->isConnected() && planeCount >= 2)
        AutofocusT::moveFocus(startFocusPosition);
    if (frameCounter > 0)
        setFrameCount(frameCounter);
    idle = true;
    unsavedData = true;
    describeObjective();
    hasRecordedData = frameCounter > 0;
    setLoaded(frameCounter > 0);
    d.clearStateBits(camState::recordingBits);
    if (!(segmentedRecording && !waiting))
        d.setRecordingLock(false);
    if (workerStatus == 0)
        saveAtFinish(saveWhenDone);
    autoScaleDisplayRanges();
    needsRender = 1;
    setNeedsDisplayInRect(nullptr);
    // The utility panel follows the recorded sequence and is shown.
    BioImageUtilDlg::shared().setUtilPanelImage(this, false);
    BioImageUtilDlg::shared().setVisible(true);
    if (!segmentedRecording || waiting) {
        d.updateControls();
    } else if ((deviceClock().now() - segmentTimerStart) * 1000.0 >= segmentInterval - 20.0) {
        ++finishCount;
        --recordingsActive;
        return;  // the dialog's tick starts the next segment
    }
    workerRunning = false;
    const int st = int(workerStatus);
    if (st != 0 && st != 257 && !quietAlerts)
        alertForError(st);
    ++finishCount;
    --recordingsActive;
}

void BioImageDialog::SeqImageT::saveAtFinish(bool saveWhenDone)
{
    bool save = false;
    if (saveWhenDone)
        save = true;
    else if (segmentedRecording && saveEachSegment)
        save = segmentsSinceSave == 0;
    else
        return;
    if (save) {
        const int st = saveSequence();
        workerStatus = st;
        if (st != 0) {
            if (!quietAlerts)
                alertForError(st);
        } else if (seqWindowFlag("isSegmentsLog")) {
            std::tm tm{};
            const std::time_t t = std::time_t(exp_time);
            localtime_r(&t, &tm);
            std::string id = dataId();
            if (id.size() > 11)
                id.resize(11);
            kv::log::printf(true, "%02d:%02d:%02d saved seq image (data id: \"%s\" in file \"%s\").\n", tm.tm_hour,
                            tm.tm_min, tm.tm_sec, id.c_str(), datafile.name().c_str());
        }
        addLapsePoint();
    }
    const std::int32_t c = segmentsSinceSave;
    segmentsSinceSave = c + 1;
    if (c >= std::int32_t(seqWindowNumber("segmentsAutoSaveInterleave")))
        segmentsSinceSave = 0;
}

// ---------------------------------------------------------------- saving

kv::Value& BioImageDialog::SeqImageT::seqWindowSettings()
{
    if (kv::Value* w = windic())
        return *w;
    return ownWindowSettings;
}

bool BioImageDialog::SeqImageT::seqWindowFlag(const char* key)
{
    const kv::Value* v = seqWindowSettings().find(key);
    return v && v->boolValue();
}

double BioImageDialog::SeqImageT::seqWindowNumber(const char* key)
{
    const kv::Value* v = seqWindowSettings().find(key);
    return v ? v->doubleValue() : 0.0;
}

int BioImageDialog::SeqImageT::saveSequence()
{
    if (!hasRecordedData)
        return 256;
    std::memset(linkedAdId_, 0, sizeof linkedAdId_);
    if (isLinkedToOnlineAD() && linkFlag(dialog->devlink, "adAutoSave")) {
        AdOnline* ad = AdOnline::shared();
        if (ad->acquiring()) {
            // The running sweep will be saved under the id after the record's current one.
            const std::string current = ad->dataId();
            ad->makeNextDataId();
            const std::string next = ad->dataId();
            std::memcpy(linkedAdId_, next.data(), std::min<std::size_t>(next.size(), 10));
            ad->dataIdString(current.c_str(), false);
            ad->autoSave = true;
        } else if (!ad->hasNoData()) {
            if (!ad->header_overwritable)
                ad->handleControl(2015);
            const std::string id = ad->dataId();
            std::memcpy(linkedAdId_, id.data(), std::min<std::size_t>(id.size(), 10));
        }
    }
    if (!datafile.hasLocation())
        return errorf("No data file is chosen for the sequence.");
    if (datafile.exists()) {
        const std::string id = fileDataID();
        if (!id.empty())
            dataIdString(id.c_str(), false);
        else if (dataId().empty())
            dataIdString(nullptr, true);
        if (int st = makeNextDataId())
            return st;
    } else {
        if (int st = datafile.create(imageFileCreator, imageFileType))
            return st;
        if (dataId().empty())
            dataIdString(nullptr, true);
        else if (int st = makeNextDataId())
            return st;
    }
    // The wait cursor over the current one while the frames are written.
    kv::host::DialogHost* host = kv::host::dialogHost();
    const long cursorBefore = host ? host->currentCursor() : 0;
    if (host)
        host->setCursor(nullptr, 8000);
    const int st = saveToDataFile(2);
    if (host)
        host->setCursor(nullptr, cursorBefore);
    if (st == 0) {
        unsavedData = false;
        std::string id = dataId();
        if (id.size() > 11)
            id.resize(11);
        kv::log::printf(false, "\n[%s seq save '%s' (%s)]", localClockText().c_str(), datafile.name().c_str(), id.c_str());
    }
    return st;
}

void BioImageDialog::SeqImageT::setHoldsNewData(bool flag)
{
    saveNeededFlag = flag;
    onMainThread([this] { setNeedsDisplayInRect(nullptr); });
}

int BioImageDialog::SeqImageT::confirmSave()
{
    if (!hasRecordedData || !unsavedData || skipSaveConfirmation) {
        setHoldsNewData(false);
        return 2;
    }
    kv::host::beep();
    if (!confirmSavePanel) {
        setHoldsNewData(false);
        return 1;
    }
    if (confirmSaveWaits)
        return 0;
    confirmSaveWaits = true;
    struct Asked {
        bool& waits;
        ~Asked() { waits = false; }
    } asked{confirmSaveWaits};
    for (;;) {
        const long tag = confirmSavePanel(*this);
        if (tag == 1)
            break;
        if (tag == 2) {
            const int st = saveSequence();
            if (st == 263)
                alertf({}, false, "Disk full");
            else if (st != 0)
                alertf({}, false, "Save failed");
            // A recording that could not be saved is kept: what asked gives way.
            if (st != 0)
                return 0;
            break;
        }
        if (tag == 6)
            return 0;
        if (tag == 5) {
            ElOpFile chosen;
            if (saveAs(chosen, true, nullptr) == 0)
                datafile = chosen;
        }
    }
    setHoldsNewData(false);
    return 1;
}

int BioImageDialog::SeqImageT::saveAs(ElOpFile& file, bool selectPrompt, bool* compress, int* jpegQuality)
{
    const int st = SeqImage::saveAs(file, selectPrompt, compress, jpegQuality);
    if (st == 0 && hasRecordedData) {
        unsavedData = false;
        setHoldsNewData(false);
    }
    return st;
}

int BioImageDialog::SeqImageT::addLapsePoint()
{
    if (!lapsePlotOn || rois().count() == 0 || !addLapsePointHook)
        return 0;
    return addLapsePointHook(*this);
}
