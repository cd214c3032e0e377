#include "numeric/boxMeanFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/dispatch.h"

std::int64_t boxHalfWidth(std::int64_t n, std::int64_t w)
{
    if (n < 1)
        return 0;
    const std::int64_t W = std::clamp<std::int64_t>(w, 1, 2 * n - 1);
    return (W - 1) / 2;
}

namespace {

// Index j of a line of n samples under the mirror rule (one reflection suffices).
inline std::int64_t mirrored(std::int64_t j, std::int64_t n)
{
    if (j < 0)
        return -j;
    if (j > n - 1)
        return 2 * (n - 1) - j;
    return j;
}

template <class S, class A>
A widen(S v)
{
    return A(v);
}

// The sample entering the window at position i of a line of n samples
// (half-width h). Float sums mirror it back into the line; integer window
// sums take the sample just before the centre once the window's far edge has
// passed the end (the sum at the last position is the mirrored one). Both stay
// inside the line for every window up to 2n - 1.
template <class A>
inline std::int64_t entering(std::int64_t i, std::int64_t h, std::int64_t n)
{
    if constexpr (std::is_integral_v<A>)
        return i + h <= n - 1 ? i + h : i - 1;
    else
        return mirrored(i + h, n);
}

} // namespace

template <class S, class A>
void boxMeanFilterRow(const S* in, A* out, std::int64_t n, std::int64_t w, A& running, std::int64_t step)
{
    if (n < 1)
        return;
    const std::int64_t h = boxHalfWidth(n, w);
    A r = running;
    for (std::int64_t k = h; k >= 1; --k)
        r += widen<S, A>(in[k]);
    for (std::int64_t k = 0; k <= h; ++k)
        r += widen<S, A>(in[k]);
    if (step <= 1) {
        out[0] = r;
        for (std::int64_t i = 1; i < n; ++i) {
            r += widen<S, A>(in[entering<A>(i, h, n)]);
            r -= widen<S, A>(in[mirrored(i - h - 1, n)]);
            out[i] = r;
        }
    } else {
        // floor(n / step) outputs; a step beyond the line still writes output
        // 0, the sum of all n window sums.
        const std::int64_t m = n / step, last = m > 0 ? m * step : n;
        A block = r;
        std::int64_t j = 0, inBlock = 1;
        for (std::int64_t i = 1; i < last; ++i) {
            if (inBlock == step) {
                out[j++] = block;
                block = A(0);
                inBlock = 0;
            }
            r += widen<S, A>(in[entering<A>(i, h, n)]);
            r -= widen<S, A>(in[mirrored(i - h - 1, n)]);
            block += r;
            ++inBlock;
        }
        if (j < std::max<std::int64_t>(m, 1))
            out[j] = block;
    }
    running = r;
}

template <class A>
void boxMeanFilter2D(const matT<A>& rows, matT<A>& sums, std::int64_t n, std::int64_t w, A* work, std::int64_t step)
{
    if (n < 1 || !rows.data() || !sums.data())
        return;
    const std::int64_t cols = sums.w_;
    const std::int64_t h = boxHalfWidth(n, w);
    auto row = [&](std::int64_t j) { return rows.data() + mirrored(j, n) * rows.strideX_; };
    for (std::int64_t k = h; k >= 1; --k) {
        const A* p = row(k);
        for (std::int64_t x = 0; x < cols; ++x)
            work[x] += p[x];
    }
    for (std::int64_t k = 0; k <= h; ++k) {
        const A* p = row(k);
        for (std::int64_t x = 0; x < cols; ++x)
            work[x] += p[x];
    }
    const std::int64_t s = std::max<std::int64_t>(step, 1), m = std::max<std::int64_t>(n / s, 1);
    std::vector<A> block;
    if (s > 1)
        block.assign(work, work + cols);
    auto emit = [&](std::int64_t j, const A* v) {
        A* o = sums.data() + j * sums.strideX_;
        for (std::int64_t x = 0; x < cols; ++x)
            o[x] = v[x];
    };
    if (s == 1)
        emit(0, work);
    std::int64_t j = 0, inBlock = 1;
    const std::int64_t last = s == 1 || n < s ? n : m * s;
    for (std::int64_t i = 1; i < last; ++i) {
        if (s > 1 && inBlock == s) {
            emit(j++, block.data());
            std::fill(block.begin(), block.end(), A(0));
            inBlock = 0;
        }
        const A* enter = rows.data() + entering<A>(i, h, n) * rows.strideX_;
        const A* leave = row(i - h - 1);
        for (std::int64_t x = 0; x < cols; ++x)
            work[x] += enter[x] - leave[x];
        if (s == 1) {
            emit(i, work);
        } else {
            for (std::int64_t x = 0; x < cols; ++x)
                block[std::size_t(x)] += work[x];
            ++inBlock;
        }
    }
    if (s > 1 && j < m)
        emit(j, block.data());
}

