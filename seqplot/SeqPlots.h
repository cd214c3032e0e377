#pragma once
// The layers of the sequence plots above SeqPlotBase: the analysis layer, the
// current-frame layer (marker, mouse read-out, scrubbing the current frame and
// switching frames to 'Show' or 'No Show' by a range selection) and the raw and
// ratio plots every sequence owns.
#include "foundation/menuT.h"
#include "seqplot/SeqPlotAnalyze.h"

class SeqPlotCurFrame : public SeqPlotAnalyze {
public:
    // The process-wide drag state: only one mouse drag is in progress at a time.
    enum DragMode { dragNone = 0, dragCurrentFrame = 1, dragEventMarks = 2, dragRange = 3 };
    struct DragState {
        int mode = dragNone;
        vec2<double> start{0, 0}, current{0, 0};
        // A plot shows the label of the event mark under the mouse.
        bool placardShown = false;
    };
    static DragState drag;

    using SeqPlotAnalyze::SeqPlotAnalyze;

    // Makes a frame the sequence's current frame; nothing here.
    virtual void setCurrentFrame(std::int64_t) {}
    // The time of the sequence's current frame in seconds.
    virtual double currentFrameTime() { return frameTime(sequence().currentFrame); }

    // The event marks the plot shows along its time axis: none here; the
    // plots of a sequence's traces show the sequence's.
    virtual ElOp::EventMarks* shownEventMarks() { return nullptr; }
    // The label of the hovered event mark and its top-left corner in the plot
    // view; empty while none is shown.
    std::string markLabel;
    kv::CanvasPoint markLabelAt{0, 0};
    void hideMarkLabel();
    // The context menu over an event mark: "arrow color..." (31026) and "log
    // info" (31020) alone; false (nothing added) when no mark is under the mouse.
    bool addEventMarkMenu(menuT* menu);
    // Set while the context menu is the one of an event mark.
    bool menuIsForEventMark = false;

    void drawUnderlay(kv::Canvas& c, const windowRect& r, bool flag) override;
    // The event marks, the analysis marks, the mouse read-out, the
    // current-frame marker and the label of a hovered mark.
    void drawOverlay(kv::Canvas& c, const windowRect& r) override;
    void drawCurrentFrameMarker(kv::Canvas& c, const windowRect& r);
    bool isNearCurrentFrameMarker(vec2<double> mouse);
    // The text lines of the mouse read-out (value, then time in the display unit).
    std::pair<std::string, std::string> mouseReadout(vec2<double> mouse);

    bool mouseMoved(const kv::host::Event& e) override;
    bool mouseDown(const kv::host::Event& e) override;
    bool mouseDragged(const kv::host::Event& e) override;
    void mouseUp(const kv::host::Event& e) override;
    int message(messageT* m) override;
    using SeqPlotBase::message;
    // Arrows step the sequence's frame, Escape redraws, Command-T toggles the
    // tiled plots (31214), Delete deletes the selection.
    bool keyDown(const kv::host::Event& e) override;
    // The plot's context menu items; true (nothing added for a query).
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // The plot options dialog: the plot line widths, the band of the linked A/D
    // sweep and two stored flags; 0 (every window told to redraw), 257 when
    // cancelled, 256 when the dialog cannot be loaded.
    int plotOptionsDialog();
    // "Event detection...": asks before removing the plot's detection; without
    // one, makes a detector and runs its dialog, keeping it only when accepted.
    int toggleEventDetection();
    // "Filter ..." and "Filter(back) ...": the digital filter dialog on the
    // front or the back filter chain; every change recomputes the plot. 1.
    int digitalFilterDialog(bool back);
    // The event detection dialog on a detector: 0 when accepted; installed with
    // that dialog (none: not available, so no detection is made).
    static std::function<int(EventDetect&)> eventDetectionDialog;
    // The value range fitted to the data, keeping an inverted range inverted.
    void autoscaleY() override;

    // Sends the plot's traces over the frames first..last (excluded frames left
    // out) to Igor Pro as 32-bit float waves "<base>_<k>", "<base>_<k>bk",
    // "<base>_mean" and "<base>_std" and, with a time-wave name, a graph of
    // them named windowName (else the base name). 0, 256 with nothing to
    // export, 266 without an Igor Pro, or the first failing send.
    virtual int exportToIgor(std::int64_t firstFrame, std::int64_t lastFrame, const std::string& baseName,
                             const std::optional<std::string>& timeWaveName,
                             const std::optional<std::string>& windowName, float lineSize, bool includeLastRoi,
                             bool noTimeWave, bool markCurrentFrame, bool overwrite, bool allRois);
    // The mean interval between the plot's frames in seconds; 1 below two frames.
    double meanFrameInterval() const;

