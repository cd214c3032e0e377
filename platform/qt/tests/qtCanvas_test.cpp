#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtPdfImages.h"
#include "platform/testing/kdtest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace kv;

namespace {

QImage blank(int w, int h, QRgb fill = qRgba(0, 0, 0, 0))
{
    QImage im(w, h, QImage::Format_ARGB32);
    im.fill(fill);
    return im;
}

// Bounding box of the pixels that differ from the background.
QRect inkBox(const QImage& im, QRgb background)
{
    QRect box;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (im.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The toolkit's warnings while it stands.
class ToolkitWarnings {
public:
    ToolkitWarnings() { previous_ = qInstallMessageHandler(&ToolkitWarnings::take); }
    ~ToolkitWarnings()
    {
        qInstallMessageHandler(previous_);
        said().clear();
    }
    static std::vector<std::string>& said()
    {
        static std::vector<std::string> s;
        return s;
    }

private:
    static void take(QtMsgType, const QMessageLogContext&, const QString& text) { said().push_back(text.toStdString()); }
    QtMessageHandler previous_ = nullptr;
};

} // namespace

// Three pixels red, green, blue on the first row, grey levels on the second, in every
// layout; drawn flipped (upright in a y-down image) and unflipped (mirrored).
TEST(QtCanvas, ImagesOfEveryLayoutDrawExactPixelsOverTheCallersBuffer)
{
    const QRgb expect[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                               {qRgb(10, 10, 10), qRgb(128, 128, 128), qRgb(250, 250, 250)}};
    struct Case {
        PixelFormat format;
        int bpp;
        const char* order; // byte meaning per position: r g b a x
        bool direct;       // read in place by QImage
    };
    const Case cases[] = {
        {PixelFormat::RGB888, 3, "rgb", true},      {PixelFormat::BGR888, 3, "bgr", true},
        {PixelFormat::RGBX8888, 4, "rgbx", true},   {PixelFormat::RGBA8888, 4, "rgba", true},
        {PixelFormat::RGBA8888Premultiplied, 4, "rgba", true},
        {PixelFormat::BGRX8888, 4, "bgrx", true},   {PixelFormat::BGRA8888, 4, "bgra", true},
        {PixelFormat::BGRA8888Premultiplied, 4, "bgra", true},
        {PixelFormat::XRGB8888, 4, "xrgb", false},  {PixelFormat::ARGB8888, 4, "argb", false},
        {PixelFormat::ARGB8888Premultiplied, 4, "argb", false},
        {PixelFormat::XBGR8888, 4, "xbgr", false},  {PixelFormat::ABGR8888, 4, "abgr", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const int stride = c.bpp * 3 + 2; // padded rows
        std::vector<unsigned char> buf(stride * 2, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int i = 0; i < c.bpp; ++i) {
                    const QRgb p = expect[y][x];
                    unsigned char v = 255;
                    switch (c.order[i]) {
                    case 'r': v = qRed(p); break;
                    case 'g': v = qGreen(p); break;
                    case 'b': v = qBlue(p); break;
                    default: break;
                    }
                    buf[y * stride + x * c.bpp + i] = v;
                }
        const CanvasImage img{buf.data(), 3, 2, stride, c.format};
        if (c.direct) {
            EXPECT_EQ(QtCanvas::wrapImage(img).constBits(), buf.data());
        }
        for (bool flip : {true, false}) {
            QImage target = blank(5, 4);
            {
                QtImageCanvas canvas(target);
                canvas.setInterpolation(Interpolation::None);
                const CanvasRect r{1, 1, 3, 2};
                if (flip) {
                    canvas.translate(0, 2 * r.y + r.height);
                    canvas.scale(1, -1);
                }
                canvas.drawImage(r, img);
            }
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(target.pixel(1 + x, 1 + (flip ? y : 1 - y)), expect[y][x]) << x << "," << y;
            EXPECT_EQ(target.pixel(0, 0), qRgba(0, 0, 0, 0));
            EXPECT_EQ(target.pixel(4, 3), qRgba(0, 0, 0, 0));
        }
    }
}

TEST(QtCanvas, GreyIndexedAndWideLayouts)
{
    QImage target = blank(2, 1);
    const unsigned char grey[2] = {7, 200};
    const unsigned char index[2] = {1, 9}; // 9 lies past the table: black
    const std::uint32_t table[2] = {0xff00ff00u, 0xff112233u};
    const std::uint16_t wide[8] = {0xffff, 0, 0, 0xffff, 0, 0, 0xffff, 0xffff};
    {
        QtImageCanvas c(target, true); // y up: images stand upright
        c.setInterpolation(Interpolation::None);
        c.drawImage({0, 0, 2, 1}, {grey, 2, 1, 2, PixelFormat::Grey8});
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(7, 7, 7));
    EXPECT_EQ(target.pixel(1, 0), qRgb(200, 200, 200));
    {
        QtImageCanvas c(target, true);
        c.drawImage({0, 0, 2, 1}, {index, 2, 1, 2, PixelFormat::Indexed8, table, 2});
    }
    EXPECT_EQ(target.pixel(0, 0), 0xff112233u);
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 0));
    // The colour table does not make the image copy the caller's pixels.
    EXPECT_EQ(QtCanvas::wrapImage({index, 2, 1, 2, PixelFormat::Indexed8, table, 2}).constBits(), index);
    const unsigned char bits[1] = {0x80};
    EXPECT_EQ(QtCanvas::wrapMask({bits, 1, 1, 1}, Qt::red).constBits(), bits);
    {
        QtImageCanvas c(target, true);
        c.drawImage({0, 0, 2, 1}, {wide, 2, 1, 16, PixelFormat::RGBA64});
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 255));
    // Padding bytes other than 255 are ignored, as the layout says.
    const unsigned char bgrx[8] = {0, 0, 255, 0, 255, 0, 0, 7};
    {
        QtImageCanvas c(target, true);
        c.drawImage({0, 0, 2, 1}, {bgrx, 2, 1, 8, PixelFormat::BGRX8888});
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 255));
    // A row stride shorter than the row draws nothing.
    target.fill(Qt::white);
    {
        QtImageCanvas c(target);
        c.drawImage({0, 0, 2, 1}, {grey, 2, 1, 1, PixelFormat::Grey8});
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 255, 255));
}

