#include "element/tests/ElOpTestSupport.h"

#include "platform/status.h"
#include "platform/alertHost.h"
#include "platform/cancel.h"
#include "platform/byteOrder.h"

#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> slurp(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ElOpDataFile : public TempFolder {
protected:
    std::string file;
    void SetUp() override
    {
        TempFolder::SetUp();
        file = path("cells.dat");
        touch(file);
    }
    // Appends records with the given ids and data sizes; returns their positions.
    std::vector<std::int64_t> appendRecords(const std::vector<std::pair<const char*, std::uint64_t>>& records)
    {
        std::vector<std::int64_t> pos;
        for (std::size_t i = 0; i < records.size(); ++i) {
            TestElement e;
            e.setFilePath(file);
            e.dataIdString(records[i].first, false);
            e.exp_time = 1700000000 + std::int32_t(i);
            e.fill(records[i].second, std::uint8_t(i * 7));
            EXPECT_EQ(e.saveToDataFile(2), 0);
            pos.push_back(e.fpos);
        }
        return pos;
    }
};

TEST_F(ElOpDataFile, AppendsAndNavigatesForwardAndBack)
{
    auto pos = appendRecords({{"CELL010001", 100}, {"CELL010002", 0}, {"CELL010003", 3000}});
    auto bytes = slurp(file);
    ASSERT_EQ(pos[0], 0);
    EXPECT_EQ(kv::loadLE32(bytes.data() + pos[1] - 4), std::uint32_t(pos[1]));  // end word = size of the first
    EXPECT_EQ(pos[1], 1024 + 100 + 4);
    EXPECT_EQ(pos[2], pos[1] + 1028);
    EXPECT_EQ(std::int64_t(bytes.size()), pos[2] + 1024 + 3000 + 4);

    TestElement e;
    e.setFilePath(file);
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_EQ(e.dataId(), "CELL010001");
    EXPECT_TRUE(e.header_overwritable);
    ASSERT_EQ(e.readFromDataFile(1, 2, false), 0);
    EXPECT_EQ(e.fpos, pos[2]);
    ASSERT_EQ(e.readFromDataFile(1, -1, false), 0);
    EXPECT_EQ(e.dataId(), "CELL010002");
    ASSERT_EQ(e.readFromDataFile(2, 0, false), 0);
    EXPECT_EQ(e.dataId(), "CELL010003");
    EXPECT_EQ(e.exp_time, 1700000002);
    EXPECT_EQ(e.readFromDataFile(1, 1, false), 261);  // past the last record
    EXPECT_EQ(e.fpos, -1);
    EXPECT_FALSE(e.header_overwritable);
    EXPECT_EQ(e.readFromDataFile(1, 0, false), 256);  // detached: no record
    ASSERT_EQ(e.readFromDataFile(2, -2, false), 0);
    EXPECT_EQ(e.fpos, 0);
    EXPECT_EQ(e.readFromDataFile(1, -1, false), 260);  // nothing before the first

    // Command-period held: navigation gives 260, a data read 257.
    kv::setCancelRequested(true);
    EXPECT_EQ(e.readFromDataFile(0, 1, false), 260);
    kv::setCancelRequested(false);
    ASSERT_EQ(e.readFromDataFile(2, 0, false), 0);
    {
        ElOpFile f(e.datafile);
        ASSERT_EQ(f.openRead(), 0);
        std::vector<std::uint8_t> buf(100);
        kv::setCancelRequested(true);
        EXPECT_EQ(f.read(100, buf.data()), 257);
        kv::setCancelRequested(false);
    }

    // Loading reads the data block; the header buffer lets the caller skip by size.
    e.dataBytes = 3000;
    ASSERT_EQ(e.loadRecord(2, 0, false), 0);
    EXPECT_TRUE(e.databuf_valid);
    EXPECT_EQ(e.elopDatabuf.data()[10], std::uint8_t(14 + 10));
    std::uint8_t h[1024];
    ElOp walker;
    walker.setFile(e.datafile);
    walker.loadFile.assign(e.datafile);
    ASSERT_EQ(walker.loadFile.openRead(), 0);
    ASSERT_EQ(walker.readFromDataFile(0, 0, true, h), 0);
    ASSERT_EQ(walker.readFromDataFile(1, 1, true, h), 0);
    EXPECT_EQ(walker.dataId(), "CELL010002");
    EXPECT_EQ(walker.dataIDNumber(), 3);
    EXPECT_EQ(walker.fileDataID(), "CELL010003");

    // The segment list of the file.
    ASSERT_EQ(e.rebuildSegmentList(), 0);
    ASSERT_EQ(e.segmentList().size(), 3u);
    EXPECT_EQ(e.segmentList()[1]->dataId, "CELL010002");
    EXPECT_EQ(e.segmentList()[1]->item.value, pos[1]);
    EXPECT_EQ(e.segmentList()[2]->recordSize, 1024u + 3000 + 4);
    EXPECT_EQ(e.currentSeglistRec(false), e.segmentList()[2].get());
}

