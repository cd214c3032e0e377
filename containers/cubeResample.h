#pragma once
// Writing a single-precision voxel cube into a cube of another element type
// through a 4x4 affine transform (mirrors and turns of the volume reshape):
// rotateCubeSet overwrites the destination, rotateCubeAdd adds into it (the
// reshape's "merge" of channels).
//
// Two paths, chosen by the transform's interpolate flag:
//  - whole voxels (0): the matrix is rounded to integers and every source voxel
//    moves straight to its destination voxel, one parallel job per source
//    plane when the rounded matrix is a signed permutation (else in order on
//    the calling thread). Voxels that land outside the destination are dropped.
//  - interpolating (1): every destination voxel is mapped back through the
//    inverse matrix and sampled trilinearly from the source, one parallel job
//    per destination plane. Points outside the source (whose sampling cell is
//    not wholly inside it) give 0 when copying and leave the voxel when adding.
//
// Conversion of a computed value to an integer type: truncated toward zero to a
// 32-bit integer, whose low bits are stored (values beyond the type wrap). A
// value that is not a number becomes 0; one beyond the 32-bit range becomes
// the nearest 32-bit limit.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "containers/cubeT.h"
#include "containers/matrix4x4.h"
#include "containers/reshapeTransform.h"
#include "platform/dispatch.h"

namespace kv::resample {

// Truncation of a float toward zero to a 32-bit integer, defined for every input.
inline std::int32_t truncateToInt32(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

template <class T>
T toVoxel(float v)
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
        return T(truncateToInt32(v));  // keeps the low bits: wraps beyond T's range
}

// The destination element plus a value: floats add; integer types add the
// value truncated to a 32-bit integer as an integer addition that wraps.
template <class T>
T addTruncated(T dest, float v)
{
    if constexpr (std::is_same_v<T, float>)
        return dest + v;
    else
        return T(std::uint32_t(std::int64_t(dest)) + std::uint32_t(truncateToInt32(v)));
}

// Rounds a matrix entry to the nearest integer, halves away from zero. Entries
// are limited to +-2^30 so that positions stay exact in 64 bits; any entry of
// that size already moves every voxel it touches out of the destination.
inline std::int64_t roundEntry(float v)
{
    const float r = std::round(v);
    if (!(r == r))
        return 0;
    constexpr float limit = 1073741824.0f;
    return std::int64_t(r > limit ? limit : (r < -limit ? -limit : r));
}

enum class Mode { copy, add };

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b)  // b > 0
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Narrows [lo, hi] to the x for which c0 + k x lies in [0, n - 1].
inline void clipToAxis(std::int64_t c0, std::int64_t k, std::int64_t n, std::int64_t& lo, std::int64_t& hi)
{
    if (k == 0) {
        if (c0 < 0 || c0 >= n)
            hi = lo - 1;
        return;
    }
    if (k > 0) {
        lo = std::max(lo, -floorDiv(c0, k));  // ceil(-c0 / k)
        hi = std::min(hi, floorDiv(n - 1 - c0, k));
    } else {
        lo = std::max(lo, -floorDiv(n - 1 - c0, -k));  // ceil((c0 - n + 1) / -k)
        hi = std::min(hi, floorDiv(c0, -k));
    }
}

// Whether the 3 x 3 part holds exactly one entry +1 or -1 in every row and column.
inline bool isSignedPermutation(const std::int64_t m[3][4])
{
    int rows[3] = {0, 0, 0}, cols[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if (m[r][c] == 0)
                continue;
            if (m[r][c] != 1 && m[r][c] != -1)
                return false;
            ++rows[r], ++cols[c];
        }
    for (int k = 0; k < 3; ++k)
        if (rows[k] != 1 || cols[k] != 1)
            return false;
    return true;
}

