#include "volume/surface/watershed3D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>
#include <type_traits>

#include "numeric/otsuThreshold.h"
#include "platform/dispatch.h"

namespace {

bool stopped(const std::atomic<bool>* abort) { return abort && abort->load(std::memory_order_relaxed); }

int processorCount()
{
    static const int n = std::max(1, int(std::thread::hardware_concurrency()));
    return n;
}

} // namespace

void distanceTransform3D(const std::uint8_t* mask, int nx, int ny, int nz, std::uint16_t* out)
{
    const std::int64_t sx = 1, sy = nx, sz = std::int64_t(nx) * ny;
    const std::int64_t n = sz * nz;
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = mask[i] ? 65535 : 0;
    if (nx < 3 || ny < 3 || nz < 3)
        return;
    // The 13 neighbours a forward pass has visited before a voxel: the nine of
    // slice z-1 and four of its own slice; weights 3 face, 4 edge, 5 corner.
    std::int64_t off[13];
    int w[13];
    int k = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            off[k] = -sz + dy * sy + dx * sx;
            w[k++] = 3 + std::abs(dx) + std::abs(dy);
        }
    const int inPlane[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
    for (int j = 0; j < 4; ++j, ++k) {
        off[k] = inPlane[j][1] * sy + inPlane[j][0] * sx;
        w[k] = 2 + std::abs(inPlane[j][0]) + std::abs(inPlane[j][1]);
    }
    auto pass = [&](bool forward) {
        const int sign = forward ? 1 : -1;
        for (int zi = 1; zi <= nz - 2; ++zi) {
            const int z = forward ? zi : nz - 1 - zi;
            for (int yi = 1; yi <= ny - 2; ++yi) {
                const int y = forward ? yi : ny - 1 - yi;
                std::uint16_t* row = out + z * sz + y * sy;
                for (int xi = 1; xi <= nx - 2; ++xi) {
                    const int x = forward ? xi : nx - 1 - xi;
                    std::uint16_t& v = row[x];
                    if (v == 0)
                        continue;
                    int best = v;
                    for (int j = 0; j < 13; ++j)
                        best = std::min(best, int((&v)[sign * off[j]]) + w[j]);
                    v = std::uint16_t(best);
                }
            }
        }
    };
    pass(true);
    pass(false);
}

void hMaximaTransform3D(const std::uint16_t* distance, std::uint16_t* out, int nx, int ny, int nz, std::uint16_t h,
                        const std::atomic<bool>* abort)
{
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny, n = sz * nz;
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = distance[i] > h ? std::uint16_t(distance[i] - h) : 0;
    if (nx < 3 || ny < 3 || nz < 3)
        return;
    // The reconstruction by dilation of distance - h under the distance, over
    // the voxels inside the one-voxel margin: a raster pass forward and one
    // backward carry most raises along with the scan; the voxels the backward
    // pass leaves able to raise a neighbour it has passed seed a first-in
    // first-out propagation that finishes the rest. Any order of raises ends
    // in the same reconstruction.
    for (int z = 1; z <= nz - 2; ++z) {
        if (stopped(abort))
            return;
        for (int y = 1; y <= ny - 2; ++y) {
            const std::int64_t row = z * sz + y * sy;
            for (std::int64_t v = row + 1; v <= row + nx - 2; ++v) {
                const std::uint16_t limit = distance[v];
                if (out[v] == limit)
                    continue;
                out[v] = std::min(std::max({out[v], out[v - 1], out[v - sy], out[v - sz]}), limit);
            }
        }
    }
    std::vector<std::int64_t> fifo;
    for (int z = nz - 2; z >= 1; --z) {
        if (stopped(abort))
            return;
        for (int y = ny - 2; y >= 1; --y) {
            const std::int64_t row = z * sz + y * sy;
            for (std::int64_t v = row + nx - 2; v >= row + 1; --v) {
                const std::uint16_t limit = distance[v];
                if (limit == 0)
                    continue;
                const std::uint16_t g = std::min(std::max({out[v], out[v + 1], out[v + sy], out[v + sz]}), limit);
                out[v] = g;
                for (std::int64_t d : {std::int64_t(1), sy, sz})
                    if (out[v + d] < g && out[v + d] < distance[v + d]) {
                        fifo.push_back(v);
                        break;
                    }
            }
        }
    }
    // A raise never reaches the margin, whatever distance it holds.
    const std::int64_t nb[6] = {-1, 1, -sy, sy, -sz, sz};
    auto inside = [&](std::int64_t q) {
        const std::int64_t x = q % sy, y = (q / sy) % ny, z = q / sz;
        return x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2;
    };
    for (std::size_t head = 0; head < fifo.size(); ++head) {
        if ((head & 0xffff) == 0 && stopped(abort))
            return;
        const std::int64_t f = fifo[head];
        const std::uint16_t g = out[f];
        for (std::int64_t d : nb) {
            const std::int64_t q = f + d;
            if (out[q] < g && out[q] < distance[q] && inside(q)) {
                out[q] = std::min(g, distance[q]);
                fifo.push_back(q);
            }
        }
    }
}

