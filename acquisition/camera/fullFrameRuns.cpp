// Full-frame acquisition runs: a take (one frame over its channels, averaged,
// with a dark reference) and the live focus picture (the camera streams, a
// frame worker hands frames over, the loop shows them on the main thread).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <time.h>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/fullFrameHelpers.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "devices/FocusDrive.h"
#include "foundation/alert.h"
#include "platform/cancel.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace {

// Filter position of a channel code (the position index the drive names).
int filterPosition(int code)
{
    // The table counts from 1 and the result from 0: code 1 gives position 1, code 2 gives 2 and
    // code 4 gives 3. Codes 0 and 3 and those outside 0 to 6 give position 0.
    static const int map[7] = {1, 2, 3, 0, 4, 5, 6};
    const int m = code >= 0 && code <= 6 ? map[code] : 0;
    return std::max(m - 1, 0);
}

// The exposure factor of a channel code through the drive's duration factors.
float exposureFactor(int code)
{
    FilterDrive* d = deviceGlobals::filterDrive;
    if (!d || !d->hasDurationFactors())
        return 1.0f;
    const float table[7] = {1.0f, d->durationFactors[0], d->durationFactors[1], d->durationFactors[2],
                            d->durationFactors[2], d->durationFactors[3], d->durationFactors[4]};
    // Code 1 is the reference with factor 1. Code 0 takes the drive's first factor, code 2 the
    // second, codes 3 and 4 share the third, and 5 and 6 take the last two.
    static const int map[7] = {1, 0, 2, 3, 4, 5, 6};
    return code >= 0 && code <= 6 ? table[map[code]] : 1.0f;
}

bool driveInUse()
{
    FilterDrive* d = deviceGlobals::filterDrive;
    return d && d->inUse && d->isConnected();
}

// Sets the drive for a channel code: 257 when cancelled; other failures are not reported.
int setUpFilter(int code, bool wait)
{
    // Having no drive to move counts as success, so runs without filters need no special path.
    if (!driveInUse())
        return 0;
    const int st = deviceGlobals::filterDrive->moveToPosition(filterPosition(code), wait, 0, 0);
    return st == 257 ? 257 : 0;
}

// Counts the calling thread only, so two readings can be subtracted only when they come from the
// same thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Blocks until the main thread has run the job, which is why callers may capture locals by
// reference. The main thread must keep serving its queue meanwhile; a plain wait there for a run's
// end would deadlock.
void onMain(const std::function<void()>& job)
{
    kv::dispatch::sync(job);
}

} // namespace

// The camera is asked before the stop flag and the clock, so a frame that is ready at the deadline
// still counts, and even a limit of 0 polls once. The result is 0, the camera's error, the stop
// check's code, or 268 for a time-out.
int BioImageDialog::FullImageT::waitForFrame(double limitMs)
{
    DeviceClock& clock = deviceClock();
    const double end = clock.now() + limitMs * 0.001;
    for (;;) {
        bool busy = false;
        if (int st = devicePoll(busy))
            return st;
        if (!busy)
            return 0;
        if (int st = cameraStopCheck())
            return st;
        if (clock.now() >= end)
            return 268;
    }
}

// Claims the dialog on the calling thread and leaves the work to runBody() in the background. A
// result of 0 means only that the run was queued; its outcome arrives through finishRun(). A busy
// dialog refuses with 256 and nothing is changed.
int BioImageDialog::FullImageT::startRun(bool focus, std::function<void(int)> completion)
{
    BioImageDialog* d = dialog;
    if (!d || d->isBusy())
        return 256;
    zoomDevice();
    if (focus) {
        planeCount = 1;
        currentZ = 0;
        d->setStateBits(camState::busy | camState::focusing | camState::liveLoop);
        kv::dispatch::async([d] { d->updateControls(); });
        setChannelMode(liveFilterCode);
        // The camera hears which filter the live picture looks through.
        if (FilterDrive* drive = deviceGlobals::filterDrive) {
            const std::string name = drive->positionName(filterPosition(liveFilterCode));
            if (!name.empty())
                setParameter("filt", kv::Value(name));
        }
        // Only live runs set this, so stopAndWait() returns at once during a take. The stop flag
        // is cleared before the body is queued; clearing it in the body could erase a stop
        // requested in between.
        running = true;  // the run owns the loop from here until its end
        stopRequest = false;
    } else {
        // Busy from the start, so a second take can't slip in before the body runs.
        d->setStateBits(camState::busy | camState::taking);
    }
    // Raised before the body is queued, so releaseBuffers() cannot find a count of 0 while a run
    // is about to start.
    ++runsActive;  // until finishRun has run
    kv::dispatch::globalAsync([this, focus, completion] { runBody(focus, completion); });
    return 0;
}

