/*
 * Turns the tool panel's knob buttons into drag controls by filtering their mouse events. A press
 * starts a drag, and the moves and the release that follow are routed by tag: the display limit
 * knobs go to the utility panel's range box, the others to the knob's own drag state in image view
 * coordinates. Handled events are kept from the button, so it does not click. The file also
 * installs the two functions through which an image reads and moves its window's sliders.
 */
#include "image/document/BioImageToolPanelButtonNS.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWidget>

#include <cmath>

#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/qt/qtHost.h"

namespace {

// The LUT knobs drag in the range box's own coordinates.
QWidget* rangeBoxWidget()
{
    // The box is found by its object name among the widgets of the whole application, since it
    // lies in another window than the knob. Null means that no such widget exists at the moment.
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == "lutBoxView")
            return w;
    return nullptr;
}

// Null when the window has no content view, no view with the tag, or a widget of another kind
// there; both functions installed below accept that.
QAbstractSlider* toolPanelSlider(BioImage& image, long tag)
{
    kv::host::View* content = image.contentView();
    auto* v = dynamic_cast<kv::qt::QtView*>(content ? content->viewWithTag(tag) : nullptr);
    return v ? qobject_cast<QAbstractSlider*>(v->widget()) : nullptr;
}

} // namespace

void BioImageToolPanelButtonNS::install()
{
    BioImageToolPanel::sliderValue = [](BioImage& image, long tag) -> std::optional<std::array<double, 3>> {
        QAbstractSlider* s = toolPanelSlider(image, tag);
        if (!s)
            return std::nullopt;
        return std::array<double, 3>{double(s->value()), double(s->minimum()), double(s->maximum())};
    };
    BioImageToolPanel::setSliderValue = [](BioImage& image, long tag, double value) {
        if (QAbstractSlider* s = toolPanelSlider(image, tag)) {
            // Following the image must not send the slider's command back to it.
            const QSignalBlocker quiet(s);
            // Qt sliders hold integers, so the value is rounded to the nearest: 12.6 becomes 13.
            // Qt also clamps it to the slider's range.
            s->setValue(int(std::lround(value)));
        }
    };
}

// The button is the Qt parent and deletes this object with itself. The controller is held by a
// plain pointer and must outlive the button's events.
BioImageToolPanelButtonNS::BioImageToolPanelButtonNS(QAbstractButton* button, BioImageNS* controller, long tag)
    : QObject(button), button_(button), controller_(controller), knob_(tag)
{
    button->installEventFilter(this);
}

void BioImageToolPanelButtonNS::attachToWindow(QWidget* window, BioImageNS* controller)
{
    if (!window)
        return;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        const long tag = b->property("tag").isValid() ? long(b->property("tag").toLongLong()) : 0;
        // Each call creates new filters, so a window is to be attached once; a second call would
        // handle each knob event twice.
        if (tag == 7 || tag == 8 || tag == 10 || tag == 11)
            new BioImageToolPanelButtonNS(b, controller, tag);
    }
    for (QAbstractSlider* s : window->findChildren<QAbstractSlider*>())
        if (s->property("tag").toLongLong() == 112)
            s->raise();
}

bool BioImageToolPanelButtonNS::eventFilter(QObject* o, QEvent* e)
{
    if (o != button_ || !controller_)
        return false;
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* m = static_cast<QMouseEvent*>(e);
    BioImage* image = controller_->img();
    QWidget* view = controller_->imageView();
    // Without an image, a view or a running drag, a press or release is still swallowed, so the
    // button never clicks, while plain moves pass on to it.
    if (!image || !view || (type != QEvent::MouseButtonPress && !dragging_))
        return type != QEvent::MouseMove;
    const unsigned modifiers = kv::qt::toProgramModifiers(m->modifiers());
    const long tag = knob_.tag();
    if (tag == 7 || tag == 8) {
        BioImageUtilDlg& panel = BioImageUtilDlg::shared();
        BioImageUtilDialogLutBoxView* box = panel.host() ? panel.host()->lutBox() : nullptr;
        QWidget* boxWidget = rangeBoxWidget();
        // The box takes its limits from the panel's subject, so this image must become the subject
        // before the limits are read below.
        if (type == QEvent::MouseButtonPress)
            panel.setUtilPanelImage(image, false);
        if (!box || !boxWidget)
            return true;
        // The knob and the box lie in different windows: the press stands for the
        // limit's line in the box, and the drag moves from there.
        const double x = box->lutBeltFrame().left() + 1;
        if (type == QEvent::MouseButtonPress) {
            box->bounds = {0, 0, double(boxWidget->width()), double(boxWidget->height())};
            const double limit = tag == 7 ? box->lutBeltMax() : box->lutBeltMin();
            // The offset is fixed at the press. With the limit's line at 40 and the mouse at
            // global y 500 it is -460, so a move to 490 puts the limit's line at 30.
            knobToBox_ = limit - m->globalPosition().y();
            box->mouseDownExternal({x, limit}, tag == 7, tag == 8, false, false);
            button_->setCursor(Qt::SizeVerCursor);
            dragging_ = true;
        } else if (type == QEvent::MouseMove) {
            box->mouseDragged({x, m->globalPosition().y() + knobToBox_});
        } else {
            box->mouseUp();
            button_->setCursor(Qt::ArrowCursor);
            dragging_ = false;
        }
        return true;
    }
    // The event's own position is relative to the button, so the global one is mapped into the
    // image view, whose coordinates the knob expects.
    const QPointF p = view->mapFromGlobal(m->globalPosition());
    if (type == QEvent::MouseButtonPress) {
        knob_.mouseDown(*image, {p.x(), p.y()});
        button_->setCursor(Qt::ClosedHandCursor);
        dragging_ = true;
    } else if (type == QEvent::MouseMove) {
        knob_.mouseDragged(*image, {p.x(), p.y()}, modifiers);
    } else {
        knob_.mouseUp(*image, {p.x(), p.y()}, modifiers);
        button_->setCursor(Qt::ArrowCursor);
        dragging_ = false;
    }
    return true;
}
