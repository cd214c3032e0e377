/*
 * Gives writer tests both ends of their path: an image with known pixels to write, and ways to
 * look at the file that results. fillImage sets the image up, outputFolder supplies an empty place
 * for it, and writtenPages turns the file's bytes into pages and entries by way of le16 and le32,
 * without a TIFF library. The tool checks all go through runCommand, so a test can ask whether a
 * program is there before it relies on it.
 */
#pragma once
// Helpers of the writer tests: small images, the directories of a written
// TIFF file read back entry by entry, and outside tools (tifffile, tiffinfo,
// ffprobe) run on written files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/tests/tiffTestSupport.h"
#include "platform/testing/kdtest.h"
#include "image/document/BioImage.h"

// The value is the entry's last four bytes as they stand. It is the datum itself if that fits into
// four bytes, otherwise the offset of the data in the file.
struct WrittenEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

struct WrittenPage {
    std::uint32_t ifdOffset = 0;
    std::vector<WrittenEntry> entries;
    // Gives the first entry with the tag, or null if there is none. The pointer leads into entries
    // and ends with the page.
    const WrittenEntry* find(std::uint16_t tag) const
    {
        for (const WrittenEntry& e : entries)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }
    // The tags keep the file's order and any repeats, so a test can check that they were written
    // in ascending order.
    std::vector<std::uint16_t> tags() const
    {
        std::vector<std::uint16_t> t;
        for (const WrittenEntry& e : entries)
            t.push_back(e.tag);
        return t;
    }
};

// Reading past the end gives 0, which writtenPages takes as the end of the chain. Each byte is
// widened before its shift, so a high top byte does not overflow an int.
inline std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return at + 4 <= b.size() ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                                    std::uint32_t(b[at + 3]) << 24
                              : 0;
}

inline std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at)
{
    return at + 2 <= b.size() ? std::uint16_t(b[at] | b[at + 1] << 8) : 0;
}

// Every directory of a little-endian classic TIFF file, in chain order.
inline std::vector<WrittenPage> writtenPages(const std::vector<unsigned char>& b)
{
    std::vector<WrittenPage> pages;
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I' || le16(b, 2) != 42)
        return pages;
    std::uint32_t at = le32(b, 4);
    // The limit on pages ends the walk when a faulty chain points back to itself.
    while (at != 0 && at + 2 <= b.size() && pages.size() < 100000) {
        WrittenPage p;
        p.ifdOffset = at;
        const std::uint16_t n = le16(b, at);
        for (std::uint16_t i = 0; i < n; ++i) {
            // A directory is a 2-byte count, entries of 12 bytes and a 4-byte link. At offset 8
            // with two entries, those start at 10 and 22, and the link is at 34.
            const std::size_t e = at + 2 + 12 * std::size_t(i);
            p.entries.push_back({le16(b, e), le16(b, e + 2), le32(b, e + 4), le32(b, e + 8)});
        }
        at = le32(b, at + 2 + 12 * std::size_t(n));
        pages.push_back(std::move(p));
    }
    return pages;
}

inline std::string outputFolder(const std::string& name)
{
    std::filesystem::path dir = kdtest::testPath("writers-" + name);
    // Files of an earlier run would otherwise be counted among the new ones.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Files of a folder other than AppleDouble sidecars.
inline std::vector<std::string> dataFilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("._", 0) != 0)
            names.push_back(n);
    }
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Output and exit status of a command line (test-made paths only).
inline int runCommand(const std::string& command, std::string& output)
{
    output.clear();
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    // This is the wait status, not the plain exit code: an exit with 1 usually reads as 256.
    // Compare it with 0 only.
    return ::pclose(p);
}

inline bool haveTool(const std::string& probe)
{
    std::string out;
    return runCommand(probe + " >/dev/null", out) == 0;
}

// Debian's interpreter, where python3-tifffile installs.
inline const std::string kPython = "/usr/bin/python3";
inline bool haveTifffile() { return haveTool(kPython + " -c 'import tifffile, numpy'"); }

// An image of the type and size, with frame f, channel c, pixel k = value(f, c, k).
template <class F>
void fillImage(BioImage& im, int type, int width, int height, int channels, int frames, int slices, F&& value)
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(type), width, height, channels, frames, slices), 0);
    // A fixed time keeps the image the same from run to run.
    im.exp_time = 1700000000;
    for (int f = 0; f < frames; ++f) {
        *im.frameTimeEntry(f) = 100 * f;
        for (int z = 0; z < slices; ++z)
            for (int c = 0; c < channels; ++c) {
                void* p = im.frameData(f, c, 0, z);
                ASSERT_NE(p, nullptr);
                for (int k = 0; k < width * height; ++k) {
                    // The function gets four arguments, with the slice between frame and channel.
                    // Its result must fit the pixel type, as converting an out-of-range double to
                    // an integer is undefined.
                    const double v = value(f, z, c, k);
                    switch (type) {
                    case 1: static_cast<std::uint8_t*>(p)[k] = std::uint8_t(v); break;
                    case 7: static_cast<std::int8_t*>(p)[k] = std::int8_t(v); break;
                    case 3: static_cast<std::int16_t*>(p)[k] = std::int16_t(v); break;
                    case 6: static_cast<float*>(p)[k] = float(v); break;
                    case 8: static_cast<std::int32_t*>(p)[k] = std::int32_t(v); break;
                    // Types not listed are filled as unsigned 16-bit, so they need two bytes for
                    // each pixel.
                    default: static_cast<std::uint16_t*>(p)[k] = std::uint16_t(v); break;
                    }
                }
            }
    }
}
