// The Qt host: coordinates, modifiers and events turned into the program's, and the
// host object the core asks for screens, the mouse, menus, the pasteboard and timers.
#include "platform/qt/qtHost.h"
#include "platform/qt/pictures/pictureReadingLimit.h"
#include "platform/qt/qtPlacement.h"
#include "platform/qt/qtTextResponder.h"
#include "platform/dispatch.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <utility>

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

unsigned toProgramMouseModifiers(Qt::KeyboardModifiers m)
{
    unsigned f = toProgramModifiers(m & ~Qt::MetaModifier);
    if (m & Qt::MetaModifier)
        f |= host::ModOption;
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
        ev.modifiers = toProgramMouseModifiers(me->modifiers());
        ev.location = v->windowPointFromWidget(me->position());
        return ev;
    }
    case QEvent::Wheel: {
        auto* we = static_cast<const QWheelEvent*>(e);
        ev.type = host::Event::ScrollWheel;
        ev.modifiers = toProgramMouseModifiers(we->modifiers());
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
        // Arrows are the function-key characters the program's code names.
        static constexpr std::pair<int, unsigned> functionKeys[] = {
            {Qt::Key_Up, 0xF700}, {Qt::Key_Down, 0xF701}, {Qt::Key_Left, 0xF702}, {Qt::Key_Right, 0xF703}};
        for (const auto& [qtKey, character] : functionKeys)
            if (ke->key() == qtKey)
                ev.keyChar = character;
        if (ev.keyChar == 0) {
            if (ke->key() == Qt::Key_Delete)
                ev.keyChar = 127;
            else if (ke->key() == Qt::Key_Backspace)
                ev.keyChar = 8;
            else if (!ke->text().isEmpty())
                ev.keyChar = ke->text().at(0).unicode();
            // With Ctrl a letter comes as a control character: the letter is what the program asks for.
            if (ev.keyChar < 0x20 && ke->key() >= Qt::Key_A && ke->key() <= Qt::Key_Z)
                ev.keyChar = unsigned('a' + (ke->key() - Qt::Key_A));
        }
        return ev;
    }
    default:
        return ev;
    }
}

// ---- the host ----

QtHost::QtHost()
{
    qApp->installEventFilter(this);
    installWindowPlacement();
}

QtHost::~QtHost()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void QtHost::captureDisplays()
{
    if (!shields_.empty())
        return;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* shield = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
        shield->setAttribute(Qt::WA_ShowWithoutActivating);
        QPalette black = shield->palette();
        black.setColor(QPalette::Window, Qt::black);
        shield->setPalette(black);
        shield->setAutoFillBackground(true);
        shield->setCursor(Qt::BlankCursor);
        shield->setGeometry(screen->geometry());
        shield->show();
        shields_.emplace_back(shield);
    }
}

