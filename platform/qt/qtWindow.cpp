// Windows: a top-level widget seen through the program's window interface, with
// its frame in the program's screen coordinates.
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/windowPlacement.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace kv::qt {

// ---- windows ----

namespace {
const char* const windowWrapperName = "kd.host.window";
std::vector<QtWindow*>& windowRegistry()
{
    static std::vector<QtWindow*> r;
    return r;
}
std::uint64_t registryChanges = 0;
} // namespace

QtWindow::QtWindow(QWidget* w) : QObject(w), w_(w)
{
    setObjectName(windowWrapperName);
    windowRegistry().push_back(this);
    ++registryChanges;
    w_->installEventFilter(this);
}

QtWindow::~QtWindow()
{
    auto& r = windowRegistry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    ++registryChanges;
}

std::uint64_t QtWindow::registryVersion()
{
    return registryChanges;
}

QtWindow* QtWindow::of(QWidget* w)
{
    if (!w)
        return nullptr;
    for (QObject* c : w->children())
        if (c->objectName() == QLatin1String(windowWrapperName))
            if (auto* win = dynamic_cast<QtWindow*>(c))
                return win;
    return new QtWindow(w);
}

const std::vector<QtWindow*>& QtWindow::all()
{
    return windowRegistry();
}

namespace {
// The margins the window manager last gave a window of the program (its title
// bar and borders), taken for windows not decorated yet.
QMargins& lastFrameMargins()
{
    static QMargins m;
    return m;
}

std::function<std::optional<QMargins>(const QWidget*)>& marginsSource()
{
    static std::function<std::optional<QMargins>(const QWidget*)> f;
    return f;
}
} // namespace

void QtWindow::setFrameMarginsSource(std::function<std::optional<QMargins>(const QWidget*)> source)
{
    marginsSource() = std::move(source);
    lastFrameMargins() = QMargins();
}

std::optional<QMargins> QtWindow::decoration() const
{
    std::optional<QMargins> m = marginsSource() ? marginsSource()(w_) : framedMargins(w_);
    return m && settled(*m) ? m : std::nullopt;
}

bool QtWindow::settled(const QMargins& m)
{
    // While the window manager puts a window in its frame, the margins read
    // for a moment from a frame not sized yet (a side below zero): the window
    // is not framed yet.
    return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

std::optional<QMargins> QtWindow::framedMargins(const QWidget* w)
{
    QWindow* handle = w->windowHandle();
    if (!w->isVisible() || !handle)
        return std::nullopt;
    QMargins m = handle->frameMargins();
    if (m.isNull() || !settled(m))
        return std::nullopt; // no frame (yet): the window manager has not framed it
    return m;
}

QMargins QtWindow::frameMargins() const
{
    if (std::optional<QMargins> m = decoration()) {
        lastFrameMargins() = *m;
        return *m;
    }
    return assumedFrameMargins();
}

QMargins QtWindow::assumedFrameMargins()
{
    // Before the window manager has framed any window of the program, a title
    // bar of a common height: a window placed at the screen's top keeps its
    // title bar on the screen. Without a window manager (the offscreen
    // platform, tests standing in for one) there is no frame to guess.
    if (lastFrameMargins().isNull() && !marginsSource() &&
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        return QMargins(1, 24, 1, 1);
    return lastFrameMargins();
}

void QtWindow::replacePendingFrame(const host::Rect& r)
{
    if (!pendingFrame_)
        return;
    // A frame of another size than the one waiting is meant with its size.
    if (std::abs(r.w) != std::abs(pendingFrame_->w) || std::abs(r.h) != std::abs(pendingFrame_->h))
        pendingKeepsContentSize_ = false;
    pendingFrame_ = r;
}

host::Rect QtWindow::frame() const
{
    // The content's geometry with the frame around it: the same rectangle that
    // setFrame takes, framed or not yet.
    return toProgramScreenRect(w_->geometry().marginsAdded(frameMargins()));
}

host::Rect QtWindow::contentFrameInWindow() const
{
    QMargins m = frameMargins();
    QRect g = w_->geometry();
    return {double(m.left()), double(m.bottom()), double(g.width()), double(g.height() - menuBarInset())};
}

void QtWindow::insetMenuBar(QWidget* bar)
{
    if (!bar || menuBar_)
        return;
    const int h = bar->sizeHint().height();
    for (QObject* c : w_->children())
        if (auto* cw = qobject_cast<QWidget*>(c); cw && cw != bar && !cw->isWindow())
            cw->move(cw->x(), cw->y() + h);
    bar->setParent(w_);
    bar->setGeometry(0, 0, w_->width(), h);
    bar->show();
    menuBar_ = bar;
    const QRect g = w_->geometry();
    int rise = 0;
    if (contentPlaced_) {
        // The content stays at the place the program gave it (a stored one, to
        // which it comes back on every reopen): the bar goes above it.
        const host::Rect f = frame();
        const host::Rect v = visibleFrameAround(f);
        rise = std::clamp(int(std::floor(v.maxY() - f.maxY())), 0, h);
    }
    w_->setGeometry(g.x(), g.y() - rise, g.width(), g.height() + h);
    // The place the window was found at for opening where free moved with it.
    if (whereFree_)
        whereFree_->y += rise;
}

int QtWindow::menuBarInset() const
{
    return menuBar_ && !menuBar_->isHidden() ? menuBar_->height() : 0;
}

void QtWindow::setFrame(const host::Rect& asked)
{
    // Never larger than the screen, nor screens away from it (frames read from
    // files are fitted to the screen before they come here).
    const host::Rect r = host::boundFrame(asked, visibleFrameAround(asked));
    QMargins m = frameMargins();
    QRect f = toQtScreenRect(r);
    QRect content = f.marginsRemoved(m);
    // This rectangle replaces one still waiting: the move below must not bring that one back.
    pendingFrame_.reset();
    pendingKeepsContentSize_ = false;
    contentPlaced_ = false;
    w_->setGeometry(content.x(), content.y(), std::max(content.width(), 1), std::max(content.height(), 1));
    // Until the window manager has framed the window its margins are a guess:
    // the rectangle is set again once they are known. A window shown already
    // (placed as it shows, or moved just after) is framed without showing again.
    if (!decoration()) {
        pendingFrame_ = r;
        if (w_->isVisible())
            lookForFrame();
    }
}

void QtWindow::setFrameOrigin(double x, double y)
{
    host::Rect f = frame();
    setFrameTopLeftPoint(x, y + std::abs(f.h));
}

void QtWindow::setFrameTopLeftPoint(double x, double y)
{
    host::Rect f = frame();
    setFrame({x, y - std::abs(f.h), std::abs(f.w), std::abs(f.h)});
    // Only the place is asked: set again once the window is framed, the frame
    // keeps the content's size, not the guessed frame's.
    pendingKeepsContentSize_ = bool(pendingFrame_);
}

void QtWindow::setFrameTopLeftPointKeepingContent(double x, double y)
{
    setFrameTopLeftPoint(x, y);
    // The content's place is what was asked: it is not set again from the frame
    // once the window manager's margins are known.
    pendingFrame_.reset();
    pendingKeepsContentSize_ = false;
    contentPlaced_ = true;
}

void QtWindow::applyPendingFrame()
{
    if (!pendingFrame_ || !decoration())
        return;
    host::Rect r = *pendingFrame_;
    if (pendingKeepsContentSize_) {
        const QMargins m = frameMargins();
        const double w = w_->width() + m.left() + m.right(), h = w_->height() + m.top() + m.bottom();
        r = {r.x, r.y + std::abs(r.h) - h, w, h};
    }
    pendingFrame_.reset();
    setFrame(r);
}

void QtWindow::attachToParent(host::Window* parent, ChildOrder order)
{
    auto* p = dynamic_cast<QtWindow*>(parent);
    if (p == this)
        return;
    if (attachedTo_) {
        QtWindow* old = QtWindow::of(attachedTo_);
        auto& c = old->children_;
        c.erase(std::remove_if(c.begin(), c.end(), [this](const QPointer<QWidget>& w) { return !w || w == w_; }),
                c.end());
        if (QWindow* h = w_->windowHandle(); h && h->transientParent() == attachedTo_->windowHandle())
            h->setTransientParent(nullptr);
        attachedTo_ = nullptr;
    }
    childOrder_ = ChildOrder::above;
    if (!p)
        return;
    p->children_.emplace_back(w_);
    attachedTo_ = p->w_;
    childOrder_ = order;
    if (order == ChildOrder::below) {
        // The window manager keeps a transient window in front of its parent,
        // so a child behind it is no transient: the parent restacks it.
        p->restackChildrenBehind();
        return;
    }
    // The window manager keeps a transient window with its parent.
    if (QWindow* h = w_->windowHandle())
        if (QWindow* ph = p->w_->windowHandle())
            h->setTransientParent(ph);
}

void QtWindow::openWhereFree()
{
    const host::Rect f = frame();
    whereFree_ = host::Point{std::min(f.x, f.x + f.w), std::max(f.y, f.y + f.h)};
}

bool QtWindow::opensWhereFree() const
{
    if (!whereFree_)
        return false;
    const host::Rect f = frame();
    return std::abs(std::min(f.x, f.x + f.w) - whereFree_->x) < 1 &&
           std::abs(std::max(f.y, f.y + f.h) - whereFree_->y) < 1;
}

void QtWindow::openBeside(host::Window* owner)
{
    auto* o = dynamic_cast<QtWindow*>(owner);
    kv::qt::openBeside(w_, o ? o->w_ : nullptr);
}

void QtWindow::placeAgain()
{
    placeBesideOwner(w_);
}

bool QtWindow::isFloatingPanel() const
{
    // A drawer (a tool window of one window) belongs to that window.
    return isToolWindow(w_) && !w_->parentWidget();
}

void QtWindow::restackChildrenBehind()
{
    // The offscreen platform cannot raise and says so.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !w_->isVisible())
        return;
    bool any = false;
    for (const QPointer<QWidget>& c : children_)
        if (c && c->isVisible() && QtWindow::of(c)->childOrder_ == ChildOrder::below) {
            c->raise();
            any = true;
        }
    if (any)
        w_->raise();
}

host::Window* QtWindow::attachedParent() const
{
    return attachedTo_ ? QtWindow::of(attachedTo_) : nullptr;
}

bool QtWindow::eventFilter(QObject* o, QEvent* e)
{
    if (o == w_ && (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)) {
        // A parent coming forward keeps its children behind it just behind it;
        // a child behind its parent stays there when it comes forward.
        if (!children_.empty())
            restackChildrenBehind();
        if (attachedTo_ && childOrder_ == ChildOrder::below)
            QtWindow::of(attachedTo_)->restackChildrenBehind();
    }
    if (o == w_ && e->type() == QEvent::Move && !children_.empty()) {
        // Child windows keep their place beside this window.
        auto* m = static_cast<QMoveEvent*>(e);
        const QPoint delta = m->pos() - m->oldPos();
        for (const QPointer<QWidget>& c : children_)
            if (c && !delta.isNull()) {
                // A child still waiting for its frame is set where it now is
                // once framed, not back where it was placed.
                if (QtWindow* child = QtWindow::of(c); child->pendingFrame_) {
                    child->pendingFrame_->x += delta.x();
                    child->pendingFrame_->y -= delta.y();  // the program's screen y grows upward
                }
                c->move(c->pos() + delta);
            }
    }
    if (o == w_ && e->type() == QEvent::Resize && menuBar_)
        menuBar_->resize(w_->width(), menuBar_->height());
    if (o != w_ || !pendingFrame_)
        return QObject::eventFilter(o, e);
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize)
        applyPendingFrame();
    if (e->type() == QEvent::Show)
        lookForFrame();
    return QObject::eventFilter(o, e);
}

void QtWindow::lookForFrame()
{
    // The window manager frames a window some time after it is shown, and the
    // content may not move when it does: look for a while.
    QPointer<QtWindow> self(this);
    for (int ms : {20, 50, 100, 200, 400, 800, 1600})
        QTimer::singleShot(ms, this, [self] {
            if (self)
                self->applyPendingFrame();
        });
}

host::View* QtWindow::contentView()
{
    return QtView::of(w_);
}

void QtWindow::setContentSize(double w, double h)
{
    pendingFrame_.reset(); // the content's size is asked for now, whatever the frame
    // Sizes the program computes may exceed the screen (a window fitted to a
    // tall picture); only numbers an int cannot hold are refused.
    auto dimension = [](double v) { return std::isfinite(v) ? int(std::lround(std::clamp(v, 1.0, 1.0e6))) : 1; };
    const QSize size(dimension(w), dimension(h) + menuBarInset());
    // A window the user may not resize is held at one size; the program's own
    // size moves that hold with it.
    if (w_->minimumSize() == w_->maximumSize())
        w_->setFixedSize(size);
    else
        w_->resize(size);
}

bool QtWindow::isVisible() const
{
    return w_->isVisible();
}

void QtWindow::show()
{
    // A minimized window comes back (under a window manager without a task
    // bar nothing else brings it back).
    if (w_->windowState() & Qt::WindowMinimized)
        w_->setWindowState(w_->windowState() & ~Qt::WindowMinimized);
    w_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        w_->raise(); // the offscreen platform cannot raise and says so
    w_->activateWindow();
}

void QtWindow::orderOut()
{
    w_->hide();
}

void QtWindow::close()
{
    closingByProgram_ = true;
    w_->close();
    closingByProgram_ = false;
}

void setWindowFlagsKeepingPlace(QWidget* w, Qt::WindowFlags flags)
{
    if (flags == w->windowFlags())
        return;
    const bool shown = w->isVisible();
    const QRect g = w->geometry();
    w->setWindowFlags(flags);
    // The place asked again, by a move the toolkit cannot skip as no change.
    w->setGeometry(g.translated(0, 1));
    w->setGeometry(g);
    if (shown)
        w->show();
}

void QtWindow::setLevel(int level)
{
    level_ = level;
    // The stays-on-top hint follows the level when control is back in the
    // event loop: changing a window's flags hides and shows it again, and a
    // dialog whose modal loop is entered once per action raises and lowers
    // its level between two events; applied at once, every key typed into it
    // would hide and show it twice and the keys arriving meanwhile were lost.
    if (levelPending_)
        return;
    levelPending_ = true;
    QTimer::singleShot(0, this, [this] {
        levelPending_ = false;
        const bool onTop = level_ > 0;
        if (bool(w_->windowFlags() & Qt::WindowStaysOnTopHint) != onTop)
            setWindowFlagsKeepingPlace(w_, w_->windowFlags().setFlag(Qt::WindowStaysOnTopHint, onTop));
    });
}

std::string QtWindow::title() const
{
    return w_->windowTitle().toStdString();
}

void QtWindow::setTitle(const std::string& title)
{
    w_->setWindowTitle(QString::fromUtf8(title.c_str()));
}

void QtWindow::setRepresentedFile(const std::string& path)
{
    w_->setWindowFilePath(QString::fromUtf8(path.c_str()));
}

namespace {
QScreen* screenOf(const QWidget* w)
{
    QScreen* s = w->screen();
    return s ? s : QGuiApplication::primaryScreen();
}
} // namespace

host::Rect QtWindow::screenFrame() const
{
    QScreen* s = screenOf(w_);
    return s ? toProgramScreenRect(s->geometry()) : host::Rect{};
}

host::Rect QtWindow::screenVisibleFrame() const
{
    QScreen* s = screenOf(w_);
    return s ? toProgramScreenRect(s->availableGeometry()) : host::Rect{};
}

} // namespace kv::qt
