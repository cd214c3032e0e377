/*
 * Turns mouse drags and wheel turns over a line edit into steps of a number. A press or wheel turn
 * goes through startAction, which has impl_ keep the starting text and value. Each drag then
 * derives a step count from the pointer's height, and shift turns it into a value, shows it and
 * reports it. Counts run from the slide's start, not from the last move, so returning to a height
 * returns to its value. A press on a field that refuses to slide goes to QLineEdit instead. The
 * slider at the end only draws a knob of its own size.
 */
#include "foundation/SlideTextEditNS.h"

#include <QContextMenuEvent>
#include <QDoubleValidator>
#include <QEnterEvent>
#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/notificationCenter.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

constexpr long cursorUpDown = 18005;
constexpr long cursorUpDownDot = 8007;

// Null when w is null, when its window is no QtWindow, or when the owner is no windowControllerT.
// Callers take null as "no core window" and fall back to the field's own function objects.
windowT* coreWindowOf(QWidget* w)
{
    if (!w)
        return nullptr;
    kv::qt::QtWindow* win = kv::qt::QtWindow::of(w->window());
    auto* c = win ? dynamic_cast<windowControllerT*>(win->owner()) : nullptr;
    return c ? c->windowt() : nullptr;
}

long tagOf(const QWidget* w)
{
    const QVariant t = w->property("tag");
    return t.isValid() ? long(t.toLongLong()) : 0;
}

// The dynamic_cast also yields null for a null widget, so controls of other kinds come out as
// none.
SlideTextEdit* slideTextEditOfWidget(kv::host::View* control)
{
    auto* field = dynamic_cast<SlideTextEditNS*>(kv::qt::widgetOf(control));
    return field ? field->slideTextEdit() : nullptr;
}

} // namespace

SlideTextEditNS::SlideTextEditNS(QWidget* parent) : QLineEdit(parent)
{
    // Both pointers start at one object, but only originalTE_ carries ownership; te_ is the one
    // the rest of the class reads.
    originalTE_ = te_ = new SlideTextEdit;
    te_->control_ = kv::qt::QtView::of(this);
    setSlideTextEditLookup(&slideTextEditOfWidget);
    setFrame(true);
    setCursor(kv::qt::QtDialogHost::cursorFor(cursorUpDown));
    // A field that refuses to slide shows the text cursor while its text is no number.
    QObject::connect(this, &QLineEdit::textChanged, this, [this] {
        // During a slide the text changes with each step, and the cursor then belongs to the
        // slide.
        if (sliding_ == Qt::NoButton && te_ && te_->numbersOnly)
            showRestingCursor();
    });
    // Qt sends textEdited only for the user's typing, not for setText, so changes made by code set
    // modified_ in setStringValue instead.
    QObject::connect(this, &QLineEdit::textEdited, this, [this] {
        modified_ = true;
        if (continuous)
            emitAction();
    });
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] {
        if (window() && parentWidget())
            emitAction();
    });
}

// Deletes only the object made in the constructor. After a rebinding originalTE_ is null and the
// bound object stays with its owner.
SlideTextEditNS::~SlideTextEditNS() { delete originalTE_; }

void SlideTextEditNS::setSlideTextEdit(SlideTextEdit* te)
{
    // Without this test, passing the field's own object would delete it and leave te_ pointing at
    // freed memory.
    if (te == originalTE_)
        return;
    delete originalTE_;
    originalTE_ = nullptr;
    te_ = te;
}

// The flag is overwritten, not accumulated: setting the text already shown clears modified_, and
// emitAction then reports nothing.
void SlideTextEditNS::setStringValue(const std::string& text)
{
    const QString before = QLineEdit::text();
    const QString now = QString::fromUtf8(text.c_str());
    QLineEdit::setText(now);
    modified_ = before != now;
}

std::string SlideTextEditNS::stringValue() const { return QLineEdit::text().toStdString(); }

void SlideTextEditNS::help() { openHelpPage("general.html#slidetextedit"); }

int SlideTextEditNS::justification() const
{
    const Qt::Alignment a = alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignRight)
        return -1;
    if (a & Qt::AlignHCenter)
        return 1;
    return -2;
}

double SlideTextEditNS::textWidth(const QString& s) const { return fontMetrics().horizontalAdvance(s); }

double SlideTextEditNS::cstringWidth(const char* text, int len) const
{
    if (!text || len <= 0)
        return 0;
    return textWidth(QString::fromUtf8(text, len));
}

