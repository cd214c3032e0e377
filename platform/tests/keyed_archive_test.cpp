/*
 * Checks the encoding of Values into keyed archives and the decoding back. Small helpers build
 * archives by hand: they make references, class descriptions and finally a binary property list
 * around an object table. A reference is a position in that table, so the order of the append
 * calls decides what each number means. The tests decode such archives, send values there and
 * back, and read the property list underneath to inspect single records. Broken archives and files
 * changed under a mapping must end in status 256, a message and a null result.
 */
#include "platform/keyed_archive.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fileIO.h"
#include "platform/plist.h"
#include "platform/testing/kdtest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kv::Bytes;
using kv::Uid;
using kv::Value;
namespace archive = kv::archive;

namespace {

// A reference to the object at position i of $objects. Position 0 holds "$null" in the tables
// built here, so uid(0) stands for a null.
Value uid(std::uint64_t i)
{
    return Value(Uid{i});
}

Value uids(std::initializer_list<std::uint64_t> list)
{
    Value a = Value::array();
    for (auto i : list)
        a.append(uid(i));
    return a;
}

// The chain names the class itself first and then its ancestors up to NSObject. Records point to
// such a description through their $class entry.
Value classDesc(const char* name, std::initializer_list<const char*> chain)
{
    Value c = Value::array();
    for (const char* n : chain)
        c.append(Value(n));
    return Value::dictionaryOf({{"$classes", c}, {"$classname", name}});
}

// Wraps an object table into an archive as the keyed archiver lays it out.
Bytes archiveOf(Value objects, Value top)
{
    Value pl = Value::dictionaryOf({{"$version", 100000},
                                    {"$archiver", "NSKeyedArchiver"},
                                    {"$top", top},
                                    {"$objects", objects}});
    Bytes b;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns Bytes.
    EXPECT_EQ(kv::plist::writeBinary(pl, b), 0);
    return b;
}

// An archive in the shape a Mac writes for a preference dictionary: a mutable
// dictionary holding a mutable string, a mutable data object, a date, a URL
// with a base, an array and a colour object (a class we do not decode) that
// refers to a null and to its own data.
Bytes macArchive()
{
    // References below are written as plain numbers, so an object put in or taken out shifts those
    // behind it and the numbers must follow. The class descriptions end up at 9, 11, 13, 16, 20,
    // 21 and 22.
    Value o = Value::array();
    o.append("$null");                                                               // 0
    // Keys and objects pair up by place in the two lists: key 2, "title", goes with object 8, and
    // key 7, "colour", with object 19.
    o.append(Value::dictionaryOf({{"NS.keys", uids({2, 3, 4, 5, 6, 7})},            // 1
                                  {"NS.objects", uids({8, 10, 12, 14, 17, 19})},
                                  {"$class", uid(21)}}));
    o.append("title");                                                               // 2
    o.append("bytes");                                                               // 3
    o.append("when");                                                                // 4
    o.append("folder");                                                              // 5
    o.append("list");                                                                // 6
    o.append("colour");                                                              // 7
    o.append(Value::dictionaryOf({{"NS.string", "Zelle µ"}, {"$class", uid(9)}}));  // 8
    o.append(classDesc("NSMutableString", {"NSMutableString", "NSString", "NSObject"}));
    o.append(Value::dictionaryOf({{"NS.data", Value(Bytes{1, 2, 3})}, {"$class", uid(11)}}));  // 10
    o.append(classDesc("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
    o.append(Value::dictionaryOf({{"NS.time", 42.5}, {"$class", uid(13)}}));  // 12
    o.append(classDesc("NSDate", {"NSDate", "NSObject"}));
    // The base refers to object 0, the null, so the decoded URL is expected to have an empty base
    // and the whole address in its relative part.
    o.append(Value::dictionaryOf({{"NS.base", uid(0)}, {"NS.relative", uid(15)}, {"$class", uid(16)}}));  // 14
    o.append("file:///home/lab/data/");
    o.append(classDesc("NSURL", {"NSURL", "NSObject"}));
    // The second element is object 2, the string that also serves as the dictionary's first key.
    // One object is thus used in two roles.
    o.append(Value::dictionaryOf({{"NS.objects", uids({18, 2})}, {"$class", uid(22)}}));  // 17
    o.append(7);                                                                         // 18
    o.append(Value::dictionaryOf(
        {{"NSColorSpace", 1}, {"NSRGB", Value(Bytes{'1', ' ', '0', ' ', '0'})}, {"NSCustom", uid(0)},
         {"NSSelf", uid(19)}, {"$class", uid(20)}}));  // 19: refers to itself
    o.append(classDesc("NSColor", {"NSColor", "NSObject"}));
    o.append(classDesc("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"}));
    o.append(classDesc("NSArray", {"NSArray", "NSObject"}));
    return archiveOf(o, Value::dictionaryOf({{"root", uid(1)}}));
}

} // namespace

TEST(KeyedArchive, ReadsWhatTheMacWritesAndKeepsUnknownClassesUnchanged)
{
    Value root;
    std::string err;
    ASSERT_EQ(archive::decode(macArchive(), root, &err), 0) << err;
    ASSERT_TRUE(root.isDictionary());
    // Mutability comes from the class description: the root names NSMutableDictionary, while the
    // list further down names NSArray and so must not be mutable.
    EXPECT_TRUE(root.isMutable());
    EXPECT_EQ(root.get("title"), Value("Zelle µ"));
    EXPECT_EQ(root.get("bytes"), Value(Bytes{1, 2, 3}));
    EXPECT_EQ(root.get("when"), Value(kv::Date{42.5}));
    EXPECT_EQ(root.get("folder"), Value(kv::Url{"file:///home/lab/data/", ""}));
    EXPECT_FALSE(root.get("list").isMutable());
    EXPECT_EQ(root.get("list").at(0), Value(7));
    EXPECT_EQ(root.get("list").at(1), Value("title"));
    // NSColor is not decoded into a value of its own kind. It stays an opaque object that
    // remembers its class name and can be archived again.
    const kv::Opaque* colour = root.get("colour").asOpaque();
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->className, "NSColor");

