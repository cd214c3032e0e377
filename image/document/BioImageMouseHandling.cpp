// Mouse tools: attaching to an image view, coordinate conversions, grabbing and
// dragging; the line knob's drawing and hit test.
#include "image/document/BioImageMouseHandling.h"

#include <algorithm>
#include <cmath>

#include "foundation/drawing.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "platform/canvas.h"

// While this is null, setCursor does nothing and the tools work without cursor changes.
void (*BioImageMouseHandling::setViewCursor)(BioImageView&, long) = nullptr;

namespace {

enum : long { cursorArrow = 0, cursorOpenHand = 8003, cursorClosedHand = 8006, cursorMoveRoi = 9000 };

// Screen units per binned pixel. A zoom of 200 with an aspect of 50 gives 2 across and 0.0001 *
// 200 * 50 = 1 down.
vec2<double> zoomScale(const BioImage* im)
{
    if (!im)
        return {1, 1};
    return {0.01 * im->zoomPercent, 0.0001 * im->zoomPercent * im->aspectPercent};
}

// At least 1 on each axis, so binnedPos can divide by it.
vec2<double> binningOf(const BioImage* im)
{
    if (!im)
        return {1, 1};
    return {double(std::max(1, im->binning.x)), double(std::max(1, im->binning.y))};
}

} // namespace

BioImageMouseHandling::BioImageMouseHandling(BioImage* image)
{
    // Has to come first: view and binnedPosRange both reach the view through the image set here.
    setImg(image);
    BioImageView* v = view();
    if (image && v && image->window() && image->window()->isVisible()) {
        const rectT<double> R = binnedPosRange();
        const vec2<double> d{0.8 * R.s.x, 0.8 * R.s.y};
        // Centres a diagonal over 80 % of the visible range, so a range from 0 to 100 gives a
        // segment from 10 to 90.
        const vec2<double> e{R.o.x + 0.5 * R.s.x - 0.5 * d.x, R.o.y + 0.5 * R.s.y - 0.5 * d.y};
        setBinnedPos({{std::min(e.x, e.x + d.x), std::min(e.y, e.y + d.y)},
                      {std::max(e.x, e.x + d.x), std::max(e.y, e.y + d.y)}});
    }
}

// The view's tool list holds plain pointers, so the tool has to take itself out before it goes
// away.
BioImageMouseHandling::~BioImageMouseHandling()
{
    setImg(nullptr);
}

BioImageView* BioImageMouseHandling::view() const
{
    return img_ ? img_->imageViewCore : nullptr;
}

void BioImageMouseHandling::setImg(BioImage* image)
{
    // Leaves the old view while img_ still refers to the old image, because view looks it up
    // through img_. Setting the same image again moves the tool to the front of the list.
    if (BioImageView* v = view()) {
        auto& tools = v->mouseHandlingObjects();
        const auto it = std::find(tools.begin(), tools.end(), this);
        if (it != tools.end()) {
            tools.erase(it);
            v->setNeedsDisplay(nullptr);
        }
    }
    img_ = image;
    if (BioImageView* v = view()) {
        v->mouseHandlingObjects().insert(v->mouseHandlingObjects().begin(), this);
        v->setNeedsDisplay(nullptr);
    }
}

// The position is stored in unbinned pixels, so it stays at the same place on the sensor when the
// binning changes: 100 reads as 25 at binning 4.
BioImageMouseHandling::Segment BioImageMouseHandling::binnedPos() const
{
    const vec2<double> b = binningOf(img_);
    return {{nonbinPos_.x.x / b.x, nonbinPos_.x.y / b.y}, {nonbinPos_.y.x / b.x, nonbinPos_.y.y / b.y}};
}

void BioImageMouseHandling::setBinnedPos(const Segment& s)
{
    const vec2<double> b = binningOf(img_);
    setNonbinPos({{s.x.x * b.x, s.x.y * b.y}, {s.y.x * b.x, s.y.y * b.y}});
}