// Tries ever longer pieces of the text until one reaches x. Right-aligned text is measured from
// its end: in a field 100 wide whose last character is 8 wide, x = 90 fails at i = 0 (97) and fits
// at i = 1 (89), giving len - 1. Otherwise prefixes are measured from the left: with a first
// character 8 wide, x = 10 gives 1, since 8 + 3 >= 10.
int SlideTextEditNS::charPos(double x) const
{
    const std::string text = stringValue();
    const int len = int(text.size());
    if (justification() == -1) {
        const double maxX = width();
        for (int i = 0; i <= len; ++i)
            if (maxX - cstringWidth(text.c_str() + (len - i), i) - 3 <= x)
                return len - i;
        return len;
    }
    for (int i = 0; i <= len; ++i)
        if (cstringWidth(text.c_str(), i) + 3 >= x)
            return i;
    return len;
}

// Takes byte positions, as charPos returns them, while QLineEdit counts UTF-16 units. Each
// position is therefore converted by decoding the bytes before it: in "é5" byte 2 becomes position
// 1. Positions outside the text are clamped to its ends.
void SlideTextEditNS::selectFrom(int from, int to)
{
    const std::string text = stringValue();
    auto chars = [&](int bytes) {
        return int(QString::fromUtf8(text.c_str(), std::clamp(bytes, 0, int(text.size()))).size());
    };
    const int a = chars(from), b = chars(to);
    // An empty range places the caret, which also drops an earlier selection.
    if (a == b)
        setCursorPosition(a);
    else
        setSelection(a, b - a);
}

void SlideTextEditNS::startAction()
{
    if (!te_)
        return;
    // The order matters: the starting text is kept first, then the window or setupSlideTextEdit
    // may adjust the core object, and only then does finishStart read the start value and stepping
    // from it. te_ is read anew for that call, so an object bound during the preparation is the
    // one used.
    impl_.beginStart(*te_, stringValue());
    if (windowT* w = coreWindowOf(this))
        w->prepareSlideEdit(kv::qt::QtView::of(this));
    else if (setupSlideTextEdit)
        setupSlideTextEdit(this);
    selectAll();
    setFocus(Qt::MouseFocusReason);
    impl_.finishStart(*te_);
}

// n counts steps from the slide's start, so calling shift(3) twice within one slide gives the same
// value both times.
void SlideTextEditNS::shift(int n)
{
    if (!te_)
        return;
    double v = impl_.shiftValue(*te_, n);
    const std::string format = impl_.displayFormat(*te_);
    // v goes in by pointer because setText may clamp it. With a validator's top of 100 and v =
    // 104, the field shows 100 and the callback below receives 100 too.
    setText(stringf(format, v), &v, format);
    callback(v);
}

void SlideTextEditNS::setText(const std::string& text, double* value, const std::string& format)
{
    std::string shown = text;
    // The inner std::max keeps the upper limit from falling below the lower one, which std::clamp
    // does not allow. With bottom 5 and top 2 the value becomes 5.
    if (value) {
        if (auto* d = qobject_cast<const QDoubleValidator*>(validator()))
            *value = std::clamp(*value, d->bottom(), std::max(d->bottom(), d->top()));
        else if (auto* i = qobject_cast<const QIntValidator*>(validator()))
            *value = std::clamp(*value, double(i->bottom()), double(std::max(i->bottom(), i->top())));
        shown = !format.empty() ? stringf(format, *value) : stringf("%d", std::int64_t(std::trunc(*value)));
    }
    // Leaving here also preserves modified_: setStringValue with an equal text would clear it, and
    // a change not yet reported would be lost.
    if (shown == stringValue())
        return;
    setStringValue(shown);
}

// The core object's callback comes before the action. A field with no callback that is not
// continuous reports nothing here and waits for slideMouseUp.
void SlideTextEditNS::callback(double value)
{
    if (te_ && te_->callback)
        te_->callback(nullptr, te_->callbackObject, float(value));
    else if (continuous)
        emitAction();
}

// Offers a change first to the core window's doCommand, which ends the matter by returning true.
// Otherwise onAction runs, and the application event is posted as well. modified_ is not cleared
// here, so later calls report again until setStringValue or setModified resets it.
void SlideTextEditNS::emitAction()
{
    if (!modified_)
        return;
    QWidget* field = this;
    // The core object's control decides which window gets the command, while the tag is still read
    // from this field.
    if (te_ && te_->control_)
        if (QWidget* w = kv::qt::widgetOf(te_->control_))
            field = w;
    const long tag = tagOf(this);
    if (windowT* w = coreWindowOf(field)) {
        // A window being disposed gets no command, and onAction and the event are skipped too.
        if (w->duringDisposeProcess)
            return;
        if (w->doCommand(tag))
            return;
    }
    if (onAction)
        onAction(this);
    if (kv::host::DialogHost* host = kv::host::dialogHost())
        host->postApplicationDefinedEvent(kv::qt::QtWindow::of(window()), 1, tag, 0);
}

