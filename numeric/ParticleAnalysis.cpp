#include "numeric/ParticleAnalysis.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace {

// 256 with a message when a volume cannot be described by 16-bit coordinates
// or the mark would still match (the fill would revisit marked voxels forever).
std::int64_t checkLimits(const cubeT<unsigned char>& v, unsigned char match, unsigned char mark)
{
    if (v.w_ > kMaxParticleSide || v.h_ > kMaxParticleSide || v.d_ > kMaxParticleSide) {
        storePendingText("Particle analysis: the image is too large (a side is over 32767 pixels).");
        return kStatusError;
    }
    if (match == mark) {
        storePendingText("Particle analysis: the mark value equals the value searched for.");
        return kStatusError;
    }
    return 0;
}

unsigned char& voxelAt(cubeT<unsigned char>& v, std::int64_t x, std::int64_t y, std::int64_t z)
{
    return v.data()[(v.strideY_ * z + y) * v.strideX_ + x];
}

} // namespace

std::int64_t quickSortVoxelList(vec3<short>* items, std::int64_t first, std::int64_t last, const AbortFlag* abort)
{
    while (first < last) {
        if (abortRequested(abort))
            return kStatusAborted;
        if (last - first < 16) {
            for (std::int64_t i = first + 1; i <= last; ++i) {
                const vec3<short> v = items[i];
                const std::uint64_t k = voxelRasterKey(v);
                std::int64_t j = i - 1;
                while (j >= first && voxelRasterKey(items[j]) > k) {
                    items[j + 1] = items[j];
                    --j;
                }
                items[j + 1] = v;
            }
            return 0;
        }
        const std::uint64_t pivot = voxelRasterKey(items[first + (last - first) / 2]);
        std::int64_t i = first, j = last;
        while (i <= j) {
            while (voxelRasterKey(items[i]) < pivot)
                ++i;
            while (voxelRasterKey(items[j]) > pivot)
                --j;
            if (i <= j) {
                std::swap(items[i], items[j]);
                ++i;
                --j;
            }
        }
        // recurse into the smaller part, loop on the larger one
        if (j - first < last - i) {
            if (std::int64_t st = quickSortVoxelList(items, first, j, abort))
                return st;
            first = i;
        } else {
            if (std::int64_t st = quickSortVoxelList(items, i, last, abort))
                return st;
            last = j;
        }
    }
    return 0;
}

