// The zoom-in frame of a stage map view: a tracking rectangle that is always
// a square about a fixed centre. Whichever edge the mouse drags, the change
// hooks turn the result into a square of the changed side centred where the
// frame was centred before the change, so the frame grows and shrinks
// symmetrically and never wanders.
#pragma once

#include "containers/geometry.h"

#include <cmath>

class StageViewTrackingRect : public trackingRectT<double> {
public:
    StageViewTrackingRect() = default;
    StageViewTrackingRect(double x, double y, double w, double h) : rectT<double>(x, y, w, h)
    {
        remember();
    }
    StageViewTrackingRect(const StageViewTrackingRect& r) : rectT<double>(r), trackingRectT<double>(r),
        centre(r.centre)
    {
    }
    StageViewTrackingRect& operator=(const StageViewTrackingRect& r)
    {
        trackingRectT<double>::operator=(r);
        centre = r.centre;
        return *this;
    }
    // Takes a rectangle's geometry as it is (the owner moves the frame this
    // way); its centre becomes the fixed centre of the next drag.
    StageViewTrackingRect& operator=(const rectT<double>& r)
    {
        trackingRectT<double>::operator=(r);
        remember();
        return *this;
    }

    // Sets the frame and squares it about the rectangle's centre (side |width|).
    StageViewTrackingRect& setFrame(const rectT<double>& r)
    {
        *this = r;
        adjustX();
        return static_cast<StageViewTrackingRect&>(adjustY());
    }

    // After x or width changed: a square of side |width|.
    StageViewTrackingRect& adjustX() override { return square(std::abs(s.x)); }
    // After y or height changed: a square of side |height|.
    StageViewTrackingRect& adjustY() override { return square(std::abs(s.y)); }

    // The centre the frame keeps while it is dragged.
    vec2<double> centre{};

private:
    void remember() { centre = {o.x + s.x / 2, o.y + s.y / 2}; }
    StageViewTrackingRect& square(double side)
    {
        o = {centre.x - side / 2, centre.y - side / 2};
        s = {side, side};
        return *this;
    }
};
