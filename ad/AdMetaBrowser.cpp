// The record store's outline: rows, their properties, selection, double
// clicks, "dismiss", and dragging rows within and between stores.
#include "ad/AdMetaBrowser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <unistd.h>

#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/host.h"

namespace {

enum : int { colTitle = 1000, colComment = 1001, colTime = 1002, colInterval = 1003, propEditable = 3 };

// The token that marks this process's drags: dragged rows name stores by id,
// which mean nothing in another process.
std::uint64_t processToken()
{
    // A function-local static runs its initializer once, so drags started at different moments in
    // one process carry the same token. The process id is mixed into the random bits.
    static const std::uint64_t token = [] {
        std::random_device rd;
        return (std::uint64_t(rd()) << 32 ^ rd()) ^ std::uint64_t(::getpid());
    }();
    return token;
}

// One dragged row: the store and the row's indices.
struct DragRec {
    // The defaults of -1 mean "no index at this level", the same convention as in AdMetaRec.
    std::uint64_t store = 0;
    std::int32_t groupIndex = -1, meanIndex = -1, recordIndex = -1;
};
// Bytes per row on the pasteboard: 8 for the store id and 4 for each of three indices. It is
// spelled out because the struct in memory may be padded to a larger size.
constexpr std::size_t dragRecSize = 20;
constexpr std::size_t dragHeadSize = 8;

std::string idText(const AdConv* r) { return r ? r->dataId() : std::string(); }

}  // namespace

// Rounding down with floor keeps the fraction positive even before the epoch: -0.25 splits into
// second -1 and .750. Milliseconds are truncated, not rounded, so .9996 prints as .999 and can't
// overflow into a fourth digit.
std::string timeOfDayText(const char* separator, bool withMilliseconds, double seconds)
{
    const std::time_t t = std::time_t(std::floor(seconds));
    std::tm lt{};
    localtime_r(&t, &lt);
    char tail[16] = "";
    if (withMilliseconds)
        std::snprintf(tail, sizeof tail, ".%03d", int((seconds - std::floor(seconds)) * 1000));
    char b[64];
    std::snprintf(b, sizeof b, "%02d%s%02d%s%02d%s", lt.tm_hour, separator, lt.tm_min, separator, lt.tm_sec, tail);
    return b;
}

AdMetaBrowser::AdMetaBrowser(AdMeta& store) : store_(store)
{
    // Both hooks can be replaced after construction: acceptDrop calls them through the members and
    // does not reach for the host keyboard or the queue itself.
    optionKeyHeld = [] { return (kv::host::modifierFlags() & kv::host::ModOption) != 0; };
    afterDrag = [](std::function<void()> job) { kv::dispatch::async(std::move(job)); };
}

AdMetaBrowser::~AdMetaBrowser() = default;

std::string AdMetaBrowser::metaPasteboardType() { return "application/x-" + applicationIdentifier() + ".meta"; }

std::string AdMetaBrowser::title() const { return store_.dataFile.baseName(); }

// ---------------------------------------------------------------- rows

