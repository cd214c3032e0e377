/*
 * Builds two trees of tagged menu items, stands them in the menu bar while an image window is
 * main, and turns a chosen item into a message whose code is the item's tag. BioImage::activate
 * calls showImageOptionMenus, which builds, inserts and registers both menus, or takes them out
 * and empties them. When a menu opens, its delegate looks up the main window and validateItems
 * asks it about the items one by one; a choice goes through performItem to that window's core. The
 * callbacks given to setImageOptionMenuBar must be in place first, because without a menu bar
 * showing does nothing.
 */
#include "image/document/ImageOptionMenus.h"

#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageCommands.h"
#include "platform/host.h"

using kv::host::Menu;
using kv::host::MenuItem;

namespace {

constexpr int kNotPerformed = -9874;

// Both are called again at each showing or hiding instead of keeping their result, so the
// application may create or replace its menus at any time in between.
std::function<Menu*()> barMenu;
std::function<Menu*()> appOptionMenu;

// Looked up at each use, since the main window changes while the menus stand in the bar. The
// result is null without a host, without a main window, or when that window's owner is not a
// windowControllerT.
windowControllerT* mainController()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    return w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
}

// The option menus' delegate: before a menu opens its items are validated
// against the main window; a chosen item is performed through the menu.
class OptionMenuDelegate : public kv::host::MenuDelegate {
public:
    explicit OptionMenuDelegate(BioImage::BioImageMenu& m) : menu_(m) {}
    void menuNeedsUpdate(Menu* m) override
    {
        // The whole tree is validated when the menu itself opens (or is searched
        // for a key); its submenus open or are searched only after it.
        if (m && m != menu_.nsMenu)
            return;
        // The target must be renewed before the states are computed, because updateItemStates
        // queries whatever target holds.
        menu_.target = mainController();
        menu_.updateItemStates();
    }
    void menuItemChosen(MenuItem* item) override
    {
        if (item)
            menu_.performItem(item->tag());
    }
    // Answers from the state that validateItems left on the item; no new query is sent to the
    // window.
    bool validateMenuItem(MenuItem* item) override { return item && item->isEnabled(); }

private:
    // A reference is enough here, because the menu it refers to owns this delegate through
    // delegate_.
    BioImage::BioImageMenu& menu_;
};

// Walks the tree depth first. With a null target every item but the separators is disabled, which
// is what happens when no main window exists.
void validateItems(Menu* m, messageReceiverT* target)
{
    for (int i = 0; m && i < m->itemCount(); ++i) {
        MenuItem* it = m->item(i);
        if (!it || it->isSeparator())
            continue;
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = it->tag();
        // The item travels along with its tag, so the receiver of the query can reach the item
        // itself as well as answer for it.
        q.objectRef = it;
        it->setEnabled(target && deliverMessage(target, &q) == statusOK);
        // The submenu is visited even if its own entry was just disabled, so the states below it
        // do not depend on the parent.
        if (Menu* sub = it->submenu())
            validateItems(sub, target);
    }
}

} // namespace

// The delegate gets *this while the menu is still being constructed; that works because its
// constructor just stores the reference.
BioImage::BioImageMenu::BioImageMenu(std::string title)
    : title_(std::move(title)), delegate_(std::make_unique<OptionMenuDelegate>(*this))
{
}

// The host menus have to go before the members are destroyed. delegate_ is declared last and is
// therefore destroyed first, while the menus still hold a raw pointer to it.
BioImage::BioImageMenu::~BioImageMenu()
{
    releaseMenu();
}

void BioImage::BioImageMenu::releaseMenu()
{
    // The items go first, so that no item of the top menu points to a submenu when submenus_
    // destroys them. A second call finds everything empty and changes nothing.
    if (own_)
        own_->removeAllItems();
    submenus_.clear();
    nsMenu = nullptr;
    ownership = 0;
    own_.reset();
}

// The previous tree is released even when there is no host, so a null result also means that
// nsMenu is null. Pointers to items or submenus of an earlier build are invalid after this call.
Menu* BioImage::BioImageMenu::freshMenu()
{
    releaseMenu();
    kv::host::Host* h = kv::host::host();
    if (!h)
        return nullptr;
    own_ = h->createMenu(title_);
    nsMenu = own_.get();
    ownership = 2;
    nsMenu->setDelegate(delegate_.get());
    // The enabled states are set by validateItems, so the host's own enabling is switched off.
    nsMenu->setAutoenablesItems(false);
    return nsMenu;
}

