// What the camera window's pop-ups, the cut-off button, the sparse-pixel
// editor and the sub-array mouse edit compute, apart from the toolkit; the
// options pop-up and the external-command dialog.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/ExpsetT.h"
#include "devices/DeviceElement.h"
#include "devices/MicroscopeFrame.h"
#include "foundation/Pref.h"
#include "devices/SerialPort.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "image/document/BioImageMask.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/status.h"

// Turns the dialog's state into lists of menu items and carries out the item chosen, with the
// item's tag as the link between the two halves. popMenu() shows such a list and passes the tag to
// an action, whose nonzero status raises an alert unless it means cancelled. Actions that change
// the full-image camera suspend focusing, change the settings, allocate the frame buffer again and
// then resume focusing. Status 0 is done or nothing to do, 257 is the user backing out, and 256
// and 270 are requests that could not be carried out. Objectives and zoom devices live in stored
// preferences, which are read again whenever a menu or sheet needs them.
std::string BioImageDialog::historyItemTitle(const FullImageT::History& h, bool driveConnected)
{
    char b[160];
    // n is the offset at which the gain part is appended, giving for example "100/50 ms bin2x2 fix
    // gain ". Four numbers of eleven characters take 54 characters here, so b + n stays well
    // inside the buffer.
    int n = std::snprintf(b, sizeof b, "%d/%d ms bin%dx%d ", int(h.exposure0), int(h.exposure1), int(h.binningX),
                          int(h.binningX));
    if (h.autoGain)
        n += std::snprintf(b + n, sizeof b - std::size_t(n), "auto gain [%d/%d] ", int(h.cutoffLow), int(h.cutoffHigh));
    else
        n += std::snprintf(b + n, sizeof b - std::size_t(n), "fix gain ");
    std::string t(b);
    if (driveConnected)
        t += channelName(h.channelMode);
    return t;
}

// Derives the channel code from the exposure flags, using the codes that filterDriveOffers() and
// the channel menu use. The dark flag wins over the extra channels, and the first extra flag found
// wins over the later ones.
int BioImageDialog::currentChannel() const
{
    const FullImageT& f = fullImage;
    if (f.expFlags & Fura2Exp::expDark)
        return 0;
    if (f.expFlags & Fura2Exp::expExtra1)
        return 4;
    if (f.expFlags & Fura2Exp::expExtra2)
        return 5;
    if (f.expFlags & Fura2Exp::expExtra3)
        return 6;
    return f.firstF2 ? 2 : 1;
}

// An entry is disabled when choosing it would change nothing. The channel is compared with
// currentChannel(), so the entry's channelMode must hold the same codes.
bool BioImageDialog::historyItemEnabled(const FullImageT::History& h) const
{
    const FullImageT::History c = fullImage.currentSettings();
    const bool same = h.exposure0 == c.exposure0 && h.exposure1 == c.exposure1 && h.binningX == c.binningX &&
                      h.autoGain == c.autoGain && h.cutoffLow == c.cutoffLow && h.cutoffHigh == c.cutoffHigh;
    return !(same && h.channelMode == currentChannel());
}

int BioImageDialog::chooseHistory(long itemTag)
{
    // Tags count from 1 and history indexes from 0, so tag 1 is entry 0. Tags outside the list are
    // ignored without an error.
    if (itemTag < 1 || itemTag > fullImage.history.count())
        return 0;
    // Focusing is stopped before the settings change under it. The read region is prepared before
    // the buffer is allocated, and focusing resumes only if the allocation succeeded.
    const bool wasFocusing = suspendFocus();
    fullImage.applyHistory(*fullImage.history.at(itemTag - 1));
    fullImage.prepareReadRegion(fullImage.useSubArrays);
    int st = fullImage.allocateFrameBuffer();
    if (wasFocusing && st == 0)
        st = fullImage.startRun(true);
    updateControls();
    return st;
}

