/*
 * Runs spike detection on the trace of each ROI and hands the results to a correlation window, a
 * spike-timing browser, a baseline-subtracted plot and Igor. The shared state is spikeLists: one
 * list per unit, at most two, indexed by ROI, filled by detectSpikesAllRois or from stored
 * settings and looked up through spikeDetection, which answers null where nothing was detected.
 * Changes to it set correlation->reloadPending, and the next drawing carries out the reload. What
 * is drawn, clicked and exported follows the selection in the correlation window through
 * isRoiShown. Detections, correlation results and scanning settings are stored as nested tagged
 * blocks behind those of the base class.
 */
#include "seqplot/SeqPlotWithCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "numeric/burg.h"
#include "numeric/eventMeasures.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"
#include "seqplot/paramBlockReader.h"

// ---------------------------------------------------------------- the spike detection of a ROI

void EventDetectSeqSpike::bindSpike(SeqPlotWithCorrelation* owner, std::int32_t roiIndex, std::int32_t listIndex)
{
    // One index serves as list, unit, channel and current set, so a detection bound to list 1
    // works with sets[1] and has sets 0, 2 and 3 disabled. The other methods rely on this when
    // they read sets[list].
    bind(owner, roiIndex);
    spikeOwner = owner;
    list = listIndex;
    unit = listIndex;
    for (int k = 0; k < 4; ++k)
        sets[k].enabled = k == listIndex;
    currentSet = listIndex;
    channel = listIndex;
}

int EventDetectSeqSpike::detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize)
{
    return EventDetect::detectRange(first, last, baselineOnly, finalize);
}

std::optional<kv::host::PasteboardWriter> EventDetectSeqSpike::ownerPasteboardItem() const
{
    // A detection not yet bound to a plot has no sequence to ask, so it offers no item.
    if (!plot)
        return std::nullopt;
    return plot->sequence().pasteboardItem();
}

// Each time is the peak's frame index times the given interval: a peak at frame 40 with 0.05 s per
// frame gives 2.0 s. A list index outside the four sets gives an empty train.
std::vector<double> EventDetectSeqSpike::spikeTimes(double frameIntervalSec) const
{
    std::vector<double> t;
    if (list < 0 || list > 3)
        return t;
    for (const Unit& u : sets[list].events)
        t.push_back(double(u.peak()) * frameIntervalSec);
    return t;
}


// ---------------------------------------------------------------- the baseline-subtracted plot

SeqPlotWithCorrelation::BaselineSubtractedPlot::BaselineSubtractedPlot(SeqImage* image, SeqPlotWithCorrelation* o,
                                                                       double x, double y)
    : TriPlotTemplate(image, SeqPlot::Kind::sparse, 9999, "baseSubtract", x, y), owner(o)
{
}

// The value comes from the owner's plot, less the baseline that the detection of the same unit and
// ROI finds at this frame. Where there is no detection, which includes units above 1, the value
// passes through unchanged.
float SeqPlotWithCorrelation::BaselineSubtractedPlot::rawValue(std::int64_t roi, std::int64_t frame, int unit)
{
    const float v = owner->calcPlotValues(roi, frame, unit);
    const EventDetectSeqSpike* d = owner->spikeDetection(unit, roi);
    if (!d)
        return v;
    return float(v - d->setBaselineAt(d->sets[d->list], frame));
}

void SeqPlotWithCorrelation::BaselineSubtractedPlot::requestClose()
{
    // The owner deletes this plot: nothing of it may be used after the call.
    SeqPlotWithCorrelation* o = owner;
    // The deletion is put off because this method still runs inside the plot to be deleted. The
    // lambda captures the owner by value and not this, since the plot's own members are gone once
    // it has run. The owner may have dropped the plot by then, hence the test.
    kv::dispatch::async([o] {
        if (o->baselinePlot)
            o->baselinePlot.reset();
    });
    close();
}

// ---------------------------------------------------------------- the plot

SeqPlotWithCorrelation::SeqPlotWithCorrelation(SeqImage* image, SeqPlot::Kind kind, std::int32_t plotKind,
                                               const std::string& name, double x, double y)
    : TriPlotTemplate(image, kind, plotKind, name, x, y),
      correlation(std::make_unique<CorrelationSeqPlot>(this)),
      spikeBrowser(std::make_unique<SpikeTimingBrowserSparse>(this))
{
}

SeqPlotWithCorrelation::~SeqPlotWithCorrelation()
{
    // The correlation window first: its spike-timing tab shows the browser.
    correlation.reset();
    // The baseline plot goes before the lists, as its rawValue reads the detections through the
    // owner.
    baselinePlot.reset();
    for (auto& l : spikeLists)
        l.clear();
}

// The count is limited to the two lists there are: a sequence with three wavelengths gives 2, a
// plot without an image 0.
int SeqPlotWithCorrelation::spikeListCount() const
{
    return std::clamp<int>(image ? sequence().wavelengthCount : 0, 0, 2);
}

void SeqPlotWithCorrelation::clearSpikeDetections()
{
    for (auto& l : spikeLists)
        l.clear();
    // The baseline plot subtracts what the detections hold, so it is closed with them.
    baselinePlot.reset();
    // The correlation browser lists the spike trains there are: anew at the next drawing.
    correlation->reloadPending = true;
}

// The pointer is borrowed from the list. It dies with the next clearSpikeDetections, or when a new
// detection run shrinks the list, so callers should look it up again and not keep it.
EventDetectSeqSpike* SeqPlotWithCorrelation::spikeDetection(int list, std::int64_t roi) const
{
    if (list < 0 || list > 1 || roi < 0 || roi >= std::int64_t(spikeLists[std::size_t(list)].size()))
        return nullptr;
    return spikeLists[std::size_t(list)][std::size_t(roi)].get();
}

void SeqPlotWithCorrelation::detectSpikesAllRois(const EventDetect::ParamRecord& params)
{
    const std::int64_t R = std::max<std::int64_t>(roiCount(), 0);
    const std::int64_t F = frameCount();
    const SeqImage& seq = sequence();
    for (int i = 0; i < spikeListCount(); ++i) {
        auto& list = spikeLists[std::size_t(i)];
        // The list follows the number of ROIs: surplus detections are dropped and empty slots get
        // a new object, while existing objects are used again. All slots are filled here, before
        // the jobs start, because the jobs dereference them without a test.
        list.resize(std::size_t(R));
        for (auto& d : list)
            if (!d)
                d = std::make_unique<EventDetectSeqSpike>();
        calcPlotValues(0, 0, i);  // the unit's cache complete before the jobs read it
        // Each job works on its own range of ROIs and changes only the detections in that range.
        // The list itself must not be resized while the jobs run.
        kv::dispatch::parallelFor(std::size_t(R), [&](std::size_t b, std::size_t e) {
            for (std::size_t r = b; r < e; ++r) {
                EventDetectSeqSpike& d = *list[r];
                d.paramsFromRecord(params.data(), true);
                // Binding comes after the parameters so that it has the last word on which set is
                // enabled and current, whatever the record set.
                d.bindSpike(this, std::int32_t(r), i);
                d.resetScanAll();
                // The events take the colour of their ROI; an ROI beyond the end of the colour
                // table gets red.
                const RGBColor* c = std::int64_t(r) < seq.roiColors.count() ? seq.roiColors.at(std::int64_t(r)) : nullptr;
                const RGBColor colour = c ? *c : RGBColor{0xF000, 0, 0};
                d.sets[i].colour[0] = colour.red;
                d.sets[i].colour[1] = colour.green;
                d.sets[i].colour[2] = colour.blue;
                d.detectRange(0, F - 1, false, true);
            }
        });
    }
    detected = true;
    correlation->reloadPending = true;
}

