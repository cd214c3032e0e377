#pragma once
// The layout dialog of the Igor Pro export of a sequence ("DialogSeqPlotToIgor"):
// which plots, images and texts go over, their sizes, and where each lands on a
// page divided into a grid of cells. The preview shows the frames of the
// elements in the chosen cell; plot frames can be moved and resized with the
// mouse, image, title and note frames moved.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "seqplot/SeqPlotsToIgor.h"

namespace kv {
class Canvas;
}
class SeqImage;

// What the sequence can offer the export.
struct SeqPlotIgorAvailability {
    bool raw1 = false, raw2 = false, raw3 = false, ratio = false, ratioF2 = false, sixth = false;
    bool mainPlot = false, adLinked = false, hasRefImage = false, multiChannel = false, option200 = false;
};
SeqPlotIgorAvailability seqPlotIgorAvailability(SeqImage& seq);

// The check boxes and radio buttons: whether a control is enabled for the
// options being edited (the fixed rules of the sequence included), hidden, and
// its state (none for a control without one).
bool seqPlotIgorControlEnabled(long tag, const SeqPlotIgorOptions& o, const SeqPlotIgorAvailability& a);
bool seqPlotIgorControlHidden(long tag, const SeqPlotIgorAvailability& a);
std::optional<bool> seqPlotIgorControlState(long tag, const SeqPlotIgorOptions& o);
// A toggle or image-mode control hit: the option it stands for changes; false
// for another tag.
bool seqPlotIgorToggle(long tag, SeqPlotIgorOptions& o);

// The preview of the page cell: view coordinates with y growing downward.
class DialogSeqPlotToIgorLayoutView {
public:
    enum class Cursor { arrow, openHand, closedHand, batsu, upDown };
    struct Element {
        int frame;          // index into the options' frames
        const char* label;
        bool resizable;     // the four plot frames
        bool imageFrame;    // drawn with dashed bottom and right edges
    };

    void setupInitialParam(bool r1, bool r2, bool r3, bool rat, bool ratf2, bool hasref, SeqPlotIgorOptions* options);
    // The frame mapped into the chosen cell of the view, clamped into that cell.
    void setupTrackingR(roiT<double>& r, const IgorFrame& frame) const;
    // The elements shown, in drawing (and hit-testing) order.
    std::vector<Element> elements() const;
    // Whether the mouse lies on the frame (grown by 8 on every side); marquee
    // tells a corner grip of a resizable frame (resize) from anything else (move).
    bool testMouse(vec2<double> mouse, const Element& e, bool* marquee);
    // The cursor over the preview; the grid controls' frames (in view
    // coordinates) give the up-down cursor when no frame is hit.
    Cursor mouseMoved(vec2<double> mouse, const std::vector<rectT<double>>& gridControls = {});
    // True when a frame was taken.
    bool mouseDown(vec2<double> mouse);
    void mouseDragged(vec2<double> mouse);
    Cursor mouseUp(vec2<double> mouse);
    void drawRect(kv::Canvas& c, bool onScreen) const;

    rectT<double> bounds{0, 0, 200, 280};
    bool isTracking = false;
    bool isTrackMarquee = false;

private:
    bool isRaw1_ = false, isRaw2_ = false, isRaw3_ = false, isRatio_ = false, isRatioF2_ = false, hasRefImage_ = false;
    SeqPlotIgorOptions* options_ = nullptr;
    rectT<double> trackingR0_;
    int trackTarget_ = -1;
    vec2<double> trackingMouse0_{0, 0};
    roiT<double> trackingR_;
    // The cell (clamped into the grid) and its size.
    void cell(int& c, int& r, double& w, double& h) const;
};
