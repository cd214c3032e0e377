/*
 * Runs the modal dialog in which the user overlays another image on this one and links its
 * sequence to another time-based window. The constructor snapshots the image's link state, load()
 * fills the controls, and each control or drag then edits the image directly, so the effect shows
 * while the dialog is open. Because edits are live, accepting has little left to store, while
 * cancelling must write the snapshot back. BioImage::overlayAndLinkingDialog() at the end drives
 * this sequence.
 */
#include "image/document/DialogBioImageLink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "platform/dialogHost.h"
#include "platform/format.h"
#include "platform/status.h"

std::function<void(windowT&, long, const std::vector<std::string>&, int)> DialogBioImageLink::fillPopup;

namespace {

// A missing content view or an unknown tag is silently ignored, so callers need not check that the
// control exists.
void setHidden(windowT& w, long tag, bool hidden)
{
    if (kv::host::View* c = w.contentView())
        if (kv::host::View* v = c->viewWithTag(tag))
            v->setHidden(hidden);
}

void setEnabled(windowT& w, long tag, bool on)
{
    if (kv::host::View* c = w.contentView())
        if (kv::host::View* v = c->viewWithTag(tag))
            setControlEnabled(on, v);
}

// Gives an empty string for a null image or one without a window, so link targets can be passed in
// unchecked.
std::string titleOf(BioImage* im)
{
    kv::host::Window* w = im ? im->window() : nullptr;
    return w ? w->title() : std::string();
}

} // namespace

// The numbers are blend mode values, not popup positions. They have gaps, so value 18 sits at
// index 16. The image stores the value negated: multiply is kept as -1, sourceIn as -18. Order
// matters only for display, but load() and control() must both use this one list.
const std::vector<DialogBioImageLink::BlendItem>& DialogBioImageLink::blendModes()
{
    static const std::vector<BlendItem> items = {
        {0, "normal: R = S + D*(1 - Sa)"},
        {1, "multiply"},
        {2, "screen"},
        {3, "overlay"},
        {4, "darken"},
        {5, "lighten"},
        {6, "colorDodge"},
        {7, "colorBurn"},
        {8, "softLight"},
        {9, "hardLight"},
        {10, "difference"},
        {11, "exclusion"},
        {12, "hue"},
        {13, "saturation"},
        {14, "color"},
        {15, "luminosity"},
        {18, "sourceIn: R = S*Da"},
        {19, "souceOut: R = S*(1 - Da)"},
        {20, "sourceAtop: R = S*Da + D*(1 - Sa)"},
        {21, "destOver: R = S*(1 - Da) + D"},
        {22, "destIn: R = D*Sa"},
        {23, "destOut: R = D*(1 - Sa)"},
        {24, "destAtop: R = S*(1 - Da) + D*Sa"},
        {26, "multplusDarkeriply: R = MAX(0, (1 - D) + (1 - S))"},
        {27, "plusLighter: R = MIN(1, S + D)"},
    };
    return items;
}

DialogBioImageLink::DialogBioImageLink(BioImage& image) : im_(image)
{
    // Both links must know their image, since refresh() and cancel() reach the image at the other
    // end of a link through owner.
    im_.overlayLink.owner = im_.overlayLink2.owner = &im_;
    // The snapshot has to be taken here, before any control can change the image; cancel()
    // restores from it.
    kept_.overlayTarget = im_.overlayLink.target;
    for (int i = 0; i < 2; ++i) {
        kept_.offset[i] = im_.overlayLink.offset[i];
        kept_.scale[i] = im_.overlayLink.scale[i];
    }
    kept_.rotation = im_.overlayLink.rotation;
    kept_.mode = im_.overlayLink.mode;
    kept_.seqTarget = im_.overlayLink2.target;
    kept_.timeOffset = im_.overlayLink2.timeOffset;
    kept_.absoluteTime = im_.overlayLink2.absoluteTime;
    kept_.adId = im_.linkedAdId();
}

// The control counts its entries from 1 and the choice vectors from 0, so entry 3 becomes index 2.
// A missing host or view gives -1, as does a control value of 0, and callers must reject negative
// results.
long DialogBioImageLink::popupIndex(long tag)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    kv::host::View* c = window.contentView();
    kv::host::View* v = c ? c->viewWithTag(tag) : nullptr;
    return h && v ? h->integerValue(v) - 1 : -1;
}

