/*
 * Turns the events of an experiment's cells into spike trains, pairs each cell with each later
 * cell, and builds the correlation table from the pairs. Trains are cut at recording gaps first,
 * so that a pair is correlated segment by segment and then summed. The settings live in a
 * dictionary copied from the ensemble on first use; edits reach the ensemble only through
 * updateEnsembleParams. renew rebuilds the pairs and calculates them, while calc alone reuses the
 * trains with the current settings. Text and Igor export recalculate each pair before reading its
 * results.
 */
#include "events/ensemble/EventEnsembleCrossCorrelation.h"

#include <algorithm>

#include "bridges/Rscript.h"
#include "bridges/igor.h"
#include "foundation/stringf.h"

namespace {

// One cell's period cut into segments: spikes[k] and durations[k] (seconds) describe the same
// segment, so the two vectors must grow together. A cell without events still has its segments,
// each with an empty train.
struct CellSegments {
    std::string name;
    std::vector<std::vector<float>> spikes;
    std::vector<double> durations;
};

// Cuts the period at the gaps of at least two frame intervals; each segment
// takes the spikes within it, a spike on a boundary belonging to it.
CellSegments segmentsOfCell(const EventEnsembleCell& cell, const EventEnsembleExp& exp,
                            const EventEnsemblePlotElement& plot, std::int64_t periodIndex, bool exactAllEvents)
{
    CellSegments r;
    r.name = cell.name();
    const vec2<double> range = exp.periodRangeSec(periodIndex), base = exp.periodRangeSec(0);
    // The pairs compare event times. A main measure that is no time (the frequency the
    // window starts with, an amplitude) would be correlated as if it were one: the
    // events' peak times stand in for it.
    const bool isTime =
        plot.plotType == "lapseSec" || plot.plotType == "startSec" || plot.plotType == "startSlopeCrossBaseSec";
    EventEnsemblePlotElement peakTimes(plot.ensemble);
    peakTimes.plotType = "lapseSec";
    peakTimes.detectSetIndex = plot.detectSetIndex;
    EventEnsembleValueList values;
    cell.addValuesToList(values, isTime ? plot : peakTimes, range, base, false, exactAllEvents, kEnsembleAllClusters,
                         nullptr);
    std::vector<float> times;
    times.reserve(values.size());
    for (const auto& v : values)
        times.push_back(float(v.value));
    // addSegment walks the times once from front to back, so they have to be in ascending order.
    std::sort(times.begin(), times.end());
    // An empty or reversed period yields no segments at all, and pairLaps then skips the cell's
    // pairs.
    if (!(range.y > range.x))
        return r;
    const double frameInterval = exp.averagedFrameRateSec();
    std::size_t next = 0;
    // The position in times is shared between calls, so segments must be added in time order. The
    // first loop drops spikes that fall in the gap before the segment; the second takes those up
    // to and including its end.
    auto addSegment = [&](double from, double to) {
        std::vector<float> s;
        while (next < times.size() && times[next] < from)
            ++next;
        while (next < times.size() && times[next] <= to)
            s.push_back(times[next++]);
        r.spikes.push_back(std::move(s));
        r.durations.push_back(to - from);
    };
    // Example: period 0 to 100 s, frame interval 1 s, gaps 20 to 21.5 and 40 to 50. The first gap
    // is shorter than 2 s and is ignored; the second gives the segments 0 to 40 and 50 to 100.
    double segStart = range.x;
    for (const vec2<double>& gap : exp.gapPeriodsSec()) {
        if (gap.y - gap.x < 2 * frameInterval)
            continue;
        // A gap that ended before the segment starts does not cut it.
        if (gap.y <= segStart)
            continue;
        addSegment(segStart, std::min(gap.x, range.y));
        segStart = gap.y;
        // The gap reaches the end of the period, so no recording is left for a last segment.
        if (segStart >= range.y)
            return r;
    }
    addSegment(segStart, range.y);
    return r;
}

} // namespace

