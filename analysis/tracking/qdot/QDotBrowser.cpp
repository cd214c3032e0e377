// The QDot track browsers' shared part: the cells and sort order of the
// common columns, expanding, the link between the selection and the active
// spot, segment and point, the context menu, dragging rows out to discard
// them, moving chunks between spots, and the MSD curves as text.
#include "analysis/tracking/qdot/QDotBrowser.h"

#include <algorithm>
#include <cmath>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/status.h"

// The one set of hooks is shared by all browsers and is created at the first call. Its functions
// may be empty, so callers test them before use.
QDotBrowserT::Hooks& QDotBrowserT::hooks()
{
    static Hooks h;
    return h;
}

QDotBrowserT::~QDotBrowserT() = default;

// Null without a tracker, and also while the tracker has no garbage spot.
spotT* QDotBrowserT::garbage() const { return tracker ? tracker->garbageSpot : nullptr; }

int QDotBrowserT::attachToOutlineView(OutlineViewHost* view)
{
    if (!view)
        return 0;
    attachOutlineView(view, nullptr);  // nothing when bound already
    attached = true;
    installContextMenu();
    return 0;
}

// Id 1 is items.at(0), and 0 stands for the outline's root, which has no row. The pointer leads
// into the table, so it must not be kept across analyse, which rewrites the table.
const LinkerID* QDotBrowserT::row(std::uint64_t id) const
{
    if (id == 0 || id > std::uint64_t(items.count()))
        return nullptr;
    return items.at(std::int64_t(id - 1));
}

namespace {

std::string fmtText(const char* f, auto... v) { return stringf(f, v...); }

// Frames of a segment's first and last points; 0 and 0 without points.
std::pair<std::int64_t, std::int64_t> segmentFrames(const segmentT* s)
{
    if (!s || s->points.count() == 0)
        return {0, 0};
    return {s->points.at(0)->frame, s->points.last()->frame};
}

}  // namespace

// Frames are stored from 0 and shown from 1, so a segment with points in frames 0 to 9 reads
// "1-10". A cell that is blank for this kind of row still returns true with empty text; false
// means that the column is not handled here.
bool QDotBrowserT::itemText(std::uint64_t id, int column, std::string& text)
{
    const LinkerID* r = row(id);
    if (!r || !r->spot)
        return false;
    switch (column) {
    case colFrames:
        if (!r->segment)
            text = fmtText("%ld-%ld", long(r->spot->firstFrame) + 1, long(r->spot->lastFrame) + 1);
        else if (r->point)
            text = fmtText("%ld", long(r->point->frame) + 1);
        else if (r->segment->points.count() > 0)
            text = fmtText("%ld-%ld", long(r->segment->points.at(0)->frame) + 1,
                           long(r->segment->points.last()->frame) + 1);
        else
            text.clear();
        return true;
    case colPoints:
        text = r->point ? std::string() : fmtText("%ld", long(r->points));
        return true;
    case colX:
        text = r->point ? fmtText("%.2f", double(r->point->x)) : std::string();
        return true;
    case colY:
        text = r->point ? fmtText("%.2f", double(r->point->y)) : std::string();
        return true;
    default: return false;
    }
}

// The cells are read-only, so set is refused. Other columns go through the virtual itemText, which
// lets a derived browser add its own texts without touching this method.
int QDotBrowserT::itemData(std::uint64_t id, int property, kv::Value& data, bool set)
{
    if (set || id == 0)
        return kErrDataBrowserPropertyNotSupported;
    const LinkerID* r = row(id);
    if (!r)
        return kErrDataBrowserPropertyNotSupported;
    // Spot and segment rows report themselves as containers even before their children are added,
    // because itemWillExpand fills them in on demand.
    if (property == kItemPropertyContainer) {
        data = kv::Value(r->point ? 0 : 1);
        return 0;
    }
    std::string text;
    if (!itemText(id, property, text))
        return kErrDataBrowserPropertyNotSupported;
    data = kv::Value(text);
    return 0;
}

