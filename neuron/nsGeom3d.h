#pragma once
// 3-D geometry of the neuron tracing library: points and vectors of several
// element types, spheres, axis-aligned boxes, voxel boxes, rays, segments and
// conical frustums, with the tests the spine detection, the tracer, the
// model's octrees, the sampler and the 3-D views need; the voxel neighbour
// offsets and the 14-colour palette. Plain values: every operation writes a
// record the caller gives and answers its address.
#include <cstdint>

struct NsVector3d {
    double x = 0, y = 0, z = 0;
};
using NsPoint3d = NsVector3d;

struct NsVector3f {
    float x = 0, y = 0, z = 0;
};
using NsPoint3f = NsVector3f;

struct NsPoint2f {
    float x = 0, y = 0;
};

struct NsVector4f {
    float x = 0, y = 0, z = 0, w = 0;
};

struct NsPoint3i {
    std::int32_t x = 0, y = 0, z = 0;
};

struct NsPoint3s {
    std::int16_t x = 0, y = 0, z = 0;
};

struct NsPoint2s {
    std::int16_t x = 0, y = 0;
};

// A ray: where it starts and where it points (unit length).
struct NsRay3d {
    NsPoint3d origin;
    NsVector3d direction;
};

// An axis-aligned box: its corner is the least x but the greatest y and z, and
// the box reaches from x to x + width, from y - height to y and from
// z - length to z. Its lowest point is (x, y - height, z - length).
struct NsAABBox3d {
    NsPoint3d origin;
    double width = 0, height = 0, length = 0;
};

struct NsSphered {
    NsPoint3d centre;
    double radius = 0;
};

struct NsSpheref {
    NsPoint3f centre;
    float radius = 0;
};

// A box of voxels between two corners, both included.
struct NsCubei {
    NsPoint3s c1, c2;
};

struct NsLine3d {
    NsPoint3d P1, P2;
};

// A cone cut at both ends: two end points and their radii.
struct NsConicalFrustumd {
    NsPoint3d P1, P2;
    double r1 = 0, r2 = 0;
};

static_assert(sizeof(NsPoint3s) == 6 && sizeof(NsCubei) == 12 && sizeof(NsAABBox3d) == 48);

NsPoint3d* ns_point3d(NsPoint3d* p, double x, double y, double z);
NsPoint2f* ns_point2f(NsPoint2f* p, float x, float y);
NsPoint3f* ns_point3f(NsPoint3f* p, float x, float y, float z);
NsVector4f* ns_vector4f(NsVector4f* v, float x, float y, float z, float w);
NsPoint3i* ns_point3i(NsPoint3i* p, std::int32_t x, std::int32_t y, std::int32_t z);
NsPoint3s* ns_point3s(NsPoint3s* p, std::int16_t x, std::int16_t y, std::int16_t z);
NsSphered* ns_sphered(NsSphered* s, double x, double y, double z, double radius);
NsSpheref* ns_spheref(NsSpheref* s, float x, float y, float z, float radius);
NsAABBox3d* ns_aabbox3d(NsAABBox3d* box, double x, double y, double z, double width, double height,
                        double length);
NsCubei* ns_cubei_zero(NsCubei* cube);

// x and y copied, z 0 (or dropped).
NsPoint3f* ns_point2f_to_3f(const NsPoint2f* p, NsPoint3f* q);
NsPoint3s* ns_point2s_to_3s(const NsPoint2s* p, NsPoint3s* q);
NsPoint2f* ns_point3f_to_2f(const NsPoint3f* p, NsPoint2f* q);
NsPoint2s* ns_point3s_to_2s(const NsPoint3s* p, NsPoint2s* q);

// The three components of a vector or point as an array.
double* ns_vector3d_array(NsVector3d* v);
const double* ns_vector3d_const_array(const NsVector3d* v);
double* ns_point3d_array(NsPoint3d* p);
const double* ns_point3d_const_array(const NsPoint3d* p);
float* ns_vector3f_array(NsVector3f* v);
const float* ns_vector3f_const_array(const NsVector3f* v);
float* ns_point3f_array(NsPoint3f* p);
const float* ns_point3f_const_array(const NsPoint3f* p);

// The angle between two vectors in radians.
double ns_vector3d_angle(const NsVector3d* a, const NsVector3d* b);
float ns_vector3f_angle(const NsVector3f* a, const NsVector3f* b);

// Spheres that only touch do not intersect.
bool ns_sphered_intersects_sphere(const NsSphered* a, const NsSphered* b);
bool ns_spheref_intersects_sphere(const NsSpheref* a, const NsSpheref* b);
// A sphere touching the box intersects it.
bool ns_sphered_intersects_aabbox(const NsSphered* sphere, const NsAABBox3d* box);
bool ns_sphered_intersects_frustum(const NsSphered* sphere, const NsConicalFrustumd* frustum);

