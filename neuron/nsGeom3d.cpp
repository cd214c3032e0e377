/*
 * Fills and converts small geometry records and answers intersection questions about spheres,
 * boxes, frustums and rays, keeping no state between calls. Builders such as ns_point3d return the
 * record they wrote, so callers can pass that address straight on. The sphere and ray tests on a
 * box first turn its corner and sizes into low and high points, then go axis by axis. Picking is
 * one chain: multiply the matrices, invert the product, take two window depths back to object
 * space and hand out a unit ray that suits the ray tests.
 */
#include "neuron/nsGeom3d.h"

#include <algorithm>
#include <cmath>

NsPoint3d* ns_point3d(NsPoint3d* p, double x, double y, double z)
{
    p->x = x, p->y = y, p->z = z;
    return p;
}

NsPoint2f* ns_point2f(NsPoint2f* p, float x, float y)
{
    p->x = x, p->y = y;
    return p;
}

NsPoint3f* ns_point3f(NsPoint3f* p, float x, float y, float z)
{
    p->x = x, p->y = y, p->z = z;
    return p;
}

NsVector4f* ns_vector4f(NsVector4f* v, float x, float y, float z, float w)
{
    v->x = x, v->y = y, v->z = z, v->w = w;
    return v;
}

NsPoint3i* ns_point3i(NsPoint3i* p, std::int32_t x, std::int32_t y, std::int32_t z)
{
    p->x = x, p->y = y, p->z = z;
    return p;
}

NsPoint3s* ns_point3s(NsPoint3s* p, std::int16_t x, std::int16_t y, std::int16_t z)
{
    p->x = x, p->y = y, p->z = z;
    return p;
}

NsSphered* ns_sphered(NsSphered* s, double x, double y, double z, double radius)
{
    ns_point3d(&s->centre, x, y, z);
    s->radius = radius;
    return s;
}

NsSpheref* ns_spheref(NsSpheref* s, float x, float y, float z, float radius)
{
    ns_point3f(&s->centre, x, y, z);
    s->radius = radius;
    return s;
}

NsAABBox3d* ns_aabbox3d(NsAABBox3d* box, double x, double y, double z, double width, double height,
                        double length)
{
    ns_point3d(&box->origin, x, y, z);
    box->width = width;
    box->height = height;
    box->length = length;
    return box;
}

// Both corners are included in a cube, so a zeroed one still covers the single voxel (0, 0, 0) and
// its width, height and length are each 1.
NsCubei* ns_cubei_zero(NsCubei* cube)
{
    cube->c1 = NsPoint3s{};
    cube->c2 = NsPoint3s{};
    return cube;
}

NsPoint3f* ns_point2f_to_3f(const NsPoint2f* p, NsPoint3f* q)
{
    return ns_point3f(q, p->x, p->y, 0);
}

NsPoint3s* ns_point2s_to_3s(const NsPoint2s* p, NsPoint3s* q)
{
    return ns_point3s(q, p->x, p->y, 0);
}

NsPoint2f* ns_point3f_to_2f(const NsPoint3f* p, NsPoint2f* q)
{
    return ns_point2f(q, p->x, p->y);
}

NsPoint2s* ns_point3s_to_2s(const NsPoint3s* p, NsPoint2s* q)
{
    q->x = p->x, q->y = p->y;
    return q;
}

// The array views rest on x, y and z being declared side by side with one type; a member put
// between them would shift what index 1 and 2 reach. The pointer leads into the record itself, so
// writes through it change the vector and it lives no longer than the record.
double* ns_vector3d_array(NsVector3d* v) { return &v->x; }
const double* ns_vector3d_const_array(const NsVector3d* v) { return &v->x; }
double* ns_point3d_array(NsPoint3d* p) { return &p->x; }
const double* ns_point3d_const_array(const NsPoint3d* p) { return &p->x; }
float* ns_vector3f_array(NsVector3f* v) { return &v->x; }
const float* ns_vector3f_const_array(const NsVector3f* v) { return &v->x; }
float* ns_point3f_array(NsPoint3f* p) { return &p->x; }
const float* ns_point3f_const_array(const NsPoint3f* p) { return &p->x; }