MenuItem* BioImage::BioImageMenu::add(Menu* into, const std::string& title, long tag, const char* toolTip,
                                      const char* key, unsigned modifiers)
{
    if (!into)
        return nullptr;
    // The key must not be null, as its first character is read here: "r" keeps the modifiers,
    // while "" passes 0 for them.
    MenuItem* it = into->addItem(title, "menuAction:", key, tag, *key ? modifiers : 0);
    if (it && toolTip)
        it->setToolTip(toolTip);
    return it;
}

// The submenu belongs to submenus_ and the returned pointer is borrowed. It stays valid while more
// submenus are added, because a growing vector moves the unique_ptrs and not the menus. The
// entry's tag is queried like that of a plain item, so the target must answer 0 to it too or the
// entry is greyed.
Menu* BioImage::BioImageMenu::addSubmenu(Menu* into, const std::string& title, long tag)
{
    kv::host::Host* h = kv::host::host();
    if (!into || !h)
        return nullptr;
    MenuItem* it = into->addItem(title, "", "", tag, 0);
    submenus_.push_back(h->createMenu(title));
    Menu* sub = submenus_.back().get();
    // Submenus share the delegate of the whole tree; its menuNeedsUpdate passes over them, since
    // they are not nsMenu.
    sub->setDelegate(delegate_.get());
    sub->setAutoenablesItems(false);
    it->setSubmenu(sub);
    return sub;
}

// Works with the target stored last, which the delegate renews just before calling this. Between
// releaseMenu and the next build nsMenu is null and nothing happens.
void BioImage::BioImageMenu::updateItemStates()
{
    validateItems(nsMenu, target);
}

int BioImage::BioImageMenu::performItem(long tag)
{
    // The window is asked for anew instead of using target, which dates from the last validation.
    windowControllerT* c = mainController();
    if (tag == 0 || !c)
        return kNotPerformed;
    windowT* core = c->windowt();
    // The parameters are saved before the command runs, as afterwards they could already be
    // changed. This happens for every nonzero tag, also when the command is then cancelled or not
    // handled.
    if (auto* image = dynamic_cast<BioImage*>(core))
        image->pushParamHistory();
    messageT m;
    m.code = tag;
    // The core window takes the command; the controller gets it only when it has no core.
    const int answer = core ? core->message(&m) : c->message(&m);
    if (BioImage::updateUtilityPanelSwitches)
        BioImage::updateUtilityPanelSwitches();
    // A command that failed says why: its stored sentence, or the sentence of its code.
    // (Cancelled and not handled say nothing; small positive answers are no errors.)
    if (answer != kStatusNotSupported && (answer >= kStatusError || answer < 0))
        alertForError(answer);
    // The alert test above needs the raw answer, so kStatusNotSupported is translated only here,
    // at the end.
    return answer == kStatusNotSupported ? kNotPerformed : answer;
}

int BioImage::BioImageMenu::build()
{
    return 0;
}

// The order of the calls is the order on screen, and the tag is the whole link to the command:
// choosing the first item sends a message with code 31028. The result is 0 with or without a host,
// so a caller has to look at nsMenu to see whether a menu was made.
int BioImage::GlobalOptionMenu::build()
{
    Menu* m = freshMenu();
    if (!m)
        return 0;
    add(m, "Save back parameters", 31028);
    add(m, "automatic synch image/movie frame", 31097, "automatically move frames of opened image sequence/movies");
    Menu* roi = addSubmenu(m, "ROI", 31160);
    add(roi, "Show ROI ID...", 31161);
    add(roi, "ROI shape is fixed", 31162);
    add(roi, "Click to place a ROI...", 31163);
    add(roi, "ROI line thickness", 31164);
    Menu* keep = addSubmenu(m, "Keep params among segments", 31195);
    // The submenu's entry and this first item share a title but have separate tags, 31195 and
    // 31196. The leading spaces in the titles below indent them under this item.
    add(keep, "Keep params among segments", 31196);
    add(keep, "   All parameters", 31197);
    add(keep, "   ROIs", 31202);
    add(keep, "   Display range", 31198);
    add(keep, "   Window position", 31199);
    add(keep, "   Mask", 31200);
    add(keep, "   Background, ratio & [Ca] param.", 31201);
    add(keep, "   ROI color", 31203);
    add(m, "Export Image Format...", 31108);
    add(m, "Time Stamp...", 31103);
    add(m, "Animation Rate...", 31049);
    add(m, "Mouse Cursor Shape NOT Change", 31015);
    add(m, "Position Length Measure Options...", 31104);
    add(m, "Show subregion boundary", 31098);
    return 0;
}

