#pragma once
// Arc lengths along an ellipse, exactly, through the incomplete elliptic
// integral of the second kind, and the sixteen points spaced at equal arc
// length that stand for an oval outline. Angles are polar angles about the
// centre in radians, from the positive x axis toward the positive y axis.
#include <array>

#include "containers/geometry.h"

struct EllipseArc {
    double m = -1;          // 1 - (minor / major)^2; -1 until first needed
    double a = 0, b = 0;    // semi-axes along x and y
    double cx = 0, cy = 0;  // centre
    double perimeter = -1;  // -1 until first needed
};

// The arc length from the smaller to the larger of two angles (any span).
double ellipseArcLength(EllipseArc& e, double theta1, double theta2);
// The arc length between two angles within -pi/2 .. pi/2.
double ellipseArcLengthHalf(EllipseArc& e, double theta1, double theta2);
// Sixteen points at equal arc length, the first at angle -pi/2 (the end of
// the y semi-axis on the side of smaller y), then by increasing angle.
std::array<vec2<double>, 16> ellipseOutlinePoints(double cx, double cy, double a, double b);
