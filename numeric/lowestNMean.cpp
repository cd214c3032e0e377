/*
 * Keeps, for each pixel, a list of the n smallest values met so far in its clipped window over all
 * planes, together with their running sum, and writes the sum divided by the number held. The
 * explicit instances at the end supply the code for the sample types, since the template's body is
 * not in the header.
 */
#include "numeric/lowestNMean.h"

#include <algorithm>
#include <type_traits>
#include <vector>

template <class T>
void lowestNMean(const T* source, std::int64_t planes, std::int64_t planeBytes, float* output, std::int32_t w,
                 std::int32_t h, std::int32_t rowLength, std::int32_t wx, std::int32_t wy, std::int32_t n)
{
    using A = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
    if (planes < 1 || n < 1 || w < 1 || h < 1)
        return;
    std::vector<T> list(static_cast<std::size_t>(n));
    // An even width drops the last column: wx = 4 gives x - 2 .. x + 1, while wx = 5 gives x - 2
    // .. x + 2.
    const std::int64_t hx = wx / 2, hy = wy / 2, ex = wx % 2 == 0 ? 1 : 0, ey = wy % 2 == 0 ? 1 : 0;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t y0 = std::max<std::int64_t>(y - hy, 0), y1 = std::min<std::int64_t>(y + hy - ey, h - 1);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t x0 = std::max<std::int64_t>(x - hx, 0),
                               x1 = std::min<std::int64_t>(x + hx - ex, w - 1);
            std::int64_t filled = 0, largest = 0;
            A sum = 0;
            for (std::int64_t q = 0; q < planes; ++q) {
                const T* plane =
                    reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(source) + q * planeBytes);
                for (std::int64_t yy = y0; yy <= y1; ++yy) {
                    const T* row = plane + yy * rowLength;
                    for (std::int64_t xx = x0; xx <= x1; ++xx) {
                        const T v = row[xx];
                        if (filled < n) {
                            list[std::size_t(filled)] = v;
                            if (filled == 0 || v > list[std::size_t(largest)])
                                largest = filled;
                            ++filled;
                            sum += A(v);
                        } else if (v < list[std::size_t(largest)]) {
                            // The new value takes the place of the largest one held, so the sum
                            // changes by their difference and the largest must be searched for
                            // again. With n = 2 and the integers 5, 3, 4 the sum goes from 8 to 7
                            // and the list becomes 4, 3; the mean is 7 / 2 = 3.
                            sum += A(v) - A(list[std::size_t(largest)]);
                            list[std::size_t(largest)] = v;
                            largest = 0;
                            for (std::int64_t i = 1; i < n; ++i)
                                if (list[std::size_t(i)] > list[std::size_t(largest)])
                                    largest = i;
                        }
                    }
                }
            }
            // A window width or height of 0 holds no value; the output pixel then stays as it was.
            if (filled > 0)
                output[y * rowLength + x] = float(sum / A(filled));
        }
    }
}

#define KD_LOWEST_N(T)                                                                                               \
    template void lowestNMean<T>(const T*, std::int64_t, std::int64_t, float*, std::int32_t, std::int32_t,           \
                                 std::int32_t, std::int32_t, std::int32_t, std::int32_t);
KD_LOWEST_N(std::uint8_t)
KD_LOWEST_N(std::int8_t)
KD_LOWEST_N(std::uint16_t)
KD_LOWEST_N(std::int16_t)
KD_LOWEST_N(std::int32_t)
KD_LOWEST_N(float)
