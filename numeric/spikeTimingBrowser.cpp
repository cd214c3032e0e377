/*
 * Keeps a sorted, regroupable list of sums with child units, and turns it into display rows, text
 * tables, drag data and a tagged little-endian file. Rows are addressed by ids that encode
 * positions in sums, so adding, sorting and removing are arranged to keep ids valid while a list
 * of them is worked through. Regrouping and deletion therefore set marks first, and tidyAfterDrop
 * removes the marked items later. Drag data carries a registry number instead of a pointer, and
 * lookUp turns it back into a live browser. The file writer and reader mirror each other field by
 * field, with a Reader that checks bounds and shares its position with its caller.
 */
#include "numeric/spikeTimingBrowser.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/status.h"

namespace {

// ---- the registry of live browsers, named in drag data by number ----

std::mutex gRegistryLock;
// Callers hold gRegistryLock while they use the map. Being a function-local static, it exists by
// the time the first browser registers itself.
std::map<std::uint64_t, SpikeTimingBrowser*>& registry()
{
    static std::map<std::uint64_t, SpikeTimingBrowser*> r;
    return r;
}
// Guarded by gRegistryLock and only ever incremented, so old drag data that names a closed browser
// cannot match a newer one.
std::uint64_t gNextNumber = 1;

// Sixteen random bytes made once per running program: data of another copy of
// the program never carries them.
const std::array<std::uint8_t, 16>& processToken()
{
    // Four draws of 32 bits fill the 16 bytes; the static makes later calls return the same token.
    static const std::array<std::uint8_t, 16> token = [] {
        std::array<std::uint8_t, 16> t{};
        std::random_device rd;
        for (std::size_t i = 0; i < t.size(); i += 4) {
            const std::uint32_t v = rd();
            std::memcpy(t.data() + i, &v, 4);
        }
        return t;
    }();
    return token;
}

// The lock covers the search only and does not keep the browser alive afterwards. Null means that
// the browser has been destroyed or that the number was never given out.
SpikeTimingBrowser* lookUp(std::uint64_t number)
{
    std::lock_guard<std::mutex> l(gRegistryLock);
    const auto it = registry().find(number);
    return it == registry().end() ? nullptr : it->second;
}

// ---- little-endian fields ----

void put32(std::vector<std::uint8_t>& o, std::int32_t v)
{
    const std::uint32_t u = std::uint32_t(v);
    for (int i = 0; i < 4; ++i)
        o.push_back(std::uint8_t(u >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& o, std::uint64_t u)
{
    for (int i = 0; i < 8; ++i)
        o.push_back(std::uint8_t(u >> (8 * i)));
}
void putDouble(std::vector<std::uint8_t>& o, double v) { put64(o, std::bit_cast<std::uint64_t>(v)); }
// The stored length includes its own 4 bytes: "abc" is written as 7 followed by three characters,
// and an empty string as 4 alone.
void putString(std::vector<std::uint8_t>& o, const std::string& s)
{
    put32(o, std::int32_t(s.size() + 4));
    o.insert(o.end(), s.begin(), s.end());
}
// The length in front is in bytes, not elements, and does not count itself, unlike that of
// putString. Three doubles give 24 followed by 24 bytes. Elements must be 4 or 8 bytes wide, or
// the bit_cast does not compile.
template <class T>
void putList(std::vector<std::uint8_t>& o, const std::vector<T>& v)
{
    put32(o, std::int32_t(v.size() * sizeof(T)));
    for (T x : v) {
        if constexpr (sizeof(T) == 8)
            put64(o, std::bit_cast<std::uint64_t>(x));
        else
            put32(o, std::bit_cast<std::int32_t>(x));
    }
}

// Holds references to the caller's buffer and position, so both must outlive it. Because the
// position is shared, several readers on the same pair continue where the last one stopped. A
// fixed-size get that fails moves nothing.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& b, std::size_t& pos) : b_(b), pos_(pos) {}
    // A position beyond the end counts as nothing left; a plain unsigned subtraction would wrap to
    // a huge number and let reads through.
    std::size_t left() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }
    bool get32(std::int32_t& v)
    {
        if (left() < 4)
            return false;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= std::uint32_t(b_[pos_ + std::size_t(i)]) << (8 * i);
        pos_ += 4;
        v = std::int32_t(u);
        return true;
    }
    bool get64(std::uint64_t& u)
    {
        if (left() < 8)
            return false;
        u = 0;
        for (int i = 0; i < 8; ++i)
            u |= std::uint64_t(b_[pos_ + std::size_t(i)]) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool getDouble(double& v)
    {
        std::uint64_t u;
        if (!get64(u))
            return false;
        v = std::bit_cast<double>(u);
        return true;
    }
    // A string: its length counts itself; a length below 4 or past the data fails.
    bool getString(std::string& s)
    {
        std::int32_t L;
        if (!get32(L) || L < 4 || std::size_t(L - 4) > left())
            return false;
        if (L >= 5)
            s.assign(reinterpret_cast<const char*>(b_.data() + pos_), std::size_t(L - 4));
        else
            s.clear();
        pos_ += std::size_t(L - 4);
        return true;
    }
    // Fails before resizing when the byte length exceeds the data, so a corrupt length cannot
    // cause a large allocation. The element reads need no check of their own, since the whole
    // length is known to be present.
    template <class T>
    bool getList(std::vector<T>& v)
    {
        std::int32_t L;
        if (!get32(L) || L < 0 || std::size_t(L) > left())
            return false;
        // A length that is no multiple of the element size is rounded down, and the remainder is
        // skipped by setting the position to end. With 8-byte elements, 20 gives 2 elements and
        // skips 4 bytes.
        const std::size_t n = std::size_t(L) / sizeof(T);
        const std::size_t end = pos_ + std::size_t(L);
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (sizeof(T) == 8) {
                std::uint64_t u;
                get64(u);
                v[i] = std::bit_cast<T>(u);
            } else {
                std::int32_t u;
                get32(u);
                v[i] = std::bit_cast<T>(u);
            }
        }
        pos_ = end;
        return true;
    }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t& pos_;
};

} // namespace

