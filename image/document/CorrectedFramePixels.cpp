// The one entry through which frame pixels are read: stored pixels, the gated
// photon-count copy of a FLIM image, or the corrected (masked) copy cached by
// the image's correction state, keyed by the request that made it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "image/document/BioImage.h"
#include "image/pixels/FlimPhotons.h"

std::int64_t countGatedPhotons(const FlimPhotonStore& store, std::int64_t i, std::int64_t photonCount,
                               std::int64_t minimum, std::int64_t maximum)
{
    if (store.blocks.count() == 0 || photonCount <= 0 || i < 0 || i >= store.startIndex.count())
        return 0;
    std::int64_t block = 0;
    if (store.blockNumber.data() && i < store.blockNumber.count()) {
        const std::int64_t k = *store.blockNumber.at(i);
        block = k <= 1 ? 0 : k - 1;
    }
    const heapT<unsigned char>* b = store.blocks.at(block);
    if (!b || !b->data())
        return 0;
    const std::int64_t size = b->count();
    std::int64_t s = *store.startIndex.at(i);
    if (s < 0)
        return 0;
    std::int64_t at = s + s / 2;
    const unsigned char* bytes = b->data();
    std::int64_t n = 0;
    // Every entry is read only while its two bytes lie inside the block: a
    // damaged count or start never reads past it.
    for (std::int64_t k = 0; k < photonCount && at <= size - 2; ++k) {
        unsigned word = unsigned(bytes[at]) | unsigned(bytes[at + 1]) << 8;
        if (s & 1)
            word >>= 4;
        const std::int64_t t = 4095 - std::int64_t(word & 0xFFF);
        if (t >= minimum && t <= maximum)
            ++n;
        at += (s & 1) ? 2 : 1;
        ++s;
    }
    return n;
}

void copyMaskedSubImage(const void* source, void* destination, std::int64_t w, std::int64_t h, int bytesPerPixel,
                        const unsigned char* mask, std::int64_t maskBytes)
{
    if (w <= 0 || h <= 0 || !source || !destination || bytesPerPixel <= 0)
        return;
    const std::int64_t n = w * h;
    std::memmove(destination, source, std::size_t(n * bytesPerPixel));
    if (!mask)
        return;
    auto* d = static_cast<unsigned char*>(destination);
    for (std::int64_t k = 0; k < n && k / 8 < maskBytes; ++k)
        if (mask[k / 8] & (1u << (k % 8)))
            std::memset(d + k * bytesPerPixel, 0, std::size_t(bytesPerPixel));
}

// ---------------------------------------------------------------- registration

namespace {

// The table entry at row plane, column frame; none outside the table.
const BioImage::DeformCorrectT::ShiftRotate* tableEntry(const matTb<BioImage::DeformCorrectT::ShiftRotate>& m,
                                                        std::int64_t frame, std::int64_t plane)
{
    auto* d = m.data();
    if (!d || frame < 0 || plane < 0 || frame >= m.w_ || plane >= m.h_)
        return nullptr;
    return d + plane * m.strideX_ + frame;
}

} // namespace

const BioImage::DeformCorrectT::ShiftRotate* BioImage::frameRegistration() const
{
    const DeformCorrectT& s = bufferSet;
    if (frameCount_ <= 1 && planeCount < 2) {
        const bool any = s.fixed.x != 0 || s.fixed.y != 0 || s.fixed.angle != 0;
        return any ? &s.fixed : nullptr;
    }
    if (s.perFrame.count() == 0 || currentFrame < 0 || currentFrame >= frameCount_)
        return nullptr;
    const std::int64_t row = std::min<std::int64_t>(planeCount - 1, currentZ);
    return tableEntry(s.perFrame, currentFrame, row);
}