// Saves that change only colours and lines leave the painter's own state as
// it was, and a save under them whose transform, clip, opacity or blending
// changes gives it back at its restore; the caller's painter comes back as
// it was given, pen and transform included.
TEST(QtCanvas, NestedStatesGiveBackTransformsClipsAndOpacityWhereverTheyChanged)
{
    const std::pair<const char*, std::function<void(QtCanvas&)>> changes[] = {
        {"translate", [](QtCanvas& c) { c.translate(10, 0); }},
        {"scale", [](QtCanvas& c) { c.scale(3, 1); }},
        {"rotate", [](QtCanvas& c) { c.rotate(0.5); }},
        {"concat", [](QtCanvas& c) { c.concat({1, 0, 0, 1, 7, 0}); }},
        {"clip", [](QtCanvas& c) { c.clipToRect({10, 0, 2, 10}); }},
        {"clip path", [](QtCanvas& c) {
             CanvasPath p;
             p.addRect({10, 0, 2, 10});
             c.clipToPath(p);
         }},
        {"alpha", [](QtCanvas& c) { c.setAlpha(0.5); }},
        {"blend", [](QtCanvas& c) { c.setBlendMode(BlendMode::Multiply); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        QImage target = blank(20, 10, qRgb(0, 0, 255));
        QPainter p(&target);
        p.setPen(QPen(Qt::green, 3));
        p.translate(1, 0);
        {
            QtCanvas c(p);
            c.setShouldAntialias(false);
            c.saveState();                     // colours only
            c.setFillColor(Color::rgb(1, 0, 0));
            c.saveState();                     // colours only
            c.setStrokeColor(Color::rgb(0, 0, 1));
            c.saveState();                     // the painter's own state changes
            change(c);
            c.setFillColor(Color::rgb(0, 1, 0));
            c.fillRect({0, 0, 1, 1});
            c.restoreState();
            c.restoreState();
            EXPECT_EQ(c.transform().tx, 1);
            EXPECT_EQ(c.transform().a, 1);
            EXPECT_EQ(c.clipBoundingBox(), (CanvasRect{-1, 0, 20, 10}));
            c.fillRect({0, 0, 1, 10});         // x 1, red, opaque, not blended
            c.restoreState();
        }
        EXPECT_EQ(p.pen(), QPen(Qt::green, 3));
        EXPECT_EQ(p.worldTransform(), QTransform::fromTranslate(1, 0));
        p.end();
        EXPECT_EQ(target.pixel(1, 5), qRgb(255, 0, 0));
    }
}

// A drawing in a state of its own takes that state's pen and brush, and the
// drawing after its restore the pen and brush of the state given back, for
// each of the fields they are made of; setting the inner values again gives
// the inner pen again.
TEST(QtCanvas, DrawingsAfterAStateIsGivenBackTakeThatStatesPenAndBrush)
{
    const std::pair<const char*, std::function<void(QtCanvas&)>> changes[] = {
        {"stroke colour", [](QtCanvas& c) { c.setStrokeColor(Color::rgb(1, 0, 0)); }},
        {"line width", [](QtCanvas& c) { c.setLineWidth(3); }},
        {"cap", [](QtCanvas& c) { c.setLineCap(LineCap::Round); }},
        {"join", [](QtCanvas& c) { c.setLineJoin(LineJoin::Bevel); }},
        {"miter limit", [](QtCanvas& c) { c.setMiterLimit(3); }},
        {"dashes", [](QtCanvas& c) { c.setLineDash(0, {2, 1}); }},
        {"dash phase", [](QtCanvas& c) { c.setLineDash(1, {4, 2}); }},
        {"fill colour", [](QtCanvas& c) { c.setFillColor(Color::rgb(0, 1, 0)); }},
    };
    CanvasPath square;
    square.addRect({2.5, 2.5, 5, 5});
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        QImage target = blank(20, 20);
        QPainter p(&target);
        QtCanvas c(p);
        c.setStrokeColor(Color::rgb(0, 0, 1));
        c.setFillColor(Color::rgb(1, 1, 0));
        c.setLineDash(0, {4, 2});
        // The pen of a stroke and the brush of a fill as the painter holds them after it.
        const auto stroke = [&] {
            c.strokePath(square);
            return p.pen();
        };
        const auto fill = [&] {
            c.drawEllipse({10.5, 10.5, 5, 5}, true, false);
            return p.brush();
        };
        const QPen outerPen = stroke();
        const QBrush outerBrush = fill();
        c.saveState();
        change(c);
        const QPen innerPen = stroke();
        const QBrush innerBrush = fill();
        EXPECT_TRUE(!(innerPen == outerPen) || !(innerBrush == outerBrush));
        c.restoreState();
        EXPECT_EQ(stroke(), outerPen);
        EXPECT_EQ(fill(), outerBrush);
        c.saveState();
        change(c);
        EXPECT_EQ(stroke(), innerPen);
        EXPECT_EQ(fill(), innerBrush);
        c.restoreState();
        EXPECT_EQ(stroke(), outerPen);
    }
}

TEST(QtCanvas, ClipsEndWithTheirStateAndBlendModesApply)
{
    QImage target = blank(10, 10, qRgb(0, 0, 0));
    {
        QtImageCanvas c(target);
        c.setShouldAntialias(false);
        c.saveState();
        c.clipToRect({0, 0, 5, 10});
        c.setFillColor(Color::rgb(0.4, 0.4, 0.4));
        c.fillRect({0, 0, 10, 10});
        EXPECT_EQ(c.clipBoundingBox(), (CanvasRect{0, 0, 5, 10}));
        c.restoreState();
        EXPECT_EQ(c.clipBoundingBox(), (CanvasRect{0, 0, 10, 10}));
        c.setBlendMode(BlendMode::PlusLighter);
        c.setFillColor(Color::rgb(0.4, 0.4, 0.4));
        c.fillRect({0, 0, 10, 2});
    }
    EXPECT_EQ(qRed(target.pixel(2, 5)), 102);
    EXPECT_EQ(qRed(target.pixel(7, 5)), 0);
    EXPECT_EQ(qRed(target.pixel(2, 0)), 204); // 0.4 + 0.4
    EXPECT_EQ(qRed(target.pixel(7, 0)), 102);
}

TEST(QtCanvas, OneBitMasksPaintAndClip)
{
    // 3 x 2 mask, rows padded to one byte: row 0 = 1 0 1, row 1 = 0 1 0.
    const unsigned char bits[2] = {0b10100000, 0b01000000};
    for (bool oneMeansPaint : {false, true}) {
        QImage painted = blank(3, 2), clipped = blank(3, 2);
        const CanvasMask mask{bits, 3, 2, 1, oneMeansPaint};
        {
            QtImageCanvas c(painted, true);
            c.setFillColor(Color::rgb(1, 0, 0));
            c.drawMask({0, 0, 3, 2}, mask);
        }
        {
            QtImageCanvas c(clipped, true);
            c.clipToMask({0, 0, 3, 2}, mask);
            c.setFillColor(Color::rgb(1, 0, 0));
            c.fillRect({0, 0, 3, 2});
        }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const bool bit = (bits[y] >> (7 - x)) & 1;
                const QRgb want = bit == oneMeansPaint ? qRgb(255, 0, 0) : qRgba(0, 0, 0, 0);
                EXPECT_EQ(painted.pixel(x, y), want) << x << "," << y << " " << oneMeansPaint;
                EXPECT_EQ(clipped.pixel(x, y), want) << x << "," << y << " " << oneMeansPaint;
            }
    }
}

TEST(QtCanvas, TextStandsUprightWhicheverWayTheAxisRuns)
{
    const Font font{"DejaVu Sans", 20, false, false};
    QImage down = blank(60, 40, qRgb(255, 255, 255)), up = down;
    {
        QtImageCanvas c(down);
        c.setFont(font);
        c.drawText({10, 30}, "T");
        const TextMetrics m = c.measureText("T");
        EXPECT_GT(m.width, 8);
        EXPECT_LT(m.width, 20);
        EXPECT_GT(m.ascent, 14);
    }
    {
        QtImageCanvas c(up, true);
        c.setFont(font);
        c.drawText({10, 10}, "T"); // same baseline, counted from the bottom
    }
    const QRect a = inkBox(down, qRgb(255, 255, 255)), b = inkBox(up, qRgb(255, 255, 255));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_LE(std::abs(a.top() - b.top()), 1);
    EXPECT_LE(std::abs(a.bottom() - b.bottom()), 1);
    EXPECT_LE(a.bottom(), 30);
    EXPECT_GE(a.top(), 10);
    // The bar of the T is on top: the top row of ink is wider than the bottom row.
    auto inkWidth = [](const QImage& im, int y) {
        int n = 0;
        for (int x = 0; x < im.width(); ++x)
            n += qRed(im.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(inkWidth(up, b.top()), inkWidth(up, b.bottom()));
    EXPECT_GT(inkWidth(down, a.top()), inkWidth(down, a.bottom()));
}

TEST(QtCanvas, AttributedStringsLayOutRunsWithTheirFontsAndColours)
{
    AttributedString s("Ab", {Font{"DejaVu Sans", 10}, Color::rgb(1, 0, 0)});
    s.append("Cd", {Font{"DejaVu Sans", 24}, Color::rgb(0, 0, 1)});
    QImage target = blank(200, 60, qRgb(255, 255, 255));
    QtImageCanvas c(target);
    const CanvasSize one = c.measureAttributedString(AttributedString("Ab", {Font{"DejaVu Sans", 10}, std::nullopt}));
    const CanvasSize both = c.measureAttributedString(s);
    EXPECT_GT(both.width, one.width);
    EXPECT_GT(both.height, one.height);
    const CanvasSize wrapped = c.measureAttributedString(AttributedString("aaa bbb ccc ddd", {}), 30);
    EXPECT_GT(wrapped.height, both.height);
    c.drawAttributedString(s, {0, 0, 200, 60});
    bool red = false, blue = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb p = target.pixel(x, y);
            red |= qRed(p) > 200 && qBlue(p) < 100 && qGreen(p) < 100;
            blue |= qBlue(p) > 200 && qRed(p) < 100 && qGreen(p) < 100;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);
}

// A text is laid out once and drawn from that layout again: what changes its
// drawing (characters, colours, width) is not drawn
// from an old layout, and a long text shows the lines that fall on the target
// wherever it was moved, mirrored or clipped to.
TEST(QtCanvas, AttributedStringsDrawnAgainShowWhatChanged)
{
    auto ink = [](const QImage& im, auto wanted) {
        int n = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                n += wanted(im.pixel(x, y));
        return n;
    };
    auto red = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 100 && qBlue(p) < 100; };
    auto blue = [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 100 && qGreen(p) < 100; };
    auto dark = [](QRgb p) { return qGray(p) < 128; };
    const Font font{"DejaVu Sans", 16};
    const AttributedString inRed("Abc", {font, Color::rgb(1, 0, 0)});
    const AttributedString inBlue("Abc", {font, Color::rgb(0, 0, 1)});
    QImage first = blank(200, 100, qRgb(255, 255, 255)), second = first, narrow = first;
    QtImageCanvas(first).drawAttributedString(inRed, {0, 0, 200, 100});
    QtImageCanvas(second).drawAttributedString(inBlue, {0, 0, 200, 100});
    EXPECT_GT(ink(first, red), 0);
    EXPECT_EQ(ink(second, red), 0);
    EXPECT_GT(ink(second, blue), 0);
    {
        QtImageCanvas c(narrow);
        EXPECT_GT(c.measureAttributedString(inRed, 12).height, 2 * c.measureAttributedString(inRed, 200).height);
        c.drawAttributedString(inRed, {0, 0, 12, 100});
    }
    EXPECT_GT(inkBox(narrow, qRgb(255, 255, 255)).height(), 2 * inkBox(first, qRgb(255, 255, 255)).height());
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const AttributedString longText(lines, {font, std::nullopt});
    for (const bool clipped : {false, true}) {
        SCOPED_TRACE(clipped ? "lower half clipped away" : "not clipped");
        QImage target = blank(200, 60, qRgb(255, 255, 255));
        QtImageCanvas c(target);
        const double tall = c.measureAttributedString(longText).height;
        // The text's middle lines on the target.
        c.translate(0, -tall / 2);
        if (clipped)
            c.clipToRect({0, tall / 2, 200, 30});
        c.drawAttributedString(longText, {0, 0, 200, tall});
        EXPECT_GT(ink(target.copy(0, 0, 200, 30), dark), 0);
        EXPECT_EQ(ink(target.copy(0, 30, 200, 30), dark) > 0, !clipped);
    }
}

