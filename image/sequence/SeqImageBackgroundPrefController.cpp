/*
 * Runs the modal background dialog of a sequence and writes its choices into the image. Fields are
 * filled from the image, then a loop handles one item tag at a time until a closing tag arrives;
 * mode, fixed value and threshold edits reach the image during the loop, while the check boxes and
 * crosstalk settings wait for acceptance. Crosstalk passes through named preference values,
 * written before the loop and read back after it. Threshold commands also reach the dialog's own
 * handler, which drives the mask preview.
 */
#include <QApplication>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBackground.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SweepImageFactory.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

// The radio button tags are the mode numbers themselves, so a clicked tag can be used as a mode
// without a lookup.
constexpr long kModeTags[4] = {bgFrame, bgLastRoi, bgFixedValues, bgNone};
// The position is the channel: tag 10 holds the fixed value of channel 0, tag 9 of channel 1, tag
// 17 of channel 2.
constexpr long kFixedTags[3] = {10, 9, 17};
// Must stay in step with the tag list in backgroundSliderCommand, which maps the same tags to
// channels.
constexpr long kThresholdTags[4] = {16, 20, 21, 22};
constexpr long kCrosstalkTag = 30;
constexpr double kFieldMax = 2147483647.0;

int indexOf(const long* tags, int n, long tag)
{
    const long* p = std::find(tags, tags + n, tag);
    return p == tags + n ? -1 : int(p - tags);
}

// A typed field value kept inside the fields' range; keep when nothing usable is typed.
double fieldValue(windowT& dialog, long tag, double keep)
{
    const double v = dialog.itemDoubleValue(tag);
    // A typed -5 becomes 0, while NaN or infinity gives back the old value; clamping alone would
    // let NaN through.
    return std::isfinite(v) ? std::clamp(v, 0.0, kFieldMax) : keep;
}

// Grows the list until the channel exists, so even reading a value can lengthen it. Do not hold
// the reference across a call for a higher channel, since growing may move the storage.
double& fixedValue(BioImage& im, int channel)
{
    if (im.backgroundValues.count() <= channel)
        im.backgroundValues.resize(channel + 1, true);
    return *im.backgroundValues.at(channel);
}

void redraw(BioImage& im)
{
    im.needsRender = 1;
    im.setNeedsDisplayInRect(nullptr);
}

void showMode(windowT& dialog, int mode)
{
    for (long t : kModeTags)
        dialog.setItemInteger(t, t == mode ? 1 : 0);
}

// The flags change at once, so the image behind the open dialog shows the new background straight
// away.
void enterMode(windowT& dialog, BioImage& im, int mode)
{
    applyBackgroundMode(im, mode);
    redraw(im);
    showMode(dialog, mode);
}

std::string crosstalkParamKey(std::int64_t i)
{
    return stringf("BioImageCaConcCrosstalkParam%d", int(i));
}

// The dialog's window: its threshold fields preview the pixels they would
// ignore in the image's mask while the mouse is held on them.
class BackgroundDlg : public windowT {
public:
    BackgroundDlg(BioImage& image) : image_(image), preview_(image) {}

    bool doCommand(long tag) override
    {
        if (indexOf(kThresholdTags, 4, tag) < 0)
            return windowT::doCommand(tag);
        // The hook may hold no function, and calling an empty one would throw; that case counts as
        // released.
        const bool held = backgroundSliderMouseHeld() && backgroundSliderMouseHeld()();
        backgroundSliderCommand(preview_, image_, int(tag), fieldValue(*this, tag, 0), held,
                                image_.frameCount() - 1);
        // The base class still gets the command after the preview has been updated.
        windowT::doCommand(tag);
        return true;
    }

    void restoreMask() { preview_.restore(); }

private:
    BioImage& image_;
    // Its destructor puts the saved mask back once more when the dialog goes out of scope, so a
    // mask changed while the dialog exists would be lost.
    BackgroundMaskPreview preview_;
};

} // namespace

// Returns a reference to the stored function so that the test for a held button can be replaced;
// by default any mouse button counts.
std::function<bool()>& backgroundSliderMouseHeld()
{
    static std::function<bool()> held = [] { return QApplication::mouseButtons() != Qt::NoButton; };
    return held;
}

