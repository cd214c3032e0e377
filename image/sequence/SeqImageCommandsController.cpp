// The small dialogs of the sequence window's ROI commands on Qt ("DialogSeqImageRoiID",
// "DialogClickPlaceRoi", "DialogDivideROI"), the blink ticks handed to the front
// window, and the sequence's settings dialogs put into the image command table.
#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"

namespace {

// Runs a dialog of integer fields until OK (1) or Cancel (2); the fields' values after OK.
// A dialog of an image opens beside the image's window, over none of the
// other windows where the screen has room.
std::optional<std::vector<long>> runFields(const char* nib, const std::vector<std::pair<long, long>>& fields,
                                           kv::host::Window* beside = nullptr)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow(nib, controller) != 0 || !controller->widget())
        return std::nullopt;
    if (kv::host::Window* w = dialog.window(); w && beside)
        w->openBeside(beside);
    for (const auto& [tag, value] : fields)
        dialog.setItemInteger(tag, value);
    long tag = 0;
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return std::nullopt;
    std::vector<long> out;
    for (const auto& f : fields) {
        const double v = dialog.itemDoubleValue(f.first);
        out.push_back(std::isfinite(v) ? long(std::clamp(v, -2e9, 2e9)) : 0);
    }
    return out;
}

// The tick goes to the core window of the main window, else of the key window.
void deliverBlinkTick(messageT& m)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    if (!w && h)
        w = h->keyWindow();
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    if (c && c->windowt())
        c->windowt()->message(&m);
}

SeqImage* sequenceOf(BioImage& im)
{
    return dynamic_cast<SeqImage*>(&im);
}

} // namespace

void installSeqImageCommandDialogs()
{
    SeqImage::askRoiIdSize() = [](SeqImage& seq, int size) -> std::optional<int> {
        const auto v = runFields("DialogSeqImageRoiID", {{5, size}}, seq.window());
        if (!v)
            return std::nullopt;
        return int(v->at(0));
    };
    SeqImage::askClickPlaceSize() = [](SeqImage&, vec2<int> size) -> std::optional<vec2<int>> {
        const auto v = runFields("DialogClickPlaceRoi", {{5, size.x}, {7, size.y}});
        if (!v)
            return std::nullopt;
        return vec2<int>{int(v->at(0)), int(v->at(1))};
    };
    SeqImage::askDivideGrid() = [](SeqImage&) {
        Pref x("divideROI_x", kv::Value(5)), y("divideROI_y", kv::Value(5));
        const auto v = runFields("DialogDivideROI", {{5, long(x.doubleForKey(5))}, {7, long(y.doubleForKey(5))}});
        if (!v)
            return false;
        x.setValue(kv::Value(std::max<long>(1, v->at(0))));
        y.setValue(kv::Value(std::max<long>(1, v->at(1))));
        return true;
    };
    SeqImageBlinkingProc::windowDelivery() = deliverBlinkTick;
    // "Open Reference [full frame] image ...": an open panel for one of the program's image data files.
    SeqImageOffline::chooseReferenceFile() = [](const std::string& folder) -> std::optional<std::string> {
        kv::PanelOptions o;
        o.isOpenPanel = true;
        o.allowedTypes = {{"dts", ""}, {"dtf", ""}};
        if (!folder.empty())
            o.directory = folder;
        const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(o);
        if (!chosen || chosen->empty() || !SeqImageOffline::acceptsReferenceFile(chosen->front(), 0))
            return std::nullopt;
        return chosen->front();
    };
    // "Change frame interval...": from the frame times (cell 1) or a fixed interval in field 10 (cell 2).
    SeqImageOffline::runFrameIntervalDialog = [](SeqImageOffline&, SeqImageOffline::FrameIntervalChoice& c) {
        // Without a value field 10 shows 100, the form's own start value.
        const auto v = runFields("DialogChangeFrameInterval",
                                 {{111, c.cell == 1 ? 1 : 0}, {112, c.cell == 2 ? 1 : 0}, {10, c.field.value_or(100)}});
        if (!v)
            return false;
        c.cell = v->at(1) != 0 ? 2 : 1;
        c.field = std::max<long>(0, v->at(2));
        return true;
    };
    setImageCommandAction(31109, [](BioImage& im, messageT&) {
        SeqImage* seq = sequenceOf(im);
        return seq ? backgroundPrefDialog(*seq) : int(kStatusNotSupported);
    });
    // "Exported image format..." of the Edit menu and "Export Image Format..."
    // of the general image options: the sequence's picture export preferences.
    for (const std::int64_t code : {std::int64_t(msgPictFormat), std::int64_t(31108)})
        setImageCommandAction(code, [](BioImage& im, messageT&) {
            SeqImage* seq = sequenceOf(im);
            return seq ? pictPrefDialog(sequenceSettings.picture, seq) : int(kStatusNotSupported);
        });
}
