#include "numeric/gaussianFilter2D.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/dispatch.h"

heapT<float> gaussianKernel(std::int32_t n, double sigma)
{
    heapT<float> taps;
    if (n <= 0 || taps.allocate(n, false) != 0)
        return taps;
    // Taps and their sum in single precision; the normalising factor in double.
    const float s = float(sigma);
    const float c = 1.0f / ((s + s) * s);
    float sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const float d = float(i - n / 2);
        const float t = std::exp(-(d * d) * c);
        taps.data()[i] = t;
        sum += t;
    }
    const double f = 1.0 / double(sum);
    for (std::int32_t i = 0; i < n; ++i)
        taps.data()[i] = float(double(taps.data()[i]) * f);
    return taps;
}

namespace {

// The index a sample j of a line of n reads (any distance from the line).
std::int64_t borderIndex(std::int64_t j, std::int64_t n, bool mirror)
{
    if (n == 1)
        return 0;
    if (!mirror)
        return std::clamp<std::int64_t>(j, 0, n - 1);
    const std::int64_t period = 2 * (n - 1);
    j %= period;
    if (j < 0)
        j += period;
    return j < n ? j : period - j;
}

template <class T>
T storeSum(float v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        if (std::isnan(v))
            return T(0);
        const double t = std::trunc(double(v));
        return T(std::clamp<double>(t, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
    }
}

// A row of sums into the type: storeSum's values, for 8- and 16-bit types by
// a clamp in float and a conversion that truncates, which run a vector at a time.
template <class T>
void storeRow(const float* s, T* out, std::int64_t w)
{
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        constexpr float lo = float(std::numeric_limits<T>::min()), hi = float(std::numeric_limits<T>::max());
        for (std::int64_t x = 0; x < w; ++x) {
            float v = s[x] == s[x] ? s[x] : 0.0f;
            v = v < lo ? lo : v;
            v = v > hi ? hi : v;
            out[x] = T(std::int32_t(v));
        }
    } else {
        for (std::int64_t x = 0; x < w; ++x)
            out[x] = storeSum<T>(s[x]);
    }
}

// acc[x] += k[i] * p[x + i * step] for the taps i = 0 .. n - 1 in that order,
// for x = from .. to - 1: up to four taps in one pass over the row, each sum
// still added tap after tap.
inline void taps(const float* p, float* acc, const float* k, std::int64_t n, std::int64_t from, std::int64_t to,
                 std::int64_t step = 1)
{
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float k0 = k[i], k1 = k[i + 1], k2 = k[i + 2], k3 = k[i + 3];
        const float* p0 = p + i * step;
        const float* p1 = p0 + step;
        const float* p2 = p1 + step;
        const float* p3 = p2 + step;
        for (std::int64_t x = from; x < to; ++x) {
            float s = acc[x];
            s += k0 * p0[x];
            s += k1 * p1[x];
            s += k2 * p2[x];
            s += k3 * p3[x];
            acc[x] = s;
        }
    }
    for (; i < n; ++i) {
        const float ki = k[i];
        const float* pi = p + i * step;
        for (std::int64_t x = from; x < to; ++x)
            acc[x] += ki * pi[x];
    }
}

} // namespace

