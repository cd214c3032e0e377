/*
 * Checks the building and reading of flat records: a 4-byte tag, a 4-byte payload length, both
 * with the low byte first, then the payload. flattenBegin starts a record in a heap, the append
 * calls extend the payload and keep the length in the header current, and whole records can be
 * appended as children of another. The readers walk such children and must stop at damaged lengths
 * without leaving the given range.
 */
#include "foundation/flatten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Takes only the bytes in use. The heap's count() is its capacity and would add unused space.
std::vector<unsigned char> bytesOf(const flatHeapT& h)
{
    return std::vector<unsigned char>(h.data(), h.data() + flattenedSize(h));
}

TEST(Flatten, RecordsAreBuiltByteForByte)
{
    flatHeapT h;
    EXPECT_EQ(flattenBegin(h, 5), 0);
    EXPECT_EQ(h.count(), 1024);
    EXPECT_EQ(bytesOf(h), (std::vector<unsigned char>{5, 0, 0, 0, 0, 0, 0, 0}));

    flattenBegin(h, 2);
    std::int32_t one = 1;
    packBufferAppendValue(h, one);
    packBufferAppend(h, 3, "abc");
    // Counts of zero or less append nothing, even with a valid pointer. The length therefore stays
    // 4 + 3 = 7.
    packBufferAppend(h, 0, "zzz");
    packBufferAppend(h, -5, "zzz");
    EXPECT_EQ(bytesOf(h), (std::vector<unsigned char>{2, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST(Flatten, HeapGrowsInStepsOfAtLeast1024)
{
    flatHeapT h;
    flattenBegin(h, 9);
    std::vector<unsigned char> block(3000, 0xAB);
    packBufferAppend(h, 1000, block.data());
    // Header and payload need 1008 bytes and fit the first 1024. Twenty more need 1028, so the
    // heap grows by 1024 to 2048; the next 3000 need 4028, more than one step gives, so it grows
    // to exactly that.
    EXPECT_EQ(h.count(), 1024);
    packBufferAppend(h, 20, block.data());
    EXPECT_EQ(h.count(), 2048);
    packBufferAppend(h, 3000, block.data());
    EXPECT_EQ(h.count(), 4028);
    EXPECT_EQ(flattenedLength(h), 4020u);
    EXPECT_EQ(h.data()[8 + 4019], 0xAB);

    // Starting again keeps the heap's backend and gives a fresh 1024-byte record.
    kv_memory::base* backend = h.memoryModule_;
    flattenBegin(h, 3);
    EXPECT_EQ(h.memoryModule_, backend);
    EXPECT_EQ(h.count(), 1024);
    EXPECT_EQ(flattenedSize(h), 8);

    flatHeapT none;  // never started: appends write nothing
    EXPECT_NE(packBufferAppend(none, 4, "abcd"), 0);
    EXPECT_EQ(none.count(), 0);
}

// A stimulus-set shaped tree: children appended from one reused inner heap.
TEST(Flatten, NestedRecordsWalkChildByChild)
{
    flatHeapT outer, inner;
    flattenBegin(outer, 6);
    flattenBegin(inner, 1);
    double version = 1.0;
    packBufferAppendValue(inner, version);
    flattenAppendRecord(outer, inner);
    // Restarting inner must not disturb the child already appended to outer.
    flattenBegin(inner, 2);
    packBufferAppend(inner, 5, "title");
    flattenAppendRecord(outer, inner);
    flattenBegin(inner, 3);
    std::vector<unsigned char> wrong(100, 1);
    packBufferAppend(inner, 100, wrong.data());
    flattenAppendRecord(outer, inner);
    // Each child costs its own 8-byte header: 16 + 13 + 108 = 137.
    EXPECT_EQ(flattenedLength(outer), (8u + 8u) + (8u + 5u) + (8u + 100u));

    std::vector<std::int32_t> tags;
    double readVersion = 0;
    bool tookBlock = false;
    // Children start after the outer record's own header, hence the 8.
    forEachFlatChild(outer.data() + 8, flattenedLength(outer), [&](const flatRecordT& r) {
        tags.push_back(r.tag);
        if (r.tag == 1 && r.length == 8)
            std::memcpy(&readVersion, r.payload, 8);
        if (r.tag == 3 && r.length == 692)  // a fixed-size block of the wrong length is skipped
            tookBlock = true;
    });
    EXPECT_EQ(tags, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(readVersion, 1.0);
    EXPECT_FALSE(tookBlock);
}

TEST(Flatten, ChildWalkStopsAtATruncatedChild)
{
    // 20 bytes: one child of length 4 (12 bytes), then 8 bytes whose length says 100.
    unsigned char p[20] = {7, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 8, 0, 0, 0, 100, 0, 0, 0};
    std::vector<std::int32_t> tags;
    EXPECT_EQ(forEachFlatChild(p, sizeof p, [&](const flatRecordT& r) { tags.push_back(r.tag); }), 1);
    EXPECT_EQ(tags, (std::vector<std::int32_t>{7}));

    EXPECT_EQ(forEachFlatChild(p, 0, [](const flatRecordT&) { FAIL(); }), 0);
    // Seven bytes cannot hold a header, so no child is reported.
    EXPECT_EQ(forEachFlatChild(p, 7, [](const flatRecordT&) { FAIL(); }), 0);

    // A length of 0xFFFFFFF8 must not wrap 8 + length to a small number.
    unsigned char huge[16] = {1, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(forEachFlatChild(huge, sizeof huge, [](const flatRecordT&) { FAIL(); }), 0);

    const unsigned char* cursor = p;
    flatRecordT r;
    EXPECT_TRUE(readFlatRecord(cursor, p + sizeof p, r));
    EXPECT_EQ(cursor, p + 12);
    // The second header promises 100 bytes that are not there. The failed read leaves the cursor
    // at 12, where the damaged record starts.
    EXPECT_FALSE(readFlatRecord(cursor, p + sizeof p, r));
    EXPECT_EQ(cursor, p + 12);
}

} // namespace
