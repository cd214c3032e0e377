// The TIFF reader on one set of pixels in many layouts: libtiff's tiffcp
// rewrites an uncompressed file (strips, tiles with cut edge tiles, LZW,
// Deflate, PackBits, predictors, big-endian, planar samples) and every layout
// must decode to exactly the pixels written, whatever the destination held.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/kv_tiff.h"
#include "formats/tests/tiffTestSupport.h"
#include "platform/testing/childProcess.h"

using kv_tiff::Tiff;
using TB = TiffBuilder;

namespace {

constexpr std::uint32_t kW = 613, kH = 517, kPages = 2;

enum Source { kGrey16, kRgb8, kFloat32 };

struct Pixels {
    std::uint32_t spp, bits, format;
    std::vector<std::vector<unsigned char>> pages;  // chunky samples, little-endian
};

// A smooth field with noise, so that compressed strips and tiles differ.
Pixels makePixels(Source s)
{
    Pixels p{s == kRgb8 ? 3u : 1u, s == kGrey16 ? 16u : s == kRgb8 ? 8u : 32u, s == kFloat32 ? 3u : 1u, {}};
    std::uint32_t seed = 7;
    for (std::uint32_t page = 0; page < kPages; ++page) {
        std::vector<unsigned char> px;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                for (std::uint32_t c = 0; c < p.spp; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const std::uint32_t v = (x * 3 + y * 5 + c * 40 + page * 11) + (seed >> 29);
                    if (s == kGrey16) {
                        kv::appendLE16(px, std::uint16_t(v * 37));
                    } else if (s == kRgb8) {
                        px.push_back(static_cast<unsigned char>(v));
                    } else {
                        const float f = float(v) * 0.25f - 100.0f;
                        std::uint32_t bitsOf;
                        std::memcpy(&bitsOf, &f, 4);
                        kv::appendLE32(px, bitsOf);
                    }
                }
        p.pages.push_back(std::move(px));
    }
    return p;
}

std::vector<unsigned char> uncompressedFile(const Pixels& p)
{
    TB f;
    std::uint32_t nextField = 4;
    for (const std::vector<unsigned char>& px : p.pages) {
        const std::uint32_t at = f.addData(px);
        std::vector<TB::Tag> tags = {TB::longTag(256, kW), TB::longTag(257, kH), TB::shortTag(259, 1),
                                     TB::shortTag(262, p.spp == 3 ? 2 : 1), TB::longTag(273, at),
                                     TB::shortTag(277, p.spp), TB::longTag(278, kH),
                                     TB::longTag(279, std::uint32_t(px.size())), TB::shortTag(284, 1),
                                     TB::shortTag(339, p.format)};
        tags.push_back(p.spp == 3 ? TB::Tag{258, 3, 3, TB::u16({8, 8, 8})} : TB::shortTag(258, p.bits));
        nextField = f.addDirectory(tags, nextField);
    }
    return f.bytes;
}

struct Layout {
    Source source;
    std::vector<std::string> options;  // of tiffcp
};

const Layout kLayouts[] = {
    {kGrey16, {"-c", "none", "-r", "7"}},
    {kGrey16, {"-c", "lzw:2"}},
    {kGrey16, {"-c", "zip:2", "-r", "40"}},
    {kGrey16, {"-c", "zip:2", "-B"}},
    {kGrey16, {"-c", "packbits", "-B"}},
    {kGrey16, {"-c", "none", "-B", "-r", "3"}},
    {kGrey16, {"-t", "-w", "64", "-l", "64"}},
    {kGrey16, {"-t", "-w", "64", "-l", "64", "-c", "zip:2"}},
    {kGrey16, {"-t", "-w", "128", "-l", "48", "-c", "lzw:2", "-B"}},
    {kRgb8, {"-c", "lzw:2"}},
    {kRgb8, {"-c", "none", "-r", "5"}},
    {kRgb8, {"-p", "separate", "-c", "zip"}},
    {kRgb8, {"-p", "separate", "-t", "-w", "64", "-l", "32", "-c", "lzw"}},
    {kRgb8, {"-p", "separate", "-c", "none", "-r", "9"}},
    {kFloat32, {"-c", "zip:3"}},
    {kFloat32, {"-t", "-w", "64", "-l", "64", "-c", "lzw:3"}},
    {kFloat32, {"-t", "-w", "64", "-l", "64", "-B"}},
};

bool tiffcp(const std::vector<std::string>& options, const std::string& from, const std::string& to)
{
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(from);
    argv.push_back(to);
    kdtest::ChildProcess child;
    return child.start(argv) && child.finish(60000) == 0;
}

} // namespace

TEST(TiffLayouts, EveryLayoutDecodesToThePixelsWritten)
{
    const Pixels sources[] = {makePixels(kGrey16), makePixels(kRgb8), makePixels(kFloat32)};
    for (int s = 0; s < 3; ++s)
        kdtest::writeFileBytes(kdtest::testPath("layout_source_" + std::to_string(s) + ".tif"),
                               uncompressedFile(sources[s]));
    int n = 0;
    for (const Layout& layout : kLayouts) {
        std::string name;
        for (const std::string& o : layout.options)
            name += o + " ";
        SCOPED_TRACE(name);
        const Pixels& p = sources[layout.source];
        const std::string from = kdtest::testPath("layout_source_" + std::to_string(layout.source) + ".tif");
        const std::string to = kdtest::testPath("layout_" + std::to_string(n++) + ".tif");
        if (!tiffcp(layout.options, from, to))
            GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";
        Tiff t;
        ASSERT_EQ(t.open(to), 0) << lastErrorMessage();
        ASSERT_EQ(t.countPages(), kPages);
        const std::size_t b = p.bits / 8, planeBytes = std::size_t(kW) * kH * b;
        for (std::uint32_t page = 0; page < kPages; ++page) {
            // destinations full of something else: every byte must be written
            std::vector<std::vector<unsigned char>> planes(3, std::vector<unsigned char>(planeBytes, 0xA5));
            ASSERT_EQ(t.readStrips(page, planes[0].data(), p.spp > 1 ? planes[1].data() : nullptr,
                                   p.spp > 2 ? planes[2].data() : nullptr),
                      0)
                << lastErrorMessage();
            const std::vector<unsigned char>& want = p.pages[page];
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i)
                for (std::uint32_t c = 0; c < p.spp; ++c)
                    wrong += std::memcmp(&planes[c][i * b], &want[(i * p.spp + c) * b], b) != 0;
            EXPECT_EQ(wrong, 0u) << "page " << page;
        }
    }
}
