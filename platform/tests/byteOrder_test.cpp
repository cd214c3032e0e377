// Fields in either byte order, at any alignment, as the readers and writers of
// files and peers use them.
#include "platform/byteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

TEST(ByteOrder, FieldsLoadAndStoreInBothOrdersAtOddOffsets)
{
    // One byte pattern read as each width, in each order, one byte off alignment.
    const std::array<std::uint8_t, 9> b{0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    const std::uint8_t* p = b.data() + 1;
    EXPECT_EQ(kv::loadBE16(p), 0x0102u);
    EXPECT_EQ(kv::loadLE16(p), 0x0201u);
    EXPECT_EQ(kv::loadBE32(p), 0x01020304u);
    EXPECT_EQ(kv::loadLE32(p), 0x04030201u);
    EXPECT_EQ(kv::loadBE64(p), 0x0102030405060788ull);
    EXPECT_EQ(kv::loadLE64(p), 0x8807060504030201ull);
    EXPECT_EQ(kv::loadBE(p, 3), 0x010203u);
    EXPECT_EQ(kv::load32(p, true), kv::loadLE32(p));
    EXPECT_EQ(kv::load64(p, false), kv::loadBE64(p));

    for (bool little : {false, true}) {
        std::array<std::uint8_t, 17> out{};
        kv::store16(out.data() + 1, 0xA1B2, little);
        kv::store32(out.data() + 3, 0xC1D2E3F4u, little);
        kv::store64(out.data() + 7, 0x8000000000000001ull, little);
        EXPECT_EQ(kv::load16(out.data() + 1, little), 0xA1B2u) << little;
        EXPECT_EQ(kv::load32(out.data() + 3, little), 0xC1D2E3F4u) << little;
        EXPECT_EQ(kv::load64(out.data() + 7, little), 0x8000000000000001ull) << little;
        EXPECT_EQ(out[1], little ? 0xB2 : 0xA1) << little;
        EXPECT_EQ(out[0], 0) << "nothing is written before the field";
        EXPECT_EQ(out[15], 0) << "nothing is written after the field";
    }
}

TEST(ByteOrder, WriterAppendsAndPatchesInItsOrder)
{
    kv::ByteWriter be;
    be.u32(0).text("ab").u16(0x0102).u8(9).u64(1);
    be.patch32(0, std::uint32_t(be.size()));
    EXPECT_EQ(be.bytes, (std::vector<std::uint8_t>{0, 0, 0, 17, 'a', 'b', 1, 2, 9, 0, 0, 0, 0, 0, 0, 0, 1}));

    kv::ByteWriter le(true);
    le.u16(0x0102).zeros(2).u32(0x03040506);
    EXPECT_EQ(le.bytes, (std::vector<std::uint8_t>{2, 1, 0, 0, 6, 5, 4, 3}));

    std::vector<std::uint8_t> v;
    kv::appendBE(v, 0x123456, 3);
    kv::appendLE16(v, 0x0708);
    EXPECT_EQ(v, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x08, 0x07}));
}

TEST(ByteOrder, SwapReversesEveryValueAndLeavesAShortTail)
{
    for (int size : {2, 3, 4, 8}) {
        std::vector<std::uint8_t> b(2 * size + 1);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = std::uint8_t(i);
        kv::swapBytes(b.data(), std::int64_t(b.size()), size);
        for (int v = 0; v < 2; ++v)
            for (int k = 0; k < size; ++k)
                EXPECT_EQ(b[std::size_t(v * size + k)], v * size + size - 1 - k) << size;
        EXPECT_EQ(b.back(), 2 * size) << "the tail stays";
    }
}

} // namespace
