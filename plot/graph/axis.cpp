// Axes: value-to-pixel mapping, ticks and their labels, the axis label, scale bars,
// and the archive of an axis's settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "plot/graph/graph.h"

namespace graph {

namespace {

// Significant digits that tell ticks a step apart (at least four): 999.5,
// 1000 and 1000.5 need five.
int tickDigits(double value, double step)
{
    // Without a usable step, or for zero, whose logarithm is not finite, the minimum of four
    // digits is used.
    if (!(step > 0) || !std::isfinite(step) || value == 0 || !std::isfinite(value))
        return 4;
    // Counts the decades from the value's first digit down to the step's: for 1000.5 with step 0.5
    // this is 3 - (-1) + 1 = 5. The cap of 15 is what a double reliably holds in decimal.
    const double need = std::floor(std::log10(std::fabs(value))) - std::floor(std::log10(step)) + 1;
    return int(std::clamp(need, 4.0, 15.0));
}

// The format must take an int precision and then a double, as "%.*g" does; text beyond 63
// characters is cut off.
std::string printed(const char* format, int digits, double value)
{
    char b[64];
    std::snprintf(b, sizeof b, format, digits, value);
    return b;
}

// The leading digit of v at its decade: 0.3 for 0.34, 500 for 512; 0 for v <= 0.
double leadingDigit(double v)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(v > 0) || !std::isfinite(v))
        return 0;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    return std::floor(v / p) * p;
}

// An index axis zoomed out over more indices than this draws no ticks, as a numeric
// axis that would need 20 or more does: the loop never runs away.
constexpr std::int64_t kMaxIndexTicks = 1000;

// Attributes of a text element with its foreground colour completed.
kv::TextAttributes withColor(const GraphElement& e)
{
    // Callers dereference the colour of the result without a test, so it has to be filled in here.
    kv::TextAttributes a = e.attributes();
    if (!a.color)
        a.color = fallbackTextColor();
    return a;
}

double pointSizeOf(const kv::TextAttributes& a)
{
    return a.font ? a.font->size : 12.0;
}

} // namespace

// "{x, y}" as the point strings of archives.
std::string pointString(double x, double y)
{
    // Seventeen significant digits let a double survive the trip through text unchanged.
    return stringf("{%.17g, %.17g}", x, y);
}

bool parsePoint(const std::string& s, double& x, double& y)
{
    // Both numbers must be read for success. On failure x may already have been overwritten, so
    // the caller resets the pair.
    return std::sscanf(s.c_str(), " {%lf , %lf}", &x, &y) == 2;
}

vec2<double> pointValueForKey(const kv::Value& dictionary, const std::string& key, vec2<double> fallback)
{
    const kv::Value* v = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
    // The fallback serves only a missing key. A key whose value is malformed, or neither a string
    // nor an array of two or more, gives {0, 0}.
    if (!v)
        return fallback;
    double x = 0, y = 0;
    if (v->isString()) {
        if (!parsePoint(*v->asString(), x, y))
            x = y = 0;
    } else if (v->isArray() && v->size() >= 2) {
        x = v->at(0).doubleValue();
        y = v->at(1).doubleValue();
    }
    return {x, y};
}


// ---- Scalebar -----------------------------------------------------------------------------

Axis::Scalebar::Scalebar(Graph* g, Axis* owner) : DrawingElement(g), ownerAxis(owner)
{
    lineWidth = 2.0;
}

kv::Value Axis::Scalebar::archive() const
{
    kv::Value d = properties.withMutability(true);
    // A negative length means that none is set, so it is left out and the bar stays automatic;
    // zero is a set length and is stored.
    if (length >= 0)
        d.set("length", length);
    return d;
}

void Axis::Scalebar::restore(const kv::Value& dictionary)
{
    GraphElement::restore(dictionary);
    if (const kv::Value* l = dictionary.find("length"))
        length = l->doubleValue();
}

