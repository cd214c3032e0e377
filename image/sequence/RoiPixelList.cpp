// The pixels of a ROI shape within a frame rectangle: row spans and index list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/sequence/Roi.h"

namespace {

// Bits are taken lowest first within each byte: bit 10 is bit 2 of byte 1. A null mask masks
// nothing, and a set bit means the pixel is left out.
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
        // A horizontal side can't be crossed by a horizontal ray, and skipping it keeps the
        // division below from dividing by zero.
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

namespace {

// The element's row spans for the request, made again when the request differs
// from the last one (which also drops the index list); the element's lock is held.
const std::shared_ptr<const std::vector<RoiRowSpan>>& spansLocked(Roi::Element& element, bool oval,
                                                                  vec2<std::int32_t> binning, const rectT<int>& frame,
                                                                  const std::uint8_t* mask)
{
    // The frame's size may be negative; its magnitude gives the row length used for every index
    // below.
    const std::int64_t fw = std::abs(frame.s.x), fh = std::abs(frame.s.y);
    // Every byte that holds a bit of the frame, the last partial byte included.
    const std::size_t maskBytes = std::size_t((fw * fh + 7) / 8);
    // The mask is compared by content against the element's own copy, so a caller may reuse or
    // free its buffer between calls. A 10 x 3 frame has 30 bits and compares 4 bytes.
    const bool sameMask = (mask != nullptr) == element.indicesMasked &&
                          (!mask || (element.indicesMask.size() == maskBytes &&
                                     (maskBytes == 0 || std::memcmp(element.indicesMask.data(), mask, maskBytes) == 0)));
    // The key holds the request but not the outline, so code that changes the shape has to drop
    // the spans itself. An empty result doesn't count as a hit and is worked out again on each
    // call.
    if (element.spans && !element.spans->empty() && element.indicesOval == oval &&
        element.indicesBinning.x == binning.x && element.indicesBinning.y == binning.y &&
        element.indicesFrame.o.x == frame.o.x && element.indicesFrame.o.y == frame.o.y &&
        element.indicesFrame.s.x == frame.s.x && element.indicesFrame.s.y == frame.s.y && sameMask)
        return element.spans;

    element.indicesOval = oval;
    element.indicesBinning = binning;
    element.indicesFrame = frame;
    element.indicesMasked = mask != nullptr;
    if (mask)
        element.indicesMask.assign(mask, mask + maskBytes);
    else
        element.indicesMask.clear();
    element.indices.reset();

    auto spans = std::make_shared<std::vector<RoiRowSpan>>();
    // Stored before it is filled: the early return below then leaves a valid empty list, and the
    // held lock hides the half-built one. A fresh vector is used so that holders of the previous
    // result keep theirs unchanged.
    element.spans = spans;
    // A binning of 0 counts as 1.
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    const rectT<double> b = roiShapeBounds(element);
    // The shape's bounding rectangle in binned pixels, standardised.
    double sx = b.o.x / bx, sy = b.o.y / by, sw = b.s.x / bx, sh = b.s.y / by;
    // A shape dragged leftwards is turned round: x 10 with width -4 becomes x 6 with width 4.
    if (sw < 0)
        sx += sw, sw = -sw;
    if (sh < 0)
        sy += sh, sh = -sh;
    const double fx = std::min(frame.o.x, frame.o.x + frame.s.x), fy = std::min(frame.o.y, frame.o.y + frame.s.y);
    const double ix0 = std::max(sx, fx), iy0 = std::max(sy, fy);
    const double ix1 = std::min(sx + sw, fx + double(fw)), iy1 = std::min(sy + sh, fy + double(fh));
    if (ix1 <= ix0 || iy1 <= iy0)
        return element.spans;
    // The start and the extent are truncated separately. An overlap from 2.6 to 5.4 starts at 2
    // and has width 2, giving columns 2 and 3; an overlap narrower than one pixel gives no spans.
    const std::int32_t x0 = truncateToInt32(ix0), y0 = truncateToInt32(iy0);
    const std::int32_t w = truncateToInt32(ix1 - ix0), h = truncateToInt32(iy1 - iy0);
    const std::int32_t left = std::int32_t(fx), top = std::int32_t(fy);
    // A run that continues the last one (the rest of a row, or the next row of
    // a shape as wide as the frame) lengthens it.
    auto push = [&](std::int64_t first, std::int64_t length) {
        if (length <= 0)
            return;
        if (!spans->empty() && std::int64_t(spans->back().first) + spans->back().length == first)
            spans->back().length += std::int32_t(length);
        else
            spans->push_back({std::int32_t(first), std::int32_t(length)});
    };
    // Pixels x .. x + n - 1 of row y, without the masked ones.
    auto addRun = [&](std::int32_t x, std::int32_t y, std::int64_t n) {
        // Indices are relative to the frame's top left corner, row by row, and also address the
        // mask bits. With a frame at (4, 2) and 10 wide, pixel (6, 3) is 10 * 1 + 2 = 12.
        const std::int64_t base = fw * (y - top) + (x - left);
        if (!mask) {
            push(base, n);
            return;
        }
        // Here -1 means that no run is open. Five pixels with the third masked give two runs of
        // two, at base and base + 3.
        std::int64_t from = -1;
        for (std::int64_t i = 0; i < n; ++i) {
            if (masked(mask, base + i)) {
                if (from >= 0)
                    push(base + from, i - from);
                from = -1;
            } else if (from < 0) {
                from = i;
            }
        }
        if (from >= 0)
            push(base + from, n - from);
    };
    // A polygon takes this branch whatever oval says. An element without an owner is handled as an
    // oval or a rectangle.
    if (element.owner && element.owner->isPolygon()) {
        for (std::int32_t y = y0; y < y0 + h; ++y) {
            // A concave outline can enter and leave a row several times, so each stretch becomes
            // its own run.
            std::int32_t from = -1;
            for (std::int32_t x = x0; x < x0 + w; ++x) {
                // The points are in unbinned pixels, so the binned position is scaled back: with
                // binning 2, column 5 is tested at x 10.
                if (insidePolygon(element.points, double(x) * bx, double(y) * by)) {
                    if (from < 0)
                        from = x;
                } else if (from >= 0) {
                    addRun(from, y, x - from);
                    from = -1;
                }
            }
            if (from >= 0)
                addRun(from, y, x0 + w - from);
        }
    } else if (oval) {
        // The ellipse comes from the whole shape rather than the clipped part, so cutting it at
        // the frame's edge doesn't squeeze it.
        const rectT<int> t = truncatedRect(rectT<double>(b.o.x / bx, b.o.y / by, b.s.x / bx, b.s.y / by));
        const double ow = t.s.x, oh = t.s.y;
        const double cx = t.o.x + (ow - 1) / 2, cy = t.o.y + (oh - 1) / 2;
        const double aw = std::abs(ow), ah = std::abs(oh);
        for (std::int32_t y = y0; y < y0 + h; ++y) {
            const double arg = (ah - 1) * (ah - 1) - 4 * (y - cy) * (y - cy);
            // Half the width of the ellipse at this row. For a 5 x 5 oval at 0 the centre is 2:
            // row 0 has u = 0 and gives column 2, row 2 has u = 2 and gives columns 0 to 4. With a
            // height of 1, arg can't be positive, so the division by ah - 1 is not reached.
            const double u = arg > 0 ? (aw - 1) / (ah - 1) / 2 * std::sqrt(arg) : 0;
            const std::int32_t from = std::max(x0, truncateToInt32(cx - u));
            const std::int32_t to = std::min(x0 + w - 1, truncateToInt32(cx + u + 1) - 1);
            if (to >= from)
                addRun(from, y, std::int64_t(to) - from + 1);
        }
    } else {
        for (std::int32_t y = y0; y < y0 + h; ++y)
            addRun(x0, y, w);
    }
    return element.spans;
}

} // namespace

std::shared_ptr<const std::vector<RoiRowSpan>> pixelSpansInRect(Roi::Element& element, bool oval,
                                                                vec2<std::int32_t> binning, const rectT<int>& frame,
                                                                const std::uint8_t* mask)
{
    // The lock lasts until the returned pointer has been copied, so another thread may replace the
    // element's spans while the caller still reads these.
    std::lock_guard guard(element.lock);
    return spansLocked(element, oval, binning, frame, mask);
}

std::shared_ptr<const std::vector<std::int32_t>> pixelIndicesInRect(Roi::Element& element, bool oval,
                                                                    vec2<std::int32_t> binning,
                                                                    const rectT<int>& frame,
                                                                    const std::uint8_t* mask)
{
    std::lock_guard guard(element.lock);
    // This must come before the test of element.indices: a changed request drops the old list
    // here, so one that is still present belongs to this request.
    const auto spans = spansLocked(element, oval, binning, frame, mask);
    if (element.indices)
        return element.indices;
    auto list = std::make_shared<std::vector<std::int32_t>>();
    std::size_t n = 0;
    for (const RoiRowSpan& s : *spans)
        n += std::size_t(s.length);
    list->reserve(n);
    // A span with first 12 and length 3 becomes 12, 13, 14.
    for (const RoiRowSpan& s : *spans)
        for (std::int32_t i = 0; i < s.length; ++i)
            list->push_back(s.first + i);
    element.indices = list;
    return list;
}
