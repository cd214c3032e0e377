// The image data block of the program's own image files: the frame time
// table, the points of point-scan images and the pixel data, plain or coded
// with the 16-bit Huffman coder in frame records (kind 1), one stream (kind 2)
// or plane records (kind 4). Records are coded in parallel and written in
// record order; they are read in file order and decoded in parallel, large
// images by a background loader with its own descriptor.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/Huffman16.h"
#include "foundation/alert.h"
#include "platform/status.h"
#include "image/document/FlimImage.h"
#include "image/datafile/recordCoding.h"
#include "image/document/BioImage.h"
#include "image/document/headerBytes.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

namespace {

using namespace recordCoding;

// Bytes of one job of a plain block's read: a whole number of samples of
// every size (1, 2, 3, 4 and 8 bytes).
constexpr std::int64_t kPlainPiece = std::int64_t(24) << 18;  // 6 MiB
// The bytes of a piece whose new pages are made, then filled, before the next.
constexpr std::int64_t kPrepareStep = std::int64_t(1) << 20;

// Reads n bytes at pos into dest in pieces, one job each, so that the pages of
// a new buffer are faulted in by every core while the file's bytes arrive;
// swaps each piece's values of size bytes when swap is above 1. fresh: dest
// is new memory, whose pages are made before they are filled; a buffer the
// image has written already has its pages and is read into as it is. 0, or
// the status of a piece that failed (257 when the user stopped it).
int readPlainPixels(const ElOpFile& f, std::int64_t pos, std::int64_t n, std::uint8_t* dest, int swap, bool fresh)
{
    const std::int64_t pieces = (n + kPlainPiece - 1) / kPlainPiece;
    std::atomic<int> status{0};
    kv::dispatch::parallelFor(std::size_t(pieces), [&](std::size_t j) {
        if (status.load(std::memory_order_relaxed) != 0)
            return;
        const std::int64_t a = std::int64_t(j) * kPlainPiece, m = std::min(kPlainPiece, n - a);
        // The piece's pages of a new image are made a step at a time, each
        // step in one call (not faulted in one by one by the copy out of the
        // file cache) and filled at once, while the zeros the system wrote
        // into its pages are still in this core's cache.
        int st = 0;
        for (std::int64_t o = 0; o < m && st == 0; o += kPrepareStep) {
            const std::int64_t k = std::min(kPrepareStep, m - o);
            if (fresh)
                kv::prepareForWriting(dest + a + o, k);
            st = f.readAt(pos + a + o, std::uint64_t(k), dest + a + o);
        }
        if (st == 0 && swap > 1)
            kv::swapBytes(dest + a, m, swap);
        int none = 0;
        if (st != 0)
            status.compare_exchange_strong(none, st);
    });
    return status.load();
}

constexpr char kTag[10] = {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0};
constexpr std::uint32_t kFlimBit = 65536;

} // namespace

// ---------------------------------------------------------------- sizes and the choice of the form

std::int64_t BioImage::storedFrameSamples(std::int64_t frame) const
{
    return pixelsPerFrame() * frameComponents(frame) * std::max(planeCount, 1);
}

std::int64_t BioImage::pixelDataBytes() const
{
    return pixelsForFrames(allocatedFrames) * bytesPerPixel();
}

std::uint32_t BioImage::chooseCompression() const
{
    // FLIM data follow a tagged block only: a plain block would lose them on reading.
    const bool flim = flimStore != nullptr;
    if (!compressOnSave() && !flim)
        return kStoredPlain;
    const std::int64_t b = bytesPerPixel();
    // Records cover the frames' pixels exactly; any other buffer layout is kept plain.
    if (b == 0 || std::int64_t(elopDatabuf.count()) - 4 * allocatedFrames != pixelDataBytes())
        return kStoredPlain;
    if (hasPointList() && pixelsPerFrame() < 101)
        return kStoredOneStream;
    if (frameBytes(0) >= 500 || flim) {
        if (planeCount >= 2)
            return kStoredPlaneRecords;
        // The 32-bit frame offsets only when the block cannot pass 4 GiB from the record start.
        return worstCaseFrameBlockEnd(*this) <= 0xFFFFFFFFull ? kStoredFrameRecords : kStoredPlaneRecords;
    }
    return kStoredPlain;
}

