#include "plot/correlation/correlationMean.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kv {

namespace {

const char* const kTooNewText = "format version too new!";

// The head a mean (tag 4) and a multi-set record (tag 5) share: tag, version
// 1.1 and the member count.
void writeGroupHead(corr::ByteWriter& w, std::int32_t tag, std::size_t count)
{
    w.i32(tag);
    w.f64(1.1);
    w.i32(std::int32_t(count));
}

// Reads the tag and version of such a record: 0, 256 for another tag or a cut
// record, 266 (message stored) for a newer version.
int readGroupHead(corr::ByteReader& r, std::int32_t tag)
{
    if (r.i32() != tag || !r.ok)
        return kStatusError;
    const double v = r.f64();
    if (!r.ok)
        return kStatusError;
    if (v > 1.1)
        return errorf(kTooNewText);
    return kStatusOK;
}

// The first channel unit of the first point of a set, read through its points.
corr::FcsUnit* firstCurve(Correlation& c)
{
    auto& p = c.points();
    return p.empty() || p[0]->units.empty() ? nullptr : p[0]->units[0].get();
}

// The time resolution of a set: its first lag, 1 without one.
double firstTau(Correlation& c)
{
    const corr::FcsUnit* u = firstCurve(c);
    return u && !u->tau.empty() ? u->tau.front() : 1;
}

bool crossPresent(Correlation& c)
{
    auto& p = c.points();
    return !p.empty() && p[0]->cross.present();
}

// The smallest stored record of a mean or a multi-set (tag, version, count, flags).
constexpr std::size_t kGroupRecordBytes = 20;

} // namespace

bool hasSeveralCurves(Correlation& c)
{
    for (const auto& p : c.points())
        if (p->units.size() + (p->cross.present() ? 1 : 0) > 1)
            return true;
    return false;
}

std::unique_ptr<corr::Point> copyPoint(const corr::Point& p)
{
    auto c = std::make_unique<corr::Point>();
    for (const auto& u : p.units)
        c->units.push_back(std::make_unique<corr::FcsUnit>(*u));
    c->cross = p.cross;
    c->linkCross();
    return c;
}

namespace {
void copyCurves(Correlation& to, const Correlation& from)
{
    to.ownPoints.clear();
    to.ownPairUnits.clear();
    for (const auto& p : from.ownPoints)
        to.ownPoints.push_back(copyPoint(*p));
    for (const auto& u : from.ownPairUnits)
        to.ownPairUnits.push_back(std::make_unique<corr::FcsUnit>(*u));
    to.storedName = from.storedName;
}
} // namespace

std::unique_ptr<CorrelationDivMean> copySet(CorrelationDivMean& s)
{
    auto c = std::make_unique<CorrelationDivMean>();
    copyCurves(*c, s);
    c->skipTime = s.skipTime;
    c->segmentDuration = s.segmentDuration;
    c->received = s.received;
    copyCurves(c->mean, s.mean);
    for (const auto& seg : s.segments) {
        auto k = std::make_unique<Correlation>();
        copyCurves(*k, *seg);
        c->members.push_back(k.get());
        c->segments.push_back(std::move(k));
    }
    return c;
}

std::unique_ptr<CorrelationMean> copyMean(CorrelationMean& m)
{
    auto c = std::make_unique<CorrelationMean>();
    for (auto& s : m.members)
        c->members.push_back(copySet(*s));
    c->valid = m.valid;
    c->display = m.display;
    c->normalise = m.normalise;
    copyCurves(c->mean, m.mean);
    return c;
}

std::unique_ptr<CorrelationMulti> copyMulti(CorrelationMulti& g)
{
    auto c = std::make_unique<CorrelationMulti>();
    for (auto& m : g.means)
        c->means.push_back(copyMean(*m));
    c->valid = g.valid;
    c->display = g.display;
    c->normalise = g.normalise;
    c->meanOfMeans = g.meanOfMeans;
    copyCurves(c->mean, g.mean);
    return c;
}

