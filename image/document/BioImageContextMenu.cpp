// What an image window offers the rest of the desktop: its context menu, its
// snapshot, its pasteboard item and the items of a drag.
#include <algorithm>

#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageCommands.h"
#include "platform/canvas.h"
#include "platform/host.h"

// Builds an image's context menu, draws its snapshot and packs its data for the pasteboard and for
// drags. Items added to the menu carry message codes that the image's command table answers, and
// the default Export submenu is filled by sending msgAddExportItems to the image. Snapshot drawing
// runs through drawPicture to drawViewPart, which draws on the current canvas, so one must be made
// current first. The makeExportSubmenu and pictureMaker hooks take the place of default behaviour
// when set.
std::function<std::unique_ptr<menuT>()> BioImage::makeExportSubmenu;

namespace {

// A submenu of the image's own export items, for a program without the File menu's kind.
class ImageExportSubmenu : public menuT {
public:
    void update() override
    {
        if (!nsMenu || !target)
            return;
        // Emptied first because the image appends its items, which would otherwise double with
        // each update.
        nsMenu->removeAllItems();
        messageT m;
        m.code = msgAddExportItems;
        m.objectRef = nsMenu;
        deliverMessage(target, &m);
    }
};

// Lets exportSubmenu, which holds a BioImage::OwnedPart, own a menuT. addExportMenu finds the menu
// again by a dynamic_cast.
struct OwnedMenu : BioImage::OwnedPart {
    std::unique_ptr<menuT> menu;
};

} // namespace

bool BioImage::addExportMenu(bool queryOnly, menuT* menu)
{
    // A query only asks whether there is a menu, so it is answered before menu is looked at and
    // may come with a null one.
    if (queryOnly)
        return true;
    if (!menu || !menu->nsMenu)
        return windowToolPanelT::addExportMenu(queryOnly, menu);
    menu->nsMenu->setAutoenablesItems(true);
    // The submenu is made once and kept by the image, since the context menu still refers to it
    // after this method returns.
    auto* owned = dynamic_cast<OwnedMenu*>(exportSubmenu.get());
    if (!owned) {
        auto made = std::make_unique<OwnedMenu>();
        made->menu = makeExportSubmenu ? makeExportSubmenu() : std::make_unique<ImageExportSubmenu>();
        owned = made.get();
        exportSubmenu = std::move(made);
    }
    menuT& sub = *owned->menu;
    if (kv::host::Menu* m = sub.createMenu("")) {
        m->setAutoenablesItems(false);
        // The target must be set before update, because ImageExportSubmenu does nothing without
        // one.
        sub.target = this;
        sub.update();
    }
    menu->nsMenu->addItem("Export", "", "", 0, 0)->setSubmenu(sub.nsMenu);
    if (BioImage* other = overlayLink.linked) {
        kv::host::Window* w = other->window();
        menu->nsMenu->addItem(stringf("unlink the overlaying [%@]", w ? w->title() : std::string()), "menuAction:",
                              "", 31152, 0);
    }
    menu->nsMenu->addItem("Scale...", "menuAction:", "", 31025, 0);
    if (imageViewCore)
        imageViewCore->adjustContextualMenu(menu->nsMenu);
    return windowToolPanelT::addExportMenu(false, menu);
}

