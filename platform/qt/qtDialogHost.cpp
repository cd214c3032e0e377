#include "platform/qt/qtDialogHost.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cursors.h"
#include "platform/qt/qtButtonImages.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/resourceFolder.h"

namespace kv::qt {

namespace {

constexpr const char* styleMaskProperty = "kdStyleMask";
constexpr const char* autoresizingProperty = "kdAutoresizing";

class ApplicationDefinedEvent : public QEvent {
public:
    ApplicationDefinedEvent(int subtype, long d1, long d2)
        : QEvent(QtDialogHost::applicationDefinedType()), subtype(subtype), data1(d1), data2(d2)
    {
    }
    int subtype;
    long data1, data2;
};

bool isInputEvent(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

// Keeps a child in its corner when its parent resizes, by its autoresizing bits.
class CornerKeeper : public QObject {
public:
    CornerKeeper(QWidget* child, QWidget* parent) : QObject(child), child_(child)
    {
        parent->installEventFilter(this);
        last_ = parent->size();
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize && child_ && o == child_->parentWidget()) {
            const QSize now = static_cast<QWidget*>(o)->size();
            const unsigned m = child_->property(autoresizingProperty).toUInt();
            const int dx = now.width() - last_.width(), dy = now.height() - last_.height();
            QPoint p = child_->pos();
            if (m & host::MinXMargin)
                p.rx() += dx;
            // A flexible top margin keeps the child at the bottom (y grows downward here).
            if ((m & host::MaxYMargin) && !(m & host::MinYMargin))
                p.ry() += dy;
            child_->move(p);
            last_ = now;
        }
        return false;
    }

private:
    QPointer<QWidget> child_;
    QSize last_;
};

// A button placed in a corner of its parent (a help button) is drawn as large as
// the style draws a button of its title, however small the frame asked for, and
// keeps a few pixels from the edges of its corner. Where a bottom corner holds
// other controls, the parent grows by a strip under them that holds the button.
void fitInCorner(QPushButton* b, QWidget* p)
{
    constexpr int kInset = 4;
    const unsigned m = b->property(autoresizingProperty).toUInt();
    const bool right = m & host::MinXMargin;
    const bool bottom = (m & host::MaxYMargin) && !(m & host::MinYMargin);
    // The style's height for a button; as wide as that, or as its title needs.
    const int height = std::max(b->minimumSizeHint().height(), b->height());
    const QSize size(std::max({height, b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 12}), height);
    auto place = [&] {
        b->setGeometry(right ? p->width() - size.width() - kInset : kInset,
                       bottom ? p->height() - size.height() - kInset : kInset, size.width(), size.height());
    };
    place();
    if (!bottom)
        return;
    for (QWidget* other : p->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (other != b && !other->isHidden() && other->geometry().intersects(b->geometry())) {
            const int grow = size.height() + kInset;
            if (p->isWindow())
                p->resize(p->width(), p->height() + grow);
            else {
                p->resize(p->width(), p->height() + grow);
                p->window()->resize(p->window()->width(), p->window()->height() + grow);
            }
            place();
            break;
        }
}

// Paints a widget with a drawing function on a canvas over it; one per widget.
class OwnDrawing : public QObject {
public:
    OwnDrawing(QWidget* w, std::function<void(Canvas&, double, double)> draw) : QObject(w), draw_(std::move(draw))
    {
        w->installEventFilter(this);
    }
    void setDraw(std::function<void(Canvas&, double, double)> draw) { draw_ = std::move(draw); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || !draw_)
            return false;
        auto* w = static_cast<QWidget*>(o);
        QPainter painter(w);
        QtCanvas canvas(painter);
        draw_(canvas, w->width(), w->height());
        return true;
    }

private:
    std::function<void(Canvas&, double, double)> draw_;
};

QtDialogHost* theHost = nullptr;

struct ModalRun {
    const std::function<bool(const host::ModalEvent&)>* decide;
    const std::function<void(const host::ModalEvent&)>* after;
    const std::function<bool()>* done;
    QEvent* resending = nullptr;
    bool finished = false;
};
std::vector<ModalRun*> runs; // nested modal loops, innermost last

} // namespace

QWidget* widgetOf(host::View* v)
{
    auto* q = dynamic_cast<QtView*>(v);
    return q ? q->widget() : nullptr;
}

QWidget* widgetOf(host::Window* w)
{
    auto* q = dynamic_cast<QtWindow*>(w);
    return q ? q->widget() : nullptr;
}

QEvent::Type QtDialogHost::applicationDefinedType()
{
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

// ---- controls ---------------------------------------------------------------------------

long QtDialogHost::integerValue(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (qobject_cast<QAbstractButton*>(w))
        return state(v);
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentIndex() + 1;
    if (auto* s = qobject_cast<QAbstractSlider*>(w))
        return s->value();
    if (auto* s = qobject_cast<QSpinBox*>(w))
        return s->value();
    if (auto* p = qobject_cast<QProgressBar*>(w))
        return p->value();
    return long(doubleValue(v));
}

void QtDialogHost::setIntegerValue(host::View* v, long value)
{
    QWidget* w = widgetOf(v);
    if (qobject_cast<QAbstractButton*>(w))
        setState(v, int(value));
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentIndex(int(value) - 1);
    else if (auto* s = qobject_cast<QAbstractSlider*>(w))
        s->setValue(int(value));
    else if (auto* s = qobject_cast<QSpinBox*>(w))
        s->setValue(int(value));
    else if (auto* p = qobject_cast<QProgressBar*>(w))
        p->setValue(int(value));
    else
        setStringValue(v, std::to_string(value));
}

double QtDialogHost::doubleValue(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w))
        return s->value();
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
        qobject_cast<QSpinBox*>(w) || qobject_cast<QProgressBar*>(w))
        return double(integerValue(v));
    // Text: a leading number as C reads it, 0 when there is none.
    const std::string text = stringValue(v);
    return std::strtod(text.c_str(), nullptr);
}

