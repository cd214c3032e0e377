#include "layout/LayoutViewNS.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPdfWriter>
#include <QPaintEngine>
#include <QPainter>
#include <QColorDialog>
#include <QFontDialog>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>
#include <QPrintDialog>
#include <QPageLayout>
#include <QPrinter>
#include <QScrollArea>
#include <QTimer>
#include <QScrollBar>
#include <QSpinBox>
#include <QUrl>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <limits>
#include <random>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/windowT.h"
#include "layout/LayoutHostNS.h"
#include "platform/fileIO.h"
#include "platform/jobProgress.h"
#include "platform/keyed_archive.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtPdfImages.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

// A paint device that draws nothing and adds up how much a drawing holds, as
// a page of a PDF file would hold it: 16 bytes a point of its paths, its
// pictures' pixels, 16 bytes a character of its text.
class DrawingSizeEngine : public QPaintEngine {
public:
    DrawingSizeEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    qint64 bytes = 0;
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap& pm, const QRectF&) override
    {
        bytes += qint64(pm.width()) * pm.height() * 4;
    }
    void drawTiledPixmap(const QRectF&, const QPixmap& pm, const QPointF&) override
    {
        bytes += qint64(pm.width()) * pm.height() * 4;
    }
    void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override
    {
        bytes += image.sizeInBytes();
    }
    void drawPath(const QPainterPath& path) override { bytes += 16 * qint64(path.elementCount()); }
    void drawPolygon(const QPointF*, int n, PolygonDrawMode) override { bytes += 16 * qint64(n); }
    void drawPolygon(const QPoint*, int n, PolygonDrawMode) override { bytes += 16 * qint64(n); }
    void drawLines(const QLineF*, int n) override { bytes += 32 * qint64(n); }
    void drawLines(const QLine*, int n) override { bytes += 32 * qint64(n); }
    void drawRects(const QRectF*, int n) override { bytes += 32 * qint64(n); }
    void drawRects(const QRect*, int n) override { bytes += 32 * qint64(n); }
    void drawEllipse(const QRectF&) override { bytes += 64; }
    void drawEllipse(const QRect&) override { bytes += 64; }
    void drawPoints(const QPointF*, int n) override { bytes += 16 * qint64(n); }
    void drawPoints(const QPoint*, int n) override { bytes += 16 * qint64(n); }
    void drawTextItem(const QPointF&, const QTextItem& t) override { bytes += 16 * qint64(t.text().size()) + 16; }
};

class DrawingSizeDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine_; }
    qint64 bytes() const { return engine_.bytes; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return 1 << 24;
        case PdmWidthMM:
        case PdmHeightMM:
            return int((1 << 24) * 25.4 / 72);
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 72;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    mutable DrawingSizeEngine engine_;
};


// Writes a PDF of pages of one size into file; false when it is not whole,
// also when draw answers false (it stopped before the last page) or the
// writing of the placed pages was stopped by finishing (told the fraction
// done, see QtPdfCanvas::finish).
bool writePdf(const std::string& file, kv::CanvasSize page, const std::function<bool(kv::QtPdfCanvas&)>& draw,
              const std::function<bool(double)>& finishing = {})
{
    bool written = false;
    {
        kv::QtPdfCanvas c(QString::fromStdString(file), page);
        if (c.isValid()) {
            const bool drawn = draw(c);
            written = drawn && c.finish(finishing);
        }
    }
    // The PDF writer does not report a write that fell short.
    return written && kv::isWholePdf(file);
}

// Writes a PDF of one page size through a temporary file beside path, which
// replaces path only when whole: a file that cannot be written leaves what
// stood at its name as it was, and no temporary file behind (one left by a run
// that was ended meanwhile goes at the next start). 0, or the errno value of
// kv::writePdfReplacing (ENOSPC when the disk filled before it was whole).
int writePdfReplacing(const std::string& path, kv::CanvasSize page, const std::function<bool(kv::QtPdfCanvas&)>& draw,
                      const std::function<bool(double)>& finishing = {})
{
    return kv::writePdfReplacing(path, [&](const std::string& file) { return writePdf(file, page, draw, finishing); });
}

// The export's answer for a PDF write's errno value, as the other windows'
// writers answer theirs: the file system's code for a cause it names (a full
// disk, a read-only volume, a folder at the name, a name too long ...), which
// the caller turns into its sentence; "export error!" for a file that came out
// incomplete for no cause the system names.
int pdfExportStatus(int written)
{
    if (written == 0)
        return 0;
    const kvStatus code = macErrorFromErrno(written);
    return code == kMacIOErr ? int(errorf("export error!")) : int(code);
}

std::string typeOf(const char* suffix)
{
    return applicationIdentifier() + suffix;
}

// A token of this run of the program: records that carry it came from here.
const std::string& processToken()
{
    static const std::string t = [] {
        std::random_device rd;
        return std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd());
    }();
    return t;
}

LayoutRect normalized(const LayoutRect& r)
{
    return {r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)};
}

bool intersects(const LayoutRect& a, const LayoutRect& b)
{
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

LayoutRect grown(const LayoutRect& r, double d)
{
    const LayoutRect n = normalized(r);
    return {n.x - d, n.y - d, n.width + 2 * d, n.height + 2 * d};
}

bool isRegularFile(const std::string& p)
{
    const QFileInfo f(QString::fromStdString(p));
    return f.exists() && f.isFile() && !f.isSymLink();
}

// A folder the layout reads as one document: a rich-text package.
bool isRichTextPackage(const std::string& p)
{
    const QFileInfo f(QString::fromStdString(p));
    return f.isDir() && !f.isSymLink() && f.suffix().compare(QLatin1String("rtfd"), Qt::CaseInsensitive) == 0;
}

// The program's family name rides along in the character format, so that a
// family the system maps to another one is written back as it was read.
// The colour likewise, as long as the characters keep it.
constexpr int kFamilyProperty = QTextFormat::UserProperty + 1;
constexpr int kColourProperty = QTextFormat::UserProperty + 2;

QTextCharFormat charFormatOf(const kv::Font& f, const std::optional<kv::Color>& colour, double zoom)
{
    QTextCharFormat fmt;
    fmt.setFont(kv::QtCanvas::toQFont(kv::Font{f.family, f.size * zoom, f.bold, f.italic}));
    fmt.setProperty(kFamilyProperty, QString::fromStdString(f.family));
    if (colour) {
        fmt.setForeground(kv::QtCanvas::toQColor(*colour));
        fmt.setProperty(kColourProperty, QVariantList{colour->red, colour->green, colour->blue, colour->alpha});
    }
    return fmt;
}

// The text's runs as the editor's characters (sizes times the zoom).
void fillEditor(QTextEdit* ed, const kv::AttributedString& text, double zoom)
{
    ed->clear();
    QTextCursor c(ed->document());
    const kv::Font fallback = LayoutElementText::defaultFont();
    for (const kv::TextRun& run : text.runs())
        c.insertText(QString::fromStdString(run.text),
                     charFormatOf(run.attributes.font.value_or(fallback), run.attributes.color, zoom));
    if (text.empty())
        ed->setCurrentCharFormat(charFormatOf(fallback, std::nullopt, zoom));
    ed->moveCursor(QTextCursor::End);
}

kv::TextAttributes attributesOf(const QTextCharFormat& f, double zoom)
{
    kv::TextAttributes a;
    const QFont q = f.font();
    kv::Font font;
    font.family = f.hasProperty(kFamilyProperty) ? f.stringProperty(kFamilyProperty).toStdString()
                                                 : q.family().toStdString();
    font.size = std::round((q.pointSizeF() > 0 ? q.pointSizeF() : 12 * zoom) / zoom * 100) / 100;
    font.bold = q.bold();
    font.italic = q.italic();
    a.font = font;
    if (f.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor c = f.foreground().color();
        a.color = kv::QtCanvas::fromQColor(c);
        const QVariantList kept = f.property(kColourProperty).toList();
        if (kept.size() == 4) {
            const kv::Color k{kept[0].toDouble(), kept[1].toDouble(), kept[2].toDouble(), kept[3].toDouble()};
            if (kv::QtCanvas::toQColor(k) == c)
                a.color = k;
        }
    }
    return a;
}

// The editor's characters as runs (paragraphs joined by line feeds).
kv::AttributedString textOfEditor(const QTextEdit* ed, double zoom)
{
    kv::AttributedString out;
    const QTextDocument* d = ed->document();
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
        if (b != d->begin())
            out.append("\n", out.lastAttributes());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            if (fr.isValid())
                out.append(fr.text().toStdString(), attributesOf(fr.charFormat(), zoom));
        }
    }
    return out;
}

// The in-place editor of a text: the text view's own menu, with the font and
// colour panels for the selected characters.
class LayoutTextEditor : public QTextEdit {
public:
    LayoutTextEditor(LayoutViewNS* canvas) : QTextEdit(canvas), canvas_(canvas) {}

protected:
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        std::unique_ptr<QMenu> m(createStandardContextMenu(e->pos()));
        m->addSeparator();
        QAction* font = m->addAction(QStringLiteral("Show Fonts"));
        QAction* colours = m->addAction(QStringLiteral("Show Colors"));
        QAction* chosen = m->exec(e->globalPos());
        if (chosen == font) {
            bool ok = false;
            const QFont present = currentCharFormat().font();
            const QFont q = QFontDialog::getFont(&ok, present, this);
            if (ok)
                canvas_->changeFontOfEditedText(kv::Font{q.family().toStdString(),
                                                         q.pointSizeF() / canvas_->zoom(), q.bold(), q.italic()});
        } else if (chosen == colours) {
            const QColor c = QColorDialog::getColor(currentCharFormat().foreground().color(), this);
            if (c.isValid()) {
                QTextCharFormat f;
                f.setForeground(c);
                mergeCurrentCharFormat(f);
            }
        }
    }

