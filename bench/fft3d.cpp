// The complex FFT cube of 256 x 256 x 64 (forward then inverse) on the
// program's FFTW plans, once they are measured (the program measures them in
// the background and keeps the wisdom: here in a scratch file of the run, a
// first start, or with KD_BENCH_FFTW_WISDOM in a file kept across runs, a later
// start; waited for before the timing; the label says which), and on its own
// radix-2 transform, next to FFTW's complex 3-D plan of the same cube made once
// (estimated, and measured) and run forward and backward on all threads, and
// next to scipy.fft's pair of the same cube on all cores; the cube of 250 x 250
// x 60 (forward only) on FFTW and on the own direct DFT; ten Richardson-Lucy
// iterations on 512 x 512 x 64 (measured plans, as above) next to 20 FFTW r2c +
// c2r pairs of the same volume (the two convolutions of each iteration) with
// plans made once (estimated, and measured) on all threads, and next to
// scipy.fft's 20 rfftn + irfftn pairs of the same single-precision volume on
// all cores.
//
// What is compared: the same transforms of the same volumes on all cores on
// both sides; the iterations' element-wise steps come on top of the
// baselines' transforms.
#include "numeric/KVfftwf.h"
#include "numeric/fft3d.h"
#include "numeric/fftwPlans.h"
#include "numeric/fftMagnitudes.h"
#include "platform/dispatch.h"

#include "bench/benchMain.h"

#include <fftw3.h>

#include <cmath>
#include <functional>
#include <string>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

void fillCube(fft3dT<float>& c)
{
    for (std::int64_t i = 0; i < c.count(); ++i)
        c.data()[i] = {float(std::sin(double(i) * 0.001)), 0};
}

// The wisdom file of the program's plans. The program keeps its wisdom from
// one start to the next, so a user meets the plans measured once: with
// KD_BENCH_FFTW_WISDOM naming a file, that file is read and kept across runs
// of the bench as the program keeps its own; without it, a scratch file of
// this run, measured afresh and removed at exit (a first start).
bool wisdomKept()
{
    const char* kept = std::getenv("KD_BENCH_FFTW_WISDOM");
    return kept && *kept;
}

