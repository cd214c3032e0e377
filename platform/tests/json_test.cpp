/*
 * Checks how JSON text turns into kv::Value trees, first whole and then as a walk over one
 * top-level array. The whole-text tests look up the parts of one nested literal and then feed
 * texts that must give no value. The walk test runs a table of cases through a single callback,
 * which turns each element into a short description, so that the elements handed over, their order
 * and the final result can all be compared.
 */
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
    // The keys stand in the text as b, a, n, which is not alphabetical, so b in front shows that
    // the order of the text is kept.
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

// The elements of a top-level array one at a time: of each only the first
// items asked for are made, an element of too many values ends the walk, and
// a text that is no array, or no JSON, says so after the elements before the fault.
TEST(Json, ArrayElementsOneAtATime)
{
    struct Case {
        std::string text;
        kv::JsonWalk result;
        std::vector<std::string> elements;  // each as its JSON-like description
        std::size_t maxValues = 8;
    };
    // "[3 n a3 s]" reads as an array of three: a plain value, an array of three and a string.
    // Whatever is no string or container shows as n.
    auto describe = [](const kv::Value& v) {
        std::string d;
        if (v.isArray()) {
            d = "[" + std::to_string(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                d += v.at(i).isArray() ? " a" + std::to_string(v.at(i).size()) : v.at(i).isString() ? " s" : " n";
            d += "]";
        } else
            d = v.isDictionary() ? "{" + std::to_string(v.size()) + "}" : v.isString() ? "s" : "n";
        return d;
    };
    // The walk is asked for three items of an element. The first row passes a limit of 8 because
    // its three items make only 7 values even with the row itself counted; the skipped items would
    // bring it to 14. A dictionary is cut to three entries in the same way.
    const Case cases[] = {
        {R"([[1, [255, 0, 0], "CA1", "Field CA1", 9, [1, 2, [3]]], 5, "x", {"a": 1, "b": [2], "c": 3, "d": 4}])",
         kv::JsonWalk::done,
         {"[3 n a3 s]", "n", "s", "{3}"}},
        {"[]", kv::JsonWalk::done, {}},
        {"[[1, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]], [2]]", kv::JsonWalk::tooLarge, {}},
        {"[[1, 2], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]]", kv::JsonWalk::done, {"[2 n n]", "[3 n n n]"}},
        {"[[1], [2], [", kv::JsonWalk::notJson, {"[1 n]", "[1 n]"}},
        {"[[1], [2]] x", kv::JsonWalk::notJson, {"[1 n]", "[1 n]"}},
        {R"({"a": [1]})", kv::JsonWalk::notArray, {}},
        {"7", kv::JsonWalk::notArray, {}},
        {"", kv::JsonWalk::notJson, {}},
        {"[1, 2, 3, 4]", kv::JsonWalk::stopped, {"n", "n", "n"}},
        {"[" + std::string(600, '[') + std::string(600, ']') + "]", kv::JsonWalk::notJson, {}, 10000},  // too deep
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        const kv::JsonWalk r = kv::forEachJsonArrayElement(c.text, 3, c.maxValues, [&](kv::Value&& v) {
            seen.push_back(describe(v));
            // Gives false at the third element of the case that expects stopped, so its fourth
            // element must not be seen.
            return seen.size() < 3 || c.result != kv::JsonWalk::stopped;
        });
        EXPECT_EQ(int(r), int(c.result)) << c.text.substr(0, 40);
        EXPECT_EQ(seen, c.elements) << c.text.substr(0, 40);
    }
}
