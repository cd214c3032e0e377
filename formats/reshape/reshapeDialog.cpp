/*
 * Runs the reshape dialog of an image and hands the choices to reshapeOperation. One table,
 * kBindings, ties dictionary keys to control tags; showSettings writes the dictionary into the
 * controls and takeSettings reads them back. reshapeBioImage works in a fixed order: load the
 * stored settings, adapt the plane range and channels to this image, run the panel, read the
 * controls, store the preference, then find a location if files are wanted. The settings belong to
 * the open dialog, so they are copied out before it closes. A static initialiser installs the
 * command.
 */
#include "formats/reshape/reshapeDialog.h"

#include <cmath>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "formats/reshape/reshapeOperation.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/panels.h"

namespace {

constexpr const char* kPrefKey = "BioImagereshape";
constexpr long tagOK = 1, tagCancel = 2;

// How each control shows its key: a check box, an integer field, a number
// field or a pop-up (its items 0, 1, 2 in order).
enum class Kind { check, integer, number, choice };
struct Binding {
    const char* key;
    long tag;
    Kind kind;
};
// showSettings and takeSettings both walk this table, so a new setting needs a row here, a default
// in reshapeDefaultSettings and a control with the same tag in the nib. Tags 10 to 14 are also
// written as plain numbers where reshapeBioImage greys controls, so renumbering one means changing
// both places.
constexpr Binding kBindings[] = {
    {"zfrom", 20, Kind::integer},
    {"zto", 21, Kind::integer},
    {"ch1", 10, Kind::check},
    {"ch2", 11, Kind::check},
    {"ch3", 12, Kind::check},
    {"ch4", 13, Kind::check},
    {"merge", 14, Kind::check},
    {"entireFrame", 22, Kind::check},
    {"downSampleIsBin", 23, Kind::check},
    {"downSampleBin", 24, Kind::integer},
    {"downSamplePixelSizeUm", 25, Kind::number},
    {"invertX", 26, Kind::check},
    {"invertY", 27, Kind::check},
    {"invertZ", 28, Kind::check},
    {"rotateX", 29, Kind::number},
    {"rotateY", 30, Kind::number},
    {"rotateZ", 31, Kind::number},
    {"destination", 32, Kind::choice},
};

kv::host::View* viewOf(windowT& w, long tag)
{
    kv::host::View* c = w.contentView();
    return c ? c->viewWithTag(tag) : nullptr;
}

// The dictionary's values into the controls.
void showSettings(windowT& w, const kv::Value& d)
{
    kv::host::DialogHost* host = kv::host::dialogHost();
    for (const Binding& b : kBindings) {
        kv::host::View* v = viewOf(w, b.tag);
        if (!v || !host)
            continue;
        const kv::Value& value = d.get(b.key);
        switch (b.kind) {
        case Kind::check: host->setState(v, value.boolValue() ? 1 : 0); break;
        case Kind::integer: host->setIntegerValue(v, long(value.longLongValue())); break;
        case Kind::number: host->setDoubleValue(v, value.doubleValue()); break;
        // The dictionary counts the choices from 0 and the control from 1: destination 2 is shown
        // as 3, and takeSettings turns 3 back into 2.
        case Kind::choice: host->setIntegerValue(v, long(value.longLongValue()) + 1); break;
        }
    }
}

// The controls' values into the dictionary.
void takeSettings(windowT& w, kv::Value& d)
{
    kv::host::DialogHost* host = kv::host::dialogHost();
    for (const Binding& b : kBindings) {
        kv::host::View* v = viewOf(w, b.tag);
        // A control that cannot be read leaves its key as it was, so the earlier value is the one
        // that gets stored.
        if (!v || !host)
            continue;
        switch (b.kind) {
        case Kind::check: d.set(b.key, kv::Value(host->state(v) != 0)); break;
        case Kind::integer: d.set(b.key, kv::Value(std::int64_t(host->integerValue(v)))); break;
        case Kind::number: d.set(b.key, kv::Value(host->doubleValue(v))); break;
        case Kind::choice: d.set(b.key, kv::Value(std::int64_t(host->integerValue(v) - 1))); break;
        }
    }
}

std::int64_t imageArgument(BioImage& image) { return std::int64_t(reinterpret_cast<std::intptr_t>(&image)); }

// The plane range a 3-D viewer of the image proposes (the last to answer), else all planes.
void proposePlanes(BioImage& image, kv::Value& d)
{
    // Both keys are replaced with or without an answer, so a plane range stored for another image
    // does not carry over. An image that reports 0 planes still proposes 1 to 1.
    double zfrom = 1, zto = double(std::max<std::int64_t>(image.planeCount, 1));
    if (!applicationTerminating.load()) {
        messageT m;
        m.code = 31139;
        m.param1 = imageArgument(image);
        broadcastMessageRecord(&m);  // answered on the main thread
        // With no dictionary in the message the full range stands. The answered values are not
        // checked here; reshapePlaneRange clamps them to the image later.
        if (m.object.isDictionary()) {
            zfrom = double(m.object.get("zstackFrom").longLongValue());
            zto = double(m.object.get("zstackTo").longLongValue());
        }
    }
    d.set("zfrom", kv::Value(zfrom));
    d.set("zto", kv::Value(zto));
}

kv::host::Window* sheetParentOf(BioImage& image)
{
    if (kv::host::Window* w = image.window())
        return w;
    if (windowControllerT* c = image.controller())
        return c->window();
    return nullptr;
}

// The save panel of files for an image without a file: the chosen path, none for Cancel.
std::optional<std::string> askLocation(BioImage& image, std::int64_t destination)
{
    // reshapeBioImage asks for a location with destinations 1 and 2 alone, so anything but 1 means
    // .nrrd here.
    const char* ext = destination == 1 ? ".nii.gz" : ".nrrd";
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    panel.message = std::string("export as ") + ext;
    panel.defaultName = ext;
    panel.sheetWindow = sheetParentOf(image);
    if (!panel.sheetWindow && kv::host::host())
        panel.sheetWindow = kv::host::host()->mainWindow();
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return std::nullopt;
    return chosen->front();
}

} // namespace

