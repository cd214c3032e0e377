// Connects the raw and TIFF layers to NsFile and offers the image writers as procedures. A writer
// unpacks its NsValue array, checks pixel type and region, and hands the pixels to
// raw_file_write_ex or tiff_file_write_ex with a TiffIoData. Once the adapters are installed in
// raw_io and tiff_io, those layers come back through them to the NsFile in that record. Output
// goes to a temporary name first and takes the requested name only after success. The JPEG
// procedure checks its pixel type and reports that it is not implemented.
#define NS_MODULE "ns/src/image/nsio"
#include "neuron/ns/src/image/nsio.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "neuron/ns/src/image/nspixels.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsutil.h"
#include "platform/fileIO.h"

namespace {

// user_data must point to a TiffIoData; the adapters work on its file and ignore the stream
// argument.
NsFile* fileOf(void* user_data)
{
    return static_cast<TiffIoData*>(user_data)->file;
}

// Holds only for user data built by the writers below, which put their NsProgress, possibly null,
// into context.
NsProgress* progressOf(void* user_data)
{
    return static_cast<NsProgress*>(static_cast<TiffIoData*>(user_data)->context);
}

int cancelled(void* user_data)
{
    return ns_progress_cancelled(progressOf(user_data));
}

void update(void* user_data, float percent)
{
    ns_progress_update(progressOf(user_data), percent);
}

// A name beside the file (where a link of its name leads) for writing it
// whole before it takes the file's place.
std::string temporaryName(const char* file_name)
{
    // The process id keeps processes apart and the counter keeps calls apart, also from several
    // threads, when they write to the same target.
    static std::atomic<unsigned> counter{0};
    const std::string resolved = kv::replacedFileOf(file_name);
    const std::string target = resolved.empty() ? std::string(file_name) : resolved;
    const std::string::size_type slash = target.find_last_of('/');
    // For /data/a.tif the slash is at 5 and the name starts at 6, so the result is /data/, the
    // stem made from a.tif, .part-, the process id, a dash and the count. Without a slash the name
    // starts at 0 and the folder part is empty.
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name) + kv::temporaryStemOf(target.substr(name)) + ".part-" +
           std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The parameters the raw and TIFF writer procedures share, in their order.
struct WriterArgs {
    const nschar* file_name;
    NsPixelType pixel_type;
    const void* pixels;
    nssize width, height, length, row_align;
    const NsPixelRegion* region;
    NsPixelType conv_pixel_type;
    NsProgress* progress;
    // May hold the whole-image region, so the pointer from verifiedRegion is good only while this
    // object lives.
    NsPixelRegion scratch;

