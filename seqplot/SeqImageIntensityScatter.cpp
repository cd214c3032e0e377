#include "seqplot/SeqImageIntensityScatter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "foundation/stringf.h"
#include "image/sequence/Roi.h"
#include "platform/dispatch.h"
#include "image/sequence/SeqImage.h"
#include "plot/graph/plotXY.h"
#include "plot/graph/quadrantOverlay.h"

namespace scatter {

namespace {

// The plane the plots show: sub-image 0 of the frame in binned pixels.
rectT<int> planeRect(const SeqImage& seq)
{
    return seq.subRect(0);
}

std::int64_t currentZ(const SeqImage& seq)
{
    return std::max<std::int64_t>(0, std::min<std::int64_t>(seq.planeCount - 1, seq.currentZ));
}

kv::Value defaultStyle()
{
    kv::Value style = kv::Value::dictionary();
    style.set("markerType", kv::Value("circle"));
    style.set("pattern", kv::Value("fill"));
    return style;
}

// The lowest and highest value of the series of an integer pixel type,
// noted while the values are copied, so that the plot's data range needs no
// second pass over them (integers have no NaN, so the order does not matter).
// Float series are left to the plot's own scan.
template <class T>
struct ValueRange {
    static constexpr bool kept = std::is_integral_v<T>;
    bool any = false;
    T lo{}, hi{};

    void note(T l, T h)
    {
        if (!any) {
            lo = l, hi = h, any = true;
            return;
        }
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    }
    // Copies n values from from to to (to may be null: only the range) and
    // notes their range: block by block, each scanned while it is still in the
    // nearest cache after the copy.
    void copy(const T* from, T* to, std::int64_t n)
    {
        if (n <= 0)
            return;
        if (!to) {
            scan(from, n);
            return;
        }
        constexpr std::int64_t block = 8192;
        auto run = [from, to, n](std::int64_t first, std::int64_t last, ValueRange& r) {
            for (std::int64_t k = first; k < last; k += block) {
                const std::int64_t c = std::min({block, n - k, last - k});
                std::memcpy(to + k, from + k, std::size_t(c) * sizeof(T));
                r.scan(to + k, c);
            }
        };
        // A whole plane is shared out in parts of a few blocks, copied side by side.
        constexpr std::int64_t part = 32 * block;
        if (n < 4 * part) {
            run(0, n, *this);
            return;
        }
        const std::size_t parts = std::size_t((n + part - 1) / part);
        std::vector<ValueRange> ranges(parts);
        kv::dispatch::parallelFor(parts, [&](std::size_t j) {
            run(std::int64_t(j) * part, std::min(n, std::int64_t(j + 1) * part), ranges[j]);
        });
        for (const ValueRange& r : ranges)
            if (r.any)
                note(r.lo, r.hi);
    }
    void scan(const T* d, std::int64_t n)
    {
        if constexpr (kept) {
            if (n <= 0)
                return;
            T l, h;
            graph::integerRange(d, n, l, h);
            note(l, h);
        }
    }
    // The axis's data range as the plot's own scan of the series would set it.
    void apply(graph::Axis& axis) const
    {
        axis.dataMin = any ? double(lo) : 0;
        axis.dataMax = any ? double(hi) : 0;
    }
};

template <class T>
bool copyInto(heapT<T>& target, const T* values, std::int64_t n, ValueRange<T>& range)
{
    if (target.allocate(n, false) != 0)
        return false;
    range.copy(values, target.data(), n);
    return true;
}

// The values of a matrix view in row order.
template <class T>
void copyView(heapT<T>& target, const matT<T>& view, ValueRange<T>& range)
{
    const std::int64_t w = view.w_, h = view.h_;
    if (!view.data() || w <= 0 || h <= 0) {
        target.allocate(0, false);
        return;
    }
    if (view.isContiguous()) {
        copyInto(target, view.data(), w * h, range);
        return;
    }
    if (target.allocate(w * h, false) != 0)
        return;
    for (std::int64_t r = 0; r < h; ++r)
        range.copy(view.data() + r * view.strideX_, target.data() + r * w, w);
}

// The pixels some ROI covers (coverage bytes are 0 or 1), eight bytes at a time.
std::int64_t coveredCount(const std::vector<std::uint8_t>& covered)
{
    const std::size_t n = covered.size();
    const std::uint8_t* c = covered.data();
    std::int64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, c + i, 8);
        sum += std::int64_t((w * 0x0101010101010101ull) >> 56);
    }
    for (; i < n; ++i)
        sum += c[i];
    return sum;
}

