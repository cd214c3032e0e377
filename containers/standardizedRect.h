#pragma once
// A rectangle given with a negative width or height (a drag to the left or
// upward, a flipped destination) as the same area with a non-negative size.
#include "containers/geometry.h"

template <class T>
constexpr rectT<T> standardizedRect(const rectT<T>& r)
{
    return rectT<T>(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
}
