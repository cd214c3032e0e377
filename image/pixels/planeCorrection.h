#pragma once
// The pixel stages that turn a stored plane into the plane the rest of the
// program sees: the per-frame filters (weighted 3 x 3 kernels with edge pixels
// divided by the weights present, exact 3 x 3 and 5 x 5 medians, k x k box
// means), the sliding mean and maximum over z slices, the single-plane scaling
// about a baseline, the row mirror, the rigid shift and rotation, outlier
// removal by the local median and the running mean over rows. Each kernel reads
// a source and writes a distinct destination of the same layout; one member
// per element type (unsigned and signed 8-bit, unsigned and signed 16-bit,
// signed 32-bit, float), chosen by the pixel type code.
#include <cstdint>
#include <vector>

#include "containers/geometry.h"

// Weighted 3 x 3 kernel (row-major, top-left first) over a w x h sub-image:
// interior pixels divide by the sum of the weights, edge pixels by the sum of
// the weights of the neighbours inside; integer results truncated toward zero
// and clamped to the type, float results not clamped.
template <class T>
void planeConvolve3x3(const T* source, T* destination, std::int32_t w, std::int32_t h, const std::int32_t (&kernel)[9]);

// The median (5th smallest) of nine values by a fixed network of 19
// compare-exchanges, without data-dependent branches; v is reordered.
template <class T>
inline T medianOf9(T (&v)[9])
{
    auto op = [&v](int a, int b) {
        const T lo = v[b] < v[a] ? v[b] : v[a], hi = v[b] < v[a] ? v[a] : v[b];
        v[a] = lo;
        v[b] = hi;
    };
    op(1, 2); op(4, 5); op(7, 8); op(0, 1); op(3, 4); op(6, 7); op(1, 2); op(4, 5); op(7, 8);
    op(0, 3); op(5, 8); op(4, 7); op(3, 6); op(1, 4); op(2, 5); op(4, 7); op(4, 2); op(6, 4); op(4, 2);
    return v[4];
}

// The median of the 3 x 3 (5 x 5) window of every pixel at least one (two)
// pixels from the edge; the outer pixels are not written.
template <class T>
void median3x3(const T* source, T* destination, std::int32_t w, std::int32_t h);
template <class T>
void median5x5(const T* source, T* destination, std::int32_t w, std::int32_t h);

// The per-frame filter of kind 1 .. 9 (kind 10, the Gaussian k x k, and other
// kinds write nothing) on one sub-image of the pixel type code; k is the
// window of kind 8. False when nothing was written.
bool filterSubImage(std::int32_t kind, std::int32_t k, std::int32_t pixelType, const void* source, void* destination,
                    std::int32_t w, std::int32_t h);

// The pixel-wise mean or maximum of n planes of P pixels, each value weighted
// about the baseline b ((x - b) w + b) when weights are given and read at
// i + offset[k] when offsets are given (planes whose position leaves the plane
// do not take part; a pixel no plane reaches is 0). Single precision; integer
// results truncated toward zero.
template <class T>
void frameMeanKernel(const T* const* planes, T* destination, std::uint64_t P, std::int64_t n, const float* weights,
                     const std::int32_t* offsets, float b);
template <class T>
void frameMaxKernel(const T* const* planes, T* destination, std::uint64_t P, std::int64_t n, const float* weights,
                    const std::int32_t* offsets, float b);
// The members by pixel type code (mean when mean is set); false for a code without one.
bool frameWindowKernel(bool mean, std::int32_t pixelType, const void* const* planes, void* destination,
                       std::uint64_t P, std::int64_t n, const float* weights, const std::int32_t* offsets, float b);

// v = b + f (x - b) for count pixels, clamped to lo .. hi (a NaN becomes lo);
// integers truncated toward zero.
bool scaleAboutBaseline(std::int32_t pixelType, const void* source, void* destination, std::int64_t count, double f,
                        double b);

// Every row of a w x h sub-image reversed; bytesPerPixel 1, 2 or 4.
void mirrorRows(const void* source, void* destination, std::int32_t w, std::int32_t h, int bytesPerPixel);

// The rigid correction of the rows first .. last (image rows of the
// rectangle) of one sub-image: with a nonzero angle bilinear resampling of the
// position rotated about (cx, cy) after the shift; with angle 0 a whole-pixel
// translation. Positions outside give 0.
template <class T>
void shiftRotateRows(const T* source, T* destination, const rectT<int>& r, std::int32_t first, std::int32_t last,
                     double cx, double cy, double sx, double sy, double angle);
// The whole sub-image in row bands, one per processor, by pixel type code.
bool shiftRotateSubImage(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                         double sx, double sy, double angle);

// The samples of a moving window in ascending order.
template <class T>
class Rank {
public:
    // Inserts below the samples equal to v.
    void add(T v);
    // Removes one sample equal to v (none: unchanged).
    void remove(T v);
    // The sample at index count / 2.
    T median() const { return samples_[samples_.size() / 2]; }
    void clear() { samples_.clear(); }
    std::size_t count() const { return samples_.size(); }

private:
    std::vector<T> samples_;
};

// Replaces each pixel by the median of its (2 radius + 1)^2 window (clipped
// at the edges) when it lies at least threshold above it (threshold > 0) or
// below median + threshold (threshold <= 0); a sub-image too small for the
// window is copied.
template <class T>
void removeOutliers(const T* source, T* destination, const rectT<int>& r, std::int32_t radius, double threshold);
bool removeOutliersOfType(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                          std::int32_t radius, double threshold);

// Row k of the destination is the mean of source rows k .. min(k + n - 1, h - 1).
template <class T>
void rowWindowMean(const T* source, T* destination, const rectT<int>& r, std::int64_t n);
bool rowWindowMeanOfType(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                         std::int64_t n);

// A channel's background for unmixing: a plane of the channel's values (from
// the region's first pixel) or, without one, a constant.
struct ChannelBackground {
    const void* plane = nullptr;
    double constant = 0;
};

// Gauss-Jordan elimination with full pivoting: a (n x n, row-major) becomes
// its inverse and b (n x m) the solution of a x = b. 256 on a zero pivot, the
// matrices then partly eliminated.
int gaussj(double* a, int n, double* b, int m);

// Unmixes count pixels from pixel offset of two (sources[2] null) or three
// channels: out = b + M^-1 (s - b), M the first nine values of matrix row by
// row (its upper-left 2 x 2 block for two channels). Integer results are
// truncated toward zero, negative ones set to 0 unless noClamp. A singular
// matrix leaves the channels as they are (copied) and answers 256 with a
// message; else 0.
template <class T>
int unmixChannels(const T* const (&sources)[3], T* const (&destinations)[3], std::int64_t offset,
                  const ChannelBackground (&background)[3], std::int64_t count, const double (&matrix)[9],
                  bool noClamp);

// Copies sub-image pixels (w x h of bytesPerPixel each), writing 0 where the
// mask bit is set (bit k of byte k / 8 for pixel k, rows running on).
void copyMaskedSubImage(const void* source, void* destination, std::int64_t w, std::int64_t h, int bytesPerPixel,
                        const unsigned char* mask, std::int64_t maskBytes);
