#pragma once
// Canvas: the one drawing surface of the program. Model code draws only through
// it; the Qt side implements it on QPainter for the screen, images, PDF files and
// printers (platform/qt/qtCanvas.h). Keep this header free of toolkit types.
//
// Conventions, those of the Core Graphics contexts the drawing code was written for:
// - User space is whatever the current transform makes it. A canvas starts in its
//   target's units (pixels of an image, points of a PDF page) with y growing
//   downward from the top-left corner, unless the target was made "y up".
// - drawImage and drawMask place the first row of the pixels at the maxY edge of
//   the destination rectangle, as Core Graphics does. In a y-up space the image
//   therefore stands upright; in a y-down space it shows mirrored unless the caller
//   flips it (translate (0, 2y + h), scale (1, -1)), which is what the callers'
//   flip flags are for.
// - Text (drawText, drawAttributedString) always stands upright on the target,
//   whichever way the y axis runs, as the system's string drawing does.
// - Blend modes and interpolation qualities carry the Core Graphics numbers, so
//   stored or passed-through values keep their meaning.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/attributedText.h"

namespace kv {

struct SpooledPdf;

struct CanvasPoint {
    double x = 0, y = 0;
    friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

struct CanvasSize {
    double width = 0, height = 0;
    friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

struct CanvasRect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return width < 0 ? x + width : x; }
    double maxX() const { return width < 0 ? x : x + width; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxY() const { return height < 0 ? y : y + height; }
    bool isEmpty() const { return width == 0 || height == 0; }
    friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// Affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct CanvasTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    CanvasPoint apply(CanvasPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // This transform applied after first.
    CanvasTransform after(const CanvasTransform& first) const
    {
        return {a * first.a + c * first.b,   b * first.a + d * first.b,
                a * first.c + c * first.d,   b * first.c + d * first.d,
                a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
    }
    static CanvasTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static CanvasTransform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    friend bool operator==(const CanvasTransform&, const CanvasTransform&) = default;
};

// A path of lines and Bézier curves, in user-space coordinates.
class CanvasPath {
public:
    enum class Op : std::uint8_t { Move, Line, Quad, Cubic, Close };
    struct Element {
        Op op;
        CanvasPoint p[3]; // Move/Line: p[0]; Quad: control p[0], end p[1]; Cubic: p[0], p[1], end p[2]
    };

    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void quadTo(double cx, double cy, double x, double y);
    void curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void closeSubpath();
    void addRect(const CanvasRect& r);
    void addEllipse(const CanvasRect& r);
    void addRoundedRect(const CanvasRect& r, double radiusX, double radiusY);
    // An arc of the circle around (cx, cy), angles in radians from the x axis
    // towards the y axis; clockwise in the mathematical sense (decreasing angle).
    // Continues the present subpath with a line to the arc's start, if there is one.
    void addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise);
    void append(const CanvasPath& other);
    void clear() { elements_.clear(); }
    // Room for n elements, taken at once.
    void reserve(std::size_t n) { elements_.reserve(n); }

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    // Bounding box of all points, control points included; zero for an empty path.
    CanvasRect bounds() const;
    // The end point of the last element (the subpath start after a close).
    CanvasPoint currentPoint() const { return current_; }

private:
    std::vector<Element> elements_;
    CanvasPoint current_, subpathStart_;
};

// Core Graphics blend mode numbers.
enum class BlendMode : std::int32_t {
    Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
    SoftLight, HardLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity,
    Clear, Copy, SourceIn, SourceOut, SourceAtop, DestinationOver, DestinationIn,
    DestinationOut, DestinationAtop, XOR, PlusDarker, PlusLighter
};

// Core Graphics interpolation quality numbers; None draws nearest-neighbour.
enum class Interpolation : std::int32_t { Default = 0, None = 1, Low = 2, High = 3, Medium = 4 };

enum class LineCap : std::int32_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::int32_t { Miter = 0, Round = 1, Bevel = 2 };
enum class FillRule { Winding, EvenOdd };

// Pixel layouts a canvas draws from a caller's buffer. Names give the bytes in
// memory order (RGBA8888: red first); Grey16 and RGBA64 hold native-endian
// 16-bit components. Premultiplied layouts hold colour already multiplied by alpha.
enum class PixelFormat {
    Grey8,
    Grey16,
    Indexed8,     // one byte per pixel indexing colorTable (0xAARRGGBB entries)
    Alpha8,       // coverage only; painted in the fill colour
    RGB888,
    BGR888,
    RGBX8888,
    RGBA8888,
    RGBA8888Premultiplied,
    XRGB8888,
    ARGB8888,
    ARGB8888Premultiplied,
    BGRX8888,
    BGRA8888,
    BGRA8888Premultiplied,
    XBGR8888,
    ABGR8888,
    ABGR8888Premultiplied,
    RGBA64,
    RGBA64Premultiplied,
};

// Pixels over a caller's buffer; the canvas reads them during the call only and
// never copies them where the toolkit can read the layout directly. With an
// owner, the pixels stay as they are while the owner is held, so that a canvas
// may keep them (and the owner) past the call instead of copying them.
struct CanvasImage {
    const void* data = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t bytesPerRow = 0;
    PixelFormat format = PixelFormat::Grey8;
    const std::uint32_t* colorTable = nullptr; // Indexed8 only
    int colorCount = 0;
    std::shared_ptr<const void> owner = {};
};

// A one-bit mask over a caller's buffer: bits packed most significant first,
// rows padded to whole bytes. As in the system's image masks, a 0 bit paints and
// a 1 bit masks out, unless oneMeansPaint is set.
struct CanvasMask {
    const void* data = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t bytesPerRow = 0;
    bool oneMeansPaint = false;
};

struct TextMetrics {
    double width = 0, ascent = 0, descent = 0, leading = 0;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Graphics state: transform, clip, colours, line settings, alpha, blend mode,
    // interpolation, antialiasing and font. restoreState without a save does nothing.
    virtual void saveState() = 0;
    virtual void restoreState() = 0;

    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void rotate(double radians) = 0;
    virtual void concat(const CanvasTransform& t) = 0;
    // The user-to-target transform.
    virtual CanvasTransform transform() const = 0;

