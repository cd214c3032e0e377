// The command layer of the sequence window: which of its menu items are
// enabled, marked or retitled, the commands and notifications the sequence
// carries out itself, its keys, and showing the image window with its plots.
// Commands that open dialogs of other parts of the program run through the
// image command table, where those parts put their actions; an item whose
// command nobody installed stays disabled.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <string>

#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "foundation/alert.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionFlags.h"
#include "image/document/ImageCommands.h"
#include "image/document/ImageOptionMenus.h"
#include "image/sequence/BioImageDependant.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/url.h"

bool SeqImage::doToolPanelEvent(long tag)
{
    if (tag != 100)
        return BioImage::doToolPanelEvent(tag);
    // The field is the state and the button follows it, which lets showAnalysisOverlayButton set a
    // button that appears later from the same field.
    analysisOverlayShown = analysisOverlayShown ? 0 : 1;
    setItemInteger(100, analysisOverlayShown);
    setNeedsDisplayInRect(nullptr);
    return true;
}

void SeqImage::showAnalysisOverlayButton(bool shown)
{
    if (kv::host::View* content = contentView())
        if (kv::host::View* button = content->viewWithTag(100))
            button->setHidden(!shown);
    if (shown)
        setItemInteger(100, analysisOverlayShown);
    // The scroll view is fitted again after both showing and hiding, as the button's visibility
    // has changed.
    fitScrollViewToWindow(*this);
}

// One of several hooks through which other parts supply a dialog or window. Each is a single
// function object for the program, empty until someone assigns it, so callers test it before the
// call; validateSequenceItem disables the item while this one is empty.
std::function<std::optional<int>(SeqImage&, int)>& SeqImage::askRoiIdSize()
{
    static std::function<std::optional<int>(SeqImage&, int)> hook;
    return hook;
}

std::function<std::optional<vec2<int>>(SeqImage&, vec2<int>)>& SeqImage::askClickPlaceSize()
{
    static std::function<std::optional<vec2<int>>(SeqImage&, vec2<int>)> hook;
    return hook;
}

std::function<bool(SeqImage&)>& SeqImage::askDivideGrid()
{
    static std::function<bool(SeqImage&)> hook;
    return hook;
}

std::function<messageReceiverT*(SeqImage&)>& SeqImage::clusterAnalysisWindow()
{
    static std::function<messageReceiverT*(SeqImage&)> hook;
    return hook;
}

std::function<bool(SeqImage&)>& SeqImage::histogramWindowOpen()
{
    static std::function<bool(SeqImage&)> hook;
    return hook;
}

std::function<bool(SeqImage&)>& SeqImage::watershedWindowVisible()
{
    static std::function<bool(SeqImage&)> hook;
    return hook;
}

// The index that was active when the ROIs were copied, shared by all sequences like the clipboard
// itself; negative means none.
std::int64_t SeqImage::roiClipboardActive = -1;

// Filled with copies by the Copy command, so later edits of the source image's ROIs do not reach
// it.
refsT<Roi>& SeqImage::roiClipboard()
{
    static refsT<Roi> clip(0, 100);
    return clip;
}

namespace {

// The answer for "not mine". handleMessage goes on when handleRoiCommand returns it, so a handler
// must not use 270 as an ordinary error.
constexpr int kPassOn = 270;
// 31260 must match the constant of the same name in SeqImageChain.cpp.
constexpr std::int64_t msgRoiBlink = 31154, msgRedrawAll = 31155, msgRoiBlinkToDependants = 31262;
constexpr std::int64_t msgRecomputePlots = 31260, msgImageShown = 30066, msgImageHidden = 30067;
constexpr std::int64_t msgPlotsMenu = 31213, msgFirstPlotToFront = 31215, msgFindActiveRoi = 31167;
constexpr std::int64_t msgDuplicateActiveRoi = 31166, msgSparsePlotMessage = 31282;

// Whether a part of the program put an action for the command into the image command table.
// The file an open panel over the image window chose, with the extensions it allows; none when cancelled.
std::optional<std::string> chooseFile(SeqImage& seq, const std::string& extension, const std::string& message)
{
    kv::PanelOptions o;
    o.isOpenPanel = true;
    // An empty extension leaves the panel without a filter.
    if (!extension.empty())
        o.allowedTypes.push_back({extension, ""});
    o.message = message;
    // The panel opens in the folder of the image's own file when that is known.
    const std::string folder = seq.datafile.folder();
    if (!folder.empty())
        o.directory = folder;
    const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(o);
    if (!chosen || chosen->empty())
        return std::nullopt;
    return chosen->front();
}

// The bytes of a file the user chose; none when it cannot be read or is larger than a parameter or text file can be.
std::shared_ptr<std::vector<std::uint8_t>> readChosenFile(const std::string& path)
{
    constexpr std::uintmax_t kLargest = std::uintmax_t(1) << 30;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is checked before any memory is taken: the limit is 2^30 bytes, and a file whose
    // size cannot be told is refused as well.
    if (ec || size > kLargest)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(size));
    in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size));
    // A read that ends early shortens the buffer to the bytes that arrived, so no zero filling
    // passes for file content. An empty file yields an empty buffer, not null.
    bytes->resize(std::size_t(in.gcount()));
    return bytes;
}