    // Archived again and read again, the colour's records come back as they were.
    Bytes again;
    ASSERT_EQ(archive::encode(root, again, &err), 0) << err;
    Value back;
    ASSERT_EQ(archive::decode(again, back, &err), 0) << err;
    EXPECT_EQ(back, root) << back.describe();

    // At the property-list level: the colour record still points at itself, at
    // the null object and at its class description.
    Value pl;
    ASSERT_EQ(kv::plist::read(again, pl), 0);
    const Value& objects = pl.get("$objects");
    bool found = false;
    // The new archive may place the colour record elsewhere than at 19, so it is found by its
    // NSRGB entry.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Value& rec = objects.at(i);
        if (!rec.contains("NSRGB"))
            continue;
        found = true;
        // The self reference has to be renumbered to the record's new position; a 19 copied from
        // the old table would be right only by chance.
        EXPECT_EQ(rec.get("NSSelf"), uid(i));
        EXPECT_EQ(rec.get("NSCustom"), uid(0));
        EXPECT_EQ(rec.get("NSColorSpace"), Value(1));
        // The class reference is followed through the new table as well, since its number can have
        // changed too.
        EXPECT_EQ(objects.at(rec.get("$class").asUid()->index).get("$classname"), Value("NSColor"));
    }
    // Without this the loop would pass having compared nothing if no record had an NSRGB entry.
    EXPECT_TRUE(found);
    EXPECT_EQ(objects.at(0), Value("$null"));
}

TEST(KeyedArchive, RoundTripKeepsKindsAndMutability)
{
    // The flag given to dictionary and array sets mutability. An immutable dictionary and a
    // mutable array inside a mutable dictionary show that each container keeps its own setting,
    // not that of its parent.
    Value inner = Value::dictionary(false);
    inner.set("x", 1.5);
    Value list = Value::array(true);
    list.append("a");
    list.append(Value(Bytes{9}));
    list.append(Value());  // NSNull
    Value d = Value::dictionary(true);
    d.set("inner", inner);
    d.set("list", list);
    d.set("url", Value(kv::Url{"data/", "file:///home/"}));
    d.set("flag", true);
    d.set("n", -3);
    d.set("same", "a");  // shares the string object with the array
    // The entry is there but its value is null. That is why contains is asked about it after
    // decoding, as the value alone says little about the key.
    d.entryRef("nothing") = Value();  // an NSNull entry
    Bytes b;
    std::string err;
    ASSERT_EQ(archive::encode(d, b, &err), 0) << err;
    Value back;
    ASSERT_EQ(archive::decode(b, back, &err), 0) << err;
    EXPECT_EQ(back, d) << back.describe();
    EXPECT_TRUE(back.isMutable());
    EXPECT_FALSE(back.get("inner").isMutable());
    EXPECT_TRUE(back.get("list").isMutable());
    EXPECT_TRUE(back.contains("nothing"));

    // An archive with its own top key, as the log text is kept.
    ASSERT_EQ(archive::encodeTop(Value::dictionaryOf({{"textStorage", "hello"}}), b), 0);
    Value top;
    ASSERT_EQ(archive::decodeTop(b.data(), b.size(), top), 0);
    EXPECT_EQ(top.get("textStorage"), Value("hello"));
    EXPECT_EQ(archive::decode(b, back), 256);  // no "root"
}

