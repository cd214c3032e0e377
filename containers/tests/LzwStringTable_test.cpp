#include "containers/LzwStringTable.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

void expectFreshTable(const LzwStringTable& t)
{
    ASSERT_EQ(t.strings.count(), 20000);
    const unsigned char* store = t.strings.data();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(store[i], i);
        ASSERT_EQ(t.offsets[i], i);
        ASSERT_EQ(t.lengths[i], 1);
    }
    for (int i = 256; i < 20000; ++i)
        ASSERT_EQ(store[i], 0) << i;
}

TEST(LzwStringTable, ResetGivesTheSingleByteCodesOverAZeroedStore)
{
    auto t = std::make_unique<LzwStringTable>();
    unsigned char output[1000];
    t->reset(output, 1000);
    EXPECT_EQ(t->produced, 0);
    EXPECT_EQ(t->capacity, 1000);
    EXPECT_EQ(t->out, output);
    EXPECT_EQ(t->lengths[65], 1);
    EXPECT_EQ(t->offsets[65], 65);
    EXPECT_EQ(t->strings.data()[65], 65);
    expectFreshTable(*t);

    // What a decoder left behind does not survive the next strip's reset.
    t->strings.data()[300] = 0xAB;
    t->strings.data()[7] = 0;
    t->offsets[258] = 256;
    t->lengths[258] = 2;
    t->produced = 77;
    t->out += 77;
    unsigned char second[10];
    t->reset(second, 10);
    EXPECT_EQ(t->produced, 0);
    EXPECT_EQ(t->capacity, 10);
    EXPECT_EQ(t->out, second);
    expectFreshTable(*t);
    EXPECT_EQ(t->offsets[258], 256);  // entries beyond the single bytes are the decoder's
    EXPECT_EQ(t->lengths[258], 2);
}

}  // namespace
