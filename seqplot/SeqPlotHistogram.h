#pragma once
// The histogram window of a sequence plot: one histogram per ROI of the plot's
// values over all its frames (excluded frames left out), drawn as bars (or as
// cumulative lines) in one graph. The values are taken once, when the window
// is made; the bin count, width and start, the normalisation and the
// cumulative display are remembered in the preferences.
#include <functional>
#include <memory>
#include <vector>

#include "containers/geometry.h"
#include "platform/attributedText.h"

class SeqPlotBase;
namespace kv::host {
class Window;
}
namespace graph {
class Graph;
}

class SeqPlotHistogram {
public:
    // Takes the plot's values and colours and reads the settings; bins that
    // hold none of the values are optimised.
    explicit SeqPlotHistogram(SeqPlotBase& plot);

    // The bins of one ROI's values: none for a width of 0 or less; a value's bin
    // is the truncation of (v - start) / width; cumulative bins add the values
    // below the first bin and every bin before; normalised ones are shares of n.
    static std::vector<float> binValues(const std::vector<float>& values, int binN, float binW, float binStart,
                                        bool normalize, bool cumulative);

    // Redraws the histograms into the graph (when there is one) and stores the settings.
    void update();
    // Bin width and start from the value range for the bin count, then update().
    void optimize();
    // Whether a bin holds any of the values.
    bool binsHoldAnyValue() const;

    // Makes the window of a plot's histogram; installed by the Qt side (none:
    // the histogram is computed without a window).
    static std::function<void(std::unique_ptr<SeqPlotHistogram>)> windowMaker;
    // "Create histogram": a histogram window of the plot that then lives on its own.
    static int open(SeqPlotBase& plot);

    std::vector<std::vector<float>> dat;
    vec2<float> minmax{0, 0};
    int binN = 50;
    float binW = 1, binStart = 0;
    bool isHistoNormalize = false, isHistoCumulative = false;
    std::vector<kv::Color> colors;
    kv::host::Window* plotWindow = nullptr;  // the plot's window as the histogram is made
    graph::Graph* graph = nullptr;  // the window's graph
    std::function<void()> redraw;   // redraws the window's graph view
};
