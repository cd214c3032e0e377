/*
 * Keeps the one utility panel in step with the image it currently shows, its subject. Changing the
 * subject shows or hides the panel and asks for a refresh; refresh requests are gathered on the
 * main thread into one run that updates the host's controls. Window work goes through the host and
 * through hooks installed at start, so most steps first test whether these exist. An image that
 * goes away has to be dropped, because the panel and its data browser hold plain pointers. The
 * rest are helpers that compute box layout, navigation, option switch states, field ranges and
 * texts.
 */
#include "image/document/BioImageUtilDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/DistributedNotification.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/messageT.h"
#include "image/document/ImageOptionMenus.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/ImageOptionFlags.h"
#include "image/document/UtilPanelFlim.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageDataBrowser.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/windowPlacement.h"

BioImageUtilDlg& BioImageUtilDlg::shared()
{
    // Never destroyed: images still alive at exit (the results the tools
    // keep) let go of the panel when they are destroyed, which may be after
    // a panel of static storage would already be gone.
    static BioImageUtilDlg* panel = new BioImageUtilDlg;
    return *panel;
}

BioImageUtilDlg::BioImageUtilDlg()
{
    // The colour-table box draws the subject's histograms while the panel is shown.
    BioImage::histogramsShown = [this](const BioImage& image) {
        // The hidden panel needs no histograms, so the answer is true only for the subject of a
        // visible panel.
        return subject() == &image && host_ && host_->panelVisible();
    };
}

BioImageUtilDlg::~BioImageUtilDlg()
{
    // The installed function captures this panel, so it must not remain callable after the panel
    // is gone.
    BioImage::histogramsShown = nullptr;
}

BioImage* BioImageUtilDlg::subject() const
{
    // During termination the subject reads as null although the member may still be set. Methods
    // that compare subject_ directly, such as dropImage, go on working then.
    return applicationTerminating.load() ? nullptr : subject_;
}

void BioImageUtilDlg::connectInstances(std::string_view name)
{
    messenger_ = std::make_unique<DistributedNotification>(this, name);
}

void BioImageUtilDlg::requestClose()
{
    // Hiding leaves closedByUser_ as it is, while showing clears it. The flag set here therefore
    // lasts until the panel is shown again or gets another subject.
    setVisible(false);
    closedByUser_ = true;
}

void BioImageUtilDlg::setVisible(bool show)
{
    if (show)
        closedByUser_ = false;
    // Announces the showing to the other running copies; a copy that receives this with its own
    // panel visible hides that panel and sends back its position, as message() does below.
    if (show && messenger_)
        messenger_->postMessage("windowShown");
    kv::dispatch::async([this, show] {
        if (host_)
            host_->setPanelVisible(show);
    });
}

void BioImageUtilDlg::setUtilPanelImage(BioImage* image, bool forceRefresh)
{
    // A panel the user closed stays closed while its subject's window only
    // gets the focus back from it; another image shows it again.
    if (!closedByUser_ || image != subject_) {
        closedByUser_ = false;
        if (messenger_)
            messenger_->postMessage("windowShown");
        kv::dispatch::async([this] {
            if (host_)
                host_->setPanelVisible(true);
        });
    }
    // The show above is queued even for a null image; the hide queued below then follows it.
    if (image != subject_) {
        subject_ = image;
        // The new subject's histograms are counted now if its last rendering left them stale.
        if (image && !applicationTerminating.load())
            image->panelHistograms();
        if (!image)
            kv::dispatch::async([this] {
                // Tested when the block runs: if another image became the subject in the meantime,
                // the panel stays visible.
                if (!subject_ && host_)
                    host_->setPanelVisible(false);
            });
        invalidate(nullptr);
        // The browser follows the subject only while the side panel is shown, which spares
        // rebuilding a list nobody sees.
        if (dataBrowser_ && sidePanelShown && sidePanelShown()) {
            dataBrowser_->setImage(image);
            dataBrowser_->rebuild();
        }
    } else if (forceRefresh) {
        // Setting the same subject again refreshes the panel only on request.
        invalidate(nullptr);
    }
}

