#pragma once
// Plots derived from instances of the XY plot: the intensity profile plot with its
// dendrite-shape fit, and the fit plot of FLIM histograms.
#include <functional>
#include <optional>
#include <vector>

#include "numeric/dendriteShape.h"
#include "plot/graph/histogram.h"
#include "plot/graph/plotXY.h"

namespace graph {

// The plot of an intensity profile along a line, one per channel, with the fit of
// a dendrite's section blurred by the point-spread function (fit type 2000).
class IntensityPlot : public PlotY<double> {
public:
    static constexpr int kDendriteShape = 2000;

    // The settings panel "DialogFitToAStructureModel": shown with the title suffix
    // ("for chan %d" or empty) and the settings, it answers its ending tag (2 cancels)
    // and the settings the user left. The Qt side installs it.
    using SettingsPanel = std::function<int(const std::string& title, DendriteShapeSettings& settings)>;
    static void setSettingsPanel(SettingsPanel panel);

    using PlotXY::PlotXY;

    bool hasFit(std::int64_t series) const override;
    std::optional<std::string> fitResultText(const std::optional<std::string>& separator) const override;
    void draw() override;
    void recalc() override;
    void buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu) override;
    void contextMenuAction(kv::host::MenuItem* sender) override;
    std::int64_t evaluateFit(std::int64_t series, const std::vector<double>& xs,
                             refsT<heapT<double>>& curves) const override;

    bool fitValid = false;
    bool fitFailed = false;
    double theta = 0, R = 0, y0 = 0;
    double Rxy = 0, S = 0, back = 0;

private:
    // The plot's place in its graph: the channel it shows.
    std::int64_t channelIndex() const;
};

// The plot of a FLIM photon histogram with its exponential fit.
class FitPlot : public PlotY<double> {
public:
    FitPlot(Graph* graph, Axis* yAxis = nullptr, Axis* xAxis = nullptr);

    void setFitRange(double from, double to) override;
    void buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu) override;
    void contextMenuAction(kv::host::MenuItem* sender) override;
    // The exponential fit's bounds after its initial guess: offsets and
    // amplitudes non-negative, rates non-positive (decays).
    void prepareFit(const double* xs, const double* ys, std::int64_t n, double* initial, std::vector<double>& lower,
                    std::vector<double>& upper, std::vector<double>& scale) override;
    // The bounds of fit type t (five values each) from the start values params.
    static void fitBounds(int t, const double* params, std::vector<double>& lower, std::vector<double>& upper,
                          std::vector<double>& scale);

    // Called when a fit type is chosen here, so the FLIM panel's fit menu follows.
    std::function<void(int fitType)> fitTypeChosen;

    bool fitRangeShared = false;
    void* flimImage = nullptr; // the FLIM image that owns the plot; not owned
};

} // namespace graph
