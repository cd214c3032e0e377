// The ROI-edge mask of a sequence: everything masked but a band along the ROI outlines.
#include <cmath>
#include <cstring>
#include <vector>

#include "image/document/BioImageMask.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

namespace {

// Sets to 1 the pixels (centres at x + 0.5, y + 0.5) within the band of half
// widths hx, hy around the segment a-b: in coordinates scaled by the half
// widths the band is every point within 1 of the segment, which gives a band
// of total width 2 hx across vertical edges, 2 hy across horizontal ones and
// the filled ellipse of semi-axes hx, hy around each end.
void markBand(std::vector<std::uint8_t>& m, std::int64_t w, std::int64_t h, vec2<double> a, vec2<double> b,
              double hx, double hy)
{
    const double x0 = std::min(a.x, b.x) - hx, x1 = std::max(a.x, b.x) + hx;
    const double y0 = std::min(a.y, b.y) - hy, y1 = std::max(a.y, b.y) + hy;
    const std::int64_t ix0 = std::max<std::int64_t>(0, std::int64_t(std::floor(x0 - 0.5)));
    const std::int64_t ix1 = std::min<std::int64_t>(w - 1, std::int64_t(std::ceil(x1)));
    const std::int64_t iy0 = std::max<std::int64_t>(0, std::int64_t(std::floor(y0 - 0.5)));
    const std::int64_t iy1 = std::min<std::int64_t>(h - 1, std::int64_t(std::ceil(y1)));
    const double ax = a.x / hx, ay = a.y / hy, dx = (b.x - a.x) / hx, dy = (b.y - a.y) / hy;
    const double len2 = dx * dx + dy * dy;
    for (std::int64_t y = iy0; y <= iy1; ++y)
        for (std::int64_t x = ix0; x <= ix1; ++x) {
            const double px = (double(x) + 0.5) / hx - ax, py = (double(y) + 0.5) / hy - ay;
            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double ex = px - t * dx, ey = py - t * dy;
            if (ex * ex + ey * ey <= 1.0)
                m[std::size_t(y * w + x)] = 1;
        }
}

} // namespace

std::int64_t BioImage::Mask::unmaskRoiEdges(double widthX, double widthY)
{
    auto* seq = dynamic_cast<SeqImage*>(owner);
    if (!seq)
        return kStatusNotSupported;
    if (seq->roiSet.rois.count() < 1)
        return 0;
    const rectT<int> frame = owner->frameRect();
    const vec2<std::int32_t> bin = owner->binning;
    const std::int64_t w = std::abs(std::int64_t(frame.s.x)) / std::max(1, bin.x);
    const std::int64_t h = std::abs(std::int64_t(frame.s.y)) / std::max(1, bin.y);
    if (w <= 0 || h <= 0)
        return 0;
    std::vector<std::uint8_t> band(std::size_t(w * h), 0);
    const double hx = std::max(widthX, 1e-9) / 2, hy = std::max(widthY, 1e-9) / 2;
    for (std::int64_t r = 0; r < seq->roiSet.rois.count(); ++r) {
        const Roi& roi = *seq->roiSet.rois.at(r);
        Roi::Element* e = keyedRecordAt(roi, owner->currentFrame);
        if (!e)
            continue;
        std::vector<vec2<double>> pts = roiHandlePoints(roi, *e, true, seq->roiIsOval != 0);
        for (vec2<double>& p : pts)
            p = {p.x / bin.x, p.y / bin.y};
        for (std::size_t i = 0; i < pts.size(); ++i)
            markBand(band, w, h, pts[i == 0 ? pts.size() - 1 : i - 1], pts[i], hx, hy);
    }
    std::int64_t status = 0;
    heapT<unsigned char>* plane = firstPlaneFilled(0xFF, status);
    if (!plane)
        return status;
    const std::int64_t bits = std::min(w * h, plane->count() * 8);
    for (std::int64_t i = 0; i < bits; ++i)
        if (band[std::size_t(i)])
            plane->data()[i >> 3] &= std::uint8_t(~(1u << (i & 7)));
    changed();
    return 0;
}
