// Opening a 1024 x 1024 x 200 stack of 16-bit pixels in a tracing window: the
// TIFF file read into the workspace with its projections computed, next to
// tifffile's imread of the same file in the same run; and a sequence channel
// of the same size (its frame's planes copied into the volume, projections
// included), next to a memcpy of those planes.
//
// Each side does one untimed round before its timed ones (an open, an imread,
// a copy), so that none pays alone for what a process does once: the first
// use of memory the machine has not handed out before, the start of the
// worker threads. The memcpy copies into planes already written; each open
// makes its volume anew, as opening does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "platform/dispatch.h"

namespace {

constexpr nssize kW = 1024, kH = 1024, kL = 200;

// The stack file, written once by tifffile (pseudo-random 12-bit values in
// 16-bit words) and removed when the program ends.
struct StackFile {
    std::string path = "/tmp/kd_bench_tracer_open_" + std::to_string(::getpid()) + ".tif";
    bool made = false;
    StackFile()
    {
        made = !commandOutput("/usr/bin/python3 -c 'import numpy as np, tifffile\n"
                              "rng = np.random.default_rng(7)\n"
                              "tifffile.imwrite(\"" + path + "\", rng.integers(0, 4096, (200, 1024, 1024), dtype=np.uint16), "
                              "photometric=\"minisblack\")\n"
                              "print(\"ok\")' 2>/dev/null")
                    .empty();
    }
    ~StackFile() { std::remove(path.c_str()); }
};

StackFile& stackFile()
{
    static StackFile f;
    return f;
}

void waitForProjections(HWorkspace ws)
{
    workspace_start_projections(ws);
    while (workspace_projections_running())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    workspace_stop_projections(ws);
    kv::dispatch::drainMainQueue();  // the redraw requests
}

// Reads the request into a fresh workspace and computes its projections; the
// workspace is released after.
bool openIntoWorkspace(WorkspaceReadRequest request, const char* file)
{
    auto* ws = new _WorkspaceResource{};
    workspace_construct(ws, file);
    request.workspace = ws;
    const nsint status = gui_progress_run(nullptr, nullptr, workspace_read_job, &request, nullptr, nullptr);
    const bool ok = status == 0 && ns_image_length(&ws->volume) == kL &&
                    !ns_is_error(workspace_allocate_projections(ws));
    if (ok)
        waitForProjections(ws);
    const bool projected = ok && ns_image_pixels(&ws->deep_proj_xy);
    workspace_destruct(ws);
    delete ws;
    return projected;
}

void BM_tifffileImread(benchmark::State& state)
{
    if (!stackFile().made) {
        state.SkipWithError("tifffile could not write the stack");
        return;
    }
    // timed again in every repetition: the figures are this repetition's own
    const std::vector<double> rounds = [] {
        std::vector<double> r;
        std::istringstream out(commandOutput("/usr/bin/python3 -c 'import time, tifffile\n"
                                             "for i in range(4):\n"
                                             "    t = time.perf_counter(); a = tifffile.imread(\"" +
                                             stackFile().path +
                                             "\")\n"
                                             "    if i: print(time.perf_counter() - t)\n' 2>/dev/null"));
        for (double t; out >> t;)
            r.push_back(t);
        return r;
    }();
    if (rounds.empty()) {
        state.SkipWithError("tifffile could not read the stack");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(rounds[i++ % rounds.size()]);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW * kH * kL * 2));
}

void BM_openTiffStackInTracer(benchmark::State& state)
{
    if (!stackFile().made) {
        state.SkipWithError("tifffile could not write the stack");
        return;
    }
    WorkspaceReadRequest first{};
    first.is_3d = 1;
    openIntoWorkspace(first, stackFile().path.c_str());
    for (auto _ : state) {
        WorkspaceReadRequest request{};
        request.is_3d = 1;
        if (!openIntoWorkspace(request, stackFile().path.c_str())) {
            state.SkipWithError("the stack did not open");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW * kH * kL * 2));
}

// A frame of a sequence channel held in memory.
class MemorySequence : public NsHostImage {
public:
    std::vector<nsuint16> pixels = std::vector<nsuint16>(kW * kH * kL);
    MemorySequence()
    {
        nsuint32 x = 12345;
        for (nsuint16& p : pixels) {
            x = x * 1664525u + 1013904223u;
            p = nsuint16(x >> 20);
        }
    }
    nssize width() override { return kW; }
    nssize height() override { return kH; }
    nssize zCount() override { return kL; }
    int fileDepth() override { return 16; }
    int bytesPerPixel() override { return 2; }
    nsint64 currentZ() override { return 0; }
    void setCurrentZ(nsint64) override {}
    void frameCombining(bool& flag, nsint32& count) override { flag = false, count = 1; }
    void setFrameCombining(bool, nsint32) override {}
    const void* slicePixels(nsint64, nsint64, nsint64 z) override { return pixels.data() + nssize(z) * kW * kH; }
    double maxOfFrame(nsint64, nsint64) override { return 4095; }
};

MemorySequence& sequence()
{
    static MemorySequence s;
    return s;
}

void BM_memcpyFramePlanes(benchmark::State& state)
{
    MemorySequence& s = sequence();
    std::vector<nsuint16> copy(kW * kH * kL);
    auto copyPlanes = [&] {
        for (nssize z = 0; z < kL; ++z)
            std::memcpy(copy.data() + z * kW * kH, s.slicePixels(0, 0, nsint64(z)), kW * kH * 2);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    };
    copyPlanes();
    for (auto _ : state)
        copyPlanes();
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW * kH * kL * 2));
}

void BM_openSequenceChannelInTracer(benchmark::State& state)
{
    MemorySequence& s = sequence();
    WorkspaceReadRequest first{};
    first.host_image = &s;
    openIntoWorkspace(first, nullptr);
    for (auto _ : state) {
        WorkspaceReadRequest request{};
        request.host_image = &s;
        if (!openIntoWorkspace(request, nullptr)) {
            state.SkipWithError("the channel did not open");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW * kH * kL * 2));
}

} // namespace

BENCHMARK(BM_tifffileImread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_openTiffStackInTracer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_memcpyFramePlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_openSequenceChannelInTracer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    if (startTracingLibrary() != 0)
        return 1;
    return runBenchmarks(argc, argv,
                         "tifffile's imread of the same 400 MB TIFF (goal: the tracer faster, projections included); "
                         "a memcpy of the sequence channel's planes (goal: the tracer within 3 times)");
}
