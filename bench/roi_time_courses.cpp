// The ROI mean time courses of 20 ROIs over a 512 x 512 x 4000 16-bit stack
// (2 GB), next to one plain pass summing the same bytes: the frame pass (each
// frame's rows walked once) and the ROI-after-ROI path; the argument 0 runs
// each on all cores, 1 on one thread.
// The stack is written as the program's own image file in the temporary
// folder, opened as the program opens it, and removed at the end; without 6 GB
// free there the benchmark is skipped with a message.
#include "image/sequence/SeqImageOffline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <tbb/global_control.h>

#include "bench/benchMain.h"
#include "platform/dispatch.h"

namespace {

constexpr int kWidth = 512, kHeight = 512, kFrames = 4000;
constexpr std::int64_t kFramePixels = std::int64_t(kWidth) * kHeight;
constexpr std::int64_t kStackBytes = kFramePixels * 2 * kFrames;
constexpr std::uintmax_t kNeededFree = std::uintmax_t(6) << 30;

std::string gPath;
std::unique_ptr<SeqImageOffline> gSeq;
std::string gSkip;

void setUp()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::error_code ec;
    const std::filesystem::space_info s = std::filesystem::space(dir, ec);
    if (ec || s.available < kNeededFree) {
        gSkip = "fewer than 6 GB free in " + dir.string() + ": the 2 GB stack is not written";
        return;
    }
    gPath = (dir / ("kd-bench-roi-" + std::to_string(::getpid()) + ".dts")).string();
    {
        BioImage im(2);
        if (im.setupFormat({1, 1}, 2, kWidth, kHeight, 1, kFrames, 1) != 0)
            std::abort();
        auto* px = reinterpret_cast<std::uint16_t*>(im.pixelBase());
        for (std::int64_t i = 0; i < kFramePixels * kFrames; ++i)
            px[i] = std::uint16_t(i * 2654435761u >> 20);
        ElOpFile(gPath).create();
        im.setFilePath(gPath);
        if (im.saveToDataFile(2) != 0)
            std::abort();
    }
    gSeq = std::make_unique<SeqImageOffline>(false);
    gSeq->setFilePath(gPath);
    if (gSeq->loadRecord(0, 0, false) != 0 || gSeq->hasNoData())
        std::abort();
    // 20 ROIs of 100 x 100 in a 5 x 4 grid: three quarters of every frame.
    for (int k = 0; k < 20; ++k)
        gSeq->rois().plist.appendCopy(new Roi(rectT<double>(2 + 102 * (k % 5), 2 + 102 * (k / 5), 100, 100)));
    if (gSeq->updateTimeCoursePlots() != 0)
        std::abort();
}

std::unique_ptr<tbb::global_control> threads(benchmark::State& state)
{
    const int n = state.range(0) == 1 ? 1 : kv::dispatch::concurrency();
    state.SetLabel(n == 1 ? "one thread" : "all cores");
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(n));
}

void plainSum(benchmark::State& state)
{
    if (!gSkip.empty()) {
        state.SkipWithError(gSkip.c_str());
        return;
    }
    auto limit = threads(state);
    const auto* px = reinterpret_cast<const std::uint16_t*>(gSeq->pixelBase());
    for (auto _ : state) {
        std::atomic<std::uint64_t> total{0};
        kv::dispatch::parallelFor(kFrames, [&](std::size_t b, std::size_t e) {
            // Blocks of 65536 samples add up in 32 bits, a vector at a time, as the ROI sums do.
            std::uint64_t sum = 0;
            const std::uint16_t* end = px + e * kFramePixels;
            for (const std::uint16_t* p = px + b * kFramePixels; p < end; p += 65536) {
                const std::int64_t n = std::min<std::int64_t>(65536, end - p);
                std::uint32_t s = 0;
                for (std::int64_t i = 0; i < n; ++i)
                    s += p[i];
                sum += s;
            }
            total += sum;
        });
        benchmark::DoNotOptimize(total.load());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kStackBytes);
}

// The whole time-course computation, its raw means taken in one walk over
// each frame's rows (frame pass) or ROI after ROI.
void timeCourses(benchmark::State& state, bool framePass)
{
    if (!gSkip.empty()) {
        state.SkipWithError(gSkip.c_str());
        return;
    }
    auto limit = threads(state);
    gSeq->roiFramePass = framePass ? 1 : 0;
    for (auto _ : state)
        if (gSeq->calcRoiTimeCourses() != 0)
            std::abort();
    gSeq->roiFramePass = 1;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kStackBytes);
}

void roiTimeCourses(benchmark::State& state)
{
    timeCourses(state, true);
}

void roiTimeCoursesRoiAfterRoi(benchmark::State& state)
{
    timeCourses(state, false);
}

BENCHMARK(plainSum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(roiTimeCourses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(roiTimeCoursesRoiAfterRoi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    setUp();
    if (!gSkip.empty())
        std::fprintf(stderr, "roi_time_courses: %s\n", gSkip.c_str());
    const int status = runBenchmarks(argc, argv,
                                     "plainSum: one pass summing every 16-bit sample of the same 4000 frames the ROI "
                                     "means read, loaded from the same file, in jobs of whole frames, on the same "
                                     "threads (argument 1: one thread, 0: all cores)");
    gSeq.reset();
    if (!gPath.empty())
        std::filesystem::remove(gPath);
    return status;
}
