#define NS_MODULE "ns/src/model/nsrayburst"
#include "neuron/ns/src/model/nsrayburst.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/dispatch.h"

namespace {

struct KernelTable {
    std::vector<NsVector4f> directions;
    std::vector<nsuint16> triangles;  // three indices each
};

std::mutex tablesLock;
KernelTable* tables[11] = {};

const nssize kNumVectors[11] = {0, 64, 64, 64, 42, 162, 2562, 10242, 0, 0, 0};
const nssize kNumTriangles[11] = {0, 0, 0, 0, 80, 320, 5120, 20480, 0, 0, 0};

bool isTwoD(nsint kernel)
{
    return kernel == NS_RAYBURST_KERNEL_2D_RADIUS_64 || kernel == NS_RAYBURST_KERNEL_2D_SURFACE_64 ||
           kernel == NS_RAYBURST_KERNEL_2D_SINGLE;
}

KernelTable* halfCircle()
{
    auto* t = new KernelTable;
    for (int k = 0; k < 64; ++k) {
        const double a = k * 2.8125 * 3.14159265358979323846 / 180.0;
        float x = float(std::cos(a)), y = float(std::sin(a));
        if (std::fabs(x) <= 1e-5f)
            x = 0;
        if (std::fabs(y) <= 1e-5f)
            y = 0;
        t->directions.push_back({x, y, 0, 0});
    }
    return t;
}

// The unit icosahedron subdivided `levels` times and turned off the voxel axes.
KernelTable* icosphere(int levels)
{
    auto* t = new KernelTable;
    const float X = 0.5257311f, Z = 0.8506508f;
    const float base[12][3] = {{-X, 0, Z}, {X, 0, Z},  {-X, 0, -Z}, {X, 0, -Z},  {0, Z, X},  {0, Z, -X},
                               {0, -Z, X}, {0, -Z, -X}, {Z, X, 0},  {-Z, X, 0}, {Z, -X, 0}, {-Z, -X, 0}};
    const int faces[20][3] = {{1, 4, 0},  {4, 9, 0},  {4, 5, 9},  {8, 5, 4},  {1, 8, 4},  {1, 10, 8}, {10, 3, 8},
                              {8, 3, 5},  {3, 2, 5},  {3, 7, 2},  {3, 10, 7}, {10, 6, 7}, {6, 11, 7}, {6, 0, 11},
                              {6, 1, 0},  {10, 1, 6}, {11, 0, 9}, {2, 11, 9}, {5, 2, 9},  {11, 2, 7}};
    std::map<std::array<float, 3>, nsuint16> index;
    auto vertex = [&](const std::array<float, 3>& v) -> nsuint16 {
        auto it = index.find(v);
        if (it != index.end())
            return it->second;
        const nsuint16 i = nsuint16(t->directions.size());
        t->directions.push_back({v[0], v[1], v[2], 0});
        index.emplace(v, i);
        return i;
    };
    for (const auto& b : base)
        vertex({b[0], b[1], b[2]});
    struct Face {
        nsuint16 a, b, c;
        int level;
    };
    auto mid = [&](nsuint16 i, nsuint16 j) {
        const NsVector4f& p = t->directions[i];
        const NsVector4f& q = t->directions[j];
        float x = p.x + q.x, y = p.y + q.y, z = p.z + q.z;
        const float n = float(std::sqrt(double(x) * x + double(y) * y + double(z) * z));
        return vertex({x / n, y / n, z / n});
    };
    // Depth first, in the order of the recursive subdivision.
    std::vector<Face> stack;
    for (int f = 19; f >= 0; --f)
        stack.push_back({nsuint16(faces[f][0]), nsuint16(faces[f][1]), nsuint16(faces[f][2]), levels});
    while (!stack.empty()) {
        const Face f = stack.back();
        stack.pop_back();
        if (f.level == 0) {
            t->triangles.insert(t->triangles.end(), {f.a, f.b, f.c});
            continue;
        }
        const nsuint16 ab = mid(f.a, f.b), bc = mid(f.b, f.c), ca = mid(f.c, f.a);
        const Face sub[4] = {{f.a, ab, ca, f.level - 1}, {f.b, bc, ab, f.level - 1}, {f.c, ca, bc, f.level - 1},
                             {ab, bc, ca, f.level - 1}};
        for (int i = 3; i >= 0; --i)
            stack.push_back(sub[i]);
    }
    NsMatrix44f rx1, ry, rx2, rz, m1, m2, m;
    ns_matrix44f_rotation_x(&rx1, 0.56450933f);
    ns_matrix44f_rotation_y(&ry, 0.13821262f);
    ns_matrix44f_rotation_x(&rx2, 2.6912978f);
    ns_matrix44f_rotation_z(&rz, 5.0456233f);
    ns_matrix44f_mul(&m1, &rx1, &ry);
    ns_matrix44f_mul(&m2, &m1, &rx2);
    ns_matrix44f_mul(&m, &m2, &rz);
    for (NsVector4f& d : t->directions) {
        const NsVector3f v{d.x, d.y, d.z};
        NsVector3f r;
        ns_matrix44f_transform(&r, &m, &v);
        d = {r.x, r.y, r.z, 0};
    }
    return t;
}

float sqr(float x)
{
    return x * x;
}

// std::round without its library call (two a step): the same value for
// every float, half away from zero, the sign of a zero kept.
float roundHalfAway(float x)
{
    const float a = std::fabs(x);
    if (!(a < 8388608.0f)) // 2^23 and beyond are whole; NaN and the infinities stay
        return x;
    float t = float(int(a)); // a's whole part; a - t is exact
    if (a - t >= 0.5f)
        t += 1.0f;
    return std::copysign(t, x);
}

// ---- Sampling ------------------------------------------------------------------

struct Sampler {
    const NsRayburst* rb;
    nsint w, h, l;

