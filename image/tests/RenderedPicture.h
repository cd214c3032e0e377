#pragma once
// Pictures of an image to compare with: the frame as the image renders it for
// its display, and how much of one picture differs from another; an image
// window that shows a quarter of its image.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "image/document/BioImage.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

// The frame as the image renders it for its display: each pixel of its display
// buffer through the colour table of its display range, one pixel a pixel.
inline QImage renderedAtDisplayRange(BioImage& im)
{
    EXPECT_EQ(im.renderFrame(-1), 0);
    const int w = std::abs(im.imageRect.s.x), h = std::abs(im.imageRect.s.y);
    const ImageBase::LutFound lut = im.findLut(im.activeLutIndex);
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned index = im.displayPixels.data()[std::size_t(y) * w + x];
            out.setPixel(x, y, 0xFF000000u | (lut.colorSpace ? lut.colorSpace[index] : index * 0x010101u));
        }
    return out;
}

// The share of the pixels of a whose colour differs from b's by more than
// tolerance in a component (all of them when the sizes differ).
inline double shareDiffering(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                   std::abs(qBlue(p) - qBlue(q))}) > tolerance;
        }
    return double(differing) / (double(a.width()) * a.height());
}

inline QImage asQImage(const kv::host::Image& img)
{
    return QImage(img.rgba.data(), img.width, img.height, img.width * 4, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGB32);
}

// Shows the image's window made so small that its view shows a quarter of the
// image (half of each side), scrolled to the image's middle; the visible part.
inline rectT<double> showAQuarterFromTheMiddle(BioImage& im)
{
    auto* window = dynamic_cast<kv::qt::QtWindow*>(im.window());
    QWidget* top = window ? window->widget() : nullptr;
    if (!top || !kv::qt::testing::showAndWait(top))
        return {};
    const rectT<double> whole = im.totalR;
    for (int i = 0; i < 3; ++i) {  // the scroll bars come and take their room
        const rectT<double> was = im.visibleRect();
        top->resize(top->width() - int(was.s.x) + int(whole.s.x) / 2, top->height() - int(was.s.y) + int(whole.s.y) / 2);
        kv::qt::testing::pumpEvents(50);
    }
    if (auto* scroll = top->findChild<QScrollArea*>(QStringLiteral("scrollView"))) {
        scroll->horizontalScrollBar()->setValue(int(whole.s.x) / 4);
        scroll->verticalScrollBar()->setValue(int(whole.s.y) / 4);
    }
    kv::qt::testing::pumpEvents(100);
    const rectT<double> v = im.visibleRect();
    EXPECT_LE(v.s.x * v.s.y * 4, whole.s.x * whole.s.y * 1.05) << "the view shows " << v.s.x << " x " << v.s.y;
    EXPECT_GT(v.o.x, 0);
    EXPECT_GT(v.o.y, 0);
    return v;
}
