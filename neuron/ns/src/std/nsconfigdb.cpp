#define NS_MODULE "ns/src/std/nsconfigdb"
#include "neuron/ns/src/std/nsconfigdb.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"

namespace {

constexpr nsint kGroupKind = 1;
constexpr nsint kKeyKind = 2;
const nschar* const kTypeNames[] = {"nschar[]", "nsint", "nsboolean", "nsdouble"};

// A key record and its name live in the block of the key's entry in its
// group: the entry's release releases them.
void destroyKey(nspointer p)
{
    ns_value_destruct(&static_cast<NsConfigDbKey*>(p)->value);
}

// Appends a key of the type holding the bytes at source (for a text, a heap
// copy the key then owns) to the group; a key read from a file keeps the
// value's text as written and its line, beside its name.
nserror addKeyTo(NsConfigDbGroup* group, const nschar* name, const nschar* type, nsconstpointer source,
                 const nschar* written = nullptr, nssize line = 0)
{
    const nssize size = ns_ascii_strsize(name);
    const nssize writtenSize = written ? ns_ascii_strsize(written) : 0;
    auto* key = static_cast<NsConfigDbKey*>(
        ns_hash_list_new_value(&group->keys, sizeof(NsConfigDbKey) + size + writtenSize));
    if (!key) {
        if (ns_ascii_streq(type, "nschar[]"))
            std::free(*static_cast<nschar* const*>(source));
        return ns_error_nomem();
    }
    key->name = reinterpret_cast<nschar*>(key + 1);
    std::memcpy(key->name, name, size);
    key->written = nullptr;
    key->line = line;
    if (written) {
        nschar* text = key->name + size;
        std::memcpy(text, written, writtenSize);
        key->written = text;
    }
    key->kind = kKeyKind;
    ns_value_construct(&key->value);
    _ns_value_init(&key->value, type, source);
    if (ns_hash_list_add_value(&group->keys, key->name, key))
        return NS_NO_ERROR;
    // A group holds each key once.
    ns_value_destruct(&key->value);
    ns_hash_list_delete_value(&group->keys, key);
    return ns_error_inval();
}

// The type names the keys of one read are made with: the literals until a
// key of the type exists, then that key's own registered name, which the
// value module matches by address instead of by text.
struct ReadTypes {
    const nschar* text = "nschar[]";
    const nschar* integer = "nsint";
    const nschar* boolean = "nsboolean";
    const nschar* real = "nsdouble";
};

// The value text and the line of the key being read.
struct ReadLine {
    const nschar* value;
    nssize number;
};

nserror addReadKey(NsConfigDbGroup* group, const nschar* name, const nschar*& type, nsconstpointer source,
                   const ReadLine& from)
{
    const nserror e = addKeyTo(group, name, type, source, from.value, from.number);
    if (!ns_is_error(e))
        type = static_cast<const NsConfigDbKey*>(ns_hash_list_iter_value(ns_hash_list_rev_begin(&group->keys)))
                   ->value.type;
    return e;
}

void destroyGroup(nspointer p)
{
    auto* group = static_cast<NsConfigDbGroup*>(p);
    ns_list_destruct(&group->comments);
    ns_hash_list_destruct(&group->keys);
    std::free(group->name);
    std::free(group);
}

NsConfigDbGroup* _ns_config_db_lookup_group(const NsConfigDb* db, const nschar* name)
{
    nshashlistiter i;
    if (!ns_hash_list_find(&db->groups, name, &i))
        return nullptr;
    return static_cast<NsConfigDbGroup*>(ns_hash_list_iter_value(i));
}

NsConfigDbKey* lookupKey(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    NsConfigDbGroup* g = _ns_config_db_lookup_group(db, group);
    nshashlistiter i;
    if (!g || !ns_hash_list_find(&g->keys, key, &i))
        return nullptr;
    return static_cast<NsConfigDbKey*>(ns_hash_list_iter_value(i));
}

// The key's value, checked to hold the type.
NsValue* typedValue(const NsConfigDb* db, const nschar* group, const nschar* key, const nschar* type)
{
    NsConfigDbKey* k = lookupKey(db, group, key);
    if (!k)
        return nullptr;
    NsValue* value = &k->value;
    ns_verify( ns_value_is( value, type ) );
    return value;
}

// The value of a key about to be set: it is no longer the one its file wrote.
NsValue* valueToSet(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* type)
{
    if (NsConfigDbKey* k = lookupKey(db, group, key))
        k->written = nullptr;
    return typedValue(db, group, key, type);
}

NsConfigDbGroup* lastGroup(const NsConfigDb* db)
{
    if (ns_hash_list_is_empty(&db->groups))
        return nullptr;
    return static_cast<NsConfigDbGroup*>(ns_hash_list_iter_value(ns_hash_list_rev_begin(&db->groups)));
}

nserror addText(NsList* comments, const nschar* text)
{
    nschar* copy = ns_ascii_strdup(text);
    if (!copy)
        return ns_error_nomem();
    const nserror e = ns_list_push_back(comments, copy);
    if (ns_is_error(e))
        std::free(copy);
    return e;
}

nserror formatError()
{
    return ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_RECOVERABLE);
}

