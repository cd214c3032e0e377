// The formula language runs once per pixel in the image calculator and the
// function filter: evaluation of a compiled formula over a frame of values,
// next to the same arithmetic written as a plain loop.
#include "image/lut/LutFormulaParser.h"

#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <cmath>
#include <vector>

namespace {

// 1,048,576 pixels. Both pixel benchmarks must use the same count, because their items per second
// are compared.
constexpr std::size_t kPixels = 1 << 20;

// A ramp of 0 to 4095 repeated 256 times. In each ramp the 101 values 0 to 100 take the square
// root branch and the other 3995 the multiplying one.
std::vector<double> values()
{
    std::vector<double> v(kPixels);
    for (std::size_t i = 0; i < kPixels; ++i)
        v[i] = double(i % 4096);
    return v;
}

void BM_FormulaEvaluate(benchmark::State& state)
{
    auto in = values();
    std::vector<double> out(kPixels);
    // Each letter names one variable, in the order of the array given to evaluate: p reads v[0]
    // and q reads v[1].
    LutFormulaParser p("pq");
    // Parsed once before the timed loop, so only evaluation is measured.
    p.parseExpression("p > 100 ? (p - q) * 2.5 : sqrt(p)");
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            double v[2] = {in[i], 10};
            double r = 0;
            p.evaluate(&r, v);
            out[i] = r;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kPixels));
}
BENCHMARK(BM_FormulaEvaluate)->Unit(benchmark::kMillisecond);

// Baseline: the same expression compiled by the C++ compiler.
void BM_PlainLoop(benchmark::State& state)
{
    auto in = values();
    std::vector<double> out(kPixels);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            // The constants must match the formula above: p = 200 gives (200 - 10) * 2.5 = 475,
            // and p = 100 still takes the root, giving 10.
            double p = in[i], q = 10;
            out[i] = p > 100 ? (p - q) * 2.5 : std::sqrt(p);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kPixels));
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

void BM_FormulaTableCompute(benchmark::State& state)
{
    for (auto _ : state) {
        // Built and parsed inside the loop, so the time covers compiling three formulas as well as
        // 768 evaluations.
        LutFormulaParser r("x"), g("x"), b("x");
        r.parseExpression("x");
        g.parseExpression("65535*sin(x/65536*pi)");
        b.parseExpression("65535-x");
        double sum = 0;
        for (int i = 0; i < 256; ++i) {
            // Runs from 0 to 65536 with both ends included, so the last entry of b is 65535 -
            // 65536 = -1.
            double x = i / 255.0 * 65536.0, v;
            r.evaluate(&v, &x);
            sum += v;
            g.evaluate(&v, &x);
            sum += v;
            b.evaluate(&v, &x);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FormulaTableCompute)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the same arithmetic as a plain loop on one thread, into the same reused, "
                         "written output vector");
}
