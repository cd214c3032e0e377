#pragma once
// The utility panel's display range box: the colour bar acting on the ranges
// of the panel's subject image (its current display-range record), with the
// image's value histogram drawn beside it. Without a subject every range is
// zero, there is no table, and drawing and the mouse do nothing.
#include <functional>

#include "image/display/LUTView.h"

class BioImage;

class BioImageUtilDialogLutBoxView : public LUTView {
public:
    BioImage* img() const;

    vec2<double> lutRange() const override;
    void setLutRange(vec2<double> r) override;
    vec2<double> dispRange() const override;
    int setDispMin(double v) override;
    int setDispMax(double v) override;
    bool inverted() const override;
    ColorLutRef clut() const override;

    void drawRect(kv::Canvas& c) override;
    // A double click opens the image's histogram window; a single click starts a limit drag.
    bool mouseDown(vec2<double> p, int clickCount) override;
    void mouseDragged(vec2<double> p) override;
    // Starts dragging the given limit from elsewhere (the image window's own LUT knobs).
    void mouseDownExternal(vec2<double> p, bool max, bool min, bool lutMax, bool lutMin);

    // Opens the histogram window of the image unless one is open; installed by
    // the analysis side while the libraries load (so kept function-local).
    static std::function<void(BioImage&)>& openHistogram();
    // Sets the panel's display minimum / maximum button titles; installed by the panel's window.
    static std::function<void()> updateDispRangeTitles;
};

// The image's value histogram beside the belt: the current channel, or red,
// green and blue in RGB display mode, one line per bin.
void drawLutHistogram(BioImage& image, kv::Canvas& c, const rectT<double>& belt);

// The display maximum / minimum button titles ("%.0f/%.0f", "%.2f/%.2f" for float images).
std::string dispRangeTitle(double display, double lut, bool floatImage);
