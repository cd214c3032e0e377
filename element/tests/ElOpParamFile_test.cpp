#include "element/tests/ElOpTestSupport.h"

#include "element/ElOpRecords.h"
#include "platform/byteOrder.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <set>
#include <unistd.h>

namespace {


class FolderElement : public TestElement {
public:
    bool paramFilesInFolder() const override { return true; }
};

using ElOpParamFile = TempFolder;

TEST_F(ElOpParamFile, NamesBesideTheDataFileOrInAFolder)
{
    TestElement e;
    e.setFilePath(path("cells.dtf"));
    e.dataIdString("AB-1", false);
    ElOpFile pf;
    ASSERT_EQ(e.paramFileLocation(pf, false), 0);
    EXPECT_EQ(pf.path(), path("cells.dtf_AB_1.kvprm"));
    e.dataIdString("", false);
    ASSERT_EQ(e.paramFileLocation(pf, false), 0);
    EXPECT_EQ(pf.name(), "cells.dtf_.kvprm");  // own data files always carry the id
    e.isElopFormatFile_ = false;
    ASSERT_EQ(e.paramFileLocation(pf, false), 0);
    EXPECT_EQ(pf.name(), "cells.dtf.kvprm");

    FolderElement f;
    f.setFilePath(path("cells.dtf"));
    f.dataIdString("AB-1", false);
    ASSERT_EQ(f.paramFileLocation(pf, true), 0);
    EXPECT_EQ(pf.path(), path("cells.dtf.kvprm/cells.dtf_AB_1.kvprm"));
    EXPECT_TRUE(ElOpFile(path("cells.dtf.kvprm")).isFolder());

    TestElement none;
    EXPECT_EQ(none.paramFileLocation(pf, false), 256);
}

TEST_F(ElOpParamFile, AParameterFileThatIsANamedPipeIsNotWaitedOn)
{
    TestElement e;
    e.setFilePath(path("cells.dtf"));
    e.dataIdString("AB-1", false);
    kdtest::NamedPipe pipe(path("cells.dtf_AB_1.kvprm"));
    ASSERT_TRUE(pipe.made());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(e.loadParamFile(nullptr, -1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(ElOpParamFile, BlocksRoundTripThroughASave)
{
    std::string file = path("marks.dat");
    touch(file);
    TestElement e;
    e.setFilePath(file);
    e.dataIdString("M0000001", false);
    e.exp_time = 1700000000;
    e.fill(8, 0);
    ElOp::EventMark m;
    m.time = 1.5;
    m.value = std::bit_cast<std::uint64_t>(-2.0);
    m.kind = std::bit_cast<std::int64_t>(1e300);
    m.skip = true;
    m.depth = 2.0;
    e.eventMarks.append(m);
    e.eventMarks.append(ElOp::EventMark{});
    kv::Value extra = kv::Value::dictionary();
    extra.set("gain", 2.5);
    extra.set("label", "soma");
    e.setExtraParams(extra);
    ElOpFile pf;
    ASSERT_EQ(e.paramFileLocation(pf, false), 0);
    // An older, longer parameter file under the name, with a second name: the
    // save leaves no stale tail, and both names see the new file.
    const std::vector<std::uint8_t> old(5000, 0xEE);
    ASSERT_TRUE(kdtest::writeFileBytes(pf.path(), old));
    ASSERT_EQ(::link(pf.path().c_str(), path("old.kvprm").c_str()), 0);
    ASSERT_EQ(e.saveToDataFile(2), 0);
    ASSERT_TRUE(pf.exists());
    const std::vector<std::uint8_t> written = kdtest::readFileBytes(pf.path());
    EXPECT_LT(written.size(), old.size());
    EXPECT_EQ(kdtest::readFileBytes(path("old.kvprm")), written);
    // and leaves no temporary file beside it
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("")))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"marks.dat", "old.kvprm", pf.name()}));

    // Reading the record header loads the parameter file.
    TestElement r;
    r.setFilePath(file);
    ASSERT_EQ(r.readFromDataFile(0, 0, false), 0);
    ASSERT_EQ(r.eventMarks.count(), 2u);
    EXPECT_EQ(r.eventMarks.marks[0].time, 1.5);
    EXPECT_EQ(r.eventMarks.marks[0].value, std::bit_cast<std::uint64_t>(-2.0));
    EXPECT_EQ(r.eventMarks.marks[0].kind, std::bit_cast<std::int64_t>(1e300));
    EXPECT_TRUE(r.eventMarks.marks[0].skip);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.eventMarks.marks[0].depth), 0x4000000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.eventMarks.marks[1].depth), 0x0010000000000000ull);
    EXPECT_EQ(r.extraParams(), extra);

    // One block by its tag; a tag the file lacks leaves the element alone.
    TestElement one;
    one.setFilePath(file);
    one.dataIdString("M0000001", false);
    EXPECT_EQ(one.loadParamFile(nullptr, 10000), 0);
    EXPECT_EQ(one.eventMarks.count(), 2u);
    EXPECT_EQ(one.extraParams().size(), 0u);
    EXPECT_EQ(one.loadParamFile(nullptr, 1234), 256);

    // Without marks the save deletes the parameter file.
    r.eventMarks.deleteAll();
    r.dataBytes = 8;
    ASSERT_EQ(r.saveToDataFile(1), 0);
    EXPECT_FALSE(pf.exists());
    EXPECT_EQ(r.loadParamFile(nullptr, -1), 256);
}