int regionalMaxima3D(const std::uint16_t* values, std::int32_t* labels, int nx, int ny, int nz,
                     const std::atomic<bool>* abort)
{
    if (nx < 3 || ny < 3 || nz < 3)
        return 0;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    const std::int64_t nb[6] = {-1, 1, -sy, sy, -sz, sz};
    std::vector<std::int64_t> queue;
    queue.reserve(8192);
    std::int32_t next = 1;
    for (int z = 1; z <= nz - 2; ++z) {
        if (stopped(abort))
            return 0;
        for (int y = 1; y <= ny - 2; ++y)
            for (int x = 1; x <= nx - 2; ++x) {
                const std::int64_t v = z * sz + y * sy + x;
                const std::uint16_t value = values[v];
                if (labels[v] != 0 || value == 0)
                    continue;
                bool higher = false, same = false;
                for (std::int64_t d : nb) {
                    higher = higher || values[v + d] > value;
                    same = same || values[v + d] == value;
                }
                if (higher)
                    continue;
                if (!same) {
                    labels[v] = next++;
                    continue;
                }
                // The plateau, breadth first: a maximum unless some voxel of it has a higher neighbour.
                queue.clear();
                queue.push_back(v);
                labels[v] = -1;
                bool isMaximum = true;
                for (std::size_t i = 0; i < queue.size(); ++i) {
                    const std::int64_t q = queue[i];
                    for (std::int64_t d : nb) {
                        const std::int64_t r = q + d;
                        if (values[r] > value) {
                            isMaximum = false;
                        } else if (values[r] == value && labels[r] == 0) {
                            labels[r] = -1;
                            queue.push_back(r);
                        }
                    }
                }
                const std::int32_t mark = isMaximum ? next++ : -2;
                for (std::int64_t q : queue)
                    labels[q] = mark;
            }
    }
    const std::int64_t n = sz * nz;
    for (std::int64_t i = 0; i < n; ++i)
        if (labels[i] == -2)
            labels[i] = 0;
    return next - 1;
}

