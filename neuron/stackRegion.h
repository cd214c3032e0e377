#pragma once
// A box of an image stack in pixels: its first column, row and slice, and its
// width, height and length in slices. The raw and TIFF writers write one.
#include <cstdint>

struct StackRegion {
    std::uint64_t x, y, z, width, height, length;
};
