// The ROI mouse editing: hit test, hover, press, drag and release.
#include "image/sequence/RoiDragState.h"

#include <algorithm>
#include <cmath>

#include "foundation/messageT.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionFlags.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"
#include "platform/keyState.h"

// When set, a press on empty ground places a rectangle of the preset size instead of starting a
// drag.
bool RoiMouseSettings::clickPlaceRoi = false;
// Optional hook; mouseUp tests it before calling.
std::function<void(BioImage&)> RoiDragState::redrawFlimView;

namespace {

using kv::host::ModCommand;
using kv::host::ModControl;
using kv::host::ModOption;
using kv::host::ModShift;

// Ids passed to showCursor. None is negative, so hitTest can use -1 for no choice yet.
enum : long {
    cursorArrow = 0,
    cursorBatsu = 8002,
    cursorOpenHand = 8003,
    cursorClosedHand = 8006,
    cursorScale = 9060,
    cursorPolygon = 9100,
    cursorMove = 18007,
    cursorUpDown2 = 27000,
    cursorResizeEastWest = 30002,
    cursorResizeNeSw = 30005,
    cursorResizeNorthSouth = 30006,
    cursorResizeNwSe = 30008,
};

unsigned modifiers()
{
    return kv::host::modifierFlags();
}

// Exactly Option and Shift: the polygon gesture.
bool polygonModifiers(unsigned m)
{
    // Command or Control held as well turns the gesture off.
    return (m & ModOption) && (m & ModShift) && !(m & (ModCommand | ModControl));
}

rectT<double> normalised(const rectT<double>& r)
{
    // Built from the edges, so the size is right minus left and bottom minus top, whatever sign
    // the stored size had.
    return rectT<double>(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
}

bool containsInclusive(const rectT<double>& r, vec2<double> p)
{
    return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
}

// The cursor of a handle or side: the resize arrows of a rectangle's corners
// and edges, the move cursors of polygon points and sides.
long handleCursor(bool rectangleShape, std::int32_t vertex, std::int32_t edge)
{
    // Corners 0 and 2 lie on one diagonal, 1 and 3 on the other. Sides 0 and 2 are top and bottom,
    // 1 and 3 right and left. A vertex takes precedence over a side.
    if (vertex >= 0)
        return rectangleShape ? (vertex % 2 == 0 ? cursorResizeNwSe : cursorResizeNeSw) : cursorMove;
    return rectangleShape ? (edge % 2 == 0 ? cursorResizeNorthSouth : cursorResizeEastWest) : cursorUpDown2;
}

} // namespace

// Forgets the target and the collected polygon points but keeps image, the scales, the press data
// and rubberBand. hitTest starts with this call, so it must not run between the clicks of a
// polygon.
void RoiDragState::reset()
{
    targetRoi = -1;
    editing = false;
    gesture = 0;
    panelOffset = 0;
    vertexIndex = -1;
    edgeIndex = -1;
    polygonMode = false;
    polygonPoints.resize(0, false);
    if (observer)
        observer->notify(pointerInView());
}

int RoiDragState::panelCount() const
{
    if (!image || image->displayMode() == 5)
        return 1;
    // At least 1, so the panel height can be divided by it.
    return std::max(1, image->displayChannelCount());
}

vec2<double> RoiDragState::pointerInView() const
{
    if (image && image->imageViewCore)
        return image->imageViewCore->mouseLocation();
    return {0, 0};
}

// Uses the scales of the last hitTest, with 0 standing in while a scale is unset. The result still
// contains the panel offset, which callers subtract from y.
vec2<double> RoiDragState::pointerInPixels() const
{
    const vec2<double> v = pointerInView();
    return {scaleX != 0 ? v.x / scaleX : 0, scaleY != 0 ? v.y / scaleY : 0};
}

void RoiDragState::invalidateInPanels(const rectT<double>& r) const
{
    BioImageView* view = image ? image->imageViewCore : nullptr;
    if (!view)
        return;
    const int n = panelCount();
    for (int i = 0; i < n; ++i) {
        // r is in the coordinates of one panel and is repeated in each of them. The margin is 10
        // view units per side: at scale 2, x 50 and width 30 cover 100 to 160 and invalidate 90 to
        // 170.
        const rectT<double> a(r.o.x * scaleX - 10, (r.o.y + i * panelHeight) * scaleY - 10, r.s.x * scaleX + 20,
                              r.s.y * scaleY + 20);
        view->setNeedsDisplay(&a);
    }
}

void RoiDragState::setCursor(long id) const
{
    if (image && image->imageViewCore)
        image->imageViewCore->showCursor(id);
}

void RoiDragState::hitTest(BioImage* im, bool setCursorFlag, bool hovering, vec2<double> p)
{
    // Clearing first means that the early returns below leave no ROI targeted.
    reset();
    image = im ? im : static_cast<BioImage*>(owner);
    BioImageView* view = image ? image->imageViewCore : nullptr;
    if (!view || !owner)
        return;
    const rectT<double> visible = normalised(view->visibleRect());
    if (!containsInclusive(visible, p))
        return;
    const int n = panelCount();
    int panel = 0;
    // Panels are stacked in equal heights. A point on the lower border of three panels computes
    // index 3, which the clamp brings back to 2.
    if (n > 1 && visible.s.y > 0)
        panel = std::clamp(int((p.y - visible.o.y) / (visible.s.y / n)), 0, n - 1);
    const double bx = std::max(1, image->binning.x), by = std::max(1, image->binning.y);
    // View units per ROI pixel: zoom 200 with binning 2 gives 1. The vertical scale also takes in
    // the aspect percentage, hence the factor 0.0001.
    scaleX = 0.01 * image->zoomPercent / bx;
    scaleY = 0.0001 * image->zoomPercent * image->aspectPercent / by;
    if (scaleX == 0 || scaleY == 0)
        return;
    // Height in ROI pixels: a visible height of 300 in three panels at scale 2 gives 50, so the
    // third panel starts at 100.
    panelHeight = std::abs(visible.s.y) / n / scaleY;
    panelOffset = panelHeight * panel;
    pressPoint = {p.x / scaleX, p.y / scaleY};
    polygonMode = polygonModifiers(modifiers());

    const std::int64_t frame = image->currentFrame;
    // pressPoint keeps the panel offset; q is the same point within its panel, where the shapes
    // are defined.
    const vec2<double> q{pressPoint.x, pressPoint.y - panelOffset};
    // Four view units, so the grip feels the same at any zoom; at scale 2 that is 2 ROI pixels.
    const double tolerance = 4 / scaleX;
    refsT<Roi>& rois = owner->rois();
    const bool oval = owner->roiIsOval == 1;
    long cursor = -1;
    std::int32_t best = -1;
    double bestArea = 0;
    for (std::int64_t i = 0; i < rois.count(); ++i) {
        Roi& roi = *rois.at(i);
        Roi::Element* e = keyedRecordAt(roi, frame);
        if (!e)
            continue;
        const Roi::Element::TestResult r = e->hitTest(oval, polygonMode, q, tolerance);
        // The first ROI hit on a vertex or side ends the search and overrides any interior hit
        // found before it, so handles stay reachable inside a larger ROI.
        if (r.vertex >= 0 || r.edge >= 0) {
            targetRoi = std::int32_t(i);
            vertexIndex = r.vertex;
            if (r.edge >= 0) {
                edgeIndex = r.edge;
                const std::vector<vec2<double>> h = roiHandlePoints(roi, *e, polygonMode, oval);
                // The ends are remembered as they are at the press, because the drag shifts them
                // by the pointer's total travel. The modulo closes the last side to the first
                // point.
                edgeStart = h[std::size_t(r.edge)];
                edgeEnd = h[(std::size_t(r.edge) + 1) % h.size()];
            }
            cursor = handleCursor(!roi.isPolygon() && !polygonMode, r.vertex, r.edge);
            best = -1;
            break;
        }
        // Among ROIs that contain the point the smallest bounding box wins, so a small ROI inside
        // a large one can be picked. For equal areas the earlier one stays.
        if (r.inside && (best < 0 || r.area < bestArea)) {
            best = std::int32_t(i);
            bestArea = r.area;
        }
    }
    if (targetRoi < 0) {
        if (best >= 0) {
            targetRoi = best;
            cursor = hovering ? cursorOpenHand : cursorClosedHand;
        } else {
            cursor = polygonMode ? cursorPolygon : cursorArrow;
        }
    }
    if (targetRoi >= 0)
        if (Roi::Element* e = keyedRecordAt(*rois.at(targetRoi), frame)) {
            const std::vector<vec2<double>> h = roiHandlePoints(*rois.at(targetRoi), *e, polygonMode, oval);
            // Reference for moving the whole ROI. The first handle becomes vertex 0 if the drag
            // turns the shape into a polygon, so it stays comparable.
            if (!h.empty())
                firstVertex = h.front();
        }
    if (setCursorFlag && cursor >= 0)
        setCursor(cursor);
}

bool RoiDragState::mouseMoved(BioImage* im)
{
    if (ImageOptionFlags::isOn(ImageOptionFlags::MouseCursorShapeFixed))
        return true;
    if (im)
        image = im;
    else if (!image)
        image = owner;
    if (polygonMode && polygonPoints.count() > 0) {
        // Letting go of the modifiers finishes the polygon. mouseUp empties the points before it
        // calls back here, so the two do not loop.
        if (!polygonModifiers(modifiers()))
            return mouseUp();
        const vec2<double> p = pointerInPixels();
        // The last point follows the pointer until the next click appends another; the earlier
        // ones are fixed.
        polygonPoints[polygonPoints.count() - 1] = {p.x, p.y - panelOffset};
        double l = polygonPoints[0].x, r = l, t = polygonPoints[0].y, b = t;
        for (std::int64_t i = 1; i < polygonPoints.count(); ++i) {
            l = std::min(l, polygonPoints[i].x);
            r = std::max(r, polygonPoints[i].x);
            t = std::min(t, polygonPoints[i].y);
            b = std::max(b, polygonPoints[i].y);
        }
        // mouseUp judges the polygon's size by this bounding box.
        rubberBand = rectT<double>(l, t, r - l, b - t);
        rubberBand.trackLeft = 1;
        rubberBand.trackTop = 1;
        rubberBand.trackRight = 0;
        rubberBand.trackBottom = 0;
        rubberBand.grip = 0;
        rubberBand.mode = 0;
        invalidateInPanels(rubberBand.rect());
        return true;
    }
    // Saved because reset clears targetRoi, and the comparison below needs the ROI hovered until
    // now.
    const std::int32_t before = targetRoi;
    reset();
    BioImageView* view = image ? image->imageViewCore : nullptr;
    if (!view || !owner)
        return true;
    const vec2<double> p = pointerInView();
    if (!containsInclusive(normalised(view->visibleRect()), p)) {
        setCursor(cursorArrow);
        return true;
    }
    const unsigned m = modifiers();
    // Shift alone, like F1 below, shows its cursor without a hit test, so no ROI is targeted
    // meanwhile.
    if ((m & ModShift) && !(m & (ModCommand | ModOption | ModControl))) {
        setCursor(cursorScale);
    } else if (kv::keys::isDown(kv::keys::keyF1)) {
        setCursor(cursorBatsu);
    } else {
        hitTest(image, true, true, p);
        if (targetRoi != before) {
            const std::int64_t n = owner->rois().count();
            // Both the ROI entered and the one left are redrawn. Either index may be -1, and the
            // old one may lie beyond a list that has since become shorter.
            for (const std::int32_t k : {targetRoi, before}) {
                if (k < 0 || k >= n)
                    continue;
                Roi::Element* e = keyedRecordAt(*owner->rois().at(k), image->currentFrame);
                invalidateInPanels(e ? roiShapeBounds(*e) : roiSentinelRect());
            }
        }
    }
    return true;
}

bool RoiDragState::mouseDown(BioImage* im)
{
    image = im ? im : static_cast<BioImage*>(owner);
    kv::host::Host* h = kv::host::host();
    if (!image || !owner || !h || !image->window())
        return false;
    // A press in the view of a window that is not the main one yet: the window
    // manager hands the click that brings the window forward on to it (and may
    // say so only after the press), so the click counts, and the window comes
    // to the front.
    if (h->mainWindow() != image->window())
        image->window()->show();
    // Keys pressed after the pointer last moved (Super+Shift held down, then a
    // click where the pointer rests): the press looks again at what lies there,
    // so the polygon's first click is not taken for a rectangle's.
    if (!polygonMode && polygonPoints.count() == 0 && polygonModifiers(modifiers()))
        hitTest(image, true, false, pointerInView());
    // Returns before the hitTest below, which would discard the points so far. The first click
    // stores two points and later ones add one each, so three clicks hold four: three fixed and
    // one following.
    if (polygonMode && targetRoi < 0) {
        const vec2<double> p = pointerInPixels();
        const vec2<double> q{p.x, p.y - panelOffset};
        if (polygonPoints.count() == 0)
            polygonPoints.appendCopy(q);  // the fixed first point
        polygonPoints.appendCopy(q);      // the point that follows the pointer
        gesture = 2;
        editing = true;
        return true;
    }
    hitTest(image, true, false, pointerInView());
    if (RoiMouseSettings::clickPlaceRoi && targetRoi < 0) {
        const double w = std::max(1, sequenceSettings.clickPlaceRoiSize.x);
        const double hgt = std::max(1, sequenceSettings.clickPlaceRoiSize.y);
        // Centred on the press: size 20 by 10 at (50, 40) gives x 40, y 35. editing stays false,
        // so mouseDragged ignores it and the size holds until release.
        rubberBand = rectT<double>(pressPoint.x - w / 2, pressPoint.y - panelOffset - hgt / 2, w, hgt);
        gesture = 1;
    } else if (targetRoi < 0) {
        editing = true;
        // gesture is still 0 here, so a click without a drag adds no ROI and mouseUp just clears
        // the active one.
        rubberBand = rectT<double>(pressPoint.x, pressPoint.y - panelOffset, 1, 1);
        rubberBand.trackLeft = 0;
        rubberBand.trackTop = 0;
        rubberBand.trackRight = 1;
        rubberBand.trackBottom = 1;
        rubberBand.grip = 3;
    } else {
        editing = true;
        const rectT<int> b = roiBoundsAtFrame(owner->roiSet, targetRoi, image->currentFrame);
        rubberBand = rectT<double>(b.o.x, b.o.y, b.s.x, b.s.y);
    }
    // Stays fixed during the drag. The rectangle branches work from it rather than from the
    // previous step, so rounding and overshoot do not build up.
    pressRect = rubberBand.rect();
    return true;
}

bool RoiDragState::mouseDragged()
{
    if (!editing || !image || !owner)
        return false;
    const vec2<double> p = pointerInPixels();
    const vec2<double> q{p.x, p.y - panelOffset};
    const rectT<double> before = rubberBand.rect();
    const std::int64_t f = image->currentFrame;
    const rectT<double> press = normalised(pressRect);
    const double L = press.left(), Rt = press.right(), T = press.top(), B = press.bottom();
    refsT<Roi>& rois = owner->rois();
    // The list may have changed since the press, so the index is checked again.
    const bool haveTarget = targetRoi >= 0 && targetRoi < rois.count();
    if (haveTarget) {
        Roi& roi = *rois.at(targetRoi);
        const bool oval = owner->roiIsOval == 1;
        // Must precede any use of vertexIndex or edgeIndex: these count the polygon-mode handles,
        // which become the vertices in the same order. Later calls in the same drag find a polygon
        // and return at once.
        if (polygonMode)
            roi.setPolygon(oval, true);
        bool rectangleEdge = false;
        // Both points include the panel offset, so it cancels out.
        const vec2<double> d{p.x - pressPoint.x, p.y - pressPoint.y};
        if (vertexIndex >= 0) {
            const std::int32_t v = vertexIndex;
            if (!roi.isPolygon()) {
                // The moved corner follows the pointer over the opposite edges of
                // the rectangle at the press; the corner opposite the grabbed one
                // stays where it was at the press.
                const bool left = (v == 1 || v == 2) ? q.x < L : !(q.x > Rt);
                const bool bottom = (v == 0 || v == 1) ? q.y > B : !(q.y < T);
                const int corner = left ? (bottom ? 3 : 0) : (bottom ? 2 : 1);
                if (Roi::Element* e = keyedRecordAt(roi, f)) {
                    const vec2<double> fixed{(v == 0 || v == 3) ? Rt : L, (v == 0 || v == 1) ? B : T};
                    // Shrinks the rectangle to the fixed corner, from which moveVertex then
                    // stretches it. That call also clears the caches.
                    e->rect = rectT<double>(fixed.x, fixed.y, 0, 0);
                }
                roi.moveVertex(corner, f, q.x, q.y);
            } else {
                roi.moveVertex(v, f, q.x, q.y);
            }
            gesture = 2;
        } else if (edgeIndex >= 0) {
            const std::int32_t k = edgeIndex;
            if (roi.isPolygon()) {
                Roi::Element* e = keyedRecordAt(roi, f);
                const std::int64_t n = e ? e->points.count() : 0;
                if (n > 0) {
                    roi.moveVertex(k, f, edgeStart.x + d.x, edgeStart.y + d.y);
                    roi.moveVertex((k + 1) % n, f, edgeEnd.x + d.x, edgeEnd.y + d.y);
                }
            } else {
                // An edge dragged over the opposite edge of the rectangle at the
                // press moves that edge instead, the grabbed one resting on it.
                int acting = k;
                double opposite = 0;
                if (k == 0 && q.y > B)
                    acting = 2, opposite = B;
                else if (k == 2 && q.y < T)
                    acting = 0, opposite = T;
                else if (k == 1 && q.x < L)
                    acting = 3, opposite = L;
                else if (k == 3 && q.x > Rt)
                    acting = 1, opposite = Rt;
                rectT<double> r = press;
                // With top 10 and bottom 30, dragging the top to 40 first puts the top at 30, then
                // moves the bottom to 40.
                if (acting != k)
                    moveRectEdge(r, k, opposite);
                moveRectEdge(r, acting, (acting == 0 || acting == 2) ? q.y : q.x);
                rubberBand = r;
                roi.setRect(r, f, false, image->frameCount());
                rectangleEdge = true;
            }
            gesture = 2;
        } else if (Roi::Element* e = keyedRecordAt(roi, f)) {
            const std::vector<vec2<double>> h = roiHandlePoints(roi, *e, false, oval);
            const vec2<double> now = h.empty() ? vec2<double>{e->rect.o.x, e->rect.o.y} : h.front();
            // The shift is the distance still missing from the target position, not the whole
            // travel: with the first point at 10 at the press, 5 travelled and the point now at
            // 13, it is 2.
            const vec2<double> t{firstVertex.x + d.x - now.x, firstVertex.y + d.y - now.y};
            for (std::int64_t i = 0; i < e->points.count(); ++i)
                e->points[i] = {e->points[i].x + t.x, e->points[i].y + t.y};
            e->rect.o = {e->rect.o.x + t.x, e->rect.o.y + t.y};
            if (roi.isPolygon())
                e->changed = 1;
            e->clearCaches();
            gesture = 1;
        }
        // The side drag has already set rubberBand; the other cases read back the bounds, which
        // also refreshes those of a changed polygon.
        if (!rectangleEdge) {
            Roi::Element* e = keyedRecordAt(roi, f);
            rubberBand = e ? roiShapeBounds(*e) : roiSentinelRect();
        }
    } else if (!polygonMode) {
        rubberBand.trackTo(q.x, q.y, pressRect.s.x, pressRect.s.y);
        gesture = 2;
    }
    // The old place is redrawn as well as the new one, or traces of the former outline would stay.
    invalidateInPanels(before);
    invalidateInPanels(rubberBand.rect());
    // Plots follow the drag only while timeCourseMs is below 10; otherwise they wait for the
    // release.
    if (haveTarget && owner->timeCourseMs < 10) {
        messageT m;
        m.code = 31260;
        owner->sendToPlots(m);
        owner->timeCoursesPending = 1;
    }
    return true;
}

bool RoiDragState::mouseUp()
{
    if (!image || !owner)
        return false;
    if (targetRoi < 0 && polygonMode && polygonModifiers(modifiers()))
        return true;  // between the clicks of a polygon
    const double z = image->zoomPercent, a = image->aspectPercent;
    // The drawn area must reach 9 square units: 3 by 3 pixels at 100 percent zoom and aspect, less
    // when zoomed in. Smaller gestures are treated as a click, which just selects.
    const bool counted = gesture != 0 && (std::abs(rubberBand.s.x) * z / 100) *
                                                 (std::abs(rubberBand.s.y) * z * a / 10000) >= 9;
    refsT<Roi>& rois = owner->rois();
    const std::int64_t n = rois.count();
    if (counted) {
        if (targetRoi >= 0) {
            owner->roiSet.activeRoi = std::min<std::int32_t>(targetRoi, std::int32_t(std::max<std::int64_t>(n - 1, 0)));
            owner->broadcastActiveRoiChanged();
        } else if (!polygonMode) {
            owner->addRectRoi(normalised(rubberBand.rect()));
        } else if (polygonPoints.count() >= 3) {
            // Keyed at frame 0, so the polygon holds from the first frame on. It has its own copy
            // of the points, which reset empties below.
            owner->addRoi(new Roi(polygonPoints, 0));
        }
        // n was taken before anything was added, so 0 means that the list was empty at the
        // release.
        if (n == 0)
            owner->startPlotsOfFirstRoi(*image);
        owner->refreshAfterDataChange();
    } else {
        // A click makes the ROI under it active; a click on empty ground leaves none active.
        owner->roiSet.activeRoi =
            targetRoi >= 0 ? std::min<std::int32_t>(targetRoi, std::int32_t(std::max<std::int64_t>(n - 1, 0))) : -1;
        owner->broadcastActiveRoiChanged();
        image->setNeedsDisplayInRect(nullptr);
        messageT m;
        m.code = 31260;
        owner->sendToPlots(m);
        if (image->flimStore && redrawFlimView)
            redrawFlimView(*image);
    }
    // Must come before mouseMoved, which would otherwise still see a polygon in progress. image
    // survives the reset, so the hover state is set up again for the same view.
    reset();
    return mouseMoved(image);
}