// Negative puts a before b, and a missing row compares as equal. Frame ranges go by first frame
// and then by last, so 5-9 comes before 5-12.
double QDotBrowserT::compareItems(std::uint64_t a, std::uint64_t b, int property)
{
    const LinkerID* A = row(a);
    const LinkerID* B = row(b);
    if (!A || !B || !A->spot || !B->spot)
        return 0;
    switch (property) {
    case colNumber: return double(A->spotIndex) - double(B->spotIndex);
    case colFrames: {
        auto frames = [](const LinkerID* r) -> std::pair<std::int64_t, std::int64_t> {
            if (!r->segment)
                return {r->spot->firstFrame, r->spot->lastFrame};
            return segmentFrames(r->segment);
        };
        const auto fa = frames(A), fb = frames(B);
        if (fa.first != fb.first)
            return double(fa.first - fb.first);
        return double(fa.second - fb.second);
    }
    case colPoints: return double(A->points) - double(B->points);
    case colD: {
        const double da = A->segment ? A->segment->D : A->spot->D;
        const double db = B->segment ? B->segment->D : B->spot->D;
        if (!std::isfinite(da))
            return 1;
        if (!std::isfinite(db))
            return -1;
        return da - db;
    }
    default: return 0;
    }
}

std::vector<std::uint64_t> QDotBrowserT::selectedIDs() const
{
    std::vector<std::uint64_t> ids;
    if (OutlineViewHost* v = outline())
        for (ListViewItem* it : v->selectedItems())
            if (it)
                ids.push_back(it->itemID);
    return ids;
}

// An empty selection clears the active triple even while selectionFollows is off; the flag only
// stops a non-empty selection from replacing it.
void QDotBrowserT::selectionChanged()
{
    const std::vector<std::uint64_t> ids = selectedIDs();
    if (ids.empty()) {
        clearActive();
        return;
    }
    if (!selectionFollows)
        return;
    // The bottom-most selected row is the active one.
    const LinkerID* r = row(ids.back());
    if (!r)
        return;
    activeSpot = r->spot;
    activeSegment = r->segment;
    activePoint = r->point;
    // The image jumps only for a point row. The frame is checked first because the table also
    // lists points outside the image's frames.
    if (r->point && tracker && tracker->image) {
        SeqImageQdotTracker& im = *tracker->image;
        if (r->point->frame >= 0 && r->point->frame < im.frameCount())
            im.setCurrentFrame(r->point->frame, true);
        im.requestRedraw();
        im.updateToolWindow();
    }
}

// Searches depth first through the items now in the outline, so a row not yet added under its
// parent is not found. All three pointers must match: a spot row fits only when no segment or
// point is active.
ListViewItem* QDotBrowserT::activeItem(ListViewItem* under)
{
    if (!under)
        return nullptr;
    for (const auto& c : under->children()) {
        const LinkerID* r = row(c->itemID);
        if (r && r->spot == activeSpot && r->segment == activeSegment && r->point == activePoint)
            return c.get();
        if (ListViewItem* found = activeItem(c.get()))
            return found;
    }
    return nullptr;
}

void QDotBrowserT::selectActiveRow()
{
    if (!activeSpot || !root())
        return;
    ListViewItem* item = activeItem(root());
    if (!item)
        return;
    // With the flag off, selectionChanged does not take this selection for the user's and move the
    // image to the point's frame.
    selectionFollows = false;
    selectItems({item->itemID}, 1);
    selectionFollows = true;
}

// Children enter the outline only when their parent opens, which keeps it small while the table
// holds a row for every point. The expanded flag set here is what rebuildOutline reads later to
// open the same rows again.
void QDotBrowserT::itemWillExpand(std::uint64_t id)
{
    const LinkerID* r = row(id);
    if (!r || r->point || !root())
        return;
    std::vector<std::uint64_t> under;
    if (r->segment) {
        r->segment->expanded = true;
        for (std::int64_t i = 0; i < items.count(); ++i) {
            const LinkerID& q = *items.at(i);
            // The test for a point leaves out the segment's own row, which carries the same
            // segment pointer.
            if (q.segment == r->segment && q.point)
                under.push_back(std::uint64_t(i + 1));
        }
        root()->add(under.data(), std::int64_t(under.size()), id);
        return;
    }
    r->spot->expanded = true;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;  // (id, parent)
    // Point rows follow their segment's row directly in the table, so the last segment row seen is
    // their parent.
    std::uint64_t lastSegmentRow = 0;
    for (std::int64_t i = 0; i < items.count(); ++i) {
        const LinkerID& q = *items.at(i);
        if (q.spot != r->spot || !q.segment)
            continue;
        if (!q.point) {
            lastSegmentRow = std::uint64_t(i + 1);
            rows.push_back({lastSegmentRow, id});
        } else if (q.segment->expanded && lastSegmentRow) {
            // Points of a segment that was left open are added together with it, so reopening a
            // spot shows the same depth as before.
            rows.push_back({std::uint64_t(i + 1), lastSegmentRow});
        }
    }
    addRows(rows);
}