// ---- file records ----

void spikeTimingFile::appendUnit(std::vector<std::uint8_t>& o, const SpikeTimingUnit& u)
{
    // A unit record is tag 102, the version as a double, then the fields without names or tags of
    // their own. The order here must match readUnit exactly; a new field needs a higher version
    // and a matching condition there.
    put32(o, 102);
    putDouble(o, 3.0);
    putList(o, u.lags);
    putString(o, u.pairName);
    putDouble(o, u.duration);
    put32(o, u.isAuto ? 1 : 0);
    putString(o, u.expName);
    putString(o, u.name1);
    putString(o, u.name2);
    putList(o, u.train1);
    putList(o, u.train2);
    put32(o, u.binnedMode ? 1 : 0);
    putDouble(o, u.baseBin);
    putList(o, u.rate1);
    putList(o, u.rate2);
    putDouble(o, u.mean1);
    putDouble(o, u.mean2);
    putDouble(o, u.sd1);
    putDouble(o, u.sd2);
}

int spikeTimingFile::readUnit(const std::vector<std::uint8_t>& in, std::size_t& pos, SpikeTimingUnit& u)
{
    // Strings and lists are emptied first, so that a reused unit keeps none of its old data when
    // the record is short or of an older version. Numbers and flags such as duration and isAuto
    // are not reset: they keep the caller's values if the version lacks them.
    for (auto* v : {&u.train1, &u.train2}) {
        v->clear();
        v->shrink_to_fit();
    }
    u.lags.clear();
    u.lags.shrink_to_fit();
    for (auto* s : {&u.pairName, &u.expName, &u.name1, &u.name2}) {
        s->clear();
        s->shrink_to_fit();
    }
    u.rate1.clear();
    u.rate1.shrink_to_fit();
    u.rate2.clear();
    u.rate2.shrink_to_fit();
    u.displayCache.clear();
    Reader r(in, pos);
    std::int32_t tag = 0;
    double v = 0;
    if (!r.get32(tag) || tag != 102 || !r.getDouble(v))
        return kStatusError;
    if (!r.getList(u.lags) || !r.getString(u.pairName))
        return kStatusError;
    // The versions are cumulative: below 2 a record ends after pairName, from 2 on it adds the
    // names and trains, and from 3 on the binned data as well.
    if (v >= 2) {
        std::int32_t isAuto = 0;
        if (!r.getDouble(u.duration) || !r.get32(isAuto) || !r.getString(u.expName) || !r.getString(u.name1) ||
            !r.getString(u.name2) || !r.getList(u.train1) || !r.getList(u.train2))
            return kStatusError;
        u.isAuto = isAuto != 0;
    }
    if (v >= 3) {
        std::int32_t binned = 0;
        if (!r.get32(binned) || !r.getDouble(u.baseBin) || !r.getList(u.rate1) || !r.getList(u.rate2) ||
            !r.getDouble(u.mean1) || !r.getDouble(u.mean2) || !r.getDouble(u.sd1) || !r.getDouble(u.sd2))
            return kStatusError;
        u.binnedMode = binned != 0;
    }
    // Reached only after a complete record; a failed read returns earlier and leaves the fields
    // read so far in place.
    u.dirty = true;
    return 0;
}

