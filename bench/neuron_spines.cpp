// The whole spine analysis of a 512 x 512 x 64 phantom (five traced dendrites
// with 300 spines on stalks; its CPU column is the process's processor time
// over all its threads) next to a 26-neighbour flood fill over the same
// thresholded voxels; and the intensity declumping of its voxels with one
// worker and with all of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

constexpr int W = 512, H = 512, L = 64;
constexpr float kVoxel = 0.1f;

std::string configPath()
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/bench_spines_" + std::to_string(::getpid()) + ".cfg";
}

struct Phantom {
    NsImage image;
    NsSettings settings;
    std::string config = configPath();
    NsPoint3s roi[2] = {{0, 0, 0}, {W - 1, H - 1, L - 1}};
    std::vector<float> dendriteY;
    Phantom()
    {
        ns_image_construct(&image);
        ns_image_create(&image, NS_PIXEL_LUM_U8, W, H, L, 1);
        auto* p = static_cast<std::uint8_t*>(ns_image_pixels(&image));
        const float cz = L * kVoxel / 2, r = 0.6f;
        for (int d = 0; d < 5; ++d)
            dendriteY.push_back((50 + 100 * d) * kVoxel);
        auto set = [&](int x, int y, int z) {
            if (x >= 0 && y >= 0 && z >= 0 && x < W && y < H && z < L)
                p[std::size_t(z) * image.slice_size + std::size_t(y) * image.row_size + std::size_t(x)] = 200;
        };
        for (std::size_t i = 0; i < image.slice_size * L; ++i)
            p[i] = 10;
        // Solids drawn voxel by voxel inside their boxes.
        auto solid = [&](float x0, float x1, float y0, float y1, float z0, float z1, auto&& inside) {
            for (int z = int(z0 / kVoxel) - 1; z <= int(z1 / kVoxel) + 1; ++z)
                for (int y = int(y0 / kVoxel) - 1; y <= int(y1 / kVoxel) + 1; ++y)
                    for (int x = int(x0 / kVoxel) - 1; x <= int(x1 / kVoxel) + 1; ++x)
                        if (inside(x * kVoxel, y * kVoxel, z * kVoxel))
                            set(x, y, z);
        };
        for (float cy : dendriteY) {
            solid(0.5f, W * kVoxel - 0.5f, cy - r, cy + r, cz - r, cz + r,
                  [&](float, float y, float z) { return std::hypot(y - cy, z - cz) <= r; });
            // 60 spines a dendrite, above and below by turns.
            for (int s = 0; s < 60; ++s) {
                const float sx = 1.5f + s * 0.8f, dir = s % 2 ? -1.0f : 1.0f;
                const float base = cy + dir * r, top = base + dir * 0.9f, head = top + dir * 0.32f;
                solid(sx - 0.2f, sx + 0.2f, std::min(base, top) - 0.2f, std::max(base, top) + 0.2f, cz - 0.2f, cz + 0.2f,
                      [&](float x, float y, float z) {
                          const float along = (y - base) * dir;
                          return along >= -0.2f && along <= 0.9f && std::hypot(x - sx, z - cz) <= 0.12f;
                      });
                solid(sx - 0.4f, sx + 0.4f, head - 0.4f, head + 0.4f, cz - 0.4f, cz + 0.4f,
                      [&](float x, float y, float z) { return std::hypot(x - sx, y - head, z - cz) <= 0.4f; });
            }
        }
        ns_settings_init(&settings);
        ns_voxel_info(&settings.voxel_info, kVoxel, kVoxel, kVoxel);
        settings.spines.z_spread_automated = 0;
        settings.spines.z_spread_divisor = 1;
        settings.threshold.use_fixed = 1;
        settings.threshold.fixed_value = 100;
        settings.spine.max_voxel_distance = 2.5f;
        settings.spine.max_layer_spread = 2.0f;
        std::FILE* f = std::fopen(config.c_str(), "w");
        std::fputs("[spines]\n"
                   "invalid_ratio=0.5\nremove_base_layers=true\nenable_merging=false\nmax_octree_recursion=6\n"
                   "save_layers=false\nrender_layer=-1\ncutoff_layer=-1\nmax_count_ratio=3.0\nmax_spread_ratio=3.0\n"
                   "clump_dts_merge=0.0\nmerge_value=0.5\nmerge_power=1.0\nthresh_is_2d=false\n"
                   "thresh_aabbox_scalar=2.0\nthresh_min_window=5\nclump_intensity_merge=0.0\n"
                   "max_declumping_spread=0.0\naxis_smoothing=1\nclump_merge_by_intensity=true\n"
                   "clump_merge_by_dts=false\nmin_clump_connectivity=1.0\nmax_clump_pinch=0.2\n"
                   "max_clump_dts_range=0.2\nmax_clump_intensity_range=0.0\n",
                   f);
        std::fclose(f);
    }
    ~Phantom()
    {
        ns_image_destruct(&image);
        std::remove(config.c_str());
    }
    void trace(NsModel* model) const
    {
        const float cz = L * kVoxel / 2;
        for (float cy : dendriteY) {
            nsmodelvertex prev = nullptr;
            for (float x = 0.5f; x <= W * kVoxel - 0.5f + 1e-3f; x += 0.5f) {
                nsmodelvertex v;
                ns_model_add_vertex(model, &v);
                ns_model_vertex(v)->position = NsPoint3f{x, cy, cz};
                ns_model_vertex(v)->radius = 0.6f;
                if (prev)
                    ns_model_vertex_add_edge(prev, v, nullptr, nullptr);
                else
                    ns_model_add_origin(model, v, nullptr);
                prev = v;
            }
        }
    }
    nserror analyze(NsModel* model, nsint keep_voxels)
    {
        return ns_model_analyze_spines(model, &settings, &image, roi, nullptr, NS_RAYBURST_INTERP_BILINEAR, 0, 100,
                                       NS_RAYBURST_KERNEL_3D_SURFACE_162, nullptr, nullptr, keep_voxels, config.c_str(),
                                       NS_RESIDUAL_SMEAR_NONE);
    }
};