bool hasAction(std::int64_t code)
{
    const auto& t = imageCommandTable();
    const auto it = t.find(code);
    // An entry whose perform function is empty counts as no action.
    return it != t.end() && bool(it->second.perform);
}

int enabledWhen(bool on)
{
    // In the answers to a menu query, 0 stands for enabled and 1 for disabled.
    return on ? 0 : 1;
}

void check(kv::host::MenuItem* item, bool on)
{
    // A query can come without a menu item, so each use of the item has to allow for null.
    if (item)
        item->setChecked(on);
}

std::int64_t imageArg(const BioImage* im)
{
    return std::int64_t(reinterpret_cast<std::intptr_t>(im));
}

// The Copy Special submenu of the sequence windows: one for the program, made at the first query.
class CopySpecialImageMenu : public BioImage::BioImageMenu {
public:
    CopySpecialImageMenu() : BioImageMenu("") {}
    int build() override
    {
        kv::host::Menu* m = freshMenu();
        // When no menu can be made, build still returns 0 and the submenu stays empty.
        if (!m)
            return 0;
        add(m, "with format options...", 31011);
        add(m, "ROI positions (center x, y) as TEXT", 31194);
        add(m, "LUT (color Look Up Table)", 31092);
        add(m, "sparse image positions", 31010);
        return 0;
    }
};

kv::host::Menu* copySpecialMenu()
{
    // Made once and kept for the rest of the run, because the same menu is handed to each sequence
    // window that asks.
    static CopySpecialImageMenu* menu = nullptr;
    if (!menu) {
        menu = new CopySpecialImageMenu;
        menu->build();
    }
    return menu->nsMenu;
}

} // namespace

// The names are the keys under which SeqImage::dependants holds the open views. 31144 and 31146
// share one class, so the name alone does not tell which command opened it; shownByCommand does.
const char* view3DClassForCode(std::int64_t code)
{
    switch (code) {
    case 31142: return "ReferenceBrain";
    case 31144: return "StackSurface3DController";
    case 31145: return "Image3DController";
    case 31146: return "StackSurface3DController";
    case 31148: return "Raycast3DController";
    case 31149: return "Tomography3DController";
    default: return nullptr;
    }
}

