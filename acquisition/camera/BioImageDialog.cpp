/*
 * Runs two camera control dialogs, units 0 and 1, each with a full-frame image, a recorded
 * sequence and a set of sub-cameras that pull frames from a sensor into their own buffers. A frame
 * is exposed, polled and read, or streamed and handed over, while a flag and a semaphore keep
 * these writes apart from the release of the buffers. The progress of a run is a word of state
 * bits that threads can wait on and that is published as a global on change. Panel settings travel
 * as a fixed-layout byte record kept in the preferences. Dialogs are created first, then restored
 * from their records, then opened, because opening uses the restored position and visibility.
 */
#include "acquisition/camera/BioImageDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/camera/panelFields.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/timeBase.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/windowPlacement.h"

using namespace panelFields;

namespace {

// Indexed by unit and owning: makeCameraDialogs fills the entries and deleteCameraDialogs deletes
// them. An entry is still null while its dialog's constructor runs, so cameraDialog finds nothing
// for that unit until construction has ended.
BioImageDialog* dialogs[2] = {nullptr, nullptr};
// Not owning: an entry points at the liveSequence member inside a dialog. The dialog's constructor
// enters it and its destructor takes it out again.
BioImageDialog::SeqImageT* liveSequences[2] = {nullptr, nullptr};

} // namespace

const char* channelName(int code)
{
    switch (code) {
    case 0: return "dark";
    case 1: return "F1";
    case 2: return "F2";
    case 4: return "extra 1 (F3)";
    case 5: return "extra 2";
    case 6: return "extra 3";
    case 50: return "F1+F2";
    case 51: return "F1+F2+F3";
    default: return "???";
    }
}

// Picks the decimals for showing n steps of u each, from the step as well as from the total. A
// step of 0.05 with n = 30 totals 1.5 and gets one decimal, while a step of 0.001 with n = 50
// totals 0.05 and gets three. The tests run from coarse to fine, so their order matters.
const char* exposureFormat(double u, std::int64_t n)
{
    const double d = u * double(n);
    if (u >= 1 || d > 10)
        return "%.0f";
    if (u >= 0.1 || d > 1)
        return "%.1f";
    if (d > 0.1 || u >= 0.01)
        return "%.2f";
    return "%.3f";
}

// Uses decimal units and cuts off the remainder without rounding: 1999999999 bytes read as "1 GB"
// and 999999999 as "999 MB". A negative count is shown as 0 KB.
std::string freeSpaceText(std::int64_t bytes)
{
    char b[64];
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000000)
        std::snprintf(b, sizeof b, "%ld %s free in disk", long(bytes / 1000), "KB");
    else if (bytes > 999999999)
        std::snprintf(b, sizeof b, "%ld %s free in disk", long(bytes / 1000000000), "GB");
    else
        std::snprintf(b, sizeof b, "%ld %s free in disk", long(bytes / 1000000), "MB");
    return b;
}

// Small and large sizes get one decimal, those between are cut to whole KB: 500 gives "0.5KB",
// 1999 gives "1KB" and 1500000 gives "1.5MB". The upper limit is exclusive, so exactly 1000000
// still reads "1000KB".
std::string byteSizeText(std::int64_t bytes)
{
    char b[64];
    if (bytes > 1000000)
        std::snprintf(b, sizeof b, "%.1fMB", double(bytes) / 1e6);
    else if (bytes < 1000)
        std::snprintf(b, sizeof b, "%.1fKB", double(bytes) / 1000.0);
    else
        std::snprintf(b, sizeof b, "%ldKB", long(bytes / 1000));
    return b;
}

// ---------------------------------------------------------------- cameras

BioImageDialog::BioImageDialogCamera::BioImageDialogCamera(BioImageDialog* o)
    : BioImage(2), dialog(o), unit(o ? o->unit : 0)
{
}

void BioImageDialog::BioImageDialogCamera::takeSensorFrame()
{
    setupFormat({1, 1}, 2, 512, 512, 1, 1, 1);
    setExposureTicks(100);
}

// A two-channel camera takes two wavelengths in one exposure, so the count is halved and rounded
// up: 3 wavelengths need (3 + 1) / 2 = 2 exposures there and 3 on another camera. A count of zero
// is treated as one wavelength.
std::int32_t BioImageDialog::BioImageDialogCamera::exposuresPerTake() const
{
    const std::int32_t n = std::max(wavelengthCount, 1);
    return isTwoChannelCamera() ? (n + 1) / 2 : n;
}

// Keeps the factor for the deviceExpose calls that follow. Zero or a negative factor becomes 1, as
// it would otherwise turn the exposure time into zero or less.
int BioImageDialog::BioImageDialogCamera::deviceStart(int, double factor)
{
    exposureFactor_ = factor > 0 ? factor : 1.0;
    return 0;
}

int BioImageDialog::BioImageDialogCamera::deviceExpose(std::int64_t, int)
{
    // One exposure covers the whole plane stack: with a unit of 1 ms, 20 ticks, factor 1 and 3
    // planes the sensor is asked for 60 ms. A plane count of zero counts as one.
    return sensor->expose(timeUnitMs() * double(exposureTicks) * exposureFactor_ * std::max(planeCount, 1));
}

int BioImageDialog::BioImageDialogCamera::devicePoll(bool& busy)
{
    return sensor->poll(busy);
}

namespace {

// Holds a camera's grab semaphore while a frame is written into its buffers.
class GrabHold {
public:
    // Blocks until the semaphore is free. The destructor signals it on whichever path the holder
    // leaves, so the early error returns in deviceReadFrame and handOverFrame cannot leave it
    // taken.
    explicit GrabHold(kv::dispatch::Semaphore& s) : s_(s) { s_.wait(); }
    ~GrabHold() { s_.signal(); }
    // A copy would signal a second time for a single wait and let two holders in at once.
    GrabHold(const GrabHold&) = delete;
    GrabHold& operator=(const GrabHold&) = delete;

private:
    kv::dispatch::Semaphore& s_;
};

} // namespace

// The flag is what lets deviceReadFrame and handOverFrame write, so it is raised after the base
// class has reported success. Until then they return 257 without touching the buffers.
int BioImageDialog::BioImageDialogCamera::allocateFrameBuffer()
{
    const int st = CameraLiveImage::allocateFrameBuffer();
    if (st == 0)
        acquisitionFlag = true;
    return st;
}

