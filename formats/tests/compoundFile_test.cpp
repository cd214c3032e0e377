// The compound-file reader and its node tree on files written by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "formats/olympus/CompoundFileStorage.h"
#include "formats/olympus/PoleNode.h"
#include "formats/tests/compoundFileWriter.h"
#include "platform/testing/kdtest.h"

namespace {

using W = CompoundFileWriter;

std::vector<std::uint8_t> bytesOf(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = std::uint8_t(seed + i * 7);
    return d;
}

// A storage "Storage 1" holding two streams, and two streams under the root.
W sample()
{
    W w;
    const int s = w.addStorage("Storage 1");
    w.addStream("Stream00001", bytesOf(4095, 1), s);
    w.addStream("Stream00002", bytesOf(4096, 2), s);
    w.addStream("OibInfo.txt", W::utf16("[OibSaveInfo]\r\nStream00001=a_C001.tif"));
    w.addStream("x", bytesOf(10, 3));
    return w;
}

std::vector<std::uint8_t> readStream(const CompoundFileStorage& s, const std::string& path, std::uint64_t max)
{
    const std::int64_t e = s.directory.entry(path);
    if (e < 0)
        return {};
    CompoundFileStream st(s, std::uint32_t(e), path);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(max));
    out.resize(std::size_t(st.read(0, out.data(), max)));
    return out;
}

} // namespace

TEST(CompoundFile, ReadsStorageStreamsAndNames)
{
    const std::vector<std::uint8_t> file = sample().bytes();
    CompoundFileStorage s(file.data(), file.size());
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.result, CompoundFileStorage::loaded);
    EXPECT_EQ(s.entries("/"), (std::vector<std::string>{"Storage 1", "OibInfo.txt", "x"}));
    EXPECT_EQ(s.entries("Storage 1"), (std::vector<std::string>{"Stream00001", "Stream00002"}));
    EXPECT_TRUE(s.entries("Storage 1/Stream00001").empty());  // a stream lists nothing

    // 4095 bytes live in mini sectors, 4096 in big sectors; both read whole
    const std::int64_t mini = s.directory.entry("/Storage 1/Stream00001");
    ASSERT_GT(mini, 0);
    EXPECT_TRUE(CompoundFileStream(s, std::uint32_t(mini)).mini);
    EXPECT_EQ(readStream(s, "Storage 1/Stream00001", 9000), bytesOf(4095, 1));
    const std::int64_t big = s.directory.entry("Storage 1/Stream00002");
    EXPECT_FALSE(CompoundFileStream(s, std::uint32_t(big)).mini);
    EXPECT_EQ(readStream(s, "Storage 1/Stream00002", 9000), bytesOf(4096, 2));
    // a read from inside a sector, and past the end
    CompoundFileStream st(s, std::uint32_t(big));
    std::uint8_t b[3] = {};
    ASSERT_EQ(st.read(511, b, 3), 3u);
    EXPECT_EQ(b[0], bytesOf(4096, 2)[511]);
    EXPECT_EQ(b[1], bytesOf(4096, 2)[512]);
    EXPECT_EQ(st.read(4096, b, 3), 0u);

    // letter case counts; a one-character name is listed but never found
    EXPECT_EQ(s.directory.entry("storage 1/Stream00001"), -1);
    EXPECT_EQ(s.directory.entry("x"), -1);
    EXPECT_EQ(s.directory.entry(""), -1);
    EXPECT_EQ(s.directory.entry("/"), 0);
    EXPECT_EQ(s.directory.entry("Storage 1//Stream00001"), -1);
}

TEST(CompoundFile, FatSectorsBeyondTheHeaderComeFromDifatSectors)
{
    // 8 MB of stream need more FAT sectors than the header lists
    W w;
    w.addStream("Stream00001", bytesOf(8 << 20, 9));
    const std::vector<std::uint8_t> file = w.bytes();
    CompoundFileStorage s(file.data(), file.size());
    ASSERT_TRUE(s.load());
    EXPECT_GE(s.header.fatSectorCount, 110u);
    EXPECT_GE(s.header.difatSectorCount, 1u);
    EXPECT_EQ(readStream(s, "Stream00001", 9 << 20), bytesOf(8 << 20, 9));
}