// Appends one sum for each pair of cells i < j of the experiment, without clearing out, so a cell
// is never paired with itself and no pair appears in both orders.
void pairLaps(SpikeTimingUnits& out, const EventEnsembleExp& exp, const EventEnsemblePlotElement& plot,
              std::int64_t periodIndex, bool exactAllEvents)
{
    std::vector<CellSegments> cells;
    for (const auto& c : exp.cells)
        cells.push_back(segmentsOfCell(*c, exp, plot, periodIndex, exactAllEvents));
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t j = i + 1; j < cells.size(); ++j) {
            const CellSegments &a = cells[i], &b = cells[j];
            // Empty here means no segments, not a silent cell: a cell without spikes still takes
            // part with empty trains.
            if (a.spikes.empty() || b.spikes.empty())
                continue;
            SpikeTimingSum* sum = nullptr;
            for (std::size_t k = 0; k < a.spikes.size() && k < b.spikes.size(); ++k) {
                SpikeTimingUnit t;
                t.set(exp.name.c_str(), a.name.c_str(), b.name.c_str(), std::int64_t(a.spikes[k].size()),
                      a.spikes[k].data(), a.durations[k], std::int64_t(b.spikes[k].size()), b.spikes[k].data());
                // The first segment becomes the sum's own data, and the sum has no children yet. A
                // pair with a single segment stays that way.
                if (k == 0) {
                    auto s = std::make_unique<SpikeTimingSum>();
                    s->assign(t);
                    s->pairName = stringf("%@-%@", a.name, b.name);
                    sum = s.get();
                    out.push_back(std::move(s));
                    continue;
                }
                // At the second segment the sum's own unit is copied in as the first child, so
                // that children hold every segment. Children are therefore either none or at least
                // two, which rowValue relies on.
                if (sum->children.empty())
                    sum->children.append(static_cast<const SpikeTimingUnit&>(*sum));
                sum->children.append(t);
            }
        }
}

// Clears out and fills it with the pairs of the given experiments in order. With tieSameName, a
// pair whose two names match an earlier one in the same order joins that sum; a-b and b-a stay
// apart.
void pairLaps(SpikeTimingUnits& out, const std::vector<const EventEnsembleExp*>& exps,
              const EventEnsemblePlotElement& plot, std::int64_t periodIndex, bool exactAllEvents, bool tieSameName)
{
    out.clear();
    for (const EventEnsembleExp* e : exps) {
        SpikeTimingUnits local;
        pairLaps(local, *e, plot, periodIndex, exactAllEvents);
        for (const auto& s : local) {
            SpikeTimingSum* tied = nullptr;
            if (tieSameName)
                for (const auto& t : out)
                    if (t->name1 == s->name1 && t->name2 == s->name2) {
                        tied = t.get();
                        break;
                    }
            if (tied) {
                // As with segments, the sum's own unit has to become its first child before
                // another is added, or it would be missing from the children.
                if (tied->children.empty())
                    tied->children.append(static_cast<const SpikeTimingUnit&>(*tied));
                tied->children.append(static_cast<const SpikeTimingUnit&>(*s));
                continue;
            }
            out.push_back(std::make_unique<SpikeTimingSum>(*s));
        }
    }
}

int spikeTimingPairToR(const SpikeTimingUnit& u)
{
    for (const auto& [name, train] : {std::pair{"raw.a", &u.train1}, std::pair{"raw.b", &u.train2}})
        if (!train->empty())
            if (const int st = rbridge::sendDoubles(name, train->data(), std::int64_t(train->size())); st != 0)
                return st;
    return 0;
}

