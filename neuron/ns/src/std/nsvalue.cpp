// Maps type names to heap records holding a size and callbacks, and uses those records to fill,
// copy, read and release tagged values. ns_value_db_init must run before a registration can
// succeed. A setter locks the registry, finds the record, finalizes the old content, then copies
// in the new bytes and points the value at the record's name. Lookups try a small per-thread cache
// first, and destruction and _ns_value_init skip the mutex when that cache has the type. The
// getters read the payload bytes with no look at the type.
#define NS_MODULE "ns/src/std/nsvalue"
#include "neuron/ns/src/std/nsvalue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"

namespace {

NsHashTable registry;
nsboolean _ns_value_db_did_init = NS_FALSE;
// Starts uncreated, and no function here creates it: that has to be done through the pointer
// ns_value_db_mutex returns. Until then each lockRegistry call reports a failure and its caller
// goes on unlocked.
NsMutex registryMutex = {nullptr, NS_FALSE};

// The same text is registered as a standard type of size 0 with no finalizer, so finalizing an
// empty value finds a record and passes its check.
const nschar* const kUnknown = "<unknown>";

// Takes the registry's mutex; one never created is a failed lock, reported
// and gone on without.
bool lockRegistry()
{
    if (!ns_mutex_is_created(&registryMutex)) {
        ns_warning(NS_WARNING_LEVEL_CRITICAL NS_LOCATION " __FUNCTION__ failed.");
        return false;
    }
    ns_mutex_lock(&registryMutex);
    return true;
}

// Takes lockRegistry's result, so that a mutex that was never locked is not unlocked.
void unlockRegistry(bool locked)
{
    if (locked)
        ns_mutex_unlock(&registryMutex);
}

// Types are registered once and only ever removed all together, so a type a
// thread found stays that type until the registry is made anew: each thread
// keeps the last few it found, valid while the registry's generation is the
// one they were found in.
std::atomic<std::uint64_t> registryGeneration{1};

// The loop stops at the first difference or at the end of a; the final compare is true only if
// both ended together. "nsint" against "nsint8" stops at the terminator against '8' and gives
// false.
bool sameText(const nschar* a, const nschar* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A ring of four borrowed record pointers; the registry owns the records. The starting generation
// 0 never equals the registry's, which starts at 1, so a new thread's cache misses until its first
// keep.
struct FoundTypes {
    static constexpr int kSize = 4;
    std::uint64_t generation = 0;
    std::array<NsValueType*, kSize> types{};
    int next = 0;

    NsValueType* find(const nschar* name)
    {
        // Entries of another generation may point at freed records, so they are rejected before
        // one is dereferenced.
        if (generation != registryGeneration.load(std::memory_order_acquire))
            return nullptr;
        // A value's own type name is the registered one: the pointers match
        // before any text is compared.
        for (NsValueType* t : types)
            if (t && t->name == name)
                return t;
        for (NsValueType* t : types)
            if (t && sameText(t->name, name))
                return t;
        return nullptr;
    }
    void keep(NsValueType* type)
    {
        const std::uint64_t g = registryGeneration.load(std::memory_order_acquire);
        // The first keep after a registry change drops all the old entries; otherwise taking on
        // the new generation would make stale pointers look valid.
        if (generation != g) {
            types.fill(nullptr);
            generation = g;
        }
        types[std::size_t(next)] = type;
        // The oldest entry is overwritten next: slots go 0, 1, 2, 3, then 0 again.
        next = (next + 1) % kSize;
    }
};

thread_local FoundTypes foundTypes;

// Returns null for an unknown name or before ns_value_db_init. A cache miss reads the shared hash
// table, so the caller should hold the registry's mutex.
NsValueType* lookupType(const nschar* name)
{
    if (NsValueType* t = foundTypes.find(name))
        return t;
    nspointer type = nullptr;
    if (!_ns_value_db_did_init || !ns_hash_table_lookup(&registry, name, &type))
        return nullptr;
    // Only successful lookups are cached. A missing name may be registered later without a change
    // of generation, so a remembered miss could go wrong.
    foundTypes.keep(static_cast<NsValueType*>(type));
    return static_cast<NsValueType*>(type);
}

// Step shared by set, set_type, set_va and destruct: finalize the current
// content and leave the value of no type.
void finalizeContent(NsValue* value)
{
    NsValueType* type = nullptr;
    // The assignment is inside the check's argument, so the check must evaluate it in every build;
    // type stays null otherwise.
    ns_verify( ( type = lookupType( value->type ) ) != nullptr );
    if (type && type->finalize)
        type->finalize(value);
    // Only the tag is reset here. A type without a finalizer leaves its old bytes in the payload.
    value->type = kUnknown;
}

// The old content is finalized before source is read, so source must not point into content that
// the finalizer clears or frees. An unregistered name leaves the value as "<unknown>".
void setUnlocked(NsValue* value, const nschar* name, nsconstpointer source)
{
    finalizeContent(value);
    NsValueType* type = nullptr;
    ns_verify( ( type = lookupType( name ) ) != nullptr );
    if (!type)
        return;
    // The record's own name is stored rather than the caller's pointer: it lives as long as the
    // registry and lets FoundTypes::find match by pointer.
    value->type = type->name;
    // Bytes past the type's size keep their former contents: setting an nsint over an nsdouble
    // rewrites bytes 0 to 3 and leaves 4 to 7.
    std::memcpy(value->payload, source, type->size);
}

// ---- the standard types ----

enum class Fetch { None, Int8, Int16, Int32, Int64, Double, Float, Text };

// size is the number of payload bytes stored; fetch says how the argument is read from a va_list,
// where small types arrive widened.
struct StdType {
    const nschar* name;
    nssize size;
    Fetch fetch;
};

// A row's index also picks its fetcher in kFetchers. Pointer types are read as 8-byte integers and
// stay borrowed; "nschar[]" instead owns a heap copy of its text.
const StdType kStdTypes[] = {
    {"nschar", 1, Fetch::Int8},         {"nschar*", 8, Fetch::Int64},     {"nsuchar", 1, Fetch::Int8},
    {"nsuchar*", 8, Fetch::Int64},      {"nsshort", 2, Fetch::Int16},     {"nsshort*", 8, Fetch::Int64},
    {"nsushort", 2, Fetch::Int16},      {"nsushort*", 8, Fetch::Int64},   {"nsint", 4, Fetch::Int32},
    {"nsint*", 8, Fetch::Int64},        {"nsuint", 4, Fetch::Int32},      {"nsuint*", 8, Fetch::Int64},
    {"nslong", 8, Fetch::Int64},        {"nslong*", 8, Fetch::Int64},     {"nsulong", 8, Fetch::Int64},
    {"nsulong*", 8, Fetch::Int64},      {"nsfloat", 4, Fetch::Float},     {"nsfloat*", 8, Fetch::Int64},
    {"nsdouble", 8, Fetch::Double},     {"nsdouble*", 8, Fetch::Int64},   {"nspointer", 8, Fetch::Int64},
    {"nsconstpointer", 8, Fetch::Int64}, {"nsboolean", 4, Fetch::Int32},  {"nsboolean*", 8, Fetch::Int64},
    {"nssize", 8, Fetch::Int64},        {"nssize*", 8, Fetch::Int64},     {"nsenum", 4, Fetch::Int32},
    {"nsenum*", 8, Fetch::Int64},       {"nslonglong", 8, Fetch::Int64},  {"nslonglong*", 8, Fetch::Int64},
    {"nsulonglong", 8, Fetch::Int64},   {"nsulonglong*", 8, Fetch::Int64}, {"nsint8", 1, Fetch::Int8},
    {"nsint8*", 8, Fetch::Int64},       {"nsuint8", 1, Fetch::Int8},      {"nsuint8*", 8, Fetch::Int64},
    {"nsint16", 2, Fetch::Int16},       {"nsint16*", 8, Fetch::Int64},    {"nsuint16", 2, Fetch::Int16},
    {"nsuint16*", 8, Fetch::Int64},     {"nsint32", 4, Fetch::Int32},     {"nsint32*", 8, Fetch::Int64},
    {"nsuint32", 4, Fetch::Int32},      {"nsuint32*", 8, Fetch::Int64},   {"nsfloat32", 4, Fetch::Float},
    {"nsfloat32*", 8, Fetch::Int64},    {"nsfloat64", 8, Fetch::Double},  {"nsfloat64*", 8, Fetch::Int64},
    {"nsint64", 8, Fetch::Int64},       {"nsint64*", 8, Fetch::Int64},    {"nsuint64", 8, Fetch::Int64},
    {"nsuint64*", 8, Fetch::Int64},     {"<unknown>", 0, Fetch::None},    {"void", 0, Fetch::None},
    {"NsFunc", 8, Fetch::Int64},        {"nschar[]", 8, Fetch::Text},
};
constexpr nssize kNumStdTypes = sizeof kStdTypes / sizeof kStdTypes[0];
static_assert(kNumStdTypes == 56);

// A fetch callback is told only the value and the list, not the type, so each row gets its own
// instance with its index built in. It runs under the mutex taken by ns_value_set_va and therefore
// stores through the unsync setter.
template <nssize I>
void fetchStd(NsValue* value, va_list* args)
{
    const StdType& t = kStdTypes[I];
    switch (t.fetch) {
    case Fetch::Int8: {
        // Variadic arguments narrower than int are promoted to int, so an int is read and its low
        // byte kept: 300 is stored as 44.
        const auto b = nsuint8(va_arg(*args, int));
        ns_value_set_unsync(value, t.name, &b);
        break;
    }
    case Fetch::Int16: {
        const auto w = nsuint16(va_arg(*args, int));
        ns_value_set_unsync(value, t.name, &w);
        break;
    }
    case Fetch::Int32: {
        const nsint32 n = va_arg(*args, nsint32);
        ns_value_set_unsync(value, t.name, &n);
        break;
    }
    case Fetch::Int64: {
        const nsint64 n = va_arg(*args, nsint64);
        ns_value_set_unsync(value, t.name, &n);
        break;
    }
    case Fetch::Double: {
        const nsdouble d = va_arg(*args, nsdouble);
        ns_value_set_unsync(value, t.name, &d);
        break;
    }
    case Fetch::Float: {
        // A float argument is promoted to double in a variadic call; reading it as a float would
        // be undefined.
        const auto f = nsfloat(va_arg(*args, nsdouble));
        ns_value_set_unsync(value, t.name, &f);
        break;
    }
    case Fetch::Text: {
        const nschar* s = va_arg(*args, const nschar*);
        // The payload receives the copy's address and the value owns it from then on; a null text
        // is stored as null.
        nschar* copy = s ? ns_ascii_strdup(s) : nullptr;
        ns_value_set_unsync(value, t.name, &copy);
        break;
    }
    case Fetch::None:
        break;
    }
}

template <nssize... I>
constexpr auto makeFetchers(std::index_sequence<I...>)
{
    return std::array<NsValueFetchFunc, sizeof...(I)>{&fetchStd<I>...};
}
constexpr auto kFetchers = makeFetchers(std::make_index_sequence<kNumStdTypes>());

// The text type's init and finalize: release the held text.
void releaseText(NsValue* value)
{
    nschar* s;
    std::memcpy(&s, value->payload, sizeof s);
    std::free(s);
    // Clearing the pointer makes a second release harmless, since freeing null does nothing.
    std::memset(value->payload, 0, sizeof value->payload);
}

} // namespace

nserror ns_value_db_init()
{
    ns_verify( ! _ns_value_db_did_init );
    if (_ns_value_db_did_init)
        return NS_NO_ERROR;
    // A key is the name field inside its own record, so one free per entry releases both and no
    // separate key release is wanted.
    const nserror e = ns_hash_table_construct(&registry, ns_ascii_hash, ns_ascii_streq_keys, nullptr, std::free);
    if (!ns_is_error(e))
        _ns_value_db_did_init = NS_TRUE;
    return e;
}

void ns_value_db_finalize()
{
    // The generation moves on before the records are freed, so later cache lookups reject pointers
    // into the old registry.
    registryGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (_ns_value_db_did_init)
        ns_hash_table_destruct(&registry);
    _ns_value_db_did_init = NS_FALSE;
}

NsMutex* ns_value_db_mutex()
{
    return &registryMutex;
}

NsHashTable* ns_value_db()
{
    return &registry;
}

// Registering a name again returns no error and leaves the first record as it is, even if the size
// or callbacks differ.
nserror ns_value_register(const nschar* name, nssize size, NsValueInitFunc init, NsValueFinalizeFunc finalize,
                          NsValueFetchFunc fetch)
{
    const bool locked = lockRegistry();
    nserror e = NS_NO_ERROR;
    if (!_ns_value_db_did_init) {
        e = ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_CRITICAL);
    } else if (!ns_hash_table_contains(&registry, name)) {
        ns_verify( size <= 16 );
        ns_verify( ns_ascii_strlen( name ) < 64 );
        // 16 is the payload's size, and 63 characters plus the terminator fill the 64-byte name.
        if (size > 16 || ns_ascii_strlen(name) >= 64) {
            e = ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_CRITICAL);
        } else {
            auto* type = static_cast<NsValueType*>(std::calloc(1, sizeof(NsValueType)));
            if (!type) {
                e = ns_error_nomem();
            } else {
                type->size = size;
                type->init = init;
                type->finalize = finalize;
                type->fetch = fetch;
                ns_ascii_strcpy(type->name, name);
                // The key must be the record's name, already copied, because the caller's string
                // may not last. If the insert fails the record is still owned here and is freed.
                if (ns_is_error(e = ns_hash_table_insert(&registry, type->name, type)))
                    std::free(type);
            }
        }
    }
    unlockRegistry(locked);
    return e;
}

