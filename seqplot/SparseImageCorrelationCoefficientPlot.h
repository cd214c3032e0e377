#pragma once
// The correlation-coefficient plot of a sparse-image plot: for every point and
// plotted channel, a kernel (a short template time course in ms) slides along
// the point's trace and the plot shows, frame by frame, the Pearson coefficient
// between the kernel and the piece of trace it covers. One shared kernel comes
// from a kernel file; any (channel, point) cell may have a kernel of its own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "numeric/kernelCorrelation.h"
#include "seqplot/SeqPlotWithCorrelation.h"

class SparseImageCorrelationCoefficientPlot : public SeqPlotWithCorrelation {
public:
    static constexpr std::int32_t kKindCode = 1014;

    struct Kernel {
        std::optional<std::string> label;
        double preMs = 0, postMs = 0;
        std::vector<KernelSample> samples;
        // A kernel needs at least 3 samples.
        bool usable() const { return samples.size() >= 3; }
    };

    // A plot of the source's points (a sparse-image plot), opening 100 points
    // right of and below the source window's top-left corner and named after it.
    SparseImageCorrelationCoefficientPlot(SeqImage* image, SeqPlotWithCorrelation* source);

    // Reads a kernel from a text file, or from the general pasteboard without a
    // path or when the file cannot be read; 0, or 256 without text or with fewer
    // than 3 (time, value) pairs (the pairs read stay in the kernel).
    static int readKernel(Kernel& k, const std::optional<std::string>& path);
    // Makes the kernel matrix: one column per plotted channel, one row per point, all empty.
    void makeKernelCells();
    // The kernel of a cell, or the shared kernel when the cell is empty or outside the matrix.
    const Kernel& kernelOf(int unit, std::int64_t point) const;
    // The cell's own kernel slot; nullptr outside the matrix.
    std::unique_ptr<Kernel>* cell(int unit, std::int64_t point);
    // Computes one column of coefficients (rows the window does not fit are 0) and
    // widens the value range; 0, or 256 when the cell's kernel has fewer than 3 samples.
    int computeCorrelation(int unit, std::int64_t point);
    // The correlation-window title of a cell: "<label> (-pre – post ms)".
    std::string itemTitle(int unit, std::int64_t point) const;
    // Pastes the pasteboard's kernel into one cell (deleting its own kernel first;
    // a refused kernel leaves the cell empty) and recomputes that column; 0.
    int pasteKernel(int unit, std::int64_t point);

    std::int64_t frameCount() const override;
    std::int64_t roiCount() const override;
    bool isRoiShown(std::int64_t roi, int unit) const override;
    std::int32_t activeRoi() const override { return -1; }
    bool lastRoiIsBackground() const override { return false; }
    bool hasSecondUnit() const;
    // Value tables for the source's points and frames (a second one for a second channel).
    int allocateValues(bool secondSet) override;
    // Computes every column (second unit first, stopping at the first error),
    // then opens the window whatever the outcome; the window's answer.
    int openWindow(bool visible) override;
    // 31284 adjusts the shared kernel in the kernel dialog; 31082 ends the plot
    // (after the base's handling); 31259 does nothing.
    int message(messageT* m) override;
    using SeqPlotWithCorrelation::message;
    // The base's items, then (unless query-only) "Event detection..." disabled
    // and "adjust shared kernel..." added.
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // The plot area alone: the coefficients are the plot's own, so the
    // sequence's stale ROI values are not measured first.
    int drawPlot(const windowRect& rect) override;
    // Closing the window ends the plot: the source drops it.
    void requestClose() override;
    std::int64_t childKind() const override { return kKindCode; }

    // ---- the correlation window's items
    std::string correlationItemTitle(int unit, std::int64_t point) const override { return itemTitle(unit, point); }
    // With exactly one item concerned (the selected ones, or all): "paste kernel
    // to thie sweep" (1500, enabled when the pasteboard has text) and "adjust
    // kernel of this sweep..." (1501).
    bool correlationItemMenu(bool queryOnly, kv::host::Menu* menu) override;
    // 1500 pastes a kernel into the item's cell, 1501 adjusts the cell's kernel
    // (a copy of the shared one for an empty cell); 0. 270 for other tags or
    // unless exactly one item is concerned.
    int correlationItemAction(long tag) override;
    // Recomputes every column, the second unit first; the first error ends it.
    int recomputeAll();
    // The correlation window's rows (their kernel titles) are shown anew when it is open.
    void refreshCorrelationWindow();
    // Runs the kernel dialog on a kernel of this plot in place of the kernel
    // window dialog (none: that dialog).
    static std::function<void(SparseImageCorrelationCoefficientPlot&, Kernel&)> kernelDialog;

    // ---- stored settings
    bool hasStoredParameters() const override { return true; }
    std::string paramBlockTitle(std::uint32_t tag) const override;
    // The base's blocks, then the kernel section (2003).
    void writeParamBlock(std::vector<std::uint8_t>& out) const override;
    // The base's blocks, then the kernel section when there is one. A kernel
    // section whose lengths run past its end, whose matrix exceeds the source's
    // channels and points or whose cells lie outside it answers 256 and keeps
    // the kernels as they were.
    int readParamBlock(const std::uint8_t* data, std::size_t length) override;

    SeqPlotWithCorrelation* sourcePlot;
    Kernel sharedKernel;
    std::int64_t kernelColumns = 0, kernelRows = 0;
    // Element point * kernelColumns + unit.
    std::vector<std::unique_ptr<Kernel>> kernels;
    // The status of the last full computation at opening.
    int lastComputeStatus = 0;
};
