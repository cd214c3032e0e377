#include "ad/AdTracePolyline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "platform/dispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Lowest and highest of s[a .. b), folded into lo and hi (b > a). Blocks of
// 32 samples go through four vector registers of minima and four of maxima,
// kept in registers for the whole run.
inline void foldMinMax(const std::int16_t* s, std::int64_t a, std::int64_t b, int& lo, int& hi)
{
    std::int16_t mn = std::int16_t(lo), mx = std::int16_t(hi);
    std::int64_t i = a;
#if defined(__SSE2__)
    constexpr std::int64_t block = 32;
    if (b - a >= 2 * block) {
        auto load = [s](std::int64_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)); };
        __m128i n0 = load(i), n1 = load(i + 8), n2 = load(i + 16), n3 = load(i + 24);
        __m128i x0 = n0, x1 = n1, x2 = n2, x3 = n3;
        for (i += block; i + block <= b; i += block) {
            const __m128i v0 = load(i), v1 = load(i + 8), v2 = load(i + 16), v3 = load(i + 24);
            n0 = _mm_min_epi16(n0, v0), x0 = _mm_max_epi16(x0, v0);
            n1 = _mm_min_epi16(n1, v1), x1 = _mm_max_epi16(x1, v1);
            n2 = _mm_min_epi16(n2, v2), x2 = _mm_max_epi16(x2, v2);
            n3 = _mm_min_epi16(n3, v3), x3 = _mm_max_epi16(x3, v3);
        }
        alignas(16) std::int16_t vn[8], vx[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(vn), _mm_min_epi16(_mm_min_epi16(n0, n1), _mm_min_epi16(n2, n3)));
        _mm_store_si128(reinterpret_cast<__m128i*>(vx), _mm_max_epi16(_mm_max_epi16(x0, x1), _mm_max_epi16(x2, x3)));
        for (int k = 0; k < 8; ++k) {
            mn = std::min(mn, vn[k]);
            mx = std::max(mx, vx[k]);
        }
    }
#endif
    for (; i < b; ++i) {
        mn = std::min(mn, s[i]);
        mx = std::max(mx, s[i]);
    }
    lo = mn;
    hi = mx;
}

struct Walk {
    const AdTraceColumns& cols;
    const AdTraceLevels& lv;
    kv::CanvasPath& path;
    std::size_t added = 0;
    bool penDown = false;
    std::int64_t colX = 0;
    int mn = 0, mx = 0;
    int last = 0;  // the last sample read

    void start(std::int64_t i, int v)
    {
        path.moveTo(double(cols.column(i)), lv.y(v));
        ++added;
        colX = cols.column(i);
        mn = mx = last = v;
        penDown = true;
    }
    void closeColumn()
    {
        const double a = lv.y(mn), b = lv.y(mx);
        path.lineTo(double(colX), a);
        ++added;
        if (b != a) {
            path.lineTo(double(colX), b);
            ++added;
        }
    }
    // Samples a .. b of the record, pen down.
    void samplesRun(const std::int16_t* s, std::int64_t a, std::int64_t b)
    {
        if (b - a >= parallelRun) {
            samplesRunInParallel(s, a, b);
            return;
        }
        while (a < b) {
            const std::int64_t next = std::min(b, cols.firstIndexOf(colX + 1));
            if (next > a) {
                foldMinMax(s, a, next, mn, mx);
                last = s[next - 1];
                a = next;
                continue;
            }
            // a starts a new column
            closeColumn();
            colX = cols.column(a);
            mn = mx = last = s[a];
            ++a;
        }
    }
    // A long run: the columns' lowest and highest samples are found in parallel
    // (blocks of columns), then the columns are closed in order.
    static constexpr std::int64_t parallelRun = std::int64_t(1) << 18;
    void samplesRunInParallel(const std::int16_t* s, std::int64_t a, std::int64_t b)
    {
        const std::int64_t next = std::min(b, cols.firstIndexOf(colX + 1));
        if (next > a) {
            foldMinMax(s, a, next, mn, mx);
            a = next;
        }
        last = s[b - 1];
        if (a >= b)
            return;
        const std::int64_t c0 = cols.column(a), c1 = cols.column(b - 1);
        const std::size_t n = std::size_t(c1 - c0 + 1);
        struct Column {
            int lo = 0, hi = 0;
            bool has = false;
        };
        std::vector<Column> found(n);
        const std::size_t blocks = std::min<std::size_t>(n, 64);
        kv::dispatch::parallelFor(blocks, [&](std::size_t k) {
            for (std::size_t c = k * n / blocks; c < (k + 1) * n / blocks; ++c) {
                const std::int64_t x = c0 + std::int64_t(c);
                const std::int64_t ia = std::max(a, cols.firstIndexOf(x));
                const std::int64_t ib = std::min(b, cols.firstIndexOf(x + 1));
                if (ib <= ia)
                    continue;
                Column& f = found[c];
                f.lo = f.hi = s[ia];
                foldMinMax(s, ia, ib, f.lo, f.hi);
                f.has = true;
            }
        });
        for (std::size_t c = 0; c < n; ++c) {
            if (!found[c].has)
                continue;
            closeColumn();
            colX = c0 + std::int64_t(c);
            mn = found[c].lo;
            mx = found[c].hi;
        }
    }
    // Indices a .. b that repeat the last sample, pen down.
    void heldRun(std::int64_t a, std::int64_t b)
    {
        while (a < b) {
            const std::int64_t next = std::min(b, cols.firstIndexOf(colX + 1));
            if (next > a) {
                mn = std::min(mn, last);
                mx = std::max(mx, last);
                a = next;
                continue;
            }
            closeColumn();
            colX = cols.column(a);
            mn = mx = last;
            ++a;
        }
    }
};

}  // namespace