bool BioImage::canCopyStoredData() const
{
    return isElopFormatFile_ && isRecordCurrent() &&
           (storedCompression & 0xFFFF) == (chooseCompression() | storageVariant());
}

// ---------------------------------------------------------------- writing

int BioImage::save_databuf(ElOpFile& f)
{
    const std::int64_t F = frameCount_, P = hasPointList() ? pointList.count() : 0;
    const std::int64_t start = f.position();
    if (!elopDatabuf.data() || allocatedFrames < F)
        return kStatusFileIO;
    std::uint32_t kind = chooseCompression();
    const bool flim = flimStore && kind != kStoredPlain;
    const std::uint32_t word = kind | (flim ? kFlimBit : 0) | storageVariant();
    storedCompression = word;

    std::vector<std::uint8_t> head;
    auto frameTimes = [&](std::int64_t n) {
        const std::size_t at = head.size();
        head.resize(at + std::size_t(4 * n));
        if (n > 0)
            std::memcpy(head.data() + at, elopDatabuf.data(), std::size_t(4 * n));
    };
    auto points = [&] {
        for (std::int64_t i = 0; i < P; ++i) {
            const vec3<unsigned short>* p = pointList.at(i);
            for (unsigned short v : {p->x, p->y, p->z}) {
                head.push_back(std::uint8_t(v));
                head.push_back(std::uint8_t(v >> 8));
            }
        }
    };
    int st = 0;
    if (kind == kStoredPlain) {
        frameTimes(F);
        points();
        st = f.write(head.size(), head.data());
        const std::uint64_t pixels = std::uint64_t(elopDatabuf.count() - 4 * allocatedFrames);
        if (!st && pixels > 0)
            st = f.writeUncached(pixels, pixelBase());
    } else {
        head.insert(head.end(), kTag, kTag + 10);
        for (int i = 0; i < 4; ++i)
            head.push_back(std::uint8_t(word >> (8 * i)));
        if (kind == kStoredOneStream) {
            frameTimes(F > 0 ? 1 : 0);
            if (F <= 0)
                head.resize(head.size() + 4, 0);
            points();
        } else {
            frameTimes(F);
            points();
        }
        st = f.write(head.size(), head.data());
        if (!st)
            st = kind == kStoredOneStream ? writeStream(*this, f) : writeRecords(*this, f, kind, start);
        if (!st && flim)
            st = writeFlimSection(*flimStore, f);
    }
    storedBlockBytes = st ? -1 : f.position() - start;
    if (st && st != kStatusDiskFull)
        st = kStatusFileIO;
    return st;
}

// ---------------------------------------------------------------- reading

int BioImage::readFromDataFile(int mode, int count, bool keepOpen, std::uint8_t* headerBuffer)
{
    storedBlockBytes = -1;
    const int st = ElOp::readFromDataFile(mode, count, keepOpen, headerBuffer);
    // Before the data get memory the block must fit the record: the least bytes
    // its form needs, from what the header says.
    if (st == 0 && keepOpen && loadFile.isOpen())
        storedBlockBytes = std::int64_t(minimumBlockBytes(*this, loadFile));
    return st;
}

namespace {

// The head of a data block at the fork's mark: the coding tag and word of a
// coded block (word 0 for a plain one, the mark back at the block start), and
// readers of the frame times and the point list that check the record's end.
struct BlockHead {
    BioImage& im;
    ElOpFile& f;
    std::int64_t recordEnd;
    bool intel;
    std::uint32_t word = 0;
    bool plain = true;

