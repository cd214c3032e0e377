// The integer stack-surface analysis: the run of a 1024 x 1024 x 64 unsigned
// 16-bit stack (fixed threshold, plain labelling, particles dropped before
// surfaces) next to a memcpy of its bytes (target: at most 15x on all cores;
// the one-thread figure beside it); the adaptive threshold with 55 x 55
// windows of a 512 x 512 x 64 stack next to a memcpy of its bytes (target: at
// most 40x); the row box filter with a window of 101 next to one of 3
// (target: at most 1.3x); and, on a 256^3 phantom of 200 overlapping
// spheres, the h-maxima watershed with its particle collection next to
// scipy.ndimage.label of the same mask (target: at most 10x) and the fast lit
// surfaces of its particles next to scikit-image's marching_cubes of the same
// labels (target: at most 1x), both timed by one python script in the same
// run; the watershed and the surfaces on one thread and on all cores
// (target: a speed-up of at least 6x).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <tbb/global_control.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "numeric/boxMeanFilter.h"
#include "volume/surface/StackSurfaceT.h"

namespace {

// A stack of noise around 1000 with 2000 bright balls of radius 2 to 5.
struct Stack {
    SeqImage seq;
    int w, h, d;
    bool ok = false;
    Stack(int width, int height, int depth) : w(width), h(height), d(depth)
    {
        if (seq.setupFormat({1, 1}, 2, w, h, 1, 1, d) != 0)
            return;
        seq.setLoaded(true);
        seq.scaleBar.pixelSizeUm = 1;
        seq.zStepUm = 1;
        std::mt19937 rng(5);
        for (int z = 0; z < d; ++z) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
            for (int i = 0; i < w * h; ++i)
                p[i] = std::uint16_t(1000 + rng() % 200);
        }
        for (int b = 0; b < 2000; ++b) {
            const int r = 2 + int(rng() % 4), cx = int(rng() % w), cy = int(rng() % h), cz = int(rng() % d);
            for (int z = std::max(0, cz - r); z <= std::min(d - 1, cz + r); ++z) {
                auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
                for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
                    for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                            p[y * w + x] = 5000;
            }
        }
        ok = true;
    }
    std::size_t bytes() const { return std::size_t(w) * h * d * 2; }
};

Stack& bigStack()
{
    static Stack s(1024, 1024, 64);
    return s;
}

Stack& adaptiveStack()
{
    static Stack s(512, 512, 64);
    return s;
}

StackSurfaceSource source(Stack& s, bool adaptive)
{
    kv::Value ch = kv::Value::dictionary();
    ch.set("show", kv::Value(true));
    ch.set("thres", kv::Value(adaptive ? 500 : 3000));
    ch.set("adaptiveThres", kv::Value(adaptive));
    ch.set("adaptiveThresBlockSize", kv::Value(55));
    ch.set("watershed", kv::Value(0));
    // Every particle dropped after the labelling: no surfaces are built.
    ch.set("particleNlimitSw", kv::Value(true));
    ch.set("particleNlimit", kv::Value(0));
    StackSurfaceSource src;
    src.image = &s.seq;
    src.param = kv::Value::dictionary();
    src.param.set("bin", kv::Value(1));
    src.param.set("illuminate", kv::Value(false));
    src.param.set("ch1", ch);
    return src;
}

// Arg 0: all cores, else that many threads.
std::unique_ptr<tbb::global_control> threads(const benchmark::State& state)
{
    const auto n = state.range(0) > 0 ? std::size_t(state.range(0)) : std::size_t(std::thread::hardware_concurrency());
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n);
}

void BM_uint16RunFixedThresholdPlainLabels(benchmark::State& state)
{
    Stack& s = bigStack();
    if (!s.ok) {
        state.SkipWithError("the stack could not be made");
        return;
    }
    const auto limit = threads(state);
    const StackSurfaceSource src = source(s, false);
    for (auto _ : state) {
        StackSurfaceT<unsigned short> a(src, rectT<int>(0, 0, s.w, s.h), 0, 0, s.d, false, true, nullptr, {});
        benchmark::DoNotOptimize(a.result.bindim);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.bytes()));
}

