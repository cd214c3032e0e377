#pragma once
// The plot model: graph elements, texts, axes, plots and the graph that lays them
// out. Everything here is model code: it draws into the current canvas
// (kv::currentCGContext) in the coordinates of its graph view, y growing upward,
// and talks to the view through the small GraphHost interface. No toolkit here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"
#include "platform/value.h"

namespace kv::host {
class Menu;
class MenuItem;
class Window;
class View;
} // namespace kv::host

namespace graph {

class Graph;
class Axis;
class Plot;

using Rect = kv::CanvasRect;

// "{x, y}", the point strings of archives, and their reading.
std::string pointString(double x, double y);
bool parsePoint(const std::string& s, double& x, double& y);
// The entry read as a point: a point string or an array of two numbers; the
// default without an entry, (0, 0) for an entry of any other kind.
vec2<double> pointValueForKey(const kv::Value& dictionary, const std::string& key, vec2<double> fallback);

// Union of two rectangles; an empty one (zero width or height) adds nothing.
Rect unionRect(const Rect& a, const Rect& b);
// The rectangle with positive extents.
Rect standardRect(const Rect& r);

// ---- the host side of a graph ----------------------------------------------------------

// What a graph asks of the view that shows it. The view's coordinates have y growing upward.
class GraphHost {
public:
    virtual ~GraphHost() = default;
    virtual Rect bounds() const = 0;
    // The current mouse location in the view's coordinates.
    virtual kv::CanvasPoint mouseLocation() const = 0;
    virtual void setNeedsDisplay() = 0;
    virtual void updateTrackingAreas() {}
    // Asks for updateTrackingAreas later on the main queue, after the drawing under way.
    virtual void scheduleTrackingAreasUpdate() {}
    virtual void updateTextInfoBox() {}
    // Asks the view's delegate to load the data; true when data are present.
    virtual bool loadData() { return false; }
    // The window dialogs are attached to; none without one.
    virtual kv::host::Window* hostWindow() const { return nullptr; }
    virtual kv::host::View* hostView() const { return nullptr; }
};

// Whether the current drawing goes to the screen (true) or to a printer, a PDF
// or an image. Set by the view for the length of one drawing; per thread.
bool drawsToScreen();
class DrawsToScreenScope {
public:
    explicit DrawsToScreenScope(bool onScreen);
    ~DrawsToScreenScope();
    DrawsToScreenScope(const DrawsToScreenScope&) = delete;
    DrawsToScreenScope& operator=(const DrawsToScreenScope&) = delete;

private:
    bool previous_;
};

// The process-wide colours the image export sets while it draws: none normally.
extern std::optional<kv::Color> exportForegroundColor;
extern std::optional<kv::Color> exportTextColor;
extern std::optional<kv::Color> exportBackgroundColor;

// The system's text colour on screen, black elsewhere.
kv::Color defaultTextColor();
// Colour fallback of texts and axes: the export text colour, the export foreground
// colour, then the default text colour.
kv::Color fallbackTextColor();
// Colour fallback of series: the export foreground colour, then the default text colour.
kv::Color fallbackSeriesColor();

// The modal text question of the plot menus and the scale-bar dialog: the prompt,
// the proposed text and the window; the answer, or none when cancelled. The Qt side
// installs the dialog; without one every question counts as cancelled.
using TextInputDialog =
    std::function<std::optional<std::string>(const std::string& prompt, const std::string& text, kv::host::Window*)>;
void setTextInputDialog(TextInputDialog dialog);
std::optional<std::string> runTextInputDialog(const std::string& prompt, const std::string& text,
                                              kv::host::Window* window);

// ---- text attributes as property-list values ---------------------------------------------
// The attributes of an element live in its property dictionary under "attributes":
// a dictionary with "NSFont" (a dictionary of "name", "size", "bold", "italic") and
// "NSColor" (red, green, blue and alpha from 0 to 1).

kv::Value fontValue(const kv::Font& font);
std::optional<kv::Font> fontFromValue(const kv::Value& v);
kv::Value colorValue(const kv::Color& c);
std::optional<kv::Color> colorFromValue(const kv::Value& v);
kv::TextAttributes attributesFromValue(const kv::Value& v);

// Size of a text in the attributes' font: measured by the current canvas, estimated
// from the point size without one.
kv::CanvasSize measureText(const std::string& text, const kv::TextAttributes& attributes);

// ---- elements ---------------------------------------------------------------------------

class GraphElement {
public:
    explicit GraphElement(Graph* owner);
    GraphElement(const GraphElement&) = delete;
    GraphElement& operator=(const GraphElement&) = delete;
    virtual ~GraphElement() = default;