// Gives up the frame buffers together with the counters that describe them. The order of the first
// three steps is essential: they shut writers out before memory goes.
void BioImageDialog::BioImageDialogCamera::releaseBuffers()
{
    acquisitionFlag = false;
    // Waiting and signalling at once lets a write already in progress finish. A writer that gets
    // the semaphore afterwards finds the flag down and returns 257, so nothing writes into buffers
    // that are about to be released. Lowering the flag after this pair would leave a gap for a new
    // writer.
    grabSemaphore.wait();
    grabSemaphore.signal();
    acquiredFrames = 0;
    frameCounter = 0;
    evaluatedFrames = 0;
    planeCounter = 0;
    lineCounter = 0;
    frameValid = false;
    releaseFrameBuffers();
    releaseAverageSums();
    dropF0Images();
}

// Copies one component of a frame from the sensor into the buffers, slice by slice, while holding
// the grab semaphore. Returns 257 when acquisition is switched off, 256 when a buffer or a usable
// region is missing, and otherwise the sensor's own status. An error in a later slice leaves the
// earlier slices already written.
int BioImageDialog::BioImageDialogCamera::deviceReadFrame(std::int64_t frame, int component)
{
    GrabHold grab(grabSemaphore);
    // Tested after the semaphore has been obtained, because releaseBuffers may have lowered the
    // flag while this call was waiting.
    if (!acquisitionFlag)
        return 257;
    const rectT<int> r = subRect(0);
    // In a plane mode run a call fills a single slice; otherwise it fills the whole stack, with a
    // plane count below one taken as one.
    const std::int64_t slices = planeModeRun ? 1 : std::max<std::int64_t>(planeCount, 1);
    // A frame of listed pixels holds one value a pixel: the sensor's region is
    // read aside and the listed pixels picked from it (those outside it read 0).
    const listT<std::uint32_t>* listed = fixedPixelCount > 0 ? readPixelList() : nullptr;
    const int bpp = bytesPerPixel();
    std::vector<std::uint8_t> region;
    if (fixedPixelCount > 0) {
        if (r.s.x <= 0 || r.s.y <= 0 || bpp <= 0)
            return 256;
        // The sizes are widened before multiplying, so a large region does not overflow int. The
        // buffer is allocated once and reused for the slices.
        region.resize(std::size_t(r.s.x) * std::size_t(r.s.y) * std::size_t(bpp));
    }
    const int bx = std::max(binning.x, 1), by = std::max(binning.y, 1);
    for (std::int64_t z = 0; z < slices; ++z) {
        void* p = frameData(frame, component, 0, z);
        if (!p)
            return 256;
        if (fixedPixelCount <= 0) {
            if (int st = sensor->read(p, pixelType_(), r.s.x, r.s.y, frame, component))
                return st;
            continue;
        }
        if (int st = sensor->read(region.data(), pixelType_(), r.s.x, r.s.y, frame, component))
            return st;
        auto* out = static_cast<std::uint8_t*>(p);
        std::memset(out, 0, std::size_t(fixedPixelCount) * std::size_t(bpp));
        // The smaller of the two counts bounds the copy. A list longer than the frame cannot run
        // past the cleared area, and a shorter one leaves the remaining values at zero.
        const std::int64_t n = listed ? std::min<std::int64_t>(listed->count(), fixedPixelCount) : 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t e = *listed->at(i);
            // A list entry packs x in the low and y in the high 16 bits, in unbinned sensor
            // pixels. For 0x0014000A that is x = 10, y = 20; with binning 2 and a region origin of
            // (2, 3) it becomes x = 5 - 2 = 3 and y = 10 - 3 = 7 inside the region.
            const int x = int(e & 0xFFFF) / bx - r.o.x, y = int(e >> 16) / by - r.o.y;
            if (x >= 0 && y >= 0 && x < r.s.x && y < r.s.y)
                std::memcpy(out + i * bpp, region.data() + (std::size_t(y) * std::size_t(r.s.x) + std::size_t(x)) * bpp,
                            std::size_t(bpp));
        }
    }
    frameValid = true;
    // The frames delivered so far: what the ROI time courses of a recorded
    // sequence measure (the full-frame image holds one).
    if (acquiredFrames.load() < frame + 1)
        acquiredFrames.store(frame + 1);
    return 0;
}

int BioImageDialog::BioImageDialogCamera::deviceStop()
{
    return 0;
}

// Restarts the frame numbering that waitStreamedFrame advances and handOverFrame reads from.
// Unlike deviceExpose, the time passed on uses neither the exposure factor nor the plane count.
int BioImageDialog::BioImageDialogCamera::startStreaming()
{
    sensorFrame_ = 0;
    return sensor->startStreaming(timeUnitMs() * double(exposureTicks));
}

// Passes the last frame number seen to the sensor and takes over the new number only on success.
// After a timeout or an error the next call therefore waits from the same frame again.
int BioImageDialog::BioImageDialogCamera::waitStreamedFrame(double timeoutSeconds)
{
    std::int64_t got = sensorFrame_;
    const int st = sensor->waitFrame(sensorFrame_, timeoutSeconds, got);
    if (st == 0)
        sensorFrame_ = got;
    return st;
}

// Writes the streamed frame last accepted by waitStreamedFrame into frame 0, one component after
// the other, so a new frame replaces the previous one. The semaphore keeps the buffers from being
// released meanwhile, and transferLock is taken after it; code that needs both must keep this
// order to avoid a deadlock.
int BioImageDialog::BioImageDialogCamera::handOverFrame()
{
    GrabHold grab(grabSemaphore);
    if (!acquisitionFlag)
        return 257;
    const rectT<int> r = subRect(0);
    std::lock_guard<std::mutex> g(transferLock);
    for (int c = 0; c < std::max(wavelengthCount, 1); ++c) {
        void* p = frameData(0, c, 0, 0);
        if (!p)
            return 256;
        if (int st = sensor->read(p, pixelType_(), r.s.x, r.s.y, sensorFrame_, c))
            return st;
    }
    frameValid = true;
    return 0;
}

