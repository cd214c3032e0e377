/*
 * Exercises the cstring text buffer and the free text functions around it. The buffer tests follow
 * text, length, capped length byte and buffer size together through appends, formats, cuts and
 * resizing, and a subclass counts the calls of the change hook. The later tests cover formatting
 * into std::string targets, searches that answer with a position counted from 1 or 0 for no match,
 * number readers, byte sizes, sheet names and cuts of UTF-8 text.
 */
#include "foundation/cstring.h"

#include "platform/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Counts the change hook's calls.
struct Watched : cstring {
    int calls = 0;
    int changed() override { return ++calls; }
};

TEST(Cstring, LengthByteCapsAt255AndBufferGrowsExactly)
{
    cstring s;
    EXPECT_EQ(s.bufferSize(), 258);
    EXPECT_EQ(s.length(), 0);
    std::string t(300, 'x');
    EXPECT_EQ(s.appendCString(t.c_str()), 0);
    EXPECT_EQ(s.length(), 300);
    // The length byte stops at 255 while length() goes on, so a byte of 255 can mean any longer
    // text as well.
    EXPECT_EQ(s.lengthByte(), 255);
    // Growth is exact: the text plus 2 bytes, here 300 + 2.
    EXPECT_EQ(s.bufferSize(), 302);
    EXPECT_EQ(s.text()[300], '\0');
    s.clear();
    EXPECT_STREQ(s.text(), "");
    EXPECT_EQ(s.bufferSize(), 302);  // never shrinks on append or clear
    s.appendCString("ab");
    EXPECT_EQ(s.lengthByte(), 2);
    EXPECT_EQ(s.bufferSize(), 302);
}

TEST(Cstring, ChangeHookRunsOncePerRealChange)
{
    Watched w;
    // Assigning empty or null text to an empty string changes nothing, so the hook stays silent.
    w.assignCString("");
    w.assignNSString(std::string_view());
    w.assignCString(nullptr);
    EXPECT_EQ(w.calls, 0);
    w.appendCString("x");
    EXPECT_EQ(w.calls, 1);
    w.append("yz", 2, true);  // quiet
    EXPECT_EQ(w.calls, 1);
    EXPECT_STREQ(w.text(), "xyz");
    w.setFormat("%d", 5);
    EXPECT_EQ(w.calls, 2);
    // Neither clear nor setLength calls the hook, even though clear drops the "5" here.
    w.clear();
    w.setLength(1);
    EXPECT_EQ(w.calls, 2);
    // A negative length is refused with 256.
    EXPECT_EQ(w.append("a", -1), 256);
}

TEST(Cstring, FormatMembers)
{
    cstring s = cstring::initWithFormat("ab");
    // The result must be complete before the old buffer is overwritten, or "ab" would be lost
    // while it is still being read.
    EXPECT_EQ(s.setFormat("%s-%d", s.text(), 1), 0);  // its own text as an argument
    EXPECT_STREQ(s.text(), "ab-1");
    // 2.25 is exact in binary, so one decimal rounds the tie to the even 2.2, and the width of 5
    // pads it to 002.2.
    s.appendFormat("/%@/%05.1f", std::string("u"), 2.25);
    EXPECT_STREQ(s.text(), "ab-1/u/002.2");
    s.setFormat(nullptr);
    EXPECT_STREQ(s.text(), "");
    // Results longer than the 100,000-byte formatting buffer are kept whole and
    // nothing beyond them is appended.
    std::string big(150000, 'z');
    s.setFormat("<%s>", big.c_str());
    // 150,000 letters and two brackets; the closing one at index 150001 proves that the end was
    // not cut off.
    EXPECT_EQ(s.length(), 150002);
    EXPECT_EQ(s.bufferSize(), 150004);
    EXPECT_EQ(s.text()[150001], '>');
    EXPECT_STREQ(cstring::initWithFormat(nullptr).text(), "");
}

