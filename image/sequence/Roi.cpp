/*
 * Keeps each ROI as a list of shapes sorted by key frame, and converts their rectangles to and
 * from integer and 16-bit forms. Callers find the shape in effect with keyedRecordAt, then read,
 * test or change it. For a polygon the points are the master data: edits set changed, and
 * roiShapeBounds later recomputes the bounding rectangle and clears the flag. Member functions
 * that alter a stored shape finish with clearCaches, because measurement threads fill those caches
 * under the same lock. roiHandlePoints fixes the point order that hit testing and the conversion
 * to a polygon share.
 */
#include "image/sequence/Roi.h"
#include "numeric/ellipseArc.h"

#include <algorithm>
#include <cmath>

#include "foundation/drawing.h"
#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"

// The mutex cannot be copied, so the fields are listed by hand. changed travels along, so bounds
// still due are recomputed in the copy too. owner still names the source's ROI until the caller
// sets it.
Roi::Element::Element(const Element& other)
    : owner(other.owner), keyFrame(other.keyFrame), rect(other.rect), changed(other.changed),
      pixelBounds(other.pixelBounds)
{
    if (other.points.count() > 0)
        points.appendElements(other.points);
}

void Roi::Element::clearCaches()
{
    // The mutex is not recursive: a thread that already holds it must not call this.
    std::lock_guard guard(lock);
    pixelList.clear();
    pixelList.listH.allocate(0, false);
    pixelMask.allocate(0, false);
    // This drops the element's own reference; a reader that still holds the shared pointer keeps
    // its list.
    spans.reset();
    indices.reset();
    indicesMask.clear();
    indicesMasked = false;
}

void Roi::Element::setRect(const rectT<double>& r)
{
    rect = rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
    if (owner && owner->isPolygon()) {
        // A negative width puts the origin on the right edge: x 10 with width -4 gives left 6 and
        // right 10. The four points therefore run clockwise from the top left for either sign.
        const double left = r.s.x > 0 ? r.o.x : r.o.x + r.s.x;
        const double right = r.s.x > 0 ? r.o.x + r.s.x : r.o.x;
        const double top = r.s.y > 0 ? r.o.y : r.o.y + r.s.y;
        const double bottom = r.s.y > 0 ? r.o.y + r.s.y : r.o.y;
        points.resize(0, false);
        for (const vec2<double>& p : {vec2<double>{left, top}, vec2<double>{right, top}, vec2<double>{right, bottom},
                                      vec2<double>{left, bottom}})
            points.appendCopy(p);
        changed = 0;
    }
    clearCaches();
}

Roi::Roi(const rectT<double>& r)
{
    setElementAtFrame(new Element(this, 0, r), false, 0);
}

// The zero rectangle is a placeholder: changed starts at 1, so the first roiShapeBounds call
// replaces it by the bounding box of the points.
Roi::Element::Element(Roi* roi, std::int64_t frame, const listT<vec2<double>>& vertices)
    : owner(roi), keyFrame(frame), rect(0, 0, 0, 0)
{
    if (vertices.count() > 0)
        points.appendElements(vertices);
}

Roi::Element::Element(Roi* roi, std::int64_t frame, const vecT<vec2<int>>& vertices)
    : owner(roi), keyFrame(frame), rect(0, 0, 0, 0)
{
    if (vertices.count() > 0 && points.resize(vertices.count(), false) == 0)
        for (std::int64_t i = 0; i < vertices.count(); ++i)
            *points.at(i) = {double(vertices.at(i)->x), double(vertices.at(i)->y)};
}

Roi::Roi(const listT<vec2<double>>& vertices, std::int64_t keyFrame) : kind(kindPolygon)
{
    auto* e = new Element(this, keyFrame, vertices);
    // If the append fails the ROI has no element, and keyedRecordAt answers null for it.
    if (elements.plist.appendCopy(e) != 0)
        delete e;
}

Roi::Roi(const vecT<vec2<int>>& vertices, std::int64_t keyFrame) : kind(kindPolygon)
{
    auto* e = new Element(this, keyFrame, vertices);
    if (elements.plist.appendCopy(e) != 0)
        delete e;
}