void BioImage::drawSnapshot(kv::Canvas& c)
{
    const windowRect r = frameToSave();
    const rectT<double> n(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
    // The dark mode changes a colour shared by all images, so the old value is kept and put back
    // at the end. A return added in between would have to restore it too.
    const std::optional<std::array<std::uint16_t, 3>> keptText = globalOverlayColor;
    if (Pref(kv::Value("SeqImage_exportImage_darkmode")).boolForKey(false))
        globalOverlayColor = std::array<std::uint16_t, 3>{0xFFFF, 0xFFFF, 0xFFFF};
    if (!Pref(kv::Value("SeqImageExportImageBackgroundNoColor")).boolForKey(false)) {
        kv::Color ground = kv::Color::white();
        if (Pref(kv::Value("SeqImage_exportImage_darkmode")).boolForKey(false))
            ground = kv::Color::black();
        // A stored colour of at least three components overrides the white or black ground. A
        // missing fourth component means opaque.
        const kv::Value stored = Pref(kv::Value("SeqImageExportImageBackgroundColor")).value();
        if (stored.isArray() && stored.size() >= 3)
            ground = {stored.at(0).doubleValue(), stored.at(1).doubleValue(), stored.at(2).doubleValue(),
                      stored.size() >= 4 ? stored.at(3).doubleValue() : 1.0};
        c.setFillColor(ground);
        c.fillRect(kv::CanvasRect{0, 0, n.s.x, n.s.y});
    }
    {
        kv::CanvasStateScope state(c);
        // drawViewPart fetches its canvas from the current context, so this canvas must be current
        // while the picture is drawn.
        kv::CurrentCanvasScope scope(c);
        // Shifts the saved frame to the canvas origin: a frame starting at (40, 30) is drawn with
        // an offset of (-40, -30).
        drawPicture(-n.o.x, -n.o.y);
    }
    globalOverlayColor = keptText;
}

int BioImage::drawPicture(double dx, double dy)
{
    // The whole view, scrolled out of sight or not.
    return drawViewPart(imageViewCore ? imageViewCore->bounds() : totalR, dx, dy);
}

int BioImage::drawViewPart(const rectT<double>& area, double dx, double dy)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return kStatusError;
    // Undoes the translation on return, so the caller's coordinates are unchanged.
    kv::CanvasStateScope state(*c);
    c->translate(dx, dy);
    drawViewRect(nullptr, &area);
    if (imageViewCore)
        imageViewCore->drawTools(*c, area);
    return 0;
}

std::function<kv::host::ImageRef(BioImage&)> BioImage::pictureMaker;

kv::host::ImageRef BioImage::makeImage(kv::host::View* view)
{
    // The hook only makes pictures of the whole image; a request for a particular view goes to the
    // base class.
    if (view || !pictureMaker)
        return windowToolPanelT::makeImage(view);
    return pictureMaker(*this);
}

std::string BioImage::elementLocationText() const
{
    // Limits the slice to the last plane: with 5 planes, a currentZ of 7 is written as 4.
    const std::int64_t plane = std::min<std::int64_t>(planeCount - 1, currentZ);
    return stringf("%d %ld %ld %ld %ld %ld]", 1, 0L, long(currentFrame), 0L, 0L, long(plane));
}

std::optional<kv::host::PasteboardWriter> BioImage::pasteboardItem()
{
    std::optional<kv::host::PasteboardWriter> item = windowToolPanelT::pasteboardItem();
    if (!item)
        return item;
    const std::string id = applicationIdentifier();
    const std::string loc = elementLocationText();
    item->data.emplace_back(id + ".BioImageInfo.elementLoc", std::vector<std::uint8_t>(loc.begin(), loc.end()));
    item->data.emplace_back(id + ".ElOpInfo.storeAsJpeg", std::vector<std::uint8_t>{1});
    return item;
}

// All items share one frame, so when first is given only it may show a picture and the writers add
// bare frames. Without it, each writer shows its image, else its PDF, else just a frame.
std::vector<ImageDraggingItem> makeImageDraggingItems(const kv::host::PasteboardWriters& writers,
                                                      const rectT<double>& frame,
                                                      const kv::host::PasteboardWriter* first)
{
    std::vector<ImageDraggingItem> items;
    if (first)
        items.push_back({*first, frame, first->image ? ImageDraggingItem::ImageContents : ImageDraggingItem::FrameOnly});
    for (const kv::host::PasteboardWriter& w : writers) {
        ImageDraggingItem item{w, frame, ImageDraggingItem::FrameOnly};
        if (!first) {
            const bool pdf = std::any_of(w.data.begin(), w.data.end(), [](const auto& d) {
                return d.first == "com.adobe.pdf" || d.first == "application/pdf";
            });
            if (w.image)
                item.contents = ImageDraggingItem::ImageContents;
            else if (pdf)
                item.contents = ImageDraggingItem::PdfContents;
        }
        items.push_back(std::move(item));
    }
    return items;
}
