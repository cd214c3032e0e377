#include "platform/qt/qtHost.h"
#include "platform/qt/qtTextResponder.h"

#include <QAction>
#include <QPrintDialog>
#include <QPrinter>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

#include "platform/dispatch.h"
#include "platform/qt/qtCanvas.h"

namespace kv::qt {

// ---- coordinates and modifiers ----

double mainScreenBottom()
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return 0;
    QRect g = s->geometry();
    return double(g.y()) + double(g.height());
}

host::Rect toProgramScreenRect(const QRect& q)
{
    return {double(q.x()), mainScreenBottom() - (double(q.y()) + double(q.height())), double(q.width()),
            double(q.height())};
}

QRect toQtScreenRect(const host::Rect& r)
{
    double top = mainScreenBottom() - r.maxY();
    return QRect(int(std::lround(r.minX())), int(std::lround(top)), int(std::lround(std::abs(r.w))),
                 int(std::lround(std::abs(r.h))));
}

host::Point toProgramScreenPoint(const QPointF& q)
{
    return {q.x(), mainScreenBottom() - q.y()};
}

QPointF toQtScreenPoint(const host::Point& p)
{
    return {p.x, mainScreenBottom() - p.y};
}

unsigned toProgramModifiers(Qt::KeyboardModifiers m)
{
    unsigned f = 0;
    if (m & Qt::ShiftModifier)
        f |= host::ModShift;
    if (m & Qt::ControlModifier)
        f |= host::ModCommand;
    if (m & Qt::AltModifier)
        f |= host::ModOption;
    if (m & Qt::MetaModifier)
        f |= host::ModControl;
    return f;
}

Qt::KeyboardModifiers toQtModifiers(unsigned f)
{
    Qt::KeyboardModifiers m;
    if (f & host::ModShift)
        m |= Qt::ShiftModifier;
    if (f & host::ModCommand)
        m |= Qt::ControlModifier;
    if (f & host::ModOption)
        m |= Qt::AltModifier;
    if (f & host::ModControl)
        m |= Qt::MetaModifier;
    return m;
}

QKeySequence keySequenceFor(const std::string& key, unsigned modifiers)
{
    if (key.empty())
        return {};
    QString k = QString::fromUtf8(key.c_str());
    Qt::KeyboardModifiers m = toQtModifiers(modifiers);
    QChar c = k.at(0);
    if (c.isLetter() && c.isUpper())
        m |= Qt::ShiftModifier;
    int code = c.toUpper().unicode();
    return QKeySequence(QKeyCombination(m, Qt::Key(code)));
}

host::Event toHostEvent(const QEvent* e, QWidget* receiver)
{
    host::Event ev;
    if (!receiver)
        return ev;
    QtView* v = QtView::of(receiver);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto* me = static_cast<const QMouseEvent*>(e);
        if (e->type() == QEvent::MouseMove)
            ev.type = me->buttons() != Qt::NoButton ? host::Event::MouseDragged : host::Event::MouseMoved;
        else if (e->type() == QEvent::MouseButtonRelease)
            ev.type = host::Event::MouseUp;
        else
            ev.type = host::Event::MouseDown;
        ev.clickCount = e->type() == QEvent::MouseButtonDblClick ? 2 : (ev.type == host::Event::MouseDown ? 1 : 0);
        Qt::MouseButton b = me->button();
        ev.button = b == Qt::RightButton ? 1 : b == Qt::MiddleButton ? 2 : 0;
        ev.modifiers = toProgramModifiers(me->modifiers());
        // Window managers keep Alt-drag for themselves: Meta stands for Option
        // with the mouse.
        if (me->modifiers() & Qt::MetaModifier)
            ev.modifiers |= host::ModOption;
        ev.location = v->windowPointFromWidget(me->position());
        return ev;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<const QWheelEvent*>(e);
        ev.type = host::Event::ScrollWheel;
        ev.modifiers = toProgramModifiers(we->modifiers());
        ev.location = v->windowPointFromWidget(we->position());
        QPoint a = we->angleDelta(); // 120 per wheel notch
        ev.deltaX = a.x() / 120.0;
        ev.deltaY = a.y() / 120.0;
        return ev;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<const QKeyEvent*>(e);
        ev.type = e->type() == QEvent::KeyPress ? host::Event::KeyDown : host::Event::KeyUp;
        ev.modifiers = toProgramModifiers(ke->modifiers());
        ev.characters = ke->text().toStdString();
        if (ke->key() == Qt::Key_Delete)
            ev.keyChar = 127;
        else if (ke->key() == Qt::Key_Backspace)
            ev.keyChar = 8;
        else if (!ke->text().isEmpty())
            ev.keyChar = ke->text().at(0).unicode();
        return ev;
    }
    default:
        return ev;
    }
}

