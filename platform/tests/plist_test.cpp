/*
 * Checks that property lists survive writing and reading in binary and XML form, and that broken
 * ones end in an error. One sample value with many kinds and boundary sizes feeds most tests, and
 * Python's plistlib and plistutil, run as child processes, serve as independent judges of the
 * binary output. Where a test needs a layout the writer would not be asked for, such as a cycle or
 * a shared object, a helper assembles the bytes by hand. A separate test covers the UTF-16 and
 * Base64 conversions.
 */
#include "platform/plist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "platform/text_codec.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/childProcess.h"

using kv::Bytes;
using kv::Value;
namespace plist = kv::plist;

namespace {

// A value with every kind a property list holds, nested, with texts that need
// UTF-16 and escaping, and numbers at the size boundaries of the binary form.
Value sample()
{
    Value inner = Value::dictionary();
    inner.set("x", 1);
    inner.set("y", -1);
    inner.set("empty", Value::dictionary());
    Value list = Value::array();
    // The values sit on both sides of the one, two and four byte limits: 255 is the last that fits
    // one byte and 256 the first that needs two. The negative one is beyond 32 bits, and the last
    // is the largest signed 64-bit number.
    for (long long n : {0LL, 255LL, 256LL, 65535LL, 65536LL, 4294967295LL, 4294967296LL, -4294967296LL, 9223372036854775807LL})
        list.append(Value(n));
    // Fits only an unsigned 64-bit number. It is element 9 of the list, and the plistutil test
    // replaces it by that index, so nothing may be put in before it.
    list.append(Value(std::uint64_t{0xFFFFFFFFFFFFFFF0ull}));
    list.append(Value(0.1));
    list.append(Value(-1e300));
    list.append(Value(true));
    list.append(Value(false));
    list.append(Value::array());
    Value d = Value::dictionary();
    d.set("name", "Kelv Desk");
    d.set("unicode", "Zellkörper µm — 细胞 🧠");
    d.set("markup", "a < b & c > d");
    // 300 characters need a length of two bytes, and the 70000 bytes of data below a length of
    // more than two. Short texts carry their length in the marker byte itself.
    d.set("long", std::string(300, 'z'));
    d.set("numbers", list);
    d.set("inner", inner);
    d.set("bytes", Value(Bytes{0, 1, 2, 0xFF, 0x80}));
    d.set("big bytes", Value(Bytes(70000, 7)));
    // Seconds since the start of 2001 in UTC: 6944 days and 38400 seconds lead to 2020-01-06
    // 10:40:00, the text looked for in the XML.
    d.set("when", Value(kv::Date{600000000.0}));
    return d;
}

Bytes binaryOf(const Value& v)
{
    Bytes b;
    std::string err;
    EXPECT_EQ(plist::writeBinary(v, b, &err), 0) << err;
    return b;
}

} // namespace

TEST(Plist, BinaryAndXmlRoundTripEveryKind)
{
    const Value v = sample();
    Value back;
    std::string err;
    Bytes bin = binaryOf(v);
    ASSERT_EQ(plist::read(bin, back, &err), 0) << err;
    EXPECT_EQ(back, v) << back.describe();

    std::string xml;
    ASSERT_EQ(plist::writeXml(v, xml, &err), 0) << err;
    // The same read call is given the XML text without being told the form, so it has to recognise
    // it from the bytes.
    ASSERT_EQ(plist::read(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), back, &err), 0) << err;
    EXPECT_EQ(back, v) << back.describe();
    EXPECT_NE(xml.find("<string>a &lt; b &amp; c &gt; d</string>"), std::string::npos);
    EXPECT_NE(xml.find("<date>2020-01-06T10:40:00Z</date>"), std::string::npos);

    // Archive object references survive both forms.
    Value uids = Value::array();
    uids.append(Value(kv::Uid{0}));
    // 70000 is above 65535, so this reference does not fit in two bytes, while the first one fits
    // in a single byte.
    uids.append(Value(kv::Uid{70000}));
    ASSERT_EQ(plist::read(binaryOf(uids), back), 0);
    EXPECT_EQ(back, uids);
    ASSERT_EQ(plist::writeXml(uids, xml), 0);
    ASSERT_EQ(plist::read(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), back), 0);
    EXPECT_EQ(back, uids);
}

