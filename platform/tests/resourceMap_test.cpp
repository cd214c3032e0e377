#include "platform/resourceMap.h"

#include <random>

#include <gtest/gtest.h>

using kv::fourCharCode;
using kv::ResourceMap;
using Bytes = std::vector<std::uint8_t>;

namespace {

void be(Bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A fork laid out by hand as the Resource Manager writes one: two 'kvPr'
// resources (2500 named "Trk", 2002 unnamed) and one 'kvsP' 1000.
Bytes handMadeFork()
{
    Bytes data;
    be(data, 3, 4); data.insert(data.end(), {'a', 'b', 'c'});         // at 0: 2500
    be(data, 8, 4); be(data, 0x0102030405060708ull, 8);              // at 7: 2002
    be(data, 0, 4);                                                  // at 19: kvsP 1000, empty
    Bytes map(16 + 4 + 2, 0);
    be(map, 0x0020, 2);  // map attributes
    be(map, 28, 2);      // type list offset
    be(map, 28 + 2 + 16 + 36, 2);  // name list offset
    be(map, 1, 2);       // two types
    be(map, fourCharCode("kvPr"), 4); be(map, 1, 2); be(map, 2 + 16, 2);
    be(map, fourCharCode("kvsP"), 4); be(map, 0, 2); be(map, 2 + 16 + 24, 2);
    be(map, 2500, 2); be(map, 0, 2); map.push_back(0); be(map, 0, 3); be(map, 0, 4);
    be(map, 2002, 2); be(map, 0xFFFF, 2); map.push_back(0); be(map, 7, 3); be(map, 0, 4);
    be(map, 1000, 2); be(map, 0xFFFF, 2); map.push_back(0); be(map, 19, 3); be(map, 0, 4);
    map.push_back(3); map.insert(map.end(), {'T', 'r', 'k'});
    Bytes fork(256, 0);
    Bytes head;
    be(head, 256, 4); be(head, 256 + data.size(), 4); be(head, data.size(), 4); be(head, map.size(), 4);
    std::copy(head.begin(), head.end(), fork.begin());
    std::copy(head.begin(), head.end(), map.begin());
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

} // namespace

TEST(ResourceMap, ReadsTheClassicLayoutAndWritesItBackTheSame)
{
    Bytes fork = handMadeFork();
    ResourceMap m;
    std::string err;
    ASSERT_EQ(ResourceMap::parse(fork.data(), fork.size(), m, &err), 0) << err;
    EXPECT_EQ(m.attributes, 0x20);
    ASSERT_EQ(m.resources().size(), 3u);
    const kv::Resource* r = m.find(fourCharCode("kvPr"), 2500);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "Trk");
    EXPECT_EQ(r->data, (Bytes{'a', 'b', 'c'}));
    ASSERT_NE(m.find(fourCharCode("kvPr"), 2002), nullptr);
    EXPECT_EQ(m.find(fourCharCode("kvPr"), 2002)->data.size(), 8u);
    EXPECT_TRUE(m.find(fourCharCode("kvsP"), 1000)->data.empty());
    EXPECT_EQ(m.find(fourCharCode("kvsP"), 2002), nullptr);

    Bytes out;
    ASSERT_EQ(m.serialize(out), 0);
    EXPECT_EQ(out, fork);  // the same layout, byte for byte
}

TEST(ResourceMap, AddReplaceRemove)
{
    ResourceMap m;
    const auto pr = fourCharCode("kvPr"), sp = fourCharCode("kvsP");
    m.put(pr, 2110, Bytes(728, 1));
    m.put(sp, 1000, Bytes{5});
    m.put(pr, -3, Bytes{7}, "neg");
    m.put(pr, 2110, Bytes{2, 2});  // replaces
    EXPECT_EQ(m.count(pr), 2u);
    EXPECT_TRUE(m.remove(pr, -3));
    EXPECT_FALSE(m.remove(pr, -3));
    m.put(sp, 1001, Bytes{6});
    EXPECT_EQ(m.removeType(sp), 2u);
    m.put(sp, 1000, Bytes{9});

    Bytes out;
    ASSERT_EQ(m.serialize(out), 0);
    ResourceMap back;
    ASSERT_EQ(ResourceMap::parse(out.data(), out.size(), back), 0);
    ASSERT_EQ(back.resources().size(), 2u);
    EXPECT_EQ(back.find(pr, 2110)->data, (Bytes{2, 2}));
    EXPECT_EQ(back.find(sp, 1000)->data, (Bytes{9}));

    ResourceMap empty;
    ASSERT_EQ(empty.serialize(out), 0);
    ASSERT_EQ(ResourceMap::parse(out.data(), out.size(), back), 0);
    EXPECT_TRUE(back.empty());
    ASSERT_EQ(ResourceMap::parse(nullptr, 0, back), 0);  // no fork at all
    EXPECT_TRUE(back.empty());

    ResourceMap huge;
    huge.put(pr, 1, Bytes(0x1000000, 0));
    std::string err;
    EXPECT_EQ(huge.serialize(out, &err), 256);
    EXPECT_FALSE(err.empty());
}

TEST(ResourceMap, HostileForksEndInAnError)
{
    const Bytes good = handMadeFork();
    const std::size_t mapAt = 256 + 23;
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        for (std::uint8_t v : bytes)
            b.at(at++) = v;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"map past the end", patched(4, {0x00, 0x01, 0x00, 0x00})},
        {"data length past the end", patched(8, {0x7F, 0, 0, 0})},
        {"type count too large", patched(mapAt + 28, {0x40, 0x00})},
        {"reference count too large", patched(mapAt + 28 + 2 + 4, {0x7F, 0x00})},
        {"resource length past its area", patched(256 + 7, {0x00, 0x10, 0x00, 0x00})},
        {"name offset past the map", patched(mapAt + 28 + 18 + 2, {0x7F, 0x00})},
        {"both types share one list", patched(mapAt + 28 + 2 + 8 + 6, {0x00, 0x12})},
        {"header only", Bytes(good.begin(), good.begin() + 10)},
    };
    for (const Case& c : cases) {
        ResourceMap m;
        std::string err;
        EXPECT_EQ(ResourceMap::parse(c.bytes.data(), c.bytes.size(), m, &err), 256) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        EXPECT_TRUE(m.empty()) << c.what;
    }
    for (std::size_t n = 1; n < good.size(); ++n) {
        ResourceMap m;
        EXPECT_EQ(ResourceMap::parse(good.data(), n, m), 256) << n;
    }
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        for (int k = 0; k < 3; ++k)
            b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        ResourceMap m;
        int st = ResourceMap::parse(b.data(), b.size(), m);
        EXPECT_TRUE(st == 0 || st == 256);
        std::vector<std::pair<std::uint32_t, std::int16_t>> unreadable;
        st = ResourceMap::salvage(b.data(), b.size() - rng() % 40, m, unreadable);
        EXPECT_TRUE(st == 0 || st == 256);
    }
}

