// Build Neurites of a tracing window (the first sample at the seed, the
// grafting worker on a worker thread with the model's filtering after it, the
// completion on the main thread) on a 512 x 512 x 100 volume with a forked
// tube, next to the library's grafting call alone on the same volume with the
// same thresholds and parameters, in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/benchMain.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "platform/dispatch.h"

namespace {

constexpr int kW = 512, kH = 512, kL = 100;

// A tracing window without a display: the runs find their workspace through it.
class BenchWindow : public NeuronTracerWindowControl {
public:
    explicit BenchWindow(_WorkspaceResource* ws) : ws_(ws) {}
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws_; }

private:
    _WorkspaceResource* ws_;
};

// A trunk along x forking into two branches, tubes of radius 3 voxels (200 over 10) in the plane z = 50.
_WorkspaceResource& workspace()
{
    static _WorkspaceResource* ws = [] {
        auto* w = new _WorkspaceResource{};
        workspace_construct(w, nullptr);
        ns_image_create(&w->volume, NS_PIXEL_LUM_U8, kW, kH, kL, 1);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &w->volume);
        for (int z = 0; z < kL; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    va.set(&va, x, y, z, 10);
        double bright = 0;
        auto tube = [&](int x0, int y0, int x1, int y1) {
            const int steps = 4 * std::max(std::abs(x1 - x0), std::abs(y1 - y0));
            for (int s = 0; s <= steps; ++s) {
                const double cx = x0 + (x1 - x0) * double(s) / steps, cy = y0 + (y1 - y0) * double(s) / steps;
                for (int dz = -3; dz <= 3; ++dz)
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            if (dx * dx + dy * dy + dz * dz <= 9 && va.get(&va, int(cx) + dx, int(cy) + dy, 50 + dz) != 200) {
                                va.set(&va, int(cx) + dx, int(cy) + dy, 50 + dz, 200);
                                ++bright;
                            }
            }
        };
        tube(10, 256, 250, 256);
        tube(250, 256, 500, 20);
        tube(250, 256, 500, 490);
        const double n = double(kW) * kH * kL;
        w->average_intensity = (bright * 200 + (n - bright) * 10) / n;
        w->roi.c2 = {kW - 1, kH - 1, kL - 1};
        w->applied_roi = w->roi;
        ns_voxel_info(workspace_voxel_info(w), 1, 1, 1);
        workspace_allocate_projections(w);
        workspace_set_seed(w, NsPoint3s{12, 256, 50});
        w->aabbox_scalar = 3;
        w->min_window = 7;
        return w;
    }();
    return *ws;
}

void clearModels(_WorkspaceResource& ws)
{
    workspace_clear_models(&ws);
}

void runBuildNeurites()
{
    build_neurites();
    while (tracing_run_under_way()) {
        kv::dispatch::drainMainQueue();
        std::this_thread::yield();
    }
}

// The window of the workspace, current; its first run finds the thresholds at
// the seed that the library's call is given.
_WorkspaceResource& tracedWorkspace()
{
    static _WorkspaceResource* ws = [] {
        _WorkspaceResource& w = workspace();
        static BenchWindow window(&w);
        app_register_window(&window);
        app_set_current_window(&window);
        runBuildNeurites();
        return &w;
    }();
    return *ws;
}

void BM_buildNeurites(benchmark::State& state)
{
    _WorkspaceResource& ws = tracedWorkspace();
    nssize vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearModels(ws);
        state.ResumeTiming();
        runBuildNeurites();
        vertices = ns_model_num_vertices(workspace_filtered_model(&ws));
    }
    state.counters["vertices"] = double(vertices);
    if (vertices == 0)
        state.SkipWithError("the run traced nothing");
}

// The grafting call with what Build Neurites passes it: the thresholds its first sample found.
void BM_libraryGraft(benchmark::State& state)
{
    _WorkspaceResource& ws = tracedWorkspace();
    nssize vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearModels(ws);
        state.ResumeTiming();
        nsboolean did = NS_FALSE;
        ns_model_graft(workspace_raw_model(&ws), workspace_filtered_model(&ws), workspace_settings(&ws), &ws.volume,
                       &ws.roi.c1, NS_FALSE, &ws.proj_xy, &ws.proj_zy, &ws.proj_xz, ws.graft_value_a, ws.graft_value_b,
                       app_interpolation_type(), ws.average_intensity, 0.2f, 0.5f, NS_FALSE, ws.use_2d_sampling,
                       ws.aabbox_scalar, ws.min_window, nullptr, nullptr, workspace_settings(&ws)->volume.labeling_type,
                       workspace_settings(&ws)->volume.residual_smear_type, &did);
        // What the call printed reaches the log, as the window's run delivers its own.
        kv::dispatch::drainMainQueue();
        vertices = ns_model_num_vertices(workspace_raw_model(&ws));
    }
    state.counters["vertices"] = double(vertices);
}

} // namespace

BENCHMARK(BM_buildNeurites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libraryGraft)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The runs store the window's settings: into a folder of the bench's own.
    std::string home = "/tmp/bench_neuron_runs_XXXXXX";
    if (!::mkdtemp(home.data()))
        return 1;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (startTracingLibrary() != 0 || ns_is_error(ns_rayburst_init_kernels()))
        return 1;
    const int status = runBenchmarks(argc, argv,
                                     "the library's grafting call alone on the same volume, with the thresholds "
                                     "Build Neurites took at the seed (BM_libraryGraft)");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
