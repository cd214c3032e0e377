#include "formats/reshape/reshapeResample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "containers/heapT.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"

namespace {

// One entry of an axis's area weights: source cell `from` adds weight times
// its value into destination cell `to`.
struct AreaWeight {
    std::int64_t from, to;
    double weight;
};

// The weights of m source cells onto l destination cells, source cells in order.
std::vector<AreaWeight> areaWeights(std::int64_t m, std::int64_t l)
{
    std::vector<AreaWeight> out;
    if (m <= 0 || l <= 0)
        return out;
    out.reserve(std::size_t(m + l));
    const double r = double(l) / double(m), q = double(m) / double(l);
    double s = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        const double e = std::min(s + r, double(l));
        double t = s;
        for (;;) {
            const std::int64_t k = std::int64_t(t);
            if (k >= l)
                break;  // a cell that rounding left empty at the far end
            out.push_back({i, k, (std::min(double(k + 1), e) - t) * q});
            if (double(k + 1) < e)
                t = double(k + 1);
            else
                break;
        }
        s = e;
    }
    return out;
}

// dst[j] += src[j] x w for j < n, each sum in double precision stored as float.
inline void addScaledRow(float* dst, const float* src, double w, std::int64_t n)
{
    for (std::int64_t j = 0; j < n; ++j)
        dst[j] = float(double(dst[j]) + double(src[j]) * w);
}

template <class T>
void resamplePlaneWith(const matT<T>& source, const matT<float>& destination, const std::vector<AreaWeight>& across,
                       const std::vector<AreaWeight>& down, heapT<float>& scratch)
{
    const std::int64_t Ws = source.w_, Hs = source.h_, Wd = destination.w_, Hd = destination.h_;
    const T* s = source.data();
    float* d = destination.data();
    if (!s || !d || Ws <= 0 || Hs <= 0 || Wd <= 0 || Hd <= 0)
        return;
    // A scratch kept from the plane before is cleared, not made anew.
    if (scratch.count() == Wd * Hs && scratch.data())
        std::fill(scratch.data(), scratch.data() + Wd * Hs, 0.0f);
    else if (scratch.allocate(Wd * Hs, true) != 0 || !scratch.data())
        return;
    float* m = scratch.data();
    // Horizontal: every source row spread over its matrix row. The weights
    // reach their matrix cells in runs (cells in order), so a cell's sum is
    // kept in a register over its run, starting from the cleared 0, and
    // eight rows go side by side: eight independent sums in flight, the
    // same additions in the same order as cell by cell.
    // The eight rows are first laid side by side (column by column), so that
    // each weight meets its eight values in one contiguous load.
    const std::size_t weights = across.size();
    std::vector<T> columns(std::size_t(8 * Ws));
    std::int64_t y = 0;
    for (; y + 8 <= Hs; y += 8) {
        const T* in = s + y * source.strideX_;
        for (int r = 0; r < 8; ++r)
            for (std::int64_t x = 0; x < Ws; ++x)
                columns[std::size_t(x * 8 + r)] = in[r * source.strideX_ + x];
        float* row = m + y * Wd;
        for (std::size_t e = 0; e < weights;) {
            const std::int64_t to = across[e].to;
            float sum[8] = {};
            for (; e < weights && across[e].to == to; ++e) {
                const T* c = columns.data() + across[e].from * 8;
                const double w = across[e].weight;
                for (int r = 0; r < 8; ++r)
                    sum[r] = float(double(sum[r]) + double(c[r]) * w);
            }
            for (int r = 0; r < 8; ++r)
                row[r * Wd + to] = sum[r];
        }
    }
    for (; y < Hs; ++y) {
        const T* in = s + y * source.strideX_;
        float* row = m + y * Wd;
        for (const AreaWeight& a : across)
            row[a.to] = float(double(row[a.to]) + double(in[a.from]) * a.weight);
    }
    // Vertical: matrix rows added into the destination rows they reach.
    const std::int64_t n = std::min(Wd, destination.w_);
    for (const AreaWeight& a : down)
        addScaledRow(d + a.to * destination.strideX_, m + a.from * Wd, a.weight, n);
}

