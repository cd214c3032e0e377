#pragma once
// The colour bar of a display range: the colour table as it maps data values,
// with the display minimum and maximum marked and four draggable limits (the
// display maximum and minimum, the ends of the shown LUT range). Coordinates
// are flipped: y grows downward. The view holds its own ranges and table; a
// subclass may act on an image's ranges instead by overriding the accessors.
#include <functional>

#include "containers/geometry.h"
#include "image/lut/ColorLut.h"
#include "platform/canvas.h"

class LUTView {
public:
    virtual ~LUTView() = default;

    rectT<double> bounds{0, 0, 40, 276};

    // ---- ranges (minimum, maximum) and the table shown
    virtual vec2<double> lutRange() const { return lutRange_; }
    virtual void setLutRange(vec2<double> r) { lutRange_ = r; }
    virtual vec2<double> dispRange() const { return dispRange_; }
    // Sets the minimum, then the maximum.
    void setDispRange(vec2<double> r);
    // Store the value; the answer is non-zero when the two limits passed each other.
    virtual int setDispMin(double v);
    virtual int setDispMax(double v);
    virtual bool inverted() const { return inverted_; }
    void setInverted(bool on) { inverted_ = on; }
    virtual ColorLutRef clut() const { return clut_; }
    void setClut(ColorLutRef lut) { clut_ = std::move(lut); }

    // ---- geometry
    rectT<double> lutBeltFrame() const;
    double beltTop() const { return lutBeltFrame().top(); }
    double beltBottom() const { return lutBeltFrame().bottom(); }
    // Value to LUT position 0-255 over the LUT range (0 when the range is empty), and back.
    double val2lut(double value) const;
    double lut2val(double position) const;
    // The y of the display maximum / minimum mark.
    double lutBeltMax() const { return beltBottom() - val2lut(dispRange().y); }
    double lutBeltMin() const { return beltBottom() - val2lut(dispRange().x); }

    // ---- drawing
    virtual void drawRect(kv::Canvas& c);
    void drawLUT(kv::Canvas& c, ColorLut* lut, const rectT<double>& r, bool showLimit);

    // ---- mouse
    // Whether the point is on a limit; sets exactly one of the limit flags when it is.
    bool mousePosTest(vec2<double> p);
    void mouseDownCore(vec2<double> p);
    // Starts a drag when the point is on a limit; answers whether one started.
    virtual bool mouseDown(vec2<double> p, int clickCount);
    virtual void mouseDragged(vec2<double> p);
    virtual void mouseUp();
    // The cursor id over a point: 9075 on a display limit, 9080 on a LUT limit, 0 elsewhere.
    int cursorAt(vec2<double> p);

    // Told after every display-limit drag step and at mouse-up.
    struct Delegate {
        virtual ~Delegate() = default;
        virtual void lutViewChanging(LUTView&) {}
        virtual void lutViewMouseUp(LUTView&) {}
    };
    Delegate* delegate = nullptr;   // not owned
    std::function<void()> needsDisplay;  // asks the host to redraw the view

    bool isMax = false, isMin = false, isLutMax = false, isLutMin = false;
    vec2<double> lutrange0{0, 0};
    double orgY = 0;

    // Colours of the limit marks, following the host's appearance.
    kv::Color textColor = kv::Color::black();
    kv::Color textBackgroundColor = kv::Color::white();

protected:
    vec2<double> dispRange_{0, 255};
    vec2<double> lutRange_{0, 255};
    ColorLutRef clut_;
    bool inverted_ = false;
};
