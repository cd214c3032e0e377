#define NS_MODULE "ns/src/std/nsfile"
#include "neuron/ns/src/std/nsfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsutil.h"
#include "neuron/ns/src/std/nsvalue.h"
#include "platform/fileIO.h"

namespace {

struct ModeName {
    nsint mode;
    const nschar* text;
};

// Flag combinations and their stream modes.
const ModeName kModes[] = {
    {1, "r"},   {2, "w"},    {3, "r+"},  {6, "a"},    {7, "a+"},   {10, "w"},   {11, "w+"},
    {17, "rb"}, {18, "wb"},  {19, "r+b"}, {22, "ab"}, {23, "a+b"}, {26, "wb"}, {27, "w+b"},
};

// The reverse lookup's order: the first match wins, so "w" is 2 and "wb" 18.
const ModeName kModesFromText[] = {
    {1, "r"},   {2, "w"},   {10, "w"},  {6, "a"},   {17, "rb"},  {18, "wb"},  {26, "wb"},
    {22, "ab"}, {3, "r+"},  {11, "w+"}, {7, "a+"},  {19, "r+b"}, {27, "w+b"}, {23, "a+b"},
};

constexpr nssize kDirPathSize = 1024;

void fetchPointer(NsValue* value, va_list* args)
{
    nspointer p = va_arg(*args, nspointer);
    ns_value_set_unsync(value, "NsFile*", &p);
}

} // namespace

const nschar* ns_file_mode_to_string(nsint mode)
{
    for (const ModeName& m : kModes)
        if (m.mode == mode)
            return m.text;
    return nullptr;
}

nsint ns_file_mode_from_string(const nschar* mode)
{
    for (const ModeName& m : kModesFromText)
        if (std::strcmp(m.text, mode) == 0)
            return m.mode;
    return 0;
}

void ns_file_construct(NsFile* file)
{
    file->stream = nullptr;
    file->mode = 0;
}

void ns_file_destruct(NsFile* file)
{
    if (file->stream)
        ns_file_close(file);
}

nserror ns_file_open(NsFile* file, const nschar* path, nsint mode)
{
    const nschar* text = ns_file_mode_to_string(mode);
    if (!text)
        return ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_CRITICAL);
    std::FILE* stream = nullptr;
    const nserror e = ns_fopen(&stream, path, text);
    if (ns_is_error(e)) {
        file->stream = nullptr;
        return e;
    }
    file->stream = stream;
    file->mode = mode;
    return NS_NO_ERROR;
}

nserror ns_file_close(NsFile* file)
{
    if (!file->stream)
        return NS_NO_ERROR;
    // A failed close has released the stream all the same: it is not closed
    // again.
    const nserror e = ns_fclose(file->stream);
    ns_file_construct(file);
    return e;
}

nsboolean ns_file_is_open(const NsFile* file)
{
    return file->stream != nullptr;
}

nserror ns_file_read(NsFile* file, nspointer buffer, nssize size, nssize count, nssize* read)
{
    return ns_fread(file->stream, buffer, size, count, read);
}

nserror ns_file_write(NsFile* file, nsconstpointer buffer, nssize size, nssize count, nssize* written)
{
    return ns_fwrite(file->stream, buffer, size, count, written);
}

nserror ns_file_seek(NsFile* file, nsuint64 offset, nsboolean forward, nsint origin)
{
    return ns_fseek(file->stream, offset, forward, origin);
}

nserror ns_file_tell(NsFile* file, nsuint64* position)
{
    return ns_ftell(file->stream, position);
}

nserror ns_file_flush(NsFile* file)
{
    return ns_fflush(file->stream);
}

nserror ns_file_length(NsFile* file, nsuint64* length)
{
    return _ns_filelength(file->stream, length);
}

nserror ns_file_vprint(NsFile* file, const nschar* format, va_list args)
{
    return _ns_vfprint(file->stream, format, args);
}

nserror ns_file_print(NsFile* file, const nschar* format, ...)
{
    va_list args;
    va_start(args, format);
    const nserror e = ns_file_vprint(file, format, args);
    va_end(args);
    return e;
}

namespace {

// The line reader's characters: the stream is locked once per line.
struct LockedStream {
    std::FILE* f;
    explicit LockedStream(std::FILE* stream) : f(stream) { ::flockfile(f); }
    ~LockedStream() { ::funlockfile(f); }
    // The next character or EOF; a read error answers false.
    bool next(nsint* c)
    {
        *c = getc_unlocked(f);
        return !(*c == EOF && std::ferror(f));
    }
};

} // namespace

