// The on-line window on screen with the simulated board: it opens, acquires
// single and repeated sweeps, draws them while they arrive, stops, marks and
// saves them into a data file that reads back with the same samples.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "ad/AdDialogOffline.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdOnline.h"
#include "ad/AdOnlineNS.h"
#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"
#include "ad/tests/logCapture.h"
#include "platform/alertHost.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

using adtest::LogCapture;

AdSignalGenerator ramp(double start)
{
    AdSignalGenerator g;
    g.kind = AdSignalGenerator::ramp;
    g.offset = start;
    g.amplitude = 1;
    return g;
}

// The coloured (not white, not grid grey) pixel columns of the sweep bitmap.
int rightmostTraceColumn(const AdDialog::Bitmap& b, const kv::Color& k)
{
    const int r = int(std::lround(k.red * 255)), g = int(std::lround(k.green * 255)),
              bl = int(std::lround(k.blue * 255));
    int last = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.rgba.data() + (std::size_t(y) * b.width + x) * 4;
            if (std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - bl) < 40 && x > last)
                last = x;
        }
    return last;
}

struct OnlineWindow : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        kv::HeadlessAlertHost::shared().clear();
    }
    // A window on the board, two channels at 0.1 ms, 1000 points (0.1 s).
    void open(SimulatedAdBoard::Delivery delivery)
    {
        board = std::make_unique<SimulatedAdBoard>(delivery, clockp);
        board->inputs = {ramp(0), ramp(-500)};
        w = std::make_unique<AdOnline>(board.get(), clockp);
        w->setFilePath(kdtest::testPath("online.dta"));
        ASSERT_EQ(w->openOnlineWindow(), 0);
        ASSERT_NE(dynamic_cast<AdOnlineNS*>(w->controller()), nullptr);
        w->chooseInput(2);
        ASSERT_EQ(w->channelCount, 2);
        w->setVisible(true);
        kv::qt::testing::pumpEvents();
        ASSERT_TRUE(w->window()->isVisible());
        ASSERT_FALSE(w->hasNoData());
        w->windowImage(false);
        ASSERT_FALSE(w->sweepBitmap.empty());
    }
    void TearDown() override
    {
        if (w)
            w->setVisible(false);
        w.reset();
        board.reset();
    }
    // The paced board waits on the hand clock; the repeat run's wait for its
    // interval moves the stepped one.
    HandDeviceClock clock{500.0};
    SteppedDeviceClock stepped{500.0};
    DeviceClock* clockp = &clock;
    std::unique_ptr<SimulatedAdBoard> board;
    std::unique_ptr<AdOnline> w;
};

TEST_F(OnlineWindow, ASweepIsDrawnAsItArrivesFinishedAndSavedToAFileThatReadsBack)
{
    open(SimulatedAdBoard::paced);
    EXPECT_EQ(w->inputMenuTitle(), "2 inputs");
    ASSERT_TRUE(w->doCommand(2007));
    EXPECT_TRUE(w->singleSweepPending);
    EXPECT_TRUE(w->acquiring());
    // A third of the sweep: the trace reaches about a third of the way across.
    clock.advance(0.034);
    while (w->pointsAcquired() < 300)
        std::this_thread::yield();
    w->idle();
    EXPECT_TRUE(w->acquiring());
    const int width = w->sweepBitmap.width;
    const int reached = rightmostTraceColumn(w->sweepBitmap, AdDialog::channelColor(0));
    EXPECT_GT(reached, width / 4);
    EXPECT_LT(reached, width / 2);
    // The rest arrives; the next tick finishes the sweep and draws it whole.
    clock.advance(1);
    while (!w->sweep().sweepArrived())
        std::this_thread::yield();
    w->idle();
    EXPECT_FALSE(w->acquiring());
    EXPECT_FALSE(w->singleSweepPending);
    EXPECT_GT(rightmostTraceColumn(w->sweepBitmap, AdDialog::channelColor(0)), width * 9 / 10);
    const std::int64_t blocks = board->blocksWritten.load();
    clock.advance(1);
    w->idle();
    EXPECT_EQ(board->blocksWritten.load(), blocks) << "nothing written after the sweep ended";
    EXPECT_EQ(board->abortCount.load(), 0);
    // Save writes the sweep as a record of the data file.
    LogCapture log;
    ASSERT_TRUE(w->doCommand(2015));
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    EXPECT_NE(log.text.find("ad save 'online.dta'"), std::string::npos);
    int st = -1;
    std::unique_ptr<AdDialogOffline> back(AdDialogOffline::openItem(kdtest::testPath("online.dta"), -1, st));
    ASSERT_EQ(st, 0);
    ASSERT_EQ(back->channelCount, 2);
    ASSERT_EQ(back->pointsPerChannel(), 1000);
    for (int c = 0; c < 2; ++c)
        for (int i : {0, 1, 500, 999})
            EXPECT_EQ(back->channelSamples(c)[i], i - 500 * c) << "channel " << c << " point " << i;
}

