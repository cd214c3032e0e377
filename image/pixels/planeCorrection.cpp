/*
 * Filters, shifts, mirrors, cleans and unmixes image planes held row after row without padding,
 * writing the results into memory the caller provides. Most of the work sits in templates over the
 * element type; entries that take a pixel type code choose the type through one shared helper and
 * report an unknown code as false, or as status 270 for unmixing. Larger jobs are cut into bands
 * of rows or chunks of pixels that run in parallel and write separate parts of the destination, so
 * they need no locking. Filters that look at neighbouring pixels read the source while the
 * destination is being filled, so the two must be different planes there.
 */
#include "image/pixels/planeCorrection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "containers/matT.h"
#include "numeric/boxMeanFilter.h"
#include "numeric/gaussianFilter2D.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// Runs f with a null pointer of the element type of a pixel type code; false for other codes.
template <class F>
bool withType(std::int32_t code, F&& f)
{
    // The pointer carries only a type: callers take a generic lambda's parameter, strip the
    // pointer with decltype and never read through it. Codes 2, 4 and 5 share one element type, so
    // a limit that differs between them, such as 4095 for 12-bit data, has to be chosen by code
    // and not by type.
    switch (code) {
    case 1: f(static_cast<std::uint8_t*>(nullptr)); return true;
    case 2:
    case 4:
    case 5: f(static_cast<std::uint16_t*>(nullptr)); return true;
    case 3: f(static_cast<std::int16_t*>(nullptr)); return true;
    case 6: f(static_cast<float*>(nullptr)); return true;
    case 7: f(static_cast<std::int8_t*>(nullptr)); return true;
    case 8: f(static_cast<std::int32_t*>(nullptr)); return true;
    default: return false;
    }
}

// Clamping happens in 64 bits before the narrowing cast, which would otherwise wrap: for an
// unsigned 8-bit type 300 becomes 255 and not 44, and -5 becomes 0.
template <class T>
T clampedInteger(std::int64_t v)
{
    return T(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A float result into T: truncated toward zero and held inside the type (a NaN gives 0).
template <class T>
T storeFloat(float v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return v;
    } else {
        // The test has to come first, since clamp passes a NaN through and converting a NaN to an
        // integer is undefined.
        if (std::isnan(v))
            return T(0);
        // The limits are compared in double because a float cannot hold 2147483647 exactly; it
        // would round up to 2147483648, which no longer fits a signed 32-bit pixel. A value of
        // -2.7 is stored as -2.
        const double t = std::trunc(double(v));
        return T(std::clamp<double>(t, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
    }
}

// Orders NaN above every number, so that a selection stays well defined.
template <class T>
bool below(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>)
        return a < b || (!std::isnan(a) && std::isnan(b));
    else
        return a < b;
}

// The value range a stage clamps to.
void typeRange(std::int32_t code, double& lo, double& hi)
{
    // Codes 4 and 5 stop at the data's bit depth although their words could hold 65535. Float data
    // has a range too, -10 to 10. Code 8 and unknown codes share the default; an unknown code is
    // turned down later by withType.
    switch (code) {
    case 1: lo = 0; hi = 255; break;
    case 2: lo = 0; hi = 65535; break;
    case 3: lo = -32768; hi = 32767; break;
    case 4: lo = 0; hi = 4095; break;
    case 5: lo = 0; hi = 16383; break;
    case 6: lo = -10; hi = 10; break;
    case 7: lo = -128; hi = 127; break;
    default: lo = -2147483648.0; hi = 2147483647.0; break;
    }
}

} // namespace

// ---------------------------------------------------------------- per-frame filters

template <class T>
void planeConvolve3x3(const T* source, T* destination, std::int32_t w, std::int32_t h, const std::int32_t (&kernel)[9])
{
    // Each result is the weighted sum of the 3 x 3 neighbourhood divided by the sum of the weights
    // that took part. Inner pixels divide by N, the sum of the whole kernel, and border pixels by
    // D, the sum over neighbours inside the plane. Thus a plane of constant value keeps it up to
    // the corners: with eight ones around a 4, an inner pixel of 10 gives 120 / 12 and a corner 70
    // / 7.
    if (w <= 0 || h <= 0 || !source || !destination)
        return;
    std::int64_t N = 0;
    for (std::int32_t k : kernel)
        N += k;
    // There are up to five jobs per thread, but not more than rows. Rounding the rows per job up
    // can leave late jobs with nothing: 10 rows in 8 jobs make 2 rows each, and jobs 5 to 7 start
    // at or past the end, so their loop does not run.
    const std::int64_t jobs = std::min<std::int64_t>(5 * std::max(kv::dispatch::concurrency(), 1), h);
    const std::int64_t rows = (h + jobs - 1) / jobs;
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
        const std::int64_t y0 = std::int64_t(j) * rows, y1 = std::min<std::int64_t>(y0 + rows, h);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                const bool edge = y == 0 || x == 0 || y == h - 1 || x == w - 1;
                using Sum = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
                // Integer pixels are summed exactly in 64 bits, because a 32-bit pixel times a
                // weight can already exceed 32 bits.
                Sum S = 0;
                std::int64_t D = 0;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) {
                        const std::int64_t yy = y + r - 1, xx = x + c - 1;
                        if (yy < 0 || yy >= h || xx < 0 || xx >= w)
                            continue;
                        const std::int32_t k = kernel[r * 3 + c];
                        S += Sum(k) * Sum(source[yy * w + xx]);
                        D += k;
                    }
                T& out = destination[y * w + x];
                if constexpr (std::is_floating_point_v<T>) {
                    const double d = edge ? double(D) : double(N);
                    // Floating-point planes use the same two divisors but are neither truncated
                    // nor clamped. A weight sum of zero gives 0 instead of a division by zero.
                    out = d == 0 ? T(0) : T(S / d);
                } else if (!edge) {
                    // The integer division truncates toward zero, and the clamp catches sharpening
                    // results outside the type, such as a negative sum in an unsigned plane.
                    out = N == 0 ? T(0) : clampedInteger<T>(S / N);
                } else if constexpr (std::is_unsigned_v<T>) {
                    // An unsigned border pixel becomes 0 as soon as the sum or the divisor is not
                    // positive, so two negative values cannot divide to a positive pixel here.
                    // Signed types, below, rule out only a zero divisor.
                    out = D > 0 && S > 0 ? clampedInteger<T>(S / D) : T(0);
                } else {
                    out = D != 0 ? clampedInteger<T>(S / D) : T(0);
                }
            }
    });
}

