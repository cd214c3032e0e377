// The plot analysis: measures of the ROI traces in time windows, their
// tab-separated report, the bands and result marks on the plot and the fit
// curves for Igor Pro.
#include "seqplot/SeqPlotAnalyze.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridges/igor.h"
#include "foundation/dialogs.h"
#include "foundation/drawing.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "numeric/curveFit.h"
#include "platform/canvas.h"
#include "platform/host.h"
#include "platform/status.h"
#include "seqplot/SeqPlots.h"

SeqPlotAnalyze::AnalyzeSettings SeqPlotAnalyze::settings;
std::function<long(SeqPlotAnalyze&, bool&)> SeqPlotAnalyze::runDialog;

namespace {

constexpr double kHuge = 1e37;

// The slope of a line: value change over time span; 1e37 for a span of at most 1e-37.
double slopeOf(const lineT<vec2<double>>& l)
{
    const double dt = l.direction.x;
    if (std::abs(dt) <= 1e-37)
        return kHuge;
    return l.direction.y / dt;
}

bool emptyLine(const lineT<vec2<double>>& l)
{
    return l.origin.x == 0 && l.origin.y == 0 && l.direction.x == 0 && l.direction.y == 0;
}

// The time of a level passage between a frame (v, t) and the previous value v'
// at the neighbour toward the extreme (t'); the frame's own time when v' = v.
double passageTime(double level, double v, double t, double vPrev, double tPrev)
{
    if (vPrev == v)
        return t;
    return t + (level - v) * (tPrev - t) / (vPrev - v);
}

bool reaches(double prev, double v, double level)
{
    return prev <= v ? prev <= level && level <= v : prev >= level && level >= v;
}

kv::Color rgb16(double r, double g, double b, double alpha)
{
    return kv::Color{r / 65535.0, g / 65535.0, b / 65535.0, alpha};
}

std::string rgbText(const RGBColor& c)
{
    return stringf("%u,%u,%u", unsigned(c.red), unsigned(c.green), unsigned(c.blue));
}

} // namespace

// ---------------------------------------------------------------- helpers

std::pair<std::string, float> SeqPlotAnalyze::displayUnit(std::int32_t code)
{
    static const char* const names[] = {"psec", "nsec", "usec", "msec", "sec", "min", "hour", "day"};
    static const double perUnit[] = {1e-12, 1e-9, 1e-6, 1e-3, 1, 60, 3600, 86400};
    if (code < -4 || code > 3)
        return {"", 1.0f};
    return {names[code + 4], float(perUnit[code + 4])};
}

int SeqPlotAnalyze::decimalsFor(double span)
{
    const double s = std::abs(span);
    if (s <= 1e-15)
        return 3;
    return std::max(0, 3 - int(std::trunc(std::log10(s))));
}

kv::Color SeqPlotAnalyze::bandColor(int measure, bool dark)
{
    static const double table[7][3] = {{0xFFFF, 0x9900, 0xFFFF}, {0x9999, 0xCCCC, 0xFFFF}, {0xBB00, 0xBB00, 0xBB00},
                                       {0, 0x6B80, 0x6B80},      {0xF000, 0xF000, 0x4000}, {0x6000, 0x6000, 0x6000},
                                       {0xBB00, 0xBB00, 0xBB00}};
    const double* c = table[std::clamp(measure, 0, 6)];
    const double k = dark ? 0.6 : 1.0;
    return rgb16(c[0] * k, c[1] * k, c[2] * k, 0.25);
}

std::pair<std::int64_t, std::int64_t> SeqPlotAnalyze::windowFrames(double fromIn, double toIn)
{
    auto [f0, f1] = frameIndexRange();
    const std::int64_t F = std::int64_t(times_.size());
    f1 = std::min(f1, F - 1);
    if (f1 < f0)
        return {f0, f0};
    const float from = float(fromIn), to = float(toIn);
    auto at = [&](std::int64_t f) { return float(times_[std::size_t(f)]); };
    std::int64_t first = f1, last = f1;
    if (timesSorted_) {
        // Frame times that never decrease: the same frames found by halving.
        std::int64_t lo = f0, hi = f1;  // the first frame of f0 .. f1 - 1 at or after from, else f1
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (at(mid) >= from)
                hi = mid;
            else
                lo = mid + 1;
        }
        first = lo;
        lo = f0, hi = f1 + 1;  // the first frame of f0 .. f1 at or after to
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (at(mid) >= to)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo <= f1)
            last = at(lo) == to ? lo : std::max(f0, lo - 1);
    } else {
        for (std::int64_t f = f0; f < f1; ++f)
            if (at(f) >= from) {
                first = f;
                break;
            }
        for (std::int64_t f = f0; f <= f1; ++f) {
            if (at(f) == to) {
                last = f;
                break;
            }
            if (at(f) > to) {
                last = std::max(f0, f - 1);
                break;
            }
        }
    }
    first = std::max(first, f0);
    last = std::clamp(last, first, f1);
    auto excluded = [&](std::int64_t f) { return excluded_[std::size_t(f)] != 0; };
    while (first < last && excluded(first))
        ++first;
    while (last > first && excluded(last))
        --last;
    return {first, last};
}