std::int64_t sortVoxelList(vec3<short>* items, std::int64_t count, vec3<short>* temp, const AbortFlag* abort)
{
    if (count <= 63)
        return count > 1 ? quickSortVoxelList(items, 0, count - 1, abort) : 0;
    constexpr std::int64_t block = 4096;
    auto digit = [](const vec3<short>& v, int d) -> unsigned {
        const std::uint16_t c = d < 2 ? std::uint16_t(v.x) : d < 4 ? std::uint16_t(v.y) : std::uint16_t(v.z);
        return (d & 1) ? unsigned(c >> 8) : unsigned(c & 0xFF);
    };
    std::vector<std::int64_t> hist(6 * 256, 0);
    for (std::int64_t b = 0; b < count; b += block) {
        if (abortRequested(abort))
            return kStatusAborted;
        const std::int64_t e = std::min(count, b + block);
        for (std::int64_t i = b; i < e; ++i)
            for (int d = 0; d < 6; ++d)
                ++hist[std::size_t(d * 256 + digit(items[i], d))];
    }
    vec3<short>* from = items;
    vec3<short>* to = temp;
    for (int d = 0; d < 6; ++d) {
        std::int64_t* h = hist.data() + d * 256;
        if (h[digit(from[0], d)] == count)
            continue;  // every item shares this digit
        std::int64_t pos[256];
        std::int64_t sum = 0;
        for (int k = 0; k < 256; ++k) {
            pos[k] = sum;
            sum += h[k];
        }
        for (std::int64_t b = 0; b < count; b += block) {
            if (abortRequested(abort)) {
                // the items stay complete in items, whichever side held them
                if (from != items)
                    std::memcpy(static_cast<void*>(items), from, std::size_t(count) * sizeof(vec3<short>));
                return kStatusAborted;
            }
            const std::int64_t e = std::min(count, b + block);
            for (std::int64_t i = b; i < e; ++i)
                to[pos[digit(from[i], d)]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != items)
        std::memcpy(static_cast<void*>(items), from, std::size_t(count) * sizeof(vec3<short>));
    return abortRequested(abort) ? kStatusAborted : 0;
}

std::int64_t floodFill3D(cubeT<unsigned char>& volume, vec2<int> seed, int z, std::int64_t& count,
                         unsigned char match, unsigned char mark, vec3<short>* buffer, std::int64_t capacity,
                         const int* zLimits, const AbortFlag* abort)
{
    count = 0;
    if (std::int64_t st = checkLimits(volume, match, mark))
        return st;
    const std::int64_t w = volume.w_, h = volume.h_, d = volume.d_;
    if (!volume.data() || w <= 0 || h <= 0 || d <= 0 || seed.x < 0 || seed.y < 0 || z < 0 || seed.x >= w ||
        seed.y >= h || z >= d)
        return abortRequested(abort) ? kStatusAborted : 0;
    std::int64_t lastPlane = d - 1, firstPlane = 0;
    if (zLimits) {
        lastPlane = std::min<std::int64_t>(zLimits[1], d - 1);
        firstPlane = std::max(zLimits[0], 0);
    }
    if (voxelAt(volume, seed.x, seed.y, z) != match)
        return abortRequested(abort) ? kStatusAborted : 0;
    if (capacity < 1) {
        storePendingText("Particle analysis: no room for the particle's voxels.");
        return kStatusError;
    }
    voxelAt(volume, seed.x, seed.y, z) = mark;
    buffer[0] = {short(seed.x), short(seed.y), short(z)};
    std::int64_t n = 1;
    bool sorted = true;
    const bool planes = lastPlane > firstPlane;
    bool overflow = false;
    auto visit = [&](std::int64_t x, std::int64_t y, std::int64_t zz) {
        unsigned char& v = voxelAt(volume, x, y, zz);
        if (v != match)
            return;
        if (n >= capacity) {
            overflow = true;
            return;
        }
        v = mark;
        buffer[n] = {short(x), short(y), short(zz)};
        if (sorted && voxelRasterKey(buffer[n]) < voxelRasterKey(buffer[n - 1]))
            sorted = false;
        ++n;
    };
    for (std::int64_t j = 0; j < n; ++j) {
        if (abortRequested(abort)) {
            count = n;
            return kStatusAborted;
        }
        const std::int64_t x = buffer[j].x, y = buffer[j].y, zz = buffer[j].z;
        if (x > 0)
            visit(x - 1, y, zz);
        if (x + 1 < w)
            visit(x + 1, y, zz);
        if (y > 0)
            visit(x, y - 1, zz);
        if (y + 1 < h)
            visit(x, y + 1, zz);
        if (planes) {
            if (zz > firstPlane)
                visit(x, y, zz - 1);
            if (zz < lastPlane)
                visit(x, y, zz + 1);
        }
        if (overflow) {
            count = n;
            storePendingText("Particle analysis: no room for the particle's voxels.");
            return kStatusError;
        }
    }
    count = n;
    if (abortRequested(abort))
        return kStatusAborted;
    if (n < 2 || sorted)
        return 0;
    if (2 * n <= capacity)
        return sortVoxelList(buffer, n, buffer + n, abort);
    std::vector<vec3<short>> temp;
    try {
        temp.resize(std::size_t(n));
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    return sortVoxelList(buffer, n, temp.data(), abort);
}

std::int64_t ParticleAnalysis::labelParticles(unsigned char match, int mark, const AbortFlag* abort)
{
    particles.plist.clear();
    const unsigned char markByte = static_cast<unsigned char>(mark & 0xFF);
    if (std::int64_t st = checkLimits(volume, match, markByte))
        return st;
    const std::int64_t w = volume.w_, h = volume.h_, d = volume.d_;
    if (w < 1 || h < 1 || d < 1)
        return 0;
    const std::int64_t n = w * h * d;
    heapT<vec3<short>> work;
    if (work.allocate(n, false) != 0 || !work.data() || !volume.data())
        return kMacMemFullErr;
    vec3<short>* buf = work.data();
    // An aborted call leaves no half-written result: the voxels marked so far
    // get the match value back and the particle list is emptied.
    auto undo = [&](std::int64_t partial) {
        for (std::int64_t i = 0; i < partial; ++i)
            voxelAt(volume, buf[i].x, buf[i].y, buf[i].z) = match;
        for (std::int64_t p = 0; p < particles.count(); ++p) {
            const heapT<vec3<short>>& list = *particles.at(p);
            for (std::int64_t i = 0; i < list.count(); ++i) {
                const vec3<short>& v = list.data()[i];
                voxelAt(volume, v.x, v.y, v.z) = match;
            }
        }
        particles.plist.clear();
    };
    for (std::int64_t z = 0; z < d; ++z)
        for (std::int64_t y = 0; y < h; ++y) {
            const unsigned char* row = &voxelAt(volume, 0, y, z);
            for (std::int64_t x = 0; x < w; ++x) {
                if (row[x] != match)
                    continue;
                if (abortRequested(abort)) {
                    undo(0);
                    return kStatusAborted;
                }
                std::int64_t count = 0;
                const std::int64_t st =
                    floodFill3D(volume, {int(x), int(y)}, int(z), count, match, markByte, buf, n, nullptr, abort);
                if (st != 0) {
                    if (st == kStatusAborted)
                        undo(count);
                    return st;
                }
                heapT<vec3<short>>* list = particles.addNew();
                if (!list)
                    return kMacMemFullErr;
                if (std::int64_t rs = list->resize(count, false))
                    return rs;
                std::memcpy(static_cast<void*>(list->data()), buf, std::size_t(count) * sizeof(vec3<short>));
            }
        }
    return 0;
}

void ParticleAnalysis::sortParticlesBySize()
{
    const std::int64_t n = particles.count();
    if (n < 2)
        return;
    heapT<vec3<short>>** p = particles.plist.data();
    std::sort(p, p + n, [](const heapT<vec3<short>>* a, const heapT<vec3<short>>* b) { return a->count() > b->count(); });
}
