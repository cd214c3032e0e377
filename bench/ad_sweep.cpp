// One full redraw of an A/D record window's sweep bitmap, 1000 x 300 pixels,
// over one channel of 10^6 and 10^7 16-bit samples (the background filled and
// the trace walked and stroked into the window's own RGBA pixels), next to a
// memcpy of the same samples in the same run. The path points of the trace
// are reported (at most two per pixel column), and the rows the trace drew,
// summed over the columns: what the next redraw whitens.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ad/AdDialog.h"
#include "ad/AdTracePolyline.h"
#include "bench/benchMain.h"

namespace {

constexpr int kWidth = 1000, kHeight = 300;

struct Record : AdDialog {
    explicit Record(std::int32_t n)
    {
        boardType = 7;
        divider = 10;  // 10 us per sample
        setPointCount(n);
        allocateData();
        std::int16_t* s = rawChannel(0);
        // The noise's product wraps around in 32 bits (as it always has here),
        // without overflowing a signed integer.
        for (std::int32_t i = 0; i < n; ++i)
            s[i] = std::int16_t(8000 * std::sin(i * 1e-4) + std::int32_t(std::uint32_t(i) * 7919u) % 1001 - 500);
        setLoaded(true);
        setTimeRange(0, duration);
    }
};

void BM_SweepRedraw(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_ad_sweep";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    Record r(std::int32_t(state.range(0)));
    for (auto _ : state) {
        r.renderSweepBitmap(kWidth, kHeight, false);
        benchmark::DoNotOptimize(r.sweepBitmap.rgba.data());
    }
    kv::CanvasPath path;
    const auto [g, l] = r.shownIndexRange();
    AdTraceColumns cols{g, l - g, 0, kWidth - 1};
    const std::size_t points = adTracePolyline(r.rawChannel(0), g, l, cols, AdTraceLevels{}, nullptr, path);
    double inkedRows = 0;  // the rows drawn, summed over the columns
    for (const AdInkedRows& k : r.sweepBitmap.inked)
        inkedRows += k.top <= k.bottom ? k.bottom - k.top + 1 : 0;
    state.counters["inked_rows"] = inkedRows;
    state.counters["path_points"] = double(points);
    state.counters["points_per_column"] = double(points) / kWidth;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_SweepRedraw)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bitmap alone, nothing drawn: after the first round only the rows the
// round before drew are whitened, here none.
void BM_EmptyBitmap(benchmark::State& state)
{
    Record r(1000);
    for (auto _ : state) {
        r.renderSweepBitmap(kWidth, kHeight, true);
        benchmark::DoNotOptimize(r.sweepBitmap.rgba.data());
    }
}
BENCHMARK(BM_EmptyBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stroking a trace of the same shape (two points per column of 1000) into the bitmap.
void BM_StrokeOnly(benchmark::State& state)
{
    Record r(1000);
    r.renderSweepBitmap(kWidth, kHeight, true);
    std::unique_ptr<kv::Canvas> canvas = AdDialog::bitmapCanvas()(r.sweepBitmap.rgba.data(), kWidth, kHeight);
    kv::CanvasPath path;
    path.moveTo(0, 150);
    for (int x = 0; x < kWidth; ++x) {
        path.lineTo(x, 100 + (x * 37) % 50);
        path.lineTo(x, 200 - (x * 53) % 50);
    }
    canvas->setShouldAntialias(false);
    canvas->setLineWidth(double(state.range(0)) / 10);
    for (auto _ : state)
        canvas->strokePath(path);
}
BENCHMARK(BM_StrokeOnly)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trace walk alone (no bitmap, no stroking) over the same samples.
void BM_TraceWalk(benchmark::State& state)
{
    Record r(std::int32_t(state.range(0)));
    const auto [g, l] = r.shownIndexRange();
    AdTraceColumns cols{g, l - g, 0, kWidth - 1};
    kv::CanvasPath path;
    for (auto _ : state) {
        path.clear();
        benchmark::DoNotOptimize(adTracePolyline(r.rawChannel(0), g, l, cols, AdTraceLevels{}, nullptr, path));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_TraceWalk)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: copying the samples' bytes once.
void BM_MemcpySameSamples(benchmark::State& state)
{
    std::vector<std::int16_t> src(std::size_t(state.range(0)), 1), dst(std::size_t(state.range(0)));
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 2);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_MemcpySameSamples)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a memcpy of the same 16-bit samples on one thread between two written vectors (4 KiB "
                         "pages), reused");
}
