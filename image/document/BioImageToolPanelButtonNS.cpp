#include "image/document/BioImageToolPanelButtonNS.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/qt/qtHost.h"

namespace {

// The LUT knobs drag in the range box's own coordinates.
QWidget* rangeBoxWidget()
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == "lutBoxView")
            return w;
    return nullptr;
}

} // namespace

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
        if (tag == 7 || tag == 8 || tag == 10 || tag == 11)
            new BioImageToolPanelButtonNS(b, controller, tag);
    }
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
    if (!image || !view || (type != QEvent::MouseButtonPress && !dragging_))
        return type != QEvent::MouseMove;
    const unsigned modifiers = kv::qt::toProgramModifiers(m->modifiers());
    const long tag = knob_.tag();
    if (tag == 7 || tag == 8) {
        BioImageUtilDlg& panel = BioImageUtilDlg::shared();
        BioImageUtilDialogLutBoxView* box = panel.host() ? panel.host()->lutBox() : nullptr;
        QWidget* boxWidget = rangeBoxWidget();
        if (type == QEvent::MouseButtonPress)
            panel.setUtilPanelImage(image, false);
        if (!box || !boxWidget)
            return true;
        const QPointF p = boxWidget->mapFromGlobal(m->globalPosition());
        if (type == QEvent::MouseButtonPress) {
            box->mouseDownExternal({p.x(), p.y()}, tag == 7, tag == 8, false, false);
            button_->setCursor(Qt::SizeVerCursor);
            dragging_ = true;
        } else if (type == QEvent::MouseMove) {
            box->mouseDragged({p.x(), p.y()});
        } else {
            box->mouseUp();
            button_->setCursor(Qt::ArrowCursor);
            dragging_ = false;
        }
        return true;
    }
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