// zto starts at 100 whatever the image. proposePlanes replaces it in the dialog; used as it
// stands, reshapePlaneRange would cut it, so that for 30 planes 100 becomes index 99 and then 29.
kv::Value reshapeDefaultSettings()
{
    return kv::Value::dictionaryOf({{"zfrom", kv::Value(std::int64_t(1))},
                                    {"zto", kv::Value(std::int64_t(100))},
                                    {"ch1", kv::Value(true)},
                                    {"ch2", kv::Value(true)},
                                    {"ch3", kv::Value(true)},
                                    {"ch4", kv::Value(true)},
                                    {"merge", kv::Value(false)},
                                    {"entireFrame", kv::Value(true)},
                                    {"downSampleIsBin", kv::Value(false)},
                                    {"downSampleBin", kv::Value(std::int64_t(1))},
                                    {"downSamplePixelSizeUm", kv::Value(1.0)},
                                    {"invertX", kv::Value(false)},
                                    {"invertY", kv::Value(false)},
                                    {"invertZ", kv::Value(false)},
                                    {"rotateX", kv::Value(0.0)},
                                    {"rotateY", kv::Value(0.0)},
                                    {"rotateZ", kv::Value(0.0)},
                                    {"destination", kv::Value(std::int64_t(0))}});
}

void setWindowDictionary(windowT& dialog, const kv::Value& dictionary)
{
    if (windowControllerT* c = dialog.controller())
        c->setWindic(dictionary.isMutable() ? dictionary : dictionary.withMutability(true));
}

// Tags without a view are skipped, and a repeated tag sets the same state again, which is how a
// single control is addressed (13, 13, 13).
void setControlsEnabledByTag(windowT& dialog, bool enabled, long tag1, long tag2, long tag3)
{
    for (long tag : {tag1, tag2, tag3})
        if (kv::host::View* v = viewOf(dialog, tag))
            setControlEnabled(enabled, v);
}

