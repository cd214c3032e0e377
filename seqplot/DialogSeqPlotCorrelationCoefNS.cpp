// The kernel view of the kernel window dialog: the window file's view tagged 3
// draws the dialog's kernel on every paint.
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QWidget>

#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "seqplot/DialogSeqPlotCorrelationCoef.h"

namespace {

class ViewInDialogSeqPlotCorrelationCoef : public QObject {
public:
    ViewInDialogSeqPlotCorrelationCoef(QWidget* view, DialogSeqPlotCorrelationCoef* dialog)
        : QObject(view), view_(view), dialog_(dialog)
    {
        view->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != view_ || e->type() != QEvent::Paint)
            return false;
        QPainter painter(view_);
        painter.fillRect(view_->rect(), Qt::white);
        kv::QtCanvas c(painter);
        const QRect r = view_->rect();
        DialogSeqPlotCorrelationCoef::drawKernel(c, windowRect{double(r.x()), double(r.y()), double(r.width()),
                                                               double(r.height())},
                                                 *dialog_->kernel);
        return true;
    }

private:
    QWidget* view_;
    DialogSeqPlotCorrelationCoef* dialog_;
};

} // namespace

void installKernelWindowDialog()
{
    DialogSeqPlotCorrelationCoef::attachKernelView = [](DialogSeqPlotCorrelationCoef& d) {
        kv::host::View* content = d.contentView();
        QWidget* view = content ? kv::qt::widgetOf(content->viewWithTag(3)) : nullptr;
        if (!view)
            return;
        new ViewInDialogSeqPlotCorrelationCoef(view, &d);
        d.redrawKernel = [view] { view->update(); };
    };
}
