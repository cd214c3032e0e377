/*
 * Works out the sizes, the matrix and the voxel sizes of a reshape without changing pixels. The
 * calls build on one another: reshapeSampledSize gives the resampled counts, makeReshapeTransform
 * turns them into a matrix and a final size, and reshapeFinalVoxelSize reads that matrix together
 * with the result of reshapeResampledVoxelSize. A pixel size or plane step that is not positive
 * falls back to 1, and counts computed as doubles pass through countOf.
 */
#include "formats/reshape/reshapeGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "containers/matrix4x4.h"
#include "formats/reshape/reshapeResample.h"
#include "image/document/BioImage.h"

namespace {

double pixelSizeOf(const BioImage& image)
{
    const double p = image.scaleBar.pixelSizeUm;
    return p > 0 ? p : 1.0;
}

double planeStepOf(const BioImage& image)
{
    return image.planeCount >= 2 && image.zStepUm > 0 ? double(image.zStepUm) : 1.0;
}

// A count from a double, kept within an int32 (negative and not-a-number give 0).
std::int32_t countOf(double v)
{
    // Written as a negation so that not-a-number is caught too. The upper bound is tested before
    // the cast because converting an out-of-range double is undefined. Fractions are cut: 99.9
    // gives 99.
    if (!(v > 0))
        return 0;
    return v >= double(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                  : std::int32_t(v);
}

} // namespace

std::array<std::int64_t, 2> reshapePlaneRange(double zfrom, double zto, std::int64_t planeCount)
{
    const std::int64_t top = std::max<std::int64_t>(planeCount, 1) - 1;
    auto asIndex = [](double v) {
        if (!(v == v))
            return std::int64_t(-1);
        return std::int64_t(std::clamp(v, -1e15, 1e15)) - 1;
    };
    // The lower limit of the second clamp is the first plane, so a reversed range shrinks to one
    // plane: zfrom 5 and zto 3 of 10 planes become indexes 4 and 2, then {4, 4}.
    const std::int64_t first = std::clamp<std::int64_t>(asIndex(zfrom), 0, top);
    const std::int64_t last = std::clamp<std::int64_t>(asIndex(zto), first, top);
    return {first, last};
}

std::array<std::int32_t, 3> reshapeSampledSize(BioImage& image, const double* targetVoxelUm, const std::int32_t* bin,
                                               const rectT<int>* rect, std::int64_t first, std::int64_t last)
{
    cubeT<std::int32_t> view;
    const std::int64_t range[2] = {first, last};
    // The view is taken for its width and height alone, at time 0 and channel 0; the depth comes
    // from the plane range.
    cubeViewOfImage(view, image, 0, 0, rect, range);
    const std::int64_t w0 = view.w_, h0 = view.h_, d0 = last - first + 1;
    if (targetVoxelUm) {
        const double P = pixelSizeOf(image), S = planeStepOf(image);
        const double b0x = image.binning.x ? image.binning.x : 1, b0y = image.binning.y ? image.binning.y : 1;
        // For a view 1000 pixels wide at 0.5 µm with binning 2 and a target of 2 µm: 2 * 0.5 / 2 *
        // 1000 = 500 voxels.
        return {countOf(b0x * P / targetVoxelUm[0] * double(w0)), countOf(b0y * P / targetVoxelUm[1] * double(h0)),
                countOf(S / targetVoxelUm[2] * double(d0))};
    }
    // Integer division drops a partial last block: 1000 pixels by a factor of 3 give 333.
    if (bin && bin[0] > 0 && bin[1] > 0 && bin[2] > 0)
        return {countOf(double(w0 / bin[0])), countOf(double(h0 / bin[1])), countOf(double(d0 / bin[2]))};
    return {0, 0, 0};
}

void makeReshapeTransform(ReshapeTransform& t, std::int32_t width, std::int32_t height, std::int32_t depth,
                          std::int32_t mirrorFlags, double rx, double ry, double rz)
{
    float m[16];
    identityMatrix4x4(m);
    m[0] = (mirrorFlags & 1) ? -1.0f : 1.0f;
    m[5] = (mirrorFlags & (1 << 8)) ? -1.0f : 1.0f;
    m[10] = (mirrorFlags & (1 << 16)) ? -1.0f : 1.0f;
    constexpr double degToRad = 0.017453292519943295;
    matrix4Rotate(m, m, 0, 0, 1, float(rz * degToRad));
    matrix4Rotate(m, m, 1, 0, 0, float(rx * degToRad));
    matrix4Rotate(m, m, 0, 1, 0, float(ry * degToRad));
    t.interpolate = std::fmod(rx, 90.0) == 0 && std::fmod(ry, 90.0) == 0 && std::fmod(rz, 90.0) == 0 ? 0 : 1;
    const std::int32_t sizes[3] = {width, height, depth};
    std::int32_t out[3] = {0, 0, 0};
    float translation[3] = {0, 0, 0};
    if (!t.interpolate) {
        // Single-precision turns leave tiny values where 0 belongs, and the search below takes the
        // first nonzero element of a row, so the rounding has to come first.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[4 * c + r] = std::round(m[4 * c + r]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (m[4 * c + r] != 0) {
                    // Final axis r takes the size of source axis c, so 100 x 50 x 10 turned 90
                    // degrees about z becomes 50 x 100 x 10. A reversed axis is shifted by its
                    // size less 1 to stay at 0 or above: of 100 voxels, 0 goes to 99 and 99 to 0.
                    out[r] = sizes[c];
                    translation[r] = m[4 * c + r] < 0 ? float(sizes[c] - 1) : 0.0f;
                    break;
                }
    } else {
        float lo[3], hi[3];
        for (int k = 0; k < 3; ++k)
            lo[k] = std::numeric_limits<float>::max(), hi[k] = -std::numeric_limits<float>::max();
        for (int corner = 0; corner < 8; ++corner) {
            const float p[3] = {(corner & 1) ? float(width) : 0.0f, (corner & 2) ? float(height) : 0.0f,
                                (corner & 4) ? float(depth) : 0.0f};
            for (int r = 0; r < 3; ++r) {
                const float v = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2];
                lo[r] = std::min(lo[r], v);
                hi[r] = std::max(hi[r], v);
            }
        }
        for (int r = 0; r < 3; ++r) {
            // Moves the lowest corner to 0. For 100 x 100 x 10 at 45 degrees about z, x runs from
            // about -70.7 to 70.7, so the shift is 70.7 and the width 142.4 is cut to 142; the
            // depth becomes 10 + 1 = 11.
            translation[r] = -lo[r];
            out[r] = countOf(double(hi[r] - lo[r] + 1));
        }
    }
    m[12] = translation[0], m[13] = translation[1], m[14] = translation[2], m[15] = 1.0f;
    std::copy(m, m + 16, t.m);
    t.width = out[0], t.height = out[1], t.depth = out[2];
}

