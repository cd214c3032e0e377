// Instrument waits and camera frame runs.
//
// Waits: readUntil and waitUntilIdle against a peer that answers after 50 ms;
// the figure is the waiting thread's CPU time as a share of the wall time
// (counter cpu_percent; the goal is at most 5 %).
// Frames: acquireFrames from the simulated camera streaming 512 x 512 16-bit
// frames (per-frame time) next to a memcpy of one frame (goal: at most 2x).
// Kernels: the reference subtraction on 2048 x 2048 pixels of every pixel type
// next to a memcpy of the bytes the kernel reads and writes (pixels and the
// 64-bit reference; goal: at most 3x).
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquisition/CameraLiveImage.h"
#include "acquisition/fullFrameHelpers.h"
#include "bench/benchMain.h"
#include "devices/DeviceClock.h"
#include "devices/DeviceElement.h"
#include "devices/SerialPort.h"
#include "devices/SerialSimulators.h"

constexpr int kFrames = 64;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void reportCpuShare(benchmark::State& state, double cpu, double wall)
{
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

} // namespace

static void BM_readUntil_peerAnswersAfter50ms(benchmark::State& state)
{
    setSimulatedSerialFolder("/tmp/kd-bench-serial-" + std::to_string(::getpid()));
    SerialSimulator peer("tty.USA19QWbench1");
    SerialPort port;
    if (port.open(peer.path()) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        peer.sendAfter("OK\r\n", 0.050);
        cstring reply;
        const double c0 = threadCpuSeconds(), w0 = wallSeconds();
        const kvStatus st = port.readUntil(reply, "\r\n", 1000);
        cpu += threadCpuSeconds() - c0;
        wall += wallSeconds() - w0;
        if (st != 0)
            state.SkipWithError("no answer");
    }
    reportCpuShare(state, cpu, wall);
}
BENCHMARK(BM_readUntil_peerAnswersAfter50ms)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

namespace {
// An element that asks its device whether it is still moving; the device
// answers "busy" for 50 ms.
class AskingElement : public DeviceElement {
public:
    AskingElement() : DeviceElement(false) {}
    kvStatus isBusy(bool& busy) override
    {
        busy = wallSeconds() < readyAt;
        return 0;
    }
    double readyAt = 0;
};
} // namespace

static void BM_waitUntilIdle_deviceAnswersAfter50ms(benchmark::State& state)
{
    AskingElement e;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        e.readyAt = wallSeconds() + 0.050;
        const double c0 = threadCpuSeconds(), w0 = wallSeconds();
        e.waitUntilIdle(10.0);
        cpu += threadCpuSeconds() - c0;
        wall += wallSeconds() - w0;
    }
    reportCpuShare(state, cpu, wall);
}
BENCHMARK(BM_waitUntilIdle_deviceAnswersAfter50ms)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

static void BM_waitUntilIdle_timedMove50ms(benchmark::State& state)
{
    DeviceElement e(false);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        e.lastMoveTime = deviceClock().now();
        e.moveDuration = 0.050;
        const double c0 = threadCpuSeconds(), w0 = wallSeconds();
        e.waitUntilIdle(10.0);
        cpu += threadCpuSeconds() - c0;
        wall += wallSeconds() - w0;
    }
    reportCpuShare(state, cpu, wall);
}
BENCHMARK(BM_waitUntilIdle_timedMove50ms)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);


static void BM_acquireFrames_512x512x16(benchmark::State& state)
{
    SimulatedCamera cam;
    if (cam.setupFormat({1, 1}, 2, 512, 512, 1, kFrames, 1) != 0 || cam.allocateFrameBuffer() != 0) {
        state.SkipWithError("no frames");
        return;
    }
    cam.headerBit0Flag = 1;
    cam.exposureTicks = 0;
    std::vector<std::int32_t> times(kFrames);
    double wall = 0;
    for (auto _ : state) {
        const double w0 = wallSeconds();
        cam.startAcquisition(false, 1.0f);
        cam.acquireFrames(0, kFrames, times.data(), nullptr, true, false);
        wall += wallSeconds() - w0;
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["per_frame_us"] = wall * 1e6 / (double(state.iterations()) * kFrames);
}
BENCHMARK(BM_acquireFrames_512x512x16)->Unit(benchmark::kMillisecond);

static void BM_memcpy_oneFrame512x512x16(benchmark::State& state)
{
    // As many frames as the camera run fills, so both copies miss the cache alike.
    std::vector<char> src(512 * 512 * 2, 1), dst(std::size_t(512 * 512 * 2) * kFrames);
    double wall = 0;
    for (auto _ : state) {
        const double w0 = wallSeconds();
        for (int f = 0; f < kFrames; ++f)
            std::memcpy(dst.data() + std::size_t(f) * src.size(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        wall += wallSeconds() - w0;
    }
    state.counters["per_frame_us"] = wall * 1e6 / (double(state.iterations()) * kFrames);
}
BENCHMARK(BM_memcpy_oneFrame512x512x16)->Unit(benchmark::kMillisecond);

static constexpr std::int64_t kPixels = 2048 * 2048;

template <class T>
static void subtractKernel(benchmark::State& state)
{
    std::vector<T> pixels(kPixels, T(7));
    std::vector<std::int64_t> reference(kPixels, 3);
    for (auto _ : state) {
        if constexpr (std::is_same_v<T, std::uint16_t>)
            subtractReference(pixels.data(), reference.data(), kPixels, 2, 2);
        else
            subtractReference(pixels.data(), reference.data(), kPixels, 2);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPixels * std::int64_t(2 * sizeof(T) + sizeof(std::int64_t)));
}
static void BM_subtractReference_u8(benchmark::State& s) { subtractKernel<std::uint8_t>(s); }
static void BM_subtractReference_s8(benchmark::State& s) { subtractKernel<std::int8_t>(s); }
static void BM_subtractReference_u16(benchmark::State& s) { subtractKernel<std::uint16_t>(s); }
static void BM_subtractReference_s16(benchmark::State& s) { subtractKernel<std::int16_t>(s); }
static void BM_subtractReference_s32(benchmark::State& s) { subtractKernel<std::int32_t>(s); }
static void BM_subtractReference_f32(benchmark::State& s) { subtractKernel<float>(s); }
BENCHMARK(BM_subtractReference_u8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subtractReference_s8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subtractReference_u16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subtractReference_s16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subtractReference_s32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subtractReference_f32)->Unit(benchmark::kMillisecond);

// The bytes a kernel on pixels of `bytesPerPixel` reads and writes: the pixels
// twice (read, written) and the reference once.
static void BM_memcpy_kernelBytes(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(kPixels) * std::size_t(state.range(0) + 8);
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes) * 2);
}
BENCHMARK(BM_memcpy_kernelBytes)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "waits: the waiting thread's CPU share of the wall time; frames and kernels: memcpy "
                         "on one thread of the same bytes (for a kernel, the pixels and the 64-bit reference), "
                         "buffers reused");
}