const nschar* skipSpace(const nschar* p)
{
    while (*p && ns_ascii_isspace(static_cast<nsuchar>(*p)))
        ++p;
    return p;
}

const nschar* skipDigits(const nschar* p)
{
    while (ns_ascii_isdigit(static_cast<nsuchar>(*p)))
        ++p;
    return p;
}

// Numbers are read without the locale: a point is always the decimal point.
nsdouble toDouble(std::string text)
{
    const char* first = text.c_str();
    if (*first == '+')
        ++first;
    double d = 0;
    if (std::from_chars(first, text.c_str() + text.size(), d).ec != std::errc())
        return 0.0;
    return d;
}

nserror addTextKey(NsConfigDbGroup* group, const nschar* key, const nschar* text, ReadTypes& types, const ReadLine& from)
{
    nschar* copy = ns_ascii_strdup(text);
    if (!copy)
        return ns_error_nomem();
    return addReadKey(group, key, types.text, &copy, from); // on failure the key's destruction frees the copy
}

// A value beginning with a sign, a point or a digit: the number it starts with.
nserror parseNumber(NsConfigDbGroup* group, const nschar* key, const nschar* value, ReadTypes& types,
                    const ReadLine& from)
{
    const nschar* p = value;
    if (*p == '+' || *p == '-')
        ++p;
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
        while (ns_ascii_isxdigit(static_cast<nsuchar>(*p)))
            ++p;
    } else {
        p = skipDigits(p);
    }
    if (*p == '.' || *p == 'D' || *p == 'E' || *p == 'd' || *p == 'e') {
        const nschar* q = value;
        if (*q == '+' || *q == '-')
            ++q;
        q = skipDigits(q);
        if (*q == '.')
            q = skipDigits(q + 1);
        if (*q == 'D' || *q == 'E' || *q == 'd' || *q == 'e') {
            ++q;
            if (*q == '+' || *q == '-')
                ++q;
            q = skipDigits(q);
        }
        std::string text(value, q);
        for (char& c : text)
            if (c == 'D' || c == 'd')
                c = 'e';
        const nsdouble d = toDouble(text);
        return addReadKey(group, key, types.real, &d, from);
    }
    // Hexadecimal values read as such, the decimal ones in base ten. A whole
    // number the integer cannot hold is never wrapped into it (3000000000 is
    // no negative number): it is held as the nearest the integer can, and the
    // text written keeps the number stated for a reader to judge.
    const nschar* digits = value + (*value == '+' || *value == '-');
    long double sum = 0;
    for (const nschar* d = hex ? digits + 2 : digits; d < p; ++d) {
        const int digit = ns_ascii_isdigit(static_cast<nsuchar>(*d)) ? *d - '0' : (*d | 0x20) - 'a' + 10;
        sum = sum * (hex ? 16 : 10) + digit;
    }
    if (*value == '-')
        sum = -sum;
    const nsint n = sum <= std::numeric_limits<nsint>::min()   ? std::numeric_limits<nsint>::min()
                    : sum >= std::numeric_limits<nsint>::max() ? std::numeric_limits<nsint>::max()
                                                               : nsint(sum);
    return addReadKey(group, key, types.integer, &n, from);
}

