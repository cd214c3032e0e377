#pragma once
// The model of the sequence histogram window: one histogram panel per channel panel
// of the image's display mode, each binning the current frame's values of its
// channel, either over the whole frame (one series) or per ROI (one series per
// ROI, in the ROI's colour), with the colour strip that maps the channel's display
// range and colour table onto the histogram's x axis. The window reaches the
// sequence through HistogramSequence, so panels, series and strip work without a
// window.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plot/graph/histogram.h"

namespace seqhisto {

// The sequence as the histogram window sees it.
class HistogramSequence {
public:
    virtual ~HistogramSequence() = default;
    // Channel panels of the current display mode.
    virtual int panelCount() const = 0;
    virtual std::int64_t roiCount() const = 0;
    // Points of a sparse (scan-point) image; 0 for other images.
    virtual std::int64_t scanPointCount() const = 0;
    // The display mode is a computed (ratio-type) one; the display pixel type.
    virtual bool computedDisplayMode() const = 0;
    virtual int displayPixelType() const = 0;
    // The display range (low, high) of the channel shown in a panel.
    virtual std::pair<double, double> displayRange(int panel) const = 0;
    // Calls the block with every value of ROI r (the whole frame when r is not a
    // valid ROI index) of the current frame in the panel's channel.
    virtual void forEachRoiPixelValue(std::int64_t roi, int panel, const std::function<void(std::int64_t, double)>& block) const = 0;
    // The sequence's ROI colour entry i (16-bit red, green, blue), none without one.
    virtual std::optional<std::array<std::uint16_t, 3>> roiColor(std::int64_t i) const = 0;
};

// The bin count a new panel proposes: the typed field value when not 0, else the
// preference "SeqImageHistogram_winN" (100, stored when missing), read within
// 1 ... 65535 and raised to at least 5.
std::int64_t histWinN(std::int64_t fieldValue);

// The number of series: the scan points of a sparse image without ROIs; else 1 for
// the entire image, else one per ROI (at least 1).
std::int64_t seriesCount(const HistogramSequence& seq, bool entireImage);
// Bins have integer width unless the mode is computed or the pixels are float (6).
bool integerBins(const HistogramSequence& seq);
// The series colours drawn: one default colour (none here) for the entire image or
// a sequence without ROIs, else one per ROI.
std::vector<std::optional<kv::Color>> seriesColors(const HistogramSequence& seq, bool entireImage);

// One band of the colour strip: from x0 to x1 in the colour of a level.
struct StripBand {
    double x0, x1;
    int level;
};
// The bands of the strip between the x axis's frame edges L and R for the display
// range lo ... hi over the axis's displayed range (start s, width w). Inverted
// tables give level k the colour of entry 255 - k; level is that entry. Band
// edges lie on whole view points.
std::vector<StripBand> stripBands(double L, double R, double lo, double hi, double s, double w, bool inverted);

// One histogram panel: its channel panel index and its histogram, in the graph
// of the view that shows it, or in a graph of its own without a view.
struct Panel {
    explicit Panel(int index, graph::Graph* shown = nullptr);
    int panelIdx;
    std::unique_ptr<graph::Graph> ownGraph;
    graph::Graph& graph;
    graph::Histogram* histo;
    bool dirty = true;
    bool hidden = false;
};

class SeqHistogram {
public:
    explicit SeqHistogram(const HistogramSequence* seq) : seq_(seq) {}

    // Adds panels up to the channel count (never removes any) and hides the surplus.
    void setupPanels();
    // Binds a new panel's histogram to its channel's display range and loads it.
    void initPanel(Panel& panel);
    // Gathers the values of the current frame into a panel's histogram; false when
    // the panel lies beyond the channel count.
    bool loadData(Panel& panel);
    // The bin count typed into the window's field, applied to every visible panel.
    void binCountEntered(std::int64_t k);
    // Frame rendered or data changed: every panel is recomputed before drawing.
    void markDirty();
    // The name a panel's graph is exported to Igor Pro under: the window title, or
    // "title-n" (n counted from 1) when the image shows more than one channel panel.
    std::string igorExportName(const std::string& title, const Panel& panel) const;
    // Export to Igor Pro: every visible panel's graph goes to the exporter under its
    // name; the window answers 0 whatever the exports answer (each shows its own alert).
    using GraphExporter = std::function<std::int64_t(graph::Graph&, const std::string& name)>;
    std::int64_t exportToIgor(const std::string& title, const GraphExporter& exporter);

    std::vector<std::unique_ptr<Panel>> panels;
    // The graph a new panel's histogram goes into (the window's graph view); none: the panel's own.
    std::function<graph::Graph*(int index)> panelGraph;
    bool entireImage = false;
    std::int64_t fieldValue = 0;

private:
    const HistogramSequence* seq_;
};

} // namespace seqhisto
