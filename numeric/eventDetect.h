#pragma once
// EventDetect: finds transient events in one sampled trace by comparing each
// sample with a baseline and a threshold, in four independent detection sets.
// It reaches its samples only through the data-source operations below, which
// the concrete detectors answer from their trace (an A/D channel, a ROI time
// course). Its parameters travel as a 282-byte record; a detection with its
// events as the record followed by each set's counted 68-byte event records.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"

namespace kv {
class Canvas;
namespace host {
class View;
class Window;
struct PasteboardWriter;
} // namespace host
} // namespace kv
class windowT;

class EventDetect {
public:
    static constexpr std::size_t kParamRecordSize = 282;
    static constexpr std::size_t kUnitSize = 68;
    using ParamRecord = std::array<std::uint8_t, kParamRecordSize>;

    // One event; serialised field by field in the 68-byte layout.
    struct Unit {
        std::uint8_t detected = 0, manual = 0;
        std::int32_t valueOverride = 0, manualValueOverride = 0;
        std::int32_t peakIndex = 0, startIndex = 0, endIndex = 0;
        std::int32_t peakIndexAdjusted = -1, startIndexAdjusted = -1, endIndexAdjusted = -1;
        float amplitude = 0, manualAmplitude = 0, area = 0, thresholdScale = 0;

        std::int32_t peak() const { return peakIndexAdjusted >= 0 ? peakIndexAdjusted : peakIndex; }
        std::int32_t start() const { return startIndexAdjusted >= 0 ? startIndexAdjusted : startIndex; }
        std::int32_t end() const { return endIndexAdjusted >= 0 ? endIndexAdjusted : endIndex; }
        // The event's value above the baseline: a hand-set value for a manual event.
        double value() const;
        void write(std::uint8_t* out) const;
        static Unit read(const std::uint8_t* in);
        bool operator==(const Unit&) const = default;
    };

    struct Set {
        std::int32_t index = 0;
        bool enabled = false;
        std::vector<float> ownBaseline;
        std::int64_t minWidthSamples = 0;
        std::int32_t slopeSamples = 0;
        std::int64_t gapSamples = 0;
        bool inEvent = false;
        double prevDeviation = 0, prevTime = 0;
        bool hysteresis = false, relative = false;
        float threshold = 1, minWidthMs = 2, slopeWindowMs = 2, endLevel = 0;
        float peakAvgBeforeMs = 0, peakAvgAfterMs = 0, spareMs = 0;
        std::uint16_t colour[3] = {0xF000, 0, 0};
        std::vector<Unit> events;
        bool positive() const { return threshold >= 0; }
    };

    struct Baseline {
        std::int32_t method = 3;
        double fixedValue = 0, windowMs = 100;
        std::int64_t windowSamples = 0;
        std::int32_t iterations = 100;
        double weight = 0.9999, smoothFactor = 1;
        bool twoPass = false, autoExclude = false;
        std::vector<std::pair<std::int64_t, std::int64_t>> excludedRanges;  // inclusive
        double excludeFraction = 0.6;
        float noiseSD = 0;
        std::vector<float> values;  // the common baseline; empty when it has no data
    };

    EventDetect();
    // Tells the event information window to let go of this detector first.
    virtual ~EventDetect();
    EventDetect(const EventDetect&) = default;
    EventDetect& operator=(const EventDetect&) = default;

