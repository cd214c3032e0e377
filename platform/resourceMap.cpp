#include "platform/resourceMap.h"

#include "platform/byteOrder.h"

#include <algorithm>
#include <set>
#include <utility>

namespace kv {

namespace {

constexpr std::size_t kHeaderArea = 256;

int fail(std::string* error, const char* what)
{
    if (error)
        *error = std::string("Invalid resource fork: ") + what;
    return 256;
}

} // namespace

int ResourceMap::parse(const std::uint8_t* p, std::size_t n, ResourceMap& out, std::string* error)
{
    out = ResourceMap();
    if (n == 0)
        return 0;
    if (!p || n < 16)
        return fail(error, "too short");
    const std::uint64_t dataOff = loadBE32(p), mapOff = loadBE32(p + 4), dataLen = loadBE32(p + 8), mapLen = loadBE32(p + 12);
    if (dataOff + dataLen > n || mapOff + mapLen > n || mapLen < 30)
        return fail(error, "data or map outside the fork");
    const std::uint8_t* map = p + mapOff;
    const std::uint8_t* data = p + dataOff;
    ResourceMap m;
    std::set<std::pair<std::uint32_t, std::int16_t>> seen;
    // A fork made by the Resource Manager gives every reference and every
    // resource's data bytes of its own; more than that is refused, so that
    // shared lists cannot multiply what is read.
    std::uint64_t refBytes = 0, dataBytes = 0;
    m.attributes = loadBE16(map + 22);
    const std::uint64_t typeListOff = loadBE16(map + 24), nameListOff = loadBE16(map + 26);
    if (typeListOff + 2 > mapLen || nameListOff > mapLen)
        return fail(error, "type or name list outside the map");
    const std::uint8_t* typeList = map + typeListOff;
    const std::uint64_t typeCount = static_cast<std::uint16_t>(loadBE16(typeList) + 1);  // 0xFFFF: none
    if (typeListOff + 2 + typeCount * 8 > mapLen)
        return fail(error, "type list outside the map");
    for (std::uint64_t t = 0; t < typeCount; ++t) {
        const std::uint8_t* te = typeList + 2 + t * 8;
        const std::uint32_t type = loadBE32(te);
        const std::uint64_t refCount = static_cast<std::uint64_t>(loadBE16(te + 4)) + 1;
        const std::uint64_t refOff = typeListOff + loadBE16(te + 6);
        if (refOff + refCount * 12 > mapLen)
            return fail(error, "reference list outside the map");
        refBytes += refCount * 12;
        if (refBytes > mapLen)
            return fail(error, "overlapping reference lists");
        for (std::uint64_t r = 0; r < refCount; ++r) {
            const std::uint8_t* re = map + refOff + r * 12;
            Resource res;
            res.type = type;
            res.id = static_cast<std::int16_t>(loadBE16(re));
            const std::uint16_t nameOff = loadBE16(re + 2);
            res.attributes = re[4];
            const std::uint64_t at = static_cast<std::uint64_t>(re[5]) << 16 | static_cast<std::uint64_t>(re[6]) << 8 | re[7];
            if (nameOff != 0xFFFF) {
                const std::uint64_t nameAt = nameListOff + nameOff;
                if (nameAt >= mapLen || nameAt + 1 + map[nameAt] > mapLen)
                    return fail(error, "name outside the map");
                res.name.assign(reinterpret_cast<const char*>(map + nameAt + 1), map[nameAt]);
            }
            if (at + 4 > dataLen)
                return fail(error, "resource data outside the data area");
            const std::uint64_t len = loadBE32(data + at);
            dataBytes += 4 + len;
            if (at + 4 + len > dataLen || dataBytes > dataLen)
                return fail(error, "resource data longer than the data area");
            res.data.assign(data + at + 4, data + at + 4 + len);
            if (!seen.insert({res.type, res.id}).second)
                return fail(error, "two resources of the same type and id");
            m.resources_.push_back(std::move(res));
        }
    }
    out = std::move(m);
    return 0;
}

int ResourceMap::salvage(const std::uint8_t* p, std::size_t n, ResourceMap& out,
                         std::vector<std::pair<std::uint32_t, std::int16_t>>& unreadable, std::string* error)
{
    out = ResourceMap();
    unreadable.clear();
    if (n == 0)
        return 0;
    if (!p || n < 16)
        return fail(error, "too short");
    const std::uint64_t dataOff = loadBE32(p), mapOff = loadBE32(p + 4), mapLen = loadBE32(p + 12);
    if (mapOff + mapLen > n || mapLen < 30 || dataOff > n)
        return fail(error, "map outside the fork");
    // The data area as far as the fork still holds it.
    const std::uint64_t dataLen = std::min<std::uint64_t>(loadBE32(p + 8), n - dataOff);
    const std::uint8_t* map = p + mapOff;
    const std::uint8_t* data = p + dataOff;
    const std::uint64_t typeListOff = loadBE16(map + 24), nameListOff = loadBE16(map + 26);
    if (typeListOff + 2 > mapLen)
        return fail(error, "type list outside the map");
    const std::uint8_t* typeList = map + typeListOff;
    const std::uint64_t typeCount = static_cast<std::uint16_t>(loadBE16(typeList) + 1);
    if (typeListOff + 2 + typeCount * 8 > mapLen)
        return fail(error, "type list outside the map");

    struct Ref {
        Resource res;
        std::uint64_t at = 0;
    };
    std::vector<Ref> refs;
    std::uint64_t refBytes = 0;
    for (std::uint64_t t = 0; t < typeCount; ++t) {
        const std::uint8_t* te = typeList + 2 + t * 8;
        const std::uint64_t refCount = static_cast<std::uint64_t>(loadBE16(te + 4)) + 1;
        const std::uint64_t refOff = typeListOff + loadBE16(te + 6);
        // A reference list that the map does not hold, or one read already, gives nothing.
        refBytes += refCount * 12;
        if (refOff + refCount * 12 > mapLen || refBytes > mapLen)
            continue;
        for (std::uint64_t r = 0; r < refCount; ++r) {
            const std::uint8_t* re = map + refOff + r * 12;
            Ref ref;
            ref.res.type = loadBE32(te);
            ref.res.id = static_cast<std::int16_t>(loadBE16(re));
            ref.res.attributes = re[4];
            ref.at = static_cast<std::uint64_t>(re[5]) << 16 | static_cast<std::uint64_t>(re[6]) << 8 | re[7];
            const std::uint16_t nameOff = loadBE16(re + 2);
            const std::uint64_t nameAt = nameListOff + nameOff;
            if (nameOff != 0xFFFF && nameAt < mapLen && nameAt + 1 + map[nameAt] <= mapLen)
                ref.res.name.assign(reinterpret_cast<const char*>(map + nameAt + 1), map[nameAt]);
            refs.push_back(std::move(ref));
        }
    }
    // Each resource's data ends before the next one's begins: one whose length
    // runs into another's, or past the data area, or that starts where another
    // does, is damaged.
    std::vector<std::uint64_t> starts;
    for (const Ref& r : refs)
        starts.push_back(r.at);
    std::sort(starts.begin(), starts.end());
    ResourceMap m;
    m.attributes = loadBE16(map + 22);
    std::set<std::pair<std::uint32_t, std::int16_t>> seen;
    for (Ref& r : refs) {
        const auto key = std::make_pair(r.res.type, r.res.id);
        auto next = std::upper_bound(starts.begin(), starts.end(), r.at);
        const std::uint64_t limit = next == starts.end() ? dataLen : std::min(dataLen, *next);
        const auto same = std::equal_range(starts.begin(), starts.end(), r.at);
        bool whole = r.at + 4 <= limit && same.second - same.first == 1;  // no other resource starts there
        std::uint64_t len = 0;
        if (whole) {
            len = loadBE32(data + r.at);
            whole = r.at + 4 + len <= limit && seen.insert(key).second;
        }
        if (!whole) {
            unreadable.push_back(key);
            continue;
        }
        r.res.data.assign(data + r.at + 4, data + r.at + 4 + len);
        m.resources_.push_back(std::move(r.res));
    }
    out = std::move(m);
    return 0;
}

int ResourceMap::serialize(std::vector<std::uint8_t>& out, std::string* error) const
{
    // Types in the order they first appear, resources of a type in their order.
    std::vector<std::uint32_t> types;
    for (const Resource& r : resources_)
        if (std::find(types.begin(), types.end(), r.type) == types.end())
            types.push_back(r.type);

    std::vector<std::uint8_t> dataArea, names;
    std::vector<std::uint32_t> dataAt(resources_.size());
    std::vector<std::uint16_t> nameAt(resources_.size(), 0xFFFF);
    for (std::size_t i = 0; i < resources_.size(); ++i) {
        const Resource& r = resources_[i];
        dataAt[i] = static_cast<std::uint32_t>(dataArea.size());
        appendBE32(dataArea, static_cast<std::uint32_t>(r.data.size()));
        dataArea.insert(dataArea.end(), r.data.begin(), r.data.end());
        if (!r.name.empty()) {
            nameAt[i] = static_cast<std::uint16_t>(names.size());
            std::size_t len = std::min<std::size_t>(r.name.size(), 255);
            names.push_back(static_cast<std::uint8_t>(len));
            names.insert(names.end(), r.name.begin(), r.name.begin() + static_cast<std::ptrdiff_t>(len));
        }
    }

    const std::size_t mapSize = 30 + types.size() * 8 + resources_.size() * 12 + names.size();
    if (dataArea.size() > 0xFFFFFF || mapSize > 0xFFFF || types.size() > 0x10000)
        return fail(error, "too much data for one resource fork");

    std::vector<std::uint8_t> map(16 + 4 + 2, 0);  // header copy, next map, file reference
    appendBE16(map, attributes);
    appendBE16(map, 28);  // type list right after the map header
    appendBE16(map, 0);   // name list offset, set below
    appendBE16(map, static_cast<std::uint16_t>(types.size() - 1));  // 0xFFFF when there is none
    std::size_t refListAt = 2 + types.size() * 8;  // from the start of the type list
    for (std::uint32_t t : types) {
        appendBE32(map, t);
        appendBE16(map, static_cast<std::uint16_t>(count(t) - 1));
        appendBE16(map, static_cast<std::uint16_t>(refListAt));
        refListAt += count(t) * 12;
    }
    for (std::uint32_t t : types)
        for (std::size_t i = 0; i < resources_.size(); ++i) {
            const Resource& r = resources_[i];
            if (r.type != t)
                continue;
            appendBE16(map, static_cast<std::uint16_t>(r.id));
            appendBE16(map, nameAt[i]);
            map.push_back(r.attributes);
            map.push_back(static_cast<std::uint8_t>(dataAt[i] >> 16));
            map.push_back(static_cast<std::uint8_t>(dataAt[i] >> 8));
            map.push_back(static_cast<std::uint8_t>(dataAt[i]));
            appendBE32(map, 0);
        }
    const std::size_t nameListAt = map.size();
    storeBE16(map.data() + 26, static_cast<std::uint16_t>(nameListAt));
    map.insert(map.end(), names.begin(), names.end());

    std::vector<std::uint8_t> fork(kHeaderArea, 0);
    const std::uint32_t mapOff = static_cast<std::uint32_t>(kHeaderArea + dataArea.size());
    storeBE32(fork.data() + 0, kHeaderArea);
    storeBE32(fork.data() + 4, mapOff);
    storeBE32(fork.data() + 8, static_cast<std::uint32_t>(dataArea.size()));
    storeBE32(fork.data() + 12, static_cast<std::uint32_t>(map.size()));
    std::copy(fork.begin(), fork.begin() + 16, map.begin());
    fork.insert(fork.end(), dataArea.begin(), dataArea.end());
    fork.insert(fork.end(), map.begin(), map.end());
    out = std::move(fork);
    return 0;
}

const Resource* ResourceMap::find(std::uint32_t type, std::int16_t id) const
{
    for (const Resource& r : resources_)
        if (r.type == type && r.id == id)
            return &r;
    return nullptr;
}

void ResourceMap::put(std::uint32_t type, std::int16_t id, std::vector<std::uint8_t> data, const std::string& name)
{
    for (Resource& r : resources_)
        if (r.type == type && r.id == id) {
            r.data = std::move(data);
            return;
        }
    Resource r;
    r.type = type;
    r.id = id;
    r.name = name.substr(0, 255);
    r.data = std::move(data);
    resources_.push_back(std::move(r));
}

bool ResourceMap::remove(std::uint32_t type, std::int16_t id)
{
    auto it = std::find_if(resources_.begin(), resources_.end(),
                           [&](const Resource& r) { return r.type == type && r.id == id; });
    if (it == resources_.end())
        return false;
    resources_.erase(it);
    return true;
}

std::size_t ResourceMap::removeType(std::uint32_t type)
{
    std::size_t before = resources_.size();
    std::erase_if(resources_, [&](const Resource& r) { return r.type == type; });
    return before - resources_.size();
}

std::size_t ResourceMap::count(std::uint32_t type) const
{
    return static_cast<std::size_t>(std::count_if(resources_.begin(), resources_.end(),
                                                  [&](const Resource& r) { return r.type == type; }));
}

} // namespace kv
