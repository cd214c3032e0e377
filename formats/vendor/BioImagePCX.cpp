/*
 * Expands an 8-bit, one-plane, run-length coded PCX picture into the single frame of an image.
 * readFile settles the header and the line layout before it allocates, then decodes straight into
 * the frame's memory. The coded bytes are kept after decoding because the palette is looked for at
 * their end, and that search decides how the pixels are shown.
 */
#include "formats/vendor/BioImagePCX.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formats/tiffFork.h"
#include "formats/vendor/vendorFile.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"

BioImagePCX::BioImagePCX() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImagePCX::~BioImagePCX() = default;

int BioImagePCX::readFile(const std::string& path)
{
    if (!vendorfile::hasExtension(path, ".pcx"))
        return kStatusError;
    kv_tiff::Fork fork;
    if (fork.open(path) != 0)
        return kStatusError;
    unsigned char header[128];
    if (kvStatus st = fork.read(sizeof header, header))
        return int(st);
    if (header[3] != 8)
        return int(errorf("PCX format file does not contain 8 bit image!"));
    // The corners are inclusive: xmin 0 and xmax 639 make a width of 640.
    const int xmin = std::int16_t(kv::loadLE16(header + 4)), ymin = std::int16_t(kv::loadLE16(header + 6));
    const int xmax = std::int16_t(kv::loadLE16(header + 8)), ymax = std::int16_t(kv::loadLE16(header + 10));
    const int planes = header[65];
    const int bytesPerLine = kv::loadLE16(header + 66);
    const int width = std::abs(xmax + 1 - xmin), height = std::abs(ymax + 1 - ymin);
    // The lines must hold exactly the frame's pixels: padded or multi-plane
    // lines would shift every row.
    const std::int64_t pixels = std::int64_t(width) * height;
    // A width of 101 stored in lines of 102 bytes is refused here, before anything is allocated.
    if (pixels == 0 || std::int64_t(height) * bytesPerLine * planes != pixels)
        return kStatusError;

    if (int st = setupFormat({1, 1}, kPixelU8, width, height, 1, 1, 1))
        return st;
    setLutIndex(ColorLut::defaultIndex, 0);

    const std::int64_t rest = fork.size() - 128;
    std::vector<unsigned char> coded(std::size_t(std::max<std::int64_t>(rest, 0)));
    if (kvStatus st = fork.read(std::int64_t(coded.size()), coded.data()))
        return int(st);
    auto* out = static_cast<unsigned char*>(frameData(0, 0, 0, 0));
    if (!out)
        return kStatusError;
    std::int64_t filled = 0;
    for (std::size_t i = 0; i < coded.size() && filled < pixels; ++i) {
        const unsigned char b = coded[i];
        // A byte below 192 is one pixel. From 192 up, its low six bits repeat the next byte: 197
        // then 32 gives five pixels of 32. A pixel of 192 or more therefore needs a run of its
        // own.
        if (b < 192) {
            out[filled++] = b;
            continue;
        }
        if (++i >= coded.size())
            break;
        // Clipping the run keeps a count that crosses the end of the frame from writing past it.
        const std::int64_t run = std::min<std::int64_t>(b & 63, pixels - filled);
        std::fill_n(out + filled, run, coded[i]);
        filled += run;
    }
    if (filled < pixels)
        return kStatusError;

    setLoaded(true);
    sourceFormat = formatCode;
    vendorfile::takeFile(*this, path);
    // An 8-bit PCX picture normally ends with its palette: a marker byte 12 and
    // 256 red, green, blue triples. Its pixels are then palette indices, shown
    // through that palette over the full 0-255 range; without one they are grey
    // levels, fitted to their range.
    constexpr std::size_t paletteBytes = 769;
    if (header[1] >= 5 && coded.size() >= paletteBytes && coded[coded.size() - paletteBytes] == 12) {
        const unsigned char* rgb = coded.data() + coded.size() - paletteBytes + 1;
        std::vector<ColorLut::Entry> entries(256);
        // The factor 257 maps 0 to 0 and 255 to 65535, the full 16-bit range.
        for (std::size_t i = 0; i < 256; ++i)
            entries[i] = ColorLut::Entry{std::uint16_t(rgb[3 * i] * 257), std::uint16_t(rgb[3 * i + 1] * 257),
                                         std::uint16_t(rgb[3 * i + 2] * 257)};
        auto lut = std::make_shared<ColorLut>("pcx lut", std::int16_t(-1));
        lut->setRgbs(entries);
        ownLuts = {lut};
        setLutIndex(-1, 0);
        setPixelTypeAndRanges(kPixelU8, true);
        return 0;
    }
    fitDisplayRange(true, 0, -1, false);
    return 0;
}