    // The value of a voxel; belongs is false when the voxel function says so.
    // 8- and 16-bit pixels are read in place, every step reads several.
    float voxel(nsint x, nsint y, nsint z, bool& belongs) const
    {
        if (rb->voxel_func) {
            float v = 0;
            belongs = rb->voxel_func(rb->user_data, x, y, z, &v) != 0;
            return v;
        }
        belongs = true;
        const NsVoxelAccess& va = rb->va;
        const nsuint8* at = va.pixels + nssize(z) * va.slice_size + nssize(y) * va.row_size;
        switch (va.pixel_type) {
        case NS_PIXEL_LUM_U8:
            return float(at[x]);
        case NS_PIXEL_LUM_U12:
        case NS_PIXEL_LUM_U16: {
            nsuint16 v;
            std::memcpy(&v, at + nssize(x) * sizeof v, sizeof v);
            return float(v);
        }
        default:
            return float(va.get(&va, x, y, z));
        }
    }

    // Trilinear over the cell at floor(p); -1 outside. With flat, z stays at
    // the slice index (the cell still needs the next slice).
    float trilinear(const NsVector3f& p, bool flat, bool& any) const
    {
        const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
        if (fx < 0 || fy < 0 || fz < 0 || fx >= float(w - 1) || fy >= float(h - 1) || fz >= float(l - 1)) {
            any = true;
            return -1;
        }
        const nsint x = nsint(fx), y = nsint(fy), z = nsint(fz);
        const float u = p.x - fx, v = p.y - fy, s = flat ? 0.0f : p.z - fz;
        any = false;
        float c[8];
        for (int i = 0; i < 8; ++i) {
            bool b;
            c[i] = voxel(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1), b);
            any = any || b;
        }
        const float c00 = c[0] + (c[1] - c[0]) * u, c10 = c[2] + (c[3] - c[2]) * u;
        const float c01 = c[4] + (c[5] - c[4]) * u, c11 = c[6] + (c[7] - c[6]) * u;
        const float c0 = c00 + (c10 - c00) * v, c1 = c01 + (c11 - c01) * v;
        return c0 + (c1 - c0) * s;
    }