int SeqPlotWithCorrelation::runSpikeDetectionDialog()
{
    // The dialog works on a scratch detection bound to the first ROI of list 0. It starts from the
    // defaults, or from the parameters of the first existing detection, and its result is then
    // applied to every ROI of every list.
    EventDetectSeqSpike scratch;
    scratch.bindSpike(this, 0, 0);
    scratch.paramsFromRecord(EventDetect::defaultParams().data(), true);
    if (!spikeLists[0].empty()) {
        EventDetect::ParamRecord rec{};
        spikeLists[0][0]->paramsToRecord(rec.data(), true);
        scratch.paramsFromRecord(rec.data(), true);
    }
    // This destroys the detections, so the parameters had to be copied into the scratch object
    // first.
    clearSpikeDetections();
    // An installed eventDetectionDialog takes the place of the built-in one. Status 0 runs the
    // detection with the edited parameters, 9999 builds the timing units from the plot values
    // without any spikes, and every other status ends here and is handed to the caller.
    const int st = eventDetectionDialog ? eventDetectionDialog(scratch) : scratch.openDialog(1, nullptr, 1);
    bool traceMode = false;
    if (st == 0) {
        EventDetect::ParamRecord rec{};
        scratch.paramsToRecord(rec.data(), true);
        detectSpikesAllRois(rec);
    } else if (st == 9999) {
        traceMode = true;
    } else {
        return st;
    }
    invalidate(nullptr);
    // The flag is set here as well because the trace mode does not go through detectSpikesAllRois.
    // Message 31029 answers from it.
    detected = true;
    return spikeBrowser->buildSpikeTimingUnits(traceMode);
}

// One wave goes out per detection, named from the sequence's time code. The fifth ROI of the
// second list becomes "<code>_2_5", while with a single wavelength the list number is left out and
// the name is "<code>_5". The first status other than 0 ends the export, and the waves after it
// are not sent.
int SeqPlotWithCorrelation::exportSpikeTimesToIgor()
{
    const SeqImage& s = sequence();
    const std::string code = sequenceTimeCode(s.exp_time, s.exp_time_subsec);
    const double frame1 = frameTime(1);
    for (int i = 0; i < spikeListCount(); ++i) {
        const auto& list = spikeLists[std::size_t(i)];
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::vector<double> t = list[k]->spikeTimes(frame1);
            std::string name = code;
            if (s.wavelengthCount > 1)
                name += stringf("_%d", i + 1);
            name += stringf("_%d", int(k + 1));
            igor::Wave w;
            int st = igor::makeWave(w, name, t.data(), std::int64_t(t.size()), "sec", "", false, 1, 0, 0, 0);
            if (st == 0)
                st = igor::channel().loadWave(w, true);
            if (st != 0)
                return st;
        }
    }
    return 0;
}

int SeqPlotWithCorrelation::exportToIgor(std::int64_t firstFrame, std::int64_t lastFrame, const std::string& baseName,
                                         const std::optional<std::string>& timeWaveName,
                                         const std::optional<std::string>& windowName, float lineSize,
                                         bool includeLastRoi, bool noTimeWave, bool markCurrentFrame, bool overwrite,
                                         bool allRois)
{
    int st = TriPlotTemplate::exportToIgor(firstFrame, lastFrame, baseName, timeWaveName, windowName, lineSize,
                                           includeLastRoi, noTimeWave, markCurrentFrame, overwrite, allRois);
    // The spikes go out only after the plot itself has succeeded. Without a registered exporter
    // the plot alone is exported, and that counts as success.
    if (st != 0 || !EventDetect::igorExporter())
        return st;
    // Each spike detection of a shown unit (all of them when every ROI goes)
    // under "<base>_<list>_<detection>", its times in the plot's time unit.
    const std::string B = igor::legalName(baseName);
    for (int u = 0; u < 2; ++u) {
        const auto& list = spikeLists[std::size_t(u)];
        // Both numbers in the name count from 1: list 0, ROI index 2 with base "abc" gives
        // "abc_1_3". The status is assigned within the condition, so the first failure leaves with
        // its own code.
        for (std::size_t k = 0; k < list.size(); ++k)
            if (allRois || isRoiShown(std::int64_t(k), u))
                if ((st = EventDetect::igorExporter()(*list[k], stringf("%s_%d_%d", B.c_str(), u + 1, int(k + 1)),
                                                      sequence().plotTimeUnit)) != 0)
                    return st;
    }
    return 0;
}

void SeqPlotWithCorrelation::toggleBaselinePlot()
{
    if (baselinePlot) {
        baselinePlot.reset();
        return;
    }
    // The new plot opens 100 to the right of and below this window's content corner, so that both
    // can be seen. Its values are allocated before the window opens, as the window may draw from
    // them at once.
    const windowRect r = contentRectTopLeft();
    baselinePlot = std::make_unique<BaselineSubtractedPlot>(&sequence(), this, r.left() + 100, r.top() + 100);
    baselinePlot->allocateValues(false);
    baselinePlot->openWindow(true);
}

// ---------------------------------------------------------------- window and plot

bool SeqPlotWithCorrelation::keyDown(const kv::host::Event& e)
{
    const unsigned k = e.keyChar;
    if (k != 0xF702 && k != 0xF703 && k != ' ')
        return TriPlotTemplate::keyDown(e);
    // The two ends of the range may come in either order. Taking the absolute width and the
    // smaller end makes the arithmetic below hold for both, and the new range always runs upward.
    const vec2<double> shown = timeRange();
    const double w = std::abs(shown.y - shown.x);
    double start = std::min(shown.x, shown.y);
    // A space moves on by half the shown width, 0xF703 by a whole width, 0xF702 back by one. With
    // 0 to 10 shown, a space gives 5 to 15.
    start += k == ' ' ? w / 2 : k == 0xF703 ? w : -w;
    const auto [first, last] = frameIndexRange();
    (void)first;
    const double end = frameTime(last);
    // The shift is limited to the recording. If the last frame lies at 12 and the width is 10, a
    // start of 20 becomes 2. The test against 0 must come second, because a width larger than the
    // recording makes end - w negative.
    if (start > end)
        start = end - w;
    if (start < 0)
        start = 0;
    setTimeRangeStart(start);
    setTimeRangeEnd(start + w);
    invalidate(nullptr);
    return true;
}

// An ROI counts as shown when its own spike item is selected. With nothing selected at all, every
// ROI is shown for unit 0, and for unit 1 if there are two wavelengths; with only other items
// selected it is hidden. Drawing, mouse hits and the Igor export all ask here, so a change affects
// them together.
bool SeqPlotWithCorrelation::isRoiShown(std::int64_t roi, int unit) const
{
    if (roi < 0 || roi >= roiCount())
        return false;
    const std::int64_t i = correlation->findSpikeItem(std::int32_t(roi), unit);
    if (i >= 0 && correlation->items[std::size_t(i)].selected)
        return true;
    if (!correlation->anySelected())
        return unit == 0 || (unit == 1 && sequence().wavelengthCount >= 2);
    return false;
}

