// The external F0 image of a file-backed sequence: attaching and resampling
// it, its window, the refresh after it changed, and its two parameter blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fileReference.h"
#include "foundation/messageT.h"
#include "element/KELVFileOpenPanel.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/byteOrder.h"
#include "platform/url.h"

namespace {

// Loads the chosen element of an own image data file, as the reference image is
// loaded: without a window, which the F0 window shows later if asked for.
int openF0ElementFromFile(const std::string& path, std::int64_t position, std::unique_ptr<BioImage>& out)
{
    ElOpInfo location;
    location.file = ElOpFile(path);
    location.value = position;
    auto image = std::make_unique<BioImage>(1);
    if (const int st = image->openDataFile(location, true, false))
        return st;
    out = std::move(image);
    return 0;
}

}  // namespace

std::function<int(const std::string&, std::int64_t, std::unique_ptr<BioImage>&)> SeqImageOffline::openF0Element =
    openF0ElementFromFile;
std::function<void(BioImage&, bool, const std::string&)> SeqImageOffline::showF0Window;

namespace {

// A rectangle with its smaller edges as origin and positive size.
rectT<int> normalised(const rectT<int>& r)
{
    return rectT<int>(std::min(r.o.x, r.o.x + r.s.x), std::min(r.o.y, r.o.y + r.s.y), std::abs(r.s.x),
                      std::abs(r.s.y));
}

// The data id as the F0 window shows it: at most 11 characters.
std::string shortDataId(const BioImage& image)
{
    return image.dataId().substr(0, 11);
}

} // namespace

int sampleImageValue(BioImage& image, double& out, int x, int y, std::int64_t frame, int channel, std::int64_t plane)
{
    out = 0;
    for (std::int64_t s = 0; s < image.subImageCount(); ++s) {
        const rectT<int> r = normalised(image.subRect(s));
        if (x < r.o.x || x > r.o.x + r.s.x || y < r.o.y || y > r.o.y + r.s.y)
            continue;
        const std::int64_t index = std::int64_t(x - r.o.x) + std::int64_t(y - r.o.y) * r.s.x;
        if (index < 0)
            return kStatusError;
        if (image.pixelValueAt(out, index, s, frame, channel, plane) != 0) {
            out = 0;
            return kStatusError;
        }
        return 0;
    }
    return kStatusError;
}

bool SeqImage::isSameImageFormat(const BioImage* image) const
{
    if (!image || image->pixelType_() != pixelType_() || image->binning != binning ||
        image->frameRect().s != frameRect().s || image->subImageCount() != subImageCount())
        return false;
    for (std::int64_t s = 0; s < subImageCount(); ++s) {
        const rectT<int> a = subRect(s), b = image->subRect(s);
        if (a.o != b.o || a.s != b.s)
            return false;
    }
    return true;
}

bool SeqImage::ratioTakesExternalF0() const
{
    const BioImage& owner = f0SourceImage ? *f0SourceImage : static_cast<const BioImage&>(*this);
    const std::int32_t mode = owner.ratioParams.ratioMode;
    const bool extraFrames = (owner.expFlags & (expExtra1 | expExtra2 | expExtra3)) != 0;
    const bool inUse = mode == 1 || mode == 2 || mode == 3 || (mode != 0 && owner.wavelengthCount <= 1 && !extraFrames);
    return inUse && owner.ratioParams.f0mode == 3;
}

std::optional<std::string> SeqImage::externalF0Problem()
{
    // The ratio displays: RATIO, RATIO_F2, RATIO_INTENSITY and RATIO_F2_INTENSITY.
    const std::int32_t shown = displayMode();
    if ((shown != 3 && shown != 6 && shown != 13 && shown != 14) || !ratioTakesExternalF0())
        return std::nullopt;
    const BioImage* f0 = externalF0Image();
    if (f0 && f0->databuf_valid)
        return isSameImageFormat(f0) ? std::nullopt : std::optional<std::string>("format Incompatible!");
    return std::string("is not Loaded!");
}

int SeqImageOffline::resampleExternalF0(std::unique_ptr<BioImage>& image)
{
    auto made = std::make_unique<SeqImage>();
    made->sensorRect = sensorRect;
    made->subRects = subRects;
    made->tilesX = tilesX;
    made->tilesY = tilesY;
    made->overlapX = overlapX;
    made->overlapY = overlapY;
    if (int st = made->setupFormat(binning, std::uint32_t(pixelType_()), sensorRect.s.x / std::max(binning.x, 1),
                                   sensorRect.s.y / std::max(binning.y, 1), wavelengthCount, 1, 1))
        return st;
    // setupFormat laid out one whole-frame sub-image: take ours again.
    made->sensorRect = sensorRect;
    made->subRects = subRects;
    if (int st = made->allocateData())
        return st;

    BioImage& src = *image;
    const int srcBx = src.binning.x, srcBy = src.binning.y;
    const int channels = std::min(frameComponents(-1), made->frameComponents(0));
    for (int c = 0; c < channels; ++c) {
        for (std::int64_t s = 0; s < subImageCount(); ++s) {
            const rectT<int> r = normalised(subRect(s));
            void* dest = made->frameData(0, c, s, 0);
            if (!dest)
                continue;
            for (int y = r.o.y; y < r.o.y + r.s.y; ++y) {
                for (int x = r.o.x; x < r.o.x + r.s.x; ++x) {
                    const int sx = srcBx ? x * binning.x / srcBx : 0;
                    const int sy = srcBy ? y * binning.y / srcBy : 0;
                    double v = 0;
                    sampleImageValue(src, v, sx, sy, src.currentFrame, c, -1);
                    const std::int64_t i = std::int64_t(x - r.o.x) + std::int64_t(y - r.o.y) * r.s.x;
                    switch (made->pixelType_()) {
                    case kPixelU8: static_cast<std::uint8_t*>(dest)[i] = std::uint8_t(std::int64_t(v)); break;
                    case kPixelS8: static_cast<std::int8_t*>(dest)[i] = std::int8_t(std::int64_t(v)); break;
                    case kPixelFloat: static_cast<float*>(dest)[i] = float(v); break;
                    case kPixelS32: static_cast<std::int32_t*>(dest)[i] = std::int32_t(v); break;
                    default: static_cast<std::uint16_t*>(dest)[i] = std::uint16_t(std::int64_t(v)); break;
                    }
                }
            }
        }
    }
    made->setLoaded(true);
    made->setDisplayMode(0, false);
    made->title = shortDataId(src);
    image = std::move(made);
    return 0;
}