TEST_F(ElOpParamFile, BaseBlocksAndTheirLayout)
{
    TestElement e;
    e.setFilePath(path("x.dat"));
    e.fpos = 0x100000002ll;
    ElOpFile out(path("x.kvprm"));
    ASSERT_EQ(out.createForWriting(), 0);
    ASSERT_EQ(e.saveParamFile(out), 0);
    out.close();
    std::vector<std::uint8_t> b;
    ASSERT_EQ(out.readAll(b), 0);
    auto shared = std::make_shared<std::vector<std::uint8_t>>(b);
    ElOp::ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, shared, &e, false);
    ASSERT_EQ(blocks.size(), 3u);  // bookmark, two positions: no dictionary, no marks
    EXPECT_EQ(blocks[0].tag, 16u);
    EXPECT_EQ(blocks[1].tag, 6u);
    EXPECT_EQ(blocks[1].length, 4u);
    EXPECT_EQ(blocks[1].payload()[0], 2);
    EXPECT_EQ(blocks[2].tag, 15u);
    EXPECT_EQ(blocks[2].payload()[4], 1);
}

TEST_F(ElOpParamFile, EventMarkVersionsBigEndianBlocksAndShortPayloads)
{
    auto markBlock = [](std::uint32_t version, std::uint32_t n, std::size_t entryBytes) {
        std::vector<std::uint8_t> rec;
        kv::appendLE32(rec, 10000);
        kv::appendLE32(rec, std::uint32_t(8 + entryBytes * n));
        kv::appendLE32(rec, version);
        kv::appendLE32(rec, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                double d = i + 0.25 * double(k);
                std::uint64_t bits;
                std::memcpy(&bits, &d, 8);
                kv::appendLE64(rec, bits);
            }
            if (entryBytes == 36) {
                kv::appendLE32(rec, 1);
                kv::appendLE64(rec, 7);
            }
        }
        return rec;
    };
    auto v1 = markBlock(1, 3, 24);
    EXPECT_EQ(v1.size(), 16u + 72);
    std::vector<std::uint8_t> file;
    // A big-endian block first (length and tag swapped), then the marks.
    kv::appendBE32(file, 4);
    kv::appendBE32(file, 6);
    kv::appendLE32(file, 7);
    kv::appendLE32(file, std::uint32_t(v1.size()));
    kv::appendLE32(file, 10000);
    file.insert(file.end(), v1.begin(), v1.end());
    std::string p = path("v1.kvprm");
    kdtest::writeFileBytes(p, file);
    TestElement e;
    ElOpFile pf(p);
    ASSERT_EQ(e.loadParamFile(&pf, -1), 0);
    ASSERT_EQ(e.eventMarks.count(), 3u);
    EXPECT_EQ(e.eventMarks.marks[2].value, std::bit_cast<std::uint64_t>(2.25));
    EXPECT_FALSE(e.eventMarks.marks[2].skip);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(e.eventMarks.marks[2].depth), 0x0010000000000000ull);

    auto shared = std::make_shared<std::vector<std::uint8_t>>(file);
    ElOp::ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, shared, &e, false);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].tag, 6u);
    EXPECT_FALSE(blocks[0].littleEndian);
    EXPECT_EQ(blocks[1].title, "event marks");

    // Version 3 is refused; a record longer than its block is refused; a
    // payload cut short adds only the entries present.
    auto v3 = markBlock(3, 1, 24);
    std::vector<std::uint8_t> f3;
    kv::appendLE32(f3, std::uint32_t(v3.size()));
    kv::appendLE32(f3, 10000);
    f3.insert(f3.end(), v3.begin(), v3.end());
    kdtest::writeFileBytes(p, f3);
    TestElement e3;
    EXPECT_EQ(e3.loadParamFile(&pf, -1), 270);
    EXPECT_EQ(e3.eventMarks.count(), 0u);

    auto v2 = markBlock(2, 3, 36);
    EXPECT_EQ(v2.size(), 16u + 108);
    std::vector<std::uint8_t> cut;
    kv::appendLE32(cut, std::uint32_t(v2.size()));
    kv::appendLE32(cut, 10000);
    cut.insert(cut.end(), v2.begin(), v2.end() - 40);
    kdtest::writeFileBytes(p, cut);
    TestElement ec;
    EXPECT_EQ(ec.loadParamFile(&pf, -1), 256);  // own length + 8 exceeds what is there

    // An empty file and garbage are not parameter files.
    kdtest::writeFileBytes(p, {});
    EXPECT_EQ(ec.loadParamFile(&pf, -1), 256);
    kdtest::writeFileBytes(p, {1, 2, 3});
    EXPECT_EQ(ec.loadParamFile(&pf, -1), 256);
}

