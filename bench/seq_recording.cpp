// The time-lapse recording, the running average and the autofocus measures.
//
// Recording: 200 frames of 256 x 256 16-bit pixels from the simulated camera,
// 10 ms exposure at a fixed 50 ms interval, this thread serving the main queue
// as the user interface would: interval_error_percent (mean |actual - 50 ms| /
// 50 ms over the 199 intervals between time-point starts; goal at most 2 %) and
// worker_cpu_percent (the worker thread's CPU time as a share of its wall time;
// goal at most 10 %).
// Running average: one steady-state step of N = 8 on a 2048 x 2048 16-bit
// frame, next to a memcpy of the frame (goal: at most 3x).
// Autofocus: the normalized-variance and autocorrelation measures of a
// 2048 x 2048 16-bit frame, next to the same memcpy (goal: at most 3x).
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquisition/camera/BioImageDialog.h"
#include "bench/benchMain.h"
#include "platform/dispatch.h"

namespace {

struct Dialogs {
    Dialogs() { makeCameraDialogs(); }
    ~Dialogs() { deleteCameraDialogs(); }
};

constexpr int side = 2048;

void fill(std::uint16_t* p, std::int64_t n, int k)
{
    for (std::int64_t i = 0; i < n; ++i)
        p[i] = std::uint16_t(100 + (i * 7 + k) % 3000);
}

} // namespace

static void BM_recording_200frames_50ms_interval_10ms_exposure(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog::SeqImageT& s = cameraDialog(0)->liveSequence;
    s.quietAlerts = true;
    auto sensor = std::make_shared<SimulatedCameraSensor>();
    sensor->flat = true;
    s.sensor = sensor;
    s.setupFormat({1, 1}, 2, 256, 256, 1, 1, 1);
    s.setExposureTicks(10);
    s.useFixedInterval = true;
    s.fixedIntervalMs = 50;
    s.setTimePointCount(200);
    s.allocateSequenceBuffers();
    double error = 0, cpu = 0;
    for (auto _ : state) {
        const int before = s.finishCount;
        if (s.startSequence(true, false) != 0) {
            state.SkipWithError("the recording did not start");
            return;
        }
        while (s.finishCount.load() <= before) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::vector<double>& t = s.frameStartTimes;
        double sum = 0;
        for (std::size_t i = 1; i < t.size(); ++i)
            sum += std::fabs((t[i] - t[i - 1]) * 1000.0 - 50.0) / 50.0;
        error = t.size() > 1 ? 100.0 * sum / double(t.size() - 1) : -1;
        cpu = s.workerWallSeconds > 0 ? 100.0 * s.workerCpuSeconds / s.workerWallSeconds : -1;
        state.counters["frames"] = double(s.frameCounter);
    }
    state.counters["interval_error_percent"] = error;
    state.counters["worker_cpu_percent"] = cpu;
}
BENCHMARK(BM_recording_200frames_50ms_interval_10ms_exposure)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_runningAverage_N8_2048sq_u16(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog::FullImageT& f = cameraDialog(0)->fullImage;
    f.setupFormat({1, 1}, 2, side, side, 1, 1, 1);
    f.allocateFrameBuffer();
    f.averagingOn = true;
    f.averaging = 8;
    f.prepareAverage();
    auto* p = static_cast<std::uint16_t*>(f.frameData(0, 0, 0, 0));
    const std::int64_t n = f.pixelsPerFrame();
    for (int k = 0; k < 8; ++k) {  // fill the ring: the steady state follows
        fill(p, n, k);
        f.averageFrame();
    }
    for (auto _ : state) {
        f.averageFrame();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_runningAverage_N8_2048sq_u16)->Unit(benchmark::kMillisecond);

static void BM_memcpy_2048sq_u16(benchmark::State& state)
{
    const std::size_t n = std::size_t(side) * side * 2;
    std::vector<unsigned char> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_memcpy_2048sq_u16)->Unit(benchmark::kMillisecond);

static void BM_autofocusMeasure_2048sq_u16(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog::AutofocusT& af = cameraDialog(0)->autofocus;
    af.method = state.range(0);
    std::vector<std::uint16_t> frame(std::size_t(side) * side);
    fill(frame.data(), std::int64_t(frame.size()), 0);
    double m = 0;
    for (auto _ : state) {
        m = af.focusMeasure(frame.data(), side, side);
        benchmark::DoNotOptimize(m);
    }
    state.SetLabel(state.range(0) == 2 ? "normalized variance" : "autocorrelation");
    state.SetBytesProcessed(state.iterations() * std::int64_t(frame.size()) * 2);
}
BENCHMARK(BM_autofocusMeasure_2048sq_u16)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "memcpy of the frame's bytes; the recording against its requested interval");
}
