// The ratio and calcium parameter dialog ("DialogCalciumConc"): how an image's
// ratio channel is formed, where F0 comes from, the scaling, the extra ratio
// channels of three- and four-channel images, and the dye calibration with its
// constants. It edits the image's record in place; the caller keeps a copy and
// puts it back unless the answer is 0.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/alert.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dialogHost.h"

namespace {

// Controls are looked up by these numbers, so they must agree with the tags in the dialog's
// layout. The unscoped type with base long lets them go straight into the tag parameters and serve
// as case labels.
enum : long {
    tOK = 1, tCancel = 2, tFura = 4, tLabel1 = 5, tLabel2 = 6, tRmaxLabel = 7, tBetaLabel = 8, tConst1 = 9,
    tConst2 = 10, tRmax = 11, tBeta = 12, tFuraLabel = 13, tViscLabel = 14, tVisc = 15, tDefaultsLabel = 16,
    tDefaultValues = 17, tSetDefault = 18, tDefault1 = 19, tDefault2 = 20, tDefault3 = 21, tDefault4 = 22,
    tDefault5 = 23, tModeF1F2 = 24, tModeF2F1 = 25, tRText = 26, tModeFF0 = 27, tModeFminusF0 = 29, tF0Group = 30,
    tF0Frames = 31, tF0Image = 32, tModeDeltaF = 34, tNegate = 35, tPercent = 36, tLog = 37, tFrameText = 38,
    tF0Frame = 39, tF0Average = 41, tCurrentFrame = 42, tF0ImageName = 43, tFluo = 44, tFluoLabel = 45,
    tFuraptra = 46, tFuraptraLabel = 47, tF0Previous = 48, tF0Nxn = 49, tNLabel = 50, tN = 51, tF0NxnLowest = 52,
    tLowestLabel = 53, tLowest = 54, tF3Label = 55, tF3Ratio = 56, tF4Label = 57, tF4Ratio = 58, tF3F4 = 59,
    tF0Lines = 60, tLineFromLabel = 61, tLineFrom = 62, tLineCountLabel = 63, tLineCount = 64, tF4F3 = 65,
    tModeFlim = 100, tModeNoDivide = 120, tBoxCaConc = 300, tBoxInsideCaConc = 301
};

// Modes 1 to 3 are the F/F0, delta F and F-F0 choices, which need an F0. Mode 0 does not divide, 4
// and 5 are F1/F2 and F2/F1, and 6 is the FLIM mode.
bool normalising(std::int32_t mode) { return mode == 1 || mode == 2 || mode == 3; }

// A thin wrapper over the window for the loop below. A tag with no view is skipped by enable and
// hide, so a layout that lacks a control does not stop the dialog.
struct Dialog {
    windowT& w;
    kv::host::View* item(long tag)
    {
        kv::host::View* content = w.contentView();
        return content ? content->viewWithTag(tag) : nullptr;
    }
    void enable(long tag, bool on)
    {
        if (kv::host::View* v = item(tag))
            v->setEnabled(on);
    }
    void hide(long tag, bool hidden)
    {
        if (kv::host::View* v = item(tag))
            v->setHidden(hidden);
    }
    void check(long tag, bool on) { w.setItemInteger(tag, on ? 1 : 0); }
    // The constants are shown with two decimals and later read back from the same text, so this
    // format also decides the precision they keep after a confirmed dialog.
    void number(long tag, double v) { w.setItemText(tag, "%.2f", v); }
    double value(long tag) { return w.itemDoubleValue(tag); }
    long whole(long tag)
    {
        // Fractions are cut toward zero, so 3.9 gives 3, and infinity or not-a-number gives 0. The
        // limit of two thousand million leaves room for the callers to subtract 1 and narrow to 32
        // bits without overflow.
        const double v = w.itemDoubleValue(tag);
        return std::isfinite(v) ? long(std::clamp(std::trunc(v), -2.0e9, 2.0e9)) : 0;
    }
};

} // namespace

// While no function is installed here, choosing an F0 image reports kStatusNotSupported. An
// installed function answers 0 on success.
std::function<int(BioImage&)> ratioDialogChooseF0Image;

