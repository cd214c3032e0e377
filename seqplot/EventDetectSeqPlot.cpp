#include "seqplot/EventDetectSeqPlot.h"

#include <algorithm>
#include <cmath>

#include "element/timeUnitTable.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "numeric/eventMeasures.h"
#include "platform/host.h"
#include "platform/status.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"
#include "seqplot/SparseImagePlot.h"

std::int64_t EventDetectSeqPlot::timeUnitCode() const
{
    return plot ? plot->sequence().plotTimeUnit : -1;
}

std::string EventDetectSeqPlot::unitText() const
{
    return plot && plot->sequence().ratioParams.ratioMode == 2 ? "%" : "";
}

double EventDetectSeqPlot::durationSec() const
{
    if (!plot)
        return 0;
    const SeqImage& image = plot->sequence();
    const std::int64_t frames = image.frameCount();
    const double last = image.timeOfFrame(frames - 1) * 0.001;
    if (last > 0)
        return last;
    return double(image.frameIntervalOrExposure()) * image.timeUnitMs() * double(frames) * 0.001;
}

std::int64_t EventDetectSeqPlot::firstVisibleSample() const
{
    return plot ? plot->frameIndexRange().first : 0;
}

std::int64_t EventDetectSeqPlot::lastVisibleSample() const
{
    return plot ? plot->frameIndexRange().second : 0;
}

int EventDetectSeqPlot::setTimeRange(double start, double end)
{
    if (!plot)
        return EventDetect::setTimeRange(start, end);
    plot->setTimeRangeStart(start);
    plot->setTimeRangeEnd(end);
    return 0;
}

void EventDetectSeqPlot::markChanged()
{
    EventDetect::markChanged();
    if (plot) {
        plot->sequence().setModified(true);
        plot->invalidate(nullptr);
    }
}

int EventDetectSeqPlot::openDialog(int mode, kv::host::Window* passThrough, int showApplyAll, void* unused)
{
    EventDetect* first = plot && !plot->eventDetectors.empty() ? plot->eventDetectors.front().get() : this;
    const int st = first == this ? EventDetect::openDialog(mode, passThrough, showApplyAll, unused)
                                 : first->openDialog(mode, passThrough, showApplyAll, unused);
    if (st != kStatusCancelled && plot)
        plot->sequence().setModified(true);
    return st;
}

namespace {

// The image's plots other than this one whose windows are shown, in the image's order.
std::vector<SeqPlotBase*> otherVisiblePlots(const SeqPlotBase& plot)
{
    std::vector<SeqPlotBase*> out;
    const listT<SeqPlot*>& plots = plot.sequence().plots;
    for (std::int64_t i = 0; i < plots.count(); ++i) {
        SeqPlot* p = *plots.at(i);
        auto* b = dynamic_cast<SeqPlotBase*>(p);
        if (b && b != &plot && b->windowVisible())
            out.push_back(b);
    }
    return out;
}

const char* const kOverlayChannelKey = "DialogEventDetectInfoPeakDispOverlayChan";

}  // namespace

std::optional<kv::host::PasteboardWriter> EventDetectSeqPlot::ownerPasteboardItem() const
{
    if (!plot)
        return std::nullopt;
    std::optional<kv::host::PasteboardWriter> item = plot->sequence().pasteboardItem();
    if (!item)
        return item;
    const int set = std::clamp(currentSet, 0, 3);
    const std::vector<Unit>& events = sets[set].events;
    if (currentEvent < 0 || std::size_t(currentEvent) >= events.size())
        return item;
    const Unit& e = events[std::size_t(currentEvent)];
    const std::int64_t frame = e.peakIndexAdjusted >= 0 ? e.peakIndexAdjusted : e.peakIndex;
    const int code = int(timeUnitCode());
    const std::string text = stringf("%@\nroi:%d, event# %d, peak time:%.3f %s", plot->titleWithFilters(), int(roi + 1),
                                     int(currentEvent + 1), timeForSample(frame) * timeUnitTable::factor(code) * 0.001,
                                     timeUnitTable::name(code, 0));
    item->data.emplace_back(applicationIdentifier() + ".Layout.additionalText",
                            std::vector<std::uint8_t>(text.begin(), text.end()));
    return item;
}

std::vector<std::string> EventDetectSeqPlot::overlayChannelNames() const
{
    std::vector<std::string> names;
    if (plot)
        for (SeqPlotBase* p : otherVisiblePlots(*plot))
            names.push_back(p->name + " plot");
    return names;
}

