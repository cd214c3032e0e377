/*
 * Gathers one column of numbers per event, fits a Gaussian mixture to the columns and writes the
 * cluster identifiers back into the events. The measure path takes one value per chosen parameter,
 * the waveform path a trace resampled on a shared time grid. Both mark items without usable data
 * with -1 in clusterIndexList, pass the rest to fit(), and let finishCalcWithGmm() spread the
 * labels over the unmarked entries. The valid flag is lowered before any work, so an early return
 * exposes no list. Settings reach the preferences and come back through encode() and
 * decodeFields().
 */
#include "events/ensemble/EventEnsembleClusterAnalysis.h"

#include <algorithm>
#include <cmath>

#include "foundation/stringf.h"
#include "platform/defaults.h"
#include "platform/keyed_archive.h"

namespace {

// Used for identifiers beyond the end of the palette.
const kv::Color kGray = kv::Color::rgb(0.5, 0.5, 0.5);

// The mixture tells clusters apart by 8-bit numbers: more cannot be asked for.
std::int32_t fittableClusters(std::int32_t n) { return std::clamp(n, 1, GmmClusters::maxClusters); }

// The strings double as plotType values, and their order is that of the checkboxes in the sheet.
const char* const kMeasures[] = {"peakVal", "baseVal", "slopePerMs", "halfWidthSec", "durationSec", "areaUnderCurve"};

// Falls back to a default analysis when nothing is stored as bytes under the key or the archive
// does not decode, so the caller gets an object tied to e either way.
template <class T>
std::unique_ptr<T> fromPreferences(EventEnsemble* e)
{
    const kv::Value stored = kv::Defaults::standard()->value(T::kPrefsKey);
    if (const kv::Bytes* b = stored.asData()) {
        kv::Value root;
        if (kv::archive::decode(*b, root) == 0)
            return T::fromValue(root, e);
    }
    auto a = std::make_unique<T>();
    a->setEnsemble(e);
    return a;
}

// Settings that fail to encode leave the earlier stored ones as they were.
void store(const char* key, const kv::Value& object)
{
    kv::Bytes bytes;
    if (kv::archive::encode(object, bytes) == 0)
        kv::Defaults::standard()->setValue(key, kv::Value::data(bytes.data(), bytes.size()));
}

} // namespace

void EventEnsembleClusterAnalysis::initCommon()
{
    clusterN = std::max(clusterN, 1);
    kmIter = std::max(kmIter, 1);
    emIter = std::max(emIter, 1);
    if (clusterN < 1)
        clusterN = 3;
    // Slot 0 is for left-out items and slot k + 1 for cluster k, so the ten entries cover
    // identifiers -1 to 8.
    clusterColors = {kv::Color::black(),          kv::Color::rgb(1, 0, 0),       kv::Color::rgb(0, 1, 0),
                     kv::Color::rgb(0, 0, 1),     kv::Color::rgb(0, 1, 1),       kv::Color::rgb(1, 1, 0),
                     kv::Color::rgb(1, 0, 1),     kv::Color::rgb(1, 0.5, 0),     kv::Color::rgb(0.5, 0, 0.5),
                     kv::Color::rgb(0.6, 0.4, 0.2)};
}

void EventEnsembleClusterAnalysisWaveform::initCommon()
{
    EventEnsembleClusterAnalysis::initCommon();
    // Catches a zero from an archive, since decodeFields() limits the number to 0 or more, not to
    // 1.
    if (waveformDataPointN < 1)
        waveformDataPointN = 100;
}

// The ensemble is borrowed, and each parameter keeps its own pointer to it, so they have to change
// together.
void EventEnsembleClusterAnalysis::setEnsemble(EventEnsemble* e)
{
    ensemble = e;
    for (auto& p : clusterParameters)
        p->setEnsemble(e);
}

std::vector<std::string> EventEnsembleClusterAnalysis::capablePlotTypes()
{
    return {std::begin(kMeasures), std::end(kMeasures)};
}

