#include "platform/value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kv {

namespace {

const Value& nullValue()
{
    static const Value v;
    return v;
}

const Array& emptyArray()
{
    static const Array a;
    return a;
}

const std::vector<Entry>& emptyEntries()
{
    static const std::vector<Entry> e;
    return e;
}

// Reads a number from the start of a text the way the settings code expects:
// leading blanks, an optional sign, digits with an optional fraction and
// exponent; nothing readable gives 0.
double leadingNumber(const std::string& s)
{
    const char* p = s.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char* end = nullptr;
    double d = std::strtod(p, &end);
    if (end == p || !std::isfinite(d))
        return 0;
    return d;
}

long long leadingInteger(const std::string& s)
{
    const char* p = s.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    return end == p ? 0 : v;
}

// A text is true when, after blanks, it starts with Y, y, T or t, or with an
// optional sign, zeros and then a digit 1-9.
bool textIsTrue(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i == s.size())
        return false;
    char c = s[i];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't')
        return true;
    if (c == '+' || c == '-')
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

template <class To>
To clampToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= static_cast<double>(std::numeric_limits<To>::max()))
        return std::numeric_limits<To>::max();
    if (d <= static_cast<double>(std::numeric_limits<To>::min()))
        return std::numeric_limits<To>::min();
    return static_cast<To>(d);
}

} // namespace

bool Opaque::operator==(const Opaque& o) const
{
    return className == o.className && objects == o.objects;
}

Value::Value(Array a, bool isMutable) : v_(std::make_shared<ArrayNode>(ArrayNode{std::move(a), isMutable})) {}

Value Value::dictionary(bool isMutable)
{
    Value v;
    v.v_ = std::make_shared<DictNode>(DictNode{{}, isMutable});
    return v;
}

Value Value::array(bool isMutable)
{
    return Value(Array{}, isMutable);
}

Value Value::data(const void* bytes, std::size_t count)
{
    auto p = static_cast<const std::uint8_t*>(bytes);
    return Value(Bytes(p, p + (p ? count : 0)));
}

Value Value::dictionaryOf(std::vector<Entry> entries, bool isMutable)
{
    Value v = dictionary(isMutable);
    for (auto& e : entries)
        v.set(e.first, std::move(e.second));
    return v;
}

Value::Type Value::type() const
{
    switch (v_.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: return Type::Integer;
    case 3: return Type::Real;
    case 4: return Type::String;
    case 5: return Type::Data;
    case 6: return Type::Date;
    case 7: return Type::Url;
    case 8: return Type::Array;
    case 9: return Type::Dictionary;
    case 10: return Type::Uid;
    default: return Type::Opaque;
    }
}

bool Value::isNumber() const
{
    auto t = type();
    return t == Type::Bool || t == Type::Integer || t == Type::Real;
}

bool Value::isMutable() const
{
    if (auto a = std::get_if<std::shared_ptr<ArrayNode>>(&v_))
        return (*a)->isMutable;
    if (auto d = std::get_if<std::shared_ptr<DictNode>>(&v_))
        return (*d)->isMutable;
    return false;
}

Value Value::withMutability(bool isMutable) const
{
    Value v = *this;
    if (v.isArray() && v.isMutable() != isMutable)
        v.arrayForWrite().isMutable = isMutable;
    else if (v.isDictionary() && v.isMutable() != isMutable)
        v.dictForWrite().isMutable = isMutable;
    return v;
}

