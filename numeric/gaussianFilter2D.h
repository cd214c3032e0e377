#pragma once
// Separable Gaussian smoothing of one plane: a row pass, then a column pass,
// with an n-tap kernel centred on tap floor(n / 2). Samples beyond an edge are
// mirrored back into the plane (border mode 1: sample -j reads sample j,
// sample n - 1 + j reads n - 1 - j) or repeat the edge sample (any other
// mode). Sums in single precision; integer results truncated toward zero and
// held inside the type. Source and destination have the same size; they may
// be the same plane (the result is that of separate planes).
#include <cstdint>

#include "containers/heapT.h"
#include "containers/matT.h"

// The n taps exp(-(i - floor(n / 2))^2 / (2 sigma^2)), divided by their sum.
heapT<float> gaussianKernel(std::int32_t n, double sigma);

// n <= 1 copies the source; a negative sigma stands for n / (2 sqrt 2).
template <class T>
void gaussianFilter2D(const matT<T>& source, matT<T>& destination, std::int32_t n, std::int32_t borderMode,
                      double sigma);