TEST(Plist, WritersRefuseWhatAPropertyListCannotHold)
{
    Bytes b;
    std::string xml, err;
    // A null, a URL and an opaque object are kinds that a keyed archive expresses through its
    // object table; a plain property list has no form for them.
    for (Value bad : {Value(), Value(kv::Url{"file:///", ""}), Value(kv::Opaque{"NSColor", {}})}) {
        Value d = Value::dictionary();
        // The bad value sits inside a dictionary, so the writers must notice it below the top
        // level too.
        d.entryRef("k") = bad;
        EXPECT_EQ(plist::writeBinary(d, b, &err), 256) << bad.describe();
        EXPECT_EQ(plist::writeXml(d, xml, &err), 256) << bad.describe();
    }
}

// An independent reader (Python's plistlib) must accept our binary output and
// see the same values; we read back the XML it writes.
TEST(Plist, BinaryOutputIsAcceptedByPythonPlistlib)
{
    const std::string python = "/usr/bin/python3";
    // Importing the module is the probe: it fails both when Python is missing and when its
    // plistlib is, and either way the test is skipped.
    if (kdtest::runChild({python, "-c", "import plistlib"}).exitCode != 0)
        GTEST_SKIP() << "python3 with plistlib is not installed";
    kdtest::TempFolder temp;
    const std::string in = temp.path("plist_ours.bplist"), out = temp.path("plist_python.xml");
    kdtest::writeFileBytes(in, binaryOf(sample()));
    // The format is fixed to binary so that Python does not guess it, and sort_keys=False keeps
    // the keys in the order they were read. If plistlib rejects the input, the script ends with an
    // exit code other than 0.
    const std::string script = "import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\"), fmt=plistlib.FMT_BINARY);"
                               " open(sys.argv[2],\"wb\").write(plistlib.dumps(d, fmt=plistlib.FMT_XML, sort_keys=False))";
    ASSERT_EQ(kdtest::runChild({python, "-c", script, in, out}).exitCode, 0);
    Bytes xml = kdtest::readFileBytes(out);
    Value back;
    std::string err;
    ASSERT_EQ(plist::readXml(xml.data(), xml.size(), back, &err), 0) << err;
    EXPECT_EQ(back, sample()) << back.describe();
}

TEST(Plist, BinaryOutputIsAcceptedByPlistutil)
{
    kdtest::TempFolder temp;
    const std::string in = temp.path("plist_ours2.bplist"), xmlOut = temp.path("plist_util.xml"),
                      binOut = temp.path("plist_util.bplist");
    // plistutil has no notion of unsigned 64-bit integers above INT64_MAX; leave that one out.
    Value v = sample();
    // Puts a small number in place of the unsigned one. The changed v, not a fresh sample, is what
    // the results are compared with.
    v.entryRef("numbers").itemRef(9) = Value(12);
    kdtest::writeFileBytes(in, binaryOf(v));
    const int toXml = kdtest::runChild({"plistutil", "-i", in, "-o", xmlOut, "-f", "xml"}).exitCode;
    // 127 is the usual exit code for a command that was not found. Other failures go on to the
    // assertion below and fail the test.
    if (toXml < 0 || toXml == 127)
        GTEST_SKIP() << "plistutil is not installed";
    ASSERT_EQ(toXml, 0);
    // The input here is the XML that plistutil wrote itself, so the binary file comes from a
    // foreign writer and tests our reader on its choices.
    ASSERT_EQ(kdtest::runChild({"plistutil", "-i", xmlOut, "-o", binOut, "-f", "bin"}).exitCode, 0);
    Value back;
    Bytes xml = kdtest::readFileBytes(xmlOut), bin = kdtest::readFileBytes(binOut);
    std::string err;
    ASSERT_EQ(plist::readXml(xml.data(), xml.size(), back, &err), 0) << err;
    EXPECT_EQ(back, v) << back.describe();
    ASSERT_EQ(plist::readBinary(bin.data(), bin.size(), back, &err), 0) << err;
    EXPECT_EQ(back, v) << back.describe();
}

