// The camera dialog's core: its panel record, the full-frame image's display
// range and history, status texts, sub-camera arithmetic, line-scan layout,
// experiment settings and the runs with the simulated camera.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "platform/alertHost.h"
#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/ExpsetT.h"
#include "acquisition/camera/panelFields.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "devices/FocusDrive.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"

namespace {

struct Dialogs : ::testing::Test {
    OwnPrefs prefs;
    void SetUp() override { makeCameraDialogs(); }
    void TearDown() override
    {
        cameraStopRequest = false;
        deleteCameraDialogs();
    }
    BioImageDialog& d0() { return *cameraDialog(0); }
    BioImageDialog& d1() { return *cameraDialog(1); }
    // Runs the main queue until the dialog's run has ended; the run's status.
    int waitForRunEnd(BioImageDialog& d)
    {
        for (int i = 0; i < 20000 && (d.state & camState::busy); ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kv::dispatch::drainMainQueue();
        return d.fullImage.runStatus;
    }
};

std::vector<std::uint8_t> storedPanel(int unit)
{
    const kv::Value dict = Pref(kv::Value(appendFormatToString("BioImageDialog", "_panel%d", unit))).value();
    const kv::Value* v = dict.find("100");
    const kv::Bytes* b = v ? v->asData() : nullptr;
    return b ? *b : std::vector<std::uint8_t>();
}

void storePanel(int unit, const std::vector<std::uint8_t>& bytes)
{
    kv::Value dict = kv::Value::dictionary();
    dict.set("100", kv::Value::data(bytes.data(), bytes.size()));
    Pref(kv::Value(appendFormatToString("BioImageDialog", "_panel%d", unit))).setValue(dict);
}

} // namespace

// A wait for status bits sleeps on the state's condition: it ends with 0 once
// another thread clears the bits, and with 257 for the cancel key, the stop
// request (which it takes), a cleared go-on flag or a set abort flag.
TEST_F(Dialogs, AWaitForStatusBitsEndsWhenTheyClearOrIsCancelled)
{
    enum Ender { cleared, cancelKey, stopRequest, goingCleared, abortSet };
    for (Ender e : {cleared, cancelKey, stopRequest, goingCleared, abortSet}) {
        BioImageDialog& d = d0();
        d.setStateBits(camState::busy);
        std::atomic<bool> going{true}, abort{false};
        std::atomic<int> status{-1};
        std::thread waiter([&] { status = d.waitStateClear(camState::busy, &going, &abort); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(status.load(), -1) << "still waiting " << e;
        switch (e) {
        case cleared: d.clearStateBits(camState::busy); break;
        case cancelKey: kv::setCancelRequested(true); break;
        case stopRequest: cameraStopRequest = true; break;
        case goingCleared: going = false; break;
        case abortSet: abort = true; break;
        }
        waiter.join();
        kv::setCancelRequested(false);
        EXPECT_EQ(status.load(), e == cleared ? 0 : 257) << e;
        EXPECT_FALSE(cameraStopRequest.load()) << "the stop request is taken " << e;
        cameraStopRequest = false;
        d.clearStateBits(0xFFFF);
    }
    EXPECT_EQ(d0().waitStateClear(camState::busy), 0) << "no bit set: at once";
}

TEST_F(Dialogs, PanelRecordIsStoredWholeAndAShortOneIsIgnored)
{
    BioImageDialog& d = d0();
    d.frame = rectT<double>(30, 40, 400, 300);
    d.fullImage.cutoffLowPercent = 5;
    d.fullImage.cutoffHighPercent = 95;
    d.fullImage.exposureMs[1] = 20;
    d.fullImage.autoGain = true;
    d.fullImage.autoExposureOn = true;
    d.fullImage.takeChannels = {true, false, true, false, false, false};
    d.selectedFrameCount = 7;
    d.externalCommand.assignCString("GO");
    std::vector<std::uint8_t> rec(BioImageDialog::panelRecordSize);
    d.storePanelPrefs(rec.data(), true);
    const std::vector<std::uint8_t> stored = storedPanel(0);
    ASSERT_EQ(stored.size(), 2766u);
    EXPECT_EQ(stored, rec);
    EXPECT_EQ(panelFields::i16(rec.data(), 2210), 7);
    EXPECT_EQ(rec[2522], 0x20 | 0x02);  // codes 0 and 2
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + 2568)), "GO");

    // Back into a fresh dialog of the same unit.
    deleteCameraDialogs();
    makeCameraDialogs();
    d0().loadPanelPrefs();
    EXPECT_EQ(d0().frame.o, (vec2<double>{30, 40}));
    EXPECT_EQ(d0().frame.s, (vec2<double>{400, 300}));
    EXPECT_EQ(d0().fullImage.cutoffLowPercent, 5);
    EXPECT_EQ(d0().fullImage.cutoffHighPercent, 95);
    EXPECT_EQ(d0().fullImage.exposureMs[1], 20.0f);
    EXPECT_TRUE(d0().fullImage.autoGain) << "the camera's own bytes of its block";
    EXPECT_TRUE(d0().fullImage.autoExposureOn);
    EXPECT_TRUE(d0().fullImage.takeChannels[0]);
    EXPECT_TRUE(d0().fullImage.takeChannels[2]);
    EXPECT_FALSE(d0().fullImage.takeChannels[1]);
    EXPECT_EQ(d0().selectedFrameCount, 7);
    EXPECT_STREQ(d0().externalCommand.text(), "GO");

    // 2765 bytes: the defaults stay.
    std::vector<std::uint8_t> shortRec(stored.begin(), stored.end() - 1);
    storePanel(1, shortRec);
    d1().loadPanelPrefs();
    EXPECT_EQ(d1().frame.o, (vec2<double>{50, 50}));
    EXPECT_EQ(d1().selectedFrameCount, 1);
    EXPECT_EQ(d1().fullImage.cutoffLowPercent, 0);
}

TEST_F(Dialogs, PanelRecordReadRules)
{
    std::vector<std::uint8_t> r(BioImageDialog::panelRecordSize, 0);
    // Cut-offs 0/0 read as 0/100; an averaging count of 1 or 0 reads as 1.
    panelFields::put16(r.data(), 2204, 0);
    panelFields::put16(r.data(), 2300, 2);  // the W-View mode, kept in unit 0's dialog
    d1().applyPanelRecord(r.data());
    EXPECT_EQ(d1().fullImage.cutoffLowPercent, 0);
    EXPECT_EQ(d1().fullImage.cutoffHighPercent, 100);
    EXPECT_EQ(d1().fullImage.averaging, 1);
    EXPECT_EQ(d0().wviewMode, 2);
    EXPECT_EQ(d1().wviewMode, 0);
    panelFields::put16(r.data(), 2196, 50);
    panelFields::put16(r.data(), 2204, 6);
    d1().applyPanelRecord(r.data());
    EXPECT_EQ(d1().fullImage.cutoffHighPercent, 50);
    EXPECT_EQ(d1().fullImage.averaging, 6);
    // Averaging off: the count is 1 whatever is stored.
    EXPECT_EQ(d1().fullImage.averagingCount(), 1);
    d1().fullImage.averagingOn = true;
    EXPECT_EQ(d1().fullImage.averagingCount(), 6);
}

TEST_F(Dialogs, BinningFieldIsClamped)
{
    BioImageDialog& d = d0();
    EXPECT_EQ(d.setFullBinning(0), 0);
    EXPECT_EQ(d.fullImage.binning, (vec2<std::int32_t>{1, 1}));
    EXPECT_EQ(d.setFullBinning(100), 0);
    EXPECT_EQ(d.fullImage.binning, (vec2<std::int32_t>{64, 64}));
    // The read region follows: the 512-pixel frame is 8 binned pixels wide.
    EXPECT_EQ(d.fullImage.subRect(0).s.x, 8);
}