void SeqPlotWithCorrelation::drawOverlay(kv::Canvas& c, const windowRect& r)
{
    const vec2<double> t = timeRange();
    TriPlotTemplate::drawOverlay(c, r);
    // The order sets what lies on top: the base overlay, then the fitted curves, then the spike
    // marks.
    drawBleachFits(c, r);
    for (int u = 0; u < 2; ++u)
        for (std::size_t k = 0; k < spikeLists[std::size_t(u)].size(); ++k)
            if (isRoiShown(std::int64_t(k), u))
                spikeLists[std::size_t(u)][k]->draw(c, r, t.x, t.y);
}

void SeqPlotWithCorrelation::drawBleachFits(kv::Canvas& c, const windowRect& r)
{
    const auto& points = correlation->ownPoints;
    const double width = r.right() - r.left();
    if (points.empty() || width <= 0)
        return;
    // The visible frames: from the first at or after the displayed start to the last at or before its end.
    const vec2<double> t = timeRange();
    const auto [first, last] = frameIndexRange();
    // The loop stops at the last frame even if that one lies before the displayed start, so f0 is
    // always a frame of the range. The count below may then be 0.
    std::int64_t f0 = first;
    while (f0 < last && frameTime(f0) < std::min(t.x, t.y))
        ++f0;
    std::int64_t visible = 0;
    for (std::int64_t f = f0; f <= last && frameTime(f) <= std::max(t.x, t.y); ++f)
        ++visible;
    c.setStrokeColor(kv::Color{1.0, 0.5976653696498054, 1.0, 1.0});
    c.setLineDash(0, {});
    for (std::size_t roi = 0; roi < points.size(); ++roi)
        for (int u = 0; u < 2; ++u) {
            // The own points are indexed like the ROIs, but a point may have fewer than two units,
            // so the size is tested before the unit is used.
            if (std::size_t(u) >= points[roi]->units.size() || !isRoiShown(std::int64_t(roi), u))
                continue;
            const kv::corr::BleachRecord& b = points[roi]->units[std::size_t(u)]->bleachRecord;
            if (!b.fitted)
                continue;
            kv::CanvasPath path;
            for (double x = std::trunc(r.left()); x <= r.right(); ++x) {
                // The fit is a function of the frame index, not of time, so the pixel is turned
                // into a frame first. With 100 visible frames on 400 pixels, the pixel 200 from
                // the left gives trunc(200 * 101 / 400) = 50 frames after f0.
                const double f = double(f0) + std::trunc((x - r.left()) * double(visible + 1) / width);
                const double v = b.offset + b.amp1 * std::exp(b.rate1 * f) + b.amp2 * std::exp(b.rate2 * f);
                // Exponentials with a growing rate can overflow. Such pixels are left out, and the
                // path starts at the first finite value, so no infinite coordinate reaches the
                // canvas.
                if (!std::isfinite(v))
                    continue;
                const double y = yOfValue(v, r);
                if (path.isEmpty())
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
            }
            c.strokePath(path);
        }
}

// Over an event of a shown detection the move ends here, and the base class does not see it.
bool SeqPlotWithCorrelation::mouseMoved(const kv::host::Event& e)
{
    const windowRect r = plotRect();
    const vec2<double> p = corePoint(e);
    for (int u = 0; u < 2; ++u)
        for (std::size_t k = 0; k < spikeLists[std::size_t(u)].size(); ++k)
            if (isRoiShown(std::int64_t(k), u) && spikeLists[std::size_t(u)][k]->eventAtMouse(p, r).first >= 0)
                return true;
    return TriPlotTemplate::mouseMoved(e);
}

bool SeqPlotWithCorrelation::mouseDown(const kv::host::Event& e)
{
    const windowRect r = plotRect();
    const vec2<double> p = corePoint(e);
    // Control (the Ctrl key arrives as Command here) edits the detection that
    // the event information window shows: an event is added by hand at the mouse.
    const bool control = (e.modifiers & (kv::host::ModControl | kv::host::ModCommand)) != 0;
    // The subject stays null unless the modifier is held and an information window provider is
    // installed. A null never equals a detection, so the plain click then goes on to picking.
    const EventDetect* shown = control && EventDetect::infoWindowSubject() ? EventDetect::infoWindowSubject()() : nullptr;
    // The detections are tried list by list in ROI order, and the first that takes the click ends
    // the search. With the modifier held, a detection that comes before the subject can therefore
    // still be picked if one of its events lies under the mouse. A hidden detection takes no
    // click, not even as the subject.
    for (int u = 0; u < 2; ++u)
        for (std::size_t k = 0; k < spikeLists[std::size_t(u)].size(); ++k) {
            EventDetectSeqSpike& d = *spikeLists[std::size_t(u)][k];
            if (!isRoiShown(std::int64_t(k), u))
                continue;
            if (shown == &d) {
                d.addEventAtMouse(p, r);
                invalidate(nullptr);
                return true;
            }
            if (d.pickEventAt(p, r)) {
                if (showEventInfo)
                    showEventInfo(&d);
                invalidate(nullptr);
                return true;
            }
        }
    return TriPlotTemplate::mouseDown(e);
}

bool SeqPlotWithCorrelation::addExportMenu(bool queryOnly, menuT* menu)
{
    TriPlotTemplate::addExportMenu(queryOnly, menu);
    kv::host::Menu* m = menu ? menu->nsMenu : nullptr;
    // The item is offered only when there are detections to take a baseline from, and its check
    // mark shows whether the baseline plot is open. Choosing it comes back as message 31279, which
    // toggles that plot.
    if (m && hasSpikeDetections() && !menuIsForEventMark) {
        if (kv::host::MenuItem* i = m->addItem("show baseline-subtracted plot", "menuAction:", "", 31279, 0))
            i->setChecked(baselinePlot != nullptr);
        enableMenuItem(m, 31077, true);
    }
    return true;
}

// Every item of this menu with the tag is switched; submenus are not searched. A null menu is
// accepted and does nothing.
void SeqPlotWithCorrelation::enableMenuItem(kv::host::Menu* m, long tag, bool on)
{
    for (int k = 0; m && k < m->itemCount(); ++k)
        if (kv::host::MenuItem* i = m->item(k); i && i->tag() == tag)
            i->setEnabled(on);
}