// Stepping from record to record shows each record's own marks: a record
// without a parameter file, or with one that holds no marks, shows none.
TEST_F(ElOpDataFile, EachRecordShowsOnlyItsOwnMarks)
{
    struct Saved {
        const char* id;
        int marks;
        bool extra;
    };
    const Saved saved[] = {{"CELL010001", 2, false}, {"CELL010002", 0, false}, {"CELL010003", 0, true},
                           {"CELL010004", 1, false}};
    for (const Saved& r : saved) {
        TestElement e;
        e.setFilePath(file);
        e.dataIdString(r.id, false);
        e.fill(16, 1);
        for (int k = 0; k < r.marks; ++k) {
            ElOp::EventMark m;
            m.time = 1.0 + k;
            e.eventMarks.append(m);
        }
        ASSERT_EQ(e.saveToDataFile(2), 0);
        if (r.extra) {  // a parameter file with settings and no marks
            kv::Value extra = kv::Value::dictionary();
            extra.set("gain", 2.5);
            e.setExtraParams(extra);
            ElOpFile pf;
            ASSERT_EQ(e.paramFileLocation(pf, false), 0);
            ASSERT_EQ(e.writeParamFileAt(pf), 0);
        }
    }
    TestElement e;
    e.setFilePath(file);
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    const std::size_t expected[] = {2, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(saved[i].id);
        if (i > 0)
            ASSERT_EQ(e.readFromDataFile(1, 1, false), 0);
        EXPECT_EQ(e.dataId(), saved[i].id);
        EXPECT_EQ(e.eventMarks.count(), expected[i]);
    }
    ASSERT_EQ(e.readFromDataFile(1, -2, false), 0);  // back to one without marks
    EXPECT_EQ(e.eventMarks.count(), 0u);
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_EQ(e.eventMarks.count(), 2u);
}

// Listing a file's records walks their headers alone: none of the records'
// parameter files (here each far larger than the data file) is read.
TEST_F(ElOpDataFile, ListingTheRecordsReadsNoParameterFile)
{
    const char* ids[] = {"CELL010001", "CELL010002", "CELL010003"};
    std::uint64_t paramBytes = 0;
    for (const char* id : ids)
        paramBytes = appendMarkedRecord(file, id, 20000);
    ASSERT_GT(paramBytes, 500000u);
    ASSERT_GE(kdtest::bytesReadSoFar(), 0) << "the system does not count the bytes read";
    TestElement e;
    e.setFilePath(file);
    std::vector<ElOp::PacketDescription> packets;
    const struct {
        const char* walk;
        std::function<void()> run;
    } walks[] = {
        {"segment list", [&] { ASSERT_EQ(e.rebuildSegmentList(), 0); }},
        {"packet list", [&] { ASSERT_EQ(e.listPackets(packets), 0); }},
        {"last data id", [&] { EXPECT_EQ(e.fileDataID(), ids[2]); }},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.walk);
        const std::int64_t before = kdtest::bytesReadSoFar();
        w.run();
        EXPECT_LT(kdtest::bytesReadSoFar() - before, std::int64_t(paramBytes) / 4);
    }
    ASSERT_EQ(e.segmentList().size(), 3u);
    EXPECT_EQ(e.segmentList()[2]->dataId, ids[2]);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].text.substr(0, 11), std::string(ids[1]) + " ");
    // A record read for itself still has its marks.
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_EQ(e.eventMarks.count(), 20000u);
}