TEST(QtCanvas, PathsFillStrokeAndTransform)
{
    QImage target = blank(40, 40, qRgb(255, 255, 255));
    {
        QtImageCanvas c(target);
        CanvasPath circle;
        circle.addArc(20, 20, 10, 0, 6.283185307179586, false);
        const CanvasRect b = circle.bounds();
        EXPECT_NEAR(b.minX(), 10, 0.01);
        EXPECT_NEAR(b.maxX(), 30, 1.0); // control points lie a little outside
        c.setFillColor(Color::black());
        c.fillPath(circle);
        c.translate(30, 30);
        EXPECT_EQ(c.transform(), CanvasTransform::translation(30, 30));
        c.setStrokeColor(Color::rgb(0, 0, 1));
        c.setLineWidth(2);
        c.strokeLine(0, 5, 10, 5);
    }
    EXPECT_EQ(target.pixel(20, 20), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(35, 35), qRgb(0, 0, 255));
}

// Rectangles on whole pixels, polygons and ellipses go to the painter without
// paths: the same pixels as the painter's antialiased paths of them (the
// ellipse within a level or two along its edge), and colours and widths
// changed between drawings, or given back by a restore, take effect.
TEST(QtCanvas, DirectShapesPaintWhatTheirPathsPaint)
{
    const Color translucent{0.2, 0.6, 1.0, 0.5};
    auto reference = [&](auto draw) {
        QImage im = blank(60, 60, qRgb(255, 255, 255));
        QPainter p(&im);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(3, 4);
        draw(p);
        return im;
    };
    auto canvas = [&](auto draw) {
        QImage im = blank(60, 60, qRgb(255, 255, 255));
        {
            QtImageCanvas c(im);
            c.translate(3, 4);
            c.setFillColor(translucent);
            draw(c);
        }
        return im;
    };
    const QColor q = QColor::fromRgbF(0.2f, 0.6f, 1.0f, 0.5f);
    // A whole-pixel rectangle, and one of its width negative.
    EXPECT_EQ(canvas([](Canvas& c) {
                  c.fillRect({5, 6, 20, 10});
                  c.fillRect({40, 30, -8, 12});
              }),
              reference([&](QPainter& p) {
                  p.fillRect(QRectF(5, 6, 20, 10), q);
                  p.fillRect(QRectF(32, 30, 8, 12), q);
              }));
    // Whole-pixel rectangles of an opaque colour on 32-bit images, some over
    // the image's edges, give the painter's pixels exactly, whatever stands
    // between the colour and the pixels.
    struct Case {
        const char* name;
        QImage::Format format;
        double alpha;
        std::function<void(QPainter&)> setUp;
    };
    const std::vector<Case> cases = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied, 1, [](QPainter&) {}},
        {"rgb32", QImage::Format_RGB32, 1, [](QPainter&) {}},
        {"argb32", QImage::Format_ARGB32, 1, [](QPainter&) {}},
        {"translucent", QImage::Format_ARGB32_Premultiplied, 0.4, [](QPainter&) {}},
        {"clipped", QImage::Format_ARGB32_Premultiplied, 1, [](QPainter& p) { p.setClipRect(10, 10, 30, 25); }},
        {"half opacity", QImage::Format_RGB32, 1, [](QPainter& p) { p.setOpacity(0.5); }},
        {"multiplied", QImage::Format_ARGB32_Premultiplied, 1,
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }},
    };
    const QRect rects[] = {{5, 6, 20, 10}, {50, 50, 20, 20}, {-7, 30, 12, 3}, {30, 40, 2, 2}};
    for (const Case& k : cases) {
        const Color colour{0.1, 0.7, 0.35, k.alpha};
        auto paint = [&](bool throughCanvas) {
            QImage im(60, 60, k.format);
            im.fill(qRgba(200, 40, 90, 180));
            QPainter p(&im);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.translate(2, -1);
            QtCanvas c(p);
            k.setUp(p);
            c.setFillColor(colour);
            for (const QRect& r : rects) {
                if (throughCanvas)
                    c.fillRect({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
                else
                    p.fillRect(r, QtCanvas::toQColor(colour));
            }
            return im;
        };
        EXPECT_EQ(paint(true), paint(false)) << k.name;
    }
    // A triangle (open: filling closes it) and a slanted quadrilateral.
    const std::vector<std::vector<QPointF>> polygons = {{{2, 2}, {30.5, 7}, {12, 25.25}},
                                                        {{20, 30}, {50, 35}, {47, 45}, {18, 41}}};
    EXPECT_EQ(canvas([&](Canvas& c) {
                  for (std::size_t k = 0; k < polygons.size(); ++k) {
                      CanvasPath path;
                      for (const QPointF& at : polygons[k])
                          path.lineTo(at.x(), at.y());
                      if (k == 1)
                          path.closeSubpath();
                      c.fillPath(path);
                  }
              }),
              reference([&](QPainter& p) {
                  for (const auto& polygon : polygons) {
                      QPainterPath path;
                      path.addPolygon(QPolygonF(QList<QPointF>(polygon.begin(), polygon.end())));
                      p.fillPath(path, q);
                  }
              }));
    // Ellipses filled and outlined, against the canvas's own paths of them.
    auto ellipses = [](Canvas& c, bool direct) {
        const CanvasRect rects[2] = {{4, 4, 30, 18}, {20, 24, 26, 26}};
        const Color strokes[2] = {Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)};
        for (int k = 0; k < 2; ++k) {
            c.setStrokeColor(strokes[k]);
            c.setLineWidth(k + 1);
            if (direct) {
                c.drawEllipse(rects[k], true, true);
            } else {
                CanvasPath e;
                e.addEllipse(rects[k]);
                c.fillPath(e);
                c.strokePath(e);
            }
        }
    };
    const QImage direct = canvas([&](Canvas& c) { ellipses(c, true); });
    const QImage paths = canvas([&](Canvas& c) { ellipses(c, false); });
    int apart = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb a = direct.pixel(x, y), b = paths.pixel(x, y);
            apart += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                               std::abs(qBlue(a) - qBlue(b))}) > 2;
        }
    EXPECT_LE(apart, 12);
    // Each outline in its own colour: the first one's left edge red, the
    // second's bottom edge blue.
    EXPECT_EQ(direct.pixel(6, 17), qRgb(255, 0x94, 0x94));
    EXPECT_EQ(direct.pixel(36, 53), qRgb(0, 0, 255));

    // A restore gives the saved stroke back to the next ellipse and polyline.
    QImage im = blank(40, 20, qRgb(255, 255, 255));
    {
        QtImageCanvas c(im);
        c.setStrokeColor(Color::rgb(0, 1, 0));
        c.setLineWidth(2);
        c.saveState();
        c.setStrokeColor(Color::rgb(1, 0, 0));
        c.drawEllipse({2, 2, 16, 16}, false, true);
        c.restoreState();
        c.drawEllipse({22, 2, 16, 16}, false, true);
        c.strokeLine(0, 19, 40, 19);
    }
    EXPECT_EQ(im.pixel(2, 10), qRgb(255, 0, 0));
    EXPECT_EQ(im.pixel(22, 10), qRgb(0, 255, 0));
    EXPECT_EQ(im.pixel(30, 10), qRgb(255, 255, 255)); // outlined only
    EXPECT_EQ(im.pixel(10, 19), qRgb(0, 255, 0));
}