    // Bilinear in the plane perpendicular to `axis` at the position (whose
    // coordinate on that axis is an integer); 2-D: along the one free axis.
    float planar(const NsVector3f& p, int axis, bool twoD, bool& any) const
    {
        const float q[3] = {p.x, p.y, p.z};
        const nsint dims[3] = {w, h, l};
        int a = (axis + 1) % 3, b = (axis + 2) % 3;
        if (twoD) {
            a = axis == 0 ? 1 : 0;
            b = 2;
        }
        const float fa = std::floor(q[a]), fb = std::floor(q[b]);
        const float fk = roundHalfAway(q[axis]);
        any = true;
        if (fk < 0 || fk >= float(dims[axis]) || fa < 0 || fa >= float(dims[a] - 1) || fb < 0 ||
            fb >= float(twoD ? dims[b] : dims[b] - 1))
            return -1;
        const float u = q[a] - fa, v = twoD ? 0.0f : q[b] - fb;
        nsint at[3];
        at[axis] = nsint(fk);
        float c[4];
        any = false;
        for (int i = 0; i < 4; ++i) {
            if (twoD && (i & 2)) {
                c[i] = c[i - 2];
                continue;
            }
            at[a] = nsint(fa) + (i & 1);
            at[b] = nsint(fb) + ((i >> 1) & 1);
            bool bl;
            c[i] = voxel(at[0], at[1], at[2], bl);
            any = any || bl;
        }
        const float c0 = c[0] + (c[1] - c[0]) * u, c1 = c[2] + (c[3] - c[2]) * u;
        return c0 + (c1 - c0) * v;
    }
};

// One step of a half ray; false when it is done.
bool step(const NsRayburst* rb, const Sampler& s, NsRayburstHalf& r)
{
    const bool twoD = isTwoD(rb->kernel_type);
    float value;
    bool any = false;
    if (rb->interp_type == NS_RAYBURST_INTERP_TRILINEAR) {
        r.position.x += 0.3f * r.direction.x;
        r.position.y += 0.3f * r.direction.y;
        if (!twoD)
            r.position.z += 0.3f * r.direction.z;
        value = s.trilinear(r.position, twoD, any);
    } else {
        float* p[3] = {&r.position.x, &r.position.y, &r.position.z};
        const float d[3] = {r.direction.x, r.direction.y, r.direction.z};
        int axis = -1;
        float best = 0;
        for (int k = 0; k < (twoD ? 2 : 3); ++k) {
            if (d[k] == 0)
                continue;
            float plane = d[k] > 0 ? std::floor(*p[k]) + 1 : std::ceil(*p[k]) - 1;
            const float t = (plane - *p[k]) / d[k];
            if (axis < 0 || t < best) {
                axis = k;
                best = t;
            }
        }
        if (axis < 0)
            return false;
        for (int k = 0; k < (twoD ? 2 : 3); ++k)
            *p[k] += best * d[k];
        *p[axis] = roundHalfAway(*p[axis]);
        value = s.planar(r.position, axis, twoD, any);
    }
    if (!any && value >= 0) {
        // No corner belongs to the object: the ray ends here.
        r.value = value >= rb->threshold ? 0.0f : value;
        return false;
    }
    r.value = value;
    bool goOn = value >= rb->threshold;
    if (twoD && rb->interp_type == NS_RAYBURST_INTERP_BILINEAR && !goOn && value >= 0 &&
        r.last_value < rb->threshold)
        goOn = true;  // crossing a dark interior towards the membrane
    if (goOn) {
        r.last_inside = r.position;
        r.last_value = value;
    }
    return goOn;
}

NsVector3f toMicrons(const NsRayburst* rb, const NsVector3f& v)
{
    const NsVector3f& s = rb->voxel_info->size;
    return {v.x * s.x, v.y * s.y, v.z * s.z};
}

float micronDistance(const NsRayburst* rb, const NsVector3f& a, const NsVector3f& b)
{
    const NsVector3f& s = rb->voxel_info->size;
    return float(std::sqrt(double(sqr((a.x - b.x) * s.x)) + sqr((a.y - b.y) * s.y) + sqr((a.z - b.z) * s.z)));
}