namespace {

// V is either one pixel value or a step of neighbouring pixels, so the vector loop and the pixel
// loop share one network. R is 1 or 2 here, for windows of 9 and 25 values.
template <int R, class V>
KD_NETWORK_STEP V windowMedian(V (&v)[(2 * R + 1) * (2 * R + 1)])
{
    if constexpr (R == 1)
        return medianOf9(v);
    else
        return medianOf25(v);
}

// The median of the (2R + 1)^2 window of every pixel at least R pixels from
// the edge: a step of Bytes bytes of neighbouring pixels at a time while a
// whole step fits before the last interior column, then pixel by pixel; both
// through the same network, so they give the same values.
template <class T, int R, int Bytes>
KD_NETWORK_STEP void medianRows(const T* source, T* destination, std::int64_t w, std::int64_t h)
{
    constexpr int side = 2 * R + 1, count = side * side;
    using Step = PixelLanes<T, Bytes>;
    constexpr int L = Step::count;
    for (std::int64_t y = R; y < h - R; ++y) {
        const T* rows[side];
        for (int r = 0; r < side; ++r)
            rows[r] = source + (y + r - R) * w;
        T* out = destination + y * w;
        std::int64_t x = R;
        // The last pixel of a step has its window end at column x + L - 1 + R, which must not pass
        // w - 1. With w 20, R 2 and a step of 16 pixels, the step at x = 2 reads up to column 19
        // and just fits; x then becomes 18 and the loop below has nothing left.
        for (; x + L - 1 <= w - 1 - R; x += L) {
            Step v[count];
            for (int r = 0; r < side; ++r)
                for (int c = 0; c < side; ++c)
                    std::memcpy(v[r * side + c].v, rows[r] + x + c - R, sizeof(Step));
            const Step m = windowMedian<R>(v);
            std::memcpy(out + x, m.v, sizeof(Step));
        }
        for (; x < w - R; ++x) {
            T v[count];
            for (int r = 0; r < side; ++r)
                for (int c = 0; c < side; ++c)
                    v[r * side + c] = rows[r][x + c - R];
            out[x] = windowMedian<R>(v);
        }
    }
}

// The 3 x 3 median of each row through its sorted columns: each column of
// three rows is sorted once, into a chunk of the row kept on the stack, and
// serves the three pixels whose windows hold it. Both loops are straight
// compare-exchanges that the compiler runs a vector of pixels at a time.
template <class T>
KD_NETWORK_STEP void median3x3Rows(const T* source, T* destination, std::int64_t w, std::int64_t h)
{
    // The chunk bounds the stack use for rows of any width. The two extra columns are the
    // neighbours to the left and right of the chunk's pixels.
    constexpr std::int64_t chunk = 512;
    alignas(64) T lo[chunk + 2], md[chunk + 2], hi[chunk + 2];
    for (std::int64_t y = 1; y < h - 1; ++y) {
        // The restrict qualifiers promise that the source rows and the output row do not overlap,
        // so running this filter in place is not allowed.
        const T* __restrict up = source + (y - 1) * w;
        const T* __restrict mid = up + w;
        const T* __restrict down = mid + w;
        T* __restrict out = destination + y * w;
        for (std::int64_t x0 = 1; x0 < w - 1; x0 += chunk) {
            // A chunk of n pixels needs n + 2 columns, starting one to the left. For w 1000 the
            // first chunk covers pixels 1 to 512 from columns 0 to 513, the second the remaining
            // 486 from columns 512 to 999; the two shared columns are sorted again.
            const std::int64_t n = std::min(chunk, w - 1 - x0), c0 = x0 - 1;
            for (std::int64_t k = 0; k < n + 2; ++k) {
                T a = up[c0 + k], b = mid[c0 + k], c = down[c0 + k];
                sortTriple(a, b, c);
                lo[k] = a;
                md[k] = b;
                hi[k] = c;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                // The window of pixel x0 + i consists of the sorted columns i, i + 1 and i + 2.
                // They are copied into v because the next two pixels still need the sorted
                // columns.
                T v[9] = {lo[i], md[i], hi[i], lo[i + 1], md[i + 1], hi[i + 1], lo[i + 2], md[i + 2], hi[i + 2]};
                out[x0 + i] = medianOfSortedTriples(v);
            }
        }
    }
}

// The 3 x 3 case leaves the vectorising to the compiler and so has no use for Bytes; the 5 x 5
// case steps through the row by that many bytes.
template <class T, int R, int Bytes>
KD_NETWORK_STEP void medianWindowRows(const T* source, T* destination, std::int64_t w, std::int64_t h)
{
    if constexpr (R == 1)
        median3x3Rows<T>(source, destination, w, h);
    else
        medianRows<T, R, Bytes>(source, destination, w, h);
}

template <class T, int R>
void medianRowsPlain(const T* source, T* destination, std::int64_t w, std::int64_t h)
{
    medianWindowRows<T, R, 16>(source, destination, w, h);
}

#if defined(__x86_64__)
// The same rows with the wider vector instructions of processors that have them.
template <class T, int R>
__attribute__((target("avx2"))) void medianRowsAvx2(const T* source, T* destination, std::int64_t w, std::int64_t h)
{
    medianWindowRows<T, R, 32>(source, destination, w, h);
}
#endif

template <class T, int R>
void medianWindow(const T* source, T* destination, std::int32_t w, std::int32_t h)
{
    // A plane smaller than the window in either direction has no interior pixel, and the
    // destination is left untouched. On larger planes the outer R rows and columns are not written
    // either, so the caller must fill them beforehand if they matter.
    if (h < 2 * R + 1 || w < 2 * R + 1 || !source || !destination)
        return;
#if defined(__x86_64__)
    // The processor is asked once and the answer kept. The test is essential: AVX2 instructions on
    // a processor without them end the program with an illegal instruction.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return medianRowsAvx2<T, R>(source, destination, w, h);
#endif
    medianRowsPlain<T, R>(source, destination, w, h);
}

} // namespace

