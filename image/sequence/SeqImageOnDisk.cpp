// Frames on disk: the reduced data block, loading an element with its frames
// left in the file, reading a frame on request and the header write-back
// around the open frame fork.
#include "image/sequence/SeqImageOnDisk.h"

#include <algorithm>
#include <cstring>

#include "foundation/messageT.h"
#include "platform/status.h"
#include "image/document/ImageOptions.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

namespace {

void swapInPlace(std::uint8_t* p, std::int64_t n, int width)
{
    for (std::int64_t i = 0; i + width <= n; i += width)
        std::reverse(p + i, p + i + width);
}

} // namespace

SeqImageOnDisk::~SeqImageOnDisk()
{
    saveBackHeader(true);
    releaseData();
}

std::int64_t SeqImageOnDisk::regularFrameBytes() const
{
    return pixelsPerFrame() * wavelengthCount * std::max(planeCount, 1) * bytesPerPixel();
}

std::uint64_t SeqImageOnDisk::inMemorySize() const
{
    const std::int64_t F = frameCount_;
    const std::int64_t R = F - auxFrameCount() - trailingFrameCount();
    const std::int64_t full = 4 * F + pixelsForFrames(F) * bytesPerPixel();
    // Multi-plane frames keep every plane of the cache slot, so whole frames are left out.
    return std::uint64_t(R >= 3 ? full - (R - 2) * regularFrameBytes() : full);
}

int SeqImageOnDisk::allocateData()
{
    framesOnDisk = false;
    // Only a load from the file can leave frames in it: an image built in memory keeps them all.
    const bool may = loadingFromFile && framesMayStayOnDisk();
    if (!(ImageOptions::framesMayStayOnDisk && may)) {
        const int st = SeqImageNeuronTracer::allocateData();
        if (st == 0 || !may)
            return st;
    }
    closing = false;
    waitForLoader();
    paramHistory.clear();
    allocatedFrames = frameCount_;
    const std::uint64_t size = inMemorySize();
    cachedFrameIndex = -1;
    const std::optional<std::uint64_t> physical = kv::MemoryInfo::current().physicalBytes();
    if (physical && size > std::uint64_t(double(*physical) * 0.8))
        return int(storePendingText("Size too large."));
    if (size > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return -108;
    const int st = int(elopDatabuf.allocate(std::int64_t(size), true));
    floatFrame.allocate(0, false);
    bufferSet.setChangedFlags();
    if (st != 0)
        return st;
    framesOnDisk = true;
    return 0;
}

int SeqImageOnDisk::readFrameAt(std::int64_t f, void* dest)
{
    if ((storedCompression & 0xFF) != 0)
        return readFrameFromDataFile(frameFile, f, dest);  // the caller holds the fork lock
    const std::int64_t B = bytesPerPixel();
    const std::int64_t P = hasPointList() ? pointList.count() : 0;
    const std::int64_t at = fpos + headersize + 4 * frameCount_ + 6 * P + pixelsForFrames(f) * B;
    const std::int64_t n = frameBytes(f);
    if (int st = frameFile.readAt(at, std::uint64_t(n), dest))
        return st;
    if (!isIntel && B > 1)
        swapInPlace(static_cast<std::uint8_t*>(dest), n, int(B));
    return 0;
}

void* SeqImageOnDisk::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    const std::int64_t L = auxFrameCount();
    if (!framesOnDisk || f <= L)
        return SeqImageNeuronTracer::frameData(f, channel, sub, z);
    // Indices outside the image never reach the pointer arithmetic below.
    const std::int64_t F = frameCount_;
    if (f >= F || channel < 0 || channel >= frameComponents(f) || sub < 0 || sub >= subImageCount())
        return nullptr;
    const std::int64_t zz = z < 0 ? std::min<std::int64_t>(planeCount - 1, currentZ) : z;
    if (zz < 0 || zz >= planeCount)
        return nullptr;
    unsigned char* block = elopDatabuf.data();
    if (!block)
        return nullptr;
    const std::int64_t within = (frameOffset(f, channel, sub, zz) - pixelsForFrames(f)) * bytesPerPixel();
    const std::int64_t size = elopDatabuf.count();
    if (trailingFrameCount() == 1 && f == F - 1)
        return block + size - frameBytes(f) + within;

    std::lock_guard<std::mutex> hold(cacheLock);
    if (!frameFile.isOpen())
        return nullptr;  // no frame can be read: never the block start in place of pixels
    if (!kv::dispatch::isMainThread()) {
        std::unique_ptr<ThreadSlot>& slot = threadSlots[std::this_thread::get_id()];
        if (!slot)
            slot = std::make_unique<ThreadSlot>();
        if (slot->frame != f) {
            slot->frame = -1;
            slot->bytes.resize(std::size_t(frameBytes(f)));
            if (readFrameAt(f, slot->bytes.data()) != 0)
                return nullptr;
            slot->frame = f;
        }
        return slot->bytes.data() + within;
    }
    unsigned char* slot = block + 4 * allocatedFrames + pixelsForFrames(L + 1) * bytesPerPixel();
    if (f != cachedFrameIndex) {
        // A failed read leaves the slot named by no frame, so it is never served as valid.
        cachedFrameIndex = -1;
        if (readFrameAt(f, slot) != 0)
            return nullptr;
        cachedFrameIndex = f;
    }
    return slot + within;
}

