/*
 * Implements the pixel kernels of the image filters: each takes n source planes lying planeBytes
 * apart and combines them into one output plane. Integer pixels are summed in wide integers or
 * doubles and brought back into the pixel range at the end, while float pixels are summed in
 * double. Input that a kernel cannot handle makes it return early, mostly with the output left as
 * it was, so a caller gets no error code. The kernels keep no state between calls except the
 * wavelet filter, whose concurrent runs share one memory gate that must be acquired before the
 * work matrix is allocated and released after it is freed. The templates are compiled here for a
 * fixed list of pixel types.
 */
#include "processing/imageFilterKernels.h"

#include "image/pixels/planeCorrection.h"
#include "numeric/gslWavelets.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_wavelet.h>
#include <gsl/gsl_wavelet2d.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "containers/matT.h"
#include "image/lut/LutFormulaParser.h"
#include "image/pixels/planeCorrection.h"
#include "numeric/boxMeanFilter.h"
#include "platform/memoryInfo.h"

namespace {

// The accumulator for sums over pixels and planes: 64 bits for integer pixels, so that adding many
// 32-bit values does not overflow in practice, and double for floats.
template <class T>
using Acc = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;

// The step between planes is in bytes, not pixels, so the pointer goes through unsigned char. A
// plane may therefore be followed by padding, but planeBytes must keep T aligned.
template <class T>
const T* planeAt(const T* source, std::int64_t k, std::int64_t planeBytes)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(source) + k * planeBytes);
}

// An integer value clamped into T's range; floats pass unchanged.
template <class T, class A>
T clampTo(A v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        // A has to hold both limits of T, otherwise the bounds themselves would wrap. With an
        // unsigned A the lower bound is 0 and only the upper one can act.
        constexpr A lo = A(std::numeric_limits<T>::min()), hi = A(std::numeric_limits<T>::max());
        return T(v < lo ? lo : v > hi ? hi : v);
    }
}

// A double truncated toward zero and clamped into an integer T (not-a-number: the minimum).
template <class T>
T clampDouble(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        constexpr double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
        // The order of the tests decides the odd cases. For uint8, 255.5 is above 255 and gives
        // 255, 254.9 is cut to 254, and -0.5 falls through to 0. Not-a-number fails both
        // comparisons and so also reaches the last return; converting it, or an out-of-range
        // double, directly would be undefined.
        if (v > hi)
            return std::numeric_limits<T>::max();
        if (v > lo)
            return T(std::trunc(v));
        return std::numeric_limits<T>::min();
    }
}

}  // namespace

namespace {

// The 3x3 convolution of n planes into one row of accumulators: the pixels
// with both horizontal neighbours inside the plane, one source row at a time
// in the order above, same, below (missing rows add nothing), so that float
// sums keep the order of the per-pixel form. Written to vectorise.
template <class T, class A>
[[gnu::always_inline]] inline void accumulateInnerRow(const T* source, std::int64_t n, std::int64_t planeBytes,
                                                      std::int64_t y, std::int64_t w, std::int64_t h,
                                                      std::int64_t row, const A* k, A* acc)
{
    // Columns 0 and w - 1 are not touched here; convolvePlane3x3 fills them from convolvedPixel.
    // For w below 3 there is no inner column and the function does nothing.
    for (std::int64_t x = 1; x + 1 < w; ++x)
        acc[x] = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        const T* c = planeAt(source, p, planeBytes) + y * row;
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            if (y + dy < 0 || y + dy >= h)
                continue;
            // The accumulator row must not overlap the source: both pointers are declared restrict
            // so that the inner loop can be vectorised.
            const T* __restrict r = c + dy * row;
            const A k0 = k[(dy + 1) * 3], k1 = k[(dy + 1) * 3 + 1], k2 = k[(dy + 1) * 3 + 2];
            A* __restrict a = acc;
            for (std::int64_t x = 1; x + 1 < w; ++x)
                a[x] += k0 * A(r[x - 1]) + k1 * A(r[x]) + k2 * A(r[x + 1]);
        }
    }
}

