// Mask work that runs on all cores, each figure next to the same work on one
// thread in the same run: growing and shrinking a 4096 x 4096 plane mask by a
// box of 10 pixels, and painting the overlay mask of 10,000 watershed
// particles. Goal: all cores at least 6 x faster than one thread on 15 cores.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <cstring>
#include <memory>

#include "analysis/WatershedWindow.h"
#include "bench/benchMain.h"
#include "image/document/BioImageMask.h"
#include "platform/dispatch.h"

namespace {

std::unique_ptr<tbb::global_control> threads(const benchmark::State& state)
{
    const int n = state.range(0) == 1 ? 1 : kv::dispatch::concurrency();
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(n));
}

void BM_MaskGrowShrink4096(benchmark::State& state)
{
    const auto limit = threads(state);
    BioImage image(1);
    if (image.setupFormat({1, 1}, 1, 4096, 4096, 1, 1, 1) != 0) {
        state.SkipWithError("no image");
        return;
    }
    BioImage::Mask masks(image);
    masks.ensure();
    unsigned char* bits = masks.planeMasks().at(0)->data();
    for (std::int64_t i = 0; i < 4096 * 4096 / 8; ++i)
        bits[i] = (i * 2654435761u >> 13) % 7 == 0 ? 0xFF : 0;
    bool grow = true;
    for (auto _ : state) {
        masks.growOrShrink(grow, 10, 10);
        grow = !grow;
    }
    state.counters["threads"] = double(state.range(0) == 1 ? 1 : kv::dispatch::concurrency());
}

void BM_OverlayOf10000Particles(benchmark::State& state)
{
    const auto limit = threads(state);
    // 10,000 particles of 10 x 10 pixels on a 1000 x 1000 ROI image.
    WatershedSegmentationResultRoi r;
    for (int k = 0; k < 10000; ++k) {
        WatershedSegmentationResultRoi::Particle* p = r.particles.addNew();
        const int x0 = (k % 100) * 10, y0 = (k / 100) * 10;
        for (int y = y0; y < y0 + 10; ++y)
            for (int x = x0; x < x0 + 10; ++x)
                p->pixels.appendCopy({x, y, 1.0});
    }
    const std::int64_t rowBytes = (1000 + 7) / 8;
    std::vector<std::uint8_t> mask(std::size_t(rowBytes * 1000));
    for (auto _ : state) {
        std::memset(mask.data(), 0, mask.size());
        paintParticleMask(r, {0, 0}, {1000, 1000}, rowBytes, mask.data());
        benchmark::DoNotOptimize(mask.data());
    }
    state.counters["threads"] = double(state.range(0) == 1 ? 1 : kv::dispatch::concurrency());
}

} // namespace

BENCHMARK(BM_MaskGrowShrink4096)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverlayOf10000Particles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the same work on one thread in the same run (first argument 1: one thread, 0: all cores)");
}