void QtHost::releaseDisplays()
{
    for (const QPointer<QWidget>& shield : shields_)
        if (shield) {
            shield->hide();
            shield->deleteLater();
        }
    shields_.clear();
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

namespace {
std::optional<Qt::KeyboardModifiers>& heldModifiers()
{
    static std::optional<Qt::KeyboardModifiers> held;
    return held;
}
} // namespace

HeldModifiersScope::HeldModifiersScope(Qt::KeyboardModifiers held) : kept_(heldModifiers())
{
    heldModifiers() = held;
}

HeldModifiersScope::~HeldModifiersScope()
{
    heldModifiers() = kept_;
}

unsigned QtHost::modifierFlags() const
{
    // The state as of the input events handled so far: inside an event handler
    // the keys that went with that event, as the core expects of the current event.
    // The gestures that read it are mouse gestures: Meta stands for Option.
    return toProgramMouseModifiers(heldModifiers() ? *heldModifiers() : QGuiApplication::keyboardModifiers());
}

unsigned QtHost::pressedMouseButtons() const
{
    // Like the keys, the buttons as of the input events handled so far.
    const Qt::MouseButtons b = QGuiApplication::mouseButtons();
    return (b & Qt::LeftButton ? 1u : 0u) | (b & Qt::RightButton ? 2u : 0u) | (b & Qt::MiddleButton ? 4u : 0u);
}

void QtHost::beep()
{
    ++beeps_;
    QApplication::beep();
}

bool QtHost::isDarkAppearance() const
{
    return paletteIsDark();
}

bool paletteIsDark()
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

QtMenuItem* QtHost::itemForKey(const QKeySequence& seq)
{
    for (QtMenu* m : std::vector<QtMenu*>(keyMenus_)) {
        // An earlier menu's update may have dropped this one.
        if (std::find(keyMenus_.begin(), keyMenus_.end(), m) == keyMenus_.end())
            continue;
        // Brought up to date first, as when it opens: a menu that builds its
        // items when it updates has them before it was ever shown.
        if (QtMenuItem* item = m->itemForKey(seq))
            return item;
    }
    return nullptr;
}

bool QtHost::performKeyEquivalent(const QKeySequence& seq)
{
    QtMenuItem* item = itemForKey(seq);
    if (!item)
        return false;
    QtMenu* owner = dynamic_cast<QtMenu*>(item->menu());
    host::MenuDelegate* d = owner ? owner->delegate() : nullptr;
    if (d && d->validateMenuItem(item))
        d->menuItemChosen(item);
    else
        beep();
    return true;
}

namespace {

// Windows that take part in activation: not menus, tool tips or splash screens.
bool isActivatableWindow(const QWidget* w)
{
    if (!w->isWindow())
        return false;
    const Qt::WindowType t = w->windowType();
    return t != Qt::Popup && t != Qt::ToolTip && t != Qt::SplashScreen && !w->testAttribute(Qt::WA_ShowWithoutActivating);
}

} // namespace

void QtHost::windowActivated(QWidget* w)
{
    activated_.erase(std::remove_if(activated_.begin(), activated_.end(),
                                    [w](const QPointer<QWidget>& p) { return !p || p == w; }),
                     activated_.end());
    activated_.emplace_back(w);
}

void QtHost::activeWindowHidden(QWidget* w)
{
    // The active window, or a modal one (it may have taken the activation
    // from the others without being activated itself).
    if (w->windowModality() == Qt::NonModal && (activated_.empty() || activated_.back() != w))
        return;
    // Once the toolkit has dealt with the hiding: a window that became active
    // meanwhile (the window manager's choice) is left so.
    QTimer::singleShot(0, this, [this, hidden = QPointer<QWidget>(w)] {
        QWidget* now = QApplication::activeWindow();
        if (now && now != hidden && now->isVisible())
            return;
        for (auto it = activated_.rbegin(); it != activated_.rend(); ++it) {
            QWidget* c = *it;
            if (c && c != hidden && c->isVisible() && !c->isMinimized()) {
                c->activateWindow();
                return;
            }
        }
    });
}

namespace {

// The key sequence of a press that may be a menu key equivalent.
std::optional<QKeySequence> menuKeySequence(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers m = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m == Qt::NoModifier || key.key() == Qt::Key_Control || key.key() == Qt::Key_Alt ||
        key.key() == Qt::Key_Shift || key.key() == Qt::Key_Meta)
        return std::nullopt;
    if (focusedTextTakesKey(key))
        return std::nullopt;  // the text control's own edit key
    return QKeySequence(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
}

} // namespace

bool QtHost::eventFilter(QObject* o, QEvent* e)
{
    // Taken away as the process's host (a test that ended), it leaves the
    // windows and keys alone, as a process without it would.
    if (host::host() != this)
        return QObject::eventFilter(o, e);
    if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Hide) && o->isWidgetType()) {
        auto* w = static_cast<QWidget*>(o);
        if (isActivatableWindow(w)) {
            if (e->type() == QEvent::WindowActivate)
                windowActivated(w);
            else
                activeWindowHidden(w);
        }
    }
    // A panel made modal while it shows is modeless again once it has shown and
    // gone (not when it is hidden for a moment to change its window flags).
    if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow() &&
        o->property(modalWhileShownProperty).isValid())
        o->setProperty(modalWhileShownProperty, 2);
    if (e->type() == QEvent::Hide && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow() &&
        o->property(modalWhileShownProperty).toInt() == 2)
        QTimer::singleShot(0, o, [w = static_cast<QWidget*>(o)] {
            if (w->isVisible() || w->property(modalWhileShownProperty).toInt() != 2)
                return;
            w->setProperty(modalWhileShownProperty, QVariant());
            w->setWindowModality(Qt::NonModal);
        });
    if (e->type() == QEvent::KeyPress && !QApplication::activePopupWidget() && o->isWidgetType()) {
        auto* ke = static_cast<QKeyEvent*>(e);
        if (std::optional<QKeySequence> seq = menuKeySequence(*ke); seq && performKeyEquivalent(*seq))
            return true;
    }
    return QObject::eventFilter(o, e);
}

host::MenuItem* QtHost::menuItemForKey(const QKeyEvent& key)
{
    const std::optional<QKeySequence> seq = menuKeySequence(key);
    return seq ? itemForKey(*seq) : nullptr;
}

