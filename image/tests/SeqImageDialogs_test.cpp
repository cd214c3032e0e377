// The settings dialogs of a sequence, driven on the offscreen host: what OK
// stores and what Cancel leaves or restores.
#include <QAbstractButton>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBackground.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePaste.h"
#include "image/sequence/SeqImagePicture.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "platform/alertHost.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {
using namespace dialogtesting;

struct SeqDialogs : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    void SetUp() override
    {
        installDialogHosts();
        installSeqImageDialogs();
    }
};

bool checked(const char* dialog, const char* name)
{
    auto* b = child<QAbstractButton>(dialog, name);
    return b && b->isChecked();
}

bool enabled(const char* dialog, const char* name)
{
    auto* w = child<QWidget>(dialog, name);
    return w && w->isEnabled();
}

int send(BioImage& im, std::int64_t code)
{
    messageT m;
    m.code = code;
    return im.handleMessage(&m);
}

} // namespace

TEST_F(SeqDialogs, PasteSpecialStoresTheChoiceOnOkAndKeepsItOnCancel)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 1), 0);
    copiedImageHeader.fill(0);
    const std::int16_t zoom = 300;
    std::memcpy(copiedImageHeader.data() + 210, &zoom, 2);
    copiedImageHeader[617] = 0x10;  // oval ROIs
    copiedImageHeaderValid = true;
    const char* kName = "DialogBioImageCopyPasteSpecial";

    pasteSpecialChoice = PasteSpecialChoice{};
    pasteSpecialChoice.flags[pasteZoom] = 1;
    pasteSpecialChoice.carried[7] = 0x5a;
    bool zoomShown = false, noneEnabled = false, allEnabledAfterAll = true;
    soonSteps(kName, {[&] {
                          zoomShown = checked(kName, "zoom");
                          noneEnabled = enabled(kName, "checkNone");
                          click(kName, "checkAll");
                      },
                      [&] {
                          allEnabledAfterAll = enabled(kName, "checkAll");
                          click(kName, "cancel");
                      }});
    EXPECT_EQ(send(seq, msgPasteSpecialDialog), 257);
    EXPECT_TRUE(zoomShown);
    EXPECT_TRUE(noneEnabled);
    EXPECT_FALSE(allEnabledAfterAll);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pasteSpecialChoice.flags[i], i == pasteZoom ? 1 : 0) << i;
    EXPECT_EQ(seq.zoomPercent, 100);

    // Check none, then oval ROIs alone: only that group is pasted.
    soonSteps(kName, {[&] { click(kName, "checkNone"); }, [&] { click(kName, "ovalRois"); },
                      [&] { click(kName, "ok"); }});
    EXPECT_EQ(send(seq, msgPasteSpecialDialog), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pasteSpecialChoice.flags[i], i == pasteOvalRois ? 1 : 0) << i;
    EXPECT_EQ(pasteSpecialChoice.carried[7], 0x5a);
    EXPECT_EQ(seq.roiIsOval, 1);
    EXPECT_EQ(seq.zoomPercent, 100);

    // The Edit menu offers both commands while a copy exists.
    messageT q;
    q.code = msgMenuQuery;
    for (const std::int64_t code : {std::int64_t(msgPasteSpecialDialog), std::int64_t(msgPasteSpecial)}) {
        q.param1 = code;
        EXPECT_EQ(seq.handleMessage(&q), 0) << code;
    }

    // Without a copy the commands do nothing, and the menu does not offer them.
    copiedImageHeaderValid = false;
    seq.roiIsOval = 0;
    EXPECT_EQ(send(seq, msgPasteSpecial), 0);
    EXPECT_EQ(seq.roiIsOval, 0);
    for (const std::int64_t code : {std::int64_t(msgPasteSpecialDialog), std::int64_t(msgPasteSpecial)}) {
        q.param1 = code;
        EXPECT_NE(seq.handleMessage(&q), 0) << code;
    }
}