    virtual void setFillColor(const Color& c) = 0;
    virtual void setStrokeColor(const Color& c) = 0;
    virtual Color fillColor() const = 0;
    virtual Color strokeColor() const = 0;
    virtual void setLineWidth(double w) = 0;
    virtual void setLineCap(LineCap cap) = 0;
    virtual void setLineJoin(LineJoin join) = 0;
    virtual void setMiterLimit(double limit) = 0;
    // Dash lengths in user units; an empty list draws solid lines.
    virtual void setLineDash(double phase, const std::vector<double>& lengths) = 0;
    // Global alpha multiplied into everything drawn.
    virtual void setAlpha(double alpha) = 0;
    virtual void setBlendMode(BlendMode mode) = 0;
    virtual BlendMode blendMode() const = 0;
    virtual void setInterpolation(Interpolation quality) = 0;
    virtual Interpolation interpolation() const = 0;
    virtual void setShouldAntialias(bool on) = 0;

    virtual void fillPath(const CanvasPath& path, FillRule rule = FillRule::Winding) = 0;
    virtual void strokePath(const CanvasPath& path) = 0;
    virtual void fillRect(const CanvasRect& r) = 0;
    virtual void strokeRect(const CanvasRect& r) = 0;
    // The ellipse inscribed in the rectangle, filled in the fill colour and then
    // outlined with the line settings: what filling and stroking a path made by
    // CanvasPath::addEllipse draws, in one call that a canvas may draw without
    // building the path (a traced model paints one for every vertex).
    virtual void drawEllipse(const CanvasRect& r, bool fill, bool stroke);
    // Makes the rectangle fully transparent (or the target's blank colour).
    virtual void clearRect(const CanvasRect& r) = 0;
    void strokeLine(double x0, double y0, double x1, double y1)
    {
        CanvasPath p;
        p.moveTo(x0, y0);
        p.lineTo(x1, y1);
        strokePath(p);
    }

