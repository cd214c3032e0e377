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

CorrelationUI::CorrelationUI()
{
    copyDefaultFitSettings(fitSettings);
    // The window fits the whole curve until its range fields say otherwise.
    fitSettings.fitTauMax = 1e9;
}

CorrelationUI::~CorrelationUI()
{
    if (gWindowHost)
        gWindowHost->forget(*this);
}

void CorrelationUI::setWindowHost(CorrelationWindowHost* h) { gWindowHost = h; }
CorrelationWindowHost* CorrelationUI::windowHost() { return gWindowHost; }

void CorrelationUI::openWindow()
{
    opening = true;
    visible = true;
    if (gWindowHost)
        gWindowHost->show(*this);
    // The fit tab shows autocorrelations, the spike-timing tab spike correlations.
    if (tabIndex == 1)
        setSpikeMode(false);
    else if (tabIndex == 2)
        setSpikeMode(true);
    refreshDisplay();
    opening = false;
}

int CorrelationUI::message(messageT* m)
{
    switch (m->code) {
    case msgRefreshForTab:
        if (opening)
            return 0;
        reloadPending = true;
        openWindow();
        if (reloadPending)
            reload();
        return 0;
    case msgCreateViewer:
        createViewer();
        return 0;
    case msgCopy:
        return spikeTimingBrowserMessage(m);
    case msgMenuQuery:
        return m->param1 == msgCopy ? spikeTimingBrowserMessage(m) : 270;
    default:
        return 270;
    }
}

void CorrelationUI::refreshDisplay()
{
    corr::FitSettings s = fitSettings;
    s.evalMode = 0;
    applyFitSettings(s);
    for (Correlation* m : members)
        if (m != this)
            m->applyFitSettings(s);
    for (auto& g : groups)
        g->applyFitSettings(s);
    if (gWindowHost && visible)
        gWindowHost->refresh(*this);
}

void CorrelationUI::refreshMeanAndBrowser()
{
    collectCurves();
    reload();
}

int CorrelationUI::recompute()
{
    if (!sourceHasData())
        return 0;
    if (computing)
        return 0;
    lockSource();
    int st = computeCorrelations();
    if (st == 0) {
        computeScanningFCS();
        refreshDisplay();
    }
    computing = false;
    unlockSource();
    return st;
}

std::string CorrelationUI::itemLabel(std::int64_t row) const
{
    if (row < 0 || row >= std::int64_t(items.size()))
        return std::string();
    const Item& it = items[std::size_t(row)];
    if (it.group >= 0) {
        Correlation* c = const_cast<CorrelationUI*>(this)->correlationOfItem(it);
        std::string set = c ? c->name() : std::string();
        if (set.empty())
            set = "set";
        set += " " + std::to_string(it.first + 1);
        return it.second == -1 ? set + " cross" : set + " ch" + std::to_string(it.second + 1);
    }
    if (it.isSpike())
        return unitName(it.roi, false) + " spikes " + std::to_string(it.unit + 1);
    const std::string unit = unitName(it.first, false);
    return it.second == -1 ? unit + " cross" : unit + " ch" + std::to_string(it.second + 1);
}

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

Correlation* CorrelationUI::correlationOfItem(const Item& it)
{
    if (it.group < 0)
        return it.isSpike() ? nullptr : this;
    if (std::size_t(it.group) >= groups.size())
        return nullptr;
    CorrelationMulti& g = *groups[std::size_t(it.group)];
    if (it.mean < 0)
        return &g.mean;
    if (std::size_t(it.mean) >= g.means.size())
        return nullptr;
    CorrelationMean& m = *g.means[std::size_t(it.mean)];
    if (it.member < 0)
        return &m.mean;
    return std::size_t(it.member) < m.members.size() ? m.members[std::size_t(it.member)].get() : nullptr;
}