// The one-pixel border of the destination keeps what it held before the call.
template <class T>
void median3x3(const T* source, T* destination, std::int32_t w, std::int32_t h)
{
    medianWindow<T, 1>(source, destination, w, h);
}

// The border that keeps its old content is two pixels wide here.
template <class T>
void median5x5(const T* source, T* destination, std::int32_t w, std::int32_t h)
{
    medianWindow<T, 2>(source, destination, w, h);
}

// Kinds 1 to 5 pick a kernel, 6 and 9 a median, 8 a box mean and 10 a Gaussian; 7 and anything
// outside 1 to 10 return false. k matters only to kinds 8 and 10. True means that kind, size and
// pixel type were accepted, not that pixels were written: a median on a plane smaller than its
// window still returns true.
bool filterSubImage(std::int32_t kind, std::int32_t k, std::int32_t pixelType, const void* source, void* destination,
                    std::int32_t w, std::int32_t h)
{
    // The weights add up to 12, 9, 4, 1 and 16. The third and fourth sharpen with negative
    // neighbours, yet their sum stays positive at the borders too: a corner of the fourth keeps 9
    // - 3 = 6, so the border divisor is never zero for these kernels.
    static constexpr std::int32_t kernels[5][9] = {{1, 1, 1, 1, 4, 1, 1, 1, 1},
                                                   {1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                   {-1, -1, -1, -1, 12, -1, -1, -1, -1},
                                                   {-1, -1, -1, -1, 9, -1, -1, -1, -1},
                                                   {1, 2, 1, 2, 4, 2, 1, 2, 1}};
    if (w <= 0 || h <= 0 || kind < 1 || kind > 10 || kind == 7)
        return false;
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        const T* s = static_cast<const T*>(source);
        T* d = static_cast<T*>(destination);
        if (kind <= 5) {
            planeConvolve3x3<T>(s, d, w, h, kernels[kind - 1]);
        } else if (kind == 6) {
            median3x3<T>(s, d, w, h);
        } else if (kind == 9) {
            median5x5<T>(s, d, w, h);
        } else {
            // The matrix views need a pointer to non-const, hence the cast; the source view itself
            // is declared const.
            const matT<T> from(const_cast<T*>(s), w, h);
            matT<T> to(d, w, h);
            if (kind == 8)
                boxMeanFilter<T, T>(from, to, k, k);
            else
                gaussianFilter2D<T>(from, to, k, 1, -1);  // mirrored borders, sigma k / (2 sqrt 2)
        }
    });
}

// ---------------------------------------------------------------- window kernels over z

