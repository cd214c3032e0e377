#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtBlend.h"
#include "platform/qt/qtPdfImages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstring>

#include "platform/dispatch.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegion>
#include <QTextLayout>

namespace kv {

namespace {

QRectF normalized(const CanvasRect& r) { return QRectF(r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)); }

// The mirror about the horizontal centre line of r, in user space: y -> 2 r.y + r.height - y.
QTransform mirrorAbout(const CanvasRect& r) { return QTransform(1, 0, 0, -1, 0, 2 * r.y + r.height); }

constexpr bool littleEndian = std::endian::native == std::endian::little;

struct ByteOrder {
    int r, g, b, a; // byte positions within a 4-byte pixel; a = -1: ignored byte
    bool premultiplied;
};

// Copies 4-byte pixels of any byte order into an RGBA8888 image (RGBX when there is no alpha).
QImage shuffled(const CanvasImage& im, ByteOrder o)
{
    QImage out(im.width, im.height,
               o.a < 0 ? QImage::Format_RGBX8888
                       : o.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    if (out.isNull())
        return out;
    for (int y = 0; y < im.height; ++y) {
        const auto* s = static_cast<const unsigned char*>(im.data) + y * im.bytesPerRow;
        unsigned char* d = out.scanLine(y);
        for (int x = 0; x < im.width; ++x, s += 4, d += 4) {
            d[0] = s[o.r];
            d[1] = s[o.g];
            d[2] = s[o.b];
            d[3] = o.a < 0 ? 255 : s[o.a];
        }
    }
    return out;
}

// Whether every ignored byte of a 4-byte "X" layout is 255, as QImage requires of its RGB32/RGBX formats.
bool paddingIsOpaque(const CanvasImage& im, int at)
{
    for (int y = 0; y < im.height; ++y) {
        const auto* s = static_cast<const unsigned char*>(im.data) + y * im.bytesPerRow + at;
        for (int x = 0; x < im.width; ++x, s += 4)
            if (*s != 255)
                return false;
    }
    return true;
}

int bytesPerPixel(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Grey8:
    case PixelFormat::Indexed8:
    case PixelFormat::Alpha8:
        return 1;
    case PixelFormat::Grey16:
        return 2;
    case PixelFormat::RGB888:
    case PixelFormat::BGR888:
        return 3;
    case PixelFormat::RGBA64:
    case PixelFormat::RGBA64Premultiplied:
        return 8;
    default:
        return 4;
    }
}

QImage over(const CanvasImage& im, QImage::Format f)
{
    // The non-const constructor: QImage then never detaches (copies) the caller's
    // buffer for reading or for setting a colour table. Nothing writes through it.
    return QImage(static_cast<uchar*>(const_cast<void*>(im.data)), im.width, im.height, im.bytesPerRow, f);
}

} // namespace

QColor QtCanvas::toQColor(const Color& c)
{
    auto clamp01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(float(clamp01(c.red)), float(clamp01(c.green)), float(clamp01(c.blue)),
                            float(clamp01(c.alpha)));
}

Color QtCanvas::fromQColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QFont QtCanvas::toQFont(const Font& f)
{
    QFont q(QString::fromStdString(f.family));
    if (f.size > 0)
        q.setPointSizeF(f.size);
    q.setBold(f.bold);
    q.setItalic(f.italic);
    return q;
}

QPainterPath QtCanvas::toQPainterPath(const CanvasPath& path, FillRule rule)
{
    QPainterPath q;
    q.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const CanvasPath::Element& e : path.elements()) {
        switch (e.op) {
        case CanvasPath::Op::Move:
            q.moveTo(e.p[0].x, e.p[0].y);
            break;
        case CanvasPath::Op::Line:
            q.lineTo(e.p[0].x, e.p[0].y);
            break;
        case CanvasPath::Op::Quad:
            q.quadTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y);
            break;
        case CanvasPath::Op::Cubic:
            q.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case CanvasPath::Op::Close:
            q.closeSubpath();
            break;
        }
    }
    return q;
}

