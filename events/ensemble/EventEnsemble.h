#pragma once
// An event ensemble: the detected events of many recordings gathered so that
// their measures can be pooled, filtered by period, event set, amplitude,
// frequency and cluster, plotted and tested. The tree, each level owning the
// next and pointing back at its owner:
//
//   EventEnsemble            the document: settings, event-set list, plot
//   └ EventEnsembleExp       one recording: duration, period boundaries,
//     │                      frame times, gaps, detection parameters
//     └ EventEnsembleCell    one ROI, spike source or detector trace
//       └ EventEnsembleChan  one traced signal: full trace, gap runs
//         └ EventEnsembleDetectSet  one detection's events and baseline
//           └ EventEnsembleEvent    one event's measures
//
// Every node but the root is an EventEnsembleBase, the outline's node. The
// document is one keyed archive (platform/keyed_archive) whose root object is
// the ensemble; the big blocks (traces, baselines, frame times) stay in the
// decoded values and are viewed in place, in the byte order of this machine.
// Everything runs on the main thread except the waveform cut, the mean
// waveforms' resampling and the Monte Carlo runs, which run in parallel and
// read the model only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "platform/value.h"

class EventDetect;
class EventEnsemble;
class EventEnsembleExp;
class EventEnsembleCell;
class EventEnsembleChan;
class EventEnsembleDetectSet;
class EventEnsembleEvent;
class EventEnsemblePlotElement;
class EventEnsemblePlot;
class EventEnsembleClusterAnalysis;
class EventEnsembleClusterAnalysisWaveform;

// One value collected for a plot; event none and index -1 for aggregate values.
struct EventEnsembleEventValueT {
    double value = 0;
    const EventEnsembleEvent* event = nullptr;
    std::int64_t eventIndex = -1;
    const EventEnsembleCell* cell = nullptr;
};

// One point of a dot plot; source is the event, the cell, the experiment or
// the plot the pair stands for.
struct EventEnsemblePairValueT {
    double x = 0, y = 0;
    const void* source = nullptr;
};

// A cut-out or mean waveform: times relative to the alignment time.
struct EventEnsembleWaveformT {
    std::vector<float> times, values, errors;
    const EventEnsembleEvent* event = nullptr;
    const void* owner = nullptr;
    double peakOffsetSec = 0;
};
using EventEnsembleWaveformList = std::vector<std::unique_ptr<EventEnsembleWaveformT>>;
using EventEnsembleWaveformLists = std::vector<EventEnsembleWaveformList>;

using EventEnsembleValueList = std::vector<EventEnsembleEventValueT>;
using EventEnsemblePairList = std::vector<EventEnsemblePairValueT>;
using EventEnsembleErrorList = std::vector<vec2<double>>;

// The whole of every period: the range a query takes for "any time".
constexpr vec2<double> kEnsembleAllTime{-1.7976931348623157e308, 1.7976931348623157e308};
constexpr vec2<int> kEnsembleAllClusters{-1, -1};

// A read-only view over an archived block of 32-bit floats (count = bytes / 4).
std::span<const float> floatsOf(const kv::Value& data);
// A block of floats as archived data.
kv::Value dataOfFloats(const float* v, std::size_t n);

// ---------------------------------------------------------------- tree base

class EventEnsembleBase {
public:
    virtual ~EventEnsembleBase() = default;

    virtual std::int64_t numberOfChildren() const { return 0; }
    virtual EventEnsembleBase* child(std::int64_t) const { return nullptr; }
    // The text of a column; none leaves the cell empty.
    virtual std::optional<std::string> outlineViewString(std::string_view) const { return std::nullopt; }
    // An edited value of a column; ignored by default.
    virtual void setObjectValue(const std::string&, std::string_view) {}
    virtual std::string outlineViewToolTip(std::string_view) const { return std::string(); }
    virtual std::string menuItemTitlePrefix() const { return std::string(); }
    // The node's data as tab-separated lines.
    virtual std::string textOut() const { return std::string(); }
    virtual void eventDetectParamsToLog() const {}
    virtual bool isExperiment() const { return false; }
    virtual bool isEvent() const { return false; }