// Runs on a background thread and sends window and buffer work to the main thread. Channels, plane
// count and read region are settled first because the buffer is allocated for them. A failed step
// skips the later ones, but the end of the run is still signalled and finishRun() still queued.
void BioImageDialog::FullImageT::runBody(bool focus, std::function<void(int)> completion)
{
    BioImageDialog* d = dialog;
    int st = 0;
    if (!focus) {
        kv::dispatch::async([d] { d->updateControls(); });
        expFlags &= ~(Fura2Exp::expDark | Fura2Exp::expExtra1 | Fura2Exp::expExtra2 | Fura2Exp::expExtra3);
        firstF2 = lastF2 = 0;
        channels.resize(0, false);
        // slot[i] is the switch that selects code order[i]. Switches 0 and 3 give the channel list
        // 4, 0, since code 0 comes last whatever its switch number. With no switch set, or no
        // filter drive, the list is code 0 alone.
        static const int order[6] = {1, 2, 4, 5, 6, 0};
        static const int slot[6] = {1, 2, 3, 4, 5, 0};
        if (deviceGlobals::filterDrive)
            for (int i = 0; i < 6; ++i)
                if (takeChannels[std::size_t(slot[i])])
                    channels.appendCopy(order[i]);
        if (channels.count() == 0)
            channels.appendCopy(0);
        onMain([this] { setChannelCount(std::int32_t(std::min<std::int64_t>(channels.count(), maxChannels))); });
        publishFilterTable();
        setFrameCount(1);
        // The focus control's z stack when takes take one (else one slice).
        onMain([this, d] { d->focusControl.prepareZStack(*this); });
    }
    prepareReadRegion(useSubArrays);
    onMain([this, &st] {
        st = allocateFrameBuffer();
        if (st == 0)
            showImageWindow();
    });
    if (st == 0) {
        const int k = focus ? 1 : 0;
        const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
        if (!autoExposureOn) {
            // 25 ms at 0.5 ms per tick is 50 ticks. The lower limit of 1 keeps a very short
            // setting from becoming no exposure at all.
            setExposureTicks(std::max<std::int64_t>(1, std::int64_t(double(exposureMs[k]) / unitMs)));
        } else {
            // Each exposure tried shows in the run's exposure field.
            const long field = focus ? 81 : 41;
            // (the field's value is the main thread's: it is written there, before the run's end)
            const auto show = [this, k, unitMs, field] {
                // Computed here and captured by value, because the tick count may have changed
                // again by the time the main thread runs the job.
                const float ms = float(unitMs * double(exposureTicks));
                kv::dispatch::async([this, k, ms, field] {
                    exposureMs[k] = ms;
                    if (dialog)
                        dialog->updateStatusField(field);
                });
            };
            st = autoExposure(show);
            show();
        }
    }
    if (st == 0 && focus) {
        runStatus = liveLoop(nullptr);
        st = runStatus;
    } else if (st == 0) {
        measuredFrameMs = -1;
        st = prepareAveraging();
        if (st == 0) {
            st = take();
            // Each snap goes on the stage map at the stage position (while the map shows).
            if (st == 0)
                addToStageMap();
            // Called before the run is marked as ended and before finishRun(), so the dialog still
            // counts as busy inside the completion.
            if (completion)
                onMain([&] { completion(st); });
        }
        // The filter goes back to code 0 whether the take succeeded or not. A live run does this
        // itself at the end of liveLoop().
        setUpFilter(0, false);
    }
    {
        // Changed under the lock that stopAndWait() waits with. Otherwise a waiter could test the
        // flag, miss the notification and sleep on.
        std::lock_guard<std::mutex> g(runLock_);
        running = false;
    }
    runEnded_.notify_all();
    kv::dispatch::async([this, st] { finishRun(st); });
}

// Touches windows, so it has to run on the main thread. It opens the image window the first time,
// or again after it was closed, and brings back a hidden one; a visible window is left alone.
void BioImageDialog::FullImageT::showImageWindow()
{
    if (!dialog || !dialog->hasController())
        return;
    if (!hasController()) {
        const std::string title = dialog->unit == 0 ? "full frame" : "full frame 2";
        openImageWindow(true, &title, nullptr, false, aspectPercent, true);
        // The scan line knob joins the window's view (again, when the window was closed before).
        if (imageViewCore) {
            if (!lineScanKnob)
                lineScanKnob = std::make_unique<LinescanKnobForCCDFullImage>(dialog);
            else
                lineScanKnob->setImg(this);
        }
    } else if (kv::host::Window* w = window(); w && !w->isVisible()) {
        w->show();
    }
}

// The last step of a run, on the main thread. Clearing the state bits lets startRun() accept a new
// run, and lowering the count lets releaseBuffers() go on. A cancelled run (257) ends without an
// alert.
void BioImageDialog::FullImageT::finishRun(int status)
{
    cameraStopRequest = false;
    if (BioImageDialog* d = dialog) {
        d->clearStateBits(camState::liveBits);
        d->updateControls();
    }
    rememberSettings();
    // The utility panel follows the full frame and shows its new frame (the other copies hear of it).
    BioImageUtilDlg::shared().setUtilPanelImage(this, true);
    runStatus = status;
    --runsActive;
    if (status != 0 && status != 257 && !quietAlerts)
        alertForError(status);
}

