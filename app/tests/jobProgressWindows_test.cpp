// The progress window of long jobs: a line FRAP fit in the background shows it
// with its abort, which ends the fit; a job the main thread waits for shows it
// modal while the main thread keeps serving the window.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "analysis/frap/LineFrapFit.h"
#include "analysis/tests/LineScanFixture.h"
#include "analysis/tests/LogCapture.h"
#include "app/jobProgressWindows.h"
#include "foundation/dialogs.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"

namespace {

// Serves the event loop until done() holds (at most about a minute of turns).
template <class F>
bool serveUntil(F done)
{
    for (int i = 0; i < 60000 && !done(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

QPushButton* abortButton(QWidget* w)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == "abort")
            return b;
    return nullptr;
}

struct ProgressWindows : ::testing::Test {
    kv::JobProgressHost* before = nullptr;
    void SetUp() override
    {
        kv::qt::testing::host();
        before = kv::JobProgressHost::setCurrent(nullptr);
        installJobProgressWindows();
        jobprogress::setShowDelay(0);
    }
    void TearDown() override
    {
        jobprogress::setShowDelay(1000);
        kv::JobProgressHost::setCurrent(before);
    }
};

} // namespace

TEST_F(ProgressWindows, ALineFrapFitShowsItsWindowAndItsAbortEndsTheFit)
{
    LogCapture log;
    auto job = std::make_shared<LineFRAPfitJob>(lineScanOfKnownD(20));
    job->fileName = "scan";
    LineFRAPfitJob::run(job);
    ASSERT_TRUE(serveUntil([] { return !jobprogress::openWindows().isEmpty(); }));
    QWidget* window = jobprogress::openWindows().front();
    ASSERT_NE(window->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(window->findChild<QLabel*>()->text().toStdString(), "fit line FRAP of scan");
    QPushButton* abort = abortButton(window);
    ASSERT_NE(abort, nullptr);
    abort->click();
    ASSERT_TRUE(serveUntil([&] { return log.text.find("fit line FRAP aborted.\n") != std::string::npos; }))
        << log.text;
    EXPECT_TRUE(serveUntil([] { return jobprogress::openWindows().isEmpty(); }));
    EXPECT_EQ(log.text.find("Fit line FRAP file name"), std::string::npos);
}

TEST_F(ProgressWindows, ALineFrapFitLeftAloneReportsAndItsWindowCloses)
{
    LogCapture log;
    auto job = std::make_shared<LineFRAPfitJob>(lineScanOfKnownD(20));
    job->fileName = "scan";
    job->maxXDivision = 2;
    job->maxTimeDivision = 16;
    LineFRAPfitJob::run(job);
    ASSERT_TRUE(serveUntil([&] { return log.text.find("Fit line FRAP file name") != std::string::npos; }))
        << log.text;
    EXPECT_NE(log.text.find("scan\tboth sides use raw wo prebleach correction\t"), std::string::npos) << log.text;
    EXPECT_TRUE(serveUntil([] { return jobprogress::openWindows().isEmpty(); }));
}

TEST_F(ProgressWindows, AJobTheMainThreadWaitsForIsModalAndItsAbortReachesTheWork)
{
    bool modal = false, clicked = false;
    // Once the window shows, the user presses abort (the main thread serves it while it waits).
    auto* poll = new QTimer(kv::qt::testing::testScope());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (clicked || jobprogress::openWindows().isEmpty())
            return;
        QWidget* w = jobprogress::openWindows().front();
        modal = w->windowModality() == Qt::ApplicationModal;
        if (QPushButton* b = abortButton(w))
            b->click();
        clicked = true;
    });
    poll->start(10);
    const int st = kv::JobProgressHost::current().runWaiting("waiting", [](kv::JobProgress& p) {
        while (!p.aborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return int(kStatusCancelled);
    });
    delete poll;
    EXPECT_EQ(st, kStatusCancelled);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(jobprogress::openWindows().isEmpty());
}

// Quit asked while the main thread waits for a job (Ctrl+Q or the session's
// end during an export): the job is aborted as its abort button does, and the
// quit goes on only once its worker has cleaned up and the code that ran the
// job has returned, so no half-written temporary is left behind.
TEST_F(ProgressWindows, AQuitAskedWhileAJobWaitsAbortsItAndGoesOnOnceItHasEnded)
{
    std::atomic<bool> working{false};
    bool asked = false, waitedMeanwhile = false, ran = false, ranWhileWorking = false, ranBeforeCaller = false;
    bool callerReturned = false;
    auto* poll = new QTimer(kv::qt::testing::testScope());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (asked || jobprogress::openWindows().isEmpty())
            return;
        asked = true;
        waitedMeanwhile = dialogWaits();
        afterDialogsEnd([&] {
            ran = true;
            ranWhileWorking = working.load();
            ranBeforeCaller = !callerReturned;
        });
    });
    poll->start(10);
    const int st = kv::JobProgressHost::current().runWaiting("Exporting", [&](kv::JobProgress& p) {
        working = true;
        // Left alone the job ends by itself after a few seconds.
        for (int i = 0; i < 600 && !p.aborted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool aborted = p.aborted();
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // removing its temporary
        working = false;
        return int(aborted ? kStatusCancelled : kStatusOK);
    });
    callerReturned = true;
    delete poll;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(waitedMeanwhile);
    EXPECT_EQ(st, kStatusCancelled);
    ASSERT_TRUE(serveUntil([&] { return ran; }));
    EXPECT_FALSE(ranWhileWorking);
    EXPECT_FALSE(ranBeforeCaller);
    EXPECT_FALSE(dialogWaits());
}

