#include "plot/correlation/CorrelationUI.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "foundation/fastExp.h"
#include "numeric/curveFit.h"
#include "platform/dispatch.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationIgor.h"

namespace kv {

std::string CorrelationUI::unitName(std::int64_t unit, bool) const
{
    return std::to_string(unit + 1);
}

double CorrelationUI::channelTotal(std::int64_t, std::int64_t) const
{
    return -1;
}

namespace {
CorrelationWindowHost* gWindowHost = nullptr;
} // namespace

void CorrelationUI::setWindowHost(CorrelationWindowHost* h) { gWindowHost = h; }
CorrelationWindowHost* CorrelationUI::windowHost() { return gWindowHost; }

double CorrelationUI::countRate(const corr::FcsUnit& u)
{
    const corr::FcsUnit* f = firstUnit();
    const double d = f && !f->tau.empty() ? double(f->processedCount()) * f->tau.front() * 0.001 : 0;
    return d > 0 ? double(u.totalCount()) / d : -1;
}

void CorrelationUIonline::closeWindow()
{
    if (gWindowHost)
        gWindowHost->close(*this);
    visible = false;
}

void CorrelationUI::setUpRun(std::int64_t P, std::int64_t K, const std::vector<double>* tauList, std::int32_t mode,
                             const std::vector<corr::Rgb16>* colours, double dt, double tmax, bool pairs)
{
    CorrelationScanningFCS::setUpRun(P, K, tauList, mode, colours, dt, tmax, pairs);
    traceMeans.assign(std::size_t(std::max<std::int64_t>(P, 0)),
                      std::vector<double>(std::size_t(std::max<std::int64_t>(K, 0)), 0));
}

template <class T>
void CorrelationUI::computeScanningFCS(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs,
                                       std::int64_t ps, bool noBleach)
{
    const corr::FcsUnit* u0 = firstUnit();
    if (count <= 0 || !u0 || u0->G.empty() || !isReady())
        return;
    addScanSamples(samples, count, ss, cs, ps, bleachOn && !noBleach);
    refreshMeanAndBrowser();
    if (scanImageOn)
        showScanImage(false);
    else if (gWindowHost)
        gWindowHost->hideScanImage();
}

template <class T>
int CorrelationUI::showScanImageOf(const T* samples, std::int64_t count, std::int64_t stride, double intervalMs,
                                   bool autoPhase)
{
    corr::ScanImageSettings s{scanning.lineN, scanning.lineOffset, scanning.secondWindowOfsMs, scanSampleInterval,
                              scanning.frameNForCount};
    corr::ScanLineImage image;
    const int st = corr::buildScanLineImage(s, samples, count, stride, intervalMs, autoPhase, image);
    scanSampleInterval = s.sampleInterval;
    scanning.lineOffset = s.lineOffset;
    scanning.secondWindowOfsMs = s.secondWindowOfsMs;
    if (st == 0 && gWindowHost)
        gWindowHost->showScanImage(*this, image);
    return st;
}

void CorrelationUI::collectCurves()
{
    std::vector<Curve> out;
    const corr::FcsUnit* u0 = firstUnit();
    const double dt = u0 && !u0->tau.empty() ? u0->tau.front() : 0;
    auto& pts = points();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        for (std::size_t k = 0; k < pts[i]->units.size(); ++k) {
            const corr::FcsUnit& u = *pts[i]->units[k];
            const double m = i < traceMeans.size() && k < traceMeans[i].size() ? traceMeans[i][k] : 0;
            out.push_back({std::int32_t(i), std::int32_t(k), dt, m, u.G, u.tau});
        }
        if (pts[i]->cross.present())
            out.push_back({std::int32_t(i), -1, dt, 0, pts[i]->cross.G, pts[i]->cross.tau});
    }
    curves = std::move(out);
}

void CorrelationUI::correlate(const std::vector<std::pair<std::int64_t, std::int64_t>>& unitChannels,
                              const TraceReader& trace, double intervalMs, double maxLagMs)
{
    std::int64_t P = 0, K = 0;
    for (const auto& uc : unitChannels) {
        P = std::max(P, uc.first + 1);
        K = std::max(K, uc.second + 1);
    }
    std::vector<std::vector<double>> traces;
    std::int64_t n = 0;
    for (const auto& uc : unitChannels) {
        traces.push_back(trace(uc.first, uc.second));
        n = std::max(n, std::int64_t(traces.back().size()));
    }
    setUpRun(P, K, nullptr, estimatorMode, nullptr, intervalMs, maxLagMs, pairMode);
    // One block: point by point, channel by channel, sample by sample.
    std::vector<double> block(std::size_t(P * K * n), 0.0);
    for (std::size_t i = 0; i < unitChannels.size(); ++i) {
        const auto [u, c] = unitChannels[i];
        const std::vector<double>& x = traces[i];
        std::copy(x.begin(), x.end(), block.begin() + std::ptrdiff_t((u * K + c) * n));
        double sum = 0;
        for (double v : x)
            sum += v;
        traceMeans[std::size_t(u)][std::size_t(c)] = x.empty() ? 0 : sum / double(x.size());
    }
    if (n > 0 && firstUnit() && !firstUnit()->G.empty())
        computeScanningFCS(block.data(), n, 1, n, K * n, false);
    collectCurves();
    reload();
}

void CorrelationUI::clearResults()
{
    clear();
    curves.clear();
    reload();
}

bool CorrelationUI::holdsAutocorrelation() const
{
    return !spikeMode && std::any_of(items.begin(), items.end(), [](const Item& it) { return !it.isSpike(); });
}

int exportAutocorrelationToIgor(CorrelationUI& c, const std::string& name, const std::string& windowName,
                                bool layout, IgorLayoutRect rect)
{
    return c.exportSelectionToIgor(&name, &windowName, layout, &rect);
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

} // namespace kv

namespace kv {
#define KV_CORR_UI_INSTANCES(T)                                                                                     \
    template void CorrelationUI::computeScanningFCS<T>(const T*, std::int64_t, std::int64_t, std::int64_t,          \
                                                       std::int64_t, bool);                                          \
    template int CorrelationUI::showScanImageOf<T>(const T*, std::int64_t, std::int64_t, double, bool);
KV_CORR_UI_INSTANCES(std::uint8_t)
KV_CORR_UI_INSTANCES(std::int8_t)
KV_CORR_UI_INSTANCES(std::uint16_t)
KV_CORR_UI_INSTANCES(std::int16_t)
KV_CORR_UI_INSTANCES(std::int32_t)
KV_CORR_UI_INSTANCES(float)
KV_CORR_UI_INSTANCES(double)
#undef KV_CORR_UI_INSTANCES
} // namespace kv
