#include "analysis/cellposeTracking.h"

#include <cmath>
#include <limits>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

void CellposePolygon::computeCenter()
{
    const std::int64_t n = points.count();
    double sx = 0, sy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        sx += points.at(i)->x;
        sy += points.at(i)->y;
    }
    centerX = n > 0 ? sx / double(n) : 0;
    centerY = n > 0 ? sy / double(n) : 0;
}

void appendCellposePolygons(const refsT<listT<vec2<int>>>& polygons, CellposeFrame& frame)
{
    for (std::int64_t i = 0; i < polygons.count(); ++i) {
        CellposePolygon* p = frame.addNew();
        if (!p)
            return;
        p->points = *polygons.at(i);
        p->computeCenter();
    }
}

void seedCellposeFrame(SeqImage& seq, std::int64_t first, CellposeFrame& previous)
{
    for (std::int64_t r = 0; r < seq.roiSet.rois.count(); ++r) {
        Roi& roi = *seq.roiSet.rois.at(r);
        Roi::Element* e = keyedRecordAt(roi, first);
        if (!e)
            continue;
        if (!roi.isPolygon()) {
            const rectT<double>& b = e->rect;
            const double left = std::min(b.o.x, b.o.x + b.s.x), right = std::max(b.o.x, b.o.x + b.s.x);
            const double top = std::min(b.o.y, b.o.y + b.s.y), bottom = std::max(b.o.y, b.o.y + b.s.y);
            e->points.clear();
            for (const vec2<double>& q : {vec2<double>{left, top}, {right, top}, {right, bottom}, {left, bottom}})
                e->points.appendCopy(q);
        }
        CellposePolygon* p = previous.addNew();
        if (!p)
            return;
        for (std::int64_t i = 0; i < e->points.count(); ++i)
            p->points.appendCopy({int(std::trunc(e->points.at(i)->x)), int(std::trunc(e->points.at(i)->y))});
        p->roiIndex = r;
        p->linkedTo = -1;
        p->computeCenter();
    }
}

void linkCellposeFrames(CellposeFrame& previous, CellposeFrame& current, double maxDist2)
{
    const std::int64_t np = previous.count(), nc = current.count();
    auto nearestOf = [nc](CellposePolygon& p) {
        p.nearest = -1;
        p.nearestDist2 = 0;
        for (std::int64_t j = 0; j < nc; ++j)
            if (p.nearest < 0 || p.dist2.data()[j] < p.nearestDist2) {
                p.nearest = j;
                p.nearestDist2 = p.dist2.data()[j];
            }
    };
    for (std::int64_t i = 0; i < np; ++i) {
        CellposePolygon& p = *previous.at(i);
        if (p.dist2.allocate(nc, true) != 0)
            return;
        for (std::int64_t j = 0; j < nc; ++j) {
            const CellposePolygon& c = *current.at(j);
            p.dist2.data()[j] = (c.centerX - p.centerX) * (c.centerX - p.centerX) +
                                (c.centerY - p.centerY) * (c.centerY - p.centerY);
        }
        nearestOf(p);
    }
    for (std::int64_t round = 0; round < std::min(np, nc); ++round) {
        CellposePolygon* best = nullptr;
        for (std::int64_t i = 0; i < np; ++i) {
            CellposePolygon& p = *previous.at(i);
            if (p.linkedTo != -1)
                continue;
            nearestOf(p);
            if (p.nearest >= 0 && (!best || p.nearestDist2 < best->nearestDist2))
                best = &p;
        }
        if (!best || !(best->nearestDist2 <= maxDist2))
            return;
        const std::int64_t j = best->nearest;
        best->linkedTo = j;
        current.at(j)->roiIndex = best->roiIndex;
        for (std::int64_t i = 0; i < np; ++i)
            previous.at(i)->dist2.data()[j] = std::numeric_limits<double>::infinity();
    }
}

void cellposeOutlinesToRois(SeqImage& seq, std::int64_t f, CellposeFrame& current)
{
    for (std::int64_t k = 0; k < current.count(); ++k) {
        CellposePolygon& q = *current.at(k);
        if (q.roiIndex < 0 || q.roiIndex >= seq.roiSet.rois.count()) {
            q.roiIndex = seq.roiSet.rois.count();
            auto* roi = new Roi(q.points, f);
            if (seq.roiSet.rois.plist.appendCopy(roi) != 0)
                delete roi;
            continue;
        }
        Roi& roi = *seq.roiSet.rois.at(q.roiIndex);
        // a rectangle ROI that goes on as an outline becomes an outline ROI
        if (!roi.isPolygon())
            roi.setPolygon(seq.roiIsOval != 0, true);
        // the shape from frame f on replaces every later one
        roi.setElementAtFrame(new Roi::Element(&roi, f, q.points), false, seq.frameCount());
    }
}