// A job the main thread runs step by step: between steps the program goes on
// (a timer of another window fires) and the window, modal, shows the job's
// fraction; its abort reaches the job at the next step, and the window closes
// as the job finishes. A job that ends before the window is due shows none.
TEST_F(ProgressWindows, AJobTheMainThreadRunsInStepsAnswersBetweenThemAndItsAbortStopsIt)
{
    int ticks = 0, bar = -1;
    bool modal = false, clicked = false;
    auto* other = new QTimer(kv::qt::testing::testScope());
    QObject::connect(other, &QTimer::timeout, other, [&] {
        ++ticks;
        if (clicked || jobprogress::openWindows().isEmpty())
            return;
        QWidget* w = jobprogress::openWindows().front();
        modal = w->windowModality() == Qt::ApplicationModal;
        if (auto* b = w->findChild<QProgressBar*>())
            bar = b->value() * 100 / std::max(1, b->maximum());
        if (QPushButton* b = abortButton(w))
            b->click();
        clicked = true;
    });
    other->start(1);
    const std::shared_ptr<kv::JobProgress> job = kv::JobProgressHost::current().beginStepped("stepping");
    int steps = 0;
    const auto started = std::chrono::steady_clock::now();
    while (!job->aborted() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        ++steps;
        job->setFraction(0.25);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        job->pass();
    }
    EXPECT_TRUE(job->aborted());
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(modal);
    EXPECT_EQ(bar, 25);
    EXPECT_FALSE(jobprogress::openWindows().isEmpty());
    job->finish();
    EXPECT_TRUE(jobprogress::openWindows().isEmpty());
    other->stop();

    jobprogress::setShowDelay(60000);
    const std::shared_ptr<kv::JobProgress> brief = kv::JobProgressHost::current().beginStepped("brief");
    for (int i = 0; i < 5; ++i)
        brief->pass();
    EXPECT_TRUE(jobprogress::openWindows().isEmpty());
    brief->finish();
    EXPECT_FALSE(brief->aborted());
    delete other;
}