namespace {

// A binary property list assembled by hand: `objects` are the encoded
// objects, references 1 byte, offsets 2 bytes.
Bytes handMade(const std::vector<Bytes>& objects, std::uint64_t top = 0)
{
    // The pieces follow in the order of the format: the header, the objects, the table of their
    // offsets and a trailer of 32 bytes. Nothing is checked on the way, so the objects may hold
    // any fault a test wants.
    Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::size_t> offsets;
    for (const Bytes& o : objects) {
        // The offset is taken before the object is added, so it counts from the start of the file,
        // header included.
        offsets.push_back(b.size());
        b.insert(b.end(), o.begin(), o.end());
    }
    std::size_t table = b.size();
    for (auto o : offsets) {
        b.push_back(static_cast<std::uint8_t>(o >> 8));
        b.push_back(static_cast<std::uint8_t>(o));
    }
    Bytes trailer(32, 0);
    // Byte 6 is the size of an offset and byte 7 that of a reference. Three big-endian numbers of
    // 8 bytes follow: the object count, the top object and the start of the offset table. Only
    // their low bytes are filled, which limits this helper to 255 objects and a table that starts
    // below 65536.
    trailer[6] = 2;
    trailer[7] = 1;
    trailer[15] = static_cast<std::uint8_t>(objects.size());
    trailer[23] = static_cast<std::uint8_t>(top);
    trailer[30] = static_cast<std::uint8_t>(table >> 8);
    trailer[31] = static_cast<std::uint8_t>(table);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

} // namespace

TEST(Plist, HostileBinaryInputsEndInAnError)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The upper half of a marker byte gives the kind and the lower half the count; a lower half of
    // F means that the count follows as a number. So {0xA1, 0x00} is an array of one element,
    // object 0, which is the array itself.
    std::vector<Case> cases = {
        {"array holding itself", handMade({{0xA1, 0x00}})},
        {"two arrays holding each other", handMade({{0xA1, 0x01}, {0xA1, 0x00}})},
        {"reference past the object count", handMade({{0xA1, 0x05}})},
        {"string longer than the file", handMade({{0x5F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}})},
        {"data count of 2^63", handMade({{0x4F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 0}})},
        {"array count far beyond the file", handMade({{0xAF, 0x12, 0x10, 0, 0, 0}})},
        {"dictionary with a number as key", handMade({{0xD1, 0x01, 0x01}, {0x10, 0x05}})},
        {"unknown marker", handMade({{0x70}})},
        {"top object out of range", handMade({{0x08}}, 3)},
        {"only the header", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
    };
    // Exponential fan-out: each array holds the next one twice.
    std::vector<Bytes> fan;
    // Objects 0 to 39 each refer twice to the next one and object 40 is a single value. 41 tiny
    // objects thus stand for 2^40 values.
    for (int i = 0; i < 40; ++i)
        fan.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    fan.push_back({0x08});
    cases.push_back({"2^40 expanded values", handMade(fan)});

    for (const Case& c : cases) {
        Value v;
        std::string err;
        EXPECT_EQ(plist::readBinary(c.bytes.data(), c.bytes.size(), v, &err), 256) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        EXPECT_TRUE(v.isNull()) << c.what;
    }

    // Every truncation and many random corruptions of a valid list end cleanly.
    Bytes good = binaryOf(sample());
    // The first 200 lengths are tried one by one, the rest in steps of 997, because the sample is
    // over 70000 bytes long. A cut list has lost the trailer at its end, so it must be refused.
    for (std::size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 997)) {
        Value v;
        EXPECT_EQ(plist::readBinary(good.data(), n, v), 256) << "truncated to " << n;
    }
    // The fixed seed makes the same corruptions in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bad = good;
        for (int k = 0; k < 4; ++k)
            bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
        Value v;
        int st = plist::readBinary(bad.data(), bad.size(), v);
        // Both results are fine here: changed bytes may fall inside the big data block and leave a
        // valid list with other contents.
        EXPECT_TRUE(st == 0 || st == 256);
    }
}

