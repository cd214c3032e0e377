// The image adjustment dialogs: tiling overlap and F1/F2 gap with preview and
// Cancel, the time stamp with its clamps and colour, the measurement options.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/ImageAdjustDialogsController.h"
#include "image/document/ImageAdjustments.h"
#include "image/document/ImageOptions.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {
using namespace dialogtesting;

// Each test gets its own preference store: SetUp makes the member prefs the current one, so Pref
// objects created in a test read and write there and start from no stored values. The dialogs are
// installed before a test sends its first command.
struct AdjustDialogs : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    void SetUp() override
    {
        installDialogHosts();
        installImageAdjustDialogs();
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
    }
    // Has to put the former store back here, since the current-store pointer would otherwise
    // outlive the member prefs it points to.
    void TearDown() override { PrefStore::setCurrent(previous); }
    PrefStore prefs;
    PrefStore* previous = nullptr;
};

// Stands in for a user typing. QLineEdit emits textEdited only for edits by the user, not for
// setText, so the signal is emitted by hand; without it a preview that listens for it would not
// follow. The ASSERT leaves this helper only, and the calling step goes on.
void type(const char* dialog, const char* field, const char* text)
{
    auto* e = child<QLineEdit>(dialog, field);
    ASSERT_NE(e, nullptr) << field;
    e->setText(text);
    Q_EMIT e->textEdited(e->text());
}

// A missing button reads as unchecked. The callers expect true, so a wrong name makes the test
// fail instead of passing unnoticed.
bool checked(const char* dialog, const char* name)
{
    auto* b = child<QAbstractButton>(dialog, name);
    return b && b->isChecked();
}

// Runs a command the way the image receives it, by its code, and hands back the status. For a
// dialog command the call returns after the dialog has closed, so the steps that operate the
// dialog must be queued before it.
int send(BioImage& im, std::int64_t code)
{
    messageT m;
    m.code = code;
    return im.handleMessage(&m);
}

// The two overlaps differ in size and sign, so mixing up x and y on display or on restoring would
// show. The constructor uses EXPECT because ASSERT contains a return with a value-like expression
// that a constructor does not allow.
struct TiledImage : BioImage {
    TiledImage() : BioImage(1)
    {
        EXPECT_EQ(setupFormat({1, 1}, 1, 4, 4, 2, 1, 1), 0);
        tilesX = tilesY = 2;
        overlapX = 3;
        overlapY = -1;
    }
};

} // namespace

TEST_F(AdjustDialogs, TilingPreviewsAndCancelRestoresOverlapAndBorderSwitch)
{
    TiledImage im;
    const Pref boundary{kv::Value("BioImage_showSubrectBoundary")};
    // Starts switched off, so that finding it on in the first step proves that the open dialog
    // turned it on.
    boundary.setValue(kv::Value(false));
    const char* kName = "DialogBioImageTiling";
    std::string shownX;
    bool borderOnWhileEditing = false;
    std::int32_t previewX = 0, previewY = 0;
    // The edits and the look at the image are separate steps: 7 and 9 are typed first, and the
    // third step reads both overlaps from the image while the dialog is still open, before Cancel
    // takes them back.
    soonSteps(kName, {[&] {
                   shownX = child<QLineEdit>(kName, "overlapX")->text().toStdString();
                   borderOnWhileEditing = boundary.boolForKey(false);
                   type(kName, "overlapX", "7");
               },
               [&] { type(kName, "overlapY", "9"); },
               [&] {
                   previewX = im.overlapX;
                   previewY = im.overlapY;
                   click(kName, "cancel");
               }});
    // Cancel answers 257 here, while OK below answers 0.
    EXPECT_EQ(send(im, 31101), 257);
    EXPECT_EQ(shownX, "3");
    EXPECT_TRUE(borderOnWhileEditing);
    EXPECT_EQ(previewX, 7);
    EXPECT_EQ(previewY, 9);
    EXPECT_EQ(im.overlapX, 3);
    EXPECT_EQ(im.overlapY, -1);
    // Read with the default true, so a preference that was removed instead of set back to false
    // would fail too.
    EXPECT_FALSE(boundary.boolForKey(true));

    // Only y is typed. That x is still 3 after OK shows that the cancelled preview of 7 has left
    // nothing behind in the field or the image.
    soonSteps(kName, {[&] { type(kName, "overlapY", "5"); }, [&] { click(kName, "ok"); }});
    EXPECT_EQ(send(im, 31101), 0);
    EXPECT_EQ(im.overlapX, 3);
    EXPECT_EQ(im.overlapY, 5);
}

