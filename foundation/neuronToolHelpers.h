#pragma once
// Small helpers of the neuron tracing tools: a byte count for display, a colour brightened in HSV space, four
// components packed into one 32-bit colour, the per-chunk worker of the iterative
// two-class intensity threshold, and the tracing library's start and stop hooks.
#include <cstddef>
#include <cstdint>

#include "containers/heapT.h"
#include "platform/status.h"

// Colours are four bytes: red, green, blue, alpha.
// Writes src with its HSV value raised by percent (25 gives the lighter drawing
// colour of a model); the alpha is src's.
void brightenRGBA(const std::uint8_t src[4], std::uint8_t dst[4], float percent);
// The same on a colour word whose bytes are red, green, blue and alpha from
// the low byte up (packRGBA's word).
void brightenColor(std::uint32_t src, std::uint32_t* dst, float percent);

// A byte count for display: below 1,024 the count itself, else in KB, MB or
// GB (powers of 1024) with one decimal, a blank and the unit, then the exact
// count in parentheses; digits grouped by commas. Cut to the buffer's size.
void formatByteSize(std::uint64_t count, char* buffer, std::size_t size);

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; each component cut to its low byte.
std::uint32_t packRGBA(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t alpha);

// One pass of the two-class threshold: each chunk sums the values at or above
// the threshold and those below it, into its own index of the four arrays.
struct thresholdSplitJob {
    heapT<double>* aboveSum = nullptr;
    heapT<int>* aboveCount = nullptr;
    heapT<double>* belowSum = nullptr;
    heapT<int>* belowCount = nullptr;
    const float* values = nullptr;
    double threshold = 0;
    std::int32_t chunkSize = 0;
    std::int32_t count = 0;
};

void thresholdSplitChunk(const thresholdSplitJob& job, std::int64_t chunk);

// Sizes the chunks as the threshold does (count / processors + 1), sizes the four
// arrays to processors, and runs thresholdSplitChunk for every chunk in parallel;
// returns when the pass is done (the allocation's status when an array cannot be had).
kvStatus thresholdSplitPass(thresholdSplitJob& job, int processors);

// Called by the tracing library at the end of a successful start, and when it
// stops (also after a failed start). Nothing to do here.
void libraryStartHook();
void libraryStopHook();
