#pragma once
// SeqPlotBase: the base of every time-course plot window of a sequence. It is
// a plot window (PlotWindowT) and the sequence's record of the plot (SeqPlot,
// with the value tables the ROI measurement fills). Every value it shows goes
// through calcPlotValues: the stored value, or the value of the plot unit's
// filtered time course, computed for all ROIs at once and cached.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "containers/matT.h"
#include "image/sequence/SeqImage.h"
#include "numeric/digitalFilter.h"
#include "plot/graph/PlotWindow.h"
#include "seqplot/EventDetectSeqPlot.h"

class AdDialogOffline;

namespace kv {
class Canvas;
namespace host {
class View;
}
}

// The plot area divided into the trace area and the bands below it: the
// linked A/D sweep from p1 % to p2 % of the height (the traces end at p1 %),
// and the plots of a linked second sequence in the 30 % beyond the traces.
// Fractions are measured from the area's origin edge (its smaller y).
struct PlotAreaLayout {
    windowRect traces;
    std::optional<windowRect> adBand, sequenceBand;
};
PlotAreaLayout layoutPlotArea(const windowRect& area, bool adBand, bool sequenceBand, int p1, int p2);

// What a sequence is linked to and the plots draw beside its traces; installed
// by the A/D windows and by the linking of sequences (none by default).
struct SeqPlotCompanions {
    // Whether the sequence has a linked A/D record whose data are loaded.
    static std::function<bool(SeqImage&)> hasLoadedAdSweep;
    // Draws the linked sweep into a band for the time window [t0, t1] (seconds).
    static std::function<void(SeqImage&, kv::Canvas&, const windowRect&, double, double)> drawAdSweep;
    // The sequence linked to this one, or none.
    static std::function<SeqImage*(SeqImage&)> linkedSequence;
};

// The linked A/D record the plots of a sequence show: while "Show linked AD
// sweep" is on, the sequence's linked record; none otherwise.
AdDialogOffline* linkedAdSweep(SeqImage& seq, bool load);
// Installs the A/D side of the plots: the images find their linked records
// among the open record windows, and the plots draw the loaded sweep in their
// A/D band over the plot's time window, in the linked-sweep line width.
void installLinkedAdSweeps();

// Reads every record of the data file a sequence is a record of, first to
// last, into a sequence of the walk's own (its plots restored from the record's
// parameters and brought up to date) and hands each to visit with its index
// from 0; a visit answering false ends the walk, and so does Ctrl+. . The file
// is only read. False when the first record cannot be read.
bool visitFileRecords(SeqImage& seq, const std::function<bool(SeqImage&, std::int64_t)>& visit);

class SeqPlotBase : public PlotWindowT, public SeqPlot {
public:
    // A plot unit: the filter chain and the cache of filtered values (one row
    // per ROI, one column per frame).
    struct Unit {
        std::vector<DigitalFilter> filters;
        matTb<float> filteredValues;
        bool filtered() const;
    };

    // The size a plot's window starts with, for its graph.
    static constexpr vec2<double> kStartSize{250, 120};

    SeqPlotBase(SeqImage* image, SeqPlot::Kind kind, std::int32_t plotKind, const std::string& name, double x,
                double y);
    ~SeqPlotBase() override;

    // ---- values
    float calcPlotValues(std::int64_t roi, std::int64_t frame, int unit);
    virtual float rawValue(std::int64_t roi, std::int64_t frame, int unit) { return storedValue(roi, frame, unit); }
    // The stored values of every frame; an excluded frame (or one beyond the
    // image's frames) repeats the previous value, leading excluded frames take
    // the first taken value.
    void rawTimeCourse(std::int64_t roi, int unit, float* out);
    void rawTimeCourse(std::int64_t roi, int unit, float* out, const std::vector<std::uint8_t>& excluded);
    // Per frame of the plot: excluded ('No Show', or beyond the image's frames).
    std::vector<std::uint8_t> excludedFrames() const;
    void releaseFilteredValues();
    void releaseValues() override;
    virtual bool hasStoredParameters() const;
    // The derived-trace kind of a child plot (31275 to 31278); 0 for other plots.
    virtual std::int64_t childKind() const { return 0; }
    // Parameter block 2000 (version 5): the filter chains of both units and the
    // event detectors, little-endian.
    virtual void writeParamBlock(std::vector<std::uint8_t>& out) const;
    // Reads block 2000; 0 (also for another block id, which changes nothing),
    // 256 for a block cut short. paramBlockEnd receives where the block ended
    // (0 when there was none).
    virtual int readParamBlock(const std::uint8_t* data, std::size_t length);
    std::size_t paramBlockEnd = 0;

