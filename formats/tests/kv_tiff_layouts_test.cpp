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
    {kGrey16, {"-t", "-w", "48", "-l", "80", "-B"}},
    {kRgb8, {"-c", "lzw:2"}},
    {kRgb8, {"-c", "none", "-r", "5"}},
    {kRgb8, {"-p", "separate", "-c", "zip"}},
    {kRgb8, {"-p", "separate", "-c", "zip:2", "-r", "11"}},
    {kRgb8, {"-p", "separate", "-t", "-w", "64", "-l", "32", "-c", "lzw"}},
    {kRgb8, {"-p", "separate", "-t", "-w", "32", "-l", "64"}},
    {kRgb8, {"-t", "-w", "80", "-l", "16"}},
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

TEST(TiffLayouts, PagesReadTogetherEqualPagesReadOneByOne)
{
    // Every layout, its pages decoded in one call, next to the same pages read
    // one by one: the same bytes in every plane, whatever the destinations held.
    const Pixels sources[] = {makePixels(kGrey16), makePixels(kRgb8), makePixels(kFloat32)};
    for (int s = 0; s < 3; ++s)
        kdtest::writeFileBytes(kdtest::testPath("together_source_" + std::to_string(s) + ".tif"),
                               uncompressedFile(sources[s]));
    int n = 0;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(n);
        const Pixels& p = sources[layout.source];
        const std::string from = kdtest::testPath("together_source_" + std::to_string(layout.source) + ".tif");
        const std::string to = kdtest::testPath("together_" + std::to_string(n++) + ".tif");
        if (!tiffcp(layout.options, from, to))
            GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";
        const std::size_t planeBytes = std::size_t(kW) * kH * (p.bits / 8);
        auto planesOf = [&] {
            return std::vector<std::vector<unsigned char>>(3 * kPages, std::vector<unsigned char>(planeBytes, 0xA5));
        };
        std::vector<std::vector<unsigned char>> one = planesOf(), together = planesOf();
        std::vector<Tiff::PageRead> reads;
        Tiff a, b;
        ASSERT_EQ(a.open(to), 0);
        ASSERT_EQ(b.open(to), 0);
        for (std::uint32_t page = 0; page < kPages; ++page) {
            auto at = [&](std::vector<std::vector<unsigned char>>& v, std::uint32_t c) -> void* {
                return c < p.spp ? v[page * 3 + c].data() : nullptr;
            };
            ASSERT_EQ(a.readStrips(page, at(one, 0), at(one, 1), at(one, 2)), 0);
            reads.push_back({page, {at(together, 0), at(together, 1), at(together, 2)}});
        }
        std::int64_t failed = 7;
        ASSERT_EQ(b.readPages(reads.data(), std::int64_t(reads.size()), &failed), 0);
        EXPECT_EQ(failed, -1);
        EXPECT_TRUE(one == together);
    }
}

TEST(TiffLayouts, AReadLargerThanTheCachesEqualsPagesReadOneByOne)
{
    // Stored tiles (edge tiles cut, little- and big-endian) and strips of one
    // read of more pages than the caches hold, copied past them: the pages of the file
    // again and again into 120 destinations, each as the page read alone.
    const Pixels px = makePixels(kGrey16);
    const std::string from = kdtest::testPath("large_source.tif");
    kdtest::writeFileBytes(from, uncompressedFile(px));
    const std::size_t planeBytes = std::size_t(kW) * kH * 2;
    const std::vector<std::vector<std::string>> options = {
        {"-t", "-w", "64", "-l", "64"}, {"-t", "-w", "48", "-l", "80", "-B"}, {"-c", "none", "-r", "7"}};
    for (std::size_t o = 0; o < options.size(); ++o) {
        SCOPED_TRACE(o);
        const std::string to = kdtest::testPath("large_" + std::to_string(o) + ".tif");
        if (!tiffcp(options[o], from, to))
            GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";
        constexpr int kReads = 120;  // 76 MB of planes
        std::vector<std::vector<unsigned char>> planes(kReads, std::vector<unsigned char>(planeBytes, 0xA5));
        std::vector<Tiff::PageRead> reads;
        for (int r = 0; r < kReads; ++r)
            reads.push_back({r % std::int64_t(kPages), {planes[std::size_t(r)].data(), nullptr, nullptr}});
        Tiff t;
        ASSERT_EQ(t.open(to), 0);
        std::int64_t failed = 7;
        ASSERT_EQ(t.readPages(reads.data(), kReads, &failed), 0);
        EXPECT_EQ(failed, -1);
        for (int r = 0; r < kReads; ++r)
            EXPECT_TRUE(planes[std::size_t(r)] == px.pages[std::size_t(r) % kPages]) << "read " << r;
    }
}