QPainter::CompositionMode QtCanvas::compositionMode(BlendMode mode)
{
    using C = QPainter::CompositionMode;
    switch (mode) {
    case BlendMode::Multiply: return C::CompositionMode_Multiply;
    case BlendMode::Screen: return C::CompositionMode_Screen;
    case BlendMode::Overlay: return C::CompositionMode_Overlay;
    case BlendMode::Darken: return C::CompositionMode_Darken;
    case BlendMode::Lighten: return C::CompositionMode_Lighten;
    case BlendMode::ColorDodge: return C::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn: return C::CompositionMode_ColorBurn;
    case BlendMode::SoftLight: return C::CompositionMode_SoftLight;
    case BlendMode::HardLight: return C::CompositionMode_HardLight;
    case BlendMode::Difference: return C::CompositionMode_Difference;
    case BlendMode::Exclusion: return C::CompositionMode_Exclusion;
    case BlendMode::Clear: return C::CompositionMode_Clear;
    case BlendMode::Copy: return C::CompositionMode_Source;
    case BlendMode::SourceIn: return C::CompositionMode_SourceIn;
    case BlendMode::SourceOut: return C::CompositionMode_SourceOut;
    case BlendMode::SourceAtop: return C::CompositionMode_SourceAtop;
    case BlendMode::DestinationOver: return C::CompositionMode_DestinationOver;
    case BlendMode::DestinationIn: return C::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut: return C::CompositionMode_DestinationOut;
    case BlendMode::DestinationAtop: return C::CompositionMode_DestinationAtop;
    case BlendMode::XOR: return C::CompositionMode_Xor;
    case BlendMode::PlusLighter: return C::CompositionMode_Plus;
    // QPainter has no hue, saturation, colour, luminosity or plus-darker mode:
    // images in those modes (and in soft light) are blended by qtBlend, shapes draw as normal.
    default: return C::CompositionMode_SourceOver;
    }
}

QImage QtCanvas::wrapImage(const CanvasImage& im)
{
    if (!im.data || im.width <= 0 || im.height <= 0 ||
        im.bytesPerRow < std::ptrdiff_t(im.width) * bytesPerPixel(im.format))
        return {};
    switch (im.format) {
    case PixelFormat::Grey8: return over(im, QImage::Format_Grayscale8);
    case PixelFormat::Grey16: return over(im, QImage::Format_Grayscale16);
    case PixelFormat::Indexed8: {
        QImage q = over(im, QImage::Format_Indexed8);
        // Indexes past the caller's table draw black rather than reading beyond it.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        const int n = std::clamp(im.colorTable ? im.colorCount : 0, 0, 256);
        for (int i = 0; i < n; ++i)
            table[i] = im.colorTable[i];
        q.setColorTable(table);
        return q;
    }
    case PixelFormat::Alpha8: return over(im, QImage::Format_Alpha8);
    case PixelFormat::RGB888: return over(im, QImage::Format_RGB888);
    case PixelFormat::BGR888: return over(im, QImage::Format_BGR888);
    case PixelFormat::RGBX8888:
        return paddingIsOpaque(im, 3) ? over(im, QImage::Format_RGBX8888) : shuffled(im, {0, 1, 2, -1, false});
    case PixelFormat::RGBA8888: return over(im, QImage::Format_RGBA8888);
    case PixelFormat::RGBA8888Premultiplied: return over(im, QImage::Format_RGBA8888_Premultiplied);
    case PixelFormat::BGRX8888:
        if (littleEndian && paddingIsOpaque(im, 3))
            return over(im, QImage::Format_RGB32);
        return shuffled(im, {2, 1, 0, -1, false});
    case PixelFormat::BGRA8888:
        return littleEndian ? over(im, QImage::Format_ARGB32) : shuffled(im, {2, 1, 0, 3, false});
    case PixelFormat::BGRA8888Premultiplied:
        return littleEndian ? over(im, QImage::Format_ARGB32_Premultiplied) : shuffled(im, {2, 1, 0, 3, true});
    case PixelFormat::XRGB8888:
        if (!littleEndian && paddingIsOpaque(im, 0))
            return over(im, QImage::Format_RGB32);
        return shuffled(im, {1, 2, 3, -1, false});
    case PixelFormat::ARGB8888:
        return !littleEndian ? over(im, QImage::Format_ARGB32) : shuffled(im, {1, 2, 3, 0, false});
    case PixelFormat::ARGB8888Premultiplied:
        return !littleEndian ? over(im, QImage::Format_ARGB32_Premultiplied) : shuffled(im, {1, 2, 3, 0, true});
    case PixelFormat::XBGR8888: return shuffled(im, {3, 2, 1, -1, false});
    case PixelFormat::ABGR8888: return shuffled(im, {3, 2, 1, 0, false});
    case PixelFormat::ABGR8888Premultiplied: return shuffled(im, {3, 2, 1, 0, true});
    case PixelFormat::RGBA64: return over(im, QImage::Format_RGBA64);
    case PixelFormat::RGBA64Premultiplied: return over(im, QImage::Format_RGBA64_Premultiplied);
    }
    return {};
}