// Divides the dot product by both lengths and takes the arc cosine, so neither input need be of
// unit length. For (1, 0, 0) and (1, 1, 0) the quotient is 1 / 1.414, which gives pi / 4. A zero
// vector makes it 0 / 0 and the result is not a number.
double ns_vector3d_angle(const NsVector3d* a, const NsVector3d* b)
{
    const double dot = a->x * b->x + a->y * b->y + a->z * b->z;
    const double la = std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z);
    const double lb = std::sqrt(b->x * b->x + b->y * b->y + b->z * b->z);
    return std::acos(dot / (la * lb));
}

// Products, roots and the quotient stay in single precision; only the arc cosine is taken in
// double.
float ns_vector3f_angle(const NsVector3f* a, const NsVector3f* b)
{
    const float dot = a->x * b->x + a->y * b->y + a->z * b->z;
    const float la = std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z);
    const float lb = std::sqrt(b->x * b->x + b->y * b->y + b->z * b->z);
    return float(std::acos(double(dot / (la * lb))));
}

namespace {

// Left squared so that the callers compare it with a squared radius and need no root.
double distanceSquared(const NsPoint3d& a, const NsPoint3d& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

double component(const NsVector3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

} // namespace

// Radii 2 and 3 with centres 5 apart compare 25 > 25, which is false.
bool ns_sphered_intersects_sphere(const NsSphered* a, const NsSphered* b)
{
    const double r = a->radius + b->radius;
    return r * r > distanceSquared(a->centre, b->centre);
}

bool ns_spheref_intersects_sphere(const NsSpheref* a, const NsSpheref* b)
{
    const float r = a->radius + b->radius;
    const float dx = a->centre.x - b->centre.x, dy = a->centre.y - b->centre.y, dz = a->centre.z - b->centre.z;
    return r * r > dx * dx + dy * dy + dz * dz;
}

// Adds the squared distance from the centre to the box on each axis where the centre lies outside
// the bounds. For a box from 0 to 10 on all axes, a centre (13, 14, 5) gives 9 + 16 + 0 = 25, so a
// radius of 5 just reaches it. A centre inside leaves d at 0.
bool ns_sphered_intersects_aabbox(const NsSphered* sphere, const NsAABBox3d* box)
{
    NsPoint3d lo, hi;
    ns_aabbox3d_min(box, &lo);
    ns_aabbox3d_max(box, &hi);
    double d = 0;
    for (int a = 0; a < 3; ++a) {
        const double c = component(sphere->centre, a);
        if (c < component(lo, a))
            d += (c - component(lo, a)) * (c - component(lo, a));
        else if (c > component(hi, a))
            d += (c - component(hi, a)) * (c - component(hi, a));
    }
    return d <= sphere->radius * sphere->radius;
}

// Walks along the axis from P1 to P2 and tests the sphere against a ball at each stop, its radius
// interpolated between r1 and r2. The answer is therefore sampled, not an exact distance to the
// cone's surface.
bool ns_sphered_intersects_frustum(const NsSphered* sphere, const NsConicalFrustumd* f)
{
    const double len = std::sqrt(distanceSquared(f->P1, f->P2));
    const double r = sphere->radius;
    // Nearly coincident end points give no usable direction and would make the divisions by len
    // blow up, so the frustum is treated as one ball with the larger radius.
    if (len <= double(0.00001f)) {
        const NsPoint3d& end = f->r1 > f->r2 ? f->P1 : f->P2;
        const double R = std::max(f->r1, f->r2) + r;
        return R * R > distanceSquared(sphere->centre, end);
    }
    const NsVector3d u{(f->P2.x - f->P1.x) / len, (f->P2.y - f->P1.y) / len, (f->P2.z - f->P1.z) / len};
    for (double s = 0;;) {
        // The share of the way is capped at 1, so the last stop uses r2 even when s has run past
        // len.
        const double t = std::min(1.0, s / len);
        const double v = t * f->r2 + (1 - t) * f->r1;
        const NsPoint3d q{f->P1.x + s * u.x, f->P1.y + s * u.y, f->P1.z + s * u.z};
        // The local radius is widened by 5 percent, while the sphere's own radius is taken as it
        // is.
        const double reach = 1.05 * v + r;
        if (reach * reach > distanceSquared(sphere->centre, q))
            return true;
        // Checked after the reach test, so the stop that arrives at the far end still counts. The
        // radius check is needed because the step is half the radius: near zero the walk would
        // hardly advance.
        if (std::fabs(v) <= double(0.00001f) || s / len >= 1)
            return false;
        // With both radii 2 and a length of 10 the stops lie 1 apart, at 0, 1, 2 and so on up to
        // 10.
        s += v / 2;
    }
}

// The origin holds the greatest y and z, so height and length are subtracted here and only width
// is added in ns_aabbox3d_max. Origin (2, 10, 8) with sizes 4, 3, 5 gives the low point (2, 7, 3)
// and the high point (6, 10, 8). Negative sizes would swap low and high.
NsPoint3d* ns_aabbox3d_min(const NsAABBox3d* box, NsPoint3d* min)
{
    return ns_point3d(min, box->origin.x, box->origin.y - box->height, box->origin.z - box->length);
}

NsPoint3d* ns_aabbox3d_max(const NsAABBox3d* box, NsPoint3d* max)
{
    return ns_point3d(max, box->origin.x + box->width, box->origin.y, box->origin.z);
}

NsPoint3d* ns_aabbox3d_origin(const NsAABBox3d* box, NsPoint3d* origin)
{
    *origin = box->origin;
    return origin;
}

// Bit 0 of the index adds the width, bit 1 subtracts the height and bit 2 subtracts the length.
// The y and z bits thus run opposite to those of ns_voxel_offsets8.
NsPoint3d* ns_aabbox3d_corners(const NsAABBox3d* box, NsPoint3d c[8])
{
    const double x = box->origin.x, y = box->origin.y, z = box->origin.z;
    const double w = box->width, h = box->height, l = box->length;
    ns_point3d(c + 0, x, y, z);
    ns_point3d(c + 1, x + w, y, z);
    ns_point3d(c + 2, x, y - h, z);
    ns_point3d(c + 3, x + w, y - h, z);
    ns_point3d(c + 4, x, y, z - l);
    ns_point3d(c + 5, x + w, y, z - l);
    ns_point3d(c + 6, x, y - h, z - l);
    ns_point3d(c + 7, x + w, y - h, z - l);
    return c;
}

// Two ranges overlap when each one starts no later than the other ends. On x, 0..4 and 4..9 pass
// with 0 <= 9 and 4 <= 4; y and z use the same rule with the origin as the upper end.
bool ns_aabbox3d_intersects_aabbox(const NsAABBox3d* a, const NsAABBox3d* b)
{
    return a->origin.x <= b->origin.x + b->width && b->origin.x <= a->origin.x + a->width &&
           b->origin.y >= a->origin.y - a->height && a->origin.y >= b->origin.y - b->height &&
           b->origin.z >= a->origin.z - a->length && a->origin.z >= b->origin.z - b->length;
}

// The origin stays put, so the box grows or shrinks from that corner and its centre moves. Width 4
// at x = 2 with factor 2 covers 2..10.
NsAABBox3d* ns_aabbox3d_scale(NsAABBox3d* out, const NsAABBox3d* box, double factor)
{
    return ns_aabbox3d(out, box->origin.x, box->origin.y, box->origin.z, box->width * factor, box->height * factor,
                       box->length * factor);
}

// The sums are passed by value before anything is written, so out may be the same record as box.
// The single-axis and two-axis forms all come through here.
NsAABBox3d* ns_aabbox3d_translate(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dy, double dz)
{
    return ns_aabbox3d(out, box->origin.x + dx, box->origin.y + dy, box->origin.z + dz, box->width, box->height,
                       box->length);
}

NsAABBox3d* ns_aabbox3d_translate_x(NsAABBox3d* out, const NsAABBox3d* box, double dx)
{
    return ns_aabbox3d_translate(out, box, dx, 0, 0);
}

NsAABBox3d* ns_aabbox3d_translate_y(NsAABBox3d* out, const NsAABBox3d* box, double dy)
{
    return ns_aabbox3d_translate(out, box, 0, dy, 0);
}

NsAABBox3d* ns_aabbox3d_translate_z(NsAABBox3d* out, const NsAABBox3d* box, double dz)
{
    return ns_aabbox3d_translate(out, box, 0, 0, dz);
}

NsAABBox3d* ns_aabbox3d_translate_xy(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dy)
{
    return ns_aabbox3d_translate(out, box, dx, dy, 0);
}

NsAABBox3d* ns_aabbox3d_translate_xz(NsAABBox3d* out, const NsAABBox3d* box, double dx, double dz)
{
    return ns_aabbox3d_translate(out, box, dx, 0, dz);
}

NsAABBox3d* ns_aabbox3d_translate_yz(NsAABBox3d* out, const NsAABBox3d* box, double dy, double dz)
{
    return ns_aabbox3d_translate(out, box, 0, dy, dz);
}

// The origin moves down in x but up in y and z, because it is the low end of the first and the
// high end of the others. Each size grows by twice the margin to cover both sides: x from 0 to 10
// with a margin of 1 becomes -1 to 11. A negative margin shrinks the box.
NsAABBox3d* ns_aabbox3d_expand(NsAABBox3d* box, double m)
{
    return ns_aabbox3d(box, box->origin.x - m, box->origin.y + m, box->origin.z + m, box->width + 2 * m,
                       box->height + 2 * m, box->length + 2 * m);
}

void ns_aabbox3d_corner_lines_ex(const NsAABBox3d* box, NsAABBoxLineFunc line, void* user_data, double lx,
                                 double ly, double lz)
{
    NsPoint3d c[8];
    ns_aabbox3d_corners(box, c);
    NsPoint3d lo, hi;
    ns_aabbox3d_min(box, &lo);
    ns_aabbox3d_max(box, &hi);
    for (const NsPoint3d& p : c) {
        // Each line points from the corner towards the inside of the box.
        const double sx = p.x < hi.x ? 1 : -1, sy = p.y > lo.y ? -1 : 1, sz = p.z > lo.z ? -1 : 1;
        NsPoint3d end{p.x + sx * lx, p.y, p.z};
        line(user_data, &p, &end);
        end = NsPoint3d{p.x, p.y + sy * ly, p.z};
        line(user_data, &p, &end);
        end = NsPoint3d{p.x, p.y, p.z + sz * lz};
        line(user_data, &p, &end);
    }
}

// A quarter from each end leaves the middle half of an edge open: a width of 8 gives lines of 2
// with a gap of 4.
void ns_aabbox3d_corner_lines(const NsAABBox3d* box, NsAABBoxLineFunc line, void* user_data)
{
    ns_aabbox3d_corner_lines_ex(box, line, user_data, box->width / 4, box->height / 4, box->length / 4);
}

// The corners may come in either order, as the larger difference sign is picked. The subtraction
// runs in int, and its greatest size, 65535, still fits the 16-bit cast; the 1 is added in 32 bits
// so that -32768 to 32767 gives 65536 and not 0. Corners 5 and 3 give 3.
std::uint32_t ns_cubei_width(const NsCubei* cube)
{
    return std::uint32_t(std::uint16_t(cube->c2.x - cube->c1.x > 0 ? cube->c2.x - cube->c1.x : cube->c1.x - cube->c2.x)) + 1;
}

std::uint32_t ns_cubei_height(const NsCubei* cube)
{
    return std::uint32_t(std::uint16_t(cube->c2.y - cube->c1.y > 0 ? cube->c2.y - cube->c1.y : cube->c1.y - cube->c2.y)) + 1;
}

std::uint32_t ns_cubei_length(const NsCubei* cube)
{
    return std::uint32_t(std::uint16_t(cube->c2.z - cube->c1.z > 0 ? cube->c2.z - cube->c1.z : cube->c1.z - cube->c2.z)) + 1;
}

namespace {

// The inverse of a column-major 4 x 4 matrix; false when it is singular.
bool invert(const double m[16], double inv[16])
{
    // Fills inv with the signed cofactors, already transposed, and leaves the scaling to the end.
    // Entries of m are read after entries of inv are written, so the two arrays must not overlap.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first column of m, reusing the cofactors just computed; this has to happen
    // before they are divided. When it is zero, inv is left holding the unscaled cofactors.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0)
        return false;
    for (int i = 0; i < 16; ++i)
        inv[i] /= det;
    return true;
}

// Window coordinates back to object coordinates, as gluUnProject does.
bool unproject(double wx, double wy, double wz, const double inverse[16], const int viewport[4], NsPoint3d* out)
{
    // Maps the viewport and the depth range to -1..1. With a viewport of (0, 0, 800, 600), the
    // window point (400, 300) becomes (0, 0), and depths 0 and 1 become -1 and 1.
    const double in[4] = {(wx - viewport[0]) / viewport[2] * 2 - 1, (wy - viewport[1]) / viewport[3] * 2 - 1,
                          wz * 2 - 1, 1};
    double o[4];
    for (int r = 0; r < 4; ++r)
        o[r] = inverse[r] * in[0] + inverse[4 + r] * in[1] + inverse[8 + r] * in[2] + inverse[12 + r] * in[3];
    // A zero fourth component stands for a point at infinity, which has no finite coordinates to
    // write.
    if (o[3] == 0)
        return false;
    ns_point3d(out, o[0] / o[3], o[1] / o[3], o[2] / o[3]);
    return true;
}

} // namespace

bool ns_ray3d_and_line_from_window(int x, int y, const double modelview[16], const double projection[16],
                                   const int viewport[4], NsRay3d* ray, NsLine3d* line)
{
    double pm[16];
    // Forms projection times modelview, so a point meets the modelview matrix first. Element (r,
    // c) sits at c * 4 + r in all three arrays; swapping the factors or the index order would give
    // a different transform.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += projection[k * 4 + r] * modelview[c * 4 + k];
            pm[c * 4 + r] = s;
        }
    double inverse[16];
    if (!invert(pm, inverse))
        return false;
    // Window rows count downwards and viewport rows upwards: with a height of 600, row 0 becomes
    // 599 and row 599 becomes 0.
    const double row = double(viewport[3] - 1 - y);
    NsPoint3d nearPoint, farPoint;
    if (!unproject(x, row, 0, inverse, viewport, &nearPoint) || !unproject(x, row, 1, inverse, viewport, &farPoint))
        return false;
    // Points from the near to the far depth, so positive distances along the ray lead away from
    // the viewer.
    NsVector3d d{farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z};
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Coincident points leave a zero direction instead of dividing by zero.
    if (len > 0)
        d = NsVector3d{d.x / len, d.y / len, d.z / len};
    // Results are written only once both depths have been un-projected, so a false return leaves
    // ray and line as they were.
    ray->origin = nearPoint;
    ray->direction = d;
    if (line) {
        line->P1 = nearPoint;
        line->P2 = farPoint;
    }
    return true;
}

bool ns_ray3d_from_window(int x, int y, const double modelview[16], const double projection[16],
                          const int viewport[4], NsRay3d* ray)
{
    return ns_ray3d_and_line_from_window(x, y, modelview, projection, viewport, ray, nullptr);
}

// Picks for each axis the box face the origin lies beyond, finds how far along the ray each such
// plane is, and checks the farthest crossing against the other two axes. For a box from 0 to 10 on
// all axes, a ray from (-5, 5, 5) along +x has distances 5, -1, -1 and enters at (0, 5, 5). The
// intersection is not written when the answer is 0.
int ns_ray_intersects_aabbox(const NsRay3d& ray, const NsAABBox3d& box, NsPoint3d* intersection)
{
    NsPoint3d lo, hi;
    ns_aabbox3d_min(&box, &lo);
    ns_aabbox3d_max(&box, &hi);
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
        // An axis already within bounds, or one the ray runs almost parallel to, gets -1 and so
        // cannot win against a real crossing. If the origin is outside on a parallel axis, the
        // bounds check below rejects the hit.
        t[a] = outside[a] && std::fabs(d) > 1e-7 ? (plane[a] - component(ray.origin, a)) / d : -1.0;
    }
    // The latest entry wins; on a tie the earlier axis.
    int which = 0;
    if (t[1] > t[which])
        which = 1;
    if (t[2] > t[which])
        which = 2;
    // No plane lies ahead: the box is behind the origin or the ray never approaches it.
    if (t[which] < 0)
        return 0;
    double hit[3];
    for (int a = 0; a < 3; ++a) {
        // The winning axis takes the plane's value as it is, which keeps rounding from placing the
        // point just off the face.
        if (a == which) {
            hit[a] = plane[a];
            continue;
        }
        hit[a] = component(ray.origin, a) + t[which] * component(ray.direction, a);
        if (hit[a] < component(lo, a) || hit[a] > component(hi, a))
            return 0;
    }
    ns_point3d(intersection, hit[0], hit[1], hit[2]);
    return 1;
}

