#include "image/tools/DerivedImageDialogsController.h"

#include <QWidget>

#include <cmath>

#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/tools/DerivedImages.h"
#include "image/document/DialogMatrixNS.h"
#include "platform/dialogHost.h"

namespace {

// Runs the dialog's loop until OK (1) or Cancel (2); a window that went away counts as Cancel.
long runUntilOkOrCancel(windowT& dialog)
{
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2)
            return tag;
        if (tag == 0)
            return 2;
    }
}

void endEditing(windowT& dialog)
{
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
}

long runCrossMask(BioImage&, CrossMaskChoice& c)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogBioImageCrossMask", controller) != 0 || !controller->widget())
        return 2;
    QWidget* root = controller->widget();
    dialogmatrix::connectCells(controller, root, 3);
    dialogmatrix::selectCell(root, 3, c.choice);
    dialog.setItemText(6, "%g", c.threshold);
    const long end = runUntilOkOrCancel(dialog);
    if (end != 1)
        return end;
    endEditing(dialog);
    const double t = dialog.itemDoubleValue(6);
    c.threshold = std::isfinite(t) ? t : 0;
    c.choice = int(dialogmatrix::selectedCell(root, 3));
    return 1;
}

long runFloatImage(BioImage&, FloatImageRequest& r)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogBioImageMakeFloatImage", controller) != 0 || !controller->widget())
        return 2;
    QWidget* root = controller->widget();
    dialogmatrix::connectCells(controller, root, 4);
    dialogmatrix::selectCell(root, 4, 1);
    if (QWidget* m = dialogmatrix::tagged(root, 4))
        m->setEnabled(r.rangeShown);
    for (long tag : {6L, 7L, 8L})
        if (QWidget* w = dialogmatrix::tagged(root, tag))
            w->setVisible(r.rangeShown);
    dialog.setItemInteger(6, r.firstFrame);
    dialog.setItemInteger(8, r.lastFrame);
    const long end = runUntilOkOrCancel(dialog);
    if (end != 1)
        return end;
    endEditing(dialog);
    auto frame = [&](long tag, long otherwise) {
        const double v = dialog.itemDoubleValue(tag);
        return std::isfinite(v) ? long(std::trunc(v)) : otherwise;
    };
    r.choice = int(dialogmatrix::selectedCell(root, 4));
    r.firstFrame = frame(6, r.firstFrame);
    r.lastFrame = frame(8, r.lastFrame);
    return 1;
}

} // namespace

void installDerivedImageDialogs()
{
    crossMaskDialog() = runCrossMask;
    floatImageDialog() = runFloatImage;
    installDerivedImageCommands();
}

// Programs that link the dialogs get them, and the commands, from the start.
bool kdDerivedImageDialogsInstalled = (installDerivedImageDialogs(), true);
