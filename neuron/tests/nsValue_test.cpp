// The value-type registry, values, closures and their records; progress.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsvalue.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// The registry hands back an untyped pointer, which is cast here; a name it does not know gives
// null. The registry is shared by all tests of the program, so a type one test adds is seen by the
// next.
const NsValueType* typeOf(const char* name)
{
    nspointer t = nullptr;
    return ns_hash_table_lookup(ns_value_db(), name, &t) ? static_cast<const NsValueType*>(t) : nullptr;
}

TEST(NsValueDb, TheStandardTypesWithTheirSizes)
{
    // The sizes are those of a 64-bit platform where long and pointers take eight bytes. Names
    // ending in * describe the pointer and not what it points to, hence 8 for each of them.
    const struct {
        const char* name;
        nssize size;
    } types[] = {
        {"nschar", 1},       {"nschar*", 8},      {"nsuchar", 1},      {"nsuchar*", 8},     {"nsshort", 2},
        {"nsshort*", 8},     {"nsushort", 2},     {"nsushort*", 8},    {"nsint", 4},        {"nsint*", 8},
        {"nsuint", 4},       {"nsuint*", 8},      {"nslong", 8},       {"nslong*", 8},      {"nsulong", 8},
        {"nsulong*", 8},     {"nsfloat", 4},      {"nsfloat*", 8},     {"nsdouble", 8},     {"nsdouble*", 8},
        {"nspointer", 8},    {"nsconstpointer", 8}, {"nsboolean", 4},  {"nsboolean*", 8},   {"nssize", 8},
        {"nssize*", 8},      {"nsenum", 4},       {"nsenum*", 8},      {"nslonglong", 8},   {"nslonglong*", 8},
        {"nsulonglong", 8},  {"nsulonglong*", 8}, {"nsint8", 1},       {"nsint8*", 8},      {"nsuint8", 1},
        {"nsuint8*", 8},     {"nsint16", 2},      {"nsint16*", 8},     {"nsuint16", 2},     {"nsuint16*", 8},
        {"nsint32", 4},      {"nsint32*", 8},     {"nsuint32", 4},     {"nsuint32*", 8},    {"nsfloat32", 4},
        {"nsfloat32*", 8},   {"nsfloat64", 8},    {"nsfloat64*", 8},   {"nsint64", 8},      {"nsint64*", 8},
        {"nsuint64", 8},     {"nsuint64*", 8},    {"<unknown>", 0},    {"void", 0},         {"NsFunc", 8},
        {"nschar[]", 8},
    };
    // Stops the build when a row is lost or added without adjusting the number.
    static_assert(sizeof types / sizeof types[0] == 56);
    for (const auto& t : types) {
        const NsValueType* type = typeOf(t.name);
        ASSERT_NE(type, nullptr) << t.name;
        EXPECT_EQ(type->size, t.size) << t.name;
        EXPECT_STREQ(type->name, t.name);
        // "<unknown>" and "void" carry no value: their size is 0 and there is no argument to fetch
        // for them.
        const bool fetches = std::strcmp(t.name, "<unknown>") != 0 && std::strcmp(t.name, "void") != 0;
        EXPECT_EQ(type->fetch != nullptr, fetches) << t.name;
        // Only "nschar[]" has something to release, its own copy of the text. "nschar*" is just as
        // large but holds a bare pointer, so it has no finalizer.
        EXPECT_EQ(type->finalize != nullptr, std::strcmp(t.name, "nschar[]") == 0) << t.name;
    }
    EXPECT_TRUE(ns_value_is_registered("NsProgress*"));
    EXPECT_TRUE(ns_value_is_registered("NsFile*"));
    EXPECT_FALSE(ns_value_is_registered("nsnothing"));
}

TEST(NsValueDb, TheFirstRegistrationWins)
{
    // A repeated name is no error, yet the new size 16 is dropped and 4 stays. The return value
    // does not tell the caller which of the two happened.
    EXPECT_EQ(ns_value_register("nsint", 16, nullptr, nullptr, nullptr), NS_NO_ERROR);
    EXPECT_EQ(typeOf("nsint")->size, 4u);
    nstest::PrintedText printed;
    // The payload of a value has 16 bytes, so 16 is the largest size accepted. 17 is refused with
    // a message, and the name stays unregistered.
    EXPECT_TRUE(ns_is_error(ns_value_register("toolarge", 17, nullptr, nullptr, nullptr)));
    EXPECT_NE(printed.take().find("ns_verify( 'size <= 16' ) failed"), std::string::npos);
    EXPECT_FALSE(ns_value_is_registered("toolarge"));
}

