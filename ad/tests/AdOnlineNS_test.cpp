// The on-line window on screen with the simulated board: it opens, acquires
// single and repeated sweeps, draws them while they arrive, stops, marks and
// saves them into a data file that reads back with the same samples.
#include <gtest/gtest.h>

#include <regex>

#include <QApplication>
#include <QLineEdit>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "ad/AdDialogCorrelation.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdOnline.h"
#include "ad/AdOnlineNS.h"
#include "ad/AdFftWindows.h"
#include "ad/EventDetectAD.h"
#include "ad/AdMeta.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPeakPlotNS.h"
#include "foundation/Pref.h"
#include "plot/graph/PlotWindowNS.h"
#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"
#include "element/ElOpNames.h"
#include "element/ViewElOpSaveAs.h"
#include "ad/tests/logCapture.h"
#include "platform/alertHost.h"
#include "platform/status.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

using adtest::LogCapture;
namespace fs = std::filesystem;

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
    // The paced board delivers until the hand clock has moved by sec and at
    // least `points` have arrived; then a tick.
    void tickOnceArrived(double sec, int points)
    {
        clock.advance(sec);
        while (w->pointsAcquired() < points)
            std::this_thread::yield();
        w->idle();
    }
    // The rest of the sweep arrives; then a tick.
    void tickOnceWhole()
    {
        clock.advance(1);
        while (!w->sweep().sweepArrived())
            std::this_thread::yield();
        w->idle();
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

// Every control of the window shows its whole text inside the window, apart from the others.
TEST_F(OnlineWindow, ItsControlsShowTheirWholeTextsApartInsideTheWindow)
{
    open(SimulatedAdBoard::paced);
    QWidget* top = kv::qt::widgetOf(w->window());
    ASSERT_NE(top, nullptr);
    QWidget* window = top->objectName() == QLatin1String("AdOnline") ? top : top->findChild<QWidget*>("AdOnline");
    ASSERT_NE(window, nullptr);
    for (const std::string& fault : kv::qt::testing::textLayoutFaults(window))
        ADD_FAILURE() << fault;
}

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
    // The entry stands on a line of its own, its clock apart from the data id that follows it.
    const std::string id(w->data_id, strnlen(w->data_id, sizeof w->data_id));
    EXPECT_TRUE(std::regex_search(log.text, std::regex("^\\n\\[\\d\\d:\\d\\d:\\d\\d " + id + "\t")))
        << log.text;
    int st = -1;
    std::unique_ptr<AdDialogOffline> back(AdDialogOffline::openItem(kdtest::testPath("online.dta"), -1, st));
    ASSERT_EQ(st, 0);
    ASSERT_EQ(back->channelCount, 2);
    ASSERT_EQ(back->pointsPerChannel(), 1000);
    for (int c = 0; c < 2; ++c)
        for (int i : {0, 1, 500, 999})
            EXPECT_EQ(back->channelSamples(c)[i], i - 500 * c) << "channel " << c << " point " << i;
}

// A window without a name for its records (none of today's 359 automatic
// names was free) refuses the save with a sentence instead of writing a hidden
// file named by the extension alone; once a name is free, the save takes it.
TEST_F(OnlineWindow, ASaveWithoutAFreeAutomaticNameIsRefused)
{
    const fs::path desktop = fs::path(kdtest::testPath("full-home")) / "Desktop";
    fs::create_directories(desktop);
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    const std::string today = autoNameDateCode(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    std::vector<std::string> names;
    for (int i = 1; i <= 99; ++i)
        names.push_back(today + (i < 10 ? "0" : "") + std::to_string(i) + ".dta");
    for (char c = 'a'; c <= 'z'; ++c)
        for (char d = '0'; d <= '9'; ++d)
            names.push_back(today + c + d + ".dta");
    for (const std::string& n : names)
        std::ofstream(desktop / n) << "";
    kdtest::ScopedEnv home("HOME", desktop.parent_path().c_str());
    kdtest::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    open(SimulatedAdBoard::paced);
    w->setFilePath("");  // as the window opened without a free name
    ASSERT_TRUE(w->doCommand(2007));
    tickOnceWhole();
    ASSERT_FALSE(w->acquiring());
    kv::HeadlessAlertHost::shared().clear();
    ASSERT_TRUE(w->doCommand(2015));
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].request.message.find("All 359 automatic file names of today are taken"), std::string::npos)
        << alerts[0].request.message;
    EXPECT_FALSE(fs::exists(desktop / ".dta"));
    EXPECT_EQ(w->datafile.name(), "");

    fs::remove(desktop / (today + "a7.dta"));
    kv::HeadlessAlertHost::shared().clear();
    ASSERT_TRUE(w->doCommand(2015));
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    EXPECT_EQ(w->datafile.path(), (desktop / (today + "a7.dta")).string());
    EXPECT_GT(fs::file_size(desktop / (today + "a7.dta")), 0u);
}

