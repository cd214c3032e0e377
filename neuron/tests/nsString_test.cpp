// The ASCII helpers, byte arrays and growable strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsstring.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

TEST(NsAscii, SearchingAndComparing)
{
    const char* abc = "abc";
    EXPECT_EQ(ns_ascii_strstr(abc, ""), abc);
    // The match at index 0 breaks off at the second 'a', so the search has to start again at index
    // 1 to find "ab".
    const char* aab = "aab";
    EXPECT_EQ(ns_ascii_strstr(aab, "ab"), aab + 1);
    EXPECT_EQ(ns_ascii_strstr(aab, "abc"), nullptr);
    // Differs from the standard strchr, which would return a pointer to the terminator here.
    EXPECT_EQ(ns_ascii_strchr(abc, 0), nullptr);
    EXPECT_EQ(ns_ascii_strchr(abc, 'c'), abc + 2);
    // 0xE9 is 233, which as a signed byte is 233 - 256 = -23, the value searched for below.
    const char high[] = {'a', char(0xE9), 'b', 0};
    EXPECT_EQ(ns_ascii_strchr(high, -23), high + 1); // bytes compare as signed
    EXPECT_EQ(ns_ascii_strrchr("", 'a'), nullptr);
    const char* abab = "abab";
    EXPECT_EQ(ns_ascii_strrchr(abab, 'a'), abab + 2);

    // As unsigned bytes the difference is 233 - 97 = 136; as signed ones it would be -23 - 97 =
    // -120 and the order would turn round.
    EXPECT_GT(ns_ascii_strcmp("\xE9", "a"), 0); // unsigned difference
    EXPECT_EQ(ns_ascii_strcmp("abc", "abc"), 0);
    EXPECT_TRUE(ns_ascii_strneq("abc", "abd", 2));
    EXPECT_FALSE(ns_ascii_strneq("abc", "abd", 3));
    EXPECT_TRUE(ns_ascii_strneq("x", "y", 0));
    // The count may exceed both strings, because the comparison ends at their terminators.
    EXPECT_TRUE(ns_ascii_strneq("ab", "ab", 10));
    EXPECT_TRUE(ns_ascii_strieq("TIF", "tif"));
    EXPECT_FALSE(ns_ascii_strieq("tif", "tiff"));
    EXPECT_TRUE(ns_ascii_strnieq("ABx", "aby", 2));
    // An array and not a literal, since both calls change the text in place. '[' directly follows
    // 'Z' in ASCII and so tests the upper end of the letter range.
    char mixed[] = "aB1[z";
    EXPECT_STREQ(ns_ascii_strupr(mixed), "AB1[Z");
    EXPECT_STREQ(ns_ascii_strlwr(mixed), "ab1[z");
    EXPECT_FALSE(ns_ascii_isspace(0));
    EXPECT_TRUE(ns_ascii_isspace('\r'));
    EXPECT_TRUE(ns_ascii_isspace('\v'));
    EXPECT_TRUE(ns_ascii_isxdigit('F'));
    EXPECT_FALSE(ns_ascii_isxdigit('g'));
}

TEST(NsAscii, BoundedCopiesWriteExactlyTheirBytes)
{
    // The '#' filling shows which bytes a call wrote. A source shorter than the count is padded
    // with zeros up to it, and a count of 0 writes nothing.
    char out[8];
    std::memset(out, '#', sizeof out);
    ns_ascii_strncpy(out, "abcdef", 3);
    EXPECT_EQ(std::string(out, 4), "abc#"); // no terminator
    std::memset(out, '#', sizeof out);
    ns_ascii_strncpy(out, "a", 3);
    EXPECT_EQ(std::string(out, 4), std::string("a\0\0#", 4));
    std::memset(out, '#', sizeof out);
    ns_ascii_strncpy(out, "a", 0);
    EXPECT_EQ(out[0], '#');

    // A tab becomes exactly width blanks, whatever column it stands in: "a\tb" with width 3 gives
    // 1 + 3 + 1 = 5 characters. The output stops at n bytes, even in the middle of a tab, and gets
    // a terminator just when a byte is left for it, so n = 6 has one and n = 5 does not.
    const struct {
        const char* source;
        nssize n, width;
        std::string written;
    } tabs[] = {
        {"a\tb", 10, 3, std::string("a   b\0", 6)},
        {"a\tb", 3, 3, "a  "},      // full: no terminator
        {"a\tb", 5, 3, "a   b"},    // exactly full: no terminator either
        {"a\tb", 6, 3, std::string("a   b\0", 6)},
        {"a\tb", 10, 0, std::string("ab\0", 3)},
        {"", 4, 2, std::string("\0", 1)},
    };
    for (const auto& t : tabs) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ns_ascii_expand_tabs(buffer, t.source, t.n, t.width);
        EXPECT_EQ(std::string(buffer, t.written.size()), t.written) << t.n << " " << t.width;
        // The byte after the expected text must be untouched, which also shows that the rest of n
        // is not padded.
        EXPECT_EQ(buffer[t.written.size()], '#') << t.n << " " << t.width;
    }
}

