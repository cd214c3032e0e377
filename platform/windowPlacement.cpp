#include "platform/windowPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::host {

namespace {

// Room left between a window and the tool window it moves beside.
constexpr double toolGap = 2;
// Two windows whose top-left corners are this close start at one corner: a
// few points more than a title bar's height guessed before the window manager
// framed one of them may be off.
constexpr double cornerTolerance = 8;

bool finite(double v)
{
    return std::isfinite(v);
}

Rect normalized(const Rect& r)
{
    return {r.minX(), r.minY(), std::abs(r.w), std::abs(r.h)};
}

bool isEmpty(const Rect& r)
{
    return !(finite(r.w) && finite(r.h) && std::abs(r.w) > 0 && std::abs(r.h) > 0);
}

double overlapArea(const Rect& a, const Rect& b)
{
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > 0.5 && h > 0.5 ? w * h : 0;
}

bool overlapsAny(const Rect& f, const std::vector<Rect>& rects)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& t) { return overlapArea(f, t) > 0; });
}

// Moves and narrows the frame off the tool windows, inside visible where it can.
Rect keepClearOfTools(Rect f, const PlacementContext& c)
{
    if (c.keepClear.empty())
        return f;
    for (int pass = 0; pass < 2 * int(c.keepClear.size()) + 2; ++pass) {
        auto hit = std::find_if(c.keepClear.begin(), c.keepClear.end(),
                                [&](const Rect& t) { return overlapArea(f, t) > 0; });
        if (hit == c.keepClear.end())
            return f;
        const Rect t = normalized(*hit);
        // The same frame beside the tool window, the smallest move first.
        const Rect beside[] = {
            {t.maxX() + toolGap, f.y, f.w, f.h},       // right of it
            {t.minX() - toolGap - f.w, f.y, f.w, f.h}, // left of it
            {f.x, t.minY() - toolGap - f.h, f.w, f.h}, // below it
            {f.x, t.maxY() + toolGap, f.w, f.h},       // above it
        };
        const Rect* best = nullptr;
        double bestMove = std::numeric_limits<double>::infinity();
        for (const Rect& b : beside) {
            if (!liesWithin(b, c.visible) || overlapsAny(b, c.keepClear))
                continue;
            const double move = std::abs(b.x - f.x) + std::abs(b.y - f.y);
            if (move < bestMove) {
                bestMove = move;
                best = &b;
            }
        }
        if (best) {
            f = *best;
            continue;
        }
        // Too large for the room beside the tool window: narrowed (or made
        // lower) to the larger room on one of its sides. A room reaches the
        // screen's edge, or the next tool window the frame lies beside on that
        // side: narrowed to the room up to the screen's edge, a frame between
        // two tool windows would come from one over the other, and back.
        double rightEnd = c.visible.maxX(), leftEnd = c.visible.minX();
        double belowEnd = c.visible.minY(), aboveEnd = c.visible.maxY();
        for (const Rect& kept : c.keepClear) {
            const Rect k = normalized(kept);
            const bool level = std::min(k.maxY(), f.maxY()) - std::max(k.minY(), f.minY()) > 0.5;
            const bool inLine = std::min(k.maxX(), f.maxX()) - std::max(k.minX(), f.minX()) > 0.5;
            if (level && k.minX() >= t.maxX())
                rightEnd = std::min(rightEnd, k.minX() - toolGap);
            if (level && k.maxX() <= t.minX())
                leftEnd = std::max(leftEnd, k.maxX() + toolGap);
            if (inLine && k.maxY() <= t.minY())
                belowEnd = std::max(belowEnd, k.maxY() + toolGap);
            if (inLine && k.minY() >= t.maxY())
                aboveEnd = std::min(aboveEnd, k.minY() - toolGap);
        }
        const double rightRoom = rightEnd - (t.maxX() + toolGap);
        const double leftRoom = (t.minX() - toolGap) - leftEnd;
        const double belowRoom = (t.minY() - toolGap) - belowEnd;
        const double aboveRoom = aboveEnd - (t.maxY() + toolGap);
        const double side = std::max(rightRoom, leftRoom);
        const double level = std::max(belowRoom, aboveRoom);
        // Narrowing keeps more of a window beside a tall panel, a lower window
        // more of one under a wide one.
        if (side >= level * (f.w / std::max(f.h, 1.0)) && side > 40) {
            f.w = std::min(f.w, side);
            f.x = rightRoom >= leftRoom ? t.maxX() + toolGap : t.minX() - toolGap - f.w;
        } else if (level > 40) {
            f.h = std::min(f.h, level);
            f.y = belowRoom >= aboveRoom ? t.minY() - toolGap - f.h : t.maxY() + toolGap;
        } else {
            return f; // no room beside it at all
        }
    }
    return f;
}