QImage QtCanvas::wrapMask(const CanvasMask& m, const QColor& paint)
{
    if (!m.data || m.width <= 0 || m.height <= 0 || m.bytesPerRow < (std::ptrdiff_t(m.width) + 7) / 8)
        return {};
    // Format_Mono packs bits most significant first, as the masks do.
    QImage q(static_cast<uchar*>(const_cast<void*>(m.data)), m.width, m.height, m.bytesPerRow, QImage::Format_Mono);
    const QRgb on = paint.rgba(), off = qRgba(0, 0, 0, 0);
    q.setColorTable(m.oneMeansPaint ? QList<QRgb>{off, on} : QList<QRgb>{on, off});
    return q;
}

QtCanvas::QtCanvas(QPainter& painter, bool yUp, double height) : painter_(painter)
{
    if (!painter_.isActive())
        return; // a target that could not be opened: nothing is drawn
    painter_.save();
    if (yUp) {
        painter_.translate(0, height);
        painter_.scale(1, -1);
    }
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setOpacity(1);
    // The 32-bit image the raster engine paints, for fills written as pixels.
    QPaintDevice* device = painter_.device();
    const QPaintEngine* engine = painter_.paintEngine();
    if (device && engine && device->devType() == QInternal::Image && engine->type() == QPaintEngine::Raster) {
        auto* image = static_cast<QImage*>(device);
        if (image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32)
            image_ = image;
    }
}

QtCanvas::~QtCanvas()
{
    if (!painter_.isActive())
        return;
    for (std::size_t i = 0; i < saved_.size(); ++i)
        painter_.restore();
    painter_.restore();
}

void QtCanvas::saveState()
{
    saved_.push_back(state_);
    painter_.save();
}

void QtCanvas::restoreState()
{
    if (saved_.empty())
        return;
    state_ = saved_.back();
    saved_.pop_back();
    painter_.restore();
    forgetTools();
}

void QtCanvas::translate(double dx, double dy) { painter_.translate(dx, dy); }
void QtCanvas::scale(double sx, double sy) { painter_.scale(sx, sy); }
void QtCanvas::rotate(double radians) { painter_.rotate(radians * 180.0 / M_PI); }

void QtCanvas::concat(const CanvasTransform& t)
{
    painter_.setWorldTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

CanvasTransform QtCanvas::transform() const
{
    const QTransform& w = painter_.worldTransform();
    return {w.m11(), w.m12(), w.m21(), w.m22(), w.dx(), w.dy()};
}

void QtCanvas::setFillColor(const Color& c)
{
    if (!(state_.fill == c))
        brushValid_ = false;
    state_.fill = c;
}
void QtCanvas::setStrokeColor(const Color& c)
{
    if (!(state_.stroke == c))
        penValid_ = false;
    state_.stroke = c;
}
void QtCanvas::setLineWidth(double w)
{
    w = std::max(0.0, w);
    if (!(state_.lineWidth == w))
        penValid_ = false;
    state_.lineWidth = w;
}
void QtCanvas::setLineCap(LineCap cap)
{
    state_.cap = cap;
    penValid_ = false;
}
void QtCanvas::setLineJoin(LineJoin join)
{
    state_.join = join;
    penValid_ = false;
}
void QtCanvas::setMiterLimit(double limit)
{
    state_.miterLimit = limit;
    penValid_ = false;
}

void QtCanvas::setLineDash(double phase, const std::vector<double>& lengths)
{
    state_.dashPhase = phase;
    state_.dashes = lengths;
    penValid_ = false;
}

void QtCanvas::setAlpha(double alpha) { painter_.setOpacity(std::clamp(alpha, 0.0, 1.0)); }

void QtCanvas::setBlendMode(BlendMode mode)
{
    state_.blend = mode;
    painter_.setCompositionMode(compositionMode(mode));
}

void QtCanvas::setInterpolation(Interpolation quality)
{
    state_.interpolation = quality;
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, quality != Interpolation::None);
}

void QtCanvas::setShouldAntialias(bool on) { painter_.setRenderHint(QPainter::Antialiasing, on); }

