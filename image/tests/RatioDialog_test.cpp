// The ratio and calcium parameter dialog on the offscreen host: the modes and
// dyes it allows, the constants box that collapses without a calibration, the
// fields read only on OK, Cancel keeping the edits, and the stored default.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "image/document/BioImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"

namespace {
using namespace dialogtesting;

constexpr const char* kDialog = "DialogCalciumConc";

// Each test gets its own preference store, made current before the test body and replaced by the
// former one afterwards, so a default saved in one test cannot reach another.
struct RatioDialog : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    PrefStore store;
    PrefStore* shared = nullptr;
    void SetUp() override
    {
        installDialogHosts();
        shared = PrefStore::current();
        PrefStore::setCurrent(&store);
    }
    // Runs before the members are destroyed, so the current store never points at a dead object.
    void TearDown() override { PrefStore::setCurrent(shared); }
};

// An image of channels channels and frames frames.
struct Image : BioImage {
    // The check is an EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Image(int channels, int frames) : BioImage(2) { EXPECT_EQ(setupFormat({1, 1}, 2, 4, 2, channels, frames, 1), 0); }
};

// A control that is not found reads as false, here and in enabled and shown, so a negated check
// also holds for a misspelt name.
bool on(const char* name)
{
    auto* b = child<QAbstractButton>(kDialog, name);
    return b && b->isChecked();
}
bool enabled(const char* name)
{
    auto* w = child<QWidget>(kDialog, name);
    return w && w->isEnabled();
}
// Asks for the widget's own hidden flag, not its parents': a control in a hidden box still counts
// as shown unless it was hidden itself.
bool shown(const char* name)
{
    auto* w = child<QWidget>(kDialog, name);
    return w && !w->isHidden();
}
// The control lies wholly inside its window (and inside its group box), where
// the user sees it.
bool onScreen(const char* name)
{
    auto* w = child<QWidget>(kDialog, name);
    // Unlike shown, this also fails when a parent between the control and its window is hidden.
    if (!w || !w->isVisibleTo(w->window()))
        return false;
    // geometry() is in the parent's coordinates, so each step up compares it with the parent's own
    // rect. The walk ends at the window, and a control cut off by a shrunk window or box fails at
    // the level that cuts it.
    for (QWidget* p = w; p && p != w->window(); p = p->parentWidget())
        if (p->parentWidget() && !p->parentWidget()->rect().contains(p->geometry()))
            return false;
    return true;
}
std::string text(const char* name)
{
    if (auto* e = child<QLineEdit>(kDialog, name))
        return e->text().toStdString();
    if (auto* l = child<QLabel>(kDialog, name))
        return l->text().toStdString();
    // Stands for a name that is neither a line edit nor a label, so a comparison with the expected
    // text fails visibly.
    return "?";
}
void setText(const char* name, const char* t)
{
    if (auto* e = child<QLineEdit>(kDialog, name))
        e->setText(t);
}

} // namespace