// ---- the slide ----------------------------------------------------------------------------

void SlideTextEditNS::showSlideCursor()
{
    // The dotted cursor marks a slide whose fine flag (as 0 or 1) equals the step:
    // with the default step of 1, a right-button slide.
    const bool dotted = te_ && double(impl_.fine ? 1 : 0) == double(te_->step);
    setCursor(kv::qt::QtDialogHost::cursorFor(dotted ? cursorUpDownDot : cursorUpDown));
}

void SlideTextEditNS::showArrowCursor() { setCursor(Qt::ArrowCursor); }

void SlideTextEditNS::showRestingCursor()
{
    if (slideRefused())
        setCursor(Qt::IBeamCursor);
    else
        setCursor(kv::qt::QtDialogHost::cursorFor(cursorUpDown));
}

bool SlideTextEditNS::slideRefused() const { return te_ && te_->numbersOnly && !isPlainNumber(stringValue()); }

void SlideTextEditNS::slideMouseDown(QPointF p)
{
    if (!isEnabled())
        return;
    // Decided once per press and kept for its drags and release, so text that changes meanwhile
    // cannot turn a refused press into a slide.
    refused_ = slideRefused();
    if (refused_)
        return;  // neither the drag nor the release of this press slides
    // Observers run before startAction keeps the text, so a text they set now becomes the slide's
    // starting text.
    kv::NotificationCenter::defaultCenter().post("SlideTextEditNS_startSliding", this);
    impl_.lastPoint = {p.x(), p.y()};
    startAction();
}

// A move does one of three things: cancels the slide when the pointer is too far to the side,
// steps by the distance above or below the field, or restores the start while the pointer is level
// with the field. lastPoint is updated on every path past the first check, since the next move is
// judged against it.
void SlideTextEditNS::slideMouseDragged(QPointF p)
{
    if (!isEnabled() || !te_ || refused_)
        return;
    const double x = p.x(), y = p.y();
    const double minX = 0, maxX = width(), minY = 0, maxY = height();
    SlideTextEditImpl& s = impl_;

    if (s.cancelled) {
        selectFrom(0, 0);
        showArrowCursor();
    } else {
        showSlideCursor();
        s.anchor = charPos(x);
        selectFrom(s.anchor, s.anchor);
    }

    bool step = false;
    if (x != s.lastPoint.x) {
        // In a field 80 wide the slide goes on for x from -10 to 90. Only the first move beyond
        // that restores the text and reports the start value; later ones just record the point.
        if (x < minX - 10 || x > maxX + 10) {
            if (!s.cancelled) {
                setStringValue(s.savedText);
                s.cancelled = true;
                selectFrom(0, 0);
                showArrowCursor();
                callback(s.startValue);
            }
            s.lastPoint = {x, y};
            return;
        }
        const bool wasCancelled = s.cancelled;
        if (s.cancelled) {
            s.cancelled = false;
            setCursor(kv::qt::QtDialogHost::cursorFor(cursorUpDown));
        }
        const int c = charPos(x);
        selectFrom(std::min(s.anchor, c), std::max(s.anchor, c));
        // Coming back from a cancelled slide steps even at an unchanged height, because the field
        // shows the start text and must catch up with the pointer.
        step = wasCancelled || y != s.lastPoint.y;
    } else {
        // A purely vertical move cannot revive a cancelled slide; x has to change and lie within
        // the limits.
        if (s.cancelled) {
            s.lastPoint = {x, y};
            return;
        }
        step = y != s.lastPoint.y;
    }

    if (step) {
        // The first step comes as soon as the pointer leaves the field, then one more for every 3
        // points. At y = -7 the count is trunc(7 / 3 + 1) = 3; 7 points below the lower edge it is
        // -3.
        int count = 0;
        if (y < minY)
            count = int(std::trunc((minY - y) / 3 + 1));
        else if (y > maxY)
            count = int(std::trunc((maxY - y) / 3 - 1));
        if (count != 0) {
            shift(count);
        } else {
            // The null value makes setText show the kept text itself, so the user's own spelling
            // returns, not a reformatted number.
            setText(s.savedText, nullptr, {});
            callback(s.startValue);
        }
    }
    s.lastPoint = {x, y};
}

