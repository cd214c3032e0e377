#pragma once
// The toolkit side of a plot window: its controller, its graph view with the core
// view over the plot area in which the window draws its traces, and the toolbar
// buttons that open the menu and pan with the mouse.
#include <QPushButton>
#include <QWidget>

#include "foundation/wincNS.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/PlotWindow.h"

class PlotWindowCoreView;

class PlotWindowViewNS : public GraphViewNS {
public:
    explicit PlotWindowViewNS(QWidget* parent = nullptr);

    PlotWindowT* plotWindow() const { return plotWindow_; }
    void setPlotWindow(PlotWindowT* w) { plotWindow_ = w; }
    PlotWindowCoreView* plotCoreView() const { return plotCoreView_; }
    void setPlotCoreView(PlotWindowCoreView* v) { plotCoreView_ = v; }
    QWidget* progressIndicatorBar() const { return progressIndicatorBar_; }

    // The plot window supplies its data itself.
    bool tryLoadData() override { return true; }
    void updateDispRange();
    // Lays the core view over the plot area of the last drawing.
    void placeCoreView();
    // The window's own drawing (its traces) over the plot area, as the core view shows it.
    void drawSubviewsForPdf(QPainter& painter) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlotWindowT* plotWindow_ = nullptr;
    PlotWindowCoreView* plotCoreView_ = nullptr;
    QWidget* progressIndicatorBar_ = nullptr;
};

// The view over the plot area in which the window draws; y grows downward.
class PlotWindowCoreView : public QWidget {
public:
    explicit PlotWindowCoreView(PlotWindowViewNS* graphview);
    PlotWindowViewNS* graphview() const { return graphview_; }
    PlotWindowT* plotwin() const { return graphview_ ? graphview_->plotWindow() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The window's own context menu in place of the graph view's plot menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    PlotWindowViewNS* graphview_;
};

// Toolbar buttons 1 (the context menu) and 4 (the hand tool).
class PlotWindow_ClickButton : public QPushButton {
public:
    PlotWindow_ClickButton(long tag, PlotWindowViewNS* plotview, QWidget* parent);
    PlotWindowT* plotWindow() const { return plotview_ ? plotview_->plotWindow() : nullptr; }

    vec2<double> mouse0{0, 0};
    PlotWindowT::Ranges disprange0{0, 1, 0, 1};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    vec2<double> inCoreView(const QPointF& globalPos) const;
    long tag_;
    PlotWindowViewNS* plotview_;
};

class PlotWindowNS : public wincNS, public PlotWindowViews {
public:
    // Builds the window (toolbar row of buttons 1 to 4 over the graph view) and binds it.
    bool initWithPlotWindow(PlotWindowT* w);
    PlotWindowViewNS* plotview() const { return plotview_; }
    ~PlotWindowNS() override;
    PlotWindow_ClickButton* button(long tag) const;
    // The window closes: the plot window lets go of these views (see unbindViews).
    void cleanupOnClose() override;

    // PlotWindowViews
    kv::host::View* plotView() override;
    std::optional<windowRect> coreViewBounds() override;
    std::optional<vec2<double>> coreViewPoint(kv::host::Point windowPoint) override;
    bool forwardMouseDragged(const kv::host::Event& e) override;
    void setCoreViewNeedsDisplay(const windowRect& r) override;

private:
    void unbindViews();
    PlotWindowViewNS* plotview_ = nullptr;
    PlotWindow_ClickButton* menuButton_ = nullptr;
    PlotWindow_ClickButton* handButton_ = nullptr;
};
