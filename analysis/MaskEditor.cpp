// The mask editor and its settings dialog (see MaskEditor.h).
#include "analysis/MaskEditor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImageView.h"
#include "image/document/DialogBioImageLink.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"
#include "platform/status.h"
#include "platform/url.h"

namespace {

// These tags must match the controls in the dialog's window, because the editor finds its views by
// tag and handleEvent passes the same numbers on to control.
constexpr long tagOK = 1, tagCancel = 2, tagThresholdAll = 4, tagClear = 5, tagCount = 16, tagPen = 20,
               tagThreshold = 30, tagChannel = 31, tagChannelLabel = 32, tagCopyParticles = 33,
               tagLargestParticle = 34, tagRoiEdges = 35, tagExport = 50, tagGrow = 100, tagShrink = 101,
               tagColor = 102;
// The preference controls of the dialog: tag, key, kind (0 bool, 1 int, 2 number).
struct PrefControl {
    long tag;
    const char* key;
    int kind;
    // Held as a double whatever the kind; prefNumber converts it when storing, so 5 for the pencil
    // size is written as the integer 5.
    double fallback;
};
// One table drives the seeding of the preferences, the first filling of the dialog's fields and
// the storing of edits, so a new preference field needs just an entry here. The first entry is
// also what an unlisted key resolves to.
constexpr PrefControl kPrefControls[] = {
    {40, "BioImageMask_isEraserMode", 0, 0},         {41, "BioImageMask_boxOrPen", 1, 0},
    {tagPen, "BioImageMask_pencilSize", 1, 5},       {42, "BioImageMask_excludingROIedge_isPix", 0, 0},
    {43, "BioImageMask_excludingROIedge_wPix", 1, 10}, {44, "BioImageMask_excludingROIedge_wUm", 2, 3},
    {45, "BioImageMask_erodePix", 0, 0},             {46, "BioImageMask_erodeSizePix", 1, 10},
    {47, "BioImageMask_erodeSizeUm", 2, 3},
};
// The display modes showing one channel alone, by channel index.
constexpr std::int32_t kSingleChannelModes[5] = {1, 2, 7, 12, 18};

// Reading also seeds: when the stored value is not a number, the fallback is written back in the
// type of its kind before it is returned. Callers can therefore use a call whose result they drop
// to make sure the key exists.
double prefNumber(const PrefControl& c)
{
    Pref p{kv::Value(c.key)};
    const kv::Value v = p.value();
    if (v.isNumber())
        return v.doubleValue();
    p.setValue(c.kind == 0 ? kv::Value(c.fallback != 0) : c.kind == 1 ? kv::Value(std::int64_t(c.fallback))
                                                                      : kv::Value(c.fallback));
    return c.fallback;
}

// Inside MaskEditor's methods the member of the same name hides this function, so they look
// preferences up through pref instead. A key missing from the table yields the first entry, so
// spelling matters.
const PrefControl& control(const char* key)
{
    for (const PrefControl& c : kPrefControls)
        if (std::string_view(c.key) == key)
            return c;
    return kPrefControls[0];
}

double pref(const char* key) { return prefNumber(control(key)); }

// A box dragged left or up has a negative size. Origin (50, 50) with size (-30, 30) becomes origin
// (20, 50) with size (30, 30).
rectT<double> normalised(const rectT<double>& r)
{
    return rectT<double>(std::min(r.o.x, r.o.x + r.s.x), std::min(r.o.y, r.o.y + r.s.y), std::abs(r.s.x),
                         std::abs(r.s.y));
}

// A size in pixels per axis: given in pixels, or micrometres over the pixel size and the binning.
vec2<double> sizeInPixels(BioImage& im, const char* isPixKey, const char* pixKey, const char* umKey)
{
    if (pref(isPixKey) != 0) {
        const double p = pref(pixKey);
        return {p, p};
    }
    // The axes can differ because each is divided by its own binning: 3 um at 0.5 um per pixel
    // with binning 2 x 1 gives 3 pixels across and 6 down. An unset pixel size counts as 1 um, and
    // a binning of 0 as 1, which keeps the divisions defined.
    const double um = pref(umKey);
    const double pixel = im.scaleBar.pixelSizeUm > 0 ? im.scaleBar.pixelSizeUm : 1.0;
    return {um / pixel / std::max(1, int(im.binning.x)), um / pixel / std::max(1, int(im.binning.y))};
}

} // namespace

int maskPencilSize()
{
    return int(pref("BioImageMask_pencilSize"));
}