    int readTag(std::int64_t H)
    {
        std::uint8_t tag[14] = {};
        if (recordEnd - H >= 14) {
            if (int st = f.read(14, tag))
                return st;
            plain = std::memcmp(tag, kTag, 10) != 0;
            if (!plain)
                word = kv::load32(tag + 10, intel);
        }
        const std::uint32_t kind = word & 0xFF;
        if (!plain && kind != kStoredFrameRecords && kind != kStoredOneStream && kind != kStoredPlaneRecords)
            return kStatusNotSupported;
        if (plain && (f.setPosition(H) != 0))
            return kStatusFileIO;
        im.storedCompression = plain ? 0 : word;
        return 0;
    }
    int readTimes(std::int64_t n)
    {
        if (n <= 0)
            return 0;
        if (f.position() + 4 * n > recordEnd)
            return kStatusFileIO;
        auto* times = reinterpret_cast<std::uint8_t*>(im.elopDatabuf.data());
        if (int st = f.read(std::uint64_t(4 * n), times))
            return st;
        if (!intel)
            kv::swapBytes(times, 4 * n, 4);
        return 0;
    }
    int readPoints()
    {
        const std::int64_t P = im.hasPointList() ? im.pointList.count() : 0;
        if (P <= 0)
            return 0;
        if (f.position() + 6 * P > recordEnd)
            return kStatusFileIO;
        std::vector<std::uint8_t> raw(std::size_t(6 * P));
        if (int st = f.read(raw.size(), raw.data()))
            return st;
        for (std::int64_t i = 0; i < P; ++i) {
            vec3<unsigned short>* p = im.pointList.at(i);
            p->x = kv::load16(raw.data() + 6 * i, intel);
            p->y = kv::load16(raw.data() + 6 * i + 2, intel);
            p->z = kv::load16(raw.data() + 6 * i + 4, intel);
        }
        return 0;
    }
};

} // namespace

int BioImage::readDataPrefix(ElOpFile& f)
{
    const std::int64_t H = f.position();
    const std::int64_t recordEnd = recordDataEnd(*this, f);
    if (H < 0 || recordEnd < H || allocatedFrames < frameCount_ || !elopDatabuf.data())
        return 260;
    if (pixelsPerFrame() <= 0 || bytesPerPixel() <= 0)
        return errorf("File is corrupted!");
    BlockHead head{*this, f, recordEnd, isIntel};
    if (int st = head.readTag(H))
        return st;
    const std::uint32_t kind = head.word & 0xFF;
    if (!head.plain && kind == 2)
        return 270;  // one stream has no frame to read on its own
    if (int st = head.readTimes(frameCount_))
        return st;
    if (int st = head.readPoints())
        return st;
    if (head.plain)
        return 0;
    if (int st = readOffsetTable(*this, f, kind, isIntel, recordEnd))
        return st;
    if (!recordsCanHoldTheirPixels(*this, head.word))
        return errorf("File is corrupted!");
    return 0;
}

int BioImage::checkBlockBeforeAllocation(ElOpFile& f)
{
    const std::int64_t H = fpos + headersize;
    const std::int64_t recordEnd = recordDataEnd(*this, f);
    if (pixelsPerFrame() <= 0 || bytesPerPixel() <= 0 || f.setPosition(H) != 0)
        return 0;  // read_databuf gives the reason
    BlockHead head{*this, f, recordEnd, isIntel};
    const std::uint32_t kind = head.readTag(H) == 0 && !head.plain ? head.word & 0xFF : 0;
    if (kind != kStoredFrameRecords && kind != kStoredPlaneRecords)
        return 0;
    // The table follows the frame times and the points.
    const std::int64_t P = hasPointList() ? pointList.count() : 0;
    if (int st = f.setPosition(H + 14 + 4 * frameCount_ + 6 * P))
        return st;
    if (int st = readOffsetTable(*this, f, kind, isIntel, recordEnd))
        return st;
    return recordsCanHoldTheirPixels(*this, head.word) ? 0 : int(errorf("File is corrupted!"));
}

