// The operations every layer of the sequence chain shares, and the sequence's
// traffic with its plots and dependants: recomputing and refreshing the plots,
// the frames of the time window, ROI state kept over a reload, and the
// dependants re-created from the parameter file.
#include <algorithm>

#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/BioImageDependant.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"

namespace {

// These codes are an agreement with the receivers. 31260 is defined again in SeqImageCommands.cpp,
// and the two must stay equal.
constexpr std::int64_t msgFrameChangedForDependants = 31256;
constexpr std::int64_t msgRecomputePlots = 31260;
constexpr std::int64_t msgValuesReset = 31258;
constexpr std::int64_t msgBeforeReload = 31082;
constexpr std::int64_t msgActiveRoiChanged = 31263;
constexpr std::int64_t msgDisplayLowChanged = 31156;

// Messages carry integers, so the image travels as its address; a receiver can use it to tell
// which image is meant.
std::int64_t imageArg(const BioImage* im) { return std::int64_t(reinterpret_cast<std::intptr_t>(im)); }

} // namespace

// Static, hence one setting for all sequences; both count only while globalKeepOnReload is on.
bool SeqImage::keepRoisOnReload = false;
bool SeqImage::keepRoiColorsOnReload = false;

// ---------------------------------------------------------------- the chain's shared operations

void SeqImage::releaseData()
{
    // Windows are told before the base class lets go of the data. While the program ends, no
    // broadcast goes out.
    if (!applicationTerminating.load())
        broadcastToWindows(msgElementReleasedData, imageArg(this));
    BioImage::releaseData();
}

// Copies the parameters through BioImage first and then settles the ROIs, which depend on whether
// the source is a sequence too. An error of the base copy is returned at once, before the ROI
// steps.
int SeqImage::copyParamsFrom(BioImage& other)
{
    auto* seq = dynamic_cast<SeqImage*>(&other);
    // The header of an image that is no sequence holds no ROIs of its own: the ROIs stay.
    refsT<Roi> kept(0, 100);
    // The copies are taken before the base copy runs, because that may replace the ROIs; they are
    // put back below.
    if (!seq)
        kept.appendCopies(rois());
    if (int st = BioImage::copyParamsFrom(other))
        return st;
    if (!seq) {
        rois().clear();
        rois().appendCopies(kept);
        return 0;
    }
    bufferSet.perFrame = seq->bufferSet.perFrame;
    // Copying from itself must skip this: clearing the list would empty the source before it is
    // read.
    if (seq != this) {
        rois().clear();
        rois().appendCopies(seq->rois());
    }
    return 0;
}

// The ROI options need parameters carried over a reload even when BioImage itself would keep none,
// so either of them is enough while the global switch is on.
bool SeqImage::keepsParamsOnReload() const
{
    return BioImage::keepsParamsOnReload() || (globalKeepOnReload && (keepRoisOnReload || keepRoiColorsOnReload));
}

void SeqImage::requestRedraw()
{
    needsRender = 1;
    if (kv::dispatch::isMainThread()) {
        setNeedsDisplayInRect(nullptr);
        return;
    }
    // Off the main thread the view call is posted to the main loop. The image may be gone by the
    // time it runs, so the liveness token is tested before this is touched.
    kv::dispatch::async([this, alive = liveness()] {
        if (!alive.expired())
            setNeedsDisplayInRect(nullptr);
    });
}

std::int64_t SeqImage::setCurrentFrame(std::int64_t f, bool notify)
{
    const std::int64_t result = BioImage::setCurrentFrame(f, notify);
    // Dependants hear of the frame after the base class has switched to it, and only when there is
    // data to show.
    if (databuf_valid) {
        messageT m;
        m.code = msgFrameChangedForDependants;
        broadcastToDependants(m);
    }
    // In a line scan the time course runs along the lines of the shown frame, so another frame
    // means other curves: the plots recompute and the courses are marked pending.
    if (isLineScan()) {
        messageT m;
        m.code = msgRecomputePlots;
        broadcastToDependants(m);
        timeCoursesPending = 1;
    }
    return result;
}

