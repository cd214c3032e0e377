// The Filter command: its dialog, the one-frame preview, OK and Cancel.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "image/tools/ResultImage.h"
#include "processing/BioImageFilterDialogController.h"
#include "processing/BioImageFilterParams.h"

namespace {
using namespace dialogtesting;

constexpr const char* kName = "DialogBioImageFilter";

// Each test runs against its own preference store, so the shared filter parameters it sets do not
// reach the store that was current before. The count of adopted results is remembered because that
// list outlives a test.
struct FilterDialog : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    PrefStore prefs;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        installDialogHosts();
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
        adoptedBefore = adoptedResultImages().size();
    }
    void TearDown() override
    {
        // Cuts the list back to its length before the test, then restores the preference store and
        // undoes the OpenCV override that one of the tests sets.
        adoptedResultImages().resize(adoptedBefore);
        PrefStore::setCurrent(previous);
        BioImageFilterDialog::setOpenCvAvailable(-1);
    }
    std::size_t adoptedBefore = 0;
};

// A sequence of 20 frames whose every pixel holds its frame number times 10, in a window.
std::unique_ptr<SeqImage> makeShown(int frames, std::int64_t current)
{
    auto im = std::make_unique<SeqImage>();
    EXPECT_EQ(im->setupFormat({1, 1}, 2, 8, 6, 1, frames, 1), 0);
    EXPECT_EQ(im->allocateData(), 0);
    // 48 is the whole 8 x 6 plane. Flat frames with distinct values let a single pixel tell which
    // source frame an output came from: frame 5 holds 50, frame 19 holds 190.
    for (int f = 0; f < frames; ++f)
        std::fill_n(static_cast<std::uint16_t*>(im->frameData(f, 0, 0, -1)), 48, std::uint16_t(10 * f));
    im->setLoaded(true);
    // This id begins the titles of preview and result windows, and the tests find those windows by
    // it; the source window is opened with the title "source".
    std::strncpy(im->data_id, "A1B2C3D4E5", sizeof im->data_id - 1);
    const std::string title = "source";
    EXPECT_EQ(im->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    im->setCurrentFrame(current, false);
    return im;
}

// As the user does: the modal loop sees the input events.
void press(const char* name)
{
    auto* b = child<QAbstractButton>(kName, name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));  // on the radio's or box's mark
}

// Selecting everything first makes the typed keys replace the old text instead of adding to it.
// The text goes in as key events, so the dialog reacts as it does to a user.
void typeText(const char* name, const char* text)
{
    auto* e = child<QLineEdit>(kName, name);
    ASSERT_NE(e, nullptr) << name;
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
}

// For the Filter command this returns only after the modal dialog has ended, so a test has to
// queue its dialog steps before calling it. The return value is the command's: 0 after OK, 257
// after Cancel.
int send(BioImage& im, std::int64_t code)
{
    messageT m;
    m.code = code;
    return im.handleMessage(&m);
}

// Row 2, column 3 of the 8 x 6 plane lies at least two pixels from every border, so a small filter
// leaves the flat value unchanged there. The cast fits only the 16-bit images made above.
std::uint16_t centre(BioImage& im, std::int64_t f)
{
    return static_cast<std::uint16_t*>(im.frameData(f, 0, 0, -1))[2 * 8 + 3];
}

} // namespace