// The four hooks here are function-local statics returned by reference: they exist from the first
// call, so other code can assign them even during static initialisation. They start empty, and an
// empty one must be tested before it is called. Without this one, mouse events in the image have
// no position and do not draw.
std::function<std::optional<vec2<double>>(BioImage&, const kv::host::ModalEvent&)>& MaskEditor::viewPointOfEvent()
{
    static std::function<std::optional<vec2<double>>(BioImage&, const kv::host::ModalEvent&)> convert;
    return convert;
}

std::function<std::optional<RGBColor>(const RGBColor&, const std::string&)>& MaskEditor::colorPicker()
{
    static std::function<std::optional<RGBColor>(const RGBColor&, const std::string&)> picker;
    return picker;
}

std::function<std::unique_ptr<MaskEditor::ExportOptionView>()>& MaskEditor::exportOptionView()
{
    static std::function<std::unique_ptr<ExportOptionView>()> maker;
    return maker;
}

std::function<void(kv::host::View&, const RGBColor&)>& MaskEditor::showWellColor()
{
    static std::function<void(kv::host::View&, const RGBColor&)> shower;
    return shower;
}

// ---- the dialog

MaskSettingDialog::MaskSettingDialog(BioImage* im) : image(im)
{
    // Called for its side effect, which stores the default pencil size if there is none yet.
    maskPencilSize();
    // The threshold channel restarts at the first channel of the current display mode each time
    // the dialog opens, whatever was chosen before.
    Pref(kv::Value("BioImageMask_thresChan"))
        .setValue(kv::Value(std::int64_t(image->displayModeChannels(image->displayMode(), 0).first)));
    if (loadNibWindow("DialogBioImageSettingMask") != 0)
        return;
    // Kind 2 values are shown with their decimals; the others are whole numbers, and a switch gets
    // 0 or 1.
    for (const PrefControl& c : kPrefControls) {
        if (c.kind == 2)
            setItemText(c.tag, "%g", prefNumber(c));
        else
            setItemInteger(c.tag, long(prefNumber(c)));
    }
    const int channels = std::max(1, int(image->wavelengthCount));
    kv::host::View* content = contentView();
    if (channels > 1) {
        std::vector<std::string> items;
        for (int k = 1; k <= channels; ++k)
            items.push_back(stringf("ch%d", k));
        // The popup shows names counted from 1 while the preference is an index from 0, so with
        // three channels the selection is held within 0 to 2.
        if (DialogBioImageLink::fillPopup)
            DialogBioImageLink::fillPopup(*this, tagChannel, items,
                                          std::clamp(Pref(kv::Value("BioImageMask_thresChan")).intValue(0), 0,
                                                     channels - 1));
    } else {
        // With a single channel there is nothing to choose, so both the popup and its label
        // disappear.
        for (long t : {tagChannel, tagChannelLabel})
            if (kv::host::View* v = content ? content->viewWithTag(t) : nullptr)
                v->setHidden(true);
    }
    if (DisplayRangeRecord* r = image->displayRangeRecord(0))
        setItemInteger(tagThreshold, long(r->dispMin));
    setHelp("imaging.html#localoptionMask", -3);
}

int MaskSettingDialog::message(messageT* m)
{
    // The message carries the address of the image it concerns as an integer in param1, so
    // messages about other images leave the field alone. The base class still gets the message in
    // either case.
    if (m && m->code == 31156 && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(image)))
        if (DisplayRangeRecord* r = image->displayRangeRecord(0))
            setItemInteger(tagThreshold, long(r->dispMin));
    return windowT::message(m);
}

// Called after the popup's choice has been stored, since it reads the channel from the preference
// and not from the control. The threshold field takes the channel's lower display limit, cut
// toward zero, and the image switches to showing that channel alone; index 2, for example, selects
// mode 7.
void MaskSettingDialog::applyThresholdChannel()
{
    const int c = Pref(kv::Value("BioImageMask_thresChan")).intValue(0);
    if (DisplayRangeRecord* r = image->displayRangeRecord(c))
        setItemInteger(tagThreshold, long(std::trunc(r->dispMin)));
    if (c >= 0 && c < 5)  // channels beyond the fifth keep the display mode
        image->setDisplayMode(kSingleChannelModes[c], true);
}

// ---- the editor

MaskEditor::MaskEditor(BioImage& im) : image(im) {}

