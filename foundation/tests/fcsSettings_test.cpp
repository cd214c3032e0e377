#include "foundation/fcsSettings.h"
#include "platform/byteOrder.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

fcsSettings distinct()
{
    fcsSettings s;
    for (int r = 0; r < 7; ++r)
        s.range[r] = {r + 0.5, r + 10.25, r + 100};
    s.m8 = true; s.m10 = -10; s.m11 = 11; s.m13 = true; s.m15 = 15.5; s.m16 = 16;
    s.m19 = true; s.m20 = 20; s.m21 = 21; s.m22 = 22; s.m23 = 23; s.m24 = true; s.m25 = 25;
    s.m27 = true; s.m29 = 29; s.m30 = 30; s.m31 = 31; s.m32 = 32; s.m33 = true; s.m34 = true;
    s.m35 = true; s.m36 = 36; s.m37 = true; s.m38 = 38; s.m39 = 39; s.m40 = 40; s.m41 = 41;
    s.m42 = true; s.m43 = true;
    return s;
}

void setVersion(kv::Bytes& rec, float version, std::uint32_t length)
{
    std::uint32_t u;
    std::memcpy(&u, &version, 4);
    kv::storeLE32(rec.data() + 8, u);
    kv::storeLE32(rec.data() + 4, length);
    rec.resize(8 + length, 0);
}

} // namespace

TEST(FcsSettings, RecordRoundTripsAtItsVersion8Layout)
{
    kv::Bytes rec = {0xAA};  // appended after what the heap holds
    ASSERT_EQ(writeFcsSettingsRecord(distinct(), rec), 0);
    ASSERT_EQ(rec.size(), 1u + 348u);
    EXPECT_EQ(rec[1], 8);   // tag
    EXPECT_EQ(rec[5], 84);  // length 340
    EXPECT_EQ(rec[6], 1);
    double m29;
    std::memcpy(&m29, rec.data() + 1 + 8 + 252, 8);
    EXPECT_EQ(m29, 29);

    fcsSettings back;
    const std::uint8_t* cursor = rec.data() + 1;
    ASSERT_EQ(readFcsSettingsRecord(back, cursor, rec.data() + rec.size()), 0);
    EXPECT_EQ(cursor, rec.data() + rec.size());
    kv::Bytes again;
    writeFcsSettingsRecord(back, again);
    EXPECT_EQ(again, kv::Bytes(rec.begin() + 1, rec.end()));
}

TEST(FcsSettings, OlderVersionsFillTheirFieldsAndBadRecordsAreRefused)
{
    kv::Bytes rec;
    writeFcsSettingsRecord(distinct(), rec);
    kv::Bytes v2 = rec;
    setVersion(v2, 2.0f, 284);
    fcsSettings s;  // all zero
    const std::uint8_t* cursor = v2.data();
    ASSERT_EQ(readFcsSettingsRecord(s, cursor, v2.data() + v2.size()), 0);
    EXPECT_EQ(cursor, v2.data() + 8 + 284);
    EXPECT_EQ(s.range[6].count, 106);
    EXPECT_EQ(s.m30, 30);
    EXPECT_EQ(s.m32, 32);
    EXPECT_EQ(s.m36, 36);
    EXPECT_TRUE(s.m43);
    EXPECT_FALSE(s.m37);  // version 3 and later keep their values
    EXPECT_EQ(s.m38, 0);
    EXPECT_EQ(s.m31, 0);
    EXPECT_EQ(s.m40, 0);

    kv::Bytes v9 = rec;
    setVersion(v9, 9.0f, 360);  // a newer record: read as version 8, cursor past all of it
    fcsSettings n;
    cursor = v9.data();
    ASSERT_EQ(readFcsSettingsRecord(n, cursor, v9.data() + v9.size()), 0);
    EXPECT_EQ(cursor, v9.data() + v9.size());
    EXPECT_EQ(n.m41, 41);

    struct Case {
        const char* what;
        kv::Bytes bytes;
    };
    kv::Bytes tag7 = rec, shortV8 = rec, lying = rec;
    kv::storeLE32(tag7.data() + 0, 7);
    setVersion(shortV8, 8.0f, 300);
    kv::storeLE32(lying.data() + 4, 100000);
    const Case cases[] = {
        {"another tag", tag7},
        {"version 8 cut short", shortV8},
        {"length beyond the bytes", lying},
        {"header only", kv::Bytes(rec.begin(), rec.begin() + 6)},
    };
    for (const Case& c : cases) {
        fcsSettings t = distinct();
        t.m30 = -1;
        const std::uint8_t* at = c.bytes.data();
        EXPECT_EQ(readFcsSettingsRecord(t, at, c.bytes.data() + c.bytes.size()), 256) << c.what;
        EXPECT_EQ(at, c.bytes.data()) << c.what;
        EXPECT_EQ(t.m30, -1) << c.what;
    }
}

TEST(FcsSettings, KeptAsAChildOfAnotherRecord)
{
    flatHeapT outer;
    ASSERT_EQ(flattenBegin(outer, 5100), 0);
    int version = 1;
    packBufferAppendValue(outer, version);
    ASSERT_EQ(writeFcsSettingsRecord(distinct(), outer), 0);
    ASSERT_EQ(flattenedLength(outer), 4u + 348u);
    const std::uint8_t* cursor = outer.data() + 8 + 4;
    fcsSettings back;
    ASSERT_EQ(readFcsSettingsRecord(back, cursor, outer.data() + flattenedSize(outer)), 0);
    EXPECT_EQ(back.m41, 41);
    EXPECT_EQ(cursor, outer.data() + flattenedSize(outer));
}