// Stop ends a long sweep and nothing is written after it; the marks set in it
// do not go on into the next sweep.
TEST_F(OnlineWindow, StopEndsALongSweepAndNothingIsWrittenAfterIt)
{
    open(SimulatedAdBoard::paced);
    w->setCommentf("cell 3");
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
    // The next sweep starts without the marks of this one; the rest of the
    // comment stays, with the blank before the mark.
    ASSERT_EQ(w->startSweep(true, nullptr, true), 0);
    EXPECT_TRUE(w->commentMarkTimes().empty());
    EXPECT_EQ(std::string(w->comment, strnlen(w->comment, ElOp::commentLength)), "cell 3 ");
    ASSERT_TRUE(w->doCommand(2028));
}

// A sampling interval that makes the sweep 20,000,000 points or more per
// channel says that Igor cannot take it whole; one point fewer says nothing.
TEST_F(OnlineWindow, ASweepOfTwentyMillionPointsIsNamedTooLongForIgor)
{
    open(SimulatedAdBoard::instant);
    struct Case {
        const char* duration;
        std::int64_t points;
        bool told;
    } const cases[] = {{"999.9", 19998000, false}, {"1000", 20000000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        w->setItemString(2002, "0.1");
        ASSERT_TRUE(w->doCommand(2002));
        w->setItemString(2004, c.duration);
        ASSERT_TRUE(w->doCommand(2004));
        kv::HeadlessAlertHost::shared().clear();
        lastErrorMessage("", std::nullopt);
        w->setItemString(2002, "0.05");
        ASSERT_TRUE(w->doCommand(2002));
        ASSERT_EQ(w->pointsPerChannel(), c.points);
        std::string said = lastErrorMessage();
        for (const auto& a : kv::HeadlessAlertHost::shared().records())
            said += a.request.message;
        EXPECT_EQ(said.find("Data points must be less than 20000000 for Igor") != std::string::npos, c.told) << said;
    }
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

// A save panel that names a file in the test folder.
class NamingPanel : public ElOpSavePanelHost {
public:
    std::string name;
    int runModal(const Setup& s, ViewElOpSaveAs& a, std::string& folder) override
    {
        if (name.empty())
            return 0;
        a.userEnteredFilename(name, true);
        folder = kdtest::testPath("");
        prompt = s.prompt;
        return 1;
    }
    int confirmAppend(const std::string&) override { return 0; }
    std::string prompt;
};

TEST_F(OnlineWindow, SaveAsSendsTheNextSweepsIntoTheChosenFileNumberedOnFromItsLastRecord)
{
    open(SimulatedAdBoard::instant);
    NamingPanel panel;
    setElOpSavePanelHost(&panel);
    std::filesystem::remove(kdtest::testPath("first.dta"));
    std::filesystem::remove(kdtest::testPath("second.dta"));
    auto sweepAndSave = [&] {
        ASSERT_TRUE(w->doCommand(2007));
        w->idle();
        ASSERT_FALSE(w->acquiring());
        ASSERT_TRUE(w->doCommand(2015));
    };
    // A new file: its records are numbered from 1 under its name.
    panel.name = "first.dta";
    ASSERT_TRUE(w->doCommand(2029));
    EXPECT_EQ(panel.prompt, "Select");
    EXPECT_EQ(w->datafile.name(), "first.dta");
    EXPECT_EQ(kv::host::dialogHost()->stringValue(w->contentView()->viewWithTag(2010)), "first.dta")
        << "the status shows the chosen file";
    sweepAndSave();
    sweepAndSave();
    EXPECT_EQ(w->dataId(), "first_0002");
    panel.name = "second.dta";
    ASSERT_TRUE(w->doCommand(2029));
    sweepAndSave();
    EXPECT_EQ(w->dataId(), "second0001");
    // Back to the first file: numbering goes on from its last record.
    panel.name = "first.dta";
    ASSERT_TRUE(w->doCommand(2029));
    EXPECT_EQ(w->dataId(), "first_0002");
    sweepAndSave();
    EXPECT_EQ(w->dataId(), "first_0003");
    // Cancel keeps the file.
    panel.name.clear();
    ASSERT_TRUE(w->doCommand(2029));
    EXPECT_EQ(w->datafile.name(), "first.dta");
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    setElOpSavePanelHost(nullptr);
    ElOp last;
    last.setFilePath(kdtest::testPath("first.dta"));
    EXPECT_EQ(last.fileDataID(), "first_0003") << "the first file's last record";
}

// Runs act on the dialog named `name` once it shows, then clicks its button `button`.
void whenDialogShows(const char* name, std::function<void(QWidget&)> act, long button, QTimer& poll)
{
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [name, act, button, &poll] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == name) {
                poll.stop();
                act(*top);
                for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
                    if (b->property("tag").toLongLong() == button)
                        b->click();
                return;
            }
    });
    poll.start();
}

