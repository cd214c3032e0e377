/*
 * Converts the program's values to keyed archives and back. An archive is a property list whose
 * $objects is a flat table of records that refer to each other by index (UID), with $top naming
 * the starting points. Reading goes from decode() or decodeTop() through decodeArchive(), which
 * picks a lazy or a whole table, to a Decoder that follows references recursively; writing goes
 * from encode() or encodeTop() to an Encoder that fills one table and writes it in binary form.
 * Objects of classes not handled here are carried as Opaque bundles of records, so that they can
 * be written out again. The entry points answer 0, or non-zero with the reason in error.
 */
#include "platform/keyed_archive.h"

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/plist.h"
#include "platform/plistDetail.h"
#include "platform/fileIO.h"

namespace kv::archive {

namespace {

// Encoder::finish() writes this under $version; decodeArchive() recognises an archive by $archiver
// instead.
constexpr std::int64_t kVersion = 100000;

// The class table: the program's own archived classes with the chain of class
// names that the archive records for each (the class itself first).
struct KeyedClass {
    const char* name;
    std::initializer_list<const char*> chain;
};
// Being listed here decides how an object is treated: a record of a listed class becomes a
// dictionary with readable fields, and such a dictionary is written back as a record of that
// class. An unlisted class is decoded by its own branch in decodeObject() or kept as Opaque.
const KeyedClass kKeyedClasses[] = {
    {"EventEnsemble", {"EventEnsemble", "NSObject"}},
    {"EventEnsembleExp", {"EventEnsembleExp", "EventEnsembleBase", "NSObject"}},
    {"EventEnsembleCell", {"EventEnsembleCell", "EventEnsembleBase", "NSObject"}},
    {"EventEnsembleChan", {"EventEnsembleChan", "EventEnsembleBase", "NSObject"}},
    {"EventEnsembleDetectSet", {"EventEnsembleDetectSet", "EventEnsembleBase", "NSObject"}},
    {"EventEnsembleEvent", {"EventEnsembleEvent", "EventEnsembleBase", "NSObject"}},
    {"EventEnsemblePlotElement", {"EventEnsemblePlotElement", "NSObject"}},
    {"EventEnsemblePlotSingle", {"EventEnsemblePlotSingle", "EventEnsemblePlotElement", "NSObject"}},
    {"EventEnsemblePlot", {"EventEnsemblePlot", "EventEnsemblePlotSingle", "EventEnsemblePlotElement", "NSObject"}},
    {"EventEnsembleClusterAnalysis", {"EventEnsembleClusterAnalysis", "NSObject"}},
    {"EventEnsembleClusterAnalysisWaveform",
     {"EventEnsembleClusterAnalysisWaveform", "EventEnsembleClusterAnalysis", "NSObject"}},
};

const KeyedClass* keyedClass(std::string_view name)
{
    // The pointer answered goes into the static table, so it stays valid after the name passed in
    // is gone.
    for (const KeyedClass& c : kKeyedClasses)
        if (name == c.name)
            return &c;
    return nullptr;
}

// In a decoded keyed object this key holds the class name as text; in an archive record it holds a
// reference to the class record.
constexpr const char* kClassKey = "$class";
constexpr const char* kBoxKey = "$boxed";

// A field of a keyed object can hold a number directly or refer to a record holding it. The
// one-entry $boxed dictionary marks the second form, so that encoding writes the number by
// reference again.
bool isBoxed(const Value& v)
{
    return v.isDictionary() && v.size() == 1 && v.entries()[0].first == kBoxKey;
}

int fail(std::string* error, std::string msg)
{
    // A null error means the caller does not want the reason; the status is the same either way.
    if (error)
        *error = std::move(msg);
    return 256;
}

// Replaces every UID inside a record by map(uid); false when map refuses one.
template <class Map>
bool remapUids(Value& v, Map&& map, int depth)
{
    // The recursion goes one level deeper per nested container, so the limit bounds the stack used
    // on deeply nested input. After a false answer v may be partly renumbered; both callers work
    // on a copy of their own and give it up.
    if (depth > plist::kMaxDepth)
        return false;
    if (auto u = v.asUid()) {
        std::optional<std::uint64_t> to = map(u->index);
        if (!to)
            return false;
        v = Value(Uid{*to});
        return true;
    }
    if (v.isArray()) {
        // Items that can neither be nor contain a reference are passed over, so itemRef() is asked
        // only for those that may change.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v.at(i).asUid() || v.at(i).isArray() || v.at(i).isDictionary())
                if (!remapUids(v.itemRef(i), map, depth + 1))
                    return false;
    } else if (v.isDictionary()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            const Entry& e = v.entries()[i];
            if (e.second.asUid() || e.second.isArray() || e.second.isDictionary())
                if (!remapUids(v.entryRef(e.first), map, depth + 1))
                    return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- decoding

// The records of an archive's object table: an array at hand, or one read
// from a binary property list record by record.
class Records {
public:
    // Both constructors keep just a pointer: the array or the lazy reader must outlive this
    // object. Exactly one of the two pointers is set, and each method chooses its path by it.
    explicit Records(const Array& items) : items_(&items) {}
    explicit Records(plist::detail::LazyBinaryArray& lazy) : lazy_(&lazy) {}

    std::uint64_t size() const { return items_ ? items_->size() : lazy_->size(); }
    // Record `index` (< size()); false with the reason.
    bool at(std::uint64_t index, Value& out, std::string& error) const
    {
        // The index is not checked here; callers compare it with size() first. An array at hand
        // cannot fail, whereas the lazy reader can.
        if (items_) {
            out = (*items_)[index];
            return true;
        }
        return lazy_->element(index, out, error);
    }
    // How often each record is referred to (counted up to 2), from the
    // references in the top level and in the records.
    std::vector<std::uint8_t> references(const Value& top) const
    {
        if (lazy_)
            return lazy_->uidReferences(size());
        // The decoder needs to know only whether a record is shared, so counting stops at 2 and a
        // byte is enough. A record that is the target of NS.objects = [3, 3] gets refs[3] = 2, and
        // a third reference leaves it there.
        std::vector<std::uint8_t> refs(size(), 0);
        auto refer = [&](const Value& v) {
            // An index outside the table is skipped here; decode() reports it if the reference is
            // followed.
            if (auto u = v.asUid(); u && u->index < refs.size() && refs[u->index] < 2)
                ++refs[u->index];
        };
        // Looks at each field and, one level down, at the items of a list field. These are the
        // places from which decodeObject() follows references, NS.keys and NS.objects being the
        // lists.
        auto referAll = [&](const Value& record) {
            for (const Entry& e : record.entries()) {
                refer(e.second);
                for (const Value& item : e.second.items())
                    refer(item);
            }
        };
        referAll(top);
        for (const Value& record : *items_)
            referAll(record);
        return refs;
    }

private:
    const Array* items_ = nullptr;
    plist::detail::LazyBinaryArray* lazy_ = nullptr;
};

class Decoder {
public:
    // `top` holds the references the decoding starts from. Only records
    // referred to more than once are kept after decoding, for the next
    // reference to share.
    Decoder(const Records& records, const Value& top)
        : objects_(records)
    {
        // The counts must be there before the first decode, since they tell which results to keep.
        // The state starts at 0 with one entry per record. The Records object is held by reference
        // and has to outlive the decoder.
        graph_.refs = records.references(top);
        graph_.state.assign(objects_.size(), 0);
    }

    bool object(const Value& ref, int depth, Value& out)
    {
        auto uid = ref.asUid();
        if (!uid)
            return bad("object reference expected");
        // The expansion count starts afresh for each starting reference and is then passed by
        // reference through the whole recursion below it, while graph_ and the class names carry
        // over between calls.
        std::uint64_t seen = 0;
        return decode(uid->index, depth, out, seen);
    }

    const std::string& error() const { return err_; }

private:
    bool bad(std::string msg)
    {
        // The first reason is kept. A failure deep inside passes through callers that add vaguer
        // ones, such as "bad dictionary object", and these must not hide the cause.
        if (err_.empty())
            err_ = "Invalid keyed archive: " + std::move(msg);
        return false;
    }

    bool record(std::uint64_t index, Value& out)
    {
        std::string why;
        if (objects_.at(index, out, why))
            return true;
        // The reader's own text is taken as it is, without the prefix that bad() adds.
        if (err_.empty())
            err_ = why;
        return false;
    }

    // Each reference followed comes through here, and decodeObject() calls back into it for nested
    // ones. Going through graph_ is what stops a record that contains itself from recursing for
    // ever and limits how far shared records can expand.
    bool decode(std::uint64_t index, int depth, Value& out, std::uint64_t& expanded)
    {
        if (index >= objects_.size())
            return bad("object reference out of range");
        static constexpr plist::detail::ObjectGraph::Words kWords{"cyclic object graph", "too many objects"};
        return graph_.decode(
            index, depth, out, expanded, kWords,
            [this](std::uint64_t i, int d, Value& o, std::uint64_t& e) { return decodeObject(i, d, o, e); },
            [this](const char* why) { return bad(why); });
    }

    // The class name of a record, empty when it has none.
    bool className(const Value& rec, std::string& name)
    {
        // A missing or malformed class reference fails the whole decoding, as the class name
        // decides how the rest of the record is read.
        const Value* c = rec.find("$class");
        if (!c)
            return bad("object without a class");
        auto uid = c->asUid();
        if (!uid || uid->index >= objects_.size())
            return bad("bad class reference");
        // Many records usually name the same class record, so its name is remembered by index and
        // a lazy table is not read again for each instance.
        if (auto known = classNames_.find(uid->index); known != classNames_.end()) {
            name = known->second;
            return true;
        }
        Value description;
        if (!record(uid->index, description))
            return false;
        const Value* n = description.find("$classname");
        if (!n || !n->isString())
            return bad("bad class description");
        name = *n->asString();
        classNames_.emplace(uid->index, name);
        return true;
    }

    bool decodeObject(std::uint64_t index, int depth, Value& out, std::uint64_t& expanded)
    {
        Value rec;
        if (!record(index, rec))
            return false;
        // Only record 0 stands for null. The text "$null" in another record is ordinary text and
        // comes out as a string.
        if (index == 0 && rec.isString() && *rec.asString() == "$null") {
            out = Value();
            return true;
        }
        // Plain values stand in the table without a class and are complete as they are. A
        // dictionary needs its class looked up; other kinds, such as a bare array, are not valid
        // as records.
        switch (rec.type()) {
        case Value::Type::String:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Bool:
        case Value::Type::Data:
            out = rec;
            return true;
        case Value::Type::Dictionary: break;
        default: return bad("unexpected object record");
        }
        std::string name;
        if (!className(rec, name))
            return false;
        // Checks only that the field is a list. Whether each item is a reference is checked by the
        // loops that follow them.
        auto uidList = [&](const char* key, std::vector<Value>& refs) {
            const Value* list = rec.find(key);
            if (!list || !list->isArray())
                return false;
            refs = list->items();
            return true;
        };
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            std::vector<Value> keys, vals;
            // Keys and objects are paired by position, so lists of different lengths cannot be
            // matched up.
            if (!uidList("NS.keys", keys) || !uidList("NS.objects", vals) || keys.size() != vals.size())
                return bad("dictionary without matching keys and objects");
            Value d = Value::dictionary(name == "NSMutableDictionary");
            bool stringKeys = true;
            std::vector<Value> decodedKeys;
            // All keys are decoded before any value, because one key that is not text sends the
            // whole record to opaque(), which starts again from the raw record.
            for (const Value& k : keys) {
                Value key;
                if (!k.asUid() || !decode(k.asUid()->index, depth + 1, key, expanded))
                    return bad("bad dictionary key");
                stringKeys = stringKeys && key.isString();
                decodedKeys.push_back(std::move(key));
            }
            if (!stringKeys)  // our dictionaries have text keys only: keep it as it came
                return opaque(index, name, out);
            // vals[i] belongs to decodedKeys[i]; the sizes were compared above and each key added
            // exactly one entry.
            for (std::size_t i = 0; i < vals.size(); ++i) {
                Value v;
                if (!vals[i].asUid() || !decode(vals[i].asUid()->index, depth + 1, v, expanded))
                    return bad("bad dictionary object");
                d.entryRef(*decodedKeys[i].asString()) = std::move(v);  // an NSNull entry stays
            }
            out = std::move(d);
            return true;
        }
        if (name == "NSArray" || name == "NSMutableArray") {
            std::vector<Value> refs;
            if (!uidList("NS.objects", refs))
                return bad("array without objects");
            Array items;
            items.reserve(refs.size());
            for (const Value& r : refs) {
                Value v;
                if (!r.asUid() || !decode(r.asUid()->index, depth + 1, v, expanded))
                    return bad("bad array object");
                items.push_back(std::move(v));
            }
            // Mutability is known only from the class name. It is kept in the value so that the
            // encoder can choose between the two classes again.
            out = Value(std::move(items), name == "NSMutableArray");
            return true;
        }
        // The text is either in NS.string or, as raw bytes, in NS.bytes; the bytes are copied
        // unchanged. Both classes give the same kind of string value, so the mutable one is not
        // told apart afterwards.
        if (name == "NSString" || name == "NSMutableString") {
            const Value* s = rec.find("NS.string");
            if (s && s->isString()) {
                out = *s;
                return true;
            }
            const Value* b = rec.find("NS.bytes");
            if (b && b->isData()) {
                out = Value(std::string(b->asData()->begin(), b->asData()->end()));
                return true;
            }
            return bad("string without text");
        }
        if (name == "NSData" || name == "NSMutableData") {
            const Value* b = rec.find("NS.data");
            // The bytes may stand in the record itself or in a record it refers to; in the second
            // case that record must decode to data.
            if (!b || !(b->isData() || b->asUid()))
                return bad("data without bytes");
            if (b->isData()) {
                out = *b;
                return true;
            }
            Value v;
            if (!decode(b->asUid()->index, depth + 1, v, expanded) || !v.isData())
                return bad("data without bytes");
            out = std::move(v);
            return true;
        }
        if (name == "NSDate") {
            const Value* t = rec.find("NS.time");
            if (!t || !t->isNumber())
                return bad("date without time");
            out = Value(Date{t->doubleValue()});
            return true;
        }
        if (name == "NSURL") {
            const Value* rel = rec.find("NS.relative");
            const Value* base = rec.find("NS.base");
            Value r, b;
            if (!rel || !rel->asUid() || !decode(rel->asUid()->index, depth + 1, r, expanded) || !r.isString())
                return bad("URL without text");
            // A reference to record 0 decodes to null, for which asUrl() gives no URL, so the base
            // stays empty. If the base URL has a base of its own, only its text is taken over.
            if (base && base->asUid() && !decode(base->asUid()->index, depth + 1, b, expanded))
                return false;
            Url url{*r.asString(), ""};
            if (const Url* bu = b.asUrl())
                url.base = bu->text;
            out = Value(std::move(url));
            return true;
        }
        if (name == "NSNull") {
            out = Value();
            return true;
        }
        if (keyedClass(name)) {
            // keyedObject() puts $class in first place, where keyedClassName() looks for it, so
            // the fields must be added after it.
            Value o = keyedObject(name);
            for (const Entry& e : rec.entries()) {
                if (e.first == kClassKey)
                    continue;
                Value v = e.second;
                // A field held directly is copied as it is; a reference is replaced by the decoded
                // value. A number 5 in the record stays 5, while a reference to a record holding 5
                // becomes {"$boxed": 5}; field() gives 5 for both.
                if (auto u = e.second.asUid()) {
                    if (!decode(u->index, depth + 1, v, expanded))
                        return false;
                    if (v.isNumber())
                        v = boxed(std::move(v));
                }
                o.entryRef(e.first) = std::move(v);  // a null field stays
            }
            out = std::move(o);
            return true;
        }
        return opaque(index, name, out);
    }

    // Keeps the record and everything it reaches. Records are renumbered from
    // 1 in the order they are reached (the object's own record first); a
    // reference to 0 stays the archive's null.
    bool opaque(std::uint64_t index, const std::string& name, Value& out)
    {
        Opaque o;
        o.className = name;
        // The walk is breadth first, and numbers are given out in the order of queueing, so record
        // n of the bundle ends up at objects[n - 1]. If the object is record 7 and refers to 9, 0,
        // 7 and 12, these become 2, 0, 1 and 3. A record already numbered is not queued again,
        // which also ends cycles.
        std::unordered_map<std::uint64_t, std::uint64_t> newIndex{{index, 1}};
        std::deque<std::uint64_t> queue{index};
        std::uint64_t next = 2;
        while (!queue.empty()) {
            std::uint64_t at = queue.front();
            queue.pop_front();
            Value rec;
            if (!record(at, rec))
                return false;
            bool ok = remapUids(
                rec,
                [&](std::uint64_t u) -> std::optional<std::uint64_t> {
                    if (u == 0)
                        return 0;
                    if (u >= objects_.size())
                        return std::nullopt;
                    auto it = newIndex.find(u);
                    if (it != newIndex.end())
                        return it->second;
                    newIndex[u] = next;
                    queue.push_back(u);
                    return next++;
                },
                0);
            if (!ok)
                return bad("bad reference inside an object of class " + name);
            // The records of classes are reached like any others, so the bundle also holds its own
            // class descriptions and does not depend on this archive any more.
            o.objects.push_back(std::move(rec));
        }
        out = Value(std::move(o));
        return true;
    }

    const Records& objects_;
    plist::detail::ObjectGraph graph_;  // the records' decoding state and the guard of cycles and expansion
    std::unordered_map<std::uint64_t, std::string> classNames_;  // of the class records met
    std::string err_;
};

// The archive whose property list has the top level `pl` and the object
// table `objects`.
int decodeArchive(const Value& pl, const Records& objects, Value& top, std::string* error)
{
    const Value* archiver = pl.find("$archiver");
    const Value* top0 = pl.find("$top");
    if (!archiver || !archiver->isString() || *archiver->asString() != "NSKeyedArchiver")
        return fail(error, "Invalid keyed archive: not made by a keyed archiver");
    if (!top0 || !top0->isDictionary() || objects.size() == 0)
        return fail(error, "Invalid keyed archive: no top or object table");
    // One decoder serves all entries of the top level, so records shared between them are known as
    // shared.
    Decoder dec(objects, *top0);
    Value result = Value::dictionary();
    for (const Entry& e : top0->entries()) {
        Value v = e.second;  // numbers and texts may stand in the top level itself
        if (e.second.asUid() && !dec.object(e.second, 0, v))
            return fail(error, dec.error());
        result.set(e.first, std::move(v));
    }
    // The caller's top is assigned only after every entry has decoded, never with part of a
    // result.
    top = std::move(result);
    return 0;
}

// The archive in `bytes` (of `file` when not null). The object table of a
// binary property list is read record by record as the records are decoded.
int decodeArchive(const std::uint8_t* bytes, std::size_t count, const MappedFile* file, Value& top,
                  std::string* error)
{
    // The length is tested first, so that the comparison does not read past a short input. Data
    // without the binary signature goes to the general reader, which builds the whole property
    // list at once.
    if (bytes && count >= 8 && std::memcmp(bytes, plist::detail::kBinaryMagic, 8) == 0) {
        plist::detail::LazyBinaryArray lazy;
        Value pl;
        bool found = false;
        if (lazy.open(bytes, count, file, "$objects", pl, found, error) != 0)
            return 256;
        if (!found)
            return fail(error, "Invalid keyed archive: no top or object table");
        // The Records object only points to lazy, which lives until this call has returned; below,
        // the same holds for the array inside pl.
        return decodeArchive(pl, Records(lazy), top, error);
    }
    Value pl;
    if (plist::read(bytes, count, pl, error) != 0)
        return 256;
    const Value* objects = pl.find("$objects");
    if (!objects || !objects->isArray())
        return fail(error, "Invalid keyed archive: no top or object table");
    return decodeArchive(pl, Records(objects->items()), top, error);
}

// ---------------------------------------------------------------- encoding

class Encoder {
public:
    // Record 0 must be "$null" before anything else is added, since a reference to 0 means null.
    // It is not entered in strings_, so a real text "$null" gets a record of its own and is not
    // read back as null.
    Encoder() { objects_.append(Value("$null")); }

    // Appends v and whatever it contains to the table and gives the index of v's record in uid,
    // which is meaningful only when the answer is true.
    bool add(const Value& v, int depth, std::uint64_t& uid)
    {
        if (depth > plist::kMaxDepth)
            return bad("nesting too deep");
        switch (v.type()) {
        case Value::Type::Null: {
            // A null among array items or dictionary entries is written as an NSNull object;
            // addKeyedObject() writes a null field as reference 0 instead.
            Value rec = Value::dictionary();
            rec.set("$class", Value(Uid{classUid("NSNull", {"NSNull", "NSObject"})}));
            uid = push(std::move(rec));
            return true;
        }
        case Value::Type::String: {
            // Equal texts share one record, including dictionary keys. Numbers, booleans and data
            // get a new record each time.
            auto it = strings_.find(*v.asString());
            if (it != strings_.end()) {
                uid = it->second;
                return true;
            }
            uid = push(v);
            strings_[*v.asString()] = uid;
            return true;
        }
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Data:
            uid = push(v);
            return true;
        case Value::Type::Date: {
            Value rec = Value::dictionary();
            rec.set("NS.time", Value(v.asDate()->secondsSince2001));
            rec.set("$class", Value(Uid{classUid("NSDate", {"NSDate", "NSObject"})}));
            uid = push(std::move(rec));
            return true;
        }
        case Value::Type::Url: {
            const Url& u = *v.asUrl();
            std::uint64_t base = 0, rel = 0;
            // An empty base leaves the reference at 0, the archive's null. Text "a" with base "b"
            // in a new encoder gives "b" at 1, the NSURL class at 2, the base URL at 3, "a" at 4
            // and the URL itself at 5.
            if (!u.base.empty() && !add(Value(Url{u.base, ""}), depth + 1, base))
                return false;
            if (!add(Value(u.text), depth + 1, rel))
                return false;
            Value rec = Value::dictionary();
            rec.set("NS.base", Value(Uid{base}));
            rec.set("NS.relative", Value(Uid{rel}));
            rec.set("$class", Value(Uid{classUid("NSURL", {"NSURL", "NSObject"})}));
            uid = push(std::move(rec));
            return true;
        }
        case Value::Type::Array: {
            // The slot is taken before the items are added, so a container comes before its
            // contents. ["x", "x"] in a new encoder gives the array at 1, "x" at 2 and the class
            // at 3, with NS.objects = [2, 2]. The slot is remembered by index, as the table grows
            // meanwhile.
            std::uint64_t self = reserve();
            Value refs = Value::array();
            for (const Value& c : v.items()) {
                std::uint64_t r;
                if (!add(c, depth + 1, r))
                    return false;
                refs.append(Value(Uid{r}));
            }
            Value rec = Value::dictionary();
            rec.set("NS.objects", refs);
            bool m = v.isMutable();
            rec.set("$class", Value(Uid{m ? classUid("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"})
                                           : classUid("NSArray", {"NSArray", "NSObject"})}));
            objects_.itemRef(self) = std::move(rec);
            uid = self;
            return true;
        }
        case Value::Type::Dictionary: {
            // A dictionary counts as a keyed object only if its first entry is $class with a
            // listed name. With another name it is written as an ordinary dictionary, $class being
            // one of its keys.
            if (const KeyedClass* kc = keyedClass(keyedClassName(v)))
                return addKeyedObject(v, *kc, depth, uid);
            std::uint64_t self = reserve();
            Value keys = Value::array(), vals = Value::array();
            for (const Entry& e : v.entries()) {
                std::uint64_t k, r;
                if (!add(Value(e.first), depth + 1, k) || !add(e.second, depth + 1, r))
                    return false;
                // The two lists grow together, which keeps each key at the position of its value,
                // as decoding requires.
                keys.append(Value(Uid{k}));
                vals.append(Value(Uid{r}));
            }
            Value rec = Value::dictionary();
            rec.set("NS.keys", keys);
            rec.set("NS.objects", vals);
            bool m = v.isMutable();
            rec.set("$class",
                    Value(Uid{m ? classUid("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"})
                                : classUid("NSDictionary", {"NSDictionary", "NSObject"})}));
            objects_.itemRef(self) = std::move(rec);
            uid = self;
            return true;
        }
        case Value::Type::Opaque: {
            const Opaque& o = *v.asOpaque();
            if (o.objects.empty())
                return bad("archived object of class " + o.className + " has no records");
            // The bundle's records go in one after another with nothing between them, so number u
            // lands at base + u - 1. With base 10, a reference to 3 becomes 12 and the object
            // itself, number 1, is at 10.
            std::uint64_t base = objects_.size();
            for (const Value& rec : o.objects) {
                Value copy = rec;
                if (!remapUids(
                        copy,
                        [&](std::uint64_t u) -> std::optional<std::uint64_t> {
                            if (u == 0)
                                return 0;
                            // Numbers start at 1, so a number equal to the count of records is
                            // still the last valid one.
                            if (u > o.objects.size())
                                return std::nullopt;
                            return base + u - 1;
                        },
                        0))
                    return bad("archived object of class " + o.className + " has a bad reference");
                objects_.append(std::move(copy));
            }
            uid = base;
            return true;
        }
        case Value::Type::Uid: return bad("a bare object reference cannot be archived");
        }
        return false;
    }