TEST(ResourceMap, ADamagedForkGivesTheResourcesThatAreWholeAndNamesTheOthers)
{
    const Bytes good = handMadeFork();
    const std::size_t mapAt = 256 + 23;
    using Named = std::vector<std::pair<std::uint32_t, std::int16_t>>;
    const std::uint32_t kvPr = fourCharCode("kvPr");
    struct Case {
        const char* what;
        std::size_t at;
        Bytes bytes;
        std::vector<std::int16_t> kept;
        Named unreadable;
    };
    const Case cases[] = {
        {"a length running into the next resource", 256 + 0, {0, 0, 0, 9}, {2002, 1000}, {{kvPr, 2500}}},
        {"a length past the data", 256 + 7, {0x00, 0x10, 0x00, 0x00}, {2500, 1000}, {{kvPr, 2002}}},
        {"two references to one place", mapAt + 28 + 18 + 12 + 5, {0, 0, 0}, {1000}, {{kvPr, 2500}, {kvPr, 2002}}},
        {"a name past the map", mapAt + 28 + 18 + 2, {0x7F, 0x00}, {2500, 2002, 1000}, {}},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + std::ptrdiff_t(c.at));
        ResourceMap m;
        Named unreadable;
        EXPECT_EQ(ResourceMap::salvage(b.data(), b.size(), m, unreadable), 0) << c.what;
        std::vector<std::int16_t> kept;
        for (const kv::Resource& r : m.resources())
            kept.push_back(r.id);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(unreadable, c.unreadable) << c.what;
    }
    // The data of what is kept is its own.
    ResourceMap m;
    Named unreadable;
    Bytes b = good;
    b[256 + 3] = 9;
    ASSERT_EQ(ResourceMap::salvage(b.data(), b.size(), m, unreadable), 0);
    EXPECT_EQ(m.find(fourCharCode("kvPr"), 2002)->data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Without its map nothing can be read.
    EXPECT_EQ(ResourceMap::salvage(good.data(), good.size() - 20, m, unreadable), 256);
    EXPECT_TRUE(m.empty());
}
