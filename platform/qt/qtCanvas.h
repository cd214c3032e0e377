#pragma once
// The Canvas on QPainter: one implementation for every target. QtCanvas draws
// through a painter someone else began (a widget's paint event); the target
// classes below own their painter for an image, a PDF file or a printer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"

class QPdfWriter;
class QPrinter;
class QTextLayout;

namespace kv {

// The most bytes of a picture given at once to a painter that takes pictures
// whole into its file (Qt's PDF writer, a printer): the writer sizes a
// picture's data in int, and one near 2 GB ends the program inside it.
inline constexpr std::int64_t kMostWrittenPictureBytes = std::int64_t(1) << 28;

// Draws q into target, its rows top to bottom, as painter.drawImage(target, q)
// does. A painter other than a raster one is given a picture of more than
// mostBytes (counted at 4 bytes a pixel, or its own depth where that is more)
// as bands of whole rows of at most mostBytes each, each band in its share of
// target. False when a band could not be copied (no memory for it): the rest
// of the picture is left undrawn.
bool drawImageInBands(QPainter& painter, const QRectF& target, const QImage& q,
                      std::int64_t mostBytes = kMostWrittenPictureBytes);

class QtCanvas : public Canvas {
public:
    // Draws through painter (active, kept by the caller). With yUp the user space
    // is turned to grow upward from the bottom edge of a target of the given height.
    explicit QtCanvas(QPainter& painter, bool yUp = false, double height = 0);
    ~QtCanvas() override;

    void saveState() override;
    void restoreState() override;

    void translate(double dx, double dy) override;
    void scale(double sx, double sy) override;
    void rotate(double radians) override;
    void concat(const CanvasTransform& t) override;
    CanvasTransform transform() const override;

    void setFillColor(const Color& c) override;
    void setStrokeColor(const Color& c) override;
    Color fillColor() const override { return state_.fill; }
    Color strokeColor() const override { return state_.stroke; }
    void setLineWidth(double w) override;
    void setLineCap(LineCap cap) override;
    void setLineJoin(LineJoin join) override;
    void setMiterLimit(double limit) override;
    void setLineDash(double phase, const std::vector<double>& lengths) override;
    void setAlpha(double alpha) override;
    void setBlendMode(BlendMode mode) override;
    BlendMode blendMode() const override { return state_.blend; }
    void setInterpolation(Interpolation quality) override;
    Interpolation interpolation() const override { return state_.interpolation; }
    void setShouldAntialias(bool on) override;

    void fillPath(const CanvasPath& path, FillRule rule = FillRule::Winding) override;
    void strokePath(const CanvasPath& path) override;
    void fillRect(const CanvasRect& r) override;
    void drawEllipse(const CanvasRect& r, bool fill, bool stroke) override;
    void strokeRect(const CanvasRect& r) override;
    void clearRect(const CanvasRect& r) override;

    void clipToRect(const CanvasRect& r) override;
    void clipToPath(const CanvasPath& path, FillRule rule = FillRule::Winding) override;
    void clipToMask(const CanvasRect& r, const CanvasMask& mask) override;
    CanvasRect clipBoundingBox() const override;

    void drawImage(const CanvasRect& r, const CanvasImage& image) override;
    void drawMask(const CanvasRect& r, const CanvasMask& mask) override;

    void setFont(const Font& font) override;
    Font font() const override { return state_.font; }
    void drawText(CanvasPoint baseline, std::string_view utf8) override;
    TextMetrics measureText(std::string_view utf8) const override;
    void drawAttributedString(const AttributedString& text, const CanvasRect& r) override;
    CanvasSize measureAttributedString(const AttributedString& text, double maxWidth = 0) const override;

    QPainter& painter() { return painter_; }