// Only the flag of this one row changes. The segments under a collapsed spot keep theirs, so those
// left open come back open.
void QDotBrowserT::itemDidCollapse(std::uint64_t id)
{
    const LinkerID* r = row(id);
    if (!r || r->point)
        return;
    if (r->segment)
        r->segment->expanded = false;
    else
        r->spot->expanded = false;
}

// Takes (id, parent) pairs and makes one add call per unbroken run of the same parent. The pairs
// (1,0) (2,1) (3,1) (9,0) give three calls: row 1 under the root, rows 2 and 3 under row 1, row 9
// under the root. A parent must therefore be listed before its children.
void QDotBrowserT::addRows(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows)
{
    if (!root())
        return;
    std::vector<std::uint64_t> work;
    work.reserve(10000);
    std::size_t i = 0;
    while (i < rows.size()) {
        const std::uint64_t parent = rows[i].second;
        work.clear();
        while (i < rows.size() && rows[i].second == parent)
            work.push_back(rows[i++].first);
        root()->add(work.data(), std::int64_t(work.size()), parent);
    }
}

// The order matters: the rows are opened and sorted first, and the active row is selected last,
// when the items it may lie under are back in place.
void QDotBrowserT::finishRebuild()
{
    ++shapeGeneration;
    OutlineViewHost* v = outline();
    if (!v)
        return;
    v->reloadData();
    root()->reExpand();
    root()->sortDescriptorsDidChange(v->sortDescriptors());
    selectActiveRow();
}

// One pass over the table is enough, because each spot row is followed by its segments and each
// segment row by its points. With spot row 1 open, segment row 2 closed and points in rows 3 and
// 4, the outline gets (1,0) and (2,1) only.
int QDotBrowserT::rebuildOutline()
{
    if (!outline() || !root())
        return kStatusError;
    selectionFollows = true;
    // The old items carry ids of the previous table, which may now name other rows, so they are
    // dropped before the new ones are added.
    root()->setChildren({});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    std::uint64_t spotRow = 0, segmentRow = 0;
    bool spotOpen = false, segmentOpen = false;
    for (std::int64_t i = 0; i < items.count(); ++i) {
        const LinkerID& q = *items.at(i);
        const std::uint64_t id = std::uint64_t(i + 1);
        if (!q.segment) {
            spotRow = id;
            spotOpen = q.spot && q.spot->expanded;
            rows.push_back({id, 0});
        } else if (!q.point) {
            segmentRow = id;
            // A segment left open inside a closed spot must count as closed, or its points would
            // be added under a row that is not listed.
            segmentOpen = spotOpen && q.segment->expanded;
            if (spotOpen)
                rows.push_back({id, spotRow});
        } else if (segmentOpen) {
            rows.push_back({id, segmentRow});
        }
    }
    addRows(rows);
    finishRebuild();
    return 0;
}

// ---- editing the tracks

