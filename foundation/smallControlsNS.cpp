/*
 * Gives Qt widgets the program's own behaviour and draws the placard. Controls that need the
 * program climb from the widget to its top-level window, to that window's owner and on to the
 * window controller; Copy, a press on the colour well and the scroller's tool panel sizes go this
 * way. Where no controller is found, the commands do nothing and the scroller takes its frame
 * unadjusted. The placard is no widget: setText() measures and places it and marks the view for
 * redisplay, and the view's drawing must then call draw().
 */
#include "foundation/smallControlsNS.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <cmath>

#include "foundation/drawing.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

namespace {

// Gives null for a null widget, for a window that is not a QtWindow, and for an owner that is
// missing or of another class, since dynamic_cast passes null through. Callers therefore have one
// test to make.
windowControllerT* controllerOf(QWidget* w)
{
    if (!w)
        return nullptr;
    kv::qt::QtWindow* win = kv::qt::QtWindow::of(w->window());
    return win ? dynamic_cast<windowControllerT*>(win->owner()) : nullptr;
}

// The tag lives in a dynamic Qt property, which reads as an invalid QVariant until set; that case
// counts as tag 0.
long tagProperty(const QWidget* w)
{
    const QVariant t = w->property("tag");
    return t.isValid() ? long(t.toLongLong()) : 0;
}

// Copy, handed to the window controller when there is one; nothing otherwise.
void copyThroughController(QWidget* w)
{
    if (windowControllerT* c = controllerOf(w))
        c->performAction("copy:");
}

} // namespace

// ---- ButtonColoredOnEnable ----------------------------------------------------------------

void ButtonColoredOnEnable::awakeFromNib()
{
    const QPalette p = palette();
    tint_ = p.isBrushSet(QPalette::Active, QPalette::ButtonText) ? p.color(QPalette::ButtonText) : QColor(Qt::black);
    if (p.isBrushSet(QPalette::Active, QPalette::Button))
        bezel_ = p.color(QPalette::Button);
    else
        bezel_.reset();
    // Both colours must have been read by now, because updateColor() replaces the palette they
    // came from.
    updateColor();
}

void ButtonColoredOnEnable::setContentTintColor(const QColor& c)
{
    tint_ = c;
    updateColor();
}

void ButtonColoredOnEnable::setBezelColor(const std::optional<QColor>& c)
{
    bezel_ = c;
    updateColor();
}

void ButtonColoredOnEnable::setEnabled(bool on)
{
    QPushButton::setEnabled(on);
    updateColor();
}

// Builds the palette afresh instead of editing the present one, so a bezel colour that was reset
// leaves no trace, and running it twice in a row, as setEnabled() together with changeEvent() may
// do, gives the same result.
void ButtonColoredOnEnable::updateColor()
{
    // Start from the system's look; the stored colours go on top only while enabled.
    QPalette p = QApplication::palette(this);
    if (isEnabled()) {
        p.setColor(QPalette::ButtonText, tint_);
        if (bezel_)
            p.setColor(QPalette::Button, *bezel_);
    }
    QPushButton::setPalette(p);
}

// The setPalette() call in updateColor() raises a palette change, not an enabled change, so this
// handler does not set itself off again.
void ButtonColoredOnEnable::changeEvent(QEvent* e)
{
    QPushButton::changeEvent(e);
    // Enabling by any route (a binding, the parent) updates the colours too.
    if (e->type() == QEvent::EnabledChange)
        updateColor();
}

// ---- copy interception --------------------------------------------------------------------

void InterceptTextViewNS::copy() { copyThroughController(this); }

// QTextEdit::copy() is not virtual, so the base class would answer the key with its own copy and
// put the selection on the clipboard. The key is caught first and consumed, even when no
// controller is there to take it.
void InterceptTextViewNS::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

void ActionInterceptTextFieldCellNS::copy() { copyThroughController(this); }

void ActionInterceptTextFieldCellNS::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

// ---- ColorWellNS ----------------------------------------------------------------------------

