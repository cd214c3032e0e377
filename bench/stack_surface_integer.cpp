// The integer stack-surface analysis: the run of a 1024 x 1024 x 64 unsigned
// 16-bit stack (fixed threshold, plain labelling, particles dropped before
// surfaces) next to a memcpy of its bytes (target: at most 15x on all cores;
// the one-thread figure beside it); the adaptive threshold with 55 x 55
// windows of a 512 x 512 x 64 stack next to a memcpy of its bytes (target: at
// most 40x); and the row box filter with a window of 101 next to one of 3
// (target: at most 1.3x).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <tbb/global_control.h>

#include <cstring>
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

void memcpyOf(benchmark::State& state, std::size_t n)
{
    std::vector<unsigned char> from(n, 1), to(n, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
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

} // namespace

BENCHMARK(BM_uint16RunFixedThresholdPlainLabels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_memcpyOfTheUint16Stack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_adaptiveThreshold55x55)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_memcpyOfTheAdaptiveStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rowBoxFilter)->Arg(3)->Arg(101)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_memcpyOfTheUint16Stack for the run (Arg 0 all cores, Arg 1 one thread); "
                         "BM_memcpyOfTheAdaptiveStack for the adaptive threshold; BM_rowBoxFilter/3 for /101");
}
