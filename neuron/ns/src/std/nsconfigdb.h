#pragma once
// The settings store NsConfigDb and its text file: named groups of typed keys
// (text, integer, boolean, double) with comment lines.
//
//   # a comment before the first group
//
//   [group]
//   # a comment of the group, before its keys
//   key=value
//
// A value reads as a boolean when it is exactly true or false, as a number
// when it starts with a sign, a point or a digit, else as text. Operations
// that name a group or key expect it to exist (callers ask first).
#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsvalue.h"

enum { NS_CONFIG_DB_STRING = 0, NS_CONFIG_DB_INT = 1, NS_CONFIG_DB_BOOLEAN = 2, NS_CONFIG_DB_DOUBLE = 3 };

struct NsConfigDb {
    NsHashList groups;
    NsList comments;
    NsBlockPool keys; // the blocks of every group's keys
};

struct NsConfigDbGroup {
    nschar* name;
    nsint kind;
    NsHashList keys;
    NsList comments;
};

struct NsConfigDbKey {
    nschar* name;
    nsint kind;
    NsValue value;
    // A key read from a file: its value as the file wrote it and the number
    // of its line (from 1); null and 0 for a key added or set since.
    const nschar* written;
    nssize line;
};

// A caller's static table of one group's keys with their defaults.
struct NsConfigDbEntry {
    const nschar* key;
    nsint type;
    union {
        const nschar* s;
        nsint i;
        nsboolean b;
        nsdouble d;
    } value;
};

struct NsConfigDbTable {
    const nschar* group;
    nssize num_entries;
    NsConfigDbEntry* entries;
};

typedef nshashlistiter nsconfigdbiter;

nserror ns_config_db_construct(NsConfigDb* db);
void ns_config_db_destruct(NsConfigDb* db);
void ns_config_db_clear(NsConfigDb* db);

nserror ns_config_db_add_group(NsConfigDb* db, const nschar* group);
nsboolean ns_config_db_has_group(const NsConfigDb* db, const nschar* group);
// To the group's comments, or the database's when the group is null.
nserror ns_config_db_add_comment(NsConfigDb* db, const nschar* group, const nschar* comment);
nserror ns_config_db_add_key(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* type);
nserror ns_config_db_add_string(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* value);
nserror ns_config_db_add_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value);
nserror ns_config_db_add_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value);
nserror ns_config_db_add_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value);
nserror ns_config_db_set_string(NsConfigDb* db, const nschar* group, const nschar* key, const nschar* value);
void ns_config_db_set_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value);
void ns_config_db_set_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value);
void ns_config_db_set_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value);
// Adds the key only when the group has none of that name.
nserror ns_config_db_ensure_int(NsConfigDb* db, const nschar* group, const nschar* key, nsint value);
nserror ns_config_db_ensure_boolean(NsConfigDb* db, const nschar* group, const nschar* key, nsboolean value);
nserror ns_config_db_ensure_double(NsConfigDb* db, const nschar* group, const nschar* key, nsdouble value);
nsboolean ns_config_db_has_key(const NsConfigDb* db, const nschar* group, const nschar* key);
void ns_config_db_remove_key(NsConfigDb* db, const nschar* group, const nschar* key);
nsint ns_config_db_get_type(const NsConfigDb* db, const nschar* group, const nschar* key);
// Owned by the database, valid until the key changes.
const nschar* ns_config_db_get_string(const NsConfigDb* db, const nschar* group, const nschar* key);
nsint ns_config_db_get_int(const NsConfigDb* db, const nschar* group, const nschar* key);
nsboolean ns_config_db_get_boolean(const NsConfigDb* db, const nschar* group, const nschar* key);
nsdouble ns_config_db_get_double(const NsConfigDb* db, const nschar* group, const nschar* key);
// The value of a key as its file wrote it (the text after the equals sign),
// with the number of its line when line is given; null when the key was not
// read from a file or has been set since.
const nschar* ns_config_db_get_written(const NsConfigDb* db, const nschar* group, const nschar* key, nssize* line);

nsconfigdbiter ns_config_db_groups_begin(const NsConfigDb* db);
nsconfigdbiter ns_config_db_groups_end(const NsConfigDb* db);
nsconfigdbiter ns_config_db_find_group(const NsConfigDb* db, const nschar* group);
nsconfigdbiter ns_config_db_keys_begin(nsconfigdbiter group);
nsconfigdbiter ns_config_db_keys_end(nsconfigdbiter group);
const nschar* ns_config_db_iter_name(nsconfigdbiter position);
inline nsconfigdbiter ns_config_db_iter_next(nsconfigdbiter position) { return position->next; }

// Writes the file through a temporary file beside it, renamed when complete.
// Text keys without text are left out (their lines could not be read back).
nserror ns_config_db_write(const NsConfigDb* db, const nschar* path);
// Replaces the contents with the file's; the first format error (code 28)
// stops, keeping what came before, and *line_num names the offending line.
nserror ns_config_db_read(NsConfigDb* db, const nschar* path, nssize* line_num);
// The same, keeping only the comments before the first group and the one
// group wanted; reading stops at the header after it.
nserror ns_config_db_read_group(NsConfigDb* db, const nschar* path, const nschar* group, nsboolean* found,
                                nssize* line_num);

nserror ns_config_db_add_table(NsConfigDb* db, const NsConfigDbTable* table);
void ns_config_db_get_table(const NsConfigDb* db, NsConfigDbTable* table);
nserror ns_config_db_set_table(NsConfigDb* db, const NsConfigDbTable* table);
