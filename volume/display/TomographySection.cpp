#include "volume/display/TomographySection.h"

#include <algorithm>
#include <cmath>

rectT<double> tomographyLayerBand(const TomographyGeometry& g, std::int64_t currentZ, int layerRows,
                                  const rectT<double>& source, const rectT<double>& dest)
{
    if (!g.zStack || g.layers < 1)
        return rectT<double>(0, 0, 0, 0);
    const double c = double(std::clamp<std::int64_t>(currentZ, 0, g.layers - 1));
    const double a = g.tilted ? layerRows : 1;
    const double by = std::max(1, g.binning.y), bx = std::max(1, g.binning.x);
    const double x0 = 0, x1 = g.width * bx, y0 = c * a * by, y1 = (c + 1) * a * by;
    auto axis = [](double v, double s0, double s1, double d0, double d1) {
        return s1 == s0 ? d0 : d0 + (v - s0) * (d1 - d0) / (s1 - s0);
    };
    const double sx0 = std::min(source.o.x, source.o.x + source.s.x), sx1 = std::max(source.o.x, source.o.x + source.s.x);
    const double sy0 = std::min(source.o.y, source.o.y + source.s.y), sy1 = std::max(source.o.y, source.o.y + source.s.y);
    const double dx0 = std::min(dest.o.x, dest.o.x + dest.s.x), dx1 = std::max(dest.o.x, dest.o.x + dest.s.x);
    const double dy0 = std::min(dest.o.y, dest.o.y + dest.s.y), dy1 = std::max(dest.o.y, dest.o.y + dest.s.y);
    const double l = axis(x0, sx0, sx1, dx0, dx1), r = axis(x1, sx0, sx1, dx0, dx1);
    const double t = axis(y0, sy0, sy1, dy0, dy1), b = axis(y1, sy0, sy1, dy0, dy1);
    return rectT<double>(l, t, r - l, b - t);
}

TomographyGeometry tomographyGeometry(vec2<double> p1, vec2<double> p2, int zSlices, std::int64_t dataFrames,
                                      std::int64_t currentZ, double tiltDegrees, int layerRows)
{
    TomographyGeometry g;
    g.zStack = zSlices >= 2;
    g.layers = int(g.zStack ? zSlices : std::max<std::int64_t>(0, dataFrames));
    if (!g.zStack && g.layers < 2) {
        g.layers = 0;
        return g;
    }
    const double len = std::hypot(p2.x - p1.x, p2.y - p1.y);
    g.width = int(2 * len);
    if (g.width < 1) {
        g.width = 0;
        return g;
    }
    g.tilted = g.zStack && tiltDegrees != 0;
    g.rows = g.tilted ? g.layers * layerRows : g.layers;
    g.binning = g.tilted ? vec2<std::int32_t>{1, 1} : vec2<std::int32_t>{1, layerRows};
    if (g.tilted) {
        const double t = std::tan(tiltDegrees * 0.017453292519943295);
        const double phi = std::atan2(p2.y - p1.y, p2.x - p1.x);
        const vec2<double> n{-std::sin(phi), std::cos(phi)};
        const double c = double(std::min<std::int64_t>(zSlices - 1, currentZ) * layerRows);
        const double Dt = c * t, Db = (double(g.rows) - c - 1) * t;
        g.topTrace[0] = p1 + n * Dt;
        g.topTrace[1] = p2 + n * Dt;
        g.bottomTrace[0] = p1 - n * Db;
        g.bottomTrace[1] = p2 - n * Db;
        g.shiftX = {0, g.rows, float(n.x * Dt), float(-n.x * (Dt + Db))};
        g.shiftY = {0, g.rows, float(n.y * Dt), float(-n.y * (Dt + Db))};
    }
    return g;
}

std::vector<vec2<float>> tomographyPositions(vec2<double> p1, vec2<double> p2, vec2<double> origin, int width)
{
    const bool swap = p1.x > p2.x || (p1.x == p2.x && p1.y > p2.y);
    if (swap)
        std::swap(p1, p2);
    const vec2<float> S{float(p1.x - origin.x), float(p1.y - origin.y)};
    const vec2<float> E{float(p2.x - origin.x), float(p2.y - origin.y)};
    std::vector<vec2<float>> pos(std::size_t(std::max(width, 0)));
    for (int k = 0; k < width; ++k)
        pos[std::size_t(k)] = {S.x + float(k) * (E.x - S.x) / float(width), S.y + float(k) * (E.y - S.y) / float(width)};
    return pos;
}

namespace {

template <class T>
void sampleRow(const T* src, std::int64_t Wsrc, std::int64_t count, const vec2<float>* pos, int width, float sx, float sy,
               T* dst)
{
    for (int k = 0; k < width; ++k) {
        const float px = pos[k].x + sx, py = pos[k].y + sy;
        dst[k] = T(0);
        if (!(px >= 0) || !(py >= 0))
            continue;
        const std::int64_t iy = std::int64_t(py), ix = std::int64_t(px);
        const float fy = py - float(iy), fx = px - float(ix);
        // The right-hand neighbour must lie in the same row, not at the start of the next one.
        if (ix + 1 >= Wsrc)
            continue;
        const std::int64_t i = iy * Wsrc + ix;
        if (i + Wsrc + 1 >= count)
            continue;
        const float g00 = float(src[i]), g01 = float(src[i + 1]);
        const float g10 = float(src[i + Wsrc]), g11 = float(src[i + Wsrc + 1]);
        const float v = ((1 - fx) * g00 + fx * g01) * (1 - fy) + ((1 - fx) * g10 + fx * g11) * fy;
        dst[k] = T(v);
    }
}

} // namespace

bool sampleTomographyRow(const void* s, int type, std::int64_t Wsrc, std::int64_t count, const vec2<float>* pos,
                         int width, float sx, float sy, void* d)
{
    if (!s || !d || !pos || Wsrc <= 0)
        return false;
    switch (type) {
    case 1: sampleRow(static_cast<const std::uint8_t*>(s), Wsrc, count, pos, width, sx, sy, static_cast<std::uint8_t*>(d)); return true;
    case 2:
    case 4:
    case 5: sampleRow(static_cast<const std::uint16_t*>(s), Wsrc, count, pos, width, sx, sy, static_cast<std::uint16_t*>(d)); return true;
    case 3: sampleRow(static_cast<const std::int16_t*>(s), Wsrc, count, pos, width, sx, sy, static_cast<std::int16_t*>(d)); return true;
    case 6: sampleRow(static_cast<const float*>(s), Wsrc, count, pos, width, sx, sy, static_cast<float*>(d)); return true;
    case 7: sampleRow(static_cast<const std::int8_t*>(s), Wsrc, count, pos, width, sx, sy, static_cast<std::int8_t*>(d)); return true;
    case 8: sampleRow(static_cast<const std::int32_t*>(s), Wsrc, count, pos, width, sx, sy, static_cast<std::int32_t*>(d)); return true;
    default: return false;
    }
}