// A dialog whose window file cannot be loaded tells the user, once, which
// command's window could not be shown and where its file was looked for, and
// the image stays as it was.
TEST_F(SeqDialogs, ADialogWithoutItsWindowFileSaysSoOnceAndChangesNothing)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 1), 0);
    seq.scaleBar.pixelSizeUm = 0.25f;
    copiedImageHeader.fill(0);
    const std::int16_t zoom = 300;
    std::memcpy(copiedImageHeader.data() + 210, &zoom, 2);
    copiedImageHeaderValid = true;
    pasteSpecialChoice = PasteSpecialChoice{};
    pasteSpecialChoice.flags[pasteZoom] = 1;
    PictureOptions options;
    options.fullFrame = 1;
    struct Case {
        const char* command;  // the menu item chosen; none: the dialog is reached otherwise
        const char* file;
        std::function<int()> run;
    };
    // The menus show a command's failure: the image option menus with the
    // alert of its status, the menu bar with the sentence failureWithMessage stores.
    auto asTheOptionMenusShowIt = [](int st) {
        alertForError(st);
        return st;
    };
    auto asTheMenuBarShowsIt = [](int st) {
        const kvStatus shown = failureWithMessage(st);
        if (shown == kStatusMessageStored)
            alertForError(shown);
        return int(shown);
    };
    const Case cases[] = {
        {"Paste Special...", "DialogBioImageCopyPasteSpecial", [&] { return send(seq, msgPasteSpecialDialog); }},
        {"Picture Options...", "DialogSeqImagePictPref", [&] { return pictPrefDialog(options, &seq); }},
        {"Scale Bar...", "DialogBioImageSetScale", [&] { return seq.scaleBar.runDialog(seq); }},
        {"Scale Bar...", "DialogBioImageSetScale", [&] { return asTheOptionMenusShowIt(seq.scaleBar.runDialog(seq)); }},
        {"Scale Bar...", "DialogBioImageSetScale", [&] { return asTheMenuBarShowsIt(seq.scaleBar.runDialog(seq)); }},
        {nullptr, "DialogBioImageCopyPasteSpecial", [&] { return send(seq, msgPasteSpecialDialog); }},
    };
    kdtest::TempFolder noWindowFiles;
    const std::string folder = noWindowFiles.dir().string();
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    alerts.setEcho(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        alerts.clear();
        wincNS::setUiDirectory(folder);
        std::optional<ChosenCommandScope> chosen;
        if (c.command)
            chosen.emplace(c.command);
        const int st = c.run();
        chosen.reset();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        EXPECT_NE(st, 0);
        const auto shown = alerts.records();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].request.message, "\"" + std::string(c.command ? c.command : c.file) +
                                                 "\" cannot be shown: its window file \"" + c.file +
                                                 "\" could not be loaded from \"" + folder + "\".");
        EXPECT_EQ(seq.zoomPercent, 100);
        EXPECT_EQ(seq.scaleBar.pixelSizeUm, 0.25f);
        EXPECT_EQ(options.fullFrame, 1);
        EXPECT_EQ(pasteSpecialChoice.flags[pasteZoom], 1);
    }
    noteGeneralErrorShown(false);  // the main loop's turn, which no test runs
    alerts.clear();
    alerts.setEcho(true);
    kv::AlertHost::setCurrent(kept);
    copiedImageHeaderValid = false;
}