bool Axis::Scalebar::hasProperties() const
{
    return properties.size() > 0;
}

double Axis::Scalebar::effectiveLength() const
{
    if (length >= 0)
        return length;
    // The automatic length is a fifth of the displayed range cut to its leading digit: a range of
    // 37 gives 7.4 and then 7. The absolute value keeps it positive on a reversed axis.
    return leadingDigit(0.2 * std::fabs(ownerAxis->dispWidth));
}

void Axis::Scalebar::draw()
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c || !graph)
        return;
    const double L = effectiveLength();
    const Rect area = graph->plotAreaRect();
    const kv::TextAttributes a = withColor(*this);
    const double fontSize = pointSizeOf(a);
    const double x = area.x + area.width * relativePosition.x;
    // The lower bound leaves room for the text of a horizontal bar, which is drawn 1.2 font sizes
    // below it.
    const double y = std::max(area.y + area.height * relativePosition.y, 1.3 * fontSize);
    // Every digit of the bar's length before the point (1900, not 1.9e+03).
    const int digits = L != 0 && std::isfinite(L) ? int(std::clamp(std::floor(std::log10(std::fabs(L))) + 1, 3.0, 15.0)) : 3;
    std::string text = printed("%.*g", digits, L);
    if (!ownerAxis->unit.text.empty())
        text += stringf(" %@", ownerAxis->unit.text);
    // A zero or non-finite range draws a bar of no length rather than an endless one.
    double M = ownerAxis->dispWidth != 0 ? L * ownerAxis->pixelLength / ownerAxis->dispWidth : 0;
    if (!std::isfinite(M))
        M = 0;
    kv::CanvasStateScope keep(*c);
    c->setLineWidth(lineWidth);
    // Only a colour of the bar's own is applied to the line; the text below uses the completed
    // colour, which may be the fallback.
    if (const std::optional<kv::Color> own = attributes().color)
        c->setStrokeColor(*own);
    const kv::CanvasSize size = measureText(text, a);
    c->setFont(a.font ? *a.font : kv::Font{});
    c->setFillColor(*a.color);
    if (ownerAxis->isHorizontal()) {
        c->strokeLine(x, y, x + M, y);
        const kv::TextMetrics m = c->measureText(text);
        // The text is centred under the bar, and adding the descent raises the baseline so that
        // descenders stay inside the text's space.
        c->drawText({x + M / 2 - size.width / 2, y - 1.2 * fontSize + m.descent}, text);
    } else {
        c->strokeLine(x, y, x, y + M);
        const kv::TextMetrics m = c->measureText(text);
        c->drawText({x + 0.3 * fontSize, y + 0.2 * fontSize + m.descent}, text);
    }
}

void Axis::Scalebar::askLength()
{
    const std::string prompt = stringf("scale bar length? [%@]", ownerAxis->unit.text);
    const double shown = effectiveLength();
    const std::string proposal = stringf("%d", int(std::isfinite(shown) ? shown : 0));
    std::optional<std::string> answer =
        runTextInputDialog(prompt, proposal, graph && graph->view ? graph->view->hostWindow() : nullptr);
    // A cancelled or empty dialog keeps the present length. Entering a negative number brings back
    // the automatic length.
    if (answer && !answer->empty())
        length = std::strtod(answer->c_str(), nullptr);
}

// ---- Axis ---------------------------------------------------------------------------------

Axis::Axis(Graph* g, const kv::Value* attributes, double loc)
    : GraphElement(g), location(loc), outerSide(loc < 0.5), tickLabel(g), unit(g), scalebar(g, this), label(g)
{
    // Runs in the body because addAttributes passes the attributes on to tickLabel, unit, label
    // and scalebar, which must be constructed by then.
    if (attributes)
        addAttributes(*attributes);
}

