// The baseline every speed figure is read against: a plain copy of the same bytes.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

static void BM_memcpy(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    std::vector<char> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_memcpy)->Arg(8 << 20)->Arg(64 << 20);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "memcpy on one thread between two written vectors (4 KiB pages), reused");
}
