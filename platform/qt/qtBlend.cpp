#include "platform/qt/qtBlend.h"

#include <algorithm>
#include <cmath>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>

namespace kv::qtblend {

namespace {

struct Rgb {
    double r, g, b;
};

double lum(const Rgb& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }

Rgb clipColor(Rgb c)
{
    const double l = lum(c);
    const double n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
    auto fix = [&](double& v) {
        if (n < 0)
            v = l + (v - l) * l / (l - n);
        if (x > 1)
            v = l + (v - l) * (1 - l) / (x - l);
    };
    fix(c.r);
    fix(c.g);
    fix(c.b);
    return c;
}

Rgb setLum(const Rgb& c, double l)
{
    const double d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}

double sat(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

Rgb setSat(Rgb c, double s)
{
    double* v[3] = {&c.r, &c.g, &c.b};
    std::sort(v, v + 3, [](const double* a, const double* b) { return *a < *b; });
    double &mn = *v[0], &mid = *v[1], &mx = *v[2];
    if (mx > mn) {
        mid = (mid - mn) * s / (mx - mn);
        mx = s;
    } else {
        mid = mx = 0;
    }
    mn = 0;
    return c;
}

double softLight(double s, double b)
{
    if (s <= 0.5)
        return b - (1 - 2 * s) * b * (1 - b);
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}

double colorDodge(double s, double b) { return b <= 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s)); }
double colorBurn(double s, double b) { return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s); }

// The blend of a source colour over a backdrop colour (both unpremultiplied).
Rgb blend(BlendMode mode, const Rgb& s, const Rgb& b)
{
    switch (mode) {
    case BlendMode::ColorDodge: return {colorDodge(s.r, b.r), colorDodge(s.g, b.g), colorDodge(s.b, b.b)};
    case BlendMode::ColorBurn: return {colorBurn(s.r, b.r), colorBurn(s.g, b.g), colorBurn(s.b, b.b)};
    case BlendMode::SoftLight: return {softLight(s.r, b.r), softLight(s.g, b.g), softLight(s.b, b.b)};
    case BlendMode::Hue: return setLum(setSat(s, sat(b)), lum(b));
    case BlendMode::Saturation: return setLum(setSat(b, sat(s)), lum(b));
    case BlendMode::Color: return setLum(s, lum(b));
    case BlendMode::Luminosity: return setLum(b, lum(s));
    default: return s;
    }
}

int channel(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

} // namespace

bool needsOwnBlend(BlendMode mode)
{
    switch (mode) {
    case BlendMode::ColorDodge:
    case BlendMode::ColorBurn:
    case BlendMode::SoftLight:
    case BlendMode::Hue:
    case BlendMode::Saturation:
    case BlendMode::Color:
    case BlendMode::Luminosity:
    case BlendMode::PlusDarker: return true;
    default: return false;
    }
}

bool blendLayer(uchar* targetBits, qsizetype targetBytesPerLine, QImage::Format targetFormat, const QImage& layer,
                const QRect& area, BlendMode mode)
{
    const bool premultiplied = targetFormat == QImage::Format_ARGB32_Premultiplied;
    const bool opaque = targetFormat == QImage::Format_RGB32;
    if (!targetBits || (!premultiplied && !opaque && targetFormat != QImage::Format_ARGB32) ||
        layer.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRect a = area.intersected(layer.rect());
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(targetBits + y * targetBytesPerLine);
        for (int x = a.left(); x <= a.right(); ++x) {
            const QRgb sp = src[x];
            const double sa = qAlpha(sp) / 255.0;
            if (sa <= 0)
                continue;
            const QRgb dp = dst[x];
            const double da = opaque ? 1.0 : qAlpha(dp) / 255.0;
            // Premultiplied components of both.
            const double pd = premultiplied || opaque ? 1.0 : da;
            const Rgb S{qRed(sp) / 255.0, qGreen(sp) / 255.0, qBlue(sp) / 255.0};
            const Rgb D{qRed(dp) / 255.0 * pd, qGreen(dp) / 255.0 * pd, qBlue(dp) / 255.0 * pd};
            Rgb out;
            double ao;
            if (mode == BlendMode::PlusDarker) {
                // R = MAX(0, 1 - ((1 - D) + (1 - S))) on premultiplied colour.
                ao = std::min(1.0, sa + da);
                out = {std::max(0.0, ao - ((da - D.r) + (sa - S.r))), std::max(0.0, ao - ((da - D.g) + (sa - S.g))),
                       std::max(0.0, ao - ((da - D.b) + (sa - S.b)))};
            } else {
                const Rgb Cs{S.r / sa, S.g / sa, S.b / sa};
                const Rgb Cb = da > 0 ? Rgb{D.r / da, D.g / da, D.b / da} : Rgb{0, 0, 0};
                const Rgb B = blend(mode, Cs, Cb);
                ao = sa + da * (1 - sa);
                out = {S.r * (1 - da) + D.r * (1 - sa) + sa * da * B.r, S.g * (1 - da) + D.g * (1 - sa) + sa * da * B.g,
                       S.b * (1 - da) + D.b * (1 - sa) + sa * da * B.b};
            }
            if (opaque) {
                dst[x] = qRgb(channel(out.r), channel(out.g), channel(out.b));
            } else if (premultiplied) {
                dst[x] = qRgba(channel(out.r), channel(out.g), channel(out.b), channel(ao));
            } else {
                const double k = ao > 0 ? 1 / ao : 0;
                dst[x] = qRgba(channel(out.r * k), channel(out.g * k), channel(out.b * k), channel(ao));
            }
        }
    }
    return true;
}

bool drawBlended(QPainter& painter, const QTransform& world, const QRectF& dest, const QImage& q, BlendMode mode)
{
    // The image the painter draws into: its device, or for a widget its backing store.
    QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : painter.device();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* target = static_cast<QImage*>(device);
    const QImage::Format f = target->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return false;
    QImage layer(target->size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.setRenderHints(painter.renderHints());
    lp.setOpacity(painter.opacity());
    const QTransform toDevice = painter.deviceTransform() * painter.worldTransform().inverted();
    lp.setTransform(painter.deviceTransform());
    if (painter.hasClipping())
        lp.setClipPath(painter.clipPath());
    const QTransform t = world * toDevice;
    lp.setTransform(t);
    // Pixel for pixel the layer holds the image's own values: hue and the other
    // non-separable modes are sensitive to the last bit of a near-grey colour.
    const QRectF onTarget = t.mapRect(dest);
    if (t.isAffine() && !t.isRotating() && onTarget.size() == QSizeF(q.size()))
        lp.setRenderHint(QPainter::SmoothPixmapTransform, false);
    lp.drawImage(dest, q, QRectF(q.rect()));
    lp.end();
    const QRect area = onTarget.toAlignedRect().adjusted(-1, -1, 1, 1);
    // The painter writes straight into the image's pixels; so do we, without a detach.
    return blendLayer(const_cast<uchar*>(target->constBits()), target->bytesPerLine(), f, layer, area, mode);
}

} // namespace kv::qtblend