// Answers a menu query for the sequence's own items and sets their marks, titles and submenus on
// the way. An empty result hands the question to BioImage, which is different from 0: that enables
// the item outright.
std::optional<int> SeqImage::validateSequenceItem(long tag, kv::host::MenuItem* item)
{
    const std::int64_t roiCount = rois().count();
    if (const char* name = view3DClassForCode(tag)) {
        // Disabled while its view is open, or when the program has no such
        // view: the command table opens the 3-D windows. Checked only when the
        // open window is the one this command opens (two commands share the
        // stack-surface window).
        const auto it = dependants.find(name);
        // A name that is present counts as open even while its pointer is null; the item is then
        // checked without asking the view.
        const bool open = it != dependants.end();
        check(item, open && (!it->second || it->second->shownByCommand(tag)));
        if (open)
            return 271;
        return hasAction(tag) ? 0 : 1;
    }
    switch (tag) {
    case msgExportToIgor:
    case msgExportToExcel:
    case msgPictFormat:
        return hasAction(tag) ? 0 : 1;
    case msgCopySpecial:
        // The submenu is attached at each query, since the item asking may be another window's.
        if (item)
            item->setSubmenu(copySpecialMenu());
        return 0;
    // Paste Special... and Paste Special apply the settings of the last Copy.
    case msgPasteSpecialDialog:
    case msgPasteSpecial:
        return hasAction(tag) && copiedImageHeaderValid ? 0 : 1;
    case 31018:
    case 31134:
    case 31169:
    case 31174:
    case 31165:
    case 31178:
    case 31182:
    case 31183:
    case 31135:
        return 0;
    // The command opens the format options before it copies, so it depends on that action and not
    // on one under its own code.
    case 31011: return hasAction(msgPictFormat) ? 0 : 1;
    // Commands of other parts of the program: disabled until one puts its action
    // into the table, then validated as for any image.
    case 31108:
    case 31137:
        // With an action in the table the result is empty, so BioImage still decides; without one
        // the item is disabled here.
        return hasAction(tag) ? std::nullopt : std::optional<int>(1);
    case 31008:
    case 31100:
    case 31109:
    case 31170:
    case 31171:
    case 31176:
    case 31180:
        return hasAction(tag) ? 0 : 1;
    // Enabled by either a fixed pixel count or a point list; otherwise the query is answered with
    // 270.
    case 31010: return fixedPixelCount > 0 || hasPointList() ? 0 : kPassOn;
    case 31021:
        check(item, histogramWindowOpen() && histogramWindowOpen()(*this));
        return hasAction(tag) ? 0 : 1;
    case 31124: return wavelengthCount < 2 || !hasAction(tag) ? 1 : 0;
    case 31022: return wavelengthCount >= 2 && hasAction(tag) ? 0 : 1;
    case 31151:
        check(item, watershedWindowVisible() && watershedWindowVisible()(*this));
        return hasAction(tag) ? 0 : 1;
    case 31161: check(item, sequenceSettings.showRoiNumbers != 0); return askRoiIdSize() ? 0 : 1;
    case 31162: check(item, sequenceSettings.roiShapeFixed != 0); return 0;
    case 31163: check(item, RoiMouseSettings::clickPlaceRoi); return askClickPlaceSize() ? 0 : 1;
    case 31164:
        if (item)
            item->setTitle(stringf("ROI line thick: %d", int(sequenceSettings.roiLineWidth)));
        // The line width is typed into a text dialog, so the item needs that dialog to be
        // installed. The title shows the present width either way.
        return BioImageUtilDlg::runTextInputDialog ? 0 : 1;
    case 31166:
    case 31167:
    case 31168:
    case 31194: return enabledWhen(roiCount > 0);
    case 31177: return roiCount > 0 && hasAction(tag) && !trackingHold ? 0 : 1;
    case 31179: return roiCount > 0 && hasAction(tag) ? 0 : 1;
    case 31181: return enabledWhen(roiCount > 0);
    case 31172: check(item, roiIsOval != 0); return 0;
    case 31173: check(item, roiMeasureOff != 0); return 0;
    case 31175: {
        // Needs a single panel: display mode 5 or one displayed channel. The tool tip is set in
        // both cases, so a disabled item tells what is lacking.
        const bool on = displayMode() == 5 || displayChannelCount() == 1;
        if (item) {
            std::string tip = "cellpose must be installed.";
            if (!on)
                tip += " Single panel imaeg display (F1~F3 or Raw (in single channel image) or Ratio)";
            item->setToolTip(tip);
        }
        return on && hasAction(tag) ? 0 : 1;
    }
    case 31202:
    case 31203: {
        const bool master = ImageOptionFlags::isOn(ImageOptionFlags::KeepParamsAmongSegments);
        const bool part = tag == 31202 ? keepRoisOnReload : keepRoiColorsOnReload;
        check(item, master && part);
        // Without the master option neither part has an effect, so both items are unmarked and
        // disabled.
        if (!master)
            return 1;
        // Under keep-all the items are disabled but keep their marks, because
        // keepParamsBeforeReload then copies the ROIs whatever these settings say.
        return ImageOptionFlags::isOn(ImageOptionFlags::KeepAllParams) ? 1 : 0;
    }
    case msgPlotsMenu: {
        kv::host::Menu* sub = item ? item->submenu() : nullptr;
        if (!sub)
            return 1;
        // Rebuilt at each query, since plot windows come and go between them.
        sub->removeAllItems();
        int added = 0;
        for (std::int64_t i = 0; i < plots.count(); ++i) {
            SeqPlot* p = *plots.at(i);
            kv::host::Window* w = p ? p->plotWindow() : nullptr;
            if (!w)
                continue;
            // The tag carries the plot's index in plots, not its place in the menu. If plot 1 has
            // no window, plots 0 and 2 get 31215 and 31217, and handleMessage subtracts the base
            // to find them again.
            sub->addItem(w->title() + " to front", "menuAction:", "", long(msgFirstPlotToFront + i), 0);
            ++added;
        }
        if (added > 0)
            sub->addItem("tiled plots", "menuAction:", "t", msgTiledPlots, kv::host::ModCommand);
        return added > 0 ? 0 : 1;
    }
    case msgTiledPlots: check(item, plotsAsChildWindows == 1); return 0;
    default: break;
    }
    // Tested after the switch, so a code with its own case goes before the range of plot tags.
    if (tag >= msgFirstPlotToFront && tag < msgFirstPlotToFront + plots.count())
        return 0;
    return std::nullopt;
}