// One border pixel (x 0 or w - 1) as the general form sums it.
template <class T, class A>
A convolvedPixel(const T* source, std::int64_t n, std::int64_t planeBytes, std::int64_t x, std::int64_t y,
                 std::int64_t w, std::int64_t h, std::int64_t row, const A* k)
{
    // Neighbours outside the plane add nothing, and the divisor is not reduced to match. A kernel
    // of nine ones with divisor 9 over a constant 90 gives 90 inside but 4 * 90 / 9 = 40 in a
    // corner.
    const std::int64_t dy0 = y > 0 ? -1 : 0, dy1 = y + 1 < h ? 1 : 0;
    A s = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        const T* c = planeAt(source, p, planeBytes) + y * row + x;
        for (std::int64_t dy = dy0; dy <= dy1; ++dy) {
            const T* r = c + dy * row;
            const A* kr = k + (dy + 1) * 3;
            if (x > 0)
                s += kr[0] * A(r[-1]);
            s += kr[1] * A(r[0]);
            if (x + 1 < w)
                s += kr[2] * A(r[1]);
        }
    }
    return s;
}

// The plane with sums in A (int32 where the largest sum fits, else int64;
// double for float pixels). An integer quotient is the double quotient cut
// toward zero, which for sums below 2^31 is the integer quotient exactly.
template <class T, class A>
[[gnu::always_inline]] inline void convolvePlane3x3(const T* source, std::int64_t n, std::int64_t planeBytes,
                                                    T* output, std::int64_t w, std::int64_t h, std::int64_t row,
                                                    const Kernel3x3& kernel, std::int32_t d)
{
    A k[9];
    for (int i = 0; i < 9; ++i)
        k[i] = A(kernel.k[i]);
    // One row of accumulators serves the whole plane, since each row is finished and written
    // before the next begins.
    std::vector<A> sums(static_cast<std::size_t>(w));
    A* acc = sums.data();
    // A divisor of 0 means the same as 1: the plain sum is written. The value tested here already
    // includes the number of planes.
    const bool divide = d != 1 && d != 0;
    const double dd = double(d);
    for (std::int64_t y = 0; y < h; ++y) {
        accumulateInnerRow<T, A>(source, n, planeBytes, y, w, h, row, k, acc);
        acc[0] = convolvedPixel<T, A>(source, n, planeBytes, 0, y, w, h, row, k);
        if (w > 1)
            acc[w - 1] = convolvedPixel<T, A>(source, n, planeBytes, w - 1, y, w, h, row, k);
        // Row y is written while row y + 1 still has to read source row y, so the output must not
        // be the source plane; filtering in place would feed filtered pixels back into the sums.
        T* __restrict out = output + y * row;
        if constexpr (std::is_floating_point_v<T>) {
            if (divide)
                for (std::int64_t x = 0; x < w; ++x)
                    out[x] = T(acc[x] / A(d));
            else
                for (std::int64_t x = 0; x < w; ++x)
                    out[x] = T(acc[x]);
        } else if constexpr (std::is_same_v<A, std::int32_t>) {
            constexpr std::int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
            if (divide)
                for (std::int64_t x = 0; x < w; ++x) {
                    // The division goes through double because AVX2 has vector division for
                    // doubles but none for integers. The cast cuts toward zero, as integer
                    // division does: -7 / 2 becomes -3, and the clamp then makes that 0 for an
                    // unsigned pixel.
                    const std::int32_t q = std::int32_t(double(acc[x]) / dd);
                    out[x] = T(std::min(std::max(q, lo), hi));
                }
            else
                for (std::int64_t x = 0; x < w; ++x)
                    out[x] = T(std::min(std::max(acc[x], lo), hi));
        } else {
            for (std::int64_t x = 0; x < w; ++x)
                out[x] = clampTo<T>(divide ? acc[x] / A(d) : acc[x]);
        }
    }
}

// The pixel types whose sums fit in 32 bits for usual kernels get a copy for
// processors with 256-bit vectors.
#define KD_CONVOLVE_SMALL(T, NAME)                                                                                \
    __attribute__((target_clones("avx2", "default"))) void NAME(const T* source, std::int64_t n,                  \
                                                                std::int64_t planeBytes, T* output, std::int64_t w, \
                                                                std::int64_t h, std::int64_t row,                 \
                                                                const Kernel3x3& kernel, std::int32_t d)          \
    {                                                                                                             \
        convolvePlane3x3<T, std::int32_t>(source, n, planeBytes, output, w, h, row, kernel, d);                  \
    }