template <class T>
void integerPath(const ReshapeTransform& t, const cubeT<float>& src, const cubeT<T>& dst, Mode mode)
{
    const float* s = src.data();
    T* d = dst.data();
    if (!s || !d || src.w_ <= 0 || src.h_ <= 0 || src.d_ <= 0 || dst.w_ <= 0 || dst.h_ <= 0 || dst.d_ <= 0)
        return;
    std::int64_t m[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = roundEntry(t.m[4 * c + r]);
    const std::int64_t sX = dst.strideX_, sY = dst.strideY_;
    // Element step in the destination per source voxel along a row.
    const std::int64_t step = m[0][0] + (m[1][0] + m[2][0] * sY) * sX;
    auto plane = [&](std::int64_t z) {
        for (std::int64_t y = 0; y < src.h_; ++y) {
            const float* in = s + (y + z * src.strideY_) * src.strideX_;
            const std::int64_t X = m[0][1] * y + m[0][2] * z + m[0][3];
            const std::int64_t Y = m[1][1] * y + m[1][2] * z + m[1][3];
            const std::int64_t Z = m[2][1] * y + m[2][2] * z + m[2][3];
            // Only the voxels of the row that land inside the destination are moved.
            std::int64_t lo = 0, hi = src.w_ - 1;
            clipToAxis(X, m[0][0], dst.w_, lo, hi);
            clipToAxis(Y, m[1][0], dst.h_, lo, hi);
            clipToAxis(Z, m[2][0], dst.d_, lo, hi);
            if (lo > hi)
                continue;
            T* out = d + (X + m[0][0] * lo) + ((Y + m[1][0] * lo) + (Z + m[2][0] * lo) * sY) * sX;
            for (std::int64_t x = lo; x <= hi; ++x, out += step) {
                if (mode == Mode::copy)
                    *out = toVoxel<T>(in[x]);
                else if constexpr (std::is_same_v<T, float>)
                    *out = *out + in[x];
                else
                    *out = toVoxel<T>(float(*out) + in[x]);  // the sum is formed in float, truncated once
            }
        }
    };
    // A signed permutation sends every source voxel to a voxel of its own, so
    // the source planes can run at once; any other matrix may send two
    // voxels to one, and runs in order.
    if (isSignedPermutation(m)) {
        kv::dispatch::parallelFor(std::size_t(src.d_), [&](std::size_t z) { plane(std::int64_t(z)); });
    } else {
        for (std::int64_t z = 0; z < src.d_; ++z)
            plane(z);
    }
}

// The inverse transform as the interpolating path walks it: the source
// position of destination voxel (i, l, a) is origin + a plane + l row + i column.
struct TrilinearSteps {
    float origin[3], column[3], row[3], plane[3];
};

inline TrilinearSteps trilinearSteps(const ReshapeTransform& t)
{
    float n[16];
    invertMatrix4x4(n, t.m);
    TrilinearSteps s;
    for (int k = 0; k < 3; ++k) {
        s.column[k] = n[k];
        s.row[k] = n[4 + k];
        s.plane[k] = n[8 + k];
        s.origin[k] = n[12 + k];
    }
    return s;
}

// One destination plane of the interpolating path.
template <class T>
void trilinearPlane(const TrilinearSteps& st, const cubeT<float>& src, const cubeT<T>& dst, std::int64_t plane,
                    Mode mode)
{
    T* d = dst.data();
    if (!d || plane < 0 || plane >= dst.d_)
        return;
    const float* s = src.data();
    // A sample's cell (ix..ix+1, iy..iy+1, iz..iz+1) must lie inside the source.
    const double xEnd = double(src.w_ - 1), yEnd = double(src.h_ - 1), zEnd = double(src.d_ - 1);
    const std::int64_t rowStep = src.strideX_, planeStep = src.strideY_ * src.strideX_;
    const float zf = float(plane);
    const float start[3] = {st.origin[0] + zf * st.plane[0], st.origin[1] + zf * st.plane[1],
                            st.origin[2] + zf * st.plane[2]};
    for (std::int64_t y = 0; y < dst.h_; ++y) {
        const float yf = float(y);
        float px = start[0] + yf * st.row[0], py = start[1] + yf * st.row[1], pz = start[2] + yf * st.row[2];
        T* out = d + (y + plane * dst.strideY_) * dst.strideX_;
        for (std::int64_t x = 0; x < dst.w_; ++x, px += st.column[0], py += st.column[1], pz += st.column[2]) {
            // Comparing the point itself gives floor(p) in range; not-a-number fails.
            const bool inside = s && px >= 0 && double(px) < xEnd && py >= 0 && double(py) < yEnd && pz >= 0 &&
                                double(pz) < zEnd;
            if (!inside) {
                if (mode == Mode::copy)
                    out[x] = T(0);
                continue;
            }
            const std::int64_t ix = std::int64_t(px), iy = std::int64_t(py), iz = std::int64_t(pz);
            const float fx = px - float(ix), gx = 1 - fx;
            const float fy = py - float(iy), gy = 1 - fy;
            const float fz = pz - float(iz), gz = 1 - fz;
            const float* v = s + ix + iy * rowStep + iz * planeStep;
            const float* v1 = v + planeStep;
            const float sample = ((v[0] * gx + v[1] * fx) * gy + (v[rowStep] * gx + v[rowStep + 1] * fx) * fy) * gz +
                                 ((v1[0] * gx + v1[1] * fx) * gy + (v1[rowStep] * gx + v1[rowStep + 1] * fx) * fy) * fz;
            out[x] = mode == Mode::copy ? toVoxel<T>(sample) : addTruncated(out[x], sample);
        }
    }
}

template <class T>
void interpolatingPath(const ReshapeTransform& t, const cubeT<float>& src, const cubeT<T>& dst, Mode mode)
{
    if (!dst.data() || dst.w_ <= 0 || dst.h_ <= 0 || dst.d_ <= 0)
        return;
    const TrilinearSteps steps = trilinearSteps(t);
    kv::dispatch::parallelFor(std::size_t(dst.d_), [&](std::size_t plane) {
        trilinearPlane(steps, src, dst, std::int64_t(plane), mode);
    });
}

}  // namespace kv::resample