void QtDialogHost::setDoubleValue(host::View* v, double value)
{
    QWidget* w = widgetOf(v);
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w))
        s->setValue(value);
    else if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
             qobject_cast<QSpinBox*>(w) || qobject_cast<QProgressBar*>(w))
        setIntegerValue(v, long(std::lround(value)));
    else
        setStringValue(v, QString::number(value, 'g', 17).toStdString());
}

void QtDialogHost::setIntegerRange(host::View* v, long minimum, long maximum)
{
    QWidget* w = widgetOf(v);
    if (auto* s = qobject_cast<QAbstractSlider*>(w))
        s->setRange(int(minimum), int(maximum));
    else if (auto* b = qobject_cast<QSpinBox*>(w))
        b->setRange(int(minimum), int(maximum));
}

std::string QtDialogHost::stringValue(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text().toStdString();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        return t->toPlainText().toStdString();
    if (auto* t = qobject_cast<QTextEdit*>(w))
        return t->toPlainText().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText().toStdString();
    if (auto* s = qobject_cast<QAbstractSpinBox*>(w))
        return s->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text().toStdString();
    return {};
}

void QtDialogHost::setStringValue(host::View* v, std::string_view text)
{
    QWidget* w = widgetOf(v);
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(s);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(s);
    else if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        t->setPlainText(s);
    else if (auto* t = qobject_cast<QTextEdit*>(w))
        t->setPlainText(s);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(s);
    else if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
        d->setValue(s.toDouble());
    else if (auto* i = qobject_cast<QSpinBox*>(w))
        i->setValue(s.toInt());
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(s);
}

int QtDialogHost::state(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->checkState() == Qt::Checked ? 1 : c->checkState() == Qt::PartiallyChecked ? -1 : 0;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isCheckable() && b->isChecked() ? 1 : 0;
    return 0;
}

void QtDialogHost::setState(host::View* v, int state)
{
    QWidget* w = widgetOf(v);
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        if (state < 0)
            c->setTristate(true);
        c->setCheckState(state > 0 ? Qt::Checked : state < 0 ? Qt::PartiallyChecked : Qt::Unchecked);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
        b->setChecked(state != 0);
    }
}