// Returns 0 when accepted and kStatusCancelled when dismissed or when the window cannot be loaded;
// a sweep dialog that takes over supplies its own status.
int backgroundPrefDialog(SeqImage& seq)
{
    // A sweep image edits its whole processing set-up in its own dialog.
    if (int status = 0; sweepParamDialog() && sweepParamDialog()(seq, status))
        return status;
    BioImage& im = seq;
    const int channels = std::max(1, int(im.wavelengthCount));
    BackgroundDlg dialog(im);
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogBioImageBackgroundPref", controller, nullptr, "imaging.html#anchor1092390") != 0 ||
        !controller->widget())
        return kStatusCancelled;
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && im.window())
        w->openBeside(im.window());
    int mode = backgroundMode(im);
    for (int c = 0; c < 3; ++c)
        dialog.setItemText(kFixedTags[c], "%.1f", fixedValue(im, c));
    // A single-channel image keeps its second fixed value visible if either F2 setting is present.
    const bool secondHidden = channels == 1 && !im.firstF2 && !im.lastF2;
    hideDialogItem(dialog, 9, secondHidden);
    hideDialogItem(dialog, 11, secondHidden);
    hideDialogItem(dialog, 18, channels < 3);
    hideDialogItem(dialog, 17, channels < 3);
    dialog.setItemInteger(3, im.ignoreUnderThreshold ? 1 : 0);
    for (int c = 0; c < 4; ++c)
        dialog.setItemInteger(kThresholdTags[c], long(im.ratioLevels[c]));
    hideDialogItem(dialog, 22, channels < 4);
    hideDialogItem(dialog, 25, channels < 4);
    dialog.setItemInteger(13, im.ignoreUnderThresholdF1 ? 1 : 0);
    dialog.setItemInteger(15, seq.ignoreMaskedPixels ? 1 : 0);

    const Global crosstalk{kv::Value("BioImageCrosstalk")};
    Global{kv::Value("BioImageCrosstalkEnable")}.setValue(kv::Value(channels > 1));
    crosstalk.setValue(kv::Value(im.bleedThroughOn != 0));
    // True for one or two channels: 2 gives true, 3 gives false.
    Global{kv::Value("BioImageCaConcCrosstalk2var")}.setValue(kv::Value(channels < 3));
    // Parameters are published just when crosstalk is on; otherwise the preferences keep what they
    // already held.
    if (im.bleedThroughOn && im.bleedThroughParams.count() > 0)
        for (std::int64_t i = 0; i < im.bleedThroughParams.count(); ++i)
            Pref{kv::Value(crosstalkParamKey(i))}.setValue(kv::Value(*im.bleedThroughParams.at(i)));
    dialog.setItemInteger(kCrosstalkTag, im.bleedThroughOn ? 1 : 0);
    enableDialogItem(dialog, kCrosstalkTag, channels > 1);
    showMode(dialog, mode);

    long end = 0;
    for (;;) {
        const long tag = dialog.modalLoop(false);
        // These three tags close the dialog, and 1 alone counts as acceptance further down.
        if (tag == 1 || tag == 2 || tag == 0) {
            end = tag;
            break;
        }
        if (indexOf(kModeTags, 4, tag) >= 0) {
            mode = int(tag);
            enterMode(dialog, im, mode);
        } else if (const int c = indexOf(kFixedTags, 3, tag); c >= 0) {
            // Typing a fixed value also selects the fixed-values mode, so the number takes effect
            // without a click on its radio button.
            fixedValue(im, c) = fieldValue(dialog, tag, fixedValue(im, c));
            mode = bgFixedValues;
            enterMode(dialog, im, mode);
        } else if (const int t = indexOf(kThresholdTags, 4, tag); t >= 0) {
            im.ratioLevels[t] = float(fieldValue(dialog, tag, im.ratioLevels[t]));
        } else if (tag == kCrosstalkTag) {
            crosstalk.setValue(kv::Value(dialog.isItemChecked(kCrosstalkTag)));
        }
    }
    // Comes before both exits, so preview marks neither stay after a cancel nor enter the redraw
    // after acceptance.
    dialog.restoreMask();
    if (end != 1) {
        redraw(im);
        return kStatusCancelled;
    }

    // The fields are read again on acceptance, which picks up text that never reached the loop as
    // a command.
    for (int c = 0; c < 3; ++c)
        fixedValue(im, c) = fieldValue(dialog, kFixedTags[c], fixedValue(im, c));
    im.ignoreUnderThreshold = dialog.isItemChecked(3);
    // Thresholds of channels the image lacks are hidden and stay as they are.
    for (int c = 0; c < std::min(channels, 4); ++c)
        im.ratioLevels[c] = float(fieldValue(dialog, kThresholdTags[c], im.ratioLevels[c]));
    im.ignoreUnderThresholdF1 = dialog.isItemChecked(13);
    seq.ignoreMaskedPixels = dialog.isItemChecked(15);
    im.bleedThroughOn = crosstalk.boolForKey(false);
    // With crosstalk off the stored parameters are left untouched. The loop fills existing entries
    // and adds none.
    if (im.bleedThroughOn)
        for (std::int64_t i = 0; i < im.bleedThroughParams.count(); ++i)
            *im.bleedThroughParams.at(i) = Pref{kv::Value(crosstalkParamKey(i))}.doubleForKey(0);
    // Buffers are cleared before dependants are told and the redraw is requested, so that neither
    // works from images made with the old settings.
    clearImageBufferSet(im.bufferSet);
    messageT m;
    m.code = 31260;
    seq.broadcastToDependants(m);
    redraw(im);
    im.setModified(true);
    return 0;
}