void ColorWellNS::setColor(const QColor& c)
{
    color_ = c;
    QToolButton::update();
}

// The base class is not called, so the button does not go down and emits no clicked signal; the
// command runs on the press itself, provided the controller is a wincNS.
void ColorWellNS::mousePressEvent(QMouseEvent*)
{
    if (auto* c = dynamic_cast<wincNS*>(controllerOf(this)))
        c->action(this);
}

void ColorWellNS::paintEvent(QPaintEvent* e)
{
    QToolButton::paintEvent(e);
    QPainter p(this);
    // Painted after the button, so the swatch lies on top and leaves a rim of 4 on each side: a 30
    // by 20 button shows a 22 by 12 swatch.
    p.fillRect(rect().adjusted(4, 4, -4, -4), color_);
}

// ---- ScrollerNS -----------------------------------------------------------------------------

kv::host::Point scrollerFrameOrigin(const kv::host::Rect& present, kv::host::Point origin, double toolPanelsWidth,
                                    double toolPanelsHeight)
{
    // The present frame gives the direction, and a square one counts as vertical. With panels 40
    // wide, a 300 by 15 scroller at x 0 moves to x 40.
    if (std::abs(present.w) > std::abs(present.h))
        origin.x += toolPanelsWidth;
    else
        origin.y += toolPanelsHeight;
    return origin;
}

// Takes off what scrollerFrameOrigin() adds, which keeps the far end in place: 300 wide less 40 is
// 260, and 40 + 260 is 300 again. A scroller shorter than the panels gets length 0.
kv::host::Point scrollerFrameSize(double width, double height, double toolPanelsWidth, double toolPanelsHeight)
{
    if (width > height)
        width = std::max(0.0, width - toolPanelsWidth);
    else
        height = std::max(0.0, height - toolPanelsHeight);
    return {width, height};
}

namespace {
windowT* coreWindowOfWidget(QWidget* w)
{
    windowControllerT* c = controllerOf(w);
    return c ? c->windowt() : nullptr;
}
} // namespace

void ScrollerNS::setFrameOrigin(double x, double y)
{
    kv::host::View* v = kv::qt::QtView::of(this);
    kv::host::Point p{x, y};
    if (windowT* w = coreWindowOfWidget(this))
        p = scrollerFrameOrigin(v->frame(), p, w->toolPanelsWidth(), w->toolPanelsHeight());
    v->setFrameOrigin(p.x, p.y);
}

void ScrollerNS::setFrameSize(double width, double height)
{
    kv::host::View* v = kv::qt::QtView::of(this);
    kv::host::Point s{width, height};
    if (windowT* w = coreWindowOfWidget(this))
        s = scrollerFrameSize(width, height, w->toolPanelsWidth(), w->toolPanelsHeight());
    v->setFrameSize(s.x, s.y);
}

void ScrollerNS::setFrame(const kv::host::Rect& r)
{
    // The size first, so that the origin's direction test sees the new shape.
    setFrameSize(r.w, r.h);
    setFrameOrigin(r.x, r.y);
}

void ScrollerNS::update()
{
    const kv::host::Rect r = kv::qt::QtView::of(this)->frame();
    setFrame(r);
}

// ---- BoxNS, TextViewNS -----------------------------------------------------------------------

long BoxNS::tag() const { return tagProperty(this); }
void BoxNS::setTag(long tag) { setProperty("tag", qlonglong(tag)); }

TextViewNS::TextViewNS(QWidget* parent) : QTextEdit(parent) { setAcceptRichText(false); }

long TextViewNS::tag() const { return tagProperty(this); }
void TextViewNS::setTag(long tag) { setProperty("tag", qlonglong(tag)); }

