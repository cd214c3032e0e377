/*
 * Checks an element's stored header, data id, location record and data buffer, with byte offsets
 * and text forms written out literally so that a change of format shows up. The header tests pack
 * fields into a byte array and unpack them into a second element, while the size rule gets
 * hand-made bytes. The id tests step, compare or derive ids; the last ones follow locks, a failed
 * allocation and an identity reset through the buffer. Each test builds its own elements, but the
 * time zone and the application identifier are process-wide settings.
 */
#include "element/tests/ElOpTestSupport.h"

#include <cstring>

#include "foundation/windowT.h"
#include "platform/keyed_archive.h"
#include "platform/byteOrder.h"

namespace {

TEST(ElOpHeader, FreshElement)
{
    ElOp e;
    EXPECT_EQ(e.fpos, -1);
    EXPECT_EQ(e.headersize, 1024);
    EXPECT_TRUE(e.extraParams().isDictionary());
    EXPECT_EQ(e.extraParams().size(), 0u);
    EXPECT_TRUE(e.isIntel);
    EXPECT_TRUE(e.isElopFormatFile_);
    EXPECT_FALSE(e.saveNeededFlag);
    EXPECT_STREQ(e.fileExtension(), "dat");
}

TEST(ElOpHeader, RoundTripsInBothByteOrders)
{
    for (bool intel : {true, false}) {
        SCOPED_TRACE(intel ? "little-endian" : "big-endian");
        TestElement a;
        a.isIntel = intel;
        a.mode = 0x1234;
        a.exp_time = 1800000000;  // 2027: beyond 2^31 seconds from 1904
        // Needs more than 32 bits: 1 * 2^32 + 0x23456789. The low word goes to offset 0 and the 1
        // to the 16-bit word at offset 8.
        a.packetSizeInFile_ = 0x123456789ull;
        a.dataIdString("CELL010042", false);
        a.setComment("a comment");
        std::uint8_t b[ElOp::elementHeaderSize] = {};
        b[4] = 0x55;  // bytes 4-5 are the caller's
        a.packHeader(b);
        EXPECT_EQ(b[4], 0x55);
        EXPECT_EQ(kv::loadLE32(b), 0x23456789u);       // size fields little-endian in both orders
        EXPECT_EQ(kv::loadLE16(b + 8), 0x0001);
        // Bit 7 of byte 6 marks a big-endian header, and the low seven bits carry the kind code.
        // The reader can thus learn the byte order from a single byte before it loads any wider
        // field.
        EXPECT_EQ(b[6] & 0x80, intel ? 0 : 0x80);
        EXPECT_EQ(b[6] & 0x7F, 5);
        std::uint16_t v = kv::load16(b + 10, intel);
        EXPECT_EQ(v, 0x1234);
        std::uint16_t v128 = kv::load16(b + 16, intel);
        EXPECT_EQ(v128, 128);
        EXPECT_EQ(std::memcmp(b + 18, "CELL010042", 10), 0);

        TestElement c;
        ASSERT_EQ(c.unpackHeader(b), 0);
        EXPECT_EQ(c.isIntel, intel);
        EXPECT_EQ(c.mode, 0x1234);
        EXPECT_EQ(c.exp_time, a.exp_time);
        EXPECT_EQ(c.packetSizeInFile_, a.packetSizeInFile_);
        EXPECT_EQ(c.dataId(), "CELL010042");
        EXPECT_STREQ(c.comment, "a comment");
        EXPECT_EQ(c.kindCode(), 5);
    }
}

TEST(ElOpHeader, TimeStampCountsFrom1904AndZeroIsInvalid)
{
    ElOp e;
    e.exp_time = 0;  // 1970-01-01 in the element
    std::uint8_t b[ElOp::elementHeaderSize] = {};
    e.packHeader(b);
    // The stamp is the distance from 1904 to 1970, 2082844800 seconds. It is loaded unsigned and
    // then widened, because later dates pass 2^31.
    EXPECT_EQ(std::int64_t(kv::loadLE32(b + 12)), -ElOp::epoch1904());
    std::memset(b + 12, 0, 4);
    ElOp f;
    // A non-zero start value shows that unpacking overwrites the mode even though the call fails.
    f.mode = 7;
    EXPECT_EQ(f.unpackHeader(b), 256);
    EXPECT_EQ(f.mode, 0);  // fields taken before the stamp stay as read
}

TEST(ElOpHeader, LegacySizeRule)
{
    std::uint8_t b[ElOp::elementHeaderSize] = {};
    bool trailer = true;
    // Offset 8 holds a copy of the low 16 bits of the size: a record below 4 GiB, no trailer.
    b[0] = 0x20; b[1] = 0x80; b[8] = 0x20; b[9] = 0x80;
    // The low 15 bits are 0x20, or 32, so the copy rule applies and comes first. Otherwise bit 15
    // would read as the trailer flag and 32 as the count of 4 GiB units.
    EXPECT_EQ(ElOp::recordSizeOf(b, &trailer), 0x8020u);
    EXPECT_FALSE(trailer);
    // The copy rule needs the low 15 bits to be 11 or more.
    std::memset(b, 0, sizeof b);
    b[0] = 10; b[8] = 10;
    // The words match, but 10 is below 11, so offset 8 counts as the upper part of the size.
    EXPECT_EQ(ElOp::recordSizeOf(b, &trailer), (10ull << 32) + 10);
    // 0x8001 with size word 0x10: 4 GiB + 16 with a trailer.
    std::memset(b, 0, sizeof b);
    b[0] = 0x10; b[8] = 0x01; b[9] = 0x80;
    EXPECT_EQ(ElOp::recordSizeOf(b, &trailer), (1ull << 32) + 16);
    EXPECT_TRUE(trailer);
}

TEST(ElOpDataId, CompareWithPatterns)
{
    ElOp e;
    e.dataIdString("ABCD0001", false);
    // A question mark matches any one character, case is ignored, and a pattern shorter than the
    // id matches as a prefix. Otherwise the sign orders the id against the pattern: ABCD is before
    // ABCE, giving -1.
    EXPECT_EQ(e.compareDataId("AB??0001"), 0);
    EXPECT_EQ(e.compareDataId("ab"), 0);
    EXPECT_EQ(e.compareDataId("ABCE"), -1);
    EXPECT_EQ(e.compareDataId("ABCC"), 1);
    EXPECT_EQ(e.compareDataId(""), 0);
    EXPECT_EQ(e.compareDataId(e.data_id), 0);
}

TEST(ElOpDataId, NumberingSteps)
{
    // The number is the last four characters, whose first counts thousands: 0-9, then a-z as
    // 10-35, then A-Z from 36. So z999 is 35999 and its successor A000 is 36000. An id without a
    // number counts as 0 and is padded with blanks to six characters before 0001.
    const struct { const char* from; const char* next; long number; } cases[] = {
        {"CELL010001", "CELL010002", 1},
        {"CELL019999", "CELL01a000", 9999},
        {"CELL01a123", "CELL01a124", 10123},
        {"CELL01z999", "CELL01A000", 35999},
        {"CELL01B005", "CELL01B006", 37005},
        {"ab", "ab    0001", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        ElOp e;
        e.dataIdString(c.from, false);
        EXPECT_EQ(e.ownDataIdNumber(), c.number);
        ASSERT_EQ(e.makeNextDataId(), 0);
        EXPECT_EQ(e.dataId(), c.next);
    }
    ElOp e;
    // With no id yet, the stem is the first six characters of the file name without its extension,
    // blanks turned into underscores.
    e.setFilePath("/data/my cells.dtf");
    ASSERT_EQ(e.makeNextDataId(), 0);
    EXPECT_EQ(e.dataId(), "my_cel0001");
    e.setFilePath("/data/ab.dtf");
    // Clearing the id makes the next call start from the file name again; a short name is padded
    // with underscores.
    e.dataIdString("", false);
    ASSERT_EQ(e.makeNextDataId(), 0);
    EXPECT_EQ(e.dataId(), "ab____0001");
    e.dataIdString("CELL01Z999", false);
    EXPECT_EQ(e.makeNextDataId(), 256);  // no form beyond Z999
    EXPECT_EQ(e.dataId(), "CELL01Z999");
}

TEST(ElOpDataId, FromAcquisitionTime)
{
    // The expected id contains the hour, so the zone is fixed first; tzset makes the C library
    // take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    ElOp e;
    // 2026-12-17 13:05:09 UTC and 0.95 s
    e.exp_time = 1797512709;
    e.exp_time_subsec = 62258;
    // Year digit 6, month 12 as C, day 17 as H, then 13, 05, 09 and the tenth of a second, 9.
    EXPECT_EQ(e.dataIdString("", true), "6CH1305099");
    EXPECT_EQ(e.dataIdString("LONGER THAN TEN", false), "LONGER THA");
}

TEST(ElOpInfoRecord, LocationOfAnElement)
{
    ElOp e;
    e.dataIdString("AB12", false);
    ElOpInfo info(&e);
    EXPECT_EQ(info.value, -1);
    EXPECT_EQ(info.name, "AB12");
    ElOpInfo none(nullptr);
    EXPECT_FALSE(none.file.hasLocation());
    EXPECT_TRUE(none.name.empty());
}

TEST(ElOpInfoRecord, PasteboardItemCarriesTheLocation)
{
    setApplicationIdentifier("org.example.kd");
    ElOp e;
    e.setFile(ElOpFile("/data/run 1.dat"));
    e.fpos = 5368709120LL;  // beyond 4 GiB
    e.dataIdString("CELL010042", false);
    kv::host::PasteboardWriter item = e.pasteboardItem();
    ASSERT_EQ(item.data.size(), 3u);
    EXPECT_EQ(item.data[0].first, "org.example.kd.ElOpInfo.url");
    kv::Value url;
    ASSERT_EQ(kv::archive::decode(item.data[0].second, url), 0);
    ASSERT_NE(url.asUrl(), nullptr);
    EXPECT_EQ(url.asUrl()->text, "file:///data/run%201.dat");
    EXPECT_EQ(item.data[1].first, "org.example.kd.ElOpInfo.fpos");
    EXPECT_EQ(std::string(item.data[1].second.begin(), item.data[1].second.end()), "5368709120");
    EXPECT_EQ(item.data[2].first, "org.example.kd.ElOpInfo.dataid");
    EXPECT_EQ(std::string(item.data[2].second.begin(), item.data[2].second.end()), "CELL010042");
    // An element without a record or file: position -1, no URL.
    ElOp loose;
    kv::host::PasteboardWriter bare = loose.pasteboardItem();
    // Only the URL entry is dropped, so the position moves up to index 0. Readers should look
    // entries up by type, not by index.
    ASSERT_EQ(bare.data.size(), 2u);
    EXPECT_EQ(bare.data[0].first, "org.example.kd.ElOpInfo.fpos");
    EXPECT_EQ(std::string(bare.data[0].second.begin(), bare.data[0].second.end()), "-1");
    setApplicationIdentifier("");
}

}  // namespace

namespace {

class LockedElement : public TestElement {
public:
    int lock = 0;
    // A non-zero value refuses the operation and comes back as the result of allocateData, hence
    // the distinctive 5 below.
    int isLocked() const override { return lock; }
};

TEST(ElOpData, AllocationReleaseAndLocks)
{
    LockedElement e;
    e.dataBytes = 0;
    e.header_overwritable = true;
    EXPECT_EQ(e.allocateData(), 0);  // nothing to hold: only marked not loaded
    EXPECT_TRUE(e.hasNoData());
    EXPECT_FALSE(e.header_overwritable);
    e.fill(64, 9);
    EXPECT_EQ(e.elopDatabuf.count(), 64);
    EXPECT_TRUE(e.databuf_valid);
    e.lock = 5;
    e.dataBytes = 128;
    // The refusal comes before the buffer is touched: it still holds 64 bytes although 128 were
    // asked for.
    EXPECT_EQ(e.allocateData(), 5);
    e.releaseData();
    EXPECT_EQ(e.elopDatabuf.count(), 64);  // a locked element keeps its data
    e.lock = 0;
    e.releaseData();
    EXPECT_TRUE(e.hasNoData());
    EXPECT_FALSE(e.databuf_valid);
    e.dataBytes = std::uint64_t(1) << 62;  // far beyond any memory
    // Failure to get memory is reported as a status, and the element is left without data.
    EXPECT_NE(e.allocateData(), 0);
    EXPECT_TRUE(e.hasNoData());
}

TEST(ElOpData, ResetIdentityKeepsDataAndMarks)
{
    TestElement e;
    e.fill(8, 1);
    e.eventMarks.append(ElOp::EventMark{});
    e.setFilePath("/data/a.dat");
    e.fpos = 100;
    e.dataIdString("X1", false);
    e.saveBackHeaderNeeded_ = true;
    e.wasSavedBackInDestructor = true;
    e.resetIdentity();
    EXPECT_EQ(e.fpos, -1);
    EXPECT_FALSE(e.datafile.hasLocation());
    EXPECT_EQ(e.dataId(), "");
    // The buffer keeps its 8 bytes but no longer counts as valid, so its size alone does not tell
    // whether the data may be used.
    EXPECT_FALSE(e.databuf_valid);
    EXPECT_FALSE(e.saveBackHeaderNeeded_);
    EXPECT_TRUE(e.wasSavedBackInDestructor);
    EXPECT_EQ(e.elopDatabuf.count(), 8);
    EXPECT_EQ(e.eventMarks.count(), 1u);
}

}  // namespace
