/*
 * Turns the channels of an image stack into 16-bit volumes and draws them by casting one ray per
 * screen pixel on the CPU. calc_mainbody reads the display state, then a background task bins the
 * slices into volumeTextures while holding calcLock. renderFrame tries the same lock, builds the
 * matrices and channel ranges, and hands them with the volumes to volumeRaycastKernel. Texels and
 * display ranges are both scaled by the pixel type's range, so the kernel can compare them
 * directly. Range edits therefore need a redraw, not new volumes.
 */
#include "volume/display/Raycast3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/windowT.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/document/BioImageHiRes.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"

// ---------------------------------------------------------------- volumes

RaycastVolumeRef raycastPlaceholderVolume()
{
    // One shared 1 x 1 x 1 volume, built at the first call, stands in wherever a slot has no
    // channel, so that slots are not null.
    static const RaycastVolumeRef one = [] {
        auto v = std::make_shared<RaycastVolume>();
        v->width = v->height = v->depth = 1;
        v->texels.allocate(1, true);
        return v;
    }();
    return one;
}

// The factor grows until both sides, divided as integers, are at most 2048: 5000 x 3000 at bin 1
// gives 3, since 5000 / 2 is still 2500. The signs are dropped first because a region's size may
// be negative.
int raycastBinFactor(int bin, int width, int height)
{
    int f = std::max(1, bin);
    width = std::abs(width);
    height = std::abs(height);
    while (width / f > 2048 || height / f > 2048)
        ++f;
    return f;
}

// The result is on the 0..1 scale the Sampler returns. In a type range of 0 to 255, the display
// range 51 to 204 becomes 0.2 to 0.8. The values are not clamped, so a display range wider than
// the type's stays wider.
std::pair<float, float> raycastDisplayRange(double dispMin, double dispMax, int type)
{
    const auto [lo, hi] = pixelTypeRange(type);
    const double span = hi - lo;
    if (span == 0)
        return {0, 0};
    return {float((dispMin - lo) / span), float((dispMax - lo) / span)};
}

std::uint16_t raycastTexel(double v, int type)
{
    const auto [lo, hi] = pixelTypeRange(type);
    // NaN fails the comparison with itself and becomes 0, as does a value of an empty type range.
    if (hi == lo || !(v == v))
        return 0;
    // For a type range of 0 to 255, 128 becomes 32896. The inner clamp below bounds the value
    // before lround, whose result is unspecified when it does not fit a long; the outer one brings
    // it into 16 bits.
    const double t = (v - lo) * 65535.0 / (hi - lo);
    return std::uint16_t(std::clamp(std::lround(std::clamp(t, -1.0, 65536.0)), 0L, 65535L));
}

namespace {

// One destination row: value j is the mean of source values j n .. j n + n - 1
// of the rows summed into sums (n = srcW / dstW).
template <class T>
void addRow(const T* src, int srcW, int dstW, std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>* sums)
{
    // Columns left over by the division are not read: 10 source columns into 3 give n = 3, and
    // column 9 is dropped.
    const int n = srcW / dstW;
    for (int j = 0; j < dstW; ++j) {
        const T* s = src + std::int64_t(j) * n;
        for (int k = 0; k < n; ++k)
            sums[j] += s[k];
    }
}

// Sums ky source rows into one accumulator per destination column, then divides by the block size
// and scales to a texel. Integer pixels are summed in 64 bits and floats in double. A NaN anywhere
// in a float block makes its mean NaN, and so its texel 0.
template <class T>
void binTyped(const T* src, int type, int srcW, int srcH, std::int64_t stride, std::uint16_t* dst, int dstW, int dstH)
{
    if (dstW < 1 || dstH < 1)
        return;
    // A source smaller than the destination would give a block size of 0 and a division by zero
    // below, so the slice is zeroed instead.
    if (srcW < dstW || srcH < dstH) {
        std::fill(dst, dst + std::int64_t(dstW) * dstH, std::uint16_t(0));
        return;
    }
    const int ky = srcH / dstH, kx = srcW / dstW;
    using Sum = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
    const Sum count = Sum(kx) * ky;
    // Unsigned 16-bit pixels are their own texels.
    const bool identity = type == 2 && count == 1;
    std::vector<Sum> sums(static_cast<std::size_t>(dstW));
    for (int i = 0; i < dstH; ++i) {
        std::uint16_t* out = dst + std::int64_t(i) * dstW;
        if (identity) {
            std::memcpy(out, src + std::int64_t(i) * stride, std::size_t(dstW) * 2);
            continue;
        }
        std::fill(sums.begin(), sums.end(), Sum(0));
        // Rows are stride pixels apart but only srcW pixels of them are used, which lets src point
        // into a wider image.
        for (int r = 0; r < ky; ++r)
            addRow(src + (std::int64_t(i) * ky + r) * stride, srcW, dstW, sums.data());
        for (int j = 0; j < dstW; ++j) {
            // The mean of the block (integer division, toward zero, for integer pixels).
            const Sum mean = sums[std::size_t(j)] / count;
            out[j] = raycastTexel(double(mean), type);
        }
    }
}

} // namespace