std::string QtDialogHost::keyEquivalent(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return {};
    const QVariant k = w->property("keyEquivalent");
    if (k.isValid())
        return k.toString().toStdString();
    if (auto* p = qobject_cast<QPushButton*>(w); p && p->isDefault())
        return "\r";
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->shortcut().isEmpty()) {
        // A single key without modifiers is the character it types.
        const QKeySequence k = b->shortcut();
        if (k.count() == 1 && k[0].keyboardModifiers() == Qt::NoModifier) {
            const Qt::Key key = k[0].key();
            if (key == Qt::Key_Escape)
                return "\x1b";
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return "\r";
            if (key == Qt::Key_Space)
                return " ";
            if (key >= 0x20 && key < 0x7f)
                return QString(QChar(key)).toLower().toStdString();
        }
        return k.toString().toLower().toStdString();
    }
    return {};
}

void QtDialogHost::performClick(host::View* v)
{
    if (auto* b = qobject_cast<QAbstractButton*>(widgetOf(v)); b && b->isEnabled())
        b->click();
}

bool QtDialogHost::hasAction(host::View* v)
{
    QWidget* w = widgetOf(v);
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

std::vector<host::View*> QtDialogHost::subviews(host::View* v)
{
    std::vector<host::View*> out;
    if (QWidget* w = widgetOf(v))
        for (QObject* c : w->children())
            if (c->isWidgetType() && !static_cast<QWidget*>(c)->isWindow())
                out.push_back(QtView::of(static_cast<QWidget*>(c)));
    return out;
}

int QtDialogHost::itemCount(host::View* v)
{
    auto* c = qobject_cast<QComboBox*>(widgetOf(v));
    return c ? c->count() : 0;
}

std::string QtDialogHost::itemTitle(host::View* v, int index)
{
    auto* c = qobject_cast<QComboBox*>(widgetOf(v));
    return c && index >= 0 && index < c->count() ? c->itemText(index).toStdString() : std::string();
}

int QtDialogHost::selectedItem(host::View* v)
{
    auto* c = qobject_cast<QComboBox*>(widgetOf(v));
    return c ? c->currentIndex() : -1;
}

void QtDialogHost::selectItem(host::View* v, int index)
{
    if (auto* c = qobject_cast<QComboBox*>(widgetOf(v)); c && index >= 0 && index < c->count())
        c->setCurrentIndex(index);
}

void QtDialogHost::addItem(host::View* v, std::string_view title)
{
    if (auto* c = qobject_cast<QComboBox*>(widgetOf(v)))
        c->addItem(QString::fromUtf8(title.data(), qsizetype(title.size())));
}

void QtDialogHost::removeItem(host::View* v, int index)
{
    if (auto* c = qobject_cast<QComboBox*>(widgetOf(v)); c && index >= 0 && index < c->count())
        c->removeItem(index);
}

host::View* QtDialogHost::viewWithIdentifier(host::View* v, std::string_view id)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return nullptr;
    const QString name = QString::fromUtf8(id.data(), qsizetype(id.size()));
    if (w->objectName() == name)
        return v;
    for (QWidget* c : w->findChildren<QWidget*>(name))
        if (!c->isWindow())
            return QtView::of(c);
    return nullptr;
}

namespace {
// The tab view whose page w is: a page's parent is the tab view's stack.
QTabWidget* tabViewOfPage(QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p && !p->isWindow(); p = p->parentWidget())
        if (auto* t = qobject_cast<QTabWidget*>(p))
            return t->indexOf(w) >= 0 ? t : nullptr;
    return nullptr;
}
} // namespace

bool QtDialogHost::selectTabPage(host::View* v)
{
    QWidget* w = widgetOf(v);
    QTabWidget* t = tabViewOfPage(w);
    if (!t)
        return false;
    t->setCurrentWidget(w);
    return true;
}

bool QtDialogHost::isSelectedTabPage(host::View* v)
{
    QWidget* w = widgetOf(v);
    QTabWidget* t = tabViewOfPage(w);
    return t && t->currentWidget() == w;
}

