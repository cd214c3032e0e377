#pragma once
// AdPeakPlot: the peak plot of an A/D record window. For each analysed sweep
// of the record's data file it keeps a unit (the lapse since the first
// plotted sweep and the value and baseline of each of the record's four
// peaks) and draws them against time; a dashed marker stands at the sweep on
// display and can be dragged to another sweep. Its log text is a table of the
// units and of their statistics over fixed time windows; AdPeakPlotIgor sends
// it to Igor Pro.
//
// Statuses: 0; 256 nothing to plot or draw, a window length below one second;
// 257 cancelled; 266 message stored; -108 no memory.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "plot/graph/PlotWindow.h"

class AdPeak;

// One plotted sweep.
struct AdPeakPlotUnit {
    std::uint8_t missing = 0;  // bit k: peak k has no value
    std::uint16_t lapse = 0;   // seconds since the plot's origin, low 16 bits
    float base[4] = {};
    float peak[4] = {};
    char dataId[11] = {};
    std::int64_t recordPosition = 0;
    bool isMissing(int k) const { return (missing >> k) & 1; }
};

class AdPeakPlot : public PlotWindowT {
public:
    static constexpr std::int64_t msgRangesChanged = 31066;
    static constexpr std::int64_t msgOwnerQuery = 31056;
    static constexpr std::int64_t msgRedraw = 31062;

    struct Range {
        double peakMin = 0, peakMax = 0, baseMin = 0, baseMax = 0;
    };
    struct Stat {
        double sum = 0;
        std::int64_t count = 0;
        double sumOfSquares = 0;
        double mean() const { return count ? sum / double(count) : 0; }
        // The population form, its root taken of max(0, ...) so rounding never gives NaN.
        double standardDeviation() const;
        double coefficientOfVariation() const;
    };
    struct AnalyzeForTimeWindowRec {
        std::int32_t windowStart = 0;
        Stat peak[4], base[4];
    };
    using WindowList = std::vector<std::unique_ptr<AnalyzeForTimeWindowRec>>;

    // The settings of a note: what the note dialog asks (the sweep ID that
    // names time zero, or time zero in seconds) and the note preferences.
    struct NoteRequest {
        std::string timeZeroId;
        std::int32_t timeZeroSeconds = 0;
    };

    explicit AdPeakPlot(AdPeak* owner = nullptr);
    ~AdPeakPlot() override;

    void reset();
    // Makes the window (once) and shows or hides it with the title, or "%@
    // peak plot" with the data file's name. A new window is startSize large
    // and opens beside its record's window.
    int openWindow(bool show, const std::string& title = {});
    // Room for the four peak axes on the left, the four baseline axes on the
    // right, the time labels and the hover lines, and the fifteen stability
    // fields under the graph.
    static constexpr vec2<double> startSize{600, 340};
    // Appends the unit of the record's current sweep.
    int addUnit(AdPeak& record);
    void resetRanges(int k);
    void autoscaleY() override;
    int unitIndexAtTime(double seconds) const;

    // The value and baseline a peak of the record gives for the unit, none
    // when the peak has no value.
    static std::optional<std::pair<double, double>> peakValues(const AdPeak& record, int k, bool levelBaseline);

    // ---- note output and time windows
    // Fills text with the note output, asking first for time zero
    // (noteDialog): 0, or 257 when cancelled.
    int noteText(std::string& text);
    // The note for the answers of the dialog; 256 with a message for a
    // window length below one second.
    int noteTextFor(const NoteRequest& request, std::string& text);
    // The windows of length g seconds from time zero z; present[k] tells
    // whether a window holds a value of peak k. g below one second gives no
    // window and status 256 with "The time window must be at least 1 second.".
    WindowList analyzeForTimeWindow(double g, double z, std::array<bool, 4>& present, int* status = nullptr) const;
    // Seconds from the data file's first record to the first record whose
    // data ID matches id (right-aligned, '?' for the free places); 0 when
    // none matches, the file cannot be read or id is longer than 10 characters.
    double timeZeroFromId(const std::string& id) const;
    // The EPSP offset added to peak 1's values when it is switched on.
    static double epspOffset();

