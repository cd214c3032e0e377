/*
 * Draws a recording into a canvas as rows of traces, a time axis and a column of channel labels.
 * The trace drawing turns the dirty rectangle into a span of channels and a span of samples for
 * each, has the reader fill one buffer per row in a single call, builds the line plots in parallel
 * and then strokes them in channel order. The two axes read no samples but use the same controller
 * settings, so their ticks and labels line up with the traces.
 */
#include "eeg/EEGPlotView.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "containers/heapT.h"
#include "foundation/LinePlot.h"
#include "foundation/drawing.h"
#include "platform/dispatch.h"

namespace EEGPlotView {

// Works in distances down from the view's top edge. With vInterval 40, margin 20 and a dirty
// rectangle 200 to 400 points below the top, the first is (200 - 40) / 40 - 1 = 3 and the count 10
// - 3 + 2 = 9: rows 3 to 11, where rows 4 to 9 meet the rectangle.
ChannelSpan channelsToDraw(const EEGReader& ctl, const kv::CanvasRect& bounds, const kv::CanvasRect& dirty)
{
    const std::int64_t n = ctl.chanN();
    const double vI = ctl.vInterval();
    // The negated test also stops a NaN spacing before the divisions.
    if (n <= 0 || !(vI > 0))
        return {};
    const double fr = (bounds.maxY() - dirty.maxY() - 2 * ctl.vMargin()) / vI - 1;
    // The clamp comes before the cast, because converting a double outside the range of int64 is
    // undefined.
    std::int64_t f = std::isfinite(fr) ? std::int64_t(std::clamp(fr, -1e15, 1e15)) : 0;
    f = std::clamp<std::int64_t>(f, 0, n - 1);
    const double kr = std::ceil((bounds.maxY() - dirty.minY()) / vI);
    std::int64_t k = (std::isfinite(kr) ? std::int64_t(std::clamp(kr, -1e15, 1e15)) : 0) - f + 2;
    k = std::clamp<std::int64_t>(k, 1, n - f);
    return {f, k};
}

vec2<double> valueSpan(const double* v, std::int64_t n)
{
    double lo = 0, hi = 0;
    // Marks that a finite value was seen, so the first one replaces the initial 0; otherwise
    // values from 4000 to 4100 would report 0 as their least.
    bool any = false;
    for (std::int64_t j = 0; v && j < n; ++j)
        if (std::isfinite(v[j])) {
            lo = any ? std::min(lo, v[j]) : v[j];
            hi = any ? std::max(hi, v[j]) : v[j];
            any = true;
        }
    return {lo, hi};
}

// Keeps the numbers apart as the scale shrinks: at 40 points per second, one every 5 seconds
// leaves 200 points between them. Exactly 50 and exactly 2 both give 5.
int labelStep(double p)
{
    if (p > 50)
        return 1;
    if (p < 2)
        return 50;
    return 5;
}

void drawRect(kv::Canvas& c, const EEGReader& ctl, const kv::CanvasRect& B, const kv::CanvasRect& R,
              const kv::Color& foreground, const kv::CanvasRect* shown, RowBuffers* kept)
{
    if (!ctl.ready())
        return;
    const ChannelSpan span = channelsToDraw(ctl, B, R);
    if (span.count <= 0)
        return;
    const double T = ctl.totalDurationSec();
    const double W = std::fabs(B.width);
    const double vI = ctl.vInterval(), vM = ctl.vMargin();
    const vec2<double> range = ctl.yrange();
    const double lo = range.x, hi = range.y;
    const double H = std::fabs(B.height);
    // The samples of every row drawn, read in one pass over the recording.
    struct Row {
        // s to e are the samples to draw, ss to es those on screen, and from is the sample at the
        // start of buf; both ends are exclusive.
        std::int64_t s = 0, e = 0, ss = 0, es = 0, from = 0;
        heapT<double>* buf = nullptr;
    };
    RowBuffers own;
    RowBuffers& buffers = kept ? *kept : own;
    // Sized before the rows and reads take pointers to the elements. An entry belongs to a place
    // in the span, not to a channel, so after scrolling it can serve another channel.
    buffers.resize(std::size_t(span.count));
    std::vector<Row> rows(std::size_t(span.count));
    std::vector<EEGChannelRead> reads;
    for (std::int64_t a = 0; a < span.count; ++a) {
        const std::int64_t ch = span.first + a;
        const EEGChannelProtocol* chan = ctl.chan(ch);
        if (!chan)
            continue;
        // Maps x to time by its share of the width, one point further on the right. At 0.004
        // seconds per point, x from 1000 to 1500 asks for 4 to 6.004 seconds.
        auto sampleSpan = [&](const kv::CanvasRect& r) {
            const double t0 = W != 0 ? r.minX() * T / W : 0;
            const double t1 = W != 0 ? (r.maxX() + 1) * T / W : 0;
            return std::pair<std::int64_t, std::int64_t>{
                std::max<std::int64_t>(chan->sec2idx(t0), 0),
                std::min<std::int64_t>(chan->sec2idx(t1) + 1, chan->sampleN())};
        };
        Row& row = rows[std::size_t(a)];
        row.buf = &buffers[std::size_t(a)];
        std::tie(row.s, row.e) = sampleSpan(R);
        // A row skipped here is not read, and the plotting below passes over it by the same test,
        // so old samples in a kept buffer are not drawn.
        if (row.e - row.s <= 0)
            continue;
        // One read covers the samples drawn and those shown (the centre's span).
        std::tie(row.ss, row.es) = sampleSpan(shown ? *shown : R);
        // Drawing 500 to 700 with 400 to 900 on screen reads 500 samples from 400; the drawn part
        // then starts at offset 100.
        row.from = std::min(row.s, row.ss);
        reads.push_back(EEGChannelRead{ch, row.from, std::max(row.e, row.es) - row.from, row.buf});
    }
    ctl.reader()->readChannels(reads);
    std::vector<LinePlot> plots(std::size_t(span.count));
    // Each job writes only its own element of plots, which is sized beforehand, so no lock is
    // needed; the canvas is left to the calling thread.
    kv::dispatch::parallelFor(std::size_t(span.count), [&](std::size_t a) {
        const std::int64_t ch = span.first + std::int64_t(a);
        const Row& row = rows[a];
        const std::int64_t s = row.s, e = row.e, ss = row.ss, es = row.es, from = row.from;
        const std::int64_t m = e - s;
        if (m <= 0)
            return;
        const double* all = row.buf->data();
        const std::int64_t have = row.buf->count();
        // Goes by what the buffer holds, not by what was asked for; got and the centre's span are
        // limited the same way.
        if (!all || have <= s - from)
            return;
        const std::int64_t shownFrom = std::max<std::int64_t>(ss - from, 0);
        // The centre comes from the part on screen, not the part being redrawn, so a partial
        // redraw puts the trace at the same height as its neighbours.
        const vec2<double> spread = valueSpan(all + shownFrom, std::max<std::int64_t>(std::min(es - from, have) - shownFrom, 0));
        const double centre = (spread.x + spread.y) / 2;
        const double* v = all + (s - from);
        const std::int64_t got = std::min<std::int64_t>(have - (s - from), m);
        const double yMid = H - vM - double(ch) * vI - vI / 2;
        LinePlot& plot = plots[a];
        // Divides by the samples wanted, not those got, so a short read ends the line early
        // instead of stretching it.
        const double dx = (R.maxX() - R.minX()) / double(m);
        for (std::int64_t j = 0; j < got; ++j) {
            // With a yrange of -100 to 100 and rows of 40 points, a value 50 above the centre is
            // drawn 10 points lower. An empty range gives a flat line.
            const double y = hi != lo ? yMid - (v[j] - centre) * vI / (hi - lo) : yMid;
            plotPointDecimated(plot, R.minX() + double(j) * dx, y);
        }
    });
    // strokePointPath is handed no canvas, so c has to be the current one while the plots are
    // stroked.
    kv::CurrentCanvasScope current(c);
    kv::CanvasStateScope state(c);
    c.setLineWidth(1);
    for (std::int64_t a = 0; a < span.count; ++a)
        strokePointPath(plots[std::size_t(a)], nullptr, ctl.colorOfChan(span.first + a, foreground));
}

} // namespace EEGPlotView

