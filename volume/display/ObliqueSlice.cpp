/*
 * Resamples a z-stack along a tilted plane into a buffer of doubles, one per view point. The
 * matrix functions build the view-to-cube transform, and obliqueCalcMatrix chains it with the
 * voxel geometry, so that one matrix takes a view point and layer to a voxel. sampleObliqueSlice
 * applies that matrix; addSample then tests the voxel against the source, interpolates between two
 * planes and adds to the buffer. In the direct path a job writes one row, in the sorted path a
 * part writes its own buffer, so parallel additions do not collide.
 */
#include "volume/display/ObliqueSlice.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch.h"

namespace {

constexpr double degToRad = 0.017453292519943295;

// The four vec4 members are the columns, so c picks the member and r its component: el(m, 0, 3) is
// m.w.x, the x translation.
double& el(Mat4d& m, int r, int c)
{
    vec4<double>* col[4] = {&m.x, &m.y, &m.z, &m.w};
    double* v[4] = {&col[c]->x, &col[c]->y, &col[c]->z, &col[c]->w};
    return *v[r];
}
double el(const Mat4d& m, int r, int c) { return el(const_cast<Mat4d&>(m), r, c); }

} // namespace

Mat4d mat4Identity()
{
    Mat4d m;
    m.x = {1, 0, 0, 0};
    m.y = {0, 1, 0, 0};
    m.z = {0, 0, 1, 0};
    m.w = {0, 0, 0, 1};
    return m;
}

Mat4d mat4Multiply(const Mat4d& a, const Mat4d& b)
{
    Mat4d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += el(a, i, k) * el(b, k, j);
            el(r, i, j) = s;
        }
    return r;
}

Mat4d mat4Translate(double x, double y, double z)
{
    Mat4d m = mat4Identity();
    m.w = {x, y, z, 1};
    return m;
}

Mat4d mat4Scale(double x, double y, double z)
{
    Mat4d m = mat4Identity();
    m.x.x = x;
    m.y.y = y;
    m.z.z = z;
    return m;
}

Mat4d mat4RotateX(double b)
{
    Mat4d m = mat4Identity();
    m.y = {0, std::cos(b), std::sin(b), 0};
    m.z = {0, -std::sin(b), std::cos(b), 0};
    return m;
}

Mat4d mat4RotateY(double a)
{
    Mat4d m = mat4Identity();
    m.x = {std::cos(a), 0, -std::sin(a), 0};
    m.z = {std::sin(a), 0, std::cos(a), 0};
    return m;
}

vec4<double> mat4Apply(const Mat4d& m, const vec4<double>& v)
{
    const double in[4] = {v.x, v.y, v.z, v.w};
    double o[4];
    for (int r = 0; r < 4; ++r)
        o[r] = el(m, r, 0) * in[0] + el(m, r, 1) * in[1] + el(m, r, 2) * in[2] + el(m, r, 3) * in[3];
    return {o[0], o[1], o[2], o[3]};
}

// Zoom 1 allows 0.96 and zoom 0.5 allows 1.44, in units of the view square.
double obliqueShiftLimit(double zoomF)
{
    return 0.48 * (1 / zoomF + 1);
}

Mat4d obliqueViewToCube(double r1, double r2, double zoomF, double shiftX, double shiftY, double backForth)
{
    // Read from the last factor back: the view square is centred and shifted, scaled, turned about
    // x, then about y, and moved to the cube's centre. The shift precedes the scale, so it counts
    // in view squares; the z scale of 1 keeps the zoom out of the depth. backForth 5 gives depth
    // 0, a plane through the centre.
    Mat4d m = mat4Translate(0.5, 0.5, 0.5);
    m = mat4Multiply(m, mat4RotateY(r1 * degToRad));
    m = mat4Multiply(m, mat4RotateX(r2 * degToRad));
    m = mat4Multiply(m, mat4Scale(zoomF, zoomF, 1));
    return mat4Multiply(m, mat4Translate(-0.5 - shiftX, shiftY - 0.5, 0.1 * backForth - 0.5));
}

double ObliqueVolume::lmax() const
{
    return std::max({double(w) * vx, double(h) * vy, double(slices) * vz});
}

Mat4d obliqueCalcMatrix(const Mat4d& m, const ObliqueVolume& v, double s)
{
    // The cube has the region's longest side L as its edge, and the shorter sides sit centred in
    // it. With 20 slices of 2 and L = 256, ez is 40 and the z shift -0.421875, so cube depth 0.5
    // becomes 0.078125 * 256 / 2 = 10, the middle of the stack.
    const double ex = v.w * v.vx, ey = v.h * v.vy, ez = v.slices * v.vz, L = v.lmax();
    if (!(L > 0) || !(s > 0))
        return mat4Identity();
    Mat4d c = mat4Scale(1 / v.vx, 1 / v.vy, 1 / v.vz);
    c = mat4Multiply(c, mat4Scale(L, L, L));
    c = mat4Multiply(c, mat4Translate(ex / L * 0.5 - 0.5, ey / L * 0.5 - 0.5, ez / L * 0.5 - 0.5));
    c = mat4Multiply(c, m);
    return mat4Multiply(c, mat4Scale(1 / s, 1 / s, 1 / s));
}

