#pragma once
// AdDialog: an A/D record that is its own window. One object holds the sampled
// channels of one record of an A/D data file and the core window that shows
// them: the main sweep view with the traces of the shown channels, two display
// panels each showing one channel's vertical display (zoom, position, range,
// unit), the time range controls, the record stepper and the comment.
//
// The window draws its traces into a bitmap of its own (sweepBitmap, RGBA
// pixels through a canvas on them) that the sweep view shows and draws the
// live overlays on. Controls are addressed by their tags; doCommand is the
// handler of every control.
//
// The record part is the peak layer (AdPeak, with its four peak settings) over
// the shared record (AdConv, a virtual base).
//
// Messages it sends: 31057 (the display settings or shown range changed;
// first argument this window), 31058 (switched to another record), 31059 (to
// the window's attached views: the shown time range changed).
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/AdConv.h"
#include "ad/AdIgor.h"
#include "ad/AdPeak.h"
#include "ad/AdTracePolyline.h"
#include "foundation/menuT.h"
#include "foundation/windowT.h"
#include "numeric/digitalFilterChain.h"


class AdDialogCorrelation;
class AdDialogOffline;
class AdFFTWindowController;
class AdFrequencyChart;
class EventDetectAD;
class AdPeakControls;
class AdPeakPlotIgor;
class TraceSoundPlayer;

// The options all record windows share (the A/D Option menu).
struct AdOptions {
    bool keepPreviousDispRange = false;
    bool keepPreviousPeakCondition = false;
    bool autoGotoNextPacket = true;
    bool useIndependentPeakParam = false;
    bool saveBackParameters = true;
    // The independent peak settings (a peak block).
    std::uint8_t independentPeakBlock[192] = {};
    // The peak clipboard: a peak block, none before the first copy.
    std::unique_ptr<std::array<std::uint8_t, 192>> peakClipboard;
};

class AdDialog : public AdPeak, public windowT {
public:
    static constexpr std::int64_t msgDisplayChanged = 31057;
    static constexpr std::int64_t msgRecordSwitched = 31058;
    static constexpr std::int64_t msgTimeRangeChanged = 31059;

    // The window's own bitmap of the traces: RGBA, 4 bytes per pixel, rows top first.
    struct Bitmap {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
        // Per column, the rows the last redraw drew into; while inkKnown they
        // hold every pixel not white, so that the next redraw whitens only those.
        // Whoever writes the pixels otherwise clears inkKnown.
        std::vector<AdInkedRows> inked;
        bool inkKnown = false;
        std::vector<AdInkedRows> stale;  // during a redraw: the last one's rows, not yet whitened
        bool staleEmptied = false;       // after one: stale holds the entries it whitened, emptied

        bool empty() const { return width <= 0 || height <= 0; }
    };

    AdDialog();
    // A window on a copy of the source's record (not yet shown); the grid is
    // on and the peak marks off, whatever the preferences say.
    explicit AdDialog(AdDialog& source);
    ~AdDialog() override;
    // The record-copy step of the copy: the source's settings as a file header,
    // its location in its data file and its samples; the copy is marked loaded
    // and not read from the file (it is never written back there). 0 or the
    // status of the settings step.
    int copyRecordFrom(AdDialog& source);
    // A record window object holding a copy of the record's header settings and place (no samples).
    static std::unique_ptr<AdDialog> recordCopyOf(const AdConv& record);

    // ---- members, in order
    bool correlationShown = false;
    // The record's correlation window (results, settings and on-screen window).
    std::unique_ptr<AdDialogCorrelation> correlation;
    // Set while the correlation reads the samples: the record may not be replaced.
    bool correlationLock = false;
    int isLocked() const override;
    // Opens the correlation window, computing it first when its results do not
    // cover the record; the record shows it from now on. 0 or the computation's status.
    int showCorrelation();
    double sweepTopInset = 0;
    std::int32_t dispChannel1 = 0;
    std::int32_t dispChannel2 = 1;
    std::int32_t recordCount = -1;
    double savedContentSize[2] = {0, 0};
    double savedTopLeft[2] = {30, 50};
    Bitmap sweepBitmap;
    std::int32_t meanRepeatCount = 5;
    std::int32_t layoutRepeatCount = 1;
    std::int32_t multiSweepRepeatCount = 5;
    bool showGrid = true;
    bool timeInMsec = false;
    bool showPeaks = false;
    std::int32_t currentPeak = 0;

