#include "eeg/EEGReaderNS.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "eeg/EEGPlotView.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/log.h"
#include "platform/url.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/jobProgress.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

namespace {

constexpr double kXMin = 0.0002, kXMax = 0.1;  // seconds per point
// Amplitude divisor 1/256 ... 500: the lower end lets a 24-bit BDF channel
// that uses its whole range fit a row, as 1 does for a 16-bit EDF channel.
constexpr double kYMin = 1.0 / 256, kYMax = 500;
constexpr int kSteps = 1000;

const kv::Color kForeground = kv::Color::black();

// Window-file layout: the controls' row on top, the labels, traces and picture
// below it, the time axis at the bottom.
constexpr int kTopBar = 34, kLabelWidth = 110, kPictureWidth = 220;
// Tall enough for the mouse's time (below the marker at the top) to stand clear of the
// second numbers and the annotation texts under it.
constexpr int kAxisHeight = 42;

} // namespace

// ---- slider mappings ----

int EEGReaderNS::xSliderPosition(double v)
{
    v = std::clamp(v, kXMin, kXMax);
    return int(std::lround(kSteps * std::log(v / kXMin) / std::log(kXMax / kXMin)));
}

double EEGReaderNS::xSliderValue(int p)
{
    return kXMin * std::pow(kXMax / kXMin, double(std::clamp(p, 0, kSteps)) / kSteps);
}

int EEGReaderNS::ySliderPosition(double v)
{
    v = std::clamp(v, kYMin, kYMax);
    return int(std::lround(kSteps * std::log(v / kYMin) / std::log(kYMax / kYMin)));
}

double EEGReaderNS::ySliderValue(int p)
{
    return kYMin * std::pow(kYMax / kYMin, double(std::clamp(p, 0, kSteps)) / kSteps);
}

// ---- opening and closing ----

namespace {
// The open viewers, oldest first (main thread only).
std::vector<EEGReaderNS*>& openViewers()
{
    static std::vector<EEGReaderNS*> list;
    return list;
}
} // namespace

listT<EEGReaderNS*> EEGReaderNS::allViewers()
{
    listT<EEGReaderNS*> out(0, 10);
    for (EEGReaderNS* v : openViewers())
        out.appendCopy(v);
    return out;
}

EEGReaderNS* EEGReaderNS::initWithURL(const std::string& path)
{
    std::unique_ptr<EEGReader> model;
    if (kvStatus st = EEGReader::openRecording(path, model); st != 0) {
        alertForError(st);
        return nullptr;
    }
    auto* self = new EEGReaderNS;
    self->model_ = std::move(model);
    self->controller_ = new wincNS;
    if (self->loadNibWindow("EEGReader", self->controller_) != 0 || !self->controller_->widget() || !self->build()) {
        delete self;
        alertForError(kStatusError);
        return nullptr;
    }
    self->windowDidLoad();
    // Over no other window where the screen has room for it, else where it
    // covers the least of them.
    if (kv::host::Window* w = self->window())
        w->openWhereFree();
    self->controller_->showWindow();
    self->placeAgainWhenFramed();
    openViewers().push_back(self);
    // A damaged file shows what could be read, and says what it lacks.
    if (EEGReaderSource* r = self->model_->reader(); r && !r->damageNote.empty())
        showAlert(kAlertStyleWarning, r->damageNote);
    return self;
}

EEGReaderNS::~EEGReaderNS() = default;

