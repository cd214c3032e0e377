/*
 * Answers questions about one detected event from a key-value dictionary: its times and measures,
 * its plot value, a waveform cut-out, table cells and export text. Samples are not held in the
 * event; they are reached through detectSet, then its channel, cell and experiment, and a missing
 * link yields null or an empty span that the callers test. Frame numbers from the dictionary index
 * the experiment's frame times, the channel waveform and the detect set's baseline alike, so those
 * three arrays must share one frame numbering. Helpers that convert between bytes and floats, and
 * the clipboard and Excel export of the tree base, are here too.
 */
#include <cmath>
#include <cstring>

#include "events/ensemble/EventEnsemble.h"
#include "bridges/excel.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "numeric/digitalFilter.h"
#include "platform/host.h"
#include "platform/keyed_archive.h"

// Views the stored bytes as floats without copying them, so the span is usable only as long as
// those bytes live unchanged. Trailing bytes that do not fill a float are dropped: 10 bytes give 2
// floats. Null or too short data gives an empty span, which callers use as the sign for no data.
std::span<const float> floatsOf(const kv::Value& data)
{
    const kv::Bytes* b = data.asData();
    if (!b || b->size() < sizeof(float))
        return {};
    return {reinterpret_cast<const float*>(b->data()), b->size() / sizeof(float)};
}

kv::Value dataOfFloats(const float* v, std::size_t n)
{
    return kv::Value::data(v, n * sizeof(float));
}

// ---------------------------------------------------------------- tree base

std::vector<EventEnsembleBase::ExportItem> EventEnsembleBase::exportMenuItems()
{
    // The actions below capture this, so the returned items must not be run after the object is
    // gone.
    const std::string prefix = menuItemTitlePrefix();
    return {{stringf("%@: to clipboard", prefix), [this] { textToClipboard(); }},
            {stringf("%@: to Excel", prefix), [this] { textToExcel(); }},
            {stringf("%@: event detection parameters to Log window", prefix), [this] { eventDetectParamsToLog(); }}};
}

// Leaves the pasteboard as it was when there is no text, no host or no pasteboard, because clear()
// comes after those checks.
void EventEnsembleBase::textToClipboard() const
{
    const std::string text = textOut();
    if (text.empty())
        return;
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
}

// Shows an alert for a non-zero status and still returns it, so a caller should not alert a second
// time.
int EventEnsembleBase::textToExcel() const
{
    const int st = excel::pasteToNewExcelWorkbook(textOut());
    if (st != 0)
        alertForError(st);
    return st;
}

// ---------------------------------------------------------------- event

EventEnsembleEvent::EventEnsembleEvent(kv::Value dict) : dict_(std::move(dict)) {}

// An absent key reads as 0.0, so callers cannot tell a missing measure from a measured zero.
double EventEnsembleEvent::number(std::string_view key) const
{
    const kv::Value* v = dict_.find(key);
    return v ? v->doubleValue() : 0.0;
}

// Caches the peak time, with 0 standing for not yet read. A non-zero result stays fixed even if
// dict_ changes later, which is why a shifted event is made as a new object; a real time of 0 is
// simply read again on each call.
double EventEnsembleEvent::lapseSec() const
{
    if (lapSec_ != 0)
        return lapSec_;
    lapSec_ = number("lapseSec");
    return lapSec_;
}

std::int64_t EventEnsembleEvent::lapseFrame() const
{
    const kv::Value* v = dict_.find("lapseFrame");
    return v ? v->longLongValue() : 0;
}

std::int64_t EventEnsembleEvent::startFrame() const
{
    const kv::Value* v = dict_.find("startFrame");
    return v ? v->longLongValue() : 0;
}

std::int64_t EventEnsembleEvent::endFrame() const
{
    const kv::Value* v = dict_.find("endFrame");
    return v ? v->longLongValue() : 0;
}

double EventEnsembleEvent::peakVal() const
{
    return number("peakVal");
}

