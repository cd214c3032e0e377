/*
 * Keeps a library of stimulus parameter sets in memory and turns it into nested tagged records and
 * back. Flattening goes down level by level: the library asks its groups, a group its units, a
 * unit its texts and channel lists, and the bytes that come back are wrapped in one record.
 * Reading follows the same nesting through eachRecord, which hands a payload to the level below.
 * Groups and units are owned by unique_ptr while the selection is held in raw pointers, so code
 * that destroys items must also clear those pointers.
 */
#include "ad/StimParam.h"

#include <algorithm>
#include <cstring>

#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

enum : std::uint32_t {
    tagVersion = 1, tagTitle = 2, tagHeader = 3, tagSettings = 4, tagUnit = 5, tagGroup = 6, tagOpen = 7,
    tagTexts = 8, tagText = 9, tagChannels = 10, tagCounters = 11, tagChannel = 1001
};

void appendRecord(std::vector<std::uint8_t>& out, std::uint32_t tag, const void* payload, std::size_t n)
{
    kv::appendLE32(out, tag);
    kv::appendLE32(out, std::uint32_t(n));
    const auto* p = static_cast<const std::uint8_t*>(payload);
    out.insert(out.end(), p, p + n);
}
void appendRecord(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::vector<std::uint8_t>& payload)
{
    appendRecord(out, tag, payload.data(), payload.size());
}
// Puts out 16 bytes: the tag, the length 8 and the bits of the double 1.0 (0x3FF0000000000000).
// The readers below have no branch for this tag and pass over it.
void appendVersion(std::vector<std::uint8_t>& out)
{
    const double one = 1.0;
    std::uint64_t bits;
    std::memcpy(&bits, &one, 8);
    kv::appendLE32(out, tagVersion);
    kv::appendLE32(out, 8);
    kv::appendLE64(out, bits);
}
void appendText(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::string& text)
{
    appendRecord(out, tag, text.data(), text.size());
}

// Calls f(tag, payload, length) for each complete record within size.
template <class F>
void eachRecord(const std::uint8_t* p, std::size_t size, F f)
{
    std::size_t at = 0;
    // at never exceeds size, because a record is stepped over only after its length was checked,
    // so the unsigned size - at cannot wrap. Trailing bytes too few for an 8-byte head are
    // ignored.
    while (size - at >= 8) {
        const std::uint32_t tag = kv::loadLE32(p + at);
        const std::uint64_t length = kv::loadLE32(p + at + 4);
        // With size 20, a first record of length 4 takes 12 bytes and leaves 8. A head there that
        // claims 1 byte fails, as 1 > 20 - 12 - 8 = 0, and the walk ends; records already given to
        // f stay in effect.
        if (length > size - at - 8)
            return;
        if (!f(tag, p + at + 8, std::size_t(length)))
            return;
        at += 8 + std::size_t(length);
    }
}

void flattenList(std::vector<std::uint8_t>& out, const std::vector<AdChanOnline>& list)
{
    kv::appendLE32(out, std::uint32_t(list.size()));
    std::vector<std::uint8_t> element;
    for (const AdChanOnline& ch : list) {
        // The element goes in as it comes, without appendRecord, so it must already carry the tag
        // and length that deflattenList looks for.
        adUnitStimulusFlatten(ch.unit, ch.flag, element);
        out.insert(out.end(), element.begin(), element.end());
    }
}

void deflattenList(std::vector<AdChanOnline>& list, const std::uint8_t* p, std::size_t size)
{
    list.clear();
    // Without a whole count there is no list, and size - 4 below would wrap.
    if (size < 4)
        return;
    const std::uint32_t count = kv::loadLE32(p);
    eachRecord(p + 4, size - 4, [&](std::uint32_t tag, const std::uint8_t* payload, std::size_t n) {
        // The stored count is an upper limit: with a count of 2 and three channel records, the
        // third ends the walk. Fewer records give a shorter list. A foreign tag or a channel that
        // cannot be unflattened also ends it, and the channels read so far are kept.
        if (tag != tagChannel || list.size() >= count)
            return false;
        AdChanOnline ch;
        if (adUnitStimulusUnflatten(ch.unit, ch.flag, payload, n) != 0)
            return false;
        list.push_back(ch);
        return true;
    });
}

}  // namespace