TEST(CameraTexts, PrecisionFreeSpaceAndSizes)
{
    struct Case {
        double unit;
        std::int64_t count;
        const char* shown;
    } cases[] = {{1, 3, "3"}, {0.1, 5, "0.5"}, {0.01, 5, "0.05"}, {0.001, 50, "0.050"}, {0.001, 200, "0.20"}};
    for (const Case& c : cases) {
        char b[32];
        std::snprintf(b, sizeof b, exposureFormat(c.unit, c.count), c.unit * double(c.count));
        EXPECT_STREQ(b, c.shown) << c.unit << " x " << c.count;
    }
    EXPECT_EQ(freeSpaceText(1500000), "1 MB free in disk");
    EXPECT_EQ(freeSpaceText(999), "0 KB free in disk");
    EXPECT_EQ(freeSpaceText(-1), "0 KB free in disk");
    EXPECT_EQ(freeSpaceText(3000000000), "3 GB free in disk");
    EXPECT_EQ(byteSizeText(999), "1.0KB");
    EXPECT_EQ(byteSizeText(5000), "5KB");
    EXPECT_EQ(byteSizeText(2500000), "2.5MB");
    EXPECT_STREQ(channelName(4), "extra 1 (F3)");
    EXPECT_STREQ(channelName(3), "???");
}

// A frame buffer comes back cleared, whether its memory is new or kept from
// the last allocation of the same size.
TEST_F(Dialogs, FrameBufferComesBackCleared)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    for (int size : {16, 16, 32}) {
        f.setupFormat({1, 1}, 2, size, size, 1, 1, 1);
        ASSERT_EQ(f.allocateFrameBuffer(), 0);
        auto* p = static_cast<std::uint16_t*>(f.frameData(0, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        for (std::int64_t i = 0; i < f.pixelsPerFrame(); ++i)
            ASSERT_EQ(p[i], 0) << size << " at " << i;
        std::fill(p, p + f.pixelsPerFrame(), std::uint16_t(7));
    }
}

TEST_F(Dialogs, AutoGainWidensSmallRangesAndSwapsReversedCutoffs)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    auto* p = static_cast<std::uint16_t*>(f.frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    for (std::int64_t i = 0; i < f.pixelsPerFrame(); ++i)
        p[i] = std::uint16_t(100 + i % 5);  // 100 .. 104
    f.autoGain = true;
    f.updateDisplayRange();
    DisplayRangeRecord* r = f.displayRangeRecord(0, 0);
    EXPECT_EQ(r->fullMin, 100);
    EXPECT_EQ(r->fullMax, 104);
    EXPECT_EQ(r->dispMin, 100);
    EXPECT_EQ(r->dispMax, 110);
    const bool inverted = r->inverted;
    f.cutoffLowPercent = 80;
    f.cutoffHighPercent = 20;
    f.updateDisplayRange();
    EXPECT_EQ(r->dispMin, 102);
    EXPECT_EQ(r->dispMax, 108);
    EXPECT_NE(r->inverted, inverted);

    // Every channel over every z slice is measured on its own.
    f.setupFormat({1, 1}, 2, 16, 16, 2, 1, 2);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    for (int z = 0; z < 2; ++z)
        for (int c = 0; c < 2; ++c) {
            auto* q = static_cast<std::uint16_t*>(f.frameData(0, c, 0, z));
            for (std::int64_t i = 0; i < f.pixelsPerFrame(); ++i)
                q[i] = std::uint16_t(1000 * (c + 1) + 10 * z + i % 3);
        }
    f.updateDisplayRange();
    EXPECT_EQ(f.displayRangeRecord(0, 0)->fullMin, 1000);
    EXPECT_EQ(f.displayRangeRecord(0, 0)->fullMax, 1012);
    EXPECT_EQ(f.displayRangeRecord(1, 0)->fullMin, 2000);
    EXPECT_EQ(f.displayRangeRecord(1, 0)->fullMax, 2012);
}

TEST_F(Dialogs, HistoryKeepsTheFifteenNewestWithoutRepeats)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    f.rememberSettings();
    f.rememberSettings();
    EXPECT_EQ(f.history.count(), 1);
    for (int i = 1; i <= 15; ++i) {
        f.exposureMs[0] = float(100 + i);
        f.rememberSettings();
    }
    ASSERT_EQ(f.history.count(), 15);
    EXPECT_EQ(f.history.at(0)->exposure0, 115.0f);
    EXPECT_EQ(f.history.at(14)->exposure0, 101.0f);  // the first run (100) is gone
    // An older entry that comes again moves to the front.
    f.exposureMs[0] = 105;
    f.rememberSettings();
    EXPECT_EQ(f.history.count(), 15);
    EXPECT_EQ(f.history.at(0)->exposure0, 105.0f);
    EXPECT_EQ(f.history.at(1)->exposure0, 115.0f);
}

TEST_F(Dialogs, LineScanOf70000LinesMakesThreeFrames)
{
    BioImageDialog::SeqImageT& s = d0().liveSequence;
    s.scanMode = 2;
    s.linePeriodMs = 1.0;
    s.scanTimeS = 69.999;  // 69999 ms / 1 ms + 1 = 70000 lines
    s.scanLine[0] = 0, s.scanLine[1] = 0, s.scanLine[2] = 30, s.scanLine[3] = 40;
    d0().layoutLineScan(s);
    EXPECT_EQ(s.lineCount, 70000);
    EXPECT_EQ(s.frameCount(), 3);
    EXPECT_EQ(s.sensorRect.s.x, 51);  // length 50 + 1
    EXPECT_EQ(s.sensorRect.s.y, 32767);
    EXPECT_EQ(s.exposureTicks, 69999);
}

TEST(SubCameraArithmetic, SubtractionByPixelType)
{
    double lo, hi;
    std::uint8_t u8[2] = {10, 30}, s8u[2] = {20, 20};
    subtractPixels(1, u8, s8u, 2, lo, hi);
    EXPECT_EQ(u8[0], 0);
    EXPECT_EQ(u8[1], 10);
    std::uint16_t u16[1] = {10}, u16s[1] = {20};
    subtractPixels(2, u16, u16s, 1, lo, hi);
    EXPECT_EQ(u16[0], 0);
    std::int16_t s16[1] = {10}, s16s[1] = {20};
    subtractPixels(3, s16, s16s, 1, lo, hi);
    EXPECT_EQ(s16[0], -10);
    EXPECT_EQ(lo, -10);
    // Overflow wraps in the pixel's width instead of being undefined.
    std::int8_t s8[1] = {-100}, s8s[1] = {100};
    subtractPixels(7, s8, s8s, 1, lo, hi);
    EXPECT_EQ(s8[0], 56);
    std::int32_t s32[2] = {INT_MIN, INT_MAX}, s32s[2] = {1, -1};
    subtractPixels(8, s32, s32s, 2, lo, hi);
    EXPECT_EQ(s32[0], INT_MAX);
    EXPECT_EQ(s32[1], INT_MIN);
}

TEST_F(Dialogs, SubCameraSubtractionOnlyWithAMatchingCamera)
{
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.subtractSubCamera = true;
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    EXPECT_FALSE(d.subtractSubCameraFromFull());  // no used sub-camera
    BioImageDialog::BioImageDialogCamera& sub = *d.cameras.at(2);
    sub.setupFormat({1, 1}, 2, 512, 512, 1, 1, 1);
    ASSERT_EQ(sub.allocateFrameBuffer(), 0);
    sub.frameValid = true;
    d.subCameraUsed[2] = true;
    EXPECT_EQ(d.findSubCamera(f), 2);
    auto* fp = static_cast<std::uint16_t*>(f.frameData(0, 0, 0, 0));
    auto* sp = static_cast<std::uint16_t*>(sub.frameData(0, 0, 0, 0));
    fp[0] = 50, sp[0] = 20, fp[1] = 5, sp[1] = 9;
    EXPECT_TRUE(d.subtractSubCameraFromFull());
    EXPECT_EQ(fp[0], 30);
    EXPECT_EQ(fp[1], 0);
    // Another binning does not match.
    sub.setBinning({2, 2});
    EXPECT_EQ(d.findSubCamera(f), -1);
}

