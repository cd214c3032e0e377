// Stimulus generation for the on-line window: eight channels of 200,000
// samples of a formula level, next to a C++ loop computing the same formula,
// and a constant segment next to a plain fill of the same samples.
#include "acquisition/StimulatorWaveContext.h"

#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kPoints = 200000;

// 20 s at 0.1 ms: the formula runs over the whole buffer.
void BM_StimulusFormula(benchmark::State& state)
{
    std::vector<std::int16_t> out(std::size_t(kChannels) * kPoints);
    for (auto _ : state) {
        StimulatorWaveContext ctx("0.01", "0.12", "0");
        for (int c = 0; c < kChannels; ++c)
            ctx.evalChannel(".5*sin(.1m)+y,20000", out.data() + std::size_t(c) * kPoints, kPoints, 10000, 1000, c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kChannels * kPoints);
}
BENCHMARK(BM_StimulusFormula)->Unit(benchmark::kMillisecond);

// Baseline: the same level written by the compiler, converted the same way.
void BM_FormulaPlainLoop(benchmark::State& state)
{
    std::vector<std::int16_t> out(std::size_t(kChannels) * kPoints);
    for (auto _ : state) {
        const double y = 0.12;
        for (int c = 0; c < kChannels; ++c) {
            std::int16_t* o = out.data() + std::size_t(c) * kPoints;
            for (std::uint64_t k = 0; k < std::uint64_t(kPoints); ++k) {
                const double m = double(k * 10000 / 100) * 0.001;
                o[k] = StimulatorWaveContext::sampleOf(0.5 * std::sin(0.1 * m) + y, 1000);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kChannels * kPoints);
}
BENCHMARK(BM_FormulaPlainLoop)->Unit(benchmark::kMillisecond);

void BM_StimulusConstant(benchmark::State& state)
{
    std::vector<std::int16_t> out(std::size_t(kChannels) * kPoints);
    for (auto _ : state) {
        StimulatorWaveContext ctx("0.01", "0.12", "0");
        for (int c = 0; c < kChannels; ++c)
            ctx.evalChannel("0,5000;1.5,10000;0", out.data() + std::size_t(c) * kPoints, kPoints, 10000, 1000, c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kChannels * kPoints);
}
BENCHMARK(BM_StimulusConstant)->Unit(benchmark::kMillisecond);

// Baseline: the same samples set by memset (zeros) and one fill of the level.
void BM_ConstantMemset(benchmark::State& state)
{
    std::vector<std::int16_t> out(std::size_t(kChannels) * kPoints);
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c) {
            std::int16_t* o = out.data() + std::size_t(c) * kPoints;
            std::memset(o, 0, 50000 * sizeof(std::int16_t));
            std::fill(o + 50000, o + 150000, std::int16_t(1500));
            std::memset(o + 150000, 0, 50000 * sizeof(std::int16_t));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kChannels * kPoints);
}
BENCHMARK(BM_ConstantMemset)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_StimulusFormula vs BM_FormulaPlainLoop (target <= 10x); "
                         "BM_StimulusConstant vs BM_ConstantMemset (target <= 2x)");
}