// Where the half ray crosses the threshold, its end in micrometres and its length.
void finishHalf(const NsRayburst* rb, const Sampler& s, NsRayburstHalf& r)
{
    NsVector3f in = r.last_inside, out = r.position;
    float vin = r.last_value, vout = r.value;
    NsVector3f end = out;
    auto lerp = [&]() {
        if (std::fabs(vin - vout) <= 1e-5f)
            return out;
        const float t = (rb->threshold - vin) / (vout - vin);
        return NsVector3f{in.x + t * (out.x - in.x), in.y + t * (out.y - in.y), in.z + t * (out.z - in.z)};
    };
    end = lerp();
    if (!isTwoD(rb->kernel_type) && std::fabs(vin - vout) > 1e-5f) {
        bool any;
        const float v = s.trilinear(end, false, any);
        if (v < rb->threshold) {
            out = end;
            vout = v;
        } else {
            in = end;
            vin = v;
        }
        end = lerp();
    }
    r.end = toMicrons(rb, end);
    r.length = micronDistance(rb, end, rb->center);
}

void startHalf(NsRayburst* rb, NsRayburstHalf& r, const NsVector3f& d)
{
    r.position = rb->center;
    r.direction = d;
    r.last_inside = rb->center;
    r.last_value = rb->center_value;
    r.value = rb->center_value;
    r.done = NS_FALSE;
    r.length = 0;
    r.end = toMicrons(rb, rb->center);
}

void march(NsRayburst* rb, const Sampler& s, NsRayburstHalf& r, bool surface)
{
    while (!r.done) {
        if (!step(rb, s, r))
            r.done = NS_TRUE;
        if (surface && (rb->max_distance_enabled || rb->step_observer)) {
            const NsVector3f p = toMicrons(rb, r.position), c = toMicrons(rb, rb->center);
            const double d2 = double(sqr(p.x - c.x)) + sqr(p.y - c.y) + sqr(p.z - c.z);
            if (rb->step_observer)
                rb->step_observer(rb, rb->user_data, rb->max_distance_enabled ? d2 : 0.0);
            if (rb->max_distance_enabled && d2 >= rb->max_distance_sq)
                r.done = NS_TRUE;
        }
    }
    finishHalf(rb, s, r);
}

float voxelDistanceSq(const NsRayburst* rb, const NsVector3f& p)
{
    return sqr(p.x - rb->center.x) + sqr(p.y - rb->center.y) + sqr(p.z - rb->center.z);
}

void setRadius(NsRayburst* rb, const NsRayburstPair& pair)
{
    rb->end_a = pair.half[0].end;
    rb->end_b = pair.half[1].end;
    rb->radius = (pair.half[0].length + pair.half[1].length) / 2;
    if (rb->radius < rb->voxel_info->min_size_half)
        rb->radius = rb->voxel_info->min_size_half;
}

// A burst's rays are few and short: a few hundred take some microseconds, less
// than handing them to the workers costs, and the workers would then spin
// while the caller does its own part between bursts. Only the large surface
// kernels (thousands of rays) are run in parallel.
constexpr std::size_t kParallelRays = 1024;

template <class Body>
void forRays(std::size_t n, Body&& body)
{
    if (n >= kParallelRays)
        kv::dispatch::parallelFor(n, body);
    else
        body(std::size_t(0), n);
}

