// The watersheds, basin merging, particle limits and surfaces of the integer
// stack-surface instances: two touching spheres split by the distance and the
// gradient watershed, the isolated voxel of distance 3, run-length chunks,
// the buffers' record sizes, the same result on one thread and on all, and
// closed, outward meshes.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "image/sequence/SeqImage.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/surface/watershed3D.h"
#include "volume/tests/stackSurfaceSource.h"

namespace {

template <class T>
constexpr int pixelCode()
{
    return std::is_same_v<T, unsigned char> ? 1 : std::is_same_v<T, signed char> ? 7 : std::is_same_v<T, unsigned short> ? 2 : std::is_same_v<T, short> ? 3 : 8;
}

// Background and peak height of the test stacks in each type (the gradient
// flood files gradients by their integer part up to 65535: the int stack's
// background lies beyond 16 bits, its peaks stay within reach).
template <class T>
constexpr double backgroundOf()
{
    return std::is_signed_v<T> ? (sizeof(T) == 1 ? -20.0 : sizeof(T) == 2 ? -500.0 : -100000.0) : (sizeof(T) == 1 ? 5.0 : 100.0);
}
template <class T>
constexpr double heightOf()
{
    return sizeof(T) == 1 ? 100.0 : sizeof(T) == 2 ? 3000.0 : 20000.0;
}

// A 40 x 28 x 24 z-stack of T: two spheres of radius 8, bright at the
// centres, whose centres lie 14 apart (so they touch through a neck) or 20
// apart (4 empty voxels between them: no marching cell meets both).
template <class T>
struct Spheres {
    SeqImage seq;
    static constexpr int W = 40, H = 28, D = 24;
    explicit Spheres(bool apart = false)
    {
        const int c0 = apart ? 10 : 13, c1 = apart ? 30 : 27;
        EXPECT_EQ(seq.setupFormat({1, 1}, pixelCode<T>(), W, H, 1, 1, D), 0);
        seq.setLoaded(true);
        seq.scaleBar.pixelSizeUm = 1;
        seq.zStepUm = 1;
        for (int z = 0; z < D; ++z) {
            T* p = static_cast<T*>(seq.frameData(0, 0, 0, z));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    double v = backgroundOf<T>();
                    for (const int cx : {c0, c1}) {
                        const double r2 = double((x - cx) * (x - cx) + (y - 14) * (y - 14) + (z - 12) * (z - 12));
                        if (r2 <= 64)
                            v = std::max(v, backgroundOf<T>() + heightOf<T>() * std::exp(-r2 / 72.0));
                    }
                    p[y * W + x] = T(v);
                }
        }
    }
};

kv::Value channelParam(double thres, int watershed)
{
    kv::Value c = kv::Value::dictionary();
    c.set("show", kv::Value(true));
    c.set("thres", kv::Value(thres));
    c.set("adaptiveThres", kv::Value(false));
    c.set("watershed", kv::Value(watershed));
    c.set("watershed_h_maxima", kv::Value(2));
    c.set("particleNlimitSw", kv::Value(true));
    c.set("particleNlimit", kv::Value(100));
    c.set("particlePixelNthres", kv::Value(1));
    return c;
}

template <class T>
std::vector<std::int64_t> sizes(const StackSurfaceT<T>& a)
{
    std::vector<std::int64_t> s;
    for (const auto& p : a.resultDic->particles)
        s.push_back(p->totalPix);
    return s;
}

// The corners of triangle t of the buffer.
std::array<std::array<int, 3>, 3> corners(const SSCompactTriangle& t)
{
    return {t.corner(0), t.corner(1), t.corner(2)};
}

// The three corner normals of a 7-byte record: 6-bit two's complement components.
std::array<std::array<int, 3>, 3> normalsOf(const std::uint8_t* b)
{
    std::uint64_t w = 0;
    for (int i = 0; i < 7; ++i)
        w |= std::uint64_t(b[i]) << (8 * i);
    std::array<std::array<int, 3>, 3> n{};
    for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a) {
            int c = int((w >> (18 * j + 6 * a)) & 63);
            n[std::size_t(j)][std::size_t(a)] = c >= 32 ? c - 64 : c;
        }
    return n;
}