// Runs the whole session modally: prepares the masks, takes a copy of them, lets handleEvent edit
// them in place, then keeps or restores them by the button that ended the panel. Returns 0 for OK,
// kStatusCancelled otherwise, or the error of creating the masks.
std::int64_t MaskEditor::run()
{
    BioImage::Mask masks(image);
    image.maskEditState = 0;
    image.showPixelMasks = 1;
    image.setNeedsDisplayInRect(nullptr);
    // Seeds every preference with its default before the first stroke reads one.
    for (const PrefControl& c : kPrefControls)
        prefNumber(c);
    // emptyMask means that the planes hold nothing worth keeping. Painting and most mask
    // operations clear it, the clear button sets it, and it decides at OK whether the planes are
    // dropped.
    emptyMask = !validateFrameMasks(image);
    std::int64_t status = 0;
    if (emptyMask && (status = masks.ensure()) != 0) {
        image.setNeedsDisplayInRect(nullptr);
        return status;
    }
    // Saved before the dialog opens, because choosing a threshold channel changes the display mode
    // during the session.
    const std::int32_t savedMode = image.displayMode();
    const std::uint8_t savedIgnore = image.ignoreUnderThresholdF1;
    MaskSettingDialog d(&image);
    // Must be set before refresh, which does nothing without a dialog.
    dialog = &d;
    refsT<heapT<unsigned char>> backup;
    // The copy is taken after ensure and before the first event, so it holds the planes as they
    // stood before editing and Cancel can put them back.
    backup.copyFrom(masks.planeMasks());
    refresh();
    std::vector<kv::host::Window*> others;
    if (kv::host::Window* w = image.window()) {
        others.push_back(w);
        // Beside its image, over none of the other windows where the screen has room.
        if (kv::host::Window* panel = d.window())
            panel->openBeside(w);
    }
    // The image's window goes along in the list, and handleEvent receives its input as well as the
    // dialog's control tags. When the dialog has no window, the session counts as cancelled.
    const long tag = d.window()
                         ? runModalPanel(d.window(), nullptr,
                                         [this](long t, const kv::host::ModalEvent& e) { return handleEvent(t, e); },
                                         &others)
                         : tagCancel;
    if (tag != tagOK) {
        image.ignoreUnderThresholdF1 = savedIgnore;
        masks.planeMasks().copyFrom(backup);
        masks.changed();
    } else if (emptyMask) {
        // Pressing clear and then OK ends here: the planes are removed, not kept as planes of
        // zeros.
        masks.planeMasks().clear();
        masks.changed();
    }
    // The display mode goes back after OK too, since it was changed just to help in choosing the
    // threshold.
    image.setDisplayMode(savedMode, true);
    if (kv::host::DialogHost* h = kv::host::dialogHost())
        h->setCursor(nullptr, 0);
    // Cleared before closing, so that a refresh from here on returns at once and cannot touch a
    // dialog that is going away.
    dialog = nullptr;
    d.close();
    image.maskEditState = 0;
    image.setNeedsDisplayInRect(nullptr);
    return tag == tagOK ? 0 : kStatusCancelled;
}

// Brings the dialog in line with the masks and the image: the pixel count, the colour well and
// which buttons can be used. It also fetches sourceBits again, on which the particle commands in
// control depend.
void MaskEditor::refresh()
{
    if (!dialog)
        return;
    BioImage::Mask masks(image);
    dialog->setItemInteger(tagCount, long(masks.maskedPixelCount()));
    // Emptied first, so that an image without a matching particle overlay does not keep the bits
    // of a channel shown earlier.
    sourceBits = matT<unsigned char>();
    auto* seq = dynamic_cast<SeqImage*>(&image);
    if (seq) {
        const int c = seq->displayModeChannels(seq->displayMode(), 0).first;
        auto& canvases = seq->particleAnalysis.overlayCanvases;
        // The overlays are indexed by channel and can be fewer than the channels, or have no data;
        // then sourceBits stays empty and the two particle buttons are disabled.
        if (c >= 0 && c < canvases.count() && canvases[c].data())
            sourceBits = canvases[c];
    }
    const bool haveBits = sourceBits.data() != nullptr;
    kv::host::View* content = dialog->contentView();
    if (kv::host::View* well = content ? content->viewWithTag(tagColor) : nullptr; well && showWellColor())
        showWellColor()(*well, RGBColor{BioImage::maskColor[0], BioImage::maskColor[1], BioImage::maskColor[2]});
    for (long t : {tagCopyParticles, tagLargestParticle})
        if (kv::host::View* v = content ? content->viewWithTag(t) : nullptr)
            setControlEnabled(haveBits, v);
    if (kv::host::View* v = content ? content->viewWithTag(tagRoiEdges) : nullptr)
        setControlEnabled(seq && seq->rois().count() > 0, v);
}