void QDotBrowserT::moveSegments(spotT* dest, spotT* source, segmentT* segment)
{
    // Chunks are copied into dest and then dropped from source, not relinked, so pointers to the
    // old segment are invalid afterwards. Only D, the synaptic count, the class and the points are
    // carried over.
    if (!source || !tracker)
        return;
    auto copyInto = [&](const segmentT& s) {
        if (!dest)
            return;
        segmentT* n = QDotTrackerT::appendSegment(dest->chunks);
        if (!n)
            return;
        n->D = s.D;
        n->synapticCount = s.synapticCount;
        n->locationClass = s.locationClass;
        for (std::int64_t i = 0; i < s.points.count(); ++i)
            n->points.appendCopy(*s.points.at(i));
    };
    // Must run before the chunk is removed, so that this browser does not keep a pointer to it.
    auto clearIfActive = [&](const segmentT* s) {
        if (activeSegment == s) {
            activeSegment = nullptr;
            activePoint = nullptr;
        }
    };
    if (segment) {
        copyInto(*segment);
        clearIfActive(segment);
        for (auto* c = source->chunks.head; c; c = c->next)
            if (&c->value == segment) {
                source->chunks.remove(c, true);
                // The node has left the list, so the loop must not step on through it.
                break;
            }
        // A source that still has chunks stays in the tracks; an emptied one goes on to be removed
        // below.
        if (source->chunks.count() > 0)
            return;
    } else {
        // The chunks are not removed one by one here, as they go together with the source spot at
        // the end.
        for (auto* c = source->chunks.head; c; c = c->next) {
            copyInto(c->value);
            clearIfActive(&c->value);
        }
    }
    // Every pointer to the spot is reset before its node is removed: first the tracker's, then
    // those of the browsers.
    if (tracker->garbageSpot == source)
        tracker->garbageSpot = nullptr;
    // Both browsers of the result lose their hold on the spot.
    for (QDotBrowserT* b : {static_cast<QDotBrowserT*>(tracker->view3D ? &tracker->view3D->browser : nullptr),
                            static_cast<QDotBrowserT*>(&tracker->drawer.browser)}) {
        if (b && b->activeSpot == source)
            b->clearActive();
    }
    for (auto* n = tracker->spots.head; n; n = n->next)
        if (&n->value == source) {
            tracker->spots.remove(n, true);
            break;
        }
}

// Reads the Option key at the moment of the call, so the menu's Delete and a drop both split when
// it is held down.
int QDotBrowserT::discardItems(const std::vector<std::uint64_t>& ids)
{
    return discardItems(ids, (kv::host::modifierFlags() & kv::host::ModOption) != 0);
}

int QDotBrowserT::discardItems(const std::vector<std::uint64_t>& ids, bool option)
{
    if (ids.empty() || !tracker)
        return kStatusError;
    // The rows name objects by pointer: they are resolved before anything moves.
    std::vector<LinkerID> rows;
    for (std::uint64_t id : ids)
        if (const LinkerID* r = row(id))
            rows.push_back(*r);
    // Rows of spots already gone (removed by an earlier row) are skipped.
    auto alive = [&](const spotT* s) {
        // Compares addresses only and does not look into s, which may already be removed.
        for (auto* n = tracker->spots.head; n; n = n->next)
            if (&n->value == s)
                return true;
        return false;
    };
    // Looks into s, so alive must have confirmed the spot first.
    auto segmentAlive = [](const spotT* s, const segmentT* g) {
        for (auto* c = s->chunks.head; c; c = c->next)
            if (&c->value == g)
                return true;
        return false;
    };
    int status = 0;
    // From the top row down.
    for (auto it = rows.begin(); it != rows.end() && status == 0; ++it) {
        const LinkerID& r = *it;
        if (!r.spot || !alive(r.spot))
            continue;
        // A stretch is no chunk: its points are copied, the chunks stay.
        segmentT* seg = r.segment;
        // Only a segment found in the spot's chunk list can be moved. One that is not found is a
        // stretch in a browser that lists stretches, and a removed chunk otherwise.
        const bool isChunk = seg && segmentAlive(r.spot, seg);
        if (seg && !isChunk && !listsStretches())
            continue;  // a chunk deleted by an earlier row
        // Tested before the garbage spot, so a chunk can be split out of the garbage into a track
        // of its own. Each segment row gets its own new spot, while a whole spot cannot be split
        // off and ends the loop.
        if (option) {
            if (!seg) {
                status = kStatusError;
                break;
            }
            spotT* n = QDotTrackerT::appendSpot(tracker->spots);
            if (!n) {
                status = -108;
                break;
            }
            if (isChunk) {
                moveSegments(n, r.spot, seg);
            } else {
                segmentT* copy = QDotTrackerT::appendSegment(n->chunks);
                if (copy)
                    for (std::int64_t i = 0; i < seg->points.count(); ++i)
                        copy->points.appendCopy(*seg->points.at(i));
            }
            continue;
        }
        // What lies in the garbage spot can be deleted only as a whole and after a question. A
        // segment row of it, or Cancel, stops the loop, but rows handled before stay moved.
        if (r.spot == tracker->garbageSpot) {
            if (seg) {
                status = kStatusError;
                break;
            }
            if (alertf(nullptr, true, "discard gargage?") == kStatusCancelled) {
                status = kStatusError;
                break;
            }
            moveSegments(nullptr, r.spot, nullptr);
            tracker->garbageSpot = nullptr;
            continue;
        }
        // The garbage spot is made at the first delete that needs it.
        if (!tracker->garbageSpot)
            tracker->garbageSpot = QDotTrackerT::appendSpot(tracker->spots);
        if (!tracker->garbageSpot) {
            status = -108;
            break;
        }
        if (seg && !isChunk) {
            segmentT* copy = QDotTrackerT::appendSegment(tracker->garbageSpot->chunks);
            if (copy)
                for (std::int64_t i = 0; i < seg->points.count(); ++i)
                    copy->points.appendCopy(*seg->points.at(i));
            continue;
        }
        // For a spot row seg is null and all its chunks move. If both chunks of a spot are
        // selected, the first move leaves one chunk, the second empties the spot and removes it,
        // and later rows of that spot are skipped by alive.
        moveSegments(tracker->garbageSpot, r.spot, seg);
    }
    // Also after a refusal part-way: the rows must not refer to what moved.
    tracker->analyse();
    return status;
}