double Axis::clampToLimits(double v) const
{
    // The two limits may be stored in either order.
    const double lo = std::min(allowedLimits[0], allowedLimits[1]);
    const double hi = std::max(allowedLimits[0], allowedLimits[1]);
    if (v > hi)
        return hi;
    if (v > lo)
        return v;
    // NaN fails both comparisons above and so ends at the lower limit, as does any value at or
    // below it.
    return lo;
}

void Axis::setDispRange(Axis* axis, double a, double b)
{
    if (!axis)
        return;
    // The width is taken from the clamped ends, so it never reaches past the limits. If b is less
    // than a the width is negative and the axis runs reversed, which ticks() handles.
    a = axis->clampToLimits(a);
    b = axis->clampToLimits(b);
    axis->dispStart = a;
    axis->dispWidth = b - a;
    if (!axis->graph)
        return;
    // Plots are told only after both fields are set, so they see the complete new range.
    for (std::int64_t i = 0; i < axis->graph->plots.count(); ++i)
        axis->graph->plots.at(i)->axisRangeChanged(axis);
}

double Axis::indexToValue(double i) const
{
    if (divisor == 0)
        return valueOrigin;
    // With indexOrigin 1, valueOrigin 0, step 2 and divisor 4, index 5 lies at 0 + 4 * 2 / 4 = 2.
    // The division is done in double, so fractional steps are kept.
    return valueOrigin + (i - double(indexOrigin)) * step / double(divisor);
}

double Axis::valueToPixel(double v) const
{
    // A range without width puts every value at the start of the axis instead of dividing by zero.
    if (dispWidth == 0)
        return pixelPosition;
    // For a range starting at 10 with width 20, on 200 pixels from pixel 50, the value 15 falls on
    // 50 + 5 * 200 / 20 = 100. pixelToValue is the inverse and turns 100 back into 15.
    return pixelPosition + (v - dispStart) * pixelLength / dispWidth;
}

double Axis::pixelToValue(double p) const
{
    if (pixelLength == 0)
        return dispStart;
    return dispStart + (p - pixelPosition) * dispWidth / pixelLength;
}

double Axis::linePosition() const
{
    const PerpendicularFrame f = perpendicularFrame();
    if (f.valueWidth == 0)
        return f.pixelOrigin;
    // Both axis classes give a value frame from 0 to 1, so location is a fraction of the plot
    // area: 0 is its lower or left edge, 1 the opposite one.
    return f.pixelOrigin + (location - f.valueStart) * f.pixelExtent / f.valueWidth;
}

double Axis::tickLength() const
{
    // Ticks scale with their labels: a 12 point font gives a length of 4.
    return pointSizeOf(tickLabel.attributes()) / 3;
}