// ---- the browser ----

SpikeTimingBrowser::SpikeTimingBrowser()
{
    // One lock covers both taking the number and entering the map, so two browsers created at once
    // cannot share a number.
    std::lock_guard<std::mutex> l(gRegistryLock);
    registryNumber_ = gNextNumber++;
    registry()[registryNumber_] = this;
}

SpikeTimingBrowser::~SpikeTimingBrowser()
{
    // The callback runs before the lock is taken, because the mutex is not recursive and the
    // callback may lead to lookUp. The member is emptied first, so it cannot be called a second
    // time from within.
    if (released)
        std::exchange(released, nullptr)();
    std::lock_guard<std::mutex> l(gRegistryLock);
    registry().erase(registryNumber_);
}

void SpikeTimingBrowser::setUp(double rangeMs, double binWidthMs, double burstFilterMs)
{
    // Values that fail the test get the default, while accepted ones are clamped. A bin width of 0
    // becomes 5 but 0.05 becomes 0.1; a range of 0.5 becomes 100 and 20000 becomes 10000. A
    // negative burst filter becomes 0.
    settings.binWidthMs = binWidthMs > 0 ? std::clamp(binWidthMs, 0.1, 1000.0) : 5;
    settings.rangeMs = rangeMs >= 1 ? std::clamp(rangeMs, 1.0, 10000.0) : 100;
    settings.burstFilterMs = std::clamp(burstFilterMs, 0.0, 1000.0);
    settings.rowHeight = 15;
    settings.asymmetryPercent = 10;
}

// Converts the settings from milliseconds to seconds and makes the range symmetric about zero: a
// range of 100 and a bin width of 5 give -0.1 to 0.1 in steps of 0.005. A cell tag outside 2 to 5
// selects statType 0.
SpikeTimingParams SpikeTimingBrowser::params() const
{
    SpikeTimingParams p;
    p.logScale = settings.logAxis ? 1 : 0;
    p.statType = settings.statCellTag >= 2 && settings.statCellTag <= 5 ? settings.statCellTag - 1 : 0;
    p.rangeStart = -settings.rangeMs / 1000;
    p.rangeEnd = settings.rangeMs / 1000;
    p.binWidth = settings.binWidthMs / 1000;
    p.burstFilter = settings.burstFilterMs / 1000;
    return p;
}