// Writes source into destination through transform, overwriting. Returns when
// every voxel is written; neither cube is resized or cleared.
template <class T>
void rotateCubeSet(const ReshapeTransform& transform, const cubeT<float>& source, const cubeT<T>& destination)
{
    if (transform.interpolate)
        kv::resample::interpolatingPath(transform, source, destination, kv::resample::Mode::copy);
    else
        kv::resample::integerPath(transform, source, destination, kv::resample::Mode::copy);
}

// As rotateCubeSet, adding into the destination.
template <class T>
void rotateCubeAdd(const ReshapeTransform& transform, const cubeT<float>& source, const cubeT<T>& destination)
{
    if (transform.interpolate)
        kv::resample::interpolatingPath(transform, source, destination, kv::resample::Mode::add);
    else
        kv::resample::integerPath(transform, source, destination, kv::resample::Mode::add);
}

// The bodies of the interpolating path: destination plane `plane` sampled
// through the inverse steps (kv::resample::trilinearSteps of the transform);
// the source must be contiguous.
template <class T>
void rotatePlaneTrilinearSet(const kv::resample::TrilinearSteps& steps, const cubeT<float>& source,
                             const cubeT<T>& destination, std::int64_t plane)
{
    kv::resample::trilinearPlane(steps, source, destination, plane, kv::resample::Mode::copy);
}

template <class T>
void rotatePlaneTrilinearAdd(const kv::resample::TrilinearSteps& steps, const cubeT<float>& source,
                             const cubeT<T>& destination, std::int64_t plane)
{
    kv::resample::trilinearPlane(steps, source, destination, plane, kv::resample::Mode::add);
}