QWidget* tagged(QWidget& top, long tag)
{
    for (QWidget* c : top.findChildren<QWidget*>())
        if (c->property("tag").toLongLong() == tag)
            return c;
    return nullptr;
}

TEST_F(OnlineWindow, TheHardwareGainDialogSetsGainUnitAndOffsetOfTheInputs)
{
    open(SimulatedAdBoard::instant);
    w->channels[0].scale = 2.0;
    w->channels[0].offset = 3;
    std::map<long, std::string> seen;
    std::string labelAfterTyping;
    bool keepShown = false;
    QTimer poll;
    // Input 2: gain 0.5 per count, unit typed as "pAmpere", offset 10 of it;
    // the label beside the offset is read on the next tick, then OK.
    int step = 0;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dp = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "DialogHardwareGain")
                dp = top;
        if (!dp)
            return;
        QWidget& d = *dp;
        if (step++ == 0) {
            for (long tag : {8L, 9L, 11L, 12L, 14L})
                seen[tag] = qobject_cast<QLineEdit*>(tagged(d, tag))
                                ? qobject_cast<QLineEdit*>(tagged(d, tag))->text().toStdString()
                                : qobject_cast<QLabel*>(tagged(d, tag))->text().toStdString();
            keepShown = qobject_cast<QCheckBox*>(tagged(d, 55))->isChecked();
            EXPECT_FALSE(tagged(d, 56)->isVisible());
            qobject_cast<QLineEdit*>(tagged(d, 14))->setText("0.5");
            auto* unit = qobject_cast<QLineEdit*>(tagged(d, 15));
            unit->clear();
            QTest::keyClicks(unit, "pAmpere");
            qobject_cast<QLineEdit*>(tagged(d, 17))->setText("10");
            qobject_cast<QCheckBox*>(tagged(d, 55))->setChecked(false);
            return;
        }
        poll.stop();
        labelAfterTyping = qobject_cast<QLabel*>(tagged(d, 18))->text().toStdString();
        qobject_cast<QAbstractButton*>(tagged(d, 1))->click();
    });
    poll.start();
    ASSERT_TRUE(w->doCommand(2024));
    EXPECT_EQ(seen[8], "2") << "gain of input 1";
    EXPECT_EQ(seen[9], "mV");
    EXPECT_EQ(seen[11], "6") << "offset 3 counts of 2 mV";
    EXPECT_EQ(seen[12], "mV");
    EXPECT_EQ(seen[14], "1");
    EXPECT_TRUE(keepShown);
    EXPECT_EQ(labelAfterTyping, "pAmpere") << "the offset's unit follows the typing";
    EXPECT_DOUBLE_EQ(w->channels[1].scale, 0.5);
    EXPECT_EQ(std::string(w->channels[1].unit), "pAmpe") << "five characters";
    EXPECT_EQ(w->channels[1].offset, 20);
    EXPECT_DOUBLE_EQ(w->channels[0].scale, 2.0) << "input 1 untouched";
    EXPECT_EQ(w->channels[0].offset, 3);
    EXPECT_FALSE(w->keepHardwareGains);
    // Cancel changes nothing.
    QTimer poll2;
    whenDialogShows("DialogHardwareGain", [&](QWidget& d) {
        qobject_cast<QLineEdit*>(tagged(d, 8))->setText("7");
        qobject_cast<QCheckBox*>(tagged(d, 55))->setChecked(true);
    }, 2, poll2);
    EXPECT_EQ(w->hardwareGainDialog(), 257);
    EXPECT_DOUBLE_EQ(w->channels[0].scale, 2.0);
    EXPECT_FALSE(w->keepHardwareGains);
}