    // The FFT window and the frequency chart of this record (none until opened).
    AdFFTWindowController* fftWindow = nullptr;
    AdFrequencyChart* frequencyChart = nullptr;

    // ---- the event detector (EventDetectAD.cpp)
    // The record's detector, made when absent and create is set; none otherwise.
    EventDetectAD* eventDetector(bool create);
    // Frees the samples; the detector's result goes with them (it no longer matches a trace).
    void releaseData() override;
    void deleteEventDetector();
    // "Event detection...": deletes the detector, or makes it and runs its
    // dialog for this window; a real failure of the dialog is shown. 0 or it.
    int toggleEventDetection();

    // ---- the Option menu (AdDialogOptions.cpp)
    class OptionMenu;
    // The program's one "A/D Option" menu.
    static OptionMenu& optionMenu();
    static AdOptions& options();
    // The items of the Option menu for this window: 31028, 31198, 31003, 31205
    // and 31072 toggle their option, 31009 opens the FFT window and 31069 the
    // frequency chart (each once). 0, or 270 for another item.
    int optionMenuPerform(std::int64_t item);
    // Whether an Option menu item is enabled and checked.
    std::pair<bool, bool> optionMenuState(std::int64_t item) const;
    // The check boxes 301-305 show the five options.
    void refreshOptionMirrors();
    // The window's messages: the Option menu's items and their validation,
    // saving, copying, logging, the export and import items and the queries
    // other windows ask a record window (AdDialogMessages.cpp).
    int message(messageT* m) override;
    // Becoming main refills the peak panel and shows the Option menu; resigning removes it.
    void activate(bool becameMain) override;
    // The contextual menu: Copy, append to Layout, export, then the window's export items.
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // Makes the submenu the contextual menu's "export" holds (installed by the program).
    static std::function<std::unique_ptr<menuT>()>& makeExportSubmenu();
    // Save as (30009): the records the user chooses from the window's file appended to a chosen file, or
    // a record that is no record of a file (none yet, or built from other records) written to it. A
    // write that fails has its sentence stored (266).
    int saveAs();
    // The record that is no record of a file appended to the destination (created when missing); the
    // window then points at it.
    virtual int writeItselfTo(const ElOpFile& destination);
    // The log (30047): the note line into the text, then the next record with "auto goto next packet".
    int logMessage(messageT* m);
    // Takes over an edited comment, then writes a changed header back into the
    // data file while "save back parameters" is on.
    int saveBackHeader(bool finalCall) override;
    // The export to Igor Pro (30018), installed by the program; none: not offered.
    static std::function<int(AdDialog&)>& igorExport();
    // Every peak setting's hold switch is on.
    bool allPeaksHeld() const;
    int reanalyzePeaks() { return measureAllPeaks(); }
    // The mask dialog (31125): marks the samples beyond a threshold, with a tail.
    int runMaskDialog();
    // One application of the mask on channel c (threshold in the channel's
    // units, tail in ms); false for a channel outside the record.
    bool applyMask(int c, bool more, double threshold, double tailMs);
    // The segments a mask marks over samples s[0 .. n-1]: every hit (s >= T with
    // more, s < T without), the tail samples after a hit and the old segments.
    static std::vector<std::pair<std::int64_t, std::int64_t>> maskedSegments(
        const std::int16_t* s, std::int64_t n, int threshold, bool more, std::int64_t tail,
        const std::vector<std::pair<std::int64_t, std::int64_t>>& old);
    // Whether the record has an event detector, and one holding a detection.
    bool hasEventDetector() { return eventDetector(false) != nullptr; }
    bool hasDetectionResult();
    // The A/D settings dialog and the note format dialog (installed by the toolkit side): 0 or 257.
    static std::function<int()>& settingsDialog();
    static std::function<int()>& noteFormatDialog();
    // The data extraction of "extract data..." (AdDialogExtract.cpp).
    int extractData();
    // The new record of the extraction settings (not yet shown): none with the status.
    AdDialogOffline* extractedRecord(const kv::Value& settings, int& status);
    // Opens a window made from this record, titled with this data id and " extracted", and shows it.
    void showExtracted(AdDialog& w);
    // Plays the shown range of display panels 1 and 2 as sound, or stops (AdSound.cpp).
    void playSound(bool start);
    std::unique_ptr<TraceSoundPlayer> soundPlayer;