namespace {

// The cells of the flood: a voxel's label, distance and mask in one word.
// Narrow cells (16-bit labels, the mask where the distance is not 0) serve
// while the cube allows them; wide cells (32-bit labels, a mask bit) always.
struct NarrowCell {
    using Word = std::uint32_t;
    static constexpr std::int32_t queued = 0xffff;
    static bool fits(std::uint8_t mask, std::uint16_t distance, std::int32_t label)
    {
        return (mask != 0) == (distance != 0) && label >= 0 && label < queued;
    }
    static Word make(std::uint8_t, std::uint16_t distance, std::int32_t label)
    {
        return Word(distance) << 16 | Word(label);
    }
    static std::int32_t label(Word c) { return std::int32_t(c & 0xffff); }
    static int level(Word c) { return int(c >> 16); }
    static bool inMask(Word c) { return (c >> 16) != 0; }
    static Word withLabel(Word c, std::int32_t l) { return (c & 0xffff0000u) | Word(l); }
};

struct WideCell {
    using Word = std::uint64_t;
    static constexpr Word maskBit = Word(1) << 48;
    static constexpr std::int32_t queued = -1;
    static bool fits(std::uint8_t, std::uint16_t, std::int32_t) { return true; }
    static Word make(std::uint8_t mask, std::uint16_t distance, std::int32_t label)
    {
        return (mask ? maskBit : 0) | Word(distance) << 32 | std::uint32_t(label);
    }
    static std::int32_t label(Word c) { return std::int32_t(std::uint32_t(c)); }
    static int level(Word c) { return int((c >> 32) & 0xffff); }
    static bool inMask(Word c) { return (c & maskBit) != 0; }
    static Word withLabel(Word c, std::int32_t l) { return (c & ~Word(0xffffffff)) | std::uint32_t(l); }
};

// The flood jumps about the cube level by level: with each voxel's label,
// distance and mask in one cell a neighbour costs one read. False when the
// cube does not fit the cells (nothing changed then).
template <class Cell>
bool floodCells(const std::uint8_t* mask, const std::vector<std::uint16_t>& distance, int nx, int ny, int nz,
                std::int32_t* labels, const std::atomic<bool>* abort)
{
    using Word = typename Cell::Word;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny, n = sz * nz;
    const std::int64_t nb[6] = {-1, 1, -sy, sy, -sz, sz};
    auto cells = std::make_unique_for_overwrite<Word[]>(std::size_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        if (!Cell::fits(mask[i], distance[std::size_t(i)], labels[i]))
            return false;
        cells[std::size_t(i)] = Cell::make(mask[i], distance[std::size_t(i)], labels[i]);
    }
    auto labelled = [](Word c) {
        const std::int32_t l = Cell::label(c);
        return l >= 1 && l != Cell::queued;
    };
    auto waiting = [](Word c) { return Cell::inMask(c) && Cell::label(c) == 0; };
    // One bucket per 16-bit level, read first in, first out through its cursor.
    std::vector<std::vector<std::int64_t>> buckets(65536);
    std::vector<std::size_t> cursor(65536, 0);
    int L = -1;
    auto enqueue = [&](std::int64_t q) {
        Word& c = cells[std::size_t(q)];
        c = Cell::withLabel(c, Cell::queued);
        buckets[std::size_t(Cell::level(c))].push_back(q);
        L = std::max(L, Cell::level(c));
    };
    for (int z = 1; z <= nz - 2; ++z) {
        if (stopped(abort))
            return true;
        for (int y = 1; y <= ny - 2; ++y)
            for (int x = 1; x <= nx - 2; ++x) {
                const std::int64_t v = z * sz + y * sy + x;
                if (!labelled(cells[std::size_t(v)]))
                    continue;
                for (std::int64_t d : nb)
                    if (waiting(cells[std::size_t(v + d)]))
                        enqueue(v + d);
            }
    }
    if (L < 0)
        L = 0;
    while (L >= 0) {
        if (stopped(abort))
            return true;
        auto& b = buckets[std::size_t(L)];
        std::size_t& c = cursor[std::size_t(L)];
        if (c >= b.size()) {
            --L;
            continue;
        }
        const std::int64_t v = b[c++];
        if (labelled(cells[std::size_t(v)]))
            continue;
        std::int32_t best = 0;
        int bestLevel = -1;
        for (std::int64_t d : nb) {
            const Word q = cells[std::size_t(v + d)];
            if (labelled(q) && Cell::level(q) > bestLevel) {
                bestLevel = Cell::level(q);
                best = Cell::label(q);
            }
        }
        cells[std::size_t(v)] = Cell::withLabel(cells[std::size_t(v)], best);
        for (std::int64_t d : nb)
            if (waiting(cells[std::size_t(v + d)]))
                enqueue(v + d);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t l = Cell::label(cells[std::size_t(i)]);
        labels[i] = l == Cell::queued ? -1 : l;
    }
    return true;
}

} // namespace

void watershedFlood3D(const std::uint8_t* mask, const std::vector<std::uint16_t>& distance, int nx, int ny, int nz,
                      std::int32_t* labels, const std::atomic<bool>* abort)
{
    if (nx < 3 || ny < 3 || nz < 3)
        return;
    if (!floodCells<NarrowCell>(mask, distance, nx, ny, nz, labels, abort))
        floodCells<WideCell>(mask, distance, nx, ny, nz, labels, abort);
}