// Each pass of the loop draws the controls from the record, waits for a click and changes the
// record accordingly, so the record is the single source of what is shown. Frame, line and
// smoothing numbers are the exception: they stay in their fields until OK. The answer is 0 for OK,
// kStatusCancelled for Cancel or a closed window, and kStatusError when there is no image or the
// window cannot be loaded.
int runRatioParamDialog(BioImage::Ratio& r)
{
    BioImage* image = r.image;
    if (!image)
        return kStatusError;
    // These defaults fill the column beside the constants and are what the default-values button
    // restores. The set-default button replaces them.
    BioImage::Ratio kept = defaultRatioParams(*image);

    windowT window;
    if (window.loadNibWindow("DialogCalciumConc", nullptr, nullptr, "imaging.html#imageLocalOptionRatioparam") != 0 ||
        !window.hasController())
        return kStatusError;
    Dialog d{window};
    // The sizes the re-layout starts from.
    kv::host::View* box = d.item(tBoxCaConc);
    kv::host::View* inside = d.item(tBoxInsideCaConc);
    kv::host::View* content = window.contentView();
    // Every later layout is computed from these first measurements and not from the current
    // frames, so switching calibrations on and off repeatedly does not add up to a drifting
    // window.
    const double insideHeight = inside ? inside->frame().h : 0;
    const kv::host::Rect contentFrame = content ? content->frame() : kv::host::Rect{};
    const kv::host::Rect boxFrame = box ? box->frame() : kv::host::Rect{};
    // OK and Cancel lie below the box: they keep their place at the bottom as the window shrinks.
    struct Button {
        kv::host::View* view;
        kv::host::Rect frame;
    };
    std::vector<Button> bottomButtons;
    for (long tag : {1L, 2L})
        if (kv::host::View* b = d.item(tag))
            bottomButtons.push_back({b, b->frame()});

    const bool two = isTwoWavelength(*image);
    const bool flim = image->flimStore != nullptr;
    if (flim && r.ratioMode == 6) {
        r.ratioMode = 1;
        r.calcium = 0;
    }
    if (!flim) {
        d.check(tModeFlim, false);
        d.enable(tModeFlim, false);
    }
    // The indices count from 0 and leave out the auxiliary frames at the start and the trailing
    // ones. With 100 frames, 2 auxiliary and 3 trailing, the range is 2 to 96, which is 95 frames,
    // and the label starts at 3. The count is at least 1 so that the clamp at OK has valid bounds.
    const std::int64_t firstUsable = image->auxFrameCount();
    const std::int64_t lastUsable = image->frameCount() - 1 - image->trailingFrameCount();
    const std::int64_t usable = std::max<std::int64_t>(lastUsable - firstUsable + 1, 1);
    window.setItemText(tFrameText, "frame# (%ld..)", long(firstUsable + 1));
    // These fields are filled once, before the loop, so what is typed into them survives the
    // passes until OK reads it. Frame numbers are shown counting from 1.
    window.setItemInteger(tF0Frame, long(r.f0Frame() + 1));
    window.setItemInteger(tF0Average, long(r.f0AverageFrameN()));
    // When the record is not in a smoothing mode, the fields offer 15 and 10. These reach the
    // record only if such a mode is selected when OK is pressed.
    window.setItemInteger(tN, r.f0mode == 4 || r.f0mode == 5 ? r.f0Smooth.nxn : 15);
    window.setItemInteger(tLowest, r.f0mode == 5 ? r.f0Smooth.lowestN : 10);
    const int channels = image->wavelengthCount;
    for (long t : {tF4Label, tF4Ratio, tF3F4, tF4F3})
        d.enable(t, channels > 3);
    for (long t : {tF3Label, tF3Ratio})
        d.enable(t, channels > 2);

    // This acts on the image at once and not on the record. The F0 image is released before the
    // refresh, so that the refresh finds it gone.
    auto dropF0Image = [&] {
        if (auto* offline = dynamic_cast<SeqImageOffline*>(image))
            if (offline->externalF0) {
                offline->externalF0.reset();
                offline->refreshExternalF0Window();
            }
    };

    // Starting with relayout set makes the first pass size the window and fill in the constants
    // before the sheet is opened further down.
    bool relayout = true, first = true;
    kv::host::DialogHost* host = kv::host::dialogHost();
    kv::host::Window* parent = image->window();
    const bool sheet = host && parent && window.window();
    int result = kStatusCancelled;
    for (;;) {
        // These flags describe the record as it is drawn in this pass. They are used again after
        // the click, when the record is about to change, to tell which calibration the constants
        // on the screen belong to.
        const bool calibrated = r.calibrates();
        const bool furaOn = r.furaCalibrationApplies();
        const bool furaptraOn = r.furaptraCalibrationApplies();
        const bool fluoOn = calibrated && r.calcium == 2;
        // A two-wavelength image in mode 4 or 5 divides one channel by the other and needs no F0.
        // For other images, modes above 3 still count as using one.
        const bool f0Applies = normalising(r.ratioMode) || (r.ratioMode > 3 && !two);
        const bool notFlim = r.ratioMode != 6;

        d.check(tModeNoDivide, r.ratioMode == 0);
        d.check(tModeFF0, r.ratioMode == 1);
        d.check(tModeDeltaF, r.ratioMode == 2);
        d.check(tModeFminusF0, r.ratioMode == 3);
        d.check(tModeF1F2, r.ratioMode == 4);
        d.check(tModeF2F1, r.ratioMode == 5);
        d.check(tModeFlim, r.ratioMode == 6);
        for (long t : {tModeFF0, tModeDeltaF, tModeFminusF0})
            d.enable(t, !calibrated);
        for (long t : {tModeF1F2, tModeF2F1})
            d.enable(t, two && !fluoOn && !furaptraOn && notFlim);
        d.enable(tF0Group, notFlim);
        for (long t : {tF0Frames, tF0Previous, tF0Image, tF0Nxn, tF0NxnLowest})
            d.enable(t, notFlim && f0Applies);
        d.check(tF0Frames, r.f0mode == 0);
        d.check(tF0Previous, r.f0mode == 1);
        d.check(tF0Lines, r.f0mode == 2);
        d.check(tF0Image, r.f0mode == 3 && f0Applies && r.ratioMode != 0);
        d.check(tF0Nxn, r.f0mode == 4);
        d.check(tF0NxnLowest, r.f0mode == 5);
        for (long t : {tLineFromLabel, tLineCountLabel, tLineFrom, tLineCount})
            d.enable(t, r.f0mode == 2);
        // The first line counts from 0 in the record and from 1 in the field; OK subtracts the 1
        // again.
        window.setItemInteger(tLineFrom, r.f0Line.from + 1);
        window.setItemInteger(tLineCount, r.f0Line.averageN);
        auto* sequence = dynamic_cast<SeqImage*>(image);
        BioImage* f0 = sequence ? sequence->externalF0Image() : nullptr;
        // The length is bounded because the identifier sits in a fixed-size field that may have no
        // terminator. A single space is shown when there is no valid F0 image.
        window.setItemString(tF0ImageName, f0 && f0->databuf_valid
                                               ? std::string(f0->data_id, strnlen(f0->data_id, ElOp::dataIdLength))
                                               : std::string(" "));
        d.enable(tNLabel, r.f0mode == 4 || r.f0mode == 5);
        d.enable(tN, r.f0mode == 4 || r.f0mode == 5);
        d.enable(tLowestLabel, r.f0mode == 5);
        d.enable(tLowest, r.f0mode == 5);
        d.enable(tCurrentFrame, f0Applies && r.f0mode == 0);
        d.check(tNegate, r.minusDisp);
        // Percent and logarithm share one member, 2 for percent and 1 for logarithm, so choosing
        // one replaces the other. The F3/F4 and F4/F3 boxes below share calcF3F4 in the same way.
        d.check(tPercent, r.logOrPercent == 2);
        d.check(tLog, calibrated && r.logOrPercent == 1);
        d.enable(tNegate, f0Applies && !calibrated);
        d.enable(tPercent, f0Applies && !calibrated);
        d.enable(tLog, calibrated);
        d.check(tF3Ratio, r.calcF3ratio);
        d.check(tF4Ratio, r.calcF4ratio);
        d.check(tF3F4, r.calcF3F4 == 1);
        d.check(tF4F3, r.calcF3F4 == 2);
        d.check(tFura, furaOn);
        d.check(tFluo, fluoOn);
        d.check(tFuraptra, furaptraOn);
        d.enable(tFura, two && !normalising(r.ratioMode) && r.ratioMode != 6);
        d.enable(tFluo, f0Applies && notFlim);
        d.enable(tFuraptra, f0Applies && notFlim);
        // The first two constants serve all three calibrations under changing labels, while the
        // others belong to fura alone and are hidden for the rest.
        for (long t : {tLabel1, tLabel2, tConst1, tConst2, tDefault1, tDefault2})
            d.hide(t, !calibrated);
        for (long t : {tRmax, tBeta, tVisc, tDefault3, tDefault4, tDefault5, tRmaxLabel, tBetaLabel, tViscLabel, tRText})
            d.hide(t, !furaOn);

        // This runs only when requested, because it refills the constant fields from the record.
        // Doing so on every pass would wipe out numbers typed but not yet read back.
        if (relayout) {
            // Without a calibration the box of constants is cut away and the window shrinks.
            const double collapse = calibrated ? 0 : insideHeight;
            window.setContentSize(contentFrame.w, contentFrame.h - collapse);
            // The box keeps the origin measured at the start (frames count from
            // the bottom), so its top stays under the ratio controls in the
            // shrunk window and its lower part, the constants, is cut off.
            if (box)
                box->setFrame({boxFrame.x, boxFrame.y, boxFrame.w, boxFrame.h - collapse});
            if (inside)
                inside->setHidden(collapse > 0);
            // (Frames count from the bottom of the window, as the dialog's layout does.)
            for (const Button& b : bottomButtons)
                b.view->setFrameOrigin(b.frame.x, b.frame.y);
            window.setItemString(tLabel1, furaOn ? "Kd" : "Kapp");
            window.setItemString(tLabel2, furaOn ? "Rmin" : "Fmax/Fmin");
            window.setItemString(tRText, r.ratioMode == 4 ? "R = F1/F2" : "R = F2/F1");
            // Without a calibration this falls to the furaptra values, which does not show because
            // the fields are hidden then.
            const auto& dye = fluoOn ? r.fluo : r.furaptra;
            const auto& dyeDefault = fluoOn ? kept.fluo : kept.furaptra;
            d.number(tConst1, furaOn ? r.fura.Kd : dye.Kapp);
            d.number(tConst2, furaOn ? r.fura.Rmin : dye.FmaxFmin);
            d.number(tDefault1, furaOn ? kept.fura.Kd : dyeDefault.Kapp);
            d.number(tDefault2, furaOn ? kept.fura.Rmin : dyeDefault.FmaxFmin);
            d.number(tRmax, r.fura.Rmax);
            d.number(tBeta, r.fura.beta);
            d.number(tVisc, r.fura.visc);
            d.number(tDefault3, kept.fura.Rmax);
            d.number(tDefault4, kept.fura.beta);
            d.number(tDefault5, kept.fura.visc);
            d.enable(tFuraLabel, furaOn);
            d.enable(tFluoLabel, fluoOn);
            d.enable(tFuraptraLabel, furaptraOn);
            for (long t : {tLabel1, tLabel2, tDefaultsLabel, tDefaultValues, tSetDefault, tDefault1, tDefault2})
                d.enable(t, calibrated);
            relayout = false;
        }
        if (first) {
            // The sheet opens after the layout above, so it appears in its final size with its
            // fields filled.
            if (sheet)
                host->beginSheet(window.window(), parent);
            first = false;
        }

        const long tag = window.modalLoop(false);
        // Typed constants are saved before the switch below changes the calibration. Going from
        // fluo to furaptra stores the fields in r.fluo first, and the new layout then loads
        // r.furaptra. A click on the calibration already in force is excluded, so switching it off
        // drops unsaved typing.
        if (tag == tOK || tag == tFura || tag == tSetDefault || tag == tFluo || tag == tFuraptra) {
            if (furaOn && tag != tFura) {
                r.fura = {d.value(tConst1), d.value(tConst2), d.value(tRmax), d.value(tBeta), d.value(tVisc)};
            } else if (fluoOn && tag != tFluo) {
                r.fluo = {d.value(tConst1), d.value(tConst2)};
            } else if (furaptraOn && tag != tFuraptra) {
                r.furaptra = {d.value(tConst1), d.value(tConst2)};
            }
        }
        const bool on = window.isItemChecked(tag);
        switch (tag) {
        case tOK: {
            if (r.f0mode == 2) {
                r.f0Line.from = std::int32_t(d.whole(tLineFrom) - 1);
                r.f0Line.averageN = std::int32_t(d.whole(tLineCount));
            }
            if (r.f0mode == 4 || r.f0mode == 5)
                r.f0Smooth.nxn = std::int32_t(d.whole(tN));
            if (r.f0mode == 5)
                r.f0Smooth.lowestN = std::int32_t(d.whole(tLowest));
            // The frame fields take what their sliders allow.
            r.f0Frame_ = std::clamp<std::int64_t>(d.whole(tF0Frame), firstUsable + 1,
                                                  std::max(firstUsable, lastUsable) + 1) - 1;
            r.f0AverageFrameN_ = std::clamp<std::int64_t>(d.whole(tF0Average), 1, usable);
            result = 0;
            break;
        }
        case tCancel:
        case 0: result = kStatusCancelled; break;
        case tModeNoDivide: r.ratioMode = 0; break;
        case tModeFF0: r.ratioMode = 1; r.calcium = 0; break;
        case tModeDeltaF: r.ratioMode = 2; r.calcium = 0; break;
        case tModeFminusF0: r.ratioMode = 3; break;
        case tModeF1F2: r.ratioMode = 4; r.calcium = 0; break;
        case tModeF2F1: r.ratioMode = 5; break;
        // Without a flimStore the click changes nothing, and the next pass draws the previous mode
        // again.
        case tModeFlim:
            if (flim) {
                r.ratioMode = 6;
                r.calcium = 0;
            }
            break;
        case tF0Frames: r.f0mode = 0; dropF0Image(); break;
        case tF0Previous: r.f0mode = 1; dropF0Image(); break;
        case tF0Lines: r.f0mode = 2; break;
        case tF0Nxn: r.f0mode = 4; dropF0Image(); break;
        case tF0NxnLowest: r.f0mode = 5; dropF0Image(); break;
        case tF0Image:
            if (on) {
                // The F0 mode changes only after an image has been chosen successfully and the
                // ratio mode can use it. On failure the alert is shown and the next pass restores
                // the check mark from the record.
                const int st = ratioDialogChooseF0Image ? ratioDialogChooseF0Image(*image) : kStatusNotSupported;
                if (st != 0)
                    alertForError(st);
                else if (normalising(r.ratioMode) || (r.ratioMode != 0 && !two))
                    r.f0mode = 3;
            }
            break;
        // This fills in the text field alone; the record takes the frame at OK.
        case tCurrentFrame: window.setItemInteger(tF0Frame, long(image->currentFrame + 1)); break;
        case tNegate: r.minusDisp = on; break;
        case tPercent: r.logOrPercent = on ? 2 : 0; break;
        // The stored value is flipped instead of reading the box, so percent (2) turns into
        // logarithm (1), and logarithm turns into 0.
        case tLog: r.logOrPercent = r.logOrPercent != 1 ? 1 : 0; break;
        case tF3Ratio: r.calcF3ratio = on; break;
        case tF4Ratio: r.calcF4ratio = on; break;
        case tF3F4: r.calcF3F4 = on ? 1 : 0; break;
        case tF4F3: r.calcF3F4 = on ? 2 : 0; break;
        case tFura:
            // Fura needs two wavelengths and a mode outside 1 to 3 and 6. Switching it on starts
            // with F1/F2 even if F2/F1 was chosen, and clears the sign and percent options, whose
            // controls are disabled during a calibration.
            if (on && two && !normalising(r.ratioMode) && r.ratioMode != 6) {
                r.calcium = 1;
                r.minusDisp = false;
                r.logOrPercent = 0;
                r.ratioMode = 4;
            } else {
                r.calcium = 0;
            }
            relayout = true;
            break;
        case tFluo:
        case tFuraptra:
            // These dyes work from F/F0, so switching one on sets mode 1, and mode 0 or FLIM does
            // not qualify. A click that unchecks the box, or one made in an unsuitable mode,
            // removes the calibration.
            if (on && (normalising(r.ratioMode) || (!two && r.ratioMode != 0 && r.ratioMode != 6))) {
                r.calcium = tag == tFluo ? 2 : 3;
                r.minusDisp = false;
                r.logOrPercent = 0;
                r.ratioMode = 1;
            } else {
                r.calcium = 0;
            }
            relayout = true;
            break;
        case tDefaultValues:
            // The constants of all three calibrations are restored, not just those on the screen.
            // Typed numbers are not read back for this button, and the new layout replaces them.
            r.fura = kept.fura;
            r.fluo = kept.fluo;
            r.furaptra = kept.furaptra;
            relayout = true;
            break;
        case tSetDefault:
            // The constants on the screen were already copied into the record before the switch,
            // so the new defaults include what has just been typed.
            kept = static_cast<const BioImage::RatioBase&>(r);
            storeDefaultRatioParams(r);
            break;
        default: break;
        }
        // The breaks above leave just the switch, so the end of the dialog needs this separate
        // test.
        if (tag == tOK || tag == tCancel || tag == 0)
            break;
    }
    // The sheet is detached from its parent before the window is hidden, and only if it was opened
    // as one.
    if (sheet)
        host->endSheet(window.window());
    window.setVisible(false);
    return result;
}