nserror ns_value_db_register_std_types()
{
    for (nssize i = 0; i < kNumStdTypes; ++i) {
        const StdType& t = kStdTypes[i];
        const bool text = t.fetch == Fetch::Text;
        // Types with Fetch::None get no fetcher, so ns_value_set_va reads no argument for them.
        // Types registered before an error stay registered.
        const nserror e = ns_value_register(t.name, t.size, text ? releaseText : nullptr, text ? releaseText : nullptr,
                                            t.fetch == Fetch::None ? nullptr : kFetchers[i]);
        if (ns_is_error(e))
            return e;
    }
    return NS_NO_ERROR;
}

nsboolean ns_value_is_registered_unsync(const nschar* name)
{
    return lookupType(name) != nullptr;
}

nsboolean ns_value_is_registered(const nschar* name)
{
    const bool locked = lockRegistry();
    const nsboolean found = ns_value_is_registered_unsync(name);
    unlockRegistry(locked);
    return found;
}

// Overwrites without finalizing, so it is for raw memory; used on a value that holds a text it
// would lose that text.
void ns_value_construct(NsValue* value)
{
    value->type = kUnknown;
    std::memset(value->payload, 0, sizeof value->payload);
}

void ns_value_construct_type(NsValue* value, const nschar* type)
{
    ns_value_construct(value);
    ns_value_set_type(value, type);
}

