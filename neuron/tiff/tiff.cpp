/*
 * Writes a region of an image stack as an uncompressed, little-endian multi-page TIFF, one page
 * per slice, converting between 8, 12 and 16-bit grey on request. tiff_file_write_ex drives it:
 * interpret checks the request and prepares the conversion, writeDirectories puts the header and
 * all page directories first, and writePixels appends the pages in the same order. The directories
 * hold offsets computed in advance, so both writers must agree on the page size. Files, memory and
 * deletion go through the shared tiff_io table, and any failure or cancellation removes the
 * output.
 */
#include "neuron/tiff/tiff.h"

#include <cstring>
#include <initializer_list>

// Starts out empty: the program has to fill in the functions before a file is written, since the
// writer calls them without testing for null.
TiffIo tiff_io = {};

namespace {

// Must equal the number of rows in the table in writeDirectories; the directory size and each
// offset in the file depend on it.
constexpr std::uint32_t kFields = 7;
// A two-byte entry count, twelve bytes per entry and the four-byte offset of the next directory.
constexpr std::uint32_t kDirectorySize = 2 + kFields * 12 + 4; // 90

// The state of one write, passed between the steps. It is allocated zeroed, and the code relies on
// that: a null conv means that pixels go out unconverted, and a null buffer that there is nothing
// to free.
struct Writer {
    const TiffFile* file;
    const TiffRegion* region;
    void* stream;
    void* user_data;
    TiffPixelInfo source, target;
    void (*conv)(const Writer& w, const std::uint8_t* slice, std::uint8_t* out);
    // Holds one converted page and is reused for every slice.
    std::uint8_t* buffer;
    std::uint64_t buffer_size;
    std::uint64_t row_size; // of the stack
};

// Bytes per stored pixel: 12-bit pixels occupy a full 16-bit word. Any type but 8-bit gives 2, so
// the type has to be checked beforehand, as interpret does.
std::uint32_t storageBytes(std::uint32_t type)
{
    return type == TIFF_PIXEL_LUM_U8 ? 1 : 2;
}

// Accepts a description only if it is exactly what tiff_pixel_info gives for its type, so later
// code can rely on the type alone for bits and channels.
bool matchesItsType(const TiffPixelInfo& info)
{
    TiffPixelInfo expected;
    if (!tiff_pixel_info(&expected, info.pixel_type))
        return false;
    return info.num_channels == 1 && info.bits == expected.bits && info.significant_bits == expected.significant_bits &&
           !info.reserved[0] && !info.reserved[1] && !info.reserved[2] && !info.reserved[3];
}

// Copies the region's part of one slice to out without gaps between rows, shifting each value to
// the new depth. Eight to twelve bits shifts left by 4, so 255 becomes 4080; sixteen to eight
// shifts right by 8, so 0xABCD becomes 0xAB.
template <class From, class To, int Shift, bool Left>
void convertRows(const Writer& w, const std::uint8_t* slice, std::uint8_t* out)
{
    const TiffRegion& r = *w.region;
    for (std::uint64_t y = 0; y < r.height; ++y) {
        const std::uint8_t* row = slice + (r.y + y) * w.row_size + r.x * sizeof(From);
        for (std::uint64_t x = 0; x < r.width; ++x) {
            From v;
            // Copied bytewise because a caller's row size may be odd, which would leave 16-bit
            // pixels unaligned.
            std::memcpy(&v, row + x * sizeof(From), sizeof(From));
            // The shift is done in int and narrowed afterwards, so an 8-bit value keeps the bits
            // that move above its own width.
            const To t = Left ? To(v << Shift) : To(v >> Shift);
            std::memcpy(out, &t, sizeof(To));
            out += sizeof(To);
        }
    }
}

// Hands over the data as a single item of size bytes, so a result of 1 means that all of it was
// written.
bool put(Writer& w, const void* data, std::size_t size)
{
    return tiff_io.write(data, size, 1, w.stream, w.user_data) == 1;
}

// Splits the value by shifting, which gives the low byte first on any machine, as the "II" mark in
// the header promises.
bool put16(Writer& w, std::uint16_t v)
{
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    return put(w, b, 2);
}

bool put32(Writer& w, std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    return put(w, b, 4);
}

// Checks the request and fills in the writer's row size, pixel types and, for a conversion, its
// function and page buffer. A check after the allocation can still fail; the buffer then stays in
// the writer, and tiff_file_write_ex frees it.
int interpret(Writer& w)
{
    const TiffFile& f = *w.file;
    const TiffRegion& r = *w.region;
    if (!f.width || !f.height || !f.length)
        return TIFF_ERROR_INVALID;
    if (!r.width || !r.height || !r.length || r.x >= f.width || r.y >= f.height || r.z >= f.length ||
        r.x + r.width > f.width || r.y + r.height > f.height || r.z + r.length > f.length)
        return TIFF_ERROR_INVALID;
    w.source = f.pixel_info;
    if (!matchesItsType(w.source))
        return TIFF_ERROR_UNSUPPORTED;
    // A row size of 0 stands for rows without padding: 100 pixels of 12 bits make 200 bytes. A
    // given size may be larger, but not smaller than that.
    w.row_size = f.row_size ? f.row_size : f.width * storageBytes(w.source.pixel_type);
    if (w.row_size < f.width * storageBytes(w.source.pixel_type))
        return TIFF_ERROR_INVALID;
    w.target = f.convert_pixel_info;
    if (w.target.pixel_type != TIFF_PIXEL_NONE) {
        if (w.target.pixel_type > TIFF_PIXEL_LUM_U16)
            return TIFF_ERROR_UNSUPPORTED;
        // Converting to the type the data already has is refused; a caller who wants no conversion
        // leaves the target at TIFF_PIXEL_NONE.
        if (w.target.pixel_type == w.source.pixel_type)
            return TIFF_ERROR_INVALID;
        if (!matchesItsType(w.target))
            return TIFF_ERROR_UNSUPPORTED;
        // Source type in the tens and target type in the units: 13 is 8-bit to 16-bit. The checks
        // above leave six pairs, so the default can only be 32, 16-bit to 12-bit.
        switch (w.source.pixel_type * 10 + w.target.pixel_type) {
        case 12: w.conv = convertRows<std::uint8_t, std::uint16_t, 4, true>; break;
        case 13: w.conv = convertRows<std::uint8_t, std::uint16_t, 8, true>; break;
        case 21: w.conv = convertRows<std::uint16_t, std::uint8_t, 4, false>; break;
        case 23: w.conv = convertRows<std::uint16_t, std::uint16_t, 4, true>; break;
        case 31: w.conv = convertRows<std::uint16_t, std::uint8_t, 8, false>; break;
        default: w.conv = convertRows<std::uint16_t, std::uint16_t, 4, false>; break; // 3 to 2
        }
        w.buffer_size = r.width * r.height * storageBytes(w.target.pixel_type);
        w.buffer = static_cast<std::uint8_t*>(tiff_io.malloc(w.buffer_size ? w.buffer_size : 1));
        if (!w.buffer)
            return TIFF_ERROR_OUT_OF_MEMORY;
    }
    if (!f.pixels)
        return TIFF_ERROR_INVALID;
    // Offsets and byte counts are 32-bit: a larger file cannot be described.
    const TiffPixelInfo& written = w.conv ? w.target : w.source;
    const std::uint64_t page = r.width * r.height * storageBytes(written.pixel_type);
    // Counts the 8-byte header, the directories and the pages. With pages of 1000 by 1000 pixels
    // at two bytes, each slice costs 2000090 bytes, so 2147 slices still fit and 2148 are refused.
    // This also covers the narrowing to 32 bits in writeDirectories.
    if (8 + std::uint64_t(kDirectorySize) * r.length + page * r.length > 0xFFFFFFFFull)
        return TIFF_ERROR_INVALID;
    return TIFF_NO_ERROR;
}

// Writes the header and one directory per slice, all ahead of the pixels. Because each directory
// has the same size and each page too, every offset follows from the slice index and no seeking
// back is needed.
int writeDirectories(Writer& w)
{
    const TiffRegion& r = *w.region;
    const TiffPixelInfo& written = w.conv ? w.target : w.source;
    const std::uint32_t n = std::uint32_t(r.length);
    const std::uint32_t page = std::uint32_t(r.width * r.height * storageBytes(written.pixel_type));
    if (!put(w, "II", 2) || !put16(w, 42) || !put32(w, 8))
        return TIFF_ERROR_FILE_WRITE;
    for (std::uint32_t i = 0; i < n; ++i) {
        struct Field {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        // Entries stand in ascending tag order, as TIFF requires. Short values are written as 32
        // bits as well: low byte first, they land in the first two bytes of the value field, where
        // a reader looks for them.
        const Field fields[kFields] = {
            {256, 4, 1, std::uint32_t(r.width)},
            {257, 4, 1, std::uint32_t(r.height)},
            {258, 3, written.num_channels, written.significant_bits},
            {259, 3, 1, 1},
            {262, 3, 1, 1},
            {273, 4, 1, 8 + kDirectorySize * n + i * page},
            {279, 4, 1, page},
        };
        if (!put16(w, kFields))
            return TIFF_ERROR_FILE_WRITE;
        for (const Field& f : fields)
            if (!put16(w, f.tag) || !put16(w, f.type) || !put32(w, f.count) || !put32(w, f.value))
                return TIFF_ERROR_FILE_WRITE;
        // Links to the next directory, and 0 ends the chain. Three slices give 98, 188 and 0.
        if (!put32(w, i + 1 < n ? 8 + kDirectorySize * (i + 1) : 0))
            return TIFF_ERROR_FILE_WRITE;
    }
    return TIFF_NO_ERROR;
}

// Appends the pages in the order of the directories, without gaps, since their offsets are already
// in the file. Cancelling is asked once before each slice, and progress is reported after it: four
// slices give 0, 25, 50 and 75.
int writePixels(Writer& w, int (*cancelled)(void*), void (*update)(void*, float))
{
    const TiffRegion& r = *w.region;
    const auto* pixels = static_cast<const std::uint8_t*>(w.file->pixels);
    // Steps by the full height of the stack, not the region's, because the slices lie in memory at
    // their original size.
    const std::uint64_t slice = w.row_size * w.file->height;
    const std::uint32_t b = storageBytes(w.source.pixel_type);
    for (std::uint64_t i = 0; i < r.length; ++i) {
        if (cancelled && cancelled(w.user_data))
            return TIFF_CANCELLED;
        const std::uint8_t* s = pixels + (r.z + i) * slice;
        if (w.conv) {
            w.conv(w, s, w.buffer);
            if (!put(w, w.buffer, w.buffer_size))
                return TIFF_ERROR_FILE_WRITE;
        } else {
            // Written row by row, since the region's rows are separated in memory by the pixels
            // beside it and by any padding.
            for (std::uint64_t y = 0; y < r.height; ++y)
                if (!put(w, s + (r.y + y) * w.row_size + r.x * b, r.width * b))
                    return TIFF_ERROR_FILE_WRITE;
        }
        if (update)
            update(w.user_data, float(i) / float(r.length) * 100.0f);
    }
    return TIFF_NO_ERROR;
}

} // namespace

// Gives the one description this code accepts for a type. An unknown type returns false and leaves
// info as it was.
bool tiff_pixel_info(TiffPixelInfo* info, std::uint32_t pixel_type)
{
    if (pixel_type < TIFF_PIXEL_LUM_U8 || pixel_type > TIFF_PIXEL_LUM_U16)
        return false;
    *info = TiffPixelInfo{pixel_type, 1, pixel_type == TIFF_PIXEL_LUM_U8 ? 8u : 16u,
                          pixel_type == TIFF_PIXEL_LUM_U8 ? 8u : pixel_type == TIFF_PIXEL_LUM_U12 ? 12u : 16u,
                          {0, 0, 0, 0}};
    return true;
}

// Only zeroes the fields and frees nothing, so a file that already holds data needs
// tiff_file_destruct instead.
void tiff_file_construct(TiffFile* file)
{
    std::memset(file, 0, sizeof *file);
}

void tiff_file_construct_lsm(TiffFile* file)
{
    tiff_file_construct(file);
    // Set after the construct, which would otherwise clear it.
    file->is_lsm = 1;
}

// Frees the pixels and texts the file owns, so they must come from the allocator behind tiff_io.
// The file ends up zeroed, so it can be filled again, and a second call finds nothing to free.
void tiff_file_destruct(TiffFile* file, void*)
{
    if (tiff_io.free) {
        for (void* p : {file->pixels, static_cast<void*>(file->document_name), static_cast<void*>(file->image_description),
                        static_cast<void*>(file->make), static_cast<void*>(file->model),
                        static_cast<void*>(file->page_name), static_cast<void*>(file->software),
                        static_cast<void*>(file->date_time), static_cast<void*>(file->artist),
                        static_cast<void*>(file->host_computer), static_cast<void*>(file->lsm_info)})
            if (p)
                tiff_io.free(p);
    }
    tiff_file_construct(file);
}

// Opens the file, then runs the three steps, each only if the one before succeeded, and cleans up
// on a single path. On any status but TIFF_NO_ERROR, including TIFF_CANCELLED, nothing is left
// under file_name.
int tiff_file_write_ex(TiffFile* file, const TiffRegion* region, const char* file_name, int (*cancelled)(void*),
                       void (*update)(void*, float), void* user_data)
{
    if (!file || !region || !file_name)
        return TIFF_ERROR_INVALID;
    auto* w = static_cast<Writer*>(tiff_io.calloc(1, sizeof(Writer)));
    if (!w)
        return TIFF_ERROR_OUT_OF_MEMORY;
    w->file = file;
    w->region = region;
    w->user_data = user_data;
    w->stream = tiff_io.open(file_name, "wb", user_data);
    if (!w->stream) {
        tiff_io.free(w);
        return TIFF_ERROR_FILE_OPEN;
    }
    int status = interpret(*w);
    if (status == TIFF_NO_ERROR)
        status = writeDirectories(*w);
    if (status == TIFF_NO_ERROR)
        status = writePixels(*w, cancelled, update);
    // Closing can be the moment when buffered data fails to reach the disk, so it counts as a
    // write error, but it does not replace an earlier status.
    if (tiff_io.close(w->stream, user_data) != 0 && status == TIFF_NO_ERROR)
        status = TIFF_ERROR_FILE_WRITE;
    // Comes after the close, because some platforms do not delete a file that is still open.
    if (status != TIFF_NO_ERROR)
        tiff_io.remove(file_name);
    if (w->buffer)
        tiff_io.free(w->buffer);
    tiff_io.free(w);
    return status;
}
