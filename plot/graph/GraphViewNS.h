#pragma once
// GraphViewNS: the view that owns one graph and shows it on screen, in print, in
// images and on the pasteboard. A delegate (the host) supplies the data and takes
// part in drawing and copying. The graph draws in the view's coordinates with y
// growing upward.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/smallControlsNS.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "plot/graph/graph.h"

class GraphViewNS;
class QPainter;
class TextInfoBox;

// The edges of a rectangle a point lies near (its hit test with a tolerance).
struct EdgeFlags {
    bool lf = false, tp = false, rt = false, bm = false;
};

// The host of a graph view. Every method is optional: the defaults are what the
// view does when the host does not take part.
class GraphViewDelegate {
public:
    virtual ~GraphViewDelegate() = default;
    virtual bool graphViewLoadDataNeeded(GraphViewNS*) { return false; }
    // True when data are present; false stops the drawing.
    virtual bool graphViewLoadData(GraphViewNS*) { return false; }
    virtual void graphViewDrawPre(GraphViewNS*) {}
    virtual void graphViewDrawPost(GraphViewNS*) {}
    virtual void graphViewMouseMoved(GraphViewNS*) {}
    virtual void graphViewAxisChanged(GraphViewNS*, graph::Axis*) {}
    virtual void graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot*) {}
    virtual void graphViewAddMenuItem(GraphViewNS*, kv::host::Menu*) {}
    // An item of the contextual menu was chosen: true when the host performed it (one it added).
    virtual bool graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem*) { return false; }
    virtual kv::host::PasteboardWriters graphViewExtraPasteboardItems(GraphViewNS*) { return {}; }
    virtual std::string textoutOfGraphView(GraphViewNS*, const std::string& /*delimiter*/) { return {}; }
};

class GraphViewNS : public QWidget, public graph::GraphHost, public kv::host::MenuDelegate, public kv::qt::PdfPictureSource {
public:
    // The record of the scatter analysis of a dot plot.
    struct ScatteredAnalysis {
        bool duringMouseDrag = false;
        bool valid = false;
        bool quadrantMode = false;
        rectT<double> roiReal;
        vec2<double> divideQuadrantThres{0, 0};
    };

    explicit GraphViewNS(QWidget* parent = nullptr);
    ~GraphViewNS() override;

    graph::Graph* graph() const { return graph_.get(); }
    GraphViewDelegate* delegate = nullptr;
    std::optional<kv::Color> backgroundColor;
    bool noDrawInLiveResize = false;
    bool scaleChangedFlag = false;
    bool inLiveResize = false;
    graph::Axis* axisForContextualMenu = nullptr;
    graph::Plot* mouseDownPlot = nullptr;
    bool fontChoiceForAllAxis = false;

    void setName(const std::string& name) { name_ = name; }
    std::string name() const { return name_.empty() ? graph_->title.text : name_; }
    ScatteredAnalysis* scatteredAnalyze() { return &scatteredAnalyze_; }
    bool testMouseDownPlot();

    // The graph's settings as a property list: {"graph": archive}, or null.
    kv::Value paramForStore() const;
    void setParam(const kv::Value& param);
    bool needsParamSaved() const { return graph_->hasProperties(); }

    bool loadData() override;
    virtual bool tryLoadData();
    void freeData();
    void clearDataAndSetNeedsDisplay();

    // Draws the graph into the canvas (made current for the call): on screen with
    // the mouse-hit mark, the axis highlights and the host's overlay, elsewhere on
    // the background colour.
    void drawRect(kv::Canvas& canvas, const graph::Rect& dirty, bool onScreen);
    // The graph drawn off screen into an image of the view's size (y up, as on screen).
    QImage renderImage();
    void viewDidEndLiveResize();

    void axisChanged(graph::Axis* axis);
    void optimizeAxis();
    void optimizeAllAxes();
    void useScalebar();
    // The axis range dialog's handling of one control: 3 and 4 apply the two fields,
    // 5 swaps them first; answers whether the control ends the dialog (1 and 2).
    bool axisRangeDialogAction(long tag, std::string& startField, std::string& endField);
    void modifyAxisRange();
    // Opens the font dialog for the menu's axis (or for every axis of the graph).
    void changeFontOfThisAxis();
    void changeFontOfThisGraph();
    void changeFont(const kv::Font& font);
    // Puts the read-out of the plot under the mouse into the placard, or hides it.
    void drawMouseHitLabel(graph::Plot* plot);
    PlacardNS placard;
    void setAsDefaultFont();

    // Pasteboard: PDF, then tab-separated text.
    static std::vector<std::string> writableTypesForPasteboard();
    std::optional<std::vector<std::uint8_t>> pasteboardPropertyListForType(const std::string& type);
    kv::host::PasteboardWriters pasteboardWriters();
    std::string textOutWithDelimiter(const std::string& delimiter);
    std::vector<std::uint8_t> pdfData();
    // Draws, after the graph, what views of the view's own draw over it, in the
    // view's coordinates with y down (into the PDF of the view's bounds).
    virtual void drawSubviewsForPdf(QPainter&) {}
    // The view's picture as PDF: what its window's pictures carry to layouts.
    std::vector<std::uint8_t> pdfPicture() override { return pdfData(); }