const std::string& wisdomFile()
{
    static const std::string path =
        wisdomKept() ? std::string(std::getenv("KD_BENCH_FFTW_WISDOM")) : benchTempFile("fftw_wisdom");
    return path;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// Measuring on: the program's plans are made at their first use, from the
// wisdom file where it has them, else measured in the background and waited
// for. Answers where the timed plans came from, for the label: the program
// saves its wisdom only after a measurement, so an unchanged file means that
// every plan came from it.
std::string measuredPlansOf(const std::function<void()>& firstUse)
{
    fftwPlans::useWisdomFile(wisdomFile());
    const std::string before = fileText(wisdomFile());
    firstUse();
    fftwPlans::waitForMeasurements();
    if (!before.empty() && fileText(wisdomFile()) == before)
        return "plans from kept wisdom";
    return wisdomKept() ? "plans measured in this run, kept" : "plans measured in this run";
}

// Argument 0: the program's FFTW plans; 1: its own radix-2 transform.
void BM_ProgramCube(benchmark::State& state)
{
    fft3dT<float> c(256, 256, 64, false);
    c.usePlatformFFT = state.range(0) == 0;
    state.SetLabel("own radix-2");
    fillCube(c);
    if (c.usePlatformFFT)
        state.SetLabel("FFTW " + measuredPlansOf([&] {
                           c.transform(true);
                           c.transform(false);
                       }));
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

// Runs a Python body that prints the seconds of each of its rounds, and
// reports them as the iterations' times. Run again in every repetition: the
// figures are that repetition's own, beside the program's of the same one.
void pythonRounds(benchmark::State& state, const std::string& body)
{
    std::vector<double> rounds;
    std::istringstream out(
        commandOutput("/usr/bin/python3 -c 'import time, numpy as np, scipy.fft as F\n" + body + "' 2>/dev/null"));
    for (double t; out >> t;)
        rounds.push_back(t);
    if (rounds.empty()) {
        state.SkipWithError("scipy.fft could not run (python3-scipy?)");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(rounds[i++ % rounds.size()]);
}

// scipy.fft's forward and inverse transform of the same cube in single
// precision on all cores, three rounds timed inside Python (without the
// interpreter's start), each round a figure.
void BM_ScipyCubeBaseline(benchmark::State& state)
{
    pythonRounds(state,
                 "c = np.sin(np.arange(64 * 256 * 256) * 0.001).astype(np.complex64).reshape(64, 256, 256)\n"
                 "for _ in range(3):\n"
                 "    t = time.perf_counter(); a = F.ifftn(F.fftn(c, workers=-1), workers=-1)\n"
                 "    print(time.perf_counter() - t)\n");
}

// Argument 0: the program's FFTW plans; 1: its own direct DFT.
void BM_ProgramCubeOtherSizes(benchmark::State& state)
{
    fft3dT<float> c(250, 250, 60, false);
    c.usePlatformFFT = state.range(0) == 0;
    state.SetLabel("own direct DFT");
    if (c.usePlatformFFT)
        state.SetLabel("FFTW " + measuredPlansOf([&] { c.transform(true); }));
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
    const std::string origin = measuredPlansOf([&] { KVfftwf().richardsonLucy(result, observed, psf, s, 1); });
    // Which plans were timed: runs of the bench in other processes compare by it.
    state.SetLabel(origin + ": " + KVfftwf::planSummary(s));
    for (auto _ : state) {
        KVfftwf().richardsonLucy(result, observed, psf, s, 10);
        benchmark::DoNotOptimize(result.data());
    }
}

// Argument 0: plans estimated; 1: measured (made before the timing). Where
// the run has read or measured wisdom of the same transform before, FFTW's
// planner takes that plan for either: the label's digests say which ran.
void BM_FftwPairsBaseline(benchmark::State& state)
{
    KVfftwf::setupThreads();
    const unsigned flags = state.range(0) == 1 ? FFTW_MEASURE : FFTW_ESTIMATE;
    const std::int64_t n = 512 * 512 * 64, half = 64 * 512 * 257;
    float* real = fftwf_alloc_real(std::size_t(n));
    fftwf_complex* cpx = fftwf_alloc_complex(std::size_t(half));
    for (std::int64_t i = 0; i < n; ++i)
        real[i] = 1 + float(i % 97);
    fftwf_plan f, b;
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_plan_with_nthreads(kv::dispatch::concurrency());
        f = fftwf_plan_dft_r2c_3d(64, 512, 512, real, cpx, flags);
        b = fftwf_plan_dft_c2r_3d(64, 512, 512, cpx, real, flags);
        fftwf_plan_with_nthreads(1);
    }
    for (std::int64_t i = 0; i < n; ++i)
        real[i] = 1 + float(i % 97);  // measuring overwrites the array
    {
        // Which plans were timed, as the program's label says it (the planner
        // takes wisdom of the same transform read or measured earlier in the run).
        const fftwPlans::PlanPtr forward = std::make_shared<const fftwPlans::Plan>(f, flags == FFTW_MEASURE),
                                 inverse = std::make_shared<const fftwPlans::Plan>(b, flags == FFTW_MEASURE);
        state.SetLabel("r2c " + fftwPlans::describe(forward) + ", c2r " + fftwPlans::describe(inverse));
        for (auto _ : state) {
            for (int i = 0; i < 20; ++i) {
                fftwf_execute(f);
                fftwf_execute(b);
            }
            benchmark::DoNotOptimize(real);
        }
    }  // the plans are destroyed here
    fftwf_free(real);
    fftwf_free(cpx);
}

// scipy.fft's 20 rfftn + irfftn pairs of the same single-precision volume on
// all cores, three rounds timed inside Python, each round a figure.
void BM_ScipyPairsBaseline(benchmark::State& state)
{
    pythonRounds(state,
                 "a = (1 + np.arange(64 * 512 * 512) % 97).astype(np.float32).reshape(64, 512, 512)\n"
                 "for _ in range(3):\n"
                 "    t = time.perf_counter()\n"
                 "    for _ in range(20): b = F.irfftn(F.rfftn(a, workers=-1), s=a.shape, workers=-1)\n"
                 "    print(time.perf_counter() - t)\n");
}

}  // namespace

BENCHMARK(BM_ProgramCube)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftwCubeBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScipyCubeBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ProgramCubeOtherSizes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RichardsonLucyTenIterations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FftwPairsBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ScipyPairsBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    struct Cleanup {
        ~Cleanup()
        {
            if (!wisdomKept())
                std::remove(wisdomFile().c_str());
        }
    } cleanup;
    return runBenchmarks(argc, argv,
                         "FFTW plans of the same volumes made once in this run, on all threads, and scipy.fft "
                         "on all cores (cube: forward + inverse against FFTW's complex pair, goal <= 1.2x the "
                         "measured pair; Richardson-Lucy: 10 iterations against 20 r2c + c2r pairs, goal <= 0.8x "
                         "scipy's 20 rfftn + irfftn pairs; KD_BENCH_FFTW_WISDOM names a wisdom file kept across "
                         "runs, as the program keeps its own)");
}