TEST_F(SeqDialogs, PictureOptionsFixTheChannelsAndCancelRestoresEveryFlag)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 6, 3, 1, 1), 0);
    const char* kName = "DialogSeqImagePictPref";
    PictureOptions o = defaultPictureOptions();
    o.channel2 = 0;
    o.actualPixelSize = o.visibleAreaOnly = 1;
    bool gapClosed = false, channel2Enabled = true, channel4Enabled = true, visibleEnabled = true;
    bool roisEnabled = true, lastChannelKept = false;
    soonSteps(kName, {[&] {
                          gapClosed = checked(kName, "channel2");
                          channel2Enabled = enabled(kName, "channel2");
                          channel4Enabled = enabled(kName, "channel4");
                          visibleEnabled = enabled(kName, "visibleAreaOnly");
                          roisEnabled = enabled(kName, "includeRois");
                          click(kName, "activeRoiOnly");
                      },
                      [&] { click(kName, "omitImage"); },
                      [&] { click(kName, "cancel"); }});
    const PictureOptions before = o;
    EXPECT_EQ(pictPrefDialog(o, &seq), 257);
    EXPECT_TRUE(gapClosed);         // channels 1 and 3 on: 2 joins them
    EXPECT_FALSE(channel2Enabled);  // and cannot be left out
    EXPECT_FALSE(channel4Enabled);  // three panels only
    EXPECT_FALSE(visibleEnabled);   // ruled out by the actual pixel size
    EXPECT_FALSE(roisEnabled);      // no ROIs
    EXPECT_TRUE(o == before);

    // Channels toggled off one by one: the last one stays on.
    PictureOptions one = defaultPictureOptions();
    one.channel2 = one.channel3 = one.channel4 = 0;
    soonSteps(kName, {[&] { click(kName, "channel1"); },
                      [&] {
                          lastChannelKept = checked(kName, "channel1");
                          click(kName, "fullFrame");
                      },
                      [&] { click(kName, "plotRaw1"); },
                      [&] { click(kName, "ok"); }});
    EXPECT_EQ(pictPrefDialog(one, nullptr), 0);
    EXPECT_TRUE(lastChannelKept);
    EXPECT_EQ(one.channel1, 1);
    EXPECT_EQ(one.fullFrame, 0);
    EXPECT_EQ(one.plotRaw1, 1);  // every plot is offered without an image
}

TEST_F(SeqDialogs, BackgroundPreviewsThresholdsInTheMaskAndReadsBackOnOk)
{
    OwnPrefs prefs;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 4, 2, 2, 1, 1), 0);
    std::uint8_t* px = static_cast<std::uint8_t*>(seq.frameData(0, 1, 0, 0));
    ASSERT_NE(px, nullptr);
    for (int i = 0; i < 8; ++i)
        px[i] = std::uint8_t(i * 10);  // channel 2: 0, 10, ... 70
    seq.displayRanges[1].dispMin = 0;
    seq.fixedBackgroundOn = 1;
    *seq.backgroundValues.at(0) = 12.25;
    seq.ratioLevels[2] = 33;  // a channel the image lacks
    seq.bleedThroughOn = 0;
    *seq.bleedThroughParams.at(0) = 4.5;
    const auto masksBefore = seq.pixelMasks.count();
    const char* kName = "DialogBioImageBackgroundPref";
    bool held = false;
    backgroundSliderMouseHeld() = [&] { return held; };

    std::string shownFixed;
    bool fixedModeShown = false, previewMarked = false, restoredAfterRelease = false;
    soonSteps(kName, {[&] {
                          shownFixed = child<QLineEdit>(kName, "fixed1")->text().toStdString();
                          fixedModeShown = checked(kName, "modeFixed");
                          held = true;
                          typeInto(kName, "threshold2", "25");
                      },
                      [&] {
                          // Pixels 0, 10 and 20 of channel 2 fall under 25.
                          const unsigned char* bits = seq.pixelMasks.count() ? seq.pixelMasks.at(0)->data() : nullptr;
                          previewMarked = bits && (bits[0] & 0xff) == 0x07;
                          held = false;
                          typeInto(kName, "threshold2", "25");
                      },
                      [&] {
                          restoredAfterRelease = seq.pixelMasks.count() == masksBefore;
                          click(kName, "modeNone");
                      },
                      [&] { typeInto(kName, "fixed2", "7"); },
                      [&] { click(kName, "ignoreMaskedPixels"); },
                      [&] { click(kName, "ok"); }});
    EXPECT_EQ(backgroundPrefDialog(seq), 0);
    EXPECT_EQ(shownFixed, "12.2");
    EXPECT_TRUE(fixedModeShown);
    EXPECT_TRUE(previewMarked);
    EXPECT_TRUE(restoredAfterRelease);
    EXPECT_EQ(seq.pixelMasks.count(), masksBefore);
    // Typing a fixed value in mode none switched back to fixed values.
    EXPECT_EQ(backgroundMode(seq), int(bgFixedValues));
    EXPECT_EQ(*seq.backgroundValues.at(1), 7);
    EXPECT_EQ(seq.ratioLevels[1], 25);
    EXPECT_EQ(seq.ratioLevels[2], 33);
    EXPECT_EQ(seq.ignoreMaskedPixels, 1);
    EXPECT_EQ(*seq.bleedThroughParams.at(0), 4.5);  // crosstalk off: parameters untouched
    EXPECT_TRUE(seq.isModified());

    // Cancel keeps what the controls applied while open, and skips the read-back.
    soonSteps(kName, {[&] { click(kName, "modeNone"); }, [&] { click(kName, "ignoreUnderThresholdF1"); },
                      [&] { click(kName, "cancel"); }});
    EXPECT_EQ(backgroundPrefDialog(seq), 257);
    EXPECT_EQ(backgroundMode(seq), int(bgNone));
    EXPECT_EQ(seq.ignoreUnderThresholdF1, 0);
    backgroundSliderMouseHeld() = nullptr;
}