TEST_F(OnlineWindow, OnlineDetectionFindsTheEventsWhileTheSweepArrivesAsAWholeScanWould)
{
    open(SimulatedAdBoard::paced);
    // Ten pulses of 5 ms in the 0.1 s sweep on input 1.
    AdSignalGenerator pulses;
    pulses.kind = AdSignalGenerator::square;
    pulses.amplitude = 1000;
    pulses.periodSec = 0.01;
    board->inputs[0] = pulses;
    EventDetectAD* d = w->eventDetector(true);
    ASSERT_NE(d, nullptr);
    d->channel = 0;
    d->baseline.method = 3;
    d->baseline.fixedValue = 0;
    d->sets[0].enabled = true;
    d->sets[0].threshold = 500;
    d->sets[0].minWidthMs = 1;
    kv::host::dialogHost()->setState(w->contentView()->viewWithTag(2033), 1);
    ASSERT_TRUE(w->doCommand(2033));
    ASSERT_TRUE(w->onlineEventDetect);
    ASSERT_TRUE(w->doCommand(2007));
    tickOnceArrived(0.034, 300);
    ASSERT_TRUE(w->acquiring());
    EXPECT_EQ(w->detectionProgress, w->pointsAcquired()) << "scanned up to what has arrived";
    const std::size_t early = d->sets[0].events.size();
    EXPECT_GE(early, 3u);
    EXPECT_LE(early, 4u);
    tickOnceWhole();
    ASSERT_FALSE(w->acquiring());
    EXPECT_EQ(w->detectionProgress, 1000);
    std::vector<std::int64_t> online;
    for (const auto& e : d->sets[0].events)
        online.push_back(e.startIndex);
    EXPECT_EQ(online.size(), 10u);
    // The same events as one scan of the finished sweep.
    d->resetScanAll();
    ASSERT_EQ(d->detectRange(0, 999, false, true), 0);
    std::vector<std::int64_t> whole;
    for (const auto& e : d->sets[0].events)
        whole.push_back(e.startIndex);
    EXPECT_EQ(online, whole);
    // A detector on a channel the record does not have refuses the next sweep.
    d->channel = 5;
    EXPECT_EQ(w->startSweep(true, nullptr, true), 256);
    EXPECT_FALSE(w->acquiring());
}

TEST_F(OnlineWindow, TheSpectraFollowTheSweepWhileItArrives)
{
    open(SimulatedAdBoard::paced);
    w->fftWindow = new AdFFTWindowController(*w);
    ASSERT_TRUE(w->doCommand(2007));
    tickOnceArrived(0.034, 300);
    ASSERT_TRUE(w->acquiring());
    ASSERT_EQ(w->fftWindow->magnitude.size(), 2u);
    // The points so far (at least 256 of them, fewer than 512) give 128 bins.
    EXPECT_EQ(w->fftWindow->magnitude[0].count(), 128);
    tickOnceWhole();
    ASSERT_FALSE(w->acquiring());
    EXPECT_EQ(w->fftWindow->magnitude[0].count(), 256) << "the whole sweep after it ended";
}