    // ---- peak panel and peak plot
    AdPeakControls& peakControls();
    // The peak switch of a record just shown: on when one of its peaks
    // measures a channel; the panel comes up (or goes) with it.
    void setPeakSwitchFromPeaks();
    AdPeakPlotIgor& peakPlot();
    // Prints the record's sheet on the printer the user chooses: 0 (also
    // when cancelled), or 256.
    int printRecord();
    // Fills the shared peak panel from this window (and shows or hides it).
    void refreshPeakDialog(bool redraw, bool keep = false);
    virtual void updatePeakPanel();
    // The peak marks over the sweep view's rectangle R: each peak setting with a
    // channel, the current one solid, the others stippled (windows too when asked).
    // Only the peaks of one channel when channel is 0 or above.
    virtual void drawPeaks(kv::Canvas& c, const kv::CanvasRect& R, bool windows, int channel = -1);
    int countEvents(Peak& peak) override;
    void peakPanelsChanged() override;
    // The peak dialog's replot (control 18): the dialog "DialogPeakReplot" sets
    // its three choices; then every sweep from the first (or the current) one is
    // measured again through the sweep loader, or read with its stored
    // results, into the peak plot, and the window comes back to its sweep and
    // peak settings. 0 (also after Cancel), or the status of the file or plot window.
    int replotPeakPlot();
    int runReplotDialog();
    // The peak settings the record itself carries while the independent ones are shown.
    std::uint8_t recordPeakSettings[192] = {};
    bool hasRecordPeakSettings = false;

    // ---- persistence (AdDialogPersistence.cpp)
    // The record's settings with the window's geometry (bytes 460-471) and correlation switch.
    void paramsToRecord(std::uint8_t* header) override;
    int paramsFromRecord(const std::uint8_t* header) override;
    // The parameter trailer adds the event detection (6001) and, for records
    // of three channels or more with a filter from the third on, every
    // channel's filter (6002); their readers stay inside the block.
    bool hasExtraParams() const override;
    int saveParamFile(ElOpFile& f) override;
    int applyParamBlock(const ExtraParams::Param& block, bool fromTrailer) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    // Loads a record, carrying over the display, peak and filter settings the
    // shared options ask to keep, and shows the independent peak settings.
    int loadRecord(int mode, int count, bool keepOpen) override;
    // The settings the options "keep previous disp range" and "keep previous
    // peak condition" carry over, from a header written by paramsToRecord in
    // the byte order keptLittle: the display settings (the record keeps its
    // own comment) and the peak settings (measured again).
    void applyKeptSettings(const std::uint8_t* kept, bool keptLittle);
    // Writes the record with its own peak settings, whatever is shown.
    int saveToDataFile(int mode) override;

    // ---- note line and peak log
    // The note line of the shown record and its peak log.
    virtual std::string noteText();
    virtual std::string peakLogText(bool withHeader);
    // The kinetics of peak setting index (the current one when negative).
    std::string peakKineticsText(int index, bool header, bool inLog);

