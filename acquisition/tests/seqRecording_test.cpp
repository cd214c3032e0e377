// The time-lapse recording of a camera dialog's live sequence on the simulated
// camera: the start's refusals and texts, the interleave of camera and A/D-only
// segments with the on-line A/D window on its simulated board, saving every
// (N+1)-th segment, pause, resume, stop and the cancel key, the special frames
// and the idle tick's segment interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/panelFields.h"
#include "ad/AdOnline.h"
#include "devices/DeviceClock.h"
#include "devices/FocusDrive.h"
#include "devices/MicroscopeFrame.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "image/document/BioImageMask.h"
#include "image/document/FlimImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageView.h"
#include "image/sequence/SeqPlot.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/alertHost.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

using Seq = BioImageDialog::SeqImageT;

struct Recording : ::testing::Test {
    OwnPrefs prefs;
    SteppedDeviceClock clock{1000.0, 0.05};
    void SetUp() override
    {
        setDeviceClock(&clock);
        makeCameraDialogs();
        Seq& s = seq();
        s.quietAlerts = true;
        auto sensor = std::make_shared<SimulatedCameraSensor>();
        sensor->flat = true;
        s.sensor = sensor;
        s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
        s.setExposureTicks(10);
        s.setFrameIntervalTicks(20);
        s.setTimePointCount(3);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    }
    void TearDown() override
    {
        deleteCameraDialogs();
        setDeviceClock(nullptr);
        cameraStopRequest = false;
        kv::setCancelRequested(false);
        Seq::onlineWindowShown() = [](AdOnline& ad) {
            kv::host::Window* w = ad.hasLiveController() ? ad.window() : nullptr;
            return w && w->isVisible();
        };
        AdOnline::shared() = nullptr;
    }
    BioImageDialog& d0() { return *cameraDialog(0); }
    Seq& seq() { return d0().liveSequence; }
    // Lays the live sequence out as a line scan of 1000 lines of 10 pixels
    // (1 ms a line) and gives its buffer; null when it cannot be allocated.
    std::uint16_t* tenPixelLineScan()
    {
        Seq& s = seq();
        s.scanMode = 2;
        s.linePeriodMs = 1.0;
        s.scanTimeS = 0.999;  // 1000 lines
        s.scanLine[0] = 0, s.scanLine[1] = 0, s.scanLine[2] = 9, s.scanLine[3] = 0;
        d0().layoutLineScan(s);
        if (s.allocateSequenceBuffers() != 0)
            return nullptr;
        return static_cast<std::uint16_t*>(s.frameData(0, 0, 0, 0));
    }
    // Runs the main queue until the sequence finished once more than before.
    bool waitFinish(int before, int ms = 20000)
    {
        for (int i = 0; i < ms && seq().finishCount.load() <= before; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kv::dispatch::drainMainQueue();
        return seq().finishCount.load() > before;
    }
    // Starts and runs one recording to its end; the start's status.
    int record(bool keepWindow = false, bool saveWhenDone = false)
    {
        const int before = seq().finishCount;
        const int st = seq().startSequence(keepWindow, saveWhenDone);
        if (st == 0 && (d0().state & camState::recording)) {
            EXPECT_TRUE(waitFinish(before));
        }
        return st;
    }
};

// The steady clock, except that once armed it holds the next sleep of more
// than an exposure poll's nap (the worker's sleep between frames) until it is
// released: a test then acts while the worker is surely between frames.
class BetweenFramesGate final : public DeviceClock {
public:
    double now() override { return steady_.now(); }
    bool waitReadable(int fd, double deadline) override { return steady_.waitReadable(fd, deadline); }
    void sleepFor(double seconds) override
    {
        std::unique_lock<std::mutex> l(lock_);
        if (!armed_ || seconds <= 0.006) {
            l.unlock();
            steady_.sleepFor(seconds);
            return;
        }
        armed_ = false;
        holding_ = true;
        changed_.notify_all();
        changed_.wait(l, [this] { return !holding_; });
    }
    void arm()
    {
        std::lock_guard<std::mutex> g(lock_);
        armed_ = true;
    }
    bool holding()
    {
        std::lock_guard<std::mutex> g(lock_);
        return holding_;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            armed_ = holding_ = false;
        }
        changed_.notify_all();
    }

private:
    SteadyDeviceClock steady_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false, holding_ = false;
};

} // namespace