// Must run before the image is destroyed. Afterwards neither the data browser nor the panel points
// to it, whether or not it was the subject.
void BioImageUtilDlg::dropImage(BioImage* image)
{
    if (!image)
        return;
    // The data browser keeps the image it showed while the side panel is hidden,
    // also after the image stopped being the subject.
    if (dataBrowser_ && dataBrowser_->image() == image) {
        dataBrowser_->setImage(nullptr);
        // The browser is rebuilt after its image is cleared, so its rows no longer stem from the
        // dropped image.
        dataBrowser_->rebuild();
    }
    if (image != subject_)
        return;
    subject_ = nullptr;
    // The hiding waits for a later main thread turn, so that a new subject set right after the
    // drop keeps the panel open without a flicker.
    kv::dispatch::async([this] {
        if (!subject_ && host_)
            host_->setPanelVisible(false);
    });
    if (UtilPanelFlim::showFlimView)
        UtilPanelFlim::showFlimView(false);
    showImageOptionMenus(false);
}

void BioImageUtilDlg::requestRefresh()
{
    // The counter is touched on the main thread only, so it needs no lock; calls from other
    // threads are passed over there.
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::async([this] { requestRefresh(); });
        return;
    }
    // Only the request that finds the counter at 0 queues a run. Three requests in a row raise it
    // to 3 but lead to one update.
    if (refreshCount_++ == 0)
        kv::dispatch::async([this] { runRefresh(); });
}

void BioImageUtilDlg::runRefresh()
{
    // Reset before the update, so a request made while the update runs queues another run instead
    // of being lost.
    refreshCount_ = 0;
    if (BioImage* image = subject())
        updateUtilPanel(*image);
}

// The rectangle is ignored: the whole panel is refreshed. The host redraws at once, while the
// control values follow with the queued refresh.
void BioImageUtilDlg::invalidate(const windowRect*)
{
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::async([this] { invalidate(nullptr); });
        return;
    }
    requestRefresh();
    if (host_)
        host_->redraw();
}

void BioImageUtilDlg::activate(bool becameMain)
{
    if (!subject())
        return;
    showImageOptionMenus(becameMain, this);
}

windowRect BioImageUtilDlg::frameToSave()
{
    BioImage* image = subject();
    // Without a subject a small placeholder rectangle is returned.
    return image ? image->frameToSave() : windowRect(0, 0, 1, 1);
}

// Creates the browser on first use. Other methods test the pointer instead of calling this, so
// they do not create one by accident.
BioImageUtilDlg::DataBrowser& BioImageUtilDlg::dataBrowser()
{
    if (!dataBrowser_)
        dataBrowser_ = std::make_unique<DataBrowser>();
    return *dataBrowser_;
}

bool BioImageUtilDlg::doCommand(long tag)
{
    // This command acts on the browser's selected rows and counts as handled even when there is no
    // browser or subject. Other tags go to the subject and count as handled only if it answers 1.
    if (tag == 521) {
        if (dataBrowser_ && selectedBrowserRows)
            dataBrowser_->toggleSelectedChecks(selectedBrowserRows());
        return true;
    }
    BioImage* image = subject();
    return image && image->doUtilDialogEvent(int(tag)) == 1;
}

