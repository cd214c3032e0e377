/*
 * Searches an image sequence for events by moving squares of growing size over it and running
 * event detection on the trace of each square. The modal dialog starts run() on the main thread,
 * which hands the plan to worker() in the background; trial() runs in parallel per column and
 * returns to the main thread to compute its trace and to add its result node. finish() trims
 * overlapping nodes and wakes the dialog, and end() restores or replaces the ROIs. The node list,
 * ROIs and plot tables are changed on the main thread, while stopFlag and the life token reach
 * across threads.
 */
#include "seqplot/SeqPlotSearchEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImage.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "seqplot/SeqPlotBase.h"

namespace seqsearch {

// The shift is the number of steps per side: with shift 5 a side of 100 moves by 20 pixels, and a
// side of 8 by 1 (1.6 truncated). A shift of 0 or less, or NaN, gives single-pixel steps.
std::int32_t stepForSide(std::int32_t side, double shift)
{
    if (!(shift > 0))
        return 1;
    const double q = std::trunc(double(side) / shift);
    return q < 1 ? 1 : q > 2147483647.0 ? 2147483647 : std::int32_t(q);
}

std::vector<SizeStep> sizePlan(const Settings& s)
{
    std::vector<SizeStep> out;
    // Each side grows by a fraction 1 / inc of itself, at least by 1. From 8 with inc 5 the sides
    // run 8, 9, 10, 12, 14, 16, 19 and so on; an inc below 2 doubles the side each time.
    const std::int32_t inc = s.sizeInc < 2 ? 1 : s.sizeInc;
    // 64-bit sides: growing past the largest 32-bit side ends the plan instead of wrapping.
    for (std::int64_t side = s.sizeMin; side <= s.sizeMax; side += std::max<std::int64_t>(1, side / inc))
        out.push_back({std::int32_t(side), stepForSide(std::int32_t(side), s.shift)});
    return out;
}

std::vector<std::int32_t> rowOrigins(std::int32_t origin, std::int32_t h, const SizeStep& s)
{
    std::vector<std::int32_t> out;
    const std::int64_t end = std::int64_t(origin) + std::max(h, 0) - s.side;
    // A negative height reaches upwards from the origin: origin 20 and height -20 start at row 0.
    // The step is held at 1 or more, or the loop would not advance.
    for (std::int64_t y = std::int64_t(origin) + std::min(h, 0); y < end; y += std::max(s.step, 1))
        out.push_back(std::int32_t(y));
    return out;
}

std::int32_t columnCount(std::int32_t w, const SizeStep& s)
{
    // The count is known up front so that worker() can split the columns among threads. Width 100,
    // side 20 and step 4 leave 80 pixels of room, hence 20 columns; a square as wide as the region
    // gives none.
    const std::int64_t room = std::llabs(std::int64_t(w)) - s.side;
    return room <= 0 ? 0 : std::int32_t(room / std::max(s.step, 1));
}

std::string nodeTitle(std::int32_t side, std::int32_t x, std::int32_t y, long events)
{
    return stringf("%dx%d(%d,%d) %ld events", side, side, x, y, events);
}

} // namespace seqsearch

// ---------------------------------------------------------------- the result nodes

