#pragma once
// The spike-timing browser of a spike-correlation plot: one unit per ROI trace
// of each plot unit (its spike train, or in trace-statistics mode its trace)
// and one pair unit per pair of ROIs, named after the sequence's time code.
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/spikeTimingBrowser.h"

class SeqPlotWithCorrelation;

class SpikeTimingBrowserSparse : public SpikeTimingBrowser {
public:
    struct Pair {
        std::int32_t list = 0, roiA = 0, roiB = -1;
        SpikeTimingSum* unit = nullptr;
    };

    explicit SpikeTimingBrowserSparse(SeqPlotWithCorrelation* plot) : owner(plot) {}

    // Rebuilds every unit from the plot's detections (or traces in trace
    // mode): 0; 256 without detections outside trace mode (nothing changes).
    int buildSpikeTimingUnits(bool traceMode);
    // Drops every unit and pair record.
    void clear();
    // The unit of sum i.
    SpikeTimingSum& unit(std::size_t i) const { return *sums[i].sum; }
    // The browser's selection (rows naming units) selects the spike items of
    // those units' ROIs in the correlation window.
    void selectionChanged(const std::vector<std::int64_t>& selectedUnits);
    // The view's selection: each row names its sum (a pooled child row its sum too).
    void rowsSelected(const std::vector<std::int64_t>& ids) override;
    // Control 1611 runs the plot's spike detection dialog; whether handled.
    bool doControl(std::int64_t tag);
    bool controlChanged(int tag) override { return doControl(tag) || SpikeTimingBrowser::controlChanged(tag); }

    SeqPlotWithCorrelation* owner;
    std::vector<Pair> pairs;
    std::string fileName;
};