TEST_F(Recording, StartRefusalsAndTheirTexts)
{
    Seq& s = seq();
    // The last recording's event mark.
    s.eventMarks.append(ElOp::EventMark{});
    // No frames asked for: the message and nothing else.
    s.setTimePointCount(0);
    EXPECT_EQ(s.startSequence(false, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Number of frame is '0'!");
    EXPECT_EQ(d0().state.load(), 0);
    EXPECT_EQ(s.eventMarks.count(), 1u) << "a refused start changes nothing";
    s.setTimePointCount(3);

    // Sparse pixels without pixels.
    d0().seqMode = 2;
    EXPECT_EQ(s.startSequence(false, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Pixels are not selected in Sparse Pixel Mode.");
    d0().seqMode = 0;

    // The other dialog's live view refuses without a message.
    cameraDialog(1)->setStateBits(camState::busy | camState::focusing);
    EXPECT_EQ(s.startSequence(false, false), 256);
    cameraDialog(1)->clearStateBits(camState::liveBits);

    // A recording runs to its end with every time point and its frame times;
    // it starts without the last recording's event marks, and its conditions
    // name the objective in use at its end.
    struct FrameWithObjectives : MicroscopeController {
        MicroscopePartElement turret{"objective", 6};
        DeviceElement* objectiveElement() override { return &turret; }
    } frame;
    frame.turret.posNameController.posNames = {"x10 air", "x40 water"};
    frame.turret.currentPosition = 1;
    deviceGlobals::microscope = &frame;
    EXPECT_EQ(record(), 0);
    deviceGlobals::microscope = nullptr;
    ASSERT_TRUE(s.conditions.contains("obj"));
    EXPECT_EQ(*s.conditions.get("obj").asString(), "x40 water");
    EXPECT_EQ(s.eventMarks.count(), 0u);
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_EQ(s.frameCounter, 3);
    EXPECT_EQ(s.frameCount(), 3);
    EXPECT_EQ(d0().state.load(), 0);
    EXPECT_TRUE(s.unsavedData);
    // One frame interval in exposure units (whole units, cut down).
    EXPECT_NEAR(*s.frameTimeEntry(1) - *s.frameTimeEntry(0), 20, 1);
    EXPECT_NEAR(*s.frameTimeEntry(2) - *s.frameTimeEntry(0), 40, 1);
}

TEST_F(Recording, SpecialFramesComeFirstAndTheDarkFrameFillsEveryChannel)
{
    Seq& s = seq();
    s.setChannelCount(2);
    s.expFlags = Fura2Exp::expDark | Fura2Exp::expExtra1;
    s.setTimePointCount(2);
    ASSERT_EQ(s.frameCount(), 4);
    EXPECT_EQ(record(), 0);
    EXPECT_EQ(s.frameCounter, 4);
    EXPECT_EQ(s.channels.count(), 2);
    EXPECT_EQ(*s.channels.at(0), 1);
    EXPECT_EQ(*s.channels.at(1), 2);
    const auto* c0 = static_cast<const std::uint16_t*>(s.frameData(0, 0, 0, 0));
    const auto* c1 = static_cast<const std::uint16_t*>(s.frameData(0, 1, 0, 0));
    ASSERT_TRUE(c0 && c1);
    EXPECT_EQ(c1[5], c0[5]);
    EXPECT_EQ(Seq::frameKindAt(s, 0), s.componentKind(0));
    EXPECT_EQ(Seq::frameKindAt(s, 2), 1);
}

// With the option on, a loaded stored reference image of the same pixel type,
// binning and frame size gives the dark frame instead of an exposure (every
// channel of frame 0 gets it); otherwise the dark frame is exposed.
TEST_F(Recording, AStoredDarkImageOfTheSameFormatStandsForTheDarkExposure)
{
    Seq& s = seq();
    s.setChannelCount(2);
    s.expFlags = Fura2Exp::expDark;
    s.setTimePointCount(2);
    auto stored = std::make_shared<BioImage>(2);
    struct Case {
        bool option;
        std::uint32_t type;
        std::int32_t width;
        bool fromStore;
    };
    for (const Case c : {Case{false, 2, 8, false}, Case{true, 2, 8, true}, Case{true, 2, 4, false},
                         Case{true, 4, 8, false}}) {
        ASSERT_EQ(stored->setupFormat({1, 1}, c.type, c.width, 8, 1, 1, 1), 0);
        std::memset(stored->frameData(0, 0, 0, 0), 0x11, std::size_t(stored->pixelsPerFrame() * stored->bytesPerPixel()));
        d0().storedReferenceImages[3] = stored;
        d0().useStoredDark = c.option;
        EXPECT_EQ(record(), 0);
        const auto* c0 = static_cast<const std::uint16_t*>(s.frameData(0, 0, 0, 0));
        const auto* c1 = static_cast<const std::uint16_t*>(s.frameData(0, 1, 0, 0));
        ASSERT_TRUE(c0 && c1);
        EXPECT_EQ(c0[5] == 0x1111, c.fromStore) << c.option << c.type << c.width;
        EXPECT_EQ(c1[5], c0[5]) << c.option << c.type << c.width;
        EXPECT_EQ(s.frameTimeEntry(0) ? *s.frameTimeEntry(0) : -1, 0);
    }
    d0().storedReferenceImages[3] = nullptr;
}

// Each recorded frame goes to the background backup once it holds its
// pixels (the dark frame copied into every channel first); the backup file
// opens back with the recording's frames, and the quit waits while frames
// are still being backed up.
TEST_F(Recording, RecordedFramesAreBackedUpAndTheQuitWaitsForTheBackup)
{
    Seq& s = seq();
    kdtest::TempFolder temp;
    s.title = "cells";
    s.backup.folder = temp.dir().string();
    s.setChannelCount(2);
    s.expFlags = Fura2Exp::expDark | Fura2Exp::expExtra1;
    s.setTimePointCount(2);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    const std::function<void(std::int64_t)> writer = s.backupWriter;
    ASSERT_TRUE(writer) << "the sequence has its backup installed";
    std::vector<std::int64_t> handed;
    std::vector<int> emptyAtHandOver;
    s.backupWriter = [&](std::int64_t k) {
        handed.push_back(k);
        int empty = 0;
        for (int c = 0; c < 2; ++c)
            if (const auto* p = static_cast<const std::uint16_t*>(s.frameData(k, c, 0, 0)); !p || p[5] == 0)
                ++empty;
        emptyAtHandOver.push_back(empty);
        writer(k);
    };
    EXPECT_EQ(record(), 0);
    s.waitForBackup();
    EXPECT_EQ(handed, (std::vector<std::int64_t>{0, 1, 2, 3}));
    // The extra frame has one channel; every other frame has both when handed over.
    EXPECT_EQ(emptyAtHandOver, (std::vector<int>{0, 1, 0, 0}));
    s.backupWriter = writer;

    BioImage back(1);
    back.setFilePath(temp.path(std::string("image file backup (cells).") + s.fileExtension()));
    ASSERT_EQ(back.loadRecord(0, 0, false), 0);
    EXPECT_EQ(back.frameCount(), 4);
    ASSERT_EQ(back.elopDatabuf.count(), s.elopDatabuf.count());
    EXPECT_EQ(std::memcmp(back.elopDatabuf.data(), s.elopDatabuf.data(), std::size_t(s.elopDatabuf.count())), 0);

    // A new backup file waits for its header on the main thread: meanwhile the quit is refused.
    s.skipSaveConfirmation = true;
    kv::HeadlessAlertHost::shared().clear();
    s.backup.backupFrame(0);
    EXPECT_TRUE(d0().refuseQuitApplication());
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message, "Cannot quit now. Background backup saving is running.");
    s.waitForBackup();
    EXPECT_FALSE(d0().refuseQuitApplication());
}

// A new recording starts without the comment's marks of the last one; the
// rest of the comment stays.
TEST_F(Recording, ANewRecordingStartsWithoutTheCommentsMarks)
{
    Seq& s = seq();
    s.setComment("cell 3");
    ASSERT_EQ(s.appendCommentMark(0, 1.3), 0);
    ASSERT_EQ(s.commentMarkTimes().size(), 1u);
    EXPECT_EQ(record(true), 0);
    EXPECT_TRUE(s.commentMarkTimes().empty());
    // The blank before the mark stays.
    EXPECT_EQ(std::string(s.comment, strnlen(s.comment, ElOp::commentLength)), "cell 3 ");
}

TEST_F(Recording, SegmentLimitEndsTheSegmentedRecording)
{
    Seq& s = seq();
    s.segmentedRecording = true;
    s.segmentLimited = true;
    s.segmentLimit = 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(record(true), 0);
        EXPECT_EQ(s.frameCounter, 3) << i;
    }
    s.frameCounter = 0;
    EXPECT_EQ(s.startSequence(true, false), 0);
    EXPECT_FALSE(s.segmentedRecording);
    EXPECT_EQ(d0().state.load(), 0) << "the fourth start records nothing";
    EXPECT_EQ(s.frameCounter, 0);
}

TEST_F(Recording, SegmentsAutoSaveInterleaveSavesEveryThirdSegment)
{
    Seq& s = seq();
    const std::string path = kdtest::testPath("segments.dts");
    std::filesystem::remove(path);
    s.datafile = ElOpFile(path);
    s.segmentedRecording = true;
    s.saveEachSegment = true;
    s.ownWindowSettings.set("segmentsAutoSaveInterleave", kv::Value(2));
    std::vector<int> saved;
    std::uintmax_t size = 0;
    for (int seg = 1; seg <= 7; ++seg) {
        ASSERT_EQ(record(true), 0);
        const std::uintmax_t now = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
        if (now > size)
            saved.push_back(seg);
        size = now;
    }
    EXPECT_EQ(saved, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(s.segmentCount, 7);
}

namespace {

struct LogCollector : kv::log::Sink {
    void write(std::string_view t) override { text += t; }
    void bringForward() override { ++shown; }
    std::string text;
    int shown = 0;
};

} // namespace

// The log of a saved segment: the start line, the save line with the file and
// the data id and, only with the sequence window's "isSegmentsLog", the line
// with the recording's start time.
TEST_F(Recording, ASavedSegmentWritesItsStartAndSaveLinesToTheLog)
{
    Seq& s = seq();
    kdtest::TempFolder temp;
    s.datafile = ElOpFile(temp.path("segments.dts"));
    s.segmentedRecording = true;
    s.saveEachSegment = true;
    for (const bool segmentsLog : {false, true}) {
        s.ownWindowSettings.set("isSegmentsLog", kv::Value(segmentsLog));
        LogCollector log;
        kv::log::Sink* kept = kv::log::setSink(&log);
        const int st = record(true);
        kv::log::setSink(kept);
        ASSERT_EQ(st, 0) << segmentsLog;
        ASSERT_EQ(s.workerStatus.load(), 0) << segmentsLog;
        const std::string id = s.dataId();
        ASSERT_FALSE(id.empty());
        const std::string clock = R"(\d\d:\d\d:\d\d[^\]]*)";
        std::string expected = "\n\\[" + clock + " seq start\\]\n\\[" + clock + " seq save 'segments\\.dts' \\(" + id +
                               "\\)\\]";
        if (segmentsLog)
            expected += R"(\d\d:\d\d:\d\d saved seq image \(data id: ")" + id + R"(" in file "segments\.dts"\)\.\n)";
        EXPECT_TRUE(std::regex_match(log.text, std::regex(expected))) << segmentsLog << ": " << log.text;
        EXPECT_EQ(log.shown, segmentsLog ? 2 : 1) << "the start line, and the segment line, show the log";
    }
}

namespace {

// The on-line window on its simulated board, counted as shown.
struct OnlineBoard {
    SimulatedAdBoard board{SimulatedAdBoard::instant, nullptr};
    AdOnline online{&board, nullptr};
    explicit OnlineBoard(BioImageDialog& d)
    {
        AdOnline::shared() = &online;
        online.allocateRecord();
        Seq::onlineWindowShown() = [](AdOnline&) { return true; };
        d.linkPanelVisible = true;
        d.devlink.set("isLinkAD", kv::Value(true));
    }
};

} // namespace

TEST_F(Recording, InterleaveGivesCameraAndAdOnlySegmentsInItsCycle)
{
    struct Case {
        int on, off;
        std::string turns;  // c camera, a A/D only
    };
    for (const Case& c : {Case{2, 1, "ccaccacca"}, Case{3, 2, "cccaacccaa"}}) {
        OnlineBoard ad(d0());
        ASSERT_FALSE(ad.online.hasNoData());
        Seq& s = seq();
        BioImageDialog& d = d0();
        d.devlink.set("adIsInterleaveExpose", kv::Value(true));
        d.devlink.set("adInterleaveExposeOn", kv::Value(c.on));
        d.devlink.set("adInterleaveExposeOff", kv::Value(c.off));
        s.segmentedRecording = false;
        d.doCommand(39);  // the segmented recording switch resets the cycle
        ASSERT_TRUE(s.segmentedRecording);
        EXPECT_EQ(d.devlink.find("adInterleaveCounter")->intValue(), 0);
        std::string turns;
        for (std::size_t i = 0; i < c.turns.size(); ++i) {
            const int adOnly = s.adOnlySegments;
            ASSERT_EQ(record(true), 0);
            turns += s.adOnlySegments > adOnly ? 'a' : 'c';
            while (s.adSweepPending) {  // the A/D-only sweep starts after its wait
                kv::dispatch::drainMainQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (turns.back() == 'a') {
                EXPECT_TRUE(ad.online.acquiring()) << "the A/D-only segment's sweep";
            }
            if (ad.online.acquiring())
                ad.online.stopIfAcquiring();  // the sweep ends before the next segment
        }
        EXPECT_EQ(turns, c.turns) << c.on << "/" << c.off;
        EXPECT_TRUE(s.linkedSweepStarted) << "a camera segment starts its linked sweep";
        s.segmentedRecording = false;
    }
}

// An A/D-only segment's sweep waits for the camera's turn off the main thread;
// a stop of the recording, the stop request or the cancel key during that wait
// ends it, and no sweep starts.
TEST_F(Recording, AStopDuringTheAdOnlyWaitStartsNoSweep)
{
    HandDeviceClock hand;
    setDeviceClock(&hand);
    enum Stop { none, recording, request, cancelKey };
    for (Stop stop : {none, recording, request, cancelKey}) {
        OnlineBoard ad(d0());
        Seq& s = seq();
        d0().devlink.set("adIsInterleaveExpose", kv::Value(true));
        d0().devlink.set("adInterleaveExposeOn", kv::Value(0));  // every segment is A/D only
        d0().devlink.set("adInterleaveExposeOff", kv::Value(1));
        s.segmentedRecording = true;
        s.cameraTurnMs = 2000;
        const int before = s.adOnlySegments;
        ASSERT_EQ(s.startSequence(true, false), 0) << stop;
        ASSERT_EQ(s.adOnlySegments, before + 1) << stop;
        for (int i = 0; i < 20; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(s.adSweepPending) << "the clock has not moved: still waiting " << stop;
        switch (stop) {
        case none: hand.advance(2.0); break;
        case recording: s.stopRecording(); break;
        case request: cameraStopRequest = true; break;
        case cancelKey: kv::setCancelRequested(true); break;
        }
        for (int i = 0; i < 5000 && s.adSweepPending; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(s.adSweepPending) << stop;
        EXPECT_EQ(ad.online.acquiring(), stop == none) << stop;
        ad.online.stopIfAcquiring();
        cameraStopRequest = false;
        kv::setCancelRequested(false);
    }
    setDeviceClock(&clock);
}

TEST_F(Recording, ASegmentDuringTheAdSweepIsSkippedUncounted)
{
    OnlineBoard ad(d0());
    Seq& s = seq();
    d0().devlink.set("adIsInterleaveExpose", kv::Value(true));
    d0().devlink.set("adInterleaveExposeOn", kv::Value(1));
    s.segmentedRecording = true;
    ASSERT_EQ(ad.online.startSweepWithCamera(nullptr, false, -1), 0);
    ASSERT_TRUE(ad.online.acquiring());
    EXPECT_EQ(s.startSequence(true, false), 0);
    EXPECT_EQ(s.segmentCount, 0);
    EXPECT_EQ(d0().state.load(), 0);
}

TEST_F(Recording, PrecedingAdParameterRefusesTheStart)
{
    OnlineBoard ad(d0());
    d0().devlink.set("adIsPreceding", kv::Value(true));
    EXPECT_EQ(seq().startSequence(false, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Preceding Vavedez Parameter is not valid!");
    EXPECT_EQ(d0().state.load(), 0);
    // The link panel hidden: no link, the recording runs without the A/D.
    d0().linkPanelVisible = false;
    EXPECT_EQ(record(), 0);
    EXPECT_FALSE(seq().linkedSweepStarted);
}

// Pause, resume and the stop: the steady clock here, so the worker really
// sleeps between frames and the pause catches it.
struct RecordingInTime : Recording {
    void SetUp() override
    {
        Recording::SetUp();
        setDeviceClock(nullptr);
        seq().useFixedInterval = true;
        seq().fixedIntervalMs = 30;
        seq().setTimePointCount(2000);
        ASSERT_EQ(seq().allocateSequenceBuffers(), 0);
    }
    void TearDown() override
    {
        gate.release();
        Recording::TearDown();
    }
    // Installed by a test that ends a recording between two frames; it
    // outlives the worker that sleeps on it.
    BetweenFramesGate gate;
    bool until(const std::function<bool()>& f, int ms = 10000)
    {
        for (int i = 0; i < ms && !f(); ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return f();
    }
    // Records timePoints frames, paused once after the second frame and resumed.
    void recordWithAPause(std::int64_t timePoints)
    {
        Seq& s = seq();
        s.setTimePointCount(timePoints);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
        const int before = s.finishCount;
        ASSERT_EQ(s.startSequence(true, false), 0);
        ASSERT_TRUE(until([&] { return s.frameCounter >= 2; }));
        d0().doCommand(21);
        ASSERT_TRUE(until([&] { return (d0().state & camState::waiting) != 0; }));
        d0().doCommand(21);
        ASSERT_TRUE(waitFinish(before));
    }
};

TEST_F(RecordingInTime, PauseResumeStopAndTheCancelKey)
{
    Seq& s = seq();
    BioImageDialog& d = d0();
    struct Case {
        const char* name;
        bool pauseFirst;  // else the worker is held between two frames while the recording is ended
        std::function<void()> end;
        int status;
    };
    const std::vector<Case> cases = {
        // Stop between frames: the recording is complete and saved as usual.
        {"stop", false, [&] { d.doCommand(40); }, 0},
        // The cancel key between frames: the same.
        {"cancel key", false, [] { kv::setCancelRequested(true); }, 0},
        // Stop during a pause: cancelled.
        {"stop in pause", true, [&] { d.doCommand(40); }, 257},
        // The cancel key during a pause: cancelled.
        {"cancel in pause", true, [] { kv::setCancelRequested(true); }, 257},
    };
    for (const Case& c : cases) {
        kv::setCancelRequested(false);
        const int before = s.finishCount;
        // A stop or the cancel key inside an exposure cancels it (257): the
        // cases "between frames" end the recording while the worker is held
        // in its sleep between two frames, however late this thread runs.
        if (!c.pauseFirst)
            setDeviceClock(&gate);
        ASSERT_EQ(s.startSequence(true, false), 0) << c.name;
        ASSERT_TRUE(until([&] { return s.frameCounter >= 2; })) << c.name;
        if (c.pauseFirst) {
            d.doCommand(21);
            ASSERT_TRUE(until([&] { return (d.state & camState::waiting) != 0; })) << c.name;
            const std::int64_t frames = s.frameCounter;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_LE(s.frameCounter, frames + 1) << c.name << ": no frames while paused";
            EXPECT_TRUE(s.pauseRequested);
            c.end();
        } else {
            gate.arm();
            ASSERT_TRUE(until([&] { return gate.holding(); })) << c.name;
            c.end();
            gate.release();
        }
        ASSERT_TRUE(waitFinish(before)) << c.name;
        setDeviceClock(nullptr);
        EXPECT_EQ(s.workerStatus.load(), c.status) << c.name;
        EXPECT_LT(s.frameCounter, 2000) << c.name;
        EXPECT_EQ(d.state.load(), 0) << c.name;
    }
    // Pause and resume: the recording goes on to its end.
    kv::setCancelRequested(false);
    ASSERT_NO_FATAL_FAILURE(recordWithAPause(6));
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_EQ(s.frameCounter, 6);
    EXPECT_GE(s.pauses.load(), 1);
}

// While it records, the display refresh draws the newest frame from its
// pixels: each refresh asks for the image to be rendered again.
TEST_F(RecordingInTime, EachDisplayRefreshRendersTheNewestFrame)
{
    Seq& s = seq();
    const int before = s.finishCount;
    ASSERT_EQ(s.startSequence(true, false), 0);
    for (int turn = 0; turn < 2; ++turn) {
        ASSERT_TRUE(until([&] { return s.displayRefreshes > 0 && s.frameCounter >= 2; })) << turn;
        const std::int64_t refreshes = s.displayRefreshes;
        s.needsRender = 0;
        ASSERT_TRUE(until([&] { return s.displayRefreshes > refreshes + 1; })) << turn;
        kv::dispatch::drainMainQueue();
        EXPECT_NE(s.needsRender.load(), 0) << turn;
    }
    d0().doCommand(40);
    ASSERT_TRUE(waitFinish(before));
}

// A sensor that asks for a pre-exposure gets one uncounted time point before
// the first frame and again after each pause; a stop seen in the pre-exposure
// cancels the recording before its first frame.
TEST_F(RecordingInTime, ASensorsPreExposureComesFirstAndAfterEachPause)
{
    Seq& s = seq();
    BioImageDialog& d = d0();
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    sensor->flat = true;
    sensor->preExposure = true;
    s.sensor = sensor;
    ASSERT_NO_FATAL_FAILURE(recordWithAPause(6));
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_EQ(s.frameCounter, 6) << "pre-exposures are not counted";
    EXPECT_EQ(s.pauses.load(), 1);
    EXPECT_EQ(s.preExposures.load(), 2) << "one at the start, one after the pause";
    EXPECT_EQ(sensor->exposures.load(), 8);

    // A stop pending as the worker starts: the pre-exposure answers 257
    // before it exposes, and no frame is taken.
    const int pre = s.preExposures, exposures = sensor->exposures;
    const int before = s.finishCount;
    cameraStopRequest = true;
    ASSERT_EQ(s.startSequence(true, false), 0);
    ASSERT_TRUE(waitFinish(before));
    EXPECT_EQ(s.workerStatus.load(), 257);
    EXPECT_EQ(s.frameCounter, 0);
    EXPECT_EQ(s.preExposures.load(), pre);
    EXPECT_EQ(sensor->exposures.load(), exposures);
    EXPECT_EQ(d.state.load(), 0);
}

// A time-lapse of a minute between frames: the pause pressed while a frame is
// read out takes effect at once, not at the next frame, and a stop during the
// pause ends the recording at once, cancelled.
TEST_F(RecordingInTime, APauseDuringAFrameAndAStopInThePauseAnswerAtOnce)
{
    Seq& s = seq();
    BioImageDialog& d = d0();
    s.fixedIntervalMs = 60000;
    bool pressed = false;
    s.backupWriter = [&](std::int64_t) {
        if (!std::exchange(pressed, true))
            kv::dispatch::sync([&] { d.doCommand(21); });
    };
    const int before = s.finishCount;
    ASSERT_EQ(s.startSequence(true, false), 0);
    ASSERT_TRUE(until([&] { return (d.state & camState::waiting) != 0; })) << "paused before the next frame";
    EXPECT_EQ(s.frameCounter, 1);
    d.doCommand(40);
    ASSERT_TRUE(waitFinish(before, 10000));
    EXPECT_EQ(s.workerStatus.load(), 257);
    EXPECT_EQ(s.frameCounter, 1);
    EXPECT_EQ(d.state.load(), 0);
    s.backupWriter = nullptr;
}

// A minute between frames: a press of the cancel key, however short, wakes
// the worker at once. Between frames it ends the recording as complete; in a
// pause it cancels it.
TEST_F(RecordingInTime, AShortPressOfTheCancelKeyWakesTheWorkerAtOnce)
{
    Seq& s = seq();
    BioImageDialog& d = d0();
    s.fixedIntervalMs = 60000;
    for (const bool inPause : {false, true}) {
        kv::setCancelRequested(false);
        const int before = s.finishCount;
        ASSERT_EQ(s.startSequence(true, false), 0) << inPause;
        ASSERT_TRUE(until([&] { return s.sleepingBetweenFrames.load(); })) << inPause;
        if (inPause) {
            d.doCommand(21);
            ASSERT_TRUE(until([&] { return (d.state & camState::waiting) != 0; })) << inPause;
        }
        kv::setCancelRequested(true);
        kv::setCancelRequested(false);
        ASSERT_TRUE(waitFinish(before, 10000)) << inPause;
        EXPECT_EQ(s.workerStatus.load(), inPause ? 257 : 0) << inPause;
        EXPECT_EQ(s.frameCounter, 1) << inPause;
        EXPECT_EQ(d.state.load(), 0) << inPause;
    }
}

// A one-channel recording with an F2 frame at the start and one at the end:
// until the end's F2 frame is taken, its row shows the leading F2 frame's ROI
// values (its place holds that frame's pixels).
TEST_F(RecordingInTime, TheReservedEndF2RowShowsTheLeadingF2ValuesWhileRecording)
{
    Seq& s = seq();
    s.fixedIntervalMs = 60000;
    s.setChannelCount(1);
    s.firstF2 = 1;
    s.lastF2 = 1;
    s.setTimePointCount(5);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    s.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 4, 4)));
    const std::int64_t f2 = s.auxBitCount(), last = s.frameCount() - 1;
    ASSERT_GT(last, f2 + 1);
    const int before = s.finishCount;
    ASSERT_EQ(s.startSequence(true, false), 0);
    ASSERT_TRUE(until([&] { return s.evaluatedFrames > f2 + 1 && s.sleepingBetweenFrames.load(); }));
    SeqPlot* raw = s.timeCoursePlot(0);
    ASSERT_NE(raw, nullptr);
    bool same = false;
    float shown = 0, leading = 0;
    kv::dispatch::sync([&] {
        leading = raw->storedValue(0, f2, 0);
        shown = raw->storedValue(0, last, 0);
        same = shown == leading;
    });
    EXPECT_GT(leading, 0.0f);
    EXPECT_TRUE(same) << shown << " " << leading;
    d0().doCommand(40);
    ASSERT_TRUE(waitFinish(before, 10000));
}

// The utility panel follows the sequence: its subject from the start (unless
// the window is kept) and after the finish.
TEST_F(Recording, TheRecordedSequenceIsTheUtilityPanelsSubject)
{
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    for (const bool keepWindow : {false, true}) {
        panel.setUtilPanelImage(nullptr, false);
        const int before = seq().finishCount;
        ASSERT_EQ(seq().startSequence(keepWindow, false), 0);
        EXPECT_EQ(panel.subject(), keepWindow ? nullptr : static_cast<BioImage*>(&seq())) << keepWindow;
        ASSERT_TRUE(waitFinish(before)) << keepWindow;
        EXPECT_EQ(panel.subject(), static_cast<BioImage*>(&seq())) << keepWindow;
    }
    panel.setUtilPanelImage(nullptr, false);
}

TEST_F(Recording, SegmentIntervalFromItsExpressionAndTheCountdown)
{
    Seq& s = seq();
    BioImageDialog& d = d0();
    d.idleWithoutWindow = true;
    s.ownWindowSettings.set("segmentsIntervalSecString", kv::Value("10"));
    EXPECT_DOUBLE_EQ(d.segmentIntervalMs(true), 10000.0);
    s.ownWindowSettings.set("segmentsIntervalSecString", kv::Value("not a number"));
    EXPECT_DOUBLE_EQ(d.segmentIntervalMs(true), 10000.0) << "a failing expression keeps the interval";
    s.segmentedRecording = true;
    s.continueAfterFullImage = true;
    const double t0 = clock.now();
    s.segmentTimerStart = t0;
    EXPECT_FALSE(s.segmentDue());
    clock.advance(9.85);
    EXPECT_TRUE(s.segmentDue()) << "due from 200 ms before the end";
    // A tick 15 ms before the end waits for the end, then starts the segment.
    clock.advance(0.135);
    const int before = s.finishCount;
    d.idle();
    EXPECT_GE(clock.now() - t0, 10.0) << "never before the end of the interval";
    EXPECT_TRUE(waitFinish(before));
    EXPECT_EQ(s.segmentCount, 1);
    // A stop request ends the segmented recording at the next tick and shows
    // the sequence in the utility panel.
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    panel.setUtilPanelImage(nullptr, false);
    ASSERT_EQ(d.state.load(), 0);
    cameraStopRequest = true;
    d.idle();
    EXPECT_FALSE(s.segmentedRecording);
    EXPECT_EQ(panel.subject(), static_cast<BioImage*>(&s));
    panel.setUtilPanelImage(nullptr, false);
}

TEST_F(Recording, TheSequenceSettingsTravelInThePanelRecord)
{
    Seq& s = seq();
    s.liveBetweenFrames = true;
    s.livePlotUpdate = false;
    s.segmentedRecording = true;
    s.lapsePlotOn = true;
    s.lapsePlotAutoscale = false;
    s.segmentLimited = true;
    s.segmentLimit = 7;
    s.fixedIntervalMs = 1234;
    s.autofocusIntervalSec = 60;
    s.setOptionFlag(5);
    std::vector<std::uint8_t> r(BioImageDialog::panelRecordSize);
    d0().storePanelPrefs(r.data(), false);
    EXPECT_EQ(panelFields::i16(r.data(), 2200), 1);
    EXPECT_EQ(panelFields::i16(r.data(), 2222), 1);
    EXPECT_EQ(panelFields::i32(r.data(), 2296), 7);
    EXPECT_EQ(panelFields::i32(r.data(), 2538), 1234);
    EXPECT_EQ(panelFields::i16(r.data(), 2544), 5);
    panelFields::putF32(r.data(), 2716, 0.0f);  // a line-scan duration that is not positive reads as 1 s
    BioImageDialog& other = *cameraDialog(1);
    other.applyPanelRecord(r.data());
    const Seq& t = other.liveSequence;
    EXPECT_TRUE(t.liveBetweenFrames);
    EXPECT_FALSE(t.livePlotUpdate);
    EXPECT_FALSE(t.segmentedRecording) << "written only";
    EXPECT_TRUE(t.lapsePlotOn);
    EXPECT_FALSE(t.lapsePlotAutoscale);
    EXPECT_TRUE(t.segmentLimited);
    EXPECT_EQ(t.segmentLimit, 7);
    EXPECT_EQ(t.fixedIntervalMs, 1234);
    EXPECT_EQ(t.autofocusIntervalSec, 60);
    EXPECT_EQ(t.optionFlag(), 1) << "reading sets the option flag to 1";
    EXPECT_DOUBLE_EQ(t.scanTimeS, 1.0);
    // The frames the panel shows are the frames the next recording takes.
    EXPECT_EQ(t.frameCount(), 3);
    EXPECT_EQ(t.requestedFrameCount, 3);
}

TEST_F(Recording, UnsavedDataIsConfirmedAndACancelRefusesTheQuit)
{
    Seq& s = seq();
    EXPECT_EQ(s.confirmSave(), 2) << "nothing recorded: nothing to ask";
    EXPECT_EQ(record(), 0);
    ASSERT_TRUE(s.unsavedData);
    EXPECT_TRUE(s.saveNeededFlag) << "a recording holds new data";
    int asked = 0;
    long answer = 6;
    Seq::confirmSavePanel = [&](Seq&) {
        ++asked;
        return answer;
    };
    EXPECT_TRUE(d0().refuseQuitApplication()) << "cancelled";
    EXPECT_EQ(asked, 1);
    // The sequence's own window leaves the question to the camera window: Quit
    // asks about a recording once.
    EXPECT_FALSE(s.refuseQuitApplication());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(s.saveNeededFlag) << "cancelled";
    answer = 1;  // do not save
    EXPECT_FALSE(d0().refuseQuitApplication());
    EXPECT_TRUE(s.unsavedData) << "the question only passes; the data stay unsaved";
    EXPECT_FALSE(s.saveNeededFlag) << "answered: no new data any more";
    s.saveNeededFlag = true;
    s.skipSaveConfirmation = true;
    answer = 6;
    EXPECT_FALSE(d0().refuseQuitApplication());
    EXPECT_EQ(asked, 2) << "never asked with the confirmation switched off";
    EXPECT_FALSE(s.saveNeededFlag) << "not asked: no new data either";
    // Quitting while recording is refused outright.
    s.skipSaveConfirmation = false;
    d0().setStateBits(camState::recording);
    EXPECT_TRUE(d0().refuseQuitApplication());
    d0().clearStateBits(camState::recordingBits);
    Seq::confirmSavePanel = nullptr;
}

// Laying the sequence out anew (a changed frame count) clears its buffer: the
// recording it held is gone, so the next start does not ask to save it again.
TEST_F(Recording, ANewBufferLeavesNoUnsavedRecordingToAskAbout)
{
    Seq& s = seq();
    EXPECT_EQ(record(), 0);
    ASSERT_TRUE(s.unsavedData);
    int asked = 0;
    Seq::confirmSavePanel = [&](Seq&) {
        ++asked;
        return 1L;  // do not save
    };
    EXPECT_EQ(s.confirmDiscard(), 1);
    EXPECT_EQ(asked, 1);
    s.setTimePointCount(4);
    ASSERT_EQ(d0().rePrepareSequence(), 0);
    EXPECT_EQ(s.confirmDiscard(), 2) << "nothing recorded any more: nothing to ask";
    EXPECT_EQ(asked, 1);
    Seq::confirmSavePanel = nullptr;
}

// "record" pressed again while the question about the unsaved recording
// waits asks no second question over it: the press beeps and goes no further,
// and the first question's answer stands.
TEST_F(Recording, ARecordPressWhileTheUnsavedRecordingQuestionWaitsAsksNoSecondOne)
{
    Seq& s = seq();
    EXPECT_EQ(record(), 0);
    ASSERT_TRUE(s.unsavedData);
    int asked = 0, nested = -1;
    Seq::confirmSavePanel = [&](Seq&) {
        if (++asked == 1)
            nested = s.confirmDiscard();  // the further press, as the record button gives it
        return 6L;  // cancel
    };
    d0().doCommand(1);
    EXPECT_EQ(asked, 1) << "a second question opened over the first";
    EXPECT_EQ(nested, 0);
    EXPECT_FALSE(s.confirmSaveWaits);
    EXPECT_TRUE(s.unsavedData) << "cancelled: the recording is kept";
    Seq::confirmSavePanel = nullptr;
}

// The periodic snapshot: while nothing acquires, one full-frame image every
// interval, each appended to the image's file, up to the maximum; none while
// the other dialog acquires.
TEST_F(Recording, ThePeriodicSnapshotTakesAnImageEachIntervalUpToItsMaximum)
{
    BioImageDialog& d = d0();
    d.idleWithoutWindow = true;
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.exposureMs[0] = 1;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    sensor->flat = true;
    f.sensor = sensor;
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    kdtest::TempFolder temp;
    f.datafile = ElOpFile(temp.path("snaps.dtf"));
    BioImageDialog::PeriodicSnapshot& p = d.snapshot;
    p.enabled = true;
    p.interval = 10;
    p.unlimited = false;
    p.maximumCount = 2;
    p.saveToFile = true;
    p.lastTime = clock.now();
    // One tick, then the ticks that save a snapshot once its frame is in.
    auto tick = [&] {
        d.idle();
        for (int i = 0; i < 20000 && p.pendingSave; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            d.idle();
        }
    };
    const std::filesystem::path snaps = temp.path("snaps.dtf");
    tick();
    EXPECT_EQ(p.count, 1) << "the first snapshot is due at once";
    ASSERT_TRUE(std::filesystem::exists(snaps));
    const auto oneSnapshot = std::filesystem::file_size(snaps);
    EXPECT_EQ(d.state.load(), 0);
    clock.advance(5);
    tick();
    EXPECT_EQ(p.count, 1) << "not before the interval";
    cameraDialog(1)->setStateBits(camState::busy);
    clock.advance(6);
    tick();
    EXPECT_EQ(p.count, 1) << "not while the other dialog acquires";
    cameraDialog(1)->clearStateBits(camState::busy);
    tick();
    EXPECT_EQ(p.count, 2);
    clock.advance(11);
    tick();
    EXPECT_EQ(p.count, 2) << "the maximum is reached";
    EXPECT_GT(std::filesystem::file_size(snaps), oneSnapshot) << "the second snapshot is appended";
}

// A snapshot whose frame is in is saved and counted, unless a frame transfer of
// the camera is still outstanding; either way it is no longer pending.
TEST_F(Recording, ASnapshotIsKeptOnlyWithNoFrameTransferOutstanding)
{
    BioImageDialog& d = d0();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    kdtest::TempFolder temp;
    BioImageDialog::PeriodicSnapshot& p = d.snapshot;
    p.saveToFile = true;
    EXPECT_FALSE(d.finishPendingSnapshot()) << "nothing pending";
    for (const bool transfer : {true, false}) {
        const std::filesystem::path file = temp.path(transfer ? "a.dtf" : "b.dtf");
        f.datafile = ElOpFile(file);
        f.transferPending = transfer;
        p.pendingSave = true;
        p.count = 0;
        EXPECT_TRUE(d.finishPendingSnapshot()) << transfer;
        EXPECT_FALSE(p.pendingSave) << transfer;
        EXPECT_EQ(p.count, transfer ? 0 : 1) << transfer;
        EXPECT_EQ(std::filesystem::exists(file), !transfer) << transfer;
    }
    f.transferPending = false;
}

// A segment whose start fails ends the tick: the snapshot due at the same
// time waits for the next tick, which takes it.
TEST_F(Recording, AFailedSegmentStartEndsTheTickBeforeThePeriodicSnapshot)
{
    BioImageDialog& d = d0();
    d.idleWithoutWindow = true;
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    f.exposureMs[0] = 1;
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    BioImageDialog::PeriodicSnapshot& p = d.snapshot;
    p.enabled = true;
    p.lastTime = clock.now();
    Seq& s = seq();
    s.requestedFrameCount = 0;  // the start fails: "Number of frame is '0'!"
    s.ownWindowSettings.set("segmentsIntervalSecString", kv::Value("10"));
    s.segmentedRecording = true;
    s.continueAfterFullImage = true;
    s.segmentTimerStart = clock.now() - 11;
    d.idle();
    EXPECT_EQ(s.segmentCount, 1) << "the segment was started";
    EXPECT_FALSE(p.pendingSave);
    EXPECT_EQ(p.count, 0);
    for (int i = 0; i < 20000 && p.count == 0; ++i) {
        d.idle();
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(p.count, 1) << "the next tick takes the snapshot";
    s.segmentedRecording = false;
}

// The count-rate line of a sparse-pixel recording: each pixel's sum over the
// time points per second of the recording, in kHz.
TEST_F(Recording, TheCountRateLineGivesEachSparsePixelsRateInKilohertz)
{
    Seq& s = seq();
    d0().seqMode = 2;
    s.setExposureTicks(1);
    s.setFrameIntervalTicks(2);  // 1000 frames of 2 ms: 2 s
    s.setTimePointCount(1000);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    s.fixedPixelCount = 2;
    ASSERT_EQ(s.pixelType, 2u);
    for (std::int64_t f = 0; f < 1000; ++f) {
        auto* px = static_cast<std::uint16_t*>(s.frameData(f, 0, 0, 0));
        ASSERT_NE(px, nullptr);
        px[0] = 4;
        px[1] = 6;
    }
    EXPECT_EQ(s.sparsePixelRatesText(), "[1]\t2.00\t[2]\t3.00\t[kHz]");
}

// A sparse-pixel recording with the correlation window's fit tab shown hands
// every recorded frame to the window once, in blocks, with the stride of a frame.
TEST_F(Recording, ASparseRecordingFeedsEveryFrameToTheCorrelationWindowOnce)
{
    Seq& s = seq();
    d0().seqMode = 2;
    s.fixedPixelCount = 2;
    std::int64_t fed = 0, stride = -1, pixels = -1, refreshes = 0, prepared = 0;
    auto& hook = Seq::onlineCorrelation();
    const auto kept = hook;
    hook.fitTabShown = [](Seq&) { return true; };
    hook.prepare = [&](Seq&) {
        EXPECT_EQ(fed, 0) << "the window starts over before the first frame";
        ++prepared;
    };
    hook.feed = [&](Seq&, const void* data, int type, std::int64_t frames, std::int64_t st, std::int64_t px) {
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(type, 2);
        fed += frames;
        stride = st;
        pixels = px;
    };
    hook.refresh = [&](Seq&) { ++refreshes; };
    const int before = s.finishCount;
    ASSERT_EQ(s.startSequence(true, false), 0);
    EXPECT_TRUE(waitFinish(before));
    for (int i = 0; i < 20000 && s.loopsRunning > 0; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kv::dispatch::drainMainQueue();
    hook = kept;
    EXPECT_EQ(fed, s.frameCounter) << "every frame, once";
    EXPECT_EQ(stride, 2);
    EXPECT_EQ(pixels, 2);
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(prepared, 1);
}

namespace {

// A sensor whose pixel i of a frame (rows from the top) reads i.
class PositionSensor : public SimulatedCameraSensor {
public:
    int read(void* pixels, int pixelType, int width, int height, std::int64_t, int) override
    {
        if (pixelType != 2 || width <= 0 || height <= 0)
            return 256;
        auto* p = static_cast<std::uint16_t*>(pixels);
        for (int i = 0; i < width * height; ++i)
            p[i] = std::uint16_t(i);
        return 0;
    }
};

} // namespace

// The sparse-pixel list made from the full-frame image's mask (every clear bit,
// in unbinned pixels), and a recording of it: each frame holds the listed
// pixels alone, each read from its place in the sensor's frame.
TEST_F(Recording, SparsePixelsFromTheMaskAreReadAloneIntoEveryFrame)
{
    BioImageDialog& d = d0();
    Seq& s = seq();
    BioImageDialog::FullImageT& f = d.fullImage;
    ASSERT_EQ(f.setupFormat({2, 2}, 2, 4, 4, 1, 1, 1), 0);
    BioImage::Mask mask(f);
    ASSERT_EQ(mask.ensure(), 0);
    heapT<unsigned char>* bits = mask.planeMasks().at(0);
    ASSERT_NE(bits, nullptr);
    std::fill(bits->data(), bits->data() + bits->count(), std::uint8_t(0xFF));
    for (int i : {1, 2 * 4 + 3})  // pixels (1, 0) and (3, 2) of the 4 x 4 full frame
        bits->data()[i / 8] &= std::uint8_t(~(1u << (i % 8)));

    s.sensor = std::make_shared<PositionSensor>();
    ASSERT_EQ(s.setupFormat({2, 2}, 2, 4, 4, 1, 1, 1), 0);
    EXPECT_TRUE(d.doCommand(3006));
    EXPECT_EQ(d.seqMode, 2);
    EXPECT_EQ(s.sparsePixelPoints(), (std::vector<std::pair<int, int>>{{2, 0}, {6, 4}}));
    EXPECT_EQ(s.fixedPixelCount, 2);

    s.setTimePointCount(3);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    ASSERT_EQ(record(), 0);
    ASSERT_EQ(s.frameCounter, 3);
    for (std::int64_t t = 0; t < 3; ++t) {
        const auto* px = static_cast<const std::uint16_t*>(s.frameData(t, 0, 0, 0));
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(px[0], 1) << t;
        EXPECT_EQ(px[1], 2 * 4 + 3) << t;
    }

    // The editor's list replaces it; a cancelled editor keeps it.
    std::vector<std::pair<int, int>> shown;
    BioImageDialog::sparsePixelEditor = [&](BioImageDialog&, const std::vector<std::pair<int, int>>& pixels)
        -> std::optional<std::vector<std::pair<int, int>>> {
        shown = pixels;
        return std::vector<std::pair<int, int>>{{5, 6}, {7, 0}, {1, 1}};
    };
    EXPECT_TRUE(d.doCommand(3010));
    EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{2, 0}, {6, 4}}));
    EXPECT_EQ(s.sparsePixelPoints(), (std::vector<std::pair<int, int>>{{5, 6}, {7, 0}, {1, 1}}));
    EXPECT_EQ(s.fixedPixelCount, 3);
    BioImageDialog::sparsePixelEditor = [](BioImageDialog&, const std::vector<std::pair<int, int>>&) {
        return std::optional<std::vector<std::pair<int, int>>>();
    };
    EXPECT_TRUE(d.doCommand(3010));
    EXPECT_EQ(s.sparsePixelPoints().size(), 3u);
    BioImageDialog::sparsePixelEditor = nullptr;

    // Plain frames again: the frames hold whole regions.
    d.setSeqMode(0);
    EXPECT_EQ(s.fixedPixelCount, 0);
    EXPECT_EQ(s.sparsePixelPoints().size(), 3u) << "the list is kept for the next sparse run";
}

// The exposure loop exposes every channel once and reports the time it took;
// an exposure that never ends runs into the time-out.
TEST_F(Recording, TheExposureLoopTimesOneExposureOfEachChannel)
{
    Seq& s = seq();
    s.actualDurationMs = 0;
    EXPECT_TRUE(d0().doCommand(30));
    EXPECT_GT(s.actualDurationMs, 0);
    bool red = false;
    EXPECT_EQ(s.timingText(red).rfind("actual duration: ", 0), 0u) << s.timingText(red);
    auto stuck = std::make_shared<SimulatedCameraSensor>();
    stuck->neverFinishes = true;
    s.sensor = stuck;
    EXPECT_EQ(s.exposureLoop(), 268);
}

// The option of check box 4 travels in the panel record.
TEST_F(Recording, TheSequenceOptionIsKeptInThePanelRecord)
{
    seq().sequenceOption = true;
    std::vector<std::uint8_t> r(BioImageDialog::panelRecordSize);
    d0().storePanelPrefs(r.data(), false);
    EXPECT_EQ(r[2526] & 1, 1);
    seq().sequenceOption = false;
    d0().applyPanelRecord(r.data());
    EXPECT_TRUE(seq().sequenceOption);
}

namespace {

// A plot that keeps the strips it was asked to redraw and counts full redraws.
struct StripPlot final : SeqPlot {
    explicit StripPlot(SeqImage* image) : SeqPlot(image, Kind::raw, 9999, "strips", 0, 0) {}
    int message(messageT& m) override
    {
        if (m.code == 31260)
            ++fullRedraws;
        return 0;
    }
    void redrawTimeStrip(double t0, double t1) override { strips.emplace_back(t0, t1); }
    std::vector<std::pair<double, double>> strips;
    int fullRedraws = 0;
};

} // namespace

// New frames redraw only their strip of the plots, from the last frame drawn
// on; a frame past the time axis's end lengthens the axis by half the time so
// far (at most 10 s) and has the plots drawn again whole instead.
TEST_F(Recording, NewFramesRedrawTheirPlotStripUntilTheTimeAxisGrows)
{
    Seq& s = seq();
    s.setTimePointCount(40);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    s.fixedInterval = 1000;  // frame f at f s
    s.timeWindowEnd = 10;
    StripPlot plot(&s);
    s.plots.appendCopy(&plot);
    using Strip = std::pair<double, double>;
    s.plotNewFrames(0, 3);
    s.plotNewFrames(3, 5);
    EXPECT_EQ(plot.strips, (std::vector<Strip>{{0, 2}, {2, 4}}));
    EXPECT_EQ(plot.fullRedraws, 0);
    EXPECT_EQ(s.evaluatedFrames, 5);
    struct Case {
        std::int64_t g, h;
        double end;
    };
    for (const Case& c : {Case{5, 13, 18}, Case{13, 31, 40}}) {
        s.plotNewFrames(c.g, c.h);
        EXPECT_DOUBLE_EQ(s.timeWindowEnd, c.end) << c.h;
    }
    EXPECT_EQ(plot.fullRedraws, 2);
    EXPECT_EQ(plot.strips.size(), 2u) << "no strip when the whole plot is drawn";
    s.plots.removeAt(s.plots.count() - 1);
}

namespace {

// A plot that keeps the codes of the messages it receives.
struct MessageLog final : SeqPlot {
    explicit MessageLog(SeqImage* image) : SeqPlot(image, Kind::raw, 9998, "messages", 0, 0) {}
    int message(messageT& m) override
    {
        codes.push_back(m.code);
        return 0;
    }
    void redrawTimeStrip(double, double) override {}
    std::vector<std::int64_t> codes;
};

} // namespace

// The finish leaves the ROI values stale and, with the live plot update on, a
// full refresh of the plots pending; the next recomputation clears both and
// sends the pending refresh once, before its own message.
TEST_F(Recording, TheFinishLeavesAFullPlotRefreshForTheNextRecomputation)
{
    Seq& s = seq();
    MessageLog plot(&s);
    s.plots.appendCopy(&plot);
    for (const bool live : {false, true}) {
        s.livePlotUpdate = live;
        EXPECT_EQ(record(true), 0) << live;
        EXPECT_TRUE(s.roiValuesStale) << live;
        EXPECT_EQ(s.plotsFullRefreshPending, live) << live;
        plot.codes.clear();
        s.recomputeRoiValues();
        EXPECT_FALSE(s.roiValuesStale) << live;
        EXPECT_FALSE(s.plotsFullRefreshPending) << live;
        EXPECT_EQ(plot.codes, live ? (std::vector<std::int64_t>{30069, 31051}) : (std::vector<std::int64_t>{31051}))
            << live;
        plot.codes.clear();
        s.recomputeRoiValues();
        EXPECT_EQ(plot.codes, std::vector<std::int64_t>{31051}) << "sent once " << live;
    }
    s.plots.removeAt(s.plots.count() - 1);
}

// A ROI drawn on the recorded sequence measures every frame taken: the
// frames read out count as acquired, so none is left at 0.
TEST_F(Recording, ARoiDrawnAfterTheRecordingMeasuresEveryFrame)
{
    Seq& s = seq();
    ASSERT_EQ(record(true), 0);
    ASSERT_EQ(s.frameCount(), 3);
    EXPECT_EQ(s.loadedFrameCount(), 3);
    s.rois().plist.appendCopy(new Roi(rectT<double>(1, 1, 4, 4)));
    ASSERT_EQ(s.updateTimeCoursePlots(), 0);
    ASSERT_EQ(s.calcRoiTimeCourses(), 0);
    SeqPlot* raw = s.timeCoursePlot(0);
    ASSERT_NE(raw, nullptr);
    for (std::int64_t f = 0; f < 3; ++f)
        EXPECT_FLOAT_EQ(raw->storedValue(0, f, 0), 100.0f) << "frame " << f;  // the flat sensor's dark level
    s.rois().plist.removeAt(s.rois().count() - 1);
}

// Automatic display ranges of a frame of one value: one wider than the value,
// upward unless the value was the last maximum too; the utility panel is told.
TEST_F(Recording, AFrameOfOneValueGetsARangeOneWideAndThePanelShowsIt)
{
    Seq& s = seq();
    auto* px = static_cast<std::uint16_t*>(s.frameData(0, 0, 0, 0));
    ASSERT_NE(px, nullptr);
    std::fill(px, px + s.pixelsPerFrame(), std::uint16_t(100));
    s.setCurrentFrame(0, false);
    kdtest::KeptValue<std::function<void(BioImage&)>> keep(BioImage::utilityPanelRefresh);
    int told = 0;
    BioImage::utilityPanelRefresh = [&](BioImage& image) { told += &image == &s; };
    DisplayRangeRecord* rec = s.displayRangeRecord(0, 0);
    ASSERT_NE(rec, nullptr);
    rec->fullMax = 0;
    s.autoScaleDisplayRanges();
    EXPECT_EQ(rec->dispMin, 100);
    EXPECT_EQ(rec->dispMax, 101);
    s.autoScaleDisplayRanges();
    EXPECT_EQ(rec->dispMin, 99);
    EXPECT_EQ(rec->dispMax, 100);
    EXPECT_EQ(told, 2);
}

// A recording keeps photon arrival times only from a FLIM-capable camera with
// check box 1102 on, in tables sized to its frames; the FLIM data of the last
// recording never stay.
TEST_F(Recording, AFlimStoreIsMadeOnlyForAFlimCameraWithItsSwitchOn)
{
    Seq& s = seq();
    auto sensor = std::dynamic_pointer_cast<SimulatedCameraSensor>(s.sensor);
    ASSERT_TRUE(sensor);
    for (const bool capable : {false, true})
        for (const bool on : {false, true}) {
            sensor->flim = capable;
            ASSERT_TRUE(s.doControl(1102, on ? 1 : 0));
            const auto last = std::make_shared<FlimImage>();
            s.flimStore = last;
            EXPECT_EQ(record(true), 0);
            EXPECT_NE(s.flimStore, last) << capable << on;
            ASSERT_EQ(s.flimStore != nullptr, capable && on) << capable << on;
            if (s.flimStore) {
                EXPECT_EQ(std::int64_t(s.flimStore->startIndices.size()), s.pixelsForFrames(3));
                EXPECT_EQ(s.flimStore->blockNumbers.size(), s.flimStore->startIndices.size());
            }
        }
}

// A line scan's display: its ranges span the lines taken so far only, and
// the view keeps the newest line at its bottom edge (at the top while the
// lines fit into it); zoom and line scale set a line's height.
TEST_F(Recording, ALineScanRangesOverTheLinesTakenAndTheViewFollowsTheNewestLine)
{
    Seq& s = seq();
    std::uint16_t* px = tenPixelLineScan();
    ASSERT_NE(px, nullptr);
    for (int line = 0; line < 1000; ++line)
        for (int x = 0; x < 10; ++x)
            px[line * 10 + x] = std::uint16_t(100 + line + (x == 9 ? 5000 : 0));
    s.zoomPercent = 200;
    s.aspectPercent = 50;
    BioImageView view;
    view.setImage(&s);
    view.setGeometry({0, 0, 20, 1000}, {0, 0, 20, 300});
    s.imageViewCore = &view;
    struct Case {
        std::int64_t lines;
        double lo, hi, visibleTop;
    };
    for (const Case& c : {Case{100, 100, 5199, 0}, Case{301, 100, 5400, 0}, Case{500, 100, 5599, 199}}) {
        s.lineCounter = c.lines;
        s.framesShown = c.lines;
        s.showNewLines();
        const DisplayRangeRecord* rec = s.displayRangeRecord(0, 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->dispMin, c.lo) << c.lines;
        EXPECT_EQ(rec->dispMax, c.hi) << c.lines;
        EXPECT_EQ(view.visibleRect().o.y, c.visibleTop) << c.lines;
    }
    s.imageViewCore = nullptr;
}

// While a line scan records, each plot refresh computes the ROI values of the
// lines taken since the last one, and only those.
TEST_F(Recording, ALineScansPlotRefreshComputesTheRoiValuesOfTheNewLines)
{
    Seq& s = seq();
    std::uint16_t* px = tenPixelLineScan();
    ASSERT_NE(px, nullptr);
    for (int line = 0; line < 1000; ++line)
        for (int x = 0; x < 10; ++x)
            px[line * 10 + x] = std::uint16_t(100 + line + x);
    s.ratioParams.f0mode = 2;
    s.rois().plist.appendCopy(new Roi(rectT<double>(2, 0, 4, 1)));  // pixels 2 .. 5 of each line
    ASSERT_EQ(s.updateTimeCoursePlots(), 0);
    s.plotNewFrames(0, 100);
    SeqPlot* raw = s.timeCoursePlot(0);
    ASSERT_NE(raw, nullptr);
    EXPECT_FLOAT_EQ(raw->storedValue(0, 0, 0), 103.5f);
    EXPECT_FLOAT_EQ(raw->storedValue(0, 99, 0), 202.5f);
    EXPECT_EQ(raw->storedValue(0, 100, 0), 0.0f) << "a line not taken yet";
    s.plotNewFrames(100, 300);
    EXPECT_FLOAT_EQ(raw->storedValue(0, 299, 0), 402.5f);
    EXPECT_EQ(s.evaluatedFrames, 300);
}

// A display change of the linked on-line A/D window redraws the sequence's
// plots; the same message from another window, or without the link, is not
// the sequence's.
TEST_F(Recording, TheLinkedOnlineAdWindowsDisplayChangesRedrawThePlots)
{
    Seq& s = seq();
    OnlineBoard ad(d0());
    StripPlot plot(&s);
    s.plots.appendCopy(&plot);
    auto fromWindow = [](std::int64_t code, windowT* w) {
        messageT m;
        m.code = code;
        m.objectRef = w;
        return m;
    };
    for (const std::int64_t code : {31057, 31058, 31062}) {
        messageT m = fromWindow(code, static_cast<windowT*>(&ad.online));
        EXPECT_EQ(s.handleMessage(&m), 0) << code;
    }
    EXPECT_EQ(plot.fullRedraws, 3);
    messageT elsewhere = fromWindow(31057, static_cast<windowT*>(&d0()));
    s.handleMessage(&elsewhere);
    d0().linkPanelVisible = false;
    messageT unlinked = fromWindow(31057, static_cast<windowT*>(&ad.online));
    s.handleMessage(&unlinked);
    EXPECT_EQ(plot.fullRedraws, 3);
    s.plots.removeAt(s.plots.count() - 1);
}

namespace {

// A sensor whose every read leaves the focus drive elsewhere (as a stack's moves do).
class FocusMovingSensor : public SimulatedCameraSensor {
public:
    FocusDrive* drive = nullptr;
    int read(void* pixels, int pixelType, int width, int height, std::int64_t at, int channel) override
    {
        drive->currentValue = 40.0f;
        return SimulatedCameraSensor::read(pixels, pixelType, width, height, at, channel);
    }
};

} // namespace

// A z-stack recording notes the focus position in the units the user sees
// (published as the last read position) and drives back to it at the finish.
TEST_F(Recording, AZStackRecordingNotesTheFocusPositionAndReturnsToIt)
{
    Seq& s = seq();
    auto sensor = std::make_shared<FocusMovingSensor>();
    sensor->flat = true;
    s.sensor = sensor;
    ASSERT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 3, 2), 0);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    struct Case {
        bool inverted;
        double user;
    };
    for (const Case c : {Case{false, 10.5}, Case{true, -10.5}}) {
        FocusDrive drive;
        ASSERT_EQ(drive.connect(), 0);
        drive.offset = 2;
        drive.inverted = c.inverted;
        drive.currentValue = 12.5f;
        deviceGlobals::focusDevice = &drive;
        sensor->drive = &drive;
        UserDefault published(kv::Value("microscopeControl_focusPos"));
        published.setValue(kv::Value("none"));
        EXPECT_EQ(record(true), 0) << c.inverted;
        deviceGlobals::focusDevice = nullptr;
        EXPECT_DOUBLE_EQ(s.startFocusPosition, c.user) << c.inverted;
        EXPECT_DOUBLE_EQ(published.value().doubleValue(), c.user) << c.inverted;
        EXPECT_FLOAT_EQ(drive.currentValue, 12.5f) << c.inverted;
    }
}