TEST_F(ElOpDataFile, WritesTheHeaderBackInPlaceUnlessTheRecordChanged)
{
    appendRecords({{"A0000001", 10}, {"A0000002", 10}});
    TestElement e;
    e.setFilePath(file);
    e.dataBytes = 10;
    ASSERT_EQ(e.loadRecord(0, 0, false), 0);
    e.setComment("edited");
    ASSERT_EQ(e.saveToDataFile(1), 0);
    TestElement r;
    r.setFilePath(file);
    ASSERT_EQ(r.readFromDataFile(0, 0, false), 0);
    EXPECT_STREQ(r.comment, "edited");
    ASSERT_EQ(r.readFromDataFile(1, 1, false), 0);  // the next record is untouched
    EXPECT_EQ(r.dataId(), "A0000002");

    // A header that no longer matches its record on disk is refused: its time
    // stamp, record size and header length are each compared. A refusal
    // detaches the element, so each case starts from an attached one.
    auto before = slurp(file);
    e.setComment("must not be written");
    auto refused = [&](const char* what, auto& field, int delta) {
        SCOPED_TRACE(what);
        e.header_overwritable = true;
        field += delta;
        EXPECT_EQ(e.saveToDataFile(1), 256);
        EXPECT_EQ(slurp(file), before);
        field -= delta;
    };
    refused("time stamp", e.exp_time, 1);
    refused("record size", e.packetSizeInFile_, 1);
    refused("header length", e.headersize, 2);

    // A modified element writes its header back before it moves on.
    TestElement m;
    m.setFilePath(file);
    m.dataBytes = 10;
    ASSERT_EQ(m.loadRecord(0, 0, false), 0);
    m.setComment("saved back");
    m.saveBackHeaderNeeded_ = true;
    ASSERT_EQ(m.loadRecord(1, 1, false), 0);
    EXPECT_FALSE(m.saveBackHeaderNeeded_);
    ASSERT_EQ(r.readFromDataFile(0, 0, false), 0);
    EXPECT_STREQ(r.comment, "saved back");
}

TEST_F(ElOpDataFile, WriteBackFailureIsReportedOnce)
{
    appendRecords({{"A0000001", 10}});
    TestElement e;
    e.setFilePath(file);
    e.dataBytes = 10;
    ASSERT_EQ(e.loadRecord(0, 0, false), 0);
    e.exp_time += 5;  // the record on disk no longer matches
    e.saveBackHeaderNeeded_ = true;
    EXPECT_EQ(e.saveBackHeader(false), 266);
    EXPECT_EQ(lastErrorMessage(), "Writing back image header was failed, \"save back parameters\" option is ignored.");
    EXPECT_TRUE(e.fileWriteProtectAlermed);
    EXPECT_FALSE(e.header_overwritable);  // the failed write-back detached the element
    e.header_overwritable = true;
    EXPECT_EQ(e.saveBackHeader(false), 256);  // later failures only return their code
}