bool mergeBasins3D(std::int32_t* labels, int nx, int ny, int nz, int P, double threshold,
                   const std::function<void(int z, float* values)>& intensities, const std::atomic<bool>* abort)
{
    if (P <= 0 || nx < 3 || ny < 3 || nz < 3)
        return true;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    const int W = std::max(1, std::min(nz - 2, processorCount()));
    // Statistics per worker over its slices.
    struct Stat {
        double total = 0;
        std::int32_t count = 0;
    };
    std::vector<std::vector<Stat>> stats(std::size_t(W), std::vector<Stat>(std::size_t(P) + 1));
    const int C = (nz - 2) / W + 1;
    kv::dispatch::parallelFor(std::size_t(W), [&](std::size_t k) {
        std::vector<float> plane(std::size_t(nx - 2) * std::size_t(ny - 2));
        for (int z = int(k) * C + 1; z < std::min(int(k) * C + C + 1, nz - 1); ++z) {
            if (stopped(abort))
                return;
            intensities(z, plane.data());
            for (int y = 1; y <= ny - 2; ++y)
                for (int x = 1; x <= nx - 2; ++x) {
                    const std::int32_t L = labels[z * sz + y * sy + x];
                    if (L >= 1 && L <= P) {
                        Stat& s = stats[k][std::size_t(L)];
                        s.total += plane[std::size_t(y - 1) * std::size_t(nx - 2) + std::size_t(x - 1)];
                        ++s.count;
                    }
                }
        }
    });
    if (stopped(abort))
        return false;
    std::vector<double> mean(std::size_t(P) + 1, 0.0);
    for (int L = 1; L <= P; ++L) {
        double t = 0;
        std::int64_t c = 0;
        for (const auto& s : stats) {
            t += s[std::size_t(L)].total;
            c += s[std::size_t(L)].count;
        }
        mean[std::size_t(L)] = c > 0 ? t / double(c) : 0;
    }
    // Pairs of touching basins with close means, per worker over its range of voxels.
    const std::int64_t first = sz, end = (std::int64_t(nz) - 1) * sz;
    const std::int64_t D = (end - first) / W;
    auto pairs = std::vector<std::vector<std::uint64_t>>(std::size_t(W));
    kv::dispatch::parallelFor(std::size_t(W), [&](std::size_t k) {
        auto& list = pairs[k];
        list.reserve(8192);
        const std::int64_t b = first + std::int64_t(k) * (D + 1), e = std::min(end, b + D + 1);
        for (std::int64_t v = b; v < e; ++v) {
            if (stopped(abort))
                break;
            const std::int32_t g = labels[v];
            if (g < 1)
                continue;
            for (std::int64_t d : {std::int64_t(1), sy, sz}) {
                const std::int32_t n = labels[v + d];
                if (n >= 1 && n != g && std::fabs(mean[std::size_t(g)] - mean[std::size_t(n)]) < threshold)
                    list.push_back(std::uint64_t(std::uint32_t(std::min(g, n))) |
                                   (std::uint64_t(std::uint32_t(std::max(g, n))) << 32));
            }
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    });
    if (stopped(abort))
        return false;
    // Union by rank with path compression.
    std::vector<int> parent(std::size_t(P) + 1), rank(std::size_t(P) + 1, 0);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int a) {
        int r = a;
        while (parent[std::size_t(r)] != r)
            r = parent[std::size_t(r)];
        while (parent[std::size_t(a)] != r) {
            const int next = parent[std::size_t(a)];
            parent[std::size_t(a)] = r;
            a = next;
        }
        return r;
    };
    for (const auto& list : pairs)
        for (std::uint64_t p : list) {
            const int ra = find(int(p & 0xFFFFFFFFu)), rb = find(int(p >> 32));
            if (ra == rb)
                continue;
            if (rank[std::size_t(ra)] < rank[std::size_t(rb)]) {
                parent[std::size_t(ra)] = rb;
            } else {
                parent[std::size_t(rb)] = ra;
                if (rank[std::size_t(ra)] == rank[std::size_t(rb)])
                    ++rank[std::size_t(ra)];
            }
        }
    std::vector<std::int32_t> map(std::size_t(P) + 1, 0);
    for (int j = 1; j <= P; ++j)
        map[std::size_t(j)] = find(j);
    const std::int64_t V = sz * nz;
    const std::int64_t T = std::min<std::int64_t>(V / 10000 + 1, 32);
    const std::int64_t per = V / T + 1;
    kv::dispatch::parallelFor(std::size_t(T), [&](std::size_t t) {
        const std::int64_t b = std::int64_t(t) * per, e = std::min(V, b + per);
        for (std::int64_t v = b; v < e; ++v) {
            if (stopped(abort))
                return;
            if (labels[v] >= 1 && labels[v] <= P)
                labels[v] = map[std::size_t(labels[v])];
        }
    });
    return !stopped(abort);
}

template <class T>
int intensityMaxima3D(const T* intensity, std::int32_t* labels, int nx, int ny, int nz, T lowest)
{
    if (nx < 5 || ny < 5 || nz < 5)
        return 0;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    std::int32_t next = 1;
    for (int z = 2; z <= nz - 3; ++z)
        for (int y = 2; y <= ny - 3; ++y)
            for (int x = 2; x <= nx - 3; ++x) {
                const std::int64_t v = z * sz + y * sy + x;
                const T value = intensity[v];
                if (value == lowest)
                    continue;
                bool strict = true;
                for (int dz = -1; dz <= 1 && strict; ++dz)
                    for (int dy = -1; dy <= 1 && strict; ++dy)
                        for (int dx = -1; dx <= 1 && strict; ++dx)
                            if ((dx || dy || dz) && !(value > intensity[v + dz * sz + dy * sy + dx]))
                                strict = false;
                if (strict)
                    labels[v] = next++;
            }
    return next - 1;
}