QImage readPngFile(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

namespace {

// Qt's key of a file's pixmap in the pixmap cache, as QPixmap's file loader
// makes it: the path, then the file's time and size and the pixmap type (a
// plain pixmap's, 0), each in hexadecimal digits of its bytes in memory order,
// the low digit of each byte first.
QString filePixmapKey(const QString& path)
{
    const QFileInfo info(path);
    QString key = QStringLiteral("qt_pixmap") + info.absoluteFilePath();
    auto hex = [&key](const auto value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (size_t i = 0; i < sizeof(value); ++i) {
            key += QLatin1Char("0123456789abcdef"[bytes[i] & 0xf]);
            key += QLatin1Char("0123456789abcdef"[bytes[i] >> 4]);
        }
    };
    hex(std::uint32_t(info.lastModified().toSecsSinceEpoch()));
    hex(std::int64_t(info.size()));
    hex(std::uint32_t(0));
    return key;
}

// The application's style, with the images of its own files that the program's
// windows show read by Qt's PNG reader alone. The style reads them from its PNG
// files when a menu bar or a movie player is made and when a group box is
// drawn, and Qt's image reader asks every image-format plugin about a PNG file
// before its built-in reader: the first window would load all of them (and the
// TIFF, MNG, WebP and colour libraries under them) for a few small arrows and a
// frame. The images are the same pixmaps of the same files: the icons are made
// here, the group box's frame waits in the pixmap cache under the key by which
// the style finds it there (were it not found, the style would read it itself).
class ProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap sp, const QStyleOption* option, const QWidget* widget) const override
    {
        const bool rtl = (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
        // The icons of the style's own files that the program shows: the file
        // names' start, the icon theme's name taking precedence when it has one.
        const char* theme = nullptr;
        const char* files = nullptr;
        switch (sp) {
        case SP_ToolBarHorizontalExtensionButton: files = rtl ? nullptr : "toolbar-ext-h-"; break;
        case SP_ToolBarVerticalExtensionButton: files = "toolbar-ext-v-"; break;
        case SP_MediaSeekForward:
            theme = "media-seek-forward";
            files = "media-seek-forward-";
            break;
        case SP_MediaSeekBackward:
            theme = "media-seek-backward";
            files = "media-seek-backward-";
            break;
        default: break;
        }
        if (files && !(theme && QIcon::hasThemeIcon(QLatin1String(theme)))) {
            QIcon& icon = icons_[files];
            if (icon.isNull())
                icon = pngIcon(QLatin1String(files));
            if (!icon.isNull())
                return icon;
        }
        return QProxyStyle::standardIcon(sp, option, widget);
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // The pixmap cache belongs to the main thread.
        if (pe == PE_FrameGroupBox && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            static const QString file = imagesFolder() + QStringLiteral("/fusion_groupbox.png");
            static const QString key = filePixmapKey(file);
            QPixmap frame;
            if (!QPixmapCache::find(key, &frame))
                if (const QImage image = readPngFile(file); !image.isNull())
                    QPixmapCache::insert(key, QPixmap::fromImage(image));
        }
        QProxyStyle::drawPrimitive(pe, option, painter, widget);
    }

private:
    static QString imagesFolder() { return QStringLiteral(":/qt-project.org/styles/commonstyle/images"); }

    // The pixmaps of the style's files prefix<size>.png.
    static QIcon pngIcon(const QString& prefix)
    {
        const QDir images(imagesFolder());
        std::vector<std::pair<int, QString>> sized;  // smallest first, as the style adds them
        for (const QString& name : images.entryList({prefix + QStringLiteral("*.png")}, QDir::Files)) {
            bool number = false;
            const int size = name.mid(prefix.size()).chopped(4).toInt(&number);
            if (number)
                sized.emplace_back(size, name);
        }
        std::sort(sized.begin(), sized.end());
        QIcon icon;
        for (const auto& [size, name] : sized)
            if (const QImage image = readPngFile(images.filePath(name)); !image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        return icon;
    }

    mutable std::map<std::string, QIcon> icons_;  // by their files' start
};

} // namespace

QtHost* installQtHost()
{
    static QtHost* h = nullptr;
    if (h)
        return h;
    // The style the application would take (its -style argument and
    // QT_STYLE_OVERRIDE included), under the program's own.
    if (!dynamic_cast<ProgramStyle*>(QApplication::style()))
        QApplication::setStyle(new ProgramStyle(QApplication::style()->name()));
    h = new QtHost; // lives as long as the application
    setPictureReadingLimit();
    host::setHost(h);
    dispatch::setMainThread();
    dispatch::setMainQueueHost(postToEventLoop, deliverPostedJobs);
    return h;
}

void postToEventLoop(dispatch::Job job)
{
    QMetaObject::invokeMethod(qApp, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

void deliverPostedJobs()
{
    // The jobs are queued calls to the application object: deliver only those.
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
}

} // namespace kv::qt