    // Both writers take 8-, 12- and 16-bit luminance.
    bool luminance() const
    {
        return pixel_type == NS_PIXEL_LUM_U8 || pixel_type == NS_PIXEL_LUM_U12 || pixel_type == NS_PIXEL_LUM_U16;
    }
    // The region to write, the whole image when none was given, verified against it.
    const NsPixelRegion* verifiedRegion()
    {
        const NsPixelRegion* r = ns_pixel_region_or_all(region, &scratch, width, height, length);
        ns_pixel_region_verify(r, width, height, length);
        return r;
    }
};

StackRegion stackRegion(const NsPixelRegion& r)
{
    return StackRegion{r.x, r.y, r.z, r.width, r.height, r.length};
}

// Positions 0 to 9 must agree with kRawParams and kTiffParams, and the initialisers with the
// member order of WriterArgs.
WriterArgs writerArgs(const NsValue* params)
{
    return WriterArgs{ns_value_get_char_ptr(params + 0),    ns_value_get_pixel_type(params + 1),
                      ns_value_get_const_pointer(params + 2), ns_value_get_size(params + 3),
                      ns_value_get_size(params + 4),         ns_value_get_size(params + 5),
                      ns_value_get_size(params + 6),         ns_value_get_pixel_region(params + 7),
                      ns_value_get_pixel_type(params + 8),   ns_value_get_progress(params + 9),
                      NsPixelRegion{}};
}

// A complete temporary file takes the file's name.
nserror takeName(const std::string& temp, const nschar* file_name)
{
    const int failed = kv::replaceWithTemporary(temp, file_name);
    if (failed == 0)
        return NS_NO_ERROR;
    // A nonzero result is an error number, put into errno because ns_error_from_errno takes it
    // from there.
    errno = failed;
    // Made before the temporary file is removed, since the removal may change errno.
    const nserror e = ns_error_from_errno();
    ns_remove(temp.c_str());
    return e;
}

// Writes the region to a temporary file that takes the requested name on success; on any other
// status the file of that name is not touched here.
nserror writeRaw(NsClosure*, NsValue* params, nssize, NsValue*)
{
    WriterArgs a = writerArgs(params);
    if (!a.luminance())
        return _ns_pixel_proc_unsupported(NS_LOCATION, a.pixel_type, "_ns_io_proc_write_raw");
    const NsPixelRegion* region = a.verifiedRegion();
    const nschar* file_name = a.file_name;
    const NsPixelType pixel_type = a.pixel_type;
    const nssize width = a.width, height = a.height, length = a.length;
    NsProgress* progress = a.progress;
    NsFile file;
    ns_file_construct(&file);
    TiffIoData data{progress, &file};
    const nsint conversion = ns_raw_pixel_format(nsint(a.conv_pixel_type));
    ns_progress_update(progress, 0);
    if (progress)
        ns_progress_set_title(progress, "Writing RAW file...");
    const StackRegion r = stackRegion(*region);
    const std::string temp = temporaryName(file_name);
    // The source format is the pixel type plus 3, a shift that relies on the luminance check
    // above; the target format comes from ns_raw_pixel_format.
    int status = raw_file_write_ex(&r, temp.c_str(), nullptr, 0, nsint(pixel_type) + 3, width, height, length,
                                   ns_pixel_buffer_row_size(pixel_type, width, a.row_align), a.pixels, conversion,
                                   cancelled, update, &data);
    // Ends before the switch, so the temporary file is no longer held here when takeName moves it.
    ns_file_destruct(&file);
    nserror e = NS_NO_ERROR;
    switch (status) {
    case RAW_NO_ERROR: e = takeName(temp, file_name); break;
    case RAW_ERROR_FILE_OPEN: e = ns_error_make(NS_ERROR_NOENT, NS_ERROR_LEVEL_RECOVERABLE); break;
    case RAW_CANCELLED: e = ns_error_make(NS_ERROR_CANCELED, NS_ERROR_LEVEL_CAUTION); break;
    case RAW_ERROR_FILE_WRITE: e = ns_error_make(NS_ERROR_IO, NS_ERROR_LEVEL_RECOVERABLE); break;
    case RAW_ERROR_OUT_OF_MEMORY: e = ns_error_make(NS_ERROR_NOMEM, NS_ERROR_LEVEL_RECOVERABLE); break;
    default: e = ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_RECOVERABLE); break; // a region or conversion refused
    }
    // Reported after failure and cancelling too, so 100 means finished, not written.
    ns_progress_update(progress, 100);
    return e;
}

nserror writeTiff(NsClosure*, NsValue* params, nssize, NsValue*)
{
    WriterArgs a = writerArgs(params);
    if (!a.luminance())
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nsio-writetiff", 220), a.pixel_type,
                                          "_ns_io_proc_write_tiff");
    const NsPixelRegion* region = a.verifiedRegion();
    const nschar* file_name = a.file_name;
    const NsPixelType pixel_type = a.pixel_type;
    const nssize width = a.width, height = a.height, length = a.length;
    NsProgress* progress = a.progress;
    NsFile file;
    ns_file_construct(&file);
    TiffIoData data{progress, &file};
    TiffFile tiff;
    tiff_file_construct(&tiff);
    tiff.width = width, tiff.height = height, tiff.length = length;
    tiff_pixel_info(&tiff.pixel_info, pixel_type - 1);
    // For other conversion types, convert_pixel_info stays as tiff_file_construct left it.
    if (a.conv_pixel_type == NS_PIXEL_LUM_U8 || a.conv_pixel_type == NS_PIXEL_LUM_U12 ||
        a.conv_pixel_type == NS_PIXEL_LUM_U16)
        tiff_pixel_info(&tiff.convert_pixel_info, a.conv_pixel_type - 1);
    tiff.row_size = ns_pixel_buffer_row_size(pixel_type, width, a.row_align);
    ns_progress_update(progress, 0);
    if (progress)
        ns_progress_set_title(progress, "Writing TIFF file...");
    tiff.pixels = const_cast<void*>(a.pixels);
    const StackRegion r = stackRegion(*region);
    const std::string temp = temporaryName(file_name);
    const int status = tiff_file_write_ex(&tiff, &r, temp.c_str(), cancelled, update, &data);
    // Dropped before the destruct, so that it finds no pointer to the caller's buffer.
    tiff.pixels = nullptr;
    // Is given data, which points to file, so it comes before ns_file_destruct.
    tiff_file_destruct(&tiff, &data);
    ns_file_destruct(&file);
    nserror e = NS_NO_ERROR;
    switch (status) {
    case TIFF_NO_ERROR: e = takeName(temp, file_name); break;
    case TIFF_ERROR_FILE_OPEN: e = ns_error_make(NS_ERROR_NOENT, NS_ERROR_LEVEL_RECOVERABLE); break;
    case TIFF_ERROR_FILE_READ:
    case TIFF_ERROR_FILE_WRITE:
    case TIFF_ERROR_FILE_SEEK: e = ns_error_make(NS_ERROR_IO, NS_ERROR_LEVEL_RECOVERABLE); break;
    case TIFF_ERROR_OUT_OF_MEMORY: e = ns_error_make(NS_ERROR_NOMEM, NS_ERROR_LEVEL_RECOVERABLE); break;
    case TIFF_CANCELLED: e = ns_error_make(NS_ERROR_CANCELED, NS_ERROR_LEVEL_CAUTION); break;
    default: e = ns_error_make(NS_ERROR_INVAL, NS_ERROR_LEVEL_RECOVERABLE); break;
    }
    ns_progress_update(progress, 100);
    return e;
}