// Each line defines one function in two builds, and the one suited to the processor is picked at
// run time. convolvePlane3x3 and accumulateInnerRow are forced inline so that their loops are
// compiled inside each build with its own instruction set; called as ordinary functions they would
// run the baseline code in both.
KD_CONVOLVE_SMALL(std::uint8_t, convolveU8)
KD_CONVOLVE_SMALL(std::int8_t, convolveS8)
KD_CONVOLVE_SMALL(std::uint16_t, convolveU16)
KD_CONVOLVE_SMALL(std::int16_t, convolveS16)
#undef KD_CONVOLVE_SMALL

__attribute__((target_clones("avx2", "default"))) void convolveFloat(const float* source, std::int64_t n,
                                                                     std::int64_t planeBytes, float* output,
                                                                     std::int64_t w, std::int64_t h, std::int64_t row,
                                                                     const Kernel3x3& kernel, std::int32_t d)
{
    convolvePlane3x3<float, double>(source, n, planeBytes, output, w, h, row, kernel, d);
}

}  // namespace

// Convolves the planes together rather than one by one: the kernel is applied to the sum over the
// planes, and that is divided once by divisor times n. This picks the narrowest accumulator that
// cannot overflow and then leaves the work to convolvePlane3x3.
template <class T>
void convolve3x3(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                 std::int32_t height, std::int32_t rowLength, const Kernel3x3& kernel, std::int32_t divisor)
{
    if (n <= 0 || height <= 0 || width <= 0)
        return;
    // With divisor 9 and 4 planes the sum is divided by 36, which also averages over the planes.
    // The product is formed unsigned so that an overflow wraps instead of being undefined.
    const std::int32_t d = std::int32_t(std::uint32_t(divisor) * std::uint32_t(n));
    const std::int64_t w = width, h = height, row = rowLength;
    if constexpr (std::is_floating_point_v<T>) {
        convolveFloat(source, n, planeBytes, output, w, h, row, kernel, d);
    } else {
        // The largest sum: every coefficient's size times the largest pixel size, over n planes.
        std::int64_t weights = 0;
        for (std::int32_t c : kernel.k)
            weights += std::abs(std::int64_t(c));
        // The largest pixel magnitude, which for signed types comes from the minimum: 128 for
        // int8, 255 for uint8.
        constexpr std::int64_t big = std::max<std::int64_t>(-std::int64_t(std::numeric_limits<T>::min()),
                                                            std::numeric_limits<T>::max());
        constexpr std::int64_t limit = (std::int64_t(1) << 31) - 1;
        // Dividing the limit, rather than multiplying the weights, keeps the test itself from
        // overflowing. For uint16, 2147483647 / 65535 is 32768, so one plane allows coefficient
        // sizes adding up to 32768 and four planes allow 8192. Beyond that, and for int32 pixels,
        // the sums are kept in 64 bits.
        const bool fits = sizeof(T) <= 2 && weights <= limit / big / n;
        if (!fits)
            convolvePlane3x3<T, std::int64_t>(source, n, planeBytes, output, w, h, row, kernel, d);
        else if constexpr (std::is_same_v<T, std::uint8_t>)
            convolveU8(source, n, planeBytes, output, w, h, row, kernel, d);
        else if constexpr (std::is_same_v<T, std::int8_t>)
            convolveS8(source, n, planeBytes, output, w, h, row, kernel, d);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            convolveU16(source, n, planeBytes, output, w, h, row, kernel, d);
        else if constexpr (std::is_same_v<T, std::int16_t>)
            convolveS16(source, n, planeBytes, output, w, h, row, kernel, d);
        else
            convolvePlane3x3<T, std::int64_t>(source, n, planeBytes, output, w, h, row, kernel, d);
    }
}

