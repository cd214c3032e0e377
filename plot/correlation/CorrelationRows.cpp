// The rows of the correlation window's result browser: how they are built from
// the window's own set and its groups, what each row stands for, its name and
// cell values, and the editing done through the rows (delete, copy into a
// viewer, drag and drop between windows, the Igor export of the rows).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "bridges/excel.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationDraw.h"
#include "plot/correlation/correlationIgor.h"

namespace kv {

namespace {

// The windows of this process by their serial number (drops check against it).
std::map<std::uint64_t, CorrelationUI*>& liveWindows()
{
    static std::map<std::uint64_t, CorrelationUI*> m;
    return m;
}
std::uint64_t nextSerial()
{
    static std::uint64_t n = 0;
    return ++n;
}

// Whether a point, mean or group holds more than one curve at a position.
bool severalInMean(CorrelationMean& m)
{
    if (m.valid && hasSeveralCurves(m.mean))
        return true;
    for (auto& s : m.members)
        if (hasSeveralCurves(*s))
            return true;
    return false;
}
bool severalInGroup(CorrelationMulti& g)
{
    if (g.valid && hasSeveralCurves(g.mean))
        return true;
    for (auto& m : g.means)
        if (severalInMean(*m))
            return true;
    return false;
}

bool firstHasFccs(Correlation& c)
{
    auto& pts = c.points();
    return !pts.empty() && pts[0]->cross.present();
}

} // namespace

CorrelationUI::CorrelationUI() : windowSerial(nextSerial())
{
    copyDefaultFitSettings(fitSettings);
    // The window fits the whole curve until its range fields say otherwise.
    fitSettings.fitTauMax = 1e9;
    liveWindows()[windowSerial] = this;
    initialiseControls();
}

CorrelationUI::~CorrelationUI()
{
    liveWindows().erase(windowSerial);
    if (CorrelationWindowHost* h = windowHost())
        h->forget(*this);
}

// ---- building the rows

void CorrelationUI::reload()
{
    // A row keeps its selection while a row of the same address is listed again.
    std::vector<Item> before;
    for (const Item& o : items)
        if (o.selected)
            before.push_back(o);
    std::vector<Item> next;
    auto add = [&next](Item it) {
        next.push_back(it);
        return std::int32_t(next.size() - 1);
    };
    // The rows of one set: the FCCS row (when its first position has FCCS
    // data) and the channel rows of every position.
    auto addSet = [&](Correlation& S, std::int32_t g, std::int32_t m, std::int32_t k, std::uint8_t kind,
                      std::int32_t parent) {
        auto& pts = S.points();
        if (pts.empty())
            return;
        const std::int32_t C = std::int32_t(pts[0]->units.size());
        const bool F = pts[0]->cross.present();
        for (std::size_t p = 0; p < pts.size(); ++p) {
            Item it;
            it.first = it.roi = std::int32_t(p);
            it.group = g, it.mean = m, it.member = k, it.kind = kind, it.parent = parent;
            if (F) {
                it.second = it.unit = -1;
                add(it);
            }
            for (std::int32_t ch = 0; ch < C; ++ch) {
                it.second = it.unit = ch;
                add(it);
            }
        }
    };
    addSet(*this, -1, 0, 0, 0, -1);
    // The pair curves between the positions.
    {
        const std::int64_t P = std::int64_t(points().size()), C = channelCount();
        const std::int64_t n = P >= 2 ? std::min<std::int64_t>(P * (P - 1) * C, std::int64_t(pairUnits().size())) : 0;
        for (std::int64_t i = 0; i < n; ++i) {
            Item it;
            it.group = it.mean = it.member = -1;
            it.cross = std::int32_t(i);
            add(it);
        }
    }
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        CorrelationMulti& G = *groups[gi];
        Item row;
        row.group = std::int32_t(gi), row.mean = -1, row.member = 0;
        const std::int32_t r = add(row);
        if (!G.display)
            continue;
        if (G.means.size() >= 2 && severalInGroup(G) && G.valid)
            addSet(G.mean, std::int32_t(gi), -1, -1, 1, r);
        for (std::size_t mi = 0; mi < G.means.size(); ++mi) {
            CorrelationMean& M = *G.means[mi];
            Item mrow;
            mrow.group = std::int32_t(gi), mrow.mean = std::int32_t(mi), mrow.member = -1, mrow.parent = r;
            Correlation* S = correlationOfMean(M);
            mrow.second = mrow.unit = S && firstHasFccs(*S) ? -1 : 0;
            const std::int32_t mr = add(mrow);
            if (!M.display)
                continue;
            if (M.members.size() >= 2 && severalInMean(M) && M.valid)
                addSet(M.mean, std::int32_t(gi), std::int32_t(mi), -1, 1, mr);
            for (std::size_t j = 0; j < M.members.size(); ++j)
                addSet(*M.members[j], std::int32_t(gi), std::int32_t(mi), std::int32_t(j), 0, mr);
        }
    }
    if (spikeMode)
        for (const auto& [roi, unit] : spikeItems())
            add(Item::spike(roi, unit));
    auto same = [](const Item& a, const Item& b) {
        return a.first == b.first && a.second == b.second && a.third == b.third && a.fourth == b.fourth &&
               a.roi == b.roi && a.unit == b.unit && a.sub == b.sub && a.group == b.group && a.mean == b.mean &&
               a.member == b.member && a.cross == b.cross && a.kind == b.kind;
    };
    for (Item& n : next)
        for (const Item& o : before)
            if (same(o, n))
                n.selected = true;
    items = std::move(next);
    ++rowGeneration;
    reloadPending = false;
    // Column 2004 follows the bleach switch (1021) at every reload.
    const bool naive = bleachOn;
    const auto at = std::find(columns.begin(), columns.end(), 2004);
    if (naive && at == columns.end()) {
        columns.push_back(2004);
        columnTitles.push_back("c/s(naive)");
    } else if (!naive && at != columns.end()) {
        columnTitles.erase(columnTitles.begin() + (at - columns.begin()));
        columns.erase(at);
    }
    // The window shows the rows just listed.
    if (CorrelationWindowHost* h = windowHost(); h && visible)
        h->reloadRows(*this);
}