bool QtDialogHost::isTextField(host::View* v)
{
    QWidget* w = widgetOf(v);
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QLabel*>(w);
}

bool QtDialogHost::isEditable(host::View* v)
{
    auto* e = qobject_cast<QLineEdit*>(widgetOf(v));
    return e && !e->isReadOnly();
}

void QtDialogHost::setLabelEnabledColor(host::View* v, bool enabled)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return;
    // A colour of its own: set in the palette or by a style sheet.
    const bool own = w->palette().isBrushSet(QPalette::Active, QPalette::WindowText) ||
                     w->palette().isBrushSet(QPalette::Active, QPalette::Text) ||
                     w->styleSheet().contains(QLatin1String("color"));
    if (!own)
        w->setEnabled(enabled);
}

void QtDialogHost::setTextColor(host::View* v, double red, double green, double blue, double alpha)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return;
    QPalette p = w->palette();
    const QColor c = QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

bool QtDialogHost::setImageNamed(host::View* v, std::string_view name, std::string_view alternate)
{
    return setButtonImage(qobject_cast<QAbstractButton*>(widgetOf(v)), name, alternate);
}

host::View* QtDialogHost::addPushButton(host::View* parent, const std::string& title, const host::Rect& frame,
                                        unsigned autoresizing, std::function<void()> onClick)
{
    QWidget* p = widgetOf(parent);
    if (!p)
        return nullptr;
    auto* b = new QPushButton(QString::fromStdString(title), p);
    b->setProperty(autoresizingProperty, autoresizing);
    host::View* v = QtView::of(b);
    v->setFrame(frame);
    fitInCorner(b, p);
    b->show();
    new CornerKeeper(b, p);
    QObject::connect(b, &QPushButton::clicked, b, [f = std::move(onClick)] {
        if (f)
            f();
    });
    return v;
}

unsigned QtDialogHost::autoresizingMask(host::View* v)
{
    QWidget* w = widgetOf(v);
    return w ? w->property(autoresizingProperty).toUInt() : 0;
}

host::View* QtDialogHost::addCheckbox(host::View* parent, const std::string& title, long tag, double x, double y,
                                      std::function<void()> onToggle)
{
    QWidget* p = widgetOf(parent);
    if (!p)
        return nullptr;
    auto* c = new QCheckBox(QString::fromStdString(title), p);
    c->setProperty("tag", qlonglong(tag));
    c->adjustSize();
    host::View* v = QtView::of(c);
    v->setFrameOrigin(x, y);
    c->setChecked(false);
    c->show();
    QObject::connect(c, &QCheckBox::clicked, c, [f = std::move(onToggle)] {
        if (f)
            f();
    });
    return v;
}

double QtDialogHost::systemFontSizeForControlSize(int controlSize)
{
    switch (controlSize) {
    case 1: return 11;
    case 2: return 9;
    default: return 13;
    }
}

void QtDialogHost::setControlSize(host::View* v, int controlSize)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return;
    w->setProperty("kdControlSize", controlSize);
    QFont f = w->font();
    f.setPointSizeF(systemFontSizeForControlSize(controlSize));
    w->setFont(f);
}

