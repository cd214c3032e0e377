// The camera dialog's controls: the refresh from the dialog's data, the status
// texts, the enabling rule while a recording runs, slide-edit ranges and the
// command dispatch by tag.
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/ExpsetT.h"
#include "devices/DeviceElement.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/timeBase.h"
#include "platform/dialogHost.h"
#include "platform/host.h"

namespace {

kv::host::View* control(BioImageDialog& d, long tag)
{
    kv::host::View* c = d.hasController() ? d.contentView() : nullptr;
    return c ? c->viewWithTag(tag) : nullptr;
}

void enable(BioImageDialog& d, long tag, bool on)
{
    if (kv::host::View* v = control(d, tag))
        v->setEnabled(on);
}

void hide(BioImageDialog& d, long tag, bool hidden)
{
    if (kv::host::View* v = control(d, tag))
        v->setHidden(hidden);
}

void setState(BioImageDialog& d, long tag, bool on)
{
    if (kv::host::View* v = control(d, tag))
        if (kv::host::DialogHost* h = kv::host::dialogHost())
            h->setState(v, on ? 1 : 0);
}

bool stateOf(BioImageDialog& d, long tag)
{
    kv::host::View* v = control(d, tag);
    kv::host::DialogHost* h = kv::host::dialogHost();
    return v && h && h->state(v) != 0;
}

void setTitle(BioImageDialog& d, long tag, const std::string& t)
{
    d.setItemString(tag, t);
}

std::string fmt(const char* format, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

std::int64_t frameBytesOf(const BioImage& im)
{
    return im.pixelsPerFrame() * std::max(im.wavelengthCount, 1) * bytesPerPixelOfType(im.pixelType_());
}

} // namespace

std::int64_t BioImageDialog::remainingFrames() const
{
    const SeqImageT& s = liveSequence;
    std::int64_t n = s.frameCount() - s.auxBitCount();
    if (s.wavelengthCount == 1)
        n -= (s.firstF2 ? 1 : 0) + (s.lastF2 ? 1 : 0);
    return std::max<std::int64_t>(n, 0);
}

double BioImageDialog::expectedDuration() const
{
    const SeqImageT& s = liveSequence;
    return double(s.exposureTicks) * s.timeUnitMs() * double(remainingFrames()) / 1000.0;
}

std::string BioImageDialog::statusText(long tag)
{
    char b[160];
    FullImageT& f = fullImage;
    const double unitMs = f.timeUnitMs() > 0 ? f.timeUnitMs() : 1.0;
    switch (tag) {
    case 31:
        std::snprintf(b, sizeof b, "frame num (total) %ld", long(liveSequence.frameCount()));
        return b;
    case 38: {
        bool red = false;
        return liveSequence.timingText(red);
    }
    case 41:
    case 81: {
        const double v = f.exposureMs[tag == 41 ? 0 : 1];
        return fmt(exposureFormat(unitMs, std::int64_t(v / unitMs + 1e-9)), v);
    }
    case 50:
        // Nothing measured yet (-1): the field stays empty.
        if (f.measuredFrameMs < 0)
            return std::string();
        std::snprintf(b, sizeof b, "actual duration:%7d ms", int(f.measuredFrameMs));
        return b;
    case 51: {
        const DisplayRangeRecord* r = f.displayRangeRecord(0, 0);
        if (f.frameValid && r && r->fullMin >= 0 && r->fullMax >= 0) {
            std::snprintf(b, sizeof b, "min/max %.0f/%.0f", r->fullMin, r->fullMax);
            return b;
        }
        return "min/max - / -";
    }
    case 74: {
        const DisplayRangeRecord* r = f.displayRangeRecord(0, 0);
        if (!r || f.exposureTicks <= 0 || !f.frameValid)
            return "";
        const double full = f.timeUnitMs() * double(f.exposureTicks) * f.binning.x * f.binning.y;
        const double seq = liveSequence.timeUnitMs() * double(liveSequence.exposureTicks) * liveSequence.binning.x *
                           liveSequence.binning.y;
        const double k = full > 0 ? seq / full : 1.0;
        const double lo = r->fullMin * k, hi = r->fullMax * k;
        std::snprintf(b, sizeof b, hi < 10000 ? "assumed min/max:%.0f/%.0f" : "asmd.mn/mx:%.0f/%.0f", lo, hi);
        return b;
    }
    case 86: {
        std::int64_t bytes = -1;
        std::string folder = liveSequence.datafile.path();
        folder = folder.empty() ? std::string(".") : std::filesystem::path(folder).parent_path().string();
        struct statvfs sv {};
        if (!folder.empty() && statvfs(folder.c_str(), &sv) == 0)
            bytes = std::int64_t(sv.f_bavail) * std::int64_t(sv.f_frsize);
        return freeSpaceText(bytes);
    }
    case 87:
        return "frame:" + byteSizeText(frameBytesOf(fullImage)) + "/seg:" +
               byteSizeText(frameBytesOf(liveSequence) * std::max<std::int64_t>(liveSequence.frameCount(), 1));
    case 401:
    case 406:
        std::snprintf(b, sizeof b, "%d", int(tag == 401 ? f.deviceParams().gain : f.deviceParams().offset));
        return b;
    default:
        return "";
    }
}

void BioImageDialog::updateStatusField(long tag)
{
    if (!hasController())
        return;
    auto job = [this, tag] { setItemString(tag, statusText(tag)); };
    if (kv::dispatch::isMainThread())
        job();
    else
        kv::dispatch::async(job);
}

bool BioImageDialog::isControlEnabled(long tag) const
{
    // "record" waits for the focus picture to stop, as "take" does.
    if (tag == 1 && (state & camState::focusing))
        return false;
    if (!(state & camState::recording))
        return true;
    static const long locked[] = {2,  3,  5,  11, 12, 13, 14, 15, 17,   19,   22,   24,   25,  30,
                                  33, 43, 44, 54, 56, 66, 78, 80, 88,   97,   1000, 1001, 1500, 3010};
    if (std::find(std::begin(locked), std::end(locked), tag) != std::end(locked))
        return false;
    if (tag == 28 || tag == 34)
        return liveSequence.pauseRequested;
    return true;
}

void BioImageDialog::enableLiveViewControls(bool on)
{
    enable(*this, 28, on);
    enable(*this, 34, on);
}

void BioImageDialog::setRecordingLock(bool locked)
{
    for (int u = 0; u < 2; ++u) {
        BioImageDialog* d = cameraDialog(u);
        if (!d)
            continue;
        enable(*d, 28, !locked || liveSequence.pauseRequested);
        enable(*d, 34, !locked || liveSequence.pauseRequested);
        for (long t : {25, 66, 5, 1500, 1000, 1001, 3010, 30, 24, 56, 3, 2, 54, 43, 44, 33, 88, 97, 14, 15, 13, 78,
                       11, 12, 22, 17, 19, 80})
            enable(*d, t, !locked);
        if (d == this) {
            hide(*d, 40, !locked);
            hide(*d, 21, !locked);
            hide(*d, 1, locked);
            hide(*d, 2, locked);
            enable(*d, 52, locked);
        } else {
            enable(*d, 1, !locked);
        }
    }
}

void BioImageDialog::updateControls(bool refreshOther)
{
    if (hasController()) {
        FullImageT& f = fullImage;
        const double unitMs = f.timeUnitMs() > 0 ? f.timeUnitMs() : 1.0;
        const bool idle = !isBusy();
        const bool suspending = (state & camState::suspending) != 0;
        const bool taking = (state & camState::taking) != 0, focusing = (state & camState::focusing) != 0;
        setItemString(41, statusText(41));
        setItemString(81, statusText(81));
        (void)unitMs;
        setState(*this, 32, f.autoGain);
        setState(*this, 301, f.autoExposureOn);
        setTitle(*this, 28, taking ? "stop" : "take");
        enable(*this, 28, (idle || taking) && !suspending && isControlEnabled(28));
        setTitle(*this, 34, focusing ? "stop" : "focus");
        enable(*this, 34, (idle || focusing) && !suspending && isControlEnabled(34));
        enable(*this, 1, isControlEnabled(1));
        const bool differs = f.history.count() > 1 || (f.history.count() == 1 && !(*f.history.at(0) == f.currentSettings()));
        enable(*this, 62, !(state & camState::busy) && differs);
        enable(*this, 37, !f.hasNoData() && f.frameValid && !(state & camState::busy));
        setItemInteger(9, f.binning.x);
        setState(*this, 98, f.averagingOn);
        setItemInteger(106, f.averagingCount());
        hide(*this, 106, !f.averagingOn);
        for (long t : {9L, 98L, 106L})
            enable(*this, t, !suspending);
        char cut[32];
        std::snprintf(cut, sizeof cut, "%d/%d", int(f.cutoffLowPercent), int(f.cutoffHighPercent));
        setTitle(*this, 126, cut);
        enable(*this, 126, f.autoGain);
        setState(*this, 63, !f.useSubArrays);
        setState(*this, 104, seqMode == 0);
        setState(*this, 66, seqMode == 1);
        setState(*this, 1000, seqMode == 2);
        setState(*this, 1500, seqMode == 3);
        // The sparse-pixel box only in sparse-pixel mode; its clear button with pixels listed.
        for (long t : {3005L, 3006L, 3008L, 3010L})
            hide(*this, t, seqMode != 2);
        hide(*this, 1001, !(seqMode == 2 && liveSequence.sparsePixels.count() > 0));
        if (seqMode == 2)
            setItemString(3005, sparsePixelCountText(liveSequence.sparsePixels.count()));
        setState(*this, 4, liveSequence.sequenceOption);
        setState(*this, 72, liveSequence.extraOption);
        enable(*this, 72, liveSequence.scanMode != 2);
        setState(*this, 111, linkPanelVisible);
        // The channel count and the stored-component boxes of the sequence.
        const SeqImageT& q = liveSequence;
        setState(*this, 33, q.wavelengthCount == 2);
        setState(*this, 88, q.wavelengthCount == 3);
        setState(*this, 97, q.wavelengthCount == 4);
        setState(*this, 43, q.wavelengthCount == 1 && q.firstF2);
        setState(*this, 44, q.wavelengthCount == 1 && q.lastF2);
        setState(*this, 14, (q.expFlags & Fura2Exp::expDark) != 0);
        setState(*this, 10, (q.expFlags & Fura2Exp::expExtra1) != 0);
        setState(*this, 20, (q.expFlags & Fura2Exp::expExtra2) != 0);
        setState(*this, 48, (q.expFlags & Fura2Exp::expExtra3) != 0);
        setState(*this, 15, mergeSubCamera);
        const FilterDrive* drive = deviceGlobals::filterDrive;
        const bool driveConnected = drive && drive->isConnected();
        const bool driveInUse = drive && drive->inUse;
        if (drive)
            setState(*this, 65, drive->inUse);
        // The channel pop-up and the take channels (dark, F1, F2, F3, extra 2,
        // extra 3): usable while the drive is connected, nothing acquires and,
        // for a channel, the drive offers it.
        setTitle(*this, 67, driveConnected ? channelName(currentChannel()) : "");
        const bool channelPopup = driveConnected && idle;
        enable(*this, 67, channelPopup);
        const long takeTags[] = {300, 124, 125, 122, 121, 120};
        const int takeCodes[] = {0, 1, 2, 4, 5, 6};
        for (std::size_t k = 0; k < 6; ++k) {
            setState(*this, takeTags[k], fullImage.takeChannels[k]);
            enable(*this, takeTags[k], channelPopup && filterDriveOffers(takeCodes[k]));
        }
        // The filter drive's configuration with the drive in use at a valid
        // position; the stored-component boxes always (but while a recording
        // locks them); the merge with the dark frame kept and a matching sub-camera.
        const bool validPosition = drive && drive->hasPositions() && drive->currentPosition >= drive->firstPosition() &&
                                   drive->currentPosition <= drive->lastPosition();
        auto enableUnlocked = [this](long tag, bool on) { enable(*this, tag, on && isControlEnabled(tag)); };
        enableUnlocked(13, driveInUse && validPosition);
        for (long t : {14L, 10L, 20L, 48L})
            enableUnlocked(t, true);
        enableUnlocked(15, driveInUse && (q.expFlags & Fura2Exp::expDark) && findSubCamera(liveSequence) >= 0);
        // F2 first / last only for a single channel; 3 and 4 channels as the drive offers them.
        enableUnlocked(43, q.wavelengthCount < 2);
        enableUnlocked(44, q.wavelengthCount < 2);
        const bool threeChannels = driveInUse && filterDriveOffers(2) && filterDriveOffers(4);
        enableUnlocked(88, threeChannels);
        enableUnlocked(97, threeChannels && filterDriveOffers(5));
        const std::vector<OptionsItem> zooms = zoomDeviceMenuItems();
        const auto shownZoom = std::find_if(zooms.begin(), zooms.end(), [](const OptionsItem& i) { return i.checked; });
        setTitle(*this, zoomDevicePopupTag, shownZoom != zooms.end() ? shownZoom->title : zooms.front().title);
        enable(*this, zoomDevicePopupTag, zooms.size() >= 2);
        const std::vector<ExpsetT> sets = storedExpsets(unit);
        setItemString(129, selectedExpset >= 0 && selectedExpset < std::int64_t(sets.size())
                               ? sets[std::size_t(selectedExpset)].title
                               : std::string());
        for (long t : {31L, 38L, 50L, 51L, 74L, 86L, 87L})
            setItemString(t, statusText(t));
        char b[64];
        std::snprintf(b, sizeof b, "%.1f", expectedDuration());
        setItemString(19, b);
        setItemInteger(17, long(remainingFrames()));
        setItemString(22, fmt(exposureFormat(liveSequence.timeUnitMs(), liveSequence.exposureTicks),
                              liveSequence.timeUnitMs() * double(liveSequence.exposureTicks)));
        setItemInteger(11, liveSequence.binning.x);
        setItemInteger(12, liveSequence.binning.y);
        setState(*this, 64, binningLock);
        // Repeated runs: they need auto-save of each run or full-frame runs.
        const bool autoSave = q.continueAfterFullImage, acknowledged = q.saveEachSegment;
        setState(*this, 39, repeatedRuns);
        enable(*this, 39, autoSave || repeatedRunsFullFrame);
        setState(*this, 83, !q.segmentLimited);
        setState(*this, 99, q.segmentLimited);
        hide(*this, 82, !q.segmentLimited);
        if (q.segmentLimited)
            setItemInteger(82, q.segmentLimit);
        if (repeatedRuns)
            setItemString(110, std::to_string(q.segmentCount) + (q.segmentLimited ? " /" : ""));
        else
            setItemString(110, "");
        setState(*this, 70, autoSave);
        setState(*this, 60, repeatedRunsFullFrame);
        setState(*this, 58, saveFullAfterRun);
        enable(*this, 58, repeatedRunsFullFrame);
        setState(*this, 49, acknowledged);
        enable(*this, 49, autoSave);
        setItemString(132, "");
        // The lapse plot of the ROIs, and its autoscale while it is on.
        setState(*this, 73, q.lapsePlotOn);
        setState(*this, 77, q.lapsePlotAutoscale);
        const bool lapseUsable = q.rois().count() > 0 && acknowledged;
        enable(*this, 73, lapseUsable);
        enable(*this, 77, lapseUsable && q.lapsePlotOn);
        setItemString(7, liveSequence.datafile.name());
        if (state == camState::runningRecording)
            setRecordingLock(true);
        // The camera's two range rows show its values and are not for this camera to change.
        for (long tag : {400L, 401L, 402L, 405L, 406L, 407L})
            enable(*this, tag, false);
        setState(*this, 402, false);
        setState(*this, 407, false);
        setItemString(401, statusText(401));
        setItemString(406, statusText(406));
    }
    if (refreshOther)
        if (BioImageDialog* o = otherDialog(); o && o != this && cameraDialogWindowVisible(o->unit))
            o->updateControls(false);
}

bool BioImageDialog::BioImageDialogCamera::slideEditRange(long tag, BioImageUtilDlg::SlideEditSettings& e)
{
    const double unitMs = timeUnitMs() > 0 ? timeUnitMs() : 1.0;
    const std::string format = exposureFormat(unitMs, exposureTicks);
    const double frameLimit = std::floor(50000000000.0 / double(std::max<std::int64_t>(2, frameBytesOf(*this))));
    auto real = [&](double low, double high, const std::string& f) {
        e.isInteger = false;
        e.isLinear = true;
        e.minValue = low;
        e.maxValue = high;
        e.step = float((high - low) / 10.0);
        e.autoStepKind = 10;
        e.format = f;
        e.values = nullptr;
        e.valueCount = 0;
    };
    switch (tag) {
    case 9:
    case 11:
    case 12:
        slideBinnings_ = binningChoices();
        e.isInteger = true;
        e.isLinear = true;
        e.step = 1;
        e.format = "%.0f";
        if (slideBinnings_.empty()) {
            e.minValue = 1;
            e.maxValue = 50;
            e.values = nullptr;
            e.valueCount = 0;
        } else {
            e.minValue = *std::min_element(slideBinnings_.begin(), slideBinnings_.end());
            e.maxValue = *std::max_element(slideBinnings_.begin(), slideBinnings_.end());
            e.values = slideBinnings_.data();
            e.valueCount = std::int32_t(slideBinnings_.size());
        }
        return true;
    case 17:
        e.isInteger = true;
        e.isLinear = true;
        e.step = 1;
        e.minValue = 1;
        e.maxValue = frameLimit;
        e.format = "%.0f";
        e.values = nullptr;
        e.valueCount = 0;
        return true;
    case 19:
        real(0.1, double(std::max<std::int64_t>(exposureTicks, 1)) * unitMs * frameLimit / 1000.0, "%.1f");
        return true;
    case 22: real(minExposureMs(), maxExposureMs(), format); return true;
    case 41: real(1, maxExposureMs(), format); return true;
    case 55:
    case 127: real(minExposureMs(), 2147483647.0, format); return true;
    case 81: real(1, 10000, format); return true;
    default: return false;
    }
}

void BioImageDialog::prepareSlideEdit(kv::host::View* control)
{
    if (!control || !BioImageUtilDlg::applySlideEdit)
        return;
    const long tag = control->tag();
    BioImageDialogCamera* camera = nullptr;
    switch (tag) {
    case 8: case 11: case 12: case 17: case 19: case 22: case 35: case 55: case 82: case 127:
        camera = &liveSequence;
        break;
    case 9: case 41: case 81: case 106:
        camera = &fullImage;
        break;
    default:
        return;
    }
    BioImageUtilDlg::SlideEditSettings e;
    if (camera->slideEditRange(tag, e))
        BioImageUtilDlg::applySlideEdit(control, e);
}

int BioImageDialog::rePrepareSequence()
{
    const int st = liveSequence.allocateFrameBuffer();
    if (st == 0 && liveSequence.hasController())
        liveSequence.openSequenceWindow();
    return st;
}

namespace {

// The sentence refusing a value a sequence field cannot stand for, or empty:
// no number at all (infinite, not a number), and for the frame count and the
// duration a count of frames below 1 or beyond what the frame buffer can hold.
// It is said before the unsaved-recording question, so that "Don't Save" never
// gives up a recording for a change that is not made.
std::string refusedSequenceValue(long tag, double value, bool lineScan, double frameMs, double frameLimit)
{
    const char* label = tag == 11 || tag == 12 ? "binning" : tag == 17 ? "frames" : tag == 19 ? "sec"
                        : tag == 22 ? "exp (ms)" : "interval";
    if (tag == 17 && !lineScan && !(value >= 1 && value < frameLimit + 1))
        return fmt("\"frames\" must be a whole number from 1 to %.0f.", frameLimit);
    if (tag == 17 && !(value >= 1 && value <= 2147483647.0))
        return "\"frames\" must be a whole number from 1 to 2147483647.";
    if (tag == 19 && !lineScan && !(value > 0 && value * 1000.0 / frameMs < frameLimit + 1))
        return fmt("\"sec\" must be a number of seconds above 0 and at most %.1f.", frameLimit * frameMs / 1000.0);
    if (tag == 19 && !(value > 0 && value <= 2147483647.0))
        return "\"sec\" must be a number of seconds above 0 and at most 2147483647.";
    if ((tag == 22 || tag == 55) && !(std::isfinite(value) && value <= 2147483647.0))
        return std::string("\"") + label + "\" must be a number of milliseconds of at most 2147483647.";
    if (!std::isfinite(value))
        return std::string("\"") + label + "\" must be a number.";
    return {};
}

} // namespace

int BioImageDialog::sequenceField(long tag, double value)
{
    SeqImageT& s = liveSequence;
    const double unitMs = s.timeUnitMs() > 0 ? s.timeUnitMs() : 1.0;
    const bool lineScan = s.scanMode == 2;
    {
        const double frameMs = double(std::max<std::int64_t>(s.exposureTicks, 1)) * unitMs;
        const double frameLimit = std::floor(50000000000.0 / double(std::max<std::int64_t>(2, frameBytesOf(s))));
        if (const std::string refusal = refusedSequenceValue(tag, value, lineScan, frameMs, frameLimit); !refusal.empty())
            return storePendingText(refusal);
    }
    switch (tag) {
    case 11:
    case 12: {
        const std::int32_t n = std::int32_t(std::clamp(value, 1.0, 64.0));
        const vec2<std::int32_t> old = s.binning;
        vec2<std::int32_t> b = binningLock ? vec2<std::int32_t>{n, n}
                               : tag == 11 ? vec2<std::int32_t>{n, old.y} : vec2<std::int32_t>{old.x, n};
        if (b == old)
            return 0;
        if (s.confirmDiscard() <= 0)
            return 0;
        s.setBinning(b);
        return rePrepareSequence();
    }
    case 17:
        if (s.confirmDiscard() <= 0)
            return 0;
        if (lineScan) {
            s.scanTimeS = std::max(value, 1.0) * s.linePeriodMs / 1000.0;
            layoutLineScan(s);
        } else {
            s.setDataFrameCount(std::max<std::int64_t>(std::int64_t(value), 1));
        }
        return rePrepareSequence();
    case 19:
        if (s.confirmDiscard() <= 0)
            return 0;
        if (lineScan) {
            s.scanTimeS = std::max(value, 0.1);
            layoutLineScan(s);
        } else {
            const double frameMs = double(std::max<std::int64_t>(s.exposureTicks, 1)) * unitMs;
            s.setDataFrameCount(std::max<std::int64_t>(std::int64_t(value * 1000.0 / frameMs), 1));
        }
        return rePrepareSequence();
    case 22:
        if (s.confirmDiscard() <= 0)
            return 257;
        if (lineScan) {
            s.linePeriodMs = value > 0 ? value : s.linePeriodMs;
            layoutLineScan(s);
        } else {
            s.setExposureTicks(std::max<std::int64_t>(1, std::int64_t(value / unitMs)));
        }
        return rePrepareSequence();
    case 55:
        s.setFrameIntervalTicks(std::max<std::int64_t>(1, std::int64_t(value / unitMs)));
        return 0;
    default:
        return 0;
    }
}

bool BioImageDialog::doCommand(long tag)
{
    if (!isControlEnabled(tag)) {
        kv::host::beep();
        updateControls();
        return true;
    }
    FullImageT& f = fullImage;
    int st = 0;
    switch (tag) {
    case 9:
        st = setFullBinning(long(itemDoubleValue(9)));
        break;
    case 41:
    case 81:
        st = setFullExposure(tag == 41 ? 0 : 1, itemDoubleValue(tag));
        break;
    case 28:
        if ((state & camState::busy) && !(state & camState::focusing)) {
            cameraStopRequest = true;
        } else if (state & camState::recording) {
            kv::host::beep();
        } else {
            st = f.startRun(false);
        }
        break;
    case 34:
        if (state & camState::focusing)
            suspendFocus();
        else if (state & camState::recording)
            kv::host::beep();
        else
            st = f.startRun(true);
        break;
    case 32:
        f.autoGain = stateOf(*this, 32);
        break;
    case 301:
        // Each take and focus run first searches its exposure.
        f.autoExposureOn = stateOf(*this, 301);
        break;
    case 401:
    case 406: {
        BioImageOnline::DeviceCommonParams& p = f.deviceParams();
        (tag == 401 ? p.gain : p.offset) = double(long(itemDoubleValue(tag)));
        break;
    }
    case 37:
        if (!f.hasNoData()) {
            messageT m;
            m.code = 30009;
            st = f.message(&m);
            if (st == 257)
                st = 0;
        }
        break;
    case 21:
    case 40:
    case 39:
    case 45:
    case 47:
    case 49:
    case 69:
    case 70:
    case 73:
    case 77:
    case 82:
    case 83:
    case 99:
    case 127:
    case 1102:
        liveSequence.doControl(tag, tag == 82 || tag == 127 ? itemDoubleValue(tag) : (stateOf(*this, tag) ? 1 : 0));
        repeatedRuns = liveSequence.segmentedRecording;
        break;
    case 63: {
        const bool wasFocusing = suspendFocus();
        f.prepareReadRegion(!stateOf(*this, 63));
        st = f.allocateFrameBuffer();
        if (wasFocusing)
            f.startRun(true);
        break;
    }
    case 64:
        binningLock = stateOf(*this, 64);
        break;
    case 98: {
        const bool wasFocusing = suspendFocus();
        f.averagingOn = stateOf(*this, 98);
        if (wasFocusing)
            f.startRun(true);
        break;
    }
    case 106: {
        const std::int32_t n = std::max<std::int32_t>(std::int32_t(itemDoubleValue(106)), 1);
        if (n != f.averagingCount()) {
            const bool wasFocusing = suspendFocus();
            f.averaging = n;
            if (wasFocusing)
                f.startRun(true);
        }
        break;
    }
    case 126:
        if (f.autoGain && autoGainCutoffSheet() == 256) {
            // Without the sheet the click puts the whole range back.
            f.cutoffLowPercent = 0;
            f.cutoffHighPercent = 100;
        }
        break;
    case 66: setSeqMode(1); break;
    case 104: setSeqMode(0); break;
    case 1000: setSeqMode(2); break;
    case 1500: setSeqMode(3); break;
    case 11:
    case 12:
    case 17:
    case 19:
    case 22:
    case 55:
        st = sequenceField(tag, itemDoubleValue(tag));
        break;
    case 10:
    case 14:
    case 20:
    case 48: {
        const std::int32_t bit = tag == 10 ? Fura2Exp::expExtra1 : tag == 14 ? Fura2Exp::expDark
                                 : tag == 20 ? Fura2Exp::expExtra2 : Fura2Exp::expExtra3;
        if (liveSequence.confirmDiscard() > 0) {
            const std::int64_t frames = remainingFrames();
            liveSequence.expFlags = stateOf(*this, tag) ? (liveSequence.expFlags | bit) : (liveSequence.expFlags & ~bit);
            liveSequence.setDataFrameCount(frames);
            st = rePrepareSequence();
        }
        break;
    }
    case 33:
    case 88:
    case 97:
        if (liveSequence.confirmDiscard() > 0) {
            const int n = tag == 33 ? 2 : tag == 88 ? 3 : 4;
            liveSequence.setChannelCount(stateOf(*this, tag) ? n : 1);
            st = rePrepareSequence();
        }
        break;
    case 80: break;
    case 62:
        st = chooseHistory(long(itemDoubleValue(62)));
        break;
    case 52:
        if (state & camState::recording)
            st = markRecording();
        break;
    case 1:
        // Record; holding Option skips the question about an unsaved recording.
        if ((kv::host::modifierFlags() & kv::host::ModOption) || liveSequence.confirmDiscard() > 0)
            st = liveSequence.startSequence(false, false);
        break;
    case 2:
        if (!liveSequence.hasRecordedData) {
            // Said as such, not as a save that failed.
            st = errorf("Nothing is recorded: there is no sequence to save. \"record\" records one.");
        } else if (!liveSequence.datafile.hasLocation()) {
            // No data file yet: the save panel names one and the recording is saved there.
            ElOpFile chosen;
            st = liveSequence.saveAs(chosen, true, nullptr);
            if (st == 0) {
                liveSequence.datafile = chosen;
                st = liveSequence.saveSequence();
            }
        } else {
            st = liveSequence.saveSequence();
        }
        if (st == 266)
            alertForError(st); // the stored message
        else if (st != 0 && st != 257 && st != 263)
            alertCriticalf({}, false, "Save failed!");
        st = 0;
        break;
    case 3:
        if (liveSequence.subArrayFlag) {
            if (isBusy())
                kv::host::beep();
            else if (liveSequence.confirmDiscard() > 0)
                liveSequence.subArrayFlag = false;
        }
        break;
    case 15:
        if (liveSequence.confirmDiscard() > 0) {
            mergeSubCamera = stateOf(*this, 15);
            st = rePrepareSequence();
        }
        break;
    case 43:
    case 44:
        if (liveSequence.confirmDiscard() > 0) {
            const bool on = stateOf(*this, tag);
            (tag == 43 ? liveSequence.firstF2 : liveSequence.lastF2) = on ? 1 : 0;
            if (on)
                liveSequence.setChannelCount(1);
            st = rePrepareSequence();
        }
        break;
    case 60:
        repeatedRunsFullFrame = fullImageMode = stateOf(*this, 60);
        break;
    case 58:
        if (repeatedRunsFullFrame)
            saveFullAfterRun = saveFullImages = stateOf(*this, 58);
        break;
    case 95:
        popOptionsMenu();
        break;
    case 24:
    case 56:
        st = setSubArrayMode(tag == 24);
        break;
    case 25:
        if (isBusy()) {
            kv::host::beep();
            break;
        }
        st = resetReadRegion();
        break;
    case 54:
        st = liveSequence.chooseDataFile(true);
        break;
    case 57: openHelpPage("imaging.html#segment"); break;
    case 59: openHelpPage("imaging.html#filter"); break;
    case 75: openHelpPage("imaging.html#eachFrame"); break;
    case 79: openHelpPage("imaging.html#subRegister"); break;
    case 91: openHelpPage("imaging.html#segments"); break;
    case 93: openHelpPage("imaging.html#fullFrame"); break;
    case 300:
    case 124:
    case 125:
    case 122:
    case 121:
    case 120: {
        // The take channels 0, 1, 2, 4, 5 and 6.
        const long order[] = {300, 124, 125, 122, 121, 120};
        const auto at = std::find(std::begin(order), std::end(order), tag) - std::begin(order);
        f.takeChannels[std::size_t(at)] = stateOf(*this, tag);
        break;
    }
    case 3003:
        selectedFrameCount = std::max<std::int32_t>(1, std::int32_t(std::clamp(itemDoubleValue(3003), 1.0, 2147483647.0)));
        setSeqMode(2);
        break;
    case 65:
        if (FilterDrive* drive = deviceGlobals::filterDrive; drive && liveSequence.confirmDiscard() > 0) {
            drive->inUse = !drive->inUse;
            if (drive->inUse) {
                // A drive that does not answer is not in use: the alert says why.
                if (connectFilterDrive(*drive, true) != 0)
                    drive->inUse = false;
            } else
                drive->disconnect();
            setState(*this, 65, drive->inUse);
            st = rePrepareSequence();
        }
        break;
    case 4:
        liveSequence.sequenceOption = stateOf(*this, 4);
        break;
    case 72:
        liveSequence.extraOption = stateOf(*this, 72);
        break;
    case 13:
        if (FilterDrive* drive = deviceGlobals::filterDrive) {
            st = drive->configure(this);
            if (st == 270) {
                kv::host::beep();
                st = 0;
            }
        }
        break;
    case 30:
        if (liveSequence.confirmDiscard() > 0) {
            st = liveSequence.exposureLoop();
            updateStatusField(38);
        }
        break;
    case 111:
        setLinkPanelVisible(stateOf(*this, 111));
        break;
    case 118:
        liveSequence.refreshAfterSequenceDataChange();
        break;
    case 1001:
        if (liveSequence.confirmDiscard() > 0) {
            liveSequence.sparseTiming.clear();
            st = rePrepareSequence();
            liveSequence.setCurrentFrame(0, false);
            liveSequence.setNeedsDisplayInRect(nullptr);
            fullImage.setNeedsDisplayInRect(nullptr);
        }
        break;
    case 3006:
        st = sparsePixelsFromMask();
        break;
    case 3008:
        popMenu("sparse pixels", sparsePixelMenuItems(), [this](long item) { return sparsePixelMenuAction(item); });
        break;
    case 67:
        if (std::vector<OptionsItem> items = channelMenuItems(); !items.empty())
            popMenu("channel", items, [this](long code) { return channelMenuAction(code); });
        break;
    case 5:
        popMenu("exp.set", expsetMenuItems(), [this](long t) { return expsetMenuChosen(t); });
        break;
    case objectiveButtonTag:
        st = runObjectiveSheet();
        if (st == 270) {
            kv::host::beep();
            st = 0;
        }
        break;
    case zoomDevicePopupTag:
        popMenu("zoom device", zoomDeviceMenuItems(), [this](long t) { return zoomDeviceChosen(t); });
        break;
    case 3010:
        st = editSparsePixels();
        if (st == 270) {
            kv::host::beep();
            st = 0;
        }
        break;
    default:
        if (tag >= 4002 && tag <= 4011)
            return easyTimelapseAction(tag);
        return false;
    }
    if (st != 0 && st != 257)
        alertForError(st);
    updateControls();
    return true;
}

int BioImageDialog::startRecordWithAutosave(bool autosave)
{
    if (liveSequence.confirmDiscard() <= 0)
        return 257;
    const int st = liveSequence.startSequence(false, autosave);
    if (st != 0 && st != 257)
        alertForError(st);
    updateControls();
    return st;
}

int BioImageDialog::setSubArrayMode(bool on)
{
    SeqImageT& s = liveSequence;
    if (s.subArrayMode == on)
        return 0;
    if (!on && isBusy()) {
        kv::host::beep();
        return 0;
    }
    if (s.confirmDiscard() <= 0)
        return 257;
    if (on && s.wavelengthCount > 1 && !s.channelsInOneExposure(s.wavelengthCount))
        s.setChannelCount(1);
    s.subArrayMode = on;
    s.subArraysChanged = true;
    return rePrepareSequence();
}

int BioImageDialog::resetReadRegion()
{
    if (isBusy())
        return 256;
    if (liveSequence.confirmDiscard() <= 0)
        return 257;
    setReadRegion(liveSequence, liveSequence.frameRect());
    if (fullImage.useSubArrays) {
        setReadRegion(fullImage, fullImage.frameRect());
        if (int st = fullImage.allocateFrameBuffer())
            return st;
    }
    return rePrepareSequence();
}

void BioImageDialog::updateEasyTimelapseControls()
{
    const EasyTimelapse& e = easyTimelapse;
    setState(*this, 4003, e.enabled);
    setState(*this, 4005, e.mode);
    setState(*this, 4006, !e.mode);
    setItemInteger(4002, e.interval);
    setItemInteger(4007, e.count);
    setState(*this, 4004, e.option);
    setItemString(4010, "");
}

bool BioImageDialog::easyTimelapseAction(long tag)
{
    EasyTimelapse& e = easyTimelapse;
    switch (tag) {
    case 4002:
        e.interval = std::int32_t(std::clamp(itemDoubleValue(4002), 1.0, 2147483647.0));
        return true;
    case 4003:
        e.enabled = !e.enabled;
        enable(*this, 4010, e.enabled);
        e.framesDone = 0;
        updateControls();
        return true;
    case 4004:
        e.option = stateOf(*this, 4004);
        return true;
    case 4005:
    case 4006:
        e.mode = tag == 4005;
        updateEasyTimelapseControls();
        return true;
    case 4007:
        e.count = std::int32_t(std::clamp(itemDoubleValue(4007), 1.0, 2147483647.0));
        return true;
    case 4008:
        if (int st = fullImage.chooseDataFile(true); st != 0 && st != 257)
            alertForError(st);
        return true;
    case 4011:
        e.startTime = currentSeconds();
        e.second = 0;
        return true;
    default:
        return false;
    }
}
