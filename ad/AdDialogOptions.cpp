// The record window's Option menu: the options every record window shares,
// their mirror check boxes 301-305 in the window, and the menu itself.
#include "ad/AdDialog.h"
#include "ad/AdFftWindows.h"
#include "ad/EventDetectAD.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "platform/dialogHost.h"
#include "platform/host.h"

// One object for all record windows, created on the first call and never replaced, so pointers to
// its members, as optionOf() hands out, stay valid.
AdOptions& AdDialog::options()
{
    static AdOptions o;
    return o;
}

namespace {

// The option an item toggles; none for another item.
bool* optionOf(std::int64_t item)
{
    AdOptions& o = AdDialog::options();
    switch (item) {
    case 31028: return &o.saveBackParameters;
    case 31198: return &o.keepPreviousDispRange;
    case 31003: return &o.autoGotoNextPacket;
    case 31205: return &o.keepPreviousPeakCondition;
    case 31072: return &o.useIndependentPeakParam;
    default: return nullptr;
    }
}

// The mirror check boxes in order and the items they stand for.
constexpr std::int64_t kMirrors[5][2] = {{301, 31028}, {302, 31198}, {303, 31003}, {304, 31205}, {305, 31072}};

// The tag doubles as the message code that perform() sends to the record window. An empty key
// means no shortcut, and a null tool tip differs from an empty one, which is still set.
struct ItemSpec {
    const char* title;
    long tag;
    const char* key;
    const char* toolTip;  // none: no tool tip
};

// Array order is menu order. Changing a tag changes the command, and the switches in this code
// that name it must follow.
const ItemSpec kItems[] = {
    {"save back parameters", 31028, "",
     "When this is checked, the parameters for display range and peak conditions are written back to the header of "
     "the current sweep if some of them are changed from the original."},
    {"keep previous disp range", 31198, "",
     "When this option is checked, the display ranges (voltage and time) are saved and a newly selected sweep is "
     "displayed with the saved range. When the \"save back params\" option in this menu is also checked, the saved "
     "display range is automatically written to the header of the newly selected sweep."},
    {"keep previous peak condition", 31205, "",
     "When this option is checked, peak parameters are saved and peak parameters of a newly selected sweep is set "
     "with the saved peak parameters. When the \"save back params\" option in this menu is also checked, the saved "
     "peak parameters are automatically written to the header of the newly selected sweep."},
    {"use independent peak param", 31072, "",
     "This program holds one set of \"independent\" peak parameters. When this item is checked and a new sweep is "
     "selected, peak parameters of this newly selected sweep are ignored and the independent peak parameter is used. "
     "When the \"save back params\" option in this menu is also checked, the independent peak parameter is "
     "automatically written to the header of the newly selected sweep."},
    {"set to independent peak param", 31071, "", "Set the current peak parameters as the independent peak parameter."},
    {"keep previous digital filter", 31204, "",
     "When checked, current digital filter parameters is set to next selected sweep."},
    {"auto goto next packet", 31003, "",
     "When checked, sweep is advanced to the next one after print, mean or multiple operations."},
    {"settings...", 31073, "", nullptr},
    {"extract data...", 31070, "", ""},
    {"Event detection...", 31075, "t", ""},
    {"mask...", 31125, "", nullptr},
    {"frequency chart", 31069, "", nullptr},
    {"FFT", 31009, "", nullptr},
    {"time correlation", 31052, "",
     "Auto / cross correlation is calculated and displayed.  This feature may be used for FCS / FCCS (fluorescence "
     "(cross) correlation spactroscopy) data analysis."},
};

// Functions rather than stored menus, asked anew at each use, so a bar that has been replaced in
// the meantime is found. Both may be empty until setMenuBar() is called.
std::function<kv::host::Menu*()> menuBar;
std::function<kv::host::Menu*()> menuBefore;

// The record window the key window stands for (its answer to 31056); none without one.
AdDialog* currentRecordWindow()
{
    kv::host::Host* h = kv::host::host();
    // The main window serves only when there is no key window. The key window need not be a record
    // window itself: message 31056 lets it name the one it belongs to.
    kv::host::Window* w = h ? h->keyWindow() : nullptr;
    if (!w && h)
        w = h->mainWindow();
    auto* controller = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    if (!controller)
        return nullptr;
    // Starts at zero so that a window which leaves 31056 unanswered counts as having no record
    // window.
    std::int64_t answer = 0;
    messageT m;
    m.code = 31056;
    m.resultPtr = &answer;
    if (windowT* core = controller->windowt())
        core->message(&m);
    else
        deliverMessage(controller, &m);
    // The pointer travels as an integer and this cast adjusts nothing. Whoever answers 31056 must
    // therefore store an AdDialog*, not a pointer to one of its bases, which may have another
    // address.
    return reinterpret_cast<AdDialog*>(static_cast<std::intptr_t>(answer));
}

// Passes the host's menu callbacks on to the OptionMenu. It holds only a reference and is owned by
// that same menu through delegate_, so the two end together.
class OptionMenuDelegate : public kv::host::MenuDelegate {
public:
    explicit OptionMenuDelegate(AdDialog::OptionMenu& m) : menu_(m) {}
    void menuNeedsUpdate(kv::host::Menu*) override { menu_.updateItems(); }
    void menuItemChosen(kv::host::MenuItem* item) override
    {
        // Without a record window the item does nothing.
        if (item && currentRecordWindow())
            if (const int st = menu_.perform(item->tag()); st != 0 && st != kStatusCancelled)
                alertForError(st);
    }
    // Repeats the state that updateItems() gave the item, so validation does not override it.
    bool validateMenuItem(kv::host::MenuItem* item) override { return item && item->isEnabled(); }

private:
    AdDialog::OptionMenu& menu_;
};

// Compares menu pointers, not titles. The null test on sub matters: without it an ordinary item
// with no submenu would match a null menu.
int indexOfSubmenu(kv::host::Menu* bar, kv::host::Menu* sub)
{
    for (int i = 0; bar && sub && i < bar->itemCount(); ++i)
        if (bar->item(i) && bar->item(i)->submenu() == sub)
            return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- the menu

AdDialog::OptionMenu& AdDialog::optionMenu()
{
    // Allocated once and never deleted, so the destructor does not run for it at program end.
    static auto* m = new OptionMenu;
    return *m;
}

AdDialog::OptionMenu::OptionMenu() : delegate_(std::make_unique<OptionMenuDelegate>(*this)) {}

AdDialog::OptionMenu::~OptionMenu()
{
    // Must come while nsMenu is still set, since remove() finds the bar item by that pointer.
    remove();
    nsMenu = nullptr;
}

// Does not move a menu that is already installed. remove() looks only in the bar given last, so
// take the menu out before switching to another bar.
void AdDialog::OptionMenu::setMenuBar(std::function<kv::host::Menu*()> bar, std::function<kv::host::Menu*()> before)
{
    menuBar = std::move(bar);
    menuBefore = std::move(before);
}

void AdDialog::OptionMenu::build()
{
    // Takes the former menu out of the bar before own_ lets go of it, so that no bar item keeps
    // pointing to it.
    remove();
    kv::host::Host* h = kv::host::host();
    if (!h)
        return;
    own_ = h->createMenu("A/D Option");
    nsMenu = own_.get();
    ownership = 2;
    nsMenu->setDelegate(delegate_.get());
    // With automatic enabling on, the host would override the setEnabled() calls of updateItems().
    nsMenu->setAutoenablesItems(false);
    for (const ItemSpec& it : kItems) {
        kv::host::MenuItem* item =
            nsMenu->addItem(it.title, "menuAction:", it.key, it.tag, *it.key ? kv::host::ModCommand : 0);
        if (item && it.toolTip)
            item->setToolTip(it.toolTip);
    }
}

// Looks in the bar itself instead of keeping a flag, so the answer stays right if something else
// removed the item.
bool AdDialog::OptionMenu::isInstalled() const
{
    kv::host::Menu* bar = menuBar ? menuBar() : nullptr;
    return nsMenu && indexOfSubmenu(bar, nsMenu) >= 0;
}

void AdDialog::OptionMenu::install(kv::host::Menu* before)
{
    kv::host::Menu* bar = menuBar ? menuBar() : nullptr;
    if (!bar || !nsMenu || isInstalled())
        return;
    // Inserting at the index of before puts the menu in front of it: if before is the third menu,
    // index 2, the new one takes 2 and before moves to 3. If before is null or not in the bar, the
    // menu goes last.
    int at = indexOfSubmenu(bar, before);
    if (at < 0)
        at = bar->itemCount();
    if (kv::host::MenuItem* item = bar->insertItem(at, "A/D Option", "", "", 0, 0))
        item->setSubmenu(nsMenu);
    // Its key ("Event detection...") works as long as the menu stands in the bar.
    if (kv::host::Host* h = kv::host::host())
        h->addKeyEquivalentMenu(nsMenu);
}

void AdDialog::OptionMenu::show()
{
    // Built on first use only; remove() keeps the menu, so later calls just put it back. Without a
    // host nsMenu stays null and install() does nothing.
    if (!nsMenu)
        build();
    install(menuBefore ? menuBefore() : nullptr);
}

void AdDialog::OptionMenu::remove()
{
    // The shortcuts go even when the bar no longer holds the item, since they are registered with
    // the host separately.
    if (kv::host::Host* h = kv::host::host(); h && nsMenu)
        h->removeKeyEquivalentMenu(nsMenu);
    kv::host::Menu* bar = menuBar ? menuBar() : nullptr;
    const int i = indexOfSubmenu(bar, nsMenu);
    if (i >= 0) {
        kv::host::MenuItem* item = bar->item(i);
        // Detached first, because the menu belongs to own_ and outlives the bar item that is
        // discarded next.
        item->setSubmenu(nullptr);
        bar->removeItem(item);
    }
}

void AdDialog::OptionMenu::updateItems()
{
    AdDialog* w = currentRecordWindow();
    target = w ? static_cast<windowT*>(w) : nullptr;
    // Without a record window every item is disabled, so no stale state from the last window
    // remains.
    if (!w) {
        for (int i = 0; nsMenu && i < nsMenu->itemCount(); ++i)
            if (kv::host::MenuItem* it = nsMenu->item(i))
                it->setEnabled(false);
        return;
    }
    updateItemStates();
}

int AdDialog::OptionMenu::perform(long tag)
{
    AdDialog* w = currentRecordWindow();
    if (!w)
        return kStatusError;
    // A menu choice is an ordinary message with the tag as its code, so a window class that
    // overrides message() can handle or refuse it.
    messageT m;
    m.code = tag;
    return w->message(&m);
}

// ---------------------------------------------------------------- options

int AdDialog::optionMenuPerform(std::int64_t item)
{
    if (bool* option = optionOf(item)) {
        // Kept because the next line flips the option. Only switching 31072 on loads the
        // independent block; switching it off leaves the present peaks alone.
        const bool wasOn = *option;
        *option = !*option;
        if (item == 31072 && !wasOn) {
            // The order counts: the conditions are loaded, the peaks measured again with them, and
            // only then is the peak dialog refreshed, so that it shows the new results.
            peaksFromBlock(options().independentPeakBlock, true);
            reanalyzePeaks();
            refreshPeakDialog(true, false);
            markSweepDirty(false);
        }
        refreshOptionMirrors();
        return 0;
    }
    if (item == 31009) {
        // An existing FFT window is left as it is, and choosing the item again returns 0 without
        // computing.
        if (!fftWindow) {
            fftWindow = new AdFFTWindowController(*this);
            if (!fftWindow->calcFFT()) {
                // No spectrum, no window: the next choice tries again.
                fftWindow->close();
                const std::int64_t points = samplesAvailable();
                // Only a record that has data but too few points is explained: 9 points give the
                // message. No data, or a failure with 10 points or more, returns 0 silently.
                if (!hasNoData() && points < 10)
                    return int(errorf("The FFT needs at least 10 points per channel to compute a spectrum: this "
                                      "record has %@, so no spectrum can be shown.",
                                      std::to_string(points)));
            }
        }
        return 0;
    }
    if (item == 31069) {
        if (!frequencyChart)
            frequencyChart = new AdFrequencyChart(*this);
        return 0;
    }
    if (item == 31204) {
        // This switch is stored as a preference, not in AdOptions, so optionOf() does not know it
        // and it has no mirror check box.
        const Pref p("AdDialogKeepPrevDigitalFilter", false);
        p.setValue(!p.boolForKey(false));
        return 0;
    }
    if (item == 31071) {
        // Fills the block that switching on 31072 later loads through peaksFromBlock().
        peaksToBlock(options().independentPeakBlock);
        return 0;
    }
    // Tells the caller that the item is not one of those handled here.
    return statusNotHandled;
}

// The first value says whether the item can be chosen, the second whether it is checked. An item
// not known here gives false for both.
std::pair<bool, bool> AdDialog::optionMenuState(std::int64_t item) const
{
    // Item 31205 cannot be chosen while the independent parameters are in use, but keeps its check
    // mark: with both options on the result is {false, true}.
    if (const bool* option = optionOf(item))
        return {item != 31205 || !options().useIndependentPeakParam, *option};
    if (item == 31009)
        return {true, fftWindow != nullptr};
    if (item == 31069)
        return {true, frequencyChart != nullptr};
    if (item == 31204)
        return {true, Pref("AdDialogKeepPrevDigitalFilter", false).boolForKey(false)};
    if (item == 31071)
        return {allPeaksHeld(), false};
    return {false, false};
}

void AdDialog::refreshOptionMirrors()
{
    kv::host::View* content = contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    if (!content || !d)
        return;
    // optionOf() is dereferenced unchecked, so each item listed in kMirrors must be one that it
    // knows.
    for (const auto& [tag, item] : kMirrors)
        if (kv::host::View* v = content->viewWithTag(tag))
            d->setState(v, *optionOf(item) ? 1 : 0);
}

bool AdDialog::allPeaksHeld() const
{
    // One peak that is not frozen is enough for false; an empty list gives true.
    for (const auto& p : peaks)
        if (!p->frozen)
            return false;
    return true;
}

void AdDialog::activate(bool becameMain)
{
    // The record window that showed the menu last: the toolkit may make the
    // next window main before the last one resigns, which then leaves the menu.
    static const AdDialog* holder = nullptr;
    // If B becomes main before A resigns, holder is already B when A gets here with false, and the
    // menu stays. In the other order A removes it and B puts it back.
    if (becameMain) {
        refreshPeakDialog(false, false);
        // The event information window follows the record's detector (none hides it).
        if (EventDetect::infoWindowRefresh())
            EventDetect::infoWindowRefresh()(eventDetector(false));
        holder = this;
        optionMenu().show();
    } else {
        if (kv::host::View* v = mainSweepView())
            if (kv::host::DialogHost* d = kv::host::dialogHost())
                d->setCursor(v, 0);
        // The menu also goes when no window is recorded as its holder.
        if (holder == this || !holder) {
            holder = nullptr;
            optionMenu().remove();
        }
    }
    // The base class is told last in both cases, after the menu has been changed.
    windowT::activate(becameMain);
}