kvStatus computeCorrelationMean(Correlation& target, const std::vector<Correlation*>& members, bool normalise)
{
    if (members.empty())
        return kStatusError;
    Correlation& m0 = *members[0];
    const std::int64_t P = std::int64_t(m0.points().size());
    const std::int64_t K = m0.channelCount();
    const double dt0 = firstTau(m0);
    const bool cross = crossPresent(m0);
    const corr::FcsUnit* u0 = firstCurve(m0);
    std::size_t L = u0 ? u0->tau.size() : 0;
    for (std::size_t g = 1; g < members.size(); ++g) {
        Correlation& m = *members[g];
        if (!(firstTau(m) == dt0))
            return errorf("time resolution mismatch");
        if (std::int64_t(m.points().size()) != P)
            return errorf("mismatch in point number");
        if (m.channelCount() != K)
            return errorf("mismatch in channel number");
        if (crossPresent(m) != cross)
            return errorf("FCCS mismatch");
        const corr::FcsUnit* u = firstCurve(m);
        std::size_t n = std::min(L, u ? u->tau.size() : 0);
        for (std::size_t j = 0; j < n; ++j)
            if (!(u0->tau[j] == u->tau[j])) {
                n = j;
                break;
            }
        L = n;
    }
    // A first member without curves gives no lags to average on.
    if (L < 10 || !u0)
        return errorf("tau list mismatch");
    // The mean's curves take the shape of the first member's, on the common lags.
    target.computeLike(m0.points(), L);
    auto& tp = target.points();
    target.resetSums();
    auto add = [&](corr::FcsUnit& t, const corr::FcsUnit& s) {
        const std::size_t n = std::min({L, t.G.size(), s.G.size()});
        for (std::size_t j = 0; j < n; ++j) {
            const double v = normalise ? s.G[j] / s.maxG : s.G[j];
            t.G[j] += v;
            t.gSquares[j] += v * v;
        }
    };
    const bool withCross = !tp.empty() && tp[0]->cross.present() && cross;
    for (Correlation* m : members) {
        auto& mp = m->points();
        for (std::int64_t p = 0; p < P && std::size_t(p) < mp.size(); ++p) {
            corr::Point& t = *tp[std::size_t(p)];
            const corr::Point& s = *mp[std::size_t(p)];
            for (std::int64_t c = 0; c < K && std::size_t(c) < s.units.size(); ++c)
                add(*t.units[std::size_t(c)], *s.units[std::size_t(c)]);
            if (withCross && t.cross.present() && s.cross.present())
                add(t.cross, s.cross);
        }
    }
    target.finishMean(std::int32_t(members.size()));
    return kStatusOK;
}

void MeanT::update(bool norm)
{
    normalise = norm;
    std::vector<Correlation*> list;
    collectMembers(list);
    const kvStatus st = list.empty() ? kStatusError : computeCorrelationMean(mean, list, normalise);
    if (st == kStatusOK) {
        mean.storedName = "mean" + list[0]->name();
        valid = true;
        return;
    }
    valid = false;
    mean.ownPoints.clear();
    mean.ownPairUnits.clear();
    mean.storedName = st == kStatusMessageStored ? "mean error (" + lastErrorMessage() + ")" : "mean error";
}

// ---- what a mean and a multi-set do alike over their children (sets, means)

namespace {

template <class Child>
Child& appendChild(MeanT& group, std::vector<std::unique_ptr<Child>>& children, std::unique_ptr<Child> child)
{
    children.push_back(std::move(child));
    group.valid = false;
    return *children.back();
}

template <class Child>
void clearChildren(MeanT& group, std::vector<std::unique_ptr<Child>>& children)
{
    children.clear();
    group.valid = false;
}

template <class Child>
void clearChildSelection(MeanT& group, std::vector<std::unique_ptr<Child>>& children)
{
    group.selected = false;
    for (auto& c : children)
        c->clearSelection();
}

// The children delete their marked parts, then the marked children go; a
// group left without children is marked itself.
template <class Child>
void deleteMarkedChildren(MeanT& group, std::vector<std::unique_ptr<Child>>& children)
{
    for (auto& c : children)
        c->deleteMarked();
    const std::size_t before = children.size();
    children.erase(std::remove_if(children.begin(), children.end(), [](const auto& c) { return c->marked; }),
                   children.end());
    if (children.size() != before)
        group.valid = false;
    group.marked = group.marked || children.empty();
}

} // namespace

// ---- the mean

void CorrelationMean::collectMembers(std::vector<Correlation*>& out)
{
    for (auto& m : members)
        out.push_back(m.get());
}

CorrelationDivMean& CorrelationMean::append(std::unique_ptr<CorrelationDivMean> set)
{
    return appendChild(*this, members, std::move(set));
}

void CorrelationMean::clearMembers() { clearChildren(*this, members); }

void CorrelationMean::applyFitSettings(const corr::FitSettings& s)
{
    if (!valid)
        update(s.isNormalizedMean);
    for (auto& m : members) {
        m->applyFitSettings(s);
        for (auto& seg : m->segments)
            seg->applyFitSettings(s);
    }
    mean.applyFitSettings(s);
}