BioImageMouseHandling::Segment BioImageMouseHandling::scrPos() const
{
    const vec2<double> k = zoomScale(img_);
    const Segment p = binnedPos();
    auto map = [&](vec2<double> q) -> vec2<double> {
        double x = std::trunc(q.x) * k.x, y = std::trunc(q.y) * k.y;
        // With a negative scale a pixel extends towards lower coordinates. At -2, pixel 3 covers
        // -8 to -6, and adding the scale once more gives -8, the low edge, as for a positive
        // scale.
        if (k.x < 0)
            x += k.x;
        if (k.y < 0)
            y += k.y;
        return {x, y};
    };
    return {map(p.x), map(p.y)};
}

void BioImageMouseHandling::setScrPos(const Segment& s, vec2<double> offset)
{
    const vec2<double> k = zoomScale(img_);
    auto unmap = [&](vec2<double> q) -> vec2<double> {
        // With an offset of 10 and a scale of 2, screen position 31 gives 10.5 and thus pixel 10.
        // A scale of zero gives 0 instead of a division by zero.
        return {k.x != 0 ? std::trunc((q.x - offset.x) / k.x) : 0, k.y != 0 ? std::trunc((q.y - offset.y) / k.y) : 0};
    };
    setBinnedPos({unmap(s.x), unmap(s.y)});
}

rectT<double> BioImageMouseHandling::binnedPosRange() const
{
    BioImageView* v = view();
    if (!v)
        return rectT<double>(0, 0, 0, 0);
    rectT<double> r = v->visiblePart();
    if (r.s.x == 0 && r.s.y == 0)
        r = v->visibleRect();
    const vec2<double> k = zoomScale(img_);
    const int n = std::max(1, v->panelCount());
    if (k.x == 0 || k.y == 0)
        return rectT<double>(0, 0, 0, 0);
    // The height is divided by the number of panels, so the range covers one panel's share of the
    // view.
    return rectT<double>(r.o.x / k.x, r.o.y / k.y, r.s.x / k.x, std::abs(r.s.y / k.y) / n);
}

// The result is the part hit: 1 the first end, 2 the second, 3 the whole segment, 0 nothing. With
// this default a tool cannot be grabbed.
int BioImageMouseHandling::testMouse(vec2<double>)
{
    return 0;
}

// A tool counts as available unless a delegate that implements the question says otherwise.
bool BioImageMouseHandling::unavailable()
{
    return delegate && delegate->implementsAvail() && !delegate->mouseHandlingAvail(*this);
}

void BioImageMouseHandling::drawInImage(kv::Canvas& c, vec2<double> offset)
{
    if (delegate && delegate->implementsDrawInImage())
        delegate->mouseHandlingDrawInImage(*this, c, offset);
}

void BioImageMouseHandling::setCursor(long id)
{
    if (setViewCursor)
        if (BioImageView* v = view())
            setViewCursor(*v, id);
}

bool BioImageMouseHandling::mouseMovedInImage(vec2<double> pixel)
{
    const int hit = testMouse(pixel);
    if (hit == 1 || hit == 2)
        setCursor(cursorMoveRoi);
    else if (hit == 3)
        setCursor(cursorOpenHand);
    return hit >= 1 && hit <= 3;
}

bool BioImageMouseHandling::mouseDownInImage(vec2<double> pixel)
{
    mouseStatus = testMouse(pixel);
    if (mouseStatus == 0)
        return false;
    // The start position is kept so that each drag event can be worked out from it and not from
    // the previous event.
    posOnMouseDown = nonbinPos_;
    setCursor(cursorClosedHand);
    return true;
}

