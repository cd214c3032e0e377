#pragma once
// The pixel type codes images are stored with, in files, headers and records.
#include <cstdint>

enum PixelTypeCode : std::int32_t {
    kPixelU8 = 1,     // unsigned 8-bit
    kPixelU16 = 2,    // unsigned 16-bit
    kPixelS16 = 3,    // signed 16-bit
    kPixel12Bit = 4,  // 12-bit data in unsigned 16-bit words
    kPixel14Bit = 5,  // 14-bit data in unsigned 16-bit words
    kPixelFloat = 6,  // 32-bit float
    kPixelS8 = 7,     // signed 8-bit
    kPixelS32 = 8,    // signed 32-bit
};