host::ImageRef QtDialogHost::makeOwnImage(host::View* v)
{
    QWidget* w = widgetOf(v);
    if (!w || w->width() <= 0 || w->height() <= 0)
        return nullptr;
    QImage img(w->size(), QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    // Without DrawChildren: the widget's own painting alone.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return fromQImage(img);
}

host::Point QtDialogHost::viewScale(host::View* v)
{
    // The zoom of the view and of every superview, multiplied.
    host::Point s{1, 1};
    for (QWidget* w = widgetOf(v); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const QVariant z = w->property("kdScale");
        if (z.isValid()) {
            const QPointF p = z.toPointF();
            s.x *= p.x();
            s.y *= p.y();
        }
    }
    return s;
}

void QtDialogHost::setViewScale(host::View* v, host::Point scale, bool redisplay)
{
    if (QWidget* w = widgetOf(v)) {
        w->setProperty("kdScale", QPointF(scale.x, scale.y));
        if (redisplay)
            w->update();
    }
}

// ---- windows ----------------------------------------------------------------------------

unsigned QtDialogHost::styleMask(host::Window* win)
{
    QWidget* w = widgetOf(win);
    if (!w)
        return 0;
    const QVariant m = w->property(styleMaskProperty);
    if (m.isValid())
        return m.toUInt();
    return host::StyleTitled | host::StyleClosable | host::StyleMiniaturizable | host::StyleResizable;
}

void QtDialogHost::setStyleMask(host::Window* win, unsigned mask)
{
    QWidget* w = widgetOf(win);
    if (!w)
        return;
    const unsigned old = styleMask(win);
    w->setProperty(styleMaskProperty, mask);
    if ((old ^ mask) & (host::StyleClosable | host::StyleMiniaturizable)) {
        Qt::WindowFlags flags = w->windowFlags();
        flags.setFlag(Qt::WindowCloseButtonHint, mask & host::StyleClosable);
        flags.setFlag(Qt::WindowMinimizeButtonHint, mask & host::StyleMiniaturizable);
        setWindowFlagsKeepingPlace(w, flags);
    }
    if ((old ^ mask) & host::StyleResizable) {
        if (mask & host::StyleResizable) {
            w->setMinimumSize(w->property("kdMinSize").toSize());
            const QSize max = w->property("kdMaxSize").toSize();
            w->setMaximumSize(max.isValid() ? max : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        } else {
            w->setProperty("kdMinSize", w->minimumSize());
            w->setProperty("kdMaxSize", w->maximumSize());
            w->setFixedSize(w->size());
        }
    }
}

void QtDialogHost::makeKeyAndOrderFront(host::Window* win)
{
    if (QWidget* w = widgetOf(win)) {
        // A panel that opens while a box of the toolkit waits (an alert left
        // open, under which a menu command runs) would be kept from every click
        // and key by it, and its loop keeps the box from them: the panel takes
        // them itself until it goes, and the box has its turn after it.
        if (QWidget* waiting = QApplication::activeModalWidget();
            waiting && waiting != w && w->windowModality() == Qt::NonModal) {
            if (w->isVisible())
                w->hide();
            w->setWindowModality(Qt::ApplicationModal);
            w->setProperty(QtHost::modalWhileShownProperty, 1);
        }
        // A minimized window comes back: under a window manager without a task
        // bar nothing else would bring it back.
        if (w->windowState() & Qt::WindowMinimized)
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->activateWindow();
    }
}

host::Window* QtDialogHost::parentWindow(host::Window* win)
{
    if (host::Window* p = win ? win->attachedParent() : nullptr)
        return p;
    QWidget* w = widgetOf(win);
    if (!w || !w->parentWidget())
        return nullptr;
    return QtWindow::of(w->parentWidget()->window());
}

bool QtDialogHost::isColorPanel(host::Window* win) { return qobject_cast<QColorDialog*>(widgetOf(win)) != nullptr; }

void QtDialogHost::beginSheet(host::Window* win, host::Window* parent)
{
    QWidget* w = widgetOf(win);
    QWidget* p = widgetOf(parent);
    if (!w || !p)
        return;
    const QRect g = w->geometry();
    // The sheet hangs on the parent only while it shows; endSheet gives it back
    // to its own owner, so that closing the parent does not destroy it.
    w->setProperty("kdSheetFlags", int(w->windowFlags()));
    w->setProperty("kdSheetOwner", QVariant::fromValue<QObject*>(w->parentWidget()));
    w->setParent(p, Qt::Sheet | (w->windowFlags() & ~Qt::WindowType_Mask));
    w->setWindowModality(Qt::WindowModal);
    w->resize(g.size());
    w->setProperty("kdSheet", true);
    w->show();
    w->raise();
    w->activateWindow();
}

void QtDialogHost::endSheet(host::Window* win)
{
    if (QWidget* w = widgetOf(win)) {
        w->hide();
        if (w->property("kdSheet").toBool()) {
            auto* owner = qobject_cast<QWidget*>(w->property("kdSheetOwner").value<QObject*>());
            w->setParent(owner, Qt::WindowFlags(w->property("kdSheetFlags").toInt()));
            w->setWindowModality(Qt::NonModal);
        }
        w->setProperty("kdSheet", false);
    }
}

bool QtDialogHost::isSheet(host::Window* win)
{
    QWidget* w = widgetOf(win);
    return w && w->property("kdSheet").toBool();
}

bool QtDialogHost::makeFirstResponderSelf(host::Window* win)
{
    QWidget* w = widgetOf(win);
    if (!w)
        return false;
    // A field ends its editing (and reports it) when it loses the focus.
    if (QWidget* f = w->focusWidget())
        f->clearFocus();
    return true;
}

// ---- events -----------------------------------------------------------------------------

namespace {

// A question of the toolkit on screen: a modal dialog (an alert, a file
// panel, a text asked, a dialog run with exec) that no window of the program
// stands for.
bool isToolkitQuestion(const QWidget* w)
{
    auto* d = qobject_cast<const QDialog*>(w);
    if (!d || !d->isVisible() || d->windowModality() == Qt::NonModal)
        return false;
    const auto& windows = QtWindow::all();
    return std::none_of(windows.begin(), windows.end(), [d](QtWindow* q) { return q->widget() == d && q->owner(); });
}

} // namespace

bool QtDialogHost::eventFilter(QObject* o, QEvent* e)
{
    if (runs.empty())
        return false;
    ModalRun& run = *runs.back();
    // Events sent while one is being dispatched (its propagation to the parents,
    // what the control's handler sends) pass as they are.
    if (run.finished || run.resending || !o->isWidgetType())
        return false;
    const bool appDefined = e->type() == applicationDefinedType();
    auto* widget = static_cast<QWidget*>(o);
    // The window system's close request (the close button), not the program's own close.
    const bool closeAsked = e->type() == QEvent::Close && e->spontaneous() && widget->isWindow();
    if (!appDefined && !closeAsked && !isInputEvent(e->type()))
        return false;
    QWidget* top = widget->window();
    // Pop-up lists and menus that the dialog opens belong to it.
    if (top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)
        return false;
    // A question of the toolkit asked while the dialog waits (an alert that
    // says why a window stays open) runs a loop of its own over the dialog's:
    // in front, it takes its own input, or nothing could answer it.
    if (top == QApplication::activeModalWidget() && isToolkitQuestion(top))
        return false;

    host::ModalEvent me;
    me.window = QtWindow::of(top);
    if (appDefined) {
        auto* a = static_cast<ApplicationDefinedEvent*>(e);
        me.kind = host::ModalEvent::ApplicationDefined;
        me.subtype = a->subtype;
        me.data1 = a->data1;
        me.data2 = a->data2;
    } else if (closeAsked) {
        me.kind = host::ModalEvent::CloseRequest;
    } else {
        me.event = toHostEvent(e, widget);
        if (e->type() == QEvent::KeyPress && !QApplication::activePopupWidget())
            if (auto* h = dynamic_cast<QtHost*>(host::host()))
                me.menuItem = h->menuItemForKey(*static_cast<QKeyEvent*>(e));
    }
    // A window's close waits while a dialog waits: the window may be the one the
    // dialog works on (its image, its record, its plot), and the code that opened
    // the dialog still holds it. The loop sees the request (a dialog's own close
    // button is its Cancel); the window stays open until the user closes it again.
    const bool dispatch = (*run.decide)(me) && !closeAsked;
    if (dispatch) {
        QEvent* outer = run.resending;
        run.resending = e;
        QCoreApplication::sendEvent(o, e);
        run.resending = outer;
    } else if (closeAsked) {
        e->ignore();  // a close request held back leaves the window open
    }
    if (run.after && *run.after)
        (*run.after)(me);
    if ((*run.done)())
        run.finished = true;
    return true;
}

void QtDialogHost::runModalEvents(const std::function<bool(const host::ModalEvent&)>& decide,
                                  const std::function<void(const host::ModalEvent&)>& after,
                                  const std::function<bool()>& done)
{
    ModalRun run{&decide, &after, &done};
    runs.push_back(&run);
    if (runs.size() == 1)
        qApp->installEventFilter(this);
    // Waits for events; each pass handles what has arrived, then the end is checked.
    while (!run.finished && !done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    runs.pop_back();
    if (runs.empty())
        qApp->removeEventFilter(this);
}

bool QtDialogHost::applicationDefinedData(const QEvent* e, long& subtype, long& data1, long& data2)
{
    if (!e || e->type() != applicationDefinedType())
        return false;
    const auto* a = static_cast<const ApplicationDefinedEvent*>(e);
    subtype = a->subtype;
    data1 = a->data1;
    data2 = a->data2;
    return true;
}

void QtDialogHost::postApplicationDefinedEvent(host::Window* win, int subtype, long data1, long data2)
{
    QObject* target = widgetOf(win);
    if (!target)
        target = qApp;
    QCoreApplication::postEvent(target, new ApplicationDefinedEvent(subtype, data1, data2), Qt::HighEventPriority);
}

namespace {

// The questions of the toolkit that wait: its modal dialogs on screen (alerts,
// file panels, texts asked, dialogs run with exec) that no window of the
// program stands for.
QList<QPointer<QDialog>> waitingQuestions()
{
    QList<QPointer<QDialog>> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isToolkitQuestion(w))
            out.append(static_cast<QDialog*>(w));
    return out;
}

// Once no question waits and the code that asked the last one has returned.
// A question hidden has not left its loop yet: a timer due in the same turn
// still runs inside it. So the first turn without a question notes the depth
// of the event loop, and the job runs once the loop under it has the turn
// again, or, for a question that ran in no loop of its own, some turns later.
void runOnceNoQuestionWaits(std::function<void()> then, int quietAtLoop = -1, int quietTurns = 0)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        then();
        return;
    }
    QTimer::singleShot(20, app, [then = std::move(then), quietAtLoop, quietTurns]() mutable {
        const int loop = QThread::currentThread()->loopLevel();
        if (!waitingQuestions().isEmpty())
            runOnceNoQuestionWaits(std::move(then));
        else if (quietAtLoop < 0)
            runOnceNoQuestionWaits(std::move(then), loop, 0);
        else if (loop >= quietAtLoop && quietTurns < 10)
            runOnceNoQuestionWaits(std::move(then), quietAtLoop, quietTurns + 1);
        else
            then();
    });
}

} // namespace