namespace {

// A background of every colour and alpha in the image's layout.
QImage variedBackground(int W, int H, QImage::Format format)
{
    QImage im(W, H, format);
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<QRgb*>(im.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const QRgb c = qRgba((x * 37 + y * 11) & 255, (x * 5 + y * 91) & 255, (x * y) & 255, 255 - (x + y) % 200);
            row[x] = format == QImage::Format_RGB32                  ? (c | 0xff000000u)
                     : format == QImage::Format_ARGB32_Premultiplied ? qPremultiply(c)
                                                                     : c;
        }
    }
    return im;
}

} // namespace

// Small polygons with whole-pixel corners, filled through the canvas one after
// another over a varied background, give the painter's own polygon fills to
// the byte: frusta, thin, twisted, degenerate and many-sided ones, under
// either fill rule, on the 32-bit formats, at and over the image's edges, and
// under the states in which the painter must fill them itself.
TEST(QtCanvas, SmallPolygonsPaintWhatThePainterPaints)
{
    constexpr int W = 72, H = 64;
    using Polygon = std::vector<QPoint>;
    const auto pick = [](std::mt19937& g, int lo, int hi) { return lo + int(g() % unsigned(hi - lo + 1)); };
    const auto around = [&](std::mt19937& g, int corners, int box) {
        const int cx = pick(g, 2, W - 3), cy = pick(g, 2, H - 3);
        Polygon p;
        for (int i = 0; i < corners; ++i)
            p.emplace_back(std::clamp(cx + pick(g, -box, box), 1, W - 2), std::clamp(cy + pick(g, -box, box), 1, H - 2));
        return p;
    };
    struct Shape {
        const char* name;
        std::function<Polygon(std::mt19937&)> make;
    };
    const std::vector<Shape> shapes = {
        {"frustum", [&](std::mt19937& g) {
             // As the tracing display draws an edge: the end circles' offsets across the axis, truncated.
             const double x1 = pick(g, 8, W - 8), y1 = pick(g, 8, H - 8);
             const double x2 = x1 + pick(g, -12, 12), y2 = y1 + pick(g, -12, 12);
             const double r1 = 1.5 + pick(g, 0, 45) / 10.0, r2 = 1.5 + pick(g, 0, 45) / 10.0;
             const double len = std::max(std::hypot(x2 - x1, y2 - y1), 1e-9);
             const double nx = -(y2 - y1) / len, ny = (x2 - x1) / len;
             return Polygon{{int(x1 + nx * r1), int(y1 + ny * r1)}, {int(x1 - nx * r1), int(y1 - ny * r1)},
                            {int(x2 - nx * r2), int(y2 - ny * r2)}, {int(x2 + nx * r2), int(y2 + ny * r2)}};
         }},
        {"thin and long", [&](std::mt19937& g) {
             const QPoint a(pick(g, 1, W - 3), pick(g, 1, H - 3)), b(pick(g, 1, W - 3), pick(g, 1, H - 3));
             const QPoint across(pick(g, 0, 1), pick(g, 0, 1));
             return Polygon{a, a + across, b + across, b};
         }},
        {"twisted", [&](std::mt19937& g) { return around(g, 4, 15); }},
        {"triangle", [&](std::mt19937& g) { return around(g, 3, 20); }},
        {"degenerate", [&](std::mt19937& g) {
             Polygon p = around(g, 3, 12);
             const QPoint d(pick(g, -4, 4), pick(g, -4, 4)), a(pick(g, 14, W - 15), pick(g, 14, H - 15));
             switch (g() % 4) {
             case 0: return Polygon{p[0], p[0], p[1], p[2]};                // a corner repeated
             case 1: return Polygon{p[0], p[0], p[0]};                      // one point
             case 2: return Polygon{a, a + 3 * d, a + d, a + 2 * d};        // collinear, out of order
             default: return Polygon{p[0], p[1], p[0], p[1]};               // there and back
             }
         }},
        {"many sides", [&](std::mt19937& g) { return around(g, pick(g, 5, 9), 20); }},
        {"rectangle", [&](std::mt19937& g) {
             const int x0 = pick(g, 1, W - 12), y0 = pick(g, 1, H - 12), x1 = x0 + pick(g, 1, 10), y1 = y0 + pick(g, 1, 10);
             Polygon p{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
             if (g() % 2)
                 std::reverse(p.begin(), p.end());
             if (g() % 2)
                 p.push_back(p.front());
             return p;
         }},
        {"at the edges", [&](std::mt19937& g) {
             // Corners on, next to and beyond the image's edges.
             Polygon p;
             const bool left = g() % 2, top = g() % 2;
             for (int i = 0; i < 4; ++i)
                 p.emplace_back(left ? pick(g, -4, 6) : pick(g, W - 7, W + 4), top ? pick(g, -4, 6) : pick(g, 0, H));
             return p;
         }},
        {"most of the image", [&](std::mt19937& g) {
             Polygon p;
             for (int i = 0, n = pick(g, 3, 6); i < n; ++i)
                 p.emplace_back(pick(g, 1, W - 2), pick(g, 1, H - 2));
             return p;
         }},
    };
    struct State {
        const char* name;
        QImage::Format format;
        Color colour;
        std::function<void(QPainter&)> setUp;
    };
    const Color opaque{0.9, 0.3, 0.55, 1};
    const std::vector<State> states = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied, opaque, [](QPainter&) {}},
        {"rgb32", QImage::Format_RGB32, Color{0.1, 0.8, 0.2, 1}, [](QPainter&) {}},
        {"argb32", QImage::Format_ARGB32, opaque, [](QPainter&) {}},
        {"translated", QImage::Format_ARGB32_Premultiplied, opaque, [](QPainter& p) { p.translate(3, -2); }},
        {"half-pixel translation", QImage::Format_RGB32, opaque, [](QPainter& p) { p.translate(0.5, 0); }},
        {"aliased", QImage::Format_ARGB32_Premultiplied, opaque,
         [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }},
        {"translucent colour", QImage::Format_ARGB32_Premultiplied, Color{0.2, 0.6, 1.0, 0.6}, [](QPainter&) {}},
        {"clipped", QImage::Format_ARGB32_Premultiplied, opaque, [](QPainter& p) { p.setClipRect(10, 8, 40, 30); }},
        {"half opacity", QImage::Format_RGB32, opaque, [](QPainter& p) { p.setOpacity(0.5); }},
        {"copy", QImage::Format_ARGB32_Premultiplied, opaque,
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); }},
        {"multiplied", QImage::Format_ARGB32_Premultiplied, opaque,
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }},
    };
    const auto background = [&](QImage::Format format) { return variedBackground(W, H, format); };
    for (const State& state : states)
        for (const Shape& shape : shapes)
            for (const FillRule rule : {FillRule::Winding, FillRule::EvenOdd}) {
                QImage ours = background(state.format), theirs = ours.copy();
                QPainter op(&ours), tp(&theirs);
                QtCanvas c(op);
                state.setUp(op);
                c.setFillColor(state.colour);
                tp.setRenderHint(QPainter::Antialiasing, true);
                state.setUp(tp);
                tp.setPen(Qt::NoPen);
                tp.setBrush(QtCanvas::toQColor(state.colour));
                std::mt19937 g(7);
                for (int k = 0; k < 60; ++k) {
                    const Polygon polygon = shape.make(g);
                    CanvasPath path;
                    for (const QPoint& at : polygon)
                        path.lineTo(at.x(), at.y());
                    if (k % 2)
                        path.closeSubpath();
                    c.fillPath(path, rule);
                    tp.drawPolygon(QPolygon(QList<QPoint>(polygon.begin(), polygon.end())),
                                   rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
                    if (ours != theirs) {
                        ADD_FAILURE() << state.name << ", " << shape.name << (rule == FillRule::EvenOdd ? ", even-odd" : "")
                                      << ": polygon " << k << " differs";
                        break;
                    }
                }
            }
}