std::pair<double, double> SeqPlotAnalyze::lineFit(const double* x, const double* y, std::int64_t m)
{
    double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        Sx += x[i];
        Sy += y[i];
        Sxx += x[i] * x[i];
        Sxy += x[i] * y[i];
    }
    const double md = double(m);
    const double D = md * Sxx - Sx * Sx, num = md * Sxy - Sx * Sy;
    if (D == 0)
        return {0, kHuge};
    const double b = std::abs(D) <= 1e-37 ? (num == 0 ? 0 : (num / D > 0 ? 1e30 : -1e30)) : num / D;
    return {(Sy - b * Sx) / md, b};
}

// ---------------------------------------------------------------- running

void SeqPlotAnalyze::moveWindowsIntoView()
{
    const vec2<double> tr = timeRange();
    const double t0 = tr.x, t1 = tr.y, d = t1 - t0;
    const double dmin = std::min(t0, t1), dmax = std::max(t0, t1);
    const std::int64_t N = frameCount();
    const double least = N < 2 ? 3.0 : 3 * (frameTime(N - 1) - frameTime(0)) / double(N - 1);
    auto fit = [&](double& from, double& to, double a, double b) {
        const double lo = std::min(from, to), hi = std::max(from, to);
        const bool overlaps = dmin > lo ? hi > dmin : dmax > lo;
        if (!overlaps || std::abs(std::max(dmin, lo) - std::min(hi, dmax)) < least) {
            from = t0 + d * a;
            to = t0 + d * b;
        }
    };
    AnalyzeSettings& s = settings;
    fit(s.max.from, s.max.to, 0.1, 0.9);
    fit(s.min.from, s.min.to, 0.15, 0.85);
    fit(s.baseline.from, s.baseline.to, 0.2, 0.8);
    fit(s.fitFrom, s.fitTo, 0.25, 0.75);
    fit(s.stat1.from, s.stat1.to, 0.3, 0.7);
    fit(s.stat2.from, s.stat2.to, 0.35, 0.65);
}

int SeqPlotAnalyze::analyze()
{
    // Its dialog waits already (Analyze chosen again from the plot's menu): it comes forward.
    if (dialogOpen && bringWaitingDialogForward())
        return kStatusCancelled;
    moveWindowsIntoView();
    const AnalyzeSettings kept = settings;
    dialogOpen = true;
    bool modified = false;
    const long code = runDialog ? runDialog(*this, modified) : 1;
    dialogOpen = false;
    invalidate(nullptr);
    if (code == 2) {
        settings = kept;
        return kStatusCancelled;
    }
    if (modified) {
        messageT stale;
        stale.code = 31257;
        broadcastMessageRecord(&stale);  // nothing once the program terminates
    }
    return measure(code == 90);
}

int SeqPlotAnalyze::measure(bool copyToClipboard)
{
    const std::int64_t n = roiCount();
    results.clear();
    if (n < 1)
        return kStatusError;
    for (std::int64_t i = 0; i < n; ++i)
        results.addNew();
    SeqImage& seq = sequence();
    if (seq.timeCoursesPending && !seq.hasNoData())
        seq.calcRoiTimeCourses();
    const std::int64_t F = frameCount();
    times_.resize(std::size_t(std::max<std::int64_t>(F, 0)));
    for (std::int64_t f = 0; f < F; ++f)
        times_[std::size_t(f)] = frameTime(f);
    excluded_ = excludedFrames();
    timesSorted_ = std::is_sorted(times_.begin(), times_.end(),
                                  [](double a, double b) { return float(a) < float(b); });
    excluded_.resize(times_.size(), 1);

    roiStats.assign(static_cast<std::size_t>(n), RoiStats());
    lastFitRms = 0;
    std::vector<float> row(times_.size());
    auto [f0, f1] = frameIndexRange();
    f1 = std::min(f1, F - 1);
    for (std::int64_t roi = 0; roi < n; ++roi) {
        // One read of the plotted values per frame of the range, through the value cache.
        for (std::int64_t f = std::max<std::int64_t>(f0, 0); f <= f1; ++f)
            row[std::size_t(f)] = calcPlotValues(roi, f, 0);
        measureRoi(roi, row.data(), *results.at(roi), roiStats[std::size_t(roi)]);
    }
    lastReport = report();

    if (copyToClipboard) {
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(lastReport)});
        }
    } else {
        kv::log::printText(true, lastReport);
    }
    if (settings.stepToNextElement) {
        messageT next;
        next.code = 31002;
        seq.message(&next);
        if (controller() && windowVisible())
            if (kv::host::Window* w = window()) {
                w->show();
                keepOnScreen(false);
            }
    }
    invalidate(nullptr);
    return 0;
}

int SeqPlotAnalyze::message(messageT* m)
{
    if (m->code == 31257) {
        if (results.count() > 0) {
            results.clear();
            if (hasController())
                invalidate(nullptr);
        }
        return 0;
    }
    if (m->code == 31008)
        return analyze();
    return SeqPlotBase::message(m);
}