// The steps are queued before runRatioParamDialog, which returns only after a step has closed the
// dialog with OK or Cancel. What they see is kept in locals and checked afterwards.
TEST_F(RatioDialog, TheFuraDyeOnTwoWavelengthsAndItsConstants)
{
    Image im(2, 10);
    BioImage::Ratio& r = im.ratioParams;
    r.ratioMode = 5;
    // All start as false and are set inside the steps, so a step that did not run fails its check.
    bool collapsed = false, furaEnabled = false, kdShown = false, ratioModesBlocked = false, f2f1Kept = false;
    bool dyesSeenCollapsed = false, constantsSeen = false;
    std::string label, kd;
    soonSteps(kDialog, {[&] {
                   collapsed = !shown("boxInsideCaConc") && !shown("const1");
                   dyesSeenCollapsed = onScreen("fura") && onScreen("fluo") && onScreen("furaptra") && onScreen("ok");
                   furaEnabled = enabled("fura") && !enabled("fluo");  // fluo needs F0 modes on two wavelengths
                   click(kDialog, "fura");
               },
               [&] {
                   kdShown = shown("boxInsideCaConc") && shown("const1") && shown("rmax");
                   constantsSeen = onScreen("fura") && onScreen("const1") && onScreen("visc") && onScreen("ok");
                   label = text("constLabel1");
                   kd = text("const1");
                   ratioModesBlocked = !enabled("modeFF0") && !enabled("modeDeltaF") && enabled("modeF1F2");
                   // F2/F1 is already the mode, since the record started with 5. Clicking it again
                   // must leave the dye on, whereas F1/F2 switches it off.
                   click(kDialog, "modeF2F1");
               },
               [&] {
                   f2f1Kept = on("fura") && on("modeF2F1");
                   setText("const1", "200");
                   setText("visc", "1.5");
                   click(kDialog, "ok");
               }});
    EXPECT_EQ(runRatioParamDialog(r), 0);
    EXPECT_TRUE(collapsed);
    EXPECT_TRUE(dyesSeenCollapsed) << "the dye switches stay in the shrunk window";
    EXPECT_TRUE(constantsSeen);
    EXPECT_TRUE(furaEnabled);
    EXPECT_TRUE(kdShown);
    EXPECT_EQ(label, "Kd");
    EXPECT_EQ(kd, "135.00");
    EXPECT_TRUE(ratioModesBlocked);
    EXPECT_TRUE(f2f1Kept);
    // 1 stands for the fura dye and 0 for no calibration; a later test sets 2 for the fluo dye.
    EXPECT_EQ(r.calcium, 1);
    EXPECT_EQ(r.ratioMode, 5);
    EXPECT_EQ(r.fura.Kd, 200);
    EXPECT_EQ(r.fura.visc, 1.5);
    // A constant nobody typed over keeps its value when OK reads the fields.
    EXPECT_EQ(r.fura.Rmin, 0.5);

    // Choosing R = F1/F2 turns the calibration off.
    soonSteps(kDialog, {[&] { click(kDialog, "modeF1F2"); }, [&] { click(kDialog, "ok"); }});
    EXPECT_EQ(runRatioParamDialog(r), 0);
    // The first run left calcium at 1 and the mode at 5 in the same record, so both values here
    // are changes made by the second run.
    EXPECT_EQ(r.calcium, 0);
    EXPECT_EQ(r.ratioMode, 4);
}

TEST_F(RatioDialog, TheFluoDyeOnOneWavelengthAndCancel)
{
    Image im(1, 10);
    BioImage::Ratio& r = im.ratioParams;
    r.ratioMode = 3;
    bool fluoOn = false, twoWaveModesOff = false, offKeepsMode = false;
    std::string label2;
    soonSteps(kDialog, {[&] {
                   twoWaveModesOff = !enabled("modeF1F2") && !enabled("modeF2F1") && !enabled("fura");
                   click(kDialog, "fluo");
               },
               [&] {
                   fluoOn = on("fluo") && on("modeFF0");
                   label2 = text("constLabel2");
                   // A second click on the chosen dye switches it off, while the F/F0 mode that
                   // came with it stays.
                   click(kDialog, "fluo");
               },
               [&] {
                   offKeepsMode = !on("fluo") && on("modeFF0");
                   click(kDialog, "modeNoDivide");
               },
               [&] { click(kDialog, "cancel"); }});
    // 257 is the status of a cancelled dialog, 0 that of OK.
    EXPECT_EQ(runRatioParamDialog(r), 257);
    EXPECT_TRUE(twoWaveModesOff);
    EXPECT_TRUE(fluoOn);
    EXPECT_EQ(label2, "Fmax/Fmin");
    EXPECT_TRUE(offKeepsMode);
    // Cancel leaves the edits in the record; the caller puts its copy back.
    EXPECT_EQ(r.ratioMode, 0);
    // 0 because the second click on fluo had already turned the calibration off in the record.
    EXPECT_EQ(r.calcium, 0);
}

