// Per-pixel bleach fits of a sweep: 100,000 pixels of 40 frames each fitted
// with the offset exponential c + a e^(b t) (fitting-core model 2), on all
// processors against one job, and one fit by the fitting core's own
// Levenberg-Marquardt loop against ALGLIB's lsfit path on the same data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/benchMain.h"
#include "containers/vecT.h"
#include "numeric/curveFit.h"
#include "processing/HighImage.h"

namespace {

constexpr std::int64_t kPixels = 100000, kFrames = 40;

// Indexed planes[frame][pixel], so one pixel's time course is spread over 40 vectors. values holds
// raw pointers into planes, which must therefore keep its buffers for as long as values is used.
struct Data {
    std::vector<std::vector<float>> planes;
    std::vector<const float*> values;
    std::vector<double> times;
    Data()
    {
        planes.assign(kFrames, std::vector<float>(kPixels));
        for (std::int64_t i = 0; i < kFrames; ++i) {
            times.push_back(25.0 * double(i));  // ms
            for (std::int64_t k = 0; k < kPixels; ++k) {
                // The model's b is -1 / tau, with tau from 300 to 510 ms in a sweep whose last
                // frame is at 975 ms; the noise is a whole number from -6 to 6. Pixel 0 in frame 0
                // gives 50 + 400 - 6 = 444.
                const double c = 50 + k % 11, a = 400 + k % 97, tau = 300 + k % 211;
                const double noise = double((k * 7919 + i * 104729) % 13) - 6;
                planes[std::size_t(i)][std::size_t(k)] = float(c + a * std::exp(-times.back() / tau) + noise);
            }
        }
        for (auto& p : planes)
            values.push_back(p.data());
    }
};

Data& data()
{
    // Built on the first call; the benchmarks call this ahead of their timed loops, so filling the
    // planes is not timed.
    static Data d;
    return d;
}

void runPixelFits(benchmark::State& state, int jobs)
{
    Data& d = data();
    std::vector<unsigned char> valid(kPixels);
    std::vector<float> p0(kPixels), p1(kPixels), p2(kPixels);
    HighImage::jobCountOverride = jobs;
    for (auto _ : state)
        HighImage::fitPixels(3, kPixels, d.values, d.times, valid.data(), p0.data(), p1.data(), p2.data());
    // The override is shared by later fits too, so a one-job setting left here would carry over to
    // them.
    HighImage::jobCountOverride = 0;
    // The passes share one flag array, so this is the outcome after the last pass, and a pixel
    // count as long as a flag is 0 or 1.
    std::int64_t ok = 0;
    for (unsigned char v : valid)
        ok += v;
    state.counters["fitted"] = double(ok);
    state.counters["jobs"] = jobs > 0 ? jobs : HighImage::processorCount();
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_PixelFitsAllProcessors(benchmark::State& state) { runPixelFits(state, 0); }
void BM_PixelFitsOneJob(benchmark::State& state) { runPixelFits(state, 1); }

// One pixel's samples.
void samples(std::int64_t k, std::vector<double>& y)
{
    Data& d = data();
    y.resize(kFrames);
    // Gathers one value from each plane and widens it to double; both single-fit benchmarks
    // include this copy in their time.
    for (std::int64_t i = 0; i < kFrames; ++i)
        y[std::size_t(i)] = d.planes[std::size_t(i)][std::size_t(k)];
}

// The fits take pixels 0 to 1999, so this must not exceed kPixels or samples would read past the
// planes.
constexpr std::int64_t kLibraryFits = 2000;

void BM_CoreFitsModel2(benchmark::State& state)
{
    Data& d = data();
    std::vector<double> y;
    std::int64_t ok = 0;
    for (auto _ : state)
        for (std::int64_t k = 0; k < kLibraryFits; ++k) {
            samples(k, y);
            // Set anew for each pixel, so no fit starts from the parameters of the pixel before.
            double p[3] = {0, 0, 0};
            ok += fitCurve(d.times.data(), y.data(), kFrames, p, 2, 1) == 0;
        }
    state.counters["fitted"] = double(ok) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kLibraryFits);
}

void BM_AlglibFitsModel2(benchmark::State& state)
{
    Data& d = data();
    std::vector<double> y;
    std::int64_t ok = 0;
    for (auto _ : state)
        for (std::int64_t k = 0; k < kLibraryFits; ++k) {
            samples(k, y);
            double p[3] = {0, 0, 0};
            vecT<double> xs(d.times.data(), kFrames), ys(y.data(), kFrames);
            // The start values are guessed inside the timed loop, so the ALGLIB figure includes
            // the guess.
            guessExponentialStart(2, xs, ys, p);
            ok += fitCurveLsfit(d.times.data(), y.data(), nullptr, kFrames, p, modelExpOffset, 3, nullptr, nullptr,
                                nullptr, nullptr, 100, nullptr, nullptr) == 0;
        }
    // ok adds up over all iterations; the division gives the successful fits per pass, at most
    // 2000.
    state.counters["fitted"] = double(ok) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kLibraryFits);
}

} // namespace

// Real time, because the CPU time of the main thread would leave out work done by jobs on other
// threads.
BENCHMARK(BM_PixelFitsAllProcessors)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PixelFitsOneJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CoreFitsModel2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AlglibFitsModel2)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "one job (one thread) for the per-pixel fits; ALGLIB lsfit (100 iterations, start values "
                         "from the same guess) for the fitting core");
}