// Closed and outward: every directed edge between distinct corners is met by
// its reverse as often (triangles collapsed onto an edge drop out), the
// triangles enclose a positive volume, and the corner normals point away from
// the particle's centre. Answers the number of triangles checked.
std::int64_t checkClosedOutward(const std::vector<SSCompactTriangle>& tris, const std::vector<std::uint8_t>* norms,
                                std::int64_t first, std::int64_t n)
{
    std::map<std::pair<std::array<int, 3>, std::array<int, 3>>, int> edges;
    double cx = 0, cy = 0, cz = 0;
    for (std::int64_t t = first; t < first + n; ++t)
        for (const auto& c : corners(tris[std::size_t(t)]))
            cx += c[0], cy += c[1], cz += c[2];
    cx /= double(3 * n), cy /= double(3 * n), cz /= double(3 * n);
    double volume = 0;
    std::int64_t outward = 0, normalled = 0;
    for (std::int64_t t = first; t < first + n; ++t) {
        const auto c = corners(tris[std::size_t(t)]);
        for (int e = 0; e < 3; ++e) {
            const auto& u = c[std::size_t(e)];
            const auto& v = c[std::size_t((e + 1) % 3)];
            if (u != v)
                ++edges[{u, v}];
        }
        const double ax = c[0][0] - cx, ay = c[0][1] - cy, az = c[0][2] - cz;
        const double bx = c[1][0] - cx, by = c[1][1] - cy, bz = c[1][2] - cz;
        const double qx = c[2][0] - cx, qy = c[2][1] - cy, qz = c[2][2] - cz;
        volume += ax * (by * qz - bz * qy) - ay * (bx * qz - bz * qx) + az * (bx * qy - by * qx);
        if (norms) {
            const auto nn = normalsOf(norms->data() + 7 * t);
            for (int j = 0; j < 3; ++j) {
                const auto& p = c[std::size_t(j)];
                const double d = nn[std::size_t(j)][0] * (p[0] - cx) + nn[std::size_t(j)][1] * (p[1] - cy) +
                                 nn[std::size_t(j)][2] * (p[2] - cz);
                if (nn[std::size_t(j)] != std::array<int, 3>{0, 0, 0}) {
                    ++normalled;
                    outward += d > 0;
                }
            }
        }
    }
    for (const auto& [e, count] : edges) {
        const auto back = edges.find({e.second, e.first});
        EXPECT_TRUE(back != edges.end() && back->second == count) << "an open or flipped edge";
        if (back == edges.end() || back->second != count)
            break;
    }
    EXPECT_GT(volume, 0) << "the triangles face inward";
    if (norms)
        EXPECT_GE(double(outward), 0.95 * double(normalled)) << "corner normals pointing inward";
    return n;
}

template <class T>
class IntegerWatersheds : public ::testing::Test {};
using IntegerPixels = ::testing::Types<unsigned char, signed char, unsigned short, short, int>;
TYPED_TEST_SUITE(IntegerWatersheds, IntegerPixels);

} // namespace

// The touching spheres are one particle when labelled plainly, two by the
// distance watershed (h 2) and two by the gradient watershed, which "merge"
// joins again when the threshold exceeds the difference of their means.
TYPED_TEST(IntegerWatersheds, TouchingSpheresSplitAndMerge)
{
    using T = TypeParam;
    Spheres<T> s;
    const double t = backgroundOf<T>() + 0.2 * heightOf<T>();
    auto run = [&](int watershed, bool merge, double mergeThres) {
        kv::Value ch = channelParam(t, watershed);
        ch.set("merge", kv::Value(merge));
        ch.set("thres_for_merge", kv::Value(mergeThres));
        auto a = std::make_unique<StackSurfaceT<T>>(sourceOf(s.seq, ch), rectT<int>(0, 0, s.W, s.H), 0, 0, s.D, false,
                                                    true, nullptr, std::function<void(double)>{});
        return sizes(*a);
    };
    const std::vector<std::int64_t> one = run(0, false, 0);
    ASSERT_EQ(one.size(), 1u);
    const std::vector<std::int64_t> distance = run(1, false, 0);
    ASSERT_EQ(distance.size(), 2u);
    EXPECT_EQ(distance[0] + distance[1], one[0]);
    EXPECT_LE(distance[0] - distance[1], distance[0] / 20) << "two halves of about one size";
    const std::vector<std::int64_t> gradient = run(2, false, 0);
    ASSERT_EQ(gradient.size(), 2u);
    EXPECT_EQ(run(2, true, 0).size(), 2u) << "a threshold of 0 joins nothing";
    EXPECT_GT(gradient[1], 50) << "the floods leave their seeds";
    // The int instance's background marker lies 2^31 below the data: the
    // gradients against it are left out of the Otsu level, which then falls
    // lower in the data's range than in the other types, and its floods stop
    // short of the neck.
    if constexpr (!std::is_same_v<T, int>)
        EXPECT_EQ(run(2, true, heightOf<T>()).size(), 1u);
    EXPECT_EQ(run(1, true, heightOf<T>()).size(), 1u);
}

