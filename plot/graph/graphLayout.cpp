// The graph: its plots, axes and title, the plot area, the layout of the axes
// around it, the plot under the mouse, and the archive of all its settings.
#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace graph {

// Axes stacked on one side keep this space between the outer edge of one axis's
// texts and the line of the next axis out, so that no tick label runs into the
// neighbouring axis's line.
constexpr double kStackedAxisGap = 6;

Graph::Graph(GraphHost* v) : GraphElement(this), view(v), title(this)
{
    title.setFontSize(10);
    // The axes go in before the plot: a plot constructor such as Histogram's takes the first axis
    // of each list, and passes null for an empty one.
    addAxisX(0);
    addAxisY(0);
    addPlot(new PlotY<double>(this));
}

Graph::~Graph()
{
    // The view goes first, so that anything reaching back into the graph while the lists are
    // cleared meets the null tests on view.
    view = nullptr;
    yaxes.clear();
    xaxes.clear();
    plots.clear();
}

// The location is a fraction of the plot area's height: below 0.5 the layout treats the axis as a
// bottom one, otherwise as a top one.
AxisX* Graph::addAxisX(double location)
{
    auto* axis = new AxisX(this, nullptr, location);
    axis->setFont(fontFromValue(textAttributes().get("NSFont")));
    xaxes.plist.appendCopy(axis);
    if (view)
        view->updateTrackingAreas();
    mouseHitPlotIndex = -1;
    return axis;
}

AxisY* Graph::addAxisY(double location)
{
    auto* axis = new AxisY(this, nullptr, location);
    axis->setFont(fontFromValue(textAttributes().get("NSFont")));
    yaxes.plist.appendCopy(axis);
    if (view)
        view->updateTrackingAreas();
    mouseHitPlotIndex = -1;
    return axis;
}