TEST_F(ElOpDataFile, RefusesWhatItCannotSave)
{
    TestElement e;
    e.fill(4, 1);
    EXPECT_EQ(e.saveToDataFile(2), 256);  // no data file
    e.setFilePath(path("missing.dat"));
    e.fill(4, 1);
    EXPECT_EQ(e.saveToDataFile(2), 256);  // the file must exist
    e.setFilePath(file);
    EXPECT_EQ(e.saveToDataFile(3), 256);
    e.setLoaded(false);
    EXPECT_EQ(e.saveToDataFile(2), 256);  // data not loaded
    e.setLoaded(true);
    e.is_old_version = true;
    EXPECT_EQ(e.saveToDataFile(2), 256);
    e.is_old_version = false;
    e.isElopFormatFile_ = false;
    EXPECT_EQ(e.readFromDataFile(0, 0, false), 256);
    EXPECT_EQ(e.findDataId("X", false), 256);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(ElOpDataFile, FindsDataIdsInBothDirections)
{
    appendRecords({{"C0000010", 1}, {"C0000020", 1}, {"C0000030", 1}, {"C0000040", 1}});
    TestElement e;
    e.setFilePath(file);
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_EQ(e.findDataId("c0000030", false), 0);  // letters compare upper-cased
    EXPECT_EQ(e.dataId(), "C0000030");
    EXPECT_EQ(e.findDataId("C0000010", false), 0);
    EXPECT_EQ(e.fpos, 0);
    // An id missing between two records stops at the first record past it.
    EXPECT_EQ(e.findDataId("C0000025", false), 256);
    EXPECT_EQ(e.dataId(), "C0000030");
    EXPECT_EQ(e.findDataId("C0000015", false), 256);
    EXPECT_EQ(e.dataId(), "C0000010");
    // With the restore flag the element returns to where it started.
    ASSERT_EQ(e.findDataId("C0000020", false), 0);
    EXPECT_EQ(e.findDataId("C0000099", true), 256);
    EXPECT_EQ(e.dataId(), "C0000020");
    // Past the end without it: the last record (forward) or the first (backward).
    EXPECT_EQ(e.findDataId("C0000099", false), 256);
    EXPECT_EQ(e.dataId(), "C0000040");
    EXPECT_EQ(e.findDataId("B", false), 256);
    EXPECT_EQ(e.dataId(), "C0000010");
    EXPECT_EQ(e.findDataId("", false), 256);
    EXPECT_EQ(e.fpos, 0);
}

TEST_F(ElOpDataFile, TrailerCarriesTheExternalFileParameters)
{
    TestElement e;
    e.setFilePath(file);
    e.dataIdString("T0000001", false);
    e.exp_time = 1700000000;
    e.fill(16, 3);
    kv::Value params = kv::Value::dictionary();
    params.set("objective", "40x");
    params.set("na", 1.3);
    e.extraParamInPacket_ = params;
    ASSERT_EQ(e.saveToDataFile(2), 0);
    auto bytes = slurp(file);
    EXPECT_EQ(bytes[9] & 0x80, 0x80);
    EXPECT_EQ(kv::loadLE32(bytes.data() + bytes.size() - 4), bytes.size());

    TestElement r;
    r.setFilePath(file);
    r.dataBytes = 16;
    ASSERT_EQ(r.loadRecord(0, 0, false), 0);
    EXPECT_EQ(r.externalFileParams(), params);
    EXPECT_EQ(r.elopDatabuf.data()[0], 3);
    // A write-back after a header-only read keeps the trailer readable.
    TestElement w;
    w.setFilePath(file);
    w.dataBytes = 16;
    ASSERT_EQ(w.readFromDataFile(0, 0, false), 0);
    EXPECT_FALSE(w.hasExternalFileParams());
    ASSERT_EQ(w.saveToDataFile(1), 0);
    ASSERT_EQ(r.loadRecord(0, 0, false), 0);
    EXPECT_EQ(r.externalFileParams(), params);
    r.releaseData();
    EXPECT_TRUE(r.externalFileParams().isNull());
    EXPECT_TRUE(r.hasNoData());

    // A trailer length that lies (longer than the record) ends with 260.
    auto lying = slurp(file);
    for (int i = 0; i < 8; ++i)
        lying[lying.size() - 12 + i] = 0xFF;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(lying.data()), std::streamsize(lying.size()));
    }
    EXPECT_EQ(r.loadRecord(0, 0, false), 260);
    EXPECT_TRUE(r.hasNoData());
}

// An element whose data block fails while half of it is written.
class FailingElement : public TestElement {
public:
    int save_databuf(ElOpFile& f) override
    {
        f.write(dataBytes / 2, elopDatabuf.data());
        return 263;
    }
};

