#pragma once
// The pixel stages that turn a stored plane into the plane the rest of the
// program sees: the per-frame filters (weighted 3 x 3 kernels with edge pixels
// divided by the weights present, exact 3 x 3 and 5 x 5 medians, k x k box
// and Gaussian means), the sliding mean and maximum over z slices, the single-plane scaling
// about a baseline, the row mirror, the rigid shift and rotation, outlier
// removal by the local median and the running mean over rows. Each kernel reads
// a source and writes a distinct destination of the same layout; one member
// per element type (unsigned and signed 8-bit, unsigned and signed 16-bit,
// signed 32-bit, float), chosen by the pixel type code.
#include <cstdint>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"

// Weighted 3 x 3 kernel (row-major, top-left first) over a w x h sub-image:
// interior pixels divide by the sum of the weights, edge pixels by the sum of
// the weights of the neighbours inside; integer results truncated toward zero
// and clamped to the type, float results not clamped.
template <class T>
void planeConvolve3x3(const T* source, T* destination, std::int32_t w, std::int32_t h, const std::int32_t (&kernel)[9]);

// One step of neighbouring pixels: Bytes bytes of values (16 bytes: 16, 8 or
// 4 lanes by the element size), worked on lane by lane so that the compiler
// keeps a step in one vector register.
template <class T, int Bytes = 16>
struct PixelLanes {
    static constexpr int count = int(Bytes / sizeof(T));
    T v[count];
};

#define KD_NETWORK_STEP inline __attribute__((always_inline))

// The smaller and the larger of two values, lane by lane for pixel steps: b
// when b < a, else a (and the other one), so that a pair of NaN-holding
// floats is still a permutation of its inputs.
template <class T>
KD_NETWORK_STEP T laneMin(T a, T b)
{
    return b < a ? b : a;
}
template <class T>
KD_NETWORK_STEP T laneMax(T a, T b)
{
    return b < a ? a : b;
}
template <class T, int B>
KD_NETWORK_STEP PixelLanes<T, B> laneMin(const PixelLanes<T, B>& a, const PixelLanes<T, B>& b)
{
    PixelLanes<T, B> r;
    for (int l = 0; l < PixelLanes<T, B>::count; ++l)
        r.v[l] = b.v[l] < a.v[l] ? b.v[l] : a.v[l];
    return r;
}
template <class T, int B>
KD_NETWORK_STEP PixelLanes<T, B> laneMax(const PixelLanes<T, B>& a, const PixelLanes<T, B>& b)
{
    PixelLanes<T, B> r;
    for (int l = 0; l < PixelLanes<T, B>::count; ++l)
        r.v[l] = b.v[l] < a.v[l] ? a.v[l] : b.v[l];
    return r;
}

// The steps of a selection network: a compare-exchange (a the smaller, b the
// larger), and its halves where only one output is read afterwards.
template <class V>
KD_NETWORK_STEP void compareExchange(V& a, V& b)
{
    const V lo = laneMin(a, b), hi = laneMax(a, b);
    a = lo;
    b = hi;
}
template <class V>
KD_NETWORK_STEP void keepMin(V& a, const V& b)
{
    a = laneMin(a, b);
}
template <class V>
KD_NETWORK_STEP void keepMax(const V& a, V& b)
{
    b = laneMax(a, b);
}