// Ellipses on whole pixels, as the tracing display draws its spheres, come
// out as the painter paints them, byte for byte, after every ellipse, over a
// varied background: drawn often enough that the canvas replays each size
// from what the painter painted for it, and in the states where it must leave
// them to the painter (translucent colours, clips, opacity, other blending,
// wide pens, half pixels, the image's edges, sizes past the replayed ones).
TEST(QtCanvas, SmallEllipsesPaintWhatThePainterPaints)
{
    constexpr int W = 96, H = 80;
    struct State {
        const char* name;
        QImage::Format format;
        bool fill, stroke;
        Color fillColour, strokeColour;
        double lineWidth;
        std::function<void(QPainter&)> setUp;
    };
    const Color blue{0, 0, 1, 1}, rose{0.9, 0.3, 0.55, 1}, black{0, 0, 0, 1};
    const auto none = [](QPainter&) {};
    const std::vector<State> states = {
        {"filled and outlined", QImage::Format_ARGB32_Premultiplied, true, true, blue, blue, 1, none},
        {"outlined in black", QImage::Format_ARGB32_Premultiplied, true, true, rose, black, 1, none},
        {"filled only", QImage::Format_RGB32, true, false, rose, black, 1, none},
        {"outlined only", QImage::Format_ARGB32_Premultiplied, false, true, black, rose, 1, none},
        {"rgb32", QImage::Format_RGB32, true, true, Color{0.1, 0.8, 0.2, 1}, Color{0.1, 0.8, 0.2, 1}, 1, none},
        {"hairline", QImage::Format_RGB32, true, true, rose, blue, 0, none},
        {"argb32", QImage::Format_ARGB32, true, true, rose, rose, 1, none},
        {"translated", QImage::Format_ARGB32_Premultiplied, true, true, blue, rose, 1,
         [](QPainter& p) { p.translate(3, -2); }},
        {"half-pixel translation", QImage::Format_RGB32, true, true, rose, rose, 1,
         [](QPainter& p) { p.translate(0.5, 0); }},
        {"aliased", QImage::Format_ARGB32_Premultiplied, true, true, rose, blue, 1,
         [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }},
        {"translucent fill", QImage::Format_ARGB32_Premultiplied, true, true, Color{0.2, 0.6, 1.0, 0.6}, blue, 1, none},
        {"translucent pen", QImage::Format_ARGB32_Premultiplied, true, true, blue, Color{0.2, 0.6, 1.0, 0.6}, 1, none},
        {"wide pen", QImage::Format_ARGB32_Premultiplied, true, true, blue, rose, 2, none},
        {"clipped", QImage::Format_ARGB32_Premultiplied, true, true, rose, rose, 1,
         [](QPainter& p) { p.setClipRect(10, 8, 60, 50); }},
        {"half opacity", QImage::Format_RGB32, true, true, rose, rose, 1, [](QPainter& p) { p.setOpacity(0.5); }},
        {"copy", QImage::Format_ARGB32_Premultiplied, true, true, rose, rose, 1,
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); }},
    };
    const auto background = [&](QImage::Format format) { return variedBackground(W, H, format); };
    // A few sizes, each drawn far more often than the canvas waits before
    // replaying it; widths and heights odd and even, round and not.
    const QSize sizes[] = {{1, 1}, {2, 2}, {5, 5}, {8, 8}, {10, 4}, {3, 12}, {31, 29}, {32, 32}, {33, 33}};
    for (const State& state : states) {
        QImage ours = background(state.format), theirs = ours.copy();
        QPainter op(&ours), tp(&theirs);
        QtCanvas c(op);
        state.setUp(op);
        c.setFillColor(state.fillColour);
        c.setStrokeColor(state.strokeColour);
        c.setLineWidth(state.lineWidth);
        tp.setRenderHint(QPainter::Antialiasing, true);
        state.setUp(tp);
        QPen pen(QtCanvas::toQColor(state.strokeColour));
        pen.setWidthF(state.lineWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::SvgMiterJoin);
        pen.setMiterLimit(5);
        tp.setPen(state.stroke ? pen : QPen(Qt::NoPen));
        tp.setBrush(state.fill ? QBrush(QtCanvas::toQColor(state.fillColour)) : QBrush(Qt::NoBrush));
        std::mt19937 g(7);
        for (int k = 0; k < 4000; ++k) {
            const QSize s = sizes[g() % std::size(sizes)];
            // Most well inside, some over the edges.
            const int x = int(g() % unsigned(W + 8)) - 6 - s.width() / 2, y = int(g() % unsigned(H + 8)) - 6 - s.height() / 2;
            c.drawEllipse(CanvasRect{double(x), double(y), double(s.width()), double(s.height())}, state.fill, state.stroke);
            tp.drawEllipse(QRectF(x, y, s.width(), s.height()));
            if (ours != theirs) {
                ADD_FAILURE() << state.name << ": ellipse " << k << " of " << s.width() << " x " << s.height() << " at "
                              << x << ", " << y << " differs";
                break;
            }
            // Now and then a fresh background, so that later ellipses meet
            // pixels no ellipse has painted yet.
            if (k % 500 == 499) {
                // Written as pixels, not painted, so that both painters keep their state.
                const QImage b = background(state.format);
                std::memcpy(ours.bits(), b.constBits(), std::size_t(b.sizeInBytes()));
                std::memcpy(theirs.bits(), b.constBits(), std::size_t(b.sizeInBytes()));
            }
        }
    }
}

TEST(QtCanvas, PdfFilesGetTheirPages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.pdf");
    ToolkitWarnings warnings;
    {
        QtPdfCanvas c(path, {200, 100}, true);
        ASSERT_TRUE(c.isValid());
        c.setFillColor(Color::rgb(0, 1, 0));
        c.fillRect({10, 10, 50, 50});
        EXPECT_TRUE(c.newPage());
        // A state its drawer left saved is undone with the canvas's own when the file ends.
        c.saveState();
        c.drawText({10, 50}, "second page");
    }
    // The painter ended as it began, without the toolkit's complaint of saved states.
    EXPECT_TRUE(warnings.said().empty()) << warnings.said().front();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    QtPdfCanvas unwritable(dir.filePath("no/such/folder/out.pdf"), {10, 10});
    EXPECT_FALSE(unwritable.isValid());
    EXPECT_TRUE(data.startsWith("%PDF"));
    EXPECT_EQ(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page "), 2);
}

// Opaque pictures go into a PDF file as JPEG pictures at their own size, each
// picture its owner holds once however often it is drawn, grey ones grey; a
// picture with transparent pixels keeps its mask; and each shows its colours
// where it was drawn.
TEST(QtCanvas, PdfPicturesAreEncodedOnceEachAtTheirSize)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("pictures.pdf").toStdString();
    auto red = std::make_shared<std::vector<std::uint8_t>>(40 * 30 * 4);
    for (std::size_t i = 0; i < red->size(); i += 4)
        (*red)[i] = 220, (*red)[i + 1] = 20, (*red)[i + 2] = 20, (*red)[i + 3] = 255;
    std::vector<std::uint8_t> grey(20 * 10, 128);
    std::vector<std::uint8_t> halfSeen(16 * 16 * 4, 0);
    for (std::size_t i = 0; i < halfSeen.size(); i += 4)
        halfSeen[i + 2] = 255, halfSeen[i + 3] = (i / 4) % 2 ? 255 : 0;
    {
        QtPdfCanvas c(QString::fromStdString(path), {200, 100});
        ASSERT_TRUE(c.isValid());
        CanvasImage owned{red->data(), 40, 30, 40 * 4, PixelFormat::RGBA8888};
        owned.owner = red;
        c.drawImage({10, 10, 40, 30}, owned);
        c.drawImage({60, 10, 40, 30}, owned);
        c.drawImage({110, 10, 40, 20}, CanvasImage{grey.data(), 20, 10, 20, PixelFormat::Grey8});
        c.drawImage({160, 10, 16, 16}, CanvasImage{halfSeen.data(), 16, 16, 16 * 4, PixelFormat::RGBA8888});
        ASSERT_TRUE(c.finish());
    }
    // page num type width height color comp bpc enc interp object ID ...
    std::istringstream list(kdtest::commandOutput("pdfimages -list '" + path + "' 2>/dev/null"));
    std::string line;
    std::vector<std::string> pictures; // as drawn, with the object each is
    while (std::getline(list, line)) {
        std::istringstream row(line);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
        if (row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object &&
            page == "1")
            pictures.push_back(type + " " + width + "x" + height + " " + color + " " + enc + " " + object);
    }
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_EQ(pictures[0].substr(0, 20), "image 40x30 rgb jpeg");
    EXPECT_EQ(pictures[1], pictures[0]) << "drawn twice, one object";
    EXPECT_EQ(pictures[2].substr(0, 21), "image 20x10 gray jpeg");
    EXPECT_EQ(pictures[3].substr(0, 20), "image 16x16 rgb jpeg");
    EXPECT_EQ(pictures[4].substr(0, 10), "mask 16x16");
    // The page at 72 dpi: the pictures' colours in their places.
    kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + path + "' '" + path + "' 2>/dev/null");
    const QImage page(QString::fromStdString(path + ".png"));
    ASSERT_FALSE(page.isNull());
    for (QPoint at : {QPoint(30, 25), QPoint(80, 25)}) {
        const QColor px = page.pixelColor(at);
        EXPECT_NEAR(px.red(), 220, 8);
        EXPECT_NEAR(px.green(), 20, 8);
    }
    EXPECT_NEAR(page.pixelColor(130, 20).red(), 128, 6);
}