// The values of the pixels no ROI covers, in plane order, copied run by run.
template <class T>
void copyUncovered(const std::vector<std::uint8_t>& covered, const T* a, const T* b, T* ys, T* xs,
                   ValueRange<T>& yRange, ValueRange<T>& xRange)
{
    const std::size_t n = covered.size();
    const std::uint8_t* c = covered.data();
    std::size_t i = 0, k = 0;
    while (i < n) {
        const void* z = std::memchr(c + i, 0, n - i);
        if (!z)
            break;
        i = std::size_t(static_cast<const std::uint8_t*>(z) - c);
        std::size_t j = i;
        for (; j + 8 <= n; j += 8) {
            std::uint64_t w;
            std::memcpy(&w, c + j, 8);
            if (w != 0)
                break;
        }
        while (j < n && c[j] == 0)
            ++j;
        yRange.copy(a + i, ys + k, std::int64_t(j - i));
        xRange.copy(b + i, xs + k, std::int64_t(j - i));
        k += j - i;
        i = j;
    }
}

// The place of a ROI's rectangle view in the plane: first row and column, width and height.
struct PlanePart {
    std::int64_t row = 0, col = 0, w = 0, h = 0;
};

// The column intervals of row y that the parts cover, merged, in column order.
void coveredIntervals(const std::vector<PlanePart>& parts, std::int64_t y,
                      std::vector<std::pair<std::int64_t, std::int64_t>>& out)
{
    out.clear();
    for (const PlanePart& p : parts)
        if (p.w > 0 && y >= p.row && y < p.row + p.h)
            out.emplace_back(p.col, p.col + p.w);
    std::sort(out.begin(), out.end());
    std::size_t k = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (k > 0 && out[i].first <= out[k - 1].second)
            out[k - 1].second = std::max(out[k - 1].second, out[i].second);
        else
            out[k++] = out[i];
    }
    out.resize(k);
}