void BioImageDialog::BioImageDialogCamera::stopStreaming()
{
    sensor->stopStreaming();
    stateBytes[1] = 1;  // the stopped flag
}



// ---------------------------------------------------------------- the dialog

BioImageDialog::BioImageDialog(std::int32_t u) : unit(u), fullImage(this), liveSequence(this), focusControl(this)
{
    easyTimelapse.focus = &focusControl;
    easyTimelapse.owner = this;
    easyTimelapse.fullImage = &fullImage;
    easyTimelapse.startTime = currentSeconds();
    for (int i = 0; i < subCameraCount; ++i)
        cameras.plist.appendCopy(new BioImageDialogCamera(this));
    // Unit 0 alone holds the device settings object, so code in the other dialog has to reach it
    // through cameraDialog(0).
    if (unit == 0)
        deviceSettings = std::make_unique<BioImageOnline::DeviceCommonParams>();
    // The check keeps any other unit number from indexing outside the two-entry table.
    if (unit == 0 || unit == 1)
        liveSequences[unit] = &liveSequence;
}

BioImageDialog::~BioImageDialog()
{
    windowSide.reset();
    fullImage.stopRequest = true;
    // The entry is cleared only if it still points at this dialog's sequence, so one entered by a
    // different dialog of the same unit is left alone.
    if ((unit == 0 || unit == 1) && liveSequences[unit] == &liveSequence)
        liveSequences[unit] = nullptr;
}

BioImageDialog* BioImageDialog::otherDialog() const
{
    return cameraDialog(unit == 0 ? 1 : 0);
}

// Busy in either dialog counts for both. The other dialog may not exist, and the comparison with
// this covers a dialog that is its own counterpart.
bool BioImageDialog::isBusy() const
{
    if (state & camState::busy)
        return true;
    const BioImageDialog* o = otherDialog();
    return o && o != this && (o->state & camState::busy);
}

// The bits change under stateLock so that waitStateClear cannot miss a change between testing the
// word and going to sleep. Waking the waiters and publishing come after the lock is released, so a
// woken thread can take it at once.
void BioImageDialog::setStateBits(std::uint16_t bits)
{
    {
        std::lock_guard<std::mutex> g(stateLock);
        state |= bits;
    }
    stateChanged.notify_all();
    publishState();
}

void BioImageDialog::clearStateBits(std::uint16_t bits)
{
    {
        std::lock_guard<std::mutex> g(stateLock);
        state &= std::uint16_t(~bits);
    }
    stateChanged.notify_all();
    publishState();
}

void BioImageDialog::setStateWord(std::uint16_t word)
{
    {
        std::lock_guard<std::mutex> g(stateLock);
        state = word;
    }
    stateChanged.notify_all();
    publishState();
}

// Returns 0 once none of the given bits is set, or 257 when the wait is broken off by a cancel, a
// lowered going flag, a raised abort flag or a stop request. Both pointers may be null. If the
// bits are clear on entry it returns at once and leaves a pending stop request untouched.
int BioImageDialog::waitStateClear(std::uint16_t bits, const std::atomic<bool>* going, const std::atomic<bool>* abort)
{
    std::unique_lock<std::mutex> l(stateLock);
    while (state & bits) {
        if (kv::cancelRequested() || (going && !going->load()) || (abort && abort->load()))
            return 257;
        // The exchange consumes the request, so one stop message ends one wait and does not spoil
        // the next.
        if (cameraStopRequest.exchange(false))
            return 257;
        // The time limit is needed because going, abort and the cancel state can change without a
        // notification on stateChanged. They are looked at again at least about every 50 ms.
        stateChanged.wait_for(l, std::chrono::milliseconds(50));
    }
    return 0;
}

void BioImageDialog::publishState()
{
    const int u = unit;
    // Unit and word are copied before the block is queued, so the block does not use the dialog,
    // and it publishes the word of this moment even if the state changes before it runs.
    const int word = state.load();
    kv::dispatch::async([u, word] {
        Global(kv::Value(appendFormatToString("BioImageDialog", "_%d", u) + "_ccdStat"))
            .setValue(kv::Value(word));
    });
}

// ---------------------------------------------------------------- panel record

namespace {

std::string panelKey(int unit)
{
    return appendFormatToString("BioImageDialog", "_panel%d", unit);
}

} // namespace