private:
    LayoutViewNS* canvas_;
};

} // namespace

std::function<LayoutViewNS::DragEnd(LayoutViewNS*, QMimeData*, const QPixmap&, QPoint)> LayoutViewNS::dragSession;

LayoutViewNS::LayoutViewNS(LayoutController* doc, QWidget* parent) : QWidget(parent), doc_(doc)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (doc_)
        doc_->view = this;
    adjustFrameSize();
}

LayoutViewNS::~LayoutViewNS()
{
    // The players go with the window.
    for (const std::weak_ptr<LayoutElement>& w : live_)
        if (const LayoutElementRef e = w.lock())
            e->view_.reset();
    if (doc_ && doc_->view == this)
        doc_->view = nullptr;
}

// ---------------------------------------------------------------- live views

void LayoutViewNS::scheduleLiveViews()
{
    if (liveViewsScheduled_)
        return;
    liveViewsScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        liveViewsScheduled_ = false;
        updateLiveViews();
    });
}

std::vector<LayoutElementRef> LayoutViewNS::liveElements() const
{
    std::vector<LayoutElementRef> out;
    for (const std::weak_ptr<LayoutElement>& w : live_)
        if (LayoutElementRef e = w.lock(); e && e->view_)
            out.push_back(e);
    return out;
}

void LayoutViewNS::updateLiveViews()
{
    if (!doc_)
        return;
    // What the window shows of the canvas: the scroll area's viewport.
    QRect seen = rect();
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
        seen = QRect(mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size()).intersected(rect());
    const double z = zoom();
    const LayoutRect visible{seen.x() / z, seen.y() / z, seen.width() / z, seen.height() / z};
    const bool onScreen = isVisible() && !seen.isEmpty();
    // Views of elements that left the layout go.
    std::vector<std::weak_ptr<LayoutElement>> kept;
    for (const std::weak_ptr<LayoutElement>& w : live_) {
        const LayoutElementRef e = w.lock();
        if (!e || !e->view_)
            continue;
        if (!doc_->contains(e.get())) {
            e->view_.reset();
            continue;
        }
        kept.push_back(w);
    }
    live_ = std::move(kept);
    for (const LayoutElementRef& e : doc_->elements) {
        const bool inSight = onScreen && intersects(e->effectiveDestRect(), visible) &&
                             !(track_.duringDrag &&
                               std::find(track_.targets.begin(), track_.targets.end(), e) != track_.targets.end());
        if (!e->view_) {
            if (!inSight || !e->wantsLiveView())
                continue;
            e->view_ = e->makeLiveView();
            if (!e->view_)
                continue;
            live_.push_back(e);
        }
        e->view_->place(e->destRect, z);
        e->view_->setShown(inSight);
    }
}

void LayoutViewNS::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    scheduleLiveViews();  // scrolled
}

void LayoutViewNS::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    for (const LayoutElementRef& el : liveElements())
        el->view_->setShown(false);
}

void LayoutViewNS::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Scrolled, the live views follow what is in sight.
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
        area && !scrollWatched_) {
        scrollWatched_ = true;
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleLiveViews(); });
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleLiveViews(); });
    }
    scheduleLiveViews();
}

// ---------------------------------------------------------------- LayoutCanvas

void LayoutViewNS::setNeedsDisplay(const LayoutRect& r)
{
    const LayoutRect n = normalized(r);
    const double z = zoom();
    update(QRectF(n.x * z - 1, n.y * z - 1, n.width * z + 2, n.height * z + 2).toAlignedRect());
}

void LayoutViewNS::adjustFrameSize()
{
    if (!doc_)
        return;
    const LayoutRect p = doc_->printedRect();
    const double z = zoom();
    QSize s(int(std::ceil(std::max(p.maxX(), 1.0) * z)), int(std::ceil(std::max(p.maxY(), 1.0) * z)));
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
        s = s.expandedTo(area->viewport()->size());
    if (size() != s)
        resize(s);
}

LayoutRect LayoutViewNS::frame() const
{
    const double z = zoom();
    return {0, 0, width() / z, height() / z};
}

void LayoutViewNS::setFrameOrigin(LayoutPoint p)
{
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr)) {
        area->horizontalScrollBar()->setValue(int(p.x * zoom()));
        area->verticalScrollBar()->setValue(int(p.y * zoom()));
    }
}

void LayoutViewNS::setScale(double)
{
    adjustFrameSize();
    update();
    scheduleLiveViews();
}

std::optional<kv::host::Rect> LayoutViewNS::windowFrame() const
{
    QWidget* w = window();
    if (!w || w == this)
        return std::nullopt;
    const QRect g = w->geometry();
    return kv::host::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void LayoutViewNS::setWindowFrame(const kv::host::Rect& r)
{
    QWidget* w = window();
    if (!w || w == this || !(r.w >= 50) || !(r.h >= 50))
        return;
    // A frame read from a file: on the screen, whatever numbers it holds.
    w->setGeometry(kv::qt::storedGeometryOnScreen(r.x, r.y, r.w, r.h));
}

void LayoutViewNS::deselectAll()
{
    if (doc_)
        doc_->deSelectAll();
    update();
}

LayoutRect LayoutViewNS::visibleLayoutRect() const
{
    const QRect v = visibleRegion().boundingRect();
    const double z = zoom();
    if (v.isEmpty())
        return frame();
    return {v.x() / z, v.y() / z, v.width() / z, v.height() / z};
}

// ---------------------------------------------------------------- drawing

void LayoutViewNS::drawLayout(kv::Canvas& c, const LayoutRect& d, bool toScreen)
{
    if (!doc_)
        return;
    const double pw = LayoutController::kPageWidth, ph = LayoutController::kPageHeight;
    c.setShouldAntialias(false);
    if (toScreen) {
        doc_->setupPageMap();
        // The pages under the drawn part, numbered as the map numbers them.
        const std::int64_t c0 = LayoutController::pageNumber(std::floor(d.minX() / pw));
        const std::int64_t c1 = LayoutController::pageNumber(std::ceil(d.maxX() / pw));
        const std::int64_t r0 = LayoutController::pageNumber(std::floor(d.minY() / ph));
        const std::int64_t r1 = LayoutController::pageNumber(std::ceil(d.maxY() / ph));
        for (std::int64_t j = r0; j < r1; ++j)
            for (std::int64_t i = c0; i < c1; ++i) {
                const bool used = doc_->pageMap.at(i - doc_->pageMapOrigin[0], j - doc_->pageMapOrigin[1]);
                c.setFillColor(used ? kv::Color::white() : kv::Color{0.5, 0.5, 0.5, 1});
                c.fillRect({double(i) * pw, double(j) * ph, pw, ph});
            }
        kv::CanvasStateScope s(c);
        c.setStrokeColor({0.33, 0.33, 0.33, 1});
        c.setLineWidth(1);
        c.setLineDash(0, {1, 10});
        for (std::int64_t i = c0 + 1; i <= c1; ++i)
            c.strokeLine(double(i) * pw, double(r0) * ph, double(i) * pw, double(r1) * ph);
        for (std::int64_t j = r0 + 1; j <= r1; ++j)
            c.strokeLine(double(c0) * pw, double(j) * ph, double(c1) * pw, double(j) * ph);
    }
    kv::CanvasPath active, inactive;
    std::vector<LayoutElementRef> list;
    std::uint32_t flags = 0;
    for (const LayoutElementRef& e : doc_->elements) {
        if (e->isSelected())
            flags = e->addSelectionFlag(flags);
        // The elements of a running drag session show only in its picture.
        if (toScreen && track_.duringDrag &&
            std::find(track_.targets.begin(), track_.targets.end(), e) != track_.targets.end())
            continue;
        if (!intersects(grown(e->effectiveDestRect(), 12), d)) {
            e->releaseReconstructableImage();
            continue;
        }
        list.push_back(e);
        e->addEdgeLines(active, inactive);
    }
    c.setShouldAntialias(true);
    for (const LayoutElementRef& e : list)
        if (!toScreen || !e->isSelected())
            e->drawWithRotation(c, e->destRect, false, !toScreen, false);
    if (!toScreen)
        return;
    for (const LayoutElementRef& e : list)
        if (e->isSelected())
            e->drawWithRotation(c, e->destRect, false, false, false);
    if (!active.isEmpty() && !pencilDrawing_) {
        kv::CanvasStateScope s(c);
        c.setLineWidth(1 / zoom());
        c.setStrokeColor(kv::host::host() && kv::host::host()->isDarkAppearance() ? kv::Color{0.36, 0.48, 0.6, 1}
                                                                                  : kv::Color{0.6, 0.8, 1.0, 1});
        c.strokePath(active);
    }
    if (track_.selecting && track_.sw) {
        kv::CanvasStateScope s(c);
        c.setStrokeColor({0.5, 0.5, 0.5, 1});
        c.setLineWidth(1 / zoom());
        c.strokeRect(normalized({box_.o.x, box_.o.y, box_.s.x, box_.s.y}));
    }
    if (selectionFlagsDrawn)
        selectionFlagsDrawn(flags);
}

bool LayoutViewNS::event(QEvent* e)
{
    // A pinch adds its magnification to the zoom.
    if (e->type() == QEvent::NativeGesture && doc_) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            doc_->setZoom(doc_->zoom() + g->value());
            return true;
        }
    }
    return QWidget::event(e);
}

void LayoutViewNS::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    kv::QtCanvas c(p);
    kv::CurrentCanvasScope current(c);
    const double z = zoom();
    c.scale(z, z);
    const QRect r = e->rect();
    drawLayout(c, {r.x() / z, r.y() / z, r.width() / z, r.height() / z}, true);
    scheduleLiveViews();
}

