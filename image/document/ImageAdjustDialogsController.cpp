/*
 * Runs the modal dialogs for an image's tiling overlap, channel offset, time stamp and measuring
 * display, and registers them as image commands during static initialization. A dialog fills its
 * controls and then loops on modalLoop until tag 0, 1 or 2 ends it. The tiling and offset dialogs
 * change the image while open and restore the old values unless tag 1 ends them. The time stamp
 * dialog writes its options only on tag 1, and the measuring dialog stores preferences at once,
 * with no way back.
 */
#include "image/document/ImageAdjustDialogsController.h"

#include <QColor>
#include <QColorDialog>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/DialogMatrixNS.h"
#include "image/document/ImageAdjustments.h"
#include "image/document/ImageCommands.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

constexpr char kShowBoundary[] = "BioImage_showSubrectBoundary";

// Loads a dialog window with a Qt controller; false when it cannot be shown.
bool load(windowT& dialog, const char* nib, wincNS*& controller)
{
    // Success also means that the controller has a widget, which the dialogs rely on when they
    // pass it on as the root of their matrix cells.
    controller = new wincNS;
    return dialog.loadNibWindow(nib, controller) == 0 && controller->widget();
}

void setItemIntegerPair(windowT& dialog, long tag1, long tag2, std::int32_t first, std::int32_t second)
{
    dialog.setItemInteger(tag1, first);
    dialog.setItemInteger(tag2, second);
}

// A whole number typed into a field, kept inside low .. high; keep when nothing usable is typed.
std::int32_t typedInteger(windowT& dialog, long tag, double low, double high, std::int32_t keep)
{
    const double v = dialog.itemDoubleValue(tag);
    // Clamping comes before the cast, so low and high must themselves fit 32 bits. Typing 12.9
    // gives 12 and -3.7 gives -3; NaN or an infinity gives keep.
    return std::isfinite(v) ? std::int32_t(std::clamp(std::trunc(v), low, high)) : keep;
}

void endEditing(windowT& dialog)
{
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
}

void rerender(BioImage& im)
{
    im.needsRender = 1;
    im.setNeedsDisplayInRect(nullptr);
}

std::optional<RGBColor> pickWithQt(const RGBColor& current)
{
    // Colours stay at 16 bits per channel in both directions, so an unchanged choice is not
    // rounded to 8 bits. Qt reports a cancelled dialog as an invalid colour.
    const QColor start = QColor::fromRgba64(current.red, current.green, current.blue);
    const QColor chosen = QColorDialog::getColor(start, nullptr, QString());
    if (!chosen.isValid())
        return std::nullopt;
    const QRgba64 c = chosen.rgba64();
    return RGBColor{c.red(), c.green(), c.blue()};
}

} // namespace

std::function<std::optional<RGBColor>(const RGBColor&)>& timeStampColorPicker()
{
    // The picker is handed out by reference so that a caller can replace it; an empty function
    // turns the colour button of the time stamp dialog into a no-op.
    static std::function<std::optional<RGBColor>(const RGBColor&)> picker = pickWithQt;
    return picker;
}

int tilingDialog(BioImage& im)
{
    // The subrect boundaries are switched on while the overlap is edited. The preference is shared
    // state, so its earlier value is put back on each way out, before the last redraw.
    const Pref boundary{kv::Value(kShowBoundary)};
    const bool boundaryWas = boundary.boolForKey(true);
    boundary.setValue(kv::Value(true));
    rerender(im);
    const std::int32_t keptX = im.overlapX, keptY = im.overlapY;

    windowT dialog;
    wincNS* controller = nullptr;
    // Starting at 2 makes a dialog that fails to load end like a cancelled one, with the overlaps
    // restored and kStatusCancelled returned.
    long end = 2;
    if (load(dialog, "DialogBioImageTiling", controller)) {
        setItemIntegerPair(dialog, 3, 4, im.overlapX, im.overlapY);
        if (dialog.window() && im.window())
            moveWindowSideBySide(dialog.window(), im.window(), 0, 0, true);
        for (;;) {
            const long tag = dialog.modalLoop(false);
            if (tag == 1 || tag == 2 || tag == 0) {
                end = tag == 1 ? 1 : 2;
                break;
            }
            if (tag == 3 || tag == 4) {
                // The reference is both the target and the value to keep, so an unusable entry
                // leaves the overlap as it was.
                std::int32_t& v = tag == 3 ? im.overlapX : im.overlapY;
                v = typedInteger(dialog, tag, -2147483647.0, 2147483647.0, v);
                rerender(im);
            }
        }
    }
    boundary.setValue(kv::Value(boundaryWas));
    if (end != 1) {
        im.overlapX = keptX;
        im.overlapY = keptY;
        rerender(im);
        return kStatusCancelled;
    }
    rerender(im);
    return 0;
}

int gapCorrectionDialog(BioImage& im)
{
    constexpr double kLimit = 134217727;
    windowT dialog;
    wincNS* controller = nullptr;
    if (!load(dialog, "DialogBioImageGapCorrect", controller))
        return 0;
    dialog.setItemInteger(4, long(im.channel2Offset.x));
    dialog.setItemInteger(6, long(im.channel2Offset.y));
    // The fields show whole numbers, but the offset may hold a fraction. An offset of 2.7 is shown
    // as 2, and cancelling brings back 2.7 from this copy.
    const vec2<double> kept = im.channel2Offset;
    long tag = 0;
    for (;;) {
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        if (tag == 4 || tag == 6) {
            double& v = tag == 4 ? im.channel2Offset.x : im.channel2Offset.y;
            v = typedInteger(dialog, tag, -kLimit, kLimit, std::int32_t(v));
            // The buffers are flagged as changed before the redraw is requested, here and again
            // when the old offset is restored.
            im.bufferSet.setChangedFlags();
            rerender(im);
        }
    }
    // Cancelling still returns 0, unlike in tilingDialog, so the caller cannot tell the two
    // outcomes apart.
    if (tag != 1) {
        im.channel2Offset = kept;
        im.bufferSet.setChangedFlags();
        rerender(im);
    }
    return 0;
}

