#pragma once
// The plots' parameter blocks: little-endian fields, every read checked
// against the end of the block (a read past it leaves ok false and answers 0).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byteOrder.h"

// A bounded little-endian reader of a parameter block.
struct BlockReader {
    const std::uint8_t* p;
    std::size_t n, at = 0;
    bool ok = true;
    // Whether k more bytes are left; false from then on when not.
    bool has(std::size_t k)
    {
        ok = ok && at <= n && k <= n - at;
        return ok;
    }
    std::int32_t i32()
    {
        if (!has(4))
            return 0;
        const std::int32_t v = std::int32_t(kv::load32(p + at, true));
        at += 4;
        return v;
    }
    std::int64_t i64()
    {
        if (!has(8))
            return 0;
        const std::int64_t v = std::int64_t(kv::load64(p + at, true));
        at += 8;
        return v;
    }
    double f64()
    {
        const std::uint64_t bits = std::uint64_t(i64());
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    void skip(std::size_t k)
    {
        if (has(k))
            at += k;
    }
};


// Appends a float64 field.
inline void putF64(kv::ByteWriter& w, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    w.u64(bits);
}
