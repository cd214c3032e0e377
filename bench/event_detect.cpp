// Event detection over a trace of N samples with events: a whole detection
// with the fixed baseline (method 3) and with the sliding mean (method 1),
// next to a plain loop over the same array computing v - b against the
// threshold; and one iteration of the asymmetric least-squares baseline
// (method 4) next to a direct simplicial LDLT factorisation and solve of the
// same penalised system built here.
#include "numeric/eventDetect.h"

#include "bench/benchMain.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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

void detection(benchmark::State& state, int method)
{
    const std::vector<float>& v = samples(state.range(0));
    Detector d(v);
    d.baseline.method = method;
    d.baseline.windowMs = 100;
    d.sets[0].threshold = 5;
    d.sets[0].minWidthMs = 2;
    for (auto _ : state) {
        d.resetScanAll();
        d.detectRange(0, d.sampleCount() - 1, false, true);
        benchmark::DoNotOptimize(d.sets[0].events.data());
    }
    state.counters["events"] = double(d.sets[0].events.size());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_DetectFixedBaseline(benchmark::State& state) { detection(state, 3); }
void BM_DetectSlidingMean(benchmark::State& state) { detection(state, 1); }

// The floor: v - b against the threshold, counting the samples beyond it.
void BM_PlainDeviationLoop(benchmark::State& state)
{
    const std::vector<float>& v = samples(state.range(0));
    const std::vector<float> b(v.size(), 0.5f);
    for (auto _ : state) {
        std::int64_t beyond = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            beyond += v[i] - b[i] >= 5 ? 1 : 0;
        benchmark::DoNotOptimize(beyond);
    }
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
                         "detection: BM_PlainDeviationLoop (v - b over the same samples); least-squares baseline: "
                         "BM_DirectLdltSolve (the same penalised system factorised and solved once)");
}
