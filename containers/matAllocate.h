#pragma once
// Sizing an owning matrix in place: the work matrices of the analyses are made
// once per frame size and refilled for every frame.
#include <algorithm>
#include <cstdint>

#include "containers/matT.h"

// Makes m width x height (negative sides count as 0), dense, with attributes
// 0; its memory is kept when the element count stays (the contents too unless
// clear). 0, or the allocator's status (the matrix then has no memory).
template <class T>
std::int64_t allocateMatrix(matTb<T>& m, std::int64_t width, std::int64_t height, bool clear)
{
    width = std::max<std::int64_t>(width, 0);
    height = std::max<std::int64_t>(height, 0);
    const std::int64_t status = m.buf.allocate(width * height, clear);
    m.p_ = m.buf.data();
    m.w_ = width;
    m.h_ = height;
    m.strideX_ = width;
    m.bitW_ = 0;
    m.bitPad_ = 0;
    return status;
}
