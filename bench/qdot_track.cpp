// The QDot tracker on a movie of 200 frames of 512 x 512 pixels with 1,000
// diffusing spots each: the whole run (detection and linking), and the
// linking alone on the spots the run detected, next to FFTW's forward and
// inverse complex transform of one padded 1024 x 1024 frame for each of the
// 200 frames (split arrays, plans made once, as the tracker's workspace runs).
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "bench/benchMain.h"
#include "image/sequence/SeqImageTracker.h"
#include "numeric/fftMagnitudes.h"

namespace {

constexpr int kSide = 512, kFrames = 200, kSpots = 1000, kPadded = 1024;

struct Movie {
    SeqImageTracker seq;
    Movie()
    {
        seq.setupFormat({1, 1}, kPixelU16, kSide, kSide, 1, kFrames, 1);
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> where(8, kSide - 8);
        std::normal_distribution<double> step(0, 0.4);
        std::vector<double> x(kSpots), y(kSpots);
        for (int i = 0; i < kSpots; ++i)
            x[std::size_t(i)] = where(gen), y[std::size_t(i)] = where(gen);
        std::vector<double> img(std::size_t(kSide) * kSide);
        for (int f = 0; f < kFrames; ++f) {
            std::fill(img.begin(), img.end(), 100.0);
            for (int i = 0; i < kSpots; ++i) {
                double& sx = x[std::size_t(i)];
                double& sy = y[std::size_t(i)];
                sx = std::clamp(sx + step(gen), 4.0, kSide - 4.0);
                sy = std::clamp(sy + step(gen), 4.0, kSide - 4.0);
                for (int r = int(sy) - 3; r <= int(sy) + 3; ++r)
                    for (int c = int(sx) - 3; c <= int(sx) + 3; ++c) {
                        const double dx = c + 0.5 - sx, dy = r + 0.5 - sy;
                        img[std::size_t(r) * kSide + std::size_t(c)] += 500 * std::exp(-(dx * dx + dy * dy) / 2.4);
                    }
            }
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (std::size_t k = 0; k < img.size(); ++k)
                p[k] = std::uint16_t(std::poisson_distribution<int>(img[k])(gen));
        }
    }
};

Movie& movie()
{
    static Movie m;
    return m;
}

void BM_QdotTrack(benchmark::State& state)
{
    Movie& m = movie();
    std::int64_t tracks = 0;
    for (auto _ : state) {
        QDotTrackerT result(&m.seq);
        QDotEngineT engine;
        benchmark::DoNotOptimize(engine.track(m.seq, result));
        tracks = result.spots.count();
    }
    state.counters["tracks"] = double(tracks);
}

void BM_QdotLinkingAlone(benchmark::State& state)
{
    Movie& m = movie();
    // the spots of every frame, detected once
    QDotTrackerT result(&m.seq);
    QDotEngineT engine;
    engine.parameters = &result.param;
    engine.setup(m.seq, result);
    std::vector<std::unique_ptr<PlanT>> plans;
    std::vector<PlanT*> at;
    for (int f = 0; f < kFrames; ++f) {
        readFrameAsFloat(m.seq, engine.frame, f, 0, 0, 0);
        plans.push_back(std::make_unique<PlanT>());
        engine.detectSpots(result.param.threshold, f, *plans.back());
        at.push_back(plans.back().get());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qdotLinkTracks(at, kSide, kSide, result));
    state.counters["tracks"] = double(result.spots.count());
}

void BM_FftwPaddedFramePairs(benchmark::State& state)
{
    const std::size_t n = std::size_t(kPadded) * kPadded;
    std::vector<float> ri(n), ii(n), ro(n), io(n);
    fftwf_plan forward, inverse;
    {
        // split plans run on the arrays they were made for: one per direction
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_iodim dims[2] = {{kPadded, kPadded, kPadded}, {kPadded, 1, 1}};
        forward = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, ri.data(), ii.data(), ro.data(), io.data(),
                                            FFTW_ESTIMATE);
        inverse = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, io.data(), ro.data(), ii.data(), ri.data(),
                                            FFTW_ESTIMATE);
    }
    for (std::size_t k = 0; k < n; ++k)
        ri[k] = float(k % 977);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            fftwf_execute(forward);
            fftwf_execute(inverse);
        }
        benchmark::DoNotOptimize(ri.data());
    }
    std::lock_guard<std::mutex> hold(fftwPlannerLock());
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
}

}  // namespace

BENCHMARK(BM_QdotTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QdotLinkingAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FftwPaddedFramePairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "FFTW forward and inverse split-complex transform of one padded 1024 x 1024 frame for "
                         "each of the 200 frames (goal: the run <= 6x, the linking alone <= 1x)");
}