TEST_F(ElOpDataFile, FailedAppendLeavesNoHalfWrittenRecord)
{
    appendRecords({{"A0000001", 50}});
    auto before = slurp(file);
    FailingElement f;
    f.setFilePath(file);
    f.fill(5000, 1);
    EXPECT_EQ(f.saveToDataFile(2), 263);
    EXPECT_EQ(f.fpos, -1);
    EXPECT_EQ(slurp(file), before);
    TestElement r;
    r.setFilePath(file);
    ASSERT_EQ(r.readFromDataFile(2, 0, false), 0);
    EXPECT_EQ(r.dataId(), "A0000001");
}

// A data block written as a hole: large records without real gigabytes.
class SparseElement : public TestElement {
public:
    bool setLoadedOnce = (setLoaded(true), true);
    int save_databuf(ElOpFile& f) override { return f.setPosition(f.position() + std::int64_t(dataBytes)); }
    int read_databuf(ElOpFile&) override { return 0; }
    std::uint64_t dataByteSize() const override { return 0; }
};

TEST_F(ElOpDataFile, LargeRecordsUseTheHighSizeBitsAndAZeroEndWord)
{
    SparseElement big;
    big.setFilePath(file);
    big.dataIdString("BIG0000001", false);
    big.exp_time = 1700000000;
    big.dataBytes = (1ull << 32) + 100;
    big.setLoaded(true);
    ASSERT_EQ(big.saveToDataFile(2), 0);
    EXPECT_EQ(big.packetSizeInFile_, (1ull << 32) + 100 + 1028);
    appendRecords({{"BIG0000002", 8}});

    std::ifstream in(file, std::ios::binary);
    std::uint8_t h[12];
    in.read(reinterpret_cast<char*>(h), 12);
    EXPECT_EQ(h[8], 1);  // bits 32-46 of the size
    in.seekg(std::streamoff(big.packetSizeInFile_ - 4));
    std::uint8_t w[4];
    in.read(reinterpret_cast<char*>(w), 4);
    EXPECT_EQ(kv::loadLE32(w), 0u);

    TestElement e;
    e.setFilePath(file);
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_EQ(e.packetSizeInFile_, big.packetSizeInFile_);
    EXPECT_EQ(e.readFromDataFile(0, 1, false), 261);  // cannot be skipped forward
    ASSERT_EQ(e.readFromDataFile(2, 0, false), 0);
    EXPECT_EQ(e.dataId(), "BIG0000002");
    EXPECT_EQ(e.readFromDataFile(1, -1, false), 260);  // no size word to step back by

    // Too large to be concatenated to a non-empty file (a packet over
    // 0xF8000000 bytes, header included); an empty one takes it.
    constexpr std::uint64_t kConcatenateLimit = 0xF8000000ull;
    SparseElement over;
    over.setFilePath(file);
    over.exp_time = 1700000000;
    over.dataBytes = kConcatenateLimit - 1028 + 1;
    auto size = std::filesystem::file_size(file);
    EXPECT_EQ(over.saveToDataFile(2), 266);
    EXPECT_EQ(lastErrorMessage(), "Data size is too large to be concatenated to an existing file. Select a new file.");
    EXPECT_EQ(std::filesystem::file_size(file), size);
    std::string fresh = path("fresh.dat");
    touch(fresh);
    over.setFilePath(fresh);
    over.setLoaded(true);
    EXPECT_EQ(over.saveToDataFile(2), 0);
    EXPECT_EQ(std::filesystem::file_size(fresh), kConcatenateLimit + 1);
}

// An element that sizes its data from its header, as images do.
class HeaderSizedElement : public ElOp {
public:
    std::uint64_t storedByteSize() const override
    {
        return packetSizeInFile_ > 1028 ? packetSizeInFile_ - 1028 : 0;
    }
};