void SlideTextEditNS::slideMouseUp()
{
    if (!isEnabled() || refused_)
        return;
    bool result;
    if (impl_.cancelled) {
        selectFrom(0, 0);
        result = false;
    } else {
        // The result is judged by text: a slide that ends on its starting text counts as no
        // result. A continuous field has reported along the way, so only the others emit here.
        result = stringValue() != impl_.savedText;
        if (result && !continuous)
            emitAction();
    }
    kv::NotificationCenter::defaultCenter().post(
        result ? "SlideTextEditNS_finishSlidingWithResult" : "SlideTextEditNS_finishSlidingWithoutResult", this);
    showArrowCursor();
    // The field's own cursor comes back when the pointer moves over it again.
    showRestingCursor();
}

// Every wheel event is a slide of its own: startAction takes the current text as the new start, so
// successive events add up. No sliding notifications are posted.
void SlideTextEditNS::slideWheel(double deltaY)
{
    if (deltaY == 0 || slideRefused())
        return;
    startAction();
    shift(-int(std::trunc(deltaY)));
}

void SlideTextEditNS::mousePressEvent(QMouseEvent* e)
{
    // One button owns a slide until its release; other presses meanwhile are ignored.
    if (!isEnabled() || sliding_ != Qt::NoButton)
        return;
    if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)
        return;
    // editing_ remembers the button so that the moves and the release of this press reach
    // QLineEdit too.
    if (slideRefused()) {
        // The text is edited as in any text field: caret, selection, menu.
        editing_ = e->button();
        QLineEdit::mousePressEvent(e);
        return;
    }
    sliding_ = e->button();
    // Set before slideMouseDown so that it holds for the whole slide; the release of the right
    // button clears it.
    if (sliding_ == Qt::RightButton)
        impl_.fine = true;
    slideMouseDown(e->position());
}

void SlideTextEditNS::mouseMoveEvent(QMouseEvent* e)
{
    if (sliding_ != Qt::NoButton)
        slideMouseDragged(e->position());
    else if (editing_ != Qt::NoButton)
        QLineEdit::mouseMoveEvent(e);
}

void SlideTextEditNS::mouseReleaseEvent(QMouseEvent* e)
{
    if (editing_ != Qt::NoButton && e->button() == editing_) {
        editing_ = Qt::NoButton;
        QLineEdit::mouseReleaseEvent(e);
        return;
    }
    // Releasing another button during a slide does not end it.
    if (e->button() != sliding_)
        return;
    slideMouseUp();
    if (sliding_ == Qt::RightButton)
        impl_.fine = false;
    sliding_ = Qt::NoButton;
}

void SlideTextEditNS::wheelEvent(QWheelEvent* e)
{
    if (!isEnabled())
        return;
    if (slideRefused()) {
        e->ignore();  // the wheel scrolls what lies behind
        return;
    }
    // Qt reports 120 units for one usual wheel notch, so a notch of +120 becomes 1.0 and ends as
    // shift(-1).
    slideWheel(e->angleDelta().y() / 120.0);
}

void SlideTextEditNS::contextMenuEvent(QContextMenuEvent* e)
{
    // The right button slides finely; a field that refuses to slide has the text menu.
    if (slideRefused() && sliding_ == Qt::NoButton)
        QLineEdit::contextMenuEvent(e);
    else
        e->accept();
}

void SlideTextEditNS::enterEvent(QEnterEvent* e)
{
    if (sliding_ == Qt::NoButton)
        showRestingCursor();
    QLineEdit::enterEvent(e);
}

// ---- the slider with a variable knob ------------------------------------------------------

QRectF SlideCellWithVariableNobSizeNS::knobRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect k = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QRect bar = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const rectT<double> r =
        variableKnobRect(rectT<double>(k.x(), k.y(), k.width(), k.height()),
                         rectT<double>(bar.x(), bar.y(), bar.width(), bar.height()), orientation() == Qt::Vertical,
                         knobWidth_, knobHeight_);
    return QRectF(r.o.x, r.o.y, r.s.x, r.s.y);
}

void SlideCellWithVariableNobSizeNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The style draws only the groove; otherwise its standard knob would show beside or under the
    // custom one.
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    // The knob: the rectangle inset by 1, white, edged in the dark shadow colour.
    const QRectF k = knobRect().adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(k, 3, 3);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::white);
    p.strokePath(path, QPen(palette().color(QPalette::Shadow), 0.1));
}
