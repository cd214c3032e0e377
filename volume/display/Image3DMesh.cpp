/*
 * Converts a rectangle of pixels into triangle strips whose height is the pixel value, with
 * smoothed normals and a material coloured from the lookup table. buildHeightFieldMesh copies the
 * region to floats, sums face normals into a grid with one entry per pixel, then writes each pixel
 * into the strips that touch it. Both passes run in parallel and rely on no two jobs writing the
 * same element.
 */
#include "volume/display/Image3DMesh.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch.h"

// A gain below 1 raises the top of the range: 100 to 300 with gain 0.5 gives 100 to 500, so
// displayed values fill the lower half of the height.
std::pair<double, double> heightFieldRange(double dispMin, double dispMax, double zgain)
{
    return {dispMin, dispMin + (dispMax - dispMin) / zgain};
}

int heightFieldColourIndex(double v, double zmin, double zmax)
{
    if (zmax == zmin)
        return 0;
    const double k = std::trunc((v - zmin) * 255 / (zmax - zmin));
    // Written as a negation so that NaN also ends at 0, as do values below zmin.
    if (!(k >= 0))
        return 0;
    // Clamped before the conversion, since a double too large for int has no defined result. For
    // the range 100 to 500, the value 300 gives 127.5, truncated to 127.
    return k > 255 ? 255 : int(k);
}

namespace {

template <class T>
void readRegion(const void* pixels, const rectT<int>& data, int left, int top, int W, int H, std::vector<float>& v)
{
    const T* p = static_cast<const T*>(pixels);
    const std::int64_t rowLen = std::abs(data.s.x);
    kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t y) {
        // Region coordinates are made relative to the data's corner. With data 512 wide from (0,
        // 0) and a region at (10, 20), row 0 starts at element 20 * 512 + 10 = 10250. The 64-bit
        // arithmetic keeps large images from overflowing.
        const T* row = p + (std::int64_t(top) + std::int64_t(y) - data.top()) * rowLen + (left - data.left());
        float* out = v.data() + y * std::size_t(W);
        for (int x = 0; x < W; ++x)
            out[x] = float(row[x]);
    });
}

using V4 = std::array<float, 4>;

} // namespace