    // ---- the data source
    virtual std::int64_t samplesForTime(double ms) const = 0;
    virtual double timeForSample(std::int64_t i) const = 0;
    virtual std::int64_t sampleAtTime(double ms) const { return samplesForTime(ms); }
    virtual bool isSampleExcluded(std::int64_t) const { return false; }
    virtual float sampleValue(std::int64_t i) const = 0;
    // Samples first .. first + n - 1 (0 for excluded ones) and their exclusion
    // marks at once; whether any is excluded. Sources that can hand out a block
    // faster than sample by sample override it.
    virtual bool sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const;
    // All pointCount samples as one array when the source keeps them so and
    // excludes none; none otherwise.
    virtual const float* sampleArray() const { return nullptr; }
    // Readies the source for sampleBlock calls from several threads at once
    // and answers whether it takes them, so that long ranges are read and
    // summed on every processor (always so with a sample array).
    virtual bool readyForConcurrentReads() const { return false; }
    virtual float displayMaxValue() const = 0;
    virtual float displayMinValue() const = 0;
    virtual std::int64_t pointCount() const = 0;
    virtual std::int64_t sampleCount() const { return pointCount(); }
    virtual bool isLoaded() const = 0;
    // The visible range of the trace in seconds.
    virtual vec2<double> visibleTimeRange() const = 0;
    double timeForSampleCount(std::int64_t n) const;
    // The code of the trace's time unit (-1 milliseconds).
    virtual std::int64_t timeUnitCode() const { return -1; }
    virtual EventDetect* detector() { return this; }
    virtual bool hasDisplayTrace() const { return false; }
    virtual float displayValue(std::int64_t i) const { return sampleValue(i); }
    virtual bool hasOwnDisplayValues() const { return false; }
    virtual float displayValueForExport(std::int64_t i) const { return displayValue(i); }
    // The source's short name (file names, headings) and the unit of its values.
    virtual std::string sourceName() const { return std::string(); }
    // The folder of the file the source was read from; empty when it has none.
    virtual std::string sourceFolder() const { return std::string(); }
    virtual std::string unitText() const { return std::string(); }
    virtual int channelCount() const { return 1; }
    virtual int traceCount() const { return 1; }
    // The window that shows the trace; none for a source without one.
    virtual windowT* ownerWindow() const { return nullptr; }
    virtual void refreshWindowControls() {}
    // Marks the trace view for redrawing; drawNow draws it at once.
    virtual void setNeedsDisplay() {}
    virtual void drawNow() { setNeedsDisplay(); }
    // The trace view (into view when asked) and its bounds; zero without one.
    virtual rectT<double> traceView(kv::host::View** view) const;
    // The visible range as samples (from visibleTimeRange).
    virtual std::int64_t firstVisibleSample() const;
    virtual std::int64_t lastVisibleSample() const;
    // Shows a range in seconds in the owner window; 270 without one.
    virtual int setTimeRange(double start, double end);
    // The length of the whole trace in seconds.
    virtual double durationSec() const { return timeForSampleCount(sampleCount()) * 0.001; }
    // Sets unsaved and redraws.
    virtual void markChanged();
    // True locks the set check boxes of the dialog.
    virtual bool setsFixed() const { return false; }
    virtual bool canMakeEnsemble() const { return false; }
    virtual int openEnsemble();

    // The pasteboard item of the record the trace belongs to, which a copy of
    // the event graph places beside the graph; none here.
    virtual std::optional<kv::host::PasteboardWriter> ownerPasteboardItem() const;

    // ---- another trace laid over the event graph
    // The names of the traces the event graph can lay over its events (none here).
    virtual std::vector<std::string> overlayChannelNames() const { return {}; }
    // Chooses the trace laid over the event graph of an event at time t (in
    // the time unit of the code) shown from t + from to t + to, and gives the
    // range of its axis for a graph whose plot area is graphPlotHeight high
    // (0: not known); false when there is none (always, here).
    virtual bool setupGraphOverlay(std::int64_t /*timeUnitCode*/, double /*t*/, double /*from*/, double /*to*/,
                                   double /*graphPlotHeight*/, vec2<double>& /*axisRange*/)
    {
        return false;
    }
    // The overlay's points over that window: x the time from t, y the value.
    virtual void loadGraphOverlay(std::int64_t /*timeUnitCode*/, bool /*raw*/, double /*t*/, double /*from*/,
                                  double /*to*/, std::vector<double>& x, std::vector<double>& y)
    {
        x.clear();
        y.clear();
    }

    // ---- stepping through the events of the current set
    virtual void nextEvent();
    virtual void previousEvent();
    // " / <count>" of the current set.
    virtual std::string eventCountText() const;

