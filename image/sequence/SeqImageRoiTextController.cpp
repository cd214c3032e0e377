// The ROI import-format dialog and the ROI text commands of a sequence window.
#include <QAbstractButton>
#include <QRadioButton>
#include <QVariant>
#include <QWidget>

#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "platform/status.h"

namespace {

// Connects a sequence image with its ROI text commands: it asks for the coordinate layout of
// imported ROI text and answers the copy and paste commands. installRoiTextDialogs puts the dialog
// function into SeqImage's hook and registers both command actions. The actions cast the image to
// SeqImage and answer other kinds of image with kStatusNotSupported.
constexpr std::int64_t msgCopyRoisAsText = 31179, msgPasteRoisFromText = 31180;

// Gives the first descendant whose "tag" property equals tag; root itself is not tested. The
// isValid check matters for tag 0, since a missing property would convert to 0 and match.
QWidget* taggedWidget(QWidget* root, long tag)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (QVariant t = w->property("tag"); t.isValid() && t.toLongLong() == tag)
            return w;
    return nullptr;
}

int roiImportFormatDialog(SeqImage&, RoiImportFormat& format, bool perFrameAllowed)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogSeqImageRoiImportFormat", controller) != 0 || !controller->widget())
        return kStatusNotSupported;
    QWidget* root = controller->widget();
    QWidget* matrix = taggedWidget(root, 3);
    QRadioButton* cells[2] = {nullptr, nullptr};
    if (matrix)
        for (QRadioButton* r : matrix->findChildren<QRadioButton*>()) {
            // Cell tags 1 and 2 become indices 0 and 1, and index 1 stands for leftTopRightBottom.
            // A missing tag reads as 0 and is passed over, which keeps the index in range.
            const long cell = r->property("cellTag").toLongLong();
            if (cell == 1 || cell == 2)
                cells[cell - 1] = r;
        }
    if (QRadioButton* c = cells[format.leftTopRightBottom ? 1 : 0])
        c->setChecked(true);
    dialog.setItemInteger(4, perFrameAllowed && format.perFrame ? 1 : 0);
    enableDialogItem(dialog, 4, perFrameAllowed);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 2 || tag == 0)
            return kStatusCancelled;
        if (tag == 1)
            break;
    }
    // Reached only through tag 1, so a cancelled dialog leaves the caller's format as it was.
    format.leftTopRightBottom = cells[1] && cells[1]->isChecked();
    format.perFrame = perFrameAllowed && dialog.isItemChecked(4);
    return 0;
}

} // namespace

void installRoiTextDialogs()
{
    SeqImage::askRoiImportFormat = roiImportFormatDialog;
    setImageCommandAction(msgCopyRoisAsText, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        seq->copyRoisAsText();
        return 0;
    });
    setImageCommandAction(msgPasteRoisFromText, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        const int st = seq->pasteRoisFromText();
        // Plots and display are renewed only after a successful paste; a failing status goes back
        // unchanged.
        if (st == 0) {
            seq->recalculateTimeCoursePlots();
            seq->refreshAfterDataChange();
        }
        return st;
    });
}