nserror parseLine(NsConfigDb* db, nschar* line, ReadTypes& types, nssize number)
{
    nschar* p = const_cast<nschar*>(skipSpace(line));
    if (!*p)
        return NS_NO_ERROR;
    if (*p == '[') {
        nschar* close = ns_ascii_strchr(p + 1, ']');
        if (!close || close == p + 1)
            return formatError();
        *close = '\0';
        if (ns_config_db_has_group(db, p + 1))
            return formatError();
        return ns_config_db_add_group(db, p + 1);
    }
    if (*p == '#') {
        const nschar* text = skipSpace(p + 1);
        NsConfigDbGroup* group = lastGroup(db);
        if (!group)
            return addText(&db->comments, text);
        if (!ns_hash_list_is_empty(&group->keys))
            return formatError();
        return addText(&group->comments, text);
    }
    nschar* equals = ns_ascii_strchr(p, '=');
    if (!equals || equals == p)
        return formatError();
    NsConfigDbGroup* group = lastGroup(db);
    if (!group)
        return formatError();
    const nschar* value = skipSpace(equals + 1);
    nschar* keyEnd = equals;
    while (keyEnd > p && ns_ascii_isspace(static_cast<nsuchar>(keyEnd[-1])))
        --keyEnd;
    *keyEnd = '\0';
    const nschar* key = p;
    // A key the group holds already is refused when it is added.
    if (!*value)
        return formatError();
    const ReadLine from{value, number};
    nsboolean b;
    if (ns_ascii_streq(value, "true") || ns_ascii_streq(value, "false")) {
        b = value[0] == 't';
        return addReadKey(group, key, types.boolean, &b, from);
    }
    if (*value == '+' || *value == '-' || *value == '.' || ns_ascii_isdigit(static_cast<nsuchar>(*value)))
        return parseNumber(group, key, value, types, from);
    return addTextKey(group, key, value, types, from);
}

void removeGroup(NsConfigDb* db, const nschar* name)
{
    ns_hash_list_remove(&db->groups, name);
}

// The lines of a file as ns_file_readline reads them, through a buffer of
// 16 KiB on the stack (a large block from the heap would have the allocator
// sort all the small blocks the old entries left): at most n - 1 characters each, ended by LF, CR or CR LF (not kept);
// the end of the file ends the last one and sets eof. A failed read ends the
// text there; error() tells it.
class FileLines {
public:
    explicit FileLines(NsFile* file) : file_(file) {}
    void next(nschar* line, nssize n, nsboolean* eof)
    {
        *eof = NS_FALSE;
        nssize stored = 0;
        for (;;) {
            if (stored == n - 1) {
                line[stored] = '\0';
                return;
            }
            if (!available()) {
                line[stored] = '\0';
                *eof = NS_TRUE;
                return;
            }
            // The run of the buffer up to the line's end or its room, copied
            // at once.
            const nschar* const from = buffer_ + at_;
            const nssize room = std::min(size_ - at_, n - 1 - stored);
            const auto* lf = static_cast<const nschar*>(std::memchr(from, '\n', room));
            nssize length = lf ? nssize(lf - from) : room;
            if (const auto* cr = static_cast<const nschar*>(std::memchr(from, '\r', length)))
                length = nssize(cr - from);
            std::memcpy(line + stored, from, length);
            stored += length;
            at_ += length;
            if (length == room)
                continue;
            const nschar c = buffer_[at_++];
            line[stored] = '\0';
            if (c == '\r') {
                if (!available())
                    *eof = NS_TRUE;
                else if (buffer_[at_] == '\n')
                    ++at_;
            }
            return;
        }
    }
    nserror error() const { return error_; }
    // Reads the first chunk.
    void start() { available(); }

private:
    bool available()
    {
        if (at_ < size_)
            return true;
        if (ended_)
            return false;
        nssize got = 0;
        error_ = ns_file_read(file_, buffer_, 1, sizeof buffer_, &got);
        ended_ = ns_is_error(error_) || got < sizeof buffer_;
        at_ = 0;
        size_ = got;
        return size_ > 0;
    }
    NsFile* file_;
    nschar buffer_[1 << 14];
    nssize at_ = 0, size_ = 0;
    bool ended_ = false;
    nserror error_ = NS_NO_ERROR;
};

