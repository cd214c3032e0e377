/*
 * Exercises Value through its public calls: dictionary order and removal, independence of copies,
 * numeric readings, and what equality takes into account. Each test builds its own values, so the
 * tests share no state and can run in any order. The copy tests write through one holder and then
 * read the other, in one thread and across two.
 */
#include "platform/value.h"

#include <thread>

#include <gtest/gtest.h>

using kv::Value;

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    Value d = Value::dictionary();
    d.set("b", 1);
    d.set("a", "two");
    d.set("c", 3.5);
    d.set("b", 10);  // keeps its position
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.entries()[0].first, "b");
    EXPECT_EQ(d.entries()[0].second, Value(10));
    EXPECT_EQ(d.entries()[1].first, "a");
    EXPECT_EQ(d.entries()[2].first, "c");

    d.set("a", Value());  // storing null removes
    EXPECT_FALSE(d.contains("a"));
    EXPECT_EQ(d.size(), 2u);
    EXPECT_TRUE(d.get("missing").isNull());
    // Looking up a key in a value that is no dictionary gives a null pointer.
    EXPECT_EQ(Value(5).find("x"), nullptr);
}

TEST(Value, CopiesAreIndependent)
{
    Value inner = Value::dictionary();
    inner.set("x", 1);
    Value outer = Value::dictionary();
    outer.set("inner", inner);
    Value copy = outer;

    // inner was stored in outer and then copied along with it, so this write must reach neither of
    // them.
    copy.entryRef("inner").set("x", 2);
    copy.set("new", true);
    EXPECT_EQ(outer.get("inner").get("x"), Value(1));
    EXPECT_FALSE(outer.contains("new"));
    EXPECT_EQ(inner.get("x"), Value(1));
    EXPECT_EQ(copy.get("inner").get("x"), Value(2));

    Value a = Value::array();
    a.append(1);
    Value b = a;
    b.append(2);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
}

TEST(Value, CopyHandedToAnotherThreadNeverChangesUnderIt)
{
    Value shared = Value::dictionary();
    for (int i = 0; i < 100; ++i)
        shared.set("k" + std::to_string(i), i);
    Value snapshot = shared;
    // Captured by value, so the thread reads a Value of its own. A failed ASSERT_EQ leaves only
    // this lambda, not the test.
    std::thread reader([snapshot] {
        for (int round = 0; round < 200; ++round)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(snapshot.get("k" + std::to_string(i)).intValue(), i);
    });
    // Overwrites the same keys during the reading. i + round + 1 is never i, so a write that
    // leaked into the snapshot would show.
    for (int round = 0; round < 200; ++round)
        for (int i = 0; i < 100; ++i)
            shared.set("k" + std::to_string(i), i + round + 1);
    reader.join();
}

TEST(Value, NumericReadingsOfNumbersAndTexts)
{
    struct Case {
        Value v;
        int i;
        double d;
        bool b;
    };
    // The integer reading of "-3.5e1" stops at the point and gives -3, while the real reading
    // takes the exponent and gives -35. "yes" is true although its number is 0, and 1e300 is held
    // at the largest int.
    const Case cases[] = {
        {Value(7), 7, 7.0, true},
        {Value(-2.75), -2, -2.75, true},
        {Value(true), 1, 1.0, true},
        {Value(false), 0, 0.0, false},
        {Value("  42abc"), 42, 42.0, true},
        {Value("-3.5e1"), -3, -35.0, true},
        {Value("yes"), 0, 0.0, true},
        {Value("00"), 0, 0.0, false},
        {Value("nothing"), 0, 0.0, false},
        {Value(kv::Bytes{1, 2}), 0, 0.0, false},
        {Value(), 0, 0.0, false},
        {Value(1e300), INT32_MAX, 1e300, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.intValue(), c.i) << c.v.describe();
        EXPECT_DOUBLE_EQ(c.v.doubleValue(), c.d) << c.v.describe();
        EXPECT_EQ(c.v.boolValue(), c.b) << c.v.describe();
    }
}

TEST(Value, TypesMutabilityAndEquality)
{
    EXPECT_EQ(Value(3).type(), Value::Type::Integer);
    EXPECT_EQ(Value(3.0).type(), Value::Type::Real);
    // The type counts in equality, even where the numbers agree.
    EXPECT_NE(Value(3), Value(3.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_EQ(Value(kv::Date{12.5}), Value(kv::Date{12.5}));
    EXPECT_EQ(Value(kv::Url{"file:///tmp/", ""}).asUrl()->text, "file:///tmp/");

    Value big(std::uint64_t{0xFFFFFFFFFFFFFFFFull});
    EXPECT_TRUE(big.isUnsignedInteger());
    EXPECT_EQ(big.asUnsigned(), 0xFFFFFFFFFFFFFFFFull);

    Value fixed = Value::dictionary(false);
    EXPECT_FALSE(fixed.isMutable());
    Value changeable = fixed.withMutability(true);
    EXPECT_TRUE(changeable.isMutable());
    EXPECT_FALSE(fixed.isMutable());
    EXPECT_EQ(fixed, changeable);  // equality looks at the content only

    Value d = Value::dictionary();
    d.set("data", Value::data("abc", 3));
    Value deep = d.deepCopy();
    EXPECT_EQ(deep, d);
    // The dictionaries are equal, yet asData must differ: the deep copy holds bytes of its own.
    EXPECT_NE(deep.get("data").asData(), d.get("data").asData());
}
