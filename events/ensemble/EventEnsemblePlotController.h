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

class QCheckBox;
class QPushButton;
class QLabel;
class QVBoxLayout;
class QWidget;
class SlideTextEditNS;
class EventEnsembleController;
class EventEnsemblePlotSingleController;
class EventEnsembleCrossCorrelationController;
namespace graph {
template <class T, class U>
class PlotXY;
}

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
    // The table shown in place of the graph for a cross-correlation; none before the first.
    EventEnsembleCrossCorrelationController* crossCorrelation() const { return crossCorrelation_.get(); }
    // The cross-correlation settings into the ensemble's parameters.
    void updateEnsembleParams();

    std::int32_t graphColN() const;
    std::int32_t plotIndexInGraph(std::int32_t c, std::int32_t r) const { return c + r * graphColN(); }
    vec2<int> clusterIDsForColumn(std::int32_t c) const;
    // The rows: 1, plus the plot's own and every shown waveform data type.
    std::int32_t graphRowN() const;

    void update() { updateWithClusterRecalc(true, true); }
    void updateWithoutClusterRecalc() { updateWithClusterRecalc(false, true); }
    // Fits the bins to the values, then updates.
    void optimizeHistogram();
    // Updates with the Monte Carlo comparison of the jitter histogram.
    void calcMontecarlo();
    // The histogram of the jitter parameter can be compared with surrogates.
    bool montecarloAvail() const;
    // Whether a single visible period with a cluster display draws every
    // cluster into column 0.
    bool isSinglePeriodClusterView() const;
    // Lays out the axes of the grid and, with needsRebuildPlots, makes its
    // plots again and fills them.
    void updateWithClusterRecalc(bool clusterRecalc, bool needsRebuildPlots);
    // Fills the plots of the grid with histograms or dot plots.
    void updateGraphWithClusterRecalc(bool recalc);
    void resetDisprangeOfAllAxes();
    void adjustLineWidth();
    // The check boxes of the waveform box: the other data types to show, then
    // "show <period>" for every period in use.
    void waveformCheckboxAction();
    void waveformHiddenCheckboxAction(QCheckBox* sender);
    void clusterAnalysisCheckbox(bool on);
    void clusterAnalysisWaveformCheckbox(bool on);
    const std::vector<QCheckBox*>& waveformBoxAdditionalCheckboxes() const { return additional_; }
    const std::vector<QCheckBox*>& waveformBoxShowHideCheckboxes() const { return showHide_; }
    QWidget* histogramBox() const { return histogramBox_; }
    SlideTextEditNS* teBinN() const { return teBinN_; }
    SlideTextEditNS* teBinStart() const { return teBinStart_; }
    SlideTextEditNS* teBinW() const { return teBinW_; }
    QPushButton* calcMontecarloSw() const { return calcMontecarloSw_; }
    QCheckBox* errorBarSDbutton() const { return errorBarSD_; }
    QCheckBox* errorBarSEMbutton() const { return errorBarSEM_; }
    QCheckBox* showsWaveformCheckbox() const { return showsWaveform_; }
    QCheckBox* clusterAnalysisByWaveformCheckbox() const { return clusterByWaveform_; }
    QCheckBox* clusterAnalysisByEventParamCheckbox() const { return clusterByEventParam_; }
    // The bin fields' text into the plot, then an update.
    void binFieldAction(SlideTextEditNS* field);
    // The label over column c: "total (" or "cluster %d (", then the events of
    // each period in use, ", " between them, and ")".
    std::string clusterLabel(std::int32_t c) const;
    // The objects drawn highlighted: the one under the mouse, else the events
    // of the outline's selected rows.
    std::vector<const void*> objectsToHighlight();
    void drawPointHighlight(graph::PlotXY<double, double>& plot, std::int64_t series, std::int64_t point);
    // The objects behind the points of each series of each plot (dot plots).
    const std::vector<std::vector<std::vector<const void*>>>& plotDataIdentities() const { return identities_; }

    // The value table of the plot, nothing when its event set does not exist.
    std::string textWithDelimiter(const std::string& delimiter) const;
    // The value table (tab-delimited) to a new Excel workbook; a failure is shown.
    void toExcel();
    // The command of a statistics item: the values to the clipboard (2), the
    // rest to the log window.
    void doStatOut(int tag);
    // The Mann-Whitney tests of this plot's periods against the other window's, to the log window.
    void statisticsWithAnotherEnsemble(EventEnsembleController* other);

    // GraphViewDelegate
    bool graphViewLoadDataNeeded(GraphViewNS*) override;
    bool graphViewLoadData(GraphViewNS*) override;
    void graphViewDrawPre(GraphViewNS*) override;
    void graphViewDrawPost(GraphViewNS*) override;
    void graphViewAxisChanged(GraphViewNS*, graph::Axis* axis) override;
    void graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot* plot) override;
    // "statistics" with its submenu and "export to Excel"; for a waveform plot a disabled "statistics".
    void graphViewAddMenuItem(GraphViewNS*, kv::host::Menu* menu) override;
    // The plot's items of the window's export menu: the graph's menu items, then
    // the graph view's own export items.
    void addExportMenuItems(kv::host::Menu* menu);
    // Performs an item that addExportMenuItems added; false for any other.
    bool performExportMenuItem(kv::host::MenuItem* item);
    bool graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem* item) override;
    std::string textoutOfGraphView(GraphViewNS*, const std::string& delimiter) override;

