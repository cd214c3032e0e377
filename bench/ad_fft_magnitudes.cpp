// Magnitude spectra of 1024 .. 65536 16-bit samples (Hann window, transform,
// magnitudes, each call with its own buffers and the shared plan) next to a
// bare FFTW r2c transform of the same length with a plan made once and reused
// on the same buffers; and the frequency chart of a 1-hour record at 10 kHz
// (10 s segments) on all cores next to the same chart on one thread.
#include "ad/AdFrequencyChart.h"
#include "numeric/fftMagnitudes.h"

#include "bench/benchMain.h"

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<std::int16_t> samples(std::int64_t n)
{
    std::vector<std::int16_t> v(static_cast<std::size_t>(n));
    std::uint32_t x = 12345;
    for (std::int64_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[std::size_t(i)] = std::int16_t(2000 * std::sin(double(i) * 0.013) + int(x >> 24) - 128);
    }
    return v;
}

void BM_MagnitudeSpectrum(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto v = samples(n);
    heapT<float> out;
    for (auto _ : state) {
        magnitudeSpectrum(v.data(), n, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FftwR2cBaseline(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto v = samples(n);
    float* in = fftwf_alloc_real(std::size_t(n));
    fftwf_complex* out = fftwf_alloc_complex(std::size_t(n / 2 + 1));
    fftwf_plan plan;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    for (auto _ : state) {
        for (std::int64_t i = 0; i < n; ++i)
            in[i] = float(v[std::size_t(i)]);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * n);
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(in);
    fftwf_free(out);
}

const std::vector<std::int16_t>& hour()
{
    static const std::vector<std::int16_t> v = samples(36'000'000);
    return v;
}

void chart(benchmark::State& state, bool parallel)
{
    const auto& v = hour();
    for (auto _ : state) {
        graph::Graph g(nullptr);
        FrequencyChartPlot& c = *g.addPlot(new FrequencyChartPlot(&g));
        c.load(v.data(), std::int64_t(v.size()), 1e-4, 3600, 10, parallel);
        c.optimizeLUT();
        c.computeImage(720, 400, 0, 3600, 0, 200);
        benchmark::DoNotOptimize(c.imageBuffer.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(v.size()));
}

void BM_FrequencyChartAllCores(benchmark::State& state) { chart(state, true); }
void BM_FrequencyChartOneThread(benchmark::State& state) { chart(state, false); }

}  // namespace

BENCHMARK(BM_MagnitudeSpectrum)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwR2cBaseline)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrequencyChartAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrequencyChartOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "spectra: bare FFTW r2c of the same length, plan made once and reused on its own buffers "
                         "(int16 to float included); chart: the same chart with its segments on one thread "
                         "(the image columns stay parallel)");
}