    // ---- the record
    int setTimeRange(double from, double to) override;
    void setFile(const ElOpFile& f) override;
    // Opens the window when it has none, loads the record (loadRecord's mode
    // and count), titles the window with the data id and refreshes the controls.
    virtual int showRecord(int mode, int count, bool keepOpen);
    // Shows the record of the data file at position where, as choosing its row
    // in the browser does: the peak dialog and the windows that follow the
    // record go with it.
    int showRecordAt(std::int64_t where);
    virtual bool isRecordShown();
    virtual std::int32_t sweepCount() const { return 1; }
    // Sends channel c's points first..last to Igor Pro as one wave (ad/AdIgor.h);
    // a window of several sweeps sends one wave per sweep.
    virtual int sendChannelToIgor(int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how);
    // The channel of display panel 0 or 1; -1 when the panel is empty.
    int panelChannel(int panel) const;
    // Colour of channel c's trace.
    static kv::Color channelColor(int c);

    // ---- drawing
    // The marked segments and the traces of every shown channel into rect of the current canvas.
    virtual void drawSweep(const kv::CanvasRect& rect);
    // Rebuilds sweepBitmap at the size of the main sweep view (empty without one)
    // and, unless skipDrawing, draws the record into it.
    virtual void windowImage(bool skipDrawing);
    // The same at a given size in pixels.
    void renderSweepBitmap(int width, int height, bool skipDrawing);
    // The sweep view on screen: the bitmap (rebuilt when stale), the grid, the
    // level read-outs and the cursor shading, into bounds of the canvas.
    // During a live resize of the window (keepBitmap) the bitmap of the size
    // before it is drawn stretched; it is rebuilt at the new size when the
    // resize ends.
    void drawSweepView(kv::Canvas& c, const kv::CanvasRect& bounds, bool keepBitmap = false);
    // The sweep view off screen, as the printed sheet, the PDF picture and the
    // layouts show the record: white, the data id at the top right, header
    // lines (recording time, shown range, time per division with the grid,
    // comment), then every shown channel with its caption (gain per division
    // and range), grid, trace, peaks and detected events, in one frame or one
    // frame per channel ("gridSw" and "isGraphsOneFrame" of "adprint"), into
    // bounds of the canvas (y downward). fontSize is the print frame's, and
    // lineWidth the traces' width.
    void drawSweepPrintLook(kv::Canvas& c, const kv::CanvasRect& bounds, double fontSize, double lineWidth);
    // x of the one-shot cursor line set by a vertical display control (-1 none)
    // and whether its shading lies left of it.
    double verticalLinePos = -1;
    bool shadowLeft = false;

    // ---- the sweep view's mouse (view coordinates, y downward, bounds from 0)
    // Shift measures time and value differences, Option (without Shift) marks
    // a segment of the record, otherwise dragging pans (sideways) and zooms
    // (up narrows, down widens) the shown time range about the mouse-down time.
    // ---- dragging a peak's window or level on the sweep view (x, y in the view, y downward)
    struct PeakDrag {
        bool active = false;
        bool dragsPeak = true;  // the measure window or peak level, else the baseline's
        int peak = 0;
        double downX = 0, downY = 0, grabX = 0, grabY = 0;
        std::int64_t widthPoints = 0, firstIndex = 0, indexSpan = 0;
        double viewWidth = 0, viewHeight = 0;
        int levelLow = 0, levelSpan = 0;
    };
    PeakDrag peakDrag;
    // Which 0 the current peak setting's measure window and peak level, 1 its
    // baseline window and level, -1 the one under the mouse (a manual peak's
    // level within 3 points, an automatic peak's window). True when tracking started.
    bool beginPeakDrag(int which, double x, double y);
    // A manual peak's level follows the mouse; an automatic peak's window moves
    // sideways and widens or narrows vertically (at least one sample, 0.001 ms).
    void dragPeak(double x, double y);
    void endPeakDrag();
    // The mouse in the sweep view's coordinates (y downward), none without the
    // view; the toolkit side installs the look-up.
    std::optional<vec2<double>> sweepMousePoint();
    static std::function<std::optional<vec2<double>>(AdDialog&)>& sweepMouseLocation();
    // While a manual peak's level is dragged: a horizontal and a vertical guide
    // line through the mouse-down point, over the whole sweep view R.
    void drawPeakDragGuides(kv::Canvas& c, const kv::CanvasRect& R) const;
    void sweepMouseDown(double x, double y, unsigned modifiers);
    void sweepMouseDragged(double x, double y, double width, double height);
    void sweepMouseUp();
    // The record's event marks show on the sweep view with a detection. The
    // one under the mouse shows its label (markLabel at markLabelAt, empty
    // while none); dragging a mark's handles reshapes every arrow.
    bool eventMarksShown() const;
    rectT<double> sweepRect();
    std::string markLabel;
    kv::CanvasPoint markLabelAt{0, 0};
    bool eventMarkDrag = false;
    // The measuring state of the current drag.
    bool isMeasure = false;
    double orgMouse[2] = {0, 0};
    double disprange0[2] = {0, 0};
    double draggedMouse[2] = {0, 0};
    double measureVal[6];  // time pair, panel 1 value pair, panel 2 value pair (NaN: none)
    std::int64_t measuredUnits[2] = {0, 0};
    // 0 no segment marking, 1 armed by a mouse-down, 2 a segment was started by the drag.
    static int segmentMarkMode;
    // The record's display changed: the bitmap is stale and the view redraws.
    void markSweepDirty(bool redisplay);