// The series of rectangle ROIs and of the area outside them in one pass down
// the plane's rows: each ROI's rows in order into its own arrays, the pixels of
// a row that no ROI covers into the last series, in plane order. ys and xs
// hold parts.size() + 1 arrays.
template <class T>
void gatherRectangles(const std::vector<PlanePart>& parts, const T* a, const T* b, std::int64_t W, std::int64_t H,
                      refsT<heapT<T>>& ys, refsT<heapT<T>>& xs, ValueRange<T>& yRange, ValueRange<T>& xRange)
{
    const std::size_t R = parts.size();
    // Where each row's outside pixels start in the last series.
    std::vector<std::pair<std::int64_t, std::int64_t>> cover;
    std::vector<std::int64_t> outsideBefore(std::size_t(H) + 1, 0);
    for (std::int64_t y = 0; y < H; ++y) {
        coveredIntervals(parts, y, cover);
        std::int64_t free = W;
        for (const auto& [c0, c1] : cover)
            free -= c1 - c0;
        outsideBefore[std::size_t(y) + 1] = outsideBefore[std::size_t(y)] + free;
    }
    bool ok = true;
    for (std::size_t t = 0; t <= R; ++t) {
        const std::int64_t m = t == R ? outsideBefore.back() : parts[t].w * parts[t].h;
        ok = ys.at(std::int64_t(t))->allocate(m, false) == 0 && xs.at(std::int64_t(t))->allocate(m, false) == 0 && ok;
    }
    if (!ok) {
        for (std::size_t t = 0; t <= R; ++t) {
            ys.at(std::int64_t(t))->allocate(0, false);
            xs.at(std::int64_t(t))->allocate(0, false);
        }
        return;
    }
    // Bands of rows side by side, each with ranges of its own.
    constexpr std::int64_t band = 32;
    const std::size_t bands = std::size_t((H + band - 1) / band);
    std::vector<std::pair<ValueRange<T>, ValueRange<T>>> ranges(bands);
    kv::dispatch::parallelFor(bands, [&](std::size_t j) {
        ValueRange<T>& yr = ranges[j].first;
        ValueRange<T>& xr = ranges[j].second;
        std::vector<std::pair<std::int64_t, std::int64_t>> rowCover;
        for (std::int64_t y = std::int64_t(j) * band; y < std::min(H, std::int64_t(j + 1) * band); ++y) {
            const T* ra = a + y * W;
            const T* rb = b + y * W;
            for (std::size_t t = 0; t < R; ++t) {
                const PlanePart& p = parts[t];
                if (p.w <= 0 || y < p.row || y >= p.row + p.h)
                    continue;
                const std::int64_t at = (y - p.row) * p.w;
                yr.copy(ra + p.col, ys.at(std::int64_t(t))->data() + at, p.w);
                xr.copy(rb + p.col, xs.at(std::int64_t(t))->data() + at, p.w);
            }
            T* outY = ys.at(std::int64_t(R))->data() + outsideBefore[std::size_t(y)];
            T* outX = xs.at(std::int64_t(R))->data() + outsideBefore[std::size_t(y)];
            coveredIntervals(parts, y, rowCover);
            std::int64_t x = 0;
            for (std::size_t i = 0; i <= rowCover.size(); ++i) {
                const std::int64_t end = i < rowCover.size() ? rowCover[i].first : W;
                if (end > x) {
                    yr.copy(ra + x, outY, end - x);
                    xr.copy(rb + x, outX, end - x);
                    outY += end - x;
                    outX += end - x;
                }
                if (i < rowCover.size())
                    x = rowCover[i].second;
            }
        }
    });
    for (const auto& [yr, xr] : ranges) {
        if (yr.any)
            yRange.note(yr.lo, yr.hi);
        if (xr.any)
            xRange.note(xr.lo, xr.hi);
    }
}