// Cases that return have finished the message; those that break also pass it on to the subject.
// Without a subject such a message yields 256.
int BioImageUtilDlg::message(messageT* m)
{
    switch (m->code) {
    case 30065:
    case 31043:
        return 270;
    case 30068: {
        const kv::Value* name = m->object.find("message");
        const std::string* text = name ? name->asString() : nullptr;
        auto* agent = static_cast<DistributedNotification*>(m->objectRef);
        // A hidden panel ignores the announcement, as it has no place to hand over.
        if (text && *text == "windowShown" && host_ && host_->panelVisible()) {
            // The copy that shows its panel now takes this panel's place.
            const vec2<double> p = host_->origin();
            char point[64];
            // The receiving copy reads this text with the matching pattern further down, so the
            // two formats must change together. An origin of 120.5 and 40 travels as "{120.5,
            // 40}".
            std::snprintf(point, sizeof point, "{%g, %g}", p.x, p.y);
            kv::Value info = kv::Value::dictionary();
            info.set("origin", std::string(point));
            const kv::Value* from = m->object.find("from");
            const std::string* to = from ? from->asString() : nullptr;
            // The position goes only to the copy that announced itself. If the message names no
            // sender, nothing is sent, but this panel is hidden all the same.
            if (agent && to)
                agent->postMessage("moveWindowOrigin", *to, info);
            host_->setPanelVisible(false);
        } else if (text && *text == "moveWindowOrigin" && host_) {
            const kv::Value* origin = m->object.find("origin");
            const std::string* s = origin ? origin->asString() : nullptr;
            double x = 0, y = 0;
            // The panel moves only if both numbers were read; a missing or malformed origin leaves
            // it in place.
            if (s && std::sscanf(s->c_str(), "{%lf, %lf}", &x, &y) == 2)
                host_->moveOrigin({x, y});
        }
        return 0;
    }
    case 30000:
        // The panel moved: the next start puts it there again.
        if (kv::host::Window* w = window()) {
            // Stored under the key that placeAtStoredLocation reads.
            const kv::host::Rect f = w->frame();
            Pref(kv::Value("BioImageUtilPanel_windowLocation"))
                .setValue(kv::Value(stringFromRect(rectT<double>(f.x, f.y, f.w, f.h))));
        }
        break;
    case msgRedraw:
        // Shown again whole (a preference file was read): the switches show
        // the options now in force.
        if (host_) {
            host_->updateOptionSwitches();
            host_->redraw();
        }
        return 0;
    case 31185:
        // An image changed: the subject's information text is rebuilt.
        if (host_ && reinterpret_cast<BioImage*>(std::intptr_t(m->param1)) == subject())
            host_->updateInfoText();
        break;
    default:
        break;
    }
    BioImage* image = subject();
    return image ? image->handleMessage(m) : 256;
}

void updateUtilPanel(BioImage& image)
{
    image.updateToolWindow();
}

int BioImage::updateToolWindow()
{
    BioImageUtilDlg::Host* host = BioImageUtilDlg::shared().host();
    // The sequence controls are hidden only after the host has updated successfully; with no host
    // or a failed update the status is an error.
    if (!host || host->update(*this) != 0)
        return kStatusError;
    host->hideSequenceControls();
    return 0;
}

UtilPanelLayout layoutUtilPanelBoxes(const std::array<vec2<double>, utilPanelBoxCount>& framePos,
                                     double contentHeight, bool segment, bool frame, bool zstack, bool flim,
                                     double flimHeight)
{
    UtilPanelLayout out;
    int slot = 0;
    // The box constants serve as indexes here, so the order of these flags must agree with them.
    const bool wanted[3] = {segment, frame, zstack};
    for (int box = boxSegment; box <= boxZstack; ++box) {
        if (!wanted[box])
            continue;
        out.shown[box] = true;
        // Each slot holds its top and bottom as distances from the content's top, while origins
        // count from the bottom, hence the subtraction. Hidden boxes use no slot: with the segment
        // box off, the frame box takes slot 0 and the z-stack box slot 1.
        out.originY[box] = contentHeight - framePos[slot].y;
        ++slot;
    }
    int flimSlot = 0;
    if (flim) {
        // The FLIM box takes the fourth slot only when the three others are shown. Otherwise it
        // takes the third, even if the second is empty.
        flimSlot = slot >= 3 ? 3 : 2;
        out.shown[boxFlim] = true;
        // With a content height of 600, a slot top of 300 and a FLIM height of 150.5 this is
        // 149.5, cut to 149 so that the box starts on a whole unit.
        out.originY[boxFlim] = std::trunc(contentHeight - framePos[flimSlot].x - flimHeight);
    }
    // The height ends just below the FLIM box, or below the third box if three are shown.
    // Otherwise it ends just above the third slot, even when fewer than two boxes are visible.
    if (flim)
        out.contentHeight = framePos[flimSlot].x + flimHeight + 1;
    else if (slot > 2)
        out.contentHeight = framePos[boxZstack].y + 1;
    else
        out.contentHeight = framePos[boxZstack].x - 1;
    return out;
}