double EventEnsembleEvent::baseVal() const
{
    return number("baseVal");
}

double EventEnsembleEvent::areaUnderCurve() const
{
    return number("areaUnderCurve");
}

// First step of the chain from detect set to channel, cell and experiment. Each step passes a null
// on, so an event that has no detect set gives null for all of them.
EventEnsembleChan* EventEnsembleEvent::chan() const
{
    return detectSet ? detectSet->chan : nullptr;
}

EventEnsembleCell* EventEnsembleEvent::cell() const
{
    EventEnsembleChan* c = chan();
    return c ? c->cell : nullptr;
}

EventEnsembleExp* EventEnsembleEvent::experiment() const
{
    EventEnsembleCell* c = cell();
    return c ? c->exp : nullptr;
}

// Computes two keys and reads the others from the dictionary. An unknown key, or a crossing that
// cannot be found, gives a null value. The computed keys win over dictionary entries of the same
// name.
kv::Value EventEnsembleEvent::valueForKey(std::string_view key) const
{
    if (key == "durationSec")
        return kv::Value(number("endSec") - number("startSec"));
    if (key == "startSlopeCrossBaseSec") {
        std::span<const float> t = allLapSec();
        const std::int64_t f = slopeCrossBaseFrame();
        if (t.empty() || f < 0 || f >= std::int64_t(t.size()))
            return kv::Value();
        return kv::Value(t[std::size_t(f)]);
    }
    const kv::Value* v = dict_.find(key);
    return v ? *v : kv::Value();
}

// For "smallestJitter" the result is the signed difference to the jitter event nearest in value,
// not its magnitude. With 10.0 here and 9.5 and 10.2 in the list, the differences are 0.5 and
// -0.2, so -0.2 is returned. On a tie the earlier event wins. Other plot types are plain key
// lookups.
kv::Value EventEnsembleEvent::valueForPlot(const EventEnsemblePlotElement& element,
                                           const std::vector<const EventEnsembleEvent*>* jitterEvents) const
{
    if (element.plotType != "smallestJitter")
        return valueForKey(element.plotType);
    const EventEnsemblePlotElement* j1 = element.jitterElement1();
    const EventEnsemblePlotElement* j2 = element.jitterElement2();
    if (!jitterEvents || jitterEvents->empty() || !j1 || !j2)
        return kv::Value();
    const double a = valueForKey(j1->plotType).doubleValue();
    bool found = false;
    double best = 0;
    for (const EventEnsembleEvent* e : *jitterEvents) {
        const double d = a - e->valueForKey(j2->plotType).doubleValue();
        if (!found || std::fabs(d) < std::fabs(best)) {
            best = d;
            found = true;
        }
    }
    return kv::Value(best);
}

// Moves the three times in seconds and leaves the frame numbers alone, so frame-based results do
// not follow the shift. The new event is built from the dictionary alone: detectSet and the
// cluster ids are not carried over.
std::unique_ptr<EventEnsembleEvent> EventEnsembleEvent::eventWithShiftedPeakBySec(double shift) const
{
    kv::Value d = dict_;
    d = d.withMutability(true);
    d.set("lapseSec", kv::Value(lapseSec() + shift));
    d.set("startSec", kv::Value(number("startSec") + shift));
    d.set("endSec", kv::Value(number("endSec") + shift));
    return std::make_unique<EventEnsembleEvent>(std::move(d));
}

std::span<const float> EventEnsembleEvent::allLapSec() const
{
    EventEnsembleExp* x = experiment();
    return x ? x->allLapSec() : std::span<const float>();
}

std::span<const float> EventEnsembleEvent::allWave() const
{
    EventEnsembleChan* c = chan();
    return c ? c->fullLengthWaveform() : std::span<const float>();
}

std::span<const float> EventEnsembleEvent::allBase() const
{
    return detectSet ? detectSet->fullLengthWaveformBaseline() : std::span<const float>();
}

