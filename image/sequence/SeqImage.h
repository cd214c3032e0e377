#pragma once
// SeqImage: the image-sequence document. An image that is also a time series:
// the regions of interest drawn on it, their colour table, the time-course plots
// that show the ROI intensities over time with the time window they share, and
// the sequence's mask and particle-analysis state. The ROI block of the image
// header (bytes 270-617) and the ROI blocks of the parameter file are read and
// written here.
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "foundation/drawing.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"
#include "image/sequence/Roi.h"
#include "image/sequence/RoiDragState.h"
#include "image/sequence/SeqPlot.h"
#include "platform/attributedText.h"
#include "platform/dispatch.h"

namespace kv {
class Canvas;
}
struct ImageDeformParam;

class windowT;
class menuT;
class messageReceiverT;

// The class of the 3-D view a menu code asks for ("Raycast3DController" for
// 31148, ...); none for other codes.
const char* view3DClassForCode(std::int64_t code);

// The process-wide target of the ROI blink timer; made by the first sequence.
// The ROI highlight is on for 0.2 s and off for 0.9 s, one chain of one-shot
// timers for all sequences.
class SeqImageBlinkingProc {
public:
    // One timer tick (null at the first call, which starts the chain): the
    // blink phase turns over, the next tick comes 0.2 s later while it is on and
    // 0.9 s later while it is off, and 31154 goes on.
    void timerProc(void* timer);
    static SeqImageBlinkingProc* shared() { return instance.get(); }
    // Makes the target once, on whichever thread asks first, and starts its
    // chain of ticks on the main thread.
    static void ensureShared();
    // The seconds until the tick after a phase.
    static double intervalAfter(bool phaseOn) { return phaseOn ? 0.2 : 0.9; }
    // The seconds until the next tick.
    double nextInterval() const { return timer.interval(); }
    // The blink phase the highlight of the current ROI follows.
    static std::atomic<bool> blinkPhase;
    // Told after every tick (the window side redraws the image windows); none by default.
    static std::function<void()> onTick;
    // Installed by the window side: hands the tick to the camera dialog when it
    // is visible and not the main window, then to the main window.
    static std::function<void(messageT&)> deliverTick;
    // The window side's delivery, used while deliverTick is empty (installed
    // while the program starts, so kept function-local).
    static std::function<void(messageT&)>& windowDelivery();
    // Whether ticks are scheduled (off in batch runs that set it before the first sequence).
    static bool timerEnabled;

private:
    static std::unique_ptr<SeqImageBlinkingProc> instance;
    kv::dispatch::Timer timer;
};

// The layout of ROI records read from text: (x, y, width, height) or (left,
// top, right, bottom), and whether the records hold one set of ROIs a frame.
struct RoiImportFormat {
    bool leftTopRightBottom = false;
    bool perFrame = false;
};

class SeqImage : public virtual BioImage {
public:
    enum : std::int64_t { msgCurrentFrameChanged = 31257 };
    // Per analysis channel, per ROI: a regression line and its segment in binned pixels.
    struct LineBound {
        vec2<double> point{0, 0}, direction{0, 0};  // the fitted line: a point on it and its direction
        vec2<double> from{0, 0}, to{0, 0};
    };

    // The 2-D particle analysis state; its dialog and analysis belong to the masks.
    class AnalyzeParticle {
    public:
        static constexpr int targetColumns = 5, plotSlots = 20;
        explicit AnalyzeParticle(SeqImage* owner);
        ~AnalyzeParticle();
        AnalyzeParticle(const AnalyzeParticle&) = delete;
        AnalyzeParticle& operator=(const AnalyzeParticle&) = delete;

        std::atomic<std::uint8_t> dialogOpen{0};  // 1 while the dialog runs (the preview is drawn)
        std::atomic<std::uint8_t> showPreview{1}; // the dialog's preview box, kept between dialogs
        std::mutex previewLock;                   // guards previewMask between the preview worker and drawing
        // The particles of the last preview, one bit a pixel of the frame, rows
        // of (width + 7) / 8 bytes, the leftmost pixel in the most significant bit.
        matTb<unsigned char> previewMask;
        SeqImage* owner;
        // The result store, five entries each after a reset (one per target
        // column): per ROI the engine's byte mask (nonzero = particle); per
        // frame a list of packed masks per ROI (first pixel in the least
        // significant bit); the packed canvas the overlay draws.
        refsT<refsT<matTb<unsigned char>>> roiMasks{0, 100};
        refsT<refsT<refsT<matTb<unsigned char>>>> frameMasks{0, 100};
        refsT<matTb<unsigned char>> overlayCanvases{0, 100};
        // The plots along frames: slot measure x 5 + target column, and the
        // last window frame of each slot.
        rectT<int> plotWindowFrames[plotSlots];
        std::unique_ptr<SeqPlot> plotWindows[plotSlots];
        std::uint8_t resultValid[2] = {0, 0};  // both 1 after an analysis that ended with 0
        // At most this many measuring jobs (0: one per processor; 1 measures serially).
        int jobLimit = 0;