Phantom& phantom()
{
    static Phantom p;
    return p;
}

void BM_floodFillThresholded(benchmark::State& state)
{
    Phantom& ph = phantom();
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &ph.image);
    std::int64_t filled = 0, components = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> seen(std::size_t(W) * H * L, 0);
        std::vector<std::uint32_t> stack;
        filled = components = 0;
        for (std::uint32_t start = 0; start < std::uint32_t(W * H * L); ++start) {
            if (seen[start] || va.get(&va, int(start % W), int(start / W % H), int(start / (W * H))) < 100)
                continue;
            ++components;
            stack.push_back(start);
            while (!stack.empty()) {
                const std::uint32_t i = stack.back();
                stack.pop_back();
                if (seen[i])
                    continue;
                seen[i] = 1;
                const int x = int(i % W), y = int(i / W % H), z = int(i / (W * H));
                if (va.get(&va, x, y, z) < 100)
                    continue;
                ++filled;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int X = x + dx, Y = y + dy, Z = z + dz;
                            if (X >= 0 && Y >= 0 && Z >= 0 && X < W && Y < H && Z < L)
                                stack.push_back(std::uint32_t((Z * H + Y) * W + X));
                        }
            }
        }
    }
    state.counters["voxels"] = double(filled);
    state.counters["components"] = double(components);
}

void BM_spineAnalysis(benchmark::State& state)
{
    Phantom& ph = phantom();
    std::int64_t spines = 0;
    for (auto _ : state) {
        NsModel model;
        ns_model_construct(&model);
        ph.trace(&model);
        if (ns_is_error(ph.analyze(&model, 0)))
            state.SkipWithError("the spine analysis failed");
        spines = std::int64_t(ns_model_num_spines(&model));
        ns_model_destruct(&model);
    }
    state.counters["spines"] = double(spines);
}

// Arg: the number of merger jobs at a time (0: one per worker).
void BM_intensityDeclumping(benchmark::State& state)
{
    Phantom& ph = phantom();
    NsModel model;
    ns_model_construct(&model);
    ph.trace(&model);
    ph.analyze(&model, 1);
    NsSpines* s = model.spines;
    ns_spines_set_max_clump_jobs(nssize(state.range(0)));
    std::int64_t clumps = 0;
    for (auto _ : state) {
        ns_spines_reset_clumps(s, NS_FALSE);
        ns_spines_declump_by_intensity(s);
        clumps = std::int64_t(ns_list_size(&s->clumps));
    }
    ns_spines_set_max_clump_jobs(0);
    state.counters["clumps"] = double(clumps);
    state.counters["voxels"] = double(ns_voxel_table_size(&s->voxel_table));
    ns_list_clear(&s->clumps);
    ns_model_destruct(&model);
}

} // namespace

BENCHMARK(BM_floodFillThresholded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_spineAnalysis)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_intensityDeclumping)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The library as the program starts it (its value types carry the
    // octree's parameters), without its printed lines.
    if (startTracingLibrary() != 0)
        return 1;
    ns_print_set_enabled(NS_FALSE);
    return runBenchmarks(argc, argv,
                         "a 26-neighbour flood fill over every voxel at or above the spine threshold (goal: the spine "
                         "analysis <= 30x); the intensity declumping with one merger job at a time (Arg 1) against one "
                         "per worker (Arg 0, goal >= 6x faster on 15 cores)");
}