// The stored index can outlive its ROI. With 3 ROIs a stored 3 yields -1, so callers need a single
// test for "none".
std::int32_t SeqImage::activeRoiIndex() const
{
    const std::int32_t a = roiSet.activeRoi;
    return a >= 0 && a < rois().count() ? a : -1;
}

// Returns -1 when no ROI is active, with nothing changed, and 0 after a deletion.
int SeqImage::deleteActiveRoi()
{
    const std::int32_t a = activeRoiIndex();
    if (a < 0)
        return a;
    rois().removeAt(a);
    updateTimeCoursePlots();
    roiSet.activeRoi = -1;
    if (!applicationTerminating.load())
        broadcastToWindows(msgActiveRoiChanged, imageArg(this));
    refreshAfterDataChange();
    return 0;
}

// Sets the range of the selected channel, or returns 256 when that has no record. The low end is
// read back after the call, so the broadcast follows what the record took, not what was asked for;
// a change of the high end alone is not broadcast.
int SeqImage::setDisplayRange(double low, double high)
{
    DisplayRangeRecord* r = displayRangeRecord(selectedDisplayChannel);
    if (!r)
        return 256;
    const double before = r->dispMin;
    const int st = r->setDisplayRange(low, high);
    if (r->dispMin != before && !applicationTerminating.load())
        broadcastToWindows(msgDisplayLowChanged, imageArg(this));
    return st;
}

int SeqImage::setDisplayMinimum(double low)
{
    DisplayRangeRecord* r = displayRangeRecord(selectedDisplayChannel);
    // Goes through setDisplayRange so that the broadcast is made here too.
    return r ? setDisplayRange(low, r->dispMax) : 256;
}

// ---------------------------------------------------------------- plots

int SeqImage::broadcastToDependants(messageT& m, bool alsoChildPlots)
{
    // The answer of the last receiver wins: earlier ones are overwritten and an error does not
    // stop the round. Empty slots are skipped, and without plots the result is 0.
    int st = 0;
    for (std::int64_t i = 0; i < plots.count(); ++i) {
        SeqPlot* p = *plots.at(i);
        if (!p)
            continue;
        st = p->message(m);
        if (alsoChildPlots)
            for (SeqPlot* child : p->childPlots())
                if (child)
                    st = child->message(m);
    }
    return st;
}

// Resets the values of the plots and allocates them anew for the present channels and ratio
// settings. It computes nothing itself: timeCoursesPending leaves that for later. refreshPlots is
// the other half, which updates plots that have values and closes the rest.
int SeqImage::updateTimeCoursePlots()
{
    messageT reset;
    reset.code = msgValuesReset;
    broadcastToDependants(reset);
    // Without ROIs, or with a single frame that is no line scan, there is no course to plot; the
    // reset has already been sent by then.
    if (!raw1Plot || (frameCount_ < 2 && !isLineScan()) || rois().count() == 0)
        return 0;
    const bool second = !isLineScan();
    const int C = wavelengthCount;
    const bool f0Rich = f0SourceImage && f0SourceImage->wavelengthCount >= 2;
    // The flag asks for a second set of values, which raw plots get outside line scans and ratio
    // plots do not. Three channels with calcF3ratio on and f0SourceKind 0 give raw1, raw2,
    // ratioF2, raw3, ratioF3, ratio.
    std::vector<std::pair<SeqPlot*, bool>> order{{raw1Plot.get(), second}};
    if (C >= 2) {
        order.push_back({raw2Plot.get(), second});
        if (f0SourceKind < 4 || f0Rich || isLineScan())
            order.push_back({ratioF2Plot.get(), false});
    }
    if (C >= 3) {
        order.push_back({raw3Plot.get(), second});
        if (ratioParams.calcF3ratio)
            order.push_back({ratioF3Plot.get(), false});
    }
    if (C >= 4) {
        order.push_back({raw4Plot.get(), second});
        if (ratioParams.calcF4ratio)
            order.push_back({ratioF4Plot.get(), false});
        if (ratioParams.calcF3F4 == 1 || ratioParams.calcF3F4 == 2)
            order.push_back({ratioF3F4Plot.get(), false});
    }
    order.push_back({ratioPlot.get(), false});
    for (auto [plot, withSecond] : order) {
        if (!plot)
            continue;
        if (int st = plot->allocateValues(withSecond)) {
            // One failed allocation resets all plots again, so that they are not left with values
            // in some and none in others.
            broadcastToDependants(reset);
            return st;
        }
    }
    timeCoursesPending = 1;
    return 0;
}