template <class T>
graph::Plot* setupTyped(SeqImage& seq, vec2<int> chans, graph::Graph& g)
{
    using PlotT = graph::PlotXY<T, T>;
    const rectT<int> P = planeRect(seq);
    const std::int64_t W = std::abs(P.s.x), H = std::abs(P.s.y);
    const std::int64_t F = seq.currentFrame, Z = currentZ(seq);
    const std::int64_t R = seq.rois().count();

    // 1. the plot
    auto* plot = g.plots.count() > 0 ? dynamic_cast<PlotT*>(g.plots.at(0)) : nullptr;
    if (!plot) {
        g.plots.clear();
        plot = g.addPlot(new PlotT(&g));
        plot->properties.set("markerSize", kv::Value(2));
    }
    // 2. colours and names
    std::vector<std::optional<kv::Color>> colors;
    std::vector<std::string> names;
    if (R == 0) {
        colors.push_back(kv::Color::rgb(0, 0, 0));
        names.push_back("entire image");
    }
    // 3. the styles
    kv::Value& styles = plot->properties.entryRef("styles");
    if (!styles.isArray())
        styles = kv::Value::array();
    else if (!styles.isMutable())
        styles = styles.withMutability(true);
    // 4. one value array and one x array per series
    plot->seriesValues.resize(R + 1);
    plot->xValues.resize(R + 1);
    plot->fits.resize(R + 1);
    // 5. the frame mask; 6. the two planes, each through its own cache entry
    const std::uint8_t* mask = scatterFrameMask(seq);
    const matT<T> A = seq.template planeMat<T>(F, chans.x, nullptr, Z, true, 0);
    const matT<T> B = seq.template planeMat<T>(F, chans.y, nullptr, Z, true, 1);
    const T* a = A.data();
    const T* b = B.data();
    const std::int64_t n = W * H;
    // 7. the coverage of the ROIs
    ValueRange<T> yRange, xRange;
    // Rectangle ROIs alone (no mask, no ovals, no polygons): one pass down the rows.
    bool rectangles = R > 0 && a && b && !mask && !seq.roiIsOval;
    for (std::int64_t t = 0; rectangles && t < R; ++t)
        rectangles = !seq.rois().at(t)->isPolygon();
    if (rectangles) {
        std::vector<PlanePart> parts(static_cast<std::size_t>(R));
        for (std::int64_t t = 0; t < R; ++t) {
            const rectT<int> clip = roiBoundsAtFrame(seq.roiSet, std::int32_t(t), F);
            const matT<T> va = seq.template planeMat<T>(F, chans.x, &clip, Z, true, 0);
            if (!va.data() || va.w_ <= 0 || va.h_ <= 0)
                continue;
            // The view's place in the plane: the clip divided by the binning, inside the plane.
            const std::int64_t offset = va.data() - a;
            PlanePart& p = parts[std::size_t(t)];
            p.row = offset / W, p.col = offset % W;
            p.w = std::min<std::int64_t>(va.w_, W - p.col), p.h = std::min<std::int64_t>(va.h_, H - p.row);
        }
        gatherRectangles(parts, a, b, W, H, plot->seriesValues, plot->xValues, yRange, xRange);
    }
    std::vector<std::uint8_t> covered(R > 0 && !rectangles ? std::size_t(n) : 0, 0);

    // 8. the series
    for (std::int64_t t = 0; t <= R; ++t) {
        heapT<T>& ys = *plot->seriesValues.at(t);
        heapT<T>& xs = *plot->xValues.at(t);
        if (rectangles) {
            // gathered above
        } else if (!a || !b) {
            ys.allocate(0, false);
            xs.allocate(0, false);
        } else if (R > 0 && t == R) {
            const std::int64_t count = n - coveredCount(covered);
            if (ys.allocate(count, false) == 0 && xs.allocate(count, false) == 0)
                copyUncovered(covered, a, b, ys.data(), xs.data(), yRange, xRange);
        } else {
            const std::int32_t roi = R == 0 ? -1 : std::int32_t(t);
            const Roi* r = R > 0 ? seq.rois().at(t) : nullptr;
            const bool enumerate = mask || (R > 0 && (seq.roiIsOval || (r && r->isPolygon())));
            if (enumerate) {
                const std::shared_ptr<const std::vector<std::int32_t>> list = seq.roiPixelIndices(F, 0, roi, mask);
                const std::int64_t m = std::int64_t(list->size());
                if (ys.allocate(m, false) == 0 && xs.allocate(m, false) == 0) {
                    T* yd = ys.data();
                    T* xd = xs.data();
                    std::uint8_t* cover = covered.empty() ? nullptr : covered.data();
                    for (std::int64_t k = 0; k < m; ++k) {
                        const std::int32_t i = (*list)[std::size_t(k)];
                        yd[k] = a[i];
                        xd[k] = b[i];
                        if (cover)
                            cover[i] = 1;
                    }
                    yRange.copy(yd, nullptr, m);
                    xRange.copy(xd, nullptr, m);
                }
            } else {
                rectT<int> clip;
                const rectT<int>* clipPtr = nullptr;
                if (R > 0) {
                    clip = roiBoundsAtFrame(seq.roiSet, std::int32_t(t), F);
                    clipPtr = &clip;
                }
                const matT<T> va = seq.template planeMat<T>(F, chans.x, clipPtr, Z, true, 0);
                const matT<T> vb = seq.template planeMat<T>(F, chans.y, clipPtr, Z, true, 1);
                copyView(ys, va, yRange);
                copyView(xs, vb, xRange);
                if (R > 0 && va.data() && va.w_ > 0 && va.h_ > 0) {
                    // The view's place in the plane: the clip divided by the binning, inside the plane.
                    const std::int64_t offset = va.data() - a;
                    const std::int64_t row0 = offset / W, col0 = offset % W;
                    for (std::int64_t y = row0; y < row0 + va.h_ && y < H; ++y)
                        std::fill(covered.begin() + (y * W + col0), covered.begin() + (y * W + std::min(W, col0 + va.w_)), 1);
                }
            }
        }
        if (R > 0) {
            names.push_back(t == R ? std::string("area outside ROIs")
                                   : roiSeriesName(t, roiBoundsAtFrame(seq.roiSet, std::int32_t(t), F)));
            if (t == R) {
                colors.push_back(kv::Color::rgb(0, 0, 0));
            } else if (t < seq.roiColors.count()) {
                const RGBColor c = *seq.roiColors.at(t);
                colors.push_back(kv::Color::rgb(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0));
            } else {
                colors.push_back(kv::Color::rgb(61440 / 65535.0, 0, 0));
            }
        }
        if (styles.size() <= std::size_t(t))
            styles.append(defaultStyle());
    }
    // 9.-11.
    if constexpr (ValueRange<T>::kept) {
        xRange.apply(*plot->xAxis);
        yRange.apply(*plot->yAxis);
    } else {
        plot->updateDataRange(true);
    }
    plot->drawMode = 1;
    plot->yAxis->label.text = stringf("ch %d", chans.x + 1);
    plot->xAxis->label.text = stringf("ch %d", chans.y + 1);
    plot->seriesColors = std::move(colors);
    plot->seriesNames = std::move(names);
    if (g.view)
        g.view->updateTextInfoBox();
    return plot;
}

