#include "foundation/drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/host.h"

using kv::AttributedString;
using kv::CanvasPath;
using kv::Color;
using kv::Font;
using kv::TextAttributes;

// ---- paths ------------------------------------------------------------------------------

void strokePathAndRelease(StrokePathScope& scope)
{
    if (!scope.path.isEmpty())
        if (kv::Canvas* c = kv::currentCGContext())
            c->strokePath(scope.path);
    scope.path.clear();
}

void fillAndReleasePath(FillPathScope& scope)
{
    if (!scope.path.isEmpty())
        if (kv::Canvas* c = kv::currentCGContext())
            c->fillPath(scope.path);
    scope.path.clear();
}

StrokePathScope::~StrokePathScope() { strokePathAndRelease(*this); }
FillPathScope::~FillPathScope() { fillAndReleasePath(*this); }

// ---- trace plots ------------------------------------------------------------------------

namespace {
// Cut toward zero into 32 bits; values beyond the range saturate instead of overflowing.
std::int32_t toColumn(double v)
{
    v = std::trunc(v);
    if (v >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}
} // namespace

void plotPointDecimated(LinePlot& plot, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    const std::int32_t X = toColumn(x * plot.xScale), Y = toColumn(y * plot.yScale);
    listT<LinePlot::PlotUnit>& units = plot.units;
    if (units.count() == 0 || X > plot.lastColumn) {
        plot.lastColumn = X;
        if (units.resize(units.count() + 1, false) == 0)
            *units.at(units.count() - 1) = {X, Y, Y};
        return;
    }
    LinePlot::PlotUnit& last = *units.at(units.count() - 1);
    last.yMin = std::min(last.yMin, Y);
    last.yMax = std::max(last.yMax, Y);
}

CanvasPath& bezierPathFromPoints(const LinePlot& plot, CanvasPath& path)
{
    listT<vec2<double> > vertices(0, 1000);
    plot.reducePolylinePoints(vertices);
    const std::int64_t n = vertices.count();
    if (n >= 2) {
        const vec2<double>* v = vertices.data();
        path.moveTo(v[0].x, v[0].y);
        for (std::int64_t i = 1; i < n; ++i)
            path.lineTo(v[i].x, v[i].y);
    }
    return path;
}

CanvasPath bezierPathFromPoints(const LinePlot& plot)
{
    CanvasPath path;
    bezierPathFromPoints(plot, path);
    return path;
}

void strokePointPath(const LinePlot& plot, CanvasPath* path, const std::optional<Color>& strokeColor)
{
    kv::Canvas* c = kv::currentCGContext();
    if (c && strokeColor)
        c->setStrokeColor(*strokeColor);
    CanvasPath own;
    CanvasPath& p = bezierPathFromPoints(plot, path ? *path : own);
    if (c && !p.isEmpty())
        c->strokePath(p);
}

// ---- images and colours -----------------------------------------------------------------

void drawCGImageInRect(const kv::CanvasImage* image, const rectT<double>& rect, std::int32_t blendMode, bool flip,
                       const std::function<void(kv::Canvas&)>& block, const std::optional<Color>& fillColor,
                       bool nearest)
{
    if (!image)
        return;
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return;
    kv::CanvasStateScope state(*c);
    c->setBlendMode(static_cast<kv::BlendMode>(blendMode));
    if (fillColor)
        c->setFillColor(*fillColor);
    if (block)
        block(*c);
    if (flip) {
        c->translate(0, 2 * rect.o.y + rect.s.y);
        c->scale(1, -1);
    }
    if (nearest)
        c->setInterpolation(kv::Interpolation::None);
    c->drawImage({rect.o.x, rect.o.y, rect.s.x, rect.s.y}, *image);
}

RGBColorAlpha rgb16FromColor(const Color* color)
{
    if (!color)
        return {{0, 0, 0}, 1.0};
    // Our colours are sRGB already; components outside 0..1 are kept at the ends
    // rather than wrapping around in 16 bits.
    auto c16 = [](double v) {
        if (!(v > 0))
            return std::uint16_t(0);
        return std::uint16_t(std::min(v, 1.0) * 65535.0);
    };
    return {{c16(color->red), c16(color->green), c16(color->blue)}, color->alpha};
}

// ---- geometry ---------------------------------------------------------------------------

rectT<double> visibleRectOfView(kv::host::View* view)
{
    if (!view)
        return {};
    // The host's visible rectangle is already cut to what the window and any
    // enclosing scroll view show.
    const kv::host::Rect r = view->visibleRect();
    return {r.x, r.y, r.w, r.h};
}

// Asked of the host: the toolkit knows its palette; without one the appearance is light.
bool isDarkAppearance()
{
    const kv::host::Host* h = kv::host::host();
    return h && h->isDarkAppearance();
}

double distanceToSegment(double x, double y, double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double ux = len > 0 ? dx / len : 0, uy = len > 0 ? dy / len : 0;
    const double px = x - x0, py = y - y0;
    const double along = px * ux + py * uy;
    bool within;
    if (x0 != x1) {
        const double footX = x0 + along * ux;
        within = footX >= std::min(x0, x1) && footX <= std::max(x0, x1);
    } else {
        within = y >= std::min(y0, y1) && y <= std::max(y0, y1);
    }
    if (within) {
        // Rounding can make the difference slightly negative for points on the line.
        return std::sqrt(std::max(0.0, px * px + py * py - along * along));
    }
    const double a = px * px + py * py;
    const double bx = x - x1, by = y - y1;
    return std::sqrt(std::min(a, bx * bx + by * by));
}

// ---- attributed text --------------------------------------------------------------------

TextAttributes textAttributes(const std::optional<Font>& font, const std::optional<Color>& color)
{
    TextAttributes a;
    a.font = font ? *font : Font{"Helvetica", 12, false, false};
    a.color = color;
    return a;
}

TextAttributes fontAttributes(std::string_view family, const std::optional<Color>& color, double size)
{
    TextAttributes a;
    if (size > 0 && !family.empty())
        a.font = Font{std::string(family), size, false, false};
    a.color = color;
    return a;
}

TextAttributes mergeAttributeDictionaries(const TextAttributes* d1, const TextAttributes* d2, const TextAttributes* d3,
                                          const TextAttributes* d4, const TextAttributes* d5)
{
    TextAttributes merged;
    for (const TextAttributes* d : {d1, d2, d3, d4, d5})
        if (d)
            merged.addEntries(*d);
    return merged;
}

AttributedString attributedStringWith(const AttributedArgument& a1, const AttributedArgument& a2,
                                      const AttributedArgument& a3, const AttributedArgument& a4,
                                      const AttributedArgument& a5)
{
    TextAttributes dict;
    std::optional<std::string> text;
    std::optional<Font> font;
    std::optional<Color> color;
    // From the last argument to the first, so that the first one wins.
    for (const AttributedArgument* a : {&a5, &a4, &a3, &a2, &a1}) {
        if (const auto* d = std::get_if<TextAttributes>(a))
            dict.addEntries(*d);
        else if (const auto* s = std::get_if<std::string>(a))
            text = *s;
        else if (const auto* f = std::get_if<Font>(a))
            font = *f;
        else if (const auto* c = std::get_if<Color>(a))
            color = *c;
    }
    if (!dict.font)
        dict.addEntries(textAttributes(font, color));
    else if (color)
        dict.color = color;
    return AttributedString(text ? *text : std::string(), dict);
}

AttributedString& appendToAttributedString(AttributedString& target, const AttributedPiece& item)
{
    if (const auto* list = std::get_if<std::vector<AttributedPiece>>(&item.value)) {
        for (const AttributedPiece& p : *list)
            appendToAttributedString(target, p);
    } else if (const auto* s = std::get_if<std::string>(&item.value)) {
        const AttributedString piece = target.empty() ? attributedStringWith(*s)
                                                      : attributedStringWith(*s, target.lastAttributes());
        target.append(piece);
    } else if (const auto* a = std::get_if<AttributedString>(&item.value)) {
        target.append(*a);
    }
    return target;
}

AttributedString mutableAttributedStringFrom(const AttributedPiece& item, const AttributedPiece& second)
{
    AttributedString result;
    if (const auto* a = std::get_if<AttributedString>(&item.value)) {
        result = *a;
    } else if (const auto* s = std::get_if<std::string>(&item.value)) {
        result = attributedStringWith(*s);
    } else if (const auto* list = std::get_if<std::vector<AttributedPiece>>(&item.value); list && !list->empty()) {
        result = mutableAttributedStringFrom((*list)[0]);
        for (std::size_t i = 1; i < list->size(); ++i)
            appendToAttributedString(result, (*list)[i]);
    }
    appendToAttributedString(result, second);
    return result;
}