int BioImage::LocalOptionMenu::build()
{
    Menu* m = freshMenu();
    if (!m)
        return 0;
    add(m, "Average, Bleach, Autofluorescence...", 31109);
    add(m, "Ratio and [Ca] parameters...", 31134);
    Menu* roi = addSubmenu(m, "ROI", 31165);
    add(roi, "duplicate active ROI", 31166, nullptr, "r");
    add(roi, "find active ROI", 31167, nullptr, "f");
    add(roi, "clear all ROIs", 31168);
    add(roi, "put a ROI over entire image", 31169);
    add(roi, "edit ROI...", 31170);
    add(roi, "change ROI color...", 31171, "set ROI colors.");
    add(roi, "ROI is Oval", 31172);
    add(roi, "halt automatic plot update", 31173,
        "When this option is checked, the automatic plot recalculation by changing ROIs is truned off.");
    Menu* place = addSubmenu(roi, "automatic place ROIs", 31174);
    // This tag, 31100, is also that of "Particle Analysis..." in the Analyze submenu. performItem
    // passes on nothing but the tag, so both items start the same command.
    add(place, "by particle analysis", 31100);
    add(place, "by cellpose", 31175);
    add(place, "by watershed...", 31176,
        "ROIs are set by a watershed algorithm. Automatic segmentation by a watershed algorithm (L. Vincent and "
        "P. Soille, IEEE Trans. Pattern Anal. Mach. Intell. 13, 583-598, 1991) is performed. The segmented parts "
        "are filtered by intensity (whether the highest pixel intensity of a part exceeds a set threshold value, "
        "or not) and size (whether the pixel number of a segment is larger than a set threshold number, or not). "
        "ROIs of the same set size are assigned to each filtered part with the centers of ROIs matching to the "
        "brightest pixel of the filtered parts.");
    add(roi, "track ROIs through frames...", 31177, nullptr, "T");
    Menu* shapes = addSubmenu(roi, "all ROI shapes", 31178);
    add(shapes, "export to clipboard", 31179);
    // Kept in a named string because add takes a plain pointer, which must stay valid during the
    // call.
    const std::string prefTip =
        stringf("Creates an Image preference file (.%s) including ROI shape and color information.", "kvprm");
    add(shapes, "export all ROI shapes as an Image pref file", 31181, prefTip.c_str());
    add(shapes, "import from clipboard", 31180);
    add(shapes, "import from a parameter file...", 31182,
        "Extracts ROI shape and color information from a preference file.");
    add(shapes, "import polygon ROIs from a text file...", 31183);
    add(m, "Overlay and Linking...", 31024);
    add(m, "Open Reference [full frame] image ...", 31110);
    add(m, "Mask...", 31125, nullptr, "k");
    Menu* analyze = addSubmenu(m, "Analyze", 31081);
    add(analyze, "Analyze...", 31008,
        "Analyze Dialog appears, in which statistical analysis of pixel data is done (average, deviation, rms, "
        "etc). Results are displayed in the Log Window",
        "y");
    add(analyze, "Particle Analysis...", 31100);
    // Control replaces the default Command modifier here, which keeps this "f" apart from the one
    // of "find active ROI".
    add(analyze, "Filter/Math...", 31013,
        "Digital filter for images. It filters a set of images by temporally and/or spatially. Details are "
        "described in Filter Functions.",
        "f", kv::host::ModControl);
    add(analyze, "Math between two images...", 31129, "Procuces a copy of the image by calculating from two images.");
    add(analyze, "cross-mask between two wave length pair...", 31127);
    add(analyze, "Fourier Transform filter...", 31115);
    // The library is probed at each build, so the title can change from one showing to the next.
    // The tag is 31137 in both cases.
    add(analyze,
        isDynamicLibraryAvailable("libopencv_core") ? "line edge detection"
                                                    : "line edge detection... (\"OpenCV\" library is needed to be installed)",
        31137);
    add(analyze, "Line Compress...", 31111);
    add(analyze, "FRAP analysis", 31122);
    add(analyze, "line FRAP analysis", 31123, "Calculates a diffusion constant from a FRAP image stack of a thin structure.");
    add(analyze, "correlation of two images...", 31128);
    add(analyze, "Particle tracker...", 31112, "experimental. Particle tracking using OpenCV functions...");
    add(analyze, "QDot tracker...", 31206);
    add(analyze, "watershed segmentation", 31151,
        "Automatic segmentation by a watershed algorithm is performed. With this, segments in each ROI are "
        "analyzed by their size and intensity. Automatic ROI placement by a watershed algorithm is chosen through "
        "the \"ROI menu\" in the menu bar or contextual menu (right mouse).");
    add(analyze, "cluster analysis...", 31124,
        "Needs an image with two or more channels. Sorts the pixels (or ROIs) of a frame into clusters by their "
        "intensities in the channels (Gaussian mixture).");
    add(analyze, "AFM analysis...", 31135,
        "Flattens an atomic-force-microscope height image by subtracting a fitted third-order polynomial surface, "
        "refitted on the substrate pixels under a set height threshold, segments the flattened image into particles "
        "and sends the height histograms and the particle heights to Igor Pro.");
    // A submenu within a submenu is stored in the same flat submenus_ list, so releaseMenu needs
    // no special case for the depth.
    Menu* tracer = addSubmenu(analyze, "NeuronTracer", 31300);
    add(tracer, "show", 31301);
    add(tracer, "no show", 31302);
    add(tracer, "Sholl (bonfire) summary", 31311);
    add(tracer, "Sholl (bonfire) export", 31312);
    Menu* three = addSubmenu(m, "3D", 31140);
    add(three, "3D View of a 2D image...", 31145);
    add(three, "3D View by Z reconstruction...", 31146);
    add(three, "3D View by Raycasting", 31148);
    add(three, "Tomography3D", 31149);
    add(three, "Reference Brain", 31142);
    add(three, "3D View of Temporal Stack...", 31144);
    add(three, "3D View in Igor", 31150);
    add(three, "PSF (point spread function) fitting...", 31119);
    add(three, "Create a Z-compressed image", 31133);
    add(three, "Particle analysis 3D...", 31114);
    add(three, "Deconvolution 3D using a PSF image...", 31120);
    add(three, "Deconvolution 3D...", 31121,
        "Maximum-likelihood (Richardson-Lucy) deconvolution of every z stack, the method of Sarder and Nehorai's review "
        "of deconvolution microscopy as implemented in the Clarity Deconvolution Library.");
    add(m, "sparse image...", 31280);
    Menu* plots = addSubmenu(m, "Plots", 31213);
    add(plots, "tiled plots", 31214, nullptr, "t");
    add(m, "Scale...", 31025,
        "Scale length and pixel resolution are set. Scale font size 0 means that only a scale bar is displayed.");
    add(m, "Grid...", 31012);
    add(m, "Intensity Profile", 31118);
    add(m, "Intensity Scattered Plots", 31022);
    add(m, "Tomography", 31117,
        "By selecting this menu item, a cross-sectional image is calculated and displayed. If an image segment "
        "holds more than one image frame, cross-section along time axis is shown. Otherwise if it has z-section "
        "image segments, cross-section along z axis is shown.");
    add(m, "Histogram", 31021);
    add(m, "Mirror image", 31105);
    add(m, "Create a floating point pixel image", 31130, "Procudes a copy of image of floating value (32 bit) pixels.");
    add(m, "Create an image of reversed pixel value", 31132);
    add(m, "Divide into F1/F2", 31131);
    add(m, "adjust tiling...", 31101);
    add(m, "Correct Gap between F1&F2...", 31126);
    add(m, "Change frame interval...", 31106);
    add(m, "StackReg", 31153);
    add(m, "Overlay previous frame in red", 31102);
    add(m, "backteria tracker", 31113);
    return 0;
}