template <class T>
ScatterHit hitOf(graph::Graph& g)
{
    ScatterHit out;
    auto* plot = g.plots.count() > 0 ? dynamic_cast<graph::PlotXY<T, T>*>(g.plots.at(0)) : nullptr;
    if (!plot)
        return out;
    out.hit = plot->mouseHit.hit;
    out.series = plot->mouseHit.hitSeries;
    out.point = plot->mouseHit.hitPoint;
    return out;
}

} // namespace

std::string roiSeriesName(std::int64_t k, const rectT<int>& r)
{
    const long x0 = r.s.x < 0 ? long(r.o.x) + r.s.x : r.o.x;
    const long x1 = r.s.x < 1 ? long(r.o.x) : long(r.o.x) + r.s.x;
    const long y0 = r.s.y < 0 ? long(r.o.y) + r.s.y : r.o.y;
    const long y1 = r.s.y < 1 ? long(r.o.y) : long(r.o.y) + r.s.y;
    const std::string bounds = stringf("%s%ld%c%ld%c%ld%c%ld%s", "", x0, ',', y0, ',', x1, ',', y1, "");
    return stringf("roi%d (%@)", int(k + 1), bounds);
}

graph::Plot* setupScatterPlot(SeqImage& seq, vec2<int> chans, graph::Graph& g)
{
    switch (seq.pixelType_()) {
    case 1: return setupTyped<unsigned char>(seq, chans, g);
    case 2:
    case 4:
    case 5: return setupTyped<unsigned short>(seq, chans, g);
    case 3: return setupTyped<short>(seq, chans, g);
    case 6: return setupTyped<float>(seq, chans, g);
    case 7: return setupTyped<signed char>(seq, chans, g);
    case 8: return setupTyped<int>(seq, chans, g);
    default: return nullptr;
    }
}

ScatterHit scatterHitResult(const SeqImage& seq, graph::Graph& g)
{
    switch (seq.pixelType_()) {
    case 1: return hitOf<unsigned char>(g);
    case 2:
    case 4:
    case 5: return hitOf<unsigned short>(g);
    case 3: return hitOf<short>(g);
    case 6: return hitOf<float>(g);
    case 7: return hitOf<signed char>(g);
    case 8: return hitOf<int>(g);
    default: return {};
    }
}

const std::uint8_t* scatterFrameMask(const SeqImage& seq)
{
    if (seq.pixelMasks.count() < 1)
        return nullptr;
    const heapT<unsigned char>* m = seq.pixelMasks.at(0);
    const rectT<int> P = planeRect(seq);
    const std::int64_t need = (std::int64_t(std::abs(P.s.x)) * std::abs(P.s.y) + 7) / 8;
    return m && m->data() && m->count() >= need ? m->data() : nullptr;
}

std::int64_t scatterPointPixel(SeqImage& seq, std::int64_t series, std::int64_t point)
{
    if (point < 0)
        return -1;
    const std::int64_t R = seq.rois().count();
    const rectT<int> P = planeRect(seq);
    const std::int64_t n = std::int64_t(std::abs(P.s.x)) * std::abs(P.s.y);
    const std::uint8_t* mask = scatterFrameMask(seq);
    if (R > 0 && series >= R)
        return -1;
    if (R == 0 && series != 0)
        return -1;
    if (R == 0 && !mask)
        return point < n ? point : -1;
    const std::shared_ptr<const std::vector<std::int32_t>> list =
        seq.roiPixelIndices(seq.currentFrame, 0, R == 0 ? -1 : std::int32_t(series), mask);
    return std::size_t(point) < list->size() ? std::int64_t((*list)[std::size_t(point)]) : -1;
}