namespace {

// Combines pixel i of n planes into one value, the mean or the maximum. Weights, if given, scale
// each plane about the baseline b, so a pixel equal to b stays b whatever its weight. Offsets, if
// given, shift each plane by a number of pixels in running order before it is combined.
template <class T, bool Mean>
void frameWindow(const T* const* planes, T* destination, std::uint64_t P, std::int64_t n, const float* weights,
                 const std::int32_t* offsets, float b)
{
    if (!planes || !destination || n <= 0)
        return;
    auto value = [&](std::int64_t k, std::uint64_t at) {
        // All types are computed in float, which holds whole numbers exactly up to 16777216;
        // larger 32-bit pixels lose their lowest bits.
        const float x = float(planes[k][at]);
        return weights ? (x - b) * weights[k] + b : x;
    };
    // The mean divides by the number of planes, not by the sum of the weights. Values 10, 20 and
    // 31 give about 20.33, stored as 20 in an integer plane.
    const float r = 1.0f / float(n);
    auto plain = [&](std::uint64_t i) {
        float out = value(0, i);
        for (std::int64_t k = 1; k < n; ++k) {
            const float v = value(k, i);
            // A comparison with NaN is false, so a NaN in the first plane would otherwise stay the
            // maximum. The second condition lets the first real number replace it; the result is
            // NaN only if all planes hold NaN there.
            if constexpr (Mean)
                out += v;
            else if (v > out || (std::isnan(out) && !std::isnan(v)))
                out = v;
        }
        if constexpr (Mean)
            out *= r;
        destination[i] = storeFloat<T>(out);
    };
    if (!offsets) {
        // Only whole chunks go to the threads, and the loop after them does the rest on the
        // calling thread: 20000 pixels make two chunks of 8192 and leave 3616.
        constexpr std::uint64_t chunk = 8192;
        kv::dispatch::parallelFor(std::size_t(P / chunk), [&](std::size_t c) {
            for (std::uint64_t i = std::uint64_t(c) * chunk; i < (std::uint64_t(c) + 1) * chunk; ++i)
                plain(i);
        });
        for (std::uint64_t i = P / chunk * chunk; i < P; ++i)
            plain(i);
        return;
    }
    for (std::uint64_t i = 0; i < P; ++i) {
        float out = 0;
        std::int64_t m = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            // With offsets each plane may miss a given pixel. Planes whose shifted index falls
            // before or after the plane are skipped, and m counts those that remain.
            const std::int64_t at = std::int64_t(i) + offsets[k];
            if (at < 0 || at >= std::int64_t(P))
                continue;
            const float v = value(k, std::uint64_t(at));
            // The first plane that contributes has to set the maximum whatever its value; the
            // starting 0 would otherwise win over negative pixels.
            if constexpr (Mean) {
                out += v;
            } else if (m == 0 || v > out || (std::isnan(out) && !std::isnan(v))) {
                out = v;
            }
            ++m;
        }
        // The mean is taken over the planes that contributed: if one of five falls outside, the
        // sum is divided by 4, which keeps the border from darkening. Where no plane contributes
        // the pixel becomes 0.
        if constexpr (Mean)
            out = m == 0 ? 0.0f : out / float(m);
        destination[i] = m == 0 ? T(0) : storeFloat<T>(out);
    }
}

} // namespace

template <class T>
void frameMeanKernel(const T* const* planes, T* destination, std::uint64_t P, std::int64_t n, const float* weights,
                     const std::int32_t* offsets, float b)
{
    frameWindow<T, true>(planes, destination, P, n, weights, offsets, b);
}

// Weighted values are compared in float, before truncation to the pixel type, so planes that
// differ by less than one grey level are still ranked.
template <class T>
void frameMaxKernel(const T* const* planes, T* destination, std::uint64_t P, std::int64_t n, const float* weights,
                    const std::int32_t* offsets, float b)
{
    frameWindow<T, false>(planes, destination, P, n, weights, offsets, b);
}

// The plane pointers are reinterpreted as pointers to the element type, so all planes must really
// hold the given pixel type. Missing planes or an n below 1 leave the destination unchanged but
// still return true.
bool frameWindowKernel(bool mean, std::int32_t pixelType, const void* const* planes, void* destination,
                       std::uint64_t P, std::int64_t n, const float* weights, const std::int32_t* offsets, float b)
{
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        const auto* p = reinterpret_cast<const T* const*>(planes);
        if (mean)
            frameMeanKernel<T>(p, static_cast<T*>(destination), P, n, weights, offsets, b);
        else
            frameMaxKernel<T>(p, static_cast<T*>(destination), P, n, weights, offsets, b);
    });
}

// ---------------------------------------------------------------- single-plane corrections, mirror

bool scaleAboutBaseline(std::int32_t pixelType, const void* source, void* destination, std::int64_t count, double f,
                        double b)
{
    // The limits depend on the code, because 12-bit and 14-bit data share their element type with
    // full 16-bit data.
    double lo = 0, hi = 0;
    typeRange(pixelType, lo, hi);
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        const T* s = static_cast<const T*>(source);
        T* d = static_cast<T*>(destination);
        for (std::int64_t i = 0; i < count; ++i) {
            // The distance to the baseline is scaled and the baseline itself stays. With b 100 and
            // f 1.5 an 8-bit pixel of 90 becomes 85, and 220 would become 280 and is held at 255.
            // Each result depends on its own pixel alone, so source and destination may be the
            // same plane.
            double v = b + f * (double(s[i]) - b);
            // A NaN becomes the lower limit, which is -10 for float data; clamp alone would let it
            // through to the integer conversion.
            v = std::isnan(v) ? lo : std::clamp(v, lo, hi);
            if constexpr (std::is_floating_point_v<T>)
                d[i] = T(v);
            else
                d[i] = T(std::trunc(v));
        }
    });
}

// Pixels are moved as opaque groups of bytes, so any pixel size works. Column x takes column w - 1
// - x: with w 4 the order 0 1 2 3 becomes 3 2 1 0. The planes must differ, since in place the left
// half would be overwritten before the right half has read it.
void mirrorRows(const void* source, void* destination, std::int32_t w, std::int32_t h, int bytesPerPixel)
{
    if (w <= 0 || h <= 0 || !source || !destination)
        return;
    const auto* s = static_cast<const unsigned char*>(source);
    auto* d = static_cast<unsigned char*>(destination);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            std::memcpy(d + (y * w + x) * bytesPerPixel, s + (y * w + (w - 1 - x)) * bytesPerPixel,
                        std::size_t(bytesPerPixel));
}

// ---------------------------------------------------------------- rigid shift and rotation

std::int64_t wholePixelShift(double s)
{
    // Halves round away from zero, so 2.5 moves by 3 and -2.5 by -3, which keeps opposite shifts
    // symmetrical.
    return std::int64_t(std::round(s));
}