bool cornerTaken(const Rect& f, const std::vector<Rect>& others)
{
    return std::any_of(others.begin(), others.end(), [&](const Rect& o) {
        return std::abs(o.minX() - f.minX()) < cornerTolerance && std::abs(o.maxY() - f.maxY()) < cornerTolerance;
    });
}

// Room left between a window and the window it opens beside.
constexpr double ownerGap = 2;

double overlapWithAll(const Rect& f, const std::vector<Rect>& rects)
{
    double a = 0;
    for (const Rect& r : rects)
        a += overlapArea(f, r);
    return a;
}

// Up to this many windows a place is scored against each in turn; beyond, the
// windows are sorted by their left edges, so that a place meets only those
// near it.
constexpr std::size_t plainScoring = 32;

// The area of a frame that lies over a set of windows.
class Overlaps {
public:
    explicit Overlaps(std::vector<Rect> rects) : rects_(std::move(rects))
    {
        if (rects_.size() <= plainScoring)
            return;
        // A window with a corner that is no finite number overlaps nothing.
        rects_.erase(std::remove_if(rects_.begin(), rects_.end(),
                                    [](const Rect& r) { return !finite(r.x) || !finite(r.y); }),
                     rects_.end());
        std::sort(rects_.begin(), rects_.end(), [](const Rect& a, const Rect& b) { return a.minX() < b.minX(); });
        for (const Rect& r : rects_) {
            lefts_.push_back(r.minX());
            widest_ = std::max(widest_, r.w);
        }
    }
    bool many() const { return !lefts_.empty(); }
    double with(const Rect& f) const
    {
        if (!many())
            return overlapWithAll(f, rects_);
        double a = 0;
        for (std::size_t i = first(f), end = last(f); i < end; ++i)
            a += overlapArea(f, rects_[i]);
        return a;
    }
    // Whether f lies over any of them (the first one found answers).
    bool any(const Rect& f) const
    {
        if (!many())
            return overlapsAny(f, rects_);
        for (std::size_t i = first(f), end = last(f); i < end; ++i)
            if (overlapArea(f, rects_[i]) > 0)
                return true;
        return false;
    }

private:
    // Only windows whose left edge lies within the widest window's width left
    // of f, and left of f's right edge, can overlap it.
    std::size_t first(const Rect& f) const
    {
        return std::size_t(std::lower_bound(lefts_.begin(), lefts_.end(), f.minX() - widest_ - 1) - lefts_.begin());
    }
    std::size_t last(const Rect& f) const
    {
        return std::size_t(std::lower_bound(lefts_.begin(), lefts_.end(), f.maxX()) - lefts_.begin());
    }
    std::vector<Rect> rects_;
    std::vector<double> lefts_;
    double widest_ = 0;
};

// At most this many left edges and as many tops are tried, so that the places
// tried stay this many squared however many windows are open (each open
// window adds four edges). A few windows keep every edge, in the order given.
constexpr std::size_t mostEdges = 48;

