#include "platform/qt/qtPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "platform/qt/qtHost.h"
#include "platform/windowPlacement.h"

namespace kv::qt {

namespace {

const char* const placedProperty = "kdPlaced";

// Windows the rules leave alone: menus, tips, splash screens, the black covers
// of captured displays, windows the user made full screen.
bool placeable(const QWidget* w)
{
    if (!w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
    case Qt::ForeignWindow:
    case Qt::CoverWindow:
        return false;
    default:
        break;
    }
    if ((w->windowFlags() & Qt::BypassWindowManagerHint) || qobject_cast<const QMenu*>(w))
        return false;
    return !(w->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
}

QtWindow* wrapperOf(const QWidget* w)
{
    for (QtWindow* q : QtWindow::all())
        if (q->widget() == w)
            return q;
    return nullptr;
}

// The title bar and borders a window has, or will have once it is framed.
QMargins marginsOf(const QWidget* w)
{
    if (QtWindow* q = wrapperOf(w))
        return q->frameMargins();
    if (QWindow* h = w->windowHandle(); h && w->isVisible())
        if (QMargins m = h->frameMargins(); !m.isNull())
            return m;
    return QtWindow::assumedFrameMargins();
}

host::Rect frameOf(const QWidget* w)
{
    return toProgramScreenRect(w->geometry().marginsAdded(marginsOf(w)));
}

// The window that was last in front among the document windows: new windows
// are cascaded from it.
QPointer<QWidget>& lastActiveWindow()
{
    static QPointer<QWidget> w;
    return w;
}

void place(QWidget* w, bool first)
{
    const QMargins m = marginsOf(w);
    const QRect content = w->geometry();
    const host::Rect frame = toProgramScreenRect(content.marginsAdded(m));
    host::Rect placed;
    if (first) {
        host::PlacementContext c;
        c.visible = visibleFrameAround(frame);
        for (QWidget* o : QApplication::topLevelWidgets()) {
            if (o == w || !o->isVisible() || !placeable(o))
                continue;
            // A drawer (a tool window that belongs to one window) is part of
            // that window, not a panel the others keep clear of.
            (isToolWindow(o) && !o->parentWidget() ? c.keepClear : c.others).push_back(frameOf(o));
        }
        // A dialog or message box with a parent comes over that window (Qt has
        // centred it there); another window with a place of its own keeps it.
        const bool overParent = qobject_cast<QDialog*>(w) && w->parentWidget();
        const QtWindow* wrapper = wrapperOf(w);
        const bool keepOrigin =
            w->testAttribute(Qt::WA_Moved) || overParent || (wrapper && wrapper->hasPendingFrame());
        if (QWidget* opener = lastActiveWindow(); opener && opener != w && opener->isVisible()) {
            c.hasOpener = true;
            c.opener = frameOf(opener);
        }
        placed = host::placeNewFrame(frame, c, keepOrigin);
        if (w->property(keepsSizeProperty).toBool() && (placed.w < frame.w || placed.h < frame.h)) {
            const host::Rect v = c.visible;
            // Taller than the screen: the top where it was, but with the title
            // bar on the screen; otherwise the top the rules gave it.
            const double top = frame.h > v.h ? std::min(frame.y + frame.h, v.maxY()) : placed.y + placed.h;
            placed.w = frame.w;
            placed.h = frame.h;
            placed.x = std::max(v.minX(), std::min(placed.x, v.maxX() - frame.w));
            placed.y = top - frame.h;
        }
        // A window the program placed is left where it is when the rules would
        // move it by a few points only: before the window manager frames it,
        // its title bar's height is a guess, and the program's place is meant.
        const bool nudge = std::abs(placed.x - frame.x) <= 4 && std::abs(placed.y - frame.y) <= 4 &&
                           placed.w == frame.w && placed.h == frame.h;
        if (keepOrigin && nudge)
            return;
    } else {
        placed = host::fitFrameToScreen(frame, visibleFrameAround(frame));
    }
    QRect target = toQtScreenRect(placed).marginsRemoved(m);
    target.setSize(target.size().expandedTo(QSize(1, 1)));
    if (target == content)
        return;
    // A frame still waiting for the window manager's margins goes first: the
    // move below may apply it at once.
    if (QtWindow* q = wrapperOf(w))
        q->replacePendingFrame(placed);
    w->setGeometry(target);
}

class PlacementWatch : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if ((e->type() != QEvent::Show && e->type() != QEvent::WindowActivate) || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (!placeable(w))
            return false;
        if (e->type() == QEvent::WindowActivate) {
            if (!isToolWindow(w))
                lastActiveWindow() = w;
            return false;
        }
        if (e->spontaneous())
            return false;
        const bool first = !w->property(placedProperty).toBool();
        w->setProperty(placedProperty, true);
        place(w, first);
        return false;
    }
};

} // namespace

bool isToolWindow(const QWidget* w)
{
    return w && w->isWindow() && w->windowType() == Qt::Tool;
}

void installWindowPlacement()
{
    static PlacementWatch* watch = nullptr;
    if (watch || !qApp)
        return;
    watch = new PlacementWatch;
    watch->setParent(qApp);
    qApp->installEventFilter(watch);
}

host::Rect visibleFrameAround(const host::Rect& frame)
{
    if (host::host())
        return host::visibleFrameFor(frame);
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? toProgramScreenRect(s->availableGeometry()) : host::Rect{};
}

QRect storedGeometryOnScreen(double x, double y, double width, double height)
{
    const QMargins m = QtWindow::assumedFrameMargins();
    // In doubles until the frame is on the screen: a stored number may be far
    // outside what an int holds.
    const host::Rect frame{x - m.left(), mainScreenBottom() - (y + height + m.bottom()),
                           width + m.left() + m.right(), height + m.top() + m.bottom()};
    const host::Rect fitted = host::fitFrameToScreen(frame, visibleFrameAround(frame));
    QRect content = toQtScreenRect(fitted).marginsRemoved(m);
    content.setSize(content.size().expandedTo(QSize(1, 1)));
    return content;
}

QSize storedSizeOnScreen(double width, double height)
{
    return storedGeometryOnScreen(0, 0, width, height).size();
}

} // namespace kv::qt
