/*
 * Paints the colour bar and turns a drag on one of its four limit marks into a new display range
 * or a new LUT range. A successful hit test in mouseDown leaves one flag set, and that flag
 * decides what the following mouseDragged calls change. mouseDownCore keeps the LUT range and
 * pointer height of that moment, so a display-limit drag converts positions on a scale that stays
 * put while the range itself changes. Drawing and dragging reach the ranges through the virtual
 * accessors, so a subclass that overrides them redirects both.
 */
#include "image/display/LUTView.h"

#include <algorithm>
#include <cmath>

void LUTView::setDispRange(vec2<double> r)
{
    // Between the two calls the range may be reversed for a moment: going from 0..100 to 200..300
    // passes through 200..100.
    setDispMin(r.x);
    setDispMax(r.y);
}

// The base setters store without comparing the limits and answer 0, so with them a drag does not
// exchange its flags.
int LUTView::setDispMin(double v)
{
    dispRange_.x = v;
    return 0;
}

int LUTView::setDispMax(double v)
{
    dispRange_.y = v;
    return 0;
}

rectT<double> LUTView::lutBeltFrame() const
{
    const double x = bounds.left(), y = bounds.top();
    return {x, y + 10, x + 15, 256};
}

double LUTView::val2lut(double value) const
{
    const vec2<double> r = lutRange();
    if (r.y == r.x)
        return 0;
    return std::clamp((value - r.x) * 255.0 / (r.y - r.x), 0.0, 255.0);
}

double LUTView::lut2val(double position) const
{
    const vec2<double> r = lutRange();
    return r.x + std::trunc(position) * (r.y - r.x) / 255.0;
}

void LUTView::drawRect(kv::Canvas& c)
{
    ColorLutRef lut = clut();
    drawLUT(c, lut.get(), lutBeltFrame(), true);
}

void LUTView::drawLUT(kv::Canvas& c, ColorLut* lut, const rectT<double>& r, bool showLimit)
{
    const vec2<double> disp = dispRange(), range = lutRange();
    const bool inv = inverted();
    c.saveState();
    if (lut && disp.y != disp.x) {
        c.setLineWidth(1);
        for (int i = 0; i < 256; ++i) {
            const double value = range.x + i * (range.y - range.x) / 256.0;
            int h = int(std::clamp(256.0 * (value - disp.x) / (disp.y - disp.x), 0.0, 255.0));
            const ColorLut::Entry e = lut->rgbU16(inv ? 255 - h : h);
            c.setStrokeColor(kv::Color::rgb(e.x / 65535.0, e.y / 65535.0, e.z / 65535.0, 1));
            const double y = r.bottom() - i;
            c.strokeLine(r.left(), y, r.right(), y);
        }
    }
    if (showLimit) {
        kv::CanvasPath marks, halo;  // halo: the plain lines only, drawn wider beneath
        const double left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
        auto plainLine = [&](double y) {
            for (kv::CanvasPath* p : {&marks, &halo}) {
                p->moveTo(left, y);
                p->lineTo(right, y);
            }
        };
        for (double y : {lutBeltMin(), lutBeltMax()}) {
            plainLine(y);
            marks.moveTo(right, y);
            marks.lineTo(right + 6, y - 3);
            marks.lineTo(right + 6, y + 3);
            marks.lineTo(right, y);
        }
        plainLine(top);
        plainLine(bottom);
        for (double y : {top - 1, bottom + 1}) {
            marks.moveTo(right, y);
            marks.lineTo(right + 6, y);
            marks.moveTo(right + 6, y - 1);
            marks.lineTo(right + 4, y - 1);
            marks.lineTo(right + 4, y + 1);
            marks.lineTo(right + 6, y + 1);
        }
        c.setLineWidth(2);
        c.setStrokeColor(textBackgroundColor);
        // The wider background stroke goes first; drawn after the marks it would cover them.
        c.strokePath(halo);
        c.setLineWidth(1);
        c.setStrokeColor(textColor);
        c.strokePath(marks);
    }
    c.restoreState();
}

bool LUTView::mousePosTest(vec2<double> p)
{
    isMax = isMin = isLutMax = isLutMin = false;
    const rectT<double> belt = lutBeltFrame();
    if (p.x < belt.left() || p.x > belt.right() + 7)
        return false;
    const double lines[4] = {lutBeltMax(), lutBeltMin(), belt.top(), belt.bottom()};
    bool* flags[4] = {&isMax, &isMin, &isLutMax, &isLutMin};
    int best = -1;
    double bestDistance = 0;
    for (int k = 0; k < 4; ++k) {
        const double d = std::fabs(p.y - lines[k]);
        // Strictly less, so a tie goes to the earlier entry: a display minimum at the bottom end
        // of the belt wins over the LUT minimum at the same y.
        if (best < 0 || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    if (bestDistance > 6)
        return false;
    *flags[best] = true;
    return true;
}

// Runs the hit test and so overwrites the limit flags; a call during a drag can change which limit
// is dragged.
int LUTView::cursorAt(vec2<double> p)
{
    if (!mousePosTest(p))
        return 0;
    return (isMax || isMin) ? 9075 : 9080;
}

void LUTView::mouseDownCore(vec2<double> p)
{
    lutrange0 = lutRange();
    // An empty range is widened by 1 so that a display-limit drag still yields differing values.
    if (lutrange0.y == lutrange0.x)
        lutrange0.y = lutrange0.x + 1;
    orgY = p.y;
}

bool LUTView::mouseDown(vec2<double> p, int)
{
    if (!mousePosTest(p))
        return false;
    mouseDownCore(p);
    return true;
}

void LUTView::mouseDragged(vec2<double> p)
{
    const rectT<double> belt = lutBeltFrame();
    const double height = belt.s.y, y = p.y;
    const double L0 = lutrange0.x, L1 = lutrange0.y;
    vec2<double> lut = lutRange();
    double& lo = lut.x;
    double& hi = lut.y;
    if (isMax || isMin) {
        // With 0..1000 at mouse-down and a height of 256, a pointer 64 above the bottom gives 250;
        // past the belt's ends the value leaves the range.
        const double value = height == 0 ? L0 : L0 + (belt.bottom() - y) * (L1 - L0) / height;
        const int status = isMax ? setDispMax(value) : setDispMin(value);
        const vec2<double> disp = dispRange();
        // The LUT range shrinks back towards its mouse-down value as a limit moves inwards,
        // and never widens because a limit was dragged beyond the belt.
        if (disp.y < hi && hi != L1)
            hi = std::max(L1, disp.y);
        if (lo < disp.x && lo != L0)
            lo = std::min(L0, disp.x);
        // The limits passed each other, so the pointer now holds the opposite one.
        if (status != 0) {
            isMax = !isMax;
            isMin = !isMin;
        }
        if (delegate)
            delegate->lutViewChanging(*this);
    } else if (isLutMax || isLutMin) {
        const double position = (isLutMax ? height : 0.0) - y + orgY;
        const double value = lut2val(position);
        const vec2<double> disp = dispRange();
        if (isLutMax)
            hi = std::max(disp.y, value);
        else
            lo = std::min(value, disp.x);
    } else {
        return;
    }
    setLutRange(lut);
    if (needsDisplay)
        needsDisplay();
}

void LUTView::mouseUp()
{
    if (delegate)
        delegate->lutViewMouseUp(*this);
}