    // Conversions the other Qt hosts share.
    static QColor toQColor(const Color& c);
    static Color fromQColor(const QColor& c);
    static QFont toQFont(const Font& f);
    static QPainterPath toQPainterPath(const CanvasPath& path, FillRule rule = FillRule::Winding);
    // The same into q, which keeps the room its elements took before.
    static void toQPainterPath(const CanvasPath& path, FillRule rule, QPainterPath& q);
    static QPainter::CompositionMode compositionMode(BlendMode mode);
    // A QImage over the caller's pixels without copying them (a converted copy only
    // for layouts QImage cannot read in place); a null image for unusable input.
    static QImage wrapImage(const CanvasImage& image);
    // A one-bit QImage over the mask's bits, painting pixels in colour and the others transparent.
    static QImage wrapMask(const CanvasMask& mask, const QColor& paint);

private:
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double lineWidth = 1;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        double miterLimit = 10;
        double dashPhase = 0;
        std::vector<double> dashes;
        BlendMode blend = BlendMode::Normal;
        Interpolation interpolation = Interpolation::Default;
        Font font;
    };
    QPen pen() const;
    // The painter's pen and brush for the drawing that goes through them
    // (ellipses, polylines, polygons): made when the canvas state changes,
    // set on the painter when it holds another. The painter's own are given
    // back when the canvas ends (the painter was saved at its start).
    void usePen(bool stroke);
    void useBrush(bool fill);
    // The stroke of the canvas state as a pen, made when it changes.
    const QPen& strokePen();
    // The fill colour as a brush (and colour), made once per colour.
    const QBrush& fillBrush();
    // Marks the pen and brush to be checked against the state before their next use.
    void forgetTools();
    // Whether an opaque fill is written straight into the painter's image
    // (nothing between colour and pixels, user space a whole-pixel
    // translation of them, by offset).
    bool writesImagePixels(QPoint& offset) const;
    // The same for any colour: the pixels the painter paints may be written
    // straight into its image.
    bool writesPixels(QPoint& offset) const;
    // Fills the pixels of r (user space, on whole pixels) with the fill colour
    // straight into the painter's image where that is what the painter would
    // paint; false when the painter must fill it.
    bool fillImagePixels(const QRect& r);
    // The same for a small polygon with whole-pixel corners, its pixels
    // covered and blended exactly as the painter's antialiased fill would.
    bool fillImagePolygon(const QPointF* points, int count, FillRule rule);
    // The same for a small ellipse on whole pixels, replayed from what the
    // painter paints for one of its size, colours and pen.
    bool drawImageEllipse(const QRectF& r, bool fill, bool stroke);
    QFont deviceFont(const Font& f) const;
    QTransform maskToUser(const CanvasRect& r, int width, int height) const;

protected:
    // Draws the picture into r as drawImage places pixels.
    void drawQImage(const CanvasRect& r, const QImage& q);
    // Gives the painter back in the state it came in (every save undone), for a
    // target that ends its painter while the canvas stands.
    void restorePainter();

private:
    // The text laid out in lines of at most maxWidth (none: unwrapped) for the
    // painter's device; a text laid out lately for the same width and
    // resolution is not laid out again.
    std::shared_ptr<const QTextLayout> layout(const AttributedString& text, double maxWidth, CanvasSize& size) const;
    // Runs draw with the user space mirrored about the rectangle when it runs
    // upward on the target, so that text drawn in it stands upright.
    template <class F>
    void upright(const CanvasRect& r, F&& draw);

    QPainter& painter_;
    State state_;
    QPen pen_;
    QBrush brush_;
    QColor fillQ_;
    bool penValid_ = false, brushValid_ = false;
    // What the pen and brush were made of (the pen's fields of a state).
    State penMadeFor_;
    Color brushMadeFor_;
    bool penMade_ = false, brushMade_ = false;
    quint32 fillPixel_ = 0;      // the opaque fill colour as an image pixel
    QImage* image_ = nullptr;    // the painter's 32-bit raster image, if it paints one
    // The canvas states saved, each with whether the painter was saved with
    // it: the painter is saved only when something it holds beyond its pen
    // and brush (its transform, clip, opacity, composition or hints) is about
    // to change, so that a save and restore around a drawing that changes
    // only colours and lines gives the painter (and a PDF writer behind it)
    // nothing to undo. The pen and brush are compared before each drawing.
    struct Saved {
        State state;
        bool painterSaved = false;
    };
    std::vector<Saved> saved_;
    // Saves the painter with the latest canvas state, unless it did already.
    void holdPainter();
    bool restored_ = false;
};

