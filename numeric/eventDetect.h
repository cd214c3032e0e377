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
#include <utility>
#include <vector>

#include "containers/geometry.h"

namespace kv {
class Canvas;
}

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
    virtual ~EventDetect() = default;
    EventDetect(const EventDetect&) = default;
    EventDetect& operator=(const EventDetect&) = default;

    // ---- the data source
    virtual std::int64_t samplesForTime(double ms) const = 0;
    virtual double timeForSample(std::int64_t i) const = 0;
    virtual std::int64_t sampleAtTime(double ms) const { return samplesForTime(ms); }
    virtual bool isSampleExcluded(std::int64_t) const { return false; }
    virtual float sampleValue(std::int64_t i) const = 0;
    virtual float displayMaxValue() const = 0;
    virtual float displayMinValue() const = 0;
    virtual std::int64_t pointCount() const = 0;
    virtual std::int64_t sampleCount() const { return pointCount(); }
    virtual bool isLoaded() const = 0;
    // The visible range of the trace in seconds.
    virtual vec2<double> visibleTimeRange() const = 0;
    double timeForSampleCount(std::int64_t n) const;

    // ---- parameters and their record
    // native: little-endian (this machine's order); otherwise byte-swapped.
    void paramsToRecord(std::uint8_t* record, bool native) const;
    void paramsFromRecord(const std::uint8_t* record, bool native);
    // The program's default parameters (the record new detectors read).
    static ParamRecord& defaultParams();
    virtual void resetParameters() { paramsFromRecord(defaultParams().data(), true); }
    // Clears a set's events and scan state and converts its times to samples.
    void resetScan(Set& s);
    void resetScanAll();

    // ---- the binary image of a detection
    void toBinary(std::vector<std::uint8_t>& out) const;
    // 0; 256 for fewer than 282 bytes (nothing changed) or truncated events
    // (the parameters stay, every event list is emptied).
    int fromBinary(const std::uint8_t* bytes, std::size_t length);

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
    int draw(kv::Canvas& c, const rectT<double>& rect, double t0, double t1);
    // The event whose peak lies within 4 points across and 10 up or down of
    // the mouse in a view of the given bounds: (set, index), or (-1, -1).
    std::pair<int, int> eventAtMouse(vec2<double> mouse, const rectT<double>& bounds) const;
    // Makes the event under the mouse the current one; whether there was one.
    bool pickEventAt(vec2<double> mouse, const rectT<double>& bounds);

    // Whether baselines and thresholds are drawn; the program's preferences (off by default).
    static std::function<bool()> showBaselinePref, showThresholdPref;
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

private:
    void setToBlock(const Set& s, std::uint8_t* block, bool native) const;
    void setFromBlock(Set& s, const std::uint8_t* block, bool native);
    void runPass(std::int64_t first, std::int64_t last, bool ownBaselines);
};