// Four LZW pages of 16-bit pixels (the pages of px twice) written to path;
// the third names a strip behind the end of the file. False when tiffcp
// (libtiff-tools) is missing.
bool writeFailingPages(const Pixels& px, const std::string& path)
{
    kdtest::writeFileBytes(kdtest::testPath("failing_source.tif"), uncompressedFile(px));
    const std::string lzw = kdtest::testPath("failing_lzw.tif");
    if (!tiffcp({"-c", "lzw:2"}, kdtest::testPath("failing_source.tif"), lzw))
        return false;
    const std::vector<unsigned char> two = kdtest::readFileBytes(lzw);
    // the same two pages twice, the copy's first strip pointed past the end
    Tiff probe;
    if (probe.open(lzw) != 0)
        return false;
    if (probe.makeCurrent(0) != 0)
        return false;
    const std::int64_t strips = probe.stripOffsets.count();
    TB f;
    std::uint32_t nextField = 4;
    for (int copy = 0; copy < 2; ++copy)
        for (std::uint32_t page = 0; page < kPages; ++page) {
            if (probe.makeCurrent(page) != 0)
                return false;
            std::vector<std::uint32_t> offsets, counts;
            for (std::int64_t i = 0; i < strips; ++i) {
                const std::vector<unsigned char> strip(two.begin() + probe.stripOffsets[i],
                                                       two.begin() + probe.stripOffsets[i] + probe.stripByteCounts[i]);
                offsets.push_back(f.addData(strip));
                counts.push_back(std::uint32_t(strip.size()));
            }
            if (copy == 1 && page == 0)
                offsets[0] = 0x7FFFFFF0u;
            auto le32 = [](const std::vector<std::uint32_t>& v) {
                std::vector<unsigned char> d;
                for (std::uint32_t x : v)
                    kv::appendLE32(d, x);
                return d;
            };
            nextField = f.addDirectory({TB::longTag(256, kW), TB::longTag(257, kH), TB::shortTag(258, 16),
                                        TB::shortTag(259, 5), TB::shortTag(262, 1),
                                        {273, 4, std::uint32_t(strips), le32(offsets)},
                                        TB::longTag(278, std::uint32_t(probe.rowsPerStrip)),
                                        {279, 4, std::uint32_t(strips), le32(counts)}, TB::shortTag(317, 2)},
                                       nextField);
        }
    kdtest::writeFileBytes(path, f.bytes);
    return true;
}

TEST(TiffLayouts, PagesReadTogetherStopAtTheFirstPageThatFails)
{
    // Four LZW pages of 16-bit pixels; the third names a strip behind the end of
    // the file. Read together, the first two decode, the call answers the
    // third's status and index, and the third and fourth hold nothing decoded.
    const Pixels px = makePixels(kGrey16);
    const std::string path = kdtest::testPath("failing_pages.tif");
    if (!writeFailingPages(px, path))
        GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";

    const std::size_t planeBytes = std::size_t(kW) * kH * 2;
    Tiff one;
    ASSERT_EQ(one.open(path), 0);
    std::vector<unsigned char> plane(planeBytes);
    const kvStatus alone = one.readStrips(2, plane.data(), nullptr, nullptr);
    ASSERT_NE(alone, 0);

    std::vector<std::vector<unsigned char>> planes(4, std::vector<unsigned char>(planeBytes, 0xA5));
    std::vector<Tiff::PageRead> reads;
    for (std::int64_t page = 0; page < 4; ++page)
        reads.push_back({page, {planes[std::size_t(page)].data(), nullptr, nullptr}});
    Tiff together;
    ASSERT_EQ(together.open(path), 0);
    std::int64_t failed = -1;
    EXPECT_EQ(together.readPages(reads.data(), 4, &failed), alone);
    EXPECT_EQ(failed, 2);
    for (std::uint32_t page = 0; page < 2; ++page)
        EXPECT_TRUE(std::memcmp(planes[page].data(), px.pages[page].data(), planeBytes) == 0) << page;
    const std::vector<unsigned char> zero(planeBytes, 0), untouched(planeBytes, 0xA5);
    EXPECT_TRUE(planes[2] == zero);
    EXPECT_TRUE(planes[3] == zero || planes[3] == untouched);
}