void race(NsRayburst* rb, const Sampler& s)
{
    const nssize n = rb->rays.size();
    std::vector<char> cutThisSweep(n, 0);
    for (;;) {
        std::fill(cutThisSweep.begin(), cutThisSweep.end(), 0);
        forRays(n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                NsRayburstPair& p = rb->rays[i];
                if (p.complete)
                    continue;
                for (NsRayburstHalf& h : p.half)
                    if (!h.done && !step(rb, s, h))
                        h.done = NS_TRUE;
                if (rb->started_below && (p.half[0].done != p.half[1].done)) {
                    const NsRayburstHalf& fin = p.half[0].done ? p.half[0] : p.half[1];
                    NsRayburstHalf& run = p.half[0].done ? p.half[1] : p.half[0];
                    if (voxelDistanceSq(rb, run.position) > 16 * voxelDistanceSq(rb, fin.position)) {
                        run.done = NS_TRUE;
                        cutThisSweep[i] = 1;
                    }
                }
                if (p.half[0].done && p.half[1].done)
                    p.complete = NS_TRUE;
            }
        });
        // The shortest pair not cut short this sweep; when every pair was, the
        // shortest of them.
        auto shortest = [&](bool skipCut) {
            nssize chosen = n;
            float best = 0;
            for (nssize i = 0; i < n; ++i) {
                if (skipCut && cutThisSweep[i])
                    continue;
                const float d = voxelDistanceSq(rb, rb->rays[i].half[0].position) +
                                voxelDistanceSq(rb, rb->rays[i].half[1].position);
                if (chosen == n || d < best) {
                    chosen = i;
                    best = d;
                }
            }
            return chosen;
        };
        nssize chosen = shortest(true);
        if (chosen == n)
            chosen = shortest(false);
        if (rb->rays[chosen].complete) {
            NsRayburstPair& p = rb->rays[chosen];
            finishHalf(rb, s, p.half[0]);
            finishHalf(rb, s, p.half[1]);
            p.length = (p.half[0].length + p.half[1].length) / 2;
            setRadius(rb, p);
            return;
        }
    }
}

} // namespace

// ---- Kernel tables -------------------------------------------------------------------

