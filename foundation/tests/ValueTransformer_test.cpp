/*
 * Looks value transformers up by name and checks both directions: a table runs the forward one,
 * from a value to a boolean, and single calls run the reverse one, from a boolean to a number. The
 * lookup is asserted in the loop because an unknown name gives a null pointer.
 */
#include "foundation/ValueTransformer.h"

#include <gtest/gtest.h>

using kv::Value;

TEST(ValueTransformers, ForwardAndReverseByRegisteredAndClassNames)
{
    struct Case {
        const char* name;
        Value in;
        bool forward;
    };
    // A null value counts as 0, and a fraction is matched by its whole part, so 7.9 passes the
    // test for 7.
    const Case cases[] = {
        {"Transformer0", Value(0), true},        {"Transformer0", Value(), true},
        {"Transformer7", Value(7), true},        {"Transformer7", Value(7.9), true},
        {"Is2Transformer", Value(2), true},      {"Is3Transformer", Value(1), false},
        {"Not2Transformer", Value(2), false},    {"Not2Transformer", Value(0), true},
        {"Not2Transformer", Value(3), true},     {"Not0Transformer", Value(), false},
        {"Not1Transformer", Value(5), true},     {"CountNot0Transformer", Value(), false},
        {"CountNot0Transformer", Value::array(), false},
    };
    for (const Case& c : cases) {
        const ValueTransformer* t = valueTransformerForName(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->transformedValue(c.in).boolValue(), c.forward) << c.name << " " << c.in.describe();
    }
    Value one = Value::array();
    one.append(Value(1));
    EXPECT_TRUE(valueTransformerForName("CountNot0Transformer")->transformedValue(one).boolValue());

    // True gives back the number in the name and false gives 0, so here both answers are 0.
    EXPECT_EQ(valueTransformerForName("Transformer0")->reverseTransformedValue(Value(true))->intValue(), 0);
    EXPECT_EQ(valueTransformerForName("Transformer0")->reverseTransformedValue(Value(false))->intValue(), 0);
    EXPECT_EQ(valueTransformerForName("Not2Transformer")->reverseTransformedValue(Value(true))->intValue(), 2);
    EXPECT_EQ(valueTransformerForName("Is1Transformer")->reverseTransformedValue(Value(false))->intValue(), 0);
    EXPECT_FALSE(valueTransformerForName("Not0Transformer")->allowsReverseTransformation());
    // Without a reverse the result is empty, so test it before dereferencing it.
    EXPECT_FALSE(valueTransformerForName("CountNot0Transformer")->reverseTransformedValue(Value(true)));
    EXPECT_EQ(valueTransformerForName("NoSuchTransformer"), nullptr);
}
