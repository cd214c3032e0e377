#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "events/ensemble/EventEnsemble.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "numeric/eventDetect.h"
#include "numeric/eventMeasures.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"

namespace {

kv::Value measureDict(const EventMeasures& m)
{
    kv::Value d = kv::Value::dictionary();
    d.set("lapseFrame", kv::Value(static_cast<long long>(m.lapseFrame)));
    d.set("lapseSec", kv::Value(m.lapseSec));
    d.set("peakVal", kv::Value(m.peakVal));
    d.set("baseVal", kv::Value(m.baseVal));
    d.set("startFrame", kv::Value(static_cast<long long>(m.startFrame)));
    d.set("endFrame", kv::Value(static_cast<long long>(m.endFrame)));
    d.set("startSec", kv::Value(m.startSec));
    d.set("endSec", kv::Value(m.endSec));
    if (m.slopePerMs)
        d.set("slopePerMs", kv::Value(*m.slopePerMs));
    d.set("halfWidthSec", kv::Value(m.halfWidthSec));
    d.set("areaUnderCurve", kv::Value(m.areaUnderCurve));
    return d;
}

template <class T>
T readAt(const kv::Bytes& b, std::size_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

std::string setBlockText(const kv::Bytes& r, std::size_t at, const std::string& u)
{
    if (readAt<std::uint16_t>(r, at) == 0)
        return "not used";
    auto f = [&](std::size_t o) { return double(readAt<float>(r, at + o)); };
    std::string s;
    switch (readAt<std::uint16_t>(r, at + 36)) {
    case 0:
        s = stringf("threshold %f %@;minimun duration %f ms; permissible gap width %f ms; ", f(2), u, f(6), f(14));
        break;
    case 1:
        s = stringf("Schimitt trigger detection; pre threshold %f %@; minimun duration %f ms; post threshold %f %@; ",
                    f(2), u, f(6), f(14), u);
        break;
    case 2:
        s = stringf("threshold %f x s.d.;minimun duration %f ms; permissible gap width %f ms; ", f(2), f(6), f(14));
        break;
    default: break;
    }
    s += stringf("slope detect window width %f ms; peak average pre %f, post %f ms; max amplitude time window %f ms",
                 f(10), f(24), f(28), f(32));
    return s;
}

} // namespace

std::string eventDetectParamsLogText(const kv::Bytes* r, const std::string& u)
{
    // The record is read only when the block holds all of it.
    if (!r || r->size() < EventDetect::kParamRecordSize)
        return "Event detection parameters are not included in this ensemble file.";
    std::string s = stringf("channel %d; ", int(readAt<std::int16_t>(*r, 2)));
    for (int k = 1; k <= 4; ++k)
        s += stringf("set %d [%@]; ", k, setBlockText(*r, 8 + std::size_t(k - 1) * 48, u));
    s += "baseline method: ";
    const std::uint16_t method = readAt<std::uint16_t>(*r, 200);
    const char* all = (readAt<std::uint16_t>(*r, 202) & 1) ? "yes" : "no";
    switch (method) {
    case 3: s += stringf("fixed value (%f %@); ", double(readAt<float>(*r, 206)), u); break;
    case 0:
    case 1:
        s += method == 0 ? "linear regression" : "average";
        s += stringf("; baseline search all data [%s]; %@", all,
                     stringf("detect window %f ms", double(readAt<float>(*r, 4))));
        break;
    case 2:
    case 4:
    case 5:
        s += method == 2 ? "baloon" : method == 4 ? "asymmetric least sq" : "asymmetric reweight penalized least sq";
        s += stringf("; baseline search all data [%s]; %@", all,
                     stringf("iteration %d; weight %f; smooth factor %f; ", int(readAt<std::int32_t>(*r, 228)),
                             double(readAt<float>(*r, 240)), double(readAt<float>(*r, 236))));
        break;
    default: s += stringf("; baseline search all data [%s]; %@", all, std::string()); break;
    }
    s += stringf("skip abrupt baseline chagne [%@]", std::string(readAt<std::uint16_t>(*r, 244) == 0 ? "yes" : "no"));
    return s;
}

EventEnsembleDetectSet::EventEnsembleDetectSet(const EventDetect& d, int index, EventEnsembleChan* channel)
    : chan(channel)
{
    const EventDetect::Set& s = d.sets[std::clamp(index, 0, 3)];
    for (const EventMeasures& m : measureEvents(d, s))
        events.push_back(std::make_unique<EventEnsembleEvent>(measureDict(m)));
    const std::int64_t n = std::max<std::int64_t>(0, d.pointCount());
    std::vector<float> base(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        base[std::size_t(i)] = d.setBaselineAt(s, i);
    dict = kv::Value::dictionary();
    dict.set("waveformF32_baseline", dataOfFloats(base.data(), base.size()));
    dict.set("setID", index);
    name = stringf("event detect set[%ld]", long(index + 1));
    yunitTitle = d.unitText();
    for (auto& e : events)
        e->detectSet = this;
}

const std::vector<std::string>& EventEnsembleDetectSet::textItems()
{
    static const std::vector<std::string> items = {"lapseSec",     "peakVal",        "startSec",  "durationSec",
                                                   "halfWidthSec", "areaUnderCurve", "slopePerMs"};
    return items;
}

std::span<const float> EventEnsembleDetectSet::fullLengthWaveformBaseline() const
{
    return floatsOf(dict.get("waveformF32_baseline"));
}

EventEnsembleCell* EventEnsembleDetectSet::cell() const
{
    return chan ? chan->cell : nullptr;
}

EventEnsembleExp* EventEnsembleDetectSet::experiment() const
{
    EventEnsembleCell* c = cell();
    return c ? c->exp : nullptr;
}

std::int64_t EventEnsembleDetectSet::detectSetIndexInEnsemble() const
{
    EventEnsembleExp* x = experiment();
    if (!x || !x->ensemble || !chan)
        return -1;
    std::int64_t pos = -1;
    for (std::size_t i = 0; i < chan->detectSets.size(); ++i)
        if (chan->detectSets[i].get() == this)
            pos = std::int64_t(i);
    const std::string id = chan->dataTypeID();
    const kv::Value list = x->ensemble->detectSetList();
    for (std::size_t k = 0; k < list.size(); ++k) {
        const kv::Value& e = list.at(k);
        const kv::Value* d = e.find("dataTypeID");
        if (d && d->isString() && *d->asString() == id && e.get("setIdx").longLongValue() == pos)
            return std::int64_t(k);
    }
    return -1;
}

double EventEnsembleDetectSet::maxAmpThres() const
{
    EventEnsembleExp* x = experiment();
    return x && x->ensemble ? x->ensemble->maxAmpThres(detectSetIndexInEnsemble()) : 0.0;
}

std::vector<const EventEnsembleEvent*> EventEnsembleDetectSet::eventsDuring(vec2<double> range, bool applyFilters,
                                                                            vec2<int> clusters) const
{
    std::vector<const EventEnsembleEvent*> out;
    for (const auto& e : events)
        if (e->testPeriod(range, applyFilters, clusters))
            out.push_back(e.get());
    return out;
}

std::int64_t EventEnsembleDetectSet::eventNduring(vec2<double> range, bool applyFilters, vec2<int> clusters) const
{
    std::int64_t n = 0;
    for (const auto& e : events)
        n += e->testPeriod(range, applyFilters, clusters) ? 1 : 0;
    return n;
}

std::vector<const EventEnsembleEvent*> EventEnsembleDetectSet::eventsForKey(std::string_view key, vec2<double> range,
                                                                            vec2<int> clusters) const
{
    std::vector<const EventEnsembleEvent*> out;
    for (const auto& e : events)
        if (e->testPeriod(range, true, clusters) && !e->valueForKey(key).isNull())
            out.push_back(e.get());
    return out;
}

std::optional<double> EventEnsembleDetectSet::frequencyHzDuring(vec2<double> range, vec2<int> clusters) const
{
    double D = std::fabs(range.y - range.x);
    if (EventEnsembleExp* x = experiment()) {
        const double a = std::min(range.x, range.y), z = std::max(range.x, range.y);
        for (const vec2<double>& g : x->gapPeriodsSec()) {
            const double lo = std::min(g.x, g.y), hi = std::max(g.x, g.y);
            if ((a < lo && z > lo) || (a >= lo && a < hi))
                D -= std::min(z, hi) - std::max(a, lo);
        }
    }
    // A period with no length left has no frequency (rather than an infinite one).
    if (!(D > 0))
        return std::nullopt;
    return double(eventNduring(range, true, clusters)) / D;
}

void EventEnsembleDetectSet::addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlotElement& element,
                                             vec2<double> range, vec2<double> baseRange,
                                             const std::vector<const EventEnsembleEvent*>* jitterEvents2,
                                             bool exactAllEvents, vec2<int> clusters) const
{
    const std::string& type = element.plotType;
    if (type == "eventFreq") {
        if (exactAllEvents)
            return;
        if (auto f = frequencyHzDuring(range, clusters))
            list.push_back({double(float(*f)), nullptr, -1, nullptr});
        return;
    }
    if (type == "deltaFreq") {
        if (exactAllEvents)
            return;
        auto f = frequencyHzDuring(range, clusters), f0 = frequencyHzDuring(baseRange, clusters);
        if (f && f0)
            list.push_back({double(float(*f - *f0)), nullptr, -1, nullptr});
        return;
    }
    if (type == "interval") {
        if (exactAllEvents)
            return;
        std::vector<double> L;
        for (const auto& e : events)
            if (e->testPeriod(range, true, clusters))
                L.push_back(e->lapseSec());
        std::sort(L.begin(), L.end());
        double s = range.x;
        const double e = range.y;
        if (e <= s)
            return;
        EventEnsembleExp* x = experiment();
        const double minGap = x ? 2 * x->averagedFrameRateSec() : 0;
        const std::vector<vec2<double>> G = x ? x->gapPeriodsSec() : std::vector<vec2<double>>();
        const std::size_t n = L.size();
        std::size_t j = 0, g = 0;
        while (e > s) {
            double h;
            bool last;
            if (g < G.size()) {
                if (G[g].y - G[g].x < minGap) {
                    ++g;
                    continue;
                }
                h = std::min(G[g].x, e);
                last = false;
            } else {
                h = e;
                last = true;
            }
            std::size_t r = j;
            for (std::size_t k = j; k + 1 < n; ++k) {
                const double a = L[k], b = L[k + 1];
                if (s <= a && a <= h && s <= b && b <= h) {
                    list.push_back({double(float(b - a)), nullptr, -1, nullptr});
                    r = k + 2;
                }
                if (b > h)
                    break;
            }
            j = r;
            if (last)
                break;
            s = G[g].y;
            ++g;
        }
        return;
    }
    const bool isDistance = type == "distancePix" || type == "distanceUm";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const EventEnsembleEvent& ev = *events[i];
        if (!ev.testPeriod(range, true, clusters))
            continue;
        kv::Value v = isDistance ? kv::Value(1) : ev.valueForPlot(element, jitterEvents2);
        double value;
        if (v.isNull()) {
            if (!exactAllEvents)
                continue;
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            value = double(float(v.doubleValue()));
        }
        list.push_back({value, &ev, std::int64_t(i), nullptr});
    }
}