bool QtDialogHost::questionWaits() { return !waitingQuestions().isEmpty(); }

void QtDialogHost::afterQuestionsEnd(std::function<void()> then)
{
    for (const QPointer<QDialog>& d : waitingQuestions()) {
        // A question whose Escape answers anything but Cancel (Don't Save)
        // waits for the user's answer.
        if (auto* box = qobject_cast<QMessageBox*>(d.data()))
            if (QAbstractButton* escape = box->escapeButton(); escape && box->buttonRole(escape) != QMessageBox::RejectRole)
                continue;
        if (d)
            d->close();
    }
    if (then)
        runOnceNoQuestionWaits(std::move(then));
}

// ---- cursors ----------------------------------------------------------------------------

QCursor QtDialogHost::cursorFor(long cursorId)
{
    const CursorInfo* c = cursorForId(cursorId);
    if (!c)
        return QCursor(Qt::ArrowCursor);
    switch (c->system) {
    case CursorInfo::Arrow: return QCursor(Qt::ArrowCursor);
    case CursorInfo::OpenHand: return QCursor(Qt::OpenHandCursor);
    case CursorInfo::ClosedHand: return QCursor(Qt::ClosedHandCursor);
    case CursorInfo::Crosshair: return QCursor(Qt::CrossCursor);
    case CursorInfo::IBeam: return QCursor(Qt::IBeamCursor);
    case CursorInfo::NotAllowed: return QCursor(Qt::ForbiddenCursor);
    case CursorInfo::Own: break;
    }
    static QHash<long, QCursor> made; // made on first use, kept for the program's life
    if (auto it = made.find(cursorId); it != made.end())
        return *it;
    const QString name = QString::fromUtf8(c->name.data(), qsizetype(c->name.size()));
    const QString dir = QString::fromStdString(kv::resourcePath("cursors"));
    QCursor cursor;
    bool found = false;
    if (const QImage image = readPngFile(QDir(dir).filePath(name + ".png")); !image.isNull()) {
        cursor = QCursor(QPixmap::fromImage(image), c->hotX, c->hotY);
        found = true;
    }
    if (!found) {
        // Without the image, the nearest standard shape.
        const std::string_view n = c->name;
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (n.find("Wait") != n.npos || n.find("CmdPeriod") != n.npos)
            shape = Qt::WaitCursor;
        else if (n.find("eastwest") != n.npos || n.find("Horizontal") != n.npos || n == "CursorToLeft" ||
                 n == "CursorToRight" || n == "CursorResizeeast" || n == "CursorResizewest")
            shape = Qt::SizeHorCursor;
        else if (n.find("UpDown") != n.npos || n.find("northsouth") != n.npos || n == "CursorResizenorth" ||
                 n == "CursorResizesouth")
            shape = n.find("Left") != n.npos || n.find("Right") != n.npos ? Qt::SizeAllCursor : Qt::SizeVerCursor;
        else if (n.find("northeast") != n.npos || n.find("southwest") != n.npos)
            shape = Qt::SizeBDiagCursor;
        else if (n.find("northwest") != n.npos || n.find("southeast") != n.npos)
            shape = Qt::SizeFDiagCursor;
        else if (n == "CursorMove" || n == "CursorBioImageMoveRoi")
            shape = Qt::SizeAllCursor;
        else if (n == "CursorRectCross" || n == "CursorPolygon" || n == "CursorDot")
            shape = Qt::CrossCursor;
        else if (n == "CursorPencil" || n == "CursorPaintbrush" || n == "CursorSoftEraser")
            shape = Qt::CrossCursor;
        else if (n == "CursorBatsu")
            shape = Qt::ForbiddenCursor;
        else if (n == "CursorMenu")
            shape = Qt::PointingHandCursor;
        cursor = QCursor(shape);
    }
    made.insert(cursorId, cursor);
    return cursor;
}