int elementNavigation(BioImage& image)
{
    // A record of the program's own data file steps both ways; a picture of
    // that kind read from elsewhere (no record position) has no elements.
    if (image.sourceFormat == 0)
        return image.fpos >= 0 ? 257 : 0;
    const std::int64_t count = image.elementCount();
    // A negative count allows both directions, whereas 0 or 1 elements leave nowhere to go.
    if (count < 2)
        return count < 0 ? 257 : 0;
    const std::int64_t current = image.currentElementIndex();
    // Bit 1 allows stepping back and bit 256 stepping forward. Of five elements the first gives
    // 256, the last 1 and those between 257.
    return (current > 0 ? 1 : 0) | (current < count - 1 ? 256 : 0);
}

std::string clippedComment(std::string_view utf8)
{
    // The limit is 127 bytes, not characters.
    std::size_t n = std::min<std::size_t>(utf8.size(), 127);
    if (n < utf8.size()) {
        // Step back over continuation bytes to the start of the cut character.
        std::size_t start = n;
        // The byte at the cut tells whether a character is split. If a two-byte character fills
        // bytes 126 and 127, the cut moves back to 126 and drops it whole; if a new character
        // starts at 127, the 127 bytes before it stay.
        while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        n = start;
    }
    return std::string(utf8.substr(0, n));
}