namespace detail {
// Painters the target canvases own; base classes so that they are made before the
// canvas and ended after it.
struct ImagePainter {
    explicit ImagePainter(QImage& image) : ownPainter(&image) {}
    QPainter ownPainter;
};
struct PdfPainter {
    PdfPainter(const QString& path, CanvasSize pagePoints);
    PdfPainter(QIODevice* device, CanvasSize pagePoints);
    ~PdfPainter();
    QString path;
    std::unique_ptr<QPdfWriter> writer;
    QPainter ownPainter;
};
struct PrinterPainter {
    explicit PrinterPainter(QPrinter& printer);
    QPrinter* printer;
    QPainter ownPainter;
};
} // namespace detail

// A canvas over a QImage (kept by the caller) with its own painter.
class QtImageCanvas : private detail::ImagePainter, public QtCanvas {
public:
    explicit QtImageCanvas(QImage& image, bool yUp = false);
};

// A canvas writing a PDF file whose pages measure width × height points, one user
// unit per point. The file is complete when finish() has returned or the canvas
// is destroyed. Opaque colour and grey pictures go into the file as JPEG (as
// Qt's writer puts them) encoded on every core when the pages are done, each
// picture once however often it is drawn while its owner holds it. Pages of
// stored PDF documents go in as forms, their paths and text as they are.
class QtPdfCanvas : private detail::PdfPainter, public QtCanvas {
public:
    QtPdfCanvas(const QString& path, CanvasSize pagePoints, bool yUp = false);
    // A PDF written into device (open for writing), for drawings of paths and
    // text: pictures are drawn as the writer draws them and no page is placed
    // (drawPdfPage and drawSpooledPdfPage answer false), both needing a file.
    QtPdfCanvas(QIODevice* device, CanvasSize pagePoints, bool yUp = false);
    ~QtPdfCanvas() override;
    bool newPage() override;
    void drawImage(const CanvasRect& r, const CanvasImage& image) override;
    // The page goes into the file as a form (through a stand-in, like pictures),
    // each document once however often it is drawn.
    bool drawPdfPage(const CanvasRect& r, const std::shared_ptr<const std::vector<std::uint8_t>>& pdf) override;
    // Likewise for a document of a spool, read from it only while the file is finished.
    bool drawSpooledPdfPage(const CanvasRect& r, const std::shared_ptr<const SpooledPdf>& pdf) override;
    // False when the file could not be opened for writing.
    bool isValid() const { return ownPainter.isActive(); }
    // Ends the pages and writes the file whole; false when it could not be
    // written. goOn, when given, is told the fraction done while the placed
    // pages go into the file, and stops the writing (false) when it answers false.
    bool finish(const std::function<bool(double)>& goOn = {});

private:
    struct Picture {
        CanvasImage image;              // its pixels: the caller's under an owner, else a copy's
        std::vector<std::uint8_t> copy;
        QImage standIn;
        QByteArray jpeg;
        bool grey = false;
        bool failed = false;
    };
    std::vector<std::unique_ptr<Picture>> pictures_;
    std::unordered_multimap<const void*, std::size_t> ownedPictureOf_; // by their pixels, in pictures_
    struct Page {
        std::shared_ptr<const std::vector<std::uint8_t>> pdf;
        std::shared_ptr<const SpooledPdf> spooled; // in place of pdf
        QImage standIn;
    };
    bool drawPlacedPage(const CanvasRect& r, const void* document, const Page& page);
    std::vector<Page> pages_;
    std::unordered_map<const void*, std::size_t> pageOf_; // each document's place in pages_
    bool placePages(const std::function<bool(double)>& goOn);
    // The pictures are encoded on the shared pool while the pages are drawn.
    dispatch::Group encoding_;
    bool finished_ = false;
    bool written_ = false;
};

// A canvas printing on a printer (kept by the caller), in the printer's device units.
class QtPrinterCanvas : private detail::PrinterPainter, public QtCanvas {
public:
    explicit QtPrinterCanvas(QPrinter& printer, bool yUp = false);
    bool newPage() override;
    bool isValid() const { return ownPainter.isActive(); }
};

} // namespace kv