QImage LayoutViewNS::imageOfElements(const std::vector<LayoutElementRef>& list)
{
    if (list.empty())
        return {};
    const LayoutRect u = LayoutController::circumscribingRect(list);
    QImage img(std::max(1, int(std::ceil(u.width))), std::max(1, int(std::ceil(u.height))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    kv::QtImageCanvas c(img);
    doc_->drawElementsImage(c, list);
    return img;
}

namespace {

// The canvas of drawingBytes: a picture its owner holds, and a stored PDF
// page, go into a PDF file once however many pages show them, so a further
// page repeats only a reference to them; other pictures are copied for each
// page and count their pixels.
class DrawingSizeCanvas : public kv::QtCanvas {
public:
    DrawingSizeCanvas(QPainter& p, qint64& bytes) : kv::QtCanvas(p), bytes_(bytes) {}
    void drawImage(const kv::CanvasRect& r, const kv::CanvasImage& image) override
    {
        pictures = true;
        if (image.owner)
            bytes_ += kReferenceBytes;
        else
            kv::QtCanvas::drawImage(r, image);
    }
    void drawMask(const kv::CanvasRect& r, const kv::CanvasMask& mask) override
    {
        pictures = true;
        kv::QtCanvas::drawMask(r, mask);
    }
    bool drawPdfPage(const kv::CanvasRect&, const std::shared_ptr<const std::vector<std::uint8_t>>& pdf) override
    {
        if (!pdf)
            return false;
        pictures = true;
        bytes_ += kReferenceBytes;
        return true;
    }
    // Whether the drawing holds pictures or stored pages.
    bool pictures = false;

private:
    static constexpr qint64 kReferenceBytes = 64;
    qint64& bytes_;
};

// How much a page repeats of the element's drawing (see drawingBytes), and
// whether the drawing holds pictures or stored pages.
std::int64_t drawingCost(LayoutElement& e, bool& pictures)
{
    DrawingSizeDevice device;
    QPainter p(&device);
    qint64 references = 0;
    {
        // The canvas gives the painter back its states before the painter ends.
        DrawingSizeCanvas c(p, references);
        e.drawWithRotation(c, e.destRect, false, true, false);
        pictures = c.pictures;
    }
    p.end();
    return device.bytes() + references;
}

// A one-page PDF of box.width x box.height points in memory, drawn by draw on
// a canvas whose origin is the page's top-left corner; empty when it could not
// be written. For drawings of paths and text only: pictures and stored pages
// go into a file through the PDF canvas, which encodes and places them.
// The bytes of a PDF written in memory, none when it is not whole.
std::vector<std::uint8_t> wholePdf(const QByteArray& b)
{
    if (!b.startsWith("%PDF-") || !b.trimmed().endsWith("%%EOF"))
        return {};
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

std::vector<std::uint8_t> pdfInMemory(kv::CanvasSize page, const std::function<void(kv::Canvas&)>& draw)
{
    QByteArray b;
    {
        QBuffer buffer(&b);
        if (!buffer.open(QIODevice::WriteOnly))
            return {};
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(page.width, page.height), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p;
        if (!p.begin(&writer))
            return {};
        {
            kv::QtCanvas c(p, false, page.height);
            draw(c);
        }
        p.end();
    }
    return wholePdf(b);
}

// A PDF of pages of one size in memory, drawn by draw on a PDF canvas (as
// writePdf draws them into a file; see QtPdfCanvas for what it leaves to a
// file); empty when it could not be written or draw answered false.
std::vector<std::uint8_t> pdfOfPagesInMemory(kv::CanvasSize page, const std::function<bool(kv::QtPdfCanvas&)>& draw)
{
    QByteArray b;
    {
        QBuffer buffer(&b);
        if (!buffer.open(QIODevice::WriteOnly))
            return {};
        kv::QtPdfCanvas c(&buffer, page);
        if (!c.isValid() || !draw(c) || !c.finish())
            return {};
    }
    return wholePdf(b);
}

} // namespace

std::int64_t LayoutViewNS::drawingBytes(LayoutElement& e)
{
    bool pictures = false;
    return drawingCost(e, pictures);
}

bool LayoutViewNS::formCostsLess(std::int64_t bytes, int pages)
{
    return pages > 1 && double(bytes) * double(pages - 1) > double(kFormBytes);
}

namespace {

// Whether two drawn bounds meet, also when they only touch.
bool boundsMeet(const LayoutRect& a, const LayoutRect& b)
{
    return a.minX() <= b.maxX() && b.minX() <= a.maxX() && a.minY() <= b.maxY() && b.minY() <= a.maxY();
}

// The drawn bounds of the elements walked so far, by square cells of the
// layout, for asking whether an element drawn after a given one and not of a
// given group may overlap a drawing. Each cell keeps runs of elements one
// after another in the layout's order, a run's elements of one group (or of
// none) and its bounds all of theirs, so that a group's own elements are
// passed over a run at a time.
class DrawnBoundsIndex {
public:
    static constexpr double kCell = 32;
    static constexpr int kMostCells = 64;

    // The cells of b, false for bounds over more than kMostCells cells.
    static bool cellsOf(const LayoutRect& b, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1)
    {
        const auto cell = [](double v) { return std::int64_t(std::clamp(std::floor(v / kCell), -1e9, 1e9)); };
        if (!std::isfinite(b.x + b.y + b.width + b.height))
            return false;
        x0 = cell(b.minX());
        y0 = cell(b.minY());
        x1 = cell(b.maxX());
        y1 = cell(b.maxY());
        return (x1 - x0 + 1) * (y1 - y0 + 1) <= kMostCells;
    }
    // Adds element n (after every element added before) of group (-1: none).
    void add(const LayoutRect& b, std::uint32_t n, int group)
    {
        std::int64_t x0, y0, x1, y1;
        if (!cellsOf(b, x0, y0, x1, y1))
            return;
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                std::vector<Run>& runs = cells_[key(x, y)];
                if (!runs.empty() && runs.back().group == group) {
                    runs.back().last = n;
                    LayoutRect& u = runs.back().bounds;
                    const double ux = std::min(u.minX(), b.minX()), uy = std::min(u.minY(), b.minY());
                    u = {ux, uy, std::max(u.maxX(), b.maxX()) - ux, std::max(u.maxY(), b.maxY()) - uy};
                } else {
                    runs.push_back({group, n, b});
                }
            }
    }
    // Whether an element added after element `after` and not of group `group`
    // has bounds that meet b (b over at most kMostCells cells).
    bool meets(const LayoutRect& b, std::uint32_t after, int group) const
    {
        std::int64_t x0, y0, x1, y1;
        if (!cellsOf(b, x0, y0, x1, y1))
            return true;
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                const auto at = cells_.find(key(x, y));
                if (at == cells_.end())
                    continue;
                for (auto run = at->second.rbegin(); run != at->second.rend() && run->last > after; ++run)
                    if (run->group != group && boundsMeet(run->bounds, b))
                        return true;
            }
        return false;
    }

private:
    struct Run {
        int group;
        std::uint32_t last;
        LayoutRect bounds;
    };
    static std::int64_t key(std::int64_t x, std::int64_t y) { return (y << 32) ^ (x & 0xffffffff); }
    std::unordered_map<std::int64_t, std::vector<Run>> cells_;
};

} // namespace

int LayoutViewNS::formsOfElementsAcrossPages(const std::string& path, PageForms& forms,
                                              const std::function<bool(double)>& between)
{
    forms.clear();
    std::shared_ptr<kv::PdfSpool> spool;
    const auto spooled = [&](const std::vector<std::uint8_t>& bytes, std::shared_ptr<const kv::SpooledPdf>& to,
                             bool readAhead) {
        // Kept in a file until placed: the forms together are about as large
        // as the file they go into.
        if (!spool && (spool = std::make_shared<kv::PdfSpool>(path))->error() != 0)
            return spool->error();
        to = kv::PdfSpool::add(spool, bytes, readAhead);
        return to ? 0 : spool->error() ? spool->error() : EIO;
    };
    doc_->setupPageMap();
    const LayoutController::UsedPages used = doc_->usedPagesOfElements();
    const std::size_t count = doc_->elements.size();
    // Small drawings over the same pages, one after another in the layout's
    // order or with nothing drawn between them that may overlap them, are
    // drawn together as one form (a group), at the place of the first of
    // them: drawn on their pages each, such drawings repeat more than a form
    // of them all costs, and the file shows the same as when each is drawn in
    // its place. A drawing that something drawn after the group's first
    // element may overlap begins a group of its own. Only drawings and lines,
    // whose drawn bounds are known without drawing them and which hold no
    // pictures, go into groups; what any element draws on a page stays on it.
    struct Group {
        std::vector<std::uint32_t> members;
        std::int64_t bytes = 0;
        LayoutRect box;
        int pages = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, int> openGroup; // by the pages of its elements
    DrawnBoundsIndex drawn;
    // Of each page, the last element drawn on it whose bounds are not known
    // (or too large for the index); none yet: -1.
    std::vector<std::int64_t> lastUnknown(used.rects.size(), -1);
    for (std::size_t n = 0; n < count; ++n) {
        if (between && n > 0 && !between(0.5 * double(n) / double(count)))
            return ECANCELED;
        const LayoutElementRef& e = doc_->elements[n];
        // The pages the element is drawn on: a page shows whatever of it falls
        // on the page, also beyond its rectangle.
        const std::uint32_t* pages = used.pages.data() + used.first[n];
        const int crossed = int(used.first[n + 1] - used.first[n]);
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (int k = 0; k < crossed; ++k) {
            const LayoutRect& page = used.rects[pages[k]];
            x0 = std::min(x0, page.x);
            y0 = std::min(y0, page.y);
            x1 = std::max(x1, page.x + page.width);
            y1 = std::max(y1, page.y + page.height);
        }
        const LayoutRect box{x0, y0, x1 - x0, y1 - y0};
        // Drawn on each page, the drawing is repeated on every page past the
        // first; a form is written once and costs a document of its own. A
        // line, a frame or a picture is drawn on each of its pages; a long
        // path or a long text over several pages is a form. An element whose
        // drawing is known to be small enough is not drawn to measure it.
        std::int64_t bytes = -1, most = -1;
        bool pictures = false, own = false;
        if (crossed >= 2) {
            if (most = e->drawingBytesAtMost(); most >= 0 && !formCostsLess(most, crossed)) {
                bytes = most;
            } else {
                bytes = drawingCost(*e, pictures);
                own = formCostsLess(bytes, crossed);
            }
        }
        if (own) {
            // Drawn as a page shows it, with the box's top-left corner at the origin:
            // paths and text in memory, a drawing with pictures through a file.
            std::vector<std::uint8_t> pdf;
            if (!pictures) {
                pdf = pdfInMemory({box.width, box.height}, [&](kv::Canvas& c) {
                    c.translate(-box.x, -box.y);
                    e->drawWithRotation(c, e->destRect, false, true, false);
                });
                if (pdf.empty())
                    return EIO;
            } else {
                kv::NotedTemporaryFile temporary(path);
                if (temporary.path().empty())
                    return temporary.error();
                if (!writePdf(temporary.path(), {box.width, box.height},
                              [&](kv::QtPdfCanvas& c) {
                                  c.translate(-box.x, -box.y);
                                  e->drawWithRotation(c, e->destRect, false, true, false);
                                  return true;
                              }) ||
                    kv::readWholeFile(temporary.path(), pdf, std::numeric_limits<std::int64_t>::max()) != 0)
                    return EIO;
            }
            PageForm& f = forms[e.get()];
            f.box = box;
            if (const int st = spooled(pdf, f.pdf, false))
                return st;
        }
        // The group the element joins or begins, and the index of what is drawn.
        const std::optional<LayoutRect> bounds = e->drawnBoundsAtMost();
        std::int64_t cx0, cy0, cx1, cy1;
        const bool indexed = bounds && DrawnBoundsIndex::cellsOf(*bounds, cx0, cy0, cx1, cy1);
        int group = -1;
        if (crossed >= 2 && !own && !pictures && indexed && most >= 0) {
            const std::string key(reinterpret_cast<const char*>(pages), std::size_t(crossed) * sizeof *pages);
            const auto open = openGroup.find(key);
            // A group holds at most kGroupBytes of drawing: it is drawn in one step of the export.
            if (open != openGroup.end() && groups[std::size_t(open->second)].bytes + bytes <= kGroupBytes) {
                const std::uint32_t first = groups[std::size_t(open->second)].members.front();
                bool overlapped = drawn.meets(*bounds, first, open->second);
                for (int k = 0; k < crossed && !overlapped; ++k)
                    overlapped = lastUnknown[pages[k]] > std::int64_t(first);
                if (!overlapped)
                    group = open->second;
            }
            if (group < 0) {
                group = int(groups.size());
                groups.push_back({{}, 0, box, crossed});
                openGroup[key] = group;
            }
            groups[std::size_t(group)].members.push_back(std::uint32_t(n));
            groups[std::size_t(group)].bytes += bytes;
        }
        if (indexed)
            drawn.add(*bounds, std::uint32_t(n), group);
        else
            for (int k = 0; k < crossed; ++k)
                lastUnknown[pages[k]] = std::int64_t(n);
    }
    // The groups whose drawings repeated cost more than a form, as the pages
    // of a few documents, each of one page size and at most a few megabytes
    // of drawing, written as the export's pages are written.
    std::map<std::pair<double, double>, std::vector<std::vector<int>>> documents;
    std::size_t written = 0, toWrite = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& k = groups[g];
        if (k.members.size() < 2 || !formCostsLess(k.bytes, k.pages))
            continue;
        std::vector<std::vector<int>>& of = documents[{k.box.width, k.box.height}];
        std::int64_t in = 0;
        if (!of.empty())
            for (const int h : of.back())
                in += groups[std::size_t(h)].bytes;
        if (of.empty() || in + k.bytes > kGroupDocumentBytes)
            of.emplace_back();
        of.back().push_back(int(g));
        ++toWrite;
    }
    // Every element of the groups written holds an entry: make room for them at once.
    std::size_t entries = forms.size();
    for (const auto& [size, list] : documents)
        for (const std::vector<int>& document : list)
            for (const int g : document)
                entries += groups[std::size_t(g)].members.size();
    forms.reserve(entries);
    bool stopped = false;
    for (const auto& [size, list] : documents)
        for (const std::vector<int>& document : list) {
            // In memory (paths alone); a page a step: between two pages the
            // progress follows and the export may end.
            const std::vector<std::uint8_t> pdf =
                pdfOfPagesInMemory({size.first, size.second}, [&](kv::QtPdfCanvas& c) {
                    for (std::size_t p = 0; p < document.size(); ++p) {
                        if (between && !between(0.5 + 0.5 * double(written + p) / double(toWrite))) {
                            stopped = true;
                            return false;
                        }
                        if (p > 0 && !c.newPage())
                            return false;
                        const Group& k = groups[std::size_t(document[p])];
                        kv::CanvasStateScope s(c);
                        c.translate(-k.box.x, -k.box.y);
                        for (const std::uint32_t m : k.members) {
                            const LayoutElementRef& e = doc_->elements[m];
                            e->drawWithRotation(c, e->destRect, false, true, false);
                        }
                    }
                    return true;
                });
            if (pdf.empty())
                return stopped ? ECANCELED : EIO;
            // Read ahead while the pages are drawn: the placing then only writes their forms.
            std::shared_ptr<const kv::SpooledPdf> whole;
            if (const int st = spooled(pdf, whole, true))
                return st;
            for (std::size_t p = 0; p < document.size(); ++p) {
                const Group& k = groups[std::size_t(document[p])];
                auto page = std::make_shared<kv::SpooledPdf>(*whole);
                page->page = int(p);
                // The first element draws the form, the others are drawn by it.
                PageForm& f = forms[doc_->elements[k.members.front()].get()];
                f.box = k.box;
                f.pdf = std::move(page);
                f.group.reserve(k.members.size());
                for (const std::uint32_t m : k.members)
                    f.group.push_back(doc_->elements[m].get());
                for (std::size_t m = 1; m < k.members.size(); ++m)
                    forms[doc_->elements[k.members[m]].get()].box = k.box;
            }
            written += document.size();
        }
    return 0;
}

bool LayoutViewNS::drawPages(kv::Canvas& c, double paperWidth, double paperHeight, const PageForms* forms,
                             const std::function<bool(std::size_t, std::size_t)>& between)
{
    doc_->setupPageMap();
    const LayoutController::UsedPages used = doc_->usedPagesOfElements();
    const std::vector<LayoutRect>& pages = used.rects;
    // Every used page, row by row, scaled to fit the paper inside 2-point margins
    // and by the print scale ("LayoutViewPrintViewOptionScale", percent; 0 is full scale).
    const double margin = 2;
    const double factor = printScaleFactor();
    const double k = std::min((paperWidth - 2 * margin) / LayoutController::kPageWidth,
                              (paperHeight - 2 * margin) / LayoutController::kPageHeight) * factor;
    // Each element's form, looked up once for all the pages it is on.
    std::vector<const PageForm*> formOf;
    if (forms && !forms->empty())
        formOf.assign(doc_->elements.size(), nullptr);
    for (std::size_t i = 0; i < formOf.size(); ++i)
        if (const auto f = forms->find(doc_->elements[i].get()); f != forms->end())
            formOf[i] = &f->second;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        if (n > 0) {
            if (between && !between(n, pages.size()))
                return false;
            c.newPage();
        }
        const LayoutRect& r = pages[n];
        kv::CanvasStateScope s(c);
        c.translate(margin, margin);
        c.scale(k, k);
        c.translate(-r.x, -r.y);
        c.clipToRect(r);
        // The page's elements back to front; an element of forms as its form,
        // the elements of a group by the form its first element draws.
        for (const std::uint32_t i : used.elements[n]) {
            const LayoutElementRef& e = doc_->elements[i];
            if (const PageForm* f = formOf.empty() ? nullptr : formOf[i]) {
                if (!f->pdf)
                    continue;
                if (LayoutElement::drawPdfPage(c, f->pdf, f->box))
                    continue;
                // A canvas that takes no form draws a group's elements here, in their order.
                for (LayoutElement* m : f->group)
                    m->drawWithRotation(c, m->destRect, false, true, false);
                if (!f->group.empty())
                    continue;
            }
            e->drawWithRotation(c, e->destRect, false, true, false);
        }
    }
    return true;
}

