// The Tarn lab open dialog on the offscreen host: side files that no longer
// match are forgotten, files to average are pruned by the next main file,
// incompatible choices are refused, the F0 ranges are limited to the frames,
// and Cancel changes nothing.
#include <QAbstractButton>
#include <QLineEdit>

#include <filesystem>

#include <gtest/gtest.h>

#include "formats/tests/tarnTestSupport.h"
#include "formats/vendor/TarnImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"

namespace {
using namespace dialogtesting;

// The helpers and the scripted steps find the dialog and its widgets through this object name, so
// it has to equal the one the dialog carries.
constexpr const char* kDialog = "DialogTarnImageOpenFile";

// Puts scripted panel and alert hosts in place of the current ones for one test. A test queues the
// answers first, then the steps, then runs the dialog; file choices and alert replies are taken in
// the order they were queued.
struct TarnDialog : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    kv::ScriptedPanelHost panels;
    kv::HeadlessAlertHost alerts;
    kv::PanelHost* previousPanels = nullptr;
    kv::AlertHost* previousAlerts = nullptr;
    std::string dir;
    void SetUp() override
    {
        // Comes before the two setCurrent calls, so that the fixture's own hosts are the current
        // ones during the test and TearDown puts back what stood before them.
        installDialogHosts();
        previousPanels = kv::PanelHost::setCurrent(&panels);
        previousAlerts = kv::AlertHost::setCurrent(&alerts);
        alerts.setEcho(false);
        dir = kdtest::testPath("tarndialog");
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        kv::PanelHost::setCurrent(previousPanels);
        kv::AlertHost::setCurrent(previousAlerts);
        // lastSettings is static and takes over the settings accepted with OK. Without the reset
        // one test's choices would reach the images of the next.
        TarnImage::lastSettings = TarnSettings{};
    }
    std::string write(const std::string& name, const tarntest::Pic& pic, bool elc)
    {
        return tarntest::writeRunFiles(dir, name, pic, elc);
    }
    std::vector<std::string> alertTexts() const
    {
        std::vector<std::string> t;
        for (const auto& r : alerts.records())
            t.push_back(r.request.message);
        return t;
    }
};

// The recording the others are compared with. Each test changes one field of a copy, so a refusal
// can only come from that field; the 50 in the comment is the part that differs for another frame
// interval.
tarntest::Pic recording(int frames = 6)
{
    tarntest::Pic p;
    p.comment = "cell*1*0*50*0";
    p.frames = frames;
    return p;
}

// A button that is not found counts as not checked, so an expected "off" says more when it is
// paired with a button that must be on.
bool on(const char* name)
{
    auto* b = child<QAbstractButton>(kDialog, name);
    return b && b->isChecked();
}
std::string text(const char* name)
{
    // Line edits are read directly, other widgets through their text property. A missing widget
    // gives "?", which equals none of the expected texts.
    auto* w = child<QWidget>(kDialog, name);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text().toStdString();
    return w ? w->property("text").toString().toStdString() : "?";
}
void setText(const char* name, const char* t)
{
    if (auto* e = child<QLineEdit>(kDialog, name))
        e->setText(t);
}

} // namespace

TEST_F(TarnDialog, AStoredBaselineOfAnotherFormatIsForgottenAndItsModeDropped)
{
    const std::string main = write("run1.pic", recording(), true);
    tarntest::Pic binned = recording();
    // The only difference from run1.pic, and enough to make the baseline another format.
    binned.binX = 2;
    write("base.pic", binned, false);
    TarnImage image;
    ASSERT_EQ(image.loadSeqFile(main, nullptr, nullptr), 0);
    // Stands for settings kept from earlier work: a baseline mode that needs a side file, and the
    // name of base.pic, which lies in the same folder as the main file.
    image.settings.baselineMode = 4;
    image.baselineAlias = {'b', 'a', 's', 'e', '.', 'p', 'i', 'c'};
    bool noneShown = false;
    // The steps are queued before runOpenDialog, because that call returns only after a step has
    // closed the dialog.
    soonSteps(kDialog, {[&] {
                   // Read before OK is clicked, so it shows that the mode was already dropped when
                   // the dialog opened and not on accepting.
                   noneShown = on("bleachNone") && !on("bleachFitLine");
                   click(kDialog, "ok");
               }});
    bool changed = false;
    EXPECT_EQ(image.runOpenDialog(changed), 0);
    EXPECT_TRUE(noneShown);
    EXPECT_EQ(image.settings.baselineMode, 0);
    EXPECT_EQ(image.baselineImage, nullptr);
    EXPECT_EQ(TarnImage::lastSettings, image.settings);
}