void ns_value_destruct(NsValue* value)
{
    // A cached record can be used without the mutex because records are not changed after
    // registration.
    if (const NsValueType* type = foundTypes.find(value->type)) {
        if (type->finalize)
            type->finalize(value);
        value->type = kUnknown;
        return;
    }
    const bool locked = lockRegistry();
    finalizeContent(value);
    unlockRegistry(locked);
}

void ns_value_set_type(NsValue* value, const nschar* name)
{
    const bool locked = lockRegistry();
    ns_verify( ns_value_is_registered_unsync( name ) );
    finalizeContent(value);
    NsValueType* type = lookupType(name);
    // An unregistered name is reported, then kept as the caller's pointer, which must in that case
    // outlive its use in the value.
    value->type = type ? type->name : name;
    if (type && type->init)
        type->init(value);
    unlockRegistry(locked);
}

nsboolean ns_value_is(const NsValue* value, const nschar* type)
{
    return ns_ascii_streq(value->type, type);
}

void ns_value_set(NsValue* value, const nschar* name, nsconstpointer source)
{
    const bool locked = lockRegistry();
    ns_verify( ns_value_is_registered_unsync( name ) );
    setUnlocked(value, name, source);
    unlockRegistry(locked);
}

void _ns_value_init(NsValue* value, const nschar* name, nsconstpointer source)
{
    // Nothing is finalized on either path. On the slower path an unregistered name leaves the
    // value as it was.
    if (const NsValueType* type = foundTypes.find(name)) {
        value->type = type->name;
        std::memcpy(value->payload, source, type->size);
        return;
    }
    const bool locked = lockRegistry();
    NsValueType* type = nullptr;
    ns_verify( ( type = lookupType( name ) ) != nullptr );
    if (type) {
        value->type = type->name;
        std::memcpy(value->payload, source, type->size);
    }
    unlockRegistry(locked);
}