private:
    std::vector<const EventEnsembleExp*> selectedExps() const;
    EventEnsembleController* ensembleController_;
    QPointer<QWidget> panel_;
    // The context of the work a drawing leaves for later: it goes with this
    // controller, and that work with it (the panel outlives the controller
    // until its window is deleted later).
    QObject afterDrawing_;
    QPointer<GraphViewNS> graphView_;
    std::unique_ptr<EventEnsemblePlotSingleController> mainParam_, comparedParam_;
    std::unique_ptr<EventEnsembleCrossCorrelationController> crossCorrelation_;
    const EventEnsemble* crossCorrelationEnsemble_ = nullptr;
    void buildSideBox(QWidget* parent);
    void setClusterDisplay(bool byWaveform, bool on);
    // The waveform rows; false when the grid lacks their plots.
    bool fillWaveforms(bool recalc, bool singlePeriodView);
    void updateControls();
    // The binning and the waveform settings become the preferences new plots start with.
    void storePreferences() const;
    void rebuildWaveformCheckboxes();
    bool optimizeHistoFlag_ = false;
    bool binsSetByHand_ = false; // a bin field was just set: the x axis shows the bins
    bool calcMontecarloFlag_ = false;
    bool settingControls_ = false;
    std::vector<std::vector<std::vector<const void*>>> identities_;
    std::vector<std::vector<std::optional<kv::Color>>> colors_;
    std::vector<std::vector<std::string>> names_;
    // The side box scrolls inside sideScroll_: its generated check boxes never make the window grow.
    QPointer<QWidget> side_, sideScroll_, histogramBox_, waveformBox_;
    SlideTextEditNS* teBinN_ = nullptr;
    SlideTextEditNS* teBinStart_ = nullptr;
    SlideTextEditNS* teBinW_ = nullptr;
    QPushButton* calcMontecarloSw_ = nullptr;
    QLabel* errorBarTitle_ = nullptr;
    QCheckBox* errorBarSD_ = nullptr;
    QCheckBox* errorBarSEM_ = nullptr;
    QCheckBox* showsWaveform_ = nullptr;
    QCheckBox* clusterByWaveform_ = nullptr;
    QCheckBox* clusterByEventParam_ = nullptr;
    QVBoxLayout* waveformChecks_ = nullptr;
    std::vector<QCheckBox*> additional_, showHide_;
    std::unique_ptr<kv::host::Menu> statMenu_, otherEnsembleMenu_;
    std::vector<EventEnsembleController*> otherEnsembles_;
};

// The colour of period i: the preference "EventsEnsembleHistPeriod%dColor"
// (i + 1), else the text colour of the drawing.
kv::Color ensemblePeriodColor(std::int64_t i);