// Adds up each block of bx by by pixels; the sum is averaged over the planes but not over the
// block. A 2 x 2 block of uint8 pixels of 100 gives 400, which is clamped to 255. The source must
// hold outWidth * bx columns and outHeight * by rows, which is not checked here.
template <class T>
void binPixels(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t bx, std::int32_t by,
               std::int32_t outWidth, std::int32_t outHeight, std::int32_t sourceRowLength,
               std::int32_t outputRowLength)
{
    using A = Acc<T>;
    // A zero factor leaves the output untouched. The product is taken modulo 2^32, so factors such
    // as 65536 by 65536 count as zero too.
    if (std::int32_t(std::uint32_t(bx) * std::uint32_t(by)) == 0 || n == 0 || outHeight <= 0 || outWidth <= 0)
        return;
    // Unlike the zero case above, negative counts or factors blank the output.
    if (n < 0 || by < 0 || bx < 0) {
        for (std::int64_t y = 0; y < outHeight; ++y)
            std::fill_n(output + y * outputRowLength, outWidth, T(0));
        return;
    }
    for (std::int64_t y = 0; y < outHeight; ++y) {
        for (std::int64_t x = 0; x < outWidth; ++x) {
            A s = 0;
            for (std::int64_t p = 0; p < n; ++p) {
                const T* b = planeAt(source, p, planeBytes) + y * by * sourceRowLength + x * bx;
                for (std::int64_t j = 0; j < by; ++j)
                    for (std::int64_t i = 0; i < bx; ++i)
                        s += A(b[j * sourceRowLength + i]);
            }
            // The mean over planes is taken before the clamp, so block sums above T's range can
            // still average to a value inside it. For integers it is cut toward zero: sums of 5
            // and 6 give 5.
            if (n > 1)
                s = s / A(n);
            output[y * outputRowLength + x] = clampTo<T>(s);
        }
    }
}

// Box mean over an nx by ny window. A single plane goes straight to boxMeanFilter; several planes
// are first averaged into a temporary plane, which is then filtered once.
template <class T>
void smoothNxN(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
               std::int32_t height, std::int32_t sourceRowLength, std::int32_t nx, std::int32_t ny)
{
    using A = Acc<T>;
    if (n <= 0 || width <= 0 || height <= 0)
        return;
    // The output rows are packed, width pixels apart, while the source rows are sourceRowLength
    // apart.
    matT<T> out(output, width, height, width);
    if (n == 1) {
        matT<T> in(const_cast<T*>(source), width, height, std::max(sourceRowLength, width));
        boxMeanFilter<T, T>(in, out, nx, ny);
        return;
    }
    // The loops below add into this plane, so it has to start at zero. It takes eight bytes per
    // pixel; if it has no data the function returns with the output unchanged.
    matTb<A> mean(width, height, true);
    if (!mean.data())
        return;
    for (std::int64_t p = 0; p < n; ++p) {
        const T* plane = planeAt(source, p, planeBytes);
        for (std::int64_t y = 0; y < height; ++y) {
            A* m = mean.data() + y * mean.strideX_;
            const T* s = plane + y * sourceRowLength;
            for (std::int64_t x = 0; x < width; ++x)
                m[x] += A(s[x]);
        }
    }
    // For integer pixels the fraction is lost here, before the box mean: values 1 and 2 in two
    // planes go on as 1, not 1.5.
    for (std::int64_t y = 0; y < height; ++y) {
        A* m = mean.data() + y * mean.strideX_;
        for (std::int64_t x = 0; x < width; ++x)
            m[x] = m[x] / A(n);
    }
    boxMeanFilter<A, T>(mean, out, nx, ny);
}