TEST_F(OnlineWindow, StopEndsALongSweepAndNothingIsWrittenAfterIt)
{
    open(SimulatedAdBoard::paced);
    w->setItemString(2004, "3");
    ASSERT_TRUE(w->doCommand(2004));
    ASSERT_EQ(w->pointsPerChannel(), 30000);
    ASSERT_TRUE(w->doCommand(2007));
    clock.advance(0.5);
    while (w->pointsAcquired() < 5000)
        std::this_thread::yield();
    // Mark puts the time since the start into the comment and the log.
    LogCapture log;
    ASSERT_TRUE(w->doCommand(2036));
    EXPECT_NE(log.text.find("[ad mark 0.5sec]"), std::string::npos);
    EXPECT_EQ(w->commentMarkTimes().size(), 1u);
    ASSERT_TRUE(w->doCommand(2028));
    EXPECT_FALSE(w->acquiring());
    const std::int64_t blocks = board->blocksWritten.load();
    EXPECT_EQ(board->abortCount.load(), 1);
    clock.advance(5);
    std::this_thread::yield();
    w->idle();
    EXPECT_EQ(board->blocksWritten.load(), blocks);
}

TEST_F(OnlineWindow, ARepeatRunOfThreeSweepsStartsThemAtTheIntervalAndSwitchesItselfOff)
{
    clockp = &stepped;
    open(SimulatedAdBoard::instant);
    w->setItemString(2019, "0.1");
    w->doCommand(2019);
    w->repeatUnlimited = false;
    w->repeatCount = 3;
    auto* box = kv::host::dialogHost();
    box->setState(w->contentView()->viewWithTag(2009), 1);
    ASSERT_TRUE(w->doCommand(2009));
    ASSERT_TRUE(w->autoTrigger);
    std::vector<double> starts;
    for (int tick = 0; tick < 40 && w->autoTrigger; ++tick) {
        const int before = board->beginCount.load();
        w->idle();
        if (board->beginCount.load() != before)
            starts.push_back(stepped.now());
        stepped.advance(0.05);
    }
    EXPECT_FALSE(w->autoTrigger) << "the run ends by its count";
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[1] - starts[0], 0.1, 1e-9);
    EXPECT_NEAR(starts[2] - starts[1], 0.1, 1e-9);
    EXPECT_EQ(w->sweepCounter, 3);
}

TEST_F(OnlineWindow, OverflowEndsTheSweepWithItsAlert)
{
    open(SimulatedAdBoard::paced);
    board->overflowAfterBlocks = 2;
    ASSERT_TRUE(w->doCommand(2007));
    clock.advance(0.05);
    while (!w->sweep().sweepArrived())
        std::this_thread::yield();
    w->idle();
    EXPECT_FALSE(w->acquiring());
    const auto& alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message, "Buffer overflow!");
}

TEST_F(OnlineWindow, StartingWithoutSamplesIsRefusedAndHidingReleasesThem)
{
    open(SimulatedAdBoard::instant);
    EXPECT_EQ(w->startSweep(true, nullptr, true), 0);
    EXPECT_EQ(w->startSweep(true, nullptr, true), 256) << "a second request while the first runs";
    w->setVisible(false);
    EXPECT_TRUE(w->hasNoData());
    EXPECT_FALSE(w->acquiring());
    EXPECT_EQ(w->startSweep(true, nullptr, true), 256);
}

TEST_F(OnlineWindow, MeanRunsItsCountOfSweepsIntoTheSharedMeanWindow)
{
    open(SimulatedAdBoard::instant);
    AdDialogMean& mean = sharedMeanWindow();
    mean.releaseData();
    mean.averagedCount = 0;
    w->meanRepeatCount = 3;
    const int begun = board->beginCount.load();
    ASSERT_TRUE(w->doCommand(44));
    EXPECT_EQ(board->beginCount.load() - begun, 3);
    EXPECT_EQ(mean.averagedCount, 3u);
    EXPECT_EQ(mean.channelCount, 2);
    EXPECT_EQ(mean.channelSamples(1)[10], -490) << "the mean of three equal sweeps";
    mean.setVisible(false);
}