int SeqPlotWithCorrelation::message(messageT* m)
{
    // A case that ends in break still goes to the base class afterwards; one that returns keeps
    // the message from it. Check which of the two is wanted when adding a code.
    switch (m->code) {
    case 31029:
        if (detected) {
            if (m->resultPtr)
                *reinterpret_cast<std::uint8_t*>(m->resultPtr) = 1;
            return 0;
        }
        break;
    case 31030: {
        const int st = TriPlotTemplate::message(m);
        detected = false;
        return st;
    }
    case 31076: {
        auto* d = static_cast<EventDetect*>(m->objectRef);
        // Only a detection of a sequence plot may spread its parameters. The cast also turns a
        // null reference into a plain 0.
        if (!dynamic_cast<EventDetectSeqPlot*>(d))
            return 0;
        // The parameters are copied out first because the sender may be one of this plot's own
        // detections, which the run below resets and fills again.
        EventDetect::ParamRecord rec{};
        d->paramsToRecord(rec.data(), true);
        detectSpikesAllRois(rec);
        invalidate(nullptr);
        return isSpikeTimingTabShown() ? spikeBrowser->buildSpikeTimingUnits(false) : 0;
    }
    case 31082:
        // The detections, the correlation results and the timing units are dropped together, so
        // that none of the three windows shows results of data the others no longer have. The base
        // class then handles the message too.
        clearSpikeDetections();
        correlation->clearResults();
        spikeBrowser->clear();
        break;
    case 31159:
        // The message may concern another sequence; only one that refers to this plot's image is
        // acted on here.
        if (m->objectRef == image)
            correlation->reload();
        break;
    case 31261:
        if (m->objectRef == image)
            clearSpikeDetections();
        break;
    case 31267:
        // The first failing transfer's status is answered, not swallowed.
        return m->objectRef == spikeBrowser.get() ? exportSpikeTimesToIgor() : 0;
    case 31279: toggleBaselinePlot(); return 0;
    default: break;
    }
    return TriPlotTemplate::message(m);
}

int SeqPlotWithCorrelation::openWindow(bool visible)
{
    const int st = TriPlotTemplate::openWindow(visible);
    // The scanning settings from the preferences; the counts and the offset only when positive.
    kv::CorrelationUI::ScanningSettings& sc = correlation->scanning;
    const char* const* keys = kv::CorrelationUI::scanningPrefKeys;
    sc.on = Pref(keys[0]).intValue(sc.on ? 1 : 0) != 0;
    sc.lineN = Pref(keys[1]).doubleForKey(sc.lineN);
    sc.lineOffset = Pref(keys[2]).doubleForKey(sc.lineOffset);
    if (const std::int64_t n = Pref(keys[3]).intValue(0); n > 0)
        sc.frameNForCount = std::int32_t(n);
    if (const double ms = Pref(keys[4]).doubleForKey(0); ms > 0)
        sc.secondWindowOfsMs = ms;
    // The flag comes from the stored settings, so a block read before the window opens decides the
    // tab. It has to be applied before correlation->openWindow.
    if (spikeTabRestored)
        correlation->tabIndex = 2;
    correlation->openWindow();
    autoscaleY();
    return st;
}

int SeqPlotWithCorrelation::drawPlot(const windowRect& rect)
{
    const int st = TriPlotTemplate::drawPlot(rect);
    // Clearing or repeating a detection only sets the flag. The list is rebuilt here, after the
    // plot has been drawn, so several changes between two drawings need no reload of their own.
    if (correlation->reloadPending)
        correlation->reload();
    return st;
}

void SeqPlotWithCorrelation::close()
{
    correlation->closeWindow();
    TriPlotTemplate::close();
}

int SeqPlotWithCorrelation::update(bool redraw, std::uint8_t a, std::uint8_t b)
{
    return TriPlotTemplate::update(redraw, a, b);
}

// This method and the two after it are the neutral answers of a plot without correlation items of
// its own: no title, no menu and an unsupported action.
std::string SeqPlotWithCorrelation::correlationItemTitle(int, std::int64_t) const
{
    return std::string();
}

bool SeqPlotWithCorrelation::correlationItemMenu(bool, kv::host::Menu*)
{
    return false;
}

int SeqPlotWithCorrelation::correlationItemAction(long)
{
    return kStatusNotSupported;
}

// ---------------------------------------------------------------- stored settings

bool SeqPlotWithCorrelation::hasStoredParameters() const
{
    // Any one of the three is reason enough to store a block; writeParamBlock marks with a flag
    // which parts are really there.
    return hasSpikeDetections() || correlation->isUpToDate() || TriPlotTemplate::hasStoredParameters();
}

std::string SeqPlotWithCorrelation::paramBlockTitle(std::uint32_t tag) const
{
    switch (tag) {
    case 2001: return "spikes event detection";
    case 2004: return "spikes correlation";
    case 2000: return "plot digital filter parameters";
    default: return std::string();
    }
}

namespace {

// A parsed block 2001: the tab flag and each list's detection images.
struct SpikeBlock {
    // The detections are kept as raw bytes, so a block can be parsed to its end and rejected
    // without having touched the plot.
    bool tabShown = false;
    std::vector<std::vector<std::uint8_t>> lists[2];
};

// The lists of a block 2001 from its version on (tag and length already read):
// each detection's bytes must lie inside the block.
bool readSpikeLists(BlockReader& r, SpikeBlock& out)
{
    r.f64();
    out.tabShown = r.i32() != 0;
    const std::int32_t listCount = r.i32();
    // The reader's ok flag is tested once after several reads; values read before the test must
    // not be used as counts or sizes.
    if (!r.ok || listCount < 0)
        return false;
    for (std::int32_t i = 0; i < listCount; ++i) {
        const std::int32_t count = r.i32();
        if (!r.ok || count < 0)
            return false;
        for (std::int32_t j = 0; j < count; ++j) {
            const std::int32_t n = r.i32();
            // The length is checked against what is left of the block before the byte range is
            // formed. A length of 0 passes and gives an empty image.
            if (!r.ok || n < 0 || !r.has(std::size_t(n)))
                return false;
            // Lists beyond the second have no place in the plot. Their bytes are still stepped
            // over, so that the position stays right for whatever follows.
            if (i < 2)
                out.lists[i].emplace_back(r.p + r.at, r.p + r.at + n);
            r.at += std::size_t(n);
        }
    }
    return true;
}

} // namespace

void SeqPlotWithCorrelation::writeParamBlock(std::vector<std::uint8_t>& out) const
{
    TriPlotTemplate::writeParamBlock(out);
    kv::ByteWriter w(true);
    // The length is written as 0 and patched once the contents are known. It counts the bytes
    // after the tag and length: with neither spikes nor correlation the block has 24 bytes and the
    // length is 16. The offsets are those of this local writer, not of out, which already holds
    // the base class's blocks.
    w.u32(2004).u32(0);
    putF64(w, 1.0);
    const bool has = hasSpikeDetections();
    w.u32(has ? 1 : 0);
    if (has) {
        const std::size_t at = w.size();
        // The same scheme for the nested block: at is where its tag stands, at + 4 its length
        // field, and the 8 bytes of both are not counted. The lists follow, each with its count,
        // and each detection is preceded by its size so that a reader can step over it.
        w.u32(2001).u32(0);
        putF64(w, 2.0);
        w.u32(isSpikeTimingTabShown() ? 1 : 0).u32(2);
        std::vector<std::uint8_t> rec;
        for (const auto& list : spikeLists) {
            w.u32(std::uint32_t(list.size()));
            for (const auto& d : list) {
                d->toBinary(rec);
                w.u32(std::uint32_t(rec.size())).raw(rec.data(), rec.size());
            }
        }
        w.patch32(at + 4, std::uint32_t(w.size() - at - 8));
    }
    // The correlation set is stored while it matches the sequence.
    const bool hasCorrelation = correlation->isUpToDate();
    w.u32(hasCorrelation ? 1 : 0);
    if (hasCorrelation) {
        const std::size_t at = w.size();
        w.u32(2005).u32(0);
        kv::corr::ByteWriter rec;
        correlation->writeSegmented(rec);
        w.raw(rec.bytes.data(), rec.bytes.size());
        const kv::CorrelationUI::ScanningSettings& s = correlation->scanning;
        // The settings form a trailer of fixed size: 8 + 8 + 4 + 8 + 4 + 8 + 8 = 48 bytes. The
        // reader finds it by counting back from the end of the block, so a change of the fields
        // needs a new version number and a matching size in readCorrelationBlocks.
        putF64(w, 1.0);
        putF64(w, 2.0);
        w.u32(s.on ? 1 : 0);
        putF64(w, s.lineN);
        w.u32(std::uint32_t(s.frameNForCount));
        putF64(w, s.lineOffset);
        putF64(w, s.secondWindowOfsMs);
        w.patch32(at + 4, std::uint32_t(w.size() - at - 8));
    }
    w.patch32(4, std::uint32_t(w.size() - 8));
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
}