// One tick of the ROI blinking: redraws the image and passes the tick to the plots and the cluster
// analysis window. Without an active or highlighted ROI it does nothing.
int SeqImage::blinkTick()
{
    if (roiSet.activeRoi < 0 && roiSet.highlightedRoi < 0)
        return 0;
    setNeedsDisplayInRect(nullptr);
    // With a single ROI there is no other curve to tell it from, so the plots are spared the
    // redraw.
    if (sequenceSettings.flashActiveRoiInPlots && !highlightOff && rois().count() >= 2) {
        messageT m;
        m.code = msgRoiBlinkToDependants;
        broadcastToDependants(m);
    }
    // Two things can be absent here: the hook itself and the window it returns.
    if (messageReceiverT* cluster = clusterAnalysisWindow() ? clusterAnalysisWindow()(*this) : nullptr) {
        messageT m;
        m.code = msgRoiBlinkToDependants;
        deliverMessage(cluster, &m);
    }
    return 0;
}

void SeqImage::addFullFrameRoi()
{
    // Noted before the insertion, because only the first ROI sets the time window and opens plots.
    // The count is tested again afterwards in case the insertion added nothing.
    const bool first = rois().count() == 0;
    const rectT<int> f = frameRect();
    insertRoi(rectT<double>(f.o.x, f.o.y, f.s.x, f.s.y), -1);
    if (first && rois().count() > 0)
        startPlotsOfFirstRoi(*this);
    refreshAfterDataChange();
    setModified(true);
}

void SeqImage::startPlotsOfFirstRoi(const BioImage& recording)
{
    timeWindowStart = 0;
    // The window is in seconds and the times are in milliseconds. A line scan of 500 lines at 2 ms
    // ends at 1.0 s; a frame sequence ends at the time of its last frame.
    timeWindowEnd = recording.isLineScan()
                        ? double(recording.lineScanLines) * recording.timeUnitMs() * 0.001
                        : recording.timeOfFrame(recording.frameCount() - 1) * 0.001;
    // With always off, this updates the plots that already hold values and closes the others, so
    // the values must have been allocated before.
    refreshPlots(true, false, 0, 0);
    notifyAfterTimeCourses = 1;
}

std::string SeqImage::sparseImagePositionsText() const
{
    // One "x,y" line per point, without z; an empty list gives an empty text.
    std::string text;
    for (std::int64_t i = 0; i < pointList.count(); ++i) {
        const vec3<unsigned short>& p = *pointList.at(i);
        text += stringf("%d,%d\n", int(p.x), int(p.y));
    }
    return text;
}

