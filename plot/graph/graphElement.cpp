// Graph elements, texts, the colour fallbacks and the attribute values of the plot model.
#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "plot/graph/graph.h"

namespace graph {

// An empty optional means no override. The fallback functions below read these on every call, so a
// value left set goes on colouring later drawings, on screen too. All threads share them, unlike
// the screen flag.
std::optional<kv::Color> exportForegroundColor;
std::optional<kv::Color> exportTextColor;
std::optional<kv::Color> exportBackgroundColor;

namespace {
// Each thread starts with true, so code that draws without a DrawsToScreenScope counts as drawing
// to the screen.
thread_local bool tDrawsToScreen = true;
TextInputDialog& textInputDialog()
{
    static TextInputDialog dialog;
    return dialog;
}
} // namespace

Rect standardRect(const Rect& r)
{
    // The corner comes from minX and minY because the extents lose their sign here: x 10 with
    // width -4 covers 6 to 10, so the result has to start at 6.
    return {r.minX(), r.minY(), std::fabs(r.width), std::fabs(r.height)};
}

Rect unionRect(const Rect& a, const Rect& b)
{
    // Empty rectangles are sorted out first, or their corner would stretch the union. Rect{}
    // joined with {50, 50, 10, 10} gives the second unchanged, so a caller can accumulate starting
    // from Rect{}.
    if (a.isEmpty())
        return b.isEmpty() ? Rect{} : standardRect(b);
    if (b.isEmpty())
        return standardRect(a);
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool drawsToScreen()
{
    return tDrawsToScreen;
}

// Remembers the flag it replaces, so nested scopes unwind correctly. The flag is per thread, so a
// scope must end on the thread that began it.
DrawsToScreenScope::DrawsToScreenScope(bool onScreen) : previous_(tDrawsToScreen)
{
    tDrawsToScreen = onScreen;
}

DrawsToScreenScope::~DrawsToScreenScope()
{
    tDrawsToScreen = previous_;
}

kv::Color defaultTextColor()
{
    // Checked before the appearance, so a dark desktop does not turn printed or exported text
    // white.
    if (!drawsToScreen())
        return kv::Color::black();
    return isDarkAppearance() ? kv::Color::white() : kv::Color::black();
}

kv::Color fallbackTextColor()
{
    if (exportTextColor)
        return *exportTextColor;
    if (exportForegroundColor)
        return *exportForegroundColor;
    return defaultTextColor();
}

kv::Color fallbackSeriesColor()
{
    // exportTextColor is deliberately not consulted: it applies to texts and axes, not to series.
    return exportForegroundColor ? *exportForegroundColor : defaultTextColor();
}

void setTextInputDialog(TextInputDialog dialog)
{
    textInputDialog() = std::move(dialog);
}

std::optional<std::string> runTextInputDialog(const std::string& prompt, const std::string& text,
                                              kv::host::Window* window)
{
    // Calling an empty std::function would throw, so a missing dialog is answered here as a
    // cancel.
    if (!textInputDialog())
        return std::nullopt;
    return textInputDialog()(prompt, text, window);
}

// ---- attribute values ---------------------------------------------------------------------

kv::Value fontValue(const kv::Font& font)
{
    kv::Value v = kv::Value::dictionary();
    v.set("name", font.family);
    v.set("size", font.size);
    v.set("bold", font.bold);
    v.set("italic", font.italic);
    return v;
}

std::optional<kv::Font> fontFromValue(const kv::Value& v)
{
    // Only a string name is required. Without a size entry the font keeps the size kv::Font starts
    // with.
    if (!v.isDictionary() || !v.get("name").isString())
        return std::nullopt;
    kv::Font f;
    f.family = *v.get("name").asString();
    if (v.contains("size"))
        f.size = v.get("size").doubleValue();
    f.bold = v.get("bold").boolValue();
    f.italic = v.get("italic").boolValue();
    return f;
}

kv::Value colorValue(const kv::Color& c)
{
    kv::Value v = kv::Value::array();
    // The order is the format: colorFromValue reads the components back by position.
    v.append(c.red);
    v.append(c.green);
    v.append(c.blue);
    v.append(c.alpha);
    return v;
}

std::optional<kv::Color> colorFromValue(const kv::Value& v)
{
    // Three numbers are enough and alpha then becomes 1, so [1, 0, 0] is opaque red. The
    // components are not clamped.
    if (!v.isArray() || v.size() < 3)
        return std::nullopt;
    kv::Color c{v.at(0).doubleValue(), v.at(1).doubleValue(), v.at(2).doubleValue(),
                v.size() > 3 ? v.at(3).doubleValue() : 1.0};
    return c;
}

kv::TextAttributes attributesFromValue(const kv::Value& v)
{
    kv::TextAttributes a;
    a.font = fontFromValue(v.get("NSFont"));
    a.color = colorFromValue(v.get("NSColor"));
    return a;
}

kv::CanvasSize measureText(const std::string& text, const kv::TextAttributes& attributes)
{
    if (text.empty())
        return {0, 0};
    // drawAt uses the same substitute font, so measured and drawn sizes agree.
    const kv::Font font = attributes.font ? *attributes.font : kv::Font{};
    if (kv::Canvas* c = kv::currentCGContext()) {
        kv::CanvasStateScope keep(*c);
        c->setFont(font);
        const kv::TextMetrics m = c->measureText(text);
        return {m.width, m.ascent + m.descent};
    }
    // No canvas (a layout outside drawing): a plain estimate from the point size.
    std::size_t glyphs = 0;
    // Counts UTF-8 code points by skipping continuation bytes (binary 10xxxxxx), so a two-byte é
    // counts once.
    for (unsigned char ch : text)
        glyphs += (ch & 0xC0) != 0x80;
    // For "abc" at 12 points this gives 0.6 * 12 * 3 = 21.6 wide and 14.4 high.
    return {0.6 * font.size * double(glyphs), 1.2 * font.size};
}

// ---- GraphElement -------------------------------------------------------------------------

GraphElement::GraphElement(Graph* owner) : graph(owner), properties(kv::Value::dictionary()) {}

kv::Value GraphElement::archive() const
{
    return properties.withMutability(true);
}

void GraphElement::restore(const kv::Value& dictionary)
{
    // An empty dictionary or another kind of value leaves the current properties alone, so
    // restoring cannot clear an element.
    if (dictionary.isDictionary() && dictionary.size() > 0)
        properties = deepMutableDictionary(dictionary);
}

bool GraphElement::hasProperties() const
{
    return properties.size() > 0;
}

kv::Font GraphElement::defaultFont()
{
    Pref pref("GraphViewNS_defaultFont");
    if (std::optional<kv::Font> f = fontFromValue(pref.value()))
        return *f;
    const kv::Font helvetica{"Helvetica", 12, false, false};
    // Reading the default can write: a preference that is absent or not readable as a font is
    // replaced by Helvetica 12.
    pref.setValue(fontValue(helvetica));
    return helvetica;
}

kv::Value GraphElement::textAttributes() const
{
    const kv::Value& stored = properties.get("attributes");
    if (!stored.isNull())
        return stored;
    // The default is built for the caller and not stored. An element without attributes therefore
    // follows the preference until a setter stores its own copy.
    kv::Value d = kv::Value::dictionary();
    d.set("NSFont", fontValue(defaultFont()));
    return d;
}

void GraphElement::storeAttributes(const kv::Value& attributes)
{
    properties = setDictionaryValue(properties, "attributes", attributes);
}

// Passing none removes the font but keeps the "attributes" entry, so the element does not return
// to the preference; texts then draw with a plain kv::Font.
void GraphElement::setFont(const std::optional<kv::Font>& font)
{
    kv::Value a = textAttributes().withMutability(true);
    if (font)
        a.set("NSFont", fontValue(*font));
    else
        a.remove("NSFont");
    storeAttributes(a);
}

void GraphElement::setFontSize(double size)
{
    kv::Value a = textAttributes().withMutability(true);
    // value_or evaluates its argument first, so defaultFont runs, and may store the preference,
    // even when the element has a font.
    kv::Font f = fontFromValue(a.get("NSFont")).value_or(defaultFont());
    f.size = size;
    a.set("NSFont", fontValue(f));
    storeAttributes(a);
}

// The merge is one level deep: a given "NSFont" replaces the whole font dictionary, while keys not
// mentioned stay.
void GraphElement::addAttributes(const kv::Value& attributes)
{
    kv::Value a = textAttributes().withMutability(true);
    for (const auto& e : attributes.entries())
        a.set(e.first, e.second);
    storeAttributes(a);
}

// ---- Text ---------------------------------------------------------------------------------

kv::TextAttributes Text::drawingAttributes() const
{
    kv::TextAttributes a = attributes();
    // Guarantees a colour, which drawAt relies on when it dereferences it. The fallback goes only
    // into the returned copy, so each drawing picks it afresh.
    if (!a.color)
        a.color = fallbackTextColor();
    return a;
}

void Text::drawAt(const std::optional<std::string>& newText, double x, double y)
{
    // Stored before the canvas check, so the text changes even when nothing can be drawn. An empty
    // string clears it; none keeps it.
    if (newText)
        text = *newText;
    kv::Canvas* c = kv::currentCGContext();
    if (text.empty() || !c)
        return;
    const kv::TextAttributes a = drawingAttributes();
    kv::CanvasStateScope keep(*c);
    c->setFont(a.font ? *a.font : kv::Font{});
    c->setFillColor(*a.color);
    const kv::TextMetrics m = c->measureText(text);
    // y grows upward: the text's box stands on y, its baseline one descent above.
    c->drawText({x, y + m.descent}, text);
}

void Text::drawAtTopCentre(const std::optional<std::string>& newText)
{
    if (newText)
        text = *newText;
    if (!graph || !graph->view)
        return;
    const Rect b = graph->view->bounds();
    const kv::TextAttributes a = drawingAttributes();
    const kv::CanvasSize size = measureText(text, a);
    const double pointSize = a.font ? a.font->size : 12;
    // The text is already stored, hence none here. In a 400 by 300 view at the origin, a text 100
    // wide at 12 points lands at x = 150, y = 286.
    drawAt(std::nullopt, b.minX() + b.width / 2 - size.width / 2, b.maxY() - pointSize - 2);
}

} // namespace graph