// Each block below builds one small archive with a fault and adds it to the list; the loop at the
// end holds them all to the same three demands. A new fault needs only a new block.
TEST(KeyedArchive, HostileArchivesEndInAnError)
{
    auto top = Value::dictionaryOf({{"root", uid(1)}});
    auto arrayClass = classDesc("NSArray", {"NSArray", "NSObject"});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        // Object 1 is the root and its only element is object 1 again, so following the references
        // without noticing the cycle would have no end.
        Value o = Value::array();
        o.append("$null");
        o.append(Value::dictionaryOf({{"NS.objects", uids({1})}, {"$class", uid(2)}}));
        o.append(arrayClass);
        cases.push_back({"array holding itself", archiveOf(o, top)});
    }
    {
        Value o = Value::array();
        o.append("$null");
        o.append(Value::dictionaryOf({{"NS.objects", uids({1, 99})}, {"$class", uid(2)}}));
        o.append(arrayClass);
        cases.push_back({"reference out of range", archiveOf(o, Value::dictionaryOf({{"root", uid(1)}}))});
    }
    {
        Value o = Value::array();
        o.append("$null");
        o.append(Value::dictionaryOf({{"NS.objects", uids({})}}));
        cases.push_back({"object without class", archiveOf(o, top)});
    }
    {
        Value o = Value::array();
        o.append("$null");
        o.append(Value::dictionaryOf({{"NS.objects", uids({})}, {"$class", uid(40)}}));
        cases.push_back({"class reference out of range", archiveOf(o, top)});
    }
    {
        Value o = Value::array();
        o.append("$null");
        // One key stands against no objects, so the key has nothing to pair with.
        o.append(Value::dictionaryOf({{"NS.keys", uids({0})}, {"NS.objects", uids({})},
                                      {"$class", uid(2)}}));
        o.append(classDesc("NSDictionary", {"NSDictionary", "NSObject"}));
        cases.push_back({"keys and objects of different counts", archiveOf(o, top)});
    }
    {
        Value o = Value::array();
        o.append("$null");
        // A class that is not decoded still has its references checked: 500 lies far outside this
        // table of three objects.
        o.append(Value::dictionaryOf({{"NSSelf", uid(500)}, {"$class", uid(2)}}));
        o.append(classDesc("NSColor", {"NSColor", "NSObject"}));
        cases.push_back({"unknown class with a bad reference", archiveOf(o, top)});
    }
    {
        // Each array holds the next twice: 2^40 values once expanded.
        Value o = Value::array();
        o.append("$null");
        // Objects 1 to 40 are arrays, and the one at position i + 1 refers twice to position i +
        // 2. The last of them, at 40, refers to the number at 41, and all share the class
        // description at 42. The table has just 43 objects, so the size of the file gives no hint
        // of the size of the result.
        for (int i = 0; i < 40; ++i)
            o.append(Value::dictionaryOf({{"NS.objects", uids({std::uint64_t(i + 2), std::uint64_t(i + 2)})},
                                          {"$class", uid(42)}}));
        o.append(1);
        o.append(arrayClass);
        cases.push_back({"exponential fan-out", archiveOf(o, top)});
    }
    {
        // Written with writeBinary directly, because archiveOf would put in the archiver name that
        // this case has to lack.
        Value pl = Value::dictionaryOf({{"$archiver", "Other"}, {"$top", top}, {"$objects", uids({})}});
        Bytes b;
        kv::plist::writeBinary(pl, b);
        cases.push_back({"not a keyed archive", b});
    }
    Bytes good = macArchive();
    // Starts with an empty archive and grows in steps of 7 bytes. The bound keeps the complete
    // archive out, which would decode without an error.
    for (std::size_t n = 0; n < good.size(); n += 7)
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});

    for (const Case& c : cases) {
        // The result starts as a number, so the null check below shows that a failed decode clears
        // what the caller passed in.
        Value v = Value(1);
        std::string err;
        EXPECT_EQ(archive::decode(c.bytes, v, &err), 256) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        EXPECT_TRUE(v.isNull()) << c.what;
    }
}