TEST_F(Dialogs, MergeWaitsForTheSequenceBufferToBeAttached)
{
    BioImageDialog::SeqImageT& s = d0().liveSequence;
    s.setupFormat({1, 1}, 2, 16, 16, 1, 1, 1);
    s.releaseFrameBuffers();
    EXPECT_EQ(s.waitForFrameData(0, 0, 0.01), nullptr);  // not attached: gives up at the time-out
    std::thread attach([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.allocateFrameBuffer();
    });
    // The waiter is woken by the attachment, long before its 30 s time-out.
    void* p = s.waitForFrameData(0, 0, 30.0);
    attach.join();
    EXPECT_NE(p, nullptr);
}

// ---------------------------------------------------------------- experiment settings

TEST_F(Dialogs, ExperimentSettingsArchiveAndCheckedCounts)
{
    ExpsetT e;
    e.title = "calcium";
    e.paramMask = ExpsetT::subArrays | ExpsetT::channels;
    std::uint8_t* r = e.prm.data();
    // One rectangle stored as top 10, left 20, bottom 5, right 2.
    panelFields::put32(r, 918, 1);
    panelFields::put16(r, 922, 10);
    panelFields::put16(r, 924, 20);
    panelFields::put16(r, 926, 5);
    panelFields::put16(r, 928, 2);
    panelFields::put16(r, 890, 1);  // two channels
    const ExpsetT back = ExpsetT::decode(e.encode());
    EXPECT_EQ(back.title, "calcium");
    EXPECT_EQ(back.paramMask, e.paramMask);
    EXPECT_EQ(back.prm, e.prm);
    BioImageDialog& d = d0();
    d.liveSequence.setupFormat({1, 1}, 2, 64, 64, 1, 1, 1);
    ASSERT_EQ(applyExpset(d, back), 0);
    ASSERT_EQ(d.liveSequence.subRects.count(), 1);
    EXPECT_EQ(d.liveSequence.subRects.at(0)->o, (vec2<int>{2, 5}));
    EXPECT_EQ(d.liveSequence.subRects.at(0)->s, (vec2<int>{18, 5}));
    EXPECT_EQ(d.liveSequence.wavelengthCount, 2);

    // A lying record: a huge sub-array count reads no further than the header
    // block, and impossible channel or slice counts are not applied.
    ExpsetT bad;
    bad.paramMask = ExpsetT::subArrays | ExpsetT::channels;
    panelFields::put32(bad.prm.data(), 918, 0x7fffffff);
    panelFields::put16(bad.prm.data(), 890, 999);
    ASSERT_EQ(applyExpset(d, bad), 0);
    EXPECT_LE(d.liveSequence.subRects.count(), d.liveSequence.maxSubRects());
    EXPECT_EQ(d.liveSequence.wavelengthCount, 2);
    panelFields::put16(bad.prm.data(), 890, 0);
    panelFields::put16(bad.prm.data(), 892, 0xFFFE);  // 32768 slices
    ASSERT_EQ(applyExpset(d, bad), 0);
    EXPECT_EQ(d.liveSequence.planeCount, 1);

    // A stored record shorter than 2766 bytes leaves the defaults.
    kv::Value v = e.encode();
    v.set("bioImageDialogParam", kv::Value::data(e.prm.data(), 2765));
    EXPECT_EQ(ExpsetT::decode(v).prm, ExpsetT().prm);
}

