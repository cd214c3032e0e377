// The stack surface analysis of a 512 x 512 x 100 float stack of balls
// (adaptive threshold, plain labelling, full corner normals), next to
// python3 running scipy.ndimage.label and scikit-image's marching_cubes on
// the same thresholded cube, started by the benchmark (target: at most 1x
// with 8 workers: run under taskset -c 0-7); and the fixed threshold of the
// stack alone next to a memcpy of its bytes (target: at most 3x).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/surface/StackSurfaceT.h"

namespace {

constexpr int kW = 512, kH = 512, kD = 100;

struct Stack {
    SeqImage seq;
    bool ok = false;
    Stack()
    {
        if (seq.setupFormat({1, 1}, 6, kW, kH, 1, 1, kD) != 0)
            return;
        seq.setLoaded(true);
        std::mt19937 rng(3);
        for (int z = 0; z < kD; ++z) {
            float* p = static_cast<float*>(seq.frameData(0, 0, 0, z));
            for (int i = 0; i < kW * kH; ++i)
                p[i] = 10.0f + float(rng() % 100) * 0.02f;
        }
        // 3000 balls of radius 3 to 7.
        for (int b = 0; b < 3000; ++b) {
            const int r = 3 + int(rng() % 5), cx = int(rng() % kW), cy = int(rng() % kH), cz = int(rng() % kD);
            for (int z = std::max(0, cz - r); z <= std::min(kD - 1, cz + r); ++z) {
                float* p = static_cast<float*>(seq.frameData(0, 0, 0, z));
                for (int y = std::max(0, cy - r); y <= std::min(kH - 1, cy + r); ++y)
                    for (int x = std::max(0, cx - r); x <= std::min(kW - 1, cx + r); ++x)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                            p[y * kW + x] = 100;
            }
        }
        ok = true;
    }
};

Stack& stack()
{
    static Stack s;
    return s;
}

StackSurfaceSource source(bool adaptive)
{
    kv::Value ch = kv::Value::dictionary();
    ch.set("show", kv::Value(true));
    ch.set("thres", kv::Value(adaptive ? 20 : 50));
    ch.set("adaptiveThres", kv::Value(adaptive));
    ch.set("adaptiveThresBlockSize", kv::Value(11));
    ch.set("watershed", kv::Value(0));
    ch.set("particleNlimitSw", kv::Value(false));
    ch.set("particlePixelNthres", kv::Value(1));
    StackSurfaceSource s;
    s.image = &stack().seq;
    s.param = kv::Value::dictionary();
    s.param.set("bin", kv::Value(1));
    s.param.set("illuminate", kv::Value(true));
    s.param.set("fastIllumination", kv::Value(false));
    s.param.set("ch1", ch);
    return s;
}

void BM_stackSurfaceWholeRun(benchmark::State& state)
{
    if (!stack().ok) {
        state.SkipWithError("the stack could not be made");
        return;
    }
    const StackSurfaceSource src = source(true);
    std::size_t particles = 0, triangles = 0;
    for (auto _ : state) {
        StackSurfaceT<float> a(src, rectT<int>(0, 0, kW, kH), 0, 0, kD, false, true, nullptr, {});
        particles = a.resultDic->particles.size();
        triangles = a.resultDic->vertexBuffer ? a.resultDic->vertexBuffer->size() : 0;
    }
    state.counters["particles"] = double(particles);
    state.counters["triangles"] = double(triangles);
    state.counters["workers"] = kv::dispatch::concurrency();
}

// scipy.ndimage.label (6-connected) and skimage.measure.marching_cubes
// (lorensen) on the cube thresholded as the analysis does, timed by python.
void BM_pythonLabelAndMarchingCubes(benchmark::State& state)
{
    if (!stack().ok || commandOutput("/usr/bin/python3 -c 'import scipy, skimage' && echo yes").empty()) {
        state.SkipWithError("the reference could not run (python3-scipy and python3-skimage?)");
        return;
    }
    char dir[] = "/tmp/kd-stack-surface-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string cube = std::string(dir) + "/cube.raw", script = std::string(dir) + "/ref.py";
    {
        // The voxels of the adaptive threshold, as the analysis makes them.
        StackSurfaceSource src = source(true);
        StackSurfaceT<float> a(src, rectT<int>(0, 0, kW, kH), 0, 0, kD, false, true, nullptr, {});
        std::vector<unsigned char> bits(a.voxels.data(), a.voxels.data() + a.voxels.count());
        for (auto& b : bits)
            b = (b & 127) != 0;  // the content bits: the claim bit of a cell is not structure
        std::ofstream(cube, std::ios::binary).write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size()));
        std::ofstream(script) << "import sys, time, numpy as np\n"
                                 "from scipy import ndimage\n"
                                 "from skimage import measure\n"
                                 "v = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(100, 512, 512)\n"
                                 "t = time.perf_counter()\n"
                                 "lab, n = ndimage.label(v, structure=ndimage.generate_binary_structure(3, 1))\n"
                                 "verts, faces, _, _ = measure.marching_cubes(v.astype(np.float32), 0.5, method='lorensen')\n"
                                 "print(time.perf_counter() - t, n, len(faces))\n";
    }
    double particles = 0, faces = 0;
    for (auto _ : state) {
        const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + cube + "'");
        double seconds = 0;
        if (out.empty() || std::sscanf(out.c_str(), "%lf %lf %lf", &seconds, &particles, &faces) != 3) {
            state.SkipWithError("the reference failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::remove(cube.c_str());
    std::remove(script.c_str());
    ::rmdir(dir);
    state.counters["particles"] = particles;
    state.counters["triangles"] = faces;
}

void BM_fixedThresholdOfTheStack(benchmark::State& state)
{
    if (!stack().ok) {
        state.SkipWithError("the stack could not be made");
        return;
    }
    const StackSurfaceSource src = source(false);
    // An analysis whose particles are dropped at once: only its threshold is timed below.
    kv::Value ch = src.param.get("ch1");
    StackSurfaceT<float> a(src, rectT<int>(0, 0, kW, kH), 0, 0, kD, false, true, nullptr, {});
    for (auto _ : state) {
        a.thresholdStack(nullptr);
        benchmark::DoNotOptimize(a.voxels.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW) * kH * kD * 4);
}

void BM_memcpyOfTheStack(benchmark::State& state)
{
    const std::size_t n = std::size_t(kW) * kH * kD * 4;
    std::vector<unsigned char> from(n, 1), to(n, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}

} // namespace

BENCHMARK(BM_stackSurfaceWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_pythonLabelAndMarchingCubes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_fixedThresholdOfTheStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpyOfTheStack)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_pythonLabelAndMarchingCubes for the whole run (scipy label + skimage marching cubes on "
                         "the same thresholded cube); BM_memcpyOfTheStack for the threshold");
}