        // The particle engine over frames (analysis/ParticleEngine.h): finds and
        // measures the particles of one frame under a display mode.
        std::int64_t analyzeFrame(std::int32_t displayMode, std::int32_t roiIndex, std::int64_t frameIndex,
                                  std::int32_t* outCount, heapT<int>* outAreas, heapT<float>* outSums,
                                  heapT<vec2<double>>* outCentroids, matTb<unsigned char>* outMask,
                                  BioImage* particleStack, const std::atomic<std::uint8_t>* abortFlag);
        // The analysis settings merged with their defaults.
        static kv::Value settings();

        // ---- the dialog, the run and report, the result store and its overlay
        // (analysis/ParticleAnalysisRun.h); the settings are read afresh by each.
        // Whether any of the four measures along frames is on.
        static bool plotAlongFramesOn();
        // Empties the result store and gives each list five entries, roiMasks one mask per ROI.
        std::int64_t resetResults();
        // The modal dialog with its live preview: 0 after making ROIs, 257
        // cancelled, else the analysis run's status.
        std::int64_t doDialog();
        // Draws the preview (dialog open) or the result of the shown target
        // column over one image panel.
        void drawParticleOverlay(kv::Canvas& c, int panel, const rectT<int>& pixelRect,
                                 const rectT<double>& viewRect, double xOffset, double yOffset);
        // Installed by the analysis library: draws the overlay of a sequence's panel.
        static std::function<void(SeqImage&, kv::Canvas&, int, const rectT<int>&, const rectT<double>&, double,
                                  double)>& overlayDrawer();
    };

    // Writes frame of the image as TIFF to path (one file per channel, the
    // further ones beside it); the names of the files written, none on failure.
    // Installed by the image formats.
    static std::function<std::vector<std::string>(BioImage&, const std::string& path, std::int64_t frame)>&
    exportFrameTiff();

    // The 20 colours every new sequence starts with; the stored preferences and the colour dialog change them.
    static std::array<RGBColor, 20> defaultRoiColors;
    static const std::array<RGBColor, 20> builtInRoiColors;

    // Header flag bits of the ROI block (offset 347).
    enum : std::uint8_t {
        flagTrailerInData = 1, flagShapesUniform = 2, flagIgnoreMasked = 4, flagPlotsAsChildren = 8, flagOval = 16,
        flagPlotB = 32, flagPlotC = 64, flagPlotA = 128
    };
    // Parameter blocks of the sequence.
    enum : std::uint32_t {
        blockShapePerFrame = 2, blockShapeUniform = 7, blockShapeFrames = 8, blockColor = 9, blockShiningDot = 20,
        blockShapes = 25
    };
    static constexpr int maxHeaderRois = 20;
    static constexpr int perFrameRectBytes = 160;

    SeqImage();
    ~SeqImage() override;