// The settings must already hold the new value when this is called, since 1610 sorts by pairFirst
// at once.
bool SpikeTimingBrowser::controlChanged(int tag)
{
    switch (tag) {
    case 1602:
    case 1603:
    case 1606:
    case 1607:
    case 1609:
        // These five tags are the settings that params() passes on, so results kept for the
        // children no longer apply. Row height and asymmetry percentage (1604 and 1608) are not
        // among them and leave those results alone.
        for (SumNode& n : sums) {
            n.sum->calculatedChildren.clear();
            n.sum->calculatedChildren.shrink_to_fit();
        }
        return true;
    case 1604:
    case 1608:
        return true;
    case 1610:
        rebuildRows();
        return true;
    default:
        return false;
    }
}

// The upper half of the id is the index into sums, checked here because an id may be older than
// the last removal. An id that is still in range after a sort names whichever sum now stands
// there.
SpikeTimingSum* SpikeTimingBrowser::sumOfRow(std::int64_t id) const
{
    const std::int64_t i = rowSum(id);
    if (rowKind(id) == 0 || i < 0 || i >= std::int64_t(sums.size()))
        return nullptr;
    return sums[std::size_t(i)].sum.get();
}

SpikeTimingUnit* SpikeTimingBrowser::unitOfRow(std::int64_t id) const
{
    SpikeTimingSum* s = sumOfRow(id);
    if (!s)
        return nullptr;
    const std::int64_t k = rowKind(id);
    if (k == 1)
        return s;
    // Kinds from 2 up are children: id (2 << 32) + 5 has kind 5 and names child 3 of sum 2. The
    // sum itself is returned for kind 1, as a sum is also a unit.
    const std::int64_t j = k - 2;
    return j < std::int64_t(s->children.size()) ? &s->children[std::size_t(j)] : nullptr;
}

namespace {
// The order of two numbers as -1, 0 or 1: a difference of two ints may overflow.
int threeWay(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}
} // namespace

// Orders names by the numbers sscanf finds in them, not by their text, so "10-1" comes after
// "9-1". The number of conversions tells the forms apart: "[2]3-5" gives 3, "[2]" gives 1 and
// "3-5" gives 0. An empty name gives EOF, which max turns into 0.
int SpikeTimingBrowser::compareKeys(const std::string& a, const std::string& b) const
{
    int ga = 0, xa = 0, ya = 0, gb = 0, xb = 0, yb = 0;
    const int na = std::max(0, std::sscanf(a.c_str(), "[%d]%d-%d", &ga, &xa, &ya));
    const int nb = std::max(0, std::sscanf(b.c_str(), "[%d]%d-%d", &gb, &xb, &yb));
    if (na == 0) {
        // Names without a leading bracketed number come before those with one.
        if (nb >= 1)
            return -1;
        int a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        const int ma = std::max(0, std::sscanf(a.c_str(), "%d-%d", &a1, &a2));
        const int mb = std::max(0, std::sscanf(b.c_str(), "%d-%d", &b1, &b2));
        // Between two unbracketed names, the one with fewer numbers comes first: "7" precedes
        // "3-5". Names without any number tie and keep their relative order in the stable sort.
        if (ma != mb)
            return threeWay(ma, mb);
        if (ma == 0)
            return 0;
        if (ma == 2 && a1 == b1)
            return threeWay(a2, b2);
        return threeWay(a1, b1);
    }
    // Here the bracketed number decides before the pair does, so "[1]9-2" precedes "[2]1-1". With
    // pairFirst set the pair decides first and the same two names come out the other way round.
    if (!settings.pairFirst) {
        if (na != nb) {
            if (nb == 0)
                return 0;
            return ga != gb ? threeWay(ga, gb) : threeWay(na, nb);
        }
        if (ga != gb)
            return threeWay(ga, gb);
        if (na == 1)
            return 0;
        if (na == 2)
            return threeWay(xa, xb);
        return xa != xb ? threeWay(xa, xb) : threeWay(ya, yb);
    }
    // The form outranks the values: "[2]", with one number, precedes "[1]1-2", with three. Only
    // names of the same form are compared number by number.
    if (na != nb)
        return threeWay(na, nb);
    if (na == 1)
        return threeWay(ga, gb);
    if (na == 2)
        return xa != xb ? threeWay(xa, xb) : threeWay(ga, gb);
    if (xa != xb)
        return threeWay(xa, xb);
    return ya != yb ? threeWay(ya, yb) : threeWay(ga, gb);
}

