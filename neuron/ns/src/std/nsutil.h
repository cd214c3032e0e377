#pragma once
// The library's thin wrappers of the C library: failures become error values
// (ns_error_from_errno), and the few conversions, sorts, calendar texts and
// maths functions the modules use instead of the platform's own.
#include <cstdio>

#include "neuron/ns/src/std/nserror.h"

// Streams.
nserror ns_fopen(std::FILE** stream, const nschar* path, const nschar* mode);
nserror ns_fclose(std::FILE* stream);
nserror ns_fflush(std::FILE* stream);
// Seeks by an unsigned offset, forward or back, from origin 0 (start), 1
// (current) or 2 (end), in steps that each fit the C library's seek.
nserror ns_fseek(std::FILE* stream, nsuint64 offset, nsboolean forward, nsint origin);
nserror ns_ftell(std::FILE* stream, nsuint64* position);
nserror ns_fread(std::FILE* stream, nspointer buffer, nssize size, nssize count, nssize* read);
nserror ns_fwrite(std::FILE* stream, nsconstpointer buffer, nssize size, nssize count, nssize* written);
// The next character, or EOF at the end (an error only with the error flag set).
nserror ns_getc(std::FILE* stream, nsint* c);
// Pushes a character back; EOF is not pushed and is no error.
nserror ns_ungetc(std::FILE* stream, nsint c);
// The length of the stream's file in bytes (its written data flushed first).
nserror _ns_filelength(std::FILE* stream, nsuint64* length);

// Paths.
nserror ns_chdir(const nschar* path);
nserror ns_remove(const nschar* path);
nserror ns_getcwd(nschar* buffer, nssize size);

struct NsStat {
    nsuint64 dev;
    nsuint16 mode;
    nsuint16 nlink;
    nsuint64 ino;
    nsuint uid;
    nsuint gid;
    nsuint64 rdev;
    nsint64 atime;
    nsint64 mtime;
    nsint64 ctime;
    nsuint64 size;
};
nserror ns_stat(const nschar* path, NsStat* st);

// Conversions and sorting, as the C library does them.
nsint ns_atoi(const nschar* s);
nsdouble ns_atof(const nschar* s);
nsint ns_vsnprintf(nschar* buffer, nssize size, const nschar* format, va_list args);
void ns_qsort(nspointer items, nssize count, nssize size, nsint (*compare)(nsconstpointer, nsconstpointer));

// Calendar time: seconds, and the C library's 26-character text with its newline.
nsint64 ns_time();
const nschar* ns_ctime(nsint64 t, nschar buffer[26]);
const nschar* ns_ctime_now(nschar buffer[26]);

// Bit sets: clears the ceil(bits / 8) bytes of a set of that many bits.
void ns_bits_zero(nsuint8* bits, nssize num_bits);

// The hash and equality of tables keyed by object address.
nsuint ns_pointer_hash(nsconstpointer key);
nsboolean ns_pointer_equal(nsconstpointer a, nsconstpointer b);

// Maths with the C library's meaning; the single-precision forms widen their
// arguments, call the double function and round the result.
nsdouble ns_pow(nsdouble x, nsdouble y);
nsdouble ns_ceil(nsdouble x);
nsdouble ns_floor(nsdouble x);
nsdouble ns_sin(nsdouble x);
nsdouble ns_cos(nsdouble x);
nsdouble ns_tan(nsdouble x);
nsdouble ns_acos(nsdouble x);
nsdouble ns_atan2(nsdouble y, nsdouble x);
nsdouble ns_log10(nsdouble x);
nsdouble ns_fabs(nsdouble x);
nsfloat ns_powf(nsfloat x, nsfloat y);
nsfloat ns_floorf(nsfloat x);
nsfloat ns_sinf(nsfloat x);
nsfloat ns_cosf(nsfloat x);
nsfloat ns_tanf(nsfloat x);
nsfloat ns_acosf(nsfloat x);
nsfloat ns_atan2f(nsfloat y, nsfloat x);
nsfloat ns_sqrtf(nsfloat x);