    // ---- the dialog and the texts
    // The event detection dialog on this detector (mode, the window whose
    // events go on while it runs, whether "apply to all" shows). 257 when
    // cancelled, 9999 when ended with "apply to all", else 0; 270 when the
    // program has no dialog.
    virtual int openDialog(int mode, kv::host::Window* passThrough, int showApplyAll, void* unused = nullptr);
    // How many dialogs on this detector wait (openDialog has not returned).
    int dialogsWaiting = 0;
    using DialogRunner = std::function<int(EventDetect&, int mode, kv::host::Window*, int showApplyAll)>;
    static DialogRunner& dialogRunner();
    // Appends the detection to the top Igor graph as its overlay (baselines,
    // thresholds, peak marks) with wave names from the base and times in the
    // time unit; installed with the event windows (none: nothing is sent).
    using IgorExporter = std::function<int(const EventDetect&, const std::string& baseName, std::int32_t timeUnit)>;
    static IgorExporter& igorExporter();
    // One set's events as a tab-separated table (header row of the measure
    // labels, one row per event); empty for a set without events.
    virtual std::string eventsText(int set) const;
    static std::function<std::string(const EventDetect&, int set)>& eventsTable();
    // Every set's table under "<source> event detect set[<n>] <table>".
    virtual std::string allSetsText() const;
    // Whether the event information window shows a detector, is told to show
    // nothing (the detector goes, or its result does) and is refreshed.
    static std::function<void(const EventDetect*)>& infoWindowForget();
    static std::function<void(EventDetect*)>& infoWindowRefresh();
    // The detector the event information window shows (none without the window).
    static std::function<const EventDetect*()>& infoWindowSubject();

    // ---- parameters and their record
    // native: little-endian (this machine's order); otherwise byte-swapped.
    void paramsToRecord(std::uint8_t* record, bool native) const;
    void paramsFromRecord(const std::uint8_t* record, bool native);
    // The order a parameter record was written in, from its block count (4):
    // native when it reads 4 in native order, byte-swapped when it reads 1024
    // so; none for anything else.
    static std::optional<bool> recordIsNative(const std::uint8_t* record);
    // The program's default parameters (the record new detectors read).
    static ParamRecord& defaultParams();
    // The event detection dialog's own settings block, kept whole between runs.
    static constexpr std::size_t kDialogBlockSize = 166;
    using DialogBlock = std::array<std::uint8_t, kDialogBlockSize>;
    static DialogBlock& dialogSettings();
    // Adds the record of the defaults and the dialog's block to the preference file's table.
    static void addPreferenceRecord();
    virtual void resetParameters() { paramsFromRecord(defaultParams().data(), true); }
    // Clears a set's events and scan state and converts its times to samples.
    void resetScan(Set& s);
    void resetScanAll();

    // ---- the binary image of a detection
    void toBinary(std::vector<std::uint8_t>& out) const;
    // 0; 256 for fewer than 282 bytes (nothing changed) or truncated events
    // (the parameters stay, every event list is emptied).
    int fromBinary(const std::uint8_t* bytes, std::size_t length);
    // The "Export" command: a save panel, then the binary image written to a
    // temporary file renamed over the chosen one. 0, 257, or 256 with a message.
    int exportBinary();
    // The text export: a save panel, then each set's events table as
    // "<name>.<set>.txt" in UTF-8, each written to a temporary file renamed
    // over the old one. 0, the panel's 257, or 256 with a message at the
    // first file that cannot be written (earlier files stay).
    int exportTextFiles();
    // The status of either export for the command or button that ran it, which
    // shows 266: a file that could not be written (256 with its sentence
    // stored) gives 266; any other failure stores its code's sentence.
    static int shownStatus(int exportStatus);
    // The "Import" command: an open panel, then fromBinary of the file; an
    // empty or unreadable file stores "File (<name>) is empty!" (266).
    int importBinary();
    // Clears the result; the information window lets go of the detector.
    void clearResult();