// A memcpy of n bytes on the threads of the run it faces (Arg 0 all cores,
// Arg 1 one thread, as the runs' arguments).
void memcpyOf(benchmark::State& state, std::size_t n)
{
    const auto limit = threads(state);
    std::vector<unsigned char> from(n, 1), to(n, 0);
    for (auto _ : state) {
        benchParallelCopy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}

void BM_memcpyOfTheUint16Stack(benchmark::State& state) { memcpyOf(state, bigStack().bytes()); }

void BM_adaptiveThreshold55x55(benchmark::State& state)
{
    Stack& s = adaptiveStack();
    if (!s.ok) {
        state.SkipWithError("the stack could not be made");
        return;
    }
    StackSurfaceT<unsigned short> a(source(s, true), rectT<int>(0, 0, s.w, s.h), 0, 0, s.d, false, true, nullptr, {});
    for (auto _ : state) {
        a.thresholdStack(nullptr);
        benchmark::DoNotOptimize(a.voxels.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.bytes()));
}

void BM_memcpyOfTheAdaptiveStack(benchmark::State& state) { memcpyOf(state, adaptiveStack().bytes()); }

void BM_rowBoxFilter(benchmark::State& state)
{
    const std::int64_t n = 1 << 20, w = state.range(0);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(n));
    std::mt19937 rng(9);
    for (auto& v : row)
        v = std::uint16_t(rng());
    std::vector<std::int64_t> sums(static_cast<std::size_t>(n));
    for (auto _ : state) {
        std::int64_t running = 0;
        boxMeanFilterRow<std::uint16_t, std::int64_t>(row.data(), sums.data(), n, w, running, 1);
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// 200 overlapping spheres of radius 6 to 20 in a 256^3 unsigned 16-bit stack.
struct Phantom {
    static constexpr int n = 256;
    SeqImage seq;
    bool ok = false;
    Phantom()
    {
        if (seq.setupFormat({1, 1}, 2, n, n, 1, 1, n) != 0)
            return;
        seq.setLoaded(true);
        std::mt19937 rng(17);
        for (int b = 0; b < 200; ++b) {
            const int r = 6 + int(rng() % 15), cx = 20 + int(rng() % 216), cy = 20 + int(rng() % 216),
                      cz = 20 + int(rng() % 216);
            for (int z = std::max(1, cz - r); z <= std::min(n - 2, cz + r); ++z) {
                auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, z));
                for (int y = std::max(1, cy - r); y <= std::min(n - 2, cy + r); ++y)
                    for (int x = std::max(1, cx - r); x <= std::min(n - 2, cx + r); ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                            p[y * n + x] = 1000;
            }
        }
        ok = true;
    }
};

Phantom& phantom()
{
    static Phantom p;
    return p;
}

// The phantom analysed once: fixed threshold, the h-maxima watershed (h 2),
// every particle kept, fast lit surfaces.
StackSurfaceT<unsigned short>& phantomAnalysis()
{
    static std::unique_ptr<StackSurfaceT<unsigned short>> a = [] {
        kv::Value ch = kv::Value::dictionary();
        ch.set("thres", kv::Value(500));
        ch.set("watershed", kv::Value(1));
        ch.set("watershed_h_maxima", kv::Value(2));
        ch.set("particleNlimitSw", kv::Value(false));
        ch.set("particlePixelNthres", kv::Value(1));
        StackSurfaceSource src;
        src.image = &phantom().seq;
        src.param = kv::Value::dictionary();
        src.param.set("bin", kv::Value(1));
        src.param.set("illuminate", kv::Value(true));
        src.param.set("fastIllumination", kv::Value(true));
        src.param.set("ch1", ch);
        static StackSurfaceSource keep = src;
        return std::make_unique<StackSurfaceT<unsigned short>>(keep, rectT<int>(0, 0, Phantom::n, Phantom::n), 0, 0,
                                                                Phantom::n, false, true, nullptr,
                                                                std::function<void(double)>{});
    }();
    return *a;
}

void BM_hMaximaWatershedWithCollection(benchmark::State& state)
{
    if (!phantom().ok) {
        state.SkipWithError("the phantom could not be made");
        return;
    }
    StackSurfaceT<unsigned short>& a = phantomAnalysis();
    const auto limit = threads(state);
    for (auto _ : state) {
        // The voxel cube as the threshold left it: the surfaces of the run
        // before claimed empty voxels next to them (the claim bit alone).
        state.PauseTiming();
        for (std::int64_t i = 0; i < a.voxels.count(); ++i)
            a.voxels.data()[i] &= 127;
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.watershedHMaxima(nullptr));
    }
    state.counters["particles"] = double(a.labels.particles.count());
}