// Sorting moves sums to other indexes, so row ids obtained before this call must be fetched again.
// The nodes move as a whole, so marks stay with their sums, and sums with equal keys keep their
// order.
void SpikeTimingBrowser::rebuildRows()
{
    std::stable_sort(sums.begin(), sums.end(), [this](const SumNode& a, const SumNode& b) {
        return compareKeys(a.sum->pairName, b.sum->pairName) < 0;
    });
}

// The ids are valid only until sums or a sum's children are reordered or removed.
std::vector<std::int64_t> SpikeTimingBrowser::visibleRows() const
{
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        rows.push_back(sumRowId(i));
        const SpikeTimingSum& s = *sums[i].sum;
        if (s.expanded)
            for (std::size_t j = 0; j < s.children.size(); ++j)
                rows.push_back(childRowId(i, j));
    }
    return rows;
}

void SpikeTimingBrowser::rowWillExpand(std::int64_t id)
{
    if (SpikeTimingSum* s = sumOfRow(id); s && rowKind(id) == 1)
        s->expanded = true;
}

void SpikeTimingBrowser::rowDidCollapse(std::int64_t id)
{
    if (SpikeTimingSum* s = sumOfRow(id); s && rowKind(id) == 1)
        s->expanded = false;
}

kv::AttributedString SpikeTimingBrowser::cellValue(std::int64_t id, int column)
{
    SpikeTimingUnit* u = unitOfRow(id);
    if (!u)
        return {};
    switch (column) {
    case 101:
    case 103:
    case 104:
    case 105:
    case 200:
        // The percentage is handed over as a fraction, 10 as 0.1, and read anew on each call, so a
        // change of 1608 shows the next time the cell is asked for.
        return u->columnText(column, params(), settings.asymmetryPercent / 100);
    default:
        return {};
    }
}

// With no ids given it lists the sums alone, without their children even when expanded. An empty
// browser then gives an empty string, not a bare header, while ids that no longer name a unit are
// skipped under the header.
std::string SpikeTimingBrowser::textTable(const std::vector<std::int64_t>& given)
{
    std::vector<std::int64_t> ids = given;
    if (ids.empty())
        for (std::size_t i = 0; i < sums.size(); ++i)
            ids.push_back(sumRowId(i));
    if (ids.empty())
        return {};
    std::string t = "spike pair\tSI\tCV5\tCV1\trange\tT\tb\tN\tJ\n";
    const SpikeTimingParams p = params();
    for (std::int64_t id : ids) {
        SpikeTimingUnit* u = unitOfRow(id);
        if (!u)
            continue;
        u->calc(p);
        // Must follow calc: it reads the histogram and the peak bounds as calc leaves them for
        // these parameters, and text is taken after both.
        u->correlogram.syncIndex.compute(u->correlogram.histogram, u->correlogram.peakLow, u->correlogram.peakHigh);
        t += u->text(0) + "\n";
    }
    return t;
}

std::string SpikeTimingBrowser::tauText(const std::vector<std::int64_t>& given) const
{
    // The default here is all visible rows, so children of expanded sums are included, unlike in
    // textTable.
    const std::vector<std::int64_t> ids = given.empty() ? visibleRows() : given;
    std::vector<const SpikeTimingUnit*> rows;
    for (std::int64_t id : ids)
        if (const SpikeTimingUnit* u = unitOfRow(id))
            rows.push_back(u);
    return spikeTimingTauText(rows);
}

// ---- regrouping ----