// Fills a record of panelRecordSize bytes, which the caller must provide, and with store set also
// saves it under the unit's preference key. The offsets are the stored format and have to agree
// with applyPanelRecord; changing one side alone makes existing preferences load wrongly.
void BioImageDialog::storePanelPrefs(std::uint8_t* r, bool store)
{
    // Offsets that nothing below writes are thus stored as zero and do not carry leftovers of the
    // caller's buffer.
    std::memset(r, 0, panelRecordSize);
    rectT<double> f = frame;
    bool shown = visible;
    // An existing window knows its present place better than the fields, which hold what was last
    // loaded or set. Without a window the fields are written back, so a dialog that was not opened
    // keeps its stored position.
    if (kv::host::Window* w = window()) {
        const kv::host::Rect wf = w->frame();
        f = rectT<double>(wf.x, wf.y, wf.w, wf.h);
        shown = w->isVisible();
    }
    // The frame is stored as top, left, bottom, right. An origin of x = 100, y = 50 with a size of
    // 300 by 200 becomes 50, 100, 250, 400.
    put16(r, 0, std::int64_t(f.o.y));
    put16(r, 2, std::int64_t(f.o.x));
    put16(r, 4, std::int64_t(f.o.y + f.s.y));
    put16(r, 6, std::int64_t(f.o.x + f.s.x));
    put16(r, 8, shown ? 1 : 0);
    // The sequence's block is the sequence code's; its header record goes there.
    liveSequence.packHeader(r + 886, true);
    put32(r, 1084, std::int32_t(liveSequence.frameCount()));
    fullImage.storeSettings(r);
    for (int i = 0; i < subCameraCount; ++i) {
        BioImageDialogCamera* c = cameras.at(i);
        // The sub-camera blocks are 52 bytes apart: the one with index 2 starts at 1758 + 104 =
        // 1862.
        const int at = 1758 + 52 * i;
        put32(r, at, c->exposureTicks);
        put16(r, at + 4, c->binning.x);
        put16(r, at + 6, c->binning.y);
        put16(r, at + 8, subCameraUsed[std::size_t(i)] ? 1 : 0);
        put16(r, at + 10, std::max(c->averaging, 1));
    }
    put16(r, 2208, screenOffDuringExposure);
    put16(r, 2210, std::max(selectedFrameCount, 1));
    put16(r, 2212, storedFlag);
    put16(r, 2214, mergeSubCamera);
    put16(r, 2218, deviceFlag);
    put16(r, 2282, seqMode);
    put16(r, 2284, binningLock);
    put16(r, 2286, repeatedRunsFullFrame);
    put16(r, 2288, saveFullAfterRun);
    put16(r, 2300, wviewMode);
    put16(r, 2302, deviceValue2);
    put16(r, 2304, deviceValue3);
    put16(r, 2314, easyTimelapse.interval);
    put16(r, 2316, easyTimelapse.mode);
    put16(r, 2318, easyTimelapse.count);
    for (int i = 0; i < 5; ++i)
        putF32(r, i < 4 ? 2546 + 4 * i : 2562, 1.0f);
    // Two switches share the byte: bit 1 is the focus flag and bit 0 the sequence option, so both
    // on gives 3. applyPanelRecord takes them apart with the same masks.
    r[2526] = std::uint8_t((focusSettings.flag ? 2 : 0) | (liveSequence.sequenceOption ? 1 : 0));
    put16(r, 2528, std::max(focusSettings.count, 1));
    putF32(r, 2530, float(focusSettings.range));
    putF32(r, 2534, float(focusSettings.step));
    const std::string cmd = std::string(externalCommand.text());
    // At most 99 bytes are copied into the zeroed record. A longer command is cut, and
    // applyPanelRecord adds the terminating zero itself.
    std::memcpy(r + 2568, cmd.data(), std::min<std::size_t>(cmd.size(), 99));
    liveSequence.settingsToPanelRecord(r);
    put16(r, 2724, deviceOption);
    if (store) {
        kv::Value dict = kv::Value::dictionary();
        dict.set("100", kv::Value::data(r, panelRecordSize));
        Pref(kv::Value(panelKey(unit))).setValue(dict);
    }
}

namespace {

// The panel record kept under a unit's preference key; none when missing or short.
const kv::Bytes* storedPanelRecord(const kv::Value& dict)
{
    const kv::Value* v = dict.find("100");
    const kv::Bytes* data = v ? v->asData() : nullptr;
    return data && data->size() >= BioImageDialog::panelRecordSize ? data : nullptr;
}

} // namespace

void BioImageDialog::loadPanelPrefs()
{
    const kv::Value dict = Pref(kv::Value(panelKey(unit))).value();
    if (const kv::Bytes* data = storedPanelRecord(dict))
        applyPanelRecord(data->data());  // a missing or short record keeps the defaults
}

void addCameraPreferenceRecords()
{
    // The bytes of a unit's record: the dialog's panel (stored under its key
    // as well), else what its key holds, else zeros.
    auto panelOf = [](int unit, kv::Bytes& block) {
        // With neither a dialog nor a stored record the block stays all zeros, which the read
        // callback below recognises and ignores.
        block.assign(BioImageDialog::panelRecordSize, 0);
        if (BioImageDialog* d = cameraDialog(unit))
            d->storePanelPrefs(block.data(), true);
        else if (const kv::Bytes* data = storedPanelRecord(Pref(kv::Value(panelKey(unit))).value()))
            std::memcpy(block.data(), data->data(), BioImageDialog::panelRecordSize);
        return true;
    };
    auto record = [&](std::int16_t id, int unit, bool read) {
        PreferenceRecord r;
        r.id = id;
        r.size = BioImageDialog::panelRecordSize;
        r.rule = PrefRecordRule::ZeroExtendOrCut;
        r.wholeLoadOnly = true;
        // The helper and the unit are captured by value, so the callback does not depend on the
        // locals of this function after it has returned.
        r.write = [panelOf, unit](kv::Bytes& block) { return panelOf(unit, block); };
        if (read)
            r.read = [unit](const kv::Bytes& block) {
                const Pref pref(kv::Value(panelKey(unit)));
                if (storedPanelRecord(pref.value()))
                    return;  // the dialog's own copy wins
                if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }))
                    return;  // written without a dialog: no panel
                kv::Value dict = kv::Value::dictionary();
                dict.set("100", kv::Value::data(block.data(), BioImageDialog::panelRecordSize));
                pref.setValue(dict);
            };
        addPreferenceRecord(std::move(r));
    };
    record(2201, 0, true);
    record(2215, 1, true);
    record(2216, 1, false);  // the same bytes as 2215, not read back
}