void CorrelationMean::write(corr::ByteWriter& w)
{
    writeGroupHead(w, 4, members.size());
    w.i32((display ? 1 : 0) | (normalise ? 2 : 0));
    for (auto& m : members)
        m->writeSegmented(w);
}

int CorrelationMean::read(corr::ByteReader& r)
{
    if (const int st = readGroupHead(r, 4); st != kStatusOK)
        return st;
    const std::int32_t n = r.i32(), flags = r.i32();
    // Every set record takes at least 32 bytes.
    if (!r.ok || n < 0 || std::size_t(n) > (r.size - r.at) / 32)
        return kStatusError;
    clearMembers();
    display = (flags & 1) != 0;
    const bool norm = (flags & 2) != 0;
    for (std::int32_t i = 0; i < n; ++i) {
        CorrelationDivMean& set = append(std::make_unique<CorrelationDivMean>());
        if (const int st = set.readSegmented(r); st != 0)
            return st == 266 ? errorf(kTooNewText) : st;
    }
    update(norm);
    return kStatusOK;
}

void CorrelationMean::clearSelection() { clearChildSelection(*this, members); }

void CorrelationMean::markSelected()
{
    marked = marked || selected;
    for (auto& m : members)
        m->markSelected();
    mean.markSelected();
}

void CorrelationMean::deleteMarked() { deleteMarkedChildren(*this, members); }

void CorrelationMean::invalidateMean() { valid = false; }

void CorrelationMean::addSelectedToMean(CorrelationTransfer& t)
{
    if (!selected) {
        t.sourceMean = this;
        for (auto& m : members)
            kv::addSelectedToMean(*m, t);
        return;
    }
    if (t.destinationMean && (t.meanGiven || !t.destinationMulti)) {
        if (t.destinationMean == this)
            return;
        for (auto& m : members)
            t.destinationMean->append(copySet(*m));
    } else {
        CorrelationMulti& into = t.multi();
        if (&into == t.sourceMulti)
            return;
        into.append(copyMean(*this));
    }
    if (t.sameWindow)
        marked = true;
}

// ---- the multi-set

void CorrelationMulti::collectMembers(std::vector<Correlation*>& out)
{
    for (auto& m : means) {
        if (m->members.size() == 1)
            out.push_back(m->members[0].get());
        else if (!hasSeveralCurves(m->mean))
            out.push_back(&m->mean);
    }
}

CorrelationMean& CorrelationMulti::append(std::unique_ptr<CorrelationMean> m)
{
    return appendChild(*this, means, std::move(m));
}

void CorrelationMulti::clearMeans() { clearChildren(*this, means); }

void CorrelationMulti::applyFitSettings(const corr::FitSettings& s)
{
    // The means first, so that the mean of means averages current curves.
    for (auto& m : means)
        m->applyFitSettings(s);
    if (meanOfMeans) {
        if (!valid)
            update(s.isNormalizedMean);
        mean.applyFitSettings(s);
    }
}

void CorrelationMulti::clearSelection() { clearChildSelection(*this, means); }

void CorrelationMulti::markSelected()
{
    marked = marked || selected;
    for (auto& m : means)
        m->markSelected();
    if (meanOfMeans)
        mean.markSelected();
}

void CorrelationMulti::deleteMarked() { deleteMarkedChildren(*this, means); }

void CorrelationMulti::invalidateMean()
{
    valid = false;
    for (auto& m : means)
        m->invalidateMean();
}

void CorrelationMulti::addSelectedToMean(CorrelationTransfer& t)
{
    if (!selected) {
        t.sourceMulti = this;
        for (auto& m : means)
            m->addSelectedToMean(t);
        return;
    }
    if (t.destinationMulti && (t.multiGiven || !t.destination)) {
        if (t.destinationMean && means.size() == 1 && means[0].get() != t.destinationMean) {
            for (auto& s : means[0]->members)
                t.destinationMean->append(copySet(*s));
        } else if (!(t.destinationMulti == this && t.sameWindow)) {
            for (auto& m : means)
                t.destinationMulti->append(copyMean(*m));
        }
    } else if (!t.sameWindow && t.destination) {
        t.destination->push_back(copyMulti(*this));
        // Means selected on their own are copied as well.
        t.sourceMulti = this;
        for (auto& m : means)
            if (m->selected)
                m->addSelectedToMean(t);
    }
    if (t.sameWindow)
        marked = true;
}