// The edges as given while they are no more than mostEdges; beyond, without
// repeats, the first kept ones (those asked for and the screen's edges) and, of
// the others, half nearest to the first edge and half spread evenly over the
// rest, in the order given.
std::vector<double> fewestEdges(const std::vector<double>& edges, std::size_t kept)
{
    if (edges.size() <= mostEdges)
        return edges;
    // The first of each value, found by sorting (value, place) pairs.
    std::vector<std::pair<double, std::size_t>> byValue;
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (finite(edges[i]))
            byValue.push_back({edges[i], i});
    std::sort(byValue.begin(), byValue.end());
    std::vector<std::size_t> firsts;
    for (std::size_t k = 0; k < byValue.size(); ++k)
        if (k == 0 || byValue[k].first != byValue[k - 1].first)
            firsts.push_back(byValue[k].second);
    std::sort(firsts.begin(), firsts.end());
    std::vector<double> unique;
    for (std::size_t i : firsts)
        unique.push_back(edges[i]);
    if (unique.size() <= mostEdges)
        return unique;
    kept = std::min({kept, mostEdges / 2, unique.size()});
    const double from = unique.front();
    std::vector<std::size_t> rest;
    for (std::size_t i = kept; i < unique.size(); ++i)
        rest.push_back(i);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < kept; ++i)
        chosen.push_back(i);
    const std::size_t room = mostEdges - kept, nearest = room / 2;
    std::partial_sort(rest.begin(), rest.begin() + std::ptrdiff_t(nearest), rest.end(),
                      [&](std::size_t a, std::size_t b) {
                          return std::abs(unique[a] - from) < std::abs(unique[b] - from);
                      });
    chosen.insert(chosen.end(), rest.begin(), rest.begin() + std::ptrdiff_t(nearest));
    std::vector<std::size_t> others(rest.begin() + std::ptrdiff_t(nearest), rest.end());
    std::sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) { return unique[a] < unique[b]; });
    const std::size_t spread = room - nearest;
    for (std::size_t k = 0; k < spread && !others.empty(); ++k)
        chosen.push_back(others[(k * others.size()) / spread]);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    std::vector<double> out;
    for (std::size_t i : chosen)
        out.push_back(unique[i]);
    return out;
}

// The places where a window of f's size lies wholly inside v and off the tool
// windows, with its left edge at one of lefts and its top at one of tops, or
// at an edge of the screen or beside one of others or of the tool windows
// (with many windows open, at most mostEdges of the lefts and of the tops).
std::vector<Rect> placesBeside(const Rect& f, const Rect& v, const PlacementContext& c, const std::vector<Rect>& others,
                               std::vector<double> lefts, std::vector<double> tops)
{
    lefts.insert(lefts.end(), {v.minX(), v.maxX() - f.w});
    tops.insert(tops.end(), {v.maxY(), v.minY() + f.h});
    const std::size_t keptLefts = lefts.size(), keptTops = tops.size();
    auto edgesOf = [&](const Rect& r) {
        lefts.push_back(r.maxX() + ownerGap);
        lefts.push_back(r.minX() - ownerGap - f.w);
        tops.push_back(r.minY() - ownerGap);
        tops.push_back(r.maxY());
    };
    for (const Rect& o : others)
        edgesOf(o);
    for (const Rect& t : c.keepClear)
        edgesOf(normalized(t));
    lefts = fewestEdges(lefts, keptLefts);
    tops = fewestEdges(tops, keptTops);
    std::vector<Rect> places;
    for (double x : lefts)
        for (double top : tops)
            if (const Rect r{x, top - f.h, f.w, f.h}; liesWithin(r, v) && !overlapsAny(r, c.keepClear))
                places.push_back(r);
    return places;
}

// The height at the top of a window that holds its title bar and the row of
// controls under it: covering it hides what the window is and how to reach it.
constexpr double titleStrip = 48;

