// The projection worker of a tracing window's workspace on a 1024 x 1024 x 256
// stack of 16-bit pixels (all its passes, the deep and the 8-bit projections)
// next to a memcpy of the same stack in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/dispatch.h"

namespace {

constexpr nssize kW = 1024, kH = 1024, kL = 256;

_WorkspaceResource& workspace()
{
    // Made once, on the first call, and kept until the process ends. Both benchmarks ask for it
    // before their loops, so filling it is not timed.
    static _WorkspaceResource* ws = [] {
        auto* w = new _WorkspaceResource{};
        workspace_construct(w, nullptr);
        ns_image_create(&w->volume, NS_PIXEL_LUM_U16, kW, kH, kL, 1);
        std::mt19937 random(5);
        auto* p = static_cast<nsuint16*>(ns_image_pixels(&w->volume));
        for (nssize i = 0; i < kW * kH * kL; ++i)
            p[i] = nsuint16(random() & 0x0FFF);
        // The corner is the last voxel, not one past it. The region and the volume are in place
        // before the projections are allocated.
        w->roi.c2 = {nsint16(kW - 1), nsint16(kH - 1), nsint16(kL - 1)};
        w->applied_roi = w->roi;
        workspace_allocate_projections(w);
        return w;
    }();
    return *ws;
}

void BM_memcpyStack(benchmark::State& state)
{
    const NsImage& v = workspace().volume;
    // The vector fills itself with zeros, so its memory has been touched before the first timed
    // copy.
    std::vector<nsuint8> copy(ns_image_size(&v));
    for (auto _ : state) {
        std::memcpy(copy.data(), ns_image_pixels(&v), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(copy.size()));
}

void BM_projectionWorker(benchmark::State& state)
{
    _WorkspaceResource& ws = workspace();
    for (auto _ : state) {
        workspace_start_projections(&ws);
        // The start returns while the worker is still busy, so the loop waits for it. A sleep of
        // 50 microseconds is small against a run measured in milliseconds.
        while (workspace_projections_running())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        workspace_stop_projections(&ws);
        // Drained in each round, so that requests from one run do not pile up for the next.
        kv::dispatch::drainMainQueue(); // the redraw requests
    }
    // Checked once after the loop: without pixels in the deep projection the time would mean
    // nothing.
    if (!ns_image_pixels(&ws.deep_proj_xy))
        state.SkipWithError("the worker made no projections");
    state.SetBytesProcessed(state.iterations() * std::int64_t(ns_image_size(&ws.volume)));
}

} // namespace

BENCHMARK(BM_memcpyStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_projectionWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (startTracingLibrary() != 0)
        return 1;
    return runBenchmarks(argc, argv, "a memcpy of the same 16-bit stack (512 MB), on one thread");
}
