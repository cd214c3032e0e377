// The intensity profile along a line: weights over the width, bilinear sampling,
// the curves of the profile window and its linked marker.
#include "analysis/IntensityProfile.h"

#include <algorithm>
#include <cmath>

namespace profile {

// The lines lie one pixel apart at offsets -m to m. Width 4 gives m = 2 and raw weights 0.5, 1, 1,
// 1, 0.5, which sum to 4 before the division by the width. Width 3 also gives m = 2, but its
// outermost pair comes out as 0, leaving three lines of 1/3.
LineWeights lineWeights(double width)
{
    LineWeights w;
    const int m = width <= 1 ? 0 : int(std::ceil(width / 2));
    for (int j = -m; j <= m; ++j) {
        const double a = std::abs(j);
        // Inner lines count fully; the outermost ones by the part of them that lies
        // within the width, so the weights cover exactly the line width.
        double weight = a + 0.5 < width / 2 ? 1.0 : width / 2 - (a - 0.5);
        if (m == 0)
            weight = width; // a line of width 1 or less is the line itself
        w.offsets.push_back(j);
        // A width of 0 or less yields a single line of weight 0 instead of a division by zero.
        w.weights.push_back(width > 0 ? weight / width : 0);
    }
    return w;
}

// Blends the four surrounding pixels by the fractional part of the point: at x = 2.25 and a whole
// y the result is 0.75 of pixel 2 plus 0.25 of pixel 3. Because floor is used rather than
// truncation, the fractions stay within 0 to 1 for negative coordinates too.
double bilinearValue(const PixelValue& v, double x, double y, std::int64_t W, std::int64_t H)
{
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    // NaN and infinity have to be caught before the casts below, since converting them to an
    // integer is undefined.
    if (!std::isfinite(fx0) || !std::isfinite(fy0))
        return 0;
    const std::int64_t ix = std::int64_t(fx0), iy = std::int64_t(fy0);
    const double fx = x - fx0, fy = y - fy0;
    auto at = [&](std::int64_t px, std::int64_t py) {
        return px >= 0 && px < W && py >= 0 && py < H ? v(px, py) : 0.0;
    };
    return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
           fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
}

// Gives about one sample per pixel along the longer axis: (0, 0) to (10.7, 4) gives 10. A line
// shorter than one pixel on both axes gives 0, and its profile is empty.
std::int64_t sampleCount(Point a, Point b)
{
    const double n = std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    return std::isfinite(n) ? std::int64_t(n) : 0;
}

std::vector<double> sampleLine(Point a, Point b, double width, const PixelValue& v, std::int64_t W, std::int64_t H)
{
    const std::int64_t n = sampleCount(a, b);
    std::vector<double> out(std::size_t(std::max<std::int64_t>(n, 0)), 0.0);
    if (n <= 0)
        return out;
    const double angle = std::atan2(b.y - a.y, b.x - a.x);
    // The normal has unit length, so the offsets from lineWeights are pixel distances across the
    // line at any slope.
    const Point normal{-std::sin(angle), std::cos(angle)};
    const Point step{(b.x - a.x) / double(n), (b.y - a.y) / double(n)};
    const LineWeights w = lineWeights(width);
    for (std::size_t l = 0; l < w.offsets.size(); ++l) {
        // Odd whole widths end in a pair of zero weights; skipping them saves two passes of pixel
        // reads.
        if (w.weights[l] == 0)
            continue;
        const Point s{a.x + w.offsets[l] * normal.x, a.y + w.offsets[l] * normal.y};
        for (std::int64_t i = 0; i < n; ++i)
            out[std::size_t(i)] +=
                w.weights[l] * bilinearValue(v, s.x + double(i) * step.x, s.y + double(i) * step.y, W, H);
    }
    return out;
}

// Each axis is scaled by its own binning before the length is taken. Extents of 3 and 4 with
// binning 2 and 0.5 per pixel give 5 micrometres; uncalibrated, the same line is 10 pix long.
AxisScale axisScale(Point a, Point b, vec2<double> binning, double umPerPixel)
{
    const double s = umPerPixel > 0 ? umPerPixel : 1;
    const double dx = (b.x - a.x) * binning.x * s, dy = (b.y - a.y) * binning.y * s;
    return {umPerPixel > 0 ? "\u00b5m" : "pix", std::sqrt(dx * dx + dy * dy)};
}

// A negative size is first turned into a positive one with the origin moved: origin 100 and width
// -50 become 50 and 50, so the line runs from x = 60 to x = 90.
void IntensityProfile::placeLine(rectT<double> e)
{
    if (e.s.x < 0)
        e.o.x += e.s.x, e.s.x = -e.s.x;
    if (e.s.y < 0)
        e.o.y += e.s.y, e.s.y = -e.s.y;
    const double y = e.o.y + e.s.y / 2;
    binnedPos[0] = {e.o.x + 0.2 * e.s.x, y};
    binnedPos[1] = {e.o.x + 0.8 * e.s.x, y};
}

namespace {

// A negative dispWidth means the axis is shown reversed. Swapping the ends keeps it reversed when
// new data arrives.
void setRangeKeepingDirection(graph::Axis* axis)
{
    if (axis->dispWidth < 0)
        graph::Axis::setDispRange(axis, axis->dataMax, axis->dataMin);
    else
        graph::Axis::setDispRange(axis, axis->dataMin, axis->dataMax);
}

} // namespace

bool IntensityProfile::loadData(graph::Graph& g, const ProfileImage* image)
{
    if (!image)
        return false;
    const Point a = binnedPos[0], b = binnedPos[1];
    const std::vector<int> channels = image->profileChannels();
    const std::int64_t count = std::int64_t(channels.size());

    // Only profile curves belong to this graph; a plot of another kind goes.
    for (std::int64_t i = g.plots.count() - 1; i >= 0; --i)
        if (!dynamic_cast<graph::IntensityPlot*>(g.plots.at(i)))
            g.plots.removeAt(i);
    // Surplus plots go before surplus y axes, because a plot points to its axes. One y axis stays
    // even when there are no channels.
    g.plots.truncate(count);
    g.yaxes.truncate(std::max<std::int64_t>(count, 1));
    for (std::int64_t i = 0; i < g.xaxes.count(); ++i)
        g.xaxes.at(i)->dataMin = g.xaxes.at(i)->dataMax = 0;
    for (std::int64_t i = 0; i < g.yaxes.count(); ++i)
        g.yaxes.at(i)->dataMin = g.yaxes.at(i)->dataMax = 0;

    rectT<double> frame = image->profileFrame();
    if (frame.s.x < 0)
        frame.o.x += frame.s.x, frame.s.x = -frame.s.x;
    if (frame.s.y < 0)
        frame.o.y += frame.s.y, frame.s.y = -frame.s.y;
    // sampleLine counts pixels from the frame's corner, so the ends are shifted by its origin.
    // axisScale below can take the unshifted ends, as it uses only their difference.
    const Point fa{a.x - frame.o.x, a.y - frame.o.y}, fb{b.x - frame.o.x, b.y - frame.o.y};
    const std::int64_t W = std::int64_t(frame.s.x), H = std::int64_t(frame.s.y);

    for (std::int64_t k = 0; k < count; ++k) {
        const int c = channels[std::size_t(k)];
        // The cast relies on the loop above having removed plots of other kinds. A null here means
        // that channel k has no plot yet; the new one gets y axis k and shares x axis 0.
        auto* plot = static_cast<graph::IntensityPlot*>(g.plots.at(k));
        if (!plot) {
            while (g.yaxes.count() <= k)
                g.addAxisY(g.yaxes.count() == 1 ? 1.0 : 0.0);
            plot = g.addPlot(new graph::IntensityPlot(&g, g.yaxes.at(k), g.xaxes.at(0)));
        }
        if (const std::optional<kv::Color> col = image->profileColor(c)) {
            plot->seriesColors = {*col};
            kv::Value attrs = kv::Value::dictionary();
            attrs.set("NSColor", graph::colorValue(*col));
            plot->yAxis->addAttributes(attrs);
            plot->yAxis->label.addAttributes(attrs);
        }
        const std::vector<double> values = sampleLine(
            fa, fb, width, [&](std::int64_t x, std::int64_t y) { return image->profileValue(c, x, y); }, W, H);
        // Only an axis without a range takes the channel's display range, so a range already set
        // survives a reload.
        if (plot->yAxis->dispWidth == 0) {
            const auto [lo, hi] = image->profileDisplayRange(c);
            graph::Axis::setDispRange(plot->yAxis, lo, hi);
        }
        const AxisScale scale = axisScale(a, b, image->profileBinning(), image->profileMicronsPerPixel());
        graph::Axis* x = plot->xAxis;
        x->unit.text = scale.unit;
        const std::int64_t n = std::int64_t(values.size());
        x->indexOrigin = 0;
        x->divisor = 1;
        x->valueOrigin = 0;
        // The points are spread over the whole length: 11 samples on a length of 5 are 0.5 apart.
        x->step = n > 1 ? scale.length / double(n - 1) : scale.length;
        // Clearing first makes a reload replace the curve. With no samples the plot simply stays
        // empty.
        plot->clear();
        if (n > 0) {
            heapT<double> y(n, false);
            std::copy(values.begin(), values.end(), y.data());
            plot->appendSeries(&y, nullptr, true);
        }
        plot->recalcFlag = true;
        setRangeKeepingDirection(x);
    }
    return true;
}

void IntensityProfile::mouseMovedLocal(bool inside, Point p, graph::Graph& g, ProfileMarkerHost* host)
{
    if (g.plots.count() == 0)
        return;
    auto toView = [&](double v, double b0, double b1, double s0, double s1) {
        // A horizontal or vertical line has equal ends on one axis; that coordinate then maps to
        // the line's own, avoiding a division by zero.
        return b1 == b0 ? s0 : s0 + (v - b0) * (s1 - s0) / (b1 - b0);
    };
    const Point v{toView(p.x, binnedPos[0].x, binnedPos[1].x, scrPos[0].x, scrPos[1].x),
                  toView(p.y, binnedPos[0].y, binnedPos[1].y, scrPos[0].y, scrPos[1].y)};
    const Point d{scrPos[1].x - scrPos[0].x, scrPos[1].y - scrPos[0].y};
    const double len2 = d.x * d.x + d.y * d.y;
    // t is the position of the pointer's projection on the line, 0 at the first end and 1 at the
    // second. For a line from (0, 0) to (100, 0), a pointer at (25, 40) gives t = 0.25 and a
    // marker at (25, 0). A line without length gets -1, which hides the marker.
    const double t = len2 > 0 ? ((v.x - scrPos[0].x) * d.x + (v.y - scrPos[0].y) * d.y) / len2 : -1;
    if (inside && t >= 0 && t <= 1) {
        showMousePosFlag = true;
        curPosInBar = {scrPos[0].x + t * d.x, scrPos[0].y + t * d.y};
        const double side = width * (host ? host->zoomFactor() : 1) + 8;
        const rectT<double> imageRect{curPosInBar.x - side / 2, curPosInBar.y - side / 2, side, side};
        const graph::Axis* xa = g.plots.at(0)->xAxis;
        const graph::Axis* ya = g.plots.at(0)->yAxis;
        xInGraph = xa->pixelPosition + t * xa->pixelLength;
        const rectT<double> graphRect{xInGraph - 1, std::min(ya->pixelPosition, ya->pixelPosition + ya->pixelLength), 2,
                                      std::fabs(ya->pixelLength)};
        if (host) {
            // The old rectangles are redrawn to erase the marker and the new ones to draw it, so
            // the stored rectangles may be replaced only afterwards.
            host->invalidateImageRect(invalRectInImage);
            host->invalidateImageRect(imageRect);
            host->invalidateGraphRect(invalRectInGraph);
            host->invalidateGraphRect(graphRect);
        }
        invalRectInImage = imageRect;
        invalRectInGraph = graphRect;
    } else if (showMousePosFlag) {
        showMousePosFlag = false;
        if (host) {
            host->invalidateImageRect(invalRectInImage);
            host->invalidateGraphRect(invalRectInGraph);
        }
    }
}

// Turns the pointer's place along the x axis into the same fraction of the line and passes that
// point on, so both directions of the link share one marker state. The pointer must also lie
// within the y axis span, and an axis of negative length is handled.
void IntensityProfile::graphMouseMoved(double px, double py, graph::Graph& g, ProfileMarkerHost* host)
{
    if (g.plots.count() == 0)
        return;
    const graph::Axis* xa = g.plots.at(0)->xAxis;
    const graph::Axis* ya = g.plots.at(0)->yAxis;
    const double t = xa->pixelLength == 0 ? 0 : (px - xa->pixelPosition) / xa->pixelLength;
    auto within = [](double v, double pos, double len) {
        return v >= std::min(pos, pos + len) && v <= std::max(pos, pos + len);
    };
    const bool inside = within(px, xa->pixelPosition, xa->pixelLength) && within(py, ya->pixelPosition, ya->pixelLength);
    const Point p{binnedPos[0].x + t * (binnedPos[1].x - binnedPos[0].x),
                  binnedPos[0].y + t * (binnedPos[1].y - binnedPos[0].y)};
    mouseMovedLocal(inside, p, g, host);
}

} // namespace profile
