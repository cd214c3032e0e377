// The line FRAP dialog "DialogLineFRAPfitNS" on Qt, over the settings of the
// run, and the "line FRAP analysis" command (31123) in the image command table.
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "analysis/frap/FrapCommands.h"
#include "analysis/frap/LineFrapRun.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/DialogMatrixNS.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

// Fills the dialog from the settings, runs it modally and writes the fields back only when it
// closes with tag 1. Returns 0 then, kStatusCancelled for tags 2 and 0, and kStatusError when the
// nib gives no widget. The settings count frames from 0 while the dialog shows them from 1.
int lineFrapDialog(SeqImage& seq, LineFrapSettings& s)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogLineFRAPfitNS", controller) != 0 || !controller->widget())
        return kStatusError;
    QWidget* root = controller->widget();
    for (long matrix : {20L, 3L, 14L})
        dialogmatrix::connectCells(controller, root, matrix);
    kv::host::DialogHost* host = kv::host::dialogHost();
    auto item = [&](long tag) { return dialog.contentView() ? dialog.contentView()->viewWithTag(tag) : nullptr; };
    auto setPopup = [&](long tag, long index) {
        if (host && item(tag))
            host->setIntegerValue(item(tag), index);
    };
    // A missing host or item reads as 1, which further down selects combine 1, estimateRegion 1
    // and method 1.
    auto popup = [&](long tag) { return host && item(tag) ? host->integerValue(item(tag)) : 1; };
    const bool oneFrame = seq.frameCount() == 1;
    // A single frame leaves no choice of source, so kind 2 is forced and matrix 20 is disabled.
    // This write reaches the caller's settings even if the dialog is cancelled.
    if (oneFrame)
        s.sourceKind = 2;
    dialogmatrix::selectCell(root, 20, s.sourceKind);
    setControlEnabled(!oneFrame, item(20));
    // The shift by one applies to frame positions only: first = 0 is shown as 1, while fbaseCount
    // is a number of frames and is shown as it is.
    dialog.setItemInteger(10, long(s.first + 1));
    dialog.setItemInteger(11, long(s.last + 1));
    dialog.setItemInteger(13, long(s.fbaseFirst + 1));
    dialog.setItemInteger(29, long(s.fbaseCount));
    dialog.setItemInteger(26, s.vertical);
    setPopup(5, s.combine == 1 ? 1 : 2);
    dialog.setItemInteger(25, s.ignoreMasked);
    dialogmatrix::selectCell(root, 3, s.withFbaseRow ? 1 : 2);
    dialogmatrix::selectCell(root, 14, s.lastRoiBackground ? 1 : 2);
    dialog.setItemInteger(4, s.binning);
    dialog.setItemInteger(12, s.smoothing);
    // Region 2 can be chosen only with two or more ROIs. With fewer, the popup is set to 1 as well
    // as disabled, because it is still read after the loop.
    const bool twoRois = seq.rois().count() >= 2;
    setPopup(15, twoRois ? s.estimateRegion : 1);
    setControlEnabled(twoRois, item(15));
    dialog.setItemInteger(8, long(s.estimateFirst + 1));
    dialog.setItemInteger(9, long(s.estimateLast + 1));
    dialog.setItemText(7, "%.3f", s.bleachTau);
    setPopup(16, std::clamp(s.method, 1, 3));
    dialog.setItemInteger(27, s.xExponent);
    dialog.setItemInteger(28, s.timeExponent);
    dialog.setItemInteger(32, s.immobileFixed);
    dialog.setItemText(33, "%.2f", s.fixedImmobile);
    dialog.setItemText(34, "%g", s.rowTimeMs);
    if (kv::host::Window* w = dialog.window(); w && !w->isVisible())
        w->show();
    long tag = 0;
    // Each turn first brings the dependent controls in line with the settings, then waits for the
    // next click. Items 30 and 31 get opposite states, so they behave as one pair of radio
    // buttons.
    for (;;) {
        setControlEnabled(s.sourceKind == 1, item(22));
        setControlEnabled(s.sourceKind == 2, item(34));
        dialog.setItemInteger(31, s.estimateBleach ? 1 : 0);
        dialog.setItemInteger(30, s.estimateBleach ? 0 : 1);
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        // These choices are kept at once, also after a Cancel.
        if (tag == 20)
            s.sourceKind = dialogmatrix::selectedCell(root, 20) == 2 ? 2 : 1;
        else if (tag == 30 || tag == 31)
            s.estimateBleach = tag == 31;
        else if (tag == 10)
            dialog.setItemInteger(8, long(dialog.itemDoubleValue(10)));
    }
    if (tag != 1)
        return kStatusCancelled;
    if (host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    // NaN or infinity must not get through, since several results are cast to integers and such a
    // cast is undefined.
    auto number = [&](long t, double fallback) {
        const double v = dialog.itemDoubleValue(t);
        return std::isfinite(v) ? v : fallback;
    };
    // The count of frames (or rows) the ranges may reach.
    const std::int64_t m = s.sourceKind == 2 ? std::abs(seq.subRect(0).s.y)
                                             : seq.frameCount() - (seq.wavelengthCount == 1 && seq.lastF2 ? 1 : 0);
    // Turns a shown number into an index from 0 to m - 1. With m = 20, an entry of 25 gives 19 and
    // an entry of 0 gives 0. The inner max keeps the upper bound at 0 when m is 0, because
    // std::clamp needs ordered bounds.
    auto frameOf = [&](long t, std::int64_t fallback) {
        return std::clamp<std::int64_t>(std::int64_t(number(t, double(fallback + 1))) - 1, 0,
                                        std::max<std::int64_t>(m - 1, 0));
    };
    s.first = frameOf(10, s.first);
    // Has to follow the reading of first, which is its lower limit: entries 8 and 3 give the
    // single frame 8.
    s.last = std::max(frameOf(11, s.last), s.first);
    s.fbaseFirst = frameOf(13, s.fbaseFirst);
    const long count = long(number(29, 1));
    s.fbaseCount = count < 2 ? 1 : count;
    s.vertical = dialog.isItemChecked(26);
    s.combine = popup(5) == 1 ? 1 : 2;
    s.ignoreMasked = dialog.isItemChecked(25);
    s.withFbaseRow = dialogmatrix::selectedCell(root, 3) == 1;
    s.lastRoiBackground = dialogmatrix::selectedCell(root, 14) == 1;
    s.binning = std::clamp(std::int32_t(number(4, 1)), 1, 10);
    s.smoothing = dialog.isItemChecked(12);
    s.estimateRegion = popup(15) == 2 ? 2 : 1;
    s.estimateFirst = frameOf(8, s.estimateFirst);
    s.estimateLast = std::max(frameOf(9, s.estimateLast), s.estimateFirst + 1);
    s.bleachTau = number(7, s.bleachTau);
    s.method = int(popup(16));
    s.xExponent = std::clamp(int(number(27, 4)), 0, 7);
    s.timeExponent = std::clamp(int(number(28, 4)), 0, 7);
    s.immobileFixed = dialog.isItemChecked(32);
    s.fixedImmobile = std::clamp(number(33, 0), 0.0, 1.0);
    // A zero or negative row time is dropped and the former value stays.
    if (const double rowTime = number(34, s.rowTimeMs); rowTime > 0)
        s.rowTimeMs = rowTime;
    return 0;
}

} // namespace

// Puts the dialog behind the runLineFrapDialog hook and the fit behind the image command. An image
// that is not a SeqImage makes the command return kStatusNotSupported.
void installLineFrap()
{
    runLineFrapDialog = lineFrapDialog;
    setImageCommandAction(31123, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? fitLineFrap(*seq) : int(kStatusNotSupported);
    });
}

extern "C" {
// The initialiser runs the installation while static objects are set up, so no explicit call is
// needed here; the comma expression then yields true.
bool kdLineFrapInstalled = (installLineFrap(), true);
}
