#include "plot/correlation/CorrelationUI.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

const char* const CorrelationUI::scanningPrefKeys[5] = {
    "correlationScanningFCSsw", "correlationScanningFCSlineN", "correlationScanningFCSlineOffset",
    "correlationScanningFCSframeNForCount", "correlationScanningFCSsecondWindowOfsMsec"};

std::string CorrelationUI::unitName(std::int64_t unit, bool) const
{
    return std::to_string(unit + 1);
}

double CorrelationUI::channelTotal(std::int64_t, std::int64_t) const
{
    return -1;
}

void CorrelationUI::correlate(const std::vector<std::pair<std::int64_t, std::int64_t>>& unitChannels,
                              const TraceReader& trace, double intervalMs, double maxLagMs)
{
    std::vector<Curve> out;
    out.reserve(unitChannels.size());
    for (const auto& [u, c] : unitChannels) {
        const std::vector<double> x = trace(u, c);
        Curve curve;
        curve.unit = std::int32_t(u);
        curve.channel = std::int32_t(c);
        curve.intervalMs = intervalMs;
        const std::int64_t n = std::int64_t(x.size());
        double sum = 0;
        for (double v : x)
            sum += v;
        curve.mean = n > 0 ? sum / double(n) : 0;
        std::int64_t lags = intervalMs > 0 ? std::int64_t(std::floor(maxLagMs / intervalMs)) : 0;
        lags = std::clamp<std::int64_t>(lags, 0, std::max<std::int64_t>(n - 1, 0));
        curve.g.resize(std::size_t(lags));
        const double m2 = curve.mean * curve.mean;
        for (std::int64_t k = 1; k <= lags; ++k) {
            double s = 0;
            for (std::int64_t t = 0; t + k < n; ++t)
                s += (x[std::size_t(t)] - curve.mean) * (x[std::size_t(t + k)] - curve.mean);
            curve.g[std::size_t(k - 1)] =
                m2 != 0 ? s / double(n - k) / m2 : std::numeric_limits<double>::quiet_NaN();
        }
        out.push_back(std::move(curve));
    }
    curves = std::move(out);
    reload();
}

void CorrelationUI::clearResults()
{
    curves.clear();
    reload();
}

void CorrelationUI::reload()
{
    std::vector<Item> next;
    for (const Curve& c : curves)
        next.push_back({c.unit, c.channel, 0, 0, c.unit, c.channel, -1, false});
    if (spikeMode)
        for (const auto& [roi, unit] : spikeItems())
            next.push_back(Item::spike(roi, unit));
    // A row keeps its selection while an equal row is listed again.
    for (Item& n : next)
        for (const Item& o : items)
            if (o.selected && o.first == n.first && o.second == n.second && o.third == n.third &&
                o.fourth == n.fourth && o.roi == n.roi && o.unit == n.unit && o.sub == n.sub)
                n.selected = true;
    items = std::move(next);
    reloadPending = false;
}

std::int64_t CorrelationUI::findSpikeItem(std::int32_t roi, std::int32_t unit) const
{
    for (std::int64_t i = std::int64_t(items.size()) - 1; i >= 0; --i) {
        const Item& it = items[std::size_t(i)];
        if (it.isSpike() && it.roi == roi && it.unit == unit)
            return i;
    }
    return -1;
}

bool CorrelationUI::anySelected() const
{
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return i.selected; });
}

void CorrelationUI::setSelection(const std::vector<std::int64_t>& rows)
{
    for (Item& i : items)
        i.selected = false;
    for (std::int64_t r : rows)
        if (r >= 0 && r < std::int64_t(items.size()))
            items[std::size_t(r)].selected = true;
    selectionChanged();
}

std::vector<std::int64_t> CorrelationUI::selectedOrAllItems() const
{
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].selected)
            out.push_back(std::int64_t(i));
    if (out.empty())
        for (std::size_t i = 0; i < items.size(); ++i)
            out.push_back(std::int64_t(i));
    return out;
}

} // namespace kv