TEST(Plist, HostileXmlInputsEndInAnError)
{
    // 5000 arrays opened inside one another and not closed: the reader has to end with an error,
    // not by using up the stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    const std::string cases[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999999</integer></plist>",
        "<plist><data>@@@@</data></plist>",
        "<plist><date>yesterday</date></plist>",
        // years beyond what a date holds
        "<plist><date>99999999999999999999-01-01T00:00:00Z</date></plist>",
        "<plist><date>9223372036854775807-12-31T23:59:59Z</date></plist>",
        "<plist><date>-9223372036854775807-01-01T00:00:00Z</date></plist>",
        "<plist><date>3000001-01-01T00:00:00Z</date></plist>",
        "<plist><string>&bogus;</string></plist>",
        "<plist><array><string>a</string>",
        "<plist><foo/></plist>",
        "<plist><string>unterminated",
        "<plist>" + deep,
    };
    for (const std::string& c : cases) {
        Value v;
        std::string err;
        EXPECT_EQ(plist::readXml(reinterpret_cast<const std::uint8_t*>(c.data()), c.size(), v, &err), 256)
            << c.substr(0, 60);
        EXPECT_FALSE(err.empty());
    }
    // far years a date does hold read and write back unchanged
    for (const char* date : {"0001-01-01T00:00:00Z", "2999999-12-31T23:59:59Z"}) {
        // The years 1 and 2999999 must read and come back as the same text, while 3000001 is among
        // the refused cases above.
        const std::string text = std::string("<plist><date>") + date + "</date></plist>";
        Value v;
        ASSERT_EQ(plist::readXml(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), v), 0) << date;
        std::string back;
        ASSERT_EQ(plist::writeXml(v, back), 0);
        EXPECT_NE(back.find(std::string("<date>") + date + "</date>"), std::string::npos) << back;
    }
    std::string xml;
    ASSERT_EQ(plist::writeXml(sample(), xml), 0);
    // The bound leaves out the full text and also the one that lacks only the last character,
    // which would still be complete if that character is a line break.
    for (std::size_t n = 0; n + 1 < xml.size(); n += 13) {
        Value v;
        EXPECT_EQ(plist::readXml(reinterpret_cast<const std::uint8_t*>(xml.data()), n, v), 256) << n;
    }
}