bool EventDetectSeqPlot::setupGraphOverlay(std::int64_t timeUnitCode, double t, double from, double to,
                                           double graphPlotHeight, vec2<double>& axisRange)
{
    overlayPlot = nullptr;
    if (!plot)
        return false;
    // 0 (the default) lays nothing over the graph; past the plots there is none either.
    const long chosen = long(Pref(kv::Value(std::string(kOverlayChannelKey)), kv::Value(0.0)).doubleForKey(0));
    const std::vector<SeqPlotBase*> others = otherVisiblePlots(*plot);
    if (chosen < 1 || chosen > long(others.size()))
        return false;
    SeqPlotBase* over = others[std::size_t(chosen - 1)];
    overlayPlot = over;
    std::vector<double> x, y;
    loadGraphOverlay(timeUnitCode, false, t, from, to, x, y);
    const vec2<double> own = over->displayedYRange();
    // The overlay's own span over its plot area, at that value per pixel over the graph's.
    const double ownHeight = std::abs(over->plotRect().s.y);
    const double scale = graphPlotHeight > 0 && ownHeight > 0 ? graphPlotHeight / ownHeight : 1.0;
    const double quarter = std::abs(own.y - own.x) * scale / 4;
    if (y.empty()) {
        axisRange = own;
        return true;
    }
    double lo = y.front() - quarter, hi = y.front() + quarter;
    for (double v : y) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    axisRange = {lo, hi};
    return true;
}

void EventDetectSeqPlot::loadGraphOverlay(std::int64_t timeUnitCode, bool, double t, double from, double to,
                                          std::vector<double>& x, std::vector<double>& y)
{
    x.clear();
    y.clear();
    auto* over = dynamic_cast<SeqPlotBase*>(overlayPlot);
    if (!over)
        return;
    const double f = timeUnitTable::factor(int(timeUnitCode));
    const std::int64_t frames = over->frameCount();
    for (std::int64_t i = 0; i < frames; ++i) {
        const double ft = over->frameTime(i) * f;
        if (ft < t + from)
            continue;
        if (ft > t + to)
            break;
        if (over->isNoShow(i))
            continue;
        x.push_back(ft - t);
        y.push_back(over->calcPlotValues(roi, i, 0));
    }
}

std::int64_t EventDetectSeqPlot::samplesForTime(double ms) const
{
    if (!plot)
        return 0;
    // Frames per millisecond over the plot's frames: a uniform interval.
    const auto [first, last] = plot->frameIndexRange();
    const double t0 = plot->frameTime(first), t1 = plot->frameTime(last);
    if (t1 == t0)
        return 0;
    return std::int64_t(std::trunc(double(last - first) / (t1 - t0) / 1000 * ms));
}

double EventDetectSeqPlot::timeForSample(std::int64_t i) const
{
    return plot ? plot->frameTime(i) * 1000 : 0;
}

bool EventDetectSeqPlot::isSampleExcluded(std::int64_t i) const
{
    return !plot || plot->isNoShow(i);
}

float EventDetectSeqPlot::sampleValue(std::int64_t i) const
{
    return plot ? plot->calcPlotValues(roi, i, unit) : 0.0f;
}

namespace {

// The plot whose values a detector's trace shows: the source of a
// correlation-coefficient plot, else the plot itself.
SeqPlotBase* displayedPlot(SeqPlotBase* plot)
{
    if (plot && plot->plotKind == SparseImageCorrelationCoefficientPlot::kKindCode)
        if (auto* c = dynamic_cast<SparseImageCorrelationCoefficientPlot*>(plot); c && c->sourcePlot)
            return c->sourcePlot;
    return plot;
}

}  // namespace

bool EventDetectSeqPlot::hasDisplayTrace() const
{
    return plot && plot->plotKind == SparseImageCorrelationCoefficientPlot::kKindCode;
}

float EventDetectSeqPlot::displayValue(std::int64_t i) const
{
    SeqPlotBase* p = displayedPlot(plot);
    return p ? p->calcPlotValues(roi, i, unit) : 0.0f;
}

float EventDetectSeqPlot::displayValueForExport(std::int64_t i) const
{
    SeqPlotBase* p = displayedPlot(plot);
    return p ? p->rawValue(roi, i, unit) : 0.0f;
}

float EventDetectSeqPlot::displayMaxValue() const
{
    return plot ? float(plot->displayedYRange().y) : 0.0f;
}

float EventDetectSeqPlot::displayMinValue() const
{
    return plot ? float(plot->displayedYRange().x) : 0.0f;
}

std::int64_t EventDetectSeqPlot::pointCount() const
{
    return plot ? plot->frameCount() : 0;
}

vec2<double> EventDetectSeqPlot::visibleTimeRange() const
{
    return plot ? plot->timeRange() : vec2<double>{0, 0};
}

int EventDetectSeqPlot::detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize)
{
    if (plot) {
        plot->eventsStale = true;
        plot->sequence().setModified(true);
    }
    return EventDetect::detectRange(first, last, baselineOnly, finalize);
}

void EventDetectSeqPlot::resetParameters()
{
    const std::int32_t ch = channel, tr = trace;
    bool enabled[4];
    for (int k = 0; k < 4; ++k)
        enabled[k] = sets[k].enabled;
    EventDetect::resetParameters();
    for (int k = 0; k < 4; ++k)
        sets[k].enabled = enabled[k];
    channel = ch;
    trace = tr;
}

std::string EventDetectSeqPlot::sourceName() const
{
    return plot ? stringf("%@-%d", plot->titleWithFilters(), int(roi + 1)) : std::string();
}

std::string EventDetectSeqPlot::sourceFolder() const
{
    return plot && plot->image ? plot->sequence().exportFolder() : std::string();
}