// ---- what a row stands for

Correlation* CorrelationUI::correlationOfMean(CorrelationMean& m)
{
    if (m.members.size() == 1)
        return m.members[0].get();
    return severalInMean(m) || !m.valid ? nullptr : &m.mean;
}

Correlation* CorrelationUI::correlationOfGroup(CorrelationMulti& g)
{
    if (g.means.size() == 1) {
        CorrelationMean& m = *g.means[0];
        if (m.members.size() == 1)
            return m.members[0].get();
        return severalInMean(m) || !m.valid ? nullptr : &m.mean;
    }
    return g.meanOfMeans && g.valid && !severalInGroup(g) ? &g.mean : nullptr;
}

int CorrelationUI::resolveItem(std::int64_t row, ResolvedItem& out)
{
    out = ResolvedItem{};
    out.item.group = out.item.mean = out.item.member = -1;
    if (row < 0 || row >= std::int64_t(items.size()) || items[std::size_t(row)].isSpike())
        return 0;
    const Item& it = items[std::size_t(row)];
    out.item = it;
    if (it.group < -1 || it.group >= std::int32_t(groups.size()))
        return 256;
    if (it.group == -1) {
        out.correlation = this;
        return 0;
    }
    CorrelationMulti& G = *groups[std::size_t(it.group)];
    out.multi = &G;
    if (it.mean == -1) {
        out.severalCurves = it.kind == 0 && (severalInGroup(G) || G.means.size() > 1 ||
                                             (!G.means.empty() && G.means[0]->members.size() >= 2));
        out.correlation = it.kind == 1 ? static_cast<Correlation*>(&G.mean) : correlationOfGroup(G);
        return 0;
    }
    if (it.mean < 0 || it.mean >= std::int32_t(G.means.size()))
        return 256;
    CorrelationMean& M = *G.means[std::size_t(it.mean)];
    out.meanSet = &M;
    if (it.member == -1) {
        out.severalCurves = it.kind == 0 && (severalInMean(M) || M.members.size() >= 2);
        out.correlation = it.kind == 1 ? static_cast<Correlation*>(&M.mean) : correlationOfMean(M);
        return 0;
    }
    if (it.member < 0 || it.member >= std::int32_t(M.members.size()))
        return 256;
    out.correlation = M.members[std::size_t(it.member)].get();
    return 0;
}

