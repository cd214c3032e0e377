// Spike timing: the lag collection of two 20,000-spike trains over 1,000 s
// next to a plain two-pointer loop over the same sorted trains; 2,000
// surrogates of the per-bin test on all cores next to one thread; a redraw of
// a browser's rows with unchanged parameters next to their first full
// calculation.
#include "numeric/spikeTiming.h"
#include "numeric/spikeTimingBrowser.h"

#include "bench/benchMain.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/dispatch.h"

namespace {

std::vector<double> train(int n, double duration, unsigned seed)
{
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0, duration);
    std::vector<double> t(static_cast<std::size_t>(n));
    for (double& x : t)
        x = u(g);
    std::sort(t.begin(), t.end());
    return t;
}

SpikeTimingParams params(int statType)
{
    SpikeTimingParams p;
    p.rangeStart = -0.05;
    p.rangeEnd = 0.05;
    p.binWidth = 0.01;
    p.statType = statType;
    return p;
}

// Every lag within one second, the window moving with the first train's spike.
void twoPointer(const std::vector<double>& A, const std::vector<double>& B, std::vector<float>& lags)
{
    lags.clear();
    std::size_t lo = 0;
    for (double a : A) {
        while (lo < B.size() && B[lo] < a - 1)
            ++lo;
        for (std::size_t j = lo; j < B.size() && B[j] <= a + 1; ++j)
            lags.push_back(float(B[j] - a));
    }
}

const std::vector<double>& trainA()
{
    static const std::vector<double> t = train(20000, 1000, 1);
    return t;
}
const std::vector<double>& trainB()
{
    static const std::vector<double> t = train(20000, 1000, 2);
    return t;
}

void BM_LagCollectionTwoPointer(benchmark::State& state)
{
    std::vector<float> lags;
    for (auto _ : state) {
        twoPointer(trainA(), trainB(), lags);
        benchmark::DoNotOptimize(lags.data());
    }
    state.counters["lags"] = double(lags.size());
}

