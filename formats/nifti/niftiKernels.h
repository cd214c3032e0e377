#pragma once
// The voxel kernels of the NIfTI export: they know nothing of files or
// images, only raw planes of pixels.
//
// binPlaneForNifti bins a plane d x d (the mean of each block, summed in
// double precision in row-major order within the block, times 1 / (d d)),
// mirrors it (invertX reverses the output columns, invertY its rows) and then,
// with rotate90aroundZ, turns it a quarter: block (column x, row y) of the
// mirrored plane goes to column y, row W'-1-x of a plane H' wide and W' high.
// W' = W / d and H' = H / d; the source columns and rows past W' d and H' d
// are not read. It stores the value (integers truncated toward zero, keeping
// the low bits of the destination width; floats rounded) or, with
// accumulate, adds it to the destination element (integers wrapping, floats
// in single precision). One parallel job per output block row.
//
// scatterPlaneForNifti writes the binned plane z of a stack into a volume
// whose axes are permuted: the block (column i, row a) goes to the output
// coordinates origin + i column + a row + z plane (the layout's step
// vectors), at index X + nx (Y + ny Z). Serial.
#include <cstdint>

// Plane sizes travel as one word: the width in the low half, the height in the high half.
inline constexpr std::uint64_t packPlaneSize(std::int32_t width, std::int32_t height)
{
    return std::uint64_t(std::uint32_t(width)) | std::uint64_t(std::uint32_t(height)) << 32;
}

template <class Src, class Dst>
void binPlaneForNifti(std::uint8_t accumulate, Dst* destination, const Src* source, std::uint64_t planeSize,
                      std::int32_t d, std::uint8_t invertX, std::uint8_t invertY, std::uint8_t rotate90aroundZ);

// The output steps of a source column, a source row and a source plane; each
// component +1, -1 or 0.
struct NiftiAxisLayout {
    std::int32_t column[3] = {1, 0, 0};
    std::int32_t row[3] = {0, 1, 0};
    std::int32_t plane[3] = {0, 0, 1};
};

template <class T>
void scatterPlaneForNifti(std::int32_t z, const T* source, T* destination, std::uint64_t planeSize, std::int32_t d,
                          const NiftiAxisLayout& layout, std::uint64_t volumeSize, const std::int32_t origin[3]);

// The same rule into a destination of another type, storing or adding: the
// volume driver's float images and merged channels (a float volume).
template <class Src, class Dst>
void scatterPlaneIntoForNifti(bool accumulate, std::int32_t z, const Src* source, Dst* destination,
                              std::uint64_t planeSize, std::int32_t d, const NiftiAxisLayout& layout,
                              std::uint64_t volumeSize, const std::int32_t origin[3]);