    virtual kv::Value archive() const;
    virtual void restore(const kv::Value& dictionary);
    virtual bool hasProperties() const;
    virtual void setFont(const std::optional<kv::Font>& font);
    virtual void setFontSize(double size);
    // Merges the attributes (a dictionary of the "attributes" kind) into the text attributes.
    virtual void addAttributes(const kv::Value& attributes);
    // Reacts to menu items of its own; ignores all others.
    virtual void elementAction(kv::host::MenuItem* /*sender*/) {}

    // The "attributes" entry, or a default holding only the default font.
    kv::Value textAttributes() const;
    kv::TextAttributes attributes() const { return attributesFromValue(textAttributes()); }
    // The default font: the preference "GraphViewNS_defaultFont", else Helvetica 12
    // (stored as the preference).
    static kv::Font defaultFont();

    Graph* graph;
    kv::Value properties;
    double lineWidth = 1.0;
    bool modeFlag = false;

protected:
    void storeAttributes(const kv::Value& attributes);
};

class DrawingElement : public GraphElement {
public:
    using GraphElement::GraphElement;
};

class Text : public GraphElement {
public:
    using GraphElement::GraphElement;

    // Replaces the text when one is given, then draws a non-empty text with its
    // lower left corner at (x, y).
    void drawAt(const std::optional<std::string>& newText, double x, double y);
    void drawAtTopCentre(const std::optional<std::string>& newText);
    // The attributes with a foreground colour added when they have none.
    kv::TextAttributes drawingAttributes() const;

    std::string text;
    bool visible = true;
};

// ---- axes -------------------------------------------------------------------------------

struct PerpendicularFrame {
    double valueStart, valueWidth, pixelOrigin, pixelExtent;
};

class Axis : public GraphElement {
public:
    class Label : public Text {
    public:
        using Text::Text;
    };

    class Scalebar : public DrawingElement {
    public:
        Scalebar(Graph* graph, Axis* owner);
        kv::Value archive() const override;
        void restore(const kv::Value& dictionary) override;
        bool hasProperties() const override;

        // The length drawn: the stored one, or the leading digit of a fifth of the range.
        double effectiveLength() const;
        void draw();
        void askLength();

        vec2<double> relativePosition{0.1, 0.1};
        int preset = 3;
        Axis* ownerAxis;
        double length = -1.0;
    };

    Axis(Graph* graph, const kv::Value* attributes, double location);
    ~Axis() override = default;

    kv::Value archive() const override;
    void restore(const kv::Value& dictionary) override;
    bool hasProperties() const override;
    void setFont(const std::optional<kv::Font>& font) override;
    void setFontSize(double size) override;
    void addAttributes(const kv::Value& attributes) override;

    virtual void appendAxisLine(kv::CanvasPath& path) const = 0;
    virtual Rect drawTick(kv::CanvasPath& path, std::int64_t index, bool dontDraw, bool isLast, double value) = 0;
    virtual Rect drawLabel(const Rect& bounds, bool dontDraw) = 0;
    virtual Rect lineBand() const = 0;
    virtual Rect mouseArea() = 0;
    virtual bool isHorizontal() const = 0;
    virtual PerpendicularFrame perpendicularFrame() const = 0;

