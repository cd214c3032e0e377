// The peak plot of an A/D record window: its units, ranges, autoscale,
// drawing, marker, messages, note output and time-window statistics.
#include "ad/AdPeakPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "ad/AdMeta.h"
#include "ad/AdPeak.h"
#include "ad/AdPeakDialog.h"
#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "plot/graph/graph.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

std::function<bool(AdPeakPlot&, AdPeakPlot::NoteRequest&)> AdPeakPlot::noteDialog;
// The function object is a local static, created on first use, so it can be set during static
// initialisation of another source file whatever the order. The reference returned is the one
// openWindow calls.
std::function<bool(AdPeakPlot&)>& AdPeakPlot::controllerFactory()
{
    static std::function<bool(AdPeakPlot&)> f;
    return f;
}
// One flag shared by all plots: mouseDown sets it, mouseDragged tests it and mouseUp clears it.
bool AdPeakPlot::markerDragging = false;

namespace {

// Unlike the colours of the peak windows these are opaque, and a missing colour gives opaque
// black.
kv::Color colourOf(const PeakColour* c)
{
    if (!c)
        return kv::Color::black();
    return {c->red / 65535.0, c->green / 65535.0, c->blue / 65535.0, 1};
}

// The note preferences, each under "AdPeak_notePref_" and its name; a
// missing key is given its default.
bool notePrefBool(const char* name, bool fallback)
{
    return Pref(std::string("AdPeak_notePref_") + name, fallback).boolForKey(fallback);
}
int notePrefInt(const char* name, int fallback)
{
    return Pref(std::string("AdPeak_notePref_") + name, fallback).intValue(fallback);
}

} // namespace

// Fields are padded with spaces, not zeros, and hours start again at 100: 3725 seconds reads " 1:
// 2: 5".
std::string peakPlotLapseText(std::int64_t s)
{
    return stringf("%2d%s%2d%s%2d", int((s / 3600) % 100), ":", int((s / 60) % 60), ":", int(s % 60));
}