int SeqPlotWithCorrelation::readParamBlock(const std::uint8_t* data, std::size_t length)
{
    // A record that begins with tag 2002 belongs to the base class alone, and nothing is looked
    // for behind it.
    if (length >= 8 && kv::load32(data, true) == 2002)
        return TriPlotTemplate::readParamBlock(data, length);
    if (const int st = TriPlotTemplate::readParamBlock(data, length); st != 0)
        return st;
    // The base class leaves the end of its part in paramBlockEnd, and the blocks of this class
    // start there. On success the field is moved on past them; on failure it becomes 0.
    const std::size_t at = std::min(paramBlockEnd, length);
    const int st = readCorrelationBlocks(data + at, length - at);
    paramBlockEnd = st == 0 ? at + correlationBlocksEnd : 0;
    return st;
}

int SeqPlotWithCorrelation::readCorrelationBlocks(const std::uint8_t* data, std::size_t length)
{
    // Everything is first parsed into local variables and applied only at the end, so a damaged
    // block returns an error before any detection or setting is replaced. An empty rest and an
    // unknown tag are no errors: they answer 0 with correlationBlocksEnd left at 0, so the caller
    // sees that nothing was consumed.
    BlockReader r{data, length};
    correlationBlocksEnd = 0;
    const std::int32_t tag = r.i32();
    if (!r.ok)
        return 0;
    SpikeBlock spikes;
    bool haveSpikes = false;
    std::optional<std::vector<std::uint8_t>> record;
    kv::CorrelationUI::ScanningSettings scanning = correlation->scanning;
    if (tag == 2001) {
        // The older form: a bare block 2001 without its length, bounded by the record.
        if (!readSpikeLists(r, spikes))
            return kStatusError;
        haveSpikes = true;
        correlationBlocksEnd = r.at;
    } else if (tag == 2004) {
        const std::int32_t len = r.i32();
        if (!r.ok || len < 0 || !r.has(std::size_t(len)))
            return kStatusError;
        BlockReader b{data + r.at, std::size_t(len)};
        b.f64();
        // The flag says whether a nested block follows, and its tag is looked at without moving
        // the position. The test for 8 bytes must come before load32, which would otherwise read
        // past the record.
        if (b.i32() != 0 && b.has(8) && kv::load32(b.p + b.at, true) == 2001) {
            b.i32();
            const std::int32_t n = b.i32();
            if (!b.ok || n < 0 || !b.has(std::size_t(n)))
                return kStatusError;
            // The inner reader is limited to the nested block, so a wrong count inside it cannot
            // run into the correlation part.
            BlockReader inner{b.p + b.at, std::size_t(n)};
            if (!readSpikeLists(inner, spikes))
                return kStatusError;
            haveSpikes = true;
            b.at += std::size_t(n);  // behind the whole block 2001
        }
        if (b.ok && b.i32() != 0 && b.has(8) && kv::load32(b.p + b.at, true) == 2005) {
            b.i32();
            const std::int32_t n = b.i32();
            if (!b.ok || n < 0 || !b.has(std::size_t(n)))
                return kStatusError;
            const std::uint8_t* c = b.p + b.at;
            // The settings trail the record: 48 bytes in version 2, 32 before it.
            auto trailerAt = [&](std::size_t size, double minVersion, double maxVersion) -> bool {
                // A trailer is recognised by its contents: the block must be long enough, the
                // first number 1.0 and the second a version within the given limits.
                if (std::size_t(n) < size)
                    return false;
                BlockReader t{c + n - size, size};
                return t.f64() == 1.0 && [&] {
                    const double v = t.f64();
                    return v >= minVersion && v <= maxVersion;
                }();
            };
            std::size_t recordSize = std::size_t(n);
            // The longer trailer is tried first. A block of 500 bytes that ends in a version 2
            // trailer has a record of 452 bytes. If neither form fits, the whole block is the
            // record and the present settings stay. The 16 added below steps over the two leading
            // numbers.
            if (trailerAt(48, 1.5000001, 1e9)) {
                BlockReader t{c + n - 48 + 16, 32};
                scanning.on = t.i32() != 0;
                scanning.lineN = t.f64();
                scanning.frameNForCount = t.i32();
                scanning.lineOffset = t.f64();
                scanning.secondWindowOfsMs = t.f64();
                recordSize = std::size_t(n) - 48;
            } else if (trailerAt(32, -1e9, 1.5)) {
                BlockReader t{c + n - 32 + 16, 16};
                scanning.on = t.i32() != 0;
                scanning.lineN = t.f64();
                scanning.frameNForCount = t.i32();
                recordSize = std::size_t(n) - 32;
            }
            // A record that does not read leaves the plot as it was.
            kv::CorrelationDivMean probe;
            kv::corr::ByteReader pr{c, recordSize, 0, true};
            if (probe.readSegmented(pr) != 0)
                return kStatusError;
            record.emplace(c, c + recordSize);
        }
        if (!b.ok)
            return kStatusError;
        // The end follows from the stored length and not from the reading position, so extra bytes
        // at the end of the block are skipped.
        correlationBlocksEnd = 8 + std::size_t(len);
    } else {
        return 0;
    }
    if (haveSpikes) {
        clearSpikeDetections();
        spikeTabRestored = spikes.tabShown;
        for (int i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < spikes.lists[i].size(); ++j) {
                auto d = std::make_unique<EventDetectSeqSpike>();
                // The position in the stored list becomes the ROI index. The binding is made
                // before the bytes are read and repeated after them, so that owner, list and
                // enabled set are those of this plot, whatever fromBinary has put into the object.
                d->bindSpike(this, std::int32_t(j), i);
                const auto& bytes = spikes.lists[i][j];
                d->fromBinary(bytes.data(), bytes.size());
                d->bindSpike(this, std::int32_t(j), i);
                spikeLists[std::size_t(i)].push_back(std::move(d));
            }
    }
    if (record) {
        // The scanning settings are taken over only together with a record that has passed the
        // trial reading above.
        correlation->scanning = scanning;
        kv::corr::ByteReader rr{record->data(), record->size(), 0, true};
        if (correlation->readSegmented(rr) == 0)
            correlation->takeStoredResults();
    }
    return 0;
}

