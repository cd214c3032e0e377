// The QDot tracks as tab-separated text: a header with the tracking
// parameters, then per spot its summary and, by mode, its segments, their
// points, the runs of synaptic and non-synaptic points, or a table of time,
// instant D and class; to the log window, the clipboard, a ".txt" file or
// Excel. The text-out dialog also writes the trajectory file instead.
#include <algorithm>
#include <cmath>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "foundation/cstring.h"
#include "foundation/log.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/defaults.h"
#include "foundation/ReplacingFile.h"
#include "platform/url.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

const char* locationName(std::int32_t c)
{
    // The classes are the single values 4, 2 and 1; a segment whose class was never set holds 0
    // and falls to the default text.
    switch (c) {
    case 4: return "synaptic";
    case 2: return "peri-synaptic";
    case 1: return "non-synaptic";
    default: return "unknown for synaptic";
    }
}

// The segment comparators of the sort by the outline's descriptors; each
// answer is reversed while the descending flag is set.
bool sortDescending = false;

// Orders by first frame, then by last frame: a segment over frames 5 to 9 comes before one over
// frames 5 to 12, and both come before one that starts at frame 6.
int compareSegmentFrames(const segmentT& a, const segmentT& b)
{
    // Empty segments are settled before any frame is read, because at(0) and last() below need at
    // least one point. In ascending order they go behind the segments that have points.
    if (a.points.count() == 0)
        return 1;
    if (b.points.count() == 0)
        return -1;
    const std::int32_t a0 = a.points.at(0)->frame, b0 = b.points.at(0)->frame;
    if (a0 != b0)
        return a0 < b0 ? -1 : 1;
    return a.points.last()->frame < b.points.last()->frame ? -1 : 1;
}

int compareSegmentPoints(const segmentT& a, const segmentT& b)
{
    return a.points.count() < b.points.count() ? -1 : 1;
}

int compareSegmentD(const segmentT& a, const segmentT& b)
{
    if (!std::isfinite(a.D) || !std::isfinite(b.D))
        return 1;
    // Segments with equal D fall back to the order of their frames.
    if (a.D != b.D)
        return a.D < b.D ? -1 : 1;
    return compareSegmentFrames(a, b);
}

// Compares the number of synaptic points, not their share of the segment: 3 of 4 points sorts
// below 5 of 50 when ascending. Equal counts fall back to frame order.
int compareSegmentSynaptic(const segmentT& a, const segmentT& b)
{
    if (a.synapticCount != b.synapticCount)
        return a.synapticCount < b.synapticCount ? -1 : 1;
    return compareSegmentFrames(a, b);
}

// Re-sorts the list's nodes in place (the records stay where they are).
void sortSegments(linkListT<segmentT>& list, const std::vector<SortDescriptor>& descriptors)
{
    // Only pointers to the nodes are sorted, and the links are rewritten afterwards, so pointers
    // held elsewhere to a segment stay valid.
    std::vector<linkListT<segmentT>::Container*> nodes;
    for (auto* n = list.head; n; n = n->next)
        nodes.push_back(n);
    // With one node or none there is nothing to order, and front() and back() below need a node.
    if (nodes.size() < 2)
        return;
    // The descriptors are applied from the last to the first. Each stable sort keeps the earlier
    // result among equals, so the first descriptor decides and the later ones only break its ties.
    // With no descriptors the list keeps its order.
    for (auto d = descriptors.rbegin(); d != descriptors.rend(); ++d) {
        sortDescending = !d->ascending;
        const int key = columnProperty(d->key);
        // Any column other than points, D and location, an unknown key included, sorts by frames.
        auto cmp = key == QDotBrowserT::colPoints     ? compareSegmentPoints
                   : key == QDotBrowserT::colD        ? compareSegmentD
                   : key == QDotBrowserT::colLocation ? compareSegmentSynaptic
                                                      : compareSegmentFrames;
        std::stable_sort(nodes.begin(), nodes.end(), [&](auto* a, auto* b) {
            const int c = cmp(a->value, b->value);
            return (sortDescending ? -c : c) < 0;
        });
    }
    sortDescending = false;
    list.head = nodes.front();
    list.tail = nodes.back();
    // Both links of every node are rebuilt from its place in the vector; the first gets no
    // previous and the last no next, which matches the head and tail set above.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->previous = i ? nodes[i - 1] : nullptr;
        nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    }
    list.changed();
}