Roi::Roi(const Roi& other) : kind(other.kind)
{
    // Copying in list order keeps the key frames sorted.
    for (std::int64_t i = 0; i < other.elements.count(); ++i) {
        auto* e = new Element(*other.elements.at(i));
        e->owner = this;
        if (elements.plist.appendCopy(e) != 0)
            delete e;
    }
}

Roi::Element* Roi::setRect(const rectT<double>& r, std::int64_t frame, bool keepFollowing, std::int64_t frameCount)
{
    // The element is changed in place and keeps its key frame, so the rectangle applies to its
    // whole range: with keys 0 and 10, a call for frame 5 alters frames 0 to 9.
    if (Element* e = keyedRecordAt(*this, frame)) {
        e->setRect(r);
        return e;
    }
    // Before the first key frame: the new shape is filed in front and the later
    // shapes stay (there is no earlier shape to carry on).
    (void)keepFollowing;
    auto* e = new Element(this, frame, r);
    setElementAtFrame(e, true, frameCount);
    // A failed insertion has deleted e, so the list is asked whether it may be handed out.
    return keyedRecordAt(*this, frame) == e ? e : nullptr;
}

// With keys 0 and 10, a new element at 5 and keepFollowing, the list becomes 0, 5, 6, 10, where 6
// repeats the shape of 0. Without keepFollowing it becomes 0, 5.
void Roi::setElementAtFrame(Element* element, bool keepFollowing, std::int64_t frameCount)
{
    element->owner = this;
    const std::int64_t t = element->keyFrame;
    // Keeping the following frames: the shape in effect until now holds again
    // from the next frame, so that the new shape applies to frame t alone.
    Element* copy = nullptr;
    if (keepFollowing && t < frameCount - 1) {
        bool nextKeyed = false;
        for (std::int64_t i = 0; i < elements.count(); ++i)
            nextKeyed = nextKeyed || elements.at(i)->keyFrame == t + 1;
        if (!nextKeyed)
            if (Element* before = keyedRecordAt(*this, t)) {
                // Copied before the removal below, since the shape in effect may be the very one
                // keyed at t.
                copy = new Element(*before);
                copy->owner = this;
                copy->keyFrame = t + 1;
            }
    }
    std::int64_t i = 0;
    while (i < elements.count() && elements.at(i)->keyFrame < t)
        ++i;
    if (i < elements.count() && elements.at(i)->keyFrame == t)
        elements.removeAt(i);
    if (elements.plist.insertCopy(element, i) != 0) {
        delete element;
        delete copy;
        return;
    }
    if (!keepFollowing)
        while (elements.count() > i + 1)
            elements.removeLast();
    if (copy && elements.plist.insertCopy(copy, i + 1) != 0)
        delete copy;
}

Roi::Element* keyedRecordAt(const Roi& roi, std::int64_t frame)
{
    std::int64_t counted = 0;
    const std::int64_t n = roi.elements.count();
    // With keys 0, 10 and 20, frame 15 counts two elements and yields the one keyed at 10. The
    // count stops at the first later key, so it relies on the sorting.
    while (counted < n && roi.elements.at(counted)->keyFrame <= frame)
        ++counted;
    return counted > 0 ? roi.elements.at(counted - 1) : nullptr;
}

rectT<double> roiShapeBounds(Roi::Element& element)
{
    const std::int64_t n = element.points.count();
    if (element.owner && element.owner->isPolygon() && element.changed && n >= 1) {
        const vec2<double>* p = element.points.at(0);
        double minX = p->x, maxX = p->x, minY = p->y, maxY = p->y;
        for (std::int64_t i = 1; i < n; ++i) {
            p = element.points.at(i);
            minX = std::min(minX, p->x);
            maxX = std::max(maxX, p->x);
            minY = std::min(minY, p->y);
            maxY = std::max(maxY, p->y);
        }
        element.rect = rectT<double>(minX, minY, maxX - minX, maxY - minY);
        element.changed = 0;
    }
    return rectT<double>(element.rect.o.x, element.rect.o.y, element.rect.s.x, element.rect.s.y);
}