std::vector<std::uint8_t> SpikeTimingBrowser::writeRows(const std::vector<std::int64_t>& ids) const
{
    std::vector<std::uint8_t> d;
    if (ids.empty())
        return d;
    // The layout is 16 token bytes, the registry number, the row count and then the ids, 8 bytes
    // each. Only positions travel, not the units, so the source browser must still exist and be
    // unchanged when the drop is accepted.
    const auto& token = processToken();
    d.insert(d.end(), token.begin(), token.end());
    put64(d, registryNumber_);
    put64(d, ids.size());
    for (std::int64_t id : ids)
        put64(d, std::uint64_t(id));
    return d;
}

// The token is compared before anything else is interpreted. ids may be null when only the source
// is wanted, and it is left untouched when null is returned.
SpikeTimingBrowser* SpikeTimingBrowser::sourceOfDrag(const std::vector<std::uint8_t>& data,
                                                     std::vector<std::int64_t>* ids)
{
    const auto& token = processToken();
    if (data.size() < 32 || !std::equal(token.begin(), token.end(), data.begin()))
        return nullptr;
    // The token takes bytes 0 to 15, and the size check above guarantees the two 8-byte fields
    // after it, so their reads cannot fail.
    std::size_t pos = 16;
    Reader r(data, pos);
    std::uint64_t number = 0, n = 0;
    r.get64(number);
    r.get64(n);
    // The division comes first so that 8 * n cannot overflow for a huge count. Two rows need
    // exactly 48 bytes; longer data is refused as well.
    if (n > (data.size() - 32) / 8 || data.size() != 32 + 8 * n)
        return nullptr;
    SpikeTimingBrowser* b = lookUp(number);
    if (b && ids) {
        ids->clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t id = 0;
            r.get64(id);
            ids->push_back(std::int64_t(id));
        }
    }
    return b;
}

bool SpikeTimingBrowser::acceptDrop(const std::vector<std::uint8_t>& data, std::int64_t target)
{
    if (!dropEnabled)
        return false;
    std::vector<std::int64_t> ids;
    SpikeTimingBrowser* source = sourceOfDrag(data, &ids);
    if (!source || ids.empty())
        return false;
    bool first = true, changed = false;
    // The |= keeps calling dropRow after a success, so each row gets its turn. Ids stay valid
    // throughout because dropRow only appends at the end and marks; nothing is removed or sorted
    // in this loop.
    for (std::int64_t id : ids)
        changed |= dropRow(*source, id, target, first);
    if (!changed)
        return false;
    const std::uint64_t from = source->registryNumber_, to = registryNumber_;
    // Captures numbers instead of pointers, since either browser may be gone when the queued block
    // runs. Tidying precedes the sort, so when source and target are the same browser the marked
    // sums are already out of the list.
    kv::dispatch::async([from, to] {
        if (SpikeTimingBrowser* s = lookUp(from))
            s->tidyAfterDrop();
        if (SpikeTimingBrowser* t = lookUp(to))
            t->rebuildRows();
    });
    return true;
}

void SpikeTimingBrowser::clearMarks()
{
    for (SumNode& n : sums) {
        n.mark = 0;
        n.sum->children.clearMarks();
    }
}