// Solves the quadratic for the distance along the ray. The squared term's factor is taken as 1,
// which is why the direction must have unit length. From (-5, 0, 0) along +x to a sphere of radius
// 2 at the origin, b is -10, c is 21 and the discriminant 16, so the distances are 7 and 3 and the
// hit is (-2, 0, 0).
int ns_ray_intersects_sphere(const NsRay3d& ray, const NsSphered& sphere, NsPoint3d* intersection)
{
    const double dx = ray.origin.x - sphere.centre.x;
    const double dy = ray.origin.y - sphere.centre.y;
    const double dz = ray.origin.z - sphere.centre.z;
    const double b = 2.0 * (ray.direction.x * dx + ray.direction.y * dy + ray.direction.z * dz);
    const double c = dx * dx + dy * dy + dz * dz - sphere.radius * sphere.radius;
    const double disc = b * b - 4.0 * c;
    // The ray's line misses the sphere; a value of 0 is a tangent and counts as a hit.
    if (disc < 0)
        return 0;
    const double root = std::sqrt(disc);
    const double t1 = (-b + root) / 2.0;
    const double t2 = (-b - root) / 2.0;
    // Both crossings lie behind the origin.
    if (t1 < 0 && t2 < 0)
        return 0;
    double t;
    // Two crossings ahead mean the origin is outside or on the surface, and the nearer one is the
    // entry. Otherwise just one is ahead, the exit.
    if (t1 >= 0 && t2 >= 0)
        t = t1 < t2 ? t1 : t2;
    else
        t = t1 >= 0 ? t1 : t2;
    ns_point3d(intersection, ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
               ray.origin.z + t * ray.direction.z);
    return 1;
}