    // ---- window
    // The comment, at most 127 characters, also shown in the field with tag 49.
    void setCommentf(const std::string& text);
    // Hides the views with these tags.
    void hideTaggedViews(std::initializer_list<long> tags);
    void setVisible(bool show) override;
    // Shows the window when hidden, makes it key and brings it to the front.
    void selectWindow();
    int openWindow();
    void storeFrameAndClose();
    // Sets the count fields 45-47 up as slide fields of whole records.
    void setupCountFields();
    virtual void updateWindowControls(bool markDirty);
    void refreshItemText(long tag);
    // The text refreshItemText writes into the control with the tag; none when
    // the control's panel is empty or not shown, or the tag has no text.
    std::optional<std::string> itemText(long tag);
    void refreshTimeControls();
    virtual void resizeAndRedraw(double width, double height);
    void prepareSlideEdit(kv::host::View* control) override;
    bool doCommand(long tag) override;
    bool mouseMoved(const kv::host::Event& e) override;
    bool scrollWheel(unsigned modifierFlags, int axis, int delta, double x, double y) override;
    bool keyDown(const kv::host::Event& e) override;
    // The display position after a wheel step of delta over a sweep view H points high.
    static int wheelPosition(const Channel& ch, int delta, double H);
    kv::host::View* mainView() override { return mainSweepView(); }
    virtual kv::host::View* mainSweepView();
    kv::host::View* dispCntl(int panel);
    // The box holding a panel's display controls (0 or 1), none without one.
    kv::host::View* panelBox(int panel);
    bool canCopyImage() override { return hasController() && databuf_valid; }
    // The record's picture through the shared print frame (the first cell's
    // frame in the print look, at its fitted size in points); none when the
    // record cannot be drawn. The window's Copy puts it on the pasteboard.
    kv::host::ImageRef makePrintImage();
    // The record's frame on the print sheet (the first cell's).
    rectT<double> printFrameRect();
    // What a snapshot of the window renders: the record's print frame (the
    // window's place on the screen is kept apart, by paramsToRecord).
    windowRect frameToSave() override { return printFrameRect(); }
    // The window's title in the folder of the record's file.
    pdfExportPlaceT pdfExportPlace() override
    {
        return {datafile.hasLocation() ? datafile.folder() : std::string(), windowT::pdfExportPlace().name};
    }
    kv::host::ImageRef makeImage(kv::host::View* view) override
    {
        return view ? windowT::makeImage(view) : makePrintImage();
    }

    // ---- the window on the pasteboard
    // The pasteboard type of a record window: the application identifier followed by ".adDialog".
    static std::string pasteboardType();
    // An opaque handle that names this window within this process (process id
    // and the window's serial number).
    std::vector<std::uint8_t> pasteboardHandle() const;
    // The open record window a handle names; none for a handle of another
    // process, of a window that is closed, or bytes that are not a handle.
    static AdDialog* fromPasteboardHandle(const std::vector<std::uint8_t>& bytes);
    const std::uint64_t serial;