// Reads the file's lines; with a wanted group, keeps only that one (see
// ns_config_db_read_group).
nserror readFile(NsConfigDb* db, const nschar* path, const nschar* wanted, nsboolean* found, nssize* line_num)
{
    NsFile file;
    ns_file_construct(&file);
    nserror e = ns_file_open(&file, path, NS_FILE_MODE_READ);
    if (ns_is_error(e))
        return e;
    // The buffers are made and the first chunk read before the old entries
    // go, so that their many small blocks are reused as they are freed.
    FileLines lines(&file);
    lines.start();
    ns_config_db_clear(db);
    if (line_num)
        *line_num = 0;

    std::string previous;
    // Judges the current group against the one before it; true to stop.
    auto judge = [&]() -> bool {
        NsConfigDbGroup* current = lastGroup(db);
        if (!current)
            return false;
        if (!previous.empty() && previous == wanted) {
            if (!ns_ascii_streq(current->name, previous.c_str()))
                removeGroup(db, current->name);
            *found = NS_TRUE;
            return true;
        }
        const std::string name = current->name;
        if (!previous.empty())
            removeGroup(db, previous.c_str());
        previous = name;
        return false;
    };

    nschar line[1024];
    ReadTypes types;
    nsboolean eof = NS_FALSE;
    nssize number = 0;
    while (!eof) {
        lines.next(line, sizeof line, &eof);
        ++number;
        if (line_num)
            *line_num = number;
        const bool header = *skipSpace(line) == '[';
        if (ns_is_error(e = parseLine(db, line, types, number)))
            break;
        if (wanted && header && judge())
            break;
        if (wanted && eof)
            judge();
    }
    ns_file_close(&file);
    return ns_is_error(e) ? e : lines.error();
}

// The mode a rewritten file gets: the old file's, else read-write for the
// owner and readable for the others.
nserror writeEntries(const NsConfigDb* db, NsFile* file)
{
    nserror e;
    for (nslistiter c = ns_list_begin(&db->comments); c != ns_list_end(&db->comments); c = c->next)
        if (ns_is_error(e = ns_file_print(file, "# %s\n", static_cast<const nschar*>(c->data))))
            return e;
    for (nshashlistiter g = ns_hash_list_begin(&db->groups); g != ns_hash_list_end(&db->groups); g = g->next) {
        const auto* group = static_cast<const NsConfigDbGroup*>(ns_hash_list_iter_value(g));
        if (ns_is_error(e = ns_file_print(file, "\n[%s]\n", group->name)))
            return e;
        for (nslistiter c = ns_list_begin(&group->comments); c != ns_list_end(&group->comments); c = c->next)
            if (ns_is_error(e = ns_file_print(file, "# %s\n", static_cast<const nschar*>(c->data))))
                return e;
        for (nshashlistiter k = ns_hash_list_begin(&group->keys); k != ns_hash_list_end(&group->keys); k = k->next) {
            const auto* key = static_cast<const NsConfigDbKey*>(ns_hash_list_iter_value(k));
            const NsValue* value = &key->value;
            if (ns_value_is(value, "nsint")) {
                e = ns_file_print(file, "%s=%d\n", key->name, ns_value_get_int(value));
            } else if (ns_value_is(value, "nsboolean")) {
                e = ns_file_print(file, "%s=%s\n", key->name, ns_value_get_boolean(value) ? "true" : "false");
            } else if (ns_value_is(value, "nsdouble")) {
                // Fixed notation with six decimals, whatever the locale.
                char number[400];
                const auto r = std::to_chars(number, number + sizeof number - 1, ns_value_get_double(value),
                                             std::chars_format::fixed, 6);
                *r.ptr = '\0';
                e = ns_file_print(file, "%s=%s\n", key->name, number);
            } else {
                // A key without text has no line: "key=" could not be read back.
                const nschar* text = ns_value_get_string(value);
                if (text && *text)
                    e = ns_file_print(file, "%s=%s\n", key->name, text);
            }
            if (ns_is_error(e))
                return e;
        }
    }
    return NS_NO_ERROR;
}

} // namespace