namespace EEGPlotViewAxisX {

void drawRect(kv::Canvas& c, const EEGReader& ctl, double /*width*/, double height, double documentWidth,
              const kv::CanvasRect& V, const std::optional<Mouse>& mouse, const kv::Color& foreground)
{
    if (!ctl.ready())
        return;
    const double W = std::fabs(documentWidth);
    const double T = ctl.totalDurationSec();
    double tStart = 0, tEnd = 0, lastSec = 0, firstSec = 0;
    if (documentWidth != 0) {
        tStart = std::max(0.0, V.minX() * T / W);
        tEnd = (V.maxX() + 1) * T / W;
        lastSec = std::ceil(V.maxX() * T / W);
        firstSec = std::floor(V.minX() * T / W);
    }
    const double p = T != 0 ? W / T : 0;
    const int step = EEGPlotView::labelStep(p);
    kv::CanvasStateScope state(c);
    kv::CanvasPath ticks;
    c.setFont(kv::Font{"Helvetica", 11});
    c.setFillColor(kv::Color::black());
    // a whole second every tick: at most one tick a point is ever worth drawing
    const double seconds = lastSec - firstSec;
    // A NaN or infinite length fails this test too, so the loop below is bounded.
    if (seconds <= 1e6) {
        for (double s = firstSec; s < lastSec; s += 1) {
            const double x = T != 0 ? s * W / T - V.minX() : -V.minX();
            // Counts from the recording's start, not the visible edge, so the same seconds keep
            // their numbers while scrolling.
            if (std::fmod(s, step) == 0)
                c.drawText({x, 13}, std::to_string((long long)s));
            ticks.moveTo(x, height);
            ticks.lineTo(x, height - 3);
        }
    }
    c.setStrokeColor(foreground);
    c.setLineWidth(1);
    if (!ticks.isEmpty())
        c.strokePath(ticks);
    const double tEndClamped = std::min(tEnd, T);
    if (ctl.reader() && ctl.reader()->annotations) {
        c.setFillColor(kv::Color::rgb(1, 0, 0));
        for (const EEGAnnotation& a : *ctl.reader()->annotations) {
            // The negated comparison also drops a NaN onset. An onset exactly at the recording's
            // end is left out.
            if (a.onsetSec < tStart || !(a.onsetSec < tEndClamped))
                continue;
            if (a.text.empty())
                continue;
            const double x = T != 0 ? a.onsetSec * W / T - V.minX() : -V.minX();
            c.drawText({x, 2}, a.text);
        }
    }
    if (mouse) {
        const kv::Color blue = kv::Color::rgb(0, 0, 1);
        kv::CanvasPath tri;
        tri.moveTo(mouse->xm, height);
        tri.lineTo(mouse->xm - 4, height - 10);
        tri.lineTo(mouse->xm + 5, height - 10);
        tri.closeSubpath();
        c.setFillColor(blue);
        c.fillPath(tri);
        // xd gives the time and xm the place of the marker; the two differ once the traces are
        // scrolled.
        const double t = documentWidth != 0 ? T * mouse->xd / W : 0;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f sec", t);
        c.setFont(kv::Font{"Helvetica", 9});
        c.drawText({mouse->xm + 7, height - 16}, text);
    }
}

} // namespace EEGPlotViewAxisX