int BioImageDialog::autoGainCutoffSheet()
{
    FullImageT& f = fullImage;
    const std::int32_t keptLow = f.cutoffLowPercent, keptHigh = f.cutoffHighPercent;
    windowT sheet;
    if (sheet.loadNibWindow("DialogFullframeAutogainCutoff") != 0 || !sheet.hasController())
        return 256;
    sheet.setItemInteger(6, keptLow);
    sheet.setItemInteger(7, keptHigh);
    long tag = 0;
    for (;;) {
        tag = sheet.modalLoop(false);
        // The reset button writes 0 and 100 into the image at once, so the main window shows them
        // while the sheet is still open. The values kept at the top allow Cancel to undo this.
        if (tag == 8) {
            f.cutoffLowPercent = 0;
            f.cutoffHighPercent = 100;
            sheet.setItemInteger(6, 0);
            sheet.setItemInteger(7, 100);
            updateControls(false);
            continue;
        }
        if (tag == 0 || tag == 1 || tag == 2)
            break;
    }
    if (tag == 1) {
        // Entries are limited to 0..100, cut to whole percents and sorted: 120 and 30.7 become low
        // 30 and high 100.
        const auto percent = [&](long t) { return std::int32_t(std::clamp(sheet.itemDoubleValue(t), 0.0, 100.0)); };
        const std::int32_t a = percent(6), b = percent(7);
        f.cutoffLowPercent = std::min(a, b);
        f.cutoffHighPercent = std::max(a, b);
    } else {
        f.cutoffLowPercent = keptLow;
        f.cutoffHighPercent = keptHigh;
    }
    sheet.close();
    updateControls(false);
    return tag == 1 ? 0 : 257;
}

// Five pixels of mouse travel move a cut-off by one percent, horizontally for the low one and
// vertically for the high one. From 10/90 with a current high of 90, dx = 100 and dy = -50 give
// 30/80.
std::pair<int, int> BioImageDialog::draggedCutoff(int startLow, int startHigh, int currentLow, int currentHigh,
                                                  double dx, double dy)
{
    (void)currentLow;
    int low = int(startLow + 0.2 * dx), high = int(startHigh + 0.2 * dy);
    // The low cut-off stops at the high one now in force, and the high one is then kept at or
    // above the new low, so the pair cannot cross.
    low = std::clamp(low, 0, std::max(currentHigh, 0));
    high = std::clamp(high, low, 100);
    return {low, high};
}

// Reads one "x, y" pair per line. "12, 34" gives (12, 34), while blank lines and lines without the
// comma are skipped. Text after the second number is ignored, and duplicates and negative numbers
// are kept as they are.
std::vector<std::pair<int, int>> BioImageDialog::parseSparsePixels(const std::string& text)
{
    std::vector<std::pair<int, int>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int x = 0, y = 0;
        if (std::sscanf(line.c_str(), " %d , %d", &x, &y) == 2)
            out.emplace_back(x, y);
    }
    return out;
}

// Collects the distinct zoom device names of the camera entries in the order they first appear.
// The menu tags are positions in this list, so the menu and zoomDeviceChosen() rely on the same
// order.
std::vector<std::string> BioImageDialog::zoomDeviceNames(const kv::Value& list)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const kv::Value& e = list.at(i);
        if (e.get("cameraType").asInteger().value_or(0) != 100)
            continue;
        const std::string* n = e.get("zoomDeviceName").asString();
        if (n && !n->empty() && std::find(names.begin(), names.end(), *n) == names.end())
            names.push_back(*n);
    }
    return names;
}

// ---------------------------------------------------------------- sparse pixels

std::string BioImageDialog::sparsePixelCountText(std::int64_t n)
{
    char b[64];
    // Lower groups are padded to three digits: 1005 gives "1,005 pix" and 1234567 gives "1,234,567
    // pix".
    if (n < 1000)
        std::snprintf(b, sizeof b, "%ld pix", long(n));
    else if (n < 1000000)
        std::snprintf(b, sizeof b, "%ld,%03ld pix", long(n / 1000), long(n % 1000));
    else
        std::snprintf(b, sizeof b, "%ld,%03ld,%03ld pix", long(n / 1000000), long(n / 1000 % 1000), long(n % 1000));
    return b;
}