// Qt's PDF writer ends the program on a picture near 2 GB: a larger picture
// reaches it as bands of whole rows, each within the limit (here a stand-in
// of a few rows) of rows as even as they go, that meet edge to edge in their places, upright or flipped;
// a picture within the limit goes in whole.
TEST(QtCanvas, APictureLargerThanThePdfWriterTakesGoesInAsBandsOfRows)
{
    // 60 x 50 pixels: the upper 25 rows red, the lower blue, see-through in
    // in its first five columns so that the writer keeps a mask too.
    QImage picture(60, 50, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, x < 5 ? qRgba(0, 0, 0, 0) : y < 25 ? qRgb(220, 20, 20) : qRgb(20, 20, 220));
    const struct {
        const char* what;
        std::int64_t mostBytes;
        bool flipped;
        std::vector<int> bandRows;
    } cases[] = {
        {"within the limit", kMostWrittenPictureBytes, false, {50}},
        {"at most 12 rows a band", 60 * 4 * 12, false, {10, 10, 10, 10, 10}},
        {"at most 12 rows a band, flipped", 60 * 4 * 12 + 100, true, {10, 10, 10, 10, 10}},
        {"at most 49 rows a band", 60 * 4 * 49, false, {25, 25}},
        {"less than a row", 10, false, std::vector<int>(50, 1)},
    };
    EXPECT_LT(kMostWrittenPictureBytes, std::int64_t(1) << 30);
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.filePath("bands.pdf").toStdString();
        {
            QPdfWriter w(QString::fromStdString(path));
            w.setResolution(72);
            w.setPageMargins(QMarginsF(0, 0, 0, 0));
            w.setPageSize(QPageSize(QSizeF(200, 200), QPageSize::Point));
            QPainter p(&w);
            p.setRenderHint(QPainter::LosslessImageRendering, true);
            if (c.flipped)
                p.setTransform(QTransform(1, 0, 0, -1, 0, 200));
            // 120 x 100 points at (40, 50): each pixel 2 points a side.
            EXPECT_TRUE(drawImageInBands(p, QRectF(40, 50, 120, 100), picture, c.mostBytes));
        }
        std::istringstream list(kdtest::commandOutput("pdfimages -list '" + path + "' 2>/dev/null"));
        std::string line;
        std::vector<int> rows;
        while (std::getline(list, line)) {
            std::istringstream row(line);
            std::string page, num, type;
            int width = 0, height = 0;
            if (row >> page >> num >> type >> width >> height && page == "1" && type == "image") {
                EXPECT_EQ(width, 60);
                rows.push_back(height);
            }
        }
        EXPECT_EQ(rows, c.bandRows);
        kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + path + "' '" + path + "' 2>/dev/null");
        const QImage page(QString::fromStdString(path + ".png"));
        ASSERT_FALSE(page.isNull());
        // Down the middle column the picture's rows, red then blue (blue then
        // red flipped), with no gap where bands meet; white around it.
        const int top = 50, x = 100;  // a flipped page maps 50 .. 150 onto itself
        EXPECT_EQ(page.pixelColor(x, top - 3), QColor(Qt::white));
        EXPECT_EQ(page.pixelColor(x, top + 103), QColor(Qt::white));
        for (int y = top; y < top + 100; ++y) {
            const QColor px = page.pixelColor(x, y);
            const bool upper = (y - top < 50) != c.flipped;
            if (std::abs(y - top - 50) <= 1)
                continue;  // where red meets blue, smoothed
            EXPECT_TRUE(upper ? px.red() > 180 && px.blue() < 60 : px.blue() > 180 && px.red() < 60)
                << "row " << y << " shows " << px.name().toStdString();
        }
        EXPECT_EQ(page.pixelColor(45, 60), QColor(Qt::white)) << "the see-through columns";
    }
    // A PDF canvas draws a picture the writer keeps as it is (one with
    // see-through pixels) that way: 8200 x 8200 pixels, 269 MB, in two bands.
    std::vector<std::uint8_t> large(std::size_t(8200) * 8200 * 4, 128);
    const std::string path = dir.filePath("large.pdf").toStdString();
    {
        QtPdfCanvas c(QString::fromStdString(path), {400, 400});
        ASSERT_TRUE(c.isValid());
        c.drawImage({0, 0, 400, 400}, CanvasImage{large.data(), 8200, 8200, 8200 * 4, PixelFormat::RGBA8888});
        ASSERT_TRUE(c.finish());
    }
    std::istringstream list(kdtest::commandOutput("pdfimages -list '" + path + "' 2>/dev/null"));
    std::string line, pictures;
    while (std::getline(list, line)) {
        std::istringstream row(line);
        std::string page, num, type, width, height;
        if (row >> page >> num >> type >> width >> height && page == "1" && type == "image")
            pictures += width + "x" + height + " ";
    }
    EXPECT_EQ(pictures, "8200x4100 8200x4100 ");
}

namespace {

// A one-page PDF of 200 x 100 points with what draw paints on it.
QByteArray pdfPageOf200x100(const std::function<void(QPainter&)>& draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter w(&buffer);
    w.setResolution(72);
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    w.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
    QPainter p(&w);
    draw(p);
    p.end();
    return bytes;
}

// A page of words under a red bar.
QByteArray pdfPageOfWords()
{
    return pdfPageOf200x100([](QPainter& p) {
        p.fillRect(QRectF(0, 0, 200, 20), Qt::red);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
        p.drawText(QPointF(20, 60), QStringLiteral("tick 25"));
    });
}

} // namespace

// A stored PDF page placed on a PDF canvas stays lines and text: drawn twice it
// is one form, an upright one (its text reads, its red bar on top), beside the
// pictures the canvas swaps in; bytes that are no PDF leave the caller to draw
// pixels, and a PDF without a readable page leaves its place empty.
TEST(QtCanvas, PdfPagesArePlacedAsFormsOfTheirOwnLinesAndText)
{
    QTemporaryDir dir;
    const QByteArray bytes = pdfPageOfWords();
    const auto page = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    const auto broken = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.begin() + 40);
    const auto notPdf = std::make_shared<const std::vector<std::uint8_t>>(100, 7);
    auto red = std::make_shared<std::vector<std::uint8_t>>(8 * 8 * 4, 255);
    const std::string path = dir.filePath("pages.pdf").toStdString();
    {
        QtPdfCanvas c(QString::fromStdString(path), {400, 300});
        ASSERT_TRUE(c.isValid());
        // As pictures are drawn on a y-down page: flipped about the rectangle.
        for (const CanvasRect r : {CanvasRect{10, 10, 200, 100}, CanvasRect{10, 150, 100, 50}}) {
            CanvasStateScope s(c);
            c.translate(0, 2 * r.y + r.height);
            c.scale(1, -1);
            EXPECT_TRUE(c.drawPdfPage(r, page));
        }
        EXPECT_FALSE(c.drawPdfPage({250, 10, 50, 50}, notPdf));
        EXPECT_TRUE(c.drawPdfPage({250, 150, 50, 50}, broken));
        CanvasImage owned{red->data(), 8, 8, 8 * 4, PixelFormat::RGBA8888};
        owned.owner = red;
        c.drawImage({300, 250, 16, 16}, owned);
        ASSERT_TRUE(c.finish());
    }
    const std::string text = kdtest::commandOutput("pdftotext '" + path + "' - 2>/dev/null");
    std::size_t n = 0;
    for (std::size_t at = text.find("tick 25"); at != std::string::npos; at = text.find("tick 25", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << text;
    // The only picture left is the one drawn as pixels.
    std::istringstream list(kdtest::commandOutput("pdfimages -list '" + path + "' 2>/dev/null"));
    std::string line;
    int pictures = 0;
    for (int i = 0; std::getline(list, line); ++i)
        pictures += i >= 2 && !line.empty();
    EXPECT_EQ(pictures, 1);
    kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + path + "' '" + path + "' 2>/dev/null");
    const QImage shown(QString::fromStdString(path + ".png"));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(100, 15), QColor(Qt::red)) << "the page's top stays on top";
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(50, 154), QColor(Qt::red)) << "the smaller copy";
}