// An isolated voxel has distance 3: a seed and a particle for h up to 2, none from 3 on.
TYPED_TEST(IntegerWatersheds, IsolatedVoxelOfDistanceThree)
{
    using T = TypeParam;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, pixelCode<T>(), 7, 7, 1, 1, 7), 0);
    seq.setLoaded(true);
    for (int z = 0; z < 7; ++z)
        std::fill_n(static_cast<T*>(seq.frameData(0, 0, 0, z)), 49, T(backgroundOf<T>()));
    static_cast<T*>(seq.frameData(0, 0, 0, 3))[3 * 7 + 3] = T(backgroundOf<T>() + heightOf<T>());
    for (const auto& [h, n] : std::vector<std::pair<int, std::size_t>>{{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {-1, 0}, {65536, 1}}) {
        kv::Value ch = channelParam(backgroundOf<T>() + heightOf<T>() / 2, 1);
        ch.set("watershed_h_maxima", kv::Value(h));
        StackSurfaceT<T> a(sourceOf(seq, ch), rectT<int>(0, 0, 7, 7), 0, 0, 7, false, true, nullptr, {});
        EXPECT_EQ(a.resultDic->particles.size(), n) << "h " << h;
    }
}

// Surfaces: 8 bytes a triangle in "vertexBuffer", 7 bytes of corner normals a
// triangle in "normBuffer" when lit (fast or full), a 16-byte placeholder when
// plain; every particle's mesh closed and outward; the voxel runs of a
// particle when another window follows this one.
TYPED_TEST(IntegerWatersheds, SurfaceBuffersAndChunks)
{
    using T = TypeParam;
    Spheres<T> s(true);
    const double t = backgroundOf<T>() + 0.2 * heightOf<T>();
    for (const int mode : {0, 1, 2}) {  // plain, fast, full illumination
        StackSurfaceSource src = sourceOf(s.seq, channelParam(t, 1));
        src.param.set("illuminate", kv::Value(mode != 0));
        src.param.set("fastIllumination", kv::Value(mode == 1));
        StackSurfaceT<T> a(src, rectT<int>(0, 0, s.W, s.H), 0, 0, s.D, false, true, nullptr, {});
        ASSERT_EQ(a.resultDic->particles.size(), 2u);
        ASSERT_TRUE(a.resultDic->vertexBuffer && a.resultDic->normBuffer);
        const auto& tris = *a.resultDic->vertexBuffer;
        const auto& norms = *a.resultDic->normBuffer;
        EXPECT_EQ(sizeof(tris[0]), 8u);
        if (mode == 0)
            EXPECT_EQ(norms.size(), 16u);
        else
            EXPECT_EQ(norms.size(), 7 * tris.size()) << mode;
        std::int64_t covered = 0;
        for (const auto& p : a.resultDic->particles) {
            ASSERT_GT(p->trivertN, 0);
            covered += checkClosedOutward(tris, mode ? &norms : nullptr, p->vertexListOfs / 3, p->trivertN / 3);
        }
        EXPECT_EQ(covered, std::int64_t(tris.size()));
        // Touching particles share the cells where they meet: each cell goes to
        // one of them, and their meshes together are closed.
        Spheres<T> touching;
        StackSurfaceT<T> b(sourceOf(touching.seq, channelParam(t, 1)), rectT<int>(0, 0, s.W, s.H), 0, 0, s.D, false,
                           true, nullptr, {});
        ASSERT_EQ(b.resultDic->particles.size(), 2u);
        checkClosedOutward(*b.resultDic->vertexBuffer, nullptr, 0, std::int64_t(b.resultDic->vertexBuffer->size()));
        // Rebuilt under a raised abort flag: cancelled, no buffers.
        std::atomic<bool> stop{true};
        a.resultDic->vertexBuffer.reset();
        a.resultDic->normBuffer.reset();
        EXPECT_EQ(a.buildSurfaces(&stop, {}, 0.4, 1.0), 257);
        EXPECT_FALSE(a.resultDic->vertexBuffer);
        EXPECT_FALSE(a.resultDic->normBuffer);
    }

    // Voxels (5..7, 3, 2), (9, 3, 2) joined through (7..9, 4, 2): runs along x in list order.
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, pixelCode<T>(), 12, 8, 1, 1, 5), 0);
    seq.setLoaded(true);
    for (int z = 0; z < 5; ++z)
        std::fill_n(static_cast<T*>(seq.frameData(0, 0, 0, z)), 96, T(0));
    T* p = static_cast<T*>(seq.frameData(0, 0, 0, 2));
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{5, 3}, {6, 3}, {7, 3}, {9, 3}, {7, 4}, {8, 4}, {9, 4}})
        p[y * 12 + x] = T(90);
    StackSurfaceSource src = sourceOf(seq, channelParam(50, 0));
    StackSurfaceT<T> a(src, rectT<int>(0, 0, 12, 8), 0, 0, 5, false, true, nullptr, {});
    ASSERT_EQ(a.resultDic->particles.size(), 1u);
    auto key = [](std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t n) {
        return x | y << 16 | z << 32 | n << 48;
    };
    EXPECT_EQ(a.resultDic->particles[0]->particleChunks,
              (std::vector<std::uint64_t>{key(5, 3, 2, 3), key(9, 3, 2, 1), key(7, 4, 2, 3)}));
}