// The object is created at the first call and not deleted, so its destructor does not run at
// program exit, when the host it would touch may be gone.
BioImage::GlobalOptionMenu& globalOptionMenu()
{
    static auto* m = new BioImage::GlobalOptionMenu;
    return *m;
}

BioImage::LocalOptionMenu& localOptionMenu()
{
    static auto* m = new BioImage::LocalOptionMenu;
    return *m;
}

void setImageOptionMenuBar(std::function<Menu*()> mainMenu, std::function<Menu*()> applicationOptionMenu)
{
    barMenu = std::move(mainMenu);
    appOptionMenu = std::move(applicationOptionMenu);
}

namespace {

// The test of sub matters: a null sub would otherwise match the first plain item, whose submenu is
// null as well. A menu that is not built thus counts as not in the bar.
int indexOfSubmenu(Menu* bar, Menu* sub)
{
    for (int i = 0; bar && sub && i < bar->itemCount(); ++i)
        if (bar->item(i) && bar->item(i)->submenu() == sub)
            return i;
    return -1;
}

} // namespace

void showImageOptionMenus(bool show, const void* window)
{
    // The address is compared and not dereferenced, so it may outlast the window.
    static const void* holder = nullptr;
    Menu* bar = barMenu ? barMenu() : nullptr;
    if (!bar)
        return;
    BioImage::BioImageMenu* menus[2] = {&globalOptionMenu(), &localOptionMenu()};
    if (show) {
        // The holder changes even if the menus already stand there. If window B is activated
        // before A resigns, holder is B, and the later hide from A returns without removing
        // anything.
        holder = window;
        // Looking for one menu is enough, since both are inserted and removed together.
        if (indexOfSubmenu(bar, globalOptionMenu().nsMenu) >= 0)
            return;
        for (BioImage::BioImageMenu* m : menus)
            m->build();
        // Both insertions use the same index. With the option menu at 5, the each-image menu goes
        // to 5, then the general one takes 5 and pushes it to 6, and the option menu ends at 7.
        int at = indexOfSubmenu(bar, appOptionMenu ? appOptionMenu() : nullptr);
        if (at < 0)
            at = bar->itemCount();  // no option menu: at the end
        // "ImageOption(each image)" goes in first, so that "ImageOption(general)" ends up in front of it.
        for (BioImage::BioImageMenu* m : {menus[1], menus[0]})
            bar->insertItem(at, m->title(), "", "", 0, 0)->setSubmenu(m->nsMenu);
        // Their keys ("Mask..." k, "Analyze..." y, ...) work while they stand in the bar.
        if (kv::host::Host* h = kv::host::host())
            for (BioImage::BioImageMenu* m : menus)
                h->addKeyEquivalentMenu(m->nsMenu);
        return;
    }
    // Another window showed them since: they are its menus now.
    if (window && holder && window != holder)
        return;
    // With no holder, a repeated hide passes the test above; it then finds no menus in the bar and
    // releases nothing twice.
    holder = nullptr;
    for (BioImage::BioImageMenu* m : menus) {
        // The host and the bar must let go of the menu before releaseMenu destroys it at the end
        // of this loop.
        if (kv::host::Host* h = kv::host::host(); h && m->nsMenu)
            h->removeKeyEquivalentMenu(m->nsMenu);
        const int i = indexOfSubmenu(bar, m->nsMenu);
        if (i >= 0) {
            MenuItem* it = bar->item(i);
            // Detached before the item is removed, because the menu belongs to own_ and not to the
            // bar's item.
            it->setSubmenu(nullptr);
            bar->removeItem(it);
        }
        m->releaseMenu();
    }
}

// Runs for both directions. Losing main status skips the focus and panel steps and just hides the
// menus, unless another window has become their holder.
void BioImage::activate(bool becameMain)
{
    if (becameMain) {
        // Keys go to the picture (arrows step frames), not to the first field of the
        // tool panel; the utility panel shows the window that became main.
        if (imageViewCore)
            imageViewCore->becomeFirstResponder();
        // The panel is linked only to a window with valid image data, while the menus below are
        // shown for a window without it too.
        if (databuf_valid && utilityPanelLink)
            utilityPanelLink(*this, true);
    }
    // Showing and hiding pass the same this pointer, which the comparison with the holder depends
    // on.
    showImageOptionMenus(becameMain, this);
    windowToolPanelT::activate(becameMain);
}