// The factor k of an axis whose weights are whole blocks: each source cell i
// goes, all of it (weight exactly 1), into destination cell i / k. 0 when the
// weights are anything else, as where l / m is not exact in binary (k = 3:
// the running cell bounds drift, and cells are cut by a hair).
std::int64_t blockFactor(const std::vector<AreaWeight>& weights, std::int64_t m, std::int64_t l)
{
    if (m <= 0 || l <= 0 || m % l != 0 || std::int64_t(weights.size()) != m)
        return 0;
    const std::int64_t k = m / l;
    for (std::int64_t i = 0; i < m; ++i) {
        const AreaWeight& a = weights[std::size_t(i)];
        if (a.from != i || a.to != i / k || a.weight != 1.0)
            return 0;
    }
    return k;
}

// Pixel types whose block sums are kept in integers: exact, as the float sums
// of the passes are for them while they stay below 2^24.
template <class T>
constexpr bool kIntegerSums = std::is_integral_v<T> && sizeof(T) <= 2;

template <class T>
constexpr double largestMagnitude()
{
    return std::max(std::abs(double(std::numeric_limits<T>::min())), double(std::numeric_limits<T>::max()));
}

// Adds the sums of the kx-wide blocks of a source row into sums[0..n).
template <class T, class Sum>
inline void addRowBlocks(Sum* sums, const T* row, std::int64_t kx, std::int64_t n)
{
    if constexpr (kIntegerSums<T>) {
        if (kx == 2) {
            for (std::int64_t x = 0; x < n; ++x)
                sums[x] += Sum(row[2 * x]) + Sum(row[2 * x + 1]);
            return;
        }
        if (kx == 1) {
            for (std::int64_t x = 0; x < n; ++x)
                sums[x] += Sum(row[x]);
            return;
        }
        for (std::int64_t x = 0; x < n; ++x) {
            Sum b = 0;
            for (std::int64_t i = 0; i < kx; ++i)
                b += Sum(row[x * kx + i]);
            sums[x] += b;
        }
    } else {
        // The passes' order and rounding: each block of the row summed from 0
        // left to right, then added to the rows above it, each sum in double
        // precision stored as float.
        for (std::int64_t x = 0; x < n; ++x) {
            float b = 0.0f;
            for (std::int64_t i = 0; i < kx; ++i)
                b = float(double(b) + double(row[x * kx + i]));
            sums[x] = float(double(sums[x]) + double(b));
        }
    }
}

// The down-sampling where every axis's weights are whole blocks of kx, ky, kz
// cells: the plain block mean, read in one pass. Each destination voxel gets,
// plane by plane of its block in source order, that plane's block sum times
// f, as the passes give it: the sums are the passes' own (exact in integers,
// or in their order for float and 32-bit pixels) and the scaling and the
// additions along the planes are the same float operations.
template <class T>
void downsampleBlocks(const cubeT<T>& source, const cubeT<float>& destination, std::int64_t kx, std::int64_t ky,
                      std::int64_t kz, float f)
{
    using Sum = std::conditional_t<kIntegerSums<T>, std::int32_t, float>;
    const std::int64_t Wd = destination.w_, Hd = destination.h_, Dd = destination.d_;
    kv::dispatch::parallelFor(std::size_t(Dd), [&](std::size_t begin, std::size_t end) {
        std::vector<Sum> sums(static_cast<std::size_t>(Wd));
        std::vector<float> row(static_cast<std::size_t>(Wd));
        for (std::size_t zd = begin; zd < end; ++zd)
            for (std::int64_t yd = 0; yd < Hd; ++yd) {
                float* out = destination.data() + (yd + std::int64_t(zd) * destination.strideY_) *
                                                      destination.strideX_;
                std::copy(out, out + Wd, row.data());
                for (std::int64_t zz = 0; zz < kz; ++zz) {
                    const std::int64_t z = std::int64_t(zd) * kz + zz;
                    std::fill(sums.begin(), sums.end(), Sum(0));
                    for (std::int64_t yy = 0; yy < ky; ++yy)
                        addRowBlocks(sums.data(),
                                     source.data() + (yd * ky + yy + z * source.strideY_) * source.strideX_, kx, Wd);
                    for (std::int64_t x = 0; x < Wd; ++x) {
                        const float scaled = float(sums[std::size_t(x)]) * f;
                        row[std::size_t(x)] = float(double(row[std::size_t(x)]) + double(scaled));
                    }
                }
                std::copy(row.begin(), row.end(), out);
            }
    });
}

} // namespace

