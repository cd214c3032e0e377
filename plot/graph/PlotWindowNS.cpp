#include "plot/graph/PlotWindowNS.h"

#include <cmath>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/menuT.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

namespace {
// Whether the drag under way in a core view belongs to the graph view (an axis was
// hit) or to the window controller. One value for the process, used between a press
// and its release on the main thread.
bool gDragToGraphView = false;
} // namespace

// ---- PlotWindowViewNS -------------------------------------------------------------------

PlotWindowViewNS::PlotWindowViewNS(QWidget* parent) : GraphViewNS(parent) {}

void PlotWindowViewNS::updateDispRange()
{
    if (plotWindow_)
        plotWindow_->updateDispRange(*graph(), scaleChangedFlag);
}

void PlotWindowViewNS::placeCoreView()
{
    if (!plotCoreView_)
        return;
    const graph::Rect a = graph()->plotAreaRect();
    const QRect g(int(std::lround(a.x)), int(std::lround(height() - a.y - a.height)), int(std::lround(a.width)),
                  int(std::lround(a.height)));
    // Called while this view paints: the core view is painted with it, and moving it
    // repaints what it uncovers. Asking for another painting here would repaint the
    // view (behind the core view) and so the core view again, without end.
    if (plotCoreView_->geometry() != g)
        plotCoreView_->setGeometry(g);
}

void PlotWindowViewNS::paintEvent(QPaintEvent* event)
{
    if (!plotWindow_)
        return;
    plotWindow_->prepareDraw();
    updateDispRange();
    GraphViewNS::paintEvent(event);
    placeCoreView();
}

void PlotWindowViewNS::drawSubviewsForPdf(QPainter& painter)
{
    if (!plotWindow_ || !plotCoreView_)
        return;
    placeCoreView();
    const QRect g = plotCoreView_->geometry();
    if (g.isEmpty())
        return;
    painter.save();
    painter.translate(g.topLeft());
    painter.setClipRect(QRect(QPoint(0, 0), g.size()));
    {
        kv::QtCanvas canvas(painter);
        kv::CurrentCanvasScope current(canvas);
        plotWindow_->drawPlot(windowRect(0, 0, g.width(), g.height()));
    }
    painter.restore();
}

// ---- PlotWindowCoreView -----------------------------------------------------------------

PlotWindowCoreView::PlotWindowCoreView(PlotWindowViewNS* graphview) : QWidget(graphview), graphview_(graphview)
{
    setMouseTracking(true);
}

void PlotWindowCoreView::paintEvent(QPaintEvent* event)
{
    PlotWindowT* w = plotwin();
    if (!w)
        return;
    QPainter painter(this);
    kv::QtCanvas canvas(painter);
    kv::CurrentCanvasScope current(canvas);
    canvas.setShouldAntialias(false);
    const QRect r = event->rect();
    w->drawPlot(windowRect(r.x(), r.y(), r.width(), r.height()));
}

void PlotWindowCoreView::mousePressEvent(QMouseEvent* event)
{
    // Axes lie outside the plot area, so a press in the core view belongs to the window.
    gDragToGraphView = false;
    if (PlotWindowT* w = plotwin())
        w->mouseDown(kv::qt::toHostEvent(event, this));
}

void PlotWindowCoreView::mouseMoveEvent(QMouseEvent* event)
{
    PlotWindowT* w = plotwin();
    if (!w)
        return;
    const kv::host::Event e = kv::qt::toHostEvent(event, this);
    if (event->buttons() == Qt::NoButton)
        w->mouseMoved(e);
    else if (!gDragToGraphView)
        w->mouseDragged(e);
}

void PlotWindowCoreView::mouseReleaseEvent(QMouseEvent* event)
{
    if (PlotWindowT* w = plotwin(); w && !gDragToGraphView)
        w->mouseUp(kv::qt::toHostEvent(event, this));
}

void PlotWindowCoreView::contextMenuEvent(QContextMenuEvent* event)
{
    PlotWindowT* w = plotwin();
    if (w && w->contextualMenu && w->contextualMenu->nsMenu)
        w->contextualMenu->nsMenu->popUp(kv::qt::toProgramScreenPoint(QPointF(event->globalPos())));
}

// ---- PlotWindow_ClickButton -------------------------------------------------------------

PlotWindow_ClickButton::PlotWindow_ClickButton(long tag, PlotWindowViewNS* plotview, QWidget* parent)
    : QPushButton(parent), tag_(tag), plotview_(plotview)
{
    setProperty("tag", qlonglong(tag));
}

vec2<double> PlotWindow_ClickButton::inCoreView(const QPointF& globalPos) const
{
    QWidget* core = plotview_ ? static_cast<QWidget*>(plotview_->plotCoreView()) : nullptr;
    const QPointF p = core ? core->mapFromGlobal(globalPos) : globalPos;
    return {p.x(), p.y()};
}