std::optional<bool> Value::asBool() const
{
    if (auto b = std::get_if<bool>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const
{
    if (auto i = std::get_if<Int>(&v_))
        return i->v;
    return std::nullopt;
}

std::optional<double> Value::asReal() const
{
    if (auto d = std::get_if<double>(&v_))
        return *d;
    return std::nullopt;
}

const std::string* Value::asString() const
{
    return std::get_if<std::string>(&v_);
}

const Bytes* Value::asData() const
{
    if (auto d = std::get_if<std::shared_ptr<Bytes>>(&v_))
        return d->get();
    return nullptr;
}

std::optional<Date> Value::asDate() const
{
    if (auto d = std::get_if<Date>(&v_))
        return *d;
    return std::nullopt;
}

const Url* Value::asUrl() const
{
    return std::get_if<Url>(&v_);
}

std::optional<Uid> Value::asUid() const
{
    if (auto u = std::get_if<Uid>(&v_))
        return *u;
    return std::nullopt;
}

const Opaque* Value::asOpaque() const
{
    if (auto o = std::get_if<std::shared_ptr<const Opaque>>(&v_))
        return o->get();
    return nullptr;
}

bool Value::isUnsignedInteger() const
{
    auto i = std::get_if<Int>(&v_);
    return i && i->isUnsigned;
}

std::uint64_t Value::asUnsigned() const
{
    if (auto i = std::get_if<Int>(&v_))
        return static_cast<std::uint64_t>(i->v);
    return 0;
}

long long Value::longLongValue() const
{
    if (auto i = std::get_if<Int>(&v_))
        return i->isUnsigned ? std::numeric_limits<long long>::max() : i->v;
    if (auto b = std::get_if<bool>(&v_))
        return *b ? 1 : 0;
    if (auto d = std::get_if<double>(&v_))
        return clampToInt<long long>(*d);
    if (auto s = std::get_if<std::string>(&v_))
        return leadingInteger(*s);
    return 0;
}

int Value::intValue() const
{
    if (auto d = std::get_if<double>(&v_))
        return clampToInt<int>(*d);
    if (auto s = std::get_if<std::string>(&v_))
        return clampToInt<int>(static_cast<double>(leadingInteger(*s)));
    long long v = longLongValue();
    // Numbers wider than int keep their low 32 bits, as a C conversion would.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

double Value::doubleValue() const
{
    if (auto d = std::get_if<double>(&v_))
        return *d;
    if (auto i = std::get_if<Int>(&v_))
        return i->isUnsigned ? static_cast<double>(static_cast<std::uint64_t>(i->v)) : static_cast<double>(i->v);
    if (auto b = std::get_if<bool>(&v_))
        return *b ? 1.0 : 0.0;
    if (auto s = std::get_if<std::string>(&v_))
        return leadingNumber(*s);
    return 0;
}

bool Value::boolValue() const
{
    if (auto b = std::get_if<bool>(&v_))
        return *b;
    if (auto i = std::get_if<Int>(&v_))
        return i->v != 0;
    if (auto d = std::get_if<double>(&v_))
        return *d != 0;
    if (auto s = std::get_if<std::string>(&v_))
        return textIsTrue(*s);
    return false;
}

std::size_t Value::size() const
{
    if (auto a = std::get_if<std::shared_ptr<ArrayNode>>(&v_))
        return (*a)->items.size();
    if (auto d = std::get_if<std::shared_ptr<DictNode>>(&v_))
        return (*d)->entries.size();
    if (auto b = asData())
        return b->size();
    return 0;
}

const Value& Value::at(std::size_t i) const
{
    const Array& a = items();
    return i < a.size() ? a[i] : nullValue();
}

const Array& Value::items() const
{
    if (auto a = std::get_if<std::shared_ptr<ArrayNode>>(&v_))
        return (*a)->items;
    return emptyArray();
}

Value::ArrayNode& Value::arrayForWrite()
{
    auto a = std::get_if<std::shared_ptr<ArrayNode>>(&v_);
    if (!a) {
        v_ = std::make_shared<ArrayNode>();
        a = std::get_if<std::shared_ptr<ArrayNode>>(&v_);
    } else if (a->use_count() > 1) {
        *a = std::make_shared<ArrayNode>(**a);
    }
    return **a;
}

Value::DictNode& Value::dictForWrite()
{
    auto d = std::get_if<std::shared_ptr<DictNode>>(&v_);
    if (!d) {
        v_ = std::make_shared<DictNode>();
        d = std::get_if<std::shared_ptr<DictNode>>(&v_);
    } else if (d->use_count() > 1) {
        *d = std::make_shared<DictNode>(**d);
    }
    return **d;
}

void Value::append(Value v)
{
    arrayForWrite().items.push_back(std::move(v));
}

Value& Value::itemRef(std::size_t i)
{
    return arrayForWrite().items.at(i);
}

std::ptrdiff_t Value::DictNode::indexOf(std::string_view key) const
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == key)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

const Value* Value::find(std::string_view key) const
{
    auto d = std::get_if<std::shared_ptr<DictNode>>(&v_);
    if (!d)
        return nullptr;
    auto i = (*d)->indexOf(key);
    return i < 0 ? nullptr : &(*d)->entries[static_cast<std::size_t>(i)].second;
}

const Value& Value::get(std::string_view key) const
{
    auto p = find(key);
    return p ? *p : nullValue();
}

void Value::set(std::string_view key, Value v)
{
    if (v.isNull()) {
        if (!isDictionary())
            dictForWrite();
        remove(key);
        return;
    }
    DictNode& d = dictForWrite();
    auto i = d.indexOf(key);
    if (i < 0)
        d.entries.emplace_back(std::string(key), std::move(v));
    else
        d.entries[static_cast<std::size_t>(i)].second = std::move(v);
}

void Value::remove(std::string_view key)
{
    if (!contains(key))
        return;
    DictNode& d = dictForWrite();
    d.entries.erase(d.entries.begin() + d.indexOf(key));
}

const std::vector<Entry>& Value::entries() const
{
    if (auto d = std::get_if<std::shared_ptr<DictNode>>(&v_))
        return (*d)->entries;
    return emptyEntries();
}

Value& Value::entryRef(std::string_view key)
{
    DictNode& d = dictForWrite();
    auto i = d.indexOf(key);
    if (i >= 0)
        return d.entries[static_cast<std::size_t>(i)].second;
    d.entries.emplace_back(std::string(key), Value());
    return d.entries.back().second;
}

Value Value::deepCopy() const
{
    if (auto a = std::get_if<std::shared_ptr<ArrayNode>>(&v_)) {
        Array items;
        items.reserve((*a)->items.size());
        for (const Value& v : (*a)->items)
            items.push_back(v.deepCopy());
        return Value(std::move(items), (*a)->isMutable);
    }
    if (auto d = std::get_if<std::shared_ptr<DictNode>>(&v_)) {
        Value r = dictionary((*d)->isMutable);
        auto& out = r.dictForWrite().entries;
        out.reserve((*d)->entries.size());
        for (const Entry& e : (*d)->entries)
            out.emplace_back(e.first, e.second.deepCopy());
        return r;
    }
    if (auto b = asData())
        return Value(Bytes(*b));
    return *this;
}

bool Value::operator==(const Value& o) const
{
    if (v_.index() != o.v_.index())
        return false;
    switch (type()) {
    case Type::Data: return *asData() == *o.asData();
    case Type::Array: return items() == o.items();
    case Type::Dictionary: return entries() == o.entries();
    case Type::Opaque: return *asOpaque() == *o.asOpaque();
    default: return v_ == o.v_;
    }
}

std::string Value::describe() const
{
    char buf[64];
    switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return *asBool() ? "true" : "false";
    case Type::Integer:
        if (isUnsignedInteger())
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(asUnsigned()));
        else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*asInteger()));
        return buf;
    case Type::Real: std::snprintf(buf, sizeof buf, "%.17g", *asReal()); return buf;
    case Type::String: return "\"" + *asString() + "\"";
    case Type::Data: std::snprintf(buf, sizeof buf, "<%zu bytes>", asData()->size()); return buf;
    case Type::Date: std::snprintf(buf, sizeof buf, "date(%.17g)", asDate()->secondsSince2001); return buf;
    case Type::Url: return "url(" + asUrl()->text + (asUrl()->base.empty() ? "" : " base " + asUrl()->base) + ")";
    case Type::Uid: std::snprintf(buf, sizeof buf, "uid(%llu)", static_cast<unsigned long long>(asUid()->index)); return buf;
    case Type::Opaque: return "opaque(" + asOpaque()->className + ")";
    case Type::Array: {
        std::string s = "[";
        for (std::size_t i = 0; i < items().size(); ++i)
            s += (i ? ", " : "") + items()[i].describe();
        return s + "]";
    }
    case Type::Dictionary: {
        std::string s = "{";
        bool first = true;
        for (const Entry& e : entries()) {
            s += (first ? "" : ", ") + e.first + ": " + e.second.describe();
            first = false;
        }
        return s + "}";
    }
    }
    return "?";
}

} // namespace kv
