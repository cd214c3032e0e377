#include "platform/qt/qtPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/qt/qtHost.h"
#include "platform/windowPlacement.h"

namespace kv::qt {

namespace {

const char* const placedProperty = "kdPlaced";
const char* const settledProperty = "kdSettled";
// A window first shown while its owner was not: placed beside the owner once
// the owner shows.
const char* const awaitsOwnerProperty = "kdAwaitsOwner";

// The window a top-level widget belongs to, kept as a child of the widget.
class OwnerLink : public QObject {
public:
    explicit OwnerLink(QWidget* w) : QObject(w) {}
    QPointer<QWidget> owner;
};

OwnerLink* ownerLinkOf(const QWidget* w)
{
    for (QObject* c : w->children())
        if (auto* l = dynamic_cast<OwnerLink*>(c))
            return l;
    return nullptr;
}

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
    // The wrapper is a child of its widget: found among the widget's few
    // children, not by a walk over every window (placing each of hundreds of
    // windows asks for the frame of every other one).
    for (QObject* c : w->children())
        if (auto* q = dynamic_cast<QtWindow*>(c); q && q->widget() == w)
            return q;
    return nullptr;
}

// The title bar and borders a window has, or will have once it is framed.
QMargins marginsOf(const QWidget* w)
{
    if (QtWindow* q = wrapperOf(w))
        return q->frameMargins();
    if (std::optional<QMargins> m = QtWindow::framedMargins(w))
        return *m;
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

// A window that keeps its size is not made smaller to fit the screen: it is
// given only the place the rules found, its title bar on the screen and its
// top-left corner inside it. Made narrower or lower to fit the room beside a
// tool window, it takes that room (down to the least size it allows): a window
// under the tool panel could not be reached where the panel lies.
host::Rect keepingSize(const QWidget* w, const host::Rect& frame, host::Rect placed, const host::PlacementContext& c,
                       const QMargins& m)
{
    const host::Rect& v = c.visible;
    if (!w->property(keepsSizeProperty).toBool() || (placed.w >= frame.w && placed.h >= frame.h))
        return placed;
    const double leastW = w->minimumWidth() + m.left() + m.right();
    const double leastH = w->minimumHeight() + m.top() + m.bottom();
    // Grows the room's span (start, length) to the least the window allows,
    // away from the tool window: a room that reaches the screen's far edge
    // (right, top) lies past the tool window. A window whose least size is
    // more than the room stays on the screen, over the tool window's edge by
    // what the room lacks.
    auto growAway = [](double& start, double& length, double least, double screenStart, double screenEnd) {
        const double grown = std::max(length, least);
        if (start + length < screenEnd - 0.5)
            start += length - grown;
        length = grown;
        start = std::max(screenStart, std::min(start, screenEnd - length));
    };
    // Made narrower (lower) than the screen alone makes it: the room beside a
    // tool window.
    if (placed.w < std::min(frame.w, v.w) - 0.5) {
        const double room = placed.w;
        growAway(placed.x, placed.w, leastW, v.minX(), v.maxX());
        // Wider than the room even at its least width, it lies over the tool
        // window's edge whichever side it takes: it takes the side, against
        // the screen's edge, where it covers less of the other windows.
        if (placed.w > room + 0.5) {
            auto covered = [&](const host::Rect& f) {
                const QRect q = toQtScreenRect(f);
                double a = 0;
                for (const host::Rect& o : c.others)
                    if (const QRect both = q.intersected(toQtScreenRect(o)); !both.isEmpty())
                        a += double(both.width()) * both.height();
                return a;
            };
            host::Rect other = placed;
            other.x = placed.x - v.minX() < v.maxX() - placed.maxX() ? v.maxX() - placed.w : v.minX();
            if (covered(other) < covered(placed))
                placed = other;
        }
    } else {
        placed.w = frame.w;
        placed.x = std::max(v.minX(), std::min(placed.x, v.maxX() - frame.w));
    }
    if (placed.h < std::min(frame.h, v.h) - 0.5) {
        growAway(placed.y, placed.h, leastH, v.minY(), v.maxY());
    } else {
        // Taller than the screen: the top where it was, but with the title bar
        // on the screen; otherwise the top the rules gave it.
        const double top = frame.h > v.h ? std::min(frame.y + frame.h, v.maxY()) : placed.maxY();
        placed.h = frame.h;
        placed.y = top - frame.h;
    }
    return placed;
}

// Gives the widget the frame (program coordinates, title bar included).
void applyFrame(QWidget* w, const host::Rect& placed, const QMargins& m)
{
    QRect target = toQtScreenRect(placed).marginsRemoved(m);
    target.setSize(target.size().expandedTo(QSize(1, 1)));
    if (target == w->geometry())
        return;
    // A frame still waiting for the window manager's margins goes first: the
    // move below may apply it at once.
    if (QtWindow* q = wrapperOf(w))
        q->replacePendingFrame(placed);
    w->setGeometry(target);
}

bool isPanel(const QWidget* o)
{
    // A drawer (a tool window that belongs to one window) is part of that
    // window, not a panel the others keep clear of.
    return isToolWindow(o) && !o->parentWidget();
}

// A question: a message box, a sheet or a modal dialog.
bool isQuestion(const QWidget* w)
{
    return qobject_cast<const QMessageBox*>(w) || (qobject_cast<const QDialog*>(w) && w->windowModality() != Qt::NonModal);
}

// The window a question comes over: its parent's window, or the document window
// last in front when it has none (a floating panel hands its place to that
// window too). None: the dialog is placed as any window, cascaded from the one
// that opened it.
QWidget* windowToComeOver(const QWidget* w)
{
    if (!isQuestion(w) || w->testAttribute(Qt::WA_Moved))
        return nullptr;
    QWidget* over = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    if (!over || isToolWindow(over))
        if (QWidget* front = lastActiveWindow(); front && front != w && front->isVisible())
            over = front;
    return over && over != w && over->isVisible() ? over : nullptr;
}

// The frame centred over another (program coordinates), as the toolkit centres
// a dialog over its parent, but never over the other's title bar (titleBar
// high): a question taller than the window's content hangs from the title
// bar's lower edge, as a sheet does, and the window's title stays readable.
host::Rect centredOver(host::Rect frame, const host::Rect& over, double titleBar)
{
    frame.x = over.x + (over.w - frame.w) / 2;
    frame.y = over.y + (over.h - frame.h) / 2;
    const double contentTop = over.maxY() - titleBar;
    if (frame.maxY() > contentTop)
        frame.y = contentTop - frame.h;
    return frame;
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
            // The windows under a floating panel move beside it: it takes its
            // place whatever window starts there.
            if (isPanel(o))
                c.keepClear.push_back(frameOf(o));
            else if (!isPanel(w) || besideOwnerOf(w))
                c.others.push_back(frameOf(o));
        }
        // A question comes over its window (the toolkit would centre it there
        // only after this first placement, which already gives it a place);
        // another window with a place of its own keeps it.
        QWidget* over = windowToComeOver(w);
        const host::Rect asked = over ? centredOver(frame, frameOf(over), marginsOf(over).top()) : frame;
        const QtWindow* wrapper = wrapperOf(w);
        const bool keepOrigin = w->testAttribute(Qt::WA_Moved) || over || (wrapper && wrapper->hasPendingFrame());
        // A window that belongs to another opens beside it; shown before its
        // owner, it goes there when the owner shows.
        QWidget* owner = besideOwnerOf(w);
        if (owner && owner->isVisible() && !over) {
            c.hasOwner = true;
            c.owner = frameOf(owner);
        }
        w->setProperty(awaitsOwnerProperty, owner && !owner->isVisible() && !over);
        // A window of its own without a place the program meant covers none of
        // the others where the screen has room; a question comes over its
        // window, a drawer or a window attached to another goes with it.
        c.coverNone = (!keepOrigin || (wrapper && wrapper->opensWhereFree())) && !over && !isQuestion(w) &&
                      !isToolWindow(w) && !(wrapper && wrapper->attachedParent());
        // A floating panel opens at the top left of the screen whichever window
        // was last in front (the windows under it move beside it), so that it
        // and the windows beside it come up in one place every time.
        if (QWidget* opener = lastActiveWindow(); opener && opener != w && opener->isVisible() && !isPanel(w)) {
            c.hasOpener = true;
            c.opener = frameOf(opener);
        }
        placed = keepingSize(w, asked, host::placeNewFrame(asked, c, keepOrigin), c, m);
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
    applyFrame(w, placed, m);
}

// A panel that floats above every window (the image tool panel), shown or
// grown over other windows: they move beside it (and beside the other
// panels), the panel stays where it was put. A panel of one window (the peak
// panel beside its record) leaves the windows where they are.
void clearUnderPanel(QWidget* panel)
{
    if (!(panel->windowFlags() & Qt::WindowStaysOnTopHint))
        return;
    const QRect p = toQtScreenRect(frameOf(panel));
    host::PlacementContext c;
    c.keepClear.push_back(frameOf(panel));
    c.visible = visibleFrameAround(c.keepClear.front());
    std::vector<QWidget*> under;
    for (QWidget* o : QApplication::topLevelWidgets()) {
        if (o == panel || !o->isVisible() || !placeable(o))
            continue;
        if (isPanel(o))
            c.keepClear.push_back(frameOf(o));
        else if (!isToolWindow(o) && toQtScreenRect(frameOf(o)).intersects(p))
            under.push_back(o);
    }
    // The smaller windows move first (the toolkit lists its windows in no
    // order): each goes where it covers the least of those moved before it
    // and of the windows the panel leaves where they are, not of the frames
    // the windows still to move have under the panel.
    auto area = [](const QWidget* w) { return double(w->width()) * w->height(); };
    std::stable_sort(under.begin(), under.end(), [&](const QWidget* a, const QWidget* b) { return area(a) < area(b); });
    for (std::size_t i = 0; i < under.size(); ++i) {
        QWidget* o = under[i];
        const QMargins m = marginsOf(o);
        const host::Rect frame = toProgramScreenRect(o->geometry().marginsAdded(m));
        c.others.clear();
        for (QWidget* k : QApplication::topLevelWidgets())
            if (k != o && k->isVisible() && placeable(k) && !isPanel(k) &&
                std::find(under.begin() + std::ptrdiff_t(i), under.end(), k) == under.end())
                c.others.push_back(frameOf(k));
        // A window of its own moved off the panel goes where it covers none of
        // the others, or the least of them, as it does when it opens: beside
        // the panel alone it may come over a window moved there before it.
        const QtWindow* wrapper = wrapperOf(o);
        c.coverNone = !isQuestion(o) && !besideOwnerOf(o) && !(wrapper && wrapper->attachedParent());
        applyFrame(o, keepingSize(o, frame, host::placeNewFrame(frame, c, true), c, m), m);
    }
}

// A title bar above the screen's top, where the window cannot be reached,
// comes back down; a bottom edge below the screen's (the window manager's
// frame turned out larger than the one assumed when the window was placed)
// comes up, as far as the top allows.
void bringTitleBarDown(QWidget* w)
{
    const QMargins m = marginsOf(w);
    host::Rect frame = frameOf(w);
    const host::Rect v = visibleFrameAround(frame);
    if (v.w <= 0 || v.h <= 0)
        return;
    const bool above = frame.maxY() > v.maxY() + 0.5;
    const bool below = frame.minY() < v.minY() - 0.5 && frame.h <= v.h + 0.5;
    if (!above && !below)
        return;
    frame.y = above ? v.maxY() - frame.h : v.minY();
    applyFrame(w, frame, m);
}

// The window system's first move of a window the rules placed (the window
// manager framing it, or placing it itself). Its first reports may still give
// the place it had before it took the program's (the screen's corner): the
// title bar is looked at once those reports are in, so that a box centred over
// its window is not brought to the corner.
void keepTitleBarOnScreen(QWidget* w)
{
    w->setProperty(settledProperty, true);
    QTimer::singleShot(30, w, [w] {
        if (w->isVisible())
            bringTitleBarDown(w);
    });
}

class PlacementWatch : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The placement belongs to the Qt host: without it installed, windows go
        // where they are put.
        if (!dynamic_cast<QtHost*>(host::host()))
            return false;
        const QEvent::Type t = e->type();
        if ((t != QEvent::Show && t != QEvent::WindowActivate && t != QEvent::Resize && t != QEvent::Move) ||
            !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow() || !placeable(w))
            return false;
        if (t == QEvent::WindowActivate) {
            // Questions and modal dialogs (an open panel, say) open nothing once
            // answered: the window they were about stays the opener.
            if (!isToolWindow(w) && !isQuestion(w))
                lastActiveWindow() = w;
            return false;
        }
        if (e->spontaneous()) {
            if (t == QEvent::Move && w->property(placedProperty).toBool() && !w->property(settledProperty).toBool())
                keepTitleBarOnScreen(w);
            return false;
        }
        if (t == QEvent::Move)
            return false;
        if (t == QEvent::Resize) {
            // A panel the program grows stays on the screen and off the windows.
            if (isPanel(w) && w->isVisible() && w->property(placedProperty).toBool() && !busy_) {
                busy_ = true;
                place(w, false);
                clearUnderPanel(w);
                busy_ = false;
            }
            return false;
        }
        const bool first = !w->property(placedProperty).toBool();
        w->setProperty(placedProperty, true);
        busy_ = true;
        place(w, first);
        if (isPanel(w))
            clearUnderPanel(w);
        // The windows of this one that showed before it now go beside it.
        for (QWidget* o : QApplication::topLevelWidgets())
            if (o != w && o->isVisible() && o->property(awaitsOwnerProperty).toBool() && besideOwnerOf(o) == w)
                place(o, true);
        busy_ = false;
        return false;
    }

private:
    bool busy_ = false;
};

} // namespace

void keepOnScreen(QWidget* w)
{
    if (w && w->isVisible())
        bringTitleBarDown(w);
}

void placeBesideOwner(QWidget* w)
{
    if (w && w->isVisible() && placeable(w))
        place(w, true);
}

void openBeside(QWidget* w, QWidget* owner)
{
    if (!w)
        return;
    OwnerLink* link = ownerLinkOf(w);
    if (!link && owner)
        link = new OwnerLink(w);
    if (link)
        link->owner = owner && owner != w ? owner->window() : nullptr;
    if (link && link->owner && w->isVisible())
        placeBesideOwner(w);
}

QWidget* besideOwnerOf(const QWidget* w)
{
    const OwnerLink* link = w ? ownerLinkOf(w) : nullptr;
    return link ? link->owner.data() : nullptr;
}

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