template <class T>
void gaussianFilter2D(const matT<T>& source, matT<T>& destination, std::int32_t n, std::int32_t borderMode,
                      double sigma)
{
    const std::int64_t W = std::max<std::int64_t>(source.w_, 0), H = std::max<std::int64_t>(source.h_, 0);
    if (W == 0 || H == 0 || !source.data() || !destination.data())
        return;
    const std::int64_t sIn = source.strideX_, sOut = destination.strideX_;
    // The blocks read rows of the source that other blocks write: a source
    // that shares storage with the destination is read from a copy of it.
    const std::less<const T*> before;
    const T* sourceEnd = source.data() + (H - 1) * sIn + W;
    const T* destinationEnd = destination.data() + (H - 1) * sOut + W;
    if (n > 1 && before(source.data(), destinationEnd) && before(destination.data(), sourceEnd)) {
        std::vector<T> copy;
        try {
            copy.resize(std::size_t(W * H));
        } catch (const std::bad_alloc&) {
            return;  // the plane stays as it was
        }
        for (std::int64_t y = 0; y < H; ++y)
            std::copy(source.data() + y * sIn, source.data() + y * sIn + W, copy.data() + y * W);
        gaussianFilter2D<T>(matT<T>(copy.data(), W, H), destination, n, borderMode, sigma);
        return;
    }
    if (n <= 1) {
        for (std::int64_t y = 0; y < H; ++y)
            std::copy(source.data() + y * sIn, source.data() + y * sIn + W, destination.data() + y * sOut);
        return;
    }
    if (sigma < 0)
        sigma = double(n) * 0.3535533905932738;
    const heapT<float> kernel = gaussianKernel(n, sigma);
    if (!kernel.data())
        return;
    const float* k = kernel.data();
    const std::int64_t c = n / 2;
    const bool mirror = borderMode == 1;
    // Blocks of output rows, each with the row pass of the rows its column
    // taps read in a scratch of its thread; every sum is added in the same
    // order as tap by tap for one pixel, so the results do not depend on the
    // blocks.
    const std::int64_t block = std::max<std::int64_t>(32, 2 * std::int64_t(n));
    const std::int64_t blocks = (H + block - 1) / block;
    kv::dispatch::parallelFor(std::size_t(blocks), [&](std::size_t bb) {
        const std::int64_t y0 = std::int64_t(bb) * block, y1 = std::min(H, y0 + block);
        const std::int64_t count = y1 - y0 + n - 1;
        thread_local std::vector<float> scratch;
        try {
            if (scratch.size() < std::size_t((count + 2) * W))
                scratch.resize(std::size_t((count + 2) * W));
        } catch (const std::bad_alloc&) {
            return;  // the block stays as it was
        }
        float* rows = scratch.data();
        float* acc = rows + count * W;
        float* line = acc + W;
        // Rows: the taps of pixel x read x - c .. x - c + n - 1; away from the
        // ends over the row converted to float once, up to four taps a pass.
        const std::int64_t lo = std::min(W, c), hi = std::max(lo, W - n + c + 1);
        for (std::int64_t t = 0; t < count; ++t) {
            const T* in = source.data() + borderIndex(y0 - c + t, H, mirror) * sIn;
            float* out = rows + t * W;
            auto edge = [&](std::int64_t x) {
                float s = 0;
                for (std::int64_t i = 0; i < n; ++i)
                    s += k[i] * float(in[borderIndex(x - c + i, W, mirror)]);
                out[x] = s;
            };
            for (std::int64_t x = 0; x < lo; ++x)
                edge(x);
            if (hi > lo) {
                for (std::int64_t x = 0; x < W; ++x)
                    line[x] = float(in[x]);
                for (std::int64_t x = lo; x < hi; ++x)
                    out[x] = 0.0f;
                taps(line - c, out, k, n, lo, hi);
            }
            for (std::int64_t x = hi; x < W; ++x)
                edge(x);
        }
        // Columns, a row of results at a time, up to four taps a pass.
        for (std::int64_t y = y0; y < y1; ++y) {
            std::fill(acc, acc + W, 0.0f);
            taps(rows + (y - y0) * W, acc, k, n, 0, W, W);
            storeRow(acc, destination.data() + y * sOut, W);
        }
    });
}

#define KD_GAUSSIAN_2D(T) \
    template void gaussianFilter2D<T>(const matT<T>&, matT<T>&, std::int32_t, std::int32_t, double);
KD_GAUSSIAN_2D(float)
KD_GAUSSIAN_2D(std::uint16_t)
KD_GAUSSIAN_2D(std::uint8_t)
KD_GAUSSIAN_2D(std::int8_t)
KD_GAUSSIAN_2D(std::int16_t)
KD_GAUSSIAN_2D(std::int32_t)