// Shows or hides the image window together with its plots. Tiling is off while the plots follow
// and is restored before arrangeChildWindows, so the arrangement sees the user's setting. Showing
// a visible window changes nothing, while hiding still reaches the plots when the image window is
// already out of sight.
void SeqImage::setWindowVisible(bool show)
{
    kv::host::Window* w = hasController() ? window() : nullptr;
    if (!w)
        return;
    const std::uint8_t tiled = plotsAsChildWindows;
    messageT m;
    if (show) {
        if (w->isVisible())
            return;
        plotsAsChildWindows = 0;
        w->show();
        m.code = msgImageShown;
        broadcastToDependants(m);
        // The file plot's window is shown here directly rather than through the message.
        if (kv::host::Window* f = filePlot ? filePlot->plotWindow() : nullptr; f && !f->isVisible())
            f->show();
        plotsAsChildWindows = tiled;
        arrangeChildWindows(nullptr);
        return;
    }
    if (w->isVisible())
        w->orderOut();
    plotsAsChildWindows = 0;
    m.code = msgImageHidden;
    broadcastToDependants(m);
    plotsAsChildWindows = tiled;
    if (kv::host::Window* f = filePlot ? filePlot->plotWindow() : nullptr)
        f->orderOut();
}

// Takes a message in a fixed order: the ROI commands, the menu queries, the sequence's own
// commands, the plot-to-front range, and last BioImage. An earlier stage that answers keeps the
// later ones from seeing the message.
int SeqImage::handleMessage(messageT* m)
{
    if (!m)
        return kPassOn;
    if (const int st = handleRoiCommand(m); st != kPassOn)
        return st;
    if (m->code == msgMenuQuery) {
        // The Edit menu asks first without an item: the menu handed back becomes
        // its "Copy Special" submenu (no key: the submenu's items are the commands).
        if (m->param1 == msgCopySpecial && !m->objectRef) {
            m->objectRef = copySpecialMenu();
            return 0;
        }
        if (const std::optional<int> answer =
                validateSequenceItem(long(m->param1), static_cast<kv::host::MenuItem*>(m->objectRef)))
            return *answer;
        return BioImage::handleMessage(m);
    }
    const std::int64_t code = m->code;
    // A case that ends in break still reaches BioImage::handleMessage below, so it adds to the
    // base behavior; a case that returns replaces it.
    switch (code) {
    case msgResized:
        arrangeChildWindows(nullptr);  // the image window's, or a plot's passed on
        break;
    case msgCopy: {
        // The ROI clipboard takes the ROIs; then the image's own Copy.
        if (&roiClipboard() != &rois()) {
            // Skipped when the clipboard is this very list, which clearing would empty before the
            // copy.
            roiClipboard().clear();
            roiClipboard().appendCopies(rois());
        }
        roiClipboardActive = roiSet.activeRoi;
        break;
    }
    case 30053: {
        // Plots pass what they do not answer back to the sequence: relay once.
        if (relayingToDependants)
            return kPassOn;
        // The flag stops a plot that hands the message back from starting another round; the
        // nested call is answered with 270. It has to be cleared after the broadcast, or later
        // messages would be refused.
        relayingToDependants = true;
        const int st = broadcastToDependants(*m);
        relayingToDependants = false;
        return st;
    }
    case 31065:
        // "Show linked AD sweep" changed: the plots of a sequence with a linked record redraw.
        if (!linkedAdId().empty()) {
            messageT r;
            r.code = 31260;
            broadcastToDependants(r);
        }
        break;
    case 31010: {
        kv::host::Host* h = kv::host::host();
        // Without a host or a pasteboard nothing is copied and the command still counts as
        // handled.
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(sparseImagePositionsText())});
        }
        return 0;
    }
    case 31011: {
        messageT options;
        options.code = msgPictFormat;
        const int st = BioImage::handleMessage(&options);
        if (st == 0) {
            messageT copy;
            copy.code = msgCopy;
            // The copy is sent as a message of its own, not straight to BioImage, so that the
            // msgCopy case above can take the ROIs as well. It follows only when the options
            // returned 0.
            message(&copy);
        }
        return st;
    }
    case 31008: {
        if (rois().count() != 0)
            break;  // the analysis dialog and report are the analysis's
        // The whole-frame ROI is put for this analysis: when its dialog is
        // cancelled (or the analysis does not run) it goes again, and the
        // plots and the image's marks are as they were.
        const bool keptModified = saveBackHeaderNeeded_, keptSaveNeeded = saveNeededFlag;
        const double keptStart = timeWindowStart, keptEnd = timeWindowEnd;
        // Kept because startPlotsOfFirstRoi sets this flag to 1 for the temporary ROI.
        const std::uint8_t keptNotify = notifyAfterTimeCourses;
        addFullFrameRoi();
        const int st = BioImage::handleMessage(m);
        if (st != 0) {
            rois().clear();
            roiSet.activeRoi = -1;
            timeWindowStart = keptStart, timeWindowEnd = keptEnd;
            // The ROI list is already empty here, so the call just resets the plots' values and
            // allocates none.
            updateTimeCoursePlots();
            refreshAfterDataChange();
            notifyAfterTimeCourses = keptNotify;
            // Restored last: addFullFrameRoi marked the image as modified, and a refresh after
            // this point could do so again.
            saveBackHeaderNeeded_ = keptModified, saveNeededFlag = keptSaveNeeded;
        }
        return st;
    }
    case 31105: {
        const int st = BioImage::handleMessage(m);
        // The plots recompute whatever the base class answered; its status is still what the
        // caller gets.
        messageT r;
        r.code = msgRecomputePlots;
        broadcastToDependants(r);
        timeCoursesPending = 1;
        return st;
    }
    case 31124:
        BioImage::handleMessage(m);
        return kPassOn;
    case msgRoiBlink: return blinkTick();
    case msgRedrawAll: setNeedsDisplayInRect(nullptr); return 0;
    case msgDuplicateActiveRoi: {
        if (activeRoiIndex() < 0)
            return errorf("ROI is not selected.");
        // The box is the one at the current frame. The copy keeps its size and moves by 10 in x
        // and y: a box at 20, 30 is repeated at 30, 40.
        const rectT<int> b = roiBoundsAtFrame(roiSet, roiSet.activeRoi, currentFrame);
        if (addRectRoi(rectT<double>(b.o.x + 10, b.o.y + 10, b.s.x, b.s.y)) == 0)
            refreshAfterDataChange();
        return 0;
    }
    case msgFindActiveRoi: {
        if (activeRoiIndex() < 0)
            return errorf("ROI is not selected.");
        // ROI boxes count unbinned pixels, so the zoom is divided by the binning: 200 percent at
        // binning 2 gives a scale of 1. A binning of 0 is taken as 1.
        const double s = zoomPercent * 0.01 / std::max(1, binning.x);
        const rectT<int> b = roiBoundsAtFrame(roiSet, roiSet.activeRoi, currentFrame);
        kv::host::View* content = contentView();
        const kv::host::Rect c = content ? content->frame() : kv::host::Rect{};
        const double hw = std::trunc(std::abs(c.w) / 2), hh = std::trunc(std::abs(c.h) / 2);
        // Puts the ROI's middle in the middle of the view. At scale 1, a box at x 300 with width
        // 50 in a view 400 wide gives 300 + 25 - 200 = 125.
        const double x = std::trunc(b.o.x * s) + std::trunc(std::trunc(b.s.x * s) / 2) - hw;
        const double y = std::trunc(b.o.y * s) + std::trunc(std::trunc(b.s.y * s) / 2) - hh;
        setMainViewOrigin(std::trunc(x), std::trunc(y));
        return 0;
    }
    case 31168:
        rois().clear();
        // The active index goes with the list, before the plots and the image are refreshed.
        roiSet.activeRoi = -1;
        updateTimeCoursePlots();
        refreshAfterDataChange();
        setModified(true);
        return 0;
    case 31169: addFullFrameRoi(); return 0;
    case 31170:
        if (hasPerFrameShapes()) {
            alertCriticalf({}, false, "Because frames hold different ROI sets, ROIs can not be edited with this function.");
            // Returning 0 ends the command here, so BioImage does not start the editing; with one
            // shared ROI set the case falls to the base class.
            return 0;
        }
        break;
    case 31172:
        roiIsOval = roiIsOval ? 0 : 1;
        refreshAfterDataChange();
        return 0;
    case 31173: {
        const bool wasOn = roiMeasureOff != 0;
        roiMeasureOff = wasOn ? 0 : 1;
        // Curves that became due while measuring was off are requested now that it is on again.
        // Switching it off sends nothing.
        if (wasOn && timeCoursesPending && !hasNoData()) {
            messageT r;
            r.code = msgRecomputePlots;
            broadcastToDependants(r);
        }
        return 0;
    }
    case 31176:
        // Pixel types outside 1 to 8 end the command quietly with 0, before BioImage sees it.
        if (pixelType_() < 1 || pixelType_() > 8)
            return 0;
        break;
    case 31180: {
        // The base class works on a copy, so the caller's message stays as it came.
        messageT paste = *m;
        if (const int st = BioImage::handleMessage(&paste))
            return st;
        int st = updateTimeCoursePlots();
        // The plots are refreshed only when their values could be allocated, but the image is
        // refreshed in either case and the first error is returned.
        if (st == 0)
            st = refreshPlots(true, false, 0, 0);
        refreshAfterDataChange();
        return st;
    }
    case 31194: return copyRoiCentersAsText();
    case 31134: {
        // The dialog's "F0 image" choice goes through the sequence's chooser.
        if (!ratioDialogChooseF0Image)
            ratioDialogChooseF0Image = [](BioImage& im) {
                auto* seq = dynamic_cast<SeqImage*>(&im);
                return seq ? seq->chooseExternalF0() : int(kStatusNotSupported);
            };
        // The dialog edits ratioParams in place, so the whole record is saved and put back on any
        // nonzero result. It is also what the new settings are compared with below.
        const BioImage::RatioBase saved = ratioParams;
        ratioParams.image = this;
        if (const int st = runRatioParamDialog(ratioParams)) {
            ratioParams = saved;
            return st;
        }
        // Ratios of another kind (another division, F0, calcium or scale) lie
        // in a range of their own: the ratio plots take the new values' range
        // instead of keeping the old one, which may hold none of them.
        const BioImage::RatioBase& now = ratioParams;
        if (now.ratioMode != saved.ratioMode || now.f0mode != saved.f0mode || now.calcium != saved.calcium ||
            now.logOrPercent != saved.logOrPercent || now.minusDisp != saved.minusDisp ||
            now.calcF3ratio != saved.calcF3ratio || now.calcF4ratio != saved.calcF4ratio ||
            now.calcF3F4 != saved.calcF3F4)
            for (SeqPlot* p : {ratioPlot.get(), ratioF2Plot.get(), ratioF3Plot.get(), ratioF4Plot.get(),
                               ratioF3F4Plot.get()})
                if (p)
                    p->fitRangeToNextValues = true;
        // The order matters: values are allocated for the new settings, then refreshPlots updates
        // the plots that have them and closes the rest, and then the recompute request goes out.
        updateTimeCoursePlots();
        refreshPlots(true, false, 1, 1);
        messageT r;
        r.code = msgRecomputePlots;
        broadcastToDependants(r);
        timeCoursesPending = 1;
        setNeedsDisplayInRect(nullptr);
        setModified(true);
        return 0;
    }
    case 31018: {
        // A chosen file the image cannot read as its parameter file says so
        // (its own message when the reading stored one), not nothing.
        int st = 0;
        if (const std::optional<std::string> path = chooseFile(*this, "kvprm", "Select Image parameter file.")) {
            // A stored message is passed on as its own status, so the reader's explanation is not
            // replaced by the general one here.
            const ElOpFile file(*path);
            if (const int read = loadParamFile(&file, -1); read != 0)
                st = read == kStatusMessageStored
                         ? read
                         : int(errorf("\"%@\" could not be read as an image parameter file.",
                                      kv::lastPathComponent(*path)));
        }
        refreshAfterDataChange();
        setNeedsDisplayInRect(nullptr);
        setModified(true);
        return st;
    }
    case 31181:
        // The image's parameter file, whose ROI blocks "import from a parameter file..." reads back.
        return int(failureWithMessage(exportParamsDialog("(including ROI shape)")));
    case 31182:
    case 31183: {
        // A chosen file that cannot be read says so, and the ROIs stay.
        const std::optional<std::string> path = chooseFile(*this, code == 31182 ? "kvprm" : "txt", "");
        if (!path)
            return 0;
        const auto bytes = readChosenFile(*path);
        if (!bytes)
            return int(errorf("\"%@\" could not be read.", kv::lastPathComponent(*path)));
        if (code == 31182) {
            bool served = false;
            // served reports whether the file held anything usable, which separates a readable
            // file without ROI data from one that was imported.
            importRoisFromParamData(bytes, &served);
            if (!served)
                return int(errorf("\"%@\" holds no ROI shapes or colors.", kv::lastPathComponent(*path)));
        } else {
            // The import is judged by the number of ROIs: if it has not changed, no line of the
            // text made a polygon.
            const std::int64_t before = rois().count();
            importPolygonRoisFromText(std::string(bytes->begin(), bytes->end()));
            if (rois().count() == before)
                return int(errorf("\"%@\" holds no line of at least three x, y pairs.",
                                  kv::lastPathComponent(*path)));
        }
        return 0;
    }
    case msgTiledPlots:
        plotsAsChildWindows = plotsAsChildWindows == 1 ? 0 : 1;
        arrangeChildWindows(nullptr);
        return 0;
    case msgRecomputePlots:
        // A recompute request that comes back from a plot during the round is swallowed, which
        // prevents endless relaying.
        if (relayingToDependants)
            return 0;
        relayingToDependants = true;
        broadcastToDependants(*m);
        relayingToDependants = false;
        // A nonzero param1 also marks the courses as pending; the requests sent from this file
        // leave it unset and set the mark themselves where they need it.
        if (m->param1 != 0)
            timeCoursesPending = 1;
        return 0;
    case msgSparsePlotMessage: return sparsePlot ? sparsePlot->message(*m) : 0;
    case msgAppendToLayout:
        // Without the hook the command falls to BioImage, while the page variant below has no such
        // fallback and returns 0.
        if (sequenceToLayout())
            return sequenceToLayout()(*this, false);
        break;
    case msgAppendToLayoutAsPage: return sequenceToLayout() ? sequenceToLayout()(*this, true) : 0;
    case msgAddLayoutItems:
        // The sequence adds its items first; the break then lets BioImage handle the same menu.
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef))
            addSequenceLayoutItems(*this, *menu);
        break;
    default: break;
    }
    if (code >= msgFirstPlotToFront && code < msgFirstPlotToFront + plots.count()) {
        // Undoes the tag arithmetic of the Plots menu. A plot may have lost its window since the
        // menu was built, and then a beep answers.
        SeqPlot* p = *plots.at(code - msgFirstPlotToFront);
        if (kv::host::Window* w = p ? p->plotWindow() : nullptr)
            w->show();
        else
            kv::host::beep();
        return 0;
    }
    return BioImage::handleMessage(m);
}

