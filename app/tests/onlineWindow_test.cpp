// The on-line window as the program makes it: with its stimulator, the window
// opened and shown builds the stimulator's outputs, and a sweep runs on the
// simulated board with the outputs built again for it.
#include <QApplication>
#include <gtest/gtest.h>

#include "acquisition/Stimulator.h"
#include "ad/AdOnline.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

TEST(OnlineWindowWithStimulator, ShowingBuildsTheOutputsAndASweepRuns)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    AdOnline::makeStimulator() = [](AdOnlineStimulusOwner& owner) -> std::unique_ptr<AdOnlineStimulus> {
        return std::make_unique<Stimulator>(&owner);
    };
    SimulatedAdBoard board;
    {
        AdOnline w(&board);
        auto* stim = dynamic_cast<Stimulator*>(w.stimulator());
        ASSERT_NE(stim, nullptr);
        stim->setChannelEnabled(false, 0, true);
        stim->setChannelText(false, 0, "0.05,100");
        ASSERT_EQ(w.openOnlineWindow(), 0);
        w.setVisible(true);
        kv::qt::testing::pumpEvents();
        EXPECT_FALSE(w.hasNoData());
        EXPECT_FALSE(stim->hasNoData()) << "the outputs were built for the shown window";
        EXPECT_GE(stim->channelCount, 1);
        EXPECT_EQ(w.startSweep(true, nullptr, true), 0);
        EXPECT_TRUE(w.sweep().sweepArrived());
        EXPECT_EQ(w.finishSweep(true), 0);
        EXPECT_FALSE(w.acquiring());
        w.setVisible(false);
    }
    AdOnline::makeStimulator() = nullptr;
}

}  // namespace