// An empty region counts as success with an empty mesh; null pixels, a region outside the data or
// an unknown type return false. The output is reset first, so no old mesh survives a failure.
bool buildHeightFieldMesh(const void* pixels, int type, const rectT<int>& dataRect, const rectT<int>& region,
                          double zmin, double zmax, const std::array<vec3<float>, 256>& lut, HeightFieldMesh& out)
{
    out = HeightFieldMesh{};
    const int W = std::abs(region.s.x), H = std::abs(region.s.y);
    const int left = region.left(), top = region.top();
    if (!pixels || W <= 0 || H <= 0)
        return W <= 0 || H <= 0;
    // readRegion does no bounds checks and depends on this one.
    if (left < dataRect.left() || top < dataRect.top() || left + W > dataRect.right() || top + H > dataRect.bottom())
        return false;
    std::vector<float> v(std::size_t(W) * std::size_t(H));
    switch (type) {
    case 1: readRegion<std::uint8_t>(pixels, dataRect, left, top, W, H, v); break;
    case 2:
    case 4:
    case 5: readRegion<std::uint16_t>(pixels, dataRect, left, top, W, H, v); break;
    case 3: readRegion<std::int16_t>(pixels, dataRect, left, top, W, H, v); break;
    case 6: readRegion<float>(pixels, dataRect, left, top, W, H, v); break;
    case 7: readRegion<std::int8_t>(pixels, dataRect, left, top, W, H, v); break;
    case 8: readRegion<std::int32_t>(pixels, dataRect, left, top, W, H, v); break;
    default: return false;
    }
    out.width = W;
    out.height = H;
    // One row has no strip: the size is set, but the vertex lists stay empty.
    if (H < 2)
        return true;
    // H - 1 strips of 2 * W vertices each; 4 x 3 pixels make 2 strips of 8, or 16 vertices.
    const std::size_t n = std::size_t(H - 1) * std::size_t(2 * W);
    out.vertices.resize(n);
    out.normals.resize(n);
    out.materials.resize(n);
    // Normals per pixel: the faces of the strip above and below each row.
    std::vector<V4> grid(std::size_t(W) * std::size_t(H), V4{0, 0, 0, 0});
    auto at = [&](int x, int y) { return V4{float(x), float(y), v[std::size_t(y) * std::size_t(W) + std::size_t(x)], 0}; };
    // Faces of strip s are summed into rows s and s + 1; rows of even and odd
    // strips are done in two passes so that no two jobs write one row.
    for (int parity = 0; parity < 2; ++parity) {
        // Number of strips of this parity. H = 4 has three strips: 0 and 2 in the first pass, 1 in
        // the second.
        const int count = (H - 1 - parity + 1) / 2;
        kv::dispatch::parallelFor(std::size_t(std::max(count, 0)), [&](std::size_t k) {
            const int s = int(2 * k) + parity;
            // Strip vertex i: column i / 2, row s for even i, s + 1 for odd i.
            auto sv = [&](int i) { return std::pair<int, int>{i / 2, s + (i & 1)}; };
            for (int j = 0; j < 2 * W - 2; ++j) {
                std::pair<int, int> a = sv(j), b = sv(j + 1), c = sv(j + 2);
                // Winding alternates along a strip. The swap makes all faces point to the same
                // side: on a flat patch, triangles 0 and 1 both give nz = -1.
                if (j & 1)
                    std::swap(a, b);
                const V4 A = at(a.first, a.second), B = at(b.first, b.second), C = at(c.first, c.second);
                const float ux = B[0] - A[0], uy = B[1] - A[1], uz = B[2] - A[2];
                const float wx = C[0] - A[0], wy = C[1] - A[1], wz = C[2] - A[2];
                // The cross product is not normalised, so larger faces weigh more in the sum.
                const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
                for (const auto& q : {a, b, c}) {
                    V4& g = grid[std::size_t(q.second) * std::size_t(W) + std::size_t(q.first)];
                    g[0] += nx;
                    g[1] += ny;
                    g[2] += nz;
                }
            }
        });
    }
    kv::dispatch::parallelFor(std::size_t(H), [&](std::size_t yy) {
        const int y = int(yy);
        for (int x = 0; x < W; ++x) {
            V4& g = grid[std::size_t(y) * std::size_t(W) + std::size_t(x)];
            const float l2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
            // With W = 1 there are no faces, and the normal stays zero rather than being divided
            // by zero.
            if (l2 > 0) {
                const float r = 1 / std::sqrt(l2);
                g[0] *= r;
                g[1] *= r;
                g[2] *= r;
            }
            const V4 p = at(x, y);
            const vec3<float> rgb = lut[std::size_t(heightFieldColourIndex(p[2], zmin, zmax))];
            const I3DMaterial m{{rgb.x, rgb.y, rgb.z, 1}, {rgb.x, rgb.y, rgb.z, 1}, {1, 1, 1, 0}, 100, {0, 0, 0}};
            auto put = [&](std::size_t i) {
                out.vertices[i] = p;
                out.normals[i] = g;
                out.materials[i] = m;
            };
            // A pixel is an even vertex of the strip below it and an odd vertex of the one above.
            // With W = 4, pixel (2, 1) goes to 8 + 4 = 12 and 0 + 5 = 5.
            if (y < H - 1)
                put(std::size_t(y) * std::size_t(2 * W) + std::size_t(2 * x));
            if (y > 0)
                put(std::size_t(y - 1) * std::size_t(2 * W) + std::size_t(2 * x + 1));
        }
    });
    return true;
}
