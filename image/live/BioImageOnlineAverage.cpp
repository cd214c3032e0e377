// The running average of a live image: after each frame the image shows the
// mean of the last N frames. A ring keeps the N raw frames and one running sum
// per value; the sums are exact integers for integer pixels (64-bit for 32-bit
// pixels, 32-bit where no sum can leave that range) and
// floating point for float pixels, so a float frame keeps its fractions and no
// range is imposed on its values.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>
#include <new>

#include "image/live/BioImageOnline.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// The first frame: the sums start from it, the frame stays as it is.
template <class T, class S>
void startSums(S* sums, const T* frame, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        sums[i] = S(frame[i]);
}

// The quotient of a sum and the frame count, truncated toward zero. Integer
// sums are divided in double precision: exact for these magnitudes (|sum| < 2^53,
// a count below 2^20), and far quicker than 64-bit integer division.
template <class T, class S>
T quotient(S sum, double d)
{
    if constexpr (std::is_floating_point_v<T>)
        return T(sum / d);
    else
        return T(std::trunc(double(sum) / d));
}

// Filling: sum += value, value = sum / (k + 1).
template <class T, class S>
void accumulateAverage(S* sums, T* frame, std::int64_t n, std::int64_t k)
{
    const double d = double(k + 1);
    for (std::int64_t i = 0; i < n; ++i) {
        sums[i] += S(frame[i]);
        frame[i] = quotient<T>(sums[i], d);
    }
}

// Exact division of sums below 2^31 by a fixed count with one multiplication
// and a shift: m = ceil(2^(31 + l) / d) with 2^l >= d fits in 32 bits and gives
// floor(sum / d) for every such sum.
struct Divider {
    std::uint64_t m = 1;
    int shift = 31;
    explicit Divider(std::uint32_t d)
    {
        int l = 0;
        while ((std::uint64_t(1) << l) < d)
            ++l;
        shift = 31 + l;
        m = ((std::uint64_t(1) << shift) + d - 1) / d;
    }
    std::uint32_t operator()(std::uint32_t v) const { return std::uint32_t((std::uint64_t(v) * m) >> shift); }
};

// Steady: the oldest frame leaves the sum, the new one enters the ring in its place.
template <class T, class S>
void slideAverage(S* sums, T* frame, T* oldest, std::int64_t n, std::int32_t count)
{
    if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2 && std::is_same_v<S, std::int32_t>) {
        // Unsigned pixels: the sums stay between 0 and count x 65535 < 2^31.
        const Divider div{std::uint32_t(count)};
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = frame[i];
            const std::int32_t sum = sums[i] + std::int32_t(v) - std::int32_t(oldest[i]);
            sums[i] = sum;
            oldest[i] = v;
            frame[i] = T(div(std::uint32_t(sum)));
        }
    } else {
        const double d = double(count);
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = frame[i];
            sums[i] += S(v) - S(oldest[i]);
            oldest[i] = v;
            frame[i] = quotient<T>(sums[i], d);
        }
    }
}

// Runs a kernel over blocks of values on every core.
template <class F>
void inBlocks(std::int64_t n, F&& f)
{
    constexpr std::int64_t chunk = 1 << 16;
    const std::size_t blocks = std::size_t((n + chunk - 1) / chunk);
    kv::dispatch::parallelFor(blocks, [&](std::size_t b) {
        const std::int64_t at = std::int64_t(b) * chunk;
        f(at, std::min(chunk, n - at));
    });
}

template <class F>
bool byPixelType(int type, void* p, F&& f)
{
    switch (type) {
    case 1: f(static_cast<std::uint8_t*>(p)); return true;
    case 7: f(static_cast<std::int8_t*>(p)); return true;
    case 3: f(static_cast<std::int16_t*>(p)); return true;
    case 2:
    case 4:
    case 5: f(static_cast<std::uint16_t*>(p)); return true;
    case 8: f(static_cast<std::int32_t*>(p)); return true;
    case 6: f(static_cast<float*>(p)); return true;
    default: return false;
    }
}