namespace {

template <class G>
int levelOf(G g)
{
    const double d = double(g);
    if (!(d == d))
        return 65535;  // not a number: the top level
    return d <= 0 ? 0 : d >= 65535 ? 65535 : int(d);
}

} // namespace

template <class G>
double gradientOtsuLevel(const G* gradient, std::int64_t count, const std::function<bool(std::int64_t)>& counted)
{
    std::vector<G> kept;
    for (std::int64_t i = 0; i < count; ++i)
        if (counted(i) && gradient[i] < std::numeric_limits<G>::max())
            kept.push_back(gradient[i]);
    const G* g = kept.data();
    const std::int64_t n = std::int64_t(kept.size());
    if constexpr (std::is_floating_point_v<G>) {
        return double(otsuThresholdFloat(g, n));
    } else {
        return double(otsuThresholdInt(g, n).first);
    }
}

template <class G>
void gradientFlood3D(const G* gradient, int nx, int ny, int nz, std::int32_t* labels, double level,
                     const std::atomic<bool>* abort)
{
    if (nx < 5 || ny < 5)
        return;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    const std::int64_t nb[6] = {-1, 1, -sy, sy, -sz, sz};
    auto buckets = std::vector<std::vector<std::int64_t>>(65536);
    int L = 65535;
    auto enqueue = [&](std::int64_t q) {
        labels[q] = -1;
        const int level = levelOf(gradient[q]);
        buckets[std::size_t(level)].push_back(q);
        L = std::min(L, level);
    };
    for (int z = 2; z <= nz - 3; ++z) {
        if (stopped(abort))
            return;
        for (int y = 2; y <= ny - 3; ++y)
            for (int x = 2; x <= nx - 3; ++x) {
                const std::int64_t v = z * sz + y * sy + x;
                if (labels[v] < 1)
                    continue;
                for (std::int64_t d : nb)
                    if (labels[v + d] == 0)
                        enqueue(v + d);
            }
    }
    while (!stopped(abort) && L <= 65535 && L <= level) {
        auto& b = buckets[std::size_t(L)];
        if (b.empty()) {
            ++L;
            continue;
        }
        const std::int64_t v = b.back();
        b.pop_back();
        if (labels[v] >= 1)
            continue;
        std::int32_t label = 0;
        double current = 65535;
        for (std::int64_t d : nb) {
            const std::int64_t q = v + d;
            if (labels[q] >= 1 && double(gradient[q]) < current) {
                current = double(gradient[q]);
                label = labels[q];
            }
        }
        if (label == 0)
            continue;  // no labelled neighbour below the top: stays queued
        labels[v] = label;
        for (std::int64_t d : nb)
            if (labels[v + d] == 0)
                enqueue(v + d);
    }
}

template int intensityMaxima3D<float>(const float*, std::int32_t*, int, int, int, float);
template int intensityMaxima3D<unsigned short>(const unsigned short*, std::int32_t*, int, int, int, unsigned short);
template int intensityMaxima3D<unsigned char>(const unsigned char*, std::int32_t*, int, int, int, unsigned char);
template int intensityMaxima3D<signed char>(const signed char*, std::int32_t*, int, int, int, signed char);
template int intensityMaxima3D<short>(const short*, std::int32_t*, int, int, int, short);
template int intensityMaxima3D<int>(const int*, std::int32_t*, int, int, int, int);
template void gradientFlood3D<float>(const float*, int, int, int, std::int32_t*, double, const std::atomic<bool>*);
template void gradientFlood3D<std::int32_t>(const std::int32_t*, int, int, int, std::int32_t*, double,
                                            const std::atomic<bool>*);
template double gradientOtsuLevel<float>(const float*, std::int64_t, const std::function<bool(std::int64_t)>&);
template double gradientOtsuLevel<std::int32_t>(const std::int32_t*, std::int64_t,
                                                const std::function<bool(std::int64_t)>&);

