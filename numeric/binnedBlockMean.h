#pragma once
// Block means of integer pixels: each output the exact sum of its block of
// source pixels (formed in 64 bits, unsigned types widened without sign,
// signed ones with it) divided by a divisor with truncation toward zero.
// Callers pass the block area, so each result is the block's mean and fits
// the type; a divisor of 1 gives the block sums, held at the type's limits.
#include <cstdint>

#include "containers/matT.h"

// n source samples into m outputs, each over floor(n / m) consecutive
// samples; all outputs 0 when n < m. A divisor below 1 counts as 1.
template <class T>
void binRow(const T* source, std::int64_t n, T* destination, std::int64_t m, std::int64_t divisor);

// The source (W x H) into the destination (w x h): output (i, j) over the
// floor(H / h) x floor(W / w) block at row i and column j of blocks; source
// rows and columns past the last whole block are not read. Nothing is written
// when h <= 0; rows of 0 when W < w.
template <class T>
void binnedBlockMean(const matT<T>& source, matT<T>& destination, std::int64_t divisor);