void AdMetaBrowser::reload()
{
    // Outline items identify rows by position, so the old items go before the rows they point at
    // are cleared.
    if (root())
        root()->setChildren({});
    rows.clear();
    AdMetaT& list = store_.groups;
    if (list.count() == 0)
        return;
    // Brings a stale or negative index into range, so -1 becomes 0 and 7 in a store of three
    // groups becomes 2. The list is known not to be empty here, so the upper bound is at least 0.
    store_.currentGroup = std::min<std::int64_t>(std::max<std::int64_t>(store_.currentGroup, 0),
                                                 std::int64_t(list.count()) - 1);
    // Sorting changes indices but not the groups' addresses, so the current group is remembered by
    // pointer and its new index is looked up afterwards.
    const AdMultiT* current = list.at(store_.currentGroup);
    for (auto& g : list.groups)
        g->prepareForBrowser();
    list.sortByDataId();
    store_.currentGroup = -1;
    for (std::size_t i = 0; i < list.count(); ++i)
        if (list.groups[i].get() == current)
            store_.currentGroup = std::int64_t(i);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> items;  // (id, parent) of the visible rows
    // Appends a row and returns its item id, which callers pass on as the parent of the rows
    // below. Hidden rows get an id too, but only visible ones are queued for the outline. A parent
    // is always appended before its children, so the queue can be replayed in order.
    auto addRow = [&](AdMetaRec r) {
        rows.push_back(r);
        if (r.visible)
            items.emplace_back(rows.size(), std::uint64_t(r.parentItem));
        return std::int64_t(rows.size());
    };
    // Example: the first group has a mean group of three records and one of a single record. The
    // group is item 1, the first mean group 2, its records 3 to 5, and the lone record 6 with
    // parent 1, since its mean group has no row.
    for (std::size_t gi = 0; gi < list.count(); ++gi) {
        AdMultiT* g = list.groups[gi].get();
        if (g->means.empty())
            continue;
        // The id that the next appended row will get, which is the group's topmost row whether
        // that turns out to be a group, a mean group or a record.
        if (std::int64_t(gi) == store_.currentGroup)
            store_.rowToSelect = std::int32_t(rows.size() + 1);
        std::int64_t groupParent = 0;
        bool groupVisible = true;
        if (g->means.size() >= 2) {
            groupParent = addRow({std::int32_t(gi), -1, -1, g, nullptr, nullptr, 0, true});
            groupVisible = g->expanded;
        }
        for (std::size_t mi = 0; mi < g->means.size(); ++mi) {
            AdMeanT* m = g->means[mi].get();
            std::int64_t recordParent = groupParent;
            bool recordVisible = groupVisible;
            if (m->members.size() >= 2) {
                recordParent =
                    addRow({std::int32_t(gi), std::int32_t(mi), -1, g, m, nullptr, groupParent, groupVisible});
                // A record shows only if every row above it is open; a closed group hides its
                // records even when their mean group is marked expanded.
                recordVisible = groupVisible && m->expanded;
            }
            for (std::size_t ri = 0; ri < m->members.size(); ++ri)
                addRow({std::int32_t(gi), std::int32_t(mi), std::int32_t(ri), g, m, m->members[ri].get(),
                        recordParent, recordVisible});
        }
    }
    // Group indices may have shifted, so itemSelected must rebuild the display even when the
    // selected index equals the old one. It is set before the selection below is made.
    store_.rebuildPending = true;
    // Without an outline the row list is still complete, so rowOf and rowList work with no view
    // attached.
    if (!root())
        return;
    for (const auto& [id, parent] : items)
        root()->addToParent(id, parent);
    if (OutlineViewHost* view = outline()) {
        view->reloadData();
        root()->reExpand();
        if (ListViewItem* item = root()->find(std::uint64_t(store_.rowToSelect)))
            view->selectItems({item}, true);
    }
}

// A negative mean makes the record argument irrelevant. As parents precede children, rowOf(2)
// yields the group's own row if it has one, otherwise its first mean group or record row. A group
// without mean groups has no row and gives -1.
std::int64_t AdMetaBrowser::rowOf(std::int32_t group, std::int32_t mean, std::int32_t record) const
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AdMetaRec& r = rows[i];
        if (r.groupIndex == group && (mean < 0 || r.meanIndex == mean) &&
            (mean < 0 || record < 0 || r.recordIndex == record))
            return std::int64_t(i);
    }
    return -1;
}

// Id 0 stands for the root and gives null, as does an id past the end. The pointer refers into the
// row vector, so it must not be kept across reload.
const AdMetaRec* AdMetaBrowser::rowOfItem(std::uint64_t id) const
{
    return id >= 1 && id <= rows.size() ? &rows[id - 1] : nullptr;
}

AdConv* AdMetaBrowser::rowRecord(const AdMetaRec& row) const
{
    if (row.record)
        return row.record;
    if (row.mean)
        return row.mean->first();
    return row.group ? row.group->firstRecord() : nullptr;
}

std::vector<std::uint64_t> AdMetaBrowser::selectedIds() const
{
    std::vector<std::uint64_t> ids;
    if (OutlineViewHost* view = outline())
        for (ListViewItem* item : view->selectedItems())
            ids.push_back(item->itemID);
    return ids;
}

void AdMetaBrowser::selectRow(std::int64_t row)
{
    OutlineViewHost* view = outline();
    ListViewItem* item = root() && row >= 0 ? root()->find(std::uint64_t(row) + 1) : nullptr;
    if (view && item)
        view->selectItems({item}, true);
}