// The box's lowest and highest points, and its corner.
NsPoint3d* ns_aabbox3d_min(const NsAABBox3d* box, NsPoint3d* min);
NsPoint3d* ns_aabbox3d_max(const NsAABBox3d* box, NsPoint3d* max);
NsPoint3d* ns_aabbox3d_origin(const NsAABBox3d* box, NsPoint3d* origin);
// The eight corners: (x, y, z), (x + w, y, z), (x, y - h, z), (x + w, y - h, z),
// then the same at z - l.
NsPoint3d* ns_aabbox3d_corners(const NsAABBox3d* box, NsPoint3d corners[8]);
// Overlap on all three axes, bounds included (a shared face counts).
bool ns_aabbox3d_intersects_aabbox(const NsAABBox3d* a, const NsAABBox3d* b);
NsAABBox3d* ns_aabbox3d_scale(NsAABBox3d* out, const NsAABBox3d* box, double factor);
NsAABBox3d* ns_aabbox3d_translate(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dy, double dz);
NsAABBox3d* ns_aabbox3d_translate_x(NsAABBox3d* out, const NsAABBox3d* box, double dx);
NsAABBox3d* ns_aabbox3d_translate_y(NsAABBox3d* out, const NsAABBox3d* box, double dy);
NsAABBox3d* ns_aabbox3d_translate_z(NsAABBox3d* out, const NsAABBox3d* box, double dz);
NsAABBox3d* ns_aabbox3d_translate_xy(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dy);
NsAABBox3d* ns_aabbox3d_translate_xz(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dz);
NsAABBox3d* ns_aabbox3d_translate_yz(NsAABBox3d* out, const NsAABBox3d* box, double dy, double dz);
// Grows the box by margin on every side.
NsAABBox3d* ns_aabbox3d_expand(NsAABBox3d* box, double margin);
// Three lines into the box from each corner (in the corners' order), along x,
// y and z with the given lengths; the plain form uses a quarter of each side.
typedef void (*NsAABBoxLineFunc)(void* user_data, const NsPoint3d* start, const NsPoint3d* end);
void ns_aabbox3d_corner_lines_ex(const NsAABBox3d* box, NsAABBoxLineFunc line, void* user_data, double lx,
                                 double ly, double lz);
void ns_aabbox3d_corner_lines(const NsAABBox3d* box, NsAABBoxLineFunc line, void* user_data);

// Voxels along x, y or z, corners included (1..65536).
std::uint32_t ns_cubei_width(const NsCubei* cube);
std::uint32_t ns_cubei_height(const NsCubei* cube);
std::uint32_t ns_cubei_length(const NsCubei* cube);

// The pick ray through a window point: the window row turns into the
// viewport's row (height - 1 - y), then depths 0 and 1 are un-projected
// through the matrices (column-major, as OpenGL keeps them) and the viewport
// (x0, y0, width, height) that the view reads from its context. The segment,
// when asked for, runs from the near to the far point. False when the
// matrices cannot be inverted.
bool ns_ray3d_from_window(int x, int y, const double modelview[16], const double projection[16],
                          const int viewport[4], NsRay3d* ray);
bool ns_ray3d_and_line_from_window(int x, int y, const double modelview[16], const double projection[16],
                                   const int viewport[4], NsRay3d* ray, NsLine3d* line);

// 1 with the point where the ray enters the box (the origin itself when it
// starts inside), else 0.
int ns_ray_intersects_aabbox(const NsRay3d& ray, const NsAABBox3d& box, NsPoint3d* intersection);
// 1 with the nearest point of the sphere in front of the origin (the exit
// point when the ray starts inside), else 0. The direction must be of unit length.
int ns_ray_intersects_sphere(const NsRay3d& ray, const NsSphered& sphere, NsPoint3d* intersection);

// Offsets to the 26 neighbours of a voxel (corners, edges, faces), to the 6
// face neighbours, and to the 8 corners (bit 0 of the index +x, bit 1 +y,
// bit 2 +z).
struct NsVoxelOffset {
    std::int8_t dx, dy, dz;
};
extern const NsVoxelOffset ns_voxel_offsets26[26];
extern const NsVoxelOffset ns_voxel_offsets6[6];
extern const NsVoxelOffset* const ns_voxel_offsets8;

// Palette colour 0..13 as red in the low byte, then green, blue, alpha 255.
std::uint32_t paletteColor(int index);