void EEGReaderNS::placeAgainWhenFramed()
{
    // The viewer was placed as it showed, with its title bar a guess: the
    // window manager frames it a moment later, and may put the frame where
    // the content was meant to be, a title bar lower. Once the frame is known
    // the viewer's place is found again with it, as when it opened, and a
    // frame that still reaches past the screen's bottom comes up onto it.
    QWidget* top = root();
    if (!top || !context_)
        return;
    auto placedHeight = std::make_shared<int>(-1);
    auto liftedOnce = std::make_shared<bool>(false);
    for (int ms : {20, 50, 100, 200, 400, 800, 1600})
        QTimer::singleShot(ms, context_, [this, top, placedHeight, liftedOnce] {
            const std::optional<QMargins> m = kv::qt::QtWindow::framedMargins(top);
            if (released_ || !top->isVisible() || !m)
                return;
            if (const int height = top->frameGeometry().height(); height != *placedHeight) {
                *placedHeight = height;
                if (kv::host::Window* w = window()) {
                    w->openWhereFree();
                    w->placeAgain();
                }
            }
            // A frame put where the content was meant to be, and so reaching
            // past the screen's bottom, goes up by its title bar, once.
            const QScreen* screen = top->screen();
            const QRect room = screen ? screen->availableGeometry() : QRect();
            const QRect frame = top->frameGeometry();
            if (*liftedOnce || !room.isValid() || frame.bottom() <= room.bottom() || frame.height() > room.height())
                return;
            *liftedOnce = true;
            const int meantTop = frame.top() > top->geometry().top() - m->top() + 2 ? top->geometry().top() - m->top()
                                                                                     : frame.top();
            top->move(frame.left(), std::max(room.top(), std::min(meantTop, room.bottom() + 1 - frame.height())));
        });
}

int EEGReaderNS::message(messageT* m)
{
    if (m && m->code == msgWindowMenuEntry) {
        // The window itself: its entry bears its title and brings it to the front.
        m->object = kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(window())));
        return 0;
    }
    return windowT::message(m);
}

QWidget* EEGReaderNS::root() const
{
    return controller_ && !released_ ? controller_->widget() : nullptr;
}

void EEGReaderNS::requestClose()
{
    // The window stays until its export under way has ended.
    if (exporting_)
        return;
    closeAndRelease();
}

void EEGReaderNS::closeAndRelease()
{
    if (released_)
        return;
    released_ = true;
    std::erase(openViewers(), this);
    delete context_;
    context_ = nullptr;
    close();
    kv::dispatch::async([this] { delete this; });
}

bool EEGReaderNS::build()
{
    QWidget* r = controller_->widget();
    xSlider_ = r->findChild<QSlider*>("xRangeSlider");
    ySlider_ = r->findChild<QSlider*>("yRangeSlider");
    intervalSlider_ = r->findChild<QSlider*>("yIntervalSlider");
    colorSw_ = r->findChild<QCheckBox*>("colorSw");
    export_ = r->findChild<QPushButton*>("exportEDF");
    if (!xSlider_ || !ySlider_ || !intervalSlider_ || !colorSw_)
        return false;
    // The window carries the program's menu bar, as every document window does
    // (there is no menu bar shared by all windows here); its content goes below it.
    r->setProperty("kdDocumentWindow", true);
    for (const char* placeholder : {"eegPlotView", "xaxisView", "yaxisView", "videoView"})
        delete r->findChild<QWidget*>(placeholder);
    trace_ = new eegviewer::TraceArea(this, r);
    axisX_ = new eegviewer::AxisX(this, r);
    axisY_ = new eegviewer::AxisY(this, r);
    picture_ = new eegviewer::VideoPicture(this, r);
    context_ = new QObject(r);
    if (export_) {
        export_->setEnabled(model_ && model_->ready());
        QObject::connect(export_, &QPushButton::clicked, context_, [this] { actionExportEDF(); });
    }
    for (QSlider* s : {xSlider_, ySlider_, intervalSlider_})
        QObject::connect(s, &QSlider::valueChanged, context_, [this] { action(); });
    QObject::connect(colorSw_, &QCheckBox::toggled, context_, [this] { action(); });
    // The layout follows the window's size.
    struct Resizer : QObject {
        EEGReaderNS* viewer;
        explicit Resizer(EEGReaderNS* v, QObject* parent) : QObject(parent), viewer(v) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize)
                viewer->layout();
            return false;
        }
    };
    r->installEventFilter(new Resizer(this, context_));
    for (QWidget* w : std::initializer_list<QWidget*>{trace_, axisX_, axisY_, picture_})
        w->show();
    layout();
    return true;
}