void BioImageDialog::FullImageT::releaseBuffers()
{
    stopAndWait();
    // A take in progress ends at its next frame, which is refused.
    acquisitionFlag = false;
    // The buffers may be freed only after finishRun() has run for each run. That call and the
    // run's display steps are served by the main queue, so a caller on the main thread has to
    // drain it here or wait for ever.
    while (runsActive > 0) {
        if (kv::dispatch::isMainThread())
            kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BioImageDialogCamera::releaseBuffers();
    averageSums.clear();
    // clear() keeps the capacity; this asks for the memory itself to be given back.
    averageSums.shrink_to_fit();
    averagedCount = 0;
}

int BioImageDialog::FullImageT::stopAndWait()
{
    if (!running)
        return 0;
    stopRequest = true;
    runEnded_.notify_all();
    if (kv::dispatch::isMainThread()) {
        // The run hands its display steps to this thread: keep running them until it ends.
        if (kv::host::DialogHost* h = kv::host::dialogHost()) {
            h->runModalEvents([](const kv::host::ModalEvent&) { return true; }, nullptr,
                              [this] { return !running.load(); });
        } else {
            while (running) {
                kv::dispatch::drainMainQueue();
                std::unique_lock<std::mutex> l(runLock_);
                runEnded_.wait_for(l, std::chrono::milliseconds(1), [this] { return !running.load(); });
            }
        }
        kv::dispatch::drainMainQueue();
    } else {
        // Off the main thread a plain wait is enough, since the main thread stays free to serve
        // the run's display steps.
        std::unique_lock<std::mutex> l(runLock_);
        runEnded_.wait(l, [this] { return !running.load(); });
    }
    return 0;
}

// ---------------------------------------------------------------- channels and regions

void BioImageDialog::FullImageT::setChannelMode(int code)
{
    expFlags &= ~(Fura2Exp::expDark | Fura2Exp::expExtra1 | Fura2Exp::expExtra2 | Fura2Exp::expExtra3);
    if (code == 0)
        expFlags |= Fura2Exp::expDark;
    else if (code == 4)
        expFlags |= Fura2Exp::expExtra1;
    else if (code == 5)
        expFlags |= Fura2Exp::expExtra2;
    else if (code == 6)
        expFlags |= Fura2Exp::expExtra3;
    lastF2 = 0;
    // Such a camera delivers both channels at once, so either code gives two channels and firstF2
    // stays 0.
    if ((code == 1 || code == 2) && isTwoChannelCamera()) {
        firstF2 = 0;
        setChannelCount(2);
    } else {
        firstF2 = code == 2 ? 1 : 0;
        setChannelCount(code == 51 ? 3 : code == 50 ? 2 : 1);
    }
    channels.resize(0, false);
    // The combined codes stand for several channels: 50 is codes 1 and 2, and 51 adds code 4. The
    // counts 2 and 3 set above must match these lists.
    if (code == 50 || code == 51) {
        channels.appendCopy(1);
        channels.appendCopy(2);
        if (code == 51)
            channels.appendCopy(4);
    } else {
        channels.appendCopy(code);
    }
    BioImage::setFrameCount(1);
}

void BioImageDialog::FullImageT::publishFilterTable()
{
    FilterDrive* d = deviceGlobals::filterDrive;
    if (!d)
        return;
    kv::Value table = kv::Value::dictionary();
    for (std::int64_t i = 0; i < channels.count(); ++i) {
        const int code = *channels.at(i);
        const std::string name = d->positionName(filterPosition(code));
        if (!name.empty())
            table.set(channelName(code), kv::Value(name));
    }
    // Tested before the model is added, which would make the table look filled even when no
    // position has a name.
    if (table.size() == 0)
        return;
    table.set("model", kv::Value(d->name()));
    setParameter("filt", table);
}

void BioImageDialog::FullImageT::prepareReadRegion(bool fromSubArrays)
{
    subRects.truncate(0);
    SeqImageT* seq = dialog ? &dialog->liveSequence : nullptr;
    const vec2<std::int32_t> b{std::max(binning.x, 1), std::max(binning.y, 1)};
    if (fromSubArrays && seq && seq->scanMode != 2) {
        const int sx = std::max(seq->binning.x, 1), sy = std::max(seq->binning.y, 1);
        for (std::int64_t i = 0; i < seq->subArrayCount() && subRects.count() < maxSubRects(); ++i) {
            const rectT<int> c = seq->subArrayRect(i);
            // Sub arrays are given in the sequence's binned pixels, so they go to sensor pixels
            // first and then to this image's binning. An x of 10 and a width of 20 at binning 4
            // are 40 and 80 on the sensor, and 20 and 40 here at binning 2.
            const rectT<int> s(c.o.x * sx, c.o.y * sy, c.s.x * sx, c.s.y * sy);
            subRects.appendCopy(rectT<int>(s.o.x / b.x, s.o.y / b.y, s.s.x / b.x, s.s.y / b.y));
        }
    } else if (fromSubArrays && seq) {
        const int* l = seq->scanLine;
        const int x0 = std::min(l[0], l[2]), y0 = std::min(l[1], l[3]);
        // Both end points belong to the line, hence the + 1. A horizontal line has height 1, which
        // a coarser binning would divide down to 0; the lower limit of 1 below keeps it readable.
        const int w = std::abs(l[2] - l[0]) + 1, h = std::abs(l[3] - l[1]) + 1;
        subRects.appendCopy(rectT<int>(x0 * seq->binning.x / b.x, y0 * seq->binning.y / b.y,
                                                 std::max(w * seq->binning.x / b.x, 1),
                                                 std::max(h * seq->binning.y / b.y, 1)));
    }
    // With no sub array to use, the whole frame is read, so the region list does not stay empty.
    if (subRects.count() == 0) {
        const rectT<int> f = frameRect();
        subRects.appendCopy(rectT<int>(f.o.x / b.x, f.o.y / b.y, f.s.x / b.x, f.s.y / b.y));
    }
    useSubArrays = fromSubArrays;
}

// ---------------------------------------------------------------- averaging

int BioImageDialog::FullImageT::prepareAveraging()
{
    averagedCount = 0;
    averageSums.clear();
    // Without averaging the sums stay empty, and averageStep() takes that as the sign to leave the
    // frame alone.
    if (averagingCount() <= 1)
        return 0;
    // One sum for each pixel of each channel and plane. averageStep() walks them plane by plane
    // with the channels inside, and checks its place against this size.
    const std::int64_t n = pixelsPerFrame() * std::max(wavelengthCount, 1) * std::max<std::int64_t>(planeCount, 1);
    try {
        averageSums.assign(std::size_t(n), 0.0);
    } catch (...) {
        alertf({}, false, "Memory shortage for average frame buffer. Reduce average number.");
        return 256;
    }
    return 0;
}

// Adds the new frame to the sums and writes the mean so far back into the frame. A pixel of 10 and
// then 21 shows 10, then 15: integer types drop the fraction. The sums keep the full 31, so the
// loss does not build up over the frames.
void BioImageDialog::FullImageT::averageStep()
{
    if (averagingCount() <= 1 || averageSums.empty())
        return;
    const std::int64_t per = pixelsPerFrame();
    // Also the counter that ends the averaging loop in take().
    ++averagedCount;
    std::size_t at = 0;
    for (std::int64_t z = 0; z < std::max<std::int64_t>(planeCount, 1); ++z)
        for (int c = 0; c < std::max(wavelengthCount, 1); ++c) {
            void* p = frameData(0, c, 0, z);
            if (!p || at + std::size_t(per) > averageSums.size())
                return;
            double* s = averageSums.data() + at;
            const double k = 1.0 / double(averagedCount);
            auto blend = [&](auto* px) {
                for (std::int64_t i = 0; i < per; ++i) {
                    s[i] += double(px[i]);
                    px[i] = static_cast<std::remove_reference_t<decltype(*px)>>(s[i] * k);
                }
            };
            switch (pixelType_()) {
            case 1: blend(static_cast<std::uint8_t*>(p)); break;
            case 7: blend(static_cast<std::int8_t*>(p)); break;
            case 3: blend(static_cast<std::int16_t*>(p)); break;
            case 2: case 4: case 5: blend(static_cast<std::uint16_t*>(p)); break;
            case 8: blend(static_cast<std::int32_t*>(p)); break;
            case 6: blend(static_cast<float*>(p)); break;
            default: break;
            }
            at += std::size_t(per);
        }
}

// ---------------------------------------------------------------- take and snap

int BioImageDialog::FullImageT::exposeChannel(int index, int code, float factor, bool planeMode)
{
    if (index >= std::max(wavelengthCount, 1))
        return 256;
    // With the dialog's screen-off option the displays are captured (black)
    // for the exposure and released when it ends, however it ends.
    struct DisplaysCaptured {
        bool on;
        // The option is copied at the start, so the release matches the capture even if the option
        // is changed during the exposure.
        explicit DisplaysCaptured(bool capture) : on(capture)
        {
            if (on)
                onMain([] {
                    if (kv::host::Host* h = kv::host::host())
                        h->captureDisplays();
                });
        }
        ~DisplaysCaptured()
        {
            if (on)
                onMain([] {
                    if (kv::host::Host* h = kv::host::host())
                        h->releaseDisplays();
                });
        }
    } captured(dialog && dialog->screenOffDuringExposure);
    int st = setUpFilter(code, channels.count() < 2);
    if (st == 257)
        return 257;
    if ((st = startAcquisition(true, factor)) != 0)
        return st;
    if ((st = deviceExpose(0, index)) != 0) {
        stopAcquisition();
        return st;
    }
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    // Unless the planes are stepped one by one, a single exposure call covers the whole stack and
    // the time limit grows with it. 100 ms at factor 2 over 10 planes allows 2000 ms plus the
    // readout allowance.
    const double n = planeMode ? 1.0 : double(std::max(planeCount, 1));
    st = waitForFrame(unitMs * double(exposureTicks) * factor * n + readoutAllowanceMs());
    if (st == 0) {
        std::lock_guard<std::mutex> g(transferLock);
        st = deviceReadFrame(0, index);
    }
    const int stop = stopAcquisition();
    return st ? st : stop;
}

void BioImageDialog::FullImageT::stampTime()
{
    stampStartDate();
}

void BioImageDialog::FullImageT::showTakenFrame()
{
    setLoaded(true);
    stampTime();
    // The mean has to be in the frame before the display range is computed and the picture drawn,
    // or both would show the single frame.
    averageStep();
    updateDisplayRange();
    if (dialog) {
        dialog->updateStatusField(74);
        dialog->updateStatusField(51);
    }
    renderFrame(0);
    setNeedsDisplayInRect(nullptr);
}

// True when the program itself moves the focus between planes. When the drive runs the stack, or
// there is one plane, take() makes a single pass.
bool BioImageDialog::FullImageT::planeModeActive() const
{
    const FocusDrive* drive = focusDrive();
    return drive && drive->isConnected() && planeCount > 1 && !drive->runsStack;
}

int BioImageDialog::FullImageT::selectZSlice(std::int64_t z)
{
    FocusDrive* drive = focusDrive();
    if (!drive)
        return 270;
    const double start = drive->stackStart, end = drive->stackEnd;
    const std::int64_t n = std::max<std::int64_t>(planeCount, 1);
    // Planes are spread evenly with both ends included: from 0 to 10 with 5 planes, plane 2 is at
    // 5. One plane stays at the start, which avoids a division by 0.
    const double at = n < 2 ? start : start + double(z) * (end - start) / double(n - 1);
    return drive->moveTo(drive->deviceFromUser(at), 0, true);
}

// Repeats the whole pass, slices and channels, until the average is complete. The first error ends
// it and is returned. Waits for the camera happen on this thread; only the display steps go to the
// main thread.
int BioImageDialog::FullImageT::take()
{
    if (std::int32_t* t = frameTimeEntry(0))
        *t = 0;
    acquiredFrames = 1;
    // Decided once for the take. The first pass measures the dark reference if it is due, which
    // clears the mark, so later averaging passes reuse it.
    darkReferenceStale();
    const bool planes = planeModeActive();
    const std::int64_t slices = planes ? planeCount : 1;
    const int nc = std::max(wavelengthCount, 1);
    const std::size_t sliceBytes = std::size_t(pixelsPerFrame()) * std::size_t(bytesPerPixel());
    // Slice 0 of every channel is where each exposure lands; it is kept aside
    // until the last slice has been taken.
    std::vector<unsigned char> side(planes ? sliceBytes * std::size_t(nc) : 0);
    planeModeRun = planes;
    int st = 0;
    do {
        planeCounter = 0;
        for (std::int64_t z = 0; z < slices && st == 0; ++z) {
            if (planes)
                st = selectZSlice(z);
            if (st == 0)
                st = measureDarkReference();
            if (st == 0) {
                if (exposuresPerTake() == 1) {
                    // One exposure fills all channels, so the first channel's filter serves for
                    // all of them and no channel factor applies.
                    st = exposeChannel(0, channels.count() ? *channels.at(0) : 1, 1.0f, planes);
                } else {
                    for (int i = 0; i < nc && st == 0; ++i) {
                        const int code = i < channels.count() ? *channels.at(i) : 1;
                        st = exposeChannel(i, code, exposureFactor(code), planes);
                    }
                }
            }
            // Without plane stepping the frame is already in place and the loop ends after one
            // pass, with st telling whether it worked.
            if (st != 0 || !planes)
                break;
            for (int c = 0; c < nc; ++c) {
                const unsigned char* from = static_cast<const unsigned char*>(frameData(0, c, 0, 0));
                // With three slices, slice 0 goes to the side buffer and slices 1 and 2 straight
                // to their planes. Plane 0 has been overwritten twice by then and gets its own
                // picture back from the side buffer after the loop.
                unsigned char* to = z == 0 ? side.data() + sliceBytes * std::size_t(c)
                                           : static_cast<unsigned char*>(frameData(0, c, 0, z));
                if (from && to)
                    std::memcpy(to, from, sliceBytes);
            }
            ++planeCounter;
            // The last slice is left out because showTakenFrame() draws right after it.
            if (z < slices - 1)
                onMain([this, z] { showSlice(z); });
        }
        if (st == 0 && planes) {
            for (int c = 0; c < nc; ++c)
                if (unsigned char* to = static_cast<unsigned char*>(frameData(0, c, 0, 0)))
                    std::memcpy(to, side.data() + sliceBytes * std::size_t(c), sliceBytes);
        }
        // (after the last slice, so every slice has the reference taken off once)
        if (st == 0)
            subtractDarkReference();
        if (st == 0)
            onMain([this] { showTakenFrame(); });
    } while (st == 0 && averagingCount() > 1 && averagedCount < averagingCount());
    planeModeRun = false;
    return st;
}

void BioImageDialog::FullImageT::showSlice(std::int64_t z)
{
    currentZ = z;
    // Without automatic gain the range stays fixed, so the slices can be compared by eye while the
    // stack runs.
    if (autoGain)
        updateDisplayRange();
    renderFrame(0);
    setNeedsDisplayInRect(nullptr);
}

int BioImageDialog::FullImageT::snapOnce()
{
    int st = startAcquisition(false, 1.0f);
    if (st)
        return st;
    st = deviceExpose(0, 0);
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    // Three exposure times and the camera's readout allowance: a short
    // exposure must not time out while the frame is still being read.
    if (st == 0)
        st = waitForFrame(unitMs * double(exposureTicks) * 3.0 + readoutAllowanceMs());
    if (st == 0) {
        std::lock_guard<std::mutex> g(transferLock);
        st = deviceReadFrame(0, 0);
    }
    if (std::int32_t* t = frameTimeEntry(0))
        *t = 0;
    acquiredFrames = 1;
    // Reached after a failed exposure or read too, so the camera is not left acquiring. The stop's
    // own error counts only if nothing failed before it.
    const int stop = stopAcquisition();
    if (st == 0)
        st = stop;
    if (st == 0)
        onMain([this] { showTakenFrame(); });
    return st;
}

// ---------------------------------------------------------------- dark reference

namespace {

std::vector<rectT<int>> currentRects(BioImage& im)
{
    std::vector<rectT<int>> r;
    // Asks for at least one rectangle, so an image that reports no sub images still contributes
    // rectangle 0 to the comparison.
    for (std::int64_t i = 0; i < std::max<std::int64_t>(im.subImageCount(), 1); ++i)
        r.push_back(im.subRect(i));
    return r;
}

bool sameRects(const std::vector<rectT<int>>& a, const std::vector<rectT<int>>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].o == b[i].o) || !(a[i].s == b[i].s))
            return false;
    return true;
}