TEST(NsValue, SettingCopyingAndReleasingText)
{
    NsValue v;
    ns_value_construct(&v);
    EXPECT_STREQ(v.type, "<unknown>");
    // A fresh value has all 16 payload bytes zero, not only those some type would use.
    EXPECT_EQ(std::memcmp(v.payload, std::vector<nsuint8>(16, 0).data(), 16), 0);
    ns_value_destruct(&v);

    // v was just destructed and is set again without a construct, as destruct leaves it an empty
    // "<unknown>" value.
    ns_value_set_string(&v, "abc");
    EXPECT_TRUE(ns_value_is(&v, "nschar[]"));
    EXPECT_STREQ(ns_value_get_string(&v), "abc");
    NsValue copy;
    ns_value_construct(&copy);
    ns_value_copy(&copy, &v);
    EXPECT_STREQ(ns_value_get_string(&copy), "abc");
    EXPECT_NE(ns_value_get_string(&copy), ns_value_get_string(&v)); // each holds its own text
    ns_value_set_int(&v, -7); // releases the text (the sanitizer build would see a leak or a double free)
    EXPECT_EQ(ns_value_get_int(&v), -7);
    // Setting null drops the old text but keeps the value a string, whose text is then null and
    // not "".
    ns_value_set_string(&copy, nullptr);
    EXPECT_EQ(ns_value_get_string(&copy), nullptr);
    ns_value_destruct(&copy);
    EXPECT_STREQ(copy.type, "<unknown>");

    ns_value_set_double(&v, 2.5);
    EXPECT_EQ(ns_value_get_double(&v), 2.5);
    ns_value_set_boolean(&v, NS_TRUE);
    EXPECT_TRUE(ns_value_get_boolean(&v));
    ns_value_set_float(&v, 0.25f);
    EXPECT_EQ(ns_value_get_float(&v), 0.25f);
    // v holds a float here, which owns nothing, so it can be constructed anew without a destruct.
    // A string built this way starts with null text.
    ns_value_construct_type(&v, "nschar[]");
    EXPECT_EQ(ns_value_get_string(&v), nullptr);
    ns_value_destruct(&v);
}

// Turns a plain argument list into the pointer to va_list that ns_value_set_va takes. The compiler
// cannot check the arguments against the type name, so each caller must pass what that type
// promotes to.
void setVa(NsValue* v, const char* type, ...)
{
    va_list args;
    va_start(args, type);
    // args is a local va_list, so its address is that of the list itself. On platforms where
    // va_list is an array type, &args has another pointer type, which the cast evens out.
    ns_value_set_va(v, type, (va_list*)&args);
    va_end(args);
}

TEST(NsValue, ArgumentsAreReadAsTheirTypesPromote)
{
    NsValue v;
    ns_value_construct(&v);
    // A float passed through "..." arrives as a double, so it must be fetched as one and then
    // narrowed.
    setVa(&v, "nsfloat", 1.5);
    EXPECT_TRUE(ns_value_is(&v, "nsfloat"));
    EXPECT_EQ(ns_value_get_float(&v), 1.5f);
    // Small integers arrive as int and are cut to size: 321 is 0x141, and its low byte 0x41 is 65.
    setVa(&v, "nschar", 321);
    EXPECT_EQ(v.payload[0], 65);
    setVa(&v, "nsuint16", 0x12345);
    // Puts the two payload bytes together low byte first; of 0x12345 the lower 16 bits, 0x2345,
    // remain.
    EXPECT_EQ(v.payload[0] | v.payload[1] << 8, 0x2345);
    // The cast makes the argument eight bytes wide. A shift by 40 would also be undefined on a
    // plain int.
    setVa(&v, "nssize", nssize(1) << 40);
    EXPECT_EQ(ns_value_get_size(&v), nssize(1) << 40);
    const char* text = "copied";
    setVa(&v, "nschar[]", text);
    EXPECT_STREQ(ns_value_get_string(&v), "copied");
    EXPECT_NE(ns_value_get_string(&v), text);
    // "void" takes no argument, and the value ends as "<unknown>", not as a value of type "void".
    setVa(&v, "void");
    EXPECT_STREQ(v.type, "<unknown>");
    ns_value_destruct(&v);
}

struct Seen {
    nssize count = 0;
    int a = 0;
    double b = 0;
    std::string c;
};
// Global because the closure's callback is a plain function, and this is how the tests see what it
// received.
Seen seen;

