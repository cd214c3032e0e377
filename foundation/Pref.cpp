#include "foundation/Pref.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/text_codec.h"

using kv::Value;

namespace {

constexpr std::string_view kPrefPrefix = "self.delegate.pref.";
constexpr std::string_view kGlobalPrefix = "self.delegate.volatileGlobal.";
constexpr std::string_view kDefaultsPrefix = "values.";

std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = path.find('.', from);
        out.push_back(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos)
            return out;
        from = dot + 1;
    }
}

Value valueAtComponents(const Value& root, const std::vector<std::string_view>& keys, std::size_t from = 0)
{
    const Value* at = &root;
    for (std::size_t i = from; i < keys.size(); ++i) {
        at = at->find(keys[i]);
        if (!at)
            return Value();
    }
    return *at;
}

// Stores along the path inside a dictionary; a missing or non-dictionary
// step on the way stores nothing (as a message to no object does nothing).
void setAtComponents(Value& root, const std::vector<std::string_view>& keys, std::size_t from, const Value& v)
{
    if (!root.isDictionary())
        return;
    if (from + 1 == keys.size()) {
        root.set(keys[from], v);
        return;
    }
    const Value* next = root.find(keys[from]);
    if (!next || !next->isDictionary())
        return;
    setAtComponents(root.entryRef(keys[from]), keys, from + 1, v);
}

std::atomic<PrefStore*> currentStore{nullptr};

// The application object: "self.delegate.pref..." and
// "self.delegate.volatileGlobal..." reach the current store's dictionaries.
class ApplicationRoot final : public PrefRoot {
public:
    Value valueForKeyPath(std::string_view path) const override
    {
        bool persistent;
        std::string_view rest;
        PrefStore* store = currentStore.load();
        if (!store || !split(path, persistent, rest))
            return Value();
        return store->valueAt(persistent, rest);
    }

    void setValueForKeyPath(const Value& value, std::string_view path) override
    {
        bool persistent;
        std::string_view rest;
        PrefStore* store = currentStore.load();
        if (store && split(path, persistent, rest))
            store->setValueAt(persistent, value, rest);
    }

private:
    static bool split(std::string_view path, bool& persistent, std::string_view& rest)
    {
        if (path.starts_with(kPrefPrefix)) {
            persistent = true;
            rest = path.substr(kPrefPrefix.size());
            return true;
        }
        if (path.starts_with(kGlobalPrefix)) {
            persistent = false;
            rest = path.substr(kGlobalPrefix.size());
            return true;
        }
        return false;
    }
};

// The user defaults: "values.KEY..." reaches the default KEY.
class DefaultsRoot final : public PrefRoot {
public:
    Value valueForKeyPath(std::string_view path) const override
    {
        if (!path.starts_with(kDefaultsPrefix))
            return Value();
        auto keys = components(path.substr(kDefaultsPrefix.size()));
        return valueAtComponents(kv::Defaults::standard()->value(keys[0]), keys, 1);
    }

    void setValueForKeyPath(const Value& value, std::string_view path) override
    {
        if (!path.starts_with(kDefaultsPrefix))
            return;
        auto keys = components(path.substr(kDefaultsPrefix.size()));
        auto defaults = kv::Defaults::standard();
        if (keys.size() == 1) {
            defaults->setValue(keys[0], value);
            return;
        }
        std::lock_guard<std::mutex> g(lock_);  // read, change and store back as one step
        Value top = defaults->value(keys[0]);
        if (!top.isDictionary())
            return;
        setAtComponents(top, keys, 1, value);
        defaults->setValue(keys[0], top);
    }

private:
    std::mutex lock_;
};

ApplicationRoot& applicationRoot()
{
    static ApplicationRoot r;
    return r;
}

DefaultsRoot& defaultsRoot()
{
    static DefaultsRoot r;
    return r;
}

// Reads every number of a text such as "{{1, 2}, {3, 4}}", in order.
std::vector<double> numbersIn(const std::string& text, std::size_t wanted)
{
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p && out.size() < wanted) {
        if (std::strchr("0123456789+-.", *p)) {
            char* end = nullptr;
            double d = std::strtod(p, &end);
            if (end != p) {
                out.push_back(d);
                p = end;
                continue;
            }
        }
        ++p;
    }
    return out;
}

