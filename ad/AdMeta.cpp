// The record store: groups of mean groups of record copies, and the ".meta"
// file that keeps them.
#include "ad/AdMeta.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/fileT.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"

namespace {

// Packs a four-character code with its first character in the highest byte, so "keLv" gives
// 0x6B654C76. The casts to an unsigned byte keep a character above 0x7F from sign-extending into
// its neighbours.
constexpr std::uint32_t codeOf(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Covers eight 4-byte numbers (32 bytes) and 128 bytes of padding. Reader and writer both depend
// on this total to find the group count that follows.
constexpr int windowBlockSize = 160;
// The largest record store file read: 4 bytes per record position.
constexpr std::int64_t maxMetaFileBytes = std::int64_t(1) << 30;

// Bytes above 0x7F come back as positive values, so they order after ASCII. Folding goes to upper
// case, which puts '_' (95) after the letters: "a_" sorts after "ab", whose 'b' counts as 66.
int foldedChar(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : static_cast<unsigned char>(c); }

// A cursor over the bytes of a record store file.
struct MetaReader {
    // A reference, not a copy: the buffer must outlive the reader.
    const std::vector<std::uint8_t>& bytes;
    // Stays at or below bytes.size(), because a read checks what is left before it advances. The
    // unsigned subtraction in left() relies on that.
    std::size_t pos = 0;
    // False reads numbers as little-endian, true as big-endian. It has to be settled from the
    // version before any other number is read.
    bool swapped = false;

    std::size_t left() const { return bytes.size() - pos; }
    int u32(std::uint32_t& v)
    {
        // A failed read leaves pos where it was and v unset, so callers must test the status
        // before using the value.
        if (left() < 4)
            return kStatusFileIO;
        v = kv::load32(bytes.data() + pos, !swapped);
        pos += 4;
        return 0;
    }
    int s32(std::int32_t& v)
    {
        std::uint32_t u;
        if (int st = u32(u))
            return st;
        v = std::int32_t(u);
        return 0;
    }
    // A length or count: negative is refused, and one that cannot fit in what
    // is left (each counted item taking at least itemBytes) runs past the end.
    int count(std::int32_t& n, std::size_t itemBytes)
    {
        if (int st = s32(n))
            return st;
        if (n < 0)
            return kStatusError;
        // The product is taken in 64 bits so that it cannot wrap: 2147483647 items of 8 bytes make
        // 17179869176. With 20 bytes left, 3 items of 8 are refused and 2 pass. This also bounds
        // the loops driven by the count.
        if (std::uint64_t(n) * itemBytes > left())
            return kStatusFileIO;
        return 0;
    }
    // A length followed by that many bytes, with no terminator. Length 0 gives an empty string.
    int text(std::string& out)
    {
        std::int32_t n;
        if (int st = count(n, 1))
            return st;
        out.assign(reinterpret_cast<const char*>(bytes.data() + pos), std::size_t(n));
        pos += std::size_t(n);
        return 0;
    }
};

// A data file named by a record store file: a plain name in its folder.
bool isPlainFileName(const std::string& name)
{
    // The name is joined to the store file's folder, so a slash or ".." would lead out of it, and
    // an embedded zero byte would cut the path short in C calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- groups

AdMultiT::AdMultiT(const AdMultiT& o) : expanded(o.expanded)
{
    // The removal mark is not carried over either: a copy starts unmarked.
    means.reserve(o.means.size());
    for (const auto& m : o.means)
        means.push_back(std::make_unique<AdMeanT>(*m));
}

int AdMultiT::addRecordAsMean(const AdConv& record, bool expand)
{
    // The temporary mean group owns one copy of the record, and addMean copies the mean group
    // again into the list, so the caller's record is not held on to.
    AdMeanT mean;
    mean.expanded = expand;
    mean.members.push_back(AdDialog::recordCopyOf(record));
    if (expand)
        expanded = true;
    return addMean(mean, expand);
}

int AdMultiT::addMean(const AdMeanT& mean, bool expand)
{
    // Checked before anything is appended, so a refusal leaves the list of mean groups as it was.
    // The clocks are compared when both sides have a first record; an empty group takes any mean
    // group.
    if (AdConv* a = firstRecord(); a && mean.first() && a->boardClock() != mean.first()->boardClock())
        return kStatusError;
    means.push_back(std::make_unique<AdMeanT>(mean));
    if (expand)
        expanded = true;
    return 0;
}

AdConv* AdMultiT::firstRecord() const { return means.empty() ? nullptr : means.front()->first(); }
AdConv* AdMultiT::lastRecord() const { return means.empty() ? nullptr : means.back()->last(); }

bool AdMultiT::sameRecords(const AdMultiT& a, const AdMultiT& b)
{
    if (a.means.size() != b.means.size())
        return false;
    for (std::size_t i = 0; i < a.means.size(); ++i) {
        // Compares addresses, position by position: equal settings in two separate copies count as
        // different, and so does the same pair of records in another order.
        const auto &x = a.means[i]->members, &y = b.means[i]->members;
        if (x.size() != y.size())
            return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k].get() != y[k].get())
                return false;
    }
    return true;
}

bool AdMultiT::isRealGrouping() const
{
    // The first mean group is the one that needs its size tested, since the existence of a second
    // already answers yes.
    return means.size() > 1 || (!means.empty() && means.front()->members.size() > 1);
}

// Digits are compared as characters, not as numbers: "cell2" against "Cell10" is decided at '2'
// against '1' and gives 1. Answers 0 when either record is missing.
int compareDataIds(const AdConv* a, const AdConv* b)
{
    if (!a || !b)
        return 0;
    // An id may fill its whole field without a terminator, hence the bounded length.
    const std::size_t na = strnlen(a->data_id, ElOp::dataIdLength), nb = strnlen(b->data_id, ElOp::dataIdLength);
    for (std::size_t i = 0; i < std::min(na, nb); ++i) {
        const int x = foldedChar(a->data_id[i]), y = foldedChar(b->data_id[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Moves records between mean groups and reorders both levels, so mean and record indices taken
// before the call no longer address the same items.
void AdMultiT::prepareForBrowser()
{
    if (means.size() == 1 && means.front()->members.size() > 1 && means.front()->membersListed) {
        AdMeanT& first = *means.front();
        std::vector<std::unique_ptr<AdMeanT>> split;
        // Records are taken from the back until one remains: members A, B, C leave A in place and
        // give C, then B, as new mean groups. The sorts below bring them back into id order.
        // Ownership moves, so the record objects and their addresses stay the same.
        while (first.members.size() > 1) {
            auto m = std::make_unique<AdMeanT>();
            m->members.push_back(std::move(first.members.back()));
            first.members.pop_back();
            split.push_back(std::move(m));
        }
        for (auto& m : split)
            means.push_back(std::move(m));
        first.membersListed = false;
    }
    // Members are sorted before the mean groups because the second sort compares first records,
    // which this one may change.
    for (auto& m : means)
        std::stable_sort(m->members.begin(), m->members.end(),
                         [](const auto& x, const auto& y) { return compareDataIds(x.get(), y.get()) < 0; });
    std::stable_sort(means.begin(), means.end(),
                     [](const auto& x, const auto& y) { return compareDataIds(x->first(), y->first()) < 0; });
}

// ---------------------------------------------------------------- the store

void AdMetaT::markForRemoval(const AdMetaAddress& a)
{
    // Marking removes nothing, so the indices of further rows stay valid while a whole selection
    // is marked. An address outside the store, or a record index without a mean index, is ignored.
    AdMultiT* g = at(a.groupIndex);
    if (!g)
        return;
    if (a.meanIndex >= 0 && a.recordIndex >= 0) {
        if (std::size_t(a.meanIndex) < g->means.size()) {
            AdMeanT& m = *g->means[std::size_t(a.meanIndex)];
            if (std::size_t(a.recordIndex) < m.members.size())
                markedRecords.push_back(m.members[std::size_t(a.recordIndex)].get());
        }
    } else if (a.meanIndex >= 0 && a.recordIndex == -1) {
        if (std::size_t(a.meanIndex) < g->means.size())
            g->means[std::size_t(a.meanIndex)]->marked = true;
    } else if (a.meanIndex == -1 && a.recordIndex == -1) {
        g->marked = true;
    }
}

// Works from the inside out so that emptiness travels upwards: removing the last record marks its
// mean group, and removing the last mean group marks the group.
void AdMetaT::removeMarked()
{
    for (auto& g : groups) {
        for (auto& m : g->means) {
            auto& rs = m->members;
            rs.erase(std::remove_if(rs.begin(), rs.end(),
                                    [this](const auto& r) {
                                        // Records are recognised by address, so a marked record
                                        // must still be alive and in the store when this runs.
                                        return std::find(markedRecords.begin(), markedRecords.end(), r.get()) !=
                                               markedRecords.end();
                                    }),
                     rs.end());
            if (rs.empty())
                m->marked = true;
        }
        auto& ms = g->means;
        ms.erase(std::remove_if(ms.begin(), ms.end(), [](const auto& m) { return m->marked; }), ms.end());
        if (ms.empty())
            g->marked = true;
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g->marked; }),
                 groups.end());
    // The addresses now belong to destroyed records and must not match a later one that happens to
    // reuse the memory.
    markedRecords.clear();
}

AdMultiT* AdMetaT::appendEmptyGroup()
{
    // Allocated without throwing so that callers can turn a lack of memory into status -108. The
    // store owns the group; the returned pointer stays valid as the list grows, since the list
    // holds pointers.
    auto* g = new (std::nothrow) AdMultiT;
    if (!g)
        return nullptr;
    groups.emplace_back(g);
    return g;
}

int AdMetaT::appendSingleRecordGroup(const AdConv& record)
{
    AdMultiT* g = appendEmptyGroup();
    if (!g)
        return -108;
    // The new group has no first record yet, so the clock test in addMean has nothing to refuse.
    return g->addRecordAsMean(record, false);
}

int AdMetaT::addGroupWithMean(const AdMeanT& mean)
{
    AdMultiT* g = appendEmptyGroup();
    if (!g)
        return -108;
    const int st = g->addMean(mean, false);
    // Takes the group appended above off again, so a failure leaves the store with the groups it
    // had.
    if (st)
        groups.pop_back();
    return st;
}

void AdMetaT::sortByDataId()
{
    // Stable, so groups whose first records share an id keep their present order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& x, const auto& y) { return compareDataIds(x->firstRecord(), y->firstRecord()) < 0; });
}

// ---------------------------------------------------------------- the record store file

namespace {

std::vector<AdMeta*>& openStores()
{
    // Built on first use, so it exists before the first store registers itself, whatever the
    // initialisation order of other files.
    static std::vector<AdMeta*> stores;
    return stores;
}

// Counts up and is not reset, so the id of a closed store is not given to a new one.
std::uint64_t nextStoreId = 1;

}  // namespace

AdMeta::AdMeta() : id_(nextStoreId++) { openStores().push_back(this); }

AdMeta::~AdMeta()
{
    auto& v = openStores();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Lets code that outlasts a window keep a number instead of a pointer and find out later whether
// the store is still open.
AdMeta* AdMeta::withId(std::uint64_t id)
{
    for (AdMeta* m : openStores())
        if (m->id_ == id)
            return m;
    return nullptr;
}

void AdMeta::showGroup(bool select, bool load)
{
    // An index outside the store shows nothing and leaves the present display alone.
    const AdMultiT* g = groups.at(currentGroup);
    if (!g)
        return;
    // Must come before shown and shownGroupIndex change: the settings belong to the group
    // displayed until now.
    storeBackSettings();
    shown = std::make_unique<AdMultiT>(*g);
    shownGroupIndex = currentGroup;
    displayedSweep = 0;
    // The window's own groups are copies of the group's mean groups, each
    // shown averaged or as its sweeps; the first record gives the window its settings.
    auto& own = AdDialogMultiSweep::groups;
    own.clear();
    // With "keep previous disp range" or "keep previous peak condition" on,
    // the settings shown so far go to every record of the new group.
    const AdOptions& o = options();
    // Stays empty when nothing is to be kept, which is the test used for the records below.
    std::vector<std::uint8_t> kept;
    // The byte order that goes with the kept header, noted now because the window's own settings
    // are replaced in the loop below.
    const bool keptLittle = isIntel;
    if (groupShown && (o.keepPreviousDispRange || o.keepPreviousPeakCondition)) {
        kept.assign(adHeaderSize, 0);
        paramsToRecord(kept.data());
    }
    // Cleared so that the first record met in the loop, and no later one, supplies the window's
    // settings, id and position.
    groupShown = false;
    for (const auto& m : g->means) {
        auto copy = std::make_unique<AdMeanT>(*m);
        for (auto& r : copy->members) {
            if (load)
                r->loadRecord(1, 0, false);
            // Comes before the window copies its settings from the record, so the first record
            // hands the kept settings on to the window as well.
            if (!kept.empty())
                r->applyKeptSettings(kept.data(), keptLittle);
            if (!groupShown) {
                copySettingsFrom(*r, false);
                // The peak switch shows the group's peaks when one of them measures a channel.
                setPeakSwitchFromPeaks();
                std::memcpy(data_id, r->data_id, sizeof data_id);
                fpos = r->fpos;
                groupShown = true;
            }
        }
        // Averaging needs the samples loaded above, and a single sweep has nothing to be averaged
        // with.
        if (load && copy->members.size() >= 2)
            copy->computeMean();
        own.push_back(std::move(copy));
    }
    // The base class's index, which counts the window's mean groups. The unqualified currentGroup
    // is this class's own and counts groups of the store; groups is split between the two classes
    // in the same way.
    AdDialogMultiSweep::currentGroup = 0;
    rebuildPending = !load;
    if (load) {
        setLoaded(true);
        reanalyzePeaks();
    }
    if (select) {
        kv::dispatch::sync([this] { updateWindowControls(true); });
        markSweepDirty(true);
        refreshPeakDialog(true);
        messageT changed{31058};
        // Carries this store's address, so receivers can tell which store changed.
        changed.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(this));
        kv::dispatch::sync([&changed] { broadcastMessageRecord(&changed); });
    }
}

ElOpFile AdMeta::metaFileOf(const ElOpFile& dataFile)
{
    return ElOpFile(dataFile.path() + ".meta");
}

std::size_t AdMeta::recordCount() const
{
    std::size_t n = 0;
    for (const auto& g : groups.groups)
        for (const auto& m : g->means)
            n += m->members.size();
    return n;
}

int AdMeta::readMetaFile(const ElOpFile& file)
{
    groups.clear();
    // Set first and cleared on the last step, so that any early return leaves the file marked as
    // unreadable.
    metaFileUnreadable = true;
    std::vector<std::uint8_t> bytes;
    // These two error codes are reported as a bad store file; the rest pass on as file-system
    // statuses.
    if (int e = kv::readWholeFile(file.path(), bytes, maxMetaFileBytes))
        return e == EFBIG || e == EILSEQ ? kStatusError : ElOpFile::statusOfErrno(e);
    MetaReader r{bytes};
    std::uint32_t bits;
    if (int st = r.u32(bits))
        return st;
    auto versionOf = [](std::uint32_t b) {
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    };
    float version = versionOf(bits);
    // Written as a negated range so that a NaN is refused too. Version 1.0 is 0x3F800000; read in
    // the wrong order it becomes 0x0000803F, a value near zero, which falls outside the range and
    // leads to the second try.
    if (!(version >= 1.0f && version <= metaVersion)) {
        r.swapped = true;
        version = versionOf(kv::load32(bytes.data(), false));
        if (!(version >= 1.0f && version <= metaVersion))
            return kStatusError;
    }
    std::string name;
    std::int32_t nameLength;
    if (int st = r.s32(nameLength))
        return st;
    if (nameLength < 0)
        return kStatusError;
    if (std::uint64_t(nameLength) > r.left())
        return kStatusFileIO;
    name.assign(reinterpret_cast<const char*>(bytes.data() + r.pos), std::size_t(nameLength));
    r.pos += std::size_t(nameLength);
    if (!isPlainFileName(name))
        return kStatusError;
    // Starts as the store file's own location and has its last component replaced, so the data
    // file is looked for in the same folder.
    ElOpFile data(file);
    if (int st = data.setLeafName(name))
        return st;
    if (version >= 1.1f) {
        // With the whole block known to be present, the eight reads below cannot run out of bytes
        // and their statuses need no test.
        if (r.left() < windowBlockSize)
            return kStatusFileIO;
        std::int32_t v[8];
        for (auto& x : v)
            r.s32(x);
        // Numbers 0 to 3 are the frame and 5 to 7 the column widths; number 4 is skipped.
        std::copy(v, v + 4, frame);
        std::copy(v + 5, v + 8, columnWidths);
        r.pos += windowBlockSize - 32;
    }
    // The store keeps each record's header and place in the file; its
    // parameter file is read when the record is loaded to be shown.
    AdConv probe;
    probe.readsHeadersOnly = true;
    probe.setFile(data);
    probe.loadFile.assign(data);
    if (int st = probe.loadFile.openRead())
        return st;
    // The way out for failures once the data file is open: it closes the file and drops the groups
    // read so far, so no half-read store remains.
    auto fail = [&](int st) {
        probe.loadFile.close();
        groups.clear();
        return st;
    };
    const bool withComments = version >= 1.2f;
    std::int32_t groupCount;
    // A group takes at least 8 bytes, its mean count and expanded flag; a mean group likewise has
    // a record count and flags, and a record takes a 4-byte position. These are the item sizes
    // given to count().
    if (int st = r.count(groupCount, 8))
        return fail(st);
    for (std::int32_t g = 0; g < groupCount; ++g) {
        AdMultiT* group = groups.appendEmptyGroup();
        if (!group)
            return fail(-108);
        std::int32_t meanCount, expanded;
        if (int st = r.count(meanCount, 8))
            return fail(st);
        if (int st = r.s32(expanded))
            return fail(st);
        group->expanded = expanded != 0;
        if (withComments)
            if (int st = r.text(group->comment))
                return fail(st);
        for (std::int32_t m = 0; m < meanCount; ++m) {
            auto mean = std::make_unique<AdMeanT>();
            std::int32_t records;
            std::uint32_t flags;
            if (int st = r.count(records, 4))
                return fail(st);
            if (int st = r.u32(flags))
                return fail(st);
            // Bit 0 and bit 1 are independent: flags 3 sets both, flags 2 marks a listed but
            // collapsed mean group.
            mean->expanded = flags & 1;
            mean->membersListed = flags & 2;
            if (withComments)
                if (int st = r.text(mean->name))
                    return fail(st);
            for (std::int32_t k = 0; k < records; ++k) {
                // Unsigned, so a position past 2 GB survives: 0xF0000000 is 4026531840, not a
                // negative number.
                std::uint32_t position;
                if (int st = r.u32(position))
                    return fail(st);
                probe.fpos = std::int64_t(position);
                if (int st = probe.readFromDataFile(1, 0, true))
                    return fail(st);
                // Tested before the record joins, against the first record of its mean group; the
                // finished mean group is then tested against the first record of the group.
                if (mean->first() && mean->first()->boardClock() != probe.boardClock())
                    return fail(kStatusError);
                mean->members.push_back(AdDialog::recordCopyOf(probe));
            }
            if (group->firstRecord() && mean->first() &&
                group->firstRecord()->boardClock() != mean->first()->boardClock())
                return fail(kStatusError);
            group->means.push_back(std::move(mean));
        }
    }
    probe.loadFile.close();
    // Replaced on success; after a failure the store still names its former data file.
    dataFile.assign(data);
    metaFileUnreadable = false;
    return 0;
}

int AdMeta::buildFromDataFile(const ElOpFile& file)
{
    // A data file that cannot be opened returns its status with the store empty. Once it is open,
    // a read error just ends the loop and the groups gathered so far are kept.
    groups.clear();
    metaFileUnreadable = false;
    AdConv probe;
    probe.readsHeadersOnly = true;  // as in reading the record store file
    probe.setFile(file);
    probe.loadFile.assign(file);
    if (int st = probe.loadFile.openRead())
        return st;
    int st = probe.readFromDataFile(0, 0, true);
    while (st == 0) {
        if ((st = groups.appendSingleRecordGroup(probe)) != 0)
            break;
        // The next record: read its header again into a buffer to step by its size.
        std::uint8_t h[ElOp::recordHeaderRoom] = {};
        // Goes back to the start of the record just added, since reading it has moved the file
        // position.
        if ((st = probe.loadFile.setPosition(probe.fpos)) != 0)
            break;
        // Near the end of the file fewer bytes than the buffer holds may remain, so the read is
        // cut to what is there and the rest of the buffer stays zero. Less than one element header
        // ends the loop.
        const std::int64_t present = std::min<std::int64_t>(ElOp::recordHeaderRoom, probe.loadFile.forkSize() - probe.fpos);
        if (present < ElOp::elementHeaderSize || (st = probe.loadFile.read(std::uint64_t(present), h)) != 0)
            break;
        if (probe.is_old_version) {
            // Old records carry no length word of their own: step by their size.
            const std::int64_t next = probe.fpos + std::int64_t(probe.packedSize());
            // A record at 20000 with a packed size of 5000 puts the next at 25000; in a file of
            // 25000 bytes that is the end, not an error.
            if (next >= probe.loadFile.forkSize())
                break;
            probe.fpos = next;
            st = probe.readFromDataFile(1, 0, true);
        } else {
            st = probe.readFromDataFile(1, 1, true, h);
        }
    }
    probe.loadFile.close();
    dataFile.assign(file);
    return 0;
}

int AdMeta::openDataFile(const ElOpFile& file)
{
    const ElOpFile meta = metaFileOf(file);
    if (meta.exists()) {
        if (readMetaFile(meta) == 0) {
            // The file asked for takes the place of the name read from the store file, so a later
            // save goes beside the file that was opened.
            dataFile.assign(file);
            return 0;
        }
        // The rebuild clears metaFileUnreadable, so the flag has to be set after it. Its status is
        // not needed: the group count below decides the answer.
        buildFromDataFile(file);
        metaFileUnreadable = true;  // kept as it is: it may be of a newer version
    } else {
        buildFromDataFile(file);
    }
    return groups.count() > 0 ? 0 : kStatusError;
}

int AdMeta::saveMetaFile()
{
    if (!dataFile.hasLocation())
        return 0;
    const ElOpFile meta = metaFileOf(dataFile);
    if (metaFileUnreadable)
        return 0;
    bool real = false;
    for (const auto& g : groups.groups)
        real = real || g->isRealGrouping();
    // When no group is a real grouping, the store is one record per group, which buildFromDataFile
    // can make again from the data file, so no store file is kept.
    if (real)
        return writeMetaFile(meta);
    if (meta.exists())
        if (int st = meta.deleteFile())
            return st;
    return 0;
}

int AdMeta::writeMetaFile(const ElOpFile& file)
{
    // The whole file is composed in memory first, so a refusal halfway leaves an existing store
    // file untouched.
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t v) { kv::appendLE32(out, v); };
    auto text = [&](const std::string& s) {
        put(std::uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    std::uint32_t versionBits;
    // The layout written is that of the newest version, with window block and comments, whatever
    // version was read.
    const float version = metaVersion;
    std::memcpy(&versionBits, &version, 4);
    put(versionBits);
    text(dataFile.name());
    for (std::int32_t v : frame)
        put(std::uint32_t(v));
    // Fills the fifth place of the window block, which readMetaFile passes over.
    put(100);
    for (std::int32_t w : columnWidths)
        put(std::uint32_t(w));
    // The eight numbers above take 32 bytes, so 128 zero bytes complete the block of 160.
    out.insert(out.end(), windowBlockSize - 32, 0);
    put(std::uint32_t(groups.count()));
    for (const auto& g : groups.groups) {
        put(std::uint32_t(g->means.size()));
        put(g->expanded ? 1 : 0);
        text(g->comment);
        for (const auto& m : g->means) {
            put(std::uint32_t(m->members.size()));
            put((m->expanded ? 1u : 0u) | (m->membersListed ? 2u : 0u));
            text(m->name);
            for (const auto& r : m->members) {
                // The file keeps 32-bit positions: a record further into the
                // data file would be found at the wrong place on reading.
                if (r->fpos < 0 || r->fpos > std::int64_t(UINT32_MAX))
                    return errorf("The record %@ starts 4 GB or more into its data file: the record store file "
                                  "cannot hold its place, and the grouping is not saved.",
                                  r->dataId());
                put(std::uint32_t(r->fpos));
            }
        }
    }
    if (int e = kv::writeFileAtomically(file.path(), out.data(), out.size()))
        return errorf("The record store file \"%@\" could not be written (%@).", file.name(),
                      std::string(std::strerror(e)));
    // Done after the file is in place. A failure to set the type and creator does not fail the
    // save.
    FSRefT ref;
    if (makeFSRef(file.path(), ref) == 0)
        setFileTypeCreator(ref, codeOf("keLv"), codeOf("admt"));
    return 0;
}

// ---------------------------------------------------------------- stepping and focus

int AdMeta::gotoGroup(int type, std::int64_t offset, std::int64_t recordPosition)
{
    // Signed, so that start and offset can go below zero and be caught by the range test.
    const std::int64_t n = std::int64_t(groups.count());
    std::int64_t start = currentGroup;
    if (type == 0) {
        start = 0;
    } else if (type == 2) {
        start = n - 1;
    } else if (type == 1) {
        start = -1;
        for (std::int64_t g = 0; g < n && start < 0; ++g) {
            // Groups are searched from the first, so when several hold a record at this position
            // the lowest index is the start.
            const AdMultiT& group = *groups.at(g);
            for (auto m = group.means.rbegin(); m != group.means.rend() && start < 0; ++m)
                for (auto r = (*m)->members.rbegin(); r != (*m)->members.rend(); ++r)
                    if ((*r)->fpos == recordPosition) {
                        start = g;
                        break;
                    }
        }
        if (start < 0) {
            currentGroup = 0;
            return kStatusError;
        }
    }
    // Moved before the range test: in a store of 5 groups, type 2 with offset -1 goes to group 3,
    // while offset 1 reports the end and leaves group 4 current.
    currentGroup = start;
    const std::int64_t to = start + offset;
    if (to < 0 || to >= n)
        return kStatusBeep;
    currentGroup = to;
    return 0;
}

// A negative focusMean places no limit on the mean group, and a negative record is in focus
// whatever focusRecord is.
bool AdMeta::isFocusSweep(std::int32_t mean, std::int32_t record) const
{
    if (focusMean >= 0 && focusMean != mean)
        return false;
    return record < 0 || record == focusRecord;
}

// Not the plain opposite of isFocusSweep: with focusMean 1 and focusRecord -1, record 0 of mean
// group 1 is neither in focus nor background, while the sweeps of mean group 0 are background.
bool AdMeta::isBackgroundSweep(std::int32_t mean, std::int32_t record) const
{
    if (focusMean >= 0 && focusMean != mean)
        return true;
    return focusRecord >= 0 && record != focusRecord;
}

bool AdMeta::focusesSingleSweep() const
{
    const AdMultiT* g = groups.at(currentGroup);
    // Counts 0 when currentGroup lies outside the store, so the test below answers no without
    // touching the group.
    const std::int64_t m = g ? std::int64_t(g->means.size()) : 0;
    if (m == 0 || focusMean < 0 || focusMean >= m)
        return false;
    // A mean group of one record is a single sweep by itself, even when no record is selected in
    // it.
    if (g->means[std::size_t(focusMean)]->members.size() < 2)
        return true;
    return focusRecord >= 0;
}
