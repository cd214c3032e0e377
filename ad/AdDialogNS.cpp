/*
 * Puts Qt widgets on a record window: a sweep view, a display control and an optional FFT belt for
 * each of two panels, and a controller that builds and places them. The widgets keep little state
 * of their own. They turn Qt events into calls on the AdDialog they reach through the controller,
 * and paint by letting it draw on a canvas over their painter. AdDialog gets back to the widgets
 * through the hooks that install() fills in at program start, so these must be set before a record
 * window is made. The controller's views exist once makeViews() has run.
 */
#include "ad/AdDialogNS.h"

#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QComboBox>
#include <QCursor>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <cmath>

#include "ad/AdDialog.h"
#include "ad/AdFftBelt.h"
#include "ad/AdFftWindowsNS.h"
#include "foundation/Pref.h"
#include "platform/cursors.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtLiveResize.h"
#include "platform/qt/qtPlacement.h"

namespace {

// A canvas over the caller's RGBA pixels: the image wraps them without a copy.
// The window fills them opaque first, so premultiplied and straight pixels agree.
struct BufferImage {
    // Held in a base class listed before QtImageCanvas, because bases are built in that order: the
    // image must exist before the canvas is given it. As a member of BufferCanvas it would be
    // built too late.
    QImage image;
};
class BufferCanvas : private BufferImage, public kv::QtImageCanvas {
public:
    // The caller's pixels must outlive the canvas. Rows are taken as packed, 4 bytes a pixel, so a
    // width of 300 means 1200 bytes a row.
    BufferCanvas(std::uint8_t* rgba, int w, int h)
        : BufferImage{QImage(rgba, w, h, qsizetype(w) * 4, QImage::Format_RGBA8888_Premultiplied)}, QtImageCanvas(image)
    {
    }
};

// Gives null when the window's controller is of another class or absent; the hooks in install()
// test for that.
AdDialogNS* controllerOf(AdDialog& ad)
{
    return dynamic_cast<AdDialogNS*>(ad.controller());
}

void refreshControlsOnMain(AdDialog* ad, bool markDirty)
{
    // Null is accepted, since initWithWindowNibName passes ad() on untested.
    if (ad)
        kv::dispatch::sync([ad, markDirty] { ad->updateWindowControls(markDirty); });
}

void setCursorId(QWidget* w, long id)
{
    if (kv::host::DialogHost* d = kv::host::dialogHost())
        d->setCursor(kv::qt::QtView::of(w), id);
}

// The sweep side of a record window follows the window's size: the sweep
// view (with its display controls and scroll bar) takes what the side gains
// or loses, the controls right of it keep their distance from the right edge
// and those below it from the bottom edge.
class SweepSideFollower : public QObject {
public:
    // The side is the QObject parent, so Qt deletes the follower together with it.
    SweepSideFollower(AdDialogNS* controller, QWidget* side) : QObject(side), controller_(controller), side_(side)
    {
        // Resizes are applied as differences from this size, so it has to be recorded before the
        // first one arrives.
        last_ = side->size();
        side->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Each path returns false: the follower just watches, and the side still handles its own
        // resize.
        if (o != side_ || e->type() != QEvent::Resize || !controller_)
            return false;
        AdGraphViewNS* sweep = controller_->mainSweep();
        if (sweep && sweep->parentWidget() && sweep->parentWidget() != side_) {
            // The views moved onto a side of their own (a record store's split
            // window): that side's size is followed from now on.
            side_->removeEventFilter(this);
            // The new parent's present size becomes the starting point, so this event moves
            // nothing and the next resize is measured from here.
            side_ = sweep->parentWidget();
            last_ = side_->size();
            side_->installEventFilter(this);
            return false;
        }
        follow();
        return false;
    }

private:
    // Works on differences, not on a layout. When the side goes from 800x600 to 900x650, the sweep
    // view grows by 100 and 50, a control right of it moves 100 to the right, and one below it
    // moves 50 down.
    void follow()
    {
        AdGraphViewNS* sweep = controller_->mainSweep();
        const QSize now = side_->size();
        const int dx = now.width() - last_.width(), dy = now.height() - last_.height();
        // Stored before the early return, so that a change seen while there is no sweep view is
        // not added to a later one.
        last_ = now;
        if (!sweep || (dx == 0 && dy == 0))
            return;
        // A copy of the geometry before the change. The loop resizes the sweep view itself, and
        // the tests for the remaining children must still compare with its old edges.
        const QRect g = sweep->geometry();
        for (QWidget* c : side_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (dynamic_cast<ADFFTSpectraViewNS*>(c))
                continue;  // placed over the sweep view by layoutFFTBelts
            QRect r = c->geometry();
            if (c == sweep || dynamic_cast<ADVertDispControlNS*>(c))
                r.setHeight(std::max(1, r.height() + dy));
            // The scroll bar is recognised by place and size: below the sweep view, within its
            // left and right edges and at least half as wide. Under a view 600 wide, a bar of 580
            // is stretched, while a button of 80 keeps its width.
            if (c == sweep || (r.top() > g.bottom() && r.left() >= g.left() && r.right() <= g.right() &&
                               r.width() >= g.width() / 2))
                r.setWidth(std::max(1, r.width() + dx));  // the sweep view and the scroll bar under it
            else if (r.left() > g.right())
                r.translate(dx, 0);
            // Separate from the chain above, so a control both right of and below the sweep view
            // moves in both directions.
            if (c != sweep && !dynamic_cast<ADVertDispControlNS*>(c) && r.top() > g.bottom())
                r.translate(0, dy);
            c->setGeometry(r);
        }
        // The loop skipped the belts, so they are placed again from the sweep view's new geometry.
        if (controller_->fftSpectraView(0) || controller_->fftSpectraView(1))
            controller_->layoutFFTBelts();
    }
    QPointer<AdDialogNS> controller_;
    QPointer<QWidget> side_;
    QSize last_;
};

}  // namespace