// Estimates where the event leaves its baseline. It takes the steepest slope of lines through the
// start sample, extends that line backwards and returns the frame where it comes nearest to zero.
// For a start 2.0 above baseline, a slope of 1.0 per second and frames 0.5 s apart, the line reads
// 1.5, 1.0, 0.5 and 0, so the result is four frames before the start. Returns -1 when data is
// missing or the start frame is out of range.
std::int64_t EventEnsembleEvent::slopeCrossBaseFrame() const
{
    std::span<const float> t = allLapSec(), w = allWave(), b = allBase();
    if (t.empty() || w.empty() || b.empty())
        return -1;
    // The three arrays may differ in length; the shortest one bounds the indexes used below.
    const std::int64_t n = std::int64_t(std::min({t.size(), w.size(), b.size()}));
    const std::int64_t S = startFrame();
    if (S < 0 || S >= n)
        return -1;
    auto y = [&](std::int64_t i) { return w[std::size_t(i)] - b[std::size_t(i)]; };
    const float y0 = y(S), t0 = t[std::size_t(S)];
    double m = 0;
    // The dictionary's end frame may lie beyond the samples, so it is limited to the last shared
    // index.
    const std::int64_t end = std::min(endFrame(), n - 1);
    for (std::int64_t i = S + 1; i <= end; ++i) {
        const float s = (y(i) - y0) / (t[std::size_t(i)] - t0);
        // Slopes are compared by magnitude but kept with their sign, so downward events work like
        // upward ones.
        if (std::fabs(m) < std::fabs(s))
            m = s;
    }
    if (S > 0) {
        // Counts samples on the other side of the baseline from the start sample. The first is
        // tolerated and still gives a slope; the second ends the search, even if the two are not
        // adjacent.
        int c = 0;
        for (std::int64_t i = S - 1; i >= 0; --i) {
            if ((y(i) > 0) != (y0 > 0)) {
                if (c > 0)
                    break;
                ++c;
            }
            const float s = (y0 - y(i)) / (t0 - t[std::size_t(i)]);
            if (std::fabs(m) < std::fabs(s))
                m = s;
        }
    }
    // The start frame is the fallback, kept when no earlier point of the line is closer to zero.
    std::int64_t r = S;
    double best = std::fabs(y0);
    for (std::int64_t i = S - 1; i >= 0; --i) {
        const double v = y0 - (t0 - t[std::size_t(i)]) * m;
        if (std::fabs(v) < best) {
            best = std::fabs(v);
            r = i;
        }
        // Once the line has changed sign it only moves further from zero. The test comes after the
        // comparison so that the first sample past the crossing can still win.
        if ((v > 0) != (y0 > 0))
            break;
    }
    return r;
}

// Compares magnitudes, so negative peaks qualify too. Without a detect set the threshold is 0.
bool EventEnsembleEvent::testMaxAmpThres() const
{
    return std::fabs(peakVal()) >= (detectSet ? detectSet->maxAmpThres() : 0.0);
}

// Both ends of the range are inclusive. A negative cluster number accepts events of whatever
// cluster; otherwise the id must match exactly.
bool EventEnsembleEvent::testPeriod(vec2<double> range, bool applyFilters, vec2<int> clusters) const
{
    const double t = lapseSec();
    return range.x <= t && t <= range.y && (!applyFilters || testMaxAmpThres()) &&
           (clusters.x < 0 || waveformClusterID == clusters.x) && (clusters.y < 0 || eventParamClusterID == clusters.y);
}