// The median (5th smallest) of nine values by a fixed network of 19
// compare-exchanges without data-dependent branches: each group of three
// (0 1 2, 3 4 5, 6 7 8) is sorted, then the minima, the middles and the
// maxima are compared with each other and the median taken from the
// remaining candidates. V is a pixel value or a step of pixel lanes (each lane
// its own window); v is overwritten. The second half alone serves windows
// whose groups are sorted already (columns shared by neighbouring pixels);
// there the steps whose one output no later step reads are a single minimum
// or maximum.
template <class V>
KD_NETWORK_STEP void sortTriple(V& a, V& b, V& c)
{
    compareExchange(b, c);
    compareExchange(a, b);
    compareExchange(b, c);
}
template <class V>
KD_NETWORK_STEP V medianOfSortedTriples(V (&v)[9])
{
    keepMax(v[0], v[3]); keepMin(v[5], v[8]); compareExchange(v[4], v[7]); keepMax(v[3], v[6]);
    keepMax(v[1], v[4]); keepMin(v[2], v[5]); keepMin(v[4], v[7]); compareExchange(v[4], v[2]);
    keepMax(v[6], v[4]); keepMin(v[4], v[2]);
    return v[4];
}
template <class V>
KD_NETWORK_STEP V medianOf9(V (&v)[9])
{
    sortTriple(v[0], v[1], v[2]);
    sortTriple(v[3], v[4], v[5]);
    sortTriple(v[6], v[7], v[8]);
    return medianOfSortedTriples(v);
}

// The median (13th smallest) of 25 values: the comparators of an odd-even
// merge sort that decide the middle place, those with one output that no
// later step reads kept as a single minimum or maximum; v is overwritten.
template <class V>
KD_NETWORK_STEP V medianOf25(V (&v)[25])
{
    compareExchange(v[0], v[1]); compareExchange(v[2], v[3]); compareExchange(v[0], v[2]);
    compareExchange(v[1], v[3]); compareExchange(v[1], v[2]); compareExchange(v[4], v[5]);
    compareExchange(v[6], v[7]); compareExchange(v[4], v[6]); compareExchange(v[5], v[7]);
    compareExchange(v[5], v[6]); compareExchange(v[0], v[4]); compareExchange(v[2], v[6]);
    compareExchange(v[2], v[4]); compareExchange(v[1], v[5]); compareExchange(v[3], v[7]);
    compareExchange(v[3], v[5]); compareExchange(v[1], v[2]); compareExchange(v[3], v[4]);
    compareExchange(v[5], v[6]); compareExchange(v[8], v[9]); compareExchange(v[10], v[11]);
    compareExchange(v[8], v[10]); compareExchange(v[9], v[11]); compareExchange(v[9], v[10]);
    compareExchange(v[12], v[13]); compareExchange(v[14], v[15]); compareExchange(v[12], v[14]);
    compareExchange(v[13], v[15]); compareExchange(v[13], v[14]); compareExchange(v[8], v[12]);
    compareExchange(v[10], v[14]); compareExchange(v[10], v[12]); compareExchange(v[9], v[13]);
    compareExchange(v[11], v[15]); compareExchange(v[11], v[13]); compareExchange(v[9], v[10]);
    compareExchange(v[11], v[12]); compareExchange(v[13], v[14]); compareExchange(v[0], v[8]);
    compareExchange(v[4], v[12]); compareExchange(v[4], v[8]); compareExchange(v[2], v[10]);
    compareExchange(v[6], v[14]); compareExchange(v[6], v[10]); compareExchange(v[2], v[4]);
    compareExchange(v[6], v[8]); compareExchange(v[10], v[12]); compareExchange(v[1], v[9]);
    compareExchange(v[5], v[13]); compareExchange(v[5], v[9]); compareExchange(v[3], v[11]); keepMin(v[7], v[15]);
    compareExchange(v[7], v[11]); compareExchange(v[3], v[5]); compareExchange(v[7], v[9]);
    compareExchange(v[11], v[13]); compareExchange(v[1], v[2]); compareExchange(v[3], v[4]);
    compareExchange(v[5], v[6]); compareExchange(v[7], v[8]); compareExchange(v[9], v[10]);
    compareExchange(v[11], v[12]); keepMin(v[13], v[14]); compareExchange(v[16], v[17]);
    compareExchange(v[18], v[19]); compareExchange(v[16], v[18]); compareExchange(v[17], v[19]);
    compareExchange(v[17], v[18]); compareExchange(v[20], v[21]); compareExchange(v[22], v[23]);
    compareExchange(v[20], v[22]); compareExchange(v[21], v[23]); compareExchange(v[21], v[22]);
    compareExchange(v[16], v[20]); compareExchange(v[18], v[22]); compareExchange(v[18], v[20]);
    compareExchange(v[17], v[21]); compareExchange(v[19], v[23]); compareExchange(v[19], v[21]);
    compareExchange(v[17], v[18]); compareExchange(v[19], v[20]); compareExchange(v[21], v[22]);
    compareExchange(v[16], v[24]); compareExchange(v[20], v[24]); compareExchange(v[18], v[20]);
    compareExchange(v[22], v[24]); compareExchange(v[19], v[21]); compareExchange(v[17], v[18]);
    compareExchange(v[19], v[20]); compareExchange(v[21], v[22]); compareExchange(v[23], v[24]); keepMax(v[0], v[16]);
    keepMin(v[8], v[24]); keepMax(v[8], v[16]); keepMax(v[4], v[20]); keepMin(v[12], v[20]); keepMin(v[12], v[16]);
    keepMax(v[2], v[18]); keepMin(v[10], v[18]); keepMin(v[6], v[22]); keepMax(v[6], v[10]); keepMax(v[10], v[12]);
    keepMax(v[1], v[17]); keepMax(v[9], v[17]); keepMax(v[5], v[21]); keepMin(v[13], v[21]); keepMin(v[13], v[17]);
    keepMax(v[3], v[19]); keepMin(v[11], v[19]); keepMin(v[7], v[23]); keepMax(v[7], v[11]); keepMin(v[11], v[13]);
    keepMax(v[11], v[12]);
    return v[12];
}