// ---------------------------------------------------------------- channel block

void StimulatorParamUnitT::toBlock(std::uint8_t* block) const
{
    std::memset(block, 0, size);
    // At most 255 characters are copied, so byte 255 keeps the zero from memset and a cut text is
    // still terminated. The switch follows at bytes 256 and 257, and the last 40 of the 298 bytes
    // stay zero.
    std::memcpy(block, cmdStr.data(), std::min(cmdStr.size(), textCapacity - 1));
    kv::storeLE16(block + textCapacity, useSw ? 1 : 0);
}

void StimulatorParamUnitT::fromBlock(const std::uint8_t* block)
{
    const char* text = reinterpret_cast<const char*>(block);
    // The search for the NUL stops after 255 characters, so a block without one still gives a
    // bounded text.
    cmdStr.assign(text, strnlen(text, textCapacity - 1));
    useSw = kv::loadLE16(block + textCapacity) != 0;
}

// ---------------------------------------------------------------- texts and input slots

void AdOnlineParam2::flatten(std::vector<std::uint8_t>& out) const
{
    out.clear();
    std::vector<std::uint8_t> list;
    appendVersion(out);
    // The three texts share one tag and are told apart by their order alone. An empty text must
    // therefore be written too: leaving out an empty x would make y come back as x.
    for (const std::string& t : userVar)
        appendText(out, tagText, t);
    flattenList(list, adCh);
    appendRecord(out, tagChannels, list);
    // flattenList appends to its buffer, so without this the counter record would begin with the
    // channel list.
    list.clear();
    flattenList(list, counterCh);
    appendRecord(out, tagCounters, list);
}

void AdOnlineParam2::deflatten(const std::uint8_t* payload, std::size_t size)
{
    *this = AdOnlineParam2{};
    std::size_t text = 0;
    eachRecord(payload, size, [&](std::uint32_t t, const std::uint8_t* q, std::size_t m) {
        // A fourth text record matches no branch and is dropped, which keeps the index inside
        // userVar.
        if (t == tagText && text < 3)
            userVar[text++].assign(reinterpret_cast<const char*>(q), m);
        else if (t == tagChannels)
            deflattenList(adCh, q, m);
        else if (t == tagCounters)
            deflattenList(counterCh, q, m);
        return true;
    });
}

// ---------------------------------------------------------------- unit

void StimParamUnit::flatten(std::vector<std::uint8_t>& out) const
{
    out.clear();
    appendVersion(out);
    appendText(out, tagTitle, title);
    appendRecord(out, tagHeader, info1.data(), info1.size());
    appendRecord(out, tagSettings, info2.data(), info2.size());
    std::vector<std::uint8_t> texts;
    info3.flatten(texts);
    appendRecord(out, tagTexts, texts);
}

void StimParamUnit::deflatten(const std::uint8_t* payload, std::size_t size)
{
    // The title is emptied as well, so a unit stored without a title record ends up with no title,
    // not with the constructor's default.
    title.clear();
    info1.fill(0);
    info2.fill(0);
    info3 = AdOnlineParam2{};
    eachRecord(payload, size, [&](std::uint32_t tag, const std::uint8_t* p, std::size_t n) {
        // The two fixed blocks are taken only at their exact length. A block of another size is
        // skipped and its array stays zero, while the rest of the unit is still read.
        if (tag == tagTitle)
            title.assign(reinterpret_cast<const char*>(p), n);
        else if (tag == tagHeader && n == info1.size())
            std::memcpy(info1.data(), p, n);
        else if (tag == tagSettings && n == info2.size())
            std::memcpy(info2.data(), p, n);
        else if (tag == tagTexts)
            info3.deflatten(p, n);
        return true;
    });
}

// ---------------------------------------------------------------- group