// ---------------------------------------------------------------- measures

void SeqPlotAnalyze::measureRoi(std::int64_t roi, const float* v, AnalyzeResult& r, RoiStats& stats)
{
    const AnalyzeSettings& s = settings;
    const std::vector<double>& T = times_;
    auto [f0, f1] = frameIndexRange();
    f1 = std::min(f1, std::int64_t(T.size()) - 1);
    if (f1 < f0)
        return;
    auto excluded = [&](std::int64_t f) { return excluded_[std::size_t(f)] != 0; };
    auto t = [&](std::int64_t f) { return T[std::size_t(f)]; };
    auto val = [&](std::int64_t f) { return double(v[f]); };
    const float perUnit = displayUnit(sequence().plotTimeUnit).second;

    // The mean over the unexcluded frames of [a, b]; 0 without any.
    auto mean = [&](std::int64_t a, std::int64_t b) {
        double sum = 0;
        std::int64_t k = 0;
        for (std::int64_t f = a; f <= b; ++f)
            if (!excluded(f)) {
                sum += val(f);
                ++k;
            }
        return k ? sum / double(k) : 0.0;
    };

    if (s.baseline.enabled) {
        const auto [a, b] = windowFrames(s.baseline.from, s.baseline.to);
        r.baseline = float(mean(a, b));
        r.values.set("baseVal", kv::Value(r.baseline));
    }

    auto peak = [&](const PeakWindow& w, PeakResult& p, bool isMax) {
        const auto [a, b] = windowFrames(w.from, w.to);
        std::int64_t ext = a;
        double best = val(a);
        for (std::int64_t f = a + 1; f <= b; ++f)
            if (!excluded(f) && (isMax ? val(f) > best : val(f) < best)) {
                best = val(f);
                ext = f;
            }
        const double E = best;
        const auto [ma, mb] = windowFrames(double(float(t(ext) - w.averageBefore)), double(float(t(ext) + w.averageAfter)));
        p.value = mean(ma, mb);
        p.frame = ext;
        if (isMax) {
            r.values.set("peakVal", kv::Value(p.value));
            r.values.set("lapseFrame", kv::Value(std::int64_t(ext)));
            r.values.set("lapseSec", kv::Value(t(ext)));
        }
        if (!s.baseline.enabled)
            return;
        const double B = r.baseline;
        auto level = [&](double fraction) { return B + fraction * (E - B); };
        // Walks from the extreme in a direction over the unexcluded frames; for
        // each segment (previous value, frame) calls hit(level passage test).
        auto walk = [&](int dir, const auto& visit) {
            double prev = E;
            for (std::int64_t f = ext + dir; dir < 0 ? f >= f0 : f <= f1; f += dir) {
                if (excluded(f))
                    continue;
                const double tn = t(f - dir);  // the neighbour toward the extreme
                if (visit(f, prev, tn))
                    return;
                prev = val(f);
            }
        };
        if (s.durationEnabled) {
            p.durationStart = p.durationEnd = 0;
            const double L = level(s.durationLevel);
            for (int dir : {-1, 1})
                walk(dir, [&](std::int64_t f, double prev, double tn) {
                    if (!reaches(prev, val(f), L))
                        return false;
                    const double at = passageTime(L, val(f), t(f), prev, tn);
                    (dir < 0 ? p.durationStart : p.durationEnd) = at;
                    r.values.set(dir < 0 ? "startFrame" : "endFrame", kv::Value(std::int64_t(f)));
                    r.values.set(dir < 0 ? "startSec" : "endSec", kv::Value(at));
                    return true;
                });
        }
        auto passages = [&](const double levels[2], int dir, double& highAt, double& lowAt) {
            highAt = lowAt = 0;
            const double H = level(std::max(levels[0], levels[1])), Lo = level(std::min(levels[0], levels[1]));
            bool high = false;
            walk(dir, [&](std::int64_t f, double prev, double tn) {
                if (!high && reaches(prev, val(f), H)) {
                    highAt = passageTime(H, val(f), t(f), prev, tn);
                    high = true;
                }
                if (high && reaches(prev, val(f), Lo)) {
                    lowAt = passageTime(Lo, val(f), t(f), prev, tn);
                    return true;
                }
                return false;
            });
        };
        if (s.riseEnabled)
            passages(s.riseLevels, -1, p.riseSecond, p.riseFirst);
        if (s.decayEnabled)
            passages(s.decayLevels, 1, p.decayFirst, p.decaySecond);
    };
    if (s.max.enabled)
        peak(s.max, r.maxPeak, true);
    if (s.min.enabled)
        peak(s.min, r.minPeak, false);

    if (s.slope.enabled) {
        r.slopeLine = lineT<vec2<double>>();
        const auto [a0, e] = windowFrames(s.slope.from, s.slope.to);
        bool kept = false;
        double keptSlope = 0;
        std::int64_t b = a0;
        for (std::int64_t a = a0; a < e; ++a) {
            if (excluded(a))
                continue;
            const double end = t(a) + double(s.slopeWindow);
            if (float(end) > float(s.slope.to))
                break;
            // The end frame only moves forward with the start frame.
            b = std::max(b, a + 1);
            while (b + 1 <= e && t(b + 1) <= end)
                ++b;
            const double dt = t(b) - t(a);
            const double slope = std::abs(dt) <= 1e-37 ? kHuge : (val(b) - val(a)) / dt;
            if (!kept || std::abs(slope) > std::abs(keptSlope)) {
                kept = true;
                keptSlope = slope;
                r.slopeLine = lineT<vec2<double>>({t(a), val(a)}, {dt, val(b) - val(a)});
            }
        }
        r.values.set("slopePerMs", kv::Value(slopeOf(r.slopeLine) * 0.001));
    }

    const std::int64_t rois = roiCount();
    const std::int64_t fitted = lastRoiIsBackground() ? rois - 1 : rois;
    if (s.fitEnabled && roi < fitted) {
        const auto [a, e] = windowFrames(s.fitFrom, s.fitTo);
        fitFirstFrame = a;
        fitLastFrame = e;
        std::vector<double> x, y;
        x.reserve(std::size_t(e - a + 1));
        y.reserve(std::size_t(e - a + 1));
        for (std::int64_t f = a; f <= e; ++f)
            if (!excluded(f)) {
                x.push_back(t(f) / double(perUnit));
                y.push_back(val(f));
            }
        r.fitValid = false;
        const std::int64_t m = std::int64_t(x.size());
        if (e - a >= 1) {
            if (s.fitType == 1 || s.fitType == 2) {
                double k[5] = {0, 0, 0, 0, 0};
                double rms = 0;
                // A fit the service rejects leaves this ROI without a fit; the others go on.
                if (fitCurve(x.data(), y.data(), m, k, s.fitType == 1 ? 2 : 3, 1, &rms) == 0) {
                    r.fitValid = true;
                    for (int i = 0; i < 5; ++i)
                        r.fitCoefficients[i] = float(k[i]);
                }
                lastFitRms = rms;
            } else if (s.fitType == 3) {
                const auto [A, B] = lineFit(x.data(), y.data(), m);
                r.fitCoefficients[0] = float(A);
                r.fitCoefficients[1] = float(B);
                r.fitValid = true;
            }
        }
    }

    const StatWindow* windows[2] = {&s.stat1, &s.stat2};
    for (int k = 0; k < 2; ++k) {
        if (!windows[k]->any())
            continue;
        const auto [a, e] = windowFrames(windows[k]->from, windows[k]->to);
        double S = 0, Q = 0;
        std::int64_t count = 0;
        for (std::int64_t f = a; f <= e; ++f)
            if (!excluded(f)) {
                S += val(f);
                Q += val(f) * val(f);
                ++count;
            }
        RoiStats::Stat& st = stats.stat[k];
        if (count > 0) {
            const double kk = double(count);
            // Rounding can leave the sum of squared deviations a little below zero.
            const double squares = std::max(0.0, Q - S * S / kk);
            st.average = S / kk;
            st.stdev = std::sqrt(squares / kk);
            st.sem = std::sqrt(squares) / kk;
            st.rms = std::sqrt(std::max(0.0, Q) / kk);
        }
    }

    if (s.eventEnabled) {
        const double T0 = s.eventThreshold, P = s.eventBaselineLength;
        // The frames a baseline may use (neither excluded nor part of an event),
        // in frame order, with running sums of their intervals and values: the
        // baseline of a frame is the shortest run of the latest of them whose
        // intervals reach P (all of them when they never do).
        std::vector<double> sumInterval{0}, sumValue{0};
        sumInterval.reserve(std::size_t(f1 - f0 + 2));
        sumValue.reserve(std::size_t(f1 - f0 + 2));
        std::size_t lo = 0;
        auto take = [&](std::int64_t f) {
            const double interval = f + 1 < std::int64_t(T.size()) ? t(f + 1) - t(f) : 0;
            sumInterval.push_back(sumInterval.back() + interval);
            sumValue.push_back(sumValue.back() + val(f));
        };
        if (!excluded(f0))
            take(f0);
        std::int64_t c = 0;
        EventParam ev;
        double ampSum = 0;
        auto finish = [&] {
            ev.meanAmplitude = float(ampSum / double(c));
            r.events.appendCopy(ev);
            c = 0;
        };
        for (std::int64_t i = f0 + 1; i <= f1; ++i) {
            if (excluded(i))
                continue;
            double base = val(i);
            const std::size_t end = sumInterval.size() - 1;
            if (P > 0 && end > 0) {
                while (lo + 1 < end && sumInterval[end] - sumInterval[lo + 1] >= P)
                    ++lo;
                base = (sumValue[end] - sumValue[lo]) / double(end - lo);
            }
            const double amp = val(i) - base;
            const bool inEvent = (T0 > 0 && amp >= T0) || (T0 < 0 && amp <= T0);
            if (inEvent) {
                if (c == 0) {
                    ev = EventParam();
                    ev.startTime = float(t(i));
                    ev.baseline = float(base);
                    ev.peakAmplitude = float(amp);
                    ampSum = amp;
                } else {
                    ampSum += amp;
                    ev.duration = float(t(i) - double(ev.startTime));
                    if (T0 > 0 ? amp > ev.peakAmplitude : amp < ev.peakAmplitude)
                        ev.peakAmplitude = float(amp);
                }
                ++c;
                if (i == f1)
                    finish();
            } else {
                if (c > 0)
                    finish();
                take(i);
            }
        }
    }
}