// For code that already holds the registry's mutex, such as the fetch callbacks.
void ns_value_set_unsync(NsValue* value, const nschar* name, nsconstpointer source)
{
    ns_verify( ns_value_is_registered_unsync( name ) );
    setUnlocked(value, name, source);
}

void ns_value_set_va(NsValue* value, const nschar* name, va_list* args)
{
    const bool locked = lockRegistry();
    ns_verify( ns_value_is_registered_unsync( name ) );
    finalizeContent(value);
    NsValueType* type = lookupType(name);
    // The fetcher stores through ns_value_set_unsync, which finalizes again; that is harmless, as
    // the value is "<unknown>" by now. Without a fetcher the list does not advance.
    if (type && type->fetch)
        type->fetch(value, args);
    unlockRegistry(locked);
}

void ns_value_copy(NsValue* dest, const NsValue* src)
{
    // Copying a value onto itself would release its text before reading it.
    if (dest == src)
        return;
    const bool locked = lockRegistry();
    finalizeContent(dest);
    NsValueType* type = lookupType(src->type);
    if (type) {
        dest->type = type->name;
        std::memcpy(dest->payload, src->payload, type->size);
        // The text type is recognized by its finalizer. Other types are copied byte for byte, so a
        // pointer payload is shared by both values.
        if (type->finalize == releaseText) {
            // Two values never share one text: each releases its own.
            nschar* s;
            std::memcpy(&s, src->payload, sizeof s);
            s = s ? ns_ascii_strdup(s) : nullptr;
            std::memcpy(dest->payload, &s, sizeof s);
        }
    }
    unlockRegistry(locked);
}