template <class T>
void addInto(std::int64_t* sums, const T* p, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        sums[i] += std::int64_t(p[i]);
}

} // namespace

// Compares the present setup with the one the reference was measured under and marks it for
// renewal when they differ in pixel type, read region, number of references or exposure. It
// measures nothing itself.
void BioImageDialog::FullImageT::darkReferenceStale()
{
    if (!dark.enabled)
        return;
    // Only a drive with duration factors gives the channels different exposures. Otherwise one
    // reference serves for all channels.
    const int n = driveInUse() && deviceGlobals::filterDrive->hasDurationFactors() ? std::max(wavelengthCount, 1) : 1;
    bool due = !dark.measured || dark.pixelType != pixelType_() || !sameRects(dark.rects, currentRects(*this)) ||
               int(dark.exposures.size()) < n || int(dark.frames.size()) < n;
    const double unitMs = timeUnitMs();
    for (int c = 0; !due && c < n; ++c) {
        double e = unitMs * double(exposureTicks);
        if (n > 1)
            e *= exposureFactor(c < channels.count() ? *channels.at(c) : 1);
        // Exact comparison of doubles works here because measureDarkReference() stores the product
        // of the same factors in the same order. Going from 100 to 200 ticks of 1 ms compares 100
        // with 200 and makes it due.
        due = dark.exposures[std::size_t(c)] != e;
    }
    dark.measureDue = due;
}