template <class T>
void resamplePlaneArea(const matT<T>& source, const matT<float>& destination)
{
    heapT<float> scratch;
    resamplePlaneWith(source, destination, areaWeights(source.w_, destination.w_),
                      areaWeights(source.h_, destination.h_), scratch);
}

void resampleDepthArea(const cubeT<float>& source, std::int64_t sourceDepth, const cubeT<float>& destination,
                       std::int64_t destinationDepth)
{
    const std::int64_t w = std::min(source.w_, destination.w_), h = std::min(source.h_, destination.h_);
    if (!source.data() || !destination.data() || w <= 0 || h <= 0)
        return;
    const std::vector<AreaWeight> depth = areaWeights(sourceDepth, destinationDepth);
    // Rows run in parallel; every destination element still receives its
    // planes in source order, so the result is that of the serial pass.
    kv::dispatch::parallelFor(std::size_t(h), [&](std::size_t y) {
        for (const AreaWeight& a : depth)
            addScaledRow(destination.data() + (std::int64_t(y) + a.to * destination.strideY_) * destination.strideX_,
                         source.data() + (std::int64_t(y) + a.from * source.strideY_) * source.strideX_, a.weight,
                         w);
    });
}

template <class T>
void downsampleCube(const cubeT<T>& source, const cubeT<float>& destination)
{
    const std::int64_t Ws = source.w_, Hs = source.h_, Ds = source.d_;
    const std::int64_t Wd = destination.w_, Hd = destination.h_, Dd = destination.d_;
    if (!source.data() || !destination.data() || Ws <= 0 || Hs <= 0 || Ds <= 0 || Wd <= 0 || Hd <= 0 || Dd <= 0)
        return;
    const float f = (float(Dd) / float(Ds)) * ((float(Hd) / float(Hs)) * (float(Wd) / float(Ws)));
    const std::vector<AreaWeight> across = areaWeights(Ws, Wd), down = areaWeights(Hs, Hd);
    const std::vector<AreaWeight> depth = areaWeights(Ds, Dd);
    if (const std::int64_t kx = blockFactor(across, Ws, Wd), ky = blockFactor(down, Hs, Hd),
        kz = blockFactor(depth, Ds, Dd);
        kx && ky && kz && (!kIntegerSums<T> || double(kx * ky) * largestMagnitude<T>() <= double(1 << 24))) {
        downsampleBlocks(source, destination, kx, ky, kz, f);
        return;
    }
    // Each destination plane is made from the source planes that reach it,
    // each plane resampled across and down (and scaled) first and then added
    // in source order: the sums of a pass over a whole intermediate cube,
    // without that cube. A source plane that reaches two destination planes
    // is resampled for each.
    std::vector<std::size_t> firstOf(std::size_t(Dd) + 1, depth.size());
    for (std::size_t e = depth.size(); e-- > 0;)
        firstOf[std::size_t(depth[e].to)] = e;
    const std::int64_t n = std::min(Wd, destination.w_), planeSize = Wd * Hd;
    kv::dispatch::parallelFor(std::size_t(Dd), [&](std::size_t begin, std::size_t end) {
        heapT<float> scratch, plane;
        if (plane.allocate(planeSize, false) != 0 || !plane.data())
            return;  // the allocation has reported itself
        float* p = plane.data();
        std::int64_t made = -1;  // the source plane p holds
        for (std::size_t zd = begin; zd < end; ++zd) {
            for (std::size_t e = firstOf[zd]; e < depth.size() && depth[e].to == std::int64_t(zd); ++e) {
                const AreaWeight& a = depth[e];
                if (a.from != made) {
                    std::fill(p, p + planeSize, 0.0f);
                    resamplePlaneWith(source.planeView(a.from, Ws, Hs), matT<float>(p, Wd, Hd), across, down,
                                      scratch);
                    for (std::int64_t i = 0; i < planeSize; ++i)
                        p[i] *= f;
                    made = a.from;
                }
                for (std::int64_t y = 0; y < Hd; ++y)
                    addScaledRow(destination.data() + (y + std::int64_t(zd) * destination.strideY_) *
                                                          destination.strideX_,
                                 p + y * Wd, a.weight, n);
            }
        }
    });
}

