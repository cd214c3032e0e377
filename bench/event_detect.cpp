// Event detection over a trace of N samples with events: a whole detection
// with the fixed baseline (method 3) and with the sliding mean (method 1) on
// all processors, next to a plain one-thread loop over the same array
// computing v - b against the threshold in the same iterations; and one
// iteration of the asymmetric least-squares baseline (method 4) next to a
// direct simplicial LDLT factorisation and solve of the same penalised
// system built here.
#include "numeric/eventDetect.h"

#include "bench/benchMain.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "platform/dispatch.h"

namespace {

// Noise of 1 with an event of 10 every 1000 samples.
std::vector<float> trace(std::int64_t n)
{
    std::mt19937 rng(66);
    std::normal_distribution<float> noise(0, 1);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = noise(rng) + (i % 1000 < 20 ? 10.0f * std::exp(-float(i % 1000) / 5) : 0.0f);
    return v;
}

struct Detector : EventDetect {
    const std::vector<float>& v;
    explicit Detector(const std::vector<float>& samples) : v(samples) {}
    std::int64_t samplesForTime(double ms) const override { return std::int64_t(ms); }
    double timeForSample(std::int64_t i) const override { return double(i); }
    float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
    bool sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const override
    {
        std::copy(v.begin() + first, v.begin() + first + n, values);
        std::fill(excluded, excluded + n, std::uint8_t(0));
        return false;
    }
    const float* sampleArray() const override { return v.data(); }
    float displayMaxValue() const override { return 10; }
    float displayMinValue() const override { return -10; }
    std::int64_t pointCount() const override { return std::int64_t(v.size()); }
    bool isLoaded() const override { return true; }
    vec2<double> visibleTimeRange() const override { return {0, 1}; }
};

const std::vector<float>& samples(std::int64_t n)
{
    static std::vector<float> v;
    if (std::int64_t(v.size()) != n)
        v = trace(n);
    return v;
}

// The floor: v - b against the threshold, counting the samples beyond it, on one thread.
std::int64_t plainDeviationLoop(const std::vector<float>& v, const std::vector<float>& b)
{
    std::int64_t beyond = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        beyond += v[i] - b[i] >= 5 ? 1 : 0;
    return beyond;
}

// Processor seconds this process has used, over all its threads.
double processCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// A whole detection, and in every iteration the plain loop over the same
// samples right after it: over_loop is the detection's wall-clock time over
// the loop's (target <= 3), cpu_over_loop the processor time the detection
// used on all its threads over the loop's time, cores the processors the
// detection may use (the loop uses one).
void detection(benchmark::State& state, int method)
{
    const std::vector<float>& v = samples(state.range(0));
    const std::vector<float> b(v.size(), 0.5f);
    Detector d(v);
    d.baseline.method = method;
    d.baseline.windowMs = 100;
    d.sets[0].threshold = 5;
    d.sets[0].minWidthMs = 2;
    double detectSec = 0, loopSec = 0, cpuSec = 0;
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        d.resetScanAll();
        d.detectRange(0, d.sampleCount() - 1, false, true);
        benchmark::DoNotOptimize(d.sets[0].events.data());
        const auto t1 = std::chrono::steady_clock::now();
        cpuSec += processCpuSeconds() - c0;
        state.PauseTiming();
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plainDeviationLoop(v, b));
        const auto t3 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        detectSec += std::chrono::duration<double>(t1 - t0).count();
        loopSec += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["events"] = double(d.sets[0].events.size());
    state.counters["cores"] = kv::dispatch::concurrency();
    state.counters["loop_ms"] = 1e3 * loopSec / double(state.iterations());
    state.counters["over_loop"] = loopSec > 0 ? detectSec / loopSec : 0;
    state.counters["cpu_over_loop"] = loopSec > 0 ? cpuSec / loopSec : 0;
    state.counters["target"] = 3;
    state.counters["met"] = loopSec > 0 && detectSec / loopSec <= 3 ? 1 : 0;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_DetectFixedBaseline(benchmark::State& state) { detection(state, 3); }
void BM_DetectSlidingMean(benchmark::State& state) { detection(state, 1); }

// The plain loop alone.
void BM_PlainDeviationLoop(benchmark::State& state)
{
    const std::vector<float>& v = samples(state.range(0));
    const std::vector<float> b(v.size(), 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(plainDeviationLoop(v, b));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_LeastSquaresBaselineOneIteration(benchmark::State& state)
{
    const std::vector<float>& v = samples(state.range(0));
    Detector d(v);
    d.baseline.method = 4;
    d.baseline.iterations = 1;
    d.baseline.smoothFactor = 1e4;
    d.resetBaseline();
    for (auto _ : state) {
        d.estimateBaseline(0, d.sampleCount() - 1);
        benchmark::DoNotOptimize(d.baseline.values.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// (I + lambda D'D) z = y factorised and solved directly, the system built once per run as the detector builds it.
void BM_DirectLdltSolve(benchmark::State& state)
{
    const std::vector<float>& v = samples(state.range(0));
    const int n = int(v.size());
    for (auto _ : state) {
        Eigen::SparseMatrix<double> D(n - 2, n);
        std::vector<Eigen::Triplet<double>> t;
        t.reserve(std::size_t(3 * (n - 2)));
        for (int j = 0; j < n - 2; ++j) {
            t.emplace_back(j, j, 1);
            t.emplace_back(j, j + 1, -2);
            t.emplace_back(j, j + 2, 1);
        }
        D.setFromTriplets(t.begin(), t.end());
        Eigen::SparseMatrix<double> A = 1e4 * Eigen::SparseMatrix<double>(D.transpose() * D);
        for (int j = 0; j < n; ++j)
            A.coeffRef(j, j) += 1;
        Eigen::VectorXd y(n);
        for (int j = 0; j < n; ++j)
            y[j] = v[std::size_t(j)];
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(A);
        Eigen::VectorXd z = solver.solve(y);
        benchmark::DoNotOptimize(z.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_DetectFixedBaseline)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSlidingMean)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDeviationLoop)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeastSquaresBaselineOneIteration)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectLdltSolve)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "detection: a plain one-thread loop of v - b over the same samples after each detection "
                         "(over_loop = detection / loop, target <= 3, met 1 when reached; cores = processors the detection may use); "
                         "least-squares baseline: "
                         "BM_DirectLdltSolve (the same penalised system factorised and solved once)");
}