TEST_F(Dialogs, ExperimentSettingsMenuNewUpdateRemove)
{
    BioImageDialog& d = d0();
    auto title = [](std::string& t) {
        t = "one";
        return true;
    };
    auto mask = [](std::uint32_t& m) {
        m |= ExpsetT::frameCount;
        return true;
    };
    EXPECT_EQ(expsetMenuAction(d, -2, title, mask), 0);
    ASSERT_EQ(storedExpsets(0).size(), 1u);
    EXPECT_EQ(d.selectedExpset, 0);
    // A second "new" starts from the last mask.
    std::uint32_t seen = 0;
    EXPECT_EQ(expsetMenuAction(d, -2, title, [&](std::uint32_t& m) { seen = m; return true; }), 0);
    EXPECT_EQ(seen, std::uint32_t(ExpsetT::frameCount));
    // Cancelled: nothing stored.
    EXPECT_EQ(expsetMenuAction(d, -2, [](std::string&) { return false; }, mask), 257);
    EXPECT_EQ(storedExpsets(0).size(), 2u);
    EXPECT_EQ(expsetMenuAction(d, -3, title, mask), 0);
    EXPECT_EQ(storedExpsets(0).size(), 1u);
    EXPECT_EQ(d.selectedExpset, -1);

    // Choosing a set asks once about an unsaved recording; kept, nothing changes.
    BioImageDialog::SeqImageT& s = d.liveSequence;
    int asked = 0, answer = 0;
    s.confirmDiscardHook = [&] {
        ++asked;
        return answer;
    };
    EXPECT_EQ(expsetMenuAction(d, 1, title, mask), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d.selectedExpset, -1);
    answer = 1;
    EXPECT_EQ(expsetMenuAction(d, 1, title, mask), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(d.selectedExpset, 0);
    s.confirmDiscardHook = nullptr;
}

// A new set's record holds the ROI defaults in both camera header blocks; its
// sequence-options group restores the full-image switch and the segment limit.
TEST_F(Dialogs, ExperimentSettingsDefaultsAndSequenceOptions)
{
    ExpsetT e;
    std::uint8_t roi[BioImage::roiBlockSize];
    initRoiHeaderBlock(roi, true);
    EXPECT_TRUE(std::equal(roi, roi + sizeof roi, e.prm.begin() + 288));
    EXPECT_TRUE(std::equal(roi, roi + sizeof roi, e.prm.begin() + 1156));

    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.continueAfterFullImage = false;
    s.segmentLimited = false;
    s.segmentLimit = 0;
    panelFields::put16(e.prm.data(), 2276, 1);
    panelFields::put16(e.prm.data(), 2294, 1);
    panelFields::put32(e.prm.data(), 2296, 12);
    e.paramMask = ExpsetT::unused080 | ExpsetT::unused200;
    ASSERT_EQ(applyExpset(d, e), 0);
    EXPECT_FALSE(s.continueAfterFullImage) << "the groups without settings change nothing";
    e.paramMask = ExpsetT::sequenceOptions;
    ASSERT_EQ(applyExpset(d, e), 0);
    EXPECT_TRUE(s.continueAfterFullImage);
    EXPECT_TRUE(s.segmentLimited);
    EXPECT_EQ(s.segmentLimit, 12);
}

// ---------------------------------------------------------------- runs

TEST_F(Dialogs, TakeEndsWithZeroBusyStopAndTimeOut)
{
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.exposureMs[0] = 10;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    f.sensor = sensor;

    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(f.startRun(false), 256);            // this dialog is busy
    EXPECT_EQ(d1().fullImage.startRun(false), 256);  // and so the other one is
    EXPECT_EQ(waitForRunEnd(d), 0);
    EXPECT_EQ(d.state.load(), 0);
    EXPECT_TRUE(f.frameValid);
    EXPECT_EQ(f.exposureTicks, 10);
    EXPECT_EQ(f.history.count(), 1);

    cameraStopRequest = true;  // the stop request (as message 31004 sets it)
    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(waitForRunEnd(d), 257);
    EXPECT_FALSE(cameraStopRequest);

    sensor->neverFinishes = true;
    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(waitForRunEnd(d), 268);
    EXPECT_EQ(d.state.load(), 0);
    setDeviceClock(nullptr);
}

TEST_F(Dialogs, SnapAllowsForTheReadout)
{
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    BioImageDialog::FullImageT& f = d0().fullImage;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    sensor->readoutSeconds = 0.005;  // 1 ms exposure + 5 ms readout: past three exposure times
    f.sensor = sensor;
    f.setExposureTicks(1);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    EXPECT_EQ(f.snapOnce(), 0);
    sensor->neverFinishes = true;
    EXPECT_EQ(f.snapOnce(), 268);
    cameraStopRequest = true;
    EXPECT_EQ(f.snapOnce(), 257);
    setDeviceClock(nullptr);
}

TEST_F(Dialogs, FocusRunsUntilStoppedAndTimesOutWithoutFrames)
{
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.exposureMs[1] = 5;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    f.sensor = sensor;
    ASSERT_EQ(f.startRun(true), 0);
    EXPECT_EQ(d.state & (camState::busy | camState::focusing | camState::liveLoop),
              camState::busy | camState::focusing | camState::liveLoop);
    EXPECT_EQ(d1().fullImage.startRun(true), 256);
    for (int i = 0; i < 5000 && f.framesShown < 5; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(f.framesShown.load(), 5);
    // A restart streams again once without clearing the image.
    f.restartRequest();
    const std::int64_t before = f.framesShown;
    for (int i = 0; i < 5000 && f.framesShown < before + 3; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(f.running);
    // The focus button while focusing suspends focus; the run ends with 0.
    EXPECT_TRUE(d.suspendFocus());
    EXPECT_EQ(waitForRunEnd(d), 0);
    EXPECT_FALSE(f.running);

    // A stop request ends the live loop without a status.
    ASSERT_EQ(f.startRun(true), 0);
    cameraStopRequest = true;
    EXPECT_EQ(waitForRunEnd(d), 0);

    // A stream that never delivers ends in 268 after the readout allowance.
    sensor->neverFinishes = true;
    f.readoutAllowance = 20;
    ASSERT_EQ(f.startRun(true), 0);
    EXPECT_EQ(waitForRunEnd(d), 268);
    EXPECT_EQ(d.state.load(), 0);
}

// ---------------------------------------------------------------- exposure search

namespace {

// Frames whose every pixel is the value a table gives for the exposure.
class TableSensor : public SimulatedCameraSensor {
public:
    std::vector<std::pair<double, double>> table;  // exposure ms, value
    std::vector<double> exposed;
    double lastMs = 0;
    int expose(double ms) override
    {
        lastMs = ms;
        exposed.push_back(ms);
        return SimulatedCameraSensor::expose(0);
    }
    int read(void* p, int type, int w, int h, std::int64_t, int) override
    {
        double v = 0;
        for (auto& e : table)
            if (e.first == lastMs)
                v = e.second;
        for (int i = 0; i < w * h; ++i) {
            if (type == 1)
                static_cast<std::uint8_t*>(p)[i] = std::uint8_t(v);
            else if (type == 3)
                static_cast<std::int16_t*>(p)[i] = std::int16_t(v);
        }
        return 0;
    }
};

} // namespace

TEST_F(Dialogs, ExposureSearchFitsTheLastTwoTrials)
{
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    BioImageDialog::FullImageT& f = d0().fullImage;
    f.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    auto sensor = std::make_shared<TableSensor>();
    sensor->table = {{1, 10}, {4, 80}};
    f.sensor = sensor;
    std::vector<std::int64_t> counts;
    ASSERT_EQ(f.autoExposure([&] { counts.push_back(f.exposureTicks); }), 0);
    ASSERT_EQ(sensor->exposed.size(), 2u);
    EXPECT_EQ(sensor->exposed[0], 1);
    EXPECT_EQ(sensor->exposed[1], 4);
    const double k = 3.0 / 70.0, e = k * 38.25 + (1 - k * 10);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts.back(), std::int64_t(e));

    // Signed 16-bit with a mean of 0 (above its target) at once: count 1.
    f.setupFormat({1, 1}, 3, 8, 8, 1, 1, 1);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    sensor->table = {{1, 0}};
    sensor->exposed.clear();
    ASSERT_EQ(f.autoExposure(nullptr), 0);
    EXPECT_EQ(f.exposureTicks, 1);
    setDeviceClock(nullptr);
}

// A take with the automatic exposure searches first and takes its frame at the
// exposure found, which the take's exposure field keeps.
TEST_F(Dialogs, ATakeWithAutoExposureTakesAtTheExposureFound)
{
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1);
    auto sensor = std::make_shared<TableSensor>();
    sensor->table = {{1, 10}, {4, 80}};
    f.sensor = sensor;
    f.autoExposureOn = true;
    f.exposureMs[0] = 100;
    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(waitForRunEnd(d), 0);
    const std::int64_t found = std::int64_t(3.0 / 70.0 * 38.25 + (1 - 3.0 / 70.0 * 10));
    EXPECT_EQ(f.exposureTicks, found);
    EXPECT_EQ(f.exposureMs[0], float(found));
    ASSERT_EQ(sensor->exposed.size(), 3u);
    EXPECT_EQ(sensor->exposed[2], double(found)) << "the frame itself";
    setDeviceClock(nullptr);
}

TEST_F(Dialogs, ChannelSetWithoutDriveShowsNoPanel)
{
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    BioImageDialog::FullImageT& f = d0().fullImage;
    f.setupFormat({1, 1}, 2, 8, 8, 1, 2, 1);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    int panels = 0;
    CameraLiveImage::manualFilterPanel = [&](int) {
        ++panels;
        return 0;
    };
    f.frameCounter = 0;
    EXPECT_EQ(f.acquireChannelSet(false, false), 0);
    EXPECT_EQ(panels, 0);
    EXPECT_EQ(f.frameCounter, 1);
    // Two channels by hand: "F1" first, then the next channel's filter.
    f.setChannelCount(2);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    std::vector<int> asked;
    CameraLiveImage::manualFilterPanel = [&](int code) {
        asked.push_back(code);
        return code == 2 ? 1 : 0;  // cancels the F2 change
    };
    EXPECT_EQ(f.acquireChannelSet(false, true), 257);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    CameraLiveImage::manualFilterPanel = nullptr;
    setDeviceClock(nullptr);
}

// ---------------------------------------------------------------- the mark command

TEST_F(Dialogs, MarkCommandStopsReadingAnEndlessReply)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    BioImageDialog& d = d0();
    ASSERT_EQ(d.serialLink.open(name), 0);
    d.sendExternalCommand = true;
    d.externalCommand.assignCString("MARK");
    std::atomic<bool> done{false};
    // A peer that answers without end.
    std::thread peer([&] {
        const char junk[64] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
        while (!done) {
            if (write(master, junk, sizeof junk) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(d.sendMarkCommand(), 0);
    done = true;
    peer.join();
    d.serialLink.close();
    close(master);
    close(slave);
}

// ---------------------------------------------------------------- pop-ups and editors

TEST_F(Dialogs, SettingsHistoryItemsAndChoosingOne)
{
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT::History h;
    h.exposure0 = 100, h.exposure1 = 20, h.binningX = 2, h.channelMode = 1;
    EXPECT_EQ(BioImageDialog::historyItemTitle(h, false), "100/20 ms bin2x2 fix gain ");
    h.autoGain = 1, h.cutoffLow = 5, h.cutoffHigh = 90;
    EXPECT_EQ(BioImageDialog::historyItemTitle(h, true), "100/20 ms bin2x2 auto gain [5/90] F1");
    // The entry of the current settings and channel is disabled.
    d.fullImage.rememberSettings();
    EXPECT_FALSE(d.historyItemEnabled(*d.fullImage.history.at(0)));
    EXPECT_TRUE(d.historyItemEnabled(h));
    d.fullImage.history.insertCopy(h, 0);
    EXPECT_EQ(d.chooseHistory(1), 0);
    EXPECT_EQ(d.fullImage.binning.x, 2);
    EXPECT_EQ(d.fullImage.exposureMs[1], 20.0f);
    EXPECT_TRUE(d.fullImage.autoGain);
    EXPECT_EQ(d.fullImage.cutoffHighPercent, 90);
}

TEST(CameraWindowModel, CutoffDragPasteAndZoomDevices)
{
    // Right by 50 points: the lower cut-off rises by 10, never above the upper one.
    EXPECT_EQ(BioImageDialog::draggedCutoff(0, 100, 0, 100, 50, 0), (std::pair<int, int>{10, 100}));
    EXPECT_EQ(BioImageDialog::draggedCutoff(20, 30, 20, 30, 100, 0), (std::pair<int, int>{30, 30}));
    EXPECT_EQ(BioImageDialog::draggedCutoff(0, 50, 0, 50, 0, 400), (std::pair<int, int>{0, 100}));
    EXPECT_EQ(BioImageDialog::parseSparsePixels("3,4\nabc\n5 , 6\n"),
              (std::vector<std::pair<int, int>>{{3, 4}, {5, 6}}));
    kv::Value list = kv::Value::array();
    auto entry = [](int type, const char* zoom) {
        kv::Value e = kv::Value::dictionary();
        e.set("cameraType", kv::Value(type));
        e.set("zoomDeviceName", kv::Value(zoom));
        return e;
    };
    EXPECT_TRUE(BioImageDialog::zoomDeviceNames(list).empty());
    list.append(entry(100, "1.6x"));
    list.append(entry(100, "1.6x"));
    list.append(entry(100, ""));
    list.append(entry(7, "2x"));  // another camera's entry
    EXPECT_EQ(BioImageDialog::zoomDeviceNames(list), (std::vector<std::string>{"1.6x"}));
}

TEST_F(Dialogs, SubArrayEditsKeepSubArraysApart)
{
    BioImageDialog::SeqImageT& s = d0().liveSequence;
    s.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1);
    s.subRects.truncate(0);
    for (int i = 0; i < 3; ++i)
        s.subRects.appendCopy(rectT<int>(i * 30, 0, 20, 20));
    // Moving one onto another is refused and both stay.
    EXPECT_EQ(d0().applySubArrayEdit(rectT<int>(25, 0, 20, 20), 0), 256);
    EXPECT_EQ(s.subRects.count(), 3);
    EXPECT_EQ(s.subRects.at(0)->o.x, 0);
    // A moved one that meets no other takes its new place.
    EXPECT_EQ(d0().applySubArrayEdit(rectT<int>(0, 50, 20, 20), 0), 0);
    EXPECT_EQ(s.subRects.at(0)->o.y, 50);
    // A new rectangle meeting none of them leaves it alone.
    EXPECT_EQ(d0().applySubArrayEdit(rectT<int>(10, 75, 15, 15), -1), 0);
    ASSERT_EQ(s.subRects.count(), 1);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{10, 75}));
    EXPECT_TRUE(s.subArraysChanged);
}

TEST_F(Dialogs, ControlsLockedWhileRecordingAndOutlineQueryOfUnitOne)
{
    BioImageDialog& d = d0();
    EXPECT_TRUE(d.isControlEnabled(17));
    d.state = camState::runningRecording;
    EXPECT_FALSE(d.isControlEnabled(17));
    EXPECT_TRUE(d.isControlEnabled(4));
    EXPECT_FALSE(d.isControlEnabled(28));  // take and focus only while paused
    d.liveSequence.pauseRequested = true;
    EXPECT_TRUE(d.isControlEnabled(28));
    d.liveSequence.pauseRequested = false;
    // "record" while the focus picture runs is disabled, as "take" is: it
    // starts nothing and says no error.
    d.state = 0;
    EXPECT_TRUE(d.isControlEnabled(1));
    d.state = camState::busy | camState::focusing | camState::liveLoop;
    EXPECT_FALSE(d.isControlEnabled(1));
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::AlertHost* previous = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    EXPECT_TRUE(d.doCommand(1));
    kv::AlertHost::setCurrent(previous);
    kv::HeadlessAlertHost::shared().setEcho(true);
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    EXPECT_FALSE(d.state & camState::recording);
    d.state = 0;
    // Busy is this dialog's bit or, when clear, the other's.
    d.state = camState::busy;
    EXPECT_TRUE(d1().isBusy());
    d.state = 0;
    EXPECT_FALSE(d1().isBusy());

    messageT m;
    m.code = msgWindowMenuEntry;
    m.object = kv::Value("left over");
    EXPECT_EQ(d1().message(&m), 0);
    EXPECT_TRUE(m.object.isNull());
    EXPECT_EQ(m.objectRef, nullptr);
}

TEST_F(Dialogs, ExposureFieldTakesWholeUnits)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    EXPECT_EQ(d0().setFullExposure(0, 0.5), 0);  // below one unit of 1 ms: one unit
    EXPECT_EQ(f.exposureMs[0], 1.0f);
    EXPECT_EQ(d0().setFullExposure(1, 12.7), 0);
    EXPECT_EQ(f.exposureMs[1], 12.0f);
    EXPECT_EQ(d0().statusText(81), "12");
}