// Sorting the ids gives row order instead of the order the view reports. The duplicate check
// matters when a group and one of its own records are both selected: the record is then reached
// twice but returned once.
std::vector<AdConv*> AdMetaBrowser::selectedRecords() const
{
    std::vector<AdConv*> out;
    auto take = [&out](AdConv* r) {
        if (r && std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(r);
    };
    std::vector<std::uint64_t> ids = selectedIds();
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t id : ids) {
        const AdMetaRec* row = rowOfItem(id);
        if (!row)
            continue;
        if (row->isRecordRow())
            take(row->record);
        else if (row->isMeanRow())
            for (const auto& r : row->mean->members)
                take(r.get());
        else
            for (const auto& m : row->group->means)
                for (const auto& r : m->members)
                    take(r.get());
    }
    return out;
}

// ---------------------------------------------------------------- properties

std::string AdMetaBrowser::timeText(const AdMetaRec& row) const
{
    auto t = [](const AdConv* r) { return r ? timeOfDayText(":", false, double(r->exp_time)) : std::string(); };
    if (row.isRecordRow())
        return t(row.record);
    // Rows above record level show a range from first to last record, such as "10:05:00-10:07:30".
    // A missing end leaves its side of the dash empty.
    const AdConv* first = row.isMeanRow() ? row.mean->first() : row.group->firstRecord();
    const AdConv* last = row.isMeanRow() ? row.mean->last() : row.group->lastRecord();
    return t(first) + "-" + t(last);
}

int AdMetaBrowser::itemData(std::uint64_t id, int property, kv::Value& data, bool set)
{
    const AdMetaRec* row = rowOfItem(id);
    if (!row)
        return kErrDataBrowserPropertyNotSupported;
    if (set) {
        // The comment column is the one property that can be written. What gets changed depends on
        // the row: a record's comment, a mean group's name or a group's comment. A value that is
        // not a string clears the text.
        if (property != colComment)
            return kErrDataBrowserPropertyNotSupported;
        const std::string text = data.asString() ? *data.asString() : std::string();
        if (row->isRecordRow())
            row->record->setComment(text);
        else if (row->isMeanRow())
            row->mean->name = text;
        else
            row->group->comment = text;
        return 0;
    }
    switch (property) {
    case colTitle:
        // Titles of mean groups and groups are made from the first and last record ids, joined by
        // two dots. The word in front of a mean group's title shows its membersListed state, which
        // a double click toggles.
        if (row->isRecordRow())
            data = kv::Value(row->record->dataId());
        else if (row->isMeanRow())
            data = kv::Value(std::string(row->mean->membersListed ? "multi" : "mean") + " " + idText(row->mean->first()) +
                             ".." + idText(row->mean->last()));
        else
            data = kv::Value("multi " + idText(row->group->firstRecord()) + ".." + idText(row->group->lastRecord()));
        return 0;
    case colComment:
        if (row->isRecordRow())
            data = kv::Value(std::string(row->record->comment));
        else
            data = kv::Value(row->isMeanRow() ? row->mean->name : row->group->comment);
        return 0;
    case colTime:
        data = kv::Value(timeText(*row));
        return 0;
    case colInterval: {
        // Group and mean rows show the figures of their representative record. A clock of 0.01
        // with divider 5 and a duration of 0.5 reads "0.05/500"; without a record the cell is
        // empty.
        const AdConv* r = rowRecord(*row);
        char b[64] = "";
        if (r)
            std::snprintf(b, sizeof b, "%.2f/%.0f", r->boardClock() * r->divider, r->duration * 1000);
        data = kv::Value(std::string(b));
        return 0;
    }
    case propEditable:
        data = kv::Value(true);
        return 0;
    case kItemPropertyContainer:
        data = kv::Value(!row->isRecordRow());
        return 0;
    default:
        return kErrDataBrowserPropertyNotSupported;
    }
}

// ---------------------------------------------------------------- expansion, selection, clicks

