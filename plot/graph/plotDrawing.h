#pragma once
// The drawing of a plot series: items of a colour with paths and marker
// rectangles, built off the main thread and painted on it, and the job splits of
// the parallel build.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace graph {

class Axis;

struct DrawingItem {
    kv::Color color;
    kv::CanvasPath stroke;
    double strokeWidth = 1.0;
    kv::CanvasPath fill;
    std::vector<kv::CanvasRect> rects; // marker rectangles
    std::string markerType;            // "circle" draws circles, anything else squares
    std::string pattern;               // "open" draws outlines, anything else filled shapes
};
using Drawing = std::vector<DrawingItem>;

// Paints a drawing into the current canvas, clipped to the axes' plot area grown by 1.
void strokeDrawing(const Drawing& drawing, const Axis& xAxis, const Axis& yAxis);

// The processors the drawing splits its work over, read once per process.
int processorCount();

struct JobSplit {
    std::int64_t chunk;
    std::int64_t jobs;
};
// Line series: chunks of at least 10000 points, about 1.5 jobs per processor.
JobSplit lineJobSplit(std::int64_t count, int processors);
// Marker series: at most 4 jobs per processor, about 100 points or more each.
JobSplit markerJobSplit(std::int64_t count, int processors);

// A value truncated toward zero to an index, or none when it is not finite or
// lies beyond what an index can hold.
bool toIndex(double v, std::int64_t& out);

} // namespace graph
