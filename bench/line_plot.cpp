// The trace polyline builder: 10^7 16-bit samples mapped onto a 1000-pixel
// trace, fed point by point (plotPointDecimated) and reduced to the path's
// vertices, next to a memcpy of the same samples in the same run. The vertex
// count is reported (at most 2 x width + 2); the builder allocates per column
// at most, never per point.
#include "foundation/drawing.h"

#include "bench/benchMain.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kSamples = 10'000'000;
constexpr int kWidth = 1000;

const std::vector<std::int16_t>& trace()
{
    static const std::vector<std::int16_t> v = [] {
        std::vector<std::int16_t> s(kSamples);
        std::uint32_t x = 99;
        for (int i = 0; i < kSamples; ++i) {
            x = x * 1664525u + 1013904223u;
            s[std::size_t(i)] = std::int16_t(3000 * std::sin(i * 1e-5) + int(x >> 25) - 64);
        }
        return s;
    }();
    return v;
}

void BM_LinePlot10M(benchmark::State& state)
{
    const auto& v = trace();
    const double xStep = double(kWidth) / kSamples;
    std::int64_t vertices = 0;
    for (auto _ : state) {
        LinePlot p;
        for (int i = 0; i < kSamples; ++i)
            plotPointDecimated(p, i * xStep, 150 - v[std::size_t(i)] * (150.0 / 32768));
        listT<vec2<double>> out(0, 1000);
        p.reducePolylinePoints(out);
        vertices = out.count();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["vertices"] = double(vertices);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSamples) * 2);
}

void BM_MemcpyBaseline(benchmark::State& state)
{
    const auto& v = trace();
    std::vector<std::int16_t> out(v.size());
    for (auto _ : state) {
        std::memcpy(out.data(), v.data(), v.size() * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kSamples) * 2);
}

}  // namespace

BENCHMARK(BM_LinePlot10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "memcpy of the same 10^7 int16 samples into a buffer made before the loop");
}