namespace seqsearch {

// Builds the tree entry of one square: the raw event records packed into one buffer, a child per
// event, and for the node itself the largest figures among its children, by which the tree is
// sorted.
NodePtr makeRoiNode(const rectT<int>& square, const std::vector<EventDetect::Unit>& events,
                    const std::function<double(std::int64_t)>& frameTimeMs)
{
    auto node = std::make_shared<RoiNode>();
    node->roi = square;
    node->title = nodeTitle(square.s.x, square.o.x, square.o.y, long(events.size()));
    node->events.resize(events.size() * EventDetect::kUnitSize);
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].write(node->events.data() + i * EventDetect::kUnitSize);
    // The first event alone decides whether the node gets a peak per SD. If it has a threshold
    // scale, it also supplies a value for the maximum, which starts far below any usual ratio.
    const bool sdKey = !events.empty() && events[0].thresholdScale > 0;
    double perSd = -1e20;
    for (const EventDetect::Unit& u : events) {
        EventNode e;
        e.peakPos = u.peak();
        // Titles show the peak time scaled by 0.001, so a time of 1500 ms reads "1.5".
        e.title = stringf("%.1f", frameTimeMs(u.peak()) * 0.001);
        e.peakAmp = u.value();
        if (u.thresholdScale > 0)
            e.peakPerSd = double(float(e.peakAmp) / u.thresholdScale);
        // The absolute area lets downward events count by their size.
        e.areaUnderCurve = std::abs(double(u.area));
        e.duration = (frameTimeMs(u.end()) - frameTimeMs(u.start())) * 0.001;
        // A plain pointer back to the owner: it holds only as long as something keeps the node
        // alive.
        e.parent = node.get();
        node->peakAmp = std::max(node->peakAmp, e.peakAmp);
        if (e.peakPerSd)
            perSd = std::max(perSd, *e.peakPerSd);
        node->areaUnderCurve = std::max(node->areaUnderCurve, e.areaUnderCurve);
        node->duration = std::max(node->duration, e.duration);
        node->children.push_back(std::move(e));
    }
    if (sdKey)
        node->peakPerSd = perSd;
    return node;
}