int BioImage::read_databuf(ElOpFile& f)
{
    const std::int64_t H = f.position();
    const std::int64_t F = frameCount_;
    const bool intel = isIntel;
    const std::int64_t recordEnd = recordDataEnd(*this, f);
    if (H < 0 || recordEnd < H || allocatedFrames < F || !elopDatabuf.data())
        return kStatusFileIO;
    // Frames without pixels, or of a pixel type without a size, hold nothing
    // to read or show: such a header is damaged.
    if (pixelsPerFrame() <= 0 || bytesPerPixel() <= 0)
        return errorf("File is corrupted!");
    loadFailed = false;
    loaderStatus = 0;

    BlockHead head{*this, f, recordEnd, intel};
    if (int st = head.readTag(H))
        return st;
    const std::uint32_t word = head.word;
    const bool plain = head.plain;
    const std::uint32_t kind = word & 0xFF;
    auto* times = reinterpret_cast<std::uint8_t*>(elopDatabuf.data());
    auto readTimes = [&](std::int64_t n) { return head.readTimes(n); };
    auto readPoints = [&]() { return head.readPoints(); };

    int st = 0;
    const std::int64_t B = bytesPerPixel();
    const std::int64_t pixelArea = std::int64_t(elopDatabuf.count()) - 4 * allocatedFrames;
    // Coded records need not write every pixel: a kept buffer starts as zeros, as a new one does.
    if (!plain && bufferKeptByAllocation && pixelArea > 0)
        std::memset(pixelBase(), 0, std::size_t(pixelArea));
    if (plain || kind == kStoredOneStream) {
        st = readTimes(plain ? F : std::min<std::int64_t>(F, 1));
        if (!st && !plain && F <= 0)
            st = f.setPosition(f.position() + 4);
        if (!st)
            st = readPoints();
        if (st)
            return st;
        if (plain) {
            if (f.position() + pixelArea > recordEnd)
                return kStatusFileIO;
            if (pixelArea > 0) {
                const std::int64_t at = f.position();
                if ((st = readPlainPixels(f, at, pixelArea, pixelBase(), !intel && B > 1 ? int(B) : 0,
                                          !bufferKeptByAllocation)) != 0 ||
                    (st = f.setPosition(at + pixelArea)) != 0)
                    return st;
            }
        } else {
            // Frame times from frame 0's time and the exposure, in 32-bit arithmetic.
            std::uint32_t t0;
            std::memcpy(&t0, times, 4);
            for (std::int64_t i = 1; i < F; ++i) {
                const std::uint32_t t = t0 + std::uint32_t(i) * std::uint32_t(exposureTicks);
                std::memcpy(times + 4 * i, &t, 4);
            }
            st = readStream(*this, f, recordEnd, word, intel);
            if (st)
                return st;
        }
        loadedFrames = F;
    } else {
        if ((st = readTimes(F)) != 0 || (st = readPoints()) != 0)
            return st;
        if ((st = readOffsetTable(*this, f, kind, intel, recordEnd)) != 0)
            return st;
        if (!recordsCanHoldTheirPixels(*this, word))
            return errorf("File is corrupted!");
        if (pixelDataBytes() > pixelArea)
            return errorf("File is corrupted!");
        const std::int64_t dataFrames = F - auxFrameCount() - trailingFrameCount();
        const std::int64_t endOffset =
            kind == kStoredPlaneRecords ? *recordOffsetTable.at(recordOffsetTable.count() - 1)
                      : std::int64_t(*frameOffsetTable.at(frameOffsetTable.count() - 1));
        if (dataFrames < 2 && planeCount < 2) {
            st = decodeRecords(*this, f, word, intel, nullptr, {});
            if (st == kStatusNotSupported)
                st = errorf("File is corrupted!");
            if (st)
                return st;
            loadedFrames = F;
        } else {
            loadFramesInBackground();
        }
        if ((st = f.setPosition(fpos + endOffset)) != 0)
            return st;
    }
    if (word & kFlimBit) {
        if (!flimStore)
            flimStore = std::make_shared<FlimImage>();
        if ((st = readFlimSection(*this, *flimStore, f, recordEnd)) != 0)
            return st;
    }
    storedBlockBytes = f.position() - H;
    bufferSet.setChangedFlags();
    return 0;
}