TEST_F(OnlineWindow, TheCorrelationFollowsTheSweepWhileItArrives)
{
    open(SimulatedAdBoard::paced);
    AdSignalGenerator noise;
    noise.kind = AdSignalGenerator::noise;
    noise.offset = 300;
    noise.amplitude = 100;
    board->inputs[1] = noise;
    AdDialogCorrelation& c = *w->correlation;
    c.visible = true;
    c.tabIndex = 1;  // the fit tab
    ASSERT_TRUE(w->doCommand(2007));
    EXPECT_EQ(c.receivedSampleCount(), 0);
    ASSERT_EQ(c.ownPoints.size(), 1u);
    ASSERT_TRUE(c.ownPoints[0]->cross.present()) << "two channels on the fit tab: their cross curve";
    tickOnceArrived(0.034, 300);
    ASSERT_TRUE(w->acquiring());
    const std::int64_t early = c.receivedSampleCount();
    EXPECT_GE(early, 300);
    EXPECT_EQ(c.ownPoints[0]->units[1]->processedCount(), early);
    tickOnceWhole();
    ASSERT_FALSE(w->acquiring());
    EXPECT_EQ(c.receivedSampleCount(), 1000);
    // Fed in pieces as the sweep arrived, the curves equal one correlation of the whole sweep.
    kv::Correlation whole;
    whole.compute(1, 2, nullptr, 0, nullptr, 0.1, 10, false);
    whole.accumulate(w->rawChannel(0), 1000, 1, w->points, 1);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(c.ownPoints[0]->units[std::size_t(k)]->G, whole.ownPoints[0]->units[std::size_t(k)]->G) << k;
    EXPECT_TRUE(c.isUpToDate());
    // Off the fit tab the tick leaves the correlation alone.
    c.tabIndex = 0;
    ASSERT_TRUE(w->doCommand(2007));
    tickOnceWhole();
    EXPECT_EQ(c.receivedSampleCount(), 1000);
}

TEST_F(OnlineWindow, TheLevelLabelsShowTheSweepsLevelInTheTraceColours)
{
    open(SimulatedAdBoard::instant);
    w->dispChannel1 = 0;
    w->dispChannel2 = 1;
    ASSERT_TRUE(w->doCommand(2007));
    w->idle();
    ASSERT_FALSE(w->acquiring());
    for (int k = 0; k < 2; ++k) {
        kv::host::View* v = w->contentView()->viewWithTag(67 + k);
        ASSERT_NE(v, nullptr);
        // The mean of samples 10 to 19 of each ramp.
        EXPECT_EQ(kv::host::dialogHost()->stringValue(v), k == 0 ? "14.0 mV" : "-485.0 mV");
    }
    int labels = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        for (QLabel* l : t->findChildren<QLabel*>())
            if (t->isVisible() && (l->property("tag").toLongLong() == 67 || l->property("tag").toLongLong() == 68)) {
                ++labels;
                const kv::Color c = AdDialog::channelColor(int(l->property("tag").toLongLong()) - 67);
                const QColor shown = l->palette().color(QPalette::WindowText);
                EXPECT_NEAR(shown.redF(), c.red, 0.01);
                EXPECT_NEAR(shown.greenF(), c.green, 0.01);
                EXPECT_NEAR(shown.blueF(), c.blue, 0.01);
            }
    EXPECT_EQ(labels, 2);
}

