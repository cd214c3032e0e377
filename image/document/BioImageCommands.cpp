// The image command dispatcher: menu validation and the commands every image
// answers, kept as a table keyed by message code (ImageCommands.h); and small
// services of the window and the utility panel.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <sys/stat.h>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageShowGrid.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageCommands.h"
#include "image/document/ImageOptionFlags.h"
#include "platform/host.h"
#include "platform/status.h"

// Routes menu queries and commands for an image through one table keyed by message code.
// BioImage::handleMessage answers msgMenuQuery with the validate function of the row named by
// param1, and answers other messages by running that row's guard and then its perform function.
// The table is built on first use, and setImageCommandAction can replace a row's action
// afterwards. Toggles live in ImageOptionFlags, in Pref values or in the image, and the validators
// read that same state for their check marks. The std::function hooks start empty and must be
// tested before a call, because calling an empty one throws.
std::optional<std::array<std::uint16_t, 3>> BioImage::globalOverlayColor;
std::function<std::array<std::uint16_t, 3>()> BioImage::screenTextColor;
std::function<bool(const BioImage&)> BioImage::threeDViewFollowsFrames;
std::function<bool(BioImage&)> BioImage::hasIntensityProfile;
std::function<void()> BioImage::updateUtilityPanelSwitches;
std::function<void(BioImage&)> BioImage::threeDViewImageClosing;
CopiedImageParams CopiedImageParams::shared;

// Searched in this order until the first hit. isDynamicLibraryAvailable makes the whole list part
// of its cache key, so a changed list leads to a new search instead of an old answer.
std::vector<std::string> dynamicLibraryFolders = {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib",
                                                  "/usr/local/lib", "/opt/local/lib"};