int LayoutViewNS::refuseTooManyPages()
{
    const int count = doc_->usedPageCount();
    if (count > kMostPrintedPages)
        return int(errorf("The layout covers %@ pages, more than the %@ that are printed or exported as PDF: an "
                          "element lies far outside the pages.",
                          std::int64_t(count), std::int64_t(kMostPrintedPages)));
    return 0;
}

int LayoutViewNS::printToPdf(const std::string& path)
{
    if (!doc_ || doc_->elements.empty() || path.empty())
        return 0;
    if (doc_->exportingPdf)
        return int(errorf("The layout is being exported as PDF: export it again when that export has ended."));
    if (const int st = refuseTooManyPages())
        return st;
    // The pages are drawn here, on the main thread that owns the elements, one
    // after the other; between them the progress window follows, the program
    // answers, and the window's abort (or Ctrl+.) ends the export, which then
    // leaves no file and whatever stood at path as it was.
    const std::shared_ptr<kv::JobProgress> progress =
        kv::JobProgressHost::current().beginStepped("Exporting to " + kv::lastPathComponent(path) + "...");
    doc_->exportingPdf = true;
    struct Ending {
        LayoutController* doc;
        kv::JobProgress& progress;
        ~Ending()
        {
            doc->exportingPdf = false;
            progress.finish();
        }
    } ending{doc_, *progress};
    bool cancelled = false;
    const auto goOn = [&](double fraction) {
        progress->setFraction(fraction);
        progress->pass();
        cancelled = progress->aborted();
        return !cancelled;
    };
    // An element over many pages goes into the file once, not once a page.
    // The bar: the forms, the pages and the placing of the forms into the
    // file a third each, and the pages alone for a layout without forms.
    std::pmr::monotonic_buffer_resource formsMemory;
    PageForms forms(&formsMemory);
    const int made = formsOfElementsAcrossPages(path, forms, [&](double f) { return goOn(f / 3); });
    const double pagesFrom = forms.empty() ? 0 : 1.0 / 3, pagesShare = forms.empty() ? 1 : 1.0 / 3;
    // The pages are the paper of the program's page setup, the layout drawn
    // inside its printable area, as a print of it to a file.
    const QPageLayout& paper = kv::qt::sharedPageLayout();
    const QRectF sheet = paper.fullRect(QPageLayout::Point), area = paper.paintRect(QPageLayout::Point);
    const int written =
        made != 0 ? made
              : writePdfReplacing(
                    path, {sheet.width(), sheet.height()},
                    [&](kv::QtPdfCanvas& c) {
                        c.translate(area.left(), area.top());
                        const bool drawn = drawPages(c, area.width(), area.height(), &forms,
                                                     [&](std::size_t drawn, std::size_t count) {
                                                         return goOn(pagesFrom +
                                                                     pagesShare * double(drawn) / double(count));
                                                     });
                        // The canvas holds the forms it placed; each goes once it is in the file.
                        forms.clear();
                        return drawn;
                    },
                    [&](double f) { return goOn(2.0 / 3 + f / 3); });
    if (cancelled)
        return int(kStatusCancelled);
    return pdfExportStatus(written);
}