TEST_F(ElOpDataFile, DamagedFilesEndWithAStatus)
{
    appendRecords({{"D0000001", 64}, {"D0000002", 64}, {"D0000003", 64}});
    auto good = slurp(file);
    auto write = [&](const std::vector<std::uint8_t>& b) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    HeaderSizedElement e;
    e.setFilePath(file);

    // Truncated last record: its end word is gone.
    write(std::vector<std::uint8_t>(good.begin(), good.end() - 30));
    EXPECT_EQ(e.readFromDataFile(2, 0, false), 260);
    ASSERT_EQ(e.readFromDataFile(0, 2, false), 0);
    EXPECT_EQ(e.loadRecord(1, 0, false), 260);  // its data run past the end
    EXPECT_TRUE(e.hasNoData());

    // A lying size word in a header: huge, zero, or pointing into the next record.
    for (std::uint32_t lie : {0xFFFFFFF0u, 0u, 500u}) {
        SCOPED_TRACE(lie);
        auto bad = good;
        kv::storeLE32(bad.data(), lie);
        write(bad);
        int st = e.loadRecord(0, 0, false);
        EXPECT_TRUE(st == 260) << st;
        EXPECT_TRUE(e.hasNoData());
        st = e.readFromDataFile(0, 1, false);
        EXPECT_TRUE(st == 260 || st == 261) << st;
        EXPECT_EQ(e.fpos, -1);
    }
    // A lying end word.
    auto bad = good;
    bad[bad.size() - 1] = 0x7F;
    write(bad);
    EXPECT_EQ(e.readFromDataFile(2, 0, false), 260);
    // A header length outside 1..1024 and a zero time stamp.
    bad = good;
    bad[4] = 0;
    bad[5] = 0x08;
    write(bad);
    EXPECT_EQ(e.readFromDataFile(0, 0, false), 260);
    bad = good;
    std::memset(bad.data() + 12, 0, 4);
    write(bad);
    EXPECT_EQ(e.readFromDataFile(0, 0, false), 260);
    // An empty and a tiny file.
    write({});
    EXPECT_EQ(e.readFromDataFile(0, 0, false), 260);
    EXPECT_EQ(e.readFromDataFile(2, 0, false), 260);
    write({1, 2, 3});
    EXPECT_EQ(e.loadRecord(0, 0, false), 260);
}


TEST_F(ElOpDataFile, TheSegmentListEndsBeforeARecordThatRunsPastTheFile)
{
    appendRecords({{"S0000001", 64}, {"S0000002", 64}, {"S0000003", 64}});
    auto bytes = slurp(file);
    bytes.resize(bytes.size() - 30);  // the last record's data are cut, its header is whole
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    TestElement e;
    e.setFilePath(file);
    ASSERT_EQ(e.rebuildSegmentList(), 0);
    ASSERT_EQ(e.segmentList().size(), 2u);
    for (const auto& entry : e.segmentList())
        EXPECT_LE(entry->item.value + std::int64_t(entry->recordSize), std::int64_t(bytes.size()));
}

TEST_F(ElOpDataFile, RecordLengthFollowsTheSizeWordRule)
{
    struct Case {
        std::uint32_t low;
        std::uint16_t high;
        std::int64_t length;
    };
    for (const Case& c : {Case{4096, 2, 8589938688LL}, Case{0x0001000B, 0x000B, 0x0001000B},
                          Case{5000, 0x8000, 5000}, Case{0x0002000A, 0x000A, 0x0002000A + (10LL << 32)}}) {
        SCOPED_TRACE(c.low);
        std::vector<std::uint8_t> h(156, 0);
        kv::storeLE32(h.data(), c.low);
        kv::storeLE16(h.data() + 8, c.high);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
        }
        ElOpFile f(file);
        ASSERT_EQ(f.openRead(), 0);
        EXPECT_EQ(ElOp::recordLengthAt(f), c.length);
        f.close();
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write("short", 5);
    }
    ElOpFile f(file);
    ASSERT_EQ(f.openRead(), 0);
    EXPECT_EQ(ElOp::recordLengthAt(f), -1);
}