TEST_F(Dialogs, HeaderHoldsTheMeasuredFrameIntervalAndObjectivesSetThePixelSize)
{
    BioImageDialog::FullImageT& f = d0().fullImage;
    std::vector<std::uint8_t> header(2048, 0);
    f.measuredFrameMs = 50;
    f.packHeader(header.data());
    EXPECT_EQ(std::int32_t(kv::load32(header.data() + 358, f.isIntel)), 50);

    // A saved frame carries the sequence's ROI colours: with none, every entry
    // is the red F0 00 00 00 00 00; with two, the first two are the list's.
    listT<RGBColor>& colors = d0().liveSequence.roiColors;
    colors.resize(0, false);
    f.storeSequenceColors();
    const std::uint8_t red[6] = {0xF0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::equal(red, red + 6, f.roiHeader + 186 + 6 * i)) << i;
    colors.appendCopy(RGBColor{0x1234, 0x5678, 0x9ABC});
    colors.appendCopy(RGBColor{0, 0xFFFF, 0});
    f.storeSequenceColors();
    const std::uint8_t first[6] = {0x12, 0, 0x56, 0, 0x9A, 0}, second[6] = {0, 0, 0xFF, 0, 0, 0};
    EXPECT_TRUE(std::equal(first, first + 6, f.roiHeader + 186));
    EXPECT_TRUE(std::equal(second, second + 6, f.roiHeader + 192));
    EXPECT_TRUE(std::equal(red, red + 6, f.roiHeader + 198));

    kv::Value list = kv::Value::array();
    auto entry = [](int type, const char* objective, const char* zoom, double size) {
        kv::Value e = kv::Value::dictionary();
        e.set("cameraType", kv::Value(type));
        e.set("objectiveName", kv::Value(objective));
        e.set("zoomDeviceName", kv::Value(zoom));
        if (size > 0)
            e.set("pixelSizeUm", kv::Value(size));
        return e;
    };
    list.append(entry(7, "x40", "", 9.0));   // another camera's entry
    list.append(entry(100, "x40", "", 0.25));
    list.append(entry(100, "x40", "1.6x", 0.15));
    ASSERT_NE(BioImageDialog::objectiveEntry(list, "x40", ""), nullptr);
    EXPECT_EQ(BioImageDialog::objectiveEntry(list, "x40", "")->get("pixelSizeUm").doubleValue(), 0.25);
    EXPECT_EQ(BioImageDialog::objectiveEntry(list, "x40", "1.6x")->get("pixelSizeUm").doubleValue(), 0.15);
    EXPECT_EQ(BioImageDialog::objectiveEntry(list, "x10", ""), nullptr);
}

TEST_F(Dialogs, SequenceFieldsSetBinningFramesDurationAndLineScans)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setupFormat({1, 1}, 2, 64, 64, 1, 10, 1);
    EXPECT_EQ(d.sequenceField(11, 4), 0);
    EXPECT_EQ(s.binning, (vec2<std::int32_t>{4, 1}));
    d.binningLock = true;
    EXPECT_EQ(d.sequenceField(12, 100), 0);
    EXPECT_EQ(s.binning, (vec2<std::int32_t>{64, 64}));
    // Frames count the data frames; a dark frame comes on top.
    s.expFlags = Fura2Exp::expDark;
    EXPECT_EQ(d.sequenceField(17, 20), 0);
    EXPECT_EQ(s.frameCount(), 21);
    EXPECT_EQ(d.remainingFrames(), 20);
    // 3 s of 100 ms exposures: 30 frames.
    s.setExposureTicks(100);
    EXPECT_EQ(d.sequenceField(19, 3.0), 0);
    EXPECT_EQ(d.remainingFrames(), 30);
    EXPECT_DOUBLE_EQ(d.expectedDuration(), 3.0);
    // A refused confirmation changes nothing.
    s.confirmDiscardHook = [] { return 0; };
    EXPECT_EQ(d.sequenceField(17, 5), 0);
    EXPECT_EQ(d.remainingFrames(), 30);
    s.confirmDiscardHook = nullptr;
    // In line-scan mode the line period lays the scan out again.
    s.scanMode = 2;
    s.scanTimeS = 1.0;
    EXPECT_EQ(d.sequenceField(22, 0.5), 0);
    EXPECT_EQ(s.lineCount, 2001);
}