int SeqImage::refreshPlots(bool flag, bool always, std::uint8_t byteA, std::uint8_t byteB)
{
    const std::uint8_t saved = plotsAsChildWindows;
    // Tiling is switched off while plots open and close, and restored even after an error, so the
    // windows are arranged once at the end instead of at each step.
    plotsAsChildWindows = 0;
    int st = 0;
    for (std::int64_t i = 0; i < plots.count() && st == 0; ++i) {
        SeqPlot* p = *plots.at(i);
        if (!p)
            continue;
        if (always || p->valuesAllocated())
            st = p->update(flag, byteA, byteB);
        else
            p->close();
    }
    plotsAsChildWindows = saved;
    arrangeChildWindows(nullptr);
    return st;
}

// The frames inside the time window as a half-open range, measured on the first visible plot;
// without one, all frames.
std::pair<std::int64_t, std::int64_t> SeqImage::frameRangeOfTimeWindow() const
{
    const SeqPlot* shown = nullptr;
    for (std::int64_t i = 0; i < plots.count() && !shown; ++i)
        if (SeqPlot* p = *plots.at(i); p && p->windowVisible())
            shown = p;
    if (!shown)
        return {0, frameCount_};
    const auto [first, limit] = shown->frameIndexRange();
    auto firstAtOrAfter = [&, first = first, limit = limit](double t) {
        const float bound = float(t);
        for (std::int64_t i = first; i < limit; ++i)
            if (shown->frameTime(i) >= bound)
                return i;
        return limit;
    };
    // The frame that reaches the window's end is included. Frames at 0, 1, 2, 3, 4 s and a window
    // of 1 to 3 s give {1, 4}.
    return {firstAtOrAfter(timeWindowStart), firstAtOrAfter(timeWindowEnd) + 1};
}