// Objects of the program's own classes: numbers live in the object's record,
// a boxed number, a text and a nested object are references, a null field is
// the archive's null; decoding gives the same object back, and writing it
// again gives the same bytes.
TEST(KeyedArchive, KeyedObjectsOfTheClassTable)
{
    Value event = archive::keyedObject("EventEnsembleEvent");
    event.set("dict", Value::dictionaryOf({{"peakVal", 1.5}}));
    Value o = archive::keyedObject("EventEnsemblePlotElement");
    o.set("plotType", "peakVal");
    // A field that is present but null. It must come back as an entry and not be dropped, which
    // contains checks after decoding.
    o.entryRef("subPlotType") = Value();
    o.set("detectSetIndex", 2);
    // Without boxed the value would be stored in the record itself, as detectSetIndex is. The box
    // makes it an object of its own that the record refers to.
    o.set("flag", archive::boxed(Value(true)));
    o.set("child", event);
    Bytes b;
    std::string err;
    ASSERT_EQ(archive::encode(o, b, &err), 0) << err;

    Value pl;
    ASSERT_EQ(kv::plist::read(b, pl), 0);
    const Value& objects = pl.get("$objects");
    // The position of the root is taken from $top, so the test does not depend on where the
    // encoder places objects.
    const Value& rec = objects.at(pl.get("$top").get("root").asUid()->index);
    EXPECT_EQ(rec.get("detectSetIndex"), Value(2));           // in the record
    EXPECT_EQ(rec.get("subPlotType"), uid(0));                // the archive's null
    ASSERT_TRUE(rec.get("flag").asUid());                     // an object of its own
    EXPECT_EQ(objects.at(rec.get("flag").asUid()->index), Value(true));
    const Value& cls = objects.at(rec.get("$class").asUid()->index);
    EXPECT_EQ(cls.get("$classname"), Value("EventEnsemblePlotElement"));
    // The chain of the class description has to begin with the class itself.
    EXPECT_EQ(cls.get("$classes").at(0), Value("EventEnsemblePlotElement"));

    Value back;
    ASSERT_EQ(archive::decode(b, back, &err), 0) << err;
    EXPECT_EQ(archive::keyedClassName(back), "EventEnsemblePlotElement");
    EXPECT_EQ(back, o);
    EXPECT_TRUE(back.contains("subPlotType"));
    // field looks through the box: the entry was set as boxed(true) and reads as a plain true.
    EXPECT_EQ(archive::field(back, "flag"), Value(true));
    EXPECT_EQ(archive::keyedClassName(back.get("child")), "EventEnsembleEvent");
    Bytes again;
    ASSERT_EQ(archive::encode(back, again), 0);
    // Equal bytes ask for more than equal values. If decoding lost the box around flag, for
    // example, the second archive would hold true in the record and differ from the first.
    EXPECT_EQ(again, b);

    // A class outside the table stays an opaque object.
    Value objs = Value::array();
    objs.append("$null");
    objs.append(Value::dictionaryOf({{"x", 1}, {"$class", uid(2)}}));
    objs.append(classDesc("SomethingElse", {"SomethingElse", "NSObject"}));
    Value other;
    ASSERT_EQ(archive::decode(archiveOf(objs, Value::dictionaryOf({{"root", uid(1)}})), other), 0);
    ASSERT_TRUE(other.asOpaque());
    EXPECT_EQ(archive::keyedClassName(other), "");
}

TEST(KeyedArchive, RecordsReferredToSeveralTimesDecodeAlikeEachTime)
{
    // A text in an array twice and as a dictionary's object; the dictionary in
    // the array twice and once more from the top.
    Value objs = Value::array();
    objs.append("$null");
    // The table reads: 1 the array, 2 the text, 3 the dictionary, 4 the array's class, 5 the key
    // "k" and 6 the dictionary's class. The array lists 2, 3, 2, 3, so text and dictionary
    // alternate.
    objs.append(Value::dictionaryOf({{"NS.objects", uids({2, 3, 2, 3})}, {"$class", uid(4)}}));
    objs.append("shared text");
    objs.append(Value::dictionaryOf({{"NS.keys", uids({5})}, {"NS.objects", uids({2})}, {"$class", uid(6)}}));
    objs.append(classDesc("NSArray", {"NSArray", "NSObject"}));
    objs.append("k");
    objs.append(classDesc("NSDictionary", {"NSDictionary", "NSObject"}));
    const Bytes b = archiveOf(objs, Value::dictionaryOf({{"root", uid(1)}, {"again", uid(3)}}));

    const Value text("shared text");
    // Not mutable, as the archive names NSDictionary and NSArray and not their mutable forms.
    const Value dict = Value::dictionaryOf({{"k", text}}, false);
    Value top;
    std::string err;
    // decodeTop hands over all entries of $top, so the dictionary reached through "again" can be
    // compared with the copies inside the root.
    ASSERT_EQ(archive::decodeTop(b.data(), b.size(), top, &err), 0) << err;
    EXPECT_EQ(top.get("root"), Value(kv::Array{text, dict, text, dict}, false)) << top.describe();
    EXPECT_EQ(top.get("again"), dict);
}