nserror ns_file_readline(NsFile* file, nschar* buffer, nssize n, nsboolean* eof)
{
    *eof = NS_FALSE;
    if (n == 0)
        return NS_NO_ERROR;
    LockedStream in(file->stream);
    nssize stored = 0;
    for (;;) {
        if (stored == n - 1) {
            buffer[stored] = '\0';
            return NS_NO_ERROR;
        }
        nsint c;
        if (!in.next(&c))
            return ns_error_from_errno();
        if (c == EOF) {
            buffer[stored] = '\0';
            *eof = NS_TRUE;
            return NS_NO_ERROR;
        }
        if (c == '\n') {
            buffer[stored] = '\0';
            return NS_NO_ERROR;
        }
        if (c == '\r') {
            buffer[stored] = '\0';
            if (!in.next(&c))
                return ns_error_from_errno();
            if (c == EOF)
                *eof = NS_TRUE;
            else if (c != '\n' && ::ungetc(c, file->stream) == EOF)
                return ns_error_from_errno();
            return NS_NO_ERROR;
        }
        buffer[stored++] = nschar(c);
    }
}

nserror ns_file_register_value_type()
{
    return ns_value_register("NsFile*", sizeof(nspointer), nullptr, nullptr, fetchPointer);
}

// ---- folder listing ----

void ns_dir_construct(NsDir* dir)
{
    dir->stream = nullptr;
    dir->entry = nullptr;
    dir->is_open = NS_FALSE;
    dir->path = nullptr;
}

void ns_dir_destruct(NsDir* dir)
{
    ns_dir_close(dir);
    std::free(dir->path);
    dir->path = nullptr;
}

nserror ns_dir_open(NsDir* dir, const nschar* path)
{
    if (!dir->path) {
        dir->path = static_cast<nschar*>(std::calloc(kDirPathSize, 1));
        if (!dir->path)
            return ns_error_nomem();
    }
    if (std::strlen(path) >= kDirPathSize)
        return ns_error_make(NS_ERROR_NAMETOOLONG, NS_ERROR_LEVEL_CRITICAL);
    std::strcpy(dir->path, path);
    DIR* stream = ::opendir(path);
    if (!stream) {
        dir->path[0] = '\0';
        return 256;
    }
    dir->stream = stream;
    dir->is_open = NS_TRUE;
    return NS_NO_ERROR;
}

const nschar* ns_dir_read(NsDir* dir)
{
    if (!dir->is_open)
        return nullptr;
    const dirent* d = ::readdir(static_cast<DIR*>(dir->stream));
    dir->entry = d ? d->d_name : nullptr;
    return dir->entry;
}

void ns_dir_close(NsDir* dir)
{
    if (dir->path)
        dir->path[0] = '\0';
    if (dir->is_open) {
        ::closedir(static_cast<DIR*>(dir->stream));
        dir->stream = nullptr;
        dir->entry = nullptr;
        dir->is_open = NS_FALSE;
    }
}

// ---- Files replaced whole ----

nserror ns_file_replace_begin(NsFileReplace* replace, const nschar* path)
{
    ns_file_construct(&replace->file);
    replace->temp_path = nullptr;
    std::string temp;
    const int fd = kv::createTemporaryBeside(path, temp);
    if (fd < 0)
        return ns_error_from_errno();
    replace->file.stream = ::fdopen(fd, "w");
    if (!replace->file.stream) {
        const nserror e = ns_error_from_errno();
        ::close(fd);
        ::unlink(temp.c_str());
        return e;
    }
    replace->file.mode = NS_FILE_MODE_WRITE;
    replace->temp_path = static_cast<nschar*>(std::malloc(temp.size() + 1));
    if (!replace->temp_path) {
        ns_file_close(&replace->file);
        ::unlink(temp.c_str());
        return ns_error_nomem();
    }
    std::memcpy(replace->temp_path, temp.c_str(), temp.size() + 1);
    return NS_NO_ERROR;
}

nserror ns_file_replace_commit(NsFileReplace* replace, const nschar* path)
{
    nserror e = ns_file_flush(&replace->file);
    if (!ns_is_error(e) && ::fsync(::fileno(replace->file.stream)) != 0)
        e = ns_error_from_errno();
    const nserror closed = ns_file_close(&replace->file);
    if (!ns_is_error(e))
        e = closed;
    ns_file_destruct(&replace->file);
    if (!ns_is_error(e))
        if (const int failed = kv::replaceWithTemporary(replace->temp_path, path)) {
            errno = failed;
            e = ns_error_from_errno();
        }
    if (ns_is_error(e))
        ::unlink(replace->temp_path);
    std::free(replace->temp_path);
    replace->temp_path = nullptr;
    return e;
}

void ns_file_replace_abandon(NsFileReplace* replace)
{
    ns_file_close(&replace->file);
    ns_file_destruct(&replace->file);
    if (replace->temp_path)
        ::unlink(replace->temp_path);
    std::free(replace->temp_path);
    replace->temp_path = nullptr;
}