    int finish(const Value& top, Bytes& out, std::string* error)
    {
        // A table left by a failed add() may hold unfilled slots, so an encoder with an error does
        // not write.
        if (!err_.empty())
            return fail(error, err_);
        Value pl = Value::dictionary();
        pl.set("$version", Value(kVersion));
        pl.set("$archiver", "NSKeyedArchiver");
        pl.set("$top", top);
        pl.set("$objects", objects_);
        return plist::writeBinary(pl, out, error);
    }

    const std::string& error() const { return err_; }

private:
    bool bad(std::string msg)
    {
        if (err_.empty())
            err_ = "Cannot archive: " + std::move(msg);
        return false;
    }

    // The record of a keyed object: numbers in it, other fields by reference.
    bool addKeyedObject(const Value& v, const KeyedClass& kc, int depth, std::uint64_t& uid)
    {
        std::uint64_t self = reserve();
        Value rec = Value::dictionary();
        for (const Entry& e : v.entries()) {
            if (e.first == kClassKey)
                continue;
            const Value& f = e.second;
            if (f.isNumber()) {
                rec.set(e.first, f);
                continue;
            }
            // Stays 0 for a null field, which makes it a reference to "$null". A boxed number is
            // unwrapped and gets its own record, giving back the form it was read from.
            std::uint64_t r = 0;
            if (isBoxed(f)) {
                if (!add(f.entries()[0].second, depth + 1, r))
                    return false;
            } else if (!f.isNull() && !add(f, depth + 1, r)) {
                return false;
            }
            rec.set(e.first, Value(Uid{r}));
        }
        // The reference to the class record takes the place of the $class text that the loop
        // passed over.
        rec.set(kClassKey, Value(Uid{classUid(kc.name, kc.chain)}));
        objects_.itemRef(self) = std::move(rec);
        uid = self;
        return true;
    }

