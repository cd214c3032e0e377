#pragma once
// PlotWindowT: the base of every document window that shows one plot with a
// graph. The window owns its displayed x and y ranges, its data ranges and unit
// texts; before each drawing they are exchanged with the graph's first axes. The
// toolbar buttons 1 to 4 open the context menu, fit the y range to the data, show
// the whole x range and pan both ranges with the mouse.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/cstring.h"
#include "foundation/windowToolPanelT.h"

namespace graph {
class Graph;
}

// The message that collects the controllers of the visible plot windows: objectRef
// points to a std::vector<windowControllerT*> that receives them.
inline constexpr std::int64_t msgCollectPlotWindows = 30053;

// The toolkit side of a plot window's views, installed by its controller.
class PlotWindowViews {
public:
    virtual ~PlotWindowViews() = default;
    virtual kv::host::View* plotView() = 0;
    // The bounds of the core view (the plot area), none without one.
    virtual std::optional<windowRect> coreViewBounds() = 0;
    // A point of the window (its coordinates, y upward) in the core view's
    // (y downward, as coreViewBounds); none without a core view.
    virtual std::optional<vec2<double>> coreViewPoint(kv::host::Point) { return std::nullopt; }
    virtual bool forwardMouseDragged(const kv::host::Event& e) = 0;
    // Asks for a redraw of a rectangle of the core view (its coordinates).
    virtual void setCoreViewNeedsDisplay(const windowRect&) {}
};

class PlotWindowT : public windowToolPanelT {
public:
    PlotWindowT();

    void awakeFromNib() override;
    kv::host::View* mainView() override;
    bool tracksContentFrame() override { return true; }
    windowRect visibleRect() override;
    bool mouseDragged(const kv::host::Event& e) override;
    int message(messageT* m) override;
    bool doCommand(long tag) override;

    virtual windowRect plotFrame() { return visibleRect(); }
    virtual int drawPlot(const windowRect& /*rect*/) { return 0; }
    virtual void prepareDraw() {}
    virtual vec2<double> displayedXRange() { return {0.0, 1.0}; }
    virtual void setDisplayedXStart(double) {}
    virtual void setDisplayedXEnd(double) {}
    virtual vec2<double> dataXRange() = 0;
    virtual std::string xUnitText() { return {}; }
    virtual void showAllX() {}
    virtual vec2<double> displayedYRange() { return {0.0, 1.0}; }
    virtual void setDisplayedYRange(double, double) {}
    virtual void autoscaleY() {}
    virtual vec2<double> dataYRange() = 0;
    virtual cstring yUnitText() { return cstring(); }

    // Before a drawing: the graph's first axes take the window's ranges, or, after
    // the user changed an axis in the graph view (scaleChanged), give theirs to the
    // window once and clear the flag.
    virtual void updateDispRange(graph::Graph& graph, bool& scaleChanged);

    // The hand tool: the ranges at the press shifted by the mouse's way from mouse0
    // to mouse in a core view of size (w, h), y growing downward.
    struct Ranges {
        double xStart, xEnd, yLow, yHigh;
    };
    static Ranges handToolPan(const Ranges& atPress, vec2<double> mouse0, vec2<double> mouse, double w, double h);
    Ranges displayedRanges();
    void applyRanges(const Ranges& r);

    // A mouse event's point in the core view (y downward): events come in
    // window coordinates; without views (a window not on screen) the event's
    // location is taken as it is.
    vec2<double> corePoint(const kv::host::Event& e) const;
    // Where the mouse is now in the core view; none without views.
    std::optional<vec2<double>> mouseInCoreView() const;
    // The cursor over the plot view by its id (0 the arrow, 8003 the open
    // hand, 8006 the closed hand), remembered as the one shown last.
    static constexpr long cursorArrow = 0, cursorOpenHand = 8003, cursorClosedHand = 8006;
    void showCursor(long cursorId);
    long lastCursor = cursorArrow;

    // The views of the window's toolkit window, set by its controller; none
    // once the window has closed (the controller drops them as it goes).
    PlotWindowViews* views = nullptr;
    // Whether the window's toolkit window is on screen (set by the controller,
    // dropped with the views).
    std::function<bool()> isWindowVisible;
};