std::vector<Axis::Tick> Axis::ticks() const
{
    std::vector<Tick> out;
    const double lo = dispStart, hi = dispStart + dispWidth;
    if (indexMode == 0) {
        const double span = std::fabs(lo - hi) / tickCount;
        // Cutting to the leading digit can yield more ticks than tickCount: with tickCount 5, a
        // span of 99 gives 19.8 and then a step of 10. tickStep() must use the same formula, or
        // the labels get the wrong number of digits.
        const double stepV = leadingDigit(span);
        if (!(stepV > 0))
            return out;
        // Starting from a multiple of the step keeps ticks on round values while the range is
        // panned. This start can lie before lo: for lo 3 and step 2 it is 2, which the loop then
        // skips.
        const double first = std::floor(lo / stepV) * stepV;
        const bool reversed = hi < lo;
        // Twenty or more steps draw no ticks at all. The second test keeps the step large enough
        // against the value for adding it to make a difference, so the loop advances; NaN fails
        // both.
        if (!(std::fabs((hi - first) / stepV) < 20) || !(std::fabs(first / stepV) < 1e13))
            return out;
        if (reversed ? !(first >= hi) : !(first <= hi))
            return out;
        const double inc = reversed ? -stepV : stepV;
        for (double v = first; reversed ? v >= hi : v <= hi; v += inc) {
            if (reversed ? v > lo : v < lo)
                continue;
            // Repeated addition can leave a tiny remainder where zero is meant. It is replaced by
            // an exact 0, which drawTick compares against to print "0".
            const double shown = std::fabs(v) < 0.01 * stepV ? 0 : v;
            out.push_back({0, shown, v + stepV > hi});
        }
        return out;
    }
    // Index axis: one tick per whole index in view. The ends are converted only when
    // finite, and the loop is bounded like the numeric one.
    std::int64_t g = indexOrigin, h = 0;
    if (step != 0) {
        // This inverts indexToValue, giving the offsets of both ends from indexOrigin. They are
        // checked before the conversion because casting a non-finite or too large double to an
        // integer is undefined.
        const double gv = (dispStart - valueOrigin) * double(divisor) / step;
        const double hv = (dispStart + dispWidth - valueOrigin) * double(divisor) / step;
        if (!std::isfinite(gv) || !std::isfinite(hv) || std::fabs(gv) > 1e15 || std::fabs(hv) > 1e15)
            return out;
        g = indexOrigin + std::int64_t(std::trunc(gv));
        h = std::int64_t(std::trunc(hv));
    }
    // One index beyond each end is included, but never one below 0. With both origins 0, step and
    // divisor 1 and a range of 2.5 to 6.5, the ticks run from 1 to 7.
    const std::int64_t from = std::max<std::int64_t>(g, 1) - 1;
    const std::int64_t to = indexOrigin + h + 1;
    if (to - from >= kMaxIndexTicks)
        return out;
    for (std::int64_t i = from; i <= to; ++i)
        out.push_back({i, 0, i == from});
    return out;
}

std::string Axis::indexTickText(std::int64_t index) const
{
    // A text label given for the index takes precedence; indices past the list fall back to their
    // value.
    if (index >= 0 && std::size_t(index) < indexLabels.size())
        return indexLabels[std::size_t(index)];
    const double v = indexToValue(double(index));
    // The value loses its fraction, so 2.7 reads 2. Values that are not finite or would not fit an
    // int read 0.
    return stringf("%d", std::isfinite(v) && std::fabs(v) < 2e9 ? int(v) : 0);
}

kv::Color Axis::strokeColor() const
{
    if (const std::optional<kv::Color> c = attributes().color)
        return *c;
    return fallbackTextColor();
}


double Axis::tickStep() const
{
    // Matches the step chosen in ticks(). Index axes have no numeric step and answer 0.
    return indexMode == 0 ? leadingDigit(std::fabs(dispWidth) / tickCount) : 0;
}

Rect Axis::draw(bool dontDraw)
{
    if (!visible)
        return {};
    // Measuring and drawing share one path: with dontDraw, or without a current canvas, nothing is
    // painted but the bounds are still computed. mouseArea relies on this.
    kv::Canvas* c = dontDraw ? nullptr : kv::currentCGContext();
    if (useScalebar) {
        if (c)
            scalebar.draw();
        // A scale bar contributes no bounds, which is why mouseArea handles it separately.
        return {};
    }
    kv::CanvasPath path;
    const bool drawing = c != nullptr;
    if (drawing)
        appendAxisLine(path);
    Rect bounds;
    if (tickMarks)
        for (const Tick& t : ticks())
            bounds = unionRect(bounds, drawTick(path, t.index, !drawing, t.isLast, t.value));
    if (drawing) {
        kv::CanvasStateScope keep(*c);
        c->setStrokeColor(strokeColor());
        c->setLineWidth(lineWidth);
        c->strokePath(path);
    }
    // A unit alone is enough for a vertical axis, since AxisY prints it in the axis label; AxisX
    // appends it to the last tick's label instead.
    if (label.visible && (!label.text.empty() || (!isHorizontal() && !unit.text.empty())))
        bounds = unionRect(bounds, drawLabel(bounds, !drawing));
    return unionRect(bounds, lineBand());
}

