// The stack surface analysis of a 512 x 512 x 100 float stack of balls
// (adaptive threshold, plain labelling, full corner normals), next to
// python3 running scipy.ndimage.label and scikit-image's marching_cubes on
// the same thresholded cube, started by the benchmark (target: at most 1x
// with 8 workers: run under taskset -c 0-7); and the fixed threshold of the
// stack alone next to a memcpy of its bytes on all cores, as the threshold
// runs (target: at most 3x); the
// distance watershed of a 256^3 cube of touching balls next to scikit-image's
// watershed from the same seeds, started by the benchmark (target: at most 1x).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/surface/StackSurfaceT.h"
#include "volume/surface/watershed3D.h"

namespace {

// Two fixtures, a float stack and a mask of touching balls, are built on first use and feed both
// the native benchmarks and the python ones, so both sides work on the same voxels. A python
// benchmark writes its input and a script into a fresh temporary folder, runs the script once per
// iteration and reports the seconds the script measured itself, so starting the interpreter and
// reading the files do not count. The cube sizes also stand as plain numbers inside the scripts
// and have to change together with the constants here.
constexpr int kW = 512, kH = 512, kD = 100;

// The fixed seed gives the same voxels on every run. ok stays false when setupFormat fails, and
// each benchmark that uses the stack checks it before going on.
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
            // The background runs from 10.00 to 11.98 (at most 99 * 0.02 is added), far below the
            // 100 of the balls.
            for (int i = 0; i < kW * kH; ++i)
                p[i] = 10.0f + float(rng() % 100) * 0.02f;
        }
        // 3000 balls of radius 3 to 7.
        for (int b = 0; b < 3000; ++b) {
            // Each value draws from rng in turn, so reordering them changes the whole stack. A
            // centre may lie next to a face; the clamped loops below then cut the ball off there
            // instead of writing outside the frame.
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

// Made on the first call and kept until the program ends, so the image pointer that source()
// stores stays valid.
Stack& stack()
{
    static Stack s;
    return s;
}

StackSurfaceSource source(bool adaptive)
{
    kv::Value ch = kv::Value::dictionary();
    ch.set("show", kv::Value(true));
    // For the fixed case, 50 lies between the brightest background (11.98) and the balls (100).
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
        // The results are read straight after construction: the constructor does the whole
        // analysis. The object is destroyed at the end of the loop body, so freeing it is part of
        // the measured time.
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
    // The import prints nothing, so the output is empty unless python succeeds and the shell goes
    // on to the echo.
    if (!stack().ok || commandOutput("/usr/bin/python3 -c 'import scipy, skimage' && echo yes").empty()) {
        state.SkipWithError("the reference could not run (python3-scipy and python3-skimage?)");
        return;
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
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
        // A copy reduced to 0 and 1, so that the level 0.5 of marching_cubes separates the two: a
        // voxel of 128 becomes 0, one of 129 becomes 1.
        std::vector<unsigned char> bits(a.voxels.data(), a.voxels.data() + a.voxels.count());
        for (auto& b : bits)
            b = (b & 127) != 0;  // the content bits: the claim bit of a cell is not structure
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before python opens it.
        std::ofstream(cube, std::ios::binary).write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size()));
        // reshape takes z as the slowest axis and raises an error unless the file holds exactly
        // 100 * 512 * 512 = 26,214,400 bytes.
        std::ofstream(script) << "import sys, time, numpy as np\n"
                                 "from scipy import ndimage\n"
                                 "from skimage import measure\n"
                                 "v = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(100, 512, 512)\n"
                                 "t = time.perf_counter()\n"
                                 "lab, n = ndimage.label(v, structure=ndimage.generate_binary_structure(3, 1))\n"
                                 "verts, faces, _, _ = measure.marching_cubes(v.astype(np.float32), 0.5, method='lorensen')\n"
                                 "print(time.perf_counter() - t, n, len(faces))\n";
    }
    // Declared outside the loop so that the counts of the last iteration reach the counters.
    double particles = 0, faces = 0;
    for (auto _ : state) {
        const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + cube + "'");
        double seconds = 0;
        // Python prints the counts as integers, which %lf reads as well. The failure leaves by
        // break, not return, so that the files below are still removed.
        if (out.empty() || std::sscanf(out.c_str(), "%lf %lf %lf", &seconds, &particles, &faces) != 3) {
            state.SkipWithError("the reference failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    // rmdir only removes an empty folder, so both files go first.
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
    // Built once before the loop, so that labelling and surfaces stay out of the time; each
    // iteration repeats only the threshold on this object.
    StackSurfaceT<float> a(src, rectT<int>(0, 0, kW, kH), 0, 0, kD, false, true, nullptr, {});
    for (auto _ : state) {
        a.thresholdStack(nullptr);
        benchmark::DoNotOptimize(a.voxels.data());
    }
    // 104,857,600 bytes per iteration, the same as in BM_memcpyOfTheStack, so the two rates
    // compare directly.
    state.SetBytesProcessed(state.iterations() * std::int64_t(kW) * kH * kD * 4);
}

void BM_memcpyOfTheStack(benchmark::State& state)
{
    const std::size_t n = std::size_t(kW) * kH * kD * 4;
    // Filling both vectors touches their pages before the timing starts, so the copy does not pay
    // for first use of the memory.
    std::vector<unsigned char> from(n, 1), to(n, 0);
    for (auto _ : state) {
        benchParallelCopy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}

// A padded 258^3 mask of 27 balls of radius 40 on a grid 70 apart, each
// touching its neighbours through a neck; its distance and h-maxima seeds (h 2).
struct TouchingBalls {
    static constexpr int n = 258;
    // mask has to stay declared before the other two vectors: members are initialised in this
    // order, and their sizes are taken from mask.size().
    std::vector<std::uint8_t> mask;
    std::vector<std::uint16_t> distance;
    std::vector<std::int32_t> seeds;
    int seedCount = 0;
    TouchingBalls() : mask(std::size_t(n) * n * n, 0), distance(mask.size()), seeds(mask.size(), 0)
    {
        // The loops leave out the outermost layer, which stays 0 as the padding of the mask.
        for (int z = 1; z < n - 1; ++z)
            for (int y = 1; y < n - 1; ++y)
                for (int x = 1; x < n - 1; ++x) {
                    // Offset from the nearest of the centres 60, 130 and 200: v = 94 gives 69 / 70
                    // = 0 and 94 - 60 = 34, v = 95 gives 1 and 95 - 130 = -35. The clamp keeps v =
                    // 256 (231 / 70 = 3) at the last centre.
                    auto near = [](int v) { const int c = 60 + 70 * std::clamp((v - 25) / 70, 0, 2); return v - c; };
                    const int dx = near(x), dy = near(y), dz = near(z);
                    // Neighbouring balls overlap, as 40 + 40 exceeds 70; halfway, at 35 from both
                    // centres, the neck has a radius of sqrt(1600 - 1225), about 19.
                    mask[(std::size_t(z) * n + y) * n + x] = dx * dx + dy * dy + dz * dz <= 40 * 40 ? 1 : 0;
                }
        // The seeds come from the h-maxima of the distance, so these three calls depend on this
        // order.
        distanceTransform3D(mask.data(), n, n, n, distance.data());
        std::vector<std::uint16_t> marker(mask.size());
        hMaximaTransform3D(distance.data(), marker.data(), n, n, n, 2, nullptr);
        seedCount = regionalMaxima3D(marker.data(), seeds.data(), n, n, n, nullptr);
    }
};

TouchingBalls& balls()
{
    static TouchingBalls b;
    return b;
}

// The whole distance watershed of the cube: distance, h-maxima, seeds and flood.
void BM_distanceWatershedOfTouchingBalls(benchmark::State& state)
{
    TouchingBalls& b = balls();
    const int n = TouchingBalls::n;
    int labels = 0;
    for (auto _ : state) {
        // Working on local buffers leaves b.distance and b.seeds as the constructor made them, for
        // the python benchmark to save. Their allocation is part of the measured time.
        std::vector<std::uint16_t> d(b.mask.size()), marker(b.mask.size());
        distanceTransform3D(b.mask.data(), n, n, n, d.data());
        hMaximaTransform3D(d.data(), marker.data(), n, n, n, 2, nullptr);
        // Holds the seeds first and is then handed to the flood as its label volume, so it has to
        // be new and zero in each iteration.
        std::vector<std::int32_t> l(b.mask.size(), 0);
        labels = regionalMaxima3D(marker.data(), l.data(), n, n, n, nullptr);
        watershedFlood3D(b.mask.data(), d, n, n, n, l.data(), nullptr);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["labels"] = labels;
}

// skimage.segmentation.watershed of the negated distance from the same seeds
// inside the same mask (6-connected), timed by python: only its flooding.
void BM_skimageWatershedOnTheSameMarkers(benchmark::State& state)
{
    // Checked before balls(), so that a missing package does not cost the making of the cube.
    if (commandOutput("/usr/bin/python3 -c 'import skimage.segmentation' && echo yes").empty()) {
        state.SkipWithError("the reference could not run (python3-skimage?)");
        return;
    }
    TouchingBalls& b = balls();
    char dir[] = "/tmp/kd-watershed-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string base = dir, script = base + "/ref.py";
    // Takes a size in bytes, so callers multiply by the element size: 2 for the distances and 4
    // for the seeds, matching uint16 and int32 in the script.
    auto save = [](const std::string& path, const void* p, std::size_t bytes) {
        std::ofstream(path, std::ios::binary).write(static_cast<const char*>(p), std::streamsize(bytes));
    };
    save(base + "/mask.raw", b.mask.data(), b.mask.size());
    save(base + "/distance.raw", b.distance.data(), b.distance.size() * 2);
    save(base + "/seeds.raw", b.seeds.data(), b.seeds.size() * 4);
    // watershed floods from low to high, hence the negated distance. The cast to int32 comes first
    // because negating a uint16 wraps: 5 would become 65531. The final - 1 takes the background
    // label 0 out of the count.
    std::ofstream(script) << "import sys, time, numpy as np\n"
                             "from scipy import ndimage\n"
                             "from skimage.segmentation import watershed\n"
                             "d = sys.argv[1]; s = (258, 258, 258)\n"
                             "m = np.fromfile(d + '/mask.raw', dtype=np.uint8).reshape(s).astype(bool)\n"
                             "dist = np.fromfile(d + '/distance.raw', dtype=np.uint16).reshape(s)\n"
                             "k = np.fromfile(d + '/seeds.raw', dtype=np.int32).reshape(s)\n"
                             "k[k < 0] = 0\n"
                             "t = time.perf_counter()\n"
                             "l = watershed(-dist.astype(np.int32), markers=k, mask=m, "
                             "connectivity=ndimage.generate_binary_structure(3, 1))\n"
                             "print(time.perf_counter() - t, len(np.unique(l)) - 1)\n";
    double labels = 0;
    for (auto _ : state) {
        const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + base + "'");
        double seconds = 0;
        if (out.empty() || std::sscanf(out.c_str(), "%lf %lf", &seconds, &labels) != 2) {
            state.SkipWithError("the reference failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    // The folder has to be empty before rmdir, so each file written above needs its name in this
    // list.
    for (const char* f : {"/mask.raw", "/distance.raw", "/seeds.raw", "/ref.py"})
        std::remove((base + f).c_str());
    ::rmdir(dir);
    state.counters["labels"] = labels;
}

} // namespace

// Wall-clock time, because processor time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_distanceWatershedOfTouchingBalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// UseManualTime makes the library report what SetIterationTime received; without it the start of
// python would be measured.
BENCHMARK(BM_skimageWatershedOnTheSameMarkers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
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
