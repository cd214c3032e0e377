/*
 * Writes a box of pixels from a larger buffer to a stream, slice by slice, leaving out the row
 * padding. raw_file_write_ex checks its arguments and hands over to _raw_file_do_write, which
 * opens the stream, writes the header, has raw_conv_create choose a sample converter and then
 * loops over the slices. Without a converter the rows go straight from the caller's buffer; with
 * one, a slice is converted into conv.buffer and written whole. One status value carries a failure
 * to the common cleanup at the end.
 */
#include "neuron/raw/raw.h"

#include <cassert>
#include <cstring>

RawIo raw_io = {};

namespace {

// Widens each byte to a 16-bit word and scales it by the shift: 255 becomes 4080 with shift 4 and
// 65280 with shift 8. memcpy stores the words because dest is a byte pointer that need not be
// aligned.
void from8(const RawConverter*, const std::uint8_t* src, std::uint8_t* dest, std::size_t n, int shift)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t w = std::uint16_t(src[i] << shift);
        std::memcpy(dest + 2 * i, &w, 2);
    }
}

template <int Shift>
void u8ToWords(const RawConverter* c, const std::uint8_t* src, std::uint8_t* dest, std::size_t n)
{
    from8(c, src, dest, n, Shift);
}

template <int Shift>
void wordsToU8(const RawConverter*, const std::uint8_t* src, std::uint8_t* dest, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t w;
        std::memcpy(&w, src + 2 * i, 2);
        // Only the low 8 bits survive the cast: with Shift 4, 4095 gives 255, while a word above
        // 12 bits such as 0x1234 gives 0x23.
        dest[i] = std::uint8_t(w >> Shift);
    }
}

template <int Shift, bool Left>
void wordsToWords(const RawConverter*, const std::uint8_t* src, std::uint8_t* dest, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t w;
        std::memcpy(&w, src + 2 * i, 2);
        w = Left ? std::uint16_t(w << Shift) : std::uint16_t(w >> Shift);
        std::memcpy(dest + 2 * i, &w, 2);
    }
}

} // namespace

std::size_t _raw_bytes_per_pixel(int format)
{
    static const std::size_t kBytes[] = {0, 3, 4, 3, 4, 1, 2, 2};
    assert(format >= 1 && format <= 7);
    return format >= 1 && format <= 7 ? kBytes[format] : 0;
}

int raw_conv_create(RawConverter* conv, const RawRegion* region, int raw_format, int conversion_format,
                    void* /*user_data*/)
{
    // conv stays untouched here, and its null func later tells the writer to copy the rows as they
    // are.
    if (conversion_format == RAW_PIXEL_NONE)
        return RAW_NO_ERROR;
    if (conversion_format == raw_format || raw_format < 1 || raw_format > 7 || conversion_format < 1 ||
        conversion_format > 7)
        return RAW_ERROR_INVALID;
    // conv must come in zeroed; on success its buffer belongs to the caller, who releases it with
    // raw_io.free.
    assert(nullptr == conv->buffer && 0 == conv->buffer_size && nullptr == conv->func);
    decltype(conv->func) func = nullptr;
    // Both formats are single digits by now, so the sum is unique to the pair: 57 is 8-bit to
    // 16-bit.
    switch (raw_format * 10 + conversion_format) {
    case 56: func = u8ToWords<4>; break;
    case 57: func = u8ToWords<8>; break;
    case 65: func = wordsToU8<4>; break;
    case 67: func = wordsToWords<4, true>; break;
    case 75: func = wordsToU8<8>; break;
    case 76: func = wordsToWords<4, false>; break;
    default: return RAW_ERROR_INVALID;
    }
    const std::size_t size = region->width * _raw_bytes_per_pixel(conversion_format) * region->height;
    // An allocator may answer a request for 0 bytes with null, which would read as out of memory,
    // so at least 1 is asked for.
    conv->buffer = static_cast<std::uint8_t*>(raw_io.malloc(size ? size : 1));
    if (!conv->buffer)
        return RAW_ERROR_OUT_OF_MEMORY;
    conv->buffer_size = size;
    conv->func = func;
    return RAW_NO_ERROR;
}

