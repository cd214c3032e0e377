// The camera dialog's idle tick: a segmented recording starts one segment (or
// one full image) after another at the segment interval, with a countdown
// between them; the periodic full-frame snapshot; the quit guard and the
// error line of acquisition failures.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdOnline.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/cancel.h"
#include "platform/host.h"
#include "platform/status.h"

// Drives a camera dialog through repeated calls to idle(), which reads the state bits to see
// whether a run is under way. A tick first completes a snapshot left pending by an earlier one,
// then advances the segmented recording, then may start the next snapshot. Results of runs pass
// between ticks through flags: pendingSave for a snapshot, fullImageDue for a full-image segment.
// Both this dialog and the other camera's dialog must permit a new run. Asking for a stop consumes
// the dialog's own request, so a caller that gets true has to act on it.
bool BioImageDialog::stopRequested()
{
    const bool stop = cameraStopRequest.exchange(false);
    return stop || kv::cancelRequested();
}

// Evaluates the interval setting, given in seconds, and stores it in milliseconds: "2.5" leaves
// 2500 in segmentInterval. The setting is read again on each call, so an edit takes effect while a
// recording is waiting.
double BioImageDialog::segmentIntervalMs(bool)
{
    SeqImageT& s = liveSequence;
    const kv::Value* v = s.seqWindowSettings().find("segmentsIntervalSecString");
    if (v) {
        std::optional<double> seconds;
        if (const std::string* text = v->asString()) {
            if (AdOnline::formulaEvaluator())
                seconds = AdOnline::formulaEvaluator()(*text);
            else {
                char* end = nullptr;
                const double x = std::strtod(text->c_str(), &end);
                // strtod leaves end at the start of the text when it finds no number, which tells
                // "abc" from a real 0. From "5 s" it takes 5 and ignores the rest.
                if (end != text->c_str())
                    seconds = x;
            }
        } else if (v->isNumber()) {
            seconds = v->doubleValue();
        }
        // An expression that does not evaluate keeps the interval in force.
        if (seconds && std::isfinite(*seconds))
            s.segmentInterval = *seconds * 1000.0;
    }
    return s.segmentInterval;
}