int SeqImageOffline::attachExternalF0(const std::string& path, std::int64_t position)
{
    if (!openF0Element)
        return kStatusError;
    std::unique_ptr<BioImage> opened;
    if (int st = openF0Element(path, position, opened))
        return st;
    if (!opened)
        return 0;
    if (!isSameImageFormat(opened.get())) {
        if (int st = resampleExternalF0(opened))
            return st;
    }
    externalF0 = std::move(opened);
    return 0;
}

void SeqImageOffline::refreshExternalF0Window()
{
    BioImage* f0 = externalF0.get();
    if (!f0 || !showF0Window)
        return;
    if (!ratioTakesExternalF0() || !f0->databuf_valid) {
        showF0Window(*f0, false, std::string());
        return;
    }
    showF0Window(*f0, true, "[Fbase of " + shortDataId(*this) + "]");
}

void SeqImageOffline::refreshForExternalF0()
{
    if (databuf_valid) {
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
        needsRender = 1;
    }
}

// ---------------------------------------------------------------- parameter blocks

namespace {

void writeBlock(ElOpFile& f, std::uint32_t id, const std::vector<std::uint8_t>& payload, int& status)
{
    std::vector<std::uint8_t> out(8 + payload.size());
    kv::store32(out.data(), std::uint32_t(payload.size()), true);
    kv::store32(out.data() + 4, id, true);
    if (!payload.empty())
        std::memcpy(out.data() + 8, payload.data(), payload.size());
    status = f.write(std::int64_t(out.size()), out.data());
}

} // namespace

int SeqImageOffline::saveExternalF0Blocks(ElOpFile& f)
{
    BioImage* f0 = externalF0.get();
    if (!f0 || !f0->databuf_valid)
        return 0;
    const std::string path = f0->datafile.path();
    if (path.empty())
        return 0;
    // The position, then the data file's URL (the file reference of the first block).
    const std::string url = f0->datafile.url();
    std::vector<std::uint8_t> first(8 + url.size());
    kv::store64(first.data(), std::uint64_t(f0->fpos), true);
    std::memcpy(first.data() + 8, url.data(), url.size());
    int ignored = 0;
    writeBlock(f, blockExternalF0Url, first, ignored);
    // The 32-bit position, then the file's path (the file reference of the second block).
    std::vector<std::uint8_t> second(4 + path.size());
    kv::store32(second.data(), std::uint32_t(f0->fpos), true);
    std::memcpy(second.data() + 4, path.data(), path.size());
    int status = 0;
    writeBlock(f, blockExternalF0Alias, second, status);
    return status;
}

int SeqImageOffline::applyExternalF0Block(const ExtraParams::Param& block)
{
    const std::uint8_t* p = block.payload();
    const bool little = block.littleEndian;
    if (block.tag == blockExternalF0Url) {
        if (!p || block.length < 8)
            return kStatusError;
        const std::int64_t position = std::int64_t(kv::load64(p, little));
        // Its URL as this program writes it, or the Mac's bookmark of it.
        const std::optional<StoredFileReference> reference = parseFileReference(p + 8, block.length - 8);
        const std::optional<FoundFile> found = reference ? findReferencedFile(*reference, referringFile()) : std::nullopt;
        if (!found)
            return 0;  // a file that is gone: the block is ignored
        return attachExternalF0(found->path, position);
    }
    if (!p || block.length < 4)
        return kStatusError;
    const std::int64_t position = std::int64_t(kv::load32(p, little));
    // Its path as this program writes it, or the Mac's alias record of it.
    const std::optional<StoredFileReference> reference = parseFileReference(p + 4, block.length - 4);
    const std::optional<FoundFile> found = reference ? findReferencedFile(*reference, referringFile()) : std::nullopt;
    if (!found)
        return kStatusError;  // the file cannot be found again
    return attachExternalF0(found->path, position);
}

int SeqImageOffline::chooseExternalF0()
{
    const auto fileFilter = [](const std::string& path, bool folder, std::uint32_t type, std::uint32_t) {
        if (folder)
            return true;
        if (type == kv::fourCharCode("kvAd") || type == kv::fourCharCode("kvPf"))
            return false;
        return !(path.size() >= 4 && path.compare(path.size() - 4, 4, ".dta") == 0);
    };
    refsT<PacketLocation> chosen(0, 10);
    const std::string folder = datafile.folder();
    if (const int st = runFileOpenPanel(chosen, true, fileFilter, {}, nullptr, "Choose an F0 image",
                                        folder.empty() ? std::nullopt : std::optional<std::string>(folder)))
        return st;
    if (chosen.count() == 0)
        return kStatusCancelled;
    PacketLocation& at = *chosen.at(0);
    const std::optional<std::string> path = at.file.url ? kv::filePathOfUrl(*at.file.url) : std::nullopt;
    if (!path)
        return kStatusError;
    if (const int st = attachExternalF0(*path, at.position))
        return st;
    refreshForExternalF0();
    return 0;
}
