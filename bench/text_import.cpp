// The auto correlation curve read from the clipboard's text: 20,000 and
// 200,000 lines of "lag G+1" against strtod reading the same numbers alone,
// and a correlator's table of four columns (lag, G and two standard
// deviations) of as many lines against strtod reading its numbers.
// Each line is read once, so ten times the lines take about ten times as long
// (a reader that looked at the rest of the text for every line would take a
// hundred times as long).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/textImport.h"
#include "bench/benchMain.h"
#include "foundation/stringf.h"

namespace {

const std::string& curveText(int lines)
{
    static std::map<int, std::string> made;
    std::string& t = made[lines];
    if (t.empty())
        for (int i = 0; i < lines; ++i)
            t += stringf("%.6g %.6g\n", 1e-6 * (i + 1), 1 + 1.0 / (i + 1));
    return t;
}

const std::string& tableText(int lines)
{
    static std::map<int, std::string> made;
    std::string& t = made[lines];
    if (t.empty())
        for (int i = 0; i < lines; ++i)
            t += stringf("%.6g\t%.6g\t%.6g\t%.6g\n", 1e-6 * (i + 1), 1.0 / (i + 1), 0.01 / (i + 2),
                         0.02 / (i + 3));
    return t;
}

// Reads the text with the reader, which must give a curve of as many points as lines.
void parse(benchmark::State& state, const std::string& text,
           kvStatus (*reader)(const std::string&, kv::textimport::CorrelationText&))
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        kv::textimport::CorrelationText c;
        if (reader(text, c) != 0 || c.lags.size() != std::size_t(n))
            state.SkipWithError("the curve was not read");
        benchmark::DoNotOptimize(c.lags.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ParseAutocorrelation(benchmark::State& state)
{
    parse(state, curveText(int(state.range(0))), kv::textimport::parseAutocorrelation);
}
BENCHMARK(BM_ParseAutocorrelation)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ParseCorrelationTable(benchmark::State& state)
{
    parse(state, tableText(int(state.range(0))), kv::textimport::parseCorrelationTable);
}

// The baselines: the same numbers read by strtod one after another.
void strtodOf(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const char* p = text.c_str();
        double sum = 0;
        for (char* next = nullptr;; p = next) {
            const double v = std::strtod(p, &next);
            if (next == p)
                break;
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_StrtodOfTheSameNumbers(benchmark::State& state) { strtodOf(state, curveText(int(state.range(0)))); }
BENCHMARK(BM_StrtodOfTheSameNumbers)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCorrelationTable)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
void BM_StrtodOfTheTablesNumbers(benchmark::State& state) { strtodOf(state, tableText(int(state.range(0)))); }
BENCHMARK(BM_StrtodOfTheTablesNumbers)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_StrtodOfTheSameNumbers at the same line count (target <= 3x); BM_ParseAutocorrelation/"
                         "200000 vs /20000 (target <= 15x); BM_ParseCorrelationTable vs BM_StrtodOfTheTablesNumbers at "
                         "the same line count (target <= 3x)");
}