// Within one browser this moves a row, by copying it and marking the original; between two
// browsers it only copies. Returns false when the row would not change place or no longer exists.
bool SpikeTimingBrowser::dropRow(SpikeTimingBrowser& S, std::int64_t d, std::int64_t t, bool& firstDrop)
{
    SpikeTimingUnit* D = S.unitOfRow(d);
    SpikeTimingSum* DS = S.sumOfRow(d);
    if (S.sums.empty() || !D || !DS)
        return false;
    // A child row as target stands for its sum. The root, or an id that names nothing, leaves T
    // null and makes the row a new top-level sum.
    SpikeTimingSum* T = sums.empty() || rowKind(t) == 0 ? nullptr : sumOfRow(t);
    if (T == DS)
        return false;
    const bool draggedSum = rowKind(d) == 1;
    // A sum dropped on the root of its own browser is already at the top level.
    if (!T && &S == this && draggedSum)
        return false;
    // Done once per drop, at the first row that is accepted, so marks left from earlier are not
    // acted on while those set by this drop's previous rows survive.
    if (firstDrop) {
        S.clearMarks();
        firstDrop = false;
    }
    if (&S == this) {
        if (draggedSum)
            S.sums[std::size_t(rowSum(d))].mark = 1;
        else
            DS->children.node(std::size_t(rowKind(d) - 2)).mark = 1;
    }
    // D and DS stay valid while the new sum is added: sums may reallocate, but it holds owning
    // pointers and the sums themselves do not move.
    if (!T) {
        std::unique_ptr<SpikeTimingSum> s;
        if (draggedSum) {
            s = std::make_unique<SpikeTimingSum>(*DS);
        } else {
            s = std::make_unique<SpikeTimingSum>();
            s->assign(*D);
        }
        appendSum(std::move(s));
        return true;
    }
    // A sum without children stands for a single unit. That unit is copied in as the first child
    // before the dropped one joins it, so dropping one single unit on another gives a sum with 2
    // children.
    if (T->children.empty()) {
        T->children.append(static_cast<const SpikeTimingUnit&>(*T));
        T->lags.clear();
        T->lags.shrink_to_fit();
    }
    // The children of a dragged sum are added one by one, so the hierarchy stays two levels deep.
    // A sum without children is added as the unit it is.
    if (draggedSum && !DS->children.empty()) {
        for (std::size_t j = 0; j < DS->children.size(); ++j)
            T->children.append(DS->children[j]);
    } else {
        T->children.append(*D);
    }
    return true;
}

// Ownership passes to the caller unless deleteIt is set; null is returned then and for an index
// out of range. The sums behind i move down by one, which shifts their row ids.
std::unique_ptr<SpikeTimingSum> SpikeTimingBrowser::removeSum(std::size_t i, bool deleteIt)
{
    if (i >= sums.size())
        return nullptr;
    std::unique_ptr<SpikeTimingSum> s = std::move(sums[i].sum);
    sums.erase(sums.begin() + std::ptrdiff_t(i));
    if (deleteIt)
        s.reset();
    return s;
}

void SpikeTimingBrowser::tidyAfterDrop()
{
    for (SumNode& n : sums)
        n.sum->tidy();
    // Runs from the end so that an erase does not shift the indexes still to be visited: with 1
    // and 3 marked, 3 goes first and 1 is still at index 1.
    for (std::size_t i = sums.size(); i-- > 0;)
        if (sums[i].mark)
            removeSum(i, true);
}

std::string SpikeTimingBrowser::deleteQuestion(std::size_t n)
{
    return stringf("remove the selected item%s?", n > 1 ? "s" : "");
}

bool SpikeTimingBrowser::deleteRows(const std::vector<std::int64_t>& ids)
{
    if (!dropEnabled || ids.empty())
        return false;
    // Leftover marks would delete rows the user did not select. The loop below only marks, so
    // later ids still point at the right rows; the removal happens in one go afterwards.
    clearMarks();
    bool any = false;
    for (std::int64_t id : ids) {
        SpikeTimingSum* s = sumOfRow(id);
        if (!s || !unitOfRow(id))
            continue;
        any = true;
        if (rowKind(id) == 1)
            sums[std::size_t(rowSum(id))].mark = 1;
        else
            s->children.node(std::size_t(rowKind(id) - 2)).mark = 1;
    }
    if (!any)
        return false;
    tidyAfterDrop();
    rebuildRows();
    return true;
}

// ---- file ----