int SeqImageOnDisk::loadRecord(int mode, int count, bool keepOpen)
{
    if (int st = openRecordForLoad(mode, count, keepOpen, true))
        return st;
    auto fail = [&](int st) { return abandonLoad(st, keepOpen); };
    loadingFromFile = true;
    const int allocated = allocateData();
    loadingFromFile = false;
    if (allocated != 0)
        return fail(allocated);
    const std::int64_t start = fpos + headersize;
    if (framesOnDisk) {
        auto failOnDisk = [&](int st) {
            {
                std::lock_guard<std::mutex> hold(cacheLock);
                frameFile.close();
                cachedFrameIndex = -1;
            }
            return fail(st);  // the release takes the lock itself
        };
        frameFile.assign(datafile);
        if (int st = frameFile.openRead())
            return failOnDisk(st);
        if (int st = frameFile.setPosition(start))
            return failOnDisk(st);
        if (int st = readDataPrefix(frameFile))
            return failOnDisk(st);
        const std::int64_t F = frameCount_, L = auxFrameCount(), T = trailingFrameCount();
        const std::int64_t last = std::min(L + 1, F - T - 1);
        unsigned char* at = pixelBase();
        for (std::int64_t f = 0; f <= last; ++f) {
            if (int st = readFrameAt(f, at))
                return failOnDisk(st);
            at += frameBytes(f);
        }
        if (T == 1) {
            unsigned char* trailing = elopDatabuf.data() + elopDatabuf.count() - frameBytes(F - 1);
            if (int st = readFrameAt(F - 1, trailing))
                return failOnDisk(st);
        }
        cachedFrameIndex = last;
        loadedFrames = F;
        onDiskTimeCoursesStale = true;
        if (int st = readTrailer(frameFile))
            return failOnDisk(st);
    } else {
        if (int st = loadFile.setPosition(start))
            return fail(st);
        if (int st = read_databuf(loadFile))
            return fail(st);
        if (int st = readTrailer(loadFile))
            return fail(st);
    }
    if (!keepOpen) {
        if (int st = loadFile.close())
            return fail(st);
    }
    setLoaded(true);
    header_overwritable = true;
    return 0;
}

int SeqImageOnDisk::saveBackHeader(bool final)
{
    bool wasOpen;
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        wasOpen = frameFile.isOpen();
        if (wasOpen)
            frameFile.close();  // the header is rewritten through a write fork
    }
    const int result = ImageOptions::saveBackParameters ? SeqImageNeuronTracer::saveBackHeader(final) : 0;
    if (final)
        wasSavedBackInDestructor = true;  // no write-back after the final one, option on or off
    if (wasOpen) {
        std::lock_guard<std::mutex> hold(cacheLock);
        frameFile.assign(datafile);
        if (frameFile.openRead() != 0)
            frameFile.close();
    }
    return result;
}

void SeqImageOnDisk::releaseData()
{
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        if (frameFile.isOpen())
            frameFile.close();
        threadSlots.clear();
        cachedFrameIndex = -1;
    }
    if (elopDatabuf.data())
        SeqImageNeuronTracer::releaseData();
    framesOnDisk = false;
}

bool SeqImageOnDisk::showsTimeCourseControl() const
{
    return framesOnDisk && rois().count() > 0 && onDiskTimeCoursesStale;
}

int SeqImageOnDisk::doUtilDialogEvent(int event)
{
    if (event != 18)
        return SeqImageNeuronTracer::doUtilDialogEvent(event);
    if (updateTimeCoursePlots() == 0 && rois().count() > 0 && refreshPlots(false, false, 0, 0) == 0) {
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
    }
    onDiskTimeCoursesStale = false;
    return 1;
}
