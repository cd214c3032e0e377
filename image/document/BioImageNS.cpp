#include "image/document/BioImageNS.h"
#include "image/document/BioImageToolPanelButtonNS.h"
#include "image/document/BioImageMeasureLabelNS.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/ImageCommands.h"
#include "platform/cursors.h"
#include "platform/status.h"
#include "platform/dispatch.h"
#include "platform/qt/qtButtonImages.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtCancelKeys.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/qt/qtPrintDialog.h"

double BioImageNS::animationRate = 10;

namespace {

unsigned modifiersOf(Qt::KeyboardModifiers m)
{
    return kv::qt::toProgramModifiers(m);
}

void setViewCursorNS(BioImageView& v, long id)
{
    auto* w = dynamic_cast<BioImageViewNS*>(&v);
    const kv::CursorInfo* c = kv::cursorForId(id);
    if (!w || !c)
        return;
    switch (c->system) {
    case kv::CursorInfo::OpenHand: w->setCursor(Qt::OpenHandCursor); break;
    case kv::CursorInfo::ClosedHand: w->setCursor(Qt::ClosedHandCursor); break;
    case kv::CursorInfo::Crosshair: w->setCursor(Qt::CrossCursor); break;
    case kv::CursorInfo::Own: w->setCursor(Qt::SizeAllCursor); break;
    default: w->setCursor(Qt::ArrowCursor); break;
    }
}

} // namespace

// ---- the view

BioImageViewNS::BioImageViewNS(BioImageNS* controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName("imageView");
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    hiResBox = [this](bool has) {
        if (!controller_)
            return false;
        controller_->showHideHiResButton(has);
        return has && controller_->isHiRes();
    };
}

BioImageViewNS::~BioImageViewNS()
{
    if (BioImage* im = img())
        if (im->imageViewCore == this)
            im->imageViewCore = nullptr;
}

BioImage* BioImageViewNS::img() const
{
    return controller_ ? controller_->img() : nullptr;
}

rectT<double> BioImageViewNS::bounds() const
{
    return rectT<double>(0, 0, width(), height());
}

rectT<double> BioImageViewNS::visibleRect() const
{
    QRect r = rect();
    for (QWidget* p = parentWidget(); p && !r.isEmpty(); p = p->parentWidget()) {
        r &= QRect(mapFrom(p, QPoint(0, 0)), p->size());
        if (p->isWindow())
            break;
    }
    if (r.isEmpty())
        return rectT<double>(0, 0, 0, 0);
    return rectT<double>(r.x(), r.y(), r.width(), r.height());
}

void BioImageViewNS::scrollVisibleOriginTo(vec2<double> p)
{
    // The window places the view in its scroll view itself (as the scroll wheel does).
    const rectT<double> v = visibleRect();
    move(x() - int(std::lround(p.x - v.o.x)), y() - int(std::lround(p.y - v.o.y)));
}

vec2<double> BioImageViewNS::mouseLocation() const
{
    if (eventLocation_)
        return {eventLocation_->x(), eventLocation_->y()};
    const QPoint p = mapFromGlobal(QCursor::pos());
    return {double(p.x()), double(p.y())};
}

void BioImageViewNS::displayRect(const rectT<double>* r)
{
    if (!r) {
        update();
        return;
    }
    update(QRect(int(std::floor(r->left())), int(std::floor(r->top())), int(std::ceil(std::abs(r->s.x))) + 1,
                 int(std::ceil(std::abs(r->s.y))) + 1));
}

void BioImageViewNS::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter);
    const QRect r = e->rect();
    drawRect(canvas, rectT<double>(r.x(), r.y(), r.width(), r.height()));
}

namespace {

// Holds the location of the event being handled for mouseLocation().
struct EventLocationScope {
    EventLocationScope(std::optional<QPointF>& slot, QPointF p) : slot_(slot) { slot_ = p; }
    ~EventLocationScope() { slot_.reset(); }
    std::optional<QPointF>& slot_;
};

} // namespace

void BioImageViewNS::passToImage(QMouseEvent* e)
{
    BioImage* im = img();
    if (!im)
        return;
    const kv::host::Event ev = kv::qt::toHostEvent(e, this);
    switch (ev.type) {
    case kv::host::Event::MouseMoved: im->mouseMoved(ev); break;
    case kv::host::Event::MouseDragged: im->mouseDragged(ev); break;
    case kv::host::Event::MouseDown: im->mouseDown(ev); break;
    case kv::host::Event::MouseUp: im->mouseUp(ev); break;
    default: break;
    }
}

