#pragma once
// Fields of the camera dialog's panel record, in the machine's byte order
// (little-endian here).
#include <cstdint>
#include <cstring>

#include "platform/byteOrder.h"

namespace panelFields {

inline std::int16_t i16(const std::uint8_t* r, int at) { return std::int16_t(kv::loadLE16(r + at)); }
inline std::uint16_t u16(const std::uint8_t* r, int at) { return kv::loadLE16(r + at); }
inline std::int32_t i32(const std::uint8_t* r, int at) { return std::int32_t(kv::loadLE32(r + at)); }
inline float f32(const std::uint8_t* r, int at)
{
    const std::uint32_t v = kv::loadLE32(r + at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline void put16(std::uint8_t* r, int at, std::int64_t v) { kv::storeLE16(r + at, std::uint16_t(v)); }
inline void put32(std::uint8_t* r, int at, std::int64_t v) { kv::storeLE32(r + at, std::uint32_t(v)); }
inline void putF32(std::uint8_t* r, int at, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    kv::storeLE32(r + at, v);
}

} // namespace panelFields
