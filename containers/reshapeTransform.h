#pragma once
// The transform of a volume reshape: how the resampled source volume is
// mirrored, turned and placed in the final volume.
#include <cstdint>

struct ReshapeTransform {
    // 4 x 4 matrix stored column by column (element 4c + r is row r of column
    // c): maps a source voxel position (x, y, z, 1) to a position in the final
    // volume; elements 12 to 14 are the translation.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Size of the final volume in voxels; the caller sizes the destination from it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    // 1 when some rotation angle is not a whole multiple of 90 degrees: the
    // destination is then sampled through the inverse transform.
    std::uint8_t interpolate = 0;
};