std::size_t adTracePolyline(const std::int16_t* s, std::int64_t i0, std::int64_t i1, const AdTraceColumns& cols,
                            const AdTraceLevels& levels,
                            const std::vector<std::pair<std::int64_t, std::int64_t>>* segments, kv::CanvasPath& path)
{
    if (!s || i1 <= i0 || cols.D <= 0 || cols.P <= 0)
        return 0;
    Walk w{cols, levels, path};
    const std::size_t nseg = segments ? segments->size() : 0;
    std::size_t cur = 0;  // the segment cursor; nseg: past the last one
    auto bounds = [&](std::size_t k) {
        const auto& p = (*segments)[k];
        return std::pair<std::int64_t, std::int64_t>(std::min(p.first, p.second), std::max(p.first, p.second));
    };
    std::int64_t i = i0;
    while (i < i1) {
        // The cursor moves on by one segment per index whose segment lies behind it.
        bool masked = false;
        std::int64_t e = i1;
        if (cur < nseg) {
            auto [first, lastIx] = bounds(cur);
            if (lastIx <= i) {
                ++cur;
                if (cur < nseg)
                    std::tie(first, lastIx) = bounds(cur);
            }
            if (cur < nseg) {
                masked = first <= i + 1 && i < lastIx;
                if (masked)
                    e = std::min(i1, lastIx);
                else if (first - 1 > i)
                    e = std::min(i1, first - 1);
                else
                    e = i + 1;  // a segment already behind: the cursor moves again at the next index
            }
        }
        if (!masked) {
            std::int64_t a = i;
            if (!w.penDown) {
                w.start(a, s[a]);
                ++a;
            }
            w.samplesRun(s, a, e);
        } else if (w.penDown) {
            w.heldRun(i, e);
        }
        i = e;
    }
    if (w.penDown) {
        const double a = levels.y(w.mn), b = levels.y(w.mx);
        path.lineTo(double(w.colX), a);
        path.lineTo(double(w.colX), b);
        w.added += 2;
    }
    return w.added;
}

namespace {

// floor(v) as an integer, held inside ±2^30 so that the line walk cannot overflow.
inline std::int64_t pixelOf(double v)
{
    if (!(v > -1073741824.0))
        return v != v ? 0 : -1073741824;
    return v < 1073741824.0 ? std::int64_t(std::floor(v)) : 1073741824;
}

}  // namespace

bool adStrokePolylinePixels(const kv::CanvasPath& path, const AdTracePixels& px, const kv::CanvasRect& clip,
                            const kv::Color& colour)
{
    using Op = kv::CanvasPath::Op;
    for (const auto& e : path.elements())
        if (e.op != Op::Move && e.op != Op::Line)
            return false;
    if (!px.rgba || px.width <= 0 || px.height <= 0)
        return true;
    // The clip in whole pixels: a pixel is inside when its centre is.
    const std::int64_t cx0 = std::max<std::int64_t>(0, pixelOf(clip.minX() + 0.5));
    const std::int64_t cy0 = std::max<std::int64_t>(0, pixelOf(clip.minY() + 0.5));
    const std::int64_t cx1 = std::min<std::int64_t>(px.width, pixelOf(clip.maxX() + 0.5));
    const std::int64_t cy1 = std::min<std::int64_t>(px.height, pixelOf(clip.maxY() + 0.5));
    if (cx0 >= cx1 || cy0 >= cy1)
        return true;
    auto byte = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const double a = std::clamp(colour.alpha, 0.0, 1.0);
    const std::uint8_t src[4] = {byte(colour.red * a), byte(colour.green * a), byte(colour.blue * a), byte(a)};
    const unsigned keep = 255 - src[3];
    const std::size_t stride = std::size_t(px.width) * 4;
    auto plot = [&](std::int64_t x, std::int64_t y) {
        if (x < cx0 || x >= cx1 || y < cy0 || y >= cy1)
            return;
        std::uint8_t* d = px.rgba + std::size_t(y) * stride + std::size_t(x) * 4;
        if (keep == 0) {
            std::memcpy(d, src, 4);
            return;
        }
        for (int k = 0; k < 4; ++k)
            d[k] = std::uint8_t(src[k] + (d[k] * keep + 127) / 255);
    };
    // A vertical run: clipped once, then one pixel a row.
    auto column = [&](std::int64_t x, std::int64_t ya, std::int64_t yb) {
        if (x < cx0 || x >= cx1)
            return;
        for (std::int64_t y = std::max(ya, cy0), e = std::min(yb, cy1 - 1); y <= e; ++y)
            plot(x, y);
    };
    std::int64_t x = 0, y = 0;
    for (const auto& e : path.elements()) {
        const std::int64_t nx = pixelOf(e.p[0].x + 0.5), ny = pixelOf(e.p[0].y + 0.5);
        if (e.op == Op::Move) {
            x = nx;
            y = ny;
            plot(x, y);
            continue;
        }
        if (nx == x) {
            if (ny > y)
                column(x, y + 1, ny);
            else if (ny < y)
                column(x, ny, y - 1);
        } else {
            // Bresenham's walk from (x, y) to (nx, ny), the start pixel left out.
            const std::int64_t dx = std::abs(nx - x), dy = -std::abs(ny - y);
            const std::int64_t sx = nx > x ? 1 : -1, sy = ny > y ? 1 : -1;
            std::int64_t err = dx + dy, wx = x, wy = y;
            while (wx != nx || wy != ny) {
                const std::int64_t e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    wx += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    wy += sy;
                }
                plot(wx, wy);
            }
        }
        x = nx;
        y = ny;
    }
    return true;
}
