// The line-compression options dialog on Qt: radio matrices for the area, the
// direction and the combination of the pixels across the line, the switches
// and the two numbers; the enabled state follows the choice of the algorithm.
#include <QRadioButton>
#include <QWidget>

#include "analysis/frap/LineCompress.h"
#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/DialogMatrixNS.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

void enableCell(QWidget* root, long matrix, long cell, bool on)
{
    if (QWidget* m = dialogmatrix::tagged(root, matrix))
        for (QRadioButton* r : m->findChildren<QRadioButton*>())
            if (r->property("cellTag").toLongLong() == cell)
                r->setEnabled(on);
}

} // namespace

int lineCompressDialog(SeqImage& seq)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogCreateLineCompressImage", controller, nullptr, "imaging.html#linecompress", 0) !=
            0 ||
        !controller->widget())
        return kStatusError;
    QWidget* root = controller->widget();
    for (long matrix : {5L, 7L, 12L})
        dialogmatrix::connectCells(controller, root, matrix);
    auto item = [&](long tag) { return dialog.contentView() ? dialog.contentView()->viewWithTag(tag) : nullptr; };
    LineCompressOptions o = LineCompressOptions::fromSettings(sequenceSettings.lineCompress);
    const bool hasActive = seq.activeRoiIndex() >= 0;
    dialogmatrix::selectCell(root, 5, o.useActiveRoi && hasActive ? 2 : 1);
    enableCell(root, 5, 2, hasActive);
    dialogmatrix::selectCell(root, 7, o.vertical ? 1 : 2);
    dialogmatrix::selectCell(root, 12, o.highest ? 1 : o.lowest ? 2 : 3);
    dialog.setItemInteger(15, o.ignoreUnderRange);
    dialog.setItemInteger(21, o.ignoreMasked);
    dialog.setItemInteger(16, o.ratioToFbase);
    setControlEnabled(seq.displayMode() != 3, item(16));
    dialog.setItemInteger(18, o.followRoi);
    dialog.setItemInteger(19, o.roiIndex + 1);
    dialog.setItemInteger(22, o.topCount < 2 ? 1 : o.topCount);
    bool moving = false;
    for (std::int64_t i = 0; i < seq.rois().count(); ++i)
        if (const Roi* r = seq.rois().at(i); r && r->elements.count() > 1)
            moving = true;
    if (!moving) {
        setControlEnabled(false, item(18));
        for (long tag : {19L, 20L})
            if (kv::host::View* v = item(tag))
                v->setHidden(true);
    }
    if (kv::host::Window* w = dialog.window()) {
        if (kv::host::Window* image = seq.window())
            moveWindowSideBySide(w, image, 0, 0, true);
        if (!w->isVisible())
            w->show();
    }
    long tag = 0;
    for (;;) {
        const bool average = dialogmatrix::selectedCell(root, 12) == 3;
        setControlEnabled(average, item(15));
        setControlEnabled(average, item(100));
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
    }
    if (tag != 1)
        return kStatusCancelled;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    o.useActiveRoi = dialogmatrix::selectedCell(root, 5) == 2;
    o.vertical = dialogmatrix::selectedCell(root, 7) == 1;
    const long algorithm = dialogmatrix::selectedCell(root, 12);
    o.highest = algorithm == 1;
    o.lowest = algorithm == 2;
    o.average = algorithm == 3;
    o.ignoreUnderRange = dialog.isItemChecked(15);
    o.ignoreMasked = dialog.isItemChecked(21);
    o.ratioToFbase = dialog.isItemChecked(16);
    o.followRoi = dialog.isItemChecked(18);
    o.roiIndex = lineCompressRoiIndex(long(dialog.itemDoubleValue(19)), seq.rois().count());
    const long top = long(dialog.itemDoubleValue(22));
    o.topCount = top < 2 ? 1 : std::int32_t(top);
    o.toSettings(sequenceSettings.lineCompress);
    return 0;
}