    // ---- events
    // Runs every detector again with the parameters of detector 0 when the
    // ROI values changed since the last run; one detector per ROI.
    void redetectEvents();
    // Shows the active ROI's detector (ROI 0 when none is active) in the event information window.
    void showActiveRoiEvents();
    // A new detector for ROI 0 of this plot, appended to its detectors.
    EventDetectSeqPlot* addEventDetection();
    void clearEventDetections();
    // The detector with an event under the mouse: the active ROI's first, then
    // each in list order; -1 for none.
    int detectorWithEventAt(vec2<double> mouse, std::pair<int, int>* event = nullptr);
    // Shows a detection in the event information window; installed with that window.
    static std::function<void(EventDetect*)> showEventInfo;
    // Opens an event ensemble window on the plot's sequence (31077); installed
    // by the program with the ensemble windows.
    static std::function<void(SeqPlotBase&)> ensembleMaker;

    // ---- time and frames
    virtual vec2<double> timeRange() const;
    virtual void setTimeRangeStart(double t);
    virtual void setTimeRangeEnd(double t);
    vec2<double> dataTimeRange();
    std::int64_t sequenceFrameCount() const;
    // A frame marked 'No Show', or outside the sequence's frames.
    bool isNoShow(std::int64_t f) const;
    double timeUnitFactor() const;

    // ---- traces
    virtual std::int64_t roiCount() const;
    virtual std::int32_t activeRoi() const;
    std::int32_t highlightedRoi() const;
    virtual bool isRoiShown(std::int64_t roi, int unit) const;
    virtual bool lastRoiIsBackground() const;
    // The ROI traces into a rectangle of the plot view: 0, or 256 with nothing to draw.
    int drawTraces(kv::Canvas& c, const windowRect& r, const windowRect* update = nullptr);
    // The ROI whose trace passes within 3 points of a point of the plot view; -1 for none.
    std::int32_t roiAtMouse(vec2<double> mouse);
    // The data area: the trace area between underlay and overlay, 'No Show' shading.
    virtual int drawPlotArea(kv::Canvas& c, const windowRect* update = nullptr);
    virtual void drawUnderlay(kv::Canvas&, const windowRect&, bool) {}
    virtual void drawOverlay(kv::Canvas&, const windowRect&) {}
    // The x of a time and the y of a value over a rectangle (values grow upward).
    double xOfTime(double t, const windowRect& r) const;
    double yOfValue(double v, const windowRect& r) const;
    double timeAtX(double x, const windowRect& r) const;
    double valueAtY(double y, const windowRect& r) const;

    // ---- text
    // The time courses as tab-separated text: the lapse column, then the shown
    // ROI columns and the mean and stdev columns of both units; every frame
    // with entireRange, else the frames of frameIndexRange.
    std::string plotText(bool entireRange, bool rawData);
    // The text a text file gets: plotText, or with allSegments (for a sequence
    // that is a record of the program's own data file) the texts of the plots
    // of this plot's name in every record of that file, in file order, read by
    // a sequence of its own; none when the first record cannot be read.
    std::optional<std::string> plotTextForSave(bool entireRange, bool rawData, bool allSegments);
    // The text of the plot's range onto the general pasteboard; 0 or a status.
    int copyPlotText();
    // Asks for a file, with the export's three options below the panel, and
    // writes the text there; 0, 256 or 257 cancelled.
    int exportPlotText();
    // The preferences of the text file export, in the order entire range, raw
    // data, all segments; each a check box of the panel's accessory.
    static const char* const exportTextKeys[3];
    // The accessory of the text export's panel: the window file
    // "SeqPlotSaveAsTextView" with a check box per preference, named by its
    // key and bound to it. Made by the plot windows; none headless.
    class SaveAsTextView {
    public:
        virtual ~SaveAsTextView() = default;
        virtual kv::host::View* view() = 0;
    };
    static std::function<std::unique_ptr<SaveAsTextView>()> saveAsTextViewMaker;
    // The mean and the population standard deviation of the plotted values of
    // the ROIs at a frame (the background ROI left out); both 0 without a ROI.
    std::pair<double, double> roiMeanAndDeviation(std::int64_t frame, int unit);
    // Sends the lapse vector, the shown traces (and their mean and standard
    // deviation when shown) to R and draws them there; 0, or the status of the
    // first step that failed (a failed trace stops the export).
    int exportToR();