// A document kept in a spool file is placed as the same document held in
// memory: the pages show the same pixels, its drawing read from the spool as
// the file is written, and the spool's file goes with the spool.
// A PDF canvas writing into memory has no file to put pictures or placed
// pages into afterwards: its pictures go in as the writer draws them, a page
// it is asked to place is refused (for the caller to draw), and its pages
// show what they show written into a file.
TEST(QtCanvas, APdfWrittenIntoMemoryDrawsItsPicturesAndPlacesNoPage)
{
    QTemporaryDir dir;
    std::vector<std::uint8_t> red(40 * 30 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4)
        red[i] = 220, red[i + 1] = 20, red[i + 2] = 20, red[i + 3] = 255;
    const QByteArray words = pdfPageOfWords();
    const auto placed = std::make_shared<const std::vector<std::uint8_t>>(words.begin(), words.end());
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        QtPdfCanvas c(&buffer, {200, 100});
        ASSERT_TRUE(c.isValid());
        c.drawImage({10, 10, 40, 30}, CanvasImage{red.data(), 40, 30, 40 * 4, PixelFormat::RGBA8888});
        EXPECT_FALSE(c.drawPdfPage({100, 10, 80, 40}, placed));
        ASSERT_TRUE(c.newPage());
        c.setStrokeColor({0, 0, 1, 1});
        c.setLineWidth(6);
        c.strokeLine(20, 50, 180, 50);
        ASSERT_TRUE(c.finish());
    }
    ASSERT_TRUE(bytes.startsWith("%PDF-"));
    const std::string path = dir.filePath("memory.pdf").toStdString();
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    kdtest::commandOutput("pdftoppm -r 72 -png '" + path + "' '" + path + "' 2>/dev/null");
    const QImage first(QString::fromStdString(path + "-1.png")), second(QString::fromStdString(path + "-2.png"));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NEAR(first.pixelColor(30, 25).red(), 220, 8) << "the picture in its place";
    EXPECT_NEAR(first.pixelColor(30, 25).green(), 20, 8);
    EXPECT_EQ(first.pixelColor(140, 30), QColor(Qt::white)) << "no stand-in where the page was refused";
    EXPECT_EQ(second.pixelColor(100, 50), QColor(Qt::blue)) << "the line of the second page";
}

TEST(QtCanvas, APageKeptInASpoolIsPlacedAsTheSamePageHeldInMemory)
{
    QTemporaryDir dir;
    const QByteArray words = pdfPageOfWords();
    const QByteArray lines = pdfPageOf200x100([](QPainter& p) {
        p.setPen(QPen(Qt::blue, 3));
        for (int k = 0; k < 40; ++k)
            p.drawLine(QPointF(5 * k, 0), QPointF(200 - 5 * k, 100));
        p.fillRect(QRectF(50, 30, 100, 40), QColor(0, 128, 0, 128));
    });
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> held;
    for (const QByteArray& b : {words, lines})
        held.push_back(std::make_shared<const std::vector<std::uint8_t>>(b.begin(), b.end()));
    const CanvasRect places[] = {{10, 10, 200, 100}, {10, 150, 100, 50}, {220, 120, 160, 160}};
    const auto write = [&](const std::string& path, const auto& draw) {
        QtPdfCanvas c(QString::fromStdString(path), {400, 300});
        ASSERT_TRUE(c.isValid());
        for (std::size_t k = 0; k < std::size(places); ++k)
            EXPECT_TRUE(draw(c, places[k], k % 2));
        // Told how far it is, as an export's progress is.
        double last = 0;
        ASSERT_TRUE(c.finish([&](double f) {
            EXPECT_GE(f, last);
            last = f;
            return true;
        }));
    };
    const std::string inMemory = dir.filePath("memory.pdf").toStdString(),
                      spooled = dir.filePath("spooled.pdf").toStdString();
    write(inMemory, [&](QtPdfCanvas& c, const CanvasRect& r, std::size_t k) { return c.drawPdfPage(r, held[k]); });
    {
        auto spool = std::make_shared<PdfSpool>(spooled);
        ASSERT_EQ(spool->error(), 0);
        std::vector<std::shared_ptr<const SpooledPdf>> kept;
        for (const auto& b : held) {
            kept.push_back(PdfSpool::add(spool, *b));
            ASSERT_TRUE(kept.back());
        }
        spool.reset();
        write(spooled, [&](QtPdfCanvas& c, const CanvasRect& r, std::size_t k) {
            return c.drawSpooledPdfPage(r, kept[k]);
        });
    }
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, QStringList({"memory.pdf", "spooled.pdf"})) << "a spool's file left behind";
    for (const std::string& f : {inMemory, spooled})
        kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + f + "' '" + f + "' 2>/dev/null");
    QFile a(QString::fromStdString(inMemory + ".png")), b(QString::fromStdString(spooled + ".png"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray shownA = a.readAll(), shownB = b.readAll();
    ASSERT_FALSE(shownA.isEmpty());
    EXPECT_TRUE(shownA == shownB) << "the spooled pages show other pixels";
    QImage shown(QString::fromStdString(spooled + ".png"));
    shown = shown.convertToFormat(QImage::Format_RGB32);
    int red = 0, blue = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, y);
            red += c == qRgb(255, 0, 0);
            blue += c == qRgb(0, 0, 255);
        }
    EXPECT_GT(red, 2000) << "the red bars of the page of words";
    EXPECT_GT(blue, 1000) << "the lines";
}

// A placed page from another writer shows as it shows by itself: a page
// turned a quarter and drawn by two content streams, beside a page of text
// (its font copied with it); and the file written reads whole: every object
// stands where the cross-reference table says, with nothing for a reader to
// mend.
TEST(QtCanvas, PlacedPagesOfOtherWritersShowAsTheyDoAloneInAFileThatReadsWhole)
{
    QTemporaryDir dir;
    const QByteArray words = pdfPageOfWords();
    const QByteArray bars = pdfPageOf200x100([](QPainter& p) {
        p.fillRect(QRectF(0, 0, 200, 20), Qt::red);
        p.fillRect(QRectF(150, 40, 40, 50), Qt::blue);
    });
    // Turned and given a second content stream (a green square in its lower left corner).
    std::string turned;
    {
        QPDF q;
        q.processMemoryFile("bars", bars.constData(), std::size_t(bars.size()));
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().front();
        page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        page.addPageContents(QPDFObjectHandle::newStream(&q, "q 0 1 0 rg 0 0 30 30 re f Q"), false);
        QPDFWriter w(q);
        w.setOutputMemory();
        w.write();
        std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
        turned.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }
    const std::string alone = dir.filePath("turned.pdf").toStdString(), path = dir.filePath("placed.pdf").toStdString();
    {
        QFile f(QString::fromStdString(alone));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(turned.data(), qint64(turned.size()));
    }
    const auto held = [](const auto& b) { return std::make_shared<const std::vector<std::uint8_t>>(b.begin(), b.end()); };
    {
        QtPdfCanvas c(QString::fromStdString(path), {400, 300});
        ASSERT_TRUE(c.isValid());
        for (const auto& [r, page] : {std::pair{CanvasRect{10, 10, 200, 100}, held(words)},
                                      std::pair{CanvasRect{250, 50, 100, 200}, held(turned)}}) {
            CanvasStateScope s(c);
            c.translate(0, 2 * r.y + r.height);
            c.scale(1, -1);
            EXPECT_TRUE(c.drawPdfPage(r, page));
        }
        ASSERT_TRUE(c.finish());
    }
    {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(path.c_str());
        for (QPDFObjectHandle& o : q.getAllObjects())
            if (o.isStream())
                o.getStreamData(qpdf_dl_generalized);
        EXPECT_FALSE(q.anyWarnings()) << "a reader mends the file";
    }
    EXPECT_NE(kdtest::commandOutput("pdftotext '" + path + "' - 2>/dev/null").find("tick 25"), std::string::npos);
    for (const std::string& f : {alone, path})
        kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + f + "' '" + f + "' 2>/dev/null");
    const QImage shown = QImage(QString::fromStdString(path + ".png")).convertToFormat(QImage::Format_RGB32),
                 itself = QImage(QString::fromStdString(alone + ".png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(itself.size(), QSize(100, 200));
    ASSERT_EQ(shown.size(), QSize(400, 300));
    EXPECT_EQ(shown.pixelColor(100, 15), QColor(Qt::red)) << "the page of words";
    // The turned page, pixel by pixel as shown alone (a pixel's worth of edge aside).
    int differ = 0, coloured = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb a = itself.pixel(x, y), b = shown.pixel(250 + x, 50 + y);
            coloured += a != qRgb(255, 255, 255);
            differ += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
        }
    EXPECT_GT(coloured, 3000) << "the red bar, the blue box and the green square";
    EXPECT_LT(differ, 200) << "pixels unlike the page shown alone";
}