void MaskEditor::storeControlPreference(long tag)
{
    for (const PrefControl& c : kPrefControls)
        if (c.tag == tag) {
            const double v = dialog->itemDoubleValue(tag);
            Pref(kv::Value(c.key))
                .setValue(c.kind == 0 ? kv::Value(v != 0) : c.kind == 1 ? kv::Value(std::int64_t(std::lround(v)))
                                                                       : kv::Value(v));
        }
}

// Carries out one control of the dialog. OK and Cancel return their own tag, which run compares
// with tagOK; everything else returns 0. Commands that break out of the switch end in refresh,
// while the export and the preference fields return before it because they leave the masks as they
// are.
long MaskEditor::control(long tag)
{
    BioImage::Mask masks(image);
    switch (tag) {
    case tagOK:
    case tagCancel: return tag;
    case tagThresholdAll: {
        // The plane index is held within the existing planes; a plane count of 0 is treated as 1
        // and gives index 0.
        const std::int64_t z = std::clamp<std::int64_t>(image.currentZ, 0, std::max(1, int(image.planeCount)) - 1);
        masks.thresholdPlanes(image.currentFrame, Pref(kv::Value("BioImageMask_thresChan")).intValue(0), z,
                              dialog->itemDoubleValue(tagThreshold));
        emptyMask = false;
        masks.changed();
        break;
    }
    case tagClear:
        masks.clearAll();
        emptyMask = true;
        masks.changed();
        break;
    case tagChannel:
        // The popup's value counts from 1, so 3 is stored as channel index 2. It has to be stored
        // before the next call, which reads it back.
        Pref(kv::Value("BioImageMask_thresChan")).setValue(kv::Value(std::int64_t(dialog->itemDoubleValue(tag)) - 1));
        dialog->applyThresholdChannel();
        break;
    case tagCopyParticles:
        // A status other than 0 leaves emptyMask alone and sends no change notice.
        if (sourceBits.data() && masks.copyFromBitMatrix(sourceBits) == 0) {
            emptyMask = false;
            masks.changed();
        }
        break;
    case tagLargestParticle: {
        // The first plane's bytes are copied by value because the operation works on the masks in
        // place; a pointer kept from before could not show a difference.
        const heapT<unsigned char>* p0 = masks.planeMasks().count() ? masks.planeMasks().at(0) : nullptr;
        const std::vector<unsigned char> before = p0 ? std::vector<unsigned char>(p0->data(), p0->data() + p0->count())
                                                     : std::vector<unsigned char>();
        if (sourceBits.data())
            masks.keepLargestParticle(sourceBits);
        // Looked up again, so that the comparison does not rely on the pointer taken before the
        // operation.
        p0 = masks.planeMasks().count() ? masks.planeMasks().at(0) : nullptr;
        if (p0 && std::vector<unsigned char>(p0->data(), p0->data() + p0->count()) != before) {
            emptyMask = false;
            masks.changed();
        }
        break;
    }
    case tagRoiEdges:
        if (auto* seq = dynamic_cast<SeqImage*>(&image); seq && seq->rois().count() > 0) {
            const vec2<double> w = sizeInPixels(image, "BioImageMask_excludingROIedge_isPix",
                                                "BioImageMask_excludingROIedge_wPix", "BioImageMask_excludingROIedge_wUm");
            masks.unmaskRoiEdges(w.x, w.y);
            emptyMask = false;
            masks.changed();
        }
        break;
    case tagExport: {
        // The panel proposes the image's own folder and a name built from its base name: an image
        // called cells gives cells_mask.nii.gz. Without a folder, no directory is passed.
        const std::string folder = kv::deletingLastPathComponent(image.datafile.path());
        const std::string base = image.datafile.baseName();
        fileT::savePanelRequestT request;
        // The panel's option "BioImageMaskExport_isZ", usable when the first
        // export of the run was of an image with two or more z planes.
        (void)Pref("BioImageMaskExport_isZ", kv::Value(false)).boolForKey(false);
        const bool zEnabled = Global("BioImageMaskExport_isZenable", kv::Value(image.planeCount >= 2)).boolForKey(false);
        const std::unique_ptr<ExportOptionView> options = exportOptionView() ? exportOptionView()() : nullptr;
        if (kv::host::View* v = options ? options->view() : nullptr) {
            request.accessoryView = v;
            if (kv::host::View* box = v->viewWithTag(1))
                setControlEnabled(zEnabled, box);
        }
        const kv::Url dir = kv::fileUrl(folder);
        if (fileT::runSavePanel(request, folder.empty() ? nullptr : &dir, kv::Value(), stringf("%@_mask.nii.gz", base),
                                "export mask", "", "") == 0)
            if (const std::optional<std::string> chosen = request.file.pathString('/'))
                image.exportNiftiFile(&*chosen, nullptr, 1, true, nullptr, false, true, true);  // its status is not reported
        return 0;
    }
    case tagGrow:
    case tagShrink: {
        kv::host::View* content = dialog->contentView();
        kv::host::View* button = content ? content->viewWithTag(tag) : nullptr;
        // The button stays disabled while the masks are worked on and is enabled again afterwards;
        // a dialog without that button still does the work.
        if (button)
            setControlEnabled(false, button);
        const vec2<double> s =
            sizeInPixels(image, "BioImageMask_erodePix", "BioImageMask_erodeSizePix", "BioImageMask_erodeSizeUm");
        masks.growOrShrink(tag == tagGrow, s.x, s.y);
        masks.changed();
        if (button)
            setControlEnabled(true, button);
        break;
    }
    case tagColor: {
        if (!colorPicker())
            break;
        // The mask colour is static in BioImage and so shared by all images, but just this image
        // is marked for rendering and redrawn here.
        const RGBColor now{BioImage::maskColor[0], BioImage::maskColor[1], BioImage::maskColor[2]};
        if (const std::optional<RGBColor> chosen = colorPicker()(now, "\nmask color")) {
            BioImage::maskColor[0] = chosen->red;
            BioImage::maskColor[1] = chosen->green;
            BioImage::maskColor[2] = chosen->blue;
            image.needsRender = 1;
            image.setNeedsDisplayInRect(nullptr);
        }
        break;
    }
    default:
        // The remaining tags are taken as preference fields and stored at once, so the next stroke
        // already uses the new value.
        storeControlPreference(tag);
        return 0;
    }
    refresh();
    return 0;
}