TEST_F(OnlineWindow, ACameraSweepWaitsForTheCamerasStartSignal)
{
    open(SimulatedAdBoard::instant);
    std::int64_t us = -1;
    ASSERT_EQ(w->startSweepWithCamera(&us, false, 4), 0);
    EXPECT_GE(us, 0);
    EXPECT_TRUE(w->singleSweepPending);
    EXPECT_TRUE(w->waitingForStart());
    EXPECT_EQ(w->sweepCounter, 0);
    w->idle();
    EXPECT_TRUE(w->acquiring()) << "no start signal yet";
    w->startNow();
    w->idle();
    EXPECT_FALSE(w->acquiring());
    EXPECT_FALSE(w->singleSweepPending);
    EXPECT_EQ(w->channelSamples(0)[999], 999);
}

TEST(AdOnlineInputs, SlotsBecomeTheRecordsChannels)
{
    struct Case {
        std::vector<int> selected;
        int channels;
        std::string title;
    };
    for (const Case& c : std::vector<Case>{{{}, 1, "1 input"},
                                           {{3}, 1, "1 input"},
                                           {{0, 5}, 2, "2 inputs"},
                                           {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, "9 inputs"},
                                           {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, "10 inputs"}}) {
        SimulatedAdBoard board;
        AdOnline w(&board);
        for (auto& s : w.slots)
            s.selected = false;
        for (int i : c.selected) {
            w.slots[i].selected = true;
            w.slots[i].unit.offset = std::int16_t(10 * i);
        }
        w.slotsToRecord();
        EXPECT_EQ(w.channelCount, c.channels);
        EXPECT_EQ(w.inputMenuTitle(), c.title);
        if (!c.selected.empty())
            EXPECT_EQ(w.channels[0].offset, 10 * c.selected[0]) << "the first selected slot is channel 0";
        if (c.selected.empty())
            EXPECT_TRUE(w.slots[0].selected);
    }
    // The only input of a one-channel record stays selected.
    SimulatedAdBoard board;
    AdOnline w(&board);
    ASSERT_EQ(w.channelCount, 1);
    w.chooseInput(1);
    EXPECT_TRUE(w.slots[0].selected);
    EXPECT_EQ(w.channelCount, 1);
}

TEST(AdOnlineSettingsOfTheWindow, TheWindowsSettingsComeBackFromTheirRecords)
{
    SimulatedAdBoard board;
    AdOnline a(&board);
    a.chooseInput(3);  // inputs 1 and 3
    ASSERT_EQ(a.channelCount, 2);
    a.channels[1].scale = 0.25;
    a.scrollDisplay = a.scrollWindowOn = true;
    a.scrollWidth = 2.5;
    a.repeatUnlimited = false;
    a.repeatCount = 7;
    a.intervalFormula = "0.2*3";
    a.keepTracePosition = true;
    a.stimulusComment = true;
    a.keepHardwareGains = false;
    a.onlineFrame = rectT<double>(10, 20, 300, 200);
    a.externalTrigger = true;
    std::vector<std::uint8_t> header(692), record(3200);
    a.settingsToRecord(header.data(), record.data());

    SimulatedAdBoard board2;
    AdOnline b(&board2);
    b.boardType = 7;
    b.dataIdString("KEEP000001", false);
    ASSERT_EQ(b.settingsFromRecord(header.data(), record.data(), false), 0);
    EXPECT_EQ(b.channelCount, 2);
    EXPECT_EQ(b.channels[1].scale, 0.25);
    EXPECT_EQ(b.selectedInputCount(), 2);
    EXPECT_TRUE(b.scrollDisplay);
    EXPECT_TRUE(b.scrollWindowOn);
    EXPECT_EQ(b.scrollWidth, 2.5);
    EXPECT_FALSE(b.repeatUnlimited);
    EXPECT_EQ(b.repeatCount, 7);
    EXPECT_EQ(b.intervalFormula, "0.2*3");
    EXPECT_TRUE(b.keepTracePosition);
    EXPECT_TRUE(b.stimulusComment);
    EXPECT_FALSE(b.keepHardwareGains);
    EXPECT_EQ(b.onlineFrame.o.x, 10);
    EXPECT_EQ(b.onlineFrame.s.y, 200);
    EXPECT_FALSE(b.externalTrigger) << "reading ends the repeat modes";
    EXPECT_EQ(b.dataId(), "KEEP000001") << "the window keeps its data id";
    EXPECT_EQ(b.boardType, 7);

    // A stimulus set (keep windows): places and the window switches stay.
    AdOnline c(&board2);
    c.onlineFrame = rectT<double>(1, 2, 3, 4);
    c.stimulusComment = false;
    c.keepHardwareGains = true;
    ASSERT_EQ(c.settingsFromRecord(header.data(), record.data(), true), 0);
    EXPECT_EQ(c.onlineFrame.o.x, 1);
    EXPECT_FALSE(c.stimulusComment);
    EXPECT_TRUE(c.keepHardwareGains);
    EXPECT_EQ(c.repeatCount, 7);
}

}  // namespace
