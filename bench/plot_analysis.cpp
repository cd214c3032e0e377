// The plot analysis over 10^5 frames and 20 ROIs with every measure on (the
// line fit among them), next to one plain pass summing the same value matrix.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cmath>
#include <memory>

#include "seqplot/SeqPlots.h"

namespace {

constexpr std::int64_t kFrames = 100'000;
constexpr std::int64_t kRois = 20;

struct Traces {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    Traces()
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        seq->setupFormat({1, 1}, 1, 2, 2, 1, kFrames, 1);
        seq->fixedInterval = 10;  // 100 frames a second
        for (std::int64_t r = 0; r < kRois; ++r)
            seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 1, 1)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        plot->allocateValues(true);
        for (std::int64_t r = 0; r < kRois; ++r)
            for (std::int64_t f = 0; f < kFrames; ++f)
                plot->setStoredValue(r, f, 0,
                                     float(std::sin(double(f) * 0.01 + double(r)) * 10 + (f % 997 == 0 ? 30 : 0)));
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = double(kFrames - 1) * 0.01;
        plot->setDisplayedYRange(-20, 40);
    }
};

Traces& traces()
{
    static Traces t;
    return t;
}

void BM_AllMeasures(benchmark::State& state)
{
    Traces& t = traces();
    const double end = t.seq->timeWindowEnd;
    SeqPlotAnalyze::AnalyzeSettings s;
    s.max = {true, end * 0.1, end * 0.9, 0.05f, 0.05f};
    s.min = {true, end * 0.15, end * 0.85, 0.05f, 0.05f};
    s.durationEnabled = s.riseEnabled = s.decayEnabled = true;
    s.baseline = {true, end * 0.2, end * 0.8};
    s.slope = {true, end * 0.1, end * 0.9};
    s.slopeWindow = 0.5f;
    s.fitEnabled = true;
    s.fitType = 3;
    s.fitFrom = end * 0.25;
    s.fitTo = end * 0.75;
    s.stat1 = {true, true, true, true, end * 0.3, end * 0.7};
    s.stat2 = {true, true, true, true, end * 0.35, end * 0.65};
    s.eventEnabled = true;
    s.eventThreshold = 15;
    s.eventBaselineLength = 0.05;
    SeqPlotAnalyze::settings = s;
    std::size_t reportBytes = 0;
    for (auto _ : state) {
        t.plot->measure(true);
        reportBytes = t.plot->lastReport.size();
        benchmark::DoNotOptimize(reportBytes);
    }
    state.counters["report_bytes"] = double(reportBytes);
    // The frames the measures walk, in whole traces: each window once, the event
    // search and the read of the plotted values over the whole range. The time
    // per windowed pass, set against one plain summing pass, is the figure to read.
    const double span = end;
    const double windowed = ((s.max.to - s.max.from) + (s.min.to - s.min.from) + (s.baseline.to - s.baseline.from) +
                             (s.slope.to - s.slope.from) + (s.fitTo - s.fitFrom) + (s.stat1.to - s.stat1.from) +
                             (s.stat2.to - s.stat2.from)) / span + 2.0;
    state.counters["windowed_passes"] = windowed;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * kRois);
}
BENCHMARK(BM_AllMeasures)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one pass over the same values, summed.
void BM_SumValueMatrix(benchmark::State& state)
{
    Traces& t = traces();
    for (auto _ : state) {
        double sum = 0;
        for (std::int64_t r = 0; r < kRois; ++r)
            for (std::int64_t f = 0; f < kFrames; ++f)
                sum += t.plot->storedValue(r, f, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * kRois);
}
BENCHMARK(BM_SumValueMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "one plain pass summing the same 20 x 10^5 value matrix (BM_SumValueMatrix)");
}