void ns_value_set_int(NsValue* value, nsint n) { ns_value_set(value, "nsint", &n); }
void ns_value_set_float(NsValue* value, nsfloat f) { ns_value_set(value, "nsfloat", &f); }
void ns_value_set_double(NsValue* value, nsdouble d) { ns_value_set(value, "nsdouble", &d); }
void ns_value_set_boolean(NsValue* value, nsboolean b) { ns_value_set(value, "nsboolean", &b); }

void ns_value_set_string(NsValue* value, const nschar* s)
{
    // The copy is made before ns_value_set releases the old text, so s may be the text this value
    // already holds.
    nschar* copy = s ? ns_ascii_strdup(s) : nullptr;
    ns_value_set(value, "nschar[]", &copy);
}

namespace {
// Reinterprets the leading bytes and converts nothing: an nsdouble of 1.0 read as nsint gives 0 on
// a little-endian machine. The caller must know the type, for example from ns_value_is.
template <class T>
T payloadAs(const NsValue* value)
{
    T t;
    std::memcpy(&t, value->payload, sizeof t);
    return t;
}
} // namespace

nsint ns_value_get_int(const NsValue* value) { return payloadAs<nsint>(value); }
nsboolean ns_value_get_boolean(const NsValue* value) { return payloadAs<nsboolean>(value); }
nsenum ns_value_get_enum(const NsValue* value) { return payloadAs<nsenum>(value); }
nsfloat ns_value_get_float(const NsValue* value) { return payloadAs<nsfloat>(value); }
nsdouble ns_value_get_double(const NsValue* value) { return payloadAs<nsdouble>(value); }
nssize ns_value_get_size(const NsValue* value) { return payloadAs<nssize>(value); }
nspointer ns_value_get_pointer(const NsValue* value) { return payloadAs<nspointer>(value); }
nsconstpointer ns_value_get_const_pointer(const NsValue* value) { return payloadAs<nsconstpointer>(value); }
nschar* ns_value_get_char_ptr(const NsValue* value) { return payloadAs<nschar*>(value); }
nsdouble* ns_value_get_double_ptr(const NsValue* value) { return payloadAs<nsdouble*>(value); }
nssize* ns_value_get_size_ptr(const NsValue* value) { return payloadAs<nssize*>(value); }
// The text still belongs to the value and is gone once the value is set again or destructed.
const nschar* ns_value_get_string(const NsValue* value) { return payloadAs<const nschar*>(value); }
nspointer ns_value_payload(NsValue* value) { return value->payload; }
