#pragma once
// The plot of a sparse (point-list) sequence: every point of the image's point
// list is a trace, read straight from the stored frames, one unit per stored
// channel (the first two). A plot of more than 40 points neither opens nor
// draws its traces. Its value axis starts at 0.
#include <memory>
#include <vector>

#include "seqplot/SeqPlotWithCorrelation.h"

#include "seqplot/SparseImageCorrelationCoefficientPlot.h"

struct FlimHist;

class SparseImagePlot : public SeqPlotWithCorrelation {
public:
    static constexpr std::int64_t kMaxPoints = 40;
    using SeqPlotWithCorrelation::SeqPlotWithCorrelation;
    ~SparseImagePlot() override;

    // "create a correlation coefficient plot with a kernel": a new plot whose
    // shared kernel comes from the file chosen in an open panel; the plot is
    // computed and shown, or dropped on Cancel or an unusable kernel (its error
    // shown). 0.
    int createCorrelationCoefficientPlot();
    // Drops one correlation-coefficient plot.
    void removeCorrelationCoefficientPlot(SeqPlotWithCorrelation* p);
    // The same once the current event is handled.
    void dropCorrelationCoefficientPlotLater(SeqPlotWithCorrelation* p) override;
    // The derived-trace children, then the correlation-coefficient plots.
    std::vector<SeqPlot*> childPlots() const override;
    // A child record of kind 1014 makes a correlation-coefficient plot from its
    // block (kept only when the block reads); others as the base.
    int readParamBlock(const std::uint8_t* data, std::size_t length) override;
    // The correlation-coefficient plots made from this plot.
    std::vector<std::unique_ptr<SparseImageCorrelationCoefficientPlot>> coefficientPlots;
    // Expires with the plot, so that a drop queued for later does nothing then.
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // In FLIM mode the utility panel reads out the lifetime fit of the frame
    // under the mouse; then the base's handling.
    bool mouseMoved(const kv::host::Event& e) override;
    // Over the plot area: the photon histogram of the frame block holding the
    // frame at the mouse (its first stored value) is fitted and the panel shows
    // its lifetime, photon count and peak count. Outside it, a read-out shown
    // before gives the panel's FLIM view back to the image, once.
    void showLifetimeReadout(vec2<double> mouse);
    // "fit error"; "%.4g ns " for one component or two of (nearly) equal
    // amplitudes; else "%.3g / %.3g(%ld%%) ns " with both lifetimes and the
    // second amplitude in percent of the first.
    static std::string lifetimeReadoutText(const FlimHist& h);
    // Set while the panel shows a read-out of a sparse plot (one for all of them).
    static bool lifetimeReadoutShown;

    std::int64_t roiCount() const override;
    std::int32_t activeRoi() const override { return -1; }
    bool lastRoiIsBackground() const override { return false; }
    bool valuesAllocated() const override;
    // The points whose values each frame plane stores: those of the point list
    // (its count is the sparse-pixel count, also for a sequence read from its
    // data file) that the plane holds.
    std::int64_t storedPointCount() const;
    bool isRoiShown(std::int64_t roi, int unit) const override;
    float rawValue(std::int64_t point, std::int64_t frame, int unit) override;
    // Whether the image's FLIM lifetimes are shown (FLIM data in display mode 3):
    // a point's value is then the lifetime of its frame block.
    bool isFlimMode() const;
    // The plotted range, once until marked invalid: lifetimes in FLIM mode, the
    // filtered traces when a unit filters, else every stored value (also
    // recorded in the image's current display-range record). A fit tab showing
    // results of other data then recomputes its correlations.
    void computeValueRange();
    // (0, the largest value of the range).
    vec2<double> dataYRange() override;
    int drawPlotArea(kv::Canvas& c, const windowRect* update = nullptr) override;
    int openWindow(bool visible) override;
    int message(messageT* m) override;
    using SeqPlotWithCorrelation::message;
};
