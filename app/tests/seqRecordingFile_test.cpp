// A time-lapse recording linked to the on-line A/D window, saved when it is
// done, opens again as a scientist opens it: with its frames, its frame times
// and the data id of the A/D sweep recorded with it, which the A/D window then
// saves under that id.
#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdOnline.h"
#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"
#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/tests/KeptState.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace qtt = kv::qt::testing;

TEST(SeqRecordingFile, ARecordedSequenceOpensAgainWithItsFrameTimesAndLinkedAdRecord)
{
    OwnPrefs prefs;
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    makeCameraDialogs();
    const std::filesystem::path dir = kdtest::testPath("seqRecordingFile");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        SimulatedAdBoard board(SimulatedAdBoard::instant, nullptr);
        AdOnline online(&board, nullptr);
        AdOnline::shared() = &online;
        online.setFilePath((dir / "linked.dta").string());
        ASSERT_EQ(online.allocateRecord(), 0);
        const auto shown = BioImageDialog::SeqImageT::onlineWindowShown();
        BioImageDialog::SeqImageT::onlineWindowShown() = [](AdOnline&) { return true; };

        BioImageDialog& d = *cameraDialog(0);
        d.linkPanelVisible = true;
        d.devlink.set("isLinkAD", kv::Value(true));
        d.devlink.set("adAutoSave", kv::Value(true));
        BioImageDialog::SeqImageT& s = d.liveSequence;
        s.quietAlerts = true;
        s.setupFormat({1, 1}, 2, 16, 8, 1, 1, 1);
        s.setExposureTicks(10);
        s.setFrameIntervalTicks(25);
        s.setTimePointCount(4);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
        s.datafile = ElOpFile((dir / "recording.dts").string());

        const std::string adIdBefore = online.dataId();
        const int before = s.finishCount;
        ASSERT_EQ(s.startSequence(true, true), 0);
        EXPECT_TRUE(s.linkedSweepStarted);
        for (int i = 0; i < 20000 && s.finishCount <= before; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(s.finishCount.load(), before);
        ASSERT_EQ(s.workerStatus.load(), 0);
        EXPECT_FALSE(s.unsavedData);
        ASSERT_TRUE(std::filesystem::exists(dir / "recording.dts"));
        // The sweep was still running: the sequence names the id it will be saved under.
        const std::string linked = s.linkedAdId();
        ASSERT_FALSE(linked.empty());
        EXPECT_NE(linked, adIdBefore);
        EXPECT_EQ(online.dataId(), adIdBefore) << "the A/D's own id is left as it was";
        std::vector<std::int32_t> times;
        for (int f = 0; f < 4; ++f)
            times.push_back(*s.frameTimeEntry(f));

        // The A/D ends its sweep and saves it under that id.
        ASSERT_EQ(online.saveToDataFile(2), 0);
        EXPECT_EQ(online.dataId(), linked);
        EXPECT_TRUE(std::filesystem::exists(dir / "linked.dta"));

        // The file opens again with its frames, times and link.
        std::unique_ptr<BioImage> again;
        PacketLocation at((dir / "recording.dts").string());
        ASSERT_EQ(openFileDispatcher(at, &again, true, nullptr, false), 0);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->frameCount(), 4);
        EXPECT_EQ(again->pixelsPerFrame(), 16 * 8);
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(*again->frameTimeEntry(f), times[std::size_t(f)]) << f;
        EXPECT_GT(times[3], times[0]);
        EXPECT_EQ(again->linkedAdId(), linked);
        EXPECT_EQ(again->dataId(), s.dataId());

        BioImageDialog::SeqImageT::onlineWindowShown() = shown;
        AdOnline::shared() = nullptr;
        deleteCameraDialogs();
    }
    setDeviceClock(nullptr);
}

namespace {

// A window that notes which sequences it was told hold new frames.
struct NewFramesProbe : windowT {
    std::vector<void*> told;
    int message(messageT* m) override
    {
        if (m && m->code == 31261)
            told.push_back(m->objectRef);
        return windowT::message(m);
    }
};

} // namespace

TEST(SeqRecordingFile, AFinishedRecordingTellsEveryWindowItsSequenceHoldsNewFrames)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    OwnPrefs prefs;
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    makeCameraDialogs();
    {
        NewFramesProbe probe;
        ASSERT_EQ(probe.loadNibWindow("DialogHardwareGain", new wincNS()), 0);
        BioImageDialog::SeqImageT& s = cameraDialog(0)->liveSequence;
        s.quietAlerts = true;
        s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
        s.setExposureTicks(10);
        s.setFrameIntervalTicks(20);
        s.setTimePointCount(3);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
        const int before = s.finishCount;
        ASSERT_EQ(s.startSequence(true, false), 0);
        for (int i = 0; i < 20000 && s.finishCount <= before; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(s.finishCount.load(), before);
        ASSERT_EQ(probe.told.size(), 1u);
        EXPECT_EQ(probe.told[0], static_cast<SeqImage*>(&s)) << "the message names the sequence";
        s.unsavedData = false;
        // The display loops end after the recording, each handing a last refresh to this thread.
        for (int i = 0; i < 20000 && s.loopsRunning > 0; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    deleteCameraDialogs();
    setDeviceClock(nullptr);
}