nserror ns_rayburst_init_kernels()
{
    std::lock_guard<std::mutex> g(tablesLock);
    try {
        if (!tables[2])
            tables[2] = halfCircle();
        const int levels[4] = {1, 2, 4, 5};
        for (int k = 4; k <= 7; ++k)
            if (!tables[k])
                tables[k] = icosphere(levels[k - 4]);
    } catch (...) {
        for (KernelTable*& t : tables) {
            delete t;
            t = nullptr;
        }
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

void ns_rayburst_finalize_kernels()
{
    std::lock_guard<std::mutex> g(tablesLock);
    for (KernelTable*& t : tables) {
        delete t;
        t = nullptr;
    }
}

const nschar* ns_rayburst_kernel_type_to_string(nsint type)
{
    static const nschar* const names[] = {nullptr,          "3D-radius-64",     "2D-radius-64",    "2D-surface-64",
                                          "3D-surface-42",  "3D-surface-162",   "3D-surface-2562", "3D-surface-10242",
                                          "2D-single"};
    return type >= 0 && type <= 8 ? names[type] : nullptr;
}

const nschar* ns_rayburst_interp_type_to_string(nsint type)
{
    return type == 0 ? "bilinear" : type == 1 ? "trilinear" : nullptr;
}

const NsVector4f* ns_rayburst_kernel_vectors(nsint type)
{
    return type >= 0 && type <= 10 && tables[type] ? tables[type]->directions.data() : nullptr;
}

const nsuint16* ns_rayburst_kernel_triangles(nsint type)
{
    return type >= 4 && type <= 7 && tables[type] ? tables[type]->triangles.data() : nullptr;
}

nssize ns_rayburst_kernel_num_vectors(nsint type)
{
    return type >= 0 && type <= 10 ? kNumVectors[type] : 0;
}

nssize ns_rayburst_kernel_num_triangles(nsint type)
{
    return type >= 0 && type <= 10 ? kNumTriangles[type] : 0;
}

// ---- Construction and settings ------------------------------------------------------------

nserror ns_rayburst_construct(NsRayburst* rb, nsint kernel_type, nsint radius_flag, nsint interp_type,
                              const NsImage* image, const NsVoxelInfo* voxel_info, NsRayburstVoxelFunc voxel_func)
{
    *rb = NsRayburst{};
    const bool radiusKernel = kernel_type == 1 || kernel_type == 2 || kernel_type >= 8;
    if (kernel_type < 1 || kernel_type > 10 || kernel_type == 1 || kernel_type == 3 ||
        (radius_flag != 0) != radiusKernel || (interp_type != 0 && interp_type != 1))
        return ns_error_noimp();
    if (kernel_type == 2 || (kernel_type >= 4 && kernel_type <= 7)) {
        // The tables are built by the first rayburst that needs one; taking
        // their lock orders the reads below after that build in any thread.
        nserror error = ns_rayburst_init_kernels();
        if (ns_is_error(error))
            return error;
    }
    rb->kernel_type = kernel_type;
    rb->radius_flag = radius_flag;
    rb->interp_type = interp_type;
    ns_voxel_access_init(&rb->va, image);
    rb->voxel_info = voxel_info;
    rb->voxel_func = voxel_func;
    rb->paired = kernel_type == 2 || kernel_type == 8 || kernel_type == 9;
    if (tables[kernel_type]) {
        rb->directions = tables[kernel_type]->directions.data();
        rb->num_rays = tables[kernel_type]->directions.size();
        rb->triangles = tables[kernel_type]->triangles.empty() ? nullptr : tables[kernel_type]->triangles.data();
        rb->num_triangles = tables[kernel_type]->triangles.size() / 3;
    } else
        rb->num_rays = 1;
    rb->direction = NsVector3f{1, 0, 0};
    try {
        rb->rays.resize(rb->num_rays);
    } catch (...) {
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

void ns_rayburst_destruct(NsRayburst* rb)
{
    std::vector<NsRayburstPair>().swap(rb->rays);
}

void ns_rayburst_set_threshold(NsRayburst* rb, nsfloat threshold) { rb->threshold = threshold; }
void ns_rayburst_set_membrane(NsRayburst* rb, nsboolean on) { rb->membrane = on; }
void ns_rayburst_set_user_data(NsRayburst* rb, nspointer data) { rb->user_data = data; }
void ns_rayburst_set_step_observer(NsRayburst* rb, NsRayburstStepFunc func) { rb->step_observer = func; }

void ns_rayburst_set_max_distance(NsRayburst* rb, nsboolean enabled, nsdouble distance_sq)
{
    rb->max_distance_enabled = enabled;
    if (enabled)
        rb->max_distance_sq = distance_sq;
}

void ns_rayburst_set_direction_2d(NsRayburst* rb, nsfloat x, nsfloat y)
{
    rb->direction = NsVector3f{x, y, 0};
}

void ns_rayburst_set_2d_vector(NsRayburst* rb, nsfloat x, nsfloat y)
{
    ns_rayburst_set_direction_2d(rb, x, y);
}

void ns_rayburst_set_direction(NsRayburst* rb, nsfloat x, nsfloat y, nsfloat z)
{
    rb->direction = NsVector3f{x, y, z};
}

void ns_rayburst_set_target(NsRayburst* rb, const NsPoint3f* target)
{
    rb->target = *target;
}

// ---- Runs ---------------------------------------------------------------------------------

void ns_rayburst(NsRayburst* rb, const NsPoint3f* centerMicrons)
{
    const NsVoxelInfo* vi = rb->voxel_info;
    rb->center = NsVector3f{centerMicrons->x * vi->one_over_size.x, centerMicrons->y * vi->one_over_size.y,
                            centerMicrons->z * vi->one_over_size.z};
    rb->radius = 0;
    rb->volume = rb->surface = 0;
    rb->reached = NS_FALSE;
    rb->end_a = rb->end_b = *centerMicrons;
    const Sampler s{rb, rb->va.width, rb->va.height, rb->va.length};
    const bool twoD = isTwoD(rb->kernel_type);
    bool any = false;
    float value;
    if (twoD) {
        // The rays keep to the slice the centre lies in: the nearest one, as
        // voxel k is at k times the voxel size (a centre a hair below a
        // slice, as the float product of a position and the reciprocal size
        // often gives, is in that slice, not in the one below).
        rb->center.z = std::floor(rb->center.z + 0.5f);
        NsVector3f slice = rb->center;
        const float fx = std::floor(slice.x), fy = std::floor(slice.y);
        if (fx < 0 || fy < 0 || slice.z < 0 || fx >= float(s.w - 1) || fy >= float(s.h - 1) || slice.z >= float(s.l))
            value = -1;
        else {
            NsVector3f p = slice;
            // Bilinear in the slice: the trilinear cell without its z weight.
            value = 0;
            float c[4];
            for (int i = 0; i < 4; ++i) {
                bool b;
                c[i] = s.voxel(nsint(fx) + (i & 1), nsint(fy) + (i >> 1), nsint(slice.z), b);
                any = any || b;
            }
            const float u = p.x - fx, v = p.y - fy;
            const float c0 = c[0] + (c[1] - c[0]) * u, c1 = c[2] + (c[3] - c[2]) * u;
            value = c0 + (c1 - c0) * v;
        }
    } else
        value = s.trilinear(rb->center, false, any);
    if (value < 0)
        return;
    if (value < rb->threshold) {
        if (!(twoD && rb->membrane))
            return;
        value = 0;
        rb->started_below = NS_TRUE;
    }
    rb->center_value = value;

    if (rb->kernel_type == NS_RAYBURST_KERNEL_TO_POINT) {
        const NsVector3f c = *centerMicrons;
        const float dist = float(std::sqrt(double(sqr(rb->target.x - c.x)) + sqr(rb->target.y - c.y) + sqr(rb->target.z - c.z)));
        rb->target_distance = dist;
        if (dist <= 1e-5f) {
            rb->reached = NS_TRUE;
            return;
        }
        NsVector3f d{(rb->target.x - c.x) / dist, (rb->target.y - c.y) / dist, (rb->target.z - c.z) / dist};
        // The direction in voxel space, of unit length there.
        d = NsVector3f{d.x * vi->one_over_size.x, d.y * vi->one_over_size.y, d.z * vi->one_over_size.z};
        const float n = float(std::sqrt(double(sqr(d.x)) + sqr(d.y) + sqr(d.z)));
        d = NsVector3f{d.x / n, d.y / n, d.z / n};
        NsRayburstHalf& h = rb->rays[0].half[0];
        startHalf(rb, h, d);
        march(rb, s, h, false);
        rb->reached = h.length >= dist;
        return;
    }

    for (nssize i = 0; i < rb->num_rays; ++i) {
        NsVector3f d = rb->directions ? NsVector3f{rb->directions[i].x, rb->directions[i].y, rb->directions[i].z}
                                      : rb->direction;
        NsRayburstPair& p = rb->rays[i];
        p.complete = NS_FALSE;
        p.length = 0;
        startHalf(rb, p.half[0], d);
        startHalf(rb, p.half[1], NsVector3f{-d.x, -d.y, -d.z});
    }
    switch (rb->kernel_type) {
    case NS_RAYBURST_KERNEL_3D_TARGET: {
        NsRayburstPair& p = rb->rays[0];
        march(rb, s, p.half[0], false);
        march(rb, s, p.half[1], false);
        p.length = (p.half[0].length + p.half[1].length) / 2;
        setRadius(rb, p);
        break;
    }
    case NS_RAYBURST_KERNEL_2D_RADIUS_64:
    case NS_RAYBURST_KERNEL_2D_SINGLE:
        race(rb, s);
        break;
    default:
        forRays(rb->num_rays, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                march(rb, s, rb->rays[i].half[0], true);
                rb->rays[i].length = rb->rays[i].half[0].length;
            }
        });
        ns_rayburst_volume_and_surface(rb, 1.0f);
        break;
    }
}

void ns_rayburst_run(NsRayburst* rb, const NsPoint3f* center)
{
    ns_rayburst(rb, center);
}

void ns_rayburst_volume_and_surface(NsRayburst* rb, nsfloat stretch)
{
    rb->volume = rb->surface = 0;
    if (!rb->triangles || !rb->directions)
        return;
    const nssize n = rb->num_triangles;
    std::vector<double> areas(n, 0.0), volumes(n, 0.0);
    forRays(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            NsVector3f p[3];
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                const nsuint16 i = rb->triangles[3 * t + k];
                const float len = rb->rays[i].half[0].length;
                if (!(len > 0))
                    ok = false;
                const NsVector4f& d = rb->directions[i];
                p[k] = NsVector3f{len * d.x, len * d.y, len * d.z / stretch};
            }
            if (!ok)
                continue;
            const double ux = p[1].x - p[0].x, uy = p[1].y - p[0].y, uz = p[1].z - p[0].z;
            const double vx = p[2].x - p[0].x, vy = p[2].y - p[0].y, vz = p[2].z - p[0].z;
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double mag = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (mag == 0)
                continue;
            areas[t] = mag / 2;
            volumes[t] = areas[t] * std::fabs((nx * p[0].x + ny * p[0].y + nz * p[0].z) / mag) / 3;
        }
    });
    for (nssize t = 0; t < n; ++t) {
        rb->surface += areas[t];
        rb->volume += volumes[t];
    }
}