    // Each clip intersects the present one; restoreState undoes it.
    virtual void clipToRect(const CanvasRect& r) = 0;
    virtual void clipToPath(const CanvasPath& path, FillRule rule = FillRule::Winding) = 0;
    // Limits drawing to the painting pixels of the mask stretched over the rectangle.
    virtual void clipToMask(const CanvasRect& r, const CanvasMask& mask) = 0;
    // Bounding box of the clip in user space (the whole target when unclipped).
    virtual CanvasRect clipBoundingBox() const = 0;

    // Draws the pixels stretched over the rectangle (first row at maxY, see above).
    virtual void drawImage(const CanvasRect& r, const CanvasImage& image) = 0;
    // Paints the fill colour through the mask's painting pixels, placed as drawImage does.
    virtual void drawMask(const CanvasRect& r, const CanvasMask& mask) = 0;
    // Places the first page of a PDF document (its bytes, kept by the caller's
    // owner while the canvas may need them) over the rectangle as drawImage
    // places pixels, keeping its paths and text as they are. False when the
    // target cannot take a page (the caller then draws the picture's pixels).
    virtual bool drawPdfPage(const CanvasRect& /*r*/, const std::shared_ptr<const std::vector<std::uint8_t>>& /*pdf*/)
    {
        return false;
    }
    // As drawPdfPage, for a page of a document kept in a spool file (see
    // PdfSpool): false for a target that takes no such document.
    virtual bool drawSpooledPdfPage(const CanvasRect& /*r*/, const std::shared_ptr<const SpooledPdf>& /*pdf*/)
    {
        return false;
    }

    // Text in the fill colour; the point is the start of the baseline.
    virtual void setFont(const Font& font) = 0;
    virtual Font font() const = 0;
    virtual void drawText(CanvasPoint baseline, std::string_view utf8) = 0;
    virtual TextMetrics measureText(std::string_view utf8) const = 0;

    // Lays out the text in the rectangle from its upper edge (on the target),
    // wrapping at its width when that is positive; runs without font or colour
    // take Helvetica 12 and black.
    virtual void drawAttributedString(const AttributedString& text, const CanvasRect& r) = 0;
    // The size the text needs; maxWidth <= 0 lays it out without wrapping.
    virtual CanvasSize measureAttributedString(const AttributedString& text, double maxWidth = 0) const = 0;

    // Ends the page and starts the next one on paged targets (PDF, printer);
    // false on targets without pages.
    virtual bool newPage() { return false; }
};

// Saves the state now and restores it when the scope is left, by return or by exception.
class CanvasStateScope {
public:
    explicit CanvasStateScope(Canvas& c) : c_(c) { c_.saveState(); }
    ~CanvasStateScope() { c_.restoreState(); }
    CanvasStateScope(const CanvasStateScope&) = delete;
    CanvasStateScope& operator=(const CanvasStateScope&) = delete;

private:
    Canvas& c_;
};

// The canvas the current drawing goes to (a view's paint event, an image or PDF
// being rendered): null outside drawing. Current per thread.
Canvas* currentCGContext();

// Makes a canvas current for the scope's life; scopes nest.
class CurrentCanvasScope {
public:
    explicit CurrentCanvasScope(Canvas& c);
    ~CurrentCanvasScope();
    CurrentCanvasScope(const CurrentCanvasScope&) = delete;
    CurrentCanvasScope& operator=(const CurrentCanvasScope&) = delete;

private:
    Canvas* previous_;
};

} // namespace kv