std::vector<std::uint8_t> SpikeTimingBrowser::fileImage() const
{
    std::vector<std::uint8_t> o;
    o.reserve(1024);
    // The first two words are the prefix: 100 and a length that is filled in at the end. The
    // records start with the second 100, at byte 8, where readFileImage begins.
    put32(o, 100);
    put32(o, 0);
    put32(o, 100);
    putDouble(o, 1.0);
    put32(o, std::int32_t(sums.size()));
    for (const SumNode& n : sums) {
        const SpikeTimingSum& s = *n.sum;
        put32(o, 101);
        putDouble(o, 1.0);
        spikeTimingFile::appendUnit(o, s);
        put32(o, std::int32_t(s.children.size()));
        for (std::size_t j = 0; j < s.children.size(); ++j)
            spikeTimingFile::appendUnit(o, s.children[j]);
    }
    // The length leaves out the 8-byte prefix. With no sums the image is 24 bytes long and 16 is
    // stored.
    const std::uint32_t payload = std::uint32_t(o.size() - 8);
    for (int i = 0; i < 4; ++i)
        o[4 + std::size_t(i)] = std::uint8_t(payload >> (8 * i));
    return o;
}

// Adds to the sums already present, so a caller that wants only the file's contents clears them
// first. The stored payload length is not consulted; the reads are bounded by the size of bytes.
int SpikeTimingBrowser::readFileImage(const std::vector<std::uint8_t>& bytes)
{
    std::size_t pos = 8;
    Reader r(bytes, pos);
    std::int32_t tag = 0, S = 0;
    double version = 0;
    if (!r.get32(tag) || tag != 100 || !r.getDouble(version) || !r.get32(S))
        return kStatusError;
    for (std::int32_t i = 0; i < S; ++i) {
        appendSum(std::make_unique<SpikeTimingSum>());
        SpikeTimingSum& s = *sums.back().sum;
        std::int32_t st = 0, C = 0;
        double sv = 0;
        if (!r.get32(st) || st != 101 || !r.getDouble(sv))
            return kStatusError;
        // readUnit advances the same pos that r refers to, so the next r.get32 reads the child
        // count right after the unit.
        if (const int rc = spikeTimingFile::readUnit(bytes, pos, s); rc != 0)
            return rc;
        if (!r.get32(C) || C < 0)
            return kStatusError;
        for (std::int32_t j = 0; j < C; ++j) {
            auto u = std::make_unique<SpikeTimingUnit>();
            SpikeTimingUnit& ur = *u;
            // The unit is handed to the list before it is filled, so the children read so far,
            // including a partly read one, stay with the sum if the data ends early.
            s.children.append(std::move(u));
            if (const int rc = spikeTimingFile::readUnit(bytes, pos, ur); rc != 0)
                return rc;
        }
    }
    return 0;
}

// The error_code overload keeps is_directory from throwing; a path that cannot be examined counts
// as no folder and is left for the write to report.
int SpikeTimingBrowser::save(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec))
        return kStatusError;
    const std::vector<std::uint8_t> image = fileImage();
    const int rc = kv::writeFileAtomically(path, image.data(), image.size());
    if (rc != 0)
        return int(macErrorFromErrno(rc));
    // Only a successful write changes the remembered path.
    filePath = path;
    return 0;
}

int SpikeTimingBrowser::open(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (const int rc = kv::readWholeFile(path, bytes, std::int64_t(1) << 32); rc != 0)
        return kStatusError;
    // The four bytes are the little-endian word 100 that starts the prefix. Requiring 8 bytes
    // ensures that the prefix is complete before reading continues behind it.
    if (bytes.size() < 8 || bytes[0] != 100 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0)
        return kStatusError;
    filePath = path;
    return readFileImage(bytes);
}

// Replaces the current sums. Each one is copied into an object of its own, and the new nodes start
// unmarked whatever the marks in other.
void SpikeTimingBrowser::copySumsFrom(const SpikeTimingBrowser& other)
{
    sums.clear();
    for (const SumNode& n : other.sums)
        appendSum(std::make_unique<SpikeTimingSum>(*n.sum));
}