// Each sequence field typed huge, negative, zero, infinite or not a number: a
// value it cannot stand for is refused with its sentence before the
// unsaved-recording question is asked, so "Don't Save" never gives up a
// recording for a change that is not made; the frame count stays. (Frames -3
// once asked, dropped the recording on "Don't Save", and the next "record"
// recorded nothing.) Frames of 64 x 64 16-bit pixels: at most 6103515.
TEST_F(Dialogs, SequenceFieldsRefuseWhatTheyCannotStandForBeforeAsking)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setupFormat({1, 1}, 2, 64, 64, 1, 10, 1);
    s.setExposureTicks(100);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::string frames = "\"frames\" must be a whole number from 1 to 6103515.";
    const std::string sec = "\"sec\" must be a number of seconds above 0 and at most 610351.5.";
    struct Case {
        long tag;
        double typed;
        std::string refusal;  // empty: asked and set
    };
    const Case cases[] = {
        {17, -3, frames},        {17, 0, frames},        {17, 0.5, frames},         {17, inf, frames},
        {17, -inf, frames},      {17, nan, frames},      {17, 2147483647, frames},  {17, 6103516, frames},
        {17, 7, ""},            {19, -3, sec},             {19, 0, sec},
        {19, inf, sec},          {19, nan, sec},         {19, 1e12, sec},           {19, 2.5, ""},
        {11, nan, "\"binning\" must be a number."},     {12, inf, "\"binning\" must be a number."},
        {11, -3, ""},            {12, 1e12, ""},
        {22, nan, "\"exp (ms)\" must be a number of milliseconds of at most 2147483647."},
        {22, 1e300, "\"exp (ms)\" must be a number of milliseconds of at most 2147483647."},
        {55, inf, "\"interval\" must be a number of milliseconds of at most 2147483647."},
        {55, -3, ""},
    };
    int asked = 0;
    s.confirmDiscardHook = [&] {
        ++asked;
        return 1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " typed " + std::to_string(c.typed));
        d.binningLock = false;
        s.setBinning({1, 1});
        ASSERT_EQ(d.sequenceField(17, 10), 0);
        asked = 0;
        const std::int64_t before = d.remainingFrames();
        const int st = d.sequenceField(c.tag, c.typed);
        if (c.refusal.empty()) {
            EXPECT_EQ(st, 0) << lastErrorMessage();
            // The interval asks nothing; a binning clamped to the one in force changes nothing.
            EXPECT_EQ(asked, c.tag == 55 || (c.tag == 11 && c.typed <= 1) ? 0 : 1);
            continue;
        }
        EXPECT_EQ(st, 266);
        EXPECT_EQ(lastErrorMessage(), c.refusal);
        EXPECT_EQ(asked, 0) << "refused before the unsaved-recording question";
        EXPECT_EQ(d.remainingFrames(), before);
        EXPECT_EQ(s.binning, (vec2<std::int32_t>{1, 1}));
    }
    s.confirmDiscardHook = nullptr;
}

namespace {

// A sensor whose pixels tell where the focus drive stood when the frame was read.
class FocusReportingSensor : public SimulatedCameraSensor {
public:
    FocusDrive* drive = nullptr;
    int read(void* pixels, int pixelType, int width, int height, std::int64_t, int channel) override
    {
        ++reads;
        if (pixelType != 2)
            return 256;
        const auto v = std::uint16_t(1000 + std::lround(drive->currentValue) * 10 + channel);
        std::uint16_t* p = static_cast<std::uint16_t*>(pixels);
        for (std::int64_t i = 0; i < std::int64_t(width) * height; ++i)
            p[i] = v;
        return 0;
    }
};

} // namespace

TEST_F(Dialogs, APlaneModeTakeExposesEverySliceWithTheFocusDriveMovedToIt)
{
    FocusDrive drive;
    ASSERT_EQ(drive.connect(), 0);
    deviceGlobals::focusDevice = &drive;
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.exposureMs[0] = 5;
    auto sensor = std::make_shared<FocusReportingSensor>();
    sensor->drive = &drive;
    f.sensor = sensor;
    BioImageDialog::FocusControl& fc = d.focusControl;
    fc.loaded = true;
    fc.snapTakesStack = true;
    fc.zStart = 2;
    fc.zEnd = 6;
    fc.zStep = 2;  // slices at 2, 4 and 6 um

    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(waitForRunEnd(d), 0);
    ASSERT_EQ(f.planeCount, 3);
    EXPECT_EQ(sensor->reads, 3) << "one read a slice";
    EXPECT_EQ(drive.moves, 3);
    const std::uint16_t expected[3] = {1020, 1040, 1060};
    for (int z = 0; z < 3; ++z) {
        const auto* p = static_cast<const std::uint16_t*>(f.frameData(0, 0, 0, z));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], expected[z]) << "slice " << z;
        EXPECT_EQ(p[f.pixelsPerFrame() - 1], expected[z]) << "slice " << z;
    }

    // A drive that runs the stack itself: one exposure fills every slice.
    drive.moves = 0;
    sensor->reads = 0;
    fc.driveRunsStack = true;
    ASSERT_EQ(f.startRun(false), 0);
    EXPECT_EQ(waitForRunEnd(d), 0);
    EXPECT_EQ(drive.moves, 0);
    EXPECT_EQ(sensor->reads, 3) << "the slices read from one exposure";
    deviceGlobals::focusDevice = nullptr;
}

// What dragging the dialog's numeric fields steps through, by tag.
TEST_F(Dialogs, SlideEditRangesByField)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    ASSERT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);  // 128 bytes a frame
    s.setExposureTicks(10);
    struct Case {
        long tag;
        bool sequence, isInteger;
        double low, high;
        const char* format;
    };
    const Case cases[] = {
        {9, false, true, 1, 50, "%.0f"},
        {11, true, true, 1, 50, "%.0f"},
        {17, true, true, 1, 390625000, "%.0f"},
        {19, true, false, 0.1, 3906250, "%.1f"},  // 10 ms a frame for the most frames
        {41, false, false, 1, 100000, "%.0f"},
        {55, true, false, 1, 2147483647, "%.0f"},
        {81, false, false, 1, 10000, "%.0f"},
    };
    for (const Case& c : cases) {
        BioImageDialog::BioImageDialogCamera& camera =
            c.sequence ? static_cast<BioImageDialog::BioImageDialogCamera&>(s) : d.fullImage;
        BioImageUtilDlg::SlideEditSettings e;
        ASSERT_TRUE(camera.slideEditRange(c.tag, e)) << c.tag;
        EXPECT_EQ(e.isInteger, c.isInteger) << c.tag;
        EXPECT_DOUBLE_EQ(e.minValue, c.low) << c.tag;
        EXPECT_DOUBLE_EQ(e.maxValue, c.high) << c.tag;
        EXPECT_EQ(e.format, c.format) << c.tag;
        if (!c.isInteger)
            EXPECT_FLOAT_EQ(e.step, float((c.high - c.low) / 10)) << c.tag;
    }
    BioImageUtilDlg::SlideEditSettings e;
    EXPECT_FALSE(s.slideEditRange(82, e)) << "the run limit has no camera range";
}

// The mouse on the full-frame image lays out the sequence's sub-arrays: a drag
// over the whole-frame sub-array draws a new one, a drag inside one moves it, a
// rectangle under 3 points is dropped, and the panel outlines them dashed.
namespace {

// The sequence and the full frame 100 x 100 pixels of one channel, the full frame shown at 100 %.
void squareFrames(BioImageDialog& d)
{
    ASSERT_EQ(d.liveSequence.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1), 0);
    ASSERT_EQ(d.fullImage.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1), 0);
    d.fullImage.zoomPercent = 100;
    d.fullImage.aspectPercent = 100;
}

} // namespace

