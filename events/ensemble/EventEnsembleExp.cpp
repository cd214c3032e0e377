/*
 * Holds one recording's cells together with its period boundaries and frame times, and pools their
 * values, pairs, waveforms and text rows for plots and export. A request names a period by index;
 * periodRangeSec turns it into seconds, cells that fail the frequency filter are skipped in the
 * pooling methods, and the rest append to the caller's list or to a local one that is then reduced
 * to a single entry for the experiment. The filter uses its own period, chosen by the ensemble,
 * independent of the period being plotted. Cells reach the shared frame times through their exp
 * pointer, so adopt() has to run after the cells are filled in.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "foundation/stringf.h"
#include "numeric/eventDetect.h"
#include "platform/keyed_archive.h"

// Marks the frames not yet acquired, plus those the callback reports, and turns the marks into
// runs. With frameCount 10 and currentFrameCount 8, frames 8 and 9 are marked whatever the
// callback says; it is not called for them. An empty callback is allowed, and a negative
// frameCount counts as zero.
std::vector<vec2<long long>> sequenceGapFrames(std::int64_t frameCount, std::int64_t currentFrameCount,
                                               const std::function<bool(std::int64_t)>& segmentMarked)
{
    std::vector<bool> marked(static_cast<std::size_t>(std::max<std::int64_t>(0, frameCount)));
    for (std::int64_t i = 0; i < frameCount; ++i)
        marked[std::size_t(i)] = i >= currentFrameCount || (segmentMarked && segmentMarked(i));
    return gapRuns(marked);
}

// Builds an experiment with one cell from a finished detection.
EventEnsembleExp::EventEnsembleExp(const EventDetect& d)
{
    name = d.sourceName();
    cells.push_back(std::make_unique<EventEnsembleCell>(d));
    totalDurationSec = d.durationSec();
    const std::int64_t first = std::max<std::int64_t>(0, d.rangeFirst);
    const std::int64_t last = std::min(d.rangeLast, d.pointCount() - 1);
    // Indexed by absolute frame number, so entries before the detected range stay 0 instead of
    // being left out. A range of 100 to 599 gives 600 floats, the first 100 of them zero. Dropping
    // them would shift each event's frame lookup.
    std::vector<float> lapse(std::size_t(std::max<std::int64_t>(0, last + 1)), 0.0f);
    // Divided by 1000 because times are kept in seconds here.
    for (std::int64_t i = first; i <= last; ++i)
        lapse[std::size_t(i)] = float(d.timeForSample(i) / 1000);
    EventDetect::ParamRecord record{};
    d.paramsToRecord(record.data(), true);
    dict = kv::Value::dictionary();
    dict.set("lapseArrayF32", dataOfFloats(lapse.data(), lapse.size()));
    dict.set("eventDetectCondition", kv::Value::data(record.data(), record.size()));
    adopt();
}

// Points each cell back to this object. Cells added later, or handed to another experiment, need
// it to run again, or their events would miss the frame times or read those of the wrong
// experiment.
void EventEnsembleExp::adopt()
{
    for (auto& c : cells)
        c->exp = this;
}

// periods stores the end of each period except the last, which runs to totalDurationSec. With
// periods {60, 120} and a total of 300, index 0 gives {0, 60}, index 1 gives {60, 120} and, where
// the index is valid, 2 gives {120, 300}. An invalid index gives {0, 0}.
vec2<double> EventEnsembleExp::periodRangeSec(std::int64_t i) const
{
    if (!isPeriodIndexValid(i))
        return {0, 0};
    const std::int64_t count = std::int64_t(periods.size());
    const double start = i >= 1 ? periods[std::size_t(i - 1)] : 0.0;
    double end = i >= 0 && i < count ? periods[std::size_t(i)] : 0.0;
    // A stored end of 0 means not set, so the period extends to the end of the recording.
    if (end <= 0)
        end = totalDurationSec;
    return {start, end};
}

// Finds the period holding a time. With periods {60, 120} and a total of 300, 60 gives 0 because
// the first match wins on a shared boundary, 150 gives 2 and 301 gives -1.
std::int64_t EventEnsembleExp::periodIdx(double t) const
{
    double prev = 0;
    for (std::size_t k = 0; k < periods.size(); ++k) {
        const double b = periods[k];
        // The second half handles a boundary that is not above the one before it, by testing the
        // interval with its ends swapped.
        if ((b > prev && prev <= t && t <= b) || (b <= prev && b <= t && t <= prev))
            return std::int64_t(k);
        prev = b;
    }
    return t <= totalDurationSec ? std::int64_t(periods.size()) : -1;
}

// Gaps before index i are filled with 0, which periodRangeSec reads as an end that is not set.
// Setting 120 at index 1 of an empty list leaves {0, 120}. A negative index is ignored.
void EventEnsembleExp::setPeriod(double x, std::int64_t i)
{
    if (i < 0)
        return;
    while (std::int64_t(periods.size()) <= i)
        periods.push_back(0);
    periods[std::size_t(i)] = x;
}

// Without an ensemble the filter falls back to the first period.
vec2<double> EventEnsembleExp::freqFilterPeriodRange() const
{
    return periodRangeSec(ensemble ? ensemble->freqFilterWhichPeriod() : 0);
}

// The span views the bytes inside dict, so it must not be kept across a change to "lapseArrayF32".
std::span<const float> EventEnsembleExp::allLapSec() const
{
    return floatsOf(dict.get("lapseArrayF32"));
}

double EventEnsembleExp::averagedFrameRateSec() const
{
    std::span<const float> l = allLapSec();
    if (l.empty())
        return 0;
    return double(l.back() / float(l.size() + 1));
}

// Turns the stored frame pairs into times in seconds. Missing records or missing frame times give
// an empty list.
std::vector<vec2<double>> EventEnsembleExp::gapPeriodsSec() const
{
    std::vector<vec2<double>> out;
    const kv::Bytes* b = dict.get("eventDetectGapFrameList").asData();
    std::span<const float> lapse = allLapSec();
    if (!b || b->size() < 16 || lapse.empty())
        return out;
    const long long n = (long long)lapse.size();
    // Frame numbers come from stored data and may be out of range; those read as 0 seconds.
    auto at = [&](long long i) { return i >= 0 && i < n ? double(lapse[std::size_t(i)]) : 0.0; };
    // Whole 16-byte records only; every index is checked against the frame times.
    for (std::size_t i = 0; i + 16 <= b->size(); i += 16) {
        // Copied out instead of cast, since the byte buffer need not be aligned for 64-bit
        // integers.
        std::int64_t v[2];
        std::memcpy(v, b->data() + i, 16);
        // A gap lasts until the frame after its last one, except at the end of the recording,
        // where no such frame exists. With 100 frames, {10, 19} spans the times of frames 10 to
        // 20, while {90, 99} ends at frame 99.
        const long long endIndex = v[1] == n - 1 ? v[1] : v[1] + 1;
        out.push_back({at(v[0]), at(endIndex)});
    }
    return out;
}

// The cell stays owned by the experiment; the pointer is valid until that cell is removed.
EventEnsembleCell* EventEnsembleExp::objectAtIndex(std::int64_t i) const
{
    return i >= 0 && i < std::int64_t(cells.size()) ? cells[std::size_t(i)].get() : nullptr;
}

std::vector<std::string> EventEnsembleExp::holdingWaveformDataTypeIDs() const
{
    return cells.empty() ? std::vector<std::string>() : cells.front()->holdingWaveformDataTypeIDs();
}

// Matches by address. Listed cells are destroyed first, after which the list may hold addresses of
// freed cells, so the code that receives it next may compare them but not dereference them.
void EventEnsembleExp::removeObjects(const std::vector<const EventEnsembleBase*>& list)
{
    std::erase_if(cells, [&](const std::unique_ptr<EventEnsembleCell>& c) {
        return std::find(list.begin(), list.end(), c.get()) != list.end();
    });
    for (auto& c : cells)
        c->removeObjects(list);
}

// ---------------------------------------------------------------- pooling

void EventEnsembleExp::addValuesToList(EventEnsembleValueList& list, const EventEnsemblePlot& plot,
                                       std::int64_t periodIndex, bool averageInEachCell, bool averageInEachExp,
                                       bool exactAllEvents, vec2<int> clusters, std::uint64_t* mc) const
{
    const bool isDistance = plot.plotType == "distanceUm" || plot.plotType == "distancePix";
    const bool isCV = plot.subPlotType && *plot.subPlotType == "CVinExp";
    EventEnsembleValueList local;
    // These three modes need the whole set of values before they can add anything, so they collect
    // locally; otherwise the cells write straight into the caller's list.
    EventEnsembleValueList& target = averageInEachExp || isDistance || isCV ? local : list;
    // The first period is handed to the cells as the base range, whichever period is being
    // plotted.
    const vec2<double> range = periodRangeSec(periodIndex), base = periodRangeSec(0);
    const vec2<double> filterRange = freqFilterPeriodRange();
    std::vector<const EventEnsembleCell*> noted;
    EventEnsembleValueList distances;
    for (const auto& c : cells) {
        if (!c->freqFilterForPeriodRangeSec(filterRange, clusters))
            continue;
        c->addValuesToList(target, plot, range, base, averageInEachCell, exactAllEvents, clusters, mc);
        if (isDistance && !local.empty()) {
            // The cell's entry counts its values in the period; one or more make it take part.
            if (local.back().value > 0)
                noted.push_back(c.get());
            // Emptied after each cell so that back() above refers to the cell just processed and
            // not to an earlier one.
            local.clear();
        }
    }
    // Values are narrowed to float before summing and the mean is narrowed again. An empty list
    // gives 0, so an averaged experiment without values still adds a 0 entry.
    auto mean32 = [](const EventEnsembleValueList& v) {
        double s = 0;
        for (const auto& x : v)
            s += float(x.value);
        return v.empty() ? 0.0 : double(float(s / double(v.size())));
    };
    if (isCV) {
        // The variation needs at least two values; with fewer, nothing is added. It is the
        // population standard deviation divided by the mean: values 2 and 4 give s = 6 and q = 20,
        // a variance of (20 - 18) / 2 = 1 and a result of 1 / 3.
        if (local.size() > 1) {
            double s = 0, q = 0;
            for (const auto& x : local) {
                const double f = float(x.value);
                s += f;
                q += f * f;
            }
            const double n = double(local.size());
            // Rounding can push the variance of nearly equal values slightly below zero; max()
            // keeps the square root from returning NaN.
            list.push_back({double(float(std::sqrt(std::max(0.0, (q - s * s / n) / n)) / (s / n))), nullptr, -1,
                            nullptr});
        }
        return;
    }
    if (isDistance) {
        const bool um = plot.plotType == "distanceUm";
        // Starting b after a takes each pair of cells once and skips a cell's distance to itself,
        // so 4 cells give at most 6 distances.
        for (std::size_t a = 0; a < noted.size(); ++a)
            for (std::size_t b = a + 1; b < noted.size(); ++b) {
                const rectT<double> ra = um ? noted[a]->roiUm() : noted[a]->roiPix();
                const rectT<double> rb = um ? noted[b]->roiUm() : noted[b]->roiPix();
                // A region of zero width is taken as having no position, and its pairs are left
                // out.
                if (ra.s.x == 0 || rb.s.x == 0)
                    continue;
                // Distances run between region centres, origin plus half the size. Two 10 by 10
                // regions at (0, 0) and (30, 40) have centres (5, 5) and (35, 45), which are 50
                // apart.
                const double dx = rb.o.x + rb.s.x / 2 - ra.o.x - ra.s.x / 2;
                const double dy = rb.o.y + rb.s.y / 2 - ra.o.y - ra.s.y / 2;
                EventEnsembleEventValueT v{double(float(std::sqrt(dx * dx + dy * dy))), nullptr, -1, nullptr};
                (averageInEachExp ? distances : list).push_back(v);
            }
        if (averageInEachExp)
            list.push_back({mean32(distances), nullptr, -1, nullptr});
        return;
    }
    if (averageInEachExp)
        list.push_back({mean32(local), nullptr, -1, nullptr});
}

// Gives one point per experiment when averaging, otherwise whatever the cells add. Unlike
// addValuesToList, an experiment without pairs adds nothing.
void EventEnsembleExp::pairValues(EventEnsemblePairList& list, EventEnsembleErrorList* errors,
                                  const EventEnsemblePlotElement& x, const EventEnsemblePlotElement& y,
                                  std::int64_t periodIndex, bool averageInEachCell, bool averageInEachExp,
                                  vec2<int> clusters) const
{
    EventEnsemblePairList local;
    EventEnsemblePairList& target = averageInEachExp ? local : list;
    // When averaging, the cells' own error bars are suppressed; they would not match the single
    // point added below.
    EventEnsembleErrorList* errs = averageInEachExp ? nullptr : errors;
    const vec2<double> range = periodRangeSec(periodIndex), base = periodRangeSec(0);
    const vec2<double> filterRange = freqFilterPeriodRange();
    for (const auto& c : cells)
        if (c->freqFilterForPeriodRangeSec(filterRange, clusters))
            c->pairValues(target, errs, x, y, range, base, averageInEachCell, clusters);
    if (!averageInEachExp || local.empty())
        return;
    std::vector<double> vx, vy;
    for (const auto& p : local) {
        vx.push_back(p.x);
        vy.push_back(p.y);
    }
    // The x element's error bar type is used for both axes. Type 0 adds no error entry.
    const int t = x.errorBarTypeOf();
    const MeanAndError mx = meanAndError(vx, t, true), my = meanAndError(vy, t, true);
    list.push_back({mx.mean, my.mean, this});
    if (t != 0 && errors)
        errors->push_back({mx.error, my.error});
}

// When averaging, the cells' waveforms are gathered locally and handed to averageWaveforms, which
// receives the caller's list. The error bar type comes from the ensemble's first plot, or is 0
// without one.
void EventEnsembleExp::addWaveformsTo(EventEnsembleWaveformLists& lists, std::int64_t detectSetIndex,
                                      std::int64_t periodIndex, bool averageInEachCell, bool averageInEachExp,
                                      vec2<double> disp, vec2<int> clusters) const
{
    EventEnsembleWaveformLists local;
    EventEnsembleWaveformLists& target = averageInEachExp ? local : lists;
    const vec2<double> range = periodRangeSec(periodIndex), filterRange = freqFilterPeriodRange();
    for (const auto& c : cells)
        if (c->freqFilterForPeriodRangeSec(filterRange, clusters))
            c->addWaveformsTo(target, detectSetIndex, range, averageInEachCell, disp, clusters);
    if (averageInEachExp)
        averageWaveforms(lists, local, ensemble && ensemble->plot1 ? ensemble->plot1->errorBarType : 0, this);
}

// Counts over all cells: the frequency filter used for pooling is not applied here, and
// applyFilters is only passed down to the cells.
std::int64_t EventEnsembleExp::eventNduring(vec2<double> range, std::int64_t detectSetIndex, bool applyFilters,
                                            vec2<int> clusters) const
{
    std::int64_t n = 0;
    for (const auto& c : cells)
        n += c->eventNduring(range, detectSetIndex, applyFilters, clusters);
    return n;
}

// The first non-empty title among the cells is used; cells that lack this detect set are passed
// over.
std::string EventEnsembleExp::yunitTitle(std::int64_t detectSetIndex) const
{
    for (const auto& c : cells)
        if (EventEnsembleDetectSet* s = c->detectSet(detectSetIndex); s && !s->yunitTitle.empty())
            return s->yunitTitle;
    return std::string();
}

// Names the three columns that textPrefixWithDelimiter fills, in the same order and with a
// delimiter at the end. Change both together or the headings no longer fit the rows.
std::string EventEnsembleExp::textTitlePrefixWithDelimiter(const std::string& d) const
{
    return stringf("exp%@plot type%@period%@", d, d, d);
}

std::string EventEnsembleExp::textTitleWithDelimiter(const std::string& d, std::int64_t detectSetIndex) const
{
    std::string t = textTitlePrefixWithDelimiter(d);
    if (!cells.empty())
        t += cells.front()->textTitleWithDelimiter(d, detectSetIndex);
    return t;
}

std::string EventEnsembleExp::textPrefixWithDelimiter(const std::string& d, std::int64_t detectSetIndex,
                                                      std::int64_t periodIndex) const
{
    const vec2<double> r = periodRangeSec(periodIndex);
    return stringf("%@%@%@%@%@ (%.0f-%.0f s)%@", name, d,
                   ensemble ? ensemble->eventSetName(detectSetIndex) : std::string(), d,
                   ensemble ? ensemble->periodName(periodIndex) : std::string(), r.x, r.y, d);
}

// Gives the rows for one detect set and one period, each starting with the experiment's prefix.
// Averaging over the experiment reduces them to one row of column means, and that row is written
// even if no cell contributes numbers.
std::vector<std::string> EventEnsembleExp::textWithDelimiter(const std::string& d, std::int64_t detectSetIndex,
                                                             std::int64_t periodIndex, bool averageInEachCell,
                                                             bool averageInEachExp) const
{
    std::vector<std::string> rows;
    if (cells.empty())
        return rows;
    const std::string prefix = textPrefixWithDelimiter(d, detectSetIndex, periodIndex);
    const vec2<double> filterRange = freqFilterPeriodRange();
    if (!averageInEachExp) {
        for (const auto& c : cells)
            if (c->freqFilterForPeriodRangeSec(filterRange, {0, 0}))
                for (const std::string& r : c->textWithDelimiter(d, detectSetIndex, periodIndex, averageInEachCell))
                    rows.push_back(prefix + r);
        return rows;
    }
    std::vector<double> sum;
    // Rows may differ in length, so each column has its own count. Rows {1, 2} and {3} give sums
    // {4, 2} and counts {2, 1}, hence means 2 and 2.
    std::vector<std::int64_t> count;
    const vec2<double> range = periodRangeSec(periodIndex);
    for (const auto& c : cells) {
        if (!c->freqFilterForPeriodRangeSec(filterRange, {0, 0}))
            continue;
        EventEnsembleDetectSet* s = c->detectSet(detectSetIndex);
        if (!s)
            continue;
        for (const std::vector<double>& row : s->valuesForTextDuring(range, averageInEachCell))
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (sum.size() <= i) {
                    sum.resize(i + 1, 0);
                    count.resize(i + 1, 0);
                }
                sum[i] += row[i];
                ++count[i];
            }
    }
    // The first cell supplies the label columns for the averaged row, whether or not it passed the
    // filter.
    std::string row = prefix + cells.front()->textPrefixWithDelimiter(d, true);
    for (std::size_t i = 0; i < sum.size(); ++i)
        row += stringf("%@%f", d, count[i] ? sum[i] / double(count[i]) : 0.0);
    rows.push_back(row);
    return rows;
}

// Writes a title line for each detect set, followed by its rows for all periods in turn, without
// averaging. The result is empty without an ensemble or detect sets, which textToClipboard takes
// as nothing to copy.
std::string EventEnsembleExp::textOut() const
{
    if (!ensemble || ensemble->detectSetN() < 1)
        return std::string();
    std::string out;
    for (std::int64_t i = 0; i < ensemble->detectSetN(); ++i) {
        out += textTitleWithDelimiter("\t", i) + "\n";
        for (std::int64_t j = 0; j < ensemble->periodN(); ++j)
            for (const std::string& r : textWithDelimiter("\t", i, j, false, false))
                out += stringf("%@\n", r);
    }
    return out;
}

// The first cell stands for the experiment; the parameters of other cells are not logged.
void EventEnsembleExp::eventDetectParamsToLog() const
{
    if (!cells.empty())
        cells.front()->eventDetectParamsToLog();
}

std::optional<std::string> EventEnsembleExp::outlineViewString(std::string_view column) const
{
    if (column == "title")
        return stringf("%@ (roi# %d)", name, int(cells.size()));
    const int p = column == "end1" ? 0 : column == "end2" ? 1 : column == "end3" ? 2 : -2;
    if (p >= 0) {
        // A dash marks a period this experiment does not have. For the last period the column
        // shows the total duration, because periodRangeSec supplies it.
        if (!isPeriodIndexValid(p))
            return std::string("-");
        return stringf("%.0fs", periodRangeSec(p).y);
    }
    if (column == "allEnd")
        return stringf("%.0fs", totalDurationSec);
    return std::nullopt;
}

// Accepts edits of the name and of the three period ends; other columns are ignored. Only a
// changed period end redraws the plots, since it changes which events are pooled.
void EventEnsembleExp::setObjectValue(const std::string& value, std::string_view column)
{
    if (column == "title") {
        name = value;
        return;
    }
    const int p = column == "end1" ? 0 : column == "end2" ? 1 : column == "end3" ? 2 : -2;
    if (p < 0)
        return;
    setPeriod(kv::Value(value).doubleValue(), p);
    if (ensemble && ensemble->ensembleController)
        ensemble->ensembleController->updatePlots();
}

// The keys must match those read in decode. The links to the ensemble and from cells to this
// object are not stored; decode restores the latter through adopt().
kv::Value EventEnsembleExp::encode() const
{
    kv::Value o = kv::archive::keyedObject("EventEnsembleExp");
    kv::Value list = kv::Value::array();
    for (const auto& c : cells)
        list.append(c->encode());
    o.set("cells", list);
    kv::Value p = kv::Value::array();
    for (double b : periods)
        p.append(kv::Value(b));
    o.set("periods", p);
    o.set("name", name);
    o.set("totalDurationSec", totalDurationSec);
    if (!dict.isNull())
        o.set("dict", dict);
    return o;
}

// One cell that fails to decode fails the whole experiment, with its message left in error. A name
// that is not a string leaves the default in place.
std::unique_ptr<EventEnsembleExp> EventEnsembleExp::decode(const kv::Value& object, std::string& error)
{
    if (kv::archive::keyedClassName(object) != "EventEnsembleExp") {
        error = "an experiment of the ensemble is not an experiment object";
        return nullptr;
    }
    auto x = std::make_unique<EventEnsembleExp>();
    for (const kv::Value& c : kv::archive::field(object, "cells").items()) {
        auto cell = EventEnsembleCell::decode(c, error);
        if (!cell)
            return nullptr;
        x->cells.push_back(std::move(cell));
    }
    for (const kv::Value& b : kv::archive::field(object, "periods").items())
        x->periods.push_back(b.doubleValue());
    if (const std::string* n = kv::archive::field(object, "name").asString())
        x->name = *n;
    x->totalDurationSec = kv::archive::field(object, "totalDurationSec").doubleValue();
    const kv::Value& d = kv::archive::field(object, "dict");
    // Made mutable because entries may be set in it later; anything but a dictionary is ignored.
    if (d.isDictionary())
        x->dict = d.withMutability(true);
    // Where the dictionary names a waveform, the placeholder id "main plot" is replaced by that
    // name. The break leaves the channel loop alone, so one channel is changed in each cell.
    if (const std::string* w = x->dict.get("waveformPlotId").asString())
        for (auto& c : x->cells)
            for (auto& [id, ch] : c->channels)
                if (ch->dataTypeID() == "main plot") {
                    ch->dict = ch->dict.withMutability(true);
                    ch->dict.set("dataTypeID", *w);
                    break;
                }
    // Runs last, when all cells are in place; before it their exp pointers do not lead to this
    // experiment.
    x->adopt();
    return x;
}

int EventEnsembleExp::archive(kv::Bytes& out, std::string* error) const
{
    return kv::archive::encode(encode(), out, error);
}

// Both failures, unreadable bytes and a wrong object inside them, return null; the decoder in
// question is given error to describe the cause.
std::unique_ptr<EventEnsembleExp> EventEnsembleExp::unarchive(const kv::Bytes& bytes, std::string& error)
{
    kv::Value root;
    if (kv::archive::decode(bytes, root, &error) != 0)
        return nullptr;
    return decode(root, error);
}