namespace {

using ImgBufT = BioImage::DeformCorrectT::ImgBufT;
using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

bool hasTranslation(const BioImage& im)
{
    const auto& s = im.bufferSet;
    if (im.frameCount() > 1 || im.planeCount >= 2)
        return s.perFrame.count() > 0;
    const ShiftRotate& f = s.fixed;
    return f.x != 0 || f.y != 0 || f.angle != 0 || std::isnan(f.x) || std::isnan(f.y) || std::isnan(f.angle);
}

void buildCorrectionRequest(ImgBufT& r, BioImage& im, std::int64_t frame, std::int64_t plane, int channel,
                            std::int32_t mode)
{
    r.image = &im;
    r.frame = frame;
    r.channel = channel;
    r.shift = ShiftRotate();
    if (hasTranslation(im)) {
        const auto& s = im.bufferSet;
        const ShiftRotate* e = (im.frameCount() > 1 || im.planeCount >= 2) ? tableEntry(s.perFrame, frame, plane) : nullptr;
        r.shift = e ? *e : s.fixed;
        if (channel == 1) {
            r.shift.x += s.channel2Offset.x;
            r.shift.y += s.channel2Offset.y;
        }
    }
    r.filterMode = mode;
    r.filterParam = im.displayFilterSize;
    r.flag = 0;
    r.planeWindowA = im.planeWindowSelector == 1 ? im.planeWindowA : 1;
    r.planeWindowB = im.planeWindowSelector == 1 ? 1 : im.planeWindowB;
    r.frameBytes = im.pixelsPerFrame() * im.bytesPerPixel();
    r.lineAveraging = im.isLineScan() ? im.averageCount : 1;
    r.gate[0] = r.gate[1] = 0;
    r.params.allocate(12, true);
}

bool sameCorrectionRequest(const ImgBufT& a, const ImgBufT& b)
{
    if (a.image != b.image || a.frame != b.frame || a.channel != b.channel)
        return false;
    if (!(a.shift.x == b.shift.x && a.shift.y == b.shift.y && a.shift.angle == b.shift.angle))
        return false;
    if (a.filterMode != b.filterMode)
        return false;
    if ((a.filterMode == 8 || a.filterMode == 10) && a.filterParam != b.filterParam)
        return false;
    if (a.flag != b.flag || a.planeWindowA != b.planeWindowA || a.planeWindowB != b.planeWindowB ||
        a.frameBytes != b.frameBytes || a.lineAveraging != b.lineAveraging)
        return false;
    if (!(a.timeSeries[0] == b.timeSeries[0] && a.timeSeries[1] == b.timeSeries[1] && a.depth[0] == b.depth[0] &&
          a.depth[1] == b.depth[1]))
        return false;
    if (a.gate[0] != b.gate[0] || a.gate[1] != b.gate[1] || a.channelInt != b.channelInt ||
        !(a.channelFloat == b.channelFloat))
        return false;
    if (a.flag2 != b.flag2 || a.params.count() != b.params.count())
        return false;
    if (a.params.count() == 0)
        return true;
    if (!a.params.data() || !b.params.data())
        return false;
    for (std::int64_t i = 0; i < a.params.count(); ++i)
        if (!(a.params.data()[i] == b.params.data()[i]))
            return false;
    return true;
}

bool needsCorrection(BioImage& im, const ImgBufT& r, std::int64_t plane)
{
    if (hasTranslation(im) || validateFrameMasks(im) || r.filterMode != 0 || r.channelInt > 0 || r.flag)
        return true;
    if (im.frameCount() >= 2 && r.timeSeries[0] != 0)
        return true;
    if (r.lineAveraging > 1 || (im.planeCount >= 2 && r.depth[0] != 0))
        return true;
    const std::int64_t window = std::max(r.planeWindowA, r.planeWindowB);
    if (std::min<std::int64_t>(im.planeCount - plane, window) >= 2)
        return true;
    return r.flag2 != 0;
}

void copyRequest(ImgBufT& to, const ImgBufT& from)
{
    to.image = from.image;
    to.frame = from.frame;
    to.channel = from.channel;
    to.shift = from.shift;
    to.filterMode = from.filterMode;
    to.filterParam = from.filterParam;
    to.flag = from.flag;
    to.planeWindowA = from.planeWindowA;
    to.planeWindowB = from.planeWindowB;
    to.frameBytes = from.frameBytes;
    to.lineAveraging = from.lineAveraging;
    std::copy(std::begin(from.timeSeries), std::end(from.timeSeries), std::begin(to.timeSeries));
    std::copy(std::begin(from.depth), std::end(from.depth), std::begin(to.depth));
    to.gate[0] = from.gate[0];
    to.gate[1] = from.gate[1];
    to.channelInt = from.channelInt;
    to.channelFloat = from.channelFloat;
    to.flag2 = from.flag2;
    to.params = from.params;
}

} // namespace

std::function<void(BioImage&, const BioImage::DeformCorrectT::ImgBufT&, std::int64_t, unsigned char*)>
    BioImage::correctPlane;

const void* BioImage::correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    return correctedFramePixels(f, channel, sub, z, channel, false, nullptr);
}

