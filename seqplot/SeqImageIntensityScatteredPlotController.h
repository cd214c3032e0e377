#pragma once
// The window of the intensity scatter plot of one channel pair of an image
// sequence: a graph view filling a small window, rebuilt whenever the image
// renders a frame or its data change, closed with the image. The front-most
// window of an image marks on the image the pixel of the point under the
// mouse (a white circle) and, in the quadrant mode of the scatter analysis,
// paints the pixels of the selected quadrant red.
#include <vector>

#include "containers/geometry.h"
#include "foundation/windowT.h"
#include "plot/graph/GraphViewNS.h"
#include "seqplot/SeqImageIntensityScatter.h"

class SeqImage;
class wincNS;

class SeqImageIntensityScatteredPlotController : public windowT, public GraphViewDelegate {
public:
    // The open windows of the sequence; a window whose channels no longer exist is closed instead.
    static std::vector<SeqImageIntensityScatteredPlotController*> plotsForSeqImage(SeqImage* seq);
    // Opens the windows of the channel pairs that have none (the k-th pair at
    // (100 + 40 k, 600 - 40 k)); nothing below two channels.
    static void createPlotsWithSeqImage(SeqImage* seq);
    // The sequence's window that was last in front, or none.
    static SeqImageIntensityScatteredPlotController* frontMostInstance(SeqImage* seq);

    SeqImage* seq() const { return seq_; }
    vec2<int> chans() const { return chans_; }
    vec2<bool> below() const { return below_; }
    GraphViewNS* graphView() const { return graphView_; }

    // Rebuilds the plot and fits the axes to it.
    void setup();
    scatter::ScatterHit hitResult() const;
    // Takes the line width and marker size of another window's plot.
    void matchPlotProperty(graph::Plot* plot);

    int message(messageT* m) override;
    void requestClose() override;
    void activate(bool becameMain) override;

    // GraphViewDelegate
    bool graphViewLoadData(GraphViewNS*) override;
    void graphViewDrawPre(GraphViewNS*) override;
    void graphViewMouseMoved(GraphViewNS*) override;
    void graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot* plot) override;

    // Draws the feedback into the current canvas of the image view (message 31093).
    void drawOnImage(const kv::Value& info);
    // Whether the scatter analysis shows a quadrant threshold.
    bool quadrantModeShown() const;

private:
    SeqImageIntensityScatteredPlotController(SeqImage* seq, vec2<int> chans);
    ~SeqImageIntensityScatteredPlotController() override;
    static SeqImageIntensityScatteredPlotController* initWithImage(SeqImage* seq, vec2<int> chans, int k);
    void closeAndRelease();
    bool isOwnImage(const messageT* m) const;
    void redrawImage();

    SeqImage* seq_;
    vec2<int> chans_;
    vec2<bool> below_{false, false};
    GraphViewNS* graphView_ = nullptr;
    wincNS* controller_ = nullptr;
    bool released_ = false;
};