// "L\tDmac" of a stretch's fit, or -1 and -1 for a rejected fit.
std::string fitText(const segmentT& s)
{
    // The text starts with a tab and the location name, so it can be appended directly after a D
    // value. Only a ratio above 0 counts as confined, since 0 is the record's mark for a fit that
    // is not.
    if (s.fit.ratio > 0)
        return stringf("\t%s\t%f\t%.5f", locationName(s.locationClass), double(s.fit.L), double(s.fit.Dmac));
    return stringf("\t%s\t%f\t%.5f", locationName(s.locationClass), -1.0, -1.0);
}

}  // namespace

// Turns the dialog's content index into the mode that resultsText switches on; index 2, for
// example, gives mode 5. An index outside 0 to 6 gives mode 4.
int QDotBrowserT::modeOfContent(int content)
{
    static const int modes[7] = {1, 2, 5, 3, 0, 4, 6};
    return content >= 0 && content <= 6 ? modes[content] : 4;
}

// Turns the dialog's destination index into the code used by writeResultsText: 0 gives 1
// (clipboard), 1 gives 0 (log), 2 gives 2 (file) and 3 gives 3 (Excel). Anything else gives the
// clipboard.
int QDotBrowserT::destinationOfChoice(int choice)
{
    static const int dest[4] = {1, 0, 2, 3};
    return choice >= 0 && choice <= 3 ? dest[choice] : 1;
}