void BioImageDialog::logAcquisitionError(int status)
{
    // 0 is success and 257 means the user backed out, so neither beeps nor reaches the log.
    if (status == 0 || status == 257)
        return;
    kv::host::beep();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    kv::log::printf(true, "\n[%02d/%02d/%04d %02d:%02d:%02d] %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                    tm.tm_hour, tm.tm_min, tm.tm_sec, lastErrorMessage().c_str());
}

// Saves the current full image beside the sequence file, under the same name with the extension
// "dtf". The image's own data file and data id are swapped out for the append and put back on
// success and on failure alike.
int BioImageDialog::saveFullImageDuringRecording()
{
    FullImageT& f = fullImage;
    const ElOpFile oldFile = f.datafile;
    const std::string oldId = f.dataId();
    ElOpFile target = liveSequence.datafile;
    target.setExtension("dtf");
    int st = target.exists() ? 0 : target.create(BioImage::imageFileCreator, BioImage::imageFileType);
    if (st == 0) {
        f.datafile = target;
        const std::string id = f.fileDataID();
        f.dataIdString(id.empty() ? nullptr : id.c_str(), id.empty());
        if (!id.empty())
            st = f.makeNextDataId();
        if (st == 0)
            st = f.appendToDataFile();
    }
    if (st != 0) {
        logAcquisitionError(st);
    } else if (liveSequence.seqWindowFlag("isSegmentsLog")) {
        std::tm tm{};
        const std::time_t t = std::time_t(f.exp_time);
        localtime_r(&t, &tm);
        kv::log::printf(true, "%02d:%02d:%02d saved full image (data id: \"%s\" in file \"%s\").\n", tm.tm_hour,
                        tm.tm_min, tm.tm_sec, f.dataId().c_str(), target.name().c_str());
    }
    // The restore has to come after the log line above, which prints the data id used in the
    // recording's file.
    f.datafile = oldFile;
    f.dataIdString(oldId.c_str(), false);
    return st;
}

int BioImageDialog::runPeriodicSnapshot()
{
    PeriodicSnapshot& p = snapshot;
    const double now = deviceClock().now();
    // Seconds left of the current wait: with a wait of 60 begun at 100, a clock of 130 gives 30.
    // Zero or less means the snapshot is due.
    const double remaining = p.currentWait - (now - p.lastTime);
    int st = 0;
    const BioImageDialog* o = otherDialog();
    const std::uint16_t me = state, other = o && o != this ? o->state.load() : 0;
    // While the segments are themselves full images, periodic snapshots are held back. Otherwise
    // each camera must be idle or waiting between segments.
    if (remaining <= 0 && p.enabled && !(liveSequence.segmentedRecording && fullImageMode) &&
        (p.unlimited || p.count < p.maximumCount) && !(me & camState::busy) &&
        (me == 0 || (me & camState::waiting)) && (other == 0 || (other & camState::waiting))) {
        // The wait restarts before the run is tried, so a failed start is tried again after a full
        // interval and not on the next tick.
        p.lastTime = now;
        p.currentWait = p.interval;
        st = fullImage.startRun(false);
        if (st == 0)
            p.pendingSave = true;
    }
    if (hasController()) {
        setItemString(4010, remaining > 0 ? std::to_string(long(remaining)) : std::string());
        if (kv::host::View* c = contentView())
            if (kv::host::View* v = c->viewWithTag(4011))
                v->setEnabled(remaining > 0);
    }
    return st;
}

// Returns true while a snapshot is still being taken and on the tick that completes it; idle()
// then does nothing else. A failed save is logged, but the snapshot still counts towards
// maximumCount.
bool BioImageDialog::finishPendingSnapshot()
{
    PeriodicSnapshot& p = snapshot;
    if (!p.pendingSave)
        return false;
    if (state & camState::taking)
        return true;
    FullImageT& f = fullImage;
    // With a frame transfer outstanding the snapshot is neither saved nor counted.
    if (!f.transferPending) {
        if (p.saveToFile) {
            int st = f.datafile.exists() ? 0 : f.datafile.create(BioImage::imageFileCreator, BioImage::imageFileType);
            if (st == 0) {
                const std::string id = f.fileDataID();
                if (!id.empty()) {
                    f.dataIdString(id.c_str(), false);
                    st = f.makeNextDataId();
                }
            }
            if (st == 0)
                st = f.appendToDataFile();
            if (st)
                logAcquisitionError(st);
        }
        ++p.count;
    }
    clearStateBits(camState::liveBits);
    p.pendingSave = false;
    return true;
}

void BioImageDialog::idle()
{
    if (!hasController() && !idleWithoutWindow)
        return;
    if (finishPendingSnapshot())
        return;
    SeqImageT& s = liveSequence;
    const BioImageDialog* o = otherDialog();
    // Read afresh at each use because the other camera's state can change during the tick. 0
    // stands for idle and also for having no other dialog.
    auto otherState = [o, this]() -> std::uint16_t { return o && o != this ? o->state.load() : 0; };
    bool skipSnapshot = false;
    if (state == 0 && otherState() == 0) {
        if (!s.segmentedRecording) {
            fullImageDue = false;
        } else if (stopRequested()) {
            s.segmentedRecording = false;
            // When the recording is already waiting, the lock was released on entering the wait,
            // so it is released here only if that has not happened.
            if (!s.waiting)
                setRecordingLock(false);
            updateControls();
            BioImageUtilDlg::shared().setUtilPanelImage(&s, true);
            cameraStopRequest = false;
            fullImageDue = false;
        } else if (fullImageDue) {
            // Cleared before the work so that one finished full image is saved and followed up
            // once.
            fullImageDue = false;
            if (saveFullImages)
                saveFullImageDuringRecording();
            if (s.continueAfterFullImage) {
                s.startSequence(!s.waiting, false);
                s.waiting = false;
            } else {
                BioImageUtilDlg::shared().setUtilPanelImage(&fullImage, false);
            }
        } else {
            const double T = segmentIntervalMs(true);
            DeviceClock& clock = deviceClock();
            const double d = (clock.now() - s.segmentTimerStart) * 1000.0;
            // For T = 10000 a segment starts from d = 9980, and the countdown runs below 9700.
            // Between the two nothing happens, so the display does not switch to waiting just
            // before a start.
            if (d >= T - 20 && otherState() == 0) {
                // Never before the end of the interval: the last 20 ms are slept away.
                clock.sleepFor((T - d) * 0.001);
                // The next interval counts from this start and not from the end of the segment, so
                // recording time is part of it.
                s.segmentTimerStart = clock.now();
                int st = 0;
                bool started = false;
                if (fullImageMode) {
                    // The callback just sets a flag. Saving and the follow-up sequence are left to
                    // a later tick that finds both cameras idle.
                    st = fullImage.startRun(false, [](int status) {
                        if (status == 0)
                            fullImageDue = true;
                    });
                    started = true;
                } else if (s.continueAfterFullImage) {
                    // startSequence() needs the old value of waiting, so the flag is cleared after
                    // the call.
                    st = s.startSequence(!s.waiting, false);
                    s.waiting = false;
                    started = true;
                }
                if (started && st != 0) {
                    // The tick ends here: no periodic snapshot after a failed start.
                    logAcquisitionError(st);
                    updateControls();
                    skipSnapshot = true;
                }
            } else if (d < T - 300) {
                // Done once on entering the wait: the controls are unlocked and the finished
                // segment is shown. Later ticks just update the countdown.
                if (!s.waiting) {
                    s.waiting = true;
                    setRecordingLock(false);
                    updateControls();
                    BioImageUtilDlg::shared().setUtilPanelImage(&s, false);
                    s.setNeedsDisplayInRect(nullptr);
                }
                // Whole seconds, rounded down: 6600 ms left shows 6. The field is written only
                // when this number changes.
                const long t = long((T - d) / 1000.0);
                if (t != lastCountdownShown) {
                    setItemInteger(132, t);
                    lastCountdownShown = t;
                }
            }
        }
    }
    if (!skipSnapshot)
        if (int st = runPeriodicSnapshot()) {
            logAcquisitionError(st);
            updateControls();
        }
    // The state is tested again because a segment or snapshot may have started above; the filter
    // drive is queried only when this camera is idle.
    if (state == 0)
        if (FilterDrive* f = deviceGlobals::filterDrive)
            f->controllerQuery();
}

bool BioImageDialog::refuseQuitApplication()
{
    if (liveSequence.backup.isBusy()) {
        alertf({}, false, "Cannot quit now. Background backup saving is running.");
        return true;
    }
    const std::uint16_t w = state;
    // A live loop that is busy or focusing does not block quitting. Any other nonzero state does,
    // including the wait between segments if it sets a state bit.
    if (w != 0 && !(((w & camState::busy) || (w & camState::focusing)) && (w & camState::liveLoop))) {
        alertf({}, false, "Cannot quit now. Camera is recording.");
        return true;
    }
    // A result of 0 from the save question refuses the quit.
    return liveSequence.confirmSave() == 0;
}
