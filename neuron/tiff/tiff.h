#pragma once
// The TIFF layer's shared record, pixel types, result codes and callback
// table, and the writer: a box of an 8-, 12- or 16-bit luminance stack as an
// uncompressed, little-endian, multi-page TIFF file, one page per slice,
// optionally converted to another of the three depths.
#include <cstddef>
#include <cstdint>

#include "neuron/stackRegion.h"

// The layer's pixel types (the library's NsPixelType is one more).
enum { TIFF_PIXEL_NONE = 0, TIFF_PIXEL_LUM_U8 = 1, TIFF_PIXEL_LUM_U12 = 2, TIFF_PIXEL_LUM_U16 = 3 };

// Result codes.
enum {
    TIFF_NO_ERROR = 0,
    TIFF_ERROR_FILE_OPEN = 1,
    TIFF_ERROR_FILE_READ = 2,
    TIFF_ERROR_FILE_WRITE = 3,
    TIFF_ERROR_FILE_SEEK = 4,
    TIFF_ERROR_NOT_TIFF = 5,
    TIFF_ERROR_NOT_LSM = 6,
    TIFF_ERROR_COMPRESSED = 7,
    TIFF_ERROR_OUT_OF_MEMORY = 8,
    TIFF_ERROR_UNSUPPORTED = 9,
    TIFF_ERROR_INVALID = 10,
    TIFF_ERROR_BUFFER_TOO_SMALL = 11,
    TIFF_CANCELLED = 12 // the caller's cancel stopped the operation
};

struct TiffPixelInfo {
    std::uint32_t pixel_type;
    std::uint32_t num_channels;
    std::uint32_t bits;
    std::uint32_t significant_bits;
    std::uint32_t reserved[4];
};

// The leading 64 bytes of an LSM file's information block; the voxel sizes
// in micrometres.
struct TiffLsmInfo {
    std::uint32_t magic;
    std::uint32_t structure_size;
    std::uint32_t dimension_x, dimension_y, dimension_z;
    std::uint32_t num_channels;
    std::uint32_t num_time_points;
    std::uint32_t data_type;
    std::uint32_t thumbnail_x, thumbnail_y;
    double voxel_size_x, voxel_size_y, voxel_size_z;
};

struct TiffFile {
    std::uint64_t width, height, length;
    void* pixels;
    TiffPixelInfo pixel_info;
    TiffPixelInfo convert_pixel_info;
    std::uint64_t max_value;
    char* document_name;
    char* image_description;
    char* make;
    char* model;
    char* page_name;
    char* software;
    char* date_time;
    char* artist;
    char* host_computer;
    unsigned char is_lsm;
    TiffLsmInfo* lsm_info;
    // Bytes from one row of pixels to the next (0: rows packed, width values each).
    std::uint64_t row_size;
};

using TiffRegion = StackRegion;

struct TiffIo {
    void* (*open)(const char* path, const char* mode, void* user_data);
    int (*close)(void* stream, void* user_data);
    std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, void* stream, void* user_data);
    std::size_t (*write)(const void* data, std::size_t size, std::size_t count, void* stream, void* user_data);
    int (*remove)(const char* path);
    void* (*malloc)(std::size_t size);
    void* (*calloc)(std::size_t count, std::size_t size);
    void (*free)(void* pointer);
    int (*seek)(void* stream, std::uint64_t offset, int forward, int origin, void* user_data);
    int (*tell)(void* stream, std::uint64_t* position, void* user_data);
    void (*print)(void* context, const char* format, ...);
    int seek_set, seek_cur, seek_end;
    // Reads bytes at an offset of the open stream without moving it, from
    // several threads at once; answers the bytes read. Without it the strips
    // are read one after another through seek and read.
    std::size_t (*read_at)(void* buffer, std::size_t bytes, std::uint64_t offset, void* stream, void* user_data);
};
extern TiffIo tiff_io;

// Fills a description of type 1 to 3; false for any other.
bool tiff_pixel_info(TiffPixelInfo* info, std::uint32_t pixel_type);

void tiff_file_construct(TiffFile* file);
void tiff_file_construct_lsm(TiffFile* file);
// Releases what the record holds through the table's free, then clears it.
void tiff_file_destruct(TiffFile* file, void* user_data);

// Reads an uncompressed TIFF or LSM stack of one-sample 8-, 12- or 16-bit
// pages of one size into pixels the reader allocates (released with the
// table's free), or into the caller's buffer of the given size. Nothing read
// from the file sizes an allocation before it is checked against the file's
// length; a directory chain that returns to a directory, strips outside the
// file or holding fewer bytes than their image, and sizes beyond 32 bits give
// TIFF_ERROR_NOT_TIFF. A cancelled read answers TIFF_NO_ERROR and hands over
// nothing, not even the dimensions.
int tiff_file_read(TiffFile* file, const char* file_name, int (*cancelled)(void*), void (*update)(void*, float),
                   void* user_data);
int tiff_file_read_into(TiffFile* file, const char* file_name, void* buffer, std::uint64_t buffer_size,
                        int (*cancelled)(void*), void (*update)(void*, float), void* user_data);
int tiff_file_do_read(TiffFile* file, const char* file_name, void* buffer, std::uint64_t buffer_size, bool allocate,
                      int (*cancelled)(void*), void (*update)(void*, float), void* user_data);

// Writes the region of the record's stack. A write that does not end with
// TIFF_NO_ERROR (a failure or a cancel) removes the file it made.
int tiff_file_write_ex(TiffFile* file, const TiffRegion* region, const char* file_name, int (*cancelled)(void*),
                       void (*update)(void*, float), void* user_data);
