#pragma once
// The correlation-coefficient plot of a sparse-image plot: for every point and
// plotted channel, a kernel (a short template time course in ms) slides along
// the point's trace and the plot shows, frame by frame, the Pearson coefficient
// between the kernel and the piece of trace it covers. One shared kernel comes
// from a kernel file; any (channel, point) cell may have a kernel of its own.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "numeric/kernelCorrelation.h"
#include "seqplot/SeqPlotWithCorrelation.h"

class SparseImagePlot;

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

    // A plot of the source's points, opening 100 points right of and below the
    // source window's top-left corner and named after it.
    SparseImageCorrelationCoefficientPlot(SeqImage* image, SparseImagePlot* source);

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
    int message(messageT* m) override;
    using SeqPlotWithCorrelation::message;

    SparseImagePlot* sourcePlot;
    Kernel sharedKernel;
    std::int64_t kernelColumns = 0, kernelRows = 0;
    // Element point * kernelColumns + unit.
    std::vector<std::unique_ptr<Kernel>> kernels;
    // The status of the last full computation at opening.
    int lastComputeStatus = 0;
};