    // The time range dialog of the range buttons: from, to and width fields;
    // OK sets the range. 0, or 256 when the dialog cannot be made.
    int runTimeRangeDialog();
    // The mean (44), mean-to-multi-sweep (53) and multi-sweep (16) actions over
    // the counted records from this one on: 0 or the failing step's status.
    int repeatRecordAction(long tag);
    // A record in no data file, asked to move on to the next record: there is
    // none. Logged when the run asked for no more records (0), else the status
    // that says so.
    int noNextRecord(bool moreWanted);
    // What a record window hands a figure layout: the record's picture from
    // the shared print frame, the page title (the data file's name without its
    // extension), the record's data file, position and data id (none without
    // a file reference), and where it goes.
    struct LayoutPlacement {
        kv::host::ImageRef image;
        std::string pageTitle;
        std::string filePath;  // empty: no file reference
        std::int64_t fpos = 0;
        std::string dataId;    // at most 10 characters
        void* layout = nullptr;                // the layout's document; none: the front layout
        const vec2<double>* position = nullptr;  // none: placed automatically
    };
    // Adds the picture to the layout (the toolkit side installs it): 0, or a status.
    static std::function<int(const LayoutPlacement&)>& layoutPlacement();
    // Places the record's print picture on a layout (the front one without
    // one) and brings this window to the front: 0; 256 when the record cannot
    // be drawn, 270 without layouts.
    int appendToLayout(bool noFileReference, void* layout = nullptr, const vec2<double>* position = nullptr);
    int appendRecordToLayout() { return appendToLayout(false); }
    // Pages through the record onto the front layout: layoutRepeatCount
    // pictures, the shown span moved on by its width after each, until the
    // record ends or a mouse button is held. 0, or the failed page's status.
    int pageThroughToLayout();

    // ---- display actions
    // Vertical zoom of one channel: 20 one step smaller, 21 larger, 22/23 four
    // steps, 129 from a zoom slider position (100 - slider value).
    bool applyVerticalAction(int channel, int action, int position);
    // 20/21 lower/raise the position by one division, 22/23 by five, 129 sets it.
    bool shiftVerticalPosition(int channel, int action, int position);
    // A rounded full-scale value at a zoom position (0..100) and its leading digit.
    std::pair<double, int> niceSpanStep(int percent, int channel) const;
    // Moves the full-scale value |n| steps along the 1-2-5 ladder; 256 for n = 0
    // or a channel without a usable scale.
    int adUnitStepSpan(Channel& ch, int n);
    // Sets the mark that the record is modified and tells every window (31057).
    void commit();
    // Marks the bitmap stale and the sweep view for redisplay.
    void redraw();
    // Delivers a message with this window as its first argument to every window.
    void tellEveryWindow(std::int64_t code);

    // Views of the controller the window cannot reach by tag: 0 the main sweep
    // view, 1 and 2 the vertical display controls of panels 0 and 1, 3 and 4
    // the boxes of those panels. Installed by the toolkit side.
    static std::function<kv::host::View*(AdDialog&, int)>& controllerView();
    // Whatever the toolkit side refreshes itself after the controls were
    // refreshed (pop-up items, the scroller's knob).
    static std::function<void(AdDialog&)>& controlsRefreshed();

