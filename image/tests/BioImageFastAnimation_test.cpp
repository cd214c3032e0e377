#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/BioImageFastAnimation.h"
#include "image/document/ImageOptions.h"
#include "foundation/messageT.h"
#include "platform/cancel.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "DialogTesting.h"
#include "image/tests/KeptState.h"

namespace {

struct KeptRate {
    float kept = ImageOptions::animationRate;
    ~KeptRate() { ImageOptions::animationRate = kept; }
};

TEST(FastAnimation, RateRules)
{
    struct Case {
        float rate;
        double shown;
        float faster, slower;
    };
    const Case cases[] = {
        {600, 40, 0, 300},   // doubling past 1000 is full speed
        {300, 40, 600, 150},
        {0, 50, 0, 25},      // at full speed slower halves what is shown
        {-1, 30, 60, 15},    // real time: both start from what is shown
        {0.1f, 5, 0.2f, 0.05f},
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(fastAnimation::faster(k.rate, k.shown), k.faster) << k.rate;
        EXPECT_FLOAT_EQ(fastAnimation::slower(k.rate, k.shown), k.slower) << k.rate;
    }
    EXPECT_EQ(fastAnimation::rateText(0), "--");
    EXPECT_EQ(fastAnimation::rateText(-1), "--");
    EXPECT_EQ(fastAnimation::rateText(0.05f), "0.0500");
    EXPECT_EQ(fastAnimation::rateText(12.5f), "12.5");
    EXPECT_EQ(fastAnimation::targetIntervalMs(20, false, 100), 50);
    EXPECT_EQ(fastAnimation::targetIntervalMs(0, false, 100), 0);
    EXPECT_EQ(fastAnimation::targetIntervalMs(-1, false, 100), 100);
    EXPECT_EQ(fastAnimation::targetIntervalMs(-1, true, 100), 0);  // z planes have no acquisition interval
}

TEST(FastAnimation, FlaggedFramesAreSkipped)
{
    auto flags = [](std::vector<int> on) {
        return [on](std::int64_t f) { return std::find(on.begin(), on.end(), int(f)) != on.end(); };
    };
    EXPECT_EQ(fastAnimation::nextFrame(2, 0, 5, flags({})), 3);
    EXPECT_EQ(fastAnimation::nextFrame(4, 0, 5, flags({})), 0);      // wraps to the first
    EXPECT_EQ(fastAnimation::nextFrame(1, 0, 5, flags({2, 3})), 4);
    EXPECT_EQ(fastAnimation::nextFrame(3, 0, 5, flags({4, 0})), 1);  // skips across the wrap
    EXPECT_EQ(fastAnimation::nextFrame(2, 0, 5, flags({0, 1, 3, 4})), 2);  // all others flagged: stays
    EXPECT_EQ(fastAnimation::nextFrame(2, 1, 3, flags({})), 1);      // inside a play range
    EXPECT_EQ(fastAnimation::nextPlane(3, 5), 4);
    EXPECT_EQ(fastAnimation::nextPlane(4, 5), 0);
    EXPECT_EQ(fastAnimation::nextPlane(9, 5), 0);
}

TEST(FastAnimation, ZModeStepsThePlanesOfASingleFrame)
{
    KeptRate kept;
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1, 5), 0);
    FastAnimationRun run(im, nullptr);
    ASSERT_TRUE(run.zMode);
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 6; ++i) {
        run.step();
        seen.push_back(im.currentZ);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 0, 1}));
    EXPECT_EQ(im.currentFrame, 0);
}

TEST(FastAnimation, TheWorkerStepsUntilStoppedAndRateChangesWakeIt)
{
    KeptRate kept;
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
    ImageOptions::animationRate = 600;
    FastAnimationRun run(im, nullptr);
    ASSERT_FALSE(run.zMode);
    EXPECT_TRUE(run.control(9));
    EXPECT_EQ(ImageOptions::animationRate, 0);  // 1200 is past the limit: full speed
    EXPECT_TRUE(run.controlEvent.load());
    run.shownRate = 50;
    run.control(8);
    EXPECT_EQ(ImageOptions::animationRate, 25);
    run.control(19);
    EXPECT_EQ(ImageOptions::animationRate, -1);
    run.control(17);
    EXPECT_EQ(ImageOptions::animationRate, 0);

    ImageOptions::animationRate = 1000;
    std::atomic<int> steps{0};
    std::thread worker([&] {
        run.work(
            [&](const std::function<void()>& job) {
                job();
                if (++steps >= 12)
                    run.stopRequest = true;
            },
            {});
    });
    worker.join();
    EXPECT_FALSE(run.running.load());
    EXPECT_FALSE(run.control(9));  // the run has ended
    EXPECT_EQ(steps.load(), 12);
    EXPECT_EQ(im.currentFrame, 12 % 4);
}