// ---- views ----

namespace {
const char* const viewWrapperName = "kd.host.view";
const char* const windowWrapperName = "kd.host.window";
} // namespace

QtView::QtView(QWidget* w) : QObject(w), w_(w)
{
    setObjectName(viewWrapperName);
}

QtView* QtView::of(QWidget* w)
{
    if (!w)
        return nullptr;
    for (QObject* c : w->children())
        if (c->objectName() == QLatin1String(viewWrapperName))
            if (auto* v = dynamic_cast<QtView*>(c))
                return v;
    return new QtView(w);
}

long QtView::tag() const
{
    QVariant t = w_->property("tag");
    return t.isValid() ? long(t.toLongLong()) : 0;
}

host::View* QtView::viewWithTag(long t)
{
    if (tag() == t)
        return this;
    // Breadth of the tree is small; depth first over the widget children.
    for (QObject* c : w_->children()) {
        auto* cw = qobject_cast<QWidget*>(c);
        if (!cw || cw->isWindow())
            continue;
        if (host::View* v = QtView::of(cw)->viewWithTag(t))
            return v;
    }
    return nullptr;
}

host::View* QtView::superview()
{
    if (w_->isWindow())
        return nullptr;
    return QtView::of(w_->parentWidget());
}

host::Window* QtView::window()
{
    QWidget* top = w_->window();
    return top ? QtWindow::of(top) : nullptr;
}

host::Rect QtView::frame() const
{
    if (w_->isWindow())
        return QtWindow::of(w_)->contentFrameInWindow();
    QRect g = w_->geometry();
    double ph = w_->parentWidget() ? w_->parentWidget()->height() : 0;
    return {double(g.x()), ph - (double(g.y()) + double(g.height())), double(g.width()), double(g.height())};
}

void QtView::setFrame(const host::Rect& r)
{
    if (w_->isWindow()) {
        w_->resize(int(std::lround(std::abs(r.w))), int(std::lround(std::abs(r.h))));
        return;
    }
    double ph = w_->parentWidget() ? w_->parentWidget()->height() : 0;
    double top = ph - r.maxY();
    w_->setGeometry(int(std::lround(r.minX())), int(std::lround(top)), int(std::lround(std::abs(r.w))),
                    int(std::lround(std::abs(r.h))));
}

void QtView::setFrameOrigin(double x, double y)
{
    host::Rect f = frame();
    setFrame({x, y, f.w, f.h});
}

void QtView::setFrameSize(double w, double h)
{
    host::Rect f = frame();
    setFrame({f.x, f.y, w, h});
}

bool QtView::isHidden() const
{
    return w_->isHidden();
}

void QtView::setHidden(bool hidden)
{
    w_->setHidden(hidden);
}

bool QtView::isEnabled() const
{
    return w_->isEnabled();
}

void QtView::setEnabled(bool enabled)
{
    w_->setEnabled(enabled);
}

