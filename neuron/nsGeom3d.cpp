#include "neuron/nsGeom3d.h"

#include <cmath>

NsPoint3d* ns_point3d(NsPoint3d* p, double x, double y, double z) {
    p->x = x;
    p->y = y;
    p->z = z;
    return p;
}

NsAABBox3d* ns_aabbox3d(NsAABBox3d* box, double x, double y, double z, double width, double height,
                        double length) {
    ns_point3d(&box->origin, x, y, z);
    box->width = width;
    box->height = height;
    box->length = length;
    return box;
}

NsSphered* ns_sphered(NsSphered* s, double x, double y, double z, double radius) {
    ns_point3d(&s->centre, x, y, z);
    s->radius = radius;
    return s;
}

NsPoint3d ns_aabbox3d_min(const NsAABBox3d& box) { return box.origin; }

NsPoint3d ns_aabbox3d_max(const NsAABBox3d& box) {
    return {box.origin.x + box.width, box.origin.y + box.height, box.origin.z + box.length};
}

double* ns_vector3d_array(NsVector3d* v) { return &v->x; }
const double* ns_vector3d_const_array(const NsVector3d* v) { return &v->x; }

namespace {
double component(const NsVector3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
}  // namespace

int ns_ray_intersects_aabbox(const NsRay3d& ray, const NsAABBox3d& box, NsPoint3d* intersection) {
    const NsPoint3d lo = ns_aabbox3d_min(box);
    const NsPoint3d hi = ns_aabbox3d_max(box);
    bool inside = true;
    double plane[3] = {0, 0, 0};
    bool outside[3] = {false, false, false};
    for (int a = 0; a < 3; ++a) {
        const double o = component(ray.origin, a);
        if (o < component(lo, a)) {
            plane[a] = component(lo, a);
            outside[a] = true;
            inside = false;
        } else if (o > component(hi, a)) {
            plane[a] = component(hi, a);
            outside[a] = true;
            inside = false;
        }
    }
    if (inside) {
        *intersection = ray.origin;
        return 1;
    }
    double t[3];
    for (int a = 0; a < 3; ++a) {
        const double d = component(ray.direction, a);
        t[a] = outside[a] && std::fabs(d) > 1e-7 ? (plane[a] - component(ray.origin, a)) / d : -1.0;
    }
    // The latest entry wins; on a tie the earlier axis.
    int which = 0;
    if (t[1] > t[which]) which = 1;
    if (t[2] > t[which]) which = 2;
    if (t[which] < 0) return 0;
    double hit[3];
    for (int a = 0; a < 3; ++a) {
        if (a == which) {
            hit[a] = plane[a];
            continue;
        }
        hit[a] = component(ray.origin, a) + t[which] * component(ray.direction, a);
        if (hit[a] < component(lo, a) || hit[a] > component(hi, a)) return 0;
    }
    ns_point3d(intersection, hit[0], hit[1], hit[2]);
    return 1;
}

int ns_ray_intersects_sphere(const NsRay3d& ray, const NsSphered& sphere, NsPoint3d* intersection) {
    const double dx = ray.origin.x - sphere.centre.x;
    const double dy = ray.origin.y - sphere.centre.y;
    const double dz = ray.origin.z - sphere.centre.z;
    const double b = 2.0 * (ray.direction.x * dx + ray.direction.y * dy + ray.direction.z * dz);
    const double c = dx * dx + dy * dy + dz * dz - sphere.radius * sphere.radius;
    const double disc = b * b - 4.0 * c;
    if (disc < 0) return 0;
    const double root = std::sqrt(disc);
    const double t1 = (-b + root) / 2.0;
    const double t2 = (-b - root) / 2.0;
    if (t1 < 0 && t2 < 0) return 0;
    double t;
    if (t1 >= 0 && t2 >= 0)
        t = t1 < t2 ? t1 : t2;
    else
        t = t1 >= 0 ? t1 : t2;
    ns_point3d(intersection, ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
               ray.origin.z + t * ray.direction.z);
    return 1;
}
