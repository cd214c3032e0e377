#include "neuron/ns/src/gui/nsline.h"

#include <cmath>

namespace {

struct V {
    float x, y, z;
};

V sub(const NsPoint3f& a, const NsPoint3f& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const V& a, const V& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length(const V& a)
{
    return float(std::sqrt(double(dot(a, a))));
}

} // namespace

NsLine3f* ns_line3f(NsLine3f* line, const NsPoint3f* P1, const NsPoint3f* P2)
{
    line->P1 = *P1;
    line->P2 = *P2;
    return line;
}

bool ns_line3f_projects_within(const NsPoint3f* P, const NsLine3f* line)
{
    const V d = sub(line->P2, line->P1);
    const float dd = dot(d, d);
    if (dd == 0.0f)
        return false;
    const float u = dot(sub(*P, line->P1), d);
    return 0.0f <= u && u <= dd;
}

bool ns_line3f_project_point(const NsPoint3f* P, const NsLine3f* line, NsPoint3f* out)
{
    const V d = sub(line->P2, line->P1);
    const float mag = length(d);
    if (mag == 0.0f)
        return false;
    const float t = dot(sub(*P, line->P1), d) / (mag * mag);
    out->x = line->P1.x + t * d.x;
    out->y = line->P1.y + t * d.y;
    out->z = line->P1.z + t * d.z;
    return true;
}

float ns_line3f_point_distance(const NsPoint3f* P, const NsLine3f* line)
{
    const V d = sub(line->P2, line->P1);
    const V w = sub(line->P1, *P);
    const float mag = length(d);
    if (mag == 0.0f)
        return length(w);
    const V c{d.y * w.z - d.z * w.y, d.z * w.x - d.x * w.z, d.x * w.y - d.y * w.x};
    return length(c) / mag;
}

float ns_point3f_distance(const NsPoint3f* A, const NsPoint3f* B)
{
    return length(sub(*B, *A));
}