// Fills rows first to last of the destination by looking up, for each output pixel, the source
// position it comes from. Rows are counted in the coordinates of r, and both planes start at the
// top left corner of r, so y0 and x0 are subtracted for every access. Bands may run at the same
// time because each writes only its own rows.
template <class T>
void shiftRotateRows(const T* source, T* destination, const rectT<int>& r, std::int32_t first, std::int32_t last,
                     double cx, double cy, double sx, double sy, double angle)
{
    // A rectangle may have a negative width or height, its origin then lying at the right or
    // bottom; these lines turn it into a half-open range in ascending order.
    const std::int64_t x0 = r.o.x + std::min(r.s.x, 0), xEnd = r.o.x + std::max(r.s.x, 0);
    const std::int64_t y0 = r.o.y + std::min(r.s.y, 0), yEnd = r.o.y + std::max(r.s.y, 0);
    const std::int64_t W = std::abs(r.s.x);
    if (first > last || W == 0 || !source || !destination)
        return;
    T* out = destination + (first - y0) * W;
    if (angle == 0) {
        // The shift to the nearest whole pixel, the same wherever the sub-image
        // lies: an estimate of -1.99998 moves by -2.
        const std::int64_t dx = wholePixelShift(sx), dy = wholePixelShift(sy);
        for (std::int64_t y = first; y <= last; ++y, out += W) {
            // Zeroing the whole row first covers both a source row outside the sub-image and the
            // columns that the copy below does not reach.
            std::fill(out, out + W, T(0));
            const std::int64_t from = y + dy;
            if (from < y0 || from >= yEnd)
                continue;
            // The copied span holds the output columns whose source column c + dx exists. For 10
            // columns from 0, dx 3 fills columns 0 to 6 from 3 to 9, and dx -2 fills 2 to 9 from 0
            // to 7. A shift of the full width or more leaves c1 at or below c0, and nothing is
            // copied.
            const std::int64_t c0 = std::max(x0, x0 - dx), c1 = std::min(xEnd, xEnd - dx);
            if (c1 > c0)
                std::memcpy(out + (c0 - x0), source + (from - y0) * W + (c0 + dx - x0), std::size_t(c1 - c0) * sizeof(T));
        }
        return;
    }
    const double sn = std::sin(angle), cs = std::cos(angle);
    // The source position of the first pixel of row first: shift, then rotation about (cx, cy).
    // From there one column to the right adds (cs, sn) and one row down adds (-sn, cs), so the
    // sine and cosine are computed once per call.
    double rowX = cx + (double(x0) - cx + sx) * cs - (double(first) - cy + sy) * sn;
    double rowY = cy + (double(x0) - cx + sx) * sn + (double(first) - cy + sy) * cs;
    for (std::int64_t y = first; y <= last; ++y, out += W) {
        double X = rowX, Y = rowY;
        for (std::int64_t x = 0; x < W; ++x, X += cs, Y += sn) {
            // Interpolation also reads the pixel to the right and the one below, so positions must
            // end at xEnd - 2 and yEnd - 2. With 10 columns from 0, X = 8 reads columns 8 and 9,
            // while 8.5 already gives 0. The negated form also sends a NaN position to 0.
            if (!(X >= double(x0) && X <= double(xEnd - 2) && Y >= double(y0) && Y <= double(yEnd - 2))) {
                out[x] = T(0);
                continue;
            }
            const std::int64_t ix = std::int64_t(X), iy = std::int64_t(Y);
            const T* p = source + (iy - y0) * W + (ix - x0);
            const T s00 = p[0], s01 = p[1], s10 = p[W], s11 = p[W + 1];
            if constexpr (std::is_floating_point_v<T>) {
                const float fx = float(X - double(ix)), fy = float(Y - double(iy));
                out[x] = (s00 * (1 - fx) + s01 * fx) * (1 - fy) + (s10 * (1 - fx) + s11 * fx) * fy;
            } else {
                // Integer pixels are blended in steps of 1/256. The four weights add up to 65536,
                // which the division removes again. For X = 3.25 on a whole row, F is 64 and G is
                // 0: pixels 100 and 200 give (192 * 100 + 64 * 200) * 256 / 65536 = 125.
                const std::int64_t F = std::int64_t(256.0 * X) - 256 * ix, G = std::int64_t(256.0 * Y) - 256 * iy;
                const std::int64_t v = (((256 - F) * s00 + F * s01) * (256 - G) + ((256 - F) * s10 + F * s11) * G) / 65536;
                out[x] = T(v);
            }
        }
        rowX -= sn;
        rowY += cs;
    }
}

bool shiftRotateSubImage(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                         double sx, double sy, double angle)
{
    const std::int64_t bands = std::max(kv::dispatch::concurrency(), 1);
    const std::int64_t height = r.s.y;
    // Rounding up by one makes sure the bands cover all rows: 10 rows in 4 bands make bands of 3,
    // 3, 3 and 1. When the rows run out early, the later bands have from above to and do nothing,
    // as does an empty rectangle.
    const std::int64_t perBand = std::abs(height) / bands + 1;
    const std::int64_t first = r.o.y + std::min<std::int64_t>(height, 0), last = r.o.y + std::max<std::int64_t>(height, 0) - 1;
    const double cx = -(double(r.o.x) + std::min(r.s.x, 0)), cy = -(double(r.o.y) + std::min(r.s.y, 0));
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        kv::dispatch::parallelFor(std::size_t(bands), [&](std::size_t a) {
            const std::int64_t from = first + std::int64_t(a) * perBand;
            const std::int64_t to = std::min(first + (std::int64_t(a) + 1) * perBand - 1, last);
            if (from <= to)
                shiftRotateRows<T>(static_cast<const T*>(source), static_cast<T*>(destination), r,
                                   std::int32_t(from), std::int32_t(to), cx, cy, sx, sy, angle);
        });
    });
}