void ns_rayburst_radius_info(const NsRayburst* rb, NsPoint3f* midpoint, NsPoint3f* end_a, NsPoint3f* end_b,
                             nsfloat* radius)
{
    if (midpoint)
        *midpoint = NsPoint3f{(rb->end_a.x + rb->end_b.x) / 2, (rb->end_a.y + rb->end_b.y) / 2,
                              (rb->end_a.z + rb->end_b.z) / 2};
    if (end_a)
        *end_a = rb->end_a;
    if (end_b)
        *end_b = rb->end_b;
    if (radius)
        *radius = rb->radius;
}

void ns_rayburst_results(const NsRayburst* rb, NsPoint3f* center, NsPoint3f* end_a, NsPoint3f* end_b, nsfloat* radius)
{
    ns_rayburst_radius_info(rb, center, end_a, end_b, radius);
}

void ns_rayburst_endpoint(const NsRayburst* rb, nsint which, NsPoint3f* out)
{
    *out = which ? rb->end_a : rb->end_b;
}

void ns_rayburst_get_lengths(const NsRayburst* rb, nsint which, nsfloat* dst)
{
    for (nssize i = 0; i < rb->num_rays; ++i)
        dst[i] = which == 2 ? rb->rays[i].length : rb->rays[i].half[which == 1 ? 1 : 0].length;
}

