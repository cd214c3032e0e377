// The kernel correlation of a 100,000-frame trace for 100 columns: the ring of
// window sums (one new trace value per position) next to a naive computation
// that sums every window anew, reading each window's values again through the
// same reader, for windows of 11, 41 and 161 frames. The "ring_speedup"
// counter of the naive run gives the factor measured in the same run,
// "target" the window length / 4.
#include "numeric/kernelCorrelation.h"

#include "bench/benchMain.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kFrames = 100'000;
constexpr int kColumns = 100;

const std::vector<float>& trace()
{
    static const std::vector<float> v = [] {
        std::mt19937 rng(55);
        std::normal_distribution<float> noise(0, 1);
        std::vector<float> t(static_cast<std::size_t>(kFrames));
        for (std::int64_t i = 0; i < kFrames; ++i)
            t[std::size_t(i)] = noise(rng) + (i % 500 < 30 ? 8.0f * std::exp(-float(i % 500) / 8) : 0.0f);
        return t;
    }();
    return v;
}

// A triangular kernel reaching half the window on each side of the frame, at 1 ms frames.
KernelWindow window(std::int64_t n)
{
    const float half = float((n - 1) / 2);
    return resampleKernel({{-half, 0}, {0, 1}, {half, 0}}, half, half, 1.0);
}

void ring(const KernelWindow& w, std::vector<float>& out)
{
    const std::vector<float>& x = trace();
    KernelRange range;
    for (int c = 0; c < kColumns; ++c)
        kernelCorrelationRun(w, w.firstPosition(), w.lastPosition(kFrames) + 1,
                             [&](std::int64_t f) { return x[std::size_t(f)]; }, out.data(), 1, range);
}

// Every window summed anew: N reads per position, through the same reader as the ring's.
void naive(const KernelWindow& w, std::vector<float>& out)
{
    const std::vector<float>& x = trace();
    const std::function<float(std::int64_t)> value = [&](std::int64_t f) { return x[std::size_t(f)]; };
    const std::int64_t N = w.size();
    for (int c = 0; c < kColumns; ++c)
        for (std::int64_t h = w.firstPosition(); h <= w.lastPosition(kFrames); ++h) {
            double sx = 0, sxx = 0, sxd = 0;
            for (std::int64_t k = 0; k < N; ++k) {
                const double v = value(h + w.lo + k);
                sx += v;
                sxx += v * v;
                sxd += v * w.d[std::size_t(k)];
            }
            out[std::size_t(h)] = float((double(N) * sxd - w.sumD * sx) /
                                        std::sqrt((double(N) * sxx - sx * sx) * double(N) * w.sumDD));
        }
}

double secondsOf(void (*f)(const KernelWindow&, std::vector<float>&), const KernelWindow& w, std::vector<float>& out)
{
    const auto t0 = std::chrono::steady_clock::now();
    f(w, out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KernelCorrelationRing(benchmark::State& state)
{
    const KernelWindow w = window(state.range(0));
    std::vector<float> out(static_cast<std::size_t>(kFrames));
    for (auto _ : state) {
        ring(w, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * kColumns);
}

void BM_KernelCorrelationNaive(benchmark::State& state)
{
    const KernelWindow w = window(state.range(0));
    std::vector<float> out(static_cast<std::size_t>(kFrames));
    double naiveSec = 0, ringSec = 0;
    for (auto _ : state) {
        naiveSec += secondsOf(naive, w, out);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        ringSec += secondsOf(ring, w, out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * kColumns);
    state.counters["ring_speedup"] = ringSec > 0 ? naiveSec / ringSec : 0;
    state.counters["target"] = double(w.size()) / 4;
}

} // namespace

BENCHMARK(BM_KernelCorrelationRing)->Arg(11)->Arg(41)->Arg(161)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelCorrelationNaive)->Arg(11)->Arg(41)->Arg(161)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_KernelCorrelationNaive: every window's sums computed anew (ring_speedup = naive / ring "
                         "in the same run; target = window length / 4)");
}