// Takes the 3 x 3 median, minimum or maximum within each plane and then averages those results
// over the planes; pixels of different planes are never ranked together. The median flag wins over
// the minimum flag, and with neither set the maximum is taken.
template <class T>
void rankFilter3x3(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                   std::int32_t height, std::int32_t rowLength, bool median, bool minimum)
{
    using A = std::conditional_t<std::is_floating_point_v<T>, double,
                                 std::conditional_t<std::is_unsigned_v<T>, std::uint64_t, std::int64_t>>;
    if (n < 1 || height < 1 || width < 1)
        return;
    // One frame's median: the interior straight from three row pointers.
    const bool direct = median && n == 1 && height >= 3 && width >= 3;
    // median3x3 gets no row length, so this path needs rows without padding. The loop after it
    // still writes the border ring with clipped windows, whichever path did the interior.
    if (direct && rowLength == width && std::is_integral_v<T>) {
        // Rows packed one after another: the image's 3 x 3 median, which sorts
        // each column once for the three windows that hold it, a vector of
        // pixels at a time (integers: the same median whatever the grouping).
        median3x3<T>(source, output, width, height);
    } else if (direct)
        for (std::int64_t r = 1; r + 1 < height; ++r) {
            const T* up = source + (r - 1) * rowLength;
            const T* mid = up + rowLength;
            const T* down = mid + rowLength;
            T* out = output + r * rowLength;
            for (std::int64_t c = 1; c + 1 < width; ++c) {
                T v[9] = {up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c], mid[c + 1], down[c - 1], down[c], down[c + 1]};
                out[c] = medianOf9(v);
            }
        }
    for (std::int64_t r = 0; r < height; ++r) {
        // The window is clipped at the plane's edge rather than padded: a corner ranks 4 pixels
        // and a side 6 when the plane is at least 2 pixels each way.
        const std::int64_t i0 = r > 0 ? -1 : 0, i1 = r + 1 < height ? 1 : 0;
        const bool edgeRow = r == 0 || r + 1 == height;
        for (std::int64_t c = 0; c < width; ++c) {
            if (direct && !edgeRow && c > 0 && c + 1 < width)
                c = width - 1;  // the interior is done
            // Computed after the jump above, so that they describe the last column and not the one
            // the loop arrived at.
            const std::int64_t j0 = c > 0 ? -1 : 0, j1 = c + 1 < width ? 1 : 0;
            A sum = 0;
            for (std::int64_t k = 0; k < n; ++k) {
                const T* at = planeAt(source, k, planeBytes) + r * rowLength + c;
                T v[9];
                int m = 0;
                for (std::int64_t i = i0; i <= i1; ++i)
                    for (std::int64_t j = j0; j <= j1; ++j)
                        v[m++] = at[i * rowLength + j];
                T stat;
                if (median && m == 9) {
                    stat = medianOf9(v);
                } else if (median) {
                    // simple exchanges: fewer values at the edges
                    for (int a = 1; a < m; ++a)
                        for (int b = a; b > 0 && v[b] < v[b - 1]; --b)
                            std::swap(v[b], v[b - 1]);
                    // With an even count this is the upper of the two middle values: a corner
                    // holding 1, 2, 3, 4 gives v[2], which is 3.
                    stat = v[m / 2];
                } else if (minimum) {
                    stat = *std::min_element(v, v + m);
                } else {
                    stat = *std::max_element(v, v + m);
                }
                sum += A(stat);
            }
            output[r * rowLength + c] = clampTo<T>(sum / A(n));
        }
    }
}