void ns_rayburst_get_end_points(const NsRayburst* rb, nsboolean first, NsPoint3f* dst)
{
    for (nssize i = 0; i < rb->num_rays; ++i)
        dst[i] = toMicrons(rb, rb->rays[i].half[first ? 0 : 1].position);
}

// ---- Matrices -------------------------------------------------------------------------

NsMatrix44f* ns_matrix44f_identity(NsMatrix44f* m)
{
    std::memset(m, 0, sizeof *m);
    for (int i = 0; i < 4; ++i)
        m->m[i][i] = 1;
    return m;
}

NsMatrix44f* ns_matrix44f_mul(NsMatrix44f* r, const NsMatrix44f* a, const NsMatrix44f* b)
{
    NsMatrix44f t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a->m[i][k] * b->m[k][j];
            t.m[i][j] = s;
        }
    *r = t;
    return r;
}

NsVector3f* ns_matrix44f_transform(NsVector3f* out, const NsMatrix44f* m, const NsVector3f* p)
{
    const float v[4] = {p->x, p->y, p->z, 1};
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m->m[i][0] * v[0] + m->m[i][1] * v[1] + m->m[i][2] * v[2] + m->m[i][3] * v[3];
    *out = NsVector3f{r[0], r[1], r[2]};
    return out;
}

namespace {

// The identity with the turn by angle in the plane of axes a and b (from a towards b).
NsMatrix44f* planeRotation(NsMatrix44f* m, int a, int b, nsfloat angle)
{
    ns_matrix44f_identity(m);
    const float c = std::cos(angle), s = std::sin(angle);
    m->m[a][a] = c;
    m->m[a][b] = -s;
    m->m[b][a] = s;
    m->m[b][b] = c;
    return m;
}

} // namespace

NsMatrix44f* ns_matrix44f_rotation_x(NsMatrix44f* m, nsfloat angle)
{
    return planeRotation(m, 1, 2, angle);
}

NsMatrix44f* ns_matrix44f_rotation_y(NsMatrix44f* m, nsfloat angle)
{
    return planeRotation(m, 2, 0, angle);
}

NsMatrix44f* ns_matrix44f_rotation_z(NsMatrix44f* m, nsfloat angle)
{
    return planeRotation(m, 0, 1, angle);
}