namespace {

// Union-find over voxel indices that threads may join at once: a root is
// linked to the smaller root by compare-and-swap, so a link is never lost.
// Indices are held in I (32 bits while the cube has fewer than 2^31 voxels).
template <class I>
class ConcurrentForest {
public:
    // Only the entries of the voxels reset are ever read.
    explicit ConcurrentForest(std::size_t n) : parent_(std::make_unique_for_overwrite<I[]>(n)) {}
    void reset(std::int64_t v) { parent_[std::size_t(v)] = I(v); }
    std::int64_t find(std::int64_t v)
    {
        I x = I(v);
        for (;;) {
            I p = at(x).load(std::memory_order_relaxed);
            if (p == x)
                return x;
            const I g = at(p).load(std::memory_order_relaxed);
            if (g != p)  // path halving: any ancestor is a valid parent
                at(x).compare_exchange_weak(p, g, std::memory_order_relaxed);
            x = g;
        }
    }
    void unite(std::int64_t a, std::int64_t b)
    {
        for (;;) {
            I ra = I(find(a)), rb = I(find(b));
            if (ra == rb)
                return;
            if (ra < rb)
                std::swap(ra, rb);
            I expected = ra;
            if (at(ra).compare_exchange_strong(expected, rb, std::memory_order_acq_rel))
                return;
            a = ra, b = rb;
        }
    }

private:
    std::atomic_ref<I> at(I i) { return std::atomic_ref<I>(parent_[std::size_t(i)]); }
    std::unique_ptr<I[]> parent_;
};

struct Box {
    std::int64_t root = -1;
    int x0 = 0, y0 = 0, z0 = 0, x1 = -1, y1 = -1, z1 = -1;
    std::int64_t voxels = 0;
};

} // namespace