// ---------------------------------------------------------------- outliers

template <class T>
std::int64_t Rank<T>::add(T v)
{
    // The list stays in ascending order after each insertion. When it cannot grow, the status is
    // returned and the value is not inserted.
    const std::int64_t n = this->count();
    if (const std::int64_t status = this->resize(n + 1, false); status != 0)
        return status;
    T* d = this->data();
    // The search runs from the top down to the first smaller element, so a new value goes in front
    // of its equals: adding 5 to 3 5 5 9 puts it at index 1.
    std::int64_t at = n;
    while (at > 0 && !(d[at - 1] < v))
        --at;
    std::memmove(d + at + 1, d + at, std::size_t(n - at) * sizeof(T));
    d[at] = v;
    return 0;
}

template <class T>
void Rank<T>::remove(T v)
{
    // Takes out one occurrence only, since equal pixels of a window are stored separately. Closing
    // the gap keeps the order, and a value that is not in the list changes nothing.
    const std::int64_t n = this->count();
    T* d = this->data();
    for (std::int64_t i = 0; i < n; ++i)
        if (d[i] == v) {
            std::memmove(d + i, d + i + 1, std::size_t(n - i - 1) * sizeof(T));
            this->resize(n - 1, false);
            return;
        }
}

// Replaces pixels that stand out from the median of their surroundings. The window slides along a
// row and its sorted list is updated by one column in and one column out, instead of being sorted
// anew for each pixel. Medians and comparisons use the source alone, so a replaced pixel does not
// affect its neighbours.
template <class T>
void removeOutliers(const T* source, T* destination, const rectT<int>& r, std::int32_t radius, double threshold)
{
    const std::int64_t W = std::abs(r.s.x), H = std::abs(r.s.y);
    if (!source || !destination)
        return;
    // Without a usable radius, or when the window is as wide or high as the plane, the plane is
    // copied unchanged. The size test also guarantees that the columns filled in ahead of each row
    // exist.
    if (radius < 1 || W <= 2 * std::int64_t(radius) || H <= 2 * std::int64_t(radius)) {
        std::memcpy(destination, source, std::size_t(W * H) * sizeof(T));
        return;
    }
    const std::int64_t N = std::max(kv::dispatch::concurrency(), 1);
    const std::int64_t B = H / N + 1;
    kv::dispatch::parallelFor(std::size_t(N), [&](std::size_t band) {
        // Each band owns its list, so the threads share nothing but the source, which they only
        // read.
        Rank<T> rank;
        const std::int64_t y0 = std::int64_t(band) * B, y1 = std::min(y0 + B, H);
        for (std::int64_t y = y0; y < y1; ++y) {
            rank.clear();
            const std::int64_t r0 = std::max<std::int64_t>(y - radius, 0), r1 = std::min<std::int64_t>(y + radius, H - 1);
            // Only the first radius columns are loaded here; the step at x = 0 adds column radius
            // and completes the first window. Rows beyond the top or bottom are left out, so
            // windows there are smaller.
            for (std::int64_t c = 0; c < radius; ++c)
                for (std::int64_t rr = r0; rr <= r1; ++rr)
                    rank.add(source[rr * W + c]);
            for (std::int64_t x = 0; x < W; ++x) {
                // At pixel x the list holds columns x - radius to x + radius, cut off at the
                // plane's edges. With radius 2, x = 0 sees columns 0 to 2 and x = 3 sees 1 to 5.
                // The values removed at the end of the step must be those added earlier, so r0 and
                // r1 stay fixed for the row.
                if (x + radius < W)
                    for (std::int64_t rr = r0; rr <= r1; ++rr)
                        rank.add(source[rr * W + x + radius]);
                const T p = source[y * W + x];
                if (rank.count() == 0) {  // no storage for the window: the pixel stays
                    destination[y * W + x] = p;
                    continue;
                }
                const T m = rank.median();
                // The sign of the threshold selects the direction. With a median of 100, a
                // threshold of 50 replaces pixels from 150 upward, and -50 replaces those below
                // 50. A threshold of 0 raises pixels below the median to it.
                const double limit = double(m) + threshold;
                const bool replace = threshold > 0 ? double(p) >= limit : double(p) < limit;
                destination[y * W + x] = replace ? m : p;
                if (x >= radius)
                    for (std::int64_t rr = r0; rr <= r1; ++rr)
                        rank.remove(source[rr * W + x - radius]);
            }
        }
    });
}

bool removeOutliersOfType(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                          std::int32_t radius, double threshold)
{
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        removeOutliers<T>(static_cast<const T*>(source), static_cast<T*>(destination), r, radius, threshold);
    });
}

// ---------------------------------------------------------------- row window