// Cuts the samples around an alignment frame, first from the event's own channel and then from the
// other channels to be shown. Null means that the event is filtered out or cannot be aligned. The
// entries point back to this event, so it must outlive their use.
std::unique_ptr<EventEnsembleWaveformList> EventEnsembleEvent::waveformsForPeriodRangeSec(vec2<double> range,
                                                                                         vec2<double> disp,
                                                                                         vec2<int> clusters) const
{
    if (!testPeriod(range, true, clusters))
        return nullptr;
    std::span<const float> t = allLapSec(), w = allWave(), b = allBase();
    if (t.empty() || w.empty() || b.empty())
        return nullptr;
    EventEnsembleCell* c = cell();
    EventEnsemble* ens = c ? c->ensemble() : nullptr;
    // Kept as a local because the pointers returned by find() below refer into it.
    const kv::Value params = ens ? ens->waveformParams : kv::Value();
    const kv::Value* am = params.find("alignMethod");
    const std::int64_t method = am ? am->longLongValue() : 0;
    std::int64_t u;
    switch (method) {
    case 0: u = lapseFrame(); break;
    case 1: u = startFrame(); break;
    case 2: u = slopeCrossBaseFrame(); break;
    default: return nullptr;
    }
    const std::int64_t nt = std::int64_t(t.size());
    const std::int64_t peak = lapseFrame();
    if (u < 0 || u >= nt || u >= std::int64_t(w.size()) || peak < 0 || peak >= nt)
        return nullptr;
    const float ta = t[std::size_t(u)];
    // The window starts as the alignment frame alone and grows while the neighbouring frame lies
    // strictly inside disp. With frames 0.1 s apart and disp {-0.25, 0.25} it takes two frames on
    // each side, so N becomes 5.
    std::int64_t F = u, N = 1;
    while (F > 0 && t[std::size_t(F - 1)] - ta > disp.x) {
        --F;
        ++N;
    }
    while (F + N < nt && t[std::size_t(F + N)] - ta < disp.y)
        ++N;

    auto list = std::make_unique<EventEnsembleWaveformList>();
    auto r0 = std::make_unique<EventEnsembleWaveformT>();
    r0->peakOffsetSec = double(t[std::size_t(peak)] - ta);
    r0->event = this;
    r0->owner = this;
    r0->times.resize(std::size_t(N));
    for (std::int64_t k = 0; k < N; ++k)
        r0->times[std::size_t(k)] = t[std::size_t(F + k)] - ta;
    // A channel shorter than the time axis gives fewer values than times, or none, so readers must
    // use the length of values.
    auto cut = [&](std::span<const float> src) {
        std::vector<float> v;
        if (F < std::int64_t(src.size()))
            v.assign(src.begin() + F, src.begin() + std::min<std::int64_t>(F + N, std::int64_t(src.size())));
        return v;
    };
    r0->values = cut(w);
    const kv::Value* bs = params.find("isBaselineSubtraction");
    const bool subtract = bs && bs->boolValue();
    if (subtract) {
        for (std::size_t k = 0; k < r0->values.size() && F + std::int64_t(k) < std::int64_t(b.size()); ++k)
            r0->values[k] -= b[std::size_t(F) + k];
        const kv::Value* np = params.find("isNormalizePeak");
        const double pv = peakVal();
        // Normalization sits inside the subtraction branch because peakVal is measured from the
        // baseline; raw samples are not scaled, nor are the other channels below.
        if (np && np->boolValue() && pv != 0) {  // a zero peak is left as it is
            const double f = 1.0 / pv;
            for (float& v : r0->values)
                v = float(v * f);
        }
    }
    // Copied out before r0 is moved into the list, since r0 is null afterwards.
    const std::vector<float> times = r0->times;
    const double peakOffset = r0->peakOffsetSec;
    list->push_back(std::move(r0));
    if (!ens || !c)
        return list;
    for (const std::string& id : ens->dataTypeIDsOfWaveformsToShow()) {
        EventEnsembleChan* ch = c->channel(id);
        std::span<const float> W = ch ? ch->fullLengthWaveform() : std::span<const float>();
        // The first id without a channel or samples ends the collection, and what was gathered so
        // far is returned.
        if (W.empty())
            return list;
        auto rk = std::make_unique<EventEnsembleWaveformT>();
        rk->times = times;
        rk->values = cut(W);
        rk->event = this;
        rk->owner = this;
        rk->peakOffsetSec = peakOffset;
        if (subtract) {
            std::span<const float> B = ch->detectSets.empty() ? std::span<const float>()
                                                              : ch->detectSets.front()->fullLengthWaveformBaseline();
            if (!B.empty()) {
                for (std::size_t k = 0; k < rk->values.size() && F + std::int64_t(k) < std::int64_t(B.size()); ++k)
                    rk->values[k] -= B[std::size_t(F) + k];
            } else if (!rk->values.empty()) {
                // With no stored baseline, the median of the cut-out stands in for it, so the
                // level removed depends on the window chosen by disp.
                const float median = percentileOfFloats(rk->values.data(), std::int64_t(rk->values.size()), 50);
                for (float& v : rk->values)
                    v -= median;
            }
        }
        list->push_back(std::move(rk));
    }
    return list;
}

