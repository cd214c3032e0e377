// The tracing window's drawing. A 2-D paint of a 100,000-vertex model (a
// random tree of spheres joined by frusta, in one colour each) into a
// 2048 x 2048 QImage through the 2-D renderer and its Canvas, next to QPainter
// drawing the same ellipses (filled and outlined) and the same edges as lines
// directly, both antialiased as the canvas draws; and the splat build of a 512 x 512 x 512 8-bit volume of bright
// tubes, next to a count of the voxels at or above the same threshold (a byte
// loop that the bench's -O3 vectorises, as the kernels' own flags do theirs;
// at -O2 it stayed scalar and the pair compared a vector kernel with a scalar
// loop).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/ns/src/gui/nsrender2d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "platform/qt/qtCanvas.h"

namespace {

constexpr int kSide = 2048;
constexpr int kVertices = 100000;

// A random tree: each vertex joined to one of the 50 before it, so that
// branches wander over the whole picture.
struct Tree {
    NsModel model;
    std::vector<NsPoint3f> at;
    std::vector<float> radius;
    std::vector<std::pair<int, int>> edges;

    Tree()
    {
        ns_model_construct(&model);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> step(-12, 12), r(1.5f, 6);
        std::vector<nsmodelvertex> vs;
        for (int i = 0; i < kVertices; ++i) {
            NsPoint3f p{kSide / 2.0f, kSide / 2.0f, 0};
            int parent = -1;
            if (i > 0) {
                parent = std::max(0, i - 1 - int(rng() % 50));
                p = at[size_t(parent)];
                p.x = std::clamp(p.x + step(rng), 8.0f, kSide - 8.0f);
                p.y = std::clamp(p.y + step(rng), 8.0f, kSide - 8.0f);
            }
            nsmodelvertex v;
            ns_model_add_vertex(&model, &v);
            ns_model_vertex(v)->position = p;
            ns_model_vertex(v)->radius = r(rng);
            at.push_back(p);
            radius.push_back(ns_model_vertex(v)->radius);
            vs.push_back(v);
            if (parent >= 0) {
                ns_model_vertex_add_edge(vs[size_t(parent)], v, nullptr, nullptr);
                edges.emplace_back(parent, i);
            }
        }
    }
    ~Tree() { ns_model_destruct(&model); }
};

Tree& tree()
{
    static Tree t;
    return t;
}

void BM_qpainterDirect(benchmark::State& state)
{
    Tree& t = tree();
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    const QColor vertex(0, 0, 255), edge(0, 255, 0);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(edge, 1));
        for (const auto& [a, b] : t.edges)
            p.drawLine(QPointF(int(t.at[size_t(a)].x), int(t.at[size_t(a)].y)),
                       QPointF(int(t.at[size_t(b)].x), int(t.at[size_t(b)].y)));
        p.setPen(QPen(vertex, 1));
        p.setBrush(vertex);
        for (int i = 0; i < kVertices; ++i) {
            const double r = int(t.radius[size_t(i)]);
            p.drawEllipse(QRectF(int(t.at[size_t(i)].x) - r, int(t.at[size_t(i)].y) - r, 2 * r, 2 * r));
        }
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_renderer2d(benchmark::State& state)
{
    Tree& t = tree();
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    NsRenderer2D renderer;
    NsRenderState& s = renderer.state();
    s.vertex_modes = {40161, 40059, 40241};
    s.edge_modes = {40180, 40060, 40055};
    s.vertex_schemes.single = 40186;
    s.edge_schemes.single = 40187;
    s.spine_modes.off = 40110;
    s.vertex_mode = 40059;
    s.edge_mode = 40060;
    s.spine_mode = 40110;
    s.vertex_scheme = 40186;
    s.edge_scheme = 40187;
    s.vertex_color = ns_render_color(0, 0, 255, 255);
    s.edge_color = ns_render_color(0, 255, 0, 255);
    s.line_width = 1;
    s.point_size = 2;
    s.wait_for_lock = 1;
    // The window's id tables, as the tracing display hands them over.
    NsHashTable fills, pens;
    workspace_id_table_construct(&fills);
    workspace_id_table_construct(&pens);
    ns_render_2d_use_id_tables(&s, &fills, &pens);
    NsVoxelInfo vi;
    ns_voxel_info(&vi, 1, 1, 1);
    for (auto _ : state) {
        image.fill(Qt::black);
        kv::QtImageCanvas canvas(image);
        renderer.paint(canvas, &t.model, nullptr, &vi, NS_RENDER_VIEW_XY, 0, 0, 1.0f);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
    workspace_id_table_destruct(&fills);
    workspace_id_table_destruct(&pens);
}

// ---- Splats -----------------------------------------------------------------------------------------

constexpr int kVolume = 512;
constexpr nsuint8 kThreshold = 100;

struct Tubes {
    NsImage image;
    Tubes()
    {
        ns_image_construct(&image);
        ns_image_create(&image, NS_PIXEL_LUM_U8, kVolume, kVolume, kVolume, 1);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&image));
        std::mt19937 rng(3);
        for (nssize i = 0; i < ns_image_size(&image); ++i)
            p[i] = nsuint8(rng() % 60);  // background noise below the threshold
        // Forty straight tubes of radius 3 between random points.
        for (int k = 0; k < 40; ++k) {
            const double ax = rng() % kVolume, ay = rng() % kVolume, az = rng() % kVolume;
            const double bx = rng() % kVolume, by = rng() % kVolume, bz = rng() % kVolume;
            const double len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay) + (bz - az) * (bz - az));
            for (double s = 0; s <= len; s += 0.5) {
                const double cx = ax + (bx - ax) * s / len, cy = ay + (by - ay) * s / len, cz = az + (bz - az) * s / len;
                for (int dz = -3; dz <= 3; ++dz)
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx) {
                            if (dx * dx + dy * dy + dz * dz > 9)
                                continue;
                            const int x = int(cx) + dx, y = int(cy) + dy, z = int(cz) + dz;
                            if (x >= 0 && y >= 0 && z >= 0 && x < kVolume && y < kVolume && z < kVolume)
                                p[nssize(z) * image.slice_size + nssize(y) * image.row_size + nssize(x)] = 220;
                        }
            }
        }
    }
    ~Tubes() { ns_image_destruct(&image); }
};

Tubes& tubes()
{
    static Tubes t;
    return t;
}

void BM_thresholdCount(benchmark::State& state)
{
    Tubes& t = tubes();
    const auto* p = static_cast<const nsuint8*>(ns_image_pixels(&t.image));
    const nssize n = ns_image_size(&t.image);
    for (auto _ : state) {
        std::uint64_t count = 0;
        for (nssize i = 0; i < n; ++i)
            count += p[i] >= kThreshold;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void BM_splatBuild(benchmark::State& state)
{
    Tubes& t = tubes();
    NsSplats splats;
    ns_splats_construct(&splats);
    for (auto _ : state) {
        ns_splats_create_by_threshold(&splats, &t.image, nullptr, nullptr, nullptr, nullptr, kThreshold, 0, NS_FALSE, 0,
                                      nullptr);
        benchmark::DoNotOptimize(splats.count);
    }
    state.counters["splats"] = double(splats.count);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ns_image_size(&t.image)));
    ns_splats_destruct(&splats);
}

} // namespace

BENCHMARK(BM_qpainterDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderer2d)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_thresholdCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_splatBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "QPainter drawing the same ellipses and edge lines directly into the same 2048 x 2048 image "
                         "(for the 2-D paint); a count of the voxels at or above the threshold over the same volume "
                         "(for the splat build)");
}
