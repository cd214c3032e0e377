// The pixel-index list of a ROI shape within a frame rectangle.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/sequence/Roi.h"

namespace {

bool masked(const std::uint8_t* mask, std::int64_t bit)
{
    return mask && ((mask[bit >> 3] >> (bit & 7)) & 1);
}

// Even-odd test of a point against the closed outline; edges are half open in y.
bool insidePolygon(const listT<vec2<double>>& points, double px, double py)
{
    const std::int64_t n = points.count();
    bool inside = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const vec2<double>& a = *points.at(i == 0 ? n - 1 : i - 1);
        const vec2<double>& b = *points.at(i);
        if (a.y == b.y)
            continue;
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        if (py < lo || py >= hi)
            continue;
        const double x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > px)
            inside = !inside;
    }
    return inside;
}

} // namespace

std::shared_ptr<const std::vector<std::int32_t>> pixelIndicesInRect(Roi::Element& element, bool oval,
                                                                    vec2<std::int32_t> binning,
                                                                    const rectT<int>& frame,
                                                                    const std::uint8_t* mask)
{
    std::lock_guard guard(element.lock);
    const std::int64_t fw = std::abs(frame.s.x), fh = std::abs(frame.s.y);
    const std::size_t maskBytes = std::size_t(fw * fh / 8);
    const bool sameMask = (mask != nullptr) == element.indicesMasked &&
                          (!mask || (element.indicesMask.size() == maskBytes &&
                                     (maskBytes == 0 || std::memcmp(element.indicesMask.data(), mask, maskBytes) == 0)));
    if (element.indices && !element.indices->empty() && element.indicesOval == oval &&
        element.indicesBinning.x == binning.x && element.indicesBinning.y == binning.y &&
        element.indicesFrame.o.x == frame.o.x && element.indicesFrame.o.y == frame.o.y &&
        element.indicesFrame.s.x == frame.s.x && element.indicesFrame.s.y == frame.s.y && sameMask)
        return element.indices;

    element.indicesOval = oval;
    element.indicesBinning = binning;
    element.indicesFrame = frame;
    element.indicesMasked = mask != nullptr;
    if (mask)
        element.indicesMask.assign(mask, mask + maskBytes);
    else
        element.indicesMask.clear();

    auto list = std::make_shared<std::vector<std::int32_t>>();
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    const rectT<double> b = roiShapeBounds(element);
    // The shape's bounding rectangle in binned pixels, standardised.
    double sx = b.o.x / bx, sy = b.o.y / by, sw = b.s.x / bx, sh = b.s.y / by;
    if (sw < 0)
        sx += sw, sw = -sw;
    if (sh < 0)
        sy += sh, sh = -sh;
    const double fx = std::min(frame.o.x, frame.o.x + frame.s.x), fy = std::min(frame.o.y, frame.o.y + frame.s.y);
    const double ix0 = std::max(sx, fx), iy0 = std::max(sy, fy);
    const double ix1 = std::min(sx + sw, fx + double(fw)), iy1 = std::min(sy + sh, fy + double(fh));
    if (ix1 <= ix0 || iy1 <= iy0) {
        element.indices = list;
        return list;
    }
    const std::int32_t x0 = truncateToInt32(ix0), y0 = truncateToInt32(iy0);
    const std::int32_t w = truncateToInt32(ix1 - ix0), h = truncateToInt32(iy1 - iy0);
    const std::int32_t left = std::int32_t(fx), top = std::int32_t(fy);
    list->reserve(std::size_t(std::max<std::int64_t>(0, std::int64_t(w) * h)));
    auto add = [&](std::int32_t x, std::int32_t y) {
        const std::int64_t index = fw * (y - top) + (x - left);
        if (!masked(mask, index))
            list->push_back(std::int32_t(index));
    };
    if (element.owner && element.owner->isPolygon()) {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x)
                if (insidePolygon(element.points, double(x) * bx, double(y) * by))
                    add(x, y);
    } else if (oval) {
        const rectT<int> t = truncatedRect(rectT<double>(b.o.x / bx, b.o.y / by, b.s.x / bx, b.s.y / by));
        const double ow = t.s.x, oh = t.s.y;
        const double cx = t.o.x + (ow - 1) / 2, cy = t.o.y + (oh - 1) / 2;
        const double aw = std::abs(ow), ah = std::abs(oh);
        for (std::int32_t y = y0; y < y0 + h; ++y) {
            const double arg = (ah - 1) * (ah - 1) - 4 * (y - cy) * (y - cy);
            const double u = arg > 0 ? (aw - 1) / (ah - 1) / 2 * std::sqrt(arg) : 0;
            const std::int32_t from = std::max(x0, truncateToInt32(cx - u));
            const std::int32_t to = std::min(x0 + w - 1, truncateToInt32(cx + u + 1) - 1);
            for (std::int32_t x = from; x <= to; ++x)
                add(x, y);
        }
    } else {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x)
                add(x, y);
    }
    element.indices = list;
    return list;
}