TEST(Cstring, CapacityPrefixAndSetLength)
{
    // With capacity 0 there is no buffer, and text() points at the object's own nilstr, so reading
    // still gives an empty string. The first append then allocates 3 + 2 bytes.
    cstring empty = cstring::initWithCapacity(0);
    EXPECT_EQ(empty.bufferSize(), 0);
    EXPECT_STREQ(empty.text(), "");
    EXPECT_EQ(empty.text(), &empty.nilstr);
    EXPECT_EQ(empty.nsString(), "");
    empty.appendCString("abc");
    EXPECT_EQ(empty.bufferSize(), 5);
    EXPECT_STREQ(empty.text(), "abc");

    cstring src = cstring::initWithNSString("abcdef");
    // The count is clamped to the text: 10 takes all six characters and -1 takes none.
    EXPECT_STREQ(cstring::initWithPrefix(src, 3).text(), "abc");
    EXPECT_STREQ(cstring::initWithPrefix(src, 10).text(), "abcdef");
    EXPECT_STREQ(cstring::initWithPrefix(src, -1).text(), "");

    // Unlike append and clear, setLength fits the buffer to the request in both directions: 2
    // gives 4 bytes, 10 gives 12. Growing adds room but no characters, so the text stays "ab".
    EXPECT_EQ(src.setLength(2), 0);
    EXPECT_STREQ(src.text(), "ab");
    EXPECT_EQ(src.lengthByte(), 2);
    EXPECT_EQ(src.bufferSize(), 4);
    EXPECT_EQ(src.setLength(10), 0);
    EXPECT_STREQ(src.text(), "ab");
    EXPECT_EQ(src.bufferSize(), 12);
    EXPECT_EQ(src.setLength(-1), 256);

    cstring none = cstring::initWithCapacity(0);
    EXPECT_EQ(none.setLength(5), 0);
    EXPECT_EQ(none.bufferSize(), 7);
    EXPECT_STREQ(none.text(), "");

    cstring cap = cstring::initWithCapacity(10);
    EXPECT_EQ(cap.bufferSize(), 12);
}

TEST(Cstring, EmbeddedNulEndsTheText)
{
    cstring s;
    // Three bytes are passed, but the length is taken up to the first NUL, so the next append
    // lands right after "a".
    s.append("a\0b", 3);
    EXPECT_STREQ(s.text(), "a");
    EXPECT_EQ(s.length(), 1);
    s.appendCString("c");
    EXPECT_STREQ(s.text(), "ac");
}

TEST(Cstring, PlatformStringConversions)
{
    cstring bad;
    // A lone lead byte makes the whole text invalid UTF-8, and the conversion gives an empty
    // string rather than "ok".
    bad.assignBytes("ok\xC3", 3);
    EXPECT_EQ(bad.nsString(), "");
    cstring good = cstring::initWithNSString("caf\xC3\xA9");
    EXPECT_EQ(good.nsString(), "caf\xC3\xA9");
    // Length counts bytes: the é takes two.
    EXPECT_EQ(good.length(), 5);

    EXPECT_EQ(stringFromCBytes(3, "abcdef"), "abc");
    const char ab[10] = "ab";
    // The count is an upper limit, and a NUL before it ends the text.
    EXPECT_EQ(stringFromCBytes(10, ab), "ab");
    EXPECT_EQ(stringFromCBytes(0, "abc"), "");
    EXPECT_EQ(stringFromCBytes(-4, "abc"), "");
    EXPECT_EQ(stringFromCBytes(4, nullptr), "");
    EXPECT_EQ(stringFromCBytes(2, "\xC3\xA9"), "\xC3\xA9");
    // One byte cuts the é in half, which leaves nothing valid to return.
    EXPECT_EQ(stringFromCBytes(1, "\xC3\xA9"), "");
    EXPECT_EQ(kv::format("[%@]", good), "[caf\xC3\xA9]");
}

TEST(TextFunctions, FormattingIntoTargets)
{
    EXPECT_EQ(stringf(nullptr), "");
    EXPECT_EQ(stringf("%@_%@", "a", "b"), "a_b");
    std::string v = "a";
    appendFormatInPlace(v, "%d", 5);
    EXPECT_EQ(v, "a5");
    appendFormatInPlace(v, "%s", "");
    EXPECT_EQ(v, "a5");
    EXPECT_EQ(appendPathComponentf("/data", "%@_%d.tif", "cell", 3), "/data/cell_3.tif");
    // An empty component adds no separator either.
    EXPECT_EQ(appendPathComponentf("/data", "%s", ""), "/data");
    EXPECT_EQ(appendURLComponentf(kv::fileUrl("/data", true), "%s", "x y").text, "file:///data/x%20y");

    std::string target;
    kv::Value items = kv::Value::array();
    items.append("a");
    items.append("");
    kv::Value inner = kv::Value::array();
    inner.append("b");
    inner.append(3);
    items.append(inner);
    appendToMutableString(target, items, ", ");
    // Nested arrays are flattened; the empty string and the number 3 are skipped without leaving a
    // separator behind.
    EXPECT_EQ(target, "a, b");
}

