/*
 * Streams the whole file front to back without a seek: each offset is worked out from the fixed
 * page and directory sizes before the bytes it points to are written. The header leads to the
 * first directory, and each directory leads to the next until a 0 ends the chain. The noise starts
 * from a fixed seed, so every run writes the same bytes.
 */
#pragma once
// The 1 GiB TIFF the benches open: a little-endian classic TIFF of 512 pages
// of 1024 x 1024 16-bit samples, each page's pixels in one strip followed by
// its directory, the samples a smooth field with a little noise, as a
// microscope stack.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

constexpr std::uint32_t kBenchTiffWidth = 1024, kBenchTiffHeight = 1024, kBenchTiffPages = 512;
constexpr std::int64_t kBenchTiffPageBytes = std::int64_t(kBenchTiffWidth) * kBenchTiffHeight * 2;

inline bool writeBenchTiff(const std::filesystem::path& path)
{
    std::ofstream f(path, std::ios::binary);
    auto put16 = [&](std::uint16_t v) {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        f.write(b, 2);
    };
    auto put32 = [&](std::uint32_t v) {
        const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        f.write(b, 4);
    };
    const std::uint32_t pageBytes = std::uint32_t(kBenchTiffPageBytes), ifdBytes = 2 + 8 * 12 + 4;
    f.write("II*\0", 4);
    put32(8 + pageBytes);
    std::vector<char> px(static_cast<std::size_t>(kBenchTiffPageBytes));
    std::uint32_t seed = 1;
    for (std::uint32_t p = 0; p < kBenchTiffPages; ++p) {
        for (std::uint32_t y = 0; y < kBenchTiffHeight; ++y)
            for (std::uint32_t x = 0; x < kBenchTiffWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The ramp runs from 1000 to 9184 and the seed's top four bits add 0 to 15, so a
                // sample always fits 16 bits.
                const std::uint16_t v = std::uint16_t(1000 + ((x + y + p) & 1023) * 8 + (seed >> 28));
                const std::size_t at = 2 * (std::size_t(y) * kBenchTiffWidth + x);
                px[at] = char(v & 0xFF);
                px[at + 1] = char(v >> 8);
            }
        const std::uint32_t stripAt = 8 + p * (pageBytes + ifdBytes);
        f.write(px.data(), std::streamsize(pageBytes));
        put16(8);
        // With a count of 1 the value sits in the entry itself; low byte first, a 16-bit value
        // (type 3) lands in the leading two bytes, where TIFF expects it.
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            put32(value);
        };
        entry(256, 4, kBenchTiffWidth);
        entry(257, 4, kBenchTiffHeight);
        entry(258, 3, 16);
        entry(259, 3, 1);
        entry(262, 3, 1);
        entry(273, 4, stripAt);
        entry(278, 4, kBenchTiffHeight);
        entry(279, 4, pageBytes);
        // Skips this page's pixels and directory and the next page's pixels: page 0 points to 8 +
        // 2 * 2097152 + 102 = 4194414.
        put32(p + 1 < kBenchTiffPages ? stripAt + 2 * pageBytes + ifdBytes : 0);
    }
    return bool(f);
}