// Replaces the sparse-pixel list with the pixels selected by the first mask plane of the full
// image. Without a mask plane the list becomes empty.
int BioImageDialog::sparsePixelsFromMask()
{
    FullImageT& f = fullImage;
    messageT refresh;
    refresh.code = 31125;
    f.message(&refresh);
    SeqImageT& s = liveSequence;
    if (!s.supportsSparsePixels())
        return 0;
    setSeqMode(2);
    // setSeqMode() may leave another mode in force, so the result is checked before the old pixel
    // list is touched.
    if (seqMode != 2)
        return 257;
    std::vector<std::pair<int, int>> pixels;
    BioImage::Mask mask(f);
    if (mask.planeMasks().count() > 0) {
        const vec2<std::int64_t> size = mask.planeSize(0);
        const heapT<unsigned char>* bits = mask.planeMasks().at(0);
        const std::int64_t available = bits ? bits->count() * 8 : 0;
        const int bx = std::max(f.binning.x, 1), by = std::max(f.binning.y, 1);
        for (std::int64_t y = 0; y < size.y; ++y)
            for (std::int64_t x = 0; x < size.x; ++x) {
                // Mask bits are packed without row padding, lowest bit first, and a clear bit
                // selects the pixel. In a plane 10 wide, x = 3 and y = 1 give i = 13, which is bit
                // 5 of byte 1.
                const std::int64_t i = y * size.x + x;
                if (i < available && !((bits->data()[i / 8] >> (i % 8)) & 1))
                    pixels.emplace_back(int(x * bx), int(y * by));
            }
    }
    s.setSparsePixels(pixels);
    return rePrepareSequence();
}

// Hands the present points to the installed editor and takes back a whole new list. No editor
// gives 270, and an editor that returns nothing leaves the list alone.
int BioImageDialog::editSparsePixels()
{
    if (!sparsePixelEditor)
        return 270;
    SeqImageT& s = liveSequence;
    const std::optional<std::vector<std::pair<int, int>>> edited = sparsePixelEditor(*this, s.sparsePixelPoints());
    if (!edited)
        return 257;
    s.setSparsePixels(*edited);
    // The full-frame camera prepares again for the new list.
    fullImage.prepareReadRegion(fullImage.useSubArrays);
    const int st = fullImage.allocateFrameBuffer();
    // The sequence is prepared again only when it is in sparse-pixel mode; otherwise the stored
    // list waits for later use.
    if (st == 0 && seqMode == 2)
        return rePrepareSequence();
    return st;
}

namespace {

bool overlaps(const rectT<int>& a, const rectT<int>& b)
{
    // The far edges are exclusive, so rectangles that merely touch do not overlap: x ranges 0..10
    // and 10..20 fail the test because 10 < 10 is false.
    return a.o.x < b.o.x + b.s.x && b.o.x < a.o.x + a.s.x && a.o.y < b.o.y + b.s.y && b.o.y < a.o.y + a.s.y;
}

} // namespace

// Applies a rectangle drawn with the mouse, in unbinned pixels, to the sub-arrays. A negative
// editIndex means no existing sub-array was grabbed, and the new rectangle then replaces them all.
int BioImageDialog::applySubArrayEdit(const rectT<int>& r, int editIndex)
{
    SeqImageT& seq = liveSequence;
    if (liveSequence.confirmDiscard() <= 0)
        return 257;
    const int bx = std::max(seq.binning.x, 1), by = std::max(seq.binning.y, 1);
    // Integer division rounds towards zero: with binning 2 an origin of 101 becomes 50.
    const rectT<int> binned(r.o.x / bx, r.o.y / by, r.s.x / bx, r.s.y / by);
    // A single rectangle replaces the grid or the list.
    auto single = [&seq, &binned] {
        // The tile counts are cleared first so that the rectangle set next is not read as the cell
        // of a grid.
        seq.tilesX = seq.tilesY = 0;
        return seq.setSubRect(binned);
    };
    int st = 0;
    const std::int64_t n = seq.subArrayCount();
    if (n <= 1) {
        st = single();
    } else {
        // All the other sub-arrays are tested before anything is written, so a refused edit leaves
        // the set as it was. The edited one is left out, since it may overlap its own old place.
        for (std::int64_t i = 0; i < n; ++i)
            if (i != editIndex && overlaps(binned, seq.subArrayRect(i)))
                return 256;  // the caller beeps; the sub-arrays stay
        if (editIndex < 0) {
            st = single();
        } else if (seq.isTiled()) {
            // Only the first cell of a grid can be replaced: it gives the grid its place and cell size.
            if (editIndex == 0 && seq.subRects.count() > 0)
                *seq.subRects.at(0) = binned;
            else
                st = 256;
        } else if (editIndex < seq.subRects.count()) {
            *seq.subRects.at(editIndex) = seq.intersectRect(binned);
        } else {
            st = 256;
        }
    }
    if (st == 0) {
        seq.subArraysChanged = true;
        // The full image reads the same sub-arrays when useSubArrays is on, so its region and
        // buffer have to follow the change.
        if (fullImage.useSubArrays) {
            fullImage.prepareReadRegion(true);
            fullImage.allocateFrameBuffer();
        }
    }
    return st;
}

