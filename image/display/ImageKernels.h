#pragma once
// The per-pixel kernels of frame rendering: samples of one rectangle become
// colour-table indices (1 byte a pixel) or packed colour words (red, green,
// blue, zero in memory order), and the range of sample values seen is reported.
// The parallel kernels split their rows into jobs on kv::dispatch; the result
// never depends on the split.
//
// Integer samples map to an index by the display range mn..mx: v <= trunc(mn)
// gives 0, v >= trunc(mx) gives 255; otherwise a sample converted in a group of
// eight gets trunc((v - mn) * scale) in single precision (scale = 256 / range,
// range = trunc(mx - mn + 1)), a sample converted on its own gets
// ((v - trunc(mn)) * 256) div range. Float samples get trunc((v - mn) * 256 /
// (mx - mn)) clamped to 0..255 (NaN and -inf 0, +inf 255).
#include <cstddef>
#include <cstdint>

#include "containers/geometry.h"
#include "containers/refsT.h"
#include "containers/heapT.h"

class ColorLut;
struct DisplayRangeRecord;

// Where a kernel writes and reads: the first destination byte of the clipped
// rectangle, the destination row stride in bytes, the clipped size, the clipped
// area's offset inside the destination rectangle and the source row length in
// samples (the rectangle's unclipped width).
struct KernelGeometry {
    unsigned char* dest = nullptr;
    std::ptrdiff_t stride = 0;
    int w = 0, h = 0;
    int ox = 0, oy = 0;
    std::int64_t rowLength = 0;
};

// The minimum and maximum sample converted.
struct ObservedRange {
    double minimum = 0, maximum = 0;
};

// Number of processors, read once per process.
int kernelProcessorCount();

// Widens lowest and highest (the values so far) by n samples, first to last,
// as their type compares them: a float sample that is not a number changes
// neither.
template <class T>
void lowestAndHighest(const T* samples, std::int64_t n, T& lowest, T& highest);

// A histogram to count while converting: pixelCount samples from the first one
// binned over low..high into bins (added to what they hold), as
// accumulateHistogram does. The conversion counts them only when they are
// exactly the samples it converts (the whole rectangle, unclipped); it then
// sets counted and the largest bin.
struct HistogramCount {
    int* bins = nullptr;
    std::int64_t binCount = 0;
    std::int64_t pixelCount = 0;
    double low = 0, high = 0;
    std::int32_t largest = 0;
    bool counted = false;
    // Kept by the caller from one frame of a histogram to the next. While it
    // is above zero the frame is counted one sample at a time and it comes
    // back one less; a frame counted by pairs of neighbours whose pairs spread
    // over most of the table of pairs (uncorrelated noise, where nearly every
    // pair misses the first-level cache) sets it to the frames to count one
    // at a time before pairs are tried again.
    std::int32_t framesOneByOne = 0;
};

// One sample a pixel to 1-byte indices; integer members.
template <class T>
ObservedRange convertValuesToIndices(const KernelGeometry& g, const T* samples, float mn, float mx, bool inverted,
                                     HistogramCount* histogram = nullptr);
// The float member: the first blankRows rows and blankColumns columns get the
// blank value (0, or 255 inverted); NaN is left out of the observed range.
ObservedRange convertValuesToIndices(const KernelGeometry& g, const float* samples, float mn, float mx,
                                     bool inverted, int blankRows, int blankColumns);

// Samples that exist only at listed points (x, y relative to the destination
// rectangle); pixels without a point are 0. The float member writes the sample's
// integer part (low 8 bits) without a display range.
template <class T>
ObservedRange convertSparsePoints(const KernelGeometry& g, const T* samples, const vec3<unsigned short>* points,
                                  std::int64_t pointCount, float mn, float mx, bool inverted);

// Three channels to one word each: index0 | index1 << 8 | index2 << 16, every
// channel through its own record (float samples by the float rule); each
// record receives its channel's observed range in fullMin and fullMax.
template <class T>
void mergeThreeChannels(const KernelGeometry& g, const T* c0, const T* c1, const T* c2,
                        DisplayRangeRecord* const records[3]);
template <>
void mergeThreeChannels<float>(const KernelGeometry& g, const float* c0, const float* c1, const float* c2,
                               DisplayRangeRecord* const records[3]);

// A float ratio image coloured through a table and dimmed by an intensity image.
template <class T>
ObservedRange colourRatioByIntensity(const KernelGeometry& g, const float* ratio, float mn, float mx,
                                     bool inverted, const T* intensity, double intensityMin, double intensityMax,
                                     ColorLut& lut, int blankRows, int blankColumns);

// Overlap blending of one tile with its right, lower and diagonal neighbours
// (null when absent), in place; weights fall linearly across each strip.
template <class T>
void blendOverlapStrips(T* own, const T* right, const T* below, const T* diagonal, int w, int h, int ox, int oy);

// Histogram of count values into bins over low..high, in parallel; values equal
// to excluded are not counted by the float member. Adds to the bins given and
// answers the largest bin count.
template <class T>
std::int32_t accumulateHistogram(int* bins, std::int64_t binCount, const T* pixels, std::int64_t count,
                                 double low, double high, double excluded);

// Otsu thresholds: 256 bins between the minimum and maximum, the first bin of
// the largest between-class variance.
int otsuThresholdUChar(const std::uint8_t* v, std::int64_t n);
int otsuThresholdSChar(const std::int8_t* v, std::int64_t n);
int otsuThresholdUShort(const std::uint16_t* v, std::int64_t n);
int otsuThresholdShort(const std::int16_t* v, std::int64_t n);