void AdMetaBrowser::itemWillExpand(std::uint64_t id)
{
    const AdMetaRec* row = rowOfItem(id);
    if (!row || row->isRecordRow())
        return;
    // The open state is stored in the group or mean group, not in the row, so it survives the
    // rebuilding of rows in reload.
    if (row->isGroupRow())
        row->group->expanded = true;
    else
        row->mean->expanded = true;
    if (!root())
        return;
    // Adds only direct children, found by their parent id. Deeper rows name another parent and
    // follow when that one expands.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].parentItem == std::int64_t(id))
            root()->addToParent(i + 1, id);
}

void AdMetaBrowser::itemDidCollapse(std::uint64_t id)
{
    const AdMetaRec* row = rowOfItem(id);
    if (!row || row->isRecordRow())
        return;
    if (row->isGroupRow())
        row->group->expanded = false;
    else
        row->mean->expanded = false;
}

void AdMetaBrowser::itemSelected(std::uint64_t id)
{
    if (store_.locked) {
        showAlert(kAlertStyleInformational, "Sweep cannot be changed at this moment.");
        return;
    }
    // Kept even when the id has no row, and capped because the stored field is 32 bits wide.
    store_.rowToSelect = std::int32_t(std::min<std::uint64_t>(id, INT32_MAX));
    const AdMetaRec* row = rowOfItem(id);
    if (!row)
        return;
    const std::int32_t mean = row->isGroupRow() ? -1 : row->meanIndex;
    const std::int32_t record = row->isRecordRow() ? row->recordIndex : -1;
    // Compared before the focus fields are overwritten; afterwards the difference would be lost.
    const bool changed = mean != store_.focusMean || record != store_.focusRecord;
    store_.focusMean = mean;
    store_.focusRecord = record;
    if (store_.rebuildPending || row->groupIndex != store_.currentGroup) {
        store_.currentGroup = row->groupIndex;
        store_.showGroup(true, true);
    } else if (changed) {
        // Within the group already shown, only the sweep changes: the record index if there is
        // one, else the mean index, with a group row counting as 0. It is limited to the shown
        // mean groups, so record 4 with three of them gives sweep 2, and with nothing shown the
        // result is 0.
        const std::int32_t sweep = record >= 0 ? record : std::max(mean, 0);
        const std::int32_t sweeps = store_.shown ? std::int32_t(store_.shown->means.size()) : 0;
        store_.displayedSweep = std::min(sweep, std::max(sweeps - 1, 0));
    }
}

void AdMetaBrowser::itemDoubleClicked(std::uint64_t id)
{
    const AdMetaRec* row = rowOfItem(id);
    if (!row)
        return;
    if (row->isMeanRow() && row->mean->members.size() > 1) {
        row->mean->membersListed = !row->mean->membersListed;
    } else if (row->isGroupRow()) {
        AdMultiT& g = *row->group;
        // Merging applies only if every mean group holds exactly one record. all_of is also true
        // for an empty group, hence the extra check before front() is used.
        const bool single = std::all_of(g.means.begin(), g.means.end(),
                                        [](const auto& m) { return m->members.size() == 1; });
        if (single && !g.means.empty()) {
            AdMeanT& first = *g.means.front();
            // After a full merge the group has a single mean group and loses its own row. The mean
            // group's row takes its place, so it inherits the open state.
            first.expanded = g.expanded;
            first.membersListed = false;
            // Records are taken from the back, so means a, b, c are merged by adding c, then b, to
            // a. Each mean group is dropped only after its record was accepted; a refusal stops
            // the loop and leaves the remaining ones in the group.
            while (g.means.size() > 1) {
                if (first.addRecord(*g.means.back()->members.front(), false) != 0)
                    break;
                g.means.pop_back();
            }
        }
    }
    reload();
}

// ---------------------------------------------------------------- dismiss

bool AdMetaBrowser::canDismiss() const
{
    const std::vector<std::uint64_t> ids = selectedIds();
    const AdMetaRec* row = ids.size() == 1 ? rowOfItem(ids.front()) : nullptr;
    return row && !row->isRecordRow();
}