std::int32_t truncateToInt32(double v)
{
    // NaN is the one value unequal to itself. The clamp below must precede the cast, because
    // converting an out-of-range double is undefined.
    if (!(v == v))
        return 0;
    return std::int32_t(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
}

rectT<int> truncatedRect(const rectT<double>& r)
{
    // Origin and size are truncated separately, so the far edge can move by more than a pixel: x
    // 1.6 with width 2.8 ends at 3, not 4.
    return rectT<int>(truncateToInt32(r.o.x), truncateToInt32(r.o.y), truncateToInt32(r.s.x), truncateToInt32(r.s.y));
}

rectT<int> roiBoundsAtFrame(const RoiSet& set, std::int32_t index, std::int64_t frame)
{
    if (index < 0 || index >= set.rois.count())
        return rectT<int>(0, 0, 0, 0);
    if (frame < 0)
        frame = set.owner ? set.owner->currentFrame : 0;
    Roi::Element* e = keyedRecordAt(*set.rois.at(index), frame);
    return e ? truncatedRect(roiShapeBounds(*e)) : roiSentinelIntRect();
}

QuickDrawRect quickDrawFromRect(const rectT<double>& r)
{
    const rectT<int> t = truncatedRect(r);
    // Negative sizes are turned round first: x 10 with width -4 is stored as left 6, right 10.
    const std::int32_t left = t.s.x > 0 ? t.o.x : t.o.x + t.s.x, right = t.s.x > 0 ? t.o.x + t.s.x : t.o.x;
    const std::int32_t top = t.s.y > 0 ? t.o.y : t.o.y + t.s.y, bottom = t.s.y > 0 ? t.o.y + t.s.y : t.o.y;
    return {std::int16_t(top), std::int16_t(left), std::int16_t(bottom), std::int16_t(right)};
}

rectT<double> rectFromQuickDraw(const QuickDrawRect& q)
{
    return rectT<double>(std::min(q.left, q.right), std::min(q.top, q.bottom), std::abs(q.left - q.right),
                         std::abs(q.top - q.bottom));
}

QuickDrawRect loadQuickDraw(const std::uint8_t* p, bool native)
{
    const headerBytes::Reader r{p, native};
    return {r.i16(0), r.i16(2), r.i16(4), r.i16(6)};
}

void storeQuickDraw(std::uint8_t* p, const QuickDrawRect& q, bool native)
{
    headerBytes::Writer w{p, native};
    w.i16(0, q.top);
    w.i16(2, q.left);
    w.i16(4, q.bottom);
    w.i16(6, q.right);
}

void rebuildRoisFromRects(RoiSet& set, std::int64_t n, const std::uint8_t* rects, bool native)
{
    set.rois.clear();
    // Each record takes 8 bytes. With null rects the list just ends up empty.
    for (std::int64_t j = 0; j < n && rects; ++j) {
        auto* roi = new Roi(rectFromQuickDraw(loadQuickDraw(rects + 8 * j, native)));
        if (set.rois.plist.appendCopy(roi) != 0)
            delete roi;
    }
}

namespace {

// Sixteen points on the ellipse inscribed in r, at equal arc lengths from the top, clockwise on screen.
std::vector<vec2<double>> ellipseHandlePoints(double l, double t, double rt, double b)
{
    const auto pts = ellipseOutlinePoints((l + rt) / 2, (t + b) / 2, (rt - l) / 2, (b - t) / 2);
    return {pts.begin(), pts.end()};
}

} // namespace

std::vector<vec2<double>> roiHandlePoints(const Roi& roi, Roi::Element& e, bool polygonMode, bool oval)
{
    std::vector<vec2<double>> out;
    if (roi.isPolygon()) {
        for (std::int64_t i = 0; i < e.points.count(); ++i)
            out.push_back(e.points[i]);
        return out;
    }
    const rectT<double> r = e.rect;
    const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    if (polygonMode && oval)
        return ellipseHandlePoints(l, t, rt, b);
    if (polygonMode) {
        const double mx = (l + rt) / 2, my = (t + b) / 2;
        // Even indices are corners and odd ones side middles, clockwise from the top left.
        return {{l, t}, {mx, t}, {rt, t}, {rt, my}, {rt, b}, {mx, b}, {l, b}, {l, my}};
    }
    return {{l, t}, {rt, t}, {rt, b}, {l, b}};
}

Roi::Element::TestResult Roi::Element::hitTest(bool oval, bool polygonMode, vec2<double> p, double tolerance)
{
    TestResult result;
    const rectT<double> bounds = roiShapeBounds(*this);
    result.area = std::abs(bounds.s.x) * std::abs(bounds.s.y);
    if (!owner)
        return result;
    const std::vector<vec2<double>> h = roiHandlePoints(*owner, *this, polygonMode, oval);
    const std::size_t n = h.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = p.x - h[i].x, dy = p.y - h[i].y;
        // Vertices are tried before sides, since a point near a corner is usually within tolerance
        // of a side as well.
        if (dx * dx + dy * dy <= tolerance * tolerance) {
            result.vertex = std::int32_t(i);
            return result;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const vec2<double>& a = h[i];
        const vec2<double>& b = h[(i + 1) % n];
        if (distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) <= tolerance) {
            result.edge = std::int32_t(i);
            return result;
        }
    }
    if (owner->isPolygon()) {
        int crossings = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const vec2<double>& a = h[i];
            const vec2<double>& b = h[(i + 1) % n];
            const double lowY = std::min(a.y, b.y), highY = std::max(a.y, b.y);
            // The half-open range counts a vertex shared by two sides once, and it skips
            // horizontal sides, whose zero height would be divided by below.
            if (!(lowY <= p.y && p.y < highY))
                continue;
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x > p.x)
                ++crossings;
        }
        // In a square from 0 to 10, the point (4, 5) has one side to its right, at x 10; an odd
        // count means inside.
        result.inside = crossings % 2;
    } else {
        // The whole rectangle counts, borders included, even when oval is set.
        result.inside = p.x >= rect.left() && p.x <= rect.right() && p.y >= rect.top() && p.y <= rect.bottom();
    }
    return result;
}