TEST_F(Dialogs, TheMouseDrawsAndMovesSubArraysOnTheFullFrame)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    BioImageDialog::FullImageT& f = d.fullImage;
    squareFrames(d);
    d.seqMode = 0;
    EXPECT_TRUE(f.mouseEditsRois(0));
    EXPECT_FALSE(f.mouseEditsRois(kv::host::ModShift));
    d.seqMode = 1;
    EXPECT_FALSE(f.mouseEditsRois(0));
    EXPECT_TRUE(f.mouseEditsRois(kv::host::ModShift));

    ASSERT_TRUE(f.oneSubArrayCoversFrame());
    EXPECT_EQ(f.subArrayCursorAt({50, 50}), 18006);
    ASSERT_TRUE(f.beginSubArrayEdit({10, 10}));
    EXPECT_EQ(f.edit.editIndex, -1);
    f.dragSubArrayEdit({40, 30});
    EXPECT_EQ(f.endSubArrayEdit(), 0);
    ASSERT_EQ(s.subRects.count(), 1);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{10, 10}));
    EXPECT_EQ(s.subRects.at(0)->s, (vec2<int>{30, 20}));

    // Two points wide: dropped, the sub-array stays.
    ASSERT_TRUE(f.beginSubArrayEdit({60, 60}));
    f.dragSubArrayEdit({62, 80});
    EXPECT_EQ(f.endSubArrayEdit(), -1);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{10, 10}));

    // Grabbed inside, it moves whole.
    ASSERT_TRUE(f.beginSubArrayEdit({25, 20}));
    EXPECT_EQ(f.edit.editIndex, 0);
    EXPECT_TRUE(f.edit.moving);
    f.dragSubArrayEdit({35, 40});
    EXPECT_EQ(f.endSubArrayEdit(), 0);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{20, 30}));
    EXPECT_EQ(s.subRects.at(0)->s, (vec2<int>{30, 20}));
    EXPECT_EQ(f.subArrayCursorAt({35, 40}), 8003);
    EXPECT_EQ(f.subArrayCursorAt({20, 40}), 30002);
    EXPECT_EQ(f.subArrayCursorAt({90, 90}), 18006);

    // The outline, mapped into a panel drawn at twice the size and grown by 1.
    const auto outlines = f.subArrayOutlines(rectT<int>(0, 0, 100, 100), rectT<double>(0, 0, 200, 200));
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0].o, (vec2<double>{39, 59}));
    EXPECT_EQ(outlines[0].s, (vec2<double>{62, 42}));
    s.scanMode = 2;
    EXPECT_TRUE(f.subArrayOutlines(rectT<int>(0, 0, 100, 100), rectT<double>(0, 0, 200, 200)).empty());
    s.scanMode = 0;

    // No edits while the dialog records.
    d.setStateBits(camState::recording);
    EXPECT_FALSE(f.beginSubArrayEdit({25, 35}));
    EXPECT_FALSE(f.edit.tracking);
    d.clearStateBits(camState::recording);
}

// A grid of sub-arrays (2 x 2 cells from the first cell's place) is drawn,
// hit and edited cell by cell; only its first cell can be replaced, and a new
// rectangle replaces the whole grid.
TEST_F(Dialogs, SubArrayGridsAreShownAndEditedThroughTheirFirstCell)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    BioImageDialog::FullImageT& f = d.fullImage;
    squareFrames(d);
    d.seqMode = 1;
    s.subRects.truncate(0);
    s.subRects.appendCopy(rectT<int>(10, 10, 20, 20));
    s.tilesX = 2;
    s.tilesY = 2;
    ASSERT_EQ(f.subArrayCount(), 4);
    EXPECT_EQ(s.subArrayRect(3).o, (vec2<int>{30, 30}));
    EXPECT_EQ(s.subArrayRect(3).s, (vec2<int>{20, 20}));
    EXPECT_FALSE(f.oneSubArrayCoversFrame());
    const windowRect doc = f.documentRect();
    EXPECT_EQ(doc.o, (vec2<double>{10, 10}));
    EXPECT_EQ(doc.s, (vec2<double>{40, 40}));
    EXPECT_EQ(f.subArrayOutlines(rectT<int>(0, 0, 100, 100), rectT<double>(0, 0, 100, 100)).size(), 4u);
    EXPECT_EQ(f.subArrayCursorAt({40, 40}), 8003) << "inside the last cell";

    // The last cell, grabbed and moved, cannot be replaced: a beep, the grid stays.
    ASSERT_TRUE(f.beginSubArrayEdit({40, 40}));
    EXPECT_EQ(f.edit.editIndex, 3);
    f.dragSubArrayEdit({85, 85});
    EXPECT_EQ(f.endSubArrayEdit(), 256);
    EXPECT_EQ(s.subArrayCount(), 4);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{10, 10}));
    // The first cell moved clear of the cells takes the whole grid with it.
    ASSERT_TRUE(f.beginSubArrayEdit({20, 20}));
    EXPECT_EQ(f.edit.editIndex, 0);
    f.dragSubArrayEdit({20, 70});
    EXPECT_EQ(f.endSubArrayEdit(), 0);
    EXPECT_EQ(s.subArrayCount(), 4);
    EXPECT_EQ(s.subArrayRect(3).o, (vec2<int>{30, 80}));
    // The full frame reads the grid's cells (as many as it reads sub-arrays).
    f.prepareReadRegion(true);
    ASSERT_EQ(f.subRects.count(), std::min<std::int64_t>(4, f.maxSubRects()));
    EXPECT_EQ(f.subRects.at(0)->o, (vec2<int>{10, 60}));
    // A new rectangle meeting no cell replaces the grid.
    EXPECT_EQ(d.applySubArrayEdit(rectT<int>(70, 0, 10, 10), -1), 0);
    EXPECT_FALSE(s.isTiled());
    ASSERT_EQ(s.subArrayCount(), 1);
    EXPECT_EQ(s.subArrayRect(0).o, (vec2<int>{70, 0}));
}

// A command that would drop an unsaved recording asks first (the sequence's
// save question): cancelled, nothing changes; "do not save", the change is made.
TEST_F(Dialogs, CommandsThatWouldDropAnUnsavedRecordingAskFirst)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.hasRecordedData = true;
    s.unsavedData = true;
    long answer = 6;  // cancel
    int asked = 0;
    BioImageDialog::SeqImageT::confirmSavePanel = [&](BioImageDialog::SeqImageT&) {
        ++asked;
        return answer;
    };
    const vec2<std::int32_t> before = s.binning;
    d.sequenceField(11, 4);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.binning, before) << "kept the recording: nothing changes";
    answer = 1;  // do not save
    d.sequenceField(11, 4);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(s.binning.x, 4);
    s.skipSaveConfirmation = true;
    d.sequenceField(11, 2);
    EXPECT_EQ(asked, 2) << "not asked when told not to";
    EXPECT_EQ(s.binning.x, 2);
    BioImageDialog::SeqImageT::confirmSavePanel = nullptr;
}