TEST_F(AdjustDialogs, GapCorrectionAnswersZeroAfterCancelToo)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 2, 1, 1), 0);
    im.channel2Offset = {2, -3};
    const char* kName = "DialogBioImageGapCorrect";
    double preview = 0;
    // The typed number does not fit in 32 bits, so the limit has to be applied before the value
    // reaches the offset.
    soonSteps(kName, {[&] { type(kName, "gapX", "999999999999"); },
                      [&] {
                          preview = im.channel2Offset.x;
                          click(kName, "cancel");
                      }});
    // Unlike the tiling command, this one answers 0 after Cancel as well, so the status does not
    // tell whether the offset was changed; the restored 2 and -3 do.
    EXPECT_EQ(send(im, 31126), 0);
    EXPECT_EQ(preview, 134217727);  // kept inside the field's range
    EXPECT_EQ(im.channel2Offset.x, 2);
    EXPECT_EQ(im.channel2Offset.y, -3);

    // The second round calls the dialog function directly instead of sending the command, and
    // expects the same answer.
    soonSteps(kName, {[&] { type(kName, "gapY", "-4"); }, [&] { click(kName, "ok"); }});
    EXPECT_EQ(gapCorrectionDialog(im), 0);
    EXPECT_EQ(im.channel2Offset.y, -4);
}

TEST_F(AdjustDialogs, TimeStampShowsAndReadsBackWithinItsClamps)
{
    TimeStampOptions o;
    o.fontSize = 1;  // shown as 2
    o.decimals = 3;
    o.atLeft = 1;
    const char* kName = "DialogBioImageLapseDisp";
    std::string sizeShown;
    bool leftShown = false, bottomShown = false, minutesShown = false;
    const kdtest::KeptValue keptPicker{timeStampColorPicker()};
    // timeStampColorPicker() returns a reference to a replaceable function. This one answers with
    // a fixed colour at once, so that clicking the colour button needs no second window.
    timeStampColorPicker() = [](const RGBColor&) { return std::optional<RGBColor>(RGBColor{65535, 100, 0}); };
    soonSteps(kName, {[&] {
                   sizeShown = child<QLineEdit>(kName, "fontSize")->text().toStdString();
                   leftShown = checked(kName, "left");
                   bottomShown = checked(kName, "bottom");
                   minutesShown = checked(kName, "minutes");
                   click(kName, "color");
               },
               [&] { click(kName, "top"); },
               [&] {
                   // These fields are set without textEdited, so the clamping does not hang on
                   // that signal: a size of 1 comes back as 2 and 12 decimals come back as 10.
                   child<QLineEdit>(kName, "fontSize")->setText("1");
                   child<QLineEdit>(kName, "decimals")->setText("12");
                   child<QCheckBox>(kName, "visible")->setChecked(true);
                   child<QCheckBox>(kName, "milliseconds")->setChecked(true);
                   click(kName, "ok");
               }});
    ASSERT_EQ(timeStampOptionsDialog(o), 0);
    EXPECT_EQ(sizeShown, "2");
    EXPECT_TRUE(leftShown);
    EXPECT_TRUE(bottomShown);
    EXPECT_TRUE(minutesShown);
    EXPECT_EQ(o.fontSize, 2);
    EXPECT_EQ(o.decimals, 10);
    EXPECT_EQ(o.visible, 1);
    // Left/right and top/bottom are independent choices: clicking "top" changed the vertical one
    // and left the horizontal one as it was given.
    EXPECT_EQ(o.atLeft, 1);
    EXPECT_EQ(o.atTop, 1);
    EXPECT_EQ(o.showMilliseconds, 1);
    EXPECT_EQ(o.color[0], 65535);
    EXPECT_EQ(o.color[1], 100);

    // Cancel changes nothing, the colour chosen meanwhile included
    const TimeStampOptions before = o;
    // These steps run only once the dialog is open, so the picker assigned after this call is the
    // one in effect. The click chooses 1, 2, 3, and Cancel has to drop it.
    soonSteps(kName, {[&] { click(kName, "color"); },
                      [&] {
                          child<QLineEdit>(kName, "fontSize")->setText("50");
                          click(kName, "cancel");
                      }});
    timeStampColorPicker() = [](const RGBColor&) { return std::optional<RGBColor>(RGBColor{1, 2, 3}); };
    EXPECT_EQ(timeStampOptionsDialog(o), 257);
    EXPECT_EQ(o.fontSize, before.fontSize);
    EXPECT_EQ(o.color[0], before.color[0]);
    timeStampColorPicker() = nullptr;
}