TEST(NsAscii, TheCheckedFormsRefuseWhatDoesNotFit)
{
    // "ab" takes 3 of the 4 bytes, so one insertion fits and fills the array. The next is refused
    // and leaves the text as it was.
    char four[4] = "ab";
    EXPECT_TRUE(ns_ascii_strinsert_checked(four, sizeof four, 1, 'x'));
    EXPECT_STREQ(four, "axb");
    EXPECT_FALSE(ns_ascii_strinsert_checked(four, sizeof four, 0, 'y'));
    EXPECT_STREQ(four, "axb");
    // "b" and its terminator already fill these 2 bytes, so the insertion is refused whatever the
    // position.
    EXPECT_TRUE(ns_ascii_strinsert_checked(four + 2, 2, 9, 'z') == NS_FALSE);

    // "a\tb" expands to 5 characters and a terminator, exactly 6 bytes. "a\tbc" would need 7 and
    // is refused before the first byte is written.
    char six[6];
    std::memset(six, '#', sizeof six);
    EXPECT_TRUE(ns_ascii_expand_tabs_checked(six, sizeof six, "a\tb", 3));
    EXPECT_STREQ(six, "a   b");
    std::memset(six, '#', sizeof six);
    EXPECT_FALSE(ns_ascii_expand_tabs_checked(six, sizeof six, "a\tbc", 3));
    EXPECT_EQ(six[0], '#');

    char room[8] = "abc";
    ns_ascii_strinsert(room, 3, '!'); // at the terminator: appends
    EXPECT_STREQ(room, "abc!");
    ns_ascii_strinsert(room, 0, '>');
    EXPECT_STREQ(room, ">abc!");
}

TEST(NsAscii, TheHashIsTheElfHash)
{
    // Each step multiplies by 16 and adds the byte: 97, then 97 x 16 + 98 = 1650, then 1650 x 16 +
    // 99 = 26499.
    EXPECT_EQ(ns_ascii_hash("abc"), 26499u);
    EXPECT_EQ(ns_ascii_hash(""), 0u);
    // The long keys push bits out of the top of the hash, and the bytes of 0xE9 would show a sign
    // extension.
    const std::vector<std::string> keys = {"a", "nsint", "NsPixelType", std::string(40, 'z'),
                                           "\xE9t\xE9", "a key with blanks", "0123456789abcdefghij"};
    // The keys travel as hex digits, "a" as 61, so that blanks and bytes outside ASCII reach the
    // script unchanged.
    std::vector<std::string> hex;
    for (const std::string& k : keys) {
        std::string h;
        for (unsigned char c : k) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        hex.push_back(h);
    }
    const nstest::PythonRun run = nstest::runPython("elf_hash.py", hex);
    ASSERT_EQ(run.exitCode, 0);
    // The script's output is read as one decimal number for each key, in the order of the
    // arguments.
    std::istringstream in(run.out);
    for (const std::string& k : keys) {
        unsigned long expected = 0;
        ASSERT_TRUE(in >> expected);
        EXPECT_EQ(ns_ascii_hash(k.c_str()), expected) << k;
    }
}

