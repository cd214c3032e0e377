#include "image/datafile/jpegRecord.h"
#include "platform/status.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

void quiet(j_common_ptr) {}

// A damaged progressive image can hold thousands of scans, each a pass over
// the whole image: past this many it is taken for damaged.
constexpr int kMostScans = 500;

void countScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans)
        std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// The decompressor with its error exit (a jump back to the caller's setjmp)
// and its scan count; start() after the jump point is set.
struct Decoding {
    jpeg_decompress_struct info;
    ErrorExit error;
    jpeg_progress_mgr progress{};

    Decoding()
    {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = onError;
        error.manager.output_message = quiet;
        progress.progress_monitor = countScans;
    }
    void start(const std::uint8_t* coded, std::int64_t codedBytes)
    {
        jpeg_create_decompress(&info);
        info.progress = &progress;
        jpeg_mem_src(&info, coded, static_cast<unsigned long>(codedBytes));
    }
};

} // namespace

int decodeJpegRecord(const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes, void* dest)
{
    if (!coded || codedBytes <= 0)
        return kStatusError;
    Decoding d;
    jpeg_decompress_struct& info = d.info;
    std::vector<unsigned char> row;
    // Only plain data live across the jump: no destructor is skipped.
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&info);
        return kStatusError;
    }
    d.start(coded, codedBytes);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return kStatusError;
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    const std::int64_t w = info.output_width, h = info.output_height;
    row.resize(std::size_t(w > 0 ? w : 1));
    auto* out = static_cast<unsigned char*>(dest);
    std::int64_t written = 0;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        const std::int64_t n = std::min<std::int64_t>(w, outputBytes - written);
        if (n > 0) {
            std::memcpy(out + written, row.data(), std::size_t(n));
            written += n;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    (void)h;
    return 0;
}

JpegDecoding decodeJpegImage(const std::uint8_t* coded, std::int64_t codedBytes, int components, int width, int height,
                             std::uint8_t* dest, std::int64_t stride)
{
    if (!coded || codedBytes <= 0 || (components != 1 && components != 3))
        return JpegDecoding::damaged;
    Decoding d;
    jpeg_decompress_struct& info = d.info;
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&info);
        return JpegDecoding::damaged;
    }
    d.start(coded, codedBytes);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return JpegDecoding::damaged;
    }
    // The size is known before any pixel is decoded, so a lying image costs
    // no memory or time.
    if (int(info.image_width) != width || int(info.image_height) != height) {
        jpeg_destroy_decompress(&info);
        return JpegDecoding::wrongSize;
    }
    if ((components == 1) != (info.num_components == 1)) {
        jpeg_destroy_decompress(&info);
        return JpegDecoding::wrongComponents;
    }
    info.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {dest + std::int64_t(info.output_scanline) * stride};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return JpegDecoding::damaged;
        }
    }
    jpeg_finish_decompress(&info);
    // The library goes on over corrupt or missing data with a warning (and
    // grey rows where the data ended): such a plane is not the file's.
    const bool warned = d.error.manager.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return warned ? JpegDecoding::damaged : JpegDecoding::decoded;
}