// ---------------------------------------------------------------- report

std::string SeqPlotAnalyze::report()
{
    const AnalyzeSettings& s = settings;
    SeqImage& seq = sequence();
    const auto [unit, perUnitF] = displayUnit(seq.plotTimeUnit);
    const double perUnit = perUnitF;
    std::string id = seq.dataIdText();
    if (id.size() > 10)
        id.resize(10);
    const vec2<double> tr = timeRange();
    const int td = decimalsFor((tr.x - tr.y) / perUnit);
    const vec2<double> yr = displayedYRange();
    const int vd = decimalsFor(yr.x - yr.y);
    const std::int64_t n = results.count();
    auto shown = [&](double seconds) { return seconds / perUnit; };
    auto T = [&](std::int64_t f) { return f >= 0 && f < std::int64_t(times_.size()) ? times_[std::size_t(f)] : 0.0; };
    auto rowOf = [&](const auto& cell) {
        std::string out;
        for (std::int64_t i = 0; i < n; ++i)
            out += cell(*results.at(i), i);
        return out;
    };

    std::string text = "ROI#\t\t";
    for (std::int64_t i = 0; i < n; ++i)
        text += stringf("\t%d", int(i + 1));
    text += "\n";

    if (s.baseline.enabled) {
        const auto [a, b] = windowFrames(s.baseline.from, s.baseline.to);
        text += stringf("%@\tbase line\t[%.*f-%.*f %@]", id, td, shown(T(a)), td, shown(T(b)), unit);
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) { return stringf("\t%.*f", vd, double(r.baseline)); });
        text += "\n";
    }
    auto peakRows = [&](const PeakWindow& w, const char* name, bool isMax) {
        auto P = [&](const AnalyzeResult& r) -> const PeakResult& { return isMax ? r.maxPeak : r.minPeak; };
        text += stringf("%@\t%@ val\t[%.*f-%.*f %@]", id, name, td, shown(w.from), td, shown(w.to), unit);
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) { return stringf("\t%.*f", vd, P(r).value); });
        text += "\n";
        if (s.showPeakFrame) {
            text += stringf("%@\t%@ point\t[frame#]", id, name);
            text += rowOf([&](const AnalyzeResult& r, std::int64_t) { return stringf("\t%ld", long(P(r).frame + 1)); });
            text += "\n";
        }
        if (s.showPeakTime) {
            text += stringf("%@\t%@ time\t[%@]", id, name, unit);
            text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
                return stringf("\t%.*f", td, shown(T(P(r).frame)));
            });
            text += "\n";
        }
        if (!s.baseline.enabled)
            return;
        auto pct = [](double f) { return long(std::lround(f * 100)); };
        if (s.durationEnabled) {
            text += stringf("%@\t%@ duration\t[%ld%% peak][%@]", id, name, pct(s.durationLevel), unit);
            text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
                return stringf("\t%.*f", td, shown(P(r).durationEnd - P(r).durationStart));
            });
            text += "\n";
        }
        // The rise and decay rows: the span between two level passages.
        auto spanRow = [&](bool on, const char* what, const double levels[2], double PeakResult::*first,
                           double PeakResult::*second) {
            if (!on)
                return;
            text += stringf("%@\t%@ %@\t[%ld-%ld%% peak][%@]", id, name, what, pct(levels[0]), pct(levels[1]), unit);
            text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
                return stringf("\t%.*f", td, shown(P(r).*second - P(r).*first));
            });
            text += "\n";
        };
        spanRow(s.riseEnabled, "rise time", s.riseLevels, &PeakResult::riseFirst, &PeakResult::riseSecond);
        spanRow(s.decayEnabled, "decay time", s.decayLevels, &PeakResult::decayFirst, &PeakResult::decaySecond);
    };
    if (s.max.enabled)
        peakRows(s.max, "max", true);
    if (s.min.enabled)
        peakRows(s.min, "min", false);

    if (s.slope.enabled) {
        const auto [a, b] = windowFrames(s.slope.from, s.slope.to);
        text += stringf("%@\tslope (window %.*f)\t[%.*f-%.*f %@]", id, td, shown(double(s.slopeWindow)), td,
                        shown(T(a)), td, shown(T(b)), unit);
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
            return stringf("\t%.4f", slopeOf(r.slopeLine) * perUnit);
        });
        text += "\n";
    }

    if (s.fitEnabled && (s.fitType >= 1 && s.fitType <= 3)) {
        const std::int64_t fitted = lastRoiIsBackground() ? n - 1 : n;
        static const char* const models[] = {"fit single exponential", "fit double exponential", "line regression"};
        text += stringf("%@\t%@\t[%.*f-%.*f %@]", id, models[s.fitType - 1], td, shown(T(fitFirstFrame)), td,
                        shown(T(fitLastFrame)), unit);
        auto cells = [&](const auto& cell) {
            std::string out;
            for (std::int64_t i = 0; i < fitted; ++i)
                out += cell(*results.at(i));
            return out;
        };
        if (s.fitType == 3) {
            text += " y = a + bx\n a:";
            text += cells([](const AnalyzeResult& r) { return stringf("\t%g", double(r.fitCoefficients[0])); });
            text += "\nb:";
            text += cells([](const AnalyzeResult& r) { return stringf("\t%g", double(r.fitCoefficients[1])); });
        } else {
            text += stringf(" y = k0 + k1 * exp(k2 * t)%@\nk0:", s.fitType == 2 ? " + k3 * exp(k4 * t)" : "");
            auto coefficient = [&](int k) {
                return cells([k](const AnalyzeResult& r) {
                    return r.fitValid ? stringf("\t%g", double(r.fitCoefficients[k])) : std::string("\tfit error");
                });
            };
            auto tau = [&](int k) {
                return cells([k](const AnalyzeResult& r) {
                    if (!r.fitValid)
                        return std::string("\tfit error");
                    return r.fitCoefficients[k] == 0 ? std::string("\tINF")
                                                     : stringf("\t%g", -1.0 / double(r.fitCoefficients[k]));
                });
            };
            text += coefficient(0);
            const int last = s.fitType == 2 ? 4 : 2;
            for (int k = 1; k <= last; ++k)
                text += stringf("\nk%d:", k) + coefficient(k);
            text += stringf("\ntau [%@]", unit) + tau(2);
            if (s.fitType == 2)
                text += "\ntau(2)" + tau(4);
            text += stringf("\nrms = %e", lastFitRms);
        }
        text += "\n";
    }

    const StatWindow* windows[2] = {&s.stat1, &s.stat2};
    for (int k = 0; k < 2; ++k) {
        const StatWindow& w = *windows[k];
        if (!w.any())
            continue;
        const auto [a, b] = windowFrames(w.from, w.to);
        int count = 0;
        for (std::int64_t f = a; f <= b && f < std::int64_t(excluded_.size()); ++f)
            count += excluded_[std::size_t(f)] ? 0 : 1;
        if (count < 2)
            continue;
        auto statRow = [&](bool on, const char* name, int decimals, double RoiStats::Stat::*field) {
            if (!on)
                return;
            text += stringf("%@\t%@(%d)\t[%.*f-%.*f %@; n=%d]", id, name, k + 1, td, shown(T(a)), td, shown(T(b)),
                            unit, count);
            for (std::int64_t i = 0; i < n; ++i)
                text += stringf("\t%.*f", decimals, (std::size_t(i) < roiStats.size() ? roiStats[std::size_t(i)].stat[k].*field : 0.0));
            text += "\n";
        };
        statRow(w.average, "average", vd + 1, &RoiStats::Stat::average);
        statRow(w.stdev, "stdev", vd + 2, &RoiStats::Stat::stdev);
        statRow(w.sem, "sem", vd + 2, &RoiStats::Stat::sem);
        statRow(w.rms, "rms", vd + 1, &RoiStats::Stat::rms);
    }

    if (s.eventEnabled) {
        text += stringf("%@\tEvent Detect: threshold=%.2f, preceding baseline length=%.*f[%@]\n", id, s.eventThreshold,
                        td, shown(s.eventBaselineLength), unit);
        auto average = [](const AnalyzeResult& r, float EventParam::*field) {
            const std::int64_t k = r.events.count();
            double sum = 0;
            for (std::int64_t i = 0; i < k; ++i)
                sum += double(r.events.at(i)->*field);
            return k ? sum / double(k) : 0.0;
        };
        text += "event detect N";
        text += rowOf([](const AnalyzeResult& r, std::int64_t) { return stringf("\t%ld", long(r.events.count())); });
        text += "\nevent detect average of mean amp";
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
            return stringf("\t%.3f", average(r, &EventParam::meanAmplitude));
        });
        text += "\nevent detect average of peak amp";
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
            return stringf("\t%.3f", average(r, &EventParam::peakAmplitude));
        });
        text += stringf("\nevent detect average of duration [%@]", unit);
        text += rowOf([&](const AnalyzeResult& r, std::int64_t) {
            return stringf("\t%.*f", td, shown(average(r, &EventParam::duration)));
        });
        text += "\n";
        for (std::int64_t i = 0; i < n; ++i) {
            const AnalyzeResult& r = *results.at(i);
            const std::int64_t k = r.events.count();
            text += stringf("event detect roi[%d] ", int(i + 1));
            if (k == 0) {
                text += "no event\n";
                continue;
            }
            auto list = [&](float EventParam::*field, bool time) {
                std::string out;
                for (std::int64_t e = 0; e < k; ++e) {
                    const double x = r.events.at(e)->*field;
                    out += time ? stringf("\t%.*f", td, shown(x)) : stringf("\t%.1f", x);
                }
                return out;
            };
            text += stringf("%d event%@\rtime[%@]", int(k), k > 1 ? "s" : "", unit);
            text += list(&EventParam::startTime, true);
            text += stringf("\rduration[%@]", unit) + list(&EventParam::duration, true);
            text += "\rmean" + list(&EventParam::meanAmplitude, false);
            text += "\rpeak" + list(&EventParam::peakAmplitude, false);
            text += "\n";
        }
    }
    return text;
}