std::int32_t boolFlagsFromDictionaryKeys(const kv::Value& d, const char* k1, const char* k2, const char* k3)
{
    auto on = [&d](const char* k) {
        const kv::Value* v = d.find(k);
        return v && v->boolValue();
    };
    // The bit positions are the ones makeReshapeTransform tests; x and z together give 1 + 65536 =
    // 65537.
    return (on(k1) ? 1 : 0) | (on(k2) ? 1 << 8 : 0) | (on(k3) ? 1 << 16 : 0);
}

std::array<double, 3> reshapeResampledVoxelSize(const BioImage& image, const ReshapeRequest& request)
{
    if (!request.binMode)
        return {request.targetVoxelUm[0], request.targetVoxelUm[1], request.targetVoxelUm[2]};
    const double P = pixelSizeOf(image), S = planeStepOf(image);
    const double A = image.pixelAspectRatio > 0 ? image.pixelAspectRatio : 1.0;
    const double b0x = image.binning.x ? image.binning.x : 1, b0y = image.binning.y ? image.binning.y : 1;
    return {request.bin[0] * P * b0x, request.bin[1] * P * A * b0y, request.bin[2] * S};
}

std::array<double, 3> reshapeFinalVoxelSize(const ReshapeTransform& t, const std::array<double, 3>& v)
{
    float n[16];
    invertMatrix4x4(n, t.m);
    std::array<double, 3> out{};
    for (int a = 0; a < 3; ++a) {
        // The translation in elements 12 to 14 has no part in a length and is not read. With sizes
        // (1, 2, 3) and a quarter turn about z, a step along final x is a step along source y, so
        // the result is (2, 1, 3).
        const double x = double(n[4 * a]) * v[0], y = double(n[4 * a + 1]) * v[1], z = double(n[4 * a + 2]) * v[2];
        out[std::size_t(a)] = std::sqrt(x * x + y * y + z * z);
    }
    return out;
}