long okCancelTagFilter(long tag) { return tag == tagOK || tag == tagCancel ? tag : 0; }

kvStatus reshapeBioImage(BioImage& image)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageReshape") != 0 || !dialog.window())
        return kStatusError;
    Pref pref{kv::Value(kPrefKey)};
    setWindowDictionary(dialog, pref.mutableDictionary(reshapeDefaultSettings()));
    kv::Value* settings = dialog.windic();
    if (!settings)
        return kStatusError;
    proposePlanes(image, *settings);
    // The channels the image lacks show unticked (and grey); the choice kept
    // for images that have them stays as it was.
    const std::int32_t channels = std::max<std::int32_t>(1, image.wavelengthCount);
    // Taken before the loop below unticks the lacking channels, since the choice put back after OK
    // is read from here.
    const kv::Value kept = *settings;
    const char* const channelKeys[4] = {"ch1", "ch2", "ch3", "ch4"};
    for (std::int32_t c = channels; c < 4; ++c)
        settings->set(channelKeys[c], kv::Value(false));
    showSettings(dialog, *settings);
    setControlsEnabledByTag(dialog, channels >= 4, 13, 13, 13);
    setControlsEnabledByTag(dialog, channels >= 3, 12, 12, 12);
    setControlsEnabledByTag(dialog, channels >= 2, 10, 11, 14);
    const long end = runModalPanel(dialog.window(), sheetParentOf(image),
                                   [](long tag, const kv::host::ModalEvent&) { return okCancelTagFilter(tag); },
                                   nullptr);
    if (end != tagOK) {
        dialog.close();
        return kStatusCancelled;
    }
    if (kv::host::DialogHost* host = kv::host::dialogHost())
        host->makeFirstResponderSelf(dialog.window());  // an edited field ends its editing
    takeSettings(dialog, *settings);
    // takeSettings has just stored false from the unticked boxes; this puts the kept values back,
    // or removes a key that was not there before. A restored true for a lacking channel has no
    // effect on this image, as reshapeRequestFromDictionary stops at its channel count.
    for (std::int32_t c = channels; c < 4; ++c) {
        if (kept.contains(channelKeys[c]))
            settings->set(channelKeys[c], kept.get(channelKeys[c]));
        else
            settings->remove(channelKeys[c]);
    }
    pref.setValue(*settings);
    // The greyed ch1 box may show a false kept from an image with more channels, and the user
    // cannot tick it. Without this line the request would hold no channel and reshapeOperation
    // would return 0 with no output.
    if (channels == 1)
        settings->set("ch1", kv::Value(true));
    // The settings pointer was obtained from the dialog, so the value is taken out before close()
    // and the pointer is not used after it.
    const kv::Value chosen = *settings;
    dialog.close();

    const std::int64_t destination = chosen.get("destination").longLongValue();
    std::string location = image.datafile.hasLocation() ? image.datafile.path() : std::string();
    // New image windows (0) need no location. Files build their names on the image's own path, and
    // the panel serves an image without one; cancelling it still leaves the settings stored.
    if ((destination == 1 || destination == 2) && location.empty()) {
        std::optional<std::string> asked = askLocation(image, destination);
        if (!asked)
            return kStatusCancelled;
        location = *asked;
    }
    return reshapeOperation(image, chosen, location);
}

namespace {

bool installReshapeCommand()
{
    // "reshape and create image windows or exort to .nii or .nrrd files"
    setImageCommandAction(31107, [](BioImage& im, messageT&) {
        const kvStatus st = reshapeBioImage(im);
        // Cancelling shows no alert, while other nonzero statuses do; the message is answered with
        // 0 either way.
        if (st != 0 && st != kStatusCancelled)
            alertForError(st);
        return 0;
    });
    return true;
}

} // namespace

// Initialising this variable is what runs the installation, during the program's static
// initialisation.
bool kdReshapeCommandInstalled = installReshapeCommand();