TEST(TiffLayouts, AReadOfMoreThanOneLoopStopsAtTheFirstPageThatFails)
{
    // More pages than one parallel loop takes (the next loop's pages are
    // planned while one decodes): every page as read alone, the stored strips
    // of the uncompressed file and the LZW pages of the failing one; a page
    // that fails in the first loop or in a later one ends the read there, with
    // its index, and no page behind it holds anything decoded.
    const Pixels px = makePixels(kGrey16);
    const std::string failing = kdtest::testPath("failing_pages.tif");
    if (!writeFailingPages(px, failing))
        GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";
    const std::size_t planeBytes = std::size_t(kW) * kH * 2;
    constexpr std::int64_t kReads = 436;  // 276 MB of planes
    std::vector<std::vector<unsigned char>> planes(kReads, std::vector<unsigned char>(planeBytes));
    const std::vector<unsigned char> zero(planeBytes, 0), untouched(planeBytes, 0xA5);
    struct Case {
        std::string path;
        std::int64_t failingRead;  // the read of page 2, or -1 for none
    };
    const Case cases[] = {{kdtest::testPath("failing_source.tif"), -1}, {failing, -1}, {failing, 10}, {failing, 430}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingRead);
        std::vector<Tiff::PageRead> reads;
        std::vector<std::uint32_t> source;  // the page of px each read holds
        for (std::int64_t r = 0; r < kReads; ++r) {
            std::fill(planes[std::size_t(r)].begin(), planes[std::size_t(r)].end(), 0xA5);
            // pages 0 and 1, and page 3 (page 1 again) in the failing file
            const std::int64_t page = r == c.failingRead ? 2 : (c.failingRead < 0 && c.path != failing) ? r % 2 : r % 3 == 2 ? 3 : r % 3;
            source.push_back(std::uint32_t(page % 2));
            reads.push_back({page, {planes[std::size_t(r)].data(), nullptr, nullptr}});
        }
        Tiff t;
        ASSERT_EQ(t.open(c.path), 0);
        std::int64_t failed = 7;
        const kvStatus status = t.readPages(reads.data(), kReads, &failed);
        EXPECT_EQ(status != 0, c.failingRead >= 0);
        EXPECT_EQ(failed, c.failingRead);
        const std::int64_t good = c.failingRead >= 0 ? c.failingRead : kReads;
        for (std::int64_t r = 0; r < good; ++r)
            EXPECT_TRUE(planes[std::size_t(r)] == px.pages[source[std::size_t(r)]]) << "read " << r;
        if (c.failingRead >= 0)
            EXPECT_TRUE(planes[std::size_t(c.failingRead)] == zero);
        for (std::int64_t r = good + 1; r < kReads; ++r)
            EXPECT_TRUE(planes[std::size_t(r)] == zero || planes[std::size_t(r)] == untouched) << "read " << r;
    }
}