    // Clamps both ends into the allowed limits, sets the range and tells every plot.
    static void setDispRange(Axis* axis, double a, double b);
    // The ends clamped into the allowed limits (a NaN becomes the lower limit).
    double clampToLimits(double v) const;
    Rect draw(bool dontDraw);

    // Index mapping and pixel mapping.
    double indexToValue(double i) const;
    double valueToPixel(double v) const;
    double pixelToValue(double p) const;
    double linePosition() const;
    double dispEnd() const { return dispStart + dispWidth; }
    // The tick values the axis draws, with their indices and last flags.
    struct Tick {
        std::int64_t index;
        double value;
        bool isLast;
    };
    std::vector<Tick> ticks() const;
    // The value step between numeric ticks (0 on an index axis).
    double tickStep() const;
    double tickLength() const;

    std::vector<std::string> indexLabels;
    std::int32_t indexMode = 0;
    double location;
    bool outerSide;
    std::int64_t indexOrigin = 0;
    std::int64_t divisor = 1;
    double valueOrigin = 0.0;
    double step = 1.0;
    double dispStart = 0, dispWidth = 0;
    double pixelPosition = 0, pixelLength = 100;
    vec2<double> span{0.0, 1.0};
    bool visible = true;
    bool mouseInside = false;
    void* trackingArea = nullptr;
    bool tickMarks = true;
    bool tickLabels = true;
    std::int32_t tickCount = 3;
    double allowedLimits[2] = {-1e30, 1e30};
    double dataMin = 0, dataMax = 0;
    Text tickLabel;
    Text unit;
    bool useScalebar = false;
    std::string igorAxisName;
    Scalebar scalebar;
    Label label;

protected:
    kv::Color strokeColor() const;
    // The label of an index tick: its index label, else its value as an integer.
    std::string indexTickText(std::int64_t index) const;
};

class AxisX : public Axis {
public:
    using Axis::Axis;
    void appendAxisLine(kv::CanvasPath& path) const override;
    Rect drawTick(kv::CanvasPath& path, std::int64_t index, bool dontDraw, bool isLast, double value) override;
    Rect drawLabel(const Rect& bounds, bool dontDraw) override;
    Rect lineBand() const override;
    Rect mouseArea() override;
    bool isHorizontal() const override { return true; }
    PerpendicularFrame perpendicularFrame() const override;
};

class AxisY : public Axis {
public:
    using Axis::Axis;
    void appendAxisLine(kv::CanvasPath& path) const override;
    Rect drawTick(kv::CanvasPath& path, std::int64_t index, bool dontDraw, bool isLast, double value) override;
    Rect drawLabel(const Rect& bounds, bool dontDraw) override;
    Rect lineBand() const override;
    Rect mouseArea() override;
    bool isHorizontal() const override { return false; }
    PerpendicularFrame perpendicularFrame() const override;
};

// ---- plots ------------------------------------------------------------------------------

class Plot : public GraphElement {
public:
    struct Fit {
        bool valid = false;
        double c[10] = {};
        double rms = 0;
    };
    struct IntegerTypes {
        bool x = false;
        bool value = false;
    };

    Plot(Graph* graph, Axis* yAxis = nullptr, Axis* xAxis = nullptr);
    ~Plot() override;