// ---------------------------------------------------------------- the options pop-up

std::vector<BioImageDialog::OptionsItem> BioImageDialog::optionsMenuItems() const
{
    // The W-View mode belongs to camera 0, so the second camera's dialog shows and changes that
    // dialog's value. Without a camera 0 dialog this one stands in.
    const BioImageDialog* d0 = cameraDialog(0) ? cameraDialog(0) : this;
    const std::int32_t wview = d0->wviewMode;
    std::vector<OptionsItem> items = {
        {100, "background subtraction..."},
        {101, "second CCD panel", cameraDialogWindowVisible(1)},
        {102, "ratio and [Ca] parameters..."},
        {103, "select ROI colors"},
        {105, "Turn off Screen on exposrue", screenOffDuringExposure},
    };
    if (wviewSupported()) {
        // This item is checked for any value other than 1 and 2, so one of the three modes is
        // marked even if the stored value is out of range.
        items.push_back({106, "No W-View mode", wview != 1 && wview != 2, true, true});
        items.push_back({107, "W-View Simultaneous f1&f2", wview == 1});
        items.push_back({108, "W-View Alternate f1&f2", wview == 2});
        items.push_back({109, "W-View Params...", false, wview == 1 || wview == 2});
    } else {
        items.push_back({0, "W-view not available", false, false});
    }
    items.push_back({110, "Command output with the mark button..."});
    items.push_back({111, "Do not confirm seq data save", liveSequence.skipSaveConfirmation});
    return items;
}

void BioImageDialog::broadcastToCameras(std::int64_t code)
{
    // Each receiver gets a message object of its own, so nothing one image writes into it can
    // reach the next.
    auto send = [code](BioImage& image) {
        messageT m;
        m.code = code;
        image.message(&m);
    };
    send(liveSequence);
    send(fullImage);
    for (std::int64_t i = 0; i < cameras.count(); ++i)
        if (BioImageDialogCamera* c = cameras.at(i))
            send(*c);
    updateControls();
}

int BioImageDialog::optionsMenuAction(long tag)
{
    BioImageDialog* d0 = cameraDialog(0) ? cameraDialog(0) : this;
    auto toSequence = [this](std::int64_t code) {
        messageT m;
        m.code = code;
        const int st = liveSequence.message(&m);
        // 270 is turned into success here so that popMenu() raises no alert for it.
        return st == 270 ? 0 : st;
    };
    switch (tag) {
    case 100: return toSequence(31109);
    case 102: return toSequence(31134);
    case 103: return toSequence(31171);
    case 101:
        if (BioImageDialog* d1 = cameraDialog(1)) {
            const bool show = !cameraDialogWindowVisible(1);
            // The second camera's window is opened the first time it is to be shown; after that it
            // is merely shown or hidden.
            if (show && !d1->hasController())
                d1->openWindow();
            d1->setVisible(show);
        }
        return 0;
    case 105:
        screenOffDuringExposure = !screenOffDuringExposure;
        return 0;
    case 106:
    case 107:
    case 108: {
        // Tags 106, 107 and 108 map to modes 0, 1 and 2. The mode is held both in the dialog and
        // in the device settings, and the cameras are told only when it really changes.
        const std::int32_t mode = std::int32_t(tag - 106);
        if (d0->wviewMode != mode) {
            d0->wviewMode = mode;
            if (d0->deviceSettings)
                d0->deviceSettings->splitView = mode;
            broadcastToCameras(31294);
        }
        return 0;
    }
    case 109: {
        if (!d0->deviceSettings)
            return 256;
        const int st = CameraLiveImage::wviewOptionDialog(*d0->deviceSettings);
        if (st == 0)
            broadcastToCameras(31294);
        return st;
    }
    case 110: return externalCommandDialog();
    case 111:
        liveSequence.skipSaveConfirmation = !liveSequence.skipSaveConfirmation;
        return 0;
    default:
        return 256;
    }
}

