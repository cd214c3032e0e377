#pragma once
// AdPeak: the layer of an A/D record that carries peak analysis. It owns four
// peaks (AdPeak::Peak), each a measurement definition (channel, measure type,
// baseline and measure windows, averaging widths) with its latest result; they
// travel in the 192-byte peak block at bytes 268..459 of the A/D header.
//
// Times are ms from the sweep's first sample. With I the sampling interval in
// ms (1 when not positive), a width of w tenths of a ms spans trunc(w 0.1 / I)
// points and a window [start, start + width] the samples trunc(start / I) ..
// trunc((start + width) / I).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ad/AdConv.h"
#include "containers/listT.h"

namespace kv {
class Canvas;
struct CanvasRect;
}

// An RGB colour of three 16-bit components, red first.
struct PeakColour {
    std::uint16_t red = 0, green = 0, blue = 0;
    bool operator==(const PeakColour&) const = default;
};

// The peak colours shared by every record: peak i of each record points at
// entry i of both tables.
std::array<PeakColour, 4>& sharedPeakColours();
std::array<PeakColour, 4>& sharedBaseColours();
// Puts both tables back to their defaults.
void resetSharedPeakColours();

// The export settings of the peak plot's Igor export (one for the program),
// stored as a 292-byte record in the machine's byte order.
struct PeakPlotExportSettings {
    static constexpr int recordSize = 292;
    std::int16_t exportRaw = 1, rawGraphInLayout = 1, exportMean = 1, meanGraphInLayout = 1, exportStd = 1;
    std::int16_t colourMode = 1;    // 0 black traces, 1 the peaks' colours
    std::int16_t timeZeroMode = 0;  // 0 none, 1 the sweep named by timeZeroId, 2 timeZeroSeconds
    char timeZeroId[20] = {};
    std::int32_t timeZeroSeconds = 0;
    std::int16_t windowSeconds = 300;
    std::int16_t skipPeak[4] = {}, skipBase[4] = {};
    char peakLabels[4][20] = {"peak1", "peak2", "peak3", "peak4"};
    char baseLabels[4][20] = {"base1", "base2", "base3", "base4"};
    std::int16_t saveMeanTable = 0, copyMeanTable = 0;

    void write(std::uint8_t* record) const;
    void read(const std::uint8_t* record);
};
PeakPlotExportSettings& sharedPeakPlotExportSettings();

// The 428-byte preference record of the peak defaults: the two colour tables,
// the export settings and a stored rectangle (top, left, bottom, right).
struct PeakDefaultsRect {
    double x = 50, y = 100, width = 200, height = 400;
};
PeakDefaultsRect& peakDefaultsRect();
constexpr int peakDefaultsRecordSize = 428;
void savePeakDefaults(std::uint8_t* record);
void loadPeakDefaults(const std::uint8_t* record);

// The start index and size of the largest rise (rising) or fall between
// samples span apart, the first of equal ones; (0, 0) when span > count - 1.
std::pair<std::int64_t, std::int64_t> maxDifferenceOverSpan(const std::int16_t* s, std::int64_t count,
                                                            std::int64_t span, bool rising);

class AdPeak : public virtual AdConv {
public:
    static constexpr int peakCount = 4;
    static constexpr int blockSize = 192;
    static constexpr int blockOffset = 268;  // in the A/D header
    static constexpr int entrySize = 36;

    // Measure types.
    enum Type : std::int32_t {
        negativePeak = 0, positivePeak = 1, level = 2, mean = 3, ratioTrace = 4, fit = 5, risingSlope = 6,
        fallingSlope = 7, absolutePeak = 8, peakRatio = 9, eventCount = 10
    };

    class Peak {
    public:
        struct TimeWidth {
            const AdPeak* record = nullptr;
            std::uint16_t width = 20;  // 0.1 ms
            double ms() const { return width * 0.1; }
            std::int64_t points() const;
        };
        struct TimeWindow {
            const AdPeak* record = nullptr;
            double start = 0, width = 10;  // ms
            std::int64_t first() const;
            std::int64_t last() const;
        };

        explicit Peak(AdPeak* owner, int index);