// The median of the 3 x 3 (5 x 5) window of every pixel at least one (two)
// pixels from the edge; the outer pixels are not written.
template <class T>
void median3x3(const T* source, T* destination, std::int32_t w, std::int32_t h);
template <class T>
void median5x5(const T* source, T* destination, std::int32_t w, std::int32_t h);

// The per-frame filter of kind 1 .. 10 (kind 7 and other kinds write nothing)
// on one sub-image of the pixel type code; k is the window of kind 8 (box
// mean) and the taps of kind 10 (Gaussian). False when nothing was written.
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
// The whole-pixel translation of a shift: the nearest whole pixel, halves away
// from zero.
std::int64_t wholePixelShift(double s);
// The whole sub-image in row bands, one per processor, by pixel type code.
bool shiftRotateSubImage(std::int32_t pixelType, const void* source, void* destination, const rectT<int>& r,
                         double sx, double sy, double angle);

// The samples of a moving window in ascending order: a list that grows in
// steps of 1000 samples and keeps its storage when cleared.
template <class T>
class Rank : public listT<T> {
public:
    Rank() : listT<T>(0, 1000) {}
    ~Rank() override = default;
    // Inserts below the samples equal to v; 0, or the status of a list that
    // could not grow (the samples then unchanged).
    std::int64_t add(T v);
    // Removes one sample equal to v (none: unchanged).
    void remove(T v);
    // The sample at index count / 2.
    T median() const { return *this->at(this->count() / 2); }
    void clear() { this->resize(0, false); }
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

// unmixChannels by pixel type code, signed and float data unclamped below
// zero; 270 for a code without a member.
int unmixChannelsOfType(std::int32_t pixelType, const void* const (&sources)[3], void* const (&destinations)[3],
                        std::int64_t offset, const ChannelBackground (&background)[3], std::int64_t count,
                        const double (&matrix)[9]);

// Copies sub-image pixels (w x h of bytesPerPixel each), writing 0 where the
// mask bit is set (bit k of byte k / 8 for pixel k, rows running on).
void copyMaskedSubImage(const void* source, void* destination, std::int64_t w, std::int64_t h, int bytesPerPixel,
                        const unsigned char* mask, std::int64_t maskBytes);
