#pragma once
// Points and segments of the tracing windows' display logic, also used by the
// model and spine modules: whether a point projects onto a segment, its foot on
// the segment's line, its distance from that line, and the distance of two
// points. A segment of length 0 has no line: it projects nothing, and its
// "line" distance is the distance to its one point.
#include "neuron/nsGeom3d.h"

struct NsLine3f {
    NsPoint3f P1, P2;
};

NsLine3f* ns_line3f(NsLine3f* line, const NsPoint3f* P1, const NsPoint3f* P2);

// 0 <= (P - P1) . d <= d . d with d = P2 - P1: the foot of the perpendicular
// lies on the segment, ends included. False for a segment of length 0.
bool ns_line3f_projects_within(const NsPoint3f* P, const NsLine3f* line);
// The foot P1 + t d, t = ((P - P1) . d) / |d|^2. False (out untouched) for a
// segment of length 0.
bool ns_line3f_project_point(const NsPoint3f* P, const NsLine3f* line, NsPoint3f* out);
// |d x (P1 - P)| / |d|: the distance from the infinite line through P1 and P2
// (|P - P1| for a segment of length 0).
float ns_line3f_point_distance(const NsPoint3f* P, const NsLine3f* line);
float ns_point3f_distance(const NsPoint3f* A, const NsPoint3f* B);