template <class S, class A>
void boxSum2D(const matT<S>& source, matT<A>& sums, std::int64_t kx, std::int64_t ky, std::int64_t sx, std::int64_t sy)
{
    const std::int64_t w = source.w_, h = source.h_;
    if (w < 1 || h < 1 || !source.data() || !sums.data())
        return;
    const std::int64_t outW = sums.w_;
    matTb<A> pass(outW, h, false);
    std::vector<A> work(std::size_t(outW), A(0));
    if (!pass.data())
        return;
    // Rows, then blocks of columns, in parallel: each sum is made exactly as
    // in one pass, so the result does not depend on the split.
    kv::dispatch::parallelFor(std::size_t(h), [&](std::size_t yy) {
        const std::int64_t y = std::int64_t(yy);
        A running = A(0);
        boxMeanFilterRow<S, A>(source.data() + y * source.strideX_, pass.data() + y * pass.strideX_, w, kx, running,
                               sx);
    });
    constexpr std::int64_t block = 256;
    const std::int64_t blocks = (outW + block - 1) / block;
    kv::dispatch::parallelFor(std::size_t(blocks), [&](std::size_t b) {
        const std::int64_t x0 = std::int64_t(b) * block, n = std::min(block, outW - x0);
        const matT<A> rows(pass.data() + x0, n, h, pass.strideX_);
        matT<A> out(sums.data() + x0, n, sums.h_, sums.strideX_);
        boxMeanFilter2D<A>(rows, out, h, ky, work.data() + x0, sy);
    });
}

