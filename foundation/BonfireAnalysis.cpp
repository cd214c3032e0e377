#include "foundation/BonfireAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

using bonfire::PSWCunit;
using bonfire::SWCunitBonfire;

namespace {

// Each node's children, in list order, as 0-based indexes. Parents are node
// numbers; the root markers -1 and 0 (and anything outside the list) name no node.
std::vector<std::vector<std::int32_t>> childrenOf(const listT<SWCunitBonfire>& nodes)
{
    const std::int64_t n = nodes.count();
    std::vector<std::vector<std::int32_t>> children(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t p = nodes[i].parent;
        if (p >= 1 && p <= n)
            children[static_cast<std::size_t>(p - 1)].push_back(static_cast<std::int32_t>(i));
    }
    return children;
}

} // namespace

kvStatus BonfireAnalysis::checkSwcTree()
{
    problemPositions.resize(0, false);
    const auto children = childrenOf(nodes);
    bool somaSeen = false;
    for (std::int64_t i = 0; i < nodes.count(); ++i) {
        SWCunitBonfire& node = nodes[i];
        const std::size_t kids = children[static_cast<std::size_t>(i)].size();
        bool problem = false;
        if (node.type == bonfire::kSwcSoma) {
            problem = somaSeen;
            somaSeen = true;
        } else if (kids == 0) {
            node.type = bonfire::kSwcTip;
        } else if (kids == 2) {
            node.type = bonfire::kSwcBranchPoint;
        } else if (kids >= 3) {
            problem = true;
        }
        if (problem)
            problemPositions.appendCopy(vec2<double>{node.x, node.y});
    }
    return problemPositions.count() ? kStatusError : 0;
}

kvStatus BonfireAnalysis::checkNumbering()
{
    const std::int64_t n = nodes.count();
    for (std::int64_t i = 0; i < n; ++i) {
        const SWCunitBonfire& node = nodes[i];
        if (node.id != i + 1)
            return errorf("Node %d of the trace is numbered %d: the nodes must be numbered 1, 2, 3, ... in the "
                          "order of the file.",
                          static_cast<int>(i + 1), node.id);
        const bool root = node.parent == -1 || node.parent == 0;
        if (i == 0 && !root)
            return errorf("The first node of the trace has the parent %d: it must be the root (-1).", node.parent);
        if (i > 0 && !root && (node.parent < 1 || node.parent >= node.id))
            return errorf("Node %d of the trace has the parent %d, which is not an earlier node of the trace.",
                          node.id, node.parent);
    }
    return 0;
}

kvStatus BonfireAnalysis::buildSegments()
{
    segments.resize(0, false);
    if (kvStatus s = checkNumbering(); s != 0)
        return s;
    const std::int64_t n = nodes.count();
    if (n == 0)
        return 0;
    for (std::int64_t i = 0; i < n; ++i)
        nodes[i].segment = 0;
    const auto children = childrenOf(nodes);

    // Start nodes with their parent segments, found breadth-first: the soma's
    // children first, then the children of segment 1, of segment 2, ...
    struct Start {
        std::int32_t node;  // 0-based
        std::int32_t parentSegment;
    };
    std::vector<Start> starts;
    for (std::int32_t c : children[0])
        starts.push_back({c, 0});

    std::vector<std::int32_t> members;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int32_t number = static_cast<std::int32_t>(k + 1);
        const Start start = starts[k];
        const SWCunitBonfire& first = nodes[start.node];
        // The polyline begins at the soma or the branch point the segment leaves from.
        const SWCunitBonfire& from = nodes[first.parent - 1];
        double length = std::hypot(first.x - from.x, first.y - from.y);
        members.assign(1, start.node);
        bool terminal = false;
        for (std::size_t m = 0; m < members.size(); ++m) {
            const auto& kids = children[static_cast<std::size_t>(members[m])];
            if (kids.empty()) {
                terminal = true;
            } else if (kids.size() == 1) {
                const SWCunitBonfire& a = nodes[members[m]];
                const SWCunitBonfire& b = nodes[kids[0]];
                length += std::hypot(b.x - a.x, b.y - a.y);
                members.push_back(kids[0]);
            } else {
                // Two children (the trace check refuses more): each starts a segment.
                for (std::int32_t c : kids)
                    starts.push_back({c, number});
            }
        }
        PSWCunit seg;
        seg.id = number;
        seg.terminal = terminal ? 1 : 0;
        seg.parent = start.parentSegment;
        seg.length = length * calibration;
        segments.appendCopy(seg);
        for (std::int32_t m : members)
            nodes[m].segment = number;
    }

    // Parents always come before their children in the list, so one forward pass
    // gives orders and path lengths, and one backward pass carries the tips up.
    const std::int64_t count = segments.count();
    for (std::int64_t k = 0; k < count; ++k) {
        PSWCunit& seg = segments[k];
        if (seg.parent == 0) {
            seg.order = 1;
            seg.pathLength = seg.length;
        } else {
            const PSWCunit& parent = segments[seg.parent - 1];
            seg.order = parent.order + 1;
            seg.pathLength = parent.pathLength + seg.length;
        }
        seg.kind = seg.parent == 0 ? 1 : (seg.terminal ? 3 : 2);
        seg.strahler = seg.terminal ? 1 : 0;
        seg.tips = seg.terminal ? 1 : 0;
    }
    for (std::int64_t k = count - 1; k >= 0; --k) {
        const PSWCunit& seg = segments[k];
        if (seg.parent != 0)
            segments[seg.parent - 1].tips += seg.tips;
    }

    // Strahler order: a parent takes the larger of the orders of its first
    // and its last child, plus one when they are equal. Children follow their
    // parent in the list and every descendant of a segment's children follows
    // all of those children (the list is breadth-first), so one backward pass
    // meets each child only after its own order is final: one step a segment,
    // however deep the tree.
    std::vector<std::int32_t> firstChild(static_cast<std::size_t>(count), 0), lastChild(firstChild);
    for (std::int64_t k = count - 1; k >= 0; --k)
        if (segments[k].parent != 0)
            firstChild[static_cast<std::size_t>(segments[k].parent - 1)] = static_cast<std::int32_t>(k + 1);
    for (std::int64_t k = 0; k < count; ++k)
        if (segments[k].parent != 0)
            lastChild[static_cast<std::size_t>(segments[k].parent - 1)] = static_cast<std::int32_t>(k + 1);
    for (std::int64_t k = count - 1; k >= 0; --k) {
        const PSWCunit& seg = segments[k];
        if (seg.parent == 0 || lastChild[static_cast<std::size_t>(seg.parent - 1)] != k + 1)
            continue;
        PSWCunit& parent = segments[seg.parent - 1];
        const std::int32_t a = seg.strahler;
        const std::int32_t b = segments[firstChild[static_cast<std::size_t>(seg.parent - 1)] - 1].strahler;
        parent.strahler = std::max(a, b) + (a == b ? 1 : 0);
    }
    return 0;
}
