// Every blend mode the overlay offers, drawn through the canvas on a test pair
// and compared pixel by pixel with the modes' formulas on premultiplied colour.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/qt/qtCanvas.h"

namespace {

using kv::BlendMode;

struct Px {
    double r, g, b, a;  // premultiplied, 0 ... 1
};

// Divides the stored channels as they are, without undoing alpha, so the pixel must come from a
// premultiplied image for the result to fit Px.
Px pixelOf(QRgb p) { return {qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0, qAlpha(p) / 255.0}; }

// ---- the reference formulas (unpremultiplied colour for the blend functions)
double lumOf(const double c[3]) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

// Pulls a colour with a channel outside 0 ... 1 towards its own luminosity until it fits, which
// leaves that luminosity unchanged. With (1.2, 0.5, 0.5), l is 0.71 and x is 1.2, so the first
// channel becomes 1 and the others about 0.586, and lumOf still gives 0.71.
void clipToGamut(double c[3])
{
    const double l = lumOf(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0)
            c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1)
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
    }
}

void withLum(double c[3], double l)
{
    // The weights in lumOf add up to 1, so adding d to each channel moves the luminosity by
    // exactly d.
    const double d = l - lumOf(c);
    for (int i = 0; i < 3; ++i)
        c[i] += d;
    clipToGamut(c);
}

double satOf(const double c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the spread of the channels to s while keeping their order, with the lowest at 0. For
// (0.2, 0.8, 0.5) and s = 0.3 the result is (0, 0.3, 0.15).
void withSat(double c[3], double s)
{
    int lo = 0, hi = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] < c[lo])
            lo = i;
        if (c[i] >= c[hi])
            hi = i;
    }
    if (lo == hi)
        hi = (lo + 1) % 3;
    // The three indices add up to 3, so the remaining one is found by subtraction.
    const int mid = 3 - lo - hi;
    if (c[hi] > c[lo]) {
        // The middle channel comes first, because it needs the old highest and lowest values that
        // the next steps overwrite.
        c[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
        c[hi] = s;
    } else {
        // A grey has no spread to stretch and would divide by zero; it becomes black, and withLum
        // then lifts it to a grey.
        c[mid] = c[hi] = 0;
    }
    c[lo] = 0;
}

double separable(int mode, double s, double b)
{
    // Both halves give b at s = 0.5. Mode 3 uses the same function with source and backdrop
    // exchanged.
    auto hard = [](double s, double b) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); };
    switch (mode) {
    case 0: return s;
    case 1: return s * b;
    case 2: return s + b - s * b;
    case 3: return hard(b, s);
    case 4: return std::min(s, b);
    case 5: return std::max(s, b);
    // The order of the tests matters: a black backdrop stays 0 even under s = 1, and s = 1 is
    // caught before it makes the divisor zero. Mode 7 mirrors this, with b = 1 winning over s = 0.
    case 6: return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
    case 7: return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    case 8: {
        if (s <= 0.5)
            return b - (1 - 2 * s) * b * (1 - b);
        // The two curves meet at b = 0.25, where both give 0.5.
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        return b + (2 * s - 1) * (d - b);
    }
    case 9: return hard(s, b);
    case 10: return std::abs(b - s);
    case 11: return b + s - 2 * b * s;
    default: return s;
    }
}

Px reference(int mode, const Px& S, const Px& D)
{
    switch (mode) {
    // Modes 18 to 24 weight whole premultiplied colours by the other side's alpha, so they need no
    // division.
    case 18: return {S.r * D.a, S.g * D.a, S.b * D.a, S.a * D.a};
    case 19: return {S.r * (1 - D.a), S.g * (1 - D.a), S.b * (1 - D.a), S.a * (1 - D.a)};
    case 20: return {S.r * D.a + D.r * (1 - S.a), S.g * D.a + D.g * (1 - S.a), S.b * D.a + D.b * (1 - S.a), D.a};
    case 21: return {S.r * (1 - D.a) + D.r, S.g * (1 - D.a) + D.g, S.b * (1 - D.a) + D.b, S.a * (1 - D.a) + D.a};
    case 22: return {D.r * S.a, D.g * S.a, D.b * S.a, D.a * S.a};
    case 23: return {D.r * (1 - S.a), D.g * (1 - S.a), D.b * (1 - S.a), D.a * (1 - S.a)};
    case 24: return {S.r * (1 - D.a) + D.r * S.a, S.g * (1 - D.a) + D.g * S.a, S.b * (1 - D.a) + D.b * S.a, S.a};
    case 26: {
        const double a = std::min(1.0, S.a + D.a);
        // With both sides opaque this is s + d - 1, held at 0: 0.6 and 0.7 give 0.3.
        auto c = [&](double s, double d) { return std::max(0.0, a - ((D.a - d) + (S.a - s))); };
        return {c(S.r, D.r), c(S.g, D.g), c(S.b, D.b), a};
    }
    case 27: return {std::min(1.0, S.r + D.r), std::min(1.0, S.g + D.g), std::min(1.0, S.b + D.b), std::min(1.0, S.a + D.a)};
    default: break;
    }
    // The blend modes: B of the unpremultiplied colours, composited source-over.
    double cs[3] = {S.r / S.a, S.g / S.a, S.b / S.a};
    // Only the backdrop's alpha is guarded; the source's must be above zero, as the 160 and 255 in
    // source() are.
    double cb[3] = {D.a > 0 ? D.r / D.a : 0, D.a > 0 ? D.g / D.a : 0, D.a > 0 ? D.b / D.a : 0};
    double B[3];
    if (mode <= 11) {
        for (int i = 0; i < 3; ++i)
            B[i] = separable(mode, cs[i], cb[i]);
    } else {
        // Modes 12 and 14 start from the source colour, 13 and 15 from the backdrop. Luminosity is
        // set last, since withSat shifts it.
        const double* keepLum = mode == 15 ? cs : cb;
        if (mode == 12 || mode == 14)
            std::copy(cs, cs + 3, B);
        else
            std::copy(cb, cb + 3, B);
        if (mode == 12)
            withSat(B, satOf(cb));
        if (mode == 13)
            withSat(B, satOf(cs));
        withLum(B, lumOf(keepLum));
    }
    const double s[3] = {S.r, S.g, S.b}, d[3] = {D.r, D.g, D.b};
    double o[3];
    // The three terms are source alone, backdrop alone and their overlap; with both opaque only B
    // remains.
    for (int i = 0; i < 3; ++i)
        o[i] = s[i] * (1 - D.a) + d[i] * (1 - S.a) + S.a * D.a * B[i];
    return {o[0], o[1], o[2], S.a + D.a * (1 - S.a)};
}