bool EventEnsembleClusterAnalysis::isCapablePlotType(const std::string& type)
{
    return std::find(std::begin(kMeasures), std::end(kMeasures), type) != std::end(kMeasures);
}

kv::Color EventEnsembleClusterAnalysis::clusterColor(int id) const
{
    // The test against -1 comes before the cast, as a lower id would become a huge index. Id 8
    // takes the last of ten entries; id 9 falls through to gray.
    if (id >= -1 && std::size_t(id + 1) < clusterColors.size())
        return clusterColors[std::size_t(id + 1)];
    return kGray;
}

// Clusters are shown from 1 while identifiers start at 0, hence the k - 1 for the colour. A
// histogram of {2, 5, 3} reads "1 5, 2 3, not included: 2".
kv::AttributedString EventEnsembleClusterAnalysis::infoText() const
{
    kv::AttributedString t;
    if (clusterHistogram.empty())
        return t;
    for (std::size_t k = 1; k < clusterHistogram.size(); ++k) {
        if (k > 1)
            t.append(", ", {});
        kv::TextAttributes a;
        a.color = clusterColor(int(k) - 1);
        t.append(stringf("%d", int(k)), a);
        t.append(stringf(" %d", clusterHistogram[k]), {});
    }
    if (clusterHistogram[0] > 0) {
        t.append(", ", {});
        kv::TextAttributes a;
        a.color = clusterColor(-1);
        t.append(stringf("not included: %d", clusterHistogram[0]), a);
    }
    return t;
}

// Expects clusterIndexList to hold -1 for items left out of the fit and anything else for items
// that were in it, in the order of the matrix columns. A failed fit empties the list, so callers
// must not index it after a false result.
bool EventEnsembleClusterAnalysis::finishCalcWithGmm(const GmmClusters& R)
{
    valid = R.valid;
    if (!valid) {
        clusterIndexList.clear();
        clusterIndexList.shrink_to_fit();
        clusterHistogram.clear();
        return false;
    }
    std::int64_t next = 0;
    // Labels exist only for fitted items, so next advances on unmarked entries alone: a list of
    // {0, -1, 0} with labels {1, 0} becomes {1, -1, 0}. Should the labels run out, the remaining
    // entries become -1.
    for (int& c : clusterIndexList)
        if (c != -1)
            c = next < R.labels.count() ? int(R.labels.data()[next++]) : -1;
    const std::int32_t n = fittableClusters(clusterN);
    clusterHistogram.assign(std::size_t(n) + 1, 0);
    // Slot 0 counts the entries that received no label, in the example above 3 - 2 = 1. Slots past
    // the end of R.counts stay zero.
    clusterHistogram[0] = int(clusterIndexList.size()) - int(next);
    for (std::int32_t k = 1; k <= n && k - 1 < R.counts.count(); ++k)
        clusterHistogram[std::size_t(k)] = int(R.counts.data()[k - 1]);
    return true;
}

bool EventEnsembleClusterAnalysis::fit(const std::vector<double>& X, std::int64_t d, std::int64_t m)
{
    // A seed mode outside 0 to 4 can come from an archive, which is not range-checked on reading.
    // Passing the invalid result on still clears the list and the histogram.
    if (sheedModeIndex < 0 || sheedModeIndex >= 5 || m < 1) {
        gmm_.valid = false;
        return finishCalcWithGmm(gmm_);
    }
    // The two distance flags go in inverted: each argument is true when the Mahalanobis or the
    // probability option is off.
    calcGmmClusters(gmm_, X.data(), d, m, fittableClusters(clusterN), isMethodDiag != 0, isDistanceInLearnMaha == 0,
                    isDistanceInAssignProb == 0, varFloor, sheedModeIndex, kmIter, emIter);
    return finishCalcWithGmm(gmm_);
}

