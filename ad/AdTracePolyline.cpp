#include "ad/AdTracePolyline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

#include "platform/dispatch.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#define KD_TRACE_X86 1
#endif

namespace {

// Lowest and highest of s[a .. b), folded into lo and hi (b > a): one sample
// at a time.
inline void foldMinMaxScalar(const std::int16_t* s, std::int64_t a, std::int64_t b, int& lo, int& hi)
{
    std::int16_t mn = std::int16_t(lo), mx = std::int16_t(hi);
    for (std::int64_t i = a; i < b; ++i) {
        mn = std::min(mn, s[i]);
        mx = std::max(mx, s[i]);
    }
    lo = mn;
    hi = mx;
}

#if defined(KD_TRACE_X86)
// The same in vectors: whole vectors of samples go through four registers of
// minima and four of maxima; the samples short of a whole vector are covered by
// one more vector that ends at b, overlapping samples already read (harmless
// for a lowest and a highest). Runs shorter than a vector go one by one.
#define KD_FOLD_MIN_MAX(TARGET, V, LANES, LOAD, MIN, MAX, TO128)                                                    \
    __attribute__((target(TARGET))) void foldMinMax(const std::int16_t* s, std::int64_t a, std::int64_t b, int& lo, \
                                                    int& hi)                                                        \
    {                                                                                                               \
        constexpr std::int64_t lanes = LANES;                                                                       \
        if (b - a < lanes) {                                                                                        \
            foldMinMaxScalar(s, a, b, lo, hi);                                                                      \
            return;                                                                                                 \
        }                                                                                                           \
        const V* const at = reinterpret_cast<const V*>(s + a);                                                      \
        V n0 = LOAD(at), x0 = n0, n1 = n0, x1 = n0, n2 = n0, x2 = n0, n3 = n0, x3 = n0;                             \
        std::int64_t i = a;                                                                                         \
        for (; i + 4 * lanes <= b; i += 4 * lanes) {                                                                \
            const V* const p = reinterpret_cast<const V*>(s + i);                                                   \
            const V v0 = LOAD(p), v1 = LOAD(p + 1), v2 = LOAD(p + 2), v3 = LOAD(p + 3);                             \
            n0 = MIN(n0, v0), x0 = MAX(x0, v0);                                                                     \
            n1 = MIN(n1, v1), x1 = MAX(x1, v1);                                                                     \
            n2 = MIN(n2, v2), x2 = MAX(x2, v2);                                                                     \
            n3 = MIN(n3, v3), x3 = MAX(x3, v3);                                                                     \
        }                                                                                                           \
        for (; i + lanes <= b; i += lanes) {                                                                        \
            const V v = LOAD(reinterpret_cast<const V*>(s + i));                                                    \
            n0 = MIN(n0, v), x0 = MAX(x0, v);                                                                       \
        }                                                                                                           \
        if (i < b) {                                                                                                \
            const V v = LOAD(reinterpret_cast<const V*>(s + b - lanes));                                            \
            n1 = MIN(n1, v), x1 = MAX(x1, v);                                                                       \
        }                                                                                                           \
        __m128i m, M;                                                                                               \
        TO128(MIN(MIN(n0, n1), MIN(n2, n3)), MAX(MAX(x0, x1), MAX(x2, x3)), m, M);                                  \
        m = _mm_min_epi16(m, _mm_srli_si128(m, 8)), M = _mm_max_epi16(M, _mm_srli_si128(M, 8));                     \
        m = _mm_min_epi16(m, _mm_srli_si128(m, 4)), M = _mm_max_epi16(M, _mm_srli_si128(M, 4));                     \
        m = _mm_min_epi16(m, _mm_srli_si128(m, 2)), M = _mm_max_epi16(M, _mm_srli_si128(M, 2));                     \
        lo = std::min(lo, int(std::int16_t(_mm_cvtsi128_si32(m))));                                                 \
        hi = std::max(hi, int(std::int16_t(_mm_cvtsi128_si32(M))));                                                 \
    }

#define KD_FROM_256(n, x, m, M)                                                       \
    m = _mm_min_epi16(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1)); \
    M = _mm_max_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1))
#define KD_FROM_128(n, x, m, M) \
    m = n;                      \
    M = x
KD_FOLD_MIN_MAX("avx2", __m256i, 16, _mm256_loadu_si256, _mm256_min_epi16, _mm256_max_epi16, KD_FROM_256)
KD_FOLD_MIN_MAX("default", __m128i, 8, _mm_loadu_si128, _mm_min_epi16, _mm_max_epi16, KD_FROM_128)
#undef KD_FOLD_MIN_MAX
#undef KD_FROM_256
#undef KD_FROM_128
#else
inline void foldMinMax(const std::int16_t* s, std::int64_t a, std::int64_t b, int& lo, int& hi)
{
    foldMinMaxScalar(s, a, b, lo, hi);
}
#endif

