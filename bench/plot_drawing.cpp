// Building the drawing of a long line series: 10 million points on a plot 1000
// pixels wide, cut into parallel jobs that keep one vertex span per pixel column,
// next to a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace {

constexpr std::int64_t kPoints = 10'000'000;

void BM_LineSeriesDrawing(benchmark::State& state)
{
    graph::Graph g(nullptr);
    auto& plot = *static_cast<graph::PlotY<double>*>(g.plots.at(0));
    heapT<double> v(kPoints, false);
    for (std::int64_t i = 0; i < kPoints; ++i)
        v.data()[i] = std::sin(double(i) * 1e-4) * 100 + double(i % 97);
    plot.appendSeries(&v);
    graph::Axis& x = *plot.xAxis;
    graph::Axis& y = *plot.yAxis;
    x.pixelPosition = 0, x.pixelLength = 1000;
    y.pixelPosition = 0, y.pixelLength = 400;
    graph::Axis::setDispRange(&x, 0, double(kPoints));
    graph::Axis::setDispRange(&y, -100, 200);
    std::size_t elements = 0;
    for (auto _ : state) {
        const std::optional<graph::Drawing> d = plot.deferredDraw(0, 0, std::nullopt, -1);
        elements = d ? d->front().stroke.elements().size() : 0;
        benchmark::DoNotOptimize(elements);
    }
    state.counters["path_elements"] = double(elements);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPoints * std::int64_t(sizeof(double)));
}
BENCHMARK(BM_LineSeriesDrawing)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: copying the series' bytes once.
void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<double> src(kPoints, 1.0), dst(kPoints);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kPoints * sizeof(double));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPoints * std::int64_t(sizeof(double)));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a memcpy of the same bytes on one thread between two written vectors (4 "
                         "KiB pages), reused");
}