// Needs an ensemble, at least one parameter and at least two clusters; otherwise it returns before
// touching any event.
void EventEnsembleClusterAnalysis::calc(const std::vector<const EventEnsembleExp*>& exps)
{
    valid = false;
    events.clear();
    if (clusterParameters.empty() || clusterN <= 1 || !ensemble)
        return;
    const std::size_t d = clusterParameters.size();
    events.resize(d);
    for (std::size_t p = 0; p < d; ++p) {
        EventEnsemblePlot plot(ensemble);
        plot.plotType = clusterParameters[p]->plotType;
        plot.detectSetIndex = clusterParameters[p]->detectSetIndex;
        // Periods and experiments are walked in the same order for each parameter, so that entry k
        // of every list belongs to the same event.
        for (std::int64_t i = 0; i < ensemble->periodN(); ++i) {
            if (!ensemble->usePeriod(i))
                continue;
            for (const EventEnsembleExp* x : exps)
                x->addValuesToList(events[p], plot, i, false, false, true, kEnsembleAllClusters, nullptr);
        }
    }
    // Lists of different length cannot be matched entry by entry, so no fit is tried.
    const std::size_t n = events[0].size();
    for (const auto& l : events)
        if (l.size() != n)
            return;
    clusterIndexList.assign(n, 0);
    std::vector<double> X;
    std::int64_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
        bool missing = false;
        // One missing measure leaves the whole event out, because a column needs all d values.
        for (const auto& l : events)
            missing = missing || std::isnan(l[k].value);
        if (missing) {
            clusterIndexList[k] = -1;
            continue;
        }
        // Values of one event lie next to each other: two measures a and b over three events give
        // a0 b0 a1 b1 a2 b2.
        for (const auto& l : events)
            X.push_back(l[k].value);
        ++m;
    }
    const bool ok = fit(X, std::int64_t(d), m);
    // Testing ok first matters, since the list is empty after a failed fit; the events then get -1
    // in place of identifiers from an earlier run.
    for (std::size_t k = 0; k < n; ++k)
        if (const EventEnsembleEvent* e = events[0][k].event)
            const_cast<EventEnsembleEvent*>(e)->eventParamClusterID = ok ? clusterIndexList[k] : -1;
}

// Interpolates linearly between neighbouring samples. Both the grid and the sample times must
// ascend, because the search position j never moves back.
std::vector<double> EventEnsembleClusterAnalysisWaveform::resample(const EventEnsembleWaveformT& w,
                                                                   const std::vector<float>& grid)
{
    const std::size_t n = std::min(w.times.size(), w.values.size());
    if (n < 2 || grid.empty())
        return {};
    std::vector<double> v(grid.size(), NAN);
    std::size_t j = 0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const double t = grid[k];
        // Written as a negation so that a NaN time is skipped too.
        if (!(t >= w.times[0] && t <= w.times[n - 1]))
            continue;
        // The bound j + 2 < n keeps j + 1 a valid index for the interpolation below.
        while (j + 2 < n && w.times[j + 1] < t)
            ++j;
        const double t0 = w.times[j], t1 = w.times[j + 1];
        // Two samples at the same time would divide by zero, so the left value is taken. Otherwise
        // values 2 at time 0 and 4 at time 1 give 2.5 at time 0.25.
        v[k] = t1 == t0 ? double(w.values[j]) : w.values[j] + (t - t0) * (w.values[j + 1] - w.values[j]) / (t1 - t0);
    }
    std::size_t first = 0;
    while (first < v.size() && std::isnan(v[first]))
        ++first;
    if (first == v.size())
        return {};
    // Ends without a bounds test because at least one valid value was found above.
    std::size_t last = v.size() - 1;
    while (std::isnan(v[last]))
        --last;
    // With the loop below, {NaN, 3, 5, NaN} becomes {3, 3, 5, 5}.
    for (std::size_t k = 0; k < first; ++k)
        v[k] = v[first];
    for (std::size_t k = last + 1; k < v.size(); ++k)
        v[k] = v[last];
    return v;
}

