// The image filter kernels over a stack of 2048 x 2048 16-bit frames: the 3 x 3
// smoothing (kind 0), the 3 x 3 median (kind 8), the box smoothing with a 3 x 3
// and a 31 x 31 window (kind 12: the cost should not depend on the window), the
// edge-preserving smoothing (kind 13) and the wavelet filter (kind 14), each on
// all cores and, for the 3 x 3 smoothing, on one thread; the lowest-N mean with
// a 15 x 15 window and N = 1; the 5-tap Gaussian of one frame on one thread.
// Baselines: a memcpy of the same frames, and OpenCV's filter2D, medianBlur
// and boxFilter on the same frames on all cores and its GaussianBlur of the
// same frame on one thread, in the same process.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "processing/imageFilterKernels.h"
#include "numeric/gaussianFilter2D.h"
#include "numeric/lowestNMean.h"
#include "platform/dispatch.h"

#include "bench/benchMain.h"

#include <cstring>
#include <random>

#include <tbb/global_control.h>
#include <vector>

namespace {

constexpr int kSide = 2048;
constexpr int kFrames = 100;
constexpr std::int64_t kPlane = std::int64_t(kSide) * kSide;

const std::vector<std::uint16_t>& frames()
{
    static const std::vector<std::uint16_t> data = [] {
        std::vector<std::uint16_t> v(std::size_t(kPlane * kFrames));
        std::mt19937 rng(81);
        for (auto& x : v)
            x = std::uint16_t(rng() & 0x0fff);
        return v;
    }();
    return data;
}

std::vector<std::uint16_t>& output()
{
    static std::vector<std::uint16_t> out(std::size_t(kPlane * kFrames));
    return out;
}

template <class F>
void overFrames(benchmark::State& state, bool parallel, F&& kernel)
{
    const std::uint16_t* in = frames().data();
    std::uint16_t* out = output().data();
    for (auto _ : state) {
        if (parallel) {
            kv::dispatch::parallelFor(kFrames, [&](std::size_t b, std::size_t e) {
                for (std::size_t f = b; f < e; ++f)
                    kernel(in + f * kPlane, out + f * kPlane);
            });
        } else {
            for (std::size_t f = 0; f < kFrames; ++f)
                kernel(in + f * kPlane, out + f * kPlane);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kPlane * kFrames * 2);
}

const Kernel3x3 kSmooth{{1, 1, 1, 1, 4, 1, 1, 1, 1}};

void BM_Memcpy(benchmark::State& state)
{
    overFrames(state, true, [](const std::uint16_t* in, std::uint16_t* out) {
        std::memcpy(out, in, std::size_t(kPlane) * 2);
    });
}
void BM_Smooth3x3(benchmark::State& state)
{
    // argument 1: one thread, 0: all cores, as in the other benchmarks
    overFrames(state, state.range(0) == 0, [](const std::uint16_t* in, std::uint16_t* out) {
        convolve3x3<std::uint16_t>(in, 1, kPlane * 2, out, kSide, kSide, kSide, kSmooth, 12);
    });
}
void BM_Median3x3(benchmark::State& state)
{
    overFrames(state, true, [](const std::uint16_t* in, std::uint16_t* out) {
        rankFilter3x3<std::uint16_t>(in, 1, kPlane * 2, out, kSide, kSide, kSide, true, false);
    });
}
void BM_Box(benchmark::State& state)
{
    const int n = int(state.range(0));
    overFrames(state, true, [n](const std::uint16_t* in, std::uint16_t* out) {
        smoothNxN<std::uint16_t>(in, 1, kPlane * 2, out, kSide, kSide, kSide, n, n);
    });
}
void BM_EdgePreserving(benchmark::State& state)
{
    overFrames(state, true, [](const std::uint16_t* in, std::uint16_t* out) {
        edgePreservingSmooth<std::uint16_t>(in, 1, kPlane * 2, out, kSide, kSide, kSide);
    });
}
void BM_Wavelet(benchmark::State& state)
{
    const WaveletParams low{0, 0, 0, 16, 0};
    overFrames(state, true, [&](const std::uint16_t* in, std::uint16_t* out) {
        waveletFilter<std::uint16_t>(in, 1, kPlane * 2, out, kSide, kSide, kSide, low);
    });
}
// The OpenCV counterparts, one thread per frame as above.
cv::Mat frameMat(const std::uint16_t* p)
{
    return cv::Mat(kSide, kSide, CV_16U, const_cast<std::uint16_t*>(p));
}
void BM_OpenCvFilter2D(benchmark::State& state)
{
    cv::setNumThreads(0);
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, 4, 1, 1, 1, 1) / 12.0f;
    overFrames(state, true, [&](const std::uint16_t* in, std::uint16_t* out) {
        cv::Mat o = frameMat(out);
        cv::filter2D(frameMat(in), o, CV_16U, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    });
}
void BM_OpenCvMedian3(benchmark::State& state)
{
    cv::setNumThreads(0);
    overFrames(state, true, [](const std::uint16_t* in, std::uint16_t* out) {
        cv::Mat o = frameMat(out);
        cv::medianBlur(frameMat(in), o, 3);
    });
}
void BM_OpenCvBox(benchmark::State& state)
{
    cv::setNumThreads(0);
    const int n = int(state.range(0));
    overFrames(state, true, [n](const std::uint16_t* in, std::uint16_t* out) {
        cv::Mat o = frameMat(out);
        cv::boxFilter(frameMat(in), o, CV_16U, cv::Size(n, n));
    });
}
// The 5-tap Gaussian of one 2048 x 2048 frame on one thread, and OpenCV's
// GaussianBlur of the same frame with the same taps on one thread.
void BM_Gaussian5(benchmark::State& state)
{
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    matT<std::uint16_t> in(const_cast<std::uint16_t*>(frames().data()), kSide, kSide);
    matT<std::uint16_t> out(output().data(), kSide, kSide);
    for (auto _ : state) {
        gaussianFilter2D<std::uint16_t>(in, out, 5, 1, -1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPlane * 2);
}
void BM_OpenCvGaussian5(benchmark::State& state)
{
    cv::setNumThreads(0);
    const double sigma = 5 * 0.3535533905932738;
    for (auto _ : state) {
        cv::Mat o = frameMat(output().data());
        cv::GaussianBlur(frameMat(frames().data()), o, cv::Size(5, 5), sigma, sigma, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(o.data);
    }
    state.SetBytesProcessed(state.iterations() * kPlane * 2);
}
void BM_LowestN15(benchmark::State& state)
{
    std::vector<float> out(static_cast<std::size_t>(kPlane));
    for (auto _ : state) {
        lowestNMean<std::uint16_t>(frames().data(), 1, 0, out.data(), kSide, kSide, kSide, 15, 15, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPlane * 2);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smooth3x3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Box)->Arg(3)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EdgePreserving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wavelet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvFilter2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvMedian3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvBox)->Arg(3)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvGaussian5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LowestN15)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "memcpy of the same 100 frames of 2048 x 2048 16-bit pixels on all cores");
}
