#pragma once
// The lowest-N window mean: every output pixel is the mean of the N smallest
// values in a wx x wy window around it, taken over p planes (a local dark-level
// estimate). The window covers columns x - wx/2 .. x + wx/2 (one less on the
// right for an even width), clipped to the plane; rows likewise. With fewer
// than N values in the window the mean of all of them; N = 1 is the window
// minimum. Integer samples are summed in 64 bits and divided with truncation
// toward zero before the conversion to float; float samples in double.
// Instances: unsigned and signed 8-bit, unsigned and signed 16-bit, signed
// 32-bit, float. Writes nothing when p, N, w or h is not positive.
#include <cstdint>

template <class T>
void lowestNMean(const T* source, std::int64_t planes, std::int64_t planeBytes, float* output, std::int32_t w,
                 std::int32_t h, std::int32_t rowLength, std::int32_t wx, std::int32_t wy, std::int32_t n);