// Fills main with the header and the tracks, and extra with the garbage track's text, so that the
// log can print the two separately while the other destinations join them. Modes 2, 3, 5 and 6
// also re-sort the tracks' own segment lists, and that order remains after the call.
void QDotBrowserT::resultsText(int mode, bool forLog, std::string& main, std::string& extra)
{
    main.clear();
    extra.clear();
    if (!tracker)
        return;
    QDotTrackerT& t = *tracker;
    const QdotTrackerParamT& p = t.param;
    const bool stretches = listsStretches();
    const char* word = stretches ? "segment" : "chunk";
    const bool hasMap = t.hasSynapseMap();
    if (forLog)
        main += "\n";
    std::string id = t.image ? t.image->dataId() : std::string();
    if (id.size() > 10)
        id.resize(10);
    main += stringf("QDot tracker: %s\nthreshold %.2f\tmax frame gaps for blinking %d\tinitial D %.5f\tpixel width "
                    "%.2f nm\tframe interval %.1f ms\twave length %ld nm\tnumerical aperture %.2f\n",
                    id.c_str(), double(p.thresholdUsed), int(p.maxFrameGap), double(p.initialD), double(p.pixelWidth),
                    double(p.frameInterval), long(p.wavelength), double(p.numericalAperture));
    // Column titles depend on the mode. Modes 0, 2, 3 and 5 share the default case, and its extra
    // columns follow what the segment rows append: fit values for stretches, a synaptic percentage
    // for chunks when there is a synapse map.
    switch (mode) {
    case 1: main += "spot\tpoints\tchunks\tD\n"; break;
    case 4: main += stringf("permissible fraction for syn/extra %d\n", int(p.permissibleFraction)); break;
    case 6: main += "spot\tchunk\tz\tx\ty\n"; break;
    default:
        main += stringf("%s\tpoints\tD", word);
        if (mode == 0 || stretches)
            main += "\tlocation\tL\tDmac";
        else if (hasMap)
            main += "\tsyn ratio";
        main += "\n";
        break;
    }
    // The spots in the outline's order (its top-level rows), else the table's.
    std::vector<const LinkerID*> spots;
    // The outline's top level also gives the sorted order on screen; rows that carry a segment are
    // skipped because only whole tracks are listed here.
    if (root() && outline()) {
        for (const auto& c : root()->children())
            if (const LinkerID* r = row(c->itemID); r && !r->segment)
                spots.push_back(r);
    } else {
        for (std::int64_t i = 0; i < items.count(); ++i)
            if (!items.at(i)->segment)
                spots.push_back(items.at(i));
    }
    const std::vector<SortDescriptor> descriptors = outline() ? outline()->sortDescriptors() : std::vector<SortDescriptor>{};
    for (const LinkerID* r : spots) {
        spotT& spot = *r->spot;
        // The number comes from the row's stored index, not from its place in this loop, so a
        // track keeps its number however the outline is sorted.
        const int s = int(r->spotIndex) + 1;
        // The total is counted over the chunks even when stretches are listed.
        std::int32_t total = 0;
        for (auto* c = spot.chunks.head; c; c = c->next)
            total += std::int32_t(c->value.points.count());
        linkListT<segmentT>& segments = stretches ? spot.stretches : spot.chunks;
        const int k = int(segments.count());
        const bool isGarbage = &spot == t.garbageSpot;
        // The summary mode writes one line per track, the garbage track included, straight into
        // main; it is done before the choice between main and extra.
        if (mode == 1) {
            main += stringf("%d\t%d\t%d\t%.5f\n", s, int(total), k, double(spot.D));
            continue;
        }
        std::string& out = isGarbage ? extra : main;
        if (mode != 6) {
            if (isGarbage) {
                out += stringf("spot (garbage) (%d point%s)\n", int(total), total > 1 ? "s" : "");
            } else {
                out += stringf("spot %d (%d point%s, %d %s%s), D = %.5f", s, int(total), total > 1 ? "s" : "", k, word,
                               k > 1 ? "s" : "", double(spot.D));
                // The share is taken of all the track's points: 3 synaptic points of 12 print as
                // 25.0%. A track without points prints 0.0 instead of dividing by zero.
                if (hasMap)
                    out += stringf(", synaptic %.1f%%", total > 0 ? 100.0 * spot.synapticCount / total : 0.0);
                out += "\n";
            }
        }
        if (mode == 0) {
            // For each class in the order synaptic, peri-synaptic, non-synaptic, only the stretch
            // with the most points is written. The strict comparison keeps the earlier of two
            // equally long ones, and a class without stretches gets no line.
            for (std::int32_t cls : {4, 2, 1}) {
                const segmentT* best = nullptr;
                for (auto* n = spot.stretches.head; n; n = n->next)
                    if (n->value.locationClass == cls && (!best || n->value.points.count() > best->points.count()))
                        best = &n->value;
                if (best)
                    out += stringf("%ld\t%.5f", long(best->points.count()), double(best->D)) + fitText(*best) + "\n";
            }
            continue;
        }
        // The segments are sorted before they are numbered, so the numbers written below follow
        // the outline's sort order.
        if (mode == 2 || mode == 3 || mode == 5 || mode == 6)
            sortSegments(segments, descriptors);
        if (mode == 6) {
            long j = 1;
            for (auto* n = segments.head; n; n = n->next, ++j)
                for (std::int64_t i = 0; i < n->value.points.count(); ++i) {
                    const CoordT& q = *n->value.points.at(i);
                    out += stringf("%d\t%ld\t%d\t%.4f\t%.4f\n", s, j, int(q.frame) + 1, double(q.x), double(q.y));
                }
            continue;
        }
        if (mode == 2 || mode == 3 || mode == 5) {
            // Gathers the points of all segments for the runs below, which may cross the borders
            // between chunks.
            std::vector<CoordT> collected;
            long j = 1;
            for (auto* n = segments.head; n; n = n->next, ++j) {
                const segmentT& g = n->value;
                out += stringf("%ld\t", j) + stringf("%ld\t%.5f", long(g.points.count()), double(g.D));
                if (stretches)
                    out += fitText(g);
                else if (hasMap)
                    out += stringf("\t%.1f%%", g.points.count() > 0 ? 100.0 * g.synapticCount / double(g.points.count()) : 0.0);
                out += "\n";
                if (mode == 3) {
                    for (std::int64_t i = 0; i < g.points.count(); ++i) {
                        const CoordT& q = *g.points.at(i);
                        out += stringf("\t%d (%.4f, %.4f)", int(q.frame) + 1, double(q.x), double(q.y));
                    }
                    out += "\n";
                }
                if ((mode == 3 || mode == 5) && !isGarbage)
                    for (std::int64_t i = 0; i < g.points.count(); ++i)
                        collected.push_back(*g.points.at(i));
            }
            // Runs are listed only for a track with both synaptic and other points; at a count of
            // 0 or of the full total there is no change of class to split it by.
            if ((mode == 3 || mode == 5) && !stretches && !isGarbage && spot.synapticCount > 0 &&
                spot.synapticCount < total) {
                // The points were collected in the segments' sort order, which may be by D or by
                // length, so they must be put back in frame order before runs are sought. Points
                // of the same frame keep their collected order.
                std::stable_sort(collected.begin(), collected.end(),
                                 [](const CoordT& a, const CoordT& b) { return a.frame < b.frame; });
                // Writes each unbroken run of one class with its frames, length and D. Classes 4,
                // 4, 2, 1, 1, 1 give a synaptic run of 2 and a non-synaptic run of 3; the
                // peri-synaptic point ends the first and belongs to neither. A missing frame does
                // not end a run, since only neighbours in the list are compared. Single points are
                // left out.
                auto runs = [&](std::int32_t cls) {
                    std::size_t i = 0;
                    while (i < collected.size()) {
                        if (collected[i].locationClass != cls) {
                            ++i;
                            continue;
                        }
                        std::size_t e = i;
                        while (e + 1 < collected.size() && collected[e + 1].locationClass == cls)
                            ++e;
                        const std::size_t n = e - i + 1;
                        if (n >= 2)
                            out += stringf("\t(z:%d-%d, n=%d)\t%.5f", int(collected[i].frame) + 1,
                                           int(collected[e].frame) + 1, int(n),
                                           double(QDotTrackerT::diffusionOf(t, collected.data() + i, std::int64_t(n),
                                                                            nullptr)));
                        i = e + 1;
                    }
                };
                out += "synaptic stretches:";
                runs(4);
                out += "\nnon-synaptic stretches:";
                runs(1);
                out += "\n";
            }
            continue;
        }
        if (mode == 4 && stretches && !isGarbage) {
            out += "z\ttime[sec]\tD\tsyn(2)/peri(1)/extra(0)\n";
            const std::int64_t n = spot.points.count();
            for (std::int64_t j = 0; j < n; ++j) {
                const CoordT& q = *spot.points.at(j);
                // D is estimated over a window that starts at point j and shrinks at the track's
                // end: with 10 points and 4 per estimate, point 6 still gets 4, point 8 gets 2 and
                // point 9 gets 1.
                const std::int64_t w = std::min<std::int64_t>(p.pointsPerEstimate, n - j);
                const double D = QDotTrackerT::diffusionOf(t, spot.points.at(j), w, nullptr);
                const double time = t.image ? t.image->timeOfFrame(q.frame) * 0.001 : 0.0;
                // The table has its own codes, 2, 1 and 0 for the classes 4, 2 and anything else,
                // so a point without a class also prints 0. The frame is written from 0 here,
                // while the other modes add 1.
                const int code = q.locationClass == 4 ? 2 : q.locationClass == 2 ? 1 : 0;
                out += stringf("%d\t%f\t%f\t%d\n", int(q.frame), time, D, code);
            }
        }
    }
}

