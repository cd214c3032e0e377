/*
 * Reads and writes single fields of a byte record at given byte offsets. Writer and Reader each
 * hold a borrowed pointer and one byte-order flag, so the caller keeps the buffer alive and every
 * offset plus field width inside it. Integers and floats pass as bit patterns through the kv load
 * and store calls, which apply the flag; half values also go through the two converters. Single
 * bytes and raw runs are copied as they stand.
 */
#pragma once
// Field access for byte records written in either byte order: the machine's own
// (little-endian) when native is set, big-endian otherwise. Half values are IEEE
// binary16, narrowed from float by truncation.
#include <cstdint>
#include <cstring>

#include "platform/byteOrder.h"

namespace headerBytes {

// Rebiases the exponent from 127 to 15 and keeps the top 10 mantissa bits: 1.0f has exponent 127,
// so e is 15 and the result 0x3C00.
inline std::uint16_t floatToHalf(float f)
{
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint16_t sign = std::uint16_t((x >> 16) & 0x8000);
    const std::uint32_t exp = (x >> 23) & 0xFF, mant = x & 0x7FFFFF;
    if (exp == 0xFF)
        return std::uint16_t(sign | (mant ? 0x7E00 : 0x7C00));
    const int e = int(exp) - 127 + 15;
    // 65536.0f has exponent 143, so e is 31 and it becomes infinity.
    if (e >= 31)
        return std::uint16_t(sign | 0x7C00);
    // Magnitudes below 2^-14 become a zero that keeps its sign; no subnormal half is written.
    if (e <= 0)
        return sign;
    return std::uint16_t(sign | (e << 10) | (mant >> 13));
}
inline float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FF, x;
    if (exp == 0) {
        if (mant == 0) {
            x = sign;
        } else {
            // A subnormal half is normalised, as float can hold it exactly: mantissa 1 takes 10
            // shifts, giving exponent 103, which is 2^-24.
            int shift = 0;
            while (!(mant & 0x400)) {
                mant <<= 1;
                ++shift;
            }
            mant &= 0x3FF;
            x = sign | (std::uint32_t(127 - 15 + 1 - shift) << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        x = sign | 0x7F800000u | (mant << 13);
    } else {
        x = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// A record being written.
struct Writer {
    std::uint8_t* b;
    bool native;
    void u8(int at, std::uint8_t v) { b[at] = v; }
    void i16(int at, std::int16_t v) { kv::store16(b + at, std::uint16_t(v), native); }
    void u16(int at, std::uint16_t v) { kv::store16(b + at, v, native); }
    void i32(int at, std::int32_t v) { kv::store32(b + at, std::uint32_t(v), native); }
    void u32(int at, std::uint32_t v) { kv::store32(b + at, v, native); }
    void f32(int at, float v)
    {
        std::uint32_t x;
        std::memcpy(&x, &v, 4);
        kv::store32(b + at, x, native);
    }
    void half(int at, double v) { kv::store16(b + at, floatToHalf(float(v)), native); }
    void raw(int at, const void* p, std::size_t n) { std::memcpy(b + at, p, n); }
};

// A record being read.
struct Reader {
    const std::uint8_t* b;
    bool native;
    std::uint8_t u8(int at) const { return b[at]; }
    std::int16_t i16(int at) const { return std::int16_t(kv::load16(b + at, native)); }
    std::uint16_t u16(int at) const { return kv::load16(b + at, native); }
    std::int32_t i32(int at) const { return std::int32_t(kv::load32(b + at, native)); }
    std::uint32_t u32(int at) const { return kv::load32(b + at, native); }
    float f32(int at) const
    {
        std::uint32_t x = kv::load32(b + at, native);
        float f;
        std::memcpy(&f, &x, 4);
        return f;
    }
    double half(int at) const { return halfToFloat(kv::load16(b + at, native)); }
    void raw(int at, void* p, std::size_t n) const { std::memcpy(p, b + at, n); }
};

} // namespace headerBytes
