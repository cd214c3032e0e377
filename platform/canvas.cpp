/*
 * Builds paths as a flat list of elements, with rectangles, ellipses, rounded rectangles and arcs
 * all expressed through the same few basic operations, and tracks which canvas is current on a
 * thread. The basic operations also maintain the current point and the subpath start, to which a
 * close returns. The default ellipse drawing goes through such a path.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv {

void CanvasPath::moveTo(double x, double y)
{
    elements_.push_back({Op::Move, {{x, y}, {}, {}}});
    current_ = subpathStart_ = {x, y};
}

void CanvasPath::lineTo(double x, double y)
{
    // With no point to draw from, the first line only sets the start: lineTo(5, 5) on an empty
    // path gives one Move and no Line.
    if (elements_.empty()) {
        moveTo(x, y);
        return;
    }
    // Built in place: a path of many lines (a long trace) grows at the speed of
    // its stores.
    Element& e = elements_.emplace_back();
    e.op = Op::Line;
    e.p[0] = {x, y};
    current_ = {x, y};
}

void CanvasPath::quadTo(double cx, double cy, double x, double y)
{
    // On an empty path the curve starts at its own control point, as curveTo does with its first
    // one.
    if (elements_.empty())
        moveTo(cx, cy);
    elements_.push_back({Op::Quad, {{cx, cy}, {x, y}, {}}});
    current_ = {x, y};
}

void CanvasPath::curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y)
{
    if (elements_.empty())
        moveTo(c1x, c1y);
    elements_.push_back({Op::Cubic, {{c1x, c1y}, {c2x, c2y}, {x, y}}});
    current_ = {x, y};
}

void CanvasPath::closeSubpath()
{
    if (elements_.empty() || elements_.back().op == Op::Close)
        return;
    elements_.push_back({Op::Close, {}});
    current_ = subpathStart_;
}

void CanvasPath::addRect(const CanvasRect& r)
{
    // The sides are used as given, so one negative side reverses the direction of travel, which
    // matters to the winding rule.
    moveTo(r.x, r.y);
    lineTo(r.x + r.width, r.y);
    lineTo(r.x + r.width, r.y + r.height);
    lineTo(r.x, r.y + r.height);
    closeSubpath();
}

void CanvasPath::addEllipse(const CanvasRect& r)
{
    // Four cubic quarter arcs; k is the usual control distance for a quarter circle.
    constexpr double k = 0.5522847498307936;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    const double rx = r.width / 2, ry = r.height / 2;
    // Starts at the middle of the maxX side and goes towards maxY: for a 10 by 4 rectangle at the
    // origin, from (10, 2) to (5, 4) first.
    moveTo(cx + rx, cy);
    curveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    curveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    curveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    curveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    closeSubpath();
}

void Canvas::drawEllipse(const CanvasRect& r, bool fill, bool stroke)
{
    CanvasPath path;
    path.addEllipse(r);
    // Fill comes first so that the inner half of the outline isn't painted over.
    if (fill)
        fillPath(path);
    if (stroke)
        strokePath(path);
}

void CanvasPath::addRoundedRect(const CanvasRect& rect, double radiusX, double radiusY)
{
    const double x0 = rect.minX(), x1 = rect.maxX(), y0 = rect.minY(), y1 = rect.maxY();
    // The ordered edges keep the upper limit from going negative, which clamp requires. A radius
    // of 8 on a width of 10 becomes 5, and the straight edge shrinks to nothing.
    const double rx = std::clamp(radiusX, 0.0, (x1 - x0) / 2), ry = std::clamp(radiusY, 0.0, (y1 - y0) / 2);
    if (rx <= 0 || ry <= 0) {
        addRect({x0, y0, x1 - x0, y1 - y0});
        return;
    }
    constexpr double k = 0.5522847498307936;
    moveTo(x0 + rx, y0);
    lineTo(x1 - rx, y0);
    curveTo(x1 - rx + k * rx, y0, x1, y0 + ry - k * ry, x1, y0 + ry);
    lineTo(x1, y1 - ry);
    curveTo(x1, y1 - ry + k * ry, x1 - rx + k * rx, y1, x1 - rx, y1);
    lineTo(x0 + rx, y1);
    curveTo(x0 + rx - k * rx, y1, x0, y1 - ry + k * ry, x0, y1 - ry);
    lineTo(x0, y0 + ry);
    curveTo(x0, y0 + ry - k * ry, x0 + rx - k * rx, y0, x0 + rx, y0);
    closeSubpath();
}

void CanvasPath::addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise)
{
    constexpr double twoPi = 2 * std::numbers::pi;
    // Bring the sweep into the arc's direction: (-2pi, 0] clockwise, [0, 2pi) otherwise,
    // a full turn when asked for more than one.
    double sweep = endAngle - startAngle;
    // From 0 to pi/2 clockwise, the sweep of pi/2 becomes -3pi/2, the long way round.
    if (clockwise && sweep > 0)
        sweep = std::fmod(sweep, twoPi) - twoPi;
    else if (!clockwise && sweep < 0)
        sweep = std::fmod(sweep, twoPi) + twoPi;
    sweep = std::clamp(sweep, -twoPi, twoPi);
    const double sx = cx + radius * std::cos(startAngle), sy = cy + radius * std::sin(startAngle);
    if (elements_.empty() || elements_.back().op == Op::Close)
        moveTo(sx, sy);
    else
        lineTo(sx, sy);
    // Split into pieces of at most a quarter turn, each one cubic.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    // A sweep of 3pi/2 gives three pieces; the 1e-9 stops rounding from adding a fourth, and the
    // minimum of one avoids dividing by zero for an empty sweep.
    const double step = sweep / pieces;
    // Control distance along the tangent for radius 1, about 0.5523 for a quarter turn. It takes
    // the sign of step, so the formulas below serve both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = startAngle;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        curveTo(cx + radius * (ca - k * sa), cy + radius * (sa + k * ca),
                cx + radius * (cb + k * sb), cy + radius * (sb - k * cb),
                cx + radius * cb, cy + radius * sb);
        a = b;
    }
}

void CanvasPath::append(const CanvasPath& other)
{
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    // An empty path adds no elements, so this path's own points must stay.
    if (!other.elements_.empty()) {
        current_ = other.current_;
        subpathStart_ = other.subpathStart_;
    }
}

CanvasRect CanvasPath::bounds() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](CanvasPoint p) {
        // The first point seeds the box; otherwise the origin would always be inside it.
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
            return;
        }
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    };
    for (const Element& e : elements_) {
        // Only the points an element uses count, since the zeros left in the others would stretch
        // the box.
        const int n = e.op == Op::Close ? 0 : e.op == Op::Quad ? 2 : e.op == Op::Cubic ? 3 : 1;
        for (int i = 0; i < n; ++i)
            add(e.p[i]);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {
thread_local Canvas* currentCanvas = nullptr;
}

Canvas* currentCGContext() { return currentCanvas; }

// The old pointer is saved before it is replaced, so scopes must end in reverse order, on the
// thread that opened them.
CurrentCanvasScope::CurrentCanvasScope(Canvas& c) : previous_(currentCanvas) { currentCanvas = &c; }

CurrentCanvasScope::~CurrentCanvasScope() { currentCanvas = previous_; }

} // namespace kv