void EventEnsembleDetectSet::pairValues(EventEnsemblePairList& list, const EventEnsemblePlotElement& x,
                                        const EventEnsemblePlotElement& y, vec2<double> range,
                                        const std::vector<const EventEnsembleEvent*>* jitterX,
                                        const std::vector<const EventEnsembleEvent*>* jitterY,
                                        vec2<int> clusters) const
{
    if (x.detectSetIndex != y.detectSetIndex)
        return;
    for (const auto& e : events) {
        if (!e->testPeriod(range, true, clusters))
            continue;
        kv::Value vx = e->valueForPlot(x, jitterX), vy = e->valueForPlot(y, jitterY);
        if (!vx.isNull() && !vy.isNull())
            list.push_back({vx.doubleValue(), vy.doubleValue(), e.get()});
    }
}

void EventEnsembleDetectSet::addWaveformsTo(EventEnsembleWaveformLists& lists, vec2<double> range,
                                            vec2<double> disp, vec2<int> clusters) const
{
    const std::size_t n = events.size();
    // The peak-time caches are filled here, so that the parallel cut only reads.
    for (const auto& e : events)
        e->fillLapseCache();
    std::vector<std::unique_ptr<EventEnsembleWaveformList>> R(n);
    kv::dispatch::parallelFor(n, [&](std::size_t i) { R[i] = events[i]->waveformsForPeriodRangeSec(range, disp, clusters); });
    for (auto& r : R) {
        if (!r)
            continue;
        if (lists.size() < r->size())
            lists.resize(r->size());
        for (std::size_t k = 0; k < r->size(); ++k)
            lists[k].push_back(std::move((*r)[k]));
    }
}

