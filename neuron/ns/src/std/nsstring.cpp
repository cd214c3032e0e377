#define NS_MODULE "ns/src/std/nsstring"
#include "neuron/ns/src/std/nsstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "neuron/ns/src/std/nsprint.h"

nssize ns_ascii_strlen(const nschar* s)
{
    return std::strlen(s);
}

nssize ns_ascii_strsize(const nschar* s)
{
    return ns_ascii_strlen(s) + 1;
}

nschar* ns_ascii_strchr(const nschar* s, nsint c)
{
    // A character's own (signed) value: the C library's search finds it; the
    // terminator and values no character has are never found.
    if (c != 0 && c >= -128 && c <= 127)
        return const_cast<nschar*>(std::strchr(s, c));
    for (; *s; ++s)
        if (nsint(static_cast<signed char>(*s)) == c)
            return const_cast<nschar*>(s);
    return nullptr;
}

nschar* ns_ascii_strrchr(const nschar* s, nsint c)
{
    const nschar* found = nullptr;
    for (; *s; ++s)
        if (nsint(static_cast<signed char>(*s)) == c)
            found = s;
    return const_cast<nschar*>(found);
}

nschar* ns_ascii_strcat(nschar* dest, const nschar* src)
{
    ns_ascii_strcpy(dest + ns_ascii_strlen(dest), src);
    return dest;
}

nschar* ns_ascii_strstr(const nschar* s, const nschar* pattern)
{
    if (!*pattern)
        return const_cast<nschar*>(s);
    for (; *s; ++s) {
        const nschar* a = s;
        const nschar* b = pattern;
        while (*a && *b && *a == *b)
            ++a, ++b;
        if (!*b)
            return const_cast<nschar*>(s);
    }
    return nullptr;
}

nschar* ns_ascii_strcpy(nschar* dest, const nschar* src)
{
    nschar* d = dest;
    while ((*d++ = *src++))
        ;
    return dest;
}

nschar* ns_ascii_strncpy(nschar* dest, const nschar* src, nssize n)
{
    nssize i = 0;
    for (; i < n && src[i]; ++i)
        dest[i] = src[i];
    for (; i < n; ++i)
        dest[i] = '\0';
    return dest;
}

nsint ns_ascii_strcmp(const nschar* a, const nschar* b)
{
    const auto* x = reinterpret_cast<const nsuchar*>(a);
    const auto* y = reinterpret_cast<const nsuchar*>(b);
    while (*x && *x == *y)
        ++x, ++y;
    return nsint(*x) - nsint(*y);
}

nsboolean ns_ascii_streq(const nschar* a, const nschar* b)
{
    return ns_ascii_strcmp(a, b) == 0;
}

namespace {
nschar lower(nschar c)
{
    return c >= 'A' && c <= 'Z' ? nschar(c + 32) : c;
}
} // namespace

nsboolean ns_ascii_strieq(const nschar* a, const nschar* b)
{
    while (*a && lower(*a) == lower(*b))
        ++a, ++b;
    return lower(*a) == lower(*b);
}

nsboolean ns_ascii_strneq(const nschar* a, const nschar* b, nssize n)
{
    for (nssize i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return NS_FALSE;
        if (!a[i])
            return NS_TRUE;
    }
    return NS_TRUE;
}

nsboolean ns_ascii_strnieq(const nschar* a, const nschar* b, nssize n)
{
    for (nssize i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i]))
            return NS_FALSE;
        if (!a[i])
            return NS_TRUE;
    }
    return NS_TRUE;
}

nschar* ns_ascii_strlwr(nschar* s)
{
    for (nschar* p = s; *p; ++p)
        *p = lower(*p);
    return s;
}

nschar* ns_ascii_strupr(nschar* s)
{
    for (nschar* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = nschar(*p - 32);
    return s;
}

nschar* ns_ascii_strdup(const nschar* s)
{
    const nssize size = ns_ascii_strsize(s);
    auto* copy = static_cast<nschar*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, s, size);
    return copy;
}

nschar* ns_ascii_strinsert(nschar* s, nssize index, nschar c)
{
    const nssize length = ns_ascii_strlen(s);
    if (index > length)
        index = length;
    std::memmove(s + index + 1, s + index, length - index + 1);
    s[index] = c;
    return s;
}

nschar* ns_ascii_expand_tabs(nschar* dest, const nschar* src, nssize n, nssize tab_width)
{
    if (n == 0)
        return dest;
    nssize written = 0;
    for (; *src; ++src) {
        if (written == n)
            return dest; // full: no terminator
        if (*src == '\t') {
            for (nssize k = 0; k < tab_width && written < n; ++k)
                dest[written++] = ' ';
        } else {
            dest[written++] = *src;
        }
    }
    if (written < n)
        dest[written] = '\0';
    return dest;
}

nsboolean ns_ascii_strinsert_checked(nschar* s, nssize size, nssize index, nschar c)
{
    if (ns_ascii_strlen(s) + 2 > size)
        return NS_FALSE;
    ns_ascii_strinsert(s, index, c);
    return NS_TRUE;
}

nsboolean ns_ascii_expand_tabs_checked(nschar* dest, nssize size, const nschar* src, nssize tab_width)
{
    nssize need = 1;
    for (const nschar* p = src; *p; ++p)
        need += *p == '\t' ? tab_width : 1;
    if (need > size)
        return NS_FALSE;
    ns_ascii_expand_tabs(dest, src, need, tab_width);
    return NS_TRUE;
}