namespace {

// Passes the chosen item's tag to the action and reports failures. It holds a reference to the
// action, so it must not outlive the popMenu() call that creates it.
class ItemMenuDelegate : public kv::host::MenuDelegate {
public:
    explicit ItemMenuDelegate(const std::function<int(long)>& action) : action_(action) {}
    void menuNeedsUpdate(kv::host::Menu*) override {}
    void menuItemChosen(kv::host::MenuItem* item) override
    {
        if (!item || !action_)
            return;
        if (const int st = action_(item->tag()); st != 0 && st != kStatusCancelled)
            alertForError(st);
    }
    // Returns the enabled flag that popMenu() gave the item, so validation does not override it.
    bool validateMenuItem(kv::host::MenuItem* item) override { return item && item->isEnabled(); }

private:
    const std::function<int(long)>& action_;
};

} // namespace

void BioImageDialog::popOptionsMenu()
{
    // Tag 0 marks the disabled placeholder. Answering 0 for it avoids the 256, and so the alert,
    // that optionsMenuAction() gives for unknown tags.
    popMenu("options", optionsMenuItems(), [this](long tag) { return tag == 0 ? 0 : optionsMenuAction(tag); });
}

void BioImageDialog::popMenu(const std::string& title, const std::vector<OptionsItem>& items,
                             const std::function<int(long)>& action)
{
    kv::host::Host* h = kv::host::host();
    if (!h)
        return;
    std::unique_ptr<kv::host::Menu> menu = h->createMenu(title);
    if (!menu)
        return;
    ItemMenuDelegate delegate(action);
    menu->setDelegate(&delegate);
    for (const OptionsItem& item : items) {
        if (item.separatorBefore)
            menu->addSeparator();
        kv::host::MenuItem* mi = menu->addItem(item.title, "", "", item.tag, 0);
        if (!mi)
            continue;
        mi->setChecked(item.checked);
        mi->setEnabled(item.enabled);
    }
    menu->popUp(h->mouseLocation());
    // The delegate is a local declared after the menu and is destroyed before it, so the menu has
    // to let go of it first.
    menu->setDelegate(nullptr);
}

// ---------------------------------------------------------------- channel, exp.set and sparse-pixel pop-ups

bool BioImageDialog::filterDriveOffers(int code)
{
    const FilterDrive* d = deviceGlobals::filterDrive;
    if (!d || !d->isConnected() || !d->hasPositions())
        return false;
    auto has = [d](int position) { return position >= d->firstPosition() && position <= d->lastPosition(); };
    // Codes 0 to 2 are filter positions, 4 to 6 are positions 3 to 5, and 50 and 51 need two and
    // three positions together. A drive with positions 0 to 3 thus offers 0, 1, 2, 4, 50 and 51.
    switch (code) {
    case 0: return has(0);
    case 1: return has(1);
    case 2: return has(2);
    case 4: return has(3);
    case 5: return has(4);
    case 6: return has(5);
    case 50: return has(1) && has(2);
    case 51: return has(1) && has(2) && has(3);
    default: return false;
    }
}