TEST_F(OnlineWindow, EachSweepsPeaksGoToThePeakPlotWhoseFieldsShowTheirStability)
{
    open(SimulatedAdBoard::instant);
    // A peak of input 1 between 50 and 60 ms over the first 5 ms.
    AdPeak::Peak& p = w->peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.baseWindow.start = 0;
    p.baseWindow.width = 5;
    p.measureWindow.start = 50;
    p.measureWindow.width = 10;
    w->showPeaks = true;
    AdPeakPlotIgor& plot = w->peakPlot();
    plot.enabled = 1;
    for (int sweep = 0; sweep < 2; ++sweep) {
        ASSERT_TRUE(w->doCommand(2007));
        w->idle();
        ASSERT_FALSE(w->acquiring());
    }
    ASSERT_EQ(plot.units.size(), 2u) << "one unit per sweep";
    EXPECT_NEAR(plot.units[1].peak[0], 600 - 24, 30) << "the ramp's level at 60 ms over its first 5 ms";
    ASSERT_TRUE(plot.hasController());
    EXPECT_TRUE(plot.window()->isVisible());
    EXPECT_EQ(plot.window()->title(), "online peak plot");
    // Three steady two-minute bins: the newest three fields read 100.0 in red,
    // the empty older ones 0.0 in blue.
    plot.units.clear();
    plot.origin = 1000;
    for (std::uint16_t lapse : {0, 120, 240}) {
        AdPeakPlotUnit u;
        u.lapse = lapse;
        u.peak[0] = 7;
        plot.units.push_back(u);
    }
    plot.showStability(1000 + 240);
    auto field = [&](long tag) -> QLabel* {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible())
                for (QLabel* l : t->findChildren<QLabel*>())
                    if (l->property("tag").toLongLong() == tag && l->window()->windowTitle() == "online peak plot")
                        return l;
        return nullptr;
    };
    for (long tag = 10001; tag <= 10015; ++tag) {
        QLabel* f = field(tag);
        ASSERT_NE(f, nullptr) << tag;
        const bool newest = tag >= 10013;
        EXPECT_EQ(f->text().toStdString(), newest ? "100.0" : "0.0") << tag;
        const QColor c = f->palette().color(QPalette::WindowText);
        EXPECT_EQ(c, newest ? QColor(Qt::red) : QColor(Qt::blue)) << tag;
    }
    plot.setVisible(false);
}

// Three sweeps the window saved, opened as File > Open opens a data file (its
// record store) and replotted from the file's first sweep, every sweep measured
// again: the board gives every sweep the same trace, so the three peaks are
// equal, and the plot still scales its value axes to show their dots; the
// marker dragged to the last sweep shows that sweep in the store's window.
TEST_F(OnlineWindow, AReplotOfASavedRecordingDrawsEverySweepAndItsMarkerShowsTheSweep)
{
    installAdPeakPlotWindows();
    const std::string file = kdtest::testPath("replot.dta");
    fs::remove(file);
    fs::remove(file + ".meta");
    open(SimulatedAdBoard::instant);
    w->setFilePath(file);
    for (int sweep = 0; sweep < 3; ++sweep) {
        // each sweep in a second of its own, as a user's sweeps are apart
        const std::time_t started = std::time(nullptr);
        while (sweep > 0 && std::time(nullptr) == started)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(w->doCommand(2007));
        w->idle();
        ASSERT_FALSE(w->acquiring());
        ASSERT_TRUE(w->doCommand(2015));
    }
    w->setVisible(false);
    int st = -1;
    std::unique_ptr<AdMeta> store(AdMeta::openItem(file, -1, st));
    ASSERT_EQ(st, 0);
    ASSERT_NE(store, nullptr);
    // "peak" on, peak 1 on channel 1 (a peak 100-150 ms over the first 10 ms), "peak plot" on
    AdPeak::Peak& p = store->peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.baseWindow.start = 0;
    p.baseWindow.width = 10;
    p.measureWindow.start = 0;
    p.measureWindow.width = 50;
    store->showPeaks = true;
    AdPeakPlotIgor& plot = store->peakPlot();
    plot.enabled = 1;
    // replot: "measure every sweep again", "from the first sweep of the file", OK
    PrefStore prefs;
    PrefStore::setCurrent(&prefs);
    struct Unset {
        ~Unset() { PrefStore::setCurrent(nullptr); }
    } unset;
    for (const char* key : {"DialogPeakReplot_replotRecalc", "DialogPeakReplot_replotAllSweeps",
                            "DialogPeakReplot_createAverage"})
        Pref(key, false).setValue(false);
    QTimer clicks;
    std::vector<long> tags = {3, 4, 1};
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "DialogPeakReplot")
                for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
                    if (!tags.empty() && b->property("tag").toLongLong() == tags.front()) {
                        tags.erase(tags.begin());
                        b->click();
                        return;
                    }
    });
    clicks.start(10);
    ASSERT_EQ(store->peakControls().replot(), 0);
    ASSERT_EQ(plot.units.size(), 3u);
    EXPECT_FALSE(plot.units[0].isMissing(0));
    EXPECT_EQ(plot.units[0].peak[0], plot.units[2].peak[0]) << "the board's sweeps are alike";
    EXPECT_GT(plot.units[2].lapse, plot.units[0].lapse);
    // Both axes of peak 1 have a range holding its value, so they are shown.
    const AdPeakPlot::Range& r = plot.ranges[0];
    EXPECT_LT(r.peakMin, plot.units[0].peak[0]);
    EXPECT_GT(r.peakMax, plot.units[0].peak[0]);
    EXPECT_LT(r.baseMin, plot.units[0].base[0]);
    EXPECT_GT(r.baseMax, plot.units[0].base[0]);
    // The window draws the dots of peak 1.
    auto* c = dynamic_cast<PlotWindowNS*>(plot.controller());
    ASSERT_NE(c, nullptr);
    c->widget()->resize(500, 300);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    kv::qt::testing::pumpEvents(50);
    const QImage shot = kv::qt::testing::grabWindow(c->widget());
    const PeakColour& colour = *p.peakColour;
    int dots = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor got = shot.pixelColor(x, y);
            if (std::abs(got.red() - (colour.red >> 8)) < 8 && std::abs(got.green() - (colour.green >> 8)) < 8 &&
                std::abs(got.blue() - (colour.blue >> 8)) < 8)
                ++dots;
        }
    EXPECT_GT(dots, 6) << "the peak dots";
    // The marker dragged to the last sweep: the store's window shows that sweep.
    EXPECT_EQ(store->dataId(), std::string(plot.units[0].dataId, 10));
    const windowRect frame = plot.plotFrame();
    const double last = frame.left() + (plot.units[2].lapse - 0.5 - plot.timeStart) * frame.s.x /
                                           (plot.timeEnd - plot.timeStart);
    EXPECT_TRUE(plot.dragMarkerTo(frame, last));
    EXPECT_EQ(store->dataId(), std::string(plot.units[2].dataId, 10));
    EXPECT_EQ(store->fpos, plot.units[2].recordPosition);
    // That sweep was saved without peaks: it shows the plotted one, so the plot keeps its dots.
    EXPECT_EQ(store->peak(0).channel, 0);
    EXPECT_TRUE(store->showPeaks);
    EXPECT_TRUE(store->peak(0).measuredOk);
    plot.setVisible(false);
    store->setVisible(false);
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
    // So does an only input other than the first: the record stays on input 3
    // and is not switched to input 1.
    w.chooseInput(3);
    w.chooseInput(1);
    ASSERT_EQ(w.channelCount, 1);
    ASSERT_TRUE(w.slots[2].selected);
    w.chooseInput(3);
    EXPECT_TRUE(w.slots[2].selected);
    EXPECT_FALSE(w.slots[0].selected);
    EXPECT_EQ(w.channelCount, 1);
    EXPECT_EQ(w.inputMenuTitle(), "1 input");
}