namespace {

using Item = kv::host::MenuItem;
using Validate = std::function<int(BioImage&, Item*)>;
using Perform = std::function<int(BioImage&, messageT&)>;

// The answer that leaves a message to other handlers. handleMessage also returns it for a null
// message, for a code without a row and for a row that lacks the function asked for.
constexpr int kPassOn = 270;

// Turns the image's address into an integer that fits a message field. Command 31043 hands it out
// and 31159 compares it with param1, so it serves as an identity and carries no ownership.
std::int64_t imageArg(const BioImage* im)
{
    return std::int64_t(reinterpret_cast<std::intptr_t>(im));
}

// A menu query may arrive without an item, since handleMessage passes objectRef on as it is.
// Validators that set a check mark go through here so that a null item still gets an enabled or
// disabled answer.
void check(Item* item, bool on)
{
    if (item)
        item->setChecked(on);
}

// Validators answer 0 for enabled and 1 for disabled, the reverse of a bool, so returning a
// condition directly would invert the menu item.
int enabledWhen(bool on)
{
    return on ? 0 : 1;
}

// The check marks and togglePref both read through this function. The value shown and the value
// being flipped therefore agree, including for a key that was never stored.
bool prefOn(const char* key)
{
    return Pref(kv::Value(key)).boolForKey(true);
}

void togglePref(const char* key)
{
    Pref(kv::Value(key)).setValue(kv::Value(!prefOn(key)));
}

void updateSwitches()
{
    if (BioImage::updateUtilityPanelSwitches)
        BioImage::updateUtilityPanelSwitches();
}

// The flag changes before the panel is told, so the panel reads the new state. The constant 0 lets
// a command return this call directly as its own answer.
int toggleFlag(ImageOptionFlags::Flag f)
{
    ImageOptionFlags::toggle(f);
    updateSwitches();
    return 0;
}

void redraw(BioImage& im)
{
    im.setNeedsDisplayInRect(nullptr);
}

int channelCount(const BioImage& im)
{
    return im.wavelengthCount;
}

bool masterOn()
{
    return ImageOptionFlags::isOn(ImageOptionFlags::KeepParamsAmongSegments);
}

// A keep part: checked with its flag while the master switch is on; enabled
// only then and while "All parameters" is off.
Validate keepPart(ImageOptionFlags::Flag f)
{
    // The flag is captured by value because the returned function stays in the table long after
    // this call. With the master switch and KeepAllParams both on, a set KeepMask shows checked
    // but disabled. With the master off it shows unchecked, yet the flag itself is untouched and
    // reappears when the master returns.
    return [f](BioImage&, Item* item) {
        check(item, masterOn() && ImageOptionFlags::isOn(f));
        return enabledWhen(masterOn() && !ImageOptionFlags::isOn(ImageOptionFlags::KeepAllParams));
    };
}

// Fills the copied-image parameters from an image.
void copyImageParams(BioImage& im)
{
    // There is one shared set, so each copy replaces the previous one. The lists below are emptied
    // first because they are filled by appending.
    CopiedImageParams& c = CopiedImageParams::shared;
    im.packImageHeader(c.header.data(), true);
    c.rects.clear();
    c.masks.clear();
    c.binning = im.binning;
    const std::int64_t n = im.subImageCount();
    const rectT<int> first = im.subRect(0);
    for (std::int64_t i = 0; i < n; ++i) {
        // The test of tilesX also protects the remainder and the division below from a zero
        // divisor. An image that is tiled but has no columns takes its stored rectangles instead.
        if (im.isTiled() && im.tilesX > 0) {
            // The overlap is divided by the binning to match the size of the sub-rectangle. A
            // binning of 0 is raised to 1 so that the division is defined.
            const int bx = std::max(1, im.binning.x), by = std::max(1, im.binning.y);
            // Tiles run row by row, each one stepping by its size less the overlap. With 3
            // columns, tiles of 100 x 80, overlaps of 20 and 10 and a binning of 2, index 4 is
            // column 1, row 1 and lands at x = 1 * (100 - 10) = 90, y = 1 * (80 - 5) = 75.
            const int x = int(i % im.tilesX) * (first.s.x - im.overlapX / bx);
            const int y = int(i / im.tilesX) * (first.s.y - im.overlapY / by);
            c.rects.push_back(rectT<int>(x, y, first.s.x, first.s.y));
        } else {
            c.rects.push_back(im.subRect(i));
        }
    }
    for (std::int64_t i = 0; i < im.pixelMasks.count(); ++i) {
        // The mask bytes are copied out, so the shared parameters do not depend on the image
        // keeping its masks.
        const heapT<unsigned char>& m = *im.pixelMasks.at(i);
        c.masks.emplace_back(m.data(), m.data() + m.count());
    }
    // Set last, once the header, rectangles and masks are all in place.
    c.copied = true;
}

std::map<std::int64_t, ImageCommandRow> buildTable()
{
    // Indexing creates a missing row, so the validate and perform halves of a code can be
    // registered in either order. A later registration of the same half replaces the earlier one.
    std::map<std::int64_t, ImageCommandRow> t;
    auto validate = [&t](std::int64_t code, Validate v) { t[code].validate = std::move(v); };
    auto perform = [&t](std::int64_t code, Perform p) { t[code].perform = std::move(p); };
    const Validate always = [](BioImage&, Item*) { return 0; };
    const Validate whenLoaded = [](BioImage& im, Item*) { return enabledWhen(im.databuf_valid); };

    // ---- validation
    for (std::int64_t c : {30008, 30009, 30015, 30047, 31083, 31084, 31085, 31086, 31088, 31089, 31090, 31091})
        validate(c, whenLoaded);
    // "3D Movie file..." records the image's own 3-D view: disabled while that
    // view does not show the image (no menu item opens it; a "3D image param"
    // file or a layout's picture of it does).
    validate(31087, [whenLoaded](BioImage& im, Item* item) {
        // An unset hook counts as a view that does not show the image, so the item is then
        // disabled too.
        if (BioImage::threeDViewFollowsFrames && BioImage::threeDViewFollowsFrames(im))
            return whenLoaded(im, item);
        return 1;
    });
    for (std::int64_t c : {30027, 30048, 31012, 31013, 31017, 31018, 31024, 31025, 31049, 31081, 31092, 31103,
                           31104, 31107, 31108, 31113, 31125, 31129, 31136, 31140, 31160, 31195})
        validate(c, always);
    // Stepping back needs a history and a position of at least 0, while stepping forward needs a
    // position before the last entry. With 3 entries, position 2 allows only back, position 0
    // allows both and position -1 allows only forward.
    validate(30038, [](BioImage& im, Item*) {
        return enabledWhen(im.paramHistory.count() > 0 && im.paramHistoryPosition >= 0);
    });
    validate(30039, [](BioImage& im, Item*) {
        return enabledWhen(im.paramHistory.count() > 0 && im.paramHistoryPosition < im.paramHistory.count() - 1);
    });
    validate(31015, [](BioImage&, Item* item) {
        check(item, ImageOptionFlags::isOn(ImageOptionFlags::MouseCursorShapeFixed));
        return 0;
    });
    // With fewer than two channels the query is passed on, not answered as disabled, so another
    // handler may still decide about the item.
    validate(31022, [](BioImage& im, Item*) { return channelCount(im) >= 2 ? 0 : kPassOn; });
    validate(31028, [](BioImage&, Item* item) {
        check(item, ImageOptionFlags::isOn(ImageOptionFlags::SaveBackParameters));
        return 0;
    });
    validate(31097, [](BioImage&, Item* item) {
        check(item, prefOn("autoSeqLink"));
        return 0;
    });
    validate(31098, [](BioImage& im, Item* item) {
        check(item, prefOn("BioImage_showSubrectBoundary"));
        return enabledWhen(im.subImageCount() >= 2);
    });
    // One factor is widened to 64 bits before the multiplication, so a large tile grid cannot
    // overflow an int.
    validate(31101, [](BioImage& im, Item*) { return enabledWhen(std::int64_t(im.tilesX) * im.tilesY >= 2); });
    validate(31102, [](BioImage& im, Item* item) {
        check(item, im.overlayPreviousFrame != 0);
        return 0;
    });
    validate(31105, [](BioImage& im, Item* item) {
        check(item, im.mirror != 0);
        return 0;
    });
    validate(31118, [](BioImage& im, Item* item) {
        check(item, BioImage::hasIntensityProfile && BioImage::hasIntensityProfile(im));
        return 0;
    });
    for (std::int64_t c : {31126, 31127})
        validate(c, [](BioImage& im, Item*) { return enabledWhen(channelCount(im) >= 2); });
    validate(31130, [](BioImage& im, Item*) { return enabledWhen(BioImage::isComputedDisplayMode(im.displayMode(), true)); });
    validate(31131, [](BioImage& im, Item*) { return enabledWhen(channelCount(im) == 1); });
    validate(31132, [](BioImage& im, Item*) { return enabledWhen(im.pixelType_() != kPixelFloat); });
    validate(31133, [](BioImage& im, Item*) { return enabledWhen(im.planeCount >= 2); });
    // This runs whenever the menu is validated. The library lookup remembers its answer, so the
    // folders are not searched each time.
    validate(31137, [](BioImage&, Item*) { return enabledWhen(isDynamicLibraryAvailable("libopencv_core")); });
    validate(31138, [](BioImage&, Item* item) {
        if (item)
            item->setEnabled(false);
        return 0;
    });
    validate(31150, [](BioImage& im, Item*) { return enabledWhen(im.openGL != nullptr); });
    // The tooltip is set in both states, because the text for a disabled item adds a sentence in
    // front of the description.
    validate(31153, [](BioImage& im, Item* item) {
        const bool on = im.frameCount() >= 2;
        if (item)
            item->setToolTip(stackRegToolTip(on));
        return enabledWhen(on);
    });
    validate(31196, [](BioImage&, Item* item) {
        check(item, masterOn());
        return 0;
    });
    validate(31197, [](BioImage&, Item* item) {
        check(item, masterOn() && ImageOptionFlags::isOn(ImageOptionFlags::KeepAllParams));
        return enabledWhen(masterOn());
    });
    validate(31198, keepPart(ImageOptionFlags::KeepDisplayRange));
    validate(31199, keepPart(ImageOptionFlags::KeepWindowPosition));
    validate(31200, keepPart(ImageOptionFlags::KeepMask));
    validate(31201, keepPart(ImageOptionFlags::KeepBackgroundRatioCa));
    validate(31280, [](BioImage& im, Item*) { return enabledWhen(im.fixedPixelCount > 0 || im.hasPointList()); });

    // ---- commands every image answers itself
    perform(30005, [](BioImage& im, messageT&) {
        im.saveBackHeader(false);
        return 0;
    });
    perform(30011, [](BioImage&, messageT& m) {
        if (auto* menu = static_cast<kv::host::Menu*>(m.objectRef))
            menu->addItem("image parameter file...", "menuAction:", "", 31018, 0);
        return 0;
    });
    // The chosen item's code arrives in param1 and is sent to the image again as a command of its
    // own. The message is a fresh one, so no other field of the outer message reaches that
    // command.
    for (std::int64_t c : {30012, 30014})
        perform(c, [](BioImage& im, messageT& m) {
            messageT item;
            item.code = m.param1;
            return im.message(&item);
        });
    perform(30013, [](BioImage&, messageT& m) {
        auto* menu = static_cast<kv::host::Menu*>(m.objectRef);
        if (!menu)
            return 0;
        // Inserted at index 0 while the rows below are appended, so it heads the menu even if
        // other items were added before.
        menu->insertItem(0, "Export Image format...", "menuAction:", "", 30046, 0);
        static const std::pair<const char*, long> rows[] = {
            {"Kelv Desk format...", 31083}, {"TIFF...", 31084}, {"Movie file...", 31086},
            {"3D Movie file...", 31087}, {"binary...", 31085}, {"to Fiji", 31091}, {"to ImageJ", 31090},
            {"as .nii file...", 31088},
            {"reshape and create image windows or exort to .nii or .nrrd files", 31107},
            {"to Photoshop", 31089}};
        for (const auto& [title, tag] : rows)
            menu->addItem(title, "menuAction:", "", tag, 0);
        menu->addItem(stringf("Parameter file of this image segment (.%s)", "kvprm"), "menuAction:", "", 31017, 0);
        return 0;
    });
    perform(30027, [](BioImage& im, messageT&) {
        copyImageParams(im);
        return kPassOn;  // then the window's own Copy
    });
    // "Parameter file of this image segment (.kvprm)"; a file that cannot be written says so.
    perform(31017, [](BioImage& im, messageT&) { return int(failureWithMessage(im.exportParamsDialog(""))); });
    perform(30038, [](BioImage& im, messageT&) { return im.stepBackParamHistory(); });
    perform(30039, [](BioImage& im, messageT&) { return im.stepForwardParamHistory(); });
    perform(30040, [](BioImage& im, messageT&) {
        im.setModified(true);
        return 0;
    });
    perform(30042, [](BioImage& im, messageT&) {
        im.saveBackHeader(false);
        if (BioImage::threeDViewImageClosing)
            BioImage::threeDViewImageClosing(im);
        return 0;
    });
    // param1 carries the address of a std::string that belongs to the sender and must stay alive
    // during the call. Zero means there is nowhere to write, and the command still counts as
    // answered.
    perform(30047, [](BioImage& im, messageT& m) {
        if (auto* text = reinterpret_cast<std::string*>(m.param1))
            *text = im.commentText();
        return 0;
    });
    // Edit > "Log format...": the items and separator of the image's log text.
    perform(30048, [](BioImage&, messageT&) { return BioImage::memoOutOptionDialog(); });
    perform(30052, [](BioImage& im, messageT& m) {
        // Scripting's list of images: a visible image window adds its controller.
        // Its plot windows pass the query on to it as well: it is listed once.
        if (kv::host::Window* w = im.window(); w && w->isVisible() && m.objectRef && im.controller()) {
            auto* list = static_cast<std::vector<windowControllerT*>*>(m.objectRef);
            if (std::find(list->begin(), list->end(), im.controller()) == list->end())
                list->push_back(im.controller());
            return 0;
        }
        return kPassOn;
    });
    perform(30061, [](BioImage& im, messageT&) {
        im.doUtilDialogEvent(4);
        return 0;
    });
    perform(30062, [](BioImage& im, messageT&) {
        im.doUtilDialogEvent(10);
        return 0;
    });
    perform(30065, [](BioImage& im, messageT& m) {
        // The reply is written into this object, so a payload of any other kind is replaced. The
        // new dictionary has no children, which sends the code to the branch that answers with the
        // window in objectRef.
        if (!m.object.isDictionary())
            m.object = kv::Value::dictionary();
        kv::Value children = m.object.get("children");
        if (children.isArray()) {
            kv::Value entry = kv::Value::dictionary();
            // An image without a window yet (a camera's before its first frame)
            // has nothing to bring to the front: its entry shows, disabled.
            if (im.window())
                entry.set("window", windowNumber(&im));
            else
                entry.set("disabled", kv::Value(true));
            entry.set("title", kv::Value("image"));
            // A new list is built so that the image's own entry comes first, followed by the
            // children in their old order.
            kv::Value list = kv::Value::array();
            list.append(entry);
            for (std::size_t i = 0; i < children.size(); ++i)
                list.append(children.at(i));
            m.object.set("children", list);
            if (kv::host::Window* w = im.window())
                m.object.set("title", kv::Value(w->title()));
        } else {
            m.objectRef = im.window();
        }
        // Answered: the Window menu lists only windows that answer.
        return 0;
    });
    perform(31002, [](BioImage& im, messageT&) {
        im.doUtilDialogEvent(21);
        return 0;
    });
    perform(31015, [](BioImage&, messageT&) {
        ImageOptionFlags::toggle(ImageOptionFlags::MouseCursorShapeFixed);
        return 0;
    });
    perform(31028, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::SaveBackParameters); });
    // Fills in the identity and the location of the image but still passes the message on, so
    // later handlers see it with these fields set.
    perform(31043, [](BioImage& im, messageT& m) {
        if (m.resultPtr)
            *m.resultPtr = imageArg(&im);
        // The element the window shows, for its pasteboard item: its data
        // file (none for an image of no file), position and data id.
        const ElOpInfo where(&im);
        m.object = kv::Value::dictionaryOf({{"url", where.file.hasLocation() ? where.file.url() : std::string()},
                                            {"fpos", static_cast<long long>(where.value)},
                                            {"dataid", where.name}});
        return kPassOn;
    });
    // Sent by 31098 after the boundary preference changes. An image with a single sub-image has no
    // inner boundary to show, so it skips the redraw.
    perform(31095, [](BioImage& im, messageT&) {
        if (im.subImageCount() >= 2)
            redraw(im);
        return 0;
    });
    perform(31097, [](BioImage&, messageT&) {
        togglePref("autoSeqLink");
        updateSwitches();
        return 0;
    });
    perform(31098, [](BioImage&, messageT&) {
        togglePref("BioImage_showSubrectBoundary");
        // The preference is shared by all images, so the change is broadcast and not just drawn in
        // the image that received the command.
        messageT b;
        b.code = 31095;
        broadcastMessageRecord(&b);
        return 0;
    });
    perform(31102, [](BioImage& im, messageT&) {
        im.overlayPreviousFrame = im.overlayPreviousFrame ? 0 : 1;
        redraw(im);
        return 0;
    });
    perform(31105, [](BioImage& im, messageT&) {
        im.mirror = im.mirror ? 0 : 1;
        // Mirroring affects the rendered picture, so it is marked for rendering before the view is
        // asked to draw. Overlaying the previous frame, above, asks only for the drawing.
        im.needsRender.redraw();
        redraw(im);
        im.setModified(true);
        return 0;
    });
    // An event the tool panel did not take is passed on, not reported as done.
    perform(31118, [](BioImage& im, messageT&) { return im.doToolPanelEvent(111) ? 0 : kPassOn; });
    perform(31129, [](BioImage& im, messageT&) { return im.calcTwoImages(); });
    // A split only of a one-channel image, a reversed image only of an integer one;
    // the derived images supply the actions.
    t[31131].guard = [](BioImage& im) { return channelCount(im) != 1 ? 0 : -1; };
    t[31132].guard = [](BioImage& im) { return im.pixelType_() == kPixelFloat ? kPassOn : -1; };
    perform(31133, [](BioImage& im, messageT&) { return im.zCompress(); });
    // Igor Pro has no Linux build: its 3-D surface says so until a bridge takes the row.
    perform(31150, [](BioImage&, messageT&) { return int(errorf("Igor Pro is not found in this computer.")); });
    perform(31152, [](BioImage& im, messageT&) {
        if (im.overlayLink.target)
            im.linkOverlay(nullptr);
        redraw(im);
        return 0;
    });
    perform(31159, [](BioImage& im, messageT& m) {
        // A frame rendered while the view draws is already on its way to the screen:
        // asking for another drawing then would redraw without end.
        const bool drawing = im.imageViewCore && im.imageViewCore->duringDrawRect();
        // param1 names the image that was rendered, so other images receiving the message do not
        // redraw. An update in progress holds the redraw back as well.
        if (m.param1 == imageArg(&im) && !im.updateInProgress && !drawing)
            redraw(im);
        return kPassOn;
    });
    perform(31280, [](BioImage& im, messageT&) {
        // Only an answer of 0 counts as accepted. Any other status is returned unchanged and the
        // view is left as it was.
        const int st = im.sparseImageParamDialog(im.window());
        if (st == 0)
            redraw(im);
        return st;
    });
    perform(31012, [](BioImage& im, messageT&) {
        // An existing grid is pointed at this image again; a new one is made for it.
        auto* grid = dynamic_cast<BioImageShowGrid*>(im.showGrid.get());
        // Must be read before setImg below, which would make a detached grid look as if it had
        // been in use.
        const bool had = grid && grid->img();
        if (!grid) {
            im.showGrid = std::make_unique<BioImageShowGrid>(&im);
            grid = static_cast<BioImageShowGrid*>(im.showGrid.get());
        } else if (grid->img() != &im) {
            grid->setImg(&im);
        }
        // A false answer from the dialog removes the grid: it is detached from the image,
        // destroyed and then wiped from the view by a redraw. The local pointer dangles after the
        // reset and must not be used.
        if (!grid->doDialog(had)) {
            grid->setImg(nullptr);
            im.showGrid.reset();
            redraw(im);
        }
        return 0;
    });
    perform(31048, [](BioImage& im, messageT&) { return im.fastAnimation(); });
    perform(31049, [](BioImage& im, messageT&) { return im.animationRateDialog(); });
    perform(31024, [](BioImage& im, messageT&) {
        const int st = im.overlayAndLinkingDialog();
        if (st == 0)
            im.setModified(true);
        return st;
    });
    perform(31025, [](BioImage& im, messageT&) {
        const int st = im.scaleBar.runDialog(im);
        if (st == 0) {
            redraw(im);
            im.setModified(true);
        }
        return st;
    });
    perform(31196, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepParamsAmongSegments); });
    perform(31197, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepAllParams); });
    perform(31198, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepDisplayRange); });
    perform(31199, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepWindowPosition); });
    perform(31200, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepMask); });
    perform(31201, [](BioImage&, messageT&) { return toggleFlag(ImageOptionFlags::KeepBackgroundRatioCa); });
    return t;
}

} // namespace