// Restores the dialog from the layout written by storePanelPrefs. Many numbers are brought into a
// usable range on the way: where the record holds zeros, binning, averaging, interval and counts
// become 1, the focus range 1.0 and the focus step 0.1. The caller must supply a full-length
// record, as the length is not checked here.
void BioImageDialog::applyPanelRecord(const std::uint8_t* r)
{
    const int top = i16(r, 0), left = i16(r, 2), bottom = i16(r, 4), right = i16(r, 6);
    // Taking the smaller corner and the absolute difference gives a frame with non-negative size
    // even if the stored corners are swapped.
    frame = rectT<double>(std::min(left, right), std::min(top, bottom), std::abs(left - right),
                          std::abs(top - bottom));
    visible = i16(r, 8) != 0;
    liveSequence.unpackHeader(r + 886, false, true, nullptr);
    // The next recording takes the frames the restored panel shows.
    liveSequence.requestedFrameCount = liveSequence.frameCount();
    fullImage.applySettings(r);
    screenOffDuringExposure = i16(r, 2208) != 0;
    selectedFrameCount = std::max<std::int32_t>(i16(r, 2210), 1);
    storedFlag = i16(r, 2212) != 0;
    mergeSubCamera = i16(r, 2214) != 0;
    binningLock = i16(r, 2284) != 0;
    repeatedRunsFullFrame = i16(r, 2286) != 0;
    saveFullAfterRun = i16(r, 2288) != 0;
    seqMode = std::clamp<std::int32_t>(i16(r, 2282), 0, 3);
    // The device parameter values live in unit 0's dialog, whichever unit loads.
    BioImageDialog* owner = unit == 0 ? this : cameraDialog(0);
    if (!owner)
        owner = this;
    owner->deviceFlag = i16(r, 2218) != 0;
    owner->wviewMode = i16(r, 2300);
    owner->deviceValue2 = i16(r, 2302);
    owner->deviceValue3 = i16(r, 2304);
    owner->deviceOption = i16(r, 2724);
    easyTimelapse.interval = std::max<std::int32_t>(i16(r, 2314), 1);
    easyTimelapse.mode = i16(r, 2316) != 0;
    easyTimelapse.count = std::max<std::int32_t>(i16(r, 2318), 1);
    focusSettings.flag = (r[2526] & 2) != 0;
    liveSequence.sequenceOption = (r[2526] & 1) != 0;
    focusSettings.count = std::max<std::int32_t>(i16(r, 2528), 1);
    focusSettings.range = std::max(double(f32(r, 2530)), 1.0);
    focusSettings.step = std::max(double(f32(r, 2534)), 0.1);
    // This catches a stored NaN: comparisons with NaN are false, so std::max above hands it
    // through, whereas the negated test is true and replaces it. The step below is treated the
    // same way.
    if (!(focusSettings.range >= 1.0))
        focusSettings.range = 1.0;
    if (!(focusSettings.step >= 0.1))
        focusSettings.step = 0.1;
    char cmd[100];
    std::memcpy(cmd, r + 2568, 99);
    cmd[99] = 0;
    externalCommand.assignCString(cmd);
    liveSequence.settingsFromPanelRecord(r);
    for (int i = 0; i < subCameraCount; ++i) {
        BioImageDialogCamera* c = cameras.at(i);
        const int at = 1758 + 52 * i;
        subCameraUsed[std::size_t(i)] = i16(r, at + 8) != 0;
        c->setExposureTicks(std::max<std::int32_t>(i32(r, at), 1));
        const vec2<std::int32_t> old = c->binning;
        // Binning is held between 1 and 64 in both directions, the same limits that setFullBinning
        // applies.
        c->setBinning({std::clamp<std::int32_t>(i16(r, at + 4), 1, 64), std::clamp<std::int32_t>(i16(r, at + 6), 1, 64)});
        (void)old;
        c->averaging = std::max<std::int32_t>(i16(r, at + 10), 1);
    }
}

// ---------------------------------------------------------------- window

int BioImageDialog::openWindow()
{
    if (hasController())
        return 0;
    if (loadNibWindow("BioImageDialog") != 0 || !hasController())
        return 256;
    if (kv::host::Window* w = window()) {
        w->setTitle(panelTitle());
        const kv::host::Rect f = w->frame();
        // The stored origin is combined with the size the window was loaded with, so a restored
        // record moves the panel but does not resize it.
        kv::host::setStoredFrame(*w, {frame.o.x, frame.o.y, std::abs(f.w), std::abs(f.h)});
    }
    if (windowLoaded)
        windowLoaded(*this);
    return 0;
}

void BioImageDialog::setLinkPanelVisible(bool show)
{
    linkPanelVisible = show;
    if (kv::Value* settings = windic())
        settings->set("showLinkOtherDeviceWindow", kv::Value(show));
    if (showLinkWindow)
        showLinkWindow(*this, show);
}

// Shows or hides the panel together with its image windows and buffers. Showing does nothing
// without a loaded window or when it is already on screen. Hiding can be refused by the user, in
// which case windows and buffers stay as they are, so callers should look at visible afterwards
// and not assume success.
void BioImageDialog::setVisible(bool show)
{
    kv::host::Window* w = window();
    auto imageWindow = [](BioImage& im) { return im.hasController() ? im.window() : nullptr; };
    if (show) {
        if (!hasController() || !w || w->isVisible())
            return;
        w->show();
        fullImage.allocateFrameBuffer();
        liveSequence.allocateFrameBuffer();
        liveSequence.setNeedsDisplayInRect(nullptr);
        liveSequence.setWindowVisible(true);
        for (std::int64_t i = 0; i < cameras.count(); ++i)
            if (BioImageDialogCamera* c = cameras.at(i))
                if (kv::host::Window* iw = imageWindow(*c); iw && !iw->isVisible())
                    iw->show();
        if (kv::host::Window* fw = imageWindow(fullImage); fw && !fw->isVisible())
            fw->show();
        visible = true;
        // The link window comes back with the camera window when it was shown.
        if (const kv::Value* settings = windic())
            if (const kv::Value* shown = settings->find("showLinkOtherDeviceWindow"))
                linkPanelVisible = shown->boolValue();
        if (showLinkWindow)
            showLinkWindow(*this, linkPanelVisible);
        setIdleInterval(repeatedRuns ? 10 : 50);
        updateControls();
        return;
    }
    // A recording still running ends first, so that the question below sees
    // its frames and nothing is given up unasked.
    if (liveSequence.recordingsActive > 0 || liveSequence.segmentedRecording)
        liveSequence.stopRecording();
    if (liveSequence.confirmDiscard() <= 0)
        return;
    // No tick may start another run while the buffers go.
    idlingEventTimerNS.reset();
    // The panel leaves the screen before the buffers are released, after the idle timer has been
    // stopped.
    if (w)
        w->orderOut();
    fullImage.releaseBuffers();
    liveSequence.releaseBuffers();
    if (kv::host::Window* fw = imageWindow(fullImage))
        fw->orderOut();
    liveSequence.setWindowVisible(false);
    for (std::int64_t i = 0; i < cameras.count(); ++i) {
        BioImageDialogCamera* c = cameras.at(i);
        if (!c)
            continue;
        if (kv::host::Window* iw = imageWindow(*c))
            iw->orderOut();
        c->releaseBuffers();
    }
    if (kv::host::Window* fw = focusControl.hasController() ? focusControl.window() : nullptr)
        fw->orderOut();
    // The link window is hidden directly and not through setLinkPanelVisible, which would store
    // the choice as off and keep the window from returning with the panel.
    if (showLinkWindow)
        showLinkWindow(*this, false);
    visible = false;
}