std::vector<BioImageDialog::OptionsItem> BioImageDialog::channelMenuItems() const
{
    std::vector<OptionsItem> items;
    const FilterDrive* d = deviceGlobals::filterDrive;
    if (!d || !d->isConnected())
        return items;
    const int current = currentChannel();
    // The order of this list is the order in the menu. currentChannel() does not return 50 or 51,
    // so those two are not shown as checked.
    for (int code : {0, 1, 50, 51, 2, 4, 5, 6})
        if (filterDriveOffers(code))
            items.push_back({code, channelName(code), code == current, d->inUse});
    return items;
}

// Tag 0 is a real channel here, unlike in the options menu, so just negative tags are ignored.
// Focusing is suspended and resumed as in chooseHistory().
int BioImageDialog::channelMenuAction(long tag)
{
    if (tag < 0)
        return 0;
    const bool wasFocusing = suspendFocus();
    fullImage.liveFilterCode = std::int32_t(tag);
    fullImage.setChannelMode(int(tag));
    int st = fullImage.allocateFrameBuffer();
    if (wasFocusing && st == 0)
        st = fullImage.startRun(true);
    updateControls();
    return st;
}

std::vector<BioImageDialog::OptionsItem> BioImageDialog::expsetMenuItems() const
{
    const std::vector<ExpsetT> sets = storedExpsets(unit);
    const bool chosen = selectedExpset >= 0 && selectedExpset < std::int64_t(sets.size());
    // Negative tags are commands and positive ones are stored sets counted from 1, while
    // selectedExpset counts from 0. Update and remove need a valid selection, which may be gone if
    // the stored list became shorter.
    std::vector<OptionsItem> items{{-1, "update", false, chosen}, {-2, "new"}, {-3, "remove", false, chosen}};
    for (std::size_t i = 0; i < sets.size(); ++i)
        items.push_back({long(i) + 1, sets[i].title, std::int64_t(i) == selectedExpset, true, i == 0});
    return items;
}

int BioImageDialog::expsetMenuChosen(long tag)
{
    // Returns false and leaves the title alone when there is no text prompt or the user cancels
    // it.
    auto askTitle = [](std::string& title) {
        if (!askText)
            return false;
        std::optional<std::string> t = askText("Title of the new parameter?", "");
        if (!t)
            return false;
        title = *t;
        return true;
    };
    auto askMask = [this](std::uint32_t& mask) { return expsetGroupsDialog(mask); };
    return expsetMenuAction(*this, tag, askTitle, askMask);
}

// Lets the user pick the groups of a set as bits of mask. The caller's mask is written only on OK,
// and bits above the eleven shown are then cleared. A mask of 5 checks boxes 4 and 6.
bool BioImageDialog::expsetGroupsDialog(std::uint32_t& mask)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageDialogExpset") != 0 || !dialog.hasController())
        return false;
    // Check box 4 + k holds bit k of the mask.
    for (int k = 0; k < 11; ++k)
        dialog.setItemInteger(4 + k, (mask >> k) & 1u);
    if (!CameraLiveImage::runUntilOkOrCancel(dialog)) {
        dialog.close();
        return false;
    }
    std::uint32_t chosen = 0;
    for (int k = 0; k < 11; ++k)
        if (dialog.isItemChecked(4 + k))
            chosen |= 1u << k;
    dialog.close();
    mask = chosen;
    return true;
}

std::vector<BioImageDialog::OptionsItem> BioImageDialog::sparsePixelMenuItems() const
{
    return {{1, "on", liveSequence.sparsePixelOption}, {2, "off", !liveSequence.sparsePixelOption}};
}

int BioImageDialog::sparsePixelMenuAction(long item)
{
    if (item != 1 && item != 2)
        return 0;
    // Both images are redrawn because the option is changed without preparing either of them
    // again.
    liveSequence.sparsePixelOption = item == 1;
    liveSequence.setNeedsDisplayInRect(nullptr);
    fullImage.setNeedsDisplayInRect(nullptr);
    updateControls();
    return 0;
}

// ---------------------------------------------------------------- zoom devices and the objective list