TEST_F(ElOpDataFile, ChosenRecordsAreAppendedAndAFailedAppendLeavesTheDestinationAsItWas)
{
    auto pos = appendRecords({{"P0000001", 10}, {"P0000002", 20}, {"P0000003", 30}, {"P0000004", 40}, {"P0000005", 50}});
    const auto source = slurp(file);
    const std::string dest = path("dest.dat");
    {
        TestElement held;
        touch(dest);
        held.setFilePath(dest);
        held.dataIdString("HELD000001", false);
        held.exp_time = 1700000000;
        held.fill(8, 3);
        ASSERT_EQ(held.saveToDataFile(2), 0);
    }
    std::vector<std::uint8_t> expected = slurp(dest);
    TestElement e;
    e.setFilePath(file);
    auto record = [&](int i) {
        const std::int64_t end = i + 1 < int(pos.size()) ? pos[i + 1] : std::int64_t(source.size());
        return std::vector<std::uint8_t>(source.begin() + pos[i], source.begin() + end);
    };
    ASSERT_EQ(e.appendRecordsTo(ElOpFile(dest), {pos[1], pos[3]}), 0);
    for (int i : {1, 3}) {
        const auto r = record(i);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(slurp(dest), expected) << "exactly the two chosen records";

    // The packet choice: listed in file order; a destination of other codes asks first.
    std::vector<ElOp::PacketDescription> listed;
    ASSERT_EQ(e.listPackets(listed), 0);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[2].position, pos[2]);
    EXPECT_EQ(listed[2].text.substr(0, 9), "P0000003 ");
    ElOp::packetChooser() = [&](ElOp&, const std::vector<ElOp::PacketDescription>&, bool single,
                                std::vector<std::int64_t>& chosen) {
        EXPECT_FALSE(single);
        chosen = {pos[2]};
        return 0;
    };
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.clear();
    alerts.pushResponse(kv::kAlertSecondButtonReturn);
    EXPECT_EQ(e.appendSegmentsTo(ElOpFile(dest), 'keLv', 'kvAd'), 257);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message,
              "File type and/or creator is different from the current file. Appending the segments anyway?");
    EXPECT_EQ(slurp(dest), expected) << "cancelled: nothing appended";
    ElOp::packetChooser() = nullptr;
    alerts.clear();

    // The last record is cut: copying it fails with a short read and takes back
    // what it had written, the whole first record included.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size() - 20));
    }
    EXPECT_EQ(e.appendRecordsTo(ElOpFile(dest), {pos[0], pos[4]}), 260);
    EXPECT_EQ(slurp(dest), expected);
}