TEST(CompoundFile, StreamReadsEndAtTheDeclaredSizeAndAtTheFileEnd)
{
    W w;
    w.addStream("short", bytesOf(100, 5));
    w.addStream("long", bytesOf(5000, 6));
    std::vector<std::uint8_t> file = w.bytes();
    {
        CompoundFileStorage s(file.data(), file.size());
        ASSERT_TRUE(s.load());
        // 100 declared bytes in a 128-byte run of mini sectors: 100, not 128
        EXPECT_EQ(readStream(s, "short", 1000).size(), 100u);
    }
    // the file cut inside the big stream: only the bytes it holds are delivered
    file.resize(file.size() - 1000);
    CompoundFileStorage s(file.data(), file.size());
    ASSERT_TRUE(s.load());
    const std::vector<std::uint8_t> got = readStream(s, "long", 6000);
    // the bytes a whole read delivers are known before reading
    EXPECT_EQ(CompoundFileStream(s, std::uint32_t(s.directory.entry("long"))).readableSize(), got.size());
    EXPECT_EQ(CompoundFileStream(s, std::uint32_t(s.directory.entry("short"))).readableSize(), 100u);
    ASSERT_LT(got.size(), 5000u);
    EXPECT_GE(got.size(), 4000u);
    std::vector<std::uint8_t> expected = bytesOf(5000, 6);
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
}

// Chains whose sectors lie out of order in the file: a big stream, and a
// mini stream whose big sectors (the root's chain) are out of order; reads
// from anywhere deliver the stream's bytes in order.
TEST(CompoundFile, ReadsFollowChainsThatJumpAboutTheFile)
{
    W w;
    const std::vector<std::uint8_t> big = bytesOf(5000, 9), small = bytesOf(3000, 4);
    w.addStream("Big", big);
    w.addStream("Small", small);
    std::vector<std::uint8_t> file = w.bytes();
    std::vector<std::uint32_t> bigChain, rootChain;
    std::size_t bigRecord = 0, rootRecord = 0;
    {
        CompoundFileStorage s(file.data(), file.size());
        ASSERT_TRUE(s.load());
        const std::int64_t e = s.directory.entry("Big");
        ASSERT_GT(e, 0);
        bigChain = s.fat.follow(s.directory.entries[std::size_t(e)].start);
        rootChain = s.miniStreamChain;
        ASSERT_EQ(bigChain.size(), 10u);
        ASSERT_GE(rootChain.size(), 6u);
        bigRecord = (std::size_t(s.header.firstDirectorySector) + 1) * 512 + 128 * std::size_t(e);
        rootRecord = (std::size_t(s.header.firstDirectorySector) + 1) * 512;
    }
    // piece k of a chain moves to the sector that order[k] names, and the FAT follows
    const std::vector<std::uint8_t> was = file;
    auto reorder = [&](const std::vector<std::uint32_t>& chain, std::vector<std::uint32_t> order, std::size_t record) {
        for (std::size_t k = 0; k < chain.size(); ++k) {
            std::copy_n(was.begin() + (chain[k] + 1) * 512, 512, file.begin() + (order[k] + 1) * 512);
            W::put32(file, 512 + 4 * order[k], k + 1 < order.size() ? order[k + 1] : 0xFFFFFFFE);
        }
        W::put32(file, record + 0x74, order[0]);
    };
    std::vector<std::uint32_t> bigOrder = bigChain, rootOrder = rootChain;
    std::swap(bigOrder[1], bigOrder[3]);
    std::swap(bigOrder[6], bigOrder[9]);
    std::swap(rootOrder[1], rootOrder[4]);
    reorder(bigChain, bigOrder, bigRecord);
    reorder(rootChain, rootOrder, rootRecord);

    CompoundFileStorage s(file.data(), file.size());
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.fat.follow(s.directory.entries[std::size_t(s.directory.entry("Big"))].start), bigOrder);
    ASSERT_EQ(s.miniStreamChain, rootOrder);
    struct Case {
        const char* stream;
        std::uint64_t at, n;
    } cases[] = {
        {"Big", 0, 5000}, {"Big", 700, 1500}, {"Big", 1023, 2}, {"Big", 4600, 1000},
        {"Small", 0, 3000}, {"Small", 500, 30}, {"Small", 1000, 700}, {"Small", 2500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " at " + std::to_string(c.at));
        const std::vector<std::uint8_t>& whole = std::string(c.stream) == "Big" ? big : small;
        CompoundFileStream st(s, std::uint32_t(s.directory.entry(c.stream)));
        std::vector<std::uint8_t> got(c.n);
        got.resize(std::size_t(st.read(c.at, got.data(), c.n)));
        const std::size_t end = std::size_t(std::min<std::uint64_t>(c.at + c.n, whole.size()));
        EXPECT_EQ(got, std::vector<std::uint8_t>(whole.begin() + std::ptrdiff_t(c.at), whole.begin() + std::ptrdiff_t(end)));
    }
}

