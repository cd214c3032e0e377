/*
 * Works out, without touching any widget, which columns an ensemble plot has, which bins its
 * histograms use and which items its parameter menus offer. histogramSeries() collects the values
 * of each used period and column through clusterIDsForColumn(), can have the bins refitted by
 * optimizeHistogramBins(), and then bins the non-empty groups alike. The bins (binStart, binW,
 * binN) live in the plot passed in and are changed in place, by the fitting as well as by
 * histogramAxisChanged(), so a later call starts from what an earlier one left.
 */
#include "events/ensemble/EventEnsemblePlotGrid.h"

#include <algorithm>
#include <cmath>

#include "events/ensemble/EventEnsembleWaveform.h"
#include "foundation/stringf.h"

namespace ensemblePlotGrid {

std::int32_t graphColN(const EventEnsemblePlot& plot, std::int32_t waveformClusterN, std::int32_t eventParamClusterN)
{
    // The waveform clusters count only while waveforms are shown; otherwise the event-parameter
    // clusters decide. Three clusters give 4 columns, and a negative count is taken as none, which
    // leaves the single column of all events.
    if (plot.showsWaveform && plot.isWaveformCluster)
        return 1 + std::max(waveformClusterN, 0);
    if (plot.isEventParamCluster)
        return 1 + std::max(eventParamClusterN, 0);
    return 1;
}

vec2<int> clusterIDsForColumn(const EventEnsemblePlot& plot, std::int32_t c)
{
    // Column 0 turns into -1, the selection of all events, so column 3 stands for cluster 2.
    if (plot.isWaveformCluster)
        return {c - 1, -1};
    if (plot.isEventParamCluster)
        return {-1, c - 1};
    return {-1, -1};
}

void optimizeHistogramBins(EventEnsemblePlot& plot, double min, double max)
{
    double W = max - min;
    // Equal or almost equal values would give bins of next to no width, so the width is then taken
    // from the value itself, at least 0.001. With min = max = 5 and 10 bins the margin is 0.005,
    // binW 0.501 and binStart 4.995.
    if (W < 1e-6)
        W = std::max(min, 0.001);
    // The margin moves the outer edges away from the extreme values: 0 .. 10 in 10 bins becomes
    // -0.01 .. 10.01 with binW 1.002.
    const double margin = 0.001 * W;
    const double n = double(std::max<std::int64_t>(plot.binN, 1));
    plot.binW = (W + 2 * margin) / n;
    plot.binStart = min - margin;
}

bool histogramAxisChanged(EventEnsemblePlot& plot, double s, double e)
{
    const double w = plot.binW;
    if (!(w > 0) || !std::isfinite(s) || !std::isfinite(e))
        return false;
    double b0 = plot.binStart, b1 = b0 + double(plot.binN) * w;
    if (b1 < b0)
        std::swap(b0, b1);
    if (s >= b0 && s <= b1 && e >= b0 && e <= b1)
        return false;
    // Bins over 0 .. 20 of width 2 need ceil(5 / 2) = 3 more for e = 25: binN goes from 10 to 13
    // and the end to 26.
    if (e > b1)
        plot.binN = std::min<std::int64_t>(plot.binN + std::int64_t(std::ceil((e - b1) / w)), 1000);
    if (s < b0) {
        // Whole bins to the left, as many as the bin count allows.
        const double want = std::ceil((b0 - s) / w);
        // The right side has been extended first, so only the room it left up to the limit is
        // available here. With b0 = 0, w = 2 and s = -3, k is 2 and the start moves to -4; whole
        // steps keep the old bin edges in place.
        const std::int64_t k =
            std::int64_t(std::min(want, double(std::max<std::int64_t>(kMaxHistogramBins - plot.binN, 0))));
        plot.binStart = b0 - double(k) * w;
        plot.binN += k;
    }
    return true;
}

} // namespace ensemblePlotGrid

namespace {

const char* const kKeys[] = {"eventFreq", "deltaFreq", "peakVal",   "durationSec",          "halfWidthSec",
                             "interval",  "areaUnderCurve", "slopePerMs", "lapseSec", "startSec",
                             "startSlopeCrossBaseSec", "distancePix", "distanceUm", "smallestJitter"};
const char* const kAverages = " (averages in each ROI are plotted)";

} // namespace