    std::uint64_t push(Value v)
    {
        objects_.append(std::move(v));
        return objects_.size() - 1;
    }

    // The false is a placeholder that the caller overwrites through itemRef() once the contents
    // have been added.
    std::uint64_t reserve() { return push(Value(false)); }

    // Gives each class one record, made at its first use and shared by later instances. It may
    // append to the table, so an index worked out from the table's size beforehand would no longer
    // be the next one.
    std::uint64_t classUid(const std::string& name, std::initializer_list<const char*> chain)
    {
        auto it = classes_.find(name);
        if (it != classes_.end())
            return it->second;
        Value classes = Value::array();
        for (const char* c : chain)
            classes.append(Value(c));
        Value rec = Value::dictionary();
        rec.set("$classes", classes);
        rec.set("$classname", name);
        std::uint64_t u = push(std::move(rec));
        classes_[name] = u;
        return u;
    }

    Value objects_ = Value::array();
    std::map<std::string, std::uint64_t> classes_;
    std::map<std::string, std::uint64_t> strings_;
    std::string err_;
};

} // namespace

bool isKeyedClass(std::string_view className)
{
    return keyedClass(className) != nullptr;
}

Value keyedObject(std::string_view className)
{
    Value o = Value::dictionary();
    o.set(kClassKey, Value(className));
    return o;
}