StimParamUnit* ParamBunch::newUnitWithAdOnline(StimParamSettingsHost* host)
{
    // The returned pointer stays good while units grows, since the vector moves the unique_ptrs
    // and not the units. With no host the unit keeps its default contents.
    units.push_back(std::make_unique<StimParamUnit>());
    if (host)
        units.back()->setWith(*host);
    return units.back().get();
}

StimParamUnit* ParamBunch::childOfIndex(std::int64_t i) const
{
    return i >= 0 && i < std::int64_t(units.size()) ? units[std::size_t(i)].get() : nullptr;
}

void ParamBunch::flatten(std::vector<std::uint8_t>& out) const
{
    out.clear();
    appendVersion(out);
    appendText(out, tagTitle, title);
    kv::appendLE32(out, tagOpen);
    kv::appendLE32(out, 4);
    kv::appendLE32(out, isContainerOpen ? 1 : 0);
    std::vector<std::uint8_t> unit;
    for (const auto& u : units) {
        u->flatten(unit);
        appendRecord(out, tagUnit, unit);
    }
}

void ParamBunch::deflatten(const std::uint8_t* payload, std::size_t size)
{
    // isContainerOpen is not reset here: without a record for it, the group keeps the value it
    // had, which is true for one just constructed.
    units.clear();
    title.clear();
    eachRecord(payload, size, [&](std::uint32_t tag, const std::uint8_t* p, std::size_t n) {
        if (tag == tagTitle)
            title.assign(reinterpret_cast<const char*>(p), n);
        else if (tag == tagOpen && n >= 4)
            isContainerOpen = kv::loadLE32(p) != 0;
        else if (tag == tagUnit) {
            units.push_back(std::make_unique<StimParamUnit>());
            units.back()->deflatten(p, n);
        }
        return true;
    });
}

// ---------------------------------------------------------------- library

StimParamUnit* StimParam::curUnit() const { return dynamic_cast<StimParamUnit*>(selected); }

// A selected unit answers with the group that holds it, a selected group with itself, and no
// selection with null.
ParamBunch* StimParam::curBunch() const
{
    if (auto* unit = curUnit())
        return findBunch(unit);
    return dynamic_cast<ParamBunch*>(selected);
}

ParamBunch* StimParam::findBunch(const StimParamUnit* unit) const
{
    for (const auto& b : bunches)
        for (const auto& u : b->units)
            if (u.get() == unit)
                return b.get();
    return nullptr;
}

ParamBunch* StimParam::newBunch()
{
    bunches.push_back(std::make_unique<ParamBunch>());
    return bunches.back().get();
}

StimParamUnit* StimParam::newUnitToBunch(ParamBunch* bunch, StimParamSettingsHost* host)
{
    // With nothing selected, curBunch gives null and the new unit gets a new group of its own.
    if (!bunch)
        bunch = newBunch();
    return bunch->newUnitWithAdOnline(host);
}

void StimParam::newUnit(StimParamSettingsHost* host)
{
    itemToBeSelected = newUnitToBunch(curBunch(), host);
}

void StimParam::update(StimParamSettingsHost& host)
{
    if (StimParamUnit* unit = curUnit())
        unit->setWith(host);
}

// Must run before the item is destroyed: curUnit and curBunch use dynamic_cast on selected, which
// reads the object itself.
void StimParam::forget(const StimParamBase* item)
{
    if (selected == item)
        selected = nullptr;
    if (itemToBeSelected == item)
        itemToBeSelected = nullptr;
}

void StimParam::deleteParam()
{
    if (StimParamUnit* unit = curUnit()) {
        ParamBunch* bunch = findBunch(unit);
        forget(unit);
        auto& us = bunch->units;
        us.erase(std::find_if(us.begin(), us.end(), [&](const auto& u) { return u.get() == unit; }));
        return;
    }
    auto* bunch = dynamic_cast<ParamBunch*>(selected);
    if (!bunch)
        return;
    // Either pointer may refer to a unit inside the group, and those units go with it, so they are
    // forgotten along with the group.
    for (const auto& u : bunch->units)
        forget(u.get());
    forget(bunch);
    bunches.erase(std::find_if(bunches.begin(), bunches.end(), [&](const auto& b) { return b.get() == bunch; }));
}