    // The point of a Shift-Option click: the next drawing strokes a light grey
    // horizontal and vertical line through it, once.
    std::optional<vec2<double>> crossLinesAt;
    // Where the mouse is in the plot view while a drawing runs; none outside drawing.
    std::optional<vec2<double>> mouseInView;
    // The "Time Unit" submenu of the context menu.
    menuT timeUnitMenu;
    // The "Export" submenu: made by the first context menu and kept, its host
    // menu made anew for every context menu.
    std::unique_ptr<menuT> exportSubmenu;
    // Makes the program's export submenu; installed with the menu bar (none: no "Export" item).
    static std::function<std::unique_ptr<menuT>()> exportSubmenuMaker;

    // The first frame of the index range whose time is at least t (scanning first .. last - 1), else last.
    std::int64_t frameAtOrAfter(double t) const;

private:
    // Sends 31263 (the active ROI changed) to the sequence's plots.
    void announceActiveRoi();
};

class SeqChildPlot;

class TriPlotTemplate : public SeqPlotCurFrame {
public:
    using SeqPlotCurFrame::SeqPlotCurFrame;
    ~TriPlotTemplate() override;
    // The child plots made from this plot, one per derived-trace kind.
    std::vector<std::unique_ptr<SeqChildPlot>> children;
    std::vector<SeqPlot*> childPlots() const override;
    // Releases the values of the plot and of its children.
    void releaseValues() override;
    // "Smooth...", "Differentiate", "Integrate" and "plot pix num above lower
    // range" make (or set up again) the child plot of that kind.
    int message(messageT* m) override;
    using SeqPlotCurFrame::message;
    // "Export to Excel" of the plot (the program installs it with the Excel
    // export, seqplot/SeqPlotExcel.h); 270 without one.
    static std::function<int(TriPlotTemplate&)> excelExport;
    // A child's record (2002, its kind, its block) remakes that child; others are the plot's own block.
    int readParamBlock(const std::uint8_t* data, std::size_t length) override;
    // The derived-trace items ("Smooth...", "Differentiate", "Integrate", "plot
    // pix num above lower range"), then the current-frame layer's items.
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // Whether Igor Pro is installed; installed by the Igor Pro bridge (none: not installed).
    static std::function<bool()> igorProInstalled;
    // A plot sets the sequence's current frame through the sequence, which tells its plots.
    void setCurrentFrame(std::int64_t f) override;
    ElOp::EventMarks* shownEventMarks() override { return &sequence().eventMarks; }
};

class RawPlotCommon : public TriPlotTemplate {
public:
    using TriPlotTemplate::TriPlotTemplate;
    bool isTiledPlot() const override { return sequence().plotsAsChildWindows == 1; }
    // "Export to Igor" (and its menu query) exports the whole sequence: it goes
    // to the sequence's handler.
    int message(messageT* m) override;
    using TriPlotTemplate::message;
};

class RatioPlot : public TriPlotTemplate {
public:
    using TriPlotTemplate::TriPlotTemplate;
    bool isTiledPlot() const override { return sequence().plotsAsChildWindows == 1; }
    // As the raw plots: the Igor Pro export is the sequence's.
    int message(messageT* m) override;
    using TriPlotTemplate::message;
    // The ratio frames: past the auxiliary frames, before a trailing F2 frame.
    std::pair<std::int64_t, std::int64_t> frameIndexRange() const override;
};

// Whether the image's ratio output uses its own baseline frames: ratio modes
// 1-3 always, 0 never, others for a single-channel image without F2 frames.
bool ratioUsesBaselineFrames(const BioImage& image);
// The last frame of the F0 baseline window.
std::int64_t lastBaselineFrame(const BioImage& image);
// Shades the frames of the F0 baseline behind a plot's traces (grey, over the
// rectangle's full height); nothing when flag is false or F0 comes from elsewhere.
void drawBaselineBand(SeqPlotBase& plot, kv::Canvas& c, const windowRect& r, bool flag);

// Makes the raw and ratio plots of every new sequence these plot windows.
void installSeqPlots();

// The Igor colour text "r,g,b" of ROI j: its own colour, or (61440, 0, 0) for
// a ROI without one.
std::string igorRoiColorText(const listT<RGBColor>& colors, std::int64_t j);