int EventDetectSeqPlot::openEnsemble()
{
    if (plot && SeqPlotBase::ensembleMaker)
        SeqPlotBase::ensembleMaker(*plot);
    return 0;
}

windowT* EventDetectSeqPlot::ownerWindow() const
{
    return plot;
}

void EventDetectSeqPlot::setNeedsDisplay()
{
    if (plot)
        plot->invalidate(nullptr);
}

namespace {

// The detector of the next (step 1) or previous (-1) ROI from the image's
// current one that has events in its current set, made the current ROI; none
// when no ROI has any.
EventDetectSeqPlot* stepToRoiWithEvents(SeqPlotBase& plot, int step)
{
    const std::int32_t n = std::int32_t(plot.eventDetectors.size());
    std::int32_t i = std::clamp<std::int32_t>(plot.activeRoi(), 0, n - 1);
    for (std::int32_t visited = 0; visited < n; ++visited) {
        i = (i + step + n) % n;
        EventDetectSeqPlot& d = *plot.eventDetectors[std::size_t(i)];
        const int set = std::clamp(d.currentSet, 0, 3);
        if (d.sets[set].events.empty())
            continue;
        plot.sequence().roiSet.activeRoi = std::clamp<std::int32_t>(i, 0, std::int32_t(plot.roiCount()) - 1);
        messageT m;
        m.code = 31263;
        m.objectRef = plot.image;
        broadcastMessageRecord(&m);
        return &d;
    }
    return nullptr;
}

}  // namespace

void EventDetectSeqPlot::nextEvent()
{
    const int set = std::clamp(currentSet, 0, 3);
    ++currentEvent;
    if (currentEvent < std::int32_t(sets[set].events.size()))
        return;
    if (!plot || plot->eventDetectors.size() < 2) {
        currentEvent = 0;
        return;
    }
    // This ROI keeps its last event as its current one (never one past it:
    // the information window still reads it while it moves on).
    --currentEvent;
    if (EventDetectSeqPlot* d = stepToRoiWithEvents(*plot, 1))
        d->currentEvent = 0;
}

void EventDetectSeqPlot::previousEvent()
{
    const std::int32_t was = currentEvent;
    --currentEvent;
    if (was >= 1)
        return;
    EventDetectSeqPlot* d = this;
    if (plot && plot->eventDetectors.size() >= 2) {
        d = stepToRoiWithEvents(*plot, -1);
        if (!d) {
            currentEvent = was;
            return;
        }
    }
    d->currentEvent = std::int32_t(d->sets[std::clamp(d->currentSet, 0, 3)].events.size()) - 1;
}

std::string EventDetectSeqPlot::eventCountText() const
{
    const std::string base = EventDetect::eventCountText();
    if (!plot)
        return base;
    return stringf("%@ (%ld/%ld)", base, long(plot->activeRoi() + 1), long(plot->eventDetectors.size()));
}

std::string EventDetectSeqPlot::allSetsText() const
{
    std::string out;
    for (int k = 0; k < 4; ++k) {
        const std::string t = eventsText(k);
        if (!t.empty())
            out += t + "\n\n";
    }
    return out;
}

std::string EventDetectSeqPlot::eventsText(int set) const
{
    if (!plot || set < 0 || set > 3)
        return std::string();
    const EventDetectSeqPlot* first = nullptr;
    for (const auto& d : plot->eventDetectors)
        if (!d->sets[set].events.empty()) {
            first = d.get();
            break;
        }
    if (!first)
        return std::string();
    std::vector<std::string> order;
    const std::map<std::string, std::string> labels = measureLabels(*first, order);
    const SeqImage& image = plot->sequence();
    std::string out = stringf("ROI (%s)\tleft (pix)\ttop (pix)\twidth (pix)\theight (pix)\tleft (\u00b5m)\ttop "
                              "(\u00b5m)\twidth (\u00b5m)\theight (\u00b5m)\tevent\t",
                              image.roiIsOval ? "oval" : "box");
    for (const std::string& k : order)
        out += labels.at(k) + "\t";
    out += "\n";
    const double um = image.scaleBar.pixelSizeUm;
    int r = 0;
    for (const auto& d : plot->eventDetectors) {
        ++r;
        const rectT<int> b = roiBoundsAtFrame(image.roiSet, d->roi, -1);
        const int v[4] = {b.left(), b.top(), b.right() - b.left(), b.bottom() - b.top()};
        const std::string micro = um > 0 ? stringf("%f\t%f\t%f\t%f", v[0] * um, v[1] * um, v[2] * um, v[3] * um)
                                         : std::string("-\t-\t-\t-");
        out += stringf("%d\t%d\t%d\t%d\t%d\t%@\n", r, v[0], v[1], v[2], v[3], micro);
        int e = 0;
        for (const EventMeasures& m : measureEvents(*d, d->sets[set])) {
            out += stringf("\t\t\t\t\t\t\t\t\t%d\t", ++e);
            for (const std::string& k : order)
                out += m.text(k) + "\t";
            out += "\n";
        }
    }
    return out;
}