// ---------------------------------------------------------------- marks

void SeqPlotAnalyze::drawRangeBands(kv::Canvas& c, const windowRect& rIn, bool drawBands)
{
    drawBaselineBand(*this, c, rIn, drawBands);  // the sequence's own background mark
    if (!drawBands)
        return;
    if (!dialogOpen && results.count() == 0)
        return;
    const double left = std::min(rIn.left(), rIn.right()), right = std::max(rIn.left(), rIn.right());
    const double top = std::min(rIn.top(), rIn.bottom()), bottom = std::max(rIn.top(), rIn.bottom());
    const windowRect r(left, top, right - left, bottom - top);
    kv::CanvasStateScope state(c);
    c.clipToRect(kv::CanvasRect{left, top, right - left, bottom - top});
    const AnalyzeSettings& s = settings;
    const bool dark = isDarkAppearance();
    auto band = [&](int measure, bool on, double from, double to) {
        if (!on)
            return;
        const double xa = xOfTime(from, r), xb = xOfTime(to, r);
        c.setFillColor(bandColor(measure, dark));
        c.fillRect(kv::CanvasRect{std::min(xa, xb), top, std::abs(xb - xa), bottom - top});
    };
    band(0, s.max.enabled, s.max.from, s.max.to);
    band(1, s.min.enabled, s.min.from, s.min.to);
    band(2, s.baseline.enabled, s.baseline.from, s.baseline.to);
    band(3, s.slope.enabled, s.slope.from, s.slope.to);
    band(4, s.fitEnabled, s.fitFrom, s.fitTo);
    band(5, s.stat1.any(), s.stat1.from, s.stat1.to);
    band(6, s.stat2.any(), s.stat2.from, s.stat2.to);
}

