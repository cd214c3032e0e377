#include "formats/BioImageApple.h"

#include <cmath>
#include <cstring>

#include "image/display/DisplayRangeRecord.h"
#include "image/pixels/pixelType.h"

namespace {

struct Decoders {
    SystemImageDecoder file;
    SystemImageDataDecoder data;
};

Decoders& decoders()
{
    static Decoders d;
    return d;
}

int elementBytes(std::uint32_t type)
{
    return type == kPixelU8 ? 1 : type == kPixelFloat ? 4 : 2;
}

} // namespace

void setSystemImageDecoder(SystemImageDecoder decoder, SystemImageDataDecoder dataDecoder)
{
    decoders().file = std::move(decoder);
    decoders().data = std::move(dataDecoder);
}

const SystemImageDecoder& systemImageDecoder()
{
    return decoders().file;
}

const SystemImageDataDecoder& systemImageDataDecoder()
{
    return decoders().data;
}

std::uint32_t pixelTypeForBitsPerSample(int bits)
{
    if (bits <= 8)
        return kPixelU8;
    if (bits <= 12)
        return kPixel12Bit;
    if (bits <= 14)
        return kPixel14Bit;
    if (bits <= 16)
        return kPixelU16;
    return kPixelFloat;
}

BioImageApple::BioImageApple() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageApple::~BioImageApple() = default;

int BioImageApple::readImage(const SystemImage* image, const std::string& name)
{
    if (!image)
        return int(kStatusError);
    if (!image->bitmaps.empty())
        return readBitmap(image->bitmaps.front(), name);

    // No bitmap: the picture drawn at its size, rounded up, alpha dropped.
    const double wd = std::ceil(image->width), hd = std::ceil(image->height);
    if (!image->render || !(wd >= 1 && hd >= 1 && wd <= INT32_MAX && hd <= INT32_MAX))
        return int(kStatusError);
    const int w = int(wd), h = int(hd);
    std::vector<std::uint8_t> rgba;
    if (!image->render(w, h, rgba))
        return int(kStatusError);
    const int st = setupFromRgba(rgba, w, h, name);
    if (st == 0)
        finishSetup();
    return st;
}

int BioImageApple::setupFromRgba(const std::vector<std::uint8_t>& rgba, int w, int h, const std::string& name)
{
    if (w <= 0 || h <= 0 || rgba.size() < std::size_t(w) * std::size_t(h) * 4)
        return int(kStatusError);
    auto loader = [&rgba](BioImage& b) -> int {
        const std::size_t n = std::size_t(b.pixelsPerFrame());
        for (int c = 0; c < 3; ++c) {
            auto* dst = static_cast<std::uint8_t*>(b.frameData(0, c, 0, 0));
            if (!dst)
                return int(kStatusError);
            for (std::size_t k = 0; k < n; ++k)
                dst[k] = rgba[4 * k + std::size_t(c)];
        }
        return 0;
    };
    return setupFormat({1, 1}, kPixelU8, w, h, 3, 1, 1, loader, &name);
}

int BioImageApple::readBitmap(const SystemBitmap& bm, const std::string& name)
{
    const int spp = bm.samplesPerPixel;
    // Grey with alpha and bitmaps of less than a byte per pixel have no layout
    // here; the system decoder hands such pictures over as 8-bit grey or colour.
    if (spp < 1 || spp == 2 || bm.bitsPerPixel < 8 || bm.bytesPerRow <= 0 || bm.bytesPerPlane < bm.bytesPerRow)
        return int(kStatusError);
    const bool meshedColour = !bm.planar && spp > 1;
    const int group = meshedColour ? (spp == 3 ? 4 : spp) : 1;  // samples a pixel occupies
    const int bitsPerSample = bm.planar ? bm.bitsPerPixel : bm.bitsPerPixel / group;
    const std::uint32_t type = pixelTypeForBitsPerSample(bitsPerSample);
    const int eb = elementBytes(type);
    if ((bitsPerSample + 7) / 8 != eb)
        return int(kStatusError);
    const std::int64_t stride = std::int64_t(eb) * group;  // bytes of one pixel
    const std::int64_t width = bm.bytesPerRow / stride;
    const std::int64_t height = bm.bytesPerPlane / bm.bytesPerRow;
    const int planesHeld = bm.planar ? spp : 1;
    if (width < 1 || width > INT32_MAX || height > INT32_MAX ||
        std::int64_t(bm.data.size()) / planesHeld < bm.bytesPerPlane)
        return int(kStatusError);
    const int channels = spp == 1 ? 1 : 3;
    const int first = meshedColour && spp == 4 && bm.alphaFirst ? 1 : 0;

    auto loader = [&](BioImage& b) -> int {
        for (int c = 0; c < channels; ++c) {
            auto* dst = static_cast<std::uint8_t*>(b.frameData(0, c, 0, 0));
            if (!dst)
                return int(kStatusError);
            const std::uint8_t* plane = bm.data.data() + (bm.planar ? std::size_t(c) * std::size_t(bm.bytesPerPlane) : 0);
            for (std::int64_t y = 0; y < height; ++y) {
                const std::uint8_t* row = plane + std::size_t(y * bm.bytesPerRow);
                std::uint8_t* out = dst + std::size_t(y * width * eb);
                if (!meshedColour) {
                    std::memcpy(out, row, std::size_t(width * eb));
                    continue;
                }
                const std::uint8_t* sample = row + std::size_t(first + c) * std::size_t(eb);
                for (std::int64_t x = 0; x < width; ++x, out += eb, sample += stride)
                    std::memcpy(out, sample, std::size_t(eb));
            }
        }
        return 0;
    };
    const int st = setupFormat({1, 1}, type, std::int32_t(width), std::int32_t(height), channels, 1, 1, loader, &name);
    if (st == 0)
        finishSetup();
    return st;
}

void BioImageApple::finishSetup()
{
    if (wavelengthCount <= 1) {
        setDisplayMode(0, false);
        // The automatic range works from the values seen: those of the one frame.
        double lo = 0, hi = 0;
        if (minMaxOfFrame(0, 0, 0, lo, hi)) {
            displayRanges[0].fullMin = lo;
            displayRanges[0].fullMax = hi;
        }
        autoDisplayRange(false);
    } else {
        setDisplayMode(8, false);
        static constexpr std::int16_t colours[3] = {8007, 8005, 8008};
        for (int c = 0; c < 3; ++c) {
            displayRanges[c].resetToPixelType(imagePixelType_);
            displayRanges[c].lutIndex = colours[c];
        }
        refreshDisplayRecord();
    }
    if (hasController()) {
        const rectT<int> s = subRect(0);
        fitWindowToImage(std::abs(s.s.x) * zoomPercent / 100.0, std::abs(s.s.y) * zoomPercent / 100.0);
    }
}