void BM_LagCollectionUnit(benchmark::State& state)
{
    SpikeTimingUnit u;
    u.train1 = trainA();
    u.train2 = trainB();
    u.duration = 1000;
    std::vector<float> lags;
    double unitSec = 0, loopSec = 0;
    for (auto _ : state) {
        u.dirty = true;
        // No bin width: the calculation ends after collecting the lags.
        SpikeTimingParams p = params(0);
        p.binWidth = 0;
        const auto t0 = std::chrono::steady_clock::now();
        u.calc(p);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(u.lags.data());
        state.PauseTiming();
        const auto t2 = std::chrono::steady_clock::now();
        twoPointer(trainA(), trainB(), lags);
        const auto t3 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        unitSec += std::chrono::duration<double>(t1 - t0).count();
        loopSec += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["lags"] = double(u.lags.size());
    state.counters["over_loop"] = loopSec > 0 ? unitSec / loopSec : 0;
}

// A pair of 2,000 spikes over 100 s, a tenth of the second train following the first by 2 ms.
SpikeTimingUnit surrogatePair()
{
    SpikeTimingUnit u;
    u.train1 = train(2000, 100, 3);
    u.train2 = train(1800, 100, 4);
    for (std::size_t i = 0; i < 200; ++i)
        u.train2.push_back(u.train1[i * 10] + 0.002);
    std::sort(u.train2.begin(), u.train2.end());
    u.duration = 100;
    return u;
}

// Processor seconds this process has used, over all its threads.
double processCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// Idle processor seconds of the whole machine so far (the first line of /proc/stat, in clock ticks).
double machineIdleSeconds()
{
    std::ifstream f("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0;
    f >> cpu >> user >> nice >> system >> idle;
    const long hz = sysconf(_SC_CLK_TCK);
    return hz > 0 ? idle / double(hz) : 0;
}

struct SurrogateRun {
    double wall = 1e30;  // the best of the repeats
    double cpu = 0;      // processor seconds of that run
    double idleCores = 0;  // the machine's idle processors over all the repeats
};

SurrogateRun surrogateSeconds(int jobs, int repeats)
{
    setSpikeTimingJobCount(jobs);
    SpikeTimingUnit u = surrogatePair();
    SurrogateRun run;
    double wallSum = 0, idle = 0;
    for (int r = 0; r < repeats; ++r) {
        u.dirty = true;
        const double c0 = processCpuSeconds(), i0 = machineIdleSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        u.calc(params(2));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = processCpuSeconds() - c0;
        idle += machineIdleSeconds() - i0;
        wallSum += wall;
        if (wall < run.wall) {
            run.wall = wall;
            run.cpu = cpu;
        }
    }
    run.idleCores = wallSum > 0 ? idle / wallSum : 0;
    setSpikeTimingJobCount(0);
    return run;
}

// The ratio of the best all-cores run to the best one-job run (target 1.2 / cores);
// the all-cores run's processor time over the one-job time shows the work the
// split adds, busy_cores how many processors the run kept busy and idle_cores
// how many the machine left idle meanwhile (on a shared machine the wall-clock
// ratio cannot beat the processor-time ratio over the processors it got).
void BM_SurrogatesAllCores(benchmark::State& state)
{
    SurrogateRun all, one;
    for (auto _ : state) {
        all = surrogateSeconds(0, 10);
        state.PauseTiming();
        one = surrogateSeconds(1, 3);
        state.ResumeTiming();
    }
    const int P = spikeTimingJobCount();
    state.counters["cores"] = P;
    state.counters["all_s"] = all.wall;
    state.counters["one_s"] = one.wall;
    state.counters["all_over_one"] = one.wall > 0 ? all.wall / one.wall : 0;
    state.counters["all_cpu_over_one"] = one.wall > 0 ? all.cpu / one.wall : 0;
    state.counters["busy_cores"] = all.wall > 0 ? all.cpu / all.wall : 0;
    state.counters["idle_cores"] = all.idleCores;
    state.counters["target"] = 1.2 / P;
    state.counters["met"] = one.wall > 0 && all.wall / one.wall <= 1.2 / P ? 1 : 0;
    // The same calculation without the surrogates: the part that stays on one
    // processor (lags, bins, correlogram), so serial_s / all_s is the share of
    // the all-cores run no split can shorten.
    {
        SpikeTimingUnit u = surrogatePair();
        double best = 1e30;
        for (int r = 0; r < 5; ++r) {
            u.dirty = true;
            const auto t0 = std::chrono::steady_clock::now();
            u.calc(params(0));
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        state.counters["serial_s"] = best;
    }
}

void BM_BrowserRedraw(benchmark::State& state)
{
    SpikeTimingBrowser b;
    for (int i = 0; i < 40; ++i) {
        auto s = std::make_unique<SpikeTimingSum>();
        SpikeTimingUnit u = surrogatePair();
        u.train1.resize(300);
        u.train2.resize(300);
        u.duration = 15;
        s->assign(u);
        s->dirty = true;
        s->pairName = "[1]1-" + std::to_string(i + 2);
        b.appendSum(std::move(s));
    }
    b.settings.statCellTag = 3;
    auto redraw = [&] {
        for (std::int64_t id : b.visibleRows())
            for (int column : {101, 103, 104, 105, 200})
                benchmark::DoNotOptimize(b.cellValue(id, column));
    };
    const auto t0 = std::chrono::steady_clock::now();
    redraw();
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double again = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t1 = std::chrono::steady_clock::now();
        redraw();
        again += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        ++n;
    }
    state.counters["first_s"] = first;
    state.counters["redraw_over_first"] = first > 0 ? again / double(n) / first : 0;
    state.counters["target"] = 0.01;
}

} // namespace

BENCHMARK(BM_LagCollectionTwoPointer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LagCollectionUnit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurrogatesAllCores)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserRedraw)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_LagCollectionTwoPointer: a plain two-pointer loop over the same sorted trains "
                         "(over_loop = unit calculation / loop in the same run, target <= 1.5); "
                         "BM_SurrogatesAllCores: one job (all_over_one, target 1.2 / cores, met 1 when reached); BM_BrowserRedraw: "
                         "the first full calculation of the same rows (target 0.01)");
}