// Answers an empty string for whatever is not a keyed object. No listed class has an empty name,
// so the result can go straight to keyedClass().
std::string keyedClassName(const Value& v)
{
    if (!v.isDictionary() || v.size() == 0)
        return std::string();
    const Entry& first = v.entries()[0];
    if (first.first != kClassKey || !first.second.isString())
        return std::string();
    return *first.second.asString();
}

Value boxed(Value number)
{
    Value b = Value::dictionary(false);
    b.set(kBoxKey, std::move(number));
    return b;
}

// Hides from callers whether a number was held directly or by reference. The answer is a
// reference, so object must stay alive and unchanged while it is used.
const Value& field(const Value& object, std::string_view key)
{
    const Value& v = object.get(key);
    if (isBoxed(v))
        return v.entries()[0].second;
    return v;
}

int encodeTop(const Value& top, Bytes& out, std::string* error)
{
    if (!top.isDictionary())
        return fail(error, "Cannot archive: the top level must be a dictionary");
    // One encoder for all entries lets them share texts and class records. Each entry is written
    // as a reference, numbers included, though decoding also accepts plain values in the top
    // level.
    Encoder enc;
    Value refs = Value::dictionary();
    for (const Entry& e : top.entries()) {
        std::uint64_t uid;
        if (!enc.add(e.second, 0, uid))
            return fail(error, enc.error());
        refs.set(e.first, Value(Uid{uid}));
    }
    return enc.finish(refs, out, error);
}