// A type other than 8-bit RGB or BGR is refused as unsupported before the not-implemented answer,
// so callers get two different errors.
nserror writeJpeg(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType pixel_type = ns_value_get_pixel_type(params + 1);
    if (pixel_type != NS_PIXEL_RGB_U8_U8_U8 && pixel_type != NS_PIXEL_BGR_U8_U8_U8)
        return _ns_pixel_proc_unsupported(NS_LOCATION, pixel_type, "_ns_io_proc_write_jpeg");
    // No JPEG encoder stands behind this procedure: it writes nothing and says so.
    return ns_error_noimp();
}

// writerArgs reads by position, so a change of order here needs the same change there; the count
// 10 is repeated in ns_io_proc_write_raw.
const NsClosureParam kRawParams[] = {
    {"file_name", "nschar*"}, {"pixel_type", "NsPixelType"},    {"pixels", "nsconstpointer"},
    {"width", "nssize"},      {"height", "nssize"},             {"length", "nssize"},
    {"row_align", "nssize"},  {"region", "NsPixelRegion*"},     {"conv_pixel_type", "NsPixelType"},
    {"progress", "NsProgress*"},
};
// Position 7 is the quality and 8 the progress, so writerArgs does not fit this list.
const NsClosureParam kJpegParams[] = {
    {"file_name", "nschar*"}, {"pixel_type", "NsPixelType"}, {"pixels", "nsconstpointer"},
    {"width", "nssize"},      {"height", "nssize"},          {"length", "nssize"},
    {"row_align", "nssize"},  {"quality", "nsint"},          {"progress", "NsProgress*"},
};

const NsClosureParam kTiffParams[] = {
    {"file_name", "nschar*"}, {"pixel_type", "NsPixelType"},    {"pixels", "nsconstpointer"},
    {"width", "nssize"},      {"height", "nssize"},             {"length", "nssize"},
    {"row_align", "nssize"},  {"region", "NsPixelRegion*"},     {"conv_pixel_type", "NsPixelType"},
    {"progress", "NsProgress*"},
};

} // namespace

void* ns_io_open(const char* path, const char* mode, void* user_data)
{
    NsFile* file = fileOf(user_data);
    if (ns_is_error(ns_file_open(file, path, ns_file_mode_from_string(mode))))
        return nullptr;
    return file->stream;
}

int ns_io_close(void*, void* user_data)
{
    return ns_is_error(ns_file_close(fileOf(user_data))) ? -1 : 0;
}

// An error gives 0 whatever n holds, so 0 alone does not tell an error from the end of the file.
std::size_t ns_io_read(void* buffer, std::size_t size, std::size_t count, void*, void* user_data)
{
    nssize n = 0;
    return ns_is_error(ns_file_read(fileOf(user_data), buffer, size, count, &n)) ? 0 : n;
}

std::size_t ns_io_write(const void* data, std::size_t size, std::size_t count, void*, void* user_data)
{
    nssize n = 0;
    return ns_is_error(ns_file_write(fileOf(user_data), data, size, count, &n)) ? 0 : n;
}

