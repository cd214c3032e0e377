#pragma once
// The two spectrum windows of a record window, opened from its Option menu:
// the FFT window (one magnitude spectrum per channel of the sweep as shown)
// and the frequency chart (a time-frequency picture of channel 0 over the whole
// record). Each record window keeps one of each; the windows keep a
// non-owning reference back and clear the record window's reference when they
// go away. What they show is drawn by a view the toolkit side makes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ad/AdFrequencyChart.h"
#include "containers/heapT.h"
#include "foundation/messageT.h"

class AdDialog;

// What a spectrum window's toolkit side does for it.
struct AdSpectraView {
    virtual ~AdSpectraView() = default;
    virtual void show() = 0;
    virtual void redraw() = 0;
};

class AdFFTWindowController {
public:
    explicit AdFFTWindowController(AdDialog& ad);
    ~AdFFTWindowController();
    AdDialog* ad() const { return ad_; }
    // The spectra of every channel (calcChannelSpectra); when they were
    // computed the window is shown and redrawn. False leaves it unchanged.
    bool calcFFT();
    // Closes the window and deletes the controller.
    void close();
    std::vector<heapT<float>> magnitude;
    AdSpectraView* view() const { return view_.get(); }
    static std::function<std::unique_ptr<AdSpectraView>(AdFFTWindowController&)>& makeView();

private:
    AdDialog* ad_;
    std::unique_ptr<AdSpectraView> view_;
};

class AdFrequencyChart : public messageReceiverT {
public:
    // Keeps the record, joins its list of attached windows, takes the stored
    // settings and shows the window.
    explicit AdFrequencyChart(AdDialog& ad);
    ~AdFrequencyChart() override;
    AdDialog* ad() const { return ad_; }
    std::string title() const;
    // The chart's graph: the window's when it has one, else one of its own;
    // its first plot is the chart's plot.
    graph::Graph& graph() { return *graph_; }
    FrequencyChartPlot& plot() { return *plot_; }
    // Shows the chart in the window's graph: its plots give way to the
    // chart's plot (on the graph's first axes), which takes the settings.
    void attachGraph(graph::Graph& g);

    // The settings the window shows and edits (shown ranges, colour-table
    // ranges, widths); stored on close and when the application terminates.
    FrequencyChartSettings settings;
    void putPref() const { settings.store(); }

    // The segment spectra again when they are stale (timeWidth changed, record
    // switched, the channel's filter changed).
    void loadIfNeeded();
    // Marks the segment spectra stale (the record's samples are others now) and redraws.
    void reload();
    // Computes the colour indices of a width x height plot area for the shown ranges.
    void computeImage(int width, int height);
    // The ends of the record window's shown time range (the two grey lines).
    std::pair<double, double> shownTimeRange() const;

    // ---- controls
    void timeWidthAction(double seconds);
    void freqWidthAction(double hz);
    void lutViewChanging(double low, double high);
    void optimizeLUT();

    // 31059 about its record redraws, 31058 reloads and redraws (both 0); 30005 stores the settings.
    int message(messageT* m) override;
    // Its own window closes: settings stored, list left, reference cleared, controller deleted.
    void windowWillClose();
    AdSpectraView* view() const { return view_.get(); }
    static std::function<std::unique_ptr<AdSpectraView>(AdFrequencyChart&)>& makeView();

private:
    void redraw();
    AdDialog* ad_;
    std::unique_ptr<graph::Graph> ownGraph_;
    graph::Graph* graph_ = nullptr;
    FrequencyChartPlot* plot_ = nullptr;
    std::unique_ptr<AdSpectraView> view_;
};