void BioImageViewNS::mouseMoveEvent(QMouseEvent* e)
{
    EventLocationScope at(eventLocation_, e->position());
    setMouseLocation({e->position().x(), e->position().y()});
    const bool dragging = e->buttons() != Qt::NoButton;
    if (!(dragging ? BioImageView::mouseDragged() : BioImageView::mouseMoved()))
        passToImage(e);
    e->accept();
}

void BioImageViewNS::leaveEvent(QEvent* e)
{
    BioImageView::mouseExited();
    QWidget::leaveEvent(e);
}

void BioImageViewNS::mousePressEvent(QMouseEvent* e)
{
    EventLocationScope at(eventLocation_, e->position());
    setMouseLocation({e->position().x(), e->position().y()});
    if (e->button() != Qt::LeftButton) {
        e->ignore();  // the context menu
        return;
    }
    if (!BioImageView::mouseDown())
        passToImage(e);
    e->accept();
}

void BioImageViewNS::mouseReleaseEvent(QMouseEvent* e)
{
    EventLocationScope at(eventLocation_, e->position());
    setMouseLocation({e->position().x(), e->position().y()});
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    BioImageView::mouseUp();
    passToImage(e);
    e->accept();
}

namespace {

// The modifier keys; X11 reports the Super (Windows) keys, which stand in for
// Option, by keys of their own.
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

void BioImageViewNS::modifierKeyEvent(QKeyEvent* e)
{
    // The keys held after the event, whatever it reports of the key itself.
    const Qt::KeyboardModifier own = e->key() == Qt::Key_Shift     ? Qt::ShiftModifier
                                     : e->key() == Qt::Key_Control ? Qt::ControlModifier
                                     : e->key() == Qt::Key_Alt     ? Qt::AltModifier
                                                                   : Qt::MetaModifier;
    Qt::KeyboardModifiers m = e->modifiers();
    if (e->type() == QEvent::KeyPress)
        m |= own;
    else
        m &= ~own;
    flagsChanged(modifiersOf(m));
    // The tools and the image take it as the pointer moving where it rests, with
    // the keys now held: a gesture the keys make (a polygon ROI laid while
    // Super and Shift are down) starts with the keys and ends when they are let
    // go, not only at the pointer's next move.
    const QPointF at(BioImageView::mouseLocation().x, BioImageView::mouseLocation().y);
    QMouseEvent move(QEvent::MouseMove, at, mapToGlobal(at), Qt::NoButton, QGuiApplication::mouseButtons(), m);
    const kv::qt::HeldModifiersScope held(m);
    QApplication::sendEvent(this, &move);
}

bool BioImageViewNS::isModifierKeyEvent(QEvent* e)
{
    return (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
           isModifierKey(static_cast<QKeyEvent*>(e)->key());
}

void BioImageViewNS::keyPressEvent(QKeyEvent* e)
{
    if (isModifierKey(e->key())) {
        e->ignore();  // the window hands it to modifierKeyEvent, from whichever control has the keyboard
        return;
    }
    // The image's key operation, once: the scroll view must not take the arrows.
    if (BioImage* im = img())
        im->keyDown(kv::qt::toHostEvent(e, this));
    e->accept();
}

void BioImageViewNS::keyReleaseEvent(QKeyEvent* e)
{
    e->ignore();  // a modifier key goes on to the window, which hands it to modifierKeyEvent
}

void BioImageViewNS::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (BioImage* im = img())
        if (im->displayMode() != 5 && panelCount() > 1)
            update();
}

void BioImageViewNS::dragEnterEvent(QDragEnterEvent* e)
{
    e->acceptProposedAction();
}

void BioImageViewNS::dropEvent(QDropEvent* e)
{
    BioImage* self = img();
    if (!self)
        return;
    if (auto* source = qobject_cast<QWidget*>(e->source())) {
        if (source->window() != window()) {
            auto* other = dynamic_cast<BioImageViewNS*>(source);
            if (!other)
                other = source->window()->findChild<BioImageViewNS*>("imageView");
            if (other && linkOverlayByDrop(*self, other->img())) {
                update();
                e->acceptProposedAction();
                return;
            }
        }
    }
    std::vector<std::string> paths;
    if (const QMimeData* m = e->mimeData())
        for (const QUrl& u : m->urls())
            if (u.isLocalFile())
                paths.push_back(u.toLocalFile().toStdString());
    dropFilePaths(*self, paths);
    e->ignore();
}

bool BioImageViewNS::event(QEvent* e)
{
    if (e->type() == QEvent::NativeGesture && controller_) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        static bool begun = false;
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture: begun = true; return true;
        case Qt::EndNativeGesture:
            controller_->magnifyWithEvent(0, 8);
            controller_->rotateWithEvent(0, 8);
            return true;
        case Qt::ZoomNativeGesture:
            controller_->magnifyWithEvent(g->value(), begun ? 1 : 4);
            begun = false;
            return true;
        case Qt::RotateNativeGesture:
            controller_->rotateWithEvent(g->value(), begun ? 1 : 4);
            begun = false;
            return true;
        default: break;
        }
    }
    return QWidget::event(e);
}