namespace {

std::string prefString(const char* key)
{
    // The value is kept in a local because s points into it. A missing preference or one that is
    // not a string gives an empty string.
    const kv::Value v = Pref(kv::Value(key)).value();
    const std::string* s = v.asString();
    return s ? *s : std::string();
}

std::string entryString(const kv::Value& e, const char* key)
{
    const std::string* s = e.get(key).asString();
    return s ? *s : std::string();
}

bool isCameraEntry(const kv::Value& e)
{
    return e.get("cameraType").asInteger().value_or(0) == 100;
}

} // namespace

std::string BioImageDialog::currentObjectiveName()
{
    return prefString("currentObjective");
}

std::string BioImageDialog::zoomDeviceName()
{
    return prefString("BioImageDialog_zoomDeviceName");
}

void BioImageDialog::setZoomDeviceName(const std::string& name)
{
    Pref(kv::Value("BioImageDialog_zoomDeviceName")).setValue(kv::Value(name));
}

std::vector<BioImageDialog::OptionsItem> BioImageDialog::zoomDeviceMenuItems() const
{
    const std::vector<std::string> names = zoomDeviceNames(UserDefault(kv::Value("objectiveZoomDeviceList")).value());
    std::vector<OptionsItem> items;
    if (names.empty()) {
        // Tag 0 with the item disabled is a placeholder, and zoomDeviceChosen() ignores that tag.
        items.push_back({0, "---", false, false});
        return items;
    }
    const std::string current = zoomDeviceName();
    for (std::size_t i = 0; i < names.size(); ++i)
        items.push_back({long(i) + 1, names[i], names[i] == current, true});
    return items;
}

int BioImageDialog::zoomDeviceChosen(long tag)
{
    const kv::Value list = UserDefault(kv::Value("objectiveZoomDeviceList")).value();
    const std::vector<std::string> names = zoomDeviceNames(list);
    // The list is read again after the menu was built, so the tag is checked against its present
    // length.
    if (tag < 1 || tag > long(names.size()))
        return 0;
    const std::string& name = names[std::size_t(tag - 1)];
    setZoomDeviceName(name);
    // The pixel size changes only if the current objective has an entry with this zoom device. An
    // entry without a size sets 0, so the size of the previous pair does not remain.
    if (const kv::Value* e = objectiveEntry(list, currentObjectiveName(), name)) {
        const kv::Value& size = e->get("pixelSizeUm");
        fullImage.scaleBar.pixelSizeUm = size.isNull() ? 0.0f : float(size.doubleValue());
        fullImage.objectiveZoomList();
    }
    updateControls();
    return 0;
}

// Builds the rows to edit: the stored camera entries, then one bare row for each objective on the
// microscope's changer that has none. The row of the current objective and zoom device is
// selected, or row 0 if none matches.
BioImageDialog::ObjectiveSheet BioImageDialog::objectiveSheetRows() const
{
    ObjectiveSheet sheet;
    const kv::Value list = UserDefault(kv::Value("objectiveZoomDeviceList")).value();
    const std::string objective = currentObjectiveName(), zoom = zoomDeviceName();
    std::int64_t matching = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const kv::Value& e = list.at(i);
        if (!isCameraEntry(e))
            continue;
        if (entryString(e, "objectiveName") == objective && entryString(e, "zoomDeviceName") == zoom)
            matching = std::int64_t(sheet.rows.size());
        sheet.rows.push_back(e.withMutability(true));
    }
    sheet.selection = matching >= 0 ? matching : 0;
    MicroscopeController* m = deviceGlobals::microscope;
    if (DeviceElement* changer = m ? m->objectiveElement() : nullptr)
        for (std::int32_t p = changer->firstPosition(); p <= changer->lastPosition(); ++p) {
            const std::string name = changer->positionName(p);
            // The search covers rows added by this loop too, so two positions with the same name
            // give one row.
            const bool carried = std::any_of(sheet.rows.begin(), sheet.rows.end(), [&name](const kv::Value& r) {
                return entryString(r, "objectiveName") == name;
            });
            if (!carried) {
                kv::Value row = kv::Value::dictionary();
                row.set("objectiveName", kv::Value(name));
                sheet.rows.push_back(row);
            }
        }
    return sheet;
}