int BioImage::readFrameFromDataFile(ElOpFile& f, std::int64_t frame, void* dest)
{
    const std::uint32_t kind = storedCompression & 0xFF;
    if (frame < 0 || frame >= frameCount_ || !dest)
        return kStatusError;
    const std::int64_t B = bytesPerPixel();
    if (kind == kStoredPlain) {
        const std::int64_t P = hasPointList() ? pointList.count() : 0;
        const std::int64_t at = fpos + headersize + 4 * frameCount_ + 6 * P + pixelsForFrames(frame) * B;
        const std::int64_t n = frameBytes(frame);
        if (int st = f.setPosition(at))
            return st;
        if (int st = f.read(std::uint64_t(n), dest))
            return st;
        if (!isIntel && B > 1)
            kv::swapBytes(static_cast<std::uint8_t*>(dest), n, int(B));
        return 0;
    }
    if (kind == kStoredFrameRecords || kind == kStoredPlaneRecords)
        return readFrameRecords(*this, f, frame, static_cast<std::uint8_t*>(dest));
    return kStatusNotSupported;
}

int BioImage::decodeRecord(std::uint32_t word, const std::uint8_t* coded, std::int64_t codedBytes,
                           std::int64_t outputBytes, void* dest, bool intel, int bytesPerPixel)
{
    return recordCoding::decode(word, coded, codedBytes, outputBytes, dest, intel, bytesPerPixel);
}

void BioImage::loadFramesInBackground()
{
    std::int64_t returnTo = -1;
    if (currentFrame != 0) {
        returnTo = currentFrame;
        setCurrentFrame(0, false);
    }
    waitForLoader();
    if (loaderSemaphore)
        loaderSemaphore->wait(); // the finished loader's signal: the semaphore starts empty again
    else
        loaderSemaphore = std::make_unique<kv::dispatch::Semaphore>(0);
    loaderStop = false;
    loadFailed = false;
    loaderStatus = 0;
    loadedFrames = 0;
    const std::string path = datafile.path();
    const std::uint32_t word = storedCompression;
    const bool intel = isIntel;
    const std::int64_t frames = frameCount_;
    std::thread([this, path, word, intel, returnTo, frames] {
        ElOpFile own(path);
        int st = own.openRead();
        std::int64_t pending = returnTo;
        if (st == 0) {
            st = recordCoding::decodeRecords(*this, own, word, intel, &loaderStop, [&](std::int64_t frame) {
                const std::int64_t count = frame + 1; // frames complete in order
                loadedFrames.store(count, std::memory_order_release);
                if (count == 1 || (pending >= 0 && pending < count)) {
                    const std::int64_t target = pending >= 0 ? pending : 0;
                    const bool first = count == 1;
                    pending = -1;
                    onMainThread([this, first, target] {
                        if (first) {
                            floatFrame.allocate(0, false);
                            bufferSet.setChangedFlags();
                            needsRender = 1;
                            setNeedsDisplayInRect(nullptr);
                        }
                        setCurrentFrame(target, true);
                    });
                }
            });
            own.close();
        }
        if (st == kStatusNotSupported)
            st = int(errorf("File is corrupted!"));
        if (st != 0) {
            // Readers of the frames not reached stop waiting; the user is told once.
            loaderStatus = st;
            loadFailed.store(true, std::memory_order_release);
            if (!closing)
                onMainThread([st] { alertForError(st); });
        } else if (loaderStop.load()) {
            loadedFrames.store(-1, std::memory_order_release); // the buffer is being released or replaced
        } else {
            // Every load ends with all frames loaded or with the failure set:
            // frames whose records held nothing count as loaded too.
            loadedFrames.store(frames, std::memory_order_release);
        }
        loaderSemaphore->signal();
    }).detach();
}
