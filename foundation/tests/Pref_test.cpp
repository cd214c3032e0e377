#include "foundation/Pref.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/tests/PrefTestSupport.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"

using kv::Value;

namespace {

// Each test runs with a fresh application store, as after launch.
class PrefTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        kv::dispatch::drainMainQueue();
        kv::Defaults::setStandard(nullptr);
    }
    OwnPrefs prefs;
    PrefStore& store = prefs.store;
};

Value dict(std::vector<kv::Entry> e, bool isMutable = true)
{
    return Value::dictionaryOf(std::move(e), isMutable);
}

} // namespace

TEST_F(PrefTest, GettersStoreTheirDefaultOnFirstRead)
{
    EXPECT_EQ(Pref("count").intValue(5), 5);
    EXPECT_EQ(store.pref().get("count"), Value(5));
    EXPECT_EQ(Pref("count").intValue(7), 5);

    EXPECT_DOUBLE_EQ(Pref("ratio").doubleForKey(0.25), 0.25);
    EXPECT_EQ(store.pref().get("ratio"), Value(0.25));
    EXPECT_TRUE(Pref("flag").boolForKey(true));
    EXPECT_EQ(store.pref().get("flag"), Value(true));

    vec2<double> p = Pref("where").pointForKey({50, 50});
    EXPECT_EQ(p, (vec2<double>{50, 50}));
    EXPECT_EQ(store.pref().get("where"), Value("{50, 50}"));

    // Stored numbers and numeric texts answer the typed getters; other kinds read as 0.
    Pref("text").setValue("12.5");
    EXPECT_EQ(Pref("text").intValue(0), 12);
    EXPECT_DOUBLE_EQ(Pref("text").doubleForKey(0), 12.5);
    Pref("bytes").setValue(Value(kv::Bytes{1}));
    EXPECT_EQ(Pref("bytes").intValue(3), 0);
    EXPECT_EQ(Pref("bytes").pointForKey({1, 1}), (vec2<double>{0, 0}));

    // Storing null removes; a later getter stores the default again.
    Pref("count").setValue(Value());
    EXPECT_FALSE(store.pref().contains("count"));
    EXPECT_EQ(Pref("count").intValue(9), 9);
    EXPECT_EQ(store.pref().get("count"), Value(9));

    // Construction with a default stores it only where nothing is.
    Pref("made", 3);
    Pref("made", 4);
    EXPECT_EQ(store.pref().get("made"), Value(3));
    Global("run", "x");
    EXPECT_EQ(store.volatileGlobal().get("run"), Value("x"));
    EXPECT_FALSE(store.pref().contains("run"));
}

TEST_F(PrefTest, KeysArePathsBuiltFromPieces)
{
    Value key = Value::array();
    key.append("A_");
    Value inner = Value::array();
    inner.append("B");
    inner.append("");
    key.append(inner);
    key.append("C");
    EXPECT_EQ(Pref(key).keyPath(), "self.delegate.pref.A_BC");
    EXPECT_EQ(appendStrings("", Value(3)), "");
    EXPECT_EQ(appendFormatToString("BioImageDialog", "_panel%d", 2), "BioImageDialog_panel2");

    // Dots reach into nested dictionaries; a missing level stores nothing.
    Pref("dialog").setValue(dict({{"width", 10}}));
    EXPECT_EQ(Pref("dialog.width").intValue(0), 10);
    Pref("dialog.height").setValue(20);
    EXPECT_EQ(store.pref().get("dialog").get("height"), Value(20));
    Pref("nothing.here").setValue(1);
    EXPECT_FALSE(store.pref().contains("nothing"));
}

TEST_F(PrefTest, WithoutAnApplicationStoreReadsFindNothingAndStoresAreDropped)
{
    PrefStore::setCurrent(nullptr);
    EXPECT_EQ(Pref("k").intValue(4), 4);
    Pref("k").setValue(8);
    EXPECT_EQ(Pref("k").intValue(4), 4);
    PrefStore::setCurrent(&store);
    EXPECT_TRUE(store.pref().get("k").isNull());
}

TEST_F(PrefTest, StoresFromOtherThreadsArriveOnTheMainQueueInOrder)
{
    std::thread worker([] {
        for (int i = 0; i < 100; ++i)
            Pref("progress").setValue(i);
    });
    // Readers on other threads run alongside the stores without racing.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop)
                (void)Pref("progress").value();
        });
    worker.join();
    while (kv::dispatch::drainMainQueue() > 0) {
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(store.pref().get("progress"), Value(99));
}

TEST_F(PrefTest, MutableDictionaryMergesOnlyWhatIsNotMutableYet)
{
    Value defaults = dict({{"a", 2}, {"b", 3}});
    Pref("fixed").setValue(dict({{"a", 1}}, false));
    Value d = Pref("fixed").mutableDictionary(defaults);
    EXPECT_TRUE(d.isMutable());
    EXPECT_EQ(d, dict({{"a", 1}, {"b", 3}}));
    EXPECT_EQ(store.pref().get("fixed"), d);
    EXPECT_TRUE(store.pref().get("fixed").isMutable());

    Pref("live").setValue(dict({{"a", 1}}, true));
    EXPECT_EQ(Pref("live").mutableDictionary(defaults), dict({{"a", 1}}));

    EXPECT_TRUE(Pref("absent").mutableDictionary().isNull());
    EXPECT_FALSE(store.pref().contains("absent"));
}