int BioImageDialog::FullImageT::measureDarkReference()
{
    if (!dark.enabled || !dark.measureDue)
        return 0;
    // Stays false until the very end, so after a failure part way subtractDarkReference() does
    // nothing and the reference remains due.
    dark.measured = false;
    dark.pixelType = pixelType_();
    dark.rects = currentRects(*this);
    const bool factors = driveInUse() && deviceGlobals::filterDrive->hasDurationFactors();
    const int n = factors ? std::max(wavelengthCount, 1) : 1;
    const std::int64_t per = pixelsPerFrame() * std::max<std::int64_t>(planeCount, 1);
    dark.frames.assign(std::size_t(n), std::vector<std::int64_t>(std::size_t(per), 0));
    dark.exposures.assign(std::size_t(n), 0.0);
    dark.means.assign(std::size_t(n), 0);
    DeviceClock& clock = deviceClock();
    const double t0 = clock.now();
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    int passes = 0;
    for (;;) {
        for (int c = 0; c < n; ++c) {
            const int code = c < channels.count() ? *channels.at(c) : 1;
            const float f = factors ? exposureFactor(code) : 1.0f;
            dark.exposures[std::size_t(c)] = unitMs * double(exposureTicks) * (n > 1 ? f : 1.0f);
            int st = startAcquisition(true, f);
            if (st == 0)
                st = deviceExpose(0, c);
            if (st == 0)
                st = waitForFrame(unitMs * double(exposureTicks) * f + readoutAllowanceMs());
            if (st == 0) {
                std::lock_guard<std::mutex> g(transferLock);
                st = deviceReadFrame(0, c);
            }
            // Stops before the status is looked at, so a failed pass does not leave the
            // acquisition running.
            stopAcquisition();
            if (st)
                return st;
            const void* p = frameData(0, c, 0, 0);
            if (!p)
                return 256;
            std::int64_t* s = dark.frames[std::size_t(c)].data();
            visitPixels(pixelType_(), p, [&](const auto* px) { addInto(s, px, per); });
        }
        ++passes;
        const double e = (clock.now() - t0) * 1000.0;
        // Goes on while one more pass of average length should still fit into 2000 ms, up to 5
        // passes. At 600 ms a pass the test sees 1200, then 1800, then 2400 and stops after 3. A
        // 1500 ms pass is made once.
        if (!(e + e / passes <= 2000 && passes < 5))
            break;
    }
    for (int c = 0; c < n; ++c) {
        std::vector<std::int64_t>& f = dark.frames[std::size_t(c)];
        long double sum = 0;
        for (std::int64_t& v : f) {
            // Turns the sums into means in place. Integer division drops the fraction.
            if (passes > 1)
                v /= passes;
            sum += v;
        }
        dark.means[std::size_t(c)] = f.empty() ? 0 : std::int64_t(sum / (long double)f.size());
    }
    dark.measureDue = false;
    dark.measured = true;
    return 0;
}

