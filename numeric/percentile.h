#pragma once
// The value at a percentage rank of a set of values: position
// trunc(clamp(n * percent / 100, 1, n)), limited to n - 1 so that it always
// names a value (a list of one value, or 100 % and more, give the largest),
// found by selection on a copy; the values given are never reordered.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "containers/listT.h"

// The rank of the percentage among n values: 0 for no values, else 0 .. n - 1.
inline std::int64_t percentilePosition(std::int64_t n, double percent)
{
    if (n <= 0)
        return 0;
    double r = double(n) * percent * 0.01;
    if (std::isnan(r))
        r = 1;
    const std::int64_t pos = std::int64_t(std::clamp(r, 1.0, double(n)));
    return std::min(pos, n - 1);
}

// The value at ascending position k (0-based, 0 <= k < n) of the n values of a, which it may reorder.
template <class T>
T selectKth(std::int64_t k, T* a, std::int64_t n)
{
    std::nth_element(a, a + k, a + n);
    return a[k];
}

// The value at position k (clamped into the list) of the list's values, written
// to out: 0, or 256 when the copy cannot be had (out unwritten); 0 and out
// unwritten for an empty list.
template <class T>
std::int64_t selectPixelValue(std::int64_t k, const T* values, std::int64_t n, T& out)
{
    if (n <= 0)
        return 0;
    try {
        std::vector<T> copy(values, values + n);
        out = selectKth(std::clamp<std::int64_t>(k, 0, n - 1), copy.data(), n);
        return 0;
    } catch (const std::bad_alloc&) {
        return 256;
    }
}
template <class T>
std::int64_t selectPixelValue(std::int64_t k, const listT<T>& values, T& out)
{
    return selectPixelValue(k, values.data(), values.count(), out);
}

// The value at the percentage rank; 0 for no values or when the copy cannot be had.
template <class T>
T percentileOfPixelValues(const T* values, std::int64_t n, double percent)
{
    T out{};
    selectPixelValue(percentilePosition(n, percent), values, n, out);
    return out;
}
template <class T>
T percentileOfPixelValues(const listT<T>& values, double percent)
{
    return percentileOfPixelValues(values.data(), values.count(), percent);
}
