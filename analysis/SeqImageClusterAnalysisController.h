#pragma once
// The cluster analysis window of an image sequence ("SeqImageClusterAnalysis")
// on Qt: the channel histograms, up to three channel-pair scatter plots, the
// cluster-size chart and the controls of the data points and of the
// Gaussian-mixture fit. The analysis itself is SeqImageClusterAnalysis; one
// window per sequence, opened by "cluster analysis..." (31124).
#include <memory>
#include <string>
#include <vector>

#include "analysis/ClusterAnalysis.h"
#include "containers/vecT.h"
#include "foundation/windowT.h"
#include "platform/attributedText.h"
#include "plot/graph/GraphViewNS.h"

class BioImageMouseHandling;
class QComboBox;
class QObject;
class QWidget;
class SeqImage;
class SeqImageClusterAnalysisController;
class wincNS;

// A scatter plot of one channel (x) against another (y), with its two channel pop-ups.
class SeqImageClusterAnalysisScatterPlotView : public GraphViewNS {
public:
    SeqImageClusterAnalysisScatterPlotView(SeqImageClusterAnalysisController* owner, int index, QWidget* parent);

    SeqImageClusterAnalysisController* controller() const { return owner_; }
    int idOfView() const { return index_; }
    std::string keyOfPref(bool x) const;
    // (x, y) channel, -1 for none.
    vec2<int> channels() const;
    // Selects the stored pair, or the view's default pair when both stored values are 0.
    void awakeFromNib();
    void axisChanged();
    // Hidden when either channel is none; otherwise the plot is emptied and redrawn.
    void clearDataAndSetNeedsDisplay();
    // The cluster under the point (view coordinates, y up), -1 for none.
    std::int32_t testCluster(kv::CanvasPoint p) const;
    // The first series goes on top, the first colour to the end of the list.
    void rotateGmmOrder();
    void logAll();
    void logCluster();

    void menuNeedsUpdate(kv::host::Menu* menu) override;
    void menuItemChosen(kv::host::MenuItem* item) override;

    QComboBox* xAxisID = nullptr;
    QComboBox* yAxisID = nullptr;
    // The cluster found when a plot menu was last opened, shared by all scatter views.
    static std::int32_t hoveredCluster;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SeqImageClusterAnalysisController* owner_;
    int index_;
};

class SeqImageClusterAnalysisController : public windowT, public GraphViewDelegate {
public:
    // The window of the sequence, none without one.
    static SeqImageClusterAnalysisController* instanceForSeqImage(const SeqImage* seq);
    // The command: brings the sequence's window to the front, or opens it beside the image window.
    static SeqImageClusterAnalysisController* createOrActivate(SeqImage& seq);

    SeqImage* seq() const { return seq_; }
    SeqImageClusterAnalysis& model() { return model_; }
    QWidget* widget() const;
    QWidget* control(const char* name) const;

    // A control changed (sender is its object name).
    void action(const std::string& sender);
    void calc_base();
    void calcGmm();

    bool isTargetPixel() const { return !model_.targetRoi; }
    std::int64_t pixelBin() const { return model_.pixelBin; }
    std::int64_t n() const { return model_.pointCount(); }
    bool isChannelsValid(vec2<int> pair) const;
    int scatterPlotN() const;
    std::pair<double, double> range(int channel) const;
    float backval(int channel) const;
    // 1 - 3 for the scatter views, 0 for any other view.
    int idOfView(const GraphViewNS* view) const;
    void sendToScatterPlots(void (SeqImageClusterAnalysisScatterPlotView::*op)());

    GraphViewNS* graphView = nullptr;
    GraphViewNS* gmmBeltChart = nullptr;
    SeqImageClusterAnalysisScatterPlotView* scatterPlotView[3] = {nullptr, nullptr, nullptr};
    std::vector<kv::Color> gmmColors;
    // The colours of the three channel wells.
    std::vector<kv::Color> channelColors() const;

    // The pixel under the pointer in the image window (pixel mode).
    struct MouseMovedInBioImage {
        bool valid = false;
        std::int64_t frame = 0, chan = 0, subregion = 0;
        vec2<int> posInSubregion{0, 0};
    } mouseMovedInBioImage;
    void mouseMoved(std::int64_t frame, std::int64_t chan, std::int64_t subregion, vec2<double> pos);
    // Keep-existing seeding is offered only once a model of the chosen kind has been fitted.
    void updateSeedMenu();

    // GraphViewDelegate
    bool graphViewLoadData(GraphViewNS* view) override;
    void graphViewDrawPost(GraphViewNS* view) override;
    void graphViewDrawPropertyChanged(GraphViewNS* view, graph::Plot* plot) override;
    std::string textoutOfGraphView(GraphViewNS* view, const std::string& delimiter) override;

    int message(messageT* m) override;
    void requestClose() override;

private:
    explicit SeqImageClusterAnalysisController(SeqImage& seq);
    ~SeqImageClusterAnalysisController() override;
    void setUp();
    void readControls();
    void storePreferences();
    void closeAndRelease();
    bool loadHistograms();
    bool loadScatter(int k);

    SeqImage* seq_;
    SeqImageClusterAnalysis model_;
    wincNS* controller_ = nullptr;
    QObject* context_ = nullptr;
    std::vector<kv::Color> histogramColors_;
    // Reports the pixel under the pointer in the image window.
    std::unique_ptr<BioImageMouseHandling> pointerTool_;
    bool released_ = false;
};

// Puts the command into the image command table.
void installClusterAnalysisWindow();
