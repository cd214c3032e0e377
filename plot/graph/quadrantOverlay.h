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
};

// Job j of a loop: pixels j * chunk up to the next chunk or the plane's end.
template <class T>
void quadrantOverlayKernel(const QuadrantOverlayJob<T>& job, std::int64_t j)
{
    const std::int64_t first = j * job.chunk;
    const std::int64_t count = std::min(job.chunk, job.pixelCount - first);
    if (count <= 0)
        return;
    using C = QuadrantCompareType<T>;
    for (std::int64_t i = first; i < first + count; ++i) {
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
// words, left as they are elsewhere), in min(n, 2 x processors) parallel jobs.
// xThreshold and yThreshold are in data units. False, with nothing written,
// for a pixel type code that has no kernel (1-8 have one) or an empty plane.
bool paintQuadrant(int pixelType, const void* xPlane, const void* yPlane, std::int64_t n, double xThreshold,
                   double yThreshold, bool belowX, bool belowY, std::uint32_t* marks,
                   std::uint32_t markValue = kQuadrantMarkRed);

} // namespace graph