// The static local is built on the first call, so it does not depend on the order in which globals
// are initialised. The reference is to the live table, and changes made through it affect every
// image.
std::map<std::int64_t, ImageCommandRow>& imageCommandTable()
{
    static std::map<std::int64_t, ImageCommandRow> table = buildTable();
    return table;
}

// Only the action is replaced; the row's validator and guard stay. A code that has no row yet gets
// one, and its menu query is still passed on until a validator is added.
void setImageCommandAction(std::int64_t code, std::function<int(BioImage&, messageT&)> perform)
{
    imageCommandTable()[code].perform = std::move(perform);
}

// Looks for baseName plus ".so" as a regular file in each folder, for example
// /usr/lib/libopencv_core.so. A file named only with a version suffix, such as
// libopencv_core.so.4, does not match. stat follows symbolic links, so a link to a regular file
// counts.
bool isDynamicLibraryAvailable(const std::string& baseName)
{
    static std::mutex lock;
    static std::map<std::pair<std::vector<std::string>, std::string>, bool> probed;
    // Held during the search as well, so two threads asking for the same library do not both probe
    // the disk or change the map at once.
    std::lock_guard guard(lock);
    // Each answer holds for the folders it was looked for in.
    const auto key = std::make_pair(dynamicLibraryFolders, baseName);
    // Negative answers are remembered too. A library installed later is noticed only after the
    // folder list changes or the program restarts.
    if (const auto it = probed.find(key); it != probed.end())
        return it->second;
    // Only the presence of the file is looked for: loading a library would run its code.
    bool found = false;
    // A name with a slash could point outside the listed folders, so it is answered false without
    // touching the disk, as is an empty name.
    if (baseName.find('/') == std::string::npos && !baseName.empty())
        for (const std::string& folder : dynamicLibraryFolders) {
            struct stat st {};
            const std::string path = folder + "/" + baseName + ".so";
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                found = true;
                break;
            }
        }
    probed[key] = found;
    return found;
}