// Replaces each pixel by the mean of the most uniform region around it, so that a region lying
// across an edge loses to one on the pixel's own side. The candidates are eight 7-pixel regions
// and the central 3 x 3 block; uniformity is the sum of squared differences from the region's
// mean.
template <class T>
void edgePreservingSmooth(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                          std::int32_t height, std::int32_t rowLength)
{
    using A = Acc<T>;
    constexpr bool isFloat = std::is_floating_point_v<T>;
    constexpr float c7 = 1.0f / 7.0f, c9 = 1.0f / 9.0f, c79 = 7.0f / 9.0f;
    // The 5 x 5 neighbourhood has to fit in the plane; smaller planes are not even copied to the
    // output.
    if (width < 5 || height < 5 || n < 1)
        return;
    // Each entry is {dy, dx} from the centre pixel, and every region contains the centre {0, 0}.
    static constexpr int regions[8][7][2] = {
        {{-2, -2}, {-2, -1}, {-1, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}},
        {{-2, -1}, {-2, 0}, {-2, 1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 0}},
        {{-2, 1}, {-2, 2}, {-1, 0}, {-1, 1}, {-1, 2}, {0, 0}, {0, 1}},
        {{-1, -2}, {-1, -1}, {0, -2}, {0, -1}, {0, 0}, {1, -2}, {1, -1}},
        {{-1, 1}, {-1, 2}, {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}},
        {{0, -1}, {0, 0}, {1, -2}, {1, -1}, {1, 0}, {2, -2}, {2, -1}},
        {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {2, -1}, {2, 0}, {2, 1}},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}},
    };
    const std::int64_t row = rowLength, w = width, h = height;
    // the sums over the frames of the 5x5 neighbourhood, indexed (dy + 2) * 5 + dx + 2
    auto index = [](int dy, int dx) { return (dy + 2) * 5 + dx + 2; };
    // The two-pixel frame, these rows and the side columns below, is copied from the first plane
    // alone, even when n is above 1; only the interior combines the planes.
    auto copyRow = [&](std::int64_t r) { std::copy_n(source + r * row, w, output + r * row); };
    copyRow(0);
    copyRow(1);
    copyRow(h - 2);
    copyRow(h - 1);
    for (std::int64_t r = 2; r < h - 2; ++r) {
        const T* in = source + r * row;
        T* out = output + r * row;
        out[0] = in[0];
        out[1] = in[1];
        out[w - 2] = in[w - 2];
        out[w - 1] = in[w - 1];
        for (std::int64_t c = 2; c < w - 2; ++c) {
            // These are sums, not means, over the planes. Dividing by n only at the end keeps
            // integer precision, and the common factor does not change which region is most
            // uniform.
            A S[25];
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    A s = 0;
                    for (std::int64_t k = 0; k < n; ++k)
                        s += A(planeAt(source, k, planeBytes)[(r + dy) * row + c + dx]);
                    S[index(dy, dx)] = s;
                }
            A bestM = 0, bestD = 0;
            for (int g = 0; g < 8; ++g) {
                A t = 0;
                for (const auto& p : regions[g])
                    t += S[index(p[0], p[1])];
                // For integers the mean is cut to a whole number: a region sum of 20 gives 2, and
                // the differences are then taken from 2.
                A m;
                if constexpr (isFloat)
                    m = t * double(c7);
                else
                    m = A(float(t) * c7);
                A d = 0;
                for (const auto& p : regions[g]) {
                    const A e = S[index(p[0], p[1])] - m;
                    d += e * e;
                }
                // The strict comparison lets the earlier region win a tie; the test for region 0
                // gives the search its starting values.
                if (g == 0 || d < bestD) {
                    bestD = d;
                    bestM = m;
                }
            }
            A t9 = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    t9 += S[index(dy, dx)];
            A m9;
            if constexpr (isFloat)
                m9 = t9 * double(c9);
            else
                m9 = A(float(t9) * c9);
            A d9 = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const A e = S[index(dy, dx)] - m9;
                    d9 += e * e;
                }
            // The block's squares come from 9 pixels and the regions' from 7, so the block's are
            // scaled by 7/9 before comparing. With d9 = 90 the scaled value is 70: the block wins
            // against a bestD of 72 but not against 70, since a tie keeps the region.
            if constexpr (isFloat) {
                const double v = d9 * double(c79) < bestD ? m9 : bestM;
                out[c] = T(v / double(n));
            } else {
                const A v = float(bestD) > float(d9) * c79 ? m9 : bestM;
                out[c] = T(v / A(n));
            }
        }
    }
}

// Evaluates the user's formula once per pixel and plane and averages the values. The parser must
// already hold a compiled formula.
template <class T>
void functionFilter(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                    std::int32_t height, std::int32_t rowLength, std::int32_t x0, std::int32_t y0,
                    const LutFormulaParser& parser)
{
    if (n < 1 || height < 1 || width < 1)
        return;
    for (std::int64_t r = 0; r < height; ++r) {
        for (std::int64_t c = 0; c < width; ++c) {
            double sum = 0;
            for (std::int64_t k = 0; k < n; ++k) {
                // The formula gets the pixel value, the column and the row, in that order. x0 and
                // y0 shift the positions, so a plane cut out of a larger image can be given its
                // place there.
                const double vars[3] = {double(planeAt(source, k, planeBytes)[r * rowLength + c]), double(x0 + c),
                                        double(y0 + r)};
                double value = 0;
                // A failed evaluation adds nothing but still counts in the divisor: if one of two
                // planes gives 100 and the other fails, the result is 50.
                if (parser.evaluate(&value, vars) == 0)
                    sum += value;
            }
            output[r * rowLength + c] = clampDouble<T>(sum / double(n));
        }
    }
}

WaveletChoice waveletChoice(std::int32_t mode, std::int32_t k)
{
    static constexpr int bspline[11] = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    // Read as unsigned, a negative k becomes huge and so selects the largest member instead of
    // indexing before the table. In the daubechies modes k = 3 gives member 10, and k = -1 gives
    // 20, the same as k = 8.
    const std::uint32_t u = std::uint32_t(k);
    switch (mode) {
    case 1:
        return {"daubechies-centered", int(4 + 2 * std::min<std::uint32_t>(u, 8))};
    case 2:
        return {"haar", 2};
    case 3:
        return {"haar-centered", 2};
    case 4:
        return {"bspline", bspline[std::min<std::uint32_t>(u, 10)]};
    case 5:
        return {"bspline-centered", bspline[std::min<std::uint32_t>(u, 10)]};
    // Any mode outside 1 to 5 ends up here.
    default:
        return {"daubechies", int(4 + 2 * std::min<std::uint32_t>(u, 8))};
    }
}

