// A 512 x 512 lifetime image at binning 2 (65536 pools of about 400 photons,
// each fitted with one exponential on all processors, the cache started anew
// every time), next to the decoding of the same photons into one histogram and
// to the image read back from the cache, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/benchMain.h"
#include "image/document/BioImage.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"

namespace {

constexpr int kSide = 512, kPhotons = 100;
constexpr std::int64_t kPixels = std::int64_t(kSide) * kSide;

std::unique_ptr<BioImage> gImage;

void setUp()
{
    gImage = std::make_unique<BioImage>(1);
    if (gImage->setupFormat({1, 1}, 2, kSide, kSide, 1, 1, 1) != 0)
        std::abort();
    gImage->setLoaded(true);
    auto* p = static_cast<std::uint16_t*>(gImage->frameData(0, 0, 0, 0));
    auto store = std::make_shared<FlimImage>();
    store->startIndices.assign(std::size_t(kPixels), 0);
    std::vector<std::uint8_t> block(std::size_t(kPixels * kPhotons * 3 / 2 + 2), 0);
    std::uint32_t x = 12345;
    std::int64_t record = 0;
    for (std::int64_t i = 0; i < kPixels; ++i) {
        p[i] = kPhotons;
        store->startIndices[std::size_t(i)] = std::uint32_t(record);
        const double tau = 1.5 + 2.0 * double(i % kSide) / kSide;  // ns, rising across the image
        for (int k = 0; k < kPhotons; ++k, ++record) {
            x = x * 1103515245u + 12345u;
            const double u = (double(x >> 8) + 0.5) / 16777216.0;
            const int bin = std::min(4094, 100 + int(-tau / 0.01220703125 * std::log(u)));
            const unsigned code = unsigned(4095 - bin);
            const std::size_t at = std::size_t(record + record / 2);
            if (record % 2 == 0) {
                block[at] = std::uint8_t(code);
                block[at + 1] = std::uint8_t((block[at + 1] & 0xF0) | (code >> 8));
            } else {
                block[at] = std::uint8_t((block[at] & 0x0F) | ((code & 0x0F) << 4));
                block[at + 1] = std::uint8_t(code >> 4);
            }
        }
    }
    store->blocks.push_back(std::move(block));
    gImage->flimStore = store;
    UtilPanelFlim::binning = 2;
    ImageOptions::flimFitMethod = 1;
}

void decodingEveryPhotonIntoOneHistogram(benchmark::State& state)
{
    std::vector<std::uint32_t> bins(4096);
    for (auto _ : state) {
        if (gImage->flimStore->accumulateHistogram(*gImage, 0, kPixels, 1, bins.data()) != 0)
            std::abort();
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kPixels * kPhotons);
}

void lifetimeImageAtBinning2(benchmark::State& state)
{
    heapT<float> out;
    for (auto _ : state) {
        gImage->flimStore->lifetimeCache = FlimImage::LifetimeCache();
        if (gImage->flimStore->lifetimeImage(*gImage, 0, 0, 0, out) != 0)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kPixels * kPhotons);
}

void cachedLifetimeImage(benchmark::State& state)
{
    heapT<float> out;
    gImage->flimStore->lifetimeCache = FlimImage::LifetimeCache();
    gImage->flimStore->lifetimeImage(*gImage, 0, 0, 0, out);
    for (auto _ : state) {
        if (gImage->flimStore->lifetimeImage(*gImage, 0, 0, 0, out) != 0)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(decodingEveryPhotonIntoOneHistogram)->Unit(benchmark::kMillisecond);
BENCHMARK(lifetimeImageAtBinning2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cachedLifetimeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    setUp();
    return runBenchmarks(argc, argv, "decoding every photon into one histogram; the kept image");
}