// Notes the arguments it is given, reading only as many as count allows, because one test passes
// fewer than declared. It reads them by position and trusts the declared types.
nserror recordArgs(NsClosure*, NsValue* params, nssize count, NsValue* ret)
{
    seen.count = count;
    if (count > 0)
        seen.a = ns_value_get_int(params);
    if (count > 1)
        seen.b = ns_value_get_double(params + 1);
    // A null text becomes "", since a std::string must not be built from a null pointer.
    if (count > 2)
        seen.c = ns_value_get_string(params + 2) ? ns_value_get_string(params + 2) : "";
    // ret is null when the caller wants no result, as in the call of the void closure.
    if (ret)
        ns_value_set_int(ret, 42);
    // A code of its own, so the tests can see that invoking a closure returns the callback's
    // result unchanged.
    return ns_error_make(7, 2);
}

// The order here is the order in which the variable arguments are read, so the callback and the
// calls below must follow it.
const NsClosureParam kParams[] = {{"count", "nsint"}, {"scale", "nsdouble"}, {"label", "nschar[]"}};
const NsClosureParam kReturn = {"result", "nsint"};

// The arguments after record go to the closure, which takes them from the list by its declared
// types. A closure without parameters reads none.
nserror invokeVa(NsClosure* c, NsValue* ret, NsClosureRecord* record, ...)
{
    va_list args;
    va_start(args, record);
    const nserror e = ns_closure_invoke_va(c, (va_list*)&args, ret, record);
    va_end(args);
    return e;
}

TEST(NsClosure, ReadsItsDeclaredParametersAndRecordsTheCall)
{
    NsClosure c;
    ASSERT_EQ(ns_closure_construct(&c, recordArgs, kParams, 3, &kReturn), NS_NO_ERROR);
    NsValue ret;
    // Given its type beforehand so that it matches kReturn; an untyped value here would print a
    // complaint and break the check for silence below.
    ns_value_construct_type(&ret, "nsint");
    NsClosureRecord record;
    ASSERT_EQ(ns_closure_record_construct(&record, "Blur", 9), NS_NO_ERROR);
    nstest::PrintedText printed;
    // An int, a double and a text, just as declared. Writing 3.0 for the first would compile and
    // be read wrongly.
    EXPECT_EQ(invokeVa(&c, &ret, &record, 3, 0.5, "soma"), ns_error_make(7, 2));
    EXPECT_EQ(printed.take(), "");
    EXPECT_EQ(seen.count, 3u);
    EXPECT_EQ(seen.a, 3);
    EXPECT_EQ(seen.b, 0.5);
    EXPECT_EQ(seen.c, "soma");
    EXPECT_EQ(ns_value_get_int(&ret), 42);

    EXPECT_STREQ(ns_closure_record_name(&record), "Blur");
    EXPECT_EQ(record.user_value, 9u);
    EXPECT_STREQ(ns_closure_record_param(&record, 1)->name, "scale");
    // The record keeps the values of the call and finds them by parameter name; a name that was
    // not declared gives null.
    const NsValue* scale = ns_closure_record_lookup(&record, "scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(ns_value_get_double(scale), 0.5);
    // The result is in the record as well as in the caller's ret.
    EXPECT_EQ(ns_value_get_int(&record.ret_value), 42);
    EXPECT_EQ(ns_closure_record_lookup(&record, "nothing"), nullptr);
    ns_closure_record_destruct(&record);
    ns_value_destruct(&ret);
    ns_closure_destruct(&c);
}

TEST(NsClosure, WrongCountsAndTypesAreReportedAndTheCallGoesOn)
{
    NsClosure c;
    ASSERT_EQ(ns_closure_construct(&c, recordArgs, kParams, 3, &kReturn), NS_NO_ERROR);
    NsValue values[2];
    ns_value_construct(values);
    ns_value_construct(values + 1);
    ns_value_set_int(values, 5);
    // The int is in the slot for "scale", so the type check must name that parameter and leave
    // 'count' out.
    ns_value_set_int(values + 1, 6); // declared a double
    NsValue ret;
    ns_value_construct(&ret); // declared an int
    nstest::PrintedText printed;
    // Clears what an earlier test left, so the count and the first argument below can only come
    // from this call.
    seen = Seen{};
    ns_closure_invoke(&c, values, 2, &ret, nullptr);
    const std::string text = printed.take();
    EXPECT_NE(text.find("(level::critical)"), std::string::npos);
    EXPECT_NE(text.find("Invalid number of parameters(2 instead of 3) passed to closure."), std::string::npos);
    EXPECT_NE(text.find("Invalid type passed to closure parameter 'scale'."), std::string::npos);
    EXPECT_EQ(text.find("'count'"), std::string::npos);
    EXPECT_NE(text.find("Invalid type passed to closure return value 'result'."), std::string::npos);
    // The callback gets the two values actually passed, not the three declared, so a callback has
    // to check count before it reads.
    EXPECT_EQ(seen.count, 2u);
    EXPECT_EQ(seen.a, 5);
    ns_value_destruct(values);
    ns_value_destruct(values + 1);
    ns_value_destruct(&ret);
    ns_closure_destruct(&c);

    // The same closure object is constructed again after its destruct, now with no parameters and
    // a null return declaration, which makes it void.
    ASSERT_EQ(ns_closure_construct(&c, recordArgs, nullptr, 0, nullptr), NS_NO_ERROR);
    NsClosureRecord record;
    // A record may go without a name.
    ns_closure_record_construct(&record, nullptr, 0);
    EXPECT_EQ(invokeVa(&c, nullptr, &record), ns_error_make(7, 2));
    EXPECT_EQ(printed.take(), ""); // a void closure checks no return value
    EXPECT_TRUE(ns_value_is(&record.ret_value, "void"));
    EXPECT_EQ(record.num_params, 0u);
    ns_closure_record_destruct(&record);
    ns_closure_destruct(&c);
}

std::vector<float> reported;
std::vector<std::string> titles;

// Empties both lists, then returns a record whose callbacks fill them. As the lists are global,
// two collectors in use at once would mix their reports. The cancel callback is left null.
NsProgress collector()
{
    reported.clear();
    titles.clear();
    NsProgress p{};
    ns_progress_init(&p, nullptr, [](nspointer, nsfloat percent) { reported.push_back(percent); },
                     [](nspointer, const nschar* t) { titles.emplace_back(t); }, nullptr, nullptr);
    return p;
}

TEST(NsProgress, EachWholePercentageOnceAndRising)
{
    NsProgress p = collector();
    // Each of 200 steps is half a percent. Begin reports 0, the first step reaches 0.5 and stays
    // silent, and the second reports 1.
    ns_progress_num_iters(&p, 200);
    ns_progress_begin(&p);
    ns_progress_next_iter(&p);
    ns_progress_next_iter(&p);
    EXPECT_EQ(reported, (std::vector<float>{0, 1}));

    p = collector();
    // Steps of two percent: 0 at the start and then 2, 4 up to 100, which makes 51 reports without
    // a gap or a repeat.
    ns_progress_num_iters(&p, 50);
    ns_progress_begin(&p);
    for (int i = 0; i < 50; ++i)
        ns_progress_next_iter(&p);
    ASSERT_EQ(reported.size(), 51u);
    for (size_t i = 1; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], reported[i - 1] + 2);
    EXPECT_EQ(reported.back(), 100);
    // Ending after the last step must not report anything but 100 as the final value.
    ns_progress_end(&p);
    EXPECT_EQ(reported.back(), 100);

    p = collector();
    // With no count there is no percentage to work out, so a step reports nothing. A direct update
    // still goes through, and its fraction is kept.
    ns_progress_num_iters(&p, 0);
    ns_progress_begin(&p);
    ns_progress_next_iter(&p);
    ns_progress_update(&p, 33.5f);
    EXPECT_EQ(reported, (std::vector<float>{0, 33.5f})); // no steps against no count
}

