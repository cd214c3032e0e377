#pragma once
// clampedCast: a floating-point value converted to an integer type the way
// outside numbers should be: truncated toward zero, clamped to the type's range
// (infinities to its ends), NaN to 0. A plain conversion of a value outside the
// range is undefined behaviour.
#include <cmath>
#include <limits>
#include <type_traits>

template <class Int, class Float>
constexpr Int clampedCast(Float v)
{
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (std::isnan(v))
        return 0;
    // The bounds as doubles: the upper one, 2^(digits), is the first value past the range.
    constexpr long double lowest = static_cast<long double>(std::numeric_limits<Int>::min());
    constexpr long double pastTop = static_cast<long double>(std::numeric_limits<Int>::max()) + 1.0L;
    const long double t = std::trunc(static_cast<long double>(v));
    if (t < lowest)
        return std::numeric_limits<Int>::min();
    if (t >= pastTop)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(t);
}