kv::Value Axis::archive() const
{
    kv::Value d = properties.withMutability(true);
    if (useScalebar)
        d.set("useScalebar", true);
    d.set("scalebar", scalebar.archive());
    d.set("label", label.properties.withMutability(true));
    d.set("tickLabel", tickLabel.properties.withMutability(true));
    d.set("unit", unit.properties.withMutability(true));
    // Stored as start and end, not as start and width; restore subtracts to get the width back.
    d.set("dispRange", pointString(dispStart, dispStart + dispWidth));
    return d;
}

void Axis::restore(const kv::Value& dictionary)
{
    GraphElement::restore(dictionary);
    if (const kv::Value* s = dictionary.find("scalebar"))
        scalebar.restore(*s);
    // The flag is only ever switched on here, matching archive, which writes it only when set.
    // Restoring an archive without it leaves the present state.
    if (dictionary.get("useScalebar").boolValue())
        useScalebar = true;
    auto sub = [&](const char* key, GraphElement& e) {
        const kv::Value& v = dictionary.get(key);
        // A missing or empty dictionary leaves the element's present properties alone.
        if (v.isDictionary() && v.size() > 0)
            e.properties = deepMutableDictionary(v);
    };
    sub("label", label);
    sub("tickLabel", tickLabel);
    sub("unit", unit);
    // Without a stored range the present one stays. The fields are set directly, so unlike
    // setDispRange this does not tell the plots.
    if (dictionary.find("dispRange")) {
        const vec2<double> r = pointValueForKey(dictionary, "dispRange", {0, 0});
        double x = r.x, y = r.y;
        // A stored range passes the same clamp as one set by hand, so a damaged or
        // foreign file cannot give the axis an infinite or NaN range.
        x = clampToLimits(x);
        y = clampToLimits(y);
        dispStart = x;
        dispWidth = y - x;
    }
}

bool Axis::hasProperties() const
{
    // The scale bar's length is a field outside its properties, so it needs a test of its own. The
    // displayed range does not count as a property.
    return useScalebar || properties.size() > 0 || scalebar.hasProperties() || label.hasProperties() ||
           tickLabel.hasProperties() || unit.hasProperties() || scalebar.length > 0;
}

void Axis::setFont(const std::optional<kv::Font>& font)
{
    // Each text part keeps attributes of its own, so a change to the axis has to be handed to all
    // of them.
    GraphElement::setFont(font);
    tickLabel.setFont(font);
    unit.setFont(font);
    label.setFont(font);
    scalebar.setFont(font);
}

void Axis::setFontSize(double size)
{
    GraphElement::setFontSize(size);
    tickLabel.setFontSize(size);
    unit.setFontSize(size);
    label.setFontSize(size);
    scalebar.setFontSize(size);
}

void Axis::addAttributes(const kv::Value& attributes)
{
    GraphElement::addAttributes(attributes);
    tickLabel.addAttributes(attributes);
    unit.addAttributes(attributes);
    label.addAttributes(attributes);
    scalebar.addAttributes(attributes);
}

// ---- AxisX --------------------------------------------------------------------------------

PerpendicularFrame AxisX::perpendicularFrame() const
{
    const Rect a = graph ? graph->plotAreaRect() : Rect{};
    // Without a graph the area is empty and the line falls on pixel 0.
    return {0, 1, a.y, a.height};
}

void AxisX::appendAxisLine(kv::CanvasPath& path) const
{
    const double y = linePosition();
    path.moveTo(pixelPosition, y);
    path.lineTo(pixelPosition + pixelLength, y);
}