namespace {

// The running window sums of one line of n samples (half-width h), as
// boxMeanFilterRow adds them: the mirror rule is looked at only near the ends.
template <class S, class A>
inline void lineSums(const S* in, A* out, std::int64_t n, std::int64_t h)
{
    A r = A(0);
    for (std::int64_t k = h; k >= 1; --k)
        r += widen<S, A>(in[k]);
    for (std::int64_t k = 0; k <= h; ++k)
        r += widen<S, A>(in[k]);
    out[0] = r;
    // Interior: both the entering and the leaving sample lie inside the line.
    const std::int64_t a = std::min(n, h + 1), b = std::max(a, n - h);
    std::int64_t i = 1;
    for (; i < a; ++i) {
        r += widen<S, A>(in[mirrored(i + h, n)]);
        r -= widen<S, A>(in[mirrored(i - h - 1, n)]);
        out[i] = r;
    }
    for (; i < b; ++i) {
        r += widen<S, A>(in[i + h]);
        r -= widen<S, A>(in[i - h - 1]);
        out[i] = r;
    }
    for (; i < n; ++i) {
        r += widen<S, A>(in[mirrored(i + h, n)]);
        r -= widen<S, A>(in[mirrored(i - h - 1, n)]);
        out[i] = r;
    }
}

// Scratch rows of one thread, kept from call to call (a filter over a stack
// calls once per frame).
template <class A>
std::vector<A>& scratchRow(int which)
{
    thread_local std::vector<A> rows[3];
    return rows[which];
}

template <class A>
A* scratch(int which, std::size_t n)
{
    std::vector<A>& v = scratchRow<A>(which);
    if (v.size() < n) {
        try {
            v.resize(n);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return v.data();
}

// One output row from its window sums: divided by the count of summed samples
// (integer sums truncated toward zero, double sums times the reciprocal).
template <class S, class A, class D>
inline void storeMeans(const A* s, D* d, std::int64_t w, std::int64_t c)
{
    const double reciprocal = 1.0 / double(c);
    // Integer sums below 2^53 in size are divided as doubles and cut toward
    // zero, which gives the integer quotient exactly and costs a fraction of a
    // 64-bit integer division; a quotient of samples of 16 bits or fewer fits
    // 32 bits, whose conversion runs a vector at a time.
    constexpr double sampleSize = std::is_integral_v<S> && sizeof(S) <= 4
                                      ? std::max(-double(std::numeric_limits<S>::min()),
                                                 double(std::numeric_limits<S>::max()))
                                      : 0;
    const bool viaDouble = sampleSize > 0 && double(c) * sampleSize < 9007199254740992.0;
    const double count = double(c);
    if constexpr (std::is_floating_point_v<A>) {
        for (std::int64_t x = 0; x < w; ++x)
            d[x] = D(s[x] * reciprocal);
    } else if (viaDouble) {
        if constexpr (sizeof(S) <= 2)
            for (std::int64_t x = 0; x < w; ++x)
                d[x] = static_cast<D>(std::int32_t(double(s[x]) / count));
        else
            for (std::int64_t x = 0; x < w; ++x)
                d[x] = static_cast<D>(std::int64_t(double(s[x]) / count));
    } else {
        for (std::int64_t x = 0; x < w; ++x) {
            if constexpr (std::is_floating_point_v<D>)
                d[x] = D(s[x] / c);
            else
                d[x] = static_cast<D>(s[x] / c);
        }
    }
}

#define KD_BOX_STEP inline __attribute__((always_inline))

// The mean of one window sum v of 32-bit sums of samples of 16 bits or fewer:
// the quotient by a float reciprocal, within one of the exact one for these
// sizes, set right by the remainder; truncated toward zero like the integer
// quotient.
KD_BOX_STEP std::int32_t quotient(std::int32_t v, std::int32_t c, float reciprocal)
{
    const std::int32_t a = v < 0 ? -v : v;
    std::int32_t q = std::int32_t(float(a) * reciprocal);
    const std::int32_t r = a - q * c;
    q += std::int32_t(r >= c) - std::int32_t(r < 0);
    return v < 0 ? -q : q;
}

// One output row from a row of column sums held with h mirrored entries on
// either side (padded[0] is entry -h): each pixel's window sum, divided and
// stored in one pass. K > 0: windows of K entries added straight; K = 0:
// differences of running totals (kept in unsigned arithmetic, whose
// wrap-around leaves every difference that fits the type exact).
template <int K, class S, class A, class D>
KD_BOX_STEP void rowMeans(const A* __restrict padded, A* __restrict totals, D* __restrict out, std::int64_t w,
                          std::int64_t h, std::int64_t c)
{
    const std::int64_t k = 2 * h + 1;
    auto store = [&](std::int64_t x, A sum) {
        if constexpr (std::is_same_v<A, std::int32_t> && sizeof(S) <= 2)
            out[x] = static_cast<D>(quotient(sum, std::int32_t(c), 1.0f / float(c)));
        else
            storeMeans<S, A>(&sum, out + x, 1, c);
    };
    if constexpr (K > 0) {
        for (std::int64_t x = 0; x < w; ++x) {
            A sum = padded[x];
            for (int j = 1; j < K; ++j)
                sum += padded[x + j];
            store(x, sum);
        }
    } else {
        using U = std::make_unsigned_t<A>;
        U* t = reinterpret_cast<U*>(totals);
        U r = 0;
        t[0] = 0;
        for (std::int64_t i = 0; i < w + 2 * h; ++i) {
            r += U(padded[i]);
            t[i + 1] = r;
        }
        for (std::int64_t x = 0; x < w; ++x)
            store(x, A(U(t[x + k] - t[x])));
    }
}

// Integer samples: exact sums in any order, so the columns are summed first,
// straight from the source rows a vector at a time, and each row of column
// sums then runs along the row. A few rows of scratch.
template <class S, class A, class D>
KD_BOX_STEP void integerBoxRows(const matT<S>& source, matT<D>& destination, std::int64_t hx, std::int64_t hy,
                                A* padded, A* totals)
{
    const std::int64_t W = source.w_, H = source.h_;
    const std::int64_t w = std::min(W, destination.w_), h = std::min(H, destination.h_);
    A* work = padded + hx;
    for (std::int64_t x = 0; x < W; ++x)
        work[x] = A(0);
    const S* base = source.data();
    const std::int64_t stride = source.strideX_;
    for (std::int64_t k = -hy; k <= hy; ++k) {
        const S* p = base + mirrored(k, H) * stride;
        for (std::int64_t x = 0; x < W; ++x)
            work[x] += A(p[x]);
    }
    const std::int64_t c = (2 * hx + 1) * (2 * hy + 1);
    for (std::int64_t y = 0; y < h; ++y) {
        if (y > 0) {
            const S* __restrict enter = base + mirrored(y + hy, H) * stride;
            const S* __restrict leave = base + mirrored(y - hy - 1, H) * stride;
            for (std::int64_t x = 0; x < W; ++x)
                work[x] += A(enter[x]) - A(leave[x]);
        }
        // the mirror rule along the row: entry -j is entry j, entry W - 1 + j is W - 1 - j
        for (std::int64_t j = 1; j <= hx; ++j) {
            work[-j] = work[j];
            work[W - 1 + j] = work[W - 1 - j];
        }
        D* out = destination.data() + y * destination.strideX_;
        switch (2 * hx + 1) {
        case 1: rowMeans<1, S, A, D>(padded, totals, out, w, hx, c); break;
        case 3: rowMeans<3, S, A, D>(padded, totals, out, w, hx, c); break;
        case 5: rowMeans<5, S, A, D>(padded, totals, out, w, hx, c); break;
        case 7: rowMeans<7, S, A, D>(padded, totals, out, w, hx, c); break;
        default: rowMeans<0, S, A, D>(padded, totals, out, w, hx, c); break;
        }
    }
}

template <class S, class A, class D>
void integerBoxRowsPlain(const matT<S>& source, matT<D>& destination, std::int64_t hx, std::int64_t hy, A* padded,
                         A* totals)
{
    integerBoxRows<S, A, D>(source, destination, hx, hy, padded, totals);
}

#if defined(__x86_64__)
// The same rows with the wider vector instructions of processors that have them.
template <class S, class A, class D>
__attribute__((target("avx2"))) void integerBoxRowsAvx2(const matT<S>& source, matT<D>& destination, std::int64_t hx,
                                                        std::int64_t hy, A* padded, A* totals)
{
    integerBoxRows<S, A, D>(source, destination, hx, hy, padded, totals);
}
#endif

template <class S, class A, class D>
void integerBoxMean(const matT<S>& source, matT<D>& destination, std::int64_t kx, std::int64_t ky)
{
    const std::int64_t W = source.w_, H = source.h_;
    const std::int64_t hx = boxHalfWidth(W, kx), hy = boxHalfWidth(H, ky);
    A* padded = scratch<A>(0, std::size_t(W + 2 * hx));
    A* totals = scratch<A>(2, std::size_t(W + 2 * hx + 1));
    if (!padded || !totals)
        return;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return integerBoxRowsAvx2<S, A, D>(source, destination, hx, hy, padded, totals);
#endif
    integerBoxRowsPlain<S, A, D>(source, destination, hx, hy, padded, totals);
}

// Float samples: the sums of double depend on their order, so the rows are
// summed first and the columns then, as boxSum2D does; the row sums live in a
// ring of the 2 hy + 2 rows a window step reads (the rows entering and leaving
// a window are never more than 2 hy + 1 apart, also where they are mirrored).
template <class S, class D>
void floatBoxMean(const matT<S>& source, matT<D>& destination, std::int64_t kx, std::int64_t ky)
{
    using A = double;
    const std::int64_t W = source.w_, H = source.h_;
    const std::int64_t w = std::min(W, destination.w_), h = std::min(H, destination.h_);
    const std::int64_t hx = boxHalfWidth(W, kx), hy = boxHalfWidth(H, ky);
    const std::int64_t slots = std::min(H, 2 * hy + 2);
    A* work = scratch<A>(0, std::size_t(W));
    A* ring = scratch<A>(1, std::size_t(W * slots));
    std::vector<std::int64_t> held(std::size_t(slots), -1);
    if (!work || !ring)
        return;
    auto rowSums = [&](std::int64_t j) -> const A* {
        const std::int64_t r = mirrored(j, H), slot = r % slots;
        A* p = ring + slot * W;
        if (held[std::size_t(slot)] != r) {
            lineSums<S, A>(source.data() + r * source.strideX_, p, W, hx);
            held[std::size_t(slot)] = r;
        }
        return p;
    };
    std::fill(work, work + W, A(0));
    for (std::int64_t k = hy; k >= 1; --k) {
        const A* p = rowSums(k);
        for (std::int64_t x = 0; x < W; ++x)
            work[x] += p[x];
    }
    for (std::int64_t k = 0; k <= hy; ++k) {
        const A* p = rowSums(k);
        for (std::int64_t x = 0; x < W; ++x)
            work[x] += p[x];
    }
    const std::int64_t c = (2 * hx + 1) * (2 * hy + 1);
    for (std::int64_t y = 0; y < h; ++y) {
        if (y > 0) {
            const A* enter = rowSums(y + hy);
            const A* leave = rowSums(y - hy - 1);
            for (std::int64_t x = 0; x < W; ++x)
                work[x] += enter[x] - leave[x];
        }
        storeMeans<S, A>(work, destination.data() + y * destination.strideX_, w, c);
    }
    // A window over most of a tall plane needs a ring of nearly its size: not kept.
    if (std::size_t(W * slots) * sizeof(A) > (std::size_t(8) << 20))
        scratchRow<A>(1) = std::vector<A>();
}

} // namespace

template <class S, class D>
void boxMeanFilter(const matT<S>& source, matT<D>& destination, std::int64_t kx, std::int64_t ky)
{
    const std::int64_t W = source.w_, H = source.h_;
    if (std::min(W, destination.w_) < 1 || std::min(H, destination.h_) < 1 || !source.data() || !destination.data())
        return;
    if constexpr (std::is_floating_point_v<S>) {
        floatBoxMean<S, D>(source, destination, kx, ky);
    } else {
        // 32-bit sums where no partial sum can leave their range (a window
        // step adds a row or column before it takes one away).
        const double big = std::max(-double(std::numeric_limits<S>::min()), double(std::numeric_limits<S>::max()));
        const double most = double(2 * boxHalfWidth(W, kx) + 2) * double(2 * boxHalfWidth(H, ky) + 2) * big;
        if (sizeof(S) <= 2 && most < 2147483647.0)
            integerBoxMean<S, std::int32_t, D>(source, destination, kx, ky);
        else
            integerBoxMean<S, std::int64_t, D>(source, destination, kx, ky);
    }
}

#define KD_BOX_SUMS(S, A)                                                                                        \
    template void boxMeanFilterRow<S, A>(const S*, A*, std::int64_t, std::int64_t, A&, std::int64_t);            \
    template void boxSum2D<S, A>(const matT<S>&, matT<A>&, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
KD_BOX_SUMS(unsigned char, std::int64_t)
KD_BOX_SUMS(signed char, std::int64_t)
KD_BOX_SUMS(unsigned short, std::int64_t)
KD_BOX_SUMS(short, std::int64_t)
KD_BOX_SUMS(int, std::int64_t)
KD_BOX_SUMS(std::int64_t, std::int64_t)
KD_BOX_SUMS(float, double)
KD_BOX_SUMS(double, double)
KD_BOX_SUMS(float, float)
template void boxMeanFilter2D<std::int64_t>(const matT<std::int64_t>&, matT<std::int64_t>&, std::int64_t,
                                            std::int64_t, std::int64_t*, std::int64_t);
template void boxMeanFilter2D<float>(const matT<float>&, matT<float>&, std::int64_t, std::int64_t, float*,
                                     std::int64_t);
template void boxMeanFilter2D<double>(const matT<double>&, matT<double>&, std::int64_t, std::int64_t, double*,
                                      std::int64_t);

#define KD_BOX_MEAN(S, D) template void boxMeanFilter<S, D>(const matT<S>&, matT<D>&, std::int64_t, std::int64_t);
KD_BOX_MEAN(unsigned short, float)
KD_BOX_MEAN(unsigned char, float)
KD_BOX_MEAN(signed char, float)
KD_BOX_MEAN(short, float)
KD_BOX_MEAN(int, float)
KD_BOX_MEAN(float, float)
KD_BOX_MEAN(unsigned short, unsigned short)
KD_BOX_MEAN(unsigned char, unsigned char)
KD_BOX_MEAN(signed char, signed char)
KD_BOX_MEAN(short, short)
KD_BOX_MEAN(int, int)
KD_BOX_MEAN(std::int64_t, unsigned short)
KD_BOX_MEAN(std::int64_t, unsigned char)
KD_BOX_MEAN(std::int64_t, signed char)
KD_BOX_MEAN(std::int64_t, short)
KD_BOX_MEAN(std::int64_t, int)
KD_BOX_MEAN(double, float)

void boxSumRowBinned(const float* in, float* out, std::int64_t n, std::int64_t w, float& running, std::int64_t b)
{
    boxMeanFilterRow<float, float>(in, out, n, w, running, std::max<std::int64_t>(b, 1));
}

void boxSumColumns(const matT<float>& source, matT<float>& out, std::int64_t rows, std::int64_t w, float* scratch,
                   std::int64_t b)
{
    boxMeanFilter2D<float>(source, out, rows, w, scratch, std::max<std::int64_t>(b, 1));
}

void boxSumPlaneBinned(const matT<float>& source, matT<float>& out, std::int64_t wx, std::int64_t wy, std::int64_t bx,
                       std::int64_t by)
{
    boxSum2D<float, float>(source, out, wx, wy, std::max<std::int64_t>(bx, 1), std::max<std::int64_t>(by, 1));
}
