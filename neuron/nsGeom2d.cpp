/*
 * Fills circle records and tests a circle against a rectangle by adding up one squared distance
 * per axis.
 */
#include "neuron/nsGeom2d.h"

NsCirclef* ns_circlef(NsCirclef* circle, float x, float y, float r)
{
    circle->x = x;
    circle->y = y;
    circle->r = r;
    return circle;
}

namespace {

// With lo 10 and hi 20, c = 7 gives 9 and c = 15 gives 0.
double axisTerm(double c, double lo, double hi)
{
    if (c < lo)
        return (c - lo) * (c - lo);
    if (c > hi)
        return (c - hi) * (c - hi);
    return 0.0;
}

} // namespace

bool ns_circle_intersects_rect(const NsCircled* circle, const NsRecti* rect)
{
    const double d = axisTerm(circle->x, double(rect->x0), double(rect->x1)) +
                     axisTerm(circle->y, double(rect->y0), double(rect->y1));
    return circle->r * circle->r >= d;
}
