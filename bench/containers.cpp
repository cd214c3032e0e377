// Element access and list growth next to their plain-memory baselines:
// fill against memset, copyElements against memcpy, appending to a list
// against std::vector::push_back. Every source is written before it is
// timed, so no copy reads the kernel's shared zero page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/benchMain.h"
#include "containers/heapT.h"
#include "containers/listT.h"

namespace {

constexpr std::int64_t kCount = 1 << 20;

void BM_memsetBaseline(benchmark::State& state)
{
    std::vector<float> v(kCount);
    for (auto _ : state) {
        std::memset(v.data(), 0, v.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCount * std::int64_t(sizeof(float)));
}

void BM_heapFill(benchmark::State& state)
{
    heapT<float> h(kCount, false);
    h.fill(1.0f);
    for (auto _ : state) {
        h.fill(0.0f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCount * std::int64_t(sizeof(float)));
}

void BM_memcpyBaseline(benchmark::State& state)
{
    std::vector<float> a(kCount, 1.0f), b(kCount);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCount * std::int64_t(sizeof(float)));
}

void BM_copyElements(benchmark::State& state)
{
    heapT<float> a(kCount, false), b(kCount, false);
    // both blocks written before timing, as the memcpy baseline's vectors are
    a.fill(1.0f);
    b.fill(0.0f);
    for (auto _ : state) {
        copyElements(b, a);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCount * std::int64_t(sizeof(float)));
}

void BM_stridedFill(benchmark::State& state)
{
    heapT<float> h(2 * kCount, false);
    h.fill(1.0f);
    vecTinterval<float> every2(h.data(), kCount, 2);
    for (auto _ : state) {
        every2.fill(0.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_vectorPushBackBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<int> v;
        for (std::int64_t i = 0; i < kCount; ++i)
            v.push_back(int(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_listAppendCopy(benchmark::State& state)
{
    for (auto _ : state) {
        listT<int> l;
        for (std::int64_t i = 0; i < kCount; ++i)
            l.appendCopy(int(i));
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(BM_memsetBaseline);
BENCHMARK(BM_heapFill);
BENCHMARK(BM_memcpyBaseline);
BENCHMARK(BM_copyElements);
BENCHMARK(BM_stridedFill);
BENCHMARK(BM_vectorPushBackBaseline);
BENCHMARK(BM_listAppendCopy);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "memset, memcpy and std::vector::push_back on one thread; "
                                     "4 MiB blocks (4 KiB pages), reused and written before timing");
}