// The smallest power of two that covers both sides, because GSL's two-dimensional transform needs
// a square matrix with such a side. A 600 x 400 plane gives 1024.
std::int64_t waveletSide(std::int32_t width, std::int32_t height)
{
    std::int64_t a = 1, b = 1;
    while (a < width)
        a *= 2;
    while (b < height)
        b *= 2;
    return std::max(a, b);
}

WaveletMemoryGate& waveletGate()
{
    // One gate for the whole process, created on first use; the language makes that creation
    // thread-safe.
    static WaveletMemoryGate gate;
    return gate;
}

// Blocks until the bytes are admitted, and must be matched by one release of the same amount. The
// condition is tested again when a release wakes the thread, not when memory becomes free
// elsewhere. A waiter cannot be stranded as long as holders release, because an empty gate admits
// any request.
void WaveletMemoryGate::acquire(std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return admits(bytes); });
    held_ += bytes;
}

// The variant that does not wait: release may be called only after it returned true.
bool WaveletMemoryGate::tryAcquire(std::uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    if (!admits(bytes))
        return false;
    held_ += bytes;
    return true;
}

void WaveletMemoryGate::release(std::uint64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    // Waiters may want different amounts, so all are woken: a single wake could reach one that
    // still does not fit while a smaller request sleeps on. The lock is dropped first so that the
    // woken threads can take it.
    wake_.notify_all();
}

// The caller must hold mutex_, since held_ is read here without locking.
bool WaveletMemoryGate::admits(std::uint64_t bytes) const
{
    // The first request passes whatever its size; otherwise one larger than half the free memory
    // would wait forever.
    if (held_ == 0)
        return true;
    const auto freeBytes = kv::MemoryInfo::current().freeAndInactiveBytes();
    // With no figure for free memory the request is admitted. Otherwise, with 1 GiB held and 1 GiB
    // asked for, at least 4 GiB must be free.
    return !freeBytes || held_ + bytes <= *freeBytes / 2;
}

