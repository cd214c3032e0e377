#pragma once
// Frame records of older image files that hold a JPEG file image of one frame.
#include <cstdint>

// Decodes to one component a pixel and copies width x height bytes (at most
// outputBytes) to dest; 0, or 256 when the JPEG image does not decode.
int decodeJpegRecord(const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes, void* dest);
