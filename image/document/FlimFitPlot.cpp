// The external FLIM view's graph and its fit plots.
#include "image/document/FlimFitPlot.h"

#include <algorithm>
#include <memory>

#include "foundation/Pref.h"
#include "image/document/FlimHist.h"
#include "image/document/ImageOptions.h"
#include "platform/canvas.h"

namespace flim {

namespace {

graph::Graph*& installedGraph()
{
    static graph::Graph* g = nullptr;
    return g;
}

} // namespace

graph::Graph& externalFlimGraph()
{
    static graph::Graph own(nullptr);
    graph::Graph* g = installedGraph();
    return g ? *g : own;
}

void setExternalFlimGraph(graph::Graph* g)
{
    installedGraph() = g;
}

std::string& externalFlimInfoText()
{
    static std::string text;
    return text;
}

std::int32_t& rememberedFlimFitType()
{
    static std::int32_t t = 0;
    return t;
}

// Methods 1 to 3 share one fit type, and the remembered type only decides between the variants
// with and without offset. Method 4 after type 3 gives 4, and method 2 after type 0 gives 1.
int fitTypeForMethod(int method, int remembered)
{
    const bool noOffset = remembered == 3 || remembered == 4;
    if (method >= 1 && method <= 3)
        return noOffset ? 3 : 1;
    if (method == 4)
        return noOffset ? 4 : 2;
    return 0;
}

void prepareExternalFlimGraph(BioImage& image)
{
    graph::Graph& g = externalFlimGraph();
    // Has to run before the plots are cleared, since the type is read from the first plot. An
    // already empty graph leaves the earlier remembered type in place.
    if (g.plots.count() > 0)
        rememberedFlimFitType() = g.plots.at(0)->fitType;
    g.plots.clear();
    g.yaxes.clear();
    if (g.xaxes.count() == 0)
        g.addAxisX(0);
    graph::Axis* x = g.xaxes.at(0);
    const double w = flimBinWidth(image);
    x->indexOrigin = 0;
    x->divisor = 1;
    x->valueOrigin = 0;
    x->step = w;
    x->label.text = "ns:";
    x->unit.text = "ns";
    // The whole arrival-time range the first time the graph is set up; the user's range afterwards.
    static const graph::Graph* ranged = nullptr;
    // Only the last graph is remembered, so installing another one, or going back to the process's
    // own, sets the full range again. A width of 0.01220703125 gives 0 to 50 ns.
    if (ranged != &g) {
        ranged = &g;
        graph::Axis::setDispRange(x, 0, 4096 * w);
    }
    g.mouseHitPlotIndex = -1;
}

graph::FitPlot* addFlimFitPlot(BioImage& image, FlimHist& hist, const kv::Color* colour)
{
    graph::Graph& g = externalFlimGraph();
    if (g.xaxes.count() == 0)
        g.addAxisX(0);
    graph::Axis* y = g.addAxisY(g.yaxes.count() > 0 ? 1 : 0);
    y->unit.text = "photon";
    auto* plot = g.addPlot(new graph::FitPlot(&g, y, g.xaxes.at(0)));
    plot->flimImage = &image;
    plot->drawMode = hist.counts.size() <= 200 ? 2 : 1;
    if (colour)
        plot->seriesColors = {*colour};
    // A fit type chosen in the plot becomes the FLIM fit method of the panel.
    plot->fitTypeChosen = [](int type) {
        // The reverse of fitTypeForMethod: two-exponential types store method 4 and the others
        // method 1, so a choice made in the plot never selects method 2 or 3.
        ImageOptions::flimFitMethod = (type == 2 || type == 4) ? 4 : 1;
        Pref(kv::Value("FlimFitMethod")).setValue(kv::Value(std::int64_t(ImageOptions::flimFitMethod)));
    };
    plot->clear();
    if (!hist.counts.empty()) {
        heapT<double> bins;
        // When the allocation fails the plot stays in the graph without a series.
        if (bins.allocate(std::int64_t(hist.counts.size()), false) == 0) {
            std::copy(hist.counts.begin(), hist.counts.end(), bins.data());
            plot->appendSeries(&bins, nullptr, true);
        }
    }
    plot->fitType = fitTypeForMethod(ImageOptions::flimFitMethod, rememberedFlimFitType());
    graph::Axis::setDispRange(y, 0, double(hist.peakCount()));
    const graph::Axis* x = plot->xAxis;
    // The histogram must have been fitted before, because fitStart and fitEnd come from its last
    // fit. The x axis set up by prepareExternalFlimGraph turns these bins into ns.
    plot->setFitRange(x->indexToValue(hist.fitStart), x->indexToValue(hist.fitEnd));
    if (graph::Plot::Fit* f = plot->fits.at(0))
        f->valid = false;
    plot->recalc();
    if (graph::GraphHost* v = plot->view())
        v->setNeedsDisplay();
    return plot;
}

} // namespace flim