kv::Value list(std::initializer_list<kv::Value> items)
{
    kv::Value a = kv::Value::array();
    for (const kv::Value& v : items)
        a.append(v);
    return a;
}

TEST(TextFunctions, StringInListAndSuffixTests)
{
    EXPECT_EQ(indexOfStringIn("b", list({"a", "b", "b"})), 2);
    // A match inside a nested list reports the position of that list in the outer one.
    EXPECT_EQ(indexOfStringIn("b", list({"a", list({"c", "b"})})), 2);
    EXPECT_EQ(indexOfStringIn("b", kv::Value("b")), 1);
    EXPECT_EQ(indexOfStringIn("B", list({"a", "b"})), 0);
    EXPECT_EQ(indexOfStringIn("b", kv::Value()), 0);
    EXPECT_EQ(indexOfStringCaseInsensitive("B", list({"a", "b"})), 2);
    // The first suffix, ".nii", is inside the name but not at its end, so the second one matches.
    EXPECT_EQ(hasSuffixAnyCaseInsensitive("brain.NII.GZ", list({".nii", ".nii.gz"})), 2);
    EXPECT_EQ(hasSuffixAnyCaseInsensitive("gz", kv::Value(".nii.gz")), 0);
    EXPECT_EQ(hasSuffixAny("a.tif", list({".TIF", ".tif"})), 2);
    EXPECT_EQ(indexOfSubstringIn("image_mask", list({"roi", "mask"})), 2);
    EXPECT_EQ(indexOfSubstringIn("image_mask", kv::Value("")), 0);
    // ignoring case: the first element that matches, at any depth; a match at the very end
    EXPECT_EQ(indexOfSubstringCaseInsensitive("Use DispMin", kv::Value("use dispmin")), 1);
    // The nested list at position 2 matches before the plain "ch2" at position 3 is reached.
    EXPECT_EQ(indexOfSubstringCaseInsensitive("param.CH2.thres", list({"ch1", list({"x", "Ch2"}), "ch2"})), 2);
    EXPECT_EQ(indexOfSubstringCaseInsensitive("ab", list({"abc", "B"})), 2);
    EXPECT_EQ(indexOfSubstringCaseInsensitive("abc", list({"abcd", ""})), 0);
    EXPECT_EQ(indexOfSubstringCaseInsensitive("", kv::Value("a")), 0);
    EXPECT_EQ(indexOfSubstringCaseInsensitive("abc", kv::Value()), 0);
}

TEST(TextFunctions, IntForKeyOrDefault)
{
    kv::Value d = kv::Value::dictionary();
    d.set("watershed", kv::Value(2));
    d.set("thres", kv::Value(7.9));
    d.set("text", kv::Value("12 voxels"));
    d.set("zero", kv::Value(0));
    EXPECT_EQ(intForKeyOrDefault(d, "watershed", 5), 2);
    EXPECT_EQ(intForKeyOrDefault(d, "thres", 5), 7);
    // Text is read up to its leading number here, unlike doubleValueOf, which gives 0 for "12abc".
    EXPECT_EQ(intForKeyOrDefault(d, "text", 5), 12);
    EXPECT_EQ(intForKeyOrDefault(d, "zero", 5), 0);  // present, so not the default
    EXPECT_EQ(intForKeyOrDefault(d, "missing", 5), 5);
    // A value that is not a dictionary gives the default, just like a missing key.
    EXPECT_EQ(intForKeyOrDefault(kv::Value("watershed"), "watershed", -1), -1);
    EXPECT_EQ(intForKeyOrDefault(kv::Value(), "watershed", 3), 3);
}

// Has nothing but stringValue(), through which the number readers get 12; a type without any such
// method reads as 0.
struct Field {
    std::string stringValue() const { return "12"; }
};
struct Nothing {};

