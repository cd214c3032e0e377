#include "formats/BioImageApple.h"

#include <cstring>

#include "image/pixels/pixelType.h"

namespace {
SystemImageDecoder& decoderSlot()
{
    static SystemImageDecoder d;
    return d;
}
} // namespace

void setSystemImageDecoder(SystemImageDecoder decoder)
{
    decoderSlot() = std::move(decoder);
}

const SystemImageDecoder& systemImageDecoder()
{
    return decoderSlot();
}

BioImageApple::BioImageApple() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageApple::~BioImageApple() = default;

int BioImageApple::setup(const SystemImage& p, const std::string& title)
{
    if (p.width <= 0 || p.height <= 0 || (p.channels != 1 && p.channels != 3) ||
        (p.bytesPerSample != 1 && p.bytesPerSample != 2))
        return int(kStatusError);
    const std::size_t plane = std::size_t(p.width) * std::size_t(p.height) * std::size_t(p.bytesPerSample);
    if (p.planes.size() != plane * std::size_t(p.channels))
        return int(kStatusError);
    const std::uint32_t type = p.bytesPerSample == 1 ? kPixelU8 : kPixelU16;
    auto loader = [&p, plane](BioImage& b) -> int {
        for (int c = 0; c < p.channels; ++c) {
            void* dst = b.frameData(0, c, 0, 0);
            if (!dst)
                return int(kStatusError);
            std::memcpy(dst, p.planes.data() + plane * std::size_t(c), plane);
        }
        return 0;
    };
    const int st = setupFormat({1, 1}, type, p.width, p.height, p.channels, 1, 1, loader, &title);
    if (st != 0)
        return st;
    dataIdString(title.c_str(), false);
    if (p.channels == 3)
        setDisplayMode(8, false);
    return 0;
}
