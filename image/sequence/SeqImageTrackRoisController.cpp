// The ROI tracking dialog "DialogTrackROIs" on Qt and its command in the image
// command table: the settings are shown from and stored to their preferences.
#include <algorithm>

#include "foundation/Pref.h"
#include "foundation/cstring.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

// Shows the tracking settings in a modal dialog and writes them back to preferences when it is
// accepted. installTrackRoisDialog hands runDialog to SeqImage's hook and registers the command,
// which calls trackRoisDialog; that in turn runs the dialog through the hook. The settings travel
// through the preferences alone: the return value says only whether to go on.
bool runDialog(SeqImage& seq)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogTrackROIs", controller) != 0 || !controller->widget())
        return false;
    auto item = [&](long tag) { return dialog.contentView() ? dialog.contentView()->viewWithTag(tag) : nullptr; };
    const char* chanKeys[4] = {"SeqImageTrackRois_chan1", "SeqImageTrackRois_chan2", "SeqImageTrackRois_chan3",
                               "SeqImageTrackRois_chan4"};
    dialog.setItemInteger(14, Pref("SeqImageTrackRois_fromFirstFrame").boolForKey(true) ? 1 : 0);
    for (int c = 0; c < 4; ++c)
        dialog.setItemInteger(10 + c, Pref(chanKeys[c]).boolForKey(c == 0) ? 1 : 0);
    // Tags 11 to 13 are the boxes for channels 2 to 4, the same ones filled above as 10 + c with c
    // counted from 0. Channel 1 is left enabled.
    for (int c = 2; c <= 4; ++c)
        setControlEnabled(seq.wavelengthCount >= c, item(9 + c));
    dialog.setItemInteger(100, Pref("SeqImageTrackRois_searchWidth").intValue(20));
    kv::host::DialogHost* host = kv::host::dialogHost();
    // The control counts from 1 and the preference from 0: method 0 shows as 1, any other as 2.
    // Storing reverses this.
    if (host && item(15))
        host->setIntegerValue(item(15), Pref("SeqImageTrackRois_method").intValue(0) != 0 ? 2 : 1);
    if (kv::host::Window* w = dialog.window()) {
        // Beside its image, over none of the other windows where the screen has room.
        if (kv::host::Window* image = seq.window())
            w->openBeside(image);
        if (!w->isVisible())
            w->show();
    }
    long tag = 0;
    // Tags of other controls keep the dialog open; only 1 accepts, while 2 and 0 leave the
    // preferences untouched.
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return false;
    // Focus moves to the window before the controls are read, so that an edit still open in the
    // width field can end first.
    if (host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    Pref("SeqImageTrackRois_fromFirstFrame").setValue(kv::Value(dialog.isItemChecked(14)));
    // Boxes of disabled channels are stored too; trackRoisDialog drops those beyond the sequence's
    // channel count.
    for (int c = 0; c < 4; ++c)
        Pref(chanKeys[c]).setValue(kv::Value(dialog.isItemChecked(10 + c)));
    Pref("SeqImageTrackRois_searchWidth").setValue(kv::Value(intValueOf(item(100))));
    if (host && item(15))
        Pref("SeqImageTrackRois_method").setValue(kv::Value(host->integerValue(item(15)) == 2 ? 1 : 0));
    return true;
}

} // namespace

// Until this has run, the hook is empty and trackRoisDialog reports a cancelled command.
void installTrackRoisDialog()
{
    SeqImage::runTrackRoisDialog() = runDialog;
    setImageCommandAction(31177, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? seq->trackRoisDialog() : int(kStatusNotSupported);
    });
    // A run holds the sequence: the command is off until it ends.
    imageCommandTable()[31177].guard = [](BioImage& im) { return im.trackingHold ? 0 : -1; };
}