TEST(CompoundFile, HeaderChecks)
{
    const std::vector<std::uint8_t> good = sample().bytes();
    struct Case {
        const char* what;
        std::size_t at;
        int width;
        std::uint32_t value;
        CompoundFileStorage::Result result;
    };
    const Case cases[] = {
        {"cutoff 4095", 0x38, 4, 4095, CompoundFileStorage::badCompoundFile},
        {"cutoff 8192", 0x38, 4, 8192, CompoundFileStorage::badCompoundFile},
        {"no FAT sector", 0x2C, 4, 0, CompoundFileStorage::badCompoundFile},
        {"big shift 6", 0x1E, 2, 6, CompoundFileStorage::badCompoundFile},
        {"big shift 31", 0x1E, 2, 31, CompoundFileStorage::badCompoundFile},
        {"mini shift 10 over big 9", 0x20, 2, 10, CompoundFileStorage::badCompoundFile},
        {"108 FAT sectors with a DIFAT sector", 0x48, 4, 1, CompoundFileStorage::badCompoundFile},
        {"signature", 0, 1, 0xD1, CompoundFileStorage::notCompoundFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> f = good;
        if (c.at == 0x48)
            W::put32(f, 0x2C, 108);
        if (c.width == 1)
            f[c.at] = std::uint8_t(c.value);
        else if (c.width == 2)
            W::put16(f, c.at, c.value);
        else
            W::put32(f, c.at, c.value);
        CompoundFileStorage s(f.data(), f.size());
        EXPECT_FALSE(s.load());
        EXPECT_EQ(s.result, c.result);
    }
    // 109 FAT sectors pass with any number of DIFAT sectors (the list is cut to the file)
    std::vector<std::uint8_t> f = good;
    W::put32(f, 0x2C, 109);
    W::put32(f, 0x48, 3);
    CompoundFileStorage s(f.data(), f.size());
    EXPECT_TRUE(s.load());
    EXPECT_EQ(readStream(s, "Storage 1/Stream00002", 5000), bytesOf(4096, 2));
}

TEST(CompoundFile, ShortOrLyingFilesAreRefusedWithoutLargeTables)
{
    const std::vector<std::uint8_t> good = sample().bytes();
    // shorter than the header
    {
        std::vector<std::uint8_t> f(good.begin(), good.begin() + 511);
        CompoundFileStorage s(f.data(), f.size());
        EXPECT_FALSE(s.load());
        EXPECT_EQ(s.result, CompoundFileStorage::badCompoundFile);
    }
    // no directory: no root record
    {
        std::vector<std::uint8_t> f = good;
        W::put32(f, 0x30, 0xFFFFFFFE);
        CompoundFileStorage s(f.data(), f.size());
        EXPECT_FALSE(s.load());
        EXPECT_EQ(s.result, CompoundFileStorage::badCompoundFile);
    }
    // a header announcing a FAT of millions of sectors
    {
        std::vector<std::uint8_t> f = good;
        W::put32(f, 0x2C, 0x7FFFFF);
        W::put32(f, 0x48, 0x10000);
        W::put32(f, 0x44, 0);
        CompoundFileStorage s(f.data(), f.size());
        s.load();
        EXPECT_LE(s.fat.entries.size() * 4, f.size());
    }
}

TEST(CompoundFile, CyclesEndChainsAndTreeWalks)
{
    W w;
    const int a = w.addStream("aa", bytesOf(10, 1));
    const int b = w.addStream("bb", bytesOf(10, 2));
    const int c = w.addStream("aa", bytesOf(10, 3));  // a second "aa": the lookup finds the one visited last
    std::vector<std::uint8_t> f = w.bytes();
    CompoundFileStorage s(f.data(), f.size());
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.directory.entry("aa"), c);

    // c's right sibling back to a: every child once
    s.directory.entries[std::size_t(c)].right = std::uint32_t(a);
    s.directory.entries[std::size_t(b)].left = std::uint32_t(b);
    EXPECT_EQ(s.directory.children(0), (std::vector<std::uint32_t>{std::uint32_t(a), std::uint32_t(b),
                                                                   std::uint32_t(c)}));
    // a chain 3 -> 4 -> 3
    SectorTable t;
    t.entries = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4, 3};
    EXPECT_EQ(t.follow(3), (std::vector<std::uint32_t>{3, 4}));
    EXPECT_TRUE(t.follow(5).empty());
    t.entries[4] = 0xFFFFFFFD;
    EXPECT_EQ(t.follow(3), (std::vector<std::uint32_t>{3, 4}));
    // a chain that comes back to a sector after its start, one that stays on
    // its first, and one whose loop takes in every sector of the table
    t.entries = {1, 2, 3, 1, 4};
    EXPECT_EQ(t.follow(0), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(t.follow(4), (std::vector<std::uint32_t>{4}));
    t.entries = {1, 2, 3, 4, 0};
    EXPECT_EQ(t.follow(2), (std::vector<std::uint32_t>{2, 3, 4, 0, 1}));
}