// Works on the first selected row, while canDismiss asks for exactly one. A record row or an empty
// selection changes nothing apart from the reload.
void AdMetaBrowser::dismiss()
{
    const std::vector<std::uint64_t> ids = selectedIds();
    const AdMetaRec* row = ids.empty() ? nullptr : rowOfItem(ids.front());
    if (row && row->isGroupRow()) {
        AdMultiT* g = row->group;
        // The first mean group stays and each further one becomes a group: three mean groups end
        // as the old group plus two new ones. The raw pointer g survives growth of the list,
        // because the list owns groups through pointers.
        for (std::size_t i = 1; i < g->means.size(); ++i)
            store_.groups.addGroupWithMean(*g->means[i]);
        // The minimum keeps resize from growing an empty group, which would insert a null mean
        // group.
        g->means.resize(std::min<std::size_t>(g->means.size(), 1));
    } else if (row && row->isMeanRow()) {
        AdMultiT* g = row->group;
        AdMeanT* m = row->mean;
        // Decides where the split records go: if this is the group's only mean group they become
        // groups of their own, otherwise they become mean groups beside it.
        const bool alone = g->means.size() == 1;
        for (std::size_t i = 1; i < m->members.size(); ++i) {
            if (alone)
                store_.groups.appendSingleRecordGroup(*m->members[i]);
            else
                g->addRecordAsMean(*m->members[i], false);
        }
        // A mean row exists only for two or more members, so this can only shrink the list.
        m->members.resize(1);
    }
    reload();
}

int AdMetaBrowser::message(messageT* m)
{
    if (m->code == msgDismiss) {
        dismiss();
        return 0;
    }
    // Validation answers 0 for an enabled item and 1 for a disabled one. Validation of other
    // commands falls through to the base class.
    if (m->code == msgValidate && m->param1 == msgDismiss)
        return canDismiss() ? 0 : 1;
    return MyDataBrowser::message(m);
}

// ---------------------------------------------------------------- dragging

bool AdMetaBrowser::writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard)
{
    if (!pasteboard)
        return false;
    std::vector<std::uint8_t> data;
    // The token comes first and the rows follow in fixed little-endian form, so three rows take 8
    // + 3 * 20 = 68 bytes. An index of -1 is written as its unsigned bit pattern and becomes -1
    // again when acceptDrop casts it back.
    kv::appendLE64(data, processToken());
    for (std::int64_t i = 0; i < ids.count(); ++i) {
        // Ids without a row are left out, so the data can hold fewer entries than ids were given.
        const AdMetaRec* row = rowOfItem(*ids.at(i));
        if (!row)
            continue;
        kv::appendLE64(data, store_.id());
        kv::appendLE32(data, std::uint32_t(row->groupIndex));
        kv::appendLE32(data, std::uint32_t(row->meanIndex));
        kv::appendLE32(data, std::uint32_t(row->recordIndex));
    }
    kv::host::PasteboardWriter w;
    w.data.emplace_back(metaPasteboardType(), std::move(data));
    pasteboard->write({w});
    return true;
}