corr::FcsUnit* CorrelationUI::unitAt(Correlation& S, std::int32_t position, std::int32_t channel, std::int32_t cross)
{
    auto& pts = S.points();
    if (cross < 0) {
        if (position < 0 || position >= std::int32_t(pts.size()))
            return nullptr;
        corr::Point& p = *pts[std::size_t(position)];
        if (channel < -1 || channel >= std::int32_t(p.units.size()))
            return nullptr;
        return channel == -1 ? static_cast<corr::FcsUnit*>(&p.cross) : p.units[std::size_t(channel)].get();
    }
    const std::int64_t P = std::int64_t(pts.size());
    const std::int64_t C = pts.empty() ? 0 : std::int64_t(pts[0]->units.size());
    if (P < 2 || cross >= P * (P - 1) * C || cross >= std::int64_t(S.pairUnits().size()))
        return nullptr;
    return S.pairUnits()[std::size_t(cross)].get();
}

corr::FcsUnit* CorrelationUI::unitOfItem(std::int64_t row) { return unitsOfItem(row, nullptr); }

corr::FcsUnit* CorrelationUI::unitsOfItem(std::int64_t row, std::vector<corr::FcsUnit*>* list)
{
    ResolvedItem r;
    if (resolveItem(row, r) != 0)
        return nullptr;
    const Item& it = r.item;
    if (r.correlation) {
        corr::FcsUnit* u = unitAt(*r.correlation, it.first, it.second, it.cross);
        // Only a curve that holds values is drawn or fitted.
        if (u && !u->present())
            u = nullptr;
        if (!list)
            return u;
        auto& pts = r.correlation->points();
        if ((it.isGroupRow() || it.isMeanRow()) && it.first >= 0 && it.first < std::int32_t(pts.size())) {
            corr::Point& p = *pts[std::size_t(it.first)];
            for (auto& c : p.units)
                list->push_back(c.get());
            if (p.cross.present())
                list->push_back(&p.cross);
        } else if (u) {
            list->push_back(u);
        }
        return u;
    }
    if (list && r.multi) {
        std::vector<corr::FcsUnit*> all;
        if (r.meanSet)
            for (auto& s : r.meanSet->members)
                s->collectUnits(all);
        else
            for (auto& m : r.multi->means)
                for (auto& s : m->members)
                    s->collectUnits(all);
        list->insert(list->end(), all.begin(), all.end());
    }
    return nullptr;
}

Correlation* CorrelationUI::correlationOfItem(const Item& it)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (&items[i] == &it) {
            ResolvedItem r;
            return resolveItem(std::int64_t(i), r) == 0 ? r.correlation : nullptr;
        }
    return nullptr;
}

// ---- names and cells