TEST(CompoundFile, NamesLoseALeadingControlCharacter)
{
    W w;
    w.addStream("\x05SummaryInformation", bytesOf(20, 1));
    std::vector<std::uint8_t> f = w.bytes();
    CompoundFileStorage s(f.data(), f.size());
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.entries("/"), (std::vector<std::string>{"SummaryInformation"}));
    EXPECT_GT(s.directory.entry("SummaryInformation"), 0);
}

TEST(PoleNode, TreeFindsTheIndexStreamAndReadsText)
{
    W w;
    const int s1 = w.addStorage("Storage00001");
    w.addStream("Stream00003", bytesOf(10, 1), s1);
    const int s2 = w.addStorage("Storage00002");
    w.addStream("Stream00003", bytesOf(10, 2), s2);
    const int deep = w.addStorage("Inner", s2);
    w.addStream("OibInfo.txt", W::utf16("[OibSaveInfo]\r\nStream00003=x_C001.tif"), deep);
    w.addStream("NoMark", {'[', 0, 'O', 0, 'i', 0});
    w.addStream("Text10", W::utf16("abcd"));  // 10 bytes
    const std::string path = kdtest::testPath("tree.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(path, w.bytes()));

    PoleNode root;
    ASSERT_EQ(root.open(path), 0);
    PoleNode* info = nullptr;
    PoleNode::loadChildren(root, &info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->path(), "Storage00002/Inner/OibInfo.txt");
    EXPECT_EQ(*info->readText(-1), "[OibSaveInfo]\r\nStream00003=x_C001.tif");
    EXPECT_EQ(*info->readText(15), "[OibSaveInfo]\r");  // 30 bytes, the mark among them

    // the first in depth-first order
    PoleNode* found = root.findByName("Stream00003");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path(), "Storage00001/Stream00003");
    EXPECT_EQ(*found->readAll(), bytesOf(10, 1));
    EXPECT_FALSE(root.findByName("NoMark")->readText(-1).has_value());
    EXPECT_EQ(*root.findByName("Text10")->readText(15), "abcd");
    EXPECT_FALSE(root.findByName("Storage00001")->readAll().has_value());

    // not a compound file
    const std::string other = kdtest::testPath("other.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(other, std::vector<std::uint8_t>(600, 7)));
    EXPECT_EQ(root.open(other), 256);
    EXPECT_TRUE(root.children.empty());
}

// Each node of the tree stands for the entry its path names, found by the
// path lookup, also for names met twice under one storage, one-character
// names and storages listed twice; findByName answers the first of a name
// in depth-first order.
TEST(PoleNode, EachNodeIsTheEntryItsPathNames)
{
    W w;
    const int s = w.addStorage("Storage00001");
    w.addStream("Twin", bytesOf(10, 1), s);
    w.addStream("Twin", bytesOf(5000, 2), s);
    w.addStream("y", bytesOf(10, 3), s);
    const int inner = w.addStorage("Inner", s);
    w.addStream("Twin", bytesOf(12, 4), inner);
    w.addStream("Deep", bytesOf(12, 5), inner);
    const int again = w.addStorage("Inner", s);
    w.addStream("Other", bytesOf(12, 6), again);
    w.addStream("Deep", bytesOf(12, 7));
    const std::string path = kdtest::testPath("twins.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(path, w.bytes()));

    PoleNode root;
    ASSERT_EQ(root.open(path), 0);
    PoleNode::loadChildren(root, nullptr);
    const CompoundFileDirectory& dir = root.storage->directory;
    std::vector<PoleNode*> depthFirst;
    std::function<void(PoleNode&)> walk = [&](PoleNode& n) {
        for (auto& c : n.children) {
            depthFirst.push_back(c.get());
            const std::int64_t e = dir.entry(c->path());
            const DirectoryEntry* d = dir.at(e);
            EXPECT_EQ(c->isStreamNode(), !d || !d->storage) << c->path();
            if (c->isStreamNode())
                EXPECT_EQ(c->stream ? std::int64_t(c->stream->entry) : -1, d ? e : -1) << c->path();
            walk(*c);
        }
    };
    walk(root);
    // both Inner nodes are the one visited last, whose children the first lists
    ASSERT_EQ(depthFirst.size(), 8u);
    for (const char* name : {"Twin", "y", "Inner", "Deep", "Other", "Missing"}) {
        PoleNode* first = nullptr;
        for (PoleNode* n : depthFirst)
            if (!first && n->name == name)
                first = n;
        EXPECT_EQ(root.findByName(name), first) << name;
    }
    // both twins read the one visited last
    ASSERT_EQ(depthFirst[1]->name, "Twin");
    EXPECT_EQ(depthFirst[1]->readAll(), bytesOf(5000, 2));
    EXPECT_EQ(depthFirst[2]->readAll(), bytesOf(5000, 2));
    EXPECT_EQ(depthFirst[3]->readAll(), std::vector<std::uint8_t>());  // "y" names nothing
}

TEST(PoleNode, TextNeedsItsMarkAndStopsAtTheCharactersAsked)
{
    const std::vector<std::uint8_t> big = {0xFE, 0xFF, 0, 'h', 0, 'i'};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int64_t characters;
        std::optional<std::string> text;
        std::uint64_t position;  // where the stream's position stands after
    } cases[] = {
        {"Whole", W::utf16("abc"), -1, "abc", 8},
        {"Cut", W::utf16("abcdef"), 3, "ab", 6},  // the mark is one of the three
        {"MarkOnly", W::utf16("abc"), 1, "", 2},
        {"Nothing", W::utf16("abc"), 0, "", 0},
        {"BigEndian", big, -1, "hi", 6},
        {"NoMark", {'a', 0, 'b', 0, 'c', 0}, -1, std::nullopt, 4},
        {"NoMarkCut", {'a', 0, 'b', 0, 'c', 0}, 1, std::nullopt, 4},  // the mark test reads 4 bytes
        {"NoMarkNothing", {'a', 0, 'b', 0}, 0, std::nullopt, 4},
        {"OneByte", {0xFF}, -1, std::nullopt, 1},
        {"Empty", {}, -1, std::nullopt, 0},
    };
    W w;
    for (const Case& c : cases)
        w.addStream(c.name, c.bytes);
    const std::string path = kdtest::testPath("texts.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(path, w.bytes()));
    PoleNode root;
    ASSERT_EQ(root.open(path), 0);
    PoleNode::loadChildren(root, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoleNode* n = root.findByName(c.name);
        ASSERT_NE(n, nullptr);
        ASSERT_TRUE(n->stream);
        EXPECT_EQ(n->readText(c.characters), c.text);
        EXPECT_EQ(n->stream->position, c.position);
    }
}

TEST(PoleNode, StoragesThatListThemselvesAreEnteredOnce)
{
    W w;
    const int s = w.addStorage("Loop");
    w.addStream("Stream00001", bytesOf(10, 1), s);
    std::vector<std::uint8_t> f = w.bytes();
    // the stream's right sibling is the storage itself: Loop/Loop/Loop/...
    const std::size_t dir = 512 + 512;  // header, one FAT sector
    W::put32(f, dir + 128 * 2 + 0x48, std::uint32_t(s));
    const std::string path = kdtest::testPath("loop.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(path, f));
    PoleNode root;
    ASSERT_EQ(root.open(path), 0);
    PoleNode::loadChildren(root, nullptr);
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.children[0]->children.size(), 2u);  // the stream and Loop again, not entered
    EXPECT_TRUE(root.children[0]->children[1]->children.empty());
}

TEST(PoleNode, StreamsAreReadFromTheFileAndACutFileReadsShort)
{
    W w;
    std::vector<std::uint8_t> big(20000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7 + i / 256);
    w.addStream("Big", big);
    w.addStream("Small", bytesOf(100, 3));
    const std::string path = kdtest::testPath("cut.oib");
    const std::vector<std::uint8_t> file = w.bytes();
    ASSERT_TRUE(kdtest::writeFileBytes(path, file));

    PoleNode root;
    EXPECT_EQ(root.open(path, std::int64_t(file.size()) - 1), 256);  // larger than allowed
    ASSERT_EQ(root.open(path), 0);
    EXPECT_EQ(root.fileBytes, file.size());
    PoleNode::loadChildren(root, nullptr);
    PoleNode* node = root.findByName("Big");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*node->readAll(), big);
    // a read that starts and ends inside sectors
    std::vector<std::uint8_t> part(1500);
    ASSERT_EQ(node->stream->read(700, part.data(), part.size()), part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin() + 700));

    // the file cut while open: the stream ends where the file now ends
    std::filesystem::resize_file(path, 4096);
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(node->readAll(after));
    EXPECT_LT(after.size(), big.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), big.begin()));
}