nserror ns_config_db_construct(NsConfigDb* db)
{
    ns_list_construct(&db->comments, std::free);
    ns_block_pool_construct(&db->keys);
    return ns_hash_list_construct(&db->groups, ns_ascii_hash, ns_ascii_streq_keys, nullptr, destroyGroup);
}

void ns_config_db_destruct(NsConfigDb* db)
{
    ns_list_destruct(&db->comments);
    ns_hash_list_destruct(&db->groups);
    ns_block_pool_destruct(&db->keys);
}

void ns_config_db_clear(NsConfigDb* db)
{
    ns_list_clear(&db->comments);
    ns_hash_list_clear(&db->groups);
    ns_block_pool_empty(&db->keys);
}

nserror ns_config_db_add_group(NsConfigDb* db, const nschar* name)
{
    auto* group = static_cast<NsConfigDbGroup*>(std::malloc(sizeof(NsConfigDbGroup)));
    if (!group)
        return ns_error_nomem();
    group->kind = kGroupKind;
    ns_list_construct(&group->comments, std::free);
    group->name = ns_ascii_strdup(name);
    nserror e = group->name ? ns_hash_list_construct(&group->keys, ns_ascii_hash, ns_ascii_streq_keys, nullptr,
                                                     destroyKey)
                            : ns_error_nomem();
    if (ns_is_error(e)) {
        std::free(group->name);
        std::free(group);
        return e;
    }
    ns_hash_list_set_pool(&group->keys, &db->keys);
    if (ns_is_error(e = ns_hash_list_add(&db->groups, group->name, group)))
        destroyGroup(group);
    return e;
}

nsboolean ns_config_db_has_group(const NsConfigDb* db, const nschar* group)
{
    return ns_hash_list_find(&db->groups, group, nullptr);
}

nserror ns_config_db_add_comment(NsConfigDb* db, const nschar* group, const nschar* comment)
{
    if (!group)
        return addText(&db->comments, comment);
    NsConfigDbGroup* g = _ns_config_db_lookup_group(db, group);
    return g ? addText(&g->comments, comment) : ns_error_inval();
}

nserror ns_config_db_add_key(NsConfigDb* db, const nschar* group, const nschar* name, const nschar* type)
{
    NsConfigDbGroup* g = _ns_config_db_lookup_group(db, group);
    if (!g)
        return ns_error_inval();
    const nsuint8 zero[16] = {};
    return addKeyTo(g, name, type, zero);
}

nserror ns_config_db_add_string(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* value)
{
    nserror e = ns_config_db_add_key(db, group, key, "nschar[]");
    if (ns_is_error(e))
        return e;
    return ns_config_db_set_string(db, group, key, value);
}

nserror ns_config_db_add_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value)
{
    const nserror e = ns_config_db_add_key(db, group, key, "nsint");
    if (!ns_is_error(e))
        ns_config_db_set_int(db, group, key, value);
    return e;
}

nserror ns_config_db_add_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value)
{
    const nserror e = ns_config_db_add_key(db, group, key, "nsboolean");
    if (!ns_is_error(e))
        ns_config_db_set_boolean(db, group, key, value);
    return e;
}

nserror ns_config_db_add_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value)
{
    const nserror e = ns_config_db_add_key(db, group, key, "nsdouble");
    if (!ns_is_error(e))
        ns_config_db_set_double(db, group, key, value);
    return e;
}

