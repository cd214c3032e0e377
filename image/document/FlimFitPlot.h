#pragma once
// The external FLIM view's graph: every shown FLIM histogram as a fit plot of
// its bins against the delay in ns, fitted by the plot library's exponential
// fit over the histogram's fit window.
#include <cstdint>
#include <string>

#include "plot/graph/plotInstances.h"

class BioImage;
struct FlimHist;
namespace kv {
struct Color;
}

namespace flim {

// The graph of the external FLIM view: the one the view installed, or the
// process's own while no view shows one.
graph::Graph& externalFlimGraph();
// The view's graph (none: back to the process's own).
void setExternalFlimGraph(graph::Graph* g);
// The info text of the external FLIM view: the photon counts of the shown histograms.
std::string& externalFlimInfoText();
// The fit type of the graph's first plot when it was last emptied.
std::int32_t& rememberedFlimFitType();
// A fit plot's fit type for a FLIM fit method: one exponential (with offset,
// or without when the remembered type was one without) for methods 1-3, two
// for method 4, none otherwise.
int fitTypeForMethod(int method, int remembered);

// Empties the graph (plots and y axes) and sets its x axis to ns of the image's bins.
void prepareExternalFlimGraph(BioImage& image);
// Adds a fit plot of the histogram on a y axis of its own, its fit range the histogram's fit window.
graph::FitPlot* addFlimFitPlot(BioImage& image, FlimHist& hist, const kv::Color* colour);

} // namespace flim
