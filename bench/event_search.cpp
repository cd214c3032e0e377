// The event search over ROI sizes on a 256 x 256 x 500 sequence with the
// default sizes: trials of the first side (8 x 8 squares moved by one pixel),
// each the square's time course through the sequence's ROI measurement and a
// detection over it, next to one ROI time-course computation of the same
// sequence (the part of a trial that runs on the main thread).
#include "bench/benchMain.h"

#include <cmath>
#include <memory>

#include "image/sequence/SeqImage.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotSearchEvents.h"
#include "seqplot/SeqPlots.h"

namespace {

constexpr int kSide = 256, kFrames = 500;

struct Recording {
    std::unique_ptr<SeqImage> seq;
    SeqPlotBase* plot = nullptr;
    Recording()
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        SeqPlot::maker = nullptr;
        seq->setupFormat({1, 1}, 2, kSide, kSide, 1, kFrames, 1);
        seq->allocateData();
        seq->setLoaded(true);
        seq->fixedInterval = 10;
        for (int f = 0; f < kFrames; ++f) {
            auto* p = static_cast<std::uint16_t*>(seq->frameData(f, 0, 0, 0));
            for (int i = 0; i < kSide * kSide; ++i)
                p[i] = std::uint16_t(100 + (i * 7 + f * 13) % 17 + (f % 100 < 5 && (i / kSide) % 64 < 16 ? 400 : 0));
        }
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 1, 1)));
        plot = dynamic_cast<SeqPlotBase*>(seq->raw1Plot.get());
        plot->allocateValues(false);
    }
};

Recording& recording()
{
    static Recording r;
    return r;
}

void BM_SearchTrialsFirstSide(benchmark::State& state)
{
    Recording& r = recording();
    SeqPlotSearchEvents search(r.plot);
    EventDetect::defaultParams();
    std::int64_t trials = 0, withEvents = 0;
    std::int32_t x = 0;
    for (auto _ : state) {
        EventDetectSearchSeq d;
        d.bind(r.plot, 0);
        d.paramsFromRecord(EventDetect::defaultParams().data(), true);
        d.resetScanAll();
        d.trace = search.fillTrace({x, 0, 8, 8});
        d.detectRange(0, std::int64_t(d.trace.size()) - 1, false, true);
        withEvents += d.sets[0].events.empty() ? 0 : 1;
        x = (x + 1) % (kSide - 8);
        ++trials;
    }
    state.counters["trials_per_second"] = benchmark::Counter(double(trials), benchmark::Counter::kIsRate);
    state.counters["with_events"] = double(withEvents);
}

void BM_OneRoiTimeCourse(benchmark::State& state)
{
    Recording& r = recording();
    std::int64_t n = 0;
    for (auto _ : state) {
        r.seq->calcRoiTimeCourses();
        ++n;
    }
    state.counters["per_second"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SearchTrialsFirstSide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRoiTimeCourse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_OneRoiTimeCourse: one ROI time-course computation of the same sequence, the "
                         "main-thread part of every trial");
}