vec2<double> Roi::Element::vertexAt(std::int64_t i)
{
    if (owner && owner->isPolygon()) {
        if (i >= 0 && i < points.count())
            return points[i];
        const rectT<double> b = roiShapeBounds(*this);
        return {b.left(), b.top()};
    }
    switch (i) {
    case 0: return {rect.left(), rect.top()};
    case 1: return {rect.right(), rect.top()};
    case 2: return {rect.right(), rect.bottom()};
    default: return {rect.left(), rect.bottom()};
    }
}

void Roi::setPolygon(bool oval, bool toPolygon)
{
    if (isPolygon() == toPolygon)
        return;
    // This pass must run while kind still has its old value, because roiHandlePoints and
    // roiShapeBounds both branch on it. The points are dropped after the switch, once the bounds
    // have been taken from them.
    for (std::int64_t i = 0; i < elements.count(); ++i) {
        Element& e = *elements.at(i);
        if (toPolygon) {
            const std::vector<vec2<double>> h = roiHandlePoints(*this, e, true, oval);
            e.points.resize(0, false);
            for (const vec2<double>& p : h)
                e.points.appendCopy(p);
            e.changed = 1;
        } else {
            roiShapeBounds(e);
        }
    }
    kind = toPolygon ? kindPolygon : kindRectangle;
    for (std::int64_t i = 0; i < elements.count(); ++i) {
        Element& e = *elements.at(i);
        if (!toPolygon)
            e.points.resize(0, false);
        e.clearCaches();
    }
}

void Roi::moveVertex(std::int64_t i, std::int64_t frame, double x, double y)
{
    Element* e = keyedRecordAt(*this, frame);
    if (!e)
        return;
    if (isPolygon()) {
        if (i >= 0 && i < e->points.count()) {
            e->points[i] = {x, y};
            // The bounding box is now stale; roiShapeBounds recomputes it on the next request.
            e->changed = 1;
        }
    } else {
        e->rect.moveCorner(int(i), x, y);
    }
    e->clearCaches();
}

void moveRectEdge(rectT<double>& r, int edge, double v)
{
    switch (edge) {
    case 0: r.setTop(v); break;
    case 1: r.setRight(v); break;
    case 2:
        // Above the current top, v becomes the new top instead, so this branch never stores a
        // negative height.
        if (v >= r.top()) {
            const double top = r.top();
            r.o.y = top;
            r.s.y = v - top;
        } else {
            r.setTop(v);
        }
        break;
    case 3:
        if (v <= r.right()) {
            // The right edge is read before the origin changes, so that it stays in place while
            // the width is adjusted.
            const double right = r.right();
            r.o.x = v;
            r.s.x = right - v;
        } else {
            r.setRight(v);
        }
        break;
    default: break;
    }
}