// Sends the histogram as a wave and graphs it, then overlays the significant bins as two more
// waves. Returns 0 or the first failing status; waves sent before a failure are not withdrawn.
int spikeTimingExportToIgor(SpikeTimingUnit& u, const std::string& waveName, const SpikeTimingParams& p)
{
    u.calc(p);
    const auto& c = u.correlogram;
    const std::int64_t n = std::int64_t(c.histogram.size());
    igor::Wave w;
    // The x value of the first point is its bin's lower lag, in milliseconds.
    int st = igor::makeWave(w, waveName, c.histogram.data(), n, "", "msec", false, c.binWidth * 1000,
                            c.rangeStart * 1000, 0, 0);
    if (st == 0)
        st = igor::sendToIgor(w, true);
    const igor::TraceColor black{0, 0, 0}, red{251 / 255.0, 50 / 255.0, 50 / 255.0},
        pink{249 / 255.0, 160 / 255.0, 208 / 255.0};
    if (st == 0)
        st = igor::send(stringf("Display/N=%s %s", w.name.c_str(), w.name.c_str()) +
                        igor::modifyGraphSuffix(&w.name, "mode=5, hbFill=2", black, -1));
    // Without p-values, or for a cross-correlogram with no statistic chosen, the plain histogram
    // is the whole export.
    if (st != 0 || !((c.statType != 0 || u.isAuto) && !c.pValues.empty()))
        return st;
    // Both overlays are as long as the histogram, with zeros in the other bins, so they share its
    // x scale and line up with it. A count goes into one of them at most: p = 0.004 into verySig,
    // p = 0.03 into sig. A negative p marks nothing. An autocorrelogram starts at the zero-lag
    // bin.
    std::vector<std::int32_t> sig(std::size_t(n), 0), verySig(std::size_t(n), 0);
    for (std::int64_t i = u.isAuto ? std::max(c.zeroIndex, 0) : 0; i < n; ++i) {
        const std::int32_t count = std::int32_t(c.histogram[std::size_t(i)]);
        if (count == 0)
            continue;
        const float pv = c.pValueOfBin(i, u.isAuto);
        if (pv >= 0 && pv < 0.01f)
            verySig[std::size_t(i)] = count;
        else if (pv >= 0 && pv < 0.05f)
            sig[std::size_t(i)] = count;
    }
    for (const auto& [suffix, values, colour] :
         {std::tuple{"R", &sig, red}, std::tuple{"P", &verySig, pink}}) {
        igor::Wave s;
        st = igor::makeWave(s, waveName + suffix, values->data(), n, "", "msec", false, c.binWidth * 1000,
                            c.rangeStart * 1000, 0, 0);
        if (st == 0)
            st = igor::sendToIgor(s, true);
        if (st == 0)
            st = igor::send(igor::appendToGraphCommand(s.name, nullptr, false, "", colour, -1, "", false, ""));
        if (st != 0)
            return st;
    }
    // No trace is named, so Igor applies the style to all traces of the top graph, the overlays
    // included.
    return igor::send("ModifyGraph mode=5, hbFill=2, lsize=0");
}

// ---- the table's model ----

kv::Value& EventEnsembleCrossCorrelation::dict()
{
    if (!haveDict_) {
        haveDict_ = true;
        const kv::Value* stored = ensemble_ ? ensemble_->params.find("crossCorrelation") : nullptr;
        if (stored && stored->isDictionary()) {
            dict_ = stored->deepCopy().withMutability(true);
        } else {
            dict_ = kv::Value::dictionary();
            dict_.set("scaleMode", 0);
            dict_.set("dispRangeMs", 100);
            dict_.set("histBinMs", 5);
            dict_.set("statType", 0);
            dict_.set("burstFilterMs", 0.0);
            dict_.set("rowHeight", 20);
            dict_.set("asymmetryThres", 0.5);
            dict_.set("tieSameName", true);
        }
    }
    return dict_;
}

void EventEnsembleCrossCorrelation::updateEnsembleParams()
{
    // Settings that were never read cannot have changed, so the ensemble is left untouched.
    if (!haveDict_ || !ensemble_)
        return;
    if (!ensemble_->params.isDictionary())
        ensemble_->params = kv::Value::dictionary();
    ensemble_->params.set("crossCorrelation", dict_.deepCopy().withMutability(false));
}

