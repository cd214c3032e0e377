#include "formats/packetExport.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/fileT.h"
#include "image/document/BioImage.h"

std::atomic<bool> exportSwapChannels{false};

std::function<std::unique_ptr<BioImage>(BioImage& source)> makePacketCopy = [](BioImage& source) {
    auto copy = std::make_unique<BioImage>(source.pixelType_());
    copy->copyParamsFrom(source);
    return copy;
};

namespace {

// Binds the element to the target and gives it its data id: the next one of an
// existing file; a new file is created as an image data file.
int bindToTarget(BioImage& element, const std::string& path)
{
    element.datafile = ElOpFile(path);
    if (element.datafile.exists()) {
        const std::string id = element.fileDataID();
        if (!id.empty()) {
            element.dataIdString(id.c_str(), false);
            if (int st = element.makeNextDataId())
                return st;
        }
        return 0;
    }
    return element.datafile.create(BioImage::imageFileCreator, BioImage::imageFileType);
}

// Exchanges the planes of channels 1 and 3 and of 2 and 4 in every regular frame.
int swapChannelPlanes(BioImage& img, heapT<unsigned char>& plane)
{
    const std::int64_t bytes = img.pixelsPerFrame() * img.bytesPerPixel();
    if (plane.count() < bytes)
        if (std::int64_t st = plane.allocate(bytes, false))
            return int(st);
    const std::int64_t firstRegular = img.auxFrameCount();
    const std::int64_t lastRegular = img.frameCount() - 1 - img.trailingFrameCount();
    for (std::int64_t f = firstRegular; f <= lastRegular; ++f)
        for (int pair = 0; pair < 2; ++pair)
            for (std::int64_t z = 0; z < std::max(img.planeCount, 1); ++z) {
                auto* a = static_cast<unsigned char*>(img.frameData(f, pair, 0, z));
                auto* b = static_cast<unsigned char*>(img.frameData(f, pair + 2, 0, z));
                if (!a || !b)
                    continue;
                std::memcpy(plane.data(), a, std::size_t(bytes));
                std::memcpy(a, b, std::size_t(bytes));
                std::memcpy(b, plane.data(), std::size_t(bytes));
            }
    return 0;
}

} // namespace

namespace {

// The writer behind every image's appendDataPacket.
int writeDataPacket(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame)
{
    const std::optional<std::string> path = target.pathString('/');
    if (!path || path->empty())
        return 256;
    const bool fromOwnFile = img.sourceFormat == 0 && img.datafile.hasLocation();
    if (fromOwnFile && img.datafile.isSameFile(ElOpFile(*path)))
        return int(errorf("Append a data packet to the same file is not possible."));
    // Another kind of file under the chosen name is never written to.
    if (!ElOp::holdsRecords(ElOpFile(*path)))
        return ElOp::notADataFile(ElOpFile(*path));

    const std::int64_t frames = img.frameCount();
    // A volume shown from its mapped file keeps only the frame times in its own
    // buffer: saved itself, its record would carry no pixels. It goes as a copy.
    const unsigned char* buffer = img.elopDatabuf.data();
    const bool pixelsElsewhere = buffer && img.pixelBase() != buffer + 4 * img.allocatedFrames;
    if (pixelsElsewhere || firstFrame > 0 || (lastFrame >= 0 && lastFrame + 1 != frames)) {
        const std::int64_t first = std::clamp<std::int64_t>(firstFrame, 0, frames - 1);
        const std::int64_t last = std::clamp<std::int64_t>(lastFrame < 0 ? frames - 1 : lastFrame, first, frames - 1);
        std::unique_ptr<BioImage> copy = makePacketCopy(img);
        if (!copy)
            return 256;
        // Special frames go with the packet only when the range holds them.
        if (first != 0)
            copy->expFlags &= ~BioImage::expDark;
        if (img.wavelengthCount == 1) {
            if (first > img.auxFrameCount())
                copy->firstF2 = 0;
            if (last < frames - 1)
                copy->lastF2 = 0;
            if (copy->firstF2 || copy->lastF2)
                copy->setChannelCount(1);
        }
        copy->setFrameCount(last - first + 1);
        copy->currentFrame = std::clamp<std::int64_t>(img.currentFrame - first, 0, last - first);
        if (int st = copy->allocateData())
            return st;
        copy->setLoaded(true);
        for (std::int64_t i = 0; i + first <= last; ++i) {
            const void* from = img.frameData(first + i, 0, 0, 0);
            void* to = copy->frameData(i, 0, 0, 0);
            const std::int64_t n = std::min(img.frameBytes(first + i), copy->frameBytes(i));
            if (from && to && n > 0)
                std::memcpy(to, from, std::size_t(n));
            if (const std::int32_t* t = img.frameTimeEntry(first + i))
                if (std::int32_t* u = copy->frameTimeEntry(i))
                    *u = *t;
        }
        if (int st = bindToTarget(*copy, *path))
            return st;
        return copy->appendToDataFile();
    }

    // The whole image.
    const ElOpFile ownFile = img.datafile;
    const std::int64_t ownPosition = img.fpos;
    if (fromOwnFile)
        img.saveBackHeader(false);
    const std::string ownId = img.dataId();
    int status = bindToTarget(img, *path);
    if (status == 0 && exportSwapChannels.load() && img.wavelengthCount >= 4) {
        heapT<unsigned char> plane;
        if ((status = swapChannelPlanes(img, plane)) == 0) {
            status = img.appendToDataFile();
            swapChannelPlanes(img, plane);
        }
    } else if (status == 0) {
        status = img.appendToDataFile();
    }
    if (fromOwnFile || status != 0) {
        // Back on its own file; an image that had none, or another kind of
        // file, is bound to the target only once the packet is there.
        img.datafile = ownFile;
        img.fpos = ownPosition;
        img.dataIdString(ownId.c_str(), false);
    }
    if (fromOwnFile) {
        img.setLoaded(false);
        img.loadRecord(1, 0, false);
    }
    return status;
}

} // namespace

int appendDataPacket(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame)
{
    if (!BioImage::packetWriter())
        BioImage::packetWriter() = writeDataPacket;
    return img.appendDataPacket(target, firstFrame, lastFrame);
}
