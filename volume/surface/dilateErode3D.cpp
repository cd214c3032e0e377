#include "volume/surface/dilateErode3D.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/dispatch.h"

namespace {

struct Geometry {
    const unsigned char* src;
    unsigned char* dst;
    std::int64_t w, h, d;
    std::int64_t srcRow, srcPlane, dstRow, dstPlane;  // in elements
    const unsigned char* at(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return src + z * srcPlane + y * srcRow + x;
    }
};

// One destination row (y, z) of the variant.
template <bool ThreeD, bool Dilate, bool Interior, bool Binary>
void passRow(const Geometry& g, std::int64_t y, std::int64_t z)
{
    unsigned char* out = g.dst + z * g.dstPlane + y * g.dstRow;
    const unsigned char* in = g.at(0, y, z);
    const bool faceRow = y == 0 || y == g.h - 1 || (ThreeD && (z == 0 || z == g.d - 1));
    if constexpr (Interior) {
        if (faceRow) {
            std::copy(in, in + g.w, out);
            return;
        }
    }
    const std::int64_t y0 = std::max<std::int64_t>(y - 1, 0), y1 = std::min<std::int64_t>(y + 1, g.h - 1);
    const std::int64_t z0 = ThreeD ? std::max<std::int64_t>(z - 1, 0) : z;
    const std::int64_t z1 = ThreeD ? std::min<std::int64_t>(z + 1, g.d - 1) : z;
    for (std::int64_t x = 0; x < g.w; ++x) {
        if constexpr (Interior) {
            if (x == 0 || x == g.w - 1) {
                out[x] = in[x];
                continue;
            }
        }
        const std::int64_t x0 = std::max<std::int64_t>(x - 1, 0), x1 = std::min<std::int64_t>(x + 1, g.w - 1);
        if constexpr (Binary) {
            // Stops at the first decisive byte.
            bool decided = false;
            for (std::int64_t zz = z0; zz <= z1 && !decided; ++zz)
                for (std::int64_t yy = y0; yy <= y1 && !decided; ++yy) {
                    const unsigned char* r = g.at(0, yy, zz);
                    for (std::int64_t xx = x0; xx <= x1; ++xx)
                        if ((r[xx] != 0) == Dilate) {
                            decided = true;
                            break;
                        }
                }
            out[x] = (decided == Dilate) ? 1 : 0;
        } else {
            unsigned char v = Dilate ? 0 : 255;
            for (std::int64_t zz = z0; zz <= z1; ++zz)
                for (std::int64_t yy = y0; yy <= y1; ++yy) {
                    const unsigned char* r = g.at(0, yy, zz);
                    for (std::int64_t xx = x0; xx <= x1; ++xx)
                        v = Dilate ? std::max(v, r[xx]) : std::min(v, r[xx]);
                }
            out[x] = v;
        }
    }
}

template <bool ThreeD, bool Dilate, bool Interior, bool Binary>
void runPass(const Geometry& g)
{
    if constexpr (ThreeD) {
        kv::dispatch::parallelFor(std::size_t(g.d), [&](std::size_t z) {
            for (std::int64_t y = 0; y < g.h; ++y)
                passRow<ThreeD, Dilate, Interior, Binary>(g, y, std::int64_t(z));
        });
    } else {
        kv::dispatch::parallelFor(std::size_t(g.h), [&](std::size_t y) {
            passRow<ThreeD, Dilate, Interior, Binary>(g, std::int64_t(y), 0);
        });
    }
}

using PassFn = void (*)(const Geometry&);

template <int I>
constexpr PassFn variant()
{
    return &runPass<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>;
}

template <int... I>
constexpr auto variants(std::integer_sequence<int, I...>)
{
    return std::array<PassFn, sizeof...(I)>{variant<I>()...};
}

} // namespace

void dilateErode3D(const DilateErodePass& pass, const cubeT<unsigned char>& source, cubeT<unsigned char>& destination)
{
    Geometry g{source.data(), destination.data(), source.w_, source.h_, source.d_,
               source.strideX_, source.strideX_ * source.strideY_, destination.strideX_,
               destination.strideX_ * destination.strideY_};
    if (!g.src || !g.dst || g.w <= 0 || g.h <= 0 || g.d <= 0 || g.src == g.dst)
        return;
    static constexpr auto table = variants(std::make_integer_sequence<int, 16>{});
    const int i = (pass.threeD ? 8 : 0) | (pass.dilate ? 4 : 0) | (pass.interiorOnly ? 2 : 0) | (pass.binaryResult ? 1 : 0);
    table[std::size_t(i)](g);
}