std::string stackRegToolTip(bool enabled)
{
    const std::string description =
        "StackReg aligns stack of images using the StackReg plug-in of ImageJ "
        "(http://bigwww.epfl.ch/thevenaz/stackreg/) with a modification. The TurboReg plugin is automatically "
        "added to ImageJ. It does not alter the original image data, only changes the pixel shift information "
        "of each frame.";
    return enabled ? description : "ImageJ must be installed in the Applications folder. " + description;
}

// The message code selects the row, except for a menu query, where the code asked about is in
// param1. The validator then gets the item from objectRef.
int BioImage::handleMessage(messageT* m)
{
    if (!m)
        return kPassOn;
    // Bound as const so that lookups must use find. Indexing with an unknown code would add an
    // empty row.
    const auto& table = imageCommandTable();
    if (m->code == msgMenuQuery) {
        const auto it = table.find(m->param1);
        if (it == table.end() || !it->second.validate)
            return kPassOn;
        return it->second.validate(*this, static_cast<kv::host::MenuItem*>(m->objectRef));
    }
    const auto it = table.find(m->code);
    if (it == table.end())
        return kPassOn;
    // An answer of 0 or more from the guard replaces the action, and -1 lets it run.
    if (it->second.guard)
        if (const int answer = it->second.guard(*this); answer >= 0)
            return answer;
    return it->second.perform ? it->second.perform(*this, *m) : kPassOn;
}