host::Rect QtView::visibleRect() const
{
    QRect r = w_->rect();
    for (QWidget* p = w_->parentWidget(); p && !r.isEmpty(); p = p->parentWidget()) {
        r &= QRect(w_->mapFrom(p, QPoint(0, 0)), p->size());
        if (p->isWindow())
            break;
    }
    if (r.isEmpty())
        return {};
    return {double(r.x()), double(w_->height()) - (double(r.y()) + double(r.height())), double(r.width()),
            double(r.height())};
}

void QtView::setNeedsDisplay(const host::Rect* r)
{
    if (!r) {
        w_->update();
        return;
    }
    double top = w_->height() - r->maxY();
    w_->update(QRect(int(std::floor(r->minX())), int(std::floor(top)), int(std::ceil(std::abs(r->w))),
                     int(std::ceil(std::abs(r->h)))));
}

void QtView::setMenu(host::Menu* menu)
{
    if (this->menu() == menu)
        return;
    menu_ = menu;
    menuObject_ = dynamic_cast<QObject*>(menu);
    if (menu && !menuObject_)
        menu_ = nullptr; // only menus of this host can be shown here
    menu = menu_;
    w_->setContextMenuPolicy(menu ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
    QObject::disconnect(w_, &QWidget::customContextMenuRequested, this, nullptr);
    if (menu)
        QObject::connect(w_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            if (host::Menu* m = this->menu())
                m->popUp(toProgramScreenPoint(QPointF(w_->mapToGlobal(pos))));
        });
}

QPoint QtView::widgetPointFromWindow(host::Point p) const
{
    QWidget* top = w_->window();
    host::Rect cf = QtWindow::of(top)->contentFrameInWindow();
    // Window coordinates to the top-level widget's own (y down from its top).
    QPointF inTop(p.x - cf.x, cf.y + cf.h - p.y);
    return w_->mapFrom(top, inTop.toPoint());
}

host::Point QtView::windowPointFromWidget(const QPointF& p) const
{
    QWidget* top = w_->window();
    host::Rect cf = QtWindow::of(top)->contentFrameInWindow();
    QPointF inTop = w_->mapTo(top, p);
    return {inTop.x() + cf.x, cf.y + cf.h - inTop.y()};
}

host::View* QtView::hitTest(host::Point p)
{
    QPoint local = widgetPointFromWindow(p);
    if (!w_->rect().contains(local))
        return nullptr;
    QWidget* c = w_->childAt(local);
    return QtView::of(c ? c : w_);
}

host::ImageRef QtView::makeImage()
{
    QImage img = w_->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    auto out = std::make_shared<host::Image>();
    if (img.isNull())
        return out;
    out->width = img.width();
    out->height = img.height();
    double dpr = img.devicePixelRatio() > 0 ? img.devicePixelRatio() : 1.0;
    out->pointWidth = img.width() / dpr;
    out->pointHeight = img.height() / dpr;
    out->rgba.resize(std::size_t(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), std::size_t(img.width()) * 4, out->rgba.data() + std::size_t(y) * img.width() * 4);
    return out;
}

// ---- windows ----

namespace {
std::vector<QtWindow*>& windowRegistry()
{
    static std::vector<QtWindow*> r;
    return r;
}
} // namespace

QtWindow::QtWindow(QWidget* w) : QObject(w), w_(w)
{
    setObjectName(windowWrapperName);
    windowRegistry().push_back(this);
    w_->installEventFilter(this);
}

QtWindow::~QtWindow()
{
    auto& r = windowRegistry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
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
    if (marginsSource())
        return marginsSource()(w_);
    QWindow* handle = w_->windowHandle();
    if (!w_->isVisible() || !handle)
        return std::nullopt;
    QMargins m = handle->frameMargins();
    if (m.isNull())
        return std::nullopt; // no frame (yet): the window manager has not framed it
    return m;
}

QMargins QtWindow::frameMargins() const
{
    if (std::optional<QMargins> m = decoration()) {
        lastFrameMargins() = *m;
        return *m;
    }
    return lastFrameMargins();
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
    return {double(m.left()), double(m.bottom()), double(g.width()), double(g.height())};
}