TEST(TiffLayouts, LzwStringsOfEveryLengthDecodeExactly)
{
    // Long constant runs, slow ramps and short repeats make LZW strings from
    // one byte to thousands, copied from every distance; whole-page strips are
    // decoded mostly far from their ends, one-row strips near them.
    Pixels p{1, 16, 1, {}};
    for (std::uint32_t page = 0; page < kPages; ++page) {
        std::vector<unsigned char> px;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const std::uint32_t kind = (y / 37 + page) % 4;
                const std::uint32_t v = kind == 0 ? 0 : kind == 1 ? x / 50 + y : kind == 2 ? (x % 3) * 1000 : x * y;
                kv::appendLE16(px, std::uint16_t(v));
            }
        p.pages.push_back(std::move(px));
    }
    const std::string from = kdtest::testPath("lzw_strings_source.tif");
    kdtest::writeFileBytes(from, uncompressedFile(p));
    const std::vector<std::vector<std::string>> options = {
        {"-c", "lzw", "-r", std::to_string(kH)}, {"-c", "lzw:2", "-r", std::to_string(kH)}, {"-c", "lzw", "-r", "1"}};
    for (std::size_t o = 0; o < options.size(); ++o) {
        SCOPED_TRACE(o);
        const std::string to = kdtest::testPath("lzw_strings_" + std::to_string(o) + ".tif");
        if (!tiffcp(options[o], from, to))
            GTEST_SKIP() << "tiffcp (libtiff-tools) is needed to write the layouts";
        Tiff t;
        ASSERT_EQ(t.open(to), 0);
        for (std::uint32_t page = 0; page < kPages; ++page) {
            std::vector<unsigned char> plane(std::size_t(kW) * kH * 2, 0xA5);
            ASSERT_EQ(t.readStrips(page, plane.data(), nullptr, nullptr), 0);
            EXPECT_TRUE(plane == p.pages[page]) << "page " << page;
        }
    }
}

// Compressed strips need not follow one another in the file: stored backwards,
// after a gap, or sharing another strip's bytes, each decodes from its own
// bytes (many strips a job, so that neighbours are read together).
TEST(TiffLayouts, StripsStoredOutOfOrderDecodeFromTheirOwnBytes)
{
    constexpr std::uint32_t w = 64, h = 96, rowBytes = w * 2;
    // strip (row) s holds the 16-bit values s * 100 + x, as one PackBits literal run
    auto coded = [&](std::uint32_t s) {
        std::vector<unsigned char> out{127};
        for (std::uint32_t x = 0; x < w; ++x)
            kv::appendLE16(out, std::uint16_t(s * 100 + x));
        return out;
    };
    std::vector<std::uint32_t> order;  // the strips in the order they are stored
    for (std::uint32_t s = 10; s-- > 0;)
        order.push_back(s);
    for (std::uint32_t s = 10; s < h; ++s)
        if (s != 70)
            order.push_back(s);
    TB f;
    std::vector<std::uint32_t> offsets(h), counts(h);
    for (std::uint32_t s : order) {
        if (s == 40)
            f.addData(std::vector<unsigned char>(300, 0x80));  // a gap of no-op bytes before strip 40
        const std::vector<unsigned char> bytes = coded(s);
        offsets[s] = f.addData(bytes);
        counts[s] = std::uint32_t(bytes.size());
    }
    offsets[70] = offsets[20];  // strip 70 is stored as the bytes of strip 20
    counts[70] = counts[20];
    auto list = [](std::uint16_t tag, const std::vector<std::uint32_t>& v) {
        std::vector<unsigned char> d;
        for (std::uint32_t x : v)
            kv::appendLE32(d, x);
        return TB::Tag{tag, 4, std::uint32_t(v.size()), d};
    };
    f.addDirectory({TB::longTag(256, w), TB::longTag(257, h), TB::shortTag(258, 16), TB::shortTag(259, 32773),
                    TB::shortTag(262, 1), list(273, offsets), TB::shortTag(277, 1), TB::longTag(278, 1),
                    list(279, counts)},
                   4);
    const std::string path = kdtest::testPath("strips_out_of_order.tif");
    ASSERT_TRUE(kdtest::writeFileBytes(path, f.bytes));
    std::vector<unsigned char> want;
    for (std::uint32_t s = 0; s < h; ++s) {
        const std::vector<unsigned char> row = coded(s == 70 ? 20 : s);
        want.insert(want.end(), row.begin() + 1, row.end());
    }
    Tiff t;
    ASSERT_EQ(t.open(path), 0) << lastErrorMessage();
    std::vector<unsigned char> got(std::size_t(h) * rowBytes, 0xA5);
    ASSERT_EQ(t.readStrips(0, got.data(), nullptr, nullptr), 0) << lastErrorMessage();
    EXPECT_EQ(got, want);
}