// ---------------------------------------------------------------- sweep view

AdGraphViewNS::AdGraphViewNS(AdDialogNS* controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    // Without tracking Qt reports moves only while a button is held, and the read-outs that follow
    // a free pointer would get none.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(kv::qt::flippedViewProperty, true);
}

// Null once the controller has gone (forgetController) or when its window is no AdDialog, so every
// handler tests it first.
AdDialog* AdGraphViewNS::ad() const
{
    return controller_ ? controller_->ad() : nullptr;
}

void AdGraphViewNS::paintEvent(QPaintEvent*)
{
    AdDialog* a = ad();
    if (!a)
        return;
    QPainter p(this);
    kv::QtCanvas canvas(p);
    kv::CurrentCanvasScope scope(canvas);
    a->drawSweepView(canvas, {0, 0, double(width()), double(height())}, inLiveResize);
    // The belts are widgets of their own and show the same time range, so a repaint here asks for
    // theirs too.
    a->redisplayFFTBelts();
}

bool AdGraphViewNS::event(QEvent* e)
{
    if (e->type() == kv::qt::liveResizeBeganEvent()) {
        inLiveResize = true;
        return true;
    }
    if (e->type() == kv::qt::liveResizeEndedEvent()) {
        viewDidEndLiveResize();
        return true;
    }
    return QWidget::event(e);
}

void AdGraphViewNS::viewDidEndLiveResize()
{
    // Cleared before the redraw is requested, so that the next paint passes false to drawSweepView
    // and no longer counts as part of the resize.
    inLiveResize = false;
    if (AdDialog* a = ad()) {
        a->traceImageStale = true;
        a->invalidate(nullptr);
    }
}

void AdGraphViewNS::mousePressEvent(QMouseEvent* e)
{
    AdDialog* a = ad();
    if (!a)
        return;
    setFocus();
    a->sweepMouseDown(e->position().x(), e->position().y(), kv::qt::toProgramModifiers(e->modifiers()));
    // Marks a drag that began in this view. A move with the button down but without this flag is
    // handled as a plain move.
    dragging_ = true;
}

void AdGraphViewNS::mouseMoveEvent(QMouseEvent* e)
{
    AdDialog* a = ad();
    if (!a)
        return;
    if (!(e->buttons() & Qt::LeftButton) || !dragging_) {
        a->mouseMoved(kv::qt::toHostEvent(e, window()));
        return;
    }
    a->sweepMouseDragged(e->position().x(), e->position().y(), width(), height());
    update();
}