    // ---- detection
    // Detects events over samples first..last (last clamped to the samples);
    // 256 when the source is not loaded, 0 otherwise (also for an empty range).
    virtual int detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize);
    void resetBaseline();
    void findExcludedRanges(std::int64_t first, std::int64_t last);
    std::vector<float> gatherSamples(std::int64_t first, std::int64_t last) const;
    float noiseLevel(bool useRawValues, std::int64_t first, std::int64_t last, const double* clip, const bool* sign,
                     double* mean = nullptr) const;
    float setBaselineAt(const Set& s, std::int64_t i) const;
    void stepSet(Set& s, std::int64_t i, double v, double bl, double noise);
    int estimateBaseline(std::int64_t first, std::int64_t last);
    void bridgeBaseline(Set& s);
    int refinePeaks(Set& s);
    // The level of a set's threshold above its baseline.
    double thresholdLevel(const Set& s) const;

    // ---- drawing and the mouse
    // Draws the detection over a trace drawn into rect for [t0, t1] seconds.
    // It never estimates anything: a missing baseline is left out this time
    // and its estimation is queued on the main thread (scheduleBaseline), after
    // which the trace is redrawn.
    int draw(kv::Canvas& c, const rectT<double>& rect, double t0, double t1);
    // The event whose peak lies within 4 points across and 10 up or down of
    // the mouse in a view of the given bounds: (set, index), or (-1, -1).
    std::pair<int, int> eventAtMouse(vec2<double> mouse, const rectT<double>& bounds) const;
    // Makes the event under the mouse the current one; whether there was one.
    bool pickEventAt(vec2<double> mouse, const rectT<double>& bounds);
    // Adds an event by hand to the current set at the mouse (its sample and
    // value), in peak order; it becomes the current event. Whether one was added.
    bool addEventAtMouse(vec2<double> mouse, const rectT<double>& bounds);
    // Removes a set's last event; 256 when it has none.
    int dropLastEvent(Set& s);
    // Whether the baselines to draw are missing: the baseline or threshold
    // lines are on, the baseline is not fixed and an enabled set has none.
    bool baselineMissing() const;
    // Estimates the missing baselines (outside any drawing); true when it did.
    bool prepareDrawing();

    // Whether baselines and thresholds are drawn; the program's preferences (off by default).
    static std::function<bool()> showBaselinePref, showThresholdPref;
    // The preferences' keys, which the detection dialog's two switches set.
    static constexpr const char* showBaselineKey = "DialogEventDetect_showBaseline";
    static constexpr const char* showThresholdKey = "DialogEventDetect_showThres";
    // Whether the current event is in its off phase of blinking on screen.
    static std::function<bool()> blinkOff;

    Set sets[4];
    Baseline baseline;
    std::int32_t rateBinMs = 1;
    float rateDivisor = 1;
    bool hasResult = false, unsaved = false;
    std::int32_t displayFlags = 3;
    std::int32_t channel = 0, trace = 0;
    std::int32_t currentSet = 0, currentEvent = 0;
    bool originAtTraceStart = true;
    std::int64_t rangeFirst = 0, rangeLast = 0;
    bool drawingToScreen = true;
    // The background colour of the blinking current event (white when unset).
    static std::function<void(double rgba[4])> backgroundColour;
    // The event information window's undo snapshot (a binary image).
    std::vector<std::uint8_t> scratchBytes;

    // Queues prepareDrawing and a redraw on the main thread, once until it ran;
    // nothing runs for a detector that is gone by then.
    void scheduleBaseline();

private:
    // A token of this object's life; a copy gets one of its own.
    struct Liveness {
        std::shared_ptr<int> token = std::make_shared<int>(0);
        bool queued = false;
        Liveness() = default;
        Liveness(const Liveness&) : Liveness() {}
        Liveness& operator=(const Liveness&) { return *this; }
    };
    Liveness alive_;
    void setToBlock(const Set& s, std::uint8_t* block, bool native) const;
    void setFromBlock(Set& s, const std::uint8_t* block, bool native);
    void runPass(std::int64_t first, std::int64_t last, bool ownBaselines);
};
