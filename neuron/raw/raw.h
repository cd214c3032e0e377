#pragma once
// The raw layer: writes a region of a luminance buffer as a headerless file
// of pixels, slice by slice, optionally converting between 8-, 12- and 16-bit
// samples. Every file operation and allocation goes through the table raw_io,
// which the host fills before the first write.
#include <cstddef>
#include <cstdint>

#include "neuron/stackRegion.h"

// Raw pixel formats: 5, 6, 7 are 8-, 12- and 16-bit luminance; 1 to 4 are
// colour formats that no writer here produces; 0 means no conversion.
enum {
    RAW_PIXEL_NONE = 0,
    RAW_PIXEL_LUM_U8 = 5,
    RAW_PIXEL_LUM_U12 = 6,
    RAW_PIXEL_LUM_U16 = 7
};

// Status codes of the raw layer.
enum {
    RAW_NO_ERROR = 0,
    RAW_ERROR_FILE_OPEN = 1,
    RAW_CANCELLED = 2,
    RAW_ERROR_FILE_WRITE = 3,
    RAW_ERROR_OUT_OF_MEMORY = 5,
    RAW_ERROR_INVALID = 7
};

using RawRegion = StackRegion;

struct RawIo {
    void* (*open)(const char* path, const char* mode, void* user_data);
    int (*close)(void* stream, void* user_data);
    std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, void* stream, void* user_data);
    std::size_t (*write)(const void* data, std::size_t size, std::size_t count, void* stream, void* user_data);
    int (*remove)(const char* path);
    void* (*malloc)(std::size_t size);
    void (*free)(void* pointer);
};
extern RawIo raw_io;

struct RawConverter {
    void (*func)(const RawConverter* conv, const std::uint8_t* src, std::uint8_t* dest, std::size_t samples);
    std::uint8_t* buffer;
    std::size_t buffer_size;
};

std::size_t _raw_bytes_per_pixel(int format);

// Writes the region of a buffer of slices of height rows, each row_size bytes
// apart (a row holds width pixels and its padding). The cancelled callback is
// asked before each slice (a cancel gives RAW_CANCELLED), the update callback
// gets the percentage after each. A write that does not end with
// RAW_NO_ERROR removes the file it made.
int raw_file_write_ex(const RawRegion* region, const char* file_name, const void* header, std::size_t header_size,
                      int raw_format, std::uint64_t width, std::uint64_t height, std::uint64_t length,
                      std::uint64_t row_size, const void* pixels, int conversion_format, int (*cancelled)(void*),
                      void (*update)(void*, float), void* user_data);
int _raw_file_do_write(const RawRegion* region, const char* file_name, const void* header, std::size_t header_size,
                       int raw_format, std::uint64_t width, std::uint64_t height, std::uint64_t length,
                       std::uint64_t row_size, const void* pixels, int conversion_format, int (*cancelled)(void*),
                       void (*update)(void*, float), void* user_data);
int raw_conv_create(RawConverter* conv, const RawRegion* region, int raw_format, int conversion_format,
                    void* user_data);