void PlotWindow_ClickButton::mousePressEvent(QMouseEvent* event)
{
    PlotWindowT* w = plotWindow();
    if (!w)
        return;
    if (tag_ == 4) {
        mouse0 = inCoreView(event->globalPosition());
        disprange0 = w->displayedRanges();
        setCursor(Qt::ClosedHandCursor);
    } else if (tag_ == 1 && w->contextualMenu && w->contextualMenu->nsMenu) {
        w->contextualMenu->nsMenu->popUp(kv::qt::toProgramScreenPoint(event->globalPosition()));
    }
}

void PlotWindow_ClickButton::mouseMoveEvent(QMouseEvent* event)
{
    PlotWindowT* w = plotWindow();
    if (!w || tag_ != 4 || !(event->buttons() & Qt::LeftButton))
        return;
    QWidget* core = plotview_ ? static_cast<QWidget*>(plotview_->plotCoreView()) : nullptr;
    const double cw = core ? core->width() : 0, ch = core ? core->height() : 0;
    w->applyRanges(PlotWindowT::handToolPan(disprange0, mouse0, inCoreView(event->globalPosition()), cw, ch));
    if (plotview_)
        plotview_->update();
}

void PlotWindow_ClickButton::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (tag_ == 4)
        setCursor(Qt::ArrowCursor);
}

// ---- PlotWindowNS -----------------------------------------------------------------------

bool PlotWindowNS::initWithPlotWindow(PlotWindowT* w)
{
    auto* window = new QWidget;
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(window);
    bar->setFixedHeight(22);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 0, 2, 0);
    plotview_ = new PlotWindowViewNS(window);
    plotview_->setPlotWindow(w);
    plotview_->setPlotCoreView(new PlotWindowCoreView(plotview_));
    menuButton_ = new PlotWindow_ClickButton(1, plotview_, bar);
    menuButton_->setText(QStringLiteral("\u2630"));
    row->addWidget(menuButton_);
    for (long tag : {2L, 3L}) {
        QPushButton* b = makeButton(bar, tag == 2 ? "optimize" : "optimize h", {0, 0, 60, 20}, tag);
        row->addWidget(b);
    }
    handButton_ = new PlotWindow_ClickButton(4, plotview_, bar);
    handButton_->setText(QStringLiteral("hand"));
    row->addWidget(handButton_);
    row->addStretch(1);
    column->addWidget(bar);
    column->addWidget(plotview_, 1);
    w->views = this;
    w->isWindowVisible = [window] { return window->isVisible(); };
    return initWithWindow(window, w);
}

PlotWindowNS::~PlotWindowNS()
{
    unbindViews();
}

void PlotWindowNS::cleanupOnClose()
{
    unbindViews();
    wincNS::cleanupOnClose();
}

void PlotWindowNS::unbindViews()
{
    // However the window closed, the plot window outlives its views (a
    // sequence's plot keeps its values and opens a new window when shown
    // again): nothing may reach the views through it once they are gone, and
    // the views, deleted a little later by the toolkit, no longer reach it.
    if (auto* w = dynamic_cast<PlotWindowT*>(windowt_); w && w->views == this) {
        w->views = nullptr;
        w->isWindowVisible = nullptr;
    }
    if (plotview_)
        plotview_->setPlotWindow(nullptr);
}

PlotWindow_ClickButton* PlotWindowNS::button(long tag) const
{
    return tag == 1 ? menuButton_ : tag == 4 ? handButton_ : nullptr;
}

kv::host::View* PlotWindowNS::plotView()
{
    return plotview_ ? kv::qt::QtView::of(plotview_) : nullptr;
}

std::optional<windowRect> PlotWindowNS::coreViewBounds()
{
    if (!plotview_ || !plotview_->plotCoreView())
        return std::nullopt;
    const QWidget* c = plotview_->plotCoreView();
    return windowRect(0, 0, c->width(), c->height());
}

std::optional<vec2<double>> PlotWindowNS::coreViewPoint(kv::host::Point windowPoint)
{
    if (!plotview_ || !plotview_->plotCoreView())
        return std::nullopt;
    const QPoint p = kv::qt::QtView::of(plotview_->plotCoreView())->widgetPointFromWindow(windowPoint);
    return vec2<double>{double(p.x()), double(p.y())};
}

void PlotWindowNS::setCoreViewNeedsDisplay(const windowRect& r)
{
    if (!plotview_ || !plotview_->plotCoreView())
        return;
    const int x0 = int(std::floor(r.left())), x1 = int(std::ceil(r.right()));
    const int y0 = int(std::floor(r.top())), y1 = int(std::ceil(r.bottom()));
    plotview_->plotCoreView()->update(QRect(x0, y0, x1 - x0, y1 - y0));
}

bool PlotWindowNS::forwardMouseDragged(const kv::host::Event& /*e*/)
{
    // The graph view's own mouse handling of drags (axes, fit ranges) takes it from here.
    return true;
}
