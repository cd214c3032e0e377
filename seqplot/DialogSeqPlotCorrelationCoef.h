#pragma once
// The kernel window dialog of a correlation-coefficient plot: two extent
// controls narrow the part of a kernel that takes part in the correlation
// (4: the milliseconds before the frame, 5: those after it, each from 0.1 ms
// to the kernel's own extent on that side). Every change recomputes all
// coefficients of the plot; Cancel puts back the extents the kernel had when
// the dialog opened. The dialog draws the kernel with the parts outside the
// window shaded light grey.
#include <functional>

#include "foundation/windowT.h"
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"

namespace kv {
class Canvas;
}

class DialogSeqPlotCorrelationCoef : public windowT {
public:
    using Kernel = SparseImageCorrelationCoefficientPlot::Kernel;
    static constexpr double kMinExtentMs = 0.1;

    DialogSeqPlotCorrelationCoef(SparseImageCorrelationCoefficientPlot* plot, Kernel* kernel);

    // Loads the window "DialogSeqPlotCorrelationCoef", shows the extents and
    // runs it modally until OK (1) or Cancel (2), then finishes; the end code,
    // 0 when no window can be made here.
    long run();
    // The range of the extent a control sets: from 0.1 ms to the kernel's
    // extent before time 0 (control 4) or after it (control 5).
    vec2<double> extentBounds(long tag) const;
    // Sets the extent of a control (kept within its bounds), recomputes every
    // coefficient of the plot and redraws the kernel and the plot.
    void applyExtent(long tag, double ms);
    // Controls 4 and 5 apply their values; true. Others: false.
    bool doCommand(long tag) override;
    // Cancel (2) puts back the extents of the opening and recomputes when they
    // changed; OK keeps them.
    void finish(long endCode);
    // Draws the kernel into a rectangle: light grey left of -preMs and right of
    // postMs, the samples as one line (black).
    static void drawKernel(kv::Canvas& c, const windowRect& r, const Kernel& k);

    // Lets the window's kernel view draw the kernel and tell redrawKernel how to
    // redraw it; installed with the dialog's window (none: no kernel view).
    static std::function<void(DialogSeqPlotCorrelationCoef&)> attachKernelView;
    std::function<void()> redrawKernel;

    SparseImageCorrelationCoefficientPlot* plot;
    Kernel* kernel;
    double savedPre = 0, savedPost = 0;
};

// Runs the dialog on one kernel of the plot.
void runKernelWindowDialog(SparseImageCorrelationCoefficientPlot& plot,
                           SparseImageCorrelationCoefficientPlot::Kernel& kernel);