nserror ns_config_db_set_string(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* value)
{
    NsValue* v = valueToSet(db, group, key, "nschar[]");
    if (!v)
        return ns_error_inval();
    ns_value_set_string(v, value);
    return value && !ns_value_get_string(v) ? ns_error_nomem() : NS_NO_ERROR;
}

void ns_config_db_set_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value)
{
    if (NsValue* v = valueToSet(db, group, key, "nsint"))
        ns_value_set_int(v, value);
}

void ns_config_db_set_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value)
{
    if (NsValue* v = valueToSet(db, group, key, "nsboolean"))
        ns_value_set_boolean(v, value);
}

void ns_config_db_set_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value)
{
    if (NsValue* v = valueToSet(db, group, key, "nsdouble"))
        ns_value_set_double(v, value);
}

nserror ns_config_db_ensure_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value)
{
    return ns_config_db_has_key(db, group, key) ? NS_NO_ERROR : ns_config_db_add_int(db, group, key, value);
}

nserror ns_config_db_ensure_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value)
{
    return ns_config_db_has_key(db, group, key) ? NS_NO_ERROR : ns_config_db_add_boolean(db, group, key, value);
}

nserror ns_config_db_ensure_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value)
{
    return ns_config_db_has_key(db, group, key) ? NS_NO_ERROR : ns_config_db_add_double(db, group, key, value);
}

nsboolean ns_config_db_has_key(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    return lookupKey(db, group, key) != nullptr;
}

void ns_config_db_remove_key(NsConfigDb* db, const nschar* group, const nschar* key)
{
    ns_verify( ns_hash_list_remove( &( _ns_config_db_lookup_group( db, group )->keys ), ( nspointer )key ) );
}

nsint ns_config_db_get_type(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    NsConfigDbKey* k = lookupKey(db, group, key);
    if (!k)
        return NS_CONFIG_DB_DOUBLE;
    const NsValue* value = &k->value;
    for (nsint t = NS_CONFIG_DB_STRING; t < NS_CONFIG_DB_DOUBLE; ++t)
        if (ns_value_is(value, kTypeNames[t]))
            return t;
    ns_verify( ns_value_is( value, "nsdouble" ) );
    return NS_CONFIG_DB_DOUBLE;
}

const nschar* ns_config_db_get_string(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    const NsValue* v = typedValue(db, group, key, "nschar[]");
    return v ? ns_value_get_string(v) : nullptr;
}

nsint ns_config_db_get_int(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    const NsValue* v = typedValue(db, group, key, "nsint");
    return v ? ns_value_get_int(v) : 0;
}

nsboolean ns_config_db_get_boolean(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    const NsValue* v = typedValue(db, group, key, "nsboolean");
    return v ? ns_value_get_boolean(v) : NS_FALSE;
}

nsdouble ns_config_db_get_double(const NsConfigDb* db, const nschar* group, const nschar* key)
{
    const NsValue* v = typedValue(db, group, key, "nsdouble");
    return v ? ns_value_get_double(v) : 0.0;
}

const nschar* ns_config_db_get_written(const NsConfigDb* db, const nschar* group, const nschar* key, nssize* line)
{
    const NsConfigDbKey* k = lookupKey(db, group, key);
    if (line)
        *line = k && k->written ? k->line : 0;
    return k ? k->written : nullptr;
}

nsconfigdbiter ns_config_db_groups_begin(const NsConfigDb* db)
{
    return ns_hash_list_begin(&db->groups);
}

nsconfigdbiter ns_config_db_groups_end(const NsConfigDb* db)
{
    return ns_hash_list_end(&db->groups);
}

nsconfigdbiter ns_config_db_find_group(const NsConfigDb* db, const nschar* group)
{
    nshashlistiter i;
    return ns_hash_list_find(&db->groups, group, &i) ? i : ns_hash_list_end(&db->groups);
}

nsconfigdbiter ns_config_db_keys_begin(nsconfigdbiter group)
{
    return ns_hash_list_begin(&static_cast<NsConfigDbGroup*>(ns_hash_list_iter_value(group))->keys);
}