// Whitens the rows rows[x] of the columns x0 .. x1 of px and empties their entries.
void whitenColumns(const AdTracePixels& px, std::vector<AdInkedRows>& rows, std::int64_t x0, std::int64_t x1)
{
    const std::size_t stride = std::size_t(std::max(px.width, 0)) * 4;
    x0 = std::max<std::int64_t>(x0, 0);
    x1 = std::min<std::int64_t>(std::min<std::int64_t>(x1, std::int64_t(rows.size())), px.width);
    for (std::int64_t x = x0; x < x1; ++x) {
        AdInkedRows& r = rows[std::size_t(x)];
        const std::int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, px.height - 1);
        r = AdInkedRows{};
        if (top > bottom)
            continue;
        std::uint8_t* d = px.rgba + std::size_t(top) * stride + std::size_t(x) * 4;
        for (std::int32_t y = top; y <= bottom; ++y, d += stride)
            std::memset(d, 0xFF, 4);
    }
}

struct Walk {
    const AdTraceColumns& cols;
    const AdTraceLevels& lv;
    kv::CanvasPath& path;
    AdTraceStrokeAhead* ahead = nullptr;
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
    void closeColumn() { closeColumnAt(lv.y(mn), lv.y(mx)); }
    // The same with the levels of its lowest and highest sample given.
    void closeColumnAt(double a, double b)
    {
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
    // A long run: the columns' lowest and highest samples and their levels are
    // found in parallel, then the columns are closed in order. The blocks of
    // columns are one even share per worker: a redraw of the same record gives
    // each worker the samples it read the last time, still in its cache.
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
            double low = 0, high = 0;  // the levels of lo and hi
            std::int16_t lo = 0, hi = 0;
            bool has = false;
        };
        // Kept per thread: fresh memory for it costs more here than the fold
        // of a million samples (every page faulted in anew). The workers reach
        // the calling thread's records through the reference; the name kept
        // would be each worker's own.
        thread_local std::vector<Column> kept;
        std::vector<Column>& found = kept;
        if (found.size() < n)
            found.resize(n);
        const std::size_t blocks = std::min<std::size_t>(n, std::size_t(std::max(kv::dispatch::concurrency(), 1)));
        // Stroking ahead: the columns outside the run are whitened here, those
        // of the run by the worker of their share.
        AdTraceStrokeAhead* const sa =
            ahead && !ahead->taken && ahead->pixels && ahead->pixels->rgba && ahead->pixels->stale ? ahead : nullptr;
        if (sa) {
            sa->taken = true;
            std::vector<AdInkedRows>& stale = *sa->pixels->stale;
            whitenColumns(*sa->pixels, stale, 0, c0);
            whitenColumns(*sa->pixels, stale, c1 + 1, std::int64_t(stale.size()));
        }
        kv::dispatch::parallelForEvenly(blocks, [&](std::size_t k) {
            const std::size_t first = k * n / blocks, end = (k + 1) * n / blocks;
            // Where a column's indices end is where the next one's begin.
            std::int64_t from = cols.firstIndexOf(c0 + std::int64_t(first));
            for (std::size_t c = first; c < end; ++c) {
                const std::int64_t to = cols.firstIndexOf(c0 + std::int64_t(c) + 1);
                const std::int64_t ia = std::max(a, from), ib = std::min(b, to);
                from = to;
                Column& f = found[c];
                if (ib <= ia) {
                    f.has = false;
                    continue;
                }
                int lo = s[ia], hi = s[ia];
                foldMinMax(s, ia, ib, lo, hi);
                f.lo = std::int16_t(lo);
                f.hi = std::int16_t(hi);
                f.low = lv.y(lo);
                f.high = lv.y(hi);
                f.has = true;
            }
            if (!sa)
                return;
            whitenColumns(*sa->pixels, *sa->pixels->stale, c0 + std::int64_t(first), c0 + std::int64_t(end));
            // The lines of every column of the share with samples but the
            // run's last one (whose levels later samples may still move): the
            // line into it when the column before is the share's too, and its
            // vertical line. They are the path's own elements, point for point.
            // Kept per thread: its storage serves the next redraw.
            thread_local kv::CanvasPath lines;
            lines.clear();
            const Column* prev = nullptr;
            std::size_t prevC = 0;
            bool penDown = false;
            auto strokeColumn = [&] {
                const double px = double(c0 + std::int64_t(prevC));
                if (penDown)
                    lines.lineTo(px, prev->low);
                else
                    lines.moveTo(px, prev->low);
                if (prev->high != prev->low)
                    lines.lineTo(px, prev->high);
                penDown = true;
            };
            for (std::size_t c = first; c < end; ++c) {
                if (!found[c].has)
                    continue;
                if (prev)
                    strokeColumn();
                prev = &found[c];
                prevC = c;
            }
            if (prev && k + 1 < blocks)
                strokeColumn();
            if (penDown)
                adStrokePolylinePixels(lines, *sa->pixels, sa->clip, sa->colour);
            // The line from a share's last column into the next share's first,
            // when the two are neighbours and neither is the run's last: each
            // worker draws the part in its own columns, the level of the
            // neighbour's column folded again from its samples.
            lines.clear();
            auto level = [&](std::size_t c, bool high) -> std::optional<double> {
                const std::int64_t x = c0 + std::int64_t(c);
                const std::int64_t ia = std::max(a, cols.firstIndexOf(x)), ib = std::min(b, cols.firstIndexOf(x + 1));
                if (ib <= ia)
                    return std::nullopt;
                int lo = s[ia], hi = s[ia];
                foldMinMax(s, ia, ib, lo, hi);
                return lv.y(high ? hi : lo);
            };
            if (k > 0 && found[first].has && first + 1 < n)
                if (const std::optional<double> y = level(first - 1, true)) {
                    lines.moveTo(double(c0 + std::int64_t(first) - 1), *y);
                    lines.lineTo(double(c0 + std::int64_t(first)), found[first].low);
                }
            if (k + 1 < blocks && found[end - 1].has && end + 1 < n)
                if (const std::optional<double> y = level(end, false)) {
                    lines.moveTo(double(c0 + std::int64_t(end) - 1), found[end - 1].high);
                    lines.lineTo(double(c0 + std::int64_t(end)), *y);
                }
            if (!lines.isEmpty()) {
                const double x0 = std::max(sa->clip.minX(), double(c0 + std::int64_t(first)) - 0.5);
                const double x1 = std::min(sa->clip.maxX(), double(c0 + std::int64_t(end)) - 0.5);
                const kv::CanvasRect own{x0, sa->clip.minY(), x1 - x0, sa->clip.maxY() - sa->clip.minY()};
                if (x1 > x0)
                    adStrokePolylinePixels(lines, *sa->pixels, own, sa->colour);
            }
        });
        if (sa)
            sa->pixels->stale = nullptr;
        const Column* open = nullptr;  // the open column's entry, once it is one of the run's
        std::size_t openShare = 0, openC = 0;
        // The line into the open column was drawn by the workers: from a column
        // of its share, or from the share before's last column, its neighbour.
        bool intoOpenDrawn = false;
        if (sa)
            sa->done.assign(path.elements().size() + 2 * n, 0);  // at most two elements a column
        std::size_t share = 0, shareEnd = n / blocks;  // the share of column c, and where it ends
        for (std::size_t c = 0; c < n; ++c) {
            while (c >= shareEnd)
                shareEnd = (++share + 1) * n / blocks;
            const Column& f = found[c];
            if (!f.has)
                continue;
            const std::size_t e = path.elements().size();
            if (open)
                closeColumnAt(open->low, open->high);
            else
                closeColumn();
            // What a worker stroked ahead: the open column's vertical line
            // (unless it is the last share's last) and the line into it.
            const bool inShare = open && share == openShare;
            if (sa && open && (inShare || openShare + 1 < blocks)) {
                std::uint8_t* const done = sa->done.data() + e;
                done[0] = intoOpenDrawn;
                done[1] = open->high != open->low;
            }
            intoOpenDrawn = inShare || (open && openC + 1 == c && c == share * n / blocks && c + 1 < n);
            colX = c0 + std::int64_t(c);
            mn = f.lo;
            mx = f.hi;
            open = &f;
            openShare = share;
            openC = c;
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
                            const std::vector<std::pair<std::int64_t, std::int64_t>>* segments, kv::CanvasPath& path,
                            AdTraceStrokeAhead* ahead)
{
    if (!s || i1 <= i0 || cols.D <= 0 || cols.P <= 0)
        return 0;
    // The marks of done count the path's elements from its start.
    Walk w{cols, levels, path, path.elements().empty() ? ahead : nullptr};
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
    if (!(v < 1073741824.0))
        return 1073741824;
    // floor without a call into the maths library: truncated, then one down
    // where that went up.
    const std::int64_t t = std::int64_t(v);
    return t - (double(t) > v ? 1 : 0);
}

}  // namespace

