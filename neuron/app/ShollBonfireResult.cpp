/*
 * Reads a neuron tree from SWC text and counts how often its edges cross evenly spaced spheres
 * centred on the first node. The record carries everything between the steps: readSwcFile fills
 * its nodes, and computeSholl then builds the segments and derives one crossing table per ordering
 * scheme from them. Nodes must therefore be loaded before computeSholl runs, and
 * destroyBonfireAnalysis empties the results again.
 */
#include "neuron/app/ShollBonfireResult.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using bonfire::SWCunitBonfire;

kvStatus readSwcFile(ShollBonfireResult& record, const char* text, std::int64_t count)
{
    if (!text || count < 1)
        return kStatusError;
    listT<SWCunitBonfire>& nodes = record.nodes();
    // The old nodes go before parsing, so text without a valid line leaves the record empty and
    // returns an error.
    nodes.resize(0, false);
    std::string line;
    const char* end = text + count;
    for (const char* p = text; p < end;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stop = lf ? lf : end;
        // The copy ends the text at the line break; otherwise sscanf would skip the break as white
        // space and fill a short line from the next one.
        line.assign(p, stop);
        p = lf ? lf + 1 : end;
        if (!line.empty() && line[0] == '#')
            continue;
        SWCunitBonfire node;
        if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf %d", &node.id, &node.type, &node.x, &node.y, &node.z,
                        &node.radius, &node.parent) != 7)
            continue;
        node.segment = 0;
        nodes.appendCopy(node);
    }
    for (std::int64_t i = 0; i < nodes.count(); ++i) {
        nodes[i].x *= record.coordinateScale;
        nodes[i].y *= record.coordinateScale;
        nodes[i].z *= record.coordinateScale;
    }
    return nodes.count() ? 0 : kStatusError;
}

kvStatus checkShollNodes(ShollBonfireResult& record)
{
    return record.analysis.checkSwcTree() == 0 ? 0 : kStatusError;
}

// An unknown scheme gives 0, which countShollIntersections skips, so its table is a single row of
// zeros.
std::int32_t segmentOrder(const bonfire::PSWCunit& segment, int scheme)
{
    switch (scheme) {
    case ShollBonfireResult::kSchemeCentrifugal:
        return segment.order;
    case ShollBonfireResult::kSchemeRIT:
        return segment.kind;
    case ShollBonfireResult::kSchemeCentripetal:
        return segment.strahler;
    default:
        return 0;
    }
}

void countShollIntersections(ShollBonfireResult& record, int scheme, ShollBonfireResult::Table& table)
{
    table.clear();
    const listT<SWCunitBonfire>& nodes = record.nodes();
    const listT<bonfire::PSWCunit>& segments = record.analysis.segments;
    const std::size_t circles = std::size_t(std::max(0, record.circleCount));
    std::int32_t o = 0;
    for (std::int64_t s = 0; s < segments.count(); ++s)
        o = std::max(o, segmentOrder(segments[s], scheme));
    table.assign(std::size_t(o) + 1, std::vector<int>(circles, 0));
    const std::int64_t n = nodes.count();
    if (n == 0)
        return;
    const SWCunitBonfire& soma = nodes[0];
    auto distance = [&](const SWCunitBonfire& a) {
        return std::sqrt((a.x - soma.x) * (a.x - soma.x) + (a.y - soma.y) * (a.y - soma.y) + (a.z - soma.z) * (a.z - soma.z));
    };
    for (std::int64_t i = 1; i < n; ++i) {
        const SWCunitBonfire& node = nodes[i];
        // A node outside every segment, or whose parent names no node, has no edge.
        if (node.segment < 1 || node.segment > segments.count() || node.parent < 1 || node.parent > n)
            continue;
        const std::int32_t k = segmentOrder(segments[node.segment - 1], scheme);
        if (k < 1 || k > o)
            continue;
        const double S = distance(node), D = distance(nodes[node.parent - 1]);
        if (S == D)
            continue;
        // The circles between the two distances: from one below the estimate
        // of the first, each tested as written, up to the farther distance.
        const double nearer = std::min(S, D), farther = std::max(S, D);
        // With nearer 25, farther 38, soma radius 5 and step 10, the estimate is 2 - 1 = 1. Radius
        // 15 fails, 25 and 35 count, and 45 ends the loop. Capping at the circle count comes
        // before the cast, so a huge quotient cannot overflow it.
        std::size_t c = 0;
        if (record.radiusStep > 0) {
            const double first = std::floor((nearer - soma.radius) / record.radiusStep) - 1;
            c = first > 0 ? std::size_t(std::min(first, double(circles))) : 0;
        }
        std::vector<int>& row = table[std::size_t(k)];
        for (; c < circles; ++c) {
            const double r = double(c) * record.radiusStep + soma.radius;
            // The node's end is included and the parent's excluded, so a circle exactly through a
            // node counts once along a chain: for distances 10, 20, 30, radius 20 belongs to the
            // first edge only.
            if ((D < r && r <= S) || (S <= r && r < D))
                ++row[c];
            else if (record.radiusStep > 0 && r > farther)
                break;
        }
    }
    // Row 0 becomes the total over all orders; it is still zero here because orders below 1 were
    // skipped.
    for (std::size_t k = 1; k < table.size(); ++k)
        for (std::size_t c = 0; c < circles; ++c)
            table[0][c] += table[k][c];
}

void computeSholl(ShollBonfireResult& record)
{
    record.distances.assign(std::size_t(std::max(0, record.circleCount)), 0.0);
    // Reported distances start at 0 on the soma's surface, while the counting adds the soma
    // radius; distanceFactor scales just the reported values.
    for (std::size_t i = 0; i < record.distances.size(); ++i)
        record.distances[i] = double(i) * record.radiusStep * record.distanceFactor;
    record.analysis.calibration = record.distanceFactor;
    record.analysis.buildSegments();
    countShollIntersections(record, ShollBonfireResult::kSchemeCentrifugal, record.intersections[0]);
    countShollIntersections(record, ShollBonfireResult::kSchemeRIT, record.intersections[1]);
    countShollIntersections(record, ShollBonfireResult::kSchemeCentripetal, record.intersections[2]);
}

// Accepts null. The record itself is not freed, and its settings, such as circleCount and
// radiusStep, stay.
void destroyBonfireAnalysis(ShollBonfireResult* record)
{
    if (!record)
        return;
    record->analysis.nodes.clear();
    record->analysis.segments.clear();
    record->analysis.problemPositions.clear();
    record->distances.clear();
    for (auto& t : record->intersections)
        t.clear();
}