std::vector<EnsemblePlotTypeItem> plotTypeMenuItems(const EventEnsemble& e, const EventEnsemblePlot& plot, bool isMain)
{
    const EventEnsemblePlotSingle& single = isMain ? static_cast<const EventEnsemblePlotSingle&>(plot) : *plot.comparedParam;
    bool markAll = false;
    if (!isMain) {
        const std::string& mainType = plot.plotType;
        // All titles of the compared panel carry the remark on averages when its event set differs
        // from the main one or the main type is one of these three; otherwise only these three
        // types carry it. With isMain false, plot.comparedParam must be set.
        markAll = plot.comparedParam->detectSetIndex != plot.detectSetIndex || mainType == "eventFreq" ||
                  mainType == "interval" || mainType == "deltaFreq";
    }
    std::vector<EnsemblePlotTypeItem> items;
    if (!isMain) {
        items.push_back({"histogram", "noparam", single.plotType == "noparam"});
        items.push_back({"cross correlation", "crosscorr", single.plotType == "crosscorr"});
    }
    for (const char* key : kKeys) {
        const std::string k = key;
        const bool marked = !isMain && (markAll || k == "eventFreq" || k == "interval" || k == "deltaFreq");
        std::string title = plotTypeTitle(k) + (marked ? kAverages : "");
        if (k == "deltaFreq") {
            if (isMain) {
                title += " (";
            } else {
                // In the compared panel deltaFreq is always marked, so the title ends in the ")"
                // of the remark. It is taken off to go on inside the same parentheses: "... are
                // plotted; event freq subtracted by ...)".
                if (!title.empty() && title.back() == ')')
                    title.pop_back();
                title += "; ";
            }
            const std::string base = e.periodNames.empty() ? std::string() : e.periodNames[0];
            title = stringf("%@event freq subtracted by event freq of baseline%@ in each cell)", title,
                            base.empty() ? std::string() : stringf("(%@)", base));
        }
        items.push_back({title, k, single.plotType == k});
    }
    return items;
}

std::vector<std::string> eventSetMenuTitles(const EventEnsemble& e, bool isMain)
{
    std::vector<std::string> t;
    // The event set of plot1 stays unmarked, or set 0 when there is no plot1. The titles keep the
    // order of the sets, so a popup index can serve as a detectSetIndex.
    const std::int64_t own = e.plot1 ? e.plot1->detectSetIndex : 0;
    for (std::int64_t i = 0; i < e.detectSetN(); ++i)
        t.push_back(e.eventSetName(i) + (!isMain && i != own ? kAverages : ""));
    return t;
}

bool showsSubPlotType(const std::string& t)
{
    return t == "peakVal" || t == "durationSec" || t == "halfWidthSec" || t == "interval" || t == "areaUnderCurve" ||
           t == "slopePerMs";
}

std::vector<EnsembleHistogramSeries> histogramSeries(EventEnsemblePlot& plot,
                                                     const std::vector<const EventEnsembleExp*>& exps,
                                                     std::int32_t columns, bool optimize)
{
    std::vector<EnsembleHistogramSeries> out;
    EventEnsemble* e = plot.ensemble;
    if (!e)
        return out;
    const std::int64_t first = plot.plotType == "deltaFreq" ? 1 : 0;
    struct Values {
        std::int64_t period;
        std::int32_t column;
        std::vector<float> v;
    };
    // Two passes are needed: the bins can be fitted only once the values of all groups are known,
    // and the series must share them.
    std::vector<Values> all;
    double lo = 0, hi = 0;
    bool any = false;
    for (std::int64_t p = first; p < e->periodN(); ++p) {
        if (!e->usePeriod(p))
            continue;
        for (std::int32_t c = 0; c < columns; ++c) {
            EventEnsembleValueList l;
            plot.addValuesToList(l, exps, p, false, ensemblePlotGrid::clusterIDsForColumn(plot, c), nullptr);
            Values x{p, c, {}};
            for (const auto& r : l)
                x.v.push_back(float(r.value));
            // A column without values counts as the range 0 .. 0.
            double cmin = 0, cmax = 0;
            if (!x.v.empty()) {
                const auto [a, b] = std::minmax_element(x.v.begin(), x.v.end());
                cmin = *a;
                cmax = *b;
            }
            // The first group sets both limits, so the initial zeros do not count by themselves.
            // One column with 5 .. 9 and an empty one give 0 .. 9.
            lo = any ? std::min(lo, cmin) : cmin;
            hi = any ? std::max(hi, cmax) : cmax;
            any = true;
            all.push_back(std::move(x));
        }
    }
    // Without a group the plot's bins stay as they are, even with optimize set.
    if (all.empty())
        return out;
    if (optimize)
        ensemblePlotGrid::optimizeHistogramBins(plot, lo, hi);
    // Read only after the fitting, which replaces binStart and binW.
    const float start = float(plot.binStart), width = float(plot.binW);
    const float end = float(plot.binN) * width + start;
    for (const Values& x : all) {
        // An empty group has widened the range but yields no series, so a series is identified by
        // its period and column, not by its position in the result.
        if (x.v.empty())
            continue;
        EnsembleHistogramSeries s;
        s.period = x.period;
        s.column = x.column;
        s.start = start;
        s.width = width;
        s.end = end;
        s.name = plot.name(x.period);
        histogramOfValues(x.v.data(), std::int64_t(x.v.size()), s.bins, plot.isHistoNormalize, plot.isHistoCumulative,
                          nullptr, width, start, end);
        s.values = x.v;
        out.push_back(std::move(s));
    }
    return out;
}