// Splits the panel's events: mouse input in the image's window goes to the drawing methods, and a
// positive tag goes to control. Returning 0 after a stroke event keeps it from being handled as a
// control too.
long MaskEditor::handleEvent(long tag, const kv::host::ModalEvent& e)
{
    if (e.kind == kv::host::ModalEvent::Input && e.window && e.window == image.window()) {
        const bool shift = (e.event.modifiers & kv::host::ModShift) != 0;
        std::optional<vec2<double>> p;
        if (viewPointOfEvent())
            p = viewPointOfEvent()(image, e);
        switch (e.event.type) {
        case kv::host::Event::MouseDown:
            if (p && e.event.button == 0) {
                mouseDown(*p);
                // A pen press draws at once, so a click without movement still leaves a dab. A box
                // needs no such step, as it is filled on release.
                if (toolState == 1)
                    mouseDragged(*p, shift);
                return 0;
            }
            break;
        case kv::host::Event::MouseDragged:
            // toolState is 0 unless a press landed on a plane, so a drag that began elsewhere
            // draws nothing.
            if (p && toolState != 0) {
                mouseDragged(*p, shift);
                return 0;
            }
            break;
        case kv::host::Event::MouseUp:
            if (p && toolState != 0) {
                mouseUp(*p, shift);
                // The pixel count is brought up to date once per stroke and not during the drag.
                refresh();
                return 0;
            }
            break;
        case kv::host::Event::MouseMoved:
            if (p && image.imageViewCore) {
                const rectT<double> v = image.imageViewCore->visibleRect();
                const bool inside = p->x >= v.left() && p->x <= v.right() && p->y >= v.top() && p->y <= v.bottom();
                // Shift inverts the mode: with the eraser on, holding it gives the pencil, and
                // with the eraser off it erases. fillBox applies the same rule, so the cursor
                // shows what a press would do.
                const bool erase = (pref("BioImageMask_isEraserMode") != 0) != shift;
                if (kv::host::DialogHost* h = kv::host::dialogHost())
                    h->setCursor(nullptr, !inside ? 0 : erase ? 9050 : maskPencilSize() == 1 ? 9030 : 9040);
            }
            return 0;
        default: break;
        }
    }
    // Events without a control, including image input not used above, end here.
    if (tag <= 0)
        return 0;
    return control(tag);
}