// Quit asked while the main thread runs a job in steps (Ctrl+Q or the
// session's end during a layout's PDF export, before its window shows or
// after): the job is aborted as its abort button does, and the quit goes on
// once the job has finished and its code has returned.
TEST_F(ProgressWindows, AQuitAskedWhileAJobRunsInStepsAbortsItAndGoesOnOnceItHasFinished)
{
    for (const int delay : {0, 60000}) {
        SCOPED_TRACE(delay == 0 ? "its window shown" : "before its window shows");
        jobprogress::setShowDelay(delay);
        const std::shared_ptr<kv::JobProgress> job = kv::JobProgressHost::current().beginStepped("Exporting");
        bool waitedMeanwhile = false, ran = false, ranBeforeFinish = false;
        int steps = 0;
        while (!job->aborted() && steps < 2000) {
            if (++steps == 5) {
                waitedMeanwhile = dialogWaits();
                afterDialogsEnd([&] {
                    ran = true;
                    ranBeforeFinish = !job->finished();
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            job->pass();
        }
        EXPECT_TRUE(waitedMeanwhile);
        EXPECT_TRUE(job->aborted()) << "the quit did not abort the job";
        EXPECT_FALSE(ran) << "the quit went on while the job ran";
        job->finish();
        ASSERT_TRUE(serveUntil([&] { return ran; }));
        EXPECT_FALSE(ranBeforeFinish);
        EXPECT_FALSE(dialogWaits());
    }
}

// What the user types while a job the main thread runs in steps has not shown
// its window yet waits: a field of the window under the job takes nothing
// meanwhile, and takes it once the job has ended. Ctrl+Q goes through at
// once (typed in the first second of a layout's PDF export): the job is
// aborted and the quit goes on once it has finished.
TEST_F(ProgressWindows, InputBeforeTheWindowShowsWaitsButTheQuitGoesThrough)
{
    struct Quit : kv::host::MenuDelegate {
        int chosen = 0;
        bool ran = false;
        void menuNeedsUpdate(kv::host::Menu*) override {}
        void menuItemChosen(kv::host::MenuItem*) override
        {
            ++chosen;
            afterDialogsEnd([this] { ran = true; });  // the program's Quit
        }
        bool validateMenuItem(kv::host::MenuItem*) override { return true; }
    } quit;
    auto* h = dynamic_cast<kv::qt::QtHost*>(kv::host::host());
    ASSERT_NE(h, nullptr);
    // The application's menus that earlier tests of this process built hold
    // their own Quit: they step aside while this one stands for the program's.
    std::vector<kv::host::Menu*> standingAside;
    {
        const QKeyEvent ctrlQ(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
        for (kv::host::MenuItem* item = h->menuItemForKey(ctrlQ); item && standingAside.size() < 16;) {
            standingAside.push_back(item->menu());
            h->removeKeyEquivalentMenu(item->menu());
            kv::host::MenuItem* next = h->menuItemForKey(ctrlQ);
            item = next == item ? nullptr : next;
        }
    }
    std::unique_ptr<kv::host::Menu> menu = h->createMenu("Kelv Desk");
    menu->setDelegate(&quit);
    menu->addItem("Quit Kelv Desk", "terminate:", "q", 0, kv::host::ModCommand);
    h->addKeyEquivalentMenu(menu.get());
    QLineEdit field;
    field.show();
    field.setFocus();
    jobprogress::setShowDelay(60000);
    const std::shared_ptr<kv::JobProgress> job = kv::JobProgressHost::current().beginStepped("Exporting");
    job->pass();
    QTest::keyClicks(&field, "ab");
    job->pass();
    EXPECT_EQ(field.text(), "") << "typed into a window under the job while it ran";
    QTest::keyClick(&field, Qt::Key_Q, Qt::ControlModifier);
    for (int i = 0; i < 5 && !job->aborted(); ++i)
        job->pass();
    EXPECT_EQ(quit.chosen, 1) << "Ctrl+Q was held back with the rest";
    EXPECT_TRUE(job->aborted());
    EXPECT_FALSE(quit.ran);
    job->finish();
    const bool handedOn = serveUntil([&] { return quit.ran && field.text() == "ab"; });
    h->removeKeyEquivalentMenu(menu.get());
    for (kv::host::Menu* m : standingAside)
        h->addKeyEquivalentMenu(m);
    EXPECT_TRUE(handedOn);
}
