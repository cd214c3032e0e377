#include "image/document/BioImageUtilPanelNS.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "image/document/BioImage.h"
#include "platform/qt/qtCanvas.h"

LutBoxViewNS::LutBoxViewNS(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    box.needsDisplay = [this] { QWidget::update(); };
}

void LutBoxViewNS::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter);
    box.bounds = {0, 0, double(width()), double(height())};
    box.drawRect(canvas);
}

void LutBoxViewNS::mousePressEvent(QMouseEvent* e)
{
    dragging_ = box.mouseDown({e->position().x(), e->position().y()}, 1);
}

void LutBoxViewNS::mouseDoubleClickEvent(QMouseEvent* e)
{
    dragging_ = box.mouseDown({e->position().x(), e->position().y()}, 2);
}

void LutBoxViewNS::mouseMoveEvent(QMouseEvent* e)
{
    const vec2<double> p{e->position().x(), e->position().y()};
    if (dragging_ && (e->buttons() & Qt::LeftButton)) {
        box.mouseDragged(p);
        return;
    }
    const int cursor = box.cursorAt(p);
    setCursor(cursor == 9075 ? Qt::SizeVerCursor : cursor == 9080 ? Qt::SplitVCursor : Qt::ArrowCursor);
}

void LutBoxViewNS::mouseReleaseEvent(QMouseEvent*)
{
    if (dragging_)
        box.mouseUp();
    dragging_ = false;
}

namespace {
BioImageUtilPanelNS* panelWindow = nullptr;
}

BioImageUtilPanelNS* BioImageUtilPanelNS::instance()
{
    return panelWindow;
}

BioImageUtilPanelNS* BioImageUtilPanelNS::openWindow()
{
    if (panelWindow) {
        BioImageUtilDlg::shared().setHost(panelWindow);
        return panelWindow;
    }
    auto* p = new BioImageUtilPanelNS;
    if (!p->initWithWindowNibName("BioImageUtilPanel", &BioImageUtilDlg::shared())) {
        delete p;
        return nullptr;
    }
    QWidget* w = p->widget();
    w->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    const char* names[utilPanelBoxCount] = {"boxSegment", "boxFrame", "boxZstack", "boxLambda", "boxFlim"};
    for (int k = 0; k < utilPanelBoxCount; ++k) {
        p->boxes_[k] = w->findChild<QGroupBox*>(names[k]);
        if (p->boxes_[k]) {
            const QRect g = p->boxes_[k]->geometry();
            p->framePos_[k] = {double(g.top()), double(g.top() + g.height())};
        }
    }
    if (QWidget* placeholder = w->findChild<QWidget*>("lutview")) {
        p->lutView_ = new LutBoxViewNS(w);
        p->lutView_->setGeometry(placeholder->geometry());
        placeholder->hide();
    }
    w->resize(w->width(), int(p->framePos_[boxZstack].x - 1));
    // Floats above the image windows only while the program is active.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, p, [w](Qt::ApplicationState s) {
        const bool active = s == Qt::ApplicationActive;
        if (active != bool(w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            const bool shown = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, active);
            if (shown)
                w->show();
        }
    });
    BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
    dlg.setHost(p);
    dlg.fieldValue = [p](int tag) {
        auto* e = qobject_cast<QLineEdit*>(p->control(tag));
        return e ? e->text().toDouble() : 0.0;
    };
    BioImageUtilDialogLutBoxView::updateDispRangeTitles = [p] {
        if (BioImage* image = BioImageUtilDlg::shared().subject())
            if (const DisplayRangeRecord* r = image->displayRange) {
                const bool isFloat = image->pixelType == 6;
                p->setText(13, QString::fromStdString(dispRangeTitle(r->dispMin, r->rangeMin, isFloat)));
                p->setText(12, QString::fromStdString(dispRangeTitle(r->dispMax, r->rangeMax, isFloat)));
            }
    };
    panelWindow = p;
    return p;
}

QWidget* BioImageUtilPanelNS::control(int tag) const
{
    if (!widget())
        return nullptr;
    for (QWidget* c : widget()->findChildren<QWidget*>())
        if (c->property("tag").isValid() && c->property("tag").toInt() == tag)
            return c;
    return nullptr;
}

void BioImageUtilPanelNS::setText(int tag, const QString& text)
{
    QWidget* c = control(tag);
    if (auto* e = qobject_cast<QLineEdit*>(c))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(text);
}

int BioImageUtilPanelNS::update(BioImage& image)
{
    if (&image != BioImageUtilDlg::shared().subject())
        return 256;
    QWidget* w = widget();
    w->setWindowTitle(QString::fromStdString(image.title));
    setText(2, QString());
    const int nav = elementNavigation(image);
    const bool segment = nav != 0 && image.elementCount() != 1;
    const bool frame = image.frameCount() > 1 || image.isLineScan();
    const bool zstack = image.planeCount > 1;
    if (QWidget* c = control(22))
        c->setVisible(nav & 1);
    if (QWidget* c = control(21))
        c->setVisible(nav & 256);
    setText(1, QString::number(image.currentFrame + 1));
    setText(3, QString::asprintf("/ %ld", long(image.frameCount())));
    setText(26, QString::number(BioImageUtilDlg::shared().framesToLayout));
    setText(8, QString::number(image.zoomPercent));
    for (int tag : {16, 18, 24})
        if (QWidget* c = control(tag))
            c->hide();
    if (QWidget* c = control(28))
        c->setVisible(!(segment && !frame));
    if (zstack) {
        const std::int64_t plane = std::min<std::int64_t>(image.planeCount - 1, image.currentZ);
        setText(42, QString::number(plane + 1));
        setText(47, QString::asprintf("/ %ld", long(image.planeCount)));
        const double step = image.zStepUm > 0 ? image.zStepUm : -1;
        setText(1101, QString::asprintf("%.2f / %.2f \u00b5m", plane * step, (image.planeCount - 1) * step));
    }
    if (BioImageUtilDialogLutBoxView::updateDispRangeTitles)
        BioImageUtilDialogLutBoxView::updateDispRangeTitles();
    if (lutView_)
        lutView_->QWidget::update();

    // Boxes stack by what the image has; the content height is the one at the start.
    const double height = w->height();
    const UtilPanelLayout layout = layoutUtilPanelBoxes(framePos_, height, segment, frame, zstack, false, 0);
    for (int k : {boxSegment, boxFrame, boxZstack, boxFlim}) {
        QGroupBox* b = boxes_[k];
        if (!b)
            continue;
        b->setVisible(layout.shown[k]);
        if (layout.shown[k])
            b->move(b->x(), int(height - layout.originY[k] - b->height()));
    }
    w->setFixedHeight(int(layout.contentHeight));
    return 0;
}

void BioImageUtilPanelNS::setPanelVisible(bool show)
{
    if (widget())
        widget()->setVisible(show);
}

bool BioImageUtilPanelNS::panelVisible() const
{
    return widget() && widget()->isVisible();
}

vec2<double> BioImageUtilPanelNS::origin() const
{
    return widget() ? vec2<double>{double(widget()->x()), double(widget()->y())} : vec2<double>{0, 0};
}

void BioImageUtilPanelNS::moveOrigin(vec2<double> p)
{
    if (widget())
        widget()->move(int(p.x), int(p.y));
}

void BioImageUtilPanelNS::redraw()
{
    if (widget())
        widget()->update();
}

void BioImageUtilPanelNS::hideSequenceControls()
{
    for (int tag : {17, 31})
        if (QWidget* c = control(tag))
            c->hide();
}