    // The three export items of the node: "<prefix>: to clipboard", "<prefix>:
    // to Excel", "<prefix>: event detection parameters to Log window".
    struct ExportItem {
        std::string title;
        std::function<void()> action;
    };
    std::vector<ExportItem> exportMenuItems();
    // textOut to the general pasteboard; an empty text leaves it as it was.
    void textToClipboard() const;
    // textOut to a new Excel workbook (a non-empty text goes on the general
    // pasteboard first); a failure is shown and answered (270 without Excel).
    int textToExcel() const;
};

// ---------------------------------------------------------------- event

class EventEnsembleEvent final : public EventEnsembleBase {
public:
    explicit EventEnsembleEvent(kv::Value dict);

    const kv::Value& dict() const { return dict_; }
    int waveformClusterID = 0;
    int eventParamClusterID = 0;
    EventEnsembleDetectSet* detectSet = nullptr;

    double lapseSec() const;
    // Reads the peak time into its cache: done for every event before a
    // parallel loop reads them, so that the loop only reads.
    void fillLapseCache() const { lapseSec(); }
    std::int64_t lapseFrame() const;
    std::int64_t startFrame() const;
    std::int64_t endFrame() const;
    double peakVal() const;
    double baseVal() const;
    double areaUnderCurve() const;
    // "durationSec", "startSlopeCrossBaseSec" or a stored measure; null when none.
    kv::Value valueForKey(std::string_view key) const;
    kv::Value valueForPlot(const EventEnsemblePlotElement& element,
                           const std::vector<const EventEnsembleEvent*>* jitterEvents) const;
    std::unique_ptr<EventEnsembleEvent> eventWithShiftedPeakBySec(double shift) const;

    std::span<const float> allLapSec() const;
    std::span<const float> allWave() const;
    std::span<const float> allBase() const;
    std::int64_t slopeCrossBaseFrame() const;

    bool testMaxAmpThres() const;
    bool testPeriod(vec2<double> periodRangeSec, bool applyFilters, vec2<int> clusterIDs) const;
    // The event's waveform and those of the other channels shown; none when it
    // fails the filters or the arrays do not hold its samples.
    std::unique_ptr<EventEnsembleWaveformList> waveformsForPeriodRangeSec(vec2<double> periodRangeSec,
                                                                          vec2<double> dispRangeSec,
                                                                          vec2<int> clusterIDs) const;

    std::optional<std::string> outlineViewString(std::string_view column) const override;
    std::string menuItemTitlePrefix() const override { return "event"; }
    std::string textOutWithDelimiter(const std::string& delimiter) const;
    std::string textOut() const override { return textOutWithDelimiter("\t"); }
    void eventDetectParamsToLog() const override;
    bool isEvent() const override { return true; }

    kv::Value encode() const;
    static std::unique_ptr<EventEnsembleEvent> decode(const kv::Value& object, std::string& error);

    EventEnsembleExp* experiment() const;
    EventEnsembleCell* cell() const;
    EventEnsembleChan* chan() const;

private:
    double number(std::string_view key) const;
    kv::Value dict_;
    mutable double lapSec_ = 0;
};

// ---------------------------------------------------------------- detect set

class EventEnsembleDetectSet final : public EventEnsembleBase {
public:
    EventEnsembleDetectSet() = default;
    // Set index (0 .. 3) of a detector; its events, baseline and unit.
    EventEnsembleDetectSet(const EventDetect& detector, int index, EventEnsembleChan* channel);

    std::vector<std::unique_ptr<EventEnsembleEvent>> events;
    std::string name, yunitTitle;
    kv::Value dict;  // "waveformF32_baseline", "setID"; null for an analysis set
    EventEnsembleChan* chan = nullptr;