TEST(NsByteArray, ResizesKeepTheContentAndEmptyReleases)
{
    NsByteArray a;
    ASSERT_EQ(ns_byte_array_construct(&a, 0), NS_NO_ERROR);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(ns_byte_array_resize(&a, 0), NS_NO_ERROR);
    ASSERT_EQ(ns_byte_array_resize(&a, 5), NS_NO_ERROR);
    std::memcpy(a.data, "hello", 5);
    std::memset(a.data + 5, 0, 8); // the 8 bytes past the end belong to the block
    ASSERT_EQ(ns_byte_array_resize(&a, 3), NS_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data), 3), "hel");
    // The largest possible size cannot be met: adding the 8 spare bytes would wrap it round to 7.
    // The refusal leaves the array at its 3 bytes.
    EXPECT_EQ(ns_byte_array_resize(&a, ~nssize(0)), ns_error_make(49, 3));
    EXPECT_EQ(a.size, 3u);
    ns_byte_array_destruct(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
}

TEST(NsString, GrowsByDoublingAndKeepsItsTerminator)
{
    NsString s;
    ns_string_construct(&s);
    EXPECT_EQ(ns_string_get(&s), nullptr);
    ASSERT_EQ(ns_string_set(&s, "abc"), NS_NO_ERROR);
    // length counts the terminator, so "abc" has 4. The next text needs 9 bytes, and doubling goes
    // from 4 through 8 to 16.
    EXPECT_EQ(s.buffer.size, 4u);
    EXPECT_EQ(s.length, 4u);
    ASSERT_EQ(ns_string_set(&s, "abcdefgh"), NS_NO_ERROR);
    EXPECT_EQ(s.buffer.size, 16u);
    EXPECT_STREQ(ns_string_get(&s), "abcdefgh");
    ns_string_destruct(&s);

    ns_string_construct(&s);
    ASSERT_EQ(ns_string_append(&s, "x"), NS_NO_ERROR);
    EXPECT_STREQ(ns_string_get(&s), "x");
    EXPECT_EQ(s.length, 2u);
    ns_string_destruct(&s);

    ASSERT_EQ(ns_string_construct_init(&s, "world"), NS_NO_ERROR);
    ASSERT_EQ(ns_string_insert(&s, 0, "hello "), NS_NO_ERROR);
    EXPECT_STREQ(ns_string_get(&s), "hello world");
    EXPECT_EQ(s.length, 12u);
    ASSERT_EQ(ns_string_append(&s, "!"), NS_NO_ERROR);
    ASSERT_EQ(ns_string_insert(&s, 100, "?"), NS_NO_ERROR); // past the end: appended
    EXPECT_STREQ(ns_string_get(&s), "hello world!?");
    // The source points into the buffer being changed: "world!?" is read from index 6 while the
    // text from index 5 on has to make room. The insert must cope with its source being shifted or
    // its buffer moved.
    ASSERT_EQ(ns_string_insert(&s, 5, ns_string_get(&s) + 6), NS_NO_ERROR); // its own text
    EXPECT_STREQ(ns_string_get(&s), "helloworld!? world!?");
    ns_string_upper(&s);
    EXPECT_STREQ(ns_string_get(&s), "HELLOWORLD!? WORLD!?");
    ns_string_destruct(&s);
    EXPECT_EQ(s.length, 0u);
}

TEST(NsString, FormatGrowsUntilTheTextFits)
{
    NsString s;
    ns_string_construct(&s);
    // Starting from 1 byte, doubling passes 2 and 4 and stops at 8, which "1234567" and its
    // terminator fill exactly. "model-12" needs 9 and so takes the buffer to 16.
    ASSERT_EQ(ns_byte_array_resize(&s.buffer, 1), NS_NO_ERROR);
    ASSERT_EQ(ns_string_format(&s, "%llu", 1234567ull), NS_NO_ERROR);
    EXPECT_EQ(s.buffer.size, 8u);
    EXPECT_EQ(s.length, 8u);
    EXPECT_STREQ(ns_string_get(&s), "1234567");
    ASSERT_EQ(ns_string_format(&s, "%s-%d", "model", 12), NS_NO_ERROR);
    EXPECT_STREQ(ns_string_get(&s), "model-12");
    EXPECT_EQ(s.buffer.size, 16u);
    ns_string_destruct(&s);
}

} // namespace