template <class T>
void rowWindowMean(const T* source, T* destination, const rectT<int>& r, std::int64_t n)
{
    // Output row y is the mean of source rows y to y + n - 1, cut off at the last row. One running
    // sum per column gains the row that enters and loses the row that leaves, so the cost does not
    // grow with n. Source and destination must differ, since an output row is written one step
    // before the same source row is subtracted.
    const std::int64_t W = std::abs(r.s.x), H = std::abs(r.s.y);
    if (!source || !destination || W == 0 || H == 0 || n + H - 1 <= 0)
        return;
    using Sum = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
    // Integer sums are kept in 64 bits, so adding and subtracting rows leaves no rounding error
    // behind. If the memory for them is lacking, the destination stays unchanged.
    std::vector<Sum> acc;
    try {
        acc.assign(std::size_t(W), Sum(0));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::int32_t c = 0;
    // Step f adds row f, drops row f - n and writes row f - n + 1. With 5 rows and n 3 the steps
    // run to 6: output 0 averages rows 0 to 2, output 3 rows 3 and 4, and output 4 row 4 alone,
    // with c counting 3, 2 and 1 rows.
    for (std::int64_t f = 0; f <= n + H - 2; ++f) {
        if (f >= n) {
            const T* row = source + (f - n) * W;
            for (std::int64_t x = 0; x < W; ++x)
                acc[std::size_t(x)] -= Sum(row[x]);
            --c;
        }
        if (f < H) {
            const T* row = source + f * W;
            for (std::int64_t x = 0; x < W; ++x)
                acc[std::size_t(x)] += Sum(row[x]);
            ++c;
        }
        if (f >= n - 1) {
            T* out = destination + (f - n + 1) * W;
            if constexpr (std::is_floating_point_v<T>) {
                const float reciprocal = float(1.0 / double(c));
                for (std::int64_t x = 0; x < W; ++x)
                    out[x] = T(acc[std::size_t(x)] * double(reciprocal));
            } else {
                for (std::int64_t x = 0; x < W; ++x)
                    out[x] = T(acc[std::size_t(x)] / c);
            }
        }
    }
}

// True says only that the pixel type is known; an empty rectangle returns true as well with
// nothing written.
bool rowWindowMeanOfType(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                         std::int64_t n)
{
    return withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        rowWindowMean<T>(static_cast<const T*>(source), static_cast<T*>(destination), r, n);
    });
}

// ---------------------------------------------------------------- channel unmixing

int gaussj(double* a, int n, double* b, int m)
{
    // Gauss-Jordan elimination with full pivoting, in place: a becomes its inverse and the m
    // columns of b become the solutions. Both are stored row by row. With m 0 the loops over b do
    // not run, so b may be null. On 256 both arrays are left partly reduced and must not be used.
    if (n <= 0)
        return 0;
    const std::size_t size = std::size_t(n);
    std::vector<int> ipiv(size, 0), indxr(size), indxc(size);
    auto A = [&](int r, int c) -> double& { return a[std::size_t(r) * std::size_t(n) + std::size_t(c)]; };
    auto B = [&](int r, int c) -> double& { return b[std::size_t(r) * std::size_t(m) + std::size_t(c)]; };
    for (int i = 0; i < n; ++i) {
        // The pivot is the largest element among rows and columns not yet used, which limits
        // rounding errors. The comparison accepts equality, so a remainder of zeros still picks an
        // unused column, and the test below then reports it as singular.
        double big = 0;
        int irow = 0, icol = 0;
        for (int k = 0; k < n; ++k) {
            if (ipiv[std::size_t(k)] == 1)
                continue;
            for (int l = 0; l < n; ++l)
                if (ipiv[std::size_t(l)] == 0 && std::abs(A(k, l)) >= big) {
                    big = std::abs(A(k, l));
                    irow = k;
                    icol = l;
                }
        }
        ++ipiv[std::size_t(icol)];
        // Swapping rows brings the pivot onto the diagonal. The pair of indices is recorded,
        // because the inverse built in a then has its columns in the wrong order.
        if (irow != icol) {
            for (int l = 0; l < n; ++l)
                std::swap(A(irow, l), A(icol, l));
            for (int l = 0; l < m; ++l)
                std::swap(B(irow, l), B(icol, l));
        }
        indxr[std::size_t(i)] = irow;
        indxc[std::size_t(i)] = icol;
        if (A(icol, icol) == 0 || !std::isfinite(A(icol, icol)))
            return 256;
        const double p = 1.0 / A(icol, icol);
        // Putting 1 in place of the pivot before scaling leaves 1 / pivot there, so the inverse
        // grows in the space of the matrix: a single element 4 becomes 0.25. The zero written into
        // the other rows further down serves the same purpose.
        A(icol, icol) = 1;
        for (int l = 0; l < n; ++l)
            A(icol, l) *= p;
        for (int l = 0; l < m; ++l)
            B(icol, l) *= p;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol)
                continue;
            const double t = A(ll, icol);
            A(ll, icol) = 0;
            for (int l = 0; l < n; ++l)
                A(ll, l) -= A(icol, l) * t;
            for (int l = 0; l < m; ++l)
                B(ll, l) -= B(icol, l) * t;
        }
    }
    // The swaps are undone on the columns, last one first. For rows (0, 2) and (4, 0) the
    // elimination swaps rows 1 and 0 and ends with 0.25 and 0.5 on the diagonal; swapping the
    // columns back gives the inverse (0, 0.25) and (0.5, 0).
    for (int i = n - 1; i >= 0; --i)
        if (indxr[std::size_t(i)] != indxc[std::size_t(i)])
            for (int k = 0; k < n; ++k)
                std::swap(A(k, indxr[std::size_t(i)]), A(k, indxc[std::size_t(i)]));
    return 0;
}