    static const std::vector<std::string>& textItems();
    std::span<const float> fullLengthWaveformBaseline() const;
    std::int64_t detectSetIndexInEnsemble() const;
    double maxAmpThres() const;
    std::vector<const EventEnsembleEvent*> eventsDuring(vec2<double> range, bool applyFilters, vec2<int> clusters) const;
    std::int64_t eventNduring(vec2<double> range, bool applyFilters, vec2<int> clusters) const;
    std::vector<const EventEnsembleEvent*> eventsForKey(std::string_view key, vec2<double> range,
                                                        vec2<int> clusters) const;
    // Events per second of the period less its gaps; none for a period that
    // has no length left.
    std::optional<double> frequencyHzDuring(vec2<double> range, vec2<int> clusters) const;
    void addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlotElement& element, vec2<double> range,
                         vec2<double> baseRange, const std::vector<const EventEnsembleEvent*>* jitterEvents2,
                         bool exactAllEvents, vec2<int> clusters) const;
    void pairValues(EventEnsemblePairList& list, const EventEnsemblePlotElement& x, const EventEnsemblePlotElement& y,
                    vec2<double> range, const std::vector<const EventEnsembleEvent*>* jitterX,
                    const std::vector<const EventEnsembleEvent*>* jitterY, vec2<int> clusters) const;
    void addWaveformsTo(EventEnsembleWaveformLists& lists, vec2<double> range, vec2<double> dispRange,
                        vec2<int> clusters) const;
    std::vector<std::vector<double>> valuesForTextDuring(vec2<double> range, bool averageInEachCell) const;
    std::string textTitleWithDelimiter(const std::string& d) const;
    std::vector<std::string> textWithDelimiter(const std::string& d, std::int64_t detectSetIndex,
                                               std::int64_t periodIndex, bool averageInEachCell) const;
    void removeObjects(const std::vector<const EventEnsembleBase*>& list);

    std::int64_t numberOfChildren() const override;
    EventEnsembleBase* child(std::int64_t i) const override;
    std::optional<std::string> outlineViewString(std::string_view column) const override;
    std::string outlineViewToolTip(std::string_view column) const override;
    std::string menuItemTitlePrefix() const override { return name; }
    std::string textOut() const override;
    void eventDetectParamsToLog() const override;
    // The log line of the detection parameters.
    std::string eventDetectParamsText() const;

    kv::Value encode() const;
    static std::unique_ptr<EventEnsembleDetectSet> decode(const kv::Value& object, std::string& error);
    EventEnsembleExp* experiment() const;
    EventEnsembleCell* cell() const;
};

// The text of a 282-byte detection parameter record (u: the value unit); a
// record shorter than that gives the sentence that none is included.
std::string eventDetectParamsLogText(const kv::Bytes* record, const std::string& unit);

// ---------------------------------------------------------------- channel

class EventEnsembleChan final : public EventEnsembleBase {
public:
    EventEnsembleChan() = default;
    EventEnsembleChan(const EventDetect& detector, const std::string& dataTypeID);

    std::vector<std::unique_ptr<EventEnsembleDetectSet>> detectSets;
    kv::Value dict;  // "dataTypeID", "name", "waveformF32", "gapsS64"
    EventEnsembleCell* cell = nullptr;

    std::string name() const;
    std::string dataTypeID() const;
    std::span<const float> fullLengthWaveform() const;
    // The gap runs {first, last}: whole 16-byte records of the block only.
    std::vector<vec2<long long>> gaps() const;
    void addWaveformsTo(EventEnsembleWaveformLists& lists, const EventEnsembleDetectSet* set, vec2<double> range,
                        vec2<double> dispRange, vec2<int> clusters) const;
    void removeObjects(const std::vector<const EventEnsembleBase*>& list);

    std::int64_t numberOfChildren() const override;
    EventEnsembleBase* child(std::int64_t i) const override;
    std::optional<std::string> outlineViewString(std::string_view column) const override;
    std::string outlineViewToolTip(std::string_view column) const override;
    std::string menuItemTitlePrefix() const override;
    std::string textOut() const override;
    void eventDetectParamsToLog() const override;

    kv::Value encode() const;
    static std::unique_ptr<EventEnsembleChan> decode(const kv::Value& object, std::string& error);
};

