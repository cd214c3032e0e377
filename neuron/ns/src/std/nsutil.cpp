#define NS_MODULE "ns/src/std/nsutil"
#include "neuron/ns/src/std/nsutil.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

nserror ns_fopen(std::FILE** stream, const nschar* path, const nschar* mode)
{
    errno = 0;
    std::FILE* f = std::fopen(path, mode);
    if (!f)
        return ns_error_from_errno();
    *stream = f;
    return NS_NO_ERROR;
}

nserror ns_fclose(std::FILE* stream)
{
    return std::fclose(stream) == 0 ? NS_NO_ERROR : ns_error_from_errno();
}

nserror ns_fflush(std::FILE* stream)
{
    return std::fflush(stream) == 0 ? NS_NO_ERROR : ns_error_from_errno();
}

nserror ns_fseek(std::FILE* stream, nsuint64 offset, nsboolean forward, nsint origin)
{
    constexpr nsuint64 kStep = 2147483647u;
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2)
        return ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_CRITICAL);
    int whence = kOrigins[origin];
    const nsuint64 q = offset / kStep;
    const nsuint64 r = offset % kStep;
    const long step = forward ? long(kStep) : -long(kStep);
    for (nsuint64 i = 0; i < q; ++i) {
        if (std::fseek(stream, step, whence) != 0)
            return ns_error_from_errno();
        whence = SEEK_CUR;
    }
    if (std::fseek(stream, forward ? long(r) : -long(r), whence) != 0)
        return ns_error_from_errno();
    return NS_NO_ERROR;
}

nserror ns_ftell(std::FILE* stream, nsuint64* position)
{
    const long p = std::ftell(stream);
    if (p < 0)
        return ns_error_from_errno();
    *position = nsuint64(p);
    return NS_NO_ERROR;
}

nserror ns_fread(std::FILE* stream, nspointer buffer, nssize size, nssize count, nssize* read)
{
    const nssize n = std::fread(buffer, size, count, stream);
    if (read)
        *read = n;
    return n < count && std::ferror(stream) ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror ns_fwrite(std::FILE* stream, nsconstpointer buffer, nssize size, nssize count, nssize* written)
{
    const nssize n = std::fwrite(buffer, size, count, stream);
    if (written)
        *written = n;
    return n < count && std::ferror(stream) ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror ns_getc(std::FILE* stream, nsint* c)
{
    *c = std::fgetc(stream);
    return *c == EOF && std::ferror(stream) ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror ns_ungetc(std::FILE* stream, nsint c)
{
    if (c == EOF)
        return NS_NO_ERROR;
    return std::ungetc(c, stream) == EOF ? ns_error_from_errno() : NS_NO_ERROR;
}

nserror _ns_filelength(std::FILE* stream, nsuint64* length)
{
    std::fflush(stream); // written data counts; a stream open for reading only has none
    struct stat st;
    if (::fstat(::fileno(stream), &st) != 0)
        return ns_error_from_errno();
    *length = nsuint64(st.st_size);
    return NS_NO_ERROR;
}

nserror ns_chdir(const nschar* path)
{
    return ::chdir(path) == 0 ? NS_NO_ERROR : ns_error_from_errno();
}

nserror ns_remove(const nschar* path)
{
    return std::remove(path) == 0 ? NS_NO_ERROR : ns_error_from_errno();
}

nserror ns_getcwd(nschar* buffer, nssize size)
{
    return ::getcwd(buffer, size) ? NS_NO_ERROR : ns_error_from_errno();
}

nserror ns_stat(const nschar* path, NsStat* out)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return ns_error_from_errno();
    out->dev = st.st_dev;
    out->mode = nsuint16(st.st_mode);
    out->nlink = nsuint16(st.st_nlink);
    out->ino = st.st_ino;
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->rdev = st.st_rdev;
    out->atime = st.st_atime;
    out->mtime = st.st_mtime;
    out->ctime = st.st_ctime;
    out->size = nsuint64(st.st_size);
    return NS_NO_ERROR;
}

nsint ns_atoi(const nschar* s)
{
    return std::atoi(s);
}

nsdouble ns_atof(const nschar* s)
{
    return std::atof(s);
}

nsint ns_vsnprintf(nschar* buffer, nssize size, const nschar* format, va_list args)
{
    return std::vsnprintf(buffer, size, format, args);
}

void ns_qsort(nspointer items, nssize count, nssize size, nsint (*compare)(nsconstpointer, nsconstpointer))
{
    std::qsort(items, count, size, compare);
}

nsint64 ns_time()
{
    return nsint64(std::time(nullptr));
}

const nschar* ns_ctime(nsint64 t, nschar buffer[26])
{
    const std::time_t tt = std::time_t(t);
    if (!::ctime_r(&tt, buffer)) // thread-safe, and English whatever the locale
        std::strcpy(buffer, "??? ??? ?? ??:??:?? ????\n");
    return buffer;
}

const nschar* ns_ctime_now(nschar buffer[26])
{
    return ns_ctime(ns_time(), buffer);
}

void ns_bits_zero(nsuint8* bits, nssize num_bits)
{
    std::memset(bits, 0, (num_bits + 7) / 8);
}

nsuint ns_pointer_hash(nsconstpointer key)
{
    return nsuint(reinterpret_cast<std::uintptr_t>(key));
}

nsboolean ns_pointer_equal(nsconstpointer a, nsconstpointer b)
{
    return a == b;
}

nsdouble ns_pow(nsdouble x, nsdouble y) { return std::pow(x, y); }
nsdouble ns_ceil(nsdouble x) { return std::ceil(x); }
nsdouble ns_floor(nsdouble x) { return std::floor(x); }
nsdouble ns_sin(nsdouble x) { return std::sin(x); }
nsdouble ns_cos(nsdouble x) { return std::cos(x); }
nsdouble ns_tan(nsdouble x) { return std::tan(x); }
nsdouble ns_acos(nsdouble x) { return std::acos(x); }
nsdouble ns_atan2(nsdouble y, nsdouble x) { return std::atan2(y, x); }
nsdouble ns_log10(nsdouble x) { return std::log10(x); }
nsdouble ns_fabs(nsdouble x) { return std::fabs(x); }
nsfloat ns_powf(nsfloat x, nsfloat y) { return nsfloat(std::pow(nsdouble(x), nsdouble(y))); }
nsfloat ns_floorf(nsfloat x) { return nsfloat(std::floor(nsdouble(x))); }
nsfloat ns_sinf(nsfloat x) { return nsfloat(std::sin(nsdouble(x))); }
nsfloat ns_cosf(nsfloat x) { return nsfloat(std::cos(nsdouble(x))); }
nsfloat ns_tanf(nsfloat x) { return nsfloat(std::tan(nsdouble(x))); }
nsfloat ns_acosf(nsfloat x) { return nsfloat(std::acos(nsdouble(x))); }
nsfloat ns_atan2f(nsfloat y, nsfloat x) { return nsfloat(std::atan2(nsdouble(y), nsdouble(x))); }
nsfloat ns_sqrtf(nsfloat x) { return std::sqrt(x); }
