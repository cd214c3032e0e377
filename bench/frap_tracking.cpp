// The FRAP and tracking kernels against their baselines in the same run: the
// area FRAP simulation of a 64 x 64-block image of 100 frames with 16 sub-steps
// against a memcpy of 64 x 64 x 100 x 16 doubles; the line FRAP model (1001
// grid points, 1000 sub-steps, 50 rows) against a plain 3-point stencil of the
// same size; 90 rotated 20 x 20 templates matched on a 512 x 512 frame against
// 90 OpenCV matchTemplate calls.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/frap/FrapFit.h"
#include "analysis/frap/LineFrapFit.h"
#include "analysis/tracking/bacteria/BacteriaTracker.h"
#include "bench/benchMain.h"
#include "image/sequence/SeqImage.h"

namespace {

constexpr int kBlocks = 64, kFrames = 100, kSubSteps = 16;

struct BlockImage {
    SeqImage image;
    FrapWork work;
    BlockImage()
    {
        image.setupFormat({8, 8}, kPixelFloat, kBlocks, kBlocks, 1, kFrames, 1);
        for (int f = 0; f < kFrames; ++f) {
            auto* p = static_cast<float*>(image.frameData(f, 0, 0, 0));
            for (int i = 0; i < kBlocks * kBlocks; ++i)
                p[i] = f == 0 ? 1000.0f + float(i % 7) : 200.0f + float((i * 31 + f * 17) % 400);
        }
        work.allocate(kBlocks * kBlocks);
    }
};

void BM_SimulateFrapRecovery(benchmark::State& state)
{
    static BlockImage b;
    for (auto _ : state)
        benchmark::DoNotOptimize(simulateFrapRecovery(b.image, nullptr, kSubSteps, b.work, 0.05, 1, 30));
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBlocks) * kBlocks * kFrames * kSubSteps * 8);
}

void BM_MemcpyOfTheSimulatedDoubles(benchmark::State& state)
{
    const std::size_t n = std::size_t(kBlocks) * kBlocks * kFrames * kSubSteps;
    std::vector<double> a(n, 1.0), c(n, 0.0);
    for (auto _ : state) {
        std::memcpy(c.data(), a.data(), n * sizeof(double));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(n * sizeof(double)));
}

constexpr int kPoints = 1001, kSteps = 1000, kRows = 50;

void BM_LineFrapSimulate(benchmark::State& state)
{
    LineFRAPfitJob job;
    job.data = matTb<double>(kPoints, kRows, false);
    for (int k = 0; k < kRows; ++k)
        for (int j = 0; j < kPoints; ++j)
            job.data.data()[k * kPoints + j] = k == 1 ? 100 - 80 * std::exp(-double((j - 500) * (j - 500)) / 4000.0) : 100;
    job.rowTimes.allocate(kRows, true);
    for (int k = 0; k < kRows; ++k)
        *job.rowTimes.at(k) = 100.0 * k;
    job.method = 2;
    job.timeDivision = kSteps;
    job.xDivision = 1;
    for (auto _ : state) {
        job.simulate(0.5, 0.1);
        benchmark::DoNotOptimize(job.model.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kRows - 2) * kSteps * kPoints);
}

void BM_PlainThreePointStencil(benchmark::State& state)
{
    std::vector<double> u(kPoints, 100.0), f(kPoints, 0.0);
    u[500] = 20;
    for (auto _ : state) {
        for (int row = 2; row < kRows; ++row)
            for (int s = 0; s < kSteps; ++s) {
                for (int i = 0; i + 1 < kPoints; ++i)
                    f[std::size_t(i)] = 0.01 * (u[std::size_t(i + 1)] - u[std::size_t(i)]);
                for (int i = 1; i + 1 < kPoints; ++i)
                    u[std::size_t(i)] = (u[std::size_t(i)] + f[std::size_t(i)] - f[std::size_t(i - 1)]) * 0.9999;
            }
        benchmark::DoNotOptimize(u.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kRows - 2) * kSteps * kPoints);
}

constexpr int kFrame = 512, kSize = 20;

struct Matching {
    std::vector<float> frame;
    BacteriaTracker::Template templ;
    std::vector<cv::Mat> cvTemplates;
    Matching() : frame(std::size_t(kFrame) * kFrame)
    {
        for (int y = 0; y < kFrame; ++y)
            for (int x = 0; x < kFrame; ++x)
                frame[std::size_t(y * kFrame + x)] = float(100 + 50 * std::sin(x * 0.3) * std::cos(y * 0.21) + (x * y) % 7);
        templ.size = kSize;
        templ.averagedTemplate = matTb<double>(kSize, kSize, false);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                templ.averagedTemplate.data()[y * kSize + x] = frame[std::size_t((y + 100) * kFrame + x + 200)];
        templ.buildRotations(2);
        for (std::int64_t k = 0; k < templ.rotatedTemplateBattery.count(); ++k) {
            cv::Mat t(kSize, kSize, CV_32F);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    t.at<float>(y, x) = float(templ.rotatedTemplateBattery.at(k)->data()[y * kSize + x]);
            cvTemplates.push_back(t);
        }
    }
};

Matching& matching()
{
    static Matching m;
    return m;
}

void BM_MatchNinetyRotatedTemplates(benchmark::State& state)
{
    Matching& m = matching();
    matTb<double> map;
    for (auto _ : state) {
        m.templ.matchFrame(false, 2, m.frame.data(), kFrame, kFrame, 0, 0, kFrame, map);
        benchmark::DoNotOptimize(map.data());
    }
    state.counters["templates"] = double(m.templ.rotatedTemplateBattery.count());
}

void BM_OpenCVMatchTemplateNinetyCalls(benchmark::State& state)
{
    Matching& m = matching();
    const cv::Mat image(kFrame, kFrame, CV_32F, m.frame.data());
    cv::Mat result, best;
    for (auto _ : state) {
        for (const cv::Mat& t : m.cvTemplates) {
            cv::matchTemplate(image, t, result, cv::TM_CCOEFF_NORMED);
            if (best.empty())
                best = result.clone();
            else
                cv::max(best, result, best);
        }
        benchmark::DoNotOptimize(best.data);
    }
}

} // namespace

BENCHMARK(BM_SimulateFrapRecovery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheSimulatedDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineFrapSimulate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainThreePointStencil)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchNinetyRotatedTemplates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenCVMatchTemplateNinetyCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "memcpy of the simulated doubles; a plain 3-point stencil of the same size; OpenCV "
                         "matchTemplate (TM_CCOEFF_NORMED) with each of the 90 rotated templates");
}