TEST_F(TarnDialog, AveragedFilesArePrunedByTheNextMainFileAndRangesAreLimited)
{
    const std::string main = write("run1.pic", recording(), true);
    const std::string good = write("run2.pic", recording(), true);
    tarntest::Pic wide = recording();
    wide.width = 90;
    const std::string bad1 = write("wide1.pic", wide, true), bad2 = write("wide2.pic", wide, true);
    const std::string bad3 = write("wide3.pic", wide, true);
    const std::string next = write("run3.pic", recording(), true);
    TarnImage image;
    ASSERT_EQ(image.loadSeqFile(main, nullptr, nullptr), 0);
    image.settings = TarnSettings{};
    image.settings.baselineMode = 0;
    std::string averagingText, afterNewMain;
    // The first answer serves addAverage with four files at once, the second serves chooseMain.
    panels.choose(std::vector<std::string>{good, bad1, bad2, bad3});
    panels.choose(next);
    soonSteps(kDialog, {[&] { click(kDialog, "addAverage"); },
               [&] {
                   // Each step begins by reading what the click of the step before it led to;
                   // reading in the same step could come too early.
                   averagingText = text("averageText");
                   click(kDialog, "chooseMain");
               },
               [&] {
                   afterNewMain = text("averageText");
                   setText("range1Start", "0");
                   // 40 frames from frame 0 are more than the recording's 6, so the count is
                   // expected to come back as 6.
                   setText("range1Count", "40");
                   // Start 99 lies past the end and is moved to frame 5. From there one frame is
                   // left, hence the count of 1 below.
                   setText("range2Start", "99");
                   click(kDialog, "ok");
               }});
    bool changed = false;
    EXPECT_EQ(image.runOpenDialog(changed), 0);
    EXPECT_EQ(averagingText, "averaging 5 files");  // all four chosen are listed
    EXPECT_EQ(afterNewMain, "averaging 2 files");   // the new main file keeps the matching one
    EXPECT_TRUE(changed);
    EXPECT_EQ(std::filesystem::path(image.raw.datafile.path()).filename(), "run3.pic");
    // runFiles holds the files averaged in addition to the main one, so "2 files" in the dialog is
    // one entry here.
    ASSERT_EQ(image.runFiles.size(), 1u);
    EXPECT_EQ(image.runFiles[0], good);
    EXPECT_EQ(image.settings.f0First, 0);
    EXPECT_EQ(image.settings.f0Count, 6);
    EXPECT_EQ(image.settings.f0First2, 5);  // the last frame
    EXPECT_EQ(image.settings.f0Count2, 1);
}

TEST_F(TarnDialog, IncompatibleChoicesAreRefusedAndCancelChangesNothing)
{
    const std::string main = write("run1.pic", recording(), true);
    tarntest::Pic moved = recording();
    // Same size and timing but another region: refused outright as a baseline, only questioned as
    // an autofluorescence file.
    moved.originX = 40;
    const std::string shifted = write("shifted.pic", moved, false);
    tarntest::Pic slow = recording();
    slow.comment = "cell*1*0*40*0";
    const std::string other = write("slow.pic", slow, false);
    TarnImage image;
    ASSERT_EQ(image.loadSeqFile(main, nullptr, nullptr), 0);
    image.settings = TarnSettings{};
    image.settings.baselineMode = 0;
    const TarnSettings before = image.settings;

    // A baseline must match completely; an autofluorescence recording of another region is asked about.
    panels.choose(shifted);
    // The same file is offered twice, first for the baseline and then for the autofluorescence.
    // The two alert replies below follow that order.
    panels.choose(shifted);
    alerts.pushResponse(kv::kAlertFirstButtonReturn);   // the refusal
    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // Cancel: not used
    bool baselineKeptOff = false, afKeptOff = false;
    // After each rejected file the choice must be back on its "none" button. The later steps then
    // set a fixed value and another baseline mode, so that Cancel has real changes to throw away.
    soonSteps(kDialog, {[&] { click(kDialog, "bleachFitLine"); },
               [&] {
                   baselineKeptOff = on("bleachNone");
                   click(kDialog, "afImage");
               },
               [&] {
                   afKeptOff = on("afNone");
                   click(kDialog, "afValue");
               },
               [&] {
                   setText("afValueField", "250");
                   click(kDialog, "bleachSquare");
               },
               [&] { click(kDialog, "cancel"); }});
    bool changed = false;
    // 257 is the answer to Cancel; an accepted dialog answers 0.
    EXPECT_EQ(image.runOpenDialog(changed), 257);
    EXPECT_TRUE(baselineKeptOff);
    EXPECT_TRUE(afKeptOff);
    const std::vector<std::string> texts = alertTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Data format of shifted.pic is incompatible!");
    EXPECT_EQ(texts[1], "The format of autofluorescent file is not compatible. Use it anyway?");
    EXPECT_EQ(image.settings, before);

    // Another frame interval is incompatible for the autofluorescence too; the fixed value is read on OK.
    panels.choose(other);
    // No reply is asked for in the expected text this time: the file is refused, and the fixed
    // value is chosen in its place.
    soonSteps(kDialog, {[&] { click(kDialog, "chooseAf"); },
               [&] { click(kDialog, "afValue"); },
               [&] {
                   setText("afValueField", "250");
                   setText("afFactor", "0.5");
                   click(kDialog, "ok");
               }});
    EXPECT_EQ(image.runOpenDialog(changed), 0);
    // The alert records go on from the first run of the dialog, so the newest one is looked at
    // rather than the first.
    EXPECT_EQ(alertTexts().back(), "Data format of slow.pic is incompatible!");
    EXPECT_EQ(image.settings.afMode, 2);
    // 250 and 0.5 are exact in a float, so plain equality holds.
    EXPECT_EQ(image.settings.afFixedValue, 250.0f);
    EXPECT_EQ(image.settings.afFactor, 0.5f);
}