std::vector<std::vector<double>> EventEnsembleDetectSet::valuesForTextDuring(vec2<double> range,
                                                                             bool averageInEachCell) const
{
    const std::vector<const EventEnsembleEvent*> E = eventsDuring(range, true, kEnsembleAllClusters);
    const std::vector<std::string>& items = textItems();
    std::vector<std::vector<double>> rows;
    if (!averageInEachCell) {
        for (const EventEnsembleEvent* e : E) {
            std::vector<double> row;
            for (const std::string& k : items) {
                kv::Value v = e->valueForKey(k);
                row.push_back(v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.doubleValue());
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    std::vector<double> sum(items.size(), 0);
    std::vector<std::int64_t> count(items.size(), 0);
    bool any = false;
    for (const EventEnsembleEvent* e : E)
        for (std::size_t k = 0; k < items.size(); ++k) {
            kv::Value v = e->valueForKey(items[k]);
            if (!v.isNull()) {
                sum[k] += v.doubleValue();
                ++count[k];
                any = true;
            }
        }
    if (any) {
        std::vector<double> row;
        for (std::size_t k = 0; k < items.size(); ++k)
            row.push_back(count[k] ? sum[k] / double(count[k]) : 0.0);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string EventEnsembleDetectSet::textTitleWithDelimiter(const std::string& d) const
{
    std::string out;
    for (const std::string& k : textItems()) {
        if (!out.empty())
            out += d;
        out += plotTypeTitle(k);
    }
    return out;
}

std::vector<std::string> EventEnsembleDetectSet::textWithDelimiter(const std::string& d, std::int64_t,
                                                                   std::int64_t periodIndex,
                                                                   bool averageInEachCell) const
{
    std::vector<std::string> out;
    EventEnsembleExp* x = experiment();
    if (!x)
        return out;
    for (const std::vector<double>& row : valuesForTextDuring(x->periodRangeSec(periodIndex), averageInEachCell)) {
        std::string line;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k)
                line += d;
            line += stringf("%f", row[k]);
        }
        out.push_back(std::move(line));
    }
    return out;
}

void EventEnsembleDetectSet::removeObjects(const std::vector<const EventEnsembleBase*>& list)
{
    std::erase_if(events, [&](const std::unique_ptr<EventEnsembleEvent>& e) {
        return std::find(list.begin(), list.end(), e.get()) != list.end();
    });
}

std::int64_t EventEnsembleDetectSet::numberOfChildren() const
{
    return eventNduring(kEnsembleAllTime, true, kEnsembleAllClusters);
}

EventEnsembleBase* EventEnsembleDetectSet::child(std::int64_t i) const
{
    std::vector<const EventEnsembleEvent*> E = eventsDuring(kEnsembleAllTime, true, kEnsembleAllClusters);
    if (i < 0 || i >= std::int64_t(E.size()))
        return nullptr;
    return const_cast<EventEnsembleEvent*>(E[std::size_t(i)]);
}

namespace {
int periodOfColumn(std::string_view c)
{
    return c == "allEnd" ? -1 : c == "end1" ? 0 : c == "end2" ? 1 : c == "end3" ? 2 : -2;
}
} // namespace

std::optional<std::string> EventEnsembleDetectSet::outlineViewString(std::string_view column) const
{
    if (column == "title")
        return name;
    const int p = periodOfColumn(column);
    if (p < -1)
        return std::nullopt;
    EventEnsembleExp* x = experiment();
    EventEnsembleCell* c = cell();
    if (!x || !c || !x->isPeriodIndexValid(p))
        return std::string("-");
    const vec2<double> range = x->periodRangeSec(p);
    const std::int64_t idx = detectSetIndexInEnsemble();
    return stringf("%d (%d)", int(c->eventNduring(range, idx, true, kEnsembleAllClusters)),
                   int(c->eventNduring(range, idx, false, kEnsembleAllClusters)));
}

std::string EventEnsembleDetectSet::outlineViewToolTip(std::string_view column) const
{
    return periodOfColumn(column) >= -1 ? "filtereed event# (all event#)" : "";
}

std::string EventEnsembleDetectSet::textOut() const
{
    EventEnsembleExp* x = experiment();
    EventEnsembleCell* c = cell();
    if (!x || !c || !x->ensemble)
        return std::string();
    const std::int64_t i = detectSetIndexInEnsemble();
    std::string out = x->textTitleWithDelimiter("\t", i) + "\n";
    for (std::int64_t j = 0; j < x->ensemble->periodN(); ++j) {
        const std::string p = x->textPrefixWithDelimiter("\t", i, j);
        for (const std::string& row : c->textWithDelimiter("\t", i, j, false))
            out += stringf("%@%@\n", p, row);
    }
    return out + "\n";
}

std::string EventEnsembleDetectSet::eventDetectParamsText() const
{
    const kv::Bytes* record = nullptr;
    EventEnsembleExp* x = experiment();
    if (x && chan)
        if (const kv::Value* entry = x->dict.get("eventDetectConditionSeqImage").find(chan->dataTypeID()))
            record = entry->get("eventDetectCondition").asData();
    return eventDetectParamsLogText(record, yunitTitle);
}

void EventEnsembleDetectSet::eventDetectParamsToLog() const
{
    kv::log::printFormat(false, "%@\n", eventDetectParamsText());
}

kv::Value EventEnsembleDetectSet::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsembleDetectSet");
    kv::Value list = kv::Value::array();
    for (const auto& e : events)
        list.append(e->encode());
    o.set("events", list);
    o.set("name", name);
    o.set("yunitTitle", yunitTitle);
    if (!dict.isNull())
        o.set("dict", dict);
    return o;
}

std::unique_ptr<EventEnsembleDetectSet> EventEnsembleDetectSet::decode(const kv::Value& object, std::string& error)
{
    if (kv::archive::keyedClassName(object) != "EventEnsembleDetectSet") {
        error = "a detect set of the ensemble is not a detect set object";
        return nullptr;
    }
    auto s = std::make_unique<EventEnsembleDetectSet>();
    for (const kv::Value& e : kv::archive::field(object, "events").items()) {
        auto ev = EventEnsembleEvent::decode(e, error);
        if (!ev)
            return nullptr;
        ev->detectSet = s.get();
        s->events.push_back(std::move(ev));
    }
    if (const std::string* n = kv::archive::field(object, "name").asString())
        s->name = *n;
    if (const std::string* u = kv::archive::field(object, "yunitTitle").asString())
        s->yunitTitle = *u;
    s->dict = kv::archive::field(object, "dict");
    return s;
}