        // The channel lies in the record, the type is 0..10, and the windows
        // the type uses do not end before they start.
        bool isValid() const;
        // Measures the loaded sweep: 0 (also for a frozen peak and for the
        // types that measure nothing), 256 when not valid, not loaded or a
        // slope window of fewer than two samples, the fit's or the event
        // count's status.
        int measure();
        int fitMeasureWindow();
        // The peak's value in the channel's units.
        double value() const;
        // The baseline value the peak plot shows: 0 for a level, 1/k2 of a
        // double-exponential fit (0 when k2 is 0), else the baseline in units.
        double baselineValue(bool levelToo = false) const;
        // The record's channel of the peak, none when it has no valid channel.
        const AdConv::Channel* channelRecord() const;
        // The fitted curve at t ms.
        double fitCurveAt(double t) const;
        // Draws the peak over its sweep in the plot rectangle R of a flipped
        // view: the windows (stippled through the 8-byte patterns when given),
        // and the results of the sweep on display (measured first when asked).
        void draw(kv::Canvas& c, const kv::CanvasRect& R, const std::uint8_t* measurePattern,
                  const std::uint8_t* basePattern, bool drawWindows, bool drawResults, bool remeasure);
        // The ratio of channel 0 over channel 1 between ratioMin (bottom) and ratioMax (top).
        void drawRatioTrace(kv::Canvas& c, const kv::CanvasRect& R, const std::uint8_t* pattern);

        AdPeak* owner;
        std::int64_t peakIndex = 0;
        std::int16_t baseLevel = 0;
        std::int16_t peakLevel = 0;
        std::int32_t channel = -1;
        std::int32_t type = absolutePeak;
        std::int32_t fitKind = 0;  // 0 single, 1 double exponential, 2 straight line
        double fitCoefficients[5] = {};
        std::int32_t keptWord = 0;
        bool manual = false;
        bool frozen = false;
        bool measuredOk = true;
        TimeWidth preWidth, postWidth;
        TimeWindow measureWindow, baseWindow;
        double ratioMin = 0, ratioMax = 3;
        listT<int> eventPositions{0, 1000};
        PeakColour* peakColour;
        PeakColour* baseColour;

    private:
        // Running-mean search of the highest (or lowest) mean: its value and centre sample.
        bool runningMean(const std::int16_t* s, std::int64_t P, std::int64_t first, std::int64_t n, bool maximum,
                         std::int16_t& best, std::int64_t& centre) const;
        void completed();
    };

    explicit AdPeak(std::uint16_t boardType = 0, std::uint16_t kind = 6, std::int32_t version = 100);
    ~AdPeak() override;

    // Samples per ms-interval: the record's interval of one channel in ms (1 when not positive).
    double intervalMs() const;

    // ---- record operations
    void resetIdentity() override;  // resetDefaults: the record part, then the peaks
    void paramsToRecord(std::uint8_t* header) override;
    int paramsFromRecord(const std::uint8_t* header) override;
    // writeFileHeader / readFileHeader.
    void packHeader(std::uint8_t* header) override;
    int unpackHeader(const std::uint8_t* header) override;
    void peaksToBlock(std::uint8_t* block) const;
    int peaksFromBlock(const std::uint8_t* block, bool keepFrozen);
    virtual int countEvents(Peak& peak);
    virtual bool isOfflineRecord() const { return true; }
    virtual void peakPanelsChanged() {}

    // Measures every valid peak (the others get measuredOk cleared): 0 when at
    // least one was measured, else 256.
    int measureAllPeaks();

    Peak& peak(int i) { return *peaks[std::size_t(i)]; }
    const Peak& peak(int i) const { return *peaks[std::size_t(i)]; }

    std::vector<std::unique_ptr<Peak>> peaks;
    bool smoothSlope = true;
    std::int32_t measuredRecordId = 0;
    bool keptFlag = false;

private:
    void resetPeaks();
    void readOldPeakArea(const std::uint8_t* header);
};

// Time forms of the peak block: long (int32) keeps microseconds up to
// 1,000,000 ms, short (int16) up to 30 ms.
std::int32_t peakTimeLong(double t);
std::int16_t peakTimeShort(double t);
double peakTimeFromLong(std::int32_t v);
double peakTimeFromShort(std::int16_t v);
