#pragma once
// The grid of an ensemble plot window as the model sees it: its columns (all
// events, then one per cluster), the cluster selection of a column, the
// index of a plot, the bins that fit a histogram's values and those that
// follow a scrolled axis; and the menus of the two parameter panels.
#include <cstdint>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"

namespace ensemblePlotGrid {

// The columns: 1, or 1 + the clusters of the analysis the plot shows.
std::int32_t graphColN(const EventEnsemblePlot& plot, std::int32_t waveformClusterN, std::int32_t eventParamClusterN);
// (waveform cluster, event-parameter cluster) of column c; -1 selects all.
vec2<int> clusterIDsForColumn(const EventEnsemblePlot& plot, std::int32_t c);
inline std::int32_t plotIndexInGraph(std::int32_t c, std::int32_t r, std::int32_t columns) { return c + r * columns; }

// Bins that cover min .. max with a margin of a thousandth of the width.
void optimizeHistogramBins(EventEnsemblePlot& plot, double min, double max);
// The most bins a histogram takes (the bin-count field's range).
inline constexpr std::int64_t kMaxHistogramBins = 65535;
// A histogram's x axis now shows s .. e: the bins grow to cover it, to the
// right up to 1000 bins, to the left in whole bins up to kMaxHistogramBins.
// Whether the bins changed.
bool histogramAxisChanged(EventEnsemblePlot& plot, double s, double e);

} // namespace ensemblePlotGrid

// One item of a parameter panel's plot-type menu.
struct EnsemblePlotTypeItem {
    std::string title, key;
    bool on = false;
};
// The plot-type menu of the main panel (isMain) or of the compared panel.
std::vector<EnsemblePlotTypeItem> plotTypeMenuItems(const EventEnsemble& e, const EventEnsemblePlot& plot, bool isMain);
// The titles of the event-set menu.
std::vector<std::string> eventSetMenuTitles(const EventEnsemble& e, bool isMain);
// Whether the panel shows its sub-plot-type popup for a plot type.
bool showsSubPlotType(const std::string& plotType);

// One histogram of row 0 of the grid: a period's values of one column binned.
struct EnsembleHistogramSeries {
    std::int64_t period = 0;
    std::int32_t column = 0;
    std::vector<double> bins;
    // The values binned.
    std::vector<float> values;
    float start = 0, width = 0, end = 0;
    std::string name;
};
// The histograms of the grid's row 0: every period in use (from period 1
// for "deltaFreq", whose period 0 is the baseline) and every column with
// values, the bins first fitted to all the values when optimize is set.
// Empty when no period is in use.
std::vector<EnsembleHistogramSeries> histogramSeries(EventEnsemblePlot& plot,
                                                     const std::vector<const EventEnsembleExp*>& exps,
                                                     std::int32_t columns, bool optimize);