// With keep trace position on, a channel's display position stores where the
// mean of its samples 5 to 14 lies in the display: samples 5 to 14 of 1000
// (the others far off) over a display of 0 .. 1999 lie at 0.5.
TEST(AdOnlineInputs, TheTracePositionIsTheMeanOfSamplesFiveToFourteen)
{
    SimulatedAdBoard board;
    AdOnline w(&board);
    w.points = 100;
    ASSERT_EQ(w.allocateRecord(), 0);
    std::int16_t* samples = w.rawChannel(0);
    ASSERT_NE(samples, nullptr);
    for (int i = 0; i < 100; ++i)
        samples[i] = i >= 5 && i <= 14 ? 1000 : 30000;
    w.keepTracePosition = true;
    w.channels[0].displayMode = 1;
    w.channels[0].displaySpan = 2000;
    ASSERT_EQ(w.adUnitSetValueAndApply(w.channels[0], 0, 0), 0);
    EXPECT_FLOAT_EQ(w.tracePositions[0], 0.5f);
    // Off, the stored position stays.
    w.keepTracePosition = false;
    ASSERT_EQ(w.adUnitSetValueAndApply(w.channels[0], 1000, 0), 0);
    EXPECT_FLOAT_EQ(w.tracePositions[0], 0.5f);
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
    a.showPeaks = true;
    a.peakPlot().enabled = 1;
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
    EXPECT_TRUE(b.showPeaks);
    EXPECT_EQ(b.peakPlot().enabled, 1) << "the peak plot switch";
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
