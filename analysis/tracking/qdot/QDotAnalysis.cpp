// The QDot analysis pass: classes of the points against the synapse map,
// per-spot point lists, D of chunks and spots, stretches of one location
// class with their D and confined-diffusion fit, and the browsers' rows.
#include <algorithm>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/sequence/SeqImageTracker.h"

namespace {

// Reads the map pixel under a point and turns its value into a class. A value equal to none of the
// three configured ones is a band pixel, and synapseMode decides whether the band counts as
// synaptic, extrasynaptic, perisynaptic or unclassed.
std::int32_t classAt(const QDotTrackerT& t, float x, float y)
{
    const matTb<unsigned char>& map = t.synapseMap;
    // Coordinates between -1 and 0 land on pixel 0, so x = -0.4 still reads column 0, while x =
    // -1.0 gives -1 and no class. On the far side x = w_ is already outside.
    const std::int64_t x0 = std::int64_t(x), y0 = std::int64_t(y);  // toward zero
    if (x0 < 0 || y0 < 0 || x0 >= map.w_ || y0 >= map.h_)
        return qdotClassNone;
    const int v = map.data()[y0 * map.strideX_ + x0];
    const QdotTrackerParamT::SynCol& sc = t.param.synCol;
    if (v == sc.synapticValue)
        return qdotClassSynaptic;
    if (v == sc.extrasynapticValue)
        return qdotClassExtrasynaptic;
    if (v == sc.unknownValue)
        return qdotClassNone;
    switch (t.param.synapseMode) {  // a band pixel
    case 0: return qdotClassSynaptic;
    case 1: return qdotClassExtrasynaptic;
    case 2: return qdotClassPerisynaptic;
    default: return qdotClassNone;
    }
}

// Adds the segment's own row before its point rows, because the browser takes the last segment row
// seen as the parent of the points after it. The rows keep pointers into seg->points, so the
// segment must have all its points by now.
void appendRows(listT<LinkerID>& rows, std::int32_t s, spotT* spot, segmentT* seg, std::int32_t index)
{
    const std::int32_t n = std::int32_t(seg->points.count());
    rows.appendCopy(LinkerID{s, spot, seg, nullptr, index, n});
    for (std::int64_t i = 0; i < n; ++i)
        rows.appendCopy(LinkerID{s, spot, seg, seg->points.at(i), index, n});
}

}  // namespace

// Walks the points in list order, which analyse has sorted by frame, and bridges up to T points of
// another class. With T = 2 the classes S S E S E E E give S S E S and E E E: the lone E is
// absorbed when S returns, while the last E finds two points pending and opens a new stretch.
void qdotBuildStretches(spotT& spot, std::int32_t T, const std::function<void(segmentT&)>& closed)
{
    spot.stretches.clear();
    segmentT* current = nullptr;
    std::vector<CoordT> pending;
    // A stretch is reported only once it stops growing, so that the callback may store pointers to
    // its points.
    auto close = [&] {
        if (current && closed)
            closed(*current);
        current = nullptr;
    };
    for (std::int64_t i = 0; i < spot.points.count(); ++i) {
        const CoordT& q = *spot.points.at(i);
        if (current && q.locationClass == current->locationClass) {
            for (const CoordT& p : pending)
                current->points.appendCopy(p);
            pending.clear();
            current->points.appendCopy(q);
        } else if (current && std::int64_t(pending.size()) < T) {
            pending.push_back(q);
        } else {
            close();
            current = QDotTrackerT::appendSegment(spot.stretches);
            if (!current)
                return;
            current->locationClass = q.locationClass;
            // The pending points come before q, so they go in first to keep the order, even where
            // their own class differs from that of the new stretch.
            for (const CoordT& p : pending)
                current->points.appendCopy(p);
            pending.clear();
            current->points.appendCopy(q);
        }
    }
    close();
}