double LayoutViewNS::printScaleFactor()
{
    const double percent = Pref("LayoutViewPrintViewOptionScale", 0).doubleForKey(0);
    return percent > 0 ? percent / 100 : 1;
}

LayoutViewPrintViewController::LayoutViewPrintViewController(LayoutViewNS* layoutView, QWidget* parent)
    : QWidget(parent), layoutView_(layoutView)
{
    setWindowTitle(QStringLiteral("scale"));
    auto* row = new QHBoxLayout(this);
    row->addWidget(new QLabel(QStringLiteral("scale (%)"), this));
    field_ = new QSpinBox(this);
    field_->setObjectName(QStringLiteral("scale"));
    field_->setRange(0, 10000);
    field_->setSpecialValueText(QStringLiteral("100"));
    field_->setValue(int(scale()));
    row->addWidget(field_);
    row->addStretch(1);
    connect(field_, &QSpinBox::valueChanged, this, [this](int v) { setScale(v); });
}

double LayoutViewPrintViewController::scale() const
{
    return Pref("LayoutViewPrintViewOptionScale", 0).doubleForKey(0);
}

void LayoutViewPrintViewController::setScale(double percent)
{
    Pref("LayoutViewPrintViewOptionScale").setValue(kv::Value(percent));
    if (layoutView_)
        layoutView_->update();
}

int LayoutViewNS::print()
{
    if (!doc_ || doc_->elements.empty())
        return 0;
    if (const int st = refuseTooManyPages())
        return st;
    QPrinter printer;
    printer.setPageLayout(kv::qt::sharedPageLayout());
    QPrintDialog dialog(&printer, this);
    dialog.setOptionTabs({new LayoutViewPrintViewController(this)});
    if (dialog.exec() != QDialog::Accepted)
        return 257;
    kv::qt::sharedPageLayout() = printer.pageLayout();
    kv::QtPrinterCanvas c(printer);
    if (!c.isValid())
        return 256;
    // The printer's device units per point.
    const double unit = printer.resolution() / 72.0;
    c.scale(unit, unit);
    const QRectF paper = printer.pageRect(QPrinter::Point);
    drawPages(c, paper.width(), paper.height());
    return 0;
}

// ---------------------------------------------------------------- mouse

void LayoutViewNS::resetTrack()
{
    track_ = Track{};
}

void LayoutViewNS::press(LayoutPoint p, bool shift, bool doubleClick)
{
    endEditing();
    resetTrack();
    track_.mouse0 = p;
    if (pencilDrawing_)
        return;
    track_.target = doc_->whichElement(p, 8);
    if (track_.target) {
        track_.box0 = track_.target->destRect;
        track_.target->workingRect = track_.target->destRect;
        box_.mode = track_.target->keepShapeInDrag() ? 1 : 0;
    } else {
        box_.mode = 0;
    }
    if (doubleClick) {
        if (!track_.target) {
            const LayoutRect v = visibleLayoutRect();
            const double x = p.x - 10;
            const double w = std::min(v.maxX() - x, LayoutController::kPageWidth - std::fmod(x, LayoutController::kPageWidth));
            const kv::CanvasSize size{std::max(40.0, w - 20), 20};
            const std::string empty;
            auto t = std::static_pointer_cast<LayoutElementText>(doc_->addText(&empty, nullptr, {x, p.y - 10}, &size));
            if (t)
                beginEditing(t);
        } else if (auto t = std::dynamic_pointer_cast<LayoutElementText>(track_.target);
                   t && !t->gracePeriodForLabnoteExpired()) {
            beginEditing(t);
        } else if (!track_.target->handleDoubleClick()) {
            doc_->select({track_.target});
        }
        resetTrack();
        update();
        return;
    }
    for (const LayoutElementRef& e : doc_->elements)
        e->defocus();
    if (!track_.target) {
        track_.sw = true;
        track_.selecting = true;
        box_.beginTracking(true, p.x, p.y, 8);
        if (!shift)
            doc_->deSelectAll();
        update();
        return;
    }
    track_.targets.push_back(track_.target);
    if (track_.target->isSelected() || shift)
        for (const LayoutElementRef& e : doc_->selectedElements())
            if (e != track_.target) {
                e->workingRect = e->destRect;
                track_.targets.push_back(e);
            }
    if (track_.targets.size() == 1)
        if (auto line = std::dynamic_pointer_cast<LayoutElementLine>(track_.target)) {
            track_.lineElement = line;
            line->workingRect = line->destRect;
            line->mouseDown(p);
            update();
            return;
        }
    track_.sw = true;
    const LayoutRect& r = track_.target->destRect;
    box_ = trackingRectT<double>(r.x, r.y, r.width, r.height);
    box_.mode = track_.target->keepShapeInDrag() ? 1 : 0;
    track_.rotationDeg = track_.target->rotationDeg;
    if (track_.target->rotationAvail() && track_.target->hitsRotationHandle(p)) {
        track_.isRotate = true;
        setCursor(Qt::CrossCursor);
    } else {
        const LayoutPoint q = track_.target->toElementFrame(p);
        const int grip = box_.beginTracking(false, q.x, q.y, 8);
        track_.isDrag = grip == 1;
        setCursor(track_.isDrag ? Qt::ClosedHandCursor : Qt::CrossCursor);
    }
    update();
}

void LayoutViewNS::drag(LayoutPoint p, bool shift)
{
    ++track_.dragCount;
    if (pencilDrawing_) {
        std::shared_ptr<LayoutElementDraw> e = pencilElement_.lock();
        if (!e || std::find(doc_->elements.begin(), doc_->elements.end(), e) == doc_->elements.end()) {
            e = std::make_shared<LayoutElementDraw>(doc_);
            e->autoPosition = false;
            doc_->addDraw(e, false);
            pencilElement_ = e;
        }
        if (track_.dragCount == 1)
            e->path.moveTo(track_.mouse0.x, track_.mouse0.y);
        const LayoutPoint from = e->path.isEmpty() ? p : e->path.currentPoint();
        if (e->path.isEmpty())
            e->path.moveTo(p.x, p.y);
        else
            e->path.lineTo(p.x, p.y);
        e->setupDestRect();
        doc_->isDirty = true;
        const double g = e->lineWidth + 1;
        setNeedsDisplay({std::min(from.x, p.x) - g, std::min(from.y, p.y) - g, std::abs(p.x - from.x) + 2 * g,
                         std::abs(p.y - from.y) + 2 * g});
        setNeedsDisplay(grown(e->destRect, 2));
        return;
    }
    if (track_.lineElement) {
        track_.lineElement->mouseDragged(p);
        return;
    }
    if (!track_.sw)
        return;
    setNeedsDisplay(grown({box_.o.x, box_.o.y, box_.s.x, box_.s.y}, 20));
    if (!track_.target) {
        box_.trackTo(p.x, p.y, 0, 0);
        const LayoutRect b = normalized({box_.o.x, box_.o.y, box_.s.x, box_.s.y});
        for (const LayoutElementRef& e : doc_->elements) {
            const bool in = intersects(e->destRect, b);
            if (e->isSelected() != in)
                e->setSelected(in);
        }
        setNeedsDisplay(grown(b, 20));
        return;
    }
    LayoutRect nr;
    if (track_.isRotate) {
        const double cx = track_.box0.x + track_.box0.width / 2, cy = track_.box0.y + track_.box0.height / 2;
        double deg = (std::atan2(p.y - cy, p.x - cx) + M_PI / 2) * 0.3183098861837907 * 180;
        if (shift)
            deg = snapRotationDeg(deg);
        track_.rotationDeg = deg;
        nr = track_.target->destRect;
    } else if (track_.isDrag) {
        // A move is a drag session: the elements can go to another layout or
        // program; ended within this canvas they move by the drag.
        runDragSession();
        return;
    } else {
        const LayoutPoint q = track_.target->toElementFrame(p);
        box_.trackTo(q.x, q.y, track_.box0.width, track_.box0.height);
        nr = {box_.o.x, box_.o.y, box_.s.x, box_.s.y};
    }
    setNeedsDisplay(grown(track_.target->effectiveDestRect(), 2));
    track_.target->setDestRect(nr);
    track_.target->rotationDeg = track_.rotationDeg;
    setNeedsDisplay(grown(track_.target->effectiveDestRect(), 2));
    if (track_.targets.size() >= 2) {
        const double sx = track_.box0.width != 0 ? std::abs(nr.width) / std::abs(track_.box0.width) : 1;
        const double sy = track_.box0.height != 0 ? std::abs(nr.height) / std::abs(track_.box0.height) : 1;
        for (const LayoutElementRef& e : track_.targets) {
            if (e == track_.target)
                continue;
            const LayoutRect w = normalized(e->workingRect);
            LayoutRect m;
            if (track_.isDrag) {
                m = {w.x + p.x - track_.mouse0.x, w.y + p.y - track_.mouse0.y, w.width, w.height};
            } else {
                m.width = sx * w.width;
                m.height = sy * w.height;
                m.x = normalized(nr).minX() == track_.box0.minX() ? w.x : w.maxX() - m.width;
                m.y = normalized(nr).minY() == track_.box0.minY() ? w.y : w.maxY() - m.height;
            }
            setNeedsDisplay(grown(e->destRect, 2));
            e->setDestRect(m);
            setNeedsDisplay(grown(m, 20));
        }
    }
}