// ---------------------------------------------------------------- the correlation window

std::string CorrelationSeqPlot::unitName(std::int64_t unit, bool fileNameForm) const
{
    // The unit is named by its point: (12,34) on screen and _12_34 in file names. An index without
    // a point gives an empty name.
    const SeqImage& s = owner->sequence();
    const vec3<unsigned short>* p = unit >= 0 && unit < s.pointList.count() ? s.pointList.at(unit) : nullptr;
    if (!p)
        return std::string();
    return stringf(fileNameForm ? "_%d_%d" : "(%d,%d)", int(p->x), int(p->y));
}

std::string CorrelationSeqPlot::sourceName() const
{
    const std::string id = owner->sequence().dataId();
    return id.substr(0, std::min<std::size_t>(id.size(), 10));
}

double CorrelationSeqPlot::channelTotal(std::int64_t unit, std::int64_t channel) const
{
    // The answer -1 marks a unit or channel that does not exist. A sum of 0 is a real result.
    if (unit < 0 || unit >= owner->roiCount() || channel < 0 || channel >= std::min<std::int64_t>(owner->sequence().wavelengthCount, 2))
        return -1;
    double sum = 0;
    for (std::int64_t f = 0; f < owner->frameCount(); ++f)
        sum += owner->rawValue(unit, f, int(channel));
    return sum;
}

std::int64_t CorrelationSeqPlot::sourcePointCount() const
{
    return owner->frameCount();
}

bool CorrelationSeqPlot::isUpToDate() const
{
    // The results count as current while the frames, points and wavelengths number the same as
    // when they were computed. The three counts are set by computeCorrelations and
    // takeStoredResults, and this answer also decides whether the results are stored with the
    // plot.
    const SeqImage& s = owner->sequence();
    return !curves.empty() && computedFrames == s.sparsePointsPerPixel() && computedUnits == s.pointList.count() &&
           computedChannels == s.wavelengthCount;
}

double CorrelationSeqPlot::minimumLag() const
{
    // Line time x line count is the frame period of a line-timed recording.
    // Frames that carry their own times (a time table or a frame interval)
    // are that far apart instead, as the maximum lag also takes them.
    const std::int64_t n = owner->frameCount();
    const double last = owner->frameTime(std::max<std::int64_t>(n - 1, 0));
    // The mean distance of the frames in milliseconds: 1001 frames from 0 to 10 s give 10 * 1000 /
    // 1000 = 10 ms. At least two frames are needed for the division.
    if (last > 0 && n >= 2)
        return (last - owner->frameTime(0)) * 1000 / double(n - 1);
    const SeqImage& s = owner->sequence();
    return s.timeUnitMs() * double(s.lineCount());
}

double CorrelationSeqPlot::maximumLag() const
{
    const std::int64_t n = owner->frameCount();
    const double last = owner->frameTime(std::max<std::int64_t>(n - 1, 0));
    // The longest lag is a tenth of the recording in milliseconds, so 10 s give 1000 ms. Without
    // frame times the duration is taken from the line time, the line count and the number of time
    // points.
    if (last > 0)
        return last * 1000 / 10;
    const SeqImage& s = owner->sequence();
    return double(s.lineCount()) * s.timeUnitMs() * double(s.sparsePointsPerPixel()) / 10;
}

int CorrelationSeqPlot::computeCorrelations()
{
    computing = true;
    const SeqImage& s = owner->sequence();
    const std::int64_t n = s.pointList.count();
    // Too many points are refused before any work, and older results are dropped as well. The
    // computing flag must be taken back on this way out too.
    if (n > kMaxPixels) {
        clearResults();
        computing = false;
        return kStatusError;
    }
    const std::int64_t channels = std::min<std::int64_t>(s.wavelengthCount, 2);
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t c = 0; c < channels; ++c)
            list.emplace_back(i, c);
    const std::int64_t frames = owner->frameCount();
    // The list names each point and channel to correlate, and the callback delivers the trace for
    // one such pair through the plot's rawValue. It captures local variables by reference, so it
    // is valid only during this call.
    correlate(
        list,
        [&](std::int64_t u, std::int64_t c) {
            std::vector<double> x(std::size_t(std::max<std::int64_t>(frames, 0)));
            for (std::int64_t f = 0; f < frames; ++f)
                x[std::size_t(f)] = owner->rawValue(u, f, int(c));
            return x;
        },
        minimumLag(), maximumLag());
    // These are the counts isUpToDate compares with. The wavelength count is stored in full, not
    // cut to 2: with three wavelengths two channels are correlated, but 3 has to be remembered for
    // the comparison to hold.
    computedFrames = frames;
    computedUnits = n;
    computedChannels = s.wavelengthCount;
    computing = false;
    return 0;
}

namespace {

// Calls f with the sequence's sparse samples as the pointer type of its pixel
// type; every code that is none of the stored types reads as unsigned 16-bit.
template <class F>
void withSparseSamples(const SeqImage& s, F&& f)
{
    const void* block = s.sparseDataBlock();
    if (!visitPixels(s.pixelType_(), block, f))
        f(static_cast<const std::uint16_t*>(block));
}

// How many of the first n time points the block holds whole for every
// point p < points and channel c < channels.
std::int64_t timePointsHeld(const SeqImage& s, std::int64_t points, int channels, std::int64_t n)
{
    const std::int64_t stride = s.sparsePixelStride();
    const std::int64_t last = s.sparseSampleIndex(points - 1, channels - 1, 0);
    // The last sample of the first time point must lie in the block, otherwise not even one time
    // point is whole.
    if (stride <= 0 || last < 0 || last >= s.sparseDataLength())
        return 0;
    // Counts the steps of one stride that fit behind that sample. With 35 samples, a stride of 10
    // and last = 3, the samples 3, 13, 23 and 33 exist: (35 - 1 - 3) / 10 + 1 = 4.
    return std::min(n, (s.sparseDataLength() - 1 - last) / stride + 1);
}

} // namespace

void CorrelationSeqPlot::computeScanningFCS()
{
    const SeqImage& s = owner->sequence();
    if (s.scanningDataLoaded() != 1 || !s.sparseDataBlock())
        return;
    // At least one point is assumed, and no more than a frame has pixels, so the sample index used
    // for the length check stays within a frame.
    const std::int64_t points =
        std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t(this->points().size()), 1), s.pixelsPerFrame());
    const int channels = int(std::min<std::int64_t>(std::max<std::int64_t>(channelCount(), 1), s.wavelengthCount));
    const std::int64_t count = timePointsHeld(s, points, channels, s.sparsePointsPerPixel());
    if (count > 0) {
        // The block is the whole recording from its first time point, so it
        // starts a run of its own with the same set-up. Continuing the samples
        // that compute correlations fed from its own buffer would count the
        // frames twice and make the delayed samples of the first lags be read
        // from before the sequence's frames.
        const auto means = traceMeans;
        restartRun();
        traceMeans = means;
    }
    if (count > 0)
        withSparseSamples(s, [&](const auto* typed) {
            kv::CorrelationUI::computeScanningFCS(typed + s.sparseSampleIndex(0, 0, 0), count, s.sparsePixelStride(),
                                                  s.pixelsPerFrame(), 1, false);
        });
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::takeStoredResults()
{
    collectCurves();
    reload();
    const SeqImage& s = owner->sequence();
    const kv::corr::FcsUnit* u = firstUnit();
    // The stored results are marked as current only if their frames, points and channels fit the
    // sequence. Otherwise they are still shown, but the counts stay as they were.
    if (u && u->processedCount() == owner->frameCount() && std::int64_t(points().size()) == s.pointList.count() &&
        channelCount() == std::min<std::int64_t>(s.wavelengthCount, 2)) {
        computedFrames = owner->frameCount();
        computedUnits = s.pointList.count();
        computedChannels = s.wavelengthCount;
    }
}