    virtual IntegerTypes integerTypes() const { return {}; }
    virtual void axisRangeChanged(Axis* /*axis*/) {}
    virtual void updateDataRange(bool /*reset*/) {}
    virtual void resetAxisRange(Axis* axis);
    virtual bool drawsLine() const { return drawMode != 2; }
    virtual bool drawsMarkers() const { return drawMode == 1; }
    virtual void setFitRange(double from, double to);
    virtual bool hasFit(std::int64_t series) const;
    virtual std::optional<std::string> fitResultText(const std::optional<std::string>& separator) const;
    virtual bool isEmpty() const = 0;
    virtual void clear() = 0;
    virtual void drawFitRange() {}
    virtual void draw();
    // Sends the plot to Igor Pro as plot plotIndex of its graph; exportedSeries
    // counts the series whose waves were loaded.
    virtual std::int64_t exportToIgor(int /*plotIndex*/, int& /*exportedSeries*/) { return 270; }
    // Sends the plot to R under the base name, starting a new R plot when asked.
    virtual std::int64_t exportToR(const std::string& /*baseName*/, bool /*newPlot*/) { return 270; }
    virtual std::string dataText(const std::optional<std::string>& /*separator*/) const { return {}; }
    virtual double trackMouse() { return -1.0; }
    virtual void drawMouseHit() {}
    // The read-out of the placard, and where its left edge goes for a text of width w
    // in a view of width W.
    virtual std::optional<std::string> mouseHitLabelText() const { return std::nullopt; }
    virtual double mouseHitLabelLeft(double /*w*/, double /*W*/) const { return 0; }
    virtual std::optional<std::string> mouseHitText() const { return std::nullopt; }
    virtual std::optional<std::string> statisticsInRect(const rectT<double>& /*rect*/) const { return std::nullopt; }
    virtual std::optional<std::string> quadrantStatistics(const std::optional<std::string>& /*separator*/,
                                                          double /*x*/, double /*y*/) const
    {
        return std::nullopt;
    }
    virtual void recalc() { recalcFlag = false; }
    virtual void buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu);
    virtual void contextMenuAction(kv::host::MenuItem* sender);

    GraphHost* view() const;
    // The colour of series i by the fallback rules.
    kv::Color seriesColor(std::int64_t i) const;
    double markerSizeProperty() const;

    Axis* xAxis;
    Axis* yAxis;
    std::vector<std::optional<kv::Color>> seriesColors;
    std::vector<std::string> seriesNames;
    std::int32_t drawMode = 0;
    double barSpacing = 0.0;
    double barGap = 0.05;
    std::int32_t fitType = 0;
    bool recalcFlag = true;
    double fitRange[2] = {0, 0};
    refsT<Fit> fits{0, 100};

private:
    // Submenus made by buildContextMenu, kept while the menu can show them.
    std::vector<std::unique_ptr<kv::host::Menu>> submenus_;
};

// A row of coloured segments whose widths are proportional to its values.
class PlotBelt : public Plot {
public:
    using Plot::Plot;
    bool isEmpty() const override { return values.count() == 0; }
    void clear() override { values.allocate(0, false); }
    void draw() override;

    heapT<double> values;
};

// ---- the graph --------------------------------------------------------------------------

class Graph : public GraphElement {
public:
    class Title : public Text {
    public:
        using Text::Text;
    };

    explicit Graph(GraphHost* view);
    ~Graph() override;

    kv::Value archive() const override;
    void restore(const kv::Value& dictionary) override;
    bool hasProperties() const override;
    void setFontSize(double size) override;
    void addAttributes(const kv::Value& attributes) override;
    void elementAction(kv::host::MenuItem* sender) override;

    AxisX* addAxisX(double location);
    AxisY* addAxisY(double location);
    // Appends a plot made on this graph; the graph owns it from now on.
    template <class P>
    P* addPlot(P* plot)
    {
        plots.plist.appendCopy(plot);
        return plot;
    }
    Rect plotAreaRect() const;
    void adjustAxesLocation();
    Plot* plotUnderMouse();

    GraphHost* view;
    double margins[4] = {2.0, 2.0, 2.0, 2.0}; // left, top, right, bottom
    Title title;
    refsT<Axis> yaxes{0, 100};
    refsT<Axis> xaxes{0, 100};
    refsT<Plot> plots{0, 100};
    bool stackAxes = true;
    std::int64_t mouseHitPlotIndex = -1;

    enum Margin { Left = 0, Top = 1, Right = 2, Bottom = 3 };
};

} // namespace graph