TEST(KeyedArchive, AMappedFileDecodesAlikeUnlessItChangesWhileRead)
{
    kdtest::TempFolder temp;
    // Data blocks of several pages: one stored twice, one once.
    Bytes shared(5 * 4096 + 123), single(3 * 4096 + 1);
    for (std::size_t i = 0; i < shared.size(); ++i)
        shared[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (std::size_t i = 0; i < single.size(); ++i)
        single[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const Value sharedData(shared);
    const Value root = Value::dictionaryOf(
        {{"a", sharedData}, {"b", Value(single)}, {"c", Value(kv::Array{sharedData, Value("text")})}});
    Bytes bin;
    ASSERT_EQ(archive::encode(root, bin), 0);
    // The XML form is made from the binary one: the archive is read as a plain property list and
    // written out as XML, so both files hold the same object table.
    Value pl;
    std::string xml;
    ASSERT_EQ(kv::plist::read(bin, pl), 0);
    ASSERT_EQ(kv::plist::writeXml(pl, xml), 0);
    struct Form {
        const char* what;
        Bytes bytes;
    };
    const Form forms[] = {{"binary", bin}, {"XML", Bytes(xml.begin(), xml.end())}};
    for (const Form& f : forms) {
        const std::string file = temp.path(std::string(f.what) + ".archive");
        ASSERT_TRUE(kdtest::writeFileBytes(file, f.bytes));
        Value want, got;
        std::string err;
        // The bytes in memory are decoded first and give the reference; the mapped file must then
        // lead to the same value.
        ASSERT_EQ(archive::decode(f.bytes, want, &err), 0) << f.what << ": " << err;
        EXPECT_EQ(want, root) << f.what;
        {
            // The scope ends the mapping before got is compared with root, so a data block that
            // still pointed into the file could not pass unnoticed as a copy.
            kv::MappedFile mapped;
            ASSERT_EQ(mapped.open(file, 1 << 20), 0) << f.what;
            ASSERT_EQ(archive::decode(mapped, got, &err), 0) << f.what << ": " << err;
            // The pages handed back read the file again.
            ASSERT_EQ(mapped.size(), f.bytes.size()) << f.what;
            EXPECT_EQ(Bytes(mapped.data(), mapped.data() + mapped.size()), f.bytes) << f.what;
        }
        // The data outlives the mapping.
        EXPECT_EQ(got, root) << f.what;
        ASSERT_TRUE(got.get("b").isData()) << f.what;
        EXPECT_EQ(*got.get("b").asData(), single) << f.what;
    }

    // Another program changes the binary one while it is mapped: refused
    // with the reason, never a crash or the bytes of two files.
    const std::string file = temp.path("binary.archive");
    // Each change is a function that alters the file and says whether it managed to. A change that
    // failed stops the test, as decoding an unchanged file would prove nothing.
    struct Change {
        const char* what;
        std::function<bool()> make;
    };
    const Change changes[] = {
        {"cut shorter", [&] { return ::truncate(file.c_str(), 4096) == 0; }},
        {"a byte written in place",
         [&] {
             // Overwriting one byte in the middle leaves the size as it was, so unlike the first
             // change this one cannot be told from the length.
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             const std::uint8_t x = 0;
             const bool ok = fd >= 0 && ::pwrite(fd, &x, 1, off_t(bin.size() / 2)) == 1;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    for (const Change& c : changes) {
        // The order matters from here on. The file is written afresh, since the change before has
        // damaged it, then given its old time, then mapped, and only then changed, so that the
        // change falls between opening and decoding.
        ASSERT_TRUE(kdtest::writeFileBytes(file, bin)) << c.what;
        // An hour back, so that a write now gives the file another time.
        const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        // The two entries set the access time and the modification time, in that order.
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), hourAgo, 0), 0) << c.what;
        kv::MappedFile mapped;
        ASSERT_EQ(mapped.open(file, 1 << 20), 0) << c.what;
        ASSERT_TRUE(c.make()) << c.what;
        Value got;
        std::string err;
        EXPECT_EQ(archive::decode(mapped, got, &err), 256) << c.what;
        // The message must name the change as the reason; a general complaint about bad data would
        // leave the user looking for a fault in the archive.
        EXPECT_NE(err.find("changed or cut shorter"), std::string::npos) << c.what << ": " << err;
        EXPECT_TRUE(got.isNull()) << c.what;
    }
}