// Placed pages of paths alone whose resources are the same share one copy of
// them in the file (a copy for each took more memory than the paths), and a
// page whose resources differ (a see-through fill) keeps its own.
TEST(QtCanvas, PlacedPagesWithTheSameResourcesShareThem)
{
    QTemporaryDir dir;
    const int opaque = 40;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> pages;
    for (int k = 0; k < opaque; ++k) {
        const QByteArray b = pdfPageOf200x100([k](QPainter& p) { p.fillRect(QRectF(0, 0, 200 - k, 100), Qt::black); });
        pages.push_back(std::make_shared<const std::vector<std::uint8_t>>(b.begin(), b.end()));
    }
    const QByteArray seeThrough =
        pdfPageOf200x100([](QPainter& p) { p.fillRect(QRectF(0, 0, 200, 100), QColor(0, 0, 255, 128)); });
    pages.push_back(std::make_shared<const std::vector<std::uint8_t>>(seeThrough.begin(), seeThrough.end()));
    const std::string path = dir.filePath("shared.pdf").toStdString();
    const auto placeOf = [](int k) {
        return k < opaque ? CanvasRect{10.0 + (k % 8) * 30, 10.0 + (k / 8) * 20, 20, 10} : CanvasRect{200, 150, 100, 50};
    };
    {
        QtPdfCanvas c(QString::fromStdString(path), {400, 300});
        ASSERT_TRUE(c.isValid());
        for (int k = 0; k <= opaque; ++k)
            EXPECT_TRUE(c.drawPdfPage(placeOf(k), pages[std::size_t(k)]));
        ASSERT_TRUE(c.finish());
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_LT(f.readAll().count("/ExtGState"), 12) << "resources copied for every placed page";
    kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + path + "' '" + path + "' 2>/dev/null");
    const QImage shown(QString::fromStdString(path + ".png"));
    ASSERT_FALSE(shown.isNull());
    for (int k = 0; k < opaque; ++k) {
        const CanvasRect r = placeOf(k);
        EXPECT_EQ(shown.pixelColor(int(r.x + 5), int(r.y + 5)), QColor(Qt::black)) << k;
    }
    const QColor blended = shown.pixelColor(250, 175);
    EXPECT_NEAR(blended.red(), 127, 3);
    EXPECT_NEAR(blended.green(), 127, 3);
    EXPECT_EQ(blended.blue(), 255);
}

// However many documents a file places or pictures it swaps in, each
// stand-in has the same few pixels: stand-ins that grew with their count took
// memory and time as the square of the forms or pictures of a layout.
TEST(QtCanvas, StandInsOfPlacedPagesAndPicturesKeepOneSmallSize)
{
    const struct {
        const char* what;
        QImage (*standIn)(std::uint32_t);
    } kinds[] = {{"placed pages", detail::pdfPageStandIn}, {"pictures", detail::pdfPictureStandIn}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        const QImage first = k.standIn(0);
        EXPECT_LE(std::int64_t(first.width()) * first.height(), 128);
        for (const std::uint32_t n : {1u, 2u, 1000u, 59999u}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(k.standIn(n).size(), first.size());
            EXPECT_NE(k.standIn(n), first);
        }
    }
    // A picture's stand-in is never taken for a placed page's.
    EXPECT_NE(detail::pdfPictureStandIn(0), detail::pdfPageStandIn(0));
}

// A picture the writer keeps as it is (one with transparency), of any size a
// stand-in has had, stays itself beside a placed page: a stand-in is known by
// its pixels, not by its size.
TEST(QtCanvas, APictureOfAStandInsSizeIsNoPlacedPage)
{
    QTemporaryDir dir;
    const QByteArray bytes = pdfPageOf200x100([](QPainter& p) { p.fillRect(QRectF(0, 0, 200, 100), Qt::red); });
    const auto page = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    const QSize sizes[] = {{5, 2}, {5, 3}, detail::pdfPageStandIn(0).size()};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        // Blue, half transparent.
        std::vector<std::uint32_t> rgba(std::size_t(size.width() * size.height()), 0);
        for (std::uint32_t& px : rgba) {
            const std::uint8_t c[4] = {0, 0, 255, 128};
            std::memcpy(&px, c, 4);
        }
        const std::string path = dir.filePath("picture.pdf").toStdString();
        {
            QtPdfCanvas c(QString::fromStdString(path), {400, 200});
            ASSERT_TRUE(c.isValid());
            EXPECT_TRUE(c.drawPdfPage({10, 10, 100, 50}, page));
            EXPECT_TRUE(c.drawPdfPage({10, 100, 100, 50}, page));
            c.drawImage({200, 50, 100, 100},
                        CanvasImage{rgba.data(), size.width(), size.height(), size.width() * 4, PixelFormat::RGBA8888});
            ASSERT_TRUE(c.finish());
        }
        kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + path + "' '" + path + "' 2>/dev/null");
        const QImage shown(QString::fromStdString(path + ".png"));
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixelColor(60, 30), QColor(Qt::red)) << "the placed page";
        EXPECT_EQ(shown.pixelColor(60, 120), QColor(Qt::red)) << "the placed page drawn again";
        const QColor picture = shown.pixelColor(250, 100);
        EXPECT_TRUE(picture.blue() > 200 && picture.red() < 160 && picture.green() < 160)
            << "the picture shows " << picture.name().toStdString();
    }
}

TEST(QtCanvas, CurrentCanvasScopesNest)
{
    QImage a = blank(2, 2), b = blank(2, 2);
    EXPECT_EQ(currentCGContext(), nullptr);
    QtImageCanvas ca(a), cb(b);
    {
        CurrentCanvasScope sa(ca);
        EXPECT_EQ(currentCGContext(), &ca);
        {
            CurrentCanvasScope sb(cb);
            EXPECT_EQ(currentCGContext(), &cb);
        }
        EXPECT_EQ(currentCGContext(), &ca);
    }
    EXPECT_EQ(currentCGContext(), nullptr);
}

TEST(QtCursors, OwnCursorsComeFromTheirImagesWithTheirHotSpots)
{
    const QCursor menu = kv::qt::QtDialogHost::cursorFor(8020);
    ASSERT_EQ(menu.shape(), Qt::BitmapCursor);
    EXPECT_EQ(menu.hotSpot(), QPoint(1, 14));
    EXPECT_EQ(menu.pixmap().size(), QSize(16, 16));
    EXPECT_EQ(kv::qt::QtDialogHost::cursorFor(18006).shape(), Qt::CrossCursor);
    EXPECT_EQ(kv::qt::QtDialogHost::cursorFor(0).shape(), Qt::ArrowCursor);
}

TEST(QtCanvas, PrintersTakePagesToo)
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("print.pdf"));
    {
        QtPrinterCanvas c(printer, true);
        ASSERT_TRUE(c.isValid());
        c.setFillColor(Color::rgb(1, 0, 0));
        c.fillRect({100, 100, 500, 500});
        EXPECT_TRUE(c.newPage());
    }
    QFile f(dir.filePath("print.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("%PDF"));
}