// ---- messages and the context menu

std::string QDotBrowserT::msdText(const std::vector<std::uint64_t>& ids)
{
    std::string text;
    if (!tracker)
        return text;
    QdotTrackerParamT& p = tracker->param;
    for (std::uint64_t id : ids) {
        const LinkerID* r = row(id);
        if (!r || !r->spot)
            continue;
        // A point row yields the curve of its whole segment, and a spot row that of all its points
        // within the image.
        const listT<CoordT>& pts = r->segment ? r->segment->points : r->spot->points;
        const std::int64_t n = pts.count();
        // At most 30 entries are asked for: 12 points give 12, 100 points give 30.
        const std::int64_t L = std::min<std::int64_t>(n, 30);
        // The result lands in the tracker's shared parameters, so it is written out before the
        // next row replaces it. A row without points gets only its heading.
        p.computeMsd(pts.data(), n, L, false);
        text += stringf("MSD of %sspot %d\n", r->segment ? "(part of) " : "", int(r->spotIndex) + 1);
        for (std::int64_t k = 0; n > 0 && k < L && k < p.msd.count(); ++k)
            text += stringf("%f\t%f\n", double(*p.lags.at(k)), double(*p.msd.at(k)));
    }
    return text;
}

// Handles the codes that the context menu carries as tags. Codes not handled here go to the base
// class.
int QDotBrowserT::message(messageT* m)
{
    if (!m)
        return kStatusNotSupported;
    switch (m->code) {
    case msgSelectAll: return 0;  // these browsers select nothing for select-all
    case msgMenuQuery:
        if (m->param1 == msgSelectAll)
            return 0;
        break;
    case msgSetVerified:
    case msgSetUnverified: {
        for (std::uint64_t id : selectedIDs())
            if (const LinkerID* r = row(id); r && r->spot)
                r->spot->verified = m->code == msgSetVerified;
        // Stretches exist only for verified spots, so a changed mark needs the whole pass, which
        // also renews the rows.
        if (tracker)
            tracker->analyse();
        return 0;
    }
    case msgDelete: {
        if (discardItems(selectedIDs()) != 0)
            return kStatusError;
        // After a successful delete nothing stays active, and the selection is emptied because the
        // ids now count rows of a new table.
        activeSpot = nullptr;
        activeSegment = nullptr;
        activePoint = nullptr;
        if (root())
            selectItems({}, 1);
        return 0;
    }
    case msgMsdToClipboard: {
        const std::string text = msdText(selectedIDs());
        // Without a host or pasteboard the text is dropped and the message still counts as
        // handled.
        if (kv::host::Host* h = kv::host::host())
            if (kv::host::Pasteboard* pb = h->generalPasteboard()) {
                pb->clear();
                pb->write({kv::host::PasteboardWriter::ofText(text)});
            }
        return 0;
    }
    default: break;
    }
    return MyDataBrowser::message(m);
}

