// The Cellpose dialog of a sequence and its command.
#include "analysis/CellposeRun.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

constexpr long tagRun = 1, tagClose = 2, tagFirst = 5, tagLast = 6, tagModel = 10, tagDiameter = 11,
               tagVerbose = 12, tagTimeout = 13, tagDistance = 14, tagProgress = 20;
constexpr int runEndedSubtype = 3;

std::string itemString(windowT& w, long tag)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    kv::host::View* c = w.contentView();
    kv::host::View* v = c ? c->viewWithTag(tag) : nullptr;
    return h && v ? h->stringValue(v) : std::string();
}

void showSettings(windowT& w, const CellposeSettings& s)
{
    w.setItemString(tagModel, s.pretrainedModel);
    w.setItemInteger(tagDiameter, s.diameter);
    w.setItemInteger(tagVerbose, s.verbose ? 1 : 0);
    w.setItemText(tagTimeout, "%g", s.timeoutSec);
    w.setItemInteger(tagDistance, long(s.maxDistanceInTrack));
}

void storeSettings(windowT& w)
{
    Pref(kv::Value("cellposePretrainedModel")).setValue(kv::Value(itemString(w, tagModel)));
    Pref(kv::Value("cellposeDiameter")).setValue(kv::Value(std::int64_t(std::lround(w.itemDoubleValue(tagDiameter)))));
    Pref(kv::Value("cellposeVerbose")).setValue(kv::Value(w.isItemChecked(tagVerbose)));
    Pref(kv::Value("cellposeTimeoutSec")).setValue(kv::Value(w.itemDoubleValue(tagTimeout)));
    Pref(kv::Value("cellposeMaxDistanceInTrack"))
        .setValue(kv::Value(std::int64_t(std::lround(w.itemDoubleValue(tagDistance)))));
}

} // namespace

std::int64_t dialogCellpose(SeqImage& seq)
{
    const int panels = seq.displayChannelCount();
    if (seq.displayMode() != 5 && panels > 1)
        return panels;
    CellposeSettings settings = CellposeSettings::fromPreferences();
    if (!cellposeInstalled(settings.interpreter))
        return alertForError(errorf("cellpose must be installed."));

    const std::int64_t before = seq.currentFrame;
    windowT dialog;
    if (dialog.loadNibWindow("cellpose") != 0 || !dialog.hasController())
        return kStatusError;
    dialog.setItemInteger(tagFirst, long(before + 1));
    dialog.setItemInteger(tagLast, long(seq.frameCount()));
    showSettings(dialog, settings);
    kv::host::Window* window = dialog.window();

    std::unique_ptr<CellposeRun> run;
    bool stopRequested = false;
    std::int64_t lastStatus = 0;
    auto filter = [&](long tag, const kv::host::ModalEvent& e) -> long {
        if (tag == tagClose)
            return tagClose;
        if (e.kind == kv::host::ModalEvent::ApplicationDefined && e.subtype == runEndedSubtype) {
            dialog.setItemString(tagRun, "Run");
            lastStatus = e.data1;
            if (run)
                run->finish();  // its thread has ended
            run.reset();
            return stopRequested ? 0 : 1;
        }
        if (tag != tagRun)
            return 0;
        if (run) {
            stopRequested = true;
            dialog.setItemString(tagRun, "Stopping");
            run->stop();
            return 0;
        }
        storeSettings(dialog);
        settings = CellposeSettings::fromPreferences();
        const std::int64_t n = std::max<std::int64_t>(seq.frameCount(), 1);
        const std::int64_t first = std::clamp<std::int64_t>(std::int64_t(dialog.itemDoubleValue(tagFirst)) - 1, 0, n - 1);
        const std::int64_t last =
            std::clamp<std::int64_t>(std::int64_t(dialog.itemDoubleValue(tagLast)) - 1, first, n - 1);
        stopRequested = false;
        dialog.setItemString(tagRun, "Stop");
        dialog.setItemInteger(tagProgress, 0);
        run = CellposeRun::start(
            seq, first, last - first + 1, settings,
            [&dialog](int percent) { dialog.setItemInteger(tagProgress, percent); },
            [window](std::int64_t status) {
                if (kv::host::DialogHost* h = kv::host::dialogHost())
                    h->postApplicationDefinedEvent(window, runEndedSubtype, long(status), 0);
            });
        return 0;
    };
    runModalPanel(window, nullptr, filter, nullptr);
    if (run)
        run->finish();  // closing the dialog ends the children; nothing reaches it afterwards
    run.reset();
    seq.setCurrentFrame(before, true);
    dialog.close();
    return lastStatus == kStatusCancelled ? 0 : lastStatus;
}

namespace {

bool installCellposeCommand()
{
    setImageCommandAction(31175, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        dialogCellpose(*seq);  // the command's status is not looked at
        return 0;
    });
    return true;
}

} // namespace

bool kdCellposeCommandInstalled = installCellposeCommand();