void AdGraphViewNS::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
    if (AdDialog* a = ad())
        a->sweepMouseUp();
}

void AdGraphViewNS::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    // During a drag Qt keeps sending moves here even outside the view, so leaving ends nothing
    // then. The event made here carries just its type, with no position filled in.
    if (AdDialog* a = ad(); a && !dragging_) {
        kv::host::Event moved;
        moved.type = kv::host::Event::MouseMoved;
        a->mouseMoved(moved);
    }
}

void AdGraphViewNS::wheelEvent(QWheelEvent* e)
{
    if (AdDialog* a = ad()) {
        // A wheel notch is 120 units. Dividing a QPoint rounds to the nearest whole number, so 240
        // gives 2 and 40 gives 0, which scrolls nothing.
        const QPoint d = e->angleDelta() / 120;
        const QPointF p = e->position();
        // The second argument names the axis: 1 for vertical, 0 for horizontal. A diagonal
        // movement makes both calls.
        if (d.y() != 0)
            a->scrollWheel(kv::qt::toProgramModifiers(e->modifiers()), 1, d.y(), p.x(), p.y());
        if (d.x() != 0)
            a->scrollWheel(kv::qt::toProgramModifiers(e->modifiers()), 0, d.x(), p.x(), p.y());
    }
}

void AdGraphViewNS::keyPressEvent(QKeyEvent* e)
{
    AdDialog* a = ad();
    // A key the record window does not take goes to QWidget, which leaves the event unaccepted so
    // that the parent widget can have it.
    if (!a || !a->keyDown(kv::qt::toHostEvent(e, window())))
        QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- FFT belts

ADFFTSpectraViewNS::ADFFTSpectraViewNS(AdDialogNS* controller, int p, QWidget* parent)
    : QWidget(parent), panel(p), controller_(controller)
{
}

AdDialog* ADFFTSpectraViewNS::ad() const
{
    return controller_ ? controller_->ad() : nullptr;
}

void ADFFTSpectraViewNS::paintEvent(QPaintEvent*)
{
    AdDialog* a = ad();
    if (!a)
        return;
    QPainter p(this);
    // The strip is wider than the sweep view by the margin. Taking that off makes the belt as wide
    // as the view, starting at x = tickMargin.
    const double W = width() - tickMargin, H = height();
    {
        // The belt's own coordinates grow upward from its bottom edge.
        kv::QtCanvas canvas(p);
        kv::CurrentCanvasScope scope(canvas);
        canvas.setShouldAntialias(false);
        canvas.translate(0, H);
        canvas.scale(1, -1);
        drawFFTBelt(*a, panel, canvas, {double(tickMargin), 0, W, H}, a->fftBeltGain(panel),
                    [](int i) {
                        const QColor c = QColor::fromRgb(frequencyChartColour(i));
                        return kv::Color{c.redF(), c.greenF(), c.blueF(), 1};
                    });
    }
    // Frequency ticks at 1, 10, 30, 60 and 90 Hz left of the belt.
    const int c = a->panelChannel(panel);
    // A panel without a valid channel gets no ticks.
    if (c < 0 || c >= a->channelCount)
        return;
    const double dt = a->samplingInterval();
    // The belt's top stands for 100 Hz, or for 1/dt when that is lower. With dt = 0.02 the top is
    // 50, so the ticks for 60 and 90 would lie above the belt and are skipped below.
    const double fmax = std::min(100.0, dt > 0 ? 1 / dt : 100.0);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(6);
    p.setFont(font);
    p.setPen(QPen(Qt::black, 1));
    for (int f : {1, 10, 30, 60, 90}) {
        const double up = fmax > 0 ? H * f / fmax : 0;
        if (up < 0 || up > H)
            continue;
        // Ticks use the widget's downward y, unlike the belt above. In a belt 50 high with fmax
        // 100, 10 Hz is 5 up from the bottom, at y = 45.
        const double y = H - up;
        p.drawLine(QPointF(tickMargin - 3, y), QPointF(tickMargin, y));
        p.drawText(QRectF(0, y - 4, tickMargin - 5, 8), Qt::AlignRight | Qt::AlignVCenter, QString::number(f));
    }
}

void AdDialogNS::layoutFFTBelts()
{
    AdDialog* a = ad();
    QWidget* top = widget();
    if (!a || !top || !mainSweep_)
        return;
    // Taken once, on the first call, before a belt has pushed the sweep view down. Reading it
    // again later would add the belts' height at each layout.
    if (beltTop_ < 0)
        beltTop_ = mainSweep_->geometry().top();
    const bool shown[2] = {a->fftBeltShown(0), a->fftBeltShown(1)};
    const QRect sweep = mainSweep_->geometry();
    const int bottom = sweep.top() + sweep.height();  // stays where it is
    QPointer<ADFFTSpectraViewNS>* views[2] = {&fftSpectraView1_, &fftSpectraView2_};
    kv::host::View* content = a->contentView();
    for (int k = 0; k < 2; ++k) {
        // A belt view is made when first shown and afterwards just hidden, so v may be null for a
        // panel whose belt was never asked for.
        QPointer<ADFFTSpectraViewNS>& v = *views[k];
        // A belt stands in the sweep view's own superview (the sweep side of a
        // record store's window), so that both share one frame.
        if (shown[k] && !v)
            v = new ADFFTSpectraViewNS(this, k, mainSweep_->parentWidget() ? mainSweep_->parentWidget() : top);
        if (v) {
            // The second belt leaves room for the first only while that one is shown; alone, it
            // takes the top place.
            const int y = k == 1 && shown[0] ? beltTop_ + 52 : beltTop_;
            v->setGeometry(sweep.left() - ADFFTSpectraViewNS::tickMargin, y,
                           sweep.width() + ADFFTSpectraViewNS::tickMargin, 50);
            v->setVisible(shown[k]);
            v->update();
        }
        // Each belt has four controls with consecutive tags, 502 to 505 and 512 to 515, shown and
        // hidden with it.
        const long first = k == 0 ? 502 : 512;
        for (long tag = first; tag < first + 4; ++tag)
            if (kv::host::View* c = content ? content->viewWithTag(tag) : nullptr)
                c->setHidden(!shown[k]);
    }
    const int n = int(shown[0]) + int(shown[1]);
    // With beltTop_ at 100, no belt gives 100, one gives 150, and two give 202: belts at 100 and
    // 152 with a gap of 2 between them.
    const int sweepTop = beltTop_ + 50 * n + (n == 2 ? 2 : 0);
    const int height = std::max(0, bottom - sweepTop);
    // The bottom edge is fixed, so an equal height also means an equal top and there is nothing to
    // move. The display controls take the same top and height to stay level with the sweep view.
    if (sweep.height() != height) {
        mainSweep_->setGeometry(sweep.left(), sweepTop, sweep.width(), height);
        for (ADVertDispControlNS* d : {dispCntl1_.data(), dispCntl2_.data()})
            if (d)
                d->setGeometry(d->x(), sweepTop, d->width(), height);
    }
}

// ---------------------------------------------------------------- vertical display control

ADVertDispControlNS::ADVertDispControlNS(AdDialogNS* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setMouseTracking(true);
}

AdDialog* ADVertDispControlNS::ad() const
{
    return controller_ ? controller_->ad() : nullptr;
}

void ADVertDispControlNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(211, 211, 211));
    // A negative lineY_ means no line.
    if (lineY_ >= 0 && lineY_ <= height()) {
        p.setPen(QPen(Qt::red, 1));
        p.drawLine(QPointF(0, lineY_), QPointF(width(), lineY_));
    }
}