// OK on a one-channel image reads back its one threshold field; the hidden
// thresholds of channels 2 to 4 keep their values, fractions and negatives too,
// which their integer fields could not show.
TEST_F(SeqDialogs, BackgroundOkLeavesTheHiddenThresholdsOfAOneChannelImage)
{
    OwnPrefs prefs;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 4, 2, 1, 1, 1), 0);
    ASSERT_EQ(seq.wavelengthCount, 1);
    seq.ratioLevels[0] = 3;
    seq.ratioLevels[1] = 10.5f;
    seq.ratioLevels[2] = -5;
    seq.ratioLevels[3] = 70000.25f;
    const char* kName = "DialogBioImageBackgroundPref";
    soonSteps(kName, {[&] { typeInto(kName, "threshold1", "12"); }, [&] { click(kName, "ok"); }});
    EXPECT_EQ(backgroundPrefDialog(seq), 0);
    EXPECT_EQ(seq.ratioLevels[0], 12);
    EXPECT_EQ(seq.ratioLevels[1], 10.5f);
    EXPECT_EQ(seq.ratioLevels[2], -5);
    EXPECT_EQ(seq.ratioLevels[3], 70000.25f);
}

// The scale dialog shows the calibration to three decimals; OK keeps a pixel
// size or z step that the user left as shown and takes one that was typed.
TEST_F(SeqDialogs, TheScaleDialogKeepsTheCalibrationItShowsRoundedAndTakesATypedOne)
{
    constexpr const char* kName = "DialogBioImageSetScale";
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 3), 0);
    struct Case {
        float pixelSize, zStep;
        const char* typedSize;  // none: the field is left as shown
        float pixelSizeAfter, zStepAfter;
    };
    const Case cases[] = {
        {0.1686747f, 0.1625f, nullptr, 0.1686747f, 0.1625f},
        {0.0004f, 2.0f, nullptr, 0.0004f, 2.0f},  // shown as 0.000
        {0.1686747f, 0.1625f, "0.2", 0.2f, 0.1625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelSize);
        seq.scaleBar.pixelSizeUm = c.pixelSize;
        seq.zStepUm = c.zStep;
        std::vector<std::function<void()>> steps;
        if (c.typedSize)
            steps.push_back([&] { typeInto(kName, "pixelSize", c.typedSize); });
        steps.push_back([&] { click(kName, "ok"); });
        soonSteps(kName, steps);
        EXPECT_EQ(seq.scaleBar.runDialog(seq), 0);
        EXPECT_EQ(seq.scaleBar.pixelSizeUm, c.pixelSizeAfter);
        EXPECT_EQ(seq.zStepUm, c.zStepAfter);
    }
}