bool smallSums(int type, std::int32_t n)
{
    return type != 6 && type != 8 && n <= 32768;
}

} // namespace

void BioImageOnline::releaseAverageSums()
{
    std::vector<std::int64_t>().swap(averageSumsInt);
    std::vector<std::int32_t>().swap(averageSumsSmall);
    std::vector<double>().swap(averageSumsFloat);
}

int BioImageOnline::prepareAverage()
{
    const std::int32_t n = averageNumber();
    averageFill = 0;
    averageRingIndex = 0;
    if (n <= 1) {
        std::vector<unsigned char>().swap(averageRing);
        releaseAverageSums();
        averagePreparedN = 0;
        return 0;
    }
    const std::int64_t bytes = frameBytes(0);
    const std::int64_t values = bytes / std::max(bytesPerPixel(), 1);
    try {
        if (bytes <= 0 || values <= 0 || n > (1 << 20) || bytes > (std::int64_t(1) << 40) / n)
            throw std::bad_alloc();
        averageRing.assign(std::size_t(bytes) * std::size_t(n), 0);
        releaseAverageSums();
        if (pixelType_() == 6)
            averageSumsFloat.assign(std::size_t(values), 0.0);
        else if (smallSums(pixelType_(), n))
            averageSumsSmall.assign(std::size_t(values), 0);
        else
            averageSumsInt.assign(std::size_t(values), 0);
    } catch (const std::bad_alloc&) {
        std::vector<unsigned char>().swap(averageRing);
        releaseAverageSums();
        averagePreparedN = 0;
        return errorf("Memory shortage for average frame buffer. Reduce average number.");
    }
    averagePreparedN = n;
    averagePreparedType = pixelType_();
    averageFrameBytes = bytes;
    return 0;
}

int BioImageOnline::averageFrame()
{
    const std::int32_t n = averageNumber();
    if (n <= 1)
        return 0;
    void* frame = frameData(0, 0, 0, 0);
    const std::int64_t bytes = frameBytes(0);
    const int type = pixelType_();
    const std::int64_t values = bytes / std::max(bytesPerPixel(), 1);
    const std::size_t sums = type == 6              ? averageSumsFloat.size()
                             : smallSums(type, n) ? averageSumsSmall.size()
                                                  : averageSumsInt.size();
    if (!frame || n != averagePreparedN || type != averagePreparedType || bytes != averageFrameBytes ||
        averageRing.size() != std::size_t(bytes) * std::size_t(n) || sums != std::size_t(values))
        return 256;
    unsigned char* ring = averageRing.data();
    const std::int32_t k = averageFill;
    auto run = [&](auto* px) {
        using T = std::remove_pointer_t<decltype(px)>;
        auto go = [&](auto* s) {
            if (k == 0) {
                startSums(s, px, values);
                std::memcpy(ring, px, std::size_t(bytes));
            } else if (k < n) {
                std::memcpy(ring + std::size_t(k) * std::size_t(bytes), px, std::size_t(bytes));
                inBlocks(values, [&](std::int64_t at, std::int64_t m) { accumulateAverage(s + at, px + at, m, k); });
            } else {
                T* oldest = reinterpret_cast<T*>(ring + std::size_t(averageRingIndex) * std::size_t(bytes));
                inBlocks(values, [&](std::int64_t at, std::int64_t m) { slideAverage(s + at, px + at, oldest + at, m, n); });
            }
        };
        if (type == 6)
            go(averageSumsFloat.data());
        else if (smallSums(type, n))
            go(averageSumsSmall.data());
        else
            go(averageSumsInt.data());
    };
    if (!byPixelType(type, frame, run))
        return 256;
    if (k < n) {
        averageFill = k + 1;
        averageRingIndex = 0;
    } else {
        averageRingIndex = (averageRingIndex + 1) % n;
    }
    return 0;
}