int timeStampOptionsDialog(TimeStampOptions& o, kv::host::Window* beside)
{
    windowT dialog;
    wincNS* controller = nullptr;
    if (!load(dialog, "DialogBioImageLapseDisp", controller))
        return kStatusCancelled;
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && beside)
        w->openBeside(beside);
    QWidget* root = controller->widget();
    dialogmatrix::connectCells(controller, root, 7);
    dialogmatrix::connectCells(controller, root, 10);
    dialogmatrix::selectCell(root, 7, o.atLeft ? 1 : 2);
    dialogmatrix::selectCell(root, 10, o.atTop ? 1 : 2);
    dialog.setItemInteger(19, o.visible ? 1 : 0);
    dialog.setItemInteger(5, TimeStampOptions::clampFontSize(o.fontSize));
    // The order must match the control tags 11 to 16: index 2, for example, ties tag 13 to
    // showMinutes. The pointers lead into o, so the same table fills the controls and later takes
    // their state back.
    std::uint8_t* units[6] = {&o.showDays, &o.showHours, &o.showMinutes,
                              &o.showSeconds, &o.showMilliseconds, &o.showMicroseconds};
    for (int i = 0; i < 6; ++i)
        dialog.setItemInteger(11 + i, *units[i] ? 1 : 0);
    dialog.setItemInteger(18, TimeStampOptions::clampDecimals(o.decimals));
    // Picked colours collect in this copy and reach o only on acceptance. Cancelling the picker
    // keeps the last colour chosen.
    RGBColor working{o.color[0], o.color[1], o.color[2]};

    long tag = 0;
    for (;;) {
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        if (tag == 20 && timeStampColorPicker())
            if (std::optional<RGBColor> c = timeStampColorPicker()(working))
                working = *c;
    }
    if (tag != 1)
        return kStatusCancelled;
    // Focus leaves the field being edited before the controls are read below.
    endEditing(dialog);
    o.atLeft = dialogmatrix::selectedCell(root, 7) == 1 ? 1 : 0;
    o.atTop = dialogmatrix::selectedCell(root, 10) == 1 ? 1 : 0;
    o.visible = dialog.isItemChecked(19) ? 1 : 0;
    // The size and the decimals are clamped when shown and again here, since the fields accept
    // other numbers.
    o.fontSize = TimeStampOptions::clampFontSize(dialog.itemDoubleValue(5));
    for (int i = 0; i < 6; ++i)
        *units[i] = dialog.isItemChecked(11 + i) ? 1 : 0;
    o.decimals = TimeStampOptions::clampDecimals(dialog.itemDoubleValue(18));
    o.color[0] = working.red;
    o.color[1] = working.green;
    o.color[2] = working.blue;
    return 0;
}

int positionLengthMeasureDialog(kv::host::Window* beside)
{
    // This runs before the preferences are read into the controls below.
    ensurePositionLengthMeasurePrefs();
    windowT dialog;
    wincNS* controller = nullptr;
    if (!load(dialog, "DialogLengthPosMeasure", controller))
        return 0;
    // Beside the image it was asked from, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && beside)
        w->openBeside(beside);
    QWidget* root = controller->widget();
    const Pref format{kv::Value("BioImage_positionLengthMeasure_format")};
    const Pref length{kv::Value("BioImage_positionLengthMeasure_length")};
    const Pref angle{kv::Value("BioImage_positionLengthMeasure_showAngle")};
    // The controls edit the preferences as they act.
    dialogmatrix::connectCells(controller, root, 3);
    dialogmatrix::selectCell(root, 3, format.intValue(3));
    dialog.setItemInteger(4, length.boolForKey(true) ? 1 : 0);
    dialog.setItemInteger(5, angle.boolForKey(false) ? 1 : 0);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        // A result of 0 or less is not stored, so the format keeps its previous value.
        if (tag == 3)
            if (const long cell = dialogmatrix::selectedCell(root, 3); cell > 0)
                format.setValue(kv::Value(int(cell)));
        if (tag == 4)
            length.setValue(kv::Value(dialog.isItemChecked(4)));
        if (tag == 5)
            angle.setValue(kv::Value(dialog.isItemChecked(5)));
    }
    return 0;
}

// The command's status is the dialog's own. For the time stamp, the dialog edits a copy of the
// current options, and apply runs only when it returns 0, so a cancelled dialog changes nothing.
void installImageAdjustDialogs()
{
    setImageCommandAction(31101, [](BioImage& im, messageT&) { return tilingDialog(im); });
    setImageCommandAction(31126, [](BioImage& im, messageT&) { return gapCorrectionDialog(im); });
    setImageCommandAction(31103, [](BioImage& im, messageT&) {
        TimeStampOptions o = TimeStampOptions::current();
        const int st = timeStampOptionsDialog(o, im.window());
        if (st == 0) {
            o.apply();
            im.setNeedsDisplayInRect(nullptr);
        }
        return st;
    });
    setImageCommandAction(31104, [](BioImage& im, messageT&) { return positionLengthMeasureDialog(im.window()); });
}

// Programs that link the dialogs get them from the start.
bool kdImageAdjustDialogsInstalled = (installImageAdjustDialogs(), true);