void QtWindow::setFrame(const host::Rect& r)
{
    QMargins m = frameMargins();
    QRect f = toQtScreenRect(r);
    QRect content = f.marginsRemoved(m);
    w_->setGeometry(content.x(), content.y(), std::max(content.width(), 1), std::max(content.height(), 1));
    // Until the window manager has framed the window its margins are a guess:
    // the rectangle is set again once they are known.
    if (decoration())
        pendingFrame_.reset();
    else
        pendingFrame_ = r;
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
}

void QtWindow::applyPendingFrame()
{
    if (!pendingFrame_ || !decoration())
        return;
    host::Rect r = *pendingFrame_;
    pendingFrame_.reset();
    setFrame(r);
}

bool QtWindow::eventFilter(QObject* o, QEvent* e)
{
    if (o != w_ || !pendingFrame_)
        return QObject::eventFilter(o, e);
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize)
        applyPendingFrame();
    if (e->type() == QEvent::Show) {
        // The window manager frames a window some time after it is shown, and
        // the content may not move when it does: look for a while.
        QPointer<QtWindow> self(this);
        for (int ms : {20, 50, 100, 200, 400, 800, 1600})
            QTimer::singleShot(ms, this, [self] {
                if (self)
                    self->applyPendingFrame();
            });
    }
    return QObject::eventFilter(o, e);
}

host::View* QtWindow::contentView()
{
    return QtView::of(w_);
}

void QtWindow::setContentSize(double w, double h)
{
    pendingFrame_.reset(); // the content's size is asked for now, whatever the frame
    w_->resize(int(std::lround(w)), int(std::lround(h)));
}

bool QtWindow::isVisible() const
{
    return w_->isVisible();
}