    // ---- the FFT belts above the sweep view (ad/AdFftBelt.cpp)
    // Whether panel 0 or 1 shows its belt: the panel has a channel whose belt switch is on.
    bool fftBeltShown(int panel) const;
    // The contrast of a panel's belt: 10 to the value of its field (503, 513).
    double fftBeltGain(int panel);
    // Places the shown belts above the sweep view, removes the others and
    // shows the belt controls of the shown ones (the toolkit side does it).
    void layoutFFTBelts();
    static std::function<void(AdDialog&)>& fftBeltLayout();
    // Both belt views redraw.
    void redisplayFFTBelts();
    static std::function<void(AdDialog&)>& fftBeltRedisplay();
    // The belt controls 501-503 and 511-513; false for other tags.
    bool fftBeltCommand(long tag);
    // The belts when the window opens: switches off, the width and the two
    // contrasts from their preferences, the belt fields hidden.
    void setupFFTBeltControls();
    // Makes the controller of a record window (the toolkit side installs it).
    static std::function<windowControllerT*()>& makeController();
    // The controller a window of this kind opens with.
    virtual windowControllerT* newWindowController() { return makeController() ? makeController()() : nullptr; }
    // The view whose size the window keeps and restores (the toolkit side
    // installs it; none: the content view).
    static std::function<kv::host::View*(AdDialog&)>& initialSizeView();
    kv::host::View* viewForInitialSize();
    // The question of the per-division entry: the label and the proposed text;
    // the answer, none when cancelled (or without a toolkit).
    static std::function<std::optional<std::string>(const std::string& label, const std::string& text)>& askText();
    // A canvas drawing into a caller's RGBA pixels (none without a toolkit).
    static std::function<std::unique_ptr<kv::Canvas>(std::uint8_t*, int, int)>& bitmapCanvas();
    // The settings panel of a channel's digital filter (filter, parent, change
    // callback): 0 after OK, 257 after Cancel; installed by the toolkit side.
    static std::function<int(DigitalFilter&, windowT&, const std::function<void()>&)>& digitalFilterEditor();

    // Set while the controls are refreshed from the record.
    bool refreshingControls = false;

    // The record browser beside the window (made on first use).
    class DrawerBrowser;
    DrawerBrowser& drawerBrowser();
    bool hasDrawerBrowser() const { return drawerBrowser_ != nullptr; }
    // Puts the record browser beside a plain record window; installed by the toolkit side.
    static std::function<void(AdDialog&)>& attachDrawerBrowser();

private:
    std::unique_ptr<DrawerBrowser> drawerBrowser_;
    std::unique_ptr<EventDetectAD> eventDetector_;
    std::unique_ptr<AdPeakPlotIgor> peakPlot_;
    std::unique_ptr<AdPeakControls> peakControls_;
    std::unique_ptr<menuT> exportSubmenu_;
    bool panelEmpty(int channel) const { return channel < 0 || channel >= channelCount || channel >= maxChannelCount; }
};

// The "A/D Option" menu: the options every record window shares, the
// independent peak settings and the record window's tools. It stands in the
// menu bar while a record window is the main window; each item runs on the
// record window found when it is chosen.
// The channel's trend as the correlation fitted it, one point per pixel
// column of G over the shown samples (the sweep view and its print look).
void drawCorrelationTrend(AdDialog& a, kv::Canvas& c, const kv::CanvasRect& G, int ch);

class AdDialog::OptionMenu : public menuT {
public:
    OptionMenu();
    ~OptionMenu() override;
    // (Re)makes the host menu titled "A/D Option" with its items.
    void build();
    // Puts the menu into the menu bar in front of the item whose submenu is
    // before (at the end without one); nothing when it is there already.
    void install(kv::host::Menu* before);
    // Builds the menu when needed and installs it in front of the program's option menus.
    void show();
    // Takes the menu's item out of the menu bar.
    void remove();
    // Whether the menu bar holds the menu.
    bool isInstalled() const;
    // Enables and checks every item by the current record window's answers.
    virtual void updateItems();
    // Runs one item on the current record window: its status, 256 without one.
    virtual int perform(long tag);
    void update() override { updateItems(); }
    int doMenuCommand(long tag) override { return perform(tag); }
    // The menu bar and the menu the Option menu goes in front of (installed by the program).
    static void setMenuBar(std::function<kv::host::Menu*()> bar, std::function<kv::host::Menu*()> before);

private:
    std::unique_ptr<kv::host::Menu> own_;
    std::unique_ptr<kv::host::MenuDelegate> delegate_;
};

// Sets a record's sampling interval from a time in units of 10 ns through its
// board's clock divider: 0 when the record now has exactly that interval, else 256.
int setSamplingIntervalTicks(AdConv& record, std::int64_t ticks);

// The display texts' rounding to 3 significant digits: steps of 10 to the power
// trunc(log10|v| + 1 - 3) (truncated toward zero), halves away from zero; 0 stays 0.
double adRoundTo3Digits(double v);
