// The computed values of a 2048 x 2048 16-bit two-channel region in ratio mode
// with two frames averaged for display, next to a memcpy of the bytes the
// computation reads and a plain loop converting those bytes to floats, in the
// same run (the goal: at most twice the conversion loop).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/benchMain.h"
#include "image/sequence/SeqImage.h"

namespace {

// Compares getRegionPixels with two baselines that walk the same source samples, frames 0 and 1 in
// both channels. main fills one global sequence before any benchmark runs, and all three report
// the same kReadBytes per iteration. Taking at most twice the conversion loop's time thus means
// reaching at least half its bytes per second.
constexpr int kSide = 2048, kChannels = 2, kFrames = 3, kAveraged = 2;
constexpr std::int64_t kPixels = std::int64_t(kSide) * kSide;
// Both channels of the averaged frames.
constexpr std::int64_t kReadBytes = kPixels * 2 * kChannels * kAveraged;

// The benchmarks dereference this without a check, so setUp has to run first.
std::unique_ptr<SeqImage> gSeq;

void setUp()
{
    gSeq = std::make_unique<SeqImage>();
    if (gSeq->setupFormat({1, 1}, 2, kSide, kSide, kChannels, kFrames, 1) != 0)
        std::abort();
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (int c = 0; c < kChannels; ++c) {
            auto* p = static_cast<std::uint16_t*>(gSeq->frameData(f, c, 0, 0));
            // The product is 64 bits wide and the final cast keeps the low 16 bits: pixel 1 gives
            // 100 + 632 = 732, while pixel 104 gives 65918, which wraps to 382.
            for (std::int64_t i = 0; i < kPixels; ++i)
                p[i] = std::uint16_t(100 + ((i * 2654435761u + std::uint64_t(f * 7 + c)) >> 22));
        }
    gSeq->ratioParams.ratioMode = 4;
    gSeq->averageCount = kAveraged;
}

void memcpyOfTheRegion(benchmark::State& state)
{
    // Holds one plane of 8388608 bytes, and the four copies of an iteration overwrite each other.
    std::vector<std::uint8_t> out(std::size_t(kReadBytes / kAveraged / kChannels));
    for (auto _ : state)
        for (std::int64_t f = 0; f < kAveraged; ++f)
            for (int c = 0; c < kChannels; ++c) {
                std::memcpy(out.data(), gSeq->frameData(f, c, 0, 0), out.size());
                // Without this the compiler could drop copies whose result is overwritten by the
                // next.
                benchmark::ClobberMemory();
            }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kReadBytes);
}

void floatConversionLoop(benchmark::State& state)
{
    std::vector<float> out(static_cast<std::size_t>(kPixels));
    for (auto _ : state)
        for (std::int64_t f = 0; f < kAveraged; ++f)
            for (int c = 0; c < kChannels; ++c) {
                const auto* p = static_cast<const std::uint16_t*>(gSeq->frameData(f, c, 0, 0));
                for (std::int64_t i = 0; i < kPixels; ++i)
                    out[std::size_t(i)] = float(p[i]);
                // Exposes the buffer so that ClobberMemory forces each plane's floats to be
                // stored.
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kReadBytes);
}

void ratioWithAveraging(benchmark::State& state)
{
    heapT<float> out;
    for (auto _ : state) {
        // A failed call would be timed as a fast one, so it ends the program.
        if (gSeq->getRegionPixels(3, 0, 0, 0, out, nullptr, nullptr) != 0)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    // Charges the source bytes, not the floats produced.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kReadBytes);
}

BENCHMARK(memcpyOfTheRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(floatConversionLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ratioWithAveraging)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The BENCHMARK lines only register functions before main; they run inside runBenchmarks,
    // after the sequence exists.
    setUp();
    return runBenchmarks(argc, argv, "memcpy and a float conversion of the bytes read (both channels of both "
                                     "averaged frames), one thread");
}
