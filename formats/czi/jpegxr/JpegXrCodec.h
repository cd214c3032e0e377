#pragma once
// JPEG XR images of CZI sub-blocks through libjxr. The decoder is not safe on
// damaged data (it can fault inside), so the program itself never calls it:
// it runs in the separate decoder program (jpegXrDecoder.cpp), which the CZI
// reader starts and talks to (formats/czi/CziJpegXr.h). The encoder serves
// the tests, which make JPEG XR sub-blocks with it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegxr {

// Pixel types by their CZI numbers: 0 Gray8, 1 Gray16, 2 Gray32Float, 3 Bgr24,
// 4 Bgr48. Bytes of one pixel of such a type; 0 for any other.
int bytesPerPixel(int pixelType);

enum class Result : std::int32_t {
    Ok = 0,
    Damaged = 1,      // not a JPEG XR image, or its data cannot be decoded
    WrongSize = 2,    // its width or height is not the one asked for
    WrongFormat = 3,  // its pixel format is not the one of the pixel type
    Unsupported = 4,  // a pixel type JPEG XR sub-blocks do not come in
    NoMemory = 5,
};

// Decodes a JPEG XR image of width x height pixels of the pixel type into
// packed rows (blue, green, red for the colour types). Its size and format
// are compared before any pixel memory is taken.
Result decode(const std::uint8_t* data, std::size_t size, int pixelType, std::int32_t width, std::int32_t height,
              std::vector<std::uint8_t>& pixels);

// JPEG XR of packed pixels, lossless for the integer types (Gray32Float
// loses precision); empty when it fails.
std::vector<std::uint8_t> encode(const std::uint8_t* pixels, int pixelType, std::int32_t width, std::int32_t height);

} // namespace jpegxr