int QDotBrowserT::writeResultsText(int mode, int destination)
{
    std::string main, extra;
    resultsText(mode, destination == 0, main, extra);
    switch (destination) {
    case 0:
        kv::log::printText(true, main);
        if (!extra.empty())
            kv::log::printText(false, extra);
        return 0;
    case 2: {
        std::string id = tracker && tracker->image ? tracker->image->dataId() : std::string();
        // Without a save panel hook there is no path, and the call ends as if the user had
        // cancelled.
        const std::optional<std::string> path = hooks().savePanel ? hooks().savePanel(id + ".txt") : std::nullopt;
        if (!path)
            return kStatusCancelled;
        // The text without terminating zeros, written whole through a
        // temporary file, so a failed write leaves no half file.
        fileT target(kv::fileUrl(*path));
        ReplacingFile out;
        if (kvStatus st = out.open(target))
            return int(st);
        if (kvStatus st = out.fork().write(std::int64_t(main.size()), main.data()))
            return int(st);
        if (!extra.empty())
            if (kvStatus st = out.fork().write(std::int64_t(extra.size()), extra.data()))
                return int(st);
        return int(out.commit(0x5843454C /* XCEL */, 0x54455854 /* TEXT */));
    }
    case 1:
    case 3: {
        // Excel gets its text by way of the clipboard as well: the text is placed there first, so
        // it remains available even when the paste hook is absent and the call returns not
        // supported.
        const std::string all = main + extra;
        if (kv::host::Host* h = kv::host::host())
            if (kv::host::Pasteboard* pb = h->generalPasteboard()) {
                pb->clear();
                pb->write({kv::host::PasteboardWriter::ofText(all)});
            }
        if (destination == 3)
            return hooks().pasteToExcel ? hooks().pasteToExcel(all) : kStatusNotSupported;
        return 0;
    }
    default: return 0;
    }
}

