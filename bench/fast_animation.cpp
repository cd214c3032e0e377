// The fast animation's frame rate on a 2048 x 2048 16-bit stack of 8 frames at
// full speed, its worker pacing each frame and the main thread stepping and
// rendering it (items per second are frames per second), next to the render kernel's own rate on the same frames in the
// same run (rendering each frame in turn with nothing else).
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cstring>
#include <thread>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/BioImageFastAnimation.h"
#include "image/document/ImageOptions.h"
#include "platform/dispatch.h"

namespace {

constexpr int kSide = 2048;
constexpr int kFrames = 8;

bool makeStack(BioImage& im)
{
    if (im.setupFormat({1, 1}, 2, kSide, kSide, 1, kFrames, 1) != 0)
        return false;
    for (int f = 0; f < kFrames; ++f) {
        auto* p = static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0));
        if (!p)
            return false;
        for (std::size_t i = 0; i < std::size_t(kSide) * kSide; ++i)
            p[i] = std::uint16_t((i * 2654435761u + std::size_t(f) * 977) >> 16);
    }
    im.displayRanges[0].setDisplayRange(100, 60000);
    return true;
}

void BM_renderKernelFrames(benchmark::State& state)
{
    BioImage im(2);
    if (!makeStack(im)) {
        state.SkipWithError("no image");
        return;
    }
    std::int64_t f = 0;
    for (auto _ : state) {
        f = (f + 1) % kFrames;
        im.setCurrentFrame(f, false);
        benchmark::DoNotOptimize(im.renderFrame(-1));
        kv::dispatch::drainMainQueue();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

void BM_fastAnimationFrames(benchmark::State& state)
{
    BioImage im(2);
    if (!makeStack(im)) {
        state.SkipWithError("no image");
        return;
    }
    const float kept = ImageOptions::animationRate;
    ImageOptions::animationRate = 0;
    for (auto _ : state) {
        // One run of 32 frames: the worker times each and has the main thread
        // step the image and render the frame, as the view's drawing would.
        FastAnimationRun run(im, nullptr);
        int frames = 0;
        std::thread worker([&] {
            run.work(
                [&](const std::function<void()>& job) {
                    kv::dispatch::sync([&] {
                        job();
                        im.renderFrame(-1);
                        if (++frames >= 32)
                            run.stopRequest = true;
                    });
                },
                {});
        });
        while (run.running.load())
            kv::dispatch::drainMainQueue();
        worker.join();
        kv::dispatch::drainMainQueue();
    }
    ImageOptions::animationRate = kept;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 32);
}

} // namespace

BENCHMARK(BM_renderKernelFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fastAnimationFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the render kernel alone on the same frames, all cores, into the image's "
                         "own display buffer (reused)");
}