void TextViewNS::appendText(std::string_view text)
{
    if (!kv::dispatch::isMainThread()) {
        // The view is guarded: a view gone before the queue runs takes nothing.
        QPointer<TextViewNS> self(this);
        // The bytes are copied into the closure because the caller's string_view may be dead when
        // the queue runs.
        kv::dispatch::async([self, t = std::string(text)] {
            if (self)
                self->appendText(t);
        });
        return;
    }
    // A cursor of its own inserts the text, since inserting through the widget's cursor would
    // replace whatever the user has selected.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ensureCursorVisible();
}

// Replaces the whole text and, unlike appendText(), does not move to the main thread, so it must
// be called there.
void TextViewNS::setString(std::string_view text)
{
    setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string TextViewNS::string() const { return toPlainText().toStdString(); }

// Qt marks paragraph breaks in a selection with U+2029, where string() gives line feeds.
std::string TextViewNS::selectedString() const { return textCursor().selectedText().toStdString(); }

// ---- PlacardNS ------------------------------------------------------------------------------

vec2<double> PlacardNS::sizeWithText(const std::string& t, kv::host::View* view, bool italic)
{
    kv::host::Point scale{1, 1};
    if (kv::host::DialogHost* h = kv::host::dialogHost(); h && view)
        scale = h->viewScale(view);
    // A scale of zero is taken as 1 to keep the divisions below finite. At scale 2 the font
    // becomes 5.5 units, and a text measured 60 by 13 needs (60 + 4 + 2) / 2 = 33 by (13 + 2) / 2
    // = 7.5.
    const double sx = scale.x != 0 ? scale.x : 1, sy = scale.y != 0 ? scale.y : 1;
    font = kv::Font{QApplication::font().family().toStdString(), 11 / sx, false, italic};
    // The cell is measured at the size the text shows on screen (11 points) and
    // then taken into the view's units, so the frame fits the text at any zoom.
    // Measured in points, as the canvas draws: at 72 dots per inch.
    kv::Font onScreen = font;
    onScreen.size = 11;
    const QFont f = kv::QtCanvas::toQFont(onScreen);
    QImage device(1, 1, QImage::Format_ARGB32);
    // 72 dots per inch is 72 / 0.0254 = 2834.6 dots per metre, rounded up; one point is then one
    // pixel.
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    const QFontMetricsF fm(f, &device);
    const QString s = QString::fromStdString(t);
    const double w = fm.horizontalAdvance(s) + 4; // a text cell's insets
    const double h = fm.height();
    return {(w + 2) / sx, (h + 2) / sy};
}

void PlacardNS::setText(const std::string& t, kv::host::View* view, vec2<double> pos, bool italic)
{
    text = t;
    // The old frame is marked before it is overwritten, or the former placard would stay on
    // screen. A null view, as hide() passes, marks nothing.
    if (std::abs(frame.s.x) * std::abs(frame.s.y) > 0 && view) {
        const kv::host::Rect old{frame.o.x, frame.o.y, frame.s.x, frame.s.y};
        view->setNeedsDisplay(&old);
    }
    // The frame keeps its old value here; the empty text alone makes draw() skip the placard.
    if (text.empty())
        return;
    const vec2<double> size = sizeWithText(text, view, italic);
    frame = rectT<double>(pos.x, pos.y, size.x, size.y);
    frame.adjustX();
    frame.adjustY();
    if (view) {
        const kv::host::Rect now{frame.o.x, frame.o.y, frame.s.x, frame.s.y};
        view->setNeedsDisplay(&now);
    }
}

void PlacardNS::draw()
{
    kv::Canvas* c = kv::currentCGContext();
    if (text.empty() || !c)
        return;
    kv::CanvasStateScope state(*c);
    const kv::CanvasRect r{frame.o.x, frame.o.y, frame.s.x, frame.s.y};
    // The clip keeps long text inside the frame, and the text box is inset by 1 on each side.
    c->clipToRect(r);
    c->setFillColor(kv::Color::rgb(0.9, 0.9, 0.6, 0.9));
    c->fillRect(r);
    c->drawAttributedString(attributedStringWith(text, font), {r.x + 1, r.y + 1, r.width - 2, r.height - 2});
}