int QDotBrowserT::runTextOutDialog()
{
    std::shared_ptr<kv::Defaults> d = kv::Defaults::standard();
    // A preference that is missing or not a number reads as 0.
    auto intPref = [d](const char* key) {
        const kv::Value v = d ? d->value(key) : kv::Value();
        return v.isNumber() ? int(v.doubleValue()) : 0;
    };
    Hooks::TextOutChoice c;
    c.content = intPref("DialogQdotTextOut_content");
    c.isTraj = intPref("DialogQdotTextOut_isTraj") != 0;
    c.destination = intPref("DialogQdotTextOut_destination");
    // The chunk browser has no stretches to list.
    if (!listsStretches() && (c.content == 0 || c.content == 4 || c.content == 5))
        c.content = 1;
    if (!hooks().textOutDialog)
        return kStatusNotSupported;
    const std::optional<Hooks::TextOutChoice> chosen = hooks().textOutDialog(*this, c);
    if (!chosen)
        return kStatusCancelled;
    // The choices are stored before anything is written, so they are kept even if the export then
    // fails or its save panel is cancelled; cancelling this dialog leaves the old ones.
    if (d) {
        d->setValue("DialogQdotTextOut_content", kv::Value(chosen->content));
        d->setValue("DialogQdotTextOut_isTraj", kv::Value(chosen->isTraj ? 1 : 0));
        d->setValue("DialogQdotTextOut_destination", kv::Value(chosen->destination));
    }
    // The trajectory file takes precedence: the chosen content and destination are then not used.
    if (chosen->isTraj)
        return exportTrajectoryFile();
    return writeResultsText(modeOfContent(chosen->content), destinationOfChoice(chosen->destination));
}

int QDotBrowserT::exportTrajectoryFile()
{
    if (!tracker)
        return kStatusError;
    std::string id = tracker->image ? tracker->image->dataId() : std::string();
    const std::optional<std::string> path = hooks().savePanel ? hooks().savePanel(id + ".traj") : std::nullopt;
    if (!path)
        return kStatusCancelled;
    return writeTrajectoryFile(*tracker, *path);
}