kv::Color SeqPlotAnalyze::resultColor(std::int64_t roi) const
{
    const listT<RGBColor>& list = sequence().roiColors;
    const std::int64_t k = list.count();
    if ((k < 2 && roi == 0 && k == 1) || (k >= 2 && roi < k)) {
        const RGBColor& e = *list.at(roi);
        return rgb16(e.red, e.green, e.blue, 1);
    }
    return rgb16(0, 0xF000, 0, 1);
}

std::pair<double, double> SeqPlotAnalyze::slopeLineValues(const lineT<vec2<double>>& line, double ta, double tb)
{
    const double span = line.direction.x;
    double slope;
    if (span == 1)
        slope = line.direction.y;
    else if (std::abs(span) <= 1e-37)
        slope = kHuge;
    else
        slope = line.direction.y / span;
    if (std::abs(slope) >= kHuge) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    const double c = line.origin.x == 0 ? line.origin.y : line.origin.y - slope * line.origin.x;
    return {slope * ta + c, slope * tb + c};
}

void SeqPlotAnalyze::drawResultMarks(kv::Canvas& c, const windowRect& rIn)
{
    if (results.count() == 0 || dialogOpen)
        return;
    const double left = std::min(rIn.left(), rIn.right()), right = std::max(rIn.left(), rIn.right());
    const double top = std::min(rIn.top(), rIn.bottom()), bottom = std::max(rIn.top(), rIn.bottom());
    const windowRect r(left, top, right - left, bottom - top);
    kv::CanvasStateScope state(c);
    c.clipToRect(kv::CanvasRect{left, top, right - left, bottom - top});
    c.setLineDash(0, {2, 2});
    const vec2<double> yr = displayedYRange();
    // Values grow upward from the lower edge.
    auto y = [&](double v) { return yr.y == yr.x ? bottom : bottom - (bottom - top) * (v - yr.x) / (yr.y - yr.x); };
    auto x = [&](double t) { return xOfTime(t, r); };
    const AnalyzeSettings& s = settings;
    SeqImage& seq = sequence();
    const std::int64_t n = results.count();
    const std::int32_t only = seq.plotDisplay.onlyActiveRoi ? activeRoi() : -1;
    for (std::int64_t roi = n - 1; roi >= 0; --roi) {
        if (only >= 0 && only < n && roi != only)
            continue;
        const AnalyzeResult& res = *results.at(roi);
        kv::CanvasPath path;
        auto line = [&](double t0, double v0, double t1, double v1) {
            if (!std::isfinite(v0) || !std::isfinite(v1))
                return;
            path.moveTo(x(t0), y(v0));
            path.lineTo(x(t1), y(v1));
        };
        for (int k = 0; k < 2; ++k) {
            const PeakWindow& w = k == 0 ? s.max : s.min;
            const PeakResult& p = k == 0 ? res.maxPeak : res.minPeak;
            if (!w.enabled)
                continue;
            const double E = float(p.value), B = res.baseline, A = B - E;
            const double from = frameTime(p.frame) - w.averageBefore;
            line(from, E, from + w.averageBefore + w.averageAfter, E);
            if (!s.baseline.enabled)
                continue;
            auto levelOf = [&](double fraction) { return E - (fraction - 1) * A; };
            if (s.durationEnabled)
                line(p.durationStart, levelOf(s.durationLevel), p.durationEnd, levelOf(s.durationLevel));
            if (s.riseEnabled) {
                line(p.riseFirst, levelOf(s.riseLevels[0]), p.riseSecond, levelOf(s.riseLevels[0]));
                path.lineTo(x(p.riseSecond), y(levelOf(s.riseLevels[1])));
            }
            if (s.decayEnabled) {
                line(p.decaySecond, levelOf(s.decayLevels[0]), p.decayFirst, levelOf(s.decayLevels[0]));
                path.lineTo(x(p.decayFirst), y(levelOf(s.decayLevels[1])));
            }
        }
        if (s.baseline.enabled)
            line(s.baseline.from, res.baseline, s.baseline.from + std::abs(s.baseline.from - s.baseline.to),
                 res.baseline);
        if (s.slope.enabled) {
            const auto [ya, yb] = slopeLineValues(res.slopeLine, s.slope.from, s.slope.to);
            line(s.slope.from, ya, s.slope.to, yb);
        }
        c.setStrokeColor(resultColor(roi));
        c.strokePath(path);
    }
}

