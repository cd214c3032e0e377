#pragma once
// The file and memory adapters that the TIFF and raw layers call through
// their tables: thin wrappers of NsFile and the C allocator, working on the
// NsFile of the caller's user data. And the input/output procedures that
// write raw and JPEG files.
#include "neuron/ns/src/image/nsprocdb.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/raw/raw.h"
#include "neuron/tiff/tiff.h"

// The user data of a read or write: the caller's own object (passed to its
// cancel and progress callbacks) and the file the adapters work on.
struct TiffIoData {
    nspointer context;
    NsFile* file;
};

void* ns_io_open(const char* path, const char* mode, void* user_data);
int ns_io_close(void* stream, void* user_data);
std::size_t ns_io_read(void* buffer, std::size_t size, std::size_t count, void* stream, void* user_data);
// Reads at an offset of the open file without moving its stream (pread):
// several threads may read at once.
std::size_t ns_io_read_at(void* buffer, std::size_t bytes, nsuint64 offset, void* stream, void* user_data);
std::size_t ns_io_write(const void* data, std::size_t size, std::size_t count, void* stream, void* user_data);
int ns_io_remove(const char* path);
int ns_io_seek(void* stream, nsuint64 offset, int forward, int origin, void* user_data);
int ns_io_tell(void* stream, nsuint64* position, void* user_data);
void* ns_io_malloc(std::size_t size);
void* ns_io_calloc(std::size_t count, std::size_t size);
void ns_io_free(void* pointer);
void ns_io_print(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Fills the raw and TIFF layers' tables with the adapters.
void ns_io_install_raw_adapters();
void ns_io_install_tiff_adapters();

// The raw format of a pixel type (5, 6, 7 for 8-, 12- and 16-bit luminance;
// 0 stays 0, anything else is returned as it is).
nsint ns_raw_pixel_format(nsint pixel_type);

NsProc* ns_io_proc_write_raw();
NsProc* ns_io_proc_write_jpeg();
NsProc* ns_io_proc_write_tiff();

// Registers the value types and the three input/output procedures that the
// database lacks.
nserror ns_io_proc_db_register_std(NsProcDb* db);