template <class T>
cubeT<T>& cubeViewOfImage(cubeT<T>& view, BioImage& image, std::int64_t t, int c, const rectT<int>* rect,
                          const std::int64_t planeRange[2])
{
    // The plane rectangle, binned pixels.
    rectT<int> plane;
    const int bx = image.binning.x ? image.binning.x : 1, by = image.binning.y ? image.binning.y : 1;
    if (image.isTiled()) {
        const rectT<int> r = image.subRect(0);
        plane = rectT<int>(0, 0, r.s.x, r.s.y);
    } else if (image.subRects.count() > 0) {
        plane = *image.subRects.at(0);
    } else {
        const rectT<int> f = image.frameRect();
        plane = rectT<int>(f.o.x / bx, f.o.y / by, f.s.x / bx, f.s.y / by);
    }
    const std::int64_t Wp = std::abs(plane.s.x);
    rectT<int> cut = plane;
    if (rect) {
        const double l = std::max(double(rect->o.x) / bx, double(plane.o.x));
        const double r = std::min(double(rect->o.x + rect->s.x) / bx, double(plane.o.x + plane.s.x));
        const double tp = std::max(double(rect->o.y) / by, double(plane.o.y));
        const double b = std::min(double(rect->o.y + rect->s.y) / by, double(plane.o.y + plane.s.y));
        cut = rectT<int>(int(l), int(tp), std::max(0, int(r - l)), std::max(0, int(b - tp)));
    }
    std::int64_t first = planeRange ? planeRange[0] : -1, last = planeRange ? planeRange[1] : -1;
    if (first < 0 || last < 0) {
        first = 0;
        last = std::max<std::int64_t>(image.planeCount, 1) - 1;
    }
    const std::int64_t width = std::max(0, cut.s.x), height = std::max(0, cut.s.y);
    const std::int64_t bpp = std::max(1, image.bytesPerPixel());
    auto* base = static_cast<std::uint8_t*>(image.frameData(t, c, 0, first));
    // Rows from one plane to the next, as the image lays out its planes.
    std::int64_t planeStride = height;
    if (Wp > 0 && last > first)
        if (auto* next = static_cast<std::uint8_t*>(image.frameData(t, c, 0, first + 1)); base && next)
            planeStride = std::max<std::int64_t>(height, (next - base) / bpp / Wp);
    T* data = base ? reinterpret_cast<T*>(base) + (std::int64_t(cut.o.y) - plane.o.y) * Wp + (cut.o.x - plane.o.x)
                   : nullptr;
    // The view is re-pointed, never copied into (assigning to a cube with data copies voxels).
    view.p_ = nullptr;
    view = cubeT<T>(data, width, height, last - first + 1, std::max(Wp, width), planeStride);
    return view;
}

#define KD_RESHAPE_RESAMPLE(T)                                                                                   \
    template void downsampleCube<T>(const cubeT<T>&, const cubeT<float>&);                                       \
    template void resamplePlaneArea<T>(const matT<T>&, const matT<float>&);                                      \
    template cubeT<T>& cubeViewOfImage<T>(cubeT<T>&, BioImage&, std::int64_t, int, const rectT<int>*,           \
                                          const std::int64_t[2]);
KD_RESHAPE_RESAMPLE(float)
KD_RESHAPE_RESAMPLE(std::uint16_t)
KD_RESHAPE_RESAMPLE(std::uint8_t)
KD_RESHAPE_RESAMPLE(std::int8_t)
KD_RESHAPE_RESAMPLE(std::int16_t)
KD_RESHAPE_RESAMPLE(std::int32_t)
