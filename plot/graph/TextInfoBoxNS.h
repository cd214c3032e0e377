#pragma once
// The translucent text box over a graph view's plot area: the host's text, the
// fit results and the scatter statistics. It has its own context menu (copy,
// to Log, copy as text or CSV, to Excel); the graph view moves and resizes it
// with the mouse. Its frame is kept in the view's coordinates, y upward.
#include <QLabel>

#include <memory>

#include "containers/geometry.h"
#include "platform/host.h"

#include "plot/graph/GraphViewNS.h"

// The classification of a point against a rectangle with a tolerance: 0 outside,
// 1 inside, 2 near an edge, 3 near a corner; the flags tell the near edges.
int rectHitTest(const rectT<double>& r, double x, double y, double tolerance, EdgeFlags& flags);

class TextInfoBox : public QLabel, public kv::host::MenuDelegate {
public:
    // The first frame in a view of the bounds: from the middle across, a third
    // of the height just under the top, 45 % by 33 %.
    static rectT<double> initialFrame(const rectT<double>& bounds);

    explicit TextInfoBox(GraphViewNS* view);
    GraphViewNS* graphview() const { return view_; }

    // Classifies the point (view coordinates) against the visible box; a hidden box answers 0.
    int test(kv::CanvasPoint p);
    void clearStat() { stat = 0; }
    rectT<double> frameRect() const { return frame_; }
    // Sets the frame in view coordinates.
    void setFrameRect(const rectT<double>& r);
    // Resizes keeping the upper edge where it is.
    void setFrameSize(double w, double h);
    // Replaces the text; a taller text extends the box downwards.
    void setInfoText(const std::string& text);
    std::string infoText() const { return text_; }

    void copy();
    void copyAsText(const std::string& delimiter);
    void toExcel();
    void log();
    kv::host::Menu* boxMenu();

    void menuNeedsUpdate(kv::host::Menu*) override {}
    void menuItemChosen(kv::host::MenuItem* item) override;
    bool validateMenuItem(kv::host::MenuItem*) override { return true; }

    std::int32_t stat = 0;
    rectT<double> originalFrame;
    EdgeFlags testR;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void place();
    GraphViewNS* view_;
    rectT<double> frame_;
    std::string text_;
    std::unique_ptr<kv::host::Menu> menu_;
};
