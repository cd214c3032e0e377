#include "platform/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(Json, ValuesKeepTheirKindsAndOrder)
{
    const auto v = kv::valueFromJson(R"([[1, [255, 0, 0], "CA1", "Field CA1"], {"b": 2.5, "a": true, "n": null}])");
    ASSERT_TRUE(v && v->isArray());
    const kv::Value& row = v->at(0);
    EXPECT_EQ(row.size(), 4u);
    EXPECT_EQ(row.at(0).asInteger(), 1);
    EXPECT_EQ(row.at(1).at(0).asInteger(), 255);
    EXPECT_EQ(*row.at(2).asString(), "CA1");
    const kv::Value& d = v->at(1);
    ASSERT_TRUE(d.isDictionary());
    EXPECT_EQ(d.entries().front().first, "b");
    EXPECT_EQ(d.get("b").asReal(), 2.5);
    EXPECT_EQ(d.get("a").asBool(), true);
    EXPECT_TRUE(d.get("n").isNull());
}

TEST(Json, TextThatIsNotJsonGivesNothing)
{
    const std::vector<std::string> bad = {"", "[1, 2", "{\"a\" 1}", "nul",
                                          std::string(600, '[') + std::string(600, ']')};  // too deep
    for (const std::string& text : bad)
        EXPECT_FALSE(kv::valueFromJson(text)) << text.substr(0, 20);
}
