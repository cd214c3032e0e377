#pragma once
// The pixels of one quadrant of a two-channel scatter plot, marked over the
// image: one 32-bit word per pixel of the plane, written for every pixel whose
// x-channel value lies on the chosen side of the x threshold and whose
// y-channel value lies on the chosen side of the y threshold. A value equal to
// a threshold belongs to the side at or above it; a NaN counts as below.
//
// The comparison runs in the pixel type, widened so that a threshold beyond
// the type's range stays beyond it (300 on an 8-bit plane lies above every
// value, -1 below every value) instead of wrapping around.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace graph {

// What a pixel of type T is compared in: 64-bit integers for the integer types
// (every value and every truncated threshold fits), float for float.
template <class T>
using QuadrantCompareType = std::conditional_t<std::is_floating_point_v<T>, float, std::int64_t>;

// A threshold of the plot (data units) for a plane of T: rounded to float for
// float planes, truncated toward zero for the integer types (the range limits
// of a 64-bit integer for anything beyond them; NaN lies above every value).
template <class T>
QuadrantCompareType<T> quadrantThreshold(double t)
{
    if constexpr (std::is_floating_point_v<T>) {
        return float(t);
    } else {
        if (std::isnan(t))
            return std::numeric_limits<std::int64_t>::max();
        if (t >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (t <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(std::trunc(t));
    }
}

// The record every job of one loop shares (read only).
template <class T>
struct QuadrantOverlayJob {
    std::int64_t chunk = 0;            // pixels per job
    std::uint32_t* marks = nullptr;    // one word per pixel; only marked pixels are written
    const T* xPlane = nullptr;         // the x channel (the plot's abscissa)
    const T* yPlane = nullptr;         // the y channel, same layout
    std::int64_t pixelCount = 0;
    QuadrantCompareType<T> xThreshold{};
    QuadrantCompareType<T> yThreshold{};
    std::uint32_t markValue = 0;
    bool belowX = false;               // true: the quadrant lies below xThreshold
    bool belowY = false;
    bool clearOthers = false;          // true: the words of unmarked pixels become 0 (a buffer not zeroed before)
};

// A vector of 32-bit marks of the given size in bytes.
template <std::size_t Bytes>
struct QuadrantMarkVector {
    typedef std::int32_t type __attribute__((vector_size(Bytes)));
};

// Job j of a loop: pixels j * chunk up to the next chunk or the plane's end.
// Vectors of pixels are compared at once (every pixel's y value is read) and
// the marks blended in; the pixels that remain one by one.
template <class T>
void quadrantOverlayKernel(const QuadrantOverlayJob<T>& job, std::int64_t j)
{
    const std::int64_t first = j * job.chunk;
    const std::int64_t count = std::min(job.chunk, job.pixelCount - first);
    if (count <= 0)
        return;
    using C = QuadrantCompareType<T>;
    std::int64_t i = first;
    const std::int64_t end = first + count;
    // A threshold beyond the type's range puts every pixel on one side of it;
    // one within it compares in the type itself.
    bool xAll = false, yAll = false;
    T xt{}, yt{};
    if constexpr (std::is_integral_v<T>) {
        auto side = [](C t, bool below, bool& all, T& inType) {
            if (t > C(std::numeric_limits<T>::max()) || t <= C(std::numeric_limits<T>::min())) {
                const bool above = t <= C(std::numeric_limits<T>::min());
                all = true;
                return above != below;  // whether every pixel lies in the quadrant on this axis
            }
            inType = T(t);
            return true;
        };
        if (!side(job.xThreshold, job.belowX, xAll, xt) || !side(job.yThreshold, job.belowY, yAll, yt)) {
            if (job.clearOthers)
                std::fill(job.marks + first, job.marks + end, 0u);
            return;
        }
    } else {
        xt = job.xThreshold;
        yt = job.yThreshold;
    }
    using S = std::conditional_t<std::is_floating_point_v<T>, std::int32_t,
                                 std::conditional_t<sizeof(T) == 1, std::int8_t,
                                                    std::conditional_t<sizeof(T) == 2, std::int16_t, std::int32_t>>>;
    typedef T VT __attribute__((vector_size(16)));
    typedef S VS __attribute__((vector_size(16)));
    constexpr std::int64_t L = std::int64_t(16 / sizeof(T));
    using VM = typename QuadrantMarkVector<std::size_t(4 * L)>::type;
    VT xv, yv;
    VS xFlip, yFlip, xForce, yForce;
    VM mark;
    for (std::int64_t k = 0; k < L; ++k) {
        xv[k] = xt;
        yv[k] = yt;
        xFlip[k] = job.belowX ? S(-1) : S(0);
        yFlip[k] = job.belowY ? S(-1) : S(0);
        xForce[k] = xAll ? S(-1) : S(0);
        yForce[k] = yAll ? S(-1) : S(0);
        mark[k] = std::int32_t(job.markValue);
    }
    for (; i + L <= end; i += L) {
        VT x, y;
        std::memcpy(&x, job.xPlane + i, sizeof x);
        std::memcpy(&y, job.yPlane + i, sizeof y);
        const VS in = (((VS)(x >= xv) ^ xFlip) | xForce) & (((VS)(y >= yv) ^ yFlip) | yForce);
        const VM m = __builtin_convertvector(in, VM);
        if (job.clearOthers) {
            const VM out = mark & m;
            std::memcpy(job.marks + i, &out, sizeof out);
            continue;
        }
        VM old;
        std::memcpy(&old, job.marks + i, sizeof old);
        const VM out = (old & ~m) | (mark & m);
        std::memcpy(job.marks + i, &out, sizeof out);
    }
    for (; i < end; ++i) {
        if (job.clearOthers)
            job.marks[i] = 0;
        const bool xAbove = C(job.xPlane[i]) >= job.xThreshold;
        if (xAbove == job.belowX)
            continue;
        const bool yAbove = C(job.yPlane[i]) >= job.yThreshold;
        if (yAbove != job.belowY)
            job.marks[i] = job.markValue;
    }
}

// The opaque red of the overlay image: bytes FF 00 00 FF in memory.
constexpr std::uint32_t kQuadrantMarkRed = 0xff0000ffu;

// Marks the quadrant's pixels of two planes of a pixel type code into marks (n
// words, left as they are elsewhere, or set to 0 with clearOthers), in
// min(n, 2 x processors) parallel jobs.
// xThreshold and yThreshold are in data units. False, with nothing written,
// for a pixel type code that has no kernel (1-8 have one) or an empty plane.
bool paintQuadrant(int pixelType, const void* xPlane, const void* yPlane, std::int64_t n, double xThreshold,
                   double yThreshold, bool belowX, bool belowY, std::uint32_t* marks,
                   std::uint32_t markValue = kQuadrantMarkRed, bool clearOthers = false);

} // namespace graph