std::string CorrelationUI::itemLabel(std::int64_t row) const
{
    auto* self = const_cast<CorrelationUI*>(this);
    if (row < 0 || row >= std::int64_t(items.size()))
        return std::string();
    const Item& it = items[std::size_t(row)];
    if (it.isSpike())
        return unitName(it.roi, false) + " spikes " + std::to_string(it.unit + 1);
    ResolvedItem r;
    if (self->resolveItem(row, r) != 0)
        return std::string();
    Correlation* A = r.correlation;
    if (!A) {
        if (it.mean >= 0)
            return "mean";
        if (it.group < 0)
            return std::string();
        return r.multi && r.multi->meanOfMeans ? "mean" : "multi";
    }
    if (it.kind == 1)
        return it.second == -1 ? "fccs" : stringf("ch%d", int(it.second + 1));
    auto& pts = A->points();
    auto channelSuffix = [&]() -> std::string {
        if (it.second == -1)
            return "fccs";
        return !pts.empty() && pts[0]->units.size() >= 2 ? stringf("-%d", int(it.second + 1)) : std::string();
    };
    if (it.group >= 0) {
        std::string n = A->name();
        if (pts.size() >= 2)
            n += stringf("%d", int(it.first + 1));
        return n + channelSuffix();
    }
    if (it.cross >= 0) {
        const std::int32_t P = std::int32_t(pts.size());
        const std::int32_t C = pts.empty() ? 0 : std::int32_t(pts[0]->units.size());
        std::int32_t i = 0;
        for (std::int32_t j = 1; j <= P; ++j)
            for (std::int32_t k = j + 1; k <= P; ++k)
                for (std::int32_t l = 1; l <= C; ++l, i += 2) {
                    const std::string tail = C >= 2 ? stringf("[%d]", int(l)) : std::string();
                    if (it.cross == i)
                        return stringf("cc(%d-%d)", int(j), int(k)) + tail;
                    if (it.cross == i + 1)
                        return stringf("cc(%d-%d)", int(k), int(j)) + tail;
                }
        return std::string();
    }
    return stringf("%d", int(it.first + 1)) + positionName(it.first) + channelSuffix();
}

std::optional<std::string> CorrelationUI::cellText(std::int64_t row, int column)
{
    ResolvedItem r;
    if (row < 0 || row >= std::int64_t(items.size()) || resolveItem(row, r) != 0)
        return std::nullopt;
    const Item& it = r.item;
    if (it.isSpike()) {
        if (column == 2001)
            return itemLabel(row);
        if (column == 2003)
            return stringf("%d", int(spikeCount(it.unit, it.roi)));
        if (column == 2002)
            return spikeText(it.unit, it.roi);
        return std::nullopt;
    }
    if (column == 2001)
        return itemLabel(row);
    if (it.cross >= 0 || !r.correlation)
        return std::nullopt;
    Correlation& A = *r.correlation;
    const bool fitShown = isFitTabShown();
    // The sample count and interval of the set's first channel curve.
    const corr::FcsUnit* f = A.firstUnit();
    const double n = f ? double(f->processedCount()) : 0;
    const double seconds = f && !f->tau.empty() ? n * f->tau.front() * 0.001 : n / 1000;
    switch (column) {
    case 2002:
        if (fitShown && tagOn(1032)) {
            if (corr::FcsUnit* u = unitAt(A, it.first, it.second, -1); u && u->present() && u->isRefitRequested)
                u->refit();
            return fitReport(A, it.first, it.second, 0, true, showsAcquisitionSettings());
        }
        if (isSpikeTimingTabShown())
            return spikeText(it.second, it.first);
        return std::nullopt;
    case 2003:
        if (fitShown) {
            if (!(n > 0))
                return std::nullopt;
            if (it.second >= 0) {
                const corr::FcsUnit* u = unitAt(A, it.first, it.second, -1);
                if (!u)
                    return std::nullopt;
                return stringf("%.3g", double(u->totalCount()) / seconds);
            }
            // The FCCS row: the cross counts of the unit's first record, kept
            // only while it holds time-tagged photon data.
            if (const corr::FcsUnit* u = unitAt(A, it.first, it.second, -1); u && !u->records.empty())
                return stringf("%.3g", u->records.front().acc1 / seconds);
            return std::string("-");
        }
        if (isSpikeTimingTabShown())
            return stringf("%d", int(spikeCount(it.second, it.first)));
        return std::nullopt;
    case 2004: {
        if (!fitShown)
            return std::nullopt;
        const double c = it.second >= 0 ? naiveCount(it.first, it.second) : -1;
        if (it.second < 0 || !(n > 0) || c < 0)
            return std::string("-");
        return stringf("%.3g", c / seconds);
    }
    default: return std::nullopt;
    }
}

// ---- selection, expansion, mean toggling