// The zoom device pop-up and the objective sheet over the user-defaults list of
// objectives and zoom devices; entries of other cameras are never shown nor changed.
TEST_F(Dialogs, ZoomDevicesAndTheObjectiveSheetKeepTheListOfPixelSizes)
{
    BioImageDialog& d = d0();
    auto entry = [](int type, const char* objective, const char* zoom, double size) {
        kv::Value e = kv::Value::dictionary();
        e.set("cameraType", kv::Value(type));
        e.set("objectiveName", kv::Value(objective));
        if (*zoom)
            e.set("zoomDeviceName", kv::Value(zoom));
        if (size > 0)
            e.set("pixelSizeUm", kv::Value(size));
        return e;
    };
    UserDefault list(kv::Value("objectiveZoomDeviceList"));
    list.setValue(kv::Value::array());
    auto titles = [](const std::vector<BioImageDialog::OptionsItem>& items) {
        std::vector<std::string> t;
        for (const auto& i : items)
            t.push_back(i.title);
        return t;
    };
    EXPECT_EQ(titles(d.zoomDeviceMenuItems()), (std::vector<std::string>{"---"}));
    EXPECT_FALSE(d.zoomDeviceMenuItems()[0].enabled);

    kv::Value l = kv::Value::array();
    l.append(entry(7, "x40", "1.6x", 9.0));  // another camera's entry
    l.append(entry(100, "x40", "", 0.25));
    l.append(entry(100, "x40", "1.6x", 0.15));
    list.setValue(l);
    EXPECT_EQ(titles(d.zoomDeviceMenuItems()), (std::vector<std::string>{"1.6x"}));
    Pref(kv::Value("currentObjective")).setValue(kv::Value("x40"));
    // Choosing the zoom device gives the full frame and the sequence its pixel size.
    EXPECT_EQ(d.zoomDeviceChosen(1), 0);
    EXPECT_EQ(BioImageDialog::zoomDeviceName(), "1.6x");
    EXPECT_FLOAT_EQ(d.fullImage.scaleBar.pixelSizeUm, 0.15f);
    EXPECT_FLOAT_EQ(d.liveSequence.scaleBar.pixelSizeUm, 0.15f);

    // A new pixel size of the full frame is kept in the matching entry.
    d.fullImage.scaleBar.pixelSizeUm = 0.2f;
    d.fullImage.objectiveZoomList();
    EXPECT_FLOAT_EQ(float(list.value().at(2).get("pixelSizeUm").doubleValue()), 0.2f);
    EXPECT_EQ(list.value().at(0), entry(7, "x40", "1.6x", 9.0));

    // The sheet shows the camera's entries, selecting the current one.
    BioImageDialog::ObjectiveSheet sheet = d.objectiveSheetRows();
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.selection, 1);
    // OK with a row of neither zoom device nor pixel size drops it; the chosen row becomes current.
    std::vector<kv::Value> rows{entry(100, "x10", "", 0.6), entry(100, "x60", "", 0), sheet.rows[1]};
    d.applyObjectiveSheet(rows, 0);
    const kv::Value stored = list.value();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at(0).get("objectiveName"), kv::Value("x10"));
    EXPECT_EQ(stored.at(1).get("zoomDeviceName"), kv::Value("1.6x"));
    EXPECT_EQ(stored.at(2), entry(7, "x40", "1.6x", 9.0)) << "other cameras' entries follow unchanged";
    EXPECT_EQ(BioImageDialog::currentObjectiveName(), "x10");
    EXPECT_EQ(BioImageDialog::zoomDeviceName(), "");
    EXPECT_FLOAT_EQ(d.fullImage.scaleBar.pixelSizeUm, 0.6f);

    // Cancelled: nothing changes; without a sheet the button only beeps.
    BioImageDialog::objectiveSheetHost = [](BioImageDialog&, const BioImageDialog::ObjectiveSheet&) {
        return std::optional<std::pair<std::vector<kv::Value>, std::int64_t>>();
    };
    EXPECT_EQ(d.runObjectiveSheet(), 257);
    EXPECT_EQ(list.value(), stored);
    BioImageDialog::objectiveSheetHost = nullptr;
    EXPECT_EQ(d.runObjectiveSheet(), 270);
}

// The scan line the full frame's knob edits is the sequence's, in unbinned
// pixels; setting it clamps both ends into the frame. The area the full
// frame's document covers is that of the sub-arrays.
TEST_F(Dialogs, TheScanLineKnobAndTheDocumentFollowTheSequence)
{
    BioImageDialog& d = d0();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    BioImageDialog::FullImageT& f = d.fullImage;
    ASSERT_EQ(s.setupFormat({2, 2}, 2, 50, 50, 1, 1, 1), 0);
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1), 0);
    f.zoomPercent = 100;
    f.aspectPercent = 100;
    s.scanMode = 2;
    EXPECT_TRUE(f.scanLineEditable());
    f.setScanLineUnbinned({{-5, 10}, {150, 41}});
    EXPECT_EQ(std::vector<int>(s.scanLine, s.scanLine + 4), (std::vector<int>{0, 5, 50, 20}));
    const auto line = f.scanLineUnbinned();
    EXPECT_EQ(line.x, (vec2<double>{0, 10}));
    EXPECT_EQ(line.y, (vec2<double>{100, 40}));
    EXPECT_EQ(f.scanLineUnbinned().y, line.y) << "reading it twice gives the same line";
    d.setStateBits(camState::recording);
    EXPECT_FALSE(f.scanLineEditable());
    d.clearStateBits(camState::recording);
    s.scanMode = 0;
    EXPECT_FALSE(f.scanLineEditable());

    s.subRects.truncate(0);
    s.subRects.appendCopy(rectT<int>(5, 5, 10, 10));
    s.subRects.appendCopy(rectT<int>(20, 30, 5, 5));
    const windowRect r = f.documentRect();  // binned by 2: (10, 10) to (50, 70)
    EXPECT_EQ(r.o, (vec2<double>{10, 10}));
    EXPECT_EQ(r.s, (vec2<double>{40, 60}));
}

// ROIs follow a change of the sub-arrays: one inside stays, one reaching out
// is cut to its sub-array, one outside every sub-array goes.
TEST_F(Dialogs, RoisAreFittedToNewSubArrays)
{
    BioImageDialog::SeqImageT& s = d0().liveSequence;
    ASSERT_EQ(s.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1), 0);
    s.subRects.truncate(0);
    s.subRects.appendCopy(rectT<int>(0, 0, 20, 20));
    ASSERT_EQ(s.addRectRoi(rectT<double>(5, 5, 10, 10)), 0);
    ASSERT_EQ(s.addRectRoi(rectT<double>(15, 15, 10, 10)), 0);
    ASSERT_EQ(s.addRectRoi(rectT<double>(50, 50, 5, 5)), 0);
    ASSERT_EQ(s.rois().count(), 3);
    EXPECT_TRUE(s.fitRoisToSubArrays());
    ASSERT_EQ(s.rois().count(), 2);
    EXPECT_EQ(s.rois().at(0)->elements.at(0)->rect.s, (vec2<double>{10, 10}));
    EXPECT_EQ(s.rois().at(1)->elements.at(0)->rect.o, (vec2<double>{15, 15}));
    EXPECT_EQ(s.rois().at(1)->elements.at(0)->rect.s, (vec2<double>{5, 5}));
    EXPECT_FALSE(s.fitRoisToSubArrays()) << "fitted ROIs stay";
}

// The sparse-pixel pop-up's two items, the filter drive's configuration
// through the dialog and a reset of the sparse timing.
TEST_F(Dialogs, SparsePopUpDriveConfigurationAndTimingReset)
{
    BioImageDialog& d = d0();
    EXPECT_EQ(d.sparsePixelMenuAction(1), 0);
    EXPECT_TRUE(d.liveSequence.sparsePixelOption);
    EXPECT_EQ(d.sparsePixelMenuAction(7), 0);
    EXPECT_TRUE(d.liveSequence.sparsePixelOption) << "no such item";
    EXPECT_EQ(d.sparsePixelMenuAction(2), 0);
    EXPECT_FALSE(d.liveSequence.sparsePixelOption);

    FilterDrive drive;
    FilterDrive* kept = deviceGlobals::filterDrive;
    deviceGlobals::filterDrive = &drive;
    int asked = 0;
    const DeviceElement::ConfigureHost keptHost = DeviceElement::configureHost;
    DeviceElement::configureHost = [&](DeviceElement& e, windowT*) {
        asked += &e == &drive;
        return 1L;
    };
    EXPECT_TRUE(d.doCommand(13));
    EXPECT_EQ(asked, 1);
    DeviceElement::configureHost = keptHost;
    deviceGlobals::filterDrive = kept;

    d.liveSequence.sparseTiming = {0.5, 1.5};
    EXPECT_TRUE(d.doCommand(1001));
    EXPECT_TRUE(d.liveSequence.sparseTiming.empty());
}
