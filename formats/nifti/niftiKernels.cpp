#include "formats/nifti/niftiKernels.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/dispatch.h"

namespace {

// The binned value into its destination element, stored or added.
template <bool Accumulate, class Dst>
inline void put(Dst& out, double value)
{
    if constexpr (std::is_floating_point_v<Dst>) {
        if constexpr (Accumulate)
            out = out + float(value);
        else
            out = Dst(value);
    } else {
        const auto t = std::uint32_t(std::int32_t(value));  // toward zero, then the low bits
        if constexpr (Accumulate)
            out = Dst(std::uint32_t(out) + t);
        else
            out = Dst(t);
    }
}

// Sums of the blocks of output row a, in the order the blocks are read: row
// by row, left to right (the inner loop unrolled by four, a scalar tail).
template <int FixedD, class Src>
inline void sumBlockRow(double* sums, const Src* source, std::int64_t W, std::int64_t Wb, std::int32_t dRuntime,
                        std::int64_t a)
{
    const std::int32_t d = FixedD > 0 ? FixedD : dRuntime;
    for (std::int64_t i = 0; i < Wb; ++i)
        sums[i] = 0.0;
    for (std::int32_t r = 0; r < d; ++r) {
        const Src* row = source + (a * d + r) * W;
        for (std::int64_t i = 0; i < Wb; ++i) {
            const Src* v = row + i * d;
            double s = sums[i];
            std::int32_t k = 0;
            for (; k + 4 <= d; k += 4) {
                s += double(v[k]);
                s += double(v[k + 1]);
                s += double(v[k + 2]);
                s += double(v[k + 3]);
            }
            for (; k < d; ++k)
                s += double(v[k]);
            sums[i] = s;
        }
    }
}

// Integer samples: their sums in double precision are exact (far below 2^53),
// so integer sums give the same totals in any order, and the compiler can
// run them over many blocks at once. With d a power of two, the total times
// 1 / (d d) is exact too and truncating it toward zero is the integer
// division: an integer destination needs no double at all.
template <class Src>
using IntegerSum = std::conditional_t<(sizeof(Src) >= 4), std::int64_t, std::int32_t>;

template <int D, class Src>
inline void sumIntegerBlockRow(IntegerSum<Src>* __restrict sums, const Src* __restrict source, std::int64_t W,
                               std::int64_t Wb, std::int64_t a)
{
    using Sum = IntegerSum<Src>;
    const Src* const first = source + a * D * W;
    for (std::int64_t i = 0; i < Wb; ++i) {
        Sum s = 0;
        for (int r = 0; r < D; ++r)
            for (int k = 0; k < D; ++k)
                s += Sum(first[r * W + i * D + k]);
        sums[i] = s;
    }
}

template <bool Accumulate, int D, class Sum, class Dst>
inline void putIntegerSums(Dst* out, std::int64_t colStep, const Sum* sums, std::int64_t Wb, double scale)
{
    if constexpr (std::is_floating_point_v<Dst>) {
        for (std::int64_t i = 0; i < Wb; ++i)
            put<Accumulate>(out[i * colStep], double(sums[i]) * scale);
    } else {
        for (std::int64_t i = 0; i < Wb; ++i) {
            const auto t = std::uint32_t(std::int32_t(sums[i] / (D * D)));
            Dst& o = out[i * colStep];
            if constexpr (Accumulate)
                o = Dst(std::uint32_t(o) + t);
            else
                o = Dst(t);
        }
    }
}

struct Placement {
    std::int64_t Wb, Hb;
    std::int64_t rowBase0, rowStep;  // index of block (a, 0) = rowBase0 + a rowStep
    std::int64_t colStep;            // then + i colStep
};

// Where block (a, i) goes, for the eight mirror and turn variants.
Placement placementOf(std::int64_t Wb, std::int64_t Hb, bool invertX, bool invertY, bool turn)
{
    Placement p{Wb, Hb, 0, 0, 0};
    if (!turn) {
        p.rowBase0 = (invertY ? (Hb - 1) * Wb : 0) + (invertX ? Wb - 1 : 0);
        p.rowStep = invertY ? -Wb : Wb;
        p.colStep = invertX ? -1 : 1;
    } else {
        // The mirrored block (column x, row y) goes to column y, row Wb-1-x of a plane Hb wide.
        p.rowBase0 = (invertX ? 0 : (Wb - 1) * Hb) + (invertY ? Hb - 1 : 0);
        p.rowStep = invertY ? -1 : 1;
        p.colStep = invertX ? Hb : -Hb;
    }
    return p;
}

template <bool Accumulate, int FixedD, std::int64_t FixedColStep, class Src, class Dst>
void binRows(Dst* destination, const Src* source, std::int64_t W, std::int32_t d, const Placement& p)
{
    const double scale = 1.0 / (double(d) * double(d));
    const std::int64_t colStep = FixedColStep != 0 ? FixedColStep : p.colStep;
    constexpr bool integerPath = std::is_integral_v<Src> && (FixedD == 2 || FixedD == 4);
    using Sum = std::conditional_t<integerPath, IntegerSum<Src>, double>;
    kv::dispatch::parallelFor(std::size_t(p.Hb), [&](std::size_t begin, std::size_t end) {
        std::vector<Sum> sums;
        if constexpr (FixedD != 1)
            sums.resize(std::size_t(p.Wb));
        for (std::size_t ai = begin; ai < end; ++ai) {
            const auto a = std::int64_t(ai);
            Dst* out = destination + p.rowBase0 + a * p.rowStep;
            if constexpr (integerPath) {
                sumIntegerBlockRow<FixedD>(sums.data(), source, W, p.Wb, a);
                putIntegerSums<Accumulate, FixedD>(out, colStep, sums.data(), p.Wb, scale);
            } else if constexpr (FixedD == 1) {
                const Src* row = source + a * W;
                if constexpr (!Accumulate && std::is_same_v<Src, Dst> && FixedColStep == 1) {
                    std::memcpy(out, row, std::size_t(p.Wb) * sizeof(Dst));
                } else {
                    for (std::int64_t i = 0; i < p.Wb; ++i)
                        put<Accumulate>(out[i * colStep], double(row[i]));
                }
            } else {
                sumBlockRow<FixedD>(sums.data(), source, W, p.Wb, d, a);
                for (std::int64_t i = 0; i < p.Wb; ++i)
                    put<Accumulate>(out[i * colStep], sums[std::size_t(i)] * scale);
            }
        }
    });
}

template <bool Accumulate, int FixedD, class Src, class Dst>
void binWithStep(Dst* destination, const Src* source, std::int64_t W, std::int32_t d, const Placement& p)
{
    if (p.colStep == 1)
        binRows<Accumulate, FixedD, 1>(destination, source, W, d, p);
    else if (p.colStep == -1)
        binRows<Accumulate, FixedD, -1>(destination, source, W, d, p);
    else
        binRows<Accumulate, FixedD, 0>(destination, source, W, d, p);
}

template <bool Accumulate, class Src, class Dst>
void binWithFactor(Dst* destination, const Src* source, std::int64_t W, std::int32_t d, const Placement& p)
{
    switch (d) {
    case 1: binWithStep<Accumulate, 1>(destination, source, W, d, p); break;
    case 2: binWithStep<Accumulate, 2>(destination, source, W, d, p); break;
    case 4: binWithStep<Accumulate, 4>(destination, source, W, d, p); break;
    default: binWithStep<Accumulate, 0>(destination, source, W, d, p); break;
    }
}

} // namespace