// The global colour wins over everything, even when printing, which is how drawSnapshot forces
// white text. After that, printing or a missing hook gives black, and only then is the screen's
// text colour asked for.
std::array<std::uint16_t, 3> BioImage::overlayTextColor(bool printing) const
{
    if (globalOverlayColor)
        return *globalOverlayColor;
    if (printing || !screenTextColor)
        return {0, 0, 0};
    return screenTextColor();
}

std::string BioImage::rotationFieldText() const
{
    // The angle of the current frame and slice, or the single angle of an
    // image without a table, while a rigid correction is set.
    double degrees = 0;
    auto& correction = const_cast<DeformCorrectT&>(bufferSet);
    // The stored angle is in radians, and an entry that is missing or not finite leaves the text
    // at 0.0°. For 3.5 radians, 200.5 degrees is brought into range as -159.5°.
    if (correction.hasShiftRotate())
        if (const DeformCorrectT::ShiftRotate* e = correction.currentEntry(); e && std::isfinite(e->angle))
            degrees = std::remainder(e->angle * 180.0 / M_PI, 360.0);  // -180..180
    return stringf("%.1f°", degrees);
}

void BioImage::updateRotationField()
{
    setItemString(13, rotationFieldText());
}

// Points to static storage that the caller must not free. The 20 ascending values have no end
// marker, so a caller has to know the count itself.
const std::int32_t* BioImage::stepValueList()
{
    static const std::int32_t steps[20] = {1,   5,   10,  20,  50,   100,  200,  300,  400,  500,
                                           600, 700, 800, 900, 1000, 1200, 1500, 2000, 2500, 3000};
    return steps;
}