nsconfigdbiter ns_config_db_keys_end(nsconfigdbiter group)
{
    return ns_hash_list_end(&static_cast<NsConfigDbGroup*>(ns_hash_list_iter_value(group))->keys);
}

const nschar* ns_config_db_iter_name(nsconfigdbiter position)
{
    // Groups and keys both begin with their name.
    return *static_cast<nschar**>(ns_hash_list_iter_value(position));
}

nserror ns_config_db_write(const NsConfigDb* db, const nschar* path)
{
    NsFileReplace replace;
    nserror e = ns_file_replace_begin(&replace, path);
    if (ns_is_error(e))
        return e;
    if (ns_is_error(e = writeEntries(db, &replace.file))) {
        ns_file_replace_abandon(&replace);
        return e;
    }
    return ns_file_replace_commit(&replace, path);
}

nserror ns_config_db_read(NsConfigDb* db, const nschar* path, nssize* line_num)
{
    return readFile(db, path, nullptr, nullptr, line_num);
}

nserror ns_config_db_read_group(NsConfigDb* db, const nschar* path, const nschar* group, nsboolean* found,
                                nssize* line_num)
{
    nsboolean ignored;
    if (!found)
        found = &ignored;
    *found = NS_FALSE;
    return readFile(db, path, group, found, line_num);
}

nserror ns_config_db_add_table(NsConfigDb* db, const NsConfigDbTable* table)
{
    nserror e = ns_config_db_add_group(db, table->group);
    if (ns_is_error(e))
        return e;
    for (nssize i = 0; i < table->num_entries; ++i) {
        const NsConfigDbEntry& entry = table->entries[i];
        switch (entry.type) {
        case NS_CONFIG_DB_STRING: e = ns_config_db_add_string(db, table->group, entry.key, entry.value.s); break;
        case NS_CONFIG_DB_INT: e = ns_config_db_add_int(db, table->group, entry.key, entry.value.i); break;
        case NS_CONFIG_DB_BOOLEAN: e = ns_config_db_add_boolean(db, table->group, entry.key, entry.value.b); break;
        case NS_CONFIG_DB_DOUBLE: e = ns_config_db_add_double(db, table->group, entry.key, entry.value.d); break;
        default: continue;
        }
        if (ns_is_error(e))
            return e;
    }
    return NS_NO_ERROR;
}

void ns_config_db_get_table(const NsConfigDb* db, NsConfigDbTable* table)
{
    for (nssize i = 0; i < table->num_entries; ++i) {
        NsConfigDbEntry& entry = table->entries[i];
        switch (entry.type) {
        case NS_CONFIG_DB_STRING: entry.value.s = ns_config_db_get_string(db, table->group, entry.key); break;
        case NS_CONFIG_DB_INT: entry.value.i = ns_config_db_get_int(db, table->group, entry.key); break;
        case NS_CONFIG_DB_BOOLEAN: entry.value.b = ns_config_db_get_boolean(db, table->group, entry.key); break;
        case NS_CONFIG_DB_DOUBLE: entry.value.d = ns_config_db_get_double(db, table->group, entry.key); break;
        default: break;
        }
    }
}

nserror ns_config_db_set_table(NsConfigDb* db, const NsConfigDbTable* table)
{
    for (nssize i = 0; i < table->num_entries; ++i) {
        const NsConfigDbEntry& entry = table->entries[i];
        switch (entry.type) {
        case NS_CONFIG_DB_STRING: {
            const nserror e = ns_config_db_set_string(db, table->group, entry.key, entry.value.s);
            if (ns_is_error(e))
                return e;
            break;
        }
        case NS_CONFIG_DB_INT: ns_config_db_set_int(db, table->group, entry.key, entry.value.i); break;
        case NS_CONFIG_DB_BOOLEAN: ns_config_db_set_boolean(db, table->group, entry.key, entry.value.b); break;
        case NS_CONFIG_DB_DOUBLE: ns_config_db_set_double(db, table->group, entry.key, entry.value.d); break;
        default: break;
        }
    }
    return NS_NO_ERROR;
}