// Picks the element type for binTyped from the pixel type code. The code is passed on as well
// because it decides the value range, and codes 2, 4 and 5 share one element type. An unknown code
// zeroes the slice; a null pointer leaves dst untouched.
void binSliceTo16(const void* src, int type, int srcW, int srcH, std::int64_t stride, std::uint16_t* dst, int dstW,
                  int dstH)
{
    if (!src || !dst)
        return;
    switch (type) {
    case 1: binTyped(static_cast<const std::uint8_t*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    case 2:
    case 4:
    case 5: binTyped(static_cast<const std::uint16_t*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    case 3: binTyped(static_cast<const std::int16_t*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    case 6: binTyped(static_cast<const float*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    case 7: binTyped(static_cast<const std::int8_t*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    case 8: binTyped(static_cast<const std::int32_t*>(src), type, srcW, srcH, stride, dst, dstW, dstH); break;
    default: std::fill(dst, dst + std::int64_t(std::max(0, dstW)) * std::max(0, dstH), std::uint16_t(0)); break;
    }
}

// ---------------------------------------------------------------- geometry

void raycastModelMatrix(const float rotate[16], double X, double Y, double Z, float out[16])
{
    // Builds T1 * rotate * S * T2, stored column by column: the cube is centred on the origin,
    // scaled to the volume's proportions, rotated and moved back. The minus sign mirrors z. For
    // extents 100, 100, 50 without rotation, the point (0.5, 0.5, 1) goes to z = 0.5 * -0.5 + 0.5
    // = 0.25.
    const double E = std::max({X, Y, Z});
    float T1[16], T2[16], S[16], a[16], b[16];
    identityMatrix4x4(T1);
    identityMatrix4x4(T2);
    identityMatrix4x4(S);
    T1[12] = T1[13] = T1[14] = 0.5f;
    T2[12] = T2[13] = T2[14] = -0.5f;
    // With no extent at all S stays the identity, which avoids dividing by zero.
    if (E > 0) {
        S[0] = float(X / E);
        S[5] = float(Y / E);
        S[10] = float(-Z / E);
    }
    matrixMultiply4x4(a, S, T2);
    matrixMultiply4x4(b, rotate, a);
    matrixMultiply4x4(out, T1, b);
}

// ---------------------------------------------------------------- the kernel

namespace {

// Reads a volume at coordinates 0..1. It borrows the texel pointer, so the volume must outlive it.
// Built from a null or empty volume, it keeps t null and samples as 0.
struct Sampler {
    const std::uint16_t* t = nullptr;
    int w = 1, h = 1, d = 1;
    float sw = 1, sh = 1, sd = 1;
    std::int64_t plane = 1;

    explicit Sampler(const RaycastVolume* v)
    {
        if (!v || !v->texels.data() || v->width < 1 || v->height < 1 || v->depth < 1)
            return;
        t = v->texels.data();
        w = v->width;
        h = v->height;
        d = v->depth;
        sw = float(w);
        sh = float(h);
        sd = float(d);
        plane = std::int64_t(w) * h;
    }
    // The eight texels around a point and the point's place between them.
    struct Cell {
        int xs[2], ys[2], zs[2];
        float ax, ay, az;
    };
    // Texel centres lie at (i + 0.5) / size. With w = 4, u = 0.5 gives x = 1.5: texels 1 and 2,
    // half way between. At u = 0, x is -0.5 and both indices clamp to texel 0, so the fraction no
    // longer matters.
    Cell cell(float u, float v, float s) const
    {
        const float x = u * sw - 0.5f, y = v * sh - 0.5f, z = s * sd - 0.5f;
        const float fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
        const int x0 = int(fx0), y0 = int(fy0), z0 = int(fz0);
        return {{std::clamp(x0, 0, w - 1), std::clamp(x0 + 1, 0, w - 1)},
                {std::clamp(y0, 0, h - 1), std::clamp(y0 + 1, 0, h - 1)},
                {std::clamp(z0, 0, d - 1), std::clamp(z0 + 1, 0, d - 1)},
                x - fx0,
                y - fy0,
                z - fz0};
    }
    // Trilinear, clamped to the edge texels, in 0..1.
    float operator()(float u, float v, float s) const
    {
        if (!t)
            return 0;
        const Cell c = cell(u, v, s);
        const int xa = c.xs[0], xb = c.xs[1];
        const std::uint16_t* pa = t + c.zs[0] * plane;
        const std::uint16_t* pb = t + c.zs[1] * plane;
        const std::int64_t ra = std::int64_t(c.ys[0]) * w, rb = std::int64_t(c.ys[1]) * w;
        // Interpolates along x on four edges, then along y, then along z; the scale to 0..1 is
        // applied once at the end.
        const float c00 = pa[ra + xa] + c.ax * (float(pa[ra + xb]) - pa[ra + xa]);
        const float c10 = pa[rb + xa] + c.ax * (float(pa[rb + xb]) - pa[rb + xa]);
        const float c01 = pb[ra + xa] + c.ax * (float(pb[ra + xb]) - pb[ra + xa]);
        const float c11 = pb[rb + xa] + c.ax * (float(pb[rb + xb]) - pb[rb + xa]);
        const float c0 = c00 + c.ay * (c10 - c00), c1 = c01 + c.ay * (c11 - c01);
        return (c0 + c.az * (c1 - c0)) * (1.0f / 65535.0f);
    }
    // The same with the texels whose centres lie in hidden voxels taken as 0,
    // so that a hidden particle leaves no rim behind.
    template <class Hidden>
    float operator()(float u, float v, float s, const Hidden& hidden) const
    {
        if (!t)
            return 0;
        const Cell e = cell(u, v, s);
        const int* xs = e.xs;
        const int* ys = e.ys;
        const int* zs = e.zs;
        const float ax = e.ax, ay = e.ay, az = e.az;
        float c[2][2][2];
        // The hidden test is made at each texel's own centre, not at the sample point, so one
        // sample can blend shown texels with zeroed ones.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    c[k][j][i] = hidden((xs[i] + 0.5f) / sw, (ys[j] + 0.5f) / sh, (zs[k] + 0.5f) / sd)
                                     ? 0.0f
                                     : float(t[zs[k] * plane + std::int64_t(ys[j]) * w + xs[i]]);
        auto lerp = [](float a, float b, float f) { return a + f * (b - a); };
        const float c0 = lerp(lerp(c[0][0][0], c[0][0][1], ax), lerp(c[0][1][0], c[0][1][1], ax), ay);
        const float c1 = lerp(lerp(c[1][0][0], c[1][0][1], ax), lerp(c[1][1][0], c[1][1][1], ax), ay);
        return lerp(c0, c1, az) * (1.0f / 65535.0f);
    }
};

// The matrix is stored column by column. The result is not divided by its fourth component; the
// kernel does that after testing it for zero.
std::array<float, 4> transformPoint(const float m[16], float x, float y, float z)
{
    std::array<float, 4> r{};
    for (int i = 0; i < 4; ++i)
        r[std::size_t(i)] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
    return r;
}

// Looks up one bit per mask voxel, x running fastest and the lowest bit of a byte first. In a 10 x
// 10 x 10 mask, voxel (3, 2, 1) is bit 123: byte 15, bit 3. Points outside the mask count as not
// hidden.
bool masked(const std::uint8_t* mask, const std::int64_t dim[3], float u, float v, float w)
{
    const std::int64_t x = std::int64_t(u * float(dim[0])), y = std::int64_t(v * float(dim[1])),
                       z = std::int64_t(w * float(dim[2]));
    if (x < 0 || y < 0 || z < 0 || x >= dim[0] || y >= dim[1] || z >= dim[2])
        return false;
    const std::int64_t i = dim[0] * (dim[1] * z + y) + x;
    return (mask[i >> 3] >> (i & 7)) & 1;
}

} // namespace

// Cuts the ray with the three pairs of cube faces and keeps the overlap of the intervals, limited
// to 0..length. From (0.5, 0.5, -1) along +z with length 3, the result is t0 = 1 and t1 = 2. The
// two outputs mean something only when true is returned, and dir must be a unit vector for them to
// be distances.
bool rayThroughUnitCube(const float o[3], const float dir[3], float length, float& t0, float& t1)
{
    t0 = 0;
    t1 = length;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to a pair of faces is not divided by its near-zero component; it either
        // lies between the faces or misses the cube.
        if (std::abs(dir[i]) < 1e-12f) {
            if (o[i] < 0 || o[i] > 1)
                return false;
            continue;
        }
        float ta = (0 - o[i]) / dir[i], tb = (1 - o[i]) / dir[i];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t1 > t0;
}

void volumeRaycastKernel(const RaycastUniforms& u, const std::array<RaycastVolumeRef, 4>& volumes, const void* maskBits,
                         int width, int height, std::vector<std::uint8_t>& rgba)
{
    width = std::max(0, width);
    height = std::max(0, height);
    // The image starts as transparent black, and pixels whose ray misses the volume are skipped
    // and stay so.
    rgba.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    const int nc = std::clamp(int(u.channelCount), 0, 4);
    if (width == 0 || height == 0 || nc == 0 || !(u.stepSize > 0))
        return;
    std::array<Sampler, 4> samplers{Sampler(nullptr), Sampler(nullptr), Sampler(nullptr), Sampler(nullptr)};
    std::array<float, 4> lo{}, scale{};
    for (int k = 0; k < nc; ++k) {
        samplers[std::size_t(k)] = Sampler(volumes[std::size_t(k)].get());
        lo[std::size_t(k)] = u.channels[k].range[0];
        const float span = u.channels[k].range[1] - u.channels[k].range[0];
        // An empty or reversed range gets scale 0, so its samples become 0 and the channel draws
        // nothing.
        scale[std::size_t(k)] = span > 0 ? 1 / span : 0;
    }
    // The bits are used only with the flag set and three positive dimensions; otherwise the null
    // pointer selects the cheaper sampler in the loop.
    const auto* mask = u.hasMask && u.maskDim[0] > 0 && u.maskDim[1] > 0 && u.maskDim[2] > 0
                           ? static_cast<const std::uint8_t*>(maskBits)
                           : nullptr;
    auto hidden = [mask, &u](float x, float y, float z) { return masked(mask, u.maskDim, x, y, z); };
    const float step = u.stepSize, density = u.densityScale;
    const bool mip = u.renderMode == 1;
    // Rows run in parallel. Each writes its own stretch of rgba, and the samplers, ranges and mask
    // are only read.
    kv::dispatch::parallelFor(std::size_t(height), [&](std::size_t row) {
        std::uint8_t* out = rgba.data() + row * std::size_t(width) * 4;
        // The first row is the top of the picture: with a height of 4, row 0 gives 0.75 and row 3
        // gives -0.75.
        const float ny = 1 - (float(row) + 0.5f) * 2 / float(height);
        for (int px = 0; px < width; ++px, out += 4) {
            const float nx = (float(px) + 0.5f) * 2 / float(width) - 1;
            // The pixel's points at depth -1 and 1 are taken back into the volume's unit cube.
            // Distances along the ray are therefore fractions of the cube, and a stepSize of 0.005
            // makes about 200 steps along a full edge.
            auto a = transformPoint(u.inverseMVP, nx, ny, -1), b = transformPoint(u.inverseMVP, nx, ny, 1);
            if (a[3] == 0 || b[3] == 0)
                continue;
            const float o[3] = {a[0] / a[3], a[1] / a[3], a[2] / a[3]};
            float dir[3] = {b[0] / b[3] - o[0], b[1] / b[3] - o[1], b[2] / b[3] - o[2]};
            const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            if (!(len > 0))
                continue;
            for (float& c : dir)
                c /= len;
            float t0, t1;
            if (!rayThroughUnitCube(o, dir, len, t0, t1))
                continue;
            float r = 0, g = 0, bl = 0, alpha = 0;
            std::array<float, 4> peak{};
            // Whole steps of about stepSize, at least one, so that a thin
            // volume seen edge-on is sampled too.
            const int n = std::max(1, int(std::ceil((t1 - t0) / step)));
            // The step is fitted to the ray's path, so the samples cover it evenly: a path of 1
            // with stepSize 0.3 takes 4 steps of 0.25. The same h enters the absorption below.
            const float h = (t1 - t0) / float(n);
            for (int s = 0; s < n; ++s) {
                const float t = t0 + (float(s) + 0.5f) * h;
                const float x = o[0] + t * dir[0], y = o[1] + t * dir[1], z = o[2] + t * dir[2];
                if (mask && hidden(x, y, z))
                    continue;
                auto sample = [&](int k) {
                    const Sampler& S = samplers[std::size_t(k)];
                    const float raw = mask ? S(x, y, z, hidden) : S(x, y, z);
                    return std::clamp((raw - lo[std::size_t(k)]) * scale[std::size_t(k)], 0.0f, 1.0f);
                };
                if (mip) {
                    // In this mode each channel keeps its own largest sample, and colours are
                    // mixed only after the ray has ended.
                    for (int k = 0; k < nc; ++k)
                        peak[std::size_t(k)] = std::max(peak[std::size_t(k)], sample(k));
                    continue;
                }
                // Absorption and emission, front to back.
                float sr = 0, sg = 0, sb = 0, keep = 1;
                for (int k = 0; k < nc; ++k) {
                    const float v = sample(k);
                    if (v <= 0)
                        continue;
                    // Opacity follows the length of the step, so a finer stepSize leaves the
                    // overall density nearly unchanged. A full sample with density 20 and h =
                    // 0.005 gives 1 - exp(-0.1), about 0.095.
                    const float ak = 1 - std::exp(-v * density * h);
                    const float* c = u.channels[k].colour;
                    sr += c[0] * ak;
                    sg += c[1] * ak;
                    sb += c[2] * ak;
                    // keep is the share of light that passes all channels at this point: two
                    // opacities of 0.5 leave 0.25, so the step's joint opacity is 0.75.
                    keep *= 1 - ak;
                }
                // Only the light not yet absorbed in front reaches this step. The step's colour is
                // already multiplied by its opacity, so it is weighted with w alone.
                const float w = 1 - alpha;
                r += w * sr;
                g += w * sg;
                bl += w * sb;
                alpha += w * (1 - keep);
                // What lies behind could add less than 0.4 percent more opacity, about one step of
                // an 8-bit value, so the ray ends here.
                if (alpha > 0.996f)
                    break;
            }
            if (mip) {
                // Channel colours add up and may exceed 1, which byte() clamps; the opacity is the
                // largest peak, not the sum.
                for (int k = 0; k < nc; ++k) {
                    const float* c = u.channels[k].colour;
                    r += c[0] * peak[std::size_t(k)];
                    g += c[1] * peak[std::size_t(k)];
                    bl += c[2] * peak[std::size_t(k)];
                    alpha = std::max(alpha, peak[std::size_t(k)]);
                }
            }
            auto byte = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            alpha = std::clamp(alpha, 0.0f, 1.0f);
            out[0] = byte(r);
            out[1] = byte(g);
            out[2] = byte(bl);
            out[3] = byte(alpha);
        }
    });
}

// ---------------------------------------------------------------- the window's model

std::string Raycast3D::pasteboardTypeName()
{
    return applicationIdentifier() + ".BioImageRaycast3D";
}

namespace {

// The smallest and largest value of channel c over every plane of the current
// frame; false when the stack holds none.
bool stackRange(SeqImage& im, int c, double& lo, double& hi)
{
    // Scans whole planes, skipping those without pixels and NaN values. The first valid value sets
    // both bounds, so lo and hi need no starting value; they stay as passed when false is
    // returned.
    if (c >= im.wavelengthCount)
        return false;
    const rectT<int> r = im.subRect(0);
    const std::int64_t count = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    bool any = false;
    for (std::int64_t z = 0; z < std::max(im.planeCount, 1); ++z) {
        const void* p = im.correctedFramePixels(im.currentFrame, c, 0, z);
        if (!p)
            continue;
        visitPixels(im.pixelType_(), p, [&](const auto* v) {
            for (std::int64_t i = 0; i < count; ++i) {
                const double x = double(v[i]);
                if (!(x == x))
                    continue;
                lo = any ? std::min(lo, x) : x;
                hi = any ? std::max(hi, x) : x;
                any = true;
            }
        });
    }
    return any;
}

}  // namespace

Raycast3D::Raycast3D(SeqImage* image, const kv::Value* archived)
    : Display3DstructSkelton(image, archived, "raycast3D", "raycast3DPref")
{
    // A new window draws each channel over the stack's whole range, so the
    // objects of every plane show whatever the first plane (from which the
    // image took its display range) holds; a window restored keeps its ranges.
    for (int i = 0; image && i < 4; ++i) {
        double lo = 0, hi = 0;
        // The scan reads the entire stack, so it runs only when at least one of the two keys is
        // missing. A key already there is not overwritten, and a flat stack (lo equal to hi) sets
        // nothing.
        if ((!param.contains(dispRangeBottomKeys[i]) || !param.contains(dynamicRangeKeys[i])) &&
            stackRange(*image, i, lo, hi) && lo < hi) {
            if (!param.contains(dispRangeBottomKeys[i]))
                setParam(dispRangeBottomKeys[i], kv::Value(lo));
            if (!param.contains(dynamicRangeKeys[i]))
                setParam(dynamicRangeKeys[i], kv::Value(hi));
        }
    }
    addChannelRangeKeys();
    // drawnRanges_ holds the pair the renderer uses for each channel, separate from the
    // parameters, which may be out of order for a while during typing. It is filled after the
    // measured ranges have been stored.
    for (int i = 0; i < 4; ++i)
        drawnRanges_[std::size_t(i)] = {doubleParam(dispRangeBottomKeys[i]), doubleParam(dynamicRangeKeys[i])};
    kv::Value d = kv::Value::dictionary();
    d.set("stepSize", kv::Value(0.005));
    d.set("densityScale", kv::Value(20));
    // Mode 1 is the maximum along the ray; with any other value the kernel uses absorption and
    // emission.
    d.set("renderMode", kv::Value(0));
    d.set("autoContrast", kv::Value(true));
    param = addMissingKeys(param, d);
    noRecalcOnMouseDrag = true;
    // A camera still where every new 3-D window puts it (5000 µm away, which
    // frames a volume of millimetres) looks at the volume from 2.5 of its
    // lengths once its extent is known.
    placeEyeOnFirstCalc = UIeye() == Vec3{0, 0, 5000} && UIcenter() == Vec3{0, 0, 0};
}

Raycast3D::~Raycast3D()
{
    // The flag is raised before the abort so that blocks still queued find disposing() true and do
    // nothing. The background task works through this object's pointer, so it must not run on past
    // the destructor.
    setDisposing(true);
    abortCalcSync();
}

int Raycast3D::message(messageT* m)
{
    // This code is handled here and not passed to the base class; other messages, and a null one,
    // go on to it.
    if (m && m->code == 31159) {
        updateWithoutRecalc();
        return 0;
    }
    return Display3DstructSkelton::message(m);
}

double Raycast3D::action(const std::string& key, double value)
{
    // The base class handles the key first, because the pair is read back from the parameters
    // below. If 100 to 200 is drawn and the bottom becomes 300, drawing stays at 100 to 200 until
    // the top exceeds 300.
    const double kept = Display3DstructSkelton::action(key, value);
    for (int i = 0; i < 4; ++i) {
        if (key != dispRangeBottomKeys[i] && key != dynamicRangeKeys[i])
            continue;
        // The pair of the row's two fields; a bottom typed above the top (or the
        // reverse) waits for the other field, as the fields show it.
        const double lo = doubleParam(dispRangeBottomKeys[i]), hi = doubleParam(dynamicRangeKeys[i]);
        if (!(lo < hi))
            break;
        drawnRanges_[std::size_t(i)] = {lo, hi};
        updateWithoutRecalc();
        break;
    }
    return kept;
}

std::pair<double, double> Raycast3D::channelRange(int c) const
{
    return drawnRanges_[std::size_t(std::clamp(c, 0, 3))];
}

void Raycast3D::pixelMaskBitmapChanged()
{
    // Told while the other window holds its mask: only a redraw is queued.
    std::weak_ptr<int> alive = token_;
    // The block may run after this object has gone, so it holds a weak reference to token_ and
    // tests it before touching any member.
    kv::dispatch::async([this, alive] {
        if (alive.lock() && !disposing())
            setNeedsDisplay();
    });
}

bool Raycast3D::skipChan(int c) const
{
    const SeqImage* im = image();
    // The switches count only in display mode 5 with at least two channels; in other cases no
    // channel is skipped.
    if (!im || im->displayMode() != 5 || im->wavelengthCount < 2 || c < 0 || c >= int(std::size(im->channelSwitches)))
        return false;
    return im->channelSwitches[c] == 0;
}

// Works in two stages: image and display state are read here, then a background task allocates one
// volume per panel and fills them slice by slice. finishCalc is called on both ways out, with or
// without an image.
void Raycast3D::calc_mainbody()
{
    SeqImage* im = image();
    if (!im) {
        finishCalc();
        return;
    }
    const int b = std::max(1, int(doubleParam("bin", 1)));
    const int f = raycastBinFactor(b, imgR.s.x, imgR.s.y);
    // A factor raised by the size limit is written back to the parameter, so the stored bin agrees
    // with the volumes. binxy must be set before volumeExtents is called below, since that
    // function uses it.
    if (f > b)
        setParam("bin", kv::Value(f));
    binxy = {f, f};
    // Done once, so later calculations leave the user's camera alone. A longest side of 1000 puts
    // the eye at z = 2500.
    if (placeEyeOnFirstCalc) {
        placeEyeOnFirstCalc = false;
        const auto [X, Y, Z] = volumeExtents();
        if (const double E = std::max({X, Y, Z}); E > 0) {
            setUIcenter({0, 0, 0});
            setUIeye({0, 0, float(2.5 * E)});
        }
    }
    // What the task reads of the image's display, taken here on the main thread.
    struct Panel {
        int channel = -1;
    };
    const int n = std::clamp(panelN, 1, 4);
    auto panels = std::make_shared<std::vector<Panel>>(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const int c = im->displayModeChannels(im->displayMode(), i).first;
        (*panels)[std::size_t(i)].channel = skipChan(c) ? -1 : std::max(0, c);
    }
    const int type = im->pixelType_();
    const int bpp = bytesPerPixelOfType(type);
    const int W = std::abs(imgR.s.x), H = std::abs(imgR.s.y);
    // Integer division: a region narrower than the factor gives 0, and the task then makes no
    // volume.
    const int dw = W / f, dh = H / f;
    const std::int64_t frame = im->currentFrame;
    const bool hiRes = actuallyHiRes;
    const int zFrom = imgZfrom, zTo = imgZto, depth = zN;
    const std::int64_t rowPixels = std::max(sorcRowW, W), ofs = sorcOfs;
    uploadCounter = 0;
    std::weak_ptr<int> alive = token_;
    kv::dispatch::globalAsync([this, im, panels, type, bpp, W, H, dw, dh, f, frame, hiRes, zFrom, zTo, depth, rowPixels,
                               ofs, alive] {
        // Held until the task ends, finishCalc included. renderFrame only tries this lock, so it
        // does not draw half-written volumes while the task runs.
        std::lock_guard calc(calcLock);
        auto read = [&](int c, int s) -> const std::uint8_t* {
            return static_cast<const std::uint8_t*>(hiRes ? hiResFramePixels(*im, frame, c, 0, s)
                                                          : im->correctedFramePixels(frame, c, 0, s));
        };
        std::vector<RaycastVolumeRef> volumes;
        std::vector<std::shared_ptr<RaycastVolume>> filling(panels->size());
        for (std::size_t i = 0; i < panels->size(); ++i) {
            Panel& P = (*panels)[i];
            std::shared_ptr<RaycastVolume> v;
            // The first slice is read as a probe; a channel without pixels there gets no volume.
            if (P.channel >= 0 && bpp > 0 && dw > 0 && dh > 0 && read(P.channel, zFrom)) {
                v = std::make_shared<RaycastVolume>();
                v->width = dw;
                v->height = dh;
                v->depth = depth;
                if (v->texels.allocate(std::int64_t(dw) * dh * depth, true) != 0 || !v->texels.data())
                    v.reset();  // no memory for it: the channel shows nothing
            }
            if (!v)
                P.channel = -1;
            // filling keeps the writable pointers, and volumes the ones handed to the renderer. A
            // panel without a volume still takes its place with the placeholder, because
            // renderFrame finds volumes by panel index. Channel -1 keeps the loop below from using
            // its null pointer.
            filling[i] = v;
            volumes.push_back(v ? RaycastVolumeRef(v) : raycastPlaceholderVolume());
        }
        volumeTextures = volumes;
        haveVolumes = true;
        const int jobs = std::max(1, std::min(int(kv::dispatch::concurrency() * 1.5), depth));
        // Rounded up so that the jobs cover the depth: 10 slices in 4 jobs make chunks of 3, 3, 3
        // and 1. With 9 slices in 6 jobs the chunk is 2, and the last job starts past the end and
        // does nothing.
        const int chunk = (depth + jobs - 1) / jobs;
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t a) {
            const int first = zFrom + int(a) * chunk, end = std::min(zFrom + (int(a) + 1) * chunk, zTo + 1);
            for (int s = first; s < end; ++s)
                for (std::size_t i = 0; i < panels->size(); ++i) {
                    const int c = (*panels)[i].channel;
                    if (c < 0)
                        continue;
                    const std::uint8_t* p = read(c, s);
                    // This ends only the current job; the others stop at their own next check.
                    // Slices not reached are not written.
                    if (!p || abortBackgroundCalcFlag)
                        return;
                    // Row by row inside the plane: nothing beyond the region is read.
                    binSliceTo16(p + ofs * bpp, type, W, H, rowPixels, filling[i]->slice(s - zFrom), dw, dh);
                    // The counter is shared by the jobs and counts one slice of one panel: with 10
                    // slices and 2 panels each adds 0.05.
                    const double done = double(++uploadCounter) / double(std::max(1, depth) * int(panels->size()));
                    kv::dispatch::async([this, alive, done] {
                        if (alive.lock() && !disposing())
                            showProgress(true, std::min(1.0, done));
                    });
                }
        });
        finishCalc();
    });
}

std::array<double, 3> Raycast3D::volumeExtents() const
{
    const SeqImage* im = image();
    if (!im)
        return {0, 0, 0};
    // Counts whole binned voxels, so a remainder is left out: 1001 pixels at factor 2 give 500
    // voxels, each two pixels wide. Without a known pixel size or z step the lengths fall back to
    // 1 per pixel or slice.
    const int w = std::abs(imgR.s.x) / std::max(1, binxy.x), h = std::abs(imgR.s.y) / std::max(1, binxy.y);
    const double pixel = im->scaleBar.pixelSizeUm > 0 ? im->scaleBar.pixelSizeUm : 1;
    const int bx = std::max(1, im->binning.x), by = std::max(1, im->binning.y);
    const double zstep = im->planeCount >= 2 && im->zStepUm > 0 ? im->zStepUm : 1;
    return {w * (binxy.x * bx * pixel), h * (binxy.y * by * im->pixelAspectRatio * pixel), zN * zstep};
}

bool Raycast3D::renderFrame(int width, int height, std::vector<std::uint8_t>& rgba, float mvpOut[16])
{
    SeqImage* im = image();
    if (!im || !haveVolumes || width <= 0 || height <= 0)
        return false;
    setupMatrices();
    const auto [X, Y, Z] = volumeExtents();
    const double E = std::max({X, Y, Z});
    float M[16];
    raycastModelMatrix(mRotate, X, Y, Z, M);
    // Only tried, so that drawing does not wait for a calculation. On failure rgba and mvpOut are
    // left as they were.
    std::unique_lock calc(calcLock, std::try_to_lock);
    if (!calc.owns_lock())
        return false;  // the volumes are being written
    const Vec3 ue = UIeye(), uc = UIcenter();
    // Scales camera positions by the longest side and shifts them by 0.5, which puts the origin at
    // the cube's centre, as raycastModelMatrix does for the volume. An eye at z = 2500 with E =
    // 1000 ends up at 3.
    const float k = E > 0 ? float(1 / E) : 1;
    const float eye[3] = {ue[0] * k + 0.5f, ue[1] * k + 0.5f, ue[2] * k + 0.5f};
    const float centre[3] = {uc[0] * k + 0.5f, uc[1] * k + 0.5f, uc[2] * k + 0.5f};
    const float up[3] = {0, 1, 0};
    float V[16], PV[16];
    lookAtMatrix(eye, centre, up, V);
    matrixMultiply4x4(PV, mProjection, V);
    matrixMultiply4x4(mvpOut, PV, M);
    RaycastUniforms u{};
    // The inverse leads from the screen straight to the volume's 0..1 coordinates, so the kernel
    // needs no separate model or camera matrix.
    invertMatrix4x4(u.inverseMVP, mvpOut);
    u.stepSize = float(doubleParam("stepSize"));
    u.densityScale = float(doubleParam("densityScale"));
    u.renderMode = std::int32_t(doubleParam("renderMode"));
    std::array<RaycastVolumeRef, 4> bound;
    int n = 0;
    const int type = im->pixelType_();
    // j follows the panels and their volumes, while n counts the channels shown. Skipped channels
    // leave no gap, and the uniforms and bound volumes stay in step.
    for (int j = 0; j < panelN && j < int(volumeTextures.size()) && n < 4; ++j) {
        const int c = im->displayModeChannels(im->displayMode(), j).first;
        if (skipChan(c))
            continue;
        DisplayRangeRecord* r = im->displayRangeRecord(std::max(0, c));
        // Without a display record the default table is used, and without a table the channel is
        // drawn white.
        const ColorLutRef lut = ColorLut::lutOfIndex(r ? r->lutIndex : ColorLut::defaultIndex, nullptr);
        const kv::Color col = lut ? lut->symbolColor() : kv::Color::white();
        RaycastUniforms::Channel& e = u.channels[n];
        e.colour[0] = float(col.red);
        e.colour[1] = float(col.green);
        e.colour[2] = float(col.blue);
        e.colour[3] = float(col.alpha);
        const auto [lo, hi] = channelRange(std::max(0, c));
        // Uses the same type range as raycastTexel did when the volumes were filled; the two must
        // stay matched, or the contrast would shift.
        const auto range = raycastDisplayRange(lo, hi, type);
        e.range[0] = range.first;
        e.range[1] = range.second;
        bound[std::size_t(n)] = volumeTextures[std::size_t(j)];
        ++n;
    }
    u.channelCount = n;
    for (int k2 = n; k2 < 4; ++k2)
        bound[std::size_t(k2)] = raycastPlaceholderVolume();
    // The hidden particles of another window of the image.
    const BioImageDependant* provider = nullptr;
    const void* mask = nullptr;
    for (const auto& [name, d] : im->dependants) {
        if (!d || d == this)
            continue;
        // The first other dependant that offers a mask is used, and the search stops there, so at
        // most one mask is held.
        if ((mask = d->pixelMaskBitmap())) {
            provider = d;
            break;
        }
    }
    if (mask) {
        const auto dim = provider->pixelMaskBitmapDim();
        u.hasMask = 1;
        for (int i = 0; i < 3; ++i)
            u.maskDim[i] = dim[std::size_t(i)];
    }
    volumeRaycastKernel(u, bound, mask, width, height, rgba);
    // Ends the hold on the mask. The kernel reads its bits until it returns, so this must come
    // after it, and a return added in between would have to make this call too.
    if (provider)
        provider->finishPixelMaskBitmap();
    lastUniforms = u;
    return true;
}