void LayoutViewNS::runDragSession()
{
    if (track_.duringDrag)
        return;
    LayoutRect box0ForDrag = LayoutController::circumscribingRect(track_.targets);
    const QImage img = imageOfElements(track_.targets);
    const double z = zoom();
    QPixmap pixmap;
    if (!img.isNull())
        pixmap = QPixmap::fromImage(img.scaled(std::max(1, int(img.width() * z)), std::max(1, int(img.height() * z)),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QPoint hotSpot(int((track_.mouse0.x - box0ForDrag.x) * z), int((track_.mouse0.y - box0ForDrag.y) * z));
    QMimeData* mime = mimeDataOf(track_.targets);
    // Where the picture's top-left corner is from the pointer, for the canvas it is dropped on.
    mime->setData(QString::fromStdString(typeOf(".LayoutElement.hotSpot")),
                  QByteArray::number(hotSpot.x()) + ' ' + QByteArray::number(hotSpot.y()));
    track_.duringDrag = true;
    update();
    DragEnd end;
    if (dragSession) {
        end = dragSession(this, mime, pixmap, hotSpot);
        delete mime;
    } else {
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        if (!pixmap.isNull()) {
            drag->setPixmap(pixmap);
            drag->setHotSpot(hotSpot);
        }
        // This canvas never takes its own elements: an accepted drop was another window's.
        end.takenElsewhere = drag->exec(Qt::CopyAction, Qt::CopyAction) != Qt::IgnoreAction;
        end.global = QCursor::pos();
    }
    track_.duringDrag = false;
    const QPointF local = mapFromGlobal(QPointF(end.global));
    const LayoutPoint p = toLayout(local);
    const LayoutRect v = visibleLayoutRect();
    // Ended outside, or taken by another window lying over this one: nothing moves here.
    track_.dropOutside =
        end.takenElsewhere || !(p.x >= v.minX() && p.x <= v.maxX() && p.y >= v.minY() && p.y <= v.maxY());
    finishTrack(p, false);
    setNeedsDisplay(grown(box0ForDrag, 2));
}

void LayoutViewNS::finishTrack(LayoutPoint p, bool shift)
{
    if (pencilDrawing_) {
        if (std::shared_ptr<LayoutElementDraw> e = pencilElement_.lock())
            doc_->select({e});
        update();
        return;
    }
    if (track_.target && track_.dropOutside) {
        // A drag session that ended outside the canvas leaves everything in place.
    } else if (track_.lineElement) {
        const LayoutRect now = track_.lineElement->destRect;
        if (track_.dragCount > 0) {
            const kv::CanvasPath path = track_.lineElement->path;
            // The drag's change goes through the document as one undoable step.
            track_.lineElement->destRect = track_.lineElement->workingRect;
            doc_->changeShape({track_.lineElement}, {now});
        } else {
            doc_->select({track_.lineElement});
        }
    } else if (track_.target) {
        if (std::hypot(p.x - track_.mouse0.x, p.y - track_.mouse0.y) < 1 && track_.dragCount == 0) {
            if (shift)
                track_.target->setSelected(!track_.target->isSelected());
            else
                doc_->select({track_.target});
        } else {
            std::vector<LayoutRect> rects;
            for (const LayoutElementRef& e : track_.targets) {
                if (track_.isDrag) {
                    LayoutRect moved = e->destRect;
                    moved.x += p.x - track_.mouse0.x;
                    moved.y += p.y - track_.mouse0.y;
                    rects.push_back(moved);
                    continue;
                }
                rects.push_back(e->destRect);
                e->destRect = e == track_.target ? track_.box0 : e->workingRect;
            }
            doc_->changeShape(track_.targets, rects);
            if (track_.targets.size() < 2)
                doc_->select({track_.target});
        }
    }
    unsetCursor();
    resetTrack();
    update();
}

void LayoutViewNS::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (e->button() != Qt::LeftButton)
        return;
    press(toLayout(e->position()), e->modifiers() & Qt::ShiftModifier, false);
}

void LayoutViewNS::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        press(toLayout(e->position()), e->modifiers() & Qt::ShiftModifier, true);
}

void LayoutViewNS::mouseMoveEvent(QMouseEvent* e)
{
    const LayoutPoint p = toLayout(e->position());
    if (e->buttons() & Qt::LeftButton) {
        drag(p, e->modifiers() & Qt::ShiftModifier);
        return;
    }
    LayoutElementRef hit = doc_ ? doc_->whichElement(p, 8) : nullptr;
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor,     Qt::OpenHandCursor,  Qt::SizeHorCursor,
                                             Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                             Qt::CrossCursor};
    setCursor(shapes[hit ? std::clamp(hit->cursorAt(p), 0, 6) : 0]);
    const std::string placard = hit ? hit->textForPlacard() : std::string();
    setToolTip(QString::fromStdString(placard));
}

void LayoutViewNS::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        finishTrack(toLayout(e->position()), e->modifiers() & Qt::ShiftModifier);
}

// ---------------------------------------------------------------- text editing

void LayoutViewNS::beginEditing(const std::shared_ptr<LayoutElementText>& t)
{
    endEditing();
    editing_ = t;
    t->editing = true;
    auto* ed = new LayoutTextEditor(this);
    fillEditor(ed, t->text, zoom());
    const LayoutRect r = normalized(t->destRect);
    const double z = zoom();
    ed->setGeometry(QRectF(r.x * z, r.y * z, std::max(40.0, r.width * z), std::max(20.0, r.height * z)).toRect());
    ed->setFrameStyle(0);
    ed->setAcceptRichText(true);
    ed->document()->setDocumentMargin(0);
    ed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The field grows with its text, as the text's rectangle will.
    auto fit = [ed, minHeight = ed->height()] {
        const int h = std::max(minHeight, int(std::ceil(ed->document()->size().height())) + 2);
        if (h != ed->height())
            ed->resize(ed->width(), h);
    };
    connect(ed->document(), &QTextDocument::contentsChanged, ed, fit);
    fit();
    ed->show();
    ed->setFocus();
    editor_ = ed;
    update();
}