// The end columns show the peak time in the one column that matches the event's period: an event
// in period 1 fills "end2" and leaves "end1" and "end3" without text.
std::optional<std::string> EventEnsembleEvent::outlineViewString(std::string_view column) const
{
    int p = column == "end1" ? 0 : column == "end2" ? 1 : column == "end3" ? 2 : -2;
    if (p >= 0) {
        EventEnsembleExp* x = experiment();
        if (x && x->periodIdx(lapseSec()) == p)
            return stringf("%.2f", lapseSec());
        return std::nullopt;
    }
    if (column == "peakAmp")
        return stringf("%.4f", peakVal());
    if (column == "duration")
        return stringf("%.4f", valueForKey("durationSec").doubleValue());
    if (column == "halfWidth")
        return stringf("%.4f", valueForKey("halfWidthSec").doubleValue());
    if (column == "areaUnderCurve")
        return stringf("%.4f", valueForKey("areaUnderCurve").doubleValue());
    return std::nullopt;
}

// Keys without an entry are returned unchanged, as happens for "endSec" and "baseVal" in the text
// export.
std::string measureLabel(std::string_view key)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"startSec", "Start time"},         {"durationSec", "Duration"},
        {"lapseSec", "Peak time"},          {"peakVal", "Peak value (peak - base)"},
        {"slopePerMs", "Slope"},            {"halfWidthSec", "Half width"},
        {"areaUnderCurve", "Area under curve"}};
    for (auto& l : labels)
        if (key == l.first)
            return l.second;
    return std::string(key);
}

// Writes label and value alternately on one line, with the delimiter between them and none at the
// end. Values go through valueForKey, so the computed duration is included.
std::string EventEnsembleEvent::textOutWithDelimiter(const std::string& d) const
{
    static const char* keys[] = {"startSec", "endSec",     "durationSec",  "lapseSec",      "peakVal",
                                 "baseVal",  "slopePerMs", "halfWidthSec", "areaUnderCurve"};
    std::string out;
    bool first = true;
    for (const char* k : keys) {
        if (!first)
            out += d;
        first = false;
        out += stringf("%@%@%f", measureLabel(k), d, valueForKey(k).doubleValue());
    }
    return out;
}

void EventEnsembleEvent::eventDetectParamsToLog() const
{
    if (detectSet)
        detectSet->eventDetectParamsToLog();
}

// Stores the dictionary alone. The detect set link and the cluster ids are not written, so a
// decoded event has no access to samples until its detectSet is set.
kv::Value EventEnsembleEvent::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsembleEvent");
    o.entryRef("dict") = dict_;
    return o;
}

std::unique_ptr<EventEnsembleEvent> EventEnsembleEvent::decode(const kv::Value& object, std::string& error)
{
    if (kv::archive::keyedClassName(object) != "EventEnsembleEvent") {
        error = "an event of the ensemble is not an event object";
        return nullptr;
    }
    return std::make_unique<EventEnsembleEvent>(kv::archive::field(object, "dict"));
}