// Takes milliseconds and schedules in seconds, so 50 becomes 0.05. The old timer is dropped first;
// without a controller no new one is set, which leaves the dialog without idle ticks.
void BioImageDialog::setIdleInterval(double ms)
{
    idlingEventTimerNS.reset();
    if (hasController())
        scheduleIdleTimer(this, ms / 1000.0);
}

// Handles the dialog's own codes and then passes them on to the window base class, except for the
// Window menu query, whose answer is returned directly. The stop code merely raises a flag that
// waitStateClear picks up.
int BioImageDialog::message(messageT* m)
{
    switch (m->code) {
    case 31004:
        cameraStopRequest = true;
        break;
    case 31298:
        objectiveChanged();
        break;
    case 30004: {
        std::vector<std::uint8_t> rec(panelRecordSize);
        storePanelPrefs(rec.data(), true);
        break;
    }
    case 30065:
        return windowMenuEntry(m);
    default:
        break;
    }
    const int st = windowT::message(m);
    return st;
}

// Finds the first entry of camera type 100 whose objective and zoom device both match. A missing
// name counts as an empty string, so an entry without a zoom device matches a setup without one.
// The result points into the list, which must outlive it and stay unchanged while it is used.
const kv::Value* BioImageDialog::objectiveEntry(const kv::Value& list, const std::string& objective,
                                                const std::string& zoomDevice)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const kv::Value& e = list.at(i);
        if (e.get("cameraType").asInteger().value_or(0) != 100)
            continue;
        const std::string* o = e.get("objectiveName").asString();
        const std::string* z = e.get("zoomDeviceName").asString();
        if ((o ? *o : std::string()) == objective && (z ? *z : std::string()) == zoomDevice)
            return &e;
    }
    return nullptr;
}

// Carries a changed pixel size to the places that share it: the partner image, the stored
// objective list and the listeners of message 31297. The full image and the sequence are each
// other's partner; a sub-camera has none and updates the list and the listeners alone.
void BioImageDialog::BioImageDialogCamera::objectiveZoomList()
{
    BioImageDialog* d = dialog;
    if (!d)
        return;
    BioImageDialogCamera* full = &d->fullImage;
    BioImageDialogCamera* seq = &d->liveSequence;
    BioImage* other = this == full ? static_cast<BioImage*>(seq) : this == seq ? static_cast<BioImage*>(full) : nullptr;
    if (other) {
        other->scaleBar.pixelSizeUm = scaleBar.pixelSizeUm;
        other->setNeedsDisplayInRect(nullptr);
    }
    const kv::Value list = UserDefault(kv::Value("objectiveZoomDeviceList")).value();
    if (const kv::Value* e = objectiveEntry(list, currentObjectiveName(), zoomDeviceName())) {
        const kv::Value& size = e->get("pixelSizeUm");
        // The stored double is narrowed to float before comparing. The number 0.1 differs between
        // the two types, so comparing as doubles could rewrite the preferences although nothing
        // had changed.
        if (size.isNull() || float(size.doubleValue()) != scaleBar.pixelSizeUm) {
            kv::Value copy = list.withMutability(true);
            kv::Value entry = e->withMutability(true);
            entry.set("pixelSizeUm", kv::Value(double(scaleBar.pixelSizeUm)));
            // The entry's index is its distance from the start of the list. It is needed because
            // the change goes into a mutable copy, while the pointer belongs to the original.
            copy.itemRef(std::size_t(e - list.items().data())) = entry;
            UserDefault(kv::Value("objectiveZoomDeviceList")).setValue(copy);
        }
    }
    messageT m;
    m.code = 31297;
    broadcastMessageRecord(&m);
}

void BioImageDialog::BioImageDialogCamera::zoomDevice()
{
    describeObjective();
    if (!dialog || !dialog->hasController())
        return;
    const std::string name = zoomDeviceName();
    if (!name.empty())
        setParameter("zoom device", kv::Value(name));
}

// Works on unit 0's dialog, whichever dialog received the message. Without a matching entry in the
// list the pixel size stays as it was.
void BioImageDialog::objectiveChanged()
{
    BioImageDialog* d0 = cameraDialog(0);
    if (!d0)
        return;
    const kv::Value objective = Pref(kv::Value("currentObjective")).value();
    const kv::Value zoom = Pref(kv::Value("BioImageDialog_zoomDeviceName")).value();
    const kv::Value list = UserDefault(kv::Value("objectiveZoomDeviceList")).value();
    const std::string* o = objective.asString();
    const std::string* z = zoom.asString();
    if (const kv::Value* e = objectiveEntry(list, o ? *o : std::string(), z ? *z : std::string())) {
        const kv::Value& size = e->get("pixelSizeUm");
        d0->fullImage.scaleBar.pixelSizeUm = size.isNull() ? 0.0f : float(size.doubleValue());
        // The sequence images the same field, and the windows hear of the new size.
        d0->fullImage.objectiveZoomList();
    }
}

kv::Value BioImageDialog::cameraOutlineEntries()
{
    // What each live image's own outline handling adds to an empty list (the
    // images answer the Window menu's query to themselves with nothing: they
    // are listed here, under their control panel).
    kv::Value entries = kv::Value::array();
    for (int image = 0; image < 2; ++image) {
        messageT q;
        q.code = msgWindowMenuEntry;
        q.object = kv::Value::dictionary();
        q.object.set("children", kv::Value::array());
        // The class-qualified call bypasses overrides of handleMessage, which answer this query
        // with nothing for these images.
        if (image == 0)
            fullImage.BioImage::handleMessage(&q);
        else
            liveSequence.SeqImage::handleMessage(&q);
        // Each image under its own window's title ("full frame", the
        // sequence's), not the generic "image" the two would share; an image
        // without a window yet is named by what it holds.
        kv::host::Window* w = image == 0 ? fullImage.window() : liveSequence.window();
        const std::string title = w && !w->title().empty() ? w->title() : image == 0 ? "full frame" : "image";
        for (kv::Value e : q.object.get("children").items()) {
            if (e.isDictionary() && e.get("title") == kv::Value("image"))
                e.set("title", kv::Value(title));
            entries.append(e);
        }
    }
    return entries;
}