QPen QtCanvas::pen() const
{
    QPen p(toQColor(state_.stroke));
    p.setWidthF(state_.lineWidth);
    p.setCapStyle(state_.cap == LineCap::Round ? Qt::RoundCap : state_.cap == LineCap::Square ? Qt::SquareCap : Qt::FlatCap);
    p.setJoinStyle(state_.join == LineJoin::Round ? Qt::RoundJoin
                   : state_.join == LineJoin::Bevel ? Qt::BevelJoin : Qt::SvgMiterJoin);
    // Qt measures the miter limit from the join point in line widths; the
    // program's limit is the ratio of the whole miter length to the width.
    p.setMiterLimit(state_.miterLimit / 2);
    if (!state_.dashes.empty()) {
        // Qt dash lengths count in line widths, the program's in user units.
        const double unit = state_.lineWidth > 0 ? state_.lineWidth : 1;
        QList<qreal> pattern;
        for (double d : state_.dashes)
            pattern << std::max(d, 0.0) / unit;
        if (pattern.size() % 2)
            pattern << pattern; // an odd list repeats, as in PDF dashes
        p.setDashPattern(pattern);
        p.setDashOffset(state_.dashPhase / unit);
    }
    return p;
}

void QtCanvas::fillPath(const CanvasPath& path, FillRule rule)
{
    if (path.isEmpty())
        return;
    // One subpath of straight segments (a polygon, closed or not: filling
    // closes it) goes to the painter as points, without building a path.
    const std::vector<CanvasPath::Element>& e = path.elements();
    std::size_t n = e.size();
    if (n >= 3 && e.back().op == CanvasPath::Op::Close)
        --n;
    const auto finiteLine = [](const CanvasPath::Element& x) {
        return x.op == CanvasPath::Op::Line && std::isfinite(x.p[0].x) && std::isfinite(x.p[0].y);
    };
    const bool polygon = n >= 3 && e.front().op == CanvasPath::Op::Move && std::isfinite(e.front().p[0].x) &&
                         std::isfinite(e.front().p[0].y) && std::all_of(e.begin() + 1, e.begin() + std::ptrdiff_t(n), finiteLine);
    if (!polygon) {
        painter_.fillPath(toQPainterPath(path, rule), fillBrush());
        return;
    }
    // Small polygons (the common quadrilaterals and triangles) on the stack.
    constexpr std::size_t small = 8;
    QPointF few[small];
    thread_local QPolygonF many;
    QPointF* points = few;
    if (n > small) {
        many.resize(qsizetype(n));
        points = many.data();
    }
    for (std::size_t i = 0; i < n; ++i)
        points[i] = QPointF(e[i].p[0].x, e[i].p[0].y);
    usePen(false);
    useBrush(true);
    painter_.drawPolygon(points, int(n), rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

void QtCanvas::strokePath(const CanvasPath& path)
{
    if (path.isEmpty())
        return;
    // One open run of straight segments (a curve's polyline) goes to the
    // painter as points: Qt strokes it as the same path, without building one.
    const std::vector<CanvasPath::Element>& e = path.elements();
    const bool polyline = e.size() >= 2 && e.front().op == CanvasPath::Op::Move &&
                          std::all_of(e.begin() + 1, e.end(), [](const CanvasPath::Element& x) {
                              return x.op == CanvasPath::Op::Line && std::isfinite(x.p[0].x) && std::isfinite(x.p[0].y);
                          }) &&
                          std::isfinite(e.front().p[0].x) && std::isfinite(e.front().p[0].y);
    if (!polyline) {
        painter_.strokePath(toQPainterPath(path), pen());
        return;
    }
    thread_local QPolygonF points;
    points.resize(qsizetype(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i)
        points[qsizetype(i)] = QPointF(e[i].p[0].x, e[i].p[0].y);
    usePen(true);
    useBrush(false);
    painter_.drawPolyline(points);
}

void QtCanvas::drawEllipse(const CanvasRect& r, bool fill, bool stroke)
{
    if (!fill && !stroke)
        return;
    // A degenerate rectangle keeps the path's drawing (the painter's own
    // ellipse of no width may differ from a stroked point).
    if (r.isEmpty() || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height)) {
        Canvas::drawEllipse(r, fill, stroke);
        return;
    }
    usePen(stroke);
    useBrush(fill);
    painter_.drawEllipse(normalized(r));
}

void QtCanvas::usePen(bool stroke)
{
    if (stroke && !penValid_) {
        pen_ = pen();
        penValid_ = true;
    }
    // The painter may have been given another pen between two drawings (by
    // the caller that shares it): compared, not assumed.
    static const QPen none(Qt::NoPen);
    const QPen& want = stroke ? pen_ : none;
    if (!(painter_.pen() == want))
        painter_.setPen(want);
}

void QtCanvas::useBrush(bool fill)
{
    static const QBrush none(Qt::NoBrush);
    const QBrush& want = fill ? fillBrush() : none;
    if (!(painter_.brush() == want))
        painter_.setBrush(want);
}

const QBrush& QtCanvas::fillBrush()
{
    if (!brushValid_) {
        fillQ_ = toQColor(state_.fill);
        brush_ = QBrush(fillQ_);
        fillPixel_ = fillQ_.alpha() == 255 ? fillQ_.rgba64().premultiplied().toArgb32() : 0;
        brushValid_ = true;
    }
    return brush_;
}

void QtCanvas::forgetTools() { penValid_ = brushValid_ = false; }

void QtCanvas::fillRect(const CanvasRect& r)
{
    fillBrush();
    const QRectF q = normalized(r);
    // A rectangle on whole pixels (whole coordinates under a whole-pixel
    // translation) covers its pixels fully: the painter fills it as pixels,
    // without the antialiasing rasterizer that would find the same coverage.
    const QTransform& w = painter_.worldTransform();
    const auto whole = [](double v) { return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e9; };
    if (w.type() <= QTransform::TxTranslate && whole(w.dx()) && whole(w.dy()) && whole(q.x()) && whole(q.y()) &&
        whole(q.width()) && whole(q.height())) {
        const QRect pixels(int(q.x()), int(q.y()), int(q.width()), int(q.height()));
        if (!fillImagePixels(pixels))
            painter_.fillRect(pixels, fillQ_);
        return;
    }
    painter_.fillRect(q, fillQ_);
}

bool QtCanvas::fillImagePixels(const QRect& r)
{
    // Only where nothing stands between the colour and the pixels: an opaque
    // colour, a 32-bit image painted by the raster engine in device pixels,
    // no clip, full opacity and normal blending. The painter would write the
    // premultiplied colour into every pixel of the rectangle within the image.
    if (!image_ || fillQ_.alpha() != 255 || painter_.device() != image_)
        return false;
    const QPainter::CompositionMode mode = painter_.compositionMode();
    if (painter_.hasClipping() || painter_.opacity() != 1.0 ||
        (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) ||
        !painter_.paintEngine()->systemClip().isEmpty())
        return false;
    // User space to pixels: the world's whole-pixel translation, with no
    // view or device scaling in between.
    const QTransform& toPixels = painter_.deviceTransform();
    if (painter_.viewTransformEnabled() || !(toPixels == painter_.worldTransform()))
        return false;
    // A copy taken while painting shares the pixels: writing would detach them from the painter's.
    if (!image_->isDetached())
        return false;
    const QRect inside = r.translated(int(toPixels.dx()), int(toPixels.dy())) & image_->rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        std::fill_n(reinterpret_cast<quint32*>(image_->scanLine(y)) + inside.left(), inside.width(), fillPixel_);
    return true;
}

void QtCanvas::strokeRect(const CanvasRect& r)
{
    CanvasPath p;
    p.addRect(r);
    strokePath(p);
}

void QtCanvas::clearRect(const CanvasRect& r)
{
    painter_.save();
    const QPaintEngine* engine = painter_.paintEngine();
    if (engine && (engine->type() == QPaintEngine::Pdf)) {
        // Pages have no transparency to clear to: blank them white.
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter_.setOpacity(1);
        painter_.fillRect(normalized(r), Qt::white);
    } else {
        painter_.setCompositionMode(QPainter::CompositionMode_Clear);
        painter_.fillRect(normalized(r), Qt::transparent);
    }
    painter_.restore();
}

void QtCanvas::clipToRect(const CanvasRect& r) { painter_.setClipRect(normalized(r), Qt::IntersectClip); }

void QtCanvas::clipToPath(const CanvasPath& path, FillRule rule)
{
    painter_.setClipPath(toQPainterPath(path, rule), Qt::IntersectClip);
}

QTransform QtCanvas::maskToUser(const CanvasRect& r, int width, int height) const
{
    // Mask pixel (col, row) -> user space, first row at maxY as drawImage places it.
    const QRectF n = normalized(r);
    return QTransform(n.width() / width, 0, 0, -n.height() / height, n.x(), n.y() + n.height());
}

void QtCanvas::clipToMask(const CanvasRect& r, const CanvasMask& m)
{
    if (!m.data || m.width <= 0 || m.height <= 0 || m.bytesPerRow < (std::ptrdiff_t(m.width) + 7) / 8) {
        painter_.setClipRect(QRectF(), Qt::IntersectClip); // nothing can be painted through no mask
        return;
    }
    // The painting pixels as runs of rows, y-x sorted as QRegion::setRects wants them.
    std::vector<QRect> rects;
    for (int y = 0; y < m.height; ++y) {
        const auto* row = static_cast<const unsigned char*>(m.data) + y * m.bytesPerRow;
        int start = -1;
        for (int x = 0; x <= m.width; ++x) {
            bool paint = false;
            if (x < m.width) {
                const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
                paint = bit == m.oneMeansPaint;
            }
            if (paint && start < 0)
                start = x;
            else if (!paint && start >= 0) {
                rects.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    const QTransform world = painter_.worldTransform();
    painter_.setWorldTransform(maskToUser(r, m.width, m.height) * world);
    painter_.setClipRegion(region, Qt::IntersectClip);
    painter_.setWorldTransform(world);
}

CanvasRect QtCanvas::clipBoundingBox() const
{
    QRectF b;
    if (painter_.hasClipping()) {
        b = painter_.clipBoundingRect();
    } else if (const QPaintDevice* d = painter_.device()) {
        b = painter_.worldTransform().inverted().mapRect(QRectF(0, 0, d->width(), d->height()));
    }
    return {b.x(), b.y(), b.width(), b.height()};
}

void QtCanvas::drawImage(const CanvasRect& r, const CanvasImage& image)
{
    const QImage q = wrapImage(image);
    if (q.isNull() || r.isEmpty())
        return;
    if (image.format == PixelFormat::Alpha8) {
        // Coverage painted in the fill colour.
        QImage tinted(q.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(toQColor(state_.fill));
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, q);
        p.end();
        drawQImage(r, tinted);
        return;
    }
    drawQImage(r, q);
}

void QtCanvas::drawQImage(const CanvasRect& r, const QImage& q)
{
    const QTransform world = painter_.worldTransform();
    if (qtblend::needsOwnBlend(state_.blend) && qtblend::drawBlended(painter_, mirrorAbout(r) * world, normalized(r), q, state_.blend))
        return;
    painter_.setWorldTransform(mirrorAbout(r) * world);
    painter_.drawImage(normalized(r), q, QRectF(q.rect()));
    painter_.setWorldTransform(world);
}

void QtCanvas::drawMask(const CanvasRect& r, const CanvasMask& mask)
{
    const QImage q = wrapMask(mask, toQColor(state_.fill));
    if (q.isNull() || r.isEmpty())
        return;
    drawQImage(r, q);
}

QFont QtCanvas::deviceFont(const Font& f) const
{
    // Sizes are user units, like the points of the system's contexts; Qt measures
    // points at the device's resolution.
    QFont q = toQFont(f);
    const QPaintDevice* d = painter_.device();
    const int dpi = d ? d->logicalDpiY() : 72;
    if (f.size > 0 && dpi > 0)
        q.setPointSizeF(f.size * 72.0 / dpi);
    return q;
}

void QtCanvas::setFont(const Font& font) { state_.font = font; }

template <class F>
void QtCanvas::upright(const CanvasRect& r, F&& draw)
{
    const QTransform world = painter_.worldTransform();
    if (world.determinant() < 0)
        painter_.setWorldTransform(mirrorAbout(r) * world);
    draw();
    painter_.setWorldTransform(world);
}

void QtCanvas::drawText(CanvasPoint baseline, std::string_view utf8)
{
    if (utf8.empty())
        return;
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    painter_.save();
    painter_.setFont(deviceFont(state_.font));
    painter_.setPen(toQColor(state_.fill));
    upright({baseline.x, baseline.y, 0, 0}, [&] { painter_.drawText(QPointF(baseline.x, baseline.y), text); });
    painter_.restore();
}

TextMetrics QtCanvas::measureText(std::string_view utf8) const
{
    const QFontMetricsF fm(deviceFont(state_.font), painter_.device());
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return {fm.horizontalAdvance(text), fm.ascent(), fm.descent(), fm.leading()};
}

namespace {
constexpr double unlimitedWidth = 1e6;
}

std::unique_ptr<QTextLayout> QtCanvas::layout(const AttributedString& text, double maxWidth, CanvasSize& size) const
{
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const TextRun& run : text.runs()) {
        QString s = QString::fromUtf8(run.text.data(), qsizetype(run.text.size()));
        s.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout::FormatRange f;
        f.start = int(all.size());
        f.length = int(s.size());
        f.format.setFont(deviceFont(run.attributes.font.value_or(Font{})));
        f.format.setForeground(toQColor(run.attributes.color.value_or(Color::black())));
        all += s;
        formats << f;
    }
    auto l = std::make_unique<QTextLayout>(all, deviceFont(Font{}), painter_.device());
    l->setFormats(formats);
    QTextOption option;
    option.setWrapMode(maxWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    l->setTextOption(option);
    l->beginLayout();
    double y = 0, width = 0;
    for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
        line.setLineWidth(maxWidth > 0 ? maxWidth : unlimitedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        width = std::max(width, double(line.naturalTextWidth()));
    }
    l->endLayout();
    size = {width, y};
    return l;
}

void QtCanvas::drawAttributedString(const AttributedString& text, const CanvasRect& r)
{
    if (text.empty())
        return;
    CanvasSize size;
    const double wrap = std::abs(r.width);
    const auto l = layout(text, wrap, size);
    // A rectangle without height is a point: the text box sits on it as tall as it needs.
    CanvasRect box{r.minX(), r.minY(), wrap, r.height != 0 ? std::abs(r.height) : size.height};
    painter_.save();
    if (r.width != 0 && r.height != 0)
        painter_.setClipRect(normalized(r), Qt::IntersectClip);
    upright(box, [&] { l->draw(&painter_, QPointF(box.x, box.y)); });
    painter_.restore();
}

CanvasSize QtCanvas::measureAttributedString(const AttributedString& text, double maxWidth) const
{
    CanvasSize size;
    if (!text.empty())
        layout(text, maxWidth, size);
    return size;
}

// ---- targets ----------------------------------------------------------------------------

QtImageCanvas::QtImageCanvas(QImage& image, bool yUp)
    : detail::ImagePainter(image), QtCanvas(ownPainter, yUp, image.height())
{
}

detail::PdfPainter::PdfPainter(const QString& to, CanvasSize pagePoints)
    : path(to), writer(std::make_unique<QPdfWriter>(to))
{
    writer->setResolution(72);
    writer->setPageSize(QPageSize(QSizeF(pagePoints.width, pagePoints.height), QPageSize::Point));
    writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    ownPainter.begin(writer.get());
}

detail::PdfPainter::~PdfPainter()
{
    if (ownPainter.isActive())
        ownPainter.end();
}

QtPdfCanvas::QtPdfCanvas(const QString& path, CanvasSize pagePoints, bool yUp)
    : detail::PdfPainter(path, pagePoints), QtCanvas(ownPainter, yUp, pagePoints.height)
{
}

QtPdfCanvas::~QtPdfCanvas()
{
    finish();
}

bool QtPdfCanvas::newPage() { return ownPainter.isActive() && writer->newPage(); }

namespace {

// Stand-ins are 3 pixels wide and 2 + their number high: a size of their own
// within the file, and next to nothing for the writer to encode.
constexpr int standInWidth = 3;
constexpr int mostStandIns = 60000;

// Whether the writer would encode the pixels as a JPEG picture without a mask
// (colour or grey, every pixel opaque), and whether they are grey.
bool encodedAsPlainJpeg(const CanvasImage& image, bool& grey)
{
    grey = false;
    if (!image.data || image.width <= 0 || image.height <= 0 || image.width > 65000 || image.height > 65000)
        return false;
    int bytes = 0;
    switch (image.format) {
    case PixelFormat::Grey8: grey = true; bytes = 1; break;
    case PixelFormat::RGB888:
    case PixelFormat::BGR888: bytes = 3; break;
    case PixelFormat::RGBX8888:
    case PixelFormat::XRGB8888: bytes = 4; break;
    case PixelFormat::RGBA8888: {
        if (image.bytesPerRow < std::ptrdiff_t(image.width) * 4)
            return false;
        // The alpha bytes of each row and-ed together, a pixel's four bytes at a
        // time, the rows on every core.
        const auto* rows = static_cast<const std::uint8_t*>(image.data);
        std::atomic<bool> seeThrough{false};
        kv::dispatch::parallelFor(std::size_t(image.height), [&](std::size_t from, std::size_t to) {
            for (std::size_t y = from; y < to && !seeThrough.load(std::memory_order_relaxed); ++y) {
                const std::uint8_t* row = rows + std::ptrdiff_t(y) * image.bytesPerRow;
                std::uint32_t all = 0xffffffffu;
                for (int x = 0; x < image.width; ++x) {
                    std::uint32_t px;
                    std::memcpy(&px, row + 4 * x, 4);
                    all &= px;
                }
                std::uint8_t bytes[4];
                std::memcpy(bytes, &all, 4);
                if (bytes[3] != 0xff)
                    seeThrough = true;
            }
        });
        return !seeThrough.load();
    }
    default: return false;
    }
    return image.bytesPerRow >= std::ptrdiff_t(image.width) * bytes;
}

bool writerEncodesJpeg()
{
    static const bool jpeg = QImageWriter::supportedImageFormats().contains("jpeg");
    return jpeg;
}

} // namespace

void QtPdfCanvas::drawImage(const CanvasRect& r, const CanvasImage& image)
{
    bool grey = false;
    if (!ownPainter.isActive() || r.isEmpty() || blendMode() != BlendMode::Normal || !writerEncodesJpeg() ||
        pictures_.size() >= std::size_t(mostStandIns) || !encodedAsPlainJpeg(image, grey)) {
        QtCanvas::drawImage(r, image);
        return;
    }
    // A picture its owner holds is encoded once however often it is drawn.
    if (image.owner)
        for (const auto& p : pictures_)
            if (p->image.owner == image.owner && p->image.data == image.data && p->image.width == image.width &&
                p->image.height == image.height && p->image.format == image.format) {
                drawQImage(r, p->standIn);
                return;
            }
    auto p = std::make_unique<Picture>();
    p->image = image;
    p->grey = grey;
    if (!image.owner) {
        // Pixels of the call only: kept as a copy until the file is written.
        const auto* from = static_cast<const std::uint8_t*>(image.data);
        p->copy.assign(from, from + std::ptrdiff_t(image.height) * image.bytesPerRow);
        p->image.data = p->copy.data();
    }
    p->standIn = QImage(standInWidth, 2 + int(pictures_.size()), QImage::Format_RGB32);
    p->standIn.fill(Qt::gray);
    drawQImage(r, p->standIn);
    // Encoded as the writer encodes pictures (quality 94), beside the drawing.
    Picture* picture = p.get();
    pictures_.push_back(std::move(p));
    encoding_.async([picture] {
        const QImage pixels = QtCanvas::wrapImage(picture->image);
        QBuffer buffer(&picture->jpeg);
        QImageWriter w(&buffer, "jpeg");
        w.setQuality(94);
        picture->failed = pixels.isNull() || !buffer.open(QIODevice::WriteOnly) ||
                          !w.write(picture->grey ? pixels.convertToFormat(QImage::Format_Grayscale8)
                                                 : pixels.convertToFormat(QImage::Format_RGB32));
    });
}

bool QtPdfCanvas::finish()
{
    if (finished_)
        return written_;
    finished_ = true;
    if (!ownPainter.isActive())
        return false;
    ownPainter.end(); // the writer writes the file, stand-ins and all
    encoding_.wait();
    if (pictures_.empty())
        return written_ = true;
    bool failed = false;
    std::vector<detail::PdfPictureSwap> swaps;
    swaps.reserve(pictures_.size());
    for (const auto& p : pictures_) {
        failed = failed || p->failed;
        detail::PdfPictureSwap s;
        s.standInWidth = p->standIn.width();
        s.standInHeight = p->standIn.height();
        s.width = p->image.width;
        s.height = p->image.height;
        s.grey = p->grey;
        s.jpeg = std::move(p->jpeg);
        swaps.push_back(std::move(s));
    }
    pictures_.clear(); // the owners go
    written_ = !failed && detail::swapPdfPictures(path, swaps);
    return written_;
}

detail::PrinterPainter::PrinterPainter(QPrinter& p) : printer(&p), ownPainter(&p) {}

QtPrinterCanvas::QtPrinterCanvas(QPrinter& p, bool yUp)
    : detail::PrinterPainter(p), QtCanvas(ownPainter, yUp, p.height())
{
}

bool QtPrinterCanvas::newPage() { return ownPainter.isActive() && printer->newPage(); }

} // namespace kv