    // ---- the stability read-out (on-line sweeps)
    static constexpr int stabilityBins = 15;
    static constexpr long stabilityFirstTag = 10001;
    // The first measured value of the sweeps of the last 30 minutes in bins of
    // 120 s by their age at `now` (bin 0 the newest), each bin's mean as a
    // percentage of the mean of bins 0 to 2 (an empty bin 0). None unless bins
    // 0, 1 and 2 all hold sweeps and their mean is positive.
    std::optional<std::array<double, stabilityBins>> stabilityPercent(std::int64_t now) const;
    // Shows them in the fields 10001 (the oldest bin) to 10015 (the newest),
    // red within 95 to 105 %, else blue; nothing changes when there are none.
    void showStability(std::int64_t now);

    // ---- drawing and the marker
    int drawPlot(const windowRect& rect) override;
    windowRect plotFrame() override;
    double markerX(const windowRect& r) const;
    // The unit a marker dragged to x selects, -1 for none.
    int unitForMarkerAt(const windowRect& r, double x) const;
    // Moves the owner to the unit a marker at x selects: true when the sweep changed.
    bool dragMarkerTo(const windowRect& r, double x);

    // ---- window
    // The eight value axes of the graph: ranges, labels and units from the
    // peaks, or (after the user changed an axis) the axes' ranges into the peaks'.
    void updateDispRange(graph::Graph& graph, bool& scaleChanged) override;
    bool mouseDown(const kv::host::Event& e) override;
    bool mouseDragged(const kv::host::Event& e) override;
    void mouseUp(const kv::host::Event& e) override;
    // Set from a press on the marker to the release. The cursor shows the open
    // hand over the marker, the closed hand while it is dragged, else the arrow.
    static bool markerDragging;
    int message(messageT* m) override;
    void requestClose() override;
    bool canClose() override { return true; }
    bool mouseMoved(const kv::host::Event& e) override;
    void activate(bool becameMain) override;
    vec2<double> displayedXRange() override { return {timeStart, timeEnd}; }
    void setDisplayedXStart(double v) override { timeStart = v; }
    void setDisplayedXEnd(double v) override { timeEnd = v; }
    vec2<double> dataXRange() override { return {timeStart, timeEnd}; }
    std::string xUnitText() override { return "s"; }
    void showAllX() override;
    vec2<double> dataYRange() override;

    // The value axes: label, unit, range and whether each of the eight is shown
    // (axes 0..3 peaks, 4..7 baselines).
    struct ValueAxis {
        std::string label, unit;
        double start = 0, end = 0;
        bool shown = false;
        std::optional<vec2<double>> dataRange;
    };
    std::array<ValueAxis, 8> valueAxes() const;
    // The user set axis k (0..7) to start .. end.
    void axisRangeChanged(int k, double start, double end);

    // Hooks of the owning record window: its activation (refreshes the peak
    // dialog) and the loading of the sweep at a record position.
    std::function<void()> ownerActivated;
    std::function<int(std::int64_t position)> showSweepAt;
    // The note dialog: fills the request from its fields; false when cancelled.
    static std::function<bool(AdPeakPlot&, NoteRequest&)> noteDialog;
    // Makes the window's controller; installed by the toolkit side.
    static std::function<bool(AdPeakPlot&)>& controllerFactory();

    // ---- fields
    std::int32_t enabled = 0;
    AdPeak* owner;
    std::vector<AdPeakPlotUnit> units;
    std::int64_t origin = 0;
    double timeStart = 0, timeEnd = 1800;
    std::array<Range, 4> ranges;
    std::optional<vec2<double>> hoverPoint;  // the mouse in the core view, for the hover text
    bool hoverOnScreen = true;
    windowRect headlessRect{0, 0, 400, 200};
    std::array<std::optional<vec2<double>>, 8> drawnDataRange;

private:
    void announceRanges(int k);
};

// The lapse text "%2d:%2d:%2d" of a number of seconds, hours modulo 100.
std::string peakPlotLapseText(std::int64_t seconds);
// The local date and time of a time stamp as "MM/DD/YYYY hh:mm:ss".
std::string peakPlotDateText(std::int64_t unixSeconds);
