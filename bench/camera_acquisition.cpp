// The camera dialog's full-frame image.
//
// Display range: the update after a frame (minimum and maximum of every
// channel over every z slice, auto gain) of a 2048 x 2048 16-bit frame of two
// channels and two slices, next to a memcpy of the same bytes (goal: at most 2x).
// Dark reference: its subtraction from a one-channel 2048 x 2048 frame, next to
// a memcpy of the frame's bytes and one of the frame and its 64-bit dark frame
// (goal: at most 4x).
// Focus: the live loop with the simulated camera streaming 1024 x 1024 16-bit
// frames at 100 frames/s for 2 s, this thread serving the main queue as the
// user interface would: skipped_percent (sensor frames the worker did not hand
// over; goal at most 1 %), shown_percent (frames shown of those handed over)
// and loop_cpu_percent (the loop thread's CPU time as a share of the run's wall
// time; goal at most 10 %).
#include <chrono>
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
    BioImageDialog::FullImageT& full() { return cameraDialog(0)->fullImage; }
};

void fillFrame(BioImageDialog::FullImageT& f)
{
    for (int z = 0; z < f.planeCount; ++z)
        for (int c = 0; c < f.wavelengthCount; ++c) {
            auto* p = static_cast<std::uint16_t*>(f.frameData(0, c, 0, z));
            for (std::int64_t i = 0; i < f.pixelsPerFrame(); ++i)
                p[i] = std::uint16_t(100 + (i * 7 + c + z) % 3000);
        }
}

std::int64_t frameBytes(BioImageDialog::FullImageT& f)
{
    return f.pixelsPerFrame() * f.wavelengthCount * f.planeCount * 2;
}

} // namespace

static void BM_displayRangeUpdate_2048sq_u16_2ch_2z(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog::FullImageT& f = d.full();
    f.setupFormat({1, 1}, 2, 2048, 2048, 2, 1, 2);
    f.allocateFrameBuffer();
    fillFrame(f);
    f.autoGain = true;
    for (auto _ : state)
        f.updateDisplayRange();
    state.SetBytesProcessed(state.iterations() * frameBytes(f));
}
BENCHMARK(BM_displayRangeUpdate_2048sq_u16_2ch_2z)->Unit(benchmark::kMillisecond);

static void BM_memcpy_2048sq_u16_2ch_2z(benchmark::State& state)
{
    const std::size_t n = std::size_t(2048) * 2048 * 2 * 2 * 2;
    std::vector<unsigned char> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_memcpy_2048sq_u16_2ch_2z)->Unit(benchmark::kMillisecond);

static void BM_darkSubtraction_2048sq_u16(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog::FullImageT& f = d.full();
    f.setupFormat({1, 1}, 2, 2048, 2048, 1, 1, 1);
    f.allocateFrameBuffer();
    fillFrame(f);
    f.dark.enabled = f.dark.measured = true;
    f.dark.frames.assign(1, std::vector<std::int64_t>(std::size_t(f.pixelsPerFrame()), 90));
    f.dark.means.assign(1, 90);
    for (auto _ : state)
        f.subtractDarkReference();
    state.SetBytesProcessed(state.iterations() * frameBytes(f));
}
BENCHMARK(BM_darkSubtraction_2048sq_u16)->Unit(benchmark::kMillisecond);

static void BM_memcpy_2048sq_u16(benchmark::State& state)
{
    const std::size_t n = std::size_t(2048) * 2048 * 2;
    std::vector<unsigned char> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_memcpy_2048sq_u16)->Unit(benchmark::kMillisecond);

// What the subtraction reads and writes: the pixels and the 64-bit dark frame.
static void BM_memcpy_2048sq_u16_and_64bit_dark(benchmark::State& state)
{
    const std::size_t n = std::size_t(2048) * 2048 * (2 + 8);
    std::vector<unsigned char> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_memcpy_2048sq_u16_and_64bit_dark)->Unit(benchmark::kMillisecond);

static void BM_focusLiveLoop_1024sq_100fps(benchmark::State& state)
{
    Dialogs d;
    BioImageDialog& dialog = *cameraDialog(0);
    BioImageDialog::FullImageT& f = dialog.fullImage;
    f.setupFormat({1, 1}, 2, 1024, 1024, 1, 1, 1);
    f.quietAlerts = true;
    f.exposureMs[1] = 10;
    double skipped = 0, shown = 0, cpu = 0;
    for (auto _ : state) {
        f.framesShown = f.framesDelivered = f.framesHandedOver = 0;
        if (f.startRun(true) != 0) {
            state.SkipWithError("the run did not start");
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        f.stopAndWait();
        while (dialog.state & camState::busy) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double delivered = double(f.framesDelivered.load());
        skipped = delivered > 0 ? 100.0 * (delivered - double(f.framesHandedOver)) / delivered : 100;
        shown = f.framesHandedOver > 0 ? 100.0 * double(f.framesShown) / double(f.framesHandedOver) : 0;
        cpu = f.loopWallSeconds > 0 ? 100.0 * f.loopCpuSeconds / f.loopWallSeconds : 0;
    }
    state.counters["frames"] = double(f.framesHandedOver.load());
    state.counters["skipped_percent"] = skipped;
    state.counters["shown_percent"] = shown;
    state.counters["loop_cpu_percent"] = cpu;
}
BENCHMARK(BM_focusLiveLoop_1024sq_100fps)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "memcpy of the same bytes; the live loop against the camera's own frame count");
}