std::string peakPlotDateText(std::int64_t unixSeconds)
{
    const std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
    // The text is in the machine's local time zone. localtime_r fills the caller's own struct, so
    // no shared buffer is involved. Months count from 0 and years from 1900, hence the additions
    // below.
    localtime_r(&t, &tm);
    return stringf("%02d%s%02d%s%04d %s", tm.tm_mon + 1, "/", tm.tm_mday, "/", tm.tm_year + 1900,
                  stringf("%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, "").c_str());
}

// Divides by n, not n - 1. The values 1, 2 and 3 have sum 6 and sum of squares 14, so the result
// is sqrt((14 - 12) / 3) = 0.816. Rounding can push the difference slightly below zero for equal
// values, which max keeps out of the square root.
double AdPeakPlot::Stat::standardDeviation() const
{
    if (count <= 0)
        return 0;
    const double n = double(count);
    return std::sqrt(std::max(0.0, (sumOfSquares - sum * sum / n) / n));
}

double AdPeakPlot::Stat::coefficientOfVariation() const
{
    const double m = mean();
    // A percentage of the mean that keeps the mean's sign: deviation 0.816 on mean 2 gives 40.8.
    // Fewer than two values or a zero mean give 0.
    return count >= 2 && m != 0 ? 100 * standardDeviation() / m : 0;
}

AdPeakPlot::AdPeakPlot(AdPeak* o) : owner(o) { reset(); }

AdPeakPlot::~AdPeakPlot() = default;

// Empties the plot and returns to a half-hour time axis. The value ranges are left alone, because
// addUnit sets them again with the first unit it receives.
void AdPeakPlot::reset()
{
    units.clear();
    units.shrink_to_fit();
    origin = 0;
    timeStart = 0;
    timeEnd = 1800;
}

int AdPeakPlot::openWindow(bool show, const std::string& title)
{
    // The factory runs only while there is no controller, so the menu, size and position are set
    // up once. A later call just renews the title and the visibility. With no factory, or one that
    // fails, the call still returns 0.
    if (!hasController() && controllerFactory() && controllerFactory()(*this)) {
        // The context menu, filled by menuNeedsUpdate when it opens.
        if (!contextualMenu)
            contextualMenu = new menuT;
        contextualMenu->attachToWindow(this);
        if (kv::host::View* v = mainView(); v && contextualMenu->nsMenu)
            v->setMenu(contextualMenu->nsMenu);
        setContentSize(startSize.x, startSize.y);
        // Beside the record's window, which stays in view.
        if (auto* record = dynamic_cast<windowT*>(owner); record && record->hasController())
            if (kv::host::Window* w = window())
                w->openBeside(record->window());
    }
    std::string t = title;
    if (t.empty() && owner)
        t = owner->datafile.baseName() + " peak plot";
    if (kv::host::Window* win = window())
        win->setTitle(t);
    // Visibility comes last, after size, place and title are set.
    setVisible(show);
    return 0;
}

// No value comes back for a peak that is frozen, unmeasured, without a channel or invalid.
// levelBaseline is handed on to baselineValue; addUnit passes false for it.
std::optional<std::pair<double, double>> AdPeakPlot::peakValues(const AdPeak& record, int k, bool levelBaseline)
{
    const AdPeak::Peak& p = record.peak(k);
    if (p.frozen || !p.measuredOk || p.channel < 0 || !p.isValid())
        return std::nullopt;
    return std::make_pair(p.value(), p.baselineValue(levelBaseline));
}

// Appends one sweep's four peaks. Sweeps are expected in time order, since the search by time and
// the stability count both rely on rising lapses. A record whose peaks are all frozen is refused
// before anything but the owner has changed.
int AdPeakPlot::addUnit(AdPeak& record)
{
    if (!owner)
        owner = &record;
    if (std::all_of(record.peaks.begin(), record.peaks.end(), [](const auto& p) { return p->frozen; }))
        return kStatusError;
    // The first unit fixes the origin that every lapse is counted from, so this has to happen
    // before the lapse is computed.
    if (units.empty()) {
        origin = record.exp_time;
        resetRanges(-1);
    }
    AdPeakPlotUnit u;
    u.lapse = std::uint16_t(std::int64_t(record.exp_time) - origin);
    for (int k = 0; k < 4; ++k) {
        if (auto v = peakValues(record, k, false)) {
            u.peak[k] = float(v->first);
            u.base[k] = float(v->second);
        } else {
            // Bit k marks peak k as absent: with the second and fourth missing, the mask is 2 + 8
            // = 10.
            u.missing |= std::uint8_t(1 << k);
        }
    }
    // The axis grows by half when a unit reaches its end, so a unit at 1800 s makes it 2700 s.
    // This happens at most once per unit.
    if (double(u.lapse) >= timeEnd)
        timeEnd *= 1.5;
    std::memcpy(u.dataId, record.data_id, 10);
    u.recordPosition = record.fpos;
    try {
        // When memory runs out the unit is not added and the caller gets an error code, though
        // timeEnd may already have grown.
        units.push_back(u);
    } catch (const std::bad_alloc&) {
        return -108;
    }
    return 0;
}

// Averages the units of the last half hour in bins of 120 s, bin 0 being the newest, and gives
// each as a percentage of the three newest. A unit contributes its first peak that is not missing.
// No result comes back unless all three newest bins hold units and their mean is positive.
std::optional<std::array<double, AdPeakPlot::stabilityBins>> AdPeakPlot::stabilityPercent(std::int64_t now) const
{
    std::array<double, stabilityBins> sum{};
    std::array<int, stabilityBins> count{};
    for (auto u = units.rbegin(); u != units.rend(); ++u) {
        const std::int64_t age = now - (origin + u->lapse);
        // The walk runs from the newest unit backwards, so the first one that is too old ends it.
        // The oldest age let through, 1799, falls in bin 14, so stabilityBins must be at least 15.
        if (age > 1799)
            break;
        if (age < -119)
            continue;
        int k = 0;
        while (k < 4 && u->isMissing(k))
            ++k;
        if (k == 4)
            continue;
        const std::size_t bin = std::size_t(age / 120);  // truncated towards zero: -119..119 is bin 0
        sum[bin] += u->peak[k];
        ++count[bin];
    }
    if (!count[0] || !count[1] || !count[2])
        return std::nullopt;
    // Each bin counts equally here, however many units it holds. Bin means of 10, 20 and 30 give a
    // base of 0.2, so a bin averaging 22 comes out as 110 percent.
    const double base = (sum[0] / count[0] + sum[1] / count[1] + sum[2] / count[2]) / 3 / 100;
    if (!(base > 0))
        return std::nullopt;
    std::array<double, stabilityBins> out{};
    for (int b = 0; b < stabilityBins; ++b)
        out[std::size_t(b)] = count[std::size_t(b)] ? sum[std::size_t(b)] / count[std::size_t(b)] / base : 0.0;
    return out;
}

void AdPeakPlot::showStability(std::int64_t now)
{
    const auto percent = stabilityPercent(now);
    if (!percent)
        return;
    for (int b = stabilityBins - 1; b >= 0; --b) {
        const double v = (*percent)[std::size_t(b)];
        // The fields run from oldest to newest: the last bin goes to the first tag and bin 0 to
        // the last.
        const long tag = stabilityFirstTag + (stabilityBins - 1 - b);
        kv::host::View* field = setItemString(tag, stringf("%.1f", v));
        if (field && kv::host::dialogHost()) {
            const bool steady = v >= 95 && v <= 105;
            kv::host::dialogHost()->setTextColor(field, steady ? 1 : 0, 0, steady ? 0 : 1, 1);
        }
    }
}

// Receivers get the plot and the peak's index but no values, so ranges must be up to date before
// this is called.
void AdPeakPlot::announceRanges(int k)
{
    messageT m;
    m.code = msgRangesChanged;
    m.param1 = reinterpret_cast<std::int64_t>(this);
    m.param2 = k;
    m.objectRef = this;
    broadcastMessageRecord(&m);
    // The peak dialog is no window of the list: it is told directly.
    if (!applicationTerminating)
        kv::dispatch::sync([this, k] { AdPeakDialog::shared().plotRangesChanged(this, k); });
}

// Sets starting ranges from the owner's current values; a negative k does all four peaks through
// recursion, and an index above 3 is ignored.
void AdPeakPlot::resetRanges(int k)
{
    if (!owner)
        return;
    if (k < 0) {
        for (int i = 0; i < 4; ++i)
            resetRanges(i);
        return;
    }
    if (k > 3)
        return;
    const AdPeak::Peak& p = owner->peak(k);
    const double v = p.value(), b = p.baselineValue(true);
    Range& r = ranges[std::size_t(k)];
    r.peakMin = 0;
    // The top grows with the index so that the peaks do not cover each other. A value of 10 gives
    // tops of 14, 38, 48 and 58 for the four peaks, which puts the later dots lower in the frame.
    r.peakMax = (k == 0 ? 1 : 2) * (1.4 + 0.5 * k) * v;
    // The baseline range is eight peak values high with the baseline a quarter of the way up: b
    // 100 and v 10 give 80 to 160.
    r.baseMin = b - 2 * v;
    r.baseMax = b + 6 * v;
    announceRanges(k);
}

// Fits every range to the units held. Without units it starts from the present ranges, so repeated
// calls then widen them further.
void AdPeakPlot::autoscaleY()
{
    for (int k = 0; k < 4; ++k) {
        Range& r = ranges[std::size_t(k)];
        double pMin = r.peakMin, pMax = r.peakMax, bMin = r.baseMin, bMax = r.baseMax;
        if (!units.empty()) {
            pMin = pMax = units[0].peak[k];
            bMin = bMax = units[0].base[k];
            for (const AdPeakPlotUnit& u : units) {
                pMin = std::min<double>(pMin, u.peak[k]);
                pMax = std::max<double>(pMax, u.peak[k]);
                bMin = std::min<double>(bMin, u.base[k]);
                bMax = std::max<double>(bMax, u.base[k]);
            }
        }
        // Equal values (alike sweeps) would give an empty range, no axis and
        // every dot on the bottom edge: the range then spans a tenth of the
        // value (1 for a zero) on either side.
        if (pMax == pMin) {
            const double half = pMin != 0 ? std::abs(pMin) * 0.1 : 1;
            pMin -= half;
            pMax += half;
        }
        // A tenth of the span is left free below the lowest peak, while the highest sits on the
        // top edge.
        r.peakMin = pMin - 0.1 * (pMax - pMin);
        r.peakMax = pMax;
        double e = bMax - bMin;
        if (e == 0)
            e = bMin != 0 ? std::abs(bMin) * 0.1 : 1;
        // The baseline range is ten times the spread, which keeps those dots in a narrow band near
        // the bottom: values from 10 to 12 give a range of 9 to 29.
        r.baseMin = bMin - 0.5 * e;
        r.baseMax = bMin + 9.5 * e;
        announceRanges(k);
    }
}

// Finds the first unit strictly later than the given second, not the nearest. With lapses 0, 10
// and 20, time 9.9 gives index 1, time 10 gives index 2, and 20 gives -1.
int AdPeakPlot::unitIndexAtTime(double seconds) const
{
    // Converting a double outside the int32 range is undefined in C++, so it is clamped first.
    const std::int32_t s = std::int32_t(std::clamp(seconds, -2147483648.0, 2147483647.0));
    for (std::size_t i = 0; i < units.size(); ++i)
        if (std::int32_t(units[i].lapse) > s)
            return int(i);
    return -1;
}

void AdPeakPlot::showAllX()
{
    timeStart = 0;
    if (!units.empty())
        timeEnd = units.back().lapse;
}

vec2<double> AdPeakPlot::dataYRange()
{
    // Starts from a real limit instead of 0, so zero is in the result only if the ranges reach it.
    double lo = ranges[0].peakMin, hi = lo;
    for (const Range& r : ranges)
        for (double v : {r.peakMin, r.peakMax, r.baseMin, r.baseMax}) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return {lo, hi};
}

// Entries 0 to 3 are the peaks and 4 to 7 the baselines of the same peaks; updateDispRange and
// axisRangeChanged depend on this order.
std::array<AdPeakPlot::ValueAxis, 8> AdPeakPlot::valueAxes() const
{
    std::array<ValueAxis, 8> a;
    for (int k = 0; k < 4; ++k) {
        const Range& r = ranges[std::size_t(k)];
        std::string unit;
        bool valid = false;
        if (owner) {
            const AdPeak::Peak& p = owner->peak(k);
            valid = p.isValid();
            if (const AdConv::Channel* ch = p.channelRecord()) {
                // The channel's unit is a fixed-size field that may have no terminating zero, so
                // the length is bounded by its size.
                unit = std::string(ch->unit, strnlen(ch->unit, sizeof ch->unit));
                if (p.type == AdPeak::risingSlope || p.type == AdPeak::fallingSlope)
                    unit += "/ms";
            }
        }
        // An axis is shown for a valid peak with a range that is not empty. Its data range comes
        // from the last drawPlot and has no value if no dot was drawn.
        a[std::size_t(k)] = {stringf("peak%d", k + 1), unit, r.peakMin, r.peakMax, valid && r.peakMax != r.peakMin,
                             drawnDataRange[std::size_t(k)]};
        a[std::size_t(k + 4)] = {stringf("base%d", k + 1), unit, r.baseMin, r.baseMax,
                                 valid && r.baseMax != r.baseMin, drawnDataRange[std::size_t(k + 4)]};
    }
    return a;
}

void AdPeakPlot::axisRangeChanged(int k, double start, double end)
{
    if (k < 0 || k > 7)
        return;
    // Index 6, for example, is the baseline of the third peak: 6 % 4 = 2. Nothing is announced
    // from here.
    Range& r = ranges[std::size_t(k % 4)];
    if (k < 4) {
        r.peakMin = start;
        r.peakMax = end;
    } else {
        r.baseMin = start;
        r.baseMax = end;
    }
}

// ---------------------------------------------------------------- drawing

windowRect AdPeakPlot::plotFrame()
{
    if (views)
        if (auto b = views->coreViewBounds())
            return *b;
    return headlessRect;
}

// Places the displayed sweep on the time axis. With origin 1000, exp_time 1900, a range of 0 to
// 1800 and width 600, it lies 300 from the left. The result can fall outside the frame when the
// sweep is outside the range.
double AdPeakPlot::markerX(const windowRect& r) const
{
    if (!owner || timeEnd == timeStart)
        return r.left();
    return r.left() + (double(owner->exp_time) - double(origin) - timeStart) * r.s.x / (timeEnd - timeStart);
}

int AdPeakPlot::unitForMarkerAt(const windowRect& r, double x) const
{
    if (r.s.x == 0)
        return -1;
    // The inverse of markerX, cut to whole seconds.
    const int t = int(timeStart + (x - r.left()) * (timeEnd - timeStart) / r.s.x);
    const int i = unitIndexAtTime(t);
    return i <= 0 ? -1 : i;
}

bool AdPeakPlot::dragMarkerTo(const windowRect& r, double x)
{
    const int i = unitForMarkerAt(r, x);
    if (i < 0 || !owner)
        return false;
    const AdPeakPlotUnit& u = units[std::size_t(i)];
    // A drag sends many events within one unit; comparing positions keeps the same sweep from
    // being loaded again.
    if (u.recordPosition == owner->fpos)
        return false;
    // The owner's position and its unloaded state are set before the callback runs, so showSweepAt
    // finds the record already pointing at the new sweep.
    owner->fpos = u.recordPosition;
    owner->setLoaded(false);
    if (showSweepAt)
        showSweepAt(u.recordPosition);
    invalidate(nullptr);
    return true;
}

int AdPeakPlot::drawPlot(const windowRect&)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c || !hasController() || enabled != 1 || units.empty() || !(timeEnd > timeStart) || !owner)
        return kStatusError;
    const windowRect R = plotFrame();
    const double left = R.left(), top = R.top(), w = R.s.x, h = R.s.y;
    const double bottom = top + h;
    kv::CanvasStateScope state(*c);
    c->setFont(kv::Font{"Geneva", 9});
    c->setFillColor(kv::Color::black());
    auto text = [&](double x, double y, const std::string& s, int align) {
        // A positive align ends the text at x, zero centres it and a negative one starts it there.
        const double width = c->measureText(s).width;
        c->drawText({align > 0 ? x - width : align == 0 ? x - width / 2 : x, y}, s);
    };
    text(2, std::abs(h) - 12 + 9, stringf("%.0f", timeStart), -1);
    text(R.right() - 2, std::abs(h) - 12 + 9, peakPlotLapseText(units.back().lapse), 1);
    // The dot size follows the plot's height within 2 to 6, so a height of 200 gives dots of 4.
    const double d = std::clamp(std::abs(h) / 50, 2.0, 6.0);
    // Collected anew on each drawing from the dots inside the time range, for valueAxes to hand to
    // the axes.
    drawnDataRange.fill(std::nullopt);
    auto widen = [&](int axis, double v) {
        auto& r = drawnDataRange[std::size_t(axis)];
        r = r ? vec2<double>{std::min(r->x, v), std::max(r->y, v)} : vec2<double>{v, v};
    };
    auto yOf = [&](double v, double lo, double hi) {
        return hi == lo ? bottom : bottom + (v - lo) * (top - bottom) / (hi - lo);
    };
    for (const AdPeakPlotUnit& u : units) {
        const double t = u.lapse;
        if (t < timeStart || t > timeEnd)
            continue;
        const double x = left + (t - timeStart) * w / (timeEnd - timeStart) - d / 2;
        // Counting down draws the first peak last, so its dots lie on top within a sweep.
        for (int k = 3; k >= 0; --k) {
            const AdPeak::Peak& p = owner->peak(k);
            if (p.channel < 0 || u.isMissing(k))
                continue;
            const Range& r = ranges[std::size_t(k)];
            kv::CanvasPath dot;
            dot.addEllipse({x, yOf(u.peak[k], r.peakMin, r.peakMax) - d / 2, d, d});
            c->setFillColor(colourOf(p.peakColour));
            c->fillPath(dot);
            kv::CanvasPath bdot;
            bdot.addEllipse({x, yOf(u.base[k], r.baseMin, r.baseMax) - d / 2, d, d});
            c->setFillColor(colourOf(p.baseColour));
            c->fillPath(bdot);
            widen(k, u.peak[k]);
            widen(k + 4, u.base[k]);
        }
    }
    // The marker at the sweep on display.
    const double mx = markerX(R);
    c->setLineDash(0, {2, 2});
    c->setLineWidth(1);
    c->strokeLine(mx, top, mx, bottom);
    c->setLineDash(0, {});
    // The sweep under the mouse.
    if (hoverOnScreen && hoverPoint && hoverPoint->x >= left && hoverPoint->x <= R.right() &&
        hoverPoint->y >= top && hoverPoint->y <= bottom && w != 0) {
        const double t = timeStart + (hoverPoint->x - left) * (timeEnd - timeStart) / w;
        // This is the first unit after the pointer's time, so there is no text once the pointer is
        // past the last unit.
        const int i = unitIndexAtTime(int(t));
        if (i >= 0) {
            const AdPeakPlotUnit& u = units[std::size_t(i)];
            c->setFillColor(kv::Color::black());
            text(R.right() - 2, top + 9, peakPlotLapseText(u.lapse), 1);
            text(R.right() - 2, top + 21, peakPlotDateText(origin + u.lapse), 1);
            if (u.dataId[0])
                text(R.right() - 2, top + 33, u.dataId, 1);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- window

int AdPeakPlot::message(messageT* m)
{
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == msgLog)
            return 0;
        break;
    case msgLog: {
        std::string text;
        // A failed or cancelled note returns its status and leaves the caller's string untouched.
        // param1 may be null, in which case the text is built and dropped.
        if (int st = noteText(text))
            return st;
        if (m->param1)
            *reinterpret_cast<std::string*>(m->param1) = text;
        return 0;
    }
    case msgOwnerQuery:
        if (m->resultPtr) {
            *m->resultPtr = reinterpret_cast<std::int64_t>(owner);
            return 0;
        }
        break;
    case msgRedraw:
        if (!hasController())
            return kStatusError;
        invalidate(nullptr);
        return 0;
    default: break;
    }
    return PlotWindowT::message(m);
}

// Closing only hides the window; the units and ranges stay, and openWindow can show it again.
void AdPeakPlot::requestClose() { setVisible(false); }

void AdPeakPlot::updateDispRange(graph::Graph& g, bool& scaleChanged)
{
    // The flag is copied first because the base class receives it by reference and may change it.
    const bool userChanged = scaleChanged;
    PlotWindowT::updateDispRange(g, scaleChanged);
    // Eight value axes: the peaks' on the left, the baselines' on the right.
    while (g.yaxes.count() < 8)
        g.addAxisY(g.yaxes.count() < 4 ? 0 : 1);
    const std::array<ValueAxis, 8> axes = valueAxes();
    for (int k = 0; k < 8; ++k) {
        graph::Axis* a = g.yaxes.at(k);
        // Data flows one way per call: after a change by the user the axes are read into the
        // ranges, otherwise the ranges are written to the axes. Doing the second after a user's
        // change would undo it.
        if (userChanged) {
            axisRangeChanged(k, a->dispStart, a->dispStart + a->dispWidth);
            continue;
        }
        const ValueAxis& v = axes[std::size_t(k)];
        graph::Axis::setDispRange(a, v.start, v.end);
        a->label.text = v.label;
        a->unit.text = v.unit;
        a->visible = v.shown;
        if (v.dataRange)
            a->dataMin = v.dataRange->x, a->dataMax = v.dataRange->y;
    }
}

bool AdPeakPlot::mouseDown(const kv::host::Event& e)
{
    const windowRect r = plotFrame();
    // A press starts a drag only within 3 of the marker; otherwise it is reported as not handled.
    if (std::abs(markerX(r) - corePoint(e).x) > 3)
        return false;
    markerDragging = true;
    showCursor(cursorClosedHand);
    return true;
}

bool AdPeakPlot::mouseDragged(const kv::host::Event& e)
{
    if (!markerDragging)
        return PlotWindowT::mouseDragged(e);
    showCursor(cursorClosedHand);
    dragMarkerTo(plotFrame(), corePoint(e).x);
    return true;
}

void AdPeakPlot::mouseUp(const kv::host::Event&)
{
    markerDragging = false;
    showCursor(cursorArrow);
}

bool AdPeakPlot::mouseMoved(const kv::host::Event& e)
{
    const windowRect R = plotFrame();
    const vec2<double> p = corePoint(e);
    const bool inside = p.x >= R.left() && p.x <= R.right() && p.y >= R.top() && p.y <= R.bottom();
    if (!inside) {
        showCursor(cursorArrow);
        return true;
    }
    // The open hand offers the marker to drag.
    showCursor(std::abs(markerX(R) - p.x) <= 3 ? cursorOpenHand : cursorArrow);
    // drawPlot reads this point to find the unit to describe, so it is stored before the redraw is
    // asked for.
    hoverPoint = p;
    invalidate(nullptr);
    return true;
}

void AdPeakPlot::activate(bool becameMain)
{
    if (becameMain && ownerActivated)
        ownerActivated();
}

// ---------------------------------------------------------------- notes and windows

double AdPeakPlot::epspOffset()
{
    if (!Pref("AdPeak_UseEpspOffset", false).boolForKey(false))
        return 0;
    return Pref("AdPeak_epspOffset", 0.0).doubleForKey(0.0);
}

// Groups the units into windows of g seconds aligned to multiples of g from time zero z. present
// tells which peaks occur in any window, so that the caller can leave out the columns of the
// others. No units is not an error: the list is empty and the status 0.
AdPeakPlot::WindowList AdPeakPlot::analyzeForTimeWindow(double g, double z, std::array<bool, 4>& present,
                                                        int* status) const
{
    present.fill(false);
    WindowList list;
    if (status)
        *status = 0;
    if (!(g >= 1)) {
        // A window length of zero or less would never move on.
        if (status)
            *status = errorf("The time window must be at least 1 second.");
        return list;
    }
    if (units.empty())
        return list;
    const double offset = epspOffset();
    auto at = [&](std::size_t i) { return double(units[i].lapse) - z; };
    // floor keeps the grid aligned before time zero too: -30 with a 120 s window starts at -120,
    // where truncation would give 0.
    double h = std::floor(at(0) / g) * g;
    std::size_t s = 0;
    while (s < units.size()) {
        double w = h + g;
        if (at(s) >= w) {
            // Windows without units make no record: go straight to the one of unit s.
            h = std::floor(at(s) / g) * g;
            continue;
        }
        auto rec = std::make_unique<AnalyzeForTimeWindowRec>();
        rec->windowStart = std::int32_t(h);
        auto accumulate = [&](const AdPeakPlotUnit& u) {
            for (int k = 0; k < 4; ++k) {
                if (u.isMissing(k))
                    continue;
                // The offset is added to the first peak alone and on the fly; the stored units
                // keep their measured values.
                const double v = u.peak[k] + (k == 0 ? offset : 0), b = u.base[k];
                rec->peak[k].sum += v, rec->peak[k].sumOfSquares += v * v, ++rec->peak[k].count;
                rec->base[k].sum += b, rec->base[k].sumOfSquares += b * b, ++rec->base[k].count;
            }
        };
        accumulate(units[s++]);
        // A unit exactly on the end belongs to the earlier window. With g 120 and lapses 0, 60,
        // 120 and 130, the first window takes three units and the one starting at 120 takes the
        // last. A next unit at 500 then skips ahead to the window at 480.
        while (s < units.size() && at(s) <= w)
            accumulate(units[s++]);
        bool any = false;
        for (int k = 0; k < 4; ++k)
            if (rec->peak[k].count) {
                present[std::size_t(k)] = true;
                any = true;
            }
        if (any)
            list.push_back(std::move(rec));
        h = w;
    }
    return list;
}

// Gives the matching record's time in seconds after the first record in the store's group order.
// Zero is returned for a match on that first record and also when the id is too long, no file is
// known or nothing matches.
double AdPeakPlot::timeZeroFromId(const std::string& id) const
{
    if (id.size() > 10 || !owner || !owner->datafile.hasLocation())
        return 0;
    char pattern[11] = {};
    std::fill(pattern, pattern + 10, '?');
    // The id is right-aligned among ten question marks, so "12" becomes eight of them followed by
    // 12. The eleventh byte stays zero and ends the string.
    std::memcpy(pattern + 10 - id.size(), id.data(), id.size());
    AdMeta store;
    if (store.buildFromDataFile(owner->datafile) != 0 || store.groups.count() == 0)
        return 0;
    const AdConv* first = nullptr;
    for (std::size_t g = 0; g < store.groups.count(); ++g) {
        const AdMultiT* group = store.groups.at(std::int64_t(g));
        for (const auto& mean : group->means)
            for (const auto& r : mean->members) {
                if (!first)
                    first = r.get();
                if (r->compareDataId(pattern) == 0)
                    return double(r->exp_time) - double(first->exp_time);
            }
    }
    return 0;
}

int AdPeakPlot::noteText(std::string& text)
{
    // Every note preference gets its default when it is missing.
    notePrefBool("rawSw", false);
    notePrefBool("groupSw", true);
    notePrefInt("meanSec", 120);
    notePrefBool("meanOutSw", true);
    notePrefBool("nOutSw", true);
    notePrefBool("sdOutSw", true);
    notePrefBool("CVoutSw", false);
    notePrefInt("isTime0id", 0);
    NoteRequest request;
    if (owner) {
        request.timeZeroId = owner->dataId().substr(0, 11);
        // The displayed sweep is the proposed time zero, in the same seconds from the origin as
        // the units' lapses.
        request.timeZeroSeconds = std::int32_t(std::int64_t(owner->exp_time) - origin);
    }
    // Without a dialog installed the note counts as cancelled, and text is not touched.
    if (!noteDialog || !noteDialog(*this, request))
        return kStatusCancelled;
    return noteTextFor(request, text);
}

// Builds tab-separated tables from the stored preferences and can be called without the dialog. An
// error from the grouping returns early, when text already holds the heading and any raw table.
int AdPeakPlot::noteTextFor(const NoteRequest& request, std::string& text)
{
    double z = request.timeZeroSeconds;
    // The switch is read under the key its default was registered with.
    if (notePrefInt("isTime0id", 0) != 0)
        z = timeZeroFromId(request.timeZeroId);
    const double offset = epspOffset();
    text.clear();
    text += stringf("peak measure result of %s\n", owner ? owner->dataId().c_str() : "");
    if (notePrefBool("rawSw", false)) {
        text += "time[sec]";
        for (int i = 1; i <= 4; ++i)
            text += stringf("\tpeak %d\tbase %d", i, i);
        text += "\n";
        for (const AdPeakPlotUnit& u : units) {
            if ((u.missing & 0x0F) == 0x0F)
                continue;
            text += stringf("%d", int(double(u.lapse) - z));
            // Each value brings its own leading tab, so a missing peak writes two empty cells and
            // later peaks stay in their columns.
            for (int k = 0; k < 4; ++k)
                text += u.isMissing(k) ? std::string("\t\t")
                                       : stringf("\t%f\t%f", u.peak[k] + (k == 0 ? offset : 0), double(u.base[k]));
            text += "\n";
        }
    }
    if (notePrefBool("groupSw", true)) {
        std::array<bool, 4> present{};
        int st = 0;
        const WindowList windows = analyzeForTimeWindow(notePrefInt("meanSec", 120), z, present, &st);
        if (st != 0)
            return st;
        const bool nOut = notePrefBool("nOutSw", true), meanOut = notePrefBool("meanOutSw", true),
                   sdOut = notePrefBool("sdOutSw", true), cvOut = notePrefBool("CVoutSw", false);
        text += "time[sec]";
        for (int k = 0; k < 4; ++k) {
            if (!present[std::size_t(k)])
                continue;
            // The order of these headings has to match the order of the values in the rows below,
            // and both loops skip the same peaks.
            if (nOut)
                text += "\tn";
            if (meanOut)
                text += "\tpeak mean";
            if (sdOut)
                text += "\tpeak stdev";
            if (cvOut)
                text += "\tpeak COV";
            if (meanOut)
                text += "\tbase mean";
            if (sdOut)
                text += "\tbase stdev";
            if (cvOut)
                text += "\tbase COV";
        }
        text += "\n";
        for (const auto& w : windows) {
            text += stringf("%d", w->windowStart);
            for (int k = 0; k < 4; ++k) {
                if (!present[std::size_t(k)])
                    continue;
                const Stat& p = w->peak[k];
                const Stat& b = w->base[k];
                // A peak present in some other window can have no units in this one; its columns
                // are still written, with a count of 0, to keep the row aligned.
                if (nOut)
                    text += stringf("\t%d", int(p.count));
                if (meanOut)
                    text += stringf("\t%f", p.mean());
                if (sdOut)
                    text += stringf("\t%f", p.standardDeviation());
                if (cvOut)
                    text += stringf("\t%f", p.coefficientOfVariation());
                if (meanOut)
                    text += stringf("\t%f", b.mean());
                if (sdOut)
                    text += stringf("\t%f", b.standardDeviation());
                if (cvOut)
                    text += stringf("\t%f", b.coefficientOfVariation());
            }
            text += "\n";
        }
    }
    return 0;
}
