#include <algorithm>

#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePaste.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

// The checkbox of each paste-special flag, in the choice's order.
constexpr long kFlagTags[16] = {3, 4, 8, 5, 7, 11, 13, 9, 12, 14, 10, 19, 20, 17, 100, 101};
constexpr long kCheckAll = 15, kCheckNone = 16;

// The mask of the last copy, as the paste lays it out.
MaskClipboard copiedMask()
{
    const CopiedImageParams& c = CopiedImageParams::shared;
    MaskClipboard clip;
    clip.binning = c.binning;
    for (std::size_t i = 0; i < c.masks.size() && i < c.rects.size(); ++i)
        clip.planes.push_back({c.rects[i], c.masks[i]});
    return clip;
}

int pasteCommand(BioImage& im, bool withDialog)
{
    auto* seq = dynamic_cast<SeqImage*>(&im);
    if (!seq)
        return kStatusNotSupported;
    // Without a copy there is nothing to paste.
    if (!copiedImageHeaderValid)
        return 0;
    const MaskClipboard mask = copiedMask();
    // The ROIs of the last Copy in a sequence window; without any the sequence's
    // own list stands in, which the paste leaves as it is.
    const bool copied = SeqImage::roiClipboard().count() > 0;
    const refsT<Roi>& rois = copied ? SeqImage::roiClipboard() : seq->rois();
    const std::int64_t active = copied ? SeqImage::roiClipboardActive : seq->activeRoiIndex();
    if (withDialog)
        return pasteSpecialDialog(*seq, copiedImageHeader.data(), pasteSpecialChoice, rois, active, &mask);
    return pasteSpecial(*seq, copiedImageHeader.data(), pasteSpecialChoice, rois, active, &mask);
}

} // namespace

int pasteSpecialDialog(SeqImage& seq, const std::uint8_t* header, PasteSpecialChoice& choice,
                       const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi, const MaskClipboard* mask)
{
    windowT dialog;
    auto* controller = new wincNS;
    // A dialog that cannot be shown has told the user why: nothing is pasted.
    if (dialog.loadNibWindow("DialogBioImageCopyPasteSpecial", controller) != 0 || !controller->widget())
        return kStatusCancelled;
    for (int i = 0; i < 16; ++i)
        dialog.setItemInteger(kFlagTags[i], choice.flags[i] == 1 ? 1 : 0);
    for (;;) {
        bool all = true, none = true;
        for (long tag : kFlagTags) {
            const bool on = dialog.isItemChecked(tag);
            all = all && on;
            none = none && !on;
        }
        enableDialogItem(dialog, kCheckAll, !all);
        enableDialogItem(dialog, kCheckNone, !none);
        const long tag = dialog.modalLoop(false);
        if (tag == kCheckAll || tag == kCheckNone)
            for (long t : kFlagTags)
                dialog.setItemInteger(t, tag == kCheckAll ? 1 : 0);
        else if (tag == 2 || tag == 0)
            return kStatusCancelled;
        else if (tag == 1)
            break;
    }
    for (int i = 0; i < 16; ++i)
        choice.flags[i] = dialog.isItemChecked(kFlagTags[i]) ? 1 : 0;
    pasteSpecial(seq, header, choice, copiedRois, copiedActiveRoi, mask);
    return 0;
}

void installSeqImageDialogs()
{
    installSeqImageCommandDialogs();
    setImageCommandAction(msgPasteSpecialDialog, [](BioImage& im, messageT&) { return pasteCommand(im, true); });
    setImageCommandAction(msgPasteSpecial, [](BioImage& im, messageT&) { return pasteCommand(im, false); });
    installRoiTextDialogs();
    installRoiTableDialog();
    installRoiColorDialog();
    installTrackRoisDialog();
}

// Programs that link the dialogs get them from the start.
bool kdSeqImageDialogsInstalled = (installSeqImageDialogs(), true);