void CorrelationSeqPlot::lockSource() {}

void CorrelationSeqPlot::unlockSource() {}

void CorrelationSeqPlot::redrawRequest()
{
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::selectionChanged()
{
    showSelectedSpikeDetection();
    // The selection decides which ROIs the plot shows, so the plot has to be drawn again.
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::setSpikeMode(bool on)
{
    kv::CorrelationUIonline::setSpikeMode(on);
    owner->invalidate(nullptr);
    // The timing units are built before the reload, and only if there are detections, since
    // without them the build would just return an error.
    if (on && owner->hasSpikeDetections())
        owner->spikeBrowser->buildSpikeTimingUnits(false);
    reload();
}

std::vector<std::pair<std::int32_t, std::int32_t>> CorrelationSeqPlot::spikeItems() const
{
    // The pairs are ROI first, then list, in list order: two lists of two ROIs give (0,0), (1,0),
    // (0,1), (1,1).
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (int u = 0; u < 2; ++u)
        for (std::size_t r = 0; r < owner->spikeLists[std::size_t(u)].size(); ++r)
            out.emplace_back(std::int32_t(r), u);
    return out;
}

void CorrelationSeqPlot::closeWindow()
{
    kv::CorrelationUIonline::closeWindow();
}

int CorrelationSeqPlot::message(messageT* m)
{
    if (m && m->code == 31043)
        return owner->message(m);
    return kv::CorrelationUIonline::message(m);
}

SpikeTimingBrowser* CorrelationSeqPlot::spikeTimingDataSet()
{
    return owner->spikeBrowser.get();
}

int CorrelationSeqPlot::spikeTimingBrowserMessage(messageT* m)
{
    SpikeTimingBrowser* b = spikeTimingDataSet();
    if (!m || !b || !b->viewCommand)
        return kStatusNotSupported;
    // A menu query carries the command in param1 and only asks about it; otherwise the message
    // code itself is the command and is carried out.
    return m->code == msgMenuQuery ? b->viewCommand(m->param1, true) : b->viewCommand(m->code, false);
}

std::int64_t CorrelationSeqPlot::spikeCount(int list, std::int64_t roi) const
{
    const EventDetectSeqSpike* d = owner->spikeDetection(list, roi);
    // The answer is 0 both for an ROI without a detection and for one whose detection found
    // nothing.
    return d ? std::int64_t(d->sets[list].events.size()) : 0;
}

int CorrelationSeqPlot::maxEventsPerBin(int list, std::int64_t roi, double binWidth) const
{
    const EventDetectSeqSpike* d = owner->spikeDetection(list, roi);
    // The leading :: is needed because this method has the same name and would hide the free
    // function.
    return d ? ::maxEventsPerBin(*d, d->sets[list], float(binWidth)) : 0;
}

void CorrelationSeqPlot::exportSpikeEvents(int list, std::int64_t roi, std::string* text,
                                           std::vector<std::int32_t>* counts, std::vector<double>* times,
                                           double binWidth) const
{
    // Without a detection none of the outputs is touched, so the caller should have set them up
    // beforehand.
    if (const EventDetectSeqSpike* d = owner->spikeDetection(list, roi))
        eventTimesText(*d, d->sets[list], text, counts, times, float(binWidth));
}

void CorrelationSeqPlot::showSelectedSpikeDetection()
{
    if (!owner->spikeBrowser || !isSpikeTimingTabShown())
        return;
    // The pointer keeps the last selected item, and it is used only when the count is exactly 1,
    // which also means it is not null.
    const Item* one = nullptr;
    int selected = 0;
    for (const Item& i : items)
        if (i.selected) {
            one = &i;
            ++selected;
        }
    EventDetectSeqSpike* d = nullptr;
    if (selected == 1 && one->isSpike() && (one->unit == 0 || one->unit == 1))
        d = owner->spikeDetection(one->unit, one->roi);
    if (d) {
        // A single selected spike item of list 0 or 1 puts its detection into the information
        // window. Any other selection makes the window let go of its subject.
        if (SeqPlotBase::showEventInfo)
            SeqPlotBase::showEventInfo(d);
    } else if (EventDetect::infoWindowForget()) {
        EventDetect::infoWindowForget()(nullptr);
    }
}

int CorrelationSeqPlot::exportAllPolesToIgor(const std::string& prefix, std::int64_t k, int m)
{
    const SeqImage& s = owner->sequence();
    // Point k's time points from the sparse samples, a column apart (none
    // without loaded samples or for a point the frames do not hold).
    std::vector<double> x;
    if (s.sparseDataBlock() && k >= 0 && k < std::min<std::int64_t>(s.pointList.count(), s.pixelsPerFrame())) {
        // Asking for k + 1 points and one channel makes the length check end at the samples of
        // point k itself, so each index read below lies within the block.
        x.resize(std::size_t(timePointsHeld(s, k + 1, 1, s.sparsePointsPerPixel())));
        withSparseSamples(s, [&](const auto* typed) {
            const std::int64_t stride = s.sparsePixelStride(), first = s.sparseSampleIndex(k, 0, 0);
            for (std::size_t j = 0; j < x.size(); ++j)
                x[j] = double(typed[first + std::int64_t(j) * stride]);
        });
    }
    BurgResult b;
    if (const int st = burgCoefficients(x, m, b); st != 0)
        return st;
    // The second wave holds just the running index 0, 1, 2 and so on, as the horizontal axis for
    // the coefficients. For k = 2 and prefix "p" the waves are named p_3 and p_freq_3.
    std::vector<double> index(b.d.size());
    for (std::size_t i = 0; i < index.size(); ++i)
        index[i] = double(i);
    const std::string coefName = stringf("%s_%d", prefix.c_str(), int(k + 1));
    const std::string freqName = stringf("%s_freq_%d", prefix.c_str(), int(k + 1));
    igor::Wave coef, freq;
    // Each step runs only if the one before it returned 0, so the first failure is the status
    // returned. Both waves have to be loaded before the Display command names them.
    int st = igor::makeWave(coef, coefName, b.d.data(), std::int64_t(b.d.size()), "", "", false, 1, 0, 0, 0);
    if (st == 0)
        st = igor::makeWave(freq, freqName, index.data(), std::int64_t(index.size()), "", "", false, 1, 0, 0, 0);
    if (st == 0)
        st = igor::channel().loadWave(coef, true);
    if (st == 0)
        st = igor::channel().loadWave(freq, true);
    if (st == 0)
        st = igor::send(stringf("Display %s vs %s", coef.name.c_str(), freq.name.c_str()));
    return st;
}

// ---------------------------------------------------------------- the spike-timing browser

void SpikeTimingBrowserSparse::clear()
{
    // The pairs hold plain pointers to the sums that clearSums drops, so both must always be
    // emptied together.
    pairs.clear();
    pairs.shrink_to_fit();
    clearSums();
    // The view must not keep rows of the sums just dropped.
    if (rowsChanged)
        rowsChanged();
}

int SpikeTimingBrowserSparse::buildSpikeTimingUnits(bool traceMode)
{
    SeqPlotWithCorrelation& p = *owner;
    // This test comes before the clear, so a call without detections leaves the present units in
    // place.
    if (!traceMode && !p.hasSpikeDetections())
        return kStatusError;
    clear();
    SeqImage& s = p.sequence();
    const std::int64_t F = std::max<std::int64_t>(p.frameCount(), 0);
    // The mean frame interval turns peak indices into times: 101 frames from 0 to 5 s give 0.05 s.
    // With fewer than two frames it is 1, which avoids a division by zero.
    const double interval = F < 2 ? 1 : (p.frameTime(F - 1) - p.frameTime(0)) / double(F - 1);
    const double lastTime = F > 0 ? p.frameTime(F - 1) : 0;
    // Without frame times the duration is computed from the line time in milliseconds, and the
    // factor 0.001 turns it into seconds.
    const double duration = lastTime > 0 ? lastTime
                                         : double(s.lineCount()) * s.timeUnitMs() * double(s.sparsePointsPerPixel()) * 0.001;
    const std::string code = sequenceTimeCode(s.exp_time, s.exp_time_subsec);
    const std::int64_t R = std::max<std::int64_t>(p.roiCount(), 0);
    const bool named = s.wavelengthCount >= 2;
    for (int i = 0; i < p.spikeListCount(); ++i) {
        std::vector<std::vector<double>> trains(static_cast<std::size_t>(R));
        std::vector<std::vector<float>> values(static_cast<std::size_t>(R));
        std::vector<double> means(static_cast<std::size_t>(R)), variances(static_cast<std::size_t>(R));
        for (std::int64_t r = 0; r < R; ++r) {
            // In trace mode the plot values themselves, with their mean and variance, stand in for
            // spikes. Otherwise the spike times are used, and an ROI without a detection keeps an
            // empty train.
            if (traceMode) {
                std::vector<float>& v = values[std::size_t(r)];
                v.reserve(std::size_t(F));
                for (std::int64_t f = F - 1; f >= 0; --f)
                    v.push_back(p.calcPlotValues(r, f, i));
                traceMeanAndVariance(v, means[std::size_t(r)], variances[std::size_t(r)]);
            } else if (const EventDetectSeqSpike* d = p.spikeDetection(i, r)) {
                trains[std::size_t(r)] = d->spikeTimes(interval);
            }
        }
        // The list number appears only with two or more wavelengths. For the second list, the pair
        // of the first and third ROI is shown as [2]1-3, and its units are named 2_1 and 2_3.
        const std::string namePrefix = named ? stringf("%d_", i + 1) : std::string();
        const std::string shownPrefix = named ? stringf("[%d]", i + 1) : std::string();
        auto unitName = [&](std::int64_t r) { return stringf("%s%d", namePrefix.c_str(), int(r + 1)); };
        auto fill = [&](SpikeTimingSum& u) {
            u.expName = code;
            u.duration = duration;
            u.binnedMode = traceMode;
            u.baseBin = interval;
            u.dirty = true;
        };
        // First one unit for each ROI with itself, then one for each pair of different ROIs. Four
        // ROIs give 4 + 6 = 10 units per list, so the number grows with the square of the ROI
        // count.
        for (std::int64_t r = 0; r < R; ++r) {
            auto u = std::make_unique<SpikeTimingSum>();
            fill(*u);
            u->name1 = unitName(r);
            u->isAuto = true;
            u->pairName = stringf("%s%d", shownPrefix.c_str(), int(r + 1));
            u->train1 = trains[std::size_t(r)];
            if (traceMode) {
                u->rate1 = values[std::size_t(r)];
                u->mean1 = means[std::size_t(r)];
                // Rounding can push the variance of a flat trace slightly below 0, and its square
                // root would not be a number.
                u->sd1 = std::sqrt(std::max(variances[std::size_t(r)], 0.0));
            }
            // The plain pointer has to be recorded before the unit is moved away, since u is empty
            // afterwards. The -1 marks a unit without a second ROI.
            pairs.push_back({i, std::int32_t(r), -1, u.get()});
            appendSum(std::move(u));
        }
        for (std::int64_t a = 0; a + 1 < R; ++a)
            for (std::int64_t b = a + 1; b < R; ++b) {
                auto u = std::make_unique<SpikeTimingSum>();
                fill(*u);
                u->name1 = unitName(a);
                u->name2 = unitName(b);
                u->pairName = stringf("%s%d-%d", shownPrefix.c_str(), int(a + 1), int(b + 1));
                u->train1 = trains[std::size_t(a)];
                u->train2 = trains[std::size_t(b)];
                if (traceMode) {
                    u->rate1 = values[std::size_t(a)];
                    u->rate2 = values[std::size_t(b)];
                    u->mean1 = means[std::size_t(a)];
                    u->sd1 = std::sqrt(std::max(variances[std::size_t(a)], 0.0));
                    u->mean2 = means[std::size_t(b)];
                    u->sd2 = std::sqrt(std::max(variances[std::size_t(b)], 0.0));
                }
                pairs.push_back({i, std::int32_t(a), std::int32_t(b), u.get()});
                appendSum(std::move(u));
            }
    }
    fileName = code + ".spike";
    // The view recomputes and shows the units.
    if (rowsChanged)
        rowsChanged();
    s.setModified(true);
    return 0;
}

void SpikeTimingBrowserSparse::selectionChanged(const std::vector<std::int64_t>& selectedUnits)
{
    kv::CorrelationUI& c = *owner->correlation;
    std::vector<std::int64_t> rows;
    for (std::int64_t k : selectedUnits) {
        if (k < 0 || k >= std::int64_t(sums.size()))
            continue;
        for (const Pair& pr : pairs) {
            if (pr.unit != sums[std::size_t(k)].sum.get())
                continue;
            // A pair selects the rows of both its ROIs, while the -1 of a single unit is passed
            // over. Units that share an ROI add its row more than once.
            for (std::int32_t roi : {pr.roiA, pr.roiB})
                if (roi >= 0)
                    if (const std::int64_t row = c.findSpikeItem(roi, pr.list); row >= 0)
                        rows.push_back(row);
        }
    }
    c.setSelection(rows);
}

void SpikeTimingBrowserSparse::rowsSelected(const std::vector<std::int64_t>& ids)
{
    std::vector<std::int64_t> units;
    for (std::int64_t id : ids)
        if (rowKind(id) != 0 && (units.empty() || units.back() != rowSum(id)))
            units.push_back(rowSum(id));
    selectionChanged(units);
}

bool SpikeTimingBrowserSparse::doControl(std::int64_t tag)
{
    if (tag != 1611)
        return false;
    // The status of the dialog is not passed on; true only says that the control was handled here.
    owner->runSpikeDetectionDialog();
    return true;
}