void EEGReaderNS::actionExportEDF()
{
    fileT::savePanelRequestT request;
    kv::Value types = kv::Value::array();
    types.append(kv::Value(std::string("edf")));
    const std::string& source = model_->eegFile();
    const std::string folder = std::filesystem::path(source).parent_path().string();
    const kv::Url where = kv::fileUrl(folder, true);
    if (fileT::runSavePanel(request, folder.empty() ? nullptr : &where, types, model_->exportFileName(),
                            "Export EDF", "", "") != 0)
        return;
    const std::optional<std::string> p = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
    if (p)
        exportEDF(*p);
}

kvStatus EEGReaderNS::exportEDF(const std::string& path)
{
    if (exporting_) {
        const kvStatus st =
            errorf("The recording is being exported as EDF: export it again when that export has ended.");
        alertForError(st);
        return st;
    }
    // The file is made on the workers while this thread waits, serving the
    // program (repaints, the scripting bus); once the export has lasted about a
    // second its progress window shows, modal, with its abort (or Ctrl+.), which
    // leaves no file and whatever stood at path as it was. The window stays
    // open meanwhile: its reader is in use.
    exporting_ = true;
    std::string note;
    const kvStatus st = kv::JobProgressHost::current().runWaiting(
        "Exporting to " + kv::lastPathComponent(path) + "...", [&](kv::JobProgress& progress) {
            return int(model_->exportEDF(path, &note, [&progress](double fraction) {
                progress.setFraction(fraction);
                return !progress.aborted();
            }));
        });
    exporting_ = false;
    if (st == 0) {
        kv::log::printf(false, "EDF file written: %s\n", path.c_str());
        if (!note.empty())
            kv::log::printf(false, "%s\n", note.c_str());
    } else if (st != kStatusCancelled) {
        alertForError(st);
    }
    return st;
}

void EEGReaderNS::layout()
{
    QWidget* r = root();
    if (!r || !trace_)
        return;
    // Below the menu bar, which the window grew by when it got it.
    const int top = kv::qt::QtWindow::of(r)->menuBarInset();
    const int w = r->width(), h = r->height() - top;
    // The picture column is there for a recording with a video; without one
    // the traces take the window's whole width.
    const std::optional<std::vector<EEGVideoInfo>>& videos = video_.videoInfo();
    const bool withPicture = videos && !videos->empty() && videos->front().url;
    const int traceW = std::max(50, w - kLabelWidth - (withPicture ? kPictureWidth : 0));
    const int traceH = std::max(50, h - kTopBar - kAxisHeight);
    trace_->setGeometry(kLabelWidth, top + kTopBar, traceW, traceH);
    picture_->setGeometry(kLabelWidth + traceW + 4, top + kTopBar, kPictureWidth - 8, std::min(traceH, kPictureWidth * 3 / 4));
    picture_->setVisible(withPicture);
    layoutAxes();
}

void EEGReaderNS::layoutAxes()
{
    if (!trace_ || !axisX_ || !axisY_)
        return;
    // The axes line up with the part of the trace view that shows the traces.
    const QRect t = trace_->geometry();
    const QRect v = trace_->viewport()->geometry();
    axisY_->setGeometry(0, t.y() + v.y(), kLabelWidth, v.height());
    axisX_->setGeometry(t.x() + v.x(), t.y() + t.height(), v.width(), kAxisHeight);
}