std::vector<std::int64_t> CorrelationUI::selectedOrAllItems() const
{
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].selected)
            out.push_back(std::int64_t(i));
    if (out.empty())
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].parent < 0)
                out.push_back(std::int64_t(i));
    return out;
}

void CorrelationUI::setExpanded(std::int64_t row, bool expanded)
{
    ResolvedItem r;
    if (resolveItem(row, r) != 0 || !r.multi)
        return;
    if (r.item.isGroupRow())
        r.multi->display = expanded;
    else if (r.item.isMeanRow() && r.meanSet)
        r.meanSet->display = expanded;
    else
        return;
    reload();
}

void CorrelationUI::toggleGroupMean(std::int64_t row)
{
    ResolvedItem r;
    if (resolveItem(row, r) != 0 || !r.multi || r.item.mean != -1)
        return;
    r.multi->meanOfMeans = !r.multi->meanOfMeans;
    r.multi->valid = false;
    reload();
    refreshDisplay();
    // The mean recomputed by the refresh lists its rows.
    reload();
}

// ---- marking, deleting, copying

void CorrelationUI::clearAllSelections()
{
    clearSelection();
    for (auto& g : groups)
        g->clearSelection();
}

bool CorrelationUI::selectItemObjects(const std::vector<std::int64_t>& rows)
{
    bool any = false;
    for (std::int64_t row : rows) {
        ResolvedItem r;
        if (resolveItem(row, r) != 0)
            return false;
        const Item& it = r.item;
        if (it.isSpike() || it.cross >= 0)
            continue;
        if (it.group >= 0 && it.mean == -1) {
            if (r.multi)
                r.multi->selected = any = true;
        } else if (it.group >= 0 && it.member == -1) {
            if (r.meanSet)
                r.meanSet->selected = any = true;
        } else if (r.correlation) {
            auto& pts = r.correlation->points();
            if (it.first >= 0 && it.first < std::int32_t(pts.size()))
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
    // A row that no longer resolves cancels the whole delete.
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

void CorrelationUI::copyMarkedItems(CorrelationUI& source, const Item* target)
{
    CorrelationTransfer t;
    t.destination = &groups;
    t.sameWindow = &source == this;
    if (target && target->group >= 0 && target->group < std::int32_t(groups.size())) {
        t.destinationMulti = groups[std::size_t(target->group)].get();
        t.multiGiven = true;
        if (target->mean >= 0 && target->mean < std::int32_t(t.destinationMulti->means.size())) {
            t.destinationMean = t.destinationMulti->means[std::size_t(target->mean)].get();
            t.meanGiven = true;
        }
    }
    kv::addSelectedToMean(source, t);
    for (auto& g : source.groups) {
        t.sourceMean = nullptr;
        g->addSelectedToMean(t);
    }
    if (t.sameWindow) {
        // The originals of what moved were marked by the transfer.
        source.deleteMarked();
        source.marked = false;
        for (auto& g : source.groups)
            g->deleteMarked();
        source.groups.erase(std::remove_if(source.groups.begin(), source.groups.end(),
                                           [&t](const auto& g) { return g->marked && g.get() != t.destinationMulti; }),
                            source.groups.end());
    }
    source.clearAllSelections();
}

ExtractedCorrelation* CorrelationUI::createViewer()
{
    std::vector<std::int64_t> rows;
    for (std::int64_t r : selectedOrAllItems())
        if (!items[std::size_t(r)].isSpike())
            rows.push_back(r);
    if (rows.empty())
        return nullptr;
    clearAllSelections();
    selectItemObjects(rows);
    auto* v = new ExtractedCorrelation();
    v->copyMarkedItems(*this, nullptr);
    v->tabIndex = 1;
    v->openWindow();
    v->reload();
    return v;
}

// ---- drag and drop

std::string CorrelationUI::dragType() { return "application/x-" + applicationIdentifier() + ".corr"; }

namespace {
constexpr std::uint32_t kDragMagic = 0x52524F43;  // "CORR"
constexpr std::size_t kDragHeader = 32, kDragRecord = 40;

void put64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
std::uint32_t get32(const std::uint8_t* p) { return std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24); }
} // namespace

std::vector<std::uint8_t> CorrelationUI::dragData(const std::vector<std::int64_t>& rows) const
{
    std::vector<std::uint8_t> b;
    put32(b, kDragMagic);
    put32(b, 1);
    put64(b, std::uint64_t(::getpid()));
    put64(b, windowSerial);
    put64(b, rowGeneration);
    for (std::int64_t row : rows) {
        if (row < 0 || row >= std::int64_t(items.size()))
            continue;
        const Item& it = items[std::size_t(row)];
        put64(b, std::uint64_t(row));
        for (std::int32_t v : {it.group, it.mean, it.member, it.cross, it.first, it.second, std::int32_t(it.kind)})
            put32(b, std::uint32_t(v));
        put32(b, 0);
    }
    return b;
}

bool CorrelationUI::acceptDrop(const std::vector<std::uint8_t>& data, std::int64_t targetRow)
{
    ResolvedItem target;
    if (resolveItem(targetRow, target) != 0 || targetRow < 0 || targetRow >= std::int64_t(items.size()))
        return false;
    if (data.size() < kDragHeader + kDragRecord || (data.size() - kDragHeader) % kDragRecord != 0)
        return false;
    const std::uint8_t* p = data.data();
    if (get32(p) != kDragMagic || get32(p + 4) != 1 || get64(p + 8) != std::uint64_t(::getpid()))
        return false;
    const auto live = liveWindows().find(get64(p + 16));
    if (live == liveWindows().end())
        return false;
    CorrelationUI& source = *live->second;
    // The rows must be those the drag saw.
    if (get64(p + 24) != source.rowGeneration)
        return false;
    std::vector<std::int64_t> rows;
    for (std::size_t at = kDragHeader; at < data.size(); at += kDragRecord) {
        const std::uint64_t row = get64(p + at);
        if (row >= source.items.size())
            return false;
        const Item& it = source.items[std::size_t(row)];
        const std::int32_t want[7] = {it.group, it.mean, it.member, it.cross, it.first, it.second, std::int32_t(it.kind)};
        for (int k = 0; k < 7; ++k)
            if (std::int32_t(get32(p + at + 8 + 4 * k)) != want[k])
                return false;
        rows.push_back(std::int64_t(row));
    }
    source.clearAllSelections();
    if (!source.selectItemObjects(rows)) {
        source.clearAllSelections();
        return false;
    }
    const Item targetItem = target.item;
    copyMarkedItems(source, &targetItem);
    // The rows are rebuilt once the drop is over.
    const std::uint64_t here = windowSerial, there = source.windowSerial;
    dispatch::async([here, there] {
        for (std::uint64_t s : {here, there})
            if (auto w = liveWindows().find(s); w != liveWindows().end()) {
                w->second->reload();
                w->second->refreshDisplay();
            }
    });
    return true;
}

// ---- texts of the rows

std::optional<std::string> CorrelationUI::fitTextOfRows()
{
    if (!tagOn(1032))
        return std::string();
    const std::vector<std::int64_t> rows = selectedOrAllItems();
    if (rows.empty())
        return std::nullopt;
    std::string text;
    for (std::int64_t row : rows) {
        ResolvedItem r;
        if (resolveItem(row, r) != 0 || !r.correlation || r.item.cross >= 0)
            continue;
        text += fitReport(*r.correlation, r.item.first, r.item.second, 1, false, showsAcquisitionSettings());
    }
    return text;
}

std::string CorrelationUI::gValuesText()
{
    for (std::int64_t row : selectedOrAllItems()) {
        ResolvedItem r;
        if (resolveItem(row, r) != 0 || !r.correlation)
            continue;
        const corr::FcsUnit* u = unitAt(*r.correlation, r.item.first, r.item.second, r.item.cross);
        if (u && u->present())
            return itemLabel(row) + "\n" + corr::curveTable(*u);
    }
    return std::string();
}

int CorrelationUI::exportGValuesToExcel()
{
    excel::ExcelControl excelApp;
    for (std::int64_t row : selectedOrAllItems()) {
        ResolvedItem r;
        if (resolveItem(row, r) != 0 || !r.correlation)
            continue;
        const corr::FcsUnit* u = unitAt(*r.correlation, r.item.first, r.item.second, r.item.cross);
        if (!u || !u->present())
            continue;
        const std::size_t n = u->G.size();
        // Without an Excel to take them the first row says so.
        if (const int st = excelApp.run("make new workbook\nset view of active window to normal view\n"))
            return st;
        host::Host* h = host::host();
        if (host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr)
            pb->write({host::PasteboardWriter::ofText(itemLabel(row) + "\n" + corr::curveTable(*u))});
        if (excelApp.paste(excel::quotedRange(1, 1, 2, std::int64_t(n) + 2)) != 0)
            continue;
        // An xy chart named "chart" with one series "G" over rows 3 to n + 2.
        const std::string chart =
            "tell active sheet\nset c to make new chart object at end with properties {name:\"chart\"}\n"
            "set chart type of chart of c to xy scatter lines no markers\n"
            "set has title of (get axis chart of c axis type category axis) to true\n"
            "set caption of axis title of (get axis chart of c axis type category axis) to \"[ms]\"\n"
            "set has title of (get axis chart of c axis type value axis) to true\n"
            "set caption of axis title of (get axis chart of c axis type value axis) to \"G\"\nend tell\n";
        if (excelApp.run(chart) != 0)
            continue;
        const std::string last = n == 0 ? "3" : std::to_string(n + 2);
        excelApp.run(stringf("tell active sheet\nset s to make new series at end of chart of chart object \"chart\" "
                             "with properties {name:\"G\", chart type:xy scatter lines no markers, "
                             "xvalues:\"=A3:A%s\", series values:\"=B3:B%s\"}\nend tell\n",
                             last.c_str(), last.c_str()));
    }
    return 0;
}

// ---- Igor Pro

int CorrelationUI::exportSelectionToIgor(const std::string* nameGiven, const std::string* text, bool layout,
                                         IgorLayoutRect* rect)
{
    const std::vector<std::int64_t> rows = selectedOrAllItems();
    if (rows.empty())
        return 0;
    const std::string overlay = "overlay_" + (nameGiven ? *nameGiven : name());
    const std::string* common = rows.size() >= 2 ? &overlay : nullptr;
    const bool normalised = igorOption;
    std::int64_t counter = 0;
    int st = 0;
    for (std::int64_t row : rows) {
        ResolvedItem r;
        if ((st = resolveItem(row, r)) != 0)
            return st;
        const Item& it = r.item;
        if (it.isSpike() || it.cross >= 0)
            continue;
        if (r.correlation) {
            Correlation& A = *r.correlation;
            if (it.member == -1 && it.second == -1) {
                const std::int64_t n = A.points().empty() ? 0 : std::int64_t(A.points()[0]->units.size());
                for (std::int64_t ch = -1; ch < n; ++ch)
                    if ((st = exportCurveToIgor(A, it.first, ch, nameGiven, text, layout, rect, counter, normalised,
                                                common)) != 0)
                        return st;
            } else if ((st = exportCurveToIgor(A, it.first, it.second, nameGiven, text, layout, rect, counter,
                                               normalised, common)) != 0) {
                return st;
            }
            continue;
        }
        Correlation* M = r.multi && r.multi->meanOfMeans ? static_cast<Correlation*>(&r.multi->mean)
                         : r.meanSet                       ? static_cast<Correlation*>(&r.meanSet->mean)
                                                           : nullptr;
        if (!M || !firstHasFccs(*M))
            continue;
        const std::int64_t n = std::int64_t(M->points()[0]->units.size());
        for (std::int64_t ch = -1; ch < n; ++ch)
            for (std::int64_t p = 0; p < std::int64_t(M->points().size()); ++p)
                if ((st = exportCurveToIgor(*M, p, ch, nameGiven, text, layout, rect, counter, normalised, common)) !=
                    0)
                    return st;
    }
    return st;
}

} // namespace kv