int SeqPlotAnalyze::exportFitsToIgor(const std::string& baseName)
{
    const AnalyzeSettings& s = settings;
    if (results.count() == 0 || !s.fitEnabled)
        return 0;
    SeqImage& seq = sequence();
    const float perUnit = displayUnit(seq.plotTimeUnit).second;
    const std::int64_t fitted = std::min<std::int64_t>(roiCount() - (lastRoiIsBackground() ? 1 : 0), results.count());
    const bool exponential = s.fitType == 1 || s.fitType == 2;
    igor::CommandBuffer buffer;
    // The text box, as Igor reads it: a string whose \Z08 and \K(...) set the
    // size and colour of the lines that follow.
    std::string box = exponential ? "Textbox/F=0/A=RB/X=0.96/Y=18.52 \"\\Z08tau[msec]:" : "";
    const listT<RGBColor>& colors = seq.roiColors;
    auto roiColor16 = [&](std::int64_t roi) {
        const std::int64_t k = colors.count();
        if ((k == 1 && roi == 0) || (k >= 2 && roi < k))
            return *colors.at(roi);
        return RGBColor{0, 0xF000, 0};
    };
    // The fitted curves span the fit window, in the display unit of the traces' x scaling.
    auto T = [&](std::int64_t f) { return frameTime(f) / double(perUnit); };
    const double xFirst = T(fitFirstFrame), xLast = T(fitLastFrame);
    for (std::int64_t r = 1; r <= fitted; ++r) {
        const AnalyzeResult& res = *results.at(r - 1);
        const std::string color = rgbText(roiColor16(r - 1));
        if (exponential) {
            box += stringf("\\n\\K(%@)%d: ", color, int(r));
            if (!res.fitValid) {
                box += "fit failed";
                continue;
            }
        } else if (!res.fitValid) {
            continue;
        }
        const float* k = res.fitCoefficients;
        std::vector<float> curve(200);
        const double step = (xLast - xFirst) / 199.0;
        for (int i = 0; i < 200; ++i) {
            const double xv = xFirst + step * i;
            double yv = s.fitType == 3 ? k[0] + k[1] * xv : k[0] + k[1] * std::exp(k[2] * xv);
            if (s.fitType == 2)
                yv += k[3] * std::exp(k[4] * xv);
            curve[std::size_t(i)] = float(yv);
        }
        igor::Wave wave;
        const std::string name = stringf("fit_%@_%d", baseName, int(r));
        if (const int st = igor::makeWave(wave, name, curve.data(), 200, "", "", false, step, xFirst, 0, 0); st != 0)
            return st;
        if (const int st = igor::sendToIgor(wave, true); st != 0)
            return st;
        if (const int st = buffer.append(stringf("AppendToGraph %@;ModifyGraph rgb(%@)=(%@),lstyle(%@)=3", wave.name,
                                                 wave.name, color, wave.name));
            st != 0)
            return st;
        if (exponential) {
            box += stringf("%.1f", -1000.0 * double(perUnit) / double(k[2]));
            if (s.fitType == 2)
                box += stringf(" %.1f", -1000.0 * double(perUnit) / double(k[4]));
        }
    }
    if (exponential)
        if (const int st = buffer.append(box + "\""); st != 0)
            return st;
    if (const int st = buffer.append(stringf("SetDrawLayer UserBack;SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(%@),"
                                             "linethick=0,fillpat=4;drawRect %.3g,1,%.3g,0",
                                             std::string("61440,61440,16384"), xFirst, xLast));
        st != 0)
        return st;
    return buffer.flush();
}