// Counts bytes, not items, and may return fewer than asked. It goes to the descriptor past the
// stream's buffer, so bytes written to the stream but not yet flushed are not seen.
std::size_t ns_io_read_at(void* buffer, std::size_t bytes, nsuint64 offset, void*, void* user_data)
{
    NsFile* file = fileOf(user_data);
    if (!file->stream)
        return 0;
    const kv::ReadResult r = kv::preadFully(::fileno(file->stream), buffer, std::int64_t(bytes), std::int64_t(offset));
    return std::size_t(r.bytes);
}

int ns_io_remove(const char* path)
{
    return ns_is_error(ns_remove(path)) ? -1 : 0;
}

int ns_io_seek(void*, nsuint64 offset, int forward, int origin, void* user_data)
{
    return ns_is_error(ns_file_seek(fileOf(user_data), offset, forward, origin)) ? -1 : 0;
}

int ns_io_tell(void*, nsuint64* position, void* user_data)
{
    return ns_is_error(ns_file_tell(fileOf(user_data), position)) ? -1 : 0;
}

void* ns_io_malloc(std::size_t size)
{
    return std::malloc(size);
}

void* ns_io_calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

void ns_io_free(void* pointer)
{
    std::free(pointer);
}

void ns_io_print(void*, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ns_vprint(format, args);
    va_end(args);
}

// Overwrites the global table by position, without a lock, so install it before raw files are read
// or written.
void ns_io_install_raw_adapters()
{
    raw_io = RawIo{ns_io_open, ns_io_close, ns_io_read, ns_io_write, ns_io_remove, ns_io_malloc, ns_io_free};
}

// Besides the functions, the table carries the seek constants, so origins the TIFF layer takes
// from it are the ones ns_io_seek passes on to ns_file_seek.
void ns_io_install_tiff_adapters()
{
    tiff_io = TiffIo{ns_io_open, ns_io_close, ns_io_read,   ns_io_write, ns_io_remove, ns_io_malloc, ns_io_calloc,
                     ns_io_free, ns_io_seek,  ns_io_tell,   ns_io_print, NS_FILE_SEEK_BEGIN, NS_FILE_SEEK_CURRENT,
                     NS_FILE_SEEK_END, ns_io_read_at};
}

nsint ns_raw_pixel_format(nsint pixel_type)
{
    switch (pixel_type) {
    case NS_PIXEL_UNSUPPORTED: return RAW_PIXEL_NONE;
    case NS_PIXEL_LUM_U8: return RAW_PIXEL_LUM_U8;
    case NS_PIXEL_LUM_U12: return RAW_PIXEL_LUM_U12;
    case NS_PIXEL_LUM_U16: return RAW_PIXEL_LUM_U16;
    default: return pixel_type;
    }
}

// Refills one static record and returns its address each time, so callers share it and must not
// free it.
NsProc* ns_io_proc_write_raw()
{
    static NsProc proc;
    proc = NsProc{"_ns_io_proc_write_raw", "RAW Writer", "1.0", "", kRawParams, 10, {nullptr, "void"}, writeRaw};
    return &proc;
}

NsProc* ns_io_proc_write_jpeg()
{
    static NsProc proc;
    proc = NsProc{"_ns_io_proc_write_jpeg", "JPEG Writer", "1.0", "", kJpegParams, 9, {nullptr, "void"}, writeJpeg};
    return &proc;
}

NsProc* ns_io_proc_write_tiff()
{
    static NsProc proc;
    proc = NsProc{"_ns_io_proc_write_tiff", "TIFF Writer", "1.0", "", kTiffParams, 10, {nullptr, "void"}, writeTiff};
    return &proc;
}

// Value types come first because the parameter lists name them. Procedures already known by name
// are skipped, so a repeated call adds none; the first failure ends the loop and leaves earlier
// registrations in place.
nserror ns_io_proc_db_register_std(NsProcDb* db)
{
    nserror e = ns_pixel_register_value_types();
    if (ns_is_error(e))
        return e;
    for (NsProc* proc : {ns_io_proc_write_raw(), ns_io_proc_write_tiff(), ns_io_proc_write_jpeg()})
        if (!ns_proc_db_is_registered(db, proc->name) && ns_is_error(e = ns_proc_db_register(db, proc)))
            return e;
    return NS_NO_ERROR;
}
