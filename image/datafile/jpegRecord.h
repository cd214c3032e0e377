#pragma once
// JPEG images: frame records of older image files that hold a JPEG file image
// of one frame, and JPEG-coded planes of other files.
#include <cstdint>

// Decodes to one component a pixel and copies width x height bytes (at most
// outputBytes) to dest; 0, or 256 when the JPEG image does not decode.
int decodeJpegRecord(const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes, void* dest);

enum class JpegDecoding { decoded, damaged, wrongSize, wrongComponents };

// Decodes a JPEG image that must be width x height pixels of one component
// (grey) or of three (colour, written blue, green, red) into dest, a row every
// stride bytes. A size or component count other than these is found before
// any pixel is decoded; damaged data, also data that end early, is reported
// as such, whatever the rows already written hold.
JpegDecoding decodeJpegImage(const std::uint8_t* coded, std::int64_t codedBytes, int components, int width, int height,
                             std::uint8_t* dest, std::int64_t stride);
