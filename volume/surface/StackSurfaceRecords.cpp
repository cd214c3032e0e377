#include "volume/surface/StackSurfaceRecords.h"

#include <cmath>

#include "platform/keyed_archive.h"

StacuSurfaceResultRec& StacuSurfaceResultRec::operator=(const StacuSurfaceResultRec& o)
{
    if (this == &o)
        return *this;
    method = o.method;
    binxy = o.binxy;
    rawdim = o.rawdim;
    bindim = o.bindim;
    voxelUm = o.voxelUm;
    dimUm = o.dimUm;
    xrange = o.xrange;
    yrange = o.yrange;
    frRange = o.frRange;
    zrange = o.zrange;
    zaxisRange = o.zaxisRange;
    param = archivedCopy(o.param);
    return *this;
}

kv::Value archivedCopy(const kv::Value& v)
{
    // The copy goes through the keyed archive, as the window stores it.
    if (v.isNull())
        return kv::Value();
    kv::Bytes bytes;
    kv::Value back;
    if (kv::archive::encode(v, bytes) == 0 && kv::archive::decode(bytes, back) == 0)
        return back.withMutability(true);
    return v.deepCopy();
}

std::string channelResultKey(long channel)
{
    return "chan" + std::to_string(channel);
}

double StackSurfaceParticleInfo::hittest(const SurfaceRay& ray, const SSCompactTriangle* buf,
                                         std::int64_t triangleCount) const
{
    if (!buf)
        return -1;
    using V = std::array<double, 3>;
    auto sub = [](const V& a, const V& b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto cross = [](const V& a, const V& b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const V p{ray.origin[0], ray.origin[1], ray.origin[2]};
    V d{ray.direction[0], ray.direction[1], ray.direction[2]};
    const double dl = std::sqrt(dot(d, d));
    if (dl != 0)
        d = V{d[0] / dl, d[1] / dl, d[2] / dl};
    double best = 1e16;
    const std::int64_t first = vertexListOfs / 3, end = (vertexListOfs + trivertN) / 3;
    for (std::int64_t t = std::max<std::int64_t>(first, 0); t < end && t < triangleCount; ++t) {
        V c[3];
        for (int j = 0; j < 3; ++j) {
            const auto q = buf[t].corner(j);
            c[j] = V{double(q[0]), double(q[1]), double(q[2])};
        }
        const V a = sub(c[1], c[0]), b = sub(c[2], c[0]);
        const V n = cross(a, b);
        const double nn = dot(n, n);
        const V bn = cross(b, n), na = cross(n, a);
        const double aa = dot(a, a), bb = dot(b, b);
        const V o{c[0][0] + (aa * bn[0] + bb * na[0]) / (2 * nn), c[0][1] + (aa * bn[1] + bb * na[1]) / (2 * nn),
                  c[0][2] + (aa * bn[2] + bb * na[2]) / (2 * nn)};
        if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(o[2]))
            continue;
        const V oc = sub(o, c[0]);
        const double r2 = dot(oc, oc);
        if (!(r2 > 0) || !std::isfinite(r2))
            continue;
        const V q = sub(o, p);
        const double tc = dot(q, d);
        const double dist2 = dot(q, q) - tc * tc;
        if (dist2 > r2)
            continue;
        const double h = std::sqrt(r2 - dist2);
        const double t1 = tc - h, t2 = tc + h;
        const double hit = t1 < 0 ? t2 : t1;
        if (hit > 0)
            best = std::min(best, hit);
    }
    return best > 1e15 ? -1 : best;
}