TEST(PrefHelpers, MergeDefaultsIsDeepAndStoredValuesWin)
{
    Value current = dict({{"a", 1}, {"b", dict({{"x", 1}}, false)}}, false);
    Value defaults = dict({{"a", 2}, {"b", dict({{"x", 2}, {"y", 3}})}, {"c", dict({{"z", 4}}, false)}});
    Value merged = PrefBase::mergeDefaults(current, defaults);
    EXPECT_EQ(merged, dict({{"a", 1}, {"b", dict({{"x", 1}, {"y", 3}})}, {"c", dict({{"z", 4}})}}));
    EXPECT_TRUE(merged.isMutable());
    EXPECT_TRUE(merged.get("b").isMutable());
    EXPECT_TRUE(merged.get("c").isMutable());

    // A stored scalar wins over a dictionary default; non-dictionaries pass through.
    EXPECT_EQ(PrefBase::mergeDefaults(dict({{"a", 1}}), dict({{"a", dict({{"q", 1}})}})), dict({{"a", 1}}));
    EXPECT_EQ(PrefBase::mergeDefaults(Value(5), Value(6)), Value(5));
    EXPECT_TRUE(PrefBase::mergeDefaults(Value(), Value()).isNull());
    EXPECT_EQ(PrefBase::mergeDefaults(Value(), dict({{"k", 1}})), dict({{"k", 1}}));

    // Shallow fill: only missing keys, nested dictionaries not merged.
    Value filled = addMissingKeys(dict({{"b", dict({{"x", 1}})}}, false), defaults);
    EXPECT_TRUE(filled.isMutable());
    EXPECT_EQ(filled.get("b"), dict({{"x", 1}}));
    EXPECT_EQ(filled.get("a"), Value(2));
    EXPECT_EQ(addMissingKeys(Value(), dict({{"k", 1}})), dict({{"k", 1}}));

    EXPECT_EQ(setDictionaryValue(Value(), "k", 1), dict({{"k", 1}}));
    EXPECT_EQ(setDictionaryValue(Value(7), "k", 1), Value(7));
    EXPECT_TRUE(deepMutableDictionary(Value()).isDictionary());
}

TEST(PrefHelpers, RectanglesAndPointsFromStoredSettings)
{
    const rectT<double> def(9, 9, 9, 9);
    auto same = [](const rectT<double>& a, const rectT<double>& b) { return a.o == b.o && a.s == b.s; };
    Value d = dict({{"text", Value(stringFromRect(rectT<double>(1, 2, 3, 4)))}, {"number", 5}});
    EXPECT_EQ(d.get("text"), Value("{{1, 2}, {3, 4}}"));
    EXPECT_TRUE(same(rectFromDictionary(d, "missing", def), def));
    EXPECT_TRUE(same(rectFromDictionary(d, "text", def), rectT<double>(1, 2, 3, 4)));
    EXPECT_TRUE(same(rectFromDictionary(d, "number", def), rectT<double>(0, 0, 0, 0)));
    EXPECT_TRUE(same(rectFromDictionary(Value(3), "text", def), def));
    EXPECT_EQ(pointFromString("{-1.5, 2e3}"), (vec2<double>{-1.5, 2000}));
    EXPECT_EQ(stringFromPoint({0.1, -2}), "{0.1, -2}");
}

TEST_F(PrefTest, PointsAndRectanglesInArchivedValueObjects)
{
    Value classDesc = dict({{"$classname", "NSValue"}});
    Value pointRec = dict({{"NS.pointval", "{3, 4}"}, {"NS.special", 1}, {"$class", Value(kv::Uid{2})}});
    Pref("pt").setValue(Value(kv::Opaque{"NSValue", {pointRec, classDesc}}));
    EXPECT_EQ(Pref("pt").pointForKey({1, 1}), (vec2<double>{3, 4}));

    Value rectRec = dict({{"NS.rectval", Value(kv::Uid{3})}, {"$class", Value(kv::Uid{2})}});
    Value holder = dict({{"frame", Value(kv::Opaque{"NSValue", {rectRec, classDesc, Value("{{5, 6}, {7, 8}}")}})}});
    rectT<double> r = rectFromDictionary(holder, "frame", {});
    EXPECT_EQ(r.o, (vec2<double>{5, 6}));
    EXPECT_EQ(r.s, (vec2<double>{7, 8}));
}

TEST_F(PrefTest, UserDefaultsReadAndWriteTheDefaultOfThatName)
{
    auto defaults = std::make_shared<kv::MemoryDefaults>();
    kv::Defaults::setStandard(defaults);
    EXPECT_EQ(UserDefault("Speed").intValue(3), 3);
    EXPECT_EQ(defaults->value("Speed"), Value(3));
    defaults->setValue("Speed", 8);
    EXPECT_EQ(UserDefault("Speed").intValue(3), 8);
    UserDefault("Window").setValue(dict({{"w", 1}}));
    UserDefault("Window.w").setValue(2);
    EXPECT_EQ(defaults->value("Window").get("w"), Value(2));
    EXPECT_EQ(UserDefault("Window.w").intValue(0), 2);
    EXPECT_FALSE(store.pref().contains("Speed"));
}