// Answers for both dialogs from unit 0; unit 1 leaves the answer empty so that the panels are not
// listed twice. The answer takes one of three forms: a disabled title when the panel is not
// loaded, two sub-panels when the other dialog's window is on screen, or this panel alone with its
// camera entries.
int BioImageDialog::windowMenuEntry(messageT* m)
{
    // Cleared first, so that the early returns do not leave an older answer in the message.
    m->objectRef = nullptr;
    m->object = kv::Value();
    if (unit != 0)
        return 0;
    kv::host::Window* w = window();
    if (!w)
        return 0;
    kv::Value answer = kv::Value::dictionary();
    if (!hasController()) {
        answer.set("title", kv::Value(w->title() + " is not active"));
        answer.set("isBold", kv::Value(true));
        answer.set("disabled", kv::Value(true));
        m->object = answer;
        return 0;
    }
    BioImageDialog* o = otherDialog();
    if (o && o->window() && o->window()->isVisible()) {
        // Both panels, each with its cameras' entries, under the window's title.
        kv::Value panels = kv::Value::array();
        for (BioImageDialog* d : {this, o}) {
            kv::Value panel = kv::Value::dictionary();
            panel.set("window", windowNumber(d));
            panel.set("title", kv::Value(d == this ? "control panel 1" : "control panel 2"));
            panel.set("isBold", kv::Value(true));
            panel.set("children", d->cameraOutlineEntries());
            panels.append(panel);
        }
        answer.set("title", kv::Value(w->title()));
        answer.set("isBold", kv::Value(true));
        answer.set("children", panels);
    } else {
        answer.set("window", windowNumber(this));
        answer.set("isBold", kv::Value(true));
        answer.set("children", cameraOutlineEntries());
    }
    m->object = answer;
    return 0;
}

// Both records are loaded before a window opens, since openWindow reads the restored frame and
// openCameraDialogWindows the restored visibility.
void restoreCameraDialogs(bool withWindows)
{
    for (int u = 0; u < 2; ++u)
        if (BioImageDialog* d = cameraDialog(u))
            d->loadPanelPrefs();
    if (withWindows)
        openCameraDialogWindows();
}

void openCameraDialogWindows()
{
    for (int u = 0; u < 2; ++u) {
        BioImageDialog* d = cameraDialog(u);
        if (!d || d->openWindow() != 0)
            continue;
        if (d->visible) {
            // The restored value serves as a request here. It is cleared and becomes true again
            // when setVisible has actually put the window on screen.
            d->visible = false;
            d->setVisible(true);
        }
    }
}

// Stops a running focus and waits for its end, so that settings and buffers can be changed. The
// result tells the caller whether focus was running and has to be restarted with startRun. The
// suspending bit is set throughout the wait, which lets others tell this pause from a real stop.
bool BioImageDialog::suspendFocus()
{
    if (!(state & camState::focusing))
        return false;
    setStateBits(camState::suspending);
    updateControls();
    fullImage.stopAndWait();
    clearStateBits(camState::suspending);
    return true;
}

// The value is held between 1 and 64, so 100 acts as 64, and an unchanged value returns before
// focus is disturbed. Otherwise focus stops first, then binning, read region and buffer follow in
// that order, because the buffer has to fit the region and the region depends on the binning.
int BioImageDialog::setFullBinning(long value)
{
    const std::int32_t n = std::int32_t(std::clamp<long>(value, 1, 64));
    if (n == fullImage.binning.x && n == fullImage.binning.y)
        return 0;
    const bool wasFocusing = suspendFocus();
    fullImage.setBinning({n, n});
    fullImage.prepareReadRegion(fullImage.useSubArrays);
    int st = fullImage.allocateFrameBuffer();
    if (st == 0 && liveSequence.scanMode == 2)
        layoutLineScan(liveSequence);
    if (st == 0 && fullImage.hasController())
        fullImage.openImageWindow(true, nullptr, nullptr, true, fullImage.aspectPercent, false);
    if (wasFocusing)
        fullImage.startRun(true);
    return st;
}

int BioImageDialog::setFullExposure(int entry, double ms)
{
    const double unitMs = fullImage.timeUnitMs() > 0 ? fullImage.timeUnitMs() : 1.0;
    const std::int64_t count = std::max<std::int64_t>(1, std::int64_t(ms / unitMs));
    const float value = float(unitMs * double(count));
    // The same exposure after rounding rewrites the field, so the user sees the value in effect,
    // but it does not interrupt a running focus.
    if (fullImage.exposureMs[entry & 1] == value) {
        setItemText(entry == 0 ? 41 : 81, exposureFormat(unitMs, count), double(value));
        return 0;
    }
    const bool wasFocusing = suspendFocus();
    fullImage.exposureMs[entry & 1] = value;
    setItemText(entry == 0 ? 41 : 81, exposureFormat(unitMs, count), double(value));
    if (wasFocusing)
        fullImage.startRun(true);
    return 0;
}

// Switching between modes 0 and 1 changes the number alone and keeps the recorded frames. Other
// changes alter what a frame holds, so the user is asked first, and a refusal leaves the old mode
// in place.
void BioImageDialog::setSeqMode(std::int32_t mode)
{
    if (mode == seqMode)
        return;
    if ((mode == 0 && seqMode == 1) || (mode == 1 && seqMode == 0)) {
        seqMode = mode;
        return;
    }
    if (liveSequence.confirmDiscard() <= 0)
        return;
    const bool leavingLineScan = seqMode == 3;
    seqMode = mode;
    liveSequence.sparseTiming.clear();
    // Only sparse-pixel frames hold the listed pixels alone.
    liveSequence.fixedPixelCount = mode == 2 ? liveSequence.sparsePixels.count() : 0;
    // Line scan uses its own scan mode and layout, so on leaving it the sequence goes back to the
    // full image's binning.
    if (leavingLineScan) {
        liveSequence.scanMode = 0;
        liveSequence.setBinning(fullImage.binning);
    }
    auto ui = [this] {
        liveSequence.allocateFrameBuffer();
        updateControls();
    };
    // Buffers and controls are renewed on the main thread. A caller on another thread gets control
    // back possibly before that has happened and must not count on the new buffers yet.
    if (kv::dispatch::isMainThread())
        ui();
    else
        kv::dispatch::async(ui);
}

