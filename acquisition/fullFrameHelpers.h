#pragma once
// Small services of the full-frame live image: subtracting a reference frame
// with an offset from a live frame, clipping a straight line against a
// rectangle, and replacing one rectangular ROI of a ROI list.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/refsT.h"

class Roi;
class windowT;

// v = pixel + offset - reference, in 64-bit integers, clamped to the pixel
// type's range and stored back. A sum beyond the 64-bit range saturates
// before the clamp, so extreme offsets and references cannot wrap around.
void subtractReference(std::uint8_t* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset);
void subtractReference(std::int8_t* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset);
// Unsigned 16-bit storage of the codes 2 (0..65535), 4 (0..4095) and 5 (0..16383).
void subtractReference(std::uint16_t* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset,
                       int pixelTypeCode = 2);
void subtractReference(std::int16_t* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset);
void subtractReference(std::int32_t* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset);
// Float pixels are truncated to whole numbers first and end between -10 and
// 10; a pixel that is not a number counts as 0.
void subtractReference(float* pixels, const std::int64_t* reference, std::int64_t count, std::int64_t offset);

// Whether the line (a point and a direction) meets the rectangle; with ends,
// the two points where it enters and leaves it (x0, y0, x1, y1).
bool clipLineToRect(const rectT<int>& rect, const lineT<vec2<int>>& line, double* ends = nullptr);

// Replaces ROI number index of the list by a new ROI holding the rectangle;
// an index outside the list changes nothing.
void replaceRectRoi(refsT<Roi>& rois, std::int64_t index, const rectT<double>& rect);

// Shows or hides the window from the main queue: a thread that must not touch
// the toolkit (an acquisition run) asks for it; a window gone by then is left alone.
void setVisibleLater(windowT& window, bool show);
