#include "platform/memoryInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryInfo, ParsesFreeAndInactiveInKilobytes)
{
    const char* text =
        "MemTotal:       32000000 kB\n"
        "MemFree:         1000000 kB\n"
        "MemAvailable:    9000000 kB\n"
        "Active:          5000000 kB\n"
        "Inactive:        2000000 kB\n"
        "Active(anon):     100000 kB\n"
        "Inactive(anon):   300000 kB\n"
        "Inactive(file):  1700000 kB\n";
    auto bytes = kv::parseMeminfo(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, 3000000ull * 1024);
    EXPECT_EQ(kv::parseMemTotal(text), std::optional<std::uint64_t>(32000000ull * 1024));
    EXPECT_FALSE(kv::parseMemTotal("MemFree: 5 kB\n"));

    EXPECT_FALSE(kv::parseMeminfo("MemFree: 5 kB\n"));
    EXPECT_FALSE(kv::parseMeminfo("MemFree: x kB\nInactive: 4 kB\n"));
    EXPECT_FALSE(kv::parseMeminfo(""));
}

// Free runs of 2 MiB and more, counted from the kernel's free lists by run
// size (4 KiB pages: order 9 is 2 MiB), summed over the zones.
TEST(MemoryInfo, FreeMemoryInRunsOfABlockSizeFromTheBuddyLists)
{
    constexpr std::uint64_t K = 4096, M = 1 << 20;
    const char* two =
        "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
        "Node 0, zone   Normal    721   1027   2976    582      1      2      0     34     41     26      1\n";
    struct Case {
        const char* text;
        std::uint64_t page, block;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {two, K, 2 * M, (1 + 3 * 2 + 26 + 1 * 2) * 2 * M},  // orders 9 and 10 of both zones
        {two, K, 4 * M, (3 + 1) * 4 * M},                    // order 10 only
        {two, K, 8 * M, 0},                                  // no run that long
        {"Node 0, zone   Normal    2 1\n", K, 0, 2 * K + 1 * 2 * K},
        {"Node 0, zone   Normal\n", K, 2 * M, 0},           // a zone with no counts
        {"Node 0, zone   Normal    5 x 7\n", K, 4 * K, 0},  // counts end at the first word that is none
        {"", K, 2 * M, std::nullopt},
        {"MemFree: 5 kB\n", K, 2 * M, std::nullopt},  // not the free lists
        {two, 0, 2 * M, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kv::parseBuddyFreeBytes(c.text, c.page, c.block), c.bytes);
    }
}

TEST(MemoryInfo, TestsInstallTheirOwnFigures)
{
    EXPECT_TRUE(kv::MemoryInfo::current().freeAndInactiveBytes());  // this machine's
    kv::FixedMemoryInfo fixed(123456789ull);
    kv::MemoryInfo::setCurrent(&fixed);
    EXPECT_EQ(kv::MemoryInfo::current().freeAndInactiveBytes(), 123456789ull);
    kv::FixedMemoryInfo none(std::nullopt);
    kv::MemoryInfo::setCurrent(&none);
    EXPECT_FALSE(kv::MemoryInfo::current().freeAndInactiveBytes());
    kv::MemoryInfo::setCurrent(nullptr);
    EXPECT_TRUE(kv::MemoryInfo::current().freeAndInactiveBytes());
}

} // namespace
