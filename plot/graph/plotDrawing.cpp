// Painting of series drawings and the job splits of their parallel build.
#include "plot/graph/plotDrawing.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "plot/graph/graph.h"

namespace graph {

int processorCount()
{
    // A count of 0 means the library could not tell; one processor is assumed then.
    static const int n = [] {
        const unsigned c = std::thread::hardware_concurrency();
        return c ? int(c) : 1;
    }();
    return n;
}

JobSplit lineJobSplit(std::int64_t count, int processors)
{
    if (count <= 0)
        return {10000, 1};
    // With 8 processors, 1000000 points give a share of 83333 and 13 jobs, while 100000 points
    // fall back to chunks of 10000 and 10 jobs.
    const std::int64_t share = std::int64_t(std::floor(double(count) / (1.5 * std::max(processors, 1))));
    const std::int64_t chunk = std::max<std::int64_t>(10000, share);
    return {chunk, std::max<std::int64_t>(1, (count + chunk - 1) / chunk)};
}

JobSplit markerJobSplit(std::int64_t count, int processors)
{
    if (count <= 0)
        return {1, 1};
    // 250 points ask for 3 jobs of up to 84 points; 100000 points on 8 processors stop at 32 jobs
    // of 3125.
    const std::int64_t jobs = std::max<std::int64_t>(1, std::min<std::int64_t>(4 * std::int64_t(processors), (count + 99) / 100));
    return {(count + jobs - 1) / jobs, jobs};
}

bool toIndex(double v, std::int64_t& out)
{
    // 9e18 lies just below the largest 64-bit integer, so the cast cannot overflow. On failure out
    // keeps its value.
    if (!std::isfinite(v) || std::fabs(v) > 9e18)
        return false;
    out = std::int64_t(std::trunc(v));
    return true;
}

void strokeDrawing(const Drawing& drawing, const Axis& xAxis, const Axis& yAxis)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return;
    kv::CanvasStateScope keep(*c);
    // Axis lengths can be negative, so the lower end is looked up before the clip rectangle is
    // made.
    const double x0 = std::min(xAxis.pixelPosition, xAxis.pixelPosition + xAxis.pixelLength) - 1;
    const double y0 = std::min(yAxis.pixelPosition, yAxis.pixelPosition + yAxis.pixelLength) - 1;
    c->clipToRect({x0, y0, std::fabs(xAxis.pixelLength) + 2, std::fabs(yAxis.pixelLength) + 2});
    // Items are painted in list order, later ones on top.
    for (const DrawingItem& item : drawing) {
        c->setFillColor(item.color);
        c->setStrokeColor(item.color);
        if (!item.stroke.isEmpty()) {
            c->setLineWidth(item.strokeWidth);
            c->strokePath(item.stroke);
        }
        if (!item.fill.isEmpty())
            c->fillPath(item.fill);
        if (item.rects.empty())
            continue;
        const bool open = item.pattern == "open";
        const bool circle = item.markerType == "circle";
        kv::CanvasPath shapes;
        for (const kv::CanvasRect& r : item.rects) {
            if (circle)
                shapes.addEllipse(r);
            else
                shapes.addRect(r);
        }
        if (open) {
            c->setLineWidth(0.5);
            c->strokePath(shapes);
        } else {
            c->fillPath(shapes);
        }
    }
}

} // namespace graph