// Runs of consecutive marked points as {first, last} records.
std::vector<vec2<long long>> gapRuns(const std::vector<bool>& marked);
kv::Value dataOfGapRuns(const std::vector<vec2<long long>>& runs);

// ---------------------------------------------------------------- cell

class EventEnsembleCell final : public EventEnsembleBase {
public:
    EventEnsembleCell() = default;
    explicit EventEnsembleCell(const EventDetect& detector);

    // The channels by data type identifier, in the order they were added.
    std::vector<std::pair<std::string, std::unique_ptr<EventEnsembleChan>>> channels;
    kv::Value roiInfo;
    EventEnsembleExp* exp = nullptr;

    EventEnsembleChan* channel(std::string_view dataTypeID) const;
    void setChannel(const std::string& dataTypeID, std::unique_ptr<EventEnsembleChan> chan);
    std::int64_t roiID() const;
    std::string name() const;
    void setName(const std::string& s);
    rectT<double> roiPix() const;
    rectT<double> roiUm() const;
    bool isOval() const;
    std::vector<std::string> holdingWaveformDataTypeIDs() const;
    std::vector<EventEnsembleChan*> effectiveChannels() const;
    EventEnsemble* ensemble() const;

    EventEnsembleChan* detectChan(std::int64_t index) const;
    EventEnsembleDetectSet* detectSet(std::int64_t index) const;
    std::optional<std::vector<const EventEnsembleEvent*>> jitterEvents2ForPlot(const EventEnsemblePlotElement& e,
                                                                               vec2<double> range,
                                                                               vec2<int> clusters) const;
    bool freqFilterForPeriodRangeSec(vec2<double> range, vec2<int> clusters) const;
    std::int64_t eventNduring(vec2<double> range, std::int64_t index, bool applyFilters, vec2<int> clusters) const;
    // montecarloSeed: none, or the generator seed of one Monte Carlo run.
    void addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlotElement& element, vec2<double> range,
                         vec2<double> baseRange, bool averageInEachCell, bool exactAllEvents, vec2<int> clusters,
                         std::uint64_t* montecarloState) const;
    void pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors, const EventEnsemblePlotElement& x,
                    const EventEnsemblePlotElement& y, vec2<double> range, vec2<double> baseRange,
                    bool averageInEachCell, vec2<int> clusters) const;
    void addWaveformsTo(EventEnsembleWaveformLists& lists, std::int64_t index, vec2<double> range,
                        bool averageInEachCell, vec2<double> dispRange, vec2<int> clusters) const;
    std::string textTitleWithDelimiter(const std::string& d, std::int64_t index) const;
    std::string textPrefixWithDelimiter(const std::string& d, bool averageInEachExp) const;
    std::vector<std::string> textWithDelimiter(const std::string& d, std::int64_t index, std::int64_t periodIndex,
                                               bool averageInEachCell) const;
    void removeObjects(const std::vector<const EventEnsembleBase*>& list);

    std::int64_t numberOfChildren() const override;
    EventEnsembleBase* child(std::int64_t i) const override;
    std::optional<std::string> outlineViewString(std::string_view column) const override;
    void setObjectValue(const std::string& value, std::string_view column) override;
    std::string outlineViewToolTip(std::string_view column) const override;
    std::string menuItemTitlePrefix() const override;
    std::string textOut() const override;
    void eventDetectParamsToLog() const override;

    kv::Value encode() const;
    static std::unique_ptr<EventEnsembleCell> decode(const kv::Value& object, std::string& error);
};

// ---------------------------------------------------------------- experiment

class EventEnsembleExp final : public EventEnsembleBase {
public:
    EventEnsembleExp() = default;
    explicit EventEnsembleExp(const EventDetect& detector);

    double totalDurationSec = 0;
    std::vector<std::unique_ptr<EventEnsembleCell>> cells;
    std::vector<double> periods;
    std::string name;
    kv::Value dict;  // "lapseArrayF32", "eventDetectCondition", "eventDetectConditionSeqImage", "eventDetectGapFrameList"
    EventEnsemble* ensemble = nullptr;

