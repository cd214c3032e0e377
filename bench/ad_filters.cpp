// The channel filters of A/D records: a 4th-order Butterworth low-pass over a
// channel of 10^7 samples through channelSamples (the cache dropped before
// each run) next to scipy.signal.sosfilt of the same design on the same
// samples, timed by the script around the call alone in Debian's
// python3-scipy; and the running median of 1000 samples over 10^6 samples
// next to std::nth_element over the same windows (one scratch copy each).
#include "ad/AdConv.h"
#include "numeric/digitalFilter.h"

#include "bench/benchMain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kIirPoints = 10'000'000;
constexpr int kMedianPoints = 1'000'000;
constexpr int kMedianWindow = 1000;

// A sweep as an amplifier gives it: a slow wave, fast ripple and noise.
std::vector<std::int16_t> sweep(int n)
{
    std::mt19937 rng(61);
    std::normal_distribution<double> noise(0, 150);
    std::vector<std::int16_t> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        s[std::size_t(i)] = std::int16_t(std::clamp(
            800 * std::sin(i * 2e-3) + 300 * std::sin(i * 1.07) + noise(rng), -32768.0, 32767.0));
    return s;
}

struct Data {
    std::vector<std::int16_t> samples = sweep(kIirPoints);
    std::filesystem::path dir;
    bool written = false;
    Data()
    {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_filter_bench_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        std::ofstream(dir / "samples.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        written = true;
    }
    ~Data()
    {
        if (written)
            std::filesystem::remove_all(dir);
    }
};

Data& data()
{
    static Data d;
    return d;
}

DigitalFilter butterworth()
{
    DigitalFilter f;
    f.type = 3;
    f.option = 0;
    f.params[0] = 4;
    f.params[1] = 500;
    return f;
}

void BM_KelvDesk_ChannelButterworth(benchmark::State& state)
{
    AdConv r(7);
    r.setChannelCount(1);
    r.setDivider(100);  // 10 kHz
    r.setPointCount(kIirPoints);
    if (r.allocateData() != 0) {
        state.SkipWithError("no memory");
        return;
    }
    std::copy(data().samples.begin(), data().samples.end(), r.rawChannel(0));
    r.setLoaded(true);
    r.filters[0] = butterworth();
    for (auto _ : state) {
        r.dropFilterCache(0);
        if (r.channelSamples(0) == r.rawChannel(0))
            state.SkipWithError("the filter failed");
    }
    state.SetItemsProcessed(state.iterations() * kIirPoints);
}

// The filter of the same samples by scipy in three rounds of one run of the
// script, run again in every repetition, each round a figure of its own (the
// program's figure is a mean too).
void BM_Scipy_Sosfilt(benchmark::State& state)
{
    Data& d = data();
    std::vector<double> rounds;
    if (d.written) {
        const std::string script = (d.dir / "ref.py").string();
        std::ofstream(script) << "import sys, time, numpy as np\n"
                                 "from scipy import signal\n"
                                 "x = np.fromfile(sys.argv[1] + '/samples.raw', dtype=np.int16).astype(np.float64)\n"
                                 "sos = signal.butter(4, 500, btype='lowpass', output='sos', fs=10000)\n"
                                 "for _ in range(3):\n"
                                 "    t = time.perf_counter(); y = signal.sosfilt(sos, x); t = time.perf_counter() - t\n"
                                 "    print(t)\n";
        std::istringstream out(commandOutput("/usr/bin/python3 '" + script + "' '" + d.dir.string() + "'"));
        for (double t; out >> t;)
            rounds.push_back(t);
    }
    if (rounds.empty()) {
        state.SkipWithError("the reference could not run (python3-scipy?)");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(rounds[i++ % rounds.size()]);
    state.SetItemsProcessed(state.iterations() * kIirPoints);
}

void BM_KelvDesk_Median1000(benchmark::State& state)
{
    const std::vector<std::int16_t> in(data().samples.begin(), data().samples.begin() + kMedianPoints);
    std::vector<std::int16_t> out(in.size());
    FilterSetting f;
    f.type = 7;
    f.option = kMedianWindow;
    for (auto _ : state)
        if (applyDigitalFilter(f, in.data(), out.data(), kMedianPoints, 10000) != 0)
            state.SkipWithError("the median failed");
    state.SetItemsProcessed(state.iterations() * kMedianPoints);
}

void BM_NthElement_Median1000(benchmark::State& state)
{
    const std::vector<std::int16_t> in(data().samples.begin(), data().samples.begin() + kMedianPoints);
    std::vector<std::int16_t> out(in.size()), scratch;
    for (auto _ : state) {
        for (int j = 0; j + 1 < kMedianPoints; ++j) {
            const int w = std::min(kMedianWindow, kMedianPoints - j);
            scratch.assign(in.begin() + j, in.begin() + j + w);
            const int k = std::min(w - 1, std::max(1, w / 2));
            std::nth_element(scratch.begin(), scratch.begin() + k, scratch.end());
            out[std::size_t(j)] = scratch[std::size_t(k)];
        }
        out.back() = in.back();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMedianPoints);
}

} // namespace

BENCHMARK(BM_KelvDesk_ChannelButterworth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scipy_Sosfilt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KelvDesk_Median1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NthElement_Median1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "scipy.signal.sosfilt of the same Butterworth design on the same samples (float64), "
                         "the mean of three calls timed in one run of the script in each repetition; std::nth_element over the same median windows");
}
