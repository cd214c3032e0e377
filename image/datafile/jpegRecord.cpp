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

} // namespace

int decodeJpegRecord(const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes, void* dest)
{
    if (!coded || codedBytes <= 0)
        return kStatusError;
    jpeg_decompress_struct info;
    ErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    error.manager.output_message = quiet;
    std::vector<unsigned char> row;
    // Only plain data live across the jump: no destructor is skipped.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return kStatusError;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, coded, static_cast<unsigned long>(codedBytes));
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