    std::int64_t periodN() const { return std::int64_t(periods.size()) + 1; }
    bool isPeriodIndexValid(std::int64_t i) const { return i >= -1 && i <= std::int64_t(periods.size()); }
    vec2<double> periodRangeSec(std::int64_t i) const;
    std::int64_t periodIdx(double t) const;
    vec2<double> periodRangeSecIncluding(double t) const { return periodRangeSec(periodIdx(t)); }
    void setPeriod(double x, std::int64_t i);
    vec2<double> freqFilterPeriodRange() const;
    std::span<const float> allLapSec() const;
    double averagedFrameRateSec() const;
    std::vector<vec2<double>> gapPeriodsSec() const;
    EventEnsembleCell* objectAtIndex(std::int64_t i) const;
    std::vector<std::string> holdingWaveformDataTypeIDs() const;
    void removeObjects(const std::vector<const EventEnsembleBase*>& list);
    void adopt();  // every cell's back reference := this

    // Pooling of the cells' results (values, pairs, waveforms, counts, text).
    void addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlot& plot, std::int64_t periodIndex,
                         bool averageInEachCell, bool averageInEachExp, bool exactAllEvents, vec2<int> clusters,
                         std::uint64_t* montecarloState) const;
    void pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors, const EventEnsemblePlotElement& x,
                    const EventEnsemblePlotElement& y, std::int64_t periodIndex, bool averageInEachCell,
                    bool averageInEachExp, vec2<int> clusters) const;
    void addWaveformsTo(EventEnsembleWaveformLists& lists, std::int64_t detectSetIndex, std::int64_t periodIndex,
                        bool averageInEachCell, bool averageInEachExp, vec2<double> dispRange,
                        vec2<int> clusters) const;
    std::int64_t eventNduring(vec2<double> range, std::int64_t detectSetIndex, bool applyFilters,
                              vec2<int> clusters) const;
    std::string yunitTitle(std::int64_t detectSetIndex) const;
    std::string textTitlePrefixWithDelimiter(const std::string& d) const;
    std::string textTitleWithDelimiter(const std::string& d, std::int64_t detectSetIndex) const;
    std::string textPrefixWithDelimiter(const std::string& d, std::int64_t detectSetIndex,
                                        std::int64_t periodIndex) const;
    std::vector<std::string> textWithDelimiter(const std::string& d, std::int64_t detectSetIndex,
                                               std::int64_t periodIndex, bool averageInEachCell,
                                               bool averageInEachExp) const;

    std::int64_t numberOfChildren() const override { return std::int64_t(cells.size()); }
    EventEnsembleBase* child(std::int64_t i) const override { return objectAtIndex(i); }
    std::optional<std::string> outlineViewString(std::string_view column) const override;
    void setObjectValue(const std::string& value, std::string_view column) override;
    std::string menuItemTitlePrefix() const override { return name; }
    std::string textOut() const override;
    void eventDetectParamsToLog() const override;
    bool isExperiment() const override { return true; }

    kv::Value encode() const;
    static std::unique_ptr<EventEnsembleExp> decode(const kv::Value& object, std::string& error);
    // An experiment as the pasteboard carries it (a keyed archive of it alone).
    int archive(kv::Bytes& out, std::string* error = nullptr) const;
    static std::unique_ptr<EventEnsembleExp> unarchive(const kv::Bytes& bytes, std::string& error);
};

// The gap records of an image sequence's frames: runs of frames at or beyond
// the current frame count, or whose segment-table entry starts with 1.
std::vector<vec2<long long>> sequenceGapFrames(std::int64_t frameCount, std::int64_t currentFrameCount,
                                               const std::function<bool(std::int64_t)>& segmentMarked);

// ---------------------------------------------------------------- plot definition

class EventEnsemblePlotElement {
public:
    EventEnsemblePlotElement() { commonInit(); }
    explicit EventEnsemblePlotElement(EventEnsemble* e) : ensemble(e) { commonInit(); }
    virtual ~EventEnsemblePlotElement() = default;