SeqPlot* SeqImage::findPlotByName(const kv::Value& names) const
{
    if (names.isNull())
        return nullptr;
    for (std::int64_t i = 0; i < plots.count(); ++i) {
        SeqPlot* p = *plots.at(i);
        if (!p)
            continue;
        // A name list may hold further lists, hence the recursion, for which the lambda needs a
        // named std::function. The order of the plots decides, not that of the names: {"b", "a"}
        // finds plot a if it comes first.
        std::function<bool(const kv::Value&)> matches = [&](const kv::Value& v) {
            if (const std::string* s = v.asString())
                return p->hasName(*s);
            for (const kv::Value& item : v.items())
                if (matches(item))
                    return true;
            return false;
        };
        if (matches(names))
            return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------- reloads

int SeqImage::keepParamsBeforeReload()
{
    if (int st = BioImage::keepParamsBeforeReload())
        return st;
    if (globalKeepOnReload && databuf_valid) {
        // Under keep-all the flag is not noted here, and restoreParamsAfterReload leaves it alone
        // in the same case. The two tests must stay matched.
        const bool all = globalKeepOptions & ImageOptions::bitKeepAll;
        if (!all && (globalKeepOptions & ImageOptions::bitKeepBackground))
            keptRoiFlag = ignoreMaskedPixels;
        if (all || keepRoisOnReload) {
            keptRois.clear();
            keptRois.appendCopies(rois());
        }
    }
    // Sent to child plots as well, and whether or not anything was kept, once the ROIs have been
    // copied.
    messageT m;
    m.code = msgBeforeReload;
    broadcastToDependants(m, true);
    return 0;
}

int SeqImage::restoreParamsAfterReload()
{
    const std::int64_t F = frameCount_;
    if (databuf_valid && F >= 3) {
        const double t1 = timeOfFrame(1) / 1000, penultimate = timeOfFrame(F - 2) / 1000;
        // A window that misses the new recording is opened to its full length. With 10 frames 1 s
        // apart, 2 to 5 s stays, while 8.5 to 20 s starts after the last frame but one and becomes
        // 0 to 9 s.
        if (!(timeWindowStart < timeWindowEnd) || timeWindowStart > penultimate || timeWindowEnd < t1) {
            timeWindowStart = timeOfFrame(0) / 1000;
            timeWindowEnd = timeOfFrame(F - 1) / 1000;
        }
    }
    if (int st = BioImage::restoreParamsAfterReload())
        return st;
    if (filePlot && filePlot->windowExists())
        filePlot->update(false, filePlot->displayA, filePlot->displayB);
    if (globalKeepOnReload && databuf_valid) {
        const bool all = globalKeepOptions & ImageOptions::bitKeepAll;
        if (!all) {
            if (globalKeepOptions & ImageOptions::bitKeepBackground)
                ignoreMaskedPixels = keptRoiFlag;
            // The colors go onto the ROIs the reload brought. When the ROIs are kept too, the step
            // below replaces them with the kept copies.
            if (keepRoiColorsOnReload)
                takeRoiColorsOfBlock(keptHeader + roiBlockOffset);
        }
        if (all || keepRoisOnReload) {
            rois().clear();
            rois().appendCopies(keptRois);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- dependants

std::map<std::string, SeqImage::DependantMaker>& SeqImage::dependantClasses()
{
    // A static inside the function exists from its first use, so makers can be registered from
    // other files' static initializers regardless of their order.
    static std::map<std::string, DependantMaker> classes;
    return classes;
}

// Collects what restoreDependants needs to open the same windows again, by class name. A dependant
// whose archive is null is left out, and its own archive goes before parameters kept with the
// image.
kv::Value SeqImage::openDependantArchives()
{
    kv::Value open = kv::Value::dictionary();
    for (const auto& [name, d] : dependants)
        if (d)
            if (kv::Value a = d->archive(); !a.isNull())
                open.set(name, a);
    // A window of the image that keeps its parameters with the image itself
    // while it is open (the reference brain's): listed open with those.
    for (const auto& [name, child] : childWindows)
        if (child.window && !child.alive.expired() && !open.find(name))
            if (const kv::Value* kept = dependantParams.find(name))
                open.set(name, *kept);
    return open;
}

void SeqImage::restoreDependants()
{
    if (const kv::Value* saved = pendingArchive.find("dependants"); saved && saved->isDictionary()) {
        for (const auto& [name, parameters] : saved->entries()) {
            if (!dependantClasses().count(name))
                continue;  // a class this program does not have: its parameters stay saved
            // Made on a later turn of the main loop; an image closed by then makes none.
            kv::dispatch::async([this, alive = liveness(), name = name, parameters = parameters] {
                if (alive.expired() || closing)
                    return;
                // Looked up again because this runs on a later turn, when the table may have
                // changed.
                auto maker = dependantClasses().find(name);
                if (maker == dependantClasses().end())
                    return;
                if (auto old = childWindows.find(name); old != childWindows.end()) {
                    // The window pointer is used only while its token is alive. The old window
                    // closes and its entry goes before the maker runs, so one name does not stand
                    // for two windows.
                    if (!old->second.alive.expired() && old->second.window)
                        old->second.window->close();
                    childWindows.erase(old);
                }
                // A maker may return null; then no entry is made.
                if (windowT* w = maker->second(*this, parameters))
                    childWindows[name] = ChildWindow{w, w->liveness()};
            });
        }
    }
    BioImage::adoptDependantParams();
}
