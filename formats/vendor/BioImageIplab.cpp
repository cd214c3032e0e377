#include "formats/vendor/BioImageIplab.h"

#include <cstdlib>
#include <filesystem>

#include "formats/tiffFork.h"
#include "formats/vendor/vendorFile.h"
#include "foundation/windowT.h"
#include "image/lut/ColorLut.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"

// The dialog's run ends on OK (1) or Cancel (2); only OK gives an interval.
std::function<std::optional<int>()> BioImageIplab::askFrameInterval = []() -> std::optional<int> {
    windowT dialog("DialogIplabFrameInterval");
    if (!dialog.hasController())
        return std::nullopt;
    long item = 0;
    do
        item = dialog.modalLoop(false);
    while (item != 1 && item != 2 && item != 0);
    dialog.close();
    if (item != 1)
        return std::nullopt;
    return int(dialog.itemDoubleValue(4));
};

namespace {

struct IplabHeader {
    std::uint32_t pixelType = 0;
    std::int32_t width = 0, height = 0, frames = 0;
};

// The header's geometry; 256 for a refused header or one whose frames do not
// fit into a file of fileSize bytes.
int parseHeader(const unsigned char* h, std::int64_t fileSize, IplabHeader& out)
{
    if (h[4] != 0)
        return kStatusError;
    out.pixelType = BioImageIplab::pixelTypeOfDataType(h[5]);
    out.width = std::int32_t(kv::loadLE32(h + 6));
    out.height = std::int32_t(kv::loadLE32(h + 10));
    out.frames = std::int16_t(kv::loadLE16(h + 20));
    if (out.pixelType == 0 || out.height < 2 || out.width == 0 || out.frames < 1)
        return kStatusError;
    const auto bytes = vendorfile::product(
        {std::abs(std::int64_t(out.width)), std::int64_t(out.height), out.frames, bytesPerPixelOfType(out.pixelType)});
    if (!bytes || *bytes > fileSize - BioImageIplab::headerBytes)
        return kStatusError;
    return 0;
}

} // namespace

BioImageIplab::BioImageIplab() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageIplab::~BioImageIplab() = default;

std::uint32_t BioImageIplab::pixelTypeOfDataType(int dataType)
{
    switch (dataType) {
    case 0: return kPixelU8;
    case 1: return kPixelS16;
    case 3: return kPixelFloat;
    case 6: return kPixelU16;
    default: return 0;
    }
}

bool BioImageIplab::isIplabFile(const std::string& path)
{
    kv::forks::FinderInfo info;
    bool found = false;
    if (kv::forks::readFinderInfo(path, info, &found) == 0 && found && info.type() == kv::fourCharCode("IPLI"))
        return true;
    kv_tiff::Fork fork;
    unsigned char h[headerBytes];
    IplabHeader header;
    return fork.open(path) == 0 && fork.read(headerBytes, h) == 0 && parseHeader(h, fork.size(), header) == 0;
}

int BioImageIplab::readFile(const std::string& path)
{
    kv_tiff::Fork fork;
    if (fork.open(path) != 0)
        return kStatusError;
    unsigned char h[headerBytes];
    if (kvStatus st = fork.read(headerBytes, h))
        return int(st);
    IplabHeader header;
    if (int st = parseHeader(h, fork.size(), header))
        return st;
    fork.close();
    path_ = path;

    const std::string name = std::filesystem::path(path).filename().string();
    if (int st = setupFormat({1, 1}, header.pixelType, std::abs(header.width), header.height, 1, header.frames, 1,
                             [this](BioImage&) { return loadFrames(); }, &name))
        return st;

    ColorLut::ColorSpec specs[256];
    for (int i = 0; i < 256; ++i) {
        const unsigned char* c = h + 72 + 8 * i;
        specs[i] = {std::int16_t(kv::loadLE16(c)), kv::loadLE16(c + 2), kv::loadLE16(c + 4), kv::loadLE16(c + 6)};
    }
    auto lut = std::make_shared<ColorLut>("iplab", std::int16_t(-1));
    lut->setColorSpecs(specs);
    ownLuts = {lut};
    setLutIndex(lut->index, 0);

    if (frameCount() >= 2 && askFrameInterval) {
        if (std::optional<int> interval = askFrameInterval()) {
            setFrameIntervalTicks(*interval);
            for (std::int64_t i = 0; i < frameCount(); ++i)
                if (std::int32_t* e = frameTimeEntry(i))
                    *e = std::int32_t(i * frameIntervalTicks);
        }
    }

    double lo = 0, hi = 0;
    if (minMaxOfFrame(0, 0, 0, lo, hi)) {
        if (lo == hi)
            hi = lo + 1;
        if (displayRange) {
            displayRange->rangeMin = lo;
            displayRange->rangeMax = hi;
        }
        setDisplayRange(lo, hi);
    }
    sourceFormat = formatCode;
    vendorfile::takeFile(*this, path);
    setModified(false);
    return 0;
}

int BioImageIplab::loadFrames()
{
    kv_tiff::Fork fork;
    if (fork.open(path_) != 0)
        return kStatusError;
    if (kvStatus st = fork.setPosition(headerBytes))
        return int(st);
    const std::int64_t bytes = std::int64_t(std::abs(subRect(0).s.x)) * std::abs(subRect(0).s.y) * bytesPerPixel();
    for (std::int64_t f = 0; f < frameCount(); ++f) {
        void* dst = frameData(f, 0, 0, 0);
        if (!dst)
            return kStatusError;
        if (kvStatus st = fork.read(bytes, dst))
            return int(st);
    }
    if (frameCount() > 1)
        for (std::int64_t i = 0; i < frameCount(); ++i)
            if (std::int32_t* e = frameTimeEntry(i))
                *e = std::int32_t(i * frameIntervalOrExposure());
    return 0;
}