// One thread and all cores give the same particles and, per particle, the
// same triangles (particles apart; touching ones share their meeting cells in
// the order the particles reach them, and there only the whole buffer agrees).
TYPED_TEST(IntegerWatersheds, OneThreadAndAllCoresAgree)
{
    using T = TypeParam;
    Spheres<T> s(true);
    const double t = backgroundOf<T>() + 0.2 * heightOf<T>();
    auto run = [&](int watershed) {
        StackSurfaceT<T> a(sourceOf(s.seq, channelParam(t, watershed)), rectT<int>(0, 0, s.W, s.H), 0, 0, s.D, false,
                           true, nullptr, {});
        // Each particle: its voxels and the sorted 8-byte records of its triangles.
        std::set<std::pair<std::vector<std::int64_t>, std::vector<std::uint64_t>>> out;
        for (std::int64_t i = 0; i < a.labels.particles.count(); ++i) {
            const heapT<vec3<short>>& v = *a.labels.particles.at(i);
            std::vector<std::int64_t> voxels;
            for (std::int64_t j = 0; j < v.count(); ++j)
                voxels.push_back((std::int64_t(v.data()[j].z) * 1000 + v.data()[j].y) * 1000 + v.data()[j].x);
            std::sort(voxels.begin(), voxels.end());
            const auto& p = *a.resultDic->particles[std::size_t(i)];
            std::vector<std::uint64_t> tris;
            for (std::int64_t k = p.vertexListOfs / 3; k < (p.vertexListOfs + p.trivertN) / 3; ++k) {
                const SSCompactTriangle& tr = (*a.resultDic->vertexBuffer)[std::size_t(k)];
                tris.push_back(std::uint64_t(std::uint16_t(tr.x0)) | std::uint64_t(std::uint16_t(tr.y0)) << 16 |
                               std::uint64_t(std::uint16_t(tr.z0)) << 32 | std::uint64_t(tr.offsets) << 48);
            }
            std::sort(tris.begin(), tris.end());
            out.insert({voxels, tris});
        }
        return out;
    };
    for (const int watershed : {0, 1, 2}) {
        const auto all = run(watershed);
        decltype(run(0)) one;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            one = run(watershed);
        }
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(one, all) << "watershed " << watershed;
    }
}

// Basins merge when their means differ by strictly less than the threshold,
// transitively along touching basins; signed means by their distance.
TEST(MergeBasins, StrictThresholdAndChains)
{
    // Basins in a row along x of a 1-voxel-thick padded cube: 3 x 1 x 1 interior cells per basin.
    auto merged = [](const std::vector<float>& means, double threshold) {
        const int n = int(means.size()), nx = 3 * n + 2, ny = 3, nz = 3;
        std::vector<std::int32_t> labels(std::size_t(nx * ny * nz), 0);
        for (int x = 1; x <= 3 * n; ++x)
            labels[std::size_t((1 * ny + 1) * nx + x)] = (x - 1) / 3 + 1;
        auto rows = [&](int, float* values) {
            for (int x = 1; x <= 3 * n; ++x)
                values[std::size_t(x - 1)] = means[std::size_t((x - 1) / 3)];
        };
        EXPECT_TRUE(mergeBasins3D(labels.data(), nx, ny, nz, n, threshold, rows, nullptr));
        std::set<std::int32_t> groups;
        for (int x = 1; x <= 3 * n; ++x)
            groups.insert(labels[std::size_t((1 * ny + 1) * nx + x)]);
        return groups.size();
    };
    const struct {
        std::vector<float> means;
        double threshold;
        std::size_t groups;
    } cases[] = {
        {{100, 150}, 51, 1}, {{100, 150}, 50, 2}, {{100, 130, 160}, 40, 1}, {{100, 130, 160}, 30, 3},
        {{100, 100}, 0, 2},  {{100, 100}, -5, 2}, {{-40, -10}, 31, 1},      {{-40, 10}, 49, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merged(c.means, c.threshold), c.groups) << c.means.size() << " basins, threshold " << c.threshold;
}