// Thins out overlapping nodes and returns those taken out, so that the caller can undo it. Mode 1
// prefers the larger summed area under the curve, mode 2 the larger square; other modes remove
// nothing. The survivors no longer overlap one another.
std::vector<NodePtr> trimNodes(std::vector<NodePtr>& nodes, int mode)
{
    std::vector<NodePtr> removed;
    if (mode != 1 && mode != 2)
        return removed;
    // Multiplied in 64 bits, as a 65536 x 65536 square would overflow 32.
    auto area = [](const RoiNode& n) { return std::llabs(std::int64_t(n.roi.s.x)) * std::llabs(std::int64_t(n.roi.s.y)); };
    auto aucSum = [](const RoiNode& n) {
        double s = 0;
        for (const EventNode& e : n.children)
            s += e.areaUnderCurve;
        return s;
    };
    // Intersecting with a non-empty overlap: touching edges do not count.
    auto overlap = [](const rectT<int>& a, const rectT<int>& b) {
        // Edges are ordered first, so rectangles with negative sizes compare correctly.
        const std::int64_t ax0 = std::min(a.o.x, a.o.x + a.s.x), ax1 = std::max(a.o.x, a.o.x + a.s.x);
        const std::int64_t ay0 = std::min(a.o.y, a.o.y + a.s.y), ay1 = std::max(a.o.y, a.o.y + a.s.y);
        const std::int64_t bx0 = std::min(b.o.x, b.o.x + b.s.x), bx1 = std::max(b.o.x, b.o.x + b.s.x);
        const std::int64_t by0 = std::min(b.o.y, b.o.y + b.s.y), by1 = std::max(b.o.y, b.o.y + b.s.y);
        return std::min(ax1, bx1) > std::max(ax0, bx0) && std::min(ay1, by1) > std::max(ay0, by0);
    };
    std::size_t i = 0;
    while (i < nodes.size()) {
        // A copy of the pointer, not a reference, since the erasures below shift the vector's
        // elements.
        const NodePtr a = nodes[i];
        bool flagged = false;
        std::size_t j = i + 1;
        while (j < nodes.size()) {
            const NodePtr b = nodes[j];
            if (!overlap(a->roi, b->roi)) {
                ++j;
                continue;
            }
            // The comparison is strict, so on a tie the later node stays and the earlier one goes.
            const bool aWins = mode == 2 ? area(*a) > area(*b) : std::abs(aucSum(*a)) > std::abs(aucSum(*b));
            if (aWins) {
                removed.push_back(b);
                nodes.erase(nodes.begin() + std::ptrdiff_t(j));
            } else {
                // A beaten node is only marked and goes on removing weaker ones. With overlapping
                // strengths 5, 3 and 9, the 5 removes the 3, loses to the 9 and is then removed
                // itself, which leaves the 9.
                flagged = true;
                ++j;
            }
        }
        if (flagged) {
            removed.push_back(a);
            // The next node slides into place i, so the index must not advance here.
            nodes.erase(nodes.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    return removed;
}

} // namespace seqsearch

// ---------------------------------------------------------------- the dialog

using seqsearch::NodePtr;

std::function<void(SeqPlotSearchEvents&)> SeqPlotSearchEvents::attachOutline;

// The one open dialog or null, returned by reference so that searchEventsForPlot() can set and
// clear it.
SeqPlotSearchEvents*& SeqPlotSearchEvents::current()
{
    static SeqPlotSearchEvents* p = nullptr;
    return p;
}

SeqPlotSearchEvents::SeqPlotSearchEvents(SeqPlotBase* p) : plot(p)
{
    // The preferences exist with their defaults from the first dialog on.
    settings();
    trimCondition();
}

SeqPlotSearchEvents::~SeqPlotSearchEvents()
{
    if (current() == this)
        current() = nullptr;
}

// Read anew from the preferences at each call. run() passes its copy to the worker, so fields
// edited during a search do not change the search under way.
seqsearch::Settings SeqPlotSearchEvents::settings()
{
    seqsearch::Settings s;
    s.sizeMin = std::int32_t(Pref("SeqPlotSearchEventRoiSizeMin", kv::Value(std::int64_t(8))).intValue(8));
    s.sizeMax = std::int32_t(Pref("SeqPlotSearchEventRoiSizeMax", kv::Value(std::int64_t(100))).intValue(100));
    s.sizeInc = std::int32_t(Pref("SeqPlotSearchEventRoiSizeInc", kv::Value(std::int64_t(5))).intValue(5));
    s.shift = Pref("SeqPlotSearchEventRoiShift", kv::Value(5.0)).doubleForKey(5);
    return s;
}

// The value is a mode of trimNodes(); 0 means no trimming after a search.
int SeqPlotSearchEvents::trimCondition()
{
    return int(Pref("SeqPlotSearchEventTrimCond", kv::Value(std::int64_t(1))).intValue(1));
}

// Has to come before run(), which empties the ROI list; end() gives back the kept list only if
// keptValid is set.
void SeqPlotSearchEvents::prepare()
{
    if (plot->eventDetectors.empty())
        plot->addEventDetection();
    // The whole list, each ROI copied: Cancel gives back every ROI, however many.
    kept = plot->sequence().rois();
    keptValid = true;
}

void SeqPlotSearchEvents::cleanTmroi()
{
    refsT<Roi>& r = plot->sequence().rois();
    while (r.count() > 0)
        r.removeLast();
}

// Trials finish in no fixed order, so sorting after every insertion keeps the tree stable. The
// title holds size and position and so separates squares whose figures are equal.
void SeqPlotSearchEvents::sort()
{
    // The tree's order: ascending by peak amplitude, then area, duration and title.
    std::stable_sort(content.begin(), content.end(), [](const NodePtr& a, const NodePtr& b) {
        if (a->peakAmp != b->peakAmp)
            return a->peakAmp < b->peakAmp;
        if (a->areaUnderCurve != b->areaUnderCurve)
            return a->areaUnderCurve < b->areaUnderCurve;
        if (a->duration != b->duration)
            return a->duration < b->duration;
        return a->title < b->title;
    });
    if (contentChanged)
        contentChanged();
}

void SeqPlotSearchEvents::addObjects(const std::vector<NodePtr>& nodes, bool undoable)
{
    content.insert(content.end(), nodes.begin(), nodes.end());
    // A step records what undo has to do: false, remove these nodes again, for an addition, and
    // true, add them back, for a removal.
    if (undoable)
        undoStack.push_back({false, nodes});
    sort();
}

void SeqPlotSearchEvents::removeObjects(const std::vector<NodePtr>& nodes, bool undoable)
{
    for (const NodePtr& n : nodes)
        content.erase(std::remove(content.begin(), content.end(), n), content.end());
    // Selected rows hold their nodes too; without this a removed node could still be shown or be
    // turned into a ROI by end().
    selection.erase(std::remove_if(selection.begin(), selection.end(),
                                   [&](const Selected& s) {
                                       return std::find(nodes.begin(), nodes.end(), s.node) != nodes.end();
                                   }),
                    selection.end());
    if (undoable)
        undoStack.push_back({true, nodes});
    sort();
}

void SeqPlotSearchEvents::undo()
{
    if (undoStack.empty())
        return;
    Step s = undoStack.back();
    undoStack.pop_back();
    // Applied as not undoable, or the change would land on the undo stack again. The opposite step
    // goes to the redo stack: after a trim, undo adds the nodes back and leaves {false, nodes} for
    // redo to remove them.
    if (s.add)
        addObjects(s.nodes, false);
    else
        removeObjects(s.nodes, false);
    redoStack.push_back({!s.add, s.nodes});
}

void SeqPlotSearchEvents::redo()
{
    if (redoStack.empty())
        return;
    Step s = redoStack.back();
    redoStack.pop_back();
    if (s.add)
        addObjects(s.nodes, false);
    else
        removeObjects(s.nodes, false);
    undoStack.push_back({!s.add, s.nodes});
}

void SeqPlotSearchEvents::trim(int mode)
{
    std::vector<NodePtr> removed = seqsearch::trimNodes(content, mode);
    if (removed.empty())
        return;
    undoStack.push_back({true, removed});
    // A new edit makes the undone steps obsolete. If nothing was trimmed, the early return leaves
    // them available.
    redoStack.clear();
    sort();
}

// A selected event stands for its whole node, and a node selected through several rows is
// collected once, so that the undo step lists it once.
void SeqPlotSearchEvents::deleteSelectedNodes()
{
    std::vector<NodePtr> nodes;
    for (const Selected& s : selection)
        if (s.node && std::find(nodes.begin(), nodes.end(), s.node) == nodes.end())
            nodes.push_back(s.node);
    if (nodes.empty())
        return;
    removeObjects(nodes, true);
    redoStack.clear();
}

void SeqPlotSearchEvents::selectionChanged(const std::vector<std::pair<NodePtr, std::int64_t>>& rows)
{
    selection.clear();
    for (const auto& [node, event] : rows)
        if (node)
            selection.push_back({node, event});
    if (selection.empty()) {
        showResult(nullptr, nullptr);
        return;
    }
    const Selected& first = selection.front();
    // An index outside the children, such as a negative one, means that the row is the ROI itself;
    // showResult() then picks the event.
    const bool isEvent = first.event >= 0 && first.event < std::int64_t(first.node->children.size());
    showResult(first.node.get(), isEvent ? &first.node->children[std::size_t(first.event)] : nullptr);
}

// Borrows ROI 0 and the plot's tables to compute the trace of one square, then puts both back.
// Calls must not overlap, which trial() ensures by running them on the main thread.
std::vector<float> SeqPlotSearchEvents::fillTrace(const rectT<int>& square)
{
    SeqImage& s = plot->sequence();
    std::vector<float> trace(static_cast<std::size_t>(std::max<std::int64_t>(s.frameCount(), 0)), 0.0f);
    const matTb<float> values = plot->values, background = plot->backgroundValues;
    const rectT<int> bounds = roiBoundsAtFrame(s.roiSet, 0, -1);
    const vec2<std::int32_t> bin = s.binning;
    const bool haveRoi = s.rois().count() > 0;
    // Squares are in binned pixels, ROIs in unbinned ones: with 2 x 2 binning {10, 20, 8, 8}
    // becomes {20, 40, 16, 16}.
    if (haveRoi)
        s.rois().replaceAt(new Roi(rectT<double>{double(square.o.x * bin.x), double(square.o.y * bin.y),
                                                 double(square.s.x * bin.x), double(square.s.y * bin.y)}),
                           0);
    s.calcRoiTimeCoursesNow();
    for (std::size_t i = 0; i < trace.size(); ++i)
        trace[i] = plot->storedValue(0, std::int64_t(i), 0);
    // The tables go back only after the trace is read, because the calculation has put the
    // square's values in their place.
    plot->values = values;
    plot->backgroundValues = background;
    if (haveRoi)
        s.rois().replaceAt(new Roi(rectT<double>{double(bounds.o.x), double(bounds.o.y), double(bounds.s.x),
                                                 double(bounds.s.y)}),
                           0);
    return trace;
}

void SeqPlotSearchEvents::run()
{
    runTitle = "Stop";
    if (hasController())
        setItemString(1, runTitle);
    undoStack.clear();
    redoStack.clear();
    content.clear();
    selection.clear();
    if (contentChanged)
        contentChanged();
    running = true;
    stopFlag.store(false);
    if (plot->eventDetectors.empty())
        plot->addEventDetection();
    // The detector's parameters are recorded once here and loaded by each trial, so that all
    // squares are judged alike even if the detector's dialog is used meanwhile.
    plot->eventDetectors[0]->paramsToRecord(evParam.data(), true);
    SeqImage& s = plot->sequence();
    // Leaves a single small ROI, whose place 0 fillTrace() and showResult() then fill with their
    // squares.
    cleanTmroi();
    s.insertRoi(rectT<double>{0, 0, 1, 1}, -1);
    s.updateTimeCoursePlots();
    const seqsearch::Settings set = settings();
    rectT<int> region;
    if (s.isTiled()) {
        // A tiled sequence uses the size of its first sub-rectangle, but counted from the origin.
        region = s.subRect(0);
        region.o = {0, 0};
    } else {
        region = s.subRect(0);
    }
    // The background block holds only a weak reference to the life token, so it does nothing if
    // the dialog is gone before it starts.
    std::weak_ptr<int> alive = life;
    kv::dispatch::globalAsync([this, set, region, alive] {
        if (!alive.expired())
            worker(set, region);
    });
}

void SeqPlotSearchEvents::worker(seqsearch::Settings set, rectT<int> region)
{
    const std::int32_t x0 = region.o.x, y0 = region.o.y, w = region.s.x, h = region.s.y;
    std::weak_ptr<int> alive = life;
    // Queued steps test the token when they run, not when they are posted, since the dialog may
    // end in between.
    auto post = [alive](std::function<void()> f) {
        kv::dispatch::async([alive, f] {
            if (!alive.expired())
                f();
        });
    };
    for (const seqsearch::SizeStep& st : seqsearch::sizePlan(set)) {
        // The flag is tested per size, per row and per trial, so a stop takes effect without
        // working through the rest of the plan.
        if (stopFlag.load())
            break;
        post([this, st] {
            currentSize = stringf("%d x %d", st.side, st.side);
            if (hasController())
                setItemString(10, currentSize);
        });
        const std::int32_t columns = seqsearch::columnCount(w, st);
        for (std::int32_t y : seqsearch::rowOrigins(y0, h, st)) {
            if (stopFlag.load())
                break;
            const double span = double(std::abs(h) - st.side);
            // Percent of the rows within the current size: with height 108 and side 8, row offset
            // 25 gives 25. A span of 0 would divide by 0.
            const double done = span > 0 ? double(y - std::min(h, 0) - y0) / span * 100 : 0;
            post([this, done] {
                progress = done;
                if (hasController())
                    setItemInteger(8, long(done));
            });
            kv::dispatch::parallelFor(std::size_t(std::max(columns, 0)), [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i)
                    trial(x0 + std::min(w, 0) + std::int32_t(i) * st.step, y, st.side);
            });
        }
    }
    // Posted after a stop as well, because running is cleared only in finish() and the dialog
    // cannot close before that.
    post([this] { finish(); });
}

void SeqPlotSearchEvents::trial(std::int32_t x, std::int32_t y, std::int32_t side)
{
    if (stopFlag.load())
        return;
    // Each trial has its own detector, so parallel trials share no detection state; only the trace
    // calculation takes turns on the main thread.
    EventDetectSearchSeq d;
    d.bind(plot, 0);
    d.paramsFromRecord(evParam.data(), true);
    d.resetScanAll();
    const rectT<int> square{x, y, side, side};
    // The sequence's ROIs and the plot's tables change only on the main thread.
    kv::dispatch::sync([&] { d.trace = fillTrace(square); });
    d.detectRange(0, std::int64_t(d.trace.size()) - 1, false, true);
    std::vector<EventDetect::Unit> events;
    for (const EventDetect::Set& s : d.sets)
        events.insert(events.end(), s.events.begin(), s.events.end());
    if (events.empty())
        return;
    std::weak_ptr<int> alive = life;
    // The node is built and added on the main thread, which owns the list. Search results are not
    // undoable one by one.
    kv::dispatch::async([this, alive, events, square] {
        if (alive.expired())
            return;
        const SeqImage& s = plot->sequence();
        addObjects({seqsearch::makeRoiNode(square, events, [&](std::int64_t f) { return s.timeOfFrame(f); })},
                   false);
    });
}

void SeqPlotSearchEvents::finish()
{
    // Trimming goes through trim(), so the first undo after a search brings back the nodes it
    // dropped.
    trim(trimCondition());
    runTitle = "Run";
    currentSize.clear();
    if (hasController()) {
        setItemString(1, runTitle);
        setItemString(10, currentSize);
    }
    // Cleared before the event is posted, as the woken loop tests it to decide whether to end.
    running = false;
    // Wakes the modal loop, which ends now when an end was asked for.
    if (kv::host::DialogHost* h = kv::host::dialogHost(); h && window())
        h->postApplicationDefinedEvent(window(), 1, kWakeTag, 0);
}

void SeqPlotSearchEvents::showResult(const seqsearch::RoiNode* node, const seqsearch::EventNode* event)
{
    SeqImage& s = plot->sequence();
    rectT<int> r{0, 0, 0, 0};
    std::int64_t frame = 0;
    if (node) {
        r = node->roi;
        // Without a chosen event the strongest one in either direction is shown: of the peaks 2,
        // -5 and 3 it is -5. A null node shows an empty ROI at frame 0.
        if (!event && !node->children.empty()) {
            event = &node->children[0];
            for (const seqsearch::EventNode& e : node->children)
                if (std::abs(e.peakAmp) > std::abs(event->peakAmp))
                    event = &e;
        }
        if (event)
            frame = event->peakPos;
    }
    const vec2<std::int32_t> bin = s.binning;
    if (s.rois().count() > 0)
        s.rois().replaceAt(new Roi(rectT<double>{double(r.o.x * bin.x), double(r.o.y * bin.y), double(r.s.x * bin.x),
                                                 double(r.s.y * bin.y)}),
                           0);
    s.calcRoiTimeCourses();
    s.setCurrentFrame(frame, true);
    plot->invalidate(nullptr);
}

// Code 2 puts back the ROIs kept by prepare(), code 3 replaces them with the selected squares. Any
// other code leaves the list as it stands.
void SeqPlotSearchEvents::end(long code)
{
    SeqImage& s = plot->sequence();
    if (code == 2 && keptValid) {
        s.rois() = kept;
    } else if (code == 3) {
        cleanTmroi();
        // Several selected events of one node yield a single ROI.
        std::vector<const seqsearch::RoiNode*> chosen;
        for (const Selected& sel : selection)
            if (sel.node && std::find(chosen.begin(), chosen.end(), sel.node.get()) == chosen.end())
                chosen.push_back(sel.node.get());
        const vec2<std::int32_t> bin = s.binning;
        for (const seqsearch::RoiNode* n : chosen)
            s.addRectRoi(rectT<double>{double(n->roi.o.x * bin.x), double(n->roi.o.y * bin.y),
                                       double(n->roi.s.x * bin.x), double(n->roi.s.y * bin.y)});
    }
    s.updateTimeCoursePlots();
    plot->eventsStale = true;
}

void SeqPlotSearchEvents::showSettingsFields()
{
    if (!hasController())
        return;
    const seqsearch::Settings s = settings();
    setItemText(11, "%d", int(s.sizeMin));
    setItemText(12, "%d", int(s.sizeMax));
    setItemText(13, "%d", int(s.sizeInc));
    setItemText(14, "%g", s.shift);
    // The item's values are one above the condition: conditions 0 to 2 show as 1 to 3, and
    // storeSettingsFields() subtracts the 1 again.
    setItemInteger(15, std::clamp(trimCondition(), 0, 2) + 1);
}

void SeqPlotSearchEvents::storeSettingsFields()
{
    if (!hasController())
        return;
    auto integer = [this](long tag) { return kv::Value(std::int64_t(std::llround(itemDoubleValue(tag)))); };
    Pref("SeqPlotSearchEventRoiSizeMin").setValue(integer(11));
    Pref("SeqPlotSearchEventRoiSizeMax").setValue(integer(12));
    Pref("SeqPlotSearchEventRoiSizeInc").setValue(integer(13));
    Pref("SeqPlotSearchEventRoiShift").setValue(kv::Value(itemDoubleValue(14)));
    Pref("SeqPlotSearchEventTrimCond").setValue(kv::Value(std::int64_t(std::llround(itemDoubleValue(15))) - 1));
}

void SeqPlotSearchEvents::control(long tag)
{
    switch (tag) {
    case 1:
        if (running) {
            requestStop();
        } else {
            // The fields have to be stored first, because run() reads its settings from the
            // preferences.
            storeSettingsFields();
            run();
        }
        break;
    case 2:
    case 3:
        // Ending only asks the worker to stop and notes the code; the modal loop returns it once
        // running is false, so the dialog outlives its worker.
        requestStop();
        quitMode = tag;
        break;
    case 4:
        if (!plot->eventDetectors.empty())
            plot->eventDetectors[0]->openDialog(0, nullptr, 1);
        break;
    // Tag 5 trims by the size of the squares, tag 6 by the area under the curve.
    case 5: trim(2); break;
    case 6: trim(1); break;
    default: break;
    }
}

long SeqPlotSearchEvents::dialogLoop()
{
    prepare();
    // Stays 0 if the window cannot be loaded; end() then keeps the ROIs and just refreshes the
    // plots.
    long endCode = 0;
    if (loadNibWindow("DialogSeqPlotSearchEvents") == 0 && hasController()) {
        kv::host::Window* w = window();
        if (w)
            w->setTitle(stringf("Search events [%s]", plot->title().c_str()));
        setItemString(10, "");
        showSettingsFields();
        if (attachOutline)
            attachOutline(*this);
        // The modal loop keeps the main queue running: the worker's steps on
        // the main thread (its traces, nodes and the finish) run inside it, so
        // the worker never waits on a blocked main thread.
        // The plot, the image and the utility panel lose their close boxes; the
        // image and the panel take their events, the plot's are dropped.
        kv::host::Window* plotWindow = plot->window();
        // Null windows, the dialog's own and repeats are left out, so each window is listed once.
        std::vector<kv::host::Window*> others;
        for (kv::host::Window* o : {plotWindow, plot->sequence().window(), BioImageUtilDlg::shared().window()})
            if (o && o != w && std::find(others.begin(), others.end(), o) == others.end())
                others.push_back(o);
        endCode = runModalPanel(
            w, nullptr,
            [this](long tag, const kv::host::ModalEvent&) -> long {
                if (tag >= 1 && tag <= 6)
                    control(tag);
                return quitMode && !running ? quitMode : 0;
            },
            &others, [plotWindow](const kv::host::ModalEvent& e) { return plotWindow && e.window == plotWindow; });
        if (w)
            w->orderOut();
    }
    end(endCode);
    return endCode;
}

int searchEventsForPlot(SeqPlotBase* plot)
{
    // While a search is open, a second request only brings its window up, whichever plot asked.
    if (SeqPlotSearchEvents* s = SeqPlotSearchEvents::current()) {
        if (kv::host::Window* w = s->window())
            w->show();
        return 0;
    }
    SeqPlotSearchEvents dialog(plot);
    SeqPlotSearchEvents::current() = &dialog;
    const long code = dialog.dialogLoop();
    // The dialog lives on this stack frame, so the pointer must not outlast it.
    SeqPlotSearchEvents::current() = nullptr;
    return code == 2 ? kStatusCancelled : 0;
}