// ---- the scroll view

BioImageScrollView::BioImageScrollView(BioImageNS* controller, QWidget* parent)
    : QScrollArea(parent), controller_(controller)
{
    setObjectName("scrollView");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    // Scroll bars show where the picture is larger than the window.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Panels and overlays are laid out on the visible part: a scroll redraws the view.
    auto redraw = [this] {
        if (QWidget* v = widget())
            v->update();
    };
    QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, redraw);
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, redraw);
}

bool BioImageScrollView::eventFilter(QObject* o, QEvent* e)
{
    const bool taken = QScrollArea::eventFilter(o, e);
    if (o == widget() && e->type() == QEvent::Move)
        followView();
    return taken;
}

void BioImageScrollView::followView()
{
    // The image moves its view itself (wheel, zoom anchor, scrolling to a
    // ROI): the bars take that place, and a place past the picture's edges
    // comes back to them.
    QWidget* v = widget();
    if (!v || following_)
        return;
    following_ = true;
    // Read before the first bar moves the view to its own place.
    const QPoint asked = v->pos();
    horizontalScrollBar()->setValue(-asked.x());
    verticalScrollBar()->setValue(-asked.y());
    const QPoint shown(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    if (v->pos() != shown)
        v->move(shown);
    following_ = false;
}

void BioImageScrollView::wheelEvent(QWheelEvent* e)
{
    if (!controller_)
        return;
    const QPoint a = e->angleDelta();
    controller_->scrollWheel(a.x() / 120.0, a.y() / 120.0, modifiersOf(e->modifiers()));
    e->accept();
}

// ---- the controller

namespace {

// File > Print... of an image window: the image's picture (the snapshot its
// Copy makes: the whole image with the overlays and ROIs), not the window's
// controls; drawn as the layout's PDF draws pictures, the pixels
// at the image's own resolution and the lines and text as such. One point per
// view unit, smaller when it does not fit the paper's printable area.
int printImageWindow(BioImage& im, messageT&)
{
    const windowRect r = im.frameToSave();
    const double w = std::abs(r.right() - r.left()), h = std::abs(r.bottom() - r.top());
    if (!(w > 0) || !(h > 0))
        return kStatusError;
    QPrinter printer(QPrinter::HighResolution);
    if (!kv::qt::runPrintPanel(printer))
        return 0;
    kv::QtPrinterCanvas c(printer);
    if (!c.isValid())
        return kStatusError;
    const QRectF area = printer.pageRect(QPrinter::Point);
    const double fit = std::min({1.0, area.width() / w, area.height() / h});
    const double unit = printer.resolution() / 72.0;
    c.scale(unit * fit, unit * fit);
    im.drawSnapshot(c);
    return 0;
}

} // namespace

void BioImageNS::install()
{
    BioImage::makeImageWindowController = [] { return new BioImageNS(); };
    BioImage::pictureMaker = [](BioImage& image) -> kv::host::ImageRef {
        const QImage picture = pictureOf(image);
        return picture.isNull() ? nullptr : kv::qt::fromQImage(picture);
    };
    setImageCommandAction(msgPrint, printImageWindow);
    // The mouse in the image view's coordinates (where the polygon being drawn
    // follows it, and the zoom keeps its anchor); the origin without a view.
    BioImage::mouseLocationInView = [](BioImage& image) -> vec2<double> {
        auto* c = dynamic_cast<BioImageNS*>(image.controller());
        BioImageViewNS* view = c ? c->imageViewNS() : nullptr;
        return view ? view->mouseLocation() : vec2<double>{};
    };
    BioImage::mouseLocationIfOverView = [](BioImage& image) -> std::optional<vec2<double>> {
        auto* c = dynamic_cast<BioImageNS*>(image.controller());
        BioImageViewNS* view = c ? c->imageViewNS() : nullptr;
        if (!view || !view->isVisible())
            return std::nullopt;
        // The window under the mouse must be this image's own, and the mouse inside the view.
        const QPoint global = QCursor::pos();
        QWidget* under = QApplication::widgetAt(global);
        if (!under || under->window() != view->window())
            return std::nullopt;
        const QPoint p = view->mapFromGlobal(global);
        if (!view->rect().contains(p))
            return std::nullopt;
        return vec2<double>{double(p.x()), double(p.y())};
    };
    // The tool panel's visible controls above the image, from the left edge to the last one's right.
    BioImage::toolPanelControlsWidth = [](BioImage& image) {
        auto* c = dynamic_cast<BioImageNS*>(image.controller());
        QWidget* w = c ? c->widget() : nullptr;
        if (!w)
            return 0.0;
        c->makeViews();
        const int below = c->scrollView_ ? c->scrollView_->y() : w->height();
        int right = 0;
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && child != c->hiResBox_ && child != c->scrollView_ &&
                child->objectName() != QLatin1String("kd.menuBar") && child->y() < below)
                right = std::max(right, child->x() + child->width());
        return double(right);
    };
    BioImage::setControlToolTip = [](BioImage& image, long tag, const std::string& text) {
        kv::host::View* content = image.contentView();
        kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
        if (auto* q = dynamic_cast<kv::qt::QtView*>(v))
            q->widget()->setToolTip(QString::fromStdString(text));
    };
    BioImageMouseHandling::setViewCursor = setViewCursorNS;
    BioImageToolPanelButtonNS::install();
    installImageExtrasNS();
    installMeasureLabelNS();
    kv::qt::installKeyState();
    BioImage::beginImageDrag = [](BioImage& image, bool snapshotOnly) {
        if (auto* c = dynamic_cast<BioImageNS*>(image.controller()))
            c->dragImage(snapshotOnly);
    };
    // The distance ruler's label (made by the measurement's label) follows the mouse with its text.
    BioImage::PositionLengthMeasure::updateLabel = [](BioImage& image) {
        auto* view = dynamic_cast<BioImageViewNS*>(image.imageViewCore);
        QLabel* label = view ? view->findChild<QLabel*>("lengthMeasureLabel", Qt::FindDirectChildrenOnly) : nullptr;
        if (!label)
            return;
        label->setText(QString::fromStdString(image.lengthMeasure.labelText));
        label->move(int(image.lengthMeasure.labelOrigin.x), int(image.lengthMeasure.labelOrigin.y));
    };
}