int StimParam::selectionChanged(StimParamBase* item, StimParamSettingsHost* host)
{
    // The selection is recorded even when there is no host or the item is a group; only a unit
    // with a host goes on to be applied.
    selected = item;
    StimParamUnit* unit = curUnit();
    if (!unit || !host)
        return kStatusOK;
    if (host->isAcquiring())
        host->stopAcquisition();
    return host->applySelection(*unit);
}

bool StimParam::drop(StimParamBase* dragged, StimParamBase* parent, std::int64_t index)
{
    index = std::max<std::int64_t>(0, index);
    auto* unit = dynamic_cast<StimParamUnit*>(dragged);
    auto* target = dynamic_cast<ParamBunch*>(parent);
    if (unit && target) {
        ParamBunch* from = findBunch(unit);
        // A unit that is in no group of this library is left alone.
        if (!from)
            return true;
        auto& src = from->units;
        auto at = std::find_if(src.begin(), src.end(), [&](const auto& u) { return u.get() == unit; });
        const std::int64_t old = at - src.begin();
        std::unique_ptr<StimParamUnit> moved = std::move(*at);
        src.erase(at);
        // index was counted with the dragged unit still in place. In A, B, C, dropping A below C
        // gives index 3; after the erase only B, C remain, so 2 is the right place and the result
        // is B, C, A. Dropping C above A gives index 0 with old 2, and nothing is shifted.
        if (from == target && old < index)
            --index;
        auto& dst = target->units;
        dst.insert(dst.begin() + std::min<std::int64_t>(index, std::int64_t(dst.size())), std::move(moved));
        return true;
    }
    auto* bunch = dynamic_cast<ParamBunch*>(dragged);
    // Groups live only at the root, so a group dropped onto another item moves nothing. The same
    // holds for a unit dropped at the root.
    if (bunch && !parent) {
        auto at = std::find_if(bunches.begin(), bunches.end(), [&](const auto& b) { return b.get() == bunch; });
        if (at == bunches.end())
            return true;
        const std::int64_t old = at - bunches.begin();
        std::unique_ptr<ParamBunch> moved = std::move(*at);
        bunches.erase(at);
        if (old < index)
            --index;
        bunches.insert(bunches.begin() + std::min<std::int64_t>(index, std::int64_t(bunches.size())),
                       std::move(moved));
    }
    return true;
}

void StimParam::flatten(std::vector<std::uint8_t>& out) const
{
    out.clear();
    appendVersion(out);
    std::vector<std::uint8_t> group;
    for (const auto& b : bunches) {
        b->flatten(group);
        appendRecord(out, tagGroup, group);
    }
}

void StimParam::deflatten(const std::uint8_t* payload, std::size_t size)
{
    bunches.clear();
    // The old items are gone, so pointers to them must not outlive this call.
    selected = itemToBeSelected = nullptr;
    eachRecord(payload, size, [&](std::uint32_t tag, const std::uint8_t* p, std::size_t n) {
        if (tag == tagGroup) {
            bunches.push_back(std::make_unique<ParamBunch>());
            bunches.back()->deflatten(p, n);
        }
        return true;
    });
}

int StimParam::readStimParamResource(const kv::Value& adOnlinePref, const std::string& boardName,
                                     const std::vector<std::uint8_t>* resource)
{
    const kv::Value& data = adOnlinePref.get(boardName).get("stimulator");
    // Stored bytes win over the resource, and an empty value counts as not stored. When neither
    // source is there, the library is left as it was.
    if (const kv::Bytes* bytes = data.asData(); bytes && !bytes->empty()) {
        deflatten(bytes->data(), bytes->size());
        if (reloadView)
            reloadView();
        return kStatusOK;
    }
    if (resource) {
        deflatten(resource->data(), resource->size());
        if (reloadView)
            reloadView();
        return kStatusOK;
    }
    return kStatusError;
}
