/*
 * Collects face-connected groups of voxels with one byte value as lists of 16-bit coordinates in
 * raster order (x fastest, then y, then z), and overwrites the voxels it collects with a mark
 * byte. floodFill3D grows one group from a seed inside the caller's buffer, then sorts that buffer
 * with sortVoxelList, which leaves short lists to quickSortVoxelList. labelParticles finds all
 * groups of the volume at once by uniting runs along x, and its lists come out in raster order
 * without a sort. Long loops poll the abort flag; a stopped fill leaves its marks behind, while a
 * stopped labelling has not yet touched the volume.
 */
#include "numeric/ParticleAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// 256 with a message when a volume cannot be described by 16-bit coordinates
// or the mark would still match (the fill would revisit marked voxels forever).
std::int64_t checkLimits(const cubeT<unsigned char>& v, unsigned char match, unsigned char mark)
{
    // Coordinates are stored as short, so a longer side would wrap to negative positions in the
    // lists.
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
    // Strides, not w_ and h_, give the distance between rows and planes, so padded rows are
    // addressed correctly. The caller must have checked the bounds.
    return v.data()[(v.strideY_ * z + y) * v.strideX_ + x];
}

} // namespace

// Sorts items[first .. last], both ends included, in place by raster key. Items only change
// places, and the abort flag is read between partitions, so a stopped sort still holds every
// voxel, merely out of order.
std::int64_t quickSortVoxelList(vec3<short>* items, std::int64_t first, std::int64_t last, const AbortFlag* abort)
{
    while (first < last) {
        if (abortRequested(abort))
            return kStatusAborted;
        // At most 16 items remain here, and insertion sort finishes them without further
        // partitioning.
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
        // The pivot is the key of an item in the range, so both scans below meet a key that stops
        // them and need no bounds check. Scans also stop on keys equal to the pivot, which keeps
        // the parts balanced when keys repeat.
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
            // Recursing only into the smaller part at least halves the range each time, so the
            // stack depth stays logarithmic even with bad pivots.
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

// Radix sort by bytes from least to most significant: x low, x high, y low, y high, z low, z high.
// Above 63 items, temp must hold count items and not overlap items, because the passes move the
// list back and forth between the two.
std::int64_t sortVoxelList(vec3<short>* items, std::int64_t count, vec3<short>* temp, const AbortFlag* abort)
{
    if (count <= 63)
        return count > 1 ? quickSortVoxelList(items, 0, count - 1, abort) : 0;
    constexpr std::int64_t block = 4096;
    auto digit = [](const vec3<short>& v, int d) -> unsigned {
        const std::uint16_t c = d < 2 ? std::uint16_t(v.x) : d < 4 ? std::uint16_t(v.y) : std::uint16_t(v.z);
        return (d & 1) ? unsigned(c >> 8) : unsigned(c & 0xFF);
    };
    // One reading fills the histograms of all six digits: the passes reorder the items but never
    // change how often a digit value occurs.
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
        // In a volume with all sides up to 256, for example, the three high bytes are 0 for every
        // voxel, so three of the six passes drop out.
        if (h[digit(from[0], d)] == count)
            continue;  // every item shares this digit
        std::int64_t pos[256];
        std::int64_t sum = 0;
        // Turns counts into start positions: counts 3, 0, 2 for the first digit values give the
        // starts 0, 3, 3.
        for (int k = 0; k < 256; ++k) {
            pos[k] = sum;
            sum += h[k];
        }
        // Items are read forwards and placed at rising positions, so equal digits keep their
        // order. Without this stability a pass would destroy the order made by the less
        // significant digits.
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
    // After an odd number of executed passes the sorted list lies in temp and must be copied back.
    if (from != items)
        std::memcpy(static_cast<void*>(items), from, std::size_t(count) * sizeof(vec3<short>));
    return abortRequested(abort) ? kStatusAborted : 0;
}

// Breadth-first fill through voxel faces. The buffer is both the queue and the result: j reads
// voxels whose neighbours are still to be visited while visit appends at n. A seed outside the
// volume or on a non-matching voxel gives count 0 and no error. On a stop or a full buffer, count
// tells how many voxels were stored, and those stay marked.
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
    // zLimits holds the first and the last plane, both included, and is clipped to the volume.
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
    // Voxels are marked when they enter the buffer, not when they are read from it, so a voxel
    // reached from several neighbours is stored once.
    voxelAt(volume, seed.x, seed.y, z) = mark;
    buffer[0] = {short(seed.x), short(seed.y), short(z)};
    std::int64_t n = 1;
    bool sorted = true;
    // With a single plane allowed, the fill looks at the four neighbours within the plane only.
    const bool planes = lastPlane > firstPlane;
    bool overflow = false;
    auto visit = [&](std::int64_t x, std::int64_t y, std::int64_t zz) {
        unsigned char& v = voxelAt(volume, x, y, zz);
        if (v != match)
            return;
        // Tested before marking, so a voxel that finds no room keeps its value and the marks agree
        // with the buffer.
        if (n >= capacity) {
            overflow = true;
            return;
        }
        v = mark;
        buffer[n] = {short(x), short(y), short(zz)};
        // Comparing each voxel with the one before it is enough to know whether the whole list is
        // in raster order; if so, the sort at the end is skipped.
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
    // The unused tail of the buffer serves as the sort's scratch space when it is large enough:
    // with capacity 1000, 500 voxels fit this way, while 501 need a separate vector.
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

namespace {

// A run of matching voxels along x: [x0, x1).
struct VoxelRun {
    // Half-open, so x1 - x0 is the voxel count and runs that merely touch end to start share no x.
    std::int32_t x0, x1;
};

// The runs of one plane, row after row: row y holds runs rowStart[y] .. rowStart[y + 1].
struct PlaneRuns {
    std::vector<VoxelRun> runs;
    // One entry more than there are rows; the last is the total, so the end of the last row needs
    // no special case.
    std::vector<std::uint32_t> rowStart;
};

// Appends the runs of the bytes of row[0, w) that equal match, skipping eight
// bytes at a time where none does.
void appendRowRuns(const unsigned char* row, std::int64_t w, unsigned char match, std::vector<VoxelRun>& out)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = ones << 7;
    // The match byte repeated eight times; a word XORed with it has a zero byte exactly where a
    // voxel matches.
    const std::uint64_t pattern = ones * match;
    auto word = [row](std::int64_t x) {
        std::uint64_t v;
        std::memcpy(&v, row + x, 8);
        return v;
    };
    std::int64_t x = 0;
    while (x < w) {
        for (; x + 8 <= w; x += 8) {
            const std::uint64_t diff = word(x) ^ pattern;
            // Nonzero exactly when some byte of diff is zero. It serves only as a yes or no; the
            // byte loop below finds the position and also covers a tail of fewer than eight bytes.
            if ((diff - ones) & ~diff & highs)
                break;  // one of the eight bytes matches
        }
        while (x < w && row[x] != match)
            ++x;
        if (x >= w)
            break;
        const std::int64_t first = x;
        while (x + 8 <= w && word(x) == pattern)
            x += 8;
        while (x < w && row[x] == match)
            ++x;
        // The run is as long as possible, so two runs of one row always have a gap between them
        // and never need joining. Bytes 5 5 0 5 with match 5 give [0, 2) and [3, 4).
        out.push_back({std::int32_t(first), std::int32_t(x)});
    }
}

// Calls join(i, j) for every run i of a that shares an x with run j of b
// (indices counted from the first run of each row).
template <class Join>
void overlappingRuns(const VoxelRun* a, std::uint32_t na, const VoxelRun* b, std::uint32_t nb, Join&& join)
{
    // Walks both rows once, relying on their runs being in rising x order. [0, 2) above [2, 4) is
    // not joined, since diagonal contact does not connect voxels.
    std::uint32_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (a[i].x1 <= b[j].x0) {
            ++i;
        } else if (b[j].x1 <= a[i].x0) {
            ++j;
        } else {
            join(i, j);
            // The run that ends first can meet nothing further; the other may still overlap the
            // next run of the opposite row.
            if (a[i].x1 < b[j].x1)
                ++i;
            else
                ++j;
        }
    }
}

} // namespace

std::int64_t ParticleAnalysis::labelParticles(unsigned char match, int mark, const AbortFlag* abort)
{
    // Cleared before any check, so every early return leaves an empty list rather than the
    // previous particles.
    particles.plist.clear();
    const unsigned char markByte = static_cast<unsigned char>(mark & 0xFF);
    if (std::int64_t st = checkLimits(volume, match, markByte))
        return st;
    const std::int64_t w = volume.w_, h = volume.h_, d = volume.d_;
    if (w < 1 || h < 1 || d < 1)
        return 0;
    const std::int64_t n = w * h * d;
    // Run indices and voxel offsets are kept in 32 bits, which bounds the number of voxels.
    if (!volume.data() || n >= std::int64_t(0xFFFFFFFF))
        return kMacMemFullErr;
    // The matching voxels as runs along x, each plane's runs found in
    // parallel. Runs joined by a face (they share an x in the row above or
    // in the plane before) are united; every root is its group's first run
    // in raster order, so numbering the roots in run order numbers the
    // particles in the order a raster scan meets them. The volume is not
    // written before the last stage, so a stop leaves it as it was.
    const std::int64_t rowStride = volume.strideX_, planeStride = volume.strideY_ * volume.strideX_;
    unsigned char* vol = volume.data();
    std::vector<PlaneRuns> planes;
    try {
        planes.resize(std::size_t(d));
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    // Workers report failure through these flags; allocation errors are caught inside the job, and
    // planes not yet begun are then skipped.
    std::atomic<bool> short_{false}, stopped{false};
    kv::dispatch::parallelFor(std::size_t(d), [&](std::size_t z) {
        if (short_ || stopped)
            return;
        PlaneRuns& p = planes[z];
        try {
            p.rowStart.resize(std::size_t(h) + 1);
            for (std::int64_t y = 0; y < h; ++y) {
                p.rowStart[std::size_t(y)] = std::uint32_t(p.runs.size());
                appendRowRuns(vol + std::int64_t(z) * planeStride + y * rowStride, w, match, p.runs);
            }
            p.rowStart[std::size_t(h)] = std::uint32_t(p.runs.size());
        } catch (const std::bad_alloc&) {
            short_ = true;
        }
        // a stop is seen once voxels match
        if (!p.runs.empty() && abortRequested(abort))
            stopped = true;
    });
    if (short_)
        return kMacMemFullErr;
    if (stopped)
        return kStatusAborted;
    std::vector<std::uint32_t> base(std::size_t(d) + 1, 0);
    // Gives every run a volume-wide index: planes with 3, 0 and 2 runs get the bases 0, 3, 3 and a
    // total of 5.
    for (std::int64_t z = 0; z < d; ++z)
        base[std::size_t(z) + 1] = base[std::size_t(z)] + std::uint32_t(planes[std::size_t(z)].runs.size());
    const std::uint32_t runCount = base[std::size_t(d)];
    if (runCount == 0)
        return 0;  // nothing matches
    std::vector<std::uint32_t> parent, number;
    try {
        parent.resize(runCount);
        number.resize(runCount);
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }
    // A root is never above its members: parent[i] <= i.
    auto root = [&parent](std::uint32_t a) {
        while (parent[a] != a) {
            // Path halving: each visited run is pointed at its grandparent, which shortens later
            // searches and keeps parent[i] <= i.
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    };
    auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = root(a);
        b = root(b);
        // Linking the larger root under the smaller keeps the first run in raster order as root,
        // on which the numbering below depends.
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    };
    // Within a plane: its runs are its own range of indices, so the planes
    // unite in parallel.
    kv::dispatch::parallelFor(std::size_t(d), [&](std::size_t z) {
        const PlaneRuns& p = planes[z];
        const std::uint32_t b = base[z];
        // Every run starts as its own root. This must be done for the whole plane before its rows
        // are joined.
        for (std::uint32_t i = 0; i < p.runs.size(); ++i)
            parent[b + i] = b + i;
        for (std::int64_t y = 1; y < h; ++y) {
            const std::uint32_t a0 = p.rowStart[std::size_t(y) - 1], a1 = p.rowStart[std::size_t(y)],
                                c1 = p.rowStart[std::size_t(y) + 1];
            overlappingRuns(p.runs.data() + a0, a1 - a0, p.runs.data() + a1, c1 - a1,
                            [&](std::uint32_t i, std::uint32_t j) { join(b + a0 + i, b + a1 + j); });
        }
    });
    // Between planes, one pair of planes after the other.
    for (std::int64_t z = 1; z < d; ++z) {
        if (abortRequested(abort))
            return kStatusAborted;
        const PlaneRuns &q = planes[std::size_t(z) - 1], &p = planes[std::size_t(z)];
        const std::uint32_t bq = base[std::size_t(z) - 1], bp = base[std::size_t(z)];
        for (std::int64_t y = 0; y < h; ++y) {
            const std::uint32_t q0 = q.rowStart[std::size_t(y)], q1 = q.rowStart[std::size_t(y) + 1],
                                p0 = p.rowStart[std::size_t(y)], p1 = p.rowStart[std::size_t(y) + 1];
            if (q0 != q1 && p0 != p1)
                overlappingRuns(q.runs.data() + q0, q1 - q0, p.runs.data() + p0, p1 - p0,
                                [&](std::uint32_t i, std::uint32_t j) { join(bq + q0 + i, bp + p0 + j); });
        }
    }
    if (abortRequested(abort))
        return kStatusAborted;
    // Numbers by first appearance, sizes, and where each run's voxels start
    // in its particle's list (kept in parent, which is not needed after).
    std::vector<std::int64_t> size(1, 0);
    for (std::uint32_t i = 0; i < runCount; ++i) {
        // A root that is not i itself is smaller than i, so its number has been given already.
        const std::uint32_t r = parent[i] == i ? i : root(i);
        if (r == i) {
            number[i] = std::uint32_t(size.size());
            size.push_back(0);
        } else {
            number[i] = number[r];
        }
    }
    for (std::int64_t z = 0; z < d; ++z) {
        const PlaneRuns& p = planes[std::size_t(z)];
        for (std::uint32_t i = 0, g = base[std::size_t(z)]; i < p.runs.size(); ++i, ++g) {
            // The running size is the offset of the next run: runs of 3 and 2 voxels in one
            // particle start at 0 and 3, and the size ends at 5. Taking runs in raster order is
            // what makes the lists sorted. From here parent holds offsets, so root and join must
            // not be called any more.
            std::int64_t& s = size[number[g]];
            parent[g] = std::uint32_t(s);
            s += p.runs[i].x1 - p.runs[i].x0;
        }
    }
    // The last point at which a stop is honoured; after the lists are allocated, the volume is
    // changed and the work runs to its end.
    if (abortRequested(abort))
        return kStatusAborted;
    std::vector<vec3<short>*> lists(size.size(), nullptr);
    for (std::size_t k = 1; k < size.size(); ++k) {
        // All lists get their final size before any voxel is marked, so running out of memory here
        // still leaves the volume unchanged.
        heapT<vec3<short>>* list = particles.addNew();
        if (!list) {
            particles.plist.clear();
            return kMacMemFullErr;
        }
        if (std::int64_t rs = list->resize(size[k], false)) {
            particles.plist.clear();
            return rs;
        }
        lists[k] = list->data();
    }
    // Each plane writes its voxels into the lists and its marks into the volume.
    kv::dispatch::parallelFor(std::size_t(d), [&](std::size_t z) {
        const PlaneRuns& p = planes[z];
        for (std::int64_t y = 0; y < h; ++y) {
            unsigned char* row = vol + std::int64_t(z) * planeStride + y * rowStride;
            for (std::uint32_t i = p.rowStart[std::size_t(y)]; i < p.rowStart[std::size_t(y) + 1]; ++i) {
                const std::uint32_t g = base[z] + i;
                const VoxelRun r = p.runs[i];
                // Each run has its own reserved stretch of the list, so planes can write to the
                // same particle in parallel without locking.
                vec3<short>* out = lists[number[g]] + parent[g];
                for (std::int32_t x = r.x0; x < r.x1; ++x)
                    *out++ = {short(x), short(y), short(z)};
                std::memset(row + r.x0, markByte, std::size_t(r.x1 - r.x0));
            }
        }
    });
    return 0;
}

// Puts the largest particles first by moving only the list pointers, not the voxels. Particles of
// equal size may end up in any order, since std::sort is not stable.
void ParticleAnalysis::sortParticlesBySize()
{
    const std::int64_t n = particles.count();
    if (n < 2)
        return;
    heapT<vec3<short>>** p = particles.plist.data();
    std::sort(p, p + n, [](const heapT<vec3<short>>* a, const heapT<vec3<short>>* b) { return a->count() > b->count(); });
}