int DialogBioImageLink::load()
{
    Pref(kv::Value("BioImage_link_xEqY")).boolForKey(true);
    // The flag is set before the nib is loaded, and refresh() updates it after every change.
    Global(kv::Value("BioImage_link_hasLink")).setValue(kv::Value(im_.overlayLink.target != nullptr));
    if (window.loadNibWindow("DialogBioImageLink", nullptr, nullptr, "imaging.html#imageOverlayAndLinking", 0) != 0 || !window.hasController())
        return kStatusError;
    window.setItemText(10, "image: %s", im_.dataIdText().c_str());

    // The popups: other images that can follow time for the overlay, time-based
    // windows with a sequence link for the sequence link.
    std::vector<std::string> overlayTitles;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t k = 0; k < all.count(); ++k) {
        auto* other = dynamic_cast<BioImage*>(*all.at(k));
        // Windows that are not images fail the cast, and an image cannot be overlaid on itself.
        if (!other || other == &im_)
            continue;
        messageT q;
        q.code = 31096;
        // Each candidate is asked by message whether it can take part; any nonzero answer leaves
        // it out.
        if (other->message(&q) != 0)
            continue;
        // Choice and title are appended together, because control() uses the popup's index to look
        // up the choice. Skipping or sorting just one of the lists would link the wrong image.
        overlayChoices_.push_back(other);
        overlayTitles.push_back(titleOf(other));
    }
    // The window that controls this image's own sequence link is left out, so the image is not
    // offered to itself.
    TimeBasedWindow* own = im_.overlayLink2.controller();
    if (timeBasedWindows)
        for (TimeBasedWindow* t : timeBasedWindows())
            if (t && t != own)
                if (ImageLink* l = t->seqLink()) {
                    seqChoices_.push_back(l);
                    seqTitles_.push_back(t->timeWindowTitle());
                }
    std::vector<std::string> blendTitles;
    int selected = 0;
    for (const BlendItem& b : blendModes()) {
        // Stored modes are negated values, so -18 selects index 16. A mode not in the list leaves
        // the popup on entry 0, while the stored mode stays as it is until the user picks another.
        if (-b.value == im_.overlayLink.mode)
            selected = int(blendTitles.size());
        blendTitles.push_back(b.title);
    }
    if (fillPopup) {
        fillPopup(window, 5, overlayTitles, 0);
        fillPopup(window, 26, seqTitles_, 0);
        fillPopup(window, 24, blendTitles, selected);
    }
    // With nothing to choose from, the popup is disabled.
    setEnabled(window, 5, !overlayChoices_.empty());
    setEnabled(window, 26, !seqChoices_.empty());

    window.setItemInteger(40, im_.overlayLink.zLink == 1 ? 1 : 0);
    window.setItemText(32, "%.3f", im_.overlayLink2.timeOffset);
    showOffsets();
    window.setItemText(18, "%.1f", im_.overlayLink.scale[0]);
    window.setItemText(19, "%.1f", im_.overlayLink.scale[1]);
    window.setItemText(20, "%.1f", im_.overlayLink.rotation);
    window.setItemInteger(23, Pref(kv::Value("BioImage_link_xEqY")).boolForKey(true) ? 1 : 0);
    refresh();
    return kStatusOK;
}

void DialogBioImageLink::showOffsets()
{
    window.setItemText(16, "%d", int(im_.overlayLink.offset[0]));
    window.setItemText(17, "%d", int(im_.overlayLink.offset[1]));
}

// Brings the link-dependent controls in line with the image. control() calls it after every
// handled change, so the individual cases need not update titles or enabled states themselves.
void DialogBioImageLink::refresh()
{
    Global(kv::Value("BioImage_link_hasLink")).setValue(kv::Value(im_.overlayLink.target != nullptr));
    window.setItemString(21, titleOf(im_.overlayLink.linked));
    std::string seqTitle;
    if (ImageLink* t = im_.overlayLink2.target) {
        if (TimeBasedWindow* c = t->controller())
            seqTitle = c->timeWindowTitle();
        // Without a controller, or with an untitled one, the title of the target's image window is
        // shown instead.
        if (seqTitle.empty())
            seqTitle = titleOf(t->owner);
    }
    window.setItemString(27, seqTitle);
    const bool seq = im_.overlayLink2.target != nullptr;
    setEnabled(window, 28, seq);
    // The absolute-or-relative matrix: its cells are the radio buttons 129 (absolute) and 229.
    setEnabled(window, 129, seq);
    setEnabled(window, 229, seq);
    setHidden(window, 32, !seq);
    window.setItemInteger(129, im_.overlayLink2.absoluteTime ? 1 : 0);
    window.setItemInteger(229, im_.overlayLink2.absoluteTime ? 0 : 1);
    const std::string ad = im_.linkedAdId();
    window.setItemString(22, ad);
    setEnabled(window, 9, !ad.empty());
}

