#pragma once
// The segment analysis of a traced neuron (an SWC tree rooted in the soma) for
// the Sholl ("bonfire") analysis: the trace is cut into segments, the stretches
// between the soma, branch points and tips, and every segment gets its length in
// the image plane, its parent, its centrifugal branch order, its kind, its
// Strahler order, the number of tips it carries and its path length from the soma.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "platform/status.h"

namespace bonfire {

// One node of the trace; node k stands at position k - 1 of the node list.
struct SWCunitBonfire {
    std::int32_t id = 0;
    std::int32_t type = 0;  // SWC structure type: 1 soma; the trace check sets 5 on branch points, 6 on tips
    double x = 0, y = 0, z = 0;  // already scaled by the record's coordinate scale
    double radius = 0;
    std::int32_t parent = -1;  // parent node number; -1 or 0 for the root
    std::int32_t segment = 0;  // the segment the node belongs to; 0 for the soma
};

// One segment.
struct PSWCunit {
    std::int32_t id = 0;        // 1-based, in the order found (breadth-first)
    std::int32_t terminal = 0;  // 1 when it ends in a tip
    std::int32_t parent = 0;    // parent segment; 0 for a primary segment
    std::int32_t order = 0;     // centrifugal branch order, 1 for a primary segment
    std::int32_t kind = 0;      // 1 primary, 2 intermediate, 3 terminal
    std::int32_t strahler = 0;
    std::int32_t reserved = 0;
    double length = 0;      // polyline length in x and y, times the calibration factor
    double tips = 0;        // terminal segments in the subtree, itself included
    double pathLength = 0;  // length of the segment and all its ancestors
};

inline constexpr std::int32_t kSwcSoma = 1;
inline constexpr std::int32_t kSwcBranchPoint = 5;
inline constexpr std::int32_t kSwcTip = 6;

} // namespace bonfire

class BonfireAnalysis {
public:
    listT<bonfire::SWCunitBonfire> nodes{0, 1000};
    listT<bonfire::PSWCunit> segments{0, 1000};
    double calibration = 1.0;  // also scales the Sholl radii
    // Where checkSwcTree found a node it cannot analyse.
    listT<vec2<double>> problemPositions{0, 1000};

    // Marks branch points (5) and tips (6) on nodes not of soma type; records as a
    // problem every node not of soma type with three or more children and every
    // soma-type node after the first. 256 when a problem was recorded, else 0.
    kvStatus checkSwcTree();

    // Rebuilds the segment list from the node list and writes each node's segment
    // number. The node list is outside input: it must be numbered 1, 2, ... in list
    // order, with node 1 the root (parent -1 or 0) and every other parent naming an
    // earlier node (which rules out cycles). A list that breaks this leaves the
    // segment list empty and answers 266 with the reason as the pending error.
    kvStatus buildSegments();

private:
    kvStatus checkNumbering();
};