// Starts a stroke and fixes what must not change during it: eraser mode, tool, plane and plane
// rectangle. toolState is 0 when idle, 1 for the pen and 2 for the box. Shift is not fixed; it is
// passed in with each drag and on release.
void MaskEditor::mouseDown(vec2<double> p)
{
    emptyMask = false;
    eraser = pref("BioImageMask_isEraserMode") != 0;
    toolState = pref("BioImageMask_boxOrPen") == 1 ? 1 : 2;
    lastViewPoint = p;
    std::int32_t sub = -1;
    if (image.viewPointToPixel(p, &sub, nullptr, nullptr, nullptr) != 0 || sub < 0) {
        // A press outside the planes returns to idle, which makes the following drag and release
        // do nothing.
        toolState = 0;
        return;
    }
    // Kept for mouseUp, so a box is filled in the plane where it began even if the mouse is
    // released over another one.
    plane = sub;
    planeRect = image.subRect(sub);
    if (toolState == 2) {
        boxStart = p;
        image.trackRect = trackingRectT<double>();
        image.trackRect.o = p;
        image.trackRect.s = {1, 1};
    } else {
        // No plane has this index, so the first dab of a stroke is not joined to the end of the
        // previous one.
        lastPlane = -1;
    }
    image.maskEditState = toolState;
}

void MaskEditor::penDab(int x, int y, int s, bool shift)
{
    const int P = maskPencilSize();
    const rectT<int> r = image.subRect(s);
    // Centres the pencil on the pixel and makes the position relative to the plane. Size 5 at x =
    // 10 covers 8 to 12; an even size 4 reaches one further to the left, 8 to 11.
    fillBox({x - P / 2 - r.left(), y - P / 2 - r.top()}, {P, P}, r, s, shift);
}

// For the box, just stretches the tracking rectangle; the mask changes on release. For the pen,
// draws from the last position to this one, because mouse events can lie many pixels apart.
void MaskEditor::mouseDragged(vec2<double> p, bool shift)
{
    if (toolState == 2) {
        const rectT<double> old = image.trackRect;
        image.trackRect.s = {p.x - boxStart.x, p.y - boxStart.y};
        // The area to redraw joins the old and the new rectangle with a margin of 2, so the old
        // outline is wiped when the box shrinks or flips over its start.
        const rectT<double> u = normalised(old), n = normalised(image.trackRect);
        const double l = std::min(u.left(), n.left()) - 2, t = std::min(u.top(), n.top()) - 2;
        const double r = std::max(u.right(), n.right()) + 2, b = std::max(u.bottom(), n.bottom()) + 2;
        const rectT<double> dirty(l, t, r - l, b - t);
        image.setNeedsDisplayInRect(&dirty);
        lastViewPoint = p;
        return;
    }
    if (toolState != 1)
        return;
    std::int32_t s = -1, tile = 0;
    vec2<double> px;
    if (image.viewPointToPixel(p, &s, &px, nullptr, &tile) != 0 || s < 0)
        return;
    // Positions are joined within one plane; on entering another plane the stroke starts there
    // with a single dab.
    if (s == lastPlane) {
        std::int32_t qs = -1, qtile = 0;
        vec2<double> q;
        if (image.viewPointToPixel(lastViewPoint, &qs, &q, nullptr, &qtile) != 0 || qtile != tile)
            return;  // into another tile: nothing until the mouse comes back
        const double dx = px.x - q.x, dy = px.y - q.y;
        // Stepping along the longer axis leaves no gap in the line. From (10, 10) to (14, 12), x
        // runs over 11, 12 and 13 with y at 10, 11 and 11. Both ends are left out: the start was
        // drawn by the previous event and the end follows below.
        if (std::abs(dx) >= std::abs(dy)) {
            const int a = int(std::min(q.x, px.x)), b = int(std::max(q.x, px.x));
            for (int x = a + 1; x < b; ++x)
                penDab(x, int(q.y + (x - q.x) * (dx != 0 ? dy / dx : 0)), s, shift);
        } else {
            const int a = int(std::min(q.y, px.y)), b = int(std::max(q.y, px.y));
            // dy cannot be 0 here, since this branch is taken when it is larger in size than dx.
            for (int y = a + 1; y < b; ++y)
                penDab(int(q.x + (y - q.y) * dx / dy), y, s, shift);
        }
    }
    penDab(int(px.x), int(px.y), s, shift);
    lastPlane = s;
    // The margin is a little more than half the pencil in view units, using the larger of the two
    // axis zooms. Pencil 5 at 200 percent and aspect 100 gives 6, while half a dab is 5.
    const double zoom = image.zoomPercent / 100.0, m = std::max(zoom, zoom * image.aspectPercent / 100.0) *
                                                       maskPencilSize() * 0.6;
    const rectT<double> dirty(std::min(p.x, lastViewPoint.x) - m, std::min(p.y, lastViewPoint.y) - m,
                              std::abs(p.x - lastViewPoint.x) + 2 * m, std::abs(p.y - lastViewPoint.y) + 2 * m);
    image.setNeedsDisplayInRect(&dirty);
    lastViewPoint = p;
}