// Applies one control's change to the image. Only tags 1 and 2 return a nonzero value, which is
// the tag itself; edits return 0. An unknown tag returns before the redraw and refresh.
long DialogBioImageLink::control(long tag)
{
    BioImage::OverlayLink& o = im_.overlayLink;
    // Input that is not finite keeps the current value, and the rest is clamped: a scale of 0.05
    // becomes 0.1 and 5000 becomes 1000.
    auto value = [&](long t, double fallback, double lo, double hi) {
        const double v = window.itemDoubleValue(t);
        return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
    };
    switch (tag) {
    case 1:
    case 2: return tag;
    case 5: {
        const long i = popupIndex(5);
        if (i >= 0 && i < long(overlayChoices_.size()))
            im_.linkOverlay(overlayChoices_[std::size_t(i)]);
        break;
    }
    case 6: im_.linkOverlay(nullptr); break;
    case 9: std::memset(im_.linkedAdId_, 0, sizeof im_.linkedAdId_); break;
    // Typed offsets drop their fraction toward zero, so 12.9 becomes 12 and -12.9 becomes -12.
    case 16: o.offset[0] = std::trunc(value(16, o.offset[0], -10000, 10000)); break;
    case 17: o.offset[1] = std::trunc(value(17, o.offset[1], -10000, 10000)); break;
    case 18:
        o.scale[0] = value(18, o.scale[0], 0.1, 1000);
        // While x and y are tied, a new x scale is copied to y and shown in its field.
        if (Pref(kv::Value("BioImage_link_xEqY")).boolForKey(true)) {
            o.scale[1] = o.scale[0];
            window.setItemText(19, "%.2f", o.scale[1]);
        }
        break;
    case 19: o.scale[1] = value(19, o.scale[1], 0.1, 1000); break;
    case 20: o.rotation = value(20, o.rotation, -180, 180); break;
    case 23:
        Pref(kv::Value("BioImage_link_xEqY")).setValue(kv::Value(window.isItemChecked(23)));
        // Ticking the box applies the x scale to y at once; unticking leaves both scales as they
        // are.
        if (window.isItemChecked(23)) {
            o.scale[1] = o.scale[0];
            window.setItemText(19, "%.2f", o.scale[1]);
        }
        break;
    case 24: {
        const long i = popupIndex(24);
        if (i >= 0 && i < long(blendModes().size()))
            o.mode = -blendModes()[std::size_t(i)].value;
        break;
    }
    case 26: {
        const long i = popupIndex(26);
        if (i >= 0 && i < long(seqChoices_.size()))
            linkImages(im_.overlayLink2, seqChoices_[std::size_t(i)]);
        break;
    }
    case 28:
        if (im_.overlayLink2.target)
            unlinkImages(im_.overlayLink2, im_.overlayLink2.target);
        break;
    case 129: im_.overlayLink2.absoluteTime = 1; break;
    case 229:
    case 30: im_.overlayLink2.absoluteTime = 0; break;
    case 32: im_.overlayLink2.timeOffset = value(32, im_.overlayLink2.timeOffset, -1e12, 1e12); break;
    case 41: break;
    default: return 0;
    }
    im_.setNeedsDisplayInRect(nullptr);
    refresh();
    return 0;
}

// Records the pointer and offset at the start of the drag. Without a linked overlay there is
// nothing to move, and dragTo() then ignores the movement.
void DialogBioImageLink::beginDrag(vec2<double> p)
{
    if (!im_.overlayLink.target)
        return;
    dragging_ = true;
    dragPoint_ = p;
    dragOffset_[0] = im_.overlayLink.offset[0];
    dragOffset_[1] = im_.overlayLink.offset[1];
}