namespace EEGPlotViewAxisY {

void drawRect(kv::Canvas& c, const EEGReader& ctl, double width, double yTop, const kv::Color& foreground,
              double columnHeight)
{
    if (!ctl.ready())
        return;
    kv::CanvasStateScope state(c);
    c.setFont(kv::Font{"Helvetica", 11});
    const double right = width - 5;
    const double vI = ctl.vInterval();
    if (ctl.chanN() > 0) {
        c.setFont(kv::Font{"Helvetica", 9});
        c.setFillColor(foreground);
        const double w = c.measureText(EEGPlotView::polarityLabel).width;
        // With yTop 300, margin 20 and a column 310 high, the note sits at 310 - 11 = 299 instead
        // of 309.
        c.drawText({right - w, std::min(yTop + ctl.vMargin(), columnHeight) - 11}, EEGPlotView::polarityLabel);
        // Back to the labels' size before they are measured, or their right edges would not align.
        c.setFont(kv::Font{"Helvetica", 11});
    }
    for (std::int64_t ch = 0; ch < ctl.chanN(); ++ch) {
        const EEGChannelProtocol* chan = ctl.chan(ch);
        const std::optional<std::string> label = chan ? chan->label() : std::nullopt;
        if (!label || label->empty())
            continue;
        const double w = c.measureText(*label).width;
        c.setFillColor(ctl.colorOfChan(ch, foreground));
        // The middle of the row, 4 points lower for the text: with yTop 300 and rows of 40,
        // channel 2 is at 300 - 100 - 4 = 196.
        c.drawText({right - w, yTop - vI * (double(ch) + 0.5) - 4}, *label);
    }
}

} // namespace EEGPlotViewAxisY