// A query is answered with true without touching menu, which may then be null. The entries carry
// message codes as tags, and those that act on rows are enabled only while something is selected.
bool QDotBrowserT::buildContextMenu(bool queryOnly, menuT* menu)
{
    if (queryOnly)
        return true;
    if (!menu || !menu->nsMenu)
        return false;
    const bool any = !selectedIDs().empty();
    auto add = [&](const char* title, long tag, bool enabled, const char* why = nullptr) {
        if (kv::host::MenuItem* item = menu->nsMenu->addItem(title, "menuAction:", "", tag, 0)) {
            item->setEnabled(enabled);
            if (why)
                item->setToolTip(why);
        }
    };
    add("Set to Verified", msgSetVerified, any);
    add("Set to Unverified", msgSetUnverified, any);
    add("Delete", msgDelete, any);
    add("MSD plot to Clipboard", msgMsdToClipboard, any);
    // The circular analysis of tracks is not built: its entry stays, disabled,
    // and says so, whether or not the OpenCV library it would need is here.
    static const bool openCv = hooks().openCvFound ? hooks().openCvFound() : false;
    // The library is looked for once, at the first menu built, and the answer holds for all
    // browsers until the program ends.
    if (openCv)
        add("Circular analysis", msgCircularAnalysis, false, "The circular analysis of tracks is not part of the program");
    else
        add("Circular analysis (OpenCV is needed)", msgCircularAnalysis, false,
            "The circular analysis of tracks is not part of the program");
    return true;
}

void QDotBrowserT::itemDoubleClicked(std::uint64_t id)
{
    // The colour dialog of a track, from its colour cell.
    const LinkerID* r = row(id);
    // Only a spot row has no segment, so a double click in the colour column of a segment or point
    // row does nothing.
    if (!r || r->segment || !tracker || !hooks().colorDialog || !outline() || outline()->clickedColumn() != colColor)
        return;
    // The garbage spot is passed as -1 instead of its index. After OK, which is 0, the pass runs
    // again.
    const std::int64_t index = r->spot == tracker->garbageSpot ? -1 : r->spotIndex;
    if (hooks().colorDialog(*this, index) == 0)
        tracker->analyse();
}

// ---- dragging rows out

namespace {

// The application's identifier is part of the type, so rows dragged from another program do not
// match it.
std::string qdotItemType() { return "application/x-" + applicationIdentifier() + ".QDOTITEM"; }

}  // namespace

bool QDotBrowserT::writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard)
{
    if (!pasteboard)
        return false;
    // The ids index this browser's own table: the drag names the browser and
    // the table's generation, so only this browser, unchanged, takes it back.
    std::vector<std::uint8_t> data;
    // The layout is 8 bytes for the browser's address, 8 for the generation and 8 for each id, so
    // three rows make 40 bytes. acceptDrop reads the same order.
    kv::appendLE64(data, std::uint64_t(reinterpret_cast<std::uintptr_t>(this)));
    kv::appendLE64(data, tableGeneration);
    for (std::int64_t i = 0; i < ids.count(); ++i)
        kv::appendLE64(data, *ids.at(i));
    kv::host::PasteboardWriter w;
    w.data.emplace_back(qdotItemType(), std::move(data));
    pasteboard->write({w});
    return true;
}

bool QDotBrowserT::acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t)
{
    // Only a drop on the root, id 0, is taken; a drop onto a row is refused.
    if (!pasteboard || id != 0)
        return false;
    const std::vector<std::uint8_t> data = pasteboard->data(qdotItemType());
    // The two leading values need 16 bytes, and the rest must be whole ids of 8 bytes.
    if (data.size() < 16 || (data.size() - 16) % 8 != 0)
        return false;
    // The address is only compared as a number and never followed. Since discardItems runs
    // analyse, which raises the generation, the same drag data cannot be taken twice.
    if (kv::loadLE64(data.data()) != std::uint64_t(reinterpret_cast<std::uintptr_t>(this)) ||
        kv::loadLE64(data.data() + 8) != tableGeneration)
        return false;
    std::vector<std::uint64_t> ids;
    for (std::size_t at = 16; at < data.size(); at += 8) {
        const std::uint64_t v = kv::loadLE64(data.data() + at);
        // All ids are checked before anything moves, so one unknown id refuses the whole drop.
        // Data without ids ends as a refusal too, because discardItems fails on an empty list.
        if (!row(v))
            return false;
        ids.push_back(v);
    }
    return discardItems(ids) == 0;
}
