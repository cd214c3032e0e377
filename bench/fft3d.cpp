// The complex FFT cube: the own radix-2 transform of 256 x 256 x 64 (forward
// then inverse) next to FFTW's complex 3-D plan of the same cube, made once
// (estimated as the program plans, and measured) and run forward and backward
// on all threads, and next to scipy.fft's pair of the same cube; the direct DFT path of
// 250 x 250 x 60 (forward only); ten Richardson-Lucy iterations on
// 512 x 512 x 64 next to 20 FFTW r2c + c2r pairs of the same volume (the two
// convolutions of each iteration) with plans made once.
#include "numeric/KVfftwf.h"
#include "numeric/fft3d.h"
#include "numeric/fftMagnitudes.h"
#include "platform/dispatch.h"

#include "bench/benchMain.h"

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

void fillCube(fft3dT<float>& c)
{
    for (std::int64_t i = 0; i < c.count(); ++i)
        c.data()[i] = {float(std::sin(double(i) * 0.001)), 0};
}

void BM_OwnRadix2Cube(benchmark::State& state)
{
    fft3dT<float> c(256, 256, 64, false);
    fillCube(c);
    for (auto _ : state) {
        c.transform(true);
        c.transform(false);
        benchmark::DoNotOptimize(c.data());
    }
}

// FFTW's pair of the same cube; argument 0: plans estimated (as the program
// makes them), 1: plans measured (FFTW_MEASURE, made before the timing).
void BM_FftwCubeBaseline(benchmark::State& state)
{
    KVfftwf::setupThreads();
    fft3dT<float> c(256, 256, 64, false);
    auto* p = reinterpret_cast<fftwf_complex*>(c.data());
    const unsigned flags = state.range(0) == 1 ? FFTW_MEASURE : FFTW_ESTIMATE;
    state.SetLabel(state.range(0) == 1 ? "measured plans" : "estimated plans");
    fftwf_plan f, b;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_plan_with_nthreads(kv::dispatch::concurrency());
        f = fftwf_plan_dft_3d(64, 256, 256, p, p, FFTW_FORWARD, flags);
        b = fftwf_plan_dft_3d(64, 256, 256, p, p, FFTW_BACKWARD, flags);
        fftwf_plan_with_nthreads(1);
    }
    fillCube(c);  // measuring overwrites the array
    for (auto _ : state) {
        fftwf_execute(f);
        fftwf_execute(b);
        c.scaleByInverse(c.count());
        benchmark::DoNotOptimize(c.data());
    }
    std::lock_guard<std::mutex> hold(fftwPlannerLock());
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(b);
}

// scipy.fft's forward and inverse transform of the same cube in single
// precision on all cores, three rounds timed inside Python (without the
// interpreter's start), each round a figure.
void BM_ScipyCubeBaseline(benchmark::State& state)
{
    static const std::vector<double> rounds = [] {
        std::vector<double> r;
        std::istringstream out(commandOutput(
            "/usr/bin/python3 -c 'import time, numpy as np, scipy.fft as F\n"
            "c = np.sin(np.arange(64 * 256 * 256) * 0.001).astype(np.complex64).reshape(64, 256, 256)\n"
            "for _ in range(3):\n"
            "    t = time.perf_counter(); a = F.ifftn(F.fftn(c, workers=-1), workers=-1)\n"
            "    print(time.perf_counter() - t)\n' 2>/dev/null"));
        for (double t; out >> t;)
            r.push_back(t);
        return r;
    }();
    if (rounds.empty()) {
        state.SkipWithError("scipy.fft could not run (python3-scipy?)");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(rounds[i++ % rounds.size()]);
}

void BM_OwnDirectDftCube(benchmark::State& state)
{
    fft3dT<float> c(250, 250, 60, false);
    fillCube(c);
    for (auto _ : state) {
        c.transform(true);
        benchmark::DoNotOptimize(c.data());
    }
}

void BM_RichardsonLucyTenIterations(benchmark::State& state)
{
    KVfftwf::setupThreads();
    const KVfftwf::Size s{512, 512, 64};
    heapT<float> observed(s.count(), false), psf(s.count(), true), result(s.count(), false);
    for (std::int64_t i = 0; i < s.count(); ++i)
        observed.data()[i] = 1 + float(i % 97);
    psf.data()[0] = 0.5f;
    psf.data()[1] = psf.data()[511] = 0.25f;
    for (auto _ : state) {
        KVfftwf().richardsonLucy(result, observed, psf, s, 10);
        benchmark::DoNotOptimize(result.data());
    }
}

void BM_FftwPairsBaseline(benchmark::State& state)
{
    KVfftwf::setupThreads();
    const std::int64_t n = 512 * 512 * 64, half = 64 * 512 * 257;
    float* real = fftwf_alloc_real(std::size_t(n));
    fftwf_complex* cpx = fftwf_alloc_complex(std::size_t(half));
    for (std::int64_t i = 0; i < n; ++i)
        real[i] = 1 + float(i % 97);
    fftwf_plan f, b;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_plan_with_nthreads(kv::dispatch::concurrency());
        f = fftwf_plan_dft_r2c_3d(64, 512, 512, real, cpx, FFTW_ESTIMATE);
        b = fftwf_plan_dft_c2r_3d(64, 512, 512, cpx, real, FFTW_ESTIMATE);
        fftwf_plan_with_nthreads(1);
    }
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            fftwf_execute(f);
            fftwf_execute(b);
        }
        benchmark::DoNotOptimize(real);
    }
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_destroy_plan(f);
        fftwf_destroy_plan(b);
    }
    fftwf_free(real);
    fftwf_free(cpx);
}

}  // namespace

BENCHMARK(BM_OwnRadix2Cube)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftwCubeBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScipyCubeBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_OwnDirectDftCube)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RichardsonLucyTenIterations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FftwPairsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "FFTW plans of the same volumes made once in this run, on all threads "
                         "(radix-2 cube: forward + inverse against FFTW's complex pair; "
                         "Richardson-Lucy: 10 iterations against 20 r2c + c2r pairs)");
}
