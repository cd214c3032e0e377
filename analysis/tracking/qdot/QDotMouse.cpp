// The mouse on an image with QDot tracks: a click picks the track under the
// pointer, a drag on the active point's marker moves the point, any other
// drag draws a lasso whose enclosed chunks become a new track.
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/dialogHost.h"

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

spotT* QDotTrackerT::trackNear(vec2<double> q, QDotBrowserT* browser)
{
    const listT<LinkerID>& rows = (browser ? *browser : static_cast<QDotBrowserT&>(view3D->browser)).items;
    for (std::int64_t r = 0; r < rows.count(); ++r) {
        const LinkerID& row = *rows.at(r);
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
                view3D->browser.moveSegments(capture, &s, &c->value);
                if (last)
                    break;  // the track is gone
            }
            c = next;
        }
    }
    if (capture) {
        capture->verified = true;
        // The new track is selected and shown alone; check boxes 1003 and
        // 1004 of the 3-D window go off (their commands show the others again).
        QDotTracker3D& v = *view3D;
        v.browser.activeSpot = capture;
        v.browser.activeSegment = nullptr;
        v.browser.activePoint = nullptr;
        v.showOnlySelected = true;
        v.verifiedShown = v.unverifiedShown = false;
        if (v.controls) {
            v.controls->setState(QDotTracker3D::tagShowVerified, 0);
            v.controls->setState(QDotTracker3D::tagShowUnverified, 0);
        }
        analyse();
    }
    return capture;
}

bool QDotTrackerT::mouseDown(vec2<double> p)
{
    gesture = Gesture{true, p, p, false, false, selectionSource().activePoint};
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
    // A click: the drawer's rows first, then the 3-D view's.
    vec2<double> q{0, 0};
    const bool inImage = pixelAt(*image, gesture.down, q);
    for (QDotBrowserT* b : {static_cast<QDotBrowserT*>(&drawer.browser), static_cast<QDotBrowserT*>(&view3D->browser)}) {
        spotT* hit = inImage ? trackNear(q, b) : nullptr;
        if (hit) {
            b->activeSpot = hit;
            b->activeSegment = nullptr;
            hit->expanded = true;
            analyse();
            return true;
        }
        b->clearActive();
    }
    image->setNeedsDisplayInRect(nullptr);
    return true;
}

QDotBrowserT& QDotTrackerT::selectionSource()
{
    if (hasSynapseMap())
        return drawer.browser;
    return view3D->browser;
}

bool QDotTrackerT::manualTrackingKey(SeqImageQdotTracker& image, unsigned keyChar, vec2<double> viewPoint,
                                     bool manualOn)
{
    if ((keyChar != 0xF702 && keyChar != 0xF703) || image.frameCount() < 2 || !manualOn)
        return false;
    vec2<double> px{0, 0};
    if (!pixelAt(image, viewPoint, px))
        return false;
    auto* t = dynamic_cast<QDotTrackerT*>(image.trackerResult.get());
    if (!t) {
        auto made = std::make_unique<QDotTrackerT>(&image);
        if (qdotDefaultParamsValid())
            made->applyParamRecord(qdotDefaultParams().data(), true);
        t = made.get();
        image.trackerResult = std::move(made);
        t->showView();
        if (kv::host::DialogHost* host = kv::host::dialogHost())
            if (kv::host::Window* w = image.window())
                host->makeKeyAndOrderFront(w);
    }
    QDotBrowserT& b = t->selectionSource();
    segmentT* seg = b.activeSegment;
    if (!seg) {
        spotT* s = appendSpot(t->spots);
        seg = s ? appendSegment(s->chunks) : nullptr;
        if (!seg)
            return false;
        b.activeSpot = s;
    }
    // Stored at the pixel position in the frame as shown (the positions a
    // drag or a click give), binned images alike.
    seg->points.appendCopy(CoordT{float(px.x), float(px.y), std::int32_t(image.currentFrame), qdotClassNone});
    b.activeSegment = seg;
    t->analyse();
    image.saveNeededFlag = true;  // a track point the image's parameters do not hold yet
    return true;
}
