#pragma once
// Separable box (moving-average) filters over pixel matrices: exact window
// sums in a wide accumulator (64-bit integers for integer samples, double for
// float and double samples), a row pass then a column pass, each a running
// sum over a centred odd window with mirrored borders (sample -j reads sample
// j, sample n - 1 + j reads n - 1 - j); then division by the window's sample
// count and conversion to the destination type. A window w along an axis of
// n samples is clamped to 1 .. 2n - 1 and an even one acts as w - 1. The cost
// per pixel does not depend on the window.
//
// The window sums of boxMeanFilterRow, boxMeanFilter2D and boxSum2D with an
// integer accumulator keep the mirror at the start of a line but not at its
// end: once the window's far edge passes the last sample, the sample entering
// at position i is i - 1 (the sum at the last position equals the mirrored
// one; positions n - h .. n - 2 differ from it for h >= 2). On 1, 2, 4, 8, 16,
// 32, 64 a window of 5 gives 13, 17, 31, 62, 124, 136, 160. Float sums mirror
// at both ends. A step (bin) above the line length still writes output 0, the
// sum of all the window sums.
#include <cstdint>

#include "containers/matT.h"

// The row pass: n samples of in into floor(n / step) window sums at out (each
// the sum of step consecutive window sums); running is the caller's scalar.
template <class S, class A>
void boxMeanFilterRow(const S* in, A* out, std::int64_t n, std::int64_t w, A& running, std::int64_t step = 1);

// The column pass over the n rows of rows (window w, output step), one
// running sum per column in work (the columns of sums, zero on entry).
template <class A>
void boxMeanFilter2D(const matT<A>& rows, matT<A>& sums, std::int64_t n, std::int64_t w, A* work,
                     std::int64_t step = 1);

// The separable window sums of source (windows kx, ky; steps sx, sy) into sums
// of floor(width / sx) x floor(height / sy).
template <class S, class A>
void boxSum2D(const matT<S>& source, matT<A>& sums, std::int64_t kx, std::int64_t ky, std::int64_t sx = 1,
              std::int64_t sy = 1);

// The box mean of source into destination (same size, no overlap): the window
// sums divided by the count of summed samples (integer sums truncated toward
// zero, double sums multiplied by the reciprocal), converted to D.
template <class S, class D>
void boxMeanFilter(const matT<S>& source, matT<D>& destination, std::int64_t kx, std::int64_t ky);

// The half-width of the effective window of a request w over n samples.
std::int64_t boxHalfWidth(std::int64_t n, std::int64_t w);

// Float box sums of the adaptive thresholds, accumulated in single precision.
// boxSumRowBinned: n inputs into n / b outputs, output m the sum of the window
// sums S(m b) .. S(m b + b - 1); running is the caller's accumulator (0 on
// entry, the running sum afterwards).
void boxSumRowBinned(const float* in, float* out, std::int64_t n, std::int64_t w, float& running, std::int64_t b);
// The same sums down the columns of the rows rows of source into rows / b
// output rows; scratch holds a row of the output width and is zero on entry.
void boxSumColumns(const matT<float>& source, matT<float>& out, std::int64_t rows, std::int64_t w, float* scratch,
                   std::int64_t b);
// The wx x wy window sums of a plane, each output the sum over its bx x by
// block: out is (W / bx) x (H / by). Dividing by bx by wx wy gives the local mean.
void boxSumPlaneBinned(const matT<float>& source, matT<float>& out, std::int64_t wx, std::int64_t wy, std::int64_t bx,
                       std::int64_t by);