int raw_file_write_ex(const RawRegion* region, const char* file_name, const void* header, std::size_t header_size,
                      int raw_format, std::uint64_t width, std::uint64_t height, std::uint64_t length,
                      std::uint64_t row_size, const void* pixels, int conversion_format, int (*cancelled)(void*),
                      void (*update)(void*, float), void* user_data)
{
    assert(NULL != region);
    assert(NULL != file_name);
    assert(NULL != pixels);
    assert(0 < width);
    assert(0 < height);
    assert(0 < length);
    if (!region || !file_name || !pixels || !width || !height || !length)
        return RAW_ERROR_INVALID;
    return _raw_file_do_write(region, file_name, header, header_size, raw_format, width, height, length, row_size,
                              pixels, conversion_format, cancelled, update, user_data);
}

int _raw_file_do_write(const RawRegion* given, const char* file_name, const void* header, std::size_t header_size,
                       int raw_format, std::uint64_t width, std::uint64_t height, std::uint64_t length,
                       std::uint64_t row_size, const void* pixels, int conversion_format, int (*cancelled)(void*),
                       void (*update)(void*, float), void* user_data)
{
    const RawRegion whole{0, 0, 0, width, height, length};
    // A null region stands for the whole buffer here, although raw_file_write_ex turns one down.
    const RawRegion& r = given ? *given : whole;
    if (r.width == 0 || r.height == 0 || r.length == 0 || r.x >= width || r.y >= height || r.z + r.length > length ||
        r.y + r.height > height || r.x + r.width > width || r.z >= length || raw_format < 1 || raw_format > 7)
        return RAW_ERROR_INVALID;
    const std::size_t b = _raw_bytes_per_pixel(raw_format);
    if (row_size < width * b || (header_size && !header))
        return RAW_ERROR_INVALID;
    void* stream = raw_io.open(file_name, "wb", user_data);
    if (!stream)
        return RAW_ERROR_FILE_OPEN;
    int status = RAW_NO_ERROR;
    // The data is written as one item of header_size bytes, so success is a count of 1, not a
    // number of bytes.
    if (header_size && raw_io.write(header, header_size, 1, stream, user_data) != 1)
        status = RAW_ERROR_FILE_WRITE;
    RawConverter conv = {};
    if (status == RAW_NO_ERROR)
        status = raw_conv_create(&conv, &r, raw_format, conversion_format, user_data);
    const auto* src = static_cast<const std::uint8_t*>(pixels);
    // The step between slices comes from the full buffer's height, not the region's.
    const std::uint64_t slice = row_size * height;
    for (std::uint64_t i = 0; status == RAW_NO_ERROR && i < r.length; ++i) {
        if (cancelled && cancelled(user_data)) {
            status = RAW_CANCELLED;
            break;
        }
        const std::uint8_t* s = src + (r.z + i) * slice;
        if (!conv.func) {
            for (std::uint64_t y = r.y; y < r.y + r.height; ++y)
                if (raw_io.write(s + y * row_size + r.x * b, r.width * b, 1, stream, user_data) != 1) {
                    // The break leaves only the row loop; the status ends the slice loop.
                    status = RAW_ERROR_FILE_WRITE;
                    break;
                }
        } else {
            const std::size_t out = _raw_bytes_per_pixel(conversion_format);
            for (std::uint64_t y = 0; y < r.height; ++y)
                conv.func(&conv, s + (r.y + y) * row_size + r.x * b, conv.buffer + y * r.width * out, r.width);
            if (raw_io.write(conv.buffer, conv.buffer_size, 1, stream, user_data) != 1)
                status = RAW_ERROR_FILE_WRITE;
        }
        if (status == RAW_NO_ERROR && update)
            update(user_data, float(i) / float(r.length) * 100.0f);
    }
    if (conv.buffer)
        raw_io.free(conv.buffer);
    // The close runs whatever the status is, and before the remove, since some systems refuse to
    // delete an open file. An earlier error is kept.
    if (raw_io.close(stream, user_data) != 0 && status == RAW_NO_ERROR)
        status = RAW_ERROR_FILE_WRITE; // a close that fails may have lost the last data
    if (status != RAW_NO_ERROR)
        raw_io.remove(file_name);
    return status;
}
