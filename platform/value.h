#pragma once
// The program's value tree: what settings, property lists and keyed archives
// hold. A Value is null, a number (integer, real or boolean), a string
// (UTF-8), data (bytes), a date, a URL, an array, or a dictionary whose
// entries keep the order in which they were added.
//
// Values behave like plain values: copying one is cheap (arrays, dictionaries
// and data are shared until one of the copies is changed, then the changed
// copy gets its own storage). A copy handed to another thread therefore never
// changes under it. Two further kinds exist only for the archive codecs: the
// UID of a property list (an object reference inside a keyed archive) and an
// opaque archived object of a class this program does not know, kept so that
// it can be written back unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kv {

class Value;

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Entry = std::pair<std::string, Value>;

// A point in time, as seconds since 1 January 2001 00:00:00 UTC.
struct Date {
    double secondsSince2001 = 0;
    bool operator==(const Date&) const = default;
};

// A URL, for instance "file:///home/me/data/". `text` is absolute unless
// `base` is given, then it is relative to `base` (archives can store both).
struct Url {
    std::string text;
    std::string base;
    bool operator==(const Url&) const = default;
};

// The reference to an object inside a keyed archive.
struct Uid {
    std::uint64_t index = 0;
    bool operator==(const Uid&) const = default;
};

// An archived object of a class that is not decoded: its own record
// (`objects[0]`) and every record it reaches (its class description
// included). Inside them UID k refers to `objects[k - 1]` and UID 0 is the
// archive's null.
struct Opaque {
    std::string className;
    std::vector<Value> objects;
    bool operator==(const Opaque&) const;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Url, Array, Dictionary, Uid, Opaque };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(Int{i, false}) {}
    Value(long i) : v_(Int{static_cast<std::int64_t>(i), false}) {}
    Value(long long i) : v_(Int{static_cast<std::int64_t>(i), false}) {}
    Value(unsigned u) : v_(Int{static_cast<std::int64_t>(u), false}) {}
    Value(unsigned long u) : v_(Int{static_cast<std::int64_t>(u), u > INT64_MAX}) {}
    Value(unsigned long long u) : v_(Int{static_cast<std::int64_t>(u), u > INT64_MAX}) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(Bytes d) : v_(std::make_shared<Bytes>(std::move(d))) {}
    Value(Date d) : v_(d) {}
    Value(Url u) : v_(std::move(u)) {}
    Value(Uid u) : v_(u) {}
    Value(Array a, bool isMutable = true);
    Value(Opaque o) : v_(std::make_shared<const Opaque>(std::move(o))) {}

    // An empty dictionary or array; `isMutable` is remembered (archives tell a
    // mutable dictionary from an immutable one, and the settings code does too).
    static Value dictionary(bool isMutable = true);
    static Value array(bool isMutable = true);
    static Value data(const void* bytes, std::size_t count);
    static Value dictionaryOf(std::vector<Entry> entries, bool isMutable = true);

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const;   // bool, integer or real
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    // Whether an array or dictionary is of the mutable kind (false for others).
    bool isMutable() const;
    // The same container marked mutable or immutable (other values unchanged).
    Value withMutability(bool isMutable) const;

    // Exact accessors: none/empty when the value is of another type.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;  // integers only
    std::optional<double> asReal() const;           // reals only
    const std::string* asString() const;
    const Bytes* asData() const;
    std::optional<Date> asDate() const;
    const Url* asUrl() const;
    std::optional<Uid> asUid() const;
    const Opaque* asOpaque() const;
    // An integer above INT64_MAX (kept as its unsigned 64-bit value).
    bool isUnsignedInteger() const;
    std::uint64_t asUnsigned() const;

    // Numeric readings as the settings code does them: numbers convert, a
    // string is read as a number from its start (leading blanks and a sign
    // allowed, anything unreadable gives 0); other values give 0 or false.
    int intValue() const;
    long long longLongValue() const;
    double doubleValue() const;
    bool boolValue() const;

    // Arrays.
    std::size_t size() const;  // entries of an array or dictionary, bytes of data, else 0
    const Value& at(std::size_t i) const;  // null value when out of range
    const Array& items() const;            // empty for a non-array
    void append(Value v);                  // turns a non-array into an array first
    Value& itemRef(std::size_t i);         // detached, i < size()

    // Dictionaries.
    const Value* find(std::string_view key) const;  // none when absent or not a dictionary
    const Value& get(std::string_view key) const;   // null value when absent
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Stores `v` under `key` (an existing entry keeps its position); storing a
    // null value removes the entry. A non-dictionary becomes an empty mutable
    // dictionary first.
    void set(std::string_view key, Value v);
    void remove(std::string_view key);
    const std::vector<Entry>& entries() const;  // empty for a non-dictionary
    Value& entryRef(std::string_view key);      // detached; a null entry is added when absent

    // A copy that shares nothing with this value.
    Value deepCopy() const;

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

    // A short description for diagnostics and test failures.
    std::string describe() const;

private:
    struct Int {
        std::int64_t v;
        bool isUnsigned;
        bool operator==(const Int&) const = default;
    };
    struct ArrayNode {
        Array items;
        bool isMutable = true;
    };
    struct DictNode {
        std::vector<Entry> entries;
        bool isMutable = true;
        std::ptrdiff_t indexOf(std::string_view key) const;
    };
    using Storage = std::variant<std::monostate, bool, Int, double, std::string, std::shared_ptr<Bytes>, Date, Url,
                                 std::shared_ptr<ArrayNode>, std::shared_ptr<DictNode>, Uid,
                                 std::shared_ptr<const Opaque>>;

    ArrayNode& arrayForWrite();
    DictNode& dictForWrite();

    Storage v_;
};

} // namespace kv