    std::string plotType;
    std::optional<std::string> subPlotType;
    int detectSetIndex = 0;
    EventEnsemble* ensemble = nullptr;

    std::string title() const;
    std::string unitString() const;
    std::string titleWithUnit() const;
    std::string name(std::int64_t periodIndex) const;
    double maxAmpThres() const;
    std::optional<std::string> waveformDataTypeID() const;
    virtual void setEnsemble(EventEnsemble* e) { ensemble = e; }
    // For a single: the two timing elements of "smallestJitter".
    virtual const EventEnsemblePlotElement* jitterElement1() const { return nullptr; }
    virtual const EventEnsemblePlotElement* jitterElement2() const { return nullptr; }
    virtual int errorBarTypeOf() const { return 0; }

    virtual kv::Value encode() const;
    // Reads the element's fields of a decoded object.
    virtual bool decodeFields(const kv::Value& object, std::string& error);

protected:
    void encodeFields(kv::Value& o) const;
    void commonInit();
};

class EventEnsemblePlotSingle : public EventEnsemblePlotElement {
public:
    EventEnsemblePlotSingle() { commonInitSingle(); }
    explicit EventEnsemblePlotSingle(EventEnsemble* e) : EventEnsemblePlotElement(e) { commonInitSingle(); }

    std::unique_ptr<EventEnsemblePlotElement> jitter1, jitter2;
    const EventEnsemblePlotElement* jitterElement1() const override { return jitter1.get(); }
    const EventEnsemblePlotElement* jitterElement2() const override { return jitter2.get(); }
    void setEnsemble(EventEnsemble* e) override;

    kv::Value encode() const override;
    bool decodeFields(const kv::Value& object, std::string& error) override;

protected:
    void encodeSingleFields(kv::Value& o) const;
    void commonInitSingle();
};

class EventEnsemblePlot final : public EventEnsemblePlotSingle {
public:
    EventEnsemblePlot() { commonInitPlot(); }
    explicit EventEnsemblePlot(EventEnsemble* e) : EventEnsemblePlotSingle(e) { commonInitPlot(); }

    std::unique_ptr<EventEnsemblePlotSingle> comparedParam;
    bool averageInEachCell = false, averageInEachExp = false, averageExps = false;
    bool showsWaveform = false, isWaveformCluster = false, isEventParamCluster = false;
    std::int64_t binN = 0;
    double binW = 0, binStart = 0;
    bool isHistoCumulative = false, isHistoNormalize = false;
    int errorBarType = 0;

    int errorBarTypeOf() const override { return errorBarType; }
    bool isHistogram() const { return comparedParam->plotType == "noparam"; }
    bool isCrossCorrelation() const { return comparedParam->plotType == "crosscorr"; }
    void setEnsemble(EventEnsemble* e) override;
    void updatePref() const;
    void addValuesToList(EventEnsembleValueList& list, const std::vector<const EventEnsembleExp*>& exps,
                         std::int64_t periodIndex, bool exactAllEvents, vec2<int> clusters,
                         std::uint64_t* montecarloState) const;
    void pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors,
                    const std::vector<const EventEnsembleExp*>& exps, std::int64_t periodIndex,
                    vec2<int> clusters) const;
    std::string textTitleWithDelimiter(const std::string& d, const std::vector<const EventEnsembleExp*>& exps) const;
    std::string textWithDelimiter(const std::string& d, const std::vector<const EventEnsembleExp*>& exps,
                                  std::int64_t periodIndex) const;

    kv::Value encode() const override;
    bool decodeFields(const kv::Value& object, std::string& error) override;

private:
    void commonInitPlot();
};

// The title and unit of a plot-type key; the key itself for one not in the table.
std::string plotTypeTitle(std::string_view key);
std::string plotTypeUnit(std::string_view key);
// The label a measure key prints with in the event texts.
std::string measureLabel(std::string_view key);

// ---------------------------------------------------------------- the ensemble

