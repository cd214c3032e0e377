#pragma once
// The Sholl ("bonfire") record of one traced cell: its nodes read from an SWC
// text, its segments, and how many of its edges cross each of a series of
// circles around the soma, in total and by the segments' order under three
// schemes: centrifugal ("Center-Out"), root-intermediate-terminal ("RIT") and
// centripetal ("Tips-In"). The folder analyses keep their group statistics in
// it too.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/BonfireAnalysis.h"
#include "platform/status.h"

struct ShollBonfireResult {
    enum Scheme { centrifugal = 0, rootIntermediateTerminal = 1, centripetal = 2 };
    // The scheme codes of countShollIntersections and the folder analysis.
    static constexpr int kSchemeCentrifugal = 4, kSchemeRIT = 5, kSchemeCentripetal = 6;

    using Pair = vec2<double>;  // (mean, error)
    using Table = std::vector<std::vector<int>>;  // entry 0 the totals per circle, entry k order k

    std::int32_t circleCount = 89;
    double radiusStep = 13.5;
    double distanceFactor = 1.0;
    double coordinateScale = 1.0;
    std::array<vec2<std::int32_t>, 3> orderLimits{{{2, 3}, {2, 3}, {2, 3}}};
    // nodes, segments and the check's error points (problemPositions).
    BonfireAnalysis analysis;
    std::vector<double> distances;
    std::array<Table, 3> intersections;

    // Group statistics of the folder analysis: one entry per group of two or more cells.
    std::vector<std::int32_t> groupCellCounts;
    // The name of every chosen folder; a folder of fewer than two cells names no group.
    std::vector<std::string> groupNames;
    // Per group, the entry of groupNames that names it.
    std::vector<std::int32_t> groupNameIndex;
    std::vector<std::vector<Pair>> groupShollTotals;
    std::array<std::vector<std::vector<std::array<Pair, 3>>>, 3> groupShollByClass;
    std::vector<std::array<Pair, 3>> groupSegmentMeasures;
    std::array<std::vector<std::array<Pair, 3>>, 3> groupClassSegmentCounts;
    std::array<std::vector<std::array<Pair, 3>>, 3> groupClassSegmentLengths;
    std::vector<std::array<Pair, 2>> groupBranchTerminal;

    listT<bonfire::SWCunitBonfire>& nodes() { return analysis.nodes; }
    listT<vec2<double>>& errorPoints() { return analysis.problemPositions; }
};

// 0 when at least one node line was read, 256 when none was.
kvStatus readSwcFile(ShollBonfireResult& record, const char* text, std::int64_t count);
// 0 when the tree can be analysed, 256 when it has error points.
kvStatus checkShollNodes(ShollBonfireResult& record);
void computeSholl(ShollBonfireResult& record);
// scheme: 4 centrifugal, 5 root-intermediate-terminal, 6 centripetal.
void countShollIntersections(ShollBonfireResult& record, int scheme, ShollBonfireResult::Table& table);
// A segment's order number under a scheme code.
std::int32_t segmentOrder(const bonfire::PSWCunit& segment, int scheme);
// Releases the record's lists (the folder commands' temporary record).
void destroyBonfireAnalysis(ShollBonfireResult* record);