TEST_F(RatioDialog, FieldsAreReadOnlyOnOkAndTheFrameSliderStartsAtTheFirstUsableFrame)
{
    Image im(1, 12);
    im.expFlags = 1;  // a dark frame
    // The dark frame and the F2 frame take indices 0 and 1, so the first usable frame is index 2,
    // which the dialog counts from one and shows as 3.
    im.firstF2 = 1;   // and a leading F2 frame
    BioImage::Ratio& r = im.ratioParams;
    r.ratioMode = 1;
    r.f0mode = 2;
    r.f0Line = {3, 5};
    r.ratioMode = 6;  // FLIM display on an image without FLIM data stays
    std::string range, frame, lineAfterTyping;
    bool flimShownOnly = false;
    soonSteps(kDialog, {[&] {
                   range = text("frameRange");
                   frame = text("f0Frame");
                   // The record's mode is shown as chosen although the user could not choose it on
                   // this image.
                   flimShownOnly = on("modeFlim") && !enabled("modeFlim");
                   click(kDialog, "modeFF0");
               },
               [&] {
                   setText("lineFrom", "9");
                   // Clicking another control rewrites the fields from the record, so the typed 9
                   // is lost and from = 3 shows again as 4.
                   click(kDialog, "negate");
               },
               [&] {
                   lineAfterTyping = text("lineFrom");
                   // Typed once more with OK as the next click, so this time the values are read.
                   setText("lineFrom", "9");
                   setText("lineCount", "2");
                   setText("f0Frame", "99");
                   setText("f0Average", "0");
                   click(kDialog, "ok");
               }});
    EXPECT_EQ(runRatioParamDialog(r), 0);
    EXPECT_EQ(range, "frame# (3..)");
    EXPECT_EQ(frame, "3");
    EXPECT_TRUE(flimShownOnly);
    EXPECT_EQ(lineAfterTyping, "4");
    // Line numbers are shown from one and stored from zero: 9 becomes 8. The count is stored as
    // typed.
    EXPECT_EQ(r.f0Line.from, 8);
    EXPECT_EQ(r.f0Line.averageN, 2);
    EXPECT_TRUE(r.minusDisp);
    // 99 is cut to the last of 12 frames, index 11, and the average of 0 is raised to 1.
    EXPECT_EQ(r.f0Frame_, 11);  // the last usable frame
    EXPECT_EQ(r.f0AverageFrameN_, 1);
}

TEST_F(RatioDialog, SetAsDefaultStoresWhatIsShownAndTheDefaultsComeBack)
{
    Image im(1, 10);
    BioImage::Ratio& r = im.ratioParams;
    r.ratioMode = 1;
    // With the fluo dye chosen, const1 edits fluo.Kapp.
    r.calcium = 2;
    soonSteps(kDialog, {[&] {
                   setText("const1", "345");
                   // Stores the typed 345 at once, without OK, so the Cancel that follows does not
                   // take it back.
                   click(kDialog, "setDefault");
               },
               [&] { click(kDialog, "cancel"); }});
    EXPECT_EQ(runRatioParamDialog(r), 257);
    // A new image has no part in the edits above, so its 345 can only come from the stored
    // default.
    BioImage other(2);
    EXPECT_EQ(defaultRatioParams(other).fluo.Kapp, 345);

    // Differs from the stored 345, so the last check passes only if the defaults button brought
    // the value back.
    r.fluo.Kapp = 5;
    std::string shownDefault;
    soonSteps(kDialog, {[&] {
                   shownDefault = text("default1");
                   click(kDialog, "defaultValues");
               },
               [&] { click(kDialog, "ok"); }});
    EXPECT_EQ(runRatioParamDialog(r), 0);
    EXPECT_EQ(shownDefault, "345.00");
    EXPECT_EQ(r.fluo.Kapp, 345);
}

// The dialog's "?" opens the manual's section on the ratio parameters.
TEST_F(RatioDialog, TheQuestionMarkOpensItsManualSection)
{
    kdtest::RecordingUrlOpener browser;
    // Puts the recorder in place of the current opener, so the click records an address instead of
    // opening it.
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);
    Image im(2, 10);
    bool found = false;
    soonSteps(kDialog, {[&] {
                   QAbstractButton* help = kv::qt::testing::helpButton(openDialog(kDialog));
                   found = help != nullptr;
                   // The test for null lets the step go on to Cancel even without a button;
                   // otherwise the dialog would stay open.
                   if (help)
                       help->click();
                   click(kDialog, "cancel");
               }});
    EXPECT_EQ(runRatioParamDialog(im.ratioParams), 257);
    EXPECT_TRUE(found);
    // Has to stop the test on a wrong count, because the next line reads the first element.
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], helpPageUrl("imaging.html#imageLocalOptionRatioparam"));
}
