#include "platform/format.h"
#include "platform/url.h"
#include "platform/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// C conversions render exactly as the C library renders them for the argument
// type the conversion names.
TEST(Format, CConversionsMatchTheCLibrary)
{
    char c[256];
    std::snprintf(c, sizeof c, "%5d|%-5d|%+d|%05.1f|%x|%#o|%e|%g|%10.3s|%c|%%", 42, 42, 7, 3.14159, 255u, 8u, 12345.678,
                  0.0001, "abcdef", 'z');
    EXPECT_EQ(kv::format("%5d|%-5d|%+d|%05.1f|%x|%#o|%e|%g|%10.3s|%c|%%", 42, 42, 7, 3.14159, 255u, 8u, 12345.678, 0.0001,
                         "abcdef", 'z'),
              c);
    std::snprintf(c, sizeof c, "%lld %llu %hd %hhu %*d %-*.*f %.*s", -5LL, 18446744073709551615ULL, (short)-3,
                  (unsigned char)250, 6, 12, 9, 3, 2.5, 2, "xyz");
    EXPECT_EQ(kv::format("%lld %llu %hd %hhu %*d %-*.*f %.*s", -5LL, 18446744073709551615ULL, -3, 250, 6, 12, 9, 3, 2.5,
                         2, "xyz"),
              c);
}

// A wider argument is read as the conversion's type reads it: its low bits.
TEST(Format, NarrowConversionsOfWideArgumentsShowTheLowBits)
{
    std::int64_t code = -36;
    EXPECT_EQ(kv::format("%ld, 0x%X", code, code), "-36, 0xFFFFFFDC");
    EXPECT_EQ(kv::format("%d", std::int64_t{0x100000005}), "5");
    EXPECT_EQ(kv::format("%hhd|%hx", 511, 0x12345), "-1|2345");
    EXPECT_EQ(kv::format("%lx", std::int64_t{-1}), "ffffffffffffffff");
}

TEST(Format, ObjectPlaceholderTakesStringsNumbersPathsAndUrls)
{
    std::string s = "a";
    std::string_view v = "b";
    EXPECT_EQ(kv::format("%@_%@", s, v), "a_b");
    EXPECT_EQ(kv::format("%@ %@ %@ %@", 3, 3.7, 0.1, true), "3 3.7 0.1 1");
    EXPECT_EQ(kv::format("[%@]", std::filesystem::path("/tmp/x y")), "[/tmp/x y]");
    EXPECT_EQ(kv::format("%@", kv::fileUrl("/tmp/a b.tif")), "file:///tmp/a%20b.tif");
    kv::Value list = kv::Value::array();
    list.append("a");
    list.append(2);
    list.append(2.5);
    EXPECT_EQ(kv::format("%@|%@|%@|%@", kv::Value("s"), kv::Value(7), kv::Value(), list), "s|7|(null)|(a, 2, 2.5)");
    const char* none = nullptr;
    EXPECT_EQ(kv::format("%@|%s|%@", none, none, nullptr), "(null)|(null)|(null)");
}

// Wrong or missing arguments give a defined text, never undefined behaviour.
TEST(Format, WrongAndMissingArgumentsAreSafe)
{
    EXPECT_EQ(kv::format("%d|%s|%f", "text", 12, 3), "text|12|3.000000");
    EXPECT_EQ(kv::format("%d %s %@ %f"), "0 (null) (null) 0.000000");
    EXPECT_EQ(kv::format("%d", 2.9), "2");
    EXPECT_EQ(kv::format("%lld", 1e300), "9223372036854775807");
    EXPECT_EQ(kv::format("%lld", std::nan("")), "0");
    int written = 77;
    EXPECT_EQ(kv::format("ab%ncd", &written), "abcd");
    EXPECT_EQ(written, 77);
    EXPECT_EQ(kv::format("100%"), "100%");
    EXPECT_EQ(kv::format("%y %k", 1), "%y %k");
}

TEST(Format, PositionalArgumentsAndLongResults)
{
    EXPECT_EQ(kv::format("%2$@-%1$@ %2$d", "x", 5), "5-x 5");
    std::string big(300000, 'q');
    std::string out = kv::format("<%@>%s", big, big.c_str());
    EXPECT_EQ(out.size(), 600002u);
    EXPECT_EQ(out.substr(0, 2), "<q");
    EXPECT_EQ(kv::format("%400d", 1).size(), 400u);
}

TEST(Format, Utf8Validation)
{
    EXPECT_TRUE(kv::isValidUtf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(kv::isValidUtf8(bad)) << bad;
}

TEST(FileUrl, PathsAndUrlsConvertBothWays)
{
    kv::Url u = kv::fileUrl("/home/me/Kelv Desk/a%b.tif");
    EXPECT_EQ(u.text, "file:///home/me/Kelv%20Desk/a%25b.tif");
    EXPECT_EQ(kv::filePathOfUrl(u).value(), "/home/me/Kelv Desk/a%b.tif");
    EXPECT_EQ(kv::fileUrl("/data", true).text, "file:///data/");
    EXPECT_EQ(kv::filePathOfUrl(kv::fileUrl("/data", true)).value(), "/data");
    EXPECT_FALSE(kv::filePathOfUrl(kv::Url{"http://example.org/x", ""}).has_value());
    EXPECT_EQ(kv::lastPathComponent("/a/b.c/"), "b.c");
    EXPECT_EQ(kv::deletingLastPathComponent("/a"), "/");
    EXPECT_EQ(kv::appendingPathComponent("/a/", "b"), "/a/b");
    EXPECT_EQ(kv::pathExtensionOf("stack.ome.tif"), "tif");
    EXPECT_EQ(kv::deletingPathExtensionOf("stack.ome.tif"), "stack.ome");
    EXPECT_EQ(kv::deletingPathExtensionOf(".profile"), ".profile");
}

} // namespace