TEST(NsProgress, AMissingRecordReportsNothingButTheTitleLine)
{
    nstest::PrintedText printed;
    // Code that takes an optional progress can pass null on: the calls do nothing, and a null
    // record never counts as cancelled.
    ns_progress_begin(nullptr);
    ns_progress_next_iter(nullptr);
    EXPECT_FALSE(ns_progress_cancelled(nullptr));
    // Without a record the title goes to the log with a line break added; with one, as below, it
    // goes to the title callback.
    ns_progress_set_title(nullptr, "Creating Origins...");
    EXPECT_EQ(printed.take(), "Creating Origins...\n");

    NsProgress p = collector();
    // A record whose cancel callback is null counts as not cancelled.
    EXPECT_FALSE(ns_progress_cancelled(&p));
    p.cancelled = [](nspointer) -> nsboolean { return NS_TRUE; };
    EXPECT_TRUE(ns_progress_cancelled(&p));
    ns_progress_set_title(&p, "Blur");
    EXPECT_EQ(titles, std::vector<std::string>{"Blur"});

    NsValue v;
    ns_value_construct(&v);
    // ns_value_set takes the address of the data to store, so a pointer type needs a variable that
    // holds the pointer. Passing &p itself would store the first bytes of the record instead of
    // its address.
    nspointer pp = &p;
    ns_value_set(&v, "NsProgress*", &pp);
    EXPECT_EQ(ns_value_get_progress(&v), &p);
    ns_value_destruct(&v);
}

} // namespace
