#include "numeric/gaussianFilter2D.h"

#include <algorithm>
#include <cmath>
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

} // namespace

template <class T>
void gaussianFilter2D(const matT<T>& source, matT<T>& destination, std::int32_t n, std::int32_t borderMode,
                      double sigma)
{
    const std::int64_t W = std::max<std::int64_t>(source.w_, 0), H = std::max<std::int64_t>(source.h_, 0);
    if (W == 0 || H == 0 || !source.data() || !destination.data())
        return;
    const std::int64_t sIn = source.strideX_, sOut = destination.strideX_;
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
    std::vector<float> rows;
    try {
        rows.assign(std::size_t(W * H), 0.0f);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Rows: the taps of pixel x read x - c .. x - c + n - 1.
    kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t yy) {
        const std::int64_t y = std::int64_t(yy);
        const T* in = source.data() + y * sIn;
        float* out = rows.data() + y * W;
        for (std::int64_t x = 0; x < W; ++x) {
            float s = 0;
            if (x - c >= 0 && x - c + n - 1 < W) {
                const T* p = in + (x - c);
                for (std::int64_t i = 0; i < n; ++i)
                    s += k[i] * float(p[i]);
            } else {
                for (std::int64_t i = 0; i < n; ++i)
                    s += k[i] * float(in[borderIndex(x - c + i, W, mirror)]);
            }
            out[x] = s;
        }
    });
    // Columns, a row of results at a time.
    kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t yy) {
        const std::int64_t y = std::int64_t(yy);
        std::vector<float> acc(std::size_t(W), 0.0f);
        for (std::int64_t i = 0; i < n; ++i) {
            const float* r = rows.data() + borderIndex(y - c + i, H, mirror) * W;
            const float t = k[i];
            for (std::int64_t x = 0; x < W; ++x)
                acc[std::size_t(x)] += t * r[x];
        }
        T* out = destination.data() + y * sOut;
        for (std::int64_t x = 0; x < W; ++x)
            out[x] = storeSum<T>(acc[std::size_t(x)]);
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