bool LayoutViewNS::changeFontOfEditedText(const kv::Font& f)
{
    if (!editing_ || !editor_)
        return false;
    QTextCursor c = editor_->textCursor();
    const QTextCharFormat fmt = charFormatOf(f, std::nullopt, zoom());
    if (c.hasSelection()) {
        c.mergeCharFormat(fmt);
    } else {
        QTextCursor all(editor_->document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(fmt);
        editor_->mergeCurrentCharFormat(fmt);
    }
    LayoutElementText::setDefaultFont(f);
    return true;
}

void LayoutViewNS::endEditing()
{
    if (!editing_)
        return;
    std::shared_ptr<LayoutElementText> t = std::move(editing_);
    editing_.reset();
    t->editing = false;
    if (editor_) {
        const kv::AttributedString edited = textOfEditor(editor_, zoom());
        if (edited != t->text) {
            t->text = edited;
            const kv::CanvasSize m = measureLayoutText(t->text);
            LayoutRect r = t->destRect;
            r.width = std::max(r.width, m.width + 4);
            r.height = std::max(r.height, m.height);
            doc_->changeShape({t}, {r});
            doc_->isDirty = true;
        }
        editor_->deleteLater();
        editor_.clear();
    }
    setFocus();
    update();
}

// ---------------------------------------------------------------- keys and menus

void LayoutViewNS::pencilAction()
{
    pencilDrawing_ = !pencilDrawing_;
    if (pencilDrawing_) {
        setCursor(Qt::CrossCursor);
    } else {
        if (std::shared_ptr<LayoutElementDraw> e = pencilElement_.lock();
            e && std::find(doc_->elements.begin(), doc_->elements.end(), e) != doc_->elements.end())
            doc_->select({e});
        pencilElement_.reset();
        unsetCursor();
    }
    update();
}

void LayoutViewNS::togglePopup()
{
    if (!popup_)
        popup_ = std::make_unique<LayoutPopupWindowView>();
    if (popup_->isVisible()) {
        popup_->setElement(nullptr);
        return;
    }
    const std::vector<LayoutElementRef> sel = doc_->selectedElements();
    popup_->setElement(sel.empty() ? nullptr : sel.front());
}

void LayoutViewNS::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        togglePopup();
        return;
    }
    if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) {
        doc_->removeSelectedElements();
        return;
    }
    if (e->modifiers() & Qt::ControlModifier) {
        if (e->key() == Qt::Key_G) {
            command("group:");
            return;
        }
        if (e->key() == Qt::Key_U) {
            contextualMenuPoint_ = doc_->selectedElements().empty() ? LayoutPoint{}
                                                                     : LayoutPoint{doc_->selectedElements()[0]->destRect.x + 1,
                                                                                   doc_->selectedElements()[0]->destRect.y + 1};
            command("ungroup:");
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void LayoutViewNS::contextMenuEvent(QContextMenuEvent* e)
{
    contextualMenuPoint_ = toLayout(e->pos());
    const LayoutElementRef at = doc_->whichElement(contextualMenuPoint_, 3);
    const std::size_t selected = doc_->selectedElements().size();
    QMenu menu(this);
    if (auto line = std::dynamic_pointer_cast<LayoutElementLine>(doc_->whichElement(contextualMenuPoint_, 5))) {
        QAction* a = menu.addAction(QStringLiteral("line format..."));
        connect(a, &QAction::triggered, this, [this, line] {
            line->lineFormat();
            update();
        });
    }
    auto add = [&](const char* title, const char* action, bool enabled = true) {
        QAction* a = menu.addAction(QString::fromUtf8(title));
        a->setEnabled(enabled);
        const std::string act = action;
        connect(a, &QAction::triggered, this, [this, act] { command(act); });
    };
    add("line", "addLineAt:");
    add("right arrow", "addRightArrowAt:");
    add("both arrows", "addBothArrowAt:");
    add("box", "addBoxAt:");
    add("circle", "addCircleAt:");
    add("date and time", "addDateTimeAt:");
    add("date", "addDateAt:");
    add("time", "addTimeAt:");
    menu.addSeparator();
    add("group", "group:", at && selected > 1);
    add("ungroup", "ungroup:", at && at->flattenTag() == kLayoutKindGroup);
    add("to Front", "toFront:", at && doc_->elements.size() > 1);
    add("to Back", "toBack:", at && doc_->elements.size() > 1);
    add("delete", "doDelete:", at != nullptr);
    add("export...", "doExport:", !doc_->elements.empty());
    menu.exec(e->globalPos());
}

// ---------------------------------------------------------------- pasteboard

QMimeData* LayoutViewNS::mimeDataOf(const std::vector<LayoutElementRef>& list)
{
    auto* mime = new QMimeData;
    const std::vector<std::uint8_t> records = doc_->pasteboardRecords(list);
    if (records.empty())
        return mime;
    mime->setData(QString::fromStdString(typeOf(".LayoutElement")),
                  QByteArray(reinterpret_cast<const char*>(records.data()), qsizetype(records.size())));
    mime->setData(QString::fromStdString(typeOf(".LayoutElement.process")),
                  QByteArray::fromStdString(processToken()));
    // The types the elements offer of their own (the first element offering a
    // type gives it): texts as UTF-8, other values as keyed archives. Pictures
    // go as the image of the whole selection below.
    for (const LayoutElementRef& e : list)
        for (const std::string& type : e->writableTypesForPasteboard()) {
            const QString t = QString::fromStdString(type);
            if (type.rfind("image/", 0) == 0 || type == typeOf(".Layout.LayoutElement") || mime->hasFormat(t))
                continue;
            const kv::Value v = e->pasteboardPropertyListForType(type);
            if (v.isNull())
                continue;
            if (const std::string* text = v.asString()) {
                mime->setData(t, QByteArray::fromStdString(*text));
            } else {
                kv::Bytes archived;
                if (kv::archive::encode(v, archived) == 0)
                    mime->setData(t, QByteArray(reinterpret_cast<const char*>(archived.data()), qsizetype(archived.size())));
            }
        }
    const QImage img = imageOfElements(list);
    if (!img.isNull()) {
        std::vector<std::uint8_t> pdf;
        if (LayoutHost* h = layoutHost(); h && h->encodePdf(*layoutImageFromQImage(img, img.width(), img.height()), pdf))
            mime->setData(QStringLiteral("application/pdf"),
                          QByteArray(reinterpret_cast<const char*>(pdf.data()), qsizetype(pdf.size())));
        mime->setImageData(img);
    }
    return mime;
}

LayoutPasteboardContent LayoutViewNS::pasteboardContent(const QMimeData* mime, bool droppedByUser)
{
    LayoutPasteboardContent c;
    const QString recordsType = QString::fromStdString(typeOf(".LayoutElement"));
    if (mime->hasFormat(recordsType)) {
        const QByteArray b = mime->data(recordsType);
        c.records.assign(b.begin(), b.end());
        c.recordsFromThisProcess =
            mime->data(QString::fromStdString(typeOf(".LayoutElement.process"))).toStdString() == processToken();
    }
    // A picture drawn as lines and text comes with its PDF, which it keeps (a
    // PDF alone is read as the picture).
    const QByteArray pdf = mime->data(QStringLiteral("application/pdf"));
    // The picture measured before it is decoded, as on every picture road.
    const QImage picture = kv::qt::pictureOfMimeData(mime, &c.pictureFault);
    if (mime->hasImage() && !picture.isNull()) {
        const QImage& q = picture;
        c.image = layoutImageFromQImage(q, q.width(), q.height());
        if (c.image && pdf.startsWith("%PDF")) {
            auto withPdf = std::make_shared<kv::host::Image>(*c.image);
            withPdf->pdf = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
            c.image = withPdf;
        }
    } else if (LayoutHost* h = layoutHost(); h && pdf.startsWith("%PDF")) {
        c.image = h->decodePicture(std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
    }
    if (!c.image && !picture.isNull())
        c.image = layoutImageFromQImage(picture);
    if (c.image)
        c.pictureFault.clear();
    const QByteArray url = mime->data(QString::fromStdString(typeOf(".ElOpInfo.url")));
    if (!url.isEmpty()) {
        kv::Value v;
        if (kv::archive::decode(reinterpret_cast<const std::uint8_t*>(url.data()), std::size_t(url.size()), v) == 0) {
            if (const kv::Url* u = v.asUrl())
                c.dataUrl = *u;
            else if (const std::string* s = v.asString())
                c.dataUrl = kv::Url{*s, {}};
        }
    }
    c.fpos = mime->data(QString::fromStdString(typeOf(".ElOpInfo.fpos"))).toLongLong();
    c.dataId = mime->data(QString::fromStdString(typeOf(".ElOpInfo.dataid"))).toStdString();
    c.additionalText = mime->data(QString::fromStdString(typeOf(".Layout.additionalText"))).toStdString();
    const QByteArray jpeg = mime->data(QString::fromStdString(typeOf(".ElOpInfo.storeAsJpeg")));
    c.storeAsJpeg = !jpeg.isEmpty() && jpeg[0] != 0;
    for (const char* t : {".BioImage3Dinfo", ".BioImageRaycast3D", ".BioImageShiningDot3D2", ".Tomography3D",
                          ".StackSurface3D"}) {
        const QByteArray d = mime->data(QString::fromStdString(typeOf(t)));
        if (!d.isEmpty()) {
            if (!c.viewerSettings.isDictionary())
                c.viewerSettings = kv::Value::dictionary();
            c.viewerSettings.set(typeOf(t), kv::Value::data(d.data(), std::size_t(d.size())));
        }
    }
    // Files only from a drop of the user's own, and only regular files and
    // the packages the layout reads.
    if (droppedByUser)
        for (const QUrl& u : mime->urls())
            if (const std::string f = u.toLocalFile().toStdString();
                u.isLocalFile() && (isRegularFile(f) || isRichTextPackage(f)))
                c.filePaths.push_back(f);
    if (mime->hasText())
        c.text = mime->text().toStdString();
    return c;
}

bool LayoutViewNS::receive(const QMimeData* mime, const LayoutPoint* at, const LayoutPoint* offset,
                           const std::string& title, bool droppedByUser, unsigned modifiers)
{
    if (!mime || !doc_)
        return false;
    LayoutPasteboardContent c = pasteboardContent(mime, droppedByUser);
    c.modifiers = modifiers;
    doc_->undoManager.beginGrouping();
    const std::vector<LayoutElementRef> added = doc_->receivePasteboard(c, at, offset, title);
    doc_->undoManager.endGrouping();
    if (added.empty() && !c.pictureFault.empty())
        alertf(nullptr, false, droppedByUser ? "The dropped picture cannot be read: %@."
                                             : "The picture on the clipboard cannot be read: %@.",
               c.pictureFault);
    adjustFrameSize();
    update();
    return !added.empty();
}

void LayoutViewNS::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->source() == this) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
}

void LayoutViewNS::dropEvent(QDropEvent* e)
{
    // Elements dragged from a layout land with their picture's top-left corner
    // where the picture was let go; anything else at the pointer.
    QPointF at = e->position();
    const QList<QByteArray> hot =
        e->mimeData()->data(QString::fromStdString(typeOf(".LayoutElement.hotSpot"))).split(' ');
    if (hot.size() == 2)
        at -= QPointF(hot[0].toDouble(), hot[1].toDouble());
    const LayoutPoint p = toLayout(at);
    // Shift+Alt adds a picture file as an image, Alt stores a file as an alias
    // (Super stands for Alt, as in the other mouse gestures).
    if (receive(e->mimeData(), &p, nullptr, {}, true, kv::qt::toProgramMouseModifiers(e->modifiers())))
        e->acceptProposedAction();
}

// ---------------------------------------------------------------- commands

int LayoutViewNS::exportSelection()
{
    const std::vector<LayoutElementRef> sel = doc_->selectedElements();
    QString ext = QStringLiteral("pdf");
    QString name = QString::fromStdString(kv::lastPathComponent(doc_->url()));
    if (sel.size() == 1) {
        ext = QString::fromStdString(sel[0]->defaultExportPathExtension());
        if (auto* img = dynamic_cast<LayoutElementImage*>(sel[0].get()); img && !img->filename().empty())
            name = QString::fromStdString(img->filename());
    }
    // The program's save panel: the name it answers carries the allowed extension.
    kv::PanelOptions panel;
    panel.allowedTypes = {{ext.toStdString(), ""}};
    panel.defaultName = name.toStdString();
    panel.prompt = "export";
    panel.title = "export";
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty())
        return 257;
    const int st = exportSelectionTo(chosen->front());
    if (st != 0)
        alertForError(st);  // the reason, or "export error!"
    return st;
}