void EventEnsembleClusterAnalysisWaveform::calcWaveforms(const std::vector<const EventEnsembleExp*>& exps,
                                                         double from, double to)
{
    valid = false;
    if (!ensemble)
        return;
    EventEnsembleWaveformLists lists;
    const std::int64_t dsi = ensemble->plot1 ? ensemble->plot1->detectSetIndex : 0;
    for (std::int64_t i = 0; i < ensemble->periodN(); ++i) {
        if (!ensemble->usePeriod(i))
            continue;
        for (const EventEnsembleExp* x : exps)
            x->addWaveformsTo(lists, dsi, i, false, false, {from, to}, kEnsembleAllClusters);
    }
    if (lists.empty())
        return;
    const EventEnsembleWaveformList& W = lists[0];
    clusterIndexList.assign(W.size(), 0);
    const std::int32_t N = waveformDataPointN;
    std::vector<float> grid;
    // Both ends of the range are grid points: five points from 0 to 1 lie at 0, 0.25, 0.5, 0.75
    // and 1. A single point sits at from, which avoids dividing by N - 1 = 0.
    for (std::int32_t k = 0; k < N; ++k)
        grid.push_back(N == 1 ? float(from) : float(from + double(k) * (to - from) / double(N - 1)));
    std::vector<double> X;
    std::int64_t c = 0;
    for (std::size_t w = 0; w < W.size(); ++w) {
        const std::vector<double> v = N < 1 ? std::vector<double>() : resample(*W[w], grid);
        if (v.empty()) {
            clusterIndexList[w] = -1;
            continue;
        }
        X.insert(X.end(), v.begin(), v.end());
        ++c;
    }
    // A single usable waveform cannot be grouped; the events keep the identifiers they had.
    if (c <= 1)
        return;
    // Each waveform is one column, its N grid points being the dimensions of the mixture.
    const bool ok = fit(X, N, c);
    // Written to a field of its own, so the measure analysis and this one do not overwrite each
    // other's identifiers.
    for (std::size_t w = 0; w < W.size(); ++w)
        if (const EventEnsembleEvent* e = W[w]->event)
            const_cast<EventEnsembleEvent*>(e)->waveformClusterID = ok ? clusterIndexList[w] : -1;
}

// ---- archives ----

kv::Value EventEnsembleClusterAnalysis::encode() const
{
    kv::Value o = kv::archive::keyedObject(kClassName);
    o.set("clusterN", clusterN);
    o.set("isMethodDiag", isMethodDiag != 0);
    o.set("isDistanceInLearnMaha", isDistanceInLearnMaha != 0);
    o.set("isDistanceInAssignProb", isDistanceInAssignProb != 0);
    o.set("kmIter", kmIter);
    o.set("emIter", emIter);
    o.set("sheedModeIndex", sheedModeIndex);
    o.set("varFloor", varFloor);
    kv::Value params = kv::Value::array();
    for (const auto& p : clusterParameters)
        params.append(p->encode());
    o.set("clusterParameters", params);
    return o;
}

bool EventEnsembleClusterAnalysis::decodeFields(const kv::Value& o)
{
    using kv::archive::field;
    // A missing or non-numeric entry gives the fallback; numbers beyond 32 bits are clamped before
    // the cast.
    auto integer = [&](const char* key, std::int32_t fallback) {
        const kv::Value& v = field(o, key);
        return v.isNumber() ? std::int32_t(std::clamp<long long>(v.longLongValue(), INT32_MIN, INT32_MAX)) : fallback;
    };
    clusterN = integer("clusterN", clusterN);
    isMethodDiag = integer("isMethodDiag", 0) != 0;
    isDistanceInLearnMaha = integer("isDistanceInLearnMaha", 0) != 0;
    isDistanceInAssignProb = integer("isDistanceInAssignProb", 0) != 0;
    kmIter = integer("kmIter", kmIter);
    emIter = integer("emIter", emIter);
    sheedModeIndex = integer("sheedModeIndex", 0);
    varFloor = float(field(o, "varFloor").doubleValue());
    clusterParameters.clear();
    // Only plot parameters are taken; an object of any other class is left out.
    for (const kv::Value& p : field(o, "clusterParameters").items()) {
        if (kv::archive::keyedClassName(p) != "EventEnsemblePlotSingle")
            continue;
        auto s = std::make_unique<EventEnsemblePlotSingle>();
        std::string error;
        if (s->decodeFields(p, error))
            clusterParameters.push_back(std::move(s));
    }
    // Raises archived counts below 1. The call is virtual, so for a waveform analysis it runs the
    // override.
    initCommon();
    return true;
}