void BioImageDialog::FullImageT::subtractDarkReference()
{
    if (!dark.enabled || !dark.measured || dark.frames.empty())
        return;
    const bool factors = driveInUse() && deviceGlobals::filterDrive->hasDurationFactors();
    const std::int64_t per = pixelsPerFrame() * std::max<std::int64_t>(planeCount, 1);
    for (int c = 0; c < std::max(wavelengthCount, 1); ++c) {
        // Each channel uses its own reference when factors are in use and one exists for it;
        // otherwise reference 0.
        const std::size_t k = factors && std::size_t(c) < dark.frames.size() ? std::size_t(c) : 0;
        const std::vector<std::int64_t>& ref = dark.frames[k];
        // A reference shorter than the data would be read past its end, so the subtraction stops
        // there.
        if (std::int64_t(ref.size()) < per)
            return;
        void* p = frameData(0, c, 0, 0);
        if (!p)
            return;
        const std::int64_t mean = dark.means[k];
        const int type = pixelType_();
        const int bpp = bytesPerPixel();
        // In blocks of 256 K pixels on every core.
        constexpr std::int64_t chunk = 1 << 18;
        // Rounded up so that a partial block counts: 600000 pixels make 3 blocks, the last one of
        // 75712. The blocks do not overlap, so they need no lock between them.
        const std::size_t blocks = std::size_t((per + chunk - 1) / chunk);
        kv::dispatch::parallelFor(blocks, [&](std::size_t b) {
            const std::int64_t at = std::int64_t(b) * chunk, n = std::min(chunk, per - at);
            void* q = static_cast<unsigned char*>(p) + at * bpp;
            const std::int64_t* d = ref.data() + at;
            switch (type) {
            case 1: subtractReference(static_cast<std::uint8_t*>(q), d, n, mean); break;
            case 7: subtractReference(static_cast<std::int8_t*>(q), d, n, mean); break;
            case 3: subtractReference(static_cast<std::int16_t*>(q), d, n, mean); break;
            // Three pixel types share 16-bit storage, so the type is passed along to tell them
            // apart.
            case 2:
            case 4:
            case 5: subtractReference(static_cast<std::uint16_t*>(q), d, n, mean, type); break;
            case 8: subtractReference(static_cast<std::int32_t*>(q), d, n, mean); break;
            case 6: subtractReference(static_cast<float*>(q), d, n, mean); break;
            default: break;
            }
        });
    }
}