Rect AxisX::drawTick(kv::CanvasPath& path, std::int64_t index, bool dontDraw, bool isLast, double value)
{
    const double x = indexMode ? valueToPixel(indexToValue(double(index))) : valueToPixel(value);
    const double y = linePosition();
    // y grows upward here, so a negative length points the tick down, away from the plot for an
    // axis at the bottom.
    const double len = outerSide ? -tickLength() : tickLength();
    if (!dontDraw) {
        path.moveTo(x, y);
        path.lineTo(x, y + len);
    }
    const Rect mark{x, y, 1, len};
    if (!tickLabels)
        return mark;
    std::string text;
    if (indexMode) {
        text = indexTickText(index);
    } else if (value == 0) {
        text = "0";
    } else {
        // The step decides the digits, so that neighbouring ticks do not print alike.
        text = printed("%.*g", tickDigits(value, tickStep()), value);
        if (isLast && !unit.text.empty())
            text += stringf(" [%@]", unit.text);
    }
    // drawAt receives no text, so it has to be stored first. This happens while measuring too.
    tickLabel.text = text;
    const kv::CanvasSize s = measureText(text, tickLabel.attributes());
    // Index labels start just right of their tick; numeric labels are centred on it.
    double lx = indexMode ? x + 2 : x - s.width / 2;
    // A label centred on a tick at the view's edge (the last tick, which carries
    // the unit, on a plot whose data reach the right end) is moved inward so that
    // it is not cut off by the edge.
    if (graph && graph->view && !indexMode) {
        const Rect b = graph->view->bounds();
        // With a right edge at 400, a label 60 wide at 360 moves to 340. The left edge is tested
        // last, so a label wider than the view keeps its beginning visible.
        if (lx + s.width > b.maxX())
            lx = b.maxX() - s.width;
        if (lx < b.minX())
            lx = b.minX();
    }
    // The label lies beyond the end of the tick, below it on the outer side and above it
    // otherwise.
    const double ly = outerSide ? y - tickLength() - 1 - s.height : y + tickLength() + 2;
    if (!dontDraw)
        tickLabel.drawAt(std::nullopt, lx, ly);
    return unionRect(Rect{lx, ly, s.width, s.height}, mark);
}

Rect AxisX::drawLabel(const Rect& bounds, bool dontDraw)
{
    const kv::CanvasSize s = measureText(label.text, label.attributes());
    const double x = pixelPosition + pixelLength / 2 - s.width / 2;
    // The bounds cover the ticks and their labels, so the axis label is placed clear of them.
    const double y = outerSide ? bounds.minY() - s.height : bounds.maxY();
    if (!dontDraw)
        label.drawAt(std::nullopt, x, y + 1);
    return {x, y + 2, s.width + 10, s.height - 2};
}

Rect AxisX::lineBand() const
{
    const double y = linePosition();
    return {pixelPosition, location < 0 ? y - 10 : y, pixelLength, 10};
}

Rect AxisX::mouseArea()
{
    const Rect a = graph ? graph->plotAreaRect() : Rect{};
    // The bar itself yields no bounds, so a strip 10 high along the plot area's edge takes the
    // mouse, kept 10 away from both corners.
    if (useScalebar)
        return {a.x + 10, outerSide ? a.y : a.maxY() - 10, a.width - 20, 10};
    // A measuring pass makes the area follow the present labels; an invisible axis gives it no
    // height.
    const Rect b = draw(true);
    return {pixelPosition, b.minY(), pixelLength, b.height};
}

// ---- AxisY --------------------------------------------------------------------------------

PerpendicularFrame AxisY::perpendicularFrame() const
{
    const Rect a = graph ? graph->plotAreaRect() : Rect{};
    return {0, 1, a.x, a.width};
}

void AxisY::appendAxisLine(kv::CanvasPath& path) const
{
    const double x = linePosition();
    path.moveTo(x, pixelPosition);
    path.lineTo(x, pixelPosition + pixelLength);
}