TEST_F(FilterDialog, PreviewShowsTheCurrentFrameAndOkFiltersTheWholeRange)
{
    kv::Value stored = BioImageFilterParams::defaultParam();
    stored.set("kind", 2);  // more smooth: a flat frame stays flat inside
    // Setting 2 asks for all frames, whatever the current one is; the result below must therefore
    // have 20 frames although the dialog opens at frame 5.
    stored.set("multiFrameSw", 2);
    BioImageFilterParams::setSharedParam(stored);
    auto src = makeShown(20, 5);

    // The start values differ from the expected ones, so the test also fails when the step never
    // runs or finds no preview.
    std::int64_t previewFrames = 0, sourceFrameMeanwhile = -1;
    std::uint16_t previewValue = 0;
    soonSteps(kName, {[&] {
        // The preview is looked up among the visible top-level windows by the start of its title
        // and must be read before OK is pressed, while it still holds just the one previewed
        // frame.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith("A1B2C3D4E5 filter")) {
                windowT* core = dialogCore(w);
                if (auto* im = dynamic_cast<BioImage*>(core)) {
                    previewFrames = im->frameCount();
                    previewValue = centre(*im, 0);
                }
            }
        sourceFrameMeanwhile = src->currentFrame;
        press("ok");
    }});
    EXPECT_EQ(send(*src, 31013), 0);
    EXPECT_EQ(previewFrames, 1);
    EXPECT_EQ(previewValue, 50);  // frame 5
    EXPECT_EQ(sourceFrameMeanwhile, 5);
    EXPECT_EQ(src->currentFrame, 5);  // back at frame 5 after the run over all frames
    ASSERT_EQ(adoptedResultImages().size(), adoptedBefore + 1);
    BioImage& result = *adoptedResultImages().back();
    EXPECT_EQ(result.frameCount(), 20);
    // The first and the last frame together show that the run began at frame 0 rather than at the
    // current frame 5 and reached the end: 10 * 0 = 0 and 10 * 19 = 190.
    EXPECT_EQ(centre(result, 0), 0);
    EXPECT_EQ(centre(result, 19), 190);
    EXPECT_STREQ(result.comment, "more smooth filtered");
    // rfind with position 0 matches at the very start only, so this is a prefix test that leaves
    // open what follows the kind's name.
    EXPECT_EQ(result.title.rfind("A1B2C3D4E5 filter more smooth", 0), 0u) << result.title;
}

// The preview made for the first kind is refilled for every kind chosen after
// it and becomes the result: its name follows the kind it holds.
TEST_F(FilterDialog, ThePreviewAndTheResultAreNamedAfterTheKindChosenLast)
{
    BioImageFilterParams::setSharedParam(BioImageFilterParams::defaultParam());  // smooth
    auto src = makeShown(2, 0);
    std::string previewTitle;
    // The title is read in a second step, after the step that clicks the other kind has returned.
    soonSteps(kName, {[&] { press("median"); },
                      [&] {
                          for (QWidget* w : QApplication::topLevelWidgets())
                              if (w->isVisible() && w->windowTitle().startsWith("A1B2C3D4E5 filter"))
                                  previewTitle = w->windowTitle().toStdString();
                          press("ok");
                      }});
    EXPECT_EQ(send(*src, 31013), 0);
    EXPECT_EQ(previewTitle.find("A1B2C3D4E5 filter median"), 0u) << previewTitle;
    ASSERT_EQ(adoptedResultImages().size(), adoptedBefore + 1);
    BioImage& result = *adoptedResultImages().back();
    // The comment, the image's title and the title of its window are checked one by one, since a
    // name left from the first kind could survive in just one of them.
    EXPECT_STREQ(result.comment, "median filtered");
    EXPECT_EQ(result.title.rfind("A1B2C3D4E5 filter median", 0), 0u) << result.title;
    ASSERT_NE(result.window(), nullptr);
    EXPECT_NE(result.window()->title().find("A1B2C3D4E5 filter median"), std::string::npos) << result.window()->title();
}

TEST_F(FilterDialog, CancelDropsThePreviewAndKeepsTheSharedParameters)
{
    BioImageFilterParams::setSharedParam(BioImageFilterParams::defaultParam());
    const kv::Value before = BioImageFilterParams::sharedParam();
    auto src = makeShown(4, 0);
    bool previewShown = false;
    // Choosing another kind before Cancel gives the dialog a changed setting to discard; without
    // it the comparison of the shared parameters at the end would prove nothing.
    soonSteps(kName, {[&] { press("sharpen"); },
                      [&] {
                          // The flag is gathered over all windows with |=, so windows visited
                          // after the preview cannot clear it again.
                          for (QWidget* w : QApplication::topLevelWidgets())
                              previewShown |= w->isVisible() && w->windowTitle().startsWith("A1B2C3D4E5 filter");
                          press("cancel");
                      }});
    EXPECT_EQ(send(*src, 31013), 257);
    EXPECT_TRUE(previewShown);
    // Handles pending events first, so that a window whose closing is still queued is not counted
    // as one that stays.
    kv::qt::testing::pumpEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->windowTitle().startsWith("A1B2C3D4E5 filter")) << "a result window stays";
    EXPECT_EQ(adoptedResultImages().size(), adoptedBefore);
    EXPECT_TRUE(BioImageFilterParams::sharedParam() == before);
}