int BioImageDialog::refreshCameraComponents(bool prepare)
{
    int st = 0;
    if (prepare) {
        fullImage.prepareReadRegion(false);
        for (std::int64_t i = 0; i < cameras.count(); ++i) {
            BioImageDialogCamera* c = cameras.at(i);
            c->setFrameCount(1);
            c->setChannelCount(2);
            c->expFlags = 0;
            c->firstF2 = c->lastF2 = 0;
        }
    }
    return st;
}

// Puts a comment mark into the running sequence at the present time, counted from the sequence
// start. A failed external command does not prevent the mark; its status is returned once the mark
// is made and announced.
int BioImageDialog::markRecording()
{
    SeqImageT& s = liveSequence;
    int st = 0;
    // The external command goes out only while the Control key is held: on
    // this system the key marked Ctrl, which the host reports as Command (the
    // program's own Control is the Meta key there), so both count.
    if (kv::host::modifierFlags() & (kv::host::ModControl | kv::host::ModCommand))
        st = sendMarkCommand();
    const double t = deviceClock().now() - s.startTime;
    s.appendCommentMark(0, t);
    kv::log::printf(true, "\n[%s seq mark at %.1fsec]", localClockText().c_str(), t);
    messageT m;
    m.code = 30041;
    s.broadcastToDependants(m);
    if (BioImage::utilityPanelRefresh)
        BioImage::utilityPanelRefresh(s);
    return st;
}

// Returns 0 without sending when the option is off or the link is closed, and the write's status
// when writing fails. What the device replies does not affect the result.
int BioImageDialog::sendMarkCommand()
{
    if (!sendExternalCommand || !serialLink.isOpen())
        return 0;
    const std::string line = std::string(externalCommand.text()) + "\n";
    std::int64_t length = std::int64_t(line.size());
    if (int st = serialLink.write(length, line.data()))
        return st;
    // The reply is read and dropped until the line is silent for 50 ms, at most
    // markReplyLimit bytes and markReplySeconds in all.
    serialLink.readUntilSilence(nullptr, 50, markReplySeconds * 1000.0, markReplyLimit);
    return 0;
}

// ---------------------------------------------------------------- the run's dialogs

BioImageDialog* cameraDialog(int unit)
{
    return unit == 0 || unit == 1 ? dialogs[unit] : nullptr;
}

BioImageDialog::SeqImageT* liveSequence(int unit)
{
    return unit == 0 || unit == 1 ? liveSequences[unit] : nullptr;
}

// Creates the dialogs that are missing and keeps existing ones, so a second call does not replace
// a dialog in use.
void makeCameraDialogs()
{
    for (int u = 0; u < 2; ++u)
        if (!dialogs[u])
            dialogs[u] = new BioImageDialog(u);
}

void deleteCameraDialogs()
{
    // Runs backwards so that unit 0, which holds the device settings, goes last. The entry is set
    // to null after the delete so that cameraDialog does not hand out a dangling pointer.
    for (int u = 1; u >= 0; --u) {
        delete dialogs[u];
        dialogs[u] = nullptr;
    }
}

bool cameraDialogWindowVisible(int unit)
{
    BioImageDialog* d = cameraDialog(unit);
    kv::host::Window* w = d ? d->window() : nullptr;
    return w && w->isVisible();
}

// ---------------------------------------------------------------- the sequence's panel fields

void BioImageDialog::SeqImageT::settingsToPanelRecord(std::uint8_t* r) const
{
    // One value stands for two members: it is 1 when flag and option are both set, and
    // settingsFromPanelRecord then sets both.
    put16(r, 2198, continuousRunFlag && continuousRunOption ? 1 : 0);
    put16(r, 2200, liveBetweenFrames ? 1 : 0);
    put16(r, 2220, livePlotUpdate ? 1 : 0);
    put16(r, 2222, segmentedRecording ? 1 : 0);
    put16(r, 2224, saveEachSegment ? 1 : 0);
    put16(r, 2276, continueAfterFullImage ? 1 : 0);
    put16(r, 2278, lapsePlotOn ? 1 : 0);
    put16(r, 2280, lapsePlotAutoscale ? 1 : 0);
    put16(r, 2292, returnDark ? 1 : 0);
    put16(r, 2294, segmentLimited ? 1 : 0);
    put32(r, 2296, segmentLimit);
    put32(r, 2538, fixedIntervalMs);
    put16(r, 2544, optionFlagValue);
    put16(r, 2566, autofocusIntervalSec);
    putF32(r, 2716, float(scanTimeS));
    putF32(r, 2720, float(linePeriodMs));
}

void BioImageDialog::SeqImageT::settingsFromPanelRecord(const std::uint8_t* r)
{
    liveBetweenFrames = i16(r, 2200) != 0;
    livePlotUpdate = i16(r, 2220) != 0;
    continueAfterFullImage = i16(r, 2276) != 0;
    lapsePlotOn = i16(r, 2278) != 0;
    lapsePlotAutoscale = i16(r, 2280) != 0;
    returnDark = i16(r, 2292) != 0;
    segmentLimited = i16(r, 2294) != 0;
    segmentLimit = i32(r, 2296);
    fixedIntervalMs = i32(r, 2538);
    optionFlagValue = 1;
    autofocusIntervalSec = i16(r, 2566);
    const float scanTime = f32(r, 2716), linePeriod = f32(r, 2720);
    // Zero, a negative number and NaN all fail this test and give the default, so the time used
    // later is positive. The line period is handled alike.
    scanTimeS = scanTime > 0 ? scanTime : 1.0;
    linePeriodMs = linePeriod > 0 ? linePeriod : 2.0;
    fixedPixelCount = 0;
    // A stored zero leaves the continuous run members as they are. Otherwise the sequence is
    // reduced to one channel if its wavelengths would need separate exposures; wavelengths that
    // fit into one exposure are kept.
    if (i16(r, 2198) != 0) {
        if (wavelengthCount >= 2 && !channelsInOneExposure(wavelengthCount))
            setChannelCount(1);
        continuousRunFlag = true;
        continuousRunOption = true;
    }
}