TEST(ElOpRecords, ExposureRangeAndChannelUnitBlock)
{
    ExpTimeInquiry q;
    q.setExpTimeSec(10.5);
    q.setDurationSec(0.25);
    EXPECT_EQ(q.rangeSec(), std::make_pair(10.5, 10.75));

    AdUnitRecord r;
    r.scale = 0.125;
    r.offset = -3;
    r.minCount = -7;
    r.displayMode = 3;
    r.displaySpan = 65535;
    r.displayBottom = 1234;
    r.enabled = true;
    std::vector<std::uint8_t> flat;
    ASSERT_EQ(adUnitFlatten(r, flat), 0);
    ASSERT_EQ(flat.size(), 8u + 50);
    EXPECT_EQ(flat[0], 0xE8);  // tag 1000
    EXPECT_EQ(flat[4], 50);
    EXPECT_EQ(flat[8 + 8], 0xFD);  // offset sign-extended to 32 bits
    EXPECT_EQ(flat[8 + 11], 0xFF);
    EXPECT_EQ(flat[8 + 12], 'm');
    AdUnitRecord back;
    ASSERT_EQ(adUnitUnflatten(back, flat.data() + 8, 50), 0);
    EXPECT_EQ(back.scale, 0.125);
    EXPECT_EQ(back.offset, -3);
    EXPECT_EQ(back.minCount, -7);
    EXPECT_EQ(back.displayMode, 1);  // always 1 when read
    EXPECT_EQ(back.displaySpan, 65535);
    EXPECT_EQ(back.displayBottom, 1234);
    EXPECT_TRUE(back.enabled);
    EXPECT_STREQ(back.unit, "mV");

    std::vector<std::uint8_t> stim;
    ASSERT_EQ(adUnitStimulusFlatten(r, true, stim), 0);
    bool channel = false;
    ASSERT_EQ(adUnitStimulusUnflatten(back, channel, stim.data() + 8, stim.size() - 8), 0);
    EXPECT_TRUE(channel);
    EXPECT_EQ(adUnitStimulusUnflatten(back, channel, stim.data() + 8, 40), 256);
}

// Comment marks are read from the comment as the program writes them ("mark",
// a number, a unit); the listing gives them and the event marks in the unit.
TEST(ElOpMarks, CommentMarkTimesAndTheListing)
{
    struct Case {
        const char* comment;
        std::vector<double> seconds;
    };
    const Case cases[] = {
        {"mark1234msec", {1.234}},
        {"cell 3 mark0.0500sec mark2min", {0.05, 120}},
        {"mark1.5h mark2d mark3mn mark4usec mark5", {5400, 172800, 180, 4e-6, 5}},
        {"marker markx mark -2.5e1s", {-25}},
        {"no marks here", {}},
    };
    for (const Case& c : cases) {
        TestElement e;
        std::snprintf(e.comment, sizeof e.comment, "%s", c.comment);
        const std::vector<double> t = e.commentMarkTimes();
        ASSERT_EQ(t.size(), c.seconds.size()) << c.comment;
        for (std::size_t i = 0; i < t.size(); ++i)
            EXPECT_DOUBLE_EQ(t[i], c.seconds[i]) << c.comment << " " << i;
    }

    TestElement e;
    EXPECT_EQ(e.eventMarks.logText(-1), "");
    std::snprintf(e.comment, sizeof e.comment, "%s", "mark1.5sec");
    auto mark = [](double time, std::int64_t kind, bool skip, double depth) {
        ElOp::EventMark m;
        m.time = time;
        m.kind = kind;
        m.skip = skip;
        m.depth = depth;
        return m;
    };
    e.eventMarks.append(mark(0.25, 0, false, -1));
    EXPECT_EQ(e.eventMarks.logText(-1), "time marks [msec]\n\t1\t1500.000000\n2\t250\n");
    e.eventMarks.append(mark(2, 3, true, 40));
    EXPECT_EQ(e.eventMarks.logText(0), "time marks [sec]\n\t1\t1.500000\n2\t0.25\t(0)\n3\t2\t(3)\tdepth\t40\t(skip)\n");
    EXPECT_EQ(e.eventMarks.logText(9).rfind("time marks []\n", 0), 0u);

    // A mark made without a depth (as every mark of a version-1 block) keeps the
    // stored default pattern and lists no depth; a measured depth of 0 is listed.
    TestElement d;
    d.eventMarks.append(ElOp::EventMark{});
    d.eventMarks.append(mark(1, 0, false, 0));
    EXPECT_EQ(d.eventMarks.logText(0), "time marks [sec]\n1\t0\n2\t1\tdepth\t0\n");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ElOp::EventMark{}.depth), 0x0010000000000000ull);
}

}  // namespace