    // ---- window
    int message(messageT* m) override;
    int message(messageT& m) override { return message(&m); }
    int drawPlot(const windowRect& rect) override;
    vec2<double> displayedXRange() override;
    void setDisplayedXStart(double x) override;
    void setDisplayedXEnd(double x) override;
    vec2<double> dataXRange() override;
    std::string xUnitText() override;
    vec2<double> displayedYRange() override { return {rangeLow, rangeHigh}; }
    void setDisplayedYRange(double lo, double hi) override
    {
        rangeLow = lo;
        rangeHigh = hi;
    }
    vec2<double> dataYRange() override;
    void computeYDataRange();
    // The number of traces the value range was last fitted to: a trace added
    // after it widens the range to hold its values too.
    std::int64_t tracesInValueRange = 0;
    // Whether the window takes part in the sequence's tiled arrangement of plot windows.
    virtual bool isTiledPlot() const { return false; }
    // The window title: the sequence's identifier and the plot's name.
    virtual std::string title() const;
    // The title followed by the filter chains of the first unit and, while the
    // plot has background values, of the second (" [Butterworth (...); Median (3)]").
    std::string titleWithFilters() const;
    // The plot's view rectangle; the whole visible rectangle of the window.
    windowRect plotRect();
    // Shows the plot's window, making it first through windowMaker; 0, or 270
    // when no window can be made here.
    virtual int openWindow(bool visible);
    // Makes and binds the toolkit window of a plot; installed with the plot windows.
    static std::function<bool(SeqPlotBase*)> windowMaker;
    // The sequence's update: with redraw the window is shown (made first when
    // there is none; a batch run without windows answers 0) and drawn again,
    // its value range fitted to the data while it is empty.
    int update(bool redraw, std::uint8_t a, std::uint8_t b) override;
    // Closes the window, keeping its frame for the next opening; the values
    // count as not up to date. A tiled plot has the sequence arrange the rest.
    void close() override;
    void requestClose() override { close(); }
    bool canClose() override { return true; }
    bool windowExists() const override { return controller() != nullptr; }
    bool windowVisible() const override;
    // Only the new strip of a trace is drawn again while a recording adds frames.
    void redrawTimeStrip(double t0, double t1) override;
    rectT<double> windowFrame() const override;
    kv::host::Window* plotWindow() const override { return window(); }
    void showTiledState(bool tiled) override;
    // Shows the tiled state on the window's disclosure button; installed with the plot windows.
    static std::function<void(SeqPlotBase&, bool)> tiledStateShower;
    // The height the window's toolbar takes above the graph; installed with the plot windows.
    static std::function<double(SeqPlotBase&)> toolbarHeight;

    SeqImage& sequence() const { return *static_cast<SeqImage*>(image); }
    SeqImage::PlotDisplay& display() const { return sequence().plotDisplay; }

    std::int32_t plotKind;
    Unit units[2];
    bool autoTimeRangePending = false;
    bool autoValueRangePending = false;
    bool eventsStale = false;
    // One event detector per ROI index; none when the plot detects no events.
    std::vector<std::unique_ptr<EventDetectSeqPlot>> eventDetectors;
    // The event under the mouse, drawn as the current one by the next drawing
    // only: (detector, set, event), or none.
    std::optional<std::array<int, 3>> hoveredEvent;
    // Set while the drawing goes to the screen (flashing, mouse read-out).
    bool drawingToScreen = true;
    // The plot rectangle of a window without a toolkit view (batch runs and tests).
    windowRect headlessRect{0, 0, 250, 120};

private:
    std::mutex cacheLock;  // one fill of a unit's cache at a time
};

// The names the scripting query answers for the plot kinds; empty for others.
const char* seqPlotKindName(std::int32_t kind);