template <class Src, class Dst>
void binPlaneForNifti(std::uint8_t accumulate, Dst* destination, const Src* source, std::uint64_t planeSize,
                      std::int32_t d, std::uint8_t invertX, std::uint8_t invertY, std::uint8_t rotate90aroundZ)
{
    const std::int64_t W = std::int32_t(planeSize & 0xFFFFFFFFu), H = std::int32_t(planeSize >> 32);
    if (d < 1 || W <= 0 || H <= 0 || !destination || !source)
        return;
    const std::int64_t Wb = W / d, Hb = H / d;
    if (Wb == 0 || Hb == 0)
        return;
    const Placement p = placementOf(Wb, Hb, invertX != 0, invertY != 0, rotate90aroundZ != 0);
    if (accumulate)
        binWithFactor<true>(destination, source, W, d, p);
    else
        binWithFactor<false>(destination, source, W, d, p);
}

namespace {

template <bool Accumulate, class Src, class Dst>
void scatter(std::int32_t z, const Src* source, Dst* destination, std::uint64_t planeSize, std::int32_t d,
             const NiftiAxisLayout& L, std::uint64_t volumeSize, const std::int32_t origin[3])
{
    const std::int64_t W = std::int32_t(planeSize & 0xFFFFFFFFu), H = std::int32_t(planeSize >> 32);
    const std::int64_t nx = std::int32_t(volumeSize & 0xFFFFFFFFu), ny = std::int32_t(volumeSize >> 32);
    if (d < 1 || W <= 0 || H <= 0 || !source || !destination)
        return;
    const std::int64_t X0 = origin[0] + std::int64_t(z) * L.plane[0];
    const std::int64_t Y0 = origin[1] + std::int64_t(z) * L.plane[1];
    const std::int64_t Z0 = origin[2] + std::int64_t(z) * L.plane[2];
    const std::int64_t S = X0 + nx * (Y0 + ny * Z0);
    const std::int64_t C = L.column[0] + nx * (L.column[1] + ny * L.column[2]);
    const std::int64_t R = L.row[0] + nx * (L.row[1] + ny * L.row[2]);
    const std::int64_t Wb = W / d, Hb = H / d;
    if (d == 1) {
        for (std::int64_t r = 0; r < H; ++r) {
            const Src* row = source + r * W;
            Dst* out = destination + S + r * R;
            if (C == 1) {
                if constexpr (!Accumulate && std::is_same_v<Src, Dst>) {
                    std::memcpy(out, row, std::size_t(W) * sizeof(Dst));
                    continue;
                }
                for (std::int64_t c = 0; c < W; ++c)
                    put<Accumulate>(out[c], double(row[c]));
            } else {
                for (std::int64_t c = 0; c < W; ++c)
                    put<Accumulate>(out[c * C], double(row[c]));
            }
        }
        return;
    }
    const double scale = 1.0 / (double(d) * double(d));
    std::vector<double> sums(static_cast<std::size_t>(Wb));
    for (std::int64_t a = 0; a < Hb; ++a) {
        sumBlockRow<0>(sums.data(), source, W, Wb, d, a);
        Dst* out = destination + S + a * R;
        for (std::int64_t i = 0; i < Wb; ++i)
            put<Accumulate>(out[i * C], sums[std::size_t(i)] * scale);
    }
}

} // namespace