std::unique_ptr<EventEnsembleClusterAnalysis> EventEnsembleClusterAnalysis::fromValue(const kv::Value& v,
                                                                                      EventEnsemble* e)
{
    auto a = std::make_unique<EventEnsembleClusterAnalysis>();
    if (kv::archive::keyedClassName(v) == kClassName)
        a->decodeFields(v);
    // Has to follow decoding, which creates new parameters that do not yet know the ensemble.
    a->setEnsemble(e);
    return a;
}

std::unique_ptr<EventEnsembleClusterAnalysis> EventEnsembleClusterAnalysis::initWithEnsemble(EventEnsemble* e)
{
    return fromPreferences<EventEnsembleClusterAnalysis>(e);
}

// Not virtual, unlike encode(): a waveform analysis stored through a base pointer would land under
// the key of the base class.
void EventEnsembleClusterAnalysis::storeInPreferences() const { store(kPrefsKey, encode()); }

kv::Value EventEnsembleClusterAnalysisWaveform::encode() const
{
    kv::Value o = EventEnsembleClusterAnalysis::encode();
    kv::Value w = kv::archive::keyedObject(kClassName);
    // Copies the base fields but not their class name, which would replace the one fromValue()
    // checks.
    for (const auto& [k, v] : o.entries())
        if (k != "$class")
            w.set(k, v);
    w.set("waveformDataPointN", waveformDataPointN);
    kv::Value hidden = kv::Value::array();
    for (bool h : waveformsHiddenList)
        hidden.append(kv::archive::boxed(kv::Value(h)));
    w.set("waveformsHiddenList", hidden);
    return w;
}

bool EventEnsembleClusterAnalysisWaveform::decodeFields(const kv::Value& o)
{
    EventEnsembleClusterAnalysis::decodeFields(o);
    const kv::Value& n = kv::archive::field(o, "waveformDataPointN");
    // At most 1048576 points are accepted; an archived -5 becomes 0 here and 100 in initCommon().
    if (n.isNumber())
        waveformDataPointN = std::int32_t(std::clamp<long long>(n.longLongValue(), 0, 1 << 20));
    waveformsHiddenList.clear();
    for (const kv::Value& h : kv::archive::field(o, "waveformsHiddenList").items()) {
        const kv::Value& b = kv::archive::field(kv::Value::dictionaryOf({{"v", h}}), "v");
        waveformsHiddenList.push_back(b.boolValue());
    }
    // The base decoder already ran this, but before the point count was read.
    initCommon();
    return true;
}

std::unique_ptr<EventEnsembleClusterAnalysisWaveform>
EventEnsembleClusterAnalysisWaveform::fromValue(const kv::Value& v, EventEnsemble* e)
{
    auto a = std::make_unique<EventEnsembleClusterAnalysisWaveform>();
    if (kv::archive::keyedClassName(v) == kClassName)
        a->decodeFields(v);
    a->setEnsemble(e);
    return a;
}

std::unique_ptr<EventEnsembleClusterAnalysisWaveform>
EventEnsembleClusterAnalysisWaveform::initWithEnsemble(EventEnsemble* e)
{
    return fromPreferences<EventEnsembleClusterAnalysisWaveform>(e);
}

void EventEnsembleClusterAnalysisWaveform::storeInPreferences() const { store(kPrefsKey, encode()); }