// The place nearest the frame's top-left corner where a window of its size
// covers the least of the other windows (none where the screen has room for
// it), off the tool windows; their title bars count four times.
Rect leastCoveringPlace(const Rect& f, const Rect& v, const PlacementContext& c)
{
    std::vector<Rect> others, titles;
    for (const Rect& o : c.others)
        if (!isEmpty(o)) {
            const Rect r = normalized(o);
            others.push_back(r);
            const double h = std::min(r.h, titleStrip);
            titles.push_back({r.x, r.maxY() - h, r.w, h});
        }
    const Overlaps onOthers(others), onTitles(titles);
    const std::vector<Rect> places = placesBeside(f, v, c, others, {f.minX()}, {f.maxY()});
    if (onOthers.many()) {
        // Many windows: the nearest place over none of them. On a screen full
        // of them the window stays where it was put (cascaded from its
        // opener): covering the least of hundreds of windows is no better
        // than any other place, and scoring every place against every window
        // costs more than all else opening a window does.
        Rect best = f;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (const Rect& r : places)
            if (const double d = std::hypot(r.minX() - f.minX(), r.maxY() - f.maxY());
                d < bestDistance && !onOthers.any(r)) {
                best = r;
                bestDistance = d;
            }
        return best;
    }
    auto coverage = [&](const Rect& r) { return onOthers.with(r) + 3 * onTitles.with(r); };
    Rect best = f;
    double bestCovered = coverage(f), bestDistance = 0;
    for (const Rect& r : places) {
        const double d = std::hypot(r.minX() - f.minX(), r.maxY() - f.maxY());
        const double covered = coverage(r);
        if (covered < bestCovered - 0.5 || (std::abs(covered - bestCovered) <= 0.5 && d < bestDistance)) {
            best = r;
            bestCovered = covered;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

Rect fitFrameToScreen(Rect frame, const Rect& visible)
{
    const bool noScreen = isEmpty(visible);
    const Rect v = noScreen ? Rect{} : normalized(visible);
    if (!finite(frame.w) || frame.w == 0)
        frame.w = noScreen ? 1 : v.w;
    if (!finite(frame.h) || frame.h == 0)
        frame.h = noScreen ? 1 : v.h;
    if (!finite(frame.x) || !finite(frame.y)) {
        frame.x = v.minX();
        frame.y = v.maxY() - std::abs(frame.h);
    }
    Rect f = normalized(frame);
    if (noScreen)
        return f;
    f.w = std::min(f.w, v.w);
    f.h = std::min(f.h, v.h);
    // The top edge (with the title bar) first: a window taller than the screen
    // keeps its title bar on it.
    f.x = std::clamp(f.x, v.minX(), v.maxX() - f.w);
    f.y = std::clamp(f.y, v.minY(), v.maxY() - f.h);
    return f;
}

bool liesWithin(const Rect& f, const Rect& v)
{
    return f.minX() >= v.minX() - 0.5 && f.maxX() <= v.maxX() + 0.5 && f.minY() >= v.minY() - 0.5 &&
           f.maxY() <= v.maxY() + 0.5;
}

Rect visibleFrameFor(const Rect& frame)
{
    Host* h = host();
    if (!h)
        return {};
    const std::vector<Screen> screens = h->screens();
    const Rect f = normalized(frame);
    const Screen* best = nullptr;
    double bestArea = 0;
    for (const Screen& s : screens)
        if (const double a = overlapArea(f, s.visibleFrame); a > bestArea) {
            bestArea = a;
            best = &s;
        }
    if (!best && !screens.empty())
        best = &screens.front();
    return best ? best->visibleFrame : Rect{};
}

Rect clampStoredFrame(const Rect& frame)
{
    // A frame with numbers that are not finite has no screen of its own.
    const bool usable = finite(frame.x) && finite(frame.y) && finite(frame.w) && finite(frame.h);
    return fitFrameToScreen(frame, usable ? visibleFrameFor(frame) : mainScreen().visibleFrame);
}

void setStoredFrame(Window& window, const Rect& stored)
{
    window.setFrame(clampStoredFrame(stored));
}

void setStoredTopLeft(Window& window, double x, double y)
{
    const Rect f = window.frame();
    const double h = std::abs(f.h);
    window.setFrame(clampStoredFrame({x, y - h, std::abs(f.w), h}));
}

Rect boundFrame(Rect frame, const Rect& visible)
{
    if (isEmpty(visible))
        return fitFrameToScreen(frame, visible);
    const Rect v = normalized(visible);
    return fitFrameToScreen(frame, {v.minX() - 4 * v.w, v.minY() - 4 * v.h, 9 * v.w, 9 * v.h});
}

Point clampStoredSize(double width, double height)
{
    const Rect f = clampStoredFrame({0, 0, width, height});
    return {f.w, f.h};
}

Rect besideOwner(Rect frame, const PlacementContext& c)
{
    if (isEmpty(c.visible) || !c.hasOwner)
        return fitFrameToScreen(frame, c.visible);
    const Rect v = normalized(c.visible);
    const Rect f = fitFrameToScreen(frame, v);
    const Rect owner = normalized(c.owner);
    auto isOwner = [&](const Rect& r) {
        return std::abs(r.x - owner.x) < 0.5 && std::abs(r.y - owner.y) < 0.5 && std::abs(r.w - owner.w) < 0.5 &&
               std::abs(r.h - owner.h) < 0.5;
    };
    // The list of the other windows may hold the owner too.
    std::vector<Rect> others;
    for (const Rect& o : c.others)
        if (const Rect r = normalized(o); !isEmpty(o) && !isOwner(r))
            others.push_back(r);
    // Beside the owner, or, where the tool windows leave no such place, over
    // the owner under its title bar and menus (centred, as a sheet hangs).
    const double stripH = std::min(owner.h, titleStrip);
    const std::vector<Rect> places = placesBeside(
        f, v, c, others,
        {owner.maxX() + ownerGap, owner.minX(), owner.minX() - ownerGap - f.w, owner.x + (owner.w - f.w) / 2},
        {owner.maxY(), owner.minY() - ownerGap, owner.maxY() - stripH});
    // The nearest free place to the owner's top-right corner; without one, the
    // place that leaves the owner's title bar and the row under it (its menus)
    // uncovered, covering the least of the owner, then of the others.
    const Point corner{owner.maxX() + ownerGap, owner.maxY()};
    const Rect ownerTitle{owner.x, owner.maxY() - stripH, owner.w, stripH};
    const Overlaps overOthers(others);
    bool found = false;
    Rect best{};
    bool bestOnTitle = false;
    double bestOwner = 0, bestOthers = 0, bestDistance = 0;
    for (const Rect& r : places) {
        // Among many windows a place is free of them or not: how much of them
        // it covers is not summed for every place.
        const bool onTitle = overlapArea(r, ownerTitle) > 0;
        const double onOwner = overlapArea(r, owner),
                     onOthers = overOthers.many() ? (overOthers.any(r) ? 1 : 0) : overOthers.with(r);
        const double d = std::hypot(r.minX() - corner.x, r.maxY() - corner.y);
        const bool better = onTitle != bestOnTitle
                                ? !onTitle
                                : onOwner != bestOwner ? onOwner < bestOwner
                                                       : onOthers != bestOthers ? onOthers < bestOthers : d < bestDistance;
        if (!found || better) {
            found = true;
            best = r;
            bestOnTitle = onTitle;
            bestOwner = onOwner;
            bestOthers = onOthers;
            bestDistance = d;
        }
    }
    if (found)
        return best;
    // No room on the screen off the tool windows: cascaded from the owner.
    PlacementContext cascaded = c;
    cascaded.hasOwner = false;
    cascaded.hasOpener = true;
    cascaded.opener = owner;
    return placeNewFrame(frame, cascaded, false);
}

Rect placeNewFrame(Rect frame, const PlacementContext& c, bool keepOrigin)
{
    if (isEmpty(c.visible))
        return fitFrameToScreen(frame, c.visible);
    if (c.hasOwner)
        return besideOwner(frame, c);
    const Rect v = normalized(c.visible);
    Rect f = fitFrameToScreen(frame, v);
    if (!keepOrigin) {
        if (c.hasOpener) {
            const Rect o = normalized(c.opener);
            f.x = o.minX() + cascadeStep;
            f.y = o.maxY() - cascadeStep - f.h;
        } else {
            f.x = v.minX();
            f.y = v.maxY() - f.h;
        }
    }
    // A window of its own goes where it covers none of the others, the free
    // place nearest to where it was put, while the screen has room for it;
    // on a full screen where it covers the least of them.
    auto uncovering = [&](const Rect& r) {
        return c.coverNone && overlapsAny(r, c.others) ? leastCoveringPlace(r, v, c) : r;
    };
    Rect placed = f;
    for (int attempt = 0; attempt < 16; ++attempt) {
        placed = fitFrameToScreen(keepClearOfTools(fitFrameToScreen(f, v), c), v);
        if (!cornerTaken(placed, c.others))
            return uncovering(placed);
        // Down and to the right of the window there, back to the top left once
        // the cascade runs off the screen.
        f = placed;
        f.x += cascadeStep;
        f.y -= cascadeStep;
        if (f.maxX() > v.maxX() || f.minY() < v.minY()) {
            f.x = v.minX() + cascadeStep * (attempt % 4);
            f.y = v.maxY() - f.h;
        }
    }
    return uncovering(placed);
}

} // namespace kv::host