int LayoutViewNS::exportSelectionTo(const std::string& p)
{
    const std::vector<LayoutElementRef> sel = doc_->selectedElements();
    if (sel.size() == 1) {
        const int st = sel[0]->exportToFile(p);
        if (st == 0)
            return 0;
        // An element that exports a file of its own and could not is an export
        // error (its picture as PDF under that file's name would be reported as
        // the file): the file system's reason where it names one.
        if (st != kStatusNotSupported && sel[0]->exportToFileAvail())
            return st == kStatusError ? int(errorf("export error!")) : st;
    }
    return sel.empty() ? printToPdf(p) : writeElementsPdf(sel, p);
}

int LayoutViewNS::writeElementsPdf(const std::vector<LayoutElementRef>& list, const std::string& path)
{
    // The elements drawn onto one page of their size, as the image of them is
    // drawn: lines, text and stored pages stay as they are.
    const LayoutRect u = LayoutController::circumscribingRect(list);
    // A file there is replaced only by a whole new one.
    if (path.empty() || list.empty() || !(u.width > 0) || !(u.height > 0))
        return int(errorf("export error!"));
    return pdfExportStatus(writePdfReplacing(path, {u.width, u.height}, [&](kv::QtPdfCanvas& c) {
        doc_->drawElementsImage(c, list);
        return true;
    }));
}

int LayoutViewNS::exportPdf(const std::string& path)
{
    if (!doc_ || doc_->elements.empty())
        return 0;
    const std::vector<LayoutElementRef> sel = doc_->selectedElements();
    if (sel.empty())
        return printToPdf(path);
    // An element whose own export is a PDF (a stored PDF file) gives its file;
    // anything else its picture, so that the file is a PDF whatever was selected.
    if (sel.size() == 1 && sel[0]->exportToFileAvail() &&
        QString::fromStdString(sel[0]->defaultExportPathExtension()).compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0 &&
        sel[0]->exportToFile(path) == 0)
        return 0;
    return writeElementsPdf(sel, path);
}

int LayoutViewNS::command(const std::string& a)
{
    if (!doc_)
        return statusNotHandled;
    const LayoutRect v = visibleLayoutRect();
    const LayoutPoint centre{v.x + v.width / 2, v.y + v.height / 2};
    const LayoutPoint at = contextualMenuPoint_;
    int st = 0;
    if (a == "copy:" || a == "cut:") {
        const std::vector<LayoutElementRef> sel = doc_->selectedElements();
        if (sel.empty())
            return 0;
        QGuiApplication::clipboard()->setMimeData(mimeDataOf(sel));
        if (a == "cut:")
            doc_->removeSelectedElements();
    } else if (a == "duplicate:") {
        const std::vector<LayoutElementRef> sel = doc_->selectedElements();
        if (sel.empty())
            return 0;
        std::unique_ptr<QMimeData> m(mimeDataOf(sel));
        const LayoutPoint off{5, 5};
        receive(m.get(), nullptr, &off, {});
    } else if (a == "paste:") {
        receive(QGuiApplication::clipboard()->mimeData(), nullptr, nullptr, {});
    } else if (a == "selectAll:") {
        doc_->select(doc_->elements);
    } else if (a == "deSelectAll:") {
        doc_->deSelectAll();
    } else if (a == "doDelete:") {
        if (LayoutElementRef e = doc_->whichElement(at, 0)) {
            if (!(QApplication::keyboardModifiers() & Qt::ShiftModifier))
                doc_->deSelectAll();
            e->setSelected(true);
        }
        doc_->removeSelectedElements();
    } else if (a == "clear:") {
        doc_->clear();
    } else if (a == "undo:") {
        doc_->undoManager.undo();
    } else if (a == "redo:") {
        doc_->undoManager.redo();
    } else if (a == "save:" || a == "saveAs:") {
        st = doc_->save(a == "save:" && doc_->isFileValid ? doc_->url() : std::string(), false, false);
        // A save the file system refused (a full disk, a read-only folder) is
        // told as the program tells such failures; the menu shows a stored message.
        st = int(failureWithMessage(st > 0 && st < 256 ? macErrorFromErrno(st) : st));
    } else if (a == "toFront:" || a == "toBack:") {
        doc_->toFrontSelected(a == "toFront:");
    } else if (a == "group:") {
        st = doc_->group_(doc_->selectedElements());
    } else if (a == "ungroup:") {
        st = doc_->ungroup_(doc_->whichElement(at, 0));
    } else if (a == "alignLeft:" || a == "alignTop:" || a == "alignRight:" || a == "alignBottom:") {
        doc_->align_(a == "alignLeft:" ? 0 : a == "alignTop:" ? 1 : a == "alignRight:" ? 2 : 3);
    } else if (a == "horizRegularInterval:" || a == "vertRegularInterval:") {
        doc_->regularInterval_(a == "horizRegularInterval:" ? 1 : 0);
    } else if (a == "addLineAt:" || a == "addLine:") {
        doc_->addLineAt(a == "addLine:" ? centre : at);
    } else if (a == "addRightArrowAt:" || a == "addRightArrow:") {
        doc_->addRightArrowAt(a == "addRightArrow:" ? centre : at);
    } else if (a == "addBothArrowAt:" || a == "addBothArrow:") {
        doc_->addBothArrowAt(a == "addBothArrow:" ? centre : at);
    } else if (a == "addBoxAt:" || a == "addBox:") {
        doc_->addBoxAt(a == "addBox:" ? centre : at);
    } else if (a == "addCircleAt:" || a == "addCircle:") {
        doc_->addCircleAt(a == "addCircle:" ? centre : at);
    } else if (a == "addDateTimeAt:" || a == "addDateTime:") {
        doc_->addDateTimeAt(a == "addDateTime:" ? centre : at);
    } else if (a == "addDateAt:" || a == "addDate:") {
        doc_->addDateAt(a == "addDate:" ? centre : at);
    } else if (a == "addTimeAt:" || a == "addTime:") {
        doc_->addTimeAt(a == "addTime:" ? centre : at);
    } else if (a == "zoomDialog:") {
        bool ok = false;
        const int z = QInputDialog::getInt(this, QString(), QStringLiteral("Zoom factor [%]?"), int(zoom() * 100), 1,
                                           10000, 1, &ok);
        if (ok)
            doc_->setZoom(z * 0.01);
    } else if (a == "doExport:") {
        if (doc_->elements.empty())
            return 0;
        st = exportSelection();
    } else if (a == "print:") {
        st = print();
    } else {
        return statusNotHandled;
    }
    adjustFrameSize();
    update();
    return st;
}

// ---------------------------------------------------------------- pop-up window

LayoutPopupWindowView::LayoutPopupWindowView() : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
}

void LayoutPopupWindowView::setElement(const LayoutElementRef& e)
{
    element_ = e;
    if (!e) {
        hide();
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect sr = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int w = std::min(sr.width() - 50, sr.height()), h = sr.height() - 100;
    setWindowTitle(QString::fromStdString(e->textForPlacard()));
    adjusting_ = true;
    resize(w, h);
    move(sr.x() + 50, sr.y() + 50);
    adjusting_ = false;
    adjustScale(true, w, h);
    show();
    raise();
    activateWindow();
    setFocus();
}

void LayoutPopupWindowView::adjustScale(bool adjustWindow, double w, double h)
{
    if (!element_)
        return;
    const double ew = std::abs(element_->destRect.width), eh = std::abs(element_->destRect.height);
    if (!(ew * eh > 0) || w <= 0 || h <= 0)
        return;
    scale_ = w / h <= ew / eh ? w / ew : h / eh;
    if (adjustWindow) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect sr = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        const int cw = std::max(1, int(std::lround(ew * scale_))), ch = std::max(1, int(std::lround(eh * scale_)));
        adjusting_ = true;
        resize(cw, ch);
        move(sr.x() + (sr.width() - cw) / 2, y());
        adjusting_ = false;
    }
    update();
}

void LayoutPopupWindowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!element_)
        return;
    kv::QtCanvas c(p);
    kv::CurrentCanvasScope current(c);
    c.scale(scale_, scale_);
    const LayoutRect r{0, 0, std::abs(element_->destRect.width), std::abs(element_->destRect.height)};
    element_->draw(c, r, true, false, false);
}

void LayoutPopupWindowView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space) {
        setElement(nullptr);
        return;
    }
    QWidget::keyPressEvent(e);
}

void LayoutPopupWindowView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (!adjusting_)
        adjustScale(false, width(), height());
}