bool SeqImage::keyDown(const kv::host::Event& e)
{
    // Command keys are turned into the codes of the menu items and sent through message, so key
    // and menu share one path. Unlisted keys go to BioImage.
    if (e.modifiers & kv::host::ModCommand) {
        std::int64_t code = 0;
        switch (e.keyChar) {
        case 'f':
        case 'F': code = msgFindActiveRoi; break;
        case 'r':
        case 'R': code = msgDuplicateActiveRoi; break;
        case 't':
        case 'T': code = msgTiledPlots; break;
        default: break;
        }
        if (code) {
            messageT m;
            m.code = code;
            message(&m);
            return true;
        }
        return BioImage::keyDown(e);
    }
    const std::int64_t n = rois().count();
    // 0xF703 and 0xF702 are the characters AppKit gives for the right and left arrow keys.
    const bool arrow = e.keyChar == 0xF703 || e.keyChar == 0xF702;
    if ((e.modifiers & kv::host::ModShift) && arrow && n >= 2 && activeRoiIndex() >= 0) {
        const std::int64_t now = roiSet.activeRoi;
        // Wraps at both ends. Adding n before the subtraction keeps the value from going negative:
        // with 3 ROIs, left from 0 gives (0 + 3 - 1) % 3 = 2.
        const std::int64_t next = e.keyChar == 0xF703 ? (now + 1) % n : (now + n - 1) % n;
        if (next != now) {
            setCurrentRoi(next, true);
            setNeedsDisplayInRect(nullptr);
            messageT r;
            // The plots are asked to recompute because the active ROI is now another one.
            r.code = msgRecomputePlots;
            broadcastToDependants(r);
        }
        return true;
    }
    return BioImage::keyDown(e);
}