void BM_fastLitSurfaces(benchmark::State& state)
{
    if (!phantom().ok) {
        state.SkipWithError("the phantom could not be made");
        return;
    }
    StackSurfaceT<unsigned short>& a = phantomAnalysis();
    const double built = a.resultDic->vertexBuffer ? double(a.resultDic->vertexBuffer->size()) : 0;
    const auto limit = threads(state);
    for (auto _ : state) {
        state.PauseTiming();
        // The cells unclaimed again (a claimed empty voxel holds only the
        // claim bit), then the face codes of the particles' voxels.
        for (std::int64_t i = 0; i < a.voxels.count(); ++i)
            a.voxels.data()[i] &= 127;
        a.markExposedFaces();
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.buildSurfaces(nullptr, {}, 0.4, 1.0));
    }
    state.counters["triangles"] = a.resultDic->vertexBuffer ? double(a.resultDic->vertexBuffer->size()) : 0;
    state.counters["particles"] = double(a.labels.particles.count());
    state.counters["triangles of the run"] = built;
}

// scipy.ndimage.label of the mask and scikit-image's marching_cubes of the
// particles' labels, each timed by python; arg 0 the labelling, 1 the cubes.
void BM_pythonLabelAndMarchingCubesOfThePhantom(benchmark::State& state)
{
    if (!phantom().ok || commandOutput("/usr/bin/python3 -c 'import scipy, skimage' && echo yes").empty()) {
        state.SkipWithError("the reference could not run (python3-scipy and python3-skimage?)");
        return;
    }
    char dir[] = "/tmp/kd-phantom-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string cube = std::string(dir) + "/labels.raw", script = std::string(dir) + "/ref.py";
    {
        StackSurfaceT<unsigned short>& a = phantomAnalysis();
        std::vector<std::uint16_t> labels(std::size_t(a.voxels.count()), 0);
        for (std::int64_t i = 0; i < a.labels.particles.count(); ++i) {
            const heapT<vec3<short>>& v = *a.labels.particles.at(i);
            for (std::int64_t j = 0; j < v.count(); ++j)
                labels[(std::size_t(v.data()[j].z) * Phantom::n + std::size_t(v.data()[j].y)) * Phantom::n +
                       std::size_t(v.data()[j].x)] = std::uint16_t(i + 1);
        }
        std::ofstream(cube, std::ios::binary)
            .write(reinterpret_cast<const char*>(labels.data()), std::streamsize(labels.size() * 2));
        std::ofstream(script) << "import sys, time, numpy as np\n"
                                 "from scipy import ndimage\n"
                                 "from skimage import measure\n"
                                 "lab = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(256, 256, 256)\n"
                                 "mask = lab > 0\n"
                                 "t = time.perf_counter()\n"
                                 "ndimage.label(mask, structure=ndimage.generate_binary_structure(3, 1))\n"
                                 "t1 = time.perf_counter()\n"
                                 "measure.marching_cubes(mask.astype(np.float32), 0.5, method='lorensen')\n"
                                 "print(t1 - t, time.perf_counter() - t1)\n";
    }
    for (auto _ : state) {
        const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + cube + "'");
        double label = 0, cubes = 0;
        if (out.empty() || std::sscanf(out.c_str(), "%lf %lf", &label, &cubes) != 2) {
            state.SkipWithError("the reference failed");
            break;
        }
        state.SetIterationTime(state.range(0) == 0 ? label : cubes);
    }
    std::remove(cube.c_str());
    std::remove(script.c_str());
    ::rmdir(dir);
}

} // namespace

BENCHMARK(BM_hMaximaWatershedWithCollection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_fastLitSurfaces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_pythonLabelAndMarchingCubesOfThePhantom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_uint16RunFixedThresholdPlainLabels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_memcpyOfTheUint16Stack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_adaptiveThreshold55x55)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_memcpyOfTheAdaptiveStack)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rowBoxFilter)->Arg(3)->Arg(101)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_memcpyOfTheUint16Stack for the run (Arg 0 all cores, Arg 1 one thread); "
                         "BM_memcpyOfTheAdaptiveStack for the adaptive threshold; BM_rowBoxFilter/3 for /101; "
                         "BM_pythonLabelAndMarchingCubesOfThePhantom/0 (scipy label) for the watershed, /1 "
                         "(skimage marching_cubes) for the surfaces, each also /1 thread against /0 all cores");
}