// Inverts the mixing matrix and applies it to the part of each pixel above its background. A
// missing third source means two channels, which use elements 0, 1, 3 and 4 of the 3 x 3 layout.
template <class T>
int unmixChannels(const T* const (&sources)[3], T* const (&destinations)[3], std::int64_t offset,
                  const ChannelBackground (&background)[3], std::int64_t count, const double (&matrix)[9],
                  bool noClamp)
{
    const int channels = sources[2] ? 3 : 2;
    for (int c = 0; c < channels; ++c)
        if (!sources[c] || !destinations[c])
            return 256;
    double W[9];
    bool singular = false;
    if (channels == 2) {
        const double det = matrix[0] * matrix[4] - matrix[1] * matrix[3];
        singular = det == 0 || !std::isfinite(det);
        if (!singular) {
            W[0] = matrix[4] / det;
            W[1] = -matrix[1] / det;
            W[3] = -matrix[3] / det;
            W[4] = matrix[0] / det;
        }
    } else {
        std::copy(std::begin(matrix), std::end(matrix), W);
        singular = gaussj(W, 3, nullptr, 0) != 0;
    }
    if (singular) {
        // The destinations still receive the measured values, so they hold a usable picture
        // although 256 is returned. The move is skipped where a channel is processed in place.
        errorf("The unmixing matrix is singular: the channels are left as they are.");
        // The planes stay as they were taken, not unmixed.
        for (int c = 0; c < channels; ++c)
            if (destinations[c] + offset != sources[c] + offset)
                std::memmove(destinations[c] + offset, sources[c] + offset, std::size_t(count) * sizeof(T));
        return 256;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        // All channels of a pixel are read before one is written, which allows the destinations to
        // be the sources themselves.
        double d[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        for (int c = 0; c < channels; ++c) {
            const T* plane = static_cast<const T*>(background[c].plane);
            // A background plane starts at the first processed pixel, so it is indexed by i
            // without the offset that the channels need. It must have the same element type as the
            // channels.
            b[c] = plane ? double(plane[i]) : background[c].constant;
            d[c] = double(sources[c][offset + i]) - b[c];
        }
        for (int c = 0; c < channels; ++c) {
            double u = 0;
            for (int k = 0; k < channels; ++k)
                u += W[c * 3 + k] * d[k];
            // The background is added back after unmixing. With rows (1, 0.2) and (0.1, 1) and a
            // background of 10, measured values 120 and 70 give differences 110 and 60, unmixed to
            // 100 and 50, and so results of 110 and 60.
            const double out = b[c] + u;
            T& o = destinations[c][offset + i];
            if constexpr (std::is_floating_point_v<T>) {
                o = T(out);
            } else {
                // Without noClamp a negative result becomes 0 even in a signed type; with it,
                // signed types keep negative values and only the type's own limits apply.
                double v = !noClamp && out < 0 ? 0.0 : out;
                v = std::isnan(v) ? 0.0
                                  : std::clamp(std::trunc(v), double(std::numeric_limits<T>::min()),
                                               double(std::numeric_limits<T>::max()));
                o = T(v);
            }
        }
    }
    return 0;
}

int unmixChannelsOfType(std::int32_t pixelType, const void* const (&sources)[3], void* const (&destinations)[3],
                        std::int64_t offset, const ChannelBackground (&background)[3], std::int64_t count,
                        const double (&matrix)[9])
{
    // Signed and float types may hold negative results. Status 270 remains if the pixel type is
    // unknown, as the lambda then does not run.
    const bool noClamp = pixelType == 3 || pixelType == 6 || pixelType == 7 || pixelType == 8;
    int status = 270;
    withType(pixelType, [&](auto* t) {
        using T = std::remove_pointer_t<decltype(t)>;
        const T* const s[3] = {static_cast<const T*>(sources[0]), static_cast<const T*>(sources[1]),
                               static_cast<const T*>(sources[2])};
        T* const d[3] = {static_cast<T*>(destinations[0]), static_cast<T*>(destinations[1]),
                         static_cast<T*>(destinations[2])};
        status = unmixChannels<T>(s, d, offset, background, count, matrix, noClamp);
    });
    return status;
}

// The template bodies exist only in this source file, so other files can link only against the
// types instantiated here. The list matches the element types withType hands out; a new one has to
// be added in both places.
#define KD_PLANE_CORRECTION(T)                                                                                         \
    template void planeConvolve3x3<T>(const T*, T*, std::int32_t, std::int32_t, const std::int32_t (&)[9]);            \
    template void median3x3<T>(const T*, T*, std::int32_t, std::int32_t);                                               \
    template void median5x5<T>(const T*, T*, std::int32_t, std::int32_t);                                               \
    template void frameMeanKernel<T>(const T* const*, T*, std::uint64_t, std::int64_t, const float*,                   \
                                     const std::int32_t*, float);                                                      \
    template void frameMaxKernel<T>(const T* const*, T*, std::uint64_t, std::int64_t, const float*,                    \
                                    const std::int32_t*, float);                                                       \
    template void shiftRotateRows<T>(const T*, T*, const rectT<int>&, std::int32_t, std::int32_t, double, double,       \
                                     double, double, double);                                                          \
    template class Rank<T>;                                                                                            \
    template void removeOutliers<T>(const T*, T*, const rectT<int>&, std::int32_t, double);                            \
    template void rowWindowMean<T>(const T*, T*, const rectT<int>&, std::int64_t);                                   \
    template int unmixChannels<T>(const T* const (&)[3], T* const (&)[3], std::int64_t,                                \
                                  const ChannelBackground (&)[3], std::int64_t, const double (&)[9], bool);
KD_PLANE_CORRECTION(std::uint8_t)
KD_PLANE_CORRECTION(std::int8_t)
KD_PLANE_CORRECTION(std::uint16_t)
KD_PLANE_CORRECTION(std::int16_t)
KD_PLANE_CORRECTION(std::int32_t)
KD_PLANE_CORRECTION(float)