int encode(const Value& root, Bytes& out, std::string* error)
{
    Value top = Value::dictionary();
    top.entryRef("root") = root;
    return encodeTop(top, out, error);
}

int decodeTop(const std::uint8_t* bytes, std::size_t count, Value& top, std::string* error)
{
    top = Value();
    return decodeArchive(bytes, count, nullptr, top, error);
}

namespace {

// The root object of the archive in `bytes` (of `file` when not null).
int rootOf(const std::uint8_t* bytes, std::size_t count, const MappedFile* file, Value& root, std::string* error)
{
    // Cleared first, so that after a failure the caller finds null and not an earlier value.
    root = Value();
    Value top;
    if (decodeArchive(bytes, count, file, top, error) != 0)
        return 256;
    if (!top.contains("root"))
        return fail(error, "Invalid keyed archive: no root object");
    root = top.get("root");
    return 0;
}

} // namespace

int decode(const std::uint8_t* bytes, std::size_t count, Value& root, std::string* error)
{
    return rootOf(bytes, count, nullptr, root, error);
}

int decode(const MappedFile& file, Value& root, std::string* error)
{
    // The status is not returned at once: a failed read of the file overrides even a decoding that
    // seemed to succeed, and its message replaces one about contents that were never really there.
    const int status = rootOf(file.data(), file.size(), &file, root, error);
    // What was read where a page failed is zeros, and what was read from a
    // file written meanwhile may be partly old and partly new.
    if (file.failed()) {
        root = Value();
        return fail(error, "Invalid keyed archive: the file was changed or cut shorter, or part of it could not be "
                           "read, while it was being read");
    }
    return status;
}

} // namespace kv::archive