BioImageNS::~BioImageNS()
{
    turnSegAnimation(false);
    if (BioImage* im = img())
        if (im->imageViewCore == view_)
            im->imageViewCore = nullptr;
    if (view_)
        view_->forgetController();
    if (scrollView_)
        scrollView_->forgetController();
}

BioImage* BioImageNS::img()
{
    return dynamic_cast<BioImage*>(windowt());
}

void BioImageNS::makeViews()
{
    QWidget* w = widget();
    if (!w || view_)
        return;
    // A document window: it carries the program's menu bar above its tool panel.
    w->setProperty("kdDocumentWindow", true);
    QWidget* placeholder = w->findChild<QWidget*>("imageView");
    const QRect g = placeholder ? placeholder->geometry() : QRect(0, 30, w->width(), std::max(0, w->height() - 30));
    scrollView_ = new BioImageScrollView(this, w);
    scrollView_->setGeometry(g);
    view_ = new BioImageViewNS(this, nullptr);
    // The image counts its view from the top-left corner, scroll origins included.
    view_->setProperty(kv::qt::flippedViewProperty, true);
    view_->resize(g.size());
    scrollView_->setWidget(view_);
    if (placeholder)
        delete placeholder;
    scrollView_->show();
    if (BioImage* im = img()) {
        im->imageViewCore = view_;
        // The window's file puts every tool control in the strip above the image.
        im->placedToolStripHeight = std::max(1, g.y());
    }
    // The "highRes" check box of the title bar sits at the right of the tool panel.
    hiResBox_ = new QCheckBox("highRes", w);
    hiResBox_->setChecked(false);
    hiResBox_->hide();
    hiResBox_->move(std::max(0, w->width() - 80), 4);
    QObject::connect(hiResBox_.data(), &QCheckBox::toggled, view_, [this] { view_->update(); });
    // The window may have its size already: its resize came before the views.
    fitScrollViewToWindow();
    // The knobs of the tool panel drag instead of clicking.
    BioImageToolPanelButtonNS::attachToWindow(w, this);
    setToolPanelImages(w);
}

