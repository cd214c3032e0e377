#pragma once
// Double-precision 3-D geometry of the neuron tracing library: points and
// vectors, rays, axis-aligned boxes and spheres, with the two ray tests the
// model picking uses (it casts a ray from the viewer and keeps the nearest hit).

struct NsVector3d {
    double x = 0, y = 0, z = 0;
};
using NsPoint3d = NsVector3d;

// A ray: where it starts and where it points (the sphere test wants a unit
// direction).
struct NsRay3d {
    NsPoint3d origin;
    NsVector3d direction;
};

// An axis-aligned box: its lowest corner and its extent on x, y and z.
struct NsAABBox3d {
    NsPoint3d origin;
    double width = 0, height = 0, length = 0;
};

struct NsSphered {
    NsPoint3d centre;
    double radius = 0;
};

NsPoint3d* ns_point3d(NsPoint3d* p, double x, double y, double z);
NsAABBox3d* ns_aabbox3d(NsAABBox3d* box, double x, double y, double z, double width, double height,
                        double length);
NsSphered* ns_sphered(NsSphered* s, double x, double y, double z, double radius);

// The box's lowest and highest corners.
NsPoint3d ns_aabbox3d_min(const NsAABBox3d& box);
NsPoint3d ns_aabbox3d_max(const NsAABBox3d& box);

// The three components of a vector or point as an array.
double* ns_vector3d_array(NsVector3d* v);
const double* ns_vector3d_const_array(const NsVector3d* v);

// 1 with the point where the ray enters the box (the origin itself when it
// starts inside), else 0.
int ns_ray_intersects_aabbox(const NsRay3d& ray, const NsAABBox3d& box, NsPoint3d* intersection);
// 1 with the nearest point of the sphere in front of the origin (the exit
// point when the ray starts inside), else 0. The direction must be of unit length.
int ns_ray_intersects_sphere(const NsRay3d& ray, const NsSphered& sphere, NsPoint3d* intersection);