SpikeTimingParams EventEnsembleCrossCorrelation::params()
{
    const kv::Value& d = dict();
    SpikeTimingParams p;
    p.logScale = d.get("scaleMode").intValue();
    p.statType = d.get("statType").intValue();
    // The dictionary holds milliseconds, the calculation takes seconds: a dispRangeMs of 100 gives
    // -0.1 to 0.1, a histBinMs of 5 gives 0.005.
    p.rangeStart = -d.get("dispRangeMs").doubleValue() * 0.001;
    p.rangeEnd = d.get("dispRangeMs").doubleValue() * 0.001;
    p.binWidth = d.get("histBinMs").doubleValue() * 0.001;
    p.burstFilter = d.get("burstFilterMs").doubleValue() * 0.001;
    return p;
}

double EventEnsembleCrossCorrelation::asymmetryThreshold() { return dict().get("asymmetryThres").doubleValue(); }

void EventEnsembleCrossCorrelation::renew(const EventEnsemblePlotElement& plot,
                                          const std::vector<const EventEnsembleExp*>& exps)
{
    // Destroys the old pairs, so pointers from an earlier selectedPairs must not be used after
    // this. The new pairs come from period 0. A change of tieSameName takes effect only here, not
    // in calc.
    sums.clear();
    pairLaps(sums, exps, plot, 0, false, dict().get("tieSameName").boolValue());
    calc();
}

void EventEnsembleCrossCorrelation::calc()
{
    const SpikeTimingParams p = params();
    for (auto& s : sums)
        s->calc(p);
}

kv::AttributedString EventEnsembleCrossCorrelation::rowValue(SpikeTimingUnit& u, int column)
{
    if (column == 101) {
        // A sum of several units shows its pair of cell names; a single unit, such as a child row,
        // shows its experiment.
        const auto* s = dynamic_cast<const SpikeTimingSum*>(&u);
        const std::string t = s && s->children.size() >= 2 ? stringf("%s-%s", s->name1.c_str(), s->name2.c_str())
                                                           : u.expName;
        return kv::AttributedString(t);
    }
    return u.columnText(column, params(), asymmetryThreshold());
}

std::vector<SpikeTimingUnit*> EventEnsembleCrossCorrelation::selectedPairs(
    const std::vector<SpikeTimingUnit*>& selection) const
{
    // An empty selection stands for the whole table. The pointers returned then still belong to
    // sums.
    if (!selection.empty())
        return selection;
    std::vector<SpikeTimingUnit*> all;
    for (const auto& s : sums)
        all.push_back(s.get());
    return all;
}

std::string EventEnsembleCrossCorrelation::copyAsText(const std::vector<SpikeTimingUnit*>& selection)
{
    std::string t = "spike pair\tSI\tCV5\tCV1\trange\tT\tb\tN\tJ\n";
    const SpikeTimingParams p = params();
    for (SpikeTimingUnit* u : selectedPairs(selection)) {
        u->calc(p);
        // The sync index reads the histogram and peak limits, so it has to follow calc.
        u->correlogram.syncIndex.compute(u->correlogram.histogram, u->correlogram.peakLow, u->correlogram.peakHigh);
        t += stringf("%@\n", u->text(0));
    }
    return t;
}

int EventEnsembleCrossCorrelation::toIgor(const std::vector<SpikeTimingUnit*>& selection,
                                          const std::string& documentName)
{
    const SpikeTimingParams p = params();
    const float bin = float(dict().get("histBinMs").doubleValue()), range = float(dict().get("dispRangeMs").doubleValue());
    for (SpikeTimingUnit* u : selectedPairs(selection)) {
        // With the default settings, document "doc" and pair "a-b" give "doc_a-b_5_100": bin
        // first, then range, both in milliseconds.
        const std::string name =
            stringf("%s_%s_%.0f_%.0f", documentName.c_str(), u->pairName.c_str(), double(bin), double(range));
        if (const int st = spikeTimingExportToIgor(*u, name, p); st != 0)
            return st;
    }
    return 0;
}

std::vector<EventEnsembleCrossCorrelation::MenuItem> EventEnsembleCrossCorrelation::menuItems()
{
    return {{"select all", "a"},
            {"deselect all", ""},
            {"copy", "c"},
            {"copy as text", ""},
            {"selected spike timing data send to Igor", ""},
            {"spike data pair to R", ""},
            {"correlation tau to clipboard", ""}};
}