Rect Graph::plotAreaRect() const
{
    const Rect b = view ? view->bounds() : Rect{};
    const double x0 = b.minX() + margins[Left], x1 = b.maxX() - margins[Right];
    const double y0 = b.minY() + margins[Bottom], y1 = b.maxY() - margins[Top];
    // Margins wider than the view make the edges cross; taking the smaller corner and the absolute
    // difference keeps the size from going negative. With a view 30 wide from 0 and side margins
    // of 20, x0 is 20 and x1 is 10, giving x 10 and width 10.
    return {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

// The x axes are measured first and settle the bottom and top margins, then the y axes settle left
// and right. Within a pass the margins must be complete before a location is computed, since
// locations are fractions of the area that remains.
void Graph::adjustAxesLocation()
{
    struct axisT {
        double thickness;
        double* location;
        double linePosition;
        double gap; // the space kept before this axis on its side
    };
    // The margins grow by addition below, so they start afresh on each call; otherwise every
    // layout would shrink the plot area further.
    for (double& m : margins)
        m = 2.0;
    bool moved = false;
    const Rect a = plotAreaRect();
    for (int pass = 0; pass < 2; ++pass) {
        const bool xPass = pass == 0;
        refsT<Axis>& list = xPass ? xaxes : yaxes;
        listT<axisT> low(0, 1000), high(0, 1000);
        double lowMax = 0, highMax = 0;
        bool lowTaken = false, highTaken = false;
        for (std::int64_t i = 0; i < list.count(); ++i) {
            Axis* axis = list.at(i);
            if (!axis->visible)
                continue;
            const double O = xPass ? a.x : a.y, E = xPass ? a.width : a.height;
            // This placing on the area before the axes took room serves the measuring only; the
            // loops after both passes replace it.
            axis->pixelPosition = axis->span.x * E + O;
            axis->pixelLength = (axis->span.y - axis->span.x) * E;
            const Rect b = axis->draw(true);
            const double thickness = std::fabs(xPass ? b.height : b.width);
            const bool lowSide = axis->location < 0.5;
            // An axis that takes room, stacked outside another that does, keeps clear of it.
            bool& taken = lowSide ? lowTaken : highTaken;
            const double gap = stackAxes && taken && thickness > 0 ? kStackedAxisGap : 0;
            taken = taken || thickness > 0;
            (lowSide ? low : high).appendCopy(axisT{thickness, &axis->location, axis->linePosition(), gap});
            const int side = xPass ? (lowSide ? Bottom : Top) : (lowSide ? Left : Right);
            if (stackAxes)
                margins[side] += gap + thickness;
            else
                (lowSide ? lowMax : highMax) = std::max(lowSide ? lowMax : highMax, thickness);
        }
        // Unstacked axes of one side share the same strip, so the thickest alone sets the margin:
        // 30 and 45 add 45, not 75.
        if (!stackAxes) {
            margins[xPass ? Bottom : Left] += lowMax;
            margins[xPass ? Top : Right] += highMax;
        }
        const Rect a2 = plotAreaRect();
        const double P = xPass ? a2.y : a2.x, Q = xPass ? a2.height : a2.width;
        const double L = P, H = P + Q;
        // Example, stacked, in a view 500 wide from 0, with two left axes 30 thick: the left
        // margin is 2 + 30 + 6 + 30 = 68, so P is 68 and Q is 430. The first axis gets location 0,
        // its line at 68. The second gets -36/430, about -0.084, its line at 32, which leaves its
        // texts the space down to 2.
        for (listT<axisT>* side : {&low, &high}) {
            double total = 0;
            for (std::int64_t k = 0; k < side->count(); ++k) {
                axisT& r = (*side)[k];
                total += r.gap;
                const double loc = *r.location;
                // Only axes at or beyond the edges are placed here; one set between 0.01 and 0.99
                // keeps its location inside the plot. A negative location left by an earlier
                // layout still counts as an edge.
                if (loc < 0.01 || loc > 0.99) {
                    double n = 0;
                    if (Q != 0) {
                        if (stackAxes)
                            n = loc < 0.5 ? ((L - total) - P) / Q : ((total + H) - P) / Q;
                        else
                            n = loc < 0.5 ? (L - P) / Q : (H - P) / Q;
                    }
                    // The record keeps the line position in view units; a new location
                    // whose line lands elsewhere means the tracking areas must follow.
                    const double newLine = P + n * Q;
                    if (newLine != r.linePosition)
                        moved = true;
                    *r.location = n;
                }
                // Added after the placing, because an axis's own thickness pushes only the axes
                // further out, not its own line.
                total += r.thickness;
            }
        }
    }
    // The x axes' lengths depend on the left and right margins, known only after the y pass, so
    // all axes, hidden ones too, are mapped again here.
    const Rect fin = plotAreaRect();
    for (std::int64_t i = 0; i < yaxes.count(); ++i) {
        Axis* axis = yaxes.at(i);
        axis->pixelPosition = axis->span.x * fin.height + fin.y;
        axis->pixelLength = (axis->span.y - axis->span.x) * fin.height;
    }
    for (std::int64_t i = 0; i < xaxes.count(); ++i) {
        Axis* axis = xaxes.at(i);
        axis->pixelPosition = axis->span.x * fin.width + fin.x;
        axis->pixelLength = (axis->span.y - axis->span.x) * fin.width;
    }
    if (moved && view)
        view->scheduleTrackingAreasUpdate();
}

Plot* Graph::plotUnderMouse()
{
    mouseHitPlotIndex = -1;
    if (!view)
        return nullptr;
    const kv::CanvasPoint m = view->mouseLocation();
    // A reversed axis has a negative length: position 100 with length -80 accepts 20 to 100.
    auto within = [](double v, double p, double len) {
        return len >= 0 ? (v >= p && v <= p + len) : (v >= p + len && v <= p);
    };
    double best = -1;
    // Plots run from last to first and only a strictly smaller distance replaces the best, so on a
    // tie the later plot wins. A result of zero or less from trackMouse is no hit.
    for (std::int64_t i = plots.count() - 1; i >= 0; --i) {
        Plot* p = plots.at(i);
        if (!within(m.x, p->xAxis->pixelPosition, p->xAxis->pixelLength) ||
            !within(m.y, p->yAxis->pixelPosition, p->yAxis->pixelLength))
            continue;
        const double d = p->trackMouse();
        if (d > 0 && (best < 0 || d < best)) {
            best = d;
            mouseHitPlotIndex = i;
        }
    }
    return plots.at(mouseHitPlotIndex);
}

kv::Value Graph::archive() const
{
    kv::Value d = properties.withMutability(true);
    auto collect = [&](const char* key, auto& list) {
        kv::Value a = kv::Value::array();
        for (std::int64_t i = 0; i < list.count(); ++i) {
            kv::Value e = list.at(i)->archive();
            if (!e.isNull())
                a.append(std::move(e));
        }
        if (a.size() > 0)
            d.set(key, a);
    };
    collect("plots", plots);
    collect("xaxes", xaxes);
    collect("yaxes", yaxes);
    return d;
}

// Elements are matched by position and none is created: three archived plots restored into a graph
// with one reach only the first, so the plots and axes must exist beforehand.
void Graph::restore(const kv::Value& dictionary)
{
    if (dictionary.isDictionary() && dictionary.size() > 0)
        properties = deepMutableDictionary(dictionary);
    auto hand = [&](const char* key, auto& list) {
        const kv::Value& a = dictionary.get(key);
        for (std::int64_t i = 0; i < list.count() && std::size_t(i) < a.size(); ++i)
            list.at(i)->restore(a.at(std::size_t(i)));
    };
    hand("plots", plots);
    hand("xaxes", xaxes);
    hand("yaxes", yaxes);
}

bool Graph::hasProperties() const
{
    if (properties.size() > 0)
        return true;
    for (std::int64_t i = 0; i < plots.count(); ++i)
        if (plots.at(i)->hasProperties())
            return true;
    for (std::int64_t i = 0; i < xaxes.count(); ++i)
        if (xaxes.at(i)->hasProperties())
            return true;
    for (std::int64_t i = 0; i < yaxes.count(); ++i)
        if (yaxes.at(i)->hasProperties())
            return true;
    return false;
}

void Graph::setFontSize(double size)
{
    // An axis added later does not pass through here; addAxisX and addAxisY take its font from the
    // graph's text attributes.
    GraphElement::setFontSize(size);
    title.setFontSize(size);
    for (std::int64_t i = 0; i < plots.count(); ++i)
        plots.at(i)->setFontSize(size);
    for (std::int64_t i = 0; i < xaxes.count(); ++i)
        xaxes.at(i)->setFontSize(size);
    for (std::int64_t i = 0; i < yaxes.count(); ++i)
        yaxes.at(i)->setFontSize(size);
}

void Graph::addAttributes(const kv::Value& attributes)
{
    GraphElement::addAttributes(attributes);
    title.addAttributes(attributes);
    for (std::int64_t i = 0; i < plots.count(); ++i)
        plots.at(i)->addAttributes(attributes);
    for (std::int64_t i = 0; i < xaxes.count(); ++i)
        xaxes.at(i)->addAttributes(attributes);
    for (std::int64_t i = 0; i < yaxes.count(); ++i)
        yaxes.at(i)->addAttributes(attributes);
}

void Graph::elementAction(kv::host::MenuItem* sender)
{
    for (std::int64_t i = 0; i < plots.count(); ++i)
        plots.at(i)->elementAction(sender);
    for (std::int64_t i = 0; i < xaxes.count(); ++i)
        xaxes.at(i)->elementAction(sender);
    for (std::int64_t i = 0; i < yaxes.count(); ++i)
        yaxes.at(i)->elementAction(sender);
}

} // namespace graph
