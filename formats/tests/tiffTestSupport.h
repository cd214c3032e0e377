/*
 * Builds a small TIFF in memory by appending to one byte vector, which is the finished file at
 * every step once a directory is linked in. Pixel data goes in first through addData, whose
 * returned offset the caller puts into the strip offset tag. addDirectory then writes a page and
 * links it by patching the next-directory field it is given. The first page passes 4, the header's
 * own offset field; each later page passes what the previous call returned.
 */
#pragma once
// Small TIFF files written byte by byte where no outside file shows a case.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/kdtest.h"

// A little-endian classic TIFF built entry by entry: pixel data first, then
// one directory per page.
class TiffBuilder {
public:
    // The count is in values of the type, not in bytes, and must agree with data by the caller's
    // care: two SHORTs are count 2 and 4 bytes.
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<unsigned char> data;  // little-endian value bytes
    };
    std::vector<unsigned char> bytes{'I', 'I', 42, 0, 0, 0, 0, 0};

    // Returns where the data starts. On a new builder 7 bytes land at offset 8 and one pad byte
    // brings the length to 16, so the next block or directory again starts on an even offset, as
    // TIFF asks.
    std::uint32_t addData(const std::vector<unsigned char>& d)
    {
        std::uint32_t at = std::uint32_t(bytes.size());
        bytes.insert(bytes.end(), d.begin(), d.end());
        if (bytes.size() & 1)
            bytes.push_back(0);
        return at;
    }
    static std::vector<unsigned char> u16(std::initializer_list<std::uint32_t> v)
    {
        std::vector<unsigned char> d;
        for (auto x : v)
            kv::appendLE16(d, std::uint16_t(x));
        return d;
    }
    static std::vector<unsigned char> u32(std::initializer_list<std::uint32_t> v)
    {
        std::vector<unsigned char> d;
        for (auto x : v)
            kv::appendLE32(d, x);
        return d;
    }
    static Tag shortTag(std::uint16_t tag, std::uint32_t v) { return {tag, 3, 1, u16({v})}; }
    static Tag longTag(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, u32({v})}; }
    // The count includes the closing NUL, so "abc" has count 4 and still fits inside its entry.
    static Tag asciiTag(std::uint16_t tag, const std::string& s)
    {
        std::vector<unsigned char> d(s.begin(), s.end());
        d.push_back(0);
        return {tag, 2, std::uint32_t(d.size()), d};
    }

    // Appends a directory; answers the offset of its next-directory field.
    std::uint32_t addDirectory(std::vector<Tag> tags, std::uint32_t previousNextField)
    {
        // TIFF wants entries in ascending tag order; sorting here lets callers list them freely.
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
        // out-of-line data first
        std::vector<std::uint32_t> where(tags.size(), 0);
        // This must finish before the directory's offset is taken, because its entries have to
        // follow one another without gaps.
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i].data.size() > 4)
                where[i] = addData(tags[i].data);
        std::uint32_t ifd = std::uint32_t(bytes.size());
        put(previousNextField, ifd);
        auto push16 = [&](std::uint32_t v) { kv::appendLE16(bytes, std::uint16_t(v)); };
        auto push32 = [&](std::uint32_t v) { kv::appendLE32(bytes, v); };
        push16(std::uint32_t(tags.size()));
        for (std::size_t i = 0; i < tags.size(); ++i) {
            push16(tags[i].tag);
            push16(tags[i].type);
            push32(tags[i].count);
            if (tags[i].data.size() > 4) {
                push32(where[i]);
            } else {
                // A short value sits at the start of the 4-byte field, with zeros after it.
                std::vector<unsigned char> v = tags[i].data;
                v.resize(4, 0);
                bytes.insert(bytes.end(), v.begin(), v.end());
            }
        }
        // Zero marks the last page until another addDirectory call overwrites this field.
        std::uint32_t next = std::uint32_t(bytes.size());
        push32(0);
        return next;
    }
    void put(std::uint32_t at, std::uint32_t v) { kv::storeLE32(bytes.data() + at, v); }
};