bool AdMetaBrowser::acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t /*childIndex*/)
{
    if (!pasteboard)
        return false;
    const std::vector<std::uint8_t> data = pasteboard->data(metaPasteboardType());
    // Rows of another process, or of a store that has closed, are refused.
    if (data.size() < dragHeadSize || kv::loadLE64(data.data()) != processToken())
        return false;
    std::vector<DragRec> entries;
    for (std::size_t at = dragHeadSize; at + dragRecSize <= data.size(); at += dragRecSize) {
        const std::uint8_t* p = data.data() + at;
        entries.push_back({kv::loadLE64(p), std::int32_t(kv::loadLE32(p + 8)), std::int32_t(kv::loadLE32(p + 12)),
                           std::int32_t(kv::loadLE32(p + 16))});
    }
    if (entries.empty())
        return true;
    // With Option held, entries are spread over successive groups instead of all landing on the
    // target. This needs a target row, so a drop on the root ignores the key.
    const bool option = id != 0 && optionKeyHeld && optionKeyHeld();
    // The spread goes by position in this list, so entries are put in group order first. The
    // stable sort keeps the dragged order among entries of the same group.
    if (option)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const DragRec& a, const DragRec& b) { return a.groupIndex < b.groupIndex; });

    // What an entry names in its store, looked up now: the entries' positions
    // stay valid during the drop, since the moved rows are removed after it.
    struct Source {
        AdMultiT* group = nullptr;
        AdMeanT* mean = nullptr;
        AdConv* record = nullptr;
    };
    // Turns indices into pointers, checking each level against the store as it is now. The only
    // negative index accepted is -1, and a group entry must have it at both lower levels.
    auto resolve = [](const DragRec& e, Source& s) {
        AdMeta* from = AdMeta::withId(e.store);
        if (!from || !(s.group = from->groups.at(e.groupIndex)))
            return false;
        if (e.meanIndex < 0)
            return e.meanIndex == -1 && e.recordIndex == -1;
        if (std::size_t(e.meanIndex) >= s.group->means.size())
            return false;
        s.mean = s.group->means[std::size_t(e.meanIndex)].get();
        if (e.recordIndex < 0)
            return e.recordIndex == -1;
        if (std::size_t(e.recordIndex) >= s.mean->members.size())
            return false;
        s.record = s.mean->members[std::size_t(e.recordIndex)].get();
        return true;
    };
    // A record placed onto a row, by the row's kind.
    auto recordOnto = [](const AdMetaRec& t, const AdConv& r, bool expand) {
        if (t.isGroupRow())
            return t.group->addRecordAsMean(r, false);
        if (t.isMeanRow())
            return t.mean->addRecord(r, expand);
        // A lone record, the only one in its group, is not turned into a mean group by the drop:
        // the new record becomes a second mean group beside it. On any other record row the new
        // record joins that record's mean group.
        if (t.mean->members.size() == 1 && t.group->means.size() == 1)
            return t.group->addRecordAsMean(r, expand);
        return t.mean->addRecord(r, expand);
    };

    AdMultiT* current = nullptr;
    bool placedAll = true, placedAny = false;
    // This pointer stays valid through the loop because the rows are not rebuilt until finishDrop.
    const AdMetaRec* target = rowOfItem(id);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const DragRec& e = entries[k];
        Source s;
        if (!resolve(e, s)) {
            placedAll = false;
            break;
        }
        int st = 0;
        // Dropped on the root, each entry becomes a group of its own; a whole group is copied.
        if (id == 0 || !target) {
            if (s.record)
                st = store_.groups.appendSingleRecordGroup(*s.record);
            else if (s.mean)
                st = store_.groups.addGroupWithMean(*s.mean);
            else
                store_.groups.groups.push_back(std::make_unique<AdMultiT>(*s.group));
        } else {
            AdMetaRec t = *target;
            if (option) {
                // Entry k goes to the k-th group after the target's: dropping three entries on
                // group 2 aims at groups 2, 3 and 4. Running out of groups ends the drop, and
                // entries already placed stay.
                const std::int64_t row = rowOf(target->groupIndex + std::int32_t(k));
                if (row < 0) {
                    placedAll = false;
                    break;
                }
                t = rows[std::size_t(row)];
            }
            if (!s.mean) {
                placedAll = false;  // a group cannot go into another group
                break;
            }
            if (!s.record) {
                st = t.group->addMean(*s.mean, !option);
            } else {
                st = recordOnto(t, *s.record, !option);
            }
            // The first group that received something becomes the current one in finishDrop.
            if (st == 0 && !current)
                current = t.group;
        }
        if (st != 0) {
            placedAll = false;
            break;
        }
        placedAny = true;
        // Reached only after the entry was placed, so a refused row keeps its source. Rows from
        // another store are not marked and remain there, which makes such a drop a copy.
        if (e.store == store_.id())
            store_.groups.markForRemoval({e.groupIndex, e.meanIndex, e.recordIndex});
    }
    // Scheduled even when a later entry failed, since the rows placed before it are already marked
    // and still have to be removed.
    afterDrag([this, current, placedAny] { finishDrop(current, placedAny); });
    return placedAll;
}

void AdMetaBrowser::finishDrop(AdMultiT* current, bool placed)
{
    // Removal shifts the indices, so the receiving group is searched for afterwards. The pointer
    // is only compared, never followed, and may be null after a drop on the root. The index then
    // stays -1, which reload raises to 0 if groups exist.
    store_.groups.removeMarked();
    store_.currentGroup = -1;
    for (std::size_t i = 0; i < store_.groups.count(); ++i)
        if (store_.groups.groups[i].get() == current)
            store_.currentGroup = std::int64_t(i);
    if (placed)
        reload();
}