// Stores the edited rows and makes the selected one current. Rows with neither a zoom device nor a
// pixel size are dropped, which removes the bare rows that the user did not fill in.
void BioImageDialog::applyObjectiveSheet(const std::vector<kv::Value>& rows, std::int64_t selected)
{
    const kv::Value previous = UserDefault(kv::Value("objectiveZoomDeviceList")).value();
    kv::Value list = kv::Value::array();
    for (const kv::Value& r : rows)
        if (!r.get("zoomDeviceName").isNull() || !r.get("pixelSizeUm").isNull()) {
            kv::Value e = r.withMutability(true);
            e.set("cameraType", kv::Value(std::int64_t(100)));
            list.append(e);
        }
    // Entries of other camera types were not in the sheet. They are copied back from the old list,
    // as they would otherwise be lost when it is replaced.
    for (std::size_t i = 0; i < previous.size(); ++i)
        if (!isCameraEntry(previous.at(i)))
            list.append(previous.at(i));
    UserDefault(kv::Value("objectiveZoomDeviceList")).setValue(list);
    // The selection counts in rows and not in the stored list, where dropped rows shift the
    // positions.
    if (selected >= 0 && selected < std::int64_t(rows.size())) {
        const kv::Value& r = rows[std::size_t(selected)];
        Pref(kv::Value("currentObjective")).setValue(kv::Value(entryString(r, "objectiveName")));
        setZoomDeviceName(entryString(r, "zoomDeviceName"));
        const kv::Value& size = r.get("pixelSizeUm");
        fullImage.scaleBar.pixelSizeUm = size.isNull() ? 0.0f : float(size.doubleValue());
        fullImage.objectiveZoomList();
    }
    updateControls();
}

int BioImageDialog::runObjectiveSheet()
{
    if (!objectiveSheetHost)
        return 270;
    // The host gets a set of rows of its own, so cancelling leaves the preferences and the current
    // objective alone.
    const std::optional<std::pair<std::vector<kv::Value>, std::int64_t>> edited =
        objectiveSheetHost(*this, objectiveSheetRows());
    if (!edited)
        return 257;
    applyObjectiveSheet(edited->first, edited->second);
    return 0;
}

// ---------------------------------------------------------------- the external command

int BioImageDialog::externalCommandDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogExternalCmdWithMark") != 0 || !dialog.hasController())
        return 256;
    dialog.setItemInteger(3, sendExternalCommand ? 1 : 0);
    dialog.setItemString(5, externalCommand.text());
    dialog.setItemText(6,
                       "Use %s port of the USB-serial adaptor. Pressing the 'mark'button with Control key pressed, "
                       "or pressing by right button will deliver this command.",
                       "the second");
    if (!CameraLiveImage::runUntilOkOrCancel(dialog)) {
        dialog.close();
        return 257;
    }
    // The text and the check box are read before the dialog closes, since its views are needed for
    // both.
    std::string text;
    if (kv::host::View* c = dialog.contentView())
        if (kv::host::View* v = c->viewWithTag(5))
            text = kv::host::dialogHost()->stringValue(v);
    // One line of at most 99 characters: a line break would send a second command.
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.size() > 99)
        text.resize(99);
    externalCommand.assignCString(text.c_str());
    sendExternalCommand = dialog.isItemChecked(3);
    dialog.close();
    // An open link is closed before the port is looked up and opened again, so pressing OK also
    // reconnects. Index 1 is the second port, as the dialog's text says.
    if (sendExternalCommand) {
        if (serialLink.isOpen())
            serialLink.close();
        std::string path;
        kvStatus st = findSerialPort(1, path);
        if (st == 0)
            st = serialLink.open(path);
        if (st != 0) {
            // Without a port the option is switched off again, so the setting does not claim a
            // link that is not open. The command text is kept for the next try.
            sendExternalCommand = false;
            if (st == 266)
                alertForError(st);  // the lookup's message
        }
    } else if (serialLink.isOpen()) {
        serialLink.close();
    }
    return 0;
}