void BioImageNS::setToolPanelImages(QWidget* w)
{
    // The tool panel's buttons by tag: the kind of their image and of the
    // alternate one shown while the button is on (0: none).
    struct Images {
        long tag;
        int kind, alternate;
    };
    static constexpr Images images[] = {{3, 2, 0}, {4, 1, 0},  {5, 9, 0},   {7, 5, 0},   {8, 6, 0},
                                        {9, 7, 0}, {10, 8, 0}, {11, 12, 13}, {12, 10, 11}};
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        const QVariant tag = b->property("tag");
        if (!tag.isValid())
            continue;
        for (const Images& i : images)
            if (i.tag == tag.toLongLong())
                kv::qt::setButtonImage(b, panelButtonIconName(i.kind), panelButtonIconName(i.alternate));
    }
}

QWidget* BioImageNS::imageView() const
{
    const_cast<BioImageNS*>(this)->makeViews();
    return view_;
}

kv::host::View* BioImageNS::mainView()
{
    makeViews();
    if (!view_)
        return wincNS::mainView();
    return kv::qt::QtView::of(view_);
}

void BioImageNS::fitScrollViewToWindow()
{
    // The scroll view fills the window below the tool panel.
    if (!scrollView_ || !widget())
        return;
    const QRect g = scrollView_->geometry();
    scrollView_->resize(std::max(0, widget()->width() - g.x()), std::max(0, widget()->height() - g.y()));
    if (hiResBox_)
        hiResBox_->move(std::max(0, widget()->width() - 80), 4);
}

bool BioImageNS::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::Resize && o == widget()) {
        fitScrollViewToWindow();
        // Channels shown as stacked panels share the visible height, so a
        // window made smaller than its panels would cut each of them: such a
        // window keeps its size when placed; a window of one panel is fitted
        // to the screen and scrolls.
        if (view_)
            widget()->setProperty(kv::qt::keepsSizeProperty, view_->panelCount() > 1);
    }
    // A modifier key pressed or let go wherever the keyboard is in the window
    // (the view, the zoom field) reaches the view.
    if (o == widget() && view_ && BioImageViewNS::isModifierKeyEvent(e) && !static_cast<QKeyEvent*>(e)->isAutoRepeat())
        view_->modifierKeyEvent(static_cast<QKeyEvent*>(e));
    return wincNS::eventFilter(o, e);
}

void BioImageNS::scrollWheel(double deltaX, double deltaY, unsigned modifiers)
{
    BioImage* im = img();
    if (!im || !view_)
        return;
    // The Mac's Control key, and the Ctrl key that zooms on Linux desktops.
    if (modifiers & (kv::host::ModControl | kv::host::ModCommand)) {
        im->setZoomPercent(zoomForScrollWheel(im->zoomPercent, deltaY), true);
        return;
    }
    const vec2<double> o = scrolledViewOrigin({double(view_->x()), double(view_->y())}, view_->height(), deltaX,
                                              deltaY);
    view_->move(int(o.x), int(o.y));
}

void BioImageNS::magnifyWithEvent(double magnification, int phase)
{
    BioImage* im = img();
    if (im && imageGestureEvent(1, phase))
        im->setZoomPercent(zoomForMagnification(im->zoomPercent, magnification), true);
}