void EEGReaderNS::windowDidLoad()
{
    loading_ = true;
    if (kv::host::Window* win = window())
        win->setTitle(std::filesystem::path(model_->eegFile()).filename().string());
    video_.setupWithEEGfile(model_->eegFile());
    layout();
    model_->xRangeValue = xSliderValue(xSlider_->value());
    model_->yRangeValue = ySliderValue(ySlider_->value());
    model_->yIntervalValue = intervalSlider_->value();
    const bool amplitudeKept = model_->restorePreferences();
    xSlider_->setValue(xSliderPosition(model_->xRangeValue));
    ySlider_->setValue(ySliderPosition(model_->yRangeValue));
    intervalSlider_->setValue(int(std::lround(model_->yIntervalValue)));
    colorSw_->setChecked(model_->colorState == 1);
    loading_ = false;
    // the values as the controls hold them
    model_->xRangeValue = xSliderValue(xSlider_->value());
    model_->yRangeValue = ySliderValue(ySlider_->value());
    model_->yIntervalValue = intervalSlider_->value();
    adjustFrameSize();
    // the first channel at the top of the visible part
    const vec2<double> size = trace_->documentSize();
    const rectT<double> v = trace_->visibleRect();
    trace_->scrollToPoint({0, size.y - v.s.y - model_->vMargin()});
    // Without an amplitude of the user's, the recording's first view draws
    // every channel inside its row: recordings come at scales that differ by
    // thousands (a BDF's 24-bit values, an EDF using its whole range).
    if (!amplitudeKept) {
        // Over the part shown, or as much as the screen's width would show
        // once the window is placed or made wider.
        const rectT<double> shown = trace_->visibleRect();
        const QScreen* screen = root() ? root()->screen() : nullptr;
        const double width = std::max(shown.s.x, screen ? double(screen->availableGeometry().width()) : 0.0);
        const double fitted =
            model_->fittedAmplitude(shown.o.x * model_->xgain(), (shown.o.x + width) * model_->xgain());
        loading_ = true;
        // The slider's step at or below the fitted value, so that it still fits.
        int p = ySliderPosition(fitted);
        while (p > 0 && ySliderValue(p) > fitted)
            --p;
        ySlider_->setValue(p);
        loading_ = false;
        model_->yRangeValue = ySliderValue(ySlider_->value());
    }
    trace_->viewport()->update();
}

void EEGReaderNS::action()
{
    if (loading_ || released_)
        return;
    model_->xRangeValue = xSliderValue(xSlider_->value());
    model_->yRangeValue = ySliderValue(ySlider_->value());
    model_->yIntervalValue = intervalSlider_->value();
    model_->colorState = colorSw_->isChecked() ? 1 : 0;
    model_->storePreferences();
    adjustFrameSize();
    trace_->viewport()->update();
    axisX_->update();
    axisY_->update();
}

void EEGReaderNS::adjustFrameSize()
{
    const rectT<double> v = trace_->visibleRect();
    const vec2<double> old = trace_->documentSize();
    const vec2<double> size = model_->frameSize();
    trace_->setDocumentSize(size);
    trace_->scrollToPoint(EEGReader::keptOrigin(v, old, size));
}

void installEEGReaderNS()
{
    eegViewerOpener() = [](const std::string& path) { EEGReaderNS::initWithURL(path); };
}

bool kdEEGReaderNSInstalled = (installEEGReaderNS(), true);

// ---- the views ----

namespace eegviewer {

TraceArea::TraceArea(EEGReaderNS* owner, QWidget* parent) : QAbstractScrollArea(parent), owner_(owner)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

void TraceArea::setDocumentSize(vec2<double> size)
{
    size_ = size;
    updateRanges();
}

void TraceArea::updateRanges()
{
    const int vw = viewport()->width(), vh = viewport()->height();
    const double maxX = std::clamp(size_.x - vw, 0.0, 2.0e9), maxY = std::clamp(size_.y - vh, 0.0, 2.0e9);
    horizontalScrollBar()->setRange(0, int(std::ceil(maxX)));
    horizontalScrollBar()->setPageStep(std::max(1, vw));
    horizontalScrollBar()->setSingleStep(std::max(1, vw / 10));
    verticalScrollBar()->setRange(0, int(std::ceil(maxY)));
    verticalScrollBar()->setPageStep(std::max(1, vh));
    verticalScrollBar()->setSingleStep(std::max(1, vh / 10));
}

rectT<double> TraceArea::visibleRect() const
{
    const double vw = viewport()->width(), vh = viewport()->height();
    const double x = horizontalScrollBar()->value();
    const double top = size_.y - verticalScrollBar()->value();
    return rectT<double>(x, top - vh, vw, vh);
}

void TraceArea::scrollToPoint(vec2<double> origin)
{
    const double vh = viewport()->height();
    const double v = size_.y - origin.y - vh;
    horizontalScrollBar()->setValue(int(std::lround(std::clamp(origin.x, 0.0, 2.0e9))));
    verticalScrollBar()->setValue(int(std::lround(std::clamp(v, 0.0, 2.0e9))));
}

void TraceArea::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::white);
    const double vh = viewport()->height();
    const rectT<double> v = visibleRect();
    kv::QtCanvas canvas(painter, true, vh);
    canvas.translate(-v.o.x, -v.o.y);
    const QRect q = event->rect();
    const kv::CanvasRect dirty{v.o.x + q.x(), v.o.y + (vh - q.y() - q.height()), double(q.width()),
                               double(q.height())};
    const kv::CanvasRect shown{v.o.x, v.o.y, v.s.x, v.s.y};
    EEGPlotView::drawRect(canvas, owner_->model(), {0, 0, size_.x, size_.y}, dirty, kForeground, &shown, &rows_);
}