// Ends a stroke. The box is converted from view units to plane pixels and filled here; a pen
// stroke has already been drawn and just needs the change notice.
void MaskEditor::mouseUp(vec2<double> p, bool shift)
{
    if (toolState == 2) {
        image.trackRect.s = {p.x - boxStart.x, p.y - boxStart.y};
        const rectT<double> box = normalised(image.trackRect);
        // The corner's pixel (in binned frame pixels), the size from the zoom and the binning.
        std::int32_t panel = 0;
        const vec2<double> at = image.tileIndexAtPoint(&panel, image.currentFrame, box.left(), box.top());
        const rectT<int> F = image.frameRect();
        const int bx = std::max(1, int(image.binning.x)), by = std::max(1, int(image.binning.y));
        // Adding the frame's origin, in binned pixels, turns the position within the tile into one
        // in the frame. The plane's own origin is then taken off, because fillBox expects plane
        // coordinates.
        const vec2<double> corner{at.x + double(F.left()) / bx, at.y + double(F.top()) / by};
        const double zoom = image.zoomPercent / 100.0, vzoom = image.zoomPercent * image.aspectPercent / 10000.0;
        const vec2<int> origin{int(corner.x - planeRect.left()), int(corner.y - planeRect.top())};
        // Zoom and binning are both divided out and the result is cut to whole pixels: 60 view
        // units at 200 percent with binning 2 make 15 pixels. A box smaller than one pixel gets
        // size 0 and marks nothing.
        const vec2<int> size{int(box.s.x / zoom / bx), int(box.s.y / vzoom / by)};
        fillBox(origin, size, planeRect, plane, shift);
    }
    // Sent once per stroke, as fillBox sends none itself; during a drag, just the touched area is
    // redrawn.
    BioImage::Mask(image).changed();
    toolState = 0;
    image.maskEditState = 0;
}