void BioImageNS::rotateWithEvent(double degrees, int phase)
{
    BioImage* im = img();
    if (im && imageGestureEvent(2, phase))
        rotateImageBy(*im, degrees);
}

void BioImageNS::showHideHiResButton(bool show)
{
    if (hiResBox_ && hiResBox_->isVisible() != show)
        hiResBox_->setVisible(show);
}

bool BioImageNS::isHiRes() const
{
    return hiResBox_ && !hiResBox_->isHidden() && hiResBox_->isChecked();
}

void BioImageNS::turnSegAnimation(bool on)
{
    if (segAnimationTimer_) {
        segAnimationTimer_->stop();
        delete segAnimationTimer_;
        segAnimationTimer_ = nullptr;
    }
    if (on)
        segAnimationProc();
}

void BioImageNS::segAnimationProc()
{
    BioImage* im = img();
    if (!im)
        return;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    const bool planes = im->segAnimationStepsPlanes && BioImage::isUtilPanelImage && BioImage::isUtilPanelImage(*im);
    const double delay = segAnimationStep(*im, animationRate, planes, [] { return clock.nsecsElapsed() * 1e-9; });
    if (!segAnimationTimer_) {
        segAnimationTimer_ = new QTimer();
        segAnimationTimer_->setSingleShot(true);
        QObject::connect(segAnimationTimer_, &QTimer::timeout, [this] { segAnimationProc(); });
    }
    segAnimationTimer_->start(int(delay * 1000));
}

rectT<double> BioImageNS::windowWillUseStandardFrame(const rectT<double>& defaultFrame)
{
    BioImage* im = img();
    kv::host::Window* w = window();
    if (!im || !w || !view_)
        return defaultFrame;
    const windowRect D = im->documentRect();
    view_->move(-int(D.left()), -int(D.top()));
    const kv::host::Rect f = w->frame();
    return zoomBoxFrame(rectT<double>(f.x, f.y, f.w, f.h), D, view_->visibleRect());
}

double BioImageNS::topUnixSec()
{
    BioImage* im = img();
    return im ? imageTopUnixSec(*im) : 0;
}

double BioImageNS::curRelSec()
{
    BioImage* im = img();
    return im ? imageCurRelSec(*im) : 0;
}

int BioImageNS::seekToSec(double sec, double unixSec)
{
    BioImage* im = img();
    if (!im)
        return kStatusNotSupported;
    QPointer<QWidget> v = view_.data();
    return seekImageToSec(*im, sec, unixSec, [v] {
        if (QThread::currentThread() == qApp->thread()) {
            if (v)
                v->update();
        } else {
            kv::dispatch::async([v] {
                if (v)
                    v->update();
            });
        }
    });
}

QImage BioImageNS::makeNSImage()
{
    BioImage* im = img();
    return im ? pictureOf(*im) : QImage();
}

QImage BioImageNS::pictureOf(BioImage& im)
{
    const windowRect r = im.frameToSave();
    const int w = int(std::ceil(std::abs(r.s.x))), h = int(std::ceil(std::abs(r.s.y)));
    if (w <= 0 || h <= 0)
        return {};
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};  // more than the toolkit can hold
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    kv::QtCanvas canvas(painter);
    im.drawSnapshot(canvas);
    return picture;
}

void BioImageNS::dragImage(bool snapshotOnly)
{
    BioImage* im = img();
    if (!im || !view_)
        return;
    const rectT<double> v = view_->visibleRect();
    const std::vector<ImageDraggingItem> items =
        makeImageDraggingItems(pasteboardWriters(), v, nullptr);
    kv::host::PasteboardWriters writers;
    for (const ImageDraggingItem& i : items)
        writers.push_back(i.writer);
    auto* drag = new QDrag(view_);
    drag->setMimeData(kv::qt::toMimeData(writers));
    if (snapshotOnly) {
        const QImage picture = makeNSImage();
        drag->setPixmap(QPixmap::fromImage(picture.scaled(256, 256, Qt::KeepAspectRatio)));
        drag->setHotSpot(QPoint(0, 0));
    } else {
        drag->setPixmap(view_->grab(QRect(int(v.o.x), int(v.o.y), int(v.s.x), int(v.s.y))));
    }
    drag->exec(Qt::CopyAction);
}