void TraceArea::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRanges();
    owner_->layoutAxes();
}

void TraceArea::scrollContentsBy(int, int)
{
    viewport()->update();
    owner_->axisX()->update();
    owner_->axisY()->update();
}

void TraceArea::mousePressEvent(QMouseEvent* event)
{
    downAt_ = event->position().toPoint();
    downOrigin_ = visibleRect().o;
}

void TraceArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        // the traces follow the mouse (y runs upward in the document)
        const QPoint d = p - downAt_;
        scrollToPoint({downOrigin_.x - d.x(), downOrigin_.y + d.y()});
    }
    mouseX_ = visibleRect().o.x + p.x();
    owner_->axisX()->update();
    owner_->videoPicture()->update();
}

void TraceArea::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    if (mouseX_) {
        mouseX_.reset();
        owner_->axisX()->update();
    }
}

bool TraceArea::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave && mouseX_) {
        mouseX_.reset();
        owner_->axisX()->update();
        owner_->videoPicture()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void AxisX::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter, true, height());
    TraceArea* t = owner_->traceArea();
    const rectT<double> v = t->visibleRect();
    std::optional<EEGPlotViewAxisX::Mouse> mouse;
    if (t->mouseX())
        mouse = EEGPlotViewAxisX::Mouse{*t->mouseX(), *t->mouseX() - v.o.x};
    EEGPlotViewAxisX::drawRect(canvas, owner_->model(), width(), height(), t->documentSize().x,
                               {v.o.x, v.o.y, v.s.x, v.s.y}, mouse, kForeground);
}

void AxisY::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter, true, height());
    TraceArea* t = owner_->traceArea();
    const rectT<double> v = t->visibleRect();
    const double top = t->documentSize().y - owner_->model().vMargin() - v.o.y;
    EEGPlotViewAxisY::drawRect(canvas, owner_->model(), width(), top, kForeground, height());
}

void VideoPicture::paintEvent(QPaintEvent*)
{
    // the frame at the mouse's time while it is over the traces, else the middle one
    TraceArea* t = owner_->traceArea();
    const double w = t->documentSize().x;
    const kv::host::Image* image = nullptr;
    if (t->mouseX() && w != 0 && owner_->model().reader())
        image = owner_->video().pictureAt(owner_->model().totalDurationSec() * *t->mouseX() / std::fabs(w),
                                          owner_->model().reader()->recordingStart());
    else
        image = owner_->video().picture();
    if (!image)
        return;
    QPainter painter(this);
    kv::QtCanvas canvas(painter, true, height());
    kv::CanvasImage pixels;
    pixels.data = image->rgba.data();
    pixels.width = image->width;
    pixels.height = image->height;
    pixels.bytesPerRow = std::ptrdiff_t(image->width) * 4;
    pixels.format = kv::PixelFormat::RGBA8888;
    canvas.drawImage({0, 0, double(width()), double(height())}, pixels);
}

} // namespace eegviewer