// The text of a point or rectangle kept in an archived value object.
const std::string* archivedGeometryText(const Value& v, const char* key)
{
    const kv::Opaque* o = v.asOpaque();
    if (!o || o->className != "NSValue" || o->objects.empty())
        return nullptr;
    const Value& field = o->objects[0].get(key);
    if (const std::string* s = field.asString())
        return s;
    if (auto uid = field.asUid(); uid && uid->index >= 1 && uid->index <= o->objects.size())
        return o->objects[uid->index - 1].asString();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- the store

PrefStore::PrefStore() : pref_(Value::dictionary()), volatileGlobal_(Value::dictionary()) {}

PrefStore::~PrefStore()
{
    PrefStore* self = this;
    currentStore.compare_exchange_strong(self, nullptr);
}

Value PrefStore::pref() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pref_;
}

void PrefStore::setPref(const Value& dictionary)
{
    std::lock_guard<std::mutex> g(lock_);
    pref_ = dictionary.isDictionary() ? dictionary : Value::dictionary();
}

Value PrefStore::volatileGlobal() const
{
    std::lock_guard<std::mutex> g(lock_);
    return volatileGlobal_;
}

void PrefStore::setVolatileGlobal(const Value& dictionary)
{
    std::lock_guard<std::mutex> g(lock_);
    volatileGlobal_ = dictionary.isDictionary() ? dictionary : Value::dictionary();
}

PrefStore* PrefStore::current()
{
    return currentStore.load();
}

void PrefStore::setCurrent(PrefStore* store)
{
    currentStore.store(store);
}

Value PrefStore::valueAt(bool persistent, std::string_view path) const
{
    std::lock_guard<std::mutex> g(lock_);
    return valueAtComponents(persistent ? pref_ : volatileGlobal_, components(path));
}

void PrefStore::setValueAt(bool persistent, const Value& value, std::string_view path)
{
    std::lock_guard<std::mutex> g(lock_);
    setAtComponents(persistent ? pref_ : volatileGlobal_, components(path), 0, value);
}

// ---------------------------------------------------------------- accessors

PrefBase::PrefBase(Value k) : key(std::move(k)) {}

PrefBase::~PrefBase() = default;

std::string PrefBase::keyPathPrefix() const
{
    return std::string();
}

std::string PrefBase::keyPath() const
{
    return appendStrings(keyPathPrefix(), key);
}

void PrefBase::setValue(const Value& value) const
{
    PrefRoot& root = rootObject();
    std::string path = keyPath();
    if (kv::dispatch::isMainThread()) {
        root.setValueForKeyPath(value, path);
        return;
    }
    kv::dispatch::async([&root, value, path] { root.setValueForKeyPath(value, path); });
}

Value PrefBase::storeDefault(const Value& boxedDefault) const
{
    Value stored = rootObject().valueForKeyPath(keyPath());
    if (stored.isNull() && !boxedDefault.isNull()) {
        setValue(boxedDefault);
        return boxedDefault;
    }
    return stored;
}

Value PrefBase::value(const Value& defaultValue) const
{
    return storeDefault(defaultValue);
}

int PrefBase::intValue(int defaultValue) const
{
    return storeDefault(Value(defaultValue)).intValue();
}

bool PrefBase::boolForKey(bool defaultValue) const
{
    return storeDefault(Value(defaultValue)).boolValue();
}

double PrefBase::doubleForKey(double defaultValue) const
{
    return storeDefault(Value(defaultValue)).doubleValue();
}

vec2<double> PrefBase::pointForKey(vec2<double> defaultValue) const
{
    Value v = storeDefault(Value(stringFromPoint(defaultValue)));
    if (const std::string* s = v.asString())
        return pointFromString(*s);
    if (const std::string* s = archivedGeometryText(v, "NS.pointval"))
        return pointFromString(*s);
    return {0, 0};
}

Value PrefBase::mutableDictionary(const Value& defaults) const
{
    Value stored = rootObject().valueForKeyPath(keyPath());
    if (stored.isDictionary() && stored.isMutable())
        return stored;
    Value merged = mergeDefaults(stored, defaults);
    setValue(merged);
    return merged;
}

