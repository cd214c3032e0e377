#pragma once
// The three edge detectors of the image filters, computed with OpenCV: the
// Sobel derivative (kind 15) and the Laplacian (kind 16) into unsigned 8-bit
// planes, and Canny's edges (kind 17) into a plane of the source's pixel type
// (255 on an edge, 0 elsewhere). The n source planes are averaged first; the
// borders are reflected about the edge pixel (OpenCV's default).
#include <cstdint>

#include "platform/value.h"

// Filters the average of n planes of pixelType (a plane distance of
// planeBytes apart, width x height pixels, rows of width pixels) into output,
// of outputType. Parameters: "sobelDx", "sobelDy", "sobelKsize" (15),
// "laplacianApertureSize" (16), "cannyMinThres", "cannyMaxThres",
// "cannyApertureSize" (17). Settings OpenCV refuses, a kind outside 15 .. 17
// or a pixel type without kernels leave the output unwritten; false then.
bool edgeDetectionFilter(std::int32_t kind, const kv::Value& params, const void* source, std::int64_t n,
                         std::int64_t planeBytes, std::int32_t pixelType, void* output, std::int32_t outputType,
                         std::int32_t width, std::int32_t height);