void ADVertDispControlNS::mousePressEvent(QMouseEvent* e)
{
    AdDialog* a = ad();
    AdGraphViewNS* sweep = controller_ ? controller_->mainSweep() : nullptr;
    if (!a || !sweep)
        return;
    const int c = a->panelChannel(panel);
    // Kept in the sweep view's coordinates, going through the window both share, so that the drag
    // can be measured against the view's height and followed across onto it.
    mouse0_ = sweep->mapFrom(window(), mapTo(window(), e->position()));
    // Zooming and panning need an enabled channel in display mode 1. For others the drag can still
    // pick a time.
    gainSw_ = c >= 0 && a->channels[c].enabled && a->channels[c].displayMode == 1;
    if (gainSw_) {
        const AdConv::Channel& ch = a->channels[c];
        // The drag is computed from these starting values at each move, not from the previous
        // move, so rounding does not build up and moving back restores the view.
        gain0_ = ch.displaySpan;
        ofs0_ = ch.displayBottom;
        const auto [lo, hi] = AdConv::shownCounts(ch);
        const double h = sweep->height();
        // The count under the mouse (the view grows downward, higher counts upward).
        val0_ = h == 0 ? lo : int(std::trunc(hi - (hi - lo) * mouse0_.y() / h));
        // The mouse's height as a share of the view, 0 at the bottom. With counts 0 to 1000 in a
        // view 400 high, y = 100 gives val0_ = 750 and posRatio_ = 0.75.
        posRatio_ = h == 0 ? 0 : 1 - mouse0_.y() / h;
        lineY_ = e->position().y();
        update();
        if (!(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            setCursorId(this, 27000);  // the up-down cursor
    }
    // The time range is saved for every channel, since leaving the control turns the drag into the
    // choice of a time.
    t0_ = a->shownFrom;
    t1_ = a->shownTo;
    gainChanged_ = false;
}

void ADVertDispControlNS::mouseMoveEvent(QMouseEvent* e)
{
    AdDialog* a = ad();
    AdGraphViewNS* sweep = controller_ ? controller_->mainSweep() : nullptr;
    if (!a || !sweep || !(e->buttons() & Qt::LeftButton)) {
        if (a)
            a->mouseMoved(kv::qt::toHostEvent(e, window()));
        return;
    }
    const int c = a->panelChannel(panel);
    const QPointF m = sweep->mapFrom(window(), mapTo(window(), e->position()));
    if (gainSw_ && c >= 0 && rect().contains(e->position().toPoint())) {
        AdConv::Channel& ch = a->channels[c];
        const double dy = m.y() - mouse0_.y();
        // Keeps the span from 1 to 65535, so that the cast to 16 bits cannot wrap round or give 0.
        auto limited = [](double s) { return s < 2 ? 1 : s > 65535 ? 65535 : int(s); };
        if (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
            setCursorId(this, 8003);  // the open hand
            // Panning uses the span from the press, so a zoom made earlier in the same drag is
            // dropped once Shift or Control is held.
            ch.displaySpan = std::uint16_t(limited(gain0_));
            const double h = std::fabs(double(sweep->height()));
            const double n = double(ch.displaySpan);
            // Moves the bottom by the dragged share of the span: 40 down in a view 400 high with a
            // span of 1000 raises it by 100 counts, and the trace follows the mouse down.
            a->adUnitSetValueAndApply(ch, int(std::trunc(ofs0_ + (h == 0 ? 0 : dy / h * n))), 0);
            lineY_ = e->position().y();
        } else {
            setCursorId(this, 27000);
            // Dragging 20 down halves the span (20/40) and 20 up doubles it (40/20). Both formulas
            // meet at gain0_ for dy = 0, so the zoom starts without a jump.
            double s = dy > 0 ? gain0_ * 20.0 / (dy + 20) : dy < 0 ? (20 - dy) * gain0_ / 20.0 : gain0_;
            ch.displaySpan = std::uint16_t(limited(std::trunc(s)));
            // Chooses the bottom so that the count pressed on keeps its height. With val0_ 750,
            // posRatio_ 0.75 and a new span of 500 the bottom is 375, and 750 is again three
            // quarters of the way up.
            a->adUnitSetValueAndApply(ch, int(std::trunc(val0_ - ch.displaySpan * posRatio_)), 0);
        }
        gainChanged_ = true;
        update();
        a->updateWindowControls(true);
        return;
    }
    lineY_ = -1;
    // The mouse has left the control, so the zoom or pan is taken back. Clearing the flag keeps
    // mouseReleaseEvent from saving it; going back inside resumes from the same starting values.
    if (gainChanged_ && c >= 0) {
        AdConv::Channel& ch = a->channels[c];
        ch.displaySpan = std::uint16_t(gain0_ < 2 ? 1 : gain0_ > 65535 ? 65535 : gain0_);
        a->adUnitSetValueAndApply(ch, ofs0_, 0);
        gainChanged_ = false;
        a->updateWindowControls(true);
    }
    if (sweep->rect().contains(m.toPoint())) {
        setCursorId(sweep, panel == 0 ? 27011 : 27010);
        a->verticalLinePos = m.x();
        a->shadowLeft = panel == 0;
        // The time under the cursor line, with decimals for the shown span.
        const double w = sweep->width(), span = std::fabs(t0_ - t1_);
        const double t = w == 0 ? t0_ : t0_ + m.x() * (t1_ - t0_) / w;
        // Shorter spans get more decimals: a span of 250 gives 1, 2 gives 3, and 0.05 gives 4. The
        // test for a tiny span keeps log10 away from zero.
        const int d = span <= 1e-15 ? 3 : std::max(0, 3 - int(std::trunc(std::log10(span))));
        if (kv::host::View* content = a->contentView())
            if (kv::host::View* text = content->viewWithTag(panel == 0 ? 61 : 62)) {
                if (kv::host::DialogHost* dh = kv::host::dialogHost())
                    dh->setStringValue(text, QString::asprintf("%.*f", d, t).toStdString());
                text->setHidden(false);
            }
        sweep->update();
    }
}

void ADVertDispControlNS::mouseReleaseEvent(QMouseEvent* e)
{
    AdDialog* a = ad();
    AdGraphViewNS* sweep = controller_ ? controller_->mainSweep() : nullptr;
    if (!a || !sweep)
        return;
    const QPointF m = sweep->mapFrom(window(), mapTo(window(), e->position()));
    bool save = gainChanged_;
    // Just x has to lie within the sweep view, so releasing above or below it counts too.
    // Releasing inside the control leaves the time range alone.
    if (m.x() >= 0 && m.x() <= sweep->width() && !rect().contains(e->position().toPoint())) {
        const double w = sweep->width();
        const double t = w == 0 ? t0_ : t0_ + m.x() * (t1_ - t0_) / w;
        // With 0 to 10 shown in a view 500 wide, releasing at x = 100 gives t = 2: panel 0 then
        // shows 2 to 10, panel 1 shows 0 to 2. The min and max keep the start from passing the
        // end.
        if (panel == 0)
            a->setTimeRange(std::min(t, t1_), t1_);
        else
            a->setTimeRange(t0_, std::max(t, t0_));
        a->traceImageStale = true;
        save = true;
    }
    // Both read-outs are hidden, whichever panel was dragged.
    if (kv::host::View* content = a->contentView())
        for (long tag : {61L, 62L})
            if (kv::host::View* text = content->viewWithTag(tag))
                text->setHidden(true);
    lineY_ = -1;
    update();
    refreshControlsOnMain(a, false);
    // Commits for a gain change still in force or a new time range; a plain click saves nothing.
    if (save)
        a->commit();
}

void ADVertDispControlNS::wheelEvent(QWheelEvent* e)
{
    if (AdDialog* a = ad()) {
        // Whole-number division drops the fraction, so a turn of less than a full notch does
        // nothing here.
        const int d = e->angleDelta().y() / 120;
        if (d != 0)
            a->scrollWheel(kv::qt::toProgramModifiers(e->modifiers()), 1, d, e->position().x(), e->position().y());
    }
}

void StepSliderNS::takeIntValueFrom(QWidget* sender)
{
    auto* spin = qobject_cast<QSpinBox*>(sender);
    if (!spin)
        return;
    // Setting the value acts (the controller listens to the value's changes).
    const int step = spin->value();
    // The stepper goes back to 0 so that its next arrow click is again a change. This emits
    // valueChanged too, but a call caused by it reads 0 and leaves the slider's value as it is.
    // The step must therefore be read before.
    spin->setValue(0);
    setValue(value() + step);
}

// ---------------------------------------------------------------- controller

AdDialogNS::~AdDialogNS()
{
    // The views hold plain pointers to the controller and may outlive it, so each is told to drop
    // its own. The QPointers are null for views that Qt has already deleted.
    if (mainSweep_)
        mainSweep_->forgetController();
    for (auto* d : {dispCntl1_.data(), dispCntl2_.data()})
        if (d)
            d->forgetController();
    for (auto* b : {fftSpectraView1_.data(), fftSpectraView2_.data()})
        if (b)
            b->forgetController();
}

AdDialog* AdDialogNS::ad() const
{
    return dynamic_cast<AdDialog*>(windowt_);
}

kv::host::View* AdDialogNS::mainView()
{
    // The main view may be asked for before initWithWindowNibName has finished, so the views are
    // made here if needed.
    makeViews();
    return mainSweep_ ? kv::qt::QtView::of(mainSweep_) : wincNS::mainView();
}

kv::host::PasteboardWriters AdDialogNS::pasteboardWriters()
{
    kv::host::PasteboardWriters writers = wincNS::pasteboardWriters();
    kv::host::PasteboardWriter item;
    // A controller of no record window writes a handle that names no window.
    item.data.emplace_back(AdDialog::pasteboardType(), ad() ? ad()->pasteboardHandle() : std::vector<std::uint8_t>(16));
    writers.push_back(std::move(item));
    return writers;
}

bool AdDialogNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    makeViews();
    // The steppers act on every step, not only at the end of an edit.
    if (QWidget* top = widget())
        for (QSpinBox* sp : top->findChildren<QSpinBox*>()) {
            // A spin box without the property reads as 0, which matches none of the tags below.
            const long tag = sp->property("tag").toLongLong();
            // With this as the context object, Qt drops the connection when the controller is
            // destroyed.
            if (tag == 1 || (tag >= 401 && tag <= 404))
                QObject::connect(sp, &QSpinBox::valueChanged, this, [this, sp] { action(sp); });
            // A zoom or position stepper acts on its arrows only: the end of an edit
            // (the focus leaving it) finds it at 0, which is no step.
            if (tag >= 401 && tag <= 404)
                QObject::disconnect(sp, &QAbstractSpinBox::editingFinished, this, nullptr);
        }
    refreshControlsOnMain(ad(), true);
    // The print division box follows its preference (stored as off when missing).
    if (kv::host::View* content = w->contentView())
        if (kv::host::View* box = content->viewWithTag(60); box && kv::host::dialogHost())
            kv::host::dialogHost()->setState(box, Pref("AdDialogPrintDiv", false).boolForKey(false) ? 1 : 0);
    return true;
}

void AdDialogNS::makeViews()
{
    QWidget* w = widget();
    // Runs once: mainSweep_ is set below, and a further call would put a second set of views over
    // the first.
    if (!w || mainSweep_)
        return;
    auto replace = [w](const char* name, QWidget* made) {
        QWidget* placeholder = w->findChild<QWidget*>(name);
        // The geometry is read before the placeholder is deleted. A form without the placeholder
        // gets a 100x100 view at the corner, and deleting null does nothing.
        made->setGeometry(placeholder ? placeholder->geometry() : QRect(0, 0, 100, 100));
        made->setObjectName(name);
        delete placeholder;
        // Qt does not show a child added to a window that is already visible, so it is shown
        // explicitly.
        made->show();
    };
    // Every record window carries the program's menu bar (the A/D Option menu
    // stands in it while the window is the main one); its controls go below it.
    w->setProperty("kdDocumentWindow", true);
    // Sized to its sweeps: placed on the screen without being made smaller.
    w->setProperty(kv::qt::keepsSizeProperty, true);
    mainSweep_ = new AdGraphViewNS(this, w);
    replace("mainSweep", mainSweep_);
    dispCntl1_ = new ADVertDispControlNS(this, w);
    dispCntl1_->panel = 0;
    replace("dispCntl1", dispCntl1_);
    dispCntl2_ = new ADVertDispControlNS(this, w);
    dispCntl2_->panel = 1;
    replace("dispCntl2", dispCntl2_);
    box1_ = w->findChild<QWidget*>(QStringLiteral("box1"));
    box2_ = w->findChild<QWidget*>(QStringLiteral("box2"));
    w->setMouseTracking(true);
    // Made last, once the views have their places; the window owns it.
    new SweepSideFollower(this, w);
}

void AdDialogNS::install()
{
    AdDialog::makeController() = [] { return new AdDialogNS(); };
    AdDialog::initialSizeView() = [](AdDialog& a) -> kv::host::View* {
        AdDialogNS* c = controllerOf(a);
        QWidget* v = c ? c->viewForInitialSize() : nullptr;
        return v ? kv::qt::QtView::of(v) : nullptr;
    };
    // The index selects 0 for the sweep view, 1 and 2 for the display controls of panels 0 and 1,
    // 3 for box1 and anything higher for box2.
    AdDialog::controllerView() = [](AdDialog& a, int which) -> kv::host::View* {
        AdDialogNS* c = controllerOf(a);
        if (!c)
            return nullptr;
        QWidget* v = which == 0   ? static_cast<QWidget*>(c->mainSweep())
                     : which <= 2 ? c->dispCntl(which - 1)
                                  : c->box(which - 3);
        return v ? kv::qt::QtView::of(v) : nullptr;
    };
    AdDialog::sweepMouseLocation() = [](AdDialog& a) -> std::optional<vec2<double>> {
        AdDialogNS* c = controllerOf(a);
        if (!c || !c->mainSweep())
            return std::nullopt;
        // In the sweep view's coordinates but not limited to it: a pointer left of or above the
        // view gives negative values.
        const QPointF p = c->mainSweep()->mapFromGlobal(QCursor::pos().toPointF());
        return vec2<double>{p.x(), p.y()};
    };
    AdDialog::fftBeltLayout() = [](AdDialog& a) {
        if (AdDialogNS* c = controllerOf(a))
            c->layoutFFTBelts();
    };
    AdDialog::fftBeltRedisplay() = [](AdDialog& a) {
        if (AdDialogNS* c = controllerOf(a))
            for (int k = 0; k < 2; ++k)
                if (ADFFTSpectraViewNS* v = c->fftSpectraView(k))
                    v->update();
    };
    AdDialog::bitmapCanvas() = [](std::uint8_t* rgba, int w, int h) -> std::unique_ptr<kv::Canvas> {
        return std::make_unique<BufferCanvas>(rgba, w, h);
    };
    AdDialog::askText() = [](const std::string& label, const std::string& text) {
        return kv::qt::askText(nullptr, QStringLiteral("Kelv Desk"), label, text);
    };
    AdDialog::controlsRefreshed() = [](AdDialog& a) {
        AdDialogNS* c = controllerOf(a);
        QWidget* top = c ? c->widget() : nullptr;
        if (!top)
            return;
        for (QWidget* x : top->findChildren<QWidget*>()) {
            const long tag = x->property("tag").toLongLong();
            if (tag == 1)
                if (auto* sp = qobject_cast<QSpinBox*>(x)) {
                    // Signals are blocked because this box is connected to action(): showing the
                    // current record would otherwise act as if the user had stepped to it.
                    QSignalBlocker block(sp);
                    // The range comes before the value, since a spin box limits a value to the
                    // range it has at that moment. The upper end is at least 1 even without
                    // records.
                    sp->setRange(1, std::max(a.recordCount, 1));
                    sp->setValue(int(a.ownDataIdNumber()));
                }
            if (tag == 31)
                if (auto* s = qobject_cast<QSlider*>(x)) {
                    QSignalBlocker block(s);
                    // The slider counts in thousandths of the time unit. With a duration of 60 and
                    // 10 to 20 shown, room is 50: the range ends at 50000, a page is 10000 and the
                    // value is 10000. When everything is shown, the range shrinks to 0.
                    const double room = a.duration - (a.shownTo - a.shownFrom);
                    s->setRange(0, room > 0 ? int(std::lround(room * 1000)) : 0);
                    s->setPageStep(std::max(1, int(std::lround((a.shownTo - a.shownFrom) * 1000))));
                    s->setValue(int(std::lround(a.shownFrom * 1000)));
                }
            if (tag == 57 || tag == 58)
                if (auto* cb = qobject_cast<QComboBox*>(x))
                    for (int i = 1; i < cb->count(); ++i)
                        if (auto* m = qobject_cast<QStandardItemModel*>(cb->model()))
                            if (QStandardItem* item = m->item(i))
                                item->setEnabled(i <= a.channelCount);
        }
        if (c->mainSweep())
            c->mainSweep()->update();
    };
}

extern "C" {
// Initialising this variable runs install() at program start; the comma expression then yields
// true.
bool kdAdDialogNSInstalled = (AdDialogNS::install(), true);
}
