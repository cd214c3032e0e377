#pragma once
// Settings accessors. Every setting of the program is read and written through
// a small object bound to one key, made on the stack where it is needed:
//
//   int n = Pref("AdOnlineCount", 5).intValue(5);
//   Pref(kv::Value::array(...)).setValue(...);
//
// The accessor names a place — a key path below a root — and holds no value:
//   Pref         the persistent preferences ("self.delegate.pref."), saved in
//                the preference file;
//   Global       the run-time globals ("self.delegate.volatileGlobal."), for
//                this run only;
//   UserDefault  the user defaults ("values."), kept by the system.
// A getter that finds nothing stores the default it was given, so every
// setting ever asked for is saved.
//
// The key is a string or an array of strings and further arrays, joined
// without separators; dots in the joined key separate the levels of nested
// dictionaries. Values are kv::Value: reads hand out copies (a dictionary read
// and changed is stored back with setValue to take effect).
//
// Threads: stores are made on the main thread — at once there, queued to the
// main queue from any other thread (in the order made); reads run on the
// calling thread. The stores are guarded by a lock, so reads and stores never
// race.
#include <mutex>
#include <string>
#include <string_view>

#include "containers/geometry.h"
#include "foundation/stringf.h"
#include "platform/value.h"

// An object that key paths are evaluated on.
class PrefRoot {
public:
    virtual ~PrefRoot() = default;
    // The value at a dot-separated key path; null when nothing is there.
    virtual kv::Value valueForKeyPath(std::string_view path) const = 0;
    // Stores a value at a key path (null removes); a path through a missing
    // or non-dictionary entry stores nothing.
    virtual void setValueForKeyPath(const kv::Value& value, std::string_view path) = 0;
};

// The two dictionaries of the application delegate: the preferences (`pref`,
// saved in the preference file) and the run-time globals (`volatileGlobal`).
// The delegate owns one store for the whole run and makes it current; before
// that, Pref and Global reads find nothing and stores are dropped.
class PrefStore {
public:
    PrefStore();
    ~PrefStore();

    kv::Value pref() const;
    void setPref(const kv::Value& dictionary);
    kv::Value volatileGlobal() const;
    void setVolatileGlobal(const kv::Value& dictionary);

    static PrefStore* current();
    static void setCurrent(PrefStore* store);

    // Key-path access on one of the two dictionaries.
    kv::Value valueAt(bool persistent, std::string_view path) const;
    void setValueAt(bool persistent, const kv::Value& value, std::string_view path);

private:
    mutable std::mutex lock_;
    kv::Value pref_;
    kv::Value volatileGlobal_;
};

class PrefBase {
public:
    explicit PrefBase(kv::Value key);
    PrefBase(const PrefBase&) = delete;
    PrefBase& operator=(const PrefBase&) = delete;
    virtual ~PrefBase();

    virtual PrefRoot& rootObject() const = 0;
    virtual std::string keyPathPrefix() const;

    // The prefix followed by the key, worked out afresh at every access.
    std::string keyPath() const;

    // Stores value at the key path (null removes the entry).
    void setValue(const kv::Value& value) const;
    // The stored value; when there is none and a default is given, the
    // default is stored and returned.
    kv::Value value(const kv::Value& defaultValue = kv::Value()) const;
    int intValue(int defaultValue) const;
    bool boolForKey(bool defaultValue) const;
    double doubleForKey(double defaultValue) const;
    // Stored as the text "{x, y}"; a stored point value is read as well.
    vec2<double> pointForKey(vec2<double> defaultValue) const;
    // The dictionary at the key path, of the mutable kind: returned as stored
    // when it is mutable already; otherwise merged with the defaults, stored
    // and returned. Null when nothing is stored and no defaults are given.
    kv::Value mutableDictionary(const kv::Value& defaults = kv::Value()) const;
    // Deep merge of a defaults dictionary into a dictionary: entries missing
    // from current are taken from defaults, nested dictionaries are merged,
    // a stored value always wins; every dictionary of the result is mutable.
    static kv::Value mergeDefaults(kv::Value current, const kv::Value& defaults);

    kv::Value key;

private:
    kv::Value storeDefault(const kv::Value& boxedDefault) const;
};

class Pref final : public PrefBase {
public:
    explicit Pref(kv::Value key, const kv::Value& defaultValue = kv::Value());
    PrefRoot& rootObject() const override;
    std::string keyPathPrefix() const override;
};

class Global final : public PrefBase {
public:
    explicit Global(kv::Value key, const kv::Value& defaultValue = kv::Value());
    PrefRoot& rootObject() const override;
    std::string keyPathPrefix() const override;
};

class UserDefault final : public PrefBase {
public:
    explicit UserDefault(kv::Value key);
    PrefRoot& rootObject() const override;
    std::string keyPathPrefix() const override;
};

// ---- dictionary and string helpers ----

// base followed by part: a string part of non-zero length is appended, an
// array's elements are appended in order (recursively); anything else leaves
// base as it is.
std::string appendStrings(const std::string& base, const kv::Value& part);

// base followed by the formatted text (nothing appended for an empty text or
// a null format).
template <class... Args>
std::string appendFormatToString(const std::string& base, kv::FormatString format, const Args&... args)
{
    return base + stringf(format, args...);
}

// Adds every key of defaults that target lacks (no nested merge); a missing
// or immutable target becomes a new mutable dictionary.
kv::Value addMissingKeys(kv::Value target, const kv::Value& defaults);
// Stores value under key in container (a null value removes it); a missing
// container becomes a new mutable dictionary, an immutable one a mutable copy.
// Answers the container to store back. A non-dictionary container is
// answered unchanged.
kv::Value setDictionaryValue(kv::Value container, std::string_view key, const kv::Value& value);
// A mutable copy in which every nested dictionary is a mutable copy too.
kv::Value deepMutableDictionary(const kv::Value& dictionary);
// The rectangle stored under key: the default when there is none, the
// rectangle a "{{x, y}, {w, h}}" text or a stored rectangle value describes,
// and (0, 0, 0, 0) for a value of any other kind.
rectT<double> rectFromDictionary(const kv::Value& object, std::string_view key, const rectT<double>& defaultRect);

// The texts points and rectangles are stored as: "{x, y}", "{{x, y}, {w, h}}".
std::string stringFromPoint(vec2<double> p);
std::string stringFromRect(const rectT<double>& r);
vec2<double> pointFromString(const std::string& text);
rectT<double> rectFromString(const std::string& text);
