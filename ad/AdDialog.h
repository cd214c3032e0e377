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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/AdConv.h"
#include "ad/AdPeak.h"
#include "foundation/windowT.h"

class AdFFTWindowController;
class AdFrequencyChart;
class EventDetectAD;

// The options all record windows share (the A/D Option menu).
struct AdOptions {
    bool keepPreviousDispRange = false;
    bool keepPreviousPeakCondition = false;
    bool autoGotoNextPacket = true;
    bool useIndependentPeakParam = false;
    bool saveBackParameters = true;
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

    // ---- members, in order
    bool correlationShown = false;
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
    void deleteEventDetector();
    // "Event detection...": deletes the detector, or makes it and runs its
    // dialog for this window; a real failure of the dialog is shown. 0 or it.
    int toggleEventDetection();

    // ---- the Option menu
    static AdOptions& options();
    // The items of the Option menu for this window: 31028, 31198, 31003, 31205
    // and 31072 toggle their option, 31009 opens the FFT window and 31069 the
    // frequency chart (each once). 0, or 270 for another item.
    int optionMenuPerform(std::int64_t item);
    // Whether an Option menu item is enabled and checked.
    std::pair<bool, bool> optionMenuState(std::int64_t item) const;
    // The check boxes 301-305 show the five options.
    void refreshOptionMirrors();
    // Option menu items; 31058 about this record recomputes the FFT window and
    // reloads the frequency chart.
    int message(messageT* m) override;

    // ---- the record
    int setTimeRange(double from, double to) override;
    void setFile(const ElOpFile& f) override;
    // Opens the window when it has none, loads the record (loadRecord's mode
    // and count), titles the window with the data id and refreshes the controls.
    virtual int showRecord(int mode, int count, bool keepOpen);
    virtual bool isRecordShown();
    virtual std::int32_t sweepCount() const { return 1; }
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
    void drawSweepView(kv::Canvas& c, const kv::CanvasRect& bounds);
    // x of the one-shot cursor line set by a vertical display control (-1 none)
    // and whether its shading lies left of it.
    double verticalLinePos = -1;
    bool shadowLeft = false;

    // ---- the sweep view's mouse (view coordinates, y downward, bounds from 0)
    // Shift measures time and value differences, Option (without Shift) marks
    // a segment of the record, otherwise dragging pans (sideways) and zooms
    // (up narrows, down widens) the shown time range about the mouse-down time.
    void sweepMouseDown(double x, double y, unsigned modifiers);
    void sweepMouseDragged(double x, double y, double width, double height);
    void sweepMouseUp();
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
    int openWindow();
    void storeFrameAndClose();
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
    bool canCopyImage() override { return hasController() && databuf_valid; }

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
    // view, 1 and 2 the vertical display controls of panels 0 and 1. Installed
    // by the toolkit side.
    static std::function<kv::host::View*(AdDialog&, int)>& controllerView();
    // Whatever the toolkit side refreshes itself after the controls were
    // refreshed (pop-up items, the scroller's knob).
    static std::function<void(AdDialog&)>& controlsRefreshed();
    // Makes the controller of a record window (the toolkit side installs it).
    static std::function<windowControllerT*()>& makeController();
    // The question of the per-division entry: the label and the proposed text;
    // the answer, none when cancelled (or without a toolkit).
    static std::function<std::optional<std::string>(const std::string& label, const std::string& text)>& askText();
    // A canvas drawing into a caller's RGBA pixels (none without a toolkit).
    static std::function<std::unique_ptr<kv::Canvas>(std::uint8_t*, int, int)>& bitmapCanvas();

    // Set while the controls are refreshed from the record.
    bool refreshingControls = false;

private:
    std::unique_ptr<EventDetectAD> eventDetector_;
    bool panelEmpty(int channel) const { return channel < 0 || channel >= channelCount || channel >= maxChannelCount; }
};

// The display texts' rounding to 3 significant digits: steps of 10 to the power
// trunc(log10|v| + 1 - 3) (truncated toward zero), halves away from zero; 0 stays 0.
double adRoundTo3Digits(double v);