void DialogBioImageLink::dragTo(vec2<double> p)
{
    if (!dragging_)
        return;
    const double z = im_.zoomPercent / 100.0, a = im_.aspectPercent / 100.0;
    if (z <= 0 || a <= 0)
        return;
    // The offset is worked out from the start of the drag, not from the previous event, so
    // rounding does not build up. View points are divided by the zoom: at 200 percent, moving 50
    // points right adds 25. Vertical movement is also divided by the aspect, so at 50 percent
    // aspect the same 50 points down add 50.
    im_.overlayLink.offset[0] = dragOffset_[0] + (p.x - dragPoint_.x) / z;
    im_.overlayLink.offset[1] = dragOffset_[1] + (p.y - dragPoint_.y) / (z * a);
    showOffsets();
    im_.setNeedsDisplayInRect(nullptr);
}

void DialogBioImageLink::accept()
{
    // The message goes out only if the id differs from the one present when the dialog opened.
    if (im_.linkedAdId() != kept_.adId) {
        messageT m;
        m.code = 31065;
        im_.message(&m);
    }
    if (counterChanged_) {
        messageT m;
        m.code = 31260;
        im_.message(&m);
    }
    // This checkbox is read only on acceptance, which is why the snapshot has no entry for it and
    // cancel() need not restore it.
    im_.overlayLink.zLink = window.isItemChecked(40) ? 1 : 0;
    im_.setModified(true);
}

void DialogBioImageLink::cancel()
{
    // Links are restored before the plain values, so anything relinking does to offsets, scales or
    // mode is overwritten by the snapshot below. An unchanged target is not relinked.
    if (im_.overlayLink.target != kept_.overlayTarget)
        im_.linkOverlay(kept_.overlayTarget ? kept_.overlayTarget->owner : nullptr);
    if (im_.overlayLink2.target != kept_.seqTarget)
        linkImages(im_.overlayLink2, kept_.seqTarget);
    for (int i = 0; i < 2; ++i) {
        im_.overlayLink.offset[i] = kept_.offset[i];
        im_.overlayLink.scale[i] = kept_.scale[i];
    }
    im_.overlayLink.rotation = kept_.rotation;
    im_.overlayLink.mode = kept_.mode;
    im_.overlayLink2.timeOffset = kept_.timeOffset;
    im_.overlayLink2.absoluteTime = kept_.absoluteTime;
    // The whole field is zeroed first, so a shorter id leaves no old characters behind it; at most
    // 10 bytes are then copied.
    std::memset(im_.linkedAdId_, 0, sizeof im_.linkedAdId_);
    std::memcpy(im_.linkedAdId_, kept_.adId.data(), std::min<std::size_t>(kept_.adId.size(), 10));
    im_.setNeedsDisplayInRect(nullptr);
}

int BioImage::overlayAndLinkingDialog()
{
    DialogBioImageLink d(*this);
    // A failed load returns without cancel(), as no control has yet edited the links.
    if (d.load() != 0)
        return kStatusError;
    kv::host::Window* dialogWindow = d.window.window();
    kv::host::Window* own = window();
    // Beside its image, over none of the other windows where the screen has room.
    if (dialogWindow && own)
        dialogWindow->openBeside(own);
    // Events in the image window drag the overlay; the dialog's controls act on the links.
    auto filter = [&](long tag, const kv::host::ModalEvent& e) -> long {
        if (e.kind == kv::host::ModalEvent::Input && e.window && e.window == own && imageViewCore) {
            // Window coordinates grow upward; the drag works in view points, growing downward.
            const vec2<double> p{e.event.location.x, -e.event.location.y};
            switch (e.event.type) {
            case kv::host::Event::MouseDown: d.beginDrag(p); return 0;
            case kv::host::Event::MouseDragged: d.dragTo(p); return 0;
            case kv::host::Event::MouseUp: d.endDrag(); return 0;
            default: break;
            }
        }
        if (tag <= 0)
            return 0;
        return d.control(tag);
    };
    const long result = runModalPanel(dialogWindow, nullptr, filter, nullptr);
    // Any result other than 1 counts as cancelling and rolls the image back.
    if (result == 1) {
        d.accept();
        return kStatusOK;
    }
    d.cancel();
    return kStatusCancelled;
}