Rect AxisY::drawTick(kv::CanvasPath& path, std::int64_t index, bool dontDraw, bool /*isLast*/, double value)
{
    const double y = indexMode ? valueToPixel(indexToValue(double(index))) : valueToPixel(value);
    const double x = linePosition();
    // A negative length points left, away from the plot for an axis at its left edge.
    const double len = outerSide ? -tickLength() : tickLength();
    if (!dontDraw) {
        path.moveTo(x, y);
        path.lineTo(x + len, y);
    }
    const Rect mark{x, y, len, 1};
    if (!tickLabels)
        return mark;
    std::string text;
    if (indexMode) {
        text = indexTickText(index);
    } else if (value == 0) {
        text = "0";
    } else {
        // Large values in exponent form, with the decimals their step needs.
        const double step = tickStep();
        // The decimals are the decades between value and step: 12000 with step 1000 needs one and
        // prints 1.2e+04, while 15000 with step 500 needs two and prints 1.50e+04. Zero was
        // handled above, so the logarithm is finite.
        const int decimals =
            step > 0 && std::isfinite(step) && std::isfinite(value)
                ? int(std::clamp(std::floor(std::log10(std::fabs(value))) - std::floor(std::log10(step)), 0.0, 12.0))
                : 0;
        text = std::fabs(value) < 10000 ? printed("%.*g", tickDigits(value, step), value)
                                        : printed("%.*e", decimals, value);
    }
    tickLabel.text = text;
    const kv::CanvasSize s = measureText(text, tickLabel.attributes());
    // On the outer side the text ends 2 before the tick, so labels of different widths line up at
    // their right ends.
    const double lx = outerSide ? x - tickLength() - s.width - 2 : x + tickLength() + 2;
    const double ly = y - s.height / 2;
    if (!dontDraw)
        tickLabel.drawAt(std::nullopt, lx, ly);
    return unionRect(Rect{lx, ly, s.width, s.height}, mark);
}

Rect AxisY::drawLabel(const Rect& bounds, bool dontDraw)
{
    // Combines what is present: "label [unit]", the label alone, or "[unit]" alone.
    std::string text;
    if (!label.text.empty() && !unit.text.empty())
        text = stringf("%@ [%@]", label.text, unit.text);
    else if (!label.text.empty())
        text = label.text;
    else if (!unit.text.empty())
        text = stringf("[%@]", unit.text);
    const kv::TextAttributes a = withColor(label);
    const kv::CanvasSize s = measureText(text, a);
    // The text is turned, so its height counts across the axis and its width along it; the
    // returned box swaps them in the same way.
    const double x = outerSide ? bounds.minX() - s.height - 3 : bounds.maxX() + 2;
    const double y = pixelPosition + pixelLength / 2 - s.width / 2;
    kv::Canvas* c = kv::currentCGContext();
    if (!dontDraw && c && !text.empty()) {
        kv::CanvasStateScope keep(*c);
        // A quarter turn about (x + h, y): the text reads upward along the axis.
        c->translate(x + s.height, y);
        c->rotate(M_PI / 2);
        c->translate(-(x + s.height), -y);
        c->setFont(a.font ? *a.font : kv::Font{});
        c->setFillColor(*a.color);
        const kv::TextMetrics m = c->measureText(text);
        // After the turn, moving right in text coordinates goes up the axis, and the descent
        // shifts the baseline left from x + s.height, leaving room for descenders within the box.
        c->drawText({x + 5, y + m.descent}, text);
    }
    return {x, y, s.height, s.width + 10};
}

Rect AxisY::lineBand() const
{
    const double x = linePosition();
    // The band lies left of the line for an axis in the left half of the plot area and right of it
    // otherwise, so an axis without ticks still has some extent.
    return {location < 0.5 ? x - 10 : x, pixelPosition, 10, pixelLength};
}

Rect AxisY::mouseArea()
{
    const Rect a = graph ? graph->plotAreaRect() : Rect{};
    if (useScalebar)
        return {outerSide ? a.x : a.maxX() - 10, a.y + 10, 10, a.height - 20};
    const Rect b = draw(true);
    // On the outer side the area stops at the axis line, so it does not reach into the plot.
    if (outerSide)
        return {b.minX(), pixelPosition, linePosition() - b.minX(), pixelLength};
    return {b.minX(), pixelPosition, b.width, pixelLength};
}

} // namespace graph