// The document window as the model sees it.
class EventEnsembleWindow {
public:
    virtual ~EventEnsembleWindow() = default;
    virtual void updatePlots() = 0;
    // Puts the window's own settings into the ensemble's parameters.
    virtual void updateEnsembleParams() {}
    // The window's content size; (0, 0) without a window.
    virtual vec2<double> contentSize() const { return {}; }
};

class EventEnsemble {
public:
    EventEnsemble();  // a new, empty ensemble
    ~EventEnsemble();
    EventEnsemble(const EventEnsemble&) = delete;
    EventEnsemble& operator=(const EventEnsemble&) = delete;

    kv::Value params, waveformParams;
    std::vector<std::unique_ptr<EventEnsembleExp>> exps;
    std::vector<std::string> periodNames;
    double maxAmpThres1 = 0, maxAmpThres2 = 0, maxAmpThres3 = 0, maxAmpThres4 = 0;
    bool isDirty = false;
    // The two cluster analyses: by event measures and by waveform shape.
    std::unique_ptr<EventEnsembleClusterAnalysis> clusterAnalysis;
    std::unique_ptr<EventEnsembleClusterAnalysisWaveform> clusterAnalysisWaveform;
    std::unique_ptr<EventEnsemblePlot> plot1;
    EventEnsembleWindow* ensembleController = nullptr;
    std::optional<bool> isHistoCumulative, isHistoNormalize;
    std::optional<bool> usePeriodFlags[4];
    double lineWidthDotPlot = 0, lineWidthLinePlot = 0, lineWidthWaveform = 0;
    vec2<double> windowSize;

    bool addExp(std::unique_ptr<EventEnsembleExp> exp);
    void removeObjects(const std::vector<const EventEnsembleBase*>& list);
    std::int64_t periodN() const;
    void initPeriodNames();
    std::string periodName(std::int64_t i) const;
    void setPeriodName(const std::string& name, std::int64_t i);
    std::string eventSetName(std::int64_t i) const;
    void setEventSetName(const std::string& name, std::int64_t i);
    kv::Value detectSetList() const;
    void setDetectSetList(const kv::Value& list);
    std::int64_t detectSetN() const;
    void adjustDetectSetList();
    bool usePeriod(std::int64_t i) const;
    double maxAmpThres(std::int64_t i) const;
    std::int64_t eventNduringPeriodIndex(std::int64_t periodIndex, std::int64_t detectSetIndex, bool applyFilters,
                                         vec2<int> clusters) const;
    std::int64_t freqFilterWhichEventSet() const;
    void setFreqFilterWhichEventSet(std::int64_t n);
    std::int64_t freqFilterWhichPeriod() const;
    double freqFilterHz() const;
    void setFreqFilterHz(double hz);
    std::vector<std::string> dataTypeIDsOfWaveformsToShow() const;
    void setDataTypeIDsOfWaveformsToShow(const std::vector<std::string>& ids);
    std::vector<std::string> holdingWaveformDataTypeIDs() const;
    vec2<double> waveformDispRangeSec() const;
    void setWaveformDispRangeSec(double from, double to);
    double longestDurationSec() const;
    std::vector<const EventEnsembleExp*> experiments() const;

    // The document: 0, or 256 with a message in error.
    int encode(kv::Bytes& out, std::string* error = nullptr);
    static std::unique_ptr<EventEnsemble> decode(const kv::Bytes& bytes, std::string& error);
    // Writes the document through a temporary file renamed over path.
    int saveToFile(const std::string& path, std::string* error = nullptr);
    static std::unique_ptr<EventEnsemble> readFile(const std::string& path, std::string& error);

private:
    struct Decoding {};
    explicit EventEnsemble(Decoding);
    void initCommon();
    bool decodeFields(const kv::Value& object, std::string& error);
    // The document from a decoded archive (status and reason as the archive
    // decoder answered them).
    static std::unique_ptr<EventEnsemble> fromArchive(int status, kv::Value root, std::string why,
                                                      std::string& error);
};
