// Drawing of a record's channel as a trace: the shown time range mapped onto
// the rectangle's width, the channel's shown counts onto its height.
#include <algorithm>
#include <cmath>

#include "ad/AdConv.h"
#include "ad/AdTracePolyline.h"

std::pair<int, int> AdConv::shownCounts(const Channel& ch)
{
    if (ch.displayMode != 0)
        return {ch.displayBottom, ch.displayTop()};
    return {ch.rangeLow, ch.rangeHigh};
}

namespace {

// Truncates towards zero, so 1.1 at an interval of 0.25 is 4. An interval that is not positive
// gives 1, a NaN quotient 0, and huge values stop at 9e18 either way to keep the cast defined.
std::int64_t indexOfTime(double t, double interval)
{
    if (!(interval > 0))
        return 1;
    const double v = std::trunc(t / interval);
    if (!(v > -9e18))
        return v != v ? 0 : std::int64_t(-9e18);
    return v < 9e18 ? std::int64_t(v) : std::int64_t(9e18);
}

}  // namespace

// Each end is limited to the record on its own, and an empty record gives 0 and 0. The pair is not
// sorted when shownFrom lies after shownTo.
std::pair<std::int64_t, std::int64_t> AdConv::shownIndexRange() const
{
    const double interval = samplingInterval() > 0 ? samplingInterval() : 1;
    const std::int64_t top = std::max<std::int64_t>(std::int64_t(points) - 1, 0);
    auto lim = [top](std::int64_t v) { return std::min(std::max<std::int64_t>(v, 0), top); };
    return {lim(indexOfTime(shownFrom, interval)), lim(indexOfTime(shownTo, interval))};
}

// Gives the first shown point and the record's last one: with 1000 points, a start beyond the end
// gives 999 and 999.
std::pair<std::int64_t, std::int64_t> AdConv::shownStartIndex() const
{
    const double interval = samplingInterval() > 0 ? samplingInterval() : 1;
    const std::int64_t top = points < 2 ? 0 : std::int64_t(points) - 1;
    const std::int64_t low = std::min<std::int64_t>(top, 0);
    return {std::min(std::max(indexOfTime(shownFrom, interval), low), top), top};
}

// Builds the polyline even without a current context, in which case only the path results. Samples
// passed in given replace the channel's own.
void AdConv::drawTraces(int channel, const kv::CanvasRect& rect, const kv::Color& colour, kv::CanvasPath* path,
                        const std::int16_t* given)
{
    if (!databuf_valid)
        return;
    kv::Canvas* c = kv::currentCGContext();
    if (c) {
        c->saveState();
        c->clipToRect(rect);
        c->setShouldAntialias(false);
        c->setStrokeColor(colour);
    }
    // An opaque trace drawn first into pixels still to be whitened is
    // stroked ahead by the walk of its first long run.
    const bool direct = c && tracePixels && c->transform() == kv::CanvasTransform{};
    AdTraceStrokeAhead ahead;
    // Opacity is judged after rounding to 8 bits: alpha 0.999 counts as opaque, 0.998 does not.
    if (direct && tracePixels->stale && std::lround(std::clamp(colour.alpha, 0.0, 1.0) * 255) == 255) {
        ahead.pixels = tracePixels;
        ahead.clip = rect;
        ahead.colour = colour;
    }
    // Every return after saveState has to go through here, or the context's saved state would
    // never be restored.
    auto finish = [this, c, direct, &ahead, &rect, &colour](const kv::CanvasPath* stroke) {
        if (c) {
            if (stroke && !stroke->isEmpty()) {
                // Whitening comes before the stroke, since afterwards it would wipe the trace.
                if (tracePixels && !ahead.taken)
                    adWhitenStaleRows(*tracePixels);
                const bool drawn =
                    direct && adStrokePolylinePixels(*stroke, *tracePixels, rect, colour, ahead.taken ? &ahead.done : nullptr);
                if (!drawn) {
                    if (tracePixels)
                        adPixelsDrawnOtherwise(*tracePixels);
                    c->strokePath(*stroke);
                }
            }
            c->restoreState();
        }
    };
    const double T = samplingInterval();
    const std::int64_t N = points;
    const std::int64_t top = N < 2 ? 0 : N - 1;
    const std::int64_t low = std::min<std::int64_t>(N - 1, 0);
    auto lim = [&](std::int64_t v) { return std::min(std::max(v, low), top); };
    const std::int64_t g = lim(indexOfTime(shownFrom, T));
    const std::int64_t l = lim(indexOfTime(shownTo, T));
    if (g >= l) {
        finish(nullptr);
        return;
    }
    const double x0 = rect.minX(), x1 = rect.maxX();
    std::int64_t H = 0, P = 0;
    if (shownTo != shownFrom) {
        const double span = shownTo - shownFrom;
        // With x from 0 to 500, times 0.25 to 2.25 and T 0.5, points 0 and 4 land at -62 and 437,
        // so P is 499. The first point can lie left of the rectangle, which the clip cuts off.
        H = std::int64_t(std::trunc(x0 + (x1 - x0) * (double(g) * T - shownFrom) / span));
        P = std::int64_t(std::trunc(x0 + (x1 - x0) * (double(l) * T - shownFrom) / span)) - H;
    }
    // Only the record's own path is cleared here; a caller's path is passed on with what it holds.
    if (!path)
        tracePath_.clear();
    kv::CanvasPath& p = path ? *path : tracePath_;
    if (channel >= 0 && channel < channelCount && channel < maxChannelCount) {
        const std::int16_t* s = given ? given : channelSamples(channel);
        if (!s) {
            finish(nullptr);
            return;
        }
        if (P > 0) {
            const auto [lo, hi] = shownCounts(channels[channel]);
            AdTraceLevels levels;
            // Y0 is the lower edge and Q points up: y 20 with height 100 gives 120 and -100, and
            // so does y 120 with height -100.
            levels.Y0 = rect.height > 0 ? rect.y + rect.height : rect.y;
            levels.Q = -std::fabs(rect.height);
            levels.lo = lo;
            levels.hi = hi;
            const AdTraceColumns cols{g, l - g, H, P};
            // One more sample on each side, where there is one, lets the line run on past the
            // shown ends: 10 to 20 reads 9 to 21.
            const std::int64_t i0 = lim(g - 1), i1 = lim(l + 1);
            adTracePolyline(s, i0, i1, cols, levels, &excludedIntervals, p, ahead.pixels ? &ahead : nullptr);
        }
    }
    finish(&p);
}