namespace {

struct Rec {
    std::int32_t x, y, ix, iy, iz;
    double px, py, pz;
};

Rec sourcePoint(const Mat4d& Mc, int x, int y, int l, const ObliqueSource& s)
{
    vec4<double> p = mat4Apply(Mc, {double(x), double(y), double(l), 1});
    if (p.w != 0) {
        p.x /= p.w;
        p.y /= p.w;
        p.z /= p.w;
    }
    p.x += s.x0;
    p.y += s.y0;
    // The clamp comes before the cast because converting a double beyond the 32-bit range is
    // undefined.
    auto trunc32 = [](double v) {
        return std::int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
    };
    return {x, y, trunc32(p.x), trunc32(p.y), trunc32(p.z), p.x, p.y, p.z};
}

// Reads k, k + 1, k + w and k + w + 1, so k must not lie in the last column or row; addSample
// ensures this.
template <class T>
double bilinear(const void* plane, std::int64_t k, int w, double fx, double fy)
{
    const T* p = static_cast<const T*>(plane);
    return (1 - fx) * (1 - fy) * double(p[k]) + fx * (1 - fy) * double(p[k + 1]) + (1 - fx) * fy * double(p[k + w]) +
           fx * fy * double(p[k + w + 1]);
}

double planeValue(int type, const void* plane, std::int64_t k, int w, double fx, double fy)
{
    switch (type) {
    case 1: return bilinear<std::uint8_t>(plane, k, w, fx, fy);
    case 2:
    case 4:
    case 5: return bilinear<std::uint16_t>(plane, k, w, fx, fy);
    case 3: return bilinear<std::int16_t>(plane, k, w, fx, fy);
    case 6: return bilinear<float>(plane, k, w, fx, fy);
    case 7: return bilinear<std::int8_t>(plane, k, w, fx, fy);
    case 8: return bilinear<std::int32_t>(plane, k, w, fx, fy);
    default: return 0;
    }
}

// Adds the sample of one record to the plane; false when it is not taken.
bool addSample(const Rec& r, const ObliqueSource& s, double* plane, int Wv)
{
    // The neighbourhood must lie in the data; a point just before the first
    // pixel or slice truncates toward zero onto it and would be extrapolated.
    if (!(r.ix >= s.x0 && r.ix < s.x0 + s.w - 1 && r.iy >= s.y0 && r.iy < s.y0 + s.h - 1 && r.iz >= 0 &&
          r.iz < s.slices - 1) ||
        r.px < s.x0 || r.py < s.y0 || r.pz < 0)
        return false;
    const void* a = s.plane(r.iz);
    const void* b = s.plane(r.iz + 1);
    if (!a || !b)
        return false;
    // The record's coordinates include x0 and y0, while the plane starts at the region's first
    // pixel, so the origin is taken off again.
    const std::int64_t k = std::int64_t(r.ix - s.x0) + std::int64_t(s.w) * (r.iy - s.y0);
    const double fx = r.px - r.ix, fy = r.py - r.iy, fz = r.pz - r.iz;
    const double v = (1 - fz) * planeValue(s.pixelType, a, k, s.w, fx, fy) + fz * planeValue(s.pixelType, b, k, s.w, fx, fy);
    plane[std::size_t(r.y) * std::size_t(Wv) + std::size_t(r.x)] += v;
    return true;
}

} // namespace

bool sampleObliqueSlice(const Mat4d& Mc, int Wv, int Hv, int layers, const ObliqueSource& src, bool sorted,
                        std::vector<double>& plane, const std::atomic<bool>* abort)
{
    // The buffer is sized and zeroed before the early return: a source without a plane function
    // yields a slice of zeros and true.
    plane.assign(std::size_t(std::max(Wv, 0)) * std::size_t(std::max(Hv, 0)), 0.0);
    if (Wv <= 0 || Hv <= 0 || !src.plane)
        return true;
    const int T = std::max(layers, 1);
    auto aborted = [abort] { return abort && abort->load(); };
    if (!sorted) {
        kv::dispatch::parallelFor(std::size_t(Hv), [&](std::size_t y) {
            if (aborted())
                return;
            for (int x = 0; x < Wv; ++x)
                for (int l = 0; l < T; ++l)
                    addSample(sourcePoint(Mc, x, int(y), l, src), src, plane.data(), Wv);
        });
    } else {
        std::vector<Rec> recs;
        // The sorted path holds a record for each view point and layer at once: 512 x 512 points
        // with 4 layers make 1048576 records.
        recs.reserve(std::size_t(Wv) * std::size_t(Hv) * std::size_t(T));
        for (int y = 0; y < Hv; ++y)
            for (int x = 0; x < Wv; ++x)
                for (int l = 0; l < T; ++l)
                    recs.push_back(sourcePoint(Mc, x, y, l, src));
        std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.iz < b.iz; });
        // The sort leaves unusable slices at both ends, and these are cut off here. A sample needs
        // slice iz + 1 too, so 10 slices keep iz 0 to 8.
        const auto first = std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.iz >= 0; });
        auto last = std::find_if(first, recs.end(), [&](const Rec& r) { return r.iz > src.slices - 2; });
        const std::size_t n = std::size_t(last - first);
        const std::size_t parts = n < 3 ? 1 : 3;
        // The last part takes the remainder: 10 records split into 3, 3 and 4.
        const std::size_t per = n < 3 ? n : n / 3;
        // Records of one view point may fall into different parts: each part
        // sums into a plane of its own, and the planes are added afterwards.
        std::vector<std::vector<double>> partial(parts, std::vector<double>(plane.size(), 0.0));
        kv::dispatch::parallelFor(parts, [&](std::size_t p) {
            const std::size_t b = p * per, e = p + 1 == parts ? n : b + per;
            for (std::size_t i = b; i < e; ++i) {
                if (aborted())
                    return;
                addSample(first[std::ptrdiff_t(i)], src, partial[p].data(), Wv);
            }
        });
        for (const auto& part : partial)
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] += part[i];
    }
    // After an abort the buffer holds partial sums that are not averaged.
    if (aborted())
        return false;
    // The divisor is the layer count, not the number of samples taken, so a point with one of four
    // layers inside the data gets a quarter of that sample.
    if (T >= 2)
        for (double& v : plane)
            v /= T;
    return true;
}