    // ---- overrides of the image, in the order of the class's table
    int describeForBrowser(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header) override;
    void labelParamBlocks(ParamList& blocks) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    int unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native) override;
    void packImageHeader(std::uint8_t* record, bool native) override;
    bool isSequence() const override { return true; }
    const char* fileExtension() const override { return "dts"; }
    int read_databuf(ElOpFile& f) override;
    bool hasExtraParams() const override;
    int saveParamFile(ElOpFile& f) override;
    virtual double liveElapsedTime() const { return 0; }
    virtual void windowActivated() {}
    virtual void plotExportHook() {}
    // The shading the sequence adds behind the traces of its time-course plots:
    // area is the plots' trace area, fromMs to toMs the time range it shows;
    // flag asks for the shading. The sequence itself adds none.
    virtual void drawPlotBackground(kv::Canvas&, const kv::CanvasRect& /*area*/, double /*fromMs*/, double /*toMs*/,
                                    bool /*flag*/)
    {
    }
    // The curves the sequence draws over one channel's time courses in its
    // plots: channel 0 or 1 for the first- and second-channel plots (-1 for
    // any other), the values yLow to yHigh shown from the area's lower edge up.
    virtual void drawPlotCurves(kv::Canvas&, const kv::CanvasRect& /*area*/, double /*fromMs*/, double /*toMs*/,
                                int /*channel*/, double /*yLow*/, double /*yHigh*/, bool /*flag*/)
    {
    }
    virtual void plotExportDecorations() {}
    // Tool-panel button 100 switches the analysis overlay on and off and redraws;
    // other tags go to the image.
    bool doToolPanelEvent(long tag) override;
    // Shows (or hides) tool-panel button 100, pressed while the overlay is on,
    // and fits the image's scroll view to the window again.
    void showAnalysisOverlayButton(bool shown);
    // The bounds of ROI roi at a frame; none for an index outside the list.
    std::optional<rectT<int>> roiBounds(std::int64_t roi, std::int64_t frame) override;

    // ---- the ROI header block
    void packRoiBlock(std::uint8_t* block, bool native);
    int unpackRoiBlock(const std::uint8_t* block, bool extended, bool native);
    // The 20 colours of an extended ROI block (the high bytes, times 256).
    void takeRoiColorsOfBlock(const std::uint8_t* block);

    // ---- per-frame rectangles of older files: a block of frame count x 160
    // bytes, and the trailer at the end of the data record
    int applyPerFrameRoiBlock(const std::uint8_t* data, std::size_t length, bool native);
    int readRoiTrailer(ElOpFile& f, bool native);
    // Reads a ROI list record into the ROI list; the list changes only when the whole record is sound.
    int readRoiList(const std::uint8_t* data, std::size_t length);
    // The ROI list record of block 25, with its own 8-byte record header.
    std::vector<std::uint8_t> roiListRecord() const;

    // ---- operations the layers of the sequence chain share
    // The companion image drawing this sequence's ROIs (an offline sequence's reference); none here.
    virtual BioImage* referenceImage() { return nullptr; }
    // Tells every window the data go (31054), hides the mask overlay, then releases.
    void releaseData() override;
    // The image's parameters, the deformation table of a sequence and, from another sequence, its ROIs.
    int copyParamsFrom(BioImage& other) override;
    // "Keep params among segments" with at least one of its parts on, ROI parts included.
    bool keepsParamsOnReload() const override;
    // The image's frame change, then 31256 to the plots (and for a line scan 31260 with a recompute).
    std::int64_t setCurrentFrame(std::int64_t f, bool notify) override;
    // Marks the image for rendering and redraws its whole view on the main
    // thread: at once when called there, else queued to the main queue (an
    // image gone by then is not touched).
    void requestRedraw();
    // The active ROI when it names one of the list, else -1.
    std::int32_t activeRoiIndex() const override;
    // The picture's bounds (what Copy, the layouts and the exports take): the
    // visible area under "SeqImage_PictOption_simplyAsInWindow", else the
    // image part the picture options choose.
    windowRect frameToSave() override;
    // The picture drawing: the visible area as the view draws it under
    // "SeqImage_PictOption_simplyAsInWindow", else the image part of the
    // picture options drawn from the image with the mouse tools over it.
    int drawPicture(double dx, double dy) override;
    // Inserts a rectangle ROI at the end of the list, or before the background
    // ROI when the last one is it; makes it the active ROI and tells every
    // window (31263). Answers the insertion status.
    int addRectRoi(const rectT<double>& r);
    // Inserts a rectangle ROI of one shape for all frames at index (negative:
    // at the end) and brings the time-course plots up to date; when they cannot
    // be, the ROI is taken out again and the plots' status answered. The active
    // ROI is left to the caller.
    int insertRoi(const rectT<double>& r, std::int64_t index);
    // ---- the ROI table ("DialogSeqImageEditTmroi")
    // The table as the sequence sees it, installed by the window side: it shows
    // the rows (roiTableText), hands typed values, the selection and picked
    // colours to the sequence, and answers the tag of the button that acted
    // (101 OK, 102 Cancel, 4 add, 5 delete, 110 copy as text, 111 paste).
    struct RoiTableDialogHost {
        virtual ~RoiTableDialogHost() = default;
        virtual void reload() = 0;
        virtual long runUntilControl() = 0;
        virtual std::vector<int> selectedRows() = 0;
        virtual void close() = 0;
    };
    static std::function<std::unique_ptr<RoiTableDialogHost>(SeqImage&)> makeRoiTableDialog;
    // Runs the table: OK keeps every change, Cancel brings back the ROIs and
    // their colours as they were; then the plots are recomputed and the current
    // ROI is limited to the list. 0, or 270 without a table.
    int editTmroiByKeyDialog();
    // The text of a cell: column 1001 the ROI number, 1002-1007 left, top,
    // right, bottom, width and height of its integer rectangle now; else none.
    std::string roiTableText(int row, int column);
    // A value typed into a cell: the edge or size moves, and the ROI becomes a
    // plain rectangle of one shape for all frames in its place.
    void setRoiTableValue(int row, int column, int value);
    // The selected row becomes the current ROI (limited to the list; -1 for none).
    void setRoiTableSelection(int row);
    // A colour picked for a row's ROI (only where the colour table has an entry).
    void setRoiTableColor(int row, const RGBColor& color);

    // ---- ROI text through the pasteboard
    // Writes every ROI's bounds as "left\ttop\twidth\theight" lines to the
    // general pasteboard: one block for frame 0, or one block a frame when some
    // ROI changes shape ("-1000 -1000 1 1" where a ROI has no shape).
    void copyRoisAsText();
    // Reads numbers from the pasteboard text, asks for their layout and makes the
    // ROI list of them: 0, 257 when cancelled, 266 ("No text data in the
    // clipboard for ROI") for no text or fewer than four numbers, 270 without a dialog.
    int pasteRoisFromText();
    // Replaces the ROI list by the records (four numbers each) in a layout.
    int pasteRoisFromRecords(const std::vector<float>& numbers, RoiImportFormat format);
    // The layout dialog ("DialogSeqImageRoiImportFormat"), installed by the
    // window side: 0 after OK with the choice in the format, 257 after Cancel.
    static std::function<int(SeqImage&, RoiImportFormat&, bool perFrameAllowed)> askRoiImportFormat;
    // The layout last chosen, for the program's run.
    static RoiImportFormat roiImportFormat;
    // Adds a ROI the sequence takes over (in front of a background ROI) and makes it the active one; 0 or a status.
    int addRoi(Roi* roi);
    // Tells every window that the active ROI of this image changed (31263); not while the application terminates.
    void broadcastActiveRoiChanged();
    // The mouse: the image's own handling first; what it leaves goes to the ROI
    // editing. The release always ends the ROI gesture.
    bool mouseMoved(const kv::host::Event& e) override;
    bool mouseDown(const kv::host::Event& e) override;
    bool mouseDragged(const kv::host::Event& e) override;
    void mouseUp(const kv::host::Event& e) override;
    // Deletes the active ROI; without one answers the (negative) index.
    int deleteActiveRoi();
    // The window's delete: the active ROI; not handled without one.
    bool deleteSelection() override { return deleteActiveRoi() >= 0; }
    // Display range of the current record: a reversed pair is swapped (toggling
    // inversion), an empty one widened by 1, both answering 256. A changed low
    // tells every window (31156).
    int setDisplayRange(double low, double high);
    int setDisplayMinimum(double low);
    // The "   ROIs" and "   ROI color" parts of "Keep params among segments".
    static bool keepRoisOnReload, keepRoiColorsOnReload;

    // ---- plots, dependants and reloads
    // Delivers a message to every plot in list order (and, when asked, to each
    // plot's child plots after it); the last delivery's status, 0 for none.
    int broadcastToDependants(messageT& m, bool alsoChildPlots = false);
    // Reallocates the plots' value buffers for the channels the image has and marks the time courses pending.
    int updateTimeCoursePlots();
    // Updates every plot (always, or those with values; the others are closed) until one fails.
    int refreshPlots(bool flag, bool always, std::uint8_t byteA, std::uint8_t byteB);
    // The first index at or after the time window's start and one past the first
    // at or after its end, on the first visible plot's time axis; (0, frames) without one.
    std::pair<std::int64_t, std::int64_t> frameRangeOfTimeWindow() const;
    // The frames the plots show: those of the time window (the export's "Plot
    // range" and the 3-D view's frame range take them).
    std::pair<std::int64_t, std::int64_t> frameRange() const override { return frameRangeOfTimeWindow(); }
    int keepParamsBeforeReload() override;
    int restoreParamsAfterReload() override;
    // Re-creates the dependants saved in the parameter file, on a later turn of the main loop.
    void restoreDependants();
    kv::Value openDependantArchives() override;
    // The parameters read with the image: the windows saved open with it reopen.
    void adoptDependantParams() override { restoreDependants(); }
    // The first plot answering to a name, or to any name of a (nested) list; null for none.
    SeqPlot* findPlotByName(const kv::Value& names) const;
    // ---- the plot windows beside the image window
    enum : std::int64_t { msgTiledPlots = 31214 };
    // With "tiled plots" on, the visible plot windows (the list's, then the file
    // plot's) are stacked in columns from the image window's top-right corner,
    // all as wide as the anchor plot's window (with Option also as high) or the
    // first one's; the plot windows then show the option. Nothing while the
    // image window is hidden or an arrangement is running. The toolkit has no
    // attached windows: the plots are placed again whenever the image window
    // moves or is resized.
    void arrangeChildWindows(SeqPlot* anchor = nullptr);
    // After the ROIs or the data changed: the plots' value tables made again,
    // the ROI time courses measured into them, and the plots that hold values
    // shown in their windows (the others closed). The first failure's status.
    int recalculateTimeCoursePlots();
    // "tiled plots" (31214) toggles the option and arranges the plot windows; a
    // resize (of the image window, or of a plot window passed on) arranges them;
    // the rest is the image's.
    int handleMessage(messageT* m) override;
    // ---- the sequence window's commands
    // The menu query's answer for a tag of the sequence window (side effects on
    // the item: check mark, title, tool tip, submenu); none: the image answers.
    std::optional<int> validateSequenceItem(long tag, kv::host::MenuItem* item);
    // The first stage of the message operation: the ROI commands of the context
    // menu and of the ROI menus; 270 for every other code.
    int handleRoiCommand(messageT* m);
    // The ROI blink tick (31154): redraws while a ROI is current or marked, tells
    // the plots (31262) with "Flash active ROI in plots" on and two ROIs or more,
    // then the cluster analysis window.
    int blinkTick();
    // Shows or hides the image window with its plot windows (30066 / 30067 to the plots).
    void setWindowVisible(bool show);
    // Chooses and attaches an external F0 image; a sequence without files answers 256.
    virtual int chooseExternalF0() { return kStatusError; }
    // A rectangle ROI over the whole frame, inserted where the list puts new
    // ROIs; as the first ROI it starts the plots as a first ROI drawn by hand does.
    void addFullFrameRoi();
    // What the first ROI of the sequence starts: the plots' time window becomes
    // the whole recording of the image, the plots are refreshed, and after the
    // next time-course calculation they fit their value range to the values.
    void startPlotsOfFirstRoi(const BioImage& recording);
    // The current ROI: none for a negative index, else limited to the list (0 with
    // fewer than two ROIs); with notify every window hears of it (31263).
    void setCurrentRoi(std::int64_t index, bool notify);
    // The stored colour of a ROI index: its colour-table entry, red past the end.
    RGBColor storedRoiColor(std::int64_t index) const;
    // ---- ROI commands on one ROI (the ROI under the pointer when the context menu opened)
    // Replaces the ROI by the top-left cell of an nx x ny grid over its bounds and
    // adds the other cells in row order. 0, or the status of the first failed insertion.
    int divideRoi(std::int64_t roi, int nx, int ny);
    // The ROI, as a rectangle of its bounds, moves to the end of the list and becomes current.
    int setAsLastRoi(std::int64_t roi);
    // The ROI becomes a rectangle over the first sub-image in sensor pixels.
    int expandRoiToFullFrame(std::int64_t roi);
    // Gives a ROI index a colour, lengthening the colour table with grey entries.
    int setRoiColor(std::int64_t roi, const RGBColor& color);
    // The text of "ROI positions (center x, y) as TEXT".
    std::string roiCentersText();
    // Writes roiCentersText to the general pasteboard: 0, 256 without a pasteboard.
    int copyRoiCentersAsText();
    // The sparse-image positions, "x,y" a line.
    std::string sparseImagePositionsText() const;
    // The pointer's hit state when the context menu opened.
    struct ContextHit {
        std::int32_t roi = -1, vertex = -1, edge = -1;
        vec2<double> pixel{0, 0};  // sensor pixels, the panel offset included
        double panelOffset = 0;
    };
    ContextHit contextHit;
    // Set while a message the sequence relays to its plots is on its way (plots hand back what they leave).
    bool relayingToDependants = false;
    // Records the ROI under the view point (view coordinates) for the context commands.
    void hitTestForContextMenu(vec2<double> viewPoint);
    // The items for the ROI under the pointer, then copies of the two ROI submenus.
    void addRoiContextItems(kv::host::Menu* menu);
    // The context menu: the ROI items, then the image's.
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // ---- ROI import
    // The ROI shapes and colours of a parameter file's bytes (blocks 8 with 1, 25,
    // 7, 9, then the entries of block 1). 0, or 256 when nothing could be read.
    // served, when given, tells whether any block or entry of the file gave ROI shapes or colours.
    int importRoisFromParamData(std::shared_ptr<const std::vector<std::uint8_t>> bytes, bool* served = nullptr);
    // One polygon ROI per line of at least three "x,y" pairs, appended to the list.
    int importPolygonRoisFromText(const std::string& text);
    // The ROI rectangles (shapes) or colours of the ROI part of an image header record.
    int applyHeaderRoiEntry(const std::uint8_t* header, std::size_t length, bool native, bool shapes);
    // The program's ROI clipboard: the ROIs of the last Copy in a sequence window and its current ROI.
    static refsT<Roi>& roiClipboard();
    static std::int64_t roiClipboardActive;
    // ---- services of the window side and of other parts of the program; none: the command does nothing.
    // (Function-local, so that a library installing one while the program starts finds it made.)
    // "DialogSeqImageRoiID": the ID text size, none when cancelled.
    static std::function<std::optional<int>(SeqImage&, int size)>& askRoiIdSize();
    // "DialogClickPlaceRoi": width and height, none when cancelled.
    static std::function<std::optional<vec2<int>>(SeqImage&, vec2<int> size)>& askClickPlaceSize();
    // "DialogDivideROI": true after OK (the grid stored in "divideROI_x" and "divideROI_y").
    static std::function<bool(SeqImage&)>& askDivideGrid();
    // The cluster analysis window of the sequence, none without one.
    static std::function<messageReceiverT*(SeqImage&)>& clusterAnalysisWindow();
    // Whether a histogram window of the sequence is open.
    static std::function<bool(SeqImage&)>& histogramWindowOpen();
    // Whether the watershed segmentation window of the sequence is visible.
    static std::function<bool(SeqImage&)>& watershedWindowVisible();
    // The image window moved or was resized: the tiled plot windows follow it.
    void frameChanged() override;
    // Command-T sends 31214 to the image's window; other keys are the image's.
    bool keyDown(const kv::host::Event& e) override;
    // The dependant classes by name: make a dependant window of an image from its saved parameters.
    using DependantMaker = std::function<windowT*(SeqImage&, const kv::Value& parameters)>;
    static std::map<std::string, DependantMaker>& dependantClasses();
    // The channel F0 source of the image model decides which ratio plots are recomputed.
    std::int32_t f0SourceKind = 0;
    BioImage* f0SourceImage = nullptr;

    // ---- the ROI colour dialog
    // The window "DialogSeqImageRoiCol" as the dialog sees it: 20 colour wells
    // (tags 6, 8, ..., 44), OK 1, Cancel 2, store as default 45, load default 46.
    struct RoiColorDialogHost {
        virtual ~RoiColorDialogHost() = default;
        virtual void setWell(int k, const RGBColor& c) = 0;
        // Runs the window modally until a control acts; its tag.
        virtual long runUntilControl() = 0;
        // The system colour picker on a colour; none when the user cancels.
        virtual std::optional<RGBColor> pickColor(const RGBColor& current) = 0;
        virtual void close() = 0;
    };
    // Installed by the window side: the dialog as a sheet on the image window.
    static std::function<std::unique_ptr<RoiColorDialogHost>(SeqImage&)> makeRoiColorDialog;
    // Edits the ROI colour table: 0 on OK (the plots are told, 31260), 257 when
    // cancelled (the table unchanged), 270 without a dialog.
    int roiColorDialog();

    // Sends a message to every plot of the list.
    void sendToPlots(messageT& m) const;
    // Tells the plots, then the file plot, that the current frame changed (31257).
    void notifyPlotsFrameChanged();
    // Whether some ROI has more than one shape element.
    bool hasPerFrameShapes() const;

    // ---- ROI measurement
    // Messages of the time-course computation to the plots.
    enum : std::int64_t { msgRoisReplaced = 30069, msgValuesAboutToChange = 31014, msgValuesRecomputed = 31051 };
    // Recomputes the ROI time courses of every frame in use, frames in parallel:
    // the raw channel means first, then the derived traces. 0; 256 when the data
    // are not loaded; 266 (with the reason stored) when the sequence has more
    // channels than are measured (the first five are).
    virtual int calcRoiTimeCourses();
    // The same, with the time courses in the plots when it returns: a sequence
    // that measures in the background (a movie) stops that and measures here.
    // The event search, which reads the values of each square it tries, needs it.
    virtual int calcRoiTimeCoursesNow() { return calcRoiTimeCourses(); }
    // The ROI time courses of a line scan ("f0mode" 2) along the lines
    // firstLine .. endLine - 1 of the current frame: raw means into raw1-raw4
    // (row = line, column = ROI) and F/F0 of channels 1 and 2 into "ratio" and
    // "ratioF2". 256 when the sequence is no line scan, else 0.
    int calcLineRoiTimeCourses(std::int64_t firstLine, std::int64_t endLine);
    // Measures one frame (live acquisition); with announce, 30069 to the plots.
    int calcRoiTimeCoursesAtFrame(std::int64_t frame, bool announce);
    // Where ROI roi lies at a frame: its panel, the offset of the region's first
    // pixel inside the panel, the region clipped to the panel (binned pixels)
    // and the panel's row length; the sparse pixels inside the ROI when asked.
    // factor moves the region by (factor - 1) / 2 of its size. 0, or 256 when
    // the ROI meets no panel.
    int roiPixelRegion(int roi, std::int64_t frame, int& panel, std::int64_t& offset, rectT<int>& rect, int& stride,
                       std::vector<std::int32_t>* sparse = nullptr, const double* factor = nullptr);
    // The mean of one ROI in one frame and channel: 0 when the ROI's region
    // cannot be located, NaN without pixels or for an unknown pixel type. pixels,
    // when given, is the start of the frame's channel buffer of that type.
    float calcRoiMean(std::int64_t frame, int roi, int channel, bool cutoff, bool useMask, const void* pixels = nullptr,
                      int pixelType = 0);
    // Channels 1 and 2 of a ROI at a frame with their background values, as the
    // time courses compute them (channel 2 is 0 for a single-channel sequence).
    int roiChannelMeansAtFrame(std::int64_t frame, int roi, float& channel1, float& channel2, float& background1,
                               float& background2, int& extra1, int& extra2);
    // The panels of a frame (tiles, sub-images, else the binned frame) and their pixels before panel.
    std::int64_t panelCount() const;
    rectT<int> panelRect(std::int64_t panel) const;
    std::int64_t pixelsBeforePanel(std::int64_t panel) const;
    bool isSparse() const { return fixedPixelCount > 0; }
    // The samples of a sparse recording, in the sequence's pixel type: its
    // frames seen as one line per point, one column per frame. A column holds
    // sparsePixelStride() samples (the points of each channel in turn); the
    // line starts with one marker column per auxiliary frame the experiment
    // flags declare (dark, extra 1-3), then the sparsePointsPerPixel() time
    // points. Null unless the sequence is sparse and its frames are loaded.
    const void* sparseDataBlock() const;
    // The samples the block holds (never past its buffer).
    std::int64_t sparseDataLength() const;
    std::int64_t sparsePixelStride() const;
    // The line length (the frame count) less the marker columns.
    std::int64_t sparsePointsPerPixel() const;
    // Where time point t of channel c of point p lies in the block.
    std::int64_t sparseSampleIndex(std::int64_t p, int c, std::int64_t t) const;
    // 1 once scanning data are loaded into the block.
    std::uint8_t scanningDataLoaded() const { return scanningLoaded; }
    // The display options of the sequence's plots ("Hide each plot", "Show mean",
    // "Show stdev", "Show only active ROI in plots").
    struct PlotDisplay {
        bool hideEachPlot = false, showMean = false, showStdev = false, onlyActiveRoi = false;
    };
    PlotDisplay plotDisplay;
    // The nine time-course plots in measurement order: raw1-raw4, ratio, ratioF2-ratioF4, ratioF3F4.
    SeqPlot* timeCoursePlot(int k) const;

    // ---- members, in declaration order
    double timeCourseMs = 0;
    // 1: the full pass measures the ROIs in one walk over each frame's rows
    // where it can (RoiFramePlan::applies); 0: ROI after ROI, as for one frame.
    std::uint8_t roiFramePass = 1;
    std::uint8_t roiIsOval = 0;
    std::uint8_t ignoreMaskedPixels = 0;
    std::uint8_t roiTrailerInData = 0;
    std::uint8_t roiShapesUniform = 0;
    listT<RGBColor> roiColors{20, 1000};
    RoiSet roiSet;
    refsT<BioImage::DeformCorrectT::ImgBufT> roiFrameBuffers{0, 100};
    refsT<Roi> keptRois{0, 100};
    std::uint8_t keptRoiFlag = 0;
    RoiDragState roiDrag;
    std::unique_ptr<SeqPlot> raw1Plot, raw2Plot, raw3Plot, raw4Plot;
    std::unique_ptr<SeqPlot> ratioPlot, ratioF2Plot, ratioF3Plot, ratioF4Plot, ratioF3F4Plot;
    listT<SeqPlot*> plots{0, 1000};
    std::unique_ptr<SeqPlot> sparsePlot;
    std::uint8_t scanningLoaded = 0;
    std::unique_ptr<SeqPlot> filePlot;
    std::uint8_t timeCoursesPending = 0;
    std::uint8_t notifyAfterTimeCourses = 0;
    std::uint8_t roiMeasureOff = 0;
    std::uint8_t plotsAsChildWindows = 0;
    std::uint8_t plotFlagA = 0;
    std::uint8_t plotFlagB = 0;
    std::uint8_t plotFlagC = 0;
    std::uint8_t highlightOff = 0;
    double timeWindowStart = 0, timeWindowEnd = 10.0;
    std::uint8_t lineBoundsShown = 0;
    std::uint8_t analysisOverlayShown = 1;
    refsT<refsT<LineBound>> lineBounds{0, 100};
    AnalyzeParticle particleAnalysis{this};
    matTb<unsigned char> roiMaskGrid;
    std::unique_ptr<OwnedPart> maskOverlay;  // the watershed overlay window, closed with the sequence
    std::uint8_t highlightShown = 0;
    double highlightPlane[4] = {0, 0, 0, 0};
    rectT<int> highlightRect;

    // ---- drawing over the pixels
    // The settings of ROI drawing (line width, number size and switch, highlight
    // shape, regression lines) are the process-wide sequence settings of
    // SeqImagePrefs.h: the preference file, the menus and the drawing share them.
    // An overlay window that draws itself over each panel (the watershed overlay).
    struct PanelOverlay {
        virtual ~PanelOverlay() = default;
        virtual void drawWithOffset(kv::Canvas& c, vec2<double> offset, const rectT<int>& src,
                                    const rectT<double>& dst) = 0;
    };
    // The panel drawing: the external F0 check, the image's own drawing, then drawRois.
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                              const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                              bool forPicture = false, const ImageDeformParam* transform = nullptr,
                              bool lastFlag = true) override;
    // Everything over the pixels of one panel: comment markers, marked pixels or
    // sub-rectangle outlines, overlays, the analysis mask, ROI outlines with
    // handles and numbers, the highlight and the regression lines.
    void drawRois(int panel, const rectT<int>& src, const rectT<double>& dst, const rectT<double>* clip,
                  std::int32_t minSubRects, bool roisOff);
    // The highlight in a 3-D view while it is shown: the highlight's rectangle
    // (or its triangle) on the highlight plane, the plane over the whole frame
    // and the frame at height 0, each a translucent filled polygon.
    int drawOverlayGL(const SceneAxis& x, const SceneAxis& y, const SceneAxis& z, ScenePolygons& into) override;
    // Whether the ratio parameters (of the image that carries the ratio
    // experiment) are in use and take their F0 from the external image.
    bool ratioTakesExternalF0() const;
    // Why the external F0 image cannot be used by the current ratio display
    // ("is not Loaded!", "format Incompatible!"); none when it is not needed or fine.
    std::optional<std::string> externalF0Problem();
    // The image the F0 conversions take their baseline from (its current frame); null without one.
    virtual BioImage* externalF0Image() { return nullptr; }
    // Whether image has this sequence's pixel type, size, binning and
    // sub-images, each at the same place and of the same size.
    bool isSameImageFormat(const BioImage* image) const;
    bool isSameImageFormat(const BioImage& image) const { return isSameImageFormat(&image); }
    // The computed display-mode values of a region with the whole conversion:
    // background subtraction, averaged frames, the denominator (second channel,
    // extra F2 frames) or baseline F0, thresholds, calcium calibration, sign,
    // percent and log10. Answers as the image's, and 256 for an extra F2
    // interpolation without time between its frames or a reference image F0
    // that is missing, not loaded or of another format.
    int getRegionPixels(int displayMode, std::int64_t frame, std::int64_t region, int channelArg,
                        heapT<float>& out, const vec2<int>* point, float* replacement) override;
    // Removes correction buffers from the end, or appends new ones, until n are
    // held; 256 when one cannot be appended.
    int resizeCorrectionBuffers(std::int64_t n);
    // Whether the F0 of the conversion is the reference image's current frame.
    bool usesReferenceImageF0();
    // The background rules of the sequence (last ROI mean, fixed values,
    // background frames read through found.readPlane) for the unmixing of joint channels.
    void findUnmixingBackgrounds(UnmixingBackgrounds& found) override;
    // The utility panel's sequence commands: 31 gives every ROI one shape for
    // all frames, 17 runs the file plot's command. 1 when handled, else the image's answer.
    int doUtilDialogEvent(int event) override;
    // Whether some ROI has a shape of its own on some frames (the panel shows its control 31 then).
    bool hasFrameDependentRois() const;
    // The time-course plots' file-plot command that the panel's control 17 runs;
    // installed by the plots. On 0 the file plot is redrawn.
    static std::function<int(SeqImage&)> filePlotCommand;
    // The image's information text, then the external F0 note and the ROI lines
    // (number, bounding box, means on channels 1 and 2) the options ask for.
    std::string infoText(const MemoOutOptions* options) override;
    using BioImage::infoText;
    // The colour an ROI's number takes in the information text: its entry of the colour table, red past its end.
    RGBColor infoTextRoiNumberColor(std::int64_t i) const;
    // The colour of ROI index i from the sequence's colour table (repeating).
    kv::Color roiColor(std::int64_t i) const;
    // Whether the current ROI is drawn highlighted now (screen drawing, a current ROI, blink phase on).
    virtual bool highlightsCurrentRoi(bool toScreen) const;
    // Whether the last ROI is the background ROI.
    bool lastRoiIsBackground() const { return (expFlags & expLastRoiBackground) != 0; }
    // Whether the picture options leave the ROIs out of a picture: ROIs not
    // included, or only the active ROI's area taken.
    static bool pictureOmitsRois();
    // Redraws and tells the plots and other windows after the ROIs or data changed.
    void refreshAfterDataChange() override;
    // Re-analysis of the mask overlay; installed by the segmentation overlay.
    static std::function<void(SeqImage&)> reanalyzeMaskOverlay;
    // The dependants open on this sequence, by class name.
    std::map<std::string, class BioImageDependant*> dependants;

    refsT<Roi>& rois() { return roiSet.rois; }
    const refsT<Roi>& rois() const { return roiSet.rois; }

    // ---- ROI tracking (SeqImageTrackRois.cpp)
    // One step: every ROI (but a background last ROI) carried from frame i to
    // i + 1 by block matching of its box at the nearest earlier frame that is no
    // gap frame against every placement within searchWidth binned pixels, the
    // channels of mask (bit c: channel c) summed per pixel; method 0 scores the
    // covariance, others the correlation coefficient. Nothing when the step
    // cannot run.
    void trackRoisToNextFrame(std::uint8_t mask, std::int64_t i, int searchWidth, int method);
    template <class T>
    void trackRoisToNextFrame(std::uint8_t mask, std::int64_t i, int searchWidth, int method);
    // "track ROIs through frames...": the dialog "DialogTrackROIs", then the
    // run. 0 after a run, 257 when cancelled.
    int trackRoisDialog();
    // The steps from startFrame on, on a worker, while the event loop turns and
    // the window shows each frame tracked; the sequence is refreshed and shows
    // startFrame again at the end. The settings "SeqImageTrackRois_searchWidth"
    // and "SeqImageTrackRois_method" are read before every step.
    void trackRoisThroughFrames(std::int64_t startFrame, std::uint8_t mask);
    // The modal dialog of the command; installed by the window side. False when cancelled.
    static std::function<bool(SeqImage&)>& runTrackRoisDialog();

    // The pixels of ROI roi at frame time within sub-image subImage (binned
    // pixels, indices row by row over the sub-image), leaving out pixels whose
    // mask bit is set: the ROI's shape in effect at that frame (nothing without
    // one) as the sequence draws ROIs (ovals or not); for any other roi the
    // whole sub-image as a rectangle. A snapshot that later rebuilds leave alone.
    std::shared_ptr<const std::vector<std::int32_t>> roiPixelIndices(std::int64_t time, std::int64_t subImage,
                                                                     std::int32_t roi, const std::uint8_t* mask);
    // Calls visit(index, value) for every pixel of roiPixelIndices in its order,
    // the value read from the sub-image plane pixels (of type T) as a double.
    template <class T>
    void forEachRoiPixel(std::int64_t time, std::int64_t subImage, std::int32_t roi, const T* pixels,
                         const std::uint8_t* mask, const std::function<void(std::int64_t, double)>& visit);
};

// The columns of each row of an oval ROI's W x H box that ROI tracking
// matches: {first, end} of the ellipse inscribed in the box.
std::vector<vec2<int>> roiOvalSpans(int width, int height);
// The text copyRoisAsText writes.
std::string roisAsText(SeqImage& seq);
// The numbers of a text: white space between them; the first piece that is not
// a finite number ends the list.
std::vector<float> numbersOfRoiText(const std::string& text);
// Fills a ROI header block with the defaults of a header that has none.
void initRoiHeaderBlock(std::uint8_t* block, bool native);
// The 16-bit decimal number of the extended plot records, and back.
std::uint16_t encodeShortFloat(double v);
double decodeShortFloatValue(std::uint16_t word);
// The two short floats of an extended plot record's range bytes (low, high).
std::pair<double, double> decodeShortFloat(const std::uint8_t* bytes, bool native);
// Writes one extended plot record: the frame as a low-byte rectangle, then the range.
void packExtraPlotRecord(const SeqPlot& plot, std::uint8_t* rectangleBytes, std::uint8_t* rangeBytes, bool native);
