#pragma once
// The library's file record over a buffered stream, and its folder listing.
#include <cstdarg>
#include <cstdio>

#include "neuron/ns/src/std/nserror.h"

enum {
    NS_FILE_MODE_READ = 1,
    NS_FILE_MODE_WRITE = 2,
    NS_FILE_MODE_APPEND = 4,
    NS_FILE_MODE_TRUNCATE = 8,
    NS_FILE_MODE_BINARY = 16
};

enum { NS_FILE_SEEK_BEGIN = 0, NS_FILE_SEEK_CURRENT = 1, NS_FILE_SEEK_END = 2 };

struct NsFile {
    std::FILE* stream;
    nsint mode;
};

void ns_file_construct(NsFile* file);
// Closes an open stream; when closing fails the record keeps it.
void ns_file_destruct(NsFile* file);
// Opens with a combination of the mode flags (read; write; read and write;
// with append, truncate or binary as the stream modes allow): any other
// combination is refused with code 28 (critical) and the record left alone.
nserror ns_file_open(NsFile* file, const nschar* path, nsint mode);
nserror ns_file_close(NsFile* file);
nsboolean ns_file_is_open(const NsFile* file);
nserror ns_file_read(NsFile* file, nspointer buffer, nssize size, nssize count, nssize* read);
nserror ns_file_write(NsFile* file, nsconstpointer buffer, nssize size, nssize count, nssize* written);
nserror ns_file_seek(NsFile* file, nsuint64 offset, nsboolean forward, nsint origin);
nserror ns_file_tell(NsFile* file, nsuint64* position);
nserror ns_file_flush(NsFile* file);
nserror ns_file_length(NsFile* file, nsuint64* length);
nserror ns_file_print(NsFile* file, const nschar* format, ...) __attribute__((format(printf, 2, 3)));
nserror ns_file_vprint(NsFile* file, const nschar* format, va_list args);
// One line into a buffer of size n: at most n - 1 characters and a terminator
// (the rest of a longer line comes with the next call). A line ends at LF, CR
// or CR LF; the end of the file sets *eof.
nserror ns_file_readline(NsFile* file, nschar* buffer, nssize n, nsboolean* eof);
// The mode flags of a stream mode text ("w" 2, "wb" 18, ...); 0 when unknown.
nsint ns_file_mode_from_string(const nschar* mode);
// The stream mode of a flag combination, or null when it is not one.
const nschar* ns_file_mode_to_string(nsint mode);

// Registers the value type "NsFile*".
nserror ns_file_register_value_type();

// A file written through a temporary file beside it, so that the file at the
// path is never half-written: begin opens the temporary file for text
// writing (the record's stream), commit flushes it to disk, closes it and
// renames it over the path (keeping an existing file's permissions), abandon
// closes and removes it. A failed commit removes the temporary file too.
struct NsFileReplace {
    NsFile file;
    nschar* temp_path;
};
nserror ns_file_replace_begin(NsFileReplace* replace, const nschar* path);
nserror ns_file_replace_commit(NsFileReplace* replace, const nschar* path);
void ns_file_replace_abandon(NsFileReplace* replace);

// A listing of one folder, named by its path (the working directory is
// neither read nor changed).
struct NsDir {
    nspointer stream;
    const nschar* entry;
    nsboolean is_open;
    nschar* path;
};

void ns_dir_construct(NsDir* dir);
void ns_dir_destruct(NsDir* dir);
// Opens the listing of the folder; a folder that cannot be listed gives the
// value 256.
nserror ns_dir_open(NsDir* dir, const nschar* path);
// The next name ("." and ".." included), or null at the end.
const nschar* ns_dir_read(NsDir* dir);
void ns_dir_close(NsDir* dir);