// Sets or clears a box of mask bits in plane s, with the origin relative to the plane rectangle r.
// Parts outside the plane are clipped, so callers may pass boxes that overhang the edge.
void MaskEditor::fillBox(vec2<int> origin, vec2<int> size, const rectT<int>& r, int s, bool shift)
{
    BioImage::Mask masks(image);
    if (s < 0 || s >= masks.planeMasks().count())
        return;
    heapT<unsigned char>* bits = masks.planeMasks().at(s);
    const vec2<std::int64_t> planeSize = masks.planeSize(s);
    if (!bits || !bits->data())
        return;
    // True when exactly one of shift and eraser mode is on.
    const bool erase = shift != eraser;
    // Limited by both the displayed rectangle and the stored plane, so that no index leaves the
    // bit array if the two differ.
    const std::int64_t W = std::min<std::int64_t>(std::abs(r.s.x), planeSize.x);
    const std::int64_t H = std::min<std::int64_t>(std::abs(r.s.y), planeSize.y);
    unsigned char* d = bits->data();
    auto mark = [&](std::int64_t x, std::int64_t y) {
        // The bits run on from row to row without padding, lowest bit first. In a plane 10 wide,
        // pixel (3, 2) is number 23: bit 7 of byte 2.
        const std::int64_t i = y * planeSize.x + x;
        if (erase)
            d[i / 8] &= std::uint8_t(~(1u << (i % 8)));
        else
            d[i / 8] |= std::uint8_t(1u << (i % 8));
    };
    const BioImage::DeformCorrectT::ShiftRotate* reg = image.frameRegistration();
    if (!reg) {
        // Clips the box to the plane: origin -3 with size 5 leaves columns 0 and 1.
        const std::int64_t left = std::max<std::int64_t>(origin.x, 0), top = std::max<std::int64_t>(origin.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t(origin.x) + size.x, W);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(origin.y) + size.y, H);
        for (std::int64_t y = top; y < bottom; ++y)
            for (std::int64_t x = left; x < right; ++x)
                mark(x, y);
        return;
    }
    // The box is where the display shows it: the display draws the masks moved
    // by -registration x scale and turned by -angle about a centre c, in view
    // units, so a pixel whose centre is at binned frame position U is shown at
    // (Rot(-angle)(U k - c) + c - registration k) / k, k the view units per
    // binned pixel. Every pixel shown with its centre inside the box is marked.
    if (size.x <= 0 || size.y <= 0)
        return;
    const int bx = std::max(1, int(image.binning.x)), by = std::max(1, int(image.binning.y));
    const double zoom = image.zoomPercent * 0.01, vzoom = image.zoomPercent * image.aspectPercent * 0.0001;
    const double kx = bx * zoom, ky = by * vzoom;
    // Written as a negation so that a NaN is rejected along with zero and negative scales, as both
    // are divisors below.
    if (!(kx > 0) || !(ky > 0))
        return;
    const rectT<int> F = image.frameRect();
    const rectT<int> sensor = image.subRectInSensorPixels(s);
    // The centre is the sensor origin in view units less the frame's origin, which is cut to whole
    // view units first.
    const double cx = sensor.left() * zoom - double(std::int64_t(F.left() / bx * kx));
    const double cy = sensor.top() * vzoom - double(std::int64_t(F.top() / by * ky));
    const double cs = std::cos(reg->angle), sn = std::sin(reg->angle);
    // Takes a binned frame position to where the display shows it, also in binned pixels: scale,
    // turn about the centre, scale back, shift.
    auto shown = [&](double ux, double uy) {
        const double px = ux * kx - cx, py = uy * ky - cy;
        return vec2<double>{(px * cs + py * sn + cx) / kx - reg->x, (-px * sn + py * cs + cy) / ky - reg->y};
    };
    // The exact inverse of shown, with the steps undone in reverse order. The two must be changed
    // together, or the search area below would miss pixels.
    auto source = [&](double vx, double vy) {
        const double px = (vx + reg->x) * kx - cx, py = (vy + reg->y) * ky - cy;
        return vec2<double>{(px * cs - py * sn + cx) / kx, (px * sn + py * cs + cy) / ky};
    };
    // The box in binned frame positions, and the pixels that can be shown in it.
    const double left = double(r.left()) + origin.x, top = double(r.top()) + origin.y;
    const double right = left + size.x, bottom = top + size.y;
    // A turned box is no longer upright, so the search area is the upright rectangle around its
    // four corners taken back to the frame.
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const vec2<double> corner : {vec2<double>{left, top}, vec2<double>{right, top}, vec2<double>{left, bottom},
                                      vec2<double>{right, bottom}}) {
        const vec2<double> u = source(corner.x, corner.y);
        x0 = std::min(x0, u.x), x1 = std::max(x1, u.x), y0 = std::min(y0, u.y), y1 = std::max(y1, u.y);
    }
    if (!(x0 <= x1) || !(y0 <= y1))
        return;  // not finite
    // One pixel of slack on each side allows for rounding, and clipping keeps the indexes inside
    // the plane. A lower edge at 4.3 starts the search at 3, and an upper edge at 9.2 ends it
    // before 11.
    const std::int64_t fromX = std::max<std::int64_t>(0, std::int64_t(std::floor(x0 - r.left())) - 1);
    const std::int64_t toX = std::min<std::int64_t>(W, std::int64_t(std::ceil(x1 - r.left())) + 1);
    const std::int64_t fromY = std::max<std::int64_t>(0, std::int64_t(std::floor(y0 - r.top())) - 1);
    const std::int64_t toY = std::min<std::int64_t>(H, std::int64_t(std::ceil(y1 - r.top())) + 1);
    for (std::int64_t y = fromY; y < toY; ++y)
        for (std::int64_t x = fromX; x < toX; ++x) {
            // Testing each candidate pixel by its shown centre, instead of moving the box's pixels
            // across, leaves no holes when the image is turned. The 0.5 moves from the pixel's
            // corner to its centre.
            const vec2<double> v = shown(double(r.left() + x) + 0.5, double(r.top() + y) + 0.5);
            // The right and bottom edges are excluded, so two boxes that touch do not both claim a
            // centre on their common edge.
            if (v.x >= left && v.x < right && v.y >= top && v.y < bottom)
                mark(x, y);
        }
}

namespace {

bool installMaskEditorCommand()
{
    // Each command gets a fresh editor that lives until run returns, so no stroke state carries
    // over to the next session.
    setImageCommandAction(31125, [](BioImage& im, messageT&) { return int(MaskEditor(im).run()); });
    return true;
}

} // namespace

// The variable exists for its initialiser, which registers the command during static
// initialisation; without it the command would have no action from this code.
bool kdMaskEditorInstalled = installMaskEditorCommand();