corr::FcsUnit* CorrelationUI::unitOfItem(std::int64_t row)
{
    if (row < 0 || row >= std::int64_t(items.size()) || items[std::size_t(row)].isSpike())
        return nullptr;
    const Item& it = items[std::size_t(row)];
    Correlation* set = correlationOfItem(it);
    if (!set)
        return nullptr;
    auto& pts = set->points();
    if (it.first < 0 || std::size_t(it.first) >= pts.size())
        return nullptr;
    corr::Point& p = *pts[std::size_t(it.first)];
    if (it.second == -1)
        return p.cross.present() ? &p.cross : nullptr;
    return it.second >= 0 && std::size_t(it.second) < p.units.size() ? p.units[std::size_t(it.second)].get() : nullptr;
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

void CorrelationUI::reload()
{
    std::vector<Item> next;
    for (const Curve& c : curves)
        next.push_back({c.unit, c.channel, 0, 0, c.unit, c.channel, -1, false});
    // The curves of the multi-sets: each member set, the mean curves of a mean
    // of several members and of a multi-set that keeps its mean of means.
    auto addCurves = [&next](Correlation& c, std::int32_t g, std::int32_t m, std::int32_t k) {
        auto& pts = c.points();
        for (std::size_t p = 0; p < pts.size(); ++p) {
            Item it;
            it.first = it.roi = std::int32_t(p);
            it.group = g;
            it.mean = m;
            it.member = k;
            for (std::size_t u = 0; u < pts[p]->units.size(); ++u) {
                it.second = it.unit = std::int32_t(u);
                next.push_back(it);
            }
            if (pts[p]->cross.present()) {
                it.second = it.unit = -1;
                next.push_back(it);
            }
        }
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        CorrelationMulti& multi = *groups[g];
        if (multi.meanOfMeans && multi.valid)
            addCurves(multi.mean, std::int32_t(g), -1, -1);
        for (std::size_t m = 0; m < multi.means.size(); ++m) {
            CorrelationMean& mean = *multi.means[m];
            if (mean.members.size() > 1 && mean.valid)
                addCurves(mean.mean, std::int32_t(g), std::int32_t(m), -1);
            for (std::size_t k = 0; k < mean.members.size(); ++k)
                addCurves(*mean.members[k], std::int32_t(g), std::int32_t(m), std::int32_t(k));
        }
    }
    if (spikeMode)
        for (const auto& [roi, unit] : spikeItems())
            next.push_back(Item::spike(roi, unit));
    // A row keeps its selection while an equal row is listed again.
    for (Item& n : next)
        for (const Item& o : items)
            if (o.selected && o.first == n.first && o.second == n.second && o.third == n.third &&
                o.fourth == n.fourth && o.roi == n.roi && o.unit == n.unit && o.sub == n.sub &&
                o.group == n.group && o.mean == n.mean && o.member == n.member)
                n.selected = true;
    items = std::move(next);
    reloadPending = false;
    // The window shows the rows just listed.
    if (gWindowHost && visible)
        gWindowHost->refresh(*this);
}

int CorrelationUI::exportSelectionToIgor(const std::string* nameGiven, const std::string* text, bool layout,
                                         IgorLayoutRect* rect)
{
    const std::vector<std::int64_t> rows = selectedOrAllItems();
    std::int64_t counter = 0;
    int first = 0;
    for (std::int64_t row : rows) {
        const Item& it = items[std::size_t(row)];
        Correlation* set = it.isSpike() ? nullptr : correlationOfItem(it);
        if (!set)
            continue;
        const std::string overlay = "overlay_" + (nameGiven ? *nameGiven : set->name());
        const int st = exportCurveToIgor(*set, it.first, it.second, nameGiven, text, layout, rect, counter, igorOption,
                                         rows.size() > 1 ? &overlay : nullptr);
        if (first == 0)
            first = st;
    }
    return first;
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

void CorrelationUI::clearAllSelections()
{
    clearSelection();
    for (auto& g : groups)
        g->clearSelection();
}

bool CorrelationUI::selectItemObjects(const std::vector<std::int64_t>& rows)
{
    bool any = false;
    for (std::int64_t r : rows) {
        if (r < 0 || r >= std::int64_t(items.size()))
            continue;
        const Item& it = items[std::size_t(r)];
        if (it.isSpike())
            continue;
        if (it.group >= 0 && std::size_t(it.group) < groups.size() && it.mean < 0) {
            groups[std::size_t(it.group)]->selected = any = true;
        } else if (it.group >= 0 && std::size_t(it.group) < groups.size() && it.member < 0) {
            CorrelationMulti& g = *groups[std::size_t(it.group)];
            if (it.mean >= 0 && std::size_t(it.mean) < g.means.size())
                g.means[std::size_t(it.mean)]->selected = any = true;
        } else if (Correlation* set = correlationOfItem(it)) {
            auto& pts = set->points();
            if (it.first >= 0 && std::size_t(it.first) < pts.size())
                pts[std::size_t(it.first)]->selected = any = true;
        }
    }
    return any;
}

bool CorrelationUI::deleteSelection()
{
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].selected)
            rows.push_back(std::int64_t(i));
    clearAllSelections();
    if (!selectItemObjects(rows)) {
        clearAllSelections();
        return false;
    }
    markSelected();
    for (auto& g : groups)
        g->markSelected();
    deleteMarked();
    marked = false;
    for (auto& g : groups)
        g->deleteMarked();
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g->marked; }), groups.end());
    clearAllSelections();
    collectCurves();
    reload();
    refreshDisplay();
    // The means recomputed by the refresh list their rows again.
    reload();
    return true;
}

