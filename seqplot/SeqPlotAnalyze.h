#pragma once
// The analysis layer of the sequence plots: the measures of the ROI traces in
// time windows (baseline, maximum and minimum with duration, rise and decay,
// the steepest slope, a fit, two sets of statistics and a threshold event
// detection), their report, the bands and marks drawn on the plot and the fit
// curves sent along with the plot to Igor Pro.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "platform/value.h"
#include "seqplot/SeqPlotBase.h"

namespace kv {
struct Color;
}

class SeqPlotAnalyze : public SeqPlotBase {
public:
    struct PeakWindow {
        bool enabled = true;
        double from = 1, to = 2;
        float averageBefore = 2, averageAfter = 2;
    };
    struct TimeWindow {
        bool enabled = false;
        double from = 0, to = 0;
    };
    struct StatWindow {
        bool average = false, stdev = false, sem = false, rms = false;
        double from = 0, to = 2;
        bool any() const { return average || stdev || sem || rms; }
    };
    // The settings of every analysis, shared by all plots for the run of the program.
    struct AnalyzeSettings {
        PeakWindow max, min;
        bool showPeakFrame = true;
        bool showPeakTime = true;
        bool durationEnabled = false;
        double durationLevel = 0.5;
        bool riseEnabled = false;
        double riseLevels[2] = {0.1, 0.9};
        bool decayEnabled = false;
        double decayLevels[2] = {0.1, 0.9};
        TimeWindow baseline{true, 0, 10};
        TimeWindow slope{false, 1, 2};
        float slopeWindow = 10.0f;
        bool fitEnabled = false;
        std::int32_t fitType = 1;  // 1 single exponential, 2 double exponential, 3 straight line
        double fitFrom = 0, fitTo = 1;
        StatWindow stat1, stat2;
        bool eventEnabled = false;
        double eventThreshold = 1.0;
        double eventBaselineLength = 5.0;
        bool stepToNextElement = false;
    };
    static AnalyzeSettings settings;

    struct PeakResult {
        double value = 0;
        std::int64_t frame = 0;
        double durationStart = 0, durationEnd = 0;
        double riseFirst = 0, riseSecond = 0, decayFirst = 0, decaySecond = 0;
    };
    struct EventParam {
        float startTime = 0, duration = 0, baseline = 0, meanAmplitude = 0, peakAmplitude = 0;
    };
    struct AnalyzeResult {
        PeakResult minPeak, maxPeak;
        float baseline = 0;
        // (start time, start value), (time span, value change) of the steepest window.
        lineT<vec2<double>> slopeLine;
        bool fitValid = false;
        float fitCoefficients[5] = {0, 0, 0, 0, 0};
        listT<EventParam> events{0, 1000};
        // Named results for the event ensembles ("baseVal", "peakVal", "lapseFrame", ...).
        kv::Value values = kv::Value::dictionary();
    };

    using SeqPlotBase::SeqPlotBase;

    // One result per ROI of the last analysis; empty without one.
    refsT<AnalyzeResult> results;
    bool dialogOpen = false;
    std::int64_t fitFirstFrame = 0, fitLastFrame = 0;
    // The report of the last analysis (also when it went to the clipboard).
    std::string lastReport;

    // "Analyze..." (31008): the dialog, then the measures and their report. 0
    // after a report, 257 when the dialog was cancelled, 256 without a ROI.
    int analyze();
    // The dialog of an analysis; installed with the plot windows (none: the
    // settings are taken as they are, as if OK had been pressed). Answers the
    // code that ended it: 1 OK, 2 Cancel, 90 report to the clipboard.
    static std::function<long(SeqPlotAnalyze&, bool& modified)> runDialog;
    // Moves every window that does not overlap the displayed time range by at
    // least three frame intervals into it (the slope window stays).
    void moveWindowsIntoView();
    // The measures of every ROI with the current settings and their report;
    // copyToClipboard selects where the report goes. 256 without a ROI.
    int measure(bool copyToClipboard);

    // 31257 drops the results; others go to the lower layers.
    int message(messageT* m) override;
    using SeqPlotBase::message;

    // The band of every enabled measure window behind the traces (while the
    // dialog is open or results exist), after the sequence's own background marks.
    void drawRangeBands(kv::Canvas& c, const windowRect& r, bool drawBands);
    // The dashed marks of the results in front of the traces.
    void drawResultMarks(kv::Canvas& c, const windowRect& r);
    // The values of a slope line at two times; NaN for a line of slope 1e37 or more.
    static std::pair<double, double> slopeLineValues(const lineT<vec2<double>>& line, double ta, double tb);
    // The fit curves, the time-constant box and the fit band sent to the top Igor
    // graph after the plot's waves of that base name; 0 when there is nothing to send.
    int exportFitsToIgor(const std::string& baseName);

    // The band colour of a measure (0 maximum ... 6 statistics 2), alpha 0.25,
    // darker for the dark appearance.
    static kv::Color bandColor(int measure, bool dark);
    // The shown unit of the image's time-unit code: its name and seconds per unit
    // (single precision); outside -4..3 seconds with an empty name.
    static std::pair<std::string, float> displayUnit(std::int32_t code);
    // Decimals for a span: 3 for one of at most 1e-15, else max(0, 3 - trunc(log10 span)).
    static int decimalsFor(double span);

    // The straight line a + b x through m points by least squares: b = 1e37 and
    // a = 0 when the determinant is 0 (also without points), b = +-1e30 for a
    // determinant of at most 1e-37.
    static std::pair<double, double> lineFit(const double* x, const double* y, std::int64_t m);

    // The frames of a window over the plot's frame range (bounds as given, at
    // single precision), excluded frames trimmed from both ends.
    std::pair<std::int64_t, std::int64_t> windowFrames(double from, double to);

    // The statistics of each ROI in the two statistics windows (reported only).
    struct RoiStats {
        struct Stat {
            double average = 0, stdev = 0, sem = 0, rms = 0;
        };
        Stat stat[2];
    };
    std::vector<RoiStats> roiStats;
    // The residual rms of the last exponential fit of the analysis.
    double lastFitRms = 0;
    // The report of the results and statistics with the current settings.
    std::string report();

private:
    void measureRoi(std::int64_t roi, const float* v, AnalyzeResult& r, RoiStats& stats);
    kv::Color resultColor(std::int64_t roi) const;
    std::vector<double> times_;
    std::vector<std::uint8_t> excluded_;
    bool timesSorted_ = false;
};