bool storedWindowCorner(std::string_view text, vec2<double>& corner)
{
    double x = 0, y = 0, w = 0, h = 0;
    const std::string s(text);
    // Accepts the braced form or four plain numbers. On failure the corner is left untouched.
    if (std::sscanf(s.c_str(), " {{%lf , %lf} , {%lf , %lf}}", &x, &y, &w, &h) != 4 &&
        std::sscanf(s.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4)
        return false;
    // Takes the left edge and the larger y, also for negative sizes: "{{10, 20}, {300, 200}}"
    // gives (10, 220).
    corner = {std::min(x, x + w), std::max(y, y + h)};
    return true;
}

// ---------------------------------------------------------------- services installed at start

bool* BioImageUtilDlg::keepRoisFlag = nullptr;
bool* BioImageUtilDlg::keepRoiColorFlag = nullptr;
std::function<int()> BioImageUtilDlg::runOutlierDialog;
std::function<int()> BioImageUtilDlg::openWindowHook;
std::function<void(BioImage&)> BioImageUtilDlg::editLut;

int BioImageUtilDlg::openWindow()
{
    // Nothing else is set up unless the hook exists and reports success with 0.
    if (!openWindowHook || openWindowHook() != 0)
        return kStatusError;
    helpAnchor = "imaging.html#imageBrowserDialog";
    // The settings are dereferenced without a test, so each tag listed here needs a case in
    // fixedSlideEditSettings.
    if (applySlideEdit)
        if (kv::host::View* content = contentView())
            for (int tag : {2003, 2004, 304})
                if (kv::host::View* field = content->viewWithTag(tag))
                    applySlideEdit(field, *fixedSlideEditSettings(tag));
    if (host_)
        host_->updateOptionSwitches();
    // Connected once; opening the window again keeps the existing messenger.
    if (!messenger_)
        connectInstances(applicationIdentifier() + ".BioIamgeUtilDlg");
    return kStatusOK;
}
vec2<double> storedTopLeft(const rectT<double>& r)
{
    // With y growing upwards the top is the larger of the two edges; taking minimum and maximum
    // also covers rectangles of negative size.
    return {std::min(r.o.x, r.o.x + r.s.x), std::max(r.o.y, r.o.y + r.s.y)};
}

void BioImageUtilDlg::placeAtStoredLocation()
{
    kv::host::Window* w = window();
    if (!w)
        return;
    const Pref location(kv::Value("BioImageUtilPanel_windowLocation"));
    const kv::Value stored = location.value();
    // With nothing stored yet, the present frame is saved as the starting value and the window
    // stays where it is.
    if (stored.isNull()) {
        const kv::host::Rect f = w->frame();
        location.setValue(kv::Value(stringFromRect(rectT<double>(f.x, f.y, f.w, f.h))));
        return;
    }
    // A text "{{x, y}, {w, h}}" or a stored rectangle value.
    kv::Value holder = kv::Value::dictionary();
    // The rectangle reader looks values up by key, so the bare value is wrapped in a dictionary
    // first.
    holder.set("r", stored);
    const vec2<double> p = storedTopLeft(rectFromDictionary(holder, "r", rectT<double>(0, 0, 0, 0)));
    kv::host::setStoredTopLeft(*w, p.x, p.y);
}

std::function<std::optional<std::string>(const std::string&, const std::string&)> BioImageUtilDlg::runTextInputDialog;
std::function<bool(BioImage&)> BioImageUtilDlg::imageHasDependants;
std::function<void(kv::host::View*, const BioImageUtilDlg::SlideEditSettings&)> BioImageUtilDlg::applySlideEdit;
std::function<void(windowT&)> BioImageUtilDlg::placeBesidePanel;
std::function<void(BioImage&)> BioImageUtilDlg::selectCurrentElement;
std::function<int(BioImage&, std::int64_t&)> BioImageUtilDlg::chooseElement;
std::function<void(int, bool)> BioImageUtilDlg::setControlEnabled;
std::function<void(BioImage&, bool)> BioImageUtilDlg::turnSegAnimation;
// The function object lives inside the function, so it is constructed on first use and can be
// installed even while other static objects are still being set up.
std::function<int(BioImage&)>& BioImageUtilDlg::addToFrontLayout()
{
    static std::function<int(BioImage&)> add;
    return add;
}
std::function<int(const kv::host::ImageRef&, BioImage*)>& BioImageUtilDlg::addPictureToFrontLayout()
{
    static std::function<int(const kv::host::ImageRef&, BioImage*)> add;
    return add;
}

void BioImageUtilDlg::channelBecameCurrent(BioImage& image)
{
    if (BioImage::utilityPanelRefresh)
        BioImage::utilityPanelRefresh(image);
    if (host_)
        host_->setupChannelSwitches();
    if (BioImageUtilDialogLutBoxView::updateDispRangeTitles)
        BioImageUtilDialogLutBoxView::updateDispRangeTitles();
}

void BioImageUtilDlg::showFrameNumber()
{
    // Frames are counted from 0 in the image and from 1 in the field.
    if (BioImage* image = subject())
        setFieldNumber(1, long(image->currentFrame + 1));
}

std::string zPositionText(const BioImage& image)
{
    // A current plane beyond the stack is shown as the last one. With 11 planes, plane index 4 and
    // a step of 0.5 the text reads "2.00 / 5.00 µm".
    const std::int64_t plane = std::min<std::int64_t>(image.planeCount - 1, image.currentZ);
    // Without a known z step the planes count as 1 µm apart, as elsewhere.
    const double step = image.zStepUm > 0 ? image.zStepUm : 1;
    return stringf("%.2f / %.2f \u00b5m", double(plane) * step, double(image.planeCount - 1) * step);
}

void BioImageUtilDlg::updateZText()
{
    BioImage* image = subject();
    if (!host_)
        return;
    if (!image) {
        host_->setFieldText(1101, std::string());
        return;
    }
    // The same limit as in zPositionText applies here, so the number and the position agree; the
    // number counts from 1.
    setFieldNumber(42, long(std::min<std::int64_t>(image->planeCount - 1, image->currentZ) + 1));
    host_->setFieldText(1101, zPositionText(*image));
}

void BioImageUtilDlg::setFieldNumber(int tag, long value)
{
    if (host_)
        host_->setFieldText(tag, stringf("%ld", value));
}

// ---------------------------------------------------------------- option switches

namespace {

// Tags other than 503 fall to the colour flag, so callers check for 503 and 508 first. The local
// flags stand in until the real ones are installed, and their state is not carried over then.
bool* roiFlag(int tag)
{
    static bool keepRois = false, keepRoiColor = false;
    if (tag == 503)
        return BioImageUtilDlg::keepRoisFlag ? BioImageUtilDlg::keepRoisFlag : &keepRois;
    return BioImageUtilDlg::keepRoiColorFlag ? BioImageUtilDlg::keepRoiColorFlag : &keepRoiColor;
}

// Tags 503 and 508 are absent because roiFlag holds their state; optionFlag and toggleOptionSwitch
// handle them before asking here.
std::optional<ImageOptionFlags::Flag> optionOfTag(int tag)
{
    switch (tag) {
    case 500: return ImageOptionFlags::SaveBackParameters;
    case 501: return ImageOptionFlags::KeepParamsAmongSegments;
    case 502: return ImageOptionFlags::KeepAllParams;
    case 504: return ImageOptionFlags::KeepDisplayRange;
    case 505: return ImageOptionFlags::KeepWindowPosition;
    case 506: return ImageOptionFlags::KeepMask;
    case 507: return ImageOptionFlags::KeepBackgroundRatioCa;
    default: return std::nullopt;
    }
}

} // namespace

bool BioImageUtilDlg::optionFlag(int tag)
{
    if (tag == 503 || tag == 508)
        return *roiFlag(tag);
    const std::optional<ImageOptionFlags::Flag> f = optionOfTag(tag);
    // A tag without an option reads as off.
    return f && ImageOptionFlags::isOn(*f);
}

void BioImageUtilDlg::toggleOptionSwitch(int tag)
{
    if (tag == 503 || tag == 508)
        *roiFlag(tag) = !*roiFlag(tag);
    else if (const std::optional<ImageOptionFlags::Flag> f = optionOfTag(tag))
        ImageOptionFlags::toggle(*f);
    // The installed refresh takes precedence, and the panel's host is used only without it. The
    // refresh also runs when the tag matched no option.
    if (BioImage::updateUtilityPanelSwitches)
        BioImage::updateUtilityPanelSwitches();
    else if (shared().host_)
        shared().host_->updateOptionSwitches();
}

BioImageUtilDlg::SwitchState BioImageUtilDlg::optionSwitchState(int tag)
{
    // Option 501 is the master of the keep options, and 502 stands for keeping all of them.
    const bool master = optionFlag(501), all = optionFlag(502);
    SwitchState s;
    if (tag == 502) {
        // Shown on only together with the master, although its own flag keeps its value while the
        // master is off.
        s.on = master && all;
        s.enabled = master;
    } else {
        s.on = optionFlag(tag);
        // Tags 500 and 501 stay enabled. The single options can be changed only with the master on
        // and 502 off; with both on they are disabled but still show their own flags.
        s.enabled = tag <= 501 || (master && !all);
    }
    return s;
}

// ---------------------------------------------------------------- slide-edit fields

std::optional<BioImageUtilDlg::SlideEditSettings> BioImageUtilDlg::fixedSlideEditSettings(int tag)
{
    // Members not assigned in a case keep the defaults of the settings type.
    SlideEditSettings s;
    switch (tag) {
    case 2003:
        s.isInteger = false;
        s.minValue = -16777215;
        s.maxValue = 16777215;
        s.format = "%.0f";
        return s;
    case 2004:
        s.maxValue = 1048575;
        return s;
    case 304:
        s.minValue = 1;
        s.maxValue = 20;
        return s;
    default:
        return std::nullopt;
    }
}

std::optional<BioImageUtilDlg::SlideEditSettings> BioImageUtilDlg::slideEditSettings(int tag, BioImage& image)
{
    SlideEditSettings s;
    // Frames, elements and planes are numbered from 1 in these fields, so 1 is the common minimum;
    // the end field of the fit range replaces it below.
    s.minValue = 1;
    switch (tag) {
    case 8:
        s.isLinear = false;
        s.values = BioImage::zoomPresets;
        // The count must not exceed the number of entries in the preset table.
        s.valueCount = 20;
        s.maxValue = 3000;
        return s;
    case 1:
    case 26:
        s.maxValue = double(image.frameCount());
        return s;
    case 32:
        // A line scan is stepped by its lines, other images by their frames.
        s.maxValue = image.isLineScan() ? double(image.lineScanLines) : double(image.frameCount());
        return s;
    case 19:
        s.maxValue = double(image.elementCount());
        return s;
    case 42:
    case 46:
        s.maxValue = image.planeCount;
        return s;
    case 306:
    case 307: {
        // Each end of the fit range is bounded by the other, so the start stays below the end.
        // With the fallback of 0 to 4095 the start may be 1 to 4094 and the end 1 to 4095.
        const vec2<std::int32_t> r = UtilPanelFlim::fitRange ? UtilPanelFlim::fitRange(image) : vec2<std::int32_t>{0, 4095};
        if (tag == 306) {
            s.maxValue = r.y - 1;
        } else {
            s.minValue = r.x + 1;
            s.maxValue = 4095;
        }
        return s;
    }
    default:
        return std::nullopt;
    }
}

void BioImageUtilDlg::prepareSlideEdit(kv::host::View* control)
{
    BioImage* image = subject();
    if (!control || !image || !applySlideEdit)
        return;
    // A control whose tag has no settings is left as it is.
    if (const std::optional<SlideEditSettings> s = slideEditSettings(int(control->tag()), *image))
        applySlideEdit(control, *s);
}

BioImageUtilDlg::SlideEditSettings dispMinMaxSlideEdit(BioImage& image)
{
    BioImageUtilDlg::SlideEditSettings s;
    s.isLinear = false;
    s.autoStepKind = 10;
    if (image.pixelType_() == 6) {
        s.isInteger = false;
        s.minValue = -100000;
        s.maxValue = 100000;
        const DisplayRangeRecord* r = image.displayRange;
        const double d = r ? std::fabs(r->dispMin - r->dispMax) : 0;
        // The narrower the displayed range, the more decimals: a width of 5000 gives 0, 50 gives 2
        // and 0.02 gives 4. Equal limits get 3, which also avoids the logarithm of zero.
        const int decimals = d <= 1e-15 ? 3 : std::max(0, 3 - int(std::log10(d)));
        // The doubled percent sign leaves one in the result, so 2 decimals yield the format
        // "%.2f".
        s.format = stringf("%%.%df", decimals);
    } else {
        const PixelTypeRange r = pixelTypeRange(image.pixelType_());
        s.minValue = r.minimum;
        s.maxValue = r.maximum;
    }
    return s;
}

// ---------------------------------------------------------------- information text

std::string describeObject(const kv::Value& v, const std::string& separator, const std::string& pairFormat,
                           const std::string& itemFormat)
{
    // Puts a in place of the first "%@" and b in place of later ones, or nothing if b is null:
    // "[%@:%@]" with gain and 2 becomes "[gain:2]". Inserted text is not searched again, so a
    // value containing "%@" stays as it is.
    auto fill = [](const std::string& format, const std::string& a, const std::string* b) {
        std::string out;
        std::size_t used = 0;
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format.compare(i, 2, "%@") == 0) {
                out += used == 0 ? a : (b ? *b : std::string());
                ++used;
                ++i;
            } else {
                out += format[i];
            }
        }
        return out;
    };
    auto join = [&](const std::vector<std::string>& parts) {
        std::string out;
        for (const std::string& p : parts) {
            // Empty parts are left out together with their separator, so no doubled or leading
            // separators appear.
            if (p.empty())
                continue;
            if (!out.empty())
                out += separator;
            out += p;
        }
        return out;
    };
    if (v.isDictionary()) {
        std::vector<const kv::Entry*> entries;
        for (const kv::Entry& e : v.entries())
            entries.push_back(&e);
        // Sorting by key makes the text independent of the order in which the entries were stored.
        // Pointers are sorted, so the values are not copied.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const kv::Entry* a, const kv::Entry* b) { return a->first < b->first; });
        std::vector<std::string> parts;
        for (const kv::Entry* e : entries) {
            // Nested values are described with the same formats before they are put into the pair.
            const std::string value = describeObject(e->second, separator, pairFormat, itemFormat);
            parts.push_back(fill(pairFormat, e->first, &value));
        }
        return join(parts);
    }
    if (v.isArray()) {
        std::vector<std::string> parts;
        for (const kv::Value& item : v.items())
            parts.push_back(fill(itemFormat, describeObject(item, separator, pairFormat, itemFormat), nullptr));
        return join(parts);
    }
    if (const std::string* s = v.asString())
        return *s;
    if (v.isNumber()) {
        // The number is tried as a real, then as a truth value written 1 or 0, and last as an
        // integer.
        if (const std::optional<double> r = v.asReal())
            return stringf("%.15g", *r);
        if (const std::optional<bool> b = v.asBool())
            return *b ? "1" : "0";
        return stringf("%lld", v.longLongValue());
    }
    // Null becomes empty text, so with the plain item format a null in an array disappears from
    // the list.
    if (v.isNull())
        return std::string();
    return v.describe();
}