vec2<double> scatterPixelInView(std::int64_t index, std::int64_t planeWidth, const rectT<double>& S,
                                const rectT<double>& D, vec2<std::int32_t> binning)
{
    const std::int64_t w = std::abs(planeWidth);
    const double c = w ? double(index % w) : 0, r = w ? double(index / w) : 0;
    const double bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    auto norm = [](rectT<double> q) {
        if (q.s.x < 0)
            q.o.x += q.s.x, q.s.x = -q.s.x;
        if (q.s.y < 0)
            q.o.y += q.s.y, q.s.y = -q.s.y;
        return q;
    };
    const rectT<double> s = norm(rectT<double>(S.o.x / bx, S.o.y / by, S.s.x / bx, S.s.y / by));
    const rectT<double> d = norm(D);
    const double qx = s.s.x == 0 ? 0 : d.s.x / s.s.x, qy = s.s.y == 0 ? 0 : d.s.y / s.s.y;
    return {d.o.x + (c - s.o.x) * qx, d.o.y + (r - s.o.y) * qy};
}

rectT<int> quadrantPaintRect(const rectT<double>& S0, const rectT<double>& D0, const rectT<int>& Q)
{
    const std::int64_t sx = std::int32_t(S0.o.x), sy = std::int32_t(S0.o.y);
    const std::int64_t sw = std::int32_t(S0.s.x), sh = std::int32_t(S0.s.y);
    const std::int64_t dx = std::int32_t(D0.o.x), dy = std::int32_t(D0.o.y);
    const std::int64_t dw = std::int32_t(D0.s.x), dh = std::int32_t(D0.s.y);
    const std::int64_t sx0 = sx + std::min<std::int64_t>(sw, 0), sy0 = sy + std::min<std::int64_t>(sh, 0);
    const std::int64_t dx0 = dx + std::min<std::int64_t>(dw, 0), dy0 = dy + std::min<std::int64_t>(dh, 0);
    std::int64_t o = 0, a = 0, v = 0, b = 0;
    if (sw != 0) {
        o = (Q.o.x - sx0) * std::abs(dw) / std::abs(sw);
        a = (Q.o.x + std::max(Q.s.x, 0) - sx0) * std::abs(dw) / std::abs(sw);
    }
    if (sh != 0) {
        v = (Q.o.y - sy0) * std::abs(dh) / std::abs(sh);
        b = (Q.o.y - sy0 + std::max(Q.s.y, 0)) * std::abs(dh) / std::abs(sh);
    }
    return rectT<int>(int(dx0 + std::min(o, a)), int(dy0 + std::min(v, b)), int(std::abs(a - o)), int(std::abs(b - v)));
}

QuadrantMarks quadrantPaint(SeqImage& seq, vec2<int> chans, double tx, double ty, bool belowX, bool belowY)
{
    const rectT<int> P = planeRect(seq);
    const std::int64_t n = std::int64_t(std::abs(P.s.x)) * std::abs(P.s.y);
    const int type = seq.pixelType_();
    if (n <= 0 || type < 1 || type > 8)
        return {};
    const std::int64_t F = seq.currentFrame, Z = currentZ(seq);
    const void* a = seq.correctedFramePixels(F, chans.x, 0, Z, 0, false, nullptr);
    const void* b = seq.correctedFramePixels(F, chans.y, 0, Z, 1, false, nullptr);
    if (!a || !b)
        return {};
    QuadrantMarks marks(static_cast<std::size_t>(n));
    // The kernel's x channel is the plot's abscissa: the pair's second channel.
    // It writes every word, so the words need no zeroing first.
    if (!graph::paintQuadrant(type, b, a, n, tx, ty, belowX, belowY, marks.data(), graph::kQuadrantMarkRed, true))
        return {};
    return marks;
}

} // namespace scatter
