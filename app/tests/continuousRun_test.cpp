// A continuous run of the time-lapse sequence as the user sees it: the camera
// takes every time point in one run, and the sequence's window, which a run
// with the camera's own timing leaves closed at the start, opens with the
// frames at the finish.
#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/DeviceClock.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/tests/KeptState.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;

TEST(ContinuousRun, EveryTimePointInOneRunAndTheWindowShowsThemAtTheFinish)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    SteppedDeviceClock clock;
    setDeviceClock(&clock);
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    ASSERT_EQ(d.openWindow(), 0);
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.quietAlerts = true;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    sensor->flat = true;
    s.sensor = sensor;
    struct Case {
        bool cameraOption;       // the camera runs the frames on its own timing
        std::uint16_t recording;  // the status word while it records
    };
    for (const Case c : {Case{true, std::uint16_t(camState::recording | camState::continuousRun)},
                         Case{false, std::uint16_t(camState::recording | camState::lineScanRun)}}) {
        ASSERT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
        s.setExposureTicks(10);
        s.setFrameIntervalTicks(20);
        s.setTimePointCount(5);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
        s.continuousRunFlag = true;
        s.continuousRunOption = c.cameraOption;
        const int before = s.finishCount;
        ASSERT_EQ(s.startSequence(false, false), 0) << c.cameraOption;
        EXPECT_EQ(d.state & camState::recordingBits, c.recording) << c.cameraOption;
        EXPECT_EQ(s.hasController(), !c.cameraOption) << "the start opens the window unless the camera times the run";
        ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before; }, 20000)) << c.cameraOption;
        EXPECT_EQ(s.workerStatus.load(), 0) << c.cameraOption;
        EXPECT_EQ(s.frameCounter, 5) << c.cameraOption;
        for (std::int64_t k = 1; k < 5; ++k)
            EXPECT_GT(*s.frameTimeEntry(k), *s.frameTimeEntry(k - 1)) << c.cameraOption << " frame " << k;
        ASSERT_TRUE(s.hasController()) << c.cameraOption << ": the frames come on screen at the finish";
        EXPECT_TRUE(s.window()->isVisible());
        EXPECT_EQ(d.state.load(), 0);
    }
    deleteCameraDialogs();
    setDeviceClock(nullptr);
}
