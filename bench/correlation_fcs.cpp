// The correlation engine and the FCS fit:
// - one point of two channels of 10^6 16-bit samples correlated on the 379
//   lags of 0.01 ms up to 1000 ms (direct estimator: both channels and their
//   cross curve) with 8 workers, against a plain loop summing x(t - k) x(t)
//   over the same lags for the same three products, one job a lag on the same
//   8 workers (both sides: the same products on the same threads);
// - the refit of a 379-lag curve with the one-component 3-D model against
//   one bare ALGLIB lsfit of the same model from the same start, bounds,
//   scales and weights.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <interpolation.h>
#include <tbb/global_control.h>

#include "bench/benchMain.h"
#include "platform/dispatch.h"
#include "plot/correlation/correlation.h"

namespace {

constexpr std::int64_t kSamples = 1000000;

// Two channels of photon-count-like samples, one after the other.
const std::vector<std::int16_t>& samples()
{
    static const std::vector<std::int16_t> s = [] {
        std::vector<std::int16_t> v(std::size_t(2 * kSamples));
        std::uint32_t r = 12345;
        double level = 20;
        for (std::int64_t i = 0; i < kSamples; ++i) {
            r = r * 1664525u + 1013904223u;
            level = 0.999 * level + 0.001 * 20 + double(r >> 28) * 0.01 - 0.075;
            v[std::size_t(i)] = std::int16_t(level + double((r >> 8) & 7));
            v[std::size_t(kSamples + i)] = std::int16_t(level * 0.5 + double((r >> 12) & 3));
        }
        return v;
    }();
    return s;
}

void BM_AccumulateTwoChannels(benchmark::State& state)
{
    const auto& s = samples();
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
    for (auto _ : state) {
        kv::Correlation c;
        c.compute(1, 2, nullptr, 0, nullptr, 0.01, 1000, false);
        c.accumulate(s.data(), kSamples, 1, kSamples, 0);
        benchmark::DoNotOptimize(c.ownPoints[0]->cross.G.data());
    }
    state.counters["lags"] = double(kv::Correlation::lagGrid(0.01, 1000).size());
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_LagProductsEightWorkers(benchmark::State& state)
{
    const auto& s = samples();
    const tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
    const std::vector<std::int32_t> L = kv::Correlation::lagGrid(0.01, 1000);
    const std::int16_t* a = s.data();
    const std::int16_t* b = s.data() + kSamples;
    std::vector<double> sums(3 * L.size());
    for (auto _ : state) {
        kv::dispatch::parallelFor(L.size(), [&](std::size_t j) {
            const std::int64_t k = L[j];
            double aa = 0, bb = 0, ab = 0;
            for (std::int64_t t = k; t < kSamples; ++t) {
                aa += double(a[t - k]) * double(a[t]);
                bb += double(b[t - k]) * double(b[t]);
                ab += double(a[t - k]) * double(b[t]);
            }
            sums[3 * j] = aa, sums[3 * j + 1] = bb, sums[3 * j + 2] = ab;
        });
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// A 379-lag curve of the 3-D model (G0 0.05, tauD 0.3 ms, Ginf 0.002) with a little ripple.
struct Curve {
    std::vector<double> tau, G;
    kv::corr::FitSettings s;
    Curve()
    {
        kv::corr::copyDefaultFitSettings(s);
        s.fitTauMax = 1e9;
        s.S = s.Rz / s.Rxy;
        for (std::int32_t k : kv::Correlation::lagGrid(0.01, 1000))
            tau.push_back(0.01 * k);
        const double p[3] = {0.002, 0.05, 0.3};
        for (std::size_t j = 0; j < tau.size(); ++j)
            G.push_back(kv::corr::fcsModelValue(p, nullptr, s, tau[j]) * (1 + 0.01 * std::sin(double(j))));
    }
};

const Curve& curve()
{
    static const Curve c;
    return c;
}

void BM_Refit379Lags(benchmark::State& state)
{
    const Curve& c = curve();
    kv::corr::FcsUnit u;
    u.tau = c.tau;
    u.G = c.G;
    int ok = 0;
    for (auto _ : state) {
        u.applyFitSettings(c.s);
        ok += u.refit() == 0;
    }
    state.counters["fitted"] = double(ok) / double(state.iterations());
    state.counters["tauD"] = u.fitTauD[0];
}

void value(const alglib::real_1d_array& p, const alglib::real_1d_array& x, double& f, void* user)
{
    f = kv::corr::fcsModelValue(p.getcontent(), nullptr, *static_cast<const kv::corr::FitSettings*>(user), x[0]);
}
void gradient(const alglib::real_1d_array& p, const alglib::real_1d_array& x, double& f, alglib::real_1d_array& g,
              void* user)
{
    f = kv::corr::fcsModelValue(p.getcontent(), g.getcontent(), *static_cast<const kv::corr::FitSettings*>(user),
                                x[0]);
}

void BM_BareLsfit379Lags(benchmark::State& state)
{
    const Curve& c = curve();
    const alglib::ae_int_t n = alglib::ae_int_t(c.tau.size());
    alglib::real_2d_array x;
    x.setlength(n, 1);
    alglib::real_1d_array y, w;
    y.setlength(n);
    w.setlength(n);
    // The weights the refit gives the same curve.
    kv::corr::FcsUnit u;
    u.tau = c.tau;
    u.G = c.G;
    u.computeFitWeights(0, n - 1);
    for (alglib::ae_int_t i = 0; i < n; ++i) {
        x[i][0] = c.tau[std::size_t(i)];
        y[i] = c.G[std::size_t(i)];
        w[i] = u.fitWeights[std::size_t(i)];
    }
    double tauD = 0;
    for (auto _ : state) {
        alglib::real_1d_array p, lo, hi, sc;
        const double start[3] = {0, 0.001, 0.1}, lower[3] = {0, 1e-6, 1e-6}, upper[3] = {1, 10, 1e6},
                     scale[3] = {0.001, 1e-4, 0.001};
        p.setcontent(3, start);
        lo.setcontent(3, lower);
        hi.setcontent(3, upper);
        sc.setcontent(3, scale);
        alglib::lsfitstate st;
        alglib::lsfitcreatewfg(x, y, w, p, true, st);
        alglib::lsfitsetcond(st, 1e-5, 100);
        alglib::lsfitsetbc(st, lo, hi);
        alglib::lsfitsetscale(st, sc);
        alglib::lsfitfit(st, value, gradient, nullptr, const_cast<kv::corr::FitSettings*>(&c.s));
        alglib::ae_int_t info = 0;
        alglib::lsfitreport rep;
        alglib::lsfitresults(st, info, p, rep);
        tauD = p[2];
    }
    state.counters["tauD"] = tauD;
}

} // namespace

BENCHMARK(BM_AccumulateTwoChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LagProductsEightWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Refit379Lags)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_BareLsfit379Lags)->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a plain loop of x(t-k) x(t) over the same lags on the same 8 workers for the engine; one bare ALGLIB lsfit "
                         "(same start, bounds, scales and weights) for the refit");
}