// The order matters: entries 0..7 are the corners, 8..19 the edges and 20..25 the faces. The
// corners must stay first and in their bit order, because ns_voxel_offsets8 points at the start of
// this table. Entry 5, binary 101, is (1, -1, 1).
const NsVoxelOffset ns_voxel_offsets26[26] = {
    {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1},
    {1, 1, 1},    {-1, -1, 0}, {1, -1, 0},  {-1, 1, 0}, {1, 1, 0},   {-1, 0, -1}, {1, 0, -1},
    {-1, 0, 1},   {1, 0, 1},   {0, -1, -1}, {0, 1, -1}, {0, -1, 1},  {0, 1, 1},   {-1, 0, 0},
    {1, 0, 0},    {0, -1, 0},  {0, 1, 0},   {0, 0, -1}, {0, 0, 1},
};
// Same order as the last six entries of the table above; opposite directions sit in pairs, so
// index ^ 1 turns a direction round.
const NsVoxelOffset ns_voxel_offsets6[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
const NsVoxelOffset* const ns_voxel_offsets8 = ns_voxel_offsets26;

// Index 6 holds 255, 165, 0 and gives 0xFF00A5FF.
std::uint32_t paletteColor(int index)
{
    static const std::uint8_t kColors[14][3] = {
        {0, 0, 0},       {255, 255, 255}, {255, 0, 0},   {0, 255, 0},     {0, 0, 255},
        {32, 32, 32},    {255, 165, 0},   {255, 255, 0}, {75, 0, 130},    {238, 130, 238},
        {0, 0, 32},      {0, 32, 0},      {120, 120, 120}, {0, 255, 255},
    };
    // An index outside the table falls back to entry 0, opaque black, so the lookup never reads
    // past the array.
    if (index < 0 || index >= 14)
        index = 0;
    const std::uint8_t* c = kColors[index];
    return std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 | 0xFF000000u;
}