Value PrefBase::mergeDefaults(Value current, const Value& defaultsIn)
{
    Value defaults = defaultsIn;
    if (!current.isDictionary()) {
        if (!defaults.isDictionary())
            return current;
        current = defaults;
        defaults = Value();
    }
    if (!current.isMutable())
        current = deepMutableDictionary(current);
    if (!defaults.isDictionary())
        return current;
    for (const kv::Entry& e : defaults.entries()) {
        const Value* mine = current.find(e.first);
        if (!mine)
            current = setDictionaryValue(current, e.first, mergeDefaults(e.second, Value()));
        else if (mine->isDictionary())
            current = setDictionaryValue(current, e.first, mergeDefaults(*mine, e.second));
    }
    return current;
}

Pref::Pref(Value k, const Value& defaultValue) : PrefBase(std::move(k))
{
    if (!defaultValue.isNull() && rootObject().valueForKeyPath(keyPath()).isNull())
        setValue(defaultValue);
}

PrefRoot& Pref::rootObject() const
{
    return applicationRoot();
}

std::string Pref::keyPathPrefix() const
{
    return std::string(kPrefPrefix);
}

Global::Global(Value k, const Value& defaultValue) : PrefBase(std::move(k))
{
    if (!defaultValue.isNull() && rootObject().valueForKeyPath(keyPath()).isNull())
        setValue(defaultValue);
}

PrefRoot& Global::rootObject() const
{
    return applicationRoot();
}

std::string Global::keyPathPrefix() const
{
    return std::string(kGlobalPrefix);
}

UserDefault::UserDefault(Value k) : PrefBase(std::move(k)) {}

PrefRoot& UserDefault::rootObject() const
{
    return defaultsRoot();
}

std::string UserDefault::keyPathPrefix() const
{
    return std::string(kDefaultsPrefix);
}

// ---------------------------------------------------------------- helpers

std::string appendStrings(const std::string& base, const Value& part)
{
    if (part.isArray()) {
        std::string s = base;
        for (const Value& p : part.items())
            s = appendStrings(s, p);
        return s;
    }
    if (const std::string* s = part.asString(); s && !s->empty())
        return base + *s;
    return base;
}

Value addMissingKeys(Value target, const Value& defaults)
{
    for (const kv::Entry& e : defaults.entries())
        if (!target.contains(e.first))
            target = setDictionaryValue(target, e.first, e.second);
    return target;
}

Value setDictionaryValue(Value container, std::string_view key, const Value& value)
{
    if (container.isNull())
        container = Value::dictionary();
    else if (!container.isDictionary())
        return container;
    else if (!container.isMutable())
        container = container.withMutability(true);
    container.set(key, value);
    return container;
}

Value deepMutableDictionary(const Value& dictionary)
{
    Value out = Value::dictionary();
    for (const kv::Entry& e : dictionary.entries())
        out.set(e.first, e.second.isDictionary() ? deepMutableDictionary(e.second) : e.second);
    return out;
}

rectT<double> rectFromDictionary(const Value& object, std::string_view key, const rectT<double>& defaultRect)
{
    const Value* v = object.find(key);
    if (!v || v->isNull())
        return defaultRect;
    if (const std::string* s = v->asString())
        return rectFromString(*s);
    if (const std::string* s = archivedGeometryText(*v, "NS.rectval"))
        return rectFromString(*s);
    return rectT<double>(0, 0, 0, 0);
}

std::string stringFromPoint(vec2<double> p)
{
    return "{" + kv::shortestNumberText(p.x) + ", " + kv::shortestNumberText(p.y) + "}";
}

std::string stringFromRect(const rectT<double>& r)
{
    return "{" + stringFromPoint(r.o) + ", " + stringFromPoint(r.s) + "}";
}

vec2<double> pointFromString(const std::string& text)
{
    auto n = numbersIn(text, 2);
    n.resize(2, 0.0);
    return {n[0], n[1]};
}

rectT<double> rectFromString(const std::string& text)
{
    auto n = numbersIn(text, 4);
    n.resize(4, 0.0);
    return rectT<double>(n[0], n[1], n[2], n[3]);
}