int QDotTrackerT::analyse()
{
    const bool hasMap = hasSynapseMap();
    listT<LinkerID>& chunkRows = view3D->browser.items;
    listT<LinkerID>& segmentRows = drawer.browser.items;
    // Both tables are emptied before any stretch is cleared further down, since their old rows
    // point into the stretches.
    chunkRows.resize(0, false);
    segmentRows.resize(0, false);
    // A new generation makes acceptDrop refuse rows that were dragged from the previous table.
    ++view3D->browser.tableGeneration;
    ++drawer.browser.tableGeneration;
    const std::int64_t frames = image ? image->frameCount() : 0;
    std::int32_t s = 0;
    for (auto* n = spots.head; n; n = n->next, ++s) {
        spotT& spot = n->value;
        // The row's total counts every chunk point, also those outside the image's frames, so it
        // can exceed spot.points.count().
        std::int32_t total = 0;
        for (auto* c = spot.chunks.head; c; c = c->next)
            total += std::int32_t(c->value.points.count());
        chunkRows.appendCopy(LinkerID{s, &spot, nullptr, nullptr, -1, total});
        if (spot.verified)
            segmentRows.appendCopy(LinkerID{s, &spot, nullptr, nullptr, -1, total});
        spot.points.resize(0, false);
        spot.synapticCount = 0;
        bool first = true;
        std::int32_t ci = 0;
        for (auto* c = spot.chunks.head; c; c = c->next, ++ci) {
            segmentT& chunk = c->value;
            appendRows(chunkRows, s, &spot, &chunk, ci);
            chunk.synapticCount = 0;
            for (std::int64_t i = 0; i < chunk.points.count(); ++i) {
                CoordT& q = *chunk.points.at(i);
                // Without an image frames is 0, so each point is skipped here and spot.points
                // stays empty.
                if (q.frame < 0 || q.frame >= frames)
                    continue;
                if (first) {
                    spot.firstFrame = spot.lastFrame = q.frame;
                    first = false;
                } else {
                    spot.firstFrame = std::min(spot.firstFrame, q.frame);
                    spot.lastFrame = std::max(spot.lastFrame, q.frame);
                }
                q.locationClass = hasMap ? classAt(*this, q.x, q.y) : qdotClassNone;
                if (q.locationClass == qdotClassSynaptic) {
                    ++chunk.synapticCount;
                    ++spot.synapticCount;
                }
                // The copy is taken after the class is set, because the stretches are built from
                // these copies and not from the chunks.
                spot.points.appendCopy(q);
            }
            chunk.D = diffusionOf(*this, chunk.points.data(), chunk.points.count(), nullptr);
        }
        spot.D = diffusionOf(*this, spot.points.data(), spot.points.count(), nullptr);
        CoordT* pts = spot.points.data();
        bool duplicate = false;
        if (pts) {
            std::sort(pts, pts + spot.points.count(), [&](const CoordT& a, const CoordT& b) {
                if (a.frame == b.frame)
                    duplicate = true;
                return a.frame < b.frame;
            });
            // After sorting, points of the same frame are neighbours, so comparing each with the
            // one before it finds a duplicate whatever pairs the sort compared.
            for (std::int64_t i = 1; i < spot.points.count() && !duplicate; ++i)
                duplicate = pts[i].frame == pts[i - 1].frame;
        }
        spot.multiplePerFrame = duplicate;
        // Cleared outside the condition, so a spot that lost its verified mark or its map keeps no
        // old stretches.
        spot.stretches.clear();
        if (hasMap && spot.verified) {
            std::int32_t index = -1;
            qdotBuildStretches(spot, param.permissibleFraction, [&](segmentT& stretch) {
                appendRows(segmentRows, s, &spot, &stretch, ++index);
            });
            for (auto* st = spot.stretches.head; st; st = st->next) {
                segmentT& stretch = st->value;
                stretch.D = diffusionOf(*this, stretch.points.data(), stretch.points.count(), nullptr);
                if (stretch.points.count() > 0)
                    param.fitConfinedDiffusion(stretch.fit, stretch.curves[0], stretch.points.data(),
                                               stretch.points.count());
            }
        }
    }
    view3D->browser.rebuild();
    if (drawer.hasWindow()) {
        drawer.clearPlots();
        drawer.browser.rebuildOutline();
        // The hook may be empty when no window side has installed it.
        if (auto& enable = DrawerT::hooks().setEnabled)
            enable(drawer, DrawerT::tagRebuild, false);
        drawer.plottedSpot = nullptr;
    }
    if (image) {
        image->requestRedraw();
        image->setModified(true);
    }
    return 0;
}
