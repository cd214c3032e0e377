/*
 * Builds, stores and queries the detected events of one region of interest: a cell owns channels,
 * and a channel owns detect sets plus a dictionary holding its name, trace and gaps. Callers
 * mostly address data by an index into the ensemble's detect set list, which the cell resolves to
 * one of its channels and then to a set in that channel. Values, pairs, waveforms and text rows
 * come from that set, and the cell then filters, averages or labels them. Back pointers (set to
 * channel, channel to cell, cell to experiment) are raw, so ownership runs downwards only, and the
 * lookups through the ensemble work only once the cell is linked to an experiment.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "numeric/eventDetect.h"
#include "platform/keyed_archive.h"

// ---------------------------------------------------------------- channel

std::vector<vec2<long long>> gapRuns(const std::vector<bool>& marked)
{
    // Both ends of a run are inclusive. For marks 0,1,1,0,1 the result is (1,2) and (4,4): a
    // marked sample either moves the end of the open run or starts a new run of length one.
    std::vector<vec2<long long>> runs;
    bool open = false;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i]) {
            if (open)
                runs.back().y = (long long)i;
            else
                runs.push_back({(long long)i, (long long)i});
            open = true;
        } else {
            open = false;
        }
    }
    return runs;
}

kv::Value dataOfGapRuns(const std::vector<vec2<long long>>& runs)
{
    // Each run takes 16 bytes, two 64-bit integers in the machine's own byte order.
    // EventEnsembleChan::gaps() reads the same layout, so the two must change together.
    kv::Bytes b(runs.size() * 16);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::int64_t v[2] = {runs[i].x, runs[i].y};
        std::memcpy(b.data() + i * 16, v, 16);
    }
    return kv::Value(std::move(b));
}

EventEnsembleChan::EventEnsembleChan(const EventDetect& d, const std::string& dataTypeID)
{
    // Disabled sets are skipped, so a set's position in detectSets can differ from k: with only
    // sets 0 and 2 enabled, set 2 sits at position 1.
    for (int k = 0; k < 4; ++k)
        if (d.sets[k].enabled)
            detectSets.push_back(std::make_unique<EventEnsembleDetectSet>(d, k, this));
    // The range is clamped to the samples that exist. With rangeFirst 100, rangeLast 499 and 400
    // points, samples 100 to 399 are read.
    const std::int64_t first = std::max<std::int64_t>(0, d.rangeFirst);
    const std::int64_t last = std::min(d.rangeLast, d.pointCount() - 1);
    // The trace starts at sample 0, not at first, so an index into it equals the sample index of
    // the source. Samples before first stay 0 and are not marked as gaps. If last is -1, the trace
    // is empty and the loop below does not run.
    std::vector<float> trace(std::size_t(std::max<std::int64_t>(0, last + 1)), 0.0f);
    std::vector<bool> gap(trace.size(), false);
    for (std::int64_t i = first; i <= last; ++i) {
        trace[std::size_t(i)] = d.sampleValue(i);
        gap[std::size_t(i)] = d.isSampleExcluded(i);
    }
    dict = kv::Value::dictionary();
    dict.set("dataTypeID", dataTypeID);
    dict.set("name", d.sourceName());
    dict.set("waveformF32", dataOfFloats(trace.data(), trace.size()));
    std::vector<vec2<long long>> runs = gapRuns(gap);
    // The key is written only when there is a gap; gaps() takes a missing key as no gaps.
    if (!runs.empty())
        dict.set("gapsS64", dataOfGapRuns(runs));
}

std::string EventEnsembleChan::name() const
{
    const std::string* s = dict.get("name").asString();
    return s ? *s : std::string();
}

std::string EventEnsembleChan::dataTypeID() const
{
    const std::string* s = dict.get("dataTypeID").asString();
    return s ? *s : std::string();
}

std::span<const float> EventEnsembleChan::fullLengthWaveform() const
{
    // A span does not own its floats, so do not keep it across a change to dict.
    return floatsOf(dict.get("waveformF32"));
}

std::vector<vec2<long long>> EventEnsembleChan::gaps() const
{
    std::vector<vec2<long long>> out;
    const kv::Bytes* b = dict.get("gapsS64").asData();
    if (!b)
        return out;
    // Whole records only; a record whose points lie outside the trace is left out.
    const long long n = (long long)fullLengthWaveform().size();
    // The stored end is inclusive, so it must be below the point count: with 400 points, (390,399)
    // is kept and (390,400) is dropped.
    for (std::size_t i = 0; i + 16 <= b->size(); i += 16) {
        std::int64_t v[2];
        std::memcpy(v, b->data() + i, 16);
        if (v[0] >= 0 && v[0] <= v[1] && v[1] < n)
            out.push_back({v[0], v[1]});
    }
    return out;
}

void EventEnsembleChan::addWaveformsTo(EventEnsembleWaveformLists& lists, const EventEnsembleDetectSet* set,
                                       vec2<double> range, vec2<double> disp, vec2<int> clusters) const
{
    // Sets are matched by address. The cell calls this on all its channels with the same set, and
    // only the channel that owns it adds waveforms; a null set adds nothing.
    for (const auto& s : detectSets)
        if (s.get() == set)
            s->addWaveformsTo(lists, range, disp, clusters);
}

void EventEnsembleChan::removeObjects(const std::vector<const EventEnsembleBase*>& list)
{
    // Sets named in the list are destroyed first, and only the survivors are asked to remove their
    // own parts. The list may then hold pointers to destroyed objects, so entries may be compared
    // by address but not dereferenced.
    std::erase_if(detectSets, [&](const std::unique_ptr<EventEnsembleDetectSet>& s) {
        return std::find(list.begin(), list.end(), s.get()) != list.end();
    });
    for (auto& s : detectSets)
        s->removeObjects(list);
}

std::int64_t EventEnsembleChan::numberOfChildren() const
{
    // A single detect set gets no row of its own in the outline; its children appear directly
    // under the channel. child() makes the same choice, and the two must agree or the outline
    // would ask for rows that do not exist.
    if (detectSets.size() > 1)
        return std::int64_t(detectSets.size());
    return detectSets.empty() ? 0 : detectSets.front()->numberOfChildren();
}

EventEnsembleBase* EventEnsembleChan::child(std::int64_t i) const
{
    if (detectSets.size() > 1)
        return i >= 0 && i < std::int64_t(detectSets.size()) ? detectSets[std::size_t(i)].get() : nullptr;
    return detectSets.empty() ? nullptr : detectSets.front()->child(i);
}

std::optional<std::string> EventEnsembleChan::outlineViewString(std::string_view column) const
{
    if (column == "title")
        return name().empty() ? dataTypeID() : name();
    if (column == "allEnd" || column == "end1" || column == "end2" || column == "end3") {
        if (detectSets.empty())
            return std::nullopt;
        // The first set speaks for the channel, even when there are several.
        return detectSets.front()->outlineViewString(column);
    }
    return std::nullopt;
}

std::string EventEnsembleChan::outlineViewToolTip(std::string_view column) const
{
    if (detectSets.empty())
        return std::string();
    return detectSets.front()->outlineViewToolTip(column);
}

std::string EventEnsembleChan::menuItemTitlePrefix() const
{
    return name().empty() ? dataTypeID() : name();
}

std::string EventEnsembleChan::textOut() const
{
    std::string out;
    for (const auto& s : detectSets)
        out += stringf("%@\n", s->textOut());
    return out;
}

void EventEnsembleChan::eventDetectParamsToLog() const
{
    for (const auto& s : detectSets)
        s->eventDetectParamsToLog();
}

kv::Value EventEnsembleChan::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsembleChan");
    kv::Value list = kv::Value::array();
    for (const auto& s : detectSets)
        list.append(s->encode());
    o.set("detectSets", list);
    if (!dict.isNull())
        o.set("dict", dict);
    return o;
}

std::unique_ptr<EventEnsembleChan> EventEnsembleChan::decode(const kv::Value& object, std::string& error)
{
    if (kv::archive::keyedClassName(object) != "EventEnsembleChan") {
        error = "a channel of the ensemble is not a channel object";
        return nullptr;
    }
    auto c = std::make_unique<EventEnsembleChan>();
    // One set that fails to decode fails the whole channel. The error text comes from the set's
    // decoder, and the sets already read are freed with c.
    for (const kv::Value& s : kv::archive::field(object, "detectSets").items()) {
        auto set = EventEnsembleDetectSet::decode(s, error);
        if (!set)
            return nullptr;
        c->detectSets.push_back(std::move(set));
    }
    c->dict = kv::archive::field(object, "dict");
    // A channel stored without a name takes the name of its first set. This has to come before the
    // loop that overwrites the set names, or the name would be lost.
    if (c->name().empty()) {
        c->dict = c->dict.isDictionary() ? c->dict.withMutability(true) : kv::Value::dictionary();
        c->dict.set("name", c->detectSets.empty() ? std::string() : c->detectSets.front()->name);
        for (auto& s : c->detectSets)
            s->name = stringf("event detect set[%d]", 1);
    }
    // The back pointers are set last, over all the sets. They stay valid when the channel is
    // handed on, because moving the unique_ptr does not move the channel itself.
    for (auto& s : c->detectSets)
        s->chan = c.get();
    return c;
}

// ---------------------------------------------------------------- cell

EventEnsembleCell::EventEnsembleCell(const EventDetect& d)
{
    setChannel("ad", std::make_unique<EventEnsembleChan>(d, "ad"));
}

EventEnsembleChan* EventEnsembleCell::channel(std::string_view id) const
{
    // Channels are a list of pairs searched in order, not a map, so they keep the order in which
    // they were added.
    for (const auto& [k, c] : channels)
        if (k == id)
            return c.get();
    return nullptr;
}

void EventEnsembleCell::setChannel(const std::string& id, std::unique_ptr<EventEnsembleChan> chan)
{
    // Takes ownership of chan, which must not be null. If the id is already present, the new
    // channel takes the old one's place in the order and the old one is destroyed, so earlier
    // pointers to it or its sets become invalid.
    chan->cell = this;
    for (auto& [k, c] : channels)
        if (k == id) {
            c = std::move(chan);
            return;
        }
    channels.emplace_back(id, std::move(chan));
}

EventEnsemble* EventEnsembleCell::ensemble() const
{
    return exp ? exp->ensemble : nullptr;
}

std::int64_t EventEnsembleCell::roiID() const
{
    if (!exp)
        return 0;
    // The id is the cell's current position in its experiment, counted from 0, so it changes when
    // cells before it are removed. A cell without an experiment, or not found there, also gives 0,
    // the same as the first cell.
    for (std::size_t i = 0; i < exp->cells.size(); ++i)
        if (exp->cells[i].get() == this)
            return std::int64_t(i);
    return 0;
}

std::string EventEnsembleCell::name() const
{
    const std::string* s = roiInfo.get("name").asString();
    if (s && !s->empty())
        return *s;
    // The fallback name counts from 1: the cell at position 0 is "roi1".
    return stringf("roi%d", int(roiID() + 1));
}

void EventEnsembleCell::setName(const std::string& s)
{
    // Without a roiInfo dictionary the new name is dropped, and name() goes on giving the
    // fallback.
    if (roiInfo.isDictionary())
        roiInfo.set("name", s);
}

rectT<double> EventEnsembleCell::roiPix() const
{
    const kv::Value& r = roiInfo.get("rectPix");
    if (const std::string* s = r.asString())
        return rectFromString(*s);
    return rectT<double>();
}

rectT<double> EventEnsembleCell::roiUm() const
{
    rectT<double> r = roiPix();
    vec2<double> px;
    if (const std::string* s = roiInfo.get("pixSizeUm").asString())
        px = pointFromString(*s);
    // Origin and size are scaled per axis, and the signs of the size are kept: origin (10,20) and
    // size (30,-40) at 0.5 µm per pixel give (5,10) and (15,-20). Code that prints the rectangle
    // has to deal with a negative size.
    return rectT<double>(r.o.x * px.x, r.o.y * px.y, r.s.x * px.x, r.s.y * px.y);
}

bool EventEnsembleCell::isOval() const
{
    return roiInfo.get("isOval").boolValue();
}

std::vector<std::string> EventEnsembleCell::holdingWaveformDataTypeIDs() const
{
    std::vector<std::string> ids;
    for (const auto& c : channels)
        ids.push_back(c.first);
    return ids;
}

std::vector<EventEnsembleChan*> EventEnsembleCell::effectiveChannels() const
{
    // Channels that carry only a trace and no detect set are left out. The outline methods work
    // from this list, so such channels get no row there.
    std::vector<EventEnsembleChan*> out;
    for (const auto& c : channels)
        if (!c.second->detectSets.empty())
            out.push_back(c.second.get());
    return out;
}

EventEnsembleChan* EventEnsembleCell::detectChan(std::int64_t index) const
{
    EventEnsemble* e = ensemble();
    // The index is global to the ensemble, while a channel belongs to one cell. The list entry
    // gives only a channel id, so null also comes back when this cell has no channel of that id.
    if (!e || index < 0 || index >= e->detectSetN())
        return nullptr;
    const std::string* id = e->detectSetList().at(std::size_t(index)).get("dataTypeID").asString();
    return id ? channel(*id) : nullptr;
}

EventEnsembleDetectSet* EventEnsembleCell::detectSet(std::int64_t index) const
{
    EventEnsembleChan* c = detectChan(index);
    if (!c)
        return nullptr;
    // ensemble() cannot be null here, since detectChan() has already returned a channel through
    // it. An entry with dataTypeID "ad" and setIdx 1 gives the second set in this cell's "ad"
    // channel.
    const std::int64_t k = ensemble()->detectSetList().at(std::size_t(index)).get("setIdx").longLongValue();
    return k >= 0 && k < std::int64_t(c->detectSets.size()) ? c->detectSets[std::size_t(k)].get() : nullptr;
}

std::optional<std::vector<const EventEnsembleEvent*>>
EventEnsembleCell::jitterEvents2ForPlot(const EventEnsemblePlotElement& e, vec2<double> range, vec2<int> clusters) const
{
    // Callers must keep two results apart: nullopt means the plot needs no second event list and
    // is passed on as a null pointer, while an empty vector means the list is needed but its
    // detect set is missing.
    if (e.plotType != "smallestJitter" || !e.jitterElement2())
        return std::nullopt;
    const EventEnsemblePlotElement& e2 = *e.jitterElement2();
    EventEnsembleDetectSet* s = detectSet(e2.detectSetIndex);
    if (!s)
        return std::vector<const EventEnsembleEvent*>();
    return s->eventsForKey(e2.plotType, range, clusters);
}

bool EventEnsembleCell::freqFilterForPeriodRangeSec(vec2<double> range, vec2<int> clusters) const
{
    EventEnsemble* e = ensemble();
    const double hz = e ? e->freqFilterHz() : 0;
    // A threshold of zero or less, or no ensemble, turns the filter off and the cell passes. With
    // the filter on, a missing set or an unavailable frequency fails it, and a frequency equal to
    // the threshold passes.
    if (hz <= 0)
        return true;
    EventEnsembleDetectSet* s = detectSet(e->freqFilterWhichEventSet());
    if (!s)
        return false;
    std::optional<double> f = s->frequencyHzDuring(range, clusters);
    return f && hz <= *f;
}

std::int64_t EventEnsembleCell::eventNduring(vec2<double> range, std::int64_t index, bool applyFilters,
                                             vec2<int> clusters) const
{
    // The filter measures frequency over the experiment's own filter period, not over the range
    // being counted. A cell that fails it counts as having no events, whatever the range holds.
    if (applyFilters && exp && !freqFilterForPeriodRangeSec(exp->freqFilterPeriodRange(), clusters))
        return 0;
    EventEnsembleDetectSet* s = detectSet(index);
    return s ? s->eventNduring(range, applyFilters, clusters) : 0;
}

namespace {

// The next value of one Monte Carlo run's own generator (splitmix64): the
// runs share no state, and a run gives the same draws for the same seed.
std::uint64_t nextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void EventEnsembleCell::addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlotElement& element,
                                        vec2<double> range, vec2<double> baseRange, bool averageInEachCell,
                                        bool exactAllEvents, vec2<int> clusters,
                                        std::uint64_t* montecarloState) const
{
    EventEnsembleValueList T;
    // With montecarloState set, the second events of a jitter plot are replaced by copies at
    // random times before the set computes its values. Other plot types have no such list and draw
    // no random numbers.
    std::optional<std::vector<const EventEnsembleEvent*>> J = jitterEvents2ForPlot(element, range, clusters);
    std::vector<std::unique_ptr<EventEnsembleEvent>> shifted;
    if (montecarloState && J) {
        std::vector<const EventEnsembleEvent*> placed;
        for (const EventEnsembleEvent* e : *J) {
            // A uniformly random time of the period, from this run's generator.
            const double r = double(nextRandom(*montecarloState) >> 11) * (1.0 / 9007199254740992.0);
            // The shift is the target time minus the event's present time. For a range of 10 to 20
            // s, r = 0.25 and an event at 13 s, the target is 12.5 s and the shift -0.5 s. Keeping
            // the top 53 bits of the draw puts r in 0 up to but not including 1.
            const double shift = range.x + r * (range.y - range.x) - e->lapseSec();
            // shifted owns the copies while J holds bare pointers to them, so shifted has to
            // outlive the call to the detect set below. Growth of the vector moves the owners, not
            // the events.
            shifted.push_back(e->eventWithShiftedPeakBySec(shift));
            placed.push_back(shifted.back().get());
        }
        J = std::move(placed);
    }
    EventEnsembleDetectSet* s = detectSet(element.detectSetIndex);
    if (s)
        s->addValuesToList(T, element, range, baseRange, J ? &*J : nullptr, exactAllEvents, clusters);
    const std::string& type = element.plotType;
    // These two types give one value per cell, the number of entries in T, and give it even when
    // that is 0. The test comes first, so CVinCell and averaging do not apply to them.
    if (type == "distancePix" || type == "distanceUm") {
        list.push_back({double(float(T.size())), nullptr, -1, this});
        return;
    }
    if (element.subPlotType && *element.subPlotType == "CVinCell") {
        // One value per cell, the standard deviation (divided by n) over the mean. Values 1, 2, 3
        // have sum 6 and sum of squares 14, so the variance is (14 - 12) / 3 = 0.667 and the
        // result about 0.41. Fewer than two values add nothing.
        if (T.size() >= 2) {
            double sum = 0, sum2 = 0;
            for (const auto& v : T) {
                const double f = float(v.value);
                sum += f;
                sum2 += f * f;
            }
            const double n = double(T.size());
            // Rounding can make the variance of nearly equal values slightly negative; the max
            // keeps the square root from giving NaN.
            list.push_back({std::sqrt(std::max(0.0, (sum2 - sum * sum / n) / n)) / (sum / n), nullptr, -1, this});
        }
        return;
    }
    if (averageInEachCell) {
        double sum = 0;
        for (const auto& v : T)
            sum += float(v.value);
        // A cell without values still adds a 0, so it counts in later statistics, unlike in the
        // CVinCell case.
        list.push_back({T.empty() ? 0.0 : double(float(sum / double(T.size()))), nullptr, -1, this});
        return;
    }
    for (auto& v : T) {
        // Values are labelled with their cell here, so that the merged list still tells where each
        // one came from.
        v.cell = this;
        list.push_back(v);
    }
}

void EventEnsembleCell::pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors,
                                   const EventEnsemblePlotElement& X, const EventEnsemblePlotElement& Y,
                                   vec2<double> range, vec2<double> baseRange, bool averageInEachCell,
                                   vec2<int> clusters) const
{
    auto JX = jitterEvents2ForPlot(X, range, clusters), JY = jitterEvents2ForPlot(Y, range, clusters);
    auto aggregate = [](const std::string& t) { return t == "eventFreq" || t == "interval" || t == "deltaFreq"; };
    std::vector<double> vx, vy;
    // Values of two different sets, or of these three plot types, are not paired event by event.
    // Each axis is collected on its own and reduced to a single point for the cell, even when
    // averageInEachCell is false. The lists may differ in length: two x values and three y values
    // still give one point.
    if (X.detectSetIndex != Y.detectSetIndex || aggregate(X.plotType) || aggregate(Y.plotType)) {
        EventEnsembleValueList LX, LY;
        if (EventEnsembleDetectSet* s = detectSet(X.detectSetIndex))
            s->addValuesToList(LX, X, range, baseRange, JX ? &*JX : nullptr, false, clusters);
        if (EventEnsembleDetectSet* s = detectSet(Y.detectSetIndex))
            s->addValuesToList(LY, Y, range, baseRange, JY ? &*JY : nullptr, false, clusters);
        // With no values on one axis there is no point, and no error entry either.
        if (LX.empty() || LY.empty())
            return;
        for (const auto& v : LX)
            vx.push_back(float(v.value));
        for (const auto& v : LY)
            vy.push_back(float(v.value));
    } else {
        EventEnsembleDetectSet* s = detectSet(X.detectSetIndex);
        if (!s)
            return;
        // Within one set the set itself pairs the values. Without averaging its pairs go straight
        // to the list, and errors is left untouched.
        if (!averageInEachCell) {
            s->pairValues(list, X, Y, range, JX ? &*JX : nullptr, JY ? &*JY : nullptr, clusters);
            return;
        }
        EventEnsemblePairList tmp;
        s->pairValues(tmp, X, Y, range, JX ? &*JX : nullptr, JY ? &*JY : nullptr, clusters);
        for (const auto& p : tmp) {
            vx.push_back(p.x);
            vy.push_back(p.y);
        }
    }
    // The X element's error bar type is used for both axes. Type 0 adds a point but no error
    // entry.
    const int t = X.errorBarTypeOf();
    const MeanAndError mx = meanAndError(vx, t), my = meanAndError(vy, t);
    list.push_back({mx.mean, my.mean, this});
    if (t != 0 && errors)
        errors->push_back({mx.error, my.error});
}

void EventEnsembleCell::addWaveformsTo(EventEnsembleWaveformLists& lists, std::int64_t index, vec2<double> range,
                                       bool averageInEachCell, vec2<double> disp, vec2<int> clusters) const
{
    EventEnsembleDetectSet* s = detectSet(index);
    EventEnsembleWaveformLists tmp;
    // When averaging, the waveforms go to a temporary list first, so that averageWaveforms() sees
    // only this cell's traces and not those already in lists from other cells.
    EventEnsembleWaveformLists& target = averageInEachCell ? tmp : lists;
    for (const auto& c : channels)
        c.second->addWaveformsTo(target, s, range, disp, clusters);
    if (averageInEachCell) {
        EventEnsemble* e = ensemble();
        averageWaveforms(lists, tmp, e && e->plot1 ? e->plot1->errorBarType : 0, this);
    }
}

std::string EventEnsembleCell::textTitleWithDelimiter(const std::string& d, std::int64_t index) const
{
    EventEnsembleDetectSet* s = detectSet(index);
    // The title holds nine delimiters before the set's own columns, and textPrefixWithDelimiter()
    // writes nine as well. Add or remove a column in both, or the headings shift against the
    // values.
    return stringf("Roi%@%@left (pix)%@top (pix)%@width (pix)%@height (pix)%@left (µm)%@top (µm)%@width (µm)%@height "
                   "(µm)%@%@",
                   std::string(isOval() ? " (oval)" : ""), d, d, d, d, d, d, d, d, d,
                   s ? s->textTitleWithDelimiter(d) : std::string());
}

std::string EventEnsembleCell::textPrefixWithDelimiter(const std::string& d, bool averageInEachExp) const
{
    const rectT<double> P = roiPix(), U = roiUm();
    std::string pix, um;
    // Blank fields still write their three inner delimiters, which keeps the columns aligned when
    // the rectangle is absent or the row stands for a whole experiment.
    if (averageInEachExp || int(P.s.x) <= 0)
        pix = stringf("%@%@%@", d, d, d);
    else
        pix = stringf("%d%@%d%@%d%@%d", int(P.o.x), d, int(P.o.y + (P.s.y < 0 ? P.s.y : 0)), d, int(P.s.x), d,
                      int(std::fabs(P.s.y)));
    // A negative height means the rectangle extends upwards from its origin, so the top is origin
    // plus height: y 50 with height -20 prints as top 30, height 20. The pixel branch does the
    // same.
    if (averageInEachExp || U.s.x <= 0)
        um = stringf("%@%@%@", d, d, d);
    else
        um = stringf("%f%@%f%@%f%@%f", U.o.x, d, U.s.y > 0 ? U.o.y : U.o.y + U.s.y, d, U.s.x, d, std::fabs(U.s.y));
    // This label counts from 0, while the fallback name and the menu title count from 1.
    const std::string label = averageInEachExp ? std::string("-") : stringf("%ld", long(roiID()));
    return stringf("%@%@%@%@%@%@", label, d, pix, d, um, d);
}

std::vector<std::string> EventEnsembleCell::textWithDelimiter(const std::string& d, std::int64_t index,
                                                              std::int64_t periodIndex, bool averageInEachCell) const
{
    std::vector<std::string> rows;
    EventEnsembleDetectSet* s = detectSet(index);
    if (!s)
        return rows;
    // Each row from the set repeats the cell's prefix, so every row can stand alone in a table. A
    // missing set gives no rows at all.
    const std::string prefix = textPrefixWithDelimiter(d, false);
    for (const std::string& r : s->textWithDelimiter(d, index, periodIndex, averageInEachCell))
        rows.push_back(prefix + r);
    return rows;
}

void EventEnsembleCell::removeObjects(const std::vector<const EventEnsembleBase*>& list)
{
    for (auto& c : channels)
        c.second->removeObjects(list);
    // Only channels named in the list are erased. One that has lost all its sets stays, keeps its
    // trace, and merely drops out of effectiveChannels().
    std::erase_if(channels, [&](const std::pair<std::string, std::unique_ptr<EventEnsembleChan>>& c) {
        return std::find(list.begin(), list.end(), c.second.get()) != list.end();
    });
}

std::int64_t EventEnsembleCell::numberOfChildren() const
{
    std::vector<EventEnsembleChan*> E = effectiveChannels();
    if (E.empty())
        return 0;
    // Mirrors the channel's rule one level up: a sole channel with detect sets is skipped and its
    // children are shown directly. child() has to make the same choice.
    if (E.size() >= 2)
        return std::int64_t(E.size());
    return E.front()->numberOfChildren();
}

EventEnsembleBase* EventEnsembleCell::child(std::int64_t i) const
{
    std::vector<EventEnsembleChan*> E = effectiveChannels();
    if (E.empty())
        return nullptr;
    if (E.size() >= 2)
        return i >= 0 && i < std::int64_t(E.size()) ? E[std::size_t(i)] : nullptr;
    return E.front()->child(i);
}

std::optional<std::string> EventEnsembleCell::outlineViewString(std::string_view column) const
{
    if (column == "title") {
        if (!roiInfo.isDictionary() || roiInfo.size() == 0)
            return name();
        const rectT<double> r = roiPix();
        // Negative sizes are turned into a top left corner and positive extents: origin (100,80)
        // with size (20,-10) prints as "100,70/20,10". If either size is 0, only the position is
        // printed.
        const double x = r.s.x > 0 ? r.o.x : r.o.x + r.s.x, y = r.s.y > 0 ? r.o.y : r.o.y + r.s.y;
        std::string rect;
        if (r.s.x != 0 && r.s.y != 0)
            rect = stringf("%ld%c%ld%c%ld%c%ld", long(x), ',', long(y), '/', long(std::fabs(r.s.x)), ',',
                           long(std::fabs(r.s.y)));
        else
            rect = stringf("%.0f,%.0f", x, y);
        // The number shown is the roiID stored in roiInfo plus one, not the position that roiID()
        // works out.
        return stringf("%@ %d(%@)%s", name(), int(roiInfo.get("roiID").longLongValue() + 1), rect,
                       isOval() ? " oval" : "");
    }
    if (column == "allEnd" || column == "end1" || column == "end2" || column == "end3") {
        std::vector<EventEnsembleChan*> E = effectiveChannels();
        // With two or more channels no single value fits the cell's row, so it is left empty.
        if (E.size() == 1)
            return E.front()->outlineViewString(column);
    }
    return std::nullopt;
}

void EventEnsembleCell::setObjectValue(const std::string& value, std::string_view column)
{
    if (column != "title")
        return;
    setName(value);
    // The plots are refreshed after the name is stored, so that they are redrawn with the new one.
    if (EventEnsemble* e = ensemble(); e && e->ensembleController)
        e->ensembleController->updatePlots();
}

std::string EventEnsembleCell::outlineViewToolTip(std::string_view column) const
{
    if (column != "allEnd" && column != "end1" && column != "end2" && column != "end3")
        return std::string();
    std::vector<EventEnsembleChan*> E = effectiveChannels();
    return E.size() == 1 ? E.front()->outlineViewToolTip(column) : std::string();
}

std::string EventEnsembleCell::menuItemTitlePrefix() const
{
    return stringf("roi %d", int(roiID() + 1));
}

std::string EventEnsembleCell::textOut() const
{
    EventEnsemble* e = ensemble();
    if (!e || !exp)
        return std::string();
    std::string out;
    // One table per detect set of the ensemble: a title line, the rows of each period in turn,
    // then an empty line. The experiment's prefix goes in front of the cell's own.
    for (std::int64_t i = 0; i < e->detectSetN(); ++i) {
        out += exp->textTitleWithDelimiter("\t", i) + "\n";
        for (std::int64_t j = 0; j < e->periodN(); ++j) {
            const std::string p = exp->textPrefixWithDelimiter("\t", i, j);
            for (const std::string& row : textWithDelimiter("\t", i, j, false))
                out += stringf("%@%@\n", p, row);
        }
        out += "\n";
    }
    return out;
}

void EventEnsembleCell::eventDetectParamsToLog() const
{
    for (const auto& c : channels)
        c.second->eventDetectParamsToLog();
}

kv::Value EventEnsembleCell::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsembleCell");
    kv::Value ch = kv::Value::dictionary();
    for (const auto& [k, c] : channels)
        ch.set(k, c->encode());
    o.set("channels", ch);
    // roiInfo is written only when it has content, and decode() leaves the member at its default
    // when the key is missing.
    if (roiInfo.isDictionary() && roiInfo.size() > 0)
        o.set("roiInfo", roiInfo);
    return o;
}

std::unique_ptr<EventEnsembleCell> EventEnsembleCell::decode(const kv::Value& object, std::string& error)
{
    if (kv::archive::keyedClassName(object) != "EventEnsembleCell") {
        error = "a cell of the ensemble is not a cell object";
        return nullptr;
    }
    auto c = std::make_unique<EventEnsembleCell>();
    const kv::Value& channels = kv::archive::field(object, "channels");
    // A "channels" dictionary marks the present layout. setChannel() also sets each channel's back
    // pointer to the cell; exp is not set here, so the owner has to link it.
    if (channels.isDictionary()) {
        for (const kv::Entry& e : channels.entries()) {
            auto ch = EventEnsembleChan::decode(e.second, error);
            if (!ch)
                return nullptr;
            c->setChannel(e.first, std::move(ch));
        }
    } else {
        // Older documents: the detect sets of the one main channel, and the
        // traces of further channels under "waveformF32<separator><id>".
        auto M = std::make_unique<EventEnsembleChan>();
        for (const kv::Value& s : kv::archive::field(object, "detectSets").items()) {
            auto set = EventEnsembleDetectSet::decode(s, error);
            if (!set)
                return nullptr;
            // These sets do not pass through EventEnsembleChan::decode(), so their back pointer is
            // set by hand.
            set->chan = M.get();
            M->detectSets.push_back(std::move(set));
        }
        // The raw pointer is taken before the unique_ptr is moved from. It stays good afterwards
        // because only the ownership moves.
        EventEnsembleChan* main = M.get();
        c->setChannel("main plot", std::move(M));
        const kv::Value& D = kv::archive::field(object, "dict");
        // The id is set even when no trace is found. No name is stored, so the channel's title
        // falls back to "main plot".
        main->dict = kv::Value::dictionaryOf({{"dataTypeID", "main plot"}});
        if (D.isDictionary()) {
            for (const kv::Entry& e : D.entries()) {
                if (e.first == "waveformF32") {
                    main->dict = kv::Value::dictionaryOf({{"dataTypeID", "main plot"}, {"waveformF32", e.second}});
                } else if (e.first.rfind("waveformF32", 0) == 0 && e.first.size() > 12) {
                    // "waveformF32" is 11 characters and the separator one more, so the id starts
                    // at 12: "waveformF32-ch2" gives "ch2". The size test above rules out an empty
                    // id. These channels hold a trace but no detect sets.
                    const std::string id = e.first.substr(12);
                    auto ch = std::make_unique<EventEnsembleChan>();
                    ch->dict = kv::Value::dictionaryOf({{"dataTypeID", id}, {"waveformF32", e.second}});
                    c->setChannel(id, std::move(ch));
                }
            }
        }
    }
    const kv::Value& roi = kv::archive::field(object, "roiInfo");
    // The copy is made mutable because setName() writes into it later.
    if (roi.isDictionary())
        c->roiInfo = roi.withMutability(true);
    return c;
}