std::string utilPanelInfoText(BioImage& image)
{
    std::string text = image.infoText(nullptr);
    // Parameters b = 2 and a = 1 appear as "[a:1], [b:2]" on a line of their own; without
    // parameters no line break is added.
    const std::string extra = describeObject(image.extraParams(), ", ", "[%@:%@]", "%@");
    if (!extra.empty())
        text += "\r" + extra;
    return text;
}

std::string panelButtonIconName(int kind)
{
    static const char* const templates[6] = {"go forward template",  "go back template", "skip to end template",
                                             "skip to start template", "go up template",   "go down template"};
    // Kinds 1 to 6 have one name for both appearances; the table starts at 0, hence the
    // subtraction.
    if (kind >= 1 && kind <= 6)
        return templates[kind - 1];
    // The appearance is read on each call, so names must be asked for again after it changes.
    // Kinds 10 and 11 choose opposite variants of one icon, as do 12 and 13. An unknown kind gives
    // an empty name.
    const bool dark = isDarkAppearance();
    switch (kind) {
    case 7: return dark ? "iconmonstr-sort-2-240 bright" : "iconmonstr-sort-2-240 dark";
    case 8: return dark ? "iconmonstr-redo-7-240 bright" : "iconmonstr-redo-7-240 dark";
    case 9: return dark ? "iconmonstr-synchronization-4-240 bright" : "iconmonstr-synchronization-4-240 dark";
    case 10: return dark ? "iconmonstr-x-mark-thin-240 dark" : "iconmonstr-x-mark-thin-240 bright";
    case 11: return dark ? "iconmonstr-x-mark-thin-240 bright" : "iconmonstr-x-mark-thin-240 dark";
    case 12: return dark ? "iconOpenHand dimm" : "iconOpenHand dark";
    case 13: return dark ? "iconOpenHand dark" : "iconOpenHand dimm";
    default: return std::string();
    }
}