void QtDialogHost::setCursor(host::View* v, long cursorId)
{
    const long before = currentCursor_;
    currentCursor_ = cursorId;
    if (v) {
        if (QWidget* w = widgetOf(v))
            w->setCursor(cursorFor(cursorId));
        return;
    }
    // With no view the cursor shows over every window of the program: the wait cursor around
    // a long operation, a tool's cursor while the mouse moves over its image. That is one
    // application override cursor, changed in place while it lasts; the arrow, or the cursor
    // that was current when it began (what a caller saved and puts back), takes it away.
    const CursorInfo* info = cursorForId(cursorId);
    const bool arrow = !info || info->system == CursorInfo::Arrow;
    if (overriding_) {
        if (arrow || cursorId == beforeOverride_) {
            QGuiApplication::restoreOverrideCursor();
            overriding_ = false;
        } else {
            QGuiApplication::changeOverrideCursor(cursorFor(cursorId));
        }
    } else if (!arrow) {
        QGuiApplication::setOverrideCursor(cursorFor(cursorId));
        overriding_ = true;
        beforeOverride_ = before;
    }
}

QtDialogHost* installDialogHost()
{
    if (!theHost)
        theHost = new QtDialogHost;
    host::setDialogHost(theHost); // again when another took its place meanwhile
    return theHost;
}

void QtDialogHost::setDrawing(host::View* v, std::function<void(Canvas&, double width, double height)> draw)
{
    QWidget* w = widgetOf(v);
    if (!w)
        return;
    // The class has no meta-object of its own: found by its C++ type.
    for (QObject* c : w->children())
        if (auto* own = dynamic_cast<OwnDrawing*>(c)) {
            own->setDraw(std::move(draw));
            w->update();
            return;
        }
    if (draw)
        new OwnDrawing(w, std::move(draw));
    w->update();
}

} // namespace kv::qt
