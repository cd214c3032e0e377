/*
 * Lays out the fixed bytes that precede the voxels of a NIfTI-1 or NIfTI-2 file and maps pixel
 * types to datatype codes. Both builders start from a zeroed array and store each value at its
 * literal offset. The NIfTI-1 builder does not test its sizes, so checkNifti1Dims has to pass
 * first.
 */
#include "formats/nifti/NiftiHeader.h"

#include <bit>
#include <cstring>

#include "image/pixels/pixelType.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

bool niftiDatatypeOfPixelType(std::int64_t pixelType, std::int16_t& datatype, std::int16_t& bitpix)
{
    switch (pixelType) {
    case kPixelU8: datatype = 2, bitpix = 8; return true;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: datatype = 512, bitpix = 16; return true;
    case kPixelS16: datatype = 4, bitpix = 16; return true;
    case kPixelFloat: datatype = 16, bitpix = 32; return true;
    case kPixelS8: datatype = 256, bitpix = 8; return true;
    case kPixelS32: datatype = 8, bitpix = 32; return true;
    default: return false;
    }
}

namespace {

void f32(std::uint8_t* p, double v) { kv::storeLE32(p, std::bit_cast<std::uint32_t>(float(v))); }
void f64(std::uint8_t* p, double v) { kv::storeLE64(p, std::bit_cast<std::uint64_t>(v)); }
// Keeps the low 16 bits only: a size of 40000 would be stored as -25536.
void i16(std::uint8_t* p, std::int64_t v) { kv::storeLE16(p, std::uint16_t(std::int16_t(v))); }
void i32(std::uint8_t* p, std::int64_t v) { kv::storeLE32(p, std::uint32_t(std::int32_t(v))); }
void i64(std::uint8_t* p, std::int64_t v) { kv::storeLE64(p, std::uint64_t(v)); }

constexpr std::uint8_t kXyztUnits = 2;  // millimetres

} // namespace

std::array<std::uint8_t, kNifti1DataOffset> nifti1HeaderBytes(const NiftiHeaderValues& v)
{
    std::array<std::uint8_t, kNifti1DataOffset> h{};
    // The offsets below are literals for exactly these sizes.
    static_assert(kNifti1HeaderBytes == 348 && kNifti1DataOffset == 352);
    std::uint8_t* p = h.data();
    // Readers tell the generation and the byte order from this size field.
    i32(p + 0, std::int64_t(kNifti1HeaderBytes));
    for (int i = 0; i < 8; ++i)
        i16(p + 40 + 2 * i, v.dim[i]);
    i16(p + 70, v.datatype);
    i16(p + 72, v.bitpix);
    for (int i = 0; i < 8; ++i)
        f32(p + 76 + 4 * i, v.pixdim[i]);
    f32(p + 108, double(kNifti1DataOffset));  // vox_offset
    p[123] = kXyztUnits;
    f32(p + 124, v.calMax);
    f32(p + 128, v.calMin);
    f32(p + 132, v.sliceDuration);
    // The fourth byte copied is the string's terminating zero, which is part of the magic.
    std::memcpy(p + 344, "n+1", 4);
    return h;
}

std::array<std::uint8_t, kNifti2DataOffset> nifti2HeaderBytes(const NiftiHeaderValues& v)
{
    std::array<std::uint8_t, kNifti2DataOffset> h{};
    static_assert(kNifti2HeaderBytes == 540 && kNifti2DataOffset == 544);
    std::uint8_t* p = h.data();
    i32(p + 0, std::int64_t(kNifti2HeaderBytes));
    static constexpr std::uint8_t magic[8] = {'n', '+', '2', 0, 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(p + 4, magic, 8);
    // Datatype and bitpix come before the sizes here, unlike in NIfTI-1.
    i16(p + 12, v.datatype);
    i16(p + 14, v.bitpix);
    for (int i = 0; i < 8; ++i)
        i64(p + 16 + 8 * i, v.dim[i]);
    for (int i = 0; i < 8; ++i)
        f64(p + 104 + 8 * i, v.pixdim[i]);
    // An integer in this generation, where NIfTI-1 stores a float.
    i64(p + 168, std::int64_t(kNifti2DataOffset));  // vox_offset
    f64(p + 192, v.calMax);
    f64(p + 200, v.calMin);
    f64(p + 208, v.sliceDuration);
    i32(p + 500, kXyztUnits);
    return h;
}

kvStatus checkNifti1Dims(const NiftiHeaderValues& v)
{
    // 32767 passes and 32768 is refused; the rank and dim[5] to dim[7] are not looked at.
    for (int i = 1; i <= 4; ++i)
        if (v.dim[i] > kNifti1MaxDim)
            return errorf("The volume is too large for NIfTI-1 (%ld voxels or frames along an axis; at most %ld).",
                          std::int64_t(v.dim[i]), std::int64_t(kNifti1MaxDim));
    return 0;
}