// ---------------------------------------------------------------- the live loop

void BioImageDialog::FullImageT::showLiveFrame()
{
    {
        // Held for the work on the pixels only and released before the drawing. The mean is formed
        // before the display range, which then fits what is shown.
        std::lock_guard<std::mutex> g(transferLock);
        setLoaded(true);
        stampTime();
        averageFrame();  // the running mean of the last frames
        measuredFrameMs = std::int32_t(frameIntervalMs);
        updateDisplayRange();
    }
    renderFrame(0);
    setNeedsDisplayInRect(nullptr);
    if (dialog) {
        dialog->updateStatusField(50);
        dialog->updateStatusField(51);
    }
    // The first frame of a live picture makes the full frame the utility
    // panel's subject; later frames redraw the panel (its histogram and colour table) while it is.
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    if (firstLiveFrame_) {
        firstLiveFrame_ = false;
        panel.setUtilPanelImage(this, false);
        BioImage::updateToolWindow();
    } else if (panel.subject() == this) {
        // (the rendering counted the histograms)
        if (BioImageUtilDlg::Host* h = panel.host())
            h->redraw();
    }
}

// Runs a live picture on the calling thread until it is stopped, fails or reaches the time limit.
// A worker waits for the camera's frames while this loop shows them, so slow drawing does not hold
// up the camera. timeLimit is a start time and a duration, both on the device clock.
int BioImageDialog::FullImageT::liveLoop(const std::pair<double, double>* timeLimit)
{
    int st = prepareAverage();
    if (st)
        return st;
    // Recovers the filter code from what setChannelMode() left behind. Code 1 is the fallback when
    // no flag and no second-filter mark is set.
    int mode = 1;
    if (expFlags & Fura2Exp::expDark)
        mode = 0;
    else if (expFlags & Fura2Exp::expExtra1)
        mode = 4;
    else if (expFlags & Fura2Exp::expExtra2)
        mode = 5;
    else if (expFlags & Fura2Exp::expExtra3)
        mode = 6;
    else if (wavelengthCount < 2 && (firstF2 || (frameCount() == 1 && lastF2)))
        mode = 2;
    if ((st = setUpFilter(mode, true)) != 0)
        return st;
    DeviceClock& clock = deviceClock();
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    const double cpu0 = threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    firstLiveFrame_ = true;  // (a restart keeps the subject)
    // One turn for each streaming session. A restart request ends the session below and begins a
    // new one here with the settings of that moment.
    for (;;) {
        restartPending = false;
        onMain([this, &st] { st = startStreaming(); });
        // Leaves before a worker exists, so there is nothing to wait for.
        if (st)
            break;
        // Shared with the frame worker, under `lock`.
        std::mutex lock;
        std::condition_variable changed;
        std::int64_t workerFrames = 0;
        bool ending = false, workerDone = false;
        int workerStatus = 0;
        // The worker uses these locals by reference. They live only until the end of this turn, so
        // the loop must see workerDone before it goes on.
        kv::dispatch::globalAsync([&] {
            const double frameMs = unitMs * double(exposureTicks);
            // A frame later than exposure + readout allowance (and a margin) is a time-out.
            const double timeout = (frameMs + readoutAllowanceMs()) * 0.001 + 0.5;
            std::int64_t last = sensorFrame_;
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (ending)
                        break;
                }
                const auto t = std::chrono::steady_clock::now();
                const int s = waitStreamedFrame(timeout);
                if (s != 0) {
                    std::lock_guard<std::mutex> g(lock);
                    // Stopping the stream makes a waiting worker return with an error too. That is
                    // reported only if nobody has asked for the end; a real failure also raises
                    // the stop flag so that the loop ends.
                    if (!ending) {
                        workerStatus = s;
                        stopRequest = true;
                    }
                    break;
                }
                // The sensor's frame number also counts frames that were passed over. Going from
                // 10 to 13 adds 3 delivered frames but only one handed over.
                framesDelivered += sensorFrame_ - last;
                last = sensorFrame_;
                handOverFrame();
                ++framesHandedOver;
                std::unique_lock<std::mutex> l(lock);
                ++workerFrames;
                changed.notify_all();
                // Pacing: don't ask for a frame that cannot exist yet.
                const double spent =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
                // At 100 ms of exposure, 20 ms of readout and 30 ms already spent, the worker
                // rests for 50 ms. The wait gives up the lock, so the loop can pick up the frame
                // meanwhile, and it ends early when the session does.
                const double remaining = std::floor(frameMs - readoutTimeMs() - spent);
                if (remaining > 0)
                    changed.wait_for(l, std::chrono::duration<double, std::milli>(remaining), [&] { return ending; });
            }
            std::lock_guard<std::mutex> g(lock);
            workerDone = true;
            // Notified while the lock is held: the loop cannot wake, leave the turn and destroy
            // the condition variable until this thread lets go.
            changed.notify_all();
        });
        std::int64_t shown = 0;
        auto lastFrame = std::chrono::steady_clock::now();
        for (;;) {
            bool fresh = false;
            {
                std::unique_lock<std::mutex> l(lock);
                // Waits for the worker's next frame; the bounded wait also sees the
                // stop flags that are set without a notification.
                changed.wait_for(l, std::chrono::milliseconds(20), [&] {
                    return workerFrames > shown || workerDone || stopRequest || restartPending;
                });
                if (workerFrames > shown) {
                    // Jumps to the newest count. If the worker is at 5 and 3 was shown last, there
                    // is one drawing and the frame between is skipped, so a slow display does not
                    // fall behind.
                    shown = workerFrames;
                    fresh = true;
                }
            }
            if (fresh) {
                const auto now = std::chrono::steady_clock::now();
                // For the first frame of a session this is the time since the loop began, since
                // there is no earlier frame.
                frameIntervalMs = std::chrono::duration<double, std::milli>(now - lastFrame).count();
                lastFrame = now;
                ++framesShown;
                onMain([this] { showLiveFrame(); });
            }
            if (timeLimit && clock.now() - timeLimit->first >= timeLimit->second)
                break;
            // The exchange uses up the request, so it ends this run and does not linger for the
            // next one.
            if (cameraStopRequest.exchange(false) || kv::cancelRequested())
                break;
            if (stopRequest || restartPending || workerDone)
                break;
        }
        {
            std::lock_guard<std::mutex> g(lock);
            // Set before the stream is stopped, so that the error this causes in the worker is
            // recognised as the normal end.
            ending = true;
        }
        changed.notify_all();
        stopStreaming();  // wakes a worker blocked on the sensor
        {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return workerDone; });
        }
        if (st == 0)
            st = workerStatus;
        // A restart needs a clean status and no stop request. A stop that arrives together with a
        // restart wins.
        if (!(st == 0 && restartPending && !stopRequest))
            break;
    }
    // Covers the loop's own thread; the worker's time is not included.
    loopCpuSeconds = threadCpuSeconds() - cpu0;
    loopWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    setUpFilter(0, false);
    onMain([this] { updateDisplayRange(); });
    return st;
}