bool adStrokePolylinePixels(const kv::CanvasPath& path, const AdTracePixels& px, const kv::CanvasRect& clip,
                            const kv::Color& colour, const std::vector<std::uint8_t>* done)
{
    using Op = kv::CanvasPath::Op;
    // The elements marked in done are a walk's moves and lines: they are not
    // read at all (a long trace's path is far bigger than a cache).
    const std::size_t marked = done ? std::min(done->size(), path.elements().size()) : 0;
    for (std::size_t i = 0; i < path.elements().size(); ++i)
        if (!(i < marked && (*done)[i]) && path.elements()[i].op != Op::Move && path.elements()[i].op != Op::Line)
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
    std::uint32_t opaque;
    std::memcpy(&opaque, src, 4);
    const std::size_t stride = std::size_t(px.width) * 4;
    AdInkedRows* inked = px.inked && px.inked->size() == std::size_t(px.width) ? px.inked->data() : nullptr;
    auto ink = [inked](std::int64_t x, std::int64_t ya, std::int64_t yb) {
        if (!inked)
            return;
        AdInkedRows& r = inked[x];
        r.top = std::min(r.top, std::int32_t(ya));
        r.bottom = std::max(r.bottom, std::int32_t(yb));
    };
    // Rows ya .. yb of column x, already inside the clip. What it reads is held
    // by value: the pixel stores could otherwise alias it and force reloads.
    auto run = [ink, rgba = px.rgba, stride, keep, opaque, src](std::int64_t x, std::int64_t ya, std::int64_t yb) {
        ink(x, ya, yb);
        std::uint8_t* d = rgba + std::size_t(ya) * stride + std::size_t(x) * 4;
        if (keep == 0) {
            for (std::int64_t y = ya; y <= yb; ++y, d += stride)
                std::memcpy(d, &opaque, 4);
            return;
        }
        for (std::int64_t y = ya; y <= yb; ++y, d += stride)
            for (int k = 0; k < 4; ++k)
                d[k] = std::uint8_t(src[k] + (d[k] * keep + 127) / 255);
    };
    auto plot = [&](std::int64_t x, std::int64_t y) {
        if (x >= cx0 && x < cx1 && y >= cy0 && y < cy1)
            run(x, y, y);
    };
    // A vertical run: clipped once, then one pixel a row.
    auto column = [&](std::int64_t x, std::int64_t ya, std::int64_t yb) {
        ya = std::max(ya, cy0);
        yb = std::min(yb, cy1 - 1);
        if (x >= cx0 && x < cx1 && ya <= yb)
            run(x, ya, yb);
    };
    std::int64_t x = 0, y = 0;
    for (std::size_t i = 0; i < path.elements().size(); ++i) {
        // An element stroked already only moves the pen, and the pen's place
        // matters only to an element still to stroke after it.
        if (i + 1 < marked && (*done)[i] && (*done)[i + 1])
            continue;
        const auto& e = path.elements()[i];
        const std::int64_t nx = pixelOf(e.p[0].x + 0.5), ny = pixelOf(e.p[0].y + 0.5);
        if (i < marked && (*done)[i]) {
            x = nx;
            y = ny;
            continue;
        }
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
        } else if (nx - x == 1 || x - nx == 1) {
            // The step to the next column, as Bresenham's walk below takes it,
            // without its branch per pixel: k rows on in this column, the rest
            // in the next.
            const std::int64_t d = std::abs(ny - y), k = d >= 2 ? (d - 1) / 2 : 0, on = d > 0 ? k + 1 : 0;
            if (ny > y) {
                if (k > 0)
                    column(x, y + 1, y + k);
                column(nx, y + on, ny);
            } else {
                if (k > 0)
                    column(x, y - k, y - 1);
                column(nx, ny, y - on);
            }
        } else {
            // Bresenham's walk from (x, y) to (nx, ny), the start pixel left out.
            const std::int64_t dx = std::abs(nx - x), dy = -std::abs(ny - y);
            const std::int64_t sx = nx > x ? 1 : -1, sy = ny > y ? 1 : -1;
            // The pixels it visits in one column are a run of rows, written at once.
            std::int64_t err = dx + dy, wx = x, wy = y;
            std::int64_t runX = x, runTop = 0, runBottom = -1;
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
                if (wx == runX && runTop <= runBottom) {
                    runTop = std::min(runTop, wy);
                    runBottom = std::max(runBottom, wy);
                    continue;
                }
                if (runTop <= runBottom)
                    column(runX, runTop, runBottom);
                runX = wx;
                runTop = runBottom = wy;
            }
            if (runTop <= runBottom)
                column(runX, runTop, runBottom);
        }
        x = nx;
        y = ny;
    }
    return true;
}

void adWhitenStaleRows(AdTracePixels& px)
{
    if (px.stale && px.rgba)
        whitenColumns(px, *px.stale, 0, px.width);
    px.stale = nullptr;
}

void adPixelsDrawnOtherwise(AdTracePixels& px)
{
    adWhitenStaleRows(px);
    px.allInked = false;
}
