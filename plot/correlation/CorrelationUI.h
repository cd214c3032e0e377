#pragma once
// The correlation window's model: the correlations of the traces of a data
// source (the units of a sequence, the channels of an A/D record), its result
// browser with a selection, its scanning settings and its busy state. A data
// source derives from CorrelationUIonline and answers the source operations
// (names, timing, totals, whether its results still match the data); the
// window computes one autocorrelation curve per unit and channel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

class CorrelationUI {
public:
    // One row of the result browser. Spike items (the spike train of a ROI in a
    // unit) have first -1, second and third 0, fourth -1 and no sub-index (-1).
    struct Item {
        std::int32_t first = 0, second = 0, third = 0, fourth = 0;
        std::int32_t roi = 0, unit = 0, sub = -1;
        bool selected = false;
        bool isSpike() const { return first == -1 && second == 0 && third == 0 && fourth == -1 && sub == -1; }
        static Item spike(std::int32_t roi, std::int32_t unit) { return {-1, 0, 0, -1, roi, unit, -1, false}; }
    };
    // One computed autocorrelation: G(k) = <dx(t) dx(t + k)> / <x>^2 at the
    // lags k * intervalMs, k = 1 .. lags (NaN for a trace of mean 0).
    struct Curve {
        std::int32_t unit = 0, channel = 0;
        double intervalMs = 0, mean = 0;
        std::vector<double> g;
    };
    // The scanning settings kept with the plot's stored settings.
    struct ScanningSettings {
        bool on = false;
        double lineN = 0, lineOffset = 0, secondWindowOfsMs = 0;
        std::int32_t frameNForCount = 0;
    };
    // The settings' preference keys, in the order switch, line N, line offset,
    // frame N for count, second window offset.
    static const char* const scanningPrefKeys[5];

    virtual ~CorrelationUI() = default;

    // ---- the data source
    virtual std::string sourceName() const { return std::string(); }
    virtual std::string unitName(std::int64_t unit, bool fileNameForm) const;
    // The sum of a unit's samples in a channel; -1 for none.
    virtual double channelTotal(std::int64_t unit, std::int64_t channel) const;
    virtual std::int64_t sourcePointCount() const { return 0; }
    // Whether the results were computed from the data the source holds now.
    virtual bool isUpToDate() const { return !curves.empty(); }
    virtual bool sourceHasData() const { return true; }
    virtual double minimumLag() const { return 0.001; }
    virtual double maximumLag() const { return 100000; }
    // Computes the correlations from the source; the default only marks the window busy.
    virtual int computeCorrelations()
    {
        computing = true;
        return 0;
    }
    virtual void lockSource() {}
    virtual void unlockSource() {}
    // The window asks its source to draw again.
    virtual void redrawRequest() {}
    // The browser's selection changed (by the user or by setSelection).
    virtual void selectionChanged() {}
    // Switches between spike correlation and autocorrelation.
    virtual void setSpikeMode(bool on) { spikeMode = on; }

    // ---- the results
    // Computes an autocorrelation curve per (unit, channel) of the list, the
    // trace of each read through sampleAt (n samples), at lags up to
    // maxLagMs (at most n - 1 lags); replaces the results and reloads the browser.
    using TraceReader = std::function<std::vector<double>(std::int64_t unit, std::int64_t channel)>;
    void correlate(const std::vector<std::pair<std::int64_t, std::int64_t>>& unitChannels, const TraceReader& trace,
                   double intervalMs, double maxLagMs);
    void clearResults();
    // Rebuilds the browser: one item per curve (first = unit, second =
    // channel), then in spike mode the spike items the source names.
    void reload();
    // The spike items listed in spike mode, as (ROI, unit); none by default.
    virtual std::vector<std::pair<std::int32_t, std::int32_t>> spikeItems() const { return {}; }

    // ---- the browser
    // The last item equal to the given spike item; -1 for none.
    std::int64_t findSpikeItem(std::int32_t roi, std::int32_t unit) const;
    bool anySelected() const;
    // Deselects every row, then selects the given rows; tells selectionChanged.
    void setSelection(const std::vector<std::int64_t>& rows);
    // The selected rows, or every row when none is selected.
    std::vector<std::int64_t> selectedOrAllItems() const;
    bool isSpikeTimingTabShown() const { return visible && tabIndex == 2; }
    bool isFitTabShown() const { return visible && tabIndex == 1; }

    std::vector<Curve> curves;
    std::vector<Item> items;
    ScanningSettings scanning;
    // The stored correlation record read with the plot's settings, kept as read
    // so that it is written back unchanged.
    std::vector<std::uint8_t> storedRecord;
    std::int32_t tabIndex = 0;
    bool visible = false, spikeMode = false, computing = false, reloadPending = false;
};

// A correlation window fed by a data source that keeps running (a sequence, an A/D record).
class CorrelationUIonline : public CorrelationUI {
public:
    // Closes the window on behalf of its source.
    virtual void closeWindow() { visible = false; }
};

} // namespace kv