    // ---- context menus, copy and export (GraphViewMenusNS.cpp) ----
    // The first x axis, then the first y axis, whose mouse area holds the point.
    graph::Axis* whichAxis(kv::CanvasPoint p);
    // The first plot whose axes' pixel spans hold the point; onFit tells whether
    // it lies on the plot's fit range.
    graph::Plot* whichPlot(kv::CanvasPoint p, bool* onFit);
    kv::host::Menu* axisMenu();
    kv::host::Menu* plotMenu();
    // The axis menu over an axis (which it then acts on), the plot menu elsewhere.
    kv::host::Menu* menuForEvent(kv::CanvasPoint p);
    long contextualMenuTargetPlotIndex() const { return targetPlotIndex_; }
    // Fills the plot menu for the plot under the point.
    void rebuildPlotMenu(kv::CanvasPoint mouse);
    void addExportMenuItems(kv::host::Menu* menu);
    // The items a plot adds to the plot menu; a line width or marker size goes to every plot.
    void plotMenuAction(kv::host::MenuItem* item);
    void widthMode();
    // "graphViewPlotAnalysis": "divide to quadrants" (stored when missing) or "ROI".
    static std::string plotAnalysisMethod();
    static bool isRoiPlotAnalysis();
    void switchScatteredAnalyzeMethod();
    void hideScatteredAnalyzeResult();
    void copy();
    // The host's text for the delimiter, else the plots' own; empty leaves the pasteboard alone.
    void copyAsText(const std::string& delimiter);
    void toExcel();
    // The graph's export to Igor Pro and to R (every plot under the graph title's R name);
    // the status is shown as an alert.
    void sendToIgor();
    void exportToR();
    int exportGraphToR();
    void menuNeedsUpdate(kv::host::Menu* menu) override;
    void menuItemChosen(kv::host::MenuItem* item) override;
    bool validateMenuItem(kv::host::MenuItem*) override { return true; }

    // ---- the text information box ----
    // The host text, the plots' fit texts and the scatter statistics, one block under the other.
    std::string attributedStringForTextInfoBoxWithDelimiter(const std::optional<std::string>& delimiter);
    void updateTextInfoBox() override;
    void setInfotext(const std::string& text);
    void setInfotextByString(const std::string& text) { infotextAttributed = text; }
    std::string infotextAttributed;
    TextInfoBox* textInfoBox() const { return textInfoBox_; }

    // ---- the mouse (points in view coordinates, y upward) ----
    void mouseDownAt(kv::CanvasPoint p, unsigned modifiers, int clickCount);
    // True when the drag has no target here: the whole graph is then dragged out.
    bool mouseDraggedTo(kv::CanvasPoint p, unsigned modifiers);
    void mouseUpAt(kv::CanvasPoint p);
    void mouseMovedAt(kv::CanvasPoint p, unsigned modifiers);
    // Marks the axis whose mouse area holds the point as the one under the mouse; true when that changed.
    bool trackAxes(kv::CanvasPoint p);
    // Option-C: the hit text of the plot under the mouse to the pasteboard.
    bool copyMouseHitText();
    graph::Axis* mouseDownAxis = nullptr;
    bool mouseDownOnFitbox = false;
    // The ROI of the scatter analysis in view coordinates.
    rectT<double> trackingR;

    // GraphHost
    graph::Rect bounds() const override;
    kv::CanvasPoint mouseLocation() const override;
    void setNeedsDisplay() override { update(); }
    void scheduleTrackingAreasUpdate() override;
    kv::host::Window* hostWindow() const override;
    kv::host::View* hostView() const override;

    // The view's window stopped being the main window: the font dialog goes away.
    void windowResignedMain();
    QPointer<QWidget> fontPanel;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // An axis keeps its own menu where the window has attached its menu to the view.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    kv::CanvasPoint viewPoint(const QPointF& p) const { return {p.x(), double(height()) - p.y()}; }
    std::unique_ptr<kv::host::Menu> axisMenu_, plotMenu_, fontMenu_, fitMenu_;
    long targetPlotIndex_ = -1;
    TextInfoBox* textInfoBox_ = nullptr;
    kv::CanvasPoint mouseDownLoc_{0, 0};
    vec2<double> minmaxOnMouseDown_{0, 0};
    double valOnMouseDown_ = 0;
    double mouseDownFitRange_[2] = {0, 0};
    rectT<double> trackingR0_;
    int prevTest_ = 0;
    EdgeFlags roiEdges_;
    bool optionDrag_ = false;

    std::unique_ptr<graph::Graph> graph_;
    std::string name_;
    ScatteredAnalysis scatteredAnalyze_;
};
