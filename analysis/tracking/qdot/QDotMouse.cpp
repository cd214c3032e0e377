// The mouse on an image with QDot tracks: a click picks the track under the
// pointer, a drag on the active point's marker moves the point, any other
// drag draws a lasso whose enclosed chunks become a new track.
#include <cmath>
#include <vector>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/sequence/SeqImageTracker.h"

namespace {

// One gesture at a time, for all images (main thread only).
struct Gesture {
    bool active = false;
    vec2<double> down{0, 0}, last{0, 0};
    bool lasso = false;
    bool draggingPoint = false;
    CoordT* point = nullptr;
} gesture;

bool insideRect(const rectT<double>& r, vec2<double> p)
{
    const double x0 = std::min(r.o.x, r.o.x + r.s.x), x1 = std::max(r.o.x, r.o.x + r.s.x);
    const double y0 = std::min(r.o.y, r.o.y + r.s.y), y1 = std::max(r.o.y, r.o.y + r.s.y);
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

// The pixel of the frame under a view point (whole pixels); none outside the image.
bool pixelAt(BioImage& image, vec2<double> view, vec2<double>& pixel)
{
    const vec2<double> q{std::trunc(std::clamp(view.x, -32768.0, 32767.0)),
                         std::trunc(std::clamp(view.y, -32768.0, 32767.0))};
    vec2<double> inSub{0, 0};
    if (image.viewPointToPixel(q, nullptr, nullptr, &inSub, nullptr) != 0)
        return false;
    pixel = {std::trunc(std::clamp(inSub.x, -32768.0, 32767.0)), std::trunc(std::clamp(inSub.y, -32768.0, 32767.0))};
    return true;
}

// Whether p lies inside the closed polygon (non-zero winding).
bool insidePolygon(const std::vector<vec2<double>>& poly, vec2<double> p)
{
    int winding = 0;
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        const vec2<double> a = poly[i], b = poly[(i + 1) % n];
        const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && cross > 0)
                ++winding;
        } else if (b.y <= p.y && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

}  // namespace

void QDotTrackerT::moveSegment(spotT& from, linkListT<segmentT>::Container* chunk, spotT& to)
{
    from.chunks.remove(chunk, false);
    chunk->previous = to.chunks.tail;
    chunk->next = nullptr;
    if (to.chunks.tail)
        to.chunks.tail->next = chunk;
    else
        to.chunks.head = chunk;
    to.chunks.tail = chunk;
    ++to.chunks.count_;
    to.chunks.changed();
    if (from.chunks.count() == 0 && &from != &to) {
        if (view3D && view3D->activeSpot == &from) {
            view3D->activeSpot = nullptr;
            view3D->activeSegment = nullptr;
            view3D->activePoint = nullptr;
        }
        if (garbageSpot == &from)
            garbageSpot = nullptr;
        for (auto* n = spots.head; n; n = n->next)
            if (&n->value == &from) {
                spots.remove(n, true);
                break;
            }
    }
}

spotT* QDotTrackerT::trackNear(vec2<double> q) const
{
    for (std::int64_t r = 0; r < chunkRows.count(); ++r) {
        const LinkerID& row = *chunkRows.at(r);
        if (!row.segment || row.point)
            continue;  // the point rows of a chunk test the same points again
        const listT<CoordT>& pts = row.segment->points;
        for (std::int64_t i = 0; i < pts.count(); ++i) {
            const CoordT& c = *pts.at(i);
            if (std::hypot(q.x - c.x, q.y - c.y) <= 3)
                return row.spot;
        }
    }
    return nullptr;
}

spotT* QDotTrackerT::captureInLasso(const std::vector<vec2<double>>& polygon)
{
    if (polygon.size() < 3)
        return nullptr;
    spotT* capture = nullptr;
    // from the last track to the first; the capture track (appended) is not walked
    std::vector<spotT*> order;
    for (auto* n = spots.head; n; n = n->next)
        order.push_back(&n->value);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        spotT& s = **it;
        if (s.verified)
            continue;
        for (auto* c = s.chunks.head; c;) {
            auto* next = c->next;
            bool inside = false;
            for (std::int64_t i = 0; i < c->value.points.count() && !inside; ++i)
                inside = insidePolygon(polygon, {c->value.points.at(i)->x, c->value.points.at(i)->y});
            if (inside) {
                if (!capture)
                    capture = appendSpot(spots);
                if (!capture)
                    return nullptr;
                const bool last = s.chunks.count() == 1;
                moveSegment(s, c, *capture);
                if (last)
                    break;  // the track is gone
            }
            c = next;
        }
    }
    if (capture) {
        capture->verified = true;
        // The new track is selected. Showing it alone is the 3-D view's
        // switch, which its window turns off again; without that window the
        // other tracks stay shown.
        if (view3D) {
            view3D->activeSpot = capture;
            view3D->activeSegment = nullptr;
            view3D->activePoint = nullptr;
        }
        analyse();
    }
    return capture;
}

bool QDotTrackerT::mouseDown(vec2<double> p)
{
    gesture = Gesture{true, p, p, false, false, view3D ? view3D->activePoint : nullptr};
    if (image && gesture.point && gesture.point->frame == image->currentFrame &&
        insideRect(image->activePointMarker, p))
        gesture.draggingPoint = true;
    return true;
}

bool QDotTrackerT::mouseDragged(vec2<double> p)
{
    if (!gesture.active || !image)
        return false;
    vec2<double> px{0, 0};
    if (gesture.draggingPoint) {
        if (gesture.point && pixelAt(*image, p, px)) {
            gesture.point->x = float(px.x);
            gesture.point->y = float(px.y);
        }
    } else if (gesture.lasso) {
        if (pixelAt(*image, p, px))
            lasso.appendCopy(px);
    } else {
        lasso.resize(0, false);
        if (pixelAt(*image, gesture.last, px))
            lasso.appendCopy(px);
        gesture.lasso = true;
    }
    image->setNeedsDisplayInRect(nullptr);
    gesture.last = p;
    return true;
}

bool QDotTrackerT::mouseUp()
{
    if (!gesture.active)
        return false;
    gesture.active = false;
    if (!image)
        return true;
    if (gesture.draggingPoint) {
        // the moved point changes its track's D and class
        analyse();
        return true;
    }
    if (gesture.lasso) {
        std::vector<vec2<double>> polygon;
        for (std::int64_t i = 0; i < lasso.count(); ++i)
            polygon.push_back(*lasso.at(i));
        lasso.resize(0, false);
        captureInLasso(polygon);
        image->setNeedsDisplayInRect(nullptr);
        return true;
    }
    vec2<double> q{0, 0};
    spotT* hit = pixelAt(*image, gesture.down, q) ? trackNear(q) : nullptr;
    if (view3D) {
        view3D->activeSpot = hit;
        view3D->activeSegment = nullptr;
        view3D->activePoint = nullptr;
    }
    if (hit) {
        hit->expanded = true;
        analyse();
    } else {
        image->setNeedsDisplayInRect(nullptr);
    }
    return true;
}
