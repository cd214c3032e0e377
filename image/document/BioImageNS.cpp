#include "image/document/BioImageNS.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include "image/document/BioImage.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

void BioImageNS::install()
{
    BioImage::makeImageWindowController = [] { return new BioImageNS(); };
    BioImage::setControlToolTip = [](BioImage& image, long tag, const std::string& text) {
        kv::host::View* content = image.contentView();
        kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
        if (auto* q = dynamic_cast<kv::qt::QtView*>(v))
            q->widget()->setToolTip(QString::fromStdString(text));
    };
}

QWidget* BioImageNS::imageView() const
{
    QWidget* w = widget();
    return w ? w->findChild<QWidget*>("imageView") : nullptr;
}

kv::host::View* BioImageNS::mainView()
{
    QWidget* v = imageView();
    if (!v)
        return wincNS::mainView();
    if (!v->property("kdImageView").toBool()) {
        v->setProperty("kdImageView", true);
        v->installEventFilter(this);
    }
    return kv::qt::QtView::of(v);
}

bool BioImageNS::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::Paint && o == imageView()) {
        auto* image = dynamic_cast<BioImage*>(windowt());
        if (image) {
            QWidget* v = imageView();
            QPainter painter(v);
            kv::QtCanvas canvas(painter);
            kv::CurrentCanvasScope scope(canvas);
            const QRect r = static_cast<QPaintEvent*>(e)->rect();
            rectT<double> dirty(r.x(), r.y(), r.width(), r.height());
            image->drawViewRect(&dirty);
        }
        return true;
    }
    return wincNS::eventFilter(o, e);
}
