#pragma once
// Small drawing helpers that views throughout the program use: paths stroked or
// filled at the end of a scope, the pixel-column decimation of trace plots,
// images drawn into a rectangle, 16-bit colour components, the visible part of a
// view, the distance from a point to a segment, the dark-appearance test and the
// builders of attributed text. Drawing goes to the current canvas
// (currentCGContext); without one nothing is drawn.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/geometry.h"
#include "foundation/LinePlot.h"
#include "foundation/stringf.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"

namespace kv::host {
class View;
}

// ---- paths ------------------------------------------------------------------------------

// A path stroked into the current canvas when the scope is left, normally or by an exception.
struct StrokePathScope {
    kv::CanvasPath path;
    StrokePathScope() = default;
    StrokePathScope(const StrokePathScope&) = delete;
    StrokePathScope& operator=(const StrokePathScope&) = delete;
    ~StrokePathScope();
};

// A path filled into the current canvas when the scope is left.
struct FillPathScope {
    kv::CanvasPath path;
    FillPathScope() = default;
    FillPathScope(const FillPathScope&) = delete;
    FillPathScope& operator=(const FillPathScope&) = delete;
    ~FillPathScope();
};

// Strokes (fills) the scope's path unless it is empty, then empties it.
void strokePathAndRelease(StrokePathScope& scope);
void fillAndReleasePath(FillPathScope& scope);

// ---- trace plots ------------------------------------------------------------------------

// Adds one data point: non-finite points are ignored; x and y are scaled and cut
// toward zero to a pixel column and height; a column right of the last one starts a
// new unit, anything else widens the last unit.
void plotPointDecimated(LinePlot& plot, double x, double y);
// Appends the plot's polyline to path (nothing with fewer than two vertices).
kv::CanvasPath& bezierPathFromPoints(const LinePlot& plot, kv::CanvasPath& path);
kv::CanvasPath bezierPathFromPoints(const LinePlot& plot);
// Sets the stroke colour when given, builds the polyline (into path when given) and
// strokes it into the current canvas unless it is empty.
void strokePointPath(const LinePlot& plot, kv::CanvasPath* path, const std::optional<kv::Color>& strokeColor);

// ---- images and colours -----------------------------------------------------------------

// Draws the image into the rectangle of the current canvas with the blend mode (the
// system's numbers), mirrored vertically within the rectangle when flip is set; block
// runs after the blend mode and fill colour are set (for a clip or further state);
// nearest draws without interpolation. The canvas state is restored afterwards.
// Nothing happens without an image.
void drawCGImageInRect(const kv::CanvasImage* image, const rectT<double>& rect, std::int32_t blendMode, bool flip,
                       const std::function<void(kv::Canvas&)>& block, const std::optional<kv::Color>& fillColor,
                       bool nearest);

struct RGBColor {
    std::uint16_t red, green, blue;
    friend bool operator==(const RGBColor&, const RGBColor&) = default;
};
struct RGBColorAlpha {
    RGBColor rgb;
    double alpha;
};
// 16-bit components (component x 65535, cut toward zero) and alpha of a colour;
// black with alpha 1 for no colour.
RGBColorAlpha rgb16FromColor(const kv::Color* color);

// ---- geometry and appearance ------------------------------------------------------------

// The part of the view that is on screen, in its own coordinates; zero for no view.
rectT<double> visibleRectOfView(kv::host::View* view);
// Distance from (x, y) to the segment (x0, y0)-(x1, y1).
double distanceToSegment(double x, double y, double x0, double y0, double x1, double y1);
// Whether the application shows a dark appearance.
bool isDarkAppearance();

// ---- attributed text --------------------------------------------------------------------

// Font and colour attributes; no font becomes Helvetica 12.
kv::TextAttributes textAttributes(const std::optional<kv::Font>& font, const std::optional<kv::Color>& color);
// Attributes with a font of the family at the size (none unless the size is positive
// and the family named) and the colour when given.
kv::TextAttributes fontAttributes(std::string_view family, const std::optional<kv::Color>& color, double size);
// All entries of the given attribute sets; for equal keys the later set wins.
kv::TextAttributes mergeAttributeDictionaries(const kv::TextAttributes* d1, const kv::TextAttributes* d2 = nullptr,
                                              const kv::TextAttributes* d3 = nullptr,
                                              const kv::TextAttributes* d4 = nullptr,
                                              const kv::TextAttributes* d5 = nullptr);

// One argument of attributedStringWith: nothing, a text, a font, a colour or attributes.
using AttributedArgument = std::variant<std::monostate, std::string, kv::Font, kv::Color, kv::TextAttributes>;
// A text with attributes from up to five arguments; for the text, the font, the colour
// and equal attribute keys the earlier argument wins. Without a font the text takes
// Helvetica 12.
kv::AttributedString attributedStringWith(const AttributedArgument& a1 = {}, const AttributedArgument& a2 = {},
                                          const AttributedArgument& a3 = {}, const AttributedArgument& a4 = {},
                                          const AttributedArgument& a5 = {});

// What can be appended to an attributed text: nothing, a plain text (it takes the
// attributes of the target's last character), an attributed text, or a list of these.
struct AttributedPiece {
    std::variant<std::monostate, std::string, kv::AttributedString, std::vector<AttributedPiece>> value;

    AttributedPiece() = default;
    AttributedPiece(const char* text) : value(std::string(text)) {}
    AttributedPiece(std::string text) : value(std::move(text)) {}
    AttributedPiece(kv::AttributedString text) : value(std::move(text)) {}
    AttributedPiece(std::vector<AttributedPiece> list) : value(std::move(list)) {}
};

kv::AttributedString& appendToAttributedString(kv::AttributedString& target, const AttributedPiece& item);

template <class... Args>
kv::AttributedString& appendFormatToAttributedString(kv::AttributedString& target, kv::FormatString format,
                                                     const Args&... args)
{
    return appendToAttributedString(target, AttributedPiece(stringf(format, args...)));
}

// A new attributed text from item (a list: its first element followed by the others
// appended), with second appended.
kv::AttributedString mutableAttributedStringFrom(const AttributedPiece& item, const AttributedPiece& second = {});
