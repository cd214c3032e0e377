// The intensity scatter plot of two channels of a 2048 x 2048 16-bit frame,
// each figure next to a memcpy of the bytes it reads and writes in the same
// run: gathering the series of the whole plane, and of four rectangle ROIs
// with the pixels outside them; painting one quadrant of the plot into an
// RGBA word per pixel. Goals: the gathers within 2 x their memcpy, the paint
// within 1.5 x. The counter "seriesBytes" is what the series keep in memory,
// next to "typedBytes", the 16 MiB two channels of the frame take in their
// own pixel type.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/benchMain.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "plot/graph/plotXY.h"
#include "plot/graph/quadrantOverlay.h"
#include "seqplot/SeqImageIntensityScatter.h"

namespace {

constexpr int N = 2048;
constexpr std::int64_t kPlaneBytes = std::int64_t(N) * N * 2;

std::unique_ptr<SeqImage> twoChannels()
{
    auto seq = std::make_unique<SeqImage>();
    if (seq->setupFormat({1, 1}, 2, N, N, 2, 1, 1) != 0)
        return nullptr;
    for (int c = 0; c < 2; ++c) {
        auto* p = static_cast<std::uint16_t*>(seq->frameData(0, c, 0, 0));
        for (std::int64_t i = 0; i < std::int64_t(N) * N; ++i)
            p[i] = std::uint16_t((i * (c ? 2654435761u : 40503u)) >> 7);
    }
    return seq;
}

std::int64_t seriesBytes(graph::Plot* plot)
{
    auto* p = dynamic_cast<graph::PlotXY<unsigned short, unsigned short>*>(plot);
    std::int64_t bytes = 0;
    for (std::int64_t s = 0; p && s < p->seriesCount(); ++s)
        bytes += (p->seriesValues.at(s)->count() + p->xValues.at(s)->count()) * 2;
    return bytes;
}

void gather(benchmark::State& state, bool rois)
{
    std::unique_ptr<SeqImage> seq = twoChannels();
    if (!seq) {
        state.SkipWithError("no image");
        return;
    }
    if (rois)
        for (int k = 0; k < 4; ++k)
            seq->rois().appendCopy(Roi(rectT<double>(100 + 480 * k, 200, 400, 1200)));
    graph::Graph g(nullptr);
    graph::Plot* plot = nullptr;
    for (auto _ : state) {
        plot = scatter::setupScatterPlot(*seq, {0, 1}, g);
        benchmark::DoNotOptimize(plot);
    }
    state.SetBytesProcessed(state.iterations() * 2 * kPlaneBytes);
    state.counters["seriesBytes"] = double(seriesBytes(plot));
    state.counters["typedBytes"] = double(2 * kPlaneBytes);
}

void BM_GatherWholePlane(benchmark::State& state) { gather(state, false); }
void BM_GatherRectanglesAndOutside(benchmark::State& state) { gather(state, true); }

// The gathers read two planes and write their values once.
void BM_MemcpyOfGatheredBytes(benchmark::State& state)
{
    std::vector<std::uint8_t> from(std::size_t(2 * kPlaneBytes), 1), to(std::size_t(2 * kPlaneBytes));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * kPlaneBytes);
}

void BM_QuadrantPaint(benchmark::State& state)
{
    std::unique_ptr<SeqImage> seq = twoChannels();
    if (!seq) {
        state.SkipWithError("no image");
        return;
    }
    const void* a = seq->frameData(0, 0, 0, 0);
    const void* b = seq->frameData(0, 1, 0, 0);
    // As the window paints: every word written, marked or 0, into a buffer not zeroed first.
    std::vector<std::uint32_t> marks(std::size_t(N) * N);
    for (auto _ : state) {
        graph::paintQuadrant(2, b, a, std::int64_t(N) * N, 30000, 20000, false, false, marks.data(),
                             graph::kQuadrantMarkRed, true);
        benchmark::DoNotOptimize(marks.data());
    }
}

// The paint reads two 16-bit planes and writes one 32-bit word a pixel.
void BM_MemcpyOfPaintedBytes(benchmark::State& state)
{
    std::vector<std::uint8_t> from(std::size_t(N) * N * 4, 1), to(std::size_t(N) * N * 4);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
    }
}

} // namespace

BENCHMARK(BM_GatherWholePlane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatherRectanglesAndOutside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyOfGatheredBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadrantPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyOfPaintedBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "a memcpy of the bytes read and written, in the same run");
}