// Averages the planes into a padded square matrix, transforms it, zeroes the coefficient bands
// that the cutoff excludes and transforms back. The output is written only after the inverse
// transform succeeds, so any failure leaves it unchanged.
template <class T>
void waveletFilter(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                   std::int32_t height, std::int32_t rowLength, const WaveletParams& params)
{
    if (width < 5 || height < 5 || n < 1)
        return;
    const WaveletChoice choice = waveletChoice(params.mode, params.k);
    const std::int64_t N = waveletSide(width, height);
    // The matrix alone is counted, not GSL's workspace: a side of 1024 asks for 8 MiB.
    const std::uint64_t bytes = std::uint64_t(N) * std::uint64_t(N) * sizeof(double);
    waveletGate().acquire(bytes);
    // Gives the bytes back on every way out. It is declared before the matrix on purpose: locals
    // are destroyed in reverse order, so the matrix is freed before the gate lets another thread
    // in.
    struct Release {
        std::uint64_t bytes;
        ~Release() { waveletGate().release(bytes); }
    } release{bytes};
    std::vector<double> m;
    try {
        m.assign(std::size_t(N * N), 0.0);
    } catch (...) {
        return;
    }
    for (std::int64_t y = 0; y < height; ++y) {
        double* d = m.data() + y * N;
        for (std::int64_t k = 0; k < n; ++k) {
            const T* s = planeAt(source, k, planeBytes) + y * rowLength;
            for (std::int64_t x = 0; x < width; ++x)
                d[x] += double(s[x]);
        }
        for (std::int64_t x = 0; x < width; ++x)
            d[x] /= double(n);
        // The padding repeats the last pixel, and below the plane the last row. Zeros would put a
        // sharp step at the plane's edge, which the filter would spread back into the image.
        std::fill(d + width, d + N, d[width - 1]);
    }
    for (std::int64_t y = height; y < N; ++y)
        std::copy_n(m.data() + (height - 1) * N, N, m.data() + y * N);

    // GSL's default handler aborts the program; errors become return codes here.
    gsl_wavelet* wavelet = nullptr;
    gsl_wavelet_workspace* work = nullptr;
    // Runs once, but the setting is global and affects all use of GSL in the process.
    static const bool handlerOff = (gsl_set_error_handler_off(), true);
    (void)handlerOff;
    const gsl_wavelet_type* type = gslWaveletType(choice.typeName);
    wavelet = !type ? nullptr : gsl_wavelet_alloc(type, std::size_t(choice.member));
    work = wavelet ? gsl_wavelet_workspace_alloc(std::size_t(N)) : nullptr;
    auto cleanup = [&] {
        if (work)
            gsl_wavelet_workspace_free(work);
        if (wavelet)
            gsl_wavelet_free(wavelet);
    };
    // The order matters: the transform is reached only when both allocations succeeded. An unknown
    // wavelet type also ends here, as a null wavelet.
    if (!wavelet || !work ||
        gsl_wavelet2d_transform_forward(wavelet, m.data(), std::size_t(N), std::size_t(N), std::size_t(N), work) !=
            GSL_SUCCESS) {
        cleanup();
        return;
    }
    // For the band pass, cutoff is the centre: 64 with a passWidth of 32 keeps scales 48 to 80,
    // which among powers of two is just 64.
    const std::int64_t lo = params.lowOrHi == 2 ? params.cutoff - params.passWidth / 2 : params.cutoff;
    const std::int64_t hi = std::int64_t(params.cutoff) + params.passWidth / 2;
    // Band s covers the indices s to 2s - 1 and holds structures about N / s pixels wide. With N =
    // 1024, a cutoff of 16 and lowOrHi 0, bands 128, 256 and 512 (scales 8, 4 and 2) are cleared
    // and band 64 (scale 16) stays.
    for (std::int64_t s = 1; s <= N / 2; s *= 2) {
        const double scale = double(N / s);
        bool clear = false;
        if (params.lowOrHi == 0)
            clear = scale < double(lo);
        else if (params.lowOrHi == 1)
            clear = scale > double(lo);
        else if (params.lowOrHi == 2)
            clear = scale < double(lo) || scale > double(hi);
        if (!clear)
            continue;
        for (std::int64_t y = 0; y < N; ++y) {
            double* r = m.data() + y * N;
            // A coefficient goes if either its row or its column lies in the band: whole rows
            // inside it, and just the band's columns in the others. Index 0 belongs to no band, so
            // the coefficient at (0, 0), the coarsest smooth part, survives even a high pass.
            if (y >= s && y < 2 * s)
                std::fill(r, r + N, 0.0);
            else
                std::fill(r + s, r + 2 * s, 0.0);
        }
    }
    const int st =
        gsl_wavelet2d_transform_inverse(wavelet, m.data(), std::size_t(N), std::size_t(N), std::size_t(N), work);
    // Freed before the status is looked at, so that success and failure share the same release.
    cleanup();
    if (st != GSL_SUCCESS)
        return;
    // Only the original area is copied back and the padding is dropped. The clamp is needed
    // because removing bands can push values outside the pixel range.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            output[y * rowLength + x] = clampDouble<T>(m[std::size_t(y * N + x)]);
}

#define KD_FILTER_KERNELS(T)                                                                                      \
    template void convolve3x3<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t,            \
                                 std::int32_t, const Kernel3x3&, std::int32_t);                                   \
    template void binPixels<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t, std::int32_t, \
                               std::int32_t, std::int32_t, std::int32_t);                                         \
    template void smoothNxN<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t, std::int32_t, \
                               std::int32_t, std::int32_t);                                                       \
    template void rankFilter3x3<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t,          \
                                   std::int32_t, bool, bool);                                                     \
    template void edgePreservingSmooth<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t,   \
                                          std::int32_t);                                                          \
    template void functionFilter<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t,         \
                                    std::int32_t, std::int32_t, std::int32_t, const LutFormulaParser&);           \
    template void waveletFilter<T>(const T*, std::int64_t, std::int64_t, T*, std::int32_t, std::int32_t,          \
                                   std::int32_t, const WaveletParams&);
// The template bodies are visible only in this source file, so other files can link to the kernels
// for just these types; a new pixel type needs a line here.
KD_FILTER_KERNELS(std::uint8_t)
KD_FILTER_KERNELS(std::int8_t)
KD_FILTER_KERNELS(std::uint16_t)
KD_FILTER_KERNELS(std::int16_t)
KD_FILTER_KERNELS(std::int32_t)
KD_FILTER_KERNELS(float)