ExtractedCorrelation* CorrelationUI::createViewer()
{
    std::vector<const Item*> rows;
    for (std::int64_t r : selectedOrAllItems())
        if (!items[std::size_t(r)].isSpike())
            rows.push_back(&items[std::size_t(r)]);
    if (rows.empty())
        return nullptr;
    auto* v = new ExtractedCorrelation();
    CorrelationMulti* group = nullptr;
    auto destinationGroup = [&]() -> CorrelationMulti& {
        if (!group)
            group = v->groups.emplace_back(std::make_unique<CorrelationMulti>()).get();
        return *group;
    };
    CorrelationMean* mean = nullptr;
    auto destinationMean = [&]() -> CorrelationMean& {
        if (!mean)
            mean = &destinationGroup().append(std::make_unique<CorrelationMean>());
        return *mean;
    };
    // Rows of one position (its channels, its cross curve) copy it once.
    std::vector<std::array<std::int32_t, 4>> done;
    auto once = [&done](std::array<std::int32_t, 4> key) {
        if (std::find(done.begin(), done.end(), key) != done.end())
            return false;
        done.push_back(key);
        return true;
    };
    for (const Item* it : rows) {
        if (it->group >= 0 && std::size_t(it->group) < groups.size() && it->mean < 0) {
            if (once({it->group, -1, -1, -1}))
                v->groups.push_back(copyMulti(*groups[std::size_t(it->group)]));
            continue;
        }
        if (it->group >= 0 && std::size_t(it->group) < groups.size() && it->mean >= 0 && it->member < 0) {
            CorrelationMulti& g = *groups[std::size_t(it->group)];
            if (std::size_t(it->mean) < g.means.size() && once({it->group, it->mean, -1, -1}))
                destinationGroup().append(copyMean(*g.means[std::size_t(it->mean)]));
            continue;
        }
        Correlation* set = correlationOfItem(*it);
        if (!set || it->first < 0 || std::size_t(it->first) >= set->points().size() ||
            !once({it->group, it->mean, it->member, it->first}))
            continue;
        auto copy = std::make_unique<CorrelationDivMean>();
        copy->ownPoints.push_back(copyPoint(*set->points()[std::size_t(it->first)]));
        copy->storedName = set->points().size() > 1 ? set->name() + "-" + std::to_string(it->first + 1) : set->name();
        destinationMean().append(std::move(copy));
    }
    v->openWindow();
    v->reload();
    return v;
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
