#pragma once
// Text of the library: ASCII helpers over zero-terminated byte strings, the
// growable byte block NsByteArray and the growable string NsString. Letters
// have a case only in 'A'..'Z' and 'a'..'z'.
#include <cstdarg>

#include "neuron/ns/src/std/nserror.h"

nssize ns_ascii_strlen(const nschar* s);
nssize ns_ascii_strsize(const nschar* s);
// The terminator is never found: searching for 0 gives null.
nschar* ns_ascii_strchr(const nschar* s, nsint c);
nschar* ns_ascii_strrchr(const nschar* s, nsint c);
nschar* ns_ascii_strcat(nschar* dest, const nschar* src);
nschar* ns_ascii_strstr(const nschar* s, const nschar* pattern);
nschar* ns_ascii_strcpy(nschar* dest, const nschar* src);
// Writes n bytes: the source, then zeros; no terminator when the source has n
// or more bytes.
nschar* ns_ascii_strncpy(nschar* dest, const nschar* src, nssize n);
nsint ns_ascii_strcmp(const nschar* a, const nschar* b);
nsboolean ns_ascii_streq(const nschar* a, const nschar* b);
nsboolean ns_ascii_strieq(const nschar* a, const nschar* b);
nsboolean ns_ascii_strneq(const nschar* a, const nschar* b, nssize n);
nsboolean ns_ascii_strnieq(const nschar* a, const nschar* b, nssize n);
nschar* ns_ascii_strlwr(nschar* s);
nschar* ns_ascii_strupr(nschar* s);
// A heap copy (free it with free), or null when out of memory.
nschar* ns_ascii_strdup(const nschar* s);
// Moves the text from the index on (terminator included) one place right and
// stores c there: the buffer needs room for one more byte. An index past the
// end appends.
nschar* ns_ascii_strinsert(nschar* s, nssize index, nschar c);
// Copies src into at most n bytes of dest, each tab becoming tab_width blanks
// (none with width 0); a terminator follows only when the source ended within
// the n bytes, so a caller wanting a terminated text passes n below its size.
nschar* ns_ascii_expand_tabs(nschar* dest, const nschar* src, nssize n, nssize tab_width);
// The ELF string hash; every string-keyed table of the library uses it.
nsuint ns_ascii_hash(nsconstpointer s);
inline nsboolean ns_ascii_isupper(nsint c) { return c >= 'A' && c <= 'Z'; }
inline nsboolean ns_ascii_islower(nsint c) { return c >= 'a' && c <= 'z'; }
inline nsboolean ns_ascii_isdigit(nsint c) { return c >= '0' && c <= '9'; }
inline nsboolean ns_ascii_isxdigit(nsint c)
{
    return ns_ascii_isdigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline nsboolean ns_ascii_isspace(nsint c) { return c == ' ' || (c >= 9 && c <= 13); }

// The equality of string-keyed tables (ns_ascii_streq on untyped keys).
nsboolean ns_ascii_streq_keys(nsconstpointer a, nsconstpointer b);

// The checked forms: false, with nothing written, when the buffer of the
// given size has no room for the inserted character, or for the expanded text
// and its terminator.
nsboolean ns_ascii_strinsert_checked(nschar* s, nssize size, nssize index, nschar c);
nsboolean ns_ascii_expand_tabs_checked(nschar* dest, nssize size, const nschar* src, nssize tab_width);

// A block of size usable bytes (8 more may always be read past the end).
struct NsByteArray {
    nssize size;
    nsuint8* data;
};

nserror ns_byte_array_construct(NsByteArray* array, nssize size);
void ns_byte_array_destruct(NsByteArray* array);
nserror ns_byte_array_resize(NsByteArray* array, nssize size);

// length counts the terminator; 0 means the string never held text.
struct NsString {
    NsByteArray buffer;
    nssize length;
};

void ns_string_construct(NsString* string);
nserror ns_string_construct_init(NsString* string, const nschar* text);
void ns_string_destruct(NsString* string);
// The text, or null when the string never held any.
const nschar* ns_string_get(const NsString* string);
nserror ns_string_set(NsString* string, const nschar* text);
nserror ns_string_insert(NsString* string, nssize index, const nschar* text);
nserror ns_string_append(NsString* string, const nschar* text);
void ns_string_upper(NsString* string);
nserror ns_string_format(NsString* string, const nschar* format, ...) __attribute__((format(printf, 2, 3)));
nserror ns_string_vformat(NsString* string, const nschar* format, va_list args);