void QtWindow::show()
{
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

void QtWindow::setLevel(int level)
{
    level_ = level;
    bool onTop = level > 0;
    if (bool(w_->windowFlags() & Qt::WindowStaysOnTopHint) != onTop) {
        bool shown = w_->isVisible();
        w_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (shown)
            w_->show();
    }
}

std::string QtWindow::title() const
{
    return w_->windowTitle().toStdString();
}

void QtWindow::setTitle(const std::string& title)
{
    w_->setWindowTitle(QString::fromUtf8(title.c_str()));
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

// ---- menus ----

namespace {
const char* const actionProperty = "kdAction";

std::vector<QtMenu*>& menuRegistry()
{
    static std::vector<QtMenu*> r;
    return r;
}

QString menuText(const std::string& title)
{
    return QString::fromUtf8(title.c_str()).replace(QLatin1Char('&'), QLatin1String("&&"));
}
} // namespace

QtMenuItem::QtMenuItem(QtMenu* menu, QAction* action) : menu_(menu), a_(action) {}

long QtMenuItem::tag() const
{
    return long(a_->data().toLongLong());
}

void QtMenuItem::setTag(long tag)
{
    a_->setData(QVariant::fromValue<qlonglong>(tag));
}

std::string QtMenuItem::title() const
{
    return a_->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

void QtMenuItem::setTitle(const std::string& title)
{
    a_->setText(menuText(title));
}

std::string QtMenuItem::action() const
{
    return a_->property(actionProperty).toString().toStdString();
}

bool QtMenuItem::isEnabled() const
{
    return a_->isEnabled();
}

void QtMenuItem::setEnabled(bool enabled)
{
    a_->setEnabled(enabled);
}

bool QtMenuItem::isChecked() const
{
    return a_->isChecked();
}

void QtMenuItem::setChecked(bool checked)
{
    a_->setCheckable(checked || a_->isCheckable());
    a_->setChecked(checked);
}

void QtMenuItem::setSubmenu(host::Menu* submenu)
{
    submenu_ = submenu;
    auto* qm = dynamic_cast<QtMenu*>(submenu);
    a_->setMenu(qm ? qm->qmenu() : nullptr);
}

host::Menu* QtMenuItem::menu() const
{
    return menu_;
}

bool QtMenuItem::isSeparator() const
{
    return a_->isSeparator();
}

QtMenu::QtMenu(const std::string& title) : m_(new QMenu(menuText(title)))
{
    menuRegistry().push_back(this);
    QObject::connect(m_, &QMenu::aboutToShow, this, [this] { prepareToShow(); });
}

QtMenu::~QtMenu()
{
    auto& r = menuRegistry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    if (auto* h = dynamic_cast<QtHost*>(host::host()))
        h->removeKeyEquivalentMenu(this);
    items_.clear();
    // The menu may be showing (a nested loop runs inside it): hide it and let
    // the event loop delete it.
    m_->hide();
    m_->deleteLater();
}

QtMenu* QtMenu::of(QMenu* m)
{
    for (QtMenu* x : menuRegistry())
        if (x->m_ == m)
            return x;
    return nullptr;
}

const std::vector<QtMenu*>& QtMenu::all()
{
    return menuRegistry();
}

std::string QtMenu::title() const
{
    return m_->title().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

host::MenuItem* QtMenu::item(int index) const
{
    if (index < 0 || index >= int(items_.size()))
        return nullptr;
    return items_[std::size_t(index)].get();
}

host::MenuItem* QtMenu::addItem(const std::string& title, const std::string& action, const std::string& key,
                                long tag, unsigned modifiers)
{
    QAction* a = m_->addAction(menuText(title));
    a->setData(QVariant::fromValue<qlonglong>(tag));
    a->setProperty(actionProperty, QString::fromUtf8(action.c_str()));
    if (!key.empty()) {
        // Shown in the menu; the host performs key equivalents itself so that it
        // can validate the item first.
        a->setShortcut(keySequenceFor(key, modifiers));
        a->setShortcutContext(Qt::WidgetShortcut);
    }
    auto item = std::make_unique<QtMenuItem>(this, a);
    item->setKey(key, modifiers);
    QtMenuItem* raw = item.get();
    items_.push_back(std::move(item));
    QObject::connect(a, &QAction::triggered, this, [this, raw] { chosen(raw); });
    return raw;
}

host::MenuItem* QtMenu::addSeparator()
{
    QAction* a = m_->addSeparator();
    auto item = std::make_unique<QtMenuItem>(this, a);
    QtMenuItem* raw = item.get();
    items_.push_back(std::move(item));
    return raw;
}

void QtMenu::removeAllItems()
{
    std::vector<std::unique_ptr<QtMenuItem>> old;
    old.swap(items_);
    for (auto& i : old) {
        QAction* a = i->action_();
        m_->removeAction(a);
        a->deleteLater(); // an item may be removed from inside its own action
    }
}

void QtMenu::popUp(host::Point screenLocation)
{
    m_->exec(toQtScreenPoint(screenLocation).toPoint());
}

void QtMenu::prepareToShow()
{
    if (delegate_)
        delegate_->menuNeedsUpdate(this);
    if (autoenables_ && delegate_)
        for (auto& i : items_)
            if (!i->isSeparator())
                i->setEnabled(delegate_->validateMenuItem(i.get()));
    // The edit commands the focused text control takes are its to enable.
    for (auto& i : items_)
        if (TextAnswer a = focusedTextAnswer(i->action()); a != TextAnswer::notTaken)
            i->setEnabled(a == TextAnswer::enabled);
}

QtMenuItem* QtMenu::itemFor(QAction* a) const
{
    for (auto& i : items_)
        if (i->action_() == a)
            return i.get();
    return nullptr;
}

QtMenuItem* QtMenu::itemForKey(const QKeySequence& seq)
{
    for (auto& i : items_) {
        if (!i->keyEquivalent().empty() && keySequenceFor(i->keyEquivalent(), i->keyModifiers()) == seq)
            return i.get();
        if (auto* sub = dynamic_cast<QtMenu*>(i->submenu()))
            if (QtMenuItem* found = sub->itemForKey(seq))
                return found;
    }
    return nullptr;
}

void QtMenu::chosen(QtMenuItem* item)
{
    if (item && focusedTextPerform(item->action()))
        return;
    if (delegate_)
        delegate_->menuItemChosen(item);
}

// ---- pasteboard ----

QImage toQImage(const host::Image& image)
{
    if (image.empty() || image.rgba.size() < std::size_t(image.width) * image.height * 4)
        return {};
    QImage q(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    return q.copy();
}

namespace {

class QtPasteboard : public host::Pasteboard {
public:
    void clear() override { QGuiApplication::clipboard()->clear(); }
    void write(const host::PasteboardWriters& writers) override
    {
        auto* mime = new QMimeData;
        for (const host::PasteboardWriter& w : writers) {
            for (const auto& [type, bytes] : w.data)
                mime->setData(QString::fromUtf8(type.c_str()),
                              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
            if (w.image && !w.image->empty())
                mime->setImageData(toQImage(*w.image));
            if (w.hasText)
                mime->setText(QString::fromUtf8(w.text.c_str()));
        }
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    void writeImage(const host::Image& image, double pointWidth, double pointHeight) override
    {
        QImage q = toQImage(image);
        if (q.isNull())
            return;
        if (pointWidth > 0 && pointHeight > 0) // the size in points rides on the resolution
            q.setDotsPerMeterX(int(std::lround(q.width() / pointWidth * 72 / 0.0254))),
                q.setDotsPerMeterY(int(std::lround(q.height() / pointHeight * 72 / 0.0254)));
        QByteArray tiff;
        QBuffer buf(&tiff);
        buf.open(QIODevice::WriteOnly);
        q.save(&buf, "TIFF");
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/tiff"), tiff);
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    std::vector<std::string> types() const override
    {
        std::vector<std::string> out;
        if (const QMimeData* m = QGuiApplication::clipboard()->mimeData())
            for (const QString& f : m->formats())
                out.push_back(f.toStdString());
        return out;
    }
    bool hasText() const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasText();
    }
    std::string text() const override { return QGuiApplication::clipboard()->text().toStdString(); }
    bool hasImage() const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && (m->hasImage() || m->hasFormat(QStringLiteral("image/tiff")));
    }
    std::vector<std::uint8_t> data(const std::string& type) const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        if (!m)
            return {};
        QByteArray b = m->data(QString::fromUtf8(type.c_str()));
        return std::vector<std::uint8_t>(b.begin(), b.end());
    }
};

} // namespace

host::Pasteboard* QtHost::generalPasteboard()
{
    if (!pasteboard_)
        pasteboard_ = std::make_unique<QtPasteboard>();
    return pasteboard_.get();
}

std::unique_ptr<kv::Canvas> QtHost::openPdfCanvas(const std::string& path, double w, double h)
{
    auto c = std::make_unique<kv::QtPdfCanvas>(QString::fromUtf8(path.c_str()), kv::CanvasSize{w, h}, true);
    if (!c->isValid())
        return nullptr;
    return c;
}

int QtHost::printView(host::View* view)
{
    auto* v = dynamic_cast<QtView*>(view);
    if (!v)
        return 270;
    QPrinter printer;
    QPrintDialog dialog(&printer, v->widget()->window());
    if (dialog.exec() != QDialog::Accepted)
        return 257;
    QPainter p;
    if (!p.begin(&printer))
        return 256;
    v->widget()->render(&p);
    p.end();
    return 0;
}

// ---- the host ----

QtHost::QtHost()
{
    qApp->installEventFilter(this);
}

QtHost::~QtHost()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

std::vector<host::Screen> QtHost::screens() const
{
    std::vector<host::Screen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        out.push_back({toProgramScreenRect(primary->geometry()), toProgramScreenRect(primary->availableGeometry())});
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary)
            out.push_back({toProgramScreenRect(s->geometry()), toProgramScreenRect(s->availableGeometry())});
    return out;
}

std::vector<host::Window*> QtHost::windows() const
{
    std::vector<host::Window*> out;
    for (QtWindow* w : QtWindow::all())
        out.push_back(w);
    return out;
}

host::Window* QtHost::mainWindow() const
{
    QWidget* a = QApplication::activeWindow();
    if (!a)
        return nullptr;
    for (QtWindow* w : QtWindow::all())
        if (w->widget() == a)
            return w;
    return nullptr;
}

host::Window* QtHost::keyWindow() const
{
    return mainWindow();
}

std::unique_ptr<host::Menu> QtHost::createMenu(const std::string& title)
{
    return std::make_unique<QtMenu>(title);
}

host::Point QtHost::mouseLocation() const
{
    return toProgramScreenPoint(QPointF(QCursor::pos()));
}

unsigned QtHost::modifierFlags() const
{
    return toProgramModifiers(QGuiApplication::queryKeyboardModifiers());
}

void QtHost::beep()
{
    ++beeps_;
    QApplication::beep();
}

bool QtHost::isDarkAppearance() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette p = QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

void QtHost::addKeyEquivalentMenu(host::Menu* menu)
{
    auto* m = dynamic_cast<QtMenu*>(menu);
    if (!m)
        return;
    if (std::find(keyMenus_.begin(), keyMenus_.end(), m) == keyMenus_.end())
        keyMenus_.push_back(m);
}

void QtHost::removeKeyEquivalentMenu(host::Menu* menu)
{
    auto* m = static_cast<host::Menu*>(menu);
    keyMenus_.erase(std::remove_if(keyMenus_.begin(), keyMenus_.end(),
                                   [m](QtMenu* x) { return static_cast<host::Menu*>(x) == m; }),
                    keyMenus_.end());
}

bool QtHost::performKeyEquivalent(const QKeySequence& seq)
{
    for (QtMenu* m : std::vector<QtMenu*>(keyMenus_)) {
        QtMenuItem* item = m->itemForKey(seq);
        if (!item)
            continue;
        QtMenu* owner = dynamic_cast<QtMenu*>(item->menu());
        host::MenuDelegate* d = owner ? owner->delegate() : nullptr;
        if (!d) {
            beep();
            return true;
        }
        if (owner)
            d->menuNeedsUpdate(owner);
        // The update may rebuild the items: look the key up again.
        item = owner ? owner->itemForKey(seq) : nullptr;
        if (item && d->validateMenuItem(item))
            d->menuItemChosen(item);
        else
            beep();
        return true;
    }
    return false;
}

bool QtHost::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && !QApplication::activePopupWidget() && o->isWidgetType()) {
        auto* ke = static_cast<QKeyEvent*>(e);
        Qt::KeyboardModifiers m = ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (m != Qt::NoModifier && ke->key() != Qt::Key_Control && ke->key() != Qt::Key_Alt &&
            ke->key() != Qt::Key_Shift && ke->key() != Qt::Key_Meta) {
            QKeySequence seq(QKeyCombination(ke->modifiers() & ~Qt::KeypadModifier, Qt::Key(ke->key())));
            if (focusedTextTakesKey(*ke))
                return QObject::eventFilter(o, e); // the text control's own edit key
            if (performKeyEquivalent(seq))
                return true;
        }
    }
    return QObject::eventFilter(o, e);
}

QtHost* installQtHost()
{
    static QtHost* h = nullptr;
    if (h)
        return h;
    h = new QtHost; // lives as long as the application
    host::setHost(h);
    dispatch::setMainThread();
    QObject* target = qApp;
    dispatch::setMainQueueHost([target](dispatch::Job job) {
        QMetaObject::invokeMethod(target, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
    });
    return h;
}

} // namespace kv::qt