// The test pair: the backdrop with opaque and half-transparent rows, black and
// white among its colours; the source opaque on the left, translucent on the right.
QImage backdrop()
{
    QImage d(8, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int a = y < 6 ? 255 : 128;
            // Colours are scaled by alpha by hand before they are stored, so no channel exceeds
            // its alpha, as the premultiplied format requires.
            const int r = x == 7 ? 255 : x * 36, g = y == 7 ? 255 : y * 36, b = (x + y) * 18;
            d.setPixel(x, y, qRgba(r * a / 255, g * a / 255, b * a / 255, a));
        }
    return d;
}

QImage source()
{
    QImage s(8, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int a = x < 4 ? 255 : 160;
            // Since 3 and 8 share no factor, (x * 3) % 8 takes each value from 0 to 7 once per
            // row, so green does not simply rise with x.
            const int r = (7 - y) * 36 + (y == 0 ? 3 : 0), g = ((x * 3) % 8) * 36, b = 255 - x * 30;
            s.setPixel(x, y, qRgba(r * a / 255, g * a / 255, b * a / 255, a));
        }
    return s;
}

TEST(CanvasBlend, EveryOverlayModeMatchesItsFormula)
{
    const QImage D = backdrop(), S = source();
    // These numbers are cast straight to BlendMode and also select the formula in reference(), so
    // both must agree. 16, 17 and 25 have no case there and would drop into the luminosity branch.
    const int modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24, 26, 27};
    for (QImage::Format targetFormat : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        const QImage base = D.convertToFormat(targetFormat);
        for (int mode : modes) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << int(targetFormat));
            QImage target = base.copy();
            {
                // The inner scope ends the painter before the target's pixels are read.
                QPainter p(&target);
                kv::QtCanvas c(p);
                c.setBlendMode(BlendMode(mode));
                // The canvas image points into S's own pixels, so S must outlive the drawing.
                const kv::CanvasImage img{S.constBits(), 8, 8, S.bytesPerLine(), kv::PixelFormat::BGRA8888Premultiplied};
                c.drawImage({0, 0, 8, 8}, img);
            }
            int bad = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Images are drawn with their first row at the bottom of the rectangle.
                    const Px s = pixelOf(S.pixel(x, 7 - y));
                    // Taken from base, not D, so that the formula sees the backdrop as the target
                    // format holds it.
                    const Px d = pixelOf(base.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y));
                    Px want = reference(mode, s, d);
                    if (targetFormat == QImage::Format_RGB32)
                        want.a = 1;  // an opaque target keeps its alpha
                    const Px got = pixelOf(target.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y));
                    const double tol = 4.0 / 255;  // Qt blends in 8-bit integers
                    const bool alphaOk = targetFormat == QImage::Format_RGB32 || std::abs(got.a - want.a) <= tol;
                    if (std::abs(got.r - want.r) > tol || std::abs(got.g - want.g) > tol ||
                        std::abs(got.b - want.b) > tol || !alphaOk) {
                        // Each mode and format reports its first three bad pixels only, which
                        // keeps a wrong formula from flooding the log.
                        if (++bad <= 3)
                            ADD_FAILURE() << "at " << x << "," << y << " got " << got.r << " " << got.g << " "
                                          << got.b << " " << got.a << " want " << want.r << " " << want.g << " "
                                          << want.b << " " << want.a;
                    }
                }
        }
    }
}

} // namespace
