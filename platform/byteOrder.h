#pragma once
// Fixed-width fields in a stated byte order, read from and written to byte
// buffers one byte at a time: right on any machine, at any alignment. BE is
// big-endian (the Mac's own files, networks), LE little-endian; the forms with a
// `little` flag serve records whose order a header decides.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kv {

// A four-character code such as 'kvPr' as a 32-bit number (its text big-endian).
constexpr std::uint32_t fourCharCode(const char (&c)[5])
{
    return std::uint32_t(static_cast<unsigned char>(c[0])) << 24 | std::uint32_t(static_cast<unsigned char>(c[1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(c[2])) << 8 | std::uint32_t(static_cast<unsigned char>(c[3]));
}

inline std::uint16_t loadBE16(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint16_t loadLE16(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t loadBE32(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint32_t loadLE32(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t loadBE64(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return (std::uint64_t(loadBE32(p)) << 32) | loadBE32(p + 4);
}
inline std::uint64_t loadLE64(const void* at)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    return std::uint64_t(loadLE32(p)) | (std::uint64_t(loadLE32(p + 4)) << 32);
}
inline std::uint16_t load16(const void* p, bool little) { return little ? loadLE16(p) : loadBE16(p); }
inline std::uint32_t load32(const void* p, bool little) { return little ? loadLE32(p) : loadBE32(p); }
inline std::uint64_t load64(const void* p, bool little) { return little ? loadLE64(p) : loadBE64(p); }

// An unsigned field of `size` bytes (1 to 8), big-endian: the variable-width
// integers and offsets of binary property lists.
inline std::uint64_t loadBE(const void* at, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(at);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline void storeBE16(void* at, std::uint16_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void storeLE16(void* at, std::uint16_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeBE32(void* at, std::uint32_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * (3 - i)));
}
inline void storeLE32(void* at, std::uint32_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
inline void storeBE64(void* at, std::uint64_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * (7 - i)));
}
inline void storeLE64(void* at, std::uint64_t v)
{
    auto* p = static_cast<std::uint8_t*>(at);
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
inline void store16(void* p, std::uint16_t v, bool little) { little ? storeLE16(p, v) : storeBE16(p, v); }
inline void store32(void* p, std::uint32_t v, bool little) { little ? storeLE32(p, v) : storeBE32(p, v); }
inline void store64(void* p, std::uint64_t v, bool little) { little ? storeLE64(p, v) : storeBE64(p, v); }

// Reverses the bytes of every value of `size` bytes (2, 4 or 8) in place: whole
// planes, tables or tag values read in the other byte order. A tail shorter
// than one value stays as it is.
inline void swapBytes(void* at, std::int64_t bytes, int size)
{
    auto* p = static_cast<std::uint8_t*>(at);
    if (size == 2) {
        for (std::int64_t i = 0; i + 2 <= bytes; i += 2) {
            const std::uint8_t t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
    } else if (size == 4) {
        for (std::int64_t i = 0; i + 4 <= bytes; i += 4) {
            std::uint32_t v;
            std::memcpy(&v, p + i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p + i, &v, 4);
        }
    } else if (size == 8) {
        for (std::int64_t i = 0; i + 8 <= bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            v = __builtin_bswap64(v);
            std::memcpy(p + i, &v, 8);
        }
    } else if (size > 1) {
        for (std::int64_t i = 0; i + size <= bytes; i += size)
            for (int a = 0, b = size - 1; a < b; ++a, --b) {
                const std::uint8_t t = p[i + a];
                p[i + a] = p[i + b];
                p[i + b] = t;
            }
    }
}

// Appending a field to the end of a byte vector.
inline void append16(std::vector<std::uint8_t>& out, std::uint16_t v, bool little)
{
    out.resize(out.size() + 2);
    store16(out.data() + out.size() - 2, v, little);
}
inline void append32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little)
{
    out.resize(out.size() + 4);
    store32(out.data() + out.size() - 4, v, little);
}
inline void append64(std::vector<std::uint8_t>& out, std::uint64_t v, bool little)
{
    out.resize(out.size() + 8);
    store64(out.data() + out.size() - 8, v, little);
}
// The low `size` bytes of v (1 to 8), big-endian.
inline void appendBE(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t size)
{
    for (std::size_t i = size; i-- > 0;)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
inline void appendBE16(std::vector<std::uint8_t>& out, std::uint16_t v) { append16(out, v, false); }
inline void appendLE16(std::vector<std::uint8_t>& out, std::uint16_t v) { append16(out, v, true); }
inline void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) { append32(out, v, false); }
inline void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) { append32(out, v, true); }
inline void appendBE64(std::vector<std::uint8_t>& out, std::uint64_t v) { append64(out, v, false); }
inline void appendLE64(std::vector<std::uint8_t>& out, std::uint64_t v) { append64(out, v, true); }

// A byte record built field by field in one byte order: the fixtures of
// tests, and records whose size is known only at the end (patch the length
// fields afterwards).
class ByteWriter {
public:
    explicit ByteWriter(bool little = false) : little_(little) {}

    ByteWriter& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v)
    {
        append16(bytes, v, little_);
        return *this;
    }
    ByteWriter& u32(std::uint32_t v)
    {
        append32(bytes, v, little_);
        return *this;
    }
    ByteWriter& u64(std::uint64_t v)
    {
        append64(bytes, v, little_);
        return *this;
    }
    ByteWriter& raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    ByteWriter& text(std::string_view s) { return raw(s.data(), s.size()); }
    ByteWriter& zeros(std::size_t n)
    {
        bytes.resize(bytes.size() + n, 0);
        return *this;
    }
    // Overwrites a field written before.
    void patch16(std::size_t at, std::uint16_t v) { store16(bytes.data() + at, v, little_); }
    void patch32(std::size_t at, std::uint32_t v) { store32(bytes.data() + at, v, little_); }
    void patch64(std::size_t at, std::uint64_t v) { store64(bytes.data() + at, v, little_); }

    std::size_t size() const { return bytes.size(); }
    bool little() const { return little_; }

    std::vector<std::uint8_t> bytes;

private:
    bool little_;
};

} // namespace kv