TEST_F(AdjustDialogs, TimeStampCommandMakesTheImagesWriteIt)
{
    // The command changes settings shared by the whole program, not just this image, so they are
    // saved here and put back at the end for the tests that follow.
    const TimeStampOptions saved = TimeStampOptions::current();
    const ImageOptions::TimeText savedText = ImageOptions::timeText;
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 2, 1, 2, 1), 0);
    const char* kName = "DialogBioImageLapseDisp";
    soonSteps(kName, {[&] {
                   child<QCheckBox>(kName, "visible")->setChecked(true);
                   child<QLineEdit>(kName, "fontSize")->setText("200");
                   click(kName, "ok");
               }});
    EXPECT_EQ(send(im, 31103), 0);
    const TimeStampOptions now = TimeStampOptions::current();
    EXPECT_EQ(now.visible, 1);
    // The upper clamp: 200 becomes 96. The label style must carry the clamped size too, as the
    // next check shows.
    EXPECT_EQ(now.fontSize, 96);
    EXPECT_EQ(BioImage::imageLabelStyle.fontSize, 96);
    EXPECT_TRUE(BioImage::timeDisplayOn);
    EXPECT_TRUE(im.currentTimeText().has_value());
    // The saved text is assigned after apply(), so it stands whatever apply() leaves there.
    saved.apply();
    ImageOptions::timeText = savedText;
}

TEST_F(AdjustDialogs, MeasurementOptionsStoreDefaultsAndEditThePreferences)
{
    BioImage im(1);
    const Pref format{kv::Value("BioImage_positionLengthMeasure_format")};
    const char* kName = "DialogLengthPosMeasure";
    bool linesShown = false, lengthShown = false;
    kv::Value storedFormat;
    soonSteps(kName, {[&] {
                   // Looked up in the store before anything is clicked, so a number found here was
                   // put there by opening the dialog.
                   storedFormat = prefs.valueAt(true, "BioImage_positionLengthMeasure_format");
                   linesShown = checked(kName, "formatLines");
                   lengthShown = checked(kName, "length");
                   click(kName, "formatParenthesis");
               },
               [&] { click(kName, "showAngle"); },
               [&] { click(kName, "cancel"); }});
    // Each click is stored at once: the last step is Cancel, yet the command answers 0 and both
    // changes below remain.
    EXPECT_EQ(send(im, 31104), 0);
    EXPECT_TRUE(storedFormat.isNumber());  // the default was stored on first reading
    EXPECT_TRUE(linesShown);
    EXPECT_TRUE(lengthShown);
    // The fallbacks 0 and false differ from the expected values, so a preference that was never
    // written fails.
    EXPECT_EQ(format.intValue(0), 1);
    EXPECT_TRUE(Pref(kv::Value("BioImage_positionLengthMeasure_showAngle")).boolForKey(false));
}