bool BioImageMouseHandling::mouseDraggedInImage()
{
    BioImageView* v = view();
    if (!v)
        return false;
    const vec2<std::int32_t> P = v->viewpos2pixpos(v->mouseLocation(), v->mouseDownPanelID()).first;
    const vec2<double> b = binningOf(img_);
    const vec2<double> down = v->mouseDownPixPos();
    // Whole binned pixels, scaled to sensor pixels: a move of 3 at binning 2 shifts the segment by
    // 6.
    const vec2<double> d{std::trunc(P.x - down.x) * b.x, std::trunc(P.y - down.y) * b.y};
    Segment s = nonbinPos_;
    auto moved = [&](vec2<double> q) -> vec2<double> { return {q.x + d.x, q.y + d.y}; };
    switch (mouseStatus) {
    case 3: s = {moved(posOnMouseDown.x), moved(posOnMouseDown.y)}; break;
    case 1: s.x = moved(posOnMouseDown.x); break;
    case 2: s.y = moved(posOnMouseDown.y); break;
    default: return false;
    }
    // Keep the segment inside the visible part of its panel (sensor pixels).
    const rectT<double> f = v->mouseDownPixFrame();
    if (f.right() > f.left() && f.bottom() > f.top()) {
        // Clipping can shorten a segment moved as a whole. As each event starts again from
        // posOnMouseDown, it regains its length when dragged back before the button is released.
        vec2<double> clipped[2];
        if (clipLineToRect(f, s.x, s.y, clipped))
            s = {clipped[0], clipped[1]};
    }
    setNonbinPos(s);
    if (delegate)
        delegate->mouseHandlingDragged(*this);
    v->setNeedsDisplay(nullptr);
    return true;
}

bool BioImageMouseHandling::mouseUpInImage()
{
    if (mouseStatus == 0)
        return false;
    setCursor(cursorArrow);
    mouseStatus = 0;
    return true;
}

// ---- the line knob

BioImageMouseHandlingLineKnob::BioImageMouseHandlingLineKnob(BioImage* image, const kv::Color& color)
    : BioImageMouseHandling(image), knobColor(color)
{
}

void BioImageMouseHandlingLineKnob::drawInImage(kv::Canvas& c, vec2<double> o)
{
    if (unavailable())
        return;
    // Lets the delegate draw first, so the knob comes out on top.
    BioImageMouseHandling::drawInImage(c, o);
    c.setStrokeColor(knobColor);
    const Segment p = scrPos();
    const double x0 = p.x.x + o.x, y0 = p.x.y + o.y, x1 = p.y.x + o.x, y1 = p.y.y + o.y;
    if (showCircles) {
        kv::CanvasPath circles;
        circles.addEllipse({x0 - 5, y0 - 5, 10, 10});
        c.setLineWidth(1);
        c.strokePath(circles);
        kv::CanvasPath small;
        small.addEllipse({x1 - 2.5, y1 - 2.5, 5, 5});
        c.strokePath(small);
    }
    const vec2<double> k = zoomScale(img());
    kv::CanvasPath line;
    line.moveTo(x0, y0);
    line.lineTo(x1, y1);
    // The width follows the zoom, while the circles keep their size on screen. At a scale of 1 on
    // both axes the factor is the square root of 2.
    c.setLineWidth(lineWidth * std::sqrt(k.x * k.x + k.y * k.y));
    if (!line.isEmpty())
        c.strokePath(line);
}

int BioImageMouseHandlingLineKnob::testMouse(vec2<double> pixel)
{
    if (unavailable())
        return 0;
    const vec2<double> k = zoomScale(img());
    // Distances are measured in screen units, so the reach of 5 does not vary with zoom; at 200 %
    // it is 2.5 binned pixels.
    const double x = pixel.x * k.x, y = pixel.y * k.y;
    const Segment p = scrPos();
    // The ends are tested before the line, which also passes through them; otherwise an end could
    // not be dragged alone. If both ends coincide, the first one wins.
    if (std::hypot(x - p.x.x, y - p.x.y) <= 5)
        return 1;
    if (std::hypot(x - p.y.x, y - p.y.y) <= 5)
        return 2;
    if (distanceToSegment(x, y, p.x.x, p.x.y, p.y.x, p.y.y) <= 5)
        return 3;
    return 0;
}
