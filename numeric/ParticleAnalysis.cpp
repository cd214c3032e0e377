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
    if (!volume.data() || n >= std::int64_t(0xFFFFFFFF))
        return kMacMemFullErr;
    // One raster pass gives every matching voxel a provisional label, joined
    // with those of its earlier neighbours (x - 1, y - 1, z - 1) by union-find;
    // a second pass numbers the particles in the order a raster scan meets
    // them and counts them; a third writes each particle's voxels, already in
    // raster order, and the marks. The volume is not written before the last
    // pass, so a stop leaves it as it was.
    std::vector<std::uint32_t> label, parent;
    try {
        label.assign(std::size_t(n), 0);
        parent.reserve(1024);
        parent.push_back(0);
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    auto root = [&parent](std::uint32_t a) {
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    };
    auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = root(a);
        b = root(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
        return std::min(a, b);
    };
    const std::int64_t rowStride = volume.strideX_, planeStride = volume.strideY_ * volume.strideX_;
    const unsigned char* v = volume.data();
    try {
        for (std::int64_t z = 0; z < d; ++z)
            for (std::int64_t y = 0; y < h; ++y) {
                const unsigned char* row = v + z * planeStride + y * rowStride;
                std::uint32_t* out = label.data() + (z * h + y) * w;
                const std::uint32_t* above = y > 0 ? out - w : nullptr;
                const std::uint32_t* before = z > 0 ? out - w * h : nullptr;
                for (std::int64_t x = 0; x < w; ++x) {
                    if (row[x] != match)
                        continue;
                    std::uint32_t l = x > 0 ? out[x - 1] : 0;
                    if (above && above[x])
                        l = l ? join(l, above[x]) : above[x];
                    if (before && before[x])
                        l = l ? join(l, before[x]) : before[x];
                    if (!l) {
                        if (abortRequested(abort))
                            return kStatusAborted;
                        l = std::uint32_t(parent.size());
                        parent.push_back(l);
                    }
                    out[x] = l;
                }
                // a stop is seen where voxels match, at every new label and every row
                if (parent.size() > 1 && abortRequested(abort))
                    return kStatusAborted;
            }
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    if (parent.size() == 1)
        return 0;  // nothing matches
    // final numbers by first appearance; sizes
    std::vector<std::uint32_t> number(parent.size(), 0);
    std::vector<std::int64_t> size(1, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!label[std::size_t(i)])
            continue;
        const std::uint32_t r = root(label[std::size_t(i)]);
        if (!number[r]) {
            number[r] = std::uint32_t(size.size());
            size.push_back(0);
        }
        const std::uint32_t k = number[r];
        label[std::size_t(i)] = k;
        ++size[k];
        if ((i & 0xFFFFF) == 0 && abortRequested(abort))
            return kStatusAborted;
    }
    std::vector<vec3<short>*> lists(size.size(), nullptr);
    for (std::size_t k = 1; k < size.size(); ++k) {
        heapT<vec3<short>>* list = particles.addNew();
        if (!list)
            return kMacMemFullErr;
        if (std::int64_t rs = list->resize(size[k], false)) {
            particles.plist.clear();
            return rs;
        }
        lists[k] = list->data();
    }
    unsigned char* vol = volume.data();
    std::int64_t i = 0;
    for (std::int64_t z = 0; z < d; ++z)
        for (std::int64_t y = 0; y < h; ++y) {
            unsigned char* row = vol + z * planeStride + y * rowStride;
            for (std::int64_t x = 0; x < w; ++x, ++i)
                if (const std::uint32_t k = label[std::size_t(i)]) {
                    *lists[k]++ = {short(x), short(y), short(z)};
                    row[x] = markByte;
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