TEST_F(FilterDialog, ControlsFollowTheSettings)
{
    kv::Value stored = BioImageFilterParams::defaultParam();
    stored.set("kind", 14);
    stored.set("waveletMode", 4);
    stored.set("waveletK", 3);
    stored.set("multiFrameN", 7);
    BioImageFilterParams::setSharedParam(stored);
    // Frame 5 is the last of 6, so no later frame is left to filter and the frame range controls
    // have to be disabled, even with a stored count of 7.
    auto src = makeShown(6, 5);  // at its last frame
    std::string order, viewAfterSobel, viewAfterSmooth;
    // Each flag starts as the opposite of what is expected below, so a step that is skipped shows
    // up as a failure.
    bool rangeEnabled = true, markShown = false, okEnabled = true, waveletBoxEnabled = false;
    std::int64_t multiFrameN = 0;
    soonSteps(kName, {[&] {
                          order = child<QComboBox>(kName, "waveletKpopup")->currentText().toStdString();
                          waveletBoxEnabled = child<QWidget>(kName, "waveletBox")->isEnabled();
                          rangeEnabled = child<QWidget>(kName, "multiFrameSw")->isEnabled() ||
                                         child<QWidget>(kName, "multiFrameN")->isEnabled();
                          press("sobelButton");
                      },
                      [&] {
                          viewAfterSobel = child<QWidget>(kName, "sobelView")->isVisible() ? "sobel" : "";
                          press("smooth");
                      },
                      [&] {
                          viewAfterSmooth = child<QWidget>(kName, "emptyView")->isVisible() ? "empty" : "";
                          press("functionFilter");
                      },
                      [&] { typeText("functionFilterCmd", "v*"); },
                      [&] {
                          markShown = child<QWidget>(kName, "functionError")->isVisible();
                          okEnabled = child<QWidget>(kName, "ok")->isEnabled();
                          press("cancel");
                      }});
    EXPECT_EQ(send(*src, 31013), 257);
    // The stored family 4 with member index 3 has to appear in the popup as "204": the setting
    // holds an index, the control shows the member's name.
    EXPECT_EQ(order, "204");
    EXPECT_TRUE(waveletBoxEnabled);
    EXPECT_FALSE(rangeEnabled);
    EXPECT_EQ(viewAfterSobel, "sobel");
    EXPECT_EQ(viewAfterSmooth, "empty");
    EXPECT_TRUE(markShown);
    EXPECT_FALSE(okEnabled);
    multiFrameN = BioImageFilterParams::sharedParam().get("multiFrameN").longLongValue();
    EXPECT_EQ(multiFrameN, 7);  // cancelled: nothing stored
}

TEST_F(FilterDialog, WithoutOpenCvAStoredEdgeKindFallsBackToSmoothing)
{
    // Set before the dialog opens, so that the test gives the same outcome whether or not OpenCV
    // is installed; TearDown puts the value back to -1.
    BioImageFilterDialog::setOpenCvAvailable(0);
    kv::Value stored = BioImageFilterParams::defaultParam();
    // Kind 16 belongs to the edge detection box, which is disabled without OpenCV. The dialog must
    // select smoothing instead of keeping a choice the user could not make.
    stored.set("kind", 16);
    BioImageFilterParams::setSharedParam(stored);
    auto src = makeShown(2, 0);
    bool smoothOn = false, boxEnabled = true;
    std::string tip;
    soonSteps(kName, {[&] {
        smoothOn = child<QAbstractButton>(kName, "smooth")->isChecked();
        boxEnabled = child<QWidget>(kName, "edgeDetectBox")->isEnabled();
        tip = child<QWidget>(kName, "edgeDetectBox")->toolTip().toStdString();
        press("ok");
    }});
    EXPECT_EQ(send(*src, 31013), 0);
    EXPECT_TRUE(smoothOn);
    EXPECT_FALSE(boxEnabled);
    EXPECT_EQ(tip, "OpenCV is needed to be installed.");
    // OK stores the kind that was in effect, so the fallback replaces the stored 16 by 0.
    EXPECT_EQ(BioImageFilterParams::sharedParam().get("kind").intValue(), 0);
}