template <class T>
void scatterPlaneForNifti(std::int32_t z, const T* source, T* destination, std::uint64_t planeSize, std::int32_t d,
                          const NiftiAxisLayout& layout, std::uint64_t volumeSize, const std::int32_t origin[3])
{
    scatter<false>(z, source, destination, planeSize, d, layout, volumeSize, origin);
}

template <class Src, class Dst>
void scatterPlaneIntoForNifti(bool accumulate, std::int32_t z, const Src* source, Dst* destination,
                              std::uint64_t planeSize, std::int32_t d, const NiftiAxisLayout& layout,
                              std::uint64_t volumeSize, const std::int32_t origin[3])
{
    if (accumulate)
        scatter<true>(z, source, destination, planeSize, d, layout, volumeSize, origin);
    else
        scatter<false>(z, source, destination, planeSize, d, layout, volumeSize, origin);
}

#define KD_BIN_INSTANCE(S, D)                                                                                     \
    template void binPlaneForNifti<S, D>(std::uint8_t, D*, const S*, std::uint64_t, std::int32_t, std::uint8_t, \
                                         std::uint8_t, std::uint8_t);
KD_BIN_INSTANCE(float, float)
KD_BIN_INSTANCE(std::uint16_t, float)
KD_BIN_INSTANCE(std::uint8_t, float)
KD_BIN_INSTANCE(std::int8_t, float)
KD_BIN_INSTANCE(std::int16_t, float)
KD_BIN_INSTANCE(std::int32_t, float)
KD_BIN_INSTANCE(std::uint16_t, std::uint16_t)
KD_BIN_INSTANCE(std::uint8_t, std::uint8_t)
KD_BIN_INSTANCE(std::int8_t, std::int8_t)
KD_BIN_INSTANCE(std::int16_t, std::int16_t)
KD_BIN_INSTANCE(std::int32_t, std::int32_t)
#undef KD_BIN_INSTANCE

#define KD_SCATTER_INSTANCE(T)                                                                                   \
    template void scatterPlaneForNifti<T>(std::int32_t, const T*, T*, std::uint64_t, std::int32_t,              \
                                          const NiftiAxisLayout&, std::uint64_t, const std::int32_t[3]);        \
    template void scatterPlaneIntoForNifti<T, float>(bool, std::int32_t, const T*, float*, std::uint64_t,       \
                                                     std::int32_t, const NiftiAxisLayout&, std::uint64_t,       \
                                                     const std::int32_t[3]);
KD_SCATTER_INSTANCE(std::uint8_t)
KD_SCATTER_INSTANCE(std::int8_t)
KD_SCATTER_INSTANCE(std::uint16_t)
KD_SCATTER_INSTANCE(std::int16_t)
KD_SCATTER_INSTANCE(std::int32_t)
#undef KD_SCATTER_INSTANCE
template void scatterPlaneIntoForNifti<float, float>(bool, std::int32_t, const float*, float*, std::uint64_t,
                                                     std::int32_t, const NiftiAxisLayout&, std::uint64_t,
                                                     const std::int32_t[3]);
