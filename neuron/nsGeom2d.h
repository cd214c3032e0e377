#pragma once
// Plane geometry of the neuron tracing library: circles in single and double
// precision and integer rectangles, with the circle-against-rectangle test the
// 3-D view's drag selection uses on the screen circles of projected spheres.
#include <cstdint>

// Centre x, centre y, radius; nothing between the fields.
struct NsCirclef {
    float x = 0, y = 0, r = 0;
};
struct NsCircled {
    double x = 0, y = 0, r = 0;
};
// Inclusive corners: x0 <= x <= x1, y0 <= y <= y1, passed in that order.
struct NsRecti {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
static_assert(sizeof(NsCirclef) == 12 && sizeof(NsCircled) == 24 && sizeof(NsRecti) == 16);

NsCirclef* ns_circlef(NsCirclef* circle, float x, float y, float r);
// True when the circle reaches the rectangle: the squared distance from the
// centre to the nearest point of the rectangle is at most the squared radius.
// A centre coordinate that is not a number adds nothing; a radius that is not
// a number gives false.
bool ns_circle_intersects_rect(const NsCircled* circle, const NsRecti* rect);