nsuint ns_ascii_hash(nsconstpointer key)
{
    nsuint h = 0;
    const auto* s = static_cast<const nschar*>(key);
    // Six characters of 1-127 leave the top four bits clear: nothing to fold.
    for (int i = 0; i < 6 && static_cast<signed char>(*s) > 0; ++i, ++s)
        h = (h << 4) + nsuint(nsint(static_cast<signed char>(*s)));
    for (; *s; ++s) {
        h = (h << 4) + nsuint(nsint(static_cast<signed char>(*s)));
        const nsuint g = h & 0xF0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

nsboolean ns_ascii_streq_keys(nsconstpointer a, nsconstpointer b)
{
    return ns_ascii_streq(static_cast<const nschar*>(a), static_cast<const nschar*>(b));
}


// ---- byte arrays ----

nserror ns_byte_array_construct(NsByteArray* array, nssize size)
{
    array->size = 0;
    array->data = nullptr;
    return ns_byte_array_resize(array, size);
}

void ns_byte_array_destruct(NsByteArray* array)
{
    ns_byte_array_resize(array, 0);
}

nserror ns_byte_array_resize(NsByteArray* array, nssize size)
{
    if (size == array->size)
        return NS_NO_ERROR;
    if (size == 0) {
        std::free(array->data);
        array->data = nullptr;
        array->size = 0;
        return NS_NO_ERROR;
    }
    if (size > std::numeric_limits<nssize>::max() - 8)
        return ns_error_nomem();
    void* block = std::realloc(array->data, size + 8);
    if (!block)
        return ns_error_nomem();
    array->data = static_cast<nsuint8*>(block);
    array->size = size;
    return NS_NO_ERROR;
}

// ---- strings ----

namespace {

// Doubles the capacity from the current size (1 when 0) until it holds need.
nserror grow(NsString* string, nssize need)
{
    if (need <= string->buffer.size)
        return NS_NO_ERROR;
    constexpr nssize kLimit = nssize(std::numeric_limits<nsint64>::max());
    nssize capacity = string->buffer.size ? string->buffer.size : 1;
    if (need > kLimit) {
        capacity = std::numeric_limits<nssize>::max();
    } else {
        while (capacity < need)
            capacity = capacity > kLimit / 2 ? kLimit : capacity * 2;
    }
    return ns_byte_array_resize(&string->buffer, capacity);
}

nschar* text(NsString* string)
{
    return reinterpret_cast<nschar*>(string->buffer.data);
}

} // namespace

void ns_string_construct(NsString* string)
{
    nserror error;
    string->length = 0;
    ns_verify((0 == ((error = ns_byte_array_construct(&string->buffer, 0)) & 65535)));
}

nserror ns_string_construct_init(NsString* string, const nschar* init)
{
    ns_string_construct(string);
    const nserror e = ns_string_set(string, init);
    if (ns_is_error(e))
        ns_string_destruct(string);
    return e;
}

void ns_string_destruct(NsString* string)
{
    ns_byte_array_destruct(&string->buffer);
    string->length = 0;
}

const nschar* ns_string_get(const NsString* string)
{
    return string->buffer.data ? reinterpret_cast<const nschar*>(string->buffer.data) : nullptr;
}

nserror ns_string_set(NsString* string, const nschar* init)
{
    const nssize size = ns_ascii_strsize(init);
    const nserror e = grow(string, size);
    if (ns_is_error(e))
        return e;
    std::memmove(text(string), init, size);
    string->length = size;
    return NS_NO_ERROR;
}

nserror ns_string_insert(NsString* string, nssize index, const nschar* insert)
{
    if (!string->buffer.data || string->length == 0) {
        const nserror e = ns_string_set(string, "");
        if (ns_is_error(e))
            return e;
    }
    const nssize k = ns_ascii_strlen(insert);
    if (index > string->length - 1)
        index = string->length - 1; // past the text: append
    // The inserted text may lie inside this string's own buffer: copy it first.
    nschar* copy = nullptr;
    if (k && insert >= text(string) && insert < text(string) + string->buffer.size) {
        copy = ns_ascii_strdup(insert);
        if (!copy)
            return ns_error_nomem();
        insert = copy;
    }
    const nserror e = grow(string, string->length + k);
    if (!ns_is_error(e)) {
        nschar* t = text(string);
        std::memmove(t + index + k, t + index, string->length - index);
        std::memcpy(t + index, insert, k);
        string->length += k;
    }
    std::free(copy);
    return e;
}

nserror ns_string_append(NsString* string, const nschar* s)
{
    return ns_string_insert(string, string->length ? string->length - 1 : 0, s);
}

void ns_string_upper(NsString* string)
{
    ns_ascii_strupr(text(string));
}

nserror ns_string_vformat(NsString* string, const nschar* format, va_list args)
{
    if (!string->buffer.data) {
        const nserror e = ns_byte_array_resize(&string->buffer, 1);
        if (ns_is_error(e))
            return e;
    }
    constexpr nssize kLimit = nssize(std::numeric_limits<nsint64>::max());
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(text(string), string->buffer.size, format, copy);
        va_end(copy);
        if (n < 0)
            return ns_error_from_errno();
        if (nssize(n) + 1 <= string->buffer.size) {
            string->length = nssize(n) + 1;
            return NS_NO_ERROR;
        }
        const nssize size = string->buffer.size;
        const nserror e = ns_byte_array_resize(&string->buffer,
                                               size > kLimit / 2 ? std::numeric_limits<nssize>::max() : size * 2);
        if (ns_is_error(e)) {
            string->length = 0; // the old text is gone
            if (string->buffer.size)
                text(string)[0] = '\0', string->length = 1;
            return e;
        }
    }
}

nserror ns_string_format(NsString* string, const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    const nserror e = ns_string_vformat(string, format, args);
    va_end(args);
    return e;
}