// A file of another kind that carries the name of a data file is never
// appended to, neither by an element's save nor by copying records into it.
TEST_F(ElOpDataFile, RecordsAreAppendedOnlyToADataFile)
{
    auto pos = appendRecords({{"R0000001", 16}, {"R0000002", 16}});
    const auto records = slurp(file);
    std::vector<std::uint8_t> wholeFirst(records.begin(), records.begin() + pos[1]);
    std::vector<std::uint8_t> withText = records;
    for (char c : std::string("\nnotes typed after the records\n"))
        withText.push_back(std::uint8_t(c));
    // A file whose first four bytes happen to give its own length.
    std::vector<std::uint8_t> sized(400, 'x');
    kv::storeLE32(sized.data(), 400);
    // Zeros at the end, as a record of 4 GiB or more leaves there: records cut
    // inside the zero bytes of the last one's header, and text ending in NULs.
    std::vector<std::uint8_t> cutInZeros(records.begin(), records.begin() + pos[1] + 600);
    ASSERT_EQ(kv::loadLE32(cutInZeros.data() + cutInZeros.size() - 4), 0u);
    std::vector<std::uint8_t> textThenNuls = withText;
    textThenNuls.insert(textThenNuls.end(), 4, 0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::string text = "time,value\n0,1.5\n1,2.5\n";
    const Case cases[] = {
        {"a text table", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"a TIFF", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"zeros", std::vector<std::uint8_t>(2000, 0)},
        {"a length word", sized},
        {"records with text after them", withText},
        {"records cut where the last one holds zeros", cutInZeros},
        {"records with text and four NUL bytes after them", textThenNuls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string other = path("other.dat");
        {
            std::ofstream out(other, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        EXPECT_FALSE(ElOp::holdsRecords(ElOpFile(other)));
        TestElement e;
        e.setFilePath(other);
        e.exp_time = 1700000000;
        e.fill(16, 1);
        EXPECT_EQ(e.saveToDataFile(2), 266);
        EXPECT_EQ(lastErrorMessage(),
                  "\"other.dat\" is not a whole Kelv Desk data file: nothing was added to it. Choose another file name.");
        EXPECT_EQ(e.fpos, -1);
        TestElement source;
        source.setFilePath(file);
        EXPECT_EQ(source.appendRecordsTo(ElOpFile(other), {pos[0]}), 266);
        EXPECT_EQ(slurp(other), c.bytes) << "left as it was";
    }
    // Data files take records: an empty one, one record, and records of 4 GiB
    // and more, whose end word is 0.
    EXPECT_TRUE(ElOp::holdsRecords(ElOpFile(file)));
    EXPECT_TRUE(ElOp::holdsRecords(ElOpFile(path("missing.dat"))));
    const std::string one = path("one.dat");
    {
        std::ofstream out(one, std::ios::binary);
        out.write(reinterpret_cast<const char*>(wholeFirst.data()), std::streamsize(wholeFirst.size()));
    }
    EXPECT_TRUE(ElOp::holdsRecords(ElOpFile(one)));
    SparseElement big;
    const std::string large = path("large.dat");
    touch(large);
    EXPECT_TRUE(ElOp::holdsRecords(ElOpFile(large)));
    big.setFilePath(large);
    big.exp_time = 1700000000;
    big.dataBytes = (1ull << 32) + 100;
    big.setLoaded(true);
    ASSERT_EQ(big.saveToDataFile(2), 0);
    EXPECT_TRUE(ElOp::holdsRecords(ElOpFile(large)));
}

}  // namespace

namespace {

// A reader of legacy A/D headers as the A/D records install one: the data size
// is kept at offset 100 of the test's legacy header.
int readLegacyHeader(ElOp& e, const std::uint8_t* h)
{
    auto& t = static_cast<TestElement&>(e);
    t.dataBytes = kv::loadLE32(h + 100);
    t.exp_time = 1600000000;
    t.dataIdString("AD1234567", false);
    t.packetSizeInFile_ = 1024 + t.dataBytes + 4;
    return 0;
}

TEST_F(ElOpDataFile, LegacyAdRecordsAreSteppedOverAndNeverWritten)
{
    std::vector<std::uint8_t> legacy(1024 + 40 + 4, 0);
    legacy[0] = '2';
    legacy[1] = '.';
    legacy[100] = 40;
    legacy[1024 + 40] = std::uint8_t(legacy.size());
    legacy[1024 + 41] = std::uint8_t(legacy.size() >> 8);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(legacy.data()), std::streamsize(legacy.size()));
    }
    appendRecords({{"NEW0000001", 8}});

    TestElement e;
    e.setFilePath(file);
    EXPECT_EQ(e.readFromDataFile(0, 0, false), 260);  // no legacy reader installed
    ElOp::legacyHeaderReader = readLegacyHeader;
    ASSERT_EQ(e.readFromDataFile(0, 0, false), 0);
    EXPECT_TRUE(e.is_old_version);
    EXPECT_EQ(e.ownDataIdNumber(), 4567);  // the number from the sixth character on
    EXPECT_EQ(e.saveToDataFile(1), 256);
    ASSERT_EQ(e.readFromDataFile(0, 1, false), 0);
    EXPECT_EQ(e.dataId(), "NEW0000001");
    EXPECT_FALSE(e.is_old_version);
    ASSERT_EQ(e.readFromDataFile(1, -1, false), 0);
    EXPECT_EQ(e.dataId(), "AD1234567");
    ElOp::legacyHeaderReader = nullptr;
}

}  // namespace