CorrelationMulti& CorrelationTransfer::multi()
{
    if (!destinationMulti)
        destinationMulti = destination->emplace_back(std::make_unique<CorrelationMulti>()).get();
    return *destinationMulti;
}

CorrelationMean& CorrelationTransfer::meanOf()
{
    if (!destinationMean)
        destinationMean = &multi().append(std::make_unique<CorrelationMean>());
    return *destinationMean;
}

void addSelectedToMean(CorrelationDivMean& set, CorrelationTransfer& t)
{
    if (set.selected) {
        CorrelationMean& into = t.meanOf();
        if (&into == t.sourceMean)
            return;
        into.append(copySet(set));
        if (t.sameWindow)
            set.marked = true;
        return;
    }
    auto& pts = set.points();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!pts[i]->selected)
            continue;
        CorrelationMean& into = t.meanOf();
        if (&into == t.sourceMean)
            return;
        auto copy = std::make_unique<CorrelationDivMean>();
        copy->ownPoints.push_back(copyPoint(*pts[i]));
        copy->storedName = pts.size() > 1 ? set.name() + "-" + std::to_string(i + 1) : set.name();
        into.append(std::move(copy));
        if (t.sameWindow)
            pts[i]->marked = true;
    }
}

void CorrelationMulti::write(corr::ByteWriter& w)
{
    writeGroupHead(w, 5, means.size());
    w.i32(display ? 1 : 0);
    w.i32(meanOfMeans ? 1 : 0);
    for (auto& m : means)
        m->write(w);
}

int CorrelationMulti::read(corr::ByteReader& r)
{
    if (const int st = readGroupHead(r, 5); st != kStatusOK)
        return st;
    const std::int32_t n = r.i32();
    const bool shown = r.i32() != 0, ofMeans = r.i32() != 0;
    if (!r.ok || n < 0 || std::size_t(n) > (r.size - r.at) / kGroupRecordBytes)
        return kStatusError;
    clearMeans();
    display = shown;
    meanOfMeans = ofMeans;
    for (std::int32_t i = 0; i < n; ++i)
        if (const int st = append(std::make_unique<CorrelationMean>()).read(r); st != 0)
            return st;
    return kStatusOK;
}

// ---- the file

std::vector<std::uint8_t> correlationFileBytes(const std::vector<std::unique_ptr<CorrelationMulti>>& groups)
{
    corr::ByteWriter w;
    const std::size_t at = w.beginPacked(6);
    w.f64(1.0);
    w.i32(std::int32_t(groups.size()));
    for (const auto& g : groups)
        g->write(w);
    w.endPacked(at);
    return std::move(w.bytes);
}

namespace {
kvStatus readCorrelationGroups(const std::uint8_t* bytes, std::size_t size,
                               std::vector<std::unique_ptr<CorrelationMulti>>& groups)
{
    corr::ByteReader r{bytes, size, 0, true};
    const std::int32_t tag = r.i32();
    if (!r.ok)
        return kStatusError;
    if (tag == 6) {
        r.at = 16;
        const std::int32_t n = r.i32();
        if (!r.ok || n < 0 || std::size_t(n) > (r.size - r.at) / kGroupRecordBytes)
            return kStatusError;
        for (std::int32_t i = 0; i < n; ++i) {
            auto g = std::make_unique<CorrelationMulti>();
            const int st = g->read(r);
            // What a newer version aborts stays; a damaged multi-set is dropped.
            if (st == kStatusMessageStored)
                groups.push_back(std::move(g));
            if (st != 0)
                return st;
            groups.push_back(std::move(g));
        }
        return kStatusOK;
    }
    if (tag == 3 || tag == 7) {
        auto g = std::make_unique<CorrelationMulti>();
        CorrelationMean& m = g->append(std::make_unique<CorrelationMean>());
        CorrelationDivMean& set = m.append(std::make_unique<CorrelationDivMean>());
        r.at = 8;
        if (const int st = set.readSegmented(r); st != 0) {
            if (st != 266)
                return st;
            groups.push_back(std::move(g));
            return errorf(kTooNewText);
        }
        m.update(false);
        groups.push_back(std::move(g));
    }
    return kStatusOK;
}
} // namespace

kvStatus readCorrelationFile(const std::uint8_t* bytes, std::size_t size,
                             std::vector<std::unique_ptr<CorrelationMulti>>& groups)
{
    // Storage that cannot be had part way abandons the whole file.
    const std::size_t before = groups.size();
    try {
        return readCorrelationGroups(bytes, size, groups);
    } catch (const std::bad_alloc&) {
        groups.resize(before);
        return kMacMemFullErr;
    }
}

} // namespace kv