const void* BioImage::correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z,
                                           std::int64_t cacheSlot, bool suppressFilterMode, ImgBufT* cacheEntry)
{
    if (z < 0)
        z = std::min<std::int64_t>(planeCount - 1, currentZ);
    DeformCorrectT& state = bufferSet;
    unsigned char* stored = static_cast<unsigned char*>(frameData(f, channel, 0, z));
    if (!stored)
        return nullptr;
    const std::int64_t subOffset = (frameOffset(f, channel, sub, z) - frameOffset(f, channel, 0, z)) * bytesPerPixel();
    if (sub < 0 || sub >= subImageCount())
        return nullptr;
    if (correctionsDisabled())
        return stored + subOffset;
    ImgBufT* entry = cacheEntry;
    if (!entry) {
        std::lock_guard guard(state.listLock);
        if (kv::dispatch::isMainThread()) {
            const std::int64_t slot = std::max<std::int64_t>(cacheSlot, 0);
            while (state.entries.count() <= slot)
                if (!state.entries.addNew())
                    return stored + subOffset;
            entry = state.entries.at(slot);
        } else {
            const auto key = std::make_pair(std::hash<std::thread::id>()(std::this_thread::get_id()), cacheSlot);
            std::unique_ptr<ImgBufT>& e = state.threadEntries[key];
            if (!e)
                e = std::make_unique<ImgBufT>();
            entry = e.get();
        }
    }
    std::lock_guard entryGuard(entry->lock);

    // Sparse images: only the photon gate applies.
    if (fixedPixelCount > 0) {
        FlimPhotonStore* store = photons.get();
        if (!store || !store->gateActive()) {
            entry->gate[0] = entry->gate[1] = 0;
            return stored + subOffset;
        }
        heapT<unsigned char>* buffer = entry->planes.count() > 0 ? entry->planes.at(0) : nullptr;
        const bool reuse = buffer && buffer->data() && entry->gate[0] == store->gateMin &&
                           entry->gate[1] == store->gateMax && !store->gateChanged;
        unsigned char* base = pixelBase();
        const std::int64_t total = pixelsForFrames(allocatedFrames);
        if (!reuse) {
            if (entry->planes.count() == 0 && !entry->planes.addNew())
                return stored + subOffset;
            buffer = entry->planes.at(0);
            if (buffer->allocate(total * bytesPerPixel(), true) != 0)
                return stored + subOffset;
            unsigned char* out = buffer->data();
            const std::int64_t gmin = store->gateMin, gmax = store->gateMax;
            visitPixels(pixelType_(), base, [&](auto* v) {
                using T = std::remove_const_t<std::remove_pointer_t<decltype(v)>>;
                T* o = reinterpret_cast<T*>(out);
                for (std::int64_t i = 0; i < total; ++i) {
                    const double value = double(v[i]);
                    const std::int64_t count = value > 0 ? std::int64_t(value) : 0;
                    o[i] = T(countGatedPhotons(*store, i, count, gmin, gmax));
                }
            });
            entry->gate[0] = store->gateMin;
            entry->gate[1] = store->gateMax;
            store->gateChanged = 0;
        }
        return buffer->data() + (stored - base) + subOffset;
    }

    ImgBufT request;
    buildCorrectionRequest(request, *this, f, z, channel, suppressFilterMode ? 0 : displayFilter);
    if (!needsCorrection(*this, request, z))
        return stored + subOffset;
    std::mutex* planeLock;
    {
        std::lock_guard guard(state.listLock);
        while (std::int64_t(state.planeLocks.size()) <= z)
            state.planeLocks.push_back(std::make_unique<std::mutex>());
        planeLock = state.planeLocks[std::size_t(z)].get();
    }
    std::lock_guard planeGuard(*planeLock);
    heapT<unsigned char>* plane = entry->planes.count() > z ? entry->planes.at(z) : nullptr;
    if (!entry->changed && entry->valid && sameCorrectionRequest(*entry, request) && plane &&
        plane->count() == request.frameBytes)
        return plane->data() + subOffset;
    copyRequest(*entry, request);
    entry->valid = true;
    entry->changed = false;
    while (entry->planes.count() < planeCount)
        if (!entry->planes.addNew())
            return stored + subOffset;
    entry->planes.truncate(planeCount);
    plane = entry->planes.at(z);
    if (plane->allocate(request.frameBytes, false) != 0) {
        entry->valid = false;
        return stored + subOffset;
    }
    // Translation, rotation and the other corrections belong to the correction
    // module; without it the stored plane is the source of the masked copy.
    std::memcpy(plane->data(), stored, std::size_t(request.frameBytes));
    if (correctPlane)
        correctPlane(*this, *entry, z, plane->data());
    if (validateFrameMasks(*this)) {
        for (std::int64_t i = 0; i < subImageCount(); ++i) {
            const rectT<int> r = subRect(isTiled() ? 0 : i);
            const std::int64_t at = (frameOffset(f, channel, i, z) - frameOffset(f, channel, 0, z)) * bytesPerPixel();
            const heapT<unsigned char>* mask = pixelMasks.at(i);
            copyMaskedSubImage(plane->data() + at, plane->data() + at, std::abs(r.s.x), std::abs(r.s.y),
                               bytesPerPixel(), mask ? mask->data() : nullptr, mask ? mask->count() : 0);
        }
    }
    return plane->data() + subOffset;
}
