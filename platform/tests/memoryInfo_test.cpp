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
