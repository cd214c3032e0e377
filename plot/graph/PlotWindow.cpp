/*
 * Keeps the displayed ranges of one plot in step between the window, the graph's first axes and
 * the mouse. In updateDispRange data flows from window to axes, except for one pass after
 * scaleChanged was set, when it flows back. The view side is reached through views, which can be
 * null, so the methods that use it test it first and fall back to a default. A pan runs from
 * displayedRanges through handToolPan to applyRanges, which ends in the same virtual setters that
 * a changed axis uses.
 */
#include "plot/graph/PlotWindow.h"

#include <cmath>

#include "foundation/menuT.h"
#include "platform/dialogHost.h"
#include "plot/graph/graph.h"
#include "platform/dialogHost.h"
#include "platform/host.h"

PlotWindowT::PlotWindowT()
{
    for (long tag : {1L, 2L, 3L, 4L})
        topToolViewTags.appendCopy(tag);
}

void PlotWindowT::awakeFromNib()
{
    windowToolPanelT::awakeFromNib();
    // The window's context menu, opened by toolbar button 1 and over the core
    // view; the window fills it each time it opens (its export menu).
    attachContextMenu();
    // The toolbar's images: fit the value range, show the whole x range, the hand.
    // A button without its image keeps its title.
    kv::host::View* content = contentView();
    kv::host::DialogHost* host = kv::host::dialogHost();
    static const std::pair<long, const char*> images[] = {{2, "icon optimize"}, {3, "icon optimize h"}, {4, "icon openhand"}};
    for (const auto& [tag, name] : images)
        if (kv::host::View* v = content && host ? content->viewWithTag(tag) : nullptr)
            host->setImageNamed(v, name);
}

kv::host::View* PlotWindowT::mainView()
{
    return views ? views->plotView() : windowToolPanelT::mainView();
}

windowRect PlotWindowT::visibleRect()
{
    if (views)
        if (std::optional<windowRect> r = views->coreViewBounds())
            return *r;
    return windowRect{};
}

vec2<double> PlotWindowT::corePoint(const kv::host::Event& e) const
{
    if (views)
        if (std::optional<vec2<double>> p = views->coreViewPoint(e.location))
            return *p;
    return {e.location.x, e.location.y};
}

std::optional<vec2<double>> PlotWindowT::mouseInCoreView() const
{
    kv::host::Window* w = window();
    if (!views || !w)
        return std::nullopt;
    // Window points count from the frame's lower-left corner, as screen points do.
    const kv::host::Point s = kv::host::mouseLocation();
    const kv::host::Rect f = w->frame();
    return views->coreViewPoint({s.x - f.x, s.y - f.y});
}

void PlotWindowT::showCursor(long cursorId)
{
    // The id is stored before the host and view are looked up, so lastCursor changes even when no
    // cursor can be set.
    lastCursor = cursorId;
    if (kv::host::DialogHost* d = kv::host::dialogHost())
        if (kv::host::View* v = views ? views->plotView() : nullptr)
            d->setCursor(v, cursorId);
}

bool PlotWindowT::mouseDragged(const kv::host::Event& e)
{
    if (views)
        views->forwardMouseDragged(e);
    return true;
}

int PlotWindowT::message(messageT* m)
{
    // A hidden window, or a message without a list to fill, is passed to the base class instead of
    // being answered here.
    if (m && m->code == msgCollectPlotWindows && isWindowVisible && isWindowVisible() && m->objectRef) {
        static_cast<std::vector<windowControllerT*>*>(m->objectRef)->push_back(nsWindowController);
        return 0;
    }
    return windowToolPanelT::message(m);
}

bool PlotWindowT::doCommand(long tag)
{
    switch (tag) {
    case 2:
        autoscaleY();
        return true;
    case 3:
        showAllX();
        return true;
    default:
        return false;
    }
}

void PlotWindowT::updateDispRange(graph::Graph& g, bool& scaleChanged)
{
    graph::Axis* x = g.xaxes.count() ? g.xaxes.at(0) : g.addAxisX(0);
    graph::Axis* y = g.yaxes.count() ? g.yaxes.at(0) : g.addAxisY(0);
    // The axes win for this pass: their start and width become start and end, and data limits and
    // units wait until the next call. Without clearing the flag, the window could never set the
    // axes again.
    if (scaleChanged) {
        setDisplayedXStart(x->dispStart);
        setDisplayedXEnd(x->dispStart + x->dispWidth);
        setDisplayedYRange(y->dispStart, y->dispStart + y->dispWidth);
        scaleChanged = false;
        return;
    }
    const vec2<double> dx = displayedXRange(), rx = dataXRange();
    // setDispRange also clamps the ends to the axis's limits and tells the plots, which writing
    // dispStart and dispWidth directly would not do.
    graph::Axis::setDispRange(x, dx.x, dx.y);
    x->dataMin = rx.x, x->dataMax = rx.y;
    x->unit.text = xUnitText();
    const vec2<double> dy = displayedYRange(), ry = dataYRange();
    graph::Axis::setDispRange(y, dy.x, dy.y);
    y->dataMin = ry.x, y->dataMax = ry.y;
    const cstring unit = yUnitText();
    y->unit.text = unit.text();
}

PlotWindowT::Ranges PlotWindowT::handToolPan(const Ranges& r, vec2<double> mouse0, vec2<double> mouse, double w, double h)
{
    w = std::fabs(w);
    h = std::fabs(h);
    // Mouse travel is scaled from pixels to values: 20 pixels right in a width of 200 showing 0 to
    // 10 gives dx = 1, so the range becomes -1 to 9 and the plot follows the hand. A core view of
    // zero size leaves the range as it was.
    const double dx = w != 0 ? (mouse.x - mouse0.x) * (r.xEnd - r.xStart) / w : 0;
    const double dy = h != 0 ? (mouse.y - mouse0.y) * (r.yHigh - r.yLow) / h : 0;
    // The y shift is added because mouse y grows downward while values grow upward.
    return {r.xStart - dx, r.xEnd - dx, r.yLow - dy, r.yHigh - dy};
}

PlotWindowT::Ranges PlotWindowT::displayedRanges()
{
    const vec2<double> x = displayedXRange(), y = displayedYRange();
    return {x.x, x.y, y.x, y.y};
}

void PlotWindowT::applyRanges(const Ranges& r)
{
    setDisplayedXStart(r.xStart);
    setDisplayedXEnd(r.xEnd);
    setDisplayedYRange(r.yLow, r.yHigh);
}