TEST(TextFunctions, NumberReaders)
{
    EXPECT_EQ(intValueOf(kv::Value(3.7)), 3);
    EXPECT_DOUBLE_EQ(doubleValueOf(kv::Value(3.7)), 3.7);
    EXPECT_EQ(intValueOf(Field{}), 12);
    EXPECT_EQ(intValueOf(Nothing{}), 0);
    EXPECT_EQ(intValueOf(kv::Value()), 0);
    EXPECT_EQ(intValueOf(kv::Value("12")), 12);
    // Outer spaces and grouping commas are accepted, but trailing letters make the whole text read
    // as 0.
    EXPECT_DOUBLE_EQ(doubleValueOf(kv::Value(" -1,234.5 ")), -1234.5);
    EXPECT_DOUBLE_EQ(doubleValueOf(kv::Value("2.5e3")), 2500);
    EXPECT_EQ(doubleValueOf(kv::Value("12abc")), 0);
    EXPECT_EQ(doubleValueOf(kv::Value("abc")), 0);
    EXPECT_EQ(intValueOf(cstring::initWithNSString("42")), 42);
}

TEST(TextFunctions, ByteSizesAndCameraSpeeds)
{
    char buf[128];
    // Units step by 1024, so 1536 is 1.5 KB and 1023 stays a plain count. GB is the largest unit:
    // the top 64-bit value shows as 2^34 of them.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {1536, "1.5 KB (1,536)"},
        {1023, "1,023"},
        {0, "0"},
        {3ull << 30, "3.0 GB (3,221,225,472)"},
        {5ull << 20, "5.0 MB (5,242,880)"},
        {~0ull, "17,179,869,184.0 GB (18,446,744,073,709,551,615)"},
    };
    for (auto& [bytes, text] : rows) {
        ns_format_byte_size(bytes, buf, sizeof buf);
        EXPECT_STREQ(buf, text);
    }
    // With flags of 0 the exact count in parentheses is left out.
    ns_format_byte_size_ex(1536, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "1.5 KB");
    // Six bytes hold five characters and the closing NUL, so the text is cut after "1.5 K".
    char small[6];
    ns_format_byte_size(1536, small, sizeof small);
    EXPECT_STREQ(small, "1.5 K");
    EXPECT_STREQ(qcamSpeedText(3), "2.5");
    EXPECT_STREQ(qcamSpeedText(0), "20");
    EXPECT_STREQ(qcamSpeedText(7), "--");
    EXPECT_STREQ(qcamSpeedText(-1), "--");
}

} // namespace

TEST(CstringSheetNames, SuffixesCutsAndTheCharactersASheetNameMayNotHold)
{
    const cstring id = cstring::initWithNSString("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    // Nine letters and four digits make the 13; asking for more than the 30 characters gives the
    // whole text.
    EXPECT_STREQ(cstring::initWithSuffix(id, 13).text(), "RSTUVWXYZ0123");
    EXPECT_STREQ(cstring::initWithSuffix(id, 99).text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_STREQ(cstring::initWithSuffix(id, 0).text(), "");
    // Each forbidden character becomes one underscore, even a full-width form of three bytes: the
    // eight between c and d give eight. A byte that is not valid UTF-8 passes through unchanged.
    struct Case {
        const char* name;
        const char* sheet;
    } cases[] = {
        {"cell:7/a", "cell_7_a"},
        {"it's [x]*?\\\"", "it_s _x_____"},
        {"a\u2019b\uff07c\uff0a\uff0f\uff1a\uff1f\uff3b\uff3c\uff3d\uffe5d", "a_b_c________d"},
        {"\u00b5m caf\u00e9 \u65e5", "\u00b5m caf\u00e9 \u65e5"},  // other characters stay
        {"stray \xff byte", "stray \xff byte"},
    };
    for (const Case& c : cases) {
        // The old content must be replaced, not appended to.
        std::string holder = "old";
        sanitizeSheetName(holder, c.name);
        EXPECT_EQ(holder, c.sheet) << c.name;
    }
    // Cuts by bytes keep whole characters: "é" is 2 bytes, "日" 3.
    EXPECT_EQ(utf8Prefix("caf\u00e9s", 4), "caf");
    EXPECT_EQ(utf8Prefix("caf\u00e9s", 5), "caf\u00e9");
    // Four bytes from the end would start inside the three-byte character, so it is dropped whole
    // and two bytes remain.
    EXPECT_EQ(utf8Suffix("\u65e5ab", 4), "ab");
    EXPECT_EQ(utf8Suffix("\u65e5ab", 5), "\u65e5ab");
    EXPECT_EQ(utf8Prefix("abc", 9), "abc");
}
