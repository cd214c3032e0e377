#pragma once
// The per-plane kernels of the image filters. Every kernel combines n
// consecutive source planes of one channel (plane k starts planeBytes bytes
// after plane k - 1) into one output plane of width x height pixels with rows
// rowLength pixels apart, and exists once per pixel representation: unsigned
// 8-bit, signed 8-bit, unsigned 16-bit (also the 12- and 14-bit data, filtered
// and clamped as full 16-bit words), signed 16-bit, signed 32-bit and float.
// Integer sums are kept in 64-bit integers and divided with truncation toward
// zero; float pixels are summed in double. Kernels report nothing; a kernel
// whose guard fails leaves the output as it was.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class LutFormulaParser;

// Nine coefficients: the row above (left, centre, right), the same row, the row below.
struct Kernel3x3 {
    std::int32_t k[9] = {};
};

// The frame average of the 3x3 convolution: neighbours outside the plane add
// nothing and the divisor (times n) is not reduced; integer results clamped.
template <class T>
void convolve3x3(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                 std::int32_t height, std::int32_t rowLength, const Kernel3x3& kernel, std::int32_t divisor);

// Block sums of bx x by source pixels (of the frame average when n > 1) into
// outWidth x outHeight output pixels; a zero factor writes nothing, a negative
// factor or n writes zeros.
template <class T>
void binPixels(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t bx, std::int32_t by,
               std::int32_t outWidth, std::int32_t outHeight, std::int32_t sourceRowLength,
               std::int32_t outputRowLength);

// The nx x ny box mean of the frame average (mirrored borders); output rows are width pixels.
template <class T>
void smoothNxN(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
               std::int32_t height, std::int32_t sourceRowLength, std::int32_t nx, std::int32_t ny);

// The median (median set), minimum (minimum set) or else maximum of the in-bounds
// 3x3 neighbours of every pixel, averaged over the n frames.
template <class T>
void rankFilter3x3(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                   std::int32_t height, std::int32_t rowLength, bool median, bool minimum);

// Every interior pixel takes the mean of the least varying of eight seven-pixel
// regions of its 5x5 neighbourhood, or of the centre 3x3 block when that varies
// clearly less; the two-pixel border is plane 0's. Planes under 5 pixels are left alone.
template <class T>
void edgePreservingSmooth(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                          std::int32_t height, std::int32_t rowLength);

// The compiled formula of the variables v, x, y for every pixel and frame (x =
// x0 + column, y = y0 + row; a failed evaluation counts 0), averaged over the
// frames and clamped to the type's range.
template <class T>
void functionFilter(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                    std::int32_t height, std::int32_t rowLength, std::int32_t x0, std::int32_t y0,
                    const LutFormulaParser& parser);

// The wavelet filter's settings, read from the filter parameters once per run.
struct WaveletParams {
    std::int32_t mode = 0;       // "waveletMode": family
    std::int32_t k = 0;          // "waveletK": member index
    std::int32_t lowOrHi = 0;    // "waveletLowOrHi": 0 low pass, 1 high pass, 2 band pass
    std::int32_t cutoff = 0;     // "waveletCutoff": pixels
    std::int32_t passWidth = 0;  // "waveletPassWidth": pixels (band pass)
};

// The GSL wavelet type name and member a setting selects.
struct WaveletChoice {
    const char* typeName;
    int member;
};
WaveletChoice waveletChoice(std::int32_t mode, std::int32_t k);

// The square side of the wavelet work matrix for a plane: the smallest power
// of two not below either side.
std::int64_t waveletSide(std::int32_t width, std::int32_t height);

// Removes the detail levels outside the kept band from the 2-D wavelet
// transform of the frame average (padded to a power-of-two square by repeating
// the last column and row); integer results are clamped to the type's range.
// Concurrent calls share a memory budget: a call waits while the work matrices
// of running calls and its own would not fit into the free memory (one call
// always runs).
// The memory budget of concurrent wavelet calls: a call is admitted when no
// other holds work memory or when all held work matrices, its own included,
// fit into half the free memory (kv::MemoryInfo).
class WaveletMemoryGate {
public:
    void acquire(std::uint64_t bytes);  // waits until admitted
    bool tryAcquire(std::uint64_t bytes);
    void release(std::uint64_t bytes);

private:
    bool admits(std::uint64_t bytes) const;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t held_ = 0;
};

// The gate all wavelet calls share.
WaveletMemoryGate& waveletGate();

template <class T>
void waveletFilter(const T* source, std::int64_t n, std::int64_t planeBytes, T* output, std::int32_t width,
                   std::int32_t height, std::int32_t rowLength, const WaveletParams& params);