namespace {

template <class I>
int hMaximaWatershedOver(const std::uint8_t* mask, int nx, int ny, int nz, std::uint16_t h, std::int32_t* labels,
                         const std::atomic<bool>* abort)
{
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    // The mask's runs along x, slice by slice: each slice's runs in row order.
    struct Run {
        int z, y, x0, x1;
    };
    std::vector<std::vector<Run>> sliceRuns(static_cast<std::size_t>(nz));
    std::vector<std::vector<std::int32_t>> rowStart(static_cast<std::size_t>(nz));
    kv::dispatch::parallelFor(std::size_t(nz), [&](std::size_t k) {
        const int z = int(k);
        std::vector<Run>& runs = sliceRuns[k];
        std::vector<std::int32_t>& starts = rowStart[k];
        starts.assign(std::size_t(ny) + 1, 0);
        for (int y = 0; y < ny; ++y) {
            starts[std::size_t(y)] = std::int32_t(runs.size());
            if (z == 0 || z == nz - 1 || y == 0 || y == ny - 1)
                continue;
            const std::uint8_t* row = mask + z * sz + y * sy;
            for (int x = 1; x <= nx - 2;) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                const int x0 = x;
                while (x <= nx - 2 && row[x])
                    ++x;
                runs.push_back(Run{z, y, x0, x - 1});
            }
        }
        starts[std::size_t(ny)] = std::int32_t(runs.size());
    });
    std::vector<std::int64_t> firstRun(static_cast<std::size_t>(nz) + 1, 0);
    for (std::size_t k = 0; k < std::size_t(nz); ++k)
        firstRun[k + 1] = firstRun[k] + std::int64_t(sliceRuns[k].size());
    const std::int64_t runCount = firstRun.back();
    // The 26-connected objects: runs that touch (overlapping or diagonally
    // adjacent x ranges in the row before, or in the three rows around in the
    // slice before) are joined, all slices at once.
    ConcurrentForest<I> forest(static_cast<std::size_t>(runCount));
    kv::dispatch::parallelFor(std::size_t(nz), [&](std::size_t k) {
        for (std::int64_t r = firstRun[k]; r < firstRun[k + 1]; ++r)
            forest.reset(r);
    });
    auto joinRow = [&](std::int64_t id, const Run& run, std::size_t k, int y) {
        const std::vector<Run>& runs = sliceRuns[k];
        const std::int32_t b = rowStart[k][std::size_t(y)], e = rowStart[k][std::size_t(y) + 1];
        // The first run of the row that ends at or after x0 - 1.
        std::int32_t lo = b, hi = e;
        while (lo < hi) {
            const std::int32_t mid = (lo + hi) / 2;
            if (runs[std::size_t(mid)].x1 < run.x0 - 1)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::int32_t j = lo; j < e && runs[std::size_t(j)].x0 <= run.x1 + 1; ++j)
            forest.unite(id, firstRun[k] + j);
    };
    kv::dispatch::parallelFor(std::size_t(nz), [&](std::size_t k) {
        if (stopped(abort) || k == 0)
            return;
        const std::vector<Run>& runs = sliceRuns[k];
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Run& run = runs[i];
            const std::int64_t id = firstRun[k] + std::int64_t(i);
            joinRow(id, run, k, run.y - 1);
            for (int dy = -1; dy <= 1; ++dy)
                joinRow(id, run, k - 1, run.y + dy);
        }
    });
    if (stopped(abort))
        return 0;
    // Each run's object, numbered as the roots come in run order; each
    // object's box, voxel count and runs.
    std::vector<std::int64_t> root(static_cast<std::size_t>(runCount));
    kv::dispatch::parallelFor(std::size_t(nz), [&](std::size_t k) {
        for (std::int64_t r = firstRun[k]; r < firstRun[k + 1]; ++r)
            root[std::size_t(r)] = forest.find(r);
    });
    std::vector<std::int32_t> objectOf(static_cast<std::size_t>(runCount), -1);
    std::vector<Box> objects;
    for (std::int64_t r = 0; r < runCount; ++r)
        if (root[std::size_t(r)] == r) {
            objectOf[std::size_t(r)] = std::int32_t(objects.size());
            objects.push_back(Box{r, nx, ny, nz, -1, -1, -1, 0});
        }
    std::vector<std::int64_t> objectRunStart(objects.size() + 1, 0);
    for (std::size_t k = 0; k < std::size_t(nz); ++k)
        for (std::size_t i = 0; i < sliceRuns[k].size(); ++i) {
            const std::int64_t r = firstRun[k] + std::int64_t(i);
            const std::int32_t o = objectOf[std::size_t(root[std::size_t(r)])];
            objectOf[std::size_t(r)] = o;
            const Run& run = sliceRuns[k][i];
            Box& b = objects[std::size_t(o)];
            b.x0 = std::min(b.x0, run.x0), b.x1 = std::max(b.x1, run.x1);
            b.y0 = std::min(b.y0, run.y), b.y1 = std::max(b.y1, run.y);
            b.z0 = std::min(b.z0, run.z), b.z1 = std::max(b.z1, run.z);
            b.voxels += run.x1 - run.x0 + 1;
            ++objectRunStart[std::size_t(o) + 1];
        }
    for (std::size_t o = 0; o < objects.size(); ++o)
        objectRunStart[o + 1] += objectRunStart[o];
    std::vector<Run> objectRuns(static_cast<std::size_t>(runCount));
    {
        std::vector<std::int64_t> fill(objectRunStart.begin(), objectRunStart.end() - 1);
        for (std::size_t k = 0; k < std::size_t(nz); ++k)
            for (std::size_t i = 0; i < sliceRuns[k].size(); ++i) {
                const std::int32_t o = objectOf[std::size_t(firstRun[k] + std::int64_t(i))];
                objectRuns[std::size_t(fill[std::size_t(o)]++)] = sliceRuns[k][i];
            }
        for (std::size_t o = 0; o < objects.size(); ++o)
            objects[o].root = std::int64_t(o);  // from here on: the object's index in the run lists
    }
    sliceRuns = {};
    // The largest objects first, so that the last ones to finish are small.
    std::sort(objects.begin(), objects.end(), [](const Box& a, const Box& b) { return a.voxels > b.voxels; });
    // Per object: its seeds' first voxels (whole-cube raster order numbers
    // the seeds), and its labels in its box.
    struct Result {
        std::vector<std::int64_t> firstVoxel;  // by local label - 1
        std::vector<std::int32_t> labels;
        int bx = 0, by = 0, bz = 0;
    };
    std::vector<Result> results(objects.size());
    auto work = [&](std::size_t i) {
        const Box& o = objects[i];
        // The box with one voxel of background around the object.
        const int bx = o.x1 - o.x0 + 3, by = o.y1 - o.y0 + 3, bz = o.z1 - o.z0 + 3;
        const std::int64_t lsy = bx, lsz = std::int64_t(bx) * by;
        const std::size_t ln = std::size_t(lsz) * std::size_t(bz);
        std::vector<std::uint8_t> local(ln, 0);
        for (std::int64_t j = objectRunStart[std::size_t(o.root)]; j < objectRunStart[std::size_t(o.root) + 1]; ++j) {
            const Run& run = objectRuns[std::size_t(j)];
            std::fill_n(local.begin() + std::ptrdiff_t((run.z - o.z0 + 1) * lsz + (run.y - o.y0 + 1) * lsy +
                                                       (run.x0 - o.x0 + 1)),
                        run.x1 - run.x0 + 1, std::uint8_t(1));
        }
        std::vector<std::uint16_t> distance(ln);
        distanceTransform3D(local.data(), bx, by, bz, distance.data());
        Result& r = results[i];
        r.labels.assign(ln, 0);
        int seeds = 0;
        {
            std::vector<std::uint16_t> marker(ln);
            hMaximaTransform3D(distance.data(), marker.data(), bx, by, bz, h, abort);
            seeds = regionalMaxima3D(marker.data(), r.labels.data(), bx, by, bz, abort);
        }
        r.firstVoxel.assign(std::size_t(seeds), -1);
        for (std::size_t q = 0; q < ln; ++q)
            if (const std::int32_t l = r.labels[q]; l > 0 && r.firstVoxel[std::size_t(l - 1)] < 0) {
                const std::int64_t lx = std::int64_t(q) % lsy, ly = (std::int64_t(q) / lsy) % by,
                                   lz = std::int64_t(q) / lsz;
                r.firstVoxel[std::size_t(l - 1)] = (lz + o.z0 - 1) * sz + (ly + o.y0 - 1) * sy + lx + o.x0 - 1;
            }
        watershedFlood3D(local.data(), distance, bx, by, bz, r.labels.data(), abort);
        r.bx = bx, r.by = by, r.bz = bz;
    };
    // Every worker takes the next object, largest first, until none is left:
    // the large objects start at once on separate workers.
    std::atomic<std::size_t> next{0};
    kv::dispatch::parallelFor(std::size_t(processorCount()), [&](std::size_t) {
        for (std::size_t i; !stopped(abort) && (i = next.fetch_add(1)) < objects.size();)
            work(i);
    });
    if (stopped(abort))
        return 0;
    // The seeds numbered as a scan of the whole cube meets them.
    struct Seed {
        std::int64_t first;
        std::size_t object;
        std::int32_t local;
    };
    std::vector<Seed> seeds;
    for (std::size_t i = 0; i < results.size(); ++i)
        for (std::size_t l = 0; l < results[i].firstVoxel.size(); ++l)
            seeds.push_back(Seed{results[i].firstVoxel[l], i, std::int32_t(l + 1)});
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.first < b.first; });
    std::vector<std::vector<std::int32_t>> number(results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        number[i].assign(results[i].firstVoxel.size() + 1, 0);
    for (std::size_t k = 0; k < seeds.size(); ++k)
        number[seeds[k].object][std::size_t(seeds[k].local)] = std::int32_t(k + 1);
    // The labels go back slice by slice of every object, so that the large
    // objects are shared among the workers too.
    std::vector<std::size_t> firstSliceOf(objects.size() + 1, 0);
    for (std::size_t i = 0; i < objects.size(); ++i)
        firstSliceOf[i + 1] = firstSliceOf[i] + std::size_t(objects[i].z1 - objects[i].z0 + 1);
    kv::dispatch::parallelFor(firstSliceOf.back(), [&](std::size_t t) {
        const std::size_t i =
            std::size_t(std::upper_bound(firstSliceOf.begin(), firstSliceOf.end(), t) - firstSliceOf.begin()) - 1;
        const Box& o = objects[i];
        const Result& r = results[i];
        const std::int64_t lsy = r.bx, lsz = std::int64_t(r.bx) * r.by;
        const int z = o.z0 + int(t - firstSliceOf[i]);
        for (int y = o.y0; y <= o.y1; ++y)
            for (int x = o.x0; x <= o.x1; ++x) {
                const std::size_t q = std::size_t((z - o.z0 + 1) * lsz + (y - o.y0 + 1) * lsy + (x - o.x0 + 1));
                if (const std::int32_t l = r.labels[q]; l > 0)
                    labels[z * sz + y * sy + x] = number[i][std::size_t(l)];
            }
    });
    return int(seeds.size());
}

} // namespace

int hMaximaWatershed3D(const std::uint8_t* mask, int nx, int ny, int nz, std::uint16_t h, std::int32_t* labels,
                       const std::atomic<bool>* abort)
{
    if (nx < 3 || ny < 3 || nz < 3)
        return 0;
    const std::int64_t n = std::int64_t(nx) * ny * nz;
    return n < (std::int64_t(1) << 31) ? hMaximaWatershedOver<std::int32_t>(mask, nx, ny, nz, h, labels, abort)
                                       : hMaximaWatershedOver<std::int64_t>(mask, nx, ny, nz, h, labels, abort);
}
