#include "seqplot/SpikeTimingBrowserSparse.h"

#include <algorithm>
#include <cmath>

#include "foundation/stringf.h"
#include "platform/status.h"
#include "seqplot/SeqPlotWithCorrelation.h"

void SpikeTimingBrowserSparse::clear()
{
    pairs.clear();
    pairs.shrink_to_fit();
    clearSums();
    // The view must not keep rows of the sums just dropped.
    if (rowsChanged)
        rowsChanged();
}

int SpikeTimingBrowserSparse::buildSpikeTimingUnits(bool traceMode)
{
    SeqPlotWithCorrelation& p = *owner;
    if (!traceMode && !p.hasSpikeDetections())
        return kStatusError;
    clear();
    SeqImage& s = p.sequence();
    const std::int64_t F = std::max<std::int64_t>(p.frameCount(), 0);
    const double interval = F < 2 ? 1 : (p.frameTime(F - 1) - p.frameTime(0)) / double(F - 1);
    const double lastTime = F > 0 ? p.frameTime(F - 1) : 0;
    const double duration = lastTime > 0 ? lastTime
                                         : double(s.lineCount()) * s.timeUnitMs() * double(s.sparsePointsPerPixel()) * 0.001;
    const std::string code = sequenceTimeCode(s.exp_time, s.exp_time_subsec);
    const std::int64_t R = std::max<std::int64_t>(p.roiCount(), 0);
    const bool named = s.wavelengthCount >= 2;
    for (int i = 0; i < p.spikeListCount(); ++i) {
        std::vector<std::vector<double>> trains(static_cast<std::size_t>(R));
        std::vector<std::vector<float>> values(static_cast<std::size_t>(R));
        std::vector<double> means(static_cast<std::size_t>(R)), variances(static_cast<std::size_t>(R));
        for (std::int64_t r = 0; r < R; ++r) {
            if (traceMode) {
                std::vector<float>& v = values[std::size_t(r)];
                v.reserve(std::size_t(F));
                for (std::int64_t f = F - 1; f >= 0; --f)
                    v.push_back(p.calcPlotValues(r, f, i));
                traceMeanAndVariance(v, means[std::size_t(r)], variances[std::size_t(r)]);
            } else if (const EventDetectSeqSpike* d = p.spikeDetection(i, r)) {
                trains[std::size_t(r)] = d->spikeTimes(interval);
            }
        }
        const std::string namePrefix = named ? stringf("%d_", i + 1) : std::string();
        const std::string shownPrefix = named ? stringf("[%d]", i + 1) : std::string();
        auto unitName = [&](std::int64_t r) { return stringf("%s%d", namePrefix.c_str(), int(r + 1)); };
        auto fill = [&](SpikeTimingSum& u) {
            u.expName = code;
            u.duration = duration;
            u.binnedMode = traceMode;
            u.baseBin = interval;
            u.dirty = true;
        };
        for (std::int64_t r = 0; r < R; ++r) {
            auto u = std::make_unique<SpikeTimingSum>();
            fill(*u);
            u->name1 = unitName(r);
            u->isAuto = true;
            u->pairName = stringf("%s%d", shownPrefix.c_str(), int(r + 1));
            u->train1 = trains[std::size_t(r)];
            if (traceMode) {
                u->rate1 = values[std::size_t(r)];
                u->mean1 = means[std::size_t(r)];
                u->sd1 = std::sqrt(std::max(variances[std::size_t(r)], 0.0));
            }
            pairs.push_back({i, std::int32_t(r), -1, u.get()});
            appendSum(std::move(u));
        }
        for (std::int64_t a = 0; a + 1 < R; ++a)
            for (std::int64_t b = a + 1; b < R; ++b) {
                auto u = std::make_unique<SpikeTimingSum>();
                fill(*u);
                u->name1 = unitName(a);
                u->name2 = unitName(b);
                u->pairName = stringf("%s%d-%d", shownPrefix.c_str(), int(a + 1), int(b + 1));
                u->train1 = trains[std::size_t(a)];
                u->train2 = trains[std::size_t(b)];
                if (traceMode) {
                    u->rate1 = values[std::size_t(a)];
                    u->rate2 = values[std::size_t(b)];
                    u->mean1 = means[std::size_t(a)];
                    u->sd1 = std::sqrt(std::max(variances[std::size_t(a)], 0.0));
                    u->mean2 = means[std::size_t(b)];
                    u->sd2 = std::sqrt(std::max(variances[std::size_t(b)], 0.0));
                }
                pairs.push_back({i, std::int32_t(a), std::int32_t(b), u.get()});
                appendSum(std::move(u));
            }
    }
    fileName = code + ".spike";
    // The view recomputes and shows the units.
    if (rowsChanged)
        rowsChanged();
    s.setModified(true);
    return 0;
}

void SpikeTimingBrowserSparse::selectionChanged(const std::vector<std::int64_t>& selectedUnits)
{
    kv::CorrelationUI& c = *owner->correlation;
    std::vector<std::int64_t> rows;
    for (std::int64_t k : selectedUnits) {
        if (k < 0 || k >= std::int64_t(sums.size()))
            continue;
        for (const Pair& pr : pairs) {
            if (pr.unit != sums[std::size_t(k)].sum.get())
                continue;
            for (std::int32_t roi : {pr.roiA, pr.roiB})
                if (roi >= 0)
                    if (const std::int64_t row = c.findSpikeItem(roi, pr.list); row >= 0)
                        rows.push_back(row);
        }
    }
    c.setSelection(rows);
}

void SpikeTimingBrowserSparse::rowsSelected(const std::vector<std::int64_t>& ids)
{
    std::vector<std::int64_t> units;
    for (std::int64_t id : ids)
        if (rowKind(id) != 0 && (units.empty() || units.back() != rowSum(id)))
            units.push_back(rowSum(id));
    selectionChanged(units);
}

bool SpikeTimingBrowserSparse::doControl(std::int64_t tag)
{
    if (tag != 1611)
        return false;
    owner->runSpikeDetectionDialog();
    return true;
}
