#pragma once
// The plot panel of an ensemble document window: a graph with one column per
// cluster selection (all events first) and a row of histograms or dot plots,
// below it, when waveforms are shown, one row per waveform data type. The
// grid is laid out and filled from the ensemble's plot definition over the
// document's selected experiments.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"
#include "plot/graph/GraphViewNS.h"

class QWidget;
class EventEnsembleController;
class EventEnsemblePlotSingleController;

class EventEnsemblePlotController final : public GraphViewDelegate {
public:
    EventEnsemblePlotController(EventEnsembleController* ensembleController, QWidget* parent);
    ~EventEnsemblePlotController() override;
    EventEnsemblePlotController(const EventEnsemblePlotController&) = delete;
    EventEnsemblePlotController& operator=(const EventEnsemblePlotController&) = delete;

    EventEnsembleController* ensembleController() const { return ensembleController_; }
    EventEnsemble* ensemble() const;
    EventEnsemblePlot* plot() const;
    GraphViewNS* graphView() const { return graphView_; }
    // The panel: the two parameter panels above the graph.
    QWidget* panel() const { return panel_; }
    EventEnsemblePlotSingleController* mainParamController() const { return mainParam_.get(); }
    EventEnsemblePlotSingleController* comparedParamController() const { return comparedParam_.get(); }

    std::int32_t graphColN() const;
    std::int32_t plotIndexInGraph(std::int32_t c, std::int32_t r) const { return c + r * graphColN(); }
    vec2<int> clusterIDsForColumn(std::int32_t c) const;
    // The rows: 1, plus the plot's own and every shown waveform data type.
    std::int32_t graphRowN() const;

    void update() { updateWithClusterRecalc(true, true); }
    void updateWithoutClusterRecalc() { updateWithClusterRecalc(false, true); }
    // Fits the bins to the values, then updates.
    void optimizeHistogram();
    // Lays out the axes of the grid and, with needsRebuildPlots, makes its
    // plots again and fills them.
    void updateWithClusterRecalc(bool clusterRecalc, bool needsRebuildPlots);
    // Fills the plots of the grid with histograms or dot plots.
    void updateGraphWithClusterRecalc(bool recalc);
    void resetDisprangeOfAllAxes();
    void adjustLineWidth();
    // The objects behind the points of each series of each plot (dot plots).
    const std::vector<std::vector<std::vector<const void*>>>& plotDataIdentities() const { return identities_; }

    // The value table of the plot, nothing when its event set does not exist.
    std::string textWithDelimiter(const std::string& delimiter) const;

    // GraphViewDelegate
    bool graphViewLoadData(GraphViewNS*) override;
    void graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot* plot) override;
    std::string textoutOfGraphView(GraphViewNS*, const std::string& delimiter) override;

private:
    std::vector<const EventEnsembleExp*> selectedExps() const;
    EventEnsembleController* ensembleController_;
    QPointer<QWidget> panel_;
    QPointer<GraphViewNS> graphView_;
    std::unique_ptr<EventEnsemblePlotSingleController> mainParam_, comparedParam_;
    bool optimizeHistoFlag_ = false;
    std::vector<std::vector<std::vector<const void*>>> identities_;
};

// The colour of period i: the preference "EventsEnsembleHistPeriod%dColor"
// (i + 1), else the text colour of the drawing.
kv::Color ensemblePeriodColor(std::int64_t i);
