#pragma once
// The headers of NIfTI-1 (348 bytes, magic "n+1") and NIfTI-2 (540 bytes,
// magic "n+2" and 0D 0A 1A 0A) volume files as the program writes them: every
// field little-endian, each byte not set here zero, then the 4-byte extension
// field of zeros, so the voxels start at 352 or 544. No orientation is
// written (qform and sform codes 0, pixdim[0] 1): readers take the geometry
// from dim and pixdim. xyzt_units is 2 (millimetres, no time bits).
#include <array>
#include <cstdint>

#include "platform/status.h"

inline constexpr std::size_t kNifti1HeaderBytes = 348;
inline constexpr std::size_t kNifti2HeaderBytes = 540;
inline constexpr std::size_t kNiftiExtensionBytes = 4;
inline constexpr std::size_t kNifti1DataOffset = kNifti1HeaderBytes + kNiftiExtensionBytes;
inline constexpr std::size_t kNifti2DataOffset = kNifti2HeaderBytes + kNiftiExtensionBytes;
// NIfTI-1 keeps its dimensions in 16-bit fields.
inline constexpr std::int64_t kNifti1MaxDim = 32767;

// The values a header carries; the rest of it is fixed.
struct NiftiHeaderValues {
    std::int64_t dim[8] = {0, 1, 1, 1, 1, 1, 1, 1};  // dim[0] the rank, then the sizes
    std::int16_t datatype = 0;
    std::int16_t bitpix = 0;
    double pixdim[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // mm, and seconds in pixdim[4]
    double calMax = 0, calMin = 0;
    double sliceDuration = 0;
};

// The NIfTI datatype and bits a voxel of a pixel type code: 1 u8 (2, 8),
// 2/4/5 u16 (512, 16), 3 s16 (4, 16), 6 float (16, 32), 7 s8 (256, 8),
// 8 s32 (8, 32); false for any other code.
bool niftiDatatypeOfPixelType(std::int64_t pixelType, std::int16_t& datatype, std::int16_t& bitpix);
inline constexpr std::int16_t kNiftiFloat32 = 16;
inline constexpr std::int16_t kNiftiUInt8 = 2;

// The header and its extension field: the bytes before the voxels. The
// NIfTI-1 form needs every dim within 16 bits (kNifti1MaxDim); the caller checks.
std::array<std::uint8_t, kNifti1DataOffset> nifti1HeaderBytes(const NiftiHeaderValues& v);
std::array<std::uint8_t, kNifti2DataOffset> nifti2HeaderBytes(const NiftiHeaderValues& v);
// 0 when every size of dim[1..4] fits NIfTI-1's 16 bits, else 266 with the reason stored.
kvStatus checkNifti1Dims(const NiftiHeaderValues& v);