TEST(TextCodec, Utf16AndBase64)
{
    const std::string text = "aé€🧠";
    Bytes u = kv::utf8ToUtf16Be(text);
    // Five units of two bytes: one each for the first three characters and a surrogate pair for
    // the last.
    EXPECT_EQ(u.size(), 10u);
    // The length is given in 16-bit units and not in bytes, hence the division by 2.
    EXPECT_EQ(kv::utf16BeToUtf8(u.data(), u.size() / 2), text);
    // A lone surrogate and a malformed UTF-8 byte both become U+FFFD.
    const std::uint8_t lone[] = {0xD8, 0x00, 0x00, 0x41};
    // The literal is split before the A because A is a hexadecimal digit and would otherwise be
    // taken into the escape.
    EXPECT_EQ(kv::utf16BeToUtf8(lone, 2), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(kv::utf8ToUtf16Be("\xFF"), (Bytes{0xFF, 0xFD}));

    // Lengths 0 to 6 cover empty input and each remainder of a division by 3, so all forms of
    // Base64 padding occur.
    for (std::size_t n = 0; n < 7; ++n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(0xF0 + i);
        Bytes back;
        ASSERT_TRUE(kv::base64Decode(kv::base64Encode(b), back));
        EXPECT_EQ(back, b);
    }
    Bytes out;
    // White space within the text is skipped, but a character outside the alphabet, as in the last
    // check, makes decoding fail.
    EXPECT_TRUE(kv::base64Decode("aGVs\n bG8=", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
    EXPECT_FALSE(kv::base64Decode("aGVs*", out));
}

TEST(Plist, ObjectsReferredToSeveralTimesDecodeAlikeEachTime)
{
    const Value ab("ab"), data(Bytes{1, 2, 3});
    const Value pair(kv::Array{ab, data}, false);
    const Value x5 = Value::dictionaryOf({{"x", 5}}, false);
    struct Case {
        const char* what;
        Bytes bytes;
        Value want;
    };
    // The numbers after a container's marker are references. A dictionary lists its keys first and
    // then its values, so {0xD2, 2, 3, 1, 1} pairs the keys 2 and 3 both with object 1.
    const Case cases[] = {
        {"a string twice, and an array holding it and data twice",
         handMade({{0xA4, 1, 2, 1, 3}, {0x52, 'a', 'b'}, {0xA2, 1, 4}, {0xD1, 5, 2}, {0x43, 1, 2, 3}, {0x51, 'k'}}),
         Value(kv::Array{ab, pair, ab, Value::dictionaryOf({{"k", pair}}, false)}, false)},
        {"one dictionary under two keys",
         handMade({{0xD2, 2, 3, 1, 1}, {0xD1, 4, 5}, {0x51, 'a'}, {0x51, 'b'}, {0x51, 'x'}, {0x10, 5}}),
         Value::dictionaryOf({{"a", x5}, {"b", x5}}, false)},
        {"one key object in two dictionaries",
         handMade({{0xA2, 1, 2}, {0xD1, 3, 4}, {0xD1, 3, 4}, {0x51, 'k'}, {0x10, 7}}),
         Value(kv::Array{Value::dictionaryOf({{"k", 7}}, false), Value::dictionaryOf({{"k", 7}}, false)}, false)},
    };
    for (const Case& c : cases) {
        Value v;
        std::string err;
        ASSERT_EQ(plist::readBinary(c.bytes.data(), c.bytes.size(), v, &err), 0) << c.what << ": " << err;
        EXPECT_EQ(v, c.want) << c.what << ": " << v.describe();
    }

    // Objects 1 to 4 share one array of 14 references, more than the object
    // area holds: the count gives up before the array (6) that holds the data
    // block (5) four times, and the block is still decoded once, not once for
    // each reference.
    const Bytes many(14, 7);
    // Objects 2 to 4 are one-byte fillers that only secure three entries in the offset table. The
    // real path is object 0, then array 6, then data block 5.
    std::vector<Bytes> objs = {{0xA1, 6}, {0xAE}, {0x08}, {0x08}, {0x08}, {0x43, 1, 2, 3}, {0xA4, 5, 5, 5, 5}, {0x51, 's'}};
    objs[1].insert(objs[1].end(), many.begin(), many.end());
    Bytes b = handMade(objs);
    // Counts back from the end over the trailer and one offset of two bytes for each object.
    const std::size_t table = b.size() - 32 - 2 * objs.size();
    // Copies the offset of object 1 over those of objects 2 to 4, so all four start at the same
    // array. They count 4 * 14 = 56 references, while the objects take up just 31 bytes.
    for (int i = 2; i <= 4; ++i)
        std::copy_n(b.begin() + std::ptrdiff_t(table + 2), 2, b.begin() + std::ptrdiff_t(table + 2 * i));
    Value v;
    std::string err;
    ASSERT_EQ(plist::readBinary(b.data(), b.size(), v, &err), 0) << err;
    ASSERT_EQ(v, Value(kv::Array{Value(kv::Array{data, data, data, data}, false)}, false)) << v.describe();
    const Value& blocks = v.at(0);
    // Compares the addresses and not the contents: equal pointers mean that the four elements
    // share one decoded block.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(blocks.at(i).asData(), blocks.at(0).asData()) << i;
}