// The panel counts what it steps through: the frames of a time lapse, the
// planes of a single-frame stack.
TEST(FastAnimation, TheToolPanelButtonRunsItAndThePanelsStopButtonEndsIt)
{
    keptstate::KeptUserInterface keptUi;
    KeptRate kept;
    dialogtesting::installDialogHosts();
    struct Case {
        std::int64_t frames, planes;
        const char* count;
    };
    for (const Case& k : {Case{4, 1, "/ 4"}, Case{1, 5, "/ 5"}}) {
        SCOPED_TRACE(k.count);
        BioImage im(2);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, k.frames, k.planes), 0);
        ASSERT_TRUE(im.databuf_valid);
        ImageOptions::animationRate = 100;
        // The button's action is read by the panel's loop at the next event of the
        // panel, which a user's mouse-up gives; here an empty event stands for it.
        bool stopped = false;
        std::string count;
        dialogtesting::soonSteps("DialogBioImageFastAnimation", {[&stopped, &count] {
            stopped = true;
            count = dialogtesting::child<QLabel>("DialogBioImageFastAnimation", "frameCount")->text().toStdString();
            dialogtesting::click("DialogBioImageFastAnimation", "stop");
            kv::host::dialogHost()->postApplicationDefinedEvent(
                kv::qt::QtWindow::of(dialogtesting::openDialog("DialogBioImageFastAnimation")), 0, 0, 0);
        }});
        EXPECT_TRUE(im.doToolPanelEvent(5));  // the tool panel's animation button
        EXPECT_TRUE(stopped);                 // its panel was open until the stop
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(dialogtesting::openDialog("DialogBioImageFastAnimation"), nullptr);
    }
}

// The rate dialog proposes a chosen rate as it is, and otherwise the time
// lapse's own, or "--" where there is none; OK stores what the field holds,
// and keeps the rate while the field shows "--".
TEST(FastAnimation, TheRateDialogProposesTheTimeLapsesOwnRateWhenNoneIsChosen)
{
    keptstate::KeptUserInterface keptUi;
    KeptRate kept;
    dialogtesting::installDialogHosts();
    struct Case {
        float rate;
        std::int64_t frames, intervalMs;
        const char* shown;
    } cases[] = {
        {0, 20, 500, "2.00"},     // full speed: the 0.5-s frames' own rate
        {-1, 20, 250, "4.00"},    // real time: the same
        {12.5f, 20, 500, "12.50"},  // a chosen rate stays
        {0, 1, 500, "--"},        // one frame has no rate of its own: full speed stays
        {-1, 1, 0, "--"},         // nor a stack without an interval: real time stays
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        BioImage im(2);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, k.frames, 1), 0);
        im.setFrameIntervalTicks(std::int64_t(k.intervalMs / im.timeUnitMs()));
        ImageOptions::animationRate = k.rate;
        std::string seen;
        dialogtesting::soonSteps("DialogBioImageAnimateRate", {[&seen] {
            seen = dialogtesting::child<QLineEdit>("DialogBioImageAnimateRate", "rate")->text().toStdString();
            dialogtesting::click("DialogBioImageAnimateRate", "ok");
        }});
        messageT m;
        m.code = 31049;
        EXPECT_EQ(im.message(&m), 0);
        EXPECT_EQ(seen, k.shown);
        EXPECT_FLOAT_EQ(ImageOptions::animationRate, k.shown == std::string("--") ? k.rate : std::stof(k.shown));
    }
}

TEST(FastAnimation, CtrlPeriodStopsItAndLeavesNoCancelRequestBehind)
{
    keptstate::KeptUserInterface keptUi;
    KeptRate kept;
    dialogtesting::installDialogHosts();
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 4, 1), 0);
    ImageOptions::animationRate = 100;
    struct Key {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Key& k : {Key{"Ctrl+.", Qt::Key_Period, Qt::ControlModifier}, Key{"Esc", Qt::Key_Escape, {}}}) {
        SCOPED_TRACE(k.what);
        bool pressed = false;
        dialogtesting::soonSteps("DialogBioImageFastAnimation", {[&pressed, &k] {
            pressed = true;
            // The press sets the cancel request; the panel closes on it, so the release
            // reaches no window of the program.
            kv::setCancelRequested(true);
            QTest::keyPress(dialogtesting::openDialog("DialogBioImageFastAnimation"), k.key, k.modifiers);
        }});
        EXPECT_EQ(im.fastAnimation(), 0);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(dialogtesting::openDialog("DialogBioImageFastAnimation"), nullptr);
        EXPECT_FALSE(kv::cancelRequested());  // later reads and opens are not cancelled
        kv::setCancelRequested(false);
    }
}

} // namespace
